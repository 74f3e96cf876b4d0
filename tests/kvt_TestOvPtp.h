/* Shared pieces of the ov_ptp module tests: the ioctl record as user space
 * sees it, the commands, and a fixture that loads the module (compiled
 * against the kernel stand-ins of kstub/) and unloads it again. */
#ifndef KVT_TEST_OV_PTP_H
#define KVT_TEST_OV_PTP_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "kvt_KernelStub.h"

struct OvPtpPpsTime {
    int32_t ptp_clk_id;
    uint32_t pad;
    int64_t tv_sec;
    int64_t tv_nsec;
};
static_assert(sizeof(OvPtpPpsTime) == 24);

constexpr unsigned int kOvPtpPpsTimeRead = 0x123;
constexpr unsigned int kOvPtpHwConfig = 0x124;

/* Dynamic POSIX clock id of descriptor fd. */
constexpr int32_t kvt_TestClockIdOfFd(int fd)
{
    return static_cast<int32_t>((static_cast<uint32_t>(~fd) << 3) | 3u);
}

class OvPtpLoaded : public ::testing::Test {
protected:
    void SetUp() override
    {
        kstub_reset();
        ASSERT_EQ(kstub_module_init(), 0);
        fops_ = kstub_fops(0);
        ASSERT_NE(fops_, nullptr);
    }
    void TearDown() override
    {
        kstub_module_exit();
        const kstub_live live = kstub_live_get();
        EXPECT_EQ(live.regions, 0);
        EXPECT_EQ(live.classes, 0);
        EXPECT_EQ(live.cdevs, 0);
        EXPECT_EQ(live.devices, 0);
        EXPECT_EQ(live.pciRefs, 0);
        EXPECT_EQ(live.mappings, 0);
    }
    long ioctl(unsigned int cmd, void *arg)
    {
        struct file f{};
        return fops_->unlocked_ioctl(&f, cmd, reinterpret_cast<unsigned long>(arg));
    }
    const struct file_operations *fops_ = nullptr;
};

#endif
