/* PHC access of the board. */
#include "kvt_OrvTimeSyncPhc.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "kvt_OrvTimeSyncPaths.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

namespace {

// Reads, sets and steps PTP hardware clocks and reads the time latched at a PPS edge, through two
// replaceable call tables held in atomic pointers. Each clock operation builds its path from the
// board path settings, opens the device, makes its call and closes the device again. PhcHandle
// does that closing for get, set and adjust, while the latch read closes its two devices itself.
// kvt_Open_Device and kvt_Close_Device bypass the tables, and kvt_diff_time is plain arithmetic
// without a device.
constexpr uint32_t NS_PER_SEC = 1000000000u;

int linuxOpen(const char *path, int flags)
{
    // O_CLOEXEC keeps the descriptor from leaking into a program started by exec.
    return open(path, flags | O_CLOEXEC);
}

int linuxClose(int fd)
{
    return close(fd);
}

int linuxGetCaps(int fd, struct ptp_clock_caps *caps)
{
    return ioctl(fd, PTP_CLOCK_GETCAPS, caps);
}

int linuxGetTime(clockid_t id, struct timespec *ts)
{
    return clock_gettime(id, ts);
}

int linuxSetTime(clockid_t id, const struct timespec *ts)
{
    return clock_settime(id, ts);
}

int linuxAdjTime(clockid_t id, struct timex *tx)
{
    return clock_adjtime(id, tx);
}

int linuxIoctl(int fd, unsigned long request, void *arg)
{
    return ioctl(fd, request, arg);
}

// Stored with release and loaded with acquire, so a thread that sees a new table also sees the
// entries filled in before it was set. Each call loads the pointer anew, so change a table only
// between operations; otherwise a descriptor opened through one table would be closed through the
// other.
std::atomic<const kvt_OrvPhcOpsS *> phcOps{&kvt_OrvPhcOpsLinux};
std::atomic<const kvt_OrvPpsLatchOpsS *> latchOps{&kvt_OrvPpsLatchOpsLinux};

const kvt_OrvPhcOpsS &phc()
{
    return *phcOps.load(std::memory_order_acquire);
}

const kvt_OrvPpsLatchOpsS &latch()
{
    return *latchOps.load(std::memory_order_acquire);
}

/* Path of PHC n; false (traced by the caller) when it cannot be built. */
bool phcPath(int32_t n, char (&path)[KVT_ORV_PATH_LEN])
{
    return kvt_OrvBoardPathBuild(KVT_ORV_DEV_PHC, n, path, sizeof path) == KVT_OK;
}

/* An open PHC for the length of one operation. */
class PhcHandle {
public:
    // Only the pointer to the path is kept, for the trace in the destructor, so the string must
    // outlive the handle. The callers declare their path buffer before the handle for this reason.
    explicit PhcHandle(const char *path) : path_(path) { status_ = kvt_PHC_open(path, &id_); }
    ~PhcHandle()
    {
        // Only a PHC that opened is closed here: kvt_PHC_open has already closed the descriptor
        // itself when its capability query failed.
        if (status_ == KVT_OK && kvt_PHC_close(id_) != KVT_OK)
            kvt_TraceAlways("PHC: Error closing PHC clock device, name=%s,clk_id=0x%X", kvt_W(path_), kvt_W(id_));
    }
    // A copy would close the same descriptor a second time.
    PhcHandle(const PhcHandle &) = delete;
    PhcHandle &operator=(const PhcHandle &) = delete;
    bool ok() const { return status_ == KVT_OK; }
    clockid_t id() const { return id_; }

private:
    const char *path_;
    clockid_t id_ = KVT_PHC_CLOCK_ID_NONE;
    kvt_StatusE status_;
};

constexpr uint64_t toSeconds(const kvt_U64S &s)
{
    return kvt_U64ToNative(s);
}

} // namespace

const kvt_OrvPhcOpsS kvt_OrvPhcOpsLinux = {"linux", linuxOpen, linuxClose, linuxGetCaps,
                                           linuxGetTime, linuxSetTime, linuxAdjTime};
const kvt_OrvPpsLatchOpsS kvt_OrvPpsLatchOpsLinux = {"linux", linuxOpen, linuxClose, linuxIoctl};

