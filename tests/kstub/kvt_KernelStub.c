/* Stand-ins of the kernel interfaces used by the ov_ptp module (see
 * kvt_KernelStub.h). Single-threaded: the tests drive the module from one
 * thread. */
#include "kvt_KernelStub.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Keeps a small model of the kernel in one static record, S, which the kernel calls change and the
   kstub_ functions program and inspect. Calls that take something raise a counter in S.live and
   the matching release lowers it, so a balanced load and unload ends with every counter at 0. A
   release that matches nothing sets its counter to -1000, far enough below 0 that a few later
   calls cannot hide it. Register blocks are plain arrays inside S, reached through readq and
   writeq only while mapped. Tests start with kstub_reset, since S begins zeroed with no PCI device
   present and no capability. */
#define KSTUB_MINORS_MAX 8
#define KSTUB_RANGES 4
#define KSTUB_LOG_MAX 64
#define KSTUB_PRINTK_MAX 8192
/* Bytes in each simulated register block; ioremap refuses a larger request, and locate uses it as
   the upper bound of an access. */
#define KSTUB_BLOCK_SIZE 0x2000
#define KSTUB_VENDOR 0x177D
#define KSTUB_DEV_PTP 0xA00C
#define KSTUB_DEV_GPIO 0xA00A

struct module kstub_this_module = {"ov_ptp"};

/* A half-open range [start, start + len) of addresses. A len of 0 marks a free slot, so zeroed
   sets start out empty. */
struct kstub_range {
    uintptr_t start;
    size_t len;
};

static struct {
    unsigned int calls[KSTUB_OP_COUNT];
    /* Absolute call number that is to fail, compared with calls; 0 means no fault is armed. */
    unsigned int failAt[KSTUB_OP_COUNT];
    int failErr[KSTUB_OP_COUNT];
    kstub_live live;
    bool regionHeld;
    struct kstub_class_s cls;
    bool classAlive;
    /* Borrowed pointers to the caller's own cdev objects, indexed by minor; each must stay valid
       until cdev_del clears its slot. */
    const struct cdev *cdevs[KSTUB_MINORS_MAX];
    struct device devices[KSTUB_MINORS_MAX];
    bool deviceAlive[KSTUB_MINORS_MAX];
    bool ptpPresent;
    bool gpioPresent;
    struct pci_dev ptpDev;
    struct pci_dev gpioDev;
    /* The alignment, with a block size that is a multiple of 8, puts every block base on an 8-byte
       boundary, so register offsets that are multiples of 8 are aligned addresses too. */
    _Alignas(8) u8 mem[KSTUB_BLOCK_COUNT][KSTUB_BLOCK_SIZE];
    bool mapped[KSTUB_BLOCK_COUNT];
    kstub_reg_access log[KSTUB_LOG_MAX];
    size_t logCount;
    unsigned long long ioremapPhys;
    unsigned long ioremapSize;
    struct kstub_range outside[KSTUB_RANGES];
    struct kstub_range faulting[KSTUB_RANGES];
    struct kstub_range faultingWrites[KSTUB_RANGES];
    bool capable;
    int ppsResult;
    u64 ppsNs;
    unsigned int ppsCalls;
    int ppsLastClock;
    char printkText[KSTUB_PRINTK_MAX];
    size_t printkLen;
} S;

void kstub_reset(void)
{
    /* This also drops the records of what is held and mapped. A module still loaded across a reset
       would then release things S no longer knows, and its counters would go to -1000. */
    memset(&S, 0, sizeof S);
    S.ptpPresent = true;
    S.gpioPresent = true;
    S.ptpDev.vendor = KSTUB_VENDOR;
    S.ptpDev.device = KSTUB_DEV_PTP;
    S.gpioDev.vendor = KSTUB_VENDOR;
    S.gpioDev.device = KSTUB_DEV_GPIO;
    S.capable = true;
}

void kstub_fail(kstub_op op, unsigned int nth, int err)
{
    if ((unsigned int)op >= KSTUB_OP_COUNT)
        return;
    /* The number is made relative to the calls already counted: after 2 calls, nth = 1 stores 3,
       so the third call fails. Arming the same op again replaces the earlier fault. */
    S.failAt[op] = S.calls[op] + nth;
    S.failErr[op] = err;
}

