/* PTP streams: create record, creation, deletion, registration and
 * time-stamp rings. */
#include "kvt_PtpStream.h"
#include "kvt_PtpFmt.h"

#include <cstring>
#include <iterator>

#include "kvt_Ptp802p1Ops.h"
#include "kvt_Error.h"
#include "kvt_OsMem.h"
#include "kvt_PtpAddr.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockDs.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpRx.h"
#include "kvt_PtpStreamRecords.h"
#include "kvt_PtpStreamSettings.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpTime.h"
#include "kvt_PtpWalk.h"
#include "kvt_PtpUmt.h"
#include "kvt_PtpUniNeg.h"
#include "kvt_Trace.h"

namespace {


// The position of a name is the state value it is printed for: kvt_PtpStreamStateToStr indexes
// this array directly. A state added in the middle of the enum needs its name at the same position
// here, or the later states are printed under the wrong name.
constexpr const char *STATE_NAMES[] = {"INITIALIZING", "IDLE",   "PASSIVE", "LISTENING", "PRE_MASTER",
                                       "UNCALIBRATED", "MASTER", "SLAVE",   "INVALID"};

/* Message types served best effort up to any interval by default. */
constexpr uint32_t BEST_EFFORT_OPEN_TYPES[] = {KVT_PTP_V2_MSG_SYNC, KVT_PTP_V2_MSG_PDELAY_RESP, KVT_PTP_V2_MSG_DELAY_RESP,
                                               KVT_PTP_V2_MSG_ANNOUNCE};

/* sequenceId entries of the types 4..7, which do not exist. */
constexpr uint32_t SEQ_ID_UNUSED_FIRST = 4;
constexpr uint32_t SEQ_ID_UNUSED_LAST = 7;

/* ---- Work of other modules --------------------------------------------------------------
 * The stream state machine, the foreign master table and the 802.1AS masks
 * are not part of this module; these are the answers the create and delete
 * need from them. Unicast negotiation and the unicast master table are
 * called directly (kvt_PtpUniNeg, kvt_PtpUmt). */

/* Stream state machine: the port's operating state. */
void portStateSet(kvt_PtpPortS *port, kvt_PtpPortOperStateE state)
{
    kvt_PtpV2SetPortState(port, state);
}

/* 802.1AS profile: the stream's PTSF masks (kvt_Ptp802p1Ops). */
void ptsf802p1MaskInit(kvt_PtpStreamHandleT handle)
{
    kvt_Ptp802p1Ops().streamPtsfMaskInit(handle);
}

/* Unicast master table: removes the entry that owns the stream (the
 * stream itself is deleted here). */
kvt_StatusE umtEntryRemove(kvt_PtpStreamS *stream)
{
    return kvt_PtpUmtStreamDeleted(stream);
}

/* Foreign master table: removes the stream's records. */
kvt_StatusE fmtStreamRemove(kvt_PtpStreamS *stream)
{
    // A stream not yet tied to a port, or a clock without a foreign master table, has no records
    // to remove. That counts as success, so that kvt_PtpStreamDeleteInternal goes on with the
    // deletion.
    kvt_PtpClockS *clock = stream->port != nullptr ? stream->port->clock : nullptr;
    if (clock == nullptr || clock->fmt == nullptr)
        return KVT_OK;
    return kvt_PtpFmtStreamRemove(clock->fmt, stream);
}

/* ---- Helpers ----------------------------------------------------------------------------------- */

bool portNegotiates(const kvt_PtpPortS *port)
{
    return port->config.unicastNegotiation.enabled == KVT_TRUE;
}

// Accepts a null clock, so that the create and delete paths can ask before they build an event
// record. A false answer means that neither the record nor the event is made.
bool clockHasEventCallback(const kvt_PtpClockS *clock)
{
    return clock != nullptr && clock->config.eventCallback != nullptr;
}


// Runs twice in a creation: on the caller's record during the checks, and again after the event
// callback has had the chance to fill the array.
void sequenceIdsUnusedClear(uint16_t *sequenceId)
{
    for (uint32_t t = SEQ_ID_UNUSED_FIRST; t <= SEQ_ID_UNUSED_LAST; ++t)
        sequenceId[t] = 0;
}

/* The PTSF masks of the G.8265.1 and G.8275.2 profiles. */
void ptsfTelecomMasksSet(kvt_PtpStreamS *stream)
{
    const kvt_PtpStreamHandleT h = stream->handle;
    // t is 1 just for a unicast stream that monitors timing, and it gates the rows about Sync,
    // Follow_Up and the delay messages. With t = 1 on an E2E port the two DELAY_RESP rows get 1
    // and the peer-delay rows 0; on any other delay mechanism it is the reverse. With t = 0 these
    // timing rows are all 0, while the Announce, contract and general rows stay 1.
    const uint32_t t = stream->config.unicast == KVT_TRUE && stream->config.monitorTiming == KVT_TRUE ? 1 : 0;
    const bool e2e = stream->port->config.delayMechanism == KVT_PTP_DELAY_MECHANISM_E2E;
    struct MaskBit {
        kvt_PtsfFlagE flag;
        uint32_t enable;
    };
    const MaskBit bits[] = {
        {KVT_PTSF_CONTRACT, 1},
        {KVT_PTSF_NO_ACTIVE_CONTRACT_ANNOUNCE, 1},
        {KVT_PTSF_NO_ACTIVE_CONTRACT_SYNC, t},
        {KVT_PTSF_TIMEOUT, 1},
        {KVT_PTSF_LOSS_ANNOUNCE, 1},
        {KVT_PTSF_LOSS_SYNC, t},
        {KVT_PTSF_LOSS_FOLLOW_UP, t},
        {KVT_PTSF_LOSS_SYNC_OR_FOLLOW_UP, t},
        {KVT_PTSF_NO_ACTIVE_CONTRACT_DELAY_RESP, e2e ? t : 0},
        {KVT_PTSF_NO_ACTIVE_CONTRACT_PEER_DELAY_RESP, e2e ? 0 : t},
        {KVT_PTSF_LOSS_DELAY_RESP, e2e ? t : 0},
        {KVT_PTSF_LOSS_PDELAY_RESP, e2e ? 0 : t},
        {KVT_PTSF_LOSS_PDELAY_FOLLOW_UP, e2e ? 0 : t},
        {KVT_PTSF_UNUSABLE, 1},
        {KVT_PTSF_MISC, 1},
        {KVT_PTSF_USER, 1},
        {KVT_PTSF_MAIN, 1},
    };
    // Needs the stream's final handle, since the masks are kept per handle and not in the stream.
    // The creation sets all masks to 0 beforehand, so a flag without a row above stays at 0.
    for (const MaskBit &b : bits)
        kvt_PtsfMaskSet(h, b.flag, b.enable);
}

// Takes a copy of what the delete event reports while the stream still exists, because the event
// is sent only after the stream has been freed. It reads through port and clock, so the caller
// must have made sure that both are there.
void deleteEventFill(const kvt_PtpStreamS *stream, kvt_PtpEventStreamDeleteS *record)
{
    memset(record, 0, sizeof(*record));
    record->streamHandle = stream->handle;
    record->clockHandle = stream->port->clock->handle;
    record->extData = stream->config.extData;
    record->streamConfig = stream->config;
}

} // namespace

