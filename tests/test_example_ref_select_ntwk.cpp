/* Network clocks and the selection output: add/update/delete with ESMC news,
 * forced and manual network clocks, the search by QL, ESMC transmit QL,
 * selected QL, the task's network-clock branch, and the output of a turn
 * (engine switch, holdover, parent data set). */
#include <gtest/gtest.h>

#include "kvt_TestRefSelect.h"

namespace {

class NtwkRefSelect : public kvt_TestRefSelect {
protected:
    static kvt_StatusE add(int32_t ifaceId, uint32_t ql, uint8_t priority)
    {
        exampleRefSelectNtwkClockAddS r{};
        r.ifaceId = ifaceId;
        std::snprintf(r.ifName, sizeof(r.ifName), "p%d", ifaceId);
        r.cfgQL = ql;
        r.priority = priority;
        return exampleHandleNtwkClock(ifaceId, 1, sizeof(r), reinterpret_cast<const uint8_t *>(&r));
    }
    static kvt_StatusE update(int32_t ifaceId, exampleRefSelectNtwkClockUpdateS r)
    {
        r.ifaceId = ifaceId;
        return exampleHandleNtwkClock(ifaceId, 2, sizeof(r), reinterpret_cast<const uint8_t *>(&r));
    }
    static exampleRefSelectNtwkClockUpdateS qlChange(uint32_t ql) { return {0, 0, 0, 1, 0, ql, 0, 1}; }
    static exampleRefSelectNtwkClockUpdateS signalFail() { return {0, 1, 0, 1, 0, 99, 0, 1}; }
    static exampleRefSelectNtwkClockUpdateS signalBack() { return {0, 0, 0, 0, 0, 0, 0, 1}; }
    static const exampleRefSelectNtwkClockS &row(int32_t i) { return *exampleRefSelectNtwkClockAt(i); }
    static int32_t best()
    {
        exampleRefSelectNtwkClockS e;
        exampleRefSelectNtwkClockEntryInit(&e);
        int32_t index = -1;
        return exampleRefSelectNtwkClockFindBest(&index, &e) == KVT_OK ? e.ifaceId : -1;
    }
};

TEST_F(NtwkRefSelect, AddBitsAndEthernet)
{
    ASSERT_EQ(add(1, 2, 3), KVT_OK);
    ASSERT_EQ(add(5, 1, 3), KVT_OK);
    EXPECT_EQ(row(0).type, EXAMPLE_REF_SELECT_NTWK_TYPE_BITS);
    EXPECT_EQ(row(0).rxQL, 2u);
    EXPECT_EQ(row(1).type, EXAMPLE_REF_SELECT_NTWK_TYPE_ETH);
    EXPECT_EQ(row(1).rxQL, 5u);
    EXPECT_EQ(row(1).txQL, 1u);
    EXPECT_EQ(add(5, 1, 3), KVT_OK); /* re-added in place */
    EXPECT_EQ(row(2).ifaceId, -1);
    /* Refusals: size, action, unknown interface. */
    EXPECT_EQ(exampleHandleNtwkClock(5, 1, 3, reinterpret_cast<const uint8_t *>("abc")), KVT_DATA_ERROR);
    EXPECT_EQ(exampleHandleNtwkClock(5, 4, 0, nullptr), KVT_PARAMETER_INVALID);
    EXPECT_EQ(update(9, qlChange(2)), KVT_TABLE_ENTRY_NOT_FOUND);
    int32_t id = 5;
    EXPECT_EQ(exampleHandleNtwkClock(5, 3, 2, reinterpret_cast<const uint8_t *>(&id)), KVT_DATA_ERROR);
    EXPECT_EQ(exampleHandleNtwkClock(5, 3, sizeof(id), reinterpret_cast<const uint8_t *>(&id)), KVT_OK);
    EXPECT_EQ(row(1).ifaceId, -1);
    EXPECT_EQ(exampleHandleNtwkClock(-1, 3, 0, nullptr), KVT_OK); /* all */
    EXPECT_EQ(row(0).ifaceId, -1);
}

TEST_F(NtwkRefSelect, SignalFailAndItsReturn)
{
    ASSERT_EQ(add(5, 3, 1), KVT_OK);
    ASSERT_EQ(update(5, qlChange(2)), KVT_OK);
    EXPECT_EQ(row(0).rxQL, 2u);
    ASSERT_EQ(update(5, signalFail()), KVT_OK);
    EXPECT_EQ(row(0).esmcLost, 1u);
    EXPECT_EQ(row(0).rxQL, 99u);
    EXPECT_EQ(row(0).txQL, 3u); /* back to the configured QL */
    ASSERT_EQ(update(5, signalBack()), KVT_OK);
    EXPECT_EQ(row(0).esmcLost, 0u);
    EXPECT_EQ(row(0).rxQL, 2u); /* restored */
}

TEST_F(NtwkRefSelect, SearchByQlPriorityAndSignalFail)
{
    ASSERT_EQ(add(5, 1, 4), KVT_OK);
    ASSERT_EQ(add(6, 3, 2), KVT_OK);
    ASSERT_EQ(add(7, 3, 2), KVT_OK);
    ASSERT_EQ(update(5, qlChange(4)), KVT_OK);
    ASSERT_EQ(update(6, qlChange(2)), KVT_OK);
    ASSERT_EQ(update(7, qlChange(2)), KVT_OK);
    EXPECT_EQ(best(), 6); /* equal QL and priority: the earlier row */
    /* An ordinary-clock master compares configured QLs. */
    fake().ordinaryMaster = 1;
    EXPECT_EQ(best(), 5);
    fake().ordinaryMaster = 0;
    /* A signal-failed clock is never preferred, whichever side it stands on. */
    ASSERT_EQ(update(6, signalFail()), KVT_OK);
    ASSERT_EQ(update(7, signalFail()), KVT_OK);
    EXPECT_EQ(best(), 5);
    fake().ordinaryMaster = 1;
    ASSERT_EQ(update(5, signalFail()), KVT_OK);
    ASSERT_EQ(update(6, signalBack()), KVT_OK);
    EXPECT_EQ(best(), 6);
}

TEST_F(NtwkRefSelect, ForcedAndManualNetworkClocks)
{
    ASSERT_EQ(add(5, 1, 1), KVT_OK);
    ASSERT_EQ(add(6, 3, 1), KVT_OK);
    ASSERT_EQ(update(5, qlChange(1)), KVT_OK);
    ASSERT_EQ(update(6, qlChange(3)), KVT_OK);
    exampleRefSelectNtwkClockUpdateS force = qlChange(3);
    force.forceReq = 2;
    ASSERT_EQ(update(6, force), KVT_OK);
    EXPECT_EQ(best(), 6);
    /* Manual while forced: rejected with 1. */
    exampleRefSelectNtwkClockUpdateS manual = qlChange(1);
    manual.manualReq = 3;
    EXPECT_EQ(update(5, manual), static_cast<kvt_StatusE>(1));
    /* A forced clock with ESMC lost stays selected. */
    ASSERT_EQ(update(6, signalFail()), KVT_OK);
    EXPECT_EQ(best(), 6);
    force.forceReq = 1; /* clears */
    ASSERT_EQ(update(6, force), KVT_OK);
    ASSERT_EQ(update(6, signalFail()), KVT_OK);
    /* ESMC lost: rejected (a request without a QL, which would clear the signal fail first). */
    exampleRefSelectNtwkClockUpdateS manualOnly{0, 0, 0, 0, 0, 0, 0, 3};
    ASSERT_EQ(update(6, manualOnly), static_cast<kvt_StatusE>(1));
    ASSERT_EQ(update(5, manual), KVT_OK);
    EXPECT_EQ(best(), 5);
    /* A manual clock whose ESMC is lost gives none. */
    ASSERT_EQ(update(5, signalFail()), KVT_OK);
    EXPECT_EQ(best(), -1);
}

TEST_F(NtwkRefSelect, EsmcTransmitQl)
{
    ASSERT_EQ(add(0, 2, 1), KVT_OK); /* BITS id 0: no ESMC call */
    ASSERT_EQ(add(5, 3, 1), KVT_OK);
    ASSERT_EQ(add(6, 4, 1), KVT_OK);
    fake().esmcResult = 1; /* failures are traced, the walk goes on */
    ASSERT_EQ(exampleRefSelectUpdateEsmcTxQlValue(2, 5), KVT_OK);
    EXPECT_EQ(row(1).txQL, 5u); /* DNU back towards the source */
    EXPECT_EQ(row(2).txQL, 2u);
    EXPECT_EQ(row(0).txQL, 2u);
    ASSERT_EQ(fake().esmcTx.size(), 2u);
    EXPECT_EQ(fake().esmcTx[0], std::make_pair(5, 5u));
    EXPECT_EQ(fake().esmcTx[1], std::make_pair(6, 2u));
    /* Ordinary master: the selected clock's configured QL everywhere. */
    fake().ordinaryMaster = 1;
    ASSERT_EQ(exampleRefSelectUpdateEsmcTxQlValue(2, 5), KVT_OK);
    EXPECT_EQ(row(1).txQL, 3u);
    EXPECT_EQ(row(2).txQL, 3u);
    /* Signal fail: the configured QL, also to the source. */
    fake().ordinaryMaster = 0;
    ASSERT_EQ(exampleRefSelectUpdateEsmcTxQlValue(99, 6), KVT_OK);
    EXPECT_EQ(row(2).txQL, 4u);
    EXPECT_EQ(row(1).txQL, 4u);
}

TEST_F(NtwkRefSelect, SelectedQl)
{
    int dummy = 0;
    kvt_ParamsS *saved = kvt_Params0;
    kvt_Params0 = reinterpret_cast<kvt_ParamsS *>(&dummy);
    ASSERT_EQ(add(5, 3, 1), KVT_OK);
    exampleRefSelectStateS &s = *exampleRefSelectState();
    uint32_t ql = 0;
    EXPECT_EQ(exampleRefSelectSelectedQlGet(&ql), KVT_ERROR); /* no PTP best entry */
    s.bestEntry.clockId = 0;
    s.selectedNtwkClock.ifaceId = 5;
    struct Row {
        uint32_t tx, rx;
        kvt_StatusE status;
        uint32_t ql;
    };
    const Row rows[] = {{2, 5, KVT_OK, 2}, {5, 5, KVT_ERROR, 0}, {3, 3, KVT_OK, 3}, {5, 4, KVT_OK, 4},
                        {2, 4, KVT_OK, 2}, {99, 2, KVT_ERROR, 0}, {0, 2, KVT_ERROR, 0}};
    for (const Row &r : rows) {
        exampleRefSelectNtwkClockAt(0)->txQL = r.tx;
        exampleRefSelectNtwkClockAt(0)->rxQL = r.rx;
        ql = 0;
        EXPECT_EQ(exampleRefSelectSelectedQlGet(&ql), r.status) << r.tx << "/" << r.rx;
        if (r.status == KVT_OK) {
            EXPECT_EQ(ql, r.ql);
        }
    }
    kvt_Params0 = nullptr;
    EXPECT_EQ(exampleRefSelectSelectedQlGet(&ql), KVT_ERROR);
    kvt_Params0 = saved;
    s.bestEntry.clockId = -1;
}

TEST_F(NtwkRefSelect, BranchMovesTheDpllAndHoldsOverAroundIt)
{
    configure([](exampleRefSelectConfigS &c) {
        c.ntwkClockSelEn = 1;
        c.hwAlgParam = kvt_TestRefSelectDevice();
        c.autoRun = 0;
    });
    ASSERT_EQ(add(5, 3, 1), KVT_OK);
    ASSERT_EQ(update(5, qlChange(2)), KVT_OK);
    fake().lockState = 1;
    turn();
    EXPECT_EQ(exampleRefSelectState()->selectedNtwkClock.ifaceId, 5);
    EXPECT_EQ(exampleRefSelectState()->selectedNtwkQl, 2u);
    ASSERT_EQ(fake().masterRefs.size(), 1u);
    EXPECT_EQ(fake().masterRefs[0], "eth5");
    EXPECT_EQ(fake().holdoverSets, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(fake().reinits, 1u);
    /* Nothing changed: nothing done. */
    turn();
    EXPECT_EQ(fake().masterRefs.size(), 1u);
    /* Unknown interface name and a failing DPLL: still recorded, the next turn runs. */
    fake().knowsIfNames = false;
    ASSERT_EQ(update(5, qlChange(1)), KVT_OK);
    turn();
    EXPECT_EQ(exampleRefSelectState()->selectedNtwkQl, 1u);
    fake().knowsIfNames = true;
    fake().masterRefResult = 1;
    ASSERT_EQ(update(5, qlChange(3)), KVT_OK);
    turn();
    EXPECT_EQ(exampleRefSelectState()->selectedNtwkQl, 3u);
    EXPECT_EQ(fake().holdoverSets.back(), 0u);
}

TEST_F(NtwkRefSelect, DisplayMarksTheSelectedClock)
{
    ASSERT_EQ(add(1, 2, 3), KVT_OK);
    ASSERT_EQ(add(5, 1, 3), KVT_OK);
    exampleRefSelectState()->bestEntry.clockId = 0;
    exampleRefSelectState()->selectedNtwkClock.ifaceId = 5;
    std::string text;
    EXPECT_EQ(exampleRefSelectNtwkClockDisplay(1, 0, 0, nullptr), static_cast<kvt_StatusE>(1));
    ASSERT_EQ(exampleRefSelectNtwkClockTableShow(&text), KVT_OK);
    EXPECT_NE(text.find("    ROW | ifId  | ifName |    cfgQL   |     txQL   |     rxQL   | prio | Type |"), std::string::npos);
    EXPECT_NE(text.find("      0 | 1     | p1     |     SSUA   |     SSUA   |     SSUA   | 3    | BITS |"), std::string::npos)
        << text;
    EXPECT_NE(text.find("*     1 | 5     | p5     |      PRC   |      PRC   |      DNU   | 3    | ETH  |"), std::string::npos)
        << text;
    text.clear();
    ASSERT_EQ(exampleRefSelectNtwkClockDisplay(0, 0, 1, &text), KVT_OK);
    EXPECT_EQ(text.find("p1"), std::string::npos);
    exampleRefSelectState()->bestEntry.clockId = -1;
}

/* ---- Output of a turn ---- */

TEST_F(NtwkRefSelect, OutputSwitchesTheEngineAndSetsTheParentDataSet)
{
    configure([](exampleRefSelectConfigS &c) { c.hwAlgParam = kvt_TestRefSelectDevice(); });
    /* The local clock as a free-running candidate: the same priorities as the
     * masters, a worse class, accuracy and variance. */
    exampleRefSelectProtocolClockS clock{};
    clock.bmcData.grandmasterPriority1 = 128;
    clock.bmcData.grandmasterPriority2 = 128;
    clock.bmcData.clockClass = 248;
    clock.bmcData.clockAccuracy = 0xFE;
    clock.bmcData.offsetScaledLogVariance = 0xFFFF;
    std::memset(clock.bmcData.grandmasterIdentity, 0x99, sizeof(clock.bmcData.grandmasterIdentity));
    ASSERT_EQ(exampleHandleProtocolClock(0, 2, sizeof(clock), reinterpret_cast<const uint8_t *>(&clock)), KVT_OK);
    ASSERT_EQ(addStream(1), KVT_OK);
    ASSERT_EQ(addStream(2), KVT_OK);
    ASSERT_EQ(updateStream(1, 6, 128, 0x11), KVT_OK);
    ASSERT_EQ(updateStream(2, 7, 128, 0x22), KVT_OK);
    fake().lockState = 4; /* no server active, reference failed */
    turn();
    EXPECT_EQ(fake().activeRefSets, (std::vector<uint16_t>{1}));
    EXPECT_EQ(fake().delays.back(), 5000u);
    EXPECT_EQ(exampleRefSelectSwitchedFlagGet(), 1u);
    ASSERT_FALSE(fake().parentExternal.empty());
    EXPECT_EQ(fake().parentExternal.back(), std::make_pair(0u, uint8_t{6}));
    /* Same server again: no new switch (kick stage). */
    turn();
    EXPECT_EQ(fake().activeRefSets.size(), 1u);
    /* The better one goes bad: switch to 2. */
    ASSERT_EQ(updateStream(1, 6, 128, 0x11, 0, 0), KVT_OK);
    turn();
    EXPECT_EQ(fake().activeRefSets, (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(fake().parentExternal.back(), std::make_pair(0u, uint8_t{7}));
    /* No reference: manual holdover and the clock's own parent data set. */
    ASSERT_EQ(updateStream(2, 7, 128, 0x22, 0, 0), KVT_OK);
    fake().lockState = 1;
    turn();
    EXPECT_EQ(bestConnection(), -1);
    /* The local clock entry is eligible under the default algorithm: it becomes the reference. */
    exampleRefSelectDbEntryS e{};
    if (exampleRefSelectActiveServerGet(&e) == KVT_OK) {
        EXPECT_EQ(e.entryType, 1u);
    }
    uint32_t unused = 0;
    ASSERT_EQ(exampleHandleProtocolClock(0, 3, sizeof(unused), reinterpret_cast<const uint8_t *>(&unused)), KVT_OK);
    ASSERT_EQ(exampleHandleProtocolClock(0, 2, sizeof(clock), reinterpret_cast<const uint8_t *>(&clock)), KVT_OK);
    exampleRefSelectBackplaneMsgS none{};
    none.type = 1;
    none.action = 2;
    exampleRefSelectDbEntryClear(&none.entry);
    fake().holdoverSets.clear();
    fake().parentDefault.clear();
    EXPECT_EQ(exampleRefSelectSendMsgToBackplane(&none), KVT_OK);
    EXPECT_EQ(fake().holdoverSets, (std::vector<uint32_t>{1}));
    EXPECT_EQ(fake().parentDefault, (std::vector<uint32_t>{0}));
    /* Already in holdover: left as it is. */
    fake().lockState = 3;
    fake().holdoverSets.clear();
    EXPECT_EQ(exampleRefSelectSendMsgToBackplane(&none), KVT_OK);
    EXPECT_TRUE(fake().holdoverSets.empty());
}

TEST_F(NtwkRefSelect, KickStageReleasesAManualHoldoverOnTheEleventhTurn)
{
    configure([](exampleRefSelectConfigS &c) { c.hwAlgParam = kvt_TestRefSelectDevice(); });
    exampleRefSelectBackplaneMsgS out{};
    out.type = 1;
    out.action = 2;
    exampleRefSelectDbEntryClear(&out.entry);
    out.entry.connectionId = 3;
    out.entry.clockId = 0;
    out.entry.streamId = 3;
    out.entry.entryType = 2;
    fake().activeRef = 3;
    /* The first output confirms server 3 (switched flag set once for good). */
    (void)exampleRefSelectSendMsgToBackplane(&out);
    fake().swMh = 1;
    fake().lockState = 8;
    fake().holdoverSets.clear();
    for (int i = 0; i < 12 && fake().holdoverSets.empty(); i++)
        (void)exampleRefSelectSendMsgToBackplane(&out);
    EXPECT_EQ(fake().holdoverSets, (std::vector<uint32_t>{0}));
    EXPECT_EQ(exampleRefSelectKickCountGet(), 0u);
}

TEST_F(NtwkRefSelect, BackplaneEntryRefusesUnsupportedActions)
{
    EXPECT_EQ(exampleRefSelectSendMsgToBackplane(nullptr), KVT_INVALID_POINTER);
    exampleRefSelectBackplaneMsgS m{};
    for (uint32_t type : {1u, 2u, 3u, 6u}) {
        m.type = type;
        m.action = 7;
        EXPECT_EQ(exampleRefSelectSendMsgToBackplane(&m), KVT_INVALID_OPERATION) << type;
    }
    m.type = 9;
    EXPECT_EQ(exampleRefSelectSendMsgToBackplane(&m), KVT_OK);
    /* Without the task the senders' status is not passed on. */
    m.type = 6;
    m.action = 1;
    EXPECT_EQ(exampleRefSelectSendMsgToBackplane(&m), KVT_OK);
}

TEST_F(NtwkRefSelect, TelecomIngressClockClass)
{
    EXPECT_EQ(OrvTelecomSetIngressClockClass(nullptr), static_cast<kvt_StatusE>(1));
    exampleRefSelectNtwkClockS e;
    exampleRefSelectNtwkClockEntryInit(&e);
    e.ifaceId = 5;
    e.rxQL = 1;
    fake().serverOfIf = -1;
    EXPECT_EQ(OrvTelecomSetIngressClockClass(&e), static_cast<kvt_StatusE>(1));
    fake().serverOfIf = 0;
    EXPECT_EQ(OrvTelecomSetIngressClockClass(&e), KVT_OK);
    ASSERT_FALSE(fake().ingress.empty());
    EXPECT_EQ(fake().ingress.back(), std::make_pair(0u, uint8_t{84}));
    e.rxQL = 2;
    EXPECT_EQ(OrvTelecomSetIngressClockClass(&e), KVT_OK);
    EXPECT_EQ(fake().ingress.back(), std::make_pair(0u, uint8_t{88}));
}

/* The clean-up removes every stream's override and, while another
 * configuration id is in force, switches each stream's server back to
 * configuration 8. */
TEST_F(NtwkRefSelect, IngressCleanupSwitchesServersBackToTheDefaultConfiguration)
{
    const uint32_t savedCount = gExampleApp.streamCount;
    gExampleApp.streamCount = 2;
    fake().configId = 9;
    EXPECT_EQ(OrvTelecomCleanupIngressClockClass(), KVT_OK);
    EXPECT_EQ(fake().ingress, (std::vector<std::pair<uint32_t, uint8_t>>{{0, 0}, {1, 0}}));
    EXPECT_EQ(fake().modeSwitches, (std::vector<std::pair<uint16_t, uint32_t>>{{0, 8}, {1, 8}}));
    fake().configId = EXAMPLE_PKR_DEFAULT_CONFIG_ID;
    fake().modeSwitches.clear();
    EXPECT_EQ(OrvTelecomCleanupIngressClockClass(), KVT_OK);
    EXPECT_TRUE(fake().modeSwitches.empty());
    gExampleApp.streamCount = savedCount;
}

/* By default the configuration id is the one in force in the application's
 * clock-recovery settings (-1 as all ones when none was chosen), and the
 * mode switch is the application's (which refuses a missing device). */
TEST_F(NtwkRefSelect, DefaultsReadTheConfigurationIdInForce)
{
    exampleRefSelectOpsS d{};
    exampleRefSelectOpsDefaultGet(&d);
    const int32_t saved = kvt_PkrGetConfigId();
    ASSERT_EQ(kvt_PkrSetConfigId(9), KVT_OK);
    EXPECT_EQ(d.pkrConfigIdGet(), 9u);
    ASSERT_EQ(kvt_PkrSetConfigId(-1), KVT_OK);
    EXPECT_EQ(d.pkrConfigIdGet(), 0xFFFFFFFFu);
    ASSERT_EQ(kvt_PkrSetConfigId(saved), KVT_OK);
    EXPECT_EQ(d.pkrModeSwitch(nullptr, 0, EXAMPLE_PKR_DEFAULT_CONFIG_ID), KVT_INVALID_POINTER);
}

} /* namespace */
