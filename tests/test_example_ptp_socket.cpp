/* The application's PTP sockets in network namespaces: the receive
 * environment, the socket table and its limits, closing, the receive road
 * to the engine entries, egress stamps with their stream, link-down
 * behaviour and a LAG failover on host-record members. Software time
 * stamps throughout. */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "kvt_ExamplePtpSocketTbl.h"
#include "kvt_Trace.h"
#include "kvt_TestExamplePtp.h"
#include "kvt_TestPtpNode.h"

namespace {

using namespace kvt_test;

/* ---- What the receive hands to the engine ----------------------------------------------------- */
struct Seen {
    // The hooks may run on the receive task while the test thread reads, so each access to the
    // vectors takes this lock.
    std::mutex lock;
    std::vector<kvt_PtpRxMsgDataS> rx;
    // Filled together with rx under one lock, so rxBytes[i] holds the bytes that rx[i] describes.
    std::vector<std::vector<uint8_t>> rxBytes;
    std::vector<kvt_PtpTxTsRecordS> ts;
};
// Global because the hooks are plain functions without a context argument; SetUp empties it for
// each test.
Seen seen;

// Keeps copies of the message and its data, so the checks do not depend on the caller's buffer
// after the return.
kvt_StatusE rxSeen(const uint8_t *buffer, uint16_t length, const kvt_PtpRxMsgDataS *data)
{
    std::lock_guard<std::mutex> l(seen.lock);
    seen.rx.push_back(*data);
    seen.rxBytes.emplace_back(buffer, buffer + length);
    return KVT_OK;
}

kvt_StatusE tsSeen(const kvt_PtpTxTsRecordS *record)
{
    std::lock_guard<std::mutex> l(seen.lock);
    seen.ts.push_back(*record);
    return KVT_OK;
}

kvt_BooleanE isEvent(const void *buffer, uint16_t length)
{
    // The low four bits of the first byte are the PTP message type, and types 0 to 3 are the event
    // messages. A first byte of 0x10 gives 0, a Sync, and counts; 0x0B gives 11, an Announce, and
    // does not. The length is tested first, so an empty message is not read.
    return length > 0 && (static_cast<const uint8_t *>(buffer)[0] & 0x0F) < 4 ? KVT_TRUE : KVT_FALSE;
}

// Has static lifetime, so its address stays valid for as long as the hooks are set.
const kvt_SockTsOpsS HARNESS = {rxSeen, tsSeen, isEvent, nullptr};

// The peer's clock identity. The identity the tests send under differs from it in the last byte,
// 01 instead of 02.
const uint8_t PEER_ID[8] = {0x02, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x02};

// Builds a fresh pair of namespaces and a running receive environment for each test. Objects are
// opened with open() inside our namespace, frames come from or are captured in the peer's, and
// what the receive hands on is collected in seen. Tests that need an address of a particular
// transport pass it as text.
class SocketLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!isRoot())
            GTEST_SKIP() << "needs root for network namespaces";
        if (!kvt_TestFifoAllowed())
            GTEST_SKIP() << "needs SCHED_FIFO for the receive task";
        // Without software stamps each received message would look unstamped, so there is no point
        // in going on.
        ASSERT_TRUE(RxStampsHeld::instance().ok()) << "software receive stamps never came on";
        // A number per test gives the interfaces new names, so a test does not collide with
        // interfaces of the one before that are still going away.
        const std::string tag = std::to_string(counter++);
        ifA = "kxa" + tag;
        ifB = "kxb" + tag;
        // pairs() is asked only now because it uses ifA and ifB, set just above.
        net = std::make_unique<PairNets>(tag, pairs());
        ASSERT_TRUE(net->ok());
        ASSERT_EQ(kvt_SockTsModeSet(KVT_SOCK_TS_MODE_SOFTWARE), KVT_OK);
        kvt_SockTsOpsSet(&HARNESS);
        {
            // A hook may still have stored something at the end of the previous test; the checks
            // look at index 0 and need an empty start.
            std::lock_guard<std::mutex> l(seen.lock);
            seen.rx.clear();
            seen.rxBytes.clear();
            seen.ts.clear();
        }
        ASSERT_EQ(examplePtpInterfaceIndexSet(-1), KVT_OK);
        ASSERT_EQ(examplePtpInterfaceNameSet(ifA.c_str()), KVT_OK);
        examplePtpLinuxIntfNameSet(ifA.c_str());
        examplePtpLinkCheckEnabledSet(1);
        OrvIntfMapClear();
        // The map entry must exist before its link status can be set by interface name. In these
        // tests status 1 stands for up and 2 for down.
        ASSERT_EQ(OrvIntfMapEntrySet(0, "port-1", ifA.c_str(), 1, 0, 5, 1), KVT_OK);
        OrvIntfMapLinkStatusSet(ifA.c_str(), 1);
        // Comes last because it starts the receive task, which should find the hooks, the mode and
        // the interface map already in place.
        ASSERT_EQ(examplePtpSocketEnvInit(), KVT_OK);
    }

    void TearDown() override
    {
        // gtest also calls TearDown after a skipped SetUp. Without namespaces there was no
        // environment started, so there is nothing to undo.
        if (net == nullptr)
            return;
        // Undoes SetUp from the user inwards: the environment closes while hooks, map and
        // namespaces still exist, and the namespaces go last.
        examplePtpSocketEnvClose();
        kvt_SockTsOpsSet(nullptr);
        // The time stamp mode belongs to the process, so it is put back to hardware for tests
        // outside this fixture.
        kvt_SockTsModeSet(KVT_SOCK_TS_MODE_HARDWARE);
        OrvIntfMapClear();
        kvt_OrvHostFixtureClear();
        examplePtpLinuxIntfNameSet(nullptr);
        net.reset();
    }

    // The interface pairs to create, ours first and the peer's second. A derived fixture can
    // override it, since SetUp runs on the complete object.
    virtual std::vector<std::pair<std::string, std::string>> pairs() { return {{ifA, ifB}}; }

    /* Opens an object inside our namespace. */
    kvt_StatusE open(const char *local, const char *mcast, examplePtpSocketS **skt)
    {
        const kvt_PtpPortAddressS l = addrOf(local);
        const kvt_PtpPortAddressS m = mcast != nullptr ? addrOf(mcast) : kvt_PtpPortAddressS{};
        // A socket belongs to the network namespace in which it was created, so only the opening
        // has to run inside; later sends from outside still leave through our interfaces.
        return net->ours().inside([&] { return examplePtpSocketOpen(&l, mcast != nullptr ? &m : nullptr, skt); });
    }

    std::string macText(const std::string &ifName)
    {
        // Stays zero if the lookup fails; the failed EXPECT marks the test, and the caller still
        // gets a well-formed address.
        uint8_t mac[6] = {};
        EXPECT_TRUE(net->mac(ifName, mac));
        char text[32];
        snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        return text;
    }

    // Shared by the tests of this fixture and those derived from it, so that no two of them use
    // the same number.
    static int counter;
    std::string ifA;
    std::string ifB;
    std::unique_ptr<PairNets> net;
    TraceLog log;
};

