#include "kvt_DpllSim.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "kvt_DpllKaRegs.h"

namespace {

namespace R = kvt_KaReg;

constexpr uint32_t kRefs = 12;
constexpr uint32_t kDplls = 6;
constexpr uint32_t kRefWindow = R::REF_MB_LAST - R::REF_MB_FIRST + 1;
constexpr uint32_t kDpllWindow = R::DPLL_MB_LAST - R::DPLL_MB_FIRST + 1;
constexpr double kTwo48 = 281474976710656.0;
constexpr int64_t kNsPerSec = 1000000000;

/* ---- register file helpers ---------------------------------------------------- */

uint64_t peekBe(uint32_t addr, uint32_t n)
{
    std::array<uint8_t, 8> b{};
    kvt_SpiSimPeek(addr, b.data(), n);
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i)
        v = (v << 8) | b[i];
    return v;
}

void pokeBe(uint32_t addr, uint64_t v, uint32_t n)
{
    std::array<uint8_t, 8> b{};
    for (uint32_t i = n; i-- > 0;) {
        b[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
    kvt_SpiSimPoke(addr, b.data(), n);
}

uint8_t peek8(uint32_t addr)
{
    return static_cast<uint8_t>(peekBe(addr, 1));
}

void poke8(uint32_t addr, uint8_t v)
{
    kvt_SpiSimPoke(addr, &v, 1);
}

int64_t signExtend(uint64_t v, uint32_t bits)
{
    const uint64_t sign = uint64_t{1} << (bits - 1);
    v &= (sign << 1) - 1;
    return static_cast<int64_t>((v ^ sign) - sign);
}

/* ---- model state ---------------------------------------------------------------- */

struct BusyCfg {
    uint32_t reads = 1;
    bool stuck = false;
};

/* A command register waiting for reads before its action runs. */
struct Pending {
    bool active = false;
    uint32_t left = 0;
    uint8_t value = 0;
    int64_t startedAt = 0;
};

/* A command register of a kind: what it reads while busy and when idle. */
struct CmdReg {
    kvt_DpllSimBusyE kind;
    uint32_t addr;
    uint32_t dpll;
    Pending *pending;
};

struct Dpll {
    uint32_t mode = 0;
    uint32_t ref = 15;
    bool locked = false;
    bool holdover = false;
    bool hoReady = false;
    int64_t acquireStart = -1;
    int64_t lockedSince = -1;
    double freqPpb = 0;      /* output frequency against reference time */
    double ncoPpb = 0;       /* NCO value, against the oscillator */
    double holdPpb = 0;      /* output frequency kept in holdover */
    double clockNcoSet = 0;  /* last NCO value given to the steered clock */
    int64_t todNs = 0;       /* own time of day (not steered) */
    double todFrac = 0;
    int64_t stepsNs = 0;
    int64_t tieNs = 0;
    int64_t lastTie = 0;
    uint32_t steps = 0;
    int64_t accumStepNs = 0;
    uint32_t readbackLsdiv = 0;
    kvt_SimClockS *clock = nullptr;
    uint32_t latchCmd = 0;
    int64_t latchSec = 0;
    Pending tod, tie, df;
};

struct PhaseStep {
    bool busy = false;
    int64_t doneAt = 0;
    uint32_t dpll = 0;
    uint8_t maskGp = 0;
    uint8_t maskHp = 0;
    bool moveTod = false;
    int64_t ns = 0;
};

struct RegSpan {
    uint32_t start;
    uint32_t len;
};

struct Model {
    std::recursive_mutex lock;
    bool running = false;
    kvt_DpllSimConfigS cfg{};
    kvt_DpllSimFamilyE family = KVT_DPLL_SIM_FAMILY_KA;
    uint32_t hookId = 0;
    int64_t lastNs = 0;
    std::array<Dpll, kDplls> dplls{};
    std::array<uint8_t, kRefs> refFail{};
    std::array<double, kRefs> refPpb{};
    std::array<int64_t, kRefs> refPhase{};
    std::array<std::array<uint8_t, kRefWindow>, kRefs> refMb{};
    std::array<std::array<uint8_t, kDpllWindow>, kDplls> dpllMb{};
    std::array<BusyCfg, KVT_DPLL_SIM_BUSY_COUNT> busy{};
    Pending refSem, dpllSem, pherr, foff;
    PhaseStep step;
    std::vector<RegSpan> regMap;
    /* access log */
    std::vector<kvt_DpllSimLogEntryS> log = std::vector<kvt_DpllSimLogEntryS>(KVT_DPLL_SIM_LOG_KEEP);
    uint32_t logCount = 0;
    uint32_t pageThread = 0;
    uint32_t interleaves = 0;
    uint32_t overlaps = 0;
};

Model &model()
{
    static Model m;
    return m;
}

using Guard = std::lock_guard<std::recursive_mutex>;

uint32_t threadNumber()
{
    static std::atomic<uint32_t> next{1};
    thread_local uint32_t mine = next.fetch_add(1);
    return mine;
}

int64_t nowNs(const Model &m)
{
    return kvt_TimeSourceNow(m.cfg.timeSource.nowNs != nullptr ? &m.cfg.timeSource : nullptr);
}

/* ---- output clocks --------------------------------------------------------------- */

constexpr std::array<uint32_t, 16> kHsDivX10{40, 45, 50, 55, 60, 65, 70, 75, 80, 90, 100, 110, 120, 130, 140, 150};

uint64_t hpSynthFreq(uint32_t synth)
{
    const uint32_t base = synth == 1 ? R::HP_FREQ_BASE_1 : R::HP_FREQ_BASE_2;
    const uint64_t b = peekBe(base, 4);
    const uint64_t mm = peekBe(base + 4, 4);
    const uint64_t n = peekBe(base + 8, 4);
    const uint32_t hs = kHsDivX10[peek8(synth == 1 ? R::HP_HSDIV_1 : R::HP_HSDIV_2) & 0x0F];
    return n == 0 ? 0 : (b * mm * 10 / n) / hs;
}

/* Frequency of the HP output's medium-speed divider, Hz. */
uint64_t hpMsdivFreq(uint32_t out)
{
    const uint32_t src = (peek8(R::HP_OUT_MUX) >> (2 * (out / 2))) & 3;
    uint64_t f = 0;
    if (src == 0 || src == 2)
        f = hpSynthFreq(src == 0 ? 1 : 2);
    else {
        const uint32_t base = src == 1 ? R::HP_FDIV_BASE_1 : R::HP_FDIV_BASE_2;
        const uint64_t den = peekBe(base + 8, 4);
        f = den == 0 ? 0 : peekBe(base, 4) * peekBe(base + 4, 4) / den;
    }
    const uint32_t ms = peek8(R::hpOutMsdiv(out));
    return ms == 0 ? 0 : f / ms;
}

uint64_t gpSynthFreq()
{
    const uint64_t n = peekBe(R::GP_FREQ_N, 2);
    return n == 0 ? 0 : peekBe(R::GP_FREQ_BASE, 2) * peekBe(R::GP_FREQ_MULT, 3) * peekBe(R::GP_FREQ_M, 2) / n;
}

/* Output clocks as the bring-up script leaves them. */
void presetOutputClocks()
{
    pokeBe(R::GP_FREQ_BASE, 25000, 2);
    pokeBe(R::GP_FREQ_MULT, 1000, 3);
    pokeBe(R::GP_FREQ_M, 1, 2);
    pokeBe(R::GP_FREQ_N, 1, 2);
    pokeBe(R::GP_OUT_DIV_0, 1, 4);
    pokeBe(R::GP_OUT_DIV_1, 1, 4);
    poke8(R::HP_CTRL_1, 0x10); /* synthesizer 1 on DPLL 1 */
    poke8(R::HP_CTRL_2, 0x20); /* synthesizer 2 on DPLL 2 */
    for (uint32_t synth = 1; synth <= 2; ++synth) {
        const uint32_t base = synth == 1 ? R::HP_FREQ_BASE_1 : R::HP_FREQ_BASE_2;
        pokeBe(base, 25000000, 4);
        pokeBe(base + 4, 40, 4);
        pokeBe(base + 8, 1, 4);
        poke8(synth == 1 ? R::HP_HSDIV_1 : R::HP_HSDIV_2, 0); /* / 4.0: 250 MHz */
        const uint32_t fdiv = synth == 1 ? R::HP_FDIV_BASE_1 : R::HP_FDIV_BASE_2;
        pokeBe(fdiv, 25000000, 4);
        pokeBe(fdiv + 4, 1, 4);
        pokeBe(fdiv + 8, 1, 4);
    }
    poke8(R::HP_OUT_MUX, 0);
    for (uint32_t out = 0; out < KVT_KA_NUM_HP_OUTPUTS; ++out) {
        poke8(R::hpOutMsdiv(out), 10);              /* 25 MHz */
        pokeBe(R::hpOutLsdiv(out), 25000000, 4);    /* 1 Hz */
        poke8(R::hpOutLsctrl(out), 0x10);           /* A: 1 Hz, B: 25 MHz */
    }
}

/* ---- identity ------------------------------------------------------------------- */

uint32_t familyId(kvt_DpllSimFamilyE f)
{
    switch (f) {
    case KVT_DPLL_SIM_FAMILY_KA: return KVT_DEVICE_ID_KA_FIRST;
    case KVT_DPLL_SIM_FAMILY_KB: return KVT_DEVICE_ID_KB_FIRST;
    case KVT_DPLL_SIM_FAMILY_KC: return KVT_DEVICE_ID_KC_FIRST;
    case KVT_DPLL_SIM_FAMILY_KE: return KVT_DEVICE_ID_KE_FIRST;
    default: return KVT_DEVICE_ID_OTHER;
    }
}

void writeIdentity(const Model &m)
{
    pokeBe(R::DEVICE_ID, familyId(m.family), 2);
    poke8(R::REVISION, 3);
}

/* ---- per-DPLL behaviour ---------------------------------------------------------- */

bool refHealthy(const Model &m, uint32_t ref)
{
    if (ref >= kRefs || m.refFail[ref] != 0)
        return false;
    const uint8_t los = ref < 8 ? peek8(R::REF_LOS_3_0) >> ref : peek8(R::REF_LOS_4) >> (ref - 8);
    return (los & 1) == 0;
}

/* Automatic mode: the healthy reference of best priority (15: never). */
uint32_t autoRef(const Model &m, uint32_t n)
{
    uint32_t best = 15;
    uint32_t bestPrio = 15;
    for (uint32_t r = 0; r < kRefs; ++r) {
        const uint8_t pb = m.dpllMb[n][R::dpllRefPrio(r / 2) - R::DPLL_MB_FIRST];
        const uint32_t prio = (r & 1) != 0 ? pb >> 4 : pb & 0x0F;
        if (prio < bestPrio && refHealthy(m, r)) {
            bestPrio = prio;
            best = r;
        }
    }
    return best;
}

double oscPpb(const Dpll &d)
{
    return d.clock != nullptr ? kvt_SimClockOscFreqPpb(d.clock) : 0.0;
}

int64_t dpllTod(const Model &m, const Dpll &d, int64_t now)
{
    (void)m;
    return d.clock != nullptr ? kvt_SimClockLocalAt(d.clock, now) : d.todNs;
}

void todShift(Dpll &d, int64_t ns)
{
    d.todNs += ns;
    if (d.clock != nullptr)
        kvt_SimClockStep(d.clock, static_cast<double>(ns));
}

void todLoad(Model &m, Dpll &d, int64_t tod, int64_t now)
{
    (void)m;
    (void)now;
    d.todNs = tod;
    d.todFrac = 0;
    if (d.clock != nullptr)
        kvt_SimClockSet(d.clock, tod);
}

double decodeDf(uint32_t n)
{
    const uint64_t raw = (peekBe(R::dfOffsetHi(n), 2) << 32) | peekBe(R::dfOffsetLo(n), 4);
    return -static_cast<double>(signExtend(raw, 48)) * 1e9 / kTwo48;
}

void encodeDf(uint32_t n, double ppb)
{
    const int64_t reg = static_cast<int64_t>(std::llround(-ppb * kTwo48 / 1e9));
    const uint64_t raw = static_cast<uint64_t>(reg) & 0xFFFFFFFFFFFFull;
    pokeBe(R::dfOffsetHi(n), raw >> 32, 2);
    pokeBe(R::dfOffsetLo(n), raw & 0xFFFFFFFFu, 4);
}

void advanceDpll(Model &m, uint32_t n, int64_t now)
{
    Dpll &d = m.dplls[n];
    const int64_t dt = now - m.lastNs;
    /* The own time of day runs at the frequency of the interval. */
    if (dt > 0) {
        const double adv = static_cast<double>(dt) * (1.0 + d.freqPpb * 1e-9) + d.todFrac;
        const double whole = std::floor(adv);
        d.todNs += static_cast<int64_t>(whole);
        d.todFrac = adv - whole;
    }

    const uint8_t modeReg = peek8(R::dpllModeRefsel(n));
    const uint32_t mode = modeReg & 7;
    if (mode == 4 && d.mode != 4)
        d.ncoPpb = decodeDf(n); /* NCO starts from the offset register */
    const bool wasLocked = d.locked;
    uint32_t ref = 15;
    if (mode == 2)
        ref = modeReg >> 4;
    else if (mode == 3)
        ref = autoRef(m, n);
    pokeBe(R::dpllAutoRef(n), mode == 3 ? (ref & 0x0F) << 4 : 0xF0, 1);

    if ((mode == 2 || mode == 3) && refHealthy(m, ref)) {
        if (d.acquireStart < 0 || ref != d.ref)
            d.acquireStart = now;
        d.locked = now - d.acquireStart >= m.cfg.lockSettleNs;
        d.holdover = false;
        d.freqPpb = m.refPpb[ref];
        if (d.locked && d.lockedSince < 0)
            d.lockedSince = now;
        d.holdPpb = d.freqPpb;
    } else {
        d.acquireStart = -1;
        d.lockedSince = -1;
        d.locked = false;
        switch (mode) {
        case 0:
            d.holdover = false;
            d.hoReady = false;
            d.freqPpb = oscPpb(d);
            break;
        case 4:
            d.holdover = false;
            d.freqPpb = oscPpb(d) + d.ncoPpb;
            break;
        default: /* holdover, manual or on reference loss */
            d.holdover = true;
            d.freqPpb = d.holdPpb;
            break;
        }
    }
    d.mode = mode;
    d.ref = ref;
    if (d.locked && now - d.lockedSince >= m.cfg.holdoverReadyNs)
        d.hoReady = true;
    if (!d.locked && !d.holdover)
        d.hoReady = false;
    if (wasLocked && !d.locked) {
        poke8(R::dpllSticky0(n), peek8(R::dpllSticky0(n)) | 0x01);
        poke8(R::dpllSticky1(n), peek8(R::dpllSticky1(n)) | 0x01);
    }
    if (d.clock != nullptr) {
        const double nco = d.freqPpb - oscPpb(d);
        if (nco != d.clockNcoSet) {
            kvt_SimClockNcoSet(d.clock, nco);
            d.clockNcoSet = nco;
        }
    }
    const bool stepActive = m.step.busy && m.step.dpll == n;
    poke8(R::dpllStatus(n), static_cast<uint8_t>((d.locked ? 1 : 0) | (d.holdover ? 2 : 0) | (d.hoReady ? 4 : 0) |
                                                 (stepActive ? 8 : 0)));

    /* A latched read captures at the next whole second. */
    if (d.latchCmd != 0) {
        const int64_t tod = dpllTod(m, d, now);
        if (tod >= (d.latchSec + 1) * kNsPerSec) {
            const int64_t sec = d.latchSec + 1;
            pokeBe(R::todSecHi(n), static_cast<uint64_t>(sec) >> 32, 2);
            pokeBe(R::todSecLo(n), static_cast<uint64_t>(sec) & 0xFFFFFFFFu, 4);
            pokeBe(R::todNs(n), 0, 4);
            d.latchCmd = 0;
            poke8(R::todCtrl(n), 0);
        }
    }
}

void finishStep(Model &m)
{
    PhaseStep &s = m.step;
    s.busy = false;
    Dpll &d = m.dplls[s.dpll];
    if (s.moveTod) {
        todShift(d, s.ns);
        d.stepsNs += s.ns;
        d.accumStepNs += s.ns;
    }
    ++d.steps;
    poke8(R::PHASE_STEP_CTRL, peek8(R::PHASE_STEP_CTRL) & 0xFC);
    poke8(R::PHASE_STEP_STICKY_GP, peek8(R::PHASE_STEP_STICKY_GP) | s.maskGp);
    poke8(R::PHASE_STEP_STICKY_HP, peek8(R::PHASE_STEP_STICKY_HP) | s.maskHp);
    poke8(R::dpllSticky1(s.dpll), peek8(R::dpllSticky1(s.dpll)) | 0x08);
}

std::vector<CmdReg> cmdRegs(Model &m);
uint8_t runCommand(Model &m, const CmdReg &c, uint8_t value, int64_t now);

/* The time source went back (a host clock step): the model carries on from
 * the new reading, and what waits for a time waits as long as it had left. */
void rebase(Model &m, int64_t now)
{
    const int64_t back = now - m.lastNs;
    if (m.step.busy)
        m.step.doneAt += back;
    for (const CmdReg &c : cmdRegs(m))
        if (c.pending->active)
            c.pending->startedAt += back;
    m.lastNs = now;
}

/* Commands whose busy time is over complete even when nobody polls them,
 * as the device's own do. */
void completeDue(Model &m, int64_t now)
{
    if (m.cfg.busyNs <= 0)
        return;
    for (const CmdReg &c : cmdRegs(m)) {
        Pending &p = *c.pending;
        if (!p.active || m.busy[c.kind].stuck || now - p.startedAt < m.cfg.busyNs)
            continue;
        p.active = false;
        p.left = 0;
        poke8(c.addr, runCommand(m, c, p.value, now));
    }
}

void advance(Model &m)
{
    const int64_t now = nowNs(m);
    if (now < m.lastNs)
        rebase(m, now);
    completeDue(m, now);
    for (uint32_t r = 0; r < kRefs; ++r) {
        poke8(R::refMonStatus(r), m.refFail[r]);
        if (m.refFail[r] != 0)
            poke8(R::refMonSticky0(r), peek8(R::refMonSticky0(r)) | m.refFail[r]);
    }
    if (m.step.busy && !m.busy[KVT_DPLL_SIM_BUSY_PHASE_STEP].stuck && now >= m.step.doneAt)
        finishStep(m);
    for (uint32_t n = 0; n < kDplls; ++n)
        advanceDpll(m, n, now);
    m.lastNs = now;
}

/* ---- commands ---------------------------------------------------------------------- */

uint32_t mbEntry(uint32_t maskAddr)
{
    const uint32_t mask = static_cast<uint32_t>(peekBe(maskAddr, 2));
    for (uint32_t i = 0; i < 16; ++i)
        if ((mask >> i) & 1u)
            return i;
    return 16;
}

void mailboxAction(Model &m, bool dpllMb, uint8_t cmd)
{
    const uint32_t entry = mbEntry(dpllMb ? R::DPLL_MB_MASK : R::REF_MB_MASK);
    const uint32_t first = dpllMb ? R::DPLL_MB_FIRST : R::REF_MB_FIRST;
    const uint32_t entries = dpllMb ? kDplls : kRefs;
    if (entry >= entries)
        return;
    uint8_t *store = dpllMb ? m.dpllMb[entry].data() : m.refMb[entry].data();
    const uint32_t size = dpllMb ? kDpllWindow : kRefWindow;
    if (cmd == 2)
        kvt_SpiSimPoke(first, store, size);
    else if (cmd == 1)
        kvt_SpiSimPeek(first, store, size);
}

void todAction(Model &m, uint32_t n, uint8_t cmd, int64_t now)
{
    Dpll &d = m.dplls[n];
    const uint8_t c = cmd & 0x0F;
    if (c == 8 || c == 9) {
        const int64_t tod = dpllTod(m, d, now);
        const uint64_t sec = static_cast<uint64_t>(tod / kNsPerSec);
        pokeBe(R::todSecHi(n), sec >> 32, 2);
        pokeBe(R::todSecLo(n), sec & 0xFFFFFFFFu, 4);
        pokeBe(R::todNs(n), static_cast<uint64_t>(tod % kNsPerSec), 4);
    } else if (c == 1 || c == 2) {
        const int64_t sec = static_cast<int64_t>((peekBe(R::todSecHi(n), 2) << 32) | peekBe(R::todSecLo(n), 4));
        todLoad(m, d, sec * kNsPerSec + static_cast<int64_t>(peekBe(R::todNs(n), 4)), now);
    }
}

void tieAction(Model &m, uint32_t n, uint8_t cmd)
{
    Dpll &d = m.dplls[n];
    const uint8_t c = cmd & 3;
    if (c == 3 || c == 1) {
        const int64_t tie = signExtend(peekBe(R::tieData(n), 4), 32);
        d.lastTie = tie;
        d.tieNs += tie;
        todShift(d, tie);
    } else if (c == 2) {
        pokeBe(R::tieData(n), static_cast<uint64_t>(d.lastTie) & 0xFFFFFFFFu, 4);
    }
}

void dfAction(Model &m, uint32_t n)
{
    const Dpll &d = m.dplls[n];
    if (d.mode != 4)
        encodeDf(n, d.freqPpb);
}

void pherrAction(Model &m, int64_t now)
{
    const uint32_t against = peek8(R::PHERR_DPLL) % kDplls;
    const int64_t base = dpllTod(m, m.dplls[against], now) - now;
    for (uint32_t r = 0; r < kRefs; ++r)
        pokeBe(R::refPhaseError(r), static_cast<uint64_t>(m.refPhase[r] - base) & 0xFFFFFFFFFFFFull, 6);
    for (uint32_t d = 0; d < kDplls; ++d) {
        const int64_t diff = dpllTod(m, m.dplls[d], now) - dpllTod(m, m.dplls[against], now);
        pokeBe(R::dpllPhaseError(d), static_cast<uint64_t>(diff) & 0xFFFFFFFFFFFFull, 6);
    }
}

void foffAction(Model &m)
{
    const uint32_t dpll = (peek8(R::FOFF_CTRL) >> 4) % kDplls;
    for (uint32_t r = 0; r < kRefs; ++r) {
        const double ppt = (m.refPpb[r] - m.dplls[dpll].freqPpb) * 1000.0;
        pokeBe(R::refFreqOffset(r), static_cast<uint64_t>(std::llround(ppt)) & 0xFFFFFFFFu, 4);
    }
}


/* The command registers with their pending state. */
std::vector<CmdReg> cmdRegs(Model &m)
{
    std::vector<CmdReg> v;
    v.push_back({KVT_DPLL_SIM_BUSY_REF_MB, R::REF_MB_SEM, 0, &m.refSem});
    v.push_back({KVT_DPLL_SIM_BUSY_DPLL_MB, R::DPLL_MB_SEM, 0, &m.dpllSem});
    v.push_back({KVT_DPLL_SIM_BUSY_PHERR, R::PHERR_READ_RQST, 0, &m.pherr});
    v.push_back({KVT_DPLL_SIM_BUSY_FOFF, R::FOFF_RQST, 0, &m.foff});
    for (uint32_t n = 0; n < kDplls; ++n) {
        v.push_back({KVT_DPLL_SIM_BUSY_TOD, R::todCtrl(n), n, &m.dplls[n].tod});
        if (n < R::NUM_DPLLS_WITH_HOST_REGS) {
            v.push_back({KVT_DPLL_SIM_BUSY_TIE, R::tieCtrl(n), n, &m.dplls[n].tie});
            v.push_back({KVT_DPLL_SIM_BUSY_DF, R::dfCtrl(n), n, &m.dplls[n].df});
        }
    }
    return v;
}

/* Value a busy register of this kind reads while stuck. */
uint8_t busyValue(kvt_DpllSimBusyE kind)
{
    switch (kind) {
    case KVT_DPLL_SIM_BUSY_DF: return 0x10;
    case KVT_DPLL_SIM_BUSY_PHASE_STEP: return 0x03;
    case KVT_DPLL_SIM_BUSY_TIE: return 0x03;
    case KVT_DPLL_SIM_BUSY_FOFF: return 0x03;
    case KVT_DPLL_SIM_BUSY_TOD: return 0x09;
    default: return 0x01;
    }
}

/* The action of a command once its busy reads are over. Returns the value
 * the register reads afterwards. */
uint8_t runCommand(Model &m, const CmdReg &c, uint8_t value, int64_t now)
{
    switch (c.kind) {
    case KVT_DPLL_SIM_BUSY_REF_MB: mailboxAction(m, false, value); return 0;
    case KVT_DPLL_SIM_BUSY_DPLL_MB: mailboxAction(m, true, value); return 0;
    case KVT_DPLL_SIM_BUSY_PHERR: pherrAction(m, now); return 0;
    case KVT_DPLL_SIM_BUSY_FOFF: foffAction(m); return 0;
    case KVT_DPLL_SIM_BUSY_TOD: todAction(m, c.dpll, value, now); return 0;
    case KVT_DPLL_SIM_BUSY_TIE: tieAction(m, c.dpll, value); return 0;
    case KVT_DPLL_SIM_BUSY_DF: dfAction(m, c.dpll); return static_cast<uint8_t>(value & 0x07);
    default: return 0;
    }
}

/* Whether a written value starts a command. */
bool isCommand(kvt_DpllSimBusyE kind, uint8_t value)
{
    switch (kind) {
    case KVT_DPLL_SIM_BUSY_DF: return (value & 0x10) != 0;
    case KVT_DPLL_SIM_BUSY_TIE: return (value & 3) != 0;
    case KVT_DPLL_SIM_BUSY_TOD: {
        const uint8_t c = value & 0x0F;
        return c == 1 || c == 2 || c == 8 || c == 9;
    }
    default: return value != 0;
    }
}

void startCommand(Model &m, const CmdReg &c, uint8_t value, int64_t now)
{
    Pending &p = *c.pending;
    const BusyCfg &b = m.busy[c.kind];
    if (b.stuck) {
        poke8(c.addr, busyValue(c.kind));
        return;
    }
    p.value = value;
    if (b.reads == 0) {
        p.active = false;
        poke8(c.addr, runCommand(m, c, value, now));
        return;
    }
    p.active = true;
    p.left = b.reads;
    p.startedAt = now;
}

void startPhaseStep(Model &m, uint8_t ctrl, int64_t now)
{
    const uint8_t cmd = ctrl & 3;
    const uint32_t dpll = ((ctrl >> 4) & 7) % kDplls;
    if (cmd == 2) {
        /* read back: accumulated step of the time-stamper output in cycles */
        const Dpll &d = m.dplls[dpll];
        const int64_t cycles = d.accumStepNs * static_cast<int64_t>(d.readbackLsdiv) / kNsPerSec;
        pokeBe(R::PHASE_STEP_DATA, static_cast<uint64_t>(cycles) & 0xFFFFFFFFu, 4);
        poke8(R::PHASE_STEP_CTRL, ctrl & 0xFC);
        return;
    }
    if (cmd != 3)
        return;
    PhaseStep &s = m.step;
    s.busy = true;
    s.doneAt = now + m.cfg.phaseStepNs;
    s.dpll = dpll;
    s.maskGp = peek8(R::PHASE_STEP_MASK_GP);
    s.maskHp = peek8(R::PHASE_STEP_MASK_HP);
    s.moveTod = (ctrl & 0x08) != 0;
    const int64_t cycles = signExtend(peekBe(R::PHASE_STEP_DATA, 4), 32);
    uint64_t freq = 0;
    uint32_t lsdiv = 0;
    if (s.maskHp != 0) {
        uint32_t out = 0;
        while (((s.maskHp >> out) & 1u) == 0)
            ++out;
        freq = hpMsdivFreq(out);
        lsdiv = static_cast<uint32_t>(peekBe(R::hpOutLsdiv(out), 4));
    } else {
        freq = gpSynthFreq();
    }
    s.ns = freq == 0 ? 0 : cycles * kNsPerSec / static_cast<int64_t>(freq);
    if (s.moveTod && lsdiv != 0)
        m.dplls[dpll].readbackLsdiv = lsdiv;
    poke8(R::dpllSticky0(dpll), peek8(R::dpllSticky0(dpll)) | 0x08);
    if (m.cfg.phaseStepNs <= 0 && !m.busy[KVT_DPLL_SIM_BUSY_PHASE_STEP].stuck)
        finishStep(m);
}

void onWrite(Model &m, uint32_t first, uint32_t count, int64_t now)
{
    const uint32_t last = first + count - 1;
    auto covers = [&](uint32_t a) { return a >= first && a <= last; };
    for (const CmdReg &c : cmdRegs(m)) {
        if (covers(c.addr)) {
            const uint8_t v = peek8(c.addr);
            if (isCommand(c.kind, v))
                startCommand(m, c, v, now);
            else if (c.kind == KVT_DPLL_SIM_BUSY_TOD && ((v & 0x0F) == 10 || (v & 0x0F) == 11)) {
                Dpll &d = m.dplls[c.dpll];
                d.latchCmd = v & 0x0F;
                d.latchSec = dpllTod(m, d, now) / kNsPerSec;
            } else if (c.kind == KVT_DPLL_SIM_BUSY_TOD && (v & 0x0F) == 0) {
                m.dplls[c.dpll].latchCmd = 0;
            }
        }
    }
    if (covers(R::PHASE_STEP_CTRL)) {
        if (m.busy[KVT_DPLL_SIM_BUSY_PHASE_STEP].stuck)
            poke8(R::PHASE_STEP_CTRL, peek8(R::PHASE_STEP_CTRL) | 0x03);
        startPhaseStep(m, peek8(R::PHASE_STEP_CTRL), now);
    }
    for (uint32_t n = 0; n < R::NUM_DPLLS_WITH_HOST_REGS; ++n) {
        /* The driver writes the high part and then the low one: the offset
         * takes effect with the low part, at once and never half written (a
         * half-written value that crossed a 2^32 boundary reached the clock
         * at the low part's write and ran it 15 ppm off until the next
         * access, the whole value one access late). */
        if (covers(R::dfOffsetLo(n))) {
            Dpll &d = m.dplls[n];
            if (d.mode == 4) {
                d.ncoPpb = decodeDf(n);
                advanceDpll(m, n, now);
            }
        }
    }
    /* the mode register takes effect at once */
    for (uint32_t n = 0; n < kDplls; ++n)
        if (covers(R::dpllModeRefsel(n)))
            advanceDpll(m, n, now);
}

void onRead(Model &m, uint32_t first, uint32_t count, int64_t now)
{
    const uint32_t last = first + count - 1;
    for (const CmdReg &c : cmdRegs(m)) {
        Pending &p = *c.pending;
        if (c.addr < first || c.addr > last || !p.active || m.busy[c.kind].stuck)
            continue;
        if (p.left > 0)
            --p.left;
        if (p.left == 0) {
            p.active = false;
            poke8(c.addr, runCommand(m, c, p.value, now));
        }
    }
}

void hookXferEnd(void *ctx, bool write, kvt_SpiSimAddrT first, uint32_t count)
{
    Model &m = *static_cast<Model *>(ctx);
    Guard g(m.lock);
    if (!m.running || count == 0)
        return;
    const int64_t now = nowNs(m);
    if (now < m.lastNs)
        rebase(m, now);
    if (write)
        onWrite(m, first, count, now);
    else
        onRead(m, first, count, now);
}

/* Before a transfer's data phase: what is due by time lands first, so a
 * host that waits instead of polling finds its command done. */
void hookXferBegin(void *ctx, bool, kvt_SpiSimAddrT, uint32_t)
{
    Model &m = *static_cast<Model *>(ctx);
    Guard g(m.lock);
    if (!m.running)
        return;
    advance(m);
}

/* ---- register map for straddle checks ------------------------------------------------ */

void buildRegMap(Model &m)
{
    m.regMap.clear();
    for (uint32_t n = 0; n < R::NUM_DPLLS_WITH_HOST_REGS; ++n) {
        m.regMap.push_back({R::dfOffsetHi(n), 2});
        m.regMap.push_back({R::dfOffsetLo(n), 4});
        m.regMap.push_back({R::dfCtrl(n), 1});
        m.regMap.push_back({R::tieData(n), 4});
        m.regMap.push_back({R::tieCtrl(n), 1});
        m.regMap.push_back({R::hostStepPhase(n), 4});
        m.regMap.push_back({R::hostTie(n), 4});
    }
    for (uint32_t n = 0; n < kDplls; ++n) {
        m.regMap.push_back({R::todSecHi(n), 2});
        m.regMap.push_back({R::todSecLo(n), 4});
        m.regMap.push_back({R::todNs(n), 4});
        m.regMap.push_back({R::todCtrl(n), 1});
        m.regMap.push_back({R::dpllPhaseError(n), 6});
        m.regMap.push_back({R::hybridTransient(n), 1});
    }
}

bool straddles(const Model &m, uint32_t addr, uint32_t count)
{
    const uint32_t end = addr + count;
    for (const RegSpan &r : m.regMap) {
        const bool meets = addr < r.start + r.len && r.start < end;
        if (meets && !(r.start == addr && r.len == count))
            return true;
    }
    return false;
}

/* ---- the bus driver with the access log -------------------------------------------------- */

int simOpen(const char *path)
{
    return kvt_SpiSimBackend.open(path);
}

int simClose(int fd)
{
    return kvt_SpiSimBackend.close(fd);
}

int simSettingWrite(int fd, kvt_SpiSettingE s, uint32_t v)
{
    return kvt_SpiSimBackend.settingWrite(fd, s, v);
}

int simSettingRead(int fd, kvt_SpiSettingE s, uint32_t *v)
{
    return kvt_SpiSimBackend.settingRead(fd, s, v);
}

int simTransfer(int fd, const uint8_t *tx, uint8_t *rx, uint32_t len, uint32_t speedHz, uint8_t bitsPerWord)
{
    Model &m = model();
    Guard g(m.lock);
    if (m.running)
        advance(m);
    if (tx == nullptr || len == 0)
        return kvt_SpiSimBackend.transfer(fd, tx, rx, len, speedHz, bitsPerWord);

    const uint8_t cmd = kvt_SpiBitReverse8(tx[0]);
    const bool read = (cmd & 1u) != 0;
    const uint32_t offset = cmd >> 1;
    const uint32_t thread = threadNumber();
    const uint32_t pageBefore = kvt_SpiSimPageGet();

    /* A read needs the received bytes even when the caller takes none. */
    std::array<uint8_t, KVT_SPISIM_XFER_BYTES> scratch{};
    uint8_t *rxBuf = rx != nullptr ? rx : (len <= scratch.size() ? scratch.data() : nullptr);
    const int moved = kvt_SpiSimBackend.transfer(fd, tx, rxBuf, len, speedHz, bitsPerWord);

    kvt_DpllSimLogEntryS &e = m.log[m.logCount % KVT_DPLL_SIM_LOG_KEEP];
    e = kvt_DpllSimLogEntryS{};
    e.seq = m.logCount++;
    e.thread = thread;
    e.offset = offset;
    e.write = !read;
    e.pageSelect = !read && offset == KVT_SPI_PAGE_REG;
    e.count = len - 1;
    e.failed = moved != static_cast<int>(len);
    e.timeNs = m.running ? nowNs(m) : 0;
    for (uint32_t i = 1; i < len && i - 1 < KVT_DPLL_SIM_LOG_DATA; ++i) {
        const uint8_t wire = read ? (rxBuf != nullptr ? rxBuf[i] : 0) : tx[i];
        e.data[i - 1] = kvt_SpiBitReverse8(wire);
    }
    if (e.pageSelect) {
        e.page = e.count > 0 ? e.data[0] : pageBefore;
        e.addr = kvt_SpiSimAddr(e.page, offset);
        m.pageThread = thread;
    } else {
        e.page = pageBefore;
        e.addr = kvt_SpiSimAddr(pageBefore, offset);
        e.interleaved = m.pageThread != 0 && m.pageThread != thread;
        e.overlap = straddles(m, e.addr, e.count);
        m.interleaves += e.interleaved ? 1 : 0;
        m.overlaps += e.overlap ? 1 : 0;
    }
    return moved;
}

} // namespace

const kvt_SpiBackendS kvt_DpllSimBackend = {
    "behavioural Ka device", simOpen, simTransfer, simClose, simSettingWrite, simSettingRead,
};

kvt_StatusE kvt_DpllSimConfigStructInit(kvt_DpllSimConfigS *config)
{
    if (config == nullptr)
        return KVT_INVALID_POINTER;
    *config = kvt_DpllSimConfigS{};
    config->timeSource = kvt_TimeSourceRealtime;
    config->family = KVT_DPLL_SIM_FAMILY_KA;
    config->lockSettleNs = 2 * kNsPerSec;
    config->holdoverReadyNs = 5 * kNsPerSec;
    config->phaseStepNs = 20000000;
    config->busyReads = 1;
    config->busyNs = 1000000;
    return KVT_OK;
}

kvt_StatusE kvt_DpllSimStart(const kvt_DpllSimConfigS *config)
{
    Model &m = model();
    Guard g(m.lock);
    if (m.running)
        kvt_DpllSimStop();
    kvt_DpllSimConfigS cfg{};
    if (config != nullptr)
        cfg = *config;
    else
        kvt_DpllSimConfigStructInit(&cfg);
    if (cfg.family > KVT_DPLL_SIM_FAMILY_OTHER)
        return KVT_PARAMETER_INVALID;

    kvt_SpiSimReset();
    m.cfg = cfg;
    m.family = cfg.family;
    m.dplls = {};
    m.refFail = {};
    m.refPpb = {};
    m.refPhase = {};
    m.refMb = {};
    m.dpllMb = {};
    m.refSem = m.dpllSem = m.pherr = m.foff = Pending{};
    m.step = PhaseStep{};
    for (BusyCfg &b : m.busy)
        b = BusyCfg{cfg.busyReads, false};
    m.logCount = 0;
    m.pageThread = 0;
    m.interleaves = 0;
    m.overlaps = 0;
    buildRegMap(m);

    writeIdentity(m);
    presetOutputClocks();
    /* references: 25 MHz nominal; priorities: reference r at priority r % 15 */
    for (uint32_t r = 0; r < kRefs; ++r) {
        auto &e = m.refMb[r];
        auto put = [&](uint32_t addr, uint32_t v, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i)
                e[addr - R::REF_MB_FIRST + i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
        };
        put(R::REF_FREQ_BASE, 25000, 2);
        put(R::REF_FREQ_MULT, 1000, 2);
        put(R::REF_RATIO_M, 1, 2);
        put(R::REF_RATIO_N, 1, 2);
    }
    for (uint32_t n = 0; n < kDplls; ++n)
        for (uint32_t k = 0; k < 6; ++k)
            m.dpllMb[n][R::dpllRefPrio(k) - R::DPLL_MB_FIRST] =
                static_cast<uint8_t>(((2 * k + 1) % 15) << 4 | ((2 * k) % 15));
    const int64_t now = nowNs(m);
    for (Dpll &d : m.dplls)
        d.todNs = now;
    m.lastNs = now;

    kvt_SpiSimHookS hook{};
    hook.first = 0;
    hook.last = KVT_SPISIM_ADDR_SPACE - 1;
    hook.ctx = &m;
    hook.onXferEnd = hookXferEnd;
    hook.onXferBegin = hookXferBegin;
    if (kvt_StatusE s = kvt_SpiSimHookAdd(&hook, &m.hookId); s != KVT_OK)
        return s;
    m.running = true;
    return kvt_SpiBackendSet(&kvt_DpllSimBackend);
}

void kvt_DpllSimStop(void)
{
    Model &m = model();
    Guard g(m.lock);
    if (!m.running)
        return;
    kvt_SpiSimHookRemove(m.hookId);
    m.running = false;
    for (Dpll &d : m.dplls)
        d.clock = nullptr;
    kvt_SpiBackendSet(nullptr);
}

bool kvt_DpllSimRunning(void)
{
    Model &m = model();
    Guard g(m.lock);
    return m.running;
}

void kvt_DpllSimAdvance(void)
{
    Model &m = model();
    Guard g(m.lock);
    if (m.running)
        advance(m);
}

kvt_StatusE kvt_DpllSimFamilySet(kvt_DpllSimFamilyE family)
{
    if (family > KVT_DPLL_SIM_FAMILY_OTHER)
        return KVT_PARAMETER_INVALID;
    Model &m = model();
    Guard g(m.lock);
    m.family = family;
    writeIdentity(m);
    return KVT_OK;
}

uint32_t kvt_DpllSimFamilyDeviceId(kvt_DpllSimFamilyE family)
{
    return familyId(family);
}

kvt_StatusE kvt_DpllSimRefFailSet(uint32_t ref, uint8_t failBits)
{
    if (ref >= kRefs)
        return KVT_PARAMETER_INVALID;
    Model &m = model();
    Guard g(m.lock);
    m.refFail[ref] = failBits;
    if (m.running)
        advance(m);
    return KVT_OK;
}

kvt_StatusE kvt_DpllSimRefFreqSet(uint32_t ref, double ppb)
{
    if (ref >= kRefs)
        return KVT_PARAMETER_INVALID;
    Model &m = model();
    Guard g(m.lock);
    if (m.running)
        advance(m);
    m.refPpb[ref] = ppb;
    return KVT_OK;
}

kvt_StatusE kvt_DpllSimRefPhaseSet(uint32_t ref, int64_t ns)
{
    if (ref >= kRefs)
        return KVT_PARAMETER_INVALID;
    Model &m = model();
    Guard g(m.lock);
    m.refPhase[ref] = ns;
    return KVT_OK;
}

kvt_StatusE kvt_DpllSimMbEntryPoke(uint32_t mb, uint32_t entry, uint32_t addr, const uint8_t *bytes, uint32_t count)
{
    if (bytes == nullptr)
        return KVT_INVALID_POINTER;
    Model &m = model();
    Guard g(m.lock);
    const uint32_t first = mb == 0 ? R::REF_MB_FIRST : R::DPLL_MB_FIRST;
    const uint32_t size = mb == 0 ? kRefWindow : kDpllWindow;
    const uint32_t entries = mb == 0 ? kRefs : kDplls;
    if (mb > 1 || entry >= entries || addr < first || addr - first > size || count > size - (addr - first))
        return KVT_PARAMETER_INVALID;
    uint8_t *store = mb == 0 ? m.refMb[entry].data() : m.dpllMb[entry].data();
    memcpy(store + (addr - first), bytes, count);
    return KVT_OK;
}

kvt_StatusE kvt_DpllSimMbEntryPeek(uint32_t mb, uint32_t entry, uint32_t addr, uint8_t *bytes, uint32_t count)
{
    if (bytes == nullptr)
        return KVT_INVALID_POINTER;
    Model &m = model();
    Guard g(m.lock);
    const uint32_t first = mb == 0 ? R::REF_MB_FIRST : R::DPLL_MB_FIRST;
    const uint32_t size = mb == 0 ? kRefWindow : kDpllWindow;
    const uint32_t entries = mb == 0 ? kRefs : kDplls;
    if (mb > 1 || entry >= entries || addr < first || addr - first > size || count > size - (addr - first))
        return KVT_PARAMETER_INVALID;
    const uint8_t *store = mb == 0 ? m.refMb[entry].data() : m.dpllMb[entry].data();
    memcpy(bytes, store + (addr - first), count);
    return KVT_OK;
}

kvt_StatusE kvt_DpllSimRefNominalSet(uint32_t ref, uint16_t base, uint16_t mult, uint16_t mm, uint16_t n)
{
    const std::array<uint8_t, 8> b{static_cast<uint8_t>(base >> 8), static_cast<uint8_t>(base),
                                   static_cast<uint8_t>(mult >> 8), static_cast<uint8_t>(mult),
                                   static_cast<uint8_t>(mm >> 8),   static_cast<uint8_t>(mm),
                                   static_cast<uint8_t>(n >> 8),    static_cast<uint8_t>(n)};
    return kvt_DpllSimMbEntryPoke(0, ref, R::REF_FREQ_BASE, b.data(), static_cast<uint32_t>(b.size()));
}

kvt_StatusE kvt_DpllSimClockSteer(uint32_t dpll, kvt_SimClockS *clock)
{
    if (dpll >= kDplls)
        return KVT_PARAMETER_INVALID;
    Model &m = model();
    Guard g(m.lock);
    if (m.running)
        advance(m);
    Dpll &d = m.dplls[dpll];
    d.clock = clock;
    d.clockNcoSet = clock != nullptr ? kvt_SimClockNcoGet(clock) : 0;
    if (m.running)
        advance(m);
    return KVT_OK;
}

kvt_StatusE kvt_DpllSimDpllStateGet(uint32_t dpll, kvt_DpllSimDpllStateS *state)
{
    if (state == nullptr)
        return KVT_INVALID_POINTER;
    if (dpll >= kDplls)
        return KVT_PARAMETER_INVALID;
    Model &m = model();
    Guard g(m.lock);
    if (m.running)
        advance(m);
    const Dpll &d = m.dplls[dpll];
    const int64_t now = nowNs(m);
    state->mode = d.mode;
    state->ref = d.ref;
    state->locked = d.locked;
    state->holdover = d.holdover;
    state->holdoverReady = d.hoReady;
    state->stepActive = m.step.busy && m.step.dpll == dpll;
    state->freqPpb = d.clock != nullptr ? kvt_SimClockFreqPpb(d.clock) : d.freqPpb;
    state->todNs = dpllTod(m, d, now);
    state->phaseNs = d.clock != nullptr ? static_cast<int64_t>(std::llround(kvt_SimClockPhaseAt(d.clock, now)))
                                        : state->todNs - now;
    state->stepsNs = d.stepsNs;
    state->tieNs = d.tieNs;
    state->phaseSteps = d.steps;
    return KVT_OK;
}

kvt_StatusE kvt_DpllSimBusySet(kvt_DpllSimBusyE which, uint32_t reads, bool stuck)
{
    if (which >= KVT_DPLL_SIM_BUSY_COUNT)
        return KVT_PARAMETER_INVALID;
    Model &m = model();
    Guard g(m.lock);
    m.busy[which] = BusyCfg{reads, stuck};
    if (which == KVT_DPLL_SIM_BUSY_PHASE_STEP) {
        const uint8_t ctrl = peek8(R::PHASE_STEP_CTRL);
        poke8(R::PHASE_STEP_CTRL, stuck ? (ctrl | 0x03) : (m.step.busy ? ctrl : (ctrl & 0xFC)));
        return KVT_OK;
    }
    for (const CmdReg &c : cmdRegs(m)) {
        if (c.kind != which)
            continue;
        if (stuck)
            poke8(c.addr, busyValue(which));
        else if (!c.pending->active)
            poke8(c.addr, which == KVT_DPLL_SIM_BUSY_DF ? static_cast<uint8_t>(peek8(c.addr) & 0x07)
                                                         : static_cast<uint8_t>(0));
    }
    return KVT_OK;
}

uint32_t kvt_DpllSimLogCount(void)
{
    Model &m = model();
    Guard g(m.lock);
    return m.logCount;
}

kvt_StatusE kvt_DpllSimLogGet(uint32_t seq, kvt_DpllSimLogEntryS *entry)
{
    if (entry == nullptr)
        return KVT_INVALID_POINTER;
    Model &m = model();
    Guard g(m.lock);
    if (seq >= m.logCount || m.logCount - seq > KVT_DPLL_SIM_LOG_KEEP)
        return KVT_TABLE_ENTRY_NOT_FOUND;
    *entry = m.log[seq % KVT_DPLL_SIM_LOG_KEEP];
    return KVT_OK;
}

void kvt_DpllSimLogClear(void)
{
    Model &m = model();
    Guard g(m.lock);
    m.logCount = 0;
    m.interleaves = 0;
    m.overlaps = 0;
}

uint32_t kvt_DpllSimInterleaveCount(void)
{
    Model &m = model();
    Guard g(m.lock);
    return m.interleaves;
}

uint32_t kvt_DpllSimOverlapCount(void)
{
    Model &m = model();
    Guard g(m.lock);
    return m.overlaps;
}

void kvt_DpllSimFailTransfer(uint32_t nth)
{
    const kvt_SpiSimFaultS f{nth > 0 ? nth - 1 : 0, 1, 0, 0};
    kvt_SpiSimFaultSet(KVT_SPISIM_FAULT_TRANSFER, &f);
}

void kvt_DpllSimShortTransfer(uint32_t nth, uint32_t shortBy)
{
    const kvt_SpiSimFaultS f{nth > 0 ? nth - 1 : 0, 1, 0, shortBy};
    kvt_SpiSimFaultSet(KVT_SPISIM_FAULT_SHORT, &f);
}

void kvt_DpllSimFailOpen(uint32_t times)
{
    const kvt_SpiSimFaultS f{0, times, 0, 0};
    kvt_SpiSimFaultSet(KVT_SPISIM_FAULT_OPEN, &f);
}

void kvt_DpllSimFaultsClear(void)
{
    kvt_SpiSimFaultClearAll();
}
