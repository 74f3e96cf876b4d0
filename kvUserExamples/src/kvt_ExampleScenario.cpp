/* Example start-ups of the timing application: the scenario records and
 * the sequence that runs them. */
#include "kvt_ExampleScenario.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "kvt_DevInstance.h"
#include "kvt_Error.h"
#include "kvt_ExampleApp.h"
#include "kvt_ExamplePkrCfg.h"
#include "kvt_ExamplePtp.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_Pkr.h"
#include "kvt_PtpStream.h"
#include "kvt_Trace.h"

namespace {

// PTP's best-master comparison ranks a lower class higher once priority1 ties, so 13 wins over 187
// and 187 over 248.
constexpr uint8_t CLASS_MASTER = 13;
constexpr uint8_t CLASS_SLAVE = 248;
constexpr uint8_t CLASS_TWO_PORT_SLAVE = 187;

/* ---- presettings --------------------------------------------------------------------- */

/* Forward 64 and reverse 16 packets a second and an engine configuration. */
kvt_StatusE ratesAndConfig(int32_t configId)
{
    // All three calls run even if an earlier one fails, and their statuses are ORed together. With
    // several failures the result may equal none of the single codes, so compare it only with
    // KVT_OK.
    uint32_t s = kvt_PkrSetPktRate(64, 1);
    s |= kvt_PkrSetPktRate(16, 0);
    s |= examplePkrSetConfigParameters(configId);
    return static_cast<kvt_StatusE>(s);
}

kvt_StatusE presetBase(void)
{
    return ratesAndConfig(-1);
}

kvt_StatusE presetConfig8(void)
{
    return ratesAndConfig(8);
}

// The rates and configuration come first; each mode call then runs only if everything before it
// succeeded, so the status returned from a mode call is its own and not a mix.
kvt_StatusE presetHybrid(void)
{
    kvt_StatusE s = ratesAndConfig(-1);
    if (s == KVT_OK)
        s = kvt_PkrSetDevMode(1);
    if (s == KVT_OK)
        s = kvt_PkrSetServerDevMode(1);
    return s;
}

/* ---- settings ----------------------------------------------------------------------------- */

exampleAppClockS &target(exampleAppS *app)
{
    // Indexes the clock records, so it may be used only after exampleAppStructInit has allocated
    // them. The fill functions meet this because exampleScenarioRun calls them after that step.
    return app->clock[TARGET_DPLL];
}

// Writes the role in two places that must agree: the PTP default data set (class and slaveOnly)
// and the application's own slave mark on the clock record.
void clockRole(exampleAppS *app, uint8_t clockClass, kvt_BooleanE slaveOnly, uint32_t slave)
{
    exampleAppClockS &c = target(app);
    c.ptpClock.defaultDS.clockQuality.clockClass = clockClass;
    c.ptpClock.defaultDS.slaveOnly = slaveOnly;
    c.slave = slave;
}

void streamModes(exampleAppS *app, kvt_PtpStreamModeE mode, kvt_BooleanE unicast)
{
    for (uint32_t k = 0; k < app->streamCount; ++k) {
        app->stream[k].ptpStream.mode = mode;
        app->stream[k].ptpStream.unicast = unicast;
    }
}

// Touches port 0 only, which is enough for the scenarios that call it, as each has a single port.
void uniNeg(exampleAppS *app)
{
    app->port[0].ptpPort.unicastNegotiation.enabled = KVT_TRUE;
}

kvt_StatusE fillMulticastMaster(exampleAppS *app)
{
    const kvt_StatusE s = exampleSetSrcDestAddressesToStructs("10.0.0.230", "224.0.1.129");
    if (s != KVT_OK)
        return s;
    clockRole(app, CLASS_MASTER, KVT_FALSE, 0);
    streamModes(app, KVT_PTP_STREAM_MODE_USE_BMC, KVT_FALSE);
    return KVT_OK;
}

// slaveOnly stays false, so the slave role is not forced: the streams follow best-master
// selection, and class 248 makes this clock lose to the class 13 master example when priority1 is
// equal.
kvt_StatusE fillMulticastSlave(exampleAppS *app)
{
    const kvt_StatusE s = exampleSetSrcDestAddressesToStructs("10.0.0.235", "224.0.1.129");
    if (s != KVT_OK)
        return s;
    clockRole(app, CLASS_SLAVE, KVT_FALSE, 1);
    streamModes(app, KVT_PTP_STREAM_MODE_USE_BMC, KVT_FALSE);
    return KVT_OK;
}

kvt_StatusE fillMulticastSlaveB(exampleAppS *app)
{
    // The port and stream entries are addressed directly here, and both calls run before the
    // combined status is tested. The group ends in .130, so this slave does not listen to the
    // group of the multicast master example, which ends in .129.
    uint32_t s = examplePtpLocalIpv4Set("10.0.0.210", 0, &app->port[0]);
    s |= examplePtpDestIpv4Set("224.0.1.130", 0, &app->stream[0]);
    if (s != KVT_OK)
        return static_cast<kvt_StatusE>(s);
    clockRole(app, CLASS_SLAVE, KVT_FALSE, 1);
    streamModes(app, KVT_PTP_STREAM_MODE_USE_BMC, KVT_FALSE);
    return KVT_OK;
}

kvt_StatusE fillMulticastTwoPortSlave(exampleAppS *app)
{
    uint32_t s = exampleAppPortAddressSet(&app->port[0], "10.0.0.205");
    s |= exampleAppPortAddressSet(&app->port[1], "10.0.0.206");
    s |= exampleAppStreamDestAddressSet(&app->stream[0], "224.0.1.129");
    s |= exampleAppStreamDestAddressSet(&app->stream[1], "224.0.1.130");
    if (s != KVT_OK)
        return static_cast<kvt_StatusE>(s);
    clockRole(app, CLASS_TWO_PORT_SLAVE, KVT_FALSE, 1);
    streamModes(app, KVT_PTP_STREAM_MODE_USE_BMC, KVT_FALSE);
    for (uint32_t k = 0; k < app->streamCount; ++k)
        app->stream[k].ptpStream.portHandle = k;
    return KVT_OK;
}

kvt_StatusE unicastMaster(exampleAppS *app, const char *local, uint8_t priority1)
{
    (void)exampleSetSrcDestAddressesToStructs(local, "");
    // streamModes is not called for a master, because the unicast master records allocate no
    // streams.
    clockRole(app, CLASS_MASTER, KVT_FALSE, 0);
    // 0 means keep the priority1 already in the record, so a priority1 of 0 cannot be requested
    // through this function. A lower value wins in PTP: of the three masters with 150, 160 and
    // 170, the first is preferred.
    if (priority1 != 0)
        target(app).ptpClock.defaultDS.priority1 = priority1;
    uniNeg(app);
    return KVT_OK;
}

kvt_StatusE fillUnicastMaster(exampleAppS *app)
{
    return unicastMaster(app, "10.0.0.230", 0);
}

kvt_StatusE fillUnicastMasterA(exampleAppS *app)
{
    return unicastMaster(app, "10.0.0.106", 150);
}

kvt_StatusE fillUnicastMasterB(exampleAppS *app)
{
    return unicastMaster(app, "10.0.0.107", 160);
}

kvt_StatusE fillUnicastMasterC(exampleAppS *app)
{
    return unicastMaster(app, "10.0.0.108", 170);
}

kvt_StatusE unicastSlave(exampleAppS *app, const char *local)
{
    // The fixed destination is the address examplePtpUnicastMaster uses as its own, so the two
    // examples pair up.
    const kvt_StatusE s = exampleSetSrcDestAddressesToStructs(local, "10.0.0.230");
    if (s != KVT_OK)
        return s;
    clockRole(app, CLASS_SLAVE, KVT_FALSE, 1);
    uniNeg(app);
    streamModes(app, KVT_PTP_STREAM_MODE_SLAVE_ONLY, KVT_TRUE);
    return KVT_OK;
}

kvt_StatusE fillUnicastSlave(exampleAppS *app)
{
    return unicastSlave(app, "10.0.0.235");
}

kvt_StatusE fillUnicastHybridSlave(exampleAppS *app)
{
    return unicastSlave(app, "10.0.0.205");
}

// Runs only after a successful application start. If it fails, the scenario returns that failure
// although the application is already running, so the host still has to shut it down.
kvt_StatusE afterHybridSlave(exampleAppS *app)
{
    return kvt_PkrSetDevice1HzEnabled(target(app).cguId, KVT_TRUE);
}

kvt_StatusE fillUnicastMultiServerSlave(exampleAppS *app)
{
    kvt_StatusE s = examplePtpLocalIpv4Set("10.0.0.210", 0, &app->port[0]);
    if (s != KVT_OK)
        return s;
    static constexpr std::array<const char *, 4> servers{"10.0.0.105", "10.0.0.106", "10.0.0.107", "10.0.0.108"};
    uint32_t all = KVT_OK;
    for (uint32_t k = 0; k < app->streamCount && k < servers.size(); ++k) {
        all |= exampleAppStreamDestAddressSet(&app->stream[k], servers[k]);
        app->stream[k].ptpStream.portHandle = 0;
    }
    if (all != KVT_OK)
        return static_cast<kvt_StatusE>(all);
    // Set directly and not through clockRole, so the clock class keeps the value it already had,
    // and slaveOnly is true here, unlike in the other slave examples.
    target(app).ptpClock.defaultDS.slaveOnly = KVT_TRUE;
    target(app).slave = 1;
    uniNeg(app);
    streamModes(app, KVT_PTP_STREAM_MODE_SLAVE_ONLY, KVT_TRUE);
    return KVT_OK;
}

// Columns after the preset are profile, clocks, ports and streams. The array size is written out:
// an extra row does not compile until it is raised, while a missing row would leave a NULL name
// for exampleScenarioFind to compare. The clock count of 1 is raised by exampleScenarioRun.
const std::array<exampleScenarioS, 11> scenarios{{
    {"examplePtpMulticastMaster", "multicast master, UDP/IPv4 10.0.0.230 -> 224.0.1.129", nullptr, -1, 1, 1, 1,
     fillMulticastMaster, nullptr},
    {"examplePtpMulticastSlave", "multicast slave, UDP/IPv4 10.0.0.235 -> 224.0.1.129", presetBase, -1, 1, 1, 1,
     fillMulticastSlave, nullptr},
    {"examplePtpMulticastSlaveB", "multicast slave, UDP/IPv4 10.0.0.210 -> 224.0.1.130", presetConfig8, -1, 1, 1, 1,
     fillMulticastSlaveB, nullptr},
    {"examplePtpMulticastTwoPortSlave", "two-port multicast slave (boundary clock), 10.0.0.205 and 10.0.0.206",
     presetConfig8, -1, 1, 2, 2, fillMulticastTwoPortSlave, nullptr},
    {"examplePtpUnicastMaster", "unicast-negotiation master, 10.0.0.230", nullptr, -1, 1, 1, 0, fillUnicastMaster,
     nullptr},
    {"examplePtpUnicastMasterA", "unicast-negotiation master, 10.0.0.106, priority1 150", nullptr, -1, 1, 1, 0,
     fillUnicastMasterA, nullptr},
    {"examplePtpUnicastMasterB", "unicast-negotiation master, 10.0.0.107, priority1 160", nullptr, -1, 1, 1, 0,
     fillUnicastMasterB, nullptr},
    {"examplePtpUnicastMasterC", "unicast-negotiation master, 10.0.0.108, priority1 170", nullptr, -1, 1, 1, 0,
     fillUnicastMasterC, nullptr},
    {"examplePtpUnicastSlave", "unicast-negotiation slave, 10.0.0.235 -> 10.0.0.230", presetBase, -1, 1, 1, 1,
     fillUnicastSlave, nullptr},
    {"examplePtpUnicastHybridSlave", "unicast slave in hybrid mode, 10.0.0.205 -> 10.0.0.230", presetHybrid, -1, 1,
     1, 1, fillUnicastHybridSlave, afterHybridSlave},
    {"examplePtpUnicastMultiServerSlave", "unicast slave of four servers 10.0.0.105..108", presetBase, -1, 1, 1, 4,
     fillUnicastMultiServerSlave, nullptr},
}};

kvt_StatusE runNamed(const char *name)
{
    // The string must match a table name exactly; otherwise the lookup yields NULL and
    // exampleScenarioRun stops at its pointer check.
    return exampleScenarioRun(exampleScenarioFind(name), nullptr);
}

} // namespace

