/* G.8275 profile data held in the engine's profile-specific blocks of the
 * port and stream create records (and so in the ports and streams). */
#ifndef KVT_PTP_G8275_DATA_H
#define KVT_PTP_G8275_DATA_H

#include <cstdint>

#include "kvt_PtpPort.h"
#include "kvt_PtpStream.h"
#include "kvt_U64.h"

/* The interface rate of a port (ITU-T interface rate TLV); all zero = not set. */
struct kvt_PtpG8275TsIfRateS {
    kvt_U64S interfaceBitPeriod; /* attoseconds */
    uint16_t numberBitsBeforeTimestamp;
    uint16_t numberBitsAfterTimestamp;
};

/* Port block. */
struct kvt_PtpG8275PortDataS {
    uint8_t localPriority;          /* 128 */
    kvt_PtpG8275TsIfRateS tsIfRate; /* zero */
    kvt_BooleanE gmMasterOnly;
};
static_assert(sizeof(kvt_PtpG8275PortDataS) <= KVT_PTP_PORT_PROFILE_DATA_SIZE, "port block");

/* Stream block: word 0 localPriority (0 = the port's), word 1 masterOnly. */
constexpr uint32_t KVT_PTP_G8275_STREAM_WORD_LOCAL_PRIORITY = 0;
constexpr uint32_t KVT_PTP_G8275_STREAM_WORD_MASTER_ONLY = 1;

inline kvt_PtpG8275PortDataS *kvt_PtpG8275PortData(kvt_PtpPortProfileDataU *block)
{
    return reinterpret_cast<kvt_PtpG8275PortDataS *>(block->raw);
}
inline const kvt_PtpG8275PortDataS *kvt_PtpG8275PortData(const kvt_PtpPortProfileDataU *block)
{
    return reinterpret_cast<const kvt_PtpG8275PortDataS *>(block->raw);
}

#endif
