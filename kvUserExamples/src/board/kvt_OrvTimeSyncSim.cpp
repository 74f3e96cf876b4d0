/* Stand-ins of the board's PHCs and PPS. */
#include "kvt_OrvTimeSyncSim.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Simulates PHCs, their PPS latch and the PPS interrupt device on top of simulated clocks. A PHC
// shows its clock's local time plus an offset; sets and steps change only that offset, and the
// latch read uses the offset history to find what the PHC showed at the last whole local second.
// These parts share the PHC array and the descriptor tables under simLock, and a clock must be
// attached before its PHC can be opened. The PPS device is separate: a pseudo-terminal whose
// thread writes one edge per local second.
constexpr int64_t NS = KVT_NS_PER_SEC;
constexpr int HISTORY = 16;

int64_t floorSecond(int64_t ns)
{
    int64_t q = ns / NS;
    // Division truncates towards zero, so a negative time needs one second less: -500,000,000 ns
    // gives quotient 0 and is corrected to -1 s.
    if (ns % NS < 0)
        --q;
    return q * NS;
}

struct timespec toTimespec(int64_t ns)
{
    // Rounding down keeps the nanosecond part from going negative: -500,000,000 ns becomes -1 s
    // and 500,000,000 ns.
    const int64_t s = floorSecond(ns);
    struct timespec ts{};
    ts.tv_sec = static_cast<time_t>(s / NS);
    ts.tv_nsec = static_cast<long>(ns - s);
    return ts;
}

struct SimPhc {
    kvt_SimClockS *clock = nullptr;
    kvt_OrvSimPhcModeE mode = KVT_ORV_SIM_PHC_OWN_TIME;
    int64_t offset = 0; /* always 0 in clock time mode */
    kvt_OrvSimPhcRequestsS requests{};
    /* The last changes of the offset, newest last: reference time of the
     * change and the offset before it. */
    struct Change {
        int64_t refNs;
        int64_t before;
    };
    std::array<Change, HISTORY> changes{};
    int count = 0;

    /* A set or a step that asks for the offset next. */
    void request(int64_t refNs, int64_t next)
    {
        // In clock time mode the request is dropped and the offset stays 0, although the caller
        // has counted it and reports success.
        if (mode == KVT_ORV_SIM_PHC_OWN_TIME)
            change(refNs, next);
    }

    void change(int64_t refNs, int64_t next)
    {
        // When the history is full the oldest change is shifted out, which keeps the entries in
        // time order as offsetAt needs them.
        if (count == HISTORY) {
            for (int i = 1; i < HISTORY; ++i)
                changes[i - 1] = changes[i];
            --count;
        }
        changes[count++] = Change{refNs, offset};
        offset = next;
    }

    // Walks back from the newest change and undoes each one made after refNs. With offset 0
    // changed to 100 at time 10 and to 250 at time 20, time 15 undoes only the second change and
    // gives 100. A change made exactly at refNs counts as already in force.
    int64_t offsetAt(int64_t refNs) const
    {
        int64_t o = offset;
        for (int i = count - 1; i >= 0 && changes[i].refNs > refNs; --i)
            o = changes[i].before;
        return o;
    }
};

std::mutex simLock;
std::array<SimPhc, KVT_ORV_SIM_PHC_MAX> phcs;
// Maps each descriptor given out by phcOpen to its PHC number. Latch descriptors are kept apart,
// so neither kind is accepted in place of the other.
std::map<int, int32_t> phcFds;
std::set<int> latchFds;

/* The number at the end of a device path, -1 when there is none. */
int32_t trailingNumber(const char *path)
{
    if (path == nullptr)
        return -1;
    const size_t len = strlen(path);
    size_t start = len;
    while (start > 0 && path[start - 1] >= '0' && path[start - 1] <= '9')
        --start;
    // The limit of six digits keeps the number well inside 32 bits. "/dev/ptp12" gives 12.
    if (start == len || len - start > 6)
        return -1;
    return static_cast<int32_t>(strtol(path + start, nullptr, 10));
}