int SocketLayer::counter = 0;

/* ---- Environment -------------------------------------------------------------------------------- */
TEST_F(SocketLayer, TheReceiveTaskRunsOnceAndEndsWithTheEnvironment)
{
    /* The task names itself once it runs, which may be after the start has
     * returned. */
    EXPECT_TRUE(waitUntil([] { return !kvt_TestThreadsNamed(EXAMPLE_PTP_RX_TASK_NAME).empty(); }));
    // Exactly one, so that the count after the second start can show that no further task was
    // added.
    EXPECT_EQ(kvt_TestThreadsNamed(EXAMPLE_PTP_RX_TASK_NAME).size(), 1u);
    // Empties the log, so that the lines searched below can only come from the second start.
    log.take();
    // Starting twice is allowed: the call succeeds, reports the task, mutex and queue as present
    // and creates none of them again.
    EXPECT_EQ(examplePtpSocketEnvInit(), KVT_OK);
    const std::string text = log.take();
    EXPECT_NE(text.find("Example PTP RX task already created."), std::string::npos);
    EXPECT_NE(text.find("Example PTP RX mutex already created."), std::string::npos);
    EXPECT_NE(text.find("Example PTP RX message queue already created."), std::string::npos);
    EXPECT_EQ(kvt_TestThreadsNamed(EXAMPLE_PTP_RX_TASK_NAME).size(), 1u);
    EXPECT_EQ(examplePtpSocketEnvClose(), KVT_OK);
    // The thread may outlive the close call for a moment, so its end is waited for.
    EXPECT_TRUE(waitUntil([] { return kvt_TestThreadsNamed(EXAMPLE_PTP_RX_TASK_NAME).empty(); }));
    // Once the environment is closed the queue no longer exists, and a send is refused instead of
    // being left waiting.
    const examplePtpRxMsgS stop{EXAMPLE_PTP_RX_CMD_STOP, 0};
    EXPECT_EQ(examplePtpRxMsgQSend(&stop), KVT_MSGQ_INVALID);
    // Shows that the environment can start again after a close, and gives TearDown one to close.
    EXPECT_EQ(examplePtpSocketEnvInit(), KVT_OK);
}

/* ---- Table limits ------------------------------------------------------------------------------- */
TEST_F(SocketLayer, TheTableHolds264DescriptorsAndRefusesThe265th)
{
    // Taken before the first open, to be compared at the end when everything has been closed.
    const int baseline = openFdCount();
    std::vector<examplePtpSocketS *> objects;
    // An IPv4 object takes two entries, one for the event and one for the general port, so half as
    // many objects fill the table: 132 for 264 entries.
    for (uint32_t i = 0; i < EXAMPLE_PTP_SOCKET_TBL_SIZE / 2; i++) {
        examplePtpSocketS *skt = nullptr;
        ASSERT_EQ(open(PairNets::IPV4_OURS, nullptr, &skt), KVT_OK) << "object " << i;
        objects.push_back(skt);
    }
    EXPECT_EQ(examplePtpSocketTblCount(), EXAMPLE_PTP_SOCKET_TBL_SIZE);
    // The refused open below may create sockets before it finds the table full; the count must
    // come back to this value.
    const int full = openFdCount();
    log.take();
    examplePtpSocketS *extra = nullptr;
    EXPECT_EQ(open(PairNets::IPV4_OURS, nullptr, &extra), KVT_TABLE_FULL);
    EXPECT_EQ(extra, nullptr);
    EXPECT_NE(log.take().find("examplePtpSocketTblAdd: Maximum number of sockets reached."), std::string::npos);
    EXPECT_EQ(examplePtpSocketTblCount(), EXAMPLE_PTP_SOCKET_TBL_SIZE);
    EXPECT_EQ(openFdCount(), full) << "the refused open left descriptors behind";
    // By reference, because the close sets the caller's pointer to NULL.
    for (examplePtpSocketS *&skt : objects)
        EXPECT_EQ(examplePtpSocketClose(&skt), KVT_OK);
    EXPECT_EQ(examplePtpSocketTblCount(), 0u);
    // The entries are free at once but the descriptors are closed later, so both the closing count
    // and the number of open descriptors are waited for.
    EXPECT_TRUE(waitUntil([] { return examplePtpSocketTblClosingCount() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return openFdCount() == baseline; })) << openFdCount() << " vs " << baseline;
}

TEST_F(SocketLayer, DescriptorsOutsideTheWaitRangeAreRefused)
{
    /* Fill every descriptor below the select range. */
    rlimit old{};
    getrlimit(RLIMIT_NOFILE, &old);
    rlimit more = old;
    // The soft limit can be raised up to the hard limit only, so the smaller of that and 4096 is
    // used.
    more.rlim_cur = more.rlim_max < 4096 ? more.rlim_max : 4096;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &more), 0);
    // There must be numbers to hand out above the select range; with an FD_SETSIZE of 1024 the
    // limit has to exceed 1040.
    ASSERT_GT(more.rlim_cur, static_cast<rlim_t>(FD_SETSIZE + 16));
    std::vector<int> fillers;
    // dup returns the lowest free number, so the loop closes the gaps from below. The first number
    // at FD_SETSIZE or above shows that the range is full; it is closed again, and the next socket
    // gets a number from there upwards.
    for (int fd = dup(0); fd >= 0; fd = dup(0)) {
        if (fd >= FD_SETSIZE) {
            close(fd);
            break;
        }
        fillers.push_back(fd);
    }
    log.take();
    examplePtpSocketS *skt = nullptr;
    // select keeps one bit per descriptor in a set of FD_SETSIZE bits, and a higher number would
    // touch memory behind it. The open must therefore fail as a whole, without an object or an
    // entry.
    EXPECT_EQ(open(PairNets::IPV4_OURS, nullptr, &skt), KVT_NOT_INITIALISED);
    EXPECT_EQ(skt, nullptr);
    EXPECT_NE(log.take().find("outside the select range"), std::string::npos);
    EXPECT_EQ(examplePtpSocketTblCount(), 0u);
    // Goes past the open and straight to the receive task, to show that the task checks the range
    // itself. The send succeeds because it only queues the request; the refusal appears in the
    // log.
    const examplePtpRxMsgS add{EXAMPLE_PTP_RX_CMD_ADD, FD_SETSIZE + 5};
    EXPECT_EQ(examplePtpRxMsgQSend(&add), KVT_OK);
    EXPECT_TRUE(log.waitFor("outside the select range 0..1023, not set"));
    // Frees the low numbers for the tests that follow in this process.
    for (int fd : fillers)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &old);
}

