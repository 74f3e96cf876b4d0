/*
 * kvt_pps_tod: writes one time-of-day sentence in the T1 format to the
 * serial port of the Dorvan device on every PPS interrupt.
 *
 *   kvt_pps_tod [uart]      uart: N of "/dev/ttyS" N (default 2)
 *
 * The PPS interrupt device "/dev/appint2" answers a blocking 1-byte read
 * with 0 bytes at each PPS; the sentence names the current UTC second of
 * the system clock ("T1hhmmssMMDDYYYYZ0000", 21 characters, no line end).
 * Progress and errors go to standard output; each error report carries
 * " [F:<file>,L:<line>]". The program uses the C library only.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "kvt_pps_tod.h"

#define OV_SOURCE_FILE "kvt_pps_tod.c"
#define OV_PATH_LEN 128
#define OV_TOD_LEN 128
#define OV_TOD_MIN_LEN 17
#define OV_PPS_DEVICE "/dev/appint"
#define OV_PPS_DEVICE_NO 2
#define OV_CONSOLE_DEVICE "/dev/ttyS"
#define OV_DEFAULT_UART 2
#define OV_TS_BYTES 10

#ifndef KVT_PPS_TOD_BUILD_DIR
#define KVT_PPS_TOD_BUILD_DIR "."
#endif

/* Reports an error: a new line, the message and where it was reported. */
#define OV_REPORT(...)                                                  \
    do {                                                                \
        printf("\n");                                                   \
        printf(__VA_ARGS__);                                            \
        printf(" [F:%s,L:%d]", OV_SOURCE_FILE, __LINE__);               \
    } while (0)

/* Build information of the system. */
struct ovBuildInfoS {
    const char *buildDir;
    const char *project;
    const char *release;
    const char *buildDate;
};

const struct ovBuildInfoS ovBuildInfo = {KVT_PPS_TOD_BUILD_DIR, "Tyvra", "TQRW0042", __DATE__ " " __TIME__};

int ovGetToDinT1Format(char *buf, size_t size)
{
    struct tm tm;
    time_t now;

    if (buf == NULL || size == 0)
        return -1;
    now = time(NULL);
    if (gmtime_r(&now, &tm) == NULL) {
        printf("Oops.gmtime() returned an Error\n");
        printf("\n");
        OV_REPORT("ovGetToDinT1Format: gmtime() returned an Error..");
        return -1;
    }
    snprintf(buf, size, "T1%02d%02d%02d%02d%02d%04dZ0000", tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_year + 1900);
    printf("(ToD:%s)\n", buf);
    return 0;
}

int ovDeviceOpen(const char *path, int *fd)
{
    if (path == NULL || fd == NULL) {
        OV_REPORT("ovDeviceOpen: Wrong input parameters, dev_name=%p,dev_fd=%p", (const void *)path, (void *)fd);
        return -1;
    }
    *fd = -1;
    *fd = open(path, O_RDWR | O_NOCTTY);
    if (*fd < 0) {
        int err = errno;
        OV_REPORT("ovDeviceOpen: Error opening device %s, err=0x%X[%s]", path, err, strerror(err));
        return -1;
    }
    return 0;
}

int ovDeviceClose(int fd)
{
    if (fd == -1) {
        OV_REPORT("ovDeviceClose: Wrong input parameters, dev_fd=%d", fd);
        return -1;
    }
    if (close(fd) != 0) {
        int err = errno;
        OV_REPORT("ovDeviceClose: Error closing PPS device, fd=%d,err=0x%X[%s]", fd, err, strerror(err));
        return -1;
    }
    return 0;
}

int ovGetCurTimestamp(ovTimestampS *ts)
{
    struct timespec now;

    if (ts == NULL) {
        OV_REPORT("ovGetCurTimestamp: Wrong input parmeters, ts=%p", (void *)ts);
        return -1;
    }
    memset(ts, 0, sizeof *ts);
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        int err = errno;
        OV_REPORT("ovGetCurTimestamp: Error reading current time, err=0x%X[%s]", err, strerror(err));
        return -1;
    }
    ts->seconds = (uint64_t)now.tv_sec;
    ts->nanoseconds = 0;
    printf(" (%lld.%.9ld) ", (long long)now.tv_sec, (long)now.tv_nsec);
    printf(" (PPS aligned==>%lld.%.9d) ", (long long)ts->seconds, (int)ts->nanoseconds);
    return 0;
}

/* The 10-byte time stamp: 6 low bytes of the seconds, then the 4 bytes of
 * the nanoseconds, least significant first (order 0) or most significant
 * first (order 1). *len: the buffer's size in, the bytes written out. */
