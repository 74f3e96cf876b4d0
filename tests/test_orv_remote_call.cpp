/*
 * Makes the client calls ovVQXCallTodChangeEvent and ovVQXSendEsmcPduPacket over a Unix socket in
 * a temporary directory, and checks the bytes that arrive as well as the result the caller gets. A
 * test that needs a server starts it with startTod, may set its answer for a function, makes the
 * call and reads the recorded calls back. Socket paths, time-outs, the record failure hook and the
 * sent flag outlive a test, so the fixture puts them back. One test plays the server by hand to
 * send malformed replies, and the last two work on records and settings alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "kvt.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

/* A private directory for the sockets of one test, removed afterwards. */
class RemoteCall : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X in place, so the template must be a writable array and dir
        // can take the name only after the call.
        char tmpl[] = "/tmp/kvt_rpcx_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        todPath = dir + "/TodRpcxMsg.socket";
        appPath = dir + "/ovPtpAppl.socket";
        ASSERT_EQ(OrvRpcxSocketPathSet(ORV_RPCX_SERVER_TOD, todPath.c_str()), KVT_OK);
        ASSERT_EQ(OrvRpcxSocketPathSet(ORV_RPCX_SERVER_PTP_APP, appPath.c_str()), KVT_OK);
        kvt_RpcxTimeoutSet(2000, 2000);
    }
    void TearDown() override
    {
        // Still null in tests that start no server.
        if (server != nullptr)
            kvt_RpcxServerStop(server);
        // A null path brings the built-in one back, which SocketPathsAndTimeOuts expects when it
        // runs in the same process after these tests.
        OrvRpcxSocketPathSet(ORV_RPCX_SERVER_TOD, nullptr);
        OrvRpcxSocketPathSet(ORV_RPCX_SERVER_PTP_APP, nullptr);
        kvt_RpcxTimeoutSet(KVT_RPCX_DEFAULT_TIMEOUT_MS, KVT_RPCX_DEFAULT_TIMEOUT_MS);
        // Disarms the hook in case a test set it and ended before a record used it up.
        kvt_RpcxNewFailSet(0);
        OrvTodChangeSentSet(0);
        std::string cmd = "rm -rf " + dir;
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    void startTod()
    {
        server = kvt_RpcxServerStart(todPath.c_str());
        ASSERT_NE(server, nullptr);
    }

    std::string dir, todPath, appPath;
    kvt_RpcxServer *server = nullptr;
};

TEST_F(RemoteCall, TodChangeEventCarriesTheValueAsALittleEndianWord)
{
    startTod();
    const uint32_t one = 1;
    EXPECT_EQ(ovVQXCallTodChangeEvent(&one), 0);
    ASSERT_EQ(kvt_RpcxServerCallCount(server), 1u);
    kvt_RpcxServerCallS call;
    ASSERT_TRUE(kvt_RpcxServerCallGet(server, 0, &call));
    // A literal instead of ORV_RPCX_TOD_CHANGE_EVENT, so renumbering the constant fails here.
    EXPECT_EQ(call.functionId, 9500);
    ASSERT_EQ(call.params.size(), 1u);
    EXPECT_THAT(call.params[0], ElementsAre(0x01, 0x00, 0x00, 0x00));
    EXPECT_THAT(call.flags, ElementsAre(0u));
    // The test process is itself the caller, so its own ids must be in the record.
    EXPECT_EQ(call.pid, getpid());
    EXPECT_EQ(call.uid, geteuid());

    // Four different bytes show the whole order, lowest first: 0x11223344 arrives as 44 33 22 11.
    // With the value 1, three of the bytes are alike.
    const uint32_t other = 0x11223344;
    EXPECT_EQ(ovVQXCallTodChangeEvent(&other), 0);
    ASSERT_TRUE(kvt_RpcxServerCallGet(server, 1, &call));
    EXPECT_THAT(call.params[0], ElementsAre(0x44, 0x33, 0x22, 0x11));
}

