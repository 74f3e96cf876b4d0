/* The board's ToD engine: at every PPS event it reads the PHC time latched
 * at the edge (from the PHC time engine), checks it against the previous
 * second, writes the T1 sentence of that second to the Dorvan device's
 * serial port, and then, by the direction of the external ToD port (a bit
 * of an FPGA register), writes the same time to the external port (T1 or
 * NMEA ZDA) or reads a ToD sentence that arrived there and resets the PHC
 * when the external time disagrees with it.
 *
 * Devices: the PPS interrupt device (board paths: PPS prefix and 2), the
 * serial ports (tty prefix and the port number of the board type), the FPGA
 * register through the memory device at the FPGA window (board paths). */
#ifndef KVT_ORV_TOD_ENGINE_H
#define KVT_ORV_TOD_ENGINE_H

#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include "kvt_OrvTodSentence.h"
#include "kvt_OsTask.h"
#include "kvt_OsTime.h"
#include "kvt_Status.h"
#include "kvt_U64.h"

/* External ToD direction (0 input, 1 output, 2 unknown) and format (0
 * NMEA, 1 T1). */
typedef uint32_t kvt_OrvExtTodCfgE;
enum : kvt_OrvExtTodCfgE {
    ORV_EXT_TOD_INPUT = 0,
    ORV_EXT_TOD_OUTPUT = 1,
    ORV_EXT_TOD_UNKNOWN = 2,
};
enum : kvt_OrvExtTodCfgE {
    ORV_EXT_TOD_FORMAT_NMEA = 0,
    ORV_EXT_TOD_FORMAT_T1 = 1,
};

/* Board type: 16 RKW_BOARD (the board in use), any other RKU_BOARD. */
typedef uint32_t kvt_OrvBoardTypeE;
constexpr kvt_OrvBoardTypeE RKW_BOARD = 16;
constexpr kvt_OrvBoardTypeE kvt_OrvBoardType = RKW_BOARD;

/* Serial port numbers of the board type, and the PPS device's number. */
constexpr int32_t kvt_OrvDorvanTtyNo(kvt_OrvBoardTypeE board)
{
    return board == RKW_BOARD ? 1 : 3;
}
constexpr int32_t kvt_OrvExtTodTtyNo(kvt_OrvBoardTypeE board)
{
    return board == RKW_BOARD ? 3 : 1;
}
constexpr int32_t KVT_ORV_PPS_DEV_NO = 2;

/* FPGA register of the external ToD direction (bit 5: 1 output, 0 input). */
constexpr uint32_t FPGA_EXT_TOD = 0x50;
constexpr uint16_t FPGA_EXT_TOD_DIR_OUT = 0x20;
constexpr uint32_t KVT_ORV_FPGA_MAP_SIZE = 4096;

struct kvt_OrvTodEngineS {
    std::atomic<OsTaskIdT> taskId{nullptr}; /* written by the start and stop, read from any thread */
    int ppsFd = -1;
    int extTodFd = -1;
    kvt_OrvExtTodCfgE extTodDirection = ORV_EXT_TOD_UNKNOWN;
    kvt_OrvExtTodCfgE extTodFormat = ORV_EXT_TOD_FORMAT_NMEA;
    uint32_t extVportCreated = 0;
    kvt_U64S prevExtSec{};
    kvt_OrvTodInfoS prevExtTodInfo{};
    uint32_t extOutBackoff = 0;
    OsTimeS prevCheckCpuTime{};
};

/* The engine record (for displays and tests). The external port's fields
 * (extTodFd to extOutBackoff) are shared by the configuration calls and the
 * engine task under the engine's lock: read or write them here only while
 * the engine is stopped. */
kvt_OrvTodEngineS *kvt_OrvTodEngineGet(void);

/* What the ToD engine asks of the board's PTP application support when an
 * external ToD comes in (besides the runtime PTP application record, which
 * must run): the creation of the PTP virtual port of the external time
 * input. Bound to the board's OrvPtpVportCreate (kvt_OrvPtpVport.h) from
 * the start; a host or a test may put its own in. */
