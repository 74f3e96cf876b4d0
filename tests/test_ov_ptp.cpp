/* The ov_ptp kernel module in user space, on a kernel with the OcteonTX2
 * PPS reader: load and unload, every failure point of the load with its
 * unwinding, the file operations, every ioctl command and the hardware
 * set-up's register writes. */
#include <string>
#include <vector>

#include "kvt_TestOvPtp.h"

namespace {

// Compares the live-resource counters of the stub kernel with zero. A failed load and an unload
// must both bring them back there, so one forgotten cleanup call makes this false.
bool allGone()
{
    const kstub_live l = kstub_live_get();
    return l.regions == 0 && l.classes == 0 && l.cdevs == 0 && l.devices == 0 && l.pciRefs == 0 &&
           l.mappings == 0;
}

std::string printed()
{
    return kstub_printk_text();
}

TEST(OvPtpModule, ModuleInformation)
{
    EXPECT_STREQ(kstub_modinfo_license, "GPL");
    EXPECT_STREQ(kstub_modinfo_version, "0.1");
    EXPECT_STREQ(kstub_modinfo_description, "Orvanel PTP auxiliary driver");
}

// Does its own reset, init and exit instead of using the loaded fixture. The checks on nodes,
// class and operations need the module still loaded; those on released resources follow
// kstub_module_exit.
TEST(OvPtpModule, LoadCreatesFiveRootOnlyNodesAndUnloadRemovesThem)
{
    kstub_reset();
    ASSERT_EQ(kstub_module_init(), 0);
    kstub_live l = kstub_live_get();
    EXPECT_EQ(l.regions, 1);
    EXPECT_EQ(l.classes, 1);
    EXPECT_EQ(l.cdevs, 5);
    EXPECT_EQ(l.devices, 5);
    for (unsigned int minor = 0; minor < 5; ++minor) {
        EXPECT_EQ(kstub_device_name(minor), "ov_ptp" + std::to_string(minor));
        EXPECT_EQ(kstub_fops(minor), kstub_fops(0));
    }
    EXPECT_EQ(kstub_fops(5), nullptr);
    struct kstub_class_s *cls = kstub_class();
    ASSERT_NE(cls, nullptr);
    EXPECT_STREQ(cls->name, "ov_ptp");
    ASSERT_NE(cls->devnode, nullptr);
    // Starting at 0777 shows that the callback really replaces the mode. Its null return keeps the
    // default node name, and the second call, with a null mode pointer, must return without
    // writing through it.
    umode_t mode = 0777;
    struct device dev{};
    EXPECT_EQ(cls->devnode(&dev, &mode), nullptr);
    EXPECT_EQ(mode, 0600);
    EXPECT_EQ(cls->devnode(&dev, nullptr), nullptr);

    const struct file_operations *f = kstub_fops(0);
    EXPECT_EQ(f->owner, &kstub_this_module);
    EXPECT_NE(f->open, nullptr);
    EXPECT_NE(f->release, nullptr);
    EXPECT_NE(f->read, nullptr);
    EXPECT_NE(f->write, nullptr);
    EXPECT_NE(f->unlocked_ioctl, nullptr);
    EXPECT_EQ(f->compat_ioctl, nullptr);
    EXPECT_EQ(f->llseek, nullptr);
    EXPECT_EQ(f->poll, nullptr);
    EXPECT_EQ(f->mmap, nullptr);

    const std::string text = printed();
    EXPECT_NE(text.find("ov_ptp [INFO]: Loading Orvanel PTP auxiliary driver - version 0.1 module \n"),
              std::string::npos);
    // An octal escape takes at most three digits, so \0016 is the byte 1 followed by the character
    // 6, the kernel's prefix for the info level. \0011 and \0013 further down mark alert and error
    // lines.
    EXPECT_NE(text.find("\0016ov_ptp: Successfully allocate char device region for device ov_ptp"),
              std::string::npos);
    EXPECT_NE(text.find("\0016ov_ptp: Device class ov_ptp registered correctly\n"), std::string::npos);
    EXPECT_NE(text.find("\0016ov_ptp: Devices created correctly\n"), std::string::npos);

    kstub_module_exit();
    EXPECT_TRUE(allGone());
    EXPECT_EQ(kstub_class(), nullptr);
    EXPECT_NE(printed().find("ov_ptp [INFO]: Exiting Orvanel PTP auxiliary driver - version 0.1 module \n"),
              std::string::npos);
}

// One failure point of the load: the nth call of op, counted from 1, fails with err.
struct InitFault {
    kstub_op op;
    unsigned int nth;
    int err;
    const char *message;
};

class OvPtpInitFault : public ::testing::TestWithParam<InitFault> {};

// Whatever the calls before the failing one obtained must be given back, so the counters are zero,
// no class is left and no minor has a name or operations. The error code must come through
// unchanged: -EEXIST from the third device creation is also the result of init.
TEST_P(OvPtpInitFault, FailsTheLoadAndLeavesNothingBehind)
{
    const InitFault &c = GetParam();
    kstub_reset();
    kstub_fail(c.op, c.nth, c.err);
    EXPECT_EQ(kstub_module_init(), c.err);
    EXPECT_TRUE(allGone()) << "op " << c.op << " call " << c.nth;
    EXPECT_EQ(kstub_class(), nullptr);
    for (unsigned int minor = 0; minor < 5; ++minor) {
        EXPECT_STREQ(kstub_device_name(minor), "");
        EXPECT_EQ(kstub_fops(minor), nullptr);
    }
    EXPECT_NE(printed().find(c.message), std::string::npos) << printed();
    EXPECT_EQ(printed().find("Devices created correctly"), std::string::npos);
}

// Calls count from 1 and minors from 0, so a fault in the third KSTUB_OP_CDEV_ADD must name
// ov_ptp2. The fifth-call rows have four earlier successes of the same kind to undo. The codes
// vary so that a hard-wired return value would show.
INSTANTIATE_TEST_SUITE_P(
    EveryPoint, OvPtpInitFault,
    ::testing::Values(
        InitFault{KSTUB_OP_ALLOC_REGION, 1, -EBUSY, "\0011ov_ptp: Failed to allocate char device region, device=ov_ptp"},
        InitFault{KSTUB_OP_CLASS_CREATE, 1, -ENOMEM, "\0011ov_ptp: Failed to register device class\n"},
        InitFault{KSTUB_OP_CDEV_ADD, 1, -ENOMEM, "\0011ov_ptp: Failed to add char device ov_ptp0"},
        InitFault{KSTUB_OP_CDEV_ADD, 2, -ENOMEM, "\0011ov_ptp: Failed to add char device ov_ptp1"},
        InitFault{KSTUB_OP_CDEV_ADD, 3, -EBUSY, "\0011ov_ptp: Failed to add char device ov_ptp2"},
        InitFault{KSTUB_OP_CDEV_ADD, 4, -ENOMEM, "\0011ov_ptp: Failed to add char device ov_ptp3"},
        InitFault{KSTUB_OP_CDEV_ADD, 5, -ENOMEM, "\0011ov_ptp: Failed to add char device ov_ptp4"},
        InitFault{KSTUB_OP_DEVICE_CREATE, 1, -ENOMEM, "\0011ov_ptp: Failed to create device ov_ptp0"},
        InitFault{KSTUB_OP_DEVICE_CREATE, 2, -ENOMEM, "\0011ov_ptp: Failed to create device ov_ptp1"},
        InitFault{KSTUB_OP_DEVICE_CREATE, 3, -EEXIST, "\0011ov_ptp: Failed to create device ov_ptp2"},
        InitFault{KSTUB_OP_DEVICE_CREATE, 4, -ENOMEM, "\0011ov_ptp: Failed to create device ov_ptp3"},
        InitFault{KSTUB_OP_DEVICE_CREATE, 5, -ENOMEM, "\0011ov_ptp: Failed to create device ov_ptp4"}));

TEST(OvPtpModule, LoadsAgainAfterAFailedLoad)
{
    kstub_reset();
    kstub_fail(KSTUB_OP_DEVICE_CREATE, 4, -ENOMEM);
    ASSERT_EQ(kstub_module_init(), -ENOMEM);
    // There is no reset between the two loads, so this one starts from whatever state the failed
    // one left behind.
    ASSERT_EQ(kstub_module_init(), 0);
    EXPECT_EQ(kstub_live_get().devices, 5);
    kstub_module_exit();
    EXPECT_TRUE(allGone());
}

using OvPtpFile = OvPtpLoaded;

// Read returns 0, which a caller sees as end of file, and write returns 0, reporting no byte as
// taken. Buffer and offset must stay as they were.
TEST_F(OvPtpFile, OpenReleaseReadAndWriteDoNothing)
{
    struct inode ino{};
    struct file f{};
    char buf[8] = "abcdefg";
    loff_t off = 0;
    for (unsigned int minor = 0; minor < 5; ++minor) {
        const struct file_operations *ops = kstub_fops(minor);
        EXPECT_EQ(ops->open(&ino, &f), 0);
        EXPECT_EQ(ops->read(&f, buf, sizeof buf, &off), 0);
        EXPECT_EQ(ops->write(&f, buf, sizeof buf, &off), 0);
        EXPECT_EQ(ops->release(&ino, &f), 0);
    }
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(off, 0);
}

using OvPtpPpsRead = OvPtpLoaded;

TEST_F(OvPtpPpsRead, ReturnsTheLatchedTimeAndKeepsIdAndPadding)
{
    const int32_t id = kvt_TestClockIdOfFd(3);
    // The reader delivers one count of nanoseconds, which the module splits: 1700000000123456789
    // divided by 1000000000 gives 1700000000 seconds with 123456789 left. The pad value is a
    // marker that shows whether the copy back preserves that field.
    kstub_pps_program(0, 1700000000123456789ULL);
    OvPtpPpsTime rec{id, 0xDEADBEEFu, -1, -1};
    EXPECT_EQ(ioctl(kOvPtpPpsTimeRead, &rec), 0);
    EXPECT_EQ(rec.ptp_clk_id, id);
    EXPECT_EQ(rec.pad, 0xDEADBEEFu);
    EXPECT_EQ(rec.tv_sec, 1700000000);
    EXPECT_EQ(rec.tv_nsec, 123456789);
    EXPECT_EQ(kstub_pps_calls(), 1u);
    EXPECT_EQ(kstub_pps_last_clock(), id);
}

// The split must use unsigned arithmetic. The largest 64-bit value, 18446744073709551615, gives
// 18446744073 seconds and 709551615 nanoseconds; read as signed it would be -1 and give 0 seconds
// and -1 nanosecond.
TEST_F(OvPtpPpsRead, NanosecondsAboveTheSignedRangeStaySecondsAndNanoseconds)
{
    kstub_pps_program(0, 0xFFFFFFFFFFFFFFFFULL);
    OvPtpPpsTime rec{kvt_TestClockIdOfFd(0), 0, 0, 0};
    EXPECT_EQ(ioctl(kOvPtpPpsTimeRead, &rec), 0);
    EXPECT_EQ(rec.tv_sec, 18446744073LL);
    EXPECT_EQ(rec.tv_nsec, 709551615);
}

class OvPtpClockIds : public OvPtpLoaded, public ::testing::WithParamInterface<int32_t> {};

// A dynamic clock id, made from a file descriptor, is negative and has 3 in its low three bits.
// 0x7FFFFFFB has those bits but is positive; -6 is negative but its low bits are 2. The reader is
// programmed to succeed, so -EINVAL has to come from a check ahead of it.
TEST_P(OvPtpClockIds, AnIdThatIsNoDynamicClockIsRefused)
{
    kstub_pps_program(0, 5);
    OvPtpPpsTime rec{GetParam(), 7, 11, 13};
    EXPECT_EQ(ioctl(kOvPtpPpsTimeRead, &rec), -EINVAL);
    EXPECT_EQ(rec.ptp_clk_id, GetParam());
    EXPECT_EQ(rec.pad, 7u);
    EXPECT_EQ(rec.tv_sec, 11);
    EXPECT_EQ(rec.tv_nsec, 13);
    EXPECT_EQ(kstub_pps_calls(), 0u);
}

/* 0 (the one the hardware driver refuses), the static clocks, positive ids
 * with the dynamic-clock low bits, and negative ids of other kinds (process
 * and thread CPU clocks). */
INSTANTIATE_TEST_SUITE_P(Table, OvPtpClockIds, ::testing::Values(0, 1, 4, 11, 3, 0x7FFFFFFB, -8, -6, -2, INT32_MIN));

TEST_F(OvPtpPpsRead, AReaderFailureComesBackUnchangedAndTheRecordIsNotWritten)
{
    // The positive 7 is included because a nonzero result of the reader means failure whatever its
    // sign, and is handed on untranslated. The 99 nanoseconds programmed with it must not reach
    // the record.
    for (int code : {-EIO, -ENODEV, 7, -1}) {
        kstub_pps_program(code, 99);
        OvPtpPpsTime rec{kvt_TestClockIdOfFd(5), 1, 2, 3};
        EXPECT_EQ(ioctl(kOvPtpPpsTimeRead, &rec), static_cast<long>(code));
        EXPECT_EQ(rec.pad, 1u);
        EXPECT_EQ(rec.tv_sec, 2);
        EXPECT_EQ(rec.tv_nsec, 3);
    }
}

TEST_F(OvPtpPpsRead, ABufferOutsideUserSpaceIsAFaultWithoutAReaderCall)
{
    OvPtpPpsTime rec{kvt_TestClockIdOfFd(5), 0, 0, 0};
    // Only byte 23 lies outside user space, so an address check that looked just at the start of
    // the record would let this through.
    kstub_user_outside(reinterpret_cast<char *>(&rec) + 23, 1);
    EXPECT_EQ(ioctl(kOvPtpPpsTimeRead, &rec), -EFAULT);
    EXPECT_EQ(kstub_pps_calls(), 0u);
}

TEST_F(OvPtpPpsRead, ABufferThatFaultsOnReadIsAFaultWithoutAReaderCall)
{
    OvPtpPpsTime rec{kvt_TestClockIdOfFd(5), 0, 0, 0};
    kstub_user_fault(reinterpret_cast<char *>(&rec) + 16, 8);
    EXPECT_EQ(ioctl(kOvPtpPpsTimeRead, &rec), -EFAULT);
    EXPECT_EQ(kstub_pps_calls(), 0u);
}

TEST_F(OvPtpPpsRead, ABufferThatFaultsOnTheCopyBackIsAFault)
{
    kstub_pps_program(0, 1000000001);
    OvPtpPpsTime rec{kvt_TestClockIdOfFd(5), 0, 0, 0};
    // Reading works and only writing bytes 20 to 23 faults, so the failure comes after the time
    // was fetched. Hence one reader call is expected, against none when the copy in fails.
    kstub_user_fault_on_write(reinterpret_cast<char *>(&rec) + 20, 4);
    EXPECT_EQ(ioctl(kOvPtpPpsTimeRead, &rec), -EFAULT);
    EXPECT_EQ(kstub_pps_calls(), 1u);
}

TEST_F(OvPtpPpsRead, ANullArgumentIsAFault)
{
    kstub_user_outside(nullptr, 4096);
    EXPECT_EQ(ioctl(kOvPtpPpsTimeRead, nullptr), -EFAULT);
    EXPECT_EQ(kstub_pps_calls(), 0u);
}

using OvPtpIoctl = OvPtpLoaded;

TEST_F(OvPtpIoctl, AnUnknownCommandIsRefusedWithAnAlertLine)
{
    for (unsigned int cmd : {0x125u, 0u, 0x122u, 0xC0185401u}) {
        OvPtpPpsTime rec{kvt_TestClockIdOfFd(1), 0, 0, 0};
        EXPECT_EQ(ioctl(cmd, &rec), -EINVAL);
        char want[64];
        snprintf(want, sizeof want, "\0011ov_ptp: Error unknown ioctl cmd 0x%X", cmd);
        const std::string text = printed();
        const size_t at = text.find(want);
        ASSERT_NE(at, std::string::npos) << want;
        const size_t end = at + strlen(want);
        // The number must end the message: next comes either the end of the log or the byte 1 that
        // opens the following line's prefix. A newline would fail.
        EXPECT_TRUE(end == text.size() || text[end] == '\001') << "no line end after the command";
    }
    EXPECT_EQ(kstub_pps_calls(), 0u);
}

using OvPtpHwConfig = OvPtpLoaded;

std::vector<kstub_reg_access> regLog()
{
    std::vector<kstub_reg_access> v(64);
    const size_t n = kstub_reg_log(v.data(), v.size());
    // Cuts the 64 entries to the number logged. Without the minimum, a larger count would make
    // resize append zeroed entries that look like accesses.
    v.resize(std::min<size_t>(n, v.size()));
    return v;
}

TEST_F(OvPtpHwConfig, ProgramsThePtpBtsAndGpioBlocksInOrder)
{
    kstub_reg_preset(KSTUB_BLOCK_PTP, 0xF00, 0xFFFFFFFFFFFFFFFFULL);
    kstub_reg_preset(KSTUB_BLOCK_BTS, 0x0, 0xFFFFFFFFFFFFFFFFULL);
    EXPECT_EQ(ioctl(kOvPtpHwConfig, nullptr), 0);

    // Fields are cleared, then set. From ones, the low 16 bits lose 0xFCFC, leaving 0x0303, and
    // 0x107 makes them 0x0307; the bits above stay ones. The same two steps give
    // 0xFFFFFFFEDFE3FE41 for the BTS register.
    const uint64_t clockCfg = (0xFFFFFFFFFFFFFFFFULL & ~0xFCFCULL) | 0x107ULL;
    const uint64_t pllCtl = (0xFFFFFFFFFFFFFFFFULL & ~0x1301C01FFULL) | 0x10000841ULL;
    // Order counts as well as value: the two preset registers are read once before they are
    // written, the others are written outright.
    const std::vector<kstub_reg_access> want = {
        {KSTUB_BLOCK_PTP, 0xF00, 0xFFFFFFFFFFFFFFFFULL, false},
        {KSTUB_BLOCK_PTP, 0xF00, clockCfg, true},
        {KSTUB_BLOCK_PTP, 0xF18, 0x0000000100690690ULL, true},
        {KSTUB_BLOCK_PTP, 0xF50, 0, true},
        {KSTUB_BLOCK_PTP, 0xF58, 0, true},
        {KSTUB_BLOCK_PTP, 0xF60, 0x1DCD650000000000ULL, true},
        {KSTUB_BLOCK_PTP, 0xF68, 0x1DCD650000000000ULL, true},
        {KSTUB_BLOCK_BTS, 0x0, 0xFFFFFFFFFFFFFFFFULL, false},
        {KSTUB_BLOCK_BTS, 0x0, pllCtl, true},
        {KSTUB_BLOCK_GPIO, 0x4D0, 0x0000000005060000ULL, true},
        {KSTUB_BLOCK_GPIO, 0x4D8, 0x0000000002510000ULL, true},
    };
    const std::vector<kstub_reg_access> got = regLog();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].block, want[i].block) << i;
        EXPECT_EQ(got[i].offset, want[i].offset) << i;
        EXPECT_EQ(got[i].value, want[i].value) << i;
        EXPECT_EQ(got[i].write, want[i].write) << i;
    }
    EXPECT_EQ(clockCfg & 0xFCULL, 0x04ULL) << "BTS reference clock in the first source field";
    // This is the window mapped with ioremap for the BTS registers; the PTP and GPIO blocks are
    // mapped through their PCI devices.
    EXPECT_EQ(kstub_ioremap_phys(), 0x87E012000000ULL);
    EXPECT_EQ(kstub_ioremap_size(), 0x2000UL);
    EXPECT_EQ(kstub_live_get().pciRefs, 0);
    EXPECT_EQ(kstub_live_get().mappings, 0);

    const std::string text = printed();
    EXPECT_NE(text.find("ov_ptp: Mapping PTP module base="), std::string::npos);
    char line[96];
    snprintf(line, sizeof line, "ov_ptp: PTP_CLOCK_CFG=0x%llX\n", static_cast<unsigned long long>(clockCfg));
    EXPECT_NE(text.find(line), std::string::npos);
    snprintf(line, sizeof line, "ov_ptp: BTS_PLL_CTL=0x%llX\n", static_cast<unsigned long long>(pllCtl));
    EXPECT_NE(text.find(line), std::string::npos);
    EXPECT_NE(text.find("ov_ptp: GPIO_BIT_CFG+EXT_CLK_IN_PIN*8[0x4D0]=0x5060000\n"), std::string::npos);
    EXPECT_NE(text.find("ov_ptp: GPIO_BIT_CFG+TSTMP_IN_PIN*8[0x4D8]=0x2510000\n"), std::string::npos);
}