TEST_F(SocketLayer, TransmitRefusesDescriptorsFrom512AndUnknownInterfaces)
{
    // Occupies the numbers below the transmit limit, so that the socket opened next gets one at or
    // above it.
    std::vector<int> fillers;
    for (int fd = dup(0); fd >= 0 && fd < static_cast<int>(EXAMPLE_PTP_LINK_FD_MAX); fd = dup(0))
        fillers.push_back(fd);
    examplePtpSocketS *skt = nullptr;
    ASSERT_EQ(open(macText(ifA).c_str(), nullptr, &skt), KVT_OK);
    EXPECT_GE(skt->intf[0].fd, static_cast<int>(EXAMPLE_PTP_LINK_FD_MAX));
    const auto frame = syncFrame(1, PEER_ID);
    const kvt_PtpPortAddressS dest = addrOf("01:1b:19:00:00:00");
    log.take();
    // Interface 0 exists but its descriptor is too high, which is an error of the send. Interface
    // 2 does not exist, as an object has only 0 and 1, and is an invalid parameter.
    EXPECT_EQ(examplePtpSocketTx(skt, frame.data(), static_cast<uint16_t>(frame.size()), &dest, 0), KVT_ERROR);
    EXPECT_EQ(examplePtpSocketTx(skt, frame.data(), static_cast<uint16_t>(frame.size()), &dest, 2),
              KVT_PARAMETER_INVALID);
    EXPECT_EQ(examplePtpSocketClose(&skt), KVT_OK);
    for (int fd : fillers)
        close(fd);
}

/* A peer whose address does not resolve: its datagrams wait in the
 * neighbour queue, charged to the socket, until the send buffer is full.
 * The send never waits for room: it says the socket is busy
 * (KVT_PTP_TX_BUSY, a dropped message to the engine), not KVT_ERROR (a
 * failure that faults a port). */
namespace {
const kvt_PtpPortAddressS NOBODY = addrOf("10.89.1.77"); /* on the link, never answers ARP */

/* Shrinks the send buffer of the object's general socket and sends to
 * NOBODY until a send does not succeed (at most 10000); the status of that
 * send, and the number that went out in *sent. */
kvt_StatusE sendUntilRefused(examplePtpSocketS *skt, uint32_t *sent)
{
    // Where a companion exists it is the socket that does the sending, so it is the companion's
    // buffer that has to be made small.
    const int fd = skt->intf[PTP_INTERFACE_GENERAL].fd;
    const int companion = examplePtpTblCompanionGet(fd);
    const int sendFd = companion >= 0 ? companion : fd;
    // Linux doubles the value for its own bookkeeping, but the result is still small enough to
    // fill after a few waiting datagrams.
    const int small = 4096;
    EXPECT_EQ(setsockopt(sendFd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const auto frame = syncFrame(1, PEER_ID);
    kvt_StatusE status = KVT_OK;
    *sent = 0;
    // The limit ends the loop if the buffer never fills. The result is then KVT_OK, which the
    // callers report as a failure.
    while (status == KVT_OK && *sent < 10000) {
        status = examplePtpSocketTx(skt, frame.data(), static_cast<uint16_t>(frame.size()), &NOBODY,
                                    PTP_INTERFACE_GENERAL);
        *sent += status == KVT_OK ? 1 : 0;
    }
    return status;
}
} // namespace

TEST_F(SocketLayer, ASendBufferFullOfUnresolvedDatagramsIsBusyNotAFailure)
{
    examplePtpSocketS *skt = nullptr;
    ASSERT_EQ(open(PairNets::IPV4_OURS, nullptr, &skt), KVT_OK);
    uint32_t sent = 0;
    EXPECT_EQ(sendUntilRefused(skt, &sent), KVT_PTP_TX_BUSY) << "after " << sent << " sends";
    EXPECT_EQ(examplePtpSocketClose(&skt), KVT_OK);
}

/* A clock that keeps sending to a peer that cannot be reached fails every
 * send: each failure is counted, but the two lines about it are bounded in
 * rate. */
TEST_F(SocketLayer, AFloodOfFailedSendsPrintsABoundedNumberOfLines)
{
    // These two strings are also the keys under which the rate counters are looked up, so they
    // have to match the format strings in the socket code character for character.
    static const char *const WRITE_FAILED =
        "socket write failed. (pPtpSkt_addr=0x%x) [%s] fd=%d spxIfName =%s ifName=%s ifIndex=%d";
    static const char *const ERRNO_LINE = "socket write failed. (errno=%d)";
    examplePtpSocketS *skt = nullptr;
    ASSERT_EQ(open(PairNets::IPV4_OURS, nullptr, &skt), KVT_OK);
    uint32_t sent = 0;
    // Fills the buffer first, so that the sends of the flood are refused from the first one on.
    ASSERT_EQ(sendUntilRefused(skt, &sent), KVT_PTP_TX_BUSY) << "after " << sent << " sends";
    kvt_TraceBufferLevelSet(KVT_TRACE_MOD_NETIF, 1);
    kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP_RX, 1);
    // Gives each line its full budget again, so that lines printed earlier do not reduce what this
    // test may see.
    kvt_TraceRateRefill();
    log.take();
    // The counters run on through the whole process, so the test works with the difference to
    // these values.
    const kvt_TestRateCounts before[] = {kvt_TestRateCountsOf(WRITE_FAILED), kvt_TestRateCountsOf(ERRNO_LINE)};
    const auto frame = syncFrame(2, PEER_ID);
    constexpr uint32_t FLOOD = 500;
    uint32_t busy = 0;
    // Adds 1 for each send that reports busy. Any other status leaves the sum short of FLOOD.
    for (uint32_t i = 0; i < FLOOD; ++i)
        busy += examplePtpSocketTx(skt, frame.data(), static_cast<uint16_t>(frame.size()), &NOBODY,
                                   PTP_INTERFACE_GENERAL) == KVT_PTP_TX_BUSY;
    // When the kernel gives up on the address it drops the waiting datagrams and sends would go
    // through again; the flood has to be over before that.
    EXPECT_EQ(busy, FLOOD) << "the neighbour queue drained while the test ran";
    const std::string text = log.take();
    const struct {
        const char *format;
        const char *printed; /* the start of a printed line */
        kvt_TestRateCounts before;
    } sites[] = {{WRITE_FAILED, "socket write failed. (pPtpSkt_addr=", before[0]},
                 {ERRNO_LINE, "socket write failed. (errno=", before[1]}};
    for (const auto &site : sites) {
        SCOPED_TRACE(site.format);
        // A report about suppressed lines quotes the start of the line it stands for. With 21 hits
        // of which 1 is such a quotation, 20 lines were really printed.
        const size_t lines = kvt_TestOccurrences(text, site.printed) -
                             kvt_TestOccurrences(text, std::string("suppressed of: ") + site.printed);
        EXPECT_GE(lines, 1u);
        EXPECT_LE(lines, KVT_TRACE_RATE_BURST + 1) << text.substr(0, 2000); /* one may be earned back */
        const kvt_TestRateCounts after = kvt_TestRateCountsOf(site.format);
        // The counter takes in printed and suppressed lines alike, so it grows by one for each
        // refused send.
        EXPECT_EQ(after.count - site.before.count, busy);
        // What was not printed has to be accounted for: with 500 refusals and 20 printed lines, at
        // least 480 are counted as suppressed.
        EXPECT_GE(after.suppressed - site.before.suppressed, busy - lines);
    }
    EXPECT_EQ(examplePtpSocketClose(&skt), KVT_OK);
}

/* ---- Closing ------------------------------------------------------------------------------------ */
TEST_F(SocketLayer, CloseReleasesEveryEntryAndClosesEachDescriptorOnce)
{
    examplePtpSocketS *skt = nullptr;
    ASSERT_EQ(open(macText(ifA).c_str(), "01:1b:19:00:00:00", &skt), KVT_OK);
    /* 802.3: one raw descriptor serves both interfaces. */
    const int fd = skt->intf[PTP_INTERFACE_EVENT].fd;
    EXPECT_EQ(skt->intf[PTP_INTERFACE_GENERAL].fd, fd);
    // Two interfaces on one descriptor share one entry, unlike a UDP object, which has two.
    EXPECT_EQ(examplePtpSocketTblCount(), 1u);
    examplePtpSocketTblEntryS e{};
    uint32_t index = 0;
    // Stops with index at the entry in use and e holding its content. If none is found index
    // equals the table size, which the next check catches.
    for (; index < EXAMPLE_PTP_SOCKET_TBL_SIZE; index++)
        if (examplePtpSocketTblEntryGet(index, &e) == KVT_OK && e.refCount != 0)
            break;
    ASSERT_LT(index, EXAMPLE_PTP_SOCKET_TBL_SIZE);
    EXPECT_EQ(e.owner, skt);
    EXPECT_EQ(e.fd, fd);

    EXPECT_EQ(examplePtpSocketClose(&skt), KVT_OK);
    // The close clears the caller's pointer, so a second close with the same variable finds
    // nothing to do.
    EXPECT_EQ(skt, nullptr);
    /* At once: no entry in use, none points at the freed object. */
    ASSERT_EQ(examplePtpSocketTblEntryGet(index, &e), KVT_OK);
    EXPECT_EQ(e.refCount, 0u);
    EXPECT_EQ(e.owner, nullptr);
    // Only the descriptor is closed later, as the receive task may still be waiting on it.
    EXPECT_TRUE(waitUntil([&] { return !fdOpen(fd); }));
    /* The number comes back for a new descriptor, which no late removal
     * closes. */
    const int fresh = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fresh, 0);
    // Puts an unrelated socket on the old number, as the system itself might do at any time.
    ASSERT_EQ(dup2(fresh, fd), fd);
    close(fresh);
    // Three rounds of the receive task's wait give a removal that was still pending time to be
    // carried out.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * EXAMPLE_PTP_SELECT_TIMEOUT_MS));
    // A second close of the old number would have hit this new socket.
    EXPECT_TRUE(fdOpen(fd));
    close(fd);
    EXPECT_EQ(examplePtpSocketClose(&skt), KVT_OK) << "closing nothing";
}

