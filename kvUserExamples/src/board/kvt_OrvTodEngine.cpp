/* The board's ToD engine. */
#include "kvt_OrvTodEngine.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kvt_OrvPtpAppRecord.h"
#include "kvt_OrvPtpVport.h"
#include "kvt_OrvTimeSyncEngine.h"
#include "kvt_OrvTimeSyncPaths.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

namespace {

constexpr uint32_t NS_PER_SEC = 1000000000u;
constexpr const char *TASK = "kvt_PHXQ_tod_engine_task";
constexpr const char *EXT_IN = "kvt_ext_tod_in";
constexpr int EXT_OUT_BACKOFF_START = 4;
constexpr uint32_t EXT_OUT_BACKOFF_LONG = 60;
constexpr int EXT_READ_PAUSE_MS = 20;
constexpr int SELECT_TIMEOUT_S = 2;
constexpr int AFTER_EVENT_MS = 50;
/* A port that refuses a write with EAGAIN is polled this often, 10 ms each,
 * before the write counts as failed. */
constexpr int WRITE_AGAIN_LIMIT = 50;

kvt_OrvTodEngineS T;

/* Start and stop of the task, one at a time. */
std::mutex lifeLock;

/* The Dorvan port, kept by the task and closed by the stop. */
int conFd = -1;

/* The external port's state in T (direction, format, back-off, the input's
 * descriptor and virtual-port flag, the previous external time) is shared
 * by the configuration calls and the engine task: it is read and written
 * under extLock, in short sections that never wait for a device. The
 * configuration calls also hold cfgLock, one at a time, across the FPGA
 * register's read-modify-write and the state that goes with it. Order:
 * cfgLock before extLock. */
std::mutex extLock;
std::mutex cfgLock;

kvt_OrvExtTodCfgE extDirection()
{
    std::lock_guard<std::mutex> g(extLock);
    return T.extTodDirection;
}

/* The board's own: the virtual port of the external ToD input. */
constexpr kvt_OrvTodPtpOpsS BOARD_PTP_OPS{OrvPtpVportCreate};
std::atomic<const kvt_OrvTodPtpOpsS *> ptpOps{&BOARD_PTP_OPS};
/* The application's clock-kind lookup; none until it registers it. */
std::atomic<kvt_OrvTodClockKindFnT> clockKind{nullptr};

int ordinaryMaster(int clockIndex)
{
    const kvt_OrvTodClockKindFnT fn = clockKind.load();
    return fn != nullptr ? fn(clockIndex) : 1;
}

ssize_t sysRead(int fd, void *buf, size_t len)
{
    return read(fd, buf, len);
}

ssize_t sysWrite(int fd, const void *buf, size_t len)
{
    return write(fd, buf, len);
}

const kvt_OrvTodIoOpsS SYS_IO = {sysRead, sysWrite};
std::atomic<const kvt_OrvTodIoOpsS *> ioOps{&SYS_IO};

const kvt_OrvTodIoOpsS &io()
{
    return *ioOps.load(std::memory_order_acquire);
}

const char *boardName()
{
    return kvt_OrvBoardType == RKW_BOARD ? "RKW_BOARD" : "RKU_BOARD";
}

bool ttyPath(int32_t n, char (&path)[KVT_ORV_PATH_LEN])
{
    return kvt_OrvBoardPathBuild(KVT_ORV_DEV_TTY, n, path, sizeof path) == KVT_OK;
}

/* The task is cancellable only where it waits (see the time engine). */
void cancelOff()
{
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
}

void cancelOn()
{
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
}

void taskDelay(int ms)
{
    cancelOn();
    osTaskDelay(ms);
    cancelOff();
}

void closeLogged(int &fd, const char *what)
{
    if (fd < 0)
        return;
    if (kvt_device_close(fd) != KVT_OK)
        kvt_TraceAlways(what, kvt_W(fd));
    fd = -1;
}

/* Writes the whole text: EINTR retried, EAGAIN waited for (bounded),
 * partial writes continued. 0, or the errno of the failure. */
int writeAll(int fd, const char *text, size_t len, const char *traceFmt)
{
    size_t done = 0;
    int again = 0;
    while (done < len) {
        const ssize_t n = io().write(fd, text + done, len - done);
        if (n < 0) {
            const int err = errno;
            if (err == EINTR)
                continue;
            if (err == EAGAIN || err == EWOULDBLOCK) {
                if (++again > WRITE_AGAIN_LIMIT)
                    return err;
                struct pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 10);
                continue;
            }
            return err;
        }
        if (n == 0)
            return EIO;
        done += static_cast<size_t>(n);
        if (done < len && traceFmt != nullptr)
            kvt_TraceLog(KVT_TRACE_MOD_TSU, 1, traceFmt, kvt_W(len), kvt_W(n));
    }
    return 0;
}

/* Maps the FPGA window, runs f on the register and unmaps. */
template <class F>
kvt_StatusE fpgaAccess(const char *fn, uint32_t offset, F f)
{
    char path[KVT_ORV_PATH_LEN];
    uint64_t base = 0;
    if (kvt_OrvBoardMemPathGet(path, sizeof path, &base) != KVT_OK)
        return KVT_ERROR;
    int fd = -1;
    if (kvt_device_open(path, &fd) != KVT_OK) {
        kvt_TraceAlways("%s: Error opening mem device[%s]", kvt_W(fn), kvt_W(path));
        return KVT_ERROR;
    }
    void *map = mmap(nullptr, KVT_ORV_FPGA_MAP_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(base));
    if (map == MAP_FAILED) {
        const int err = errno;
        kvt_TraceAlways("%s: Error mapping phy memory, addr=0x%llX,fd=%d,size=0x%X,err=0x%X[%d]", kvt_W(fn), kvt_W(base),
                        kvt_W(fd), kvt_W(KVT_ORV_FPGA_MAP_SIZE), kvt_W(err), kvt_W(err));
        kvt_device_close(fd);
        return KVT_ERROR;
    }
    f(reinterpret_cast<volatile uint16_t *>(static_cast<uint8_t *>(map) + offset));
    if (munmap(map, KVT_ORV_FPGA_MAP_SIZE) != 0)
        kvt_TraceAlways("%s: Error unmapping phy memory", kvt_W(fn));
    if (kvt_device_close(fd) != KVT_OK)
        kvt_TraceAlways("%s: Error closing mem device", kvt_W(fn));
    return KVT_OK;
}

