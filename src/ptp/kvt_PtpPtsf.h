/* Packet-timing-signal-fail (PTSF) flags.
 *
 * Every stream carries 48 PTSF flags, each with an enable mask bit; a flag
 * is effective when it is raised and its mask bit is set. Raw flags feed
 * eight derived flags; PTSF-main (37) says whether the stream may serve as
 * a timing reference at all. The module keeps the flags of all streams in
 * one table, re-evaluates the derived flags whenever an input changes,
 * raises and clears the board's NOT_FREQ_LOCK and NOT_PHASE_LOCK alarms,
 * and calls one application callback per flag.
 *
 * Threads: the flag and mask table is written only under the PTSF mutex;
 * callbacks, derived-flag evaluation and alarm posts run after the mutex has
 * been given, in the thread that made the change. Reads take no lock. A
 * callback may change other flags. kvt_PtsfInit and kvt_PtsfClose must not
 * run while other threads use the module. */
#ifndef KVT_PTP_PTSF_H
#define KVT_PTP_PTSF_H

#include <cstdint>

#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

typedef uint32_t kvt_PtsfFlagE;
enum : kvt_PtsfFlagE {
    KVT_PTSF_USER = 0,
    KVT_PTSF_QL_TOO_LOW = 1,
    KVT_PTSF_LOS_FROM_PHY = 2,
    KVT_PTSF_WAIT_TO_RESTORE_ACTIVE = 3,
    KVT_PTSF_RETRY_ATTEMPTS_FAIL = 4,
    KVT_PTSF_ANNOUNCE_REJECTED = 5,
    KVT_PTSF_SYNC_REJECTED = 6,
    KVT_PTSF_DELAY_RESP_REJECTED = 7,
    KVT_PTSF_PDELAY_RESP_REJECTED = 8,
    KVT_PTSF_ANNOUNCE_RATE_TOO_LOW = 9,
    KVT_PTSF_SYNC_RATE_TOO_LOW = 10,
    KVT_PTSF_DELAY_RESP_RATE_TOO_LOW = 11,
    KVT_PTSF_PDELAY_RESP_RATE_TOO_LOW = 12,
    KVT_PTSF_LOSS_ANNOUNCE = 13,
    KVT_PTSF_LOSS_SYNC = 14,
    KVT_PTSF_LOSS_FOLLOW_UP = 15,
    KVT_PTSF_LOSS_SYNC_OR_FOLLOW_UP = 16,
    KVT_PTSF_LOSS_DELAY_RESP = 17,
    KVT_PTSF_LOSS_PDELAY_RESP = 18,
    KVT_PTSF_LOSS_PDELAY_FOLLOW_UP = 19,
    KVT_PTSF_PACKET_REJECT_RESET = 20,
    KVT_PTSF_LOSS_TIME_STAMPS = 21,
    KVT_PTSF_LOCAL_TIME_INACCURACY_EXCEEDED = 22,
    KVT_PTSF_NETWORK_TIME_INACCURACY_EXCEEDED = 23,
    KVT_PTSF_PULL_IN_RANGE_OOR = 24,
    KVT_PTSF_PDV_FREQ_METRIC_FAIL = 25,
    KVT_PTSF_FREQ_VAR_TOO_HIGH = 26,
    KVT_PTSF_NOT_FREQ_LOCK = 27,
    KVT_PTSF_PDV_PHASE_METRIC_FAIL = 28,
    KVT_PTSF_PHASE_VAR_TOO_HIGH = 29,
    KVT_PTSF_NOT_PHASE_LOCK = 30,
    KVT_PTSF_MISC = 31,     /* derived */
    KVT_PTSF_CONTRACT = 32, /* derived */
    KVT_PTSF_TIMEOUT = 33,  /* derived */
    KVT_PTSF_UNUSABLE = 34, /* derived */
    KVT_PTSF_FREQUENCY = 35, /* derived */
    KVT_PTSF_PHASE = 36,    /* derived */
    KVT_PTSF_MAIN = 37,     /* derived */
    KVT_PTSF_PDELAY_MULTIPLE_RESPONSES_RECEIVED = 38,
    KVT_PTSF_PDELAY_ABOVE_THRESHOLD = 39,
    KVT_PTSF_PDELAY_ALLOWED_LOST_RESPONSES = 40,
    KVT_PTSF_AS_CAPABLE = 41, /* derived */
    KVT_PTSF_PDELAY_RATIO_INVALID = 42,
    KVT_PTSF_NO_ACTIVE_CONTRACT_ANNOUNCE = 43,
    KVT_PTSF_NO_ACTIVE_CONTRACT_SYNC = 44,
    KVT_PTSF_NO_ACTIVE_CONTRACT_DELAY_RESP = 45,
    KVT_PTSF_NO_ACTIVE_CONTRACT_PEER_DELAY_RESP = 46,
    KVT_PTSF_MANUAL_LOCKOUT = 47,
    KVT_PTSF_NUM_FLAGS = 48,
};

