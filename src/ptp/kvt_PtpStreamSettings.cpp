/*
 * Reads and changes the settings of one stream by its handle, and requests, cancels, reports and
 * restores its unicast negotiation contracts. The work is done in lambdas run by
 * kvt_PtpStreamWithMutex, or by kvt_PtpPortWithMutex where the caller names a port, so a stream is
 * changed with the mutex held. Setters write into stream.config, and those that bear on timing
 * then have the timers evaluated again. Contract calls turn the messageType into an index shared
 * by unicastData.rx, unicastData.tx and the request flags of the stream's UMT entry, and call
 * kvt_PtpUmtServiceCheck after changing a flag. Handle lookups take the node mutex instead.
 */
#include "kvt_PtpStreamSettings.h"

#include <cstring>

#include "kvt_Error.h"
#include "kvt_PtpAddr.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpClockTask.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpPortSettings.h"
#include "kvt_PtpStreamInt.h"
#include "kvt_PtpStreamRecords.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpUmt.h"
#include "kvt_PtpUniNeg.h"
#include "kvt_PtpUniNegGrant.h"
#include "kvt_PtpUniNegTlv.h"
#include "kvt_PtpUtil.h"
#include "kvt_PtpWalk.h"
#include "kvt_Trace.h"

/* ---- Unicast negotiation of the slave side ------------------------------------------------------------ */

namespace {

constexpr uint32_t CLASS_MASTER_MAX = 127;     /* a clockClass below 128 is a master-only clock */
constexpr uint8_t CLASS_SLAVE_ONLY = 255;
constexpr uint8_t SYNC_RECEIPT_TIMEOUT_MIN = 2;
constexpr uint32_t BEST_EFFORT_MSG_TYPES = 0x3F0F; /* messageType 0-3 and 8-13 */
constexpr uint16_t EVENT_PAD_MAX = 1500;
constexpr uint16_t EVENT_TLV_PAD_MIN = 4;
// Given out by the port-identity lookups when they find nothing. A stream whose own handle has
// this value is treated as not found.
constexpr uint32_t NO_HANDLE = 0xFFFFFFFFu;

// Needs stream.port to be set. kvt_PtpStreamWithMutex reads stream->port->clock itself to give the
// mutex back, so a stream handed to one of its lambdas has a port.
kvt_PtpClockS *clockOf(const kvt_PtpStreamS &stream) { return stream.port->clock; }

/* Sets one field of the stream's configuration; with retime the timers are
 * evaluated again. */
template <class T>
kvt_StatusE fieldSet(kvt_PtpStreamHandleT streamHandle, T kvt_PtpStreamCreateS::*field, T value, bool retime)
{
    // The member pointer lets one body serve fields of different types. The value is stored as
    // given, so a check belongs in the caller, as the setters of boolean fields do it.
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) {
        stream.config.*field = value;
        // Comes after the store, so that the timers are evaluated with the new value and not the
        // old one.
        if (retime)
            kvt_PtpV2SetRequiredTimers(&stream);
        return KVT_OK;
    });
}

bool typeInMask(uint32_t messageType, uint32_t mask)
{
    // The range test comes first because a shift by 32 or more is undefined, and because callers
    // index per-type arrays once this returns true. With the mask 0x3F0F, type 9 leaves 0x1F after
    // the shift, low bit set, and is accepted; type 4 leaves 0x3F0, low bit clear, and is refused.
    return messageType < KVT_PTP_NUM_MSG_TYPES && ((mask >> messageType) & 1u) != 0;
}

kvt_PtpUmtTblEntryS *umtEntryOf(const kvt_PtpStreamS &stream)
{
    // The stream keeps the entry as an untyped pointer. It can be NULL, so callers test the result
    // before they touch a request flag.
    return static_cast<kvt_PtpUmtTblEntryS *>(stream.umtEntry);
}

/* The messageType's contract index, or its refusal. */
kvt_StatusE indexOf(uint32_t messageType, uint32_t *index) { return kvt_PtpV2MessageTypeToIndex(messageType, index); }

/* Runs work(stream, index) under the stream's clock mutex once the
 * messageType is known to be negotiable. */
template <class Fn>
kvt_StatusE withContract(kvt_PtpStreamHandleT streamHandle, uint32_t messageType, Fn work)
{
    uint32_t index = 0;
    // The type is mapped before the mutex is taken, so one that cannot be negotiated is refused
    // with the mapping's own status, whatever the handle is.
    const kvt_StatusE status = indexOf(messageType, &index);
    if (status != KVT_OK)
        return status;
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) { return work(stream, index); });
}

/* The lowest registered stream handle that matches, under the node mutex. */
template <class Match>
kvt_StatusE streamHandleFind(uint32_t *pStreamHandle, Match match)
{
    // match runs with the node mutex held and without a clock mutex taken here, so it should do no
    // more than compare fields.
    kvt_StatusE status = kvt_PtpNodeMutexTake();
    if (status != KVT_OK)
        return status;
    // Stands until a match is found. *pStreamHandle is not written without one, so a caller that
    // wants a defined value there sets it beforehand.
    status = KVT_TABLE_ENTRY_NOT_FOUND;
    for (kvt_PtpStreamHandleT h = 0; h <= KVT_PTP_STREAM_HANDLE_MAX; ++h) {
        const kvt_PtpStreamS *stream = kvt_PtpNodeStreamGet(h);
        if (stream != nullptr && match(*stream)) {
            *pStreamHandle = h;
            status = KVT_OK;
            break;
        }
    }
    return kvt_PtpNodeMutexGive(status);
}

/* A window beyond the signed range is refused by the check as too long. */
int32_t windowOf(uint32_t renewSecs)
{
    // Without the limit the cast would turn a large value negative: 0x80000000 would become
    // -2147483648 and look like a very short window. Limited, it becomes 2147483647.
    return renewSecs > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(renewSecs);
}

} // namespace

// Takes no mutex, since it is given the stream itself; the caller holds it, as
// kvt_PtpStreamUniNegRenewSet does. It changes nothing, so a window can be tried out before
// anything is stored.
kvt_StatusE kvt_PtpStreamUniNegRenewCheck(const kvt_PtpStreamS *pStream, uint32_t renewSecs)
{
    KVT_CHECK_POINTER(pStream);
    if (pStream->port == nullptr || pStream->port->config.unicastNegotiation.enabled != KVT_TRUE) {
        kvt_TraceAlways("Unicast negotiation not enabled for this stream/port.");
        return KVT_PARAMETER_INVALID;
    }
    const kvt_PtpStreamContractS *rx = pStream->unicastData.rx;
    // The durations go by position: Announce, Sync, Delay_Resp, Pdelay_Resp. They are fields of
    // the same type, so a swapped pair would compile without a warning.
    return kvt_PtpUniNegRenewSecsCheck(
        rx[KVT_PTP_UNI_NEG_INDEX_ANNOUNCE].requestedDuration, rx[KVT_PTP_UNI_NEG_INDEX_SYNC].requestedDuration,
        rx[KVT_PTP_UNI_NEG_INDEX_DELAY_RESP].requestedDuration, rx[KVT_PTP_UNI_NEG_INDEX_PDELAY_RESP].requestedDuration,
        windowOf(renewSecs));
}

