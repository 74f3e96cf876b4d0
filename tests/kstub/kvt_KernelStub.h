/* Stand-ins of the kernel interfaces that the ov_ptp module uses, for its
 * user-space tests: the module's source is compiled against them (through
 * the <linux/...> headers of include/) and a test drives it.
 *
 * Every stand-in records what it is asked to do and counts the objects that
 * are alive (region, class, character devices, device nodes, PCI device
 * references, mappings), so that a test sees that each failure path gives
 * back what it took. Any call can be made to fail (fault injection): the
 * n-th call of an operation after kstub_reset returns the programmed error.
 * User memory is ordinary memory here; ranges can be marked as outside user
 * space (access_ok fails) or as faulting (the copies stop at their first
 * byte). The PPS reader of the OcteonTX2 driver is programmable. */
#ifndef KVT_KERNEL_STUB_H
#define KVT_KERNEL_STUB_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long long u64;
typedef int s32;
typedef long long s64;
typedef unsigned short umode_t;

/* The kernel version the stand-ins speak: the board's 5.4 kernel unless
 * the build says otherwise. */
#ifndef KSTUB_LINUX_VERSION_CODE
#define KSTUB_LINUX_VERSION_CODE ((5 << 16) + (4 << 8) + 105)
#endif

struct module {
    const char *name;
};
extern struct module kstub_this_module;

struct inode {
    int unused;
};
struct file {
    int unused;
};

struct file_operations {
    struct module *owner;
    loff_t (*llseek)(struct file *, loff_t, int);
    ssize_t (*read)(struct file *, char *, size_t, loff_t *);
    ssize_t (*write)(struct file *, const char *, size_t, loff_t *);
    unsigned int (*poll)(struct file *, void *);
    long (*unlocked_ioctl)(struct file *, unsigned int, unsigned long);
    long (*compat_ioctl)(struct file *, unsigned int, unsigned long);
    int (*mmap)(struct file *, void *);
    int (*open)(struct inode *, struct file *);
    int (*release)(struct inode *, struct file *);
};

struct cdev {
    struct module *owner;
    const struct file_operations *ops;
    dev_t dev;
    unsigned int count;
};

struct device {
    dev_t devt;
    char name[32];
};

#if KSTUB_LINUX_VERSION_CODE >= ((6 << 16) + (2 << 8))
#define KSTUB_DEVNODE_CONST const
#else
#define KSTUB_DEVNODE_CONST
#endif

struct kstub_class_s {
    const char *name;
    struct module *owner;
    char *(*devnode)(KSTUB_DEVNODE_CONST struct device *dev, umode_t *mode);
};

struct pci_dev {
    unsigned int vendor;
    unsigned int device;
};

#define KSTUB_MINORBITS 20
#define KSTUB_MKDEV(ma, mi) (((dev_t)(ma) << KSTUB_MINORBITS) | (dev_t)(mi))

/* ---- the kernel calls (C linkage, as the module calls them) ----------- */

int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int alloc_chrdev_region(dev_t *dev, unsigned int baseminor, unsigned int count, const char *name);
void unregister_chrdev_region(dev_t from, unsigned int count);
void cdev_init(struct cdev *cdev, const struct file_operations *fops);
int cdev_add(struct cdev *cdev, dev_t dev, unsigned int count);
void cdev_del(struct cdev *cdev);
struct kstub_class_s *kstub_class_create(struct module *owner, const char *name);
void class_destroy(struct kstub_class_s *cls);
struct device *device_create(struct kstub_class_s *cls, struct device *parent, dev_t devt, void *drvdata,
                             const char *fmt, ...) __attribute__((format(printf, 5, 6)));