kvt_StatusE kvt_OrvPhcOpsSet(const kvt_OrvPhcOpsS *ops)
{
    if (ops == nullptr) {
        phcOps.store(&kvt_OrvPhcOpsLinux, std::memory_order_release);
        return KVT_OK;
    }
    // Checked before the store, so a refused table leaves the current one in force. The name is
    // not checked.
    if (ops->open == nullptr || ops->close == nullptr || ops->getCaps == nullptr || ops->getTime == nullptr ||
        ops->setTime == nullptr || ops->adjTime == nullptr)
        return KVT_INVALID_POINTER;
    phcOps.store(ops, std::memory_order_release);
    return KVT_OK;
}

const kvt_OrvPhcOpsS *kvt_OrvPhcOpsGet(void)
{
    return phcOps.load(std::memory_order_acquire);
}

kvt_StatusE kvt_OrvPpsLatchOpsSet(const kvt_OrvPpsLatchOpsS *ops)
{
    if (ops == nullptr) {
        latchOps.store(&kvt_OrvPpsLatchOpsLinux, std::memory_order_release);
        return KVT_OK;
    }
    if (ops->open == nullptr || ops->close == nullptr || ops->ioctl == nullptr)
        return KVT_INVALID_POINTER;
    latchOps.store(ops, std::memory_order_release);
    return KVT_OK;
}

const kvt_OrvPpsLatchOpsS *kvt_OrvPpsLatchOpsGet(void)
{
    return latchOps.load(std::memory_order_acquire);
}

/* ---- PHC access ------------------------------------------------------------------------------ */

kvt_StatusE kvt_PHC_open(const char *path, clockid_t *clockId)
{
    if (path == nullptr || clockId == nullptr)
        return KVT_PARAMETER_INVALID;
    const int fd = phc().open(path, O_RDWR);
    if (fd < 0) {
        kvt_TraceAlways("kvt_PHC_open: Error opening PHC clock device, name=%s,err=0x%X[%s]", kvt_W(path),
                        kvt_W(errno), kvt_W(strerror(errno)));
        return KVT_IO_ERROR;
    }
    // The id carries the descriptor and converts back to it: descriptor 5 gives (~5 << 3) | 3 =
    // -45, and ~(-45 >> 3) is 5 again. The id is therefore valid only while the descriptor is
    // open.
    const clockid_t id = kvt_PhcFdToClockId(fd);
    struct ptp_clock_caps caps{};
    // The capabilities themselves are dropped; the query proves that the opened device answers as
    // a PTP clock.
    if (kvt_PHC_get_caps(id, &caps) != KVT_OK) {
        kvt_TraceAlways("kvt_PHC_open: Error getting caps for clock_id=0x%X", kvt_W(id));
        // The id has not been handed out yet, so nobody else could close this descriptor. The
        // caller's clockId stays untouched.
        phc().close(fd);
        return KVT_IO_ERROR;
    }
    *clockId = id;
    return KVT_OK;
}

kvt_StatusE kvt_PHC_get_caps(clockid_t clockId, struct ptp_clock_caps *caps)
{
    if (caps == nullptr || clockId == KVT_PHC_CLOCK_ID_NONE)
        return KVT_PARAMETER_INVALID;
    if (phc().getCaps(kvt_PhcClockIdToFd(clockId), caps) != 0)
        return KVT_IO_ERROR;
    return KVT_OK;
}

kvt_StatusE kvt_PHC_close(clockid_t clockId)
{
    // Id -1 has to be stopped here because it would convert to a real descriptor: ~(-1 >> 3) is 0,
    // and descriptor 0 would be closed.
    if (clockId == KVT_PHC_CLOCK_ID_NONE)
        return KVT_PARAMETER_INVALID;
    if (phc().close(kvt_PhcClockIdToFd(clockId)) != 0)
        return KVT_IO_ERROR;
    return KVT_OK;
}

kvt_StatusE kvt_Open_Device(const char *path, int flags, int *fd)
{
    if (path == nullptr || fd == nullptr)
        return KVT_PARAMETER_INVALID;
    const int d = open(path, flags | O_CLOEXEC);
    if (d < 0)
        return KVT_IO_ERROR;
    *fd = d;
    return KVT_OK;
}

