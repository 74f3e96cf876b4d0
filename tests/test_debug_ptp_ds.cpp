/* Show commands of the PTP engine's data sets and states against a running
 * clock: values are set through the stack (state changes, overrides,
 * clock and port settings) and found in what the commands print; missing
 * objects print their failure lines and return the getter's status. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "kvt.h"
#include "kvt_DebugPtpDs.h"
#include "kvt_PtpEgressOverride.h"
#include "kvt_TestDiagOut.h"
#include "kvt_TestPtpPort.h"
#include "kvt_TestPtpStream.h"

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

// Tests write values through the stack's setters, or into the records under the clock mutex, then
// run a command and search its captured text. Settings that pass through the clock's task are
// waited for with settled() before the command runs.
class DebugPtpDs : public kvt_TestPtpStreamFixture {
protected:
    // Each read is expected to give just the text printed since the last one, which lets a test
    // check a failure text exactly after a successful command.
    kvt_TestDiagOut diag;

    /* True once done() holds under the clock mutex (within 10 s). */
    template <class F>
    bool settled(F done)
    {
        for (int i = 0; i < 1000; ++i) {
            {
                Lock l(clock);
                if (done())
                    return true;
            }
            usleep(10000);
        }
        return false;
    }
};

// The search goes on one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t count(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1))
        ++n;
    return n;
}

TEST_F(DebugPtpDs, SubStateHistoryOldestFirstNumberedFromOne)
{
    {
        Lock l(clock);
        kvt_PtpStreamS *s = stream(stream_);
        // The history, its index and its count are cleared together. The fixture's own state
        // changes would otherwise add rows and spoil the expected "3 of 3".
        memset(s->stateHistory, 0, sizeof s->stateHistory);
        s->stateHistoryIndex = 0;
        s->stateChangeCount = 0;
        /* A stream of an active port leaves INITIALIZING through IDLE;
         * both put back afterwards. */
        const kvt_PtpPortOperStateE oper = port(port_)->operState;
        const kvt_PtpStreamStateE was = s->state;
        port(port_)->operState = KVT_PTP_PORT_OPER_ACTIVE;
        // A known starting point, so the three changes below run from IDLE through LISTENING and
        // MASTER to PASSIVE.
        s->state = KVT_PTP_STREAM_STATE_IDLE;
        clock->taskMsgName = "PTP_MSG";
        // With no received message name the Clock Action column shows just the task message,
        // "PTP_MSG". Once the name is set to ANNOUNCE below, the two are joined as
        // "PTP_MSG/ANNOUNCE".
        clock->lastRxMsgName = "";
        kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_LISTENING, s, "FIRST");
        clock->lastRxMsgName = "ANNOUNCE";
        kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_MASTER, s, "SECOND");
        kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_PASSIVE, s, "THIRD");
        /* Read while no other change can come in between. */
        EXPECT_EQ(kvt_DebugStreamSubStateHistory(stream_), KVT_OK);
        // The real states go back before the lock is released, so the clock's task does not get to
        // see the ones made up here.
        port(port_)->operState = oper;
        s->state = was;
    }
    const std::string text = diag.text();
    const std::string h = std::to_string(stream_);
    EXPECT_THAT(text, StartsWith("Stream " + h + " sub-state history: showing 3 of 3 most recent events\n\n"
                                 "    |              OS Time | Old Sub-State    | New Sub-State    | Reason"
                                 "               | Clock Action\n---"));
    const size_t one = text.find("\n 01 | ");
    const size_t two = text.find("\n 02 | ");
    const size_t three = text.find("\n 03 | ");
    // These are fatal because the positions are handed to substr(), which throws when given npos.
    ASSERT_NE(one, std::string::npos);
    ASSERT_NE(two, std::string::npos);
    ASSERT_NE(three, std::string::npos);
    EXPECT_EQ(text.find("\n 04 | "), std::string::npos);
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
    EXPECT_THAT(text.substr(one), HasSubstr("| (3) LISTENING    | FIRST                | PTP_MSG\n"));
    // The old state of each row has to be the new state of the row before it: LISTENING here,
    // MASTER in the third.
    EXPECT_THAT(text.substr(two), HasSubstr("| (3) LISTENING    | (6) MASTER       | SECOND               | PTP_MSG/ANNOUNCE\n"));
    EXPECT_THAT(text.substr(three), HasSubstr("| (6) MASTER       | (2) PASSIVE      | THIRD                | PTP_MSG/ANNOUNCE\n"));

    EXPECT_EQ(kvt_DebugStreamSubStateHistory(127), KVT_PARAMETER_INVALID);
}

