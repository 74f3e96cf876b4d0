/* The board's power-profile scenarios: the table of scenarios, the TLV
 * flags per profile and the sequence that runs them. */
#include "kvt_OrvPtpPowerStart.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "kvt_ExampleApp.h"
#include "kvt_ExamplePtp.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_ExampleScenario.h"
#include "kvt_PtpC37p238.h"
#include "kvt_PtpProfile.h"

namespace {

using RoleE = OrvPtpPowerRoleE;

constexpr uint8_t CLASS_MASTER = 187;
// IEEE 1588 assigns class 255 to slave-only clocks, in line with the slaveOnly flag of the one row
// that uses it.
constexpr uint8_t CLASS_SLAVE = 255;
constexpr int16_t ACCURACY_250NS = 0x31;

/* clang-format off */
constexpr std::array<OrvPtpPowerScenarioS, 3> SCENARIOS{{
    {"OrvPtpPowerProfileMasterStart", RoleE::MASTER, 1, 2, {"eth1.2", nullptr}, CLASS_MASTER,
     ORV_PTP_POWER_ACCURACY_DEFAULT, 128, 128, KVT_FALSE, 0},
    {"OrvPtpPowerProfileSlaveStart", RoleE::SLAVE, 1, 2, {"eth1.1", nullptr}, CLASS_SLAVE, ACCURACY_250NS, 255, 255,
     KVT_TRUE, 1},
    {"OrvPtpPowerProfileBcStart", RoleE::TWO_PORT, 2, 4, {"eth0", "eth1"}, CLASS_MASTER, ACCURACY_250NS, 128, 128,
     KVT_FALSE, 1},
}};
/* clang-format on */

/* The names fit the application's interface fields. */
constexpr bool namesFit()
{
    // Evaluated by the compiler, so a bad row stops the build. Only the first s.ports names are
    // looked at, which lets one-port rows leave the second name NULL. The count excludes the
    // terminator, so the longest accepted name has EXAMPLE_IF_NAME_SIZE - 1 characters.
    for (const OrvPtpPowerScenarioS &s : SCENARIOS)
        for (uint32_t p = 0; p < s.ports; ++p) {
            if (s.ifName[p] == nullptr)
                return false;
            size_t n = 0;
            while (s.ifName[p][n] != '\0')
                ++n;
            if (n >= EXAMPLE_IF_NAME_SIZE)
                return false;
        }
    return true;
}
static_assert(namesFit(), "a scenario's interface name does not fit the application's records");

/* The C37.238 TLV flags per profile: {profile, master, slave and two-port}. */
struct TlvRowS {
    uint32_t profile;
    OrvPtpPowerTlvFlagsS master, others;
};
// The flags are: make the call, required, append. The last row still makes the call with both
// others 0, which sets the stream's TLV explicitly instead of leaving it as it was.
constexpr std::array<TlvRowS, 3> TLV_ROWS{{
    {KVT_PTP_PROFILE_C37_238_2017, {true, 0, 1}, {true, 0, 1}},
    {KVT_PTP_PROFILE_C37_238_2011, {true, 1, 1}, {true, 1, 1}},
    {KVT_PTP_PROFILE_IEC_61850_9_3, {true, 0, 0}, {true, 0, 0}},
}};
// Stands in for each profile without a row above. It is the only row where the roles differ: a
// master makes no C37.238 TLV call, the others require and append the TLV.
constexpr TlvRowS TLV_OTHER{0, {false, 0, 0}, {true, 1, 1}};

/* The stream groups: even streams the peer-delay group, odd ones the PTP group. */
constexpr std::array<std::array<uint8_t, 6>, 2> STREAM_GROUPS = {{
    {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E},
    {0x01, 0x1B, 0x19, 0x00, 0x00, 0x00},
}};

constexpr uint32_t PDELAY_TWO_STEP = PDELAY_METHOD_2_STEP_RAW;
constexpr uint32_t PDELAY_ONE_STEP = PDELAY_METHOD_1_STEP_CORR;
/* The ATOI TLV: not required, appended. */
constexpr uint32_t ATOI_REQUIRED = 0;
constexpr uint32_t ATOI_APPEND = 1;

constexpr OrvPtpPowerOpsS DEFAULT_OPS{exampleEnvInit, exampleAppStart, kvt_PtpC37p238StreamTlvConfigSet,
                                      kvt_PtpC37p238StreamAltTimeOffsetTlvConfigSet};
// Read by run and configureTlvs without a lock, so a replacement belongs before a start, not
// during one.
OrvPtpPowerOpsS currentOps = DEFAULT_OPS;

// A NULL member leaves the slot as it is, so a caller can replace a single step and the call sites
// need no NULL test.
template <typename F>
void take(F &slot, F given)
{
    if (given != nullptr)
        slot = given;
}

/* The scenario whose application runs: its row, profile, the object's
 * arrays and counts it made (another start-up makes its own) and its
 * status. */
struct RunningS {
    const OrvPtpPowerScenarioS *scenario = nullptr;
    uint32_t profile = 0;
    const exampleAppClockS *clocks = nullptr;
    const exampleAppStreamS *streams = nullptr;
    uint32_t clockCount = 0, portCount = 0, streamCount = 0;
    kvt_StatusE status = KVT_OK;

