/* PTP bring-up of the application in a network namespace: the records from
 * the example settings, the clock, port and stream with their socket
 * objects, the stream events that add the engine server and free the
 * stream's data, unicast contracts, the application's best-master choice
 * and UTC offset taken over on the running clock, and the stop. */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <mutex>
#include <vector>

#include "kvt_ExamplePtp.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_ExamplePtpOps.h"
#include "kvt_ExamplePtpSocket.h"
#include "kvt_OrvIntfMap.h"
#include "kvt_OsSignal.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpClockDs.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpStreamInt.h"
#include "kvt_PtpUmt.h"
#include "kvt_TestExamplePtp.h"
#include "kvt_TestLogFile.h"
#include "kvt_TestPtpAppServer.h"
#include "kvt_TestPtpNode.h"
#include "kvt_OrvTimeSyncAlarm.h"

namespace {

using namespace kvt_test;

std::mutex lock;
std::vector<exampleAppStreamS> servers;

examplePtpPkrOpsS pkrOps()
{
    examplePtpPkrOpsS ops = *examplePtpPkrOpsAbsent();
    ops.streamCreateStructInit = [](exampleAppStreamS *s) -> kvt_StatusE {
        *s = exampleAppStreamS{};
        return KVT_OK;
    };
    ops.streamCreate = [](exampleAppStreamS *s) -> kvt_StatusE {
        std::lock_guard<std::mutex> l(lock);
        servers.push_back(*s);
        return KVT_OK;
    };
    ops.pktRateGet = [](uint32_t forward) { return forward != 0 ? 16 : 2; };
    ops.reversePathGet = [] { return 1u; };
    return ops;
}

kvt_ParamsS device{};

class BringUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!isRoot())
            GTEST_SKIP() << "needs root for network namespaces";
        if (!kvt_TestFifoAllowed())
            GTEST_SKIP() << "needs SCHED_FIFO for the PTP tasks";
        const std::string tag = std::to_string(counter++);
        ifA = "kba" + tag;
        net = std::make_unique<PairNets>("bu" + tag, std::vector<std::pair<std::string, std::string>>{{ifA, "kbb" + tag}});
        ASSERT_TRUE(net->ok());
        {
            std::lock_guard<std::mutex> l(lock);
            servers.clear();
        }
        ops = pkrOps();
        examplePtpPkrOpsSet(&ops);
        ASSERT_EQ(kvt_SockTsModeSet(KVT_SOCK_TS_MODE_SOFTWARE), KVT_OK);
        ASSERT_EQ(osSignalTaskStart(), KVT_OK);
        OrvIntfMapClear();
        ASSERT_EQ(OrvIntfMapEntrySet(0, "port-1", ifA.c_str(), 1, 0, 5, 1), KVT_OK);
        OrvIntfMapLinkStatusSet(ifA.c_str(), 1);
        examplePtpInterfaceIndexSet(-1);
        examplePtpInterfaceNameSet(ifA.c_str());
        examplePtpProfileSet(0);
        examplePtpTwoStepFlagSet(1);
        examplePtpEgressClassWhenLockedSet(1);
        examplePtpClockTypeSet(0);
        ASSERT_EQ(net->ours().inside([] { return examplePtpEnvInit(); }), KVT_OK);
        envUp = true;
    }

    void TearDown() override
    {
        if (envUp) {
            exampleAppRunning = 1;
            EXPECT_EQ(examplePtpStop(), KVT_OK);
            exampleAppRunning = 0;
            examplePtpEnvClose();
        }
        if (net != nullptr) {
            osSignalTaskStop();
            OrvIntfMapClear();
            kvt_SockTsModeSet(KVT_SOCK_TS_MODE_HARDWARE);
        }
        examplePtpPkrOpsSet(nullptr);
        examplePtpEgressClassWhenLockedSet(0);
        examplePtpTwoStepFlagSet(0);
        net.reset();
    }

    /* Clock and port (unicast socket on our IPv4 address). */
    void clockAndPort(uint8_t clockClass = 248, kvt_BooleanE slaveOnly = KVT_FALSE)
    {
        ASSERT_EQ(examplePtpClockCreateStructInit(&clock), KVT_OK);
        clock.ptpClock.extData = &device;
        clock.ptpClock.defaultDS.clockQuality.clockClass = clockClass;
        clock.ptpClock.defaultDS.slaveOnly = slaveOnly;
        ASSERT_EQ(net->ours().inside([&] { return examplePtpClockCreate(&clock); }), KVT_OK);
        ASSERT_EQ(examplePtpPortCreateStructInit(&port), KVT_OK);
        port.ptpPort.localAddr = addrOf(PairNets::IPV4_OURS);
        snprintf(port.ptpPort.ifName, sizeof port.ptpPort.ifName, "%s", ifA.c_str());
        ASSERT_EQ(net->ours().inside([&] { return examplePtpPortCreate(&port); }), KVT_OK);
    }

    /* A unicast stream of the port to the far end, made through the engine
     * (event 5 to the application), inside our namespace. */
    kvt_StatusE unicastStreamCreate(kvt_PtpStreamHandleT *h)
    {
        kvt_PtpStreamCreateS sc;
        kvt_PtpStreamCreateStructInit(&sc);
        sc.portHandle = port.ptpPortHandle;
        sc.destAddr = addrOf(PairNets::IPV4_THEIRS);
        sc.unicast = KVT_TRUE;
        sc.mode = KVT_PTP_STREAM_MODE_USE_BMC;
        sc.createFlags |= KVT_PTP_STREAM_CREATE_FLAG_EVENT;
        return net->ours().inside([&] { return kvt_PtpStreamCreate(&sc, h); });
    }

    static int counter;
    std::string ifA;
    std::unique_ptr<PairNets> net;
    examplePtpPkrOpsS ops{};
    exampleAppClockS clock{};
    exampleAppPortS port{};
    exampleAppStreamS stream{};
    bool envUp = false;
    TraceLog log;
};

