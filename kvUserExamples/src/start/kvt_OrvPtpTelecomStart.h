/* The board's telecom start-ups: one per telecom profile (G.8275.1 over
 * UDP/IPv4 or IEEE 802.3, G.8275.2, G.8265.1) and clock role (master,
 * boundary clock, slave). Each reads the host's PTP application record
 * (OrvPtpAppS): every configured (clock, port) entry becomes one
 * application port and one PTP stream of gExampleApp; the clock-recovery
 * engine is set up for the role, the application started, and PHC 0 seeded
 * with the wall clock's seconds.
 *
 * The twelve start-ups are rows of one table of variants
 * (OrvPtpTelecomVariantS); one sequence runs them. Before anything is set
 * up the host record is checked as a whole: at most four configured
 * entries, interface names that fit the application's 31 characters, and
 * (IEEE 802.3) far-end MAC texts of exactly six hexadecimal bytes; a record
 * that fails is refused with nothing started. While a start-up's
 * application runs, calling any start-up answers that start-up's result
 * and starts nothing.
 *
 * Each start-up returns 0 on success and 1 on any failure. */
#ifndef KVT_ORV_PTP_TELECOM_START_H
#define KVT_ORV_PTP_TELECOM_START_H

#include <cstdint>

#include "kvt_ExampleMain.h"
#include "kvt_OrvPtpAppRecord.h"
#include "kvt_Status.h"

int OrvPtpTelecomPhaseG8275p1MasterIPv4(OrvPtpAppS *app);
int OrvPtpTelecomPhaseG8275p1BcIPv4(OrvPtpAppS *app);
int OrvPtpTelecomPhaseG8275p1SlaveIPv4(OrvPtpAppS *app);
int OrvPtpTelecomPhaseG8275p1MasterIEEE802_3(OrvPtpAppS *app);
int OrvPtpTelecomPhaseG8275p1BcIEEE802_3(OrvPtpAppS *app);
int OrvPtpTelecomPhaseG8275p1SlaveIEEE802_3(OrvPtpAppS *app);
int OrvPtpTelecomPhaseG8275p2Master(OrvPtpAppS *app);
int OrvPtpTelecomPhaseG8275p2Slave(OrvPtpAppS *app);
int OrvPtpTelecomPhaseG8275p2Bc(OrvPtpAppS *app);
int OrvPtpTelecomG8265Master(OrvPtpAppS *app);
int OrvPtpTelecomG8265Slave(OrvPtpAppS *app);
int OrvPtpTelecomG8265Bc(OrvPtpAppS *app);

/* Board message rates, packets a second. */
constexpr int16_t ORV_PTP_TELECOM_SYNC_PPS = 16;
constexpr int16_t ORV_PTP_TELECOM_ANNOUNCE_PPS = 8;
constexpr int16_t ORV_PTP_TELECOM_DELAY_REQ_PPS = 16;
/* Configured (clock, port) entries a start-up can carry (one application
 * port and one stream each). */
constexpr uint32_t ORV_PTP_TELECOM_MAX_ENTRIES = 4;
/* Interface names the application port holds. */
constexpr uint32_t ORV_PTP_TELECOM_IF_NAME_MAX = EXAMPLE_IF_NAME_SIZE - 1;

/* ---- The table of variants ----------------------------------------------------------- */

enum class OrvPtpTelecomFamilyE : uint8_t { G8275P1, G8275P2, G8265 };
enum class OrvPtpTelecomRoleE : uint8_t { MASTER, BOUNDARY, SLAVE };

/* One engine or example setting of the set-up (step 3), in table order. */
enum class OrvPtpTelecomSetE : uint8_t {
    END,          /* end of the list */
    ENV_START,    /* the environment start */
    IF_INDEX,     /* examplePtpInterfaceIndexSet */
    CONFIG_MODE,  /* kvt_SetPkrConfigMode */
    CONFIG_ID,    /* examplePkrSetConfigParameters */
    DEV_MODE,     /* kvt_PkrSetDevMode */
    SERVER_MODE,  /* kvt_PkrSetServerDevMode */
    PPS_A,        /* kvt_SetPps, stream 0 (Sync) */
    PPS_B,        /* kvt_SetStreamPpsB, stream 0 (Delay_Req) */
    PPS_C,        /* kvt_SetStreamPpsC, stream 0 (Announce) */
    SERVER_RATES, /* kvt_PkrSetPktRate forward 64, reverse 16 */
    MODE_LINE,    /* prints the HYBRID or the PACKET line */
};