    // Compares the scenario by address, so a caller's copy of a row is a different scenario. The
    // array pointers and counts detect that another start-up has rebuilt the application object
    // since, and the last test that the selected profile has changed. The NULL test on clocks
    // keeps a cleared record from matching.
    bool answers(const OrvPtpPowerScenarioS *s, uint32_t p, const exampleAppS &app) const
    {
        return scenario == s && profile == p && clocks != nullptr && clocks == app.clock && streams == app.stream &&
               clockCount == app.clockCount && portCount == app.portCount && streamCount == app.streamCount &&
               examplePtpProfileGet() == p;
    }
};
// Cleared before each attempt and filled only after a successful start, so a failed start leaves
// nothing that a later call could match.
RunningS running;

bool profileKnown(uint32_t profile)
{
    return profile < KVT_PTP_PROFILE_NUM;
}

/* Steps 4 and 5: the clock. */
kvt_StatusE fillClock(const OrvPtpPowerScenarioS &s, uint32_t profile, exampleAppS &app)
{
    exampleAppClockS *clock = exampleAppClockByRole(&app, TARGET_DPLL);
    if (clock == nullptr)
        return KVT_PARAMETER_INVALID;
    // The clock takes the first interface only: in the two-port scenario it gets eth0, while the
    // ports get eth0 and eth1.
    const kvt_StatusE status = exampleAppClockInterfaceSet(clock, EXAMPLE_IF_INDEX_CUSTOM, s.ifName[0]);
    if (status != KVT_OK)
        return status;
    kvt_PtpClockCreateS &r = clock->ptpClock;
    r.profile = static_cast<kvt_PtpProfileE>(profile);
    r.defaultDS.clockQuality.clockClass = s.clockClass;
    // With the default marker the accuracy stays as exampleAppStructInit left it; the marker
    // itself must not reach the 8-bit field.
    if (s.clockAccuracy != ORV_PTP_POWER_ACCURACY_DEFAULT)
        r.defaultDS.clockQuality.clockAccuracy = static_cast<uint8_t>(s.clockAccuracy);
    r.defaultDS.priority1 = s.priority1;
    r.defaultDS.priority2 = s.priority2;
    r.defaultDS.domainNumber = profile == KVT_PTP_PROFILE_C37_238_2017 ? ORV_PTP_POWER_DOMAIN_2017 : 0;
    r.defaultDS.twoStepFlag = examplePtpTwoStepFlagGet() != 0 ? KVT_TRUE : KVT_FALSE;
    // Separate columns on purpose of the table's two-port row: there slaveOnly is false, so a port
    // may still become master, while the application's own slave flag is 1.
    r.defaultDS.slaveOnly = s.slaveOnly;
    clock->slave = s.appClockSlave;
    return KVT_OK;
}

/* Step 6: the ports; the first failure is returned. */
kvt_StatusE fillPorts(const OrvPtpPowerScenarioS &s, exampleAppS &app)
{
    // The same flag that fillClock puts into the clock's data set, so clock and ports agree on
    // one-step or two-step.
    const bool twoStep = examplePtpTwoStepFlagGet() != 0;
    for (uint32_t p = 0; p < s.ports; ++p) {
        exampleAppPortS &port = app.port[p];
        port.ptpPort.delayMechanism = KVT_PTP_DELAY_MECHANISM_P2P;
        port.ptpPort.unicastNegotiation.enabled = KVT_FALSE;
        port.ptpPort.pdRespTxMethod = twoStep ? PDELAY_TWO_STEP : PDELAY_ONE_STEP;
        kvt_StatusE status = exampleAppPortInterfaceSet(&port, EXAMPLE_IF_INDEX_CUSTOM, s.ifName[p]);
        // The address is read from the interface, so it can only follow a successful interface
        // setting.
        if (status == KVT_OK)
            status = exampleAppPortAddressFromInterface802p3(&port);
        if (status != KVT_OK)
            return status;
    }
    return KVT_OK;
}

/* Step 7: the streams, split evenly over the ports. */
kvt_StatusE fillStreams(const OrvPtpPowerScenarioS &s, exampleAppS &app)
{
    // Two streams on one port give 2, so both get port 0; four on two ports also give 2, so
    // streams 0 and 1 get port 0, streams 2 and 3 port 1. A new row needs a stream count that is a
    // non-zero multiple of its ports: 5 on 2 would give stream 4 port 2, and fewer streams than
    // ports would divide by zero.
    const uint32_t perPort = s.streams / s.ports;
    for (uint32_t k = 0; k < s.streams; ++k) {
        exampleAppStreamS &stream = app.stream[k];
        stream.ptpStream.portHandle = k / perPort;
        stream.ptpStream.mode = KVT_PTP_STREAM_MODE_USE_BMC;
        stream.ptpStream.unicast = KVT_FALSE;
        // Intervals are powers of two in seconds, so 0 means one message per second.
        stream.ptpStream.logAnnounceInterval = 0;
        stream.ptpStream.logSyncInterval = 0;
        // With two streams per port, the alternation gives each port one stream in either group.
        const kvt_StatusE status = examplePtpDestEthSet(STREAM_GROUPS[k % 2].data(), 1, &stream);
        if (status != KVT_OK)
            return status;
    }
    return KVT_OK;
}

/* Step 9: every stream's TLVs; not checked. */
void configureTlvs(const OrvPtpPowerScenarioS &s, uint32_t profile, const exampleAppS &app)
{
    const OrvPtpPowerTlvFlagsS flags = OrvPtpPowerTlvFlags(profile, s.role);
    // Runs after the start because the stream handles are taken from the started records. The
    // alternate time offset TLV is set for each stream, even where the profile's flags suppress
    // the C37.238 call.
    for (uint32_t k = 0; k < s.streams; ++k) {
        /* The handle the start gave the stream. */
        const uint32_t handle = app.stream[k].ptpStreamHandle;
        if (flags.called)
            (void)currentOps.tlvConfigSet(handle, flags.required, flags.append);
        (void)currentOps.altTimeOffsetTlvConfigSet(handle, ATOI_REQUIRED, ATOI_APPEND);
    }
}

kvt_StatusE run(const OrvPtpPowerScenarioS &s, uint32_t profile)
{
    kvt_StatusE status = currentOps.envInit();
    if (status != KVT_OK)
        return status;
    (void)examplePtpProfileSet(profile);
    exampleAppS &app = gExampleApp;
    status = exampleAppStructInit(EXAMPLE_SCENARIO_MIN_CLOCKS, s.ports, s.streams, &app);
    if (status != KVT_OK)
        return status;
    // The chain stops at the first step that fails, and status keeps that step's result.
    if ((status = fillClock(s, profile, app)) != KVT_OK || (status = fillPorts(s, app)) != KVT_OK ||
        (status = fillStreams(s, app)) != KVT_OK)
        return status;
    status = currentOps.appStart(&app);
    if (status != KVT_OK)
        return status;
    // Recorded before the TLVs, whose results do not affect the answer: from here on a repeated
    // call is recognised.
    running = {&s, profile, app.clock, app.stream, app.clockCount, app.portCount, app.streamCount, status};
    configureTlvs(s, profile, app);
    return status;
}

} // namespace

