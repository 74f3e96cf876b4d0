/* Single settings of a running clock: each setter's refusals (status, and
 * nothing changed) and its effect on a clock with its task, a port and a
 * stream; the class settings reach the clock through its task; forcing the
 * parent onto a stream or back to the local clock; the path trace list
 * read with the caller's room honoured; the lookups. */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "kvt_OsMsgQ.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpClockDs.h"
#include "kvt_PtpClockSettings.h"
#include "kvt_PtpControl.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpStream.h"
#include "kvt_TestPtpPort.h"

namespace {

const uint8_t OWN_ID[8] = {0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};

class PtpClockSettings : public kvt_TestPtpClockFixture {
protected:
    kvt_PtpPortS *p = nullptr;
    kvt_PtpStreamS *s = nullptr;

    void SetUp() override
    {
        kvt_TestPtpClockFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        const kvt_PtpPortHandleT ph = portCreate(kvt_TestPortRecord(1));
        p = port(ph);
        ASSERT_NE(p, nullptr);
        s = stream(streamCreate(kvt_TestStreamRecord(ph, 1)));
        ASSERT_NE(s, nullptr);
    }

    template <class Fn>
    auto read(Fn fn)
    {
        Lock l(clock);
        return fn();
    }

    /* Waits until the clock task has handled everything posted so far. */
    void drain()
    {
        ASSERT_TRUE(kvt_TestWaitUntil([&] { return osMsgQNumMsgs(clock->msgQ) == 0; }));
        Lock l(clock);
    }
};

/* Every setter refuses a bad handle, a boolean above 1 and an out-of-range
 * value with its status, and the clock's configuration is left as it was. */
TEST_F(PtpClockSettings, RefusalsLeaveTheClockUnchanged)
{
    const kvt_PtpClockCreateS before = read([&] { return clock->config; });
    const uint32_t flagsBefore = read([&] { return clock->bmcaFlags; });
    kvt_BooleanE flag = KVT_FALSE;
    struct Case {
        const char *name;
        std::function<kvt_StatusE()> call;
        kvt_StatusE expected;
    };
    const std::vector<Case> cases = {
        {"type, bad handle", [] { return kvt_PtpClockTypeSet(1, 0); }, KVT_PARAMETER_INVALID},
        {"enabled, bad handle", [&] { return kvt_PtpClockEnabledGet(1, &flag); }, KVT_PARAMETER_INVALID},
        {"enabled, NULL", [] { return kvt_PtpClockEnabledGet(0, nullptr); }, KVT_INVALID_POINTER},
        {"max steps, bad handle", [] { return kvt_PtpClockMaxStepsRemovedSet(1, 3); }, KVT_PARAMETER_INVALID},
        {"sync uncertain, boolean 2", [] { return kvt_PtpClockSyncUncertainEnable(0, 2); }, KVT_PARAMETER_INVALID},
        {"sync uncertain, bad handle", [] { return kvt_PtpClockSyncUncertainEnable(1, KVT_TRUE); }, KVT_PARAMETER_INVALID},
        {"sync uncertain get, NULL clock", [&] { return kvt_PtpClockSyncUncertainGet(nullptr, &flag); }, KVT_INVALID_POINTER},
        {"sync uncertain get, NULL out", [&] { return kvt_PtpClockSyncUncertainGet(clock, nullptr); }, KVT_INVALID_POINTER},
        {"ingress class, bad handle", [] { return kvt_PtpClockIngressClockClassSet(1, 6); }, KVT_PARAMETER_INVALID},
        {"egress class, bad handle", [] { return kvt_PtpClockEgressClockClassSet(1, 6); }, KVT_PARAMETER_INVALID},
        {"egress trigger 2", [] { return kvt_PtpClockEgressClassUpdateTriggerSet(0, 2); }, KVT_PARAMETER_INVALID},
        {"egress trigger, bad handle", [] { return kvt_PtpClockEgressClassUpdateTriggerSet(1, 1); }, KVT_PARAMETER_INVALID},
        {"revertive, boolean 2", [] { return kvt_PtpClockRevertiveEnSet(0, 2); }, KVT_PARAMETER_INVALID},
        {"revertive, bad handle", [] { return kvt_PtpClockRevertiveEnSet(1, KVT_FALSE); }, KVT_PARAMETER_INVALID},
        {"use prev class, boolean 2", [] { return kvt_PtpClockUsePrevClassSet(0, 2); }, KVT_PARAMETER_INVALID},
        {"stack initial, boolean 2", [] { return kvt_PtpClockStackInitialRequestSet(0, 2); }, KVT_PARAMETER_INVALID},
        {"stack initial, bad handle", [] { return kvt_PtpClockStackInitialRequestSet(1, KVT_TRUE); }, KVT_PARAMETER_INVALID},
        {"stacked TLV, boolean 2", [] { return kvt_PtpClockStackedTlvEnSet(0, 2); }, KVT_PARAMETER_INVALID},
        {"BMCA flag get, bit 6", [&] { return kvt_PtpClockBmcaFlagGet(0, 6, &flag); }, KVT_PARAMETER_INVALID},
        {"BMCA flag get, NULL", [] { return kvt_PtpClockBmcaFlagGet(0, 1, nullptr); }, KVT_INVALID_POINTER},
        {"BMCA flag clear, bit 6", [] { return kvt_PtpClockBmcaFlagClear(0, 6); }, KVT_PARAMETER_INVALID},
        {"BMCA flag clear, bit 0xFFFFFFFF", [] { return kvt_PtpClockBmcaFlagClear(0, 0xFFFFFFFFu); }, KVT_PARAMETER_INVALID},
        {"BMCA flag clear, bad handle", [] { return kvt_PtpClockBmcaFlagClear(1, 0); }, KVT_PARAMETER_INVALID},
        {"BMCA trigger 4", [] { return kvt_PtpClockBmcaUpdateTriggerSet(0, 4); }, KVT_PARAMETER_INVALID},
        {"BMCA timer, bad handle", [] { return kvt_PtpClockBmcaUpdateTimerSet(1, 4); }, KVT_PARAMETER_INVALID},
        {"path trace, boolean 2", [] { return kvt_PtpClockPathTraceEnable(0, 2); }, KVT_PARAMETER_INVALID},
        {"ext path trace, NULL list", [] { return kvt_PtpClockExtPathTraceListSet(0, 2, nullptr); }, KVT_INVALID_POINTER},
        {"force slave, no stream 99", [] { return kvt_PtpClockForceSlaveStreamSet(0, 99); }, KVT_PARAMETER_INVALID},
        {"force slave, bad clock", [] { return kvt_PtpClockForceSlaveStreamSet(1, KVT_PTP_FORCE_SLAVE_LOCAL); }, KVT_PARAMETER_INVALID},
    };
    const int queued = osMsgQNumMsgs(clock->msgQ);
    for (const Case &c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.name;
    EXPECT_EQ(osMsgQNumMsgs(clock->msgQ), queued) << "a refused setter posts nothing";
    const kvt_PtpClockCreateS after = read([&] { return clock->config; });
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    EXPECT_EQ(read([&] { return clock->bmcaFlags; }), flagsBefore);
}

TEST_F(PtpClockSettings, DirectSettingsTakeEffect)
{
    ASSERT_EQ(kvt_PtpClockMaxStepsRemovedSet(0, 17), KVT_OK);
    ASSERT_EQ(kvt_PtpClockUsePrevClassSet(0, KVT_TRUE), KVT_OK);
    ASSERT_EQ(kvt_PtpClockStackInitialRequestSet(0, KVT_TRUE), KVT_OK);
    ASSERT_EQ(kvt_PtpClockStackInitialRequestSet(0, KVT_TRUE), KVT_OK) << "unchanged value";
    ASSERT_EQ(kvt_PtpClockStackedTlvEnSet(0, KVT_TRUE), KVT_OK);
    read([&] {
        EXPECT_EQ(clock->config.maxStepsRemoved, 17);
        EXPECT_EQ(clock->config.uncalibrated.usePrevClass, KVT_TRUE);
        EXPECT_EQ(clock->stackInitialRequest, KVT_TRUE);
        EXPECT_EQ(p->config.unicastNegotiation.stackedTlvEn, KVT_TRUE);
        return 0;
    });
    ASSERT_EQ(kvt_PtpClockStackedTlvEnSet(0, KVT_FALSE), KVT_OK);
    EXPECT_EQ(read([&] { return p->config.unicastNegotiation.stackedTlvEn; }), KVT_FALSE);

    /* Revertive selection back on forgets the manual switch target. */
    ASSERT_EQ(kvt_PtpClockRevertiveEnSet(0, KVT_FALSE), KVT_OK);
    read([&] {
        clock->manualSwitch.fmtIndex = 2;
        clock->manualSwitch.portAddress = kvt_TestIpv4(10, 0, 0, 9);
        return 0;
    });
    ASSERT_EQ(kvt_PtpClockRevertiveEnSet(0, KVT_TRUE), KVT_OK);
    read([&] {
        EXPECT_EQ(clock->config.bmca.revertiveEn, KVT_TRUE);
        EXPECT_EQ(clock->manualSwitch.fmtIndex, -1);
        const kvt_PtpPortAddressS zero{};
        EXPECT_EQ(memcmp(&clock->manualSwitch.portAddress, &zero, sizeof zero), 0);
        return 0;
    });

    kvt_BooleanE enabled = KVT_FALSE;
    ASSERT_EQ(kvt_PtpClockEnabledGet(0, &enabled), KVT_OK);
    EXPECT_EQ(enabled, KVT_TRUE) << "one port";
}

TEST_F(PtpClockSettings, ClockTypeFollowsThePortCount)
{
    struct Case {
        uint16_t configured;
        uint16_t given;
        uint16_t expected;
    };
    /* One port: ordinary bit set, boundary bit cleared; a configured type
     * is kept whatever is given. */
    for (const Case &c : {Case{0, 0x0002, 0x0001}, Case{0, 0x0100, 0x0101}, Case{0x2002, 0x0001, 0x2002}}) {
        read([&] { return clock->config.clockType = c.configured; });
        ASSERT_EQ(kvt_PtpClockTypeSet(0, c.given), KVT_OK);
        EXPECT_EQ(read([&] { return clock->clockType; }), c.expected) << c.given;
    }
    read([&] { return clock->config.clockType = 0; });
    portCreate(kvt_TestPortRecord(2));
    ASSERT_EQ(kvt_PtpClockTypeSet(0, 0x0101), KVT_OK);
    EXPECT_EQ(read([&] { return clock->clockType; }), 0x0102) << "two ports: boundary";
}

TEST_F(PtpClockSettings, ClassSettingsReachTheClockThroughItsTask)
{
    ASSERT_EQ(kvt_PtpClockIngressClockClassSet(0, 7), KVT_OK);
    ASSERT_EQ(kvt_PtpClockEgressClockClassSet(0, 165), KVT_OK);
    ASSERT_EQ(kvt_PtpClockEgressClassUpdateTriggerSet(0, 1), KVT_OK);
    drain();
    read([&] {
        EXPECT_EQ(clock->config.ingressClockClass, 7);
        EXPECT_EQ(clock->config.egressClockClass, 165);
        EXPECT_EQ(clock->config.egressClassUpdateTrigger, 1u);
        EXPECT_STREQ(clock->changeReason, "SET_CLOCK_PARAM");
        return 0;
    });
}

TEST_F(PtpClockSettings, BmcaFlagsAndUpdateMachinery)
{
    for (uint32_t bit = 0; bit < KVT_PTP_BMCA_FLAG_NUM; ++bit) {
        kvt_BooleanE set = KVT_FALSE;
        ASSERT_EQ(kvt_PtpClockBmcaFlagGet(0, bit, &set), KVT_OK);
        EXPECT_EQ(set, KVT_TRUE) << bit;
    }
    ASSERT_EQ(kvt_PtpClockBmcaFlagClear(0, KVT_PTP_BMCA_FLAG_PU), KVT_OK);
    kvt_BooleanE pu = KVT_TRUE;
    ASSERT_EQ(kvt_PtpClockBmcaFlagGet(0, KVT_PTP_BMCA_FLAG_PU, &pu), KVT_OK);
    EXPECT_EQ(pu, KVT_FALSE);
    EXPECT_EQ(read([&] { return clock->bmcaFlags; }), KVT_PTP_BMCA_FLAGS_ALL & ~(1u << KVT_PTP_BMCA_FLAG_PU));

    ASSERT_EQ(kvt_PtpClockBmcaUpdateTriggerSet(0, 2), KVT_OK);
    ASSERT_EQ(kvt_PtpClockBmcaUpdateTimerSet(0, 5), KVT_OK);
    read([&] {
        EXPECT_EQ(clock->config.bmca.updateTrigger, 2u);
        EXPECT_EQ(clock->config.bmca.updateTimerSec, 5u);
        return 0;
    });
}

TEST_F(PtpClockSettings, SyncUncertainFlag)
{
    kvt_BooleanE flag = KVT_TRUE;
    read([&] { return clock->timePropertiesDS.synchronizationUncertain = KVT_TRUE; });
    EXPECT_EQ(read([&] { return kvt_PtpClockSyncUncertainGet(clock, &flag); }), KVT_OK);
    EXPECT_EQ(flag, KVT_FALSE) << "not enabled";
    ASSERT_EQ(kvt_PtpClockSyncUncertainEnable(0, KVT_TRUE), KVT_OK);
    read([&] { return kvt_PtpClockSyncUncertainGet(clock, &flag); });
    EXPECT_EQ(flag, KVT_TRUE);
    read([&] { return clock->timePropertiesDS.synchronizationUncertain = KVT_FALSE; });
    read([&] { return kvt_PtpClockSyncUncertainGet(clock, &flag); });
    EXPECT_EQ(flag, KVT_FALSE);
    /* An UNCALIBRATED grandmaster stream makes it uncertain. */
    read([&] {
        clock->gmStream = s;
        s->state = KVT_PTP_STREAM_STATE_UNCALIBRATED;
        kvt_PtpClockSyncUncertainGet(clock, &flag);
        clock->gmStream = nullptr;
        s->state = KVT_PTP_STREAM_STATE_INITIALIZING;
        return 0;
    });
    EXPECT_EQ(flag, KVT_TRUE);
}

TEST_F(PtpClockSettings, PathTraceListHonoursTheCallersRoom)
{
    kvt_PtpClockIdentityT ids[4]{};
    uint16_t size = 4;
    EXPECT_EQ(kvt_PtpClockPathTraceListGet(0, &size, ids), KVT_FEATURE_DISABLED);
    EXPECT_EQ(size, 0);
    size = 4;
    EXPECT_EQ(kvt_PtpClockPathTraceListGet(0, &size, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(kvt_PtpClockPathTraceListGet(0, nullptr, ids), KVT_INVALID_POINTER);

    ASSERT_EQ(kvt_PtpClockPathTraceEnable(0, KVT_TRUE), KVT_OK);
    const kvt_PtpClockIdentityT two[2] = {{1, 1, 1, 1, 1, 1, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2}};
    read([&] { return kvt_PtpClockPathTraceListUpdate(&clock->pathTraceList, 2, two); });

    struct Case {
        uint16_t room;
        kvt_StatusE expected;
        uint16_t size;
    };
    for (const Case &c : {Case{2, KVT_INVALID_OPERATION, 0}, Case{1, KVT_INVALID_OPERATION, 0},
                          Case{0, KVT_INVALID_OPERATION, 0}, Case{0xFFFF, KVT_INVALID_OPERATION, 0},
                          Case{3, KVT_OK, 3}, Case{4, KVT_OK, 3}}) {
        kvt_PtpClockIdentityT *out = new kvt_PtpClockIdentityT[c.room == 0xFFFF ? 1 : (c.room == 0 ? 1 : c.room)];
        size = c.room;
        EXPECT_EQ(kvt_PtpClockPathTraceListGet(0, &size, out), c.expected) << c.room;
        EXPECT_EQ(size, c.size) << c.room;
        if (c.expected == KVT_OK) {
            EXPECT_EQ(memcmp(out[0], two[0], 8), 0);
            EXPECT_EQ(memcmp(out[1], two[1], 8), 0);
            EXPECT_EQ(memcmp(out[2], OWN_ID, 8), 0) << "own identity last";
        }
        delete[] out;
    }

    /* Disabling frees the list in use. */
    ASSERT_EQ(kvt_PtpClockPathTraceEnable(0, KVT_FALSE), KVT_OK);
    read([&] {
        EXPECT_EQ(clock->pathTraceList.count, 0);
        EXPECT_EQ(clock->pathTraceList.entries, nullptr);
        return 0;
    });

    ASSERT_EQ(kvt_PtpClockExtPathTraceListSet(0, 2, two), KVT_OK);
    read([&] {
        EXPECT_EQ(clock->extPathTraceList.count, 2);
        EXPECT_EQ(memcmp(clock->extPathTraceList.entries[1], two[1], 8), 0);
        return kvt_PtpClockPathTraceListShow(&clock->extPathTraceList);
    });
    ASSERT_EQ(kvt_PtpClockExtPathTraceListSet(0, 0, nullptr), KVT_OK);
    EXPECT_EQ(kvt_PtpClockPathTraceListShow(nullptr), KVT_INVALID_POINTER);
}

TEST_F(PtpClockSettings, ForceSlaveRefusesAStreamOfAnotherClock)
{
    /* A stream whose port belongs to no clock of this handle is refused
     * and nothing is posted. */
    const int queued = osMsgQNumMsgs(clock->msgQ);
    kvt_PtpClockS *owner = read([&] { return std::exchange(p->clock, nullptr); });
    EXPECT_EQ(kvt_PtpClockForceSlaveStreamSet(0, s->handle), KVT_NOT_ELIGIBLE);
    read([&] { return p->clock = owner; });
    EXPECT_EQ(osMsgQNumMsgs(clock->msgQ), queued);
}

TEST_F(PtpClockSettings, LookupsByProfileAndIdentity)
{
    kvt_PtpClockS *c = nullptr;
    EXPECT_EQ(kvt_PtpClockDataGetForProfile(0, clock->config.profile, &c), KVT_OK);
    EXPECT_EQ(c, clock);
    c = nullptr;
    EXPECT_EQ(kvt_PtpClockDataGetForProfile(0, clock->config.profile + 1, &c), KVT_NOT_SUPPORTED);
    EXPECT_EQ(c, clock) << "still returned";
    EXPECT_EQ(kvt_PtpClockDataGetForProfile(1, 0, &c), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpClockDataGetForProfile(0, 0, nullptr), KVT_INVALID_POINTER);

    EXPECT_EQ(kvt_PtpClockDataGetByIdentity(OWN_ID, &c), KVT_OK);
    EXPECT_EQ(c, clock);
    const uint8_t other[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(kvt_PtpClockDataGetByIdentity(other, &c), KVT_TABLE_ENTRY_NOT_FOUND);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(kvt_PtpClockDataGetByIdentity(nullptr, &c), KVT_INVALID_POINTER);
}

} // namespace