kvt_StatusE kvt_Close_Device(int fd)
{
    if (fd < 0)
        return KVT_PARAMETER_INVALID;
    if (close(fd) != 0)
        return KVT_IO_ERROR;
    return KVT_OK;
}

// The output pointers are used unchecked, so the caller must pass valid ones. They are written
// only after the clock has been read, so a failure leaves them as they were.
kvt_StatusE kvt_OrvPhcTimeGet(int32_t clkNo, kvt_U64S *sec, uint32_t *ns)
{
    char path[KVT_ORV_PATH_LEN];
    if (!phcPath(clkNo, path)) {
        // No system call has failed at this point and errno means nothing, so the trace carries a
        // fixed error number instead.
        kvt_TraceAlways("kvt_PHXQ_get_time: Error reading clock time, name=%s,err=0x%X[%s]", kvt_W(""),
                        kvt_W(ENAMETOOLONG), kvt_W(strerror(ENAMETOOLONG)));
        return KVT_IO_ERROR;
    }
    PhcHandle h(path);
    if (!h.ok())
        return KVT_IO_ERROR;
    struct timespec ts{};
    if (phc().getTime(h.id(), &ts) != 0) {
        kvt_TraceAlways("kvt_PHXQ_get_time: Error reading clock time, name=%s,err=0x%X[%s]", kvt_W(path),
                        kvt_W(errno), kvt_W(strerror(errno)));
        return KVT_IO_ERROR;
    }
    *sec = kvt_U64FromNative(static_cast<uint64_t>(ts.tv_sec));
    *ns = static_cast<uint32_t>(ts.tv_nsec);
    kvt_TraceLog(KVT_TRACE_MOD_TSU, 3, "CLK_NO:%d,TSU:%u:%u.%09u\t(current)", kvt_W(clkNo), kvt_W(sec->hi),
                 kvt_W(sec->lo), kvt_W(*ns));
    return KVT_OK;
}

// Neither the pointer nor the range of ns is checked here; the caller must pass a valid second
// count and nanoseconds below one second.
kvt_StatusE kvt_OrvPhcTimeSet(int32_t clkNo, const kvt_U64S *sec, uint32_t ns)
{
    char path[KVT_ORV_PATH_LEN];
    if (!phcPath(clkNo, path)) {
        kvt_TraceAlways("kvt_PHXQ_set_time: Error opening PHC clock device, name=%s", kvt_W(""));
        return KVT_IO_ERROR;
    }
    PhcHandle h(path);
    if (!h.ok()) {
        kvt_TraceAlways("kvt_PHXQ_set_time: Error opening PHC clock device, name=%s", kvt_W(path));
        return KVT_IO_ERROR;
    }
    struct timespec ts{};
    ts.tv_sec = static_cast<time_t>(toSeconds(*sec));
    ts.tv_nsec = ns;
    if (phc().setTime(h.id(), &ts) != 0) {
        kvt_TraceAlways("kvt_PHXQ_set_time: Error setting clock time, name=%s,time=%u:%u.%09uns,err=0x%X[%s]",
                        kvt_W(path), kvt_W(sec->hi), kvt_W(sec->lo), kvt_W(ns), kvt_W(errno),
                        kvt_W(strerror(errno)));
        return KVT_IO_ERROR;
    }
    kvt_TraceLog(KVT_TRACE_MOD_TSU, 3, "SET PHC TIME: CLK_NO:%d,TSU:%u:%u.%09u(current)\t", kvt_W(clkNo),
                 kvt_W(sec->hi), kvt_W(sec->lo), kvt_W(ns));
    return KVT_OK;
}