TEST_F(DebugPtpDs, EgressOverrideSetFromTheShellsNumbers)
{
    struct Case {
        uint32_t id;
        uint32_t value;
    };
    // Most values are wider than their field on purpose, to show that the excess high bits are
    // dropped: 0x1D7 becomes domain 0xD7, 0x105 becomes priority 5, 0x14E5D becomes variance
    // 0x4E5D.
    const Case cases[] = {{KVT_PTP_STREAM_OVR_DOMAIN, 0x1D7},        {KVT_PTP_STREAM_OVR_TIME_TRACEABLE, 5},
                          {KVT_PTP_STREAM_OVR_CURRENT_UTC_OFFSET, 0xFFFF}, {KVT_PTP_STREAM_OVR_PRIORITY1, 0x105},
                          {KVT_PTP_STREAM_OVR_GM_CLOCK_ACCURACY, 0x321}, {KVT_PTP_STREAM_OVR_OFFSET_VARIANCE, 0x14E5D},
                          {KVT_PTP_STREAM_OVR_STEPS_REMOVED, 9},     {KVT_PTP_STREAM_OVR_TIME_SOURCE, 0x1A0},
                          {KVT_PTP_STREAM_OVR_SOURCE_PORT_ID, 0x2345}, {KVT_PTP_STREAM_OVR_GM_CLOCK_ID, 0x1EE}};
    for (const Case &c : cases)
        EXPECT_EQ(kvt_DebugStreamEgressOverrideSet(stream_, c.id, c.value), KVT_OK) << c.id;
    {
        // The stored record is read under the mutex first; what the stream would send is looked at
        // afterwards through the command.
        Lock l(clock);
        const kvt_PtpStreamEgressOverrideS &o = stream(stream_)->config.egressOverride;
        for (const Case &c : cases)
            EXPECT_EQ(o.enable[c.id], 1u) << c.id;
        EXPECT_EQ(o.domainNumber, 0xD7u);
        // A flag takes any nonzero number as true; 5 was given.
        EXPECT_EQ(o.timeTraceable, KVT_TRUE);
        // All sixteen bits set read as a signed offset give -1, and the printed line below has to
        // show the same.
        EXPECT_EQ(o.currentUtcOffset, -1);
        EXPECT_EQ(o.priority1, 5u);
        EXPECT_EQ(o.clockAccuracy, 0x21u);
        EXPECT_EQ(o.offsetScaledLogVariance, 0x4E5Du);
        EXPECT_EQ(o.stepsRemoved, 9u);
        EXPECT_EQ(o.timeSource, 0xA0u);
        // The shell's number supplies only the port number of this identity. The clock identity is
        // that of the stream's own port.
        EXPECT_EQ(0, memcmp(o.sourcePortIdentity.clockIdentity, port(port_)->portDS.portIdentity.clockIdentity,
                            KVT_PTP_CLOCK_IDENTITY_LEN));
        EXPECT_EQ(o.sourcePortIdentity.portNumber, 0x2345u);
        // The number replaces just the last byte: 0x1EE is cut to 0xEE, and the seven bytes before
        // it are those of the current grandmaster.
        EXPECT_EQ(0, memcmp(o.grandmasterIdentity, clock->parentDS.grandmasterIdentity, KVT_PTP_CLOCK_IDENTITY_LEN - 1));
        EXPECT_EQ(o.grandmasterIdentity[KVT_PTP_CLOCK_IDENTITY_LEN - 1], 0xEEu);
    }
    /* What the stream would send, as the egress Announce command shows it. */
    ASSERT_EQ(kvt_DebugStreamEgressAnncShow(stream_), KVT_OK);
    const std::string text = diag.text();
    EXPECT_THAT(text, HasSubstr("     grandmasterPriority1: 5 \n"));
    EXPECT_THAT(text, HasSubstr("grandmasterClockQuality: "));
    EXPECT_THAT(text, HasSubstr(":0x21:0x4E5D \n"));
    EXPECT_THAT(text, HasSubstr("             stepsRemoved: 9 \n"));
    // The time source is printed in decimal: 0x1A0 was cut to 0xA0, which is 160.
    EXPECT_THAT(text, HasSubstr("               timeSource: 160 \n"));
    EXPECT_THAT(text, HasSubstr("         currentUtcOffset: -1 \n"));
    EXPECT_THAT(text, HasSubstr(":EE: \n"));

    /* Ids without a shell form change nothing; a missing stream changes nothing. */
    for (uint32_t id : {6u, 8u, 18u, 19u, 20u, 1000u})
        EXPECT_EQ(kvt_DebugStreamEgressOverrideSet(stream_, id, 1), KVT_PARAMETER_INVALID) << id;
    EXPECT_EQ(kvt_DebugStreamEgressOverrideSet(100, KVT_PTP_STREAM_OVR_PRIORITY1, 1), KVT_PARAMETER_INVALID);
    // Tried separately because this override also needs the identity of the stream's port, which a
    // missing stream cannot lead to.
    EXPECT_EQ(kvt_DebugStreamEgressOverrideSet(100, KVT_PTP_STREAM_OVR_SOURCE_PORT_ID, 1), KVT_PARAMETER_INVALID);
    Lock l(clock);
    const kvt_PtpStreamEgressOverrideS &o = stream(stream_)->config.egressOverride;
    EXPECT_EQ(o.enable[KVT_PTP_STREAM_OVR_CORRECTION_FIELD], 0u);
    EXPECT_EQ(o.enable[KVT_PTP_STREAM_OVR_ORIGIN_TIMESTAMP], 0u);
    EXPECT_EQ(o.enable[KVT_PTP_STREAM_OVR_MINOR_VERSION_PTP], 0u);
    EXPECT_EQ(o.enable[KVT_PTP_STREAM_OVR_MINOR_SDO_ID], 0u);
}

