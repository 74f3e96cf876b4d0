/* The example profile scenarios: the records each one fills before the
 * start, the calls it makes after it, and the ways a scenario ends early.
 * The environment start, the application start and the engine calls after
 * it are replaced by recording fakes (the scenario calls table), so no
 * task, socket or PTP object is made. The
 * program runs in a network namespace of its own with dummy interfaces of
 * the example names, so the MAC-based scenarios find their interfaces. */
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "kvt_ExampleApp.h"
#include "kvt_ExampleMain.h"
#include "kvt_ExamplePtp.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_ExamplePtpSocket.h"
#include "kvt_ExampleScenario.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_TestStartUpSuite.h"

namespace {

/* Dummy interfaces of the private namespace and their MACs. */
struct DummyIf {
    const char *name;
    const char *mac;
};
// The position in this array matters: it numbers the veth peer, and a later test restores eth1 as
// IFS[1]. The last two bytes of each MAC follow the name, so eth1.2 ends in 01:02, which lets a
// wrong interface be told from the address alone. The dotted names are links of their own, not
// children of eth1.
constexpr std::array<DummyIf, 9> IFS{{{"eth0", "02:00:00:00:00:00"},
                                      {"eth1", "02:00:00:00:01:00"},
                                      {"eth1.1", "02:00:00:00:01:01"},
                                      {"eth1.2", "02:00:00:00:01:02"},
                                      {"eth4", "02:00:00:00:04:00"},
                                      {"eth6", "02:00:00:00:06:00"},
                                      {"eth7", "02:00:00:00:07:00"},
                                      {"eth8", "02:00:00:00:08:00"},
                                      {"eth9", "02:00:00:00:09:00"}}};

// Stays false unless the new namespace was entered and the whole set of links was created. Tests
// that need the MACs look at it and skip themselves.
bool gOwnNetns = false;

// The peer number comes from pointer arithmetic against IFS, so the argument must be an element of
// that array and not a copy: IFS[1] gives peer q1.
bool addDummy(const DummyIf &i)
{
    /* A veth pair (peer "q<n>"): the kernel may have no dummy links. */
    const std::string cmd = std::string("ip link add ") + i.name + " address " + i.mac + " type veth peer name q" +
                            std::to_string(&i - IFS.data()) + " 2>/dev/null";
    // system() returns 0 only if the command ran and succeeded, so a missing ip tool and a refused
    // link both come back as false.
    return system(cmd.c_str()) == 0;
}

// googletest calls SetUp once before the first test, so the namespace is in place for the whole
// program.
class NetnsEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A new network namespace needs privileges. Without them the host's network stays as it
        // is, and only the tests that do not depend on the MACs do their work. The shells started
        // by system() later inherit the namespace.
        if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0)
            return;
        bool ok = true;
        // The && stops creating links after the first failure, so one missing link is enough to
        // leave the flag false.
        for (const DummyIf &i : IFS)
            ok = ok && addDummy(i);
        gOwnNetns = ok;
        // Called after the links exist and inside the new namespace, so the table is set up with
        // the test interfaces in place.
        examplePtpInterfaceTableInit();
    }
};
// The initialiser of this variable registers the environment before main runs the tests, which is
// the latest moment it would count. googletest takes ownership of the object and deletes it.
const auto *const kEnv = ::testing::AddGlobalTestEnvironment(new NetnsEnv);

/* ---- recording fakes of the calls after the fill ---------------------------------------- */

struct Record {
    // Fakes append their calls here in order, separated by one space. Tests compare the whole
    // text, so an extra, missing or swapped call fails.
    std::string calls;
    // The status fields are what the fakes return. They start as KVT_OK, and a test sets one of
    // them to make the scenario fail at that step.
    kvt_StatusE envStatus = KVT_OK;
    kvt_StatusE startStatus = KVT_OK;
    kvt_StatusE contractsStatus = KVT_OK;
    kvt_StatusE phcStatus = KVT_OK;
    kvt_StatusE vpCreateStatus = KVT_OK;
    kvt_StatusE configGetStatus = KVT_OK;
    // INT_MIN means that the setter was never called. It equals X, so a row that expects a real
    // value fails if the call is missing.
    int gmCapable = INT_MIN;
    // Indexed by port or stream position. Four places are enough for the largest scenario in ROWS,
    // which has four streams.
    std::array<int, 4> portWord{INT_MIN, INT_MIN, INT_MIN, INT_MIN};
    std::array<int, 4> streamWord{INT_MIN, INT_MIN, INT_MIN, INT_MIN};
    kvt_PtpVirtualPortCreateS vp{};
    bool started = false;
} rec;

// Takes up to three numbers; a format with fewer conversions ignores the rest, which printf
// allows. Text beyond 63 characters would be cut.
void log(const char *format, unsigned a = 0, unsigned b = 0, unsigned c = 0)
{
    char text[64];
    snprintf(text, sizeof text, format, a, b, c);
    // The separator is added only when something is already logged, so the text has no leading
    // space to upset the comparison.
    rec.calls += rec.calls.empty() ? "" : " ";
    rec.calls += text;
}

/* The environment start: refused while an application runs, as the real
 * one; else nothing is started. */
kvt_StatusE fakeEnvInit(void)
{
    // The running application takes precedence over the status a test has set. Nothing is logged,
    // so a refused environment leaves the call text empty.
    return exampleAppRunning.load() != 0 ? KVT_INVALID_OPERATION : rec.envStatus;
}

