/*
 * Tests the PTP port code from the defaults of its create and delete records, through creating and
 * deleting ordinary and virtual ports, to the acceptable master and slave tables of a port. The
 * usual path is to fill a record, change a few fields, call the library, and then read the port
 * object back through its handle to compare it with the record, the captured output and the
 * recorded events. The TEST_F cases work on the clock of their fixture, while the plain TEST cases
 * create none. The event recorder, the trace level and the profile operations outlive a single
 * call, so a test that changes them clears or restores them itself. A capture of stdout or stderr
 * has to be fetched before the next one on that stream starts, because googletest allows one at a
 * time.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvt_PtpAcceptTbl.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpStream.h"
#include "kvt_TestPtpPort.h"

using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

::testing::Environment *const signalTaskEnv = ::testing::AddGlobalTestEnvironment(new kvt_TestSignalTaskEnv);



/* Every port of the node, for comparisons before and after a refusal. */
struct PortSnapshot {
    // The address is compared as well as the values, so a port that was torn down and rebuilt
    // elsewhere with the same settings still counts as changed.
    kvt_PtpPortS *object;
    kvt_PtpPortHandleT handle;
    uint16_t portNumber;
    kvt_PtpPortOperStateE operState;
    uint16_t streamCount;
    uint16_t masterTblCapacity;
    kvt_PtpStreamS *firstMcast;
};
// Walks the handles in ascending order and skips the empty ones. Two snapshots therefore match
// only if the same ports sit in the same order, and a leaked port shows up as an extra element.
// The slave table and the contents of streams are not recorded, so tests that care about them
// check them separately.
std::vector<PortSnapshot> snapshot()
{
    std::vector<PortSnapshot> out;
    for (kvt_PtpPortHandleT h = 0; h < KVT_PTP_MAX_PORTS; ++h) {
        kvt_PtpPortS *p = kvt_PtpNodePortGet(h);
        if (p != nullptr)
            out.push_back({p, p->handle, p->config.portNumber, p->operState, p->streamCount,
                           p->acceptableMasterTbl.capacity, p->firstMcastStream});
    }
    return out;
}
// The comparison of two vectors in EXPECT_EQ finds this operator by argument-dependent lookup, so
// it has to stay in the namespace of PortSnapshot. A field added to the struct has no effect on
// the tests until it is compared here too.
bool operator==(const PortSnapshot &a, const PortSnapshot &b)
{
    return a.object == b.object && a.handle == b.handle && a.portNumber == b.portNumber && a.operState == b.operState &&
           a.streamCount == b.streamCount && a.masterTblCapacity == b.masterTblCapacity && a.firstMcast == b.firstMcast;
}
// googletest finds this function by argument-dependent lookup and uses it to print a failed
// comparison. It shows only some of the fields: two snapshots that differ just in object,
// masterTblCapacity or firstMcast print the same text although they are unequal.
void PrintTo(const PortSnapshot &p, std::ostream *os)
{
    *os << "{port " << p.handle << " #" << p.portNumber << " state " << p.operState << " streams " << p.streamCount
        << "}";
}

/* ---- Create record --------------------------------------------------------------------------------- */

