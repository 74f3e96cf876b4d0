/* Unicast negotiation: the per-stream contract records on both sides with
 * their states, the dispatch of received REQUEST, GRANT, CANCEL and
 * ACKNOWLEDGE_CANCEL TLVs, the handling of GRANT, CANCEL and
 * ACKNOWLEDGE_CANCEL, the once-per-second ageing, renewal, retries and
 * cancellations, and the accounting of denied and timed-out requests with
 * the master lock-out.
 *
 * A slave-side stream asks a master for unicast Sync, Announce, Delay_Resp
 * or Pdelay_Resp for a limited time (a contract): its RX contracts go IDLE
 * -> REQUESTING -> ACTIVE, are renewed from ACTIVE (the running contract
 * continues while the renewal is asked) and cancelled through CANCELLING.
 * A master-side port grants (kvt_PtpUniNegGrant), ages and cancels TX
 * contracts. Which contracts a slave stream needs comes from its unicast
 * master table entry.
 *
 * Everything here runs in the clock task (received messages, stream timer
 * expiries) with the clock mutex held; nothing locks on its own. */
#ifndef KVT_PTP_UNI_NEG_H
#define KVT_PTP_UNI_NEG_H

#include <cstdint>

#include "kvt_PtpClockTask.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpUniNegTlv.h"
#include "kvt_Status.h"

struct kvt_PtpPortS;

/* RX contract states. */
typedef uint32_t kvt_PtpContractRxStateE;
enum : kvt_PtpContractRxStateE {
    KVT_PTP_CONTRACT_RX_IDLE = 0,
    KVT_PTP_CONTRACT_RX_REQUESTING = 1,
    KVT_PTP_CONTRACT_RX_ACTIVE = 2,
    KVT_PTP_CONTRACT_RX_CANCELLING = 3,
};

/* TX contract states. */
typedef uint32_t kvt_PtpContractTxStateE;
enum : kvt_PtpContractTxStateE {
    KVT_PTP_CONTRACT_TX_IDLE = 0,
    KVT_PTP_CONTRACT_TX_ACTIVE = 1,
    KVT_PTP_CONTRACT_TX_CANCELLING = 2,
};

/* CANCEL messages sent at most (one per second) before a contract gives up. */
constexpr uint16_t KVT_PTP_UNI_NEG_CANCEL_RETRIES = 5;
/* Renewal seconds after initialisation. */
constexpr uint32_t KVT_PTP_UNI_NEG_DEFAULT_RENEWAL_SECS = 2;

const char *kvt_PtpContractRxStateToStr(uint32_t state);
const char *kvt_PtpContractTxStateToStr(uint32_t state);

/* ---- Stream set-up --------------------------------------------------------------------- */

/* Clears the four RX and four TX records, renewal seconds 2, request
 * counters from the stream's retry settings. */
void kvt_PtpV2InitUnicastStreamData(kvt_PtpStreamS *stream);
/* Requested periods and durations (Sync and Announce only when the port is
 * not in mixed mode) and the renewal seconds. */
void kvt_PtpV2SetUnicastSlaveData(kvt_PtpStreamS *stream, int8_t anncPeriod, uint32_t anncDuration, int8_t syncPeriod,
                                  uint32_t syncDuration, int8_t delayRespPeriod, uint32_t delayRespDuration,
                                  int8_t pdelayRespPeriod, uint32_t pdelayRespDuration, int32_t renewSecs);
/* Every duration non-zero and renewSecs in 2 .. (smallest duration - 5). */
kvt_StatusE kvt_PtpUniNegRenewSecsCheck(uint32_t anncDuration, uint32_t syncDuration, uint32_t delayRespDuration,
                                        uint32_t pdelayRespDuration, int32_t renewSecs);

/* ---- States ------------------------------------------------------------------------------ */
void kvt_PtpContractRxStateSet(kvt_PtpStreamS *stream, uint32_t index, uint32_t state);
void kvt_PtpContractTxStateSet(kvt_PtpStreamS *stream, uint32_t index, uint32_t state);

/* ---- Request accounting ---------------------------------------------------------------------
 * Retry settings with retries above 255 (other than 0xFFFFFFFF = for ever)
 * are refused by the stream checks; these work on the stream's settings. */
void kvt_PtpUniNegRequestCountersReset(kvt_PtpUniNegRequestCountersS *counters, const kvt_PtpStreamRetryS *retryDenial,
                                       const kvt_PtpStreamRetryS *retryTimeout);
void kvt_PtpUniNegRequestTimeout(kvt_PtpStreamS *stream, uint32_t index);
void kvt_PtpUniNegRequestDenied(kvt_PtpStreamS *stream, uint32_t index);
void kvt_PtpUniNegRequestLockout(kvt_PtpStreamS *stream, uint32_t index);
/* Resets the four request counters from the retry settings and ends a lock-out. */
void kvt_PtpUniNegLockoutClear(kvt_PtpStreamS *stream);
/* KVT_OK when retries is 0..255 or 0xFFFFFFFF; else traced, KVT_PARAMETER_INVALID. */
kvt_StatusE kvt_PtpUniNegRetryCheck(const kvt_PtpStreamRetryS *retry, const char *name);

/* ---- Stream timers and state ----------------------------------------------------------------- */
kvt_StatusE kvt_PtpV2UnicastOncePerSecond(kvt_PtpStreamS *stream);
void kvt_PtpV2UnicastQueryInterval(kvt_PtpStreamS *stream);
void kvt_PtpV2DoUnicastStreamOverallState(kvt_PtpStreamS *stream);
void kvt_PtpV2DoUnicastState(kvt_PtpStreamS *stream);
void kvt_PtpV2StopUnicastStream(kvt_PtpStreamS *stream);
/* The stream's unicast master table entry asks for Announce (TRUE without entry). */
kvt_BooleanE kvt_PtpUniNegEntryReqAnnc(const kvt_PtpStreamS *stream);

/* ---- Receive ------------------------------------------------------------------------------------
 * One negotiation TLV of a Signaling message. response starts with tlvType
 * 0; a handler that answers fills it. KVT_ERROR for a TLV of another type,
 * KVT_NOT_RUNNING for REQUEST or GRANT with negotiation disabled on the
 * port, KVT_OK for a TLV dropped (no stream, messageType not negotiable). */
kvt_StatusE kvt_PtpV2SignalUnicastNegTlvHandle(kvt_PtpTaskMsgS *rxMsg, const kvt_PtpV2SignalTlvS *tlv,
                                               kvt_PtpStreamS **ppStream, kvt_PtpPortS *port,
                                               kvt_PtpV2SignalTlvS *response);
kvt_StatusE kvt_PtpUniNegGrantHandle(kvt_PtpTaskMsgS *rxMsg, const kvt_PtpV2SignalTlvS *tlv, kvt_PtpPortS *port,
                                     kvt_PtpStreamS **ppStream, kvt_PtpV2SignalTlvS *response);
kvt_StatusE kvt_PtpUniNegCancelHandle(kvt_PtpTaskMsgS *rxMsg, const kvt_PtpV2SignalTlvS *tlv, kvt_PtpPortS *port,
                                      kvt_PtpStreamS **ppStream, kvt_PtpV2SignalTlvS *response);
kvt_StatusE kvt_PtpUniNegAckCancelHandle(kvt_PtpTaskMsgS *rxMsg, const kvt_PtpV2SignalTlvS *tlv, kvt_PtpPortS *port,
                                         kvt_PtpStreamS **ppStream, kvt_PtpV2SignalTlvS *response);

#endif