void device_destroy(struct kstub_class_s *cls, dev_t devt);
struct pci_dev *pci_get_device(unsigned int vendor, unsigned int device, struct pci_dev *from);
void pci_dev_put(struct pci_dev *dev);
void *pci_ioremap_bar(struct pci_dev *dev, int bar);
void *ioremap(unsigned long long phys, unsigned long size);
void iounmap(volatile void *addr);
u64 readq(const volatile void *addr);
void writeq(u64 value, volatile void *addr);
bool kstub_access_ok(const void *addr, unsigned long size);
unsigned long copy_from_user(void *to, const void *from, unsigned long n);
unsigned long copy_to_user(void *to, const void *from, unsigned long n);
bool capable(int cap);

/* What the module defines through module_init, module_exit and MODULE_*. */
int kstub_module_init(void);
void kstub_module_exit(void);
extern const char kstub_modinfo_license[];
extern const char kstub_modinfo_version[];
extern const char kstub_modinfo_description[];

/* ---- control of the stand-ins (tests) --------------------------------- */

typedef enum {
    KSTUB_OP_ALLOC_REGION,
    KSTUB_OP_CLASS_CREATE,
    KSTUB_OP_CDEV_ADD,
    KSTUB_OP_DEVICE_CREATE,
    KSTUB_OP_PCI_IOREMAP_BAR,
    KSTUB_OP_IOREMAP,
    KSTUB_OP_COUNT
} kstub_op;

/* Forgets every fault, record, capture and programmed answer; the counts
 * of live objects start from 0 again. Everything present, capable. */
void kstub_reset(void);

/* The call number 'nth' (1 = the next) of op fails with err (a negative
 * errno; ignored by the mapping calls, which fail with NULL). */
void kstub_fail(kstub_op op, unsigned int nth, int err);

/* Objects alive now. */
typedef struct {
    int regions;
    int classes;
    int cdevs;
    int devices;
    int pciRefs;
    int mappings;
} kstub_live;
kstub_live kstub_live_get(void);

/* Major number that alloc_chrdev_region hands out. */
#define KSTUB_MAJOR 240

/* File operations of the character device added for a minor, NULL when no
 * device of that minor is added. */
const struct file_operations *kstub_fops(unsigned int minor);
/* Name of the device node of a minor ("" when there is none). */
const char *kstub_device_name(unsigned int minor);
/* The class while it exists, else NULL. */
struct kstub_class_s *kstub_class(void);

/* PCI devices present (vendor 0x177D) by device id; all are present after a reset. */
void kstub_pci_present(unsigned int device, bool present);

/* Register blocks mapped by the module. */
typedef enum { KSTUB_BLOCK_PTP, KSTUB_BLOCK_BTS, KSTUB_BLOCK_GPIO, KSTUB_BLOCK_COUNT } kstub_block;
void kstub_reg_preset(kstub_block block, u32 offset, u64 value);
u64 kstub_reg_value(kstub_block block, u32 offset);
/* The register accesses in order. */
typedef struct {
    kstub_block block;
    u32 offset;
    u64 value;
    bool write;
} kstub_reg_access;
size_t kstub_reg_log(kstub_reg_access *out, size_t max);
/* Physical address and size asked of ioremap last (0 when never asked). */
unsigned long long kstub_ioremap_phys(void);
unsigned long kstub_ioremap_size(void);

/* User memory: [addr, addr + len) lies outside user space (access_ok fails)
 * or faults on access (copies stop at its first byte). Up to 4 of each. */
void kstub_user_outside(const void *addr, size_t len);
void kstub_user_fault(const void *addr, size_t len);
/* The same for copies to user memory only. */
void kstub_user_fault_on_write(const void *addr, size_t len);

/* Capability answer of capable() (true after a reset). */
void kstub_capable_set(bool capable);

/* Programmed answer of otx2_ptp_pps_read: its result and, on 0, the
 * nanoseconds it stores; the calls and the last clock id it was given. */
void kstub_pps_program(int result, u64 ns);
unsigned int kstub_pps_calls(void);
int kstub_pps_last_clock(void);
int kstub_pps_read(int clk_id, u64 *ns);

/* Everything printk printed since the reset (level prefixes kept). */
const char *kstub_printk_text(void);

#ifdef __cplusplus
}
#endif

#endif