int fail(int err)
{
    errno = err;
    return -1;
}

/* The PHC of a descriptor (under simLock); nullptr when it is none. */
SimPhc *phcOfFd(int fd)
{
    const auto it = phcFds.find(fd);
    return it == phcFds.end() ? nullptr : &phcs[static_cast<size_t>(it->second)];
}

int phcOpen(const char *path, int)
{
    const int32_t n = trailingNumber(path);
    std::lock_guard<std::mutex> g(simLock);
    if (n < 0 || n >= KVT_ORV_SIM_PHC_MAX || phcs[static_cast<size_t>(n)].clock == nullptr)
        return fail(ENOENT);
    // Opening /dev/null reserves a real descriptor number, unique in the process, so the
    // conversion between descriptor and clock id works as for a device.
    const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    phcFds[fd] = n;
    return fd;
}

int phcClose(int fd)
{
    {
        std::lock_guard<std::mutex> g(simLock);
        // The entry goes before the descriptor is closed. After the close the number can be given
        // out again at once, and a late erase would remove the new owner's entry.
        if (phcFds.erase(fd) == 0)
            return fail(EBADF);
    }
    return close(fd);
}

int phcGetCaps(int fd, struct ptp_clock_caps *caps)
{
    std::lock_guard<std::mutex> g(simLock);
    if (phcOfFd(fd) == nullptr)
        return fail(EBADF);
    memset(caps, 0, sizeof *caps);
    caps->max_adj = 100000000;
    caps->pps = 1;
    return 0;
}

int phcGetTime(clockid_t id, struct timespec *ts)
{
    std::lock_guard<std::mutex> g(simLock);
    SimPhc *p = phcOfFd(kvt_PhcClockIdToFd(id));
    if (p == nullptr)
        return fail(EINVAL);
    const int64_t ref = kvt_SimClockRefNow(p->clock);
    *ts = toTimespec(kvt_SimClockLocalAt(p->clock, ref) + p->offset);
    return 0;
}

int phcSetTime(clockid_t id, const struct timespec *ts)
{
    // The bound on the seconds keeps the product with NS, plus the nanoseconds, within 64 bits.
    if (ts == nullptr || ts->tv_nsec < 0 || ts->tv_nsec >= NS || ts->tv_sec < 0 || ts->tv_sec > INT64_MAX / NS - 1)
        return fail(EINVAL);
    std::lock_guard<std::mutex> g(simLock);
    SimPhc *p = phcOfFd(kvt_PhcClockIdToFd(id));
    if (p == nullptr)
        return fail(EINVAL);
    // The reference time is read once and the local time derived from it, so the new offset and
    // the recorded time of the change belong to the same instant.
    const int64_t ref = kvt_SimClockRefNow(p->clock);
    const int64_t want = static_cast<int64_t>(ts->tv_sec) * NS + ts->tv_nsec;
    p->requests.sets++;
    // The offset is what the local time lacks: at local time 5 s, setting 100 s asks for an offset
    // of 95 s.
    p->request(ref, want - kvt_SimClockLocalAt(p->clock, ref));
    return 0;
}

int phcAdjTime(clockid_t id, struct timex *tx)
{
    if (tx == nullptr)
        return fail(EFAULT);
    std::lock_guard<std::mutex> g(simLock);
    SimPhc *p = phcOfFd(kvt_PhcClockIdToFd(id));
    if (p == nullptr)
        return fail(EINVAL);
    // Without mode bits the call is a query; it changes nothing, is not counted and leaves the
    // record unfilled.
    if (tx->modes == 0)
        return TIME_OK;
    // Only a step is simulated, so a frequency or other adjustment is refused rather than silently
    // ignored.
    if ((tx->modes & ~static_cast<unsigned int>(ADJ_SETOFFSET | ADJ_NANO)) != 0 || (tx->modes & ADJ_SETOFFSET) == 0)
        return fail(EOPNOTSUPP);
    const int64_t unit = (tx->modes & ADJ_NANO) != 0 ? 1 : 1000;
    const int64_t frac = static_cast<int64_t>(tx->time.tv_usec) * unit;
    // The fraction must be positive even for a backward step, the form kvt_PHY_adjust_time
    // produces: -2 s with 750,000,000 ns makes a delta of -1.25 s.
    if (frac < 0 || frac >= NS || tx->time.tv_sec > INT64_MAX / NS - 1 || tx->time.tv_sec < INT64_MIN / NS + 1)
        return fail(EINVAL);
    const int64_t delta = static_cast<int64_t>(tx->time.tv_sec) * NS + frac;
    p->requests.steps++;
    p->request(kvt_SimClockRefNow(p->clock), p->offset + delta);
    return TIME_OK;
}

