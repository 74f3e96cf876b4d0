/*
 * Tests the intrusive list, the texts that describe a PTP node, the node's life cycle and its
 * tables of clocks and ports. The description texts, the node and the PTSF module are
 * process-wide, so tests put them back: the description tests end by loading the defaults, and the
 * PtpNodeLife fixture shuts the node down after each test. Life cycle and registry tests create
 * the node first, attach clocks and then ports, and detach or delete them before the local objects
 * go out of scope. Refusals are checked by status, by the captured message and by the state left
 * behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "kvt_DList.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpTimer.h"
#include "kvt_TestPtpNode.h"
#include "kvt_Trace.h"

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

::testing::Environment *const signalTaskEnv = ::testing::AddGlobalTestEnvironment(new kvt_TestSignalTaskEnv);


/* ---- Lists ----------------------------------------------------------------------------------------- */

struct Item {
    // Identifies the item in the expected sequences; the list functions see only the link.
    int value;
    // Embedded list node. The item is found again from the address of this member through
    // offsetof, so the list allocates nothing and the item must outlive its membership.
    kvt_DListS link;
};

// Collects the items front to back. The head must have been set up, by init or by a first insert,
// because the walk ends on coming back to the head and not on NULL. The bound of 100 keeps a
// broken ring from looping for ever.
std::vector<int> values(kvt_DListS *head)
{
    std::vector<int> out;
    for (kvt_DListS *l = head->next; l != head && out.size() < 100; l = l->next)
        out.push_back(kvt_DListEntry<Item>(l, offsetof(Item, link))->value);
    return out;
}

/* The list walked backwards as well, so that both directions stay consistent. */
std::vector<int> valuesBackwards(kvt_DListS *head)
{
    std::vector<int> out;
    // Each item goes to the front of the result, so an intact list gives the same vector as
    // values() and the two can be compared directly.
    for (kvt_DListS *l = head->prev; l != head && out.size() < 100; l = l->prev)
        out.insert(out.begin(), kvt_DListEntry<Item>(l, offsetof(Item, link))->value);
    return out;
}

// A head has two states that must not be confused: zeroed, where it is neither linked nor empty,
// and initialised, where it points to itself and is both. Code that waits for "empty" would not
// stop on a zeroed head.
TEST(DList, HeadStatesAndTests)
{
    kvt_DListS head{};
    EXPECT_EQ(kvt_DListIsLinked(&head), KVT_FALSE);
    EXPECT_EQ(kvt_DListIsEmpty(&head), KVT_FALSE); /* not set up */
    kvt_DListInit(&head);
    EXPECT_EQ(kvt_DListIsLinked(&head), KVT_TRUE);
    EXPECT_EQ(kvt_DListIsEmpty(&head), KVT_TRUE);
    kvt_DListClear(&head);
    EXPECT_EQ(head.prev, nullptr);
    EXPECT_EQ(head.next, nullptr);

    EXPECT_EQ(kvt_DListIsLinked(nullptr), KVT_FALSE);
    EXPECT_EQ(kvt_DListIsEmpty(nullptr), KVT_FALSE);
    EXPECT_EQ(kvt_DListIsMember(nullptr, &head), KVT_FALSE);
    // These calls return nothing; the check is that they come back with a NULL argument instead of
    // dereferencing it.
    kvt_DListInit(nullptr);
    kvt_DListClear(nullptr);
    kvt_DListUnlink(nullptr);
    kvt_DListInsertAfter(nullptr, &head);
    kvt_DListInsertBefore(&head, nullptr);
}

