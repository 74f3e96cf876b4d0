/* Behavioural model of the Ka-family timing device, for machines without the
 * device (it stands in for the device on spidev).
 *
 * Built on the simulated SPI device (kvt_SpiSim: register file, transfer
 * decode, faults and hooks), it gives the registers the device's behaviour
 * over time, on an injectable time source (virtual or real):
 *  - identity registers of a selectable family (Ka, Kb, Kc, Ke, other);
 *  - the reference and DPLL mailboxes with their semaphores (busy for k
 *    reads, or stuck);
 *  - reference monitors with sticky bits and the sticky lock;
 *  - per DPLL: mode, selected or automatically chosen reference, lock after a
 *    settle time on a healthy reference, holdover on reference loss,
 *    holdover-ready, frequency (NCO value, reference frequency or holdover);
 *  - the phase-step engine (busy, completion, sticky bits, step-time
 *    monitor), frequency capture, time of day per DPLL (integrating its
 *    frequency and steps; capture now, latch at the next second, load),
 *    input phase error, Kb/Kc measurement registers;
 *  - an output-clock preset matching the bring-up script (HP synthesizer 1
 *    on DPLL 1 at 250 MHz, every HP output 25 MHz / 1 Hz);
 *  - an access log {thread, page, offset, read/write, bytes, time} that flags
 *    a page select of one thread followed by an access of another, and
 *    accesses that straddle the registers of two DPLLs;
 *  - fault injection (fail the Nth transfer, short transfer, open failure).
 *
 * Frequency encoding. The 48-bit frequency-offset register of a DPLL holds
 * the fractional offset in units of 2^-48 with the opposite sign:
 *     ppb = -register x 10^9 / 2^48
 * so the driver's +1000 ppt (register -281475) steers the DPLL +1 ppb fast.
 *
 * One DPLL may steer a simulated local clock (kvt_SimClock): its frequency
 * becomes the clock's NCO value relative to the oscillator, its phase steps,
 * input phase errors and time-of-day loads step or set the clock, and its
 * time of day is read from the clock.
 *
 * One model per process, on top of the one simulated SPI device. Start it
 * before the driver's first access; every call is thread safe. */
#ifndef KVT_DPLL_SIM_H
#define KVT_DPLL_SIM_H

#include <cstdint>

#include "kvt_DevInstance.h"
#include "kvt_SimClock.h"
#include "kvt_SpiSim.h"
#include "kvt_Status.h"

typedef uint32_t kvt_DpllSimFamilyE;
enum : kvt_DpllSimFamilyE {
    KVT_DPLL_SIM_FAMILY_KA = 0,
    KVT_DPLL_SIM_FAMILY_KB = 1,
    KVT_DPLL_SIM_FAMILY_KC = 2,
    KVT_DPLL_SIM_FAMILY_KE = 3,
    KVT_DPLL_SIM_FAMILY_OTHER = 4,
};

struct kvt_DpllSimConfigS {
    kvt_TimeSourceS timeSource;   /* nowNs NULL: CLOCK_REALTIME */
    kvt_DpllSimFamilyE family;
    int64_t lockSettleNs;         /* healthy reference to locked */
    int64_t holdoverReadyNs;      /* locked to holdover-ready */
    int64_t phaseStepNs;          /* a phase step busy to completion */
    uint32_t busyReads;           /* reads a command register stays busy */
    int64_t busyNs;               /* or until this long after it was written (0: reads only) */
};

/* Realtime source, family Ka, settle 2 s, holdover-ready 5 s, phase step
 * 20 ms, busy for 1 read or 1 ms. */
kvt_StatusE kvt_DpllSimConfigStructInit(kvt_DpllSimConfigS *config);

/* Resets the simulated SPI device, presets the registers, installs the
 * model's hooks and selects its bus driver (kvt_DpllSimBackend). A running
 * model is restarted. NULL config: the defaults. */
kvt_StatusE kvt_DpllSimStart(const kvt_DpllSimConfigS *config);
/* Removes the hooks and selects spidev again. */
void kvt_DpllSimStop(void);
bool kvt_DpllSimRunning(void);

/* The bus driver of the model: the simulated SPI device with the access log. */
extern const kvt_SpiBackendS kvt_DpllSimBackend;

/* Processes time up to now (the driver's accesses do it as well). */
void kvt_DpllSimAdvance(void);

/* ---- test API ------------------------------------------------------------------- */

kvt_StatusE kvt_DpllSimFamilySet(kvt_DpllSimFamilyE family);
uint32_t kvt_DpllSimFamilyDeviceId(kvt_DpllSimFamilyE family);

/* Reference r fails (monitor bits, e.g. 0x10 frequency out of range, 0x01
 * loss of signal) or recovers (0). KVT_PARAMETER_INVALID for r above 11. */
