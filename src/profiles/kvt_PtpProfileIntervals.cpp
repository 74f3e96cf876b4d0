/* Table-driven message-interval check of the profiles. */
#include "kvt_PtpProfileIntervals.h"

#include "kvt_Error.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpProfile.h"
#include "kvt_Trace.h"

kvt_StatusE kvt_PtpIntervalTableCheck(const kvt_PtpIntervalTableS &table, uint32_t messageType,
                                      int8_t *log2MsgInterval, kvt_BooleanE strict)
{
    KVT_CHECK_POINTER(log2MsgInterval);
    // Larger types have no row in rule[], so this test must come before the lookup below.
    if (messageType >= KVT_PTP_NUM_MSG_TYPES)
        return KVT_OK;
    const kvt_PtpIntervalRuleS &r = table.rule[messageType];
    const int8_t v = *log2MsgInterval;
    // With the SMPTE table, Sync 0 lies outside -7 to -1: strict keeps the 0 and fails, otherwise
    // -3 is written and the call succeeds.
    if (!r.checked || (v >= r.min && v <= r.max))
        return KVT_OK;
    const char *name = kvt_PtpV2MsgTypeToStr(messageType);
    kvt_PtpIntervalRatesS *rates = table.peerRates;
    if (strict != KVT_FALSE) {
        // A table without peerRates hands on nullptr, since there is no structure whose member
        // address could be taken.
        kvt_TraceLogRated(kvt_PtpProfilePeerRate(rates != nullptr ? &rates->error : nullptr), KVT_TRACE_MOD_PTP, 1,
                          table.errorText, kvt_W(name), kvt_W(v));
        return KVT_PARAMETER_INVALID;
    }
    kvt_TraceLogRated(kvt_PtpProfilePeerRate(rates != nullptr ? &rates->warning : nullptr), KVT_TRACE_MOD_PTP, 1,
                      table.warningText, kvt_W(name), kvt_W(v), kvt_W(r.def));
    *log2MsgInterval = r.def;
    return KVT_OK;
}