int BringUp::counter = 0;

TEST_F(BringUp, RecordsTakeTheProfileAndTheExampleSettings)
{
    ASSERT_EQ(examplePtpClockCreateStructInit(&clock), KVT_OK);
    EXPECT_EQ(clock.ptpClock.defaultDS.twoStepFlag, KVT_TRUE);
    EXPECT_EQ(clock.ptpClock.egressClassUpdateTrigger, 1u);
    EXPECT_EQ(clock.ptpClock.eventCallback, &examplePtpEventHandler);
    EXPECT_EQ(clock.ptpClock.hwCmdFn, &examplePtpHwCmdHandle);
    EXPECT_EQ(clock.ptpClockHandle, EXAMPLE_HANDLE_NONE);
    ASSERT_EQ(examplePtpPortCreateStructInit(&port), KVT_OK);
    EXPECT_EQ(port.ptpPort.delayMechanism, KVT_PTP_DELAY_MECHANISM_E2E);
    EXPECT_EQ(port.ptpPort.txMsgFn, &examplePtpTx);
    EXPECT_NE(port.ptpPort.localAddr.networkProtocol, KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4) << "no default local address";
    ASSERT_EQ(examplePtpDefaultLocalAddrSet("10.89.1.1"), KVT_OK);
    ASSERT_EQ(examplePtpPortCreateStructInit(&port), KVT_OK);
    EXPECT_EQ(port.ptpPort.localAddr.networkProtocol, KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4);
    examplePtpDefaultLocalAddrSet(nullptr);
    ASSERT_EQ(examplePtpStreamCreateStructInit(&stream), KVT_OK);
    EXPECT_EQ(stream.ptpStream.logAnnounceInterval, 1);
    EXPECT_EQ(stream.ptpStream.announceReceiptTimeout, 3u);
    EXPECT_EQ(stream.ptpStream.logSyncInterval, -4) << "16 packets per second";
    EXPECT_EQ(stream.ptpStream.logMinDelayReqInterval, -1) << "2 packets per second";
    EXPECT_NE(stream.ptpStream.createFlags & KVT_PTP_STREAM_CREATE_FLAG_EVENT, 0u);
    ASSERT_NE(stream.ptpStream.extData, nullptr);
    auto *ext = static_cast<examplePtpStreamExtDataS *>(stream.ptpStream.extData);
    EXPECT_EQ(ext->cguId, nullptr);
    EXPECT_EQ(examplePtpStreamExtDataFree(&ext), KVT_OK);
    EXPECT_EQ(ext, nullptr);
    stream.ptpStream.extData = nullptr;
    EXPECT_EQ(examplePtpStreamCguIdSet(&stream, &device), KVT_INVALID_POINTER) << "no external data any more";
}