// Two entries are put on one descriptor by hand. A remove request names the descriptor and not the
// entry, so each request takes away one entry (2, 1, 0), and the descriptor is closed with the
// last of them.
TEST_F(SocketLayer, ARemoveRequestReleasesOneEntryOfASharedDescriptor)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    examplePtpSocketTblEntryS init{};
    init.localAddr = addrOf(PairNets::IPV4_OURS);
    int idx[2];
    // An entry is made in three steps: reserve a place, give it the descriptor, then arm it.
    for (int &i : idx) {
        i = examplePtpTblReserve(&init, nullptr);
        ASSERT_GE(i, 0);
        ASSERT_EQ(examplePtpTblSetFd(i, fd), KVT_OK);
        examplePtpTblArm(i);
    }
    EXPECT_EQ(examplePtpSocketTblCount(), 2u);
    const examplePtpRxMsgS remove{EXAMPLE_PTP_RX_CMD_REMOVE, fd};
    ASSERT_EQ(examplePtpRxMsgQSend(&remove), KVT_OK);
    EXPECT_TRUE(log.waitFor("Removing FD =" + std::to_string(fd)));
    // Drops the first removal line, so that the second wait cannot be satisfied by it.
    log.take();
    EXPECT_EQ(examplePtpSocketTblCount(), 1u);
    EXPECT_TRUE(fdOpen(fd)) << "closed while another entry holds it";
    ASSERT_EQ(examplePtpRxMsgQSend(&remove), KVT_OK);
    EXPECT_TRUE(log.waitFor("Removing FD =" + std::to_string(fd)));
    EXPECT_EQ(examplePtpSocketTblCount(), 0u);
    EXPECT_TRUE(waitUntil([&] { return !fdOpen(fd); }));
}

/* ---- Handles -------------------------------------------------------------------------------------- */
TEST_F(SocketLayer, HandlesGoToEveryEntryOfTheObject)
{
    examplePtpSocketS *skt = nullptr;
    ASSERT_EQ(open(PairNets::IPV4_OURS, nullptr, &skt), KVT_OK);
    EXPECT_EQ(examplePtpSocketPortHandleSet(skt, 2), KVT_OK);
    EXPECT_EQ(examplePtpSocketStreamHandleSet(skt, 9), KVT_OK);
    uint32_t matched = 0;
    // Walks the table in order and skips unused places. The event entry was made first, so the
    // first match has the event port and the second the general port.
    for (uint32_t i = 0; i < EXAMPLE_PTP_SOCKET_TBL_SIZE; i++) {
        examplePtpSocketTblEntryS e{};
        if (examplePtpSocketTblEntryGet(i, &e) != KVT_OK || e.refCount == 0)
            continue;
        EXPECT_EQ(e.portHandle, 2);
        EXPECT_EQ(e.streamHandle, 9);
        EXPECT_EQ(e.udpPort, matched == 0 ? EXAMPLE_PTP_EVENT_PORT : EXAMPLE_PTP_GENERAL_PORT);
        matched++;
    }
    EXPECT_EQ(matched, 2u);
    // Without an object there is no entry to match, which is reported as an empty table and not as
    // a success.
    EXPECT_EQ(examplePtpSocketPortHandleSet(nullptr, 1), KVT_TABLE_EMPTY);
    EXPECT_EQ(OrvSetLagMemberPortHandle(nullptr, 1), KVT_ERROR);
    EXPECT_EQ(examplePtpSocketClose(&skt), KVT_OK);
    // skt is NULL since the close, so this is the same question as with a NULL object.
    EXPECT_EQ(examplePtpSocketStreamHandleSet(skt, 1), KVT_TABLE_EMPTY);
}