kvt_StatusE kvt_PtpStreamUniNegRenewApply(kvt_PtpStreamS *pStream, uint32_t renewSecs)
{
    // Checking before the first store means that a refused window leaves both the configuration
    // and the contracts as they were.
    const kvt_StatusE status = kvt_PtpStreamUniNegRenewCheck(pStream, renewSecs);
    if (status != KVT_OK)
        return status;
    kvt_PtpStreamContractS *rx = pStream->unicastData.rx;
    // The window is kept twice, in the configuration and in each receive contract, and the two
    // must change together. Values that windowOf would cut have been refused by the check, so both
    // places hold the same number.
    pStream->config.renewalWindow = windowOf(renewSecs);
    for (uint32_t i = 0; i < KVT_PTP_NUM_CONTRACT_TYPES; ++i)
        rx[i].renewalSecs = renewSecs;
    return KVT_OK;
}

kvt_StatusE kvt_PtpStreamUniNegRenewSet(kvt_PtpStreamHandleT streamHandle, uint32_t renewSecs)
{
    return kvt_PtpStreamWithMutex(streamHandle,
                                  [&](kvt_PtpStreamS &stream) { return kvt_PtpStreamUniNegRenewApply(&stream, renewSecs); });
}

/* ---- Lookups and getters ----------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpStreamDataGetForProfile(kvt_PtpStreamHandleT streamHandle, kvt_PtpProfileE profile,
                                           kvt_PtpStreamS **ppStream)
{
    // Looks the stream up first so that a missing one is reported with this call's own status;
    // kvt_PtpStreamWithMutex would turn KVT_TABLE_ENTRY_NOT_FOUND into KVT_PARAMETER_INVALID.
    kvt_StatusE status = kvt_PtpStreamDataGet(streamHandle, ppStream);
    if (status != KVT_OK)
        return status;
    /* The profile is read under the clock lock (the stream may go meanwhile). */
    uint32_t actual = 0xFFFFFFFFu;
    status = kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) {
        *ppStream = &stream;
        actual = stream.port->clock->config.profile;
        return KVT_OK;
    });
    if (status != KVT_OK)
        return status;
    // The comparison needs no mutex, as actual is a local copy. *ppStream is already set here, so
    // on a mismatch the caller must go by the status and not by the pointer.
    if (actual != profile) {
        kvt_TraceAlways("kvt_PtpStreamDataGetForProfile: Stream(%u) Profile(%u)(%u expected)", kvt_W(streamHandle),
                        kvt_W(actual), kvt_W(profile));
        return KVT_NOT_SUPPORTED;
    }
    return KVT_OK;
}

