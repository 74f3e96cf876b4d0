/*
 * Ranks two candidate masters and says which one wins, by how strong a margin and which member
 * settled it. kvt_PtpV2BmcDataSetComparison is the hub: missing records go to
 * kvt_PtpV2BmcDataSetCompareOrEmpty, records with different grandmasters or from the local clock
 * to BmcDataSetCompareDiffGM, the rest to BmcDataSetCompareSameGM. These leave through finish,
 * which fills the caller's result record or, when none is given, one kept per thread. The
 * converters build a record from the clock's own data set and turn a record into a parent data
 * set. Records are read in place without a lock, so they must not change during a call.
 */
#include "kvt_PtpBmc.h"

#include <array>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpUtil.h"

namespace {


/* The result record of callers that pass none; one per thread so that the
 * clock task and the application's reference selection never share it. */
thread_local kvt_PtpBmcReasonS staticResult{0, "unknown"};

// Writes value and reason together and hands the value back, so a comparison can return in one
// statement and the record always agrees with the return value. The result pointer must not be
// NULL; callers first replace a NULL with staticResult.
kvt_PtpBmcResultE finish(kvt_PtpBmcReasonS *result, kvt_PtpBmcResultE value, const char *reason)
{
    result->result = value;
    result->reason = reason;
    return value;
}

/* 1 when a is lower (better), -1 when b is, 0 when equal. */
template <class T>
int lowerIsBetter(T a, T b)
{
    // Compares instead of subtracting, because the difference of two unsigned values would wrap.
    // With a = 128 and b = 200 the result is 1, in favour of A.
    return a < b ? 1 : (a > b ? -1 : 0);
}

// Orders identities by value: -1 when a is lower. This is the opposite sign to lowerIsBetter, so a
// caller that wants "lower wins" has to negate it or test for < 0.
int identityOrder(const kvt_PtpClockIdentityT a, const kvt_PtpClockIdentityT b)
{
    // memcmp compares unsigned bytes from the first one on, and only the sign of its result is
    // defined. It is reduced to -1, 0 or 1 because BmcDataSetCompareDiffGM returns the negated
    // value as a comparison result.
    const int c = memcmp(a, b, KVT_PTP_CLOCK_IDENTITY_LEN);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

constexpr const char *ASTERISKS = "**********************************";
constexpr const char *UNDERLINE = "  ********                 ************                             ************";

// The format must take a string, a number, a string and a number, in that order.
void sideBySideIdentity(const char *format, const kvt_PtpClockIdentityT a, uint16_t portA,
                        const kvt_PtpClockIdentityT b, uint16_t portB)
{
    // Two buffers are needed because both texts are arguments of the same trace call; with a
    // shared one, the second conversion would overwrite the first.
    char ta[KVT_PTP_CLOCK_IDENTITY_STR_LEN];
    char tb[KVT_PTP_CLOCK_IDENTITY_STR_LEN];
    kvt_TraceAlways(format, kvt_W(kvt_PtpClockIdentityToStr(a, ta, sizeof ta)), kvt_W(portA),
                    kvt_W(kvt_PtpClockIdentityToStr(b, tb, sizeof tb)), kvt_W(portB));
}

} // namespace

const char *kvt_PtpBmcaResultToStr(int8_t result)
{
    static constexpr std::array<const char *, 5> names = {
        "B TOPOLOGICALLY BETTER THAN A", "B BETTER THAN A", "A EQUALS B", "A BETTER THAN B",
        "A TOPOLOGICALLY BETTER THAN B",
    };
    // The range test has to come before the lookup, since result + 2 is the array index: -2 gives
    // 0, 1 gives 3 ("A BETTER THAN B") and 2 gives 4.
    if (result < -2 || result > 2)
        return "INVALID BMCA RESULT";
    return names[static_cast<size_t>(result + 2)];
}

kvt_PtpBmcResultE BmcDataSetCompareDiffGM(const kvt_PtpBmcCompareDataS *a, const kvt_PtpBmcCompareDataS *b,
                                          kvt_PtpBmcReasonS *result)
{
    kvt_PtpBmcReasonS &r = result != nullptr ? *result : staticResult;
    kvt_TraceLog(KVT_TRACE_MOD_PTP_BMC, 3, "BmcDataSetCompareDiffGM: Figure 27 Algorithm (Part 1)");
    r.reason = "unknown";
    // An absent record loses to a present one, and two absent ones are equal. This must stay ahead
    // of the steps table, whose initialiser reads both records.
    if (a == nullptr || b == nullptr)
        return finish(&r, a == nullptr ? (b == nullptr ? 0 : -1) : 1, "empty");

    struct Step {
        const char *reason;
        int order;
    };
    // The order of the rows is the order of precedence. All six are worked out first, then the
    // first non-zero one decides. If both have priority1 128 but A has clockClass 248 and B has 6,
    // the second row gives -1 and B wins by "clockClass", whatever the later rows hold. The
    // identity row is negated so that the lower identity counts in A's favour.
    const std::array<Step, 6> steps = {{
        {"grandmasterPriority1", lowerIsBetter(a->grandmasterPriority1, b->grandmasterPriority1)},
        {"clockClass", lowerIsBetter(a->clockClass & 0xFFu, b->clockClass & 0xFFu)},
        {"clockAccuracy", lowerIsBetter(a->clockAccuracy, b->clockAccuracy)},
        {"offsetScaledLogVariance",
         lowerIsBetter(a->offsetScaledLogVariance & 0xFFFFu, b->offsetScaledLogVariance & 0xFFFFu)},
        {"grandmasterPriority2", lowerIsBetter(a->grandmasterPriority2, b->grandmasterPriority2)},
        {"grandmasterIdentity", -identityOrder(a->grandmasterIdentity, b->grandmasterIdentity)},
    }};
    for (const Step &s : steps)
        if (s.order != 0)
            return finish(&r, s.order, s.reason);
    kvt_TraceLog(KVT_TRACE_MOD_PTP_BMC, 1, "BmcDataSetCompareDiffGM: Figure 27 Algorithm (Part 1): NO BEST MASTER DETERMINED");
    // Reached only when all six members are equal, which includes the grandmaster identity.
    return finish(&r, KVT_PTP_BMC_A_EQUALS_B, "unknown");
}

// Ranks two paths to one grandmaster by distance first, then by identities. Results of 2 and -2
// mean that only the topology separates the two; 1 and -1 are ordinary wins.
kvt_PtpBmcResultE BmcDataSetCompareSameGM(uint16_t stepsRemovedA, const kvt_PtpPortIdentityS *senderA,
                                          const kvt_PtpPortIdentityS *receiverA, uint16_t stepsRemovedB,
                                          const kvt_PtpPortIdentityS *senderB,
                                          const kvt_PtpPortIdentityS *receiverB, kvt_PtpBmcReasonS *result)
{
    kvt_PtpBmcReasonS &r = result != nullptr ? *result : staticResult;
    kvt_TraceLog(KVT_TRACE_MOD_PTP_BMC, 3, "BmcDataSetCompareSameGM: Figure 28 Algorithm (Part 2 - X)");
    r.reason = "unknown";
    // Unlike a NULL record in BmcDataSetCompareDiffGM, a missing identity favours neither side:
    // the result is equal and an error is reported.
    if (senderA == nullptr || receiverA == nullptr || senderB == nullptr || receiverB == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: port identity");
        return finish(&r, KVT_PTP_BMC_A_EQUALS_B, "unknown");
    }
    const uint32_t sA = stepsRemovedA;
    const uint32_t sB = stepsRemovedB;
    // At equal distance the lower sender identity wins, then the lower receiving port number, with
    // 2 or -2 in both cases. When these are equal as well, the reason "error-2" marks that nothing
    // separates the records.
    if (sA == sB) {
        const int tx = identityOrder(senderA->clockIdentity, senderB->clockIdentity);
        if (tx != 0)
            return finish(&r, tx < 0 ? 2 : -2, "clockIdentityTxAB");
        if (receiverA->portNumber != receiverB->portNumber)
            return finish(&r, receiverA->portNumber < receiverB->portNumber ? 2 : -2, "portNumberRxAB");
        return finish(&r, KVT_PTP_BMC_A_EQUALS_B, "error-2");
    }
    if (sA > sB) {
        // A lead of two or more steps settles it alone: with A at 5 and B at 3, 5 > 4 and B is
        // better. With A at 4 and B at 3 the identities below decide how strong B's win is.
        if (sA > sB + 1)
            return finish(&r, KVT_PTP_BMC_B_BETTER, "stepsRemoved");
        // A is one step farther, so it can't win here. If its receiver identity is lower than its
        // sender identity, B is better (-1); if higher, B is topologically better (-2). Equal
        // identities mean the record was received from the clock itself, reported as equal with
        // "error-1".
        const int rxTx = identityOrder(receiverA->clockIdentity, senderA->clockIdentity);
        if (rxTx == 0)
            return finish(&r, KVT_PTP_BMC_A_EQUALS_B, "error-1");
        return finish(&r, rxTx < 0 ? -1 : -2, "clockIdentityRxTxA");
    }
    // Mirror image of the branch above with B farther away: the identities of B are examined and
    // the results are positive, 1 or 2.
    if (sB > sA + 1)
        return finish(&r, KVT_PTP_BMC_A_BETTER, "stepsRemoved");
    const int rxTx = identityOrder(receiverB->clockIdentity, senderB->clockIdentity);
    if (rxTx == 0)
        return finish(&r, KVT_PTP_BMC_A_EQUALS_B, "error-3");
    return finish(&r, rxTx < 0 ? 1 : 2, "clockIdentityRxTxB");
}

kvt_PtpBmcResultE kvt_PtpV2BmcDataSetComparison(const kvt_PtpBmcCompareDataS *a, const kvt_PtpBmcCompareDataS *b,
                                                kvt_PtpBmcReasonS *result)
{
    kvt_PtpBmcReasonS &r = result != nullptr ? *result : staticResult;
    // The two functions call each other, but this one passes on only calls with a NULL record and
    // the other returns only calls with both present, so the recursion ends after one step.
    if (a == nullptr || b == nullptr)
        return kvt_PtpV2BmcDataSetCompareOrEmpty(a, b, &r);

    kvt_TraceLog(KVT_TRACE_MOD_PTP_BMC, 5, "BmcDataSetComparison: start");
    // Read once, so that the display before the comparison and the result line after it appear
    // together even if the level is changed in between.
    const bool verbose = kvt_TraceLevelGet(KVT_TRACE_MOD_PTP_BMC) > 2;
    if (verbose)
        kvt_PtpBmcDataSetDisplay(a, b);

    kvt_PtpBmcResultE value;
    // Local data has equal sender and receiver identities, which BmcDataSetCompareSameGM would
    // answer with "error-1" or "error-3" when it is one step farther. It is therefore compared by
    // its members even when the grandmasters are the same.
    if (!kvt_PtpClockIdentityEqual(a->grandmasterIdentity, b->grandmasterIdentity) ||
        kvt_PtpBmcCompareDataIsLocal(a) == KVT_TRUE || kvt_PtpBmcCompareDataIsLocal(b) == KVT_TRUE)
        value = BmcDataSetCompareDiffGM(a, b, &r);
    else
        value = BmcDataSetCompareSameGM(a->stepsRemoved, &a->sender, &a->receiver, b->stepsRemoved, &b->sender,
                                        &b->receiver, &r);

    if (verbose)
        kvt_TraceLog(KVT_TRACE_MOD_PTP_BMC, 3, "kvt_PtpV2BmcDataSetComparison: Result (%d): %s by %s", kvt_W(value),
                     kvt_W(kvt_PtpBmcaResultToStr(static_cast<int8_t>(value))), kvt_W(r.reason));
    return value;
}

kvt_PtpBmcResultE kvt_PtpV2BmcDataSetCompareOrEmpty(const kvt_PtpBmcCompareDataS *a, const kvt_PtpBmcCompareDataS *b,
                                                    kvt_PtpBmcReasonS *result)
{
    kvt_PtpBmcReasonS &r = result != nullptr ? *result : staticResult;
    if (a == nullptr && b == nullptr)
        return finish(&r, KVT_PTP_BMC_A_EQUALS_B, "empty");
    if (a == nullptr)
        return finish(&r, KVT_PTP_BMC_B_BETTER, "empty");
    if (b == nullptr)
        return finish(&r, KVT_PTP_BMC_A_BETTER, "empty");
    return kvt_PtpV2BmcDataSetComparison(a, b, &r);
}

kvt_PtpBmcResultE kvt_PtpV2BmcDataSetCompare(const kvt_PtpBmcCompareDataS *a, const kvt_PtpBmcCompareDataS *b)
{
    // The reason ends up in the thread's static record, which is private to this file, so callers
    // that need it must use kvt_PtpV2BmcDataSetComparison with a record of their own.
    return kvt_PtpV2BmcDataSetComparison(a, b, nullptr);
}

kvt_StatusE kvt_PtpBmcCompareDataFromDefaultDs(const kvt_PtpDefaultDS *pDefaultDs, kvt_PtpBmcCompareDataS *pData)
{
    KVT_CHECK_POINTER(pDefaultDs);
    KVT_CHECK_POINTER(pData);
    const kvt_PtpDefaultDS &ds = *pDefaultDs;
    // Starting from zero leaves the members not set below, such as the UTC offset, leap flags and
    // time source, at 0 in the output.
    kvt_PtpBmcCompareDataS d{};
    d.grandmasterPriority1 = ds.priority1;
    d.grandmasterPriority2 = ds.priority2;
    memcpy(d.grandmasterIdentity, ds.clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    d.clockClass = ds.clockQuality.clockClass;
    d.clockAccuracy = ds.clockQuality.clockAccuracy;
    d.offsetScaledLogVariance = ds.clockQuality.offsetScaledLogVariance;
    d.stepsRemoved = 0;
    memcpy(d.sender.clockIdentity, ds.clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    d.sender.portNumber = 0;
    // The receiver port is 0 too, so kvt_PtpBmcCompareDataIsLocal returns FALSE for this record
    // until a caller sets a non-zero receiver port.
    d.receiver = d.sender;
    *pData = d;
    return KVT_OK;
}

kvt_StatusE kvt_PtpBmcCompareDataToParentDs(const kvt_PtpBmcCompareDataS *pData, kvt_PtpParentDS *pParentDs)
{
    KVT_CHECK_POINTER(pData);
    KVT_CHECK_POINTER(pParentDs);
    const kvt_PtpBmcCompareDataS &d = *pData;
    kvt_PtpParentDS p{};
    p.parentPortIdentity = d.sender;
    // In IEEE 1588, FALSE says that the two observed-parent values that follow are not valid
    // statistics.
    p.parentStats = KVT_FALSE;
    p.observedParentOffsetScaledLogVariance = 0xFFFF;
    p.observedParentClockPhaseChangeRate = 0x7FFFFFFF;
    memcpy(p.grandmasterIdentity, d.grandmasterIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    // Keeps the low byte, the same part that the comparison looks at, so 0x106 is stored as 6. The
    // variance is likewise cut to 16 bits.
    p.grandmasterClockQuality.clockClass = static_cast<uint8_t>(d.clockClass);
    p.grandmasterClockQuality.clockAccuracy = d.clockAccuracy;
    p.grandmasterClockQuality.offsetScaledLogVariance = static_cast<uint16_t>(d.offsetScaledLogVariance);
    p.grandmasterPriority1 = d.grandmasterPriority1;
    p.grandmasterPriority2 = d.grandmasterPriority2;
    *pParentDs = p;
    return KVT_OK;
}

kvt_BooleanE kvt_PtpBmcCompareDataIsLocal(const kvt_PtpBmcCompareDataS *pData)
{
    if (pData == nullptr)
        return KVT_FALSE;
    const kvt_PtpBmcCompareDataS &d = *pData;
    const bool local = kvt_PtpClockIdentityEqual(d.sender.clockIdentity, d.receiver.clockIdentity) == KVT_TRUE &&
                       kvt_PtpClockIdentityEqual(d.sender.clockIdentity, d.grandmasterIdentity) == KVT_TRUE &&
                       d.sender.portNumber == 0 && d.receiver.portNumber != 0;
    return local ? KVT_TRUE : KVT_FALSE;
}

void kvt_PtpBmcDataSetDisplay(const kvt_PtpBmcCompareDataS *a, const kvt_PtpBmcCompareDataS *b)
{
    if (a == nullptr || b == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, a == nullptr ? "Invalid pointer: a" : "Invalid pointer: b");
        return;
    }
    kvt_TraceAlways("BMC Data Set Comparison");
    kvt_TraceAlways(ASTERISKS);
    kvt_TraceAlways("   MEMBER                  ANNOUNCE-A                               ANNOUNCE-B");
    kvt_TraceAlways(UNDERLINE);
    // A grandmaster identity has no port in the record, so 0 is passed to fill the shared format.
    sideBySideIdentity(" grandmasterIdentity     : %-23s (port 0x%04X)    %-23s (port 0x%04X)", a->grandmasterIdentity,
                       0, b->grandmasterIdentity, 0);
    kvt_TraceAlways(" grandmasterPriority1    : %-40d %-6d", kvt_W(a->grandmasterPriority1),
                    kvt_W(b->grandmasterPriority1));
    kvt_TraceAlways(" grandmasterClockQuality :");
    kvt_TraceAlways("                 (Class) : %-40d %-6d", kvt_W(a->clockClass), kvt_W(b->clockClass));
    // The widths keep column B aligned: 2 + 38 + 1 characters here, 40 + 1 in the decimal rows,
    // and 23 + 14 + 4 in the identity rows all make 41.
    kvt_TraceAlways("              (Accuracy) : 0x%-38X 0x%-4X", kvt_W(a->clockAccuracy), kvt_W(b->clockAccuracy));
    kvt_TraceAlways("     (scaledLogVariance) : 0x%-38X 0x%-4X", kvt_W(a->offsetScaledLogVariance),
                    kvt_W(b->offsetScaledLogVariance));
    kvt_TraceAlways(" grandmasterPriority2    : %-40d %-6d", kvt_W(a->grandmasterPriority2),
                    kvt_W(b->grandmasterPriority2));
    kvt_TraceAlways(" stepsRemoved            : %-40d %-6d", kvt_W(a->stepsRemoved), kvt_W(b->stepsRemoved));
    sideBySideIdentity(" receivingPortIdentity   : %-23s (port 0x%04X)    %-23s (port 0x%04X)",
                       a->receiver.clockIdentity, a->receiver.portNumber, b->receiver.clockIdentity,
                       b->receiver.portNumber);
    kvt_TraceAlways("  ");
    kvt_TraceAlways(ASTERISKS);
    kvt_TraceAlways("   MEMBER                  HEADER-A                                 HEADER-B");
    kvt_TraceAlways(UNDERLINE);
    sideBySideIdentity(" sourcePortIdentity      : %-23s (port 0x%04X)    %-23s (port 0x%04X)",
                       a->sender.clockIdentity, a->sender.portNumber, b->sender.clockIdentity, b->sender.portNumber);
    kvt_TraceAlways("  ");
}

void kvt_PtpBmcDataSetCompareShow(kvt_TraceModIdT modId, kvt_TraceLevelT level, const kvt_PtpBmcCompareDataS *a,
                                  const kvt_PtpBmcCompareDataS *b)
{
    // NULL records are left to the display, so they are reported as an error only when the trace
    // is on.
    if (kvt_PtpTraceConsoleOn(modId, level))
        kvt_PtpBmcDataSetDisplay(a, b);
}

void kvt_PtpBmcCompareDataShow(const kvt_PtpBmcCompareDataS *pData)
{
    if (pData == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pData");
        return;
    }
    const kvt_PtpBmcCompareDataS &d = *pData;
    char rx[KVT_PTP_PORT_IDENTITY_STR_LEN];
    char tx[KVT_PTP_PORT_IDENTITY_STR_LEN];
    char gm[KVT_PTP_CLOCK_IDENTITY_STR_LEN];
    kvt_TraceAlways("BMC Data Set Comparison");
    kvt_TraceAlways(ASTERISKS);
    kvt_TraceAlways("   MEMBER                  ANNOUNCE-A");
    kvt_TraceAlways("  ********                 ************");
    kvt_TraceAlways(" receivingPortIdentity   : %s", kvt_W(kvt_PtpPortIdentityToStr(&d.receiver, rx, sizeof rx)));
    kvt_TraceAlways(" sourcePortIdentity      : %s", kvt_W(kvt_PtpPortIdentityToStr(&d.sender, tx, sizeof tx)));
    kvt_TraceAlways(" grandmasterIdentity     : %s", kvt_W(kvt_PtpClockIdentityToStr(d.grandmasterIdentity, gm, sizeof gm)));
    kvt_TraceAlways(" grandmasterPriority1    : %-40d", kvt_W(d.grandmasterPriority1));
    kvt_TraceAlways(" grandmasterPriority2    : %-40d", kvt_W(d.grandmasterPriority2));
    kvt_TraceAlways(" stepsRemoved            : %-40d", kvt_W(d.stepsRemoved));
    // The UTC offset and the time source are shown here but not in the side-by-side display;
    // neither takes part in the comparison.
    kvt_TraceAlways(" currentUtcOffset        : %-40d", kvt_W(d.currentUtcOffset));
    kvt_TraceAlways(" timeSource              : %-40d", kvt_W(d.timeSource));
    kvt_TraceAlways(" grandmasterClockQuality :");
    kvt_TraceAlways("                 (Class) : %-40d", kvt_W(d.clockClass));
    kvt_TraceAlways("              (Accuracy) : 0x%-38X", kvt_W(d.clockAccuracy));
    kvt_TraceAlways("     (scaledLogVariance) : 0x%-38X", kvt_W(d.offsetScaledLogVariance));
    kvt_TraceAlways("  ");
}