// The capability check has to precede the hardware work: no register access is logged and no
// address reached ioremap.
TEST_F(OvPtpHwConfig, NeedsTheAdministratorCapability)
{
    kstub_capable_set(false);
    EXPECT_EQ(ioctl(kOvPtpHwConfig, nullptr), -EPERM);
    EXPECT_TRUE(regLog().empty());
    EXPECT_EQ(kstub_ioremap_phys(), 0ULL);
}

struct HwFault {
    const char *name;
    unsigned int missingDevice; /* 0: none */
    kstub_op failOp;            /* KSTUB_OP_COUNT: none */
    unsigned int failNth;
    long result;
    bool ptpWritten;
    bool btsWritten;
    bool gpioWritten;
    const char *message;
};

class OvPtpHwFault : public OvPtpLoaded, public ::testing::WithParamInterface<HwFault> {};

// The set-up runs three steps, PTP, BTS and GPIO. One that fails logs its message, releases what
// it holds and lets the next run. The ioctl result follows the GPIO step: a failure in the first
// two still gives 0, one in the last gives -ENODEV.
TEST_P(OvPtpHwFault, EachStepReleasesWhatItTookAndTheNextStillRuns)
{
    const HwFault &c = GetParam();
    if (c.missingDevice != 0)
        kstub_pci_present(c.missingDevice, false);
    if (c.failOp != KSTUB_OP_COUNT)
        kstub_fail(c.failOp, c.failNth, 0);
    EXPECT_EQ(ioctl(kOvPtpHwConfig, nullptr), c.result);
    bool ptp = false, bts = false, gpio = false;
    // Reads are skipped because the PTP and BTS steps read a register before changing it; a block
    // counts as programmed once something was written to it.
    for (const kstub_reg_access &a : regLog()) {
        if (!a.write)
            continue;
        ptp |= a.block == KSTUB_BLOCK_PTP;
        bts |= a.block == KSTUB_BLOCK_BTS;
        gpio |= a.block == KSTUB_BLOCK_GPIO;
    }
    EXPECT_EQ(ptp, c.ptpWritten);
    EXPECT_EQ(bts, c.btsWritten);
    EXPECT_EQ(gpio, c.gpioWritten);
    EXPECT_EQ(kstub_live_get().pciRefs, 0);
    EXPECT_EQ(kstub_live_get().mappings, 0);
    EXPECT_NE(printed().find(c.message), std::string::npos) << printed();
}

