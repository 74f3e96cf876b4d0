/* The output of reference selection against the library itself: the
 * clock-recovery engine runs with a device on the simulated timing device
 * and two servers, the PTP engine's clock 0 takes the selected master's
 * data as its parent data set (and its own back when there is no
 * reference), and a selected network clock moves the reference input
 * priority of the board's DPLLs through the interface map, by the kind of
 * the application's target clock as the board's lookups read it. Only the pauses
 * are recorded (and the engine's holdover calls are seen on their way). */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "kvt_TestDpll.h"
#include "kvt_TestPkrRouter.h"
#include "kvt_TestPtpClock.h"
#include "kvt_TestRefSelect.h"

namespace {

::testing::Environment *const signalTaskEnv = ::testing::AddGlobalTestEnvironment(new kvt_TestSignalTaskEnv);

/* The DPLL reference input "ext" (input 0) is interface 1 of the map: a BITS input. */
constexpr int32_t BITS_IFACE = 1;
constexpr uint32_t DPLLS[] = {0, 1, 3};

/* The engine's holdover calls, seen on their way to the engine. */
std::mutex gHoldoverLock;
std::vector<uint32_t> gHoldoverSets;

kvt_StatusE holdoverSeen(void *device, uint32_t on)
{
    {
        std::lock_guard<std::mutex> guard(gHoldoverLock);
        gHoldoverSets.push_back(on);
    }
    exampleRefSelectOpsS defaults{};
    exampleRefSelectOpsDefaultGet(&defaults);
    return defaults.pkrHoldoverSet(device, on);
}

std::vector<uint32_t> holdoversSeen()
{
    std::lock_guard<std::mutex> guard(gHoldoverLock);
    return gHoldoverSets;
}

class RefSelectOutput : public kvt_TestRefSelect {
protected:
    void SetUp() override
    {
        KVT_TEST_NEED_FIFO();
        kvt_TestRefSelect::SetUp();
        savedApp = gExampleApp;
        {
            std::lock_guard<std::mutex> guard(gHoldoverLock);
            gHoldoverSets.clear();
        }
        /* Only the pauses stay recorded; the engine, PTP and board services are the library's. */
        exampleRefSelectOpsS ops = *exampleRefSelectOps();
        ops.pkrCurrActiveRefGet = nullptr;
        ops.pkrRefModeGet = nullptr;
        ops.pkrLockStatusGet = nullptr;
        ops.pkrActiveRefSet = nullptr;
        ops.pkrCguStateGet = nullptr;
        ops.pkrHoldoverSet = holdoverSeen;
        ops.pkrServerClkStreamValid = nullptr;
        ops.pkrServerStatusFlagsGet = nullptr;
        ops.streamIngressClockClassSet = nullptr;
        ops.clockParentDsDefault = nullptr;
        ops.clockExternalParentDsSet = nullptr;
        ops.ordinaryMasterCheck = nullptr;
        ops.masterModeCheck = nullptr;
        ops.pkrServerIdFromIfName = nullptr;
        ops.printStreamAddr = nullptr;
        ops.linuxNameGet = nullptr;
        ops.ntwkClockReinitialize = nullptr;
        ops.ntwkClockSetMasterReference = nullptr;
        exampleRefSelectOpsSet(&ops);

        ASSERT_EQ(kvt_PtpNodeCreate(), KVT_OK);
        kvt_PtpClockCreateS rec = kvt_TestClockRecord();
        rec.defaultDS.clockQuality.clockClass = 248;
        kvt_PtpClockHandleT handle = 77;
        ASSERT_EQ(kvt_PtpClockCreate(&rec, &handle), KVT_OK);
        ASSERT_EQ(handle, 0u);
        ASSERT_EQ(kvt_PtpClockDataGet(0, &clock), KVT_OK);
        ownCompare = clock->localCompare;

        kvt_VirtualTimeSet(&vt, 1000 * KVT_NS_PER_SEC);
        kvt_TestDpllOpen(&vt, 0, 0, &params);
        savedParams = kvt_Params0;
        kvt_Params0 = params;
        OrvIntfMapClear();
        ASSERT_EQ(OrvIntfMapEntrySet(0, "bits", "ext", BITS_IFACE, 0, 0, 9), KVT_OK);
        dpllOpen = true;

        /* The engine (cycles run by hand: none here) with a device on the
         * timing device's DPLL and the servers of streams 1 and 2. */
        ASSERT_EQ(kvt_PkrCycleSourceSet(KVT_PKR_CYCLE_MANUAL), KVT_OK);
        kvt_PkrInitS init{};
        ASSERT_EQ(kvt_PkrInitStructInit(&init), KVT_OK);
        ASSERT_EQ(kvt_PkrInit(&init), KVT_OK);
        engineUp = true;
        kvt_TestPkrDeviceBind(params, &dev);
        kvt_PkrAddDeviceS device = kvt_TestPkrDeviceRecord(&dev, params);
        device.driverMsgRouter = kvt_TestPkrKaSpyRouter;
        ASSERT_EQ(kvt_PkrAddDevice(params, &device), KVT_OK);
        for (uint16_t id : {1, 2}) {
            kvt_PkrAddServerS server = kvt_TestPkrServerRecord(id);
            ASSERT_EQ(kvt_PkrAddServer(params, &server), KVT_OK);
        }
    }
    void TearDown() override
    {
        kvt_TestRefSelect::TearDown();
        gExampleApp = savedApp;
        if (engineUp) {
            kvt_PkrDeleteS del{};
            kvt_PkrDeleteStructInit(&del);
            kvt_PkrDelete(&del);
            kvt_PkrCycleSourceSet(KVT_PKR_CYCLE_TIMER);
            kvt_TestPkrDeviceBind(params, nullptr);
        }
        if (dpllOpen) {
            OrvIntfMapClear();
            kvt_Params0 = savedParams;
            kvt_DpllKaParamsMutexDelete(params);
            kvt_FreeDeviceInstance(&params);
            kvt_CloseApi();
            kvt_DpllSimStop();
        }
        if (clock != nullptr) {
            kvt_PtpClockDelete(0, nullptr);
            kvt_PtpShutdown();
        }
    }