// Stands in for the start by handing out handles. A stream's handle equals its index, so
// contracts(1,0xa01) in the log means the second stream.
kvt_StatusE fakeStart(exampleAppS *app)
{
    rec.started = true;
    // Handle 0 is what later calls must pass on, as in class(0,6) or config(0).
    app->clock[TARGET_DPLL].ptpClockHandle = 0;
    for (uint32_t k = 0; k < app->streamCount; ++k)
        app->stream[k].ptpStreamHandle = k;
    log("start");
    // The handles and the log entry are made even when a failing status is set, so "start" in the
    // log means attempted, not successful.
    return rec.startStatus;
}
kvt_StatusE fakeClass(uint32_t h, uint8_t c)
{
    log("class(%u,%u)", h, c);
    return KVT_OK;
}
kvt_StatusE fakeTlv(uint32_t s, kvt_BooleanE a, kvt_BooleanE p)
{
    log("tlv(%u,%u,%u)", s, a, p);
    return KVT_OK;
}
kvt_StatusE fakeContracts(exampleAppStreamS *s, uint32_t mask)
{
    // The handle is read from the stream record, so this entry also shows that the call came after
    // fakeStart had filled it. The mask is logged in hexadecimal.
    log("contracts(%u,0x%x)", s->ptpStreamHandle, mask);
    return rec.contractsStatus;
}
kvt_StatusE fakeUmt(exampleAppStreamS *s, uint32_t v)
{
    log("umt(%u,%u)", s->ptpStreamHandle, v);
    return KVT_OK;
}
kvt_StatusE fake1Hz(kvt_ParamsS *device, kvt_BooleanE on)
{
    // A pointer value cannot stand in a fixed expected text, so the log holds 1 if the device is
    // the one of the target clock and 0 otherwise.
    log("1hz(%u,%u)", device == gExampleApp.clock[TARGET_DPLL].cguId ? 1u : 0u, on);
    return KVT_OK;
}
kvt_StatusE fakeTwoStep(uint32_t h, kvt_BooleanE f)
{
    log("twostep(%u,%u)", h, f);
    return KVT_OK;
}
kvt_StatusE fakePhc(int32_t phc, uint32_t seconds)
{
    // The seconds may differ from run to run, so only whether they exceed one billion is logged. A
    // zero or unset time would appear as phc(0,0).
    log("phc(%u,%u)", static_cast<unsigned>(phc), seconds > 1000000000u ? 1u : 0u);
    return rec.phcStatus;
}
kvt_StatusE fakeConfigGet(uint32_t h, kvt_PtpClockCreateS *config)
{
    log("config(%u)", h);
    // Writes a recognisable identity, A0, A1 and so on by byte, so a test can prove that the
    // virtual port took its identity from this configuration.
    for (uint32_t i = 0; i < sizeof config->defaultDS.clockIdentity; ++i)
        reinterpret_cast<uint8_t *>(&config->defaultDS.clockIdentity)[i] = static_cast<uint8_t>(0xA0 + i);
    // The record is filled before a failing status is returned, so the caller has to go by the
    // status and not by the contents.
    return rec.configGetStatus;
}
kvt_StatusE fakeVpCreate(kvt_PtpVirtualPortCreateS *create, uint32_t *port)
{
    // The new port gets number 7, unlike the clock handles 0 and 3 used in the tests. A later
    // vpconfig(7,1) therefore proves that the returned port was passed on and not the clock
    // handle.
    log("vp(%u)", create->clockHandle);
    // This is a copy made at the moment of the create. Changes the caller makes to its record
    // afterwards, such as setting timeSet, do not reach it.
    rec.vp = *create;
    *port = 7;
    return rec.vpCreateStatus;
}
kvt_StatusE fakeVpConfig(uint32_t port, const kvt_PtpVirtualPortCreateS *config)
{
    // timeSet is logged here because the copy kept by fakeVpCreate shows its value only at
    // creation.
    log("vpconfig(%u,%u)", port, config->timeSet);
    return KVT_OK;
}
kvt_StatusE fakeVpPtsf(uint32_t port, kvt_BooleanE ptsf)
{
    log("ptsf(%u,%u)", port, ptsf);
    return KVT_OK;
}
kvt_StatusE fakeGm(kvt_PtpClockCreateS *, uint32_t capable)
{
    // Kept as a value and left out of the call text, which covers the steps from the start
    // onwards.
    rec.gmCapable = static_cast<int>(capable);
    return KVT_OK;
}
kvt_StatusE fakePortWord(kvt_PtpPortCreateS *p, uint32_t v)
{
    // The setter gets only a pointer to the port's settings, so the index is found by comparing
    // addresses. A pointer to a copy would match nothing and leave the word unset. The second
    // bound protects the four-element array.
    for (uint32_t k = 0; k < gExampleApp.portCount && k < 4; ++k)
        if (&gExampleApp.port[k].ptpPort == p)
            rec.portWord[k] = static_cast<int>(v);
    return KVT_OK;
}
kvt_StatusE fakeStreamWord(kvt_PtpStreamCreateS *s, uint32_t v)
{
    // Works as in fakePortWord: the address identifies the stream, and a record outside
    // gExampleApp is not recorded.
    for (uint32_t k = 0; k < gExampleApp.streamCount && k < 4; ++k)
        if (&gExampleApp.stream[k].ptpStream == s)
            rec.streamWord[k] = static_cast<int>(v);
    return KVT_OK;
}

// The initialisers are positional and must follow the member order of the table. Some fakes share
// a signature, for example fakeTwoStep and fakeVpPtsf, so swapping those two would still compile
// and log the wrong names.
constexpr exampleScenarioOpsS FAKES{fakeEnvInit, fakeStart,     fakeClass,  fakeTlv,      fakeContracts, fakeUmt,
                                    fake1Hz,       fakeTwoStep, fakePhc,     fakeConfigGet, fakeVpCreate,
                                    fakeVpConfig,  fakeVpPtsf, fakeGm,       fakePortWord,  fakeStreamWord};

std::string addrText(const kvt_PtpPortAddressS &a)
{
    // Protocol 0 marks an address that was never set. It becomes empty text, which no printed
    // address equals.
    if (a.networkProtocol == 0)
        return "";
    char text[128] = {};
    examplePtpSocketPortAddressToStr(&a, text, sizeof text);
    return text;
}

// Brings an expected address into the same form as addrText by parsing and printing it, so that
// letter case or a shortened IPv6 spelling such as FD00::1 cannot cause a false mismatch.
std::string addrOf(const char *text)
{
    kvt_PtpPortAddressS a{};
    // Unreadable text comes back with a leading question mark, so the comparison fails and shows
    // the offending text instead of matching an empty address.
    if (text == nullptr || examplePtpSocketStrToPortAddress(text, &a) != KVT_OK)
        return std::string("?") + (text != nullptr ? text : "");
    return addrText(a);
}

class ExampleScenario : public kvt_TestStartUpSuite {
protected:
    /* The scenarios' own environment start is a fake. */
    void SetUp() override
    {
        // Statuses set by an earlier test must not leak into this one, so the whole record is
        // replaced, not just its log.
        rec = Record{};
        exampleScenarioOpsSet(&FAKES);
        // These settings live outside the fixture and scenarios change them. They are saved here
        // and put back in TearDown, so the order of the tests does not matter.
        twoStep = examplePtpTwoStepFlagGet();
        profile = examplePtpProfileGet();
        ifIndex = examplePtpInterfaceIndexGet();
    }
    void TearDown() override
    {
        // The last scenario's records are still held at this point, because run() releases only
        // those of the run before.
        release();
        exampleScenarioOpsSet(nullptr);
        examplePtpTwoStepFlagSet(twoStep);
        examplePtpProfileSet(profile);
        examplePtpInterfaceIndexSet(ifIndex);
        // A test that leaves early through an ASSERT may not have cleared the flag itself. If it
        // stayed set, fakeEnvInit would refuse the scenarios of the next test.
        exampleAppRunning.store(0);
    }
    // Runs a scenario by name from a clean state. Its records stay in gExampleApp afterwards for
    // the caller to inspect. Only the call text is cleared; the recorded words and the set
    // statuses carry over from one run to the next.
    kvt_StatusE run(const char *name, const exampleScenarioHookS *hook = nullptr)
    {
        release();
        rec.calls.clear();
        const exampleScenarioS *s = exampleScenarioFind(name);
        // EXPECT is used because ASSERT returns without a value and cannot be used in this
        // function. The null case is therefore handled again below and answered with KVT_ERROR.
        EXPECT_NE(nullptr, s) << name;
        return s == nullptr ? KVT_ERROR : exampleScenarioRun(s, hook);
    }
    uint32_t twoStep = 0;
    uint32_t profile = 0;
    int32_t ifIndex = 0;
};

/* ---- the record snapshot of every scenario ---------------------------------------------- */

constexpr int X = INT_MIN; /* not compared */

struct Row {
    const char *name;
    bool macs;       /* needs the dummy interfaces */
    // The profile the clock record must carry. For the default scenarios this is 0, because the
    // test sets that profile before each run.
    uint32_t profile;
    uint32_t ports, streams;
    /* clock */
    int clockType, strict, clockClass, accuracy, variance, p1, p2, domain, slaveOnly, gm;
    // Compared for the target clock only; the other clocks must hold 0 in any row.
    uint32_t slave;
    const char *clockIf;
    /* port 0 (and port 1's local address) */
    int delay, pdelay, uniNeg, deny, portWord, forceIf;
    const char *portIf0, *local0, *local1;
    /* streams 0 and 1 */
    int mode, unicast, ann, sync, dreq, pdreq, tlv0, streamWord;
    // The port handle expected for each stream. Places beyond the row's stream count are not read.
    std::array<int, 4> streamPort;
    const char *dest0, *dest1;
    // The complete call text in order, beginning with "start". A scenario that makes no calls
    // after the start has just that word.
    const char *calls; /* after the fake start */
    const char *dest2 = nullptr, *dest3 = nullptr; /* streams 2 and 3: default the far ends of 0 and 1 */
};

// The three port maps: P0 puts the streams on port 0, PK puts stream k on port k, and PB puts two
// on each port, so streams 2 and 3 belong to port 1.
const std::array<int, 4> P0{0, 0, 0, 0};
const std::array<int, 4> PK{0, 1, 2, 3};
const std::array<int, 4> PB{0, 0, 1, 1};
// For the text columns this does the work of X: the field is not compared.
constexpr const char *N = nullptr;
// These are the two multicast MAC addresses PTP uses over Ethernet. Bridges do not forward the
// first one; the second is the general one.
constexpr const char *M0 = "01:80:C2:00:00:0E";
constexpr const char *M1 = "01:1B:19:00:00:00";

