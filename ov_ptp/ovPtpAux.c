// SPDX-License-Identifier: GPL-2.0
/*
 * ov_ptp: PTP auxiliary driver of the OcteonTX2 board.
 *
 * Five character devices (/dev/ov_ptp0 .. /dev/ov_ptp4, all alike) answer
 * two ioctl commands:
 *   0x123 OV_PTP_PPS_TIME_READ  the PHC time latched at the last PPS edge of
 *                               the PHC named by a dynamic POSIX clock id;
 *   0x124 OV_PTP_HW_CONFIG      one-time set-up of the PTP, BTS and GPIO
 *                               blocks (administrators only).
 * The PPS latch is read through otx2_ptp_pps_read of the OcteonTX2 PTP
 * driver built into the board's kernel. Kernels without that driver still
 * load this module: the reference is weak and the read answers -ENODEV.
 *
 * Written for the board's 5.4 kernel; the interfaces that changed since then
 * are behind version guards so that the same source builds on later kernels.
 */
#include <linux/capability.h>
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/err.h>
#include <linux/errno.h>
#include <linux/fs.h>
#include <linux/init.h>
#include <linux/io.h>
#include <linux/kernel.h>
#include <linux/math64.h>
#include <linux/module.h>
#include <linux/pci.h>
#include <linux/stddef.h>
#include <linux/time64.h>
#include <linux/types.h>
#include <linux/uaccess.h>
#include <linux/version.h>

#define OV_PTP_NAME "ov_ptp"
#define OV_PTP_VERSION "0.1"
#define OV_PTP_DESCRIPTION "Orvanel PTP auxiliary driver"
#define OV_PTP_MINORS 5

#define OV_PTP_PPS_TIME_READ 0x123
#define OV_PTP_HW_CONFIG 0x124

/* Dynamic POSIX clock ids: ((~fd) << 3) | 3; always negative. */
#define OV_PTP_CLOCKFD 3
#define OV_PTP_CLOCKFD_MASK 7

/* PCI identities and the fixed BTS window of the processor. */
#define OV_PTP_PCI_VENDOR 0x177D
#define OV_PTP_PCI_DEV_PTP 0xA00C
#define OV_PTP_PCI_DEV_GPIO 0xA00A
#define OV_PTP_BTS_PHYS 0x87E012000000ULL
#define OV_PTP_BTS_SIZE 0x2000

/* PTP block registers. */
#define PTP_CLOCK_CFG 0xF00
#define PTP_CLOCK_CFG_CLEAR 0xFCFCULL
#define PTP_CLOCK_CFG_SET 0x107ULL

/* BTS block. */
#define BTS_PLL_CTL 0x0
#define BTS_PLL_CTL_CLEAR 0x1301C01FFULL
#define BTS_PLL_CTL_SET 0x10000841ULL

/* GPIO block: one configuration register per pin. */
#define GPIO_BIT_CFG 0x400
#define EXT_CLK_IN_PIN 26
#define TSTMP_IN_PIN 27
#define GPIO_PIN_SEL_SHIFT 16

/* Function select of a GPIO pin. */
enum GPIO_PIN_SEL_E {
	GPIO_SW = 0,
	GPIO_PTP_EXT_CLK = 592,
	GPIO_PTP_TSTMP = 593,
	GPIO_BTS_BFN_CLK = 1286,
};

/* Source of a PTP block input signal. */
enum PTP_SIGNAL_SOURCE {
	GPIO_SRC = 0,
	BTS_REF_CLK_SRC = 1,
	QLM_REF_SRC_0 = 56,
	QLM_REF_SRC_1 = 57,
	QLM_REF_SRC_2 = 58,
};

/* The record of OV_PTP_PPS_TIME_READ; its layout is fixed (24 bytes). */
struct ov_ptp_timespec {
	__s64 tv_sec;
	__s64 tv_nsec;
};

struct ov_ptp_pps_time_ty {
	clockid_t ptp_clk_id;
	__u32 pad;
	struct ov_ptp_timespec pps_time;
};

struct ov_ptp_dev_data_ty {
	struct device *ptp_dev;
	struct cdev cdev;
};

