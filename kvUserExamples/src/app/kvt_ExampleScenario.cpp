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
#include "kvt_OrvTimeSyncEngine.h"
#include "kvt_OsTime.h"
#include "kvt_Pkr.h"
#include "kvt_ApiConfig.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpPortSettings.h"
#include "kvt_PtpStreamInt.h"
#include "kvt_PtpTime.h"
#include "kvt_PtpStream.h"
#include "kvt_Trace.h"

namespace {

// Clock classes written by the hand-written fills through clockRole(). The table-driven scenarios
// do not use them: their classes stand in the exampleScenarioSetS records further down.
constexpr uint8_t CLASS_MASTER = 13;
constexpr uint8_t CLASS_SLAVE = 248;
constexpr uint8_t CLASS_TWO_PORT_SLAVE = 187;

/* ---- calls after the fill ------------------------------------------------------------ */

/* The answer of a call the engine does not offer yet. */
template <typename R, typename... A> R notSupported(A...)
{
    // The arguments are ignored, so a record handed over by pointer stays as it was. The cast to R
    // lets one template stand in for table entries of differing signatures.
    return static_cast<R>(KVT_NOT_SUPPORTED);
}

// Takes a function pointer and returns one of the same type. R and A are deduced from the static
// type of the table field, so even a null fn selects a stub with the matching signature.
// exampleScenarioOpsSet() passes each entry through here, which is why the steps call through
// ops() without testing for null.
template <typename R, typename... A> R (*orNotSupported(R (*fn)(A...)))(A...)
{
    return fn != nullptr ? fn : &notSupported<R, A...>;
}

// The engine... functions below pass their arguments on in the same order and return the engine's
// status unchanged. The scenario steps reach them through the table in defaultOps, so a host can
// replace them with exampleScenarioOpsSet().
kvt_StatusE engineClockClassSet(uint32_t clockHandle, uint8_t clockClass)
{
    return kvt_PtpClockClassSet(clockHandle, clockClass);
}

// The order of the two flags matters at the call sites: append comes first, process second.
// afterTlvProcess() passes KVT_FALSE, KVT_TRUE and so asks for processing without appending.
kvt_StatusE engineTlvAppendProcessSet(uint32_t streamHandle, kvt_BooleanE append, kvt_BooleanE process)
{
    return kvt_PtpStreamTlvAppendProcessSet(streamHandle, append, process);
}

// Works on a device, not on a PTP clock handle: the after-start steps pass the cguId of the target
// clock record.
kvt_StatusE engineDevice1HzEnabledSet(kvt_ParamsS *device, kvt_BooleanE enable)
{
    return kvt_PkrSetDevice1HzEnabled(device, enable);
}

kvt_StatusE engineClockTwoStepFlagSet(uint32_t clockHandle, kvt_BooleanE flag)
{
    return kvt_PtpClockTwoStepFlagSet(clockHandle, flag);
}

kvt_StatusE engineClockConfigGet(uint32_t clockHandle, kvt_PtpClockCreateS *config)
{
    return kvt_PtpClockConfigGet(clockHandle, config);
}

kvt_StatusE engineVirtualPortCreate(kvt_PtpVirtualPortCreateS *create, uint32_t *portHandle)
{
    return kvt_PtpVirtualPortCreate(create, portHandle);
}

kvt_StatusE engineVirtualPortConfigSet(uint32_t portHandle, const kvt_PtpVirtualPortCreateS *config)
{
    return kvt_PtpVirtualPortConfigSet(portHandle, config);
}

kvt_StatusE engineVirtualPortPtsfSet(uint32_t portHandle, kvt_BooleanE ptsf)
{
    return kvt_PtpVirtualPortPtsfSet(portHandle, ptsf);
}

// Filled by position, so the order must follow the field order of exampleScenarioOpsS, and
// exampleScenarioOpsSet() has to keep the same order. The last three entries answer
// KVT_NOT_SUPPORTED; clockValues(), portFill() and streamFill() discard the status of those three
// calls, so a scenario is still filled and started with this table.
constexpr exampleScenarioOpsS defaultOps{
    exampleEnvInit,
    exampleAppStart,
    engineClockClassSet,
    engineTlvAppendProcessSet,
    examplePtpStreamContractsRequest,
    examplePtpStreamUmtParamSet,
    engineDevice1HzEnabledSet,
    engineClockTwoStepFlagSet,
    kvt_PHXQ_set_phy_ltc,
    engineClockConfigGet,
    engineVirtualPortCreate,
    engineVirtualPortConfigSet,
    engineVirtualPortPtsfSet,
    notSupported<kvt_StatusE, kvt_PtpClockCreateS *, uint32_t>,
    notSupported<kvt_StatusE, kvt_PtpPortCreateS *, uint32_t>,
    notSupported<kvt_StatusE, kvt_PtpStreamCreateS *, uint32_t>,
};

/* The table in force, with every entry present. */
exampleScenarioOpsS currentOps = defaultOps;

// Read afresh at each call, so a table set by exampleScenarioOpsSet() applies from the next step
// on. exampleAppEnvInit() and exampleKaSlaveStart() do not go through here: they call
// exampleEnvInit() and exampleAppStart() directly.
const exampleScenarioOpsS &ops()
{
    return currentOps;
}

/* ---- presettings --------------------------------------------------------------------- */

/* Forward 64 and reverse 16 packets a second and an engine configuration. */
kvt_StatusE ratesAndConfig(int32_t configId)
{
    // The statuses are collected with OR, which relies on KVT_OK being 0. All three calls run even
    // when an earlier one failed. Two different failures merge into one bit pattern, for example 3
    // | 5 = 7, so a caller can test the result against KVT_OK but cannot tell from it which call
    // failed.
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

// Unlike the OR in ratesAndConfig(), the steps here form a chain: the server device mode is set
// only after the rates, the configuration and the device mode have been accepted, and the first
// failure is the result.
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
    // No bounds check: the clock array must already reach past TARGET_DPLL. runSteps() asks
    // exampleAppStructInit() for at least EXAMPLE_SCENARIO_MIN_CLOCKS clocks before a fill runs,
    // whatever smaller count the scenario record gives.
    return app->clock[TARGET_DPLL];
}

// Sets two separate things: defaultDS.slaveOnly belongs to the PTP clock's data set, while slave
// is a flag of the application's own clock record. The callers here pass KVT_FALSE for slaveOnly
// even for slaves; fillUnicastMultiServerSlave() sets it to KVT_TRUE itself.
void clockRole(exampleAppS *app, uint8_t clockClass, kvt_BooleanE slaveOnly, uint32_t slave)
{
    exampleAppClockS &c = target(app);
    c.ptpClock.defaultDS.clockQuality.clockClass = clockClass;
    c.ptpClock.defaultDS.slaveOnly = slaveOnly;
    c.slave = slave;
}

// Applies one mode to all streams of the record; with no streams it does nothing.
void streamModes(exampleAppS *app, kvt_PtpStreamModeE mode, kvt_BooleanE unicast)
{
    for (uint32_t k = 0; k < app->streamCount; ++k) {
        app->stream[k].ptpStream.mode = mode;
        app->stream[k].ptpStream.unicast = unicast;
    }
}

// Only port 0 is switched, which is enough because the scenarios whose fills call this have one
// port.
void uniNeg(exampleAppS *app)
{
    app->port[0].ptpPort.unicastNegotiation.enabled = KVT_TRUE;
}

// The addresses come first: if they are refused, the role and the stream mode are left untouched
// and runSteps() ends before the start.
kvt_StatusE fillMulticastMaster(const exampleScenarioS *, exampleAppS *app)
{
    const kvt_StatusE s = exampleSetSrcDestAddressesToStructs("10.0.0.230", "224.0.1.129");
    if (s != KVT_OK)
        return s;
    clockRole(app, CLASS_MASTER, KVT_FALSE, 0);
    streamModes(app, KVT_PTP_STREAM_MODE_USE_BMC, KVT_FALSE);
    return KVT_OK;
}

kvt_StatusE fillMulticastSlave(const exampleScenarioS *, exampleAppS *app)
{
    const kvt_StatusE s = exampleSetSrcDestAddressesToStructs("10.0.0.235", "224.0.1.129");
    if (s != KVT_OK)
        return s;
    clockRole(app, CLASS_SLAVE, KVT_FALSE, 1);
    streamModes(app, KVT_PTP_STREAM_MODE_USE_BMC, KVT_FALSE);
    return KVT_OK;
}

// Writes to port 0 and stream 0 through the IPv4 setters with a force argument of 0. Both setters
// run even when the first fails, and either failure ends the fill before the role is set.
kvt_StatusE fillMulticastSlaveB(const exampleScenarioS *, exampleAppS *app)
{
    uint32_t s = examplePtpLocalIpv4Set("10.0.0.210", 0, &app->port[0]);
    s |= examplePtpDestIpv4Set("224.0.1.130", 0, &app->stream[0]);
    if (s != KVT_OK)
        return static_cast<kvt_StatusE>(s);
    clockRole(app, CLASS_SLAVE, KVT_FALSE, 1);
    streamModes(app, KVT_PTP_STREAM_MODE_USE_BMC, KVT_FALSE);
    return KVT_OK;
}

// The second stream needs its own port, so the loop at the end pairs stream k with port k. At this
// stage portHandle holds the index of a port in the record, which is also how familiesMatch()
// reads it before the start.
kvt_StatusE fillMulticastTwoPortSlave(const exampleScenarioS *, exampleAppS *app)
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

// A priority1 of 0 means that the value from the struct inits stays, so 0 itself cannot be
// requested through this parameter. The address call's status is discarded and the result is
// KVT_OK. Stream modes are not set, because the master scenarios built on this have 0 streams in
// the table.
kvt_StatusE unicastMaster(exampleAppS *app, const char *local, uint8_t priority1)
{
    (void)exampleSetSrcDestAddressesToStructs(local, "");
    clockRole(app, CLASS_MASTER, KVT_FALSE, 0);
    if (priority1 != 0)
        target(app).ptpClock.defaultDS.priority1 = priority1;
    uniNeg(app);
    return KVT_OK;
}

kvt_StatusE fillUnicastMaster(const exampleScenarioS *, exampleAppS *app)
{
    return unicastMaster(app, "10.0.0.230", 0);
}

// The three lettered masters differ in address and priority1: 150, 160 and 170. PTP prefers the
// lower value, so among otherwise equal clocks A is chosen before B and B before C. Their
// addresses are three of the four servers in fillUnicastMultiServerSlave().
kvt_StatusE fillUnicastMasterA(const exampleScenarioS *, exampleAppS *app)
{
    return unicastMaster(app, "10.0.0.106", 150);
}

kvt_StatusE fillUnicastMasterB(const exampleScenarioS *, exampleAppS *app)
{
    return unicastMaster(app, "10.0.0.107", 160);
}

kvt_StatusE fillUnicastMasterC(const exampleScenarioS *, exampleAppS *app)
{
    return unicastMaster(app, "10.0.0.108", 170);
}

kvt_StatusE unicastSlave(exampleAppS *app, const char *local)
{
    const kvt_StatusE s = exampleSetSrcDestAddressesToStructs(local, "10.0.0.230");
    if (s != KVT_OK)
        return s;
    clockRole(app, CLASS_SLAVE, KVT_FALSE, 1);
    uniNeg(app);
    streamModes(app, KVT_PTP_STREAM_MODE_SLAVE_ONLY, KVT_TRUE);
    return KVT_OK;
}

kvt_StatusE fillUnicastSlave(const exampleScenarioS *, exampleAppS *app)
{
    return unicastSlave(app, "10.0.0.235");
}

kvt_StatusE fillUnicastHybridSlave(const exampleScenarioS *, exampleAppS *app)
{
    return unicastSlave(app, "10.0.0.205");
}

// Runs only after a successful start, and completes what presetHybrid() began with the device
// modes.
kvt_StatusE afterHybridSlave(const exampleScenarioS *, exampleAppS *app)
{
    return ops().device1HzEnabledSet(target(app).cguId, KVT_TRUE);
}

// One port with up to four streams, one for each server. The clock class is not touched here, so
// the class from the struct inits stays, in contrast to the fills that go through clockRole().
kvt_StatusE fillUnicastMultiServerSlave(const exampleScenarioS *, exampleAppS *app)
{
    kvt_StatusE s = examplePtpLocalIpv4Set("10.0.0.210", 0, &app->port[0]);
    if (s != KVT_OK)
        return s;
    static constexpr std::array<const char *, 4> servers{"10.0.0.105", "10.0.0.106", "10.0.0.107", "10.0.0.108"};
    uint32_t all = KVT_OK;
    // Bounded by both the stream count and the server list, so changing the stream count in the
    // scenario table cannot run past either array. All streams are put on port 0. The address
    // statuses are collected with OR, so one bad address does not stop the others from being
    // tried, but any failure ends the fill.
    for (uint32_t k = 0; k < app->streamCount && k < servers.size(); ++k) {
        all |= exampleAppStreamDestAddressSet(&app->stream[k], servers[k]);
        app->stream[k].ptpStream.portHandle = 0;
    }
    if (all != KVT_OK)
        return static_cast<kvt_StatusE>(all);
    target(app).ptpClock.defaultDS.slaveOnly = KVT_TRUE;
    target(app).slave = 1;
    uniNeg(app);
    streamModes(app, KVT_PTP_STREAM_MODE_SLAVE_ONLY, KVT_TRUE);
    return KVT_OK;
}

/* ---- table-driven settings -------------------------------------------------------- */

} // namespace