kvt_StatusE kvt_PtpStreamConfigGet(kvt_PtpStreamHandleT streamHandle, kvt_PtpStreamCreateS *pStreamConfig)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "kvt_PtpStreamConfigGet:");
    KVT_CHECK_POINTER(pStreamConfig);
    // The whole configuration is copied in one hold of the mutex, so its fields belong to the same
    // moment; reading them through single getters would not give that.
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) {
        *pStreamConfig = stream.config;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpStreamClockHandleGet(kvt_PtpStreamHandleT streamHandle, uint32_t *clockHandle)
{
    KVT_CHECK_POINTER(clockHandle);
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) {
        *clockHandle = clockOf(stream)->handle;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpStreamExtDataGet(kvt_PtpStreamHandleT streamHandle, void **ppExtData)
{
    KVT_CHECK_POINTER(ppExtData);
    // Hands out the pointer that the stream's configuration holds, not a copy of the data behind
    // it.
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) {
        *ppExtData = stream.config.extData;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpStreamIngressClockClassGet(kvt_PtpStreamHandleT streamHandle, uint8_t *pClockClass)
{
    KVT_CHECK_POINTER(pClockClass);
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) {
        *pClockClass = stream.config.ingressClockClass;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpStreamOperStateGet(kvt_PtpStreamHandleT streamHandle, uint32_t *state)
{
    KVT_CHECK_POINTER(state);
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) {
        *state = stream.operState;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpStreamSeqIdGet(kvt_PtpStreamHandleT streamHandle, uint16_t seqId[KVT_PTP_NUM_MSG_TYPES])
{
    KVT_CHECK_POINTER(seqId);
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) {
        // The size is taken from the stream's array because seqId is a plain pointer here, despite
        // the bound in its declaration; sizeof seqId would give the size of a pointer. The caller
        // must provide room for KVT_PTP_NUM_MSG_TYPES entries.
        memcpy(seqId, stream.config.sequenceId, sizeof stream.config.sequenceId);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpStreamCurrentDsGet(kvt_PtpStreamHandleT streamHandle, kvt_PtpCurrentDsS *pCurrentDS)
{
    KVT_CHECK_POINTER(pCurrentDS);
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) {
        // The fields are copied one by one, so a field added to kvt_PtpCurrentDsS stays as the
        // caller left it until a line is added here.
        pCurrentDS->stepsRemoved = stream.currentDS.stepsRemoved;
        pCurrentDS->offsetFromMaster = stream.currentDS.offsetFromMaster;
        pCurrentDS->meanPathDelay = stream.currentDS.meanPathDelay;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpStreamParentDsGet(kvt_PtpStreamHandleT streamHandle, kvt_PtpParentDS *pParentDS)
{
    KVT_CHECK_POINTER(pParentDS);
    // The parent data set of a stream is built from nothing else than farEndData, the record it
    // keeps of its far end.
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) {
        *pParentDS = stream.farEndData;
        return KVT_OK;
    });
}

// The far-end address alone decides, without regard to port or clock. When several streams have
// the same destAddr, the one with the lowest handle is returned; when none has it, *pStreamHandle
// keeps its old value.
kvt_StatusE kvt_PtpStreamHandleGetFromDestAddr(const kvt_PtpPortAddressS *pDestAddr, uint32_t *pStreamHandle)
{
    KVT_CHECK_POINTER(pDestAddr);
    KVT_CHECK_POINTER(pStreamHandle);
    const kvt_StatusE status = streamHandleFind(pStreamHandle, [&](const kvt_PtpStreamS &stream) {
        return kvt_PtpPortAddressCompare(&stream.config.destAddr, pDestAddr) == 0;
    });
    // Only a search without a match is traced; a failure to take the node mutex goes back to the
    // caller without a trace.
    if (status == KVT_TABLE_ENTRY_NOT_FOUND) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "   (ERROR) No matching stream found.");
        kvt_TraceLog(KVT_TRACE_MOD_PTP_UNICAST, 1, "   (ERROR) No matching stream found.");
    }
    return status;
}

// All streams of a port share its identity, so the answer is the port's stream with the lowest
// handle. Use kvt_PtpStreamHandleGetFromPortIdAndMsgType when the message type matters.
kvt_StatusE kvt_PtpStreamHandleGetFromPortId(const kvt_PtpPortIdentityS *pPortId, uint32_t *pStreamHandle)
{
    KVT_CHECK_POINTER(pPortId);
    KVT_CHECK_POINTER(pStreamHandle);
    *pStreamHandle = NO_HANDLE;
    return streamHandleFind(pStreamHandle, [&](const kvt_PtpStreamS &stream) {
        // A registered stream without a port is passed over here, since its identity would be read
        // through a NULL pointer.
        return stream.port != nullptr && kvt_PtpPortIdentityEqual(&stream.port->portDS.portIdentity, pPortId) == KVT_TRUE;
    });
}

// Finds the port by its identity and then picks one of its streams, rather than scanning the
// handles. The messageType matters only on a port with a separate peer-delay stream, and it is not
// range-checked, as it is compared but never used as an index.
kvt_StatusE kvt_PtpStreamHandleGetFromPortIdAndMsgType(const kvt_PtpPortIdentityS *pPortId, uint32_t messageType,
                                                       uint32_t *pStreamHandle)
{
    // Tested before pStreamHandle so that a NULL identity still leaves the "no handle" value with
    // a caller who passed a place for it.
    if (pPortId == nullptr) {
        if (pStreamHandle != nullptr)
            *pStreamHandle = NO_HANDLE;
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pPortId");
        return KVT_INVALID_POINTER;
    }
    KVT_CHECK_POINTER(pStreamHandle);
    *pStreamHandle = NO_HANDLE;
    kvt_StatusE status = kvt_PtpNodeMutexTake();
    if (status != KVT_OK)
        return status;
    kvt_PtpPortS *port = nullptr;
    const kvt_PtpStreamS *chosen = nullptr;
    status = kvt_PtpPortFindByIdentity(pPortId, &port);
    if (status == KVT_OK) {
        const bool peerDelayType = messageType == KVT_PTP_V2_MSG_PDELAY_REQ || messageType == KVT_PTP_V2_MSG_PDELAY_RESP ||
                                   messageType == KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP;
        // With a separate peer-delay stream, Pdelay_Req, Pdelay_Resp and Pdelay_Resp_Follow_Up go
        // to the second multicast stream and the other types, such as Sync, to the first. There is
        // no fallback in this case: if the stream meant for the type is NULL, the result is "not
        // found", even when the port has others.
        if (port->config.separatePdelayStream == KVT_TRUE) {
            chosen = peerDelayType ? port->secondMcastStream : port->firstMcastStream;
        } else if (port->firstMcastStream != nullptr) {
            // Without that separation the first multicast stream serves all types, and a port
            // without one falls back to the first stream in its list.
            chosen = port->firstMcastStream;
        } else if (kvt_DListIsLinked(&port->streamList) == KVT_TRUE && port->streamList.next != &port->streamList) {
            // The list is circular, so a head whose next is the head itself is empty and must not
            // be taken for a stream. The offset of portLink leads from the link back to the stream
            // that contains it.
            chosen = kvt_DListEntry<kvt_PtpStreamS>(port->streamList.next, offsetof(kvt_PtpStreamS, portLink));
        }
        // A stream that has no handle is as good as none to the caller, who could not address it.
        if (chosen == nullptr || chosen->handle == NO_HANDLE) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: (ERROR) No matching stream found.",
                         kvt_W("kvt_PtpStreamHandleGetFromPortIdAndMsgType"));
            kvt_TraceLog(KVT_TRACE_MOD_PTP_UNICAST, 1, "%s: (ERROR) No matching stream found.",
                         kvt_W("kvt_PtpStreamHandleGetFromPortIdAndMsgType"));
            status = KVT_TABLE_ENTRY_NOT_FOUND;
        } else {
            *pStreamHandle = chosen->handle;
        }
    }
    return kvt_PtpNodeMutexGive(status);
}

/* ---- Setters ------------------------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpStreamModeSet(kvt_PtpStreamHandleT streamHandle, kvt_PtpStreamModeE mode)
{
    if (mode > KVT_PTP_STREAM_MODE_MASTER_ONLY)
        return KVT_PARAMETER_INVALID;
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) -> kvt_StatusE {
        // The profile check works on a copy that it may change. The range is therefore tested once
        // more afterwards, and it is the checked mode that is traced and stored, not the requested
        // one.
        uint32_t checked = mode;
        const kvt_StatusE status = kvt_PtpProfileStreamModeCheck(&stream, &checked);
        if (status != KVT_OK)
            return status;
        if (checked > KVT_PTP_STREAM_MODE_MASTER_ONLY)
            return KVT_PARAMETER_INVALID;
        kvt_PtpClockS *clock = clockOf(stream);
        const uint8_t clockClass = clock->defaultDS.clockQuality.clockClass;
        if (checked != KVT_PTP_STREAM_MODE_USE_BMC)
            kvt_TraceAlways("Forcing Stream (%d) to non-standard over-ride mode (%d)(%s)", kvt_W(stream.handle),
                            kvt_W(checked), kvt_W(kvt_PtpStreamModeToStr(checked)));
        // The conflicts found below are traced but do not refuse the mode. SLAVE_ONLY on a clock
        // of clockClass 6 is traced, since 6 is not above 127; on a clock of clockClass 248 it is
        // not.
        if (checked == KVT_PTP_STREAM_MODE_SLAVE_ONLY) {
            if (clockClass <= CLASS_MASTER_MAX) {
                kvt_TraceAlways("   Stream SLAVE_ONLY Override may conflict with MASTER Clock operation.");
                kvt_TraceAlways("   Any SLAVE_ONLY Streams will operate in PASSIVE mode.");
            }
            if (stream.port->config.masterOnly == KVT_TRUE) {
                kvt_TraceAlways("   Stream SLAVE_ONLY Override may conflict with MASTER_ONLY Port operation.");
                kvt_TraceAlways("   Any SLAVE_ONLY Streams will operate in PASSIVE mode.");
            }
        } else if (checked == KVT_PTP_STREAM_MODE_MASTER_ONLY &&
                   (clock->defaultDS.slaveOnly == KVT_TRUE || clockClass == CLASS_SLAVE_ONLY)) {
            kvt_TraceAlways("   Stream MASTER_ONLY Override may conflict with SLAVE_ONLY Clock operation.");
            kvt_TraceAlways("   Any MASTER_ONLY Streams will operate in MASTER mode.");
        }
        // The mode is stored before the best-master decision is started, so that the decision sees
        // it. The status is that of the start: if it fails, the new mode is in place all the same.
        stream.config.mode = checked;
        return kvt_PtpClockBmcaUpdateInitiate(clock);
    });
}

// Like the egress and maximum setters that follow, this takes any value from 0 to 255 and does not
// have the timers evaluated again.
kvt_StatusE kvt_PtpStreamIngressClockClassSet(kvt_PtpStreamHandleT streamHandle, uint8_t clockClass)
{
    return fieldSet(streamHandle, &kvt_PtpStreamCreateS::ingressClockClass, clockClass, false);
}

kvt_StatusE kvt_PtpStreamEgressClockClassSet(kvt_PtpStreamHandleT streamHandle, uint8_t clockClass)
{
    return fieldSet(streamHandle, &kvt_PtpStreamCreateS::egressClockClass, clockClass, false);
}

kvt_StatusE kvt_PtpStreamMaxClockClassSet(kvt_PtpStreamHandleT streamHandle, uint8_t clockClass)
{
    return fieldSet(streamHandle, &kvt_PtpStreamCreateS::maxClockClass, clockClass, false);
}

// Evaluates the timers again after the store, unlike the clock class setters, and takes any value
// including 0.
kvt_StatusE kvt_PtpStreamUncalibratedIntervalsSet(kvt_PtpStreamHandleT streamHandle, uint8_t intervals)
{
    return fieldSet(streamHandle, &kvt_PtpStreamCreateS::uncalibratedIntervals, intervals, true);
}

kvt_StatusE kvt_PtpStreamLockRequiredSet(kvt_PtpStreamHandleT streamHandle, kvt_BooleanE lockRequired)
{
    // Stands before the mutex is taken, because the macro leaves the function on a value it
    // refuses and nothing would give the mutex back.
    KVT_CHECK_BOOLEAN(lockRequired);
    return fieldSet(streamHandle, &kvt_PtpStreamCreateS::lockRequired, lockRequired, false);
}

kvt_StatusE kvt_PtpStreamTimeRequiredSet(kvt_PtpStreamHandleT streamHandle, kvt_BooleanE timeRequired)
{
    KVT_CHECK_BOOLEAN(timeRequired);
    return fieldSet(streamHandle, &kvt_PtpStreamCreateS::timeRequired, timeRequired, false);
}

kvt_StatusE kvt_PtpStreamAnncReceiptTimeoutSet(kvt_PtpStreamHandleT streamHandle, uint8_t timeout)
{
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) -> kvt_StatusE {
        const kvt_PtpClockS *clock = clockOf(stream);
        // The check may change this copy to suit the profile, so the stored time-out can differ
        // from the requested one. It needs the clock's profile and strictness, which is why it is
        // done inside the lambda.
        uint8_t checked = timeout;
        const kvt_StatusE status =
            kvt_PtpProfileAnncReceiptTimeoutCheck(clock->config.profile, clock->config.profileStrict, &checked);
        if (status != KVT_OK)
            return status;
        stream.config.announceReceiptTimeout = checked;
        kvt_PtpV2SetRequiredTimers(&stream);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpStreamSyncReceiptTimeoutSet(kvt_PtpStreamHandleT streamHandle, uint8_t timeout)
{
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) -> kvt_StatusE {
        // The profile is tested before the value: a time-out of 1 gives KVT_INVALID_OPERATION
        // under another profile and KVT_PARAMETER_INVALID under 802.1AS, where 2 is the lowest
        // value accepted.
        if (clockOf(stream)->config.profile != KVT_PTP_PROFILE_802_1AS)
            return KVT_INVALID_OPERATION;
        if (timeout < SYNC_RECEIPT_TIMEOUT_MIN)
            return KVT_PARAMETER_INVALID;
        stream.config.syncReceiptTimeout = timeout;
        kvt_PtpV2SetRequiredTimers(&stream);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpStreamMonitorTimingSet(kvt_PtpStreamHandleT streamHandle, kvt_BooleanE bUniNegMonitorTiming)
{
    KVT_CHECK_BOOLEAN(bUniNegMonitorTiming);
    return fieldSet(streamHandle, &kvt_PtpStreamCreateS::monitorTiming, bUniNegMonitorTiming, true);
}

kvt_StatusE kvt_PtpStreamMonitorTimingMulticastMasterSet(kvt_PtpStreamHandleT streamHandle,
                                                         kvt_BooleanE bMonitorTimingReceiverMulticastMaster)
{
    KVT_CHECK_BOOLEAN(bMonitorTimingReceiverMulticastMaster);
    const kvt_BooleanE value = bMonitorTimingReceiverMulticastMaster;
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) {
        // Setting the value that is already there leaves the timers alone, unlike
        // kvt_PtpStreamMonitorTimingSet, which evaluates them on each call.
        if (stream.config.monitorTimingMulticastMaster != value) {
            stream.config.monitorTimingMulticastMaster = value;
            kvt_PtpV2SetRequiredTimers(&stream);
        }
        return KVT_OK;
    });
}

namespace {

// Common body of the denial and time-out setters; field says which pair of the configuration is
// replaced. The pair is checked before the mutex is taken, so a refused one changes neither the
// configuration nor the counters.
kvt_StatusE retrySet(kvt_PtpStreamHandleT streamHandle, kvt_PtpStreamRetryS kvt_PtpStreamCreateS::*field,
                     uint32_t retries, uint32_t lockoutSec, const char *name)
{
    const kvt_PtpStreamRetryS retry{retries, lockoutSec};
    const kvt_StatusE check = kvt_PtpUniNegRetryCheck(&retry, name);
    if (check != KVT_OK)
        return check;
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) {
        stream.config.*field = retry;
        // The counters of the receive contracts were set up from the old limits, so they are reset
        // to match the new ones. The reset is given both pairs, the one just stored and the one
        // left as it was, and it covers each contract type of the stream.
        for (kvt_PtpStreamContractS &rx : stream.unicastData.rx)
            kvt_PtpUniNegRequestCountersReset(&rx.counters, &stream.config.retryDenial, &stream.config.retryTimeout);
        return KVT_OK;
    });
}

} // namespace

kvt_StatusE kvt_PtpStreamUniNegDenialRetrySet(kvt_PtpStreamHandleT streamHandle, uint32_t retries, uint32_t lockoutSec)
{
    return retrySet(streamHandle, &kvt_PtpStreamCreateS::retryDenial, retries, lockoutSec, "retryDenial");
}

kvt_StatusE kvt_PtpStreamUniNegTimeoutRetrySet(kvt_PtpStreamHandleT streamHandle, uint32_t retries, uint32_t lockoutSec)
{
    return retrySet(streamHandle, &kvt_PtpStreamCreateS::retryTimeout, retries, lockoutSec, "retryTimeout");
}

kvt_StatusE kvt_PtpStreamBestEffortEnableSet(kvt_PtpStreamHandleT streamHandle, uint32_t messageType,
                                             kvt_BooleanE enable)
{
    KVT_CHECK_BOOLEAN(enable);
    // Refuses a type outside the mask before the lambda uses it as an index into bestEffort.
    if (!typeInMask(messageType, BEST_EFFORT_MSG_TYPES))
        return KVT_PARAMETER_INVALID;
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) {
        stream.config.bestEffort[messageType].enabled = enable;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpStreamBestEffortIntervalMaxSet(kvt_PtpStreamHandleT streamHandle, uint32_t messageType,
                                                  int8_t intervalMax)
{
    if (!typeInMask(messageType, BEST_EFFORT_MSG_TYPES))
        return KVT_PARAMETER_INVALID;
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) {
        // Stored whether or not best effort is enabled for the type, so the limit and the enable
        // flag can be set in either order.
        stream.config.bestEffort[messageType].intervalMax = intervalMax;
        return KVT_OK;
    });
}

namespace {

/* Pad lengths of event messages: the type must be an event, the length
 * even and at most 1500 (and at least min). */
kvt_StatusE padSet(const char *fn, const char *what, kvt_PtpStreamHandleT streamHandle, uint32_t messageType,
                   uint16_t length, uint16_t min, uint16_t (kvt_PtpStreamCreateS::*field)[KVT_PTP_NUM_EVENT_MSG_TYPES])
{
    // Comes first because messageType later indexes an array of KVT_PTP_NUM_EVENT_MSG_TYPES
    // entries.
    if (messageType >= KVT_PTP_NUM_EVENT_MSG_TYPES) {
        kvt_TraceAlways("%s: msgType (%d) must be EVENT.", kvt_W(fn), kvt_W(messageType));
        return KVT_PARAMETER_INVALID;
    }
    // The length checks run in a fixed order and the first failure is the one traced: 1501 is
    // reported as odd, 1502 as above 1500, and 2 with a min of 4 as too small.
    if ((length & 1u) != 0) {
        kvt_TraceAlways("%s: %s (%d) must be even.", kvt_W(fn), kvt_W(what), kvt_W(length));
        return KVT_PARAMETER_INVALID;
    }
    if (length > EVENT_PAD_MAX) {
        kvt_TraceAlways("%s: %s (%d) must be <= %d.", kvt_W(fn), kvt_W(what), kvt_W(length), kvt_W(EVENT_PAD_MAX));
        return KVT_PARAMETER_INVALID;
    }
    if (length < min) {
        kvt_TraceAlways("%s: %s (%d) must be >= %d.", kvt_W(fn), kvt_W(what), kvt_W(length), kvt_W(min));
        return KVT_PARAMETER_INVALID;
    }
    // The parentheses in the store are needed: [] binds tighter than .*, so without them the
    // member pointer itself would be indexed.
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) {
        (stream.config.*field)[messageType] = length;
        return KVT_OK;
    });
}

} // namespace

