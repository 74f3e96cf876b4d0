/* Log buffer, log queue and log task. */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kvt_LogBuffer.h"
#include "kvt_LogMsgQ.h"
#include "kvt_LogSlot.h"
#include "kvt_TestLogFile.h"
#include "kvt_Trace.h"

/* Stands in for a user of a slot at each step of acquire(). */
template <class T>
struct kvt_LogSlotProbe {
    kvt_LogSlot<T> &slot;
    // Parity read by readEpoch(), kept so that countIn() and release() use the same counter even
    // if the epoch moves on in between.
    unsigned idx = 0;
    T *held = nullptr;
    void readEpoch() { idx = slot.epoch_.load() & 1u; }
    // Counting in comes before loadPointer(): a replace waits for counted users, so a pointer
    // loaded first could be handed back while still in use.
    void countIn() { slot.users_[idx].fetch_add(1); }
    void loadPointer() { held = slot.ptr_.load(); }
    void release() { slot.users_[idx].fetch_sub(1); }
};

using namespace std::chrono;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

/* ================= log buffer ================= */

struct Buffer {
    // Must be null before the constructor runs, as kvt_LogBufferCreate refuses a pointer that
    // already holds a buffer. Deleting sets it back to null, so a test may delete early and the
    // destructor then does nothing.
    kvt_LogBufferS *b = nullptr;
    explicit Buffer(uint32_t size) { EXPECT_EQ(kvt_LogBufferCreate(&b, size), KVT_OK); }
    ~Buffer()
    {
        if (b != nullptr)
            kvt_LogBufferDelete(&b);
    }
    void write(const std::string &s) { EXPECT_EQ(kvt_LogBufferWrite(b, s.data(), s.size()), KVT_OK); }
    std::string dump(int32_t length = 0, uint32_t consume = 0)
    {
        return kvt_TestCaptureDump([&](FILE *f) { kvt_LogBufferDumpToFile(b, f, length, consume); });
    }
    uint32_t count()
    {
        uint32_t n = 0;
        EXPECT_EQ(kvt_LogBufferInfoGet(b, nullptr, &n), KVT_OK);
        return n;
    }
};