/* A value of the settings that stays as the struct inits left it. */
constexpr int32_t KEEP = INT32_MIN;
/* The example two-step flag in force (examplePtpTwoStepFlagGet). */
constexpr int32_t EXAMPLE_TWO_STEP = INT32_MIN + 1;
/* 2 with the example two-step flag set, else 19 (one-step Pdelay_Resp with
 * the correction field). */
constexpr int32_t PDELAY_BY_TWO_STEP = INT32_MIN + 2;
/* The clock's defaultDS.twoStepFlag. */
constexpr int32_t CLOCK_TWO_STEP = INT32_MIN + 3;

/* How an interface is given. */
enum class exampleIfE : uint8_t {
    NONE,      /* not set */
    NAME,      /* a custom name */
    INDEX,     /* an entry of the example interface table */
    IN_FORCE,  /* the example interface in force, with its name */
};

// name is read only for NAME and index only for INDEX; IN_FORCE takes both from the example's
// current setting. A value-initialised record has how equal to NONE, because NONE is the first
// enumerator, and the {} entries of portIf depend on that.
struct exampleIfSelS {
    exampleIfE how;
    const char *name;
    int32_t index;
};

/* How addresses are given. */
enum class exampleAddrE : uint8_t {
    NONE,
    MAC,        /* local: from the port's interface; far end: the text's MAC */
    IPV4,       /* through the example IPv4 setters, with the force given */
    TEXT,       /* parsed straight into the record (any family) */
};

/* Which address and interface statuses end a scenario before the start. */
enum class exampleCheckE : uint8_t {
    IGNORE,              /* none */
    EACH,                /* each at its own failure */
    ALL_OR,              /* one OR over every port and stream */
    PORTS_THEN_STREAMS,  /* the OR of the ports before the streams are touched, then that of the streams */
};

// Size of the per-port and per-stream arrays in a settings record. fillFromSet() stops at this
// limit, so a port or stream beyond the fourth would keep what the struct inits gave it. L2_BC
// uses all four stream slots.
constexpr uint32_t SET_MAX = 4;

// Changes to apply on top of the struct inits. Fields that default to KEEP are skipped by put(),
// so a builder names only what its profile needs. slave and streamPort have no KEEP: they are
// written on each fill, and leaving them out means 0. forceIfAddr also defaults to 0, but there 0
// leaves the port's flag alone.
struct exampleScenarioSetS {
    /* clock (the TARGET_DPLL clock record) */
    int32_t clockType = KEEP;
    int32_t profileStrict = KEEP;
    // Either a plain value or EXAMPLE_TWO_STEP, which resolve() turns into the flag in force at
    // the time of the fill and not at the time the constant was built.
    int32_t twoStepFlag = KEEP;
    int32_t clockClass = KEEP;
    int32_t clockAccuracy = KEEP;
    int32_t variance = KEEP;
    int32_t priority1 = KEEP;
    int32_t priority2 = KEEP;
    int32_t domainNumber = KEEP;
    int32_t slaveOnly = KEEP;
    // Not a direct field write: clockValues() hands it to the clockGmCapableSet entry of the table
    // in force.
    int32_t gmCapable = KEEP;
    uint32_t slave = 0;
    exampleIfSelS clockIf{exampleIfE::NONE, nullptr, 0};
    bool twoStepRequired = false; /* 802.1AS: refuse a clock without the two-step flag */
    /* ports */
    int32_t delayMechanism = KEEP;
    // May hold PDELAY_BY_TWO_STEP, so it has to pass through resolve() before put().
    int32_t pdelayMethod = KEEP;
    int32_t uniNeg = KEEP;
    int32_t denyService = KEEP;
    // Handed to the portAsWordSet entry of the table in force; KEEP means that the call is not
    // made.
    int32_t asPortWord = KEEP;
    uint32_t forceIfAddr = 0;
    std::array<exampleIfSelS, SET_MAX> portIf{};
    exampleAddrE localHow = exampleAddrE::NONE;
    // Passed to the IPv4 setter only. The MAC and TEXT ways of giving an address do not read it.
    uint32_t localForce = 0;
    std::array<const char *, SET_MAX> local{};
    /* streams */
    int32_t mode = KEEP;
    int32_t unicast = KEEP;
    int32_t logAnnounce = KEEP;
    int32_t logSync = KEEP;
    int32_t logDelayReq = KEEP;
    int32_t logPdelayReq = KEEP;
    // When true, the log fields above are ignored, and logPdelayReq with them, because
    // streamIntervals() returns before it reaches them.
    bool intervalsFromRates = false; /* Sync, Delay_Req, Announce from the rates of stream 0 */
    int32_t tlvAppendStream0 = KEEP;
    // Handed to the streamAsWordSet entry. It may hold CLOCK_TWO_STEP, which copies the flag the
    // clock record ended up with.
    int32_t asStreamWord = KEEP;
    // Index of the port each stream belongs to. The default puts all streams on port 0, which
    // G8265_BC relies on for both of its streams.
    std::array<uint32_t, SET_MAX> streamPort{};
    exampleAddrE destHow = exampleAddrE::NONE;
    uint32_t destForce = 0;
    std::array<const char *, SET_MAX> dest{};
    exampleCheckE check = exampleCheckE::EACH;
    /* after the start: unicast contracts, and local priorities (KEEP: none) */
    std::array<int32_t, 2> localPriority{KEEP, KEEP};
};