const exampleScenarioS *exampleScenarioTable(uint32_t *count)
{
    // count is optional. The returned array is static, so the caller must not free it.
    if (count != nullptr)
        *count = static_cast<uint32_t>(scenarios.size());
    return scenarios.data();
}

const exampleScenarioS *exampleScenarioFind(const char *name)
{
    if (name == nullptr)
        return nullptr;
    // Exact, case-sensitive match; the first row wins if two share a name.
    for (const exampleScenarioS &s : scenarios)
        if (strcmp(s.name, name) == 0)
            return &s;
    return nullptr;
}

kvt_StatusE exampleScenarioRun(const exampleScenarioS *scenario, const exampleScenarioHookS *hook)
{
    KVT_CHECK_POINTER(scenario);
    // Presettings go in before the environment starts, so a failing one ends the run with nothing
    // started.
    kvt_StatusE status = scenario->preset != nullptr ? scenario->preset() : KVT_OK;
    if (status != KVT_OK)
        return status;
    status = exampleEnvInit();
    if (status != KVT_OK)
        return status;
    // Any negative value keeps the profile in force, while 0 is a real profile number. The result
    // is not checked, so the run goes on either way.
    if (scenario->profile >= 0)
        (void)examplePtpProfileSet(static_cast<uint32_t>(scenario->profile));
    exampleAppS *app = &gExampleApp;
    // Raises the record's count to the minimum: a scenario with 1 clock still gets NCO_ASSIST_DPLL
    // + 1 of them, which the DPLL association at the start depends on.
    status = exampleAppStructInit(std::max(scenario->clocks, EXAMPLE_SCENARIO_MIN_CLOCKS), scenario->ports,
                                  scenario->streams, app);
    if (status != KVT_OK)
        return status;
    // The host's adjustment runs after fill so that its interfaces and addresses overwrite the
    // example ones; it is skipped when fill fails.
    status = scenario->fill(app);
    if (status == KVT_OK && hook != nullptr && hook->adjust != nullptr)
        status = hook->adjust(app, hook->context);
    if (status != KVT_OK)
        return status;
    status = exampleAppStart(app);
    if (status == KVT_OK && scenario->afterStart != nullptr)
        status = scenario->afterStart(app);
    return status;
}