// Each case starts from a fresh 16-byte buffer. Two writes of 10 overflow it by 4, so the oldest
// four bytes go and 456789abcdefghij stays; one write of 20 is instead cut at its own end and
// keeps its first 16.
TEST(LogBuffer, WritesAndDumps)
{
    const std::vector<std::string> twoTens = {"0123456789", "abcdefghij"};
    struct Case {
        const char *what;
        std::vector<std::string> writes;
        // Zero asks for everything, a positive value for that many of the oldest bytes and a
        // negative one for that many of the newest; values beyond the count give all there is.
        int32_t length;
        // Consuming removes as many bytes as were dumped, but from the oldest end. With length -4
        // the dump is ghij while 4567 is what leaves the buffer.
        uint32_t consume;
        const char *dumped;
        const char *left; /* full dump afterwards */
    } cases[] = {
        {"two writes of 10 keep the last 16", twoTens, 0, 0, "456789abcdefghij", "456789abcdefghij"},
        {"one write of 20 keeps its first 16", {"0123456789abcdefghij"}, 0, 0, "0123456789abcdef",
         "0123456789abcdef"},
        {"L=-4 gives the last 4 written", twoTens, -4, 0, "ghij", "456789abcdefghij"},
        {"L=-10 wraps around the end", twoTens, -10, 0, "abcdefghij", "456789abcdefghij"},
        {"L=5 with consume takes the 5 oldest", twoTens, 5, 1, "45678", "9abcdefghij"},
        {"L=-4 with consume discards the oldest 4", twoTens, -4, 1, "ghij", "89abcdefghij"},
        {"L above the count gives all", {"abc"}, 100, 0, "abc", "abc"},
        {"L below minus the count gives all", {"abc"}, -100, 0, "abc", "abc"},
        {"INT32_MIN gives all", {"abc"}, INT32_MIN, 1, "abc", ""},
        {"empty buffer dumps nothing", {}, 0, 0, "", ""},
        {"consume of all empties it", {"abc", "de"}, 0, 1, "abcde", ""},
        {"exactly full", {"0123456789abcdef"}, 0, 0, "0123456789abcdef", "0123456789abcdef"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Buffer buf(16);
        for (const auto &w : c.writes)
            buf.write(w);
        EXPECT_EQ(buf.dump(c.length, c.consume), c.dumped);
        EXPECT_EQ(buf.dump(), c.left);
        EXPECT_EQ(buf.count(), strlen(c.left));
    }
}

TEST(LogBuffer, ResizeKeepsTheNewestBytesInOrder)
{
    struct Case {
        const char *what;
        std::vector<std::string> writes;
        uint32_t newSize;
        const char *kept;
        // Two more bytes after the resize show whether the write position and the new limit are
        // right. With 456789ab in 8 bytes, XY pushes out 45 and leaves 6789abXY.
        const char *afterWriteXY;
    } cases[] = {
        {"16 to 8 with 12 held keeps the newest 8", {"0123456789ab"}, 8, "456789ab", "6789abXY"},
        {"wrapped content grows to 32", {"0123456789", "abcdefghij"}, 32, "456789abcdefghij",
         "456789abcdefghijXY"},
        {"same size unwraps", {"0123456789", "abcdefghij"}, 16, "456789abcdefghij", "6789abcdefghijXY"},
        {"shrink to exactly the count", {"0123"}, 4, "0123", "23XY"},
        {"empty buffer", {}, 4, "", "XY"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Buffer buf(16);
        for (const auto &w : c.writes)
            buf.write(w);
        ASSERT_EQ(kvt_LogBufferResize(buf.b, c.newSize), KVT_OK);
        uint32_t size = 0;
        ASSERT_EQ(kvt_LogBufferInfoGet(buf.b, &size, nullptr), KVT_OK);
        EXPECT_EQ(size, c.newSize);
        EXPECT_EQ(buf.dump(), c.kept);
        buf.write("XY");
        EXPECT_EQ(buf.dump(), c.afterWriteXY);
    }
}

// Size 0 is a valid buffer that takes nothing: check, write and consume answer KVT_TABLE_EMPTY,
// distinct from the KVT_NOT_INITIALISED of a null one. A resize switches it on or off.
TEST(LogBuffer, SizeZeroIsDisabledUntilResized)
{
    Buffer zero(0);
    EXPECT_EQ(kvt_LogBufferCheck(zero.b), KVT_TABLE_EMPTY);
    EXPECT_EQ(kvt_LogBufferWrite(zero.b, "abc", 3), KVT_TABLE_EMPTY);
    EXPECT_EQ(zero.dump(), "");
    EXPECT_EQ(kvt_LogBufferConsume(zero.b, 1), KVT_TABLE_EMPTY);
    ASSERT_EQ(kvt_LogBufferResize(zero.b, 4), KVT_OK);
    zero.write("hello");
    EXPECT_EQ(zero.dump(), "hell");

    Buffer shrunk(8);
    shrunk.write("abc");
    ASSERT_EQ(kvt_LogBufferResize(shrunk.b, 0), KVT_OK);
    EXPECT_EQ(kvt_LogBufferCheck(shrunk.b), KVT_TABLE_EMPTY);
    EXPECT_EQ(kvt_LogBufferWrite(shrunk.b, "x", 1), KVT_TABLE_EMPTY);
}

TEST(LogBuffer, RefusesBadArgumentsWithTheirStatus)
{
    CaptureStderr();
    // A null address of the handle is KVT_INVALID_POINTER, while the address of a null handle, as
    // further down, is KVT_NOT_INITIALISED.
    EXPECT_EQ(kvt_LogBufferCreate(nullptr, 16), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_LogBufferDelete(nullptr), KVT_INVALID_POINTER);
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("Invalid pointer: pBuffer"), std::string::npos) << err;

    kvt_LogBufferS *none = nullptr;
    // A size that is refused must leave the handle null, so the delete that follows finds nothing
    // to free.
    EXPECT_EQ(kvt_LogBufferCreate(&none, 0x80000000u), KVT_PARAMETER_INVALID);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(kvt_LogBufferDelete(&none), KVT_NOT_INITIALISED);
    EXPECT_EQ(kvt_LogBufferCheck(nullptr), KVT_NOT_INITIALISED);
    EXPECT_EQ(kvt_LogBufferWrite(nullptr, "a", 1), KVT_NOT_INITIALISED);
    EXPECT_EQ(kvt_LogBufferConsume(nullptr, 0), KVT_NOT_INITIALISED);
    EXPECT_EQ(kvt_LogBufferResize(nullptr, 8), KVT_NOT_INITIALISED);
    EXPECT_EQ(kvt_LogBufferInfoGet(nullptr, nullptr, nullptr), KVT_NOT_INITIALISED);
    EXPECT_EQ(kvt_LogBufferDumpToFile(nullptr, stdout, 0, 0), 0u);

    Buffer buf(16);
    kvt_LogBufferS *kept = buf.b;
    // Creating over a live buffer has to leave the handle as it was, or the first buffer would be
    // lost.
    EXPECT_EQ(kvt_LogBufferCreate(&buf.b, 32), KVT_MULTIPLE_INIT_ATTEMPT);
    EXPECT_EQ(buf.b, kept);
    EXPECT_EQ(kvt_LogBufferResize(buf.b, 0xFFFFFFFFu), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_LogBufferWrite(buf.b, nullptr, 3), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_LogBufferWrite(buf.b, nullptr, 0), KVT_OK);
    buf.write("abc");
    EXPECT_EQ(kvt_LogBufferDumpToFile(buf.b, nullptr, 0, 1), 0u);
    EXPECT_EQ(buf.count(), 3u); /* nothing consumed without a FILE */
    EXPECT_EQ(kvt_LogBufferInfoGet(buf.b, nullptr, nullptr), KVT_OK);

    // Deleting also sets the handle to null, which makes the second delete report
    // KVT_NOT_INITIALISED and keeps the destructor of buf from freeing again.
    EXPECT_EQ(kvt_LogBufferDelete(&buf.b), KVT_OK);
    EXPECT_EQ(buf.b, nullptr);
    EXPECT_EQ(kvt_LogBufferDelete(&buf.b), KVT_NOT_INITIALISED);
}

TEST(LogBuffer, ConsumeDiscardsFromTheOldestEnd)
{
    Buffer buf(16);
    buf.write("0123456789");
    EXPECT_EQ(kvt_LogBufferConsume(buf.b, 3), KVT_OK);
    EXPECT_EQ(buf.dump(), "3456789");
    EXPECT_EQ(kvt_LogBufferConsume(buf.b, 100), KVT_OK);
    EXPECT_EQ(buf.count(), 0u);
    buf.write("abcdefghijklmnopqr"); /* wraps */
    // Zero means everything, the same as in a dump, not a call without effect.
    EXPECT_EQ(kvt_LogBufferConsume(buf.b, 0), KVT_OK);
    EXPECT_EQ(buf.count(), 0u);
    buf.write("xyz");
    EXPECT_EQ(buf.dump(), "xyz");
}

TEST(LogBuffer, DumpToPathAppends)
{
    char path[] = "/tmp/kvt_logbuf_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    Buffer buf(16);
    buf.write("one;");
    // Consuming the first text means the second dump writes only its own four bytes, so the file
    // ends up with 8 and not 12.
    EXPECT_EQ(kvt_LogBufferDumpToPath(buf.b, path, 0, 1), 4u);
    buf.write("two;");
    EXPECT_EQ(kvt_LogBufferDumpToPath(buf.b, path, 0, 0), 4u);
    FILE *f = fopen(path, "r");
    ASSERT_NE(f, nullptr);
    char text[32] = {};
    EXPECT_EQ(fread(text, 1, sizeof text - 1, f), 8u);
    fclose(f);
    unlink(path);
    EXPECT_STREQ(text, "one;two;");
    // A path that cannot be opened writes 0 bytes and must not consume, although consume is 1: the
    // count is still 4 at the end.
    EXPECT_EQ(kvt_LogBufferDumpToPath(buf.b, "/nonexistent-dir/x/y", 0, 1), 0u);
    EXPECT_EQ(kvt_LogBufferDumpToPath(buf.b, nullptr, 0, 1), 0u);
    EXPECT_EQ(buf.count(), 4u);
}

/* Random writes, dumps, consumes and resizes against a plain string model. */
TEST(LogBuffer, AgreesWithAModelUnderRandomOperations)
{
    std::mt19937 rng(20240611);
    auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    uint32_t size = 64;
    Buffer buf(size);
    std::string model;
    // Runs on across writes so that neighbouring bytes differ and lost, doubled or shifted bytes
    // show in the comparison; the text repeats only after 90 characters.
    uint64_t serial = 0;

    for (int step = 0; step < 20000; ++step) {
        SCOPED_TRACE(step);
        switch (pick(0, 9)) {
        case 0: case 1: case 2: case 3: case 4: {
            std::string s;
            // Up to 20 more than the buffer holds, so single writes that are cut occur as well.
            uint32_t n = pick(0, size + 20);
            for (uint32_t i = 0; i < n; ++i)
                s.push_back(static_cast<char>('!' + (serial++ % 90)));
            buf.write(s);
            // Models the two limits in their order: the write loses its tail beyond size, then the
            // oldest bytes make room. At size 64 a write of 70 leaves exactly its first 64 bytes.
            model += s.substr(0, std::min<size_t>(s.size(), size));
            if (model.size() > size)
                model.erase(0, model.size() - size);
            break;
        }
        case 5: case 6: {
            // Ranges from -(size + 1) to size + 1, for example -65 to 65 at size 64, and so
            // reaches just past a full buffer on both sides.
            auto length = static_cast<int32_t>(pick(0, 2 * size + 2)) - static_cast<int32_t>(size + 1);
            uint32_t consume = pick(0, 1);
            const size_t count = model.size();
            // Number of bytes the dump should give: the whole count for 0 or too large a length,
            // otherwise its magnitude limited to the count. Widening to 64 bits before negating
            // keeps even INT32_MIN in range.
            size_t n = length >= 0 ? ((length > 0 && static_cast<size_t>(length) < count) ? length : count)
                                   : std::min<size_t>(static_cast<size_t>(-static_cast<int64_t>(length)), count);
            std::string expected = length >= 0 ? model.substr(0, n) : model.substr(count - n);
            ASSERT_EQ(buf.dump(length, consume), expected);
            if (consume)
                model.erase(0, n);
            break;
        }
        case 7: {
            uint32_t n = pick(0, size);
            ASSERT_EQ(kvt_LogBufferConsume(buf.b, n), KVT_OK);
            model.erase(0, n == 0 ? model.size() : std::min<size_t>(n, model.size()));
            break;
        }
        case 8: {
            // Never 0: a disabled buffer answers writes with KVT_TABLE_EMPTY, which Buffer::write
            // would report as a failure.
            size = pick(1, 128);
            ASSERT_EQ(kvt_LogBufferResize(buf.b, size), KVT_OK);
            if (model.size() > size)
                model.erase(0, model.size() - size);
            break;
        }
        default:
            ASSERT_EQ(buf.dump(), model);
            break;
        }
        ASSERT_EQ(buf.count(), model.size());
    }
}

/* Writers, a consuming reader and a resizer at once: every record stays
 * whole, comes out at most once and in each writer's order. */
TEST(LogBuffer, ConcurrentWritersReaderAndResizerKeepRecordsWhole)
{
    constexpr int WRITERS = 4;
    constexpr int RECORDS = 3000;
    constexpr size_t RECORD_LEN = 10; /* "W<k>-<seq6>\n" */
    Buffer buf(1000);
    std::atomic<int> running{WRITERS};
    std::vector<std::thread> writers;
    for (int k = 0; k < WRITERS; ++k) {
        writers.emplace_back([&, k] {
            char rec[16];
            for (int i = 0; i < RECORDS; ++i) {
                snprintf(rec, sizeof rec, "W%d-%06d\n", k, i);
                kvt_LogBufferWrite(buf.b, rec, RECORD_LEN);
            }
            --running;
        });
    }
    std::thread resizer([&] {
        // These sizes, and the initial 1000, are multiples of RECORD_LEN. Old bytes are therefore
        // dropped in whole records: 30 bytes hold exactly the newest three. A size such as 35
        // would cut a record and fail the checks below.
        const uint32_t sizes[] = {500, 2000, 1000, 30};
        for (int i = 0; running > 0; ++i) {
            kvt_LogBufferResize(buf.b, sizes[i % 4]);
            std::this_thread::yield();
        }
    });
    std::string taken;
    while (running > 0)
        taken += buf.dump(0, 1);
    for (auto &t : writers)
        t.join();
    resizer.join();
    // Takes what was written between the last dump of the loop and the end of the writers; it has
    // to follow the joins.
    taken += buf.dump(0, 1);

    ASSERT_EQ(taken.size() % RECORD_LEN, 0u);
    int last[WRITERS] = {-1, -1, -1, -1};
    for (size_t pos = 0; pos < taken.size(); pos += RECORD_LEN) {
        std::string rec = taken.substr(pos, RECORD_LEN);
        int k = -1;
        int seq = -1;
        char nl = 0;
        ASSERT_EQ(sscanf(rec.c_str(), "W%1d-%6d%c", &k, &seq, &nl), 3) << rec;
        ASSERT_TRUE(k >= 0 && k < WRITERS && nl == '\n') << rec;
        // Strictly rising numbers rule out doubled and reordered records. Gaps are allowed, since
        // old records are overwritten when the reader falls behind. Starting last at -1 lets
        // record 0 pass.
        EXPECT_GT(seq, last[k]);
        last[k] = seq;
    }
    EXPECT_GT(*std::max_element(std::begin(last), std::end(last)), 0);
}

/* ================= printing of one record ================= */

kvt_LogMsgS record(uint32_t type, uint32_t id, const char *text, std::initializer_list<kvt_WordT> words = {})
{
    // Zeroes the message, so words a caller leaves out read as 0 and the time is 0 unless set
    // later.
    kvt_LogMsgS msg{};
    msg.logMsgType = type;
    msg.eNumId = id;
    snprintf(msg.text, sizeof msg.text, "%s", text);
    std::copy(words.begin(), words.end(), msg.args);
    return msg;
}

// Prints one record and returns what reached the FILE. Stdout is captured around the same call; a
// caller that does not ask for it states that nothing should go there, and the check is made here.
std::string printed(const kvt_LogMsgS &msg, std::string *onStdout = nullptr)
{
    CaptureStdout();
    std::string out = kvt_TestCaptureDump([&](FILE *f) { kvt_LogMsgPrint(&msg, f); });
    std::string so = GetCapturedStdout();
    if (onStdout != nullptr)
        *onStdout = so;
    else
        EXPECT_EQ(so, "");
    return out;
}

TEST(LogRecordPrint, EachIdRangeHasItsForm)
{
    // Low ids list the six words after the text as signed 32-bit values, labelled a_ with the id
    // plus 0, 10, 20 and so on up to 50: for id 2 the word 0xFFFFFFFF prints as a_2=-1 and
    // 0x100000002 as a_12=2. Some ids in the higher ranges join the low halves of the first two
    // words into one signed 64-bit number, first word on top: 0xFFFFFFFF and 0xFFFFFFFE give -2.
    // The other ids print the text alone.
    struct Case {
        uint32_t id;
        const char *text;
        std::initializer_list<kvt_WordT> words;
        const char *expected;
    } cases[] = {
        {5, "v=7", {7, 8, 9, 0, 0, 0}, "v=7 a_5=7, a_15=8, a_25=9, a_35=0, a_45=0, a_55=0\r\n"},
        {2, "lo", {0xFFFFFFFFu, 0x100000002ull, 0x80000000u, 4, 5, 6},
         "lo a_2=-1, a_12=2, a_22=-2147483648, a_32=4, a_42=5, a_52=6\r\n"},
        {9999, "hi", {}, "hi a_9999=0, a_10009=0, a_10019=0, a_10029=0, a_10039=0, a_10049=0\r\n"},
        {20000, "off=", {0xFFFFFFFFu, 0xFFFFFFFEu}, "off=-2\r\n"},
        {14706, "max=", {0x7FFFFFFFu, 0xFFFFFFFFu}, "max=9223372036854775807\r\n"},
        {25400, "v=", {0xABCD00000000ull, 5}, "v=5\r\n"}, /* only the low halves of the words count */
        {23007, "min=", {0x80000000u, 0}, "min=-9223372036854775808\r\n"},
        {20001, "plain", {1, 2}, "plain\r\n"},
        {11000, "first", {}, "first\r\n"},
        {39999, "last", {}, "last\r\n"},
        {50000, "t50000", {}, "t50000\r\n"},
        {89999, "t89999", {}, "t89999\r\n"},
        {90000, "t90000", {}, "t90000\r\n"},
        {94900, "t94900", {}, "t94900\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(printed(record(KVT_LOG_MSG_ENUM, c.id, c.text, c.words)), c.expected);
    }
}

TEST(LogRecordPrint, UnhandledIdsAndKindsGoToStdoutOnly)
{
    // The ids include both edges of the gaps: 10000 and 10999 lie between the handled 9999 and
    // 11000, 40000 and 49999 between 39999 and 50000. The last one prints as -1, because the
    // message shows the id as a signed int.
    for (uint32_t id : {0u, 1u, 10000u, 10500u, 10999u, 40000u, 49999u, 94901u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(id);
        std::string so;
        EXPECT_EQ(printed(record(KVT_LOG_MSG_ENUM, id, "x"), &so), "");
        EXPECT_EQ(so, "\nkvt_MsgQLogTaskFn: msg.logMsgType=0, Unhandled Enum=" + std::to_string(static_cast<int>(id)) +
                          "\r\n");
    }
    std::string so;
    EXPECT_EQ(printed(record(KVT_LOG_MSG_TEXT, 2, "x"), &so), "");
    EXPECT_EQ(so, "kvt_MsgQLogTaskFn: Unknown msg.logMsgType=1, msg.eNumId=2\n");
    EXPECT_EQ(printed(record(7, 50000, "x"), &so), "");
    EXPECT_EQ(so, "kvt_MsgQLogTaskFn: Unknown msg.logMsgType=7, msg.eNumId=50000\n");
}

TEST(LogRecordPrint, TextMessageCarriesItsWallClockTime)
{
    kvt_LogMsgS msg = record(KVT_LOG_MSG_TEXT, 1, "hello");
    msg.time = {1700000000u, 345u};
    EXPECT_EQ(printed(msg), "[1700000000.000000345] hello\r\n");
}

TEST(LogRecordPrint, AnUnterminatedTextIsCutAt252)
{
    kvt_LogMsgS msg{};
    // logMsgType stays 0, which is KVT_LOG_MSG_ENUM, and the fill below leaves no terminator in
    // the text array; the printer has to stop by length alone.
    msg.eNumId = 50000;
    memset(msg.text, 'q', sizeof msg.text);
    EXPECT_EQ(printed(msg), std::string(252, 'q') + "\r\n");
}

/* ================= log queue and log task ================= */

std::string queueBufferText()
{
    return kvt_TestCaptureDump([](FILE *f) { kvt_LogToMsgQBufferDumpToFile(f, 0, 0); });
}

/* Runs fn on its own thread; false when it has not finished after limit. */
bool finishesWithin(seconds limit, std::function<void()> fn)
{
    // Shared and captured by value, because a thread that overruns the limit is detached and may
    // set the flag after this function has returned.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t([fn, done] {
        fn();
        *done = true;
    });
    auto until = steady_clock::now() + limit;
    while (!*done && steady_clock::now() < until)
        std::this_thread::sleep_for(milliseconds(10));
    if (*done) {
        t.join();
        return true;
    }
    t.detach();
    return false;
}

// Runs each test against a live queue and task printing to out, whose gate lets a test hold the
// task inside a print. Set-up and shutdown frame every test of this fixture, so the tests do not
// shut down themselves.
class LogQueue : public testing::Test {
protected:
    kvt_TestLogFile out;
    void SetUp() override { ASSERT_EQ(kvt_SetupLogToMsgQ(out.file()), KVT_OK); }
    void TearDown() override
    {
        out.openGate();
        EXPECT_EQ(kvt_ShutdownLogToMsgQ(out.file()), KVT_OK);
    }
    /* Sends a marker and waits until the task has printed everything before it. */
    void drain()
    {
        // Static, so each mark differs from the ones before it and the wait cannot be met by an
        // earlier mark in the same output.
        static int serial = 0;
        std::string mark = "-- mark " + std::to_string(++serial) + " --";
        // 336 is the result of a successful send throughout these tests; failures give 0 or a
        // status value instead.
        ASSERT_EQ(kvt_LogToMsgQ(50000, "%s", kvt_W(mark.c_str())), 336);
        ASSERT_TRUE(out.waitFor(mark + "\r\n"));
    }
};

TEST_F(LogQueue, TheTaskPrintsEachIdRangeInItsForm)
{
    struct Case {
        int id;
        const char *format;
        std::initializer_list<kvt_WordT> words;
        const char *expected; /* "" when nothing goes to the FILE */
    } cases[] = {
        {5, "v=%d", {7, 8, 9, 0, 0, 0}, "v=7 a_5=7, a_15=8, a_25=9, a_35=0, a_45=0, a_55=0\r\n"},
        {20000, "off=", {0xFFFFFFFFu, 0xFFFFFFFEu}, "off=-2\r\n"},
        {20001, "p%u", {3}, "p3\r\n"},
        {60000, "s=%s %ld", {kvt_W("str"), kvt_W(-5L)}, "s=str -5\r\n"},
        {90000, "end %x", {255}, "end ff\r\n"},
        {10500, "never", {}, ""},
        {94901, "never", {}, ""},
        {50001, nullptr, {}, "\r\n"},
    };
    std::string expected;
    for (const auto &c : cases) {
        kvt_WordT w[6] = {};
        std::copy(c.words.begin(), c.words.end(), w);
        EXPECT_EQ(kvt_LogToMsgQ(c.id, c.format, w[0], w[1], w[2], w[3], w[4], w[5]), 336) << c.id;
        expected += c.expected;
    }
    drain();
    std::string text = out.text();
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    EXPECT_EQ(text.find("never"), std::string::npos);

    /* Everything printed, the unhandled lines too, is kept in the log-queue buffer. */
    std::string kept = queueBufferText();
    EXPECT_NE(kept.find("off=-2\r\n"), std::string::npos);
    EXPECT_NE(kept.find("\nkvt_MsgQLogTaskFn: msg.logMsgType=0, Unhandled Enum=10500\r\n"), std::string::npos);
    EXPECT_NE(kept.find("Unhandled Enum=94901\r\n"), std::string::npos);
}

// A format of 253 characters is accepted and one of 254 is refused with 0, while the stored text
// ends at 252 in either accepted case. The 400-character argument is a temporary that is gone
// after its statement, so the text must be expanded during the send and not later in the task.
TEST_F(LogQueue, FormatLengthIsLimited)
{
    std::string f253(253, 'a');
    std::string f254(254, 'b');
    CaptureStdout();
    EXPECT_EQ(kvt_LogToMsgQ(50000, f254.c_str()), 0);
    EXPECT_EQ(GetCapturedStdout(), "kvt_LogToMsgQ: String length exceeds MAX_FMT_LEN configuration!\n");
    EXPECT_EQ(kvt_LogToMsgQ(50000, f253.c_str()), 336);
    /* the expanded text is at most 252 characters */
    EXPECT_EQ(kvt_LogToMsgQ(50000, "%s", kvt_W(std::string(400, 'c').c_str())), 336);
    drain();
    std::string text = out.text();
    EXPECT_NE(text.find(std::string(252, 'a') + "\r\n"), std::string::npos);
    EXPECT_EQ(text.find(std::string(253, 'a')), std::string::npos);
    EXPECT_NE(text.find(std::string(252, 'c') + "\r\n"), std::string::npos);
    EXPECT_EQ(text.find('b'), std::string::npos);
}

TEST_F(LogQueue, Log3PutsTimeCallerAndLineBeforeTheFormat)
{
    EXPECT_EQ(kvt_Log3ToMsgQ(50000, "v=%d", 5, 0, 0, 0, 0, 0, reinterpret_cast<const void *>(0x1234), 77), 336);
    EXPECT_EQ(kvt_Log3ToMsgQ(50000, nullptr, 0, 0, 0, 0, 0, 0, nullptr, 65535), 336);
    // At 220 characters the format is accepted by itself but leaves no room for the prefix: the
    // message is still sent, without time and ids, and the reason goes to stderr.
    std::string longFormat(220, 'L');
    CaptureStderr();
    EXPECT_EQ(kvt_Log3ToMsgQ(50000, longFormat.c_str(), 0, 0, 0, 0, 0, 0, nullptr, 1), 336);
    EXPECT_EQ(GetCapturedStderr(), "kvt_Log3ToMsgQ: Formatted length too long (220 >= MAX_FMT_LEN=256); cannot "
                                   "add time and ids.\n");
    drain();
    std::string text = out.text();
    /* each line: "[" wall-clock seconds "." nine digits ", " caller ":" line "]" */
    auto stamped = [&](const std::string &tail) {
        // Finds the fixed tail, steps back to the nearest bracket and parses the stamp from there.
        // The parse has to end exactly where the tail starts, and the seconds must be past
        // 1600000000, which a clock counting from boot would not reach.
        size_t at = text.find(tail);
        if (at == std::string::npos)
            return false;
        size_t start = text.rfind('[', at);
        size_t pos = start;
        uint64_t sec = 0;
        uint32_t nsec = 0;
        return start != std::string::npos && kvt_TestParseStamp(text, pos, sec, nsec) && pos == at &&
               sec > 1600000000u;
    };
    EXPECT_TRUE(stamped(", 0x1234:77] v=5\r\n")) << text;
    EXPECT_TRUE(stamped(", (nil):65535]\r\n")) << text;
    EXPECT_NE(text.find(longFormat + "\r\n"), std::string::npos);
}

TEST_F(LogQueue, FullQueueIsReportedOnceUntilASendSucceeds)
{
    // Round 0 overflows with a formatted message and round 1 with a null format, each of which has
    // its own report text.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const bool formatted = round == 0;
        out.closeGate();
        ASSERT_EQ(kvt_LogToMsgQ(50000, "held"), 336);
        ASSERT_TRUE(out.waitBlocked()); /* the task is stuck printing "held" */
        // The task has already taken "held" off the queue, so exactly KVT_LOG_QUEUE_SLOTS more
        // messages fit. Without the wait above, the number that fits would depend on timing.
        for (uint32_t i = 0; i < KVT_LOG_QUEUE_SLOTS; ++i)
            ASSERT_EQ(kvt_LogToMsgQ(50000, "fill %d", i), 336) << i;
        kvt_TestFdCapture err;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(kvt_LogToMsgQ(50000, formatted ? "over" : nullptr), static_cast<int>(KVT_MSGQ_SEND_FAILED));
        // One report covers both kinds of message: in round 1 this formatted send fails as well,
        // yet only the non-formatted text appears.
        EXPECT_EQ(kvt_LogToMsgQ(7, "other"), static_cast<int>(KVT_MSGQ_SEND_FAILED));
        EXPECT_EQ(err.text(), formatted ? "\n***** LogQ Full for Formatted (printed once)\n"
                                                 : "\n***** LogQ Full for Non-Formatted (printed once)\n");
        out.openGate();
        // The last fill message of this round; the same text was printed in round 0, hence the
        // count round + 1.
        ASSERT_TRUE(out.waitFor("fill 127\r\n", round + 1));
        drain(); /* a successful send clears the report for the next round */
    }
    EXPECT_EQ(out.text().find("over"), std::string::npos);
}