kvt_StatusE kvt_PHY_adjust_time(int32_t clkNo, int32_t sign, const kvt_U64S *sec, const uint32_t *ns)
{
    // A sign of 0 is refused too, since the arithmetic below knows only a forward and a backward
    // step.
    if (clkNo < 0 || (sign != 1 && sign != -1) || sec == nullptr || ns == nullptr) {
        kvt_TraceAlways("kvt_PHY_adjust_time: Error wrong parameters, clk_no=%d,sign=%d,sec=%p,nsec=%p",
                        kvt_W(clkNo), kvt_W(sign), kvt_W(sec), kvt_W(ns));
        return KVT_PARAMETER_INVALID;
    }
    /* The offset sign x (sec, ns) as whole seconds plus nanoseconds in
     * 0..999,999,999: nanoseconds of a second or more carry into the
     * seconds; a negative offset with a nanosecond part borrows one second. */
    const uint64_t magSec = toSeconds(*sec) + *ns / NS_PER_SEC;
    const uint32_t magNs = *ns % NS_PER_SEC;
    // The limit leaves room for the signed cast and for the second borrowed below: -(INT64_MAX -
    // 1) - 1 still fits in 64 bits.
    if (magSec > static_cast<uint64_t>(INT64_MAX) - 1) {
        kvt_TraceAlways("kvt_PHY_adjust_time: Error wrong parameters, clk_no=%d,sign=%d,sec=%p,nsec=%p",
                        kvt_W(clkNo), kvt_W(sign), kvt_W(sec), kvt_W(ns));
        return KVT_PARAMETER_INVALID;
    }
    int64_t offSec = static_cast<int64_t>(magSec);
    int64_t offNs = magNs;
    if (sign < 0) {
        offSec = -offSec;
        // A step of -1.25 s starts as -1 s and 250,000,000 ns and becomes -2 s and 750,000,000 ns,
        // which is the same offset with a positive fraction. A whole-second step skips the borrow,
        // because it would otherwise yield 1,000,000,000 ns, which is out of range.
        if (offNs > 0) {
            offSec -= 1;
            offNs = NS_PER_SEC - offNs;
        }
    }
    char path[KVT_ORV_PATH_LEN];
    if (!phcPath(clkNo, path))
        return KVT_IO_ERROR;
    PhcHandle h(path);
    if (!h.ok())
        return KVT_IO_ERROR;
    struct timex tx{};
    // ADJ_SETOFFSET adds the given time to the clock instead of replacing the clock's time.
    // ADJ_NANO makes tv_usec count nanoseconds; without it the value would be taken as
    // microseconds.
    tx.modes = ADJ_SETOFFSET | ADJ_NANO;
    tx.time.tv_sec = static_cast<time_t>(offSec);
    tx.time.tv_usec = static_cast<suseconds_t>(offNs);
    // A successful clock_adjtime answers the clock state, which may be above 0, so only a negative
    // answer is a failure.
    if (phc().adjTime(h.id(), &tx) < 0) {
        kvt_TraceAlways("kvt_PHY_adjust_time: Error clock adjust, dev_name=%s,clk_no=%d,clk_id=0x%X", kvt_W(path),
                        kvt_W(clkNo), kvt_W(h.id()));
        return KVT_IO_ERROR;
    }
    return KVT_OK;
}