bool fpgaOffsetOk(uint32_t offset)
{
    return offset % 2 == 0 && offset <= KVT_ORV_FPGA_MAP_SIZE - 2;
}

char *dateText(const kvt_OrvTodInfoS &i, char (&buf)[40])
{
    snprintf(buf, sizeof buf, "%04d%02d%02d-%02d:%02d:%02d\n", i.year, i.month, i.day, i.hour, i.min, i.sec);
    return buf;
}

int todEngineTask(int);

} // namespace

kvt_OrvTodEngineS *kvt_OrvTodEngineGet(void)
{
    return &T;
}

kvt_StatusE kvt_OrvTodPtpOpsSet(const kvt_OrvTodPtpOpsS *ops)
{
    if (ops != nullptr && ops->vportCreate == nullptr)
        return KVT_INVALID_POINTER;
    ptpOps.store(ops != nullptr ? ops : &BOARD_PTP_OPS);
    return KVT_OK;
}

void kvt_OrvTodClockKindRegister(kvt_OrvTodClockKindFnT fn)
{
    clockKind.store(fn);
}

kvt_StatusE kvt_OrvTodIoOpsSet(const kvt_OrvTodIoOpsS *ops)
{
    if (ops == nullptr) {
        ioOps.store(&SYS_IO);
        return KVT_OK;
    }
    if (ops->read == nullptr || ops->write == nullptr)
        return KVT_INVALID_POINTER;
    ioOps.store(ops);
    return KVT_OK;
}

/* ---- devices ----------------------------------------------------------------------------------------- */

kvt_StatusE kvt_device_open(const char *path, int *fd)
{
    if (fd == nullptr)
        return KVT_ERROR;
    *fd = -1;
    if (path == nullptr)
        return KVT_ERROR;
    const int d = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (d < 0) {
        kvt_TraceAlways("kvt_device_open: Error opening device %s, err=0x%X[%s]", kvt_W(path), kvt_W(errno),
                        kvt_W(strerror(errno)));
        return KVT_ERROR;
    }
    *fd = d;
    return KVT_OK;
}

kvt_StatusE kvt_device_close(int fd)
{
    if (fd < 0 || close(fd) != 0) {
        kvt_TraceAlways("kvt_device_close: Error closing device, fd=%d", kvt_W(fd));
        return KVT_ERROR;
    }
    return KVT_OK;
}

kvt_StatusE kvt_set_ToD_speed(const char *device, int32_t speed)
{
    if (device == nullptr || speed <= 0) {
        kvt_TraceAlways("kvt_set_ToD_speed: Wrong input parameters, dev_name=%p,speed=%d", kvt_W(device), kvt_W(speed));
        return KVT_ERROR;
    }
    int fd = -1;
    if (kvt_device_open(device, &fd) != KVT_OK) {
        kvt_TraceAlways("kvt_set_ToD_speed: Error opening device %s", kvt_W(device));
        return KVT_ERROR;
    }
    kvt_StatusE status = KVT_OK;
    struct termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        kvt_TraceAlways("kvt_set_ToD_speed: Error getting serial attributes, dev=%s,speed=%d,fd=%d,err=0x%X[%s]<<<<",
                        kvt_W(device), kvt_W(speed), kvt_W(fd), kvt_W(errno), kvt_W(strerror(errno)));
        status = KVT_ERROR;
    } else if (cfsetospeed(&tio, static_cast<speed_t>(speed)) != 0 || cfsetispeed(&tio, static_cast<speed_t>(speed)) != 0) {
        kvt_TraceAlways("kvt_set_ToD_speed: Error setting input or output serial speed, dev=%s,speed=%d,err=0x%X[%s]<<<",
                        kvt_W(device), kvt_W(speed), kvt_W(errno), kvt_W(strerror(errno)));
        status = KVT_ERROR;
    } else {
        tio.c_iflag &= ~static_cast<tcflag_t>(INLCR | ICRNL);
        tio.c_cflag &= ~static_cast<tcflag_t>(HUPCL | CLOCAL | CBAUDEX);
        tio.c_cflag |= CS8;
        if (tcsetattr(fd, TCSANOW, &tio) != 0) {
            kvt_TraceAlways("kvt_set_ToD_speed: Error setting serial attributes, dev=%s,speed=%derr=0x%X[%s]>>>",
                            kvt_W(device), kvt_W(speed), kvt_W(errno), kvt_W(strerror(errno)));
            status = KVT_ERROR;
        }
    }
    if (close(fd) != 0)
        kvt_TraceAlways("kvt_set_ToD_speed: Error closing device %s", kvt_W(device));
    return status;
}

kvt_StatusE OrvSetExtTtyTermio(const char *device)
{
    int fd = -1;
    if (device == nullptr || kvt_device_open(device, &fd) != KVT_OK) {
        kvt_TraceAlways("%s(): dev_name is NULL or unable to open device %s", kvt_W("OrvSetExtTtyTermio"),
                        kvt_W(device != nullptr ? device : "(null)"));
        return KVT_ERROR;
    }
    kvt_StatusE status = KVT_OK;
    struct termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        status = KVT_ERROR;
    } else {
        tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
        tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tio.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO | IEXTEN);
        if (tcsetattr(fd, TCSAFLUSH, &tio) != 0)
            status = KVT_ERROR;
    }
    close(fd);
    return status;
}

/* ---- FPGA register ------------------------------------------------------------------------------------- */

kvt_StatusE kvt_fpga_reg_read(uint32_t offset, uint16_t *value)
{
    if (value == nullptr || !fpgaOffsetOk(offset)) {
        kvt_TraceAlways("kvt_fpga_reg_read: Wrong input parameters, reg_addr=0x%X,reg_value=%p", kvt_W(offset),
                        kvt_W(value));
        return KVT_ERROR;
    }
    return fpgaAccess("kvt_fpga_reg_read", offset, [value](volatile uint16_t *reg) { *value = *reg; });
}

kvt_StatusE kvt_fpga_reg_write(uint32_t offset, const uint16_t *value)
{
    if (value == nullptr || !fpgaOffsetOk(offset)) {
        kvt_TraceAlways("kvt_fpga_reg_write: Wrong input parameters, reg_addr=0x%X,reg_value=%p", kvt_W(offset),
                        kvt_W(value));
        return KVT_ERROR;
    }
    return fpgaAccess("kvt_fpga_reg_write", offset, [value](volatile uint16_t *reg) { *reg = *value; });
}

