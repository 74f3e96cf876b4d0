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
#include "kvt_PtpAddr.h"
#include "kvt_PtpControl.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpFmt.h"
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

/* The current data set, times, manual switch, grant limits and lookups
 * refuse a bad handle, a NULL out pointer, a type they do not cover and a
 * manual switch they cannot make, and change nothing then. */
TEST_F(PtpClockSettings, QueryAndLimitRefusals)
{
    kvt_PtpCurrentDsS cds{};
    kvt_TimeStampS t{};
    kvt_BooleanE valid = KVT_FALSE;
    uint32_t value = 0;
    uint32_t totals[KVT_PTP_NUM_MSG_TYPES] = {};
    const kvt_PtpPortAddressS master = kvt_TestIpv4(10, 0, 1, 7);
    kvt_PtpPortAddressS bad = master;
    bad.addressLength = 0;
    struct Case {
        const char *name;
        std::function<kvt_StatusE()> call;
        kvt_StatusE expected;
    };
    const std::vector<Case> cases = {
        {"current DS, bad handle", [&] { return kvt_PtpClockCurrentDsGet(1, &cds); }, KVT_PARAMETER_INVALID},
        {"current DS, NULL", [] { return kvt_PtpClockCurrentDsGet(0, nullptr); }, KVT_INVALID_POINTER},
        {"TAI, bad handle", [&] { return kvt_PtpClockTaiGet(1, &t); }, KVT_PARAMETER_INVALID},
        {"TAI, NULL", [] { return kvt_PtpClockTaiGet(0, nullptr); }, KVT_INVALID_POINTER},
        {"UTC, NULL", [] { return kvt_PtpClockUtcGet(0, nullptr); }, KVT_INVALID_POINTER},
        {"UTC valid, NULL flag", [&] { return kvt_PtpClockUtcValidGet(0, &t, nullptr); }, KVT_INVALID_POINTER},
        {"UTC valid, NULL time", [&] { return kvt_PtpClockUtcValidGet(0, nullptr, &valid); }, KVT_INVALID_POINTER},
        {"manual switch, NULL", [] { return kvt_PtpClockManualSwitch(0, nullptr); }, KVT_INVALID_POINTER},
        {"manual switch, bad address", [&] { return kvt_PtpClockManualSwitch(0, &bad); }, KVT_PARAMETER_INVALID},
        {"manual switch, revertive", [&] { return kvt_PtpClockManualSwitch(0, &master); }, KVT_INVALID_OPERATION},
        {"manual switch, bad handle", [&] { return kvt_PtpClockManualSwitch(1, &master); }, KVT_PARAMETER_INVALID},
        {"grant count, Follow_Up", [&] { return kvt_PtpClockUniNegGrantCountGet(0, 8, &value); }, KVT_PARAMETER_INVALID},
        {"grant count, NULL", [] { return kvt_PtpClockUniNegGrantCountGet(0, 0, nullptr); }, KVT_INVALID_POINTER},
        {"grant limit get, Delay_Req", [&] { return kvt_PtpClockUniNegGrantLimitGet(0, 1, &value); }, KVT_PARAMETER_INVALID},
        {"grant limit get, NULL", [] { return kvt_PtpClockUniNegGrantLimitGet(0, 0, nullptr); }, KVT_INVALID_POINTER},
        {"grant limit set, Signaling", [] { return kvt_PtpClockUniNegGrantLimitSet(0, 12, 3); }, KVT_PARAMETER_INVALID},
        {"grant limit set, bad handle", [] { return kvt_PtpClockUniNegGrantLimitSet(1, 0, 3); }, KVT_PARAMETER_INVALID},
        {"pps limit, type 4", [] { return kvt_PtpClockUniNegPpsLimitSet(0, 4, 3); }, KVT_PARAMETER_INVALID},
        {"pps limit, type 7", [] { return kvt_PtpClockUniNegPpsLimitSet(0, 7, 3); }, KVT_PARAMETER_INVALID},
        {"pps limit, type 14", [] { return kvt_PtpClockUniNegPpsLimitSet(0, 14, 3); }, KVT_PARAMETER_INVALID},
        {"pps limit, bad handle", [] { return kvt_PtpClockUniNegPpsLimitSet(1, 0, 3); }, KVT_PARAMETER_INVALID},
        {"totals, no negotiating port", [&] { return kvt_PtpClockMsgTypeTotalsGet(0, totals); }, KVT_NOT_SUPPORTED},
        {"totals, NULL", [] { return kvt_PtpClockMsgTypeTotalsGet(0, nullptr); }, KVT_INVALID_POINTER},
        {"clock slot, NULL", [] { return kvt_PtpClockPtrGet(nullptr); }, KVT_INVALID_POINTER},
        {"first stream, NULL", [] { return kvt_PtpClockFirstStreamGet(nullptr); }, KVT_INVALID_POINTER},
        {"servers, no stream", [&] { return kvt_PtpStreamServerCountGet(99, &value, &value); }, KVT_PARAMETER_INVALID},
        {"servers, NULL", [&] { return kvt_PtpStreamServerCountGet(s->handle, nullptr, &value); }, KVT_INVALID_POINTER},
    };
    const kvt_PtpClockCreateS before = read([&] { return clock->config; });
    for (const Case &c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.name;
    const kvt_PtpClockCreateS after = read([&] { return clock->config; });
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    read([&] {
        for (const kvt_PtpClockUniNegGrantS &g : clock->uniNegGrant)
            EXPECT_EQ(g.limit, KVT_PTP_UNI_NEG_NO_LIMIT);
        EXPECT_EQ(clock->manualSwitch.fmtIndex, -1);
        return 0;
    });
    for (uint32_t type : {4u, 5u, 6u, 7u})
        EXPECT_EQ(totals[type], 0u);
}

/* The clock's time comes from the hardware command; UTC takes the offset
 * of the time properties in use off (a negative offset adds), and the
 * valid flag is theirs. */
kvt_TimeStampS hwNow{};
kvt_StatusE hwNowCmd(kvt_PtpHwCmdE cmd, void *data)
{
    if (cmd == KVT_PTP_HW_CMD_CLOCK_TIME_GET)
        static_cast<kvt_PtpHwCmdTimeGetS *>(data)->time = hwNow;
    return KVT_OK;
}
kvt_StatusE hwFailCmd(kvt_PtpHwCmdE, void *) { return KVT_ERROR; }

TEST_F(PtpClockSettings, TimesFollowTheClockAndItsUtcOffset)
{
    hwNow = kvt_TimeStampS{};
    hwNow.secondsField.hi = 0x0001;
    hwNow.secondsField.lo = 1000;
    hwNow.nanosecondsField = 500;
    ASSERT_EQ(kvt_PtpClockHwCmdFnSet(0, hwNowCmd), KVT_OK);
    struct Case {
        int16_t offset;
        kvt_BooleanE valid;
        uint32_t utcLo;
    };
    for (const Case &c : {Case{37, KVT_TRUE, 963}, Case{0, KVT_FALSE, 1000}, Case{-5, KVT_TRUE, 1005}}) {
        read([&] {
            clock->timePropertiesDS.currentUtcOffset = c.offset;
            clock->timePropertiesDS.currentUtcOffsetValid = c.valid;
            return 0;
        });
        kvt_TimeStampS tai{}, utc{}, utc2{};
        kvt_BooleanE valid = KVT_FALSE;
        ASSERT_EQ(kvt_PtpClockTaiGet(0, &tai), KVT_OK);
        EXPECT_EQ(memcmp(&tai, &hwNow, sizeof tai), 0);
        ASSERT_EQ(kvt_PtpClockUtcGet(0, &utc), KVT_OK);
        EXPECT_EQ(utc.secondsField.hi, 0x0001u) << c.offset;
        EXPECT_EQ(utc.secondsField.lo, c.utcLo) << c.offset;
        EXPECT_EQ(utc.nanosecondsField, 500u) << c.offset;
        ASSERT_EQ(kvt_PtpClockUtcValidGet(0, &utc2, &valid), KVT_OK);
        EXPECT_EQ(memcmp(&utc, &utc2, sizeof utc), 0);
        EXPECT_EQ(valid, c.valid);
    }
    /* A failing command: its status, the flag untouched. */
    ASSERT_EQ(kvt_PtpClockHwCmdFnSet(0, hwFailCmd), KVT_OK);
    kvt_TimeStampS t{};
    kvt_BooleanE valid = KVT_FALSE;
    EXPECT_EQ(kvt_PtpClockTaiGet(0, &t), KVT_HW_CMD_FAILED);
    EXPECT_EQ(kvt_PtpClockUtcValidGet(0, &t, &valid), KVT_HW_CMD_FAILED);
    EXPECT_EQ(valid, KVT_FALSE);
    ASSERT_EQ(kvt_PtpClockHwCmdFnSet(0, kvt_TestHwCmd), KVT_OK);
}

TEST_F(PtpClockSettings, CurrentDataSetIsConverted)
{
    read([&] {
        clock->currentDS.stepsRemoved = 3;
        clock->currentDS.offsetFromMaster.nanosecondsField = 250;
        clock->currentDS.meanPathDelay.nanosecondsField = 1000 | KVT_PTP_TS_SIGN_BIT; /* -1000 ns */
        return 0;
    });
    kvt_PtpCurrentDsS cds{};
    ASSERT_EQ(kvt_PtpClockCurrentDsGet(0, &cds), KVT_OK);
    EXPECT_EQ(cds.stepsRemoved, 3);
    EXPECT_EQ(cds.offsetFromMaster.hi, 0u);
    EXPECT_EQ(cds.offsetFromMaster.lo, 250u << 16);
    const int64_t delay = static_cast<int64_t>((static_cast<uint64_t>(cds.meanPathDelay.hi) << 32) | cds.meanPathDelay.lo);
    EXPECT_EQ(delay, -1000 * 65536);
}

/* The manual switch target is only set to the address of a qualified
 * foreign master record, and only in non-revertive selection. */
TEST_F(PtpClockSettings, ManualSwitchNeedsAQualifiedRecord)
{
    const kvt_PtpPortAddressS a = kvt_TestIpv4(10, 0, 1, 7);
    const kvt_PtpPortAddressS b = kvt_TestIpv4(10, 0, 1, 8);
    ASSERT_EQ(kvt_PtpClockRevertiveEnSet(0, KVT_FALSE), KVT_OK);
    EXPECT_EQ(kvt_PtpClockManualSwitch(0, &a), KVT_PARAMETER_INVALID) << "empty table";
    read([&] {
        kvt_PtpFmtS *fmt = kvt_PtpFmtOfClock(clock);
        EXPECT_GE(fmt->maxRecords, 2);
        fmt->records[0] = kvt_PtpFmtRecordS{};
        fmt->records[0].stream = s;
        fmt->records[0].foreignAddress = a;
        fmt->records[0].qualified = 0;
        fmt->records[1] = kvt_PtpFmtRecordS{};
        fmt->records[1].stream = s;
        fmt->records[1].foreignAddress = b;
        fmt->records[1].qualified = 1;
        fmt->activeCount = 2;
        return 0;
    });
    const kvt_PtpPortAddressS none = kvt_TestIpv4(10, 0, 1, 9);
    EXPECT_EQ(kvt_PtpClockManualSwitch(0, &none), KVT_PARAMETER_INVALID) << "no record of the address";
    EXPECT_EQ(kvt_PtpClockManualSwitch(0, &a), KVT_PARAMETER_INVALID) << "record not qualified";
    EXPECT_EQ(read([&] { return clock->manualSwitch.fmtIndex; }), -1);
    ASSERT_EQ(kvt_PtpClockManualSwitch(0, &b), KVT_OK);
    read([&] {
        EXPECT_EQ(clock->manualSwitch.fmtIndex, 1);
        EXPECT_EQ(kvt_PtpPortAddressCompare(&clock->manualSwitch.portAddress, &b), 0);
        return 0;
    });
    /* Revertive again: refused before the table is looked at. */
    ASSERT_EQ(kvt_PtpClockRevertiveEnSet(0, KVT_TRUE), KVT_OK);
    EXPECT_EQ(kvt_PtpClockManualSwitch(0, &b), KVT_INVALID_OPERATION);
    read([&] { return clock->fmt->activeCount = 0; });
}

TEST_F(PtpClockSettings, SlotFirstStreamAndServerCounts)
{
    kvt_PtpClockS *c = nullptr;
    ASSERT_EQ(kvt_PtpClockPtrGet(&c), KVT_OK);
    EXPECT_EQ(c, clock);
    kvt_PtpStreamS *first = nullptr;
    ASSERT_EQ(kvt_PtpClockFirstStreamGet(&first), KVT_OK);
    EXPECT_EQ(first, s);

    uint32_t mcast = 9, ucast = 9;
    ASSERT_EQ(kvt_PtpStreamServerCountGet(s->handle, &mcast, &ucast), KVT_OK);
    EXPECT_EQ(mcast, 0u) << "empty foreign master table";
    EXPECT_EQ(ucast, 0u);
    read([&] {
        kvt_PtpFmtOfClock(clock)->records[0] = kvt_PtpFmtRecordS{};
        clock->fmt->records[0].stream = s;
        clock->fmt->activeCount = 1;
        return 0;
    });
    ASSERT_EQ(kvt_PtpStreamServerCountGet(s->handle, &mcast, &ucast), KVT_OK);
    EXPECT_EQ(mcast, 1u);
    read([&] { return s->config.unicast = KVT_TRUE; });
    ASSERT_EQ(kvt_PtpStreamServerCountGet(s->handle, &mcast, &ucast), KVT_OK);
    EXPECT_EQ(mcast, 0u);
    EXPECT_EQ(ucast, 1u);
    read([&] {
        s->config.unicast = KVT_FALSE;
        return clock->fmt->activeCount = 0;
    });

    /* No stream left: NULL. */
    kvt_PtpStreamDeleteS del{};
    ASSERT_EQ(kvt_PtpStreamDelete(s->handle, &del), KVT_OK);
    first = s;
    ASSERT_EQ(kvt_PtpClockFirstStreamGet(&first), KVT_OK);
    EXPECT_EQ(first, nullptr);
}

} // namespace