    /* Stream s of clock 0 heard from grandmaster gm (port 1 of that clock) with the given class. */
    static kvt_StatusE masterHeard(int32_t s, uint8_t clockClass, uint8_t gm, uint32_t valid = 1)
    {
        exampleRefSelectProtocolStreamS r{};
        r.streamId = static_cast<uint32_t>(s);
        r.clockId = 0;
        r.ptpDataValid = valid;
        kvt_PtpBmcCompareDataS &d = r.bmcData;
        d.grandmasterPriority1 = 128;
        d.grandmasterPriority2 = 128;
        std::memset(d.grandmasterIdentity, gm, sizeof(d.grandmasterIdentity));
        d.clockClass = clockClass;
        d.clockAccuracy = 0x21;
        d.offsetScaledLogVariance = 0x4E5D;
        d.stepsRemoved = 1;
        std::memcpy(d.sender.clockIdentity, d.grandmasterIdentity, sizeof(d.sender.clockIdentity));
        d.sender.portNumber = 1;
        d.receiver = d.sender;
        return exampleHandleProtocolStream(s, EXAMPLE_REF_SELECT_ACTION_UPDATE, sizeof(r),
                                           reinterpret_cast<const uint8_t *>(&r));
    }

    /* Clock 0 as a candidate with its own comparison data. */
    kvt_StatusE localClockEntry()
    {
        exampleRefSelectProtocolClockS r{};
        r.clockHandle = 0;
        r.bmcData = ownCompare;
        return exampleHandleProtocolClock(0, EXAMPLE_REF_SELECT_ACTION_UPDATE, sizeof(r),
                                          reinterpret_cast<const uint8_t *>(&r));
    }