/* Counts a call of op; true when this call is to fail. */
static bool failing(kstub_op op)
{
    /* Counting comes before the comparison, so the first call is number 1. Once the count has
       passed failAt the fault is spent, and later calls succeed without disarming it. */
    S.calls[op]++;
    return S.failAt[op] != 0 && S.calls[op] == S.failAt[op];
}

kstub_live kstub_live_get(void)
{
    return S.live;
}

/* ---- printk --------------------------------------------------------------------------- */

int printk(const char *fmt, ...)
{
    va_list args;
    size_t room = sizeof S.printkText - S.printkLen;
    int n;

    /* One byte left holds just the terminator, so the buffer is full and further messages are
       dropped. */
    if (room <= 1)
        return 0;
    va_start(args, fmt);
    n = vsnprintf(S.printkText + S.printkLen, room, fmt, args);
    va_end(args);
    if (n < 0)
        return n;
    /* vsnprintf returns the length it wanted, not what fitted. With room 10 and n = 25 only 9
       characters were stored, so the length grows by 9 and stays on the terminator, which the next
       message overwrites. */
    S.printkLen += (size_t)n < room ? (size_t)n : room - 1;
    return n;
}

const char *kstub_printk_text(void)
{
    return S.printkText;
}

/* ---- character devices, class, device nodes --------------------------------------------- */

int alloc_chrdev_region(dev_t *dev, unsigned int baseminor, unsigned int count, const char *name)
{
    (void)count;
    (void)name;
    if (failing(KSTUB_OP_ALLOC_REGION))
        return S.failErr[KSTUB_OP_ALLOC_REGION];
    *dev = KSTUB_MKDEV(KSTUB_MAJOR, baseminor);
    S.regionHeld = true;
    S.live.regions++;
    return 0;
}

void unregister_chrdev_region(dev_t from, unsigned int count)
{
    (void)count;
    if (S.regionHeld && (from >> KSTUB_MINORBITS) == KSTUB_MAJOR) {
        S.regionHeld = false;
        S.live.regions--;
    } else {
        S.live.regions = -1000; /* a release of a region never held */
    }
}

void cdev_init(struct cdev *cdev, const struct file_operations *fops)
{
    memset(cdev, 0, sizeof *cdev);
    cdev->ops = fops;
}

int cdev_add(struct cdev *cdev, dev_t dev, unsigned int count)
{
    /* Keeps the low 20 bits: device number (240 << 20) | 3 gives minor 3. */
    unsigned int minor = (unsigned int)(dev & ((1u << KSTUB_MINORBITS) - 1));

    if (failing(KSTUB_OP_CDEV_ADD))
        return S.failErr[KSTUB_OP_CDEV_ADD];
    /* One cdev covers exactly one minor here, and a minor already taken is refused rather than
       replaced. */
    if (minor >= KSTUB_MINORS_MAX || count != 1 || S.cdevs[minor] != NULL)
        return -EINVAL;
    cdev->dev = dev;
    cdev->count = count;
    S.cdevs[minor] = cdev;
    S.live.cdevs++;
    return 0;
}

void cdev_del(struct cdev *cdev)
{
    for (unsigned int i = 0; i < KSTUB_MINORS_MAX; i++) {
        if (S.cdevs[i] == cdev) {
            S.cdevs[i] = NULL;
            S.live.cdevs--;
            return;
        }
    }
    S.live.cdevs = -1000; /* a delete of a character device never added */
}

/* Gives a test the module's own handlers, so it can call them as the kernel would for an opened
   device. */
const struct file_operations *kstub_fops(unsigned int minor)
{
    return minor < KSTUB_MINORS_MAX && S.cdevs[minor] != NULL ? S.cdevs[minor]->ops : NULL;
}

