/* The virtual port of the external ToD input on a real PTP clock 0: only
 * while the host's PTP application record runs, once, with a best-master
 * update that carries it; and made by the ToD engine's external input
 * through the operation the board binds, on a pseudo-terminal. */
#include <gtest/gtest.h>

#include <string>

#include "kvt_OrvPtpAppRecord.h"
#include "kvt_OrvPtpVport.h"
#include "kvt_OrvTodEngine.h"
#include "kvt_PtpPort.h"
#include "kvt_TestPtpClock.h"
#include "kvt_TestTodBoard.h"
#include "kvt_Trace.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

/* The virtual ports of clock 0, copied under its mutex. */
std::vector<kvt_PtpVirtualPortCreateS> virtualPorts()
{
    std::vector<kvt_PtpVirtualPortCreateS> out;
    kvt_PtpClockWithMutex(0, [&](kvt_PtpClockS *clock) {
        kvt_DListS *head = &clock->portList;
        for (kvt_DListS *link = head->next; link != nullptr && link != head; link = link->next) {
            const auto *port = reinterpret_cast<const kvt_PtpPortS *>(reinterpret_cast<const uint8_t *>(link) -
                                                                       offsetof(kvt_PtpPortS, clockLink));
            if (port->isVirtual != KVT_FALSE)
                out.push_back(port->virtualConfig);
        }
        return KVT_OK;
    });
    return out;
}

class OrvPtpVportCreateTest : public kvt_TestClockFixture {
protected:
    void SetUp() override
    {
        kvt_TestClockFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        app_ = OrvPtpAppS{};
        app_.clock[0].inUse = 1;
        app_.clock[0].priority1 = 100;
        app_.clock[0].priority2 = 101;
        OrvPtpAppPortEntryGet(&app_, 1, 1)->streamCfg.localPriority = 9;
        OrvPtpVportOpsSet(nullptr);
        ASSERT_EQ(kvt_OrvTodPtpOpsSet(nullptr), KVT_OK);
    }
    void TearDown() override
    {
        OrvPtpAppSet(nullptr);
        kvt_TraceLevelSet(KVT_TRACE_MOD_BOARD_PTP, 0);
        kvt_TestClockFixture::TearDown();
    }
    OrvPtpAppS app_{};
};

TEST_F(OrvPtpVportCreateTest, RefusedUnlessTheApplicationRunsAndCreatesNothing)
{
    createClock();
    kvt_TraceLevelSet(KVT_TRACE_MOD_BOARD_PTP, 1);
    const struct {
        OrvPtpAppS *record;
        uint32_t runState;
    } cases[] = {{nullptr, 0}, {&app_, 0}, {&app_, 2}, {&app_, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.runState);
        app_.runState = c.runState;
        OrvPtpAppSet(c.record);
        CaptureStdout();
        EXPECT_EQ(KVT_ERROR, OrvPtpVportCreate());
        const std::string out = GetCapturedStdout();
        EXPECT_TRUE(has(out, "OrvPtpVportCreate(): ptpAppSP is NULL or not in running state")) << out;
        EXPECT_TRUE(virtualPorts().empty());
    }
}

