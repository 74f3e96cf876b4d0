/* Reference selection's configuration check, protocol database handlers,
 * lookups, getters and display. */
#include <gtest/gtest.h>

#include "kvt_TestRefSelect.h"

namespace {

using DbRefSelect = kvt_TestRefSelect;

// Tries values at and just past the limits, one field at a time. The check and the setter must
// give the same status, so a configuration the check refuses cannot be stored through the setter.
TEST_F(DbRefSelect, ConfigurationCheck)
{
    struct Row {
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*edit)(exampleRefSelectConfigS &);
        kvt_StatusE status;
    };
    // 0xFFFFFFFF is accepted as a refresh rate although it lies far above the ordinary limit of
    // 100000000, so a simple range test would wrongly refuse it. 0 is refused. For the hold-off
    // time 300 is the last good value.
    const Row rows[] = {
        {[](exampleRefSelectConfigS &c) { c.refreshRateMs = 0xFFFFFFFFu; }, KVT_OK},
        {[](exampleRefSelectConfigS &c) { c.refreshRateMs = 100000000; }, KVT_OK},
        {[](exampleRefSelectConfigS &c) { c.refreshRateMs = 100000001; }, KVT_PARAMETER_INVALID},
        {[](exampleRefSelectConfigS &c) { c.refreshRateMs = 0; }, KVT_PARAMETER_INVALID},
        {[](exampleRefSelectConfigS &c) { c.autoRun = 2; }, KVT_PARAMETER_INVALID},
        {[](exampleRefSelectConfigS &c) { c.bmcAlg = 4; }, KVT_OK},
        {[](exampleRefSelectConfigS &c) { c.bmcAlg = 6; }, KVT_PARAMETER_INVALID},
        {[](exampleRefSelectConfigS &c) { c.revertiveEn = 2; }, KVT_PARAMETER_INVALID},
        {[](exampleRefSelectConfigS &c) { c.holdOffSec = 300; }, KVT_OK},
        {[](exampleRefSelectConfigS &c) { c.holdOffSec = 301; }, KVT_PARAMETER_INVALID},
        {[](exampleRefSelectConfigS &c) { c.squelchEn = 2; }, KVT_PARAMETER_INVALID},
    };
    for (const Row &r : rows) {
        exampleRefSelectConfigS c{};
        // Every row starts from the defaults again, so a bad value from one row cannot cause the
        // refusal seen in the next.
        ASSERT_EQ(exampleRefSelectAppStructInit(&c), KVT_OK);
        r.edit(c);
        EXPECT_EQ(exampleRefSelectConfigCheck(&c), r.status);
        EXPECT_EQ(exampleRefSelectAppConfigSet(&c), r.status);
    }
    EXPECT_EQ(exampleRefSelectAppConfigSet(nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(exampleRefSelectAppStructInit(nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(exampleRefSelectConfigTrace(nullptr, nullptr), KVT_INVALID_POINTER);
}

// Takes one stream, in row 0, through its whole life. The later steps depend on what the earlier
// ones stored in that row.
TEST_F(DbRefSelect, StreamAddUpdateDeleteAndLookups)
{
    ASSERT_EQ(addStream(2), KVT_OK);
    // The start value -9 is not a result any lookup here should give, so an output left unwritten
    // shows up in the checks.
    int32_t conn = -9, clock = -9, stream = -9;
    EXPECT_EQ(GetConnIdFromProtocolId(0, 2, &conn), KVT_OK);
    EXPECT_EQ(conn, 2);
    EXPECT_EQ(GetProtocolIdFromConnId(2, &clock, &stream), KVT_OK);
    EXPECT_EQ(clock, 0);
    EXPECT_EQ(stream, 2);
    // A negative id is refused as a bad parameter, while an id that is well formed but unknown is
    // reported as not found.
    EXPECT_EQ(GetConnIdFromProtocolId(-1, 2, &conn), KVT_PARAMETER_INVALID);
    EXPECT_EQ(GetProtocolIdFromConnId(-1, &clock, &stream), KVT_PARAMETER_INVALID);
    EXPECT_EQ(GetConnIdFromProtocolId(0, 2, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(GetProtocolIdFromConnId(9, &clock, &stream), KVT_TABLE_ENTRY_NOT_FOUND);

    /* Re-add keeps index, lockout and WTR. */
    ASSERT_EQ(exampleRefSelectEntryLockoutSet(2, 1), KVT_NOT_RUNNING); /* stored; wake-up has no task */
    ASSERT_EQ(addStream(2), KVT_OK);
    // The lockout set before the second add is still there, and the stream is still in row 0:
    // adding a known stream refreshes its row instead of taking a new one.
    EXPECT_EQ(exampleRefSelectDbEntryAt(0)->lockout, 1u);
    EXPECT_EQ(exampleRefSelectDbEntryAt(0)->ptsfDataValid, 1u);

    /* Update with data, then with the valid word 0: PT-V 0, records kept. */
    ASSERT_EQ(updateStream(2, 6, 128, 0x22), KVT_OK);
    EXPECT_EQ(exampleRefSelectDbEntryAt(0)->ptpDataValid, 1u);
    ASSERT_EQ(updateStream(2, 7, 128, 0x22, 0, 0), KVT_OK);
    EXPECT_EQ(exampleRefSelectDbEntryAt(0)->ptpDataValid, 0u);
    // The update carried class 7, but its valid word was 0, so the class 6 from the update before
    // it is kept.
    EXPECT_EQ(exampleRefSelectEntryClass(exampleRefSelectDbEntryAt(0)), 6u);
    /* An update never creates an entry. */
    EXPECT_EQ(updateStream(5, 6, 128, 0x55), KVT_TABLE_ENTRY_NOT_FOUND);

    exampleRefSelectProtocolStreamDeleteS del{0, 0};
    EXPECT_EQ(exampleHandleProtocolStream(2, 3, sizeof(del), reinterpret_cast<const uint8_t *>(&del)), KVT_OK);
    // A clockId of -1 marks the row as free.
    EXPECT_EQ(exampleRefSelectDbEntryAt(0)->clockId, -1);
    /* Deleting an unknown stream only notifies. */
    EXPECT_EQ(exampleHandleProtocolStream(2, 3, sizeof(del), reinterpret_cast<const uint8_t *>(&del)), KVT_OK);
}

// Fills all 16 rows with clocks, then shows that a full table refuses new entries but still lets
// known ones be updated and deleted.
TEST_F(DbRefSelect, ClockEntriesAndAFullTable)
{
    exampleRefSelectProtocolClockS clock{};
    clock.bmcData.clockClass = 248;
    for (int32_t id = 0; id < 16; id++) {
        clock.clockHandle = static_cast<uint32_t>(id);
        ASSERT_EQ(exampleHandleProtocolClock(id, 2, sizeof(clock), reinterpret_cast<const uint8_t *>(&clock)), KVT_OK);
    }
    // Clock entries have type 1 and no connection, so connectionId stays -1.
    EXPECT_EQ(exampleRefSelectDbEntryAt(15)->entryType, 1u);
    EXPECT_EQ(exampleRefSelectDbEntryAt(15)->connectionId, -1);
    /* A new clock on a full table: 2007 and nothing changes. */
    EXPECT_EQ(exampleHandleProtocolClock(99, 2, sizeof(clock), reinterpret_cast<const uint8_t *>(&clock)), KVT_TABLE_FULL);
    // Streams and clocks share the same rows, so 16 clocks leave no room for a stream either.
    EXPECT_EQ(addStream(1), KVT_TABLE_FULL);
    /* An update of a known clock still works. */
    clock.bmcData.clockClass = 6;
    EXPECT_EQ(exampleHandleProtocolClock(3, 2, sizeof(clock), reinterpret_cast<const uint8_t *>(&clock)), KVT_OK);
    // The ids were added in order from 0, so clock 3 is in row 3 and the new class is found there.
    EXPECT_EQ(exampleRefSelectEntryClass(exampleRefSelectDbEntryAt(3)), 6u);
    // A clock delete takes a payload of one 32-bit word. Its size is checked, so it has to be
    // passed even though its value is not used here.
    uint32_t unused = 0;
    EXPECT_EQ(exampleHandleProtocolClock(3, 3, sizeof(unused), reinterpret_cast<const uint8_t *>(&unused)), KVT_OK);
    EXPECT_EQ(exampleRefSelectDbEntryAt(3)->clockId, -1);
    // Deleting the clock a second time also succeeds, so a repeated delete does no harm to the
    // caller.
    EXPECT_EQ(exampleHandleProtocolClock(3, 3, sizeof(unused), reinterpret_cast<const uint8_t *>(&unused)), KVT_OK);
}

// Checks the handlers' refusals in order: action, payload size, index range, and last the table
// lookup. Stream 4 exists throughout, so the early refusals cannot come from a missing entry.
TEST_F(DbRefSelect, HandlersRefuseBadActionsSizesAndIndexes)
{
    ASSERT_EQ(addStream(4), KVT_OK);
    exampleRefSelectPtsfUpdateS ptsf{4, 13, 1, 1};
    // All rows of the table below share this 16-byte record as payload. No row gives a size above
    // 16, so even a handler that read the payload would stay inside it.
    const auto *p = reinterpret_cast<const uint8_t *>(&ptsf);
    struct Row {
        kvt_StatusE (*handler)(int32_t, uint32_t, uint32_t, const uint8_t *);
        uint32_t action, size;
        kvt_StatusE status;
    };
    // A wrong action gives KVT_PARAMETER_INVALID and a wrong size for a known action gives
    // KVT_DATA_ERROR. The sizes differ by action: a clock delete is refused with 8 bytes, though 4
    // is right for it.
    const Row rows[] = {
        {exampleHandleProtocolClock, 1, 4, KVT_PARAMETER_INVALID},
        {exampleHandleProtocolClock, 2, 4, KVT_DATA_ERROR},
        {exampleHandleProtocolClock, 3, 8, KVT_DATA_ERROR},
        {exampleHandleProtocolStream, 4, 12, KVT_PARAMETER_INVALID},
        {exampleHandleProtocolStream, 1, 8, KVT_DATA_ERROR},
        {exampleHandleProtocolStream, 2, 12, KVT_DATA_ERROR},
        {exampleHandleProtocolStream, 3, 12, KVT_DATA_ERROR},
        {exampleHandlePtsf, 1, 16, KVT_PARAMETER_INVALID},
        {exampleHandlePtsf, 2, 12, KVT_DATA_ERROR},
        {exampleHandleAlgorithm, 3, 12, KVT_PARAMETER_INVALID},
        {exampleHandleAlgorithm, 2, 16, KVT_DATA_ERROR},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.handler(4, r.action, r.size, p), r.status) << r.action << " " << r.size;

    EXPECT_EQ(exampleHandlePtsf(4, 2, sizeof(ptsf), p), KVT_OK);
    // The flag number in the message is the index into ptsfFlag, which is why it must be checked
    // before the write.
    EXPECT_EQ(exampleRefSelectDbEntryAt(0)->ptsfFlag[13], 1u);
    /* Flag and notify-type indexes are checked before the table (and the mutex). */
    ASSERT_EQ(exampleRefSelectMutexLock(), KVT_OK); /* a taken mutex would hang an unchecked handler */
    // 48 is refused as an index, and 0xFFFFFFFF would pass an upper limit check if it were treated
    // as the signed value -1.
    for (uint32_t flag : {48u, 0xFFFFFFFFu}) {
        ptsf.flag = flag;
        EXPECT_EQ(exampleHandlePtsf(4, 2, sizeof(ptsf), p), KVT_PARAMETER_INVALID);
    }
    exampleRefSelectAlgorithmUpdateS alg{4, 35, 1};
    EXPECT_EQ(exampleHandleAlgorithm(4, 2, sizeof(alg), reinterpret_cast<const uint8_t *>(&alg)), KVT_PARAMETER_INVALID);
    // The mutex has to be released before the next call, since a valid message goes on to take it.
    ASSERT_EQ(exampleRefSelectMutexUnlock(), KVT_OK);
    alg.notifyType = 34;
    EXPECT_EQ(exampleHandleAlgorithm(4, 2, sizeof(alg), reinterpret_cast<const uint8_t *>(&alg)), KVT_OK);
    // 34 is the highest notify type accepted, as 35 was refused above. The first algorithm message
    // also marks the entry's algorithm data as valid.
    EXPECT_EQ(exampleRefSelectDbEntryAt(0)->algFlag[34], 1u);
    EXPECT_EQ(exampleRefSelectDbEntryAt(0)->algDataValid, 1u);
    /* A PTSF update for a stream whose connection differs finds nothing. */
    ptsf.flag = 1;
    // The flag is back in range, so this refusal comes from the lookup: no entry has connection 7.
    EXPECT_EQ(exampleHandlePtsf(7, 2, sizeof(ptsf), p), KVT_TABLE_ENTRY_NOT_FOUND);
    alg.notifyType = 1;
    EXPECT_EQ(exampleHandleAlgorithm(7, 2, sizeof(alg), reinterpret_cast<const uint8_t *>(&alg)), KVT_TABLE_ENTRY_NOT_FOUND);
}

// The active server is what the last turn selected. Before the first turn there is none, even with
// a valid output pointer.
TEST_F(DbRefSelect, ActiveServerAndDisplay)
{
    exampleRefSelectDbEntryS e{};
    EXPECT_EQ(exampleRefSelectActiveServerGet(nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(exampleRefSelectActiveServerGet(&e), KVT_TABLE_ENTRY_NOT_FOUND);
    ASSERT_EQ(addStream(1), KVT_OK);
    ASSERT_EQ(updateStream(1, 6, 128, 0x11), KVT_OK);
    // Adding and updating a stream does not make it active; the turn has to run the selection
    // first.
    turn();
    EXPECT_EQ(exampleRefSelectActiveServerGet(&e), KVT_OK);
    EXPECT_EQ(e.connectionId, 1);
    std::string text;
    // Standard output is captured and dropped so that display output does not mix with the test
    // report; the checks use the text buffer.
    testing::internal::CaptureStdout();
    ASSERT_EQ(exampleRefSelectDbTableDisplayToBuf(&text), KVT_OK);
    (void)testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("    ROW | clkID | strm# | svrId |  QL | Type | PT-V | PS-V | AG-V |"), std::string::npos);
    // The star marks the selected row. The values follow the header: row 0, clock 0, stream 1,
    // server 1, class 6, type 2 for a stream, PTP and PTSF data valid, and no algorithm data
    // because no such message was sent.
    EXPECT_NE(text.find("*     0 |     0 |     1 |     1 |   6 |    2 |    1 |    1 |    0"), std::string::npos) << text;
    EXPECT_NE(text.find("-----------------------------END----------------------------------"), std::string::npos);
}

} /* namespace */