// clang-format off
const Row ROWS[] = {
    /* 802.1AS */
    {"examplePtp802p1asMaster", true, 8, 1, 1, X, X, 248, 254, 0x436A, 248, 248, 0, 0, 1, 0, "eth1.2",
     2, 2, 0, X, 0, X, "eth1.2", "02:00:00:00:01:02", N, X, 0, 0, -3, X, 0, X, 1, P0, M0, N, "start"},
    {"examplePtp802p1asSlave", true, 8, 1, 1, X, X, 255, 254, 0x436A, 255, 248, 0, 1, 0, 1, "eth1.1",
     2, 2, 0, X, 0, X, "eth1.1", "02:00:00:00:01:01", N, X, 0, 0, -3, X, 0, X, 1, P0, M0, N, "start"},
    {"examplePtp802p1asBC", true, 8, 2, 2, X, X, 248, 254, 0x436A, 248, 248, 0, 0, 1, 1, "eth0",
     2, 2, 0, X, 0, X, "eth0", "02:00:00:00:00:00", "02:00:00:00:01:00", X, 0, 0, -3, X, 0, X, 1, PK, M0, M0, "start"},
    /* AES67 */
    {"examplePtpAes67Master", false, 12, 1, 1, X, X, 248, X, X, 128, 128, 0, 0, X, 0, "eth1.2",
     1, X, 0, X, X, X, N, "10.0.0.1", N, 0, 0, 1, -3, 0, X, X, X, P0, "224.0.1.129", N, "start class(0,6)"},
    {"examplePtpAes67Slave", false, 12, 1, 1, X, X, 255, 49, X, 128, 128, 0, 1, X, 1, "eth1.1",
     1, X, 0, X, X, X, N, "10.0.0.2", N, 0, 0, 1, -3, 0, X, X, X, P0, "224.0.1.129", N, "start"},
    {"examplePtpAes67BC", false, 12, 2, 2, X, X, 248, 49, X, 128, 128, 0, 0, X, 1, "eth0",
     1, X, 0, X, X, X, N, "10.0.0.3", "10.0.0.3", 0, 0, 1, -3, 0, X, X, X, PK, "224.0.1.129", "224.0.1.129", "start"},
    /* AES R16 */
    {"examplePtpAesR16Master", false, 14, 1, 1, X, X, 248, X, X, 128, 128, 0, 0, X, 0, "eth1.2",
     1, X, 0, X, X, X, N, "10.0.0.1", N, 0, 0, 1, -1, 0, X, 0, X, P0, "224.0.1.129", N, "start class(0,6) tlv(0,1,1)"},
    {"examplePtpAesR16Slave", false, 14, 1, 1, X, X, 255, 49, X, 128, 128, 0, 1, X, 1, "eth1.1",
     1, X, 0, X, X, X, N, "10.0.0.2", N, 0, 0, 1, -1, 0, X, X, X, P0, "224.0.1.129", N, "start tlv(0,0,1)"},
    {"examplePtpAesR16BC", false, 14, 2, 2, X, X, 248, 49, X, 128, 128, 0, 0, X, 1, "eth0",
     1, X, 0, X, X, X, N, "10.0.0.3", "10.0.0.3", 0, 0, 1, -1, 0, X, X, X, PK, "224.0.1.129", "224.0.1.129",
     "start tlv(0,0,1) tlv(1,0,1)"},
    /* IEC 62439-3 L3E2E */
    {"examplePtp62439L3E2EMasterIPv4", false, 11, 1, 1, X, X, 187, X, X, 128, 128, 0, 0, X, 0, "eth1.2",
     1, X, 0, X, X, X, N, "10.0.0.1", N, 0, 0, 1, 0, 0, X, X, X, P0, "224.0.1.129", N, "start"},
    {"examplePtp62439L3E2ESlaveIPv4", false, 11, 1, 1, X, X, 255, 49, X, 255, 255, 0, 1, X, 1, "eth1.1",
     1, X, 0, X, X, X, N, "10.0.0.2", N, 0, 0, 1, 0, 0, X, X, X, P0, "224.0.1.129", N, "start"},
    {"examplePtp62439L3E2EBCIPv4", false, 11, 2, 2, X, X, 187, 49, X, 128, 128, 0, 0, X, 1, "eth0",
     1, X, 0, X, X, X, N, "10.0.0.3", "10.0.0.3", 0, 0, 1, 0, 0, X, X, X, PK, "224.0.1.129", "224.0.1.129", "start"},
    {"examplePtp62439L3E2EMasterIPv6", false, 11, 1, 1, X, X, 187, X, X, 128, 128, 0, 0, X, 0, "eth1.2",
     1, X, 0, X, X, X, N, "FD00::1", N, 0, 0, 1, 0, 0, X, X, X, P0, "FF05::181", N, "start"},
    {"examplePtp62439L3E2ESlaveIPv6", false, 11, 1, 1, X, X, 255, 49, X, 255, 255, 0, 1, X, 1, "eth1.1",
     1, X, 0, X, X, X, N, "FD00::2", N, 0, 0, 1, 0, 0, X, X, X, P0, "FF05::181", N, "start"},
    {"examplePtp62439L3E2EBCIPv6", false, 11, 2, 2, X, X, 187, 49, X, 128, 128, 0, 0, X, 1, "eth0",
     1, X, 0, X, X, X, N, "FD00::3", "FD00::3", 0, 0, 1, 0, 0, X, X, X, PK, "FF05::181", "FF05::181", "start"},
    /* SMPTE */
    {"examplePtpSmpteMaster", false, 13, 1, 1, X, X, 248, X, X, 128, 128, 127, 0, X, 0, "eth1.2",
     1, X, 0, X, X, X, N, "10.0.0.1", N, 0, 0, 0, -3, -3, X, 0, X, P0, "224.0.1.129", N, "start tlv(0,1,1)"},
    {"examplePtpSmpteSlave", false, 13, 1, 1, X, X, 255, 49, X, 128, 128, 127, 1, X, 1, "eth1.1",
     1, X, 0, X, X, X, N, "10.0.0.2", N, 0, 0, 0, -3, -3, X, X, X, P0, "224.0.1.129", N, "start tlv(0,0,1)"},
    {"examplePtpSmpteBC", false, 13, 2, 2, X, X, 248, 49, X, 128, 128, 127, 0, X, 1, "eth0",
     1, X, 0, X, X, X, N, "10.0.0.3", "10.0.0.3", 0, 0, 0, -3, -3, X, X, X, PK, "224.0.1.129", "224.0.1.129",
     "start tlv(0,0,1) tlv(1,0,1)"},
    /* G.8265.1 */
    {"examplePtpTelecomG8265MasterA", false, 2, 1, 0, X, X, 90, X, X, X, X, 4, 0, X, 0, N,
     X, X, 1, X, X, 1, N, "10.0.0.240", N, X, X, X, X, X, X, X, X, P0, N, N, "start"},
    {"examplePtpTelecomG8265MasterB", false, 2, 1, 0, X, X, 90, X, X, X, X, 4, 0, X, 0, N,
     X, X, 1, X, X, 1, N, "10.0.0.241", N, X, X, X, X, X, X, X, X, P0, N, N, "start"},
    {"examplePtpTelecomG8265Slave", false, 2, 1, 2, X, X, 255, X, X, X, X, 4, 1, X, 1, N,
     X, X, 1, X, X, 1, N, "10.1.3.200", N, 1, 1, X, X, X, X, X, 1, P0, "10.1.3.109", "10.1.2.109",
     "start contracts(0,0xa01) contracts(1,0xa01) umt(0,50) umt(1,40)"},
    {"examplePtpTelecomG8265BC", false, 2, 2, 2, X, X, 150, X, X, X, X, 4, 0, X, 1, N,
     X, X, 1, X, X, 1, N, "10.0.0.250", "10.0.1.240", 0, 1, X, X, X, X, X, 1, P0, "10.0.0.240", "10.0.0.241",
     "start contracts(0,0xa01) contracts(1,0xa01) umt(0,50) umt(1,50)"},
    {"examplePtpTelecomG8265BCSlave", false, 2, 1, 1, X, X, 255, X, X, X, X, 4, 1, X, 1, N,
     X, X, 1, X, X, 1, N, "10.0.1.250", N, 0, 1, X, X, X, X, X, 1, P0, "10.0.1.240", N, "start contracts(0,0xa01)"},
    /* G.8275.1 */
    {"examplePtpTelecomPhaseG8275p1Master", true, 3, 1, 1, 0x1001, 1, 248, 254, 0xFFFF, 128, 128, 24, 0, 0, 0, "eth4",
     1, X, 0, X, X, X, "eth4", "02:00:00:00:04:00", N, 0, 0, -3, -4, -4, X, X, 1, P0, M0, N,
     "start config(0) vp(0) vpconfig(7,1) ptsf(7,0)"},
    {"examplePtpTelecomPhaseG8275p1BC", true, 3, 3, 3, 0x2002, 1, 248, 254, 0xFFFF, 128, 128, 24, 0, 0, 1, "eth7",
     1, X, 0, X, X, X, "eth7", "02:00:00:00:07:00", "02:00:00:00:08:00", 0, 0, -3, -4, -4, X, X, 1, PK, M0, M0,
     "start"},
    {"examplePtpTelecomPhaseG8275p1Slave", true, 3, 1, 1, 0x4001, 1, 255, 254, 0xFFFF, 128, 255, 24, 1, 0, 1, "eth6",
     1, X, 0, 1, X, X, "eth6", "02:00:00:00:06:00", N, 0, 0, -3, -4, -4, X, X, 1, P0, M0, N, "start"},
    {"examplePtpTelecomPhaseG8275p1MasterIPv4", false, 3, 1, 1, 0x1001, 1, 248, 254, 0xFFFF, 128, 128, 24, 0, 0, 0, N,
     1, X, 0, X, X, X, N, "10.1.3.200", N, 0, 0, -3, -4, X, X, X, X, P0, "224.0.1.129", N,
     "start config(0) vp(0) vpconfig(7,1) ptsf(7,0)"},
    {"examplePtpTelecomPhaseG8275p1BcIPv4", false, 3, 2, 2, 0x2002, 1, 248, 254, 0xFFFF, 128, 128, 24, 0, 0, 1, N,
     1, X, 0, X, X, X, N, "10.0.0.205", "10.0.1.206", 0, 0, -3, -4, X, X, X, X, PK, "224.0.1.129", "224.0.1.130",
     "start"},
    {"examplePtpTelecomPhaseG8275p1SlaveIPv4", false, 3, 1, 1, 0x4001, 1, 255, 254, 0xFFFF, 128, 255, 24, 1, 0, 1, N,
     1, X, 0, 1, X, X, N, "10.1.3.200", N, 0, 0, -3, -4, -4, X, X, X, P0, "224.0.1.129", N, "start 1hz(1,1)"},
    {"examplePtpTelecomPhaseG8275p1BcSlaveIPv4", false, 3, 1, 1, 0x4001, 1, 255, 254, 0xFFFF, 128, 255, 24, 1, 0, 1, N,
     1, X, 0, 1, X, X, N, "10.0.1.207", N, 0, 0, -3, -4, -4, X, X, X, P0, "224.0.1.130", N, "start"},
    /* G.8275.2 */
    {"examplePtpTelecomPhaseG8275p2Master", false, 5, 1, 1, 0x1001, 1, 248, 254, 0xFFFF, 128, 128, 44, 0, 0, 0, N,
     1, X, 1, 0, X, X, N, "10.1.3.200", N, 2, 1, 0, -4, -4, X, X, X, P0, N, N,
     "start config(0) vp(0) vpconfig(7,1) ptsf(7,0) twostep(0,1) phc(0,1)"},
    {"examplePtpTelecomPhaseG8275p2Slave", false, 5, 1, 1, 0x4001, 1, 255, 254, 0xFFFF, 128, 255, 44, 1, 0, 1, N,
     1, X, 1, 1, X, X, N, "10.1.3.200", N, 0, 1, 0, -4, -4, X, X, 1, P0, "10.1.3.109", N,
     "start 1hz(1,1) twostep(0,1) phc(0,1)"},
    {"examplePtpTelecomPhaseG8275p2BC", false, 5, 2, 1, 0x2002, 1, 248, 254, 0xFFFF, 128, 128, 44, 0, 0, 1, N,
     1, X, 1, X, X, X, N, "10.0.0.205", "10.0.0.206", 0, 1, -3, -4, X, X, X, 1, P0, "10.0.0.240", N, "start"},
    {"examplePtpTelecomPhaseG8275p2BCVirtualPort", false, 5, 1, 1, 0x2002, 1, 248, 254, 0xFFFF, 128, 128, 44, 0, 0, 1,
     N, 1, X, 1, X, X, X, N, "10.0.0.121", N, 0, 1, 0, X, X, X, X, X, P0, "10.0.0.240", N,
     "start config(0) vp(0) vpconfig(7,1) ptsf(7,0)"},
    /* IEC 62439-3 L2P2P (example two-step flag 1: Pdelay_Resp method 2) */
    {"examplePtp62439L2P2PMaster", true, 10, 1, 2, X, X, 187, X, X, 128, 128, 0, 0, X, 0, "eth1.2",
     2, 2, 0, X, 1, X, "eth1.2", "02:00:00:00:01:02", N, 0, 0, 0, 0, X, 0, X, X, P0, M0, M1, "start"},
    {"examplePtp62439L2P2PSlave", true, 10, 1, 2, X, X, 255, 49, X, 255, 255, 0, 1, X, 1, "eth1.1",
     2, 2, 0, X, 1, X, "eth1.1", "02:00:00:00:01:01", N, 0, 0, 0, 0, X, 0, X, X, P0, M0, M1, "start"},
    {"examplePtp62439L2P2PBC", true, 10, 2, 4, X, X, 187, 49, X, 128, 128, 0, 0, X, 1, "eth0",
     2, 2, 0, X, 1, X, "eth0", "02:00:00:00:00:00", "02:00:00:00:01:00", 0, 0, 0, 0, X, 0, X, X, PB, M0, M1, "start"},
    /* default profile (profile 0 in force) */
    {"examplePtpMulticastMaster", false, 0, 1, 1, X, X, 13, X, X, X, X, X, 0, X, 0, N,
     X, X, X, X, X, X, N, "10.0.0.230", N, 0, 0, X, X, X, X, X, X, P0, "224.0.1.129", N, "start"},
    {"examplePtpMulticastSlave", false, 0, 1, 1, X, X, 248, X, X, X, X, X, 0, X, 1, N,
     X, X, X, X, X, X, N, "10.0.0.235", N, 0, 0, X, X, X, X, X, X, P0, "224.0.1.129", N, "start"},
    {"examplePtpMulticastSlaveB", false, 0, 1, 1, X, X, 248, X, X, X, X, X, 0, X, 1, N,
     X, X, X, X, X, X, N, "10.0.0.210", N, 0, 0, X, X, X, X, X, X, P0, "224.0.1.130", N, "start"},
    {"examplePtpMulticastTwoPortSlave", false, 0, 2, 2, X, X, 187, X, X, X, X, X, 0, X, 1, N,
     X, X, X, X, X, X, N, "10.0.0.205", "10.0.0.206", 0, 0, X, X, X, X, X, X, PK, "224.0.1.129", "224.0.1.130",
     "start"},
    {"examplePtpUnicastMaster", false, 0, 1, 0, X, X, 13, X, X, X, X, X, 0, X, 0, N,
     X, X, 1, X, X, X, N, "10.0.0.230", N, X, X, X, X, X, X, X, X, P0, N, N, "start"},
    {"examplePtpUnicastMasterA", false, 0, 1, 0, X, X, 13, X, X, 150, X, X, 0, X, 0, N,
     X, X, 1, X, X, X, N, "10.0.0.106", N, X, X, X, X, X, X, X, X, P0, N, N, "start"},
    {"examplePtpUnicastMasterB", false, 0, 1, 0, X, X, 13, X, X, 160, X, X, 0, X, 0, N,
     X, X, 1, X, X, X, N, "10.0.0.107", N, X, X, X, X, X, X, X, X, P0, N, N, "start"},
    {"examplePtpUnicastMasterC", false, 0, 1, 0, X, X, 13, X, X, 170, X, X, 0, X, 0, N,
     X, X, 1, X, X, X, N, "10.0.0.108", N, X, X, X, X, X, X, X, X, P0, N, N, "start"},
    {"examplePtpUnicastSlave", false, 0, 1, 1, X, X, 248, X, X, X, X, X, 0, X, 1, N,
     X, X, 1, X, X, X, N, "10.0.0.235", N, 1, 1, X, X, X, X, X, X, P0, "10.0.0.230", N, "start"},
    {"examplePtpUnicastMultiServerSlave", false, 0, 1, 4, X, X, X, X, X, X, X, X, 1, X, 1, N,
     X, X, 1, X, X, X, N, "10.0.0.210", N, 1, 1, X, X, X, X, X, X, P0, "10.0.0.105", "10.0.0.106", "start",
     "10.0.0.107", "10.0.0.108"},
    {"examplePtpUnicastHybridSlave", false, 0, 1, 1, X, X, 248, X, X, X, X, X, 0, X, 1, N,
     X, X, 1, X, X, X, N, "10.0.0.205", N, 1, 1, X, X, X, X, X, X, P0, "10.0.0.230", N, "start 1hz(1,1)"},
};
// clang-format on

