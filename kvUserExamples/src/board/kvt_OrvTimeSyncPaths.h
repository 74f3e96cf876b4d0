/* Board path settings: the one record of the device paths that the board
 * layer opens (PHC and ov_ptp devices, serial ports, the PPS interrupt
 * device, the memory device of the FPGA registers with the registers'
 * physical address). The defaults are the board's own paths; a test, a
 * bench or the demo points them at a temporary directory that holds
 * pseudo-terminals and plain files, so that nothing on this machine is
 * opened in the board's place.
 *
 * Numbered devices are built as prefix followed by the number ("%s%d"). */
#ifndef KVT_ORV_TIME_SYNC_PATHS_H
#define KVT_ORV_TIME_SYNC_PATHS_H

#include <cstddef>
#include <cstdint>

#include "kvt_Status.h"

constexpr uint32_t KVT_ORV_PATH_LEN = 128; /* characters of a path with its terminator */

struct kvt_OrvBoardPathsS {
    char phcPrefix[KVT_ORV_PATH_LEN];   /* PHC devices: "/dev/ptp" N */
    char ovPtpPrefix[KVT_ORV_PATH_LEN]; /* ov_ptp devices: "/dev/ov_ptp" N */
    char ttyPrefix[KVT_ORV_PATH_LEN];   /* serial ports: "/dev/ttyS" N */
    char ppsPrefix[KVT_ORV_PATH_LEN];   /* PPS interrupt device: "/dev/test" N (N = 2) */
    char memDevice[KVT_ORV_PATH_LEN];   /* physical memory: "/dev/mem" */
    uint64_t fpgaPhysBase;              /* FPGA register window: 0x520000000 */
};

/* Fills the record with the board's paths. KVT_INVALID_POINTER for NULL. */
kvt_StatusE kvt_OrvBoardPathsStructInit(kvt_OrvBoardPathsS *paths);

/* Makes the record the paths of every later device access; NULL restores
 * the board's paths. A path that is empty or not terminated within its
 * field is refused with KVT_PARAMETER_INVALID (nothing changes). */
kvt_StatusE kvt_OrvBoardPathsSet(const kvt_OrvBoardPathsS *paths);

/* Copies the paths in force. KVT_INVALID_POINTER for NULL. */
kvt_StatusE kvt_OrvBoardPathsGet(kvt_OrvBoardPathsS *paths);

/* Which numbered device a path is built for. */
typedef uint32_t kvt_OrvBoardDevE;
enum : kvt_OrvBoardDevE {
    KVT_ORV_DEV_PHC = 0,
    KVT_ORV_DEV_OV_PTP = 1,
    KVT_ORV_DEV_TTY = 2,
    KVT_ORV_DEV_PPS = 3,
};

/* Writes prefix and number ("%s%d") of the device into buf. KVT_OK;
 * KVT_INVALID_POINTER for a NULL buffer; KVT_PARAMETER_INVALID for an
 * unknown device or a path that does not fit (buf then holds ""). */
kvt_StatusE kvt_OrvBoardPathBuild(kvt_OrvBoardDevE dev, int32_t number, char *buf, size_t size);

/* The memory device path (into buf) and the FPGA window's physical base. */
kvt_StatusE kvt_OrvBoardMemPathGet(char *buf, size_t size, uint64_t *physBase);

#endif
