/*
 * Reads and changes the settings of a PTP clock addressed by handle: clock type, BMCA options,
 * path trace, times, unicast grant limits and appended TLVs. A typical call checks its arguments,
 * then passes a lambda to kvt_PtpClockWithMutex, so that the handle is resolved and the clock
 * locked in one place. Functions that call kvt_PtpClockLock themselves must leave through
 * kvt_PtpClockMutexGive, except that kvt_PtpClockLockForProfile hands a locked clock to its
 * caller. Clock classes and a forced parent are not written to the clock here but sent on as a
 * parameter or a control message. The revertive setting and the manual switch depend on each other
 * through manualSwitch.
 */
#include "kvt_PtpClockSettings.h"

#include <cstring>

#include "kvt_Error.h"
#include "kvt_PtpAddr.h"
#include "kvt_PtpClockDs.h"
#include "kvt_PtpClockTask.h"
#include "kvt_PtpControl.h"
#include "kvt_PtpFmt.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpShowOut.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpStreamRecords.h"
#include "kvt_PtpUniNegGrant.h"
#include "kvt_PtpUniNegTlv.h"
#include "kvt_PtpUtil.h"
#include "kvt_PtpWalk.h"
#include "kvt_Trace.h"

namespace {

// Ordinary and boundary exclude each other: kvt_PtpClockTypeSet sets one of these bits and clears
// the other.
constexpr uint16_t CLOCK_TYPE_ORDINARY = 0x0001;
constexpr uint16_t CLOCK_TYPE_BOUNDARY = 0x0002;
// Highest accepted trigger values. The triggers are unsigned, so one upper bound check is enough
// and 0 is accepted.
constexpr uint32_t EGRESS_CLASS_UPDATE_TRIGGER_MAX = 1;
constexpr uint32_t BMCA_UPDATE_TRIGGER_MAX = 3;
// The same values as KVT_PTP_PARENT_OBSERVED_VARIANCE_NONE and
// KVT_PTP_PARENT_OBSERVED_PHASE_RATE_NONE, which a parent request has to carry.
constexpr uint16_t OBSERVED_VARIANCE_UNKNOWN = 0xFFFF;
constexpr int32_t OBSERVED_PHASE_RATE_UNKNOWN = 0x7FFFFFFF;
constexpr uint16_t PATH_TRACE_SIZE_UNKNOWN = 0xFFFF;

/* Resolves the handle and runs fn(clock) under the clock lock. */
template <class Fn>
kvt_StatusE withClock(kvt_PtpClockHandleT clockHandle, Fn fn)
{
    return kvt_PtpClockWithMutex(clockHandle, fn);
}

/* KVT_NOT_SUPPORTED (traced) when the clock runs another profile; clock
 * lock held. */
kvt_StatusE profileCheck(kvt_PtpClockHandleT clockHandle, const kvt_PtpClockS *clock, kvt_PtpProfileE profile)
{
    // The profile is read from the clock's configuration, so the answer holds only while the
    // caller keeps the lock.
    if (clock->config.profile == profile)
        return KVT_OK;
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpClockDataGetForProfile: Clock(%u) Profile(%u)(%u expected)",
                 kvt_W(clockHandle), kvt_W(clock->config.profile), kvt_W(profile));
    return KVT_NOT_SUPPORTED;
}

/* Message types the clock's packet-rate limits cover: 0-3 and 8-13. */
constexpr uint32_t PPS_LIMIT_MSG_TYPES = 0x3F0F;