kvt_StatusE kvt_PtpStreamEventMsgExtensionSet(kvt_PtpStreamHandleT streamHandle, uint32_t messageType,
                                              uint16_t padLength)
{
    // With a min of 0 this setter accepts a padLength of 0.
    return padSet("kvt_PtpStreamEventMsgExtensionSet", "padLength", streamHandle, messageType, padLength, 0,
                  &kvt_PtpStreamCreateS::eventMsgExtension);
}

kvt_StatusE kvt_PtpStreamEventTlvPadLengthSet(kvt_PtpStreamHandleT streamHandle, uint32_t messageType,
                                              uint16_t ttlPadTlvLen)
{
    // The least length is 4 here, so neither 0 nor 2 is accepted, in contrast to the message
    // extension.
    return padSet("kvt_PtpStreamEventTlvPadLengthSet", "ttlPadTlvLen", streamHandle, messageType, ttlPadTlvLen,
                  EVENT_TLV_PAD_MIN, &kvt_PtpStreamCreateS::eventTlvPadLength);
}

// Either delay may be NULL, which leaves that side as it is; only two NULL pointers are refused.
// The values are in the PTP TimeInterval form, nanoseconds times 65536;
// kvt_PtpStreamDelayAsymmetryNsSet takes plain nanoseconds.
kvt_StatusE kvt_PtpStreamDelayAsymmetrySet(kvt_PtpStreamHandleT streamHandle, const kvt_TimeIntervalT *ingressDelay,
                                           const kvt_TimeIntervalT *egressDelay)
{
    if (ingressDelay == nullptr && egressDelay == nullptr) {
        kvt_TraceAlways("One or both input delay values must be specified");
        return KVT_INVALID_POINTER;
    }
    kvt_StatusE status = KVT_OK;
    struct Named {
        const char *text;
        const kvt_TimeIntervalT *value;
    };
    // Both values are tested before either is stored, so one bad value keeps the good one out as
    // well. The loop does not stop at the first bad value, so that each is traced.
    for (const Named &n : {Named{" >> ingressDelay: value Invalid (0x%08X:%08X)", ingressDelay},
                           Named{" >> egressDelay: value Invalid (0x%08X:%08X)", egressDelay}}) {
        if (n.value == nullptr)
            continue;
        const int sign = kvt_PtpTimeIntervalSign(*n.value);
        // The sign function answers 2 or -2 for a value that is refused here; other answers let
        // the value pass.
        if (sign == 2 || sign == -2) {
            kvt_TraceAlways(n.text, kvt_W(n.value->hi), kvt_W(n.value->lo));
            status = KVT_PARAMETER_INVALID;
        }
    }
    if (status != KVT_OK)
        return status;
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) {
        if (ingressDelay != nullptr)
            stream.config.ingressDelay = *ingressDelay;
        if (egressDelay != nullptr)
            stream.config.egressDelay = *egressDelay;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpStreamDelayAsymmetryNsSet(kvt_PtpStreamHandleT streamHandle, kvt_BooleanE isIngress, int32_t ns)
{
    KVT_CHECK_BOOLEAN(isIngress);
    // A TimeInterval counts units of 1/65536 ns. 1 ns becomes hi 0 and lo 0x00010000; -1 ns
    // becomes hi 0xFFFFFFFF and lo 0xFFFF0000. The widening to 64 bits comes before the
    // multiplication, since the product needs up to 48 bits. The unsigned type then makes the
    // split into two halves well defined for negative values.
    const uint64_t scaled = static_cast<uint64_t>(static_cast<int64_t>(ns) * 65536);
    kvt_TimeIntervalT value{};
    value.hi = static_cast<uint32_t>(scaled >> 32);
    value.lo = static_cast<uint32_t>(scaled);
    // The side that is not meant is passed as NULL and so keeps its delay.
    return isIngress == KVT_TRUE ? kvt_PtpStreamDelayAsymmetrySet(streamHandle, &value, nullptr)
                                 : kvt_PtpStreamDelayAsymmetrySet(streamHandle, nullptr, &value);
}

kvt_StatusE kvt_PtpStreamGrantMsgTypeAllow(kvt_PtpStreamHandleT streamHandle, uint32_t messageType)
{
    if (messageType >= KVT_PTP_NUM_MSG_TYPES)
        return KVT_PARAMETER_INVALID;
    // The permission goes into the port's grant table under the stream's destAddr, not into the
    // stream itself.
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) {
        /* A full grant table is not reported. */
        (void)kvt_PtpPortGrantTblMsgSet(stream.port, &stream.config.destAddr, messageType, KVT_TRUE);
        return KVT_OK;
    });
}