TEST_F(LogQueue, DisableRefusesSendsAndKeepsQueuedMessagesUntilReEnabled)
{
    out.closeGate();
    ASSERT_EQ(kvt_LogToMsgQ(50000, "before"), 336);
    ASSERT_TRUE(out.waitBlocked());
    ASSERT_EQ(kvt_LogToMsgQ(50000, "queued 1"), 336);
    ASSERT_EQ(kvt_LogToMsgQ(50000, "queued 2"), 336);
    EXPECT_EQ(kvt_DisableLogToMsgQ(), 0);
    EXPECT_EQ(kvt_LogToMsgQ(50000, "refused"), static_cast<int>(KVT_NOT_RUNNING));
    out.openGate();
    ASSERT_TRUE(out.waitFor("before\r\n"));
    std::this_thread::sleep_for(milliseconds(1500)); /* the task idles while disabled */
    EXPECT_EQ(out.text().find("queued"), std::string::npos);

    EXPECT_EQ(kvt_ReEnableLogToMsgQ(), 0);
    EXPECT_TRUE(out.waitFor("queued 1\r\nqueued 2\r\n"));
    EXPECT_EQ(kvt_LogToMsgQ(50000, "after"), 336);
    EXPECT_TRUE(out.waitFor("after\r\n"));
    EXPECT_EQ(out.text().find("refused"), std::string::npos);
}

