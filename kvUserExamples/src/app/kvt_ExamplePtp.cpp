/* PTP bring-up: the node and its surroundings, the clock, ports and streams
 * from the profile and the example settings, their sockets, and the node
 * shutdown. */
#include "kvt_ExamplePtp.h"

#include <cstring>

#include "kvt_Error.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_ExamplePtpOps.h"
#include "kvt_ExamplePtpSocket.h"
#include "kvt_OrvPtpAppLookup.h"
#include "kvt_OrvText.h"
#include "kvt_OrvTimeSyncAlarm.h"
#include "kvt_OsMem.h"
#include "kvt_OsNetIf.h"
#include "kvt_PtpProfiles.h"
#include "kvt_OsTask.h"
#include "kvt_PtpAddr.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpStreamSettings.h"
#include "kvt_PtpUmt.h"
#include "kvt_PtpTime.h"
#include "kvt_Trace.h"

namespace {

// Wait in milliseconds after a failed multicast open, used only when the port's own socket was
// closed just before. With two attempts, two failures hold the calling task for about 2000 ms.
constexpr uint32_t MULTICAST_OPEN_RETRY_MS = 1000;

} // namespace

/* ---- Environment ------------------------------------------------------------------------------ */
void examplePtpStreamFlagChangeCb(const kvt_PtsfCallbackDataS *data)
{
    // One function serves all the flags, so the stream and the flag are told apart only by the
    // record. It just logs; a flag change has no other effect here.
    if (data == nullptr)
        return;
    kvt_TraceLog(KVT_TRACE_MOD_PTSF, 2, "Stream %lu: Flag[%d] (%s) changed to %d.", kvt_W(data->streamHandle),
                 kvt_W(data->flag), kvt_W(kvt_PtsfFlagToStr(data->flag)), kvt_W(data->value));
}

// Brings up what the clock, port and stream creates below rely on. A failed node create returns
// before any callback is set or socket state is initialised; the alarm tasks start last, and their
// status becomes the result.
kvt_StatusE examplePtpEnvInit(void)
{
    kvt_PtpProfilesRegister();
    kvt_StatusE status = kvt_PtpNodeCreate();
    if (status != KVT_OK)
        return status;
    // Flags run from 0 to KVT_PTSF_NUM_FLAGS - 1, all bound to the same callback, so a flag added
    // to that range is logged without a change here.
    for (uint32_t flag = 0; flag < KVT_PTSF_NUM_FLAGS; flag++)
        kvt_PtsfCallbackSet(flag, examplePtpStreamFlagChangeCb);
    examplePtpDefaultAddrsReset();
    examplePtpSocketEnvInit();
    return examplePtpBoardOps()->alarmTasksStart();
}

// Shuts the node down first and the sockets second. Ports keep a raw socket pointer as their
// external data, so a failed shutdown returns early and leaves the sockets open for ports that may
// still exist.
kvt_StatusE examplePtpStop(void)
{
    // Stopping an application that is not running counts as success and touches neither the node
    // nor the sockets.
    if (exampleAppRunning.load() == 0)
        return KVT_OK;
    kvt_PtpShutdownS options{};
    kvt_PtpShutdownStructInit(&options);
    // Both options are set after the struct init, which would otherwise be free to overwrite them.
    options.fireEvent = KVT_TRUE;
    options.forceDelete = KVT_TRUE;
    kvt_StatusE status = kvt_PtpShutdownWithOptions(&options);
    if (status != KVT_OK)
        return status;
    return examplePtpSocketEnvClose();
}