/* ---- Message intervals ---------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpStreamLogIntervalSet(kvt_PtpStreamHandleT streamHandle, uint32_t messageType, int8_t interval)
{
    // Only types that have a contract index are taken. The rates of Delay_Req and Pdelay_Req are
    // therefore set through the types of their answers, Delay_Resp and Pdelay_Resp.
    uint32_t index = 0;
    kvt_StatusE status = indexOf(messageType, &index);
    if (status != KVT_OK)
        return status;
    bool renegotiate = false;
    kvt_PtpContractS contract{};
    status = kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) -> kvt_StatusE {
        kvt_PtpClockS *clock = clockOf(stream);
        int8_t checked = interval;
        const kvt_StatusE check =
            kvt_PtpProfileMsgIntervalCheck(clock->config.profile, clock->config.profileStrict, messageType, &checked);
        if (check != KVT_OK)
            return check;
        // Where negotiation is on, the interval is not written to the configuration: the far end
        // has to grant it. The lambda only prepares the contract, which is requested after the
        // mutex has been given back.
        if (stream.config.unicast == KVT_TRUE && stream.port->config.unicastNegotiation.enabled == KVT_TRUE) {
            renegotiate = true;
            contract.logInterMessagePeriod = checked;
            // Keeps the duration asked for earlier, so that only the period changes. It must not
            // be 0, as kvt_PtpContractRequest refuses such a contract.
            contract.durationSec = stream.unicastData.rx[index].requestedDuration;
            return KVT_OK;
        }
        switch (messageType) {
        case KVT_PTP_V2_MSG_SYNC:
            stream.config.logSyncInterval = checked;
            break;
        case KVT_PTP_V2_MSG_DELAY_RESP:
            // The far end's answers come at the rate of our requests, so the Delay_Resp interval
            // is the interval of the Delay_Req messages. It is written to both the configuration
            // and the current Delay_Req interval; changing one alone would leave them at odds.
            stream.config.logMinDelayReqInterval = checked;
            stream.msgInterval[KVT_PTP_V2_MSG_DELAY_REQ].current = checked;
            break;
        case KVT_PTP_V2_MSG_PDELAY_RESP:
            stream.config.logMinPdelayReqInterval = checked;
            // The same pairing as for Delay_Resp, here between Pdelay_Resp and Pdelay_Req.
            stream.msgInterval[KVT_PTP_V2_MSG_PDELAY_REQ].current = checked;
            break;
        default: /* Announce */
            // What remains is Announce, since the index lookup has refused types that cannot be
            // negotiated. This is the one case that also sets up the clock's timers again, and its
            // status is not passed on.
            stream.config.logAnnounceInterval = checked;
            (void)kvt_PtpClockTimersConfig(clock);
            break;
        }
        kvt_PtpV2SetRequiredTimers(&stream);
        return KVT_OK;
    });
    // kvt_PtpContractRequest takes the clock mutex itself, so it is called here and not inside the
    // lambda. It looks the stream up again, and its status becomes the result.
    if (status == KVT_OK && renegotiate)
        status = kvt_PtpContractRequest(streamHandle, messageType, &contract);
    return status;
}