const OrvPtpPowerScenarioS *OrvPtpPowerScenarios(uint32_t *count)
{
    if (count != nullptr)
        *count = static_cast<uint32_t>(SCENARIOS.size());
    return SCENARIOS.data();
}

// The pointer leads into the constant table, so each lookup of a role yields the same address,
// which RunningS::answers relies on. A NULL result would make OrvPtpPowerStart return
// KVT_INVALID_POINTER.
const OrvPtpPowerScenarioS *OrvPtpPowerScenarioOf(OrvPtpPowerRoleE role)
{
    for (const OrvPtpPowerScenarioS &s : SCENARIOS)
        if (s.role == role)
            return &s;
    return nullptr;
}

OrvPtpPowerTlvFlagsS OrvPtpPowerTlvFlags(uint32_t profile, OrvPtpPowerRoleE role)
{
    // Starts from the fallback row, which a match replaces. Example: the 2017 profile as slave
    // yields call, not required, append.
    const TlvRowS *row = &TLV_OTHER;
    for (const TlvRowS &r : TLV_ROWS)
        if (r.profile == profile)
            row = &r;
    return role == RoleE::MASTER ? row->master : row->others;
}

void OrvPtpPowerOpsSet(const OrvPtpPowerOpsS *ops)
{
    // Starting from the defaults keeps replacements from adding up: a table that sets only
    // appStart also undoes an earlier envInit replacement.
    currentOps = DEFAULT_OPS;
    if (ops == nullptr)
        return;
    take(currentOps.envInit, ops->envInit);
    take(currentOps.appStart, ops->appStart);
    take(currentOps.tlvConfigSet, ops->tlvConfigSet);
    take(currentOps.altTimeOffsetTlvConfigSet, ops->altTimeOffsetTlvConfigSet);
}