TEST(DList, InsertUnlinkAndMembership)
{
    kvt_DListS head{}; /* NULL pointers: the first insert repairs it */
    Item a{1, {}}, b{2, {}}, c{3, {}}, d{4, {}};
    kvt_DListInsertAfter(&head, &a.link);
    kvt_DListInsertAfter(&head, &b.link);      /* front */
    kvt_DListInsertBefore(&head, &c.link);     /* tail */
    kvt_DListInsertBefore(&a.link, &d.link);   /* before a */
    // The inserts give 1, then 2 1, then 2 1 3, and d goes in ahead of a: 2 4 1 3. Insert after
    // the head means front, insert before the head means tail, since the list is a ring.
    EXPECT_EQ(values(&head), (std::vector<int>{2, 4, 1, 3}));
    EXPECT_EQ(valuesBackwards(&head), values(&head));
    EXPECT_EQ(kvt_DListIsEmpty(&head), KVT_FALSE);

    for (Item *i : {&a, &b, &c, &d})
        EXPECT_EQ(kvt_DListIsMember(&head, &i->link), KVT_TRUE) << i->value;

    kvt_DListUnlink(&d.link);
    // Unlinking clears the node's own pointers, which is what lets the repeated unlink below
    // recognise that there is nothing to do.
    EXPECT_EQ(d.link.prev, nullptr);
    EXPECT_EQ(d.link.next, nullptr);
    EXPECT_EQ(kvt_DListIsMember(&head, &d.link), KVT_FALSE);
    kvt_DListUnlink(&d.link); /* already unlinked: nothing */
    EXPECT_EQ(values(&head), (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(valuesBackwards(&head), values(&head));

    /* A member of another list is not removed through this head. */
    kvt_DListS other{};
    kvt_DListInit(&other);
    kvt_DListInsertAfter(&other, &d.link);
    // The node is linked, but in the other list, so membership has to be looked up under the given
    // head; testing only whether the node is linked would take it out of the wrong list.
    kvt_DListRemoveMember(&head, &d.link);
    EXPECT_EQ(kvt_DListIsLinked(&d.link), KVT_TRUE);
    kvt_DListRemoveMember(&other, &d.link);
    EXPECT_EQ(kvt_DListIsLinked(&d.link), KVT_FALSE);
    EXPECT_EQ(kvt_DListIsEmpty(&other), KVT_TRUE);

    kvt_DListRemoveMember(&head, &b.link);
    EXPECT_EQ(values(&head), (std::vector<int>{1, 3}));
}

TEST(DList, InsertingALinkedNodeMovesItAndKeepsItsOldListWhole)
{
    kvt_DListS first{}, second{};
    kvt_DListInit(&first);
    kvt_DListInit(&second);
    Item a{1, {}}, b{2, {}}, c{3, {}};
    for (Item *i : {&a, &b, &c})
        kvt_DListInsertBefore(&first, &i->link);
    // No unlink comes first: the insert itself takes b out of the first list, 1 2 3, and must join
    // 1 and 3 before it links b into the second.
    kvt_DListInsertAfter(&second, &b.link);
    EXPECT_EQ(values(&first), (std::vector<int>{1, 3}));
    // The backward walk reads the prev pointers, which would still lead from 3 to the moved node
    // if only next had been repaired.
    EXPECT_EQ(valuesBackwards(&first), (std::vector<int>{1, 3}));
    EXPECT_EQ(values(&second), (std::vector<int>{2}));
    /* Moving a node within its own list. */
    kvt_DListInsertBefore(&first, &a.link);
    // From 1 3, item 1 is taken out and put back in front of the head, which is the tail: 3 1.
    EXPECT_EQ(values(&first), (std::vector<int>{3, 1}));
    EXPECT_EQ(valuesBackwards(&first), (std::vector<int>{3, 1}));
}

/* ---- Node description ----------------------------------------------------------------------------- */

std::string textOf(size_t n, char c)
{
    return std::string(n, c);
}

// Returns the stored description as a string. EXPECT is used because ASSERT returns without a
// value and so cannot stand in a function that returns one.
std::string productDescription()
{
    // Zeroed, so that the text is terminated even if the getter fails without writing.
    char text[KVT_PTP_PRODUCT_DESC_SIZE] = {};
    EXPECT_EQ(kvt_PtpNodeProductDescriptionGet(text), KVT_OK);
    return text;
}

std::string revisionData()
{
    char text[KVT_PTP_REVISION_DATA_SIZE] = {};
    EXPECT_EQ(kvt_PtpNodeRevisionDataGet(text), KVT_OK);
    return text;
}

std::string userDescription()
{
    char text[KVT_PTP_USER_DESC_SIZE] = {};
    EXPECT_EQ(kvt_PtpNodeUserDescriptionGet(text), KVT_OK);
    return text;
}

// The init functions give the parts, and the joined texts follow from them: a name and two empty
// strings become "name;;", two empty strings and the version become ";;5.3.8".
TEST(PtpNodeDescription, StructInitDefaults)
{
    kvt_PtpNodeProductDescS product{};
    ASSERT_EQ(kvt_PtpNodeProductDescriptionStructInit(&product), KVT_OK);
    EXPECT_STREQ(product.manufacturerName, kvt_PtpNodeManufacturerNameGet());
    EXPECT_STREQ(product.modelNumber, "");
    EXPECT_STREQ(product.instanceIdentifier, "");
    kvt_PtpNodeRevisionDataS revision{};
    ASSERT_EQ(kvt_PtpNodeRevisionDataStructInit(&revision), KVT_OK);
    EXPECT_STREQ(revision.hardwareRevision, "");
    EXPECT_STREQ(revision.firmwareRevision, "");
    EXPECT_STREQ(revision.softwareRevision, "5.3.8");
    kvt_PtpNodeUserDescS user{};
    ASSERT_EQ(kvt_PtpNodeUserDescriptionStructInit(&user), KVT_OK);
    EXPECT_STREQ(user.deviceName, "");
    EXPECT_STREQ(user.location, "");

    ASSERT_EQ(kvt_PtpNodeDescriptionInit(), KVT_OK);
    EXPECT_EQ(productDescription(), std::string(kvt_PtpNodeManufacturerNameGet()) + ";;");
    EXPECT_EQ(revisionData(), ";;5.3.8");
    // Unlike the other two texts, the user description drops its separator when the location is
    // empty, so the default is an empty string and not ";".
    EXPECT_EQ(userDescription(), "");
}

/* The limits count the texts, one separator per part and the terminator. */
TEST(PtpNodeDescription, JoinedLengthLimits)
{
    struct Case {
        const char *what;
        // Lengths of the three parts; the strings are built from them in the loops.
        size_t lengths[3];
        kvt_StatusE expected;
    };
    // The 3 added to each sum stands for two separators and the terminator. 30 + 20 + 12 = 62
    // characters become a text of 64, which with its terminator takes exactly 65; one character
    // more is refused wherever it sits.
    const Case products[] = {
        {"sum 63 + 3 > 65", {30, 20, 13}, KVT_PARAMETER_INVALID},
        {"sum 62 + 3 = 65", {30, 20, 12}, KVT_OK},
        {"all in the first part", {62, 0, 0}, KVT_OK},
        {"one over in the last part", {0, 0, 63}, KVT_PARAMETER_INVALID},
        {"all empty", {0, 0, 0}, KVT_OK},
    };
    for (const Case &c : products) {
        // Starts each row from the defaults, so that a refused set can be told from one that
        // happens to leave the text of the previous row.
        ASSERT_EQ(kvt_PtpNodeDescriptionInit(), KVT_OK);
        const std::string before = productDescription();
        // A different letter for each part makes parts joined in the wrong order visible.
        const std::string a = textOf(c.lengths[0], 'a'), b = textOf(c.lengths[1], 'b'), d = textOf(c.lengths[2], 'c');
        // The descriptor holds only pointers into a, b and d, so these strings must live until the
        // set has returned.
        const kvt_PtpNodeProductDescS desc{a.c_str(), b.c_str(), d.c_str()};
        // Length errors are printed on stdout, whereas the pointer errors further down go to
        // stderr; each test has to capture the matching stream.
        CaptureStdout();
        EXPECT_EQ(kvt_PtpNodeProductDescriptionSet(&desc), c.expected) << c.what;
        const std::string out = GetCapturedStdout();
        if (c.expected == KVT_OK) {
            EXPECT_EQ(productDescription(), a + ";" + b + ";" + d) << c.what;
        } else {
            EXPECT_THAT(out, HasSubstr("   (ERROR) Length of concatenated strings > 65")) << c.what;
            EXPECT_EQ(productDescription(), before) << c.what;
        }
    }

    // Same rule with a limit of 33: 10 + 10 + 10 characters plus 3 fit, one more does not.
    const Case revisions[] = {
        {"sum 31 + 3 > 33", {10, 10, 11}, KVT_PARAMETER_INVALID},
        {"sum 30 + 3 = 33", {10, 10, 10}, KVT_OK},
    };
    for (const Case &c : revisions) {
        const std::string a = textOf(c.lengths[0], 'h'), b = textOf(c.lengths[1], 'f'), d = textOf(c.lengths[2], 's');
        const kvt_PtpNodeRevisionDataS rev{a.c_str(), b.c_str(), d.c_str()};
        CaptureStdout();
        EXPECT_EQ(kvt_PtpNodeRevisionDataSet(&rev), c.expected) << c.what;
        const std::string out = GetCapturedStdout();
        if (c.expected == KVT_OK) {
            EXPECT_EQ(revisionData(), a + ";" + b + ";" + d) << c.what;
        } else {
            EXPECT_THAT(out, HasSubstr("Length of concatenated strings > 33")) << c.what;
        }
    }

    struct UserCase {
        const char *what;
        std::string device;
        std::string location;
        kvt_StatusE expected;
        // Spelled out for each row because the result is not always a plain join: an empty
        // location leaves no separator, and a refused row leaves the empty default.
        std::string stored;
    };
    // With two parts the overhead is 2, one separator and the terminator: 100 + 27 + 2 = 129 fits.
    // In the last row 128 + 0 + 2 = 130 is refused, although the separator would not be stored, so
    // a device name on its own may have at most 127 characters.
    const UserCase users[] = {
        {"empty location has no separator", "dev", "", KVT_OK, "dev"},
        {"both parts", "dev", "lab", KVT_OK, "dev;lab"},
        {"sum 127 + 2 = 129", textOf(100, 'd'), textOf(27, 'l'), KVT_OK, textOf(100, 'd') + ";" + textOf(27, 'l')},
        {"sum 128 + 2 > 129", textOf(100, 'd'), textOf(28, 'l'), KVT_PARAMETER_INVALID, ""},
        {"limit counts the separator of an empty location", textOf(128, 'd'), "", KVT_PARAMETER_INVALID, ""},
    };
    for (const UserCase &c : users) {
        ASSERT_EQ(kvt_PtpNodeDescriptionInit(), KVT_OK);
        const kvt_PtpNodeUserDescS user{c.device.c_str(), c.location.c_str()};
        CaptureStdout();
        EXPECT_EQ(kvt_PtpNodeUserDescriptionSet(&user), c.expected) << c.what;
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(userDescription(), c.stored) << c.what;
        if (c.expected != KVT_OK) {
            EXPECT_THAT(out, HasSubstr("Length of concatenated strings > 129")) << c.what;
        }
    }
    // The stored description outlives the test, so later tests would otherwise find the texts set
    // here.
    ASSERT_EQ(kvt_PtpNodeDescriptionInit(), KVT_OK);
}

TEST(PtpNodeDescription, PointerChecks)
{
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        kvt_StatusE (*call)();
        const char *message;
    };
    // Static, because a lambda without captures can still name static objects. Each of the three
    // descriptors has one NULL member among valid ones, so the check must go through the members
    // and name the one at fault.
    static const kvt_PtpNodeProductDescS noModel{"maker", nullptr, ""};
    static const kvt_PtpNodeRevisionDataS noSoftware{"", "", nullptr};
    static const kvt_PtpNodeUserDescS noLocation{"dev", nullptr};
    const Case cases[] = {
        {"product init", [] { return kvt_PtpNodeProductDescriptionStructInit(nullptr); }, "Invalid pointer: pDesc"},
        {"product set", [] { return kvt_PtpNodeProductDescriptionSet(nullptr); }, "Invalid pointer: pDesc"},
        {"product field", [] { return kvt_PtpNodeProductDescriptionSet(&noModel); },
         "Invalid pointer: pDesc->modelNumber"},
        {"product get", [] { return kvt_PtpNodeProductDescriptionGet(nullptr); }, "Invalid pointer: dest"},
        {"revision init", [] { return kvt_PtpNodeRevisionDataStructInit(nullptr); }, "Invalid pointer: pRev"},
        {"revision set", [] { return kvt_PtpNodeRevisionDataSet(nullptr); }, "Invalid pointer: pRev"},
        {"revision field", [] { return kvt_PtpNodeRevisionDataSet(&noSoftware); },
         "Invalid pointer: pRev->softwareRevision"},
        {"revision get", [] { return kvt_PtpNodeRevisionDataGet(nullptr); }, "Invalid pointer: dest"},
        {"user init", [] { return kvt_PtpNodeUserDescriptionStructInit(nullptr); }, "Invalid pointer: pUser"},
        {"user set", [] { return kvt_PtpNodeUserDescriptionSet(nullptr); }, "Invalid pointer: pUser"},
        {"user field", [] { return kvt_PtpNodeUserDescriptionSet(&noLocation); }, "Invalid pointer: pUser->location"},
        {"user get", [] { return kvt_PtpNodeUserDescriptionGet(nullptr); }, "Invalid pointer: dest"},
        {"id set", [] { return kvt_PtpNodeManufacturerIdSet(nullptr); }, "Invalid pointer: pManufacturerId"},
        {"id get", [] { return kvt_PtpNodeManufacturerIdGet(nullptr); }, "Invalid pointer: pManufacturerId"},
        {"shutdown init", [] { return kvt_PtpShutdownStructInit(nullptr); }, "Invalid pointer: pOptions"},
        {"enable", [] { return kvt_PtpNodeEnable(nullptr); }, "Invalid pointer: nodeEnable"},
        {"last clock", [] { return kvt_PtpNodeLastClockTake(nullptr); }, "Invalid pointer: ppClock"},
        {"clock attach", [] { return kvt_PtpNodeClockAttach(nullptr); }, "Invalid pointer: pClock"},
        {"clock detach", [] { return kvt_PtpNodeClockDetach(nullptr); }, "Invalid pointer: pClock"},
        {"port attach", [] { return kvt_PtpClockPortAttach(nullptr, nullptr); }, "Invalid pointer: pClock"},
    };
    // Each row must give the same status and name its own argument on stderr, so a check on the
    // wrong pointer fails even though the status matches.
    for (const Case &c : cases) {
        CaptureStderr();
        EXPECT_EQ(c.call(), KVT_INVALID_POINTER) << c.what;
        EXPECT_THAT(GetCapturedStderr(), HasSubstr(c.message)) << c.what;
    }
}

// The management path differs from the three setters above: it takes joined texts and cuts them to
// fit instead of refusing them. 200 characters become 64, 32 and 128, each limit less its
// terminator.
TEST(PtpNodeDescription, ManagementSetAndGet)
{
    const uint8_t id[3] = {0xAB, 0xCD, 0xEF};
    const std::string longText = textOf(200, 'x');
    ASSERT_EQ(kvt_PtpNodeDescriptionSet(id, longText.c_str(), longText.c_str(), longText.c_str()), KVT_OK);
    EXPECT_EQ(productDescription(), textOf(64, 'x'));
    EXPECT_EQ(revisionData(), textOf(32, 'x'));
    EXPECT_EQ(userDescription(), textOf(128, 'x'));
    uint8_t got[3] = {};
    ASSERT_EQ(kvt_PtpNodeManufacturerIdGet(got), KVT_OK);
    EXPECT_EQ(memcmp(got, id, 3), 0);

    /* NULL keeps a field. */
    ASSERT_EQ(kvt_PtpNodeDescriptionSet(nullptr, "p", nullptr, nullptr), KVT_OK);
    EXPECT_EQ(productDescription(), "p");
    // Still the 32 characters from the first call, since that argument was NULL.
    EXPECT_EQ(revisionData(), textOf(32, 'x'));

    // This getter hands out pointers to the texts instead of filling buffers of the caller.
    const uint8_t *pId = nullptr;
    const char *pProduct = nullptr, *pRevision = nullptr, *pUser = nullptr;
    ASSERT_EQ(kvt_PtpNodeDescriptionGet(&pId, &pProduct, &pRevision, &pUser), KVT_OK);
    EXPECT_EQ(memcmp(pId, id, 3), 0);
    EXPECT_STREQ(pProduct, "p");
    EXPECT_EQ(std::string(pRevision), textOf(32, 'x'));
    EXPECT_EQ(std::string(pUser), textOf(128, 'x'));
    // Each output is optional, even all of them at once.
    EXPECT_EQ(kvt_PtpNodeDescriptionGet(nullptr, nullptr, nullptr, nullptr), KVT_OK);

    // Differs from the first id in every byte, so the comparison cannot pass on what is still in
    // got.
    const uint8_t id2[3] = {1, 2, 3};
    ASSERT_EQ(kvt_PtpNodeManufacturerIdSet(id2), KVT_OK);
    ASSERT_EQ(kvt_PtpNodeManufacturerIdGet(got), KVT_OK);
    EXPECT_EQ(memcmp(got, id2, 3), 0);
    ASSERT_EQ(kvt_PtpNodeDescriptionInit(), KVT_OK);
}

/* ---- Life cycle -------------------------------------------------------------------------------------- */

std::atomic<int> ptsfCalls{0};
// PTSF callback that only counts. The counter is shared and atomic; a test sets it to zero before
// it counts.
void countPtsf(const kvt_PtsfCallbackDataS *)
{
    ++ptsfCalls;
}

// Probes the PTSF module by the status of a call, taking any answer but KVT_NOT_RUNNING as
// running. The probe passes a NULL callback for KVT_PTSF_USER, so do not use it while a test still
// relies on a callback registered there.
bool ptsfRunning()
{
    return kvt_PtsfCallbackSet(KVT_PTSF_USER, nullptr) != KVT_NOT_RUNNING;
}

// Wraps the value in the options structure and passes it on unchecked, so a test can also send a
// value that is no boolean.
kvt_StatusE enableNode(kvt_BooleanE enable)
{
    const kvt_PtpNodeEnableS e{enable};
    return kvt_PtpNodeEnable(&e);
}

// Puts back the process-wide settings a test may have changed and shuts the node down, so each
// test can create its own. A test that attaches clocks must detach or delete them itself: they are
// locals, already destroyed when TearDown runs, and shutdown cannot remove a clock once the delete
// function has been unbound.
class PtpNodeLife : public ::testing::Test {
protected:
    // Creating the node starts a task under SCHED_FIFO, which Linux grants only to a process with
    // the privilege or resource limit for it.
    void SetUp() override { KVT_TEST_NEED_FIFO(); }
    void TearDown() override
    {
        kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
        kvt_PtpNodeClockDeleteFnSet(nullptr);
        kvt_PtpNodeManufacturerNameSet(nullptr);
        kvt_PtpShutdown();
    }
};

TEST_F(PtpNodeLife, CreateEnableShutdownRunTheTimerTask)
{
    // The counts below are taken by thread name over the whole process, so a task left by an
    // earlier test has to be ruled out first.
    ASSERT_TRUE(kvt_TestThreadsNamed("tPtpTimerkvt").empty());
    ASSERT_EQ(kvt_PtpNodeCreate(), KVT_OK);

    const std::vector<pid_t> tids = kvt_TestThreadsNamed("tPtpTimerkvt");
    ASSERT_EQ(tids.size(), 1u);
    // On Linux this call takes a thread id, so it reports the policy of the timer task and not of
    // the thread running the test.
    EXPECT_EQ(sched_getscheduler(tids[0]), SCHED_FIFO);
    struct sched_param param{};
    ASSERT_EQ(sched_getparam(tids[0], &param), 0);
    EXPECT_EQ(param.sched_priority, 96);

    EXPECT_TRUE(ptsfRunning());
    EXPECT_EQ(productDescription(), std::string(kvt_PtpNodeManufacturerNameGet()) + ";;");
    EXPECT_EQ(revisionData(), ";;5.3.8");
    EXPECT_EQ(userDescription(), "");

    // Starting at 9 shows an output the call did not write. None of the values can be negative, so
    // a sum of 0 means that each one is 0.
    uint16_t clocks = 9, ports = 9, streams = 9;
    EXPECT_EQ(kvt_PtpNodeObjectCountGet(&clocks, &ports, &streams), KVT_OK);
    EXPECT_EQ(clocks + ports + streams, 0);
    EXPECT_EQ(kvt_PtpNodeObjectCountGet(nullptr, nullptr, nullptr), KVT_OK);

    EXPECT_EQ(enableNode(KVT_FALSE), KVT_OK);
    EXPECT_EQ(enableNode(KVT_TRUE), KVT_OK);
    CaptureStderr();
    EXPECT_EQ(enableNode(2), KVT_PARAMETER_INVALID);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("Invalid boolean value: nodeEnable->enable"));

    // The init sets both options to TRUE: events are fired, and clocks that still exist are
    // deleted instead of blocking the shutdown.
    kvt_PtpShutdownS options{};
    ASSERT_EQ(kvt_PtpShutdownStructInit(&options), KVT_OK);
    EXPECT_EQ(options.fireEvent, KVT_TRUE);
    EXPECT_EQ(options.forceDelete, KVT_TRUE);
    ASSERT_EQ(kvt_PtpShutdownWithOptions(&options), KVT_OK);

    // Checked straight after the call, so shutdown may return only once the task has ended.
    EXPECT_TRUE(kvt_TestThreadsNamed("tPtpTimerkvt").empty());
    EXPECT_FALSE(ptsfRunning());
    CaptureStdout();
    EXPECT_EQ(enableNode(KVT_TRUE), KVT_NOT_RUNNING);
    EXPECT_EQ(kvt_PtpNodeMutexTake(), KVT_MUTEX_TAKE_FAILED);
    // The give function takes the status of the work done under the mutex. A failed release
    // replaces KVT_OK, but an earlier error such as KVT_TABLE_FULL is passed through, so the first
    // cause is not lost.
    EXPECT_EQ(kvt_PtpNodeMutexGive(KVT_OK), KVT_MUTEX_GIVE_FAILED);
    EXPECT_EQ(kvt_PtpNodeMutexGive(KVT_TABLE_FULL), KVT_TABLE_FULL);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("   (ERROR) PTP node has not been initialized.\r\n"));
    EXPECT_THAT(out, HasSubstr("   (ERROR) Node mutex take failed."));
    EXPECT_THAT(out, HasSubstr("   (ERROR) Node mutex release failed."));

    /* Shutdown of a node that does not exist closes the PTSF module. */
    kvt_PtsfConfigS config{};
    kvt_PtsfConfigStructInit(&config);
    // The PTSF module can run without a node, which gives the next shutdown something to close.
    ASSERT_EQ(kvt_PtsfInit(&config), KVT_OK);
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 2);
    CaptureStdout();
    // A missing node is no error for shutdown: it returns KVT_OK and only traces the fact.
    EXPECT_EQ(kvt_PtpShutdown(), KVT_OK);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("kvt_PtpNodeDelete: PTP node has not been initialized yet."));
    EXPECT_FALSE(ptsfRunning());
}