// Gives three query intervals in whole seconds, rounded down. An interval of 2^0 s gives 3, 2^1 s
// gives 6 and 2^4 s gives 48. The largest exponent that is computed is 28, giving 805306368; above
// it the result is INT32_MAX.
int32_t kvt_PtpStreamRenewalWindowDerive(int8_t logQueryInterval)
{
    if (logQueryInterval >= 0) {
        if (logQueryInterval > 28)
            return INT32_MAX;
        return 3 * (int32_t{1} << logQueryInterval);
    }
    // Three shifted right by three or more places is 0 in any case. Returning early also keeps the
    // shift count below the width of int: an exponent of -40 would shift by 40, which is
    // undefined.
    if (logQueryInterval < -2)
        return 0;
    return 3 >> -logQueryInterval; /* 1.5 s -> 1, 0.75 s -> 0 */
}

/* ---- Create record ---------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpStreamCreateStructInit(kvt_PtpStreamCreateS *pStreamCreate)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpStreamCreateStructInit:");
    KVT_CHECK_POINTER(pStreamCreate);
    // Every field not set below starts as 0 or null, among them portHandle, destAddr, createFlags,
    // the sequenceIds and the Sync and delay request intervals. The caller fills in what it needs
    // after this call, not before.
    memset(pStreamCreate, 0, sizeof(*pStreamCreate));
    pStreamCreate->mode = KVT_PTP_STREAM_MODE_USE_BMC;
    pStreamCreate->unicast = KVT_FALSE;
    pStreamCreate->logAnnounceInterval = KVT_PTP_STREAM_DEFAULT_LOG_ANNOUNCE_INTERVAL;
    pStreamCreate->announceReceiptTimeout = KVT_PTP_STREAM_DEFAULT_ANNOUNCE_RECEIPT_TIMEOUT;
    pStreamCreate->contractDuration = KVT_PTP_STREAM_DEFAULT_CONTRACT_DURATION;
    // Means "not chosen". On a port with unicast negotiation kvt_PtpStreamCreateCheck replaces it
    // by a window derived from the port's query interval; on other ports it stays -1.
    pStreamCreate->renewalWindow = -1;
    for (uint32_t type : BEST_EFFORT_OPEN_TYPES)
        pStreamCreate->bestEffort[type].intervalMax = KVT_PTP_LOG_INTERVAL_NONE;
    pStreamCreate->retryDenial = {0xFFFFFFFFu, 0};
    pStreamCreate->retryTimeout = {0xFFFFFFFFu, 0};
    pStreamCreate->numTsRecords = KVT_PTP_STREAM_DEFAULT_NUM_TS_RECORDS;
    pStreamCreate->numTwoStepRecords = KVT_PTP_STREAM_DEFAULT_NUM_TS_RECORDS;
    pStreamCreate->keepAlive = KVT_PTP_STREAM_DEFAULT_KEEP_ALIVE;
    // Leaves the choice to kvt_PtpNodeStreamAttach, which takes the lowest free handle. Since the
    // memset would leave 0, a valid handle, a caller that clears the record itself would ask for
    // stream 0.
    pStreamCreate->requestedHandle = -1;
    return KVT_OK;
}

/* ---- Checks ------------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpStreamCreateCheck(kvt_PtpStreamCreateS *pStreamCreate, kvt_PtpPortS *pPort)
{
    // The record is both checked and completed here: the unused sequenceIds are cleared and the
    // renewal window may be filled in, so the caller's record can differ afterwards even if the
    // check fails. The stream is later built from this completed record, which is why the check
    // has to come before the copy.
    KVT_CHECK_POINTER(pStreamCreate);
    KVT_CHECK_POINTER(pPort);
    KVT_CHECK_POINTER(pPort->clock);
    const kvt_PtpClockS *clock = pPort->clock;
    const kvt_PtpProfileE profile = clock->config.profile;
    const kvt_BooleanE strict = clock->config.profileStrict;

    sequenceIdsUnusedClear(pStreamCreate->sequenceId);

    if (pStreamCreate->unicast > KVT_TRUE) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid boolean value: streamCreate->unicast");
        return KVT_PARAMETER_INVALID;
    }
    // A port has two places for multicast streams and the creation is refused only once both are
    // taken. Unicast streams are not limited here; for them only the number of free handles
    // counts.
    if (pStreamCreate->unicast == KVT_FALSE && pPort->firstMcastStream != nullptr && pPort->secondMcastStream != nullptr) {
        kvt_TraceAlways("   (ERROR) Multicast clock streams already initialized for this port.\r\n");
        return KVT_TRANSMIT_FAILED;
    }
    /* The rings are indexed by sequenceId AND (count - 1): a count of 0
     * would make every sequenceId an index far outside the ring. */
    if (pStreamCreate->numTsRecords == 0 || pStreamCreate->numTwoStepRecords == 0) {
        kvt_TraceAlways("   (ERROR) Invalid time stamp record count: numTsRecords=%u numTwoStepRecords=%u.\r\n",
                        kvt_W(pStreamCreate->numTsRecords), kvt_W(pStreamCreate->numTwoStepRecords));
        return KVT_PARAMETER_INVALID;
    }

    // From here on failures are OR-ed together, so that later checks still run and can report
    // their own finding. Two different failures therefore give a mix of codes: compare the result
    // with KVT_OK and not with one particular error.
    kvt_StatusE status = KVT_OK;
    if (pStreamCreate->mode > KVT_PTP_STREAM_MODE_MASTER_ONLY) {
        kvt_TraceAlways("   (ERROR) Invalid value for mode=%lu.", kvt_W(pStreamCreate->mode));
        status |= KVT_PARAMETER_INVALID;
    } else {
        // Must come before the contract check below, which takes the window as an argument. With a
        // logQueryInterval of 1 the query interval is 2 s and the window becomes 6 s. A window set
        // by the caller is kept.
        if (portNegotiates(pPort) && pStreamCreate->renewalWindow == -1)
            pStreamCreate->renewalWindow = kvt_PtpStreamRenewalWindowDerive(pPort->unicastMasterTable.logQueryInterval);
        status |= kvt_PtpProfileAnncReceiptTimeoutCheck(profile, strict, &pStreamCreate->announceReceiptTimeout);
    }

    if (portNegotiates(pPort)) {
        if (pStreamCreate->unicast == KVT_TRUE) {
            // The create record holds a single contract duration, so it stands for all four
            // durations the check expects. The profile's duration check after this block also runs
            // for a multicast stream on a negotiating port.
            const uint32_t d = pStreamCreate->contractDuration;
            status |= kvt_PtpUniNegRenewSecsCheck(d, d, d, d, pStreamCreate->renewalWindow);
        }
        status |= kvt_PtpProfileUnicastDurationCheck(profile, strict, &pStreamCreate->contractDuration);
    }

    /* A retry count that does not fit the byte it is kept in is refused, not cut. */
    status |= kvt_PtpUniNegRetryCheck(&pStreamCreate->retryDenial, "retryDenial");
    status |= kvt_PtpUniNegRetryCheck(&pStreamCreate->retryTimeout, "retryTimeout");
    status |= kvt_PtpProfileMsgIntervalCheck(profile, strict, KVT_PTP_V2_MSG_SYNC, &pStreamCreate->logSyncInterval);
    status |= kvt_PtpProfileMsgIntervalCheck(profile, strict, KVT_PTP_V2_MSG_DELAY_REQ,
                                             &pStreamCreate->logMinDelayReqInterval);
    status |= kvt_PtpProfileMsgIntervalCheck(profile, strict, KVT_PTP_V2_MSG_ANNOUNCE,
                                             &pStreamCreate->logAnnounceInterval);
    if (status != KVT_OK)
        return status;
    // A MASTER_ONLY stream is accepted without a look at its destination address; in the other
    // modes the address has to pass the port's check. The mode tested is the one asked for, as a
    // slave-only clock forces SLAVE_ONLY only later, in kvt_PtpStreamCreateInternal.
    if (pStreamCreate->mode == KVT_PTP_STREAM_MODE_MASTER_ONLY)
        return KVT_OK;
    return kvt_PtpPortAddressCheck(&pStreamCreate->destAddr);
}

