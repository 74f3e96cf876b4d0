/* The PPS-to-ToD console tool: its operations, and the program end to end
 * over pseudo-terminals (its fixed device paths mapped by a preload library
 * that can also cut its console writes short and fix its clock). */
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvt_TestBoardTime.h"
#include "kvt_pps_tod.h"

// POSIX leaves this declaration to the program. ToolRun copies the test's environment from it for
// the child.
extern char **environ;

namespace {

using namespace std::chrono_literals;

/* ---- the operations ------------------------------------------------------------------------------------ */

TEST(PpsTodOperations, TimeStampToTodInBothByteOrders)
{
    // The seconds take six bytes and the nanoseconds four, which makes the length of 10. In
    // little-endian order each field is reversed on its own, and the seconds still come first.
    const ovTimestampS ts{0x0000A1B2C3D4E5F6ULL, 0x11223344u};
    uint8_t buf[16];
    size_t len = sizeof buf;
    ASSERT_EQ(ovTsToTod(&ts, buf, &len, 0), 0);
    EXPECT_EQ(len, 10u) << "the length comes back in bytes";
    // The six trailing zeros are part of the check: buf starts uninitialised, so the call itself
    // has to clear the space after the ten bytes.
    const uint8_t little[] = {0xF6, 0xE5, 0xD4, 0xC3, 0xB2, 0xA1, 0x44, 0x33, 0x22, 0x11, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(buf, little, sizeof little), 0);
    // The length is capacity on the way in and bytes written on the way out, so it's set again
    // before the second call.
    len = sizeof buf;
    ASSERT_EQ(ovTsToTod(&ts, buf, &len, 1), 0);
    const uint8_t big[] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(memcmp(buf, big, sizeof big), 0);
}

TEST(PpsTodOperations, TimeStampToTodRefusesShortBuffersAndBadArguments)
{
    const ovTimestampS ts{1, 2};
    uint8_t buf[12];
    memset(buf, 0x5A, sizeof buf);
    // One byte less than the ten needed. The refusal must leave both the length and the buffer as
    // they were.
    size_t len = 9;
    EXPECT_EQ(ovTsToTod(&ts, buf, &len, 0), -1);
    EXPECT_EQ(len, 9u);
    for (uint8_t b : buf)
        EXPECT_EQ(b, 0x5A) << "nothing written into a short buffer";
    // Room enough again, so that the refusals below can only come from the bad argument.
    len = sizeof buf;
    EXPECT_EQ(ovTsToTod(&ts, buf, &len, 2), -1);
    EXPECT_EQ(ovTsToTod(nullptr, buf, &len, 0), -1);
    EXPECT_EQ(ovTsToTod(&ts, nullptr, &len, 0), -1);
    EXPECT_EQ(ovTsToTod(&ts, buf, nullptr, 0), -1);
}

TEST(PpsTodOperations, CurrentTimeStampIsAlignedToTheSecond)
{
    ovTimestampS ts{7, 7};
    // Reading the clock before and after the call brackets the result, which lets the second
    // change during the test.
    const time_t before = time(nullptr);
    ASSERT_EQ(ovGetCurTimestamp(&ts), 0);
    EXPECT_EQ(ts.nanoseconds, 0u);
    EXPECT_GE(ts.seconds, static_cast<uint64_t>(before));
    EXPECT_LE(ts.seconds, static_cast<uint64_t>(time(nullptr)));
    EXPECT_EQ(ovGetCurTimestamp(nullptr), -1);
}

TEST(PpsTodOperations, SentenceAndDevices)
{
    char buf[128];
    ASSERT_EQ(ovGetToDinT1Format(buf, sizeof buf), 0);
    // Two characters of prefix, fourteen digits and the five of Z0000 make 21.
    EXPECT_EQ(strlen(buf), 21u);
    EXPECT_EQ(std::string(buf).substr(0, 2), "T1");
    EXPECT_EQ(std::string(buf).substr(16), "Z0000");
    char small[6];
    // A buffer that is too small isn't an error here: the sentence is cut to five characters and
    // the terminator.
    ASSERT_EQ(ovGetToDinT1Format(small, sizeof small), 0);
    EXPECT_EQ(strlen(small), 5u);
    // A failed open must overwrite this with -1, so a caller can't go on to use a stale
    // descriptor.
    int fd = 9;
    EXPECT_EQ(ovDeviceOpen("/nonexistent/appint2", &fd), -1);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(ovDeviceOpen(nullptr, &fd), -1);
    EXPECT_EQ(ovDeviceOpen("/dev/null", nullptr), -1);
    ASSERT_EQ(ovDeviceOpen("/dev/null", &fd), 0);
    EXPECT_EQ(ovDeviceClose(fd), 0);
    EXPECT_EQ(ovDeviceClose(-1), -1);
    // The descriptor was closed two lines above, so closing it again must be reported as a
    // failure.
    EXPECT_EQ(ovDeviceClose(fd), -1);
}

TEST(PpsTodProgram, LinksOnlyTheCLibrary)
{
    // Standard error is merged in so that a missing readelf shows up in the failure message at the
    // end.
    FILE *p = popen("readelf -d " KVT_PPS_TOD_PROGRAM " 2>&1", "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char line[512];
    while (fgets(line, sizeof line, p) != nullptr)
        out += line;
    pclose(p);
    std::istringstream in(out);
    std::string l;
    int needed = 0;
    while (std::getline(in, l)) {
        const size_t at = l.find("Shared library: [");
        if (at == std::string::npos)
            continue;
        ++needed;
        // The marker found above is 17 characters long; the name runs from there to the closing
        // bracket.
        const std::string lib = l.substr(at + 17, l.find(']', at) - at - 17);
        /* The sanitizer runtimes come with the test build only. */
        EXPECT_TRUE(lib == "libc.so.6" || lib.rfind("libasan.so", 0) == 0 || lib.rfind("libubsan.so", 0) == 0 ||
                    lib.rfind("libtsan.so", 0) == 0)
            << lib;
    }
    // Without this check, empty or failed readelf output would pass, as the loop would have
    // nothing to compare.
    EXPECT_GT(needed, 0) << out;
}

/* ---- the program end to end ------------------------------------------------------------------------------ */

/* A PPS device on a pseudo-terminal in canonical mode: the end-of-file
 * character written to it makes a blocking 1-byte read return 0. */
class CanonicalPty : public kvt_TestPty {
public:
    // Canonical mode must be in place before the tool opens the device, since it gives the
    // end-of-file character its meaning. Echo is switched off so that the test's bytes don't come
    // back to the master side.
    CanonicalPty() : kvt_TestPty(false)
    {
        int fd = open(slavePath().c_str(), O_RDWR | O_NOCTTY);
        struct termios tio{};
        tcgetattr(fd, &tio);
        tio.c_lflag |= ICANON;
        tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        tcsetattr(fd, TCSANOW, &tio);
        close(fd);
    }
    // On an empty line the end-of-file character ends the read with 0 bytes, which the tool takes
    // as a pulse. After other bytes it would deliver those instead.
    void pulse() const { write("\x04"); }
};

class ToolRun {
public:
    // Starts the tool at once. Output goes to a file rather than a pipe, so the tool can't block
    // on a full pipe and the test can reread everything. Later runs in the same directory truncate
    // that file.
    ToolRun(const kvt_TestTempDir &dir, const std::vector<std::string> &args, const std::vector<std::string> &env)
        : out_(dir.file("stdout")), log_(dir.file("opens"))
    {
        std::vector<std::string> a = {KVT_PPS_TOD_PROGRAM};
        a.insert(a.end(), args.begin(), args.end());
        std::vector<std::string> e;
        for (char **p = environ; *p != nullptr; ++p) {
            // Inherited settings are dropped, because with duplicate names the child might pick up
            // the old value rather than the one added below.
            if (strncmp(*p, "ASAN_OPTIONS=", 13) != 0 && strncmp(*p, "LD_PRELOAD=", 11) != 0)
                e.emplace_back(*p);
        }
        e.push_back("LD_PRELOAD=" KVT_TEST_DEV_SHIM);
        // The preloaded library comes ahead of the sanitizer runtime, which AddressSanitizer would
        // otherwise reject at start-up.
        e.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
        e.push_back("KVT_SHIM_LOG=" + log_);
        e.insert(e.end(), env.begin(), env.end());
        // These arrays point into the strings of a and e, so both vectors must be complete before
        // the pointers are taken and must stay unchanged until the spawn.
        std::vector<char *> av, ev;
        for (auto &s : a)
            av.push_back(s.data());
        av.push_back(nullptr);
        for (auto &s : e)
            ev.push_back(s.data());
        ev.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn(&pid_, av[0], &fa, nullptr, av.data(), ev.data());
        posix_spawn_file_actions_destroy(&fa);
    }
    ~ToolRun() { stop(); }

    /* Waits for the exit (true) within timeoutMs. */
    bool waitExit(int timeoutMs)
    {
        for (int waited = 0; waited <= timeoutMs && pid_ > 0; waited += 10) {
            if (waitpid(pid_, &status_, WNOHANG) == pid_) {
                // Marks the child as reaped, so stop() and the destructor won't signal a process
                // number that may have been reused.
                pid_ = -1;
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return pid_ <= 0;
    }
    // Does nothing once the child has been reaped, so a test may call it and still leave the
    // destructor to run.
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
    }
    // Ask only after waitExit has returned true: status_ starts as 0, which would read as a normal
    // exit with 0. Death by a signal gives -1000, a value no exit code can take.
    int exitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1000; }
    std::string output() const { return slurp(out_); }
    std::string opens() const { return slurp(log_); }

private:
    // Opens the file afresh on every call and so sees what the tool has added since. A file that
    // doesn't exist yet reads as empty.
    static std::string slurp(const std::string &path)
    {
        std::ifstream f(path);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string out_;
    std::string log_;
    pid_t pid_ = -1;
    int status_ = 0;
};

class PpsTodEndToEnd : public ::testing::Test {
protected:
    // Builds the redirection of both device paths to the pseudo-terminals. With uart 5, /dev/ttyS5
    // leads to the console's slave side.
    std::string map(int uart) const
    {
        return "KVT_SHIM_MAP=/dev/appint2=" + pps_.slavePath() + ";/dev/ttyS" + std::to_string(uart) + "=" +
               console_.slavePath();
    }
    /* The console's bytes once the tool has printed want n times. */
    void waitPrinted(ToolRun &run, const std::string &want, size_t n = 1)
    {
        // Polls for about five seconds. Running out records a failure but doesn't end the test.
        for (int i = 0; i < 500; ++i) {
            const std::string out = run.output();
            size_t count = 0;
            for (size_t p = out.find(want); p != std::string::npos; p = out.find(want, p + 1))
                ++count;
            if (count >= n)
                return;
            std::this_thread::sleep_for(10ms);
        }
        ADD_FAILURE() << "never printed: " << want << "\n" << run.output();
    }
    kvt_TestTempDir dir_;
    CanonicalPty pps_;
    kvt_TestPty console_;
};

TEST_F(PpsTodEndToEnd, WritesTheSentenceOfTheSecondOnEachPps)
{
    // 1735689599 is 2024-12-31 23:59:59 UTC, which the sentence gives as 235959, then 12, 31 and
    // 2024. The fixed clock makes both pulses yield the same text.
    ToolRun run(dir_, {}, {map(2), "KVT_SHIM_TIME=1735689599"});
    waitPrinted(run, "Using ttyS2 as UART to Dorvan device\n");
    // Leaves the tool time to get from the printed line to its blocking read of the PPS device.
    std::this_thread::sleep_for(200ms);
    pps_.pulse();
    EXPECT_EQ(console_.read(3000), "T123595912312024Z0000");
    pps_.pulse();
    EXPECT_EQ(console_.read(3000), "T123595912312024Z0000");
    waitPrinted(run, "\nPPS Interrupt (ToD:T123595912312024Z0000)\n", 2);
    run.stop();
    const std::string out = run.output();
    // rfind with position 0 matches only at the start, so the banner has to be the first thing
    // printed.
    EXPECT_EQ(out.rfind("\n##############\n# ToD TEST\n##############Using ttyS2 as UART to Dorvan device\n", 0), 0u)
        << out;
}

TEST_F(PpsTodEndToEnd, ShortConsoleWritesAreCompletedOnce)
{
    // At 4 bytes a write, a sentence of 21 takes at least six writes. Only the console's path is
    // named for shortening.
    ToolRun run(dir_, {"5"},
                {map(5), "KVT_SHIM_TIME=1735689599", "KVT_SHIM_SHORT=" + console_.slavePath(), "KVT_SHIM_WRITE_MAX=4"});
    waitPrinted(run, "Using ttyS5");
    std::this_thread::sleep_for(200ms);
    for (int i = 0; i < 3; ++i) {
        pps_.pulse();
        // Waits for the sentence to be reported before the next pulse, so that pulses can't run
        // together.
        waitPrinted(run, "(ToD:", static_cast<size_t>(i + 1));
    }
    // Gives surplus bytes time to arrive; the comparison of all 63 bytes then shows a lost tail as
    // well as a repeated one.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(console_.read(2000), "T123595912312024Z0000T123595912312024Z0000T123595912312024Z0000");
}

TEST_F(PpsTodEndToEnd, APpsReadOfOneByteIsReportedAndNoSentenceIsWritten)
{
    ToolRun run(dir_, {}, {map(2), "KVT_SHIM_TIME=1735689599"});
    waitPrinted(run, "Using ttyS2");
    std::this_thread::sleep_for(200ms);
    // The end-of-file character after X completes the line, so the read returns one byte instead
    // of 0.
    pps_.write("X\x04");
    waitPrinted(run, "\nmain: Error Wrong length for PPS interrupt read, len=1 [F:kvt_pps_tod.c,L:");
    EXPECT_EQ(console_.read(500), "");
    // The tool must still be in its loop after the error and answer a proper pulse.
    pps_.pulse();
    EXPECT_EQ(console_.read(3000), "T123595912312024Z0000");
}

TEST_F(PpsTodEndToEnd, AMissingPpsDeviceExitsWithoutTouchingTheConsole)
{
    // The PPS path leads to a file that isn't there, while the console is mapped properly, so an
    // attempt to open it would appear in the log.
    ToolRun run(dir_, {},
                {"KVT_SHIM_MAP=/dev/appint2=" + dir_.file("no-appint2") + ";/dev/ttyS2=" + console_.slavePath()});
    ASSERT_TRUE(run.waitExit(10000));
    // A status of -1 reaches the parent as 255, its low eight bits.
    EXPECT_EQ(run.exitCode(), 255);
    const std::string out = run.output();
    EXPECT_NE(out.find("\nmain: Error opening PPS device /dev/appint2 [F:kvt_pps_tod.c,L:"), std::string::npos) << out;
    EXPECT_NE(out.find("ovDeviceOpen: Error opening device /dev/appint2, err=0x2[No such file or directory]"), std::string::npos) << out;
    EXPECT_EQ(run.opens().find("/dev/ttyS"), std::string::npos) << run.opens();
    EXPECT_EQ(console_.read(300), "");
}

TEST_F(PpsTodEndToEnd, TheUartArgumentNamesTheConsole)
{
    const struct {
        std::vector<std::string> args;
        const char *path;
    } cases[] = {{{}, "/dev/ttyS2"}, {{"3"}, "/dev/ttyS3"}, {{"abc"}, "/dev/ttyS0"}};
    for (const auto &c : cases) {
        const std::string missing = dir_.file("missing");
        ToolRun run(dir_, c.args,
                    {"KVT_SHIM_MAP=/dev/appint2=" + pps_.slavePath() + ";" + c.path + "=" + missing});
        // The PPS device opens but the console path is missing, so the tool stops with an error
        // that names the console it chose.
        ASSERT_TRUE(run.waitExit(10000));
        EXPECT_EQ(run.exitCode(), 255);
        EXPECT_NE(run.output().find(std::string("\nmain: Error opening ToD console device ") + c.path + " [F:"),
                  std::string::npos)
            << run.output();
    }
}

TEST_F(PpsTodEndToEnd, AConsoleWriteFailureEndsTheLoopWithStatusZero)
{
    ToolRun run(dir_, {}, {map(2), "KVT_SHIM_TIME=1735689599"});
    waitPrinted(run, "Using ttyS2");
    std::this_thread::sleep_for(200ms);
    /* A hung-up console: writes fail with EIO. */
    console_.closeMaster();
    pps_.pulse();
    ASSERT_TRUE(run.waitExit(10000));
    // Unlike a failed open, which exits with 255, a failed write leaves the loop and ends
    // normally.
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_NE(run.output().find("\nmain: Error writing ToD console, con_fd="), std::string::npos) << run.output();
}

} // namespace