/* ---- Receive road and egress stamps, per transport ------------------------------------------------ */
struct RoadCase {
    // Also becomes part of the test name, where gtest accepts only letters, digits and
    // underscores.
    const char *name;
    const char *group;  /* our multicast group */
    // Tells the transports apart together with v6: l2 means IEEE 802.3, v6 means UDP over IPv6,
    // and neither means UDP over IPv4.
    bool l2;
    bool v6;
};

// Runs each test once per transport. The object is opened for stream 7, so a stamp that comes back
// can be traced to it by that number.
class ReceiveRoad : public SocketLayer, public ::testing::WithParamInterface<RoadCase> {
protected:
    /* An object on our address and the case's group, for stream 7. */
    examplePtpSocketS *openForStream7()
    {
        const RoadCase &c = GetParam();
        // The form of the local address selects the transport: a MAC address opens a raw socket,
        // an IP address opens UDP sockets.
        const std::string local = c.l2 ? macText(ifA) : (c.v6 ? PairNets::IPV6_OURS : PairNets::IPV4_OURS);
        examplePtpSocketS *skt = nullptr;
        EXPECT_EQ(open(local.c_str(), c.group, &skt), KVT_OK);
        // Setting the handle needs an object. After a failed open NULL is returned, and the
        // callers check for it.
        if (skt != nullptr) {
            EXPECT_EQ(examplePtpSocketStreamHandleSet(skt, 7), KVT_OK);
        }
        return skt;
    }

    /* One egress stamp reached the engine: our Sync's, with stream 7. */
    void expectOneSyncStamp(uint16_t sequenceId)
    {
        // The stamp may arrive from another thread. The predicate takes the lock for each look and
        // gives it up in between, so that the hook can store its record.
        ASSERT_TRUE(waitUntil([] {
            std::lock_guard<std::mutex> l(seen.lock);
            return !seen.ts.empty();
        })) << log.take();
        std::lock_guard<std::mutex> l(seen.lock);
        EXPECT_EQ(seen.ts[0].streamHandle, 7u);
        EXPECT_EQ(seen.ts[0].messageType, 0u);
        EXPECT_EQ(seen.ts[0].sequenceId, sequenceId);
        EXPECT_NE(seen.ts[0].egressTs.secondsField.lo, 0u);
        // One message must give one record, even though both the sender and the receive task can
        // read a stamp.
        EXPECT_EQ(seen.ts.size(), 1u);
    }
};

/* Sends a frame to the group on a descriptor, without reading its error
 * queue. */
bool sendOn(int fd, const RoadCase &c, int ifIndex, const std::vector<uint8_t> &frame)
{
    // Large enough for the three address kinds; toLen tells the kernel which part is filled.
    sockaddr_storage to{};
    socklen_t toLen = 0;
    if (c.l2) {
        // On a packet socket of type SOCK_DGRAM the kernel builds the Ethernet header from this
        // address, so the frame holds the PTP message alone.
        auto *ll = reinterpret_cast<sockaddr_ll *>(&to);
        ll->sll_family = AF_PACKET;
        ll->sll_protocol = htons(ETH_P_1588);
        ll->sll_ifindex = ifIndex;
        ll->sll_halen = 6;
        memcpy(ll->sll_addr, addrOf(c.group).addressField, 6);
        toLen = sizeof *ll;
    } else if (c.v6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&to);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(EXAMPLE_PTP_EVENT_PORT);
        inet_pton(AF_INET6, c.group, &in6->sin6_addr);
        toLen = sizeof *in6;
    } else {
        auto *in = reinterpret_cast<sockaddr_in *>(&to);
        in->sin_family = AF_INET;
        in->sin_port = htons(EXAMPLE_PTP_EVENT_PORT);
        inet_pton(AF_INET, c.group, &in->sin_addr);
        toLen = sizeof *in;
    }
    // A send that took fewer bytes than the frame has counts as failed too.
    return sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&to), toLen) ==
           static_cast<ssize_t>(frame.size());
}

/* Sends a Sync to the group from the peer's namespace. */
bool peerSend(PairNets &net, const std::string &ifB, const RoadCase &c, const std::vector<uint8_t> &frame)
{
    return net.theirs().inside([&] {
        // Interface indexes are counted per namespace, so the name is resolved inside the peer's.
        const int index = static_cast<int>(if_nametoindex(ifB.c_str()));
        const int fd = c.l2 ? socket(AF_PACKET, SOCK_DGRAM, 0) : socket(c.v6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
        if (fd < 0)
            return false;
        // The namespace need not have a route for the group, so the outgoing interface is set on
        // the socket. The 802.3 case names it in the destination address instead.
        if (c.v6) {
            setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
        } else if (!c.l2) {
            ip_mreqn mreq{};
            mreq.imr_ifindex = index;
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &mreq, sizeof mreq);
        }
        const bool sent = sendOn(fd, c, index, frame);
        close(fd);
        return sent;
    });
}

TEST_P(ReceiveRoad, PacketsReachTheEngineAndEgressStampsCarryTheStream)
{
    const RoadCase &c = GetParam();
    examplePtpSocketS *skt = openForStream7();
    ASSERT_NE(skt, nullptr);

    /* The peer's Sync arrives, addressed to our group, with a stamp. */
    const auto in = syncFrame(0x1234, PEER_ID);
    ASSERT_TRUE(peerSend(*net, ifB, c, in));
    // The message passes through the receive task, so it is waited for; on a timeout the log is
    // printed with the failure.
    ASSERT_TRUE(waitUntil([] {
        std::lock_guard<std::mutex> l(seen.lock);
        return !seen.rx.empty();
    })) << log.take();
    {
        std::lock_guard<std::mutex> l(seen.lock);
        const kvt_PtpPortAddressS group = addrOf(c.group);
        EXPECT_EQ(seen.rx[0].destAddr.networkProtocol, group.networkProtocol);
        // Compares addressLength bytes only, 4 for IPv4, 16 for IPv6 and 6 for a MAC address; the
        // rest of the field means nothing here.
        EXPECT_EQ(memcmp(seen.rx[0].destAddr.addressField, group.addressField, group.addressLength), 0);
        EXPECT_NE(seen.rx[0].rxTs.secondsField.lo, 0u);
        // The bytes handed on are the PTP message itself, without a link or IP header in front.
        EXPECT_EQ(seen.rxBytes[0], in);
    }

    /* Our Sync leaves and its egress stamp comes back with stream 7. */
    const uint8_t ourId[8] = {0x02, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x01};
    // Sent under our own identity and with another sequence number than the received Sync, so the
    // stamp can only be matched to this message.
    const auto out = syncFrame(0x0042, ourId);
    const kvt_PtpPortAddressS dest = addrOf(c.group);
    ASSERT_EQ(examplePtpSocketTx(skt, out.data(), static_cast<uint16_t>(out.size()), &dest, PTP_INTERFACE_EVENT),
              KVT_OK);
    expectOneSyncStamp(0x0042);
    EXPECT_EQ(examplePtpSocketClose(&skt), KVT_OK);
}