TEST_F(DebugPtpDs, ClockProfileOfTheClocksRecord)
{
    const kvt_PtpProfileInfoS *info = nullptr;
    ASSERT_EQ(kvt_PtpProfileInfoGet(KVT_PTP_PROFILE_DEFAULT_E2E, &info), KVT_OK);
    ASSERT_NE(info, nullptr);
    // The clock holds a pointer to the profile's shared record. Clearing and restoring that
    // pointer further down therefore affects this clock and leaves the profile itself alone.
    ASSERT_EQ(clock->profileInfo, info);
    EXPECT_EQ(kvt_DebugPtpClockProfileShow(0), KVT_OK);
    char id[32];
    snprintf(id, sizeof id, "%02X-%02X-%02X-%02X-%02X-%02X", info->profileIdentifier[0], info->profileIdentifier[1],
             info->profileIdentifier[2], info->profileIdentifier[3], info->profileIdentifier[4],
             info->profileIdentifier[5]);
    // The whole output is compared, so the blank lines and the single space in front of the
    // description and the version count as well.
    EXPECT_EQ(diag.text(), std::string("\n-------- Clock[0] PTP Profile Information --------\nPTP Profile\n ") +
                               info->description + "\nVersion\n " + info->version + "\nPTP Identifier: " + id + "\n\n" +
                               info->organisation + "\n\n" + info->source +
                               "\n\n----------------------------------------------------\n");

    /* A clock without profile data, and no clock. */
    {
        // Cleared under the mutex for the one call that needs it and put back straight after,
        // before the remaining checks and the teardown use the clock.
        Lock l(clock);
        clock->profileInfo = nullptr;
    }
    EXPECT_EQ(kvt_DebugPtpClockProfileShow(0), KVT_INVALID_POINTER);
    {
        Lock l(clock);
        clock->profileInfo = info;
    }
    // The heading and the closing rule are printed even when the profile is missing, with the
    // message in between.
    EXPECT_EQ(diag.text(), "\n-------- Clock[0] PTP Profile Information --------\n"
                           "kvt_DebugPtpClockProfileShow(): Profile Data not configured!\n"
                           "\n----------------------------------------------------\n");
    // Only clock 0 exists here, so the lookup of the clock fails, which gives a different status
    // and message from a clock without a profile.
    EXPECT_EQ(kvt_DebugPtpClockProfileShow(1), KVT_PARAMETER_INVALID);
    EXPECT_THAT(diag.text(), HasSubstr("kvt_DebugPtpClockProfileShow(): Call to kvt_PtpClockDataGet() failed!\n"));
}

