/* ESMC glue and our ESMC engine: the PDU bytes for each QL, the decoder's
 * refusals, the glue's records to reference selection, start and stop over
 * a recording ESMC library, the PDU thread's turn at a recording remote-call
 * server, and two of our stacks exchanging quality levels over a veth pair
 * with the frames decoded by tshark. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvt.h"
#include "kvt_TestNetns.h"
#include "kvt_TestPtpMsgWire.h"

namespace {

/* ---- the peer stack: this program run again inside the peer namespace ---- */

constexpr const char PEER_ENV[] = "KVT_ESMC_PEER";

/* KVT_ESMC_PEER=ifname;step,step,... where a step is "ql:ms" (transmit that
 * QL for ms milliseconds) or "off:ms" (silent for ms milliseconds). */
[[noreturn]] void peer(const std::string &plan)
{
    // The plan splits at the first semicolon: in esmc.b;2:2500,off:7500 the interface is esmc.b,
    // and the steps send QL 2 for 2.5 s and then stay silent for 7.5 s.
    const std::string ifName = plan.substr(0, plan.find(';'));
    std::istringstream steps(plan.substr(plan.find(';') + 1));
    uint8_t mac[6];
    // Port 7 is a number local to this process. Failures leave through _exit with their own codes,
    // 2 for setup and 3 for a refused enable, which the waiting parent sees as a non-zero result.
    if (osGetMacAddr(ifName.c_str(), mac) != 0 || OrvTimeSyncEsmcAddPort(7, "peer", ifName.c_str()) != 0 ||
        OrvTimeSyncEsmcInit(0, 1, 5, nullptr, nullptr) != 0 || OrvTimeSyncEsmcTaskInit() != 0)
        _exit(2);
    bool on = false;
    std::string step;
    while (std::getline(steps, step, ',')) {
        const std::string what = step.substr(0, step.find(':'));
        const int ms = std::stoi(step.substr(step.find(':') + 1));
        if (what == "off") {
            OrvTimeSyncEsmcDisable(7);
            on = false;
        } else if (!on) {
            // For the first sending step and after silence the port is enabled afresh; between two
            // sending steps it is just given a new QL. The difference shows on the wire: the
            // update yields an event PDU, the fresh enable does not.
            if (OrvTimeSyncEsmcEnable(7, mac, KVT_ORV_ESMC_DIR_TX, static_cast<uint32_t>(std::stoi(what))) != 0)
                _exit(3);
            on = true;
        } else {
            OrvTimeSyncEsmcUpdateTxQualityLevel(7, static_cast<uint32_t>(std::stoi(what)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    kvt_OrvEsmcStatS st{};
    OrvTimeSyncEsmcStatGet(7, &st);
    printf("sent %u\n", st.txPdus);
    // _exit does not flush stdio buffers, so without this the line could be lost when stdout is a
    // pipe.
    fflush(stdout);
    OrvTimeSyncEsmcTaskExit();
    _exit(0);
}

// The initializer runs before main, so with the variable set this process turns into the peer
// stack and never reaches the tests. Globals defined further down may not be constructed yet at
// that point, so peer() must not touch them.
[[maybe_unused]] const bool peering = [] {
    const char *plan = getenv(PEER_ENV);
    if (plan != nullptr)
        peer(plan);
    return false;
}();

/* ---- the recording reference selection ---- */

struct RefSelectRecord {
    // Held by the callbacks and the helpers below, since an update can arrive on another thread
    // while the test thread reads the lists.
    std::mutex lock;
    std::vector<exampleRefSelectNtwkClockUpdateS> updates;
    std::vector<int32_t> deletes;
    // KVT_ERROR stands for having no QL to offer, so a test has to set both this and ql before a
    // PDU turn can send.
    kvt_StatusE qlStatus = KVT_ERROR;
    uint32_t ql = 0;
    kvt_StatusE updateStatus = KVT_OK;
};
RefSelectRecord rec;

kvt_StatusE recUpdate(int32_t id, const exampleRefSelectNtwkClockUpdateS *u)
{
    std::lock_guard<std::mutex> g(rec.lock);
    EXPECT_EQ(id, u->ifaceId);
    rec.updates.push_back(*u);
    return rec.updateStatus;
}
kvt_StatusE recQl(uint32_t *ql)
{
    std::lock_guard<std::mutex> g(rec.lock);
    *ql = rec.ql;
    return rec.qlStatus;
}
kvt_StatusE recDelete(int32_t id)
{
    std::lock_guard<std::mutex> g(rec.lock);
    rec.deletes.push_back(id);
    return KVT_OK;
}
constexpr kvt_OrvEsmcRefSelectFnS REC_FNS = {recUpdate, recQl, recDelete};

void recReset()
{
    std::lock_guard<std::mutex> g(rec.lock);
    rec.updates.clear();
    rec.deletes.clear();
    rec.qlStatus = KVT_ERROR;
    rec.ql = 0;
    rec.updateStatus = KVT_OK;
}

std::vector<exampleRefSelectNtwkClockUpdateS> recUpdates()
{
    std::lock_guard<std::mutex> g(rec.lock);
    return rec.updates;
}

/* ---- the recording ESMC library ---- */

struct LibCall {
    std::string name;
    int32_t id;
    // The meaning depends on the call: enable stores direction and QL, update stores its QL in a,
    // and init puts its option in id and its two other numbers here.
    uint32_t a, b;
};
std::vector<LibCall> libCalls;
int enableResult = 0;

int libInit(uint32_t option, uint32_t a, uint32_t b, kvt_OrvEsmcQlChangeFnT q, kvt_OrvEsmcSfChangeFnT s)
{
    // The engine has to be given the glue's own two notify functions, or QL changes and signal
    // fails would not reach reference selection.
    EXPECT_EQ(q, OrvTimeSyncEsmcQlChangeNotify);
    EXPECT_EQ(s, OrvTimeSyncEsmcSFChangeNotify);
    libCalls.push_back({"init", static_cast<int32_t>(option), a, b});
    return 0;
}
int libTaskInit() { libCalls.push_back({"taskInit", 0, 0, 0}); return 0; }
int libAddPort(int32_t id, const char *, const char *) { libCalls.push_back({"addPort", id, 0, 0}); return 0; }
int libEnable(int32_t id, const uint8_t *, uint32_t dir, uint32_t ql)
{
    libCalls.push_back({"enable", id, dir, ql});
    return enableResult;
}
int libDisable(int32_t id) { libCalls.push_back({"disable", id, 0, 0}); return 0; }
// QL 7 is the one value refused, so that a test can see the glue turn -1 into 1.
int libUpdate(int32_t id, uint32_t ql) { libCalls.push_back({"update", id, ql, 0}); return ql == 7 ? -1 : 0; }
int libStatGet(int32_t id, kvt_OrvEsmcStatS *s)
{
    libCalls.push_back({"statGet", id, 0, 0});
    *s = {1, 2, 3, 4};
    return id == 99 ? 1 : 0;
}
int libStatClear(int32_t id) { libCalls.push_back({"statClear", id, 0, 0}); return id == 99 ? 1 : 0; }
constexpr kvt_OrvEsmcLibS REC_LIB = {libInit,    libTaskInit, libAddPort,  libEnable,
                                     libDisable, libUpdate,   libStatGet, libStatClear};

// Puts recorders on both sides of the glue: REC_LIB takes the place of the ESMC engine and REC_FNS
// that of reference selection. The enabled flag, the network clock, the interface map and both
// function tables outlive a test, so TearDown puts them back.
class EsmcGlue : public ::testing::Test {
protected:
    void SetUp() override
    {
        recReset();
        libCalls.clear();
        enableResult = 0;
        OrvTimeSyncEsmcRefSelectSet(&REC_FNS);
        ASSERT_EQ(OrvTimeSyncEsmcLibSet(&REC_LIB), KVT_OK);
        OrvIntfMapClear();
    }
    void TearDown() override
    {
        OrvTimeSyncEsmcLibSet(nullptr);
        OrvTimeSyncEsmcRefSelectSet(nullptr);
        OrvTimeSyncEsmcEnabledSet(0);
        OrvTimeSyncNtwkClockAppClear();
        OrvIntfMapClear();
    }
};

/* ---- PDU bytes ---- */

TEST(EsmcPdu, TemplateAndQl1To4ByteExactNothingForOthers)
{
    // The first comparison expects byte 27 still at 0x0F. FillEsmcQlToPDU changes the shared
    // template and the change stays, so no successful fill may come before this test in the same
    // process.
    const uint8_t expectHead[28] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x02, 0x39, 0x00, 0x50, 0x0C,
                                    0x0F, 0xE9, 0x88, 0x09, 0x0A, 0x00, 0x19, 0xA7, 0x00, 0x01,
                                    0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x0F};
    OrvEsmcPduS t = OrvTimeSyncEsmcPduTemplateGet();
    ASSERT_EQ(memcmp(t.bytes, expectHead, sizeof expectHead), 0);
    for (size_t i = 28; i < 64; ++i)
        EXPECT_EQ(t.bytes[i], 0) << i;

    struct Case {
        uint32_t ql;
        int result;
        uint8_t byte27;
    };
    /* Each case starts from the byte the previous one left. */
    const Case cases[] = {{0, 2, 0x0F}, {5, 2, 0x0F}, {6, 2, 0x0F}, {7, 2, 0x0F}, {1, 0, 0x02},
                          {2, 0, 0x04}, {3, 0, 0x08}, {4, 0, 0x0B}, {5, 2, 0x0B}, {99, 2, 0x0B}};
    // After the four QLs that have a code, byte 27 holds 0x0B from QL 4. QL 5 and 99 then return 2
    // and leave that 0x0B, which shows that a refusal keeps the old byte instead of restoring
    // 0x0F.
    for (const Case &c : cases) {
        EXPECT_EQ(FillEsmcQlToPDU(c.ql), c.result) << c.ql;
        OrvEsmcPduS now = OrvTimeSyncEsmcPduTemplateGet();
        EXPECT_EQ(now.bytes[27], c.byte27) << c.ql;
        now.bytes[27] = 0x0F;
        EXPECT_EQ(memcmp(now.bytes, OrvEsmcPduTemplate().bytes, 64), 0) << "only byte 27 changes";
    }
}

TEST(EsmcPdu, DecoderRefusesWhatIsNotAnEsmcPdu)
{
    const uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
    OrvEsmcPduS good;
    ASSERT_TRUE(OrvEsmcPduBuild(mac, ORV_ESMC_QL_SSUB, true, &good));
    kvt_OrvEsmcRxS rx{};
    ASSERT_TRUE(OrvEsmcPduParse(good.bytes, &rx));
    EXPECT_EQ(rx.ssm, 0x8);
    EXPECT_TRUE(rx.event);
    EXPECT_EQ(OrvEsmcSsmToQl(rx.ssm), ORV_ESMC_QL_SSUB);

    struct Bad {
        size_t offset;
        uint8_t value;
    };
    // Each entry breaks a single byte of a good PDU; 0x88 ^ 1, for example, puts 0x89 in place of
    // 0x88 at offset 12. The loop takes a new copy each time, so one broken byte can't hide
    // another.
    const Bad bads[] = {{12, 0x88 ^ 1}, {13, 0x08}, {14, 0x01}, {16, 0x18}, {19, 0x02}, {20, 0x20}, {24, 0x02},
                        {26, 0x05}};
    for (const Bad &b : bads) {
        OrvEsmcPduS f = good;
        f.bytes[b.offset] = b.value;
        EXPECT_FALSE(OrvEsmcPduParse(f.bytes, &rx)) << b.offset;
    }
    // The SSM code is in byte 27, so 28 bytes are the least the decoder can use; 27 is one short,
    // and the zero bytes that follow the code are not required.
    for (size_t len : {0u, 14u, 27u})
        EXPECT_FALSE(OrvEsmcPduParse(std::span<const uint8_t>(good.bytes, len), &rx)) << len;
    EXPECT_TRUE(OrvEsmcPduParse(std::span<const uint8_t>(good.bytes, 28), &rx));
    // INVL has no SSM code to send, so nothing can be built; in the other direction, code 0x3
    // comes back as INVL.
    EXPECT_FALSE(OrvEsmcPduBuild(mac, ORV_ESMC_QL_INVL, false, &good));
    EXPECT_EQ(OrvEsmcSsmToQl(0x3), ORV_ESMC_QL_INVL);
    EXPECT_STREQ(OrvEsmcQlName(4), "SEC/EEC ");
    EXPECT_STREQ(OrvEsmcQlName(42), "INVL");
}

/* ---- glue ---- */

TEST_F(EsmcGlue, CallbacksBuildTheUpdateRecords)
{
    // Just the third argument, QL 2, goes into the record; the 99 is dropped. A signal fail is
    // recorded as lost with QL 99 marked valid, its clearing as neither lost nor valid with QL 0.
    OrvTimeSyncEsmcQlChangeNotify(5, 99, 2);
    OrvTimeSyncEsmcSFChangeNotify(5, 1);
    OrvTimeSyncEsmcSFChangeNotify(5, 0);
    const auto u = recUpdates();
    ASSERT_EQ(u.size(), 3u);
    const exampleRefSelectNtwkClockUpdateS expect[3] = {
        {5, 0, 0, 1, 0, 2, 0, 1}, {5, 1, 0, 1, 0, 99, 0, 1}, {5, 0, 0, 0, 0, 0, 0, 1}};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(memcmp(&u[i], &expect[i], sizeof expect[i]), 0) << i;

    /* Back on reference selection itself, which does not run here: the news is refused, lost and traced. */
    OrvTimeSyncEsmcRefSelectSet(nullptr);
    OrvTimeSyncEsmcQlChangeNotify(5, 2, 3);
    EXPECT_EQ(recUpdates().size(), 3u);
}

TEST_F(EsmcGlue, StartNeedsTheFlagAndSkipsNonEthernetAndDirectionZero)
{
    NtwkClockAppS app{};
    app.esmcOption = 0x55;
    struct Entry {
        uint32_t enabled, srcType, dir;
        const char *name;
    };
    // Only the third entry meets all conditions: the first is not Ethernet, the second has
    // direction 0 and the fourth is disabled. Start has to skip those three without failing.
    const Entry entries[4] = {{1, KVT_ORV_SRC_E1T1, 1, "lo"}, {1, KVT_ORV_SRC_ETHERNET, 0, "lo"},
                              {1, KVT_ORV_SRC_ETHERNET, 3, "lo"}, {0, KVT_ORV_SRC_ETHERNET, 3, "lo"}};
    for (int i = 0; i < 4; ++i) {
        app.intf[i].enabled = entries[i].enabled;
        app.intf[i].srcType = entries[i].srcType;
        app.intf[i].esmcDirection = entries[i].dir;
        app.intf[i].esmcQl = 4;
        OrvNtwkClockIntfNamesSet(&app.intf[i], "usr", entries[i].name);
    }
    ASSERT_EQ(OrvIntfMapEntrySet(0, "usr-lo", "lo", 12, 0, 5, 1), KVT_OK);

    EXPECT_EQ(OrvTimeSyncEsmcStart(nullptr), 1);
    EXPECT_EQ(OrvTimeSyncEsmcStart(&app), 1); /* flag 0 */
    EXPECT_EQ(OrvTimeSyncEsmcStop(&app), 1);
    EXPECT_TRUE(libCalls.empty());

    OrvTimeSyncEsmcEnabledSet(1);
    EXPECT_EQ(OrvTimeSyncEsmcStart(&app), 0);
    // One init and one enable. Id 12 comes from the map entry for lo, direction 3 and QL 4 from
    // the third interface.
    ASSERT_EQ(libCalls.size(), 2u);
    EXPECT_EQ(libCalls[0].name, "init");
    EXPECT_EQ(libCalls[0].id, 0x55);
    EXPECT_EQ(libCalls[0].a, 1u);
    EXPECT_EQ(libCalls[0].b, 5u);
    EXPECT_EQ(libCalls[1].name, "enable");
    EXPECT_EQ(libCalls[1].id, 12);
    EXPECT_EQ(libCalls[1].a, 3u);
    EXPECT_EQ(libCalls[1].b, 4u);

    /* A failing enable ends the start with 1. */
    libCalls.clear();
    enableResult = -1;
    EXPECT_EQ(OrvTimeSyncEsmcStart(&app), 1);
    /* An interface without a MAC address ends it too. */
    OrvNtwkClockIntfNamesSet(&app.intf[2], "usr", "kvtnosuch0");
    enableResult = 0;
    EXPECT_EQ(OrvTimeSyncEsmcStart(&app), 1);

    libCalls.clear();
    EXPECT_EQ(OrvTimeSyncEsmcStop(&app), 0);
    ASSERT_EQ(libCalls.size(), 1u);
    EXPECT_EQ(libCalls[0].name, "disable");
    // Stop makes one call with -1 in place of an id, not one per interface, and asks reference
    // selection to delete -1 in the same way.
    EXPECT_EQ(libCalls[0].id, -1);
    ASSERT_EQ(rec.deletes.size(), 1u);
    EXPECT_EQ(rec.deletes[0], -1);
}

TEST_F(EsmcGlue, ForwardsTxQlAndStatistics)
{
    EXPECT_EQ(OrvTimeSyncEsmcChangeTxQlVal(3, 2), 0);
    EXPECT_EQ(OrvTimeSyncEsmcChangeTxQlVal(3, 7), 1);
    kvt_OrvEsmcStatS s{};
    EXPECT_EQ(OrvTimeSyncEsmcGetstatistic(3, &s), 0);
    EXPECT_EQ(s.rxPdus, 2u);
    EXPECT_EQ(OrvTimeSyncEsmcGetstatistic(99, &s), 1);
    EXPECT_EQ(OrvTimeSyncEsmcClearstatistic(3), 0);
    EXPECT_EQ(OrvTimeSyncEsmcClearstatistic(99), 1);
    EXPECT_EQ(OrvTimeSyncEsmcInitPort(3, "u", "l"), 0);
    ASSERT_EQ(OrvIntfMapEntrySet(0, "usr-lo", "lo", 12, 0, 5, 1), KVT_OK);
    OrvTimeSyncEsmcDisableTx("lo");
    // Two updates, two reads and two clears come first, the failing ones included, which puts
    // addPort at index 6 and disable at 7.
    ASSERT_EQ(libCalls.size(), 8u);
    EXPECT_EQ(libCalls[6].name, "addPort");
    EXPECT_EQ(libCalls[7].name, "disable");
    EXPECT_EQ(libCalls[7].id, 12);
    kvt_OrvEsmcLibS partial = REC_LIB;
    partial.statClear = nullptr;
    EXPECT_EQ(OrvTimeSyncEsmcLibSet(&partial), KVT_INVALID_POINTER);
}

/* The PDU thread's turn, at a recording server standing in for the ToD
 * process: QL 1..4 send the template with that SSM code and the
 * transmitting interface's MAC as source; 5 and 6 and no QL send nothing. */
TEST_F(EsmcGlue, PduTurnSendsQl1To4WithTheInterfaceMac)
{
    char dir[] = "/tmp/kvt_esmc_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    chmod(dir, 0700);
    const std::string sock = std::string(dir) + "/tod.socket";
    kvt_RpcxServer *server = kvt_RpcxServerStart(sock.c_str());
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(OrvRpcxSocketPathSet(ORV_RPCX_SERVER_TOD, sock.c_str()), KVT_OK);

    NtwkClockAppS app{};
    app.intf[1].enabled = 1;
    app.intf[1].esmcDirection = 2;
    OrvNtwkClockIntfNamesSet(&app.intf[1], "usr", "lo");
    uint8_t loMac[6];
    ASSERT_EQ(osGetMacAddr("lo", loMac), 0);

    /* No network clock yet: no source, nothing sent. */
    rec.qlStatus = KVT_OK;
    rec.ql = 2;
    EXPECT_EQ(ovSynceEsmcPduTurn(), ORV_ESMC_PDU_NO_SOURCE);
    OrvTimeSyncNtwkClockAppSet(&app);

    struct Case {
        kvt_StatusE status;
        uint32_t ql;
        kvt_OrvEsmcPduTurnE result;
        uint8_t ssm;
    };
    // Three kinds of silence are told apart: 5 and 6 are within range but are not sent, 0 and 7
    // are out of range, and a failing recQl means no QL, even though ql then holds 2.
    const Case cases[] = {{KVT_OK, 1, ORV_ESMC_PDU_SENT, 0x2},       {KVT_OK, 2, ORV_ESMC_PDU_SENT, 0x4},
                          {KVT_OK, 3, ORV_ESMC_PDU_SENT, 0x8},       {KVT_OK, 4, ORV_ESMC_PDU_SENT, 0xB},
                          {KVT_OK, 5, ORV_ESMC_PDU_QL_NOT_SENT, 0},  {KVT_OK, 6, ORV_ESMC_PDU_QL_NOT_SENT, 0},
                          {KVT_OK, 0, ORV_ESMC_PDU_QL_RANGE, 0},     {KVT_OK, 7, ORV_ESMC_PDU_QL_RANGE, 0},
                          {KVT_ERROR, 2, ORV_ESMC_PDU_NO_QL, 0}};
    uint32_t sent = 0;
    for (const Case &c : cases) {
        rec.qlStatus = c.status;
        rec.ql = c.ql;
        EXPECT_EQ(ovSynceEsmcPduTurn(), c.result) << c.ql;
        if (c.result != ORV_ESMC_PDU_SENT) {
            EXPECT_EQ(kvt_RpcxServerCallCount(server), sent) << c.ql;
            continue;
        }
        ASSERT_EQ(kvt_RpcxServerCallCount(server), ++sent);
        kvt_RpcxServerCallS call;
        ASSERT_TRUE(kvt_RpcxServerCallGet(server, sent - 1, &call));
        EXPECT_EQ(call.functionId, ORV_RPCX_SEND_ESMC_PDU);
        ASSERT_EQ(call.params.size(), 1u);
        ASSERT_EQ(call.params[0].size(), 64u);
        // The expected frame is the template with the MAC address in bytes 6 to 11 and the SSM
        // code in byte 27; the other bytes may not change.
        OrvEsmcPduS expect = OrvEsmcPduTemplate();
        memcpy(expect.bytes + 6, loMac, 6);
        expect.bytes[27] = c.ssm;
        EXPECT_EQ(memcmp(call.params[0].data(), expect.bytes, 64), 0) << c.ql;
    }
    /* A server that fails the call. */
    kvt_RpcxServerAnswerS fail;
    fail.result = 1;
    kvt_RpcxServerAnswerSet(server, ORV_RPCX_SEND_ESMC_PDU, fail);
    rec.qlStatus = KVT_OK;
    rec.ql = 1;
    EXPECT_EQ(ovSynceEsmcPduTurn(), ORV_ESMC_PDU_SEND_FAILED);

    /* The thread starts once and stops. */
    ovSynceEsmcPduTaskStart();
    // The second start adds nothing: the count stays at 1, and one stop brings it to 0. The thread
    // is stopped before the server it calls goes away.
    ovSynceEsmcPduTaskStart();
    EXPECT_EQ(ovSynceEsmcPduTaskRunning(), 1u);
    ovSynceEsmcPduTaskStop();
    EXPECT_EQ(ovSynceEsmcPduTaskRunning(), 0u);

    kvt_RpcxServerStop(server);
    OrvRpcxSocketPathSet(ORV_RPCX_SERVER_TOD, nullptr);
    rmdir(dir);
}

/* Two stacks over a veth pair: the peer (this program in its own
 * namespace) transmits SSU-A, then SEC, then goes silent, then PRC; our
 * stack receives through the glue and reference selection hears each QL
 * change and the signal fail set and cleared. tshark decodes what came. */
TEST_F(EsmcGlue, TwoStacksOverVethDecodedByTshark)
{
    if (!kvt_test::isRoot() || !kvt_test::tsharkAvailable() || access("/usr/bin/dumpcap", X_OK) != 0)
        GTEST_SKIP() << "needs root, tshark and dumpcap";
    // SetUp installed the recording library; this test needs the real engine, while REC_FNS stays
    // in place to hear the results.
    OrvTimeSyncEsmcLibSet(nullptr);
    OrvTimeSyncEsmcReset();
    kvt_test::Netns ours("esmcA"), theirs("esmcB");
    ASSERT_TRUE(ours.ok() && theirs.ok());
    ASSERT_TRUE(ours.addVethPair("esmc.a", "esmc.b"));
    // Both ends are created in our namespace. The peer's end is moved first and brought up after
    // that, because moving a link to another namespace takes it down.
    ASSERT_EQ(kvt_test::shell("ip -n " + ours.name() + " link set esmc.b netns " + theirs.name()), 0);
    ASSERT_EQ(kvt_test::shell("ip -n " + theirs.name() + " link set esmc.b up"), 0);

    const std::string pcap = kvt_test::tempPath("esmc");
    kvt_test::Reaper::add(kvt_test::Reaper::Kind::FILE, pcap);
    kvt_test::Child dump;
    ASSERT_TRUE(dump.start({"/usr/bin/dumpcap", "-q", "-i", "esmc.a", "-w", pcap}, ours.name()));
    // Gives dumpcap time to open the interface. A PDU missing from the capture would break the
    // later comparison of the row count with rxPdus.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));

    ASSERT_EQ(OrvIntfMapEntrySet(0, "Eth-1/1", "esmc.a", 3, 0, 5, 1), KVT_OK);
    NtwkClockAppS app{};
    app.intf[0].enabled = 1;
    app.intf[0].esmcDirection = KVT_ORV_ESMC_DIR_RX;
    app.intf[0].esmcQl = ORV_ESMC_QL_SEC;
    OrvNtwkClockIntfNamesSet(&app.intf[0], "Eth-1/1", "esmc.a");
    OrvTimeSyncEsmcEnabledSet(1);
    ASSERT_EQ(OrvTimeSyncEsmcTaskStart(), 0);
    ovSynceEsmcPduTaskStop(); /* rec names no QL: the PDU thread has nothing to do here */
    ASSERT_EQ(OrvTimeSyncEsmcInitPort(3, "Eth-1/1", "esmc.a"), 0);
    // Runs in our namespace because esmc.a, whose MAC address the start needs, does not exist
    // outside it.
    ASSERT_EQ(ours.inside([&] { return OrvTimeSyncEsmcStart(&app); }), 0);

    kvt_test::Child peerRun;
    // The peer sends QL 2 and QL 4 for 2.5 s each, is silent for 7.5 s, long enough to raise the
    // signal fail, and sends QL 1 for 2.5 s: 15 s in all, half of the wait limit.
    ASSERT_TRUE(peerRun.start({"/usr/bin/env", std::string(PEER_ENV) + "=esmc.b;2:2500,4:2500,off:7500,1:2500",
                               kvt_test::selfPath()},
                              theirs.name()));
    EXPECT_EQ(peerRun.wait(30000), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kvt_OrvEsmcStatS st{};
    ASSERT_EQ(OrvTimeSyncEsmcGetstatistic(3, &st), 0);
    EXPECT_EQ(OrvTimeSyncEsmcStop(&app), 0);
    OrvTimeSyncEsmcTaskExit();
    dump.stop();

    /* What reference selection heard, in order (an SF before the first PDU
     * may come first when the peer starts slowly). */
    auto u = recUpdates();
    // The optional pair is a signal fail and its clearing; dropping both leaves the same five
    // records to compare in either case.
    if (!u.empty() && u[0].esmcLost == 1) {
        ASSERT_GE(u.size(), 2u);
        EXPECT_EQ(u[1].esmcLost, 0u); /* cleared by the first PDU */
        u.erase(u.begin(), u.begin() + 2);
    }
    struct Expect {
        uint32_t esmcLost, rxQlValid, rxQl;
    };
    const Expect expect[] = {{0, 1, ORV_ESMC_QL_SSUA}, {0, 1, ORV_ESMC_QL_SEC}, {1, 1, 99}, {0, 0, 0},
                             {0, 1, ORV_ESMC_QL_PRC}};
    ASSERT_EQ(u.size(), std::size(expect));
    for (size_t i = 0; i < u.size(); ++i) {
        EXPECT_EQ(u[i].ifaceId, 3) << i;
        EXPECT_EQ(u[i].esmcLost, expect[i].esmcLost) << i;
        EXPECT_EQ(u[i].rxQlValid, expect[i].rxQlValid) << i;
        EXPECT_EQ(u[i].rxQl, expect[i].rxQl) << i;
        EXPECT_EQ(u[i].manualReq, 1u) << i;
    }

    /* tshark's decode: every frame an ESMC PDU of version 1, SSM codes in
     * the order sent, event PDUs where the QL changed, the count the
     * engine's statistics give. */
    const auto rows = kvt_test::tsharkFields(pcap, {"ossp.esmc.version", "ossp.esmc.event_flag", "ossp.esmc.tlv_ql_ssm",
                                                    "eth.dst", "frame.len"},
                                             "ossp");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.size(), st.rxPdus);
    std::vector<std::string> ssmRuns;
    uint32_t events = 0;
    for (const auto &r : rows) {
        EXPECT_EQ(r[0], "0x01");
        EXPECT_EQ(r[3], "01:80:c2:00:00:02");
        EXPECT_EQ(r[4], "64");
        if (r[1] == "1" || r[1] == "True")
            ++events;
        // Stores a code just when it differs from the last one, so 0x04, 0x04, 0x0b, 0x0b, 0x02
        // shrinks to the three expected runs.
        if (ssmRuns.empty() || ssmRuns.back() != r[2])
            ssmRuns.push_back(r[2]);
    }
    const std::vector<std::string> expectRuns = {"0x04", "0x0b", "0x02"};
    EXPECT_EQ(ssmRuns, expectRuns);
    EXPECT_EQ(events, 1u); /* SSU-A -> SEC; PRC comes from a fresh enable */
    unlink(pcap.c_str());
    kvt_test::Reaper::remove(kvt_test::Reaper::Kind::FILE, pcap);
    OrvTimeSyncEsmcReset();
}

} // namespace
