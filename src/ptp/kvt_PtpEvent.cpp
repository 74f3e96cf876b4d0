/* Events, hardware commands and the transmit path of the PTP engine. */
#include "kvt_PtpEvent.h"
#include "kvt_PtpFmt.h"

#include <array>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpTimer.h"
#include "kvt_Trace.h"

namespace {


/* ---- Hardware commands ------------------------------------------------------------ */

/* The failure text of each command. */
constexpr std::array<const char *, KVT_PTP_HW_CMD_NUM> hwCmdFailText = {
    "   (ERROR) KVT_PTP_HW_CMD_CLOCK_TIME_GET handler failed with status = %ld.",
    "   (ERROR) KVT_PTP_HW_CMD_CLOCK_TIME_SET handler failed with status = %ld.",
    "   (ERROR) KVT_PTP_HW_CMD_PHYSICAL_ADDR_GET handler failed with status = %ld.",
    "   (ERROR) KVT_PTP_HW_CMD_LOCK_STATUS_GET handler failed with status = %ld.",
    "   (ERROR) KVT_PTP_HW_CMD_CLOCK_STABILITY_GET handler failed with status = %ld.",
    "   (ERROR) TIMESET_STATUS_GET handler failed with status = %ld.",
    "   (ERROR) PLL_PERF_DATA_GET handler failed with status = %ld.",
};

/* Runs one command through the clock's command function. */
kvt_StatusE hwCmdRun(const kvt_PtpClockS *clock, kvt_PtpHwCmdE cmd, void *record)
{
    // A missing function and a failing one give different results: KVT_NOT_INITIALISED when none
    // is configured, KVT_HW_CMD_FAILED when it ran and returned an error.
    const kvt_PtpHwCmdFnT fn = clock->config.hwCmdFn;
    if (fn == nullptr) {
        kvt_TraceAlways("   (ERROR) No hardware command function defined.\r\n");
        return KVT_NOT_INITIALISED;
    }
    const kvt_StatusE status = fn(cmd, record);
    if (status != KVT_OK) {
        // The function's own status goes only into the trace; callers get the one general code.
        // cmd picks the text, so the texts must stay in the order of the command numbers, and each
        // takes a long.
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, hwCmdFailText[cmd], kvt_W(static_cast<long>(status)));
        return KVT_HW_CMD_FAILED;
    }
    return KVT_OK;
}

void *hwContextOf(const kvt_PtpClockS *clock)
{
    return clock == nullptr ? nullptr : clock->config.extData;
}

// NULL stands for any broken link on the way from stream to port to clock. The event senders pass
// the result straight to hasCallback, which refuses NULL, so once that check has passed they may
// use stream, stream->port and the clock without further tests.
kvt_PtpClockS *clockOfStream(const kvt_PtpStreamS *stream)
{
    return (stream == nullptr || stream->port == nullptr) ? nullptr : stream->port->clock;
}

// Tested first by most senders so that no record is built when nobody would receive it.
bool hasCallback(const kvt_PtpClockS *clock)
{
    return clock != nullptr && clock->config.eventCallback != nullptr;
}

/* Port fault texts. */
constexpr std::array<const char *, KVT_PTP_PORT_FAULT_TYPE_MAX + 1> portFaultText = {
    "Error sending Follow_Up packet",   "Error sending Sync packet",
    "Error sending Announce packet",    "Error sending Delay_Req packet",
    "Error sending Delay_Resp packet",  "Error sending PDelay_Req packet",
    "Error sending Peer Delay_Resp packet", "Error sending Signaling packet",
    "Error sending Management packet",  "User Forced Port into Faulty",
};

/* Last squelch value sent per clock (event 12); none sent yet after the
 * clock's create event. */
constexpr uint32_t SQUELCH_NONE_SENT = 0xFFFFFFFFu;
std::array<uint32_t, KVT_PTP_MAX_CLOCKS> lastSquelchSent = {SQUELCH_NONE_SENT};

/* Message types whose transmit counter the transmit path advances: Sync,
 * Delay_Req, Pdelay_Req, Announce, Signaling. */
constexpr uint32_t SEQUENCE_ADVANCE_MASK = 0x1807;

/* The first foreign master record of a stream, and the qualified records of
 * the clock's foreign master table in table order (kvt_PtpFmt). */
bool firstForeignMasterOfStream(const kvt_PtpStreamS *stream, kvt_PtpBmcaCandidateS *candidate)
{
    return kvt_PtpFmtStreamCandidate(stream, candidate) == KVT_TRUE;
}

// Returns the number of entries filled from the start of the array, which the BMCA update then
// uses as the index of the first free slot for virtual ports.
uint32_t foreignMasterCandidatesAdd(kvt_PtpClockS *clock, kvt_PtpBmcaCandidateS *candidates, uint32_t max)
{
    return kvt_PtpFmtCandidatesAdd(clock, candidates, max);
}

/* The comparison record a virtual port offers. */
void virtualPortCompareData(const kvt_PtpPortS *port, kvt_PtpBmcCompareDataS *data)
{
    // A virtual port takes its record from configuration instead of a received Announce, so the
    // whole record is cleared first and members not assigned here read as zero.
    const kvt_PtpVirtualPortCreateS &v = port->virtualConfig;
    memset(data, 0, sizeof *data);
    data->grandmasterPriority1 = v.priority1;
    data->grandmasterPriority2 = v.priority2;
    memcpy(data->grandmasterIdentity, v.clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    data->clockClass = v.clockQuality.clockClass;
    data->clockAccuracy = v.clockQuality.clockAccuracy;
    data->offsetScaledLogVariance = v.clockQuality.offsetScaledLogVariance;
    data->stepsRemoved = v.stepsRemoved;
    data->currentUtcOffset = static_cast<uint32_t>(static_cast<int32_t>(v.timeProperties.currentUtcOffset));
    data->currentUtcOffsetValid = v.timeProperties.currentUtcOffsetValid;
    data->leap59 = v.timeProperties.leap59;
    data->leap61 = v.timeProperties.leap61;
    data->timeTraceable = v.timeProperties.timeTraceable;
    data->frequencyTraceable = v.timeProperties.frequencyTraceable;
    data->ptpTimescale = v.timeProperties.ptpTimescale;
    data->timeSource = v.timeProperties.timeSource;
    data->synchronizationUncertain = v.timeProperties.synchronizationUncertain;
    // Sender and receiver both carry this port's clock identity; the sender differs only by having
    // port number 0.
    data->sender = port->portDS.portIdentity;
    data->sender.portNumber = 0;
    data->receiver = port->portDS.portIdentity;
}

} // namespace

