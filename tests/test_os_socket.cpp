/* Interface operations (kvt_OsNetIf) and the UDP socket layer (kvt_OsSocket).
 *
 * Network set-up: every test that touches interfaces gets two network
 * namespaces of its own, A and B, joined by one veth pair (ethA<pid> in A,
 * ethB<pid> in B, 10.77.0.1/24 and 10.77.0.2/24, fixed MAC addresses). Two
 * namespaces are used because two ends of one veth pair inside one namespace
 * would talk to each other through the loopback route, not across the pair.
 * The test thread runs inside A (setns on /var/run/netns/<name>) and enters B
 * for a scope when it needs a socket there; a socket stays in the namespace
 * it was made in. The namespaces carry the pid and a serial number and are
 * removed by the fixture, also when a test fails, and by the reaper of
 * kvt_TestNetns.h when the process ends first. Death-test children reuse
 * their parent's namespaces (passed in the environment) so nothing is left
 * behind when they abort. These tests skip unless run as root. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kvt_OsNetIf.h"
#include "kvt_OsSocket.h"
#include "kvt_TestNetns.h"
#include "kvt_Trace.h"

// POSIX leaves it to the program to declare this. runIp passes it on so that the ip tool gets this
// process's environment.
extern char **environ;

using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {


constexpr const char ADDR_A[] = "10.77.0.1";
constexpr const char ADDR_B[] = "10.77.0.2";
// Addresses are kept in host byte order, one byte per part: 0A.4D.00.01 is 10.77.0.1. Where the
// kernel's form is compared, it goes through ntohl first.
constexpr sockIpAddrT IP_A = 0x0A4D0001;
constexpr sockIpAddrT IP_B = 0x0A4D0002;
constexpr sockIpAddrT SUBNET_BROADCAST = 0x0A4D00FF;
constexpr sockIpAddrT GROUP = 0xEF4D0001; /* 239.77.0.1 */
// The first byte, 0x02, marks a locally administered unicast address, which the kernel accepts for
// an interface.
constexpr std::array<uint8_t, 6> MAC_A{0x02, 0x6b, 0x76, 0x74, 0x00, 0x0a};
constexpr std::array<uint8_t, 6> MAC_B{0x02, 0x6b, 0x76, 0x74, 0x00, 0x0b};
// The ip tool is given the texts and the tests compare the bytes, so a change here must be made in
// the matching array as well.
constexpr const char MAC_A_TEXT[] = "02:6b:76:74:00:0a";
constexpr const char MAC_B_TEXT[] = "02:6b:76:74:00:0b";
// Several sockets of one test use this port and the next two, so PORT + 1 and PORT + 2 are taken
// as well.
constexpr uint16_t PORT = 31900;

/* Environment variable through which a death-test child finds its parent's namespaces. */
constexpr const char REUSE_ENV[] = "KVT_OS_SOCKET_TEST_NETNS";

std::string pidText()
{
    return std::to_string(getpid());
}

// Flushes stdio first, so text still buffered reaches the captured output before it is read back.
std::string captured()
{
    fflush(stdout);
    return GetCapturedStdout();
}

/* ---- running the ip tool: by absolute path, no shell ---- */

const char *ipTool()
{
    // The first path that can be executed wins. With none, the result is null, runIp returns -1
    // and the set-up reports its first step as failed.
    static const char *const candidates[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};
    for (const char *path : candidates)
        if (access(path, X_OK) == 0)
            return path;
    return nullptr;
}