/* ---- Allocation -------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpStreamStructAlloc(const kvt_PtpStreamCreateS *pStreamCreate, kvt_PtpStreamS **ppStream)
{
    KVT_CHECK_POINTER(pStreamCreate);
    KVT_CHECK_POINTER(ppStream);
    *ppStream = nullptr;
    if (pStreamCreate->numTsRecords == 0 || pStreamCreate->numTwoStepRecords == 0)
        return KVT_PARAMETER_INVALID;

    // The zeroed memory matters for the failure paths below: kvt_PtpStreamStructFree frees the
    // ring pointers that are not null, so a ring not yet allocated must read as null. The result
    // is all or nothing, and on failure the caller's pointer stays null.
    auto *stream = static_cast<kvt_PtpStreamS *>(osCalloc(1, sizeof(kvt_PtpStreamS)));
    if (stream == nullptr) {
        kvt_TraceAlways("   (ERROR) Stream memory allocate failed.\r\n");
        return KVT_NO_MEMORY;
    }
    // Zero is a valid handle, so the zeroed structure would look registered as stream 0.
    // kvt_PtpNodeStreamAttach compares this field on its failure path to tell whether the
    // registration had been completed.
    stream->handle = KVT_PTP_STREAM_HANDLE_NONE;
    kvt_PtpStreamTsRingsS &ts = stream->ts;
    for (uint32_t ring = 0; ring < KVT_PTP_NUM_EVENT_MSG_TYPES; ++ring) {
        ts.record[ring] = static_cast<kvt_PtpTsRecordS *>(osCalloc(pStreamCreate->numTsRecords, sizeof(kvt_PtpTsRecordS)));
        if (ts.record[ring] == nullptr) {
            kvt_TraceAlways("   (ERROR) Time stamp record array memory allocate failed.\r\n");
            kvt_PtpStreamStructFree(&stream);
            return KVT_NO_MEMORY;
        }
        ts.lastIndex[ring] = 0;
    }
    ts.numRecords = pStreamCreate->numTsRecords;
    // The mask turns a sequenceId into a slot without a division. With 16 records the mask is 15,
    // and sequenceId 4660 (0x1234) falls on slot 4. Only a power of two reaches every slot: 10
    // records give mask 9, which selects just slots 0, 1, 8 and 9.
    ts.indexMask = static_cast<uint16_t>(pStreamCreate->numTsRecords - 1);
    ts.twoStep = static_cast<kvt_PtpTwoStepRecordS *>(
        osCalloc(pStreamCreate->numTwoStepRecords, sizeof(kvt_PtpTwoStepRecordS)));
    if (ts.twoStep == nullptr) {
        kvt_TraceAlways("   (ERROR) Two-step record array memory allocate failed.\r\n");
        kvt_PtpStreamStructFree(&stream);
        return KVT_NO_MEMORY;
    }
    ts.numTwoStep = pStreamCreate->numTwoStepRecords;
    ts.twoStepIndexMask = static_cast<uint16_t>(pStreamCreate->numTwoStepRecords - 1);
    *ppStream = stream;
    return KVT_OK;
}

// Frees the memory only and unregisters nothing. A registered stream must first go through
// kvt_PtpNodeStreamDetach, or the node table and the port's list would keep pointers to freed
// memory. Rings that are null are skipped, so it also serves a stream whose allocation stopped
// halfway.
kvt_StatusE kvt_PtpStreamStructFree(kvt_PtpStreamS **ppStream)
{
    KVT_CHECK_POINTER(ppStream);
    kvt_PtpStreamS *stream = *ppStream;
    KVT_CHECK_POINTER(stream);
    for (kvt_PtpTsRecordS *&ring : stream->ts.record) {
        if (ring != nullptr)
            osFree(ring);
        ring = nullptr;
    }
    if (stream->ts.twoStep != nullptr)
        osFree(stream->ts.twoStep);
    stream->ts.twoStep = nullptr;
    osFree(stream);
    *ppStream = nullptr;
    return KVT_OK;
}

/* ---- Registration ------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpNodeStreamAttach(kvt_PtpPortS *pPort, kvt_PtpStreamS *pStream)
{
    KVT_CHECK_POINTER(pPort);
    KVT_CHECK_POINTER(pStream);
    KVT_CHECK_POINTER(pPort->clock);
    // The node mutex covers the search for a handle and the entry in the table, so that two
    // creations on different clocks cannot pick the same free handle. The port's own list is
    // changed only after it has been released; kvt_PtpStreamCreate holds the clock's lock
    // throughout.
    kvt_StatusE status = kvt_PtpNodeMutexTake();
    if (status != KVT_OK)
        return status;

    const int32_t requested = pStream->config.requestedHandle;
    kvt_PtpStreamHandleT handle = 0;
    if (requested == -1) {
        // Takes the lowest free handle: with 0, 1 and 3 in use the new stream gets 2. The handle
        // of a deleted stream is therefore soon given out again, and anything kept per handle must
        // be reset for the new stream.
        while (handle < KVT_PTP_MAX_STREAMS && kvt_PtpNodeStreamGet(handle) != nullptr)
            ++handle;
        if (handle == KVT_PTP_MAX_STREAMS) {
            kvt_TraceAlways("   (ERROR) Maximum number of streams attached (%lu).\r\n", kvt_W(KVT_PTP_MAX_STREAMS));
            status = KVT_TABLE_FULL;
        }
    } else if (requested < 0 || static_cast<uint32_t>(requested) > KVT_PTP_STREAM_HANDLE_MAX) {
        kvt_TraceAlways("   Port (ERROR) requestedHandle=%u is out of range.\r\n", kvt_W(static_cast<uint32_t>(requested)));
        status = KVT_PARAMETER_INVALID;
    } else if (kvt_PtpNodeStreamGet(static_cast<uint32_t>(requested)) != nullptr) {
        kvt_TraceAlways("   Port (ERROR) requestedHandle=%u is already in use.\r\n", kvt_W(requested));
        status = KVT_PARAMETER_INVALID;
    } else {
        handle = static_cast<uint32_t>(requested);
    }

    if (status == KVT_OK) {
        const kvt_PtpClockS *clock = pPort->clock;
        status = kvt_PtpNodeStreamSet(handle, pStream);
        // The receive side finds the queue by the stream handle. A clock with reception switched
        // off gets a null queue here, although the stream itself is registered.
        if (status == KVT_OK)
            status = kvt_PtpNodeStreamMsgQSet(handle, clock->rxEnable == 1 ? clock->msgQ : nullptr);
        if (status == KVT_OK)
            pStream->handle = handle;
        else
            kvt_PtpNodeStreamSet(handle, nullptr);
    }
    // The release passes the status through and may fail itself, so an error after this line has
    // two possible sources: the registration was refused, or it succeeded and only the release
    // went wrong.
    status = kvt_PtpNodeMutexGive(status);
    if (status != KVT_OK) {
        // Equal handles mean that the registration had been completed before the release failed,
        // so it is undone here. After a refused registration the stream still has no handle and
        // there is nothing to undo. The entry is compared with the stream once more, because the
        // mutex may have been free in between.
        if (pStream->handle == handle && kvt_PtpNodeMutexTake() == KVT_OK) {
            if (kvt_PtpNodeStreamGet(handle) == pStream) {
                kvt_PtpNodeStreamSet(handle, nullptr);
                kvt_PtpNodeStreamMsgQSet(handle, nullptr);
            }
            kvt_PtpNodeMutexGive(KVT_OK);
        }
        pStream->handle = KVT_PTP_STREAM_HANDLE_NONE;
        return status;
    }
    kvt_DListInsertAfter(&pPort->streamList, &pStream->portLink);
    ++pPort->streamCount;
    // The index was built from the old list and does not know the new stream. Clearing the mark
    // tells its users to build it again; kvt_PtpNodeStreamDetach does the same after a removal.
    pPort->streamIndex.built = 0;
    return KVT_OK;
}

kvt_StatusE kvt_PtpNodeStreamDetach(kvt_PtpPortS *pPort, kvt_PtpStreamS *pStream)
{
    KVT_CHECK_POINTER(pPort);
    KVT_CHECK_POINTER(pStream);
    // The membership test lets a detach be repeated after a failure: the second call finds the
    // stream already off the list, leaves the count alone and goes on to the node table.
    if (kvt_DListIsMember(&pPort->streamList, &pStream->portLink) == KVT_TRUE) {
        kvt_DListUnlink(&pStream->portLink);
        if (pPort->streamCount > 0)
            --pPort->streamCount;
        pPort->streamIndex.built = 0;
    }
    kvt_StatusE status = kvt_PtpNodeMutexTake();
    if (status != KVT_OK)
        return status;
    const kvt_PtpStreamHandleT handle = pStream->handle;
    // The entry is cleared only if it still holds this very stream. A stream that was never
    // registered, or whose handle now belongs to another one, leaves the table untouched.
    if (handle <= KVT_PTP_STREAM_HANDLE_MAX && kvt_PtpNodeStreamGet(handle) == pStream) {
        kvt_PtpNodeStreamSet(handle, nullptr);
        kvt_PtpNodeStreamMsgQSet(handle, nullptr);
    }
    return kvt_PtpNodeMutexGive(KVT_OK);
}

/* ---- Create ------------------------------------------------------------------------------------- */