const char *kvt_PtpPortFaultTypeToStr(uint32_t faultType)
{
    // The bound is inclusive because the text table has KVT_PTP_PORT_FAULT_TYPE_MAX + 1 entries.
    // NULL tells kvt_PtpPortFaultSet that the type is unknown.
    return faultType <= KVT_PTP_PORT_FAULT_TYPE_MAX ? portFaultText[faultType] : nullptr;
}

/* ---- Hardware-command wrappers ------------------------------------------------------------ */
kvt_StatusE kvt_PtpClockTimeGet(kvt_PtpClockS *clock, uint32_t purpose, kvt_TimeStampS *pTime)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 4, "kvt_PtpClockTimeGet:");
    // As in the wrappers that follow, NULL arguments are refused before the hardware is asked, and
    // the command works on a zeroed local record.
    if (clock == nullptr || pTime == nullptr)
        return KVT_INVALID_POINTER;
    kvt_PtpHwCmdTimeGetS rec{};
    rec.clockHandle = clock->handle;
    rec.twoStepFlag = clock->defaultDS.twoStepFlag;
    rec.purpose = purpose;
    rec.hwContext = hwContextOf(clock);
    const kvt_StatusE status = hwCmdRun(clock, KVT_PTP_HW_CMD_CLOCK_TIME_GET, &rec);
    // The caller's time is written only on success, so after a failure it still holds what it held
    // before.
    if (status == KVT_OK)
        *pTime = rec.time;
    return status;
}

kvt_StatusE kvt_PtpClockTimeSet(kvt_PtpClockS *clock, const kvt_TimeStampS *pTime)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpClockTimeSet:");
    if (clock == nullptr || pTime == nullptr)
        return KVT_INVALID_POINTER;
    kvt_PtpHwCmdTimeSetS rec{};
    rec.clockHandle = clock->handle;
    rec.hwContext = hwContextOf(clock);
    // The time is copied into the record, so the command function never gets a pointer to the
    // caller's const value.
    rec.time = *pTime;
    return hwCmdRun(clock, KVT_PTP_HW_CMD_CLOCK_TIME_SET, &rec);
}

kvt_StatusE kvt_PtpPortPhysicalAddrGet(kvt_PtpPortS *port, char *protocol, uint16_t *length, uint8_t *address)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpPortPhysicalAddrGet:");
    if (port == nullptr || port->clock == nullptr || protocol == nullptr || length == nullptr || address == nullptr)
        return KVT_INVALID_POINTER;
    // This command is addressed by port: it carries the port's handle and extData, not the clock's
    // hardware context that the clock commands carry.
    kvt_PtpHwCmdPhysAddrS rec{};
    rec.portHandle = port->handle;
    rec.portExtData = port->config.extData;
    const kvt_StatusE status = hwCmdRun(port->clock, KVT_PTP_HW_CMD_PHYSICAL_ADDR_GET, &rec);
    if (status == KVT_OK) {
        // One byte less than the field is copied and the end is set by hand, so the caller's text
        // is terminated even if the command filled the whole field. The protocol buffer must hold
        // KVT_PTP_PHYS_PROTOCOL_LEN bytes.
        memcpy(protocol, rec.physicalLayerProtocol, KVT_PTP_PHYS_PROTOCOL_LEN - 1);
        protocol[KVT_PTP_PHYS_PROTOCOL_LEN - 1] = '\0';
        *length = rec.physicalAddressLength;
        // The full address field is copied whatever length was reported, so the caller's buffer
        // must have room for KVT_PTP_PHYS_ADDRESS_LEN bytes.
        memcpy(address, rec.physicalAddress, KVT_PTP_PHYS_ADDRESS_LEN);
    }
    return status;
}

kvt_StatusE kvt_PtpClockLockStatusGet(kvt_PtpClockS *clock, uint32_t *pStatus)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 4, "kvt_PtpClockLockStatusGet:");
    if (clock == nullptr || pStatus == nullptr)
        return KVT_INVALID_POINTER;
    kvt_PtpHwCmdLockStatusS rec{};
    rec.clockHandle = clock->handle;
    rec.hwContext = hwContextOf(clock);
    const uint32_t profile = clock->config.profile;
    // The command is told whether phase lock matters: 1 for a profile that kvt_PtpProfileIsG8275
    // accepts, 0 for the others. The profile number goes along for a finer choice.
    rec.phaseLockRequired = kvt_PtpProfileIsG8275(profile) ? 1 : 0;
    rec.profile = profile;
    const kvt_StatusE status = hwCmdRun(clock, KVT_PTP_HW_CMD_LOCK_STATUS_GET, &rec);
    if (status == KVT_OK)
        *pStatus = rec.lockStatus;
    return status;
}

kvt_StatusE kvt_PtpClockStabilityStatusGet(kvt_PtpClockS *clock, uint32_t *pOut1, uint32_t *pOut2)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 4, "kvt_PtpClockStabilityStatusGet:");
    if (clock == nullptr || pOut1 == nullptr || pOut2 == nullptr)
        return KVT_INVALID_POINTER;
    kvt_PtpHwCmdStabilityS rec{};
    rec.clockHandle = clock->handle;
    rec.hwContext = hwContextOf(clock);
    const kvt_StatusE status = hwCmdRun(clock, KVT_PTP_HW_CMD_CLOCK_STABILITY_GET, &rec);
    // Both outputs come from one command, so they describe the same moment and are either both
    // written or both left alone.
    if (status == KVT_OK) {
        *pOut1 = rec.serverStability;
        *pOut2 = rec.phaseStability;
    }
    return status;
}