// Returns the tool's exit status, or -1 if the tool is absent, cannot be started or is ended by a
// signal. Only 0 means success.
int runIp(const std::vector<std::string> &args)
{
    const char *tool = ipTool();
    if (tool == nullptr)
        return -1;
    // posix_spawn wants pointers to non-const char. They point into args, which outlives the call,
    // and the list must end with a null pointer.
    std::vector<char *> argv{const_cast<char *>(tool)};
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The tool's output and errors are discarded, so they cannot mix with the output of the tests;
    // a failure shows through the exit status alone.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so the result is compared with 0 and errno is
    // not looked at.
    int rc = posix_spawn(&pid, tool, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* ---- namespaces ---- */

/* Puts the calling thread into a named namespace until the object ends. */
class InNetns {
public:
    // The way back is opened before the switch, since afterwards the same path would name the new
    // namespace. The path uses thread-self because a network namespace belongs to a thread, and
    // /proc/self would show that of the main thread.
    explicit InNetns(const std::string &ns)
    {
        self_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        int target = open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        // ok_ is true only when the thread has really moved, and the destructor relies on it to
        // decide whether there is anything to undo.
        ok_ = self_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
        // The thread keeps the namespace by being in it, so the descriptor is not needed after
        // setns.
        if (target >= 0)
            close(target);
    }
    // Must run on the thread that built the object, because setns moves only the calling thread.
    // Nested objects have to end in reverse order, since each goes back to where it started.
    ~InNetns()
    {
        if (self_ >= 0) {
            if (ok_)
                setns(self_, CLONE_NEWNET);
            close(self_);
        }
    }
    // A copy would switch back and close self_ a second time.
    InNetns(const InNetns &) = delete;
    InNetns &operator=(const InNetns &) = delete;
    bool ok() const { return ok_; }

private:
    int self_ = -1;
    bool ok_ = false;
};

/* Removes namespaces of this test left behind by runs that were killed. */
void removeStaleNamespaces()
{
    DIR *dir = opendir("/var/run/netns");
    if (dir == nullptr)
        return;
    // Names are gathered first and deleted after closedir, so the directory does not change while
    // it is being read.
    std::vector<std::string> stale;
    while (dirent *entry = readdir(dir)) {
        int pid = 0;
        char side = 0;
        // For "kvtsockA1234_1" this yields side A and pid 1234. Signal 0 only tests whether the
        // process exists, and ESRCH means it does not. With any other error, such as EPERM for
        // another user's process, the namespace is kept, so tests running in parallel leave each
        // other's alone.
        if (sscanf(entry->d_name, "kvtsock%c%d_", &side, &pid) == 2 && pid > 0 && kill(pid, 0) != 0 &&
            errno == ESRCH)
            stale.emplace_back(entry->d_name);
    }
    closedir(dir);
    for (const auto &name : stale)
        runIp({"netns", "del", name});
}

/* Namespaces A and B with the veth pair between them. */
class NetPair {
public:
    // Either adopts the namespaces named in the environment or builds a new pair. It does not
    // throw on a failed step: callers must check ok(), and error() then holds the command that
    // failed.
    NetPair()
    {
        const char *reuse = getenv(REUSE_ENV);
        if (reuse != nullptr) {
            // The widths in the format leave room for the terminators: 63 of 64 for the namespaces
            // and 15 of IFNAMSIZ, 16, for the interfaces.
            char a[64], b[64], ia[IFNAMSIZ], ib[IFNAMSIZ];
            // Fewer than four words leave ok_ false. In both cases own_ stays false, so a child
            // does not delete what belongs to its parent.
            if (sscanf(reuse, "%63s %63s %15s %15s", a, b, ia, ib) == 4) {
                nsA_ = a, nsB_ = b, ifA_ = ia, ifB_ = ib;
                ok_ = true;
            }
            return;
        }
        removeStaleNamespaces();
        // One process makes a pair for every network test it runs, so the counter keeps the names
        // apart: pid 1234 gives the tags 1234_1, 1234_2 and so on.
        static int serial = 0;
        std::string tag = pidText() + "_" + std::to_string(++serial);
        nsA_ = "kvtsockA" + tag;
        nsB_ = "kvtsockB" + tag;
        // The pid alone is enough here, since each pair lives in fresh namespaces. Four letters
        // and a pid of up to seven digits stay within the 15 characters of an interface name.
        ifA_ = "ethA" + pidText();
        ifB_ = "ethB" + pidText();
        // Set before the first step, so the destructor also removes a pair that was only partly
        // built.
        own_ = true;
        // Registered before the namespaces exist, so there is no moment at which one exists
        // without the reaper knowing it.
        kvt_test::Reaper::add(kvt_test::Reaper::Kind::NETNS, nsA_);
        kvt_test::Reaper::add(kvt_test::Reaper::Kind::NETNS, nsB_);
        // The order matters: both namespaces must exist before the link, whose second end is
        // created directly in B, and the link must exist before it gets addresses and is brought
        // up. "-n" names the namespace, so the calling thread need not be in it.
        const std::vector<std::vector<std::string>> steps = {
            {"netns", "add", nsA_},
            {"netns", "add", nsB_},
            {"-n", nsA_, "link", "add", ifA_, "address", MAC_A_TEXT, "type", "veth", "peer", "name", ifB_,
             "address", MAC_B_TEXT, "netns", nsB_},
            {"-n", nsA_, "addr", "add", std::string(ADDR_A) + "/24", "brd", "+", "dev", ifA_},
            {"-n", nsB_, "addr", "add", std::string(ADDR_B) + "/24", "brd", "+", "dev", ifB_},
            {"-n", nsA_, "link", "set", "lo", "up"},
            {"-n", nsB_, "link", "set", "lo", "up"},
            {"-n", nsA_, "link", "set", ifA_, "up"},
            {"-n", nsB_, "link", "set", ifB_, "up"},
        };
        for (const auto &step : steps) {
            if (runIp(step) != 0) {
                // Keeps the words of the failed command for the assertion message in SetUp.
                for (const auto &word : step)
                    error_ += word + " ";
                return;
            }
        }
        ok_ = true;
        // Set only once the pair is complete. A threadsafe death test starts the program again,
        // and that process inherits this variable and takes the branch at the top.
        setenv(REUSE_ENV, (nsA_ + " " + nsB_ + " " + ifA_ + " " + ifB_).c_str(), 1);
    }
    ~NetPair()
    {
        if (!own_)
            return;
        // Without this the next NetPair in this process would adopt names that are about to be
        // deleted.
        unsetenv(REUSE_ENV);
        // Deleting A destroys its end of the veth pair, and the other end goes with it.
        runIp({"netns", "del", nsA_});
        runIp({"netns", "del", nsB_});
        // Taken off the reaper's list only after the deletion, so a process that ends in between
        // is still cleaned up after.
        kvt_test::Reaper::remove(kvt_test::Reaper::Kind::NETNS, nsA_);
        kvt_test::Reaper::remove(kvt_test::Reaper::Kind::NETNS, nsB_);
    }
    NetPair(const NetPair &) = delete;
    NetPair &operator=(const NetPair &) = delete;

    bool ok() const { return ok_; }
    // Empty unless a set-up step failed; it is also empty when the reuse variable could not be
    // parsed.
    const std::string &error() const { return error_; }
    const std::string &nsA() const { return nsA_; }
    const std::string &nsB() const { return nsB_; }
    const std::string &ifA() const { return ifA_; }
    const std::string &ifB() const { return ifB_; }

private:
    std::string nsA_, nsB_, ifA_, ifB_, error_;
    // True only for the object that created the namespaces, which is the one that deletes them.
    bool own_ = false;
    bool ok_ = false;
};

/* ---- independent views of interface state, straight from the kernel ---- */

struct Probe {
    // The socket merely carries the ioctl calls. It belongs to the namespace the thread is in when
    // it is made, so each probe sees the interfaces of the caller's current namespace.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ~Probe() { close(fd); }
};

ifreq request(const std::string &name)
{
    ifreq req{};
    // Cuts a long name to 15 characters and terminates it; the rest of the request stays zero.
    snprintf(req.ifr_name, sizeof req.ifr_name, "%s", name.c_str());
    return req;
}

int flagsOf(const std::string &name)
{
    Probe p;
    ifreq req = request(name);
    // ifr_flags is a signed short. Going through uint16_t keeps the result in 0..65535 even with
    // the top bit set, so -1 can only mean failure.
    return ioctl(p.fd, SIOCGIFFLAGS, &req) == 0 ? static_cast<uint16_t>(req.ifr_flags) : -1;
}

// Replaces the whole flag word, so a caller that wants to drop one flag has to pass the current
// flags without it.
bool setFlags(const std::string &name, int flags)
{
    Probe p;
    ifreq req = request(name);
    req.ifr_flags = static_cast<short>(flags);
    return ioctl(p.fd, SIOCSIFFLAGS, &req) == 0;
}

std::string inetText(const sockaddr &sa)
{
    sockaddr_in sin;
    // Copied rather than cast, so the bytes are not read through a pointer of another structure
    // type.
    memcpy(&sin, &sa, sizeof sin);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sin.sin_addr, text, sizeof text);
    return text;
}

// An empty text on failure differs from any real netmask, so a comparison with an expected value
// fails.
std::string netmaskOf(const std::string &name)
{
    Probe p;
    ifreq req = request(name);
    return ioctl(p.fd, SIOCGIFNETMASK, &req) == 0 ? inetText(req.ifr_netmask) : "";
}

/* Every IPv4 address label of the namespace with its address. */
std::vector<std::pair<std::string, std::string>> addressLabels()
{
    Probe p;
    std::array<ifreq, 64> list{};
    ifconf conf{};
    // On entry ifc_len is the size of the buffer in bytes, and on return the bytes filled in,
    // hence the division below. With room for 64 entries, further ones would be cut off.
    conf.ifc_len = sizeof list;
    conf.ifc_req = list.data();
    std::vector<std::pair<std::string, std::string>> out;
    if (ioctl(p.fd, SIOCGIFCONF, &conf) == 0)
        for (size_t i = 0; i < conf.ifc_len / sizeof(ifreq); ++i)
            out.emplace_back(list[i].ifr_name, inetText(list[i].ifr_addr));
    return out;
}

// Looks up to 500 times with 10 ms between, about 5 s, and gives up with false.
bool waitRunning(const std::string &name)
{
    for (int i = 0; i < 500; ++i) {
        int flags = flagsOf(name);
        // The sign is tested first because -1 has every bit set and would pass as running. A veth
        // end is running only when its peer is up too, so traffic can then flow.
        if (flags >= 0 && (flags & IFF_RUNNING))
            return true;
        usleep(10000);
    }
    return false;
}

// The count includes "." and ".." and the descriptor opened here for the directory. It is
// therefore too high by a fixed amount, and only the difference between two calls means something.
int openFdCount()
{
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr)
        ++count;
    if (dir != nullptr)
        closedir(dir);
    return count;
}

/* Waits (up to about 5 s) until the socket is readable, through the select helpers. */
bool waitReadable(sockInfoS *sock)
{
    for (int i = 0; i < 10; ++i) {
        // Built anew in each round, because select overwrites the set with its result. After a
        // timeout the socket would no longer be in it.
        fd_set set;
        FD_ZERO(&set);
        if (sockFdSet(sock, &set) != 0)
            return false;
        // One sockSelect waits about half a second when nothing is ready, so ten rounds make up
        // the 5 s.
        if (sockSelect(&set) > 0 && sockFdIsSet(sock, &set) == 1)
            return true;
    }
    return false;
}

struct Received {
    // Stays -1 when nothing arrives in time, which sets a timeout apart from an empty datagram of
    // length 0.
    int length = -1;
    std::string data;
    sockIpAddrT from = 0;
    uint32_t addrLen = 0;
};

// The sockets are non-blocking, so it waits for data first instead of relying on the receive call
// to wait.
Received receiveOne(sockInfoS *sock)
{
    Received r;
    if (!waitReadable(sock))
        return r;
    char buffer[256];
    r.length = sockRecv(sock, buffer, sizeof buffer, &r.from, &r.addrLen);
    // Without the check, a result of -1 would become a huge size in the cast.
    if (r.length > 0)
        r.data.assign(buffer, static_cast<size_t>(r.length));
    return r;
}

// sockSend takes the length in and writes back how much was sent, and the two reports have to
// agree. An unreachable host gives 0 and 0, which agree, so callers compare the result with the
// length of their text.
int sendText(sockInfoS *sock, sockIpAddrT dest, const std::string &text)
{
    uint32_t length = static_cast<uint32_t>(text.size());
    int sent = sockSend(sock, dest, text.data(), &length);
    return sent == static_cast<int>(length) ? sent : -1;
}