kvt_StatusE kvt_read_ext_tod(kvt_OrvExtTodCfgE *direction)
{
    if (direction == nullptr)
        return KVT_ERROR;
    uint16_t reg = 0;
    if (kvt_fpga_reg_read(FPGA_EXT_TOD, &reg) != KVT_OK)
        return KVT_ERROR;
    kvt_TraceAlways("kvt_read_ext_tod: FPGA_EXT_TOD =0x%x", kvt_W(reg));
    *direction = (reg & FPGA_EXT_TOD_DIR_OUT) != 0 ? ORV_EXT_TOD_OUTPUT : ORV_EXT_TOD_INPUT;
    return KVT_OK;
}

kvt_StatusE kvt_get_ext_tod(kvt_OrvExtTodCfgE *direction, kvt_OrvExtTodCfgE *format)
{
    if (direction == nullptr || format == nullptr)
        return KVT_ERROR;
    const kvt_StatusE status = kvt_read_ext_tod(direction);
    if (status != KVT_OK)
        return status;
    kvt_OrvExtTodCfgE configured = ORV_EXT_TOD_UNKNOWN;
    {
        std::lock_guard<std::mutex> g(extLock);
        configured = T.extTodDirection;
        *format = T.extTodFormat;
    }
    if (configured == ORV_EXT_TOD_UNKNOWN) {
        kvt_TraceAlways("kvt_get_ext_tod: Overriding FPGA_EXT_TOD setting%d as UNKNOWN", kvt_W(*direction));
        *direction = ORV_EXT_TOD_UNKNOWN;
    }
    return KVT_OK;
}

namespace {

/* Sets the direction bit of the FPGA register (anything but output is
 * input); direction becomes the one set. Called under cfgLock. */
kvt_StatusE extTodRegisterSet(kvt_OrvExtTodCfgE &direction)
{
    uint16_t reg = 0;
    if (kvt_fpga_reg_read(FPGA_EXT_TOD, &reg) != KVT_OK)
        return KVT_ERROR;
    if (direction == ORV_EXT_TOD_OUTPUT) {
        reg = static_cast<uint16_t>(reg | FPGA_EXT_TOD_DIR_OUT);
    } else {
        reg = static_cast<uint16_t>(reg & ~FPGA_EXT_TOD_DIR_OUT);
        direction = ORV_EXT_TOD_INPUT;
    }
    if (kvt_fpga_reg_write(FPGA_EXT_TOD, &reg) != KVT_OK)
        return KVT_ERROR;
    kvt_TraceAlways("kvt_cfg_ext_tod: configured FPGA_EXT_TOD =0x%x", kvt_W(reg));
    return KVT_OK;
}

} // namespace

kvt_StatusE kvt_cfg_ext_tod(kvt_OrvExtTodCfgE direction)
{
    std::lock_guard<std::mutex> c(cfgLock);
    if (extTodRegisterSet(direction) != KVT_OK)
        return KVT_ERROR;
    std::lock_guard<std::mutex> g(extLock);
    T.extTodDirection = direction;
    return KVT_OK;
}

kvt_StatusE kvt_cfg_ext_tod_format(kvt_OrvExtTodCfgE direction, kvt_OrvExtTodCfgE format)
{
    kvt_TraceAlways("kvt_cfg_ext_tod_format: configuring Ext ToD direction=%d format=%d ", kvt_W(direction),
                    kvt_W(format));
    if (direction != ORV_EXT_TOD_INPUT && direction != ORV_EXT_TOD_OUTPUT)
        return KVT_ERROR;
    std::lock_guard<std::mutex> c(cfgLock);
    if (extTodRegisterSet(direction) != KVT_OK)
        return KVT_ERROR;
    /* Direction and format change together for the engine task. */
    std::lock_guard<std::mutex> g(extLock);
    T.extTodFormat = format;
    T.extTodDirection = direction;
    return KVT_OK;
}

/* ---- latched time ---------------------------------------------------------------------------------------- */

kvt_StatusE kvt_read_TSU_timestamp(kvt_OrvTsuTimestampS *ts)
{
    if (ts == nullptr) {
        kvt_TraceAlways("kvt_read_TSU_timestamp: Wrong input parameters, tsu_ts=%p", kvt_W(ts));
        return KVT_ERROR;
    }
    *ts = kvt_OrvTsuTimestampS{};
    kvt_U64S sec{};
    uint32_t ns = 0;
    const kvt_StatusE status = kvt_PHXQ_get_latched_time(&sec, &ns);
    if (status != KVT_OK) {
        kvt_TraceAlways("kvt_read_TSU_timestamp: Error reading PPS timestamp");
        return status;
    }
    ts->secHi = sec.hi;
    ts->secLo = sec.lo;
    ts->nsec = ns;
    return KVT_OK;
}

kvt_StatusE kvt_diff_TSU_timestamp(const kvt_OrvTsuTimestampS *start, const kvt_OrvTsuTimestampS *stop,
                                   kvt_OrvTsuTimestampS *diff, uint8_t *sign)
{
    if (start == nullptr || stop == nullptr || diff == nullptr || sign == nullptr)
        return KVT_ERROR;
    auto total = [](const kvt_OrvTsuTimestampS *t) {
        return (static_cast<unsigned __int128>((static_cast<uint64_t>(t->secHi) << 32) + t->secLo) +
                t->nsec / NS_PER_SEC) * NS_PER_SEC + t->nsec % NS_PER_SEC;
    };
    const unsigned __int128 a = total(start);
    const unsigned __int128 b = total(stop);
    const unsigned __int128 d = b >= a ? b - a : a - b;
    *sign = b < a ? 1 : 0;
    const uint64_t s = static_cast<uint64_t>(d / NS_PER_SEC);
    diff->secHi = static_cast<uint32_t>(s >> 32);
    diff->secLo = static_cast<uint32_t>(s);
    diff->nsec = static_cast<uint32_t>(d % NS_PER_SEC);
    return KVT_OK;
}