// Stops the application if it still runs, then forgets the handles. When the stop fails, the
// stored handles and the alarm tasks stay as they are, so the close can be tried again.
kvt_StatusE examplePtpEnvClose(void)
{
    if (exampleAppRunning.load() != 0) {
        const kvt_StatusE status = examplePtpStop();
        if (status != KVT_OK)
            return status;
    }
    // From here on, readers of these shared handles see that there is no object, instead of a
    // handle from before the shutdown.
    examplePtpClockHandle.store(EXAMPLE_HANDLE_NONE);
    examplePtpPortHandle.store(EXAMPLE_HANDLE_NONE);
    examplePtpStreamHandle.store(EXAMPLE_HANDLE_NONE);
    /* The alarm tasks that the environment start started go with it, so
     * that the next start can start them again. */
    if (kvt_alarm_monitor_task_running() != 0 || kvt_alarm_event_task_running() != 0)
        return kvt_alarm_monitor_task_stop();
    return KVT_OK;
}

/* ---- Clock ----------------------------------------------------------------------------------------- */
kvt_StatusE examplePtpClockCreateStructInit(exampleAppClockS *clock)
{
    KVT_CHECK_POINTER(clock);
    // Clears what an earlier use left in the struct. The handle is 0 while the defaults are being
    // filled and becomes EXAMPLE_HANDLE_NONE only on success, so a profile failure leaves 0
    // behind.
    clock->ptpClock = kvt_PtpClockCreateS{};
    clock->ptpClockHandle = 0;
    // Set before the profile call, because the same struct is handed to it and the clock type has
    // to be there by then.
    clock->ptpClock.clockType = examplePtpClockTypeGet();
    const kvt_StatusE status = kvt_PtpProfileClockStructInit(examplePtpProfileGet(), &clock->ptpClock);
    if (status != KVT_OK)
        return status;
    // The application's settings go in after the profile defaults so that they win over them.
    // Moving these lines above the profile call would let the profile replace them.
    clock->ptpClock.defaultDS.twoStepFlag = examplePtpTwoStepFlagGet() != 0 ? KVT_TRUE : KVT_FALSE;
    clock->ptpClock.egressClassUpdateTrigger = examplePtpEgressClassWhenLockedGet();
    clock->ptpClock.eventCallback = examplePtpEventHandler;
    clock->ptpClock.hwCmdFn = examplePtpHwCmdHandle;
    clock->ptpClockHandle = EXAMPLE_HANDLE_NONE;
    return KVT_OK;
}

// Creates the clock from a struct prepared by examplePtpClockCreateStructInit. The clock identity
// is built from the MAC of the configured interface, so that interface must be readable before the
// clock can exist.
kvt_StatusE examplePtpClockCreate(exampleAppClockS *clock)
{
    KVT_CHECK_POINTER(clock);
    char name[EXAMPLE_PTP_LINUX_IF_NAME_SIZE];
    examplePtpExampleIfNameGet(name, sizeof name);
    // The test matches "lag" anywhere in the interface name. For such a name the first member port
    // replaces it in the local buffer, and the MAC is then read from that member; the configured
    // name itself is not changed.
    if (strstr(name, "lag") != nullptr) {
        char member[EXAMPLE_LAG_MEMBER_NAME_SIZE] = {};
        if (OrvGetFirstLagMemberPort(name, member) != KVT_OK) {
            kvt_TraceAlways("%s():Error retrieving lag member ports for %s", kvt_W("examplePtpClockCreate"), kvt_W(name));
            return KVT_ERROR;
        }
        kvt_OrvTextCopyCut(name, sizeof name, member);
    }
    uint8_t mac[6] = {};
    const int macStatus = osGetMacAddr(name, mac);
    kvt_PtpClockCreateS &create = clock->ptpClock;
    if (macStatus != 0) {
        kvt_TraceAlways("osGetMacAddr() failed with status = %d", kvt_W(macStatus));
        kvt_TraceAlways("PTP CLOCK created for handle=%d failed=%lu", kvt_W(static_cast<int32_t>(clock->ptpClockHandle)),
                        kvt_W(static_cast<uint32_t>(macStatus)));
        // The nonzero result of the MAC query is passed on as it is, so the number a caller sees
        // here comes from osGetMacAddr and need not match a named kvt_StatusE value.
        return static_cast<kvt_StatusE>(macStatus);
    }
    /* EUI-64 from the MAC: 0xFF 0xFE between its third and fourth bytes. */
    const uint8_t id[KVT_PTP_CLOCK_IDENTITY_LEN] = {mac[0], mac[1], mac[2], 0xFF, 0xFE, mac[3], mac[4], mac[5]};
    memcpy(create.defaultDS.clockIdentity, id, sizeof id);
    // Read again although the struct init already set it, so a setting changed between init and
    // create still takes effect.
    create.defaultDS.twoStepFlag = examplePtpTwoStepFlagGet() != 0 ? KVT_TRUE : KVT_FALSE;
    create.parentDsClockWide = KVT_TRUE;
    kvt_PtpClockHandleT handle = 0;
    const kvt_StatusE status = kvt_PtpClockCreate(&create, &handle);
    if (status != KVT_OK) {
        kvt_TraceAlways("PTP CLOCK created for handle=%d failed=%lu", kvt_W(static_cast<int32_t>(clock->ptpClockHandle)),
                        kvt_W(status));
        return status;
    }
    // The handle is published only after a successful create, in the caller's struct and in the
    // shared variable. The shared variable holds one handle: a second clock would replace the
    // first there.
    clock->ptpClockHandle = handle;
    examplePtpClockHandle.store(handle);
    kvt_TraceAlways("PTP CLOCK created. handle=%lu", kvt_W(handle));
    return KVT_OK;
}

