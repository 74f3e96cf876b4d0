/* Inside of the clock-recovery engine: the running performance figures of a
 * device (kvt_PkrPerfRecordS), kept as sums, extremes and the last values,
 * so that an update costs a few additions and allocates nothing. Not thread
 * safe: the engine keeps them under its state lock. */
#ifndef KVT_PKR_PERF_H
#define KVT_PKR_PERF_H

#include <cstdint>

#include "kvt_PkrTypes.h"

namespace kvt_pkr {

/* One quantity: its values and their changes from one update to the next. */
class PerfSeries {
public:
    void add(int32_t value);
    /* The next value follows no previous one: it brings no change. */
    void gap() { havePrev_ = false; }

    uint64_t count() const { return n_; }
    int32_t current() const { return cur_; }
    int32_t average() const { return roundedMean(sum_, n_); }
    int32_t min() const { return min_; }
    int32_t max() const { return max_; }
    uint64_t changes() const { return dn_; }
    int32_t changeCurrent() const { return dcur_; }
    /* The mean size of a change. */
    int32_t changeAverage() const;
    int32_t changeMin() const { return dmin_; }
    int32_t changeMax() const { return dmax_; }

    /* sum / n to the nearest whole number (halves away from zero), 0 for
     * no values. */
    static int32_t roundedMean(int64_t sum, uint64_t n);

private:
    uint64_t n_ = 0;
    int64_t sum_ = 0;
    int32_t cur_ = 0, min_ = 0, max_ = 0;
    bool havePrev_ = false;
    uint64_t dn_ = 0;
    uint64_t dsumAbs_ = 0;
    int32_t dcur_ = 0, dmin_ = 0, dmax_ = 0;
};

/* The figures of one record: the frequency offset every update, the phase
 * offset where one is measured. */
class PerfAccum {
public:
    void add(int32_t freqPpt, bool havePhase, double phaseNs);
    void gap();
    /* The accumulated fields of r (the others are left as they are). */
    void fill(kvt_PkrPerfRecordS &r) const;

    /* A phase offset as the record holds it: to the nearest ns, within the
     * 32-bit range, and never the not-available mark. */
    static int32_t phaseValue(double ns);

    const PerfSeries &freq() const { return freq_; }
    const PerfSeries &phase() const { return phase_; }

private:
    PerfSeries freq_, phase_;
};

} // namespace kvt_pkr

#endif
