/* IEEE 802.1AS profile: rate-offset conversions. */
#include "kvt_Ptp802p1.h"

int32_t kvt_Ptp802p1PpbToScaledRateOffset(int32_t ppb, kvt_BooleanE *valid)
{
    const bool inRange = ppb >= -KVT_PTP_802P1_PPB_LIMIT && ppb <= KVT_PTP_802P1_PPB_LIMIT;
    if (valid != nullptr)
        *valid = inRange ? KVT_TRUE : KVT_FALSE;
    if (!inRange)
        return ppb > 0 ? KVT_PTP_802P1_SCALED_TOO_HIGH : KVT_PTP_802P1_SCALED_TOO_LOW;
    return ppb * KVT_PTP_802P1_SCALED_PER_PPB;
}

int32_t kvt_Ptp802p1ScaledRateOffsetToPpb(int32_t scaledRateOffset, kvt_BooleanE *valid)
{
    int32_t ppb = scaledRateOffset / KVT_PTP_802P1_SCALED_PER_PPB;
    /* The two out-of-range markers read as out of range. */
    const bool marker =
        scaledRateOffset == KVT_PTP_802P1_SCALED_TOO_HIGH || scaledRateOffset == KVT_PTP_802P1_SCALED_TOO_LOW;
    const bool inRange = !marker && ppb >= -KVT_PTP_802P1_PPB_LIMIT && ppb <= KVT_PTP_802P1_PPB_LIMIT;
    if (!inRange)
        ppb = scaledRateOffset > 0 ? KVT_PTP_802P1_PPB_LIMIT + 1 : -(KVT_PTP_802P1_PPB_LIMIT + 1);
    if (valid != nullptr)
        *valid = inRange ? KVT_TRUE : KVT_FALSE;
    return ppb;
}
