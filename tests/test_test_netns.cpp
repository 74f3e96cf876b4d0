/* The tests' network namespace helper (kvt_TestNetns.h): whatever ends a
 * test process that made a namespace with a veth pair, processes inside and
 * outside it and a temporary file (SIGINT, SIGTERM, SIGKILL, exit from
 * a fatal error report, abort), nothing of it is left afterwards: no
 * namespace, nor a process that keeps it alive, no process, no file.
 *
 * The process under test is this program run again with KVT_TEST_NETNS_HOLD
 * set to how it must end: before the tests start, it makes everything,
 * prints what it made, and then waits for its signal or ends itself. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvt_TestNetns.h"

using kvt_test::Child;
using kvt_test::Netns;
using kvt_test::TempFile;

namespace {

constexpr const char HOLD_ENV[] = "KVT_TEST_NETNS_HOLD";

/* ---- the process under test ---- */

[[noreturn]] void hold(const std::string &how)
{
    Netns ns("hold");
    if (!ns.ok() || !ns.addVethPair("kvthold0", "kvthold1")) {
        printf("set-up failed\n");
        fflush(stdout);
        _exit(2);
    }
    struct stat st{};
    stat(("/var/run/netns/" + ns.name()).c_str(), &st);
    Child inside, outside;
    inside.start({"/bin/sleep", "600"}, ns.name());
    outside.start({"/bin/sleep", "600"});
    TempFile file("kvt_hold_");
    printf("ns %s\nino %lu\n", ns.name().c_str(), static_cast<unsigned long>(st.st_ino));
    printf("file %s\npid %d\npid %d\n", file.path().c_str(), static_cast<int>(inside.pid()),
           static_cast<int>(outside.pid()));
    fflush(stdout);
    /* Tracked by nothing but the namespace it runs in. */
    kvt_test::shell("ip netns exec " + ns.name() + " sh -c 'echo pid $$; exec sleep 600' &");
    printf("ready\n");
    fflush(stdout);
    if (how == "exit")
        exit(3);
    if (how == "abort")
        abort();
    for (;;)
        pause();
}

/* Runs before the tests: in the process under test, never returns. */
[[maybe_unused]] const bool holding = [] {
    const char *how = getenv(HOLD_ENV);
    if (how != nullptr)
        hold(how);
    return false;
}();

/* ---- the checks ---- */

struct Made {
    std::string ns;
    std::string ino;
    std::string file;
    std::vector<pid_t> pids;
    bool ready = false;
};

Made parse(const std::string &text)
{
    Made m;
    std::istringstream in(text);
    std::string key, value;
    while (in >> key) {
        if (key == "ready") {
            m.ready = true;
            continue;
        }
        if (!(in >> value))
            break;
        if (key == "ns")
            m.ns = value;
        else if (key == "ino")
            m.ino = value;
        else if (key == "file")
            m.file = value;
        else if (key == "pid")
            m.pids.push_back(static_cast<pid_t>(atoi(value.c_str())));
    }
    return m;
}

/* True while the process runs (a zombie waiting for init has ended). */
bool alive(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(") ");
    return close != std::string::npos && text.compare(close + 2, 1, "Z") != 0;
}

/* Processes whose network namespace has the given inode number. */
std::vector<std::string> holdersOf(const std::string &ino)
{
    std::vector<std::string> found;
    DIR *dir = opendir("/proc");
    if (dir == nullptr)
        return found;
    const std::string want = "net:[" + ino + "]";
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        char link[64] = {};
        const std::string path = std::string("/proc/") + e->d_name + "/ns/net";
        if (readlink(path.c_str(), link, sizeof link - 1) > 0 && want == link)
            found.emplace_back(e->d_name);
    }
    closedir(dir);
    return found;
}

template <class Pred>
bool eventually(Pred pred, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

struct Ending {
    const char *name;
    int signal; /* sent from here; 0: the process ends itself */
    int status; /* its exit status as Child reports it */
};

void PrintTo(const Ending &e, std::ostream *os)
{
    *os << e.name;
}

class TestNetnsEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(TestNetnsEnding, NothingIsLeftBehind)
{
    if (!kvt_test::isRoot())
        GTEST_SKIP() << "needs root for network namespaces";
    const Ending &e = GetParam();
    Child holder;
    ASSERT_TRUE(holder.start({"/usr/bin/env", std::string(HOLD_ENV) + "=" + e.name, kvt_test::selfPath()}));
    Made made;
    ASSERT_TRUE(eventually(
        [&] {
            made = parse(holder.output());
            return made.ready && made.pids.size() == 3;
        },
        20000))
        << holder.output();
    ASSERT_FALSE(made.ns.empty());
    ASSERT_FALSE(made.file.empty());
    EXPECT_EQ(access(made.file.c_str(), F_OK), 0);
    EXPECT_FALSE(holdersOf(made.ino).empty());

    if (e.signal != 0) {
        EXPECT_TRUE(holder.signal(e.signal));
    }
    EXPECT_EQ(holder.wait(10000), e.status) << holder.output();

    EXPECT_TRUE(eventually([&] { return access(("/var/run/netns/" + made.ns).c_str(), F_OK) != 0; }, 10000))
        << made.ns;
    EXPECT_TRUE(eventually([&] { return holdersOf(made.ino).empty(); }, 10000))
        << "namespace " << made.ns << " still held by " << testing::PrintToString(holdersOf(made.ino));
    for (pid_t pid : made.pids)
        EXPECT_TRUE(eventually([&] { return !alive(pid); }, 10000)) << "process " << pid;
    EXPECT_TRUE(eventually([&] { return access(made.file.c_str(), F_OK) != 0; }, 10000)) << made.file;
}

INSTANTIATE_TEST_SUITE_P(Endings, TestNetnsEnding,
                         ::testing::Values(Ending{"SIGINT", SIGINT, 128 + SIGINT},
                                           Ending{"SIGTERM", SIGTERM, 128 + SIGTERM},
                                           Ending{"SIGKILL", SIGKILL, 128 + SIGKILL},
                                           Ending{"exit", 0, 3}, Ending{"abort", 0, 128 + SIGABRT}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