// A local address of 0 lets the layer use the interface's own, as the checks of localAddr after an
// open show.
sockAddrS address(sockModeE mode, sockIpAddrT local = 0, sockIpAddrT group = 0)
{
    return sockAddrS{mode, local, group};
}

/* A socket record that is closed when the test ends. */
struct Sock : sockInfoS {
    // Puts the record into its closed state, with fd -1, so the destructor may close it even when
    // no open ever succeeded.
    Sock() { sockInfoStructInit(this); }
    // Closing twice is allowed and returns 0, so a test may also close the socket itself.
    ~Sock() { sockClose(this); }
    // Two copies would share one descriptor, and the second close could hit a descriptor that had
    // been reused by then.
    Sock(const Sock &) = delete;
    Sock &operator=(const Sock &) = delete;
};

/* ---- the fixture: namespaces A and B, the test thread inside A ---- */

class NetTest : public testing::Test {
protected:
    // After a skip or a failed ASSERT here the test body does not run but TearDown does, so both
    // pointers may still be null there.
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "network namespaces need root";
        // In this style the child starts the program again and runs this SetUp too, finding the
        // parent's namespaces through the environment.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        net_ = std::make_unique<NetPair>();
        ASSERT_TRUE(net_->ok()) << "ip " << net_->error() << "failed";
        inA_ = std::make_unique<InNetns>(net_->nsA());
        ASSERT_TRUE(inA_->ok());
        ASSERT_TRUE(waitRunning(ifA()));
        {
            // An interface is visible only from within its own namespace, so the thread enters B
            // for this check and is back in A when the block ends.
            InNetns b(net_->nsB());
            ASSERT_TRUE(b.ok());
            ASSERT_TRUE(waitRunning(ifB()));
        }
    }
    void TearDown() override
    {
        // Trace levels hold for the whole process, so a level raised in one test would add output
        // to the next.
        kvt_TraceLevelSet(KVT_TRACE_MOD_SOCKET, 0);
        kvt_TraceLevelSet(KVT_TRACE_MOD_NETIF, 0);
        // The thread leaves A before the pair is deleted. While a thread is inside, deleting the
        // name would not free the namespace or its interfaces.
        inA_.reset();
        net_.reset();
    }

    const std::string &ifA() const { return net_->ifA(); }
    const std::string &ifB() const { return net_->ifB(); }
    // The thread stays in B as long as the caller keeps the returned object, and goes back to A
    // when it ends.
    std::unique_ptr<InNetns> enterB() const { return std::make_unique<InNetns>(net_->nsB()); }

    /* A further veth pair inside A, for names of a given length. */
    bool addPairInA(const std::string &a, const std::string &b)
    {
        // The first end gets MAC_B, which no other interface in A has, so a test can tell by the
        // address that it reached this one.
        return runIp({"-n", net_->nsA(), "link", "add", a, "address", MAC_B_TEXT, "type", "veth", "peer", "name",
                      b}) == 0;
    }

    // Declared before inA_, so that the destructor would also leave the namespace before deleting
    // it.
    std::unique_ptr<NetPair> net_;
    std::unique_ptr<InNetns> inA_;
};

using OsNetIfTest = NetTest;
using OsSocketTest = NetTest;

/* ================= interface operations ================= */

TEST_F(OsNetIfTest, MacAddressReadsBackEachEnd)
{
    std::array<uint8_t, 6> mac{};
    EXPECT_EQ(osGetMacAddr(ifA().c_str(), mac.data()), 0);
    EXPECT_EQ(mac, MAC_A);
    // From here to the end of the test the thread is in B, where ifB is visible and ifA is not.
    auto inB = enterB();
    EXPECT_EQ(osGetMacAddr(ifB().c_str(), mac.data()), 0);
    EXPECT_EQ(mac, MAC_B);
}

TEST_F(OsNetIfTest, MacAddressOfLongNameUsesFirstFifteenCharacters)
{
    // Pads the pid with zeros to 11 digits: pid 1234 gives "ethL" + "0000000" + "1234", which is
    // 15 characters, the longest name the kernel takes.
    std::string name15 = "ethL" + std::string(11 - pidText().size(), '0') + pidText();
    ASSERT_EQ(name15.size(), 15u);
    ASSERT_TRUE(addPairInA(name15, "ethM" + pidText()));
    std::string name20 = name15 + "XXXXX";

    std::array<uint8_t, 6> mac{};
    CaptureStdout();
    int rc = osGetMacAddr(name20.c_str(), mac.data());
    std::string out = captured();
    // The long name is reported as an error, yet the call succeeds with the first 15 characters.
    // Reading MAC_B proves that it was this interface that answered.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(mac, MAC_B);
    EXPECT_THAT(out, HasSubstr("   (ERROR) ifName length > 15\r\n"));
}

TEST_F(OsNetIfTest, MacAddressRefusals)
{
    struct Case {
        const char *label;
        const char *name;
        bool macGiven;
        // Every listed text must appear: with both arguments null, both are reported and not just
        // the first.
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"NULL name", nullptr, true, {"   (ERROR) ifName is NULL.\r\n"}},
        {"NULL name and MAC", nullptr, false, {"   (ERROR) ifName is NULL.\r\n", "   (ERROR) macAddr is NULL.\r\n"}},
        {"NULL MAC", "lo", false, {"   (ERROR) macAddr is NULL.\r\n"}},
        {"unknown interface", "nosuchif0", true, {"Unable to get MAC Address for nosuchif0!\r\n"}},
    };
    kvt_TraceLevelSet(KVT_TRACE_MOD_NETIF, 1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::array<uint8_t, 6> mac{};
        CaptureStdout();
        int rc = osGetMacAddr(c.name, c.macGiven ? mac.data() : nullptr);
        std::string out = captured();
        EXPECT_EQ(rc, -1);
        EXPECT_THAT(out, HasSubstr("osGetMacAddr:"));
        for (const auto &text : c.texts)
            EXPECT_THAT(out, HasSubstr(text));
        // A refused call leaves the caller's bytes as they were.
        EXPECT_EQ(mac, (std::array<uint8_t, 6>{}));
    }
}

TEST_F(OsNetIfTest, Ipv4AddressReadsBackBoundedByTheCallersSize)
{
    char text[32];
    // The filler shows which bytes a call has written: a '#' still in place was not touched.
    memset(text, '#', sizeof text);
    EXPECT_EQ(osGetIfIpv4Addr(ifA().c_str(), text, sizeof text), 0);
    EXPECT_STREQ(text, ADDR_A);

    /* "10.77.0.1" needs 10 bytes with its terminator. */
    memset(text, '#', sizeof text);
    EXPECT_EQ(osGetIfIpv4Addr(ifA().c_str(), text, 10), 0);
    EXPECT_STREQ(text, ADDR_A);
    EXPECT_EQ(text[10], '#');

    memset(text, '#', sizeof text);
    CaptureStdout();
    // One byte short: the call fails rather than cutting the address, leaves an empty string and
    // does not touch the byte after the 9 it was given.
    EXPECT_EQ(osGetIfIpv4Addr(ifA().c_str(), text, 9), -1);
    captured();
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(text[9], '#');

    CaptureStdout();
    EXPECT_EQ(osGetIfIpv4Addr(ifA().c_str(), text, 0), -1);
    EXPECT_EQ(osGetIfIpv4Addr(nullptr, text, sizeof text), -1);
    EXPECT_EQ(osGetIfIpv4Addr(ifA().c_str(), nullptr, sizeof text), -1);
    captured();

    auto inB = enterB();
    EXPECT_EQ(osGetIfIpv4Addr(ifB().c_str(), text, sizeof text), 0);
    EXPECT_STREQ(text, ADDR_B);
}

