/* The profile table and its dispatch.
 *
 * Every profile-dependent decision of the engine goes through one table of
 * 17 rows indexed by kvt_PtpProfileE. A row names a profile and holds 33
 * hook slots, one per decision point, plus the domainNumber and
 * announceReceiptTimeout ranges. The engine never calls a hook directly: it
 * calls the dispatcher kvt_PtpProfile<Slot>, which finds the profile of the
 * object at hand, checks it, calls the row's hook when the row has one and
 * otherwise gives the generic answer. A clock's profile is fixed by its
 * create record; ports and streams use their clock's. */
#ifndef KVT_PTP_PROFILE_H
#define KVT_PTP_PROFILE_H

#include <cstdint>

#include "kvt_PtpClockCreate.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"
#include "kvt_Trace.h"

/* Row ids. */
typedef uint32_t kvt_PtpProfileE;
enum : kvt_PtpProfileE {
    KVT_PTP_PROFILE_DEFAULT_E2E = 0,
    KVT_PTP_PROFILE_DEFAULT_P2P = 1,
    KVT_PTP_PROFILE_G8265_1 = 2,
    KVT_PTP_PROFILE_G8275_1_V1 = 3,
    KVT_PTP_PROFILE_G8275_1_V2 = 4,
    KVT_PTP_PROFILE_G8275_2 = 5,
    KVT_PTP_PROFILE_C37_238_2011 = 6,
    KVT_PTP_PROFILE_C37_238_2017 = 7,
    KVT_PTP_PROFILE_802_1AS = 8,
    KVT_PTP_PROFILE_IEC_61850_9_3 = 9,
    KVT_PTP_PROFILE_IEC_62439_3_L2P2P = 10,
    KVT_PTP_PROFILE_IEC_62439_3_L3E2E = 11,
    KVT_PTP_PROFILE_AES67 = 12,
    KVT_PTP_PROFILE_SMPTE = 13,
    KVT_PTP_PROFILE_AES_R16 = 14,
    KVT_PTP_PROFILE_DEFAULT_E2E_2019 = 15,
    KVT_PTP_PROFILE_DEFAULT_P2P_2019 = 16,
    KVT_PTP_PROFILE_NUM = 17,
};

/* Objects and records the hooks work on; their modules define them. */
struct kvt_PtpClockS;
struct kvt_PtpPortS;
struct kvt_PtpStreamS;
struct kvt_PtpPortCreateS;
struct kvt_PtpStreamCreateS;
struct kvt_PtpV2MsgHeaderS;
struct kvt_PtpV2MsgS;
struct kvt_PtpV2MsgAnncS;
struct kvt_PtpBmcaCandidateS;

/* A profile's information record (constant data; InfoGet hands out a
 * pointer to it). */
constexpr uint32_t KVT_PTP_PROFILE_IDENTIFIER_LEN = 6;
struct kvt_PtpProfileInfoS {
    const char *description;
    const char *version;
    uint8_t profileIdentifier[KVT_PTP_PROFILE_IDENTIFIER_LEN];
    const char *organisation;
    const char *source;
};

/* {min, max, default} of a profile value, unsigned bytes. */
struct kvt_PtpProfileRangeS {
    uint8_t min;
    uint8_t max;
    uint8_t def;
};