void kvt_PtpStreamEventConfigExchange(kvt_PtpStreamS *pStream, const uint8_t *creatorData)
{
    if (pStream == nullptr || pStream->port == nullptr)
        return;
    kvt_PtpPortS *port = pStream->port;
    kvt_PtpClockS *clock = port->clock;
    if (!clockHasEventCallback(clock))
        return;

    // The callback works on a copy, and only the three drop-remainder flags and the sequenceIds
    // are taken back from it. By now the stream is registered and set up from its configuration,
    // so other changes made by the callback are ignored. The copy lives on this stack frame and
    // must not be kept after the callback returns.
    kvt_PtpStreamCreateS answer = pStream->config;
    kvt_PtpEventStreamCreateS record;
    memset(&record, 0, sizeof(record));
    record.clockHandle = clock->handle;
    record.portHandle = port->handle;
    record.hwContext = clock->config.extData;
    record.portExtData = port->config.extData;
    record.localAddr = port->config.localAddr;
    record.streamHandle = pStream->handle;
    record.pStreamConfig = &answer;
    if (creatorData != nullptr)
        memcpy(record.creatorData, creatorData, KVT_PTP_STREAM_CREATOR_DATA_LEN);
    kvt_PtpEventSend(clock, KVT_PTP_EVENT_STREAM_CREATE, &record);

    constexpr uint32_t TAKEN_FLAGS = KVT_PTP_STREAM_CREATE_FLAG_SYNC_DROP_REM | KVT_PTP_STREAM_CREATE_FLAG_DELAY_DROP_REM |
                                     KVT_PTP_STREAM_CREATE_FLAG_PDELAY_DROP_REM;
    // Replaces exactly the three flags and keeps the rest of the stream's own. If the stream had
    // only the EVENT flag and the answer has SYNC_DROP_REM but has lost EVENT, the stream ends up
    // with both.
    pStream->config.createFlags = (pStream->config.createFlags & ~TAKEN_FLAGS) | (answer.createFlags & TAKEN_FLAGS);
    memcpy(pStream->config.sequenceId, answer.sequenceId, sizeof(pStream->config.sequenceId));
    sequenceIdsUnusedClear(pStream->config.sequenceId);
}