    /* Waits (bounded) until clock 0's task has installed a parent data set
     * with the given grandmaster. */
    bool parentGrandmasterIs(const uint8_t *identity)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            bool same = false;
            if (kvt_PtpClockMutexTake(clock) == KVT_OK) {
                same = std::memcmp(clock->parentDS.grandmasterIdentity, identity, KVT_PTP_CLOCK_IDENTITY_LEN) == 0;
                kvt_PtpClockMutexGive(clock, KVT_OK);
            }
            if (same || std::chrono::steady_clock::now() > end) {
                return same;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    static uint8_t dpllPriority(uint32_t dpll)
    {
        uint8_t b = 0xFF;
        EXPECT_EQ(kvt_DpllSimMbEntryPeek(KVT_MB_DPLL, dpll, 0x0614, &b, 1), KVT_OK);
        return b & 0xF;
    }

    kvt_PtpClockS *clock = nullptr;
    kvt_PtpBmcCompareDataS ownCompare{};
    kvt_VirtualTimeS vt{};
    kvt_ParamsS *params = nullptr;
    kvt_ParamsS *savedParams = nullptr;
    bool dpllOpen = false;
    kvt_TestPkrDevice dev;
    bool engineUp = false;
    exampleAppS savedApp{};

    uint16_t activeServer()
    {
        uint16_t id = 0;
        EXPECT_EQ(kvt_PkrGetDeviceCurrActiveRef(params, &id), KVT_OK);
        return id;
    }
    void networkClockSelected(uint32_t slave, uint8_t expected);
    uint32_t softwareManualHoldover()
    {
        kvt_PkrCGUStatusFlagsS flags{};
        EXPECT_EQ(kvt_PkrGetCGUStatusFlags(params, &flags), KVT_OK);
        return flags.swMH;
    }
};

TEST_F(RefSelectOutput, SwitchMovesTheEngineAndTheParentDataSetNoReferenceHoldsOver)
{
    ASSERT_EQ(exampleRefSelectCguDeviceSet(params), KVT_OK);
    ASSERT_EQ(localClockEntry(), KVT_OK);
    ASSERT_EQ(addStream(1), KVT_OK);
    ASSERT_EQ(addStream(2), KVT_OK);
    ASSERT_EQ(masterHeard(1, 7, 0xA1), KVT_OK);
    ASSERT_EQ(masterHeard(2, 6, 0xA2), KVT_OK);
    /* The engine took its first server as the active one. */
    ASSERT_EQ(activeServer(), 1);

    /* The better master (class 6 on stream 2) becomes the engine's active server and the clock's parent. */
    turn();
    EXPECT_EQ(bestConnection(), 2);
    EXPECT_EQ(activeServer(), 2);
    EXPECT_EQ(clock->localCompare.clockClass, 6u);
    const uint8_t a2[8] = {0xA2, 0xA2, 0xA2, 0xA2, 0xA2, 0xA2, 0xA2, 0xA2};
    EXPECT_TRUE(parentGrandmasterIs(a2));
    EXPECT_EQ(softwareManualHoldover(), 0u);

    /* Stream 2's data goes invalid: the other master takes over everywhere. */
    ASSERT_EQ(masterHeard(2, 6, 0xA2, 0), KVT_OK);
    turn();
    EXPECT_EQ(bestConnection(), 1);
    EXPECT_EQ(activeServer(), 1);
    EXPECT_EQ(clock->localCompare.clockClass, 7u);
    const uint8_t a1[8] = {0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1};
    EXPECT_TRUE(parentGrandmasterIs(a1));
    /* Each switch waited its 5 s on the task (recorded here). */
    EXPECT_EQ(fake().delays, (std::vector<uint32_t>{5000, 5000}));

    /* No reference: the engine goes to manual holdover and the clock has its own parent data set again. */
    exampleRefSelectBackplaneMsgS none{};
    none.type = EXAMPLE_REF_SELECT_MSG_APPLICATION;
    none.action = EXAMPLE_REF_SELECT_ACTION_UPDATE;
    exampleRefSelectDbEntryClear(&none.entry);
    EXPECT_EQ(exampleRefSelectSendMsgToBackplane(&none), KVT_OK);
    EXPECT_EQ(holdoversSeen(), (std::vector<uint32_t>{1}));
    EXPECT_EQ(softwareManualHoldover(), 1u);
    EXPECT_TRUE(parentGrandmasterIs(clock->defaultDS.clockIdentity));
    EXPECT_EQ(clock->parentDS.grandmasterClockQuality.clockClass, 248);

    /* A reference again: selecting it releases the engine's manual holdover. */
    exampleRefSelectBackplaneMsgS back{};
    back.type = EXAMPLE_REF_SELECT_MSG_APPLICATION;
    back.action = EXAMPLE_REF_SELECT_ACTION_UPDATE;
    back.entry = exampleRefSelectState()->bestEntry;
    ASSERT_EQ(back.entry.connectionId, 1);
    ASSERT_EQ(kvt_PkrSetActiveRef(params, 2), KVT_OK);
    EXPECT_EQ(exampleRefSelectSendMsgToBackplane(&back), KVT_OK);
    EXPECT_EQ(activeServer(), 1);
    EXPECT_EQ(holdoversSeen(), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(softwareManualHoldover(), 0u);
}

/* The selected network clock's input priority in DPLLs 0, 1 and 3, by the
 * kind of the application's target clock (the board's lookup). */
void RefSelectOutput::networkClockSelected(uint32_t slave, uint8_t expected)
{
    exampleAppClockS clocks[2]{};
    clocks[TARGET_DPLL].slave = slave;
    gExampleApp.clock = clocks;
    gExampleApp.clockCount = 2;
    configure([](exampleRefSelectConfigS &c) {
        c.ntwkClockSelEn = 1;
        c.autoRun = 0;
    });
    ASSERT_EQ(exampleRefSelectCguDeviceSet(params), KVT_OK);
    /* The input starts at priority 9 in each DPLL the binding writes. */
    ASSERT_EQ(kvt_ConfigureDpllRefInput(params, "ext", 9), KVT_OK);
    for (uint32_t d : DPLLS) {
        ASSERT_EQ(dpllPriority(d), 9) << "DPLL " << d;
    }
    exampleRefSelectNtwkClockAddS add{};
    add.ifaceId = BITS_IFACE;
    std::snprintf(add.ifName, sizeof(add.ifName), "bits");
    add.cfgQL = 2;
    add.priority = 3;
    ASSERT_EQ(exampleHandleNtwkClock(BITS_IFACE, EXAMPLE_REF_SELECT_ACTION_ADD, sizeof(add),
                                     reinterpret_cast<const uint8_t *>(&add)),
              KVT_OK);
    turn();
    gExampleApp.clock = nullptr;
    gExampleApp.clockCount = 0;
    EXPECT_EQ(exampleRefSelectState()->selectedNtwkClock.ifaceId, BITS_IFACE);
    EXPECT_EQ(exampleRefSelectState()->selectedNtwkQl, 2u);
    for (uint32_t d : DPLLS) {
        EXPECT_EQ(dpllPriority(d), expected) << "DPLL " << d;
    }
    /* Holdover around the move. */
    EXPECT_EQ(holdoversSeen(), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(softwareManualHoldover(), 0u);
}

TEST_F(RefSelectOutput, ASlaveGivesTheSelectedNetworkClockTheDpllsFirstPriority)
{
    networkClockSelected(1, 0);
}

TEST_F(RefSelectOutput, AnOrdinaryMasterGivesTheSelectedNetworkClockItsOwnPriority)
{
    networkClockSelected(0, 3);
}

/* The board entries read the application's records: the kind of its
 * target clock and the engine server (port index) of an interface. */
TEST_F(RefSelectOutput, BoardEntriesReadTheApplicationsRecords)
{
    exampleAppClockS clocks[2]{};
    exampleAppPortS ports[2]{};
    std::snprintf(ports[0].ifName, sizeof(ports[0].ifName), "eth0");
    std::snprintf(ports[1].ifName, sizeof(ports[1].ifName), "eth1");
    gExampleApp.clock = clocks;
    gExampleApp.clockCount = 2;
    gExampleApp.port = ports;
    gExampleApp.portCount = 2;
    const exampleRefSelectOpsS &ops = *exampleRefSelectOps();
    struct Case {
        uint32_t slave;
        kvt_BooleanE slaveOnly;
        uint32_t ordinaryMaster;
        uint32_t masterMode;
    };
    for (const Case &c : {Case{1, KVT_TRUE, 0, 0}, Case{1, KVT_FALSE, 0, 1}, Case{0, KVT_FALSE, 1, 1}}) {
        clocks[TARGET_DPLL].slave = c.slave;
        clocks[TARGET_DPLL].ptpClock.defaultDS.slaveOnly = c.slaveOnly;
        EXPECT_EQ(ops.ordinaryMasterCheck(0), c.ordinaryMaster) << c.slave << " " << c.slaveOnly;
        EXPECT_EQ(ops.masterModeCheck(0), c.masterMode) << c.slave << " " << c.slaveOnly;
    }
    EXPECT_EQ(ops.pkrServerIdFromIfName("eth1"), 1);
    EXPECT_EQ(ops.pkrServerIdFromIfName("eth0"), 0);
    EXPECT_EQ(ops.pkrServerIdFromIfName("eth9"), -1);
    EXPECT_EQ(ops.pkrServerIdFromIfName("lag1"), -1);
    gExampleApp.port = nullptr;
    gExampleApp.portCount = 0;
    gExampleApp.clock = nullptr;
    gExampleApp.clockCount = 0;
}

} /* namespace */