kvt_StatusE exampleAppEnvInit(void)
{
    return exampleEnvInit();
}

// These wrappers pass no hook, so they run with the fixed example addresses. Renaming one also
// means changing its string and its table row.
kvt_StatusE examplePtpMulticastMaster(void) { return runNamed("examplePtpMulticastMaster"); }
kvt_StatusE examplePtpMulticastSlave(void) { return runNamed("examplePtpMulticastSlave"); }
kvt_StatusE examplePtpMulticastSlaveB(void) { return runNamed("examplePtpMulticastSlaveB"); }
kvt_StatusE examplePtpMulticastTwoPortSlave(void) { return runNamed("examplePtpMulticastTwoPortSlave"); }
kvt_StatusE examplePtpUnicastMaster(void) { return runNamed("examplePtpUnicastMaster"); }
kvt_StatusE examplePtpUnicastMasterA(void) { return runNamed("examplePtpUnicastMasterA"); }
kvt_StatusE examplePtpUnicastMasterB(void) { return runNamed("examplePtpUnicastMasterB"); }
kvt_StatusE examplePtpUnicastMasterC(void) { return runNamed("examplePtpUnicastMasterC"); }
kvt_StatusE examplePtpUnicastSlave(void) { return runNamed("examplePtpUnicastSlave"); }
kvt_StatusE examplePtpUnicastHybridSlave(void) { return runNamed("examplePtpUnicastHybridSlave"); }
kvt_StatusE examplePtpUnicastMultiServerSlave(void) { return runNamed("examplePtpUnicastMultiServerSlave"); }