/* The transmit companion sends as its descriptor would: over IPv4 without
 * a UDP checksum (SO_NO_CHECK), with the same TOS and multicast TTL. */
TEST_P(ReceiveRoad, TheCompanionSendsAsItsDescriptor)
{
    const RoadCase &c = GetParam();
    // These options are set on IPv4 sockets; for the other transports the test ends here without
    // checking anything.
    if (c.l2 || c.v6)
        return;
    examplePtpSocketS *skt = openForStream7();
    ASSERT_NE(skt, nullptr);
    const int fd = skt->intf[PTP_INTERFACE_EVENT].fd;
    const int companion = examplePtpTblCompanionGet(fd);
    ASSERT_GE(companion, 0);
    const struct {
        const char *name;
        int level, option;
    } options[] = {{"SO_NO_CHECK", SOL_SOCKET, SO_NO_CHECK},
                   {"IP_TOS", IPPROTO_IP, IP_TOS},
                   {"IP_MULTICAST_TTL", IPPROTO_IP, IP_MULTICAST_TTL}};
    for (const auto &o : options) {
        SCOPED_TRACE(o.name);
        int own = -1;
        int theirs = -1;
        socklen_t len = sizeof own;
        ASSERT_EQ(getsockopt(fd, o.level, o.option, &own, &len), 0);
        // getsockopt writes the length back, so it is set again before the next call.
        len = sizeof theirs;
        ASSERT_EQ(getsockopt(companion, o.level, o.option, &theirs, &len), 0);
        EXPECT_EQ(theirs, own);
    }
    // The loop would also pass if both sockets had the option off, so its value is checked once on
    // its own.
    int noCheck = 0;
    socklen_t len = sizeof noCheck;
    ASSERT_EQ(getsockopt(companion, SOL_SOCKET, SO_NO_CHECK, &noCheck, &len), 0);
    EXPECT_EQ(noCheck, 1);
    EXPECT_EQ(examplePtpSocketClose(&skt), KVT_OK);
}

TEST_P(ReceiveRoad, AnEgressStampNotThereAfterTheSendIsHandedOnByTheReceiveTask)
{
    const RoadCase &c = GetParam();
    examplePtpSocketS *skt = openForStream7();
    ASSERT_NE(skt, nullptr);
    const int fd = skt->intf[PTP_INTERFACE_EVENT].fd;
    const int companion = examplePtpTblCompanionGet(fd);
    ASSERT_GE(companion, 0);

    /* The sender looks for the stamp before the message has left: nothing
     * there, the companion is noted. The message leaves afterwards and only
     * the receive task can hand its stamp on. */
    examplePtpTblCompanionStamps(fd, companion, true);
    const uint8_t ourId[8] = {0x02, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x01};
    // Sends directly on the companion and not through examplePtpSocketTx, so no sender reads the
    // error queue afterwards.
    ASSERT_TRUE(sendOn(companion, c, skt->intf[PTP_INTERFACE_EVENT].ifIndex, syncFrame(0x0077, ourId)));
    expectOneSyncStamp(0x0077);
    EXPECT_EQ(examplePtpSocketClose(&skt), KVT_OK);
}

/* A watched companion replaced while the receive task waits on it, its
 * descriptor number at once another stream's socket (here the second
 * object's companion, duplicated onto it): what that socket's error queue
 * holds is not read under the first stream's entry. */
TEST_P(ReceiveRoad, AWatchedCompanionReplacedAndItsNumberReusedIsNotReadForTheOldStream)
{
    const RoadCase &c = GetParam();
    examplePtpSocketS *skt = openForStream7();
    ASSERT_NE(skt, nullptr);
    const std::string local = c.l2 ? macText(ifA) : (c.v6 ? PairNets::IPV6_OURS : PairNets::IPV4_OURS);
    examplePtpSocketS *other = nullptr;
    // Same address and group as the first object, so the stream handle is what tells their stamps
    // apart.
    ASSERT_EQ(open(local.c_str(), c.group, &other), KVT_OK);
    ASSERT_EQ(examplePtpSocketStreamHandleSet(other, 8), KVT_OK);
    const int fd = skt->intf[PTP_INTERFACE_EVENT].fd;
    const int companion = examplePtpTblCompanionGet(fd);
    const int otherCompanion = examplePtpTblCompanionGet(other->intf[PTP_INTERFACE_EVENT].fd);
    ASSERT_GE(companion, 0);
    ASSERT_GE(otherCompanion, 0);

    /* Noted with nothing there: the receive task watches the companion. */
    examplePtpTblCompanionStamps(fd, companion, true);
    // Gives the receive task time to start waiting on the companion before it is taken away.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    /* Replaced (the table closes it), and the number reused at once. */
    const int replacement = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(replacement, 0);
    examplePtpTblCompanionSet(fd, replacement);
    // Both numbers now refer to the same socket and share its error queue. A stamp of the second
    // object can therefore be read through the first companion's old number, which is the mix-up
    // being tested.
    ASSERT_EQ(dup2(otherCompanion, companion), companion);
    const uint8_t ourId[8] = {0x02, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x01};
    ASSERT_TRUE(sendOn(otherCompanion, c, other->intf[PTP_INTERFACE_EVENT].ifIndex, syncFrame(0x0099, ourId)));
    // Long enough for a task that still watched the old number to read the stamp and report it.
    std::this_thread::sleep_for(std::chrono::milliseconds(KVT_SOCK_TS_TX_NOTE_WAIT_MS * 5));
    {
        std::lock_guard<std::mutex> l(seen.lock);
        // A record for stream 8 with this sequence number is fine; only one under stream 7 is
        // wrong.
        for (const kvt_PtpTxTsRecordS &r : seen.ts)
            EXPECT_FALSE(r.streamHandle == 7 && r.sequenceId == 0x0099) << "stream 8's stamp reported for stream 7";
    }
    // The table let go of this number when the companion was replaced, so the duplicate made here
    // is closed here.
    close(companion);
    EXPECT_EQ(examplePtpSocketClose(&other), KVT_OK);
    EXPECT_EQ(examplePtpSocketClose(&skt), KVT_OK);
}