// Works on the handle alone. The shared examplePtpClockHandle is not changed here;
// examplePtpEnvClose resets it.
kvt_StatusE examplePtpClockDelete(uint32_t clockHandle)
{
    kvt_PtpClockDeleteS record{};
    kvt_PtpClockDeleteStructInit(&record);
    return kvt_PtpClockDelete(clockHandle, &record);
}

/* ---- Port ------------------------------------------------------------------------------------------ */
kvt_StatusE examplePtpPortCreateStructInit(exampleAppPortS *port)
{
    KVT_CHECK_POINTER(port);
    port->ptpPort = kvt_PtpPortCreateS{};
    port->ptpPortHandle = 0;
    const kvt_StatusE status = kvt_PtpProfilePortStructInit(examplePtpProfileGet(), &port->ptpPort);
    if (status != KVT_OK)
        return status;
    // These values follow the profile call so that they override its defaults. The local address
    // is replaced only if a default is stored; otherwise the one from the profile stays.
    port->ptpPort.createEventEn = 1;
    port->ptpPort.delayMechanism = examplePtpDelayMechanismGet();
    kvt_PtpPortAddressS local{};
    if (examplePtpDefaultLocalAddrGet(&local) == KVT_TRUE)
        port->ptpPort.localAddr = local;
    port->ptpPort.txMsgFn = examplePtpTx;
    port->ptpPortHandle = EXAMPLE_HANDLE_NONE;
    return KVT_OK;
}

