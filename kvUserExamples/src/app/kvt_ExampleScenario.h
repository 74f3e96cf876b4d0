/* Example start-ups of the timing application: each brings one PTP profile
 * up in one clock role with fixed example interfaces and addresses, on the
 * one application object gExampleApp.
 *
 * A scenario is a record (presettings, profile, record counts, settings,
 * after-start actions) run by one sequence: presettings, environment start,
 * profile, records, settings, the host's adjustments (a host program points
 * a scenario at its own interfaces), application start, after-start actions.
 * The first failing checked step ends it and its status is returned; the
 * host ends a scenario with exampleAppShutdown.
 *
 * The start associates the TARGET_DPLL with the NCO_ASSIST_DPLL, so every
 * scenario allocates the clocks up to NCO_ASSIST_DPLL even when it runs one
 * PTP clock: its settings go into the TARGET_DPLL clock. */
#ifndef KVT_EXAMPLE_SCENARIO_H
#define KVT_EXAMPLE_SCENARIO_H

#include <cstdint>

#include "kvt_ExampleMain.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpStream.h"
#include "kvt_Status.h"

/* Interfaces a host gives a scenario: ifName[0] for the clock and port 0,
 * ifName[k] for port k. */
constexpr uint32_t EXAMPLE_SCENARIO_HOST_IFS = 3;

/* Host adjustments. The interfaces given (NULL: the scenario's own) take
 * the place of the scenario's interface names and indexes while its
 * settings are filled, so that the addresses read from an interface come
 * from the host's; adjust runs after the scenario's own settings and
 * before the start. */
struct exampleScenarioHookS {
    kvt_StatusE (*adjust)(exampleAppS *app, void *context);
    void *context;
    const char *ifName[EXAMPLE_SCENARIO_HOST_IFS];
};

/* Settings of a table-driven scenario (kvt_ExampleScenario.cpp). */
struct exampleScenarioSetS;

/* Scenario flags. */
constexpr uint32_t EXAMPLE_SCENARIO_TWO_STEP_ON = 0x1;     /* example two-step flag 1 after the profile */
constexpr uint32_t EXAMPLE_SCENARIO_PROFILE_EARLY = 0x2;   /* the profile is chosen before the environment */

struct exampleScenarioS {
    const char *name;        /* the operation's name */
    const char *summary;     /* one line for a host's help text */
    kvt_StatusE (*preset)(void);               /* NULL: none */
    int32_t profile;                           /* -1: the example profile in force */
    uint32_t clocks, ports, streams;           /* the counts of the records */
    kvt_StatusE (*fill)(const exampleScenarioS *self, exampleAppS *app); /* settings of the records */
    kvt_StatusE (*afterStart)(const exampleScenarioS *self, exampleAppS *app); /* NULL: none */
    const exampleScenarioSetS *set;            /* the settings fill reads; NULL: none */
    /* Runs on every way out once the presettings are done, with the
     * scenario's status; what it returns is the scenario's. NULL: none. */
    kvt_StatusE (*finish)(const exampleScenarioS *self, kvt_StatusE status);
    uint32_t flags;                            /* EXAMPLE_SCENARIO_* */
};

/* Clocks a scenario allocates at least. */
constexpr uint32_t EXAMPLE_SCENARIO_MIN_CLOCKS = NCO_ASSIST_DPLL + 1;

/* The scenarios, in the order a host lists them. */
const exampleScenarioS *exampleScenarioTable(uint32_t *count);
/* The scenario of an operation name, or NULL. */
const exampleScenarioS *exampleScenarioFind(const char *name);
/* Runs a scenario on gExampleApp; hook may be NULL. Before the start it
 * refuses (KVT_PARAMETER_INVALID) records without the TARGET_DPLL clock and
 * a stream whose far end is of another address family than its port's
 * local address. */
kvt_StatusE exampleScenarioRun(const exampleScenarioS *scenario, const exampleScenarioHookS *hook);

/* The calls a scenario makes after its records are filled, as a table: the
 * application start, the engine calls of the after-start actions, and the
 * profile-specific words of the create records; the environment start
 * before them. The defaults call the
 * application and the engine; entries the engine does not offer yet answer
 * KVT_NOT_SUPPORTED (their statuses are not checked by the scenarios). */
struct exampleScenarioOpsS {
    kvt_StatusE (*envInit)(void);
    kvt_StatusE (*start)(exampleAppS *app);
    kvt_StatusE (*clockClassSet)(uint32_t clockHandle, uint8_t clockClass);
    kvt_StatusE (*streamTlvAppendProcessSet)(uint32_t streamHandle, kvt_BooleanE append, kvt_BooleanE process);
    kvt_StatusE (*contractsRequest)(exampleAppStreamS *stream, uint32_t mask);
    kvt_StatusE (*umtLocalPrioritySet)(exampleAppStreamS *stream, uint32_t localPriority);
    kvt_StatusE (*device1HzEnabledSet)(kvt_ParamsS *device, kvt_BooleanE enable);
    kvt_StatusE (*clockTwoStepFlagSet)(uint32_t clockHandle, kvt_BooleanE flag);
    kvt_StatusE (*phcSecondsSet)(int32_t phc, uint32_t seconds);
    kvt_StatusE (*clockConfigGet)(uint32_t clockHandle, kvt_PtpClockCreateS *config);
    kvt_StatusE (*virtualPortCreate)(kvt_PtpVirtualPortCreateS *create, uint32_t *portHandle);
    kvt_StatusE (*virtualPortConfigSet)(uint32_t portHandle, const kvt_PtpVirtualPortCreateS *config);
    kvt_StatusE (*virtualPortPtsfSet)(uint32_t portHandle, kvt_BooleanE ptsf);
    /* 802.1AS grandmaster-capable flag of a clock create record. */
    kvt_StatusE (*clockGmCapableSet)(kvt_PtpClockCreateS *clock, uint32_t capable);
    /* The port word the 802.1AS port defaults clear, the stream word its
     * stream defaults set. */
    kvt_StatusE (*portAsWordSet)(kvt_PtpPortCreateS *port, uint32_t value);
    kvt_StatusE (*streamAsWordSet)(kvt_PtpStreamCreateS *stream, uint32_t value);
};
const exampleScenarioOpsS *exampleScenarioOpsDefault(void);
/* NULL: the defaults. Entries left NULL in ops answer KVT_NOT_SUPPORTED. */
void exampleScenarioOpsSet(const exampleScenarioOpsS *ops);

