/* Settings of a running stream: each setter's refusals (bad handle, bad
 * value, wrong profile) leave the stream's configuration as it was; the
 * accepted values are what the running stream uses (its timers evaluated
 * again with them, its clock asked for a best-master update by a mode
 * change); the getters and lookups; the ingress class override as the
 * application's reference selection reaches it. */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "kvt_ExampleRefSelectOps.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpStreamSettings.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpStreamTimer.h"
#include "kvt_PtpTimer.h"
#include "kvt_PtpUniNegGrant.h"
#include "kvt_TestPtpPort.h"

namespace {

class PtpStreamSettings : public kvt_TestPtpClockFixture {
protected:
    kvt_PtpPortHandleT ph = 0;
    kvt_PtpPortS *p = nullptr;
    kvt_PtpStreamS *s = nullptr;
    kvt_PtpStreamHandleT sh = 0;

    void SetUp() override
    {
        kvt_TestPtpClockFixture::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ph = portCreate(kvt_TestPortRecord(1));
        p = port(ph);
        ASSERT_NE(p, nullptr);
        sh = streamCreate(kvt_TestStreamRecord(ph, 1));
        s = stream(sh);
        ASSERT_NE(s, nullptr);
    }

    /* A stream LISTENING on an ACTIVE port: a unicast stream's Announce
     * receipt timer runs with its configured Announce interval. */
    void listen(kvt_PtpStreamS *st)
    {
        Lock l(clock);
        p->operState = KVT_PTP_PORT_OPER_ACTIVE;
        kvt_PtpV2DoStreamState(st);
        kvt_PtpV2DoStreamState(st);
        ASSERT_EQ(st->state, KVT_PTP_STREAM_STATE_LISTENING);
    }

    uint32_t timerSeconds(const kvt_PtpStreamS *st, uint32_t timerId)
    {
        Lock l(clock);
        return kvt_PtpTimerActive(&st->timers[timerId]) == KVT_TRUE ? st->timers[timerId].interval.secondsField.lo : 0;
    }