kvt_StatusE kvt_PtpClockTimeSetStatusGet(kvt_PtpClockS *clock, uint32_t *pStatus)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 4, "kvt_PtpClockTimeSetStatusGet:");
    if (clock == nullptr || pStatus == nullptr)
        return KVT_INVALID_POINTER;
    kvt_PtpHwCmdTimeSetStatusS rec{};
    rec.clockHandle = clock->handle;
    rec.hwContext = hwContextOf(clock);
    // Besides the status code, the only result is the word the command left in the record; this
    // wrapper passes it on without interpreting it.
    const kvt_StatusE status = hwCmdRun(clock, KVT_PTP_HW_CMD_TIMESET_STATUS_GET, &rec);
    if (status == KVT_OK)
        *pStatus = rec.status;
    return status;
}

kvt_StatusE kvt_PtpClockPerformanceGet(kvt_PtpClockS *clock, kvt_PtpPllPerfDataS *pPerf)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 4, "kvt_PtpClockPerformanceGet:");
    if (clock == nullptr || pPerf == nullptr)
        return KVT_INVALID_POINTER;
    kvt_PtpHwCmdPllPerfS rec{};
    rec.clockHandle = clock->handle;
    rec.hwContext = hwContextOf(clock);
    const kvt_StatusE status = hwCmdRun(clock, KVT_PTP_HW_CMD_PLL_PERF_DATA_GET, &rec);
    // The whole performance record is copied at once, so the caller never sees a partly updated
    // one.
    if (status == KVT_OK)
        *pPerf = rec.perf;
    return status;
}

/* ---- Transmit -------------------------------------------------------------------------------- */
uint32_t kvt_PtpTransmitMsg(const uint8_t *buffer, uint16_t length, uint32_t msgClass, kvt_PtpPortS *port,
                            const kvt_PtpPortAddressS *dest, kvt_PtpStreamS *stream, uint32_t messageType)
{
    // A return of 1 means only that there is no port or no transmit function. A message that is
    // dropped, malformed or refused by the transmit function still returns 0; a refused send is
    // visible in port->lastTxError, which a later good send does not reset here.
    if (port == nullptr) {
        kvt_TraceAlways("   (ERROR) No message transmit function defined.\r\n");
        return 1;
    }
    kvt_PtpClockS *clock = port->clock;
    // With receiving disabled the message is dropped without a trace, and no counter or sequence
    // number moves.
    if (clock == nullptr || clock->rxEnable == 0)
        return 0;
    if (port->config.txMsgFn == nullptr) {
        kvt_TraceAlways("   (ERROR) No message transmit function defined.\r\n");
        return 1;
    }
    // The lower bound makes the header reads below valid, including bytes 6 and 7. The upper bound
    // guarantees that message and trailer fit in the local array used for IPv6.
    if (buffer == nullptr || length < KVT_PTP_V2_HEADER_LEN || length > KVT_PTP_TX_MAX_LEN) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "   (ERROR) Message type %u not sent: no packed message (length %u).",
                     kvt_W(messageType), kvt_W(length));
        return 0;
    }

    kvt_PtpTxInfoS info{};
    info.portHandle = port->handle;
    info.streamHandle = stream != nullptr ? stream->handle : KVT_PTP_STREAM_HANDLE_NONE;
    info.hwContext = hwContextOf(clock);
    info.portExtData = port->config.extData;
    info.streamExtData = stream != nullptr ? stream->config.extData : nullptr;
    info.localAddr = port->config.localAddr;
    // An address given by the caller wins over the stream's configured one. With neither a dest
    // nor a stream, the address stays zeroed from the record's initialisation.
    if (dest != nullptr)
        info.destAddr = *dest;
    else if (stream != nullptr)
        info.destAddr = stream->config.destAddr;
    info.msgClass = msgClass;
    info.messageType = messageType;
    // Read from the packed bytes and not from the stream, whose counter may move a few lines
    // below, so the transmit function is told the number that is really in the message.
    info.sequenceId = kvt_PtpV2MsgSequenceIdGet(buffer);
    // The flag field is big-endian in the header: bytes 0x02 and 0x08 give 0x0208.
    info.flagField = static_cast<uint16_t>((buffer[6] << 8) | buffer[7]);

    // The per-stream arrays are indexed by message type, so a type out of range, or a message
    // without a stream, must skip them. The same condition guards the correction after a failed
    // send.
    const bool perType = stream != nullptr && messageType < KVT_PTP_NUM_MSG_TYPES;
    if (perType) {
        // The mask has one bit per type. For Announce, type 11, the shift gives 3, whose low bit
        // is set, so the number advances; for Follow_Up, type 8, it gives 0x18 and the number
        // stays, as a Follow_Up carries the number of its Sync. The counter wraps from 65535 to 0
        // and is not taken back if the send fails.
        if ((SEQUENCE_ADVANCE_MASK >> messageType) & 1u)
            stream->config.sequenceId[messageType] = static_cast<uint16_t>(stream->config.sequenceId[messageType] + 1);
        // Counted before the send and taken back on failure, so while the transmit function runs
        // the message already counts as sent.
        stream->counters.msg[messageType].tx++;
        uint8_t *last = stream->lastTxMsg[messageType];
        const uint16_t kept = length < KVT_PTP_STREAM_LAST_TX_BYTES ? length
                                                                   : static_cast<uint16_t>(KVT_PTP_STREAM_LAST_TX_BYTES);
        // Clearing first keeps the tail of an earlier, longer message from showing behind a
        // shorter one. The copy is made before the send, so it also holds messages that then
        // failed, and it never includes the IPv6 trailer.
        memset(last, 0, KVT_PTP_STREAM_LAST_TX_BYTES);
        memcpy(last, buffer, kept);
    }

    const uint8_t *out = buffer;
    uint16_t outLength = length;
    std::array<uint8_t, KVT_PTP_TX_MAX_LEN + KVT_PTP_TX_TRAILER_LEN> withTrailer;
    // The test uses the address chosen above, so a stream's default destination gets the trailer
    // as well. The const input cannot be extended in place, hence the local copy, which lives only
    // until this function returns: the transmit function must not keep the pointer.
    if (info.destAddr.networkProtocol == KVT_PTP_NETWORK_PROTOCOL_UDP_IPV6) {
        /* IEEE 1588 Annex E: two bytes after the message. */
        memcpy(withTrailer.data(), buffer, length);
        memset(withTrailer.data() + length, 0, KVT_PTP_TX_TRAILER_LEN);
        out = withTrailer.data();
        outLength = static_cast<uint16_t>(length + KVT_PTP_TX_TRAILER_LEN);
    }

    // The length passed includes the trailer: a 44-byte message to an IPv6 address goes out as 44
    // plus KVT_PTP_TX_TRAILER_LEN bytes.
    const kvt_StatusE status = port->config.txMsgFn(out, outLength, &info);
    if (status != KVT_OK) {
        /* One line per failed send: a flood to peers that cannot be reached
         * would repeat it without end, so it is bounded in rate. */
        KVT_TRACE_LOG_RATED(KVT_TRACE_MOD_PTP, 1, "   (ERROR) Message transmit failed with status=%d.", kvt_W(status));
        port->lastTxError = status;
        if (perType)
            stream->counters.msg[messageType].tx--;
        // Busy sends are counted here, and kvt_PtpPortTxDrop leaves them out for that reason;
        // counting in both places would double them. The counter stops at its maximum instead of
        // wrapping to 0.
        if (status == KVT_PTP_TX_BUSY && port->txDropped != 0xFFFFFFFFu)
            port->txDropped++; /* dropped for want of room, whatever the sender does next */
    }
    return 0;
}

