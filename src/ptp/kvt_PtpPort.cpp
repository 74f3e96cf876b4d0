/* PTP ports: create record, creation, deletion and virtual ports. */
#include "kvt_PtpPort.h"

#include <cstring>

#include "kvt_Error.h"
#include "kvt_OsMem.h"
#include "kvt_PtpAcceptTbl.h"
#include "kvt_PtpAddr.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpWalk.h"
#include "kvt_PtpUmt.h"
#include "kvt_Trace.h"

namespace {

// Creates, deletes and looks up PTP ports and virtual ports. Both create calls check their record
// and end in portBuild, which makes the object, fills its tables and attaches it to the clock; the
// delete calls, and a create that fails late, go through kvt_PtpPortDeleteInternal, which removes
// the streams before the tables and the object. The clock mutex guards a port's state and is taken
// and given several times during one create, so clocks are found again by handle after each
// release. Callers that hold a port pointer must keep that mutex, because a delete frees the
// object.
constexpr uint16_t PORT_NUMBER_RESERVED = 0xFFFF;
constexpr uint32_t VIRTUAL_PORT_BMCA_UPDATE_SEC = 8;

// Indexed by the operState value, so the order must follow KVT_PTP_PORT_OPER_INITIALIZING = 0 to
// KVT_PTP_PORT_OPER_FAULTY = 3.
constexpr const char *OPER_STATE_NAMES[] = {"INITIALIZING", "ACTIVE", "DISABLED", "FAULTY"};

/* Grant limits: the create record keeps them in the order Announce, Sync,
 * Delay_Resp, Pdelay_Resp; the port by contract index. */
constexpr uint32_t GRANT_RECORD_TO_CONTRACT_INDEX[KVT_PTP_UNI_NEG_GRANT_NUM] = {
    KVT_PTP_CONTRACT_INDEX_ANNOUNCE, KVT_PTP_CONTRACT_INDEX_SYNC, KVT_PTP_CONTRACT_INDEX_DELAY_RESP,
    KVT_PTP_CONTRACT_INDEX_PDELAY_RESP};

/* Message types whose negotiated rate is unlimited by default. */
constexpr uint32_t PPS_UNLIMITED_TYPES[] = {KVT_PTP_V2_MSG_SYNC, KVT_PTP_V2_MSG_PDELAY_RESP, KVT_PTP_V2_MSG_DELAY_RESP,
                                            KVT_PTP_V2_MSG_ANNOUNCE};

// The clock's list links the clockLink member inside each port, so the port's address is found by
// stepping back from the link by that member's offset.
kvt_PtpPortS *portOfLink(kvt_DListS *link)
{
    return kvt_DListEntry<kvt_PtpPortS>(link, offsetof(kvt_PtpPortS, clockLink));
}

/* TRUE when a port of the clock uses portNumber. Clock mutex held. */
bool portNumberUsed(kvt_PtpClockS *clock, uint16_t portNumber)
{
    kvt_DListS *head = &clock->portList;
    // A head that is not linked has no ring to walk and counts as a clock without ports. Otherwise
    // the list is circular and the walk ends when it comes back to the head.
    if (kvt_DListIsLinked(head) != KVT_TRUE)
        return false;
    for (kvt_DListS *link = head->next; link != head; link = link->next)
        if (portOfLink(link)->config.portNumber == portNumber)
            return true;
    return false;
}

// Copies what an event needs out of the port. The record holds no pointer to the port object
// itself, so the delete can fill it first and send it after the object is freed.
void eventRecordFill(const kvt_PtpPortS *port, kvt_PtpPortEventS *record)
{
    memset(record, 0, sizeof(*record));
    record->portHandle = port->handle;
    record->extData = port->config.extData;
    record->localAddr = port->config.localAddr;
    record->isVirtual = port->isVirtual;
}

// A NULL clock counts as having no callback, so callers can pass port->clock without testing it
// first.
bool clockHasEventCallback(const kvt_PtpClockS *clock)
{
    return clock != nullptr && clock->config.eventCallback != nullptr;
}

/* Tables and detach of a port that holds no stream any more, then the
 * object itself (steps 6-8 of the delete). */
kvt_StatusE portTearDown(kvt_PtpPortS **ppPort)
{
    kvt_PtpPortS *port = *ppPort;
    kvt_PtpClockS *clock = port->clock;
    // These calls run for every port, also when a table was never created: a virtual port has
    // acceptable tables of size 0, and a failed create may stop before any of them is made.
    kvt_PtpAcceptableMasterTblDelete(&port->acceptableMasterTbl);
    kvt_PtpAcceptableSlaveTblDelete(&port->acceptableSlaveTbl);
    kvt_PtpArrayTblDestroy(&port->grantTbl);
    kvt_PtpUmtDestroy(&port->unicastMasterTable);
    if (clock != nullptr) {
        // The clock keeps a plain pointer to its selected virtual port. It is cleared before the
        // object goes, or it would point at freed memory.
        if (clock->gmVirtualPort == port)
            clock->gmVirtualPort = nullptr;
        // The object may be freed only once the detach has succeeded. On failure *ppPort stays
        // set, which tells the caller that the object still exists, although its tables are
        // already gone.
        const kvt_StatusE status = kvt_PtpClockPortDetach(clock, port);
        if (status != KVT_OK)
            return status;
    }
    osFree(port);
    *ppPort = nullptr;
    return KVT_OK;
}

/* Removes a port that a failed create built, whatever state it got to.
 * Clock mutex held when the port was attached. */
void portDiscard(kvt_PtpPortS *port)
{
    // No event, since the caller never received the port, and a forced delete, so that streams
    // made during the create do not stop the clean-up.
    const kvt_PtpPortDeleteS del = {KVT_FALSE, KVT_TRUE};
    kvt_PtpPortS *p = port;
    // The delete works on the local copy p. It is NULL after a successful teardown and still set
    // when the teardown stopped early, which is the case traced here.
    if (kvt_PtpPortDeleteInternal(&p, &del) != KVT_OK && p != nullptr) {
        /* The detach failed: the registry may still point at the object,
         * so it is left allocated rather than freed under a live entry. */
        kvt_TraceAlways("kvt_PtpPortCreate: port object kept after a failed clean-up");
    }
}

void createFailureTrace(kvt_StatusE status, bool withFailureLine)
{
    // The extra line is left out in one case: when the profile's post-create hook refused the
    // port.
    if (withFailureLine)
        kvt_TraceAlways("kvt_PtpPortCreate: failure=%d", kvt_W(status));
    kvt_TraceAlways("   PTP port creation FAILED: status = %d.", kvt_W(status));
}

/* Steps 11-23 of the create, shared by ports and virtual ports. The
 * caller's handle is written only when the whole create succeeded. */
kvt_StatusE portBuild(kvt_PtpPortCreateS *create, kvt_PtpVirtualPortCreateS *vcreate, kvt_PtpPortHandleT *pPortHandle)
{
    // Allocated before the lock is taken, so a shortage of memory is reported without touching the
    // clock. Fields not set below, such as virtualConfig of an ordinary port, rely on the block
    // being cleared.
    auto *port = static_cast<kvt_PtpPortS *>(osCalloc(1, sizeof(kvt_PtpPortS)));
    if (port == nullptr) {
        kvt_TraceAlways("   (ERROR) Port memory allocate failed.\r\n");
        createFailureTrace(KVT_NO_MEMORY, true);
        return KVT_NO_MEMORY;
    }
    // The cleared block would read as handle 0, which is a valid port handle. The port must show
    // that it has no handle until the attach gives it one.
    port->handle = KVT_PTP_PORT_HANDLE_NONE;

    /* The clock is looked up again under its lock: it may have been
     * deleted since the checks. */
    kvt_PtpClockS *clock = nullptr;
    kvt_StatusE status = kvt_PtpClockLock(create->clockHandle, &clock);
    if (status != KVT_OK) {
        // Nothing hangs on the object yet and it knows no clock, so a plain free is enough here;
        // later failures need portDiscard.
        osFree(port);
        createFailureTrace(status, true);
        return status;
    }

    bool hookFailure = false;
    do {
        /* Generated portNumber: the smallest of 1..4 that the clock does not use. */
        if (create->portNumber == 0) {
            // The loop ends at the first free number because storing it makes create->portNumber
            // non-zero. With ports 1 and 3 in use, n = 1 is skipped, n = 2 is stored and the loop
            // stops. The clock mutex is held from this search through the attach.
            for (uint16_t n = 1; n <= KVT_PTP_MAX_PORTS && create->portNumber == 0; ++n)
                if (!portNumberUsed(clock, n))
                    create->portNumber = n;
            // All numbers are taken. port->clock is still NULL at this point, so the clean-up does
            // not try to detach the port.
            if (create->portNumber == 0) {
                status = KVT_TABLE_FULL;
                break;
            }
            // Written back before the record is copied into virtualConfig below, so the caller's
            // record, the port's config and virtualConfig all carry the same number.
            if (vcreate != nullptr)
                vcreate->portNumber = create->portNumber;
        }

        // Copied only after the number is settled, because portNumberUsed compares
        // config.portNumber of the ports in the list.
        port->config = *create;
        // From here on a failure makes portTearDown call the detach, even if the attach has not
        // run yet. The handle NONE and the cleared clockLink describe a port in that state.
        port->clock = clock;
        kvt_DListClear(&port->clockLink);
        kvt_DListInit(&port->streamList);
        port->streamCount = 0;
        if (vcreate != nullptr) {
            port->isVirtual = KVT_TRUE;
            port->virtualConfig = *vcreate;
        }

        memcpy(port->portDS.portIdentity.clockIdentity, clock->defaultDS.clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
        // With the clock's identity copied above, this number makes up the port's identity, so it
        // has to be the final one and not 0.
        port->portDS.portIdentity.portNumber = create->portNumber;
        port->portDS.delayMechanism = create->delayMechanism;
        port->portDS.versionNumber = create->versionNumber;
        // Only the low four bits are kept: a configured 0x12 becomes 2 in the data set, while
        // config keeps 0x12.
        port->portDS.minorVersionNumber = static_cast<uint8_t>(create->minorVersionPTP & 0x0F);
        port->rateRatio.rateRatioValid = KVT_FALSE;
        port->rateRatio.propDelayValid = KVT_FALSE;

        // The two sides order the types differently, so the limits go through the index table:
        // record entry 0 (Announce) lands in port entry 1 and record entry 1 (Sync) in port entry
        // 0. With negotiation disabled the port's limits stay zero, and a durationMax of 0 means
        // no contract of that type.
        if (create->unicastNegotiation.enabled == KVT_TRUE)
            for (uint32_t i = 0; i < KVT_PTP_UNI_NEG_GRANT_NUM; ++i)
                port->grantLimit[GRANT_RECORD_TO_CONTRACT_INDEX[i]] = create->unicastNegotiation.grantLimit[i];

        /* A table of capacity 0 (a virtual port's) has no block: every add
         * finds it full. */
        if (create->acceptableTableSize != 0) {
            status = kvt_PtpAcceptableMasterTblCreate(create->acceptableTableSize, &port->acceptableMasterTbl);
            if (status == KVT_OK)
                status = kvt_PtpAcceptableSlaveTblCreate(create->acceptableTableSize, &port->acceptableSlaveTbl);
            // If the slave table fails, the master table already exists. The common failure path
            // below frees both, so no step here undoes its own work.
            if (status != KVT_OK)
                break;
        }
        // Depends on the table size alone and not on unicastNegotiation.enabled, so a port with
        // negotiation off still gets a grant table when its size is not 0.
        if (create->unicastNegotiation.maxContractTableSize != 0) {
            status = kvt_PtpArrayTblCreate(create->unicastNegotiation.maxContractTableSize,
                                           sizeof(kvt_PtpGrantConfigS), &kvt_PtpGrantTblOps, &port->grantTbl);
            if (status != KVT_OK)
                break;
        }

        port->operState = vcreate != nullptr ? KVT_PTP_PORT_OPER_DISABLED : KVT_PTP_PORT_OPER_INITIALIZING;
        // The structure is put into its initial state before the create call, so the teardown
        // finds a defined table even if the create fails. Unlike the tables above, this one is
        // also created for size 0, which is what a virtual port passes.
        kvt_PtpUmtStructInit(&port->unicastMasterTable);
        status = kvt_PtpUmtCreate(&port->unicastMasterTable, create->unicastMasterTable.maxTableSize);
        if (status != KVT_OK)
            break;
        port->unicastMasterTable.logQueryInterval = create->unicastMasterTable.logQueryInterval;
        // The port has no handle yet. The real one is filled in right after the attach.
        port->unicastMasterTable.portHandle = KVT_PTP_PORT_HANDLE_NONE;

        // Attached only when the tables exist, so the clock's list and the node's registry never
        // show a half-built port. The handle becomes valid here.
        status = kvt_PtpClockPortAttach(clock, port);
        if (status != KVT_OK)
            break;

        kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "Created PTP clock port for %d", kvt_W(create->portNumber));
        port->unicastMasterTable.portHandle = port->handle;

        // Runs on the attached port with the clock mutex held, for ordinary and virtual ports
        // alike. A refusal at this stage still removes the port completely, through portDiscard.
        status = kvt_PtpProfilePortPostCreate(port);
        if (status != KVT_OK) {
            hookFailure = true;
            break;
        }

        // A virtual port's flag comes from its own record, because the port record made for it
        // keeps the default 0. Only the exact value 1 asks for the event.
        const uint32_t eventEn = vcreate != nullptr ? vcreate->createEventEn : create->createEventEn;
        if (eventEn == 1 && clockHasEventCallback(clock)) {
            kvt_PtpPortEventS record;
            eventRecordFill(port, &record);
            // Sent before the caller's *pPortHandle is written, so a receiver has to take the
            // handle from the event record.
            kvt_PtpEventSend(clock, KVT_PTP_EVENT_PORT_CREATE, &record);
        }
    } while (false);

    if (status != KVT_OK) {
        createFailureTrace(status, !hookFailure);
        // Must come before the mutex is given, since the port may already be attached and the
        // detach needs the lock.
        portDiscard(port);
        return kvt_PtpClockMutexGive(clock, status);
    }
    // Read while the mutex is held: once it is given, another thread may delete the port and free
    // the object.
    const kvt_PtpPortHandleT handle = port->handle;
    status = kvt_PtpClockMutexGive(clock, KVT_OK);
    if (status == KVT_OK)
        *pPortHandle = handle;
    return status;
}

/* The bmca.updateTimerSec of a clock that has virtual ports must not be 0;
 * set as the clock's configuration setter does it. */
kvt_StatusE virtualPortBmcaTimerEnsure(kvt_PtpClockHandleT clockHandle)
{
    kvt_PtpClockS *clock = nullptr;
    kvt_StatusE status = kvt_PtpClockLock(clockHandle, &clock);
    if (status != KVT_OK)
        return status;
    // Only 0 is replaced. A clock already configured with 4 seconds, for example, keeps its 4 and
    // its timers are not configured again.
    if (clock->config.bmca.updateTimerSec == 0) {
        kvt_TraceAlways("kvt_PtpVirtualPortCreate:");
        kvt_TraceAlways("   >> Enabling BMCA_UPLOAD Event Timer for Virtual Port");
        kvt_TraceAlways("   >> Setting default Timer value to %d", kvt_W(VIRTUAL_PORT_BMCA_UPDATE_SEC));
        clock->config.bmca.updateTimerSec = VIRTUAL_PORT_BMCA_UPDATE_SEC;
        status = kvt_PtpClockTimersConfig(clock);
    }
    // Started whether or not the interval was changed above, but skipped when the timers could not
    // be configured.
    if (status == KVT_OK)
        status = kvt_PtpClockBmcaUpdateInitiate(clock);
    return kvt_PtpClockMutexGive(clock, status);
}

} // namespace