// Builds a stream in a fixed order: check, allocate, register, then fill in. A failure in the
// first three steps leaves nothing behind and does not write ppStream; after the registration no
// step returns an error, so no rollback is needed there. The port's clock must be locked by the
// caller, as the port's list and its multicast pointers are changed.
kvt_StatusE kvt_PtpStreamCreateInternal(kvt_PtpStreamCreateS *pStreamCreate, kvt_PtpPortS *pPort,
                                        const uint8_t *creatorData, kvt_PtpStreamS **ppStream)
{
    KVT_CHECK_POINTER(ppStream);
    kvt_StatusE status = kvt_PtpStreamCreateCheck(pStreamCreate, pPort);
    if (status != KVT_OK)
        return status;

    kvt_PtpStreamS *stream = nullptr;
    status = kvt_PtpStreamStructAlloc(pStreamCreate, &stream);
    if (status != KVT_OK)
        return status;
    // Has to come before the registration, which reads the requested handle from the stream's own
    // configuration.
    stream->config = *pStreamCreate;
    kvt_DListClear(&stream->portLink);

    status = kvt_PtpNodeStreamAttach(pPort, stream);
    if (status != KVT_OK) {
        kvt_PtpStreamStructFree(&stream);
        return status;
    }
    // Set only after the registration. Until then a lookup through kvt_PtpStreamLockByHandle finds
    // the handle but refuses the stream, because its port is still null.
    stream->port = pPort;
    kvt_PtpClockS *clock = pPort->clock;

    // A slave-only clock overrides the mode asked for, and the change is also written to the
    // caller's record. The opposite conflict, a clockClass below 128 with a SLAVE_ONLY stream, is
    // just traced: the stream is created with its mode unchanged.
    if (clock->defaultDS.slaveOnly == KVT_TRUE && stream->config.mode != KVT_PTP_STREAM_MODE_SLAVE_ONLY) {
        kvt_TraceAlways("   Forcing stream to SLAVE_ONLY mode.");
        stream->config.mode = KVT_PTP_STREAM_MODE_SLAVE_ONLY;
        pStreamCreate->mode = KVT_PTP_STREAM_MODE_SLAVE_ONLY;
    } else if (clock->defaultDS.clockQuality.clockClass < 128 && stream->config.mode == KVT_PTP_STREAM_MODE_SLAVE_ONLY) {
        kvt_TraceAlways("Clock is MASTER-ONLY but stream is SLAVE-ONLY.");
        kvt_TraceAlways("... Stream can only achieve LISTENING state.");
    }

    if (pPort->config.delayMechanism == KVT_PTP_DELAY_MECHANISM_E2E)
        stream->peerMeanPathDelay = kvt_TimeIntervalT{0, 0};

    stream->keepAliveCountdown = stream->config.keepAlive;
    stream->state = KVT_PTP_STREAM_STATE_INITIALIZING;
    kvt_PtpV2InitUnicastStreamData(stream);
    memset(&stream->currentDS, 0, sizeof(stream->currentDS));
    kvt_PtpClockLocalParentDataInit(&clock->defaultDS, &stream->farEndData);

    const kvt_PtpStreamCreateS &cfg = stream->config;
    if (cfg.unicast == KVT_TRUE) {
        kvt_PtpV2SetUnicastSlaveData(stream, cfg.logAnnounceInterval, cfg.contractDuration, cfg.logSyncInterval,
                           cfg.contractDuration, cfg.logMinDelayReqInterval, cfg.contractDuration,
                           cfg.logMinPdelayReqInterval, cfg.contractDuration, cfg.renewalWindow);
    } else if (pPort->config.delayMechanism == KVT_PTP_DELAY_MECHANISM_P2P &&
               pPort->config.separatePdelayStream == KVT_TRUE && pPort->secondMcastStream == nullptr) {
        // On a peer-delay port with a separate stream for the peer-delay messages, the multicast
        // stream created first takes the second place and the next one the first place. On other
        // ports the first one created goes to firstMcastStream. The order of creation thus decides
        // which role a stream has.
        pPort->secondMcastStream = stream;
    } else if (pPort->firstMcastStream == nullptr) {
        pPort->firstMcastStream = stream;
    }

    memset(&stream->counters, 0, sizeof(stream->counters));
    memset(stream->windowRxCount, 0, sizeof(stream->windowRxCount));

    // Only a unicast stream on a port without negotiation moves the port to INITIALIZING. A port
    // that is already ACTIVE is left as it is, so adding a stream does not restart it.
    if (cfg.unicast == KVT_TRUE && !portNegotiates(pPort) && pPort->operState != KVT_PTP_PORT_OPER_ACTIVE)
        portStateSet(pPort, KVT_PTP_PORT_OPER_INITIALIZING);

    for (kvt_PtpStreamMsgIntervalS &mi : stream->msgInterval)
        mi.reported = KVT_PTP_LOG_INTERVAL_NONE;
    // Sync and Announce start with no current interval, even though the configuration holds one
    // for each. The two request types start from their configured intervals instead.
    stream->msgInterval[KVT_PTP_V2_MSG_SYNC].current = KVT_PTP_LOG_INTERVAL_NONE;
    stream->msgInterval[KVT_PTP_V2_MSG_ANNOUNCE].current = KVT_PTP_LOG_INTERVAL_NONE;
    stream->msgInterval[KVT_PTP_V2_MSG_DELAY_REQ].current = cfg.logMinDelayReqInterval;
    stream->msgInterval[KVT_PTP_V2_MSG_PDELAY_REQ].current = cfg.logMinPdelayReqInterval;

    // Masks and flags belong to the handle and outlive the stream, so those of an earlier stream
    // with the same handle have to go first. This must precede the profile's masks below, which
    // would otherwise be wiped. A profile that is neither telecom unicast nor 802.1AS keeps every
    // mask at 0.
    kvt_PtsfMaskSetAll(stream->handle, 0);
    kvt_PtsfFlagSetAll(stream->handle, 0);
    const kvt_PtpProfileE profile = clock->config.profile;
    if (kvt_PtpProfileIsTelecomUnicast(profile))
        ptsfTelecomMasksSet(stream);
    else if (kvt_PtpProfileIs8021As(profile))
        ptsf802p1MaskInit(stream->handle);

    // Placed after the handle and the port are set, which the event reports, and before the timers
    // are prepared, which use the flags the callback may have changed.
    if ((cfg.createFlags & KVT_PTP_STREAM_CREATE_FLAG_EVENT) != 0)
        kvt_PtpStreamEventConfigExchange(stream, creatorData);

    kvt_PtpClockTimersConfig(clock);

    kvt_PtpStreamTimersInit(stream);
    // Read from the stream and not from the caller's record, since only the stream has the flags
    // taken from the event callback. They are applied after kvt_PtpStreamTimersInit, so that the
    // initialization cannot undo them.
    const uint32_t flags = stream->config.createFlags;
    stream->timers[SYNC_INTERVAL_TIMER].dropRemainder = (flags & KVT_PTP_STREAM_CREATE_FLAG_SYNC_DROP_REM) != 0;
    stream->timers[DELAY_REQ_TIMER].dropRemainder = (flags & KVT_PTP_STREAM_CREATE_FLAG_DELAY_DROP_REM) != 0;
    stream->timers[PEER_DELAY_REQ_TIMER].dropRemainder = (flags & KVT_PTP_STREAM_CREATE_FLAG_PDELAY_DROP_REM) != 0;

    *ppStream = stream;
    return KVT_OK;
}