namespace {

// KEEP leaves the field alone; any other value is cast to the field's type. The other markers near
// INT32_MIN must be replaced by resolve() first: EXAMPLE_TWO_STEP is 0x80000001, so cast to a
// uint8_t it would silently store 1.
template <typename T> void put(T &field, int32_t value)
{
    if (value != KEEP)
        field = static_cast<T>(value);
}

// Turns a marker into a real value and passes anything else through, KEEP included, so that put()
// can still skip it. CLOCK_TWO_STEP reads the clock record, so clockValues() must have written
// twoStepFlag before a port or stream resolves it.
int32_t resolve(int32_t value, const kvt_PtpClockCreateS &clock)
{
    switch (value) {
    case EXAMPLE_TWO_STEP:
        return static_cast<int32_t>(examplePtpTwoStepFlagGet());
    case PDELAY_BY_TWO_STEP:
        return examplePtpTwoStepFlagGet() != 0 ? 2 : 19;
    case CLOCK_TWO_STEP:
        return static_cast<int32_t>(clock.defaultDS.twoStepFlag);
    default:
        return value;
    }
}

/* The host's interfaces while a scenario's settings are filled (the
 * scenarios run on the host's thread, one at a time). */
const exampleScenarioHookS *hostHook = nullptr;

/* The interface of the clock (slot 0) or of port slot: the host's when it
 * gave one and the scenario sets one, else the scenario's. */
kvt_StatusE interfaceOf(const exampleIfSelS &sel, uint32_t slot, int32_t *index, const char **name)
{
    // The host's name wins only where the scenario sets an interface at all, so a profile that
    // gives none is not forced onto one. The clock and port 0 both ask for slot 0, so one host
    // entry replaces both, and port 1 takes slot 1. The null test comes first, as there is no host
    // outside a fill.
    if (sel.how != exampleIfE::NONE && hostHook != nullptr && slot < EXAMPLE_SCENARIO_HOST_IFS &&
        hostHook->ifName[slot] != nullptr) {
        *index = EXAMPLE_IF_INDEX_CUSTOM;
        *name = hostHook->ifName[slot];
        return KVT_OK;
    }
    switch (sel.how) {
    case exampleIfE::NAME:
        *index = EXAMPLE_IF_INDEX_CUSTOM;
        *name = sel.name;
        return KVT_OK;
    case exampleIfE::INDEX:
        *index = sel.index;
        *name = kvt_GetExampleInterfaceStr(sel.index);
        return KVT_OK;
    // The index is read at the time of the fill, so an earlier examplePtpInterfaceIndexSet()
    // decides which interface this selects.
    case exampleIfE::IN_FORCE:
        *index = examplePtpInterfaceIndexGet();
        *name = kvt_GetExampleInterfaceStr(*index);
        return KVT_OK;
    case exampleIfE::NONE:
        break;
    }
    // Means that there is no interface to set, not an error: the callers skip the interface call
    // and carry on. index and name are left unwritten.
    return KVT_NOT_SUPPORTED;
}

// The trailing %c detects surplus text. Exactly six conversions are accepted: "01:80:C2:00:00:0E"
// gives 6, the same text with one more character gives 7, and a short or malformed text gives
// fewer. mac is written only on success, so the caller must check the status before using it.
kvt_StatusE macParse(const char *text, uint8_t (&mac)[6])
{
    unsigned v[6];
    char tail;
    if (text == nullptr ||
        sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
        return KVT_PARAMETER_INVALID;
    for (uint32_t i = 0; i < 6; ++i)
        mac[i] = static_cast<uint8_t>(v[i]);
    return KVT_OK;
}

// Applies the clock part of a set. It has to run before the ports and streams are filled, as they
// can derive values from the two-step flag stored here. slave is written unconditionally, unlike
// the values that go through put().
void clockValues(const exampleScenarioSetS &set, exampleAppClockS &clock)
{
    kvt_PtpClockCreateS &c = clock.ptpClock;
    put(c.clockType, set.clockType);
    put(c.profileStrict, set.profileStrict);
    put(c.defaultDS.twoStepFlag, resolve(set.twoStepFlag, c));
    put(c.defaultDS.clockQuality.clockClass, set.clockClass);
    put(c.defaultDS.clockQuality.clockAccuracy, set.clockAccuracy);
    put(c.defaultDS.clockQuality.offsetScaledLogVariance, set.variance);
    put(c.defaultDS.priority1, set.priority1);
    put(c.defaultDS.priority2, set.priority2);
    put(c.defaultDS.domainNumber, set.domainNumber);
    put(c.defaultDS.slaveOnly, set.slaveOnly);
    // The status is dropped on purpose of the flow: a table entry that answers KVT_NOT_SUPPORTED
    // must not stop the fill.
    if (set.gmCapable != KEEP)
        (void)ops().clockGmCapableSet(&c, static_cast<uint32_t>(set.gmCapable));
    clock.slave = set.slave;
}

/* The port's values, its interface and its local address; the status of
 * the interface and the address. */
kvt_StatusE portFill(const exampleScenarioSetS &set, uint32_t k, exampleAppPortS &port,
                     const kvt_PtpClockCreateS &clock)
{
    // The record's plain values come first and cannot fail. After that the statuses of the
    // interface and the address are collected with OR, so the address is still tried when the
    // interface was refused.
    kvt_PtpPortCreateS &p = port.ptpPort;
    put(p.delayMechanism, set.delayMechanism);
    // The peer delay method can depend on the two-step flag. With PDELAY_BY_TWO_STEP the field
    // becomes 2 when the example flag is set and 19 when it is clear.
    put(p.pdRespTxMethod, resolve(set.pdelayMethod, clock));
    put(p.unicastNegotiation.enabled, set.uniNeg);
    put(p.unicastNegotiation.denyServiceRequests, set.denyService);
    if (set.asPortWord != KEEP)
        (void)ops().portAsWordSet(&p, static_cast<uint32_t>(set.asPortWord));
    if (set.forceIfAddr != 0)
        port.forceInterfaceAddrSet = 1;
    uint32_t status = KVT_OK;
    int32_t index = 0;
    const char *name = nullptr;
    // The interface must be set before the address: with localHow MAC the address is taken from
    // the interface just stored in the port. KVT_NOT_SUPPORTED from interfaceOf() only means that
    // the port keeps the interface it has.
    if (interfaceOf(set.portIf[k], k, &index, &name) == KVT_OK)
        status |= exampleAppPortInterfaceSet(&port, index, name);
    switch (set.localHow) {
    case exampleAddrE::MAC:
        status |= exampleAppPortAddressFromInterface802p3(&port);
        break;
    case exampleAddrE::IPV4:
        status |= examplePtpLocalIpv4Set(set.local[k], set.localForce, &port);
        break;
    case exampleAddrE::TEXT:
        status |= exampleAppPortAddressSet(&port, set.local[k]);
        break;
    case exampleAddrE::NONE:
        break;
    }
    return static_cast<kvt_StatusE>(status);
}

void streamIntervals(const exampleScenarioSetS &set, kvt_PtpStreamCreateS &st)
{
    // The rates of index 0 are used whichever stream is being filled. As PTP intervals are powers
    // of two in seconds, 16 packets a second correspond to -4 and 8 to -3. The presets of the
    // G.8275.1 IPv4 master and slave store such rates beforehand, so the preset has to run before
    // the fill.
    if (set.intervalsFromRates) {
        st.logSyncInterval = kvt_PtpPpsToLog2Interval(static_cast<int16_t>(kvt_GetPps(0)));
        st.logMinDelayReqInterval = kvt_PtpPpsToLog2Interval(static_cast<int16_t>(kvt_GetStreamPpsB(0)));
        st.logAnnounceInterval = kvt_PtpPpsToLog2Interval(static_cast<int16_t>(kvt_GetStreamPpsC(0)));
        return;
    }
    put(st.logAnnounceInterval, set.logAnnounce);
    put(st.logSyncInterval, set.logSync);
    put(st.logMinDelayReqInterval, set.logDelayReq);
    put(st.logMinPdelayReqInterval, set.logPdelayReq);
}

/* The stream's values and its far end; the status of the far end. */
kvt_StatusE streamFill(const exampleScenarioSetS &set, uint32_t k, exampleAppStreamS &stream,
                       const kvt_PtpClockCreateS &clock)
{
    kvt_PtpStreamCreateS &st = stream.ptpStream;
    // Written without a KEEP test, so it replaces whatever port the struct inits chose.
    st.portHandle = set.streamPort[k];
    put(st.mode, set.mode);
    put(st.unicast, set.unicast);
    streamIntervals(set, st);
    // TLV appending is preset on the first stream only; the other streams keep their inits.
    if (k == 0)
        put(st.tlvAppend, set.tlvAppendStream0);
    if (set.asStreamWord != KEEP)
        (void)ops().streamAsWordSet(&st, static_cast<uint32_t>(resolve(set.asStreamWord, clock)));
    switch (set.destHow) {
    case exampleAddrE::MAC: {
        uint8_t mac[6];
        // A missing or malformed text ends here with KVT_PARAMETER_INVALID, and the uninitialised
        // mac buffer is not passed on.
        const kvt_StatusE status = macParse(set.dest[k], mac);
        return status != KVT_OK ? status : examplePtpDestEthSet(mac, set.destForce, &stream);
    }
    case exampleAddrE::IPV4:
        return examplePtpDestIpv4Set(set.dest[k], set.destForce, &stream);
    case exampleAddrE::TEXT:
        return exampleAppStreamDestAddressSet(&stream, set.dest[k]);
    case exampleAddrE::NONE:
        break;
    }
    return KVT_OK;
}

/* The settings of a table-driven scenario, with the checks its family asks
 * for. */
kvt_StatusE fillFromSet(const exampleScenarioS *self, exampleAppS *app)
{
    // Fills in a fixed order: clock, clock interface, ports, streams. Each stage may read what the
    // one before it stored. Both pointers are checked because a scenario record may carry no set
    // and the application may hold no TARGET_DPLL clock.
    const exampleScenarioSetS *set = self->set;
    exampleAppClockS *clock = exampleAppClockByRole(app, TARGET_DPLL);
    if (set == nullptr || clock == nullptr)
        return KVT_PARAMETER_INVALID;
    clockValues(*set, *clock);
    // Runs after clockValues(); a negative profile leaves the word that runSteps() copied from the
    // example profile in force.
    if (self->profile >= 0)
        clock->ptpClock.profile = static_cast<kvt_PtpProfileE>(self->profile);
    int32_t index = 0;
    const char *name = nullptr;
    // A failure to set the clock's interface ends the fill whatever the check rule says, even
    // under IGNORE. The rule covers only the ports and streams.
    if (interfaceOf(set->clockIf, 0, &index, &name) == KVT_OK) {
        const kvt_StatusE status = exampleAppClockInterfaceSet(clock, index, name);
        if (status != KVT_OK)
            return status;
    }
    // Tested on the record and not on the set, because only now has the marker been resolved. The
    // 802.1AS scenarios carry EXAMPLE_SCENARIO_TWO_STEP_ON, so runSteps() has set the example flag
    // to 1 before this point.
    if (set->twoStepRequired && clock->ptpClock.defaultDS.twoStepFlag != KVT_TRUE) {
        kvt_TraceLog(KVT_TRACE_MOD_LOG, 1, "%s: Error twoStepFlag must be TRUE", kvt_W(self->name));
        return KVT_PARAMETER_INVALID;
    }
    const bool each = set->check == exampleCheckE::EACH;
    uint32_t all = KVT_OK;
    // Under EACH the first bad port ends the fill. Under the other rules all ports are filled and
    // their statuses are merged, to be judged below.
    for (uint32_t k = 0; k < app->portCount && k < SET_MAX; ++k) {
        const kvt_StatusE status = portFill(*set, k, app->port[k], clock->ptpClock);
        if (each && status != KVT_OK)
            return status;
        all |= status;
    }
    // All ports have been tried by now, but no stream has been touched yet.
    if (set->check == exampleCheckE::PORTS_THEN_STREAMS && all != KVT_OK)
        return static_cast<kvt_StatusE>(all);
    // Only ALL_OR carries the ports' failures into the stream loop. Take a refused port address:
    // ALL_OR still fills the streams and then returns the failure, PORTS_THEN_STREAMS has already
    // returned above, and IGNORE drops it here and goes on to KVT_OK.
    all = set->check == exampleCheckE::ALL_OR ? all : KVT_OK;
    for (uint32_t k = 0; k < app->streamCount && k < SET_MAX; ++k) {
        const kvt_StatusE status = streamFill(*set, k, app->stream[k], clock->ptpClock);
        if (each && status != KVT_OK)
            return status;
        all |= status;
    }
    if (set->check != exampleCheckE::IGNORE && all != KVT_OK)
        return static_cast<kvt_StatusE>(all);
    return KVT_OK;
}

/* ---- presettings of the profile families ---------------------------------------------- */

kvt_StatusE presetConfig3(void)
{
    return ratesAndConfig(3);
}

/* Forward 16 packets a second and an engine configuration. */
kvt_StatusE forward16(int32_t configId)
{
    // Only the forward rate is set; the reverse rate stays as it was, in contrast to
    // ratesAndConfig().
    uint32_t s = kvt_PkrSetPktRate(16, 1);
    s |= examplePkrSetConfigParameters(configId);
    return static_cast<kvt_StatusE>(s);
}

kvt_StatusE presetForward16Config13(void)
{
    return forward16(13);
}

kvt_StatusE presetForward16Config8(void)
{
    return forward16(8);
}

kvt_StatusE presetG8275p1MasterIpv4(void)
{
    // Only the device mode's status is reported, and the steps after it run even when it failed.
    // The two rates are picked up later by streamIntervals(): 16 a second for Sync and 8 for
    // Announce. No Delay_Req rate is set here, so that interval follows whatever rate is already
    // stored.
    const kvt_StatusE status = kvt_PkrSetDevMode(2);
    (void)examplePtpInterfaceIndexSet(0);
    (void)kvt_SetPkrConfigMode(2);
    (void)kvt_SetPps(0, 16);
    (void)kvt_SetStreamPpsC(0, 8);
    return status;
}

// Stores the rates that P1_SLAVE_V4 turns into intervals: 16 a second for Sync and Delay_Req (-4)
// and 8 for Announce (-3).
kvt_StatusE presetG8275p1SlaveIpv4(void)
{
    (void)kvt_SetPps(0, 16);
    (void)kvt_SetStreamPpsB(0, 16);
    (void)kvt_SetStreamPpsC(0, 8);
    return KVT_OK;
}

// The interface index and the configuration mode are set first and their statuses dropped; the
// device mode alone decides the result.
kvt_StatusE presetG8275p2Master(void)
{
    (void)examplePtpInterfaceIndexSet(0);
    (void)kvt_SetPkrConfigMode(2);
    return kvt_PkrSetDevMode(1);
}

kvt_StatusE presetG8275p2Slave(void)
{
    (void)examplePtpInterfaceIndexSet(0);
    // The server device mode is tried only when the device mode was accepted, but the engine
    // configuration is set in both cases. A failure of any of the three remains in the merged
    // result.
    uint32_t s = kvt_PkrSetDevMode(1);
    if (s == KVT_OK)
        s |= kvt_PkrSetServerDevMode(1);
    s |= examplePkrSetConfigParameters(9);
    return static_cast<kvt_StatusE>(s);
}

/* ---- after the start ------------------------------------------------------------------ */

uint32_t targetClockHandle(exampleAppS *app)
{
    return target(app).ptpClockHandle;
}

// A stream the record does not have gives EXAMPLE_HANDLE_NONE instead of a read past the array;
// the call made with that handle then supplies the status.
uint32_t streamHandle(exampleAppS *app, uint32_t k)
{
    return k < app->streamCount ? app->stream[k].ptpStreamHandle : EXAMPLE_HANDLE_NONE;
}

// The master is created with the class in its set, 248 for AES67, and raised to 6 only once it is
// running.
kvt_StatusE afterClassSix(const exampleScenarioS *, exampleAppS *app)
{
    return ops().clockClassSet(targetClockHandle(app), 6);
}

// The TLV step is skipped when the class change fails. It switches both appending and processing
// on for stream 0, whose append flag R16_MASTER had held at 0 for the start.
kvt_StatusE afterClassSixTlv(const exampleScenarioS *, exampleAppS *app)
{
    const kvt_StatusE status = ops().clockClassSet(targetClockHandle(app), 6);
    if (status != KVT_OK)
        return status;
    return ops().streamTlvAppendProcessSet(streamHandle(app, 0), KVT_TRUE, KVT_TRUE);
}

// The counterpart of the zero that SMPTE_MASTER puts into tlvAppendStream0: appending starts only
// after the clock is up.
kvt_StatusE afterTlvMaster(const exampleScenarioS *, exampleAppS *app)
{
    return ops().streamTlvAppendProcessSet(streamHandle(app, 0), KVT_TRUE, KVT_TRUE);
}

/* Received TLVs processed, none appended, on every stream; the status of
 * the last. */
kvt_StatusE afterTlvProcess(const exampleScenarioS *, exampleAppS *app)
{
    kvt_StatusE status = KVT_OK;
    for (uint32_t k = 0; k < app->streamCount; ++k)
        status = ops().streamTlvAppendProcessSet(streamHandle(app, k), KVT_FALSE, KVT_TRUE);
    return status;
}

/* Unicast contracts for Sync, Delay_Resp and Announce. */
constexpr uint32_t CONTRACTS_MASK = 0xA01;

// Each bit of the mask is a PTP message type: Sync is 0, Delay_Resp 9 and Announce 11, so 0x001 +
// 0x200 + 0x800 = 0xA01. Contracts for all streams are requested first, stopping at the first
// refusal, and the local priorities follow. self->set is read without a test, so only table-driven
// scenarios may use this step.
kvt_StatusE afterContracts(const exampleScenarioS *self, exampleAppS *app)
{
    for (uint32_t k = 0; k < app->streamCount; ++k) {
        const kvt_StatusE status = ops().contractsRequest(&app->stream[k], CONTRACTS_MASK);
        if (status != KVT_OK)
            return status;
    }
    uint32_t all = KVT_OK;
    // At most the first two streams have a priority slot. G8265_SLAVE sets 50 on stream 0 and 40
    // on stream 1; G8265_BC_SLAVE leaves both at KEEP, so no call is made for it.
    for (uint32_t k = 0; k < app->streamCount && k < self->set->localPriority.size(); ++k)
        if (self->set->localPriority[k] != KEEP)
            all |= ops().umtLocalPrioritySet(&app->stream[k], static_cast<uint32_t>(self->set->localPriority[k]));
    return static_cast<kvt_StatusE>(all);
}

kvt_StatusE afterVirtualPort(const exampleScenarioS *, exampleAppS *app)
{
    return examplePtpVirtualPortAdd(targetClockHandle(app));
}

kvt_StatusE afterDevice1Hz(const exampleScenarioS *, exampleAppS *app)
{
    return ops().device1HzEnabledSet(target(app).cguId, KVT_TRUE);
}

/* The time of day of clock 0 from the wall clock: two-step on, PHC 0 takes
 * the wall clock's seconds at its next PPS. Runs whatever the steps before
 * returned; their failure is the result, else the PHC setting's. */
kvt_StatusE timeOfDay(const char *who, const char *format, kvt_StatusE status)
{
    (void)ops().clockTwoStepFlagSet(0, KVT_TRUE);
    OsTimeS now{};
    (void)osTimeGetRealtime(&now, nullptr);
    // Only whole seconds are handed over; the nanoseconds appear in the trace alone. Clock 0 and
    // PHC 0 are fixed here, whatever handle the target clock has.
    const kvt_StatusE phc = ops().phcSecondsSet(0, now.seconds);
    kvt_TraceLog(KVT_TRACE_MOD_BOARD_TIME, 1, format, kvt_W(who), kvt_W(0u), kvt_W(now.seconds),
                 kvt_W(now.nanoseconds));
    return status != KVT_OK ? status : phc;
}

// Called by exampleScenarioRun() even when the preset or the start failed, so it receives that
// status and passes it through timeOfDay(). It differs from finishTodSlave() only in the trace
// text.
kvt_StatusE finishTodMaster(const exampleScenarioS *self, kvt_StatusE status)
{
    return timeOfDay(self->name, "%s(): ToD setting in master %u:%u.%09u  ", status);
}

kvt_StatusE finishTodSlave(const exampleScenarioS *self, kvt_StatusE status)
{
    return timeOfDay(self->name, "%s(): Initial ToD setting in slave %u:%u.%09u  ", status);
}

/* ---- settings of the profile families ------------------------------------------------- */

constexpr const char *MAC_NO_FORWARD = "01:80:C2:00:00:0E";
// Like the address above it, a multicast address PTP uses over Ethernet. Bridges keep
// 01:80:C2:00:00:0E on the local link and forward this one like other multicast. They are kept as
// text because macParse() reads them when a stream is filled.
constexpr const char *MAC_FORWARD = "01:1B:19:00:00:00";
// A null name still selects NAME. as802() and l2p2p() produce that for the second port of a
// one-port clock, which does no harm because portFill() runs only for ports the record has.
constexpr exampleIfSelS ifName(const char *name)
{
    return {exampleIfE::NAME, name, 0};
}
constexpr exampleIfSelS ifIndex(int32_t index)
{
    return {exampleIfE::INDEX, nullptr, index};
}
constexpr exampleIfSelS IF_IN_FORCE{exampleIfE::IN_FORCE, nullptr, 0};

/* 802.1AS */
constexpr exampleScenarioSetS as802(int32_t clockClass, int32_t p1, int32_t p2, int32_t slaveOnly, int32_t capable,
                                    uint32_t slave, const char *clockIf, const char *if0, const char *if1,
                                    exampleCheckE check)
{
    // Values shared by the three 802.1AS clocks. The stream mode is not set, so it stays at KEEP
    // and the struct inits decide it.
    exampleScenarioSetS s{};
    s.twoStepFlag = EXAMPLE_TWO_STEP;
    s.clockClass = clockClass;
    s.clockAccuracy = 254;
    s.variance = 0x436A;
    s.priority1 = p1;
    s.priority2 = p2;
    s.domainNumber = 0;
    s.slaveOnly = slaveOnly;
    s.gmCapable = capable;
    s.slave = slave;
    s.clockIf = ifName(clockIf);
    // Together with EXAMPLE_TWO_STEP above, this makes the fill fail unless the example flag
    // resolves to KVT_TRUE. A new scenario that uses this builder therefore also needs the
    // TWO_STEP flag in the table.
    s.twoStepRequired = true;
    s.delayMechanism = 2;
    s.pdelayMethod = 2;
    s.uniNeg = 0;
    s.asPortWord = 0;
    s.portIf = {ifName(if0), ifName(if1), {}, {}};
    s.localHow = exampleAddrE::MAC;
    s.unicast = 0;
    s.logAnnounce = 0;
    // Log2 of the interval in seconds: -3 is 1/8 s, so 8 Sync messages a second, while 0 for
    // Announce is one a second.
    s.logSync = -3;
    s.logPdelayReq = 0;
    // Resolved only when a stream is filled, so it follows the flag that ended up in the clock
    // record.
    s.asStreamWord = CLOCK_TWO_STEP;
    s.streamPort = {0, 1, 0, 0};
    s.destHow = exampleAddrE::MAC;
    s.destForce = 0;
    s.dest = {MAC_NO_FORWARD, MAC_NO_FORWARD, nullptr, nullptr};
    s.check = check;
    return s;
}
constexpr exampleScenarioSetS AS_MASTER =
    as802(248, 248, 248, 0, 1, 0, "eth1.2", "eth1.2", nullptr, exampleCheckE::ALL_OR);
constexpr exampleScenarioSetS AS_SLAVE =
    as802(255, 255, 248, 1, 0, 1, "eth1.1", "eth1.1", nullptr, exampleCheckE::ALL_OR);
// A boundary clock is not slaveOnly, yet its record has slave set to 1. With two ports, the port
// failures are collected and reported before any stream is filled.
constexpr exampleScenarioSetS AS_BC =
    as802(248, 248, 248, 0, 1, 1, "eth0", "eth0", "eth1", exampleCheckE::PORTS_THEN_STREAMS);

/* IP multicast families. role: 0 master, 1 slave, 2 boundary clock. */
struct exampleIpMcastFamilyS {
    // Indexed by role, so the order must be master, slave, boundary clock.
    std::array<int32_t, 3> clockClass;
    int32_t accuracy;  /* slave and boundary clock */
    // priority1 and priority2 of the slave role; the master and the boundary clock use 128 for
    // both.
    std::array<int32_t, 2> slavePriorities;
    int32_t domain;
    int32_t announce, sync, delayReq;
};
// The intervals are log2 seconds: Announce 1 is one message in 2 s, Sync -3 is 8 a second and
// Delay_Req 0 is one a second.
constexpr exampleIpMcastFamilyS AES67{{248, 255, 248}, 49, {128, 128}, 0, 1, -3, 0};
constexpr exampleIpMcastFamilyS AES_R16{{248, 255, 248}, 49, {128, 128}, 0, 1, -1, 0};
constexpr exampleIpMcastFamilyS L3E2E{{187, 255, 187}, 49, {255, 255}, 0, 1, 0, 0};
// The one family here outside domain 0. Sync and Delay_Req both run at 8 a second, and Announce at
// one a second.
constexpr exampleIpMcastFamilyS SMPTE{{248, 255, 248}, 49, {128, 128}, 127, 0, -3, -3};

/* IPv6 local addresses of the IPv6 variants, beside 10.0.0.1..3. */
constexpr std::array<const char *, 3> LOCAL_V4{"10.0.0.1", "10.0.0.2", "10.0.0.3"};
// Indexed by role like LOCAL_V4, so the master is ::1, the slave ::2 and the boundary clock ::3.
constexpr std::array<const char *, 3> LOCAL_V6{"FD00::1", "FD00::2", "FD00::3"};

// Builds one clock of an IP multicast family. The role numbers are 0 master, 1 slave, 2 boundary
// clock, which is not the order g8275() uses, where 1 is the boundary clock and 2 the slave. Only
// the clock gets an interface here; portIf stays NONE, so the ports keep the one from their inits.
constexpr exampleScenarioSetS ipMcast(const exampleIpMcastFamilyS &f, uint32_t role, bool ipv6, bool tlvOffMaster)
{
    constexpr std::array<const char *, 3> ifs{"eth1.2", "eth1.1", "eth0"};
    exampleScenarioSetS s{};
    s.twoStepFlag = EXAMPLE_TWO_STEP;
    s.clockClass = f.clockClass[role];
    // A master keeps the accuracy from the struct inits, so accuracy in the family record has no
    // effect for role 0.
    if (role != 0)
        s.clockAccuracy = f.accuracy;
    s.priority1 = role == 1 ? f.slavePriorities[0] : 128;
    s.priority2 = role == 1 ? f.slavePriorities[1] : 128;
    s.domainNumber = f.domain;
    s.slaveOnly = role == 1 ? 1 : 0;
    s.slave = role == 0 ? 0 : 1;
    s.clockIf = ifName(ifs[role]);
    s.delayMechanism = 1;
    s.uniNeg = 0;
    // IPv6 texts go through the general address parser, because the IPv4 setters take the other
    // family only. The force values are read on the IPv4 path alone.
    s.localHow = ipv6 ? exampleAddrE::TEXT : exampleAddrE::IPV4;
    s.localForce = 1;
    const char *local = ipv6 ? LOCAL_V6[role] : LOCAL_V4[role];
    s.local = {local, local, nullptr, nullptr};
    s.mode = 0;
    s.unicast = 0;
    s.logAnnounce = f.announce;
    s.logSync = f.sync;
    s.logDelayReq = f.delayReq;
    // Appending is held off while the master is created. The after-start steps afterClassSixTlv()
    // and afterTlvMaster() switch it on once stream 0 has a handle.
    if (role == 0 && tlvOffMaster)
        s.tlvAppendStream0 = 0;
    s.streamPort = {0, 1, 0, 0};
    s.destHow = ipv6 ? exampleAddrE::TEXT : exampleAddrE::IPV4;
    s.destForce = 1;
    const char *dest = ipv6 ? "FF05::181" : "224.0.1.129";
    s.dest = {dest, dest, nullptr, nullptr};
    // A refused port or stream address does not end these scenarios during the fill. A clock
    // interface that cannot be set still does.
    s.check = exampleCheckE::IGNORE;
    return s;
}
constexpr exampleScenarioSetS AES67_MASTER = ipMcast(AES67, 0, false, false);
constexpr exampleScenarioSetS AES67_SLAVE = ipMcast(AES67, 1, false, false);
constexpr exampleScenarioSetS AES67_BC = ipMcast(AES67, 2, false, false);
constexpr exampleScenarioSetS R16_MASTER = ipMcast(AES_R16, 0, false, true);
constexpr exampleScenarioSetS R16_SLAVE = ipMcast(AES_R16, 1, false, false);
constexpr exampleScenarioSetS R16_BC = ipMcast(AES_R16, 2, false, false);
constexpr exampleScenarioSetS L3_MASTER_V4 = ipMcast(L3E2E, 0, false, false);
constexpr exampleScenarioSetS L3_SLAVE_V4 = ipMcast(L3E2E, 1, false, false);
constexpr exampleScenarioSetS L3_BC_V4 = ipMcast(L3E2E, 2, false, false);
constexpr exampleScenarioSetS L3_MASTER_V6 = ipMcast(L3E2E, 0, true, false);
constexpr exampleScenarioSetS L3_SLAVE_V6 = ipMcast(L3E2E, 1, true, false);
constexpr exampleScenarioSetS L3_BC_V6 = ipMcast(L3E2E, 2, true, false);
constexpr exampleScenarioSetS SMPTE_MASTER = ipMcast(SMPTE, 0, false, true);
constexpr exampleScenarioSetS SMPTE_SLAVE = ipMcast(SMPTE, 1, false, false);
constexpr exampleScenarioSetS SMPTE_BC = ipMcast(SMPTE, 2, false, false);

/* G.8265.1 */
constexpr exampleScenarioSetS g8265(int32_t clockClass, int32_t slaveOnly, uint32_t slave, const char *local0,
                                    const char *local1, int32_t mode, const char *dest0, const char *dest1,
                                    uint32_t destForce, exampleCheckE check, int32_t prio0, int32_t prio1)
{
    // Builds the G.8265.1 unicast clocks. streamPort is left at its zeros, so all streams belong
    // to port 0.
    exampleScenarioSetS s{};
    s.domainNumber = 4;
    s.clockClass = clockClass;
    s.slaveOnly = slaveOnly;
    s.slave = slave;
    s.uniNeg = 1;
    s.forceIfAddr = 1;
    s.localHow = exampleAddrE::IPV4;
    s.localForce = 0;
    s.local = {local0, local1, nullptr, nullptr};
    s.mode = mode;
    s.unicast = 1;
    s.asStreamWord = 1;
    // Set even for the masters, whose destination texts are null. They have 0 streams in the
    // table, so streamFill() does not run and the null text is not read.
    s.destHow = exampleAddrE::IPV4;
    s.destForce = destForce;
    s.dest = {dest0, dest1, nullptr, nullptr};
    s.check = check;
    // Not used by the fill: afterContracts() applies these after the start, once the contracts
    // have been requested.
    s.localPriority = {prio0, prio1};
    return s;
}
constexpr exampleScenarioSetS G8265_MASTER_A =
    g8265(90, 0, 0, "10.0.0.240", nullptr, KEEP, nullptr, nullptr, 0, exampleCheckE::EACH, KEEP, KEEP);
constexpr exampleScenarioSetS G8265_MASTER_B =
    g8265(90, 0, 0, "10.0.0.241", nullptr, KEEP, nullptr, nullptr, 0, exampleCheckE::EACH, KEEP, KEEP);
// One port and two streams, one to each of two servers. The ports are checked before the streams,
// so a bad local address is reported without touching the far ends.
constexpr exampleScenarioSetS G8265_SLAVE = g8265(255, 1, 1, "10.1.3.200", nullptr, 1, "10.1.3.109", "10.1.2.109", 1,
                                                  exampleCheckE::PORTS_THEN_STREAMS, 50, 40);
constexpr exampleScenarioSetS G8265_BC = g8265(150, 0, 1, "10.0.0.250", "10.0.1.240", 0, "10.0.0.240", "10.0.0.241",
                                               1, exampleCheckE::ALL_OR, 50, 50);
constexpr exampleScenarioSetS G8265_BC_SLAVE = g8265(255, 1, 1, "10.0.1.250", nullptr, 0, "10.0.1.240", nullptr, 0,
                                                     exampleCheckE::PORTS_THEN_STREAMS, KEEP, KEEP);

/* G.8275.1 and G.8275.2. role: 0 master, 1 boundary clock, 2 slave. */
constexpr exampleScenarioSetS g8275(int32_t profileDomain, uint32_t role)
{
    // The part shared by G.8275.1 and G.8275.2; the callers add transport, addresses and
    // intervals. Role 1 is the boundary clock and role 2 the slave, so role numbers must not be
    // carried over from ipMcast().
    exampleScenarioSetS s{};
    s.profileStrict = 1;
    s.clockAccuracy = 254;
    s.variance = 0xFFFF;
    s.domainNumber = profileDomain;
    s.gmCapable = 0;
    // Indexed by role, so the entries must stay in the order master, boundary clock, slave.
    constexpr std::array<int32_t, 3> types{0x1001, 0x2002, 0x4001};
    s.clockType = types[role];
    // Only the pure slave gets class 255, priority2 255 and slaveOnly. The boundary clock shares
    // the master's values and differs from it in clock type and in the slave flag.
    s.clockClass = role == 2 ? 255 : 248;
    s.priority1 = 128;
    s.priority2 = role == 2 ? 255 : 128;
    s.slaveOnly = role == 2 ? 1 : 0;
    s.slave = role == 0 ? 0 : 1;
    /* The profile has a slave clock's ports deny unicast service requests:
     * its port check refuses anything else. */
    if (role == 2)
        s.denyService = 1;
    s.delayMechanism = 1;
    return s;
}

constexpr exampleScenarioSetS g8275p1Eth(uint32_t role, exampleIfSelS clockIf,
                                         std::array<exampleIfSelS, SET_MAX> portIf)
{
    // G.8275.1 over Ethernet, in domain 24. The local address is the MAC of each port's interface,
    // so portIf must name an interface for each port the scenario has.
    exampleScenarioSetS s = g8275(24, role);
    s.uniNeg = 0;
    s.clockIf = clockIf;
    s.portIf = portIf;
    s.localHow = exampleAddrE::MAC;
    s.mode = 0;
    s.unicast = 0;
    // Log2 seconds: Announce at 8 a second, Sync and Delay_Req at 16 a second.
    s.logAnnounce = -3;
    s.logSync = -4;
    s.logDelayReq = -4;
    s.asStreamWord = 1;
    // Stream k runs on port k for up to three ports; the fourth slot is not used by these
    // scenarios.
    s.streamPort = {0, 1, 2, 0};
    s.destHow = exampleAddrE::MAC;
    s.destForce = 1;
    s.dest = {MAC_NO_FORWARD, MAC_NO_FORWARD, MAC_NO_FORWARD, nullptr};
    s.check = exampleCheckE::ALL_OR;
    return s;
}
constexpr exampleScenarioSetS P1_MASTER = g8275p1Eth(0, ifName("eth4"), {ifName("eth4"), {}, {}, {}});
// The clock and port 0 share entry 1 of the interface table; ports 1 and 2 take entries 2 and 3.
constexpr exampleScenarioSetS P1_BC = g8275p1Eth(1, ifIndex(1), {ifIndex(1), ifIndex(2), ifIndex(3), {}});
// The interface is left open until the fill, so the scenario follows the example interface
// selected at that time.
constexpr exampleScenarioSetS P1_SLAVE = g8275p1Eth(2, IF_IN_FORCE, {IF_IN_FORCE, {}, {}, {}});

constexpr exampleScenarioSetS g8275p1Ip(uint32_t role, const char *local0, const char *local1, uint32_t localForce,
                                        const char *dest0, const char *dest1, uint32_t destForce, bool fromRates,
                                        int32_t delayReq)
{
    exampleScenarioSetS s = g8275(24, role);
    s.uniNeg = 0;
    s.localHow = exampleAddrE::IPV4;
    s.localForce = localForce;
    s.local = {local0, local1, nullptr, nullptr};
    s.mode = 0;
    s.unicast = 0;
    s.intervalsFromRates = fromRates;
    // With fromRates the log fields stay at KEEP and the intervals are derived from the stored
    // packet rates instead. Otherwise they are fixed at the same 8 and 16 a second, and a delayReq
    // of KEEP leaves the Delay_Req interval to the struct inits.
    if (!fromRates) {
        s.logAnnounce = -3;
        s.logSync = -4;
        s.logDelayReq = delayReq;
    }
    s.streamPort = {0, 1, 0, 0};
    s.destHow = exampleAddrE::IPV4;
    s.destForce = destForce;
    s.dest = {dest0, dest1, nullptr, nullptr};
    s.check = exampleCheckE::EACH;
    return s;
}
// Its intervals come from the rates that presetG8275p1MasterIpv4() stores, so it gives the
// intended result only together with that preset.
constexpr exampleScenarioSetS P1_MASTER_V4 =
    g8275p1Ip(0, "10.1.3.200", nullptr, 0, "224.0.1.129", nullptr, 0, true, KEEP);
constexpr exampleScenarioSetS P1_BC_V4 =
    g8275p1Ip(1, "10.0.0.205", "10.0.1.206", 1, "224.0.1.129", "224.0.1.130", 1, false, KEEP);
constexpr exampleScenarioSetS P1_SLAVE_V4 =
    g8275p1Ip(2, "10.1.3.200", nullptr, 0, "224.0.1.129", nullptr, 0, true, KEEP);
constexpr exampleScenarioSetS P1_BC_SLAVE_V4 =
    g8275p1Ip(2, "10.0.1.207", nullptr, 0, "224.0.1.130", nullptr, 0, false, -4);

constexpr exampleScenarioSetS g8275p2(uint32_t role, const char *local0, const char *local1, const char *dest0,
                                      int32_t mode, int32_t announce, int32_t sync, int32_t delayReq,
                                      int32_t streamWord)
{
    // G.8275.2 over unicast IPv4, in domain 44, with negotiation enabled on the ports.
    exampleScenarioSetS s = g8275(44, role);
    s.uniNeg = 1;
    // The master is told explicitly to accept service requests. g8275() has already set the slave
    // to deny them, and the boundary clock keeps the value from the struct inits.
    if (role == 0)
        s.denyService = 0;
    s.localHow = exampleAddrE::IPV4;
    s.localForce = 0;
    s.local = {local0, local1, nullptr, nullptr};
    s.unicast = 1;
    s.mode = mode;
    s.logAnnounce = announce;
    s.logSync = sync;
    s.logDelayReq = delayReq;
    s.asStreamWord = streamWord;
    // Without a destination text the stream is left as the inits made it, which avoids handing a
    // null text to the IPv4 setter under the EACH rule. P2_MASTER has one such stream.
    s.destHow = dest0 != nullptr ? exampleAddrE::IPV4 : exampleAddrE::NONE;
    s.destForce = 0;
    s.dest = {dest0, nullptr, nullptr, nullptr};
    s.check = exampleCheckE::EACH;
    return s;
}
constexpr exampleScenarioSetS P2_MASTER = g8275p2(0, "10.1.3.200", nullptr, nullptr, 2, 0, -4, -4, KEEP);
constexpr exampleScenarioSetS P2_SLAVE = g8275p2(2, "10.1.3.200", nullptr, "10.1.3.109", 0, 0, -4, -4, 1);
// Two ports but one stream in the table: the stream belongs to port 0, and port 1 is created
// without one.
constexpr exampleScenarioSetS P2_BC = g8275p2(1, "10.0.0.205", "10.0.0.206", "10.0.0.240", 0, -3, -4, KEEP, 1);
constexpr exampleScenarioSetS P2_BC_VP = g8275p2(1, "10.0.0.121", nullptr, "10.0.0.240", 0, 0, KEEP, KEEP, KEEP);

/* IEC 62439-3 L2P2P */
constexpr exampleScenarioSetS l2p2p(int32_t clockClass, int32_t accuracy, int32_t prio, int32_t slaveOnly,
                                    uint32_t slave, const char *clockIf, const char *if0, const char *if1,
                                    std::array<uint32_t, SET_MAX> streamPort)
{
    // Builds the IEC 62439-3 clocks on Ethernet. One prio value serves as both priority1 and
    // priority2.
    exampleScenarioSetS s{};
    s.twoStepFlag = EXAMPLE_TWO_STEP;
    s.domainNumber = 0;
    s.clockClass = clockClass;
    s.clockAccuracy = accuracy;
    s.priority1 = prio;
    s.priority2 = prio;
    s.slaveOnly = slaveOnly;
    s.slave = slave;
    s.clockIf = ifName(clockIf);
    s.delayMechanism = 2;
    // Resolved for each port at fill time: 2 when the example two-step flag is set, otherwise 19.
    s.pdelayMethod = PDELAY_BY_TWO_STEP;
    s.uniNeg = 0;
    s.asPortWord = 1;
    s.portIf = {ifName(if0), ifName(if1), {}, {}};
    s.localHow = exampleAddrE::MAC;
    s.mode = 0;
    s.unicast = 0;
    s.logAnnounce = 0;
    s.logSync = 0;
    s.logPdelayReq = 0;
    s.streamPort = streamPort;
    s.destHow = exampleAddrE::MAC;
    s.destForce = 1;
    // Streams come in pairs on a port, one for each multicast address. The pair order here has to
    // match the streamPort argument: L2_BC passes {0, 0, 1, 1}, so streams 0 and 1 serve port 0
    // and streams 2 and 3 serve port 1. The one-port clocks use the first pair only.
    s.dest = {MAC_NO_FORWARD, MAC_FORWARD, MAC_NO_FORWARD, MAC_FORWARD};
    s.check = exampleCheckE::PORTS_THEN_STREAMS;
    return s;
}
constexpr exampleScenarioSetS L2_MASTER = l2p2p(187, KEEP, 128, 0, 0, "eth1.2", "eth1.2", nullptr, {0, 0, 0, 0});
constexpr exampleScenarioSetS L2_SLAVE = l2p2p(255, 49, 255, 1, 1, "eth1.1", "eth1.1", nullptr, {0, 0, 0, 0});
constexpr exampleScenarioSetS L2_BC = l2p2p(187, 49, 128, 0, 1, "eth0", "eth0", "eth1", {0, 0, 1, 1});

/* ---- the scenarios ------------------------------------------------------------------------ */

constexpr uint32_t TWO_STEP = EXAMPLE_SCENARIO_TWO_STEP_ON;

// Fields by position: name, description, preset, profile (-1 leaves the one in force), clocks,
// ports, streams, fill, after-start step, set, finish step, flags. The names must be unique,
// because exampleScenarioFind() returns the first match, and must equal the texts in the start
// functions below. fillFromSet needs a set; the hand-written fills have none. Port and stream
// counts must fit the arrays the set fills in.
const std::array scenarios{
    exampleScenarioS{"examplePtpMulticastMaster", "multicast master, UDP/IPv4 10.0.0.230 -> 224.0.1.129", nullptr, -1,
                     1, 1, 1, fillMulticastMaster, nullptr, nullptr, nullptr, 0},
    exampleScenarioS{"examplePtpMulticastSlave", "multicast slave, UDP/IPv4 10.0.0.235 -> 224.0.1.129", presetBase,
                     -1, 1, 1, 1, fillMulticastSlave, nullptr, nullptr, nullptr, 0},
    exampleScenarioS{"examplePtpMulticastSlaveB", "multicast slave, UDP/IPv4 10.0.0.210 -> 224.0.1.130",
                     presetConfig8, -1, 1, 1, 1, fillMulticastSlaveB, nullptr, nullptr, nullptr, 0},
    exampleScenarioS{"examplePtpMulticastTwoPortSlave",
                     "two-port multicast slave, 10.0.0.205 / 10.0.0.206 -> 224.0.1.129 / .130", presetConfig8, -1, 1, 2,
                     2, fillMulticastTwoPortSlave, nullptr, nullptr, nullptr, 0},
    exampleScenarioS{"examplePtpUnicastMaster", "unicast-negotiation master, 10.0.0.230", nullptr, -1, 1, 1, 0,
                     fillUnicastMaster, nullptr, nullptr, nullptr, 0},
    exampleScenarioS{"examplePtpUnicastMasterA", "unicast-negotiation master, 10.0.0.106, priority1 150", nullptr, -1,
                     1, 1, 0, fillUnicastMasterA, nullptr, nullptr, nullptr, 0},
    exampleScenarioS{"examplePtpUnicastMasterB", "unicast-negotiation master, 10.0.0.107, priority1 160", nullptr, -1,
                     1, 1, 0, fillUnicastMasterB, nullptr, nullptr, nullptr, 0},
    exampleScenarioS{"examplePtpUnicastMasterC", "unicast-negotiation master, 10.0.0.108, priority1 170", nullptr, -1,
                     1, 1, 0, fillUnicastMasterC, nullptr, nullptr, nullptr, 0},
    exampleScenarioS{"examplePtpUnicastSlave", "unicast-negotiation slave, 10.0.0.235 -> 10.0.0.230", presetBase, -1,
                     1, 1, 1, fillUnicastSlave, nullptr, nullptr, nullptr, 0},
    exampleScenarioS{"examplePtpUnicastHybridSlave", "unicast slave in hybrid mode, 10.0.0.205 -> 10.0.0.230",
                     presetHybrid, -1, 1, 1, 1, fillUnicastHybridSlave, afterHybridSlave, nullptr, nullptr, 0},
    exampleScenarioS{"examplePtpUnicastMultiServerSlave", "unicast slave, 10.0.0.210 -> servers 10.0.0.105..108", presetBase,
                     -1, 1, 1, 4, fillUnicastMultiServerSlave, nullptr, nullptr, nullptr, 0},
    /* 802.1AS */
    exampleScenarioS{"examplePtp802p1asMaster", "802.1AS grandmaster-capable clock, 802.3 (eth1.2 on the board)", nullptr, 8, 1, 1, 1,
                     fillFromSet, nullptr, &AS_MASTER, nullptr, TWO_STEP},
    exampleScenarioS{"examplePtp802p1asSlave", "802.1AS slave, 802.3 (eth1.1 on the board)", nullptr, 8, 1, 1, 1, fillFromSet, nullptr,
                     &AS_SLAVE, nullptr, TWO_STEP},
    exampleScenarioS{"examplePtp802p1asBC", "802.1AS boundary clock, 802.3, two ports (eth0, eth1 on the board)", nullptr, 8, 1, 2, 2,
                     fillFromSet, nullptr, &AS_BC, nullptr, TWO_STEP},
    /* AES67 */
    exampleScenarioS{"examplePtpAes67Master", "AES67 master, 10.0.0.1 -> 224.0.1.129", nullptr, 12, 1, 1, 1,
                     fillFromSet, afterClassSix, &AES67_MASTER, nullptr, 0},
    exampleScenarioS{"examplePtpAes67Slave", "AES67 slave, 10.0.0.2 -> 224.0.1.129", nullptr, 12, 1, 1, 1,
                     fillFromSet, nullptr, &AES67_SLAVE, nullptr, 0},
    exampleScenarioS{"examplePtpAes67BC", "AES67 boundary clock, 10.0.0.3 on two ports", nullptr, 12, 1, 2, 2,
                     fillFromSet, nullptr, &AES67_BC, nullptr, 0},
    /* AES R16 */
    exampleScenarioS{"examplePtpAesR16Master", "AES R16 master, 10.0.0.1 -> 224.0.1.129", nullptr, 14, 1, 1, 1,
                     fillFromSet, afterClassSixTlv, &R16_MASTER, nullptr, 0},
    exampleScenarioS{"examplePtpAesR16Slave", "AES R16 slave, 10.0.0.2 -> 224.0.1.129", nullptr, 14, 1, 1, 1,
                     fillFromSet, afterTlvProcess, &R16_SLAVE, nullptr, 0},
    exampleScenarioS{"examplePtpAesR16BC", "AES R16 boundary clock, 10.0.0.3 on two ports", nullptr, 14, 1, 2, 2,
                     fillFromSet, afterTlvProcess, &R16_BC, nullptr, 0},
    /* IEC 62439-3 L3E2E */
    exampleScenarioS{"examplePtp62439L3E2EMasterIPv4", "IEC 62439-3 L3E2E master, 10.0.0.1 -> 224.0.1.129", nullptr,
                     11, 1, 1, 1, fillFromSet, nullptr, &L3_MASTER_V4, nullptr, 0},
    exampleScenarioS{"examplePtp62439L3E2ESlaveIPv4", "IEC 62439-3 L3E2E slave, 10.0.0.2 -> 224.0.1.129", nullptr, 11,
                     1, 1, 1, fillFromSet, nullptr, &L3_SLAVE_V4, nullptr, 0},
    exampleScenarioS{"examplePtp62439L3E2EBCIPv4", "IEC 62439-3 L3E2E boundary clock, 10.0.0.3 on two ports", nullptr,
                     11, 1, 2, 2, fillFromSet, nullptr, &L3_BC_V4, nullptr, 0},
    exampleScenarioS{"examplePtp62439L3E2EMasterIPv6", "IEC 62439-3 L3E2E master, FD00::1 -> FF05::181", nullptr, 11,
                     1, 1, 1, fillFromSet, nullptr, &L3_MASTER_V6, nullptr, 0},
    exampleScenarioS{"examplePtp62439L3E2ESlaveIPv6", "IEC 62439-3 L3E2E slave, FD00::2 -> FF05::181", nullptr, 11, 1,
                     1, 1, fillFromSet, nullptr, &L3_SLAVE_V6, nullptr, 0},
    exampleScenarioS{"examplePtp62439L3E2EBCIPv6", "IEC 62439-3 L3E2E boundary clock, FD00::3 on two ports", nullptr,
                     11, 1, 2, 2, fillFromSet, nullptr, &L3_BC_V6, nullptr, 0},
    /* SMPTE */
    exampleScenarioS{"examplePtpSmpteMaster", "SMPTE master, 10.0.0.1 -> 224.0.1.129, domain 127", nullptr, 13, 1, 1,
                     1, fillFromSet, afterTlvMaster, &SMPTE_MASTER, nullptr, 0},
    exampleScenarioS{"examplePtpSmpteSlave", "SMPTE slave, 10.0.0.2 -> 224.0.1.129, domain 127", nullptr, 13, 1, 1, 1,
                     fillFromSet, afterTlvProcess, &SMPTE_SLAVE, nullptr, 0},
    exampleScenarioS{"examplePtpSmpteBC", "SMPTE boundary clock, 10.0.0.3 on two ports, domain 127", nullptr, 13, 1, 2,
                     2, fillFromSet, afterTlvProcess, &SMPTE_BC, nullptr, 0},
    /* G.8265.1 */
    exampleScenarioS{"examplePtpTelecomG8265MasterA", "G.8265.1 unicast master, 10.0.0.240", nullptr, 2, 1, 1, 0,
                     fillFromSet, nullptr, &G8265_MASTER_A, nullptr, 0},
    exampleScenarioS{"examplePtpTelecomG8265MasterB", "G.8265.1 unicast master, 10.0.0.241", nullptr, 2, 1, 1, 0,
                     fillFromSet, nullptr, &G8265_MASTER_B, nullptr, 0},
    exampleScenarioS{"examplePtpTelecomG8265Slave", "G.8265.1 slave, 10.1.3.200 -> 10.1.3.109 and 10.1.2.109",
                     presetConfig3, 2, 4, 1, 2, fillFromSet, afterContracts, &G8265_SLAVE, nullptr, 0},
    exampleScenarioS{"examplePtpTelecomG8265BC", "G.8265.1 boundary clock, 10.0.0.250 / 10.0.1.240 -> 10.0.0.240 and .241",
                     presetConfig3, 2, 1, 2, 2, fillFromSet, afterContracts, &G8265_BC, nullptr, 0},
    exampleScenarioS{"examplePtpTelecomG8265BCSlave", "G.8265.1 slave of the boundary clock, 10.0.1.250 -> 10.0.1.240",
                     presetConfig3, 2, 1, 1, 1, fillFromSet, afterContracts, &G8265_BC_SLAVE, nullptr, 0},
    /* G.8275.1 */
    exampleScenarioS{"examplePtpTelecomPhaseG8275p1Master", "G.8275.1 grandmaster, 802.3 (eth4 on the board)",
                     presetForward16Config13, 3, 1, 1, 1, fillFromSet, afterVirtualPort, &P1_MASTER, nullptr, 0},
    exampleScenarioS{"examplePtpTelecomPhaseG8275p1BC", "G.8275.1 boundary clock, 802.3, three ports",
                     presetForward16Config8, 3, 4, 3, 3, fillFromSet, nullptr, &P1_BC, nullptr, 0},
    exampleScenarioS{"examplePtpTelecomPhaseG8275p1Slave", "G.8275.1 slave, 802.3",
                     presetForward16Config8, 3, 4, 1, 1, fillFromSet, nullptr, &P1_SLAVE, nullptr, 0},
    exampleScenarioS{"examplePtpTelecomPhaseG8275p1MasterIPv4", "G.8275.1 grandmaster, 10.1.3.200 -> 224.0.1.129",
                     presetG8275p1MasterIpv4, 3, 4, 1, 1, fillFromSet, afterVirtualPort, &P1_MASTER_V4, nullptr, 0},
    exampleScenarioS{"examplePtpTelecomPhaseG8275p1BcIPv4",
                     "G.8275.1 boundary clock, 10.0.0.205 and 10.0.1.206 -> 224.0.1.129/130", presetForward16Config8,
                     3, 4, 2, 2, fillFromSet, nullptr, &P1_BC_V4, nullptr, 0},
    exampleScenarioS{"examplePtpTelecomPhaseG8275p1SlaveIPv4", "G.8275.1 slave, 10.1.3.200 -> 224.0.1.129",
                     presetG8275p1SlaveIpv4, 3, 4, 1, 1, fillFromSet, afterDevice1Hz, &P1_SLAVE_V4, nullptr, 0},
    exampleScenarioS{"examplePtpTelecomPhaseG8275p1BcSlaveIPv4", "G.8275.1 slave of the boundary clock, 10.0.1.207 -> 224.0.1.130",
                     nullptr, 3, 4, 1, 1, fillFromSet, nullptr, &P1_BC_SLAVE_V4, nullptr, 0},
    /* G.8275.2 */
    exampleScenarioS{"examplePtpTelecomPhaseG8275p2Master", "G.8275.2 unicast grandmaster, 10.1.3.200",
                     presetG8275p2Master, 5, 4, 1, 1, fillFromSet, afterVirtualPort, &P2_MASTER, finishTodMaster, 0},
    exampleScenarioS{"examplePtpTelecomPhaseG8275p2Slave", "G.8275.2 unicast slave, 10.1.3.200 -> 10.1.3.109",
                     presetG8275p2Slave, 5, 4, 1, 1, fillFromSet, afterDevice1Hz, &P2_SLAVE, finishTodSlave, 0},
    exampleScenarioS{"examplePtpTelecomPhaseG8275p2BC", "G.8275.2 boundary clock, 10.0.0.205/206 -> 10.0.0.240",
                     presetForward16Config8, 5, 4, 2, 1, fillFromSet, nullptr, &P2_BC, nullptr, 0},
    exampleScenarioS{"examplePtpTelecomPhaseG8275p2BCVirtualPort",
                     "G.8275.2 boundary clock with a virtual port, 10.0.0.121 -> 10.0.0.240", nullptr, 5, 4, 1, 1,
                     fillFromSet, afterVirtualPort, &P2_BC_VP, nullptr, EXAMPLE_SCENARIO_PROFILE_EARLY},
    /* IEC 62439-3 L2P2P */
    exampleScenarioS{"examplePtp62439L2P2PMaster", "IEC 62439-3 L2P2P master, 802.3 (eth1.2 on the board)", nullptr, 10, 1, 1, 2,
                     fillFromSet, nullptr, &L2_MASTER, nullptr, 0},
    exampleScenarioS{"examplePtp62439L2P2PSlave", "IEC 62439-3 L2P2P slave, 802.3 (eth1.1 on the board)", nullptr, 10, 1, 1, 2,
                     fillFromSet, nullptr, &L2_SLAVE, nullptr, 0},
    exampleScenarioS{"examplePtp62439L2P2PBC", "IEC 62439-3 L2P2P boundary clock, 802.3, two ports", nullptr, 10, 1, 2,
                     4, fillFromSet, nullptr, &L2_BC, nullptr, 0},
};

// A name missing from the table gives a null scenario, which the pointer check at the top of
// exampleScenarioRun() deals with. No host hook is passed, so the scenario's own interfaces apply.
kvt_StatusE runNamed(const char *name)
{
    return exampleScenarioRun(exampleScenarioFind(name), nullptr);
}

/* Every stream's far end of the family of its port's local address (an
 * address not given yet passes). */
kvt_StatusE familiesMatch(const exampleAppS *app)
{
    for (uint32_t k = 0; k < app->streamCount; ++k) {
        const kvt_PtpStreamCreateS &st = app->stream[k].ptpStream;
        // Before the start portHandle is still an index into the record's ports, so it must be
        // tested before it is used to read one.
        if (st.portHandle >= app->portCount)
            continue; /* the start refuses it */
        const uint32_t local = app->port[st.portHandle].ptpPort.localAddr.networkProtocol;
        const uint32_t far = st.destAddr.networkProtocol;
        if (local != 0 && far != 0 && local != far) {
            kvt_TraceAlways("exampleScenarioRun: stream %u far end (protocol %u) not of port %u's family (protocol %u)",
                            kvt_W(k), kvt_W(far), kvt_W(st.portHandle), kvt_W(local));
            return KVT_PARAMETER_INVALID;
        }
    }
    return KVT_OK;
}

/* The sequence up to the after-start actions. */
kvt_StatusE runSteps(const exampleScenarioS *scenario, const exampleScenarioHookS *hook)
{
    // The profile is set once, either here before the environment is initialised or just after it,
    // depending on the flag. Scenarios with profile -1 skip both places and run under the profile
    // in force.
    if ((scenario->flags & EXAMPLE_SCENARIO_PROFILE_EARLY) != 0 && scenario->profile >= 0)
        (void)examplePtpProfileSet(static_cast<uint32_t>(scenario->profile));
    kvt_StatusE status = ops().envInit();
    if (status != KVT_OK)
        return status;
    if ((scenario->flags & EXAMPLE_SCENARIO_PROFILE_EARLY) == 0 && scenario->profile >= 0)
        (void)examplePtpProfileSet(static_cast<uint32_t>(scenario->profile));
    // Must precede the fill, where resolve() reads the flag back. This sequence does not set it
    // back afterwards.
    if ((scenario->flags & EXAMPLE_SCENARIO_TWO_STEP_ON) != 0)
        (void)examplePtpTwoStepFlagSet(1);
    // The scenarios share the one global application record, and exampleAppStructInit() prepares
    // it anew for the counts of this scenario. The clock count is raised to the minimum, so an
    // entry with 1 clock can still have its TARGET_DPLL record.
    exampleAppS *app = &gExampleApp;
    status = exampleAppStructInit(std::max(scenario->clocks, EXAMPLE_SCENARIO_MIN_CLOCKS), scenario->ports,
                                  scenario->streams, app);
    if (status != KVT_OK)
        return status;
    /* The clock runs under the example profile in force (the profile
     * struct inits leave the record's profile word alone). */
    if (exampleAppClockS *clock = exampleAppClockByRole(app, TARGET_DPLL); clock != nullptr)
        clock->ptpClock.profile = static_cast<kvt_PtpProfileE>(examplePtpProfileGet());
    // The hook is visible to interfaceOf() only during the fill and is cleared on success and
    // failure alike, so no pointer to the caller's hook outlives the run.
    hostHook = hook;
    status = scenario->fill != nullptr ? scenario->fill(scenario, app) : KVT_OK;
    hostHook = nullptr;
    // The host's adjustment comes after the fill, so it can override any setting, and before the
    // checks below, so its changes are checked too. It is skipped when the fill failed.
    if (status == KVT_OK && hook != nullptr && hook->adjust != nullptr)
        status = hook->adjust(app, hook->context);
    if (status != KVT_OK)
        return status;
    // Tested again here because the hand-written fills do not look for the role and the host may
    // have changed the record.
    if (exampleAppClockByRole(app, TARGET_DPLL) == nullptr) {
        kvt_TraceAlways("exampleScenarioRun: %s without the TARGET_DPLL clock (%u clocks)", kvt_W(scenario->name),
                        kvt_W(app->clockCount));
        return KVT_PARAMETER_INVALID;
    }
    status = familiesMatch(app);
    if (status != KVT_OK)
        return status;
    status = ops().start(app);
    // The after-start steps need a running application, so a failed start skips them and its
    // status is the result.
    if (status == KVT_OK && scenario->afterStart != nullptr)
        status = scenario->afterStart(scenario, app);
    return status;
}

} // namespace

// count is optional. The returned array is the table itself, not a copy, and stays valid for the
// life of the program.
const exampleScenarioS *exampleScenarioTable(uint32_t *count)
{
    if (count != nullptr)
        *count = static_cast<uint32_t>(scenarios.size());
    return scenarios.data();
}

// Exact, case-sensitive comparison. A null or unknown name gives null, which callers must expect.
const exampleScenarioS *exampleScenarioFind(const char *name)
{
    if (name == nullptr)
        return nullptr;
    for (const exampleScenarioS &s : scenarios)
        if (strcmp(s.name, name) == 0)
            return &s;
    return nullptr;
}

// Runs a scenario in order: preset, environment, fill, host adjustment, checks, start, after-start
// step, finish. A failure skips the remaining steps except finish, which receives the status
// reached so far and returns the final one. The preset comes before the environment is
// initialised, so the rates and modes it stores are in place by then. hook may be null.
kvt_StatusE exampleScenarioRun(const exampleScenarioS *scenario, const exampleScenarioHookS *hook)
{
    KVT_CHECK_POINTER(scenario);
    kvt_StatusE status = scenario->preset != nullptr ? scenario->preset() : KVT_OK;
    if (status == KVT_OK)
        status = runSteps(scenario, hook);
    if (scenario->finish != nullptr)
        status = scenario->finish(scenario, status);
    return status;
}

// Gives the built-in table, whatever table is in force, so a host can copy it and replace single
// entries before calling exampleScenarioOpsSet().
const exampleScenarioOpsS *exampleScenarioOpsDefault(void)
{
    return &defaultOps;
}

// Null restores the built-in table. Otherwise the entries are copied, so the caller's table need
// not outlive the call; later changes to it have no effect. An entry left null becomes a stub that
// answers KVT_NOT_SUPPORTED, not the built-in function.
void exampleScenarioOpsSet(const exampleScenarioOpsS *table)
{
    if (table == nullptr) {
        currentOps = defaultOps;
        return;
    }
    // Filled by position, in the same field order as defaultOps. A new field in
    // exampleScenarioOpsS needs an entry in both places.
    currentOps = exampleScenarioOpsS{
        orNotSupported(table->envInit),
        orNotSupported(table->start),
        orNotSupported(table->clockClassSet),
        orNotSupported(table->streamTlvAppendProcessSet),
        orNotSupported(table->contractsRequest),
        orNotSupported(table->umtLocalPrioritySet),
        orNotSupported(table->device1HzEnabledSet),
        orNotSupported(table->clockTwoStepFlagSet),
        orNotSupported(table->phcSecondsSet),
        orNotSupported(table->clockConfigGet),
        orNotSupported(table->virtualPortCreate),
        orNotSupported(table->virtualPortConfigSet),
        orNotSupported(table->virtualPortPtsfSet),
        orNotSupported(table->clockGmCapableSet),
        orNotSupported(table->portAsWordSet),
        orNotSupported(table->streamAsWordSet),
};
}

// Initialises the environment directly, without the table set by exampleScenarioOpsSet().
kvt_StatusE exampleAppEnvInit(void)
{
    return exampleEnvInit();
}

// Start functions by name, one for each table entry. The text must match the entry exactly: a
// misspelt one still compiles and fails only when it is run.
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
kvt_StatusE examplePtp802p1asMaster(void) { return runNamed("examplePtp802p1asMaster"); }
kvt_StatusE examplePtp802p1asSlave(void) { return runNamed("examplePtp802p1asSlave"); }
kvt_StatusE examplePtp802p1asBC(void) { return runNamed("examplePtp802p1asBC"); }
kvt_StatusE examplePtpAes67Master(void) { return runNamed("examplePtpAes67Master"); }
kvt_StatusE examplePtpAes67Slave(void) { return runNamed("examplePtpAes67Slave"); }
kvt_StatusE examplePtpAes67BC(void) { return runNamed("examplePtpAes67BC"); }
kvt_StatusE examplePtpAesR16Master(void) { return runNamed("examplePtpAesR16Master"); }
kvt_StatusE examplePtpAesR16Slave(void) { return runNamed("examplePtpAesR16Slave"); }
kvt_StatusE examplePtpAesR16BC(void) { return runNamed("examplePtpAesR16BC"); }
kvt_StatusE examplePtp62439L3E2EMasterIPv4(void) { return runNamed("examplePtp62439L3E2EMasterIPv4"); }
kvt_StatusE examplePtp62439L3E2ESlaveIPv4(void) { return runNamed("examplePtp62439L3E2ESlaveIPv4"); }
kvt_StatusE examplePtp62439L3E2EBCIPv4(void) { return runNamed("examplePtp62439L3E2EBCIPv4"); }
kvt_StatusE examplePtp62439L3E2EMasterIPv6(void) { return runNamed("examplePtp62439L3E2EMasterIPv6"); }
kvt_StatusE examplePtp62439L3E2ESlaveIPv6(void) { return runNamed("examplePtp62439L3E2ESlaveIPv6"); }
kvt_StatusE examplePtp62439L3E2EBCIPv6(void) { return runNamed("examplePtp62439L3E2EBCIPv6"); }
// Only the value 1 selects IPv6; 0 and any other number start the IPv4 variant. The two functions
// after this follow the same rule.
kvt_StatusE examplePtp62439L3E2EMaster(uint32_t ipv6)
{
    return ipv6 == 1 ? examplePtp62439L3E2EMasterIPv6() : examplePtp62439L3E2EMasterIPv4();
}
kvt_StatusE examplePtp62439L3E2ESlave(uint32_t ipv6)
{
    return ipv6 == 1 ? examplePtp62439L3E2ESlaveIPv6() : examplePtp62439L3E2ESlaveIPv4();
}
kvt_StatusE examplePtp62439L3E2EBC(uint32_t ipv6)
{
    return ipv6 == 1 ? examplePtp62439L3E2EBCIPv6() : examplePtp62439L3E2EBCIPv4();
}
kvt_StatusE examplePtpSmpteMaster(void) { return runNamed("examplePtpSmpteMaster"); }
kvt_StatusE examplePtpSmpteSlave(void) { return runNamed("examplePtpSmpteSlave"); }
kvt_StatusE examplePtpSmpteBC(void) { return runNamed("examplePtpSmpteBC"); }
kvt_StatusE examplePtpTelecomG8265MasterA(void) { return runNamed("examplePtpTelecomG8265MasterA"); }
kvt_StatusE examplePtpTelecomG8265MasterB(void) { return runNamed("examplePtpTelecomG8265MasterB"); }
kvt_StatusE examplePtpTelecomG8265Slave(void) { return runNamed("examplePtpTelecomG8265Slave"); }
kvt_StatusE examplePtpTelecomG8265BC(void) { return runNamed("examplePtpTelecomG8265BC"); }
kvt_StatusE examplePtpTelecomG8265BCSlave(void) { return runNamed("examplePtpTelecomG8265BCSlave"); }
kvt_StatusE examplePtpTelecomPhaseG8275p1Master(void) { return runNamed("examplePtpTelecomPhaseG8275p1Master"); }
kvt_StatusE examplePtpTelecomPhaseG8275p1BC(void) { return runNamed("examplePtpTelecomPhaseG8275p1BC"); }
kvt_StatusE examplePtpTelecomPhaseG8275p1Slave(void) { return runNamed("examplePtpTelecomPhaseG8275p1Slave"); }
kvt_StatusE examplePtpTelecomPhaseG8275p1MasterIPv4(void)
{
    return runNamed("examplePtpTelecomPhaseG8275p1MasterIPv4");
}
kvt_StatusE examplePtpTelecomPhaseG8275p1BcIPv4(void) { return runNamed("examplePtpTelecomPhaseG8275p1BcIPv4"); }
kvt_StatusE examplePtpTelecomPhaseG8275p1SlaveIPv4(void) { return runNamed("examplePtpTelecomPhaseG8275p1SlaveIPv4"); }
kvt_StatusE examplePtpTelecomPhaseG8275p1BcSlaveIPv4(void)
{
    return runNamed("examplePtpTelecomPhaseG8275p1BcSlaveIPv4");
}
kvt_StatusE examplePtpTelecomPhaseG8275p2Master(void) { return runNamed("examplePtpTelecomPhaseG8275p2Master"); }
kvt_StatusE examplePtpTelecomPhaseG8275p2Slave(void) { return runNamed("examplePtpTelecomPhaseG8275p2Slave"); }
kvt_StatusE examplePtpTelecomPhaseG8275p2BC(void) { return runNamed("examplePtpTelecomPhaseG8275p2BC"); }
kvt_StatusE examplePtpTelecomPhaseG8275p2BCVirtualPort(void)
{
    return runNamed("examplePtpTelecomPhaseG8275p2BCVirtualPort");
}
kvt_StatusE examplePtp62439L2P2PMaster(void) { return runNamed("examplePtp62439L2P2PMaster"); }
kvt_StatusE examplePtp62439L2P2PSlave(void) { return runNamed("examplePtp62439L2P2PSlave"); }
kvt_StatusE examplePtp62439L2P2PBC(void) { return runNamed("examplePtp62439L2P2PBC"); }

// Puts the profile in force without starting anything. 14 is the profile number the AES R16
// entries of the table use. The setter's status is dropped, so the result is KVT_OK in any case.
kvt_StatusE examplePtpAesR16Select(void)
{
    (void)examplePtpProfileSet(14);
    return KVT_OK;
}

// As above, with 13, the profile number of the SMPTE entries.
kvt_StatusE examplePtpSmpteSelect(void)
{
    (void)examplePtpProfileSet(13);
    return KVT_OK;
}

// The number comes from the caller and is passed on unchecked here; the L2P2P entries of the table
// use 10.
kvt_StatusE examplePtp62439L2Select(uint32_t profile)
{
    (void)examplePtpProfileSet(profile);
    return KVT_OK;
}

// The L3E2E entries of the table use 11.
kvt_StatusE examplePtp62439L3Select(uint32_t profile)
{
    (void)examplePtpProfileSet(profile);
    return KVT_OK;
}

/* GPS as the time source of the virtual port. */
constexpr uint32_t TIME_SOURCE_GPS = 0x20;

// Adds a virtual port that stands for a local time source to a clock that already exists, as its
// configuration is read back first. Only a failure of that read is returned; from the creation on
// the result is KVT_OK, so a scenario does not fail for want of its virtual port.
kvt_StatusE examplePtpVirtualPortAdd(uint32_t clockHandle)
{
    kvt_PtpClockCreateS config{};
    kvt_StatusE status = ops().clockConfigGet(clockHandle, &config);
    if (status != KVT_OK)
        return status;
    kvt_PtpVirtualPortCreateS vp{};
    // The handle is stored before the struct init is called; the fields assigned after it override
    // what the init left.
    vp.clockHandle = clockHandle;
    (void)kvt_PtpVirtualPortCreateStructInit(&vp);
    // The port is created with ptsf set. The flag is cleared by the last call below, after the
    // configuration has been written with timeSet, so the port does not count as good before its
    // time does.
    vp.ptsf = KVT_TRUE;
    vp.prtcClock = KVT_TRUE;
    // The port announces the identity of the clock it belongs to, which is why the configuration
    // had to be fetched.
    memcpy(&vp.clockIdentity, &config.defaultDS.clockIdentity, sizeof(vp.clockIdentity));
    vp.clockQuality.clockClass = 6;
    vp.clockQuality.clockAccuracy = 0x21;
    vp.clockQuality.offsetScaledLogVariance = 0x4E5D;
    vp.priority1 = 128;
    vp.priority2 = 128;
    vp.stepsRemoved = 0;
    vp.timeProperties.currentUtcOffsetValid = KVT_TRUE;
    vp.timeProperties.timeTraceable = KVT_TRUE;
    vp.timeProperties.frequencyTraceable = KVT_TRUE;
    vp.timeProperties.ptpTimescale = KVT_TRUE;
    vp.timeProperties.timeSource = TIME_SOURCE_GPS;
    vp.localPriority = 128;
    uint32_t port = EXAMPLE_HANDLE_NONE;
    status = ops().virtualPortCreate(&vp, &port);
    // Traced and then treated as success: the clock keeps running without the virtual port, and
    // the two calls below, which need its handle, are skipped.
    if (status != KVT_OK) {
        kvt_TraceAlways("examplePtpVirtualPortAdd: virtual port of clock %u not created (%d)", kvt_W(clockHandle),
                        kvt_W(status));
        return KVT_OK;
    }
    vp.timeSet = KVT_TRUE;
    (void)ops().virtualPortConfigSet(port, &vp);
    (void)ops().virtualPortPtsfSet(port, KVT_FALSE);
    return KVT_OK;
}

// A start-up outside the scenario table, with its own sequence. It calls the environment init and
// the start directly, so neither the table set by exampleScenarioOpsSet() nor a host hook affects
// it. Each step up to the start runs only while the status is KVT_OK.
kvt_StatusE exampleKaSlaveStart(void)
{
    uint32_t s = kvt_PkrSetPktRate(64, 1);
    s |= kvt_PkrSetPktRate(16, 0);
    s |= examplePkrSetConfigParameters(-1);
    kvt_StatusE status = static_cast<kvt_StatusE>(s);
    if (status == KVT_OK)
        status = exampleEnvInit();
    exampleAppS *app = &gExampleApp;
    // Four clocks with one port and one stream. All four clock records are given the same mode and
    // slave flag below, while the PTP settings go to TARGET_DPLL alone.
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
    // Placed outside the status chain, so it can be reached before the record was prepared, hence
    // the tests of the pointer and the count.
    if (app->stream != nullptr && app->streamCount > 0)
        app->stream[0].ptpStream.unicast = KVT_TRUE;
    if (status != KVT_OK)
        return status;
    // Must come before exampleAppStart(), which takes the record as its input.
    for (uint32_t i = 0; i < app->clockCount; ++i) {
        app->clock[i].kaClock.mode = 1;
        app->clock[i].slave = 1;
    }
    status = exampleAppStart(app);
    // Runs whatever the start returned, so the array pointer is tested again, and a clock without
    // an engine instance is skipped. The values go into the instances' own parameters, which are
    // reached through the record only after the start, and the start's status is still the result.
    for (uint32_t i = 0; app->clock != nullptr && i < app->clockCount; ++i) {
        kvt_ParamsS *inst = app->clock[i].kaClock.params;
        if (inst != nullptr) {
            inst->pllParams.dKa.pllPriorMode = 3;
            inst->pllParams.selectedRef = 0xFFFFFFFFu;
        }
    }
    return status;
}