TEST_F(OsNetIfTest, Ipv6AddressIsNotSupported)
{
    // Starts non-empty, so the check below proves that the refusal clears the buffer. A null
    // buffer of size 0 is refused too, without a crash.
    char text[8] = "abc";
    EXPECT_EQ(osGetIfIpv6Addr(ifA().c_str(), text, sizeof text), -1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(osGetIfIpv6Addr(ifA().c_str(), nullptr, 0), -1);
}

TEST_F(OsNetIfTest, SetIpv4AddressSetsAddressNetmaskAndFlags)
{
    // With the flags cleared first, those found afterwards can only have been set by the call
    // under test.
    ASSERT_TRUE(setFlags(ifA(), 0)); /* down, no broadcast, no multicast */
    osSetIfIpv4Addr(ifA().c_str(), "10.88.1.5", "255.255.0.0");

    char text[OS_IPV4_TEXT_SIZE];
    ASSERT_EQ(osGetIfIpv4Addr(ifA().c_str(), text, sizeof text), 0);
    EXPECT_STREQ(text, "10.88.1.5");
    EXPECT_EQ(netmaskOf(ifA()), "255.255.0.0");
    int flags = flagsOf(ifA());
    EXPECT_EQ(flags & (IFF_UP | IFF_BROADCAST | IFF_MULTICAST), IFF_UP | IFF_BROADCAST | IFF_MULTICAST);
}

TEST_F(OsNetIfTest, SetIpv4AddressRefusesTextsThatAreNoAddress)
{
    // "IF" stands for the real interface name, which is known only at run time and is put in
    // below; the first entry merely tells null from given.
    const std::vector<std::array<const char *, 3>> cases = {
        {nullptr, "10.88.1.5", "255.255.0.0"},
        {"IF", nullptr, "255.255.0.0"},
        {"IF", "10.88.1.500", "255.255.0.0"},
        {"IF", "10.88.1.5", nullptr},
        {"IF", "10.88.1.5", "255.255.0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c[1] ? c[1] : "NULL") + " / " + (c[2] ? c[2] : "NULL"));
        const char *name = c[0] ? ifA().c_str() : nullptr;
        CaptureStdout();
        osSetIfIpv4Addr(name, c[1], c[2]);
        EXPECT_THAT(captured(), HasSubstr("osSetIfIpv4Addr: (ERROR) Invalid arguments"));
        // Checked after every case, so a call that changed the address before noticing a bad
        // netmask would be caught at the case that did it.
        char text[OS_IPV4_TEXT_SIZE];
        ASSERT_EQ(osGetIfIpv4Addr(ifA().c_str(), text, sizeof text), 0);
        EXPECT_STREQ(text, ADDR_A);
        EXPECT_EQ(netmaskOf(ifA()), "255.255.255.0");
    }
}

TEST_F(OsNetIfTest, KernelRefusalsOfStartUpQueriesAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char text[OS_IPV4_TEXT_SIZE];
    // The child works in the parent's namespaces, so whatever it changes there before it dies
    // remains. None of the checks that follow depends on the address of ifA.
    EXPECT_DEATH(osGetIfIpv4Addr("nosuchif0", text, sizeof text), "Fatal Error: \"Unable to get the IP address!\"");
    EXPECT_DEATH(osSetIfIpv4Addr("nosuchif0", "10.88.1.5", "255.255.0.0"),
                 "Fatal Error: \"Unable to set the source IP address!\"");
    /* A netmask with a hole parses but the kernel refuses it. */
    EXPECT_DEATH(osSetIfIpv4Addr(ifA().c_str(), "10.88.1.5", "255.0.255.0"),
                 "Fatal Error: \"Unable to set the source IP mask!\"");
}

TEST_F(OsNetIfTest, AddIpAddrMakesNumberedAliases)
{
    osAddIpAddr(ifA().c_str(), "10.66.0.1", "255.255.255.0");
    osAddIpAddr(ifA().c_str(), "10.66.1.1", "255.255.0.0");

    std::string first, second;
    // The alias number is not known in advance, so the labels are looked up by address.
    for (const auto &[label, addr] : addressLabels()) {
        if (addr == "10.66.0.1")
            first = label;
        if (addr == "10.66.1.1")
            second = label;
    }
    std::string prefix = ifA() + ":";
    // rfind with position 0 matches only at the start, which makes this a test for the prefix. A
    // label that was not found is empty and fails here, before atoi reads past the prefix.
    ASSERT_EQ(first.rfind(prefix, 0), 0u) << first;
    ASSERT_EQ(second.rfind(prefix, 0), 0u) << second;
    // For a label such as "ethA1234:1" this reads the 1 after the colon.
    int n1 = atoi(first.c_str() + prefix.size());
    int n2 = atoi(second.c_str() + prefix.size());
    EXPECT_GE(n1, 1);
    // The test does not fix the first number; it asks that it is at least 1 and that the next
    // alias gets the following one.
    EXPECT_EQ(n2, n1 + 1);
    EXPECT_EQ(netmaskOf(first), "255.255.255.0");
    EXPECT_EQ(netmaskOf(second), "255.255.0.0");
    /* The primary address stays as it was. */
    char text[OS_IPV4_TEXT_SIZE];
    ASSERT_EQ(osGetIfIpv4Addr(ifA().c_str(), text, sizeof text), 0);
    EXPECT_STREQ(text, ADDR_A);
}

TEST_F(OsNetIfTest, AddIpAddrRefusalsChangeNothing)
{
    // At 15 characters the name has no room left for a colon and a number, so no alias name can be
    // formed from it.
    std::string name15 = "ethL" + std::string(11 - pidText().size(), '0') + pidText();
    ASSERT_TRUE(addPairInA(name15, "ethM" + pidText()));
    struct Case {
        const char *label;
        std::string name;
        // A std::string cannot express a null pointer, so this flag sets the null name apart from
        // the empty one.
        bool nameGiven;
        const char *addr;
        const char *mask;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"NULL name", "", false, "10.66.0.1", "255.255.255.0", "osAddIpAddr: (ERROR) ifName is NULL."},
        {"empty name", "", true, "10.66.0.1", "255.255.255.0", "osAddIpAddr: (ERROR) ifName is zero-length."},
        {"NULL address", ifA(), true, nullptr, "255.255.255.0", "osAddIpAddr: (ERROR) Invalid format for srcIp=NULL."},
        {"bad address", ifA(), true, "10.66.0.x", "255.255.255.0",
         "osAddIpAddr: (ERROR) Invalid format for srcIp=10.66.0.x."},
        {"NULL netmask", ifA(), true, "10.66.0.1", nullptr,
         "osAddIpAddr: (ERROR) Invalid format for subnetMask=NULL."},
        {"bad netmask", ifA(), true, "10.66.0.1", "255.255.255",
         "osAddIpAddr: (ERROR) Invalid format for subnetMask=255.255.255."},
        {"alias name too long", name15, true, "10.66.0.1", "255.255.255.0",
         "osAddIpAddr: (ERROR) Error formatting interface name."},
        {"unknown interface", "nosuchif0", true, "10.66.0.1", "255.255.255.0",
         "osAddIpAddr: (ERROR) Adding IP address failed (SIOCSIFADDR)."},
    };
    kvt_TraceLevelSet(KVT_TRACE_MOD_NETIF, 1);
    // Comparing the full list of labels also catches an alias left behind on some other interface.
    const auto before = addressLabels();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        CaptureStdout();
        osAddIpAddr(c.nameGiven ? c.name.c_str() : nullptr, c.addr, c.mask);
        std::string out = captured();
        EXPECT_THAT(out, HasSubstr(c.text));
        EXPECT_THAT(out, HasSubstr("osAddIpAddr: Function failed with status=-1."));
        EXPECT_EQ(addressLabels(), before);
    }
}

TEST_F(OsNetIfTest, PromiscuousModeIsSetAndCleared)
{
    kvt_TraceLevelSet(KVT_TRACE_MOD_NETIF, 1);
    // The flag must be clear at the start, or finding it set later would prove nothing.
    ASSERT_EQ(flagsOf(ifA()) & IFF_PROMISC, 0);
    CaptureStdout();
    EXPECT_EQ(osSetIfPromiscuous(ifA().c_str(), 1), 0);
    EXPECT_THAT(captured(), HasSubstr("osSetIfPromiscuous:"));
    EXPECT_NE(flagsOf(ifA()) & IFF_PROMISC, 0);
    // The interface must still be up: changing one flag has to keep the others.
    EXPECT_NE(flagsOf(ifA()) & IFF_UP, 0);

    EXPECT_EQ(osSetIfPromiscuous(ifA().c_str(), 0), 0);
    EXPECT_EQ(flagsOf(ifA()) & IFF_PROMISC, 0);

    /* Any value other than 1 clears. */
    ASSERT_EQ(osSetIfPromiscuous(ifA().c_str(), 1), 0);
    EXPECT_EQ(osSetIfPromiscuous(ifA().c_str(), 2), 0);
    EXPECT_EQ(flagsOf(ifA()) & IFF_PROMISC, 0);
    EXPECT_NE(flagsOf(ifA()) & IFF_UP, 0);
}