/* ---- Event senders ------------------------------------------------------------------------------ */
void kvt_PtpEventSend(kvt_PtpClockS *clock, kvt_PtpEventE eventId, void *record)
{
    // The callback runs directly in the caller's context, including any mutex the caller holds.
    // Most senders pass a record on their own stack, so the application must copy what it wants to
    // keep before it returns.
    if (hasCallback(clock))
        clock->config.eventCallback(eventId, record);
}

void kvt_PtpEventUnicastRequest(kvt_PtpClockS *clock, uint32_t handle, uint32_t messageType, uint32_t errorType)
{
    if (!hasCallback(clock))
        return;
    // The handle is passed through as given and is not looked up here, so the caller decides what
    // it refers to.
    kvt_PtpEventContractRejectedS rec{};
    rec.handle = handle;
    rec.messageType = messageType;
    rec.errorType = errorType;
    kvt_PtpEventSend(clock, KVT_PTP_EVENT_CONTRACT_REJECTED, &rec);
}

void kvt_PtpEventClockCreate(kvt_PtpClockS *clock)
{
    if (clock == nullptr)
        return;
    // Done before the callback check, so that a clock created again under the same handle does not
    // inherit the last squelch value of its predecessor and have its first event suppressed.
    if (clock->handle < KVT_PTP_MAX_CLOCKS)
        lastSquelchSent[clock->handle] = SQUELCH_NONE_SENT;
    if (!hasCallback(clock))
        return;
    kvt_PtpEventClockS rec{};
    rec.clockHandle = clock->handle;
    rec.profile = clock->config.profile;
    rec.hwContext = hwContextOf(clock);
    rec.localData = clock->localCompare;
    kvt_PtpEventSend(clock, KVT_PTP_EVENT_CLOCK_CREATE, &rec);
}

void kvt_PtpEventPortCreate(kvt_PtpPortS *port)
{
    kvt_PtpClockS *clock = port != nullptr ? port->clock : nullptr;
    // A clock can only have come from a valid port, so passing this check also proves that port is
    // not NULL.
    if (!hasCallback(clock))
        return;
    kvt_PtpPortEventS rec{};
    rec.portHandle = port->handle;
    rec.extData = port->config.extData;
    rec.localAddr = port->config.localAddr;
    rec.isVirtual = port->isVirtual;
    kvt_PtpEventSend(clock, KVT_PTP_EVENT_PORT_CREATE, &rec);
}

void kvt_PtpEventStreamConfig(kvt_PtpStreamS *stream, const uint8_t *creatorData, kvt_PtpStreamCreateS *answer)
{
    kvt_PtpClockS *clock = clockOfStream(stream);
    if (!hasCallback(clock) || answer == nullptr)
        return;
    kvt_PtpEventStreamCreateS rec{};
    rec.clockHandle = clock->handle;
    rec.portHandle = stream->port->handle;
    rec.hwContext = hwContextOf(clock);
    rec.portExtData = stream->port->config.extData;
    rec.localAddr = stream->port->config.localAddr;
    rec.streamHandle = stream->handle;
    // The application gets a pointer to the caller's own structure, not a copy. Whatever the
    // callback writes there is what the caller finds when this function returns.
    rec.pStreamConfig = answer;
    // The copy has the fixed size of the record's field, so creatorData must point to at least
    // that many bytes. NULL leaves the field zeroed.
    if (creatorData != nullptr)
        memcpy(rec.creatorData, creatorData, sizeof rec.creatorData);
    kvt_PtpEventSend(clock, KVT_PTP_EVENT_STREAM_CREATE, &rec);
}

// Takes the callback, handle and context as separate values, so it can be sent without access to
// the clock structure. The other members of the shared clock record, such as the profile, stay
// zero for this event.
void kvt_PtpEventClockDelete(kvt_PtpEventFnT callback, kvt_PtpClockHandleT clockHandle, void *hwContext)
{
    if (callback == nullptr)
        return;
    kvt_PtpEventClockS rec{};
    rec.clockHandle = clockHandle;
    rec.hwContext = hwContext;
    callback(KVT_PTP_EVENT_CLOCK_DELETE, &rec);
}

void kvt_PtpEventStreamStateChange(kvt_PtpStreamS *stream, uint32_t newState)
{
    if (stream == nullptr)
        return;
    // The state is stored before the callback check, so it is kept even when no application
    // listens, and a callback that reads the stream already sees the new state. There is no
    // comparison with the old state: every call reports, so callers should call only on a real
    // change.
    stream->operState = newState;
    stream->reportedOperState = newState;
    kvt_PtpClockS *clock = clockOfStream(stream);
    if (!hasCallback(clock))
        return;
    kvt_PtpEventStreamStateS rec{};
    rec.streamHandle = stream->handle;
    rec.streamExtData = stream->config.extData;
    rec.newState = newState;
    kvt_PtpEventSend(clock, KVT_PTP_EVENT_STREAM_STATE, &rec);
}