kvt_StatusE kvt_PHY_read_PPS_time(int32_t clkNo, kvt_U64S *sec, uint32_t *ns)
{
    if (clkNo < 0 || sec == nullptr || ns == nullptr) {
        kvt_TraceAlways("kvt_PHY_read_PPS_time: Error wrong input parameters, clk_no=%d", kvt_W(clkNo));
        return KVT_PARAMETER_INVALID;
    }
    char path[KVT_ORV_PATH_LEN];
    char devPath[KVT_ORV_PATH_LEN];
    if (!phcPath(clkNo, path) || kvt_OrvBoardPathBuild(KVT_ORV_DEV_OV_PTP, clkNo, devPath, sizeof devPath) != KVT_OK) {
        kvt_TraceAlways("kvt_PHY_read_PPS_time: Error opening PHC clock device, phc_name=%s", kvt_W(path));
        return KVT_IO_ERROR;
    }
    // The latch read names its clock by an id that holds the PHC's descriptor, so the PHC has to
    // stay open until the ioctl has returned.
    clockid_t id = KVT_PHC_CLOCK_ID_NONE;
    if (kvt_PHC_open(path, &id) != KVT_OK) {
        kvt_TraceAlways("kvt_PHY_read_PPS_time: Error opening PHC clock device, phc_name=%s", kvt_W(path));
        return KVT_IO_ERROR;
    }
    kvt_StatusE status = KVT_OK;
    const int fd = latch().open(devPath, O_RDWR);
    if (fd < 0) {
        kvt_TraceAlways("kvt_PHY_read_PPS_time: Error opening device, name=%s", kvt_W(devPath));
        status = KVT_IO_ERROR;
    } else {
        ov_ptp_pps_time_ty rec{};
        rec.ptp_clk_id = id;
        const int rc = latch().ioctl(fd, OV_PTP_PPS_TIME_READ, &rec);
        if (rc != 0) {
            // An answer of -1 means the error is in errno; another non-zero answer is itself taken
            // as the error number. A negative one is turned round for strerror, so -22 is looked
            // up as 22.
            const int err = rc == -1 ? errno : rc;
            kvt_TraceAlways("kvt_PHY_read_PPS_time: Error read PPS time from PTP AUX device,name=%s,err=0x%X[%s]",
                            kvt_W(devPath), kvt_W(err), kvt_W(strerror(err < 0 ? -err : err)));
            // The range is checked before the conversion to unsigned types, where a negative value
            // would turn into a huge valid-looking one.
            status = KVT_IO_ERROR;
        } else if (rec.pps_time.tv_sec < 0 || rec.pps_time.tv_nsec < 0 || rec.pps_time.tv_nsec >= NS_PER_SEC) {
            kvt_TraceAlways("kvt_PHY_read_PPS_time: Error read PPS time from PTP AUX device,name=%s,err=0x%X[%s]",
                            kvt_W(devPath), kvt_W(ERANGE), kvt_W(strerror(ERANGE)));
            status = KVT_IO_ERROR;
        } else {
            *sec = kvt_U64FromNative(static_cast<uint64_t>(rec.pps_time.tv_sec));
            *ns = static_cast<uint32_t>(rec.pps_time.tv_nsec);
        }
        // A failed close is only traced: a time that was read stays valid and the status is kept.
        // The same holds for closing the PHC below.
        if (latch().close(fd) != 0)
            kvt_TraceAlways("kvt_PHY_read_PPS_time: Error closing device, fd=%d", kvt_W(fd));
    }
    if (kvt_PHC_close(id) != KVT_OK)
        kvt_TraceAlways("kvt_PHY_read_PPS_time: Error closing PHC clock device, clk_id=0x%X", kvt_W(id));
    return status;
}

kvt_StatusE kvt_diff_time(const kvt_U64S *startSec, const uint32_t *startNs, const kvt_U64S *endSec,
                          const uint32_t *endNs, kvt_U64S *diffSec, uint32_t *diffNs, int32_t *sign)
{
    if (startSec == nullptr || startNs == nullptr || endSec == nullptr || endNs == nullptr || diffSec == nullptr ||
        diffNs == nullptr || sign == nullptr)
        return KVT_PARAMETER_INVALID;
    /* Seconds with the whole seconds of out-of-range nanoseconds carried in;
     * 128-bit so that no second count overflows. */
    const unsigned __int128 s = (static_cast<unsigned __int128>(toSeconds(*startSec)) + *startNs / NS_PER_SEC) *
                                    NS_PER_SEC + *startNs % NS_PER_SEC;
    const unsigned __int128 e = (static_cast<unsigned __int128>(toSeconds(*endSec)) + *endNs / NS_PER_SEC) *
                                    NS_PER_SEC + *endNs % NS_PER_SEC;
    // The counts are unsigned, so the smaller is taken from the larger and the direction goes into
    // sign. From 10 s 900,000,000 ns to 12 s 100,000,000 ns the difference is 1,200,000,000, which
    // gives 1 s, 200,000,000 ns and sign 1. Equal times give zero with sign 1.
    const unsigned __int128 d = e >= s ? e - s : s - e;
    *sign = e >= s ? 1 : -1;
    *diffSec = kvt_U64FromNative(static_cast<uint64_t>(d / NS_PER_SEC));
    *diffNs = static_cast<uint32_t>(d % NS_PER_SEC);
    return KVT_OK;
}
