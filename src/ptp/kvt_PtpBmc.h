/* Default best-master comparison: the IEEE 1588 data set comparison of two
 * Announce-derived records (different grandmasters: priorities, quality and
 * identity; same grandmaster: topology), with the name of the member that
 * decided; converters between the record and the clock's default and parent
 * data sets; displays. */
#ifndef KVT_PTP_BMC_H
#define KVT_PTP_BMC_H

#include <cstdint>
#include "kvt_PtpTypes.h"
#include "kvt_Trace.h"

struct kvt_PtpDefaultDS;

/* Trace module of the comparison. */

/* What a candidate master offers, and where it was seen. */
struct kvt_PtpBmcCompareDataS {
    uint8_t grandmasterPriority1;
    uint8_t grandmasterPriority2;
    kvt_PtpClockIdentityT grandmasterIdentity;
    uint32_t clockClass;              /* only the low byte is compared */
    uint32_t clockAccuracy;
    uint32_t offsetScaledLogVariance; /* only the low 16 bits are compared */
    uint16_t stepsRemoved;            /* the Announce's stepsRemoved + 1 */
    uint32_t currentUtcOffset;
    uint32_t currentUtcOffsetValid;
    uint32_t leap59;
    uint32_t leap61;
    uint32_t timeTraceable;
    uint32_t frequencyTraceable;
    uint32_t ptpTimescale;
    uint32_t timeSource;
    uint32_t synchronizationUncertain;
    kvt_PtpPortIdentityS sender;      /* header sourcePortIdentity */
    kvt_PtpPortIdentityS receiver;    /* identity of the receiving port */
};

/* Result: positive favours the first record (A). */
typedef int32_t kvt_PtpBmcResultE;
enum : kvt_PtpBmcResultE {
    KVT_PTP_BMC_A_TOPOLOGICALLY_BETTER = 2,
    KVT_PTP_BMC_A_BETTER = 1,
    KVT_PTP_BMC_A_EQUALS_B = 0,
    KVT_PTP_BMC_B_BETTER = -1,
    KVT_PTP_BMC_B_TOPOLOGICALLY_BETTER = -2,
};

/* Optional result record of the comparisons: the result and the name of the
 * member that decided ("grandmasterPriority1", "stepsRemoved", "empty"...).
 * The reason texts are constants. */
struct kvt_PtpBmcReasonS {
    kvt_PtpBmcResultE result;
    const char *reason;
};

/* The comparison of A and B (a NULL record counts as empty, as in
 * kvt_PtpV2BmcDataSetCompareOrEmpty). A NULL result record uses the
 * calling thread's own static record. */
kvt_PtpBmcResultE kvt_PtpV2BmcDataSetComparison(const kvt_PtpBmcCompareDataS *a, const kvt_PtpBmcCompareDataS *b,
                                                kvt_PtpBmcReasonS *result);

/* Both NULL: 0; A NULL: -1; B NULL: 1; each with the reason "empty". Else
 * the comparison. */
kvt_PtpBmcResultE kvt_PtpV2BmcDataSetCompareOrEmpty(const kvt_PtpBmcCompareDataS *a, const kvt_PtpBmcCompareDataS *b,
                                                    kvt_PtpBmcReasonS *result);

/* The comparison with the static result record. */
kvt_PtpBmcResultE kvt_PtpV2BmcDataSetCompare(const kvt_PtpBmcCompareDataS *a, const kvt_PtpBmcCompareDataS *b);

/* Different grandmasters (IEEE 1588 Figure 27): -1, 0 or 1. */
kvt_PtpBmcResultE BmcDataSetCompareDiffGM(const kvt_PtpBmcCompareDataS *a, const kvt_PtpBmcCompareDataS *b,
                                          kvt_PtpBmcReasonS *result);

/* Same grandmaster (IEEE 1588 Figure 28): -2..2. */
kvt_PtpBmcResultE BmcDataSetCompareSameGM(uint16_t stepsRemovedA, const kvt_PtpPortIdentityS *senderA,
                                          const kvt_PtpPortIdentityS *receiverA, uint16_t stepsRemovedB,
                                          const kvt_PtpPortIdentityS *senderB,
                                          const kvt_PtpPortIdentityS *receiverB, kvt_PtpBmcReasonS *result);

/* The clock as its own grandmaster. */
kvt_StatusE kvt_PtpBmcCompareDataFromDefaultDs(const kvt_PtpDefaultDS *pDefaultDs, kvt_PtpBmcCompareDataS *pData);

/* The parent data set that the record describes. */
kvt_StatusE kvt_PtpBmcCompareDataToParentDs(const kvt_PtpBmcCompareDataS *pData, kvt_PtpParentDS *pParentDs);

/* TRUE for the local clock's own data seen through one of its ports: sender,
 * receiver and grandmaster identities equal, sender port 0, receiver port
 * not 0. */
kvt_BooleanE kvt_PtpBmcCompareDataIsLocal(const kvt_PtpBmcCompareDataS *pData);

/* "A TOPOLOGICALLY BETTER THAN B" ... "B TOPOLOGICALLY BETTER THAN A";
 * "INVALID BMCA RESULT" outside -2..2. */
const char *kvt_PtpBmcaResultToStr(int8_t result);

/* Traces A and B side by side, always. */
void kvt_PtpBmcDataSetDisplay(const kvt_PtpBmcCompareDataS *a, const kvt_PtpBmcCompareDataS *b);

/* The display when the module's console level is not 0 and at least level. */
void kvt_PtpBmcDataSetCompareShow(kvt_TraceModIdT modId, kvt_TraceLevelT level, const kvt_PtpBmcCompareDataS *a,
                                  const kvt_PtpBmcCompareDataS *b);

/* Traces one record, always. */
void kvt_PtpBmcCompareDataShow(const kvt_PtpBmcCompareDataS *pData);

#endif
