/* The kernel's dialect for the module's source compiled in user space:
 * annotations, log levels, module macros and the helpers it uses, mapped
 * onto the stand-ins of kvt_KernelStub.h. */
#ifndef KSTUB_DIALECT_H
#define KSTUB_DIALECT_H

#include <errno.h>

#include "kvt_KernelStub.h"

/* "class" names a C++ keyword in the shared header. */
#define class kstub_class_s

#define __user
#define __iomem
#define __init
#define __exit
/* These two keep their real effect in user space: weak symbols stay overridable, and the compiler
   checks format arguments. */
#define __weak __attribute__((weak))
#define __printf(a, b) __attribute__((format(printf, a, b)))

/* 6.4.0 becomes 0x060400. Capping c at 255 keeps a large patch number from carrying into the minor
   byte. */
#define KERNEL_VERSION(a, b, c) (((a) << 16) + ((b) << 8) + ((c) > 255 ? 255 : (c)))
#define LINUX_VERSION_CODE KSTUB_LINUX_VERSION_CODE

/* Levels are string literals that join the format text at compile time, so no comma follows them. */
#define KERN_SOH "\001"
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"
#define KERN_DEFAULT ""
#define KERN_CONT KERN_SOH "c"

/* Valid for real arrays only; a pointer would give a wrong count. */
#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
#define BUILD_BUG_ON(c) _Static_assert(!(c), "BUILD_BUG_ON: " #c)
#define NSEC_PER_SEC 1000000000L
#define CAP_SYS_ADMIN 21

#define THIS_MODULE (&kstub_this_module)
/* Exports the module's entry under a fixed name, so a program can link just one such module. */
#define module_init(fn) \
    int kstub_module_init(void) { return fn(); }
#define module_exit(fn) \
    void kstub_module_exit(void) { fn(); }
#define MODULE_LICENSE(s) const char kstub_modinfo_license[] = s
#define MODULE_VERSION(s) const char kstub_modinfo_version[] = s
#define MODULE_DESCRIPTION(s) const char kstub_modinfo_description[] = s

#define MKDEV(ma, mi) KSTUB_MKDEV(ma, mi)
#define MAJOR(dev) ((unsigned int)((dev) >> KSTUB_MINORBITS))

#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 4, 0)
#define class_create(name) kstub_class_create(&kstub_this_module, (name))
#else
#define class_create(owner, name) kstub_class_create((owner), (name))
#endif

#define access_ok(addr, size) kstub_access_ok((addr), (size))

/* Error codes occupy the top 4095 addresses: (void *)-12 is an error, NULL is not. */
static inline bool IS_ERR(const void *p)
{
    return (uintptr_t)p >= (uintptr_t)-4095;
}

static inline long PTR_ERR(const void *p)
{
    return (long)(intptr_t)p;
}

/* divisor must not be 0. 1500000000 by 1000000000 returns 1 with remainder 500000000. */
static inline u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder)
{
    *remainder = (u32)(dividend % divisor);
    return dividend / divisor;
}

int vsnprintf(char *buf, size_t size, const char *fmt, va_list args);

#endif