/* ---- Hook types, in slot order ------------------------------------------------ */
typedef kvt_StatusE (*kvt_PtpProfileInfoGetFnT)(const kvt_PtpProfileInfoS **profileInfo);
typedef kvt_StatusE (*kvt_PtpProfileClockStructInitFnT)(kvt_PtpClockCreateS *pClockCreate);
typedef kvt_StatusE (*kvt_PtpProfilePortStructInitFnT)(kvt_PtpPortCreateS *pPortCreate);
typedef kvt_StatusE (*kvt_PtpProfileStreamStructInitFnT)(kvt_PtpStreamCreateS *pStreamCreate);
typedef kvt_StatusE (*kvt_PtpProfileClockPreCreateFnT)(kvt_PtpClockCreateS *pClockCreate, kvt_PtpClockS *pPtpClock);
typedef kvt_StatusE (*kvt_PtpProfilePortPreCreateFnT)(kvt_PtpPortCreateS *pPortCreate, kvt_PtpClockS *pPtpClock);
typedef kvt_StatusE (*kvt_PtpProfileStreamPreCreateFnT)(kvt_PtpStreamCreateS *pStreamCreate, kvt_PtpPortS *pPtpPort);
typedef kvt_StatusE (*kvt_PtpProfileClockFnT)(kvt_PtpClockS *pPtpClock);
typedef kvt_StatusE (*kvt_PtpProfilePortFnT)(kvt_PtpPortS *pPtpPort);
typedef kvt_StatusE (*kvt_PtpProfileStreamFnT)(kvt_PtpStreamS *pPtpStream);
typedef kvt_StatusE (*kvt_PtpProfileU8CheckFnT)(uint8_t *pValue, kvt_BooleanE strict);
typedef kvt_StatusE (*kvt_PtpProfileClockClassCheckFnT)(kvt_PtpClockQualityS *clockQuality, kvt_BooleanE strict);
typedef kvt_StatusE (*kvt_PtpProfileClockPriorityCheckFnT)(uint8_t *priority1, uint8_t *priority2,
                                                           kvt_BooleanE slaveOnly, kvt_BooleanE strict);
typedef kvt_StatusE (*kvt_PtpProfileStreamModeCheckFnT)(kvt_PtpStreamS *pPtpStream, uint32_t *pMode);
typedef kvt_StatusE (*kvt_PtpProfilePortMasterOnlyCheckFnT)(kvt_PtpPortS *pPtpPort, uint32_t *pMasterOnly);
typedef kvt_StatusE (*kvt_PtpProfileUnicastDurationCheckFnT)(uint32_t *duration, kvt_BooleanE strict);
typedef kvt_StatusE (*kvt_PtpProfileUnicastGrantDenyCheckFnT)(kvt_PtpClockS *pPtpClock, uint32_t *pDeny);
typedef kvt_StatusE (*kvt_PtpProfileEgressPktHeaderGetFnT)(kvt_PtpStreamS *pPtpStream, kvt_PtpV2MsgHeaderS *pHeader);
typedef kvt_StatusE (*kvt_PtpProfileAnncRxCheckFnT)(kvt_PtpStreamS *pPtpStream, kvt_PtpV2MsgS *pMsg, void *pData);
typedef kvt_StatusE (*kvt_PtpProfileAnncEgressDataGetFnT)(kvt_PtpStreamS *pPtpStream, kvt_PtpV2MsgAnncS *pAnncData);
typedef kvt_StatusE (*kvt_PtpProfileQueryIntervalCheckFnT)(int8_t *queryInterval, kvt_BooleanE strict);
typedef kvt_StatusE (*kvt_PtpProfileMsgIntervalCheckFnT)(uint32_t messageType, int8_t *pLogInterval,
                                                         kvt_BooleanE strict);
typedef kvt_StatusE (*kvt_PtpProfileBmcaDataAddFnT)(kvt_PtpBmcaCandidateS *pCandidate, void *pProfileData);
typedef kvt_StatusE (*kvt_PtpProfileBmcaVirtualPortAddFnT)(kvt_PtpPortS *pPtpPort, void *pProfileData);
typedef int8_t (*kvt_PtpProfileBmcaComparisonFnT)(const void *pA, const void *pB, void *pContext);
typedef uint32_t (*kvt_PtpProfileTlvAppendFnT)(kvt_PtpStreamS *pPtpStream, uint32_t messageType, kvt_PtpV2MsgS *pMsg,
                                               uint8_t *pTlvBuf);