TEST_F(BringUp, AMulticastStreamTakesOverThePortsSocketAndGetsItsServer)
{
    clockAndPort();
    ASSERT_FALSE(HasFatalFailure());
    uint8_t mac[6] = {};
    ASSERT_TRUE(net->mac(ifA, mac));
    kvt_PtpClockCreateS cfg{};
    ASSERT_EQ(kvt_PtpClockConfigGet(0, &cfg), KVT_OK);
    const uint8_t eui[8] = {mac[0], mac[1], mac[2], 0xFF, 0xFE, mac[3], mac[4], mac[5]};
    EXPECT_EQ(memcmp(cfg.defaultDS.clockIdentity, eui, 8), 0) << "EUI-64 of the interface's MAC";
    EXPECT_EQ(examplePtpSocketTblCount(), 2u) << "the port's unicast socket";
    void *portExt = nullptr;
    ASSERT_EQ(kvt_PtpPortExtDataGet(port.ptpPortHandle, &portExt), KVT_OK);
    EXPECT_NE(portExt, nullptr);

    ASSERT_EQ(examplePtpStreamCreateStructInit(&stream), KVT_OK);
    stream.ptpStream.portHandle = port.ptpPortHandle;
    stream.ptpStream.destAddr = addrOf("224.0.1.129");
    stream.ptpStream.mode = KVT_PTP_STREAM_MODE_SLAVE_ONLY;
    ASSERT_EQ(examplePtpStreamCguIdSet(&stream, &device), KVT_OK);
    ASSERT_EQ(net->ours().inside([&] { return examplePtpStreamCreate(&stream); }), KVT_OK);
    ASSERT_EQ(kvt_PtpPortExtDataGet(port.ptpPortHandle, &portExt), KVT_OK);
    EXPECT_EQ(portExt, nullptr) << "the port's socket went";
    const auto *ext = static_cast<const examplePtpStreamExtDataS *>(stream.ptpStream.extData);
    ASSERT_NE(ext->socket, nullptr);
    EXPECT_EQ(examplePtpSocketTblCount(), 2u);
    for (uint32_t i = 0; i < EXAMPLE_PTP_SOCKET_TBL_SIZE; i++) {
        examplePtpSocketTblEntryS e{};
        if (examplePtpSocketTblEntryGet(i, &e) != KVT_OK || e.refCount == 0)
            continue;
        EXPECT_EQ(e.streamHandle, static_cast<int32_t>(stream.ptpStreamHandle));
        EXPECT_EQ(e.portHandle, static_cast<int32_t>(port.ptpPortHandle));
        EXPECT_EQ(e.mcastAddr.networkProtocol, KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4);
    }
    {
        std::lock_guard<std::mutex> l(lock);
        ASSERT_EQ(servers.size(), 1u);
        EXPECT_EQ(servers[0].cguId, &device);
        EXPECT_EQ(servers[0].pkr.serverId, stream.ptpStreamHandle);
        EXPECT_EQ(servers[0].pkr.fwdPacketRateType, 16u);
        EXPECT_EQ(servers[0].pkr.revPacketRateType, 2u);
        EXPECT_EQ(servers[0].pkr.bUseRevPath, KVT_TRUE);
    }
    /* Deleting the stream (event 6) closes its socket and frees its data. */
    ASSERT_EQ(examplePtpStreamDelete(stream.ptpStreamHandle), KVT_OK);
    EXPECT_EQ(examplePtpSocketTblCount(), 0u);
    EXPECT_TRUE(log.waitFor("examplePtpEventStreamDelete: return status = 0"));
    EXPECT_EQ(examplePtpPortDelete(port.ptpPortHandle), KVT_OK);
}

/* A unicast stream as negotiation makes it (USE_BMC, stream-created event)
 * sends on a socket of its own whether or not its engine server could be
 * added: on the port's socket its messages would queue behind the other
 * peers' (answers to senders, streams to unreachable peers) and be dropped
 * when that socket's buffer is full. */
