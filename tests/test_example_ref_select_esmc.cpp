/* Reference selection and the ESMC glue: while "RefSelectTask" runs, the
 * glue's QL and signal-fail news reach the network-clock table through the
 * task's queue, the PDU thread's turn gets the selected QL, and reference
 * selection's transmit-QL changes go to the ESMC calls; before the start and
 * after the stop the glue's news are refused (no task to take them). */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "kvt_TestRefSelect.h"

namespace {

constexpr int32_t IFACE = 5;

/* ESMC calls that only record the transmit-QL changes (made on the task). */
std::mutex gTxQlLock;
std::vector<std::pair<int32_t, uint32_t>> gTxQl;

std::vector<std::pair<int32_t, uint32_t>> txQlSeen()
{
    std::lock_guard<std::mutex> guard(gTxQlLock);
    return gTxQl;
}

int esmcInit(uint32_t, uint32_t, uint32_t, kvt_OrvEsmcQlChangeFnT, kvt_OrvEsmcSfChangeFnT)
{
    return 0;
}
int esmcNone(void)
{
    return 0;
}
int esmcAddPort(int32_t, const char *, const char *)
{
    return 0;
}
int esmcEnable(int32_t, const uint8_t *, uint32_t, uint32_t)
{
    return 0;
}
int esmcIface(int32_t)
{
    return 0;
}
int esmcUpdateTxQl(int32_t ifaceId, uint32_t ql)
{
    std::lock_guard<std::mutex> guard(gTxQlLock);
    gTxQl.emplace_back(ifaceId, ql);
    return 0;
}
int esmcStatGet(int32_t, kvt_OrvEsmcStatS *)
{
    return 0;
}

class EsmcRefSelect : public kvt_TestRefSelect {
protected:
    void SetUp() override
    {
        kvt_TestRefSelect::SetUp();
        {
            std::lock_guard<std::mutex> guard(gTxQlLock);
            gTxQl.clear();
        }
        const kvt_OrvEsmcLibS lib = {esmcInit,       esmcNone,    esmcAddPort, esmcEnable,
                                     esmcIface,      esmcUpdateTxQl, esmcStatGet, esmcIface};
        ASSERT_EQ(OrvTimeSyncEsmcLibSet(&lib), KVT_OK);
        /* Transmit QL through the glue (the library's default entry). */
        exampleRefSelectOpsS ops = *exampleRefSelectOps();
        ops.esmcTxQlSet = nullptr;
        exampleRefSelectOpsSet(&ops);
    }
    void TearDown() override
    {
        kvt_TestRefSelect::TearDown();
        (void)OrvTimeSyncEsmcLibSet(nullptr);
    }

    /* Waits (bounded) until the task has applied what test() looks for. */
    template <typename F>
    static bool eventually(F test)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            bool done = false;
            if (exampleRefSelectMutexLock() == KVT_OK) {
                done = test();
                (void)exampleRefSelectMutexUnlock();
            }
            if (done || std::chrono::steady_clock::now() > end) {
                return done;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    static const exampleRefSelectNtwkClockS &row0() { return *exampleRefSelectNtwkClockAt(0); }
};

TEST_F(EsmcRefSelect, GlueNewsReachTheTableOnlyWhileTheTaskRuns)
{
    /* Not started: the glue has nobody to tell. */
    OrvTimeSyncEsmcQlChangeNotify(IFACE, 5, 2);
    EXPECT_EQ(ovSynceEsmcPduTurn(), ORV_ESMC_PDU_NO_QL);

    exampleRefSelectConfigS config{};
    ASSERT_EQ(exampleRefSelectAppStructInit(&config), KVT_OK);
    ASSERT_EQ(exampleRefSelectAppStart(&config), KVT_OK);
    exampleRefSelectNtwkClockAddS add{};
    add.ifaceId = IFACE;
    std::snprintf(add.ifName, sizeof(add.ifName), "p%d", IFACE);
    add.cfgQL = 3;
    add.priority = 1;
    ASSERT_EQ(exampleNtwkClockAddMsgS(IFACE, &add), KVT_OK);
    /* The local clock as a candidate, so that there is a selection whose QL can be asked. */
    exampleRefSelectProtocolClockS clock{};
    clock.bmcData.grandmasterPriority1 = 128;
    clock.bmcData.clockClass = 248;
    ASSERT_EQ(exampleRefSelectProtocolClockUpdate(0, &clock), KVT_OK);

    /* QL news: received QL 2, the clock is selected and DNU goes back towards it through the glue. */
    OrvTimeSyncEsmcQlChangeNotify(IFACE, 5, 2);
    ASSERT_TRUE(eventually([] { return row0().rxQL == 2 && exampleRefSelectState()->selectedNtwkQl == 2; }));
    ASSERT_TRUE(eventually([] { return !txQlSeen().empty(); }));
    EXPECT_EQ(txQlSeen().back(), std::make_pair(IFACE, 5u));

    /* The PDU thread's turn now gets QL 2 (SSM 0x4 in the template) and stops only for want of a source. */
    int dummy = 0;
    kvt_ParamsS *saved = kvt_Params0;
    kvt_Params0 = reinterpret_cast<kvt_ParamsS *>(&dummy);
    EXPECT_EQ(ovSynceEsmcPduTurn(), ORV_ESMC_PDU_NO_SOURCE);
    kvt_Params0 = saved;
    EXPECT_EQ(OrvTimeSyncEsmcPduTemplateGet().bytes[KVT_ORV_ESMC_SSM_OFFSET], 0x4);

    /* Signal fail and its end. */
    OrvTimeSyncEsmcSFChangeNotify(IFACE, 1);
    ASSERT_TRUE(eventually([] { return row0().esmcLost == 1 && row0().rxQL == 99; }));
    OrvTimeSyncEsmcSFChangeNotify(IFACE, 0);
    ASSERT_TRUE(eventually([] { return row0().esmcLost == 0 && row0().rxQL == 2; }));

    /* Stopped: the glue's news go nowhere and the PDU turn has no QL. */
    ASSERT_EQ(exampleRefSelectAppStop(), KVT_OK);
    OrvTimeSyncEsmcQlChangeNotify(IFACE, 2, 1);
    EXPECT_EQ(ovSynceEsmcPduTurn(), ORV_ESMC_PDU_NO_QL);
}

} /* namespace */