kvt_StatusE kvt_PtpStreamLogAnnounceIntervalSet(kvt_PtpStreamHandleT streamHandle, int8_t logAnnounceInterval)
{
    return kvt_PtpStreamLogIntervalSet(streamHandle, KVT_PTP_V2_MSG_ANNOUNCE, logAnnounceInterval);
}

kvt_StatusE kvt_PtpStreamLogMinPdelayReqIntervalSet(kvt_PtpStreamHandleT streamHandle, int8_t logMinPdelayReqInterval)
{
    // The interval is filed under Pdelay_Resp. Passing Pdelay_Req would not reach the case that
    // sets it.
    return kvt_PtpStreamLogIntervalSet(streamHandle, KVT_PTP_V2_MSG_PDELAY_RESP, logMinPdelayReqInterval);
}

/* ---- Contracts -------------------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpContractStructInit(kvt_PtpContractS *pContract)
{
    KVT_CHECK_POINTER(pContract);
    // The period is a base-2 logarithm of seconds, so 0 asks for one message per second, 1 for one
    // every two seconds and -1 for two per second.
    pContract->logInterMessagePeriod = 0;
    pContract->durationSec = KVT_PTP_STREAM_DEFAULT_CONTRACT_DURATION;
    return KVT_OK;
}

namespace {

/* The request flag of the entry that asks for a contract index. */
kvt_BooleanE *requestFlag(kvt_PtpUmtTblEntryS *entry, uint32_t index)
{
    // Returns a pointer into the entry, so that callers can set or clear the flag. An index that
    // is none of the three named ones ends at Pdelay_Resp, so it must come from the type mapping
    // and not from outside.
    switch (index) {
    case KVT_PTP_UNI_NEG_INDEX_SYNC:
        return &entry->reqSync;
    case KVT_PTP_UNI_NEG_INDEX_ANNOUNCE:
        return &entry->reqAnnc;
    case KVT_PTP_UNI_NEG_INDEX_DELAY_RESP:
        return &entry->reqDelayResp;
    default:
        return &entry->reqPdelayResp;
    }
}

/* Whether the port's delay mechanism uses the service of an index. */
bool portUsesService(const kvt_PtpPortS *port, uint32_t index)
{
    // Delay_Resp is of use only to an end-to-end port and Pdelay_Resp only to a peer-to-peer one;
    // Sync and Announce are needed with either mechanism.
    if (index == KVT_PTP_UNI_NEG_INDEX_DELAY_RESP)
        return port->config.delayMechanism == KVT_PTP_DELAY_MECHANISM_E2E;
    if (index == KVT_PTP_UNI_NEG_INDEX_PDELAY_RESP)
        return port->config.delayMechanism == KVT_PTP_DELAY_MECHANISM_P2P;
    return true;
}