struct kvt_OrvTodPtpOpsS {
    kvt_StatusE (*vportCreate)(void);
};
/* NULL binds the board's own again; a table with a missing entry:
 * KVT_INVALID_POINTER. */
kvt_StatusE kvt_OrvTodPtpOpsSet(const kvt_OrvTodPtpOpsS *ops);

/* Whether the application's target clock is an ordinary master (1) or not
 * (0), which decides how an external ToD resets the PHC: the application's
 * lookup over its target clock (OrvCheckClockTypeForOrdinaryMaster), which
 * the application registers when the program loads (it sits above the
 * board). Without one the clock counts as an ordinary master, as the lookup
 * answers while the application has no clock. NULL forgets it. */
typedef int (*kvt_OrvTodClockKindFnT)(int clockIndex);
void kvt_OrvTodClockKindRegister(kvt_OrvTodClockKindFnT ordinaryMaster);

/* Reads and writes of the engine's devices: read(2) and write(2) unless a
 * test puts its own in (to inject EINTR, EAGAIN and short writes). NULL
 * restores them. */
struct kvt_OrvTodIoOpsS {
    ssize_t (*read)(int fd, void *buf, size_t len);
    ssize_t (*write)(int fd, const void *buf, size_t len);
};
kvt_StatusE kvt_OrvTodIoOpsSet(const kvt_OrvTodIoOpsS *ops);

constexpr int KVT_ORV_TOD_ENGINE_PRIORITY = 84;
constexpr int KVT_ORV_TOD_ENGINE_STACK = 2048;
constexpr int32_t KVT_ORV_TOD_FAIL_BUDGET = 60;
constexpr int32_t KVT_ORV_TOD_BURST = 20;

kvt_StatusE kvt_PHXQ_tod_engine_start(void);
kvt_StatusE kvt_PHXQ_tod_engine_stop(void);
/* True from the start until the stop; any thread may ask while another
 * starts or stops the engine (start and stop are serialised). */
bool kvt_OrvTodEngineRunning(void);

kvt_StatusE kvt_read_TSU_timestamp(kvt_OrvTsuTimestampS *ts);
kvt_StatusE kvt_diff_TSU_timestamp(const kvt_OrvTsuTimestampS *start, const kvt_OrvTsuTimestampS *stop,
                                   kvt_OrvTsuTimestampS *diff, uint8_t *sign);
kvt_StatusE kvt_check_TSU_timestamp(kvt_OrvTsuTimestampS *current, kvt_OrvTsuTimestampS *previous);

kvt_StatusE kvt_ext_tod_out(const kvt_OrvTsuTimestampS *ts);
kvt_StatusE kvt_ext_tod_in(const kvt_OrvTsuTimestampS *ts);

/* One 16-bit FPGA register at a byte offset (even, inside the 4 KiB window). */
kvt_StatusE kvt_fpga_reg_read(uint32_t offset, uint16_t *value);
kvt_StatusE kvt_fpga_reg_write(uint32_t offset, const uint16_t *value);
kvt_StatusE kvt_read_ext_tod(kvt_OrvExtTodCfgE *direction);
kvt_StatusE kvt_get_ext_tod(kvt_OrvExtTodCfgE *direction, kvt_OrvExtTodCfgE *format);
kvt_StatusE kvt_cfg_ext_tod(kvt_OrvExtTodCfgE direction);
kvt_StatusE kvt_cfg_ext_tod_format(kvt_OrvExtTodCfgE direction, kvt_OrvExtTodCfgE format);

/* Serial set-up: speed (a termios speed such as B9600) and 8 data bits;
 * raw mode. */
kvt_StatusE kvt_set_ToD_speed(const char *device, int32_t speed);
kvt_StatusE OrvSetExtTtyTermio(const char *device);

kvt_StatusE kvt_device_open(const char *path, int *fd);
kvt_StatusE kvt_device_close(int fd);

/* Parses a T1 sentence and sets the PHC seconds at the next PPS. */
kvt_StatusE OrvSetLocalTod(const char *text);

#endif