// Opens the unicast socket, creates the port around it, then tells the socket its port. The socket
// has to come first because the create record carries it as external data, while the port handle
// exists only afterwards.
kvt_StatusE examplePtpPortCreate(exampleAppPortS *port)
{
    KVT_CHECK_POINTER(port);
    kvt_PtpPortCreateS &create = port->ptpPort;
    examplePtpLinuxIntfNameSet(create.ifName);
    kvt_TraceAlways("examplePtpPortCreate: linuxIntfName=%s", kvt_W(create.ifName));
    examplePtpSocketS *skt = nullptr;
    kvt_StatusE status = examplePtpSocketOpenUnicast(&create.localAddr, &skt);
    if (status != KVT_OK) {
        kvt_TraceAlways("examplePtpPortCreate: examplePtpSocketUcastOpen() failed=%lu", kvt_W(status));
        return status;
    }
    create.extData = skt;
    if (skt != nullptr)
        kvt_TraceAlways("examplePtpPortCreate: linuxIntfName=%s skt=0x%x", kvt_W(create.ifName), kvt_W(skt));
    else
        kvt_TraceAlways("examplePtpPortCreate: linuxIntfName=%s ptpSkt=NULL!!!!!!", kvt_W(create.ifName));
    kvt_PtpPortHandleT handle = 0;
    status = kvt_PtpPortCreate(&create, &handle);
    if (status != KVT_OK) {
        kvt_TraceAlways("examplePtpPortCreate: kvt_PtpPortCreate() failed=%lu", kvt_W(status));
        /* No port holds the socket: it goes with the failed create. */
        create.extData = nullptr;
        examplePtpSocketClose(&skt);
        return status;
    }
    port->ptpPortHandle = handle;
    examplePtpPortHandle.store(handle);
    kvt_TraceAlways("PTP PORT created. handle=%lu", kvt_W(handle));
    // At this point the port exists and its handle is stored. An error from this step therefore
    // does not mean that there is no port, and a caller that gives up must still delete it.
    status = examplePtpSocketPortHandleSet(skt, static_cast<int32_t>(handle));
    if (status != KVT_OK)
        kvt_TraceAlways("examplePtpPortCreate: examplePtpSocketPortHandleSet() failed=%lu", kvt_W(status));
    return status;
}

// Each step runs even if an earlier one failed, and the first error is the one returned. If the
// delete fails and the close succeeds, for example, the caller gets the delete's status.
kvt_StatusE examplePtpPortDelete(uint32_t portHandle)
{
    void *ext = nullptr;
    // The socket pointer must be fetched before the delete, since the handle no longer leads to it
    // afterwards.
    kvt_StatusE status = kvt_PtpPortExtDataGet(portHandle, &ext);
    kvt_PtpPortDeleteS record{};
    kvt_PtpPortDeleteStructInit(&record);
    const kvt_StatusE deleted = kvt_PtpPortDelete(portHandle, &record);
    if (status == KVT_OK)
        status = deleted;
    auto *skt = static_cast<examplePtpSocketS *>(ext);
    const kvt_StatusE closed = examplePtpSocketClose(&skt);
    return status != KVT_OK ? status : closed;
}

/* ---- Stream ------------------------------------------------------------------------------------------ */
kvt_StatusE examplePtpStreamCreateStructInit(exampleAppStreamS *stream)
{
    KVT_CHECK_POINTER(stream);
    // The old contents, including the external data pointer, are dropped without being freed. A
    // struct that is used again needs examplePtpStreamExtDataFree first, or the old block is lost.
    stream->ptpStream = kvt_PtpStreamCreateS{};
    stream->ptpStreamHandle = 0;
    const kvt_StatusE status = kvt_PtpProfileStreamStructInit(examplePtpProfileGet(), &stream->ptpStream);
    if (status != KVT_OK)
        return status;
    kvt_PtpStreamCreateS &create = stream->ptpStream;
    create.logAnnounceInterval = examplePtpLogAnnounceIntervalGet();
    create.announceReceiptTimeout = examplePtpAnnounceReceiptTimeoutGet();
    const examplePtpPkrOpsS *pkr = examplePtpPkrOps();
    // Argument 1 asks for the forward packet rate and 0 for the reverse one. Forward sets the sync
    // interval, reverse both delay request intervals. PTP intervals are base-2 logarithms of
    // seconds, so 16 messages per second correspond to -4. The rates are narrowed to 16 bits and
    // must not exceed 32767.
    const int32_t forward = pkr->pktRateGet(1);
    const int32_t reverse = pkr->pktRateGet(0);
    create.logSyncInterval = kvt_PtpPpsToLog2Interval(static_cast<int16_t>(forward));
    create.logMinDelayReqInterval = kvt_PtpPpsToLog2Interval(static_cast<int16_t>(reverse));
    create.logMinPdelayReqInterval = create.logMinDelayReqInterval;
    kvt_PtpPortAddressS dest{};
    if (examplePtpDefaultDestAddrGet(&dest) == KVT_TRUE)
        create.destAddr = dest;
    stream->ptpStreamHandle = EXAMPLE_HANDLE_NONE;
    // Added with OR so that flags the profile has set are kept.
    create.createFlags |= KVT_PTP_STREAM_CREATE_FLAG_EVENT;
    // The zeroed block matters: a null socket is how later code recognises a stream without a
    // socket of its own. The block belongs to the stream struct until examplePtpStreamExtDataFree
    // releases it.
    auto *ext = static_cast<examplePtpStreamExtDataS *>(osCalloc(1, sizeof(examplePtpStreamExtDataS)));
    if (ext == nullptr) {
        kvt_TraceAlways("Error allocating memory for external stream data.");
        kvt_TraceAlways("   (ERROR) External stream data memory allocate failed.");
        return KVT_NO_MEMORY;
    }
    create.extData = ext;
    return KVT_OK;
}

