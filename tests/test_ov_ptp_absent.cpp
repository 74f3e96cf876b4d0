/* The ov_ptp kernel module in user space on a kernel without the OcteonTX2
 * PTP driver: the module links (its reference to the PPS reader is weak)
 * and a PPS read answers -ENODEV. */
#include "kvt_TestOvPtp.h"

extern "C" int otx2_ptp_pps_read(clockid_t clk_id, u64 *ns) __attribute__((weak));

namespace {

using OvPtpWithoutReader = OvPtpLoaded;

TEST_F(OvPtpWithoutReader, TheReaderIsAbsentAndAReadAnswersNoDevice)
{
    EXPECT_EQ(&otx2_ptp_pps_read, nullptr);
    OvPtpPpsTime rec{kvt_TestClockIdOfFd(3), 9, 8, 7};
    EXPECT_EQ(ioctl(kOvPtpPpsTimeRead, &rec), -ENODEV);
    EXPECT_EQ(rec.pad, 9u);
    EXPECT_EQ(rec.tv_sec, 8);
    EXPECT_EQ(rec.tv_nsec, 7);
}

TEST_F(OvPtpWithoutReader, ABadClockIdIsStillRefusedFirst)
{
    OvPtpPpsTime rec{0, 0, 0, 0};
    EXPECT_EQ(ioctl(kOvPtpPpsTimeRead, &rec), -EINVAL);
}

TEST_F(OvPtpWithoutReader, TheHardwareSetUpDoesNotNeedTheReader)
{
    EXPECT_EQ(ioctl(kOvPtpHwConfig, nullptr), 0);
}

} // namespace