TEST_F(DebugPtpDs, ClockDataSetShowsWhatWasSet)
{
    // Variables because the priority setter takes addresses.
    const uint8_t p1 = 42, p2 = 77;
    ASSERT_EQ(kvt_PtpClockPrioritySet(0, &p1, &p2), KVT_OK);
    ASSERT_EQ(kvt_PtpClockDomainNumberSet(0, 24), KVT_OK);
    ASSERT_EQ(kvt_PtpClockMaxStepsRemovedSet(0, 31), KVT_OK);
    ASSERT_EQ(kvt_PtpClockIngressClockClassSet(0, 135), KVT_OK);
    ASSERT_EQ(kvt_PtpClockEgressClassUpdateTriggerSet(0, 1), KVT_OK);
    ASSERT_EQ(kvt_PtpClockBmcaUpdateTimerSet(0, 16), KVT_OK);
    ASSERT_EQ(kvt_PtpClockUtcOffsetSet(0, 35), KVT_OK);
    kvt_PtpAltTimeOffsetS atoi{};
    // The key chooses the entry, so the output has to number it configATOI[2] although it is the
    // first one added.
    atoi.keyField = 2;
    atoi.enabled = 1;
    // Negative, to show that the offset is stored and printed with its sign.
    atoi.currentOffset = -3600;
    atoi.jumpSeconds = 1800;
    atoi.timeOfNextJump.lo = 1234567;
    snprintf(atoi.displayName, sizeof atoi.displayName, "CET");
    ASSERT_EQ(kvt_PtpClockAltTimeOffsetEntryAdd(0, &atoi), KVT_OK);

    /* The class settings reach the clock through its task. */
    ASSERT_TRUE(settled([&] {
        return clock->config.ingressClockClass == 135 && clock->config.egressClassUpdateTrigger == 1;
    }));
    EXPECT_EQ(kvt_DebugClockDataSet(0), KVT_OK);
    const std::string text = diag.text();
    struct {
        kvt_PtpDefaultDS defaultDS;
        uint16_t clockType;
    } snap{};
    {
        // Copied under the mutex so that the formatting below works on values that cannot change
        // meanwhile.
        Lock l(clock);
        snap.defaultDS = clock->defaultDS;
        snap.clockType = clock->clockType;
    }
    char id[32];
    snprintf(id, sizeof id, "%02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X:", snap.defaultDS.clockIdentity[0],
             snap.defaultDS.clockIdentity[1], snap.defaultDS.clockIdentity[2], snap.defaultDS.clockIdentity[3],
             snap.defaultDS.clockIdentity[4], snap.defaultDS.clockIdentity[5], snap.defaultDS.clockIdentity[6],
             snap.defaultDS.clockIdentity[7]);
    char type[32];
    snprintf(type, sizeof type, "clockType: 0x%04X\n", snap.clockType);
    EXPECT_THAT(text, StartsWith("\n-------- Clock data set --------\nPTP version 2\nProfile  : "));
    EXPECT_THAT(text, HasSubstr(type));
    EXPECT_THAT(text, HasSubstr(std::string("   Clock identity: ") + id + "\n"));
    EXPECT_THAT(text, HasSubstr("   Priority 1: 42\n   Priority 2: 77\n   Domain number: 24\n"));
    EXPECT_THAT(text, HasSubstr("   BMCA auto update: TRUE (16 seconds)\n"));
    EXPECT_THAT(text, HasSubstr("   Max steps removed: 31\n"));
    EXPECT_THAT(text, HasSubstr("   Foreign Master Qualification: "));
    EXPECT_THAT(text, HasSubstr("\n   PU: "));
    EXPECT_THAT(text, HasSubstr("     Ingress clockClass override: 135\n"));
    EXPECT_THAT(text, HasSubstr("     Egress clockClass override: 0:DISABLED\n"));
    // The number 1 set above is shown along with its meaning.
    EXPECT_THAT(text, HasSubstr("     Egress clockClass update: 1 (UPDATE WHEN LOCKED)\n"));
    EXPECT_THAT(text, HasSubstr("\nLocal Hardware Time Properties:\n   Current UTC offset: 35\n"));
    EXPECT_THAT(text, HasSubstr("Time data set information:\n"));
    EXPECT_THAT(text, HasSubstr("   Time tracable: "));
    EXPECT_THAT(text, HasSubstr("Current data set information:\n   Steps removed: "));
    EXPECT_THAT(text, HasSubstr("\nParent data set information:\n   Grandmaster stream: "));
    EXPECT_THAT(text, HasSubstr("UNCALIBRATED behaviour:\n   Use previous class: FALSE\n"));
    EXPECT_THAT(text, HasSubstr("ATOI TLV Configured Data\n   configATOI[2].enabled: 1 \n   configATOI[2].keyField: 2 \n"
                                "   configATOI[2].currentOffset: -3600 \n   configATOI[2].jumpSeconds: 1800 \n"
                                "   configATOI[2].timeOfNextJump.hi: 0 \n   configATOI[2].timeOfNextJump.lo: 1234567 \n"
                                "   configATOI[2].displayName: CET \nATOI TLV Learned Data\n"));
    // Entries that were not configured are left out; they are not printed as zeros.
    EXPECT_THAT(text, Not(HasSubstr("configATOI[0]")));

    EXPECT_EQ(kvt_DebugClockDataSet(1), KVT_PARAMETER_INVALID);
    EXPECT_EQ(diag.text(), "\n-------- Clock data set --------\nkvt_DebugClockDataSet(): Call to kvt_PtpClockDataGet() failed!\n");
}