void expectField(const char *what, int want, long long got)
{
    // The marker for "not compared" is INT_MIN, a value none of the checked fields takes in a
    // valid record. Received values are widened to long long, so unsigned words and negative log
    // intervals such as -4 go through the same check.
    if (want != X) {
        EXPECT_EQ(want, got) << what;
    }
}

TEST_F(ExampleScenario, EveryScenarioFillsItsRecords)
{
    /* Every scenario of the table has its row, once. */
    uint32_t count = 0;
    const exampleScenarioS *table = exampleScenarioTable(&count);
    // Equal sizes, together with one match for each table name below, leave no room for a row
    // without a scenario. A scenario added to the table fails here until it gets its row.
    ASSERT_EQ(std::size(ROWS), count);
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(1, std::count_if(std::begin(ROWS), std::end(ROWS),
                                   [&](const Row &r) { return strcmp(r.name, table[i].name) == 0; }))
            << table[i].name;
        // The lookup must return the table's own entry, which is why addresses are compared and
        // not names.
        EXPECT_EQ(&table[i], exampleScenarioFind(table[i].name));
    }
    // An unknown or null name gives a null result, and running a null scenario gives an error, so
    // neither case reaches the records.
    EXPECT_EQ(nullptr, exampleScenarioFind(nullptr));
    EXPECT_EQ(nullptr, exampleScenarioFind("examplePtpNoSuchScenario"));
    EXPECT_EQ(KVT_INVALID_POINTER, exampleScenarioRun(nullptr, nullptr));

    // The L2P2P rows expect Pdelay method 2, which belongs to flag 1. With flag 0 those scenarios
    // fill in 19.
    ASSERT_EQ(KVT_OK, examplePtpTwoStepFlagSet(1));
    for (const Row &r : ROWS) {
        SCOPED_TRACE(r.name);
        // Uses continue and not GTEST_SKIP, so the rows without MAC addresses are still checked on
        // a host without privileges.
        if (r.macs && !gOwnNetns)
            continue; /* no private namespace with the example interfaces */
        // Scenarios may leave another profile in force, as the virtual-port clock leaves 5. The
        // default-profile rows expect 0, so it is put back before each row.
        ASSERT_EQ(KVT_OK, examplePtpProfileSet(0));
        ASSERT_EQ(KVT_OK, examplePtpInterfaceIndexSet(0));
        // run() clears only the call text. Without this reset, a value recorded for the row before
        // could satisfy this one although its setter was never called.
        rec.gmCapable = INT_MIN;
        rec.portWord.fill(INT_MIN);
        rec.streamWord.fill(INT_MIN);
        EXPECT_EQ(KVT_OK, run(r.name));
        EXPECT_EQ(r.calls, rec.calls);
        const exampleAppS &app = gExampleApp;
        // Must hold before the next lines, which index the clock array with TARGET_DPLL.
        ASSERT_GE(app.clockCount, EXAMPLE_SCENARIO_MIN_CLOCKS);
        EXPECT_EQ(r.ports, app.portCount);
        EXPECT_EQ(r.streams, app.streamCount);
        const exampleAppClockS &c = app.clock[TARGET_DPLL];
        const kvt_PtpClockCreateS &pc = c.ptpClock;
        EXPECT_EQ(r.profile, static_cast<uint32_t>(pc.profile));
        expectField("clockType", r.clockType, pc.clockType);
        expectField("profileStrict", r.strict, pc.profileStrict);
        expectField("clockClass", r.clockClass, pc.defaultDS.clockQuality.clockClass);
        expectField("clockAccuracy", r.accuracy, pc.defaultDS.clockQuality.clockAccuracy);
        expectField("variance", r.variance, pc.defaultDS.clockQuality.offsetScaledLogVariance);
        expectField("priority1", r.p1, pc.defaultDS.priority1);
        expectField("priority2", r.p2, pc.defaultDS.priority2);
        expectField("domainNumber", r.domain, pc.defaultDS.domainNumber);
        expectField("slaveOnly", r.slaveOnly, pc.defaultDS.slaveOnly);
        // Taken from the fake and not from the clock record, since the scenario passes this value
        // through a call.
        expectField("grandmaster-capable", r.gm, rec.gmCapable);
        EXPECT_EQ(r.slave, c.slave);
        // Only the target clock may be a slave; the rest of the array has to stay at 0.
        for (uint32_t i = 0; i < app.clockCount; ++i)
            if (i != TARGET_DPLL) {
                EXPECT_EQ(0u, app.clock[i].slave) << "clock " << i;
            }
        if (r.clockIf != nullptr) {
            // An interface is held in one of two ways: the custom index means the name is stored
            // in the record, while another index is looked up in the example names.
            const std::string name = c.ifIndex == EXAMPLE_IF_INDEX_CUSTOM ? c.ifName
                                                                          : kvt_GetExampleInterfaceStr(c.ifIndex);
            EXPECT_EQ(r.clockIf, name);
        }
        // Protects the access to port 0 in case the scenario filled no ports.
        if (app.portCount > 0) {
            const exampleAppPortS &p = app.port[0];
            expectField("delayMechanism", r.delay, p.ptpPort.delayMechanism);
            expectField("pdelay method", r.pdelay, p.ptpPort.pdRespTxMethod);
            expectField("unicastNegotiation", r.uniNeg, p.ptpPort.unicastNegotiation.enabled);
            expectField("denyServiceRequests", r.deny, p.ptpPort.unicastNegotiation.denyServiceRequests);
            expectField("port word", r.portWord, rec.portWord[0]);
            expectField("forceInterfaceAddrSet", r.forceIf, p.forceInterfaceAddrSet);
            // The name is resolved through the application's own function, so the check covers
            // both ways of naming an interface.
            if (r.portIf0 != nullptr) {
                char name[EXAMPLE_IF_NAME_SIZE] = {};
                ASSERT_EQ(KVT_OK, exampleAppPortInterfaceGet(&p, nullptr, name, sizeof name));
                EXPECT_STREQ(r.portIf0, name);
            }
            if (r.local0 != nullptr) {
                EXPECT_EQ(addrOf(r.local0), addrText(p.ptpPort.localAddr));
            }
            if (r.local1 != nullptr) {
                // Rows that give a second local address are those with two or more ports, so port
                // 1 exists for them.
                EXPECT_EQ(addrOf(r.local1), addrText(app.port[1].ptpPort.localAddr));
            }
        }
        for (uint32_t k = 0; k < app.streamCount; ++k) {
            const kvt_PtpStreamCreateS &s = app.stream[k].ptpStream;
            SCOPED_TRACE(k);
            // With PB, for example, stream 2 must carry port handle 1.
            EXPECT_EQ(static_cast<uint32_t>(r.streamPort[k]), s.portHandle);
            expectField("mode", r.mode, s.mode);
            // A row has one value for these settings, and it applies to the row's streams alike.
            expectField("unicast", r.unicast, s.unicast);
            expectField("logAnnounceInterval", r.ann, s.logAnnounceInterval);
            expectField("logSyncInterval", r.sync, s.logSyncInterval);
            expectField("logMinDelayReqInterval", r.dreq, s.logMinDelayReqInterval);
            expectField("logMinPdelayReqInterval", r.pdreq, s.logMinPdelayReqInterval);
            // The other streams are left out, as a row describes this field for the first stream
            // only.
            if (k == 0)
                expectField("tlvAppend", r.tlv0, s.tlvAppend);
            expectField("stream word", r.streamWord, rec.streamWord[k]);
            // Streams 2 and 3 fall back to the far ends of 0 and 1. The L2P2P boundary clock thus
            // expects M0, M1, M0, M1, while the multi-server slave names four different servers.
            const char *dest = k == 0   ? r.dest0
                               : k == 1 ? r.dest1
                               : k == 2 ? (r.dest2 != nullptr ? r.dest2 : r.dest0)
                                        : (r.dest3 != nullptr ? r.dest3 : r.dest1);
            if (dest != nullptr) {
                EXPECT_EQ(addrOf(dest), addrText(s.destAddr));
            }
        }
    }
}

} // namespace