// PTP and GPIO share one mapping call, so failing its first use hits PTP and its second GPIO,
// while BTS has ioremap to itself. The lambda makes name part of the test name, so names must be
// unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, OvPtpHwFault,
    ::testing::Values(
        HwFault{"NoPtpDevice", 0xA00C, KSTUB_OP_COUNT, 0, 0, false, true, true,
                "\0013ov_ptp:Error PCI device not found, PTP[Vendor=0x177D,Dev_id=0xA00C]\n"},
        HwFault{"PtpMapFails", 0, KSTUB_OP_PCI_IOREMAP_BAR, 1, 0, false, true, true,
                "\0013ov_ptp:Error memory mapping PCI device,[Vendor=0x177D,Dev_id=0xA00C]\n"},
        HwFault{"BtsMapFails", 0, KSTUB_OP_IOREMAP, 1, 0, true, false, true,
                "\0013ov_ptp: Error memory maping BTS module"},
        HwFault{"NoGpioDevice", 0xA00A, KSTUB_OP_COUNT, 0, -ENODEV, true, true, false,
                "\0013ov_ptp:Error PCI device not found, PTP[Vendor=0x177D,Dev_id=0xA00A]\n"},
        HwFault{"GpioMapFails", 0, KSTUB_OP_PCI_IOREMAP_BAR, 2, -ENODEV, true, true, false,
                "\0013ov_ptp:Error memory mapping PCI device,[Vendor=0x177D,Dev_id=0xA00A]\n"}),
    [](const ::testing::TestParamInfo<HwFault> &i) { return std::string(i.param.name); });

} // namespace