/* Provided by the OcteonTX2 PTP driver when the kernel has it. */
extern int otx2_ptp_pps_read(clockid_t clk_id, u64 *ns) __weak;

static int major_number = -1;
static struct class *ov_ptp_class;
static struct ov_ptp_dev_data_ty ov_ptp_dev_data[OV_PTP_MINORS];

static __printf(2, 3) void __log_func(const char *level, const char *fmt, ...)
{
	char text[160];
	va_list args;

	va_start(args, fmt);
	vsnprintf(text, sizeof(text), fmt, args);
	va_end(args);
	printk(KERN_DEFAULT "%s [%s]: %s", OV_PTP_NAME, level, text);
}

/* ---- PPS time read ----------------------------------------------------------------- */

static bool ov_ptp_clk_id_valid(clockid_t id)
{
	return id < 0 && (id & OV_PTP_CLOCKFD_MASK) == OV_PTP_CLOCKFD;
}

static long ov_ptp_pps_time_read(void __user *uarg)
{
	struct ov_ptp_pps_time_ty rec;
	u64 ns = 0;
	u32 rem = 0;
	int ret;

	if (!access_ok(uarg, sizeof(rec)))
		return -EFAULT;
	if (copy_from_user(&rec, uarg, sizeof(rec)))
		return -EFAULT;
	if (!ov_ptp_clk_id_valid(rec.ptp_clk_id))
		return -EINVAL;
	if (!otx2_ptp_pps_read)
		return -ENODEV;
	ret = otx2_ptp_pps_read(rec.ptp_clk_id, &ns);
	if (ret)
		return ret;
	rec.pps_time.tv_sec = (__s64)div_u64_rem(ns, NSEC_PER_SEC, &rem);
	rec.pps_time.tv_nsec = rem;
	if (!access_ok(uarg, sizeof(rec)))
		return -EFAULT;
	if (copy_to_user(uarg, &rec, sizeof(rec)))
		return -EFAULT;
	return 0;
}

/* ---- Hardware set-up ----------------------------------------------------------------- */

struct ov_ptp_reg_write {
	u32 offset;
	u64 value;
};

static const struct ov_ptp_reg_write ov_ptp_ptp_writes[] = {
	{ 0xF18, 0x0000000100690690ULL },
	{ 0xF50, 0 },
	{ 0xF58, 0 },
	{ 0xF60, 0x1DCD650000000000ULL },
	{ 0xF68, 0x1DCD650000000000ULL },
};

static void __iomem *ov_ptp_map_pci(unsigned int dev_id, struct pci_dev **pdev)
{
	void __iomem *base;

	*pdev = pci_get_device(OV_PTP_PCI_VENDOR, dev_id, NULL);
	if (!*pdev) {
		printk(KERN_ERR "ov_ptp:Error PCI device not found, PTP[Vendor=0x%X,Dev_id=0x%X]\n",
		       OV_PTP_PCI_VENDOR, dev_id);
		return NULL;
	}
	base = pci_ioremap_bar(*pdev, 0);
	if (!base) {
		printk(KERN_ERR "ov_ptp:Error memory mapping PCI device,[Vendor=0x%X,Dev_id=0x%X]\n",
		       OV_PTP_PCI_VENDOR, dev_id);
		pci_dev_put(*pdev);
		*pdev = NULL;
	}
	return base;
}

static void ov_ptp_unmap_pci(void __iomem *base, struct pci_dev *pdev)
{
	iounmap(base);
	pci_dev_put(pdev);
}

static void config_ptp_module(void)
{
	struct pci_dev *pdev;
	void __iomem *base;
	size_t i;
	u64 val;

	base = ov_ptp_map_pci(OV_PTP_PCI_DEV_PTP, &pdev);
	if (!base)
		return;
	printk(KERN_INFO "ov_ptp: Mapping PTP module base=%p\n", base);
	val = readq(base + PTP_CLOCK_CFG);
	val = (val & ~PTP_CLOCK_CFG_CLEAR) | PTP_CLOCK_CFG_SET;
	writeq(val, base + PTP_CLOCK_CFG);
	printk(KERN_INFO "ov_ptp: PTP_CLOCK_CFG=0x%llX\n", val);
	for (i = 0; i < ARRAY_SIZE(ov_ptp_ptp_writes); i++)
		writeq(ov_ptp_ptp_writes[i].value, base + ov_ptp_ptp_writes[i].offset);
	ov_ptp_unmap_pci(base, pdev);
}