TEST_F(BringUp, AUnicastStreamSendsOnItsOwnSocketWithOrWithoutItsServer)
{
    clockAndPort();
    ASSERT_FALSE(HasFatalFailure());
    void *portExt = nullptr;
    ASSERT_EQ(kvt_PtpPortExtDataGet(port.ptpPortHandle, &portExt), KVT_OK);
    ASSERT_NE(portExt, nullptr);
    const uint32_t portEntries = examplePtpSocketTblCount();
    for (const bool serverAdded : {true, false}) {
        SCOPED_TRACE(serverAdded ? "server added" : "server refused");
        ops.streamCreate = serverAdded ? pkrOps().streamCreate : +[](exampleAppStreamS *) -> kvt_StatusE { return KVT_NO_MEMORY; };
        examplePtpPkrOpsSet(&ops); /* the table is copied when set */
        kvt_PtpStreamHandleT h = 0;
        ASSERT_EQ(unicastStreamCreate(&h), KVT_OK);
        kvt_PtpStreamS *s = nullptr;
        ASSERT_EQ(kvt_PtpStreamDataGet(h, &s), KVT_OK);
        const auto *ext = static_cast<const examplePtpStreamExtDataS *>(s->config.extData);
        ASSERT_NE(ext, nullptr);
        EXPECT_NE(ext->socket, nullptr) << "the stream's own transmit socket";
        EXPECT_NE(static_cast<void *>(ext->socket), portExt);
        EXPECT_EQ(examplePtpSocketTblCount(), portEntries + 2) << "its event and general descriptors";
        ASSERT_EQ(kvt_PtpStreamDelete(h, nullptr), KVT_OK);
        EXPECT_EQ(examplePtpSocketTblCount(), portEntries);
    }
}

/* Every unicast stream opens its own socket, and every open prints the
 * socket table: a peer that has streams made floods the log unless what the
 * stream's creation prints is bounded as one report. The table goes to the
 * diagnostics stream, the rest to the trace. */