/* ---- Create record ------------------------------------------------------------------ */

kvt_StatusE kvt_PtpPortCreateStructInit(kvt_PtpPortCreateS *pPortCreate)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpPortCreateStructInit:");
    KVT_CHECK_POINTER(pPortCreate);
    memset(pPortCreate, 0, sizeof(*pPortCreate));
    pPortCreate->delayMechanism = KVT_PTP_DELAY_MECHANISM_E2E;
    pPortCreate->pdRespTxMethod = PDELAY_METHOD_2_STEP_RESIDENT;
    pPortCreate->versionNumber = KVT_PTP_PORT_DEFAULT_VERSION_NUMBER;
    pPortCreate->acceptableMasterTableEnabled = KVT_FALSE;
    pPortCreate->acceptableSlaveTableEnabled = KVT_FALSE;
    pPortCreate->acceptableTableSize = KVT_PTP_PORT_DEFAULT_ACCEPTABLE_TABLE_SIZE;
    pPortCreate->masterOnly = KVT_FALSE;
    pPortCreate->mixedMode = KVT_FALSE;

    kvt_PtpPortUniNegConfigS &uni = pPortCreate->unicastNegotiation;
    uni.enabled = KVT_FALSE;
    uni.stackedTlvEn = KVT_FALSE;
    // Intervals are log2 seconds: -3 is 1/8 s or 8 messages per second, -7 is 128 per second. 128
    // Announce contracts at 8 per second need 1024 packets per second, exactly the Announce limit
    // set below. For the other types 128 contracts at 128 per second would need 16384, so their
    // limit of 8192 is reached with 64 contracts at the fastest rate.
    uni.grantLimit[KVT_PTP_UNI_NEG_GRANT_ANNOUNCE] = {-3, 1000, KVT_PTP_PORT_DEFAULT_GRANT_CONTRACTS};
    uni.grantLimit[KVT_PTP_UNI_NEG_GRANT_SYNC] = {-7, 1000, KVT_PTP_PORT_DEFAULT_GRANT_CONTRACTS};
    uni.grantLimit[KVT_PTP_UNI_NEG_GRANT_DELAY_RESP] = {-7, 1000, KVT_PTP_PORT_DEFAULT_GRANT_CONTRACTS};
    uni.grantLimit[KVT_PTP_UNI_NEG_GRANT_PDELAY_RESP] = {-7, 1000, KVT_PTP_PORT_DEFAULT_GRANT_CONTRACTS};
    /* Finite defaults: negotiation alone can never exhaust the engine. */
    for (uint32_t type : PPS_UNLIMITED_TYPES)
        uni.totalPpsLimit[type] = type == KVT_PTP_V2_MSG_ANNOUNCE ? KVT_PTP_PORT_DEFAULT_ANNC_PPS_LIMIT
                                                                 : KVT_PTP_PORT_DEFAULT_PPS_LIMIT;
    uni.maxNegotiatedStreams = KVT_PTP_PORT_DEFAULT_MAX_NEGOTIATED_STREAMS;
    uni.streamCreateRate = KVT_PTP_PORT_DEFAULT_STREAM_CREATE_RATE;
    uni.reservedStreamHandles = KVT_PTP_PORT_DEFAULT_RESERVED_STREAM_HANDLES;
    uni.denyServiceRequests = KVT_FALSE;
    uni.defaultGrant = KVT_TRUE;
    uni.maxContractTableSize = KVT_PTP_PORT_DEFAULT_MAX_CONTRACT_TABLE_SIZE;

    pPortCreate->unicastMasterTable.maxTableSize = KVT_PTP_PORT_DEFAULT_UMT_SIZE;
    pPortCreate->unicastMasterTable.logQueryInterval = KVT_PTP_PORT_DEFAULT_LOG_QUERY_INTERVAL;
    pPortCreate->alternateMasterFlagEn = 1;
    pPortCreate->extData = nullptr;
    pPortCreate->txMsgFn = nullptr;
    pPortCreate->requestedHandle = -1;
    pPortCreate->rateRatioEnabled = KVT_FALSE;
    pPortCreate->numRateRatioPkts = 1;
    pPortCreate->passThroughEn = KVT_TRUE;
    pPortCreate->separatePdelayStream = KVT_TRUE;
    pPortCreate->createEventEn = 0;
    pPortCreate->ingressMinorVersionFilter = -1;
    pPortCreate->minorVersionPTP = 0;
    return KVT_OK;
}

