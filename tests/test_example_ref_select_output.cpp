/* The output of reference selection against the library itself: the PTP
 * engine's clock 0 takes the selected master's data as its parent data set
 * (and its own back when there is no reference), and a selected network
 * clock moves the reference input priority of the board's DPLLs on the
 * simulated timing device through the interface map. Only the
 * clock-recovery engine's controls and the pauses are recorded stand-ins. */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "kvt_TestDpll.h"
#include "kvt_TestPtpClock.h"
#include "kvt_TestRefSelect.h"

namespace {

::testing::Environment *const signalTaskEnv = ::testing::AddGlobalTestEnvironment(new kvt_TestSignalTaskEnv);

/* The DPLL reference input "ext" (input 0) is interface 1 of the map: a BITS input. */
constexpr int32_t BITS_IFACE = 1;
constexpr uint32_t DPLLS[] = {0, 1, 3};

class RefSelectOutput : public kvt_TestRefSelect {
protected:
    void SetUp() override
    {
        KVT_TEST_NEED_FIFO();
        kvt_TestRefSelect::SetUp();
        /* The engine and the pauses stay recorded; the PTP and board services are the library's. */
        exampleRefSelectOpsS ops = *exampleRefSelectOps();
        ops.streamIngressClockClassSet = nullptr;
        ops.clockParentDsDefault = nullptr;
        ops.clockExternalParentDsSet = nullptr;
        ops.ordinaryMasterCheck = nullptr;
        ops.masterModeCheck = nullptr;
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
    }
    void TearDown() override
    {
        kvt_TestRefSelect::TearDown();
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
};

TEST_F(RefSelectOutput, SwitchMovesTheEngineAndTheParentDataSetNoReferenceHoldsOver)
{
    configure([](exampleRefSelectConfigS &c) { c.hwAlgParam = kvt_TestRefSelectDevice(); });
    ASSERT_EQ(localClockEntry(), KVT_OK);
    ASSERT_EQ(addStream(1), KVT_OK);
    ASSERT_EQ(addStream(2), KVT_OK);
    ASSERT_EQ(masterHeard(1, 6, 0xA1), KVT_OK);
    ASSERT_EQ(masterHeard(2, 7, 0xA2), KVT_OK);
    fake().lockState = EXAMPLE_PKR_REF_FAILED;

    /* The better master (class 6 on stream 1) becomes the engine's server and the clock's parent. */
    turn();
    EXPECT_EQ(bestConnection(), 1);
    EXPECT_EQ(fake().activeRefSets, (std::vector<uint16_t>{1}));
    EXPECT_EQ(clock->localCompare.clockClass, 6u);
    const uint8_t a1[8] = {0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1, 0xA1};
    EXPECT_TRUE(parentGrandmasterIs(a1));

    /* Stream 1's data goes invalid: the other master takes over everywhere. */
    ASSERT_EQ(masterHeard(1, 6, 0xA1, 0), KVT_OK);
    turn();
    EXPECT_EQ(bestConnection(), 2);
    EXPECT_EQ(fake().activeRefSets, (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(clock->localCompare.clockClass, 7u);
    const uint8_t a2[8] = {0xA2, 0xA2, 0xA2, 0xA2, 0xA2, 0xA2, 0xA2, 0xA2};
    EXPECT_TRUE(parentGrandmasterIs(a2));

    /* No reference: manual holdover and the clock's own parent data set again. */
    exampleRefSelectBackplaneMsgS none{};
    none.type = EXAMPLE_REF_SELECT_MSG_APPLICATION;
    none.action = EXAMPLE_REF_SELECT_ACTION_UPDATE;
    exampleRefSelectDbEntryClear(&none.entry);
    fake().lockState = 1;
    fake().holdoverSets.clear();
    EXPECT_EQ(exampleRefSelectSendMsgToBackplane(&none), KVT_OK);
    EXPECT_EQ(fake().holdoverSets, (std::vector<uint32_t>{1}));
    EXPECT_TRUE(parentGrandmasterIs(clock->defaultDS.clockIdentity));
    EXPECT_EQ(clock->parentDS.grandmasterClockQuality.clockClass, 248);
}

TEST_F(RefSelectOutput, SelectedNetworkClockTakesTheDpllsFirstPriority)
{
    configure([](exampleRefSelectConfigS &c) {
        c.ntwkClockSelEn = 1;
        c.autoRun = 0;
        c.hwAlgParam = kvt_TestRefSelectDevice();
    });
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
    fake().lockState = 1;
    turn();
    EXPECT_EQ(exampleRefSelectState()->selectedNtwkClock.ifaceId, BITS_IFACE);
    EXPECT_EQ(exampleRefSelectState()->selectedNtwkQl, 2u);
    /* A slave puts the selected input first (priority 0) in DPLLs 0, 1 and 3, with holdover around the move. */
    for (uint32_t d : DPLLS) {
        EXPECT_EQ(dpllPriority(d), 0) << "DPLL " << d;
    }
    EXPECT_EQ(fake().holdoverSets, (std::vector<uint32_t>{1, 0}));
}

} /* namespace */