TEST_F(BringUp, StreamsMadeOneAfterAnotherPrintABoundedNumberOfSocketTables)
{
    static const char *const REPORT = "examplePtpEventStreamCreate: created stream %d Tx socket, status %d";
    clockAndPort();
    ASSERT_FALSE(HasFatalFailure());
    kvt_TestLogFile tables;
    exampleDebugOutputFileSet(tables.file());
    kvt_TraceRateRefill();
    log.take();
    const kvt_TestRateCounts before = kvt_TestRateCountsOf(REPORT);
    const auto makeAndDelete = [&] {
        kvt_PtpStreamHandleT h = 0;
        return unicastStreamCreate(&h) == KVT_OK && kvt_PtpStreamDelete(h, nullptr) == KVT_OK;
    };
    constexpr uint32_t FLOOD = 40;
    uint32_t made = 0;
    for (uint32_t i = 0; i < FLOOD; i++)
        made += makeAndDelete() ? 1 : 0;
    EXPECT_EQ(made, FLOOD);
    fflush(tables.file());
    std::string text = log.take();
    EXPECT_EQ(kvt_TestOccurrences(tables.text(), "examplePtpSocketTblPrint: Entering"), KVT_TRACE_RATE_BURST)
        << "unbounded: one table per stream";
    EXPECT_EQ(kvt_TestOccurrences(text, "] examplePtpSocketTblAdd: Initializing a new entry"), 2 * KVT_TRACE_RATE_BURST);
    EXPECT_LE(kvt_TestOccurrences(text, "] examplePtpEventStreamDelete: return status = 0"), KVT_TRACE_RATE_BURST + 1);
    const kvt_TestRateCounts flooded = kvt_TestRateCountsOf(REPORT);
    EXPECT_EQ(flooded.count - before.count, FLOOD);
    EXPECT_EQ(flooded.suppressed - before.suppressed, FLOOD - KVT_TRACE_RATE_BURST);
    /* The stream bound earns a report back every 60 intervals; the next one
     * prints whole, table included, and says how many were held back. */
    kvt_TraceRateIntervalSet(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_TRUE(makeAndDelete());
    kvt_TraceRateIntervalSet(0);
    fflush(tables.file());
    text = log.take();
    exampleDebugOutputFileSet(nullptr);
    EXPECT_EQ(kvt_TestOccurrences(tables.text(), "examplePtpSocketTblPrint: Entering"), KVT_TRACE_RATE_BURST + 1);
    EXPECT_EQ(kvt_TestOccurrences(text, "(" + std::to_string(FLOOD - KVT_TRACE_RATE_BURST) +
                                            " more reports suppressed of: " + REPORT + ")"),
              1u)
        << text;
}

/* A stream on a port with unicast negotiation is an entry of the port's
 * unicast master table, whose services the contracts ask for and whose
 * local priority the application sets: the engine's own services. */
TEST_F(BringUp, AUnicastNegotiationStreamIsATableEntryWithContractsAndPriority)
{
    ASSERT_EQ(examplePtpClockCreateStructInit(&clock), KVT_OK);
    clock.ptpClock.extData = &device;
    ASSERT_EQ(net->ours().inside([&] { return examplePtpClockCreate(&clock); }), KVT_OK);
    ASSERT_EQ(examplePtpPortCreateStructInit(&port), KVT_OK);
    port.ptpPort.localAddr = addrOf(PairNets::IPV4_OURS);
    port.ptpPort.unicastNegotiation.enabled = KVT_TRUE;
    snprintf(port.ptpPort.ifName, sizeof port.ptpPort.ifName, "%s", ifA.c_str());
    ASSERT_EQ(net->ours().inside([&] { return examplePtpPortCreate(&port); }), KVT_OK);
    ASSERT_EQ(examplePtpStreamCreateStructInit(&stream), KVT_OK);
    stream.ptpStream.portHandle = port.ptpPortHandle;
    stream.ptpStream.unicast = KVT_TRUE;
    stream.ptpStream.destAddr = addrOf(PairNets::IPV4_THEIRS);
    ASSERT_EQ(examplePtpStreamCguIdSet(&stream, &device), KVT_OK);
    ASSERT_EQ(net->ours().inside([&] { return examplePtpStreamCreate(&stream); }), KVT_OK);
    uint16_t size = 0;
    ASSERT_EQ(kvt_PtpUmtActualSizeGet(port.ptpPortHandle, &size), KVT_OK);
    EXPECT_EQ(size, 1u) << "the stream is an entry of the table";

    /* Delay_Req (1) is no service: the request fails at it. */
    EXPECT_NE(examplePtpStreamContractsRequest(&stream, 0x802), KVT_OK);
    EXPECT_EQ(examplePtpStreamContractsRequest(&stream, 0), KVT_OK);
    /* Sync, Delay_Resp and Announce, as the telecom slaves ask. */
    EXPECT_EQ(examplePtpStreamContractsRequest(&stream, 0xA01), KVT_OK);
    kvt_PtpUmtEntryS entry{};
    ASSERT_EQ(kvt_PtpUmtEntryStructInit(&entry), KVT_OK);
    entry.streamCreate.destAddr = addrOf(PairNets::IPV4_THEIRS);
    uint32_t portHandle = 0, streamHandle = 0;
    ASSERT_EQ(kvt_PtpUmtEntryLookup(&entry, &portHandle, &streamHandle), KVT_OK);
    EXPECT_EQ(streamHandle, stream.ptpStreamHandle);
    EXPECT_EQ(entry.entryConfig.reqSync, KVT_TRUE);
    EXPECT_EQ(entry.entryConfig.reqDelayResp, KVT_TRUE);
    EXPECT_EQ(entry.entryConfig.reqAnnc, KVT_TRUE);

    EXPECT_EQ(examplePtpStreamUmtParamSet(&stream, 50), KVT_OK);
    uint8_t priority = 0;
    ASSERT_EQ(kvt_PtpUmtParamAccess(stream.ptpStreamHandle, KVT_PTP_UMT_PARAM_LOCAL_PRIORITY, KVT_FALSE, &priority),
              KVT_OK);
    EXPECT_EQ(priority, 50u);
    EXPECT_EQ(examplePtpStreamUmtParamSet(&stream, 256), KVT_PARAMETER_INVALID) << "a priority is one octet";
}

/* Best-master update delivered as the engine does: in the callback, with
 * the clock mutex held. */
void bmcaEvent(kvt_PtpEventBmcaUpdateS *r)
{
    kvt_PtpClockWithMutex(0, [&](kvt_PtpClockS *) -> kvt_StatusE {
        examplePtpEventHandler(KVT_PTP_EVENT_BMCA_UPDATE, r);
        return KVT_OK;
    });
}

kvt_PtpBmcaCandidateS candidate(uint32_t stream, uint8_t priority1, uint8_t idByte)
{
    kvt_PtpBmcaCandidateS c{};
    c.streamHandle = stream;
    c.compareData.grandmasterPriority1 = priority1;
    c.compareData.grandmasterPriority2 = 128;
    memset(c.compareData.grandmasterIdentity, idByte, 8);
    c.compareData.clockClass = 6;
    c.compareData.clockAccuracy = 0x21;
    c.compareData.offsetScaledLogVariance = 0x4E5D;
    c.compareData.stepsRemoved = 1;
    memset(c.compareData.sender.clockIdentity, idByte, 8);
    c.compareData.sender.portNumber = 1;
    return c;
}

TEST_F(BringUp, TheBestCandidateBecomesTheActiveServerAndIsOfferedAsParent)
{
    /* A clock of a class below 128 takes an external parent without the
     * checks of a slave's. */
    clockAndPort(100);
    kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP_BMC, 2);
    kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP, 2);
    ASSERT_FALSE(HasFatalFailure());
    static std::vector<uint16_t> active;
    active.clear();
    ops.activeRefSet = [](kvt_ParamsS *, uint16_t s) -> kvt_StatusE {
        active.push_back(s);
        return KVT_OK;
    };
    ops.deviceRefModeGet = [](kvt_ParamsS *, uint32_t *m) -> kvt_StatusE {
        *m = KVT_PACKET_MODE;
        return KVT_OK;
    };
    examplePtpPkrOpsSet(&ops); /* the table is copied when set */
    kvt_PtpEventBmcaUpdateS r{};
    r.clockHandle = 0;
    r.profile = 0;
    r.hwContext = &device;
    kvt_PtpClockS *c = nullptr;
    ASSERT_EQ(kvt_PtpClockDataGet(0, &c), KVT_OK);
    ASSERT_EQ(kvt_PtpClockLocalCompareDataGet(c, &r.localData), KVT_OK);
    r.numCandidates = 2;
    r.candidateArray[0] = candidate(4, 100, 0x11);
    r.candidateArray[1] = candidate(6, 90, 0x22);
    r.candidates = r.candidateArray;
    bmcaEvent(&r);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0], 6u) << "priority1 90 wins";
    /* The choice goes to the clock as its parent; the clock takes only a
     * parent it knows from its own foreign masters, which these crafted
     * candidates are not (the interoperation tests take real ones). */
    EXPECT_TRUE(log.waitFor("kvt_PtpClockParentDsSourceSet: Could not find parentDS on clock!"));
    EXPECT_NE(log.take().find("examplePtpEventClockBmcaUpdate: PTP server 4 worse than 6 (default profile, reason "
                              "grandmasterPriority1)"),
              std::string::npos);

    /* Profile 17 or above: no choice. */
    r.profile = 17;
    log.take();
    bmcaEvent(&r);
    EXPECT_NE(log.take().find("Unknown CLOCK PROFILE 17:: Custom Comparison Required.)"), std::string::npos);
    EXPECT_EQ(active.size(), 1u);

    /* No candidate: the local clock's data is the parent. */
    r.profile = 0;
    r.numCandidates = 0;
    r.candidates = nullptr;
    bmcaEvent(&r);
    EXPECT_TRUE(waitUntil([&] {
        kvt_PtpParentDS p{};
        kvt_PtpClockParentDsGet(0, &p);
        return memcmp(p.grandmasterIdentity, r.localData.grandmasterIdentity, 8) == 0;
    }));
}