// The groups are the well-known PTP multicast addresses of each transport; the two flags are l2
// and v6.
const RoadCase ROADS[] = {
    {"UdpIpv4", "224.0.1.129", false, false},
    {"UdpIpv6", "ff0e::181", false, true},
    {"Ieee802p3", "01:1b:19:00:00:00", true, false},
};

INSTANTIATE_TEST_SUITE_P(Transports, ReceiveRoad, ::testing::ValuesIn(ROADS),
                         [](const ::testing::TestParamInfo<RoadCase> &i) { return std::string(i.param.name); });

TEST_F(SocketLayer, ZeroStampsInARowSetTimeStampingUpAgain)
{
    /* A descriptor without time stamping, taken into the table. */
    const int fd = net->ours().inside([] {
        // Created directly and not through open(), so nothing has asked the kernel for receive
        // stamps on it.
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(40319);
        inet_pton(AF_INET, PairNets::IPV4_OURS, &at.sin_addr);
        bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at);
        return s;
    });
    ASSERT_GE(fd, 0);
    // Makes the entry by hand in the usual order, reserve, descriptor, arm; after that the receive
    // task reads the socket.
    examplePtpSocketTblEntryS init{};
    init.localAddr = addrOf(PairNets::IPV4_OURS);
    const int i = examplePtpTblReserve(&init, nullptr);
    ASSERT_GE(i, 0);
    ASSERT_EQ(examplePtpTblSetFd(i, fd), KVT_OK);
    examplePtpTblArm(i);
    const auto frame = syncFrame(1, PEER_ID);
    const bool sent = net->theirs().inside([&] {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(40319);
        inet_pton(AF_INET, PairNets::IPV4_OURS, &to.sin_addr);
        bool ok = true;
        // Runs from 0 to the limit inclusive and so sends one message more than the limit: with a
        // limit of 10 that would be 11, and the last one sets off the new configuration.
        for (uint32_t k = 0; k <= EXAMPLE_PTP_ZERO_TS_LIMIT && ok; k++) {
            ok = sendto(s, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
                 static_cast<ssize_t>(frame.size());
            // Spaces the messages out so that they do not pile up in the receive buffer.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        close(s);
        return ok;
    });
    ASSERT_TRUE(sent);
    EXPECT_TRUE(log.waitFor("examplePtpSocketRecvFrom: ERROR needs reconfig, attempting to reconfigure timestamper", 10000));
    const std::string text = log.take();
    EXPECT_NE(text.find("ERROR zero TS, timestamping not properly configured? fd=" + std::to_string(fd)),
              std::string::npos);
    // The line is bounded in rate (a stream of unstamped packets from outside
    // must not flood the log); its counter holds every one.
    uint64_t lines = 0;
    // The counter is found by its format string, so this text has to match the one in the receive
    // code exactly.
    EXPECT_TRUE(kvt_TraceRateCountGet("examplePtpSocketRecvFrom: ERROR zero TS, timestamping not properly configured? "
                                      "fd=%d, status %d, count %d",
                                      &lines, nullptr));
    EXPECT_EQ(lines, EXAMPLE_PTP_ZERO_TS_LIMIT + 1);
    // The entry has no object that could be closed, so the receive task is asked to release it
    // together with its descriptor.
    const examplePtpRxMsgS remove{EXAMPLE_PTP_RX_CMD_REMOVE, fd};
    examplePtpRxMsgQSend(&remove);
}

/* ---- Link check ------------------------------------------------------------------------------------- */
TEST_F(SocketLayer, ALinkDownDropsTenMessagesThenChecksAgain)
{
    examplePtpSocketS *skt = nullptr;
    ASSERT_EQ(open(macText(ifA).c_str(), nullptr, &skt), KVT_OK);
    const int fd = skt->intf[0].fd;
    const auto frame = syncFrame(5, PEER_ID);
    const kvt_PtpPortAddressS dest = addrOf("01:1b:19:00:00:00");
    auto send = [&] {
        return examplePtpSocketTx(skt, frame.data(), static_cast<uint16_t>(frame.size()), &dest, 0);
    };
    Capture cap;
    // Listens at the peer's end of the pair, so it counts what really left and not what the send
    // reported.
    ASSERT_TRUE(net->theirs().inside([&] { return cap.open(ifB); }));
    auto ours = [&](int ms) {
        size_t n = 0;
        // Bytes 12 and 13 of an Ethernet frame are its type, and 0x88F7 is PTP. Frames shorter
        // than the 14-byte header are skipped, and so is other traffic on the link.
        for (const Frame &f : cap.read(ms))
            if (f.bytes.size() >= 14 && f.bytes[12] == 0x88 && f.bytes[13] == 0xF7)
                n++;
        return n;
    };

    ASSERT_EQ(send(), KVT_OK);
    EXPECT_EQ(ours(200), 1u) << "link up: sent";
    ASSERT_EQ(OrvIntfMapLinkStatusSet(ifA.c_str(), 2), 0);
    // A message dropped for a link that is down is still reported as sent, so the caller sees no
    // error; only the counter, 1 up to the limit, shows the drops.
    for (uint32_t k = 1; k <= EXAMPLE_PTP_LINK_DOWN_LIMIT; k++) {
        EXPECT_EQ(send(), KVT_OK);
        EXPECT_EQ(examplePtpSocketLinkDownCountGet(fd), k);
    }
    log.take();
    EXPECT_EQ(send(), KVT_OK);
    EXPECT_EQ(examplePtpSocketLinkDownCountGet(fd), 1u) << "the eleventh resets and counts the second check";
    EXPECT_EQ(ours(200), 0u) << "nothing leaves while the link is down";
    OrvIntfMapLinkStatusSet(ifA.c_str(), 1);
    // The counter stands at 1, yet this message leaves and clears it. A link that comes back does
    // not have to wait until the limit is reached.
    EXPECT_EQ(send(), KVT_OK);
    EXPECT_EQ(examplePtpSocketLinkDownCountGet(fd), 0u);
    EXPECT_EQ(ours(200), 1u);
    /* Without the link check the map is not asked. */
    OrvIntfMapLinkStatusSet(ifA.c_str(), 2);
    // With the map still saying down, a message that arrives shows that the status was not
    // consulted.
    examplePtpLinkCheckEnabledSet(0);
    EXPECT_EQ(send(), KVT_OK);
    EXPECT_EQ(ours(200), 1u);
    examplePtpLinkCheckEnabledSet(1);
    EXPECT_EQ(examplePtpSocketClose(&skt), KVT_OK);
}

/* ---- LAG ---------------------------------------------------------------------------------------------- */
class LagSockets : public SocketLayer {
protected:
    std::vector<std::pair<std::string, std::string>> pairs() override
    {
        // SetUp has already advanced the counter, so the number is one higher than in ifA: the
        // first test would have kxa0 beside kla1. The names stay distinct because the prefixes
        // differ.
        const std::string tag = std::to_string(counter);
        m1 = "kla" + tag;
        m2 = "klb" + tag;
        p1 = "kpa" + tag;
        p2 = "kpb" + tag;
        return {{ifA, ifB}, {m1, p1}, {m2, p2}};
    }
    // m1 and m2 are the LAG members on our side, p1 and p2 their ends at the peer.
    std::string m1, m2, p1, p2;
};

TEST_F(LagSockets, AFailedMemberHandsTheTransmissionsToTheNext)
{
    /* The host's records: the LAG "lag1" with our two members, all up. */
    OrvPtpAppS app{};
    NtwkClockAppS ntwk{};
    kvt_OrvHostFixtureS cfg{};
    // The configuration holds bare pointers into m1 and m2, which are members of the fixture and
    // live longer than the test body.
    cfg.intfs[0] = m1.c_str();
    cfg.intfs[1] = m2.c_str();
    cfg.lagName = "lag1";
    cfg.lagMembers[0] = m1.c_str();
    cfg.lagMembers[1] = m2.c_str();
    ASSERT_EQ(kvt_OrvHostFixtureFill(&cfg, &app, &ntwk), KVT_OK);

    // Sixteen bytes hold the longest Linux interface name with its terminator. Four places are
    // passed; one without a member comes back as an empty string.
    char n0[16], n1[16], n2[16], n3[16];
    char *members[4] = {n0, n1, n2, n3};
    ASSERT_EQ(OrvGetLagMembers("lag1", members), 0);
    EXPECT_EQ(std::string(n0), m1);
    EXPECT_EQ(std::string(n1), m2);
    EXPECT_STREQ(n2, "");

    // Replaces the name set by SetUp. With the name of a LAG the open looks up the members and
    // opens a descriptor for each.
    examplePtpLinuxIntfNameSet("lag1");
    examplePtpSocketS *skt = nullptr;
    ASSERT_EQ(open(macText(ifA).c_str(), nullptr, &skt), KVT_OK);
    // A reference into the object, so it shows the change of member as it happens; it must not be
    // used after the close.
    examplePtpSocketIntfS &intf = skt->intf[PTP_INTERFACE_EVENT];
    EXPECT_EQ(intf.lag, 1u);
    EXPECT_STREQ(intf.lagxIfName, "lag1");
    EXPECT_EQ(examplePtpSocketTblCount(), 2u) << "one descriptor per member";
    for (uint32_t i = 0; i < EXAMPLE_PTP_SOCKET_TBL_SIZE; i++) {
        examplePtpSocketTblEntryS e{};
        if (examplePtpSocketTblEntryGet(i, &e) != KVT_OK || e.refCount == 0)
            continue;
        EXPECT_EQ(e.lag, 1);
        EXPECT_STREQ(e.lagIfName, "lag1");
        EXPECT_TRUE(e.ifName == m1 || e.ifName == m2) << e.ifName;
        EXPECT_EQ(e.localAddr.networkProtocol, KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3);
    }
    EXPECT_EQ(examplePtpSocketStreamHandleSet(skt, 3), KVT_OK);

    const auto frame = syncFrame(9, PEER_ID);
    const kvt_PtpPortAddressS dest = addrOf("01:1b:19:00:00:00");
    auto send = [&] { return examplePtpSocketTx(skt, frame.data(), static_cast<uint16_t>(frame.size()), &dest, 0); };

    /* The interface sends on the member opened last while its link is up. */
    ASSERT_EQ(send(), KVT_OK);
    // A copy, because the field itself changes with the failover and the old name is compared
    // later.
    const std::string first = intf.spxIfName;
    ASSERT_EQ(first, m2);
    const std::string other = m1;
    const std::string otherPeer = p1;

    ASSERT_EQ(OrvIntfMapLinkStatusSet(first.c_str(), 2), 0);
    Capture cap;
    // Only the other member's far end is watched, so a message that still left on the first one
    // would not be counted.
    ASSERT_TRUE(net->theirs().inside([&] { return cap.open(otherPeer); }));
    // These messages are dropped although the second member is up: the choice of the member is
    // reconsidered only once the limit is passed.
    for (uint32_t k = 0; k < EXAMPLE_PTP_LINK_DOWN_LIMIT; k++)
        EXPECT_EQ(send(), KVT_OK);
    EXPECT_EQ(std::string(intf.spxIfName), first) << "ten silent drops first";
    EXPECT_EQ(send(), KVT_OK);
    EXPECT_EQ(std::string(intf.spxIfName), other) << "the eleventh fails over";
    size_t onOther = 0;
    for (const Frame &f : cap.read(300))
        if (f.bytes.size() >= 14 && f.bytes[12] == 0x88 && f.bytes[13] == 0xF7)
            onOther++;
    EXPECT_EQ(onOther, 1u) << "only the message after the failover leaves, on the other member";
    /* The member in use counts what it sends. */
    uint32_t txCount = 0;
    // The member in use is the one whose descriptor the interface holds now.
    for (const examplePtpLagMemberS &m : intf.lagMember)
        if (m.fd == intf.fd)
            txCount = m.txCount;
    // The send before the link went down was counted on the first member, so the other one starts
    // from zero.
    EXPECT_EQ(txCount, 1u);
    EXPECT_EQ(examplePtpSocketClose(&skt), KVT_OK);
}

TEST(LagMembers, WithoutTheHostRecordThereAreNone)
{
    kvt_OrvHostFixtureClear();
    char n0[16], n1[16], n2[16], n3[16];
    char *members[4] = {n0, n1, n2, n3};
    // The function answers 1 when it has no members to give, as opposed to 0 in the test above.
    EXPECT_EQ(OrvGetLagMembers("lag1", members), 1);
    EXPECT_EQ(OrvGetLagMembers(nullptr, members), 1);
    // The four output places must exist. With one of them NULL the answer is again 1, here with a
    // record set.
    char *missing[4] = {n0, nullptr, n2, n3};
    OrvPtpAppS app{};
    OrvPtpAppSet(&app);
    EXPECT_EQ(OrvGetLagMembers("lag1", missing), 1);
    // The record is a local variable, so the pointer to it is withdrawn before it goes out of
    // scope.
    OrvPtpAppSet(nullptr);
}

} // namespace
