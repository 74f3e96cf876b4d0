/* Best-reference search for every algorithm with forced, manual, lockout
 * and wait-to-restore cases; ordering, the sorted list and the telecom
 * comparison's default. */
#include <gtest/gtest.h>

#include "kvt_PtpUmt.h"
#include "kvt_TestRefSelect.h"

namespace {

using BestRefSelect = kvt_TestRefSelect;

// Runs one search and returns the winner's connectionId, which the tests expect to be -1 when
// nothing is chosen. The status is checked with EXPECT because ASSERT macros need a function
// returning void. A clock entry also has connectionId -1, so a test that expects one must call
// exampleRefSelectFindBest itself and look at clockId.
int32_t search(kvt_StatusE expect = KVT_OK)
{
    exampleRefSelectDbEntryS e;
    exampleRefSelectDbEntryClear(&e);
    int32_t index = -7;
    EXPECT_EQ(exampleRefSelectFindBest(&index, &e), expect);
    return e.connectionId;
}

// Changes only the algorithm: the current configuration is read, edited and written back, so
// forced, manual or revertive settings made earlier in a test stay in force. A failed ASSERT here
// leaves this helper only, and the calling test goes on.
void alg(uint32_t bmcAlg)
{
    exampleRefSelectConfigS c{};
    ASSERT_EQ(exampleRefSelectAppConfigGet(&c), KVT_OK);
    c.bmcAlg = bmcAlg;
    ASSERT_EQ(exampleRefSelectAppConfigSet(&c), KVT_OK);
}

// The better stream sits in the second row, so a search that merely kept the first usable entry
// would fail. Class 6 beats class 7 because lower is better.
TEST_F(BestRefSelect, EveryAlgorithmPicksTheBetterClass)
{
    ASSERT_EQ(addStream(1), KVT_OK);
    ASSERT_EQ(addStream(2), KVT_OK);
    ASSERT_EQ(updateStream(1, 7, 128, 0x11), KVT_OK);
    ASSERT_EQ(updateStream(2, 6, 128, 0x22), KVT_OK);
    struct Row {
        uint32_t alg;
        kvt_StatusE status;
        int32_t best;
    };
    // Algorithms 0 to 3 agree on connection 2. For 4 and 5 the search itself reports an error,
    // each with its own status, and the returned entry names no connection.
    const Row rows[] = {{0, KVT_OK, 2}, {3, KVT_OK, 2}, {1, KVT_OK, 2}, {2, KVT_OK, 2},
                        {4, KVT_DATA_ERROR, -1}, {5, KVT_TABLE_ENTRY_NOT_FOUND, -1}};
    for (const Row &r : rows) {
        // The streams are not touched between rows, so each result depends on the algorithm alone.
        alg(r.alg);
        EXPECT_EQ(search(r.status), r.best) << r.alg;
    }
}

// Both streams carry the same class, priority and grandmaster bytes, so nothing in the data
// separates them. The entry in the earlier row must stay chosen, which keeps the selection from
// moving between equal servers.
TEST_F(BestRefSelect, EqualEntriesKeepTheLowerIndex)
{
    ASSERT_EQ(addStream(1), KVT_OK);
    ASSERT_EQ(addStream(2), KVT_OK);
    ASSERT_EQ(updateStream(1, 6, 128, 0x11), KVT_OK);
    ASSERT_EQ(updateStream(2, 6, 128, 0x11), KVT_OK);
    for (uint32_t a : {0u, 2u}) {
        alg(a);
        EXPECT_EQ(search(), 1) << a;
    }
}

TEST_F(BestRefSelect, LockoutInvalidDataAndNoEntry)
{
    // An empty table is reported as not found, the same status as a table in which no entry is
    // usable.
    EXPECT_EQ(search(KVT_TABLE_ENTRY_NOT_FOUND), -1);
    ASSERT_EQ(addStream(1), KVT_OK);
    ASSERT_EQ(addStream(2), KVT_OK);
    ASSERT_EQ(updateStream(1, 6, 128, 0x11), KVT_OK);
    ASSERT_EQ(updateStream(2, 7, 128, 0x22), KVT_OK);
    // The lockout value must be 0 or 1, so 2 is refused although connection 1 exists. The next
    // call has a good value but an unknown connection, and gets a different status.
    EXPECT_EQ(exampleRefSelectEntryLockoutSet(1, 2), KVT_PARAMETER_INVALID);
    EXPECT_EQ(exampleRefSelectEntryLockoutSet(9, 1), KVT_TABLE_ENTRY_NOT_FOUND);
    EXPECT_EQ(exampleRefSelectEntryLockoutSet(1, 1), KVT_NOT_RUNNING); /* stored; no task to wake */
    // Stream 1 has the better class, 6 against 7, but is locked out, so stream 2 wins.
    EXPECT_EQ(search(), 2);
    // The last argument 0 marks stream 2's data invalid. With stream 1 still locked out no
    // candidate is left, and the search must fail rather than fall back to either.
    ASSERT_EQ(updateStream(2, 7, 128, 0x22, 0, 0), KVT_OK);
    EXPECT_EQ(search(KVT_TABLE_ENTRY_NOT_FOUND), -1);
    // 300 seconds is the longest wait-to-restore time accepted; 301 is refused and the 300 set
    // next is what the row holds. Row 0 is stream 1, the first one added.
    EXPECT_EQ(exampleRefSelectEntryWtrSet(1, 301), KVT_PARAMETER_INVALID);
    EXPECT_EQ(exampleRefSelectEntryWtrSet(1, 300), KVT_NOT_RUNNING);
    EXPECT_EQ(exampleRefSelectDbEntryAt(0)->wtrSec, 300u);
}

// Forced choice, manual choice and the switch call are tested in turn on one table. Each configure
// edit builds on the ones before it, so the order of the steps matters.
TEST_F(BestRefSelect, ForcedAndManualChoices)
{
    ASSERT_EQ(addStream(1), KVT_OK);
    ASSERT_EQ(addStream(2), KVT_OK);
    ASSERT_EQ(updateStream(1, 6, 128, 0x11), KVT_OK);
    ASSERT_EQ(updateStream(2, 7, 128, 0x22, 0, 0), KVT_OK); /* invalid data */
    /* Forced: chosen whatever its data; unknown: no reference. */
    configure([](exampleRefSelectConfigS &c) { c.forcedRefId = 2; });
    // Stream 1 has valid data and the better class, yet the forced connection 2 wins with invalid
    // data.
    EXPECT_EQ(search(), 2);
    configure([](exampleRefSelectConfigS &c) { c.forcedRefId = 9; });
    // A forced connection that is not in the table gives no reference at all; the search does not
    // fall back to the usable stream 1.
    EXPECT_EQ(search(KVT_TABLE_ENTRY_NOT_FOUND), -1);
    /* Manual: the engine must vouch for it (no device: never). */
    configure([](exampleRefSelectConfigS &c) {
        // The forced choice has to be cleared with -1 first, or connection 9 would still decide
        // the result and the manual setting would not be tested.
        c.forcedRefId = -1;
        c.manualRefId = 2;
    });
    EXPECT_EQ(search(KVT_TABLE_ENTRY_NOT_FOUND), -1);
    // Only the device is added here; manualRefId is still 2 from the previous edit. Now that there
    // is an engine to ask, the manual choice is accepted despite its invalid data.
    configure([](exampleRefSelectConfigS &c) { c.hwAlgParam = kvt_TestRefSelectDevice(); });
    EXPECT_EQ(search(), 2);
    // The engine's refusal alone turns the manual choice into no reference, again without a
    // fallback to stream 1.
    fake().serverValid = KVT_ERROR;
    EXPECT_EQ(search(KVT_TABLE_ENTRY_NOT_FOUND), -1);
    /* Switch entry point. */
    EXPECT_EQ(exampleRefSelectManualOrForceSwitch(9, 0, 1), KVT_PARAMETER_INVALID);
    // The second argument is refused at 2. With 0 there, the following call stores the connection
    // as forcedRefId.
    EXPECT_EQ(exampleRefSelectManualOrForceSwitch(3, 2, 1), KVT_PARAMETER_INVALID);
    EXPECT_EQ(exampleRefSelectManualOrForceSwitch(3, 0, 1), KVT_NOT_RUNNING); /* stored, no task to wake */
    exampleRefSelectConfigS c{};
    ASSERT_EQ(exampleRefSelectAppConfigGet(&c), KVT_OK);
    // Connection 3 is stored though the table has only 1 and 2: the switch does not require the
    // entry to exist.
    EXPECT_EQ(c.forcedRefId, 3);
    (void)exampleRefSelectManualOrForceSwitch(3, 0, 0);
    ASSERT_EQ(exampleRefSelectAppConfigGet(&c), KVT_OK);
    // A last argument of 0 withdraws the choice, which puts forcedRefId back to -1.
    EXPECT_EQ(c.forcedRefId, -1);
}

TEST_F(BestRefSelect, TelecomSearchRules)
{
    alg(EXAMPLE_REF_SELECT_BMC_TELECOM);
    /* A protocol clock first, then a better-class clock entry: it does not displace the stream. */
    exampleRefSelectProtocolClockS clock{};
    // The class is set in both data sets, so the clock entry looks better than the class 7 stream
    // whichever of them is compared.
    clock.bmcData.clockClass = 6;
    clock.g8265p1Data.clockClass = 6;
    std::memset(clock.g8265p1Data.grandmasterIdentity, 0x99, 8);
    ASSERT_EQ(addStream(1), KVT_OK);
    ASSERT_EQ(updateStream(1, 7, 128, 0x11), KVT_OK);
    ASSERT_EQ(exampleHandleProtocolClock(5, 2, sizeof(clock), reinterpret_cast<const uint8_t *>(&clock)), KVT_OK);
    // The clock entry has class 6 against the stream's 7 and still loses, so its kind outweighs
    // its class here.
    EXPECT_EQ(search(), 1);
    /* An ordinary-clock master takes the clock entry. */
    fake().ordinaryMaster = 1;
    exampleRefSelectDbEntryS e;
    int32_t index = -1;
    // The search is called directly because a clock entry has no connection to return; clockId and
    // entryType identify it instead.
    ASSERT_EQ(exampleRefSelectFindBest(&index, &e), KVT_OK);
    EXPECT_EQ(e.clockId, 5);
    EXPECT_EQ(e.entryType, 1u);
    // The fake goes back to 0 so that the clock entry, which is still in the table, cannot win the
    // priority cases below.
    fake().ordinaryMaster = 0;
    /* Local priority counts only with revertiveEn 1 (same grandmaster and class). */
    ASSERT_EQ(updateStream(1, 6, 128, 0x44, 9), KVT_OK);
    ASSERT_EQ(addStream(2), KVT_OK);
    ASSERT_EQ(updateStream(2, 6, 128, 0x44, 3), KVT_OK);
    // The priorities are 9 for stream 1 and 3 for stream 2. With revertiveEn off they are not
    // looked at, the streams tie and the earlier row stays. Once it is on, the lower value 3 wins.
    EXPECT_EQ(search(), 1);
    configure([](exampleRefSelectConfigS &c) { c.revertiveEn = 1; });
    EXPECT_EQ(search(), 2);
}

// A positive result means the first argument is better, a negative one the second. The steps
// change one field at a time on the same two records, so each check relies on the values left by
// those before it.
TEST_F(BestRefSelect, G8265p1DefaultComparison)
{
    exampleRefSelectG8265p1DataS a{}, b{};
    a.clockClass = 6;
    b.clockClass = 7;
    std::memset(a.grandmasterIdentity, 1, 8);
    std::memset(b.grandmasterIdentity, 2, 8);
    EXPECT_GT(exampleRefSelectG8265p1CompareDefault(&a, &b, 0), 0);
    // A set ptsfMain outweighs the better class: a still has 6 against 7 but now loses.
    a.ptsfMain = 1;
    EXPECT_LT(exampleRefSelectG8265p1CompareDefault(&a, &b, 0), 0);
    a.ptsfMain = 0;
    std::memset(b.grandmasterIdentity, 1, 8); /* same grandmaster: class is not compared */
    a.stepsRemoved = 3;
    b.stepsRemoved = 2;
    // With the grandmasters equal, a loses on 3 steps against 2 although its class is better.
    EXPECT_LT(exampleRefSelectG8265p1CompareDefault(&a, &b, 0), 0);
    a.localPriority = 1;
    b.localPriority = 2;
    // The last argument turns on local priority, which comes before the step count: a wins with 1
    // against 2 despite its extra step.
    EXPECT_GT(exampleRefSelectG8265p1CompareDefault(&a, &b, 1), 0);
    // A missing record loses to a present one, and two missing records are equal.
    EXPECT_GT(exampleRefSelectG8265p1CompareDefault(&a, nullptr, 1), 0);
    EXPECT_EQ(exampleRefSelectG8265p1CompareDefault(nullptr, nullptr, 1), 0);
}

/* Reference selection ranks G.8265.1 servers by the engine's own
 * unicast-master rule: over a table of pairs, both orders and both priority
 * settings, its answer is kvt_PtpUmtEntryCompare's on the same data. */
TEST_F(BestRefSelect, G8265p1DefaultIsTheEnginesUnicastMasterRule)
{
    struct Server {
        uint32_t ptsf;
        uint8_t gm;
        uint8_t clockClass;
        uint8_t priority;
        uint16_t steps;
    };
    // The rows are chosen so that the criteria pull against each other. The second and third share
    // grandmaster 2 and one step, but class favours the second (84 against 90) and priority the
    // third (1 against 2). The first and last differ only in ptsf.
    const Server servers[] = {{0, 1, 84, 1, 1}, {0, 2, 84, 2, 1}, {0, 2, 90, 1, 1}, {1, 3, 80, 1, 0},
                              {0, 1, 110, 3, 4}, {0, 4, 84, 1, 2}, {1, 1, 84, 1, 1}};
    // The two lambdas build the same server in each side's own structure. Fields not set here are
    // zero on both sides, so they cannot cause a difference.
    auto ours = [](const Server &s) {
        exampleRefSelectG8265p1DataS d{};
        d.ptsfMain = s.ptsf;
        std::memset(d.grandmasterIdentity, s.gm, 8);
        d.clockClass = s.clockClass;
        d.localPriority = s.priority;
        d.stepsRemoved = s.steps;
        return d;
    };
    auto engines = [](const Server &s) {
        kvt_PtpG8265p1BmcaDataS d{};
        d.ptsfMain = s.ptsf != 0 ? KVT_TRUE : KVT_FALSE;
        std::memset(d.grandmasterIdentity, s.gm, 8);
        d.clockClass = s.clockClass;
        d.localPriority = s.priority;
        d.stepsRemoved = s.steps;
        return d;
    };
    // Counts the comparisons with a winner. Without it the test would also pass if both functions
    // returned 0 for everything.
    int decided = 0;
    // Seven servers against seven with two priority settings make 98 comparisons, including each
    // server against itself.
    for (const Server &x : servers)
        for (const Server &y : servers)
            for (uint32_t usePriority : {0u, 1u}) {
                const exampleRefSelectG8265p1DataS a = ours(x), b = ours(y);
                const kvt_PtpG8265p1BmcaDataS ea = engines(x), eb = engines(y);
                // A new control record is made for every comparison, so the reason printed on a
                // failure belongs to that pair.
                kvt_PtpUmtCmpCtlS ctl{usePriority, nullptr};
                const int want = kvt_PtpUmtEntryCompare(&ea, &eb, &ctl);
                EXPECT_EQ(exampleRefSelectG8265p1CompareDefault(&a, &b, usePriority), want)
                    << "gm " << int(x.gm) << "/" << int(y.gm) << " priority " << usePriority << " (" << ctl.reason << ")";
                decided += want != 0;
            }
    EXPECT_GT(decided, 0);
    EXPECT_EQ(exampleRefSelectOps()->g8265p1Compare, &exampleRefSelectG8265p1CompareDefault) << "the default is bound";
}

// Everything but grandmaster identity and local priority starts equal, so each later edit shows
// which rule decides. The sign tells the winner and 2 instead of 1 marks a decision in the
// topology stage.
TEST_F(BestRefSelect, G8275DefaultIsTheAlternateComparison)
{
    exampleRefSelectG8275DataS a{}, b{};
    a.clockClass = b.clockClass = 6;
    a.clockAccuracy = b.clockAccuracy = 0x21;
    a.offsetScaledLogVariance = b.offsetScaledLogVariance = 0x4E5D;
    a.grandmasterPriority2 = b.grandmasterPriority2 = 128;
    std::memset(a.grandmasterIdentity, 2, 8);
    std::memset(b.grandmasterIdentity, 1, 8);
    a.stepsRemoved = b.stepsRemoved = 1;
    a.localPriority = 10;
    b.localPriority = 20;
    /* The local priority decides before the identity (which would favour b). */
    EXPECT_EQ(exampleRefSelectG8275CompareDefault(&a, &b), 1);
    EXPECT_EQ(exampleRefSelectG8275CompareDefault(&b, &a), -1);
    /* Below class 128 equal grandmasters go to the topology stage. */
    b.localPriority = 10;
    std::memset(a.senderPortIdentity.clockIdentity, 5, 8);
    std::memset(b.senderPortIdentity.clockIdentity, 6, 8);
    // With priorities equal at 10, a wins through its lower sender identity, 5 against 6. The
    // lower grandmaster identity of b has no say at class 6.
    EXPECT_EQ(exampleRefSelectG8275CompareDefault(&a, &b), 2);
    /* From class 128 the lower grandmaster identity wins. */
    a.clockClass = b.clockClass = 248;
    EXPECT_EQ(exampleRefSelectG8275CompareDefault(&a, &b), -1);
    EXPECT_EQ(exampleRefSelectG8275CompareDefault(&a, nullptr), 1);
    EXPECT_EQ(exampleRefSelectG8275CompareDefault(nullptr, &b), -1);
    EXPECT_EQ(exampleRefSelectG8275CompareDefault(nullptr, nullptr), 0);
    EXPECT_EQ(exampleRefSelectOps()->g8275Compare(&a, &b), -1) << "the default is bound";
}

// Follows one stream through loss, wait and return on a fake tick counter, so 300 seconds pass at
// once. Changes to the data take effect on the selection at the next turn().
TEST_F(BestRefSelect, WaitToRestoreInTelecomMode)
{
    alg(EXAMPLE_REF_SELECT_BMC_TELECOM);
    ASSERT_EQ(addStream(1), KVT_OK);
    ASSERT_EQ(addStream(2), KVT_OK);
    ASSERT_EQ(updateStream(1, 6, 128, 0x11), KVT_OK);
    ASSERT_EQ(updateStream(2, 7, 128, 0x22), KVT_OK);
    (void)exampleRefSelectEntryWtrSet(1, 300);
    turn();
    ASSERT_EQ(bestConnection(), 1);
    /* Stream 1's data go bad: selection moves to 2 and 1 starts its WTR. */
    ASSERT_EQ(updateStream(1, 6, 128, 0x11, 0, 0), KVT_OK);
    turn();
    EXPECT_EQ(bestConnection(), 2);
    EXPECT_EQ(exampleRefSelectDbEntryAt(0)->wtrActive, 1u);
    // 300 seconds become 75000 ticks, which is 250 ticks a second.
    EXPECT_EQ(exampleRefSelectDbEntryAt(0)->wtrRemainingTicks, 75000u);
    /* Data return: still skipped while the WTR runs; the queue wait follows it. */
    ASSERT_EQ(updateStream(1, 6, 128, 0x11), KVT_OK);
    fake().tick += 1000;
    turn();
    EXPECT_EQ(bestConnection(), 2);
    // 1000 of the 75000 ticks have gone, leaving 74000 as the shortest wait.
    EXPECT_EQ(exampleRefSelectState()->wtrMinTicks, 74000u);
    /* G.8275 and default searches ignore the timer. */
    alg(EXAMPLE_REF_SELECT_BMC_G8275);
    // No turn is run between these searches, so the timer is still active when the telecom
    // algorithm comes back and again skips stream 1.
    EXPECT_EQ(search(), 1);
    alg(EXAMPLE_REF_SELECT_BMC_TELECOM);
    EXPECT_EQ(search(), 2);
    // This makes 75000 ticks in all, exactly the configured time, so the timer ends in this turn
    // and stream 1 is selected again.
    fake().tick += 74000;
    turn();
    EXPECT_EQ(exampleRefSelectDbEntryAt(0)->wtrActive, 0u);
    EXPECT_EQ(bestConnection(), 1);
    /* Back to the default algorithm: timers are cleared every turn. */
    ASSERT_EQ(updateStream(1, 6, 128, 0x11, 0, 0), KVT_OK);
    turn();
    EXPECT_EQ(exampleRefSelectDbEntryAt(0)->wtrActive, 1u);
    alg(EXAMPLE_REF_SELECT_BMC_DEFAULT);
    turn();
    EXPECT_EQ(exampleRefSelectDbEntryAt(0)->wtrActive, 0u);
    // 0xFFFFFFFF is the remaining time of a stopped timer; 0 would look like one that has just run
    // out.
    EXPECT_EQ(exampleRefSelectDbEntryAt(0)->wtrRemainingTicks, 0xFFFFFFFFu);
}

// The streams are added in an order unlike their ranking, and rows are freed and reused before
// sorting, so neither row order nor connection number gives the expected list.
TEST_F(BestRefSelect, SortedListAndOrdering)
{
    ASSERT_EQ(addStream(1), KVT_OK);
    ASSERT_EQ(addStream(2), KVT_OK);
    ASSERT_EQ(addStream(3), KVT_OK);
    ASSERT_EQ(updateStream(1, 13, 128, 0x11), KVT_OK);
    ASSERT_EQ(updateStream(2, 6, 128, 0x22), KVT_OK);
    ASSERT_EQ(updateStream(3, 7, 128, 0x33), KVT_OK);
    /* Put a free entry in the middle: it sinks to the end. */
    exampleRefSelectProtocolStreamDeleteS del{0, 0};
    ASSERT_EQ(addStream(4), KVT_OK);
    ASSERT_EQ(exampleHandleProtocolStream(1, 3, sizeof(del), reinterpret_cast<const uint8_t *>(&del)), KVT_OK);
    ASSERT_EQ(addStream(1), KVT_OK); /* re-created in the freed first row */
    ASSERT_EQ(updateStream(1, 13, 128, 0x11), KVT_OK);
    ASSERT_EQ(exampleHandleProtocolStream(4, 3, sizeof(del), reinterpret_cast<const uint8_t *>(&del)), KVT_OK);
    exampleRefSelectDbEntryS list[16];
    // On input the count is the room in the list, on output the number of entries written.
    uint32_t count = 16;
    ASSERT_EQ(exampleRefSelectBestServersGet(&count, list), KVT_OK);
    ASSERT_EQ(count, 3u);
    // The order follows the classes 6, 7 and 13, best first. The freed row of stream 4 is not
    // counted.
    EXPECT_EQ(list[0].connectionId, 2);
    EXPECT_EQ(list[1].connectionId, 3);
    EXPECT_EQ(list[2].connectionId, 1);
    // No room is not an error: the call succeeds and writes no entries.
    count = 0;
    ASSERT_EQ(exampleRefSelectBestServersGet(&count, list), KVT_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(exampleRefSelectBestServersGet(nullptr, list), KVT_INVALID_POINTER);
    /* A forced connection not in the table fails the sort. */
    configure([](exampleRefSelectConfigS &c) { c.forcedRefId = 9; });
    // The count must be set again because the previous call left 0 in it. On failure it comes back
    // as 0, so a caller that loops over it reads nothing.
    count = 16;
    EXPECT_EQ(exampleRefSelectBestServersGet(&count, list), KVT_TABLE_ENTRY_NOT_FOUND);
    EXPECT_EQ(count, 0u);
    /* Telecom ordering puts an available entry before an unavailable one. */
    exampleRefSelectDbEntryS a = list[0], b = list[1];
    a.lockout = 1;
    // The result 1 means the two entries were exchanged in place, which is why the lockout set on
    // a is then found in b.
    EXPECT_EQ(exampleRefSelectTableOrderTwoEntries(1, &a, &b), 1u);
    EXPECT_EQ(b.lockout, 1u);
    // The pair is now in order, with the locked-out entry second, and the call reports no
    // exchange.
    EXPECT_EQ(exampleRefSelectTableOrderTwoEntries(4, &a, &b), 0u);
}

} /* namespace */
