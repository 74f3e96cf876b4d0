/* Test helpers of the board time path: a temporary directory that the board
 * path settings point at, simulated clocks attached to simulated PHCs with
 * the simulated device tables selected, pseudo-terminals standing for serial
 * ports, and readers of what the trace buffer and a terminal received. */
#ifndef KVT_TEST_BOARD_TIME_H
#define KVT_TEST_BOARD_TIME_H

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kvt_OrvTimeSyncEngine.h"
#include "kvt_OrvTimeSyncPaths.h"
#include "kvt_OrvTimeSyncPhc.h"
#include "kvt_OrvTimeSyncSim.h"
#include "kvt_SimClock.h"

/* A directory of its own under /tmp, removed with its contents. */
class kvt_TestTempDir {
public:
    kvt_TestTempDir()
    {
        char tmpl[] = "/tmp/kvt_board_XXXXXX";
        const char *d = mkdtemp(tmpl);
        path_ = d != nullptr ? d : "";
    }
    ~kvt_TestTempDir()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    kvt_TestTempDir(const kvt_TestTempDir &) = delete;
    kvt_TestTempDir &operator=(const kvt_TestTempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

/* A pseudo-terminal: the test holds the master; the slave's path is the
 * device the code under test opens (through a link in the temporary
 * directory). Raw mode on the slave unless asked otherwise. */
class kvt_TestPty {
public:
    explicit kvt_TestPty(bool raw = true)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[64] = {};
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0 &&
            ptsname_r(master_, name, sizeof name) == 0) {
            slavePath_ = name;
            /* The test keeps one slave descriptor so that the terminal
             * stays usable while the code under test closes and reopens it. */
            slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
            struct termios tio{};
            if (raw && slave_ >= 0 && tcgetattr(slave_, &tio) == 0) {
                cfmakeraw(&tio);
                tcsetattr(slave_, TCSANOW, &tio);
            }
        }
    }
    ~kvt_TestPty()
    {
        if (slave_ >= 0)
            close(slave_);
        if (master_ >= 0)
            close(master_);
    }
    kvt_TestPty(const kvt_TestPty &) = delete;
    kvt_TestPty &operator=(const kvt_TestPty &) = delete;

    bool ok() const { return master_ >= 0 && slave_ >= 0; }
    int master() const { return master_; }
    const std::string &slavePath() const { return slavePath_; }

    /* Makes link point at the slave. */
    bool linkAs(const std::string &link) const
    {
        unlink(link.c_str());
        return symlink(slavePath_.c_str(), link.c_str()) == 0;
    }

    /* Everything the master can read within timeoutMs (stops after a quiet
     * pause of quietMs once something arrived). */
    std::string read(int timeoutMs, int quietMs = 100) const
    {
        std::string out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  deadline - std::chrono::steady_clock::now())
                                                  .count());
            struct pollfd p{master_, POLLIN, 0};
            const int r = poll(&p, 1, out.empty() ? left : std::min(left, quietMs));
            if (r <= 0) {
                if (!out.empty())
                    break;
                continue;
            }
            char buf[512];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

    /* Hangs the terminal up: the slave's writes then fail. */
    void closeMaster()
    {
        if (master_ >= 0)
            close(master_);
        master_ = -1;
    }

    bool write(const std::string &s) const
    {
        return ::write(master_, s.data(), s.size()) == static_cast<ssize_t>(s.size());
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

/* The board time path on stand-ins: PHC 0 (and optionally PHC 1) on
 * simulated clocks that run on the wall clock, the simulated PHC and latch
 * tables selected, and the board paths in a temporary directory. */
class kvt_TestSimBoard {
public:
    explicit kvt_TestSimBoard(int64_t phase0Ns = 0, int64_t phase1Ns = 0)
    {
        kvt_SimClockConfigS cfg{};
        kvt_SimClockConfigStructInit(&cfg);
        cfg.initialPhaseNs = phase0Ns;
        kvt_SimClockCreate(&cfg, nullptr, &clock0_);
        cfg.initialPhaseNs = phase1Ns;
        kvt_SimClockCreate(&cfg, nullptr, &clock1_);
        kvt_OrvSimPhcAttach(0, clock0_);
        kvt_OrvSimPhcAttach(1, clock1_);
        kvt_OrvSimPhcSelect(true);
        kvt_OrvBoardPathsS p{};
        kvt_OrvBoardPathsStructInit(&p);
        snprintf(p.phcPrefix, sizeof p.phcPrefix, "%s/ptp", dir_.path().c_str());
        snprintf(p.ovPtpPrefix, sizeof p.ovPtpPrefix, "%s/ov_ptp", dir_.path().c_str());
        snprintf(p.ttyPrefix, sizeof p.ttyPrefix, "%s/ttyS", dir_.path().c_str());
        snprintf(p.ppsPrefix, sizeof p.ppsPrefix, "%s/test", dir_.path().c_str());
        snprintf(p.memDevice, sizeof p.memDevice, "%s/mem", dir_.path().c_str());
        p.fpgaPhysBase = 0;
        kvt_OrvBoardPathsSet(&p);
    }
    ~kvt_TestSimBoard()
    {
        kvt_OrvBoardPathsSet(nullptr);
        kvt_OrvSimPhcSelect(false);
        kvt_OrvSimPhcAttach(0, nullptr);
        kvt_OrvSimPhcAttach(1, nullptr);
        kvt_SimClockDelete(clock0_);
        kvt_SimClockDelete(clock1_);
    }
    kvt_TestSimBoard(const kvt_TestSimBoard &) = delete;
    kvt_TestSimBoard &operator=(const kvt_TestSimBoard &) = delete;

    kvt_SimClockS *clock0() const { return clock0_; }
    kvt_SimClockS *clock1() const { return clock1_; }
    const kvt_TestTempDir &dir() const { return dir_; }

private:
    kvt_TestTempDir dir_;
    kvt_SimClockS *clock0_ = nullptr;
    kvt_SimClockS *clock1_ = nullptr;
};

/* Waits until the engine has published more than `after` samples; the
 * sample then. False after timeoutMs. */
inline bool kvt_TestWaitSample(uint32_t after, kvt_OrvTimeSampleS *sample, int timeoutMs = 4000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        kvt_OrvTimeSampleS s{};
        if (kvt_PHXQ_time_sample_get(&s) == KVT_OK && s.sampleCount > after && s.latchedValid == 1) {
            *sample = s;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

/* Nanoseconds of a PHC time {sec, ns}. */
inline int64_t kvt_TestNs(kvt_U64S sec, uint32_t ns)
{
    return static_cast<int64_t>(kvt_U64ToNative(sec)) * 1000000000LL + ns;
}

#endif