TEST(PtpPortRecord, StructInitWritesTheLibraryDefaults)
{
    kvt_PtpPortCreateS pc;
    // The pattern makes every byte nonzero beforehand, so a field that the init function forgets
    // reads as 0xA5 bytes instead of passing by chance as zero or false.
    memset(&pc, 0xA5, sizeof(pc));
    ASSERT_EQ(kvt_PtpPortCreateStructInit(&pc), KVT_OK);
    EXPECT_EQ(pc.clockHandle, 0u);
    EXPECT_EQ(pc.portNumber, 0u);
    EXPECT_EQ(pc.delayMechanism, 1u);
    EXPECT_EQ(pc.pdRespTxMethod, 1u);
    EXPECT_EQ(pc.versionNumber, 2u);
    EXPECT_EQ(pc.acceptableMasterTableEnabled, KVT_FALSE);
    EXPECT_EQ(pc.acceptableSlaveTableEnabled, KVT_FALSE);
    EXPECT_EQ(pc.acceptableTableSize, 8u);
    EXPECT_EQ(pc.masterOnly, KVT_FALSE);
    EXPECT_EQ(pc.localAddr.networkProtocol, 0u);
    EXPECT_EQ(pc.mixedMode, KVT_FALSE);
    EXPECT_EQ(pc.unicastNegotiation.enabled, KVT_FALSE);
    EXPECT_EQ(pc.unicastNegotiation.stackedTlvEn, KVT_FALSE);
    struct Limit {
        uint32_t index;
        int8_t intervalMin;
    };
    // Announce is the exception with a minimum of -3, the other three share -7. The index is
    // streamed into each message because the same three checks run for all four grants.
    for (const Limit l : {Limit{KVT_PTP_UNI_NEG_GRANT_ANNOUNCE, -3}, Limit{KVT_PTP_UNI_NEG_GRANT_SYNC, -7},
                          Limit{KVT_PTP_UNI_NEG_GRANT_DELAY_RESP, -7}, Limit{KVT_PTP_UNI_NEG_GRANT_PDELAY_RESP, -7}}) {
        EXPECT_EQ(pc.unicastNegotiation.grantLimit[l.index].intervalMin, l.intervalMin) << l.index;
        EXPECT_EQ(pc.unicastNegotiation.grantLimit[l.index].durationMax, 1000u) << l.index;
        /* Finite by default: negotiation alone cannot exhaust the engine. */
        EXPECT_EQ(pc.unicastNegotiation.grantLimit[l.index].limit, 128u) << l.index;
    }
    // Only types 0, 3, 9 and 11 get a budget, which in PTP are Sync, Pdelay_Resp, Delay_Resp and
    // Announce, the same four that have a grant limit above. Type 11 expects 1024 and the other
    // three 8192. Any other type, such as 1, has to be 0.
    for (uint32_t type = 0; type < KVT_PTP_NUM_MSG_TYPES; ++type) {
        const bool open = type == 0 || type == 3 || type == 9 || type == 11;
        const uint32_t limit = type == 11 ? 1024u : 8192u;
        EXPECT_EQ(pc.unicastNegotiation.totalPpsLimit[type], open ? limit : 0u) << type;
    }
    EXPECT_EQ(pc.unicastNegotiation.maxNegotiatedStreams, 64u);
    EXPECT_EQ(pc.unicastNegotiation.streamCreateRate, 16u);
    EXPECT_EQ(pc.unicastNegotiation.reservedStreamHandles, 16u);
    EXPECT_EQ(pc.unicastNegotiation.denyServiceRequests, KVT_FALSE);
    EXPECT_EQ(pc.unicastNegotiation.defaultGrant, KVT_TRUE);
    EXPECT_EQ(pc.unicastNegotiation.maxContractTableSize, 5u);
    EXPECT_EQ(pc.unicastMasterTable.maxTableSize, 8u);
    EXPECT_EQ(pc.unicastMasterTable.logQueryInterval, 2);
    EXPECT_EQ(pc.alternateMasterFlagEn, 1u);
    EXPECT_EQ(pc.extData, nullptr);
    EXPECT_EQ(pc.txMsgFn, nullptr);
    // The record uses -1 for "no particular handle". Zero could not serve for this, since 0 is a
    // valid handle that a caller may ask for.
    EXPECT_EQ(pc.requestedHandle, -1);
    EXPECT_EQ(pc.rateRatioEnabled, KVT_FALSE);
    EXPECT_EQ(pc.numRateRatioPkts, 1u);
    EXPECT_EQ(pc.passThroughEn, KVT_TRUE);
    EXPECT_EQ(pc.separatePdelayStream, KVT_TRUE);
    EXPECT_EQ(pc.createEventEn, 0u);
    EXPECT_EQ(pc.ingressMinorVersionFilter, -1);
    EXPECT_EQ(pc.minorVersionPTP, 0u);

    kvt_PtpPortDeleteS del;
    memset(&del, 0xA5, sizeof(del));
    ASSERT_EQ(kvt_PtpPortDeleteStructInit(&del), KVT_OK);
    EXPECT_EQ(del.fireEvent, KVT_FALSE);
    // A delete that relies on the defaults therefore takes the streams of the port with it and
    // stays silent about it. DeleteTakesTheStreamsFirst shows that passing NULL instead of a
    // record behaves the same way.
    EXPECT_EQ(del.forceDelete, KVT_TRUE);
    kvt_PtpVirtualPortDeleteS vdel;
    memset(&vdel, 0xA5, sizeof(vdel));
    ASSERT_EQ(kvt_PtpVirtualPortDeleteStructInit(&vdel), KVT_OK);
    EXPECT_EQ(vdel.fireEvent, KVT_FALSE);

    CaptureStderr();
    EXPECT_EQ(kvt_PtpPortCreateStructInit(nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpPortDeleteStructInit(nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpVirtualPortCreateStructInit(nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpVirtualPortDeleteStructInit(nullptr), KVT_INVALID_POINTER);
    const std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Invalid pointer: pPortCreate"));
    EXPECT_THAT(err, HasSubstr("Invalid pointer: pPortDelete"));
    EXPECT_THAT(err, HasSubstr("Invalid pointer: pVirtualPortCreate"));
}

TEST(PtpPortRecord, NumRateRatioPkts)
{
    // The accepted values are the powers of two up to 16. The refused list below holds 0, the
    // neighbours 3 and 5, and 32, which is a power of two as well but lies above the upper bound.
    for (uint32_t n : {1u, 2u, 4u, 8u, 16u})
        EXPECT_EQ(kvt_PtpPortNumRateRatioPktsCheck(n), KVT_OK) << n;
    for (uint32_t n : {0u, 3u, 5u, 32u}) {
        // The capture is opened anew in each round because fetching the text ends it. This way
        // each message is matched against its own n and not against text left from an earlier
        // round.
        CaptureStdout();
        EXPECT_EQ(kvt_PtpPortNumRateRatioPktsCheck(n), KVT_PARAMETER_INVALID) << n;
        EXPECT_THAT(GetCapturedStdout(),
                    HasSubstr("   (ERROR) Invalid numRateRatioPkts=" + std::to_string(n) +
                              ". Must be one of 1, 2, 4, 8 or 16.\r\n"));
    }
}

TEST(PtpPortRecord, OperStateNames)
{
    EXPECT_STREQ(kvt_PtpPortOperStateToStr(0), "INITIALIZING");
    EXPECT_STREQ(kvt_PtpPortOperStateToStr(1), "ACTIVE");
    EXPECT_STREQ(kvt_PtpPortOperStateToStr(2), "DISABLED");
    // 3 is the last state with a name. The value after it, 4, has to give a fixed text and must
    // not read past the names.
    EXPECT_STREQ(kvt_PtpPortOperStateToStr(3), "FAULTY");
    EXPECT_STREQ(kvt_PtpPortOperStateToStr(4), "INVALID");
}

TEST(PtpPortRecord, DataGetRefusals)
{
    // A dummy address that is never dereferenced. It only has to differ from null, so that the
    // last check proves that a refused lookup overwrites the caller's pointer with null.
    kvt_PtpPortS *p = reinterpret_cast<kvt_PtpPortS *>(0x1);
    CaptureStderr();
    EXPECT_EQ(kvt_PtpPortDataGet(0, nullptr), KVT_INVALID_POINTER);
    EXPECT_THAT(GetCapturedStderr(), HasSubstr("Invalid pointer: ppPort"));
    CaptureStdout();
    // Both handles give the same status, and only the text tells them apart: 4 lies outside 0 to
    // 3, while 2 is in range but has no port. The second case needs handle 2 to be empty, so no
    // earlier test may leave a port there.
    EXPECT_EQ(kvt_PtpPortDataGet(4, &p), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpPortDataGet(2, &p), KVT_PARAMETER_INVALID);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("kvt_PtpPortDataGet: (ERROR) portHandle=4 out of range (0-3)"));
    EXPECT_THAT(out, HasSubstr("kvt_PtpPortDataGet: portHandle=2 not initialized"));
    EXPECT_EQ(p, nullptr);
}

/* ---- Create and delete on a running clock ------------------------------------------------------------ */

class PtpPort : public kvt_TestPtpClockFixture {};

TEST_F(PtpPort, CreateBuildsThePortAndAttachesIt)
{
    kvt_PtpPortCreateS pc = kvt_TestPortRecord(7);
    // The digit 3 in the upper half must not get through: portDS.minorVersionNumber is expected to
    // be 1 below, not 0x31.
    pc.minorVersionPTP = 0x31;
    pc.unicastNegotiation.enabled = KVT_TRUE;
    // The values are intervalMin, durationMax and limit. The record is indexed by grant and the
    // port by contract, so Announce and Sync get different numbers here, and a mix-up between the
    // two index orders would show in the checks on the port.
    pc.unicastNegotiation.grantLimit[KVT_PTP_UNI_NEG_GRANT_ANNOUNCE] = {-2, 600, 4};
    pc.unicastNegotiation.grantLimit[KVT_PTP_UNI_NEG_GRANT_SYNC] = {-6, 500, 3};
    pc.acceptableTableSize = 3;
    // The address of the record serves as a recognisable value. The create event has to hand back
    // exactly this pointer.
    pc.extData = &pc;
    pc.createEventEn = 1;
    // Starts with a value that is no valid handle, so the 0 expected below must have been written
    // by the create call.
    kvt_PtpPortHandleT h = 0xFFFFFFFFu;
    ASSERT_EQ(kvt_PtpPortCreate(&pc, &h), KVT_OK);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(pc.portNumber, 1u); /* generated and written back */

    kvt_PtpPortS *p = nullptr;
    ASSERT_EQ(kvt_PtpPortDataGet(h, &p), KVT_OK);
    EXPECT_EQ(p->handle, 0u);
    EXPECT_EQ(p->clock, clock);
    EXPECT_EQ(p->operState, KVT_PTP_PORT_OPER_INITIALIZING);
    EXPECT_EQ(p->isVirtual, KVT_FALSE);
    EXPECT_EQ(memcmp(p->portDS.portIdentity.clockIdentity, clock->defaultDS.clockIdentity, 8), 0);
    EXPECT_EQ(p->portDS.portIdentity.portNumber, 1u);
    EXPECT_EQ(p->portDS.delayMechanism, 1u);
    EXPECT_EQ(p->portDS.versionNumber, 2u);
    EXPECT_EQ(p->portDS.minorVersionNumber, 1u);
    /* Grant limits by contract index: 0 Sync, 1 Announce. */
    EXPECT_EQ(p->grantLimit[KVT_PTP_CONTRACT_INDEX_SYNC].intervalMin, -6);
    EXPECT_EQ(p->grantLimit[KVT_PTP_CONTRACT_INDEX_SYNC].limit, 3u);
    EXPECT_EQ(p->grantLimit[KVT_PTP_CONTRACT_INDEX_ANNOUNCE].intervalMin, -2);
    EXPECT_EQ(p->grantLimit[KVT_PTP_CONTRACT_INDEX_ANNOUNCE].durationMax, 600u);
    // The one acceptableTableSize of the record sets the capacity of both tables. The 5, 8 and 2
    // checked next are the defaults that the record init test expects for the contract table, the
    // unicast master table and the query interval.
    EXPECT_EQ(p->acceptableMasterTbl.capacity, 3u);
    EXPECT_EQ(p->acceptableSlaveTbl.capacity, 3u);
    EXPECT_EQ(p->grantTbl.capacity, 5u);
    EXPECT_EQ(p->unicastMasterTable.portHandle, 0u);
    EXPECT_EQ(p->unicastMasterTable.maxTableSize, 8u);
    EXPECT_EQ(p->unicastMasterTable.logQueryInterval, 2);
    EXPECT_EQ(p->streamCount, 0u);
    // A new port starts with an empty stream list of its own, and it is linked into the list of
    // the clock. The link and portCount have to change together, which is why both are checked.
    EXPECT_EQ(kvt_DListIsEmpty(&p->streamList), KVT_TRUE);
    EXPECT_EQ(kvt_DListIsMember(&clock->portList, &p->clockLink), KVT_TRUE);
    EXPECT_EQ(clock->portCount, 1u);

    const auto created = kvt_TestEvents::instance().of(KVT_PTP_EVENT_PORT_CREATE);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].handle, 0u);
    EXPECT_EQ(created[0].extData, &pc);
    EXPECT_EQ(created[0].isVirtual, 0u);
    EXPECT_EQ(kvt_PtpPortAddressCompare(&created[0].localAddr, &pc.localAddr), 0);

    /* Without negotiation the limits stay zero; without createEventEn no event. */
    kvt_PtpPortCreateS plain = kvt_TestPortRecord(8);
    // portCreate also accepts temporaries, so it cannot write a generated number back into the
    // record of the caller. Tests that look at the written-back portNumber call kvt_PtpPortCreate
    // directly.
    const kvt_PtpPortHandleT h2 = portCreate(plain);
    EXPECT_EQ(port(h2)->grantLimit[KVT_PTP_CONTRACT_INDEX_SYNC].limit, 0u);
    // The single event is the one from the first port. The recorder was not cleared, so a count of
    // 2 would mean that the second create fired as well.
    EXPECT_EQ(kvt_TestEvents::instance().of(KVT_PTP_EVENT_PORT_CREATE).size(), 1u);
}