kvt_StatusE kvt_PtpStreamCreate(kvt_PtpStreamCreateS *pStreamCreate, kvt_PtpStreamHandleT *pStreamHandle)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpStreamCreate:");
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(pStreamCreate), KVT_POINTER_ARG(pStreamHandle));
    kvt_StatusE status = KVT_OK;

    kvt_PtpPortS *port = nullptr;
    // This first lookup supplies the status for a port that does not exist. It holds no lock, so
    // the port is looked up again while locking and only that second pointer is used.
    status = kvt_PtpPortDataGet(pStreamCreate->portHandle, &port);
    if (status != KVT_OK)
        return status;
    status = kvt_PtpPortLockByHandle(pStreamCreate->portHandle, &port);
    if (status == KVT_TABLE_ENTRY_NOT_FOUND)
        status = KVT_PARAMETER_INVALID; /* deleted meanwhile */
    if (status != KVT_OK)
        return status;
    kvt_PtpClockS *clock = port->clock;

    // Tested under the lock, so the return has to pass through the mutex release. On such a port
    // the unicast streams are created by the receive path, which calls for them when a packet
    // needs one.
    if (pStreamCreate->unicast == KVT_TRUE && port->config.mixedMode == KVT_TRUE) {
        kvt_TraceAlways("   (ERROR) Unicast streams may not be manually configured on a mixed-mode port.\r\n");
        return kvt_PtpClockMutexGive(clock, KVT_PARAMETER_INVALID);
    }

    kvt_PtpStreamS *stream = nullptr;
    status = kvt_PtpStreamCreateInternal(pStreamCreate, port, nullptr, &stream);
    kvt_PtpStreamHandleT handle = KVT_PTP_STREAM_HANDLE_NONE;
    if (status == KVT_OK) {
        status = kvt_PtpProfileStreamPostCreate(stream);
        if (status == KVT_OK) {
            handle = stream->handle;
        } else {
            /* A stream without a handle for its creator must not stay
             * registered: it is deleted again, and reported deleted when its
             * creation was reported. */
            kvt_PtpStreamDeleteS del;
            kvt_PtpStreamDeleteStructInit(&del);
            del.fireEvent = (stream->config.createFlags & KVT_PTP_STREAM_CREATE_FLAG_EVENT) != 0 ? KVT_TRUE : KVT_FALSE;
            const kvt_StatusE delStatus = kvt_PtpStreamDeleteInternal(stream, &del);
            if (delStatus != KVT_OK)
                kvt_TraceAlways("kvt_PtpStreamCreate: stream %u left after a failed post-create (status %u)",
                                kvt_W(stream->handle), kvt_W(delStatus));
        }
    }
    // From here the stream may be deleted by another thread, so the handle was copied while the
    // lock was still held. The caller's variable is written only on full success and otherwise
    // keeps its old value.
    status = kvt_PtpClockMutexGive(clock, status);
    if (status == KVT_OK)
        *pStreamHandle = handle;
    return status;
}