struct kstub_class_s *kstub_class_create(struct module *owner, const char *name)
{
    /* The error travels inside the pointer, as the kernel's ERR_PTR does, so callers must test for
       it with IS_ERR and not against NULL. */
    if (failing(KSTUB_OP_CLASS_CREATE))
        return (struct kstub_class_s *)(intptr_t)S.failErr[KSTUB_OP_CLASS_CREATE];
    /* Clears devnode as well, so the module has to set that callback after creating the class. */
    memset(&S.cls, 0, sizeof S.cls);
    S.cls.name = name;
    S.cls.owner = owner;
    S.classAlive = true;
    S.live.classes++;
    return &S.cls;
}

void class_destroy(struct kstub_class_s *cls)
{
    if (cls == &S.cls && S.classAlive) {
        S.classAlive = false;
        S.live.classes--;
    } else {
        S.live.classes = -1000;
    }
}

struct kstub_class_s *kstub_class(void)
{
    return S.classAlive ? &S.cls : NULL;
}

struct device *device_create(struct kstub_class_s *cls, struct device *parent, dev_t devt, void *drvdata,
                             const char *fmt, ...)
{
    unsigned int minor = (unsigned int)(devt & ((1u << KSTUB_MINORBITS) - 1));
    va_list args;

    (void)parent;
    (void)drvdata;
    if (failing(KSTUB_OP_DEVICE_CREATE))
        return (struct device *)(intptr_t)S.failErr[KSTUB_OP_DEVICE_CREATE];
    /* A node needs the live class and a free minor. This catches nodes created before the class or
       after its destruction, and a second node for the same minor. */
    if (cls != &S.cls || !S.classAlive || minor >= KSTUB_MINORS_MAX || S.deviceAlive[minor])
        return (struct device *)(intptr_t)-EINVAL;
    va_start(args, fmt);
    vsnprintf(S.devices[minor].name, sizeof S.devices[minor].name, fmt, args);
    va_end(args);
    S.devices[minor].devt = devt;
    S.deviceAlive[minor] = true;
    S.live.devices++;
    return &S.devices[minor];
}

void device_destroy(struct kstub_class_s *cls, dev_t devt)
{
    unsigned int minor = (unsigned int)(devt & ((1u << KSTUB_MINORBITS) - 1));

    if (cls == &S.cls && minor < KSTUB_MINORS_MAX && S.deviceAlive[minor]) {
        S.deviceAlive[minor] = false;
        /* Emptying the name lets kstub_device_name return "" for a removed node without looking at
           deviceAlive. */
        S.devices[minor].name[0] = '\0';
        S.live.devices--;
    } else {
        S.live.devices = -1000;
    }
}

const char *kstub_device_name(unsigned int minor)
{
    return minor < KSTUB_MINORS_MAX ? S.devices[minor].name : "";
}

/* ---- PCI and register blocks ------------------------------------------------------------ */

void kstub_pci_present(unsigned int device, bool present)
{
    if (device == KSTUB_DEV_PTP)
        S.ptpPresent = present;
    else if (device == KSTUB_DEV_GPIO)
        S.gpioPresent = present;
}

struct pci_dev *pci_get_device(unsigned int vendor, unsigned int device, struct pci_dev *from)
{
    struct pci_dev *dev = NULL;

    /* There is one device of each id, so a search continued from an earlier match ends at once. */
    if (from != NULL || vendor != KSTUB_VENDOR)
        return NULL;
    if (device == KSTUB_DEV_PTP && S.ptpPresent)
        dev = &S.ptpDev;
    else if (device == KSTUB_DEV_GPIO && S.gpioPresent)
        dev = &S.gpioDev;
    /* Each successful lookup takes a reference that the caller must give back through pci_dev_put. */
    if (dev != NULL)
        S.live.pciRefs++;
    return dev;
}

void pci_dev_put(struct pci_dev *dev)
{
    if (dev == &S.ptpDev || dev == &S.gpioDev)
        S.live.pciRefs--;
    else if (dev != NULL)
        S.live.pciRefs = -1000;
}

/* The contents are left as they are, so values set with kstub_reg_preset before the module maps
   the block are what it then reads. */
static void *map_block(kstub_block block)
{
    S.mapped[block] = true;
    S.live.mappings++;
    return S.mem[block];
}