// The path is ignored, because the PHC is named later by the clock id in the ioctl record.
int latchOpen(const char *, int)
{
    const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::lock_guard<std::mutex> g(simLock);
    latchFds.insert(fd);
    return fd;
}

int latchClose(int fd)
{
    {
        std::lock_guard<std::mutex> g(simLock);
        if (latchFds.erase(fd) == 0)
            return fail(EBADF);
    }
    return close(fd);
}

/* OV_PTP_PPS_TIME_READ as the ov_ptp module answers it. */
int latchIoctl(int fd, unsigned long request, void *arg)
{
    std::lock_guard<std::mutex> g(simLock);
    if (latchFds.count(fd) == 0)
        return fail(EBADF);
    if (request == OV_PTP_HW_CONFIG)
        return 0;
    if (request != OV_PTP_PPS_TIME_READ)
        return fail(EINVAL);
    if (arg == nullptr)
        return fail(EFAULT);
    ov_ptp_pps_time_ty rec{};
    // Works on a copy, so arg needs no alignment and stays unchanged when the read fails.
    memcpy(&rec, arg, sizeof rec);
    // A dynamic clock id is negative with 3 in its low three bits, as kvt_PhcFdToClockId builds
    // it; other ids hold no descriptor to look up.
    if (rec.ptp_clk_id >= 0 || (rec.ptp_clk_id & 7) != 3)
        return fail(EINVAL);
    SimPhc *p = phcOfFd(kvt_PhcClockIdToFd(rec.ptp_clk_id));
    if (p == nullptr)
        return fail(ENODEV);
    const int64_t ref = kvt_SimClockRefNow(p->clock);
    const int64_t local = kvt_SimClockLocalAt(p->clock, ref);
    const int64_t edgeLocal = floorSecond(local);
    // At reference time 100.3 s and local time 50.25 s the edge was at local 50 s, 0.25 s ago, so
    // the offset is taken at reference time 100.05 s. A set made at 100.2 s therefore does not
    // alter the latched time. The local distance since the edge is used as the reference distance.
    const int64_t latched = edgeLocal + p->offsetAt(ref - (local - edgeLocal));
    if (latched < 0)
        return fail(ERANGE);
    rec.pps_time.tv_sec = latched / NS;
    rec.pps_time.tv_nsec = latched % NS;
    memcpy(arg, &rec, sizeof rec);
    return 0;
}

} // namespace

const kvt_OrvPhcOpsS kvt_OrvPhcOpsSim = {"simulated", phcOpen, phcClose, phcGetCaps,
                                         phcGetTime, phcSetTime, phcAdjTime};
const kvt_OrvPpsLatchOpsS kvt_OrvPpsLatchOpsSim = {"simulated", latchOpen, latchClose, latchIoctl};

kvt_StatusE kvt_OrvSimPhcAttach(int32_t phcNo, kvt_SimClockS *clock)
{
    return kvt_OrvSimPhcAttachMode(phcNo, clock, KVT_ORV_SIM_PHC_OWN_TIME);
}