TEST_F(PtpPort, PortNumbersAreGeneratedAndKeptUnique)
{
    kvt_PtpPortCreateS a = kvt_TestPortRecord(1), b = kvt_TestPortRecord(2);
    portCreate(a);
    kvt_PtpPortHandleT hb = 0;
    ASSERT_EQ(kvt_PtpPortCreate(&b, &hb), KVT_OK);
    EXPECT_EQ(port(0)->config.portNumber, 1u);
    EXPECT_EQ(b.portNumber, 2u);

    /* portNumber of an existing port: warned and replaced by the smallest free one. */
    kvt_PtpPortCreateS c = kvt_TestPortRecord(3);
    // Number 1 belongs to the first port and 2 to the second, so the smallest free number is 3.
    // The create succeeds, and the caller learns about the replacement from the record, which
    // changes from 1 to 3, and from the warning.
    c.portNumber = 1;
    kvt_PtpPortHandleT hc = 0;
    CaptureStdout();
    ASSERT_EQ(kvt_PtpPortCreate(&c, &hc), KVT_OK);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("   A port with portNumber=1 already exists on this clock."));
    EXPECT_THAT(out, HasSubstr("   A unique portNumber will be generated."));
    EXPECT_EQ(c.portNumber, 3u);
    EXPECT_EQ(port(hc)->portDS.portIdentity.portNumber, 3u);

    /* A chosen free number is kept; one above numberPorts is only warned about. */
    kvt_PtpPortCreateS d = kvt_TestPortRecord(4);
    // Ports 1, 2 and 3 exist, so numberPorts is 3 when the check runs and 9 lies above it.
    // Afterwards numberPorts is 9 although only four ports exist: it follows the highest number
    // and is not a count.
    d.portNumber = 9;
    kvt_PtpPortHandleT hd = 0;
    CaptureStdout();
    ASSERT_EQ(kvt_PtpPortCreate(&d, &hd), KVT_OK);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("   portNumber=9 is greater than DefaultDS::numberPorts=3."));
    EXPECT_EQ(port(hd)->config.portNumber, 9u);
    EXPECT_EQ(clock->defaultDS.numberPorts, 9u); /* the highest portNumber */
}