kvt_StatusE kvt_DpllSimRefFailSet(uint32_t ref, uint8_t failBits);
/* Frequency offset of a reference, ppb, and its phase, ns. */
kvt_StatusE kvt_DpllSimRefFreqSet(uint32_t ref, double ppb);
kvt_StatusE kvt_DpllSimRefPhaseSet(uint32_t ref, int64_t ns);

/* Stores a reference's nominal frequency in its mailbox entry:
 * base x mult x m / n Hz (bit 4 of refN_config clear). */
kvt_StatusE kvt_DpllSimRefNominalSet(uint32_t ref, uint16_t base, uint16_t mult, uint16_t m, uint16_t n);
/* Raw bytes of a mailbox entry (mailbox 0 reference, 1 DPLL), window
 * address addr on: what a load puts into the window registers. */
kvt_StatusE kvt_DpllSimMbEntryPoke(uint32_t mb, uint32_t entry, uint32_t addr, const uint8_t *bytes, uint32_t count);
kvt_StatusE kvt_DpllSimMbEntryPeek(uint32_t mb, uint32_t entry, uint32_t addr, uint8_t *bytes, uint32_t count);

/* The DPLL steers clock (NULL: none). KVT_PARAMETER_INVALID for dpll above 5. */
kvt_StatusE kvt_DpllSimClockSteer(uint32_t dpll, kvt_SimClockS *clock);

struct kvt_DpllSimDpllStateS {
    uint32_t mode;          /* 0 freerun .. 4 NCO */
    uint32_t ref;           /* reference followed (15: none) */
    bool locked;
    bool holdover;
    bool holdoverReady;
    bool stepActive;
    double freqPpb;         /* true frequency offset of the DPLL */
    int64_t todNs;          /* time of day now */
    int64_t phaseNs;        /* time of day - reference time */
    int64_t stepsNs;        /* phase stepped on the time-stamper output */
    int64_t tieNs;          /* input phase error applied */
    uint32_t phaseSteps;    /* phase-step commands completed */
};
kvt_StatusE kvt_DpllSimDpllStateGet(uint32_t dpll, kvt_DpllSimDpllStateS *state);

/* Busy registers. */
typedef uint32_t kvt_DpllSimBusyE;
enum : kvt_DpllSimBusyE {
    KVT_DPLL_SIM_BUSY_REF_MB = 0,   /* reference mailbox semaphore */
    KVT_DPLL_SIM_BUSY_DPLL_MB = 1,  /* DPLL mailbox semaphore */
    KVT_DPLL_SIM_BUSY_PHASE_STEP = 2,
    KVT_DPLL_SIM_BUSY_TIE = 3,
    KVT_DPLL_SIM_BUSY_DF = 4,       /* frequency read request */
    KVT_DPLL_SIM_BUSY_TOD = 5,
    KVT_DPLL_SIM_BUSY_PHERR = 6,    /* phase-error measurement request */
    KVT_DPLL_SIM_BUSY_FOFF = 7,     /* frequency-offset measurement request */
    KVT_DPLL_SIM_BUSY_COUNT = 8,
};
/* A command of this kind stays busy for reads reads of its register; stuck:
 * busy at once and for ever (until cleared with stuck false). */
kvt_StatusE kvt_DpllSimBusySet(kvt_DpllSimBusyE which, uint32_t reads, bool stuck);

/* ---- access log ------------------------------------------------------------------ */

constexpr uint32_t KVT_DPLL_SIM_LOG_DATA = 24;
constexpr uint32_t KVT_DPLL_SIM_LOG_KEEP = 16384;

struct kvt_DpllSimLogEntryS {
    uint32_t seq;
    uint32_t thread;       /* small number per thread, from 1 */
    uint32_t page;
    uint32_t offset;       /* 0x7F: a page select */
    uint32_t addr;         /* page x 128 + offset */
    bool write;
    bool pageSelect;
    bool interleaved;      /* accessed a page another thread selected */
    bool overlap;          /* straddled registers of two DPLLs */
    bool failed;           /* the transfer failed or was short */
    uint32_t count;        /* data bytes */
    uint8_t data[KVT_DPLL_SIM_LOG_DATA]; /* device order: lowest address first */
    int64_t timeNs;
};

uint32_t kvt_DpllSimLogCount(void);  /* entries since start or clear */
kvt_StatusE kvt_DpllSimLogGet(uint32_t seq, kvt_DpllSimLogEntryS *entry);
void kvt_DpllSimLogClear(void);
uint32_t kvt_DpllSimInterleaveCount(void);
uint32_t kvt_DpllSimOverlapCount(void);

/* ---- faults ------------------------------------------------------------------------ */

/* The nth transfer from now (1: the next) fails; short: moves shortBy bytes fewer. */
void kvt_DpllSimFailTransfer(uint32_t nth);
void kvt_DpllSimShortTransfer(uint32_t nth, uint32_t shortBy);
/* The next times opens fail (0: every open until cleared). */
void kvt_DpllSimFailOpen(uint32_t times);
void kvt_DpllSimFaultsClear(void);

#endif