void kvt_PtpEventStreamKeepAlive(kvt_PtpStreamS *stream)
{
    if (stream == nullptr)
        return;
    kvt_PtpClockS *clock = clockOfStream(stream);
    if (hasCallback(clock)) {
        kvt_PtpEventKeepAliveS rec{};
        rec.clockHandle = clock->handle;
        rec.profile = clock->config.profile;
        rec.hwContext = hwContextOf(clock);
        // The event is sent only if the stream has a foreign master record and the profile data
        // can be added to it; the profile part is written in place, inside the candidate. If
        // either step fails, the event is dropped with a trace.
        if (firstForeignMasterOfStream(stream, &rec.candidate) &&
            kvt_PtpProfileBmcaDataAdd(&rec.candidate, rec.candidate.profileData.raw) == KVT_OK)
            kvt_PtpEventSend(clock, KVT_PTP_EVENT_STREAM_KEEP_ALIVE, &rec);
        else
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "kvt_PtpEventStreamKeepAlive: No FMT entry for stream (%d)", kvt_W(stream->handle));
    }
    // Reloaded whether or not an event went out, so the next keep-alive falls due after a full
    // interval in every case.
    stream->keepAliveCountdown = stream->config.keepAlive;
}

void kvt_PtpEventStreamDisqualified(kvt_PtpStreamS *stream)
{
    kvt_PtpClockS *clock = clockOfStream(stream);
    if (!hasCallback(clock))
        return;
    // Only the two handles are reported; the record gives no reason for the disqualification.
    kvt_PtpEventStreamDisqualifiedS rec{};
    rec.streamHandle = stream->handle;
    rec.clockHandle = clock->handle;
    kvt_PtpEventSend(clock, KVT_PTP_EVENT_STREAM_DISQUALIFIED, &rec);
}

void kvt_PtpEventClockBmcaUpdate(kvt_PtpClockS *clock, uint32_t force)
{
    if (clock == nullptr)
        return;
    // Three things are needed for an event: a callback, a trigger other than NONE, and either
    // force equal to exactly 1 or a pending update request. Without them the function goes
    // straight to clearing the pending marks at its end.
    if (hasCallback(clock) && clock->config.bmca.updateTrigger != KVT_PTP_BMCA_UPDATE_NONE &&
        (force == 1 || clock->fmtUpdateRequest != KVT_FALSE)) {
        kvt_PtpEventBmcaUpdateS rec{};
        rec.clockHandle = clock->handle;
        kvt_PtpClockLocalCompareDataGet(clock, &rec.localData);
        rec.profile = clock->config.profile;
        rec.hwContext = hwContextOf(clock);
        // Foreign masters come first in the array and virtual ports are appended behind them, so
        // when space runs out it is the virtual ports that are left out.
        uint32_t count = foreignMasterCandidatesAdd(clock, rec.candidateArray, KVT_PTP_BMCA_MAX_CANDIDATES);
        // If the table alone fills the array, the loop below must not start, because its first
        // step would take the slot at index count, one past the last.
        bool limitTraced = count >= KVT_PTP_BMCA_MAX_CANDIDATES;
        if (limitTraced)
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "kvt_PtpEventClockBmcaUpdate: reached limit for numBmcaEntries %u.", kvt_W(count));
        kvt_DListS *head = &clock->portList;
        // The port list is circular and its head lies in the clock, so the walk ends on returning
        // to the head. The NULL test also ends it on a list that was never linked.
        for (kvt_DListS *link = head->next; link != nullptr && link != head && !limitTraced; link = link->next) {
            // The link is embedded in the port, so the port's address is found by subtracting the
            // offset of clockLink. The head has no port around it and must never reach this line.
            kvt_PtpPortS *port = reinterpret_cast<kvt_PtpPortS *>(reinterpret_cast<uint8_t *>(link) -
                                                                  offsetof(kvt_PtpPortS, clockLink));
            // Real ports are represented by their foreign master records, and a virtual port with
            // its ptsf mark set does not take part.
            if (port->isVirtual == KVT_FALSE || port->virtualConfig.ptsf != KVT_FALSE)
                continue;
            kvt_PtpBmcaCandidateS &cand = rec.candidateArray[count];
            // The slot is used before it is counted. When the profile step refuses the port, count
            // stays and the next port reuses the same slot, so what the refused one left must be
            // cleared.
            memset(&cand, 0, sizeof cand);
            cand.streamHandle = KVT_PTP_STREAM_HANDLE_NONE;
            virtualPortCompareData(port, &cand.compareData);
            if (kvt_PtpProfileBmcaVirtualPortAdd(port, cand.profileData.raw) != KVT_OK)
                continue;
            // The count is tested right after it grows: adding the last free entry sets the limit
            // mark, which ends the loop before another slot is taken.
            if (++count >= KVT_PTP_BMCA_MAX_CANDIDATES) {
                kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "kvt_PtpEventClockBmcaUpdate: reached limit for numBmcaEntries %u.",
                             kvt_W(count));
                limitTraced = true;
            }
        }
        rec.numCandidates = static_cast<uint16_t>(count);
        // With no candidates the pointer is NULL, so an application can test either member.
        // Otherwise it points into this local record and is valid only during the callback.
        rec.candidates = count == 0 ? nullptr : rec.candidateArray;
        kvt_PtpEventSend(clock, KVT_PTP_EVENT_BMCA_UPDATE, &rec);
        // Restarting a running timer puts the next timed update a full period after this event. A
        // timer that is not running is left stopped.
        if (kvt_PtpTimerActive(&clock->bmcaUpdateTimer))
            kvt_PtpTimerRestart(&clock->bmcaUpdateTimer);
    }
    clock->fmtUpdateRequest = KVT_FALSE;
    if (clock->fmt != nullptr)
        clock->fmt->changed = 0;
}

