/* G.8275 alternate best-master comparison. */
#include "kvt_PtpG8275Bmca.h"

#include <cstring>

#include "kvt_PtpUtil.h"
#include "kvt_Trace.h"

namespace {

constexpr kvt_TraceModIdT MOD = KVT_TRACE_MOD_PTP_BMC;

kvt_PtpBmcReasonS staticResult{};

kvt_PtpBmcReasonS *resultOf(kvt_PtpBmcReasonS *result)
{
    return result != nullptr ? result : &staticResult;
}

/* The lower value wins: 1 when A's is lower, -1 when B's, 0 equal. */
template <class T>
int8_t lowerWins(T a, T b)
{
    return a < b ? 1 : (b < a ? -1 : 0);
}

/* -1 a lower than b, 1 higher, 0 equal: clockIdentity in memory order,
 * then portNumber. */
int identityOrder(const kvt_PtpPortIdentityS &a, const kvt_PtpPortIdentityS &b)
{
    const int c = memcmp(a.clockIdentity, b.clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    if (c != 0)
        return c < 0 ? -1 : 1;
    return a.portNumber < b.portNumber ? -1 : (a.portNumber > b.portNumber ? 1 : 0);
}

void showOne(const char *label, const kvt_PtpG8275BmcaDataS *d)
{
    if (d == nullptr) {
        kvt_TraceAlways("   %s: (empty)", kvt_W(label));
        return;
    }
    char gm[32];
    char rx[48];
    char tx[48];
    kvt_PtpClockIdentityToStr(d->grandmasterIdentity, gm);
    kvt_PtpPortIdentityToStr(&d->receiverPortIdentity, rx);
    kvt_PtpPortIdentityToStr(&d->senderPortIdentity, tx);
    kvt_TraceAlways("   %s: clockClass %u clockAccuracy 0x%02x offsetScaledLogVariance 0x%04x priority2 %u localPriority %u",
                    kvt_W(label), kvt_W(d->grandmasterClockQuality.clockClass),
                    kvt_W(d->grandmasterClockQuality.clockAccuracy),
                    kvt_W(d->grandmasterClockQuality.offsetScaledLogVariance), kvt_W(d->grandmasterPriority2),
                    kvt_W(d->localPriority));
    kvt_TraceAlways("   %s: grandmasterIdentity %s stepsRemoved %u", kvt_W(label), kvt_W(gm), kvt_W(d->stepsRemoved));
    kvt_TraceAlways("   %s: receiver %s sender %s masterOnly %u", kvt_W(label), kvt_W(rx), kvt_W(tx),
                    kvt_W(d->masterOnly));
}

} // namespace

int8_t kvt_PtpBmcaG8275ProfileComparisonP1(const kvt_PtpG8275BmcaDataS *a, const kvt_PtpG8275BmcaDataS *b,
                                           kvt_PtpBmcReasonS *result)
{
    kvt_TraceLog(MOD, 3, "kvt_PtpBmcaG8275ProfileComparisonP1: (Stage 1)");
    kvt_PtpBmcReasonS *r = resultOf(result);
    r->reason = "unknown";
    if (a == nullptr || b == nullptr) {
        r->reason = "empty";
        return a != nullptr ? 1 : (b != nullptr ? -1 : 0);
    }
    struct Step {
        int8_t order;
        const char *name;
    };
    const Step steps[] = {
        {lowerWins(a->grandmasterClockQuality.clockClass, b->grandmasterClockQuality.clockClass), "clockClass"},
        {lowerWins(a->grandmasterClockQuality.clockAccuracy, b->grandmasterClockQuality.clockAccuracy), "clockAccuracy"},
        {lowerWins(a->grandmasterClockQuality.offsetScaledLogVariance, b->grandmasterClockQuality.offsetScaledLogVariance),
         "offsetScaledLogVariance"},
        {lowerWins(a->grandmasterPriority2, b->grandmasterPriority2), "grandmasterPriority2"},
        {lowerWins(a->localPriority, b->localPriority), "localPriority"},
    };
    for (const Step &s : steps) {
        if (s.order != 0) {
            r->reason = s.name;
            return s.order;
        }
    }
    if (a->grandmasterClockQuality.clockClass >= KVT_PTP_G8275_GM_ID_CLASS_MIN) {
        const int c = memcmp(a->grandmasterIdentity, b->grandmasterIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
        if (c != 0) {
            r->reason = "clockIdentity";
            return c < 0 ? 1 : -1;
        }
    }
    r->reason = "part-2";
    return 0;
}

int8_t kvt_PtpBmcaG8275ProfileComparisonP2(const kvt_PtpG8275BmcaDataS *a, const kvt_PtpG8275BmcaDataS *b,
                                           kvt_PtpBmcReasonS *result)
{
    kvt_TraceLog(MOD, 3, "kvt_PtpBmcaG8275ProfileComparisonP2: Stage 2");
    kvt_PtpBmcReasonS *r = resultOf(result);
    r->reason = "unknown";
    if (a == nullptr || b == nullptr) {
        r->reason = "empty";
        return a != nullptr ? 1 : (b != nullptr ? -1 : 0);
    }
    const uint32_t sA = a->stepsRemoved;
    const uint32_t sB = b->stepsRemoved;
    if (sA > sB + 1) {
        r->reason = "stepsRemoved";
        return -1;
    }
    if (sA == sB + 1) {
        r->reason = "portIdentityRxTxA";
        const int o = identityOrder(a->receiverPortIdentity, a->senderPortIdentity);
        if (o == 0)
            r->reason = "error-1";
        return static_cast<int8_t>(o < 0 ? -1 : (o > 0 ? -2 : 0));
    }
    if (sB > sA + 1) {
        r->reason = "stepsRemoved";
        return 1;
    }
    if (sB == sA + 1) {
        r->reason = "portIdentityRxTxB";
        const int o = identityOrder(b->receiverPortIdentity, b->senderPortIdentity);
        if (o == 0)
            r->reason = "error-3";
        return static_cast<int8_t>(o < 0 ? 1 : (o > 0 ? 2 : 0));
    }
    const int senders = identityOrder(a->senderPortIdentity, b->senderPortIdentity);
    if (senders != 0) {
        r->reason = "portIdentityTxAB";
        return static_cast<int8_t>(senders < 0 ? 2 : -2);
    }
    if (a->receiverPortIdentity.portNumber != b->receiverPortIdentity.portNumber) {
        r->reason = "portIdentityRxAB";
        return static_cast<int8_t>(a->receiverPortIdentity.portNumber < b->receiverPortIdentity.portNumber ? 2 : -2);
    }
    r->reason = "error-2";
    return 0;
}

int8_t kvt_PtpBmcaG8275ProfileComparison(const kvt_PtpG8275BmcaDataS *a, const kvt_PtpG8275BmcaDataS *b,
                                         kvt_PtpBmcReasonS *result)
{
    kvt_PtpBmcReasonS *r = resultOf(result);
    int8_t res;
    if (a == nullptr || b == nullptr) {
        r->reason = "empty";
        res = a != nullptr ? 1 : (b != nullptr ? -1 : 0);
    } else {
        res = kvt_PtpBmcaG8275ProfileComparisonP1(a, b, r);
        if (res == 0)
            res = kvt_PtpBmcaG8275ProfileComparisonP2(a, b, r);
    }
    if (kvt_TraceLevelGet(MOD) > 2) {
        kvt_PtpBmcaG8275DataSetShow(a, b);
        kvt_TraceAlways("kvt_PtpBmcaG8275ProfileComparison: Result (%d): %s (reason: %s)", kvt_W(res),
                        kvt_W(kvt_PtpBmcaResultToStr(res)), kvt_W(r->reason));
    }
    return res;
}

void kvt_PtpBmcaG8275DataSetShow(const kvt_PtpG8275BmcaDataS *a, const kvt_PtpG8275BmcaDataS *b)
{
    showOne("A", a);
    showOne("B", b);
}

void kvt_PtpBmcaG8275DataSetTrace(kvt_TraceModIdT modId, kvt_TraceLevelT level, const kvt_PtpG8275BmcaDataS *a,
                                  const kvt_PtpG8275BmcaDataS *b)
{
    const kvt_TraceLevelT console = kvt_TraceLevelGet(modId);
    if (console != 0 && console != KVT_TRACE_LEVEL_INVALID && console >= level)
        kvt_PtpBmcaG8275DataSetShow(a, b);
}