TEST_F(PtpPort, RefusalsLeaveNothingBehind)
{
    // This port takes handle 0, which the last case of the table needs in order to find its
    // requestedHandle in use. It is also the port whose state must survive all the refusals.
    const kvt_PtpPortHandleT running = portCreate(kvt_TestPortRecord(1));
    const auto before = snapshot();

    struct Case {
        const char *name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        // Each one changes an otherwise valid record, so the refusal comes from the changed
        // fields.
        void (*adjust)(kvt_PtpPortCreateS &);
        kvt_StatusE status;
        // HasSubstr matches any output when the string is empty, so "" leaves that stream
        // unchecked and does not demand that it stays silent.
        const char *text;   /* on stdout, "" for none */
        const char *errors; /* on stderr, "" for none */
    };
    const Case cases[] = {
        {"clock handle", [](kvt_PtpPortCreateS &r) { r.clockHandle = 1; }, KVT_PARAMETER_INVALID,
         "kvt_PtpClockDataGet: (ERROR) clockHandle=1 out of range (0-0)", ""},
        {"portNumber 0xFFFF", [](kvt_PtpPortCreateS &r) { r.portNumber = 0xFFFF; }, KVT_PARAMETER_INVALID,
         "   (ERROR) portNumber=0xFFFF is reserved.", ""},
        {"delayMechanism 3", [](kvt_PtpPortCreateS &r) { r.delayMechanism = 3; }, KVT_PARAMETER_INVALID,
         "   (ERROR) Invalid delayMechanism=0x03.\r\n", ""},
        {"two booleans",
         [](kvt_PtpPortCreateS &r) {
             // Two fields are bad at once, but the case asks only for the message about mixedMode.
             // The block after the loop checks that a second bad field is reported too.
             r.mixedMode = 2;
             r.unicastNegotiation.denyServiceRequests = 7;
         },
         KVT_PARAMETER_INVALID, "", "Invalid boolean value: portCreate->mixedMode"},
        {"booleans of the slave table and rate ratio",
         [](kvt_PtpPortCreateS &r) {
             // The message asked for names rateRatioEnabled, so it has to appear even though
             // acceptableSlaveTableEnabled is invalid in the same record.
             r.acceptableSlaveTableEnabled = 2;
             r.rateRatioEnabled = 2;
         },
         KVT_PARAMETER_INVALID, "", "Invalid boolean value: portCreate->rateRatioEnabled"},
        {"local address", [](kvt_PtpPortCreateS &r) { r.localAddr = kvt_PtpPortAddressS{}; }, KVT_PARAMETER_INVALID,
         "", ""},
        {"numRateRatioPkts 3", [](kvt_PtpPortCreateS &r) { r.numRateRatioPkts = 3; }, KVT_PARAMETER_INVALID,
         "   (ERROR) Invalid numRateRatioPkts=3. Must be one of 1, 2, 4, 8 or 16.\r\n", ""},
        {"requestedHandle out of range", [](kvt_PtpPortCreateS &r) { r.requestedHandle = 4; }, KVT_PARAMETER_INVALID,
         "   Clock (ERROR) requestedHandle=4 is out of range.\r\n", ""},
        {"requestedHandle in use", [](kvt_PtpPortCreateS &r) { r.requestedHandle = 0; }, KVT_PARAMETER_INVALID,
         "   Clock (ERROR) requestedHandle=0 is already in use.\r\n", ""},
    };
    for (const Case &c : cases) {
        // Adds the name of the case to any failure below. Without it, the shared checks in the
        // loop would not tell which record caused the failure.
        SCOPED_TRACE(c.name);
        kvt_PtpPortCreateS pc = kvt_TestPortRecord(9);
        c.adjust(pc);
        // A marker that no create would return. A failed create must leave the caller's handle
        // alone, so the marker has to be there unchanged afterwards.
        kvt_PtpPortHandleT h = 0x5A5A5A5Au;
        CaptureStdout();
        CaptureStderr();
        EXPECT_EQ(kvt_PtpPortCreate(&pc, &h), c.status);
        const std::string err = GetCapturedStderr();
        const std::string out = GetCapturedStdout();
        EXPECT_THAT(out, HasSubstr(c.text));
        EXPECT_THAT(err, HasSubstr(c.errors));
        EXPECT_THAT(out, HasSubstr("   PTP port creation FAILED: status = " + std::to_string(c.status) + "."));
        EXPECT_EQ(h, 0x5A5A5A5Au);
        // Compared after each case and not once at the end, so a port left behind or changed is
        // blamed on the case that did it.
        EXPECT_EQ(snapshot(), before);
    }

    /* Both invalid booleans are reported, the create fails once. */
    kvt_PtpPortCreateS pc = kvt_TestPortRecord(9);
    // The validation must not stop at the first bad boolean, since both names are expected in
    // stderr, yet the final failure line may be printed only once.
    pc.mixedMode = 2;
    pc.unicastNegotiation.stackedTlvEn = 3;
    kvt_PtpPortHandleT h = 0;
    CaptureStdout();
    CaptureStderr();
    EXPECT_EQ(kvt_PtpPortCreate(&pc, &h), KVT_PARAMETER_INVALID);
    const std::string err = GetCapturedStderr();
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(err, HasSubstr("Invalid boolean value: portCreate->mixedMode"));
    EXPECT_THAT(err, HasSubstr("Invalid boolean value: portCreate->unicastNegotiation.stackedTlvEn"));
    size_t failures = 0;
    // Counts the occurrences by searching on from one character past the last hit until find
    // returns npos. HasSubstr could not tell one failure line from two.
    for (size_t pos = out.find("PTP port creation FAILED"); pos != std::string::npos;
         pos = out.find("PTP port creation FAILED", pos + 1))
        ++failures;
    EXPECT_EQ(failures, 1u);

    CaptureStderr();
    // Both pointers are checked before the call returns, so a single call reports the two names.
    EXPECT_EQ(kvt_PtpPortCreate(nullptr, nullptr), KVT_INVALID_POINTER);
    const std::string nulls = GetCapturedStderr();
    EXPECT_THAT(nulls, HasSubstr("Invalid pointer: pPortCreate"));
    EXPECT_THAT(nulls, HasSubstr("Invalid pointer: pPortHandle"));
    EXPECT_EQ(port(running)->operState, KVT_PTP_PORT_OPER_INITIALIZING);
}

TEST_F(PtpPort, AFifthPortFailsAndTheFourRunningOnesStayUntouched)
{
    for (uint8_t i = 1; i <= 4; ++i)
        portCreate(kvt_TestPortRecord(i));
    /* The running ports carry streams and table entries. */
    const kvt_PtpStreamHandleT s0 = streamCreate(kvt_TestStreamRecord(0));
    const kvt_PtpStreamHandleT s3 = streamCreate(kvt_TestStreamRecord(3, 2));
    kvt_PtpAcceptableMasterS am;
    kvt_PtpAcceptableMasterStructInit(&am);
    am.portAddress = kvt_TestIpv4(192, 168, 0, 1);
    am.alternatePriority1 = 7;
    ASSERT_EQ(kvt_PtpAcceptableMasterAdd(2, &am), KVT_OK);
    {
        // The timer is started with the clock locked. The braces release the lock again before the
        // snapshot and the create calls that follow.
        Lock l(clock);
        ASSERT_EQ(kvt_PtpStreamTimerStart(stream(s0), ONE_SEC_TIMER), KVT_OK);
    }
    const auto before = snapshot();
    const uint16_t numberPorts = clock->defaultDS.numberPorts;

    kvt_PtpPortCreateS fifth = kvt_TestPortRecord(5);
    // Numbers 1 to 4 are taken and 7 is free, so this create gets past the choice of a number and
    // is stopped by the limit of attached ports. That is why the text about the maximum number of
    // ports is expected here.
    fifth.portNumber = 7; /* no free generated number is needed */
    kvt_PtpPortHandleT h = 0x5A5A5A5Au;
    CaptureStdout();
    EXPECT_EQ(kvt_PtpPortCreate(&fifth, &h), KVT_TABLE_FULL);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("   (ERROR) Maximum number of ports attached (4).\r\n"));
    EXPECT_THAT(out, HasSubstr("kvt_PtpPortCreate: failure=2007"));
    EXPECT_THAT(out, HasSubstr("   PTP port creation FAILED: status = 2007."));
    EXPECT_EQ(h, 0x5A5A5A5Au);

    /* A fifth port with a generated number fails before it is attached. */
    kvt_PtpPortCreateS sixth = kvt_TestPortRecord(6);
    CaptureStdout();
    // The status is the same as before, but the cause is another one: the record leaves the number
    // to be generated, and with four ports present none is left. The output is fetched only to end
    // the capture.
    EXPECT_EQ(kvt_PtpPortCreate(&sixth, &h), KVT_TABLE_FULL);
    GetCapturedStdout();

    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(clock->portCount, 4u);
    // The refused port asked for number 7. If it had been attached even briefly without being
    // undone, numberPorts would have gone up with it.
    EXPECT_EQ(clock->defaultDS.numberPorts, numberPorts);
    // The snapshot compares counts and addresses but not what the ports own. These checks cover
    // the rest: the links from stream to port, the running timer and the table entry with its
    // priority 7.
    EXPECT_EQ(stream(s0)->port, port(0));
    EXPECT_EQ(stream(s3)->port, port(3));
    EXPECT_EQ(kvt_PtpTimerActive(&stream(s0)->timers[ONE_SEC_TIMER]), KVT_TRUE);
    EXPECT_EQ(kvt_PtpAcceptableMasterFind(&port(2)->acceptableMasterTbl, &am.portAddress)->alternatePriority1, 7u);
    // Cleaning up the refused ports must not be reported to the application as a delete, neither
    // for a port nor for a stream.
    EXPECT_TRUE(kvt_TestEvents::instance().of(KVT_PTP_EVENT_PORT_DELETE).empty());
    EXPECT_TRUE(kvt_TestEvents::instance().of(KVT_PTP_EVENT_STREAM_DELETE).empty());
}