// Sets up a flag and a callback, then creates again. The refusal has to come before the PTSF
// module is initialised, or the running node would lose both.
TEST_F(PtpNodeLife, SecondCreateIsRefusedAndKeepsThePtsfState)
{
    ASSERT_EQ(kvt_PtpNodeCreate(), KVT_OK);
    kvt_PtsfCallbackOptionsS options{};
    kvt_PtsfCallbackOptionsStructInit(&options);
    // Fires on a change of the flag in either direction, which is why clearing it later counts as
    // a second call.
    options.fireStyle = KVT_PTSF_FIRE_FLAG_CHANGE;
    ASSERT_EQ(kvt_PtsfCallbackSetWithOptions(KVT_PTSF_USER, countPtsf, &options), KVT_OK);
    ptsfCalls = 0;
    // From 0 to 1 is one change, hence one call.
    kvt_PtsfFlagSet(5, KVT_PTSF_USER, 1);
    ASSERT_EQ(kvt_PtsfFlagGet(5, KVT_PTSF_USER), 1u);
    ASSERT_EQ(ptsfCalls.load(), 1);

    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    CaptureStdout();
    EXPECT_EQ(kvt_PtpNodeCreate(), KVT_MULTIPLE_INIT_ATTEMPT);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("kvt_PtpNodeCreate: PTP node has already been initialized."));

    /* The flag and its callback are those of the running node. */
    EXPECT_EQ(kvt_PtsfFlagGet(5, KVT_PTSF_USER), 1u);
    kvt_PtsfFlagSet(5, KVT_PTSF_USER, 0);
    // The second call proves that the callback survived the refused create; the flag value alone
    // would not show it.
    EXPECT_EQ(ptsfCalls.load(), 2);
    EXPECT_EQ(kvt_TestThreadsNamed("tPtpTimerkvt").size(), 1u);
    EXPECT_EQ(enableNode(KVT_TRUE), KVT_OK);
    EXPECT_EQ(kvt_PtpShutdown(), KVT_OK);
}