kvt_StatusE kvt_PtpPortNumRateRatioPktsCheck(uint32_t numRateRatioPkts)
{
    switch (numRateRatioPkts) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
        return KVT_OK;
    default:
        kvt_TraceAlways("   (ERROR) Invalid numRateRatioPkts=%u. Must be one of 1, 2, 4, 8 or 16.\r\n",
                        kvt_W(numRateRatioPkts));
        return KVT_PARAMETER_INVALID;
    }
}

/* ---- Create ----------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpPortCreate(kvt_PtpPortCreateS *pPortCreate, kvt_PtpPortHandleT *pPortHandle)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpPortCreate:");
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(pPortCreate), KVT_POINTER_ARG(pPortHandle));
    kvt_StatusE status = KVT_OK;

    /* The clock's ports are read under its mutex. */
    kvt_PtpClockS *clock = nullptr;
    // This first lock serves the checks that read the clock. It is given again before the record's
    // own fields are checked, and portBuild takes it anew.
    status = kvt_PtpClockLock(pPortCreate->clockHandle, &clock);
    if (status != KVT_OK) {
        createFailureTrace(status, true);
        return status;
    }

    if (pPortCreate->portNumber == PORT_NUMBER_RESERVED) {
        kvt_TraceAlways("   (ERROR) portNumber=0xFFFF is reserved.");
        createFailureTrace(KVT_PARAMETER_INVALID, true);
        return kvt_PtpClockMutexGive(clock, KVT_PARAMETER_INVALID);
    }
    // Only traced; the number is not refused here. With numberPorts = 2, a request for port 5 goes
    // on as 5.
    if (pPortCreate->portNumber > clock->defaultDS.numberPorts)
        kvt_TraceAlways("   portNumber=%u is greater than DefaultDS::numberPorts=%u.", kvt_W(pPortCreate->portNumber),
                        kvt_W(clock->defaultDS.numberPorts));
    if (pPortCreate->portNumber != 0 && portNumberUsed(clock, pPortCreate->portNumber)) {
        kvt_TraceAlways("   A port with portNumber=%u already exists on this clock.", kvt_W(pPortCreate->portNumber));
        kvt_TraceAlways("   A unique portNumber will be generated.");
        // Changes the caller's record. The 0 makes portBuild choose a free number later, under the
        // same lock as the attach.
        pPortCreate->portNumber = 0;
    }
    status = kvt_PtpClockMutexGive(clock, KVT_OK);
    if (status != KVT_OK) {
        createFailureTrace(status, true);
        return status;
    }

    const uint32_t dm = pPortCreate->delayMechanism;
    if (dm != KVT_PTP_DELAY_MECHANISM_E2E && dm != KVT_PTP_DELAY_MECHANISM_P2P && dm != KVT_PTP_DELAY_MECHANISM_DISABLED) {
        kvt_TraceAlways("   (ERROR) Invalid delayMechanism=0x%02X.\r\n", kvt_W(dm));
        createFailureTrace(KVT_PARAMETER_INVALID, true);
        return KVT_PARAMETER_INVALID;
    }

    /* Every check runs; the codes are combined. */
    struct BoolField {
        const char *text;
        kvt_BooleanE value;
    };
    const BoolField boolFields[] = {
        {"Invalid boolean value: portCreate->acceptableMasterTableEnabled", pPortCreate->acceptableMasterTableEnabled},
        {"Invalid boolean value: portCreate->acceptableSlaveTableEnabled", pPortCreate->acceptableSlaveTableEnabled},
        {"Invalid boolean value: portCreate->mixedMode", pPortCreate->mixedMode},
        {"Invalid boolean value: portCreate->unicastNegotiation.enabled", pPortCreate->unicastNegotiation.enabled},
        {"Invalid boolean value: portCreate->unicastNegotiation.stackedTlvEn",
         pPortCreate->unicastNegotiation.stackedTlvEn},
        {"Invalid boolean value: portCreate->unicastNegotiation.denyServiceRequests",
         pPortCreate->unicastNegotiation.denyServiceRequests},
        {"Invalid boolean value: portCreate->rateRatioEnabled", pPortCreate->rateRatioEnabled},
    };
    for (const BoolField &f : boolFields) {
        if (f.value > KVT_TRUE) {
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, f.text);
            // The codes are merged bit by bit, so after several failures the returned value need
            // not equal any single status code.
            status |= KVT_PARAMETER_INVALID;
        }
    }
    status |= kvt_PtpPortAddressCheck(&pPortCreate->localAddr);
    if (status != KVT_OK) {
        createFailureTrace(status, true);
        return status;
    }

    // A warning only: the create goes on, and with size 0 portBuild makes no grant table.
    if (pPortCreate->unicastNegotiation.denyServiceRequests == KVT_TRUE &&
        pPortCreate->unicastNegotiation.maxContractTableSize == 0)
        kvt_TraceAlways("   Warning: defaultGrant=FALSE and maxContractTableSize=0. No contracts can be granted!");

    status = kvt_PtpPortNumRateRatioPktsCheck(pPortCreate->numRateRatioPkts);
    /* The profile reads the clock: under its lock again, taken by handle
     * (the clock may have been deleted since the first checks). */
    if (status == KVT_OK)
        status = kvt_PtpClockLock(pPortCreate->clockHandle, &clock);
    // The hook's result is handed to the give call, so the mutex is released whether the profile
    // accepts or refuses. The hook runs after the checks above, so values it changes in the record
    // are not checked again here.
    if (status == KVT_OK)
        status = kvt_PtpClockMutexGive(clock, kvt_PtpProfilePortPreCreate(pPortCreate, clock));
    if (status != KVT_OK) {
        createFailureTrace(status, true);
        return status;
    }

    return portBuild(pPortCreate, nullptr, pPortHandle);
}