// Run before the clock is locked. It also bounds the shift in 1u << bit, so a new caller that
// shifts by a flag number has to check it here first.
kvt_StatusE bmcaBitCheck(uint32_t bit)
{
    if (bit >= KVT_PTP_BMCA_FLAG_NUM) {
        kvt_TraceAlways("   (ERROR) Invalid BMCA flags bit field=%u.\r\n", kvt_W(bit));
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

} // namespace

/* ---- Clock type and state ------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpClockTypeSet(kvt_PtpClockHandleT clockHandle, uint16_t typeBits)
{
    // A configured type wins and typeBits is then ignored. Otherwise the port count decides, and
    // zero or one port means ordinary. With one port, typeBits 0x0006 becomes 0x0007 after the OR
    // and 0x0005 after the boundary bit is cleared; with two ports, 0x0005 becomes 0x0006. The
    // other bits pass through. Only the type in use is written, so the configured one still
    // decides on the next call.
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        if (clock->config.clockType != 0) {
            clock->clockType = clock->config.clockType;
        } else if (clock->portCount < 2) {
            clock->clockType = static_cast<uint16_t>((typeBits | CLOCK_TYPE_ORDINARY) & ~CLOCK_TYPE_BOUNDARY);
        } else {
            clock->clockType = static_cast<uint16_t>((typeBits | CLOCK_TYPE_BOUNDARY) & ~CLOCK_TYPE_ORDINARY);
        }
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpClockEnabledGet(kvt_PtpClockHandleT clockHandle, kvt_BooleanE *pEnabled)
{
    KVT_CHECK_POINTER(pEnabled);
    // There is no separate enable flag: a clock counts as enabled as soon as it has at least one
    // port.
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        *pEnabled = clock->portCount != 0 ? KVT_TRUE : KVT_FALSE;
        return KVT_OK;
    });
}

/* ---- Single settings ------------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpClockMaxStepsRemovedSet(kvt_PtpClockHandleT clockHandle, uint16_t maxStepsRemoved)
{
    return withClock(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        clock->config.maxStepsRemoved = maxStepsRemoved;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpClockSyncUncertainEnable(kvt_PtpClockHandleT clockHandle, kvt_BooleanE enable)
{
    KVT_CHECK_BOOLEAN(enable);
    return withClock(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        clock->config.syncUncertainEnabled = enable;
        return KVT_OK;
    });
}

// Takes no lock, so the caller must hold the clock mutex while the time properties and gmStream
// are read. With the feature off the answer is FALSE, whatever the data sets say. With it on,
// either source is enough: the flag in the time properties, or a grandmaster stream that is still
// uncalibrated. A clock without a grandmaster stream relies on the time properties alone.
kvt_StatusE kvt_PtpClockSyncUncertainGet(const kvt_PtpClockS *pClock, kvt_BooleanE *pFlag)
{
    if (pClock == nullptr || pFlag == nullptr)
        return KVT_INVALID_POINTER;
    kvt_BooleanE flag = KVT_FALSE;
    if (pClock->config.syncUncertainEnabled == KVT_TRUE) {
        flag = pClock->timePropertiesDS.synchronizationUncertain != KVT_FALSE ? KVT_TRUE : KVT_FALSE;
        if (pClock->gmStream != nullptr && pClock->gmStream->state == KVT_PTP_STREAM_STATE_UNCALIBRATED)
            flag = KVT_TRUE;
    }
    *pFlag = flag;
    return KVT_OK;
}

kvt_StatusE kvt_PtpClockIngressClockClassSet(kvt_PtpClockHandleT clockHandle, uint8_t clockClass)
{
    // Sent by parameter id instead of being stored under the mutex here. The id and the pointed-to
    // type belong together: one byte for the two clock classes, a uint32_t for the update trigger.
    // Changing one without the other would make the receiver read the wrong width.
    return kvt_PtpClockParamSend(clockHandle, KVT_PTP_CLOCK_PARAM_INGRESS_CLOCK_CLASS, &clockClass);
}

kvt_StatusE kvt_PtpClockEgressClockClassSet(kvt_PtpClockHandleT clockHandle, uint8_t clockClass)
{
    return kvt_PtpClockParamSend(clockHandle, KVT_PTP_CLOCK_PARAM_EGRESS_CLOCK_CLASS, &clockClass);
}

kvt_StatusE kvt_PtpClockEgressClassUpdateTriggerSet(kvt_PtpClockHandleT clockHandle, uint32_t trigger)
{
    // Only 0 and 1 pass; a larger value is refused before anything is sent.
    if (trigger > EGRESS_CLASS_UPDATE_TRIGGER_MAX) {
        kvt_TraceAlways("   (ERROR) Invalid egress QL update trigger=%d.\r\n", kvt_W(trigger));
        return KVT_PARAMETER_INVALID;
    }
    return kvt_PtpClockParamSend(clockHandle, KVT_PTP_CLOCK_PARAM_EGRESS_CLASS_UPDATE_TRIGGER, &trigger);
}

kvt_StatusE kvt_PtpClockRevertiveEnSet(kvt_PtpClockHandleT clockHandle, kvt_BooleanE revertiveEn)
{
    KVT_CHECK_BOOLEAN(revertiveEn);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        clock->config.bmca.revertiveEn = revertiveEn;
        // A manual selection has no place in revertive mode, where kvt_PtpClockManualSwitch
        // refuses to make one, so turning the mode on drops it. Index -1 means no selection, since
        // 0 is a valid table index. Turning the mode off leaves manualSwitch as it is.
        if (revertiveEn == KVT_TRUE) {
            clock->manualSwitch.fmtIndex = -1;
            clock->manualSwitch.portAddress = kvt_PtpPortAddressS{};
        }
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpClockUsePrevClassSet(kvt_PtpClockHandleT clockHandle, kvt_BooleanE usePrevClass)
{
    KVT_CHECK_BOOLEAN(usePrevClass);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        clock->config.uncalibrated.usePrevClass = usePrevClass;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpClockStackInitialRequestSet(kvt_PtpClockHandleT clockHandle, kvt_BooleanE stackInitialRequest)
{
    KVT_CHECK_BOOLEAN(stackInitialRequest);
    kvt_PtpClockS *clock = nullptr;
    // Locked by hand rather than through kvt_PtpClockWithMutex so that a mutex failure can be told
    // apart from a bad handle and reported. On either failure the mutex is not held, so those
    // paths return without giving it back.
    const kvt_StatusE status = kvt_PtpClockLock(clockHandle, &clock);
    if (status == KVT_MUTEX_TAKE_FAILED) {
        /* A mutex failure is reported and returned: the flag was not set. */
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "stackInitialRequest: OS_MUTEX_TAKE() failed");
        return status;
    }
    if (status != KVT_OK)
        return status;
    clock->stackInitialRequest = stackInitialRequest;
    return kvt_PtpClockMutexGive(clock, KVT_OK);
}