kvt_StatusE kvt_check_TSU_timestamp(kvt_OrvTsuTimestampS *cur, kvt_OrvTsuTimestampS *prev)
{
    if (cur == nullptr || prev == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 2, "kvt_check_TSU_timestamp: Wrong input parameters, tsu_ts=%p", kvt_W(cur));
        return KVT_ERROR;
    }
    OsTimeS cpu{};
    osTimeGetRealtime(&cpu, nullptr);
    uint32_t events = 0;
    kvt_OrvTimeSampleS sample{};
    if (kvt_PHXQ_time_sample_get(&sample) == KVT_OK)
        events = sample.ppsEventCnt;
    if (prev->secHi != 0 || prev->secLo != 0 || prev->nsec != 0) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 1,
                     "kvt_PHXQ_tod_engine_task: Check PREV and Current TSU----> tsu_time=%u.%09u prev_time=%u:%09u currCpuTime=%u ::1PPS_event_cnt=%u",
                     kvt_W(cur->secLo), kvt_W(cur->nsec), kvt_W(prev->secLo), kvt_W(prev->nsec), kvt_W(cpu.seconds),
                     kvt_W(events));
        kvt_OrvTsuTimestampS d{};
        uint8_t negative = 0;
        kvt_diff_TSU_timestamp(prev, cur, &d, &negative);
        const char *signText = negative != 0 ? "-" : "+";
        if (negative != 0 || d.secHi != 0 || d.secLo > 1) {
            kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 2,
                         "kvt_check_TSU_timestamp: Error jump in timestamp, cur_ts=%u:%u.%09u,prev_ts=%u:%u.%09u",
                         kvt_W(cur->secHi), kvt_W(cur->secLo), kvt_W(cur->nsec), kvt_W(prev->secHi), kvt_W(prev->secLo),
                         kvt_W(prev->nsec));
            kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 2, "kvt_check_TSU_timestamp: Error jump in timestamp, diff_ts=%s%u:%u.%09u",
                         kvt_W(signText), kvt_W(d.secHi), kvt_W(d.secLo), kvt_W(d.nsec));
            kvt_TraceLog(KVT_TRACE_MOD_TSU, 1,
                         "kvt_check_TSU_timestamp: TSU Jump, tsu_time=%u.%09u prev_time=%u:%09u diff_ts=%u.000000 1PPS_event_cnt=%u",
                         kvt_W(cur->secLo), kvt_W(cur->nsec), kvt_W(prev->secLo), kvt_W(prev->nsec), kvt_W(d.secLo),
                         kvt_W(events));
            kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 1,
                         "kvt_PHXQ_tod_engine_task: ++++++TSU Jump, tsu_time=%u.%09u prev_time=%u:%09u diff_ts=%u.000000 1PPS_event_cnt=%u",
                         kvt_W(cur->secLo), kvt_W(cur->nsec), kvt_W(prev->secLo), kvt_W(prev->nsec), kvt_W(d.secLo),
                         kvt_W(events));
            kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 2,
                         "kvt_PHXQ_tod_engine_task: +++++++++TS Jump, curr_cpu_time=%u.%09u prev_cputime=%u:%09u ",
                         kvt_W(cpu.seconds), kvt_W(cpu.nanoseconds), kvt_W(T.prevCheckCpuTime.seconds),
                         kvt_W(T.prevCheckCpuTime.nanoseconds));
        } else if (d.secLo == 0 && d.nsec == 0) {
            const uint64_t s = ((static_cast<uint64_t>(cur->secHi) << 32) + cur->secLo) + 1;
            cur->secHi = static_cast<uint32_t>(s >> 32);
            cur->secLo = static_cast<uint32_t>(s);
            kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 2,
                         "kvt_check_TSU_timestamp: Warning,current and previous ts are equal,TS SECONDS LOW CORRECTED (+1)");
        } else {
            const uint32_t ms = d.secLo * 1000 + d.nsec / 1000000;
            if (ms < 901 || ms > 1099) {
                kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 2,
                             "kvt_check_TSU_timestamp: Error ts diff to large (1s+-100ms),cur_ts=%u:%u.%09u,prev_ts=%u:%u.%09u",
                             kvt_W(cur->secHi), kvt_W(cur->secLo), kvt_W(cur->nsec), kvt_W(prev->secHi),
                             kvt_W(prev->secLo), kvt_W(prev->nsec));
                kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 2,
                             "kvt_check_TSU_timestamp: Error ts diff to large (1s+-100ms),diff_ts=%s%u:%u.%09u,diff_ms=%s%u",
                             kvt_W(signText), kvt_W(d.secHi), kvt_W(d.secLo), kvt_W(d.nsec), kvt_W(signText), kvt_W(ms));
            }
        }
    }
    *prev = *cur;
    T.prevCheckCpuTime = cpu;
    return KVT_OK;
}

/* ---- external ToD ----------------------------------------------------------------------------------------- */