/* ---- Delete ------------------------------------------------------------------------------ */

kvt_StatusE kvt_PtpPortDeleteStructInit(kvt_PtpPortDeleteS *pPortDelete)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "kvt_PtpPortDeleteStructInit:");
    KVT_CHECK_POINTER(pPortDelete);
    memset(pPortDelete, 0, sizeof(*pPortDelete));
    pPortDelete->fireEvent = KVT_FALSE;
    pPortDelete->forceDelete = KVT_TRUE;
    return KVT_OK;
}

kvt_StatusE kvt_PtpPortDeleteAllStreams(kvt_PtpPortS *pPort, kvt_BooleanE fireEvent)
{
    KVT_CHECK_POINTER(pPort);
    // Goes through the node's whole stream table and picks by owner, so deleting a stream cannot
    // upset the walk the way it could when following the port's own list.
    for (kvt_PtpStreamHandleT h = 0; h < KVT_PTP_MAX_STREAMS; ++h) {
        kvt_PtpStreamS *stream = kvt_PtpNodeStreamGet(h);
        if (stream == nullptr || stream->port != pPort)
            continue;
        kvt_PtpStreamDeleteS del;
        kvt_PtpStreamDeleteStructInit(&del);
        del.fireEvent = fireEvent;
        const kvt_StatusE status = kvt_PtpStreamDeleteInternal(stream, &del);
        if (status != KVT_OK) {
            kvt_TraceAlways("kvt_PtpPortDeleteAllStreams: ERROR removing stream (%d) on port (%d)", kvt_W(h),
                            kvt_W(pPort->handle));
            // Streams with lower handles are already gone at this point, while this one and the
            // later ones remain. The port itself is left in place by the caller.
            return status;
        }
    }
    return KVT_OK;
}

