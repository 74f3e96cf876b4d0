/* PHC access of the board: the processor's PTP hardware clocks ("/dev/ptp"
 * N) and the PHC time latched at the last PPS edge (through the ov_ptp
 * character device "/dev/ov_ptp" N, command 0x123).
 *
 * A PHC is opened read-write for every operation and closed again; its
 * POSIX clock id is the dynamic-clock id of the descriptor,
 * ((~fd) << 3) | 3. Times are a 64-bit second count as {hi, lo} and
 * nanoseconds 0..999,999,999.
 *
 * The device calls go through two small tables: the PHC table (open,
 * close, capabilities, get, set, adjust) and the latch-read table (open,
 * ioctl, close of the ov_ptp device). The Linux system calls are the
 * default; the simulated PHC and PPS of kvt_OrvTimeSyncSim can take their
 * place. Device paths come from the board path settings. The time engine
 * (kvt_OrvTimeSyncEngine.h) sits above: it owns the number of the PHC it
 * works on and reads and sets that PHC through the calls here. */
#ifndef KVT_ORV_TIME_SYNC_PHC_H
#define KVT_ORV_TIME_SYNC_PHC_H

#include <sys/timex.h>

#include <cstdint>
#include <ctime>
#include <linux/ptp_clock.h>

#include "kvt_Status.h"
#include "kvt_U64.h"

/* ---- the ov_ptp interface ------------------------------------------------------------------ */

constexpr unsigned long OV_PTP_PPS_TIME_READ = 0x123;
constexpr unsigned long OV_PTP_HW_CONFIG = 0x124;

/* The record of OV_PTP_PPS_TIME_READ (24 bytes, fixed layout). */
struct ov_ptp_pps_time_ty {
    int32_t ptp_clk_id; /* dynamic POSIX clock id of the PHC */
    uint32_t pad;
    struct {
        int64_t tv_sec;
        int64_t tv_nsec;
    } pps_time;
};
static_assert(sizeof(ov_ptp_pps_time_ty) == 24, "ov_ptp record layout");

/* Clock id of a PHC descriptor and back. */
constexpr clockid_t kvt_PhcFdToClockId(int fd)
{
    return static_cast<clockid_t>((static_cast<unsigned int>(~fd) << 3) | 3u);
}
constexpr int kvt_PhcClockIdToFd(clockid_t id)
{
    return ~(id >> 3); /* arithmetic shift: the id is negative */
}
constexpr clockid_t KVT_PHC_CLOCK_ID_NONE = -1;

/* ---- device tables -------------------------------------------------------------------------- */

/* Every entry answers as the system call does: -1 with errno on failure. */
struct kvt_OrvPhcOpsS {
    const char *name;
    int (*open)(const char *path, int flags);
    int (*close)(int fd);
    int (*getCaps)(int fd, struct ptp_clock_caps *caps);
    int (*getTime)(clockid_t id, struct timespec *ts);
    int (*setTime)(clockid_t id, const struct timespec *ts);
    int (*adjTime)(clockid_t id, struct timex *tx);
};

struct kvt_OrvPpsLatchOpsS {
    const char *name;
    int (*open)(const char *path, int flags);
    int (*close)(int fd);
    int (*ioctl)(int fd, unsigned long request, void *arg);
};

extern const kvt_OrvPhcOpsS kvt_OrvPhcOpsLinux;
extern const kvt_OrvPpsLatchOpsS kvt_OrvPpsLatchOpsLinux;

/* Chooses the table of every later call; NULL restores Linux. A table with
 * a missing entry is refused with KVT_INVALID_POINTER. Tables must outlive
 * their use. */
kvt_StatusE kvt_OrvPhcOpsSet(const kvt_OrvPhcOpsS *ops);
const kvt_OrvPhcOpsS *kvt_OrvPhcOpsGet(void);
kvt_StatusE kvt_OrvPpsLatchOpsSet(const kvt_OrvPpsLatchOpsS *ops);
const kvt_OrvPpsLatchOpsS *kvt_OrvPpsLatchOpsGet(void);

/* ---- PHC access ----------------------------------------------------------------------------- */

/* Opens the PHC read-write and stores its clock id; queries the
 * capabilities (closing the PHC again when that fails). KVT_PARAMETER_INVALID
 * for NULL, KVT_IO_ERROR when the open or the query fails. */
kvt_StatusE kvt_PHC_open(const char *path, clockid_t *clockId);
kvt_StatusE kvt_PHC_get_caps(clockid_t clockId, struct ptp_clock_caps *caps);
/* KVT_PARAMETER_INVALID for clock id -1, KVT_IO_ERROR when close fails. */
kvt_StatusE kvt_PHC_close(clockid_t clockId);

/* open(2) and close(2) of a device. */
kvt_StatusE kvt_Open_Device(const char *path, int flags, int *fd);
kvt_StatusE kvt_Close_Device(int fd);

/* Current time and setting of PHC clkNo, for the time engine's
 * kvt_PHXQ_get_time and kvt_PHXQ_set_time (kvt_OrvTimeSyncEngine.h), which
 * check their arguments and pick the engine's PHC. KVT_IO_ERROR on a device
 * failure (traced as those two). */
kvt_StatusE kvt_OrvPhcTimeGet(int32_t clkNo, kvt_U64S *sec, uint32_t *ns);
kvt_StatusE kvt_OrvPhcTimeSet(int32_t clkNo, const kvt_U64S *sec, uint32_t ns);
/* Steps PHC clkNo by sign x (sec, ns) (sign +1 or -1). */
kvt_StatusE kvt_PHY_adjust_time(int32_t clkNo, int32_t sign, const kvt_U64S *sec, const uint32_t *ns);
/* PHC time of PHC clkNo latched at the last PPS edge. Any non-zero answer of
 * the ov_ptp read is a failure (KVT_IO_ERROR, outputs untouched). */
kvt_StatusE kvt_PHY_read_PPS_time(int32_t clkNo, kvt_U64S *sec, uint32_t *ns);
/* |end - start| and the sign of end - start (+1 when end >= start). */
kvt_StatusE kvt_diff_time(const kvt_U64S *startSec, const uint32_t *startNs, const kvt_U64S *endSec,
                          const uint32_t *endNs, kvt_U64S *diffSec, uint32_t *diffNs, int32_t *sign);

#endif