void kvt_PtpEventServoData(kvt_PtpStreamS *stream, kvt_PtpEventServoDataS *servo)
{
    kvt_PtpClockS *clock = clockOfStream(stream);
    // The caller owns this record and has filled in the servo values; only the stream's handle and
    // extData are added here. Without a callback the record is not touched.
    if (servo == nullptr || !hasCallback(clock))
        return;
    servo->streamHandle = stream->handle;
    servo->streamExtData = stream->config.extData;
    kvt_PtpEventSend(clock, KVT_PTP_EVENT_SERVO_DATA, servo);
}

void kvt_PtpEventRxMsgRateTooLow(kvt_PtpStreamS *stream, uint32_t messageType, uint32_t rxCount,
                                 uint32_t expectedCount)
{
    kvt_PtpClockS *clock = clockOfStream(stream);
    if (!hasCallback(clock))
        return;
    kvt_PtpEventRxRateS rec{};
    rec.streamHandle = stream->handle;
    rec.streamExtData = stream->config.extData;
    rec.messageType = messageType;
    // The period reported is a constant, so the caller must have gathered both counts over that
    // same span.
    rec.period = KVT_PTP_RX_RATE_PERIOD_SEC;
    rec.rxCount = rxCount;
    rec.expectedCount = expectedCount;
    kvt_PtpEventSend(clock, KVT_PTP_EVENT_RX_RATE_LOW, &rec);
}

void kvt_PtpEventSquelch(kvt_PtpClockS *clock, uint32_t squelch)
{
    // While squelch events are disabled the remembered value does not change either, so after
    // enabling, the next call is compared with the last value really sent. The handle check
    // protects the array index.
    if (!hasCallback(clock) || clock->config.telecom.evtSquelchEn == KVT_FALSE || clock->handle >= KVT_PTP_MAX_CLOCKS)
        return;
    // Only changes are reported: after a create event, the calls 1, 1, 0 send 1 and then 0.
    if (lastSquelchSent[clock->handle] == squelch)
        return;
    // Stored before the callback runs, so a nested call with the same value sends nothing more.
    lastSquelchSent[clock->handle] = squelch;
    kvt_PtpEventSquelchS rec{};
    rec.clockHandle = clock->handle;
    rec.hwContext = hwContextOf(clock);
    rec.squelch = squelch;
    kvt_PtpEventSend(clock, KVT_PTP_EVENT_SQUELCH, &rec);
}

void kvt_PtpEventMsgIntervalChange(kvt_PtpStreamS *stream, uint32_t messageType, int8_t prevLogInterval,
                                   int8_t newLogInterval)
{
    kvt_PtpClockS *clock = clockOfStream(stream);
    if (!hasCallback(clock))
        return;
    // Both intervals are base 2 logarithms of seconds, so a change from 0 to -3 means going from
    // one message a second to eight. The two are not compared here; the caller decides that there
    // was a change.
    kvt_PtpEventMsgIntervalS rec{};
    rec.streamHandle = stream->handle;
    rec.streamExtData = stream->config.extData;
    rec.messageType = messageType;
    rec.prevLogInterval = prevLogInterval;
    rec.newLogInterval = newLogInterval;
    kvt_PtpEventSend(clock, KVT_PTP_EVENT_MSG_INTERVAL, &rec);
}