kvt_StatusE kvt_PtpPortDeleteInternal(kvt_PtpPortS **ppPort, const kvt_PtpPortDeleteS *pPortDelete)
{
    KVT_CHECK_POINTER(pPortDelete);
    KVT_CHECK_POINTER(ppPort);
    kvt_PtpPortS *port = *ppPort;
    KVT_CHECK_POINTER(port);
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "kvt_PtpPortDeleteInternal: handle %d", kvt_W(port->handle));

    // Refused before anything is changed: with forceDelete FALSE and two streams the port stays as
    // it was. With no streams the flag makes no difference.
    if (pPortDelete->forceDelete == KVT_FALSE && port->streamCount != 0) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1,
                     "kvt_PtpPortDeleteInternal: handle %d, cannot delete with forceDelete FALSE and streamCount %u",
                     kvt_W(port->handle), kvt_W(port->streamCount));
        return KVT_TABLE_FULL;
    }

    kvt_PtpClockS *clock = port->clock;
    // Settled before the teardown, because both the clock pointer and the record's contents come
    // from a port that will be freed.
    const bool fire = pPortDelete->fireEvent == KVT_TRUE && clockHasEventCallback(clock);
    kvt_PtpPortEventS record;
    if (fire)
        eventRecordFill(port, &record);

    // Count and list are both consulted, so a port is treated as having streams if either of them
    // says so.
    if (port->streamCount != 0 || kvt_DListIsEmpty(&port->streamList) != KVT_TRUE) {
        const kvt_StatusE status = kvt_PtpPortDeleteAllStreams(port, fire ? KVT_TRUE : KVT_FALSE);
        if (status != KVT_OK)
            return status;
    }

    const kvt_StatusE status = portTearDown(ppPort);
    if (status != KVT_OK)
        return status;
    // Sent last, after any events of the deleted streams and only when the port is really gone.
    // The clock is still usable because the caller holds its mutex.
    if (fire)
        kvt_PtpEventSend(clock, KVT_PTP_EVENT_PORT_DELETE, &record);
    return KVT_OK;
}