// Needs the external data from examplePtpStreamCreateStructInit, but may be called before or after
// the stream is created.
kvt_StatusE examplePtpStreamCguIdSet(exampleAppStreamS *stream, kvt_ParamsS *device)
{
    KVT_CHECK_POINTER(stream);
    auto *ext = static_cast<examplePtpStreamExtDataS *>(stream->ptpStream.extData);
    if (ext == nullptr) {
        kvt_TraceAlways("%s: Stream external data not yet allocated.", kvt_W("examplePtpStreamCguIdSet"));
        return KVT_INVALID_POINTER;
    }
    // Storing the device is all there is to do while the stream has no socket. With one, the
    // socket is also given the current stream and port handles.
    ext->cguId = device;
    if (ext->socket == nullptr)
        return KVT_OK;
    const uint32_t handle = stream->ptpStreamHandle;
    const uint32_t port = stream->ptpStream.portHandle;
    kvt_StatusE status = examplePtpSocketStreamHandleSet(ext->socket, static_cast<int32_t>(handle));
    if (status != KVT_OK)
        kvt_TraceAlways("examplePtpStreamCreate: examplePtpSocketStreamHandleSet() failed=%lu, stream %d", kvt_W(status),
                        kvt_W(handle));
    status = examplePtpSocketPortHandleSet(ext->socket, static_cast<int32_t>(port));
    if (status != KVT_OK)
        kvt_TraceAlways("examplePtpStreamCreate: examplePtpSocketPortHandleSet() failed=%lu, stream %d, port %d",
                        kvt_W(status), kvt_W(handle), kvt_W(port));
    return status;
}