TEST_F(LogQueue, SetupTwiceIsRefused)
{
    EXPECT_EQ(kvt_SetupLogToMsgQ(nullptr), KVT_MULTIPLE_INIT_ATTEMPT);
    drain(); /* still working */
}

/* The thread whose system name is comm, or 0. */
pid_t threadNamed(const std::string &comm)
{
    pid_t tid = 0;
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return 0;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::string path = std::string("/proc/self/task/") + e->d_name + "/comm";
        FILE *f = fopen(path.c_str(), "r");
        if (f == nullptr)
            continue;
        char name[32] = {};
        if (fgets(name, sizeof name, f) != nullptr && std::string(name) == comm + "\n")
            tid = static_cast<pid_t>(atoi(e->d_name));
        fclose(f);
    }
    closedir(dir);
    return tid;
}

TEST_F(LogQueue, TaskIsTheNamedLowPriorityFifoTask)
{
    /* the system name holds the first 15 characters of the task name; the
     * task names itself once it runs */
    pid_t tid = 0;
    // Up to 1000 tries 10 ms apart, about ten seconds, because setup can return before the task
    // has named itself.
    for (int i = 0; i < 1000 && tid == 0; ++i) {
        tid = threadNamed("kvLogToMsgQTask");
        if (tid == 0)
            std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_NE(tid, 0);
    // Linux grants SCHED_FIFO only to privileged processes or within the real-time priority limit,
    // so the result depends on the rights of the test run.
    EXPECT_EQ(sched_getscheduler(tid), SCHED_FIFO);
    sched_param param{};
    ASSERT_EQ(sched_getparam(tid, &param), 0);
    EXPECT_EQ(param.sched_priority, 55);
}

TEST_F(LogQueue, StatsAreNotKept)
{
    EXPECT_GT(kvt_LogToMsgQPrintStats(out.file()), 0);
    fflush(out.file());
    EXPECT_EQ(out.text(), "kvt_LogToMsgQPrintStats: Error stats not enabled\n");
    CaptureStderr();
    kvt_LogToMsgQPrintStats(nullptr);
    EXPECT_EQ(GetCapturedStderr(), "kvt_LogToMsgQPrintStats: NULL argument\n");
}

TEST_F(LogQueue, QueueBufferWrappersReachTheLogQueueBuffer)
{
    uint32_t size = 0;
    uint32_t count = 0;
    ASSERT_EQ(kvt_LogToMsgQBufferInfoGet(&size, &count), KVT_OK);
    EXPECT_EQ(size, KVT_LOG_BUFFER_SIZE);
    ASSERT_EQ(kvt_LogToMsgQBufferConsume(0), KVT_OK);
    kvt_LogPrintf(nullptr, "copy %d;", 1);
    EXPECT_EQ(queueBufferText(), "copy 1;");
    ASSERT_EQ(kvt_LogToMsgQBufferResize(4), KVT_OK);
    EXPECT_EQ(queueBufferText(), "y 1;");

    char path[] = "/tmp/kvt_logq_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Dumps the newest two bytes, "1;", and consumes the oldest two, "y ", so the buffer is left
    // with "1;" as well.
    EXPECT_EQ(kvt_LogToMsgQBufferDumpToPath(path, -2, 1), 2u);
    EXPECT_EQ(kvt_LogToMsgQBufferDumpToPath("/nonexistent-dir/q", 0, 0), 0u);
    EXPECT_EQ(kvt_LogToMsgQBufferDumpToPath(nullptr, 0, 0), 0u);
    FILE *f = fopen(path, "r");
    ASSERT_NE(f, nullptr);
    char text[8] = {};
    fread(text, 1, sizeof text - 1, f);
    fclose(f);
    unlink(path);
    EXPECT_STREQ(text, "1;");
    ASSERT_EQ(kvt_LogToMsgQBufferInfoGet(nullptr, &count), KVT_OK);
    EXPECT_EQ(count, 2u); /* the two oldest were consumed */
}

// Uses no fixture, because a queue must not be running. A shutdown without one counts as success
// and only leaves a note on stdout.
TEST(LogQueueLifecycle, WithoutSetUpSendsAreRefusedAndShutdownSaysSo)
{
    EXPECT_EQ(kvt_LogToMsgQ(5, "x"), static_cast<int>(KVT_NOT_RUNNING));
    EXPECT_EQ(kvt_LogToMsgQBufferInfoGet(nullptr, nullptr), KVT_NOT_INITIALISED);
    CaptureStdout();
    EXPECT_EQ(kvt_ShutdownLogToMsgQ(nullptr), KVT_OK);
    EXPECT_EQ(GetCapturedStdout(), "kvt_ShutdownLogToMsgQ: Logging queue does not exist\n");
}

TEST(LogQueueLifecycle, ShutdownDoesNotHangOnAFullQueueOfADisabledTask)
{
    kvt_TestLogFile out;
    ASSERT_EQ(kvt_SetupLogToMsgQ(out.file()), KVT_OK);
    out.closeGate();
    ASSERT_EQ(kvt_LogToMsgQ(50000, "held"), 336);
    ASSERT_TRUE(out.waitBlocked());
    for (uint32_t i = 0; i < KVT_LOG_QUEUE_SLOTS; ++i)
        ASSERT_EQ(kvt_LogToMsgQ(50000, "fill"), 336);
    // Disabling has to happen while the task is still held; opening the gate first would let it
    // start emptying the queue.
    kvt_DisableLogToMsgQ();
    out.openGate(); /* the task prints "held", then idles: the queue stays full */
    ASSERT_TRUE(out.waitFor("held\r\n"));
    // Starts as a failure so that a shutdown that has not returned cannot pass the status check.
    kvt_StatusE st = KVT_ERROR;
    EXPECT_TRUE(finishesWithin(seconds(60), [&] { st = kvt_ShutdownLogToMsgQ(out.file()); }));
    EXPECT_EQ(st, KVT_OK);
    EXPECT_EQ(kvt_LogToMsgQ(50000, "x"), static_cast<int>(KVT_NOT_RUNNING));
}

// Here the task cannot even reach its next message, as the gate stays closed during the shutdown.
// Setting up again afterwards shows that no state of the stuck queue or task stops a new one.
TEST(LogQueueLifecycle, ShutdownDoesNotHangOnAFullQueueWhileTheTaskIsStuckPrinting)
{
    kvt_TestLogFile out;
    ASSERT_EQ(kvt_SetupLogToMsgQ(out.file()), KVT_OK);
    out.closeGate();
    ASSERT_EQ(kvt_LogToMsgQ(50000, "held"), 336);
    ASSERT_TRUE(out.waitBlocked());
    for (uint32_t i = 0; i < KVT_LOG_QUEUE_SLOTS; ++i)
        ASSERT_EQ(kvt_LogToMsgQ(50000, "fill"), 336);
    kvt_StatusE st = KVT_ERROR;
    EXPECT_TRUE(finishesWithin(seconds(60), [&] { st = kvt_ShutdownLogToMsgQ(nullptr); }));
    EXPECT_EQ(st, KVT_OK);
    /* set up again afterwards: a fresh queue and task */
    kvt_TestLogFile again;
    ASSERT_EQ(kvt_SetupLogToMsgQ(again.file()), KVT_OK);
    ASSERT_EQ(kvt_LogToMsgQ(50000, "again"), 336);
    EXPECT_TRUE(again.waitFor("again\r\n"));
    EXPECT_EQ(kvt_ShutdownLogToMsgQ(again.file()), KVT_OK);
}

TEST(LogQueueLifecycle, TheCallersFileIsNeverClosed)
{
    kvt_TestLogFile a;
    kvt_TestLogFile b;
    ASSERT_EQ(kvt_SetupLogToMsgQ(a.file()), KVT_OK);
    kvt_LogToMsgQPrint("to a");
    CaptureStderr();
    EXPECT_EQ(kvt_ChangeLogToMsgQFilePtr(nullptr), KVT_INVALID_POINTER);
    EXPECT_NE(GetCapturedStderr().find("kvt_ChangeLogToMsgQFilePtr: NULL pointer"), std::string::npos);
    EXPECT_EQ(kvt_ChangeLogToMsgQFilePtr(b.file()), KVT_OK);
    kvt_LogToMsgQPrint("to b");
    ASSERT_EQ(kvt_LogToMsgQ(50000, "queued to b"), 336);
    EXPECT_TRUE(b.waitFor("queued to b\r\n"));

    /* a is still open and usable by its owner */
    EXPECT_GE(fputs("owner;", a.file()), 0);
    EXPECT_EQ(fflush(a.file()), 0);
    EXPECT_EQ(a.text().substr(0, 6), "to a\r\n");
    EXPECT_EQ(a.text().substr(a.text().size() - 6), "owner;");

    EXPECT_EQ(kvt_ShutdownLogToMsgQ(b.file()), KVT_OK);
    EXPECT_GE(fputs("still open", b.file()), 0);
    EXPECT_EQ(fflush(b.file()), 0);
    EXPECT_NE(b.text().find("to b\r\n"), std::string::npos);
    EXPECT_NE(b.text().find("still open"), std::string::npos);

    /* a real stream: its descriptor survives the change and the shutdown */
    FILE *real = tmpfile();
    ASSERT_NE(real, nullptr);
    ASSERT_EQ(kvt_SetupLogToMsgQ(real), KVT_OK);
    EXPECT_EQ(kvt_ChangeLogToMsgQFilePtr(a.file()), KVT_OK);
    // F_GETFD fails with -1 on a closed descriptor, so this tells whether the stream is still open
    // without writing to it.
    EXPECT_NE(fcntl(fileno(real), F_GETFD), -1);
    EXPECT_EQ(kvt_ShutdownLogToMsgQ(nullptr), KVT_OK);
    EXPECT_NE(fcntl(fileno(real), F_GETFD), -1);
    EXPECT_EQ(fclose(real), 0);
}

/* Printing threads while the owner swaps the log output FILE and closes each
 * old one at once: the library must be done with a FILE when the change
 * returns. */
TEST(LogQueueLifecycle, ChangedFileIsNoLongerWrittenOnceTheChangeReturns)
{
    auto first = std::make_unique<kvt_TestLogFile>();
    ASSERT_EQ(kvt_SetupLogToMsgQ(first->file()), KVT_OK);
    std::atomic<bool> stop{false};
    std::vector<std::thread> printers;
    for (int k = 0; k < 3; ++k) {
        printers.emplace_back([&, k] {
            for (int i = 0; !stop; ++i) {
                kvt_LogToMsgQPrint("printer %d line %d", k, i);
                kvt_LogToMsgQ(50000, "queued %d line %d", k, i);
            }
        });
    }
    std::vector<std::unique_ptr<kvt_TestLogFile>> old;
    std::unique_ptr<kvt_TestLogFile> current = std::move(first);
    for (int round = 0; round < 30; ++round) {
        auto next = std::make_unique<kvt_TestLogFile>();
        ASSERT_EQ(kvt_ChangeLogToMsgQFilePtr(next->file()), KVT_OK);
        fflush(current->file()); /* what the library wrote before the change */
        // The flush has to come before this, or text buffered before the change would be taken for
        // a late write.
        current->retire();
        current->close(); /* the owner closes it: any later write would be a use after free */
        // Kept until the printers have been joined, so that late writes are counted over the whole
        // run and not just up to this round.
        old.push_back(std::move(current));
        current = std::move(next);
        std::this_thread::sleep_for(milliseconds(5));
    }
    stop = true;
    for (auto &t : printers)
        t.join();
    EXPECT_EQ(kvt_ShutdownLogToMsgQ(current->file()), KVT_OK);
    for (auto &f : old)
        EXPECT_EQ(f->lateWrites(), 0);
    EXPECT_NE(current->text().find("printer"), std::string::npos);
}

/* Senders and printers keep going while the log queue is set up and shut
 * down again and again: neither the queue nor the log-queue buffer may be
 * freed under them. */
TEST(LogQueueLifecycle, SetupAndShutdownWhileOtherThreadsLog)
{
    kvt_TestLogFile out;
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> senders;
    for (int k = 0; k < 3; ++k) {
        senders.emplace_back([&, k] {
            for (int i = 0; !stop; ++i) {
                // Ids from 5000 belong to the range whose lines list the words, which is why the
                // final check looks for a_5000= as proof that a message of the first sender was
                // printed.
                int r = kvt_LogToMsgQ(5000 + k, "sender %d", i);
                // Depending on the moment, a send succeeds, finds no running queue or finds it
                // full; anything else counts as an error.
                if (r != 336 && r != static_cast<int>(KVT_NOT_RUNNING) && r != static_cast<int>(KVT_MSGQ_SEND_FAILED))
                    ++bad;
                kvt_LogPrintf(nullptr, "printer %d %d\n", k, i);
                kvt_LogToMsgQBufferInfoGet(nullptr, nullptr);
                if (i % 64 == 0)
                    std::this_thread::yield();
            }
        });
    }
    CaptureStderr(); /* full-queue reports */
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(kvt_SetupLogToMsgQ(out.file()), KVT_OK);
        std::this_thread::sleep_for(milliseconds(50));
        ASSERT_EQ(kvt_ShutdownLogToMsgQ(out.file()), KVT_OK);
    }
    stop = true;
    for (auto &t : senders)
        t.join();
    GetCapturedStderr();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_NE(out.text().find("a_5000="), std::string::npos);
}