/* One row of the profile table. */
struct kvt_PtpProfileDefS {
    const char *name{};
    uint32_t profileId{};
    kvt_PtpProfileInfoGetFnT infoGet{};
    kvt_PtpProfileClockStructInitFnT clockStructInit{};
    kvt_PtpProfilePortStructInitFnT portStructInit{};
    kvt_PtpProfileStreamStructInitFnT streamStructInit{};
    kvt_PtpProfileClockPreCreateFnT clockPreCreate{};
    kvt_PtpProfilePortPreCreateFnT portPreCreate{};
    kvt_PtpProfileStreamPreCreateFnT streamPreCreate{};
    kvt_PtpProfileClockFnT clockPostCreate{};
    kvt_PtpProfilePortFnT portPostCreate{};
    kvt_PtpProfileStreamFnT streamPostCreate{};
    kvt_PtpProfileClockFnT clockDsUpdate{};
    kvt_PtpProfilePortFnT portDsUpdate{};
    kvt_PtpProfileStreamFnT streamDsUpdate{};
    kvt_PtpProfileU8CheckFnT domainNumberCheck{};
    kvt_PtpProfileRangeS domainNumberRange{};
    kvt_PtpProfileClockClassCheckFnT clockClassCheck{};
    kvt_PtpProfileClockPriorityCheckFnT clockPriorityCheck{};
    kvt_PtpProfileU8CheckFnT anncReceiptTimeoutCheck{};
    kvt_PtpProfileRangeS anncReceiptTimeoutRange{};
    kvt_PtpProfileStreamModeCheckFnT streamModeCheck{};
    kvt_PtpProfilePortMasterOnlyCheckFnT portMasterOnlyCheck{};
    kvt_PtpProfileUnicastDurationCheckFnT unicastDurationCheck{};
    kvt_PtpProfileUnicastGrantDenyCheckFnT unicastGrantDenyCheck{};
    kvt_PtpProfileEgressPktHeaderGetFnT egressPktHeaderGet{};
    kvt_PtpProfileAnncRxCheckFnT anncRxCheck{};
    kvt_PtpProfileAnncEgressDataGetFnT anncEgressDataGet{};
    kvt_PtpProfileQueryIntervalCheckFnT queryIntervalCheck{};
    kvt_PtpProfileMsgIntervalCheckFnT msgIntervalCheck{};
    kvt_PtpProfileBmcaDataAddFnT bmcaDataAdd{};
    kvt_PtpProfileBmcaVirtualPortAddFnT bmcaVirtualPortAdd{};
    kvt_PtpProfileBmcaComparisonFnT bmcaComparison{};
    kvt_PtpProfileTlvAppendFnT tlvAppend{}; /* the only slot changed at run time */
    kvt_PtpProfileClockFnT clockDataShow{};
    kvt_PtpProfilePortFnT portDataShow{};
    kvt_PtpProfileStreamFnT streamDataShow{};
};

/* The row of a profile (read-only view), or NULL above 16. */
const kvt_PtpProfileDefS *kvt_PtpProfileDefGet(kvt_PtpProfileE profile);

/* ---- How the dispatchers find an object's clock --------------------------------------
 * The clock, port and stream modules own those records; they bind these
 * lookups once at start (before any object exists). Until they are bound,
 * or when a lookup gives NULL, the dispatchers of that object answer
 * KVT_NOT_INITIALISED. The two StructInit entries are the generic
 * port and stream create-record defaults that the profile's hooks adjust. */
struct kvt_PtpProfileObjectOpsS {
    kvt_PtpProfileE (*clockProfileGet)(const kvt_PtpClockS *pPtpClock); /* the clock's configured profile */
    kvt_PtpClockS *(*portClockGet)(const kvt_PtpPortS *pPtpPort);
    kvt_PtpPortS *(*streamPortGet)(const kvt_PtpStreamS *pPtpStream);
    kvt_PtpStreamS *(*candidateStreamGet)(const kvt_PtpBmcaCandidateS *pCandidate);
    kvt_StatusE (*portCreateStructInit)(kvt_PtpPortCreateS *pPortCreate);
    kvt_StatusE (*streamCreateStructInit)(kvt_PtpStreamCreateS *pStreamCreate);
};