TEST_F(OrvPtpVportCreateTest, ARunningApplicationGetsTheExternalTodPortOnClock0AndAnUpdateWithIt)
{
    createClock();
    app_.runState = KVT_ORV_PTP_APP_RUNNING;
    OrvPtpAppSet(&app_);
    kvt_TestEvents::clear();
    ASSERT_EQ(KVT_OK, OrvPtpVportCreate());
    const std::vector<kvt_PtpVirtualPortCreateS> ports = virtualPorts();
    ASSERT_EQ(1u, ports.size());
    const kvt_PtpVirtualPortCreateS &vp = ports[0];
    EXPECT_EQ(6, vp.clockQuality.clockClass);
    EXPECT_EQ(0x20u, vp.clockQuality.clockAccuracy) << "the external ToD input's accuracy";
    EXPECT_EQ(0x4B32, vp.clockQuality.offsetScaledLogVariance);
    EXPECT_EQ(100, vp.priority1);
    EXPECT_EQ(101, vp.priority2);
    EXPECT_EQ(9, vp.localPriority);
    EXPECT_EQ(KVT_FALSE, vp.ptsf) << "enabled for the best-master choice";
    EXPECT_EQ(KVT_TRUE, vp.timeSet);
    /* The forced update lists the virtual port among the candidates. */
    bool withPort = false;
    for (const kvt_TestEvent &e : kvt_TestEvents::all())
        withPort = withPort || (e.id == KVT_PTP_EVENT_BMCA_UPDATE && e.bmcaCandidates >= 1);
    EXPECT_TRUE(withPort);
}

TEST_F(OrvPtpVportCreateTest, WithoutClock0TheEnginesRefusalIsReturned)
{
    app_.runState = KVT_ORV_PTP_APP_RUNNING;
    OrvPtpAppSet(&app_);
    EXPECT_EQ(KVT_PARAMETER_INVALID, OrvPtpVportCreate());
    EXPECT_EQ(KVT_INVALID_POINTER, OrvPtpVirtualPortAdd(0, nullptr, 1));
}

/* The external ToD input of the engine, on its pseudo-terminal: nothing is
 * taken before the application runs; its first call then makes the virtual
 * port through the bound operation, later calls keep the one. */
TEST_F(OrvPtpVportCreateTest, ExternalTodInputMakesThePortOnceThroughTheBoundOperation)
{
    createClock();
    kvt_TestTodBoard tb;
    ASSERT_EQ(OrvSetExtTtyTermio(tb.board().dir().file("ttyS3").c_str()), KVT_OK);
    ASSERT_EQ(kvt_cfg_ext_tod_format(ORV_EXT_TOD_INPUT, ORV_EXT_TOD_FORMAT_T1), KVT_OK);
    kvt_OrvTodEngineS *engine = kvt_OrvTodEngineGet();
    engine->extVportCreated = 0;
    struct Restore {
        kvt_OrvTodEngineS *engine;
        ~Restore()
        {
            kvt_PHXQ_tod_engine_stop();
            engine->extVportCreated = 0;
            engine->prevExtSec = kvt_U64S{0, 0};
        }
    } restore{engine};
    const kvt_OrvTsuTimestampS ts{};

    app_.runState = 2;
    OrvPtpAppSet(&app_);
    EXPECT_EQ(KVT_OK, kvt_ext_tod_in(&ts)) << "not taken, no error";
    EXPECT_EQ(-1, engine->extTodFd);
    EXPECT_EQ(0u, engine->extVportCreated);
    EXPECT_TRUE(virtualPorts().empty());

    app_.runState = KVT_ORV_PTP_APP_RUNNING;
    EXPECT_EQ(KVT_ERROR, kvt_ext_tod_in(&ts)) << "the port is open, nothing to read yet";
    EXPECT_EQ(1u, engine->extVportCreated);
    EXPECT_NE(-1, engine->extTodFd);
    EXPECT_EQ(1u, virtualPorts().size());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(KVT_ERROR, kvt_ext_tod_in(&ts));
    EXPECT_EQ(1u, virtualPorts().size()) << "made once";

    /* The port closes with the engine stop; the flag stays, so no second port. */
    ASSERT_EQ(kvt_PHXQ_tod_engine_stop(), KVT_OK);
    ASSERT_EQ(kvt_cfg_ext_tod_format(ORV_EXT_TOD_INPUT, ORV_EXT_TOD_FORMAT_T1), KVT_OK);
    EXPECT_EQ(KVT_ERROR, kvt_ext_tod_in(&ts));
    EXPECT_EQ(1u, virtualPorts().size());
}

} // namespace
