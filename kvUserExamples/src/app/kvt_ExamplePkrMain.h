/* The clock-recovery start-ups: the whole application started for the
 * clock-recovery engine alone (no PTP port), from the engine's settings
 * through the environment to the application's start, and its shutdown.
 * They sit above the application's spine (kvt_ExampleApp.h), which itself
 * brings the engine up through kvt_ExamplePkr.h. */
#ifndef KVT_EXAMPLE_PKR_MAIN_H
#define KVT_EXAMPLE_PKR_MAIN_H

#include "kvt_Status.h"

/* examplePkrMain: packet rates 64/16, the configuration in force, the
 * environment, four clocks, no port and one stream, the TARGET_DPLL clock
 * a slave, the start; the first failure prints "examplePkrMain: Some startup
 * code did not work. status=%d" and is returned. examplePkrHybridMain: the
 * same with the hybrid device and server modes, one clock, and the 1 Hz
 * alignment of the TARGET_DPLL device switched on at the end (failures are
 * returned without a message). A stream needs a port and the start refuses
 * one that names a port beyond the port count, so both start-ups end in a
 * failure on a board without further records; examplePkrAppShutdown then
 * removes what they started. */
kvt_StatusE examplePkrMain(void);
kvt_StatusE examplePkrHybridMain(void);
kvt_StatusE examplePkrAppShutdown(void);

#endif