kvt_StatusE kvt_OrvSimPhcAttachMode(int32_t phcNo, kvt_SimClockS *clock, kvt_OrvSimPhcModeE mode)
{
    if (phcNo < 0 || phcNo >= KVT_ORV_SIM_PHC_MAX ||
        (mode != KVT_ORV_SIM_PHC_OWN_TIME && mode != KVT_ORV_SIM_PHC_CLOCK_TIME))
        return KVT_PARAMETER_INVALID;
    std::lock_guard<std::mutex> g(simLock);
    // Attaching starts afresh: offset, history and request counters go back to zero. With a NULL
    // clock the PHC counts as absent and phcOpen answers ENOENT.
    phcs[static_cast<size_t>(phcNo)] = SimPhc{};
    phcs[static_cast<size_t>(phcNo)].clock = clock;
    phcs[static_cast<size_t>(phcNo)].mode = mode;
    return KVT_OK;
}

namespace {

/* Checks the output and the number, then runs read(phc) under simLock. */
template <typename T, typename Read>
kvt_StatusE phcRead(int32_t phcNo, T *out, Read read)
{
    if (out == nullptr)
        return KVT_INVALID_POINTER;
    if (phcNo < 0 || phcNo >= KVT_ORV_SIM_PHC_MAX)
        return KVT_PARAMETER_INVALID;
    // The callback runs with simLock held, so it must not call a function that takes this lock
    // again.
    std::lock_guard<std::mutex> g(simLock);
    return read(phcs[static_cast<size_t>(phcNo)]);
}

} // namespace

kvt_StatusE kvt_OrvSimPhcRequestsGet(int32_t phcNo, kvt_OrvSimPhcRequestsS *requests)
{
    return phcRead(phcNo, requests, [&](const SimPhc &p) {
        *requests = p.requests;
        return KVT_OK;
    });
}

kvt_StatusE kvt_OrvSimPhcTimeGet(int32_t phcNo, int64_t *timeNs)
{
    return phcRead(phcNo, timeNs, [&](const SimPhc &p) {
        if (p.clock == nullptr)
            return KVT_NOT_INITIALISED;
        *timeNs = kvt_SimClockLocalNow(p.clock) + p.offset;
        return KVT_OK;
    });
}

kvt_StatusE kvt_OrvSimPhcOffsetGet(int32_t phcNo, int64_t *offsetNs)
{
    return phcRead(phcNo, offsetNs, [&](const SimPhc &p) {
        *offsetNs = p.offset;
        return KVT_OK;
    });
}

void kvt_OrvSimPhcSelect(bool simulated)
{
    // Both tables change together, because the simulated latch accepts only clock ids of PHCs
    // opened through the simulated PHC table.
    kvt_OrvPhcOpsSet(simulated ? &kvt_OrvPhcOpsSim : nullptr);
    kvt_OrvPpsLatchOpsSet(simulated ? &kvt_OrvPpsLatchOpsSim : nullptr);
}

/* ---- PPS interrupt device ----------------------------------------------------------------------- */

struct kvt_OrvSimPpsS {
    kvt_SimClockS *clock = nullptr;
    int master = -1;
    int slave = -1;
    char path[64] = {};
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> enabled{true};
    std::atomic<uint32_t> count{0};
    std::atomic<int64_t> lastRef{0};
    // Keeps an edge from landing in the middle of injected bytes, as the thread and
    // kvt_OrvSimPpsInject both write.
    std::mutex writeLock;