/* ---- Delete ------------------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpStreamDeleteStructInit(kvt_PtpStreamDeleteS *pStreamDelete)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "kvt_PtpStreamDeleteStructInit:");
    KVT_CHECK_POINTER(pStreamDelete);
    // A cleared record asks for no event, as fireEvent is then not KVT_TRUE. Passing no record at
    // all to the delete has the opposite effect: the event is sent if the clock has a callback.
    memset(pStreamDelete, 0, sizeof(*pStreamDelete));
    return KVT_OK;
}

// Removes every reference to the stream before its memory: multicast and grandmaster pointers,
// master table records, timers, the receive watch, then the registration. The caller holds the
// clock's lock. If a table or the detach reports an error, the function returns before the stream
// is freed and sends no event, but the steps already done are not taken back.
kvt_StatusE kvt_PtpStreamDeleteInternal(kvt_PtpStreamS *pStream, kvt_PtpStreamDeleteS *pStreamDelete)
{
    KVT_CHECK_POINTER(pStream);
    KVT_CHECK_POINTER(pStream->port);
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "kvt_PtpStreamDeleteInternal: handle %d", kvt_W(pStream->handle));
    kvt_PtpPortS *port = pStream->port;
    kvt_PtpClockS *clock = port->clock;

    bool fire = true;
    if (pStreamDelete != nullptr) {
        // Handed out now because the configuration goes away with the stream. The caller finds the
        // sequenceIds in its record even if a later step fails.
        memcpy(pStreamDelete->sequenceId, pStream->config.sequenceId, sizeof(pStreamDelete->sequenceId));
        fire = pStreamDelete->fireEvent == KVT_TRUE;
    }
    fire = fire && clockHasEventCallback(clock);
    kvt_PtpEventStreamDeleteS record;
    // The record is filled only when it will be sent; otherwise it stays uninitialized and must
    // not be read.
    if (fire)
        deleteEventFill(pStream, &record);

    // These are plain pointers that would dangle after the free. Emptying a multicast place also
    // makes room for a new multicast stream, as kvt_PtpStreamCreateCheck refuses one only while
    // both places are taken.
    if (port->firstMcastStream == pStream)
        port->firstMcastStream = nullptr;
    if (port->secondMcastStream == pStream)
        port->secondMcastStream = nullptr;
    if (clock != nullptr && clock->gmStream == pStream)
        clock->gmStream = nullptr;

    kvt_StatusE status = KVT_OK;
    if (pStream->umtEntry != nullptr) {
        status = umtEntryRemove(pStream);
        if (status != KVT_OK)
            return status;
    }
    status = fmtStreamRemove(pStream);
    if (status != KVT_OK)
        return status;

    // The timers are part of the stream's memory, so none may be running when that memory is
    // freed.
    kvt_PtpStreamTimersStop(pStream);
    /* A message being handled on this stream leaves it alone from now on. */
    kvt_PtpRxStreamDeleted(pStream);

    status = kvt_PtpNodeStreamDetach(port, pStream);
    if (status != KVT_OK)
        return status;

    // Only the local parameter is set to null. The caller's own pointer is invalid after a
    // successful return and must not be used again.
    status = kvt_PtpStreamStructFree(&pStream);
    if (status != KVT_OK) {
        kvt_TraceAlways("kvt_PtpStreamDeleteInternal:  kvt_PtpStreamStructFree=%lu", kvt_W(status));
        return status;
    }
    // Sent last, when the handle is already free: a callback that looks the handle up no longer
    // finds this stream and has to rely on the copy in the record.
    if (fire)
        kvt_PtpEventSend(clock, KVT_PTP_EVENT_STREAM_DELETE, &record);
    return KVT_OK;
}

kvt_StatusE kvt_PtpStreamDelete(kvt_PtpStreamHandleT streamHandle, kvt_PtpStreamDeleteS *pStreamDelete)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpStreamDelete:");
    if (streamHandle > KVT_PTP_STREAM_HANDLE_MAX) {
        kvt_TraceAlways("   (ERROR) Invalid streamHandle=%lu.\r\n", kvt_W(streamHandle));
        return KVT_PARAMETER_INVALID;
    }
    kvt_PtpStreamS *stream = nullptr;
    kvt_StatusE status = kvt_PtpStreamLockByHandle(streamHandle, &stream);
    // Deleting a stream that is not there counts as done, so a repeated delete succeeds. Only a
    // handle outside the range is an error.
    if (status == KVT_TABLE_ENTRY_NOT_FOUND) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "   No stream with handle=%lu exists.", kvt_W(streamHandle));
        return KVT_OK;
    }
    if (status != KVT_OK)
        return status;
    // Fetched before the deletion, because the stream is freed by it and the clock is still needed
    // to release the mutex.
    kvt_PtpClockS *clock = stream->port->clock;
    status = kvt_PtpStreamDeleteInternal(stream, pStreamDelete);
    return kvt_PtpClockMutexGive(clock, status);
}

