/* The ToD engine's test board: the simulated board of kvt_TestBoardTime.h
 * with the simulated PPS device, pseudo-terminals for the Dorvan and the
 * external ToD ports, a file for the FPGA registers, and a reader that
 * splits what the Dorvan port received into T1 sentences with their
 * arrival times. */
#ifndef KVT_TEST_TOD_BOARD_H
#define KVT_TEST_TOD_BOARD_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvt_OrvTodEngine.h"
#include "kvt_TestBoardTime.h"

struct kvt_TestSentence {
    std::string text;
    int64_t arrivalNs; /* wall-clock time the last byte arrived */
};

class kvt_TestTodBoard {
public:
    kvt_TestTodBoard() : dorvan_(true), ext_(true)
    {
        kvt_OrvSimPpsStart(board_.clock0(), &pps_);
        symlink(kvt_OrvSimPpsPath(pps_), board_.dir().file("test2").c_str());
        dorvan_.linkAs(board_.dir().file("ttyS1"));
        ext_.linkAs(board_.dir().file("ttyS3"));
        FILE *f = fopen(board_.dir().file("mem").c_str(), "w+");
        if (f != nullptr) {
            static const char zeros[KVT_ORV_FPGA_MAP_SIZE] = {};
            fwrite(zeros, 1, sizeof zeros, f);
            fclose(f);
        }
        reader_ = std::thread([this] { readLoop(); });
    }
    ~kvt_TestTodBoard()
    {
        stop_.store(true);
        reader_.join();
        kvt_OrvSimPpsStop(pps_);
    }
    kvt_TestTodBoard(const kvt_TestTodBoard &) = delete;
    kvt_TestTodBoard &operator=(const kvt_TestTodBoard &) = delete;

    kvt_TestSimBoard &board() { return board_; }
    kvt_OrvSimPpsS *pps() { return pps_; }
    kvt_TestPty &ext() { return ext_; }

    std::vector<kvt_TestSentence> sentences()
    {
        std::lock_guard<std::mutex> g(lock_);
        return sentences_;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(lock_);
        return sentences_.size();
    }
    std::string rest()
    {
        std::lock_guard<std::mutex> g(lock_);
        return pending_;
    }
    /* Waits until more than n sentences arrived (false after timeoutMs). */
    bool waitCount(size_t n, int timeoutMs)
    {
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            if (count() > n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return count() > n;
    }

    /* Writes the FPGA_EXT_TOD register (making the register file again when
     * a test removed it). */
    void setFpga(uint16_t reg)
    {
        FILE *f = fopen(board_.dir().file("mem").c_str(), "r+");
        if (f == nullptr) {
            f = fopen(board_.dir().file("mem").c_str(), "w+");
            if (f == nullptr)
                return;
            static const char zeros[KVT_ORV_FPGA_MAP_SIZE] = {};
            fwrite(zeros, 1, sizeof zeros, f);
        }
        fseek(f, FPGA_EXT_TOD, SEEK_SET);
        fwrite(&reg, sizeof reg, 1, f);
        fclose(f);
    }

private:
    void readLoop()
    {
        while (!stop_.load()) {
            struct pollfd p{dorvan_.master(), POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buf[256];
            const ssize_t n = ::read(dorvan_.master(), buf, sizeof buf);
            if (n <= 0)
                continue;
            struct timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            std::lock_guard<std::mutex> g(lock_);
            pending_.append(buf, static_cast<size_t>(n));
            while (pending_.size() >= KVT_ORV_TOD_T1_LEN) {
                sentences_.push_back({pending_.substr(0, KVT_ORV_TOD_T1_LEN),
                                      static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec});
                pending_.erase(0, KVT_ORV_TOD_T1_LEN);
            }
        }
    }

    kvt_TestSimBoard board_;
    kvt_OrvSimPpsS *pps_ = nullptr;
    kvt_TestPty dorvan_;
    kvt_TestPty ext_;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<kvt_TestSentence> sentences_;
    std::string pending_;
};

/* The T1 sentence of a second. */
inline std::string kvt_TestT1(uint64_t seconds)
{
    const kvt_OrvTsuTimestampS ts{static_cast<uint32_t>(seconds >> 32), static_cast<uint32_t>(seconds), 0};
    char buf[KVT_ORV_TOD_BUF_LEN] = {};
    kvt_get_tod_din_T1_format(&ts, buf, sizeof buf);
    return buf;
}

/* The second a T1 sentence names (-1 when it is none). */
inline int64_t kvt_TestT1Seconds(const std::string &s)
{
    kvt_OrvTodInfoS info{};
    if (s.size() != KVT_ORV_TOD_T1_LEN || s.compare(0, 2, "T1") != 0 || s.compare(16, 5, "Z0000") != 0 ||
        OrvParseTodT1String(s.c_str(), &info) != KVT_OK)
        return -1;
    kvt_U64S out{};
    if (OrvConvertUtcToSeconds(&info, &out) != KVT_OK)
        return -1;
    return static_cast<int64_t>(kvt_U64ToNative(out));
}

#endif
