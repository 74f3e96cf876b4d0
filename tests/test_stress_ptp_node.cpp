/* Shared state of the PTP engine under concurrent callers, each case a few
 * seconds (at most KVT_STRESS_SECONDS):
 *  - the G.8275 priority and master-only setters hammered from threads
 *    while the clock task runs its timers and the clock is deleted and
 *    created again, with a lookup over the ports' unicast master tables;
 *  - the node shut down and created again while the receive entries (by
 *    port and by stream handle), the node enable and management run;
 *  - the node description setters against management GETs and the text
 *    getters: an answer never mixes two texts.
 * Nothing may reach freed memory or race (the sanitizer builds report it). */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kvt_PtpClockTask.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpG8275.h"
#include "kvt_PtpMgmt.h"
#include "kvt_PtpMgmtTlv.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpProfiles.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpUmt.h"
#include "kvt_PtpWalk.h"
#include "kvt_PtpWire.h"
#include "kvt_TestPtpPort.h"
#include "kvt_TestPtpStress.h"
#include "kvt_TestStress.h"

namespace {

using Clock = std::chrono::steady_clock;

::testing::Environment *const signalEnv = ::testing::AddGlobalTestEnvironment(new kvt_TestSignalTaskEnv);

/* Each case runs a few seconds, never longer than the stress length. */
std::chrono::milliseconds caseLength()
{
    return std::chrono::milliseconds(static_cast<long>(std::min(kvt_TestStressSeconds(), 4.0) * 1000));
}

void noEvent(kvt_PtpEventE, void *) {}

kvt_StatusE dropTx(const uint8_t *, uint16_t, const kvt_PtpTxInfoS *)
{
    return KVT_OK;
}

/* Clock 0 of the profile with one port and two streams; the BMCA update
 * runs on its timer (an event callback is bound, so the update reaches
 * the timers). */
kvt_StatusE clockWithPortAndStreams(kvt_PtpProfileE profile)
{
    kvt_PtpClockCreateS cc{};
    kvt_PtpClockCreateStructInit(&cc);
    kvt_StatusE status = kvt_PtpProfileClockStructInit(profile, &cc);
    if (status != KVT_OK)
        return status;
    const uint8_t id[KVT_PTP_CLOCK_IDENTITY_LEN] = {0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};
    memcpy(cc.defaultDS.clockIdentity, id, sizeof id);
    cc.profile = profile;
    cc.hwCmdFn = kvt_TestHwCmd;
    cc.eventCallback = noEvent;
    cc.bmca.updateTrigger = KVT_PTP_BMCA_UPDATE_PERIODIC_TIMER;
    cc.bmca.updateTimerSec = 1;
    kvt_PtpClockHandleT clock = 0;
    status = kvt_PtpClockCreate(&cc, &clock);
    if (status != KVT_OK)
        return status;
    kvt_PtpPortCreateS pc{};
    kvt_PtpProfilePortStructInit(profile, &pc);
    pc.clockHandle = 0;
    pc.localAddr = kvt_TestPortRecord(1).localAddr;
    pc.txMsgFn = dropTx;
    kvt_PtpPortHandleT port = 0;
    if (kvt_PtpPortCreate(&pc, &port) != KVT_OK)
        return KVT_OK; /* the clock alone, when another thread took it */
    for (uint8_t host = 1; host <= 2; host++) {
        kvt_PtpStreamCreateS sc{};
        kvt_PtpProfileStreamStructInit(profile, &sc);
        sc.portHandle = port;
        sc.destAddr = kvt_TestStreamRecord(port, host).destAddr;
        kvt_PtpStreamHandleT stream = 0;
        kvt_PtpStreamCreate(&sc, &stream);
    }
    return KVT_OK;
}

/* The library's traces go to /dev/null while the threads run: "not
 * initialized" lines are expected by the thousand. */
class QuietTraces {
public:
    QuietTraces() : null_(fopen("/dev/null", "w")) { kvt_TraceInit(null_); }
    ~QuietTraces()
    {
        kvt_TraceClose(null_);
        if (null_ != nullptr)
            fclose(null_);
    }
    QuietTraces(const QuietTraces &) = delete;
    QuietTraces &operator=(const QuietTraces &) = delete;

private:
    FILE *null_;
};

class PtpSharedState : public kvt_TestPtpStressFixture {
protected:
    void SetUp() override
    {
        kvt_PtpProfilesRegister();
        kvt_TestPtpStressFixture::SetUp();
        deadline_ = Clock::now() + caseLength();
    }
};

/* The G.8275 setters that start a best-master update do so under the clock
 * mutex: the update restarts the clock's timers, which the clock task runs
 * at the same time, and the clock may be deleted as soon as the mutex is
 * given back. */
TEST_F(PtpSharedState, G8275SettersAgainstClockTaskAndClockDelete)
{
    QuietTraces quiet;
    ASSERT_EQ(clockWithPortAndStreams(KVT_PTP_PROFILE_G8275_1_V2), KVT_OK);
    std::atomic<uint32_t> rounds{0};
    std::atomic<uint32_t> applied{0};

    /* The clock lives a while, long enough for the setters to find it,
     * then goes and comes back. */
    spawn("clock life", [&](std::mt19937 &rng) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 40));
        kvt_PtpClockDeleteS del{KVT_TRUE, KVT_FALSE};
        expectStatus("kvt_PtpClockDelete", kvt_PtpClockDelete(0, &del), {KVT_OK});
        expectStatus("clock create", clockWithPortAndStreams(KVT_PTP_PROFILE_G8275_1_V2), {KVT_OK});
        rounds++;
    });
    const std::initializer_list<kvt_StatusE> ok = {KVT_OK, KVT_PARAMETER_INVALID};
    for (int setter = 0; setter < 2; setter++) {
        spawn("G.8275 setters", [&](std::mt19937 &rng) {
            const uint8_t priority = static_cast<uint8_t>(1 + rng() % 255);
            const kvt_PtpStreamHandleT stream = rng() % 4;
            kvt_StatusE st = kvt_PtpG8275ClockLocalPrioritySet(0, priority);
            expectStatus("kvt_PtpG8275ClockLocalPrioritySet", st, ok);
            applied += st == KVT_OK ? 1 : 0;
            expectStatus("kvt_PtpG8275PortLocalPrioritySet", kvt_PtpG8275PortLocalPrioritySet(rng() % 2, priority),
                         ok);
            expectStatus("kvt_PtpG8275StreamLocalPrioritySet", kvt_PtpG8275StreamLocalPrioritySet(stream, priority),
                         ok);
            expectStatus("kvt_PtpG8275StreamMasterOnlySet", kvt_PtpG8275StreamMasterOnlySet(stream, KVT_FALSE), ok);
        });
    }
    /* A lookup over every port's unicast master table while the ports go. */
    spawn("unicast master table lookup", [&](std::mt19937 &rng) {
        kvt_PtpUmtEntryS entry{};
        entry.streamCreate.destAddr = kvt_TestIpv4(10, 0, 1, static_cast<uint8_t>(1 + rng() % 2));
        uint32_t port = 0, stream = 0;
        expectStatus("kvt_PtpUmtEntryLookup", kvt_PtpUmtEntryLookup(&entry, &port, &stream), {KVT_OK});
    });
    /* Timer work of the clock task on demand, besides its own ticks. */
    spawn("forced updates", [&](std::mt19937 &) {
        kvt_PtpClockForceBmcaUpdateEvent(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    joinAll();
    EXPECT_GT(rounds.load(), 5u);
    EXPECT_GT(applied.load(), 0u);
    EXPECT_TRUE(bad_.empty()) << ::testing::PrintToString(bad_);
}

/* A management GET of the port of the default test clock. */
std::vector<uint8_t> managementGet(uint16_t id)
{
    std::vector<uint8_t> p(KVT_PTP_MGMT_HDR_LEN + 6, 0);
    kvt_PtpV2MsgHeaderS h{};
    h.messageType = KVT_PTP_V2_MSG_MANAGEMENT;
    h.versionPTP = 2;
    const uint8_t far[KVT_PTP_CLOCK_IDENTITY_LEN] = {0x00, 0x11, 0x22, 0xFF, 0xFE, 0x66, 0x77, 0x03};
    memcpy(h.sourcePortIdentity.clockIdentity, far, sizeof far);
    h.sourcePortIdentity.portNumber = 1;
    h.controlField = 4;
    h.logMessageInterval = 0x7F;
    kvt_PtpV2MsgMgmtBodyS b{};
    memset(b.targetPortIdentity.clockIdentity, 0xFF, sizeof b.targetPortIdentity.clockIdentity);
    b.targetPortIdentity.portNumber = 0xFFFF;
    b.startingBoundaryHops = 1;
    b.boundaryHops = 1;
    b.actionField = KVT_PTP_MGMT_GET;
    uint8_t *t = p.data() + KVT_PTP_MGMT_HDR_LEN;
    kvt_PtpWirePut16(t, KVT_PTP_TLV_MANAGEMENT);
    kvt_PtpWirePut16(t + 2, 2);
    kvt_PtpWirePut16(t + 4, id);
    kvt_PtpV2MsgMgmtPack(&h, &b, p.data());
    kvt_PtpV2MsgLengthSet(static_cast<uint16_t>(p.size()), p.data());
    return p;
}

/* The node mutex outlives every caller: the node is shut down and created
 * again while the receive entries post by port and by stream handle, the
 * node is enabled and disabled, and management (description texts and the
 * node's object count, GETs through the receive entries) runs. */
TEST_F(PtpSharedState, NodeShutdownAndCreateUnderReceiveEnableAndManagement)
{
    QuietTraces quiet;
    std::atomic<uint32_t> rounds{0};
    std::atomic<uint32_t> enabled{0};

    spawn("node life", [&](std::mt19937 &rng) {
        if (rng() % 2 == 0)
            clockWithPortAndStreams(KVT_PTP_PROFILE_DEFAULT_E2E);
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + rng() % 10));
        kvt_PtpShutdownS options{};
        kvt_PtpShutdownStructInit(&options);
        options.fireEvent = (rng() % 2) != 0 ? KVT_TRUE : KVT_FALSE;
        expectStatus("kvt_PtpShutdownWithOptions", kvt_PtpShutdownWithOptions(&options), {KVT_OK});
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
        expectStatus("kvt_PtpNodeCreate", kvt_PtpNodeCreate(), {KVT_OK});
        rounds++;
    });
    for (int i = 0; i < 2; i++) {
        spawn("node enable", [&](std::mt19937 &rng) {
            kvt_PtpNodeEnableS enable{(rng() % 4) != 0 ? KVT_TRUE : KVT_FALSE};
            const kvt_StatusE st = kvt_PtpNodeEnable(&enable);
            /* A take that lost the node to a shutdown and found a new one
             * published before it looked again is a failed take. */
            expectStatus("kvt_PtpNodeEnable", st, {KVT_OK, KVT_NOT_RUNNING, KVT_MUTEX_TAKE_FAILED});
            enabled += st == KVT_OK ? 1 : 0;
        });
    }
    const std::vector<uint8_t> gets[] = {managementGet(KVT_PTP_MGMT_ID_USER_DESCRIPTION),
                                         managementGet(KVT_PTP_MGMT_ID_DEFAULT_DATA_SET)};
    spawn("receive entries", [&](std::mt19937 &rng) {
        const std::vector<uint8_t> &get = gets[rng() % 2];
        kvt_PtpPortRxMsgDataS byPort{};
        byPort.portHandle = rng() % 2;
        byPort.srcAddr = kvt_TestIpv4(10, 0, 1, 1);
        byPort.destAddr = kvt_TestIpv4(10, 0, 0, 1);
        kvt_PtpPortRxMsgProcess(get.data(), static_cast<uint16_t>(get.size()), &byPort);
        kvt_PtpStreamRxMsgDataS byStream{};
        byStream.streamHandle = rng() % 3;
        kvt_PtpStreamRxMsgProcess(get.data(), static_cast<uint16_t>(get.size()), &byStream);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    });
    spawn("management", [&](std::mt19937 &rng) {
        kvt_PtpNodeDescriptionSet(nullptr, nullptr, nullptr, (rng() % 2) != 0 ? "rack 1" : "rack 2");
        char user[KVT_PTP_USER_DESC_SIZE];
        kvt_PtpNodeUserDescriptionGet(user);
        uint16_t clocks = 0, ports = 0, streams = 0;
        kvt_PtpNodeObjectCountGet(&clocks, &ports, &streams);
    });
    joinAll();
    /* A shutdown waits for its timer task for about a second. */
    EXPECT_GE(rounds.load(), 2u);
    EXPECT_GT(enabled.load(), 0u);
    EXPECT_TRUE(bad_.empty()) << ::testing::PrintToString(bad_);
}