    void write(const char *bytes, size_t len)
    {
        std::lock_guard<std::mutex> g(writeLock);
        size_t done = 0;
        // A short write is continued and an interrupted one repeated; on another failure the rest
        // of the bytes is dropped.
        while (done < len) {
            const ssize_t n = ::write(master, bytes + done, len - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

    void run()
    {
        // The first edge is the next whole second, not the one already running at the start.
        int64_t next = floorSecond(kvt_SimClockLocalNow(clock)) + NS;
        while (!stop.load()) {
            const int64_t ref = kvt_SimClockRefNow(clock);
            const int64_t local = kvt_SimClockLocalAt(clock, ref);
            if (local >= next) {
                // While disabled, seconds pass without an edge but next still moves on, so
                // enabling does not release a burst of old edges.
                if (enabled.load()) {
                    // On a canonical line with nothing pending, the end-of-file character makes a
                    // waiting read return with 0 bytes, so each edge wakes the reader without
                    // leaving data.
                    const char eof = '\x04';
                    write(&eof, 1);
                    // The loop sees the second slightly late, so the delay is taken off: at local
                    // 7.003 s for the edge at 7 s, the reference time is put back by 0.003 s.
                    lastRef.store(ref - (local - next));
                    count.fetch_add(1);
                }
                // Derived from the present time, so missed seconds are skipped: waking at 9.2 s
                // for the edge at 7 s gives one edge and then waits for 10 s.
                next = floorSecond(local) + NS;
                continue;
            }
            // Sleeping at most 20 ms lets the loop notice a stop request or a changed clock soon.
            const int64_t wait = std::min<int64_t>(next - local, 20000000);
            struct timespec ts{0, static_cast<long>(wait)};
            nanosleep(&ts, nullptr);
        }
    }
};

kvt_StatusE kvt_OrvSimPpsStart(kvt_SimClockS *clock, kvt_OrvSimPpsS **pps)
{
    if (clock == nullptr || pps == nullptr)
        return KVT_INVALID_POINTER;
    auto *p = new kvt_OrvSimPpsS();
    p->clock = clock;
    p->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p->master < 0 || grantpt(p->master) != 0 || unlockpt(p->master) != 0 ||
        ptsname_r(p->master, p->path, sizeof p->path) != 0) {
        if (p->master >= 0)
            close(p->master);
        delete p;
        return KVT_IO_ERROR;
    }
    // This end stays open until kvt_OrvSimPpsStop, so the terminal has an open slave side while
    // readers come and go.
    p->slave = open(p->path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios tio{};
    if (p->slave < 0 || tcgetattr(p->slave, &tio) != 0) {
        if (p->slave >= 0)
            close(p->slave);
        close(p->master);
        delete p;
        return KVT_IO_ERROR;
    }
    // Canonical mode is what gives the end-of-file character its effect. Echo is off because
    // echoed bytes would come back to the master, which nothing here reads.
    tio.c_lflag |= ICANON;
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    tio.c_cc[VEOF] = '\x04';
    tcsetattr(p->slave, TCSANOW, &tio);
    // Started last, as the thread uses the master and the clock at once. The clock is only pointed
    // to and must outlive the device.
    p->thread = std::thread([p] { p->run(); });
    *pps = p;
    return KVT_OK;
}

void kvt_OrvSimPpsStop(kvt_OrvSimPpsS *pps)
{
    if (pps == nullptr)
        return;
    pps->stop.store(true);
    // The thread must have ended before the descriptors are closed, or it could write to a closed
    // or reused number. The record is freed here, so the caller's pointer and the path from
    // kvt_OrvSimPpsPath end with it.
    if (pps->thread.joinable())
        pps->thread.join();
    close(pps->slave);
    close(pps->master);
    delete pps;
}

const char *kvt_OrvSimPpsPath(const kvt_OrvSimPpsS *pps)
{
    return pps != nullptr ? pps->path : "";
}

kvt_StatusE kvt_OrvSimPpsInject(kvt_OrvSimPpsS *pps, const char *bytes, size_t len)
{
    if (pps == nullptr || bytes == nullptr)
        return KVT_INVALID_POINTER;
    // The bytes pass through the canonical line, so text without a newline reaches the reader only
    // when a later newline or the next edge completes it.
    pps->write(bytes, len);
    return KVT_OK;
}

void kvt_OrvSimPpsEnable(kvt_OrvSimPpsS *pps, bool enabled)
{
    if (pps != nullptr)
        pps->enabled.store(enabled);
}

void kvt_OrvSimPpsEdges(const kvt_OrvSimPpsS *pps, uint32_t *count, int64_t *lastRefNs)
{
    if (pps == nullptr)
        return;
    // The thread stores the edge time before it raises the count, and the count is read first
    // here, so the time returned is at least as new as the counted edge.
    if (count != nullptr)
        *count = pps->count.load();
    if (lastRefNs != nullptr)
        *lastRefNs = pps->lastRef.load();
}