TEST_F(OsNetIfTest, PromiscuousModeRefusals)
{
    CaptureStdout();
    EXPECT_EQ(osSetIfPromiscuous(nullptr, 1), -1);
    EXPECT_EQ(osSetIfPromiscuous("", 1), -1);
    // An unknown interface gives -1 here, while the address calls tested earlier end the process
    // for it.
    EXPECT_EQ(osSetIfPromiscuous("nosuchif0", 1), -1);
    std::string out = captured();
    EXPECT_THAT(out, HasSubstr("   (ERROR) ifName is NULL."));
    EXPECT_THAT(out, HasSubstr("   (ERROR) ifName is zero-length."));
}

TEST_F(OsNetIfTest, ConfigIpv4AddressSetsAddressAndBringsInterfaceUp)
{
    /* A program called ifconfig first in PATH must not be run. */
    char dir[] = "/tmp/kvt_sock_path_XXXXXX";
    // mkdtemp writes the final name over the X characters, so dir has to be a writable array.
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string fake = std::string(dir) + "/ifconfig";
    std::string marker = std::string(dir) + "/ran";
    FILE *f = fopen(fake.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "#!/bin/sh\ntouch %s\n", marker.c_str());
    fclose(f);
    chmod(fake.c_str(), 0755);
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    // The directory becomes the whole search path, so any lookup of ifconfig through PATH would
    // find the script.
    setenv("PATH", dir, 1);

    // Taken down first, so that IFF_UP at the end shows that the call brought the interface up.
    ASSERT_TRUE(setFlags(ifA(), flagsOf(ifA()) & ~IFF_UP));
    kvt_StatusE status = kvt_ConfigIPV4Address(ifA().c_str(), "10.99.0.7");

    setenv("PATH", oldPath.c_str(), 1);
    // Read before the clean-up removes the marker. Unlinking a marker that does not exist simply
    // fails, and rmdir needs the directory to be empty.
    bool ran = access(marker.c_str(), F_OK) == 0;
    unlink(marker.c_str());
    unlink(fake.c_str());
    rmdir(dir);

    EXPECT_EQ(status, KVT_OK);
    EXPECT_FALSE(ran);
    char text[OS_IPV4_TEXT_SIZE];
    ASSERT_EQ(osGetIfIpv4Addr(ifA().c_str(), text, sizeof text), 0);
    EXPECT_STREQ(text, "10.99.0.7");
    EXPECT_NE(flagsOf(ifA()) & IFF_UP, 0);
}

TEST_F(OsNetIfTest, ConfigIpv4AddressChecksNameAndAddressFirst)
{
    struct Case {
        const char *name;
        const char *addr;
        kvt_StatusE status;
    };
    // Keeps the name alive, because the cases below hold pointers into it.
    const std::string a = ifA();
    // The names cover empty, leading dash, slash, white space and 16 characters, one too many. The
    // addresses cover a missing part, a part above 255, trailing text, IPv6 and a plain word.
    const std::vector<Case> cases = {
        {"", "10.99.0.7", KVT_PARAMETER_INVALID},
        {"-a", "10.99.0.7", KVT_PARAMETER_INVALID},
        {"-", "10.99.0.7", KVT_PARAMETER_INVALID},
        {"../eth0", "10.99.0.7", KVT_PARAMETER_INVALID},
        {"eth 0", "10.99.0.7", KVT_PARAMETER_INVALID},
        {"eth0\t", "10.99.0.7", KVT_PARAMETER_INVALID},
        {"eth0\n", "10.99.0.7", KVT_PARAMETER_INVALID},
        {"abcdefghijklmnop", "10.99.0.7", KVT_PARAMETER_INVALID}, /* 16 characters */
        {a.c_str(), "", KVT_PARAMETER_INVALID},
        {a.c_str(), "10.99.0", KVT_PARAMETER_INVALID},
        {a.c_str(), "10.99.0.256", KVT_PARAMETER_INVALID},
        {a.c_str(), "10.99.0.7 up", KVT_PARAMETER_INVALID},
        {a.c_str(), "10.99.0.7;reboot", KVT_PARAMETER_INVALID},
        {a.c_str(), "::1", KVT_PARAMETER_INVALID},
        {a.c_str(), "netmask", KVT_PARAMETER_INVALID},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("'") + c.name + "' '" + c.addr + "'");
        CaptureStdout();
        EXPECT_EQ(kvt_ConfigIPV4Address(c.name, c.addr), c.status);
        std::string out = captured();
        EXPECT_THAT(out, HasSubstr("kvt_ConfigIPV4Address: (ERROR) Invalid"));
        // Together with the line above this shows that the arguments were rejected before any
        // request was made to the system.
        EXPECT_THAT(out, Not(HasSubstr("ifconfig failed")));
    }
    char text[OS_IPV4_TEXT_SIZE];
    ASSERT_EQ(osGetIfIpv4Addr(ifA().c_str(), text, sizeof text), 0);
    EXPECT_STREQ(text, ADDR_A);

    /* A 15-character name is valid. */
    std::string name15 = "ethL" + std::string(11 - pidText().size(), '0') + pidText();
    ASSERT_TRUE(addPairInA(name15, "ethM" + pidText()));
    // Shows that the limit refuses 16 characters but not 15.
    EXPECT_EQ(kvt_ConfigIPV4Address(name15.c_str(), "10.99.1.1"), KVT_OK);
    ASSERT_EQ(osGetIfIpv4Addr(name15.c_str(), text, sizeof text), 0);
    EXPECT_STREQ(text, "10.99.1.1");

    CaptureStdout();
    // A null pointer has a status of its own, distinct from that of a text that is present but
    // invalid.
    EXPECT_EQ(kvt_ConfigIPV4Address(nullptr, "10.99.0.7"), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_ConfigIPV4Address(a.c_str(), nullptr), KVT_INVALID_POINTER);
    captured();
}

TEST_F(OsNetIfTest, ConfigIpv4AddressReportsARefusedRequest)
{
    CaptureStdout();
    EXPECT_EQ(kvt_ConfigIPV4Address("nosuchif0", "10.99.0.7"), KVT_SYSTEM_COMMAND_FAILED);
    // The message quotes the request as an ifconfig command line and carries the error number of
    // the refused request, ENODEV for an interface that does not exist.
    EXPECT_THAT(captured(), HasSubstr("kvt_ConfigIPV4Address: ifconfig failed running cmd: ifconfig nosuchif0 "
                                      "10.99.0.7 up ; Returned errno=" +
                                      std::to_string(ENODEV) + "\n"));
}

/* ================= UDP socket layer ================= */

TEST_F(OsSocketTest, InterfaceParametersOfANamedInterface)
{
    kvt_TraceLevelSet(KVT_TRACE_MOD_SOCKET, 1);
    Sock s;
    // With a name in the record the interface is looked up directly and no search takes place.
    snprintf(s.ifName, sizeof s.ifName, "%s", ifA().c_str());
    CaptureStdout();
    ASSERT_EQ(sockIfaceParamsGet(&s), 0);
    std::string out = captured();
    EXPECT_EQ(s.localAddr, IP_A);
    EXPECT_EQ(s.netmask, 0xFFFFFF00u);
    EXPECT_EQ(0, memcmp(s.macAddr, MAC_A.data(), 6));
    EXPECT_THAT(out, HasSubstr("Device \"" + ifA() + "\" IP= 0A4D0001 NetMask= FFFFFF00"));
    EXPECT_THAT(out, HasSubstr(std::string("Device address= ") + MAC_A_TEXT));

    /* A local address already in the record is kept. */
    Sock t;
    snprintf(t.ifName, sizeof t.ifName, "%s", ifA().c_str());
    t.localAddr = 0x0A4D0063;
    ASSERT_EQ(sockIfaceParamsGet(&t), 0);
    EXPECT_EQ(t.localAddr, 0x0A4D0063u);
}