// Expects a struct prepared by examplePtpStreamCreateStructInit with portHandle naming an existing
// port. Only a multicast stream opens a socket here; the port's configuration decides whether the
// stream is created directly or through the unicast table.
kvt_StatusE examplePtpStreamCreate(exampleAppStreamS *stream)
{
    if (stream == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pStream");
        return KVT_INVALID_POINTER;
    }
    constexpr const char *FN = "examplePtpStreamCreate";
    kvt_PtpStreamCreateS &create = stream->ptpStream;
    auto *ext = static_cast<examplePtpStreamExtDataS *>(create.extData);
    if (ext == nullptr) {
        kvt_TraceAlways("%s: Stream external data not allocated.\r\n", kvt_W(FN));
        return KVT_INVALID_POINTER;
    }
    kvt_PtpPortCreateS port{};
    kvt_StatusE status = kvt_PtpPortConfigGet(create.portHandle, &port);
    if (status != KVT_OK) {
        kvt_TraceAlways("%s: Call to kvt_PtpPortConfigGet() with portHandle=%d failed=%d.\r\n", kvt_W(FN),
                        kvt_W(create.portHandle), kvt_W(status));
        return status;
    }
    examplePtpLinuxIntfNameSet(port.ifName);

    if (create.unicast == KVT_FALSE) {
        /* A multicast stream has its own socket: the port's goes. */
        uint32_t attempts = 1;
        void *portExt = nullptr;
        status = kvt_PtpPortExtDataGet(create.portHandle, &portExt);
        if (status != KVT_OK)
            kvt_TraceAlways("examplePtpStreamCreate: kvt_PtpPortExtDataGet() failed=%lu", kvt_W(status));
        // A failure to close or detach the port's socket is only logged, because what counts is
        // whether the multicast open below succeeds.
        if (portExt != nullptr) {
            auto *portSkt = static_cast<examplePtpSocketS *>(portExt);
            status = examplePtpSocketClose(&portSkt);
            if (status != KVT_OK)
                kvt_TraceAlways("examplePtpStreamCreate: examplePtpSocketClose() failed=%lu", kvt_W(status));
            // The port must let go of the closed socket, or examplePtpPortDelete would later fetch
            // the stale pointer and close it a second time.
            status = kvt_PtpPortExtDataSet(create.portHandle, nullptr);
            if (status != KVT_OK)
                kvt_TraceAlways("examplePtpStreamCreate: kvt_PtpPortExtDataSet() failed=%lu", kvt_W(status));
            // A second attempt is granted only when a socket was closed just now; a port without
            // one gets a single attempt and no wait.
            attempts = 2;
        }
        for (uint32_t attempt = 1; attempt <= attempts; attempt++) {
            status = examplePtpSocketOpenMulticast(&port.localAddr, &create.destAddr, &ext->socket);
            if (status == KVT_OK)
                break;
            kvt_TraceAlways("examplePtpStreamCreate: examplePtpSocketMcastOpen() failed=%lu (attempt %u/maxAttempts %u)",
                            kvt_W(status), kvt_W(attempt), kvt_W(attempts));
            if (attempts == 2)
                osTaskDelay(MULTICAST_OPEN_RETRY_MS);
        }
        // The status tested here is that of the last open attempt; earlier errors from detaching
        // the port's socket have been overwritten by it.
        if (status != KVT_OK)
            return status;
    }

    kvt_PtpStreamHandleT handle = 0;
    // With unicast negotiation the stream is created as a table entry that carries a copy of the
    // whole create record, and the add returns the stream handle. The rest of the function treats
    // both ways alike.
    if (port.unicastNegotiation.enabled == KVT_TRUE) {
        kvt_PtpUmtEntryS entry{};
        status = kvt_PtpUmtEntryStructInit(&entry);
        if (status != KVT_OK)
            return status;
        entry.streamCreate = create;
        status = kvt_PtpUmtEntryAdd(&entry, &handle);
    } else
        status = kvt_PtpStreamCreate(&create, &handle);
    if (status != KVT_OK)
        return status;
    stream->ptpStreamHandle = handle;
    examplePtpStreamHandle.store(handle);
    // A unicast stream has opened no socket of its own, so there is nothing to label and the
    // create is complete.
    if (ext->socket == nullptr)
        return KVT_OK;
    // The socket was opened before the stream had a handle, so its port and stream are filled in
    // only now. The stream already exists, and an error from here on does not undo it.
    status = examplePtpSocketPortHandleSet(ext->socket, static_cast<int32_t>(create.portHandle));
    if (status != KVT_OK)
        kvt_TraceAlways("examplePtpStreamCreate: examplePtpSocketPortHandleSet() failed=%lu, stream %d, port %d",
                        kvt_W(status), kvt_W(handle), kvt_W(create.portHandle));
    status = examplePtpSocketStreamHandleSet(ext->socket, static_cast<int32_t>(handle));
    if (status != KVT_OK)
        kvt_TraceAlways("examplePtpStreamCreate: examplePtpSocketStreamHandleSet() failed=%lu, stream %d, port %d",
                        kvt_W(status), kvt_W(handle), kvt_W(create.portHandle));
    return status;
}