int ovTsToTod(const ovTimestampS *ts, uint8_t *buf, size_t *len, int order)
{
    int i;

    if (ts == NULL || buf == NULL || len == NULL) {
        OV_REPORT("ovTsToTod: Wrong parameters, ts=%p,tod_buf=%p,tod_len=%p", (const void *)ts, (void *)buf,
                  (void *)len);
        return -1;
    }
    if (*len < OV_TS_BYTES) {
        OV_REPORT("ovTsToTod: Error buffer too short, tod_len=%zu", *len);
        return -1;
    }
    memset(buf, 0, *len);
    switch (order) {
    case 0:
        for (i = 0; i < 6; i++)
            buf[i] = (uint8_t)(ts->seconds >> (8 * i));
        for (i = 0; i < 4; i++)
            buf[6 + i] = (uint8_t)(ts->nanoseconds >> (8 * i));
        break;
    case 1:
        for (i = 0; i < 6; i++)
            buf[i] = (uint8_t)(ts->seconds >> (8 * (5 - i)));
        for (i = 0; i < 4; i++)
            buf[6 + i] = (uint8_t)(ts->nanoseconds >> (8 * (3 - i)));
        break;
    default:
        OV_REPORT("ovTsToTod: Error unknown buffer endian, endian=%d", order);
        return -1;
    }
    *len = OV_TS_BYTES;
    return 0;
}

int ovPpsTodMain(int argc, char **argv)
{
    char ppsPath[OV_PATH_LEN];
    char conPath[OV_PATH_LEN];
    char tod[OV_TOD_LEN];
    int uart = OV_DEFAULT_UART;
    int ppsFd = -1;
    int conFd = -1;
    int err;

    printf("\n##############");
    printf("\n# ToD TEST");
    printf("\n##############");
    if (argc > 1 && argv[1] != NULL)
        uart = (int)strtol(argv[1], NULL, 10);
    printf("Using ttyS%d as UART to Dorvan device\n", uart);

    snprintf(ppsPath, sizeof ppsPath, "%s%d", OV_PPS_DEVICE, OV_PPS_DEVICE_NO);
    snprintf(conPath, sizeof conPath, "%s%d", OV_CONSOLE_DEVICE, uart);
    if (ovDeviceOpen(ppsPath, &ppsFd) != 0) {
        OV_REPORT("main: Error opening PPS device %s", ppsPath);
        printf("\n\n");
        return -1;
    }
    if (ovDeviceOpen(conPath, &conFd) != 0) {
        OV_REPORT("main: Error opening ToD console device %s", conPath);
        printf("\n\n");
        return -1;
    }

    for (;;) {
        char byte;
        ssize_t len = read(ppsFd, &byte, 1);
        size_t todLen;
        size_t done;

        if (len == -1) {
            err = errno;
            OV_REPORT("main: Error reading PPS device, pps_fd=%d,err=0x%X[%s]", ppsFd, err, strerror(err));
            break;
        }
        if (len > 0) {
            OV_REPORT("main: Error Wrong length for PPS interrupt read, len=%zd", len);
            continue;
        }
        printf("\nPPS Interrupt ");
        if (ovGetToDinT1Format(tod, sizeof tod) != 0) {
            OV_REPORT("main: Error reading current time timestamp");
            break;
        }
        todLen = strnlen(tod, sizeof tod);
        if (todLen < OV_TOD_MIN_LEN) {
            OV_REPORT("main: Error converting TS to ToD buffer");
            continue;
        }
        done = 0;
        while (done < todLen) {
            ssize_t n = write(conFd, tod + done, todLen - done);
            if (n == -1)
                break;
            done += (size_t)n;
        }
        if (done < todLen) {
            err = errno;
            OV_REPORT("main: Error writing ToD console, con_fd=%d,err=0x%X[%s]", conFd, err, strerror(err));
            break;
        }
    }

    if (close(conFd) != 0) {
        err = errno;
        OV_REPORT("main: Error closing ToD console device, con_fd=%d,err=0x%X[%s]", conFd, err, strerror(err));
    }
    if (close(ppsFd) != 0) {
        err = errno;
        OV_REPORT("main: Error closing PPS device, pps_fd=%d,err=0x%X[%s]", ppsFd, err, strerror(err));
    }
    printf("\n\n");
    return 0;
}

#ifndef KVT_PPS_TOD_NO_MAIN
int main(int argc, char **argv)
{
    /* Reports (which end without a line end) reach a pipe or a log at once. */
    setvbuf(stdout, NULL, _IONBF, 0);
    return ovPpsTodMain(argc, argv);
}
#endif
