/* The timing application's object: which DPLL clocks, PTP ports and PTP
 * streams the board runs, and the process-wide state every part of the
 * application shares (the one application object gExampleApp, the running
 * flag and the settings read across the application). The device instances
 * of the three DPLL roles are the board's (kvt_OrvDpllDevice.h).
 *
 * The profile scenarios, the PTP glue, the clock-recovery glue, reference
 * selection and the board's lookups over the application
 * (kvt_OrvPtpAppLookup.h) all read these records directly. A host
 * fills the records through exampleAppStructInit, changes what it needs
 * and starts the application with exampleAppStart.
 *
 * Identity of a stream: its PTP stream handle, its index in the stream
 * array and the clock-recovery server id of that stream are the same
 * number; a server id is 16 bits and 0xFFFF means no server.
 *
 * Concurrency: the entry points that fill and start the records run on the
 * host's thread one at a time; the PTP clock task reads the stream external
 * data and exampleRefSelectEnabled while the application runs. */
#ifndef KVT_EXAMPLE_MAIN_H
#define KVT_EXAMPLE_MAIN_H

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "kvt_OrvDpllDevice.h"
#include "kvt_Params.h"
#include "kvt_PkrTypes.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpStream.h"
#include "kvt_Status.h"

/* ---- DPLL roles ------------------------------------------------------------------
 * Fixed clock indexes into the application's clock array. TARGET_DPLL carries
 * the clock-recovery device and the PTP clock; NCO_ASSIST_DPLL is associated
 * with it; SYNCE_DPLL runs in automatic lock on its hardware reference. */
typedef uint32_t exampleDpllRoleE;
enum : exampleDpllRoleE {
    SYNCE_DPLL = 0,
    TARGET_DPLL = 1,
    CHASSIS_DPLL = 2,
    NCO_ASSIST_DPLL = 3,
};

/* ---- Clock-recovery registration records ------------------------------------------
 * The application keeps the clock-recovery engine's device record in each
 * clock and its server record in each stream. */
typedef kvt_PkrAddDeviceS examplePkrDeviceT;
typedef kvt_PkrAddServerS examplePkrServerT;

/* No clock-recovery server. */
constexpr uint16_t EXAMPLE_PKR_NO_SERVER = KVT_PKR_NO_SERVER;

/* ---- Records --------------------------------------------------------------------- */

/* The DPLL part of an application clock. */
struct exampleKaClockS {
    uint32_t mode;       /* 0 at creation; 1 slave, 2 otherwise, set at start when still 0 */
    uint32_t clockIndex; /* exampleDpllRoleE */
    kvt_ParamsS *params; /* device instance, owned through this record */
};

/* Interface index of a clock or port: -2 unset, -1 the custom name in
 * ifName, 0..3 an entry of the example interface table. */
constexpr int32_t EXAMPLE_IF_INDEX_UNSET = -2;
constexpr int32_t EXAMPLE_IF_INDEX_CUSTOM = -1;
constexpr uint32_t EXAMPLE_IF_NAME_SIZE = 32; /* 31 characters and the terminator */

/* Handle of an object not created yet. */
constexpr uint32_t EXAMPLE_HANDLE_NONE = 0xFFFFFFFFu;

/* One DPLL of the timing device; on TARGET_DPLL also the clock-recovery
 * device and the PTP clock. */
struct exampleAppClockS {
    kvt_ParamsS *cguId;               /* engine device handle = the DPLL's device instance */
    examplePkrDeviceT pkr;            /* clock-recovery device record */
    exampleKaClockS kaClock;
    kvt_PtpClockCreateS ptpClock;     /* hwContext receives cguId at start */
    uint32_t ptpClockHandle;          /* -1 before the create */
    int32_t ifIndex;                  /* EXAMPLE_IF_INDEX_* or 0..3 */
    char ifName[EXAMPLE_IF_NAME_SIZE];
    uint32_t slave;                   /* boolean: runs as a PTP slave */
    uint32_t started;                 /* boolean */
};

struct exampleAppPortS {
    kvt_PtpPortCreateS ptpPort;       /* first word the clock handle */
    uint32_t ptpPortHandle;           /* -1 before the create */
    int32_t ifIndex;
    char ifName[EXAMPLE_IF_NAME_SIZE];
    uint32_t forceInterfaceAddrSet;   /* boolean; not supported on this board */
    uint32_t started;                 /* boolean */
};

struct exampleAppStreamS {
    kvt_ParamsS *cguId;               /* engine device handle of the stream (TARGET_DPLL's) */
    examplePkrServerT pkr;            /* clock-recovery server record */
    kvt_PtpStreamCreateS ptpStream;   /* portHandle = index of the application port */
    uint32_t ptpStreamHandle;         /* -1 before the create */
    uint32_t started;                 /* boolean */
};

/* The application object. The three arrays are owned by it: allocated
 * zeroed, one element per count, freed by the stop. */
struct exampleAppS {
    exampleAppClockS *clock;
    uint32_t clockCount;
    exampleAppPortS *port;
    uint32_t portCount;
    exampleAppStreamS *stream;
    uint32_t streamCount;
    uint32_t currentStream;           /* index of the stream being started */
};

/* ---- Data bound to PTP objects ------------------------------------------------------ */

/* A socket object of the PTP socket layer (kvt_ExamplePtpSocket.h). */
struct examplePtpSocketS;

/* The application's data bound to a PTP stream (allocated zeroed): the
 * engine hands the pointer back unchanged in the stream's event records and
 * in the transmit record. Freed on the stream-deleted event or at stop. */
struct examplePtpStreamExtDataS {
    kvt_ParamsS *cguId;               /* engine device handle of the stream's server */
    examplePtpSocketS *socket;        /* stream's own socket; NULL: the port's */
};

/* ---- Process-wide state ------------------------------------------------------------- */
extern exampleAppS gExampleApp;

/* The device instances of TARGET_DPLL, NCO_ASSIST_DPLL and SYNCE_DPLL
 * (kvt_Params0, kvt_Params1, kvt_Params2) are the board's records
 * (kvt_OrvDpllDevice.h), which the application's DPLL bring-up fills. */

/* The words below are read by the PTP clock task and the receive task while
 * the host thread writes them: each is one atomic word. */
/* 1 from the start until a stop removed everything. */
extern std::atomic<uint32_t> exampleAppRunning;
/* Reference selection in use; default 0. */
extern std::atomic<uint32_t> exampleRefSelectEnabled;
/* Reset the 1588 host registers when the DPLL clock is created; default 1. */
extern std::atomic<uint32_t> exampleAppResetHostRegs;
/* Output stream of the diagnostics printers; NULL: standard output. */
extern std::atomic<FILE *> exampleDebugOutputFile;

/* Where diagnostics print now. */
inline FILE *exampleDebugOutput(void)
{
    FILE *file = exampleDebugOutputFile.load();
    return file != nullptr ? file : stdout;
}

void exampleDebugOutputFileSet(FILE *file);
/* printf onto exampleDebugOutput(). */
int exampleDebugPrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
uint32_t exampleAppIsRunning(void);

/* A clock-recovery server id and a PTP stream handle are the same number. */
uint32_t exampleAppServerIdToStreamHandle(uint32_t serverId);
uint32_t exampleAppStreamHandleToServerId(uint32_t streamHandle);

#endif