TEST_F(PtpPort, FailedPostCreateHookRemovesOnlyTheNewPort)
{
    const kvt_PtpPortHandleT running = portCreate(kvt_TestPortRecord(1));
    const auto before = snapshot();

    // Starts from the standard set of operations and replaces one entry. With portClockGet
    // returning null, the step after the port is built cannot find its clock, which makes the
    // create fail at a late point that no bad record would reach.
    kvt_PtpProfileObjectOpsS links = kvt_PtpClockProfileOpsGet();
    links.portClockGet = [](const kvt_PtpPortS *) -> kvt_PtpClockS * { return nullptr; };
    kvt_PtpProfileObjectOpsSet(&links);
    kvt_PtpPortCreateS pc = kvt_TestPortRecord(2);
    pc.createEventEn = 1;
    kvt_PtpPortHandleT h = 0x5A5A5A5Au;
    CaptureStdout();
    // The result is stored and judged only after the operations are restored. An ASSERT between
    // the two calls of kvt_PtpProfileObjectOpsSet would leave the test early and keep the broken
    // lookup in place for the tests after it.
    const kvt_StatusE status = kvt_PtpPortCreate(&pc, &h);
    const std::string out = GetCapturedStdout();
    links = kvt_PtpClockProfileOpsGet();
    kvt_PtpProfileObjectOpsSet(&links);

    EXPECT_EQ(status, KVT_NOT_INITIALISED);
    EXPECT_THAT(out, HasSubstr("   PTP port creation FAILED: status = 2012."));
    // The line with "failure=" belongs to errors in the building of the port, as in the test with
    // the fifth port. Here that part succeeded, so only the general failure line may appear.
    EXPECT_THAT(out, Not(HasSubstr("kvt_PtpPortCreate: failure=")));
    EXPECT_EQ(h, 0x5A5A5A5Au);
    EXPECT_EQ(pc.portNumber, 2u); /* the generated number stays written */
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(port(1), nullptr);
    EXPECT_EQ(clock->portCount, 1u);
    // createEventEn was set, so the missing event shows that a create which fails in the hook is
    // not announced.
    EXPECT_TRUE(kvt_TestEvents::instance().of(KVT_PTP_EVENT_PORT_CREATE).empty());
    EXPECT_EQ(port(running)->operState, KVT_PTP_PORT_OPER_INITIALIZING);

    /* The slot is free again. */
    EXPECT_EQ(portCreate(kvt_TestPortRecord(2)), 1u);
}

TEST_F(PtpPort, DeleteTakesTheStreamsFirst)
{
    kvt_PtpPortCreateS pc = kvt_TestPortRecord(1);
    pc.extData = &pc;
    const kvt_PtpPortHandleT h = portCreate(pc);
    kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(h);
    const kvt_PtpStreamHandleT s = streamCreate(sc);

    /* Not forced: refused, both stay. */
    kvt_PtpPortDeleteS del;
    kvt_PtpPortDeleteStructInit(&del);
    // With forceDelete off, a port with streams is refused. The status for this is KVT_TABLE_FULL,
    // the same code that a full table gives, so callers cannot tell the two apart by the code
    // alone.
    del.forceDelete = KVT_FALSE;
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    CaptureStdout();
    EXPECT_EQ(kvt_PtpPortDelete(h, &del), KVT_TABLE_FULL);
    // The trace goes back to 0 right after the call, so the extra output does not run into later
    // captures or other tests.
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    EXPECT_THAT(GetCapturedStdout(),
                HasSubstr("kvt_PtpPortDeleteInternal: handle 0, cannot delete with forceDelete FALSE and streamCount 1"));
    EXPECT_NE(port(h), nullptr);
    EXPECT_NE(stream(s), nullptr);

    /* Forced with events: event 6 for the stream, then event 4 for the port. */
    del.forceDelete = KVT_TRUE;
    del.fireEvent = KVT_TRUE;
    EXPECT_EQ(kvt_PtpPortDelete(h, &del), KVT_OK);
    EXPECT_EQ(port(h), nullptr);
    EXPECT_EQ(stream(s), nullptr);
    EXPECT_EQ(clock->portCount, 0u);
    // The stream has to be gone before its port, because the stream object points to the port.
    // Comparing the whole sequence catches a swapped order as well as a missing or doubled event.
    EXPECT_EQ(kvt_TestEvents::instance().order({KVT_PTP_EVENT_STREAM_DELETE, KVT_PTP_EVENT_PORT_DELETE}),
              (std::vector<uint32_t>{KVT_PTP_EVENT_STREAM_DELETE, KVT_PTP_EVENT_PORT_DELETE}));
    const auto deleted = kvt_TestEvents::instance().of(KVT_PTP_EVENT_PORT_DELETE);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].handle, h);
    EXPECT_EQ(deleted[0].extData, &pc);
    EXPECT_EQ(kvt_PtpPortAddressCompare(&deleted[0].localAddr, &pc.localAddr), 0);

    /* Default record (NULL): no events. */
    kvt_TestEvents::instance().clear();
    const kvt_PtpPortHandleT h2 = portCreate(kvt_TestPortRecord(2));
    streamCreate(kvt_TestStreamRecord(h2));
    // The port still has a stream, so the delete can only succeed because NULL stands for the
    // default record, where forceDelete is true and fireEvent is false.
    EXPECT_EQ(kvt_PtpPortDelete(h2, nullptr), KVT_OK);
    EXPECT_EQ(port(h2), nullptr);
    EXPECT_TRUE(kvt_TestEvents::instance().all().empty());

    /* An empty handle is no error; one out of range is. */
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    CaptureStdout();
    // Handle 3 is in range but empty, which counts as already deleted and gives KVT_OK. Handle 4
    // can never hold a port and is refused. Deleting the same handle twice is therefore harmless
    // for a caller.
    EXPECT_EQ(kvt_PtpPortDelete(3, nullptr), KVT_OK);
    EXPECT_EQ(kvt_PtpPortDelete(4, nullptr), KVT_PARAMETER_INVALID);
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("   No port with handle=3 exists."));
    EXPECT_THAT(out, HasSubstr("   (ERROR) Invalid portHandle=4.\r\n"));
}

TEST_F(PtpPort, DeletingOnePortLeavesTheOthers)
{
    const kvt_PtpPortHandleT a = portCreate(kvt_TestPortRecord(1));
    const kvt_PtpPortHandleT b = portCreate(kvt_TestPortRecord(2));
    const kvt_PtpStreamHandleT sa = streamCreate(kvt_TestStreamRecord(a));
    const kvt_PtpStreamHandleT sb = streamCreate(kvt_TestStreamRecord(b, 2));
    ASSERT_EQ(kvt_PtpPortDelete(a, nullptr), KVT_OK);
    EXPECT_EQ(stream(sa), nullptr);
    ASSERT_NE(stream(sb), nullptr);
    EXPECT_EQ(stream(sb)->port, port(b));
    EXPECT_EQ(port(b)->streamCount, 1u);
    // Each port keeps its own first multicast stream. Removing the stream of port a must neither
    // clear nor redirect the pointer of port b.
    EXPECT_EQ(port(b)->firstMcastStream, stream(sb));
    EXPECT_EQ(clock->portCount, 1u);
    // One port is left, but it has number 2, so numberPorts stays at 2 while portCount drops to 1.
    EXPECT_EQ(clock->defaultDS.numberPorts, 2u); /* the highest portNumber left */
}

/* ---- Virtual ports --------------------------------------------------------------------------------------- */