kvt_StatusE kvt_PtpPortDelete(kvt_PtpPortHandleT portHandle, const kvt_PtpPortDeleteS *pPortDelete)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpPortDelete:");
    if (portHandle > KVT_PTP_PORT_HANDLE_MAX) {
        kvt_TraceAlways("   (ERROR) Invalid portHandle=%lu.\r\n", kvt_W(portHandle));
        return KVT_PARAMETER_INVALID;
    }
    kvt_PtpPortDeleteS defaults;
    kvt_PtpPortDeleteStructInit(&defaults);
    if (pPortDelete == nullptr)
        pPortDelete = &defaults;

    kvt_PtpPortS *port = nullptr;
    kvt_StatusE status = kvt_PtpPortLockByHandle(portHandle, &port);
    // Deleting a handle that has no port counts as success, so a repeated delete does no harm.
    if (status == KVT_TABLE_ENTRY_NOT_FOUND) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "   No port with handle=%lu exists.", kvt_W(portHandle));
        return KVT_OK;
    }
    if (status != KVT_OK)
        return status;
    // Kept in a local because a successful delete frees the port and sets the pointer to NULL,
    // while the mutex still has to be given.
    kvt_PtpClockS *clock = port->clock;
    status = kvt_PtpPortDeleteInternal(&port, pPortDelete);
    return kvt_PtpClockMutexGive(clock, status);
}

