/* The clock-recovery engine's getters, setters and support operations: each
 * takes the state lock briefly and never calls out. */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "kvt_Error.h"
#include "kvt_Pkr.h"
#include "kvt_PkrEngine.h"
#include "kvt_Trace.h"

using namespace kvt_pkr;

namespace {

/* What a call may change. The engine cycle reads part of the records
 * without the state lock (the device's mode, its active server, the 1 Hz
 * and statistics settings, the record's step limits): a setter of those
 * holds the cycle lock as well, so that it never writes under a running
 * cycle. */
enum class Writes { STATE, CYCLE };

/* Runs fn(engine, device) under the state lock for a registered device
 * (and under the cycle lock first for what the cycle reads). */
template <class Fn>
kvt_StatusE withDevice(void *device, Fn fn, Writes writes = Writes::STATE)
{
    // Tested before the engine is looked up, so a null device gives the same answer whether or not
    // the engine is available.
    if (device == nullptr) {
        kvt_ErrorReport(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: hwParams", __FILE__, KVT_STR(__LINE__));
        return KVT_INVALID_POINTER;
    }
    // A null engine pointer means there is no engine to work on, which callers see as
    // KVT_NOT_ALLOWED.
    Guard g;
    if (g.e == nullptr)
        return KVT_NOT_ALLOWED;
    // The cycle lock comes before the state lock, the same order as in the functions below that
    // lock by hand; taking them the other way round could deadlock. Being declared first, it is
    // also released last.
    std::optional<CycleLock> cycle;
    if (writes == Writes::CYCLE)
        cycle.emplace(g.e);
    // fn runs with this mutex held. std::mutex is not recursive, so fn must not call another
    // function of this file that goes through withDevice.
    std::lock_guard<std::mutex> l(g.e->stateLock);
    const int di = findDevice(g.e, device);
    if (di < 0)
        return KVT_TABLE_ENTRY_NOT_FOUND;
    // The device is passed by reference into the engine's table, so the reference must not outlive
    // fn.
    return fn(g.e, g.e->devices[static_cast<uint32_t>(di)]);
}

/* The same for a registered server of the device. */
template <class Fn>
kvt_StatusE withServer(void *device, uint16_t serverId, Fn fn, Writes writes = Writes::STATE)
{
    // Built on withDevice, so an unknown device and an unknown server give the same code,
    // KVT_TABLE_ENTRY_NOT_FOUND. The writes argument is passed on and selects the same locks.
    return withDevice(
        device,
        [&](Engine *e, Device &d) -> kvt_StatusE {
            // The lookup takes the device handle along with the id, so a server is found only
            // under the device it was asked for.
            const int slot = findServer(e, device, serverId);
            if (slot < 0)
                return KVT_TABLE_ENTRY_NOT_FOUND;
            return fn(e, d, e->servers[static_cast<uint32_t>(slot)]);
        },
        writes);
}

// Returns from the function that uses it, and so belongs at the top level of a function returning
// kvt_StatusE, before a lock is needed. The do/while form makes it a single statement after an if.
#define CHECK_OUT(p)                        \
    do {                                    \
        if ((p) == nullptr)                 \
            return KVT_INVALID_POINTER;     \
    } while (0)

/* A getter of one value of a registered device or server. */
template <class T, class Fn>
kvt_StatusE readDevice(void *device, T *out, Fn fn)
{
    // The output pointer is tested first, so with both pointers null the caller gets the code
    // without the error report that withDevice makes for a null device.
    CHECK_OUT(out);
    // The value is copied while the lock is held, so a whole struct such as the status flags comes
    // out consistent. On failure the output keeps its earlier content.
    return withDevice(device, [&](Engine *e, Device &d) {
        *out = fn(e, d);
        return KVT_OK;
    });
}

template <class T, class Fn>
kvt_StatusE readServer(void *device, uint16_t serverId, T *out, Fn fn)
{
    CHECK_OUT(out);
    // The output is written only once both device and server are found; a failed call leaves it
    // alone.
    return withServer(device, serverId, [&](Engine *e, Device &d, Server &s) {
        *out = fn(e, d, s);
        return KVT_OK;
    });
}

// Splits a signed value into two 32-bit words in two's complement. -5 becomes hi 0xFFFFFFFF and lo
// 0xFFFFFFFB, so a reader has to join the words and read them as signed.
kvt_U64S signedWords(int64_t v)
{
    kvt_U64S w{};
    w.hi = static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32);
    w.lo = static_cast<uint32_t>(static_cast<uint64_t>(v));
    return w;
}

// Gives null when the device's active id matches no registered server, which callers treat as a
// normal case. The state lock must be held, and the pointer is good only while it is.
Server *activeOf(Engine *e, Device &d)
{
    const int slot = findServer(e, d.handle, d.activeServer);
    return slot < 0 ? nullptr : &e->servers[static_cast<uint32_t>(slot)];
}

} // namespace

/* ---- 1 Hz alignment -------------------------------------------------------------------- */