kvt_StatusE noUmtEntry(const char *fn, const kvt_PtpStreamS &stream)
{
    kvt_TraceAlways("%s: Stream %lu has no associated UMT entry.\r\n", kvt_W(fn), kvt_W(stream.handle));
    return KVT_PARAMETER_INVALID;
}

/* Cancel of a stream whose clock mutex is held. */
kvt_StatusE rxCancel(kvt_PtpStreamS &stream, uint32_t index)
{
    kvt_PtpStreamUnicastS &u = stream.unicastData;
    // Decides which direction the cancel is for. A receive contract that is not idle is given up
    // through the UMT entry. So is the case where both directions are idle, which withdraws the
    // request flag so that the service is no longer asked for. Only when receive is idle and
    // transmit is not does the cancel go to the grant this side has given.
    if (u.rx[index].state != KVT_PTP_CONTRACT_RX_IDLE || u.tx[index].state == KVT_PTP_CONTRACT_TX_IDLE) {
        kvt_PtpUmtTblEntryS *entry = umtEntryOf(stream);
        if (entry == nullptr) {
            kvt_TraceAlways("kvt_PtpContractRxCancel: Stream %u has no associated UMT entry.\r\n", kvt_W(stream.handle));
            return KVT_PARAMETER_INVALID;
        }
        *requestFlag(entry, index) = KVT_FALSE;
        // Called after the flag is cleared, so that the check finds the service no longer wanted.
        kvt_PtpUmtServiceCheck(stream.port, entry);
        return KVT_OK;
    }
    // The far end is the receiver of this contract, so it is moved to the cancelling state and not
    // straight to idle. No UMT entry is needed on this path.
    kvt_PtpContractTxStateSet(&stream, index, KVT_PTP_CONTRACT_TX_CANCELLING);
    return KVT_OK;
}

} // namespace

kvt_StatusE kvt_PtpContractRequest(kvt_PtpStreamHandleT streamHandle, uint32_t messageType,
                                   const kvt_PtpContractS *pContract)
{
    static const char *const FN = "kvt_PtpContractRequest";
    // The checks come before the first write, so a refused contract leaves the UMT entry and the
    // receive contract unchanged. The requested values are set before the service check runs, as
    // that call is what follows up on them.
    return withContract(streamHandle, messageType, [&](kvt_PtpStreamS &stream, uint32_t index) -> kvt_StatusE {
        const kvt_PtpClockS *clock = clockOf(stream);
        kvt_PtpContractS contract{};
        // A NULL contract means "ask with the values already stored": the checks are skipped and
        // the requested period and duration stay as they are.
        if (pContract != nullptr) {
            contract = *pContract;
            if (contract.durationSec == 0) {
                kvt_TraceAlways("%s: Invalid durationSec=%lu.\r\n", kvt_W(FN), kvt_W(contract.durationSec));
                return KVT_PARAMETER_INVALID;
            }
            // The profile checks may change the local copy, so what is compared and stored further
            // down can differ from what the caller passed; *pContract itself is not modified.
            kvt_StatusE status = kvt_PtpProfileUnicastDurationCheck(clock->config.profile, clock->config.profileStrict,
                                                                     &contract.durationSec);
            if (status == KVT_OK)
                status = kvt_PtpProfileMsgIntervalCheck(clock->config.profile, clock->config.profileStrict, messageType,
                                                        &contract.logInterMessagePeriod);
            if (status != KVT_OK)
                return status;
        }
        kvt_PtpUmtTblEntryS *entry = umtEntryOf(stream);
        if (entry == nullptr)
            return noUmtEntry(FN, stream);
        // A service that the port's delay mechanism does not use is not flagged, yet the call goes
        // on and returns KVT_OK. Delay_Resp on a peer-to-peer port, for example, has its period
        // and duration stored but raises no request.
        if (portUsesService(stream.port, index))
            *requestFlag(entry, index) = KVT_TRUE;
        kvt_PtpStreamContractS &rx = stream.unicastData.rx[index];
        // renewNow is set only when the period or the duration really differs, so repeating the
        // same request does not force a renewal of a running contract.
        if (pContract != nullptr &&
            (rx.requestedPeriod != contract.logInterMessagePeriod || rx.requestedDuration != contract.durationSec)) {
            rx.requestedPeriod = contract.logInterMessagePeriod;
            rx.requestedDuration = contract.durationSec;
            rx.renewNow = KVT_TRUE;
        }
        kvt_PtpUmtServiceCheck(stream.port, entry);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpContractDurationSet(kvt_PtpStreamHandleT streamHandle, uint32_t durationSec)
{
    // Goes through the contract types one at a time and stops at the first failure, so the types
    // before it already have the new duration. Since each goes through kvt_PtpContractRequest,
    // this also raises the request flags of the services the port uses, even where none was raised
    // before.
    for (uint32_t index = 0; index < KVT_PTP_NUM_CONTRACT_TYPES; ++index) {
        uint32_t messageType = 0;
        kvt_StatusE status = kvt_PtpV2IndexToMessageType(index, &messageType);
        // The 0 only fills the place of the period until the stored one is read below.
        kvt_PtpContractS contract{0, durationSec};
        if (status == KVT_OK)
            status = kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) {
                // The present period is carried over so that the request changes nothing but the
                // duration. It is read under a mutex hold of its own, as kvt_PtpContractRequest
                // takes the mutex again.
                contract.logInterMessagePeriod = stream.unicastData.rx[index].requestedPeriod;
                return KVT_OK;
            });
        if (status == KVT_OK)
            status = kvt_PtpContractRequest(streamHandle, messageType, &contract);
        if (status != KVT_OK)
            return status;
    }
    return KVT_OK;
}

kvt_StatusE kvt_PtpContractRxCancel(kvt_PtpStreamHandleT streamHandle, uint32_t messageType)
{
    return withContract(streamHandle, messageType,
                        [&](kvt_PtpStreamS &stream, uint32_t index) { return rxCancel(stream, index); });
}

// Cancels by address, for a far end that may have no stream on this port. With a stream that has a
// contract in either direction it works like kvt_PtpContractRxCancel; otherwise a cancel is posted
// to the bare address.
kvt_StatusE kvt_PtpContractCancelByAddr(kvt_PtpPortHandleT portHandle, uint32_t messageType,
                                        const kvt_PtpPortAddressS *pDestAddr)
{
    KVT_CHECK_POINTER(pDestAddr);
    uint32_t index = 0;
    const kvt_StatusE status = indexOf(messageType, &index);
    if (status != KVT_OK)
        return status;
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) -> kvt_StatusE {
        // Looks only at this port's own streams, not at those of other ports of the clock with the
        // same local address.
        kvt_PtpStreamS *stream = kvt_PtpPortStreamFindByAddr(port, pDestAddr);
        if (stream != nullptr && (stream->unicastData.rx[index].state != KVT_PTP_CONTRACT_RX_IDLE ||
                                  stream->unicastData.tx[index].state != KVT_PTP_CONTRACT_TX_IDLE))
            return rxCancel(*stream, index);
        // The address is checked only on this path, where it came from the caller and no contract
        // was found under it; a bad one is refused before anything is posted.
        const kvt_StatusE check = kvt_PtpPortAddressCheck(pDestAddr);
        if (check != KVT_OK)
            return check;
        return kvt_PtpManualCancelPost(port, nullptr, messageType, pDestAddr);
    });
}