TEST_F(OsSocketTest, InterfaceSearchTakesTheFirstEthInterfaceThatIsUp)
{
    Sock s;
    ASSERT_EQ(sockIfaceParamsGet(&s), 0);
    // The search writes the name it found into the record. The loopback interface is up too but is
    // not chosen.
    EXPECT_EQ(std::string(s.ifName), ifA());
    EXPECT_EQ(s.localAddr, IP_A);

    /* A multicast record also needs the multicast flag. */
    ASSERT_TRUE(setFlags(ifA(), flagsOf(ifA()) & ~IFF_MULTICAST));
    Sock m;
    m.mode = SOCK_MODE_MULTICAST;
    CaptureStdout();
    EXPECT_EQ(sockIfaceParamsGet(&m), -1);
    // The first call left the name in s, so this one does no search and is not stopped by the
    // missing multicast flag.
    EXPECT_EQ(sockIfaceParamsGet(&s), 0); /* named now */
    Sock u;
    // A search from a fresh record that does not ask for multicast still finds the interface, so
    // only the multicast case depends on that flag.
    EXPECT_EQ(sockIfaceParamsGet(&u), 0);

    /* Down: nothing to find. */
    ASSERT_TRUE(setFlags(ifA(), flagsOf(ifA()) & ~IFF_UP));
    Sock d;
    EXPECT_EQ(sockIfaceParamsGet(&d), -1);
    std::string out = captured();
    EXPECT_THAT(out, HasSubstr("Error: \"Failed to find an ethernet interface\""));

    /* sockOpen without an interface then fails and keeps no descriptor. */
    Sock o;
    sockAddrS unicast = address(SOCK_MODE_UNICAST);
    // Counted before the open, so an equal count afterwards proves that the failed open closed
    // whatever it had opened.
    int fds = openFdCount();
    CaptureStdout();
    EXPECT_EQ(sockOpen(nullptr, &o, &unicast, PORT), -1);
    EXPECT_THAT(captured(), HasSubstr("Error: \"Unable to get interface parameters\""));
    EXPECT_EQ(o.fd, -1);
    EXPECT_EQ(openFdCount(), fds);
}

TEST_F(OsSocketTest, UnicastExchangeBetweenTheTwoEnds)
{
    Sock a, b;
    sockAddrS addrA = address(SOCK_MODE_UNICAST);
    ASSERT_EQ(sockOpen(ifA().c_str(), &a, &addrA, PORT), 0);
    EXPECT_EQ(a.localAddr, IP_A);
    {
        auto inB = enterB();
        // Here the local address is given, while the open on A leaves it 0 and gets the
        // interface's own, so both ways are covered.
        sockAddrS addrB = address(SOCK_MODE_UNICAST, IP_B);
        ASSERT_EQ(sockOpen(ifB().c_str(), &b, &addrB, PORT), 0);
    }
    // The layer makes its sockets non-blocking, which is why the receives here go through
    // waitReadable.
    EXPECT_EQ(fcntl(a.fd, F_GETFL) & O_NONBLOCK, O_NONBLOCK);

    ASSERT_EQ(sendText(&a, IP_B, "ping from A"), 11);
    Received r = receiveOne(&b);
    EXPECT_EQ(r.length, 11);
    EXPECT_EQ(r.data, "ping from A");
    // The sender's address arrives in host byte order, directly comparable with the constants.
    EXPECT_EQ(r.from, IP_A);
    EXPECT_EQ(r.addrLen, 4u);

    ASSERT_EQ(sendText(&b, IP_A, "pong from B"), 11);
    r = receiveOne(&a);
    EXPECT_EQ(r.data, "pong from B");
    EXPECT_EQ(r.from, IP_B);

    /* A short buffer takes the head of the datagram. */
    ASSERT_EQ(sendText(&a, IP_B, "0123456789"), 10);
    ASSERT_TRUE(waitReadable(&b));
    char small[4];
    sockIpAddrT from = 0;
    uint32_t len = 0;
    // Four of the ten bytes fit. UDP discards the rest of the datagram, so "456789" is not
    // returned by a later receive.
    EXPECT_EQ(sockRecv(&b, small, sizeof small, &from, &len), 4);
    EXPECT_EQ(std::string(small, 4), "0123");

    EXPECT_EQ(sockClose(&a), 0);
    EXPECT_EQ(a.fd, -1);
    EXPECT_EQ(sockClose(&a), 0);
}

TEST_F(OsSocketTest, MulticastExchangeBothWays)
{
    // sockSend takes no port: a socket sends to the port it was opened with. Sender and receiver
    // of a pair therefore share one, PORT from A to B and PORT + 1 from B to A.
    Sock senderA, groupA, senderB, groupB;
    sockAddrS unicast = address(SOCK_MODE_UNICAST);
    sockAddrS multicast = address(SOCK_MODE_MULTICAST, 0, GROUP);
    {
        auto inB = enterB();
        ASSERT_EQ(sockOpen(ifB().c_str(), &groupB, &multicast, PORT), 0);
        ASSERT_EQ(sockOpen(ifB().c_str(), &senderB, &unicast, PORT + 1), 0);
    }
    ASSERT_EQ(sockOpen(ifA().c_str(), &senderA, &unicast, PORT), 0);

    /* A to the group: B's group socket receives it. */
    ASSERT_EQ(sendText(&senderA, GROUP, "to the group from A"), 19);
    Received r = receiveOne(&groupB);
    EXPECT_EQ(r.data, "to the group from A");
    EXPECT_EQ(r.from, IP_A);

    /* B to the group: a group socket opened on A (found by interface search) receives it. */
    ASSERT_EQ(sockOpen(nullptr, &groupA, &multicast, PORT + 1), 0);
    EXPECT_EQ(std::string(groupA.ifName), ifA());
    ASSERT_EQ(sendText(&senderB, GROUP, "to the group from B"), 19);
    r = receiveOne(&groupA);
    EXPECT_EQ(r.data, "to the group from B");
    EXPECT_EQ(r.from, IP_B);

    /* After close B's membership is gone: nothing more arrives on a fresh unjoined socket. */
    EXPECT_EQ(sockClose(&groupB), 0);
}

TEST_F(OsSocketTest, BroadcastSocketChecksItsAddressAndSends)
{
    Sock bad;
    sockAddrS notBroadcast = address(SOCK_MODE_BROADCAST, 0, 0x0A4D0007);
    int fds = openFdCount();
    CaptureStdout();
    EXPECT_EQ(sockOpen(ifA().c_str(), &bad, &notBroadcast, PORT), -1);
    EXPECT_THAT(captured(), HasSubstr("Error: \"Non-broadcast address supplied\""));
    EXPECT_EQ(bad.fd, -1);
    EXPECT_EQ(openFdCount(), fds);

    Sock all;
    sockAddrS limited = address(SOCK_MODE_BROADCAST, 0, 0xFFFFFFFF);
    EXPECT_EQ(sockOpen(ifA().c_str(), &all, &limited, PORT + 2), 0);

    /* The layer's broadcast socket is bound to its local address, so the
     * receiver on B is a plain socket on the wildcard address. */
    int rx = -1;
    {
        auto inB = enterB();
        rx = socket(AF_INET, SOCK_DGRAM, 0);
    }
    ASSERT_GE(rx, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(PORT);
    // The thread is back in A, but the socket was made in B, so it is bound there.
    ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr *>(&any), sizeof any), 0);

    Sock tx;
    sockAddrS subnet = address(SOCK_MODE_BROADCAST, 0, SUBNET_BROADCAST);
    ASSERT_EQ(sockOpen(ifA().c_str(), &tx, &subnet, PORT), 0);
    ASSERT_EQ(sendText(&tx, SUBNET_BROADCAST, "to everyone"), 11);
    // With the limit, a lost datagram makes the test fail after 5 s instead of blocking it for
    // good.
    timeval wait{5, 0};
    setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // Zeroed, and larger than the 11 bytes expected, so the text is terminated when it is read as
    // a string below.
    char buffer[64] = {};
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t n = recvfrom(rx, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
    close(rx);
    EXPECT_EQ(n, 11);
    EXPECT_EQ(std::string(buffer), "to everyone");
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), IP_A);

    uint32_t headerLen = 0;
    EXPECT_EQ(sockHeaderLenGet(&tx, &headerLen), 0);
    // Differs from the 42 of a unicast record, so the length depends on the mode the socket was
    // opened with.
    EXPECT_EQ(headerLen, 18u);
}