TEST_F(PtpPort, VirtualPortLifeCycle)
{
    kvt_PtpVirtualPortCreateS vc;
    memset(&vc, 0xA5, sizeof(vc));
    // Has to be set before the init call, because the init function reads clockHandle to fetch the
    // identity of that clock. The init of an ordinary port record works the other way round and
    // sets the handle to 0 itself.
    vc.clockHandle = 0;
    ASSERT_EQ(kvt_PtpVirtualPortCreateStructInit(&vc), KVT_OK);
    EXPECT_EQ(vc.clockHandle, 0u);
    EXPECT_EQ(vc.portNumber, 0u);
    EXPECT_EQ(vc.ptsf, KVT_TRUE);
    EXPECT_EQ(vc.prtcClock, KVT_FALSE);
    EXPECT_EQ(memcmp(vc.clockIdentity, clock->defaultDS.clockIdentity, 8), 0);
    EXPECT_EQ(vc.clockQuality.clockClass, 127u);
    EXPECT_EQ(vc.clockQuality.clockAccuracy, 0xFEu);
    EXPECT_EQ(vc.clockQuality.offsetScaledLogVariance, 0xFFFFu);
    EXPECT_EQ(vc.priority1, 0u);
    EXPECT_EQ(vc.priority2, 0u);
    EXPECT_EQ(vc.stepsRemoved, 0u);
    EXPECT_EQ(vc.timeProperties.currentUtcOffset, 37);
    EXPECT_EQ(vc.localPriority, 128u);
    EXPECT_EQ(vc.timeSet, KVT_FALSE);
    EXPECT_EQ(vc.extData, nullptr);
    EXPECT_EQ(vc.createEventEn, 0u);

    // Takes handle 0 and port number 1. The virtual port then gets handle 1 and number 2, so both
    // kinds of port draw on the same handles and the same numbers.
    const kvt_PtpPortHandleT ordinary = portCreate(kvt_TestPortRecord(1));
    vc.createEventEn = 1;
    vc.extData = &vc;
    kvt_PtpPortHandleT vh = 0xFFFFFFFFu;
    ASSERT_EQ(kvt_PtpVirtualPortCreate(&vc, &vh), KVT_OK);
    EXPECT_EQ(vh, 1u);
    EXPECT_EQ(vc.portNumber, 2u);
    kvt_PtpPortS *vp = port(vh);
    ASSERT_NE(vp, nullptr);
    EXPECT_EQ(vp->isVirtual, KVT_TRUE);
    EXPECT_EQ(vp->operState, KVT_PTP_PORT_OPER_DISABLED);
    // A virtual port exchanges no messages of its own: the delay mechanism is disabled, there is
    // no transmit function, and the tables checked below have a capacity of 0.
    EXPECT_EQ(vp->config.delayMechanism, KVT_PTP_DELAY_MECHANISM_DISABLED);
    EXPECT_EQ(vp->config.txMsgFn, nullptr);
    EXPECT_EQ(vp->config.extData, &vc);
    EXPECT_EQ(vp->acceptableMasterTbl.capacity, 0u);
    EXPECT_EQ(vp->grantTbl.capacity, 0u);
    EXPECT_EQ(vp->virtualConfig.clockQuality.clockClass, 127u);
    const auto created = kvt_TestEvents::instance().of(KVT_PTP_EVENT_PORT_CREATE);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].isVirtual, 1u);

    /* A virtual port has no table: adding to one finds it full. */
    kvt_PtpAcceptableMasterS am;
    kvt_PtpAcceptableMasterStructInit(&am);
    am.portAddress = kvt_TestIpv4(192, 168, 0, 1);
    CaptureStdout();
    EXPECT_EQ(kvt_PtpAcceptableMasterAdd(vh, &am), KVT_TABLE_FULL);
    GetCapturedStdout();

    /* The virtual delete refuses an ordinary port. */
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1);
    CaptureStdout();
    // The three calls cover the three outcomes: an ordinary port is refused and stays, the empty
    // handle 3 is no error, and handle 4 is out of range. The last two match what
    // kvt_PtpPortDelete does.
    EXPECT_EQ(kvt_PtpVirtualPortDelete(ordinary, nullptr), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpVirtualPortDelete(3, nullptr), KVT_OK);
    EXPECT_EQ(kvt_PtpVirtualPortDelete(4, nullptr), KVT_PARAMETER_INVALID);
    kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 0);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("   Port=0 not a Virtual Port."));
    EXPECT_THAT(out, HasSubstr("   No port with handle=3 exists."));
    EXPECT_THAT(out, HasSubstr("   (ERROR) Invalid portHandle=4.\r\n"));
    EXPECT_NE(port(ordinary), nullptr);

    // The default record keeps the delete silent, so the event has to be requested here to see
    // that it carries the virtual mark.
    kvt_PtpVirtualPortDeleteS vdel{KVT_TRUE};
    EXPECT_EQ(kvt_PtpVirtualPortDelete(vh, &vdel), KVT_OK);
    EXPECT_EQ(port(vh), nullptr);
    const auto deleted = kvt_TestEvents::instance().of(KVT_PTP_EVENT_PORT_DELETE);
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].isVirtual, 1u);
}

TEST_F(PtpPort, VirtualPortRefusalsAndBmcaTimer)
{
    kvt_PtpVirtualPortCreateS vc{};
    vc.clockHandle = 0;
    kvt_PtpVirtualPortCreateStructInit(&vc);
    // The init call filled in the identity of the clock, which would be accepted. It is
    // overwritten first with zeros and then with ones, and both patterns have to be refused before
    // the handle is written.
    memset(vc.clockIdentity, 0, sizeof(vc.clockIdentity));
    kvt_PtpPortHandleT vh = 0x5A5A5A5Au;
    CaptureStdout();
    EXPECT_EQ(kvt_PtpVirtualPortCreate(&vc, &vh), KVT_PARAMETER_INVALID);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("ClockIdentityCheck:  ALL-ZEROS"));
    memset(vc.clockIdentity, 0xFF, sizeof(vc.clockIdentity));
    CaptureStdout();
    EXPECT_EQ(kvt_PtpVirtualPortCreate(&vc, &vh), KVT_PARAMETER_INVALID);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("ClockIdentityCheck:  ALL-ONES"));
    EXPECT_EQ(vh, 0x5A5A5A5Au);
    CaptureStderr();
    EXPECT_EQ(kvt_PtpVirtualPortCreate(nullptr, nullptr), KVT_INVALID_POINTER);
    const std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Invalid pointer: pVirtualPortCreate"));
    EXPECT_THAT(err, HasSubstr("Invalid pointer: pPortHandle"));

    /* A clock whose BMCA update period is 0 gets 8 s with the first virtual port. */
    {
        // The configuration belongs to a running clock, so it is changed under the lock. The lock
        // ends with the block, before the create call.
        Lock l(clock);
        clock->config.bmca.updateTimerSec = 0;
    }
    // Brings back a usable identity after the 0xFF bytes above. Without this the create would be
    // refused again and never reach the timer.
    kvt_PtpVirtualPortCreateStructInit(&vc);
    CaptureStdout();
    ASSERT_EQ(kvt_PtpVirtualPortCreate(&vc, &vh), KVT_OK);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("kvt_PtpVirtualPortCreate:"));
    EXPECT_THAT(out, HasSubstr("   >> Enabling BMCA_UPLOAD Event Timer for Virtual Port"));
    EXPECT_THAT(out, HasSubstr("   >> Setting default Timer value to 8"));
    EXPECT_EQ(clock->config.bmca.updateTimerSec, 8u);

    /* Four ports in use: the fifth, virtual, finds no portNumber. */
    for (uint8_t i = 1; i <= 3; ++i)
        portCreate(kvt_TestPortRecord(i));
    // The virtual port and the three ordinary ones make four, the maximum. The failure text names
    // kvt_PtpPortCreate, so a virtual port meets the same limit with the same message.
    kvt_PtpVirtualPortCreateStructInit(&vc);
    vh = 0x5A5A5A5Au;
    CaptureStdout();
    EXPECT_EQ(kvt_PtpVirtualPortCreate(&vc, &vh), KVT_TABLE_FULL);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("kvt_PtpPortCreate: failure=2007"));
    EXPECT_EQ(vh, 0x5A5A5A5Au);
    EXPECT_EQ(clock->portCount, 4u);
}