/* A create that fails part-way leaves nothing behind: no node mutex, no
 * PTSF module, no timer task of its own. */
TEST_F(PtpNodeLife, FailedCreateUndoesItsSteps)
{
    /* The product description cannot hold a 63-character maker's name. */
    kvt_PtpNodeManufacturerNameSet(textOf(63, 'm').c_str());
    CaptureStdout();
    // 63 + 3 = 66 is over the limit of 65, so create fails while it builds the default description
    // and returns the setter's status.
    EXPECT_EQ(kvt_PtpNodeCreate(), KVT_PARAMETER_INVALID);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Length of concatenated strings > 65"));
    EXPECT_TRUE(kvt_TestThreadsNamed("tPtpTimerkvt").empty());
    EXPECT_FALSE(ptsfRunning());
    CaptureStdout();
    EXPECT_EQ(enableNode(KVT_TRUE), KVT_NOT_RUNNING);
    EXPECT_EQ(kvt_PtpNodeMutexTake(), KVT_MUTEX_TAKE_FAILED);
    // Ends the capture and drops the text. A stream can have only one capture at a time, so each
    // one must be closed before the next begins.
    GetCapturedStdout();

    /* 62 characters fit exactly. */
    kvt_PtpNodeManufacturerNameSet(textOf(62, 'm').c_str());
    ASSERT_EQ(kvt_PtpNodeCreate(), KVT_OK);
    // 62 letters and two separators are 64 characters, which fill the 65 together with the
    // terminator.
    EXPECT_EQ(productDescription(), textOf(62, 'm') + ";;");
    ASSERT_EQ(kvt_PtpShutdown(), KVT_OK);
    kvt_PtpNodeManufacturerNameSet(nullptr);

    /* A timer task that runs already is not this node's: create fails with
     * its status, and the task stays for whoever started it. */
    ASSERT_EQ(kvt_PtpTimerTaskStart(), KVT_OK);
    CaptureStdout();
    EXPECT_EQ(kvt_PtpNodeCreate(), KVT_MULTIPLE_INIT_ATTEMPT);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("kvt_PtpTimerTaskStart: KVT_MULTIPLE_INIT_ATTEMPT"));
    EXPECT_FALSE(ptsfRunning());
    CaptureStdout();
    EXPECT_EQ(enableNode(KVT_TRUE), KVT_NOT_RUNNING);
    GetCapturedStdout();
    // Exactly one: the failed create has neither started a second task nor stopped the one it does
    // not own.
    EXPECT_EQ(kvt_TestThreadsNamed("tPtpTimerkvt").size(), 1u);
    // Has to come before the next create, which would otherwise be refused again because of the
    // running task.
    ASSERT_EQ(kvt_PtpTimerTaskStop(), KVT_OK);

    /* And the node can be created afterwards. */
    ASSERT_EQ(kvt_PtpNodeCreate(), KVT_OK);
    EXPECT_TRUE(ptsfRunning());
    EXPECT_EQ(kvt_PtpShutdown(), KVT_OK);
}