/* Binds the lookups (copied); NULL unbinds them all. */
void kvt_PtpProfileObjectOpsSet(const kvt_PtpProfileObjectOpsS *pLinks);

/* ---- Dispatchers, in slot order ---------------------------------------------------------- */
kvt_StatusE kvt_PtpProfileInfoGet(kvt_PtpProfileE profile, const kvt_PtpProfileInfoS **profileInfo);
kvt_StatusE kvt_PtpProfileClockStructInit(kvt_PtpProfileE profile, kvt_PtpClockCreateS *pClockCreate);
kvt_StatusE kvt_PtpProfilePortStructInit(kvt_PtpProfileE profile, kvt_PtpPortCreateS *pPortCreate);
kvt_StatusE kvt_PtpProfileStreamStructInit(kvt_PtpProfileE profile, kvt_PtpStreamCreateS *pStreamCreate);
kvt_StatusE kvt_PtpProfileClockPreCreate(kvt_PtpClockCreateS *pClockCreate);
kvt_StatusE kvt_PtpProfilePortPreCreate(kvt_PtpPortCreateS *pPortCreate, kvt_PtpClockS *pPtpClock);
kvt_StatusE kvt_PtpProfileStreamPreCreate(kvt_PtpStreamCreateS *pStreamCreate, kvt_PtpPortS *pPtpPort);
kvt_StatusE kvt_PtpProfileClockPostCreate(kvt_PtpClockS *pPtpClock);
kvt_StatusE kvt_PtpProfilePortPostCreate(kvt_PtpPortS *pPtpPort);
kvt_StatusE kvt_PtpProfileStreamPostCreate(kvt_PtpStreamS *pPtpStream);
kvt_StatusE kvt_PtpProfileClockDsUpdate(kvt_PtpClockS *pPtpClock);
kvt_StatusE kvt_PtpProfilePortDsUpdate(kvt_PtpPortS *pPtpPort);
kvt_StatusE kvt_PtpProfileStreamDsUpdate(kvt_PtpStreamS *pPtpStream);
kvt_StatusE kvt_PtpProfileDomainNumberCheck(kvt_PtpProfileE profile, kvt_BooleanE strict, uint8_t *domainNumber);
kvt_StatusE kvt_PtpProfileClockClassCheck(kvt_PtpProfileE profile, kvt_BooleanE strict,
                                          kvt_PtpClockQualityS *clockQuality);
kvt_StatusE kvt_PtpProfileClockPriorityCheck(kvt_PtpProfileE profile, kvt_BooleanE strict, uint8_t *priority1,
                                             uint8_t *priority2, kvt_BooleanE slaveOnly);
kvt_StatusE kvt_PtpProfileAnncReceiptTimeoutCheck(kvt_PtpProfileE profile, kvt_BooleanE strict,
                                                  uint8_t *anncReceiptTimeout);
/* The same checks for a value that came from the network (a management
 * SET, a received Announce, a unicast negotiation request): their lines,
 * the row hooks' among them, are bounded in rate apart from those of the
 * application's own calls, so that a flood of such values cannot fill the
 * log nor hold back the line about a local mistake. */
kvt_StatusE kvt_PtpProfileDomainNumberCheckOfPeer(kvt_PtpProfileE profile, kvt_BooleanE strict, uint8_t *domainNumber);
kvt_StatusE kvt_PtpProfileAnncReceiptTimeoutCheckOfPeer(kvt_PtpProfileE profile, kvt_BooleanE strict,
                                                        uint8_t *anncReceiptTimeout);
kvt_StatusE kvt_PtpProfileClockClassCheckOfPeer(kvt_PtpProfileE profile, kvt_BooleanE strict,
                                                kvt_PtpClockQualityS *clockQuality);
