/*
 * Drives the fixed-capacity keyed table with a small record type whose init and match callbacks
 * leave marks, so a test can tell whether init ran, which slot a record got and which old bytes
 * survived. Records sit packed from slot 0 in order of insertion, and the tests read the count and
 * the raw block directly to check that. The path is create, then add, find and remove by key, then
 * destroy; a local wrapper does the destroying. Removal moves records, so a pointer obtained
 * earlier may afterwards show another record.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kvt_PtpArray.h"

namespace {

/* A record keyed by a 32-bit id; init stamps the id, the index and a mark. */
struct Rec {
    uint32_t id;
    uint32_t index;
    // Counted up rather than set, so a slot that is used again without being zeroed shows 2.
    uint32_t initCalls;
    uint32_t payload;
};

// Leaves payload alone, and its increment relies on the block having been zeroed by create.
void recInit(const void *key, void *entry, uint32_t index)
{
    auto *r = static_cast<Rec *>(entry);
    r->id = *static_cast<const uint32_t *>(key);
    r->index = index;
    r->initCalls += 1;
}

// Non-zero means a match; the key pointer is read as a uint32_t, so callers must pass the address
// of one.
int recMatch(const void *key, const void *entry)
{
    return static_cast<const Rec *>(entry)->id == *static_cast<const uint32_t *>(key);
}

// The table keeps a pointer to this structure instead of copying it, so it has to outlive each
// table created with it.
constexpr kvt_PtpArrayTblOpsS ops = {recInit, recMatch};
constexpr kvt_PtpArrayTblOpsS opsNoInit = {nullptr, recMatch};
constexpr kvt_PtpArrayTblOpsS opsNoMatch = {recInit, nullptr};

/* A table that is always destroyed. */
struct Table {
    // Zeroed at once, so the destructor has no block to free when create fails and an ASSERT
    // leaves the test early.
    kvt_PtpArrayTblS t{};
    ~Table() { kvt_PtpArrayTblDestroy(&t); }
    Rec *add(uint32_t id) { return static_cast<Rec *>(kvt_PtpArrayTblAdd(&t, &id)); }
    Rec *find(uint32_t id) { return static_cast<Rec *>(kvt_PtpArrayTblFind(&t, &id)); }
    void remove(uint32_t id) { kvt_PtpArrayTblRemove(&t, &id); }
    // Lists the ids in slot order, so comparing the result checks the order as well as the
    // membership. It trusts count: an index past the used slots would give a null entry to
    // dereference.
    std::vector<uint32_t> ids()
    {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < t.count; ++i)
            v.push_back(static_cast<Rec *>(kvt_PtpArrayTblEntryAt(&t, i))->id);
        return v;
    }
};

TEST(PtpArray, CreateSetsUpAnEmptyZeroedTable)
{
    Table tb;
    ASSERT_EQ(kvt_PtpArrayTblCreate(5, sizeof(Rec), &ops, &tb.t), KVT_OK);
    EXPECT_EQ(tb.t.capacity, 5);
    EXPECT_EQ(tb.t.count, 0);
    EXPECT_EQ(tb.t.entrySize, sizeof(Rec));
    EXPECT_EQ(tb.t.ops, &ops);
    ASSERT_NE(tb.t.entries, nullptr);
    // The block is addressed in bytes: five records of four 32-bit fields make 80 bytes to check.
    for (size_t i = 0; i < 5 * sizeof(Rec); ++i)
        ASSERT_EQ(tb.t.entries[i], 0);
}

TEST(PtpArray, CreateRefusals)
{
    struct Case {
        const char *what;
        uint32_t capacity, entrySize;
        const kvt_PtpArrayTblOpsS *ops;
        bool nullTable;
        kvt_StatusE status;
    } cases[] = {
        {"no ops", 2, sizeof(Rec), nullptr, false, KVT_INVALID_POINTER},
        {"ops without match", 2, sizeof(Rec), &opsNoMatch, false, KVT_INVALID_POINTER},
        {"no table", 2, sizeof(Rec), &ops, true, KVT_INVALID_POINTER},
        {"capacity 0", 0, sizeof(Rec), &ops, false, KVT_PARAMETER_INVALID},
        {"capacity beyond 16 bits", 0x10000, sizeof(Rec), &ops, false, KVT_PARAMETER_INVALID},
        {"record size 0", 2, 0, &ops, false, KVT_PARAMETER_INVALID},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kvt_PtpArrayTblS t{};
        // Keeps whatever a refusal prints to stderr out of the test output; the text itself is not
        // checked.
        testing::internal::CaptureStderr();
        EXPECT_EQ(kvt_PtpArrayTblCreate(c.capacity, c.entrySize, c.ops, c.nullTable ? nullptr : &t), c.status);
        testing::internal::GetCapturedStderr();
        /* Nothing allocated, nothing set. */
        EXPECT_EQ(t.entries, nullptr);
        EXPECT_EQ(t.capacity, 0);
    }
}