/* ---- Virtual ports -------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpVirtualPortCreateStructInit(kvt_PtpVirtualPortCreateS *pVirtualPortCreate)
{
    KVT_CHECK_POINTER(pVirtualPortCreate);
    // Saved across the clearing below. The caller must therefore set clockHandle before calling
    // this, unlike with the ordinary port record, which is cleared completely.
    const uint32_t clockHandle = pVirtualPortCreate->clockHandle;
    memset(pVirtualPortCreate, 0, sizeof(*pVirtualPortCreate));
    pVirtualPortCreate->clockHandle = clockHandle;
    pVirtualPortCreate->portNumber = 0;
    pVirtualPortCreate->ptsf = KVT_TRUE;
    pVirtualPortCreate->prtcClock = KVT_FALSE;
    kvt_PtpClockS *clock = nullptr;
    // Without a clock the identity stays all zero and the call still succeeds. The caller then has
    // to fill in an identity before the create, which checks it.
    if (kvt_PtpClockLockIfAny(clockHandle, &clock) == KVT_OK) {
        memcpy(pVirtualPortCreate->clockIdentity, clock->config.defaultDS.clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
        kvt_PtpClockMutexGive(clock, KVT_OK);
    }
    pVirtualPortCreate->clockQuality.clockClass = 127;
    pVirtualPortCreate->clockQuality.clockAccuracy = 0xFE;
    pVirtualPortCreate->clockQuality.offsetScaledLogVariance = 0xFFFF;
    pVirtualPortCreate->priority1 = 0;
    pVirtualPortCreate->priority2 = 0;
    pVirtualPortCreate->stepsRemoved = 0;
    kvt_PtpClockTimePropertiesStructInit(&pVirtualPortCreate->timeProperties);
    pVirtualPortCreate->localPriority = 128;
    pVirtualPortCreate->timeSet = KVT_FALSE;
    pVirtualPortCreate->extData = nullptr;
    pVirtualPortCreate->createEventEn = 0;
    return KVT_OK;
}

kvt_StatusE kvt_PtpVirtualPortCreate(kvt_PtpVirtualPortCreateS *pVirtualPortCreate, kvt_PtpPortHandleT *pPortHandle)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpVirtualPortCreate: Start...");
    KVT_CHECK_POINTERS(KVT_POINTER_ARG(pVirtualPortCreate), KVT_POINTER_ARG(pPortHandle));
    kvt_StatusE status = KVT_OK;

    status = ClockIdentityCheck(pVirtualPortCreate->clockIdentity);
    if (status != KVT_OK) {
        createFailureTrace(status, true);
        return status;
    }
    kvt_PtpClockS *clock = nullptr; /* only checked here: used under its lock below */
    status = kvt_PtpClockDataGet(pVirtualPortCreate->clockHandle, &clock);
    if (status != KVT_OK) {
        createFailureTrace(status, true);
        return status;
    }

    // A virtual port is built from an ordinary port record with every service turned off. It goes
    // straight to portBuild, so the checks of kvt_PtpPortCreate and the profile's pre-create hook
    // do not run for it.
    kvt_PtpPortCreateS create;
    kvt_PtpPortCreateStructInit(&create);
    create.clockHandle = pVirtualPortCreate->clockHandle;
    create.portNumber = pVirtualPortCreate->portNumber;
    create.delayMechanism = KVT_PTP_DELAY_MECHANISM_DISABLED;
    create.acceptableMasterTableEnabled = KVT_FALSE;
    // Together with the two other sizes of 0 below, this makes portBuild skip the acceptable and
    // grant tables and create a unicast master table without entries.
    create.acceptableTableSize = 0;
    create.mixedMode = KVT_FALSE;
    create.unicastNegotiation.denyServiceRequests = KVT_TRUE;
    create.unicastNegotiation.defaultGrant = KVT_FALSE;
    create.unicastNegotiation.maxContractTableSize = 0;
    create.unicastMasterTable.maxTableSize = 0;
    // Copied because events and kvt_PtpPortExtDataGet read extData from the port's config and not
    // from virtualConfig.
    create.extData = pVirtualPortCreate->extData;
    create.txMsgFn = nullptr;

    // A local handle, so the caller's *pPortHandle stays untouched if the timer step after the
    // build fails.
    kvt_PtpPortHandleT handle = KVT_PTP_PORT_HANDLE_NONE;
    status = portBuild(&create, pVirtualPortCreate, &handle);
    if (status != KVT_OK)
        return status;

    // portBuild has given the clock mutex by now, so this step takes it again by handle.
    status = virtualPortBmcaTimerEnsure(pVirtualPortCreate->clockHandle);
    if (status != KVT_OK) {
        createFailureTrace(status, true);
        // Takes the finished port back without a delete event. The caller gets the status of the
        // timer step, not that of this delete.
        const kvt_PtpVirtualPortDeleteS del = {KVT_FALSE};
        kvt_PtpVirtualPortDelete(handle, &del);
        return status;
    }
    *pPortHandle = handle;
    return KVT_OK;
}