kvt_StatusE kvt_PtpProfileClockPriorityCheckOfPeer(kvt_PtpProfileE profile, kvt_BooleanE strict, uint8_t *priority1,
                                                   uint8_t *priority2, kvt_BooleanE slaveOnly);
kvt_StatusE kvt_PtpProfileUnicastDurationCheckOfPeer(kvt_PtpProfileE profile, kvt_BooleanE strict, uint32_t *duration);
kvt_StatusE kvt_PtpProfileMsgIntervalCheckOfPeer(kvt_PtpProfileE profile, kvt_BooleanE strict, uint32_t messageType,
                                                 int8_t *pLogInterval);
kvt_StatusE kvt_PtpProfileStreamModeCheck(kvt_PtpStreamS *pPtpStream, uint32_t *pMode);
kvt_StatusE kvt_PtpProfilePortMasterOnlyCheck(kvt_PtpPortS *pPtpPort, uint32_t *pMasterOnly);
kvt_StatusE kvt_PtpProfileUnicastDurationCheck(kvt_PtpProfileE profile, kvt_BooleanE strict, uint32_t *duration);
kvt_StatusE kvt_PtpProfileUnicastGrantDenyCheck(kvt_PtpClockS *pPtpClock, uint32_t *pDeny);
kvt_StatusE kvt_PtpProfileEgressPktHeaderGet(kvt_PtpStreamS *pPtpStream, kvt_PtpV2MsgHeaderS *pHeader);
kvt_StatusE kvt_PtpProfileAnncRxCheck(kvt_PtpStreamS *pPtpStream, kvt_PtpV2MsgS *pMsg, void *pData);
kvt_StatusE kvt_PtpProfileAnncEgressDataGet(kvt_PtpStreamS *pPtpStream, kvt_PtpV2MsgAnncS *pAnncData);
kvt_StatusE kvt_PtpProfileQueryIntervalCheck(kvt_PtpProfileE profile, kvt_BooleanE strict, int8_t *queryInterval);
kvt_StatusE kvt_PtpProfileMsgIntervalCheck(kvt_PtpProfileE profile, kvt_BooleanE strict, uint32_t messageType,
                                           int8_t *pLogInterval);
kvt_StatusE kvt_PtpProfileBmcaDataAdd(kvt_PtpBmcaCandidateS *pCandidate, void *pProfileData);
kvt_StatusE kvt_PtpProfileBmcaVirtualPortAdd(kvt_PtpPortS *pPtpPort, void *pProfileData);
kvt_StatusE kvt_PtpProfileBmcaComparison(kvt_PtpProfileE profile, const void *pA, const void *pB, void *pContext,
                                         int8_t *pResult);
/* Bytes appended (0 when nothing is or on any failure). */
uint32_t kvt_PtpProfileTlvAppend(kvt_PtpStreamS *pPtpStream, uint32_t messageType, kvt_PtpV2MsgS *pMsg,
                                 uint8_t *pTlvBuf);
kvt_StatusE kvt_PtpProfileClockDataShow(kvt_PtpClockS *pPtpClock);
kvt_StatusE kvt_PtpProfilePortDataShow(kvt_PtpPortS *pPtpPort);
kvt_StatusE kvt_PtpProfileStreamDataShow(kvt_PtpStreamS *pPtpStream);

/* ---- Lines of the checks -----------------------------------------------------------------
 * A row's check hook knows not who asks. While an ...OfPeer dispatcher
 * or kvt_PtpProfileAnncRxCheck (a received Announce) runs,
 * kvt_PtpProfileAskedByPeer is true on its thread (else false), and
 * the hooks print their lines through these macros: as they are to the
 * application's own calls, bounded in rate (one bound per call site,
 * every line counted; kvt_Trace.h) when the network asks. */
