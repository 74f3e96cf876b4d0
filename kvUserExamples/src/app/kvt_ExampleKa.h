/* DPLL bring-up of the application on the Ka-family timing device: the
 * register-access environment, one device instance per application clock,
 * the per-role bring-up with its fixed loop settings, the removal, the
 * loader of register configuration scripts (from a file or the built-in
 * script) with its verify pass. The bandwidth set-up of an external
 * reference input is the board's (kvt_OrvDpllDevice.h).
 *
 * Register configuration script, one command per line, tokens separated by
 * ',', ' ', tab, CR or LF:
 *   "X , <address> , <data>"  write the low 8 bits of data to the low 15 bits
 *                             of the address (both hexadecimal, "0x" allowed)
 *   "W , <microseconds>"      wait, clamped to 1000..2000000 us, in whole ms
 *   ";..."                    comment; "; Register Configuration End" ends
 *                             the script; other first tokens are ignored.
 * In memory a script is an array of 90-byte NUL-padded rows; an empty row,
 * like the end of a file, ends the load as an unusual termination. */
#ifndef KVT_EXAMPLE_KA_H
#define KVT_EXAMPLE_KA_H

#include <cstdint>

#include "kvt_ExampleMain.h"
#include "kvt_OrvDpllDevice.h"
#include "kvt_Params.h"
#include "kvt_Status.h"

/* Rows of an in-memory script. */
constexpr uint32_t EXAMPLE_KA_SCRIPT_ROW_SIZE = 90;
typedef char exampleKaScriptRowT[EXAMPLE_KA_SCRIPT_ROW_SIZE];

/* The built-in script: the device's reference configuration. */
constexpr uint32_t EXAMPLE_KA_DEFAULT_SCRIPT_ROWS = 1271;
extern const exampleKaScriptRowT exampleKaDefaultConfigScript[EXAMPLE_KA_DEFAULT_SCRIPT_ROWS];

/* Line buffer of the loader: a longer line fails the load with
 * KVT_DATA_ERROR; an address above 0x7FFF or data above 0xFF fails it with
 * KVT_PARAMETER_INVALID before anything of that line is written. */
constexpr uint32_t EXAMPLE_KA_LINE_SIZE = 132;

/* Loader passes. */
constexpr uint32_t EXAMPLE_KA_PASS_WRITE = 0;
constexpr uint32_t EXAMPLE_KA_PASS_VERIFY = 1;

/* Fixed values of the bring-up. */
constexpr uint32_t EXAMPLE_KA_SPI_ATTEMPTS = 3;
constexpr uint32_t EXAMPLE_KA_ALIGN_WAIT_MS = 15000;
constexpr uint32_t EXAMPLE_KA_PULL_IN_RANGE = 12000;
constexpr uint32_t EXAMPLE_KA_PHASE_SLOPE_LIMIT = 7500;
constexpr uint32_t EXAMPLE_KA_NCO_ASSIST_BANDWIDTH = 12400;

/* Services of the bring-up: the SPI set-up, the waits (the 15 s alignment
 * wait and the script waits) and the clock-recovery engine's configured
 * device mode (0 packet, 1 hybrid, 2 electric; the target DPLL's mode is
 * left alone in hybrid mode). */
struct exampleKaOpsS {
    int (*configSpi)(void);
    int (*delayMs)(int ms);
    int32_t (*engineDevMode)(void);
};
/* Takes the non-NULL entries over the defaults (cpuConfigSpi, osTaskDelay,
 * the configured engine device mode kvt_PkrGetDevMode) and forgets the
 * remembered SPI set-up result. NULL: the defaults. */
void exampleKaOpsSet(const exampleKaOpsS *ops);

/* DPLL mode of the clock's mode word: 2 -> 3, 3 -> 2, 4 -> 4, 5 -> 0,
 * 6 -> 1, anything else 4. */
uint32_t exampleKaDpllMode(uint32_t clockMode);

kvt_StatusE exampleKaEnvInit(void);
kvt_StatusE exampleKaEnvClose(void);

kvt_StatusE exampleKaClockCreateStructInit(exampleKaClockS *pClock);
kvt_StatusE exampleKaClockCreate(exampleKaClockS *pClock);
kvt_StatusE exampleKaClockRemove(exampleKaClockS *pClock);

kvt_StatusE exampleKaCheckPhyTSClockFreq(kvt_ParamsS *params);

/* A script source: a file descriptor, or rows with a row counter. */
struct exampleKaScriptSourceS {
    int fd;                           /* -1: rows */
    const exampleKaScriptRowT *rows;
    uint32_t nextRow;
};

kvt_StatusE exampleKaLoadConfig(kvt_ParamsS *params, exampleKaScriptSourceS *source, uint32_t pass);
kvt_StatusE exampleKaLoadConfigFile(kvt_ParamsS *params, const char *path);
/* rows is read until its end marker or an empty row: the array must hold
 * one of them. */
kvt_StatusE exampleKaLoadConfigData(kvt_ParamsS *params, const exampleKaScriptRowT *rows);
kvt_StatusE exampleKaLoadDefaultConfig(kvt_ParamsS *params);

#endif
