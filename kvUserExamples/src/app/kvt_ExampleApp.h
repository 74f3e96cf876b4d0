/* The application's spine: the environment start and close that bring the
 * platform layer, the PTP engine, the clock-recovery engine and the device
 * core up and down in a fixed order; the application records; the start
 * and stop that create and delete the clocks, ports and streams in a fixed
 * order; interface and address helpers of the records; the debug print.
 *
 * The host calls exampleEnvInit, fills the profile and example settings,
 * exampleAppStructInit, changes the records it needs, exampleAppStart; at
 * the end exampleAppShutdown (or exampleAppStop, the reference-selection
 * stop and exampleEnvClose itself). One application object: gExampleApp.
 *
 * Clocks are addressed by role (exampleDpllRoleE = clock index): an access
 * by role to a clock the object does not hold is refused with
 * KVT_PARAMETER_INVALID, as is a stream whose port index is beyond the
 * port count. */
#ifndef KVT_EXAMPLE_APP_H
#define KVT_EXAMPLE_APP_H

#include <cstdint>

#include "kvt_ExampleMain.h"
#include "kvt_Status.h"

/* Port address types of exampleAppPortAddressFromInterfaceCommon. */
constexpr uint32_t EXAMPLE_ADDR_TYPE_802P3 = 0;
constexpr uint32_t EXAMPLE_ADDR_TYPE_IPV4 = 4;
constexpr uint32_t EXAMPLE_ADDR_TYPE_IPV6 = 6;

kvt_StatusE exampleEnvInit(void);
kvt_StatusE exampleEnvClose(void);

kvt_StatusE exampleAppStructInit(uint32_t clockCount, uint32_t portCount, uint32_t streamCount, exampleAppS *pApp);
/* Frees the arrays present (and the device instances of clocks that were
 * prepared but never started), sets each pointer NULL and its count 0. */
kvt_StatusE exampleAppStructFree(exampleAppS *pApp);

kvt_StatusE exampleAppStart(exampleAppS *pApp);
kvt_StatusE exampleAppStop(exampleAppS *pApp);
kvt_StatusE exampleAppShutdown(void);

kvt_StatusE exampleAppResetHostRegsSet(uint32_t flag);
uint32_t exampleAppResetHostRegsGet(void);

/* The clock of a role, or NULL when the object holds no such clock. */
exampleAppClockS *exampleAppClockByRole(exampleAppS *pApp, uint32_t role);

kvt_StatusE exampleAppClockInterfaceSet(exampleAppClockS *pClock, int32_t ifIndex, const char *ifName);
kvt_StatusE exampleAppPortInterfaceSet(exampleAppPortS *pPort, int32_t ifIndex, const char *ifName);
/* size 0 with a text buffer is refused (KVT_PARAMETER_INVALID) without a
 * write. */
kvt_StatusE exampleAppPortInterfaceGet(const exampleAppPortS *pPort, int32_t *ifIndex, char *text, uint32_t size);

kvt_StatusE exampleAppPortAddressFromInterfaceCommon(exampleAppPortS *pPort, uint32_t addressType);
kvt_StatusE exampleAppPortAddressFromInterface802p3(exampleAppPortS *pPort);
kvt_StatusE exampleAppPortAddressFromInterfaceIPv4(exampleAppPortS *pPort);
kvt_StatusE exampleAppPortAddressFromInterfaceIPv6(exampleAppPortS *pPort);
kvt_StatusE exampleAppPortAddressSet(exampleAppPortS *pPort, const char *text);
kvt_StatusE exampleAppStreamDestAddressSet(exampleAppStreamS *pStream, const char *text);

kvt_StatusE exampleAppDebugPrint(exampleAppS *pApp, const char *prefix, uint32_t detailLevel);

/* Offset of the recovered time from the master (PTP clock 0), ns; 0 when
 * there is no PTP clock. */
int32_t OrvGetOffsetFromMaster(void);

#endif