void kvt_PtpEventParentDsChange(kvt_PtpClockS *clock, const kvt_PtpParentDS *parentDS)
{
    if (!hasCallback(clock))
        return;
    kvt_PtpEventParentDsS rec{};
    rec.clockHandle = clock->handle;
    memcpy(rec.clockIdentity, clock->defaultDS.clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    rec.hwContext = hwContextOf(clock);
    // Passing a data set lets the caller report one other than the clock's current set; NULL
    // reports the current one. Either way the record holds a copy.
    rec.parentDS = parentDS != nullptr ? *parentDS : clock->parentDS;
    kvt_PtpEventSend(clock, KVT_PTP_EVENT_PARENT_DS, &rec);
}

void kvt_PtpEventUnicastGrant(kvt_PtpStreamS *stream, uint32_t messageType, uint32_t direction,
                              int8_t logInterMessagePeriod, uint32_t durationField, uint32_t renewal)
{
    kvt_PtpClockS *clock = clockOfStream(stream);
    if (!hasCallback(clock))
        return;
    // The grant's values are handed on as received, with no range check or conversion, so the
    // application sees the period as a logarithm and the duration as the caller gave it.
    kvt_PtpEventUnicastGrantS rec{};
    rec.streamHandle = stream->handle;
    rec.streamExtData = stream->config.extData;
    rec.messageType = messageType;
    rec.direction = direction;
    rec.logInterMessagePeriod = logInterMessagePeriod;
    rec.durationField = durationField;
    rec.renewal = renewal;
    kvt_PtpEventSend(clock, KVT_PTP_EVENT_UNICAST_GRANT, &rec);
}

void kvt_PtpEventUnicastContractExpired(kvt_PtpStreamS *stream, uint32_t messageType, uint32_t direction)
{
    kvt_PtpClockS *clock = clockOfStream(stream);
    if (!hasCallback(clock))
        return;
    // The direction goes along with the message type because one stream can hold contracts for the
    // same type both as granter and as receiver.
    kvt_PtpEventContractExpiredS rec{};
    rec.streamHandle = stream->handle;
    rec.streamExtData = stream->config.extData;
    rec.messageType = messageType;
    rec.direction = direction;
    kvt_PtpEventSend(clock, KVT_PTP_EVENT_CONTRACT_EXPIRED, &rec);
}

void kvt_PtpEventPdelayResp(kvt_PtpStreamS *stream, const kvt_TimeStampS *rxTs, uint16_t sequenceId,
                            const kvt_PtpPortIdentityS *requestingPortIdentity,
                            const kvt_PtpPortIdentityS *sourcePortIdentity)
{
    kvt_PtpClockS *clock = clockOfStream(stream);
    if (!hasCallback(clock))
        return;
    kvt_PtpEventMultiplePeerRespS rec{};
    rec.streamHandle = stream->handle;
    rec.streamExtData = stream->config.extData;
    rec.portIdentity = stream->port->portDS.portIdentity;
    rec.portExtData = stream->port->config.extData;
    // The timestamp and both identities are optional. The record starts zeroed, so a missing one
    // reads as all zeros and the application cannot tell it from a real zero value.
    if (rxTs != nullptr)
        rec.rxTs = *rxTs;
    rec.sequenceId = sequenceId;
    if (requestingPortIdentity != nullptr)
        rec.requestingPortIdentity = *requestingPortIdentity;
    if (sourcePortIdentity != nullptr)
        rec.sourcePortIdentity = *sourcePortIdentity;
    kvt_PtpEventSend(clock, KVT_PTP_EVENT_MULTIPLE_PEER_RESP, &rec);
    if (kvt_PtpProfileIs8021As(clock->config.profile))
        kvt_PtsfFlagSet(stream->handle, KVT_PTSF_PDELAY_MULTIPLE_RESPONSES_RECEIVED, 1);
}

void kvt_PtpEventTlvReceived(kvt_PtpPortS *port, kvt_PtpStreamS *stream, const kvt_PtpV2MsgS *msg,
                             const uint8_t *tlv, uint16_t tlvLength)
{
    kvt_PtpClockS *clock = port != nullptr ? port->clock : nullptr;
    if (!hasCallback(clock))
        return;
    kvt_PtpEventTlvS rec{};
    rec.clockHandle = clock->handle;
    rec.portHandle = port->handle;
    // A TLV may arrive without a known stream; the NONE handle then stands in for it, as it does
    // for a management TLV.
    rec.streamHandle = stream != nullptr ? stream->handle : KVT_PTP_STREAM_HANDLE_NONE;
    rec.portIdentity = port->portDS.portIdentity;
    rec.hwContext = hwContextOf(clock);
    rec.portExtData = port->config.extData;
    if (msg != nullptr)
        rec.msg = *msg;
    // The length reported is four more than the one passed in, the size of a TLV's type and length
    // words: 10 becomes 14. kvt_PtpEventMgmtTlvReceived passes its length on unchanged.
    rec.tlvLength = static_cast<uint16_t>(tlvLength + 4);
    // The message is copied into the record, but the TLV bytes are not: this is the caller's
    // pointer, good only as long as the caller's buffer.
    rec.tlv = tlv;
    kvt_PtpEventSend(clock, KVT_PTP_EVENT_TLV_RECEIVED, &rec);
}

namespace {
// Fills the part that the leap second and UTC offset events share. A NULL current means the
// clock's own data set, which lets a caller report one that differs from it.
void timePropertiesRecord(kvt_PtpClockS *clock, const kvt_PtpTimePropertiesDS *current, kvt_PtpEventTimePropertiesS *rec)
{
    rec->clockHandle = clock->handle;
    rec->configTimeProperties = clock->config.timeProperties;
    rec->currentTimeProperties = current != nullptr ? *current : clock->timePropertiesDS;
    // Building the record runs a hardware command. A failed read does not stop the event: the time
    // is set to zero, because kvt_PtpClockTimeGet leaves its output alone on failure.
    if (kvt_PtpClockTimeGet(clock, KVT_PTP_TIME_GET_OTHER, &rec->clockTime) != KVT_OK)
        memset(&rec->clockTime, 0, sizeof rec->clockTime);
    rec->hwContext = hwContextOf(clock);
}
} // namespace

void kvt_PtpEventTimePropertiesChange(kvt_PtpClockS *clock, const kvt_PtpTimePropertiesDS *current,
                                      uint32_t prevLeap59, uint32_t prevLeap61)
{
    if (!hasCallback(clock))
        return;
    kvt_PtpEventTimePropertiesS rec{};
    timePropertiesRecord(clock, current, &rec);
    // Only the leap part of previous is filled here and only the utc part in the UTC offset event,
    // so a receiver must choose by event id. The old values have to come from the caller, as the
    // record otherwise holds only the configured and the current sets.
    rec.previous.leap.leap59 = prevLeap59;
    rec.previous.leap.leap61 = prevLeap61;
    kvt_PtpEventSend(clock, KVT_PTP_EVENT_LEAP_CHANGE, &rec);
}

void kvt_PtpEventUtcOffsetChange(kvt_PtpClockS *clock, const kvt_PtpTimePropertiesDS *current,
                                 uint16_t prevCurrentUtcOffset, uint32_t prevCurrentUtcOffsetValid)
{
    if (!hasCallback(clock))
        return;
    kvt_PtpEventTimePropertiesS rec{};
    timePropertiesRecord(clock, current, &rec);
    // The old offset and its valid mark are reported together, since a change of either one alters
    // what the offset means to the application.
    rec.previous.utc.currentUtcOffset = prevCurrentUtcOffset;
    rec.previous.utc.currentUtcOffsetValid = prevCurrentUtcOffsetValid;
    kvt_PtpEventSend(clock, KVT_PTP_EVENT_UTC_OFFSET_CHANGE, &rec);
}

void kvt_PtpEventAnnounceReceived(kvt_PtpPortS *port, const kvt_PtpV2MsgS *announce)
{
    kvt_PtpClockS *clock = port != nullptr ? port->clock : nullptr;
    if (!hasCallback(clock))
        return;
    // The event sent is the one for the steps-removed limit, and the limit goes along in the
    // record. No comparison is made here: the caller must already have found that this Announce
    // reaches it.
    kvt_PtpEventMaxStepsRemovedS rec{};
    rec.clockHandle = clock->handle;
    if (announce != nullptr)
        rec.announce = *announce;
    rec.portIdentity = port->portDS.portIdentity;
    rec.maxStepsRemoved = clock->config.maxStepsRemoved;
    rec.hwContext = hwContextOf(clock);
    kvt_PtpEventSend(clock, KVT_PTP_EVENT_MAX_STEPS_REMOVED, &rec);
}

void kvt_PtpEventMgmtTlvReceived(kvt_PtpPortS *port, kvt_PtpStreamS *stream, uint16_t managementId,
                                 const kvt_PtpV2MsgS *msg, const uint8_t *tlv, uint16_t tlvLength)
{
    kvt_PtpClockS *clock = port != nullptr ? port->clock : nullptr;
    if (!hasCallback(clock))
        return;
    kvt_PtpEventMgmtTlvS rec{};
    rec.clockHandle = clock->handle;
    rec.portHandle = port->handle;
    rec.streamHandle = stream != nullptr ? stream->handle : KVT_PTP_STREAM_HANDLE_NONE;
    rec.portIdentity = port->portDS.portIdentity;
    // The management id is given separately, so the application can choose its handling without
    // parsing the TLV bytes.
    rec.managementId = managementId;
    if (msg != nullptr)
        rec.msg = *msg;
    rec.tlvLength = tlvLength;
    rec.tlv = tlv;
    kvt_PtpEventSend(clock, KVT_PTP_EVENT_MGMT_TLV_RECEIVED, &rec);
}

void kvt_PtpEventFollowUpInfoChange(kvt_PtpClockS *clock, uint32_t streamHandle,
                                    const kvt_Ptp802p1FollowUpInfoS *previous, const kvt_Ptp802p1FollowUpInfoS *current)
{
    if (!hasCallback(clock))
        return;
    kvt_PtpEventFollowUpInfoS rec{};
    rec.streamHandle = streamHandle;
    /* Who the information comes from, as the clock knows it now: the
     * application need not read the clock's data outside its mutex. */
    if (streamHandle != KVT_PTP_STREAM_HANDLE_NONE)
        memcpy(rec.grandmasterIdentity, clock->parentDS.grandmasterIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    // Either side may be NULL, for instance when there was no earlier information; that side is
    // then reported as all zeros.
    if (previous != nullptr)
        rec.previous = *previous;
    if (current != nullptr)
        rec.current = *current;
    kvt_PtpEventSend(clock, KVT_PTP_EVENT_FOLLOW_UP_INFO, &rec);
}

bool kvt_PtpPortTxDrop(kvt_StatusE status, kvt_PtpPortS *port, bool unicastPeer)
{
    // Returns true when the failure is to be tolerated: a busy transmitter for any peer, or any
    // error towards a unicast peer. The status is taken to be a failure and is not tested for
    // KVT_OK, so this must be called only after a send has failed.
    if (port == nullptr || (!unicastPeer && status != KVT_PTP_TX_BUSY))
        return false;
    // A unicast peer that cannot be reached is counted here, once per call, up to the maximum.
    if (status != KVT_PTP_TX_BUSY && port->txDropped != 0xFFFFFFFFu) /* a busy one is counted at its send */
        port->txDropped++;
    return true;
}

bool kvt_PtpPortTxFailed(kvt_StatusE status, uint32_t faultType, kvt_PtpPortS *port, bool unicastPeer)
{
    // True is returned only when the port was really put into the faulty state. A busy status or a
    // unicast peer ends here with false, having passed through the drop count; another error on a
    // multicast send goes on to the fault below.
    if (port == nullptr || kvt_PtpPortTxDrop(status, port, unicastPeer))
        return false;
    // The fault is recorded and reported first, so its event callback runs while the port is still
    // in its previous state.
    kvt_PtpPortFaultSet(status, faultType, port);
    kvt_PtpV2SetPortState(port, KVT_PTP_PORT_OPER_FAULTY);
    return true;
}

void kvt_PtpPortFaultSet(kvt_StatusE status, uint32_t faultType, kvt_PtpPortS *port)
{
    if (port == nullptr)
        return;
    // The fault data is stored before the event goes out, so a callback that looks at the port
    // finds it up to date. This function does not change the port's state; that is left to the
    // caller.
    port->lastFaultType = faultType;
    port->lastTxError = status;
    if (port->faultCount != 0xFFFFFFFFu)
        port->faultCount++;
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "Port number %d faulty", kvt_W(port->portDS.portIdentity.portNumber));
    const char *text = kvt_PtpPortFaultTypeToStr(faultType);
    // An unknown type keeps the previous lastErrorText but is still counted and reported. Known
    // texts are constants, so the port holds the pointer without owning anything.
    if (text == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "Unknown Error Type %d", kvt_W(faultType));
    } else {
        port->lastErrorText = text;
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "Last error: %s", kvt_W(text));
    }
    kvt_PtpClockS *clock = port->clock;
    if (!hasCallback(clock))
        return;
    kvt_PtpEventPortFaultS rec{};
    rec.portHandle = port->handle;
    rec.portExtData = port->config.extData;
    rec.faultType = faultType;
    rec.status = status;
    kvt_PtpEventSend(clock, KVT_PTP_EVENT_PORT_FAULT, &rec);
}