kvt_StatusE kvt_ext_tod_out(const kvt_OrvTsuTimestampS *ts)
{
    kvt_OrvExtTodCfgE format = ORV_EXT_TOD_FORMAT_NMEA;
    {
        std::lock_guard<std::mutex> g(extLock);
        if (T.extOutBackoff > EXT_OUT_BACKOFF_START) {
            T.extOutBackoff--;
            return KVT_OK;
        }
        format = T.extTodFormat;
    }
    auto failed = [] {
        std::lock_guard<std::mutex> g(extLock);
        T.extOutBackoff = T.extOutBackoff < EXT_OUT_BACKOFF_START ? T.extOutBackoff + 1 : EXT_OUT_BACKOFF_LONG;
        return KVT_ERROR;
    };
    auto succeeded = [] {
        std::lock_guard<std::mutex> g(extLock);
        T.extOutBackoff = 0;
        return KVT_OK;
    };
    if (ts == nullptr) {
        kvt_TraceAlways("kvt_ext_tod_out: Wrong input parameters, ts=%p", kvt_W(ts));
        return failed();
    }
    uint16_t reg = 0;
    if (kvt_fpga_reg_read(FPGA_EXT_TOD, &reg) != KVT_OK) {
        kvt_TraceAlways("kvt_ext_tod_out: Error reading FPGA SYS_GPIO_R register");
        return failed();
    }
    if ((reg & FPGA_EXT_TOD_DIR_OUT) == 0)
        return succeeded();
    char path[KVT_ORV_PATH_LEN];
    if (!ttyPath(kvt_OrvExtTodTtyNo(kvt_OrvBoardType), path))
        return failed();
    kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 4, "kvt_ext_tod_out: Board_type=%s,dev_name=%s", kvt_W(boardName()), kvt_W(path));
    int fd = -1;
    if (kvt_device_open(path, &fd) != KVT_OK) {
        kvt_TraceAlways("kvt_ext_tod_out: Error opening ext ToD device [%s]", kvt_W(path));
        return failed();
    }
    char text[KVT_ORV_TOD_BUF_LEN] = {};
    kvt_StatusE fmt = KVT_ERROR;
    if (format == ORV_EXT_TOD_FORMAT_T1) {
        fmt = kvt_get_tod_din_T1_format(ts, text, sizeof text);
    } else if (format == ORV_EXT_TOD_FORMAT_NMEA) {
        const kvt_U64S sec{ts->secHi, ts->secLo};
        fmt = kvt_get_tod_din_NMEA_format(&sec, text, sizeof text);
    }
    if (fmt != KVT_OK) {
        kvt_TraceAlways("kvt_ext_tod_out: Error format timestamp string");
        kvt_device_close(fd);
        return failed();
    }
    const size_t len = strnlen(text, sizeof text);
    if (len < KVT_ORV_TOD_MIN_LEN) {
        /* A sentence too short to be one is a failure like any other. */
        kvt_TraceAlways("kvt_ext_tod_out: Error in ToD string format [%s]", kvt_W(text));
        kvt_device_close(fd);
        return failed();
    }
    const int err = writeAll(fd, text, len, nullptr);
    if (err != 0)
        kvt_TraceAlways("kvt_ext_tod_out: Error writing ToD on ext port, con_fd=%d,dev_name=%s,tod_len=%ld,tod_buf=%s,err=0x%X[%s]",
                        kvt_W(fd), kvt_W(path), kvt_W(static_cast<long>(len)), kvt_W(text), kvt_W(err),
                        kvt_W(strerror(err)));
    else
        kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 2, "kvt_ext_tod_out: tod_len=[%ld] tod_buf=%s dev_name=%s",
                     kvt_W(static_cast<long>(len)), kvt_W(text), kvt_W(path));
    if (kvt_device_close(fd) != KVT_OK)
        kvt_TraceAlways("kvt_ext_tod_out: Error closing EXT ToD device");
    return succeeded();
}

kvt_StatusE kvt_ext_tod_in(const kvt_OrvTsuTimestampS *ts)
{
    if (ts == nullptr) {
        kvt_TraceAlways("kvt_ext_tod_in: ts pointer is NULL");
        return KVT_ERROR;
    }
    /* The state this pass starts from; the port is read without the lock. */
    int fd = -1;
    uint32_t vportCreated = 0;
    kvt_OrvExtTodCfgE format = ORV_EXT_TOD_FORMAT_NMEA;
    kvt_U64S prevSec{};
    kvt_OrvTodInfoS prevInfo{};
    {
        std::lock_guard<std::mutex> g(extLock);
        if (T.extTodDirection != ORV_EXT_TOD_INPUT) {
            kvt_TraceAlways("kvt_ext_tod_in: Ext ToD direction is OUTPUT");
            return KVT_ERROR;
        }
        fd = T.extTodFd;
        vportCreated = T.extVportCreated;
        format = T.extTodFormat;
        prevSec = T.prevExtSec;
        prevInfo = T.prevExtTodInfo;
    }
    char path[KVT_ORV_PATH_LEN];
    if (!ttyPath(kvt_OrvExtTodTtyNo(kvt_OrvBoardType), path))
        return KVT_ERROR;
    if (fd == -1) {
        if (vportCreated == 0) {
            const kvt_OrvTodPtpOpsS *ops = ptpOps.load();
            const OrvPtpAppS *app = rtPtpAppP.load();
            if (app == nullptr || app->runState != KVT_ORV_PTP_APP_RUNNING ||
                ops->vportCreate() != KVT_OK) {
                kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 2, "%s(): PTP not running or VPORT cannot be created successfully",
                             kvt_W(EXT_IN));
                return KVT_OK;
            }
            std::lock_guard<std::mutex> g(extLock);
            T.extVportCreated = 1;
        }
        if (kvt_device_open(path, &fd) != KVT_OK) {
            kvt_TraceAlways("kvt_ext_tod_in: Cannot open %s", kvt_W(path));
            return KVT_ERROR;
        }
        std::lock_guard<std::mutex> g(extLock);
        T.extTodFd = fd;
    }
    if (prevSec.lo == 0)
        kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 2, "%s(): >>>>>>>> Opened device %s(%d) for reading", kvt_W(EXT_IN),
                     kvt_W(path), kvt_W(fd));

    char text[KVT_ORV_TOD_BUF_LEN] = {};
    size_t len = 0;
    ssize_t n = 0;
    int err = 0;
    for (;;) {
        if (len + 1 >= sizeof text)
            break;
        n = io().read(fd, text + len, sizeof text - len - 1);
        if (n <= 0) {
            err = errno;
            break;
        }
        if (n == 1)
            kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 2, "%s():len=[%d] tod_buf=0x%x", kvt_W(EXT_IN), kvt_W(n),
                         kvt_W(static_cast<uint8_t>(text[len])));
        len += static_cast<size_t>(n);
        osTaskDelay(EXT_READ_PAUSE_MS);
    }
    osTaskDelay(EXT_READ_PAUSE_MS);
    if (n < 0)
        osTaskDelay(EXT_READ_PAUSE_MS);
    text[len] = '\0';
    if (len == 0) {
        kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 2, "%s(): No ext ToD to read : len=[%ld] errno=%d[%s] dev_name=%s ext_con_fd=%d",
                     kvt_W(EXT_IN), kvt_W(static_cast<long>(len)), kvt_W(err), kvt_W(strerror(err)), kvt_W(path),
                     kvt_W(fd));
        return KVT_ERROR;
    }
    kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 2, "%s(): Ext ToD info read: len=[%ld] tod_buf=%s", kvt_W(EXT_IN),
                 kvt_W(static_cast<long>(len)), kvt_W(text));
    kvt_OrvTodInfoS info = prevInfo;
    if (format == ORV_EXT_TOD_FORMAT_T1) {
        if (OrvParseTodT1String(text, &info) != KVT_OK) {
            KVT_TRACE_ALWAYS_RATED("%s(): Error in converting ToD in T1 format ", kvt_W(EXT_IN));
            return KVT_ERROR;
        }
    } else if (format == ORV_EXT_TOD_FORMAT_NMEA) {
        if (kvt_verify_nmea_chksum(text) != KVT_OK) {
            KVT_TRACE_ALWAYS_RATED("%s(): NULL pointer or NMEA checksum verification failure", kvt_W(EXT_IN));
            KVT_TRACE_ALWAYS_RATED("%s(): Error in converting ToD in NMEA format ", kvt_W(EXT_IN));
            return KVT_ERROR;
        }
        if (OrvParseTodNmeaString(text, &info) != KVT_OK) {
            KVT_TRACE_ALWAYS_RATED("%s(): Error in converting ToD in NMEA format ", kvt_W(EXT_IN));
            return KVT_ERROR;
        }
    } else {
        KVT_TRACE_ALWAYS_RATED("%s(): ToD in unsupported format ", kvt_W(EXT_IN));
        return KVT_ERROR;
    }
    kvt_U64S ext{};
    if (OrvConvertUtcToSeconds(&info, &ext) != KVT_OK) {
        KVT_TRACE_ALWAYS_RATED("%s(): Error converting currTodInfo to PHXQ_phy_ts_format ", kvt_W(EXT_IN));
        return KVT_ERROR;
    }
    kvt_OrvTsuTimestampS tsu{};
    if (kvt_read_TSU_timestamp(&tsu) != KVT_OK) {
        kvt_TraceAlways("%s(): Error reading PHY TSU timestamp ", kvt_W(EXT_IN));
        return KVT_ERROR;
    }
    const uint64_t prev = kvt_U64ToNative(prevSec);
    const uint64_t e = kvt_U64ToNative(ext);
    const bool followsPrev = ext.hi == prevSec.hi + 1 || e == prev + 1;
    const bool nearPhc = static_cast<int64_t>(ext.lo) >= static_cast<int64_t>(tsu.secLo) - 2 &&
                         static_cast<int64_t>(ext.lo) <= static_cast<int64_t>(tsu.secLo) + 2;
    auto accepted = [&] {
        std::lock_guard<std::mutex> g(extLock);
        T.prevExtSec = ext;
        T.prevExtTodInfo = info;
        return KVT_OK;
    };
    if (followsPrev || nearPhc)
        return accepted();
    char prevText[40];
    char curText[40];
    kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 2, "%s():<<>>>>> Resetting ToD in PHY: prev=%s curr=%s phyTsuTs=%ld extTs=%ld",
                 kvt_W(EXT_IN), kvt_W(dateText(prevInfo, prevText)), kvt_W(dateText(info, curText)),
                 kvt_W(static_cast<long>(tsu.secLo)), kvt_W(static_cast<long>(ext.lo)));
    /* The reset counts only when it took: a failed one is tried again at
     * the next second (the previous external time stays as it was, so the
     * next sentence does not pass as its successor). */
    kvt_StatusE status = KVT_OK;
    if (ordinaryMaster(0) == 1)
        status = kvt_PHXQ_set_phy_ltc(0, ext.lo);
    else
        status = kvt_PHXQ_set_time_at_next_pps(ext, 0);
    if (status != KVT_OK) {
        kvt_TraceAlways("%s(): Error setting LTC ", kvt_W(EXT_IN));
        return KVT_ERROR;
    }
    return accepted();
}