/* Two node descriptions whose texts are made of different letters (and
 * of different lengths), so that a text that mixes them shows. */
struct Description {
    uint8_t id[KVT_PTP_MANUFACTURER_ID_LEN];
    std::string product, revision, user;
};
const Description DESCRIPTIONS[2] = {
    {{0x0A, 0x0A, 0x0A}, std::string(64, 'a'), std::string(32, 'e'), std::string(128, 'c')},
    {{0x0B, 0x0B, 0x0B}, std::string(20, 'b'), std::string(10, 'f'), std::string(50, 'd')},
};

/* True when text (up to n characters) is one description's text of that
 * field, or a part of it that the answer's size cut: never letters of
 * both. */
bool wholeText(const char *text, size_t n, char one, char other)
{
    const std::string s(text, strnlen(text, n));
    const bool hasOne = s.find(one) != std::string::npos;
    const bool hasOther = s.find(other) != std::string::npos;
    return !(hasOne && hasOther) && s.find_first_not_of(std::string{one, other, ';'}) == std::string::npos;
}

/* Management answers and the text getters copy each description text whole
 * as one setter left it, while setters rewrite the texts. */
TEST_F(PtpSharedState, DescriptionGetsNeverMixTwoTexts)
{
    QuietTraces quiet;
    ASSERT_EQ(clockWithPortAndStreams(KVT_PTP_PROFILE_DEFAULT_E2E), KVT_OK);
    std::atomic<uint64_t> torn{0};
    std::atomic<uint64_t> answers{0};
    auto check = [&](bool whole) {
        torn += whole ? 0 : 1;
        answers++;
    };

    /* Every text one of the two before the readers start. */
    const Description &first = DESCRIPTIONS[0];
    ASSERT_EQ(kvt_PtpNodeDescriptionSet(first.id, first.product.c_str(), first.revision.c_str(), first.user.c_str()),
              KVT_OK);

    /* Setters: the management SET path and the three text setters. */
    spawn("management SET", [&](std::mt19937 &rng) {
        const Description &d = DESCRIPTIONS[rng() % 2];
        kvt_PtpNodeDescriptionSet(d.id, d.product.c_str(), d.revision.c_str(), d.user.c_str());
    });
    spawn("text setters", [&](std::mt19937 &rng) {
        const Description &d = DESCRIPTIONS[rng() % 2];
        const std::string part = d.product.substr(0, 20);
        const kvt_PtpNodeProductDescS product{part.c_str(), part.c_str(), part.c_str()};
        kvt_PtpNodeProductDescriptionSet(&product);
        const std::string rev = d.revision.substr(0, 10);
        const kvt_PtpNodeRevisionDataS revision{rev.c_str(), rev.c_str(), rev.c_str()};
        kvt_PtpNodeRevisionDataSet(&revision);
        const std::string user = d.user.substr(0, 50);
        const kvt_PtpNodeUserDescS userDesc{user.c_str(), user.c_str()};
        kvt_PtpNodeUserDescriptionSet(&userDesc);
    });

    /* CLOCK_DESCRIPTION and USER_DESCRIPTION GETs as the clock task answers
     * them (clock mutex held), through both answer paths. */
    spawn("management GETs", [&](std::mt19937 &) {
        kvt_PtpPortWithMutex(0, [&](kvt_PtpPortS *port) {
            const uint32_t get = KVT_PTP_MGMT_GET;
            uint8_t tlv[6] = {};
            kvt_PtpWirePut16(tlv, KVT_PTP_TLV_MANAGEMENT);
            kvt_PtpWirePut16(tlv + 2, 2);
            kvt_PtpWirePut16(tlv + 4, KVT_PTP_MGMT_ID_CLOCK_DESCRIPTION);
            uint8_t resp[KVT_PTP_MGMT_RESP_ROOM] = {};
            const uint16_t n = kvt_PtpV2MgmtTlvClockDescrHandle(port, &get, tlv, sizeof tlv, resp, sizeof resp);
            kvt_PtpMgmtClockDescriptionS cd{};
            if (n > KVT_PTP_MGMT_TLV_HEAD_LEN &&
                kvt_PtpV2MgmtClockDescrUnpack(resp + KVT_PTP_MGMT_TLV_HEAD_LEN,
                                              static_cast<uint16_t>(n - KVT_PTP_MGMT_TLV_HEAD_LEN), &cd) != 0) {
                check(wholeText(cd.productDescription, sizeof cd.productDescription, 'a', 'b') &&
                      wholeText(cd.revisionData, sizeof cd.revisionData, 'e', 'f') &&
                      wholeText(cd.userDescription, sizeof cd.userDescription, 'c', 'd'));
            }
            kvt_PtpWirePut16(tlv + 4, KVT_PTP_MGMT_ID_USER_DESCRIPTION);
            const uint16_t u = kvt_PtpV2MgmtTlvUserDescrHandle(port, &get, tlv, sizeof tlv, resp, sizeof resp);
            if (u > KVT_PTP_MGMT_TLV_HEAD_LEN + 1)
                check(wholeText(reinterpret_cast<const char *>(resp) + KVT_PTP_MGMT_TLV_HEAD_LEN + 1,
                                resp[KVT_PTP_MGMT_TLV_HEAD_LEN], 'c', 'd'));
            kvt_PtpV2MsgS msg{};
            msg.body.mgmt.actionField = KVT_PTP_MGMT_GET;
            uint16_t respLength = 0;
            kvt_V2HandleManagementTLV(0xFFFF, &msg, tlv, sizeof tlv, resp, sizeof resp, port, &respLength);
            if (respLength > KVT_PTP_MGMT_TLV_HEAD_LEN + 1 && kvt_PtpWireGet16(resp) == KVT_PTP_TLV_MANAGEMENT)
                check(wholeText(reinterpret_cast<const char *>(resp) + KVT_PTP_MGMT_TLV_HEAD_LEN + 1,
                                resp[KVT_PTP_MGMT_TLV_HEAD_LEN], 'c', 'd'));
            /* The port-state change traces the description too. */
            kvt_PtpV2SetPortState(port, KVT_PTP_PORT_OPER_INITIALIZING);
            return KVT_OK;
        });
    });

    /* The text getters. */
    spawn("text getters", [&](std::mt19937 &) {
        char product[KVT_PTP_PRODUCT_DESC_SIZE];
        char revision[KVT_PTP_REVISION_DATA_SIZE];
        char user[KVT_PTP_USER_DESC_SIZE];
        kvt_PtpNodeProductDescriptionGet(product);
        kvt_PtpNodeRevisionDataGet(revision);
        kvt_PtpNodeUserDescriptionGet(user);
        check(wholeText(product, sizeof product, 'a', 'b') && wholeText(revision, sizeof revision, 'e', 'f') &&
              wholeText(user, sizeof user, 'c', 'd'));
    });
    joinAll();
    EXPECT_GT(answers.load(), 100u);
    EXPECT_EQ(torn.load(), 0u) << "of " << answers.load() << " answers";
}

} // namespace