kvt_StatusE OrvPtpPowerStart(const OrvPtpPowerScenarioS *scenario, uint32_t profile)
{
    if (scenario == nullptr)
        return KVT_INVALID_POINTER;
    if (!profileKnown(profile)) {
        printf("%s(): profile %u unknown, nothing started\n", scenario->name, profile);
        return KVT_PARAMETER_INVALID;
    }
    // Tested before the record is cleared, since the comparison needs it. Example: after
    // OrvPtpPowerMaster2017 a second call returns the stored status, while OrvPtpPowerSlave2017
    // gets KVT_INVALID_OPERATION.
    if (exampleAppIsRunning() != 0) {
        /* One scenario per application life: the same call answers what it
         * answered, any other is refused. */
        const bool same = running.answers(scenario, profile, gExampleApp);
        printf("%s(): an application is running, nothing started\n", scenario->name);
        return same ? running.status : KVT_INVALID_OPERATION;
    }
    running = RunningS{};
    return run(*scenario, profile);
}

// Selects the profile without starting anything; a later OrvPtpPowerStart selects its own argument
// again.
kvt_StatusE OrvPtpPowerProfileSet(uint32_t profile)
{
    (void)examplePtpProfileSet(profile);
    return KVT_OK;
}

kvt_StatusE OrvPtpPowerProfileMasterStart(uint32_t profile)
{
    return OrvPtpPowerStart(OrvPtpPowerScenarioOf(RoleE::MASTER), profile);
}

kvt_StatusE OrvPtpPowerProfileSlaveStart(uint32_t profile)
{
    return OrvPtpPowerStart(OrvPtpPowerScenarioOf(RoleE::SLAVE), profile);
}

kvt_StatusE OrvPtpPowerProfileBcStart(uint32_t profile)
{
    return OrvPtpPowerStart(OrvPtpPowerScenarioOf(RoleE::TWO_PORT), profile);
}

/* The entry points: a scenario with a fixed profile. */
#define KVT_ORV_POWER_ENTRY(fn, role, profile)                                                                        \
    kvt_StatusE fn(void) { return OrvPtpPowerStart(OrvPtpPowerScenarioOf(RoleE::role), profile); }
// Each line defines a function without arguments that goes through OrvPtpPowerStart, so the checks
// for a running application hold for these entries too.
KVT_ORV_POWER_ENTRY(OrvPtpPowerMaster2011, MASTER, KVT_PTP_PROFILE_C37_238_2011)
KVT_ORV_POWER_ENTRY(OrvPtpPowerSlave2011, SLAVE, KVT_PTP_PROFILE_C37_238_2011)
KVT_ORV_POWER_ENTRY(OrvPtpPowerMaster2017, MASTER, KVT_PTP_PROFILE_C37_238_2017)
KVT_ORV_POWER_ENTRY(OrvPtpPowerSlave2017, SLAVE, KVT_PTP_PROFILE_C37_238_2017)
KVT_ORV_POWER_ENTRY(OrvPtpPowerBc2017, TWO_PORT, KVT_PTP_PROFILE_C37_238_2017)
KVT_ORV_POWER_ENTRY(OrvPtpUtilityMaster, MASTER, KVT_PTP_PROFILE_IEC_61850_9_3)
KVT_ORV_POWER_ENTRY(OrvPtpUtilitySlave, SLAVE, KVT_PTP_PROFILE_IEC_61850_9_3)
KVT_ORV_POWER_ENTRY(OrvPtpUtilityBc, TWO_PORT, KVT_PTP_PROFILE_IEC_61850_9_3)
#undef KVT_ORV_POWER_ENTRY