kvt_StatusE OrvSetLocalTod(const char *text)
{
    kvt_OrvTodInfoS info{};
    if (text == nullptr || OrvParseTodT1String(text, &info) != KVT_OK) {
        kvt_TraceAlways("%s(): todbufP is NULL or Tod string is not in T1 format\n", kvt_W("OrvSetLocalTod"));
        return KVT_ERROR;
    }
    kvt_U64S sec{};
    if (OrvConvertUtcToSeconds(&info, &sec) != KVT_OK) {
        kvt_TraceAlways("%s():Cannot convert Tod in T1 form to UTC second \n", kvt_W("OrvSetLocalTod"));
        return KVT_ERROR;
    }
    kvt_TraceAlways("%s(): Setting PHY LTC ts.high=%ld ts.low=%ld \n", kvt_W("OrvSetLocalTod"), kvt_W(sec.hi),
                    kvt_W(sec.lo));
    const kvt_StatusE status = kvt_PHXQ_set_phy_ltc(0, sec.lo);
    if (status != KVT_OK)
        kvt_TraceAlways("%s(): Error setting PPS time", kvt_W("OrvSetLocalTod"));
    return status;
}

/* ---- the engine task ---------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PHXQ_tod_engine_start(void)
{
    std::lock_guard<std::mutex> life(lifeLock);
    if (T.taskId.load() != nullptr)
        return KVT_MULTIPLE_INIT_ATTEMPT;
    OsTaskIdT task =
        osTaskSpawn("tsu_tod_engine", KVT_ORV_TOD_ENGINE_PRIORITY, 0, KVT_ORV_TOD_ENGINE_STACK, todEngineTask, 0);
    if (task == nullptr) {
        kvt_TraceAlways("Creating TSU tod engine task failed");
        return KVT_TASK_CREATE_FAILED;
    }
    T.taskId.store(task);
    return KVT_OK;
}

bool kvt_OrvTodEngineRunning(void)
{
    return T.taskId.load() != nullptr;
}

kvt_StatusE kvt_PHXQ_tod_engine_stop(void)
{
    kvt_StatusE status = KVT_OK;
    osTaskDelay(100);
    std::lock_guard<std::mutex> life(lifeLock);
    if (OsTaskIdT task = T.taskId.load(); task != nullptr) {
        if (osTaskDelete(task) != OS_OK)
            status = KVT_TASK_DELETE_FAILED;
        T.taskId.store(nullptr);
    }
    const char *msg = "kvt_PHXQ_tod_engine_task: Error closing PPS pulse device, pps_fd=%d or ext_conf_fd=%d";
    /* The task is gone: its descriptors are closed here. */
    closeLogged(conFd, msg);
    closeLogged(T.ppsFd, msg);
    int extFd = -1;
    {
        std::lock_guard<std::mutex> g(extLock);
        extFd = T.extTodFd;
        T.extTodFd = -1;
        T.extTodDirection = ORV_EXT_TOD_UNKNOWN;
        T.extTodFormat = ORV_EXT_TOD_FORMAT_NMEA;
    }
    closeLogged(extFd, msg);
    return status;
}