kvt_StatusE exampleAppEnvInit(void);

/* Default-profile scenarios: they run under the example profile in force. */
kvt_StatusE examplePtpMulticastMaster(void);
kvt_StatusE examplePtpMulticastSlave(void);
kvt_StatusE examplePtpMulticastSlaveB(void);
kvt_StatusE examplePtpMulticastTwoPortSlave(void);
kvt_StatusE examplePtpUnicastMaster(void);
kvt_StatusE examplePtpUnicastMasterA(void);
kvt_StatusE examplePtpUnicastMasterB(void);
kvt_StatusE examplePtpUnicastMasterC(void);
kvt_StatusE examplePtpUnicastSlave(void);
kvt_StatusE examplePtpUnicastHybridSlave(void);
kvt_StatusE examplePtpUnicastMultiServerSlave(void);

kvt_StatusE examplePtp802p1asMaster(void);
kvt_StatusE examplePtp802p1asSlave(void);
kvt_StatusE examplePtp802p1asBC(void);
kvt_StatusE examplePtpAes67Master(void);
kvt_StatusE examplePtpAes67Slave(void);
kvt_StatusE examplePtpAes67BC(void);
kvt_StatusE examplePtpAesR16Master(void);
kvt_StatusE examplePtpAesR16Slave(void);
kvt_StatusE examplePtpAesR16BC(void);
/* ipv6: 1 an IPv6 far end (and local address), any other value IPv4. */
kvt_StatusE examplePtp62439L3E2EMaster(uint32_t ipv6);
kvt_StatusE examplePtp62439L3E2ESlave(uint32_t ipv6);
kvt_StatusE examplePtp62439L3E2EBC(uint32_t ipv6);
kvt_StatusE examplePtp62439L3E2EMasterIPv4(void);
kvt_StatusE examplePtp62439L3E2ESlaveIPv4(void);
kvt_StatusE examplePtp62439L3E2EBCIPv4(void);
kvt_StatusE examplePtp62439L3E2EMasterIPv6(void);
kvt_StatusE examplePtp62439L3E2ESlaveIPv6(void);
kvt_StatusE examplePtp62439L3E2EBCIPv6(void);
kvt_StatusE examplePtpSmpteMaster(void);
kvt_StatusE examplePtpSmpteSlave(void);
kvt_StatusE examplePtpSmpteBC(void);
kvt_StatusE examplePtpTelecomG8265MasterA(void);
kvt_StatusE examplePtpTelecomG8265MasterB(void);
kvt_StatusE examplePtpTelecomG8265Slave(void);
kvt_StatusE examplePtpTelecomG8265BC(void);
kvt_StatusE examplePtpTelecomG8265BCSlave(void);
kvt_StatusE examplePtpTelecomPhaseG8275p1Master(void);
kvt_StatusE examplePtpTelecomPhaseG8275p1BC(void);
kvt_StatusE examplePtpTelecomPhaseG8275p1Slave(void);
kvt_StatusE examplePtpTelecomPhaseG8275p1MasterIPv4(void);
kvt_StatusE examplePtpTelecomPhaseG8275p1BcIPv4(void);
kvt_StatusE examplePtpTelecomPhaseG8275p1SlaveIPv4(void);
kvt_StatusE examplePtpTelecomPhaseG8275p1BcSlaveIPv4(void);
kvt_StatusE examplePtpTelecomPhaseG8275p2Master(void);
kvt_StatusE examplePtpTelecomPhaseG8275p2Slave(void);
kvt_StatusE examplePtpTelecomPhaseG8275p2BC(void);
kvt_StatusE examplePtpTelecomPhaseG8275p2BCVirtualPort(void);
kvt_StatusE examplePtp62439L2P2PMaster(void);
kvt_StatusE examplePtp62439L2P2PSlave(void);
kvt_StatusE examplePtp62439L2P2PBC(void);

/* Profile selectors: they choose the example profile and return 0 whatever
 * the setter answered. */
kvt_StatusE examplePtpAesR16Select(void);
kvt_StatusE examplePtpSmpteSelect(void);
kvt_StatusE examplePtp62439L2Select(uint32_t profile);
kvt_StatusE examplePtp62439L3Select(uint32_t profile);

/* Adds an enabled virtual port for a PRTC-traceable GPS time source to a
 * clock; reports only a failure to read the clock's configuration. */
kvt_StatusE examplePtpVirtualPortAdd(uint32_t clockHandle);

/* The DPLL slave example: four clocks, a unicast stream to 10.0.0.230. */
kvt_StatusE exampleKaSlaveStart(void);

#endif