/* ---- Lookups ------------------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpStreamDataGet(kvt_PtpStreamHandleT streamHandle, kvt_PtpStreamS **ppStream)
{
    KVT_CHECK_POINTER(ppStream);
    if (streamHandle > KVT_PTP_STREAM_HANDLE_MAX) {
        kvt_TraceAlways("%s: (ERROR) streamHandle=%u out of range (0-%u)", kvt_W("kvt_PtpStreamDataGet"),
                        kvt_W(streamHandle), kvt_W(KVT_PTP_STREAM_HANDLE_MAX));
        *ppStream = nullptr;
        return KVT_PARAMETER_INVALID;
    }
    *ppStream = kvt_PtpNodeStreamGet(streamHandle);
    return *ppStream != nullptr ? KVT_OK : KVT_PARAMETER_INVALID;
}

kvt_StatusE kvt_PtpStreamExtDataSet(kvt_PtpStreamHandleT streamHandle, void *pExtData)
{
    kvt_PtpStreamS *stream = nullptr;
    const kvt_StatusE status = kvt_PtpStreamLockByHandle(streamHandle, &stream);
    if (status == KVT_TABLE_ENTRY_NOT_FOUND)
        return KVT_PARAMETER_INVALID;
    if (status != KVT_OK)
        return status;
    stream->config.extData = pExtData;
    return kvt_PtpClockMutexGive(stream->port->clock, KVT_OK);
}

// On KVT_OK the clock that owns the stream is locked, and the caller must release it with
// kvt_PtpClockMutexGive, as the delete does. On any error the returned pointer is null or must not
// be used.
kvt_StatusE kvt_PtpStreamLockByHandle(kvt_PtpStreamHandleT streamHandle, kvt_PtpStreamS **ppStream)
{
    KVT_CHECK_POINTER(ppStream);
    *ppStream = nullptr;
    if (streamHandle > KVT_PTP_STREAM_HANDLE_MAX)
        return KVT_PARAMETER_INVALID;
    if (kvt_PtpNodeStreamGet(streamHandle) == nullptr)
        return KVT_TABLE_ENTRY_NOT_FOUND;
    return kvt_PtpNodeOwnerLock([&](kvt_PtpClockS *clock) {
        // Looked up again, since the stream may have been deleted, or its handle given to a stream
        // of another clock, between the first test and the lock. The pointer is handed out only if
        // the stream belongs to the clock passed in.
        kvt_PtpStreamS *stream = kvt_PtpNodeStreamGet(streamHandle);
        if (stream == nullptr || stream->port == nullptr || stream->port->clock != clock)
            return false;
        *ppStream = stream;
        return true;
    });
}

kvt_PtpTsRecordS *kvt_PtpStreamTsRecordSlot(kvt_PtpStreamS *pStream, uint32_t ring, uint16_t sequenceId)
{
    if (pStream == nullptr || ring >= KVT_PTP_NUM_EVENT_MSG_TYPES || pStream->ts.record[ring] == nullptr ||
        pStream->ts.numRecords == 0)
        return nullptr;
    // SequenceIds that differ by a multiple of the record count share a slot: with 16 records, 5
    // and 21 both select slot 5. A newer message thus takes the place of an older one, and the
    // slot alone does not tell whose record it holds.
    const uint32_t index = sequenceId & pStream->ts.indexMask;
    return index < pStream->ts.numRecords ? &pStream->ts.record[ring][index] : nullptr;
}

kvt_PtpTwoStepRecordS *kvt_PtpStreamTwoStepRecordSlot(kvt_PtpStreamS *pStream, uint16_t sequenceId)
{
    if (pStream == nullptr || pStream->ts.twoStep == nullptr || pStream->ts.numTwoStep == 0)
        return nullptr;
    // Uses a count and mask of its own, so the two-step ring can differ in size from the
    // time-stamp rings, and the same sequenceId may select different slots in the two.
    const uint32_t index = sequenceId & pStream->ts.twoStepIndexMask;
    return index < pStream->ts.numTwoStep ? &pStream->ts.twoStep[index] : nullptr;
}

const char *kvt_PtpStreamStateToStr(uint32_t state)
{
    return state < std::size(STATE_NAMES) ? STATE_NAMES[state] : "INVALID";
}

kvt_PtpPortS *kvt_PtpStreamPortGet(const kvt_PtpStreamS *pStream)
{
    return pStream != nullptr ? pStream->port : nullptr;
}

kvt_StatusE kvt_PtpStreamCountersGet(kvt_PtpStreamHandleT streamHandle,
                                     kvt_PtpStreamMsgCountsS groups[KVT_PTP_STREAM_COUNTER_GROUPS])
{
    KVT_CHECK_POINTER(groups);
    // All groups are copied within one hold of the mutex, so the numbers belong together. The
    // array needs KVT_PTP_STREAM_COUNTER_GROUPS entries.
    return kvt_PtpStreamWithMutex(streamHandle, [groups](const kvt_PtpStreamS &s) {
        const kvt_PtpStreamCountersS &c = s.counters;
        for (uint32_t t = 0; t < KVT_PTP_NUM_MSG_TYPES; ++t)
            groups[t] = c.msg[t];
        // The group behind the message types carries the four Announce TLV counters in the fields
        // of an ordinary count record. They are assigned by position: ingress, egress, propagated
        // ingress, propagated egress.
        groups[KVT_PTP_NUM_MSG_TYPES] = {c.anncTlvIngress, c.anncTlvEgress, c.anncTlvIngressPropagated,
                                         c.anncTlvEgressPropagated};
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpStreamAnncRequiredTlvRefusedGet(kvt_PtpStreamHandleT streamHandle, uint32_t *count)
{
    KVT_CHECK_POINTER(count);
    return kvt_PtpStreamWithMutex(streamHandle, [count](const kvt_PtpStreamS &s) {
        *count = s.counters.anncRequiredTlvRefused;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpStreamCountersClear(kvt_PtpStreamHandleT streamHandle)
{
    return kvt_PtpStreamWithMutex(streamHandle, [](kvt_PtpStreamS &s) {
        // Resets the whole structure, including the count of refused Announce messages that
        // kvt_PtpStreamAnncRequiredTlvRefusedGet reads and the groups above do not contain.
        s.counters = {};
        return KVT_OK;
    });
}