TEST_F(RemoteCall, EsmcPduGoesWholeToTheTodService)
{
    startTod();
    uint8_t pdu[KVT_ORV_ESMC_PDU_LEN];
    // The cast keeps the low byte of i * 3, so neighbouring bytes differ and a payload shifted by
    // one byte or cut short does not compare equal.
    for (uint32_t i = 0; i < sizeof pdu; ++i)
        pdu[i] = static_cast<uint8_t>(i * 3);
    EXPECT_EQ(ovVQXSendEsmcPduPacket(pdu), 0);
    kvt_RpcxServerCallS call;
    ASSERT_TRUE(kvt_RpcxServerCallGet(server, 0, &call));
    EXPECT_EQ(call.functionId, 9501);
    EXPECT_EQ(call.params[0], std::vector<uint8_t>(pdu, pdu + sizeof pdu));
}

TEST_F(RemoteCall, ResultCodesOfTheCallPattern)
{
    startTod();
    kvt_RpcxServerAnswerS seven;
    seven.result = 7;
    kvt_RpcxServerAnswerSet(server, ORV_RPCX_TOD_CHANGE_EVENT, seven);
    const uint32_t one = 1;
    EXPECT_EQ(ovVQXCallTodChangeEvent(&one), 7);

    kvt_RpcxServerAnswerS slow;
    // 100 ms against the 2000 ms receive limit from SetUp.
    slow.delayMs = 100;
    kvt_RpcxServerAnswerSet(server, ORV_RPCX_SEND_ESMC_PDU, slow);
    uint8_t pdu[KVT_ORV_ESMC_PDU_LEN] = {};
    EXPECT_EQ(ovVQXSendEsmcPduPacket(pdu), 0); /* slower than nothing, well within the time-out */

    /* A function the server could not run, and a successful call without a returned value. */
    kvt_RpcxServerAnswerS cannot;
    cannot.remoteFail = 1;
    kvt_RpcxServerAnswerSet(server, ORV_RPCX_TOD_CHANGE_EVENT, cannot);
    EXPECT_EQ(ovVQXCallTodChangeEvent(&one), KVT_ORV_RPCX_FAILED);
    kvt_RpcxServerAnswerS noValue;
    noValue.valueLen = 0;
    kvt_RpcxServerAnswerSet(server, ORV_RPCX_TOD_CHANGE_EVENT, noValue);
    EXPECT_EQ(ovVQXCallTodChangeEvent(&one), KVT_ORV_RPCX_FAILED);
    kvt_RpcxServerAnswerS shortValue;
    // Three bytes cannot make up the four-byte result. The result is 0 because a client that
    // accepted the short value would then return 0, which is success.
    shortValue.valueLen = 3;
    shortValue.result = 0;
    kvt_RpcxServerAnswerSet(server, ORV_RPCX_TOD_CHANGE_EVENT, shortValue);
    EXPECT_EQ(ovVQXCallTodChangeEvent(&one), KVT_ORV_RPCX_FAILED);
}

TEST_F(RemoteCall, NullParameterPrintsItsLineAndCallsNothing)
{
    startTod();
    CaptureStdout();
    EXPECT_EQ(ovVQXCallTodChangeEvent(nullptr), KVT_ORV_RPCX_NULL_PARAM);
    EXPECT_EQ(ovVQXSendEsmcPduPacket(nullptr), KVT_ORV_RPCX_NULL_PARAM);
    EXPECT_EQ(GetCapturedStdout(), "rpcx: addparam: null pointer not supported: 0\n"
                                   "rpcx: addparam: null pointer not supported: 0\n");
    // The server is up, so a count of 0 means that nothing was sent, not that nobody was
    // listening.
    EXPECT_EQ(kvt_RpcxServerCallCount(server), 0u);
}