kvt_StatusE kvt_PtpContractTxIdleSet(kvt_PtpStreamHandleT streamHandle, uint32_t messageType)
{
    return withContract(streamHandle, messageType, [&](kvt_PtpStreamS &stream, uint32_t index) {
        // Goes to idle directly, without the cancelling state that kvt_PtpContractTxCancel sets.
        kvt_PtpContractTxStateSet(&stream, index, KVT_PTP_CONTRACT_TX_IDLE);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpContractTxCancel(kvt_PtpStreamHandleT streamHandle, uint32_t messageType)
{
    return withContract(streamHandle, messageType, [&](kvt_PtpStreamS &stream, uint32_t index) {
        // Acts on the transmit direction whatever the receive side is doing, whereas
        // kvt_PtpContractRxCancel gets here only when the receive contract is idle.
        kvt_PtpContractTxStateSet(&stream, index, KVT_PTP_CONTRACT_TX_CANCELLING);
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpContractStatusGet(kvt_PtpStreamHandleT streamHandle, uint32_t messageType, uint32_t flow,
                                     kvt_PtpContractStatusS *pStatus)
{
    uint32_t index = 0;
    const kvt_StatusE status = indexOf(messageType, &index);
    if (status != KVT_OK)
        return status;
    // Leaves just two values for flow, so the lambda can treat whatever is not transmit as
    // receive.
    if (flow > KVT_PTP_CONTRACT_FLOW_TX) {
        kvt_TraceAlways("%s: Invalid flow=%d\r\n", kvt_W("kvt_PtpContractStatusGet"), kvt_W(flow));
        return KVT_PARAMETER_INVALID;
    }
    KVT_CHECK_POINTER(pStatus);
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &stream) {
        const bool tx = flow == KVT_PTP_CONTRACT_FLOW_TX;
        const kvt_PtpStreamContractS &c = tx ? stream.unicastData.tx[index] : stream.unicastData.rx[index];
        *pStatus = kvt_PtpContractStatusS{};
        pStatus->logInterMessagePeriod = c.logInterval;
        pStatus->durationSec = c.durationSec;
        pStatus->remainingSec = c.secondsRemaining;
        pStatus->destAddr = stream.config.destAddr;
        if (tx) {
            // A Delay_Resp repeats the sequenceId of the Delay_Req it answers, so it has no count
            // of its own to report and gives 0.
            pStatus->sequenceId = messageType == KVT_PTP_V2_MSG_DELAY_RESP ? 0 : stream.config.sequenceId[messageType];
        } else if (messageType == KVT_PTP_V2_MSG_DELAY_RESP) {
            // For the same reason the received Delay_Resp messages follow this stream's own
            // Delay_Req count.
            pStatus->sequenceId = stream.config.sequenceId[KVT_PTP_V2_MSG_DELAY_REQ];
        } else {
            const kvt_PtpStreamMsgIntervalS &m = stream.msgInterval[messageType];
            // Reports the sequenceId expected next, one after the last received. The cast brings
            // the sum back to 16 bits: after 65535 comes 0. As long as nothing valid has been
            // received, 0 is reported too, so the two cases look alike to the caller.
            pStatus->sequenceId = m.lastRxSequenceIdValid == KVT_TRUE ? static_cast<uint16_t>(m.lastRxSequenceId + 1) : 0;
        }
        return KVT_OK;
    });
}

// Puts a transmit contract in place from a status record such as kvt_PtpContractStatusGet fills
// for the transmit flow, creating the stream if the port has none for the address. No request from
// the far end is needed.
kvt_StatusE kvt_PtpContractTxStatusSet(kvt_PtpPortHandleT portHandle, uint32_t messageType,
                                       const kvt_PtpContractStatusS *pStatus, uint32_t *pStreamHandle)
{
    if (pStatus == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pStatus");
        return KVT_INVALID_POINTER;
    }
    // Works from a copy taken before the mutex, so the caller's record is not read while the clock
    // is locked.
    const kvt_PtpContractStatusS st = *pStatus;
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) -> kvt_StatusE {
        kvt_BooleanE rxError = KVT_FALSE;
        // Applies the test of a request to the given duration, so a contract that could not be
        // granted cannot be put in place this way either. rxError is only there to receive the
        // second result and is not used.
        kvt_StatusE status = kvt_PtpUniNegRequestValid(port, messageType, st.durationSec, &rxError);
        uint32_t index = 0;
        if (status == KVT_OK)
            status = indexOf(messageType, &index);
        if (status != KVT_OK)
            return status;
        kvt_PtpStreamS *stream = kvt_PtpPortStreamFindByAddr(port, &st.destAddr);
        if (stream == nullptr) {
            status = kvt_PtpUniNegStreamCreate(port, &st.destAddr, messageType, st.logInterMessagePeriod, nullptr, &stream);
            if (status != KVT_OK)
                return status;
        }
        // The type has passed indexOf by now, so it is in range for the per-type array. The stream
        // continues from the number in the record instead of starting its sequence again.
        stream->config.sequenceId[messageType] = st.sequenceId;
        (void)kvt_PtpStreamGrantedIntervalSet(stream, messageType, st.logInterMessagePeriod);
        kvt_PtpStreamContractS &tx = stream->unicastData.tx[index];
        // These are filled in before the state is set to active, so the state change finds the
        // interval and the time left that belong to the contract.
        tx.logInterval = st.logInterMessagePeriod;
        tx.durationSec = st.durationSec;
        tx.secondsRemaining = st.remainingSec;
        // With no time left the state is not touched, so the values are recorded without starting
        // the contract: a record with durationSec 300 and remainingSec 120 becomes active with 120
        // seconds to run, one with remainingSec 0 does not.
        if (st.remainingSec != 0)
            kvt_PtpContractTxStateSet(stream, index, KVT_PTP_CONTRACT_TX_ACTIVE);
        // The handle is optional; it is of most use when the stream has just been created.
        if (pStreamHandle != nullptr)
            *pStreamHandle = stream->handle;
        return KVT_OK;
    });
}
