/* Inside of the clock-recovery engine: the engine, device and server
 * records shared by its source files. Not part of the interface. */
#ifndef KVT_PKR_ENGINE_H
#define KVT_PKR_ENGINE_H

#include <array>
#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <pthread.h>

#include "kvt_OsMsgQ.h"
#include "kvt_OsTask.h"
#include "kvt_Pkr.h"
#include "kvt_PkrPerf.h"
#include "kvt_PkrServo.h"

namespace kvt_pkr {

/* One queued time-stamp pair. */
struct Pair {
    int64_t txNs;
    int64_t rxNs;
    double correctionNs;
    double peerDelayNs; /* < 0: none */
    uint32_t forward;
    uint32_t seq;
    kvt_TimeStampS txTs, rxTs;
    kvt_TimeIntervalT correction;
};

constexpr uint32_t RING_SIZE = 4096;

/* One producer at a time (under the server's ring lock) and the engine
 * cycle as the one consumer, which takes no lock: head and tail run freely
 * and wrap with the ring. */
struct Ring {
    std::array<Pair, RING_SIZE> items;
    std::atomic<uint32_t> head{0}; /* next to read (the consumer's) */
    std::atomic<uint32_t> tail{0}; /* next to write (the producers') */
    void clear() { head.store(tail.load(std::memory_order_acquire), std::memory_order_release); }
};

struct Server {
    /* Guarded by ringLock (producers, add and remove): the identity the data
     * path checks. The engine cycle reads the queue without it; add and
     * remove change the identity only under the cycle lock as well. */
    std::mutex ringLock;
    std::unique_ptr<Ring> ring;
    bool active = false;
    uint16_t id = KVT_PKR_NO_SERVER;
    void *device = nullptr;
    std::atomic<uint64_t> received{0}, dropped{0}, refused{0};

    /* Guarded by the engine's state lock. */
    int devIndex = -1;
    kvt_PkrAddServerS cfg{};
    std::array<kvt_Pkr1HzConfigS, 2> oneHz{};
    uint32_t hybrid = 0;
    uint32_t pullInRangePpb = 0;
    kvt_PkrServerStatusFlagsS flags{};
    kvt_PkrServerStatusFlagsS notified{};
    kvt_PkrServerSMDataS sm{};
    kvt_PkrServoStatusS servoStatus{};
    int32_t lastDfPpt = 0;
    kvt_PkrTsLoggingS tsLog{};
    int64_t tsLogUntil = 0;
    bool statsOn = false;
    kvt_PkrStatisticsS stats{};
    uint64_t statsSeen[2] = {0, 0}, statsUsed[2] = {0, 0};
    double statsMin[2] = {0, 0}, statsMax[2] = {0, 0};
    uint32_t lastSeq = 0;
    uint64_t droppedAtLastCycle = 0, receivedAtLastCycle = 0;
    uint32_t oneHzSeconds = 0;
    kvt_Pkr1HzAlignmentS oneHzLast{};