kvt_StatusE kvt_PtpClockStackedTlvEnSet(kvt_PtpClockHandleT clockHandle, kvt_BooleanE stackedTlvEn)
{
    KVT_CHECK_BOOLEAN(stackedTlvEn);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        // The setting is kept per port and not on the clock, so this reaches the ports the walk
        // finds now; a port added later does not pick it up from here.
        kvt_PtpClockPortsWalk(clock, [&](kvt_PtpPortS *port) { port->config.unicastNegotiation.stackedTlvEn = stackedTlvEn; });
        return KVT_OK;
    });
}

/* ---- BMCA ---------------------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpClockBmcaFlagGet(kvt_PtpClockHandleT clockHandle, uint32_t bit, kvt_BooleanE *pFlagStatus)
{
    KVT_CHECK_POINTER(pFlagStatus);
    const kvt_StatusE status = bmcaBitCheck(bit);
    if (status != KVT_OK)
        return status;
    // The bit is tested without being cleared; kvt_PtpClockBmcaFlagClear does that separately.
    // With flags 0x5, bit 2 reads TRUE and bit 1 reads FALSE.
    return withClock(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        *pFlagStatus = (clock->bmcaFlags & (1u << bit)) != 0 ? KVT_TRUE : KVT_FALSE;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpClockBmcaFlagClear(kvt_PtpClockHandleT clockHandle, uint32_t bit)
{
    const kvt_StatusE status = bmcaBitCheck(bit);
    if (status != KVT_OK)
        return status;
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        // Clears this one bit and keeps the others: flags 0x5 with bit 2 leave 0x1. Because the
        // read and the write share one mutex hold, a flag raised by another holder of the mutex is
        // not lost.
        clock->bmcaFlags &= ~(1u << bit);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpClockBmcaUpdateTimerSet(kvt_PtpClockHandleT clockHandle, uint32_t seconds)
{
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        // The value must be stored before kvt_PtpClockTimersConfig runs, as that call is given
        // only the clock. Its status is the result, and the new value stays stored even when it
        // fails. kvt_PtpClockBmcaUpdateTriggerSet follows the same order.
        clock->config.bmca.updateTimerSec = seconds;
        return kvt_PtpClockTimersConfig(clock);
    });
}

kvt_StatusE kvt_PtpClockBmcaUpdateTriggerSet(kvt_PtpClockHandleT clockHandle, uint32_t trigger)
{
    if (trigger > BMCA_UPDATE_TRIGGER_MAX)
        return KVT_PARAMETER_INVALID;
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        clock->config.bmca.updateTrigger = trigger;
        return kvt_PtpClockTimersConfig(clock);
    });
}

/* ---- Forcing the parent ---------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpClockForceSlaveStreamSet(kvt_PtpClockHandleT clockHandle, kvt_PtpStreamHandleT streamHandle)
{
    static constexpr const char *FN = "kvt_PtpClockForceSlaveStreamSet";
    kvt_PtpParentDS pds{};
    uint16_t rxPortNumber = 0;
    kvt_StatusE status = KVT_OK;
    // For the local clock rxPortNumber keeps its initial 0, which is KVT_PTP_PARENT_RX_PORT_LOCAL,
    // the mark of a clock that is its own parent.
    if (streamHandle == KVT_PTP_FORCE_SLAVE_LOCAL) {
        status = kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
            return kvt_PtpClockLocalParentDataInit(&clock->defaultDS, &pds);
        });
    } else {
        kvt_PtpStreamS *stream = nullptr;
        // This first lookup only turns away an unknown handle early, with its own status in the
        // trace. The pointer it yields is not used afterwards.
        status = kvt_PtpStreamDataGet(streamHandle, &stream);
        if (status != KVT_OK) {
            kvt_TraceAlways("%s: Invalid streamHandle (%d) - Status (%d)", kvt_W(FN), kvt_W(streamHandle), kvt_W(status));
            return status;
        }
        /* The stream is read again under the clock mutex: it may have gone
         * (or been replaced) since the lookup. */
        status = kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
            kvt_PtpStreamS *s = nullptr;
            if (kvt_PtpStreamDataGet(streamHandle, &s) != KVT_OK || s == nullptr || s->port == nullptr) {
                kvt_TraceAlways("%s: Invalid streamHandle (%d) - Status (%d)", kvt_W(FN), kvt_W(streamHandle),
                                kvt_W(KVT_PARAMETER_INVALID));
                return KVT_PARAMETER_INVALID;
            }
            // A stream handle is resolved without reference to a clock, so it may name a stream of
            // another clock. Such a stream is refused, because the mutex held here is that of the
            // requested clock.
            if (s->port->clock != clock) {
                kvt_TraceAlways("%s: Invalid association : stream (%d) on clock (%d), not (%d)", kvt_W(FN),
                                kvt_W(streamHandle), kvt_W(s->port->clock != nullptr ? s->port->clock->handle : 0),
                                kvt_W(clock->handle));
                return KVT_NOT_ELIGIBLE;
            }
            // Only a warning: the request still goes ahead for a MASTER_ONLY stream.
            if (s->config.mode == KVT_PTP_STREAM_MODE_MASTER_ONLY)
                kvt_TraceAlways("%s: Stream (%u) Override Mode is MASTER_ONLY: Expect unreliable behavior.", kvt_W(FN),
                                kvt_W(streamHandle));
            // Copied by value, so the request no longer depends on the stream once the mutex is
            // released. The three fields after it are overwritten because a request must carry the
            // no-statistics values and not whatever the far end reported.
            pds = s->farEndData;
            pds.parentStats = KVT_FALSE;
            pds.observedParentOffsetScaledLogVariance = OBSERVED_VARIANCE_UNKNOWN;
            pds.observedParentClockPhaseChangeRate = OBSERVED_PHASE_RATE_UNKNOWN;
            rxPortNumber = s->port->portDS.portIdentity.portNumber;
            return KVT_OK;
        });
    }
    if (status != KVT_OK)
        return status;
    // Sent after the locked section, from the local copies only.
    return sendLocalControlMessage(clockHandle, &pds, rxPortNumber);
}