void *pci_ioremap_bar(struct pci_dev *dev, int bar)
{
    /* failing is evaluated first, so a request for another BAR still counts as a call of this
       operation. */
    if (failing(KSTUB_OP_PCI_IOREMAP_BAR) || bar != 0)
        return NULL;
    if (dev == &S.ptpDev)
        return map_block(KSTUB_BLOCK_PTP);
    if (dev == &S.gpioDev)
        return map_block(KSTUB_BLOCK_GPIO);
    return NULL;
}

void *ioremap(unsigned long long phys, unsigned long size)
{
    /* Recorded before the failure check, so a test can see what was asked for even when the
       mapping fails. */
    S.ioremapPhys = phys;
    S.ioremapSize = size;
    if (failing(KSTUB_OP_IOREMAP) || size > KSTUB_BLOCK_SIZE)
        return NULL;
    return map_block(KSTUB_BLOCK_BTS);
}

void iounmap(volatile void *addr)
{
    for (int b = 0; b < KSTUB_BLOCK_COUNT; b++) {
        /* Only the exact base address of a mapped block matches; an address inside the block, or a
           second unmap, counts as a bad release. */
        if ((const volatile void *)S.mem[b] == addr && S.mapped[b]) {
            S.mapped[b] = false;
            S.live.mappings--;
            return;
        }
    }
    S.live.mappings = -1000;
}

/* The block and offset of a register address; false outside a mapped block. */
static bool locate(const volatile void *addr, kstub_block *block, u32 *offset)
{
    uintptr_t a = (uintptr_t)addr;

    for (int b = 0; b < KSTUB_BLOCK_COUNT; b++) {
        uintptr_t base = (uintptr_t)S.mem[b];
        /* The whole 8-byte access must fit and start on a multiple of 8 from the base. Offset
           0x1FF8 is the last one accepted, as 0x1FF8 + 8 = 0x2000; 0x1FFC fails both tests. */
        if (S.mapped[b] && a >= base && a + 8 <= base + KSTUB_BLOCK_SIZE && (a - base) % 8 == 0) {
            *block = (kstub_block)b;
            *offset = (u32)(a - base);
            return true;
        }
    }
    return false;
}

static void log_access(kstub_block block, u32 offset, u64 value, bool write)
{
    /* Keeps the first 64 accesses and drops later ones, so logCount stops at 64. */
    if (S.logCount < KSTUB_LOG_MAX)
        S.log[S.logCount++] = (kstub_reg_access){block, offset, value, write};
}

u64 readq(const volatile void *addr)
{
    kstub_block block;
    u32 offset;
    u64 v;

    if (!locate(addr, &block, &offset)) {
        fprintf(stderr, "kstub: readq outside a mapped block\n");
        /* An access outside a mapped block ends the test program, because there is no value that
           could sensibly be returned. */
        abort();
    }
    memcpy(&v, &S.mem[block][offset], sizeof v);
    log_access(block, offset, v, false);
    return v;
}

void writeq(u64 value, volatile void *addr)
{
    kstub_block block;
    u32 offset;

    if (!locate(addr, &block, &offset)) {
        fprintf(stderr, "kstub: writeq outside a mapped block\n");
        abort();
    }
    memcpy(&S.mem[block][offset], &value, sizeof value);
    log_access(block, offset, value, true);
}

/* Works on unmapped blocks and leaves no log entry, so the log holds only accesses made through
   readq and writeq. An offset past the end is ignored. */
void kstub_reg_preset(kstub_block block, u32 offset, u64 value)
{
    if ((unsigned int)block < KSTUB_BLOCK_COUNT && offset + 8 <= KSTUB_BLOCK_SIZE)
        memcpy(&S.mem[block][offset], &value, sizeof value);
}

u64 kstub_reg_value(kstub_block block, u32 offset)
{
    u64 v = 0;

    if ((unsigned int)block < KSTUB_BLOCK_COUNT && offset + 8 <= KSTUB_BLOCK_SIZE)
        memcpy(&v, &S.mem[block][offset], sizeof v);
    return v;
}