/* A user that read the epoch before a replace but counted itself in only
 * after that replace had drained its counter holds the new pointer: the next
 * replace must wait for it before handing that pointer back to be freed. */
TEST(LogSlot, UserDelayedInsideAcquireIsWaitedForByTheNextReplace)
{
    kvt_LogSlot<int> slot;
    int a = 1, b = 2, c = 3;
    EXPECT_EQ(slot.replace(&a), nullptr);

    kvt_LogSlotProbe<int> user{slot};
    user.readEpoch();              /* the user starts acquire() ... */
    EXPECT_EQ(slot.replace(&b), &a); /* ... a replace runs to its end ... */
    user.countIn();                /* ... and the user goes on */
    user.loadPointer();
    // The user is counted under the parity it read before the replace but holds the pointer which
    // that replace stored.
    ASSERT_EQ(user.held, &b);

    std::atomic<int *> handedBack{nullptr};
    std::atomic<bool> done{false};
    std::thread owner([&] {
        handedBack = slot.replace(&c);
        done = true;
    });
    // The sleep gives a replace that does not wait the time to finish. One that waits is still
    // blocked here however slow the machine, so the check does not fail by timing.
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_FALSE(done.load()) << "the pointer a user still holds was handed back";
    user.release();
    owner.join();
    EXPECT_EQ(handedBack.load(), &b);

    /* Plain users of either epoch parity are waited for as well. */
    for (int round = 0; round < 3; ++round) {
        kvt_LogSlotProbe<int> u{slot};
        u.readEpoch();
        u.countIn();
        u.loadPointer();
        std::atomic<bool> finished{false};
        std::thread o([&] {
            // Stores whichever of the two pointers the user does not hold, so every round is a
            // real change: c, a and c are held in turn.
            slot.replace(u.held == &a ? &c : &a);
            finished = true;
        });
        std::this_thread::sleep_for(milliseconds(50));
        EXPECT_FALSE(finished.load()) << round;
        // Must come before the join, since the thread cannot finish while the user is counted in.
        u.release();
        o.join();
    }
}

} // namespace