/* ---- Path trace ---------------------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpClockPathTraceEnable(kvt_PtpClockHandleT clockHandle, kvt_BooleanE enable)
{
    KVT_CHECK_BOOLEAN(enable);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        clock->config.pathTraceEnabled = enable;
        // Turning the feature off also empties the collected list under the same mutex hold, so
        // old entries do not reappear when it is turned on again. The external list,
        // extPathTraceList, is left alone.
        if (enable == KVT_FALSE)
            return kvt_PtpClockPathTraceListUpdate(&clock->pathTraceList, 0, nullptr);
        return KVT_OK;
    });
}

// Copies the collected path followed by this clock's own identity. pSize works both ways: it holds
// the capacity of pIdentities, in entries, on the call and the number of entries written on
// return. An empty list still yields one entry, the clock itself.
kvt_StatusE kvt_PtpClockPathTraceListGet(kvt_PtpClockHandleT clockHandle, uint16_t *pSize,
                                         kvt_PtpClockIdentityT *pIdentities)
{
    if (pSize == nullptr || pIdentities == nullptr) {
        kvt_TraceAlways("kvt_PtpClockPathTraceListGet(): INVALID PTR;   ");
        if (pSize != nullptr)
            *pSize = 0;
        return KVT_INVALID_POINTER;
    }
    // The capacity is saved and the output zeroed before anything else can fail, so a refusal
    // leaves a size of 0. The size that would have been needed appears only in the trace, not in
    // pSize.
    const uint16_t room = *pSize;
    *pSize = 0;
    kvt_PtpClockS *clock = nullptr;
    kvt_StatusE status = kvt_PtpClockLock(clockHandle, &clock);
    if (status == KVT_PARAMETER_INVALID)
        kvt_TraceAlways("kvt_PtpClockPathTraceListGet(): Call to kvt_PtpClockDataGet() failed!");
    if (status != KVT_OK)
        return status;
    const kvt_PtpPathTraceListS &list = clock->pathTraceList;
    if (clock->config.pathTraceEnabled != KVT_TRUE) {
        kvt_TraceAlways("kvt_PtpClockPathTraceListGet(): PATH TRACE disabled");
        return kvt_PtpClockMutexGive(clock, KVT_FEATURE_DISABLED);
    }
    /* The caller's room is always honoured: a size that tells nothing (0,
     * 0xFFFF) is refused like one that is too small. */
    const uint32_t needed = static_cast<uint32_t>(list.count) + 1;
    // One entry more than the list is needed, for the clock itself: a list of 3 needs 4, so room
    // for 3 is refused. The last test keeps the returned size below the 0xFFFF marker: 65533
    // entries need 65534 and pass, 65534 need 65535 and are refused. The sum is held in 32 bits so
    // that it cannot wrap to 0.
    if (room == 0 || room == PATH_TRACE_SIZE_UNKNOWN || room < needed || needed > PATH_TRACE_SIZE_UNKNOWN - 1) {
        kvt_TraceAlways("kvt_PtpClockPathTraceListGet(): Array size (%d) too small; %d required", kvt_W(room),
                        kvt_W(needed));
        return kvt_PtpClockMutexGive(clock, KVT_INVALID_OPERATION);
    }
    if (list.count != 0 && list.entries != nullptr)
        memcpy(pIdentities, list.entries, sizeof(kvt_PtpClockIdentityT) * list.count);
    // The own identity goes last, behind the path that led here. It comes from the configured
    // default data set, not from the one in use.
    memcpy(pIdentities[list.count], clock->config.defaultDS.clockIdentity, sizeof(kvt_PtpClockIdentityT));
    *pSize = static_cast<uint16_t>(needed);
    return kvt_PtpClockMutexGive(clock, KVT_OK);
}