// Runs its own sequence outside the scenario table, so exampleScenarioFind does not know it and no
// host hook applies. After a failure the later steps are skipped through status until the return
// below.
kvt_StatusE exampleKaSlaveStart(void)
{
    uint32_t s = kvt_PkrSetPktRate(64, 1);
    s |= kvt_PkrSetPktRate(16, 0);
    s |= examplePkrSetConfigParameters(-1);
    kvt_StatusE status = static_cast<kvt_StatusE>(s);
    if (status == KVT_OK)
        status = exampleEnvInit();
    exampleAppS *app = &gExampleApp;
    if (status == KVT_OK)
        status = exampleAppStructInit(4, 1, 1, app);
    if (status == KVT_OK)
        status = examplePtpLocalIpv4Set("10.0.0.101", 0, &app->port[0]);
    if (status == KVT_OK)
        status = examplePtpDestIpv4Set("10.0.0.230", 0, &app->stream[0]);
    if (status == KVT_OK) {
        kvt_PtpDefaultDS &ds = app->clock[TARGET_DPLL].ptpClock.defaultDS;
        ds.clockQuality.clockClass = 127;
        ds.clockQuality.clockAccuracy = 0x2F;
        ds.slaveOnly = KVT_FALSE;
    }
    // Reached after a failure too, when the stream records may not exist, hence the check of
    // pointer and count.
    if (app->stream != nullptr && app->streamCount > 0)
        app->stream[0].ptpStream.unicast = KVT_TRUE;
    if (status != KVT_OK)
        return status;
    // Marks every clock as a slave, where the scenarios mark only the TARGET_DPLL clock. It has to
    // happen before exampleAppStart reads the records.
    for (uint32_t i = 0; i < app->clockCount; ++i) {
        app->clock[i].kaClock.mode = 1;
        app->clock[i].slave = 1;
    }
    status = exampleAppStart(app);
    // Runs whether or not the start succeeded, so clocks without parameters are skipped. The PLL
    // fields are written to each clock's instance after the start, and the status returned is
    // still that of the start.
    for (uint32_t i = 0; app->clock != nullptr && i < app->clockCount; ++i) {
        kvt_ParamsS *inst = app->clock[i].kaClock.params;
        if (inst != nullptr) {
            inst->pllParams.dKa.pllPriorMode = 3;
            inst->pllParams.selectedRef = 0xFFFFFFFFu;
        }
    }
    return status;
}