namespace {

enum class Wait { Event, Failure, Again };

/* One wait for the PPS device and its read (steps a to f). */
Wait waitForEvent(int32_t &burst, bool &first, const OsTimeS &loopStart)
{
    OsTimeS before{};
    osTimeGetRealtime(&before, nullptr);
    uint32_t events = 0;
    kvt_OrvTimeSampleS sample{};
    if (kvt_PHXQ_time_sample_get(&sample) == KVT_OK)
        events = sample.ppsEventCnt;
    kvt_TraceLog(KVT_TRACE_MOD_PPS_WAIT, 1, "kvt_PHXQ_tod_engine_task: ------>>>>CPU time before select %u.%09u 1PPS_Cnt=%d ",
                 kvt_W(before.seconds), kvt_W(before.nanoseconds), kvt_W(events));
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(T.ppsFd, &rd);
    struct timeval tv{SELECT_TIMEOUT_S, 0};
    cancelOn();
    const int ret = select(T.ppsFd + 1, &rd, nullptr, nullptr, &tv);
    const int selErr = errno;
    cancelOff();
    OsTimeS after{};
    osTimeGetRealtime(&after, nullptr);
    kvt_TraceLog(KVT_TRACE_MOD_PPS_WAIT, 1,
                 "kvt_PHXQ_tod_engine_task: =====<<<<<<CPU time after select %u.%09u 1PPS_Cnt=%d :::ret=%d\n",
                 kvt_W(after.seconds), kvt_W(after.nanoseconds), kvt_W(events), kvt_W(ret));
    if (ret < 0 || (ret > 0 && !FD_ISSET(T.ppsFd, &rd)))
        kvt_TraceLog(KVT_TRACE_MOD_TSU, 1, "kvt_PHXQ_tod_engine_task: >>>>rd_set after select is invalid:: %d ret=%d\n",
                     kvt_W(T.ppsFd), kvt_W(ret));
    if (ret == 0) {
        kvt_TraceAlways("kvt_PHXQ_tod_engine_task: Error PPS select timeout, check if PPS signal is on");
        return Wait::Failure;
    }
    if (ret < 0) {
        if (selErr == EINTR)
            return Wait::Again;
        kvt_TraceAlways("kvt_PHXQ_tod_engine_task: Error on select wait for PPS device, err=0x%X[%s]", kvt_W(selErr),
                        kvt_W(strerror(selErr)));
        return Wait::Failure;
    }
    if (!FD_ISSET(T.ppsFd, &rd))
        return Wait::Again;
    const int flags = fcntl(T.ppsFd, F_GETFL);
    if ((flags & O_NONBLOCK) == 0)
        kvt_TraceLog(KVT_TRACE_MOD_TSU, 1, "pps_fd NONBLOCK flag is not set pps_fd_flags=%d\n", kvt_W(flags));
    OsTimeS t1{}, t2{};
    osTimeGet(&t1, nullptr);
    char byte = 0;
    const ssize_t len = io().read(T.ppsFd, &byte, 1);
    const int readErr = errno;
    osTimeGet(&t2, nullptr);
    if (t2.seconds - t1.seconds > 1)
        kvt_TraceLog(KVT_TRACE_MOD_TSU, 1,
                     "####READ block for more than 1 sec: cpuTime2:%u.%09u cpuTime1:%u.%09u len=%d pps_fd_flags=0x%x\n",
                     kvt_W(t2.seconds), kvt_W(t2.nanoseconds), kvt_W(t1.seconds), kvt_W(t1.nanoseconds), kvt_W(len),
                     kvt_W(flags));
    else
        kvt_TraceLog(KVT_TRACE_MOD_PPS_WAIT, 1,
                     "oooooooo READ completed in < 1 second: : cpuTime2:%u.%09u cpuTime1:%u.%09u len=%d pps_fd_flags=0x%x\n",
                     kvt_W(t2.seconds), kvt_W(t2.nanoseconds), kvt_W(t1.seconds), kvt_W(t1.nanoseconds), kvt_W(len),
                     kvt_W(flags));
    if (len < 0) {
        if (readErr == EINTR || readErr == EAGAIN || readErr == EWOULDBLOCK) {
            kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 2,
                         "kvt_PHXQ_tod_engine_task: Read system call was interrupted, pps_fd=%d,err=0x%X[%s]",
                         kvt_W(T.ppsFd), kvt_W(readErr), kvt_W(strerror(readErr)));
            kvt_TraceLog(KVT_TRACE_MOD_TSU, 1,
                         "kvt_PHXQ_tod_engine_task: Error reading PPS device, pps_fd=%d,err=0x%X[%s], 1PPS_cnt=%d errCpuTime:%u.%09u",
                         kvt_W(T.ppsFd), kvt_W(readErr), kvt_W(strerror(readErr)), kvt_W(events), kvt_W(after.seconds),
                         kvt_W(after.nanoseconds));
            return Wait::Again;
        }
        kvt_TraceAlways("kvt_PHXQ_tod_engine_task: Error reading PPS device, pps_fd=%d,err=0x%X[%s]", kvt_W(T.ppsFd),
                        kvt_W(readErr), kvt_W(strerror(readErr)));
        return Wait::Failure;
    }
    if (first) {
        OsTimeS now{};
        osTimeGet(&now, nullptr);
        if (now.seconds <= loopStart.seconds + 1 && burst > 0) {
            --burst;
            return Wait::Again;
        }
        if (burst == 0)
            burst = -1;
        kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 1,
                     "kvt_PHXQ_tod_engine_task: Loop start time=%u:%09u,End of PPS BURST time=%u:%09u\n",
                     kvt_W(loopStart.seconds), kvt_W(loopStart.nanoseconds), kvt_W(now.seconds), kvt_W(now.nanoseconds));
    }
    if (len > 0) {
        kvt_TraceAlways("kvt_PHXQ_tod_engine_task: Error wrong length reading PPS device, len=%d", kvt_W(len));
        first = false;
        return Wait::Failure;
    }
    return Wait::Event;
}