kvt_StatusE kvt_PtpClockExtPathTraceListSet(kvt_PtpClockHandleT clockHandle, uint16_t count,
                                            const kvt_PtpClockIdentityT *pIdentities)
{
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        // Replaces the external list, which is separate from the collected one: it can be set
        // while path trace is disabled, and kvt_PtpClockPathTraceListGet does not return it.
        return kvt_PtpClockPathTraceListUpdate(&clock->extPathTraceList, count, pIdentities);
    });
}

kvt_StatusE kvt_PtpClockPathTraceListShow(const kvt_PtpPathTraceListS *pList)
{
    KVT_CHECK_POINTER(pList);
    kvt_PtpShowLine("   Number of Entries: %d", kvt_W(pList->count));
    // Takes no lock, so the caller must keep the list from changing during the loop. A list
    // without an entries array prints its count and nothing more.
    for (uint16_t i = 0; i < pList->count && pList->entries != nullptr; i++) {
        char text[KVT_PTP_CLOCK_IDENTITY_STR_LEN];
        kvt_PtpShowLine("    pathTraceList[%u] : %s", kvt_W(i), kvt_W(kvt_PtpClockIdentityToStr(pList->entries[i], text)));
    }
    return KVT_OK;
}

/* ---- Current data set and times --------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpClockCurrentDsGet(kvt_PtpClockHandleT clockHandle, kvt_PtpCurrentDsS *pCurrentDS)
{
    KVT_CHECK_POINTER(pCurrentDS);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) {
        // The clock keeps its current data set in an internal form; the caller receives the
        // converted one, and the status is that of the conversion.
        return kvt_PtpCurrentDsConvert(&clock->currentDS, pCurrentDS);
    });
}

kvt_StatusE kvt_PtpClockTaiGet(kvt_PtpClockHandleT clockHandle, kvt_TimeStampS *pTai)
{
    KVT_CHECK_POINTER(pTai);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) {
        return kvt_PtpClockTimeGet(clock, KVT_PTP_TIME_GET_OTHER, pTai);
    });
}

kvt_StatusE kvt_PtpClockUtcGet(kvt_PtpClockHandleT clockHandle, kvt_TimeStampS *pUtc)
{
    KVT_CHECK_POINTER(pUtc);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) { return kvt_PtpClockUtcTimeGet(clock, pUtc); });
}

kvt_StatusE kvt_PtpClockUtcValidGet(kvt_PtpClockHandleT clockHandle, kvt_TimeStampS *pUtc, kvt_BooleanE *utcValid)
{
    KVT_CHECK_POINTER(pUtc);
    KVT_CHECK_POINTER(utcValid);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) {
        // The time and its validity are read under one mutex hold, so the flag belongs to the time
        // returned with it. When the time cannot be read, utcValid is left untouched.
        const kvt_StatusE status = kvt_PtpClockUtcTimeGet(clock, pUtc);
        if (status == KVT_OK)
            *utcValid = clock->timePropertiesDS.currentUtcOffsetValid != KVT_FALSE ? KVT_TRUE : KVT_FALSE;
        return status;
    });
}

/* ---- Manual switch ------------------------------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpClockManualSwitch(kvt_PtpClockHandleT clockHandle, const kvt_PtpPortAddressS *pPortAddr)
{
    static const char *const FN = "kvt_PtpClockManualSwitch";
    KVT_CHECK_POINTER(pPortAddr);
    const kvt_StatusE check = kvt_PtpPortAddressCheck(pPortAddr);
    if (check != KVT_OK)
        return check;
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        // Refused in revertive mode, matching kvt_PtpClockRevertiveEnSet, which drops the
        // selection when that mode is turned on.
        if (clock->config.bmca.revertiveEn == KVT_TRUE) {
            kvt_TraceAlways("%s: Manual switching only supported in non-revertive mode.", kvt_W(FN));
            return KVT_INVALID_OPERATION;
        }
        const kvt_PtpFmtS *fmt = clock->fmt;
        // A missing table counts as an empty one, so the search ends in the not-found answer.
        const uint16_t n = fmt != nullptr && fmt->records != nullptr ? fmt->activeCount : 0;
        for (uint16_t i = 0; i < n; ++i) {
            const kvt_PtpFmtRecordS &r = fmt->records[i];
            if (r.stream == nullptr || kvt_PtpPortAddressCompare(&r.foreignAddress, pPortAddr) != 0)
                continue;
            // The first record with this address that has a stream decides. If it is not qualified
            // the switch is refused without looking further, and an earlier selection stays in
            // place.
            if (r.qualified == 0) {
                kvt_TraceAlways("%s: Matching FMT entry not valid -- no switch performed.", kvt_W(FN));
                return KVT_PARAMETER_INVALID;
            }
            // Only the selection is recorded here, as address and table index; no parent request
            // is sent from this function.
            clock->manualSwitch.portAddress = *pPortAddr;
            clock->manualSwitch.fmtIndex = i;
            return KVT_OK;
        }
        kvt_TraceAlways("%s: No FMT entry found matching port address.", kvt_W(FN));
        return KVT_PARAMETER_INVALID;
    });
}

/* ---- Unicast grant limits -------------------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpClockUniNegGrantCountGet(kvt_PtpClockHandleT clockHandle, uint32_t messageType, uint32_t *count)
{
    KVT_CHECK_POINTER(count);
    uint32_t index = 0;
    // The message type is translated to a contract index before the clock is locked, so an
    // unsuitable type is refused whatever the handle is.
    const kvt_StatusE status = kvt_PtpV2MessageTypeToIndex(messageType, &index);
    if (status != KVT_OK)
        return status;
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) {
        *count = kvt_PtpV2GetClockContractCount(clock, nullptr, index);
        return KVT_OK;
    });
}

namespace {

/* Runs work(grant-count record of the messageType) under the clock mutex;
 * a type that is not negotiable is refused before the clock is looked at. */