kvt_StatusE kvt_PtpClockForceBmcaUpdateEvent(kvt_PtpClockHandleT clockHandle)
{
    kvt_PtpClockS *clock = nullptr;
    kvt_StatusE status = kvt_PtpClockLock(clockHandle, &clock);
    // When the lock fails no mutex is held, so the function can return without releasing one.
    if (status != KVT_OK) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpClockForceBmcaUpdateEvent: Invalid Clock (%d)", kvt_W(clockHandle));
        return status;
    }
    // With the trigger at NONE, kvt_PtpEventClockBmcaUpdate sends nothing, so another value is put
    // in for the duration of this call.
    const uint32_t trigger = clock->config.bmca.updateTrigger;
    if (trigger == KVT_PTP_BMCA_UPDATE_NONE)
        clock->config.bmca.updateTrigger = KVT_PTP_BMCA_UPDATE_PERIODIC_ANNC;
    kvt_TraceAlways("kvt_PtpClockBmcaUpdateInitiate %d", kvt_W(2017));
    status = kvt_PtpClockBmcaUpdateInitiate(clock);
    // Restored whatever the outcome, and before the mutex is given back, so other holders of the
    // mutex never see the temporary trigger.
    clock->config.bmca.updateTrigger = trigger;
    // Releases the mutex and carries the status of the update back to the caller.
    return kvt_PtpClockMutexGive(clock, status);
}