TEST(PtpArray, AddingTheSameKeyTwiceGivesTheSameRecord)
{
    Table tb;
    ASSERT_EQ(kvt_PtpArrayTblCreate(4, sizeof(Rec), &ops, &tb.t), KVT_OK);
    Rec *a = tb.add(7);
    ASSERT_NE(a, nullptr);
    // Written between the two adds, so a second add that cleared or refilled the record would lose
    // the 99.
    a->payload = 99;
    EXPECT_EQ(tb.add(7), a);
    EXPECT_EQ(tb.t.count, 1);
    EXPECT_EQ(a->initCalls, 1u); /* no second init */
    EXPECT_EQ(a->payload, 99u);
    EXPECT_EQ(a->index, 0u);
}

TEST(PtpArray, FullTableThenRemoveKeepsOrder)
{
    Table tb;
    ASSERT_EQ(kvt_PtpArrayTblCreate(2, sizeof(Rec), &ops, &tb.t), KVT_OK);
    ASSERT_NE(tb.add(1), nullptr);
    tb.find(1)->payload = 11;
    ASSERT_NE(tb.add(2), nullptr);
    tb.find(2)->payload = 22;
    EXPECT_EQ(tb.add(3), nullptr);
    EXPECT_EQ(tb.t.count, 2);

    // Record 2 moves from slot 1 to slot 0 here, so it is looked up again by key instead of
    // through a pointer kept from before.
    tb.remove(1);
    EXPECT_EQ(tb.ids(), (std::vector<uint32_t>{2}));
    EXPECT_EQ(tb.find(2), reinterpret_cast<Rec *>(tb.t.entries));
    EXPECT_EQ(tb.find(2)->payload, 22u);
    Rec *third = tb.add(3);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third, reinterpret_cast<Rec *>(tb.t.entries) + 1);
    // Init receives the slot the record is added to: with one record left, the new one gets index
    // 1.
    EXPECT_EQ(third->index, 1u);
    EXPECT_EQ(tb.ids(), (std::vector<uint32_t>{2, 3}));
}

TEST(PtpArray, RemoveFromTheMiddleMovesLaterRecordsDown)
{
    Table tb;
    ASSERT_EQ(kvt_PtpArrayTblCreate(5, sizeof(Rec), &ops, &tb.t), KVT_OK);
    // Ids 10 to 40 fill slots 0 to 3. Removing 20 moves 30 and 40 down to slots 1 and 2, and slot
    // 3 still holds its copy of 40.
    for (uint32_t id : {10, 20, 30, 40})
        ASSERT_NE(tb.add(id), nullptr);
    tb.remove(20);
    EXPECT_EQ(tb.ids(), (std::vector<uint32_t>{10, 30, 40}));
    /* The slot freed at the end keeps its old bytes. */
    EXPECT_EQ(reinterpret_cast<Rec *>(tb.t.entries)[3].id, 40u);
    tb.remove(99); /* absent: nothing */
    EXPECT_EQ(tb.ids(), (std::vector<uint32_t>{10, 30, 40}));
    // Takes the last record, then the first, then the sole one left, so the move is tried with
    // nothing behind the gap too.
    tb.remove(40);
    tb.remove(10);
    tb.remove(30);
    EXPECT_EQ(tb.t.count, 0);
    tb.remove(30);
    EXPECT_EQ(tb.t.count, 0);
}