    kvt_PtpStreamCreateS config()
    {
        Lock l(clock);
        return s->config;
    }
};

/* Every setter refuses a bad handle and a bad value with its status and
 * leaves the stream's configuration byte-identical. */
TEST_F(PtpStreamSettings, RefusalTable)
{
    const auto two = static_cast<kvt_BooleanE>(2);
    const kvt_TimeIntervalT big = KVT_PTP_TIME_INTERVAL_MAX;
    const kvt_TimeIntervalT small = KVT_PTP_TIME_INTERVAL_MIN;
    const kvt_TimeIntervalT fine{0, 0x10000};
    kvt_PtpStreamCreateS cfg{};
    uint32_t u = 0;
    uint8_t u8 = 0;
    uint16_t seq[KVT_PTP_NUM_MSG_TYPES] = {};
    void *ext = nullptr;
    kvt_PtpCurrentDsS cds{};
    kvt_PtpParentDS pds{};
    kvt_PtpStreamS *found = nullptr;
    struct Case {
        const char *name;
        std::function<kvt_StatusE()> call;
        kvt_StatusE expected;
    };
    const std::vector<Case> cases = {
        {"config, NULL", [&] { return kvt_PtpStreamConfigGet(sh, nullptr); }, KVT_INVALID_POINTER},
        {"config, handle 128", [&] { return kvt_PtpStreamConfigGet(128, &cfg); }, KVT_PARAMETER_INVALID},
        {"config, empty slot", [&] { return kvt_PtpStreamConfigGet(99, &cfg); }, KVT_PARAMETER_INVALID},
        {"clock handle, NULL", [&] { return kvt_PtpStreamClockHandleGet(sh, nullptr); }, KVT_INVALID_POINTER},
        {"ext data, NULL", [&] { return kvt_PtpStreamExtDataGet(sh, nullptr); }, KVT_INVALID_POINTER},
        {"ext data, empty slot", [&] { return kvt_PtpStreamExtDataGet(99, &ext); }, KVT_PARAMETER_INVALID},
        {"ingress get, NULL", [&] { return kvt_PtpStreamIngressClockClassGet(sh, nullptr); }, KVT_INVALID_POINTER},
        {"oper state, NULL", [&] { return kvt_PtpStreamOperStateGet(sh, nullptr); }, KVT_INVALID_POINTER},
        {"seq ids, NULL", [&] { return kvt_PtpStreamSeqIdGet(sh, nullptr); }, KVT_INVALID_POINTER},
        {"seq ids, empty slot", [&] { return kvt_PtpStreamSeqIdGet(99, seq); }, KVT_PARAMETER_INVALID},
        {"current DS, NULL", [&] { return kvt_PtpStreamCurrentDsGet(sh, nullptr); }, KVT_INVALID_POINTER},
        {"current DS, empty slot", [&] { return kvt_PtpStreamCurrentDsGet(99, &cds); }, KVT_PARAMETER_INVALID},
        {"parent DS, NULL", [&] { return kvt_PtpStreamParentDsGet(sh, nullptr); }, KVT_INVALID_POINTER},
        {"parent DS, empty slot", [&] { return kvt_PtpStreamParentDsGet(99, &pds); }, KVT_PARAMETER_INVALID},
        {"for profile, empty slot", [&] { return kvt_PtpStreamDataGetForProfile(99, 0, &found); }, KVT_PARAMETER_INVALID},
        {"mode 3", [&] { return kvt_PtpStreamModeSet(sh, 3); }, KVT_PARAMETER_INVALID},
        {"mode, empty slot", [&] { return kvt_PtpStreamModeSet(99, 1); }, KVT_PARAMETER_INVALID},
        {"ingress, empty slot", [&] { return kvt_PtpStreamIngressClockClassSet(99, 6); }, KVT_PARAMETER_INVALID},
        {"egress, handle 200", [&] { return kvt_PtpStreamEgressClockClassSet(200, 6); }, KVT_PARAMETER_INVALID},
        {"max class, empty slot", [&] { return kvt_PtpStreamMaxClockClassSet(99, 6); }, KVT_PARAMETER_INVALID},
        {"uncalibrated, empty slot", [&] { return kvt_PtpStreamUncalibratedIntervalsSet(99, 2); }, KVT_PARAMETER_INVALID},
        {"lock required 2", [&] { return kvt_PtpStreamLockRequiredSet(sh, two); }, KVT_PARAMETER_INVALID},
        {"time required 2", [&] { return kvt_PtpStreamTimeRequiredSet(sh, two); }, KVT_PARAMETER_INVALID},
        {"announce receipt, empty slot", [&] { return kvt_PtpStreamAnncReceiptTimeoutSet(99, 4); }, KVT_PARAMETER_INVALID},
        {"sync receipt, not 802.1AS", [&] { return kvt_PtpStreamSyncReceiptTimeoutSet(sh, 3); }, KVT_INVALID_OPERATION},
        {"monitor timing 2", [&] { return kvt_PtpStreamMonitorTimingSet(sh, two); }, KVT_PARAMETER_INVALID},
        {"monitor multicast 2", [&] { return kvt_PtpStreamMonitorTimingMulticastMasterSet(sh, two); }, KVT_PARAMETER_INVALID},
        {"renew, no negotiation", [&] { return kvt_PtpStreamUniNegRenewSet(sh, 10); }, KVT_PARAMETER_INVALID},
        {"denial retries 256", [&] { return kvt_PtpStreamUniNegDenialRetrySet(sh, 256, 0); }, KVT_PARAMETER_INVALID},
        {"timeout retries 300", [&] { return kvt_PtpStreamUniNegTimeoutRetrySet(sh, 300, 0); }, KVT_PARAMETER_INVALID},
        {"best effort 2", [&] { return kvt_PtpStreamBestEffortEnableSet(sh, 0, two); }, KVT_PARAMETER_INVALID},
        {"best effort type 4", [&] { return kvt_PtpStreamBestEffortEnableSet(sh, 4, KVT_TRUE); }, KVT_PARAMETER_INVALID},
        {"best effort type 14", [&] { return kvt_PtpStreamBestEffortEnableSet(sh, 14, KVT_TRUE); }, KVT_PARAMETER_INVALID},
        {"best effort max type 7", [&] { return kvt_PtpStreamBestEffortIntervalMaxSet(sh, 7, 2); }, KVT_PARAMETER_INVALID},
        {"extension type 4", [&] { return kvt_PtpStreamEventMsgExtensionSet(sh, 4, 2); }, KVT_PARAMETER_INVALID},
        {"extension odd", [&] { return kvt_PtpStreamEventMsgExtensionSet(sh, 0, 3); }, KVT_PARAMETER_INVALID},
        {"extension 1502", [&] { return kvt_PtpStreamEventMsgExtensionSet(sh, 0, 1502); }, KVT_PARAMETER_INVALID},
        {"pad TLV type 8", [&] { return kvt_PtpStreamEventTlvPadLengthSet(sh, 8, 4); }, KVT_PARAMETER_INVALID},
        {"pad TLV 0", [&] { return kvt_PtpStreamEventTlvPadLengthSet(sh, 0, 0); }, KVT_PARAMETER_INVALID},
        {"pad TLV 2", [&] { return kvt_PtpStreamEventTlvPadLengthSet(sh, 0, 2); }, KVT_PARAMETER_INVALID},
        {"pad TLV 5", [&] { return kvt_PtpStreamEventTlvPadLengthSet(sh, 0, 5); }, KVT_PARAMETER_INVALID},
        {"pad TLV 1502", [&] { return kvt_PtpStreamEventTlvPadLengthSet(sh, 0, 1502); }, KVT_PARAMETER_INVALID},
        {"asymmetry, both NULL", [&] { return kvt_PtpStreamDelayAsymmetrySet(sh, nullptr, nullptr); }, KVT_INVALID_POINTER},
        {"asymmetry, ingress max", [&] { return kvt_PtpStreamDelayAsymmetrySet(sh, &big, &fine); }, KVT_PARAMETER_INVALID},
        {"asymmetry, egress min", [&] { return kvt_PtpStreamDelayAsymmetrySet(sh, &fine, &small); }, KVT_PARAMETER_INVALID},
        {"asymmetry, empty slot", [&] { return kvt_PtpStreamDelayAsymmetrySet(99, &fine, nullptr); }, KVT_PARAMETER_INVALID},
        {"asymmetry ns, isIngress 2", [&] { return kvt_PtpStreamDelayAsymmetryNsSet(sh, two, 5); }, KVT_PARAMETER_INVALID},
        {"grant allow, type 14", [&] { return kvt_PtpStreamGrantMsgTypeAllow(sh, 14); }, KVT_PARAMETER_INVALID},
        {"interval, Delay_Req", [&] { return kvt_PtpStreamLogIntervalSet(sh, 1, 0); }, KVT_PARAMETER_INVALID},
        {"interval, Follow_Up", [&] { return kvt_PtpStreamLogIntervalSet(sh, 8, 0); }, KVT_PARAMETER_INVALID},
        {"announce interval, empty slot", [&] { return kvt_PtpStreamLogAnnounceIntervalSet(99, 0); }, KVT_PARAMETER_INVALID},
    };
    const kvt_PtpStreamCreateS before = config();
    for (const Case &c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.name;
    const kvt_PtpStreamCreateS after = config();
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    (void)u;
    (void)u8;
}

/* Accepted values land in the running stream's configuration. */
TEST_F(PtpStreamSettings, SettersTakeEffect)
{
    ASSERT_EQ(kvt_PtpStreamIngressClockClassSet(sh, 84), KVT_OK);
    ASSERT_EQ(kvt_PtpStreamEgressClockClassSet(sh, 88), KVT_OK);
    ASSERT_EQ(kvt_PtpStreamMaxClockClassSet(sh, 140), KVT_OK);
    ASSERT_EQ(kvt_PtpStreamUncalibratedIntervalsSet(sh, 3), KVT_OK);
    ASSERT_EQ(kvt_PtpStreamLockRequiredSet(sh, KVT_TRUE), KVT_OK);
    ASSERT_EQ(kvt_PtpStreamTimeRequiredSet(sh, KVT_TRUE), KVT_OK);
    ASSERT_EQ(kvt_PtpStreamMonitorTimingSet(sh, KVT_TRUE), KVT_OK);
    ASSERT_EQ(kvt_PtpStreamMonitorTimingMulticastMasterSet(sh, KVT_TRUE), KVT_OK);
    ASSERT_EQ(kvt_PtpStreamBestEffortEnableSet(sh, KVT_PTP_V2_MSG_ANNOUNCE, KVT_TRUE), KVT_OK);
    ASSERT_EQ(kvt_PtpStreamBestEffortIntervalMaxSet(sh, KVT_PTP_V2_MSG_SYNC, -2), KVT_OK);
    ASSERT_EQ(kvt_PtpStreamUniNegDenialRetrySet(sh, 3, 30), KVT_OK);
    ASSERT_EQ(kvt_PtpStreamUniNegTimeoutRetrySet(sh, 0xFFFFFFFFu, 0), KVT_OK);
    ASSERT_EQ(kvt_PtpStreamGrantMsgTypeAllow(sh, KVT_PTP_V2_MSG_SYNC), KVT_OK);
    const kvt_PtpStreamCreateS c = config();
    EXPECT_EQ(c.ingressClockClass, 84);
    EXPECT_EQ(c.egressClockClass, 88);
    EXPECT_EQ(c.maxClockClass, 140);
    EXPECT_EQ(c.uncalibratedIntervals, 3);
    EXPECT_EQ(c.lockRequired, KVT_TRUE);
    EXPECT_EQ(c.timeRequired, KVT_TRUE);
    EXPECT_EQ(c.monitorTiming, KVT_TRUE);
    EXPECT_EQ(c.monitorTimingMulticastMaster, KVT_TRUE);
    EXPECT_EQ(c.bestEffort[KVT_PTP_V2_MSG_ANNOUNCE].enabled, KVT_TRUE);
    EXPECT_EQ(c.bestEffort[KVT_PTP_V2_MSG_SYNC].intervalMax, -2);
    EXPECT_EQ(c.retryDenial.retries, 3u);
    EXPECT_EQ(c.retryDenial.lockoutSec, 30u);
    uint8_t cls = 0;
    ASSERT_EQ(kvt_PtpStreamIngressClockClassGet(sh, &cls), KVT_OK);
    EXPECT_EQ(cls, 84);
    {
        Lock l(clock);
        EXPECT_EQ(s->unicastData.rx[0].counters.denialsRemaining, 3) << "request counters start again";
        EXPECT_EQ(kvt_PtpPortGrantTblMsgAllowed(p, &c.destAddr, KVT_PTP_V2_MSG_SYNC), KVT_TRUE);
    }

    /* Event padding: 0 and 1500 extend; the pad TLV takes 4 to 1500. */
    struct Pad {
        bool tlv;
        uint16_t length;
        kvt_StatusE expected;
    };
    for (const Pad &pad : {Pad{false, 0, KVT_OK}, Pad{false, 1500, KVT_OK}, Pad{true, 4, KVT_OK},
                           Pad{true, 1500, KVT_OK}, Pad{true, 2, KVT_PARAMETER_INVALID}}) {
        const kvt_StatusE st = pad.tlv ? kvt_PtpStreamEventTlvPadLengthSet(sh, KVT_PTP_V2_MSG_DELAY_REQ, pad.length)
                                       : kvt_PtpStreamEventMsgExtensionSet(sh, KVT_PTP_V2_MSG_SYNC, pad.length);
        EXPECT_EQ(st, pad.expected) << pad.tlv << " " << pad.length;
        if (st == KVT_OK) {
            const kvt_PtpStreamCreateS now = config();
            EXPECT_EQ(pad.tlv ? now.eventTlvPadLength[KVT_PTP_V2_MSG_DELAY_REQ] : now.eventMsgExtension[KVT_PTP_V2_MSG_SYNC],
                      pad.length);
        }
    }

    /* Delay asymmetry in ns: sign-extended, scaled by 2^16; one side at a time. */
    ASSERT_EQ(kvt_PtpStreamDelayAsymmetryNsSet(sh, KVT_TRUE, 100), KVT_OK);
    ASSERT_EQ(kvt_PtpStreamDelayAsymmetryNsSet(sh, KVT_FALSE, -1), KVT_OK);
    kvt_PtpStreamCreateS d = config();
    EXPECT_EQ(d.ingressDelay.hi, 0u);
    EXPECT_EQ(d.ingressDelay.lo, 100u << 16);
    EXPECT_EQ(d.egressDelay.hi, 0xFFFFFFFFu);
    EXPECT_EQ(d.egressDelay.lo, 0xFFFF0000u);
    const kvt_TimeIntervalT two{0, 2u << 16};
    ASSERT_EQ(kvt_PtpStreamDelayAsymmetrySet(sh, nullptr, &two), KVT_OK);
    d = config();
    EXPECT_EQ(d.ingressDelay.lo, 100u << 16) << "kept";
    EXPECT_EQ(d.egressDelay.lo, 2u << 16);
}

/* Receipt time-outs and intervals are what the running stream's timers use
 * from the setter on. */
TEST_F(PtpStreamSettings, TimersFollowTheSettings)
{
    kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph, 5);
    sc.unicast = KVT_TRUE;
    const kvt_PtpStreamHandleT uh = streamCreate(sc);
    kvt_PtpStreamS *u = stream(uh);
    ASSERT_NE(u, nullptr);
    listen(u);
    EXPECT_EQ(timerSeconds(u, ANNOUNCE_RECEIPT_TIMER), 6u) << "3 x 2^1";
    ASSERT_EQ(kvt_PtpStreamAnncReceiptTimeoutSet(uh, 5), KVT_OK);
    EXPECT_EQ(timerSeconds(u, ANNOUNCE_RECEIPT_TIMER), 10u);
    ASSERT_EQ(kvt_PtpStreamLogAnnounceIntervalSet(uh, 2), KVT_OK);
    EXPECT_EQ(timerSeconds(u, ANNOUNCE_RECEIPT_TIMER), 20u);
    {
        Lock l(clock);
        EXPECT_EQ(u->config.announceReceiptTimeout, 5);
        EXPECT_EQ(u->config.logAnnounceInterval, 2);
    }

    ASSERT_EQ(kvt_PtpStreamLogMinPdelayReqIntervalSet(sh, 3), KVT_OK);
    ASSERT_EQ(kvt_PtpStreamLogIntervalSet(sh, KVT_PTP_V2_MSG_DELAY_RESP, -2), KVT_OK);
    ASSERT_EQ(kvt_PtpStreamLogIntervalSet(sh, KVT_PTP_V2_MSG_SYNC, -3), KVT_OK);
    Lock l(clock);
    EXPECT_EQ(s->config.logMinPdelayReqInterval, 3);
    EXPECT_EQ(s->msgInterval[KVT_PTP_V2_MSG_PDELAY_REQ].current, 3);
    EXPECT_EQ(s->config.logMinDelayReqInterval, -2);
    EXPECT_EQ(s->msgInterval[KVT_PTP_V2_MSG_DELAY_REQ].current, -2);
    EXPECT_EQ(s->config.logSyncInterval, -3);
}

/* The Sync receipt time-out is an 802.1AS setting of at least 2. */
TEST_F(PtpStreamSettings, SyncReceiptTimeoutOfAnIeee802p1Stream)
{
    {
        Lock l(clock);
        clock->config.profile = KVT_PTP_PROFILE_802_1AS;
    }
    EXPECT_EQ(kvt_PtpStreamSyncReceiptTimeoutSet(sh, 1), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpStreamSyncReceiptTimeoutSet(sh, 2), KVT_OK);
    EXPECT_EQ(config().syncReceiptTimeout, 2);
    Lock l(clock);
    clock->config.profile = KVT_PTP_PROFILE_DEFAULT_E2E;
}

/* A mode that conflicts with the clock is set with a warning, and every
 * mode change asks for a best-master update. */
TEST_F(PtpStreamSettings, ModeChangeReachesTheBestMasterUpdate)
{
    {
        Lock l(clock);
        clock->defaultDS.slaveOnly = KVT_TRUE;
    }
    kvt_TestEvents::instance().clear();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(kvt_PtpStreamModeSet(sh, KVT_PTP_STREAM_MODE_MASTER_ONLY), KVT_OK);
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Stream MASTER_ONLY Override may conflict with SLAVE_ONLY Clock operation."), std::string::npos)
        << out;
    EXPECT_EQ(config().mode, KVT_PTP_STREAM_MODE_MASTER_ONLY);
    EXPECT_TRUE(kvt_TestWaitUntil([] { return !kvt_TestEvents::instance().of(KVT_PTP_EVENT_BMCA_UPDATE).empty(); }));
    ASSERT_EQ(kvt_PtpStreamModeSet(sh, KVT_PTP_STREAM_MODE_USE_BMC), KVT_OK);
    EXPECT_EQ(config().mode, KVT_PTP_STREAM_MODE_USE_BMC);
    Lock l(clock);
    clock->defaultDS.slaveOnly = KVT_FALSE;
}

TEST_F(PtpStreamSettings, GettersAndLookups)
{
    kvt_PtpStreamCreateS cfg{};
    ASSERT_EQ(kvt_PtpStreamConfigGet(sh, &cfg), KVT_OK);
    EXPECT_EQ(memcmp(&cfg, &s->config, sizeof cfg), 0);
    uint32_t u = 9;
    ASSERT_EQ(kvt_PtpStreamClockHandleGet(sh, &u), KVT_OK);
    EXPECT_EQ(u, 0u);
    int marker = 0;
    ASSERT_EQ(kvt_PtpStreamExtDataSet(sh, &marker), KVT_OK);
    void *ext = nullptr;
    ASSERT_EQ(kvt_PtpStreamExtDataGet(sh, &ext), KVT_OK);
    EXPECT_EQ(ext, &marker);
    {
        Lock l(clock);
        s->operState = 3;
        s->config.sequenceId[KVT_PTP_V2_MSG_ANNOUNCE] = 77;
        s->currentDS.stepsRemoved = 2;
        s->currentDS.offsetFromMaster = kvt_TimeIntervalT{0, 5u << 16};
        s->farEndData.grandmasterPriority1 = 17;
    }
    ASSERT_EQ(kvt_PtpStreamOperStateGet(sh, &u), KVT_OK);
    EXPECT_EQ(u, 3u);
    uint16_t seq[KVT_PTP_NUM_MSG_TYPES] = {};
    ASSERT_EQ(kvt_PtpStreamSeqIdGet(sh, seq), KVT_OK);
    EXPECT_EQ(seq[KVT_PTP_V2_MSG_ANNOUNCE], 77);
    kvt_PtpCurrentDsS cds{};
    ASSERT_EQ(kvt_PtpStreamCurrentDsGet(sh, &cds), KVT_OK);
    EXPECT_EQ(cds.stepsRemoved, 2);
    EXPECT_EQ(cds.offsetFromMaster.lo, 5u << 16);
    kvt_PtpParentDS pds{};
    ASSERT_EQ(kvt_PtpStreamParentDsGet(sh, &pds), KVT_OK);
    EXPECT_EQ(pds.grandmasterPriority1, 17);
    kvt_PtpStreamS *found = nullptr;
    EXPECT_EQ(kvt_PtpStreamDataGetForProfile(sh, clock->config.profile + 1, &found), KVT_NOT_SUPPORTED);
    EXPECT_EQ(found, s) << "still returned";

    /* By far-end address, by port identity, by port identity and type. */
    const kvt_PtpStreamHandleT second = streamCreate(kvt_TestStreamRecord(ph, 2));
    const kvt_PtpPortAddressS far2 = kvt_TestIpv4(10, 0, 1, 2);
    const kvt_PtpPortAddressS none = kvt_TestIpv4(10, 0, 1, 3);
    uint32_t h = 0;
    ASSERT_EQ(kvt_PtpStreamHandleGetFromDestAddr(&far2, &h), KVT_OK);
    EXPECT_EQ(h, second);
    EXPECT_EQ(kvt_PtpStreamHandleGetFromDestAddr(&none, &h), KVT_TABLE_ENTRY_NOT_FOUND);
    EXPECT_EQ(kvt_PtpStreamHandleGetFromDestAddr(nullptr, &h), KVT_INVALID_POINTER);
    const kvt_PtpPortIdentityS id = p->portDS.portIdentity;
    ASSERT_EQ(kvt_PtpStreamHandleGetFromPortId(&id, &h), KVT_OK);
    EXPECT_EQ(h, sh) << "the lowest handle";
    kvt_PtpPortIdentityS other = id;
    other.portNumber = static_cast<uint16_t>(id.portNumber + 5);
    EXPECT_EQ(kvt_PtpStreamHandleGetFromPortId(&other, &h), KVT_TABLE_ENTRY_NOT_FOUND);
    EXPECT_EQ(h, 0xFFFFFFFFu);
    ASSERT_EQ(kvt_PtpStreamHandleGetFromPortIdAndMsgType(&id, KVT_PTP_V2_MSG_SYNC, &h), KVT_OK);
    EXPECT_EQ(h, sh) << "the port's first multicast stream";
    EXPECT_EQ(kvt_PtpStreamHandleGetFromPortIdAndMsgType(&other, KVT_PTP_V2_MSG_SYNC, &h), KVT_TABLE_ENTRY_NOT_FOUND);
    EXPECT_EQ(h, 0xFFFFFFFFu);
    EXPECT_EQ(kvt_PtpStreamHandleGetFromPortIdAndMsgType(nullptr, 0, &h), KVT_INVALID_POINTER);
    EXPECT_EQ(h, 0xFFFFFFFFu);
}

/* Reference selection reaches the stream's ingress class override through
 * its table's default entry. */
TEST_F(PtpStreamSettings, ReferenceSelectionSetsTheIngressClass)
{
    exampleRefSelectOpsSet(nullptr);
    const exampleRefSelectOpsS *ops = exampleRefSelectOps();
    ASSERT_NE(ops->streamIngressClockClassSet, nullptr);
    EXPECT_EQ(ops->streamIngressClockClassSet(sh, 84), KVT_OK);
    EXPECT_EQ(config().ingressClockClass, 84);
    EXPECT_EQ(ops->streamIngressClockClassSet(99, 84), KVT_PARAMETER_INVALID);
}

} // namespace
