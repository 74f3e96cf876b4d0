/* Every line of every PTP show command goes to the diagnostics stream when
 * it is set: with the stream set, a clock of each profile that has show
 * hooks (path trace on, an egress override set) is shown by all the
 * commands, found or missing objects alike, and nothing of theirs reaches
 * standard output (only the engine's trace lines of the failed look-ups,
 * which a product's log file takes) while what the engine's own show
 * routines print (egress overrides,
 * parent data set, timer list, path trace, foreign and unicast master
 * tables, the profile's clock, port and stream data) lands in the stream.
 * Without the stream the same lines go to standard output. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kvt_DebugPtp.h"
#include "kvt_DebugPtpDs.h"
#include "kvt_DebugPtpDump.h"
#include "kvt_DebugPtpTables.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpClockSettings.h"
#include "kvt_PtpEgressOverride.h"
#include "kvt_PtpProfile.h"
#include "kvt_TestDiagOut.h"
#include "kvt_TestPtpProfileClock.h"

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

/* out less the trace lines (printed with "\r\n"). */
std::string untraced(const std::string &out)
{
    std::string rest;
    for (size_t pos = 0; pos < out.size();) {
        size_t end = out.find('\n', pos);
        end = end == std::string::npos ? out.size() : end + 1;
        const std::string line = out.substr(pos, end - pos);
        if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0)
            rest += line;
        pos = end;
    }
    return rest;
}

class DebugPtpShowOut : public kvt_TestProfileClockFixture {
protected:
    /* Every show command, on the clock's objects and on missing ones. The
     * last-message dump is left out: it prints on standard output by rule. */
    void showAll()
    {
        const kvt_PtpPortHandleT ph = p->handle;
        const kvt_PtpStreamHandleT sh = s->handle;
        const std::vector<std::function<void()>> commands = {
            [&] { kvt_DebugClockDataSet(0); },
            [&] { kvt_DebugClockDataSet(1); },
            [&] { kvt_DebugPortDataSet(ph); },
            [&] { kvt_DebugPortDataSet(4); },
            [&] { kvt_DebugStreamDataSet(sh); },
            [&] { kvt_DebugStreamDataSet(127); },
            [&] { kvt_DebugStreamSubStateHistory(sh); },
            [&] { kvt_DebugStreamEgressAnncShow(sh); },
            [&] { kvt_DebugStreamEgressAnncShow(127); },
            [&] { kvt_DebugStreamEgressOverrideSet(sh, 0, 7); },
            [&] { kvt_DebugPtpClockProfileShow(0); },
            [&] { kvt_DebugPtpClockProfileShow(1); },
            [&] { kvt_DebugPtpAll(); },
            [&] { kvt_DebugPtpStreamPointerList(0); },
            [&] { kvt_DebugPtpStreamPointerList(1); },
            [&] { kvt_DebugPtpProductInfo(); },
            [&] { kvt_DebugPtpBuildInfo(); },
            [&] { kvt_DebugPtpStreamCounters(sh, 0); },
            [&] { kvt_DebugPtpStreamCountersClear(sh); },
            [&] { kvt_DebugPtpAllStreamStats(); },
            [&] { kvt_DebugPtpStreamTsRecord(sh, 255, 1); },
            [&] { kvt_DebugPtpPortAcceptableMasterTable(ph); },
            [&] { kvt_DebugPtpPortAcceptableSlaveTable(ph); },
            [&] { kvt_DebugPtpPortGrantTable(ph); },
            [&] { kvt_DebugPtpPortContracts(ph); },
            [&] { kvt_DebugPtpClockUnicastServiceLimits(0); },
            [&] { kvt_DebugPtpPortFmt(ph); },
            [&] { kvt_DebugPtpClockFmt(0); },
            [&] { kvt_DebugPtpPortUmt(ph); },
            [&] { kvt_DebugPtpPortUmt(3); },
        };
        for (const auto &command : commands)
            command();
    }

    /* The first line of what a profile show hook prints by itself (on
     * standard output, no stream given), or "" when the row has none. */
    std::string hookHeading(const std::function<void()> &hook)
    {
        CaptureStdout();
        {
            Lock l(clock);
            hook();
        }
        const std::string text = GetCapturedStdout();
        const size_t start = text.find_first_not_of('\n');
        return start == std::string::npos ? "" : text.substr(start, text.find('\n', start) - start);
    }
};

TEST_F(DebugPtpShowOut, EveryLineOfEveryShowCommandGoesToTheStream)
{
    for (kvt_PtpProfileE profile : {KVT_PTP_PROFILE_DEFAULT_E2E, KVT_PTP_PROFILE_G8265_1, KVT_PTP_PROFILE_G8275_1_V2,
                                    KVT_PTP_PROFILE_G8275_2, KVT_PTP_PROFILE_C37_238_2017, KVT_PTP_PROFILE_802_1AS,
                                    KVT_PTP_PROFILE_IEC_61850_9_3, KVT_PTP_PROFILE_SMPTE, KVT_PTP_PROFILE_AES_R16}) {
        SCOPED_TRACE("profile " + std::to_string(profile));
        start(profile);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(KVT_OK, kvt_PtpClockPathTraceEnable(0, KVT_TRUE));
        kvt_PtpEgressOverrideValueU priority1{};
        priority1.u8 = 9;
        ASSERT_EQ(KVT_OK, kvt_PtpClockEgressOverrideSet(0, KVT_PTP_EGRESS_OVERRIDE_PRIORITY1, &priority1));
        const std::string clockHook = hookHeading([&] { kvt_PtpProfileClockDataShow(clock); });
        const std::string portHook = hookHeading([&] { kvt_PtpProfilePortDataShow(p); });
        const std::string streamHook = hookHeading([&] { kvt_PtpProfileStreamDataShow(s); });

        std::string shown;
        {
            kvt_TestDiagOut diag;
            ASSERT_TRUE(diag.ok());
            CaptureStdout();
            showAll();
            EXPECT_EQ(untraced(GetCapturedStdout()), "");
            shown = diag.text();
        }
        for (const char *line : {"\nEgress Override Param:   Override   Value\n", "   Priority1:      T        9\n",
                                 "\nEgress Override Param:   Override    Value\n", "Parent port identity: ",
                                 "   Number of Entries: ", "FMT for PTP Clock (0) : Number of Entries",
                                 ": Unicast Master Table\n",
                                 "kvt_DebugPtpPortUmt: call to kvt_PtpUmtShow() failed="})
            EXPECT_THAT(shown, HasSubstr(line));
        for (const std::string &heading : {clockHook, portHook, streamHook})
            if (!heading.empty()) {
                EXPECT_THAT(shown, HasSubstr(heading + "\n"));
            }

        /* Without the stream the lines are on standard output. */
        CaptureStdout();
        kvt_DebugClockDataSet(0);
        const std::string plain = GetCapturedStdout();
        EXPECT_THAT(plain, HasSubstr("\n-------- Clock data set --------\n"));
        EXPECT_THAT(plain, HasSubstr("Parent port identity: "));
        if (!clockHook.empty()) {
            EXPECT_THAT(plain, HasSubstr(clockHook + "\n"));
        }
        TearDown();
    }
}

} // namespace