/* A slave-only clock (the multi-server unicast slave) takes the best of
 * its servers even when its own data would win the comparison: priority1
 * 128 against servers of 150 and 160. A clock that may serve keeps its own
 * data then. */
TEST_F(BringUp, ASlaveOnlyClockTakesItsBestServerWhateverItsOwnData)
{
    clockAndPort(248, KVT_TRUE);
    ASSERT_FALSE(HasFatalFailure());
    static std::vector<uint16_t> active;
    active.clear();
    ops.activeRefSet = [](kvt_ParamsS *, uint16_t s) -> kvt_StatusE {
        active.push_back(s);
        return KVT_OK;
    };
    ops.deviceRefModeGet = [](kvt_ParamsS *, uint32_t *m) -> kvt_StatusE {
        *m = KVT_PACKET_MODE;
        return KVT_OK;
    };
    examplePtpPkrOpsSet(&ops); /* the table is copied when set */
    kvt_PtpEventBmcaUpdateS r{};
    r.clockHandle = 0;
    r.profile = 0;
    r.hwContext = &device;
    kvt_PtpClockS *c = nullptr;
    ASSERT_EQ(kvt_PtpClockDataGet(0, &c), KVT_OK);
    ASSERT_EQ(kvt_PtpClockLocalCompareDataGet(c, &r.localData), KVT_OK);
    ASSERT_EQ(128, r.localData.grandmasterPriority1);
    r.numCandidates = 2;
    r.candidateArray[0] = candidate(2, 160, 0x11);
    r.candidateArray[1] = candidate(1, 150, 0x22);
    r.candidates = r.candidateArray;
    bmcaEvent(&r);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0], 1u) << "priority1 150 is the best server";
}