static void config_bts_module(void)
{
	void __iomem *base;
	u64 val;

	base = ioremap(OV_PTP_BTS_PHYS, OV_PTP_BTS_SIZE);
	if (!base) {
		printk(KERN_ERR "ov_ptp: Error memory maping BTS module");
		return;
	}
	printk(KERN_INFO "ov_ptp: Mapping BTS module base=%p\n", base);
	val = readq(base + BTS_PLL_CTL);
	val = (val & ~BTS_PLL_CTL_CLEAR) | BTS_PLL_CTL_SET;
	printk(KERN_INFO "ov_ptp: BTS_PLL_CTL=0x%llX\n", val);
	writeq(val, base + BTS_PLL_CTL);
	iounmap(base);
}

static int config_gpio_module(void)
{
	const u64 ext_clk = (u64)GPIO_BTS_BFN_CLK << GPIO_PIN_SEL_SHIFT;
	const u64 tstmp = (u64)GPIO_PTP_TSTMP << GPIO_PIN_SEL_SHIFT;
	const u32 ext_clk_reg = GPIO_BIT_CFG + EXT_CLK_IN_PIN * 8;
	const u32 tstmp_reg = GPIO_BIT_CFG + TSTMP_IN_PIN * 8;
	struct pci_dev *pdev;
	void __iomem *base;

	base = ov_ptp_map_pci(OV_PTP_PCI_DEV_GPIO, &pdev);
	if (!base)
		return -ENODEV;
	printk(KERN_INFO "ov_ptp: Mapping GPIO module base=%p\n", base);
	writeq(ext_clk, base + ext_clk_reg);
	printk(KERN_INFO "ov_ptp: GPIO_BIT_CFG+EXT_CLK_IN_PIN*8[0x%llX]=0x%llX\n", (u64)ext_clk_reg, ext_clk);
	writeq(tstmp, base + tstmp_reg);
	printk(KERN_INFO "ov_ptp: GPIO_BIT_CFG+TSTMP_IN_PIN*8[0x%llX]=0x%llX\n", (u64)tstmp_reg, tstmp);
	ov_ptp_unmap_pci(base, pdev);
	return 0;
}

static long ov_ptp_hw_config(void)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	config_ptp_module();
	config_bts_module();
	return config_gpio_module();
}

/* ---- File operations ----------------------------------------------------------------- */

static int ov_ptp_open(struct inode *inode, struct file *file)
{
	return 0;
}

static int ov_ptp_release(struct inode *inode, struct file *file)
{
	return 0;
}

static ssize_t ov_ptp_read(struct file *file, char __user *buf, size_t len, loff_t *off)
{
	return 0;
}

static ssize_t ov_ptp_write(struct file *file, const char __user *buf, size_t len, loff_t *off)
{
	return 0;
}

static long ov_ptp_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	switch (cmd) {
	case OV_PTP_PPS_TIME_READ:
		return ov_ptp_pps_time_read((void __user *)arg);
	case OV_PTP_HW_CONFIG:
		return ov_ptp_hw_config();
	default:
		printk(KERN_ALERT "ov_ptp: Error unknown ioctl cmd 0x%X", cmd);
		return -EINVAL;
	}
}

static const struct file_operations ov_ptp_fops = {
	.owner = THIS_MODULE,
	.open = ov_ptp_open,
	.read = ov_ptp_read,
	.write = ov_ptp_write,
	.unlocked_ioctl = ov_ptp_ioctl,
	.release = ov_ptp_release,
};

/* ---- Load and unload ----------------------------------------------------------------- */