TEST_F(DebugPtpDs, PortDataSetShowsWhatWasSet)
{
    ASSERT_EQ(kvt_PtpPortStackedTlvEnSet(port_, KVT_TRUE), KVT_OK);
    kvt_PtpPortIdentityS pid{};
    {
        Lock l(clock);
        kvt_PtpPortS *p = port(port_);
        // The identity is copied and the counters are set under one lock, so the command sees all
        // three counters changed.
        pid = p->portDS.portIdentity;
        p->malformedPktCount = 3;
        p->rxErrorCount = 17;
        // Above 2147483647, the largest signed 32 bit value. Printed as signed it would come out
        // as -294967296, so the check also covers the conversion used.
        p->txDropped = 4000000000u;
    }
    EXPECT_EQ(kvt_DebugPortDataSet(port_), KVT_OK);
    const std::string text = diag.text();
    char id[64];
    snprintf(id, sizeof id, "%02X:%02X:%02X:%02X:%02X:%02X:%02X:%02X: (port: 0x%04X)", pid.clockIdentity[0],
             pid.clockIdentity[1], pid.clockIdentity[2], pid.clockIdentity[3], pid.clockIdentity[4], pid.clockIdentity[5],
             pid.clockIdentity[6], pid.clockIdentity[7], pid.portNumber);
    // The version line is expected twice in a row; it is part of the exact start of the text.
    EXPECT_THAT(text, StartsWith("\n-------- Port data set --------\nPTP version 2\nPTP version 2\nPort data set information:\n"));
    EXPECT_THAT(text, HasSubstr(id));
    EXPECT_THAT(text, HasSubstr("\nPort state: PTP "));
    // An end-to-end port shows the mechanism alone. The method in brackets appears for
    // peer-to-peer, as the next test checks.
    EXPECT_THAT(text, HasSubstr("\nPort Type: PTP Port\nDelay mechanism: end-to-end\n"));
    EXPECT_THAT(text, HasSubstr("   addressField: 10.0.0.1\n"));
    /* What the network made the port drop: malformed, refused and unsent messages. */
    EXPECT_THAT(text, HasSubstr("\nMalformed packet count: 3\nReceive error count: 17\nTransmit dropped count: 4000000000\n"
                                "Foreign master data set information:\n"));
    EXPECT_THAT(text, HasSubstr("\nUnicast Stacked-TLV setting: ENABLED\n"));
    EXPECT_THAT(text, HasSubstr("Filter ingress minorVersionPTP: -1 (accept only)\n"));
    EXPECT_THAT(text, testing::EndsWith("----------------------------------------------------\n"));

    EXPECT_EQ(kvt_DebugPortDataSet(4), KVT_PARAMETER_INVALID);
    EXPECT_EQ(diag.text(), "\n-------- Port data set --------\nkvt_DebugPortDataSet(): Call to kvt_PtpPortDataGet() failed!\n");
}