TEST_F(BringUp, AValidUtcOffsetOfTheParentBecomesTheClocksOwn)
{
    clockAndPort();
    ASSERT_FALSE(HasFatalFailure());
    kvt_PtpEventTimePropertiesS r{};
    r.clockHandle = 0;
    r.currentTimeProperties.currentUtcOffset = 40;
    r.currentTimeProperties.currentUtcOffsetValid = KVT_TRUE;
    r.previous.utc.currentUtcOffset = 37;
    kvt_PtpClockWithMutex(0, [&](kvt_PtpClockS *) -> kvt_StatusE {
        examplePtpEventHandler(KVT_PTP_EVENT_UTC_OFFSET_CHANGE, &r);
        return KVT_OK;
    });
    kvt_PtpClockCreateS cfg{};
    ASSERT_EQ(kvt_PtpClockConfigGet(0, &cfg), KVT_OK);
    EXPECT_EQ(cfg.timeProperties.currentUtcOffset, 40);
    EXPECT_NE(log.take().find("  utcOffset  |      40   |      37    |"), std::string::npos);
}

TEST_F(BringUp, StopShutsTheNodeAndTheReceiveEnvironmentDown)
{
    clockAndPort();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(examplePtpStop(), KVT_OK) << "not running: nothing";
    EXPECT_EQ(kvt_TestThreadsNamed(EXAMPLE_PTP_RX_TASK_NAME).size(), 1u);
    exampleAppRunning = 1;
    EXPECT_EQ(examplePtpStop(), KVT_OK);
    exampleAppRunning = 0;
    envUp = false;
    kvt_PtpClockS *c = nullptr;
    EXPECT_NE(kvt_PtpClockDataGet(0, &c), KVT_OK) << "the node's objects are gone";
    EXPECT_TRUE(waitUntil([] { return kvt_TestThreadsNamed(EXAMPLE_PTP_RX_TASK_NAME).empty(); }));
    EXPECT_EQ(examplePtpSocketTblCount(), 0u);
    EXPECT_EQ(examplePtpEnvClose(), KVT_OK);
    EXPECT_EQ(examplePtpClockHandle.load(), EXAMPLE_HANDLE_NONE);
    EXPECT_EQ(examplePtpPortHandle.load(), EXAMPLE_HANDLE_NONE);
}

/* The environment start starts the board's alarm engine and its close stops
 * it, so that a start, close and start in one process works: the PTSF
 * alarms raised in each started period reach the PTP application's
 * stand-in, and none is refused for a missing queue. */
TEST_F(BringUp, TheAlarmEngineRunsWithTheEnvironmentAndStartsAgainAfterItsClose)
{
    kvt_TestPtpAppServer ptpApp;
    ASSERT_TRUE(ptpApp.ok());
    const auto closeEnv = [this] {
        exampleAppRunning = 1;
        EXPECT_EQ(examplePtpStop(), KVT_OK);
        exampleAppRunning = 0;
        EXPECT_EQ(examplePtpEnvClose(), KVT_OK);
        envUp = false;
        EXPECT_EQ(kvt_alarm_event_task_running(), 0u);
        EXPECT_EQ(kvt_alarm_monitor_task_running(), 0u);
        EXPECT_EQ(examplePtpAlarmEventMsgQueueGet(), nullptr);
    };
    uint32_t expected = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        if (round > 0) {
            ASSERT_EQ(net->ours().inside([] { return examplePtpEnvInit(); }), KVT_OK);
            envUp = true;
        }
        EXPECT_EQ(kvt_alarm_event_task_running(), 1u);
        EXPECT_EQ(kvt_alarm_monitor_task_running(), 1u);
        /* Stream 2 loses and regains phase lock: raise, then clear. */
        OrvPtsfAlarmEvaluate(2, KVT_PTSF_PHASE, 1);
        OrvPtsfAlarmEvaluate(2, KVT_PTSF_PHASE, 0);
        expected += 2;
        EXPECT_TRUE(ptpApp.waitReports(expected)) << ptpApp.reports();
        closeEnv();
    }
    EXPECT_EQ(log.take().find("PTP RX alarm event message queue does not exist."), std::string::npos);
}

} // namespace