struct kvt_PtsfConfigS {
    uint32_t maxStreams; /* rows of the table, one per stream handle; 128 */
};

/* What a callback is given. value = flag AND mask after the change. */
struct kvt_PtsfCallbackDataS {
    kvt_PtpStreamHandleT streamHandle;
    kvt_PtsfFlagE flag;
    uint32_t value;
};
typedef void (*kvt_PtsfCallbackFnT)(const kvt_PtsfCallbackDataS *pData);

/* When a flag's callback runs:
 * 0 on every effective change (a flag change while the mask bit is set, or
 *   a mask change while the flag is raised);
 * 1 on every flag change, masked or not, never on a mask change;
 * 2 on every flag change and every mask change. */
typedef uint32_t kvt_PtsfFireStyleE;
enum : kvt_PtsfFireStyleE {
    KVT_PTSF_FIRE_EFFECTIVE = 0,
    KVT_PTSF_FIRE_FLAG_CHANGE = 1,
    KVT_PTSF_FIRE_ANY_CHANGE = 2,
};
struct kvt_PtsfCallbackOptionsS {
    kvt_PtsfFireStyleE fireStyle;
};

constexpr uint32_t KVT_PTSF_DEFAULT_MAX_STREAMS = 128;

kvt_StatusE kvt_PtsfConfigStructInit(kvt_PtsfConfigS *pConfig);

/* Sets the module up: clears callbacks, makes the zeroed table and the PTSF
 * mutex. A second init replaces the first one's table (flags, masks and
 * callbacks are cleared). */
kvt_StatusE kvt_PtsfInit(const kvt_PtsfConfigS *pConfig);

/* Deletes the mutex and frees the table. */
kvt_StatusE kvt_PtsfClose(void);

/* Flag and mask operations. Bad arguments (module not set up, stream handle
 * not below maxStreams, flag above 47) are traced and change nothing;
 * getters then answer 0. Any non-zero value raises or enables. */
void kvt_PtsfFlagSet(kvt_PtpStreamHandleT streamHandle, kvt_PtsfFlagE flag, uint32_t value);
void kvt_PtsfFlagSetAll(kvt_PtpStreamHandleT streamHandle, uint32_t value);
uint32_t kvt_PtsfFlagGet(kvt_PtpStreamHandleT streamHandle, kvt_PtsfFlagE flag);
uint32_t kvt_PtsfFlagGetAndMask(kvt_PtpStreamHandleT streamHandle, kvt_PtsfFlagE flag);
void kvt_PtsfMaskSet(kvt_PtpStreamHandleT streamHandle, kvt_PtsfFlagE flag, uint32_t enable);
void kvt_PtsfMaskSetAll(kvt_PtpStreamHandleT streamHandle, uint32_t enable);
uint32_t kvt_PtsfMaskGet(kvt_PtpStreamHandleT streamHandle, kvt_PtsfFlagE flag);

/* One callback per flag (a later one replaces the earlier; NULL removes
 * it). KVT_OK, KVT_NOT_RUNNING before init, KVT_PARAMETER_INVALID for a flag
 * above 47 or a fireStyle above 2 (nothing changed). */
kvt_StatusE kvt_PtsfCallbackSet(kvt_PtsfFlagE flag, kvt_PtsfCallbackFnT callback);
kvt_StatusE kvt_PtsfCallbackSetWithOptions(kvt_PtsfFlagE flag, kvt_PtsfCallbackFnT callback,
                                           const kvt_PtsfCallbackOptionsS *pOptions);
kvt_StatusE kvt_PtsfCallbackOptionsStructInit(kvt_PtsfCallbackOptionsS *pOptions);

/* The alarm raiser of the frequency and phase evaluations, registered by
 * the board's alarm engine when it starts (NULL: no alarms). It is called
 * with the stream, the derived flag (KVT_PTSF_FREQUENCY or KVT_PTSF_PHASE)
 * and the value the evaluation is about to give it, one evaluation at a
 * time, and decides through its hysteresis whether to raise or clear. */
typedef void (*kvt_PtsfAlarmFnT)(kvt_PtpStreamHandleT streamHandle, kvt_PtsfFlagE derived, uint32_t value);
void kvt_PtsfAlarmFnSet(kvt_PtsfAlarmFnT fn);

/* The flag's name; "(invalid)" above 47. */
const char *kvt_PtsfFlagToStr(kvt_PtsfFlagE flag);

#endif
