/* Message-interval limits of a profile as a table: per message type the
 * allowed log2 range and the value a clock that is not strict gets
 * instead. Rows for the media and utility profiles share this check; only
 * their tables and texts differ. */
#ifndef KVT_PTP_PROFILE_INTERVALS_H
#define KVT_PTP_PROFILE_INTERVALS_H

#include <cstdint>

#include "kvt_PtpClockCreate.h"
#include "kvt_Status.h"
#include "kvt_Trace.h"

/* One message type's rule; checked FALSE lets every value pass. */
struct kvt_PtpIntervalRuleS {
    bool checked;
    int8_t min;
    int8_t max;
    int8_t def;
};

/* The bounds of a table's two lines when the network asks (see
 * kvt_PtpProfile.h: the application's own calls print them unbounded). */
struct kvt_PtpIntervalRatesS {
    kvt_TraceRateS error;
    kvt_TraceRateS warning;
};

/* A profile's limits, indexed by messageType (0..13), the texts of its
 * refusal: error(name, value) and warning(name, value, written), and their
 * bounds (a static of the profile's own; NULL: unbounded). */
struct kvt_PtpIntervalTableS {
    kvt_PtpIntervalRuleS rule[KVT_PTP_NUM_MSG_TYPES];
    const char *errorText;
    const char *warningText;
    kvt_PtpIntervalRatesS *peerRates;
};

constexpr kvt_PtpIntervalRuleS KVT_PTP_INTERVAL_ANY = {false, 0, 0, 0};
constexpr kvt_PtpIntervalRuleS kvt_PtpIntervalRange(int8_t min, int8_t max, int8_t def)
{
    return {true, min, max, def};
}

/* NULL interval: "Invalid pointer: log2MsgInterval", KVT_INVALID_POINTER.
 * A value outside its range: strict, the error text (module 14, level 1)
 * and KVT_PARAMETER_INVALID; otherwise the warning text and the default
 * written. The lines are bounded by the table's peerRates while the
 * network asks. Message types above 13 and unchecked ones pass. */
kvt_StatusE kvt_PtpIntervalTableCheck(const kvt_PtpIntervalTableS &table, uint32_t messageType,
                                      int8_t *log2MsgInterval, kvt_BooleanE strict);

#endif