/* ---- Registries -------------------------------------------------------------------------------------- */

std::atomic<int> fakeDeletes{0};
// Starts at 99, neither KVT_TRUE nor KVT_FALSE, so a delete that was never called cannot pass for
// either.
std::atomic<uint32_t> fakeDeleteFireEvent{99};

/* What clock delete does to the node: ports detached, clock detached. */
kvt_StatusE fakeClockDelete(kvt_PtpClockHandleT clockHandle, kvt_PtpClockDeleteS *pClockDelete)
{
    if (clockHandle != 0)
        return KVT_PARAMETER_INVALID;
    kvt_PtpClockS *clock = kvt_PtpNodeClockGet(0);
    // Counted before the clock is looked at, so a shutdown without a clock shows up in the count
    // too.
    ++fakeDeletes;
    fakeDeleteFireEvent = pClockDelete->fireEvent;
    if (clock == nullptr)
        return KVT_OK;
    // Detach unlinks the port, so the loop takes the first one until the list is empty. A detach
    // that left the port linked would keep it running for ever.
    while (kvt_DListIsEmpty(&clock->portList) != KVT_TRUE) {
        kvt_PtpPortS *port = kvt_DListEntry<kvt_PtpPortS>(clock->portList.next, offsetof(kvt_PtpPortS, clockLink));
        kvt_PtpClockPortDetach(clock, port);
    }
    // Comes after the ports, while their clock is still registered.
    return kvt_PtpNodeClockDetach(clock);
}