TEST_F(OsSocketTest, OpenRefusalsLeaveTheRecordClosedAndNoDescriptorBehind)
{
    struct Case {
        const char *label;
        sockAddrS addr;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"multicast mode, unicast group", address(SOCK_MODE_MULTICAST, 0, 0x0A000001),
         "Error: \"Non-multicast address supplied\""},
        {"multicast mode, 240.0.0.1", address(SOCK_MODE_MULTICAST, 0, 0xF0000001),
         "Error: \"Non-multicast address supplied\""},
        {"unknown mode", address(4), "Error: \"Invalid socket mode supplied\""},
        {"local address not on the interface", address(SOCK_MODE_UNICAST, 0x0A010203),
         "Unable to bind socket : " + std::to_string(EADDRNOTAVAIL)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        int fds = openFdCount();
        Sock s;
        CaptureStdout();
        EXPECT_EQ(sockOpen(ifA().c_str(), &s, &c.addr, PORT), -1);
        std::string out = captured();
        EXPECT_THAT(out, HasSubstr(c.text));
        // The record must look closed again, or the destructor of s would close a descriptor
        // number it no longer owns.
        EXPECT_EQ(s.fd, -1);
        EXPECT_EQ(openFdCount(), fds);
    }
}

TEST_F(OsSocketTest, OpenOnlyModeIsNotBound)
{
    Sock s;
    sockAddrS openOnly = address(SOCK_MODE_OPEN_ONLY);
    ASSERT_EQ(sockOpen(ifA().c_str(), &s, &openOnly, PORT), 0);
    ASSERT_GE(s.fd, 0);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ASSERT_EQ(getsockname(s.fd, reinterpret_cast<sockaddr *>(&local), &len), 0);
    // An IPv4 socket that has not been bound reports port 0. The open still makes it non-blocking
    // and fills in the interface's address.
    EXPECT_EQ(local.sin_port, 0);
    EXPECT_EQ(fcntl(s.fd, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
    EXPECT_EQ(s.localAddr, IP_A);
}

TEST_F(OsSocketTest, SendFailures)
{
    Sock s;
    sockAddrS unicast = address(SOCK_MODE_UNICAST);
    ASSERT_EQ(sockOpen(ifA().c_str(), &s, &unicast, PORT), 0);
    kvt_TraceLevelSet(KVT_TRACE_MOD_NETIF, 1);

    /* No route to 192.0.2.1 in the namespace. */
    uint32_t length = 5;
    CaptureStdout();
    // An unreachable host counts as nothing sent, with result 0. The namespace has routes for its
    // own subnet only, so the kernel answers ENETUNREACH.
    EXPECT_EQ(sockSend(&s, 0xC0000201, "hello", &length), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_THAT(captured(), HasSubstr("Unable to send to socket: remote host is unreachable, error " +
                                      std::to_string(ENETUNREACH)));

    Sock closed;
    length = 5;
    CaptureStdout();
    // The record was never opened and its fd is -1, which the kernel refuses with EBADF. That
    // counts as a real error, so the result is -1.
    EXPECT_EQ(sockSend(&closed, IP_B, "hello", &length), -1);
    EXPECT_EQ(length, 0u);
    EXPECT_THAT(captured(), HasSubstr("Unable to send to socket : " + std::to_string(EBADF)));
}

TEST_F(OsSocketTest, ReceiveWithNothingWaiting)
{
    Sock s;
    sockAddrS unicast = address(SOCK_MODE_UNICAST);
    ASSERT_EQ(sockOpen(ifA().c_str(), &s, &unicast, PORT), 0);
    char buffer[16];
    sockIpAddrT from = 0;
    uint32_t len = 0;
    CaptureStdout();
    // No data is waiting and the socket does not block, so every attempt ends with EAGAIN; after
    // three of them the call gives up.
    EXPECT_EQ(sockRecv(&s, buffer, sizeof buffer, &from, &len), -1);
    Sock closed;
    EXPECT_EQ(sockRecv(&closed, buffer, sizeof buffer, &from, &len), -1);
    std::string out = captured();
    EXPECT_THAT(out, HasSubstr("sockRecv: recvfrom() failed 3 times with errno=11 (EAGAIN)"));
    EXPECT_THAT(out, HasSubstr("Unable to receive from socket : " + std::to_string(EBADF)));
}

TEST_F(OsSocketTest, TypeOfServiceByte)
{
    Sock s;
    sockAddrS unicast = address(SOCK_MODE_UNICAST);
    ASSERT_EQ(sockOpen(ifA().c_str(), &s, &unicast, PORT), 0);
    EXPECT_EQ(sockTosSet(&s, 0xB8), 0);
    int tos = 0;
    socklen_t len = sizeof tos;
    // Read back from the kernel, not through the layer, so the check does not depend on the code
    // it tests.
    ASSERT_EQ(getsockopt(s.fd, IPPROTO_IP, IP_TOS, &tos, &len), 0);
    EXPECT_EQ(tos, 0xB8);

    Sock closed;
    CaptureStdout();
    EXPECT_EQ(sockTosSet(&closed, 0xB8), -1);
    EXPECT_THAT(captured(), HasSubstr("Unable to configure socket TOS field. Error value: " + std::to_string(EBADF)));
}

TEST_F(OsSocketTest, RecordGettersAfterOpen)
{
    Sock s;
    sockAddrS unicast = address(SOCK_MODE_UNICAST);
    ASSERT_EQ(sockOpen(ifA().c_str(), &s, &unicast, PORT), 0);

    uint32_t headerLen = 0;
    EXPECT_EQ(sockHeaderLenGet(&s, &headerLen), 0);
    EXPECT_EQ(headerLen, 42u);
    const char *name = nullptr;
    EXPECT_EQ(sockProtocolNameGet(&s, &name), 0);
    EXPECT_STREQ(name, "IEEE 802.3");
    std::array<uint8_t, 6> mac{};
    EXPECT_EQ(sockMacAddrGet(&s, mac.data()), 0);
    EXPECT_EQ(mac, MAC_A);
    char ifName[SOCK_IFACE_NAME_SIZE + 4];
    // The record getter must terminate the name itself, because the filler leaves no zero byte in
    // the buffer.
    memset(ifName, '#', sizeof ifName);
    EXPECT_EQ(sockIfaceNameGet(&s, ifName), 0);
    EXPECT_EQ(std::string(ifName), ifA());
}

/* ================= without a network ================= */

TEST(OsSocketRecord, InterfaceNameCopyIsTerminatedAndBounded)
{
    sockInfoS s;
    sockInfoStructInit(&s);
    EXPECT_EQ(s.fd, -1);
    EXPECT_EQ(s.family, AF_INET);
    // With no terminator in the source, an unbounded copy would run on into the fields that
    // follow.
    memset(s.ifName, 'x', sizeof s.ifName); /* a record with no terminator */
    char out[SOCK_IFACE_NAME_SIZE + 4];
    memset(out, '#', sizeof out);
    EXPECT_EQ(sockIfaceNameGet(&s, out), 0);
    // One byte of the SOCK_IFACE_NAME_SIZE is kept for the terminator, and the byte just after
    // them must be untouched.
    EXPECT_EQ(std::string(out), std::string(SOCK_IFACE_NAME_SIZE - 1, 'x'));
    EXPECT_EQ(out[SOCK_IFACE_NAME_SIZE], '#');
    EXPECT_EQ(sockClose(&s), 0);
}

TEST(OsSocketAddress, TextConversions)
{
    struct Case {
        sockIpAddrT addr;
        uint32_t size;
        int rc;
        const char *text; /* expected buffer contents */
        uint32_t length;  /* expected length out */
    };
    const std::vector<Case> cases = {
        {0xC0A80101, 4, -1, "", 4},
        {0xC0A80101, 11, -1, "", 11}, /* 11 characters need 12 bytes */
        {0xC0A80101, 12, 0, "192.168.1.1", 11},
        {0xFFFFFFFF, 16, 0, "255.255.255.255", 15},
        {0xFFFFFFFF, 15, -1, "", 15},
        {0x00000000, 8, 0, "0.0.0.0", 7},
        {0x0A4D0001, 64, 0, "10.77.0.1", 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        char buffer[80];
        memset(buffer, '#', sizeof buffer);
        uint32_t length = c.size;
        EXPECT_EQ(sockAddrToText(c.addr, buffer, &length), c.rc);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(length, c.length);
        // The buffer has 80 bytes and the largest size given is 64, so this byte exists in every
        // case.
        EXPECT_EQ(buffer[c.size], '#') << "wrote beyond the caller's size";

        uint8_t type = 0;
        memset(buffer, '#', sizeof buffer);
        length = c.size;
        EXPECT_EQ(sockPortAddrToText(sockPortAddrS{7, c.addr}, &type, buffer, &length), c.rc);
        // The type is delivered even when the text does not fit.
        EXPECT_EQ(type, 7);
        EXPECT_STREQ(buffer, c.text);
    }
    char buffer[16];
    uint32_t length = sizeof buffer;
    uint8_t type;
    EXPECT_EQ(sockAddrToText(1, nullptr, &length), -1);
    EXPECT_EQ(sockAddrToText(1, buffer, nullptr), -1);
    EXPECT_EQ(sockPortAddrToText(sockPortAddrS{1, 1}, nullptr, buffer, &length), -1);
    EXPECT_EQ(sockPortAddrToText(sockPortAddrS{1, 1}, &type, nullptr, &length), -1);

    sockIpAddrT addr = 0;
    EXPECT_EQ(sockAddrFromText("192.168.1.1", &addr), 0);
    EXPECT_EQ(addr, 0xC0A80101u);
    EXPECT_EQ(sockAddrFromText("239.77.0.1", &addr), 0);
    EXPECT_EQ(addr, GROUP);
    EXPECT_EQ(sockAddrCompare(addr, GROUP), 0);
    // The result is 0 for equal addresses and 1 for different ones; this checks equality, not
    // order.
    EXPECT_EQ(sockAddrCompare(addr, GROUP + 1), 1);
}

TEST(OsSocketSelect, DescriptorsOutsideTheSelectRangeAreRefused)
{
    sockInfoS s;
    sockInfoStructInit(&s);
    fd_set set;
    FD_ZERO(&set);
    CaptureStdout();
    // An fd_set has bits for descriptors 0 to FD_SETSIZE - 1. Setting a bit outside it would write
    // to other memory, so the helpers have to refuse such numbers first. These descriptors are
    // plain numbers and are not opened.
    for (int fd : {-1, FD_SETSIZE, FD_SETSIZE + 500, 100000}) {
        SCOPED_TRACE(fd);
        s.fd = fd;
        EXPECT_EQ(sockFdSet(&s, &set), -1);
        EXPECT_EQ(sockFdClr(&s, &set), -1);
        // The test function answers "not set" where the other two report -1, so callers can use
        // its result as a condition.
        EXPECT_EQ(sockFdIsSet(&s, &set), 0);
    }
    EXPECT_THAT(captured(), HasSubstr("sockFdSet: (ERROR) descriptor 1024 outside the select range 0..1023."));

    /* The highest descriptor select can take works. */
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    // dup2 places the socket at exactly descriptor 1023, which needs an open-file limit of at
    // least 1024.
    int high = dup2(sock, FD_SETSIZE - 1);
    close(sock);
    ASSERT_EQ(high, FD_SETSIZE - 1) << "needs an open-file limit above " << FD_SETSIZE;
    s.fd = high;
    EXPECT_EQ(sockFdSet(&s, &set), 0);
    EXPECT_EQ(sockFdIsSet(&s, &set), 1);
    EXPECT_EQ(sockFdClr(&s, &set), 0);
    EXPECT_EQ(sockFdIsSet(&s, &set), 0);
    close(high);
}

TEST(OsSocketSelect, SelectWaitsAboutHalfASecondWhenNothingIsReady)
{
    // The socket is not bound and gets no data, so it does not become readable and sockSelect has
    // to run into its timeout.
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    sockInfoS s;
    sockInfoStructInit(&s);
    s.fd = sock;
    fd_set set;
    FD_ZERO(&set);
    ASSERT_EQ(sockFdSet(&s, &set), 0);
    timespec t0{}, t1{};
    // The monotonic clock is not affected when the system time is set during the wait.
    clock_gettime(CLOCK_MONOTONIC, &t0);
    EXPECT_EQ(sockSelect(&set), 0);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    close(sock);
    // The difference in nanoseconds may be negative, and the sum is still right: from 1.9 s to 2.4
    // s gives 1 - 0.5 = 0.5.
    double waited = static_cast<double>(t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
    // Loose bounds, so that a busy machine does not fail the test, while a call that returns at
    // once still does.
    EXPECT_GT(waited, 0.3);
    EXPECT_LT(waited, 5.0);
}

TEST(OsSocketLinkId, CreateAndDelete)
{
    void *id = nullptr;
    EXPECT_EQ(sockLinkIdCreate(&id), 0);
    ASSERT_NE(id, nullptr);
    uint32_t value;
    // The id is opaque, so its first four bytes are copied out; a new one starts at zero.
    memcpy(&value, id, sizeof value);
    EXPECT_EQ(value, 0u);
    // Takes the address of the pointer, so it can set the caller's copy to null and no stale id
    // remains.
    EXPECT_EQ(sockLinkIdDelete(&id), 0);
    EXPECT_EQ(id, nullptr);
}

TEST(OsSocketDeathTest, NullArgumentsAndBadAddressTextsAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    sockInfoS s;
    sockInfoStructInit(&s);
    sockAddrS a{};
    sockIpAddrT addr;
    uint32_t length = 0;
    // The calls are stored as functions and executed only inside EXPECT_DEATH, each in a child
    // process of its own, so the objects they refer to are not changed in this process.
    const std::vector<std::pair<std::function<void()>, const char *>> cases = {
        {[&] { sockOpen("lo", nullptr, &a, PORT); }, "Invalid socket data structure pointer"},
        {[&] { sockOpen("lo", &s, nullptr, PORT); }, "Invalid initialisation data structure pointer"},
        {[&] { sockIfaceParamsGet(nullptr); }, "Invalid socket info structure pointer"},
        {[&] { sockSend(&s, 1, nullptr, &length); }, "invalid pointers"},
        {[&] { sockRecv(&s, &length, 4, nullptr, &length); }, "Invalid address pointer"},
        {[&] { sockIfaceNameGet(&s, nullptr); }, "Invalid ifaceName pointer"},
        {[&] { sockSelect(nullptr); }, "Invalid FD_SELECT_SET pointer"},
        {[&] { sockFdSet(&s, nullptr); }, "Invalid FD_SELECT_SET pointer"},
        {[&] { sockAddrFromText("10.0.0", &addr); }, "Error converting ip address"},
        {[&] { sockAddrFromText("10.0.0.1 ", &addr); }, "Error converting ip address"},
    };
    for (const auto &[call, text] : cases) {
        SCOPED_TRACE(text);
        // The text is used as a regular expression. The ones listed contain no special characters
        // and so match literally.
        EXPECT_DEATH(call(), std::string("Fatal Error: \"") + text + "\"");
    }
}

TEST(OsSocketDeathTest, UnknownInterfaceIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    sockInfoS s;
    sockInfoStructInit(&s);
    snprintf(s.ifName, sizeof s.ifName, "nosuchif0");
    // A named interface that does not exist ends the process, whereas a search that finds nothing
    // returns -1.
    EXPECT_DEATH(sockIfaceParamsGet(&s), "Fatal Error: \"Failed to get ip address\"");
}

} // namespace
