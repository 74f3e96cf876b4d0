/* Running performance figures of a clock-recovery device. */
#include "kvt_PkrPerf.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kvt_pkr {

namespace {

// Saturates instead of wrapping: the difference of two 32-bit values can reach 2^32 - 1, which a
// plain cast would turn into the wrong sign.
int32_t clamp32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

/* The extremes of n values so far widened by v. */
void widen(uint64_t n, int32_t v, int32_t &lo, int32_t &hi)
{
    // n is the count before v is added, so the first value replaces the initial zeros; otherwise a
    // series of 5, 7 would report a minimum of 0.
    lo = n == 0 ? v : std::min(lo, v);
    hi = n == 0 ? v : std::max(hi, v);
}

} // namespace

int32_t PerfSeries::roundedMean(int64_t sum, uint64_t n)
{
    if (n == 0)
        return 0;
    // Negated as unsigned, because the most negative 64-bit sum has no positive signed
    // counterpart.
    const uint64_t mag = sum < 0 ? 0 - static_cast<uint64_t>(sum) : static_cast<uint64_t>(sum);
    // Compares the remainder with what is left to n, as doubling it could overflow. For sum -5 and
    // n 2: 5 / 2 is 2, remainder 1 >= 1 rounds up to 3, and the result is -3.
    const uint64_t q = mag / n + (mag % n >= n - mag % n ? 1 : 0);
    const auto m = static_cast<int64_t>(std::min<uint64_t>(q, uint64_t{1} << 32));
    return clamp32(sum < 0 ? -m : m);
}

void PerfSeries::add(int32_t value)
{
    widen(n_, value, min_, max_);
    n_++;
    /* Saturated: 2^32 updates (years at the engine's rates) fit exactly. */
    if (__builtin_add_overflow(sum_, static_cast<int64_t>(value), &sum_))
        sum_ = value < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    // The first value, and the first after a gap, counts as a value but gives no change, so dn_
    // stays below n_.
    if (havePrev_) {
        const int32_t d = clamp32(static_cast<int64_t>(value) - cur_);
        widen(dn_, d, dmin_, dmax_);
        dn_++;
        // Sizes are summed without sign, so changes of +3 and -3 average 3 rather than 0; dmin_
        // and dmax_ keep the sign.
        dsumAbs_ += static_cast<uint64_t>(std::llabs(static_cast<int64_t>(d)));
        dcur_ = d;
    }
    cur_ = value;
    havePrev_ = true;
}

int32_t PerfSeries::changeAverage() const
{
    /* Sizes are at most 2^31 each: 2^32 of them fit a signed sum. */
    if (dsumAbs_ > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return roundedMean(static_cast<int64_t>(dsumAbs_), dn_);
}

void PerfAccum::add(int32_t freqPpt, bool havePhase, double phaseNs)
{
    freq_.add(freqPpt);
    /* A time error the servo could not compute is no measurement. */
    if (havePhase && !std::isnan(phaseNs))
        phase_.add(phaseValue(phaseNs));
    else
        phase_.gap();
}

void PerfAccum::gap()
{
    freq_.gap();
    phase_.gap();
}

int32_t PerfAccum::phaseValue(double ns)
{
    if (std::isnan(ns))
        return 0;
    // Clamped while still a double, since casting an out-of-range double to an integer is
    // undefined; infinities end at the limits.
    const double c = std::clamp(std::round(ns), static_cast<double>(std::numeric_limits<int32_t>::min()),
                                static_cast<double>(std::numeric_limits<int32_t>::max()));
    const auto v = static_cast<int32_t>(c);
    return v == KVT_PKR_PERF_PHASE_NOT_AVAILABLE ? v - 1 : v;
}

namespace {

/* Where the figures of one series go in the record. */
using Field = int32_t kvt_PkrPerfRecordS::*;
struct SeriesFields {
    Field cur, avg, min, max, dcur, davg, dmin, dmax;
};
constexpr SeriesFields FREQ_FIELDS = {
    &kvt_PkrPerfRecordS::currentFreqOffsetPpt, &kvt_PkrPerfRecordS::freqOffsetAvgPpt,
    &kvt_PkrPerfRecordS::freqOffsetMinPpt,     &kvt_PkrPerfRecordS::freqOffsetMaxPpt,
    &kvt_PkrPerfRecordS::freqDeltaCurrentPpt,  &kvt_PkrPerfRecordS::freqDeltaAvgPpt,
    &kvt_PkrPerfRecordS::freqDeltaMinPpt,      &kvt_PkrPerfRecordS::freqDeltaMaxPpt,
};
constexpr SeriesFields PHASE_FIELDS = {
    &kvt_PkrPerfRecordS::currentPhaseOffsetNs, &kvt_PkrPerfRecordS::phaseOffsetAvgNs,
    &kvt_PkrPerfRecordS::phaseOffsetMinNs,     &kvt_PkrPerfRecordS::phaseOffsetMaxNs,
    &kvt_PkrPerfRecordS::phaseDeltaCurrentNs,  &kvt_PkrPerfRecordS::phaseDeltaAvgNs,
    &kvt_PkrPerfRecordS::phaseDeltaMinNs,      &kvt_PkrPerfRecordS::phaseDeltaMaxNs,
};

// Returns the number of values, capped at the record's 32-bit counter.
uint32_t put(kvt_PkrPerfRecordS &r, const PerfSeries &s, const SeriesFields &f)
{
    r.*f.cur = s.current();
    r.*f.avg = s.average();
    r.*f.min = s.min();
    r.*f.max = s.max();
    r.*f.dcur = s.changeCurrent();
    r.*f.davg = s.changeAverage();
    r.*f.dmin = s.changeMin();
    r.*f.dmax = s.changeMax();
    return static_cast<uint32_t>(std::min<uint64_t>(s.count(), UINT32_MAX));
}

} // namespace

void PerfAccum::fill(kvt_PkrPerfRecordS &r) const
{
    // Frequency alone decides validity, as each add() brings one while the phase may be missing.
    r.valid = freq_.count() > 0 ? 1 : 0;
    r.freqUpdates = put(r, freq_, FREQ_FIELDS);
    r.phaseUpdates = put(r, phase_, PHASE_FIELDS);
    // Has to follow put(), which writes 0 here for an empty series. After a mere gap the last
    // measured phase stays.
    if (phase_.count() == 0)
        r.currentPhaseOffsetNs = KVT_PKR_PERF_PHASE_NOT_AVAILABLE;
}

} // namespace kvt_pkr
