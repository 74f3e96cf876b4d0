/* Test helpers of the trace and log tests: a FILE whose writes land in a
 * string, with a gate that can hold writers (to block the log task in its
 * output) and a retired mark that counts writes arriving after the library
 * was told to stop using the FILE. */
#ifndef KVT_TEST_LOG_FILE_H
#define KVT_TEST_LOG_FILE_H

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <time.h>
#include <unistd.h>
#include <cstdlib>

#include <gtest/gtest.h>

#include "kvt_Trace.h"

/* How often needle stands in text. */
inline size_t kvt_TestOccurrences(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
        ++n;
    return n;
}

class kvt_TestLogFile {
public:
    kvt_TestLogFile()
    {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&cond_, &attr);
        pthread_condattr_destroy(&attr);
        cookie_io_functions_t io{};
        io.write = &kvt_TestLogFile::writeFn;
        file_ = fopencookie(this, "w", io);
        setvbuf(file_, nullptr, _IOFBF, 4096);
    }
    ~kvt_TestLogFile()
    {
        openGate();
        if (file_ != nullptr)
            fclose(file_);
        pthread_cond_destroy(&cond_);
        pthread_mutex_destroy(&lock_);
    }
    kvt_TestLogFile(const kvt_TestLogFile &) = delete;
    kvt_TestLogFile &operator=(const kvt_TestLogFile &) = delete;

    FILE *file() const { return file_; }

    /* Closes the FILE now (the destructor then does nothing more with it). */
    void close()
    {
        openGate();
        fclose(file_);
        file_ = nullptr;
    }

    std::string text()
    {
        Lock l(this);
        return data_;
    }

    /* True once the text holds needle (count times), false after timeout. */
    bool waitFor(const std::string &needle, size_t count = 1, std::chrono::seconds timeout = std::chrono::seconds(20))
    {
        return waitUntil([&] { return occurrences(needle) >= count; }, timeout);
    }

    void closeGate()
    {
        Lock l(this);
        gateOpen_ = false;
    }
    void openGate()
    {
        Lock l(this);
        gateOpen_ = true;
        pthread_cond_broadcast(&cond_);
    }
    /* True once a writer waits at the closed gate. */
    bool waitBlocked(std::chrono::seconds timeout = std::chrono::seconds(20))
    {
        return waitUntil([&] { return blocked_ > 0; }, timeout);
    }

    /* From now on every write is counted as a late one. */
    void retire()
    {
        Lock l(this);
        retired_ = true;
    }
    int lateWrites()
    {
        Lock l(this);
        return lateWrites_;
    }

    size_t occurrences(const std::string &needle) const { return kvt_TestOccurrences(data_, needle); }

private:
    struct Lock {
        explicit Lock(kvt_TestLogFile *f) : f_(f) { pthread_mutex_lock(&f_->lock_); }
        ~Lock() { pthread_mutex_unlock(&f_->lock_); }
        kvt_TestLogFile *f_;
    };

    template <class Pred>
    bool waitUntil(Pred done, std::chrono::seconds timeout)
    {
        struct timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeout.count();
        Lock l(this);
        while (!done()) {
            if (pthread_cond_timedwait(&cond_, &lock_, &deadline) != 0 && !done())
                return false;
        }
        return true;
    }

    static void unblock(void *arg)
    {
        auto *self = static_cast<kvt_TestLogFile *>(arg);
        --self->blocked_;
        pthread_mutex_unlock(&self->lock_);
    }

    /* Runs in the writing thread; the gate wait is a cancellation point. */
    static ssize_t writeFn(void *cookie, const char *buf, size_t size)
    {
        auto *self = static_cast<kvt_TestLogFile *>(cookie);
        pthread_mutex_lock(&self->lock_);
        if (self->retired_)
            ++self->lateWrites_;
        if (!self->gateOpen_) {
            ++self->blocked_;
            pthread_cleanup_push(unblock, self);
            pthread_cond_broadcast(&self->cond_);
            while (!self->gateOpen_)
                pthread_cond_wait(&self->cond_, &self->lock_);
            pthread_cleanup_pop(0);
            --self->blocked_;
        }
        self->data_.append(buf, size);
        pthread_cond_broadcast(&self->cond_);
        pthread_mutex_unlock(&self->lock_);
        return static_cast<ssize_t>(size);
    }

    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond_;
    FILE *file_ = nullptr;
    std::string data_;
    bool gateOpen_ = true;
    int blocked_ = 0;
    bool retired_ = false;
    int lateWrites_ = 0;
};

/* Captures what is written to a descriptor (stderr by default) without
 * flushing every FILE of the process, as the gtest capture does: that would
 * wait on a FILE whose writer is held at a closed gate. */
