/* G.8265.1 telecom frequency profile: row 2 of the profile table.
 *
 * The hooks default and check the clock, stream and unicast negotiation
 * settings, keep the clock's quality level (QL) in step with its
 * grandmaster's clockClass with an optional hold-off, and build the
 * master-selection record of a candidate. The QL tables, the per-master
 * telecom data and the wait-to-restore mechanics are kvt_PtpTelecom's. */
#ifndef KVT_PTP_G8265P1_H
#define KVT_PTP_G8265P1_H

#include <cstdint>

#include "kvt_PtpClock.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpTelecom.h"
#include "kvt_Status.h"

/* The G.8265.1 run-time data of a clock (its profile state). */
struct kvt_PtpG8265p1ClockDataS {
    const kvt_PtpTelecomClassQlS *qlRow; /* the current QL */
    kvt_BooleanE outputsEnabled;         /* FALSE: squelched */
};
static_assert(sizeof(kvt_PtpG8265p1ClockDataS) <= sizeof(kvt_PtpClockProfileStateS::raw), "clock state");
kvt_PtpG8265p1ClockDataS *kvt_PtpG8265p1Data(kvt_PtpClockS *clock);

/* The master-selection record of a candidate (the candidate's profile data). */
constexpr uint32_t KVT_PTP_G8265P1_PTSF_WORDS = 2;
struct kvt_PtpG8265p1CandidateDataS {
    uint32_t ptsfMain;
    uint32_t ptsfFlags[KVT_PTP_G8265P1_PTSF_WORDS]; /* flag n at bit n % 32 of word n / 32 */
    uint32_t ptsfMasks[KVT_PTP_G8265P1_PTSF_WORDS];
    uint8_t localPriority;
    uint8_t clockClass;
    kvt_PtpClockIdentityT grandmasterIdentity;
    uint16_t stepsRemoved;
};

/* ---- Hooks ---- */
kvt_StatusE kvt_PtpG8265p1ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo);
kvt_StatusE kvt_PtpG8265p1StreamStructInit(kvt_PtpStreamCreateS *pStreamCreate);
kvt_StatusE kvt_PtpG8265p1ClockPostCreate(kvt_PtpClockS *pClock);
/* QL hold-off; always KVT_OK. */
kvt_StatusE kvt_PtpG8265p1ClockDsUpdate(kvt_PtpClockS *pClock);
kvt_StatusE kvt_PtpG8265p1ClockClassCheck(kvt_PtpClockQualityS *clockQuality, kvt_BooleanE strict);
kvt_StatusE kvt_PtpG8265p1UnicastDurationCheck(uint32_t *duration, kvt_BooleanE strict);
kvt_StatusE kvt_PtpG8265p1QueryIntervalCheck(int8_t *queryInterval, kvt_BooleanE strict);
/* Also the grant decision's check of every request a G.8265.1 clock receives. */
kvt_StatusE kvt_PtpTelecomLogIntvlCheck(uint32_t messageType, int8_t *logIntvl, kvt_BooleanE strict);
kvt_StatusE kvt_PtpG8265p1BmcaDataAdd(kvt_PtpBmcaCandidateS *candidate, void *profileData);
kvt_StatusE kvt_PtpG8265p1BmcaVpDataAdd(kvt_PtpPortS *port, void *profileData);
kvt_StatusE kvt_PtpG8265p1ClockDataShow(kvt_PtpClockS *pClock);

kvt_PtpProfileDefS kvt_PtpG8265p1ProfileRow(void);

/* ---- Application operations ---- */
kvt_StatusE kvt_PtpG8265p1ClockQlGet(uint32_t clockHandle, kvt_PtpTelecomClassQlS *ql);
kvt_StatusE kvt_PtpG8265p1SquelchEventEnable(uint32_t clockHandle, kvt_BooleanE enabled);
kvt_StatusE kvt_PtpG8265p1QlHoldOffSet(uint32_t clockHandle, uint32_t seconds);
kvt_StatusE kvt_PtpG8265p1WtrSet(uint32_t clockHandle, uint32_t seconds);
kvt_StatusE kvt_PtpTelecomClockShow(uint32_t clockHandle);
const char *kvt_PtpTelecomPtsfFlagToStr(kvt_PtsfFlagE flag);

#endif