TEST_F(RemoteCall, AFailedNewRecordCallsNothing)
{
    startTod();
    // Armed for one record. The first call fails on it without printing; the second gets its
    // record and reaches the null check, hence a single captured line.
    kvt_RpcxNewFailSet(1);
    const uint32_t one = 1;
    CaptureStdout();
    EXPECT_EQ(ovVQXCallTodChangeEvent(&one), KVT_ORV_RPCX_FAILED);
    EXPECT_EQ(ovVQXCallTodChangeEvent(nullptr), KVT_ORV_RPCX_NULL_PARAM); /* the hook was used up */
    EXPECT_EQ(GetCapturedStdout(), "rpcx: addparam: null pointer not supported: 0\n");
    EXPECT_EQ(kvt_RpcxServerCallCount(server), 0u);
}

TEST_F(RemoteCall, AbsentServerFails)
{
    const uint32_t one = 1;
    // First the directory exists but holds no socket, then even the directory is missing; the
    // caller gets the same code for both.
    EXPECT_EQ(ovVQXCallTodChangeEvent(&one), KVT_ORV_RPCX_FAILED);
    OrvRpcxSocketPathSet(ORV_RPCX_SERVER_TOD, (dir + "/no/such/dir/socket").c_str());
    EXPECT_EQ(ovVQXCallTodChangeEvent(&one), KVT_ORV_RPCX_FAILED);
}

TEST_F(RemoteCall, HungServerFailsAfterTheReceiveTimeOut)
{
    startTod();
    kvt_RpcxServerAnswerS hang;
    hang.hang = 1;
    kvt_RpcxServerAnswerSet(server, ORV_RPCX_TOD_CHANGE_EVENT, hang);
    // The 300 is the receive limit, the one that counts here: the request gets through and the
    // wait for the reply runs out.
    kvt_RpcxTimeoutSet(0, 300);
    const uint32_t one = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ovVQXCallTodChangeEvent(&one), KVT_ORV_RPCX_FAILED);
    // Only a lower bound, since a busy host can stretch the wait.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(kvt_RpcxServerCallCount(server), 1u); /* it got the call; it just never answered */
}

TEST_F(RemoteCall, TodChangeNotifyPrintsTheOutcomeAndSetsTheFlag)
{
    CaptureStdout();
    OrvTodChangeEventNotify(1); /* no server */
    EXPECT_EQ(GetCapturedStdout(), "ovVQXCallTodChangeEvent fail\n");
    EXPECT_EQ(OrvTodChangeSentGet(), 1u);
    // The failed call set the flag too, so it must go back to 0 before the second half can show
    // that a successful call sets it.
    OrvTodChangeSentSet(0);
    startTod();
    CaptureStdout();
    OrvTodChangeEventNotify(1);
    EXPECT_EQ(GetCapturedStdout(), "ovVQXCallTodChangeEvent success\n");
    EXPECT_EQ(OrvTodChangeSentGet(), 1u);
}

TEST_F(RemoteCall, ServerRefusesAnotherUsersCall)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to call as another user";
    startTod();
    // mkdtemp makes the directory 0700 and the server its socket 0600. Without both changes the
    // child would already fail to connect, and the refused count would stay 0.
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(todPath.c_str(), 0666), 0); /* let the other user reach the socket at all */
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after setuid the process may no longer change it. The
        // child leaves through _exit so that it runs neither the fixture's TearDown nor the rest
        // of the tests.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        const uint32_t one = 1;
        _exit(ovVQXCallTodChangeEvent(&one));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // An exit status keeps only the low eight bits, so this comparison needs a failure code from 0
    // to 255.
    EXPECT_EQ(WEXITSTATUS(status), KVT_ORV_RPCX_FAILED);
    EXPECT_EQ(kvt_RpcxServerRefusedCount(server), 1u);
    EXPECT_EQ(kvt_RpcxServerCallCount(server), 0u);
}

