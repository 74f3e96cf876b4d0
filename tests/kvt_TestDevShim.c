/* Test-only preload library for the end-to-end tests of console programs
 * that open fixed device paths: it maps paths to others, can cut the writes
 * to one mapped device into short writes, can fix the system clock's
 * seconds that time() returns, and logs every path opened.
 *
 * Environment:
 *   KVT_SHIM_MAP        "from=to;from=to" paths to map
 *   KVT_SHIM_SHORT      a mapped target path whose writes take at most
 *   KVT_SHIM_WRITE_MAX  bytes each
 *   KVT_SHIM_TIME       seconds that time() returns
 *   KVT_SHIM_LOG        file that gets one line per open: the path asked */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#define SHIM_MAX_FDS 1024

static char shortFd[SHIM_MAX_FDS];

static void logOpen(const char *path)
{
    const char *log = getenv("KVT_SHIM_LOG");
    if (log == NULL)
        return;
    int (*realOpen)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, "open");
    ssize_t (*realWrite)(int, const void *, size_t) = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    int fd = realOpen(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    realWrite(fd, path, strlen(path));
    realWrite(fd, "\n", 1);
    close(fd);
}

/* The mapped path of path into buf, or path itself. */
static const char *mapPath(const char *path, char *buf, size_t size)
{
    const char *map = getenv("KVT_SHIM_MAP");
    size_t plen;
    if (map == NULL || path == NULL)
        return path;
    plen = strlen(path);
    while (*map != '\0') {
        const char *eq = strchr(map, '=');
        const char *end = strchr(map, ';');
        if (end == NULL)
            end = map + strlen(map);
        if (eq != NULL && eq < end && (size_t)(eq - map) == plen && strncmp(map, path, plen) == 0) {
            size_t tlen = (size_t)(end - eq - 1);
            if (tlen + 1 > size)
                return path;
            memcpy(buf, eq + 1, tlen);
            buf[tlen] = '\0';
            return buf;
        }
        map = *end == ';' ? end + 1 : end;
    }
    return path;
}

static int shimOpen(const char *sym, const char *path, int flags, mode_t mode)
{
    int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))dlsym(RTLD_NEXT, sym);
    char buf[512];
    const char *target;
    const char *shortPath = getenv("KVT_SHIM_SHORT");
    int fd;
    if (path != NULL)
        logOpen(path);
    target = mapPath(path, buf, sizeof buf);
    fd = real(target, flags, mode);
    if (fd >= 0 && fd < SHIM_MAX_FDS)
        shortFd[fd] = (char)(shortPath != NULL && target != NULL && strcmp(shortPath, target) == 0);
    return fd;
}

/* The mode argument that comes with O_CREAT or O_TMPFILE. */
#define SHIM_MODE(flags, mode)                           \
    do {                                                 \
        if ((flags) & (O_CREAT | O_TMPFILE)) {           \
            va_list ap;                                  \
            va_start(ap, flags);                         \
            (mode) = (mode_t)va_arg(ap, int);            \
            va_end(ap);                                  \
        }                                                \
    } while (0)

int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    SHIM_MODE(flags, mode);
    return shimOpen("open", path, flags, mode);
}

int open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    SHIM_MODE(flags, mode);
    return shimOpen("open64", path, flags, mode);
}

ssize_t write(int fd, const void *buf, size_t len)
{
    ssize_t (*real)(int, const void *, size_t) = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    const char *max = getenv("KVT_SHIM_WRITE_MAX");
    if (fd >= 0 && fd < SHIM_MAX_FDS && shortFd[fd] && max != NULL) {
        size_t m = (size_t)strtoul(max, NULL, 10);
        if (m > 0 && len > m)
            len = m;
    }
    return real(fd, buf, len);
}

time_t time(time_t *out)
{
    const char *fixed = getenv("KVT_SHIM_TIME");
    time_t t;
    if (fixed != NULL) {
        t = (time_t)strtoll(fixed, NULL, 10);
    } else {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        t = ts.tv_sec;
    }
    if (out != NULL)
        *out = t;
    return t;
}