template <class Fn>
kvt_StatusE withGrantSlot(kvt_PtpClockHandleT clockHandle, uint32_t messageType, Fn work)
{
    uint32_t slot = 0;
    const kvt_StatusE status = kvt_PtpUniNegGrantSlotGet(messageType, &slot);
    if (status != KVT_OK)
        return status;
    // The slot is an index into uniNegGrant, not the message type itself. The record is passed by
    // reference, so work may change it in place, but must not keep the reference after the mutex
    // is released.
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) { return work(clock->uniNegGrant[slot]); });
}

} // namespace

kvt_StatusE kvt_PtpClockUniNegGrantLimitGet(kvt_PtpClockHandleT clockHandle, uint32_t messageType, uint32_t *limit)
{
    KVT_CHECK_POINTER(limit);
    return withGrantSlot(clockHandle, messageType, [&](const kvt_PtpClockUniNegGrantS &g) {
        *limit = g.limit;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpClockUniNegGrantLimitSet(kvt_PtpClockHandleT clockHandle, uint32_t messageType, uint32_t limit)
{
    return withGrantSlot(clockHandle, messageType, [&](kvt_PtpClockUniNegGrantS &g) {
        // Only the limit is written. Contracts that already exceed a lowered limit are not touched
        // here.
        g.limit = limit;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpClockUniNegPpsLimitSet(kvt_PtpClockHandleT clockHandle, uint32_t messageType, uint32_t value)
{
    // The range test has to come first: it bounds both the shift and the index into
    // uniNegPpsLimit. In the mask 0x3F0F, type 9 shifts to 0x1F, whose low bit is set, and is
    // accepted; type 4 shifts to 0x3F0, whose low bit is clear, and is refused.
    if (messageType >= KVT_PTP_NUM_MSG_TYPES || ((PPS_LIMIT_MSG_TYPES >> messageType) & 1u) == 0) {
        kvt_TraceAlways("Invalid msgType=%d", kvt_W(messageType));
        return KVT_PARAMETER_INVALID;
    }
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) {
        clock->config.uniNegPpsLimit[messageType] = value;
        return KVT_OK;
    });
}

// Adds up the packet rates of the ports that have unicast negotiation enabled. The array is
// indexed by message type, not by contract index, and types without a contract stay 0. When no
// port negotiates, the result is KVT_NOT_SUPPORTED with an array of zeros; if the clock cannot be
// locked, the array is not written.
kvt_StatusE kvt_PtpClockMsgTypeTotalsGet(kvt_PtpClockHandleT clockHandle, uint32_t pTotal[KVT_PTP_NUM_MSG_TYPES])
{
    KVT_CHECK_POINTER(pTotal);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        memset(pTotal, 0, KVT_PTP_NUM_MSG_TYPES * sizeof(uint32_t));
        bool negotiates = false;
        kvt_PtpClockPortsWalk(clock, [&](kvt_PtpPortS *port) {
            if (port->config.unicastNegotiation.enabled != KVT_TRUE)
                return;
            negotiates = true;
            for (uint32_t index = 0; index < KVT_PTP_NUM_CONTRACT_TYPES; ++index) {
                uint32_t type = 0;
                if (kvt_PtpV2IndexToMessageType(index, &type) != KVT_OK)
                    continue;
                // Summed in 64 bits and capped, so a large total does not wrap to a small one:
                // 0xFFFFFFF0 plus 0x20 is 0x100000010 and is stored as 0xFFFFFFFF.
                const uint64_t sum = static_cast<uint64_t>(pTotal[type]) + kvt_PtpV2GetMsgTypePortTotalPps(port, nullptr, index);
                pTotal[type] = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
            }
        });
        return negotiates ? KVT_OK : KVT_NOT_SUPPORTED;
    });
}

/* ---- Lookups ---------------------------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpClockPtrGet(kvt_PtpClockS **ppPtpClock)
{
    // Looks at clock 0 of the node only and returns KVT_OK even when there is none, so the caller
    // must test the pointer. No mutex is held on return.
    KVT_CHECK_POINTER(ppPtpClock);
    *ppPtpClock = kvt_PtpNodeClockGet(0);
    return KVT_OK;
}

kvt_StatusE kvt_PtpClockFirstStreamGet(kvt_PtpStreamS **clockStream)
{
    KVT_CHECK_POINTER(clockStream);
    *clockStream = nullptr;
    // The lowest handle in use wins, and the upper bound is included. With no stream at all the
    // result is KVT_OK with a null pointer.
    for (kvt_PtpStreamHandleT h = 0; h <= KVT_PTP_STREAM_HANDLE_MAX && *clockStream == nullptr; ++h)
        *clockStream = kvt_PtpNodeStreamGet(h);
    return KVT_OK;
}

kvt_StatusE kvt_PtpStreamServerCountGet(kvt_PtpStreamHandleT streamHandle, uint32_t *numMcastServers,
                                        uint32_t *numUcastServers)
{
    KVT_CHECK_POINTER(numMcastServers);
    KVT_CHECK_POINTER(numUcastServers);
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) {
        // A unicast stream counts as having one server and no multicast ones. A multicast stream
        // reports the active records of the clock's foreign master table, so two multicast streams
        // on one clock give the same number.
        const bool unicast = stream.config.unicast == KVT_TRUE;
        const kvt_PtpFmtS *fmt = stream.port->clock->fmt;
        *numMcastServers = unicast ? 0 : (fmt != nullptr ? fmt->activeCount : 0);
        *numUcastServers = unicast ? 1 : 0;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpClockDataGetForProfile(kvt_PtpClockHandleT clockHandle, kvt_PtpProfileE profile,
                                          kvt_PtpClockS **ppClock)
{
    KVT_CHECK_POINTER(ppClock);
    kvt_PtpClockS *clock = nullptr;
    const kvt_StatusE status = kvt_PtpClockLock(clockHandle, &clock);
    if (status != KVT_OK)
        return status;
    *ppClock = clock; /* handed out also when the profile differs */
    // The mutex is given back before returning, so the caller gets a bare pointer and must lock
    // the clock before relying on its contents. kvt_PtpClockLockForProfile is the form that keeps
    // the lock.
    return kvt_PtpClockMutexGive(clock, profileCheck(clockHandle, clock, profile));
}

kvt_StatusE kvt_PtpClockLockForProfile(kvt_PtpClockHandleT clockHandle, kvt_PtpProfileE profile,
                                       kvt_PtpClockS **ppClock)
{
    KVT_CHECK_POINTER(ppClock);
    kvt_PtpClockS *clock = nullptr;
    const kvt_StatusE status = kvt_PtpClockLock(clockHandle, &clock);
    if (status != KVT_OK)
        return status;
    // On KVT_OK the clock is still locked and the caller must release it with
    // kvt_PtpClockMutexGive. On a profile mismatch the mutex is given back here and ppClock is not
    // written, so a failed call leaves nothing to release.
    const kvt_StatusE check = profileCheck(clockHandle, clock, profile);
    if (check != KVT_OK)
        return kvt_PtpClockMutexGive(clock, check);
    *ppClock = clock;
    return KVT_OK;
}

kvt_StatusE kvt_PtpClockDataGetByIdentity(const kvt_PtpClockIdentityT clockIdentity, kvt_PtpClockS **ppClock)
{
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(clockIdentity), KVT_POINTER_ARG(ppClock));
    *ppClock = nullptr;
    // Only clock 0 is compared, by its configured identity rather than the one in use. ppClock is
    // null unless the identity matches, and the clock is not locked on return.
    kvt_PtpClockS *clock = kvt_PtpNodeClockGet(0);
    if (clock == nullptr ||
        memcmp(clock->config.defaultDS.clockIdentity, clockIdentity, sizeof(kvt_PtpClockIdentityT)) != 0)
        return KVT_TABLE_ENTRY_NOT_FOUND;
    *ppClock = clock;
    return KVT_OK;
}