TEST_F(RemoteCall, ServerSocketIsPrivate)
{
    startTod();
    struct stat st{};
    ASSERT_EQ(stat(todPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    /* A directory others may write is refused. */
    const std::string open = dir + "/open";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    // The umask cuts the mode given to mkdir (0777 under 022 becomes 0755) but not the one given
    // to chmod.
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    EXPECT_EQ(kvt_RpcxServerStart((open + "/s.socket").c_str()), nullptr);
    /* A path that is not a socket is not replaced. */
    const std::string file = dir + "/plain";
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(kvt_RpcxServerStart(file.c_str()), nullptr);
    EXPECT_EQ(kvt_RpcxServerStart(nullptr), nullptr);
}

/* Replies written by hand: the client checks each length before it reads. */
TEST_F(RemoteCall, MalformedRepliesAreFailures)
{
    // Appends x lowest byte first, the byte order of the protocol.
    auto word = [](std::vector<uint8_t> &v, uint32_t x) {
        for (int i = 0; i < 4; ++i)
            v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    };
    // Builds the 16 bytes in front of the values: the magic word, four single bytes, a zero word
    // and the number of values that follow.
    auto header = [&](uint32_t count) {
        std::vector<uint8_t> b;
        word(b, KVT_RPCX_MAGIC);
        b.push_back(1), b.push_back(0), b.push_back(2), b.push_back(0);
        word(b, 0);
        word(b, count);
        return b;
    };
    // Puts the body's length in front, not counting the length word itself: a bare header is sent
    // as 16 and then its 16 bytes.
    auto framed = [&](std::vector<uint8_t> body) {
        std::vector<uint8_t> f;
        word(f, static_cast<uint32_t>(body.size()));
        f.insert(f.end(), body.begin(), body.end());
        return f;
    };
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> f;
        word(f, KVT_RPCX_MAX_FRAME + 1);
        cases.push_back({"frame longer than the limit", f});
    }
    {
        auto b = header(1);
        // Only 4 bytes follow this length, in a body of 16 + 4 + 4 = 24.
        word(b, 100); /* value length beyond the frame */
        word(b, 0);
        cases.push_back({"value longer than the frame", framed(b)});
    }
    {
        auto b = header(1);
        // This length agrees with the body (16 + 4 + 2 = 22), so the reply can only be refused
        // because a result needs four bytes.
        word(b, 2);
        b.push_back(0), b.push_back(0);
        cases.push_back({"value of two bytes", framed(b)});
    }
    cases.push_back({"no value", framed(header(0))});
    // The length 2 is true, but the body ends inside the first header word.
    cases.push_back({"header cut short", framed({0x52, 0x50})});
    {
        auto b = header(1);
        word(b, 4);
        word(b, 0);
        // The value is a complete word, yet the body is 25 bytes where header, length and value
        // take 24.
        b.push_back(9);
        cases.push_back({"trailing byte", framed(b)});
    }
    {
        std::vector<uint8_t> f;
        word(f, 40);
        cases.push_back({"closed before the body", f});
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int lfd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", todPath.c_str());
        // Closing a socket leaves its file behind, and bind fails on an existing path, so the last
        // round's file has to go first.
        unlink(todPath.c_str());
        ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        // Listening starts before the thread and the call, so the client can connect even if the
        // peer has not reached accept yet.
        ASSERT_EQ(listen(lfd, 1), 0);
        // The call blocks until it is answered, so the peer needs its own thread. It uses lfd and
        // c by reference, which holds because it is joined within the round.
        std::thread peer([&] {
            const int fd = accept(lfd, nullptr, nullptr);
            uint8_t buf[256];
            (void)!read(fd, buf, sizeof buf);
            (void)!write(fd, c.bytes.data(), c.bytes.size());
            close(fd);
        });
        const uint32_t one = 1;
        // EXPECT and not ASSERT: returning before the join would destroy a joinable thread, which
        // terminates the process.
        EXPECT_EQ(ovVQXCallTodChangeEvent(&one), KVT_ORV_RPCX_FAILED);
        peer.join();
        close(lfd);
    }
}

TEST(RpcxLibrary, RecordRefusals)
{
    EXPECT_EQ(rpcxFuncDataNew(1, 0), nullptr);
    EXPECT_EQ(rpcxFuncDataNew(1, KVT_RPCX_MAX_PARAMS + 1), nullptr);
    rpcxFuncData *r = rpcxFuncDataNew(1, 2);
    ASSERT_NE(r, nullptr);
    const uint8_t b[4] = {};
    // Two parameters have the indexes 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(rpcxFuncDataAddFuncParam(r, 2, 4, 0, b), RPCX_ERR_PARAM);
    EXPECT_EQ(rpcxFuncDataAddFuncParam(r, 0, 4, 0, nullptr), RPCX_ERR_PARAM);
    EXPECT_EQ(rpcxFuncDataAddFuncParam(nullptr, 0, 4, 0, b), RPCX_ERR_PARAM);
    // The data alone is as long as the largest frame, which leaves no room for the header.
    std::vector<uint8_t> big(KVT_RPCX_MAX_FRAME, 0);
    EXPECT_EQ(rpcxFuncDataAddFuncParam(r, 0, static_cast<uint32_t>(big.size()), 0, big.data()), RPCX_ERR_PARAM);
    EXPECT_EQ(rpcxFuncDataAddFuncParam(r, 0, 4, 0, b), RPCX_OK);
    /* Parameter 1 never added: the call is refused before anything is sent. */
    EXPECT_EQ(ovRpcxCall("/nonexistent/socket", r), RPCX_ERR_PARAM);
    EXPECT_EQ(ovRpcxCall(nullptr, r), RPCX_ERR_PARAM);
    EXPECT_EQ(rpcxFuncDataRetCount(r), 0u);
    // Starts at 9 so that the 0 below must have been written by the failing call.
    uint32_t len = 9;
    EXPECT_EQ(rpcxFuncDataRetGet(r, 0, &len), nullptr);
    EXPECT_EQ(len, 0u);
    rpcxFuncDataDestroy(r);
    rpcxFuncDataDestroy(nullptr);
}

TEST(RpcxSettings, SocketPathsAndTimeOuts)
{
    char buf[KVT_ORV_SOCKET_PATH_LEN];
    EXPECT_STREQ(OrvRpcxSocketPathGet(ORV_RPCX_SERVER_PTP_APP, buf, sizeof buf), "/var/run/ovPtpAppl.socket");
    EXPECT_STREQ(OrvRpcxSocketPathGet(ORV_RPCX_SERVER_TOD, buf, sizeof buf), "/var/run/TodRpcxMsg.socket");
    // The path needs 26 characters and a terminator; a buffer too small yields null instead of a
    // cut path.
    EXPECT_EQ(OrvRpcxSocketPathGet(ORV_RPCX_SERVER_TOD, buf, 8), nullptr);
    EXPECT_EQ(OrvRpcxSocketPathGet(2, buf, sizeof buf), nullptr);
    // As many characters as the whole buffer has, which leaves none for the terminator.
    const std::string tooLong(KVT_ORV_SOCKET_PATH_LEN, 'p');
    EXPECT_EQ(OrvRpcxSocketPathSet(ORV_RPCX_SERVER_TOD, tooLong.c_str()), KVT_PARAMETER_INVALID);
    EXPECT_EQ(OrvRpcxSocketPathSet(2, "/tmp/x"), KVT_PARAMETER_INVALID);
    uint32_t s = 0, r = 0;
    kvt_RpcxTimeoutGet(&s, &r);
    EXPECT_EQ(s, KVT_RPCX_DEFAULT_TIMEOUT_MS);
    kvt_RpcxTimeoutSet(10, 0);
    kvt_RpcxTimeoutGet(&s, &r);
    EXPECT_EQ(s, 10u);
    // A 0 does not become a limit of no time: the receive side reads as the default.
    EXPECT_EQ(r, KVT_RPCX_DEFAULT_TIMEOUT_MS);
    kvt_RpcxTimeoutSet(KVT_RPCX_DEFAULT_TIMEOUT_MS, 0);
}

} // namespace