TEST(PtpArray, ClearForgetsRecordsButKeepsTheBlock)
{
    Table tb;
    ASSERT_EQ(kvt_PtpArrayTblCreate(3, sizeof(Rec), &ops, &tb.t), KVT_OK);
    // Id 5 takes slot 0 and id 6 slot 1. After the clear, the stale 6 in slot 1 must not be found,
    // so adding 6 lands in slot 0, where initCalls goes from 1 to 2.
    tb.add(5);
    tb.add(6);
    kvt_PtpArrayTblClear(&tb.t);
    EXPECT_EQ(tb.t.count, 0);
    EXPECT_EQ(tb.find(5), nullptr);
    EXPECT_EQ(kvt_PtpArrayTblEntryAt(&tb.t, 0), nullptr);
    EXPECT_EQ(reinterpret_cast<Rec *>(tb.t.entries)[1].id, 6u);
    /* A new add reuses slot 0 and runs init again over the old bytes. */
    Rec *r = tb.add(6);
    EXPECT_EQ(r, reinterpret_cast<Rec *>(tb.t.entries));
    EXPECT_EQ(r->initCalls, 2u);
}

TEST(PtpArray, WithoutInitTheNewRecordKeepsItsBytes)
{
    Table tb;
    ASSERT_EQ(kvt_PtpArrayTblCreate(2, sizeof(Rec), &opsNoInit, &tb.t), KVT_OK);
    uint32_t key = 0; /* matches the zeroed record only once it is in use */
    Rec *r = static_cast<Rec *>(kvt_PtpArrayTblAdd(&tb.t, &key));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->initCalls, 0u);
    EXPECT_EQ(tb.t.count, 1);
    // Key 4 does not match the id 0 in slot 0, so it gets slot 1. With no init callback the caller
    // has to write the key into the record before a lookup can find it.
    uint32_t other = 4;
    Rec *s = static_cast<Rec *>(kvt_PtpArrayTblAdd(&tb.t, &other));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->id, 0u); /* nobody filled it */
}

TEST(PtpArray, DestroyAndNullTablesAreHarmless)
{
    kvt_PtpArrayTblS t{};
    ASSERT_EQ(kvt_PtpArrayTblCreate(2, sizeof(Rec), &ops, &t), KVT_OK);
    uint32_t id = 1;
    ASSERT_NE(kvt_PtpArrayTblAdd(&t, &id), nullptr);
    kvt_PtpArrayTblDestroy(&t);
    EXPECT_EQ(t.entries, nullptr);
    EXPECT_EQ(t.capacity, 0);
    EXPECT_EQ(t.count, 0);
    kvt_PtpArrayTblDestroy(&t); /* no block: nothing */
    kvt_PtpArrayTblDestroy(nullptr);
    // With capacity 0 an add has no room, so a destroyed table refuses records just as a null one
    // does.
    EXPECT_EQ(kvt_PtpArrayTblAdd(&t, &id), nullptr);
    EXPECT_EQ(kvt_PtpArrayTblFind(&t, &id), nullptr);
    kvt_PtpArrayTblRemove(&t, &id);
    EXPECT_EQ(kvt_PtpArrayTblAdd(nullptr, &id), nullptr);
    EXPECT_EQ(kvt_PtpArrayTblFind(nullptr, &id), nullptr);
    kvt_PtpArrayTblRemove(nullptr, &id);
    kvt_PtpArrayTblClear(nullptr);
    EXPECT_EQ(kvt_PtpArrayTblEntryAt(nullptr, 0), nullptr);
}

TEST(PtpArray, ACountBeyondTheCapacityIsNeverFollowed)
{
    Table tb;
    ASSERT_EQ(kvt_PtpArrayTblCreate(2, sizeof(Rec), &ops, &tb.t), KVT_OK);
    tb.add(1);
    tb.add(2);
    tb.t.count = 40; /* a damaged count */
    EXPECT_EQ(tb.find(3), nullptr);
    EXPECT_EQ(tb.add(3), nullptr);
    EXPECT_EQ(kvt_PtpArrayTblEntryAt(&tb.t, 2), nullptr);
    // The count is first brought back to the capacity of 2 and then lowered to 1, while record 2
    // moves down to slot 0.
    tb.remove(1);
    EXPECT_EQ(tb.t.count, 1);
    EXPECT_EQ(tb.find(2), reinterpret_cast<Rec *>(tb.t.entries));
}

} // namespace
