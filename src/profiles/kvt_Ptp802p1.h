/* IEEE 802.1AS profile: rate-offset conversions.
 *
 * A scaled rate offset is (rate ratio - 1) x 2^41 as a signed 32-bit
 * value: one part per billion counts as 2199. Offsets beyond plus or minus
 * 976572 ppb are out of range; they are carried as 0x7FFFFFFF (too high)
 * or 0x80000000 (too low) and read back as plus or minus 976573 ppb. */
#ifndef KVT_PTP_802P1_H
#define KVT_PTP_802P1_H

#include <cstdint>

#include "kvt_Status.h"

constexpr int32_t KVT_PTP_802P1_SCALED_PER_PPB = 2199;
constexpr int32_t KVT_PTP_802P1_PPB_LIMIT = 976572;
constexpr int32_t KVT_PTP_802P1_SCALED_TOO_HIGH = 0x7FFFFFFF;
constexpr int32_t KVT_PTP_802P1_SCALED_TOO_LOW = static_cast<int32_t>(0x80000000u);

/* ppb -> scaled rate offset; valid (may be NULL) is TRUE within the limit. */
int32_t kvt_Ptp802p1PpbToScaledRateOffset(int32_t ppb, kvt_BooleanE *valid);
/* scaled rate offset -> ppb, clamped to plus or minus 976573; valid (may
 * be NULL) is TRUE within plus or minus 976572. */
int32_t kvt_Ptp802p1ScaledRateOffsetToPpb(int32_t scaledRateOffset, kvt_BooleanE *valid);

#endif