size_t kstub_reg_log(kstub_reg_access *out, size_t max)
{
    /* Copies at most max entries but returns the number recorded, so a result above max tells the
       caller that out was too small. */
    size_t n = S.logCount < max ? S.logCount : max;

    memcpy(out, S.log, n * sizeof *out);
    return S.logCount;
}

unsigned long long kstub_ioremap_phys(void)
{
    return S.ioremapPhys;
}

unsigned long kstub_ioremap_size(void)
{
    return S.ioremapSize;
}

/* ---- user memory ----------------------------------------------------------------------- */

static void add_range(struct kstub_range *set, const void *addr, size_t len)
{
    for (int i = 0; i < KSTUB_RANGES; i++) {
        /* Takes the first free slot. When all 4 are in use the new range is dropped without a
           sign, and slots are freed only by kstub_reset. */
        if (set[i].len == 0) {
            set[i].start = (uintptr_t)addr;
            set[i].len = len;
            return;
        }
    }
}

void kstub_user_outside(const void *addr, size_t len)
{
    add_range(S.outside, addr, len);
}

void kstub_user_fault(const void *addr, size_t len)
{
    add_range(S.faulting, addr, len);
}

void kstub_user_fault_on_write(const void *addr, size_t len)
{
    add_range(S.faultingWrites, addr, len);
}

static bool overlaps(const struct kstub_range *set, uintptr_t a, size_t len)
{
    for (int i = 0; i < KSTUB_RANGES; i++) {
        /* Two half-open ranges meet when each starts before the other ends. For a range at 100 of
           length 10, byte 109 overlaps and byte 110 does not. */
        if (set[i].len != 0 && a < set[i].start + set[i].len && set[i].start < a + len)
            return true;
    }
    return false;
}

bool kstub_access_ok(const void *addr, unsigned long size)
{
    uintptr_t a = (uintptr_t)addr;

    /* A sum that wraps past the top of the address space is refused, which the overlap test relies
       on. */
    if (a + size < a)
        return false;
    return !overlaps(S.outside, a, size);
}

/* Bytes of [a, a + n) before the first faulting byte. */
static unsigned long copyable(uintptr_t a, unsigned long n, bool write)
{
    unsigned long ok = 0;

    /* Goes byte by byte to find the exact stopping point: a 16-byte copy whose range faults from
       byte 10 gives 10, and the copy then reports 6 bytes left. Ranges marked as outside are not
       looked at here; only kstub_access_ok answers for them. */
    while (ok < n && !overlaps(S.faulting, a + ok, 1) && !(write && overlaps(S.faultingWrites, a + ok, 1)))
        ok++;
    return ok;
}

unsigned long copy_from_user(void *to, const void *from, unsigned long n)
{
    unsigned long ok = copyable((uintptr_t)from, n, false);

    memcpy(to, from, ok);
    /* The part that could not be read is zeroed, as the kernel does, so the destination holds no
       stale bytes after a partial copy. */
    memset((u8 *)to + ok, 0, n - ok);
    return n - ok;
}

unsigned long copy_to_user(void *to, const void *from, unsigned long n)
{
    unsigned long ok = copyable((uintptr_t)to, n, true);

    memcpy(to, from, ok);
    return n - ok;
}

/* ---- capability and the PPS reader -------------------------------------------------------- */

void kstub_capable_set(bool capable)
{
    S.capable = capable;
}

bool capable(int cap)
{
    (void)cap;
    return S.capable;
}

void kstub_pps_program(int result, u64 ns)
{
    S.ppsResult = result;
    S.ppsNs = ns;
}

unsigned int kstub_pps_calls(void)
{
    return S.ppsCalls;
}

int kstub_pps_last_clock(void)
{
    return S.ppsLastClock;
}

int kstub_pps_read(int clk_id, u64 *ns)
{
    /* Counted before the result is looked at, so failed reads show up in kstub_pps_calls too. */
    S.ppsCalls++;
    S.ppsLastClock = clk_id;
    /* On a nonzero result *ns stays untouched, so a caller that uses it anyway sees its own
       earlier value. After a reset the answer is success with 0 ns. */
    if (S.ppsResult == 0)
        *ns = S.ppsNs;
    return S.ppsResult;
}