// Follows the single clock slot through refusal, use, release and reuse, together with the lookup
// by identity and the handover to the clock task.
TEST_F(PtpNodeLife, ClockRegistry)
{
    ASSERT_EQ(kvt_PtpNodeCreate(), KVT_OK);
    // The first argument fills the identity bytes, as the lookups below show, and the second is
    // the requested handle; without it any free handle will do.
    kvt_TestClock outOfRange(7, 1), first(1), second(2), sameHandle(3, 0);

    struct Case {
        const char *what;
        kvt_PtpClockS *clock;
        kvt_StatusE expected;
        const char *message;
    };
    // The order of the rows matters: the first leaves the table empty, the second takes its only
    // slot. The last row shows that a specific handle is checked before the count: handle 0 is
    // reported as in use, not as a full table.
    const Case cases[] = {
        {"handle 1 is out of range", &outOfRange.clock, KVT_PARAMETER_INVALID,
         "   Node (ERROR) requestedHandle=1 is out of range.\r\n"},
        {"the first clock", &first.clock, KVT_OK, nullptr},
        {"a second clock for any handle", &second.clock, KVT_TABLE_FULL,
         "   (ERROR) Maximum number of clocks attached (1).\r\n"},
        {"a second clock for handle 0", &sameHandle.clock, KVT_PARAMETER_INVALID,
         "   Node (ERROR) requestedHandle=0 is already in use.\r\n"},
    };
    for (const Case &c : cases) {
        CaptureStdout();
        EXPECT_EQ(kvt_PtpNodeClockAttach(c.clock), c.expected) << c.what;
        const std::string out = GetCapturedStdout();
        if (c.message != nullptr) {
            EXPECT_THAT(out, HasSubstr(c.message)) << c.what;
        }
    }
    EXPECT_EQ(first.clock.handle, 0u);
    EXPECT_EQ(kvt_PtpNodeClockGet(0), &first.clock);
    EXPECT_EQ(kvt_PtpNodeClockGet(1), nullptr);
    EXPECT_EQ(kvt_DListIsMember(kvt_PtpNodeClockListGet(), &first.clock.clockListLink), KVT_TRUE);
    EXPECT_EQ(kvt_DListIsMember(kvt_PtpNodeClockListGet(), &second.clock.clockListLink), KVT_FALSE);

    uint8_t id[KVT_PTP_CLOCK_IDENTITY_LEN];
    // Eight bytes of 1 are the identity of first. The 2s further down belong to second, which was
    // refused and so must not be found.
    memset(id, 1, sizeof id);
    EXPECT_EQ(kvt_PtpNodeClockFindByIdentity(id), &first.clock);
    memset(id, 2, sizeof id);
    EXPECT_EQ(kvt_PtpNodeClockFindByIdentity(id), nullptr);
    EXPECT_EQ(kvt_PtpNodeClockFindByIdentity(nullptr), nullptr);

    /* The clock task takes its clock once. */
    EXPECT_EQ(kvt_PtpNodeLastClockPending(), KVT_TRUE);
    // Attach leaves the clock pending until it is taken. Taking it clears the mark, so a second
    // take finds nothing and fails.
    kvt_PtpClockS *taken = nullptr;
    EXPECT_EQ(kvt_PtpNodeLastClockTake(&taken), KVT_OK);
    EXPECT_EQ(taken, &first.clock);
    EXPECT_EQ(kvt_PtpNodeLastClockPending(), KVT_FALSE);
    CaptureStdout();
    EXPECT_EQ(kvt_PtpNodeLastClockTake(&taken), KVT_NOT_INITIALISED);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("   (ERROR) No clock has been created recently.\r\n"));

    uint16_t clocks = 0;
    EXPECT_EQ(kvt_PtpNodeObjectCountGet(&clocks, nullptr, nullptr), KVT_OK);
    EXPECT_EQ(clocks, 1);

    /* A clock detached before its task took it is not handed out later. */
    EXPECT_EQ(kvt_PtpNodeClockDetach(&first.clock), KVT_OK);
    EXPECT_EQ(kvt_PtpNodeClockGet(0), nullptr);
    EXPECT_EQ(kvt_DListIsEmpty(kvt_PtpNodeClockListGet()), KVT_TRUE);
    // Accepted now, because the detach freed the only slot; earlier the same clock got
    // KVT_TABLE_FULL.
    ASSERT_EQ(kvt_PtpNodeClockAttach(&second.clock), KVT_OK);
    // Detached without a take in between, so detach itself has to clear the pending mark or the
    // task would later receive a clock that is gone.
    EXPECT_EQ(kvt_PtpNodeClockDetach(&second.clock), KVT_OK);
    EXPECT_EQ(kvt_PtpNodeLastClockPending(), KVT_FALSE);
    memset(id, 2, sizeof id);
    EXPECT_EQ(kvt_PtpNodeClockFindByIdentity(id), nullptr);
}