/* ---- Appended TLVs ------------------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpClockAnncTlvPropagateEnqueue(kvt_PtpClockHandleT clockHandle, uint16_t tlvType,
                                                uint16_t lengthField, uint8_t *pTlvBuffer)
{
    KVT_CHECK_POINTER(pTlvBuffer);
    // The type and length are written into the caller's buffer, so it must be writable and hold
    // the TLV header in front of the value. They are set before the enqueue call, which receives
    // the finished TLV. A return of 0 from that call means it was not queued and becomes
    // KVT_ERROR.
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        (void)kvt_PtpTlvTypeSet(tlvType, pTlvBuffer);
        (void)kvt_PtpTlvLengthSet(lengthField, pTlvBuffer);
        return kvt_PtpTlvAnnouncePropagateEnqueueClock(clock, pTlvBuffer, tlvType, lengthField) != 0 ? KVT_OK
                                                                                                      : KVT_ERROR;
    });
}

kvt_StatusE kvt_PtpClockAltTimeOffsetEntryAdd(kvt_PtpClockHandleT clockHandle, const kvt_PtpAltTimeOffsetS *entry)
{
    // This and the four functions after it pass their arguments on unchanged. Handle, key and
    // pointers are not checked here, so the status comes straight from the TLV functions.
    return kvt_PtpTlvAltTimeOffsetEntryAdd(clockHandle, entry);
}

kvt_StatusE kvt_PtpClockAltTimeOffsetEntryDel(kvt_PtpClockHandleT clockHandle, uint8_t keyField)
{
    return kvt_PtpTlvAltTimeOffsetEntryDel(clockHandle, keyField);
}

kvt_StatusE kvt_PtpClockAltTimeOffsetEntryEnable(kvt_PtpClockHandleT clockHandle, uint8_t keyField, uint32_t enabled)
{
    return kvt_PtpTlvAltTimeOffsetEntryEnable(clockHandle, keyField, enabled);
}

kvt_StatusE kvt_PtpClockAltTimeOffsetEntryGet(kvt_PtpClockHandleT clockHandle, uint8_t keyField,
                                              kvt_PtpAltTimeOffsetS *out)
{
    return kvt_PtpTlvAltTimeOffsetEntryGet(clockHandle, keyField, out);
}

kvt_StatusE kvt_PtpClockAltTimeOffsetLearnedGet(kvt_PtpClockHandleT clockHandle, uint8_t keyField,
                                                kvt_PtpAltTimeOffsetS *out, OsTimeS *pRxTime, kvt_BooleanE clear)
{
    return kvt_PtpTlvAltTimeOffsetLearnedGet(clockHandle, keyField, out, pRxTime, clear);
}