TEST_F(DebugPtpDs, PeerToPeerPortShowsItsMethod)
{
    kvt_PtpPortCreateS pc = kvt_TestPortRecord(2);
    // The delay mechanism goes into the record before creation, and the Pdelay_Resp method is set
    // on the finished port afterwards.
    pc.delayMechanism = KVT_PTP_DELAY_MECHANISM_P2P;
    const kvt_PtpPortHandleT p2p = portCreate(pc);
    ASSERT_EQ(kvt_PtpPortPdRespTxMethodSet(p2p, PDELAY_METHOD_1_STEP_TS), KVT_OK);
    EXPECT_EQ(kvt_DebugPortDataSet(p2p), KVT_OK);
    const std::string text = diag.text();
    EXPECT_THAT(text, HasSubstr("Delay mechanism: peer-to-peer (PDELAY_METHOD_1_STEP_TS)\n"));
    EXPECT_THAT(text, HasSubstr("Peer Mean Path Delay: 0x"));
}

TEST_F(DebugPtpDs, StreamDataSetShowsWhatWasSet)
{
    // A negative interval is a power of two below one second: -3 means 1/8 s, eight Sync messages
    // a second. It has to be printed as the exponent.
    ASSERT_EQ(kvt_PtpStreamLogSyncIntervalSet(stream_, -3), KVT_OK);
    ASSERT_EQ(kvt_PtpStreamTlvAppendProcessSet(stream_, 1, 0), KVT_OK);
    // Flag and mask are both set for number 5, so its row reads YES twice, while the untouched row
    // 6 serves as the counterpart with NO twice.
    kvt_PtsfFlagSet(stream_, static_cast<kvt_PtsfFlagE>(5), 1);
    kvt_PtsfMaskSet(stream_, static_cast<kvt_PtsfFlagE>(5), 1);
    {
        Lock l(clock);
        // Written straight into the far end's Announce data, since no Announce is received here to
        // supply it.
        stream(stream_)->anncFarEnd.currentUtcOffset = 36;
        stream(stream_)->anncFarEnd.timeSource = 0x20;
    }
    EXPECT_EQ(kvt_DebugStreamDataSet(stream_), KVT_OK);
    const std::string text = diag.text();
    EXPECT_THAT(text, StartsWith("\n-------- Stream data set --------\n\nStream state: \n   Sub-state: "));
    EXPECT_THAT(text, HasSubstr("   addressField: 10.0.1.1\n"));
    char farEnd[96];
    snprintf(farEnd, sizeof farEnd, " %-47s : %d\n", "farEndTimePropertiesDS.currentUtcOffset", 36);
    EXPECT_THAT(text, HasSubstr(farEnd));
    // Shown in decimal, so the 0x20 stored above is looked for as 32.
    snprintf(farEnd, sizeof farEnd, " %-47s : %d\n", "farEndTimePropertiesDS.timeSource", 32);
    EXPECT_THAT(text, HasSubstr(farEnd));
    EXPECT_THAT(text, HasSubstr("\nMulticast Packet Intervals\n   ANNOUNCE       : 1\n   SYNC           : -3\n"
                                "   DELAY_REQ      : "));
    // Message type 11 is Announce in PTP, so the best effort list has to begin with it.
    EXPECT_THAT(text, HasSubstr("\nStream Message Best Effort Configuration:   " + std::string(kvt_PtpV2MsgTypeToStr(11))));
    EXPECT_THAT(text, HasSubstr("\nStream Unicast Retry Configuration:\n   DENIAL  : retries FOREVER, lockout 0 sec\n"));
    char ptsf[96];
    // Rows carry the flag's own number, counted from 0 with two digits, so flag 5 is "05.". The
    // space after the newline already belongs to the following row.
    snprintf(ptsf, sizeof ptsf, " 05. %-31s : %-7s %-7s\n ", kvt_PtsfFlagToStr(static_cast<kvt_PtsfFlagE>(5)), "YES", "YES");
    EXPECT_THAT(text, HasSubstr(ptsf));
    snprintf(ptsf, sizeof ptsf, " 06. %-31s : %-7s %-7s\n ", kvt_PtsfFlagToStr(static_cast<kvt_PtsfFlagE>(6)), "NO", "NO");
    EXPECT_THAT(text, HasSubstr(ptsf));
    EXPECT_THAT(text, HasSubstr(" 47. "));
    // With numbering from 0, a last row of 47 means 48 flags; a row 48 would mean the loop ran one
    // too far.
    EXPECT_THAT(text, Not(HasSubstr(" 48. ")));
    // The two settings come from the 1 and 0 given to the setter, in that order. The sub-state
    // history has to follow directly, as the data set ends with it.
    EXPECT_THAT(text, HasSubstr("   SMPTE SM TLV configuration: Append(1) Process(0)\n\nStream " + std::to_string(stream_) +
                                " sub-state history: showing "));

    EXPECT_EQ(kvt_DebugStreamDataSet(127), KVT_PARAMETER_INVALID);
    EXPECT_EQ(diag.text(), "\n-------- Stream data set --------\nkvt_DebugStreamDataSet(): Call to kvt_PtpStreamDataGet() failed!\n");
}