kvt_StatusE kvt_PkrGetServer1HzConfigData(void *device, uint16_t serverId, uint32_t forward, kvt_Pkr1HzConfigS *config)
{
    // Entry 0 holds the forward settings and entry 1 the reverse ones. The getter takes a forward
    // value other than 1 as reverse, whereas the setter below refuses values above 1.
    CHECK_OUT(config);
    return withServer(device, serverId, [&](Engine *, Device &, Server &s) {
        *config = s.oneHz[forward == 1 ? 0 : 1];
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrGet1HzConfigData(void *device, uint16_t serverId, uint32_t forward, kvt_Pkr1HzConfigS *config)
{
    return kvt_PkrGetServer1HzConfigData(device, serverId, forward, config);
}

// Replaces one direction's settings as a whole, so a caller who wants to change one field should
// read the record first.
kvt_StatusE kvt_PkrConfigServer1Hz(void *device, uint16_t serverId, uint32_t forward, kvt_Pkr1HzConfigS *config)
{
    CHECK_OUT(config);
    // The ranges are checked before a lock is taken, so a rejected record changes nothing.
    if (config->disabled > 1 || config->realignmentType > 4 || forward > 1)
        return KVT_PARAMETER_INVALID;
    return withServer(device, serverId, [&](Engine *, Device &, Server &s) {
        s.oneHz[forward == 1 ? 0 : 1] = *config;
        // The seconds counter is shared by both directions, so configuring one direction restarts
        // the count for the other too.
        s.oneHzSeconds = 0;
        return KVT_OK;
    }, Writes::CYCLE);
}

// A switch for the whole device. It leaves the per-server settings untouched, and they apply again
// when it is turned back on.
kvt_StatusE kvt_PkrSetDevice1HzEnabled(void *device, kvt_BooleanE enable)
{
    KVT_CHECK_BOOLEAN(enable);
    return withDevice(device, [&](Engine *, Device &d) {
        d.oneHzEnabled = enable == KVT_TRUE;
        return KVT_OK;
    }, Writes::CYCLE);
}

// Answers for the active server. If the call fails after the pointer checks, the server id reads
// "no server" and the two disabled outputs are not written.
kvt_StatusE kvt_PkrGetCurrent1HzConfigData(void *device, uint16_t *serverId, uint32_t *fwdDisabled, uint32_t *revDisabled)
{
    CHECK_OUT(serverId);
    CHECK_OUT(fwdDisabled);
    CHECK_OUT(revDisabled);
    *serverId = KVT_PKR_NO_SERVER;
    const kvt_StatusE s = withDevice(device, [&](Engine *e, Device &d) {
        // A direction counts as disabled when either the device switch is off or its own setting
        // says so. With the device switch off both outputs are 1, whatever the server's settings
        // are.
        Server *a = activeOf(e, d);
        if (a == nullptr)
            return KVT_INVALID_OPERATION;
        *serverId = a->id;
        *fwdDisabled = (!d.oneHzEnabled || a->oneHz[0].disabled != 0) ? 1 : 0;
        *revDisabled = (!d.oneHzEnabled || a->oneHz[1].disabled != 0) ? 1 : 0;
        return KVT_OK;
    });
    // This call reports a missing engine as KVT_NOT_RUNNING, unlike the others here, which pass
    // KVT_NOT_ALLOWED through.
    return s == KVT_NOT_ALLOWED ? KVT_NOT_RUNNING : s;
}

/* ---- reference control --------------------------------------------------------------- */

kvt_StatusE kvt_PkrGetDeviceRefMode(void *device, kvt_PkrDevRefModeE *mode)
{
    // The state machines read their mode here. It lives in the device's configuration record and
    // changes when a reference or a server mode is selected below.
    return readDevice(device, mode, [](Engine *, Device &d) -> kvt_PkrDevRefModeE { return d.rec.devMode; });
}

kvt_StatusE kvt_PkrGetDeviceCurrActiveRef(void *device, uint16_t *serverId)
{
    // The output is set to "no server" before the lookup, so a caller may ignore the status and
    // test the id, as kvt_PkrCGUStateMachine does.
    CHECK_OUT(serverId);
    *serverId = KVT_PKR_NO_SERVER;
    return withDevice(device, [&](Engine *e, Device &d) {
        // An active id whose server is no longer registered is reported like no active server at
        // all, so the caller does not receive an id it cannot use.
        if (activeOf(e, d) == nullptr)
            return KVT_INVALID_OPERATION;
        *serverId = d.activeServer;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrGetDeviceLockStatus(void *device, kvt_PkrLockStateE *state)
{
    // Returns the state last stored by kvt_PkrSetCGUSMState; nothing is computed here.
    return readDevice(device, state, [](Engine *, Device &d) -> kvt_PkrLockStateE { return d.cgu.state; });
}

kvt_StatusE kvt_PkrGetCGUStatusFlags(void *device, kvt_PkrCGUStatusFlagsS *flags)
{
    return readDevice(device, flags, [](Engine *, Device &d) -> kvt_PkrCGUStatusFlagsS { return d.cgu; });
}

kvt_StatusE kvt_PkrGetLastCGUStatusFlags(void *device, kvt_PkrCGUStatusFlagsS *flags)
{
    return readDevice(device, flags, [](Engine *, Device &d) -> kvt_PkrCGUStatusFlagsS { return d.lastCgu; });
}

// Writes back a whole flags record. The typical use is to read the flags, change one and store
// them again, as the device state machine does to clear WS.
kvt_StatusE kvt_PkrSetCGUStatusFlags(void *device, const kvt_PkrCGUStatusFlagsS *flags)
{
    CHECK_OUT(flags);
    return withDevice(device, [&](Engine *, Device &d) {
        // The state inside the record is kept from the device, not taken from the caller. The
        // caller's copy may hold an older state, and writing it back would undo what
        // kvt_PkrSetCGUSMState stored.
        const kvt_PkrLockStateE state = d.cgu.state;
        d.cgu = *flags;
        d.cgu.state = state;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrSetCGUSMState(void *device, kvt_PkrLockStateE state)
{
    // KVT_MANUAL_SERVO_HOLDOVER serves as the upper end of the valid range, so a state added above
    // it would be refused here and in kvt_PkrSetElecRefSMState.
    if (state > KVT_MANUAL_SERVO_HOLDOVER)
        return KVT_PARAMETER_INVALID;
    return withDevice(device, [&](Engine *, Device &d) {
        d.cgu.state = state;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrSetActiveRef(void *device, uint16_t serverId)
{
    return withDevice(device, [&](Engine *e, Device &d) {
        // KVT_PKR_NO_SERVER is accepted without a lookup and is the way to deselect the active
        // server. Another id must already be registered with this device.
        if (serverId != KVT_PKR_NO_SERVER && findServer(e, device, serverId) < 0)
            return KVT_TABLE_ENTRY_NOT_FOUND;
        d.activeServer = serverId;
        // Changes the active id alone; the device mode stays as it is, unlike in
        // kvt_PkrSetServerMode.
        return KVT_OK;
    }, Writes::CYCLE);
}

kvt_StatusE kvt_PkrSetActiveElecRef(void *device, uint32_t reference)
{
    // Valid references are 0 to 11.
    if (reference > 11)
        return KVT_PARAMETER_INVALID;
    return withDevice(device, [&](Engine *, Device &d) {
        d.activeElecRef = reference;
        // Choosing an electrical reference also moves the device to electric mode. The active
        // server id is left in place.
        d.rec.devMode = KVT_ELECTRIC_MODE;
        return KVT_OK;
    }, Writes::CYCLE);
}

kvt_StatusE kvt_PkrSetServerMode(void *device, uint16_t serverId, uint32_t mode)
{
    if (mode > 1)
        return KVT_PARAMETER_INVALID;
    // One call changes three things together: the server's own hybrid flag, the device mode and
    // the active server. Setting the mode of a second server therefore takes the active role from
    // the first.
    return withServer(device, serverId, [&](Engine *, Device &d, Server &s) {
        s.hybrid = mode;
        // Mode 1 is hybrid and mode 0 is packet, so this also takes the device out of electric
        // mode.
        d.rec.devMode = mode == 1 ? KVT_HYBRID_MODE : KVT_PACKET_MODE;
        d.activeServer = s.id;
        return KVT_OK;
    }, Writes::CYCLE);
}

kvt_StatusE kvt_PkrIsServerInHybridMode(void *device, uint16_t serverId, uint32_t *hybrid)
{
    return readServer(device, serverId, hybrid, [](Engine *, Device &, Server &s) -> uint32_t { return s.hybrid; });
}

kvt_StatusE kvt_PkrSetHoldover(void *device, kvt_BooleanE on)
{
    KVT_CHECK_BOOLEAN(on);
    return withDevice(device, [&](Engine *, Device &d) {
        d.manualHoldover = on == KVT_TRUE;
        // swMH is what the device state machine tests, and it does so in packet and hybrid mode
        // only. The request takes effect at that machine's next pass, not in this call.
        d.cgu.swMH = on;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrIsServerClkStreamValid(void *device, uint16_t serverId, uint32_t *valid)
{
    // Valid means the qualified gstV, not the raw V, so a short loss of V does not show here until
    // its fall delay has run out.
    return readServer(device, serverId, valid, [](Engine *, Device &, Server &s) -> uint32_t { return s.flags.gstV; });
}

kvt_StatusE kvt_PkrGetServerStatusFlags(void *device, uint16_t serverId, kvt_PkrServerStatusFlagsS *flags)
{
    return readServer(device, serverId, flags, [](Engine *, Device &, Server &s) -> kvt_PkrServerStatusFlagsS { return s.flags; });
}

// Lets the state machines write one flag by number without touching its neighbours, so raw flags
// updated elsewhere are not overwritten with stale copies.
kvt_StatusE kvt_PkrSetServerSMFlag(void *device, uint16_t serverId, uint32_t flag, const uint32_t *value)
{
    CHECK_OUT(value);
    // The limit keeps the write below inside the flags record.
    if (flag >= KVT_PKR_SERVER_NUM_FLAGS)
        return KVT_PARAMETER_INVALID;
    return withServer(device, serverId, [&](Engine *, Device &, Server &s) {
        // The record is addressed as a run of 32-bit words, with the flag number as the index. Its
        // fields must therefore stay 32 bits wide and in the order of the flag numbers; a field
        // inserted in the middle would shift the later ones.
        reinterpret_cast<uint32_t *>(&s.flags)[flag] = *value;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrGetServerSMData(void *device, uint16_t serverId, kvt_PkrServerSMDataS **data)
{
    CHECK_OUT(data);
    *data = nullptr;
    /* The record stays with the server and the cycle updates it in place:
     * only the thread that runs the cycles is given it (the engine task in
     * its cycle; under the manual source, the caller of the cycles between
     * them). Any other thread would read it while the cycle writes it, or
     * after its server is gone. */
    return withServer(device, serverId, [&](Engine *e, Device &, Server &s) {
        // Under the manual source the thread itself is not checked, only that no cycle is in
        // progress, so the caller must keep using the record and running cycles on the same
        // thread.
        const bool cycleOwn =
            onEngineTask(e) || (e->source == KVT_PKR_CYCLE_MANUAL && !e->inCycle.load(std::memory_order_acquire));
        // A refused caller finds its pointer already set to null above, so it cannot go on with an
        // earlier one.
        if (!cycleOwn)
            return KVT_INVALID_OPERATION;
        *data = &s.sm;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrGetElecRefStatusFlags(void *device, kvt_PkrElecRefStatusFlagsS *flags)
{
    return readDevice(device, flags, [](Engine *, Device &d) -> kvt_PkrElecRefStatusFlagsS { return d.elec; });
}

kvt_StatusE kvt_PkrSetElecRefSMState(void *device, kvt_PkrLockStateE state)
{
    if (state > KVT_MANUAL_SERVO_HOLDOVER)
        return KVT_PARAMETER_INVALID;
    return withDevice(device, [&](Engine *, Device &d) {
        // Kept apart from the device state in the status flags, so the electrical-reference
        // machine and the device machine do not overwrite each other's result.
        d.elecState = state;
        return KVT_OK;
    });
}

// Common body of the four proxy switches; the pointer to member selects the transmit or the
// receive field.
static kvt_StatusE proxySet(void *device, uint32_t Device::*field, uint32_t value)
{
    return withDevice(device, [&](Engine *, Device &d) {
        d.*field = value;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrSetProxyTxDisabled(void *device)
{
    return proxySet(device, &Device::proxyTx, 0);
}
kvt_StatusE kvt_PkrSetProxyTxEnabled(void *device)
{
    return proxySet(device, &Device::proxyTx, 1);
}
kvt_StatusE kvt_PkrSetProxyRxDisabled(void *device)
{
    return proxySet(device, &Device::proxyRx, 0);
}
kvt_StatusE kvt_PkrSetProxyRxEnabled(void *device)
{
    return proxySet(device, &Device::proxyRx, 1);
}

/* ---- PTP hardware commands ------------------------------------------------------------ */

kvt_StatusE kvt_PkrGetServerClkStabilityIndicator(void *device, uint16_t serverId, uint32_t *ppt)
{
    CHECK_OUT(ppt);
    return withServer(device, serverId, [&](Engine *, Device &, Server &s) {
        // Without a valid frequency estimate there is no deviation to report, and the output stays
        // unwritten.
        if (!s.servoStatus.freqValid)
            return KVT_INVALID_OPERATION;
        *ppt = static_cast<uint32_t>(std::min(s.servoStatus.freqStdPpb * 1000.0, 4.0e9));
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrGetDevicePhaseStabilityIndicator(void *device, uint32_t *ns)
{
    // Root mean square of the phase errors gathered so far: a sum of squares of 900 over 4 samples
    // gives sqrt(225) = 15. With no samples the result is 0, which also avoids dividing by zero.
    return readDevice(device, ns, [](Engine *, Device &d) -> uint32_t { return d.perfCount == 0 ? 0 : static_cast<uint32_t>(std::sqrt(d.perfSumTe2 / d.perfCount)); });
}

kvt_StatusE kvt_PkrGetTimeSetStatus(void *device, uint32_t *status)
{
    // Returns the TS word of the device flags as it stands.
    return readDevice(device, status, [](Engine *, Device &d) -> uint32_t { return d.cgu.TS; });
}

kvt_StatusE kvt_PkrGetCurrentHoldoverQualityParameters(void *device, kvt_HoldoverQualityS *p)
{
    CHECK_OUT(p);
    return withDevice(device, [&](Engine *e, Device &d) {
        // Without an active server the call still succeeds: the id reads "no server", the
        // algorithm figures read 0, and the device's own figures are filled in as usual.
        Server *a = activeOf(e, d);
        p->serverId = a != nullptr ? a->id : KVT_PKR_NO_SERVER;
        p->currentAlgHoldover = a != nullptr && a->servoStatus.holdoverValid ? static_cast<int32_t>(std::lround(a->servoStatus.holdoverPpb * 1000)) : 0;
        // A single holdover estimate is kept, so the current and the last figure are the same.
        p->lastAlgHoldover = p->currentAlgHoldover;
        p->currentHWDF = d.appliedPpt;
        p->devMode = d.rec.devMode;
        p->pkrState = d.cgu.state;
        p->currentHoldoverAccuracyPpt = d.hoAccuracyPpt;
        p->holdoverAction = d.hoAction;
        p->holdoverQuality = d.hoQuality;
        p->inSpecHoldoverLimit = d.hoInSpecLimit;
        p->holdoverTIEns = d.hoTieNs;
        p->holdoverIncrementCount = d.hoCount;
        p->holdoverSecsPerIncrement = d.hoSecsPerIncrement;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrStoreHoldoverAccum(void *device, uint32_t quality, uint32_t tieNs, uint32_t incrementCount, uint32_t action)
{
    // The last enumerators serve as upper bounds, and a call with a bad quality or action stores
    // nothing.
    if (quality > KVT_HO_QUALITY_OUT || action > KVT_HO_ACTION_FREEZE)
        return KVT_PARAMETER_INVALID;
    // Stores the four accumulator fields together under one lock, so
    // kvt_PkrGetCurrentHoldoverQualityParameters does not see a new count next to an old quality.
    return withDevice(device, [&](Engine *, Device &d) {
        d.hoQuality = quality;
        d.hoTieNs = tieNs;
        d.hoCount = incrementCount;
        d.hoAction = action;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrClearHoldoverAccum(void *device)
{
    return withDevice(device, [&](Engine *, Device &d) {
        // Resets the same four fields that kvt_PkrStoreHoldoverAccum writes. The accuracy, the
        // limit and the seconds per increment are left alone.
        d.hoQuality = KVT_HO_QUALITY_UNKNOWN;
        d.hoTieNs = 0;
        d.hoCount = 0;
        d.hoAction = KVT_HO_ACTION_CLEAR;
        return KVT_OK;
    });
}

/* ---- time and configuration ----------------------------------------------------------- */

kvt_StatusE kvt_PkrGetCGUOffset(void *device, kvt_PkrCGUOffsetS *offset)
{
    return readDevice(device, offset, [](Engine *, Device &d) -> kvt_PkrCGUOffsetS { return d.cguOffset; });
}

kvt_StatusE kvt_PkrSetCGUOffset(void *device, kvt_U64S seconds, uint32_t nanoseconds)
{
    // Nanoseconds must be less than a full second; a caller with more has to carry it into the
    // seconds first.
    if (nanoseconds >= KVT_PTP_NS_PER_SEC)
        return KVT_PARAMETER_INVALID;
    return withDevice(device, [&](Engine *, Device &d) {
        d.cguOffset.seconds = seconds;
        d.cguOffset.nanoseconds = nanoseconds;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrGetUserStepTimeResolution(void *device, uint32_t *ns)
{
    return readDevice(device, ns, [](Engine *, Device &d) -> uint32_t { return d.rec.stepTimeResolution; });
}

kvt_StatusE kvt_PkrSetStepTimeResolution(void *device, uint32_t ns)
{
    // Accepts 1 to 500000 ns; zero is refused.
    if (ns == 0 || ns > 500000)
        return KVT_PARAMETER_INVALID;
    // The step limits are among the values a running cycle reads without the state lock, hence the
    // cycle lock.
    return withDevice(device, [&](Engine *, Device &d) {
        d.rec.stepTimeResolution = ns;
        return KVT_OK;
    }, Writes::CYCLE);
}

/* Frequency tables come from the driver: the call runs outside the state
 * lock, under the cycle lock, on the caller's thread. */
static kvt_StatusE readFreqs(void *device, kvt_DpllDriverMsgTypeE msg, uint32_t *freqHz)
{
    CHECK_OUT(freqHz);
    if (device == nullptr)
        return KVT_INVALID_POINTER;
    Guard g;
    if (g.e == nullptr)
        return KVT_NOT_ALLOWED;
    // Held until the function returns, so no cycle runs during the driver call and the device
    // cannot be reconfigured through the setters that take this lock.
    CycleLock cl(g.e);
    kvt_DpllDriverMsgRouterFnT router = nullptr;
    {
        // The inner scope releases the state lock before the driver is called. The router pointer
        // is copied out for that reason, since the device reference must not be used afterwards.
        std::lock_guard<std::mutex> l(g.e->stateLock);
        const int di = findDevice(g.e, device);
        if (di < 0)
            return KVT_TABLE_ENTRY_NOT_FOUND;
        const Device &d = g.e->devices[static_cast<uint32_t>(di)];
        // No router, routing switched off, or a message marked absent for this device all give
        // KVT_UNKNOWN_MESSAGE, and the driver is not called.
        if (d.rec.useDriverMsgRouter != KVT_TRUE || d.rec.driverMsgRouter == nullptr || d.absent[msg])
            return KVT_UNKNOWN_MESSAGE;
        router = d.rec.driverMsgRouter;
    }
    kvt_DpllDriverMsgInS in{};
    kvt_DpllDriverMsgOutS out{};
    in.msgType = msg;
    const kvt_StatusE s = router(device, &in, &out);
    // The whole table is copied, so the caller's array needs room for as many entries as the
    // driver's result holds. A failed driver call leaves the array unchanged.
    if (s == KVT_OK)
        memcpy(freqHz, out.result.freqs.freqHz, sizeof out.result.freqs.freqHz);
    return s;
}

kvt_StatusE kvt_PkrGetPhaseStepResolutionsFreq(void *device, uint32_t *freqHz)
{
    return readFreqs(device, KVT_DPLL_DRIVER_MSG_GET_PHASE_STEP_RESOLUTIONS_FREQ, freqHz);
}

kvt_StatusE kvt_PkrGetOutputClocksFreq(void *device, uint32_t *freqHz)
{
    return readFreqs(device, KVT_DPLL_DRIVER_MSG_GET_OUTPUT_CLOCKS_FREQ, freqHz);
}

kvt_StatusE kvt_PkrGetOutputOffset(void *device, int32_t *offsetNs)
{
    CHECK_OUT(offsetNs);
    return withDevice(device, [&](Engine *e, Device &d) {
        // The offset is the active server's time error rounded to whole nanoseconds. Zero also
        // stands for "no active server" and "no valid phase", so it does not prove alignment.
        Server *a = activeOf(e, d);
        *offsetNs = a != nullptr && a->servoStatus.phaseValid ? static_cast<int32_t>(std::lround(a->servoStatus.timeErrorNs)) : 0;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrSetHybridTransient(void *device, uint32_t operation)
{
    if (operation > KVT_PKR_HYBRID_TRANSIENT_OTHER)
        return KVT_PARAMETER_INVALID;
    return withDevice(device, [&](Engine *, Device &d) {
        // The operation and the status setter below write the same field, so the later of the two
        // calls is what the getter returns.
        d.hybridTransient = operation;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrGetHybridTransientStatus(void *device, uint32_t *type)
{
    return readDevice(device, type, [](Engine *, Device &d) -> uint32_t { return d.hybridTransient; });
}

kvt_StatusE kvt_PkrSetHybridTransientStatus(void *device, uint32_t type)
{
    // Accepts 0 to 3.
    if (type > 3)
        return KVT_PARAMETER_INVALID;
    return withDevice(device, [&](Engine *, Device &d) {
        d.hybridTransient = type;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrReconfigureServerPullInRange(void *device, uint16_t serverId, uint32_t rangePpb)
{
    return withServer(device, serverId, [&](Engine *, Device &, Server &s) {
        // Stores the range and nothing else: the servo is neither reset nor reconfigured by this
        // call.
        s.pullInRangePpb = rangePpb;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrGetServerPullInRange(void *device, uint16_t serverId, uint32_t *rangePpb)
{
    return readServer(device, serverId, rangePpb, [](Engine *, Device &, Server &s) -> uint32_t { return s.pullInRangePpb; });
}

kvt_StatusE kvt_PkrReconfigurePSLFCLStructInit(kvt_PkrReconfigurePSLFCLS *r)
{
    KVT_CHECK_POINTER(r);
    // The values come from the add-device defaults instead of a second set of constants, so the
    // two records cannot drift apart. A limit added to the reconfigure record needs its own copy
    // line below.
    kvt_PkrAddDeviceS def{};
    kvt_PkrAddDeviceStructInit(nullptr, &def);
    *r = kvt_PkrReconfigurePSLFCLS{};
    r->PKRFrequencyLockedPhaseSlopeLimit = def.PKRFrequencyLockedPhaseSlopeLimit;
    r->PKRFrequencyNotLockedPhaseSlopeLimit = def.PKRFrequencyNotLockedPhaseSlopeLimit;
    r->PKRFrequencyFastPhaseSlopeLimit = def.PKRFrequencyFastPhaseSlopeLimit;
    r->PKRFrequencyLockedFrequencyChangeLimit = def.PKRFrequencyLockedFrequencyChangeLimit;
    r->PKRFrequencyNotLockedFrequencyChangeLimit = def.PKRFrequencyNotLockedFrequencyChangeLimit;
    r->PKRFrequencyFastFrequencyChangeLimit = def.PKRFrequencyFastFrequencyChangeLimit;
    r->PKRPSLLimitedTimeoutPeriodSec = def.PKRPSLLimitedTimeoutPeriodSec;
    r->maxAdjFreqTime = def.maxAdjFreqTime;
    // The copy lengths are those of the destination arrays, so the add-device record must hold
    // arrays at least as long.
    memcpy(r->adjSize1HzPSL, def.adjSize1HzPSL, sizeof r->adjSize1HzPSL);
    memcpy(r->PSL_1Hz, def.PSL_1Hz, sizeof r->PSL_1Hz);
    memcpy(r->adjSize1HzFCL, def.adjSize1HzFCL, sizeof r->adjSize1HzFCL);
    memcpy(r->FCL_1Hz, def.FCL_1Hz, sizeof r->FCL_1Hz);
    memcpy(r->adjSize1HzAdjScaling, def.adjSize1HzAdjScaling, sizeof r->adjSize1HzAdjScaling);
    memcpy(r->adjScaling_1Hz, def.adjScaling_1Hz, sizeof r->adjScaling_1Hz);
    return KVT_OK;
}

// Replaces the limits as a set, and fields the caller left at zero are stored as zero. Starting
// from kvt_PkrReconfigurePSLFCLStructInit or from values read back avoids that.
kvt_StatusE kvt_PkrReconfigurePSLFCL(void *device, kvt_PkrReconfigurePSLFCLS *r)
{
    KVT_CHECK_POINTER(r);
    if (device == nullptr)
        return KVT_INVALID_POINTER;
    Guard g;
    if (g.e == nullptr)
        return KVT_NOT_ALLOWED;
    // Cycle lock first, then state lock, as in withDevice. Both are held to the end, so a cycle
    // sees either the old limits or the new ones and not a mixture.
    CycleLock cl(g.e);
    std::lock_guard<std::mutex> l(g.e->stateLock);
    const int di = findDevice(g.e, device);
    if (di < 0)
        return KVT_TABLE_ENTRY_NOT_FOUND;
    Device &d = g.e->devices[static_cast<uint32_t>(di)];
    // The static offset belongs to the device itself, while the other fields go into its
    // configuration record.
    d.staticOffset = r->staticOffset;
    d.rec.PKRFrequencyLockedPhaseSlopeLimit = r->PKRFrequencyLockedPhaseSlopeLimit;
    d.rec.PKRFrequencyNotLockedPhaseSlopeLimit = r->PKRFrequencyNotLockedPhaseSlopeLimit;
    d.rec.PKRFrequencyFastPhaseSlopeLimit = r->PKRFrequencyFastPhaseSlopeLimit;
    d.rec.PKRFrequencyLockedFrequencyChangeLimit = r->PKRFrequencyLockedFrequencyChangeLimit;
    d.rec.PKRFrequencyNotLockedFrequencyChangeLimit = r->PKRFrequencyNotLockedFrequencyChangeLimit;
    d.rec.PKRFrequencyFastFrequencyChangeLimit = r->PKRFrequencyFastFrequencyChangeLimit;
    d.rec.PKRPSLLimitedTimeoutPeriodSec = r->PKRPSLLimitedTimeoutPeriodSec;
    d.rec.maxAdjFreqTime = r->maxAdjFreqTime;
    // Here the lengths are those of the source arrays, so the arrays in the device's record must
    // be at least as long.
    memcpy(d.rec.adjSize1HzPSL, r->adjSize1HzPSL, sizeof r->adjSize1HzPSL);
    memcpy(d.rec.PSL_1Hz, r->PSL_1Hz, sizeof r->PSL_1Hz);
    memcpy(d.rec.adjSize1HzFCL, r->adjSize1HzFCL, sizeof r->adjSize1HzFCL);
    memcpy(d.rec.FCL_1Hz, r->FCL_1Hz, sizeof r->FCL_1Hz);
    memcpy(d.rec.adjSize1HzAdjScaling, r->adjSize1HzAdjScaling, sizeof r->adjSize1HzAdjScaling);
    memcpy(d.rec.adjScaling_1Hz, r->adjScaling_1Hz, sizeof r->adjScaling_1Hz);
    // Comes after the record is complete, because the servos are to take up the new values. It
    // runs with both locks held, so nothing it calls may take the state lock again.
    kvt_PkrReconfigureServos(g.e, di);
    return KVT_OK;
}

kvt_StatusE kvt_PkrGetPSLFCLLockData(void *device, uint32_t *lock, uint32_t *lockCount, int32_t *staticOffset)
{
    CHECK_OUT(lock);
    CHECK_OUT(lockCount);
    CHECK_OUT(staticOffset);
    return withDevice(device, [&](Engine *e, Device &d) {
        // The lock output reflects the active server's frequency lock and is 0 without one. The
        // count is the configured lock-in count, not a running counter.
        Server *a = activeOf(e, d);
        *lock = a != nullptr && a->servoStatus.freqLocked ? 1 : 0;
        *lockCount = d.rec.lockInCount;
        *staticOffset = d.staticOffset;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrGetPFConfigData(void *device, kvt_PkrPFConfigS *p)
{
    CHECK_OUT(p);
    return withDevice(device, [&](Engine *, Device &d) {
        const kvt_PkrAddDeviceS &r = d.rec;
        *p = kvt_PkrPFConfigS{};
        // 1 stands for hybrid mode; packet and electric mode both read 0.
        p->PFMode = r.devMode == KVT_HYBRID_MODE ? 1 : 0;
        p->setTimeStepTimeThreshold = r.stepTimeAdjustFreqThreshold;
        p->stepTimeAdjustTimeThreshold = r.stepTimeAdjustTimeThreshold;
        p->stepTimeAdjustFreqThreshold = r.stepTimeAdjustFreqThreshold;
        p->bUseAdjustTimeHybrid = r.bUseAdjustTimeHybrid;
        p->bUseAdjustTimePacket = r.bUseAdjustTimePacket;
        // A fixed value, not taken from the device's record.
        p->setTimeResolution = 1;
        p->stepTimeResolution = r.stepTimeResolution;
        p->stepTimeMaxTimePerAdjustment = r.stepTimeMaxTimePerAdjustment;
        p->setTimeExecutionTime = r.setTimeExecutionTime;
        p->stepTimeExecutionTime = r.stepTimeExecutionTime;
        p->adjustTimeExecutionTime = r.adjustTimeExecutionTime;
        p->adjustTimeMinThreshold = r.adjustTimeMinThreshold;
        p->PKRFrequencyLockedPhaseSlopeLimit = r.PKRFrequencyLockedPhaseSlopeLimit;
        p->PKRFrequencyNotLockedPhaseSlopeLimit = r.PKRFrequencyNotLockedPhaseSlopeLimit;
        p->PKRFrequencyFastPhaseSlopeLimit = r.PKRFrequencyFastPhaseSlopeLimit;
        p->PKRFrequencyLockedFrequencyChangeLimit = r.PKRFrequencyLockedFrequencyChangeLimit;
        p->PKRFrequencyNotLockedFrequencyChangeLimit = r.PKRFrequencyNotLockedFrequencyChangeLimit;
        p->PKRFrequencyFastFrequencyChangeLimit = r.PKRFrequencyFastFrequencyChangeLimit;
        p->PKRPSLLimitedTimeoutPeriodSec = r.PKRPSLLimitedTimeoutPeriodSec;
        memcpy(p->adjSize1HzPSL, r.adjSize1HzPSL, sizeof p->adjSize1HzPSL);
        memcpy(p->PSL_1Hz, r.PSL_1Hz, sizeof p->PSL_1Hz);
        memcpy(p->adjSize1HzFCL, r.adjSize1HzFCL, sizeof p->adjSize1HzFCL);
        memcpy(p->FCL_1Hz, r.FCL_1Hz, sizeof p->FCL_1Hz);
        memcpy(p->adjSize1HzAdjScaling, r.adjSize1HzAdjScaling, sizeof p->adjSize1HzAdjScaling);
        memcpy(p->adjScaling_1Hz, r.adjScaling_1Hz, sizeof p->adjScaling_1Hz);
        memcpy(p->jumpTimeSequence, r.jumpTimeSequence, sizeof p->jumpTimeSequence);
        // The static offset is kept outside the configuration record, so it is fetched from the
        // device.
        p->staticOffset = d.staticOffset;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrTsLoggingStructInit(void *device, kvt_PkrTsLoggingS *record)
{
    (void)device;
    // The device plays no part here, so the record can be prepared before a device exists.
    KVT_CHECK_POINTER(record);
    *record = kvt_PkrTsLoggingS{};
    return KVT_OK;
}

kvt_StatusE kvt_PkrTsLoggingSet(void *device, uint16_t serverId, kvt_PkrTsLoggingS *record)
{
    KVT_CHECK_POINTER(record);
    // A duration of 0 is the stop request and needs no callback; other durations do.
    if (record->durationSec != 0 && record->callback == nullptr)
        return KVT_INVALID_POINTER;
    return withServer(device, serverId, [&](Engine *, Device &, Server &s) {
        // The record is copied, so the caller may reuse or discard its own after the call.
        s.tsLog = *record;
        // A stop drops the callback even if the caller supplied one. The duration is widened to 64
        // bits before it is turned into nanoseconds, since 3 s is already 3000000000 and does not
        // fit a signed 32-bit value.
        if (record->durationSec == 0)
            s.tsLog.callback = nullptr;
        /* A negative duration logs until stopped. */
        s.tsLogUntil = record->durationSec < 0 ? INT64_MAX
                                               : localNow() + static_cast<int64_t>(record->durationSec) * 1000000000;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrGetServerHoldoverValue(void *device, uint16_t serverId, int32_t *ppt)
{
    CHECK_OUT(ppt);
    return withServer(device, serverId, [&](Engine *, Device &, Server &s) {
        // KVT_TABLE_EMPTY tells the caller that no estimate exists yet, which a plain 0 could not.
        // When there is one it is rounded from ppb to ppt: 1.2346 ppb gives 1235.
        if (!s.servoStatus.holdoverValid)
            return KVT_TABLE_EMPTY;
        *ppt = static_cast<int32_t>(std::lround(s.servoStatus.holdoverPpb * 1000));
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrGetCurrentHoldoverValue(void *device, int32_t *ppt)
{
    CHECK_OUT(ppt);
    return withDevice(device, [&](Engine *e, Device &d) {
        Server *a = activeOf(e, d);
        // A missing active server and a missing estimate give the same answer.
        if (a == nullptr || !a->servoStatus.holdoverValid)
            return KVT_TABLE_EMPTY;
        *ppt = static_cast<int32_t>(std::lround(a->servoStatus.holdoverPpb * 1000));
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrGetServerDF(void *device, uint16_t serverId, int32_t *ppt)
{
    // Returns the figure kept for this server, while kvt_PkrGetDeviceFreqOffset returns the one
    // applied to the device.
    return readServer(device, serverId, ppt, [](Engine *, Device &, Server &s) -> int32_t { return s.lastDfPpt; });
}

kvt_StatusE kvt_PkrWarmStartServer(void *device, uint16_t serverId, int32_t holdoverPpt)
{
    if (device == nullptr)
        return KVT_INVALID_POINTER;
    Guard g;
    if (g.e == nullptr)
        return KVT_NOT_ALLOWED;
    // The servo is about to be changed, so a running cycle must be kept out as well as other
    // callers.
    CycleLock cl(g.e);
    std::lock_guard<std::mutex> l(g.e->stateLock);
    const int slot = findServer(g.e, device, serverId);
    if (slot < 0)
        return KVT_TABLE_ENTRY_NOT_FOUND;
    Server &s = g.e->servers[static_cast<uint32_t>(slot)];
    // The reset has to come first, since it would otherwise wipe out the starting value given
    // next.
    s.servo.reset();
    // Converts ppt to ppb and reverses the sign: 2500 ppt is passed on as -2.5. The divisor is a
    // floating-point number so that the fraction survives.
    s.servo.warmStart(-holdoverPpt / 1000.0);
    return KVT_OK;
}

uint32_t kvt_PkrIsWarmStartRequired(void)
{
    return 0;
}

/* ---- diagnostics ---------------------------------------------------------------------- */

kvt_StatusE kvt_PkrGetServerAlgTypeMode(void *device, uint16_t serverId, int32_t *mode)
{
    return readServer(device, serverId, mode, [](Engine *, Device &, Server &s) -> int32_t { return s.cfg.algTypeMode; });
}

kvt_StatusE kvt_PkrGetServerOscillatorFilterType(void *device, uint16_t serverId, uint32_t *type)
{
    // The value is one setting for the whole engine, so servers do not differ in it. The server is
    // still looked up, and an unknown id gives an error.
    return readServer(device, serverId, type, [](Engine *e, Device &, Server &) -> uint32_t { return e->algGroup; });
}

kvt_StatusE kvt_PkrGetServerFilterType(void *device, uint16_t serverId, uint32_t *type)
{
    // The filter type is the server's configured fastLockBW.
    return readServer(device, serverId, type, [](Engine *, Device &, Server &s) -> uint32_t { return s.cfg.fastLockBW; });
}

kvt_StatusE kvt_PkrGetServerTimestampFormat(void *device, uint16_t serverId, uint32_t *format)
{
    CHECK_OUT(format);
    // The answer is the same for each server; the lookup serves to reject an unknown device or id.
    return withServer(device, serverId, [&](Engine *, Device &, Server &) {
        *format = 0; /* PTP */
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrGetServerPktRate(void *device, uint16_t serverId, int32_t *fwdRate, int32_t *revRate)
{
    CHECK_OUT(fwdRate);
    CHECK_OUT(revRate);
    // Both rates are read under one lock and come from the server's configuration, not from
    // measured traffic.
    return withServer(device, serverId, [&](Engine *, Device &, Server &s) {
        *fwdRate = s.cfg.fwdPacketRateType;
        *revRate = s.cfg.revPacketRateType;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrIsServerInUMode(void *device, uint16_t serverId, uint32_t *uMode)
{
    return readServer(device, serverId, uMode, [](Engine *, Device &, Server &s) -> uint32_t { return s.flags.U; });
}

kvt_StatusE kvt_PkrIsServerUseSinglePath(void *device, uint16_t serverId, uint32_t *single)
{
    // The answer is the inverse of the reverse-path setting: a value other than KVT_TRUE counts as
    // single path.
    return readServer(device, serverId, single, [](Engine *, Device &, Server &s) -> uint32_t { return s.cfg.bUseRevPath == KVT_TRUE ? 0 : 1; });
}

kvt_StatusE kvt_PkrGetDevicePhaseAlignmentAccuracy(void *device, kvt_U64S *ns)
{
    CHECK_OUT(ns);
    return withDevice(device, [&](Engine *e, Device &d) {
        Server *a = activeOf(e, d);
        // Rounded to whole nanoseconds, with 0 when there is no active server. An error of -250 ns
        // goes out as hi 0xFFFFFFFF and lo 0xFFFFFF06.
        const int64_t v = a != nullptr ? std::llround(a->servoStatus.timeErrorNs) : 0;
        *ns = signedWords(v);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrGetDeviceRegisterServerNum(void *device, uint32_t *count)
{
    CHECK_OUT(count);
    return withDevice(device, [&](Engine *e, Device &d) {
        uint32_t n = 0;
        // Servers of different devices share one table and are told apart by device index, so the
        // index is looked up again from the handle.
        const int di = findDevice(e, d.handle);
        for (const Server &s : e->servers)
            n += s.devIndex == di ? 1 : 0;
        *count = n;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrGetDeviceFreqOffset(void *device, int32_t *ppt)
{
    return readDevice(device, ppt, [](Engine *, Device &d) -> int32_t { return d.appliedPpt; });
}

kvt_StatusE kvt_PkrGet1HzMetricsDataNext(void *device, int32_t *index, kvt_Pkr1HzMetricsDataS *data)
{
    CHECK_OUT(index);
    CHECK_OUT(data);
    return withDevice(device, [&](Engine *e, Device &d) {
        /* One entry: the last alignment of the active server. */
        Server *a = activeOf(e, d);
        // The caller starts with a negative index. A successful call sets it to 0, so a loop that
        // passes it back ends here on the second call.
        if (*index >= 0 || a == nullptr || a->oneHzLast.assigned == 0)
            return KVT_TABLE_ENTRY_NOT_FOUND;
        *index = 0;
        data->adjustment = a->oneHzLast.calculatedOffset;
        // Taken from entry 0, the forward settings.
        data->usedSeconds = a->oneHz[0].realignmentInterval;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrGet1HzMetric(void *device, uint16_t serverId, kvt_Pkr1HzMetricS *metric)
{
    CHECK_OUT(metric);
    return withServer(device, serverId, [&](Engine *, Device &d, Server &s) {
        // The mean is the server's present time error, whereas the deviation comes from the
        // device's figures gathered under frequency lock. Two servers of one device therefore show
        // the same deviation.
        metric->mean = static_cast<int32_t>(std::lround(s.servoStatus.timeErrorNs));
        metric->stdDev = d.perfCountLocked == 0 ? 0 : static_cast<int32_t>(std::sqrt(d.perfSumTe2Locked / d.perfCountLocked));
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrGetDevice1HzMostRecentAlignmentDifference(void *device, kvt_Pkr1HzAlignmentS *data)
{
    CHECK_OUT(data);
    return withDevice(device, [&](Engine *e, Device &d) {
        Server *a = activeOf(e, d);
        // Until a first alignment is recorded there is nothing to copy, and the output stays
        // unwritten.
        if (a == nullptr || a->oneHzLast.assigned == 0)
            return KVT_TABLE_EMPTY;
        *data = a->oneHzLast;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrGetServer1HzMostRecentAlignmentDifference(void *device, uint16_t serverId, kvt_Pkr1HzAlignmentS *data)
{
    CHECK_OUT(data);
    // Works for a server that is not active, unlike the device call above.
    return withServer(device, serverId, [&](Engine *, Device &, Server &s) {
        if (s.oneHzLast.assigned == 0)
            return KVT_TABLE_EMPTY;
        *data = s.oneHzLast;
        return KVT_OK;
    });
}

// Shared by the device and the server call so that both report alike. The caller must hold the
// state lock, since the server's status is read directly.
static void pathInfo(const Server &s, kvt_PkrPathInfoS *info)
{
    info->offsetFromMaster = signedWords(std::llround(s.servoStatus.timeErrorNs));
    // An estimated delay below zero is raised to 0, because converting a negative floating-point
    // value to an unsigned integer is undefined.
    info->meanPathDelay = static_cast<uint32_t>(std::max(0.0, s.servoStatus.delayNs));
    info->usedInPhase = s.servoStatus.phaseValid ? 1 : 0;
}

kvt_StatusE kvt_PkrGetDeviceMostRecentPathInfo(void *device, kvt_PkrPathInfoS *info)
{
    CHECK_OUT(info);
    return withDevice(device, [&](Engine *e, Device &d) {
        Server *a = activeOf(e, d);
        // The frequency must be valid before path figures are given out. A missing phase does not
        // block the call and shows as usedInPhase 0.
        if (a == nullptr || !a->servoStatus.freqValid)
            return KVT_INVALID_OPERATION;
        pathInfo(*a, info);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrGetServerMostRecentPathInfo(void *device, uint16_t serverId, kvt_PkrPathInfoS *info)
{
    CHECK_OUT(info);
    return withServer(device, serverId, [&](Engine *, Device &, Server &s) {
        // The same condition as in the device call, without the need to be the active server.
        if (!s.servoStatus.freqValid)
            return KVT_INVALID_OPERATION;
        pathInfo(s, info);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrStatisticsStructInit(kvt_PkrStatisticsS *stats)
{
    KVT_CHECK_POINTER(stats);
    *stats = kvt_PkrStatisticsS{};
    stats->periodSec = 10;
    // Percentiles are in hundredths of a percent, so 9000 means 90 percent.
    stats->percentile = 9000;
    stats->serverId = KVT_PKR_NO_SERVER;
    return KVT_OK;
}

kvt_StatusE kvt_PkrClearStatistics(void *device, uint16_t serverId)
{
    return withServer(device, serverId, [&](Engine *, Device &, Server &s) {
        // Clears the counts and extremes of both directions. The settings and the on/off switch
        // stay, so a running collection goes on from zero.
        s.statsSeen[0] = s.statsSeen[1] = 0;
        s.statsMin[0] = s.statsMin[1] = s.statsMax[0] = s.statsMax[1] = 0;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrStartStatistics(void *device, uint16_t serverId, kvt_PkrStatisticsS *stats)
{
    CHECK_OUT(stats);
    // 10000 is the full 100 percent; a larger value would place the transit time beyond the
    // largest delay seen.
    if (stats->percentile > 10000)
        return KVT_PARAMETER_INVALID;
    return withServer(device, serverId, [&](Engine *, Device &, Server &s) {
        // The settings are copied and collection is switched on. Figures gathered earlier are not
        // cleared by this call; kvt_PkrClearStatistics does that.
        s.stats = *stats;
        s.statsOn = true;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrStopStatistics(void *device, uint16_t serverId)
{
    return withServer(device, serverId, [&](Engine *, Device &, Server &s) {
        // Stops the collection but keeps the results, which can still be read afterwards.
        s.statsOn = false;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrGetStatistics(void *device, uint16_t serverId, kvt_PkrStatisticsS *stats)
{
    CHECK_OUT(stats);
    return withServer(device, serverId, [&](Engine *, Device &, Server &s) {
        *stats = s.stats;
        // The copied settings may carry another id, such as the "no server" default, so the real
        // one is put in.
        stats->serverId = s.id;
        for (int dir = 0; dir < 2; ++dir) {
            kvt_PkrDirStatsS &o = stats->dir[dir];
            // A direction with no samples is marked unavailable instead of failing the whole call,
            // so the other direction can still be used.
            o.unavailable = s.statsSeen[dir] == 0 ? 1 : 0;
            /* Transit time at the percentile, from the least and the largest
             * delay seen (a linear spread between them). */
            const double t = s.statsMin[dir] + (s.statsMax[dir] - s.statsMin[dir]) * s.stats.percentile / 10000.0;
            // With a least delay of 100, a largest of 300 and a percentile of 9000 the result is
            // 100 + 200 * 0.9 = 280. Negative results are raised to 0.
            o.transitTime = signedWords(std::llround(std::max(t, 0.0)));
            o.pathDelay[0] = signedWords(std::llround(s.statsMin[dir]));
            o.pathDelay[1] = signedWords(std::llround(s.statsMin[dir]));
            // Integer division makes this 6 when samples exist.
            o.percentSelected = s.statsSeen[dir] == 0 ? 0 : 100u / 16u;
        }
        return KVT_OK;
    });
}

// Reports two sets of figures for the device, one gathered under frequency lock and one in any
// state, built by the same helper so that they can be compared field by field.
kvt_StatusE kvt_PkrGetPerformanceStatistics(void *device, kvt_PkrPerformanceStatisticsS *stats)
{
    CHECK_OUT(stats);
    return withDevice(device, [&](Engine *e, Device &d) {
        Server *a = activeOf(e, d);
        /* Held within the record's range; a figure the servo could not
         * compute (NaN) reads 0. */
        auto u32 = [](double x) { return !(x > 0) ? 0u : static_cast<uint32_t>(std::min(x, 4.0e9)); };
        // Fills one record from its own accumulator, sum of squares, maximum and count. The
        // frequency deviation and the two targets do not depend on these, so they are the same in
        // both records.
        auto fill = [&](kvt_PkrPerfRecordS &r, const PerfAccum &acc, double sum2, double maxTe, uint32_t n) {
            // The record is zeroed, then filled by the accumulator, and the fields below are
            // written last, so they prevail over what the accumulator put there.
            r = kvt_PkrPerfRecordS{};
            acc.fill(r);
            // Tested for zero first, as no samples would mean a division by zero.
            r.phaseRmsNs = n > 0 ? u32(std::sqrt(sum2 / n)) : 0;
            r.phaseMaxNs = u32(maxTe);
            r.freqRmsPpt = a != nullptr ? u32(a->servoStatus.freqStdPpb * 1000) : 0;
            // The count is a number of base periods: 100 samples at 50 ms give 5 seconds. The
            // product is formed in 64 bits so that long runs do not overflow, and a period of 0 is
            // treated as 1 ms.
            r.seconds = static_cast<uint32_t>(static_cast<uint64_t>(n) * std::max<uint32_t>(e->init.taskBasePeriodMs, 1) / 1000);
            r.l4TargetPpt = static_cast<int32_t>(std::lround(kvt_PkrServo::freqLockTargetPpb() * 1000.0));
            r.l1TargetPpt = d.perfL1TargetPpt;
        };
        fill(stats->afterFreqLock, d.perfLocked, d.perfSumTe2Locked, d.perfMaxTeLocked, d.perfCountLocked);
        fill(stats->anyState, d.perfAny, d.perfSumTe2, d.perfMaxTe, d.perfCount);
        /* The current phase offset is the device's: "not available" only
         * until a phase is measured at all, so that a device measuring
         * phase before its frequency lock reads as not locked yet. */
        if (stats->afterFreqLock.phaseUpdates == 0)
            stats->afterFreqLock.currentPhaseOffsetNs = stats->anyState.currentPhaseOffsetNs;
        return KVT_OK;
    });
}

/* ---- record printers ------------------------------------------------------------------ */

kvt_StatusE kvt_PkrParamsPrintCtxInit(kvt_PkrParamsPrintCtxS *ctx)
{
    KVT_CHECK_POINTER(ctx);
    *ctx = kvt_PkrParamsPrintCtxS{};
    // An empty prefix and no callback are the defaults, which means plain names on standard
    // output.
    ctx->prefix = "";
    ctx->serverId = KVT_PKR_NO_SERVER;
    return KVT_OK;
}

namespace {

// Writes one "name = value" line at a time. It keeps just a pointer to the context, which must
// outlive the printer.
struct Printer {
    const kvt_PkrParamsPrintCtxS *ctx;
    void operator()(const char *name, long long v) const
    {
        // A caller may build the context by hand and leave the prefix null, which must not reach a
        // %s format.
        const char *prefix = ctx->prefix != nullptr ? ctx->prefix : "";
        // Without a callback the line goes to standard output in the same format.
        if (ctx->print != nullptr)
            ctx->print("%s%s = %lld\n", prefix, name, v);
        else
            printf("%s%s = %lld\n", prefix, name, v);
    }
    void array(const char *name, const uint32_t *a, uint32_t n) const
    {
        // snprintf cuts a label to 63 characters plus the terminator, so a long name is shortened
        // rather than written past the end.
        char label[64];
        for (uint32_t i = 0; i < n; ++i) {
            snprintf(label, sizeof label, "%s[%u]", name, i);
            (*this)(label, a[i]);
        }
    }
    // A separate version for signed tables: through the unsigned one an entry of -1 would print as
    // 4294967295.
    void sarray(const char *name, const int32_t *a, uint32_t n) const
    {
        char label[64];
        for (uint32_t i = 0; i < n; ++i) {
            snprintf(label, sizeof label, "%s[%u]", name, i);
            (*this)(label, a[i]);
        }
    }
};

} // namespace

// Uses the field's own name as the label, so renaming a field changes the printed text. It expects
// a printer p and a record pointer r in the surrounding function.
#define PF(field) p(#field, static_cast<long long>(r->field))

kvt_StatusE kvt_PkrInitParamsPrint(const kvt_PkrInitS *r, const kvt_PkrParamsPrintCtxS *ctx)
{
    KVT_CHECK_POINTER(r);
    KVT_CHECK_POINTER(ctx);
    const Printer p{ctx};
    // Fields are listed by hand, so a new field appears in the output only when it is added here.
    PF(initSetting1); PF(initSetting2); PF(algGroup); PF(taskBasePeriodMs); PF(pslFclTaskPeriodMs); PF(initSetting3);
    return KVT_OK;
}

kvt_StatusE kvt_PkrAddDeviceParamsPrint(const kvt_PkrAddDeviceS *r, const kvt_PkrParamsPrintCtxS *ctx)
{
    KVT_CHECK_POINTER(r);
    KVT_CHECK_POINTER(ctx);
    const Printer p{ctx};
    PF(devMode); PF(devHybridAdjMode); PF(pllId); PF(enterPhaseLockStatusThreshold); PF(exitPhaseLockStatusThreshold);
    PF(hwDcoResolutionInPpt); PF(bWarmStart); PF(warmStartInitialFreqOffset); PF(packetTreatmentDetectTimeoutSec);
    PF(stepTimeAdjustTimeThreshold); PF(stepTimeAdjustFreqThreshold); PF(stepTimeResolution);
    PF(stepTimeMaxTimePerAdjustment); PF(setTimeExecutionTime); PF(stepTimeExecutionTime); PF(adjustTimeExecutionTime);
    PF(adjustTimeMinThreshold); PF(bUseAdjustTimeHybrid); PF(bUseAdjustTimePacket); PF(hybridLockTimeTarget);
    PF(PKRFrequencyLockedPhaseSlopeLimit); PF(PKRFrequencyNotLockedPhaseSlopeLimit); PF(PKRFrequencyFastPhaseSlopeLimit);
    PF(PKRPSLLimitedTimeoutPeriodSec); PF(PKRFrequencyLockedFrequencyChangeLimit);
    PF(PKRFrequencyNotLockedFrequencyChangeLimit); PF(PKRFrequencyFastFrequencyChangeLimit);
    // Tables are written one entry per line with the index in the label.
    p.array("adjSize1HzPSL", r->adjSize1HzPSL, KVT_PKR_1HZ_TABLE_SIZE);
    p.array("PSL_1Hz", r->PSL_1Hz, KVT_PKR_1HZ_TABLE_SIZE);
    p.array("adjSize1HzFCL", r->adjSize1HzFCL, KVT_PKR_1HZ_TABLE_SIZE);
    p.array("FCL_1Hz", r->FCL_1Hz, KVT_PKR_1HZ_TABLE_SIZE);
    p.array("adjSize1HzAdjScaling", r->adjSize1HzAdjScaling, KVT_PKR_1HZ_TABLE_SIZE);
    p.array("adjScaling_1Hz", r->adjScaling_1Hz, KVT_PKR_1HZ_TABLE_SIZE);
    PF(lockInThreshold); PF(lockOutThreshold); PF(lockInCount); PF(lockedPhaseOutlierThreshold);
    PF(initialFrequencyOffset); PF(adjustFreqMinPhase); PF(stepTimeDetectableThr);
    // The sequences are signed, hence the signed printer.
    p.sarray("jumpTimeSequence", r->jumpTimeSequence, KVT_PKR_SEQUENCE_SIZE);
    p.sarray("adjTimeSequence", r->adjTimeSequence, KVT_PKR_SEQUENCE_SIZE);
    PF(jumpTimeDelay_A); PF(jumpTimeDelay_B); PF(jumpTimeDelay_C); PF(jumpTimeDelay_D); PF(jumpTimeDelay_E);
    PF(jumpTimeDelay_F); PF(maxAdjFreqTime); PF(PkrDynamicPhaseCorrectionEnabled); PF(PkrDynamicPhaseCorrectionThr);
    PF(fastLock1HzEnable); PF(fastLock1HzInterval); PF(fastLock1HzTotalPeriod); PF(fastLock1HzDelay);
    PF(adjFreqDynamicAdjustmentEnable); PF(onlyAllowSteps); PF(stepTimePollingIntervalMs); PF(devSetting1);
    PF(devSetting2); PF(devSetting3); PF(devSetting4); PF(clkStabDelayLimit); PF(devSetting5); PF(devSetting6);
    PF(devSetting7); PF(useDriverMsgRouter); PF(useUserMsgRouter); PF(jumpLoggingThresholdNs);
    PF(pkrCguStateMachineReportingPeriodMs); PF(pkrPkrStateMachinePeriodMs);
    return KVT_OK;
}

kvt_StatusE kvt_PkrAddServerParamsPrint(const kvt_PkrAddServerS *r, const kvt_PkrParamsPrintCtxS *ctx)
{
    KVT_CHECK_POINTER(r);
    KVT_CHECK_POINTER(ctx);
    const Printer p{ctx};
    PF(serverId); PF(srvSetting1); PF(srvSetting2); PF(algTypeMode); PF(srvSetting3); PF(srvSetting4); PF(srvSetting5);
    PF(srvSetting6); PF(srvSetting7); PF(fwdPacketRateType); PF(revPacketRateType); PF(bUseRevPath); PF(srvDevMode);
    PF(srvSetting8); PF(srvSetting9); PF(srvSetting10); PF(srvSetting11); PF(srvSetting12); PF(srvSetting13);
    PF(srvSetting14); PF(srvSetting15); PF(srvSetting16); PF(srvSetting17); PF(srvSetting18); PF(srvSetting19);
    PF(srvSetting20); PF(srvSetting21);
    for (int dir = 0; dir < 2; ++dir) {
        const kvt_PkrOverrideTableS &t = r->overrideAlgorithmData[dir];
        for (uint32_t i = 0; i < KVT_PKR_OVERRIDE_ENTRIES; ++i) {
            // Entries that are not in use are skipped, which keeps the output to the overrides
            // that count. The index in the label is the position in the table, so gaps are
            // expected.
            if (t.active[i] != 1)
                continue;
            char label[64];
            // The label buffer is used twice, which works because the first line is printed before
            // the second label is built.
            snprintf(label, sizeof label, "overrideAlgorithmData[%d].param[%u]", dir, i);
            p(label, t.param[i]);
            snprintf(label, sizeof label, "overrideAlgorithmData[%d].value[%u]", dir, i);
            p(label, t.value[i]);
        }
    }
    PF(srvSetting22); PF(fastLockBW); PF(srvSetting23); PF(srvSetting24); PF(srvSetting25); PF(srvSetting26);
    PF(srvSetting27); PF(srvSetting28); PF(srvSetting29); PF(srvSetting30); PF(srvSetting31); PF(srvSetting32);
    PF(srvSetting33); PF(srvSetting34); PF(srvSetting35); PF(srvSetting36); PF(srvSetting37); PF(srvSetting38);
    PF(srvSetting39); PF(srvSetting40); PF(srvSetting41); PF(srvSetting42); PF(srvSetting43); PF(srvSetting44);
    PF(srvSetting45); PF(srvSetting46); PF(srvSetting47); PF(srvCfgDefault); PF(srvSetting48); PF(srvSetting49);
    PF(srvSetting50);
    // A value stored in two words is joined before printing: hi 1 and lo 2 print as 4294967298.
    // The cast to 64 bits must precede the shift, since shifting a 32-bit word by 32 is undefined.
    p("srvSetting51", static_cast<long long>((static_cast<uint64_t>(r->srvSetting51.hi) << 32) | r->srvSetting51.lo));
    PF(srvSetting52);
    return KVT_OK;
}

#undef PF

// Traces its arguments and tests the pointer for null. The device is not looked up, so an
// unregistered one is also answered with KVT_OK.
kvt_StatusE kvt_PkrDebugDeviceCall(void *device, uint32_t value)
{
    kvt_TraceLog(KVT_TRACE_MOD_PKR, 1, "kvt_PkrDebugDeviceCall: device %p value %u", kvt_W(device), kvt_W(value));
    return device == nullptr ? KVT_INVALID_POINTER : KVT_OK;
}

kvt_StatusE kvt_PkrDebugServerCall(void *device, uint32_t value1, uint32_t value2)
{
    kvt_TraceLog(KVT_TRACE_MOD_PKR, 1, "kvt_PkrDebugServerCall: device %p values %u %u", kvt_W(device), kvt_W(value1),
                 kvt_W(value2));
    return device == nullptr ? KVT_INVALID_POINTER : KVT_OK;
}

/* ---- application message entries ------------------------------------------------------- */

kvt_StatusE kvt_PkrMsgHandlingEnabledGet(void *device, uint32_t *enabled)
{
    // Reads the setting kept with the device.
    return readDevice(device, enabled, [](Engine *, Device &d) -> uint32_t { return d.msgHandling; });
}

// Common body of the message entries below: it confirms that device and server are registered and
// traces three words of the message. Nothing in the message changes the server.
static kvt_StatusE appMsg(void *device, uint16_t serverId, const kvt_PkrAppMsgS *msg, const char *what)
{
    CHECK_OUT(msg);
    return withServer(device, serverId, [&](Engine *, Device &, Server &s) {
        kvt_TraceLog(KVT_TRACE_MOD_PKR, 2, "PKR: %s for server %u: words %u %u %u", kvt_W(what), kvt_W(s.id),
                     kvt_W(msg->words[0]), kvt_W(msg->words[2]), kvt_W(msg->words[7]));
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrHandleMsgKind0(void *device, uint16_t serverId, const kvt_PkrAppMsgS *msg)
{
    return appMsg(device, serverId, msg, "message kind 0");
}
kvt_StatusE kvt_PkrHandleMsgKind0Sub2(void *device, uint16_t serverId, const kvt_PkrAppMsgS *msg)
{
    return appMsg(device, serverId, msg, "message kind 0.2");
}
kvt_StatusE kvt_PkrHandleMsgKind1(void *device, uint16_t serverId, const kvt_PkrAppMsgS *msg)
{
    return appMsg(device, serverId, msg, "message kind 1");
}
kvt_StatusE kvt_PkrHandleMsgKind3(void *device, uint16_t serverId, const kvt_PkrAppMsgS *msg)
{
    return appMsg(device, serverId, msg, "message kind 3");
}
kvt_StatusE kvt_PkrHandleMsgKind4(void *device, uint16_t serverId, const kvt_PkrAppMsgS *msg)
{
    return appMsg(device, serverId, msg, "message kind 4");
}

kvt_StatusE kvt_PkrMsgKind0Sub2Prepare(void *device, uint32_t value)
{
    return withDevice(device, [&](Engine *, Device &d) {
        // Kept with the device as a signed value, although it arrives unsigned.
        d.msgPrepared = static_cast<int32_t>(value);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PkrHandleMsgKind0Sub3(void *device)
{
    // Confirms that the device is registered and has no other effect.
    return withDevice(device, [&](Engine *, Device &) { return KVT_OK; });
}
