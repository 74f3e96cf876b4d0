/* Operations of the kvt_pps_tod console tool (all return 0 on success and
 * -1 on failure). */
#ifndef KVT_PPS_TOD_H
#define KVT_PPS_TOD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A time stamp: seconds and nanoseconds. */
typedef struct {
    uint64_t seconds;
    uint32_t nanoseconds;
} ovTimestampS;

/* The T1 sentence of the system clock's current UTC second into buf. */
int ovGetToDinT1Format(char *buf, size_t size);
/* open(2) read-write, blocking; *fd is -1 on failure. */
int ovDeviceOpen(const char *path, int *fd);
int ovDeviceClose(int fd);
/* The real-time clock's seconds, nanoseconds 0 (aligned to the PPS second). */
int ovGetCurTimestamp(ovTimestampS *ts);
/* The 10-byte time stamp (6 low bytes of the seconds, 4 of the
 * nanoseconds) in byte order 0 (least significant first) or 1 (most
 * significant first); *len: the buffer's size in, the bytes written out. */
int ovTsToTod(const ovTimestampS *ts, uint8_t *buf, size_t *len, int order);
/* The program. */
int ovPpsTodMain(int argc, char **argv);

#ifdef __cplusplus
}
#endif

#endif