/* A setting with its value in hybrid mode and in packet mode (the record's
 * hybridMode); ORV_PTP_TELECOM_SKIP skips it in that mode. */
constexpr int32_t ORV_PTP_TELECOM_SKIP = -1000;
struct OrvPtpTelecomSetS {
    OrvPtpTelecomSetE what;
    int32_t hybrid;
    int32_t packet;
    uint8_t group; /* 0: the settings; 1: the mode settings (their own failure line) */
};

enum class OrvPtpTelecomDenyE : uint8_t { UNCHANGED, SET_TRUE, SET_FALSE };
enum class OrvPtpTelecomAfterE : uint8_t { NONE, VIRTUAL_PORT, SLAVE_1HZ_SYNCE, CONTRACTS };
enum class OrvPtpTelecomStartCheckE : uint8_t { NO, YES, CONTRACTS };

constexpr uint32_t ORV_PTP_TELECOM_MAX_SETTINGS = 12;

struct OrvPtpTelecomVariantS {
    const char *name;
    OrvPtpTelecomFamilyE family;
    bool ieee802p3;                      /* transport: IEEE 802.3, else UDP/IPv4 */
    OrvPtpTelecomRoleE role;
    OrvPtpTelecomSetS set[ORV_PTP_TELECOM_MAX_SETTINGS]; /* step 3, in order, END-terminated */
    bool envOnlyIfSet;                   /* the environment starts only when the settings before it succeeded */
    uint16_t clockType;                  /* 0: the number of configured entries (G.8265.1) */
    uint32_t lastTimePropertiesWord;
    uint32_t appClockSlave;
    OrvPtpTelecomDenyE deny;
    uint32_t streamUnicast;
    bool delayReqAtAnnounceRate;         /* write the Announce interval as the Delay_Req one */
    OrvPtpTelecomStartCheckE startCheck;
    OrvPtpTelecomAfterE after;
    bool masterFarEnd;                   /* IPv4: the far-end address is set */
    bool narrowBanner;                   /* "%s(): Entering/Exiting" (one blank) */
    bool shortTodTail;                   /* ToD traces end with two blanks */
    bool printUnicastNeg;
    bool printPortIndex;                 /* "%s(): qorsaPortIndx=%d linuxIntfName=%s" */
    uint32_t bmcAlg;                     /* reference selection of boundary clocks and slaves */
};

/* The twelve rows, in the order of the start-ups above. */
const OrvPtpTelecomVariantS *OrvPtpTelecomVariants(uint32_t *count);
const OrvPtpTelecomVariantS *OrvPtpTelecomVariantFind(const char *name);
/* Runs a variant on the record: 0 or 1. */
int OrvPtpTelecomStart(const OrvPtpTelecomVariantS *variant, OrvPtpAppS *app);

/* The calls of the start-ups beyond the record fill, as a table (a host or
 * a test replaces them); NULL entries and a NULL table: the defaults. */
struct OrvPtpTelecomOpsS {
    kvt_StatusE (*envInit)(void);
    kvt_StatusE (*appStart)(exampleAppS *app);
    int (*masterRefSelectStart)(void);
    kvt_StatusE (*refSelectStart)(const char *who, uint32_t bmcAlg); /* prints its failure lines */
    kvt_StatusE (*virtualPortAdd)(uint32_t clockHandle, OrvPtpAppS *app, uint32_t mode);
    kvt_StatusE (*device1HzEnabledSet)(kvt_ParamsS *device, kvt_BooleanE enable);
    kvt_StatusE (*contractsRequest)(exampleAppStreamS *stream, uint32_t mask);
    kvt_StatusE (*clockTwoStepFlagSet)(uint32_t clockHandle, kvt_BooleanE flag);
    kvt_StatusE (*synceSelect)(const char *first1g, const char *second1g, const char *tenG);
    kvt_StatusE (*phcSecondsSet)(int32_t phc, uint32_t seconds);
};
void OrvPtpTelecomOpsSet(const OrvPtpTelecomOpsS *ops);
/* Forgets the running start-up (the host stopped the application). */
void OrvPtpTelecomRunningClear(void);

#endif