kvt_StatusE kvt_PtpVirtualPortDeleteStructInit(kvt_PtpVirtualPortDeleteS *pPortDelete)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "kvt_PtpVirtualPortDeleteStructInit:");
    KVT_CHECK_POINTER(pPortDelete);
    memset(pPortDelete, 0, sizeof(*pPortDelete));
    pPortDelete->fireEvent = KVT_FALSE;
    return KVT_OK;
}

kvt_StatusE kvt_PtpVirtualPortDelete(kvt_PtpPortHandleT portHandle, const kvt_PtpVirtualPortDeleteS *pPortDelete)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "kvt_PtpVirtualPortDelete: handle %d", kvt_W(portHandle));
    if (portHandle > KVT_PTP_PORT_HANDLE_MAX) {
        kvt_TraceAlways("   (ERROR) Invalid portHandle=%lu.\r\n", kvt_W(portHandle));
        return KVT_PARAMETER_INVALID;
    }
    kvt_PtpPortS *port = nullptr;
    kvt_StatusE status = kvt_PtpPortLockByHandle(portHandle, &port);
    if (status == KVT_TABLE_ENTRY_NOT_FOUND) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "   No port with handle=%lu exists.", kvt_W(portHandle));
        return KVT_OK;
    }
    if (status != KVT_OK)
        return status;
    kvt_PtpClockS *clock = port->clock;
    // Tested under the clock mutex, so the slot cannot change between the test and the delete. An
    // ordinary port is refused and left untouched.
    if (port->isVirtual != KVT_TRUE) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "   Port=%lu not a Virtual Port.", kvt_W(portHandle));
        return kvt_PtpClockMutexGive(clock, KVT_PARAMETER_INVALID);
    }
    // Always forced; a NULL record means no event.
    const kvt_PtpPortDeleteS del = {pPortDelete != nullptr ? pPortDelete->fireEvent : KVT_FALSE, KVT_TRUE};
    status = kvt_PtpPortDeleteInternal(&port, &del);
    return kvt_PtpClockMutexGive(clock, status);
}

/* ---- Lookups ---------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpPortDataGet(kvt_PtpPortHandleT portHandle, kvt_PtpPortS **ppPort)
{
    KVT_CHECK_POINTER(ppPort);
    if (portHandle > KVT_PTP_PORT_HANDLE_MAX) {
        kvt_TraceAlways("%s: (ERROR) portHandle=%u out of range (0-%u)", kvt_W("kvt_PtpPortDataGet"),
                        kvt_W(portHandle), kvt_W(KVT_PTP_PORT_HANDLE_MAX));
        return KVT_PARAMETER_INVALID;
    }
    *ppPort = kvt_PtpNodePortGet(portHandle);
    // An empty slot leaves *ppPort NULL, whereas a handle out of range returns above without
    // writing it.
    if (*ppPort == nullptr) {
        kvt_TraceAlways("%s: portHandle=%u not initialized", kvt_W("kvt_PtpPortDataGet"), kvt_W(portHandle));
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

kvt_StatusE kvt_PtpPortConfigGet(kvt_PtpPortHandleT portHandle, kvt_PtpPortCreateS *pPortConfig)
{
    KVT_CHECK_POINTER(pPortConfig);
    // The whole record is copied under the mutex, so the caller gets a consistent snapshot that
    // later changes to the port do not alter.
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) {
        *pPortConfig = port->config;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortExtDataGet(kvt_PtpPortHandleT portHandle, void **ppExtData)
{
    KVT_CHECK_POINTER(ppExtData);
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) {
        *ppExtData = port->config.extData;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortExtDataSet(kvt_PtpPortHandleT portHandle, void *pExtData)
{
    return kvt_PtpPortWithMutex(portHandle, [&](kvt_PtpPortS *port) {
        port->config.extData = pExtData;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpPortLockByHandle(kvt_PtpPortHandleT portHandle, kvt_PtpPortS **ppPort)
{
    KVT_CHECK_POINTER(ppPort);
    *ppPort = nullptr;
    if (portHandle > KVT_PTP_PORT_HANDLE_MAX)
        return KVT_PARAMETER_INVALID;
    // A first look without the lock, so an empty slot is answered without taking any clock's
    // mutex. Its result is not relied on further.
    if (kvt_PtpNodePortGet(portHandle) == nullptr)
        return KVT_TABLE_ENTRY_NOT_FOUND;
    /* Every port belongs to one of the node's clocks. */
    return kvt_PtpNodeOwnerLock([&](kvt_PtpClockS *clock) {
        // Read again because the port may have been deleted, or the slot reused by another clock's
        // port, since the first look. Answering false leaves *ppPort NULL; true is given only for
        // the clock that owns the port now in the slot.
        kvt_PtpPortS *port = kvt_PtpNodePortGet(portHandle);
        if (port == nullptr || port->clock != clock)
            return false;
        *ppPort = port;
        return true;
    });
}

const char *kvt_PtpPortOperStateToStr(uint32_t operState)
{
    // The bound comes from the name table itself, so 3 gives "FAULTY" and 4 or more gives
    // "INVALID" without reading past the end.
    return operState < std::size(OPER_STATE_NAMES) ? OPER_STATE_NAMES[operState] : "INVALID";
}

kvt_PtpClockS *kvt_PtpPortClockGet(const kvt_PtpPortS *pPort)
{
    return pPort != nullptr ? pPort->clock : nullptr;
}