TEST_F(PtpNodeLife, PortRegistryClockTypeAndNumberPorts)
{
    ASSERT_EQ(kvt_PtpNodeCreate(), KVT_OK);
    kvt_TestClock tc;
    kvt_PtpClockS &clock = tc.clock;
    clock.clockType = 0x8000; /* a bit the port count does not decide */
    // Acts as a lower bound: the reported number is the larger of this value and the highest
    // attached port number.
    clock.config.defaultDS.numberPorts = 2;
    clock.rxEnable = 1;
    ASSERT_EQ(kvt_PtpNodeClockAttach(&clock), KVT_OK);

    // Arguments are the requested handle and the port number; -1 asks for the lowest free handle.
    // Port numbers differ from handles so that the two cannot be confused.
    kvt_PtpPortS ports[4] = {kvt_TestPort(-1, 1), kvt_TestPort(-1, 7), kvt_TestPort(3, 3), kvt_TestPort(-1, 4)};
    struct Step {
        kvt_PtpPortS *port;
        kvt_PtpPortHandleT handle;
        uint16_t clockType;
        uint16_t numberPorts;
    };
    // Port number 1 stays under the configured 2; port number 7 raises the count to 7, and the
    // later 3 and 4 do not change it. The third port asks for handle 3, so the last one gets 2.
    // The type's low bits go from 1 to 2 with the second port, while 0x8000 is kept.
    const Step steps[] = {
        {&ports[0], 0, 0x8001, 2},
        {&ports[1], 1, 0x8002, 7},
        {&ports[2], 3, 0x8002, 7},
        {&ports[3], 2, 0x8002, 7},
    };
    for (const Step &s : steps) {
        ASSERT_EQ(kvt_PtpClockPortAttach(&clock, s.port), KVT_OK);
        EXPECT_EQ(s.port->handle, s.handle);
        EXPECT_EQ(kvt_PtpNodePortGet(s.handle), s.port);
        // The clock has rxEnable set, so attaching a port also routes the port's messages to the
        // clock's queue.
        EXPECT_EQ(kvt_PtpNodePortMsgQGet(s.handle), clock.msgQ);
        EXPECT_EQ(clock.clockType, s.clockType);
        EXPECT_EQ(clock.defaultDS.numberPorts, s.numberPorts);
    }
    EXPECT_EQ(clock.portCount, 4u);

    struct Refusal {
        const char *what;
        int32_t requested;
        kvt_StatusE expected;
        const char *message;
    };
    // Only -1 means any handle. -2 is treated as an unsigned number, 4294967294, and so falls out
    // of range and appears that way in the message.
    const Refusal refusals[] = {
        {"a fifth port", -1, KVT_TABLE_FULL, "   (ERROR) Maximum number of ports attached (4).\r\n"},
        {"handle 4", 4, KVT_PARAMETER_INVALID, "   Clock (ERROR) requestedHandle=4 is out of range.\r\n"},
        {"a negative handle", -2, KVT_PARAMETER_INVALID,
         "   Clock (ERROR) requestedHandle=4294967294 is out of range.\r\n"},
        {"a handle in use", 2, KVT_PARAMETER_INVALID, "   Clock (ERROR) requestedHandle=2 is already in use.\r\n"},
    };
    for (const Refusal &r : refusals) {
        kvt_PtpPortS extra = kvt_TestPort(r.requested, 9);
        // A stale 1 would name the port that really holds handle 1; a refused attach has to
        // overwrite it with 0xFFFFFFFF.
        extra.handle = 1;
        CaptureStdout();
        EXPECT_EQ(kvt_PtpClockPortAttach(&clock, &extra), r.expected) << r.what;
        EXPECT_THAT(GetCapturedStdout(), HasSubstr(r.message)) << r.what;
        EXPECT_EQ(extra.handle, 0xFFFFFFFFu) << r.what;
        EXPECT_EQ(kvt_DListIsLinked(&extra.clockLink), KVT_FALSE) << r.what;
        EXPECT_EQ(clock.portCount, 4u) << r.what;
        // The refused port has number 9, so the value would have become 9 if it had been updated
        // before the checks.
        EXPECT_EQ(clock.defaultDS.numberPorts, 7) << r.what;
    }

    uint16_t clocks = 0, nPorts = 0, streams = 9;
    EXPECT_EQ(kvt_PtpNodeObjectCountGet(&clocks, &nPorts, &streams), KVT_OK);
    EXPECT_EQ(clocks, 1);
    EXPECT_EQ(nPorts, 4);
    EXPECT_EQ(streams, 0);

    /* Deleting ports: the highest port number and the port count decide again. */
    EXPECT_EQ(kvt_PtpClockPortDetach(&clock, &ports[1]), KVT_OK);
    EXPECT_EQ(kvt_PtpNodePortGet(1), nullptr);
    EXPECT_EQ(kvt_PtpNodePortMsgQGet(1), nullptr);
    // The ports left have numbers 1, 3 and 4, so the highest is now 4; three ports still give type
    // 2 in the low bits.
    EXPECT_EQ(clock.defaultDS.numberPorts, 4);
    EXPECT_EQ(clock.clockType, 0x8002);
    EXPECT_EQ(kvt_PtpClockPortDetach(&clock, &ports[2]), KVT_OK);
    EXPECT_EQ(kvt_PtpClockPortDetach(&clock, &ports[3]), KVT_OK);
    EXPECT_EQ(clock.clockType, 0x8001);
    // Only port number 1 is left, so the configured minimum of 2 applies again.
    EXPECT_EQ(clock.defaultDS.numberPorts, 2);
    EXPECT_EQ(clock.portCount, 1u);
    /* A second detach of the same port changes nothing. */
    EXPECT_EQ(kvt_PtpClockPortDetach(&clock, &ports[3]), KVT_OK);
    EXPECT_EQ(clock.portCount, 1u);

    /* Routing follows the clock's receive flag; a fixed clockType stays. */
    clock.rxEnable = 0;
    // A type set in the configuration wins over the port count: the next attach makes two ports,
    // which would otherwise give 0x8002.
    clock.config.clockType = 0x1001;
    kvt_PtpPortS noRx = kvt_TestPort(-1, 2);
    ASSERT_EQ(kvt_PtpClockPortAttach(&clock, &noRx), KVT_OK);
    EXPECT_EQ(kvt_PtpNodePortMsgQGet(noRx.handle), nullptr);
    EXPECT_EQ(clock.clockType, 0x1001);

    /* Out-of-range handles are answered without indexing a table. */
    EXPECT_EQ(kvt_PtpNodePortGet(4), nullptr);
    // 128 is the first handle past the stream table; 127, used below, is the last valid one. For
    // ports the first invalid handle is 4 and for clocks it is 1.
    EXPECT_EQ(kvt_PtpNodeStreamGet(128), nullptr);
    EXPECT_EQ(kvt_PtpNodeStreamMsgQGet(128), nullptr);
    EXPECT_EQ(kvt_PtpNodeClockMsgQGet(1), nullptr);
    EXPECT_EQ(kvt_PtpNodeStreamMsgQSet(128, clock.msgQ), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpNodePortMsgQSet(4, clock.msgQ), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpNodeClockMsgQSet(1, clock.msgQ), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpNodeStreamSet(128, nullptr), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpNodeStreamMsgQSet(127, clock.msgQ), KVT_OK);
    EXPECT_EQ(kvt_PtpNodeStreamMsgQGet(127), clock.msgQ);
    /* A port whose handle was never valid is detached without touching the table. */
    kvt_PtpPortS stray = kvt_TestPort(-1, 1);
    stray.handle = 77;
    EXPECT_EQ(kvt_PtpClockPortDetach(&clock, &stray), KVT_OK);

    // The clock still holds two ports, and all three are locals. The bound delete lets shutdown
    // detach them before the test ends.
    kvt_PtpNodeClockDeleteFnSet(fakeClockDelete);
    EXPECT_EQ(kvt_PtpShutdown(), KVT_OK);
    EXPECT_EQ(kvt_PtpNodeStreamMsgQGet(127), clock.msgQ); /* cleared at the next create */
    ASSERT_EQ(kvt_PtpNodeCreate(), KVT_OK);
    EXPECT_EQ(kvt_PtpNodeStreamMsgQGet(127), nullptr);
}

