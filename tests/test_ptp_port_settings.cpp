/* Settings of a port after its creation: the virtual port's record and its
 * PTSF flag. Refusals leave the stored record byte-identical; an accepted
 * change reaches the best-master update (event 9), whose candidates carry
 * the virtual port while its PTSF is clear, with the values just set. */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "kvt_PtpClock.h"
#include "kvt_PtpClockDs.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpPortSettings.h"
#include "kvt_PtpStreamState.h"
#include "kvt_TestPtpPort.h"

namespace {

/* What the best-master updates offered: per event, the virtual candidates' records. */
std::mutex g_lock;
// Holds one inner vector per update event, in order of arrival. An empty inner vector means that
// an update came and offered no virtual port, which the tests must tell apart from no update at
// all.
std::vector<std::vector<kvt_PtpBmcCompareDataS>> g_updates;

// The candidate list is built in a local vector before the lock is taken, so g_lock is held just
// for the push. The event data are copied by value, because the tests read them after the callback
// has returned.
void onEvent(kvt_PtpEventE id, void *data)
{
    // The id decides what data points to, so other events have to leave before the cast below.
    if (id != KVT_PTP_EVENT_BMCA_UPDATE)
        return;
    const auto *r = static_cast<const kvt_PtpEventBmcaUpdateS *>(data);
    std::vector<kvt_PtpBmcCompareDataS> virtuals;
    // A NULL candidate array counts as no candidates, whatever numCandidates says. Entries with a
    // stream handle come from received streams and are left out; a virtual port's entry has no
    // stream.
    for (uint16_t i = 0; i < r->numCandidates && r->candidates != nullptr; i++)
        if (r->candidates[i].streamHandle == KVT_PTP_STREAM_HANDLE_NONE)
            virtuals.push_back(r->candidates[i].compareData);
    std::lock_guard<std::mutex> l(g_lock);
    // The push also happens for an empty list. PTSF raised is proved by an empty last entry, so
    // skipping empty lists would leave the previous, non-empty one at the back.
    g_updates.push_back(virtuals);
}

// Fixture with one ordinary port and one virtual port on clock 0, and with onEvent as the clock's
// event callback. Each test calls build() first; until then both handles are
// KVT_PTP_PORT_HANDLE_NONE.
class PtpPortSettings : public kvt_TestPtpClockFixture {
protected:
    kvt_PtpPortHandleT vport = KVT_PTP_PORT_HANDLE_NONE;
    kvt_PtpPortHandleT plain = KVT_PTP_PORT_HANDLE_NONE;
    kvt_PtpVirtualPortCreateS created{};

    void clockRecordAdjust(kvt_PtpClockCreateS &cc) override { cc.eventCallback = onEvent; }

    // Creates the ordinary port, then the virtual one, and leaves g_updates empty, so a test
    // starts without the updates that the creation itself may have caused.
    void build()
    {
        {
            // The vector is global and outlives the fixture, so entries of an earlier test are
            // dropped here. The inner block frees the lock before the ports are created: onEvent
            // takes the same non-recursive mutex and would block if an event came out of those
            // calls.
            std::lock_guard<std::mutex> l(g_lock);
            g_updates.clear();
        }
        plain = portCreate(kvt_TestPortRecord(1));
        created.clockHandle = 0;
        ASSERT_EQ(kvt_PtpVirtualPortCreateStructInit(&created), KVT_OK);
        // Set after StructInit so that the defaults cannot overwrite it. The tests recognise the
        // untouched record by this 10 before they change it to 3.
        created.priority1 = 10;
        ASSERT_EQ(kvt_PtpVirtualPortCreate(&created, &vport), KVT_OK);
        std::lock_guard<std::mutex> l(g_lock);
        g_updates.clear();
    }

    // Reads the virtual port's record back through the public getter. EXPECT is used because
    // gtest's ASSERT macros need a function returning void; after a failed read the caller gets
    // the local record with a failure already noted.
    kvt_PtpVirtualPortCreateS stored()
    {
        kvt_PtpVirtualPortCreateS v{};
        EXPECT_EQ(kvt_PtpVirtualPortConfigGet(vport, &v), KVT_OK);
        return v;
    }

