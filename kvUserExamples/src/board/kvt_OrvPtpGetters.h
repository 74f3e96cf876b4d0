/* Board PTP getters: the PTP engine's data in the board's numbering (clock
 * 1..4, port 1..16 as in the host's OrvPtpAppS record). The stream that
 * serves a (clock, port) is found the same way by the counter getter and
 * the counter clear. */
#ifndef KVT_ORV_PTP_GETTERS_H
#define KVT_ORV_PTP_GETTERS_H

#include <cstddef>
#include <cstdint>

#include "kvt_OrvPtpAppRecord.h"
#include "kvt_PtpStream.h"
#include "kvt_Status.h"

/* Message counters of one group. */
struct kvt_OrvPtpMsgStatsS {
    uint32_t rx;
    uint32_t dropped; /* received minus accepted */
    uint32_t lost;
    uint32_t tx;
};

/* The counters of the stream that serves a (clock, port). */
struct kvt_OrvPtpPortStatsS {
    uint32_t reserved; /* stays 0 */
    uint32_t txTotal;
    uint32_t rxTotal;
    kvt_OrvPtpMsgStatsS announce;
    kvt_OrvPtpMsgStatsS signaling;
    kvt_OrvPtpMsgStatsS followUp;
    kvt_OrvPtpMsgStatsS sync;
    kvt_OrvPtpMsgStatsS delayReq;
    kvt_OrvPtpMsgStatsS delayResp;
    kvt_OrvPtpMsgStatsS pdelayReq;
    kvt_OrvPtpMsgStatsS pdelayRespFollowUp;
    kvt_OrvPtpMsgStatsS pdelayResp;
    kvt_OrvPtpMsgStatsS management;
};
static_assert(sizeof(kvt_OrvPtpPortStatsS) == 43 * 4);

/* Clears the record and fills it from the stream's counters; the counter
 * read's failure is returned. */
kvt_StatusE kvt_OrvFillPtpPortStats(kvt_PtpStreamHandleT streamHandle, kvt_OrvPtpPortStatsS *stats);

/* The getter and the clear pick the same stream: for a master (not a
 * boundary clock) of profile 2 or 5 the first stream with a far-end
 * address, else the stream whose far-end address text equals the entry's
 * ptpAppRemMC. KVT_ERROR for a number out of range, a NULL record or
 * getter output, an entry without a configured stream, a transport other
 * than 0 and 2, or no matching stream (the clear traces it too). */
kvt_StatusE kvt_OrvGetPtpPortStats(OrvPtpAppS *app, uint32_t clockNum, uint32_t portNum, kvt_OrvPtpPortStatsS *stats);
kvt_StatusE kvt_OrvClearPtpPortStats(OrvPtpAppS *app, uint32_t clockNum, uint32_t portNum);

/* Address texts: the first six bytes as "%02X:..", the first four as
 * "%d.%d.%d.%d" (buffer of at least 18 and 16 bytes). */
void kvt_OrvPortAddrToMacStr(const uint8_t *addressField, char *text);
void kvt_OrvPortAddrToIPv4Str(const uint8_t *addressField, char *text);

/* ---- data sets ---- */

/* kvt_OrvGetPtpDataSet type 0: the default data set. */
struct kvt_OrvPtpDefaultDsS {
    uint32_t twoStepFlag;
    uint8_t clockIdentity[8];
    uint16_t numberPorts; /* 0 is given as 1 */
    uint8_t clockClass;
    uint8_t clockAccuracy;
    uint16_t offsetScaledLogVariance;
    uint8_t priority1;
    uint8_t priority2;
    uint8_t domainNumber;
    uint32_t slaveOnly;
};

/* Type 1: the current data set; the two times are scaled nanoseconds
 * (ns x 2^16) as two words, low word first, 0 when not valid. */
struct kvt_OrvPtpCurrentDsS {
    uint16_t stepsRemoved;
    uint32_t offsetFromMaster[2];
    uint32_t meanPathDelay[2];
};

/* Type 2: the time properties. */
struct kvt_OrvPtpTimePropertiesDsS {
    uint32_t currentUtcOffsetValid;
    int16_t currentUtcOffset;
    uint32_t leap59;
    uint32_t leap61;
    uint32_t timeTraceable;
    uint32_t frequencyTraceable;
    uint32_t ptpTimescale;
    uint8_t timeSource;
};

/* Type 3: the parent data set. */
struct kvt_OrvPtpParentDsS {
    uint8_t parentClockIdentity[8];
    uint16_t parentPortNumber;
    uint32_t parentStats;
    uint16_t observedParentOffsetScaledLogVariance;
    uint32_t observedParentClockPhaseChangeRate;
    uint8_t grandmasterIdentity[8];
    uint8_t grandmasterClockClass;
    uint8_t grandmasterClockAccuracy;
    uint16_t grandmasterOffsetScaledLogVariance;
    uint8_t grandmasterPriority1;
    uint8_t grandmasterPriority2;
};

enum kvt_OrvPtpDataSetTypeE : uint32_t {
    KVT_ORV_PTP_DS_DEFAULT = 0,
    KVT_ORV_PTP_DS_CURRENT = 1,
    KVT_ORV_PTP_DS_TIME_PROPERTIES = 2,
    KVT_ORV_PTP_DS_PARENT = 3,
};

/* Copies data set `type` (0..3, the records above) of engine clock
 * clockNum - 1 into out; the fields of the record are written one by one,
 * the rest of the caller's memory is left. The port number is only
 * range-checked; the first argument is not read. KVT_ERROR for NULL out, a type
 * above 3, a number out of range or no such engine clock. The copy is
 * taken under the clock mutex. */
kvt_StatusE kvt_OrvGetPtpDataSet(const void *unused, uint32_t clockNum, uint32_t portNum, uint32_t type, void *out);

/* kvt_OrvGetPtpPortDataSet's record: engine values and the host's bytes
 * of the (clock, port) entry; the reserved bytes are left as they were. */
struct kvt_OrvPtpPortDataSetS {
    uint32_t reserved0;
    uint16_t portNumber;                           /* the board's port number passed in */
    uint8_t reserved1[2];
    uint32_t portState;                            /* IEEE 1588 port state */
    uint8_t portCfg[KVT_ORV_PTP_APP_PORT_CFG_LEN]; /* the host's block, unchanged */
    uint8_t portCfgTail0;                          /* the host's byte after the block */
    uint8_t reserved2[7];
    uint8_t peerMeanPathDelay[8];                  /* scaled ns, little-endian */
    uint8_t portCfgTail1[3];                       /* the host's next three bytes */
    uint8_t reserved3;
    uint32_t delayMechanism;
    uint8_t versionNumber;
};
static_assert(offsetof(kvt_OrvPtpPortDataSetS, portCfg) == 12);
static_assert(offsetof(kvt_OrvPtpPortDataSetS, peerMeanPathDelay) == 184);
static_assert(offsetof(kvt_OrvPtpPortDataSetS, delayMechanism) == 196);
static_assert(offsetof(kvt_OrvPtpPortDataSetS, versionNumber) == 200);

/* Fills out from engine port (clock - 1) x 4 + (port - 1) (handles above 3
 * do not exist) and the host's (clock, port) entry of app, under the clock
 * mutex. KVT_ERROR for a NULL record or out, a number out of range or no
 * such engine port. */
kvt_StatusE kvt_OrvGetPtpPortDataSet(OrvPtpAppS *app, uint32_t clockNum, uint32_t portNum,
                                     kvt_OrvPtpPortDataSetS *out);

#endif