namespace {

/* ---- the ways a scenario ends early and the edge cases ------------------------------------- */

kvt_StatusE hideTargetClock(exampleAppS *app, void *context)
{
    *static_cast<uint32_t *>(context) = app->clockCount;
    // The count now ends just before the target clock, so its index is out of range although the
    // record still exists. The true count was stored through the context for the caller to
    // restore.
    app->clockCount = TARGET_DPLL;
    return KVT_OK;
}

TEST_F(ExampleScenario, RecordsWithoutTheTargetClockAreRefusedBeforeTheStart)
{
    uint32_t clocks = 0;
    // The hook gets the records after the scenario has filled them and before they are checked.
    // Its third member, the list of host interfaces, is left empty here.
    const exampleScenarioHookS hook{hideTargetClock, &clocks, {}};
    EXPECT_EQ(KVT_PARAMETER_INVALID, run("examplePtpAes67Master", &hook));
    // The empty text shows that the refusal came before the start and not from it.
    EXPECT_EQ("", rec.calls);
    gExampleApp.clockCount = clocks; /* the records are freed whole */
}

kvt_StatusE ipv6FarEnd(exampleAppS *app, void *)
{
    // An IPv6 far end for a stream whose port has an IPv4 address. ipv4Local makes the opposite
    // mix.
    return exampleAppStreamDestAddressSet(&app->stream[0], "FF05::181");
}

kvt_StatusE ipv4Local(exampleAppS *app, void *)
{
    return exampleAppPortAddressSet(&app->port[0], "10.0.0.1");
}

TEST_F(ExampleScenario, MixedAddressFamiliesAreRefusedBeforeTheStart)
{
    const exampleScenarioHookS farEnd{ipv6FarEnd, nullptr, {}};
    EXPECT_EQ(KVT_PARAMETER_INVALID, run("examplePtpAes67Slave", &farEnd));
    EXPECT_EQ("", rec.calls);
    const exampleScenarioHookS local{ipv4Local, nullptr, {}};
    // The second direction: an IPv6 scenario with its local address changed to IPv4. Both
    // directions must be refused, so a check that looks at one end only would not pass.
    EXPECT_EQ(KVT_PARAMETER_INVALID, run("examplePtp62439L3E2ESlaveIPv6", &local));
    EXPECT_EQ("", rec.calls);
}

/* The host's interfaces take the place of the scenario's names, indexes
 * and the example interface in force, and the MAC addresses come from
 * them; a scenario whose ports have no interface gets none from them. */
TEST_F(ExampleScenario, HostInterfacesReplaceTheScenariosOwn)
{
    if (!gOwnNetns)
        GTEST_SKIP() << "needs a network namespace with the dummy interfaces";
    struct Case {
        const char *scenario;
        // The names given to the hook, in port order: port k takes entry k.
        std::array<const char *, 3> ifs;
        std::array<const char *, 3> portIfs; /* N: the port gets none */
        const char *local0;
    };
    const Case cases[] = {
        {"examplePtp802p1asSlave", {"eth0", N, N}, {"eth0", N, N}, "02:00:00:00:00:00"},
        {"examplePtp62439L2P2PBC", {"eth1.2", "eth1.1", N}, {"eth1.2", "eth1.1", N}, "02:00:00:00:01:02"},
        {"examplePtpTelecomPhaseG8275p1Slave", {"eth1", N, N}, {"eth1", N, N}, "02:00:00:00:01:00"},
        {"examplePtpTelecomPhaseG8275p1BC", {"eth0", "eth1", "eth1.1"}, {"eth0", "eth1", "eth1.1"},
         "02:00:00:00:00:00"},
        {"examplePtpAes67Slave", {"eth0", N, N}, {N, N, N}, "10.0.0.2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scenario);
        // The hook function is null here: interface names alone are a valid hook.
        const exampleScenarioHookS hook{nullptr, nullptr, {c.ifs[0], c.ifs[1], c.ifs[2]}};
        ASSERT_EQ(KVT_OK, run(c.scenario, &hook));
        const exampleAppClockS &clock = gExampleApp.clock[TARGET_DPLL];
        // The clock takes the first host interface in all the cases, including the one whose port
        // takes none.
        EXPECT_EQ(EXAMPLE_IF_INDEX_CUSTOM, clock.ifIndex);
        EXPECT_STREQ(c.ifs[0], clock.ifName);
        // The second bound matches the three places of the case arrays.
        for (uint32_t k = 0; k < gExampleApp.portCount && k < 3; ++k) {
            const exampleAppPortS &p = gExampleApp.port[k];
            if (c.portIfs[k] == nullptr) {
                // A port without an interface must stay unset and not inherit the clock's, so its
                // name is not looked at.
                EXPECT_EQ(EXAMPLE_IF_INDEX_UNSET, p.ifIndex) << k;
                continue;
            }
            EXPECT_EQ(EXAMPLE_IF_INDEX_CUSTOM, p.ifIndex) << k;
            EXPECT_STREQ(c.portIfs[k], p.ifName) << k;
        }
        EXPECT_EQ(addrOf(c.local0), addrText(gExampleApp.port[0].ptpPort.localAddr));
    }
}

TEST_F(ExampleScenario, L3E2EFlagChoosesTheFamilyOfBothAddresses)
{
    struct Case {
        kvt_StatusE (*fn)(uint32_t);
        uint32_t flag;
        const char *local;
        const char *dest;
    };
    // Only the value 1 selects IPv6. The flags 0, 2 and 7 give IPv4, so the flag is not a plain
    // non-zero test.
    const Case cases[] = {
        {examplePtp62439L3E2EMaster, 1, "FD00::1", "FF05::181"},
        {examplePtp62439L3E2EMaster, 0, "10.0.0.1", "224.0.1.129"},
        {examplePtp62439L3E2EMaster, 7, "10.0.0.1", "224.0.1.129"},
        {examplePtp62439L3E2ESlave, 1, "FD00::2", "FF05::181"},
        {examplePtp62439L3E2ESlave, 2, "10.0.0.2", "224.0.1.129"},
        {examplePtp62439L3E2EBC, 1, "FD00::3", "FF05::181"},
        {examplePtp62439L3E2EBC, 0, "10.0.0.3", "224.0.1.129"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.local) + " flag " + std::to_string(c.flag));
        // These functions are called directly and not through run(), so the records of the case
        // before have to be released here.
        release();
        EXPECT_EQ(KVT_OK, c.fn(c.flag));
        for (uint32_t k = 0; k < gExampleApp.streamCount; ++k) {
            // Going through the stream's port handle checks the pair that really talks to each
            // other. For the boundary clock this covers both ports.
            const uint32_t port = gExampleApp.stream[k].ptpStream.portHandle;
            EXPECT_EQ(addrOf(c.local), addrText(gExampleApp.port[port].ptpPort.localAddr));
            EXPECT_EQ(addrOf(c.dest), addrText(gExampleApp.stream[k].ptpStream.destAddr));
        }
    }
}

TEST_F(ExampleScenario, WhileAnApplicationRunsAScenarioEndsWith2042AndChangesNothing)
{
    // Gives gExampleApp real contents first, so that a later scenario would have something to
    // overwrite.
    ASSERT_EQ(KVT_OK, run("examplePtpTelecomG8265BC"));
    // A shallow copy: the array members are compared as pointers further down, which shows that no
    // array was freed or allocated anew. The contents of port 0 are copied separately and compared
    // byte by byte.
    const exampleAppS before = gExampleApp;
    const exampleAppPortS port0 = gExampleApp.port[0];
    const uint32_t profileBefore = examplePtpProfileGet();
    exampleAppRunning.store(1);
    /* The real environment start answers while an application runs. */
    exampleScenarioOpsS real = FAKES;
    // Only the environment start is the real one. Later steps stay fakes, so a scenario that got
    // past the refusal would show in the log and would not start real work.
    real.envInit = exampleEnvInit;
    exampleScenarioOpsSet(&real);
    for (const char *name : {"examplePtpAes67Master", "examplePtp802p1asBC",
                             "examplePtpTelecomPhaseG8275p2BCVirtualPort", "examplePtpMulticastMaster"}) {
        SCOPED_TRACE(name);
        rec.calls.clear();
        const exampleScenarioS *s = exampleScenarioFind(name);
        ASSERT_NE(nullptr, s);
        // run() is avoided on purpose of this check: it would release the very records that must
        // survive.
        EXPECT_EQ(KVT_INVALID_OPERATION, exampleScenarioRun(s, nullptr));
        EXPECT_EQ("", rec.calls);
        EXPECT_EQ(before.clock, gExampleApp.clock);
        EXPECT_EQ(before.clockCount, gExampleApp.clockCount);
        EXPECT_EQ(before.port, gExampleApp.port);
        EXPECT_EQ(before.portCount, gExampleApp.portCount);
        EXPECT_EQ(before.stream, gExampleApp.stream);
        EXPECT_EQ(before.streamCount, gExampleApp.streamCount);
        EXPECT_EQ(0, memcmp(&port0, &gExampleApp.port[0], sizeof port0));
    }
    /* The presettings before the environment start have been applied: the
     * virtual-port boundary clock chooses its profile there. */
    EXPECT_NE(5u, profileBefore);
    // The multicast scenario comes after the virtual-port one in the list and does not choose a
    // profile, so 5 is still in force at the end.
    EXPECT_EQ(5u, examplePtpProfileGet());
    // Cleared before the test ends, because TearDown calls release() ahead of its own reset of
    // this flag.
    exampleAppRunning.store(0);
}

TEST_F(ExampleScenario, L2P2PPdelayMethodFollowsTheExampleTwoStepFlag)
{
    if (!gOwnNetns)
        GTEST_SKIP() << "needs a private network namespace with the example interfaces (root)";
    // Flag 0 must give method 19 and flag 1 method 2. The structured pairs hold the flag first and
    // the expected method second.
    for (const auto &[flag, method] : {std::pair<uint32_t, uint32_t>{0, 19}, {1, 2}}) {
        SCOPED_TRACE(flag);
        ASSERT_EQ(KVT_OK, examplePtpTwoStepFlagSet(flag));
        EXPECT_EQ(KVT_OK, run("examplePtp62439L2P2PMaster"));
        EXPECT_EQ(method, gExampleApp.port[0].ptpPort.pdRespTxMethod);
        // The flag itself must also arrive in the clock's data set, so the clock and the Pdelay
        // method cannot disagree.
        EXPECT_EQ(flag, gExampleApp.clock[TARGET_DPLL].ptpClock.defaultDS.twoStepFlag);
    }
}

TEST_F(ExampleScenario, DefaultProfileScenariosRunUnderTheSelectedProfile)
{
    EXPECT_EQ(KVT_OK, examplePtpSmpteSelect());
    EXPECT_EQ(13u, examplePtpProfileGet());
    EXPECT_EQ(KVT_OK, run("examplePtpMulticastMaster"));
    // The same scenario has 0 in ROWS, where profile 0 was selected. Here it takes 13, which shows
    // that it reads the profile in force and does not set one.
    EXPECT_EQ(13u, static_cast<uint32_t>(gExampleApp.clock[TARGET_DPLL].ptpClock.profile));
    EXPECT_EQ(13u, examplePtpProfileGet());
}

TEST_F(ExampleScenario, ProfileSelectorsAnswerZeroAndRefusedIdsLeaveTheProfile)
{
    struct Case {
        // Exactly one of the two function pointers is set in a case, depending on whether the
        // selector takes an id.
        kvt_StatusE (*select)(void);
        kvt_StatusE (*selectId)(uint32_t);
        uint32_t id;
        uint32_t expected;
    };
    ASSERT_EQ(KVT_OK, examplePtpProfileSet(0));
    // The order of the cases matters, since each starts from the profile the one before left. Id
    // 17 is refused and leaves the 10 chosen just before; the all-ones id likewise leaves 11. The
    // answer is KVT_OK even then, so a caller learns of a refusal only by reading the profile.
    const Case cases[] = {
        {examplePtpAesR16Select, nullptr, 0, 14},
        {examplePtpSmpteSelect, nullptr, 0, 13},
        {nullptr, examplePtp62439L2Select, 10, 10},
        {nullptr, examplePtp62439L2Select, 17, 10},
        {nullptr, examplePtp62439L3Select, 11, 11},
        {nullptr, examplePtp62439L3Select, 0xFFFFFFFFu, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(KVT_OK, c.select != nullptr ? c.select() : c.selectId(c.id));
        EXPECT_EQ(c.expected, examplePtpProfileGet());
    }
}

TEST_F(ExampleScenario, G8265SlaveStopsAtAFailedContractRequest)
{
    rec.contractsStatus = KVT_OPERATION_FAILED;
    EXPECT_EQ(KVT_OPERATION_FAILED, run("examplePtpTelecomG8265Slave"));
    // A good run goes on to the second stream's contracts and two umt calls. Here the first
    // refusal ends the scenario, so none of them appears.
    EXPECT_EQ("start contracts(0,0xa01)", rec.calls);
}

TEST_F(ExampleScenario, G8275p2TimeOfDayStepRunsAlsoWhenTheEnvironmentFails)
{
    rec.envStatus = KVT_ERROR;
    EXPECT_EQ(KVT_ERROR, run("examplePtpTelecomPhaseG8275p2Master"));
    // There is no "start" in the text, yet the two time-of-day calls were made. The result is
    // still the environment's error, not their success.
    EXPECT_EQ("twostep(0,1) phc(0,1)", rec.calls);
    rec.envStatus = KVT_OK;
    rec.startStatus = KVT_NO_MEMORY;
    EXPECT_EQ(KVT_NO_MEMORY, run("examplePtpTelecomPhaseG8275p2Slave"));
    // The slave's 1hz call normally stands between the start and twostep. It is skipped after a
    // failed start, while the time-of-day step is not.
    EXPECT_EQ("start twostep(0,1) phc(0,1)", rec.calls);
}

/* A time-of-day step that fails after a good start is the scenario's
 * result; an earlier failure stays the result. */
TEST_F(ExampleScenario, G8275p2TimeOfDayStepFailureIsReturned)
{
    // The start succeeds in this loop, so the failing step is the only error there is to return.
    rec.phcStatus = KVT_MUTEX_TAKE_FAILED;
    for (const char *name : {"examplePtpTelecomPhaseG8275p2Master", "examplePtpTelecomPhaseG8275p2Slave"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(KVT_MUTEX_TAKE_FAILED, run(name));
        EXPECT_NE(std::string::npos, rec.calls.find("phc(0,1)")) << rec.calls;
    }
    rec.envStatus = KVT_ERROR;
    // Both the environment and the time-of-day step fail now, and the first error wins.
    EXPECT_EQ(KVT_ERROR, run("examplePtpTelecomPhaseG8275p2Master"));
}

TEST_F(ExampleScenario, AFailedStartIsReturnedAndNothingRunsAfterIt)
{
    rec.startStatus = KVT_NO_MEMORY;
    // In a good run each of these makes further calls after the start, such as tlv, contracts,
    // config or 1hz, so a text of just "start" proves that they were left out.
    for (const char *name : {"examplePtpAesR16BC", "examplePtpTelecomG8265Slave",
                             "examplePtpTelecomPhaseG8275p1MasterIPv4", "examplePtpUnicastHybridSlave"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(KVT_NO_MEMORY, run(name));
        EXPECT_EQ("start", rec.calls);
    }
}

TEST_F(ExampleScenario, TwoPortBoundaryClocksEndBeforeTheStartWithoutAPortMac)
{
    if (!gOwnNetns)
        GTEST_SKIP() << "needs a private network namespace with the example interfaces (root)";
    // eth1 belongs to port 1 of both scenarios, so port 0 can still be filled and only the second
    // MAC lookup fails. Deleting one end of a veth pair removes its peer too, which frees the name
    // q1 for the re-creation below.
    ASSERT_EQ(0, system("ip link del eth1"));
    for (const char *name : {"examplePtp802p1asBC", "examplePtp62439L2P2PBC"}) {
        SCOPED_TRACE(name);
        // Only failure is required, not a particular code.
        EXPECT_NE(KVT_OK, run(name));
        EXPECT_EQ("", rec.calls);
        // Protocol 0 means that the far ends were not set, so the scenario gave up before it
        // reached its streams' addresses.
        for (uint32_t k = 0; k < gExampleApp.streamCount; ++k)
            EXPECT_EQ(0u, gExampleApp.stream[k].ptpStream.destAddr.networkProtocol) << "stream " << k;
    }
    // Puts eth1 back with the same name and MAC, because later tests in this process share the
    // namespace.
    EXPECT_TRUE(addDummy(IFS[1]));
}

TEST_F(ExampleScenario, VirtualPortOfAPrtcTraceableGpsSource)
{
    EXPECT_EQ(KVT_OK, examplePtpVirtualPortAdd(0));
    EXPECT_EQ("config(0) vp(0) vpconfig(7,1) ptsf(7,0)", rec.calls);
    const kvt_PtpVirtualPortCreateS &vp = rec.vp;
    EXPECT_EQ(0u, vp.clockHandle);
    // The port is created with this flag raised. The last call in the text, ptsf(7,0), lowers it
    // once the settings have been passed on.
    EXPECT_EQ(KVT_TRUE, vp.ptsf);
    EXPECT_EQ(KVT_TRUE, vp.prtcClock);
    // A0 and A7 are the first and last bytes written by fakeConfigGet, so the whole identity was
    // taken from the clock and not made up here.
    EXPECT_EQ(0xA0, reinterpret_cast<const uint8_t *>(&vp.clockIdentity)[0]);
    EXPECT_EQ(0xA7, reinterpret_cast<const uint8_t *>(&vp.clockIdentity)[7]);
    EXPECT_EQ(6, vp.clockQuality.clockClass);
    EXPECT_EQ(0x21u, vp.clockQuality.clockAccuracy);
    EXPECT_EQ(0x4E5D, vp.clockQuality.offsetScaledLogVariance);
    EXPECT_EQ(128, vp.priority1);
    EXPECT_EQ(128, vp.priority2);
    EXPECT_EQ(0, vp.stepsRemoved);
    EXPECT_EQ(KVT_TRUE, vp.timeProperties.currentUtcOffsetValid);
    EXPECT_EQ(KVT_TRUE, vp.timeProperties.timeTraceable);
    EXPECT_EQ(KVT_TRUE, vp.timeProperties.frequencyTraceable);
    EXPECT_EQ(KVT_TRUE, vp.timeProperties.ptpTimescale);
    EXPECT_EQ(0x20u, vp.timeProperties.timeSource);
    EXPECT_EQ(128, vp.localPriority);
    EXPECT_EQ(KVT_FALSE, vp.timeSet); /* set only for the configuration after the create */

    struct Case {
        kvt_StatusE configGet;
        kvt_StatusE create;
        kvt_StatusE result;
        const char *calls;
    };
    // The two failures differ in their result. A failed configuration read is returned to the
    // caller, while a failed create ends the sequence but still answers KVT_OK. In both cases the
    // later calls are not made.
    const Case cases[] = {
        {KVT_PARAMETER_INVALID, KVT_OK, KVT_PARAMETER_INVALID, "config(3)"},
        {KVT_OK, KVT_TABLE_FULL, KVT_OK, "config(3) vp(3)"},
    };
    for (const Case &c : cases) {
        rec.calls.clear();
        rec.configGetStatus = c.configGet;
        rec.vpCreateStatus = c.create;
        // Clock handle 3 differs from the 0 used above, so the text shows that the argument is
        // passed on and not a fixed handle.
        EXPECT_EQ(c.result, examplePtpVirtualPortAdd(3));
        EXPECT_EQ(c.calls, rec.calls);
    }
}

TEST_F(ExampleScenario, EngineCallsNotOfferedYetAnswerNotSupported)
{
    // Takes the fakes out of use. The default table is then called directly below, without running
    // a scenario.
    exampleScenarioOpsSet(nullptr);
    const exampleScenarioOpsS *d = exampleScenarioOpsDefault();
    kvt_PtpVirtualPortCreateS vp{};
    kvt_PtpClockCreateS clock{};
    kvt_PtpPortCreateS port{};
    kvt_PtpStreamCreateS stream{};
    /* The virtual port settings are the engine's: no port 0 here. */
    EXPECT_EQ(KVT_PARAMETER_INVALID, d->virtualPortConfigSet(0, &vp));
    EXPECT_EQ(KVT_PARAMETER_INVALID, d->virtualPortPtsfSet(0, KVT_FALSE));
    // These three answer KVT_NOT_SUPPORTED for valid records, so a caller can tell a call that is
    // not offered from bad arguments, which the two above report.
    EXPECT_EQ(KVT_NOT_SUPPORTED, d->clockGmCapableSet(&clock, 1));
    EXPECT_EQ(KVT_NOT_SUPPORTED, d->portAsWordSet(&port, 0));
    EXPECT_EQ(KVT_NOT_SUPPORTED, d->streamAsWordSet(&stream, 1));
    /* A table with holes: the holes answer not-supported. */
    exampleScenarioOpsS partial{};
    // The other members are null from the value initialisation. The environment start is filled in
    // so that the scenario gets past it and meets the first hole.
    partial.envInit = fakeEnvInit;
    exampleScenarioOpsSet(&partial);
    // A missing entry must give a status and not a call through a null pointer.
    EXPECT_EQ(KVT_NOT_SUPPORTED, run("examplePtpAes67Master"));
}

} // namespace