// Removes the stream by its handle. The external data allocated for it is not released here; that
// is left to examplePtpStreamExtDataFree.
kvt_StatusE examplePtpStreamDelete(uint32_t streamHandle)
{
    kvt_PtpStreamDeleteS record{};
    kvt_StatusE status = kvt_PtpStreamDeleteStructInit(&record);
    if (status != KVT_OK) {
        kvt_TraceAlways("examplePtpStreamDelete:  kvt_PtpStreamDeleteStructInit=%lu", kvt_W(status));
        return status;
    }
    // Set after the struct init, which prepares the whole record, and before the delete that reads
    // it.
    record.fireEvent = KVT_TRUE;
    status = kvt_PtpStreamDelete(streamHandle, &record);
    if (status == KVT_OK)
        kvt_TraceAlways("%s: streamHandle=%lu was REMOVED.", kvt_W("examplePtpStreamDelete"), kvt_W(streamHandle));
    else
        kvt_TraceAlways("examplePtpStreamDelete:  kvt_PtpStreamDelete=%lu", kvt_W(status));
    return status;
}

// Releases the block only, not a socket it still points to. The caller's pointer is set to null,
// so a repeated call through the same pointer does nothing; other copies of the pointer must not
// be used afterwards.
kvt_StatusE examplePtpStreamExtDataFree(examplePtpStreamExtDataS **ppExtData)
{
    KVT_CHECK_POINTER(ppExtData);
    if (*ppExtData != nullptr)
        osFree(*ppExtData);
    *ppExtData = nullptr;
    return KVT_OK;
}

// Bit n of the mask requests the contract of message type n, lowest first: 0x0B requests types 0,
// 1 and 3. A mask of 0 requests nothing and returns KVT_OK. The first failure ends the loop, and
// requests already made are not withdrawn.
kvt_StatusE examplePtpStreamContractsRequest(exampleAppStreamS *stream, uint32_t mask)
{
    KVT_CHECK_POINTER(stream);
    kvt_StatusE status = KVT_OK;
    for (uint32_t type = 0; type < 32; type++) {
        if (((mask >> type) & 1u) == 0)
            continue;
        status = kvt_PtpContractRequest(stream->ptpStreamHandle, type, nullptr);
        if (status != KVT_OK)
            return status;
    }
    return status;
}

kvt_StatusE examplePtpStreamUmtParamSet(exampleAppStreamS *stream, uint32_t value)
{
    KVT_CHECK_POINTER(stream);
    // The priority is stored in 8 bits. Without this check 256 would be cut to 0 and silently set
    // a different priority.
    if (value > UINT8_MAX)
        return KVT_PARAMETER_INVALID;
    // The entry is found by stream handle, so the stream must have been created first, on a port
    // with unicast negotiation enabled.
    return kvt_PtpUmtEntryLocalPrioritySet(stream->ptpStreamHandle, static_cast<uint8_t>(value));
}

/* ---- Addresses ----------------------------------------------------------------------------------------- */
kvt_StatusE examplePtpLocalIpv4Set(const char *text, uint32_t force, exampleAppPortS *port)
{
    if (port == nullptr) {
        kvt_TraceAlways("examplePtpLocalIpv4Set: Port was null");
        return KVT_PARAMETER_INVALID;
    }
    kvt_PtpPortAddressS stored{};
    // The text counts only if force is exactly 1 or no default address is stored. In the other
    // cases, force 2 included, the stored default wins and the text is ignored.
    if (force == 1 || examplePtpDefaultLocalAddrGet(&stored) == KVT_FALSE)
        return examplePtpSocketStrToPortAddress(text, &port->ptpPort.localAddr);
    port->ptpPort.localAddr = stored;
    return KVT_OK;
}