    // Returns a copy made under the lock, so a test can look at size() and back() while the
    // clock's timer goes on adding entries to the original.
    std::vector<std::vector<kvt_PtpBmcCompareDataS>> updates()
    {
        std::lock_guard<std::mutex> l(g_lock);
        return g_updates;
    }
};

// Collects the refused calls on the virtual-port interface in one table, then shows that the
// stored record has not changed and that a valid lookup still works afterwards.
TEST_F(PtpPortSettings, RefusalTableLeavesTheRecordAlone)
{
    build();
    const kvt_PtpVirtualPortCreateS before = stored();
    // Each bad record below is a copy of the stored, valid one with a single field spoilt, so a
    // refusal can be put down to that field alone.
    kvt_PtpVirtualPortCreateS zeroId = before;
    memset(zeroId.clockIdentity, 0, sizeof zeroId.clockIdentity);
    kvt_PtpVirtualPortCreateS onesId = before;
    memset(onesId.clockIdentity, 0xFF, sizeof onesId.clockIdentity);
    kvt_PtpVirtualPortCreateS badPtsf = before;
    badPtsf.ptsf = static_cast<kvt_BooleanE>(2);
    kvt_PtpVirtualPortCreateS badTimeSet = before;
    badTimeSet.timeSet = static_cast<kvt_BooleanE>(7);
    kvt_PtpVirtualPortCreateS out{};
    // A marker that is not NULL and is not dereferenced. The refused lookups in the table must
    // overwrite it, or the check for nullptr after the loop fails.
    kvt_PtpPortS *obj = reinterpret_cast<kvt_PtpPortS *>(1);

    struct Case {
        const char *what;
        // Filled by the call itself while the table is being initialised. Braced initialisers are
        // evaluated from left to right, so the calls have run in row order before the loop
        // compares anything.
        kvt_StatusE got;
        kvt_StatusE want;
    };
    // The identity rows expect whatever ClockIdentityCheck returns for the same bytes, which ties
    // the setter to that check instead of to one status. The handles cover a value beyond the
    // ports (4, 9, 0xFFFFFFFF), an empty slot (3) and a port of the wrong kind (plain).
    const Case cases[] = {
        {"data get, handle 4", kvt_PtpVirtualPortDataGet(4, &obj), KVT_PARAMETER_INVALID},
        {"data get, empty slot", kvt_PtpVirtualPortDataGet(3, &obj), KVT_PARAMETER_INVALID},
        {"data get, ordinary port", kvt_PtpVirtualPortDataGet(plain, &obj), KVT_PARAMETER_INVALID},
        {"data get, NULL", kvt_PtpVirtualPortDataGet(vport, nullptr), KVT_INVALID_POINTER},
        {"config get, ordinary port", kvt_PtpVirtualPortConfigGet(plain, &out), KVT_PARAMETER_INVALID},
        {"config get, NULL", kvt_PtpVirtualPortConfigGet(vport, nullptr), KVT_INVALID_POINTER},
        {"config get, handle 0xFFFFFFFF", kvt_PtpVirtualPortConfigGet(0xFFFFFFFFu, &out), KVT_PARAMETER_INVALID},
        {"config set, NULL", kvt_PtpVirtualPortConfigSet(vport, nullptr), KVT_INVALID_POINTER},
        {"config set, ordinary port", kvt_PtpVirtualPortConfigSet(plain, &before), KVT_PARAMETER_INVALID},
        {"config set, handle 9", kvt_PtpVirtualPortConfigSet(9, &before), KVT_PARAMETER_INVALID},
        {"config set, zero identity", kvt_PtpVirtualPortConfigSet(vport, &zeroId), ClockIdentityCheck(zeroId.clockIdentity)},
        {"config set, all-ones identity", kvt_PtpVirtualPortConfigSet(vport, &onesId),
         ClockIdentityCheck(onesId.clockIdentity)},
        {"config set, ptsf 2", kvt_PtpVirtualPortConfigSet(vport, &badPtsf), KVT_PARAMETER_INVALID},
        {"config set, timeSet 7", kvt_PtpVirtualPortConfigSet(vport, &badTimeSet), KVT_PARAMETER_INVALID},
        {"ptsf 2", kvt_PtpVirtualPortPtsfSet(vport, static_cast<kvt_BooleanE>(2)), KVT_PARAMETER_INVALID},
        {"ptsf, ordinary port", kvt_PtpVirtualPortPtsfSet(plain, KVT_FALSE), KVT_PARAMETER_INVALID},
        {"ptsf, empty slot", kvt_PtpVirtualPortPtsfSet(3, KVT_FALSE), KVT_PARAMETER_INVALID},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    // Without this line the zero-identity row would also pass if ClockIdentityCheck accepted zeros
    // and the setter then stored them.
    EXPECT_NE(ClockIdentityCheck(zeroId.clockIdentity), KVT_OK);
    EXPECT_EQ(obj, nullptr) << "a refused lookup leaves NULL";
    const kvt_PtpVirtualPortCreateS after = stored();
    // Compares whole records, so a refused set that had already written one field before it failed
    // would show here.
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    // Looks at updates by content and not by number, since the timer may add some at any time. A
    // refused record taken over with PTSF clear would show up as a candidate.
    for (const auto &u : updates())
        EXPECT_TRUE(u.empty()) << "only the BMCA update timer's own updates: the PTSF is still raised";

    kvt_PtpPortS *vp = nullptr;
    ASSERT_EQ(kvt_PtpVirtualPortDataGet(vport, &vp), KVT_OK);
    ASSERT_NE(vp, nullptr);
    EXPECT_EQ(vp->isVirtual, KVT_TRUE);
    EXPECT_EQ(vp->handle, vport);
    // vp still holds the virtual port from the lookup above, so the nullptr expected next has to
    // come from this refused call.
    EXPECT_EQ(kvt_PtpVirtualPortDataGet(plain, &vp), KVT_PARAMETER_INVALID);
    EXPECT_EQ(vp, nullptr);
}

/* The record set is what the next best-master update offers for the
 * virtual port; its clockHandle and portNumber stay the port's. PTSF raised
 * takes it out of the candidates; cleared puts it back. */
TEST_F(PtpPortSettings, ChangesReachTheBestMasterUpdate)
{
    build();
    // Starts from the stored record, so the fields that are not touched below, such as the clock
    // identity, stay valid for the setter.
    kvt_PtpVirtualPortCreateS v = stored();
    EXPECT_EQ(v.priority1, 10);
    EXPECT_NE(v.portNumber, 0u);
    const uint16_t portNumber = v.portNumber;
    v.ptsf = KVT_FALSE;
    v.priority1 = 3;
    v.priority2 = 4;
    v.clockQuality.clockClass = 6;
    v.stepsRemoved = 2;
    v.timeSet = KVT_TRUE;
    // Port number 77 and clock 5 are not the port's own. The set is still accepted, but both are
    // ignored: the read-back shows the earlier port number and clock 0.
    v.portNumber = 77;
    v.clockHandle = 5;
    ASSERT_EQ(kvt_PtpVirtualPortConfigSet(vport, &v), KVT_OK);
    const kvt_PtpVirtualPortCreateS now = stored();
    EXPECT_EQ(now.portNumber, portNumber);
    EXPECT_EQ(now.clockHandle, 0u);
    EXPECT_EQ(now.priority1, 3);
    EXPECT_EQ(now.timeSet, KVT_TRUE);

    /* The last update after each change (the clock's BMCA update timer may
     * add its own, with the same view). */
    auto u = updates();
    // Guards the back() calls that follow, which are undefined on an empty vector.
    ASSERT_FALSE(u.empty());
    ASSERT_EQ(u.back().size(), 1u) << "the virtual port is a candidate while its PTSF is clear";
    EXPECT_EQ(u.back()[0].grandmasterPriority1, 3);
    EXPECT_EQ(u.back()[0].grandmasterPriority2, 4);
    // Just the low 8 bits of the candidate's clockClass are compared with the 6 set above; higher
    // bits are left out of the comparison.
    EXPECT_EQ(u.back()[0].clockClass & 0xFFu, 6u);
    // Remembers how many updates were seen, so that the next step can insist on a newer one.
    // Otherwise back() could still be the entry from before the change.
    size_t seen = u.size();

    ASSERT_EQ(kvt_PtpVirtualPortPtsfSet(vport, KVT_TRUE), KVT_OK);
    EXPECT_EQ(stored().ptsf, KVT_TRUE);
    u = updates();
    // The setter has to have led to a further update by the time it returns, as the test does not
    // wait. An extra timer update does no harm, since it carries the same view.
    ASSERT_GT(u.size(), seen);
    EXPECT_TRUE(u.back().empty()) << "PTSF raised: not a candidate";
    seen = u.size();

    // No configuration is set again here. Clearing the flag alone must bring the virtual port back
    // as a single candidate.
    ASSERT_EQ(kvt_PtpVirtualPortPtsfSet(vport, KVT_FALSE), KVT_OK);
    u = updates();
    ASSERT_GT(u.size(), seen);
    EXPECT_EQ(u.back().size(), 1u);
}

/* ---- Port settings ------------------------------------------------------------------------------------------ */

/* Every setter's refusals leave the port's configuration byte-identical. */
TEST_F(PtpPortSettings, PortSetterRefusalTable)
{
    build();
    kvt_PtpPortS *p = port(plain);
    ASSERT_NE(p, nullptr);
    // A copy by value, because p points to the live port whose config the calls below would alter
    // if they were not refused.
    const kvt_PtpPortCreateS before = p->config;
    uint32_t u = 0;
    // u, t and found are valid destinations for the rows that test a bad handle, so in those rows
    // the handle is the only wrong argument. The NULL rows do the reverse: a good handle and no
    // destination.
    kvt_TimeIntervalT t{};
    kvt_PtpPortS *found = nullptr;
    const auto two = static_cast<kvt_BooleanE>(2);
    struct Case {
        const char *what;
        kvt_StatusE got;
        kvt_StatusE want;
    };
    // The calls run while the array is built. For the rate ratio packets, 3 and 32 are refused
    // here, whereas PortSetterEffects gets 8 and 16 accepted. The three find rows take a clock or
    // an identity pointer instead of a handle, hence KVT_INVALID_POINTER.
    const Case cases[] = {
        {"pdResp, handle 4", kvt_PtpPortPdRespTxMethodSet(4, 2), KVT_PARAMETER_INVALID},
        {"pdResp, empty slot", kvt_PtpPortPdRespTxMethodSet(3, 2), KVT_PARAMETER_INVALID},
        {"peer delay, NULL", kvt_PtpPortPeerMeanPathDelayGet(plain, nullptr), KVT_INVALID_POINTER},
        {"peer delay, empty slot", kvt_PtpPortPeerMeanPathDelayGet(3, &t), KVT_PARAMETER_INVALID},
        {"rate ratio get, NULL", kvt_PtpPortRateRatioEnabledGet(plain, nullptr), KVT_INVALID_POINTER},
        {"rate ratio set, 2", kvt_PtpPortRateRatioEnabledSet(plain, two), KVT_PARAMETER_INVALID},
        {"rate ratio pkts get, NULL", kvt_PtpPortNumRateRatioPktsGet(plain, nullptr), KVT_INVALID_POINTER},
        {"rate ratio pkts 3", kvt_PtpPortNumRateRatioPktsSet(plain, 3), KVT_PARAMETER_INVALID},
        {"rate ratio pkts 32", kvt_PtpPortNumRateRatioPktsSet(plain, 32), KVT_PARAMETER_INVALID},
        {"rate ratio pkts, empty slot", kvt_PtpPortNumRateRatioPktsSet(3, 2), KVT_PARAMETER_INVALID},
        {"pass through 2", kvt_PtpPortPassThroughEnSet(plain, two), KVT_PARAMETER_INVALID},
        {"masterOnly 2", kvt_PtpPortMasterOnlySet(plain, two), KVT_PARAMETER_INVALID},
        {"masterOnly, handle 9", kvt_PtpPortMasterOnlySet(9, KVT_TRUE), KVT_PARAMETER_INVALID},
        {"fault force, empty slot", kvt_PtpPortFaultForce(3), KVT_PARAMETER_INVALID},
        {"fault clear, handle 4", kvt_PtpPortFaultClear(4), KVT_PARAMETER_INVALID},
        {"last fault, NULL", kvt_PtpPortLastFaultTypeGet(plain, nullptr), KVT_INVALID_POINTER},
        {"last tx error, NULL", kvt_PtpPortLastTxErrorGet(plain, nullptr), KVT_INVALID_POINTER},
        {"fault counter, NULL", kvt_PtpPortFaultCounterGet(plain, nullptr), KVT_INVALID_POINTER},
        {"fault counter, empty slot", kvt_PtpPortFaultCounterGet(3, &u), KVT_PARAMETER_INVALID},
        {"stacked TLV 2", kvt_PtpPortStackedTlvEnSet(plain, two), KVT_PARAMETER_INVALID},
        {"deny 2", kvt_PtpPortDenyServiceRequestsSet(plain, two), KVT_PARAMETER_INVALID},
        {"grant default 2", kvt_PtpGrantDefaultSet(plain, two), KVT_PARAMETER_INVALID},
        {"deny, empty slot", kvt_PtpPortDenyServiceRequestsSet(3, KVT_TRUE), KVT_PARAMETER_INVALID},
        {"for profile, empty slot", kvt_PtpPortDataGetForProfile(3, clock->config.profile, &found),
         KVT_PARAMETER_INVALID},
        {"find by number, NULL clock", kvt_PtpPortFindByNumber(nullptr, 1, &found), KVT_INVALID_POINTER},
        {"find by number, NULL out", kvt_PtpPortFindByNumber(clock, 1, nullptr), KVT_INVALID_POINTER},
        {"find by identity, NULL", kvt_PtpPortFindByIdentity(nullptr, &found), KVT_INVALID_POINTER},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    // p->config is read after all rows have run, so one comparison covers them together. If it
    // fails, the rows have to be tried one by one to find the setter that wrote.
    EXPECT_EQ(memcmp(&before, &p->config, sizeof before), 0);
}

/* The accepted values are what the running port uses; the profile's checks
 * run on masterOnly and denyServiceRequests. */
TEST_F(PtpPortSettings, PortSetterEffects)
{
    // Most results are read straight from p->config, the record held in the port object, and not
    // from a getter, so that a value merely echoed by the interface would not be enough.
    build();
    kvt_PtpPortS *p = port(plain);
    ASSERT_NE(p, nullptr);
    uint32_t u = 0;

    EXPECT_EQ(kvt_PtpPortPdRespTxMethodSet(plain, 0x12), KVT_OK);
    EXPECT_EQ(p->config.pdRespTxMethod, 0x12u);
    EXPECT_EQ(kvt_PtpPortRateRatioEnabledSet(plain, KVT_TRUE), KVT_OK);
    // The getter gives the boolean as a uint32_t, so KVT_TRUE is expected as 1.
    ASSERT_EQ(kvt_PtpPortRateRatioEnabledGet(plain, &u), KVT_OK);
    EXPECT_EQ(u, 1u);
    EXPECT_EQ(kvt_PtpPortPassThroughEnSet(plain, KVT_FALSE), KVT_OK);
    EXPECT_EQ(p->config.passThroughEn, KVT_FALSE);
    EXPECT_EQ(kvt_PtpPortStackedTlvEnSet(plain, KVT_TRUE), KVT_OK);
    EXPECT_EQ(p->config.unicastNegotiation.stackedTlvEn, KVT_TRUE);

    /* Rate ratio packets: 16 without streams; bounded by the streams' time-stamp records. */
    EXPECT_EQ(kvt_PtpPortNumRateRatioPktsSet(plain, 16), KVT_OK);
    ASSERT_EQ(kvt_PtpPortNumRateRatioPktsGet(plain, &u), KVT_OK);
    EXPECT_EQ(u, 16u);
    // The stream brings 8 time-stamp records, fewer than the 16 packets accepted a moment ago.
    // From here on 16 is refused and 8, equal to the record count, is still allowed.
    kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(plain, 1);
    sc.numTsRecords = 8;
    ASSERT_NE(stream(streamCreate(sc)), nullptr);
    EXPECT_EQ(kvt_PtpPortNumRateRatioPktsSet(plain, 16), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpPortNumRateRatioPktsSet(plain, 8), KVT_OK);
    EXPECT_EQ(p->config.numRateRatioPkts, 8u);

    /* masterOnly asks for a best-master update. */
    const size_t updatesBefore = updates().size();
    EXPECT_EQ(kvt_PtpPortMasterOnlySet(plain, KVT_TRUE), KVT_OK);
    EXPECT_EQ(p->config.masterOnly, KVT_TRUE);
    EXPECT_GT(updates().size(), updatesBefore);

    /* Deny service and its deprecated inverse. */
    EXPECT_EQ(kvt_PtpPortDenyServiceRequestsSet(plain, KVT_TRUE), KVT_OK);
    EXPECT_EQ(p->config.unicastNegotiation.denyServiceRequests, KVT_TRUE);
    // Both fields are kept as each other's inverse by either setter: denying service clears
    // defaultGrant, and granting by default clears denyServiceRequests. Code that writes one field
    // directly would break this pair.
    EXPECT_EQ(p->config.unicastNegotiation.defaultGrant, KVT_FALSE);
    EXPECT_EQ(kvt_PtpGrantDefaultSet(plain, KVT_TRUE), KVT_OK);
    EXPECT_EQ(p->config.unicastNegotiation.denyServiceRequests, KVT_FALSE);
    EXPECT_EQ(p->config.unicastNegotiation.defaultGrant, KVT_TRUE);

    /* Faults: forced FAULTY with type 9, counted; cleared to INITIALIZING;
     * clearing a port that is not FAULTY changes nothing. */
    uint32_t countBefore = 0;
    // The counter is compared as a difference, so the test does not depend on faults the port may
    // have counted earlier.
    ASSERT_EQ(kvt_PtpPortFaultCounterGet(plain, &countBefore), KVT_OK);
    EXPECT_EQ(kvt_PtpPortFaultForce(plain), KVT_OK);
    EXPECT_EQ(p->operState, KVT_PTP_PORT_OPER_FAULTY);
    ASSERT_EQ(kvt_PtpPortLastFaultTypeGet(plain, &u), KVT_OK);
    EXPECT_EQ(u, 9u);
    ASSERT_EQ(kvt_PtpPortFaultCounterGet(plain, &u), KVT_OK);
    EXPECT_EQ(u, countBefore + 1);
    ASSERT_EQ(kvt_PtpPortLastTxErrorGet(plain, &u), KVT_OK);
    EXPECT_EQ(kvt_PtpPortFaultClear(plain), KVT_OK);
    EXPECT_EQ(p->operState, KVT_PTP_PORT_OPER_INITIALIZING);
    {
        // kvt_PtpV2SetPortState is called directly on the port object, so the test takes the
        // clock's lock itself. The block ends before the next public call, which therefore starts
        // with the lock free.
        Lock l(clock);
        kvt_PtpV2SetPortState(p, KVT_PTP_PORT_OPER_ACTIVE);
    }
    EXPECT_EQ(kvt_PtpPortFaultClear(plain), KVT_OK);
    EXPECT_EQ(p->operState, KVT_PTP_PORT_OPER_ACTIVE);
    kvt_TimeIntervalT t{};
    // Just the status is checked, as nothing in this test has measured a peer delay.
    EXPECT_EQ(kvt_PtpPortPeerMeanPathDelayGet(plain, &t), KVT_OK);
}

// Covers the three ways to reach a port object: by handle with a profile, by port number, and by
// port identity, for both the ordinary and the virtual port.
TEST_F(PtpPortSettings, Lookups)
{
    build();
    kvt_PtpPortS *p = port(plain);
    kvt_PtpPortS *v = port(vport);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(v, nullptr);
    kvt_PtpPortS *found = nullptr;
    EXPECT_EQ(kvt_PtpPortDataGetForProfile(plain, clock->config.profile, &found), KVT_OK);
    EXPECT_EQ(found, p);
    found = nullptr;
    // A wrong profile is reported by the status while the port is still handed out. found was set
    // to nullptr before, so the pointer seen afterwards was written by this call. Callers must
    // therefore go by the status and not by the pointer.
    EXPECT_EQ(kvt_PtpPortDataGetForProfile(plain, KVT_PTP_PROFILE_802_1AS, &found), KVT_NOT_SUPPORTED);
    EXPECT_EQ(found, p) << "the port is still given";

    // The find functions are given the clock or a bare identity and no handle. The lock is taken
    // after the handle lookups above and stays held to the end of the test.
    Lock l(clock);
    const kvt_PtpPortIdentityS pid = p->portDS.portIdentity;
    const kvt_PtpPortIdentityS vid = v->portDS.portIdentity;
    EXPECT_EQ(kvt_PtpPortFindByNumber(clock, vid.portNumber, &found), KVT_OK);
    EXPECT_EQ(found, v);
    // found still points to the virtual port here, so the nullptr on the next line shows that a
    // miss clears the destination.
    EXPECT_EQ(kvt_PtpPortFindByNumber(clock, 200, &found), KVT_TABLE_ENTRY_NOT_FOUND);
    EXPECT_EQ(found, nullptr);

    kvt_PtpPortIdentityS id = pid;
    EXPECT_EQ(kvt_PtpPortFindByIdentity(&id, &found), KVT_OK);
    EXPECT_EQ(found, p);
    id = vid;
    EXPECT_EQ(kvt_PtpPortFindByIdentity(&id, &found), KVT_OK);
    EXPECT_EQ(found, v);
    struct Case {
        const char *what;
        uint16_t portNumber;
        bool wildcard;
        kvt_StatusE want;
    };
    // Port numbers 0 and 0xFFFF match on the clock identity alone, but 0xFFFE is looked up like an
    // ordinary number and finds nothing. The last row has a real port number with an all-ones
    // clock identity: the identity itself has no wildcard.
    const Case cases[] = {
        {"portNumber 0: by clockIdentity", 0, false, KVT_OK},
        {"portNumber 0xFFFF: by clockIdentity", 0xFFFF, false, KVT_OK},
        {"portNumber 0xFFFE: none", 0xFFFE, false, KVT_TABLE_ENTRY_NOT_FOUND},
        {"no such portNumber", 40, false, KVT_TABLE_ENTRY_NOT_FOUND},
        {"wildcard clockIdentity", pid.portNumber, true, KVT_TABLE_ENTRY_NOT_FOUND},
    };
    for (const Case &c : cases) {
        // Rebuilt in each round, since the wildcard row overwrites the whole clock identity.
        id = pid;
        id.portNumber = c.portNumber;
        if (c.wildcard)
            memset(id.clockIdentity, 0xFF, sizeof id.clockIdentity);
        // Starts as a non-NULL marker, so the not-found rows pass only if the lookup writes NULL
        // itself.
        found = reinterpret_cast<kvt_PtpPortS *>(1);
        EXPECT_EQ(kvt_PtpPortFindByIdentity(&id, &found), c.want) << c.what;
        EXPECT_EQ(found != nullptr, c.want == KVT_OK) << c.what;
    }
}

} // namespace