// There is no clock to ask, yet the init still succeeds and leaves an identity of zeros. Such a
// record cannot be used as it stands, since the create refuses an all-zero identity.
TEST(PtpVirtualPortRecord, StructInitWithoutAClockLeavesAZeroIdentity)
{
    kvt_PtpVirtualPortCreateS vc;
    memset(&vc, 0xA5, sizeof(vc));
    vc.clockHandle = 0;
    ASSERT_EQ(kvt_PtpVirtualPortCreateStructInit(&vc), KVT_OK);
    const uint8_t zero[8] = {};
    EXPECT_EQ(memcmp(vc.clockIdentity, zero, 8), 0);
    // An out-of-range handle is neither refused nor replaced by the init function. It stays in the
    // record, and the other defaults are written all the same.
    vc.clockHandle = 77;
    ASSERT_EQ(kvt_PtpVirtualPortCreateStructInit(&vc), KVT_OK);
    EXPECT_EQ(vc.clockHandle, 77u);
    EXPECT_EQ(vc.ptsf, KVT_TRUE);
}

/* ---- Acceptable master and slave tables ----------------------------------------------------------------- */

class PtpAcceptTbl : public kvt_TestPtpClockFixture {
protected:
    kvt_PtpPortHandleT h = 0;
    void SetUp() override
    {
        kvt_TestPtpClockFixture::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function and does not
        // stop this one. Without the check, portCreate would go on with a clock that may not
        // exist.
        if (IsSkipped() || HasFatalFailure())
            return;
        kvt_PtpPortCreateS pc = kvt_TestPortRecord(1);
        pc.acceptableTableSize = 3;
        h = portCreate(pc);
    }
    // The addresses differ only in their last byte, which is the host. That byte is enough for
    // hosts() to tell the entries apart.
    static kvt_PtpAcceptableMasterS master(uint8_t host, uint8_t priority1)
    {
        kvt_PtpAcceptableMasterS e;
        kvt_PtpAcceptableMasterStructInit(&e);
        e.portAddress = kvt_TestIpv4(192, 168, 1, host);
        e.alternatePriority1 = priority1;
        return e;
    }
    // Returns the last address byte of each entry in table order, so one comparison covers the
    // number of entries, their identity and their order. After removing host 2 from 1, 2, 3 it
    // gives {1, 3}.
    std::vector<uint8_t> hosts(const kvt_PtpArrayTblS &t)
    {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < t.count; ++i)
            out.push_back(static_cast<kvt_PtpAcceptableTblEntryS *>(kvt_PtpArrayTblEntryAt(&t, i))->portAddress.addressField[3]);
        return out;
    }
};

