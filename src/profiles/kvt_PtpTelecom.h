/* Telecom profile common data.
 *
 * Every unicast master of a port running a telecom profile carries a small
 * block of telecom data in its unicast master table entry: the master's
 * quality level (QL) as the G.8265.1 mapping of its clockClass, its local
 * priority, per-message loss monitors that raise the stream's PTSF loss
 * flags when a message flow stops, and the wait-to-restore (WTR) state that
 * keeps a restored master out of selection for a while. This module holds
 * that block, the QL tables and their conversions, and binds its
 * operations into the engine's unicast master table and foreign master
 * table at start (kvt_PtpTelecomRegister). */
#ifndef KVT_PTP_TELECOM_H
#define KVT_PTP_TELECOM_H

#include <cstdint>

#include "kvt_PtpStream.h"
#include "kvt_PtpUmt.h"
#include "kvt_Status.h"

/* ---- Quality levels ---------------------------------------------------------------- */
typedef uint32_t kvt_PtpTelecomQlE;
enum : kvt_PtpTelecomQlE {
    KVT_PTP_TELECOM_QL_UNDEF = 0,
    KVT_PTP_TELECOM_QL_PRC = 1,
    KVT_PTP_TELECOM_QL_SSU_A = 2,
    KVT_PTP_TELECOM_QL_SSU_B = 3,
    KVT_PTP_TELECOM_QL_SEC = 4,
    KVT_PTP_TELECOM_QL_DNU = 5,
    KVT_PTP_TELECOM_QL_PRS = 6,
    KVT_PTP_TELECOM_QL_STU = 7,
    KVT_PTP_TELECOM_QL_ST2 = 8,
    KVT_PTP_TELECOM_QL_TNC = 9,
    KVT_PTP_TELECOM_QL_ST3E = 10,
    KVT_PTP_TELECOM_QL_ST3 = 11,
    KVT_PTP_TELECOM_QL_SMC = 12,
    KVT_PTP_TELECOM_QL_ST4 = 13,
    KVT_PTP_TELECOM_QL_PROV = 14,
    KVT_PTP_TELECOM_QL_DUS = 15,
    KVT_PTP_TELECOM_QL_UNK = 16,
    KVT_PTP_TELECOM_QL_INV0 = 17, /* QL-INV0 .. QL-INV15 are 17 .. 32 */
    KVT_PTP_TELECOM_QL_FAILED = 33,
    KVT_PTP_TELECOM_QL_NUM = 34,
};

/* The QL of an SSM code in the three synchronization network options. */
struct kvt_PtpTelecomClassQlS {
    uint32_t ssmCode; /* 255 = none */
    kvt_PtpTelecomQlE qlOptionI;
    kvt_PtpTelecomQlE qlOptionII;
    kvt_PtpTelecomQlE qlOptionIII;
};

/* The G.8265.1 mapping of clockClass to QL: rows 0..15 the even classes 80
 * to 110, row 16 class 255, row 17 every other class. */
constexpr uint32_t KVT_PTP_G8265P1_QL_ROWS = 18;
constexpr uint32_t KVT_PTP_G8265P1_QL_ROW_255 = 16;
constexpr uint32_t KVT_PTP_G8265P1_QL_ROW_DEFAULT = 17;
extern const kvt_PtpTelecomClassQlS kvt_PtpG8265p1QlTbl[KVT_PTP_G8265P1_QL_ROWS];

/* "QL-undef" .. "QL-FAILED"; "ERROR" for 34 and above. */
const char *kvt_PtpTelecomQlToStr(kvt_PtpTelecomQlE ql);
/* The row of a clockClass (never NULL). */
const kvt_PtpTelecomClassQlS *kvt_PtpTelecomClassToQlRow(uint8_t clockClass);
/* Row number 0..17 of a row of the table (17 for anything else). */
uint32_t kvt_PtpTelecomQlRowIndex(const kvt_PtpTelecomClassQlS *row);
/* SSM code 0..15 -> clockClass; others: a trace and KVT_PARAMETER_INVALID. */
kvt_StatusE kvt_PtpTelecomSsmToClockClass(uint32_t ssmCode, uint8_t *clockClass);

