/* G.8275 alternate best-master comparison.
 *
 * The telecom profiles G.8275.1 and G.8275.2 do not choose masters with the
 * default data set comparison: each candidate is described by a
 * kvt_PtpG8275BmcaDataS record and candidates are ordered in two stages,
 * first on the grandmaster's quality, priority2 and the local priority
 * (grandmasterPriority1 is fixed at 128 by these profiles and not part of
 * the record), then on the topology in the manner of the second part of
 * the IEEE 1588 data set comparison.
 *
 * Results are kvt_PtpBmcResultE values, positive when the first record (A)
 * is better. The name of the member that decided goes into the reason of
 * the caller's result record (only the reason is written), or into a
 * static record of this module when the caller gives none. */
#ifndef KVT_PTP_G8275_BMCA_H
#define KVT_PTP_G8275_BMCA_H

#include <cstdint>

#include "kvt_PtpBmc.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpFmt.h"
#include "kvt_PtpTypes.h"

struct kvt_PtpG8275BmcaDataS {
    uint32_t masterOnly;                         /* not compared */
    uint8_t localPriority;
    kvt_PtpPortIdentityS receiverPortIdentity;   /* the local port */
    kvt_PtpClockQualityS grandmasterClockQuality;
    uint8_t grandmasterPriority2;
    kvt_PtpClockIdentityT grandmasterIdentity;
    uint16_t stepsRemoved;
    kvt_PtpPortIdentityS senderPortIdentity;     /* sourcePortIdentity of the Announce */
};

/* Clock classes from which the grandmaster identity takes part in stage 1. */
constexpr uint8_t KVT_PTP_G8275_GM_ID_CLASS_MIN = 128;

/* The comparison of A and B (either may be NULL: "empty"). */
int8_t kvt_PtpBmcaG8275ProfileComparison(const kvt_PtpG8275BmcaDataS *a, const kvt_PtpG8275BmcaDataS *b,
                                         kvt_PtpBmcReasonS *result);
/* The two stages. */
int8_t kvt_PtpBmcaG8275ProfileComparisonP1(const kvt_PtpG8275BmcaDataS *a, const kvt_PtpG8275BmcaDataS *b,
                                           kvt_PtpBmcReasonS *result);
int8_t kvt_PtpBmcaG8275ProfileComparisonP2(const kvt_PtpG8275BmcaDataS *a, const kvt_PtpG8275BmcaDataS *b,
                                           kvt_PtpBmcReasonS *result);
/* ---- Records of candidates ----------------------------------------------------------
 * masterOnly and localPriority come from the stream (MASTER_ONLY mode, its
 * localPriority) or, where the stream leaves them, from its port; the
 * receiver is the local port's own identity. Each builder fills the record
 * whatever it returns; KVT_NOT_ELIGIBLE while the stream's PTSF-main (or a
 * virtual port's ptsf) is raised. */
/* A foreign master record (its stream and port must exist: KVT_INVALID_POINTER). */
kvt_StatusE kvt_PtpG8275BmcaDataAddTpPhaseData(const kvt_PtpFmtRecordS *entry, kvt_PtpG8275BmcaDataS *out);
/* The BmcaDataAdd hook: the record of a candidate of the BMCA update event. */
kvt_StatusE kvt_PtpG8275BmcaDataAdd(kvt_PtpBmcaCandidateS *candidate, void *profileData);
/* The BmcaVirtualPortAdd hook. */
kvt_StatusE kvt_PtpG8275BmcaVpDataAdd(kvt_PtpPortS *port, void *profileData);
/* A stream, from the Announce data it holds of its far end. */
kvt_StatusE kvt_PtpG8275BmcaStreamDataAdd(const kvt_PtpStreamS *stream, kvt_PtpG8275BmcaDataS *out);

/* Binds the builders and the comparison into the engine's foreign master
 * table and stream state decision (start, no clock running). */
void kvt_PtpG8275BmcaRegister(void);

/* A and B side by side (either may be NULL), always; the trace form only
 * when the module's console level is not 0 and at least level. */
void kvt_PtpBmcaG8275DataSetShow(const kvt_PtpG8275BmcaDataS *a, const kvt_PtpG8275BmcaDataS *b);
void kvt_PtpBmcaG8275DataSetTrace(kvt_TraceModIdT modId, kvt_TraceLevelT level, const kvt_PtpG8275BmcaDataS *a,
                                  const kvt_PtpG8275BmcaDataS *b);

#endif