kvt_StatusE examplePtpLocalEthSet(const uint8_t *mac, uint32_t force, exampleAppPortS *port)
{
    if (port == nullptr) {
        kvt_TraceAlways("examplePtpLocalEthSet: Port was null");
        return KVT_PARAMETER_INVALID;
    }
    kvt_PtpPortAddressS stored{};
    // The stored default is the same one that the IPv4 setter reads, and it takes precedence over
    // the MAC unless force is 1.
    if (force == 1 || examplePtpDefaultLocalAddrGet(&stored) == KVT_FALSE)
        return kvt_PtpConvertEth2ToPortAddress(mac, &port->ptpPort.localAddr);
    port->ptpPort.localAddr = stored;
    return KVT_OK;
}

kvt_StatusE examplePtpDestIpv4Set(const char *text, uint32_t force, exampleAppStreamS *stream)
{
    if (text == nullptr || stream == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    kvt_PtpPortAddressS stored{};
    // Same precedence as for the local address, but with the stored destination default. The
    // result is used when examplePtpStreamCreate runs.
    if (force == 1 || examplePtpDefaultDestAddrGet(&stored) == KVT_FALSE)
        return examplePtpSocketStrToPortAddress(text, &stream->ptpStream.destAddr);
    stream->ptpStream.destAddr = stored;
    return KVT_OK;
}

kvt_StatusE examplePtpDestEthSet(const uint8_t *mac, uint32_t force, exampleAppStreamS *stream)
{
    if (mac == nullptr || stream == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    kvt_PtpPortAddressS stored{};
    // A stored destination, whichever setter it was meant for, replaces the given MAC unless force
    // is 1.
    if (force == 1 || examplePtpDefaultDestAddrGet(&stored) == KVT_FALSE)
        return kvt_PtpConvertEth2ToPortAddress(mac, &stream->ptpStream.destAddr);
    stream->ptpStream.destAddr = stored;
    return KVT_OK;
}

// Converts the two texts into the first port and the first stream of the application. A null
// pointer and an empty string both count as missing. The source is required; the destination may
// be absent.
kvt_StatusE exampleSetSrcDestAddressesToStructs(const char *src, const char *dest)
{
    const bool noSrc = src == nullptr || src[0] == '\0';
    const bool noDest = dest == nullptr || dest[0] == '\0';
    if (noSrc) {
        examplePtpDefaultLocalAddrSet(nullptr);
        kvt_TraceAlways("exampleSetSrcDestAddressesToStructs: No SOURCE IPV4 address; status=%d", kvt_W(KVT_PARAMETER_INVALID));
        if (noDest) {
            examplePtpDefaultDestAddrSet(nullptr);
            kvt_TraceAlways("exampleSetSrcDestAddressesToStructs: No DEST IPV4 address (OK for UniNegMaster only); status=%d",
                            kvt_W(KVT_PARAMETER_INVALID));
        }
        // Without a source nothing is converted, not even a destination that was given.
        return KVT_PARAMETER_INVALID;
    }
    if (noDest) {
        examplePtpDefaultDestAddrSet(nullptr);
        kvt_TraceAlways("exampleSetSrcDestAddressesToStructs: No DEST IPV4 address (OK for UniNegMaster only); status=%d",
                        kvt_W(KVT_OK));
    }
    // Both the count and the array are checked, since element 0 is written next and the array may
    // not be allocated yet.
    if (gExampleApp.portCount == 0 || gExampleApp.port == nullptr)
        return KVT_PARAMETER_INVALID;
    kvt_StatusE status = examplePtpSocketStrToPortAddress(src, &gExampleApp.port[0].ptpPort.localAddr);
    if (!noDest) {
        // The stream is needed only for a destination, so a source alone works before any stream
        // is set up. By this point the source has already been handed to port 0.
        if (gExampleApp.streamCount == 0 || gExampleApp.stream == nullptr)
            return KVT_PARAMETER_INVALID;
        status = examplePtpSocketStrToPortAddress(dest, &gExampleApp.stream[0].ptpStream.destAddr);
    }
    return status;
}