TEST_F(PtpAcceptTbl, StructInitLeavesAnAddressTheCheckRefuses)
{
    kvt_PtpAcceptableMasterS e;
    memset(&e, 0xA5, sizeof(e));
    ASSERT_EQ(kvt_PtpAcceptableMasterStructInit(&e), KVT_OK);
    // The record starts with a protocol value that the address check rejects and a length of 0. A
    // caller who forgets to fill in the address therefore gets KVT_PARAMETER_INVALID and not a
    // meaningless entry.
    EXPECT_EQ(e.portAddress.networkProtocol, 0xFFFEu);
    EXPECT_EQ(e.portAddress.addressLength, 0u);
    EXPECT_EQ(e.alternatePriority1, 0u);
    CaptureStdout();
    EXPECT_EQ(kvt_PtpAcceptableMasterAdd(h, &e), KVT_PARAMETER_INVALID);
    kvt_PtpAcceptableSlaveS s;
    ASSERT_EQ(kvt_PtpAcceptableSlaveStructInit(&s), KVT_OK);
    EXPECT_EQ(s.portAddress.networkProtocol, 0xFFFEu);
    EXPECT_EQ(kvt_PtpAcceptableSlaveAdd(h, &s), KVT_PARAMETER_INVALID);
    GetCapturedStdout();
    EXPECT_EQ(port(h)->acceptableMasterTbl.count, 0u);
    EXPECT_EQ(port(h)->acceptableSlaveTbl.count, 0u);

    CaptureStderr();
    EXPECT_EQ(kvt_PtpAcceptableMasterStructInit(nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpAcceptableSlaveStructInit(nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpAcceptableMasterAdd(h, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpAcceptableSlaveAdd(h, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpAcceptableMasterDel(h, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpAcceptableSlaveDel(h, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpAcceptableMasterUpdate(h, nullptr), KVT_INVALID_POINTER);
    const std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Invalid pointer: pAcceptableMaster"));
    EXPECT_THAT(err, HasSubstr("Invalid pointer: pAcceptableSlave"));
    EXPECT_THAT(err, HasSubstr("Invalid pointer: pPortAddress"));
}

TEST_F(PtpAcceptTbl, MasterAddFindUpdateRemove)
{
    kvt_PtpPortS *p = port(h);
    const kvt_PtpAcceptableMasterS m1 = master(1, 10), m2 = master(2, 20), m3 = master(3, 30), m4 = master(4, 40);
    ASSERT_EQ(kvt_PtpAcceptableMasterAdd(h, &m1), KVT_OK);
    ASSERT_EQ(kvt_PtpAcceptableMasterAdd(h, &m2), KVT_OK);
    ASSERT_EQ(kvt_PtpAcceptableMasterAdd(h, &m3), KVT_OK);
    EXPECT_EQ(hosts(p->acceptableMasterTbl), (std::vector<uint8_t>{1, 2, 3}));

    /* Full: refused, table unchanged. */
    CaptureStdout();
    EXPECT_EQ(kvt_PtpAcceptableMasterAdd(h, &m4), KVT_TABLE_FULL);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("kvt_PtpAcceptableMasterAdd: Table full (port 0)."));
    EXPECT_EQ(hosts(p->acceptableMasterTbl), (std::vector<uint8_t>{1, 2, 3}));

    /* Adding a present address (table full or not) updates its priority only. */
    const kvt_PtpAcceptableMasterS m2b = master(2, 99);
    ASSERT_EQ(kvt_PtpAcceptableMasterAdd(h, &m2b), KVT_OK);
    EXPECT_EQ(p->acceptableMasterTbl.count, 3u);
    const kvt_PtpAcceptableTblEntryS *rec = kvt_PtpAcceptableMasterFind(&p->acceptableMasterTbl, &m2.portAddress);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->alternatePriority1, 99u);
    EXPECT_EQ(rec->streamHandle, 0xFFFFFFFFu);

    /* Update: present sets the priority; absent is 2010. */
    const kvt_PtpAcceptableMasterS m3b = master(3, 77);
    EXPECT_EQ(kvt_PtpAcceptableMasterUpdate(h, &m3b), KVT_OK);
    EXPECT_EQ(kvt_PtpAcceptableMasterFind(&p->acceptableMasterTbl, &m3.portAddress)->alternatePriority1, 77u);
    // Unlike an add, an update never creates an entry. The table is full here as well, but the
    // answer is that the entry was not found.
    EXPECT_EQ(kvt_PtpAcceptableMasterUpdate(h, &m4), KVT_TABLE_ENTRY_NOT_FOUND);

    /* Remove keeps the order of the rest; an absent address is no error. */
    EXPECT_EQ(kvt_PtpAcceptableMasterDel(h, &m2.portAddress), KVT_OK);
    EXPECT_EQ(hosts(p->acceptableMasterTbl), (std::vector<uint8_t>{1, 3}));
    EXPECT_EQ(kvt_PtpAcceptableMasterDel(h, &m4.portAddress), KVT_OK);
    EXPECT_EQ(kvt_PtpAcceptableMasterFind(&p->acceptableMasterTbl, &m2.portAddress), nullptr);
    // The removal made room for one entry. The new one goes to the end, not into the gap of host
    // 2, so the order becomes 1, 3, 4.
    ASSERT_EQ(kvt_PtpAcceptableMasterAdd(h, &m4), KVT_OK);
    EXPECT_EQ(hosts(p->acceptableMasterTbl), (std::vector<uint8_t>{1, 3, 4}));

    /* Whole addresses are compared: same bytes, other protocol or length. */
    kvt_PtpPortAddressS other = m3.portAddress;
    other.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3;
    other.addressLength = 6;
    EXPECT_EQ(kvt_PtpAcceptableMasterFind(&p->acceptableMasterTbl, &other), nullptr);

    /* The slave table is a separate table. */
    EXPECT_EQ(p->acceptableSlaveTbl.count, 0u);
}

TEST_F(PtpAcceptTbl, SlaveAddRemoveAndFull)
{
    kvt_PtpPortS *p = port(h);
    for (uint8_t host = 1; host <= 3; ++host) {
        const kvt_PtpAcceptableSlaveS s = master(host, 5);
        ASSERT_EQ(kvt_PtpAcceptableSlaveAdd(h, &s), KVT_OK);
    }
    /* A duplicate is the same record. */
    const kvt_PtpAcceptableSlaveS dup = master(2, 5);
    // The table is full already, so this passes only because the address is found before space is
    // looked for, as in the master table.
    EXPECT_EQ(kvt_PtpAcceptableSlaveAdd(h, &dup), KVT_OK);
    EXPECT_EQ(hosts(p->acceptableSlaveTbl), (std::vector<uint8_t>{1, 2, 3}));
    // The record was added with priority 5, but the slave entry holds 0: the slave table does not
    // take over the priority.
    EXPECT_EQ(kvt_PtpAcceptableSlaveFind(&p->acceptableSlaveTbl, &dup.portAddress)->alternatePriority1, 0u);
    const kvt_PtpAcceptableSlaveS s4 = master(4, 5);
    CaptureStdout();
    EXPECT_EQ(kvt_PtpAcceptableSlaveAdd(h, &s4), KVT_TABLE_FULL);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("kvt_PtpAcceptableSlaveAdd: Table full (port 0)."));
    EXPECT_EQ(kvt_PtpAcceptableSlaveDel(h, &dup.portAddress), KVT_OK);
    EXPECT_EQ(hosts(p->acceptableSlaveTbl), (std::vector<uint8_t>{1, 3}));
    // The second removal of the same address finds nothing and still returns KVT_OK, so callers
    // need not check first whether the entry exists.
    EXPECT_EQ(kvt_PtpAcceptableSlaveDel(h, &dup.portAddress), KVT_OK);
    EXPECT_EQ(p->acceptableMasterTbl.count, 0u);
}

TEST_F(PtpAcceptTbl, CountsAndEnables)
{
    kvt_PtpPortS *p = port(h);
    {
        Lock l(clock);
        // Each type gets a value of its own, 100 plus its number, so a count that ends up in the
        // wrong place is noticed.
        for (uint32_t t = 0; t < KVT_PTP_NUM_MSG_TYPES; ++t)
            p->acceptableMasterDiscards[t] = 100 + t;
    }
    uint32_t counts[KVT_PTP_NUM_MSG_TYPES];
    ASSERT_EQ(kvt_PtpAcceptableMasterMsgCountsGet(h, counts, KVT_FALSE), KVT_OK);
    // Types 4 to 7 are reserved in PTP and are reported as 0, although the port holds 104 to 107
    // for them here. All other types come back as stored, for example 111 for type 11.
    for (uint32_t t = 0; t < KVT_PTP_NUM_MSG_TYPES; ++t)
        EXPECT_EQ(counts[t], t >= 4 && t <= 7 ? 0u : 100 + t) << t;
    EXPECT_EQ(counts[11], 111u);
    EXPECT_EQ(counts[0], 100u);
    EXPECT_EQ(counts[12], 112u);
    // The values are copied out before they are cleared: this call still returns 111 for type 11,
    // and only the next one returns 0.
    ASSERT_EQ(kvt_PtpAcceptableMasterMsgCountsGet(h, counts, KVT_TRUE), KVT_OK);
    EXPECT_EQ(counts[11], 111u);
    ASSERT_EQ(kvt_PtpAcceptableMasterMsgCountsGet(h, counts, KVT_FALSE), KVT_OK);
    EXPECT_EQ(counts[11], 0u);

    CaptureStderr();
    EXPECT_EQ(kvt_PtpAcceptableMasterMsgCountsGet(h, nullptr, KVT_FALSE), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpAcceptableMasterMsgCountsGet(h, counts, 2), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpAcceptableMasterTblEnable(h, 2), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpAcceptableSlaveTblEnable(h, 2), KVT_PARAMETER_INVALID);
    const std::string err = GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Invalid pointer: msgCountArray"));
    EXPECT_THAT(err, HasSubstr("Invalid boolean value: bClearCounts"));
    EXPECT_THAT(err, HasSubstr("Invalid boolean value: enabled"));

    /* Enabling the master table clears the counts first; disabling keeps them. */
    p->acceptableMasterDiscards[0] = 5;
    EXPECT_EQ(kvt_PtpAcceptableMasterTblEnable(h, KVT_FALSE), KVT_OK);
    EXPECT_EQ(p->acceptableMasterDiscards[0], 5u);
    EXPECT_EQ(kvt_PtpAcceptableMasterTblEnable(h, KVT_TRUE), KVT_OK);
    EXPECT_EQ(p->acceptableMasterDiscards[0], 0u);
    EXPECT_EQ(p->config.acceptableMasterTableEnabled, KVT_TRUE);
    p->acceptableMasterDiscards[1] = 5;
    EXPECT_EQ(kvt_PtpAcceptableMasterMsgCountsClear(h), KVT_OK);
    EXPECT_EQ(p->acceptableMasterDiscards[1], 0u);
    EXPECT_EQ(kvt_PtpAcceptableSlaveTblEnable(h, KVT_TRUE), KVT_OK);
    EXPECT_EQ(p->config.acceptableSlaveTableEnabled, KVT_TRUE);

    /* Port lookup failures come back unchanged. */
    CaptureStdout();
    // Handle 4 is out of range, while 3 and 2 are in range but empty. All three calls have to stop
    // at the port lookup and return its status before they touch a table or a counter.
    EXPECT_EQ(kvt_PtpAcceptableMasterMsgCountsClear(4), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpAcceptableSlaveTblEnable(3, KVT_TRUE), KVT_PARAMETER_INVALID);
    const kvt_PtpAcceptableMasterS m = master(1, 1);
    EXPECT_EQ(kvt_PtpAcceptableMasterAdd(2, &m), KVT_PARAMETER_INVALID);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("kvt_PtpPortDataGet: (ERROR) portHandle=4 out of range (0-3)"));
}

} // namespace
