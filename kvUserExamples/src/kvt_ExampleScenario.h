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
#include "kvt_Status.h"

/* Host adjustments, applied after the scenario's own settings and before
 * the start. */
struct exampleScenarioHookS {
    kvt_StatusE (*adjust)(exampleAppS *app, void *context);
    void *context;
};

struct exampleScenarioS {
    const char *name;        /* the operation's name */
    const char *summary;     /* one line for a host's help text */
    kvt_StatusE (*preset)(void);               /* NULL: none */
    int32_t profile;                           /* -1: the example profile in force */
    uint32_t clocks, ports, streams;           /* the counts of the records */
    kvt_StatusE (*fill)(exampleAppS *app);     /* settings of the records */
    kvt_StatusE (*afterStart)(exampleAppS *app); /* NULL: none */
};

/* Clocks a scenario allocates at least. */
constexpr uint32_t EXAMPLE_SCENARIO_MIN_CLOCKS = NCO_ASSIST_DPLL + 1;

/* The scenarios, in the order a host lists them. */
const exampleScenarioS *exampleScenarioTable(uint32_t *count);
/* The scenario of an operation name, or NULL. */
const exampleScenarioS *exampleScenarioFind(const char *name);
/* Runs a scenario on gExampleApp; hook may be NULL. */
kvt_StatusE exampleScenarioRun(const exampleScenarioS *scenario, const exampleScenarioHookS *hook);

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

/* The DPLL slave example: four clocks, a unicast stream to 10.0.0.230. */
kvt_StatusE exampleKaSlaveStart(void);

#endif