class kvt_TestFdCapture {
public:
    explicit kvt_TestFdCapture(int fd = 2) : fd_(fd)
    {
        fflush(stderr);
        char path[] = "/tmp/kvt_capture_XXXXXX";
        tmp_ = mkstemp(path);
        unlink(path);
        saved_ = dup(fd_);
        dup2(tmp_, fd_);
    }
    ~kvt_TestFdCapture() { text(); }
    kvt_TestFdCapture(const kvt_TestFdCapture &) = delete;
    kvt_TestFdCapture &operator=(const kvt_TestFdCapture &) = delete;

    /* Ends the capture (once) and returns what was written. */
    std::string text()
    {
        if (saved_ >= 0) {
            fflush(stderr);
            dup2(saved_, fd_);
            close(saved_);
            saved_ = -1;
            lseek(tmp_, 0, SEEK_SET);
            char buf[4096];
            ssize_t n;
            while ((n = read(tmp_, buf, sizeof buf)) > 0)
                text_.append(buf, static_cast<size_t>(n));
            close(tmp_);
        }
        return text_;
    }

private:
    int fd_;
    int tmp_ = -1;
    int saved_ = -1;
    std::string text_;
};

/* Reads "[<seconds>.<9 digits>" at pos of s; true with the values and pos
 * past them when the text has that form. */
inline bool kvt_TestParseStamp(const std::string &s, size_t &pos, uint64_t &seconds, uint32_t &nanoseconds)
{
    size_t p = pos;
    if (p >= s.size() || s[p] != '[')
        return false;
    ++p;
    size_t digits = 0;
    seconds = 0;
    while (p < s.size() && isdigit(static_cast<unsigned char>(s[p])) && digits < 20) {
        seconds = seconds * 10 + static_cast<uint64_t>(s[p++] - '0');
        ++digits;
    }
    if (digits == 0 || p >= s.size() || s[p] != '.')
        return false;
    ++p;
    nanoseconds = 0;
    for (int i = 0; i < 9; ++i, ++p) {
        if (p >= s.size() || !isdigit(static_cast<unsigned char>(s[p])))
            return false;
        nanoseconds = nanoseconds * 10 + static_cast<uint32_t>(s[p] - '0');
    }
    if (p < s.size() && isdigit(static_cast<unsigned char>(s[p])))
        return false;
    pos = p;
    return true;
}

/* Everything a log buffer operation writes to a FILE, as a string. */
template <class Fn>
std::string kvt_TestCaptureDump(Fn dump)
{
    char *data = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&data, &size);
    dump(f);
    fclose(f);
    std::string s(data, size);
    free(data);
    return s;
}

/* The counters of the rated call sites of a format (kvt_TraceRateCountGet);
 * zero while no such site has been used. A test takes them before and after
 * a flood and compares the difference. */
struct kvt_TestRateCounts {
    uint64_t count = 0;
    uint64_t suppressed = 0;
};
inline kvt_TestRateCounts kvt_TestRateCountsOf(const char *format)
{
    kvt_TestRateCounts c;
    (void)kvt_TraceRateCountGet(format, &c.count, &c.suppressed);
    return c;
}

/* A flood from the network at a line that is bounded in rate for the
 * network alone: flood() sends count inputs with stdout captured and
 * returns how many were handled as they should be (refused, or taken with
 * a warning: all of them); the line, as printed, shows at least once and
 * at most a burst, and the site of format counts every one. localCall()
 * is the application's own call with the same value: it returns
 * localStatus and prints the line once, unbounded. */
template <typename Flood, typename Local>
void kvt_TestExpectBoundedFlood(const char *format, const std::string &printed, uint32_t count, Flood flood,
                                Local localCall, kvt_StatusE localStatus = KVT_PARAMETER_INVALID)
{
    kvt_TraceRateRefill();
    const kvt_TestRateCounts before = kvt_TestRateCountsOf(format);
    testing::internal::CaptureStdout(); /* no assertions while captured: they would be swallowed */
    const uint32_t handled = flood(count);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(handled, count);
    const size_t lines = kvt_TestOccurrences(out, printed);
    EXPECT_GE(lines, 1u) << out.substr(0, 2000);
    EXPECT_LE(lines, KVT_TRACE_RATE_BURST + 1) << out.substr(0, 2000); /* one may be earned back */
    EXPECT_EQ(kvt_TestRateCountsOf(format).count - before.count, count);
    testing::internal::CaptureStdout();
    const kvt_StatusE local = localCall();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(local, localStatus);
    EXPECT_EQ(kvt_TestOccurrences(out, printed), 1u) << out;
}

/* The trace buffer as text (dumped to a temporary file and read back). */
inline std::string kvt_TestTraceBufferText()
{
    FILE *f = tmpfile();
    kvt_TraceBufferDumpToFile(f, 0, 1);
    fflush(f);
    rewind(f);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

#endif