    /* Engine task only (under the cycle lock). */
    kvt_PkrServo servo;
};

struct Device {
    bool used = false;
    void *handle = nullptr;
    kvt_PkrAddDeviceS rec{};
    uint32_t devType = 0;
    std::array<bool, KVT_DPLL_DRIVER_MSG_COUNT> absent{}; /* services answered 2043 */
    bool userRouterAbsent = false;
    uint16_t activeServer = KVT_PKR_NO_SERVER;
    kvt_PkrCGUStatusFlagsS cgu{}, lastCgu{}, notifiedCgu{};
    kvt_PkrElecRefStatusFlagsS elec{};
    uint32_t elecOor = 0;
    kvt_PkrLockStateE elecState = KVT_FREQ_LOCK_ACQUIRING;
    std::array<uint32_t, KVT_PKR_ELEC_NUM_TYPES> notifiedElec{};
    uint32_t activeElecRef = 0;
    bool manualHoldover = false;
    /* Holdover accumulation. */
    uint32_t hoQuality = 0, hoTieNs = 0, hoCount = 0, hoAction = KVT_HO_ACTION_FREEZE;
    uint32_t hoSecsPerIncrement = 0, hoAccuracyPpt = 0, hoInSpecLimit = 0;
    bool inHoldover = false;
    bool holdoverByDevice = false; /* the DPLL holds (message 73 taken) */
    bool oneHzEnabled = false;
    kvt_PkrCGUOffsetS cguOffset{};
    uint32_t hybridTransient = 0;
    uint32_t proxyTx = 1, proxyRx = 1;
    int32_t staticOffset = 0;
    int32_t appliedPpt = 0;
    bool stepPending = false;
    std::atomic<bool> stepDone{false};
    int64_t stepStartLocal = 0;
    uint32_t msgHandling = 0;
    int32_t msgPrepared = 0;
    /* Performance of the clock (from the estimates). */
    double perfSumTe2 = 0, perfMaxTe = 0;
    uint32_t perfCount = 0;
    double perfSumTe2Locked = 0, perfMaxTeLocked = 0;
    uint32_t perfCountLocked = 0;
    /* ... and per servo update of the active server (the records of
     * kvt_PkrGetPerformanceStatistics), with the server they follow and its
     * targets. */
    PerfAccum perfAny, perfLocked;
    uint16_t perfServer = KVT_PKR_NO_SERVER;
    int32_t perfL1TargetPpt = 0;
};

struct Engine {
    kvt_PkrInitS init{};
    uint32_t algGroup = 0;
    uint32_t baseEvery = 6; /* servo cycles per state-machine cycle */
    kvt_PkrCycleSourceE source = KVT_PKR_CYCLE_TIMER;

    std::mutex cycleLock; /* a whole cycle, device and server add and remove */
    std::atomic<pthread_t> cycleThread{};
    std::atomic<bool> inCycle{false};
    /* The records below, held briefly, never across a call out. A field
     * the cycle reads without it is written under the cycle lock as well
     * (a device slot's rebuild, the device's mode and active server, the
     * setters' settings); a field the cycle writes and a getter reads is
     * written under it. */
    std::mutex stateLock;
    std::array<Device, KVT_PKR_MAX_DEVICES> devices;
    std::array<Server, KVT_PKR_MAX_SERVERS> servers;
    std::array<std::atomic<int16_t>, 65536> idMap; /* server id -> slot, -1 none */
    uint64_t cycles = 0;
    std::array<Pair, RING_SIZE> batch; /* a drained queue (under the cycle lock) */

    OsTaskIdT task = nullptr;
    OsMsgQIdT queue = nullptr;
    timer_t timer = nullptr;
    std::atomic<bool> stopping{false};
};

extern std::atomic<Engine *> gEngine;
extern std::atomic<uint32_t> gInFlight;

/* Holds the engine for the length of a call: e is NULL when it does not run
 * (or is being deleted); kvt_PkrDelete waits until no call is inside. */
struct Guard {
    Engine *e;
    Guard();
    ~Guard();
    Guard(const Guard &) = delete;
    Guard &operator=(const Guard &) = delete;
};

/* The cycle lock, unless the caller is the cycle itself (a callback that
 * calls back into the engine). */
class CycleLock {
public:
    explicit CycleLock(Engine *e);
    ~CycleLock();
    CycleLock(const CycleLock &) = delete;
    CycleLock &operator=(const CycleLock &) = delete;

private:
    Engine *e_;
    bool own_;
};

/* Under the state lock: the index of a registered device, the slot of a
 * registered server of that device; -1 when there is none. */
/* True on the thread that runs the cycle, while it runs it. */
bool onEngineTask(Engine *e);
int findDevice(Engine *e, const void *handle);
int findServer(Engine *e, const void *handle, uint16_t id);

/* Gives the device's servos its present limits (state lock held). */
void kvt_PkrReconfigureServos(Engine *e, int di);

/* Local time now, ns. */
int64_t localNow();

} // namespace kvt_pkr

#endif
