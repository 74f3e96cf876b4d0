/* Test-only launcher for peer programs that would steer the clock they
 * synchronise (ptp4l with a servo that locks): it runs the program with a
 * seccomp filter under which every call that sets or steers a clock
 * (clock_adjtime, adjtimex, clock_settime, settimeofday) returns success
 * without reaching the kernel. The program believes it steers; the host
 * clock is never touched. Reading the time is not affected.
 *
 *   kvt_test_clock_guard --check        installs the filter and proves that
 *                                       the guarded calls no longer reach the
 *                                       kernel (exit 0), touching nothing
 *   kvt_test_clock_guard program args   runs the program guarded; exits 2
 *                                       without running it when the filter
 *                                       cannot be installed */
#define _GNU_SOURCE
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/timex.h>
#include <time.h>
#include <unistd.h>

#if !defined(__x86_64__)
#error "the clock guard's filter is written for x86-64"
#endif

static int guard(void)
{
    struct sock_filter f[] = {
        /* Another system call table than x86-64's: not ours to judge. */
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1), /* the x32 numbers */
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clock_adjtime, 4, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clock_settime, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_adjtimex, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_settimeofday, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0), /* "done", nothing done */
    };
    struct sock_fprog prog = {(unsigned short)(sizeof f / sizeof f[0]), f};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        perror("kvt_test_clock_guard: no_new_privs");
        return -1;
    }
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
        perror("kvt_test_clock_guard: seccomp");
        return -1;
    }
    return 0;
}

/* Only calls that change nothing even if they reached the kernel: reads of
 * the adjustment state (the kernel would overwrite the marks) and a set of
 * CLOCK_MONOTONIC (the kernel always refuses it). */
static int check(void)
{
    struct timex tx;
    memset(&tx, 0, sizeof tx);
    tx.freq = 12345;
    tx.tolerance = 777;
    if (syscall(SYS_clock_adjtime, CLOCK_REALTIME, &tx) != 0 || tx.freq != 12345 || tx.tolerance != 777) {
        fprintf(stderr, "kvt_test_clock_guard: clock_adjtime reached the kernel\n");
        return 1;
    }
    memset(&tx, 0, sizeof tx);
    tx.freq = 12345;
    if (syscall(SYS_adjtimex, &tx) != 0 || tx.freq != 12345) {
        fprintf(stderr, "kvt_test_clock_guard: adjtimex reached the kernel\n");
        return 1;
    }
    struct timespec ts = {0, 0};
    if (syscall(SYS_clock_settime, CLOCK_MONOTONIC, &ts) != 0) {
        fprintf(stderr, "kvt_test_clock_guard: clock_settime reached the kernel\n");
        return 1;
    }
    struct timeval tv = {0, 2000000}; /* refused by the kernel */
    if (syscall(SYS_settimeofday, &tv, NULL) != 0) {
        fprintf(stderr, "kvt_test_clock_guard: settimeofday reached the kernel\n");
        return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s --check | program [args]\n", argv[0]);
        return 2;
    }
    if (guard() != 0)
        return 2;
    if (strcmp(argv[1], "--check") == 0)
        return check();
    execv(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}