TEST_F(DebugPtpDs, AllPortsAndStreamsAndThePointerList)
{
    // A second stream on the same port tells counts per port from counts per stream: one port
    // heading, two stream headings.
    const kvt_PtpStreamHandleT second = streamCreate(kvt_TestStreamRecord(port_, 2));
    EXPECT_EQ(kvt_DebugPtpAll(), KVT_OK);
    std::string text = diag.text();
    EXPECT_THAT(text, StartsWith("\n-------- Clock data set --------\n"));
    EXPECT_EQ(count(text, "-------- Start of PTP PORT "), 1u);
    EXPECT_THAT(text, HasSubstr("-------- Start of PTP PORT " + std::to_string(port_) + " -------- \n"));
    EXPECT_EQ(count(text, "-------- Start of PTP STREAM "), 2u);
    EXPECT_THAT(text, HasSubstr("-------- Start of PTP STREAM " + std::to_string(second) + " -------- \n"));
    EXPECT_EQ(count(text, "\nPTP Ingress Message Count for Stream: "), 2u);

    EXPECT_EQ(kvt_DebugPtpAllStreamStats(), KVT_OK);
    text = diag.text();
    // Despite the wording "Port Stats" there is one such section for each stream, hence two.
    EXPECT_EQ(count(text, "-------- Start of PTP Port Stats "), 2u);
    EXPECT_EQ(count(text, "-------- End of PTP PortStats "), 2u);
    EXPECT_THAT(text, Not(HasSubstr("Clock data set")));

    EXPECT_EQ(kvt_DebugPtpStreamPointerList(0), KVT_OK);
    text = diag.text();
    char line[128];
    // The expected pointer is printed with the same %p conversion as in the command, so the
    // library's way of writing addresses does not matter.
    snprintf(line, sizeof line, "     >>>> Stream (%d): (%p) :: Array Address(%p)\n", static_cast<int>(second),
             static_cast<void *>(stream(second)), static_cast<void *>(stream(second)));
    EXPECT_EQ(count(text, line), 2u); /* under its port and in the table */
    EXPECT_THAT(text, HasSubstr(">>>> Port Handle (" + std::to_string(port_) + "): portNumber ("));
    EXPECT_THAT(text, HasSubstr("\n*** Stream Array List---\n"));
    EXPECT_EQ(kvt_DebugPtpStreamPointerList(1), KVT_PARAMETER_INVALID);
}

// Runs without a fixture, so no clock has been created. The exact text shows that the command
// gives up after the clock's failure line and does not go on to ports or streams.
TEST(DebugPtpDsNoClock, AllStopsAtTheMissingClock)
{
    kvt_TestDiagOut diag;
    EXPECT_NE(kvt_DebugPtpAll(), KVT_OK);
    EXPECT_EQ(diag.text(), "\n-------- Clock data set --------\nkvt_DebugClockDataSet(): Call to kvt_PtpClockDataGet() failed!\n");
}

} // namespace