/* One PPS event (steps g to k): false when it is a failure. */
bool handleEvent(kvt_OrvTsuTimestampS &prev, const char *dorvanPath)
{
    kvt_PHXQ_pps_event_count_add();
    taskDelay(AFTER_EVENT_MS);
    kvt_OrvTsuTimestampS ts{};
    if (kvt_read_TSU_timestamp(&ts) != KVT_OK) {
        kvt_TraceAlways("kvt_PHXQ_tod_engine_task: Error reading PHY TSU timestamp");
        return false;
    }
    if (kvt_check_TSU_timestamp(&ts, &prev) != KVT_OK) {
        kvt_TraceAlways("kvt_PHXQ_tod_engine_task: Error checking PHY TS");
        return false;
    }
    char text[KVT_ORV_TOD_BUF_LEN] = {};
    if (kvt_get_tod_din_T1_format(&ts, text, sizeof text) != KVT_OK) {
        kvt_TraceAlways("kvt_PHXQ_tod_engine_task: Error converting TS into ToD bufffer");
        return false;
    }
    const size_t len = strnlen(text, sizeof text);
    if (len < KVT_ORV_TOD_MIN_LEN) {
        kvt_TraceAlways("kvt_PHXQ_tod_engine_task: Error wrong ToD buffer content");
        return false;
    }
    kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 1, "kvt_PHXQ_tod_engine_task: %s\n", kvt_W(text));
    const int err = writeAll(conFd, text, len, "kvt_PHXQ_tod_engine_task: write not COMPLETE!!! tot_len=%d len=%d\n");
    if (err != 0)
        kvt_TraceAlways("kvt_PHXQ_tod_engine_task: Error writing ToD to DORVAN, con_fd=%d,dev_name=%s,tod_len=%ld,err=0x%X[%s]",
                        kvt_W(conFd), kvt_W(dorvanPath), kvt_W(static_cast<long>(len)), kvt_W(err), kvt_W(strerror(err)));
    const kvt_OrvExtTodCfgE direction = extDirection();
    if (direction == ORV_EXT_TOD_OUTPUT) {
        if (kvt_ext_tod_out(&ts) != KVT_OK)
            kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 1, "kvt_PHXQ_tod_engine_task: Error sending ToD on external port");
    } else if (direction == ORV_EXT_TOD_INPUT) {
        if (kvt_ext_tod_in(&ts) != KVT_OK)
            kvt_TraceLog(KVT_TRACE_MOD_BOARD_PTP, 1, "kvt_PHXQ_tod_engine_task: Error reading ToD on external port");
    }
    return err == 0;
}

int todEngineTask(int)
{
    cancelOff();
    kvt_TraceAlways("kvt_PHXQ_tod_engine_task: ToD engine started");
    kvt_OrvTsuTimestampS prev{};
    for (;;) {
        while (!kvt_OrvTimeEngineActive()) {
            kvt_TraceAlways("tod_engine_task::: kvt_PHXQ_time_sample_mutex problem or tod_engine started before time_engine_task");
            taskDelay(2000);
        }
        char extPath[KVT_ORV_PATH_LEN];
        char dorvanPath[KVT_ORV_PATH_LEN];
        char ppsPath[KVT_ORV_PATH_LEN];
        if (!ttyPath(kvt_OrvExtTodTtyNo(kvt_OrvBoardType), extPath) ||
            !ttyPath(kvt_OrvDorvanTtyNo(kvt_OrvBoardType), dorvanPath) ||
            kvt_OrvBoardPathBuild(KVT_ORV_DEV_PPS, KVT_ORV_PPS_DEV_NO, ppsPath, sizeof ppsPath) != KVT_OK) {
            taskDelay(1000);
            continue;
        }
        if (kvt_set_ToD_speed(extPath, B9600) != KVT_OK) {
            kvt_TraceAlways("kvt_PHXQ_tod_engine_task: Error setting speed or termio on serial ToD device, name=%s,speed=%d",
                            kvt_W(extPath), kvt_W(B9600));
            taskDelay(1000);
            continue;
        }
        if (kvt_device_open(ppsPath, &T.ppsFd) != KVT_OK) {
            kvt_TraceAlways("kvt_PHXQ_tod_engine_task: Error opening PPS pulse device [%s]", kvt_W(ppsPath));
            taskDelay(30000);
            continue;
        }
        kvt_TraceAlways("************>>>>>>>kvt_PHXQ_tod_engine_task: Board_type=%s,dev_name=%s", kvt_W(boardName()),
                        kvt_W(dorvanPath));
        if (kvt_set_ToD_speed(dorvanPath, B9600) != KVT_OK) {
            kvt_TraceAlways("kvt_PHXQ_tod_engine_task: Error setting speed on device %s,speed=%d", kvt_W(dorvanPath),
                            kvt_W(B9600));
            closeLogged(T.ppsFd, "kvt_PHXQ_tod_engine_task: Error closing PPS pulse device pps_fd=%d");
            taskDelay(1000);
            continue;
        }
        if (kvt_device_open(dorvanPath, &conFd) != KVT_OK) {
            kvt_TraceAlways("kvt_PHXQ_tod_engine_task: Error opening Dorvan ToD serial device [%s]", kvt_W(dorvanPath));
            taskDelay(30000);
            closeLogged(T.ppsFd, "kvt_PHXQ_tod_engine_task: Error closing PPS pulse device pps_fd=%d ext_fd = %d");
            continue;
        }
        int32_t budget = KVT_ORV_TOD_FAIL_BUDGET;
        int32_t burst = KVT_ORV_TOD_BURST;
        bool first = true;
        OsTimeS loopStart{};
        osTimeGet(&loopStart, nullptr);
        while (budget > 0) {
            const Wait w = waitForEvent(burst, first, loopStart);
            if (w == Wait::Again)
                continue;
            if (w == Wait::Event) {
                const bool ok = handleEvent(prev, dorvanPath);
                first = false;
                if (ok)
                    continue;
            }
            --budget;
            kvt_TraceLog(KVT_TRACE_MOD_TSU, 1, "%s(): Error while waiting for 1PPS transition\n", kvt_W(TASK));
            taskDelay(budget > 0 ? 1000 : 30000);
        }
        closeLogged(conFd, "kvt_PHXQ_tod_engine_task: Error closing Dorvan ToD serial device, con_fd=%d");
        closeLogged(T.ppsFd, "kvt_PHXQ_tod_engine_task: Error closing PPS pulse device pps_fd=%d");
    }
    return 0;
}

} // namespace