/* ---- Telecom data of a unicast master entry ---------------------------------------------- */
struct kvt_PtpTelecomLossMonS {
    uint8_t timeout;    /* seconds; 0 = off */
    uint32_t lastCount; /* accepted count at the last check */
    uint8_t countdown;  /* seconds */
};
struct kvt_PtpTelecomCountdownS {
    uint8_t timeout;
    uint8_t countdown;
};
struct kvt_PtpTelecomUmtEntryDataS {
    uint8_t localPriority;
    const kvt_PtpTelecomClassQlS *qlRow;
    uint8_t clockClass;
    uint16_t stepsRemoved;
    kvt_PtpTelecomLossMonS sync;           /* PTSF lossSync (14) */
    kvt_PtpTelecomLossMonS followUp;       /* lossFollowUp (15) */
    kvt_PtpTelecomCountdownS syncOrFollowUp; /* lossSyncOrFollowUp (16) */
    kvt_PtpTelecomLossMonS delayResp;      /* lossDelayResp (17) */
    kvt_PtpTelecomLossMonS pdelayResp;     /* lossPdelayResp (18) */
    kvt_PtpTelecomLossMonS pdelayFollowUp; /* lossPdelayFollowUp (19) */
    struct {
        uint8_t reload;
        uint8_t countdown;
    } lossTimeStamps;                      /* lossTimeStamps (21) */
    uint32_t wtrRemaining;
    uint32_t wtrActive;
    uint32_t wtrArmed;
};
static_assert(sizeof(kvt_PtpTelecomUmtEntryDataS) <= KVT_PTP_UMT_TELECOM_DATA_BYTES,
              "the telecom data must fit in the entry's telecom area");
constexpr uint8_t KVT_PTP_TELECOM_LOSS_TIME_STAMPS_SEC = 30;

/* The telecom data held in an entry's area. */
kvt_PtpTelecomUmtEntryDataS *kvt_PtpTelecomDataOf(kvt_PtpTelecomUmtEntryDataU *area);
const kvt_PtpTelecomUmtEntryDataS *kvt_PtpTelecomDataOf(const kvt_PtpTelecomUmtEntryDataU *area);

/* kvt_PtpTelecomUmtEntryConfigStructInit (the defaults) is the unicast
 * master table's. Every configuration is accepted. */
kvt_StatusE kvt_PtpTelecomUmtEntryConfigCheck(const kvt_PtpTelecomUmtEntryConfigS *config);
/* Clears the block, then the local priority, the default QL row, each loss
 * timeout with its countdown, lossTimeStamps 30/30, WTR off. */
void kvt_PtpTelecomUmtEntryConfigApply(const kvt_PtpTelecomUmtEntryConfigS *config, kvt_PtpTelecomUmtEntryDataS *data);
/* An Announce on the entry's stream: the QL row of clockClass and the two values. */
void kvt_PtpTelecomBmcaDataUpdate(kvt_PtpTelecomUmtEntryDataS *data, uint8_t clockClass, uint16_t stepsRemoved);
/* The least loss timeout a granted log2 interval allows: 1 s below 0, else
 * twice the interval, at most 255. Intervals of 7 and more give 255 (no
 * shift past the word). */
uint8_t kvt_PtpTelecomLeastTimeout(int8_t logInterval);
/* A grant received: raises the loss timeouts of the granted type to the
 * least timeout and reloads their running countdowns. */
void kvt_PtpTelecomMsgTimeoutCheck(kvt_PtpTelecomUmtEntryDataS *data, uint32_t messageType, int8_t logInterval,
                                   const kvt_PtpTelecomUmtEntryConfigS *config);
/* A two-step pair completed on the stream: its entry's Sync-or-Follow_Up
 * countdown is reloaded (a stream without an entry is left alone). */
void kvt_PtpTelecomSyncOrFollowUpTimeoutReload(kvt_PtpStreamS *stream);
/* TRUE without an entry, or when the entry's QL (option I) is neither
 * QL-DNU nor QL-DUS. */
kvt_BooleanE kvt_PtpTelecomStreamUmtCheck(const kvt_PtpStreamS *stream);
/* The once-per-second loss monitors of the stream's entry. */
void kvt_PtpTelecomLossCheck(kvt_PtpStreamS *stream, kvt_PtpTelecomUmtEntryDataS *data);

/* ---- Wait-to-restore ------------------------------------------------------------------------ */
void kvt_PtpG8265p1WtrArm(kvt_PtpTelecomUmtEntryDataS *data);
void kvt_PtpG8265p1WtrStart(uint32_t streamHandle, kvt_PtpTelecomUmtEntryDataS *data, uint32_t seconds);
void kvt_PtpG8265p1WtrTick(uint32_t streamHandle, kvt_PtpTelecomUmtEntryDataS *data);
kvt_BooleanE kvt_PtpG8265p1WtrExpired(const kvt_PtpTelecomUmtEntryDataS *data);
kvt_BooleanE kvt_PtpG8265p1WtrActiveGet(const kvt_PtpTelecomUmtEntryDataS *data);
void kvt_PtpG8265p1WtrActiveClear(kvt_PtpTelecomUmtEntryDataS *data);

/* ---- Registration ---------------------------------------------------------------------------
 * Binds the telecom operations into the unicast master table, the foreign
 * master table and the Sync/Follow_Up pairing of the engine. Call at start,
 * while no clock runs. */
void kvt_PtpTelecomRegister(void);

#endif