// Goes from bad options through two refused shutdowns to a forced one, and checks after the
// refusals that the node is still whole.
TEST_F(PtpNodeLife, ShutdownRefusalsAndForcedDelete)
{
    ASSERT_EQ(kvt_PtpNodeCreate(), KVT_OK);
    kvt_TestClock tc;
    ASSERT_EQ(kvt_PtpNodeClockAttach(&tc.clock), KVT_OK);
    kvt_PtpPortS ports[2] = {kvt_TestPort(-1, 1), kvt_TestPort(-1, 2)};
    for (kvt_PtpPortS &p : ports)
        ASSERT_EQ(kvt_PtpClockPortAttach(&tc.clock, &p), KVT_OK);

    CaptureStderr();
    EXPECT_EQ(kvt_PtpShutdownWithOptions(nullptr), KVT_INVALID_POINTER);
    // The members are fireEvent and then forceDelete. Each descriptor has a single bad value, so
    // each message can be tied to its member.
    const kvt_PtpShutdownS badForce{KVT_TRUE, 2};
    EXPECT_EQ(kvt_PtpShutdownWithOptions(&badForce), KVT_PARAMETER_INVALID);
    const kvt_PtpShutdownS badFire{5, KVT_TRUE};
    EXPECT_EQ(kvt_PtpShutdownWithOptions(&badFire), KVT_PARAMETER_INVALID);
    const std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Invalid pointer: pOptions"));
    EXPECT_THAT(err, HasSubstr("Invalid boolean value: pOptions->forceDelete"));
    EXPECT_THAT(err, HasSubstr("Invalid boolean value: pOptions->fireEvent"));

    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    const kvt_PtpShutdownS keep{KVT_TRUE, KVT_FALSE};
    CaptureStdout();
    EXPECT_EQ(kvt_PtpShutdownWithOptions(&keep), KVT_NOT_ALLOWED);
    EXPECT_THAT(GetCapturedStdout(),
                HasSubstr("kvt_PtpNodeDelete: Error found clocks (1) ports (2) or streams (0) with forceDelete FALSE"));

    /* Without a clock delete bound the clock cannot go, and nothing else does. */
    CaptureStdout();
    // Forced delete needs the bound function. Without it shutdown stops before it touches the
    // timer task or the tables, and the node goes on working as checked below.
    EXPECT_EQ(kvt_PtpShutdown(), KVT_NOT_INITIALISED);
    GetCapturedStdout();
    EXPECT_EQ(kvt_TestThreadsNamed("tPtpTimerkvt").size(), 1u);
    EXPECT_EQ(enableNode(KVT_TRUE), KVT_OK);
    EXPECT_EQ(kvt_PtpNodePortGet(0), &ports[0]);

    // The counter is shared with the registry test, so it has to start from zero here.
    fakeDeletes = 0;
    kvt_PtpNodeClockDeleteFnSet(fakeClockDelete);
    const kvt_PtpShutdownS quiet{KVT_FALSE, KVT_TRUE};
    EXPECT_EQ(kvt_PtpShutdownWithOptions(&quiet), KVT_OK);
    EXPECT_EQ(fakeDeletes.load(), 1);
    // The caller's fireEvent must reach the clock delete unchanged; KVT_FALSE differs from the
    // default, so a default put in its place would show.
    EXPECT_EQ(fakeDeleteFireEvent.load(), KVT_FALSE);
    EXPECT_TRUE(kvt_TestThreadsNamed("tPtpTimerkvt").empty());
    uint16_t clocks = 9, nPorts = 9;
    EXPECT_EQ(kvt_PtpNodeObjectCountGet(&clocks, &nPorts, nullptr), KVT_OK); /* no node: counted without lock */
    EXPECT_EQ(clocks, 0);
    EXPECT_EQ(nPorts, 0);

    /* Forced with no clock: the bound delete answers for the missing clock. */
    ASSERT_EQ(kvt_PtpNodeCreate(), KVT_OK);
    EXPECT_EQ(kvt_PtpShutdown(), KVT_OK);
    // One call from the quiet shutdown and one from this, made although no clock was attached; the
    // fake answers KVT_OK for the missing clock, and shutdown goes on.
    EXPECT_EQ(fakeDeletes.load(), 2);
    // This shutdown was called without options and passed on KVT_TRUE, the default.
    EXPECT_EQ(fakeDeleteFireEvent.load(), KVT_TRUE);
}

} // namespace