bool kvt_PtpProfileAskedByPeer(void);
/* The bound of a line for the asker: NULL (unbounded) for the application. */
inline kvt_TraceRateS *kvt_PtpProfilePeerRate(kvt_TraceRateS *peerRate)
{
    return kvt_PtpProfileAskedByPeer() ? peerRate : nullptr;
}
#define KVT_PTP_PROFILE_TRACE_ALWAYS(format, ...)                                                                      \
    do {                                                                                                               \
        static kvt_TraceRateS kvtPeerRate_;                                                                            \
        kvt_TraceAlwaysRated(kvt_PtpProfilePeerRate(&kvtPeerRate_), format __VA_OPT__(, ) __VA_ARGS__);                \
    } while (0)
#define KVT_PTP_PROFILE_TRACE_LOG(modId, level, format, ...)                                                           \
    do {                                                                                                               \
        static kvt_TraceRateS kvtPeerRate_;                                                                            \
        kvt_TraceLogRated(kvt_PtpProfilePeerRate(&kvtPeerRate_), modId, level, format __VA_OPT__(, ) __VA_ARGS__);     \
    } while (0)

/* ---- Profile families -------------------------------------------------------------------
 * The engine's decisions that follow from the standard a profile belongs
 * to, rather than from one of the hook slots, ask these predicates; each is
 * the one place that says which rows it holds for. False above 16. */
bool kvt_PtpProfileIsG8265(kvt_PtpProfileE profile);   /* G.8265.1 (frequency, unicast) */
bool kvt_PtpProfileIsG8275(kvt_PtpProfileE profile);   /* G.8275.1 v1 and v2, G.8275.2 (phase) */
bool kvt_PtpProfileIsG8275_1(kvt_PtpProfileE profile); /* G.8275.1 v1 and v2 (full timing support) */
bool kvt_PtpProfileIs8021As(kvt_PtpProfileE profile);  /* 802.1AS */
bool kvt_PtpProfileIsC37238_2011(kvt_PtpProfileE profile);
/* The unicast telecom profiles G.8265.1 and G.8275.2: their streams carry
 * the telecom PTSF masks. */
bool kvt_PtpProfileIsTelecomUnicast(kvt_PtpProfileE profile);
/* G.8265.1, G.8275.2 and 802.1AS: an Announce receipt time-out raises PTSF
 * lossAnnounce and a used Announce clears it. */
bool kvt_PtpProfileAnncLossIsPtsf(kvt_PtpProfileE profile);

/* Binds the hook slots of a profile module's row: every slot of hooks
 * (name, profileId and the two ranges are the engine's and stay) is
 * copied, empty slots included; NULL empties them all. Call at start,
 * while no clock of the profile exists. KVT_PARAMETER_INVALID above 16. */
kvt_StatusE kvt_PtpProfileHooksSet(kvt_PtpProfileE profile, const kvt_PtpProfileDefS *hooks);

/* Replaces a row's TlvAppend hook (NULL empties the slot); KVT_PARAMETER_INVALID above 16. */
kvt_StatusE kvt_PtpProfileTlvAppendFnSet(kvt_PtpProfileE profile, kvt_PtpProfileTlvAppendFnT hook);

/* ---- Hooks of the default profiles ---------------------------------------------------------- */
kvt_StatusE kvt_PtpDefaultE2eProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo);
kvt_StatusE kvt_PtpDefaultP2pProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo);

/* 10..1000 s passes; otherwise an error trace, and with strict TRUE the
 * value becomes 300. Always KVT_OK for a valid pointer. */
kvt_StatusE kvt_PtpDefaultUnicastDurationCheck(uint32_t *duration, kvt_BooleanE strict);

constexpr uint32_t KVT_PTP_UNICAST_DURATION_MIN = 10;
constexpr uint32_t KVT_PTP_UNICAST_DURATION_MAX = 1000;
constexpr uint32_t KVT_PTP_UNICAST_DURATION_DEFAULT = 300;

#endif