/* Device nodes are for root only. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 2, 0)
static char *ov_ptp_devnode(const struct device *dev, umode_t *mode)
#else
static char *ov_ptp_devnode(struct device *dev, umode_t *mode)
#endif
{
	if (mode)
		*mode = 0600;
	return NULL;
}

static struct class *ov_ptp_class_create(void)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 4, 0)
	return class_create(OV_PTP_NAME);
#else
	return class_create(THIS_MODULE, OV_PTP_NAME);
#endif
}

/* Undoes the set-up of the first 'devices' device nodes and 'cdevs'
 * character devices, then the class and the region. */
static void ov_ptp_teardown(int devices, int cdevs)
{
	int i;

	for (i = devices - 1; i >= 0; i--)
		device_destroy(ov_ptp_class, MKDEV(major_number, i));
	for (i = cdevs - 1; i >= 0; i--)
		cdev_del(&ov_ptp_dev_data[i].cdev);
	class_destroy(ov_ptp_class);
	ov_ptp_class = NULL;
	unregister_chrdev_region(MKDEV(major_number, 0), OV_PTP_MINORS);
}

static int __init ov_ptp_init(void)
{
	struct device *dev;
	dev_t region;
	int ret;
	int i;

	BUILD_BUG_ON(sizeof(struct ov_ptp_pps_time_ty) != 24);
	BUILD_BUG_ON(offsetof(struct ov_ptp_pps_time_ty, pps_time) != 8);

	__log_func("INFO", "Loading %s - version %s module \n", OV_PTP_DESCRIPTION, OV_PTP_VERSION);
	ret = alloc_chrdev_region(&region, 0, OV_PTP_MINORS, OV_PTP_NAME);
	if (ret < 0) {
		printk(KERN_ALERT "ov_ptp: Failed to allocate char device region, device=%s", OV_PTP_NAME);
		return ret;
	}
	major_number = MAJOR(region);
	printk(KERN_INFO "ov_ptp: Successfully allocate char device region for device %s", OV_PTP_NAME);

	ov_ptp_class = ov_ptp_class_create();
	if (IS_ERR(ov_ptp_class)) {
		ret = PTR_ERR(ov_ptp_class);
		ov_ptp_class = NULL;
		unregister_chrdev_region(MKDEV(major_number, 0), OV_PTP_MINORS);
		printk(KERN_ALERT "ov_ptp: Failed to register device class\n");
		return ret;
	}
	ov_ptp_class->devnode = ov_ptp_devnode;
	printk(KERN_INFO "ov_ptp: Device class %s registered correctly\n", OV_PTP_NAME);

	for (i = 0; i < OV_PTP_MINORS; i++) {
		cdev_init(&ov_ptp_dev_data[i].cdev, &ov_ptp_fops);
		ov_ptp_dev_data[i].cdev.owner = THIS_MODULE;
		ret = cdev_add(&ov_ptp_dev_data[i].cdev, MKDEV(major_number, i), 1);
		if (ret < 0) {
			ov_ptp_teardown(i, i);
			printk(KERN_ALERT "ov_ptp: Failed to add char device %s%d", OV_PTP_NAME, i);
			return ret;
		}
		dev = device_create(ov_ptp_class, NULL, MKDEV(major_number, i), NULL, "%s%d", OV_PTP_NAME, i);
		if (IS_ERR(dev)) {
			ret = PTR_ERR(dev);
			ov_ptp_teardown(i, i + 1);
			printk(KERN_ALERT "ov_ptp: Failed to create device %s%d", OV_PTP_NAME, i);
			return ret;
		}
		ov_ptp_dev_data[i].ptp_dev = dev;
	}
	printk(KERN_INFO "ov_ptp: Devices created correctly\n");
	return 0;
}

static void __exit ov_ptp_exit(void)
{
	__log_func("INFO", "Exiting %s - version %s module \n", OV_PTP_DESCRIPTION, OV_PTP_VERSION);
	ov_ptp_teardown(OV_PTP_MINORS, OV_PTP_MINORS);
	major_number = -1;
}

module_init(ov_ptp_init);
module_exit(ov_ptp_exit);

MODULE_LICENSE("GPL");
MODULE_VERSION(OV_PTP_VERSION);
MODULE_DESCRIPTION(OV_PTP_DESCRIPTION);
