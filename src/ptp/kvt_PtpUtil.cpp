/*
 * Compares and formats PTP identities, classifies raw packets and prints trace output for the
 * engine. The text functions write into a buffer the caller owns and return that same pointer, so
 * a call can stand directly as a trace argument. Port identity functions build on the clock
 * identity ones, and the identity traces first ask kvt_PtpTraceConsoleOn before formatting
 * anything. The packet checks read single bytes at fixed offsets after a length test. Nothing here
 * keeps state between calls.
 */
#include "kvt_PtpUtil.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_PtpShowOut.h"

namespace {

// Indexed directly by portState, so the order is part of the meaning; entry 0 also serves for
// numbers out of range.
constexpr std::array<const char *, KVT_PTP_PORT_STATE_MAX + 1> portStateNames = {
    "UNKNOWN", "INITIALIZING", "FAULTY", "DISABLED", "LISTENING",
    "PRE_MASTER", "MASTER", "PASSIVE", "UNCALIBRATED", "SLAVE",
};

const uint8_t *bytesOf(const void *buffer)
{
    return static_cast<const uint8_t *>(buffer);
}

} // namespace

kvt_BooleanE kvt_PtpClockIdentityEqual(const kvt_PtpClockIdentityT a, const kvt_PtpClockIdentityT b)
{
    // A missing identity equals nothing, not even another missing one: two NULL pointers give
    // FALSE.
    if (a == nullptr || b == nullptr)
        return KVT_FALSE;
    return memcmp(a, b, KVT_PTP_CLOCK_IDENTITY_LEN) == 0 ? KVT_TRUE : KVT_FALSE;
}

kvt_BooleanE kvt_PtpClockIdentityIsWildcard(const kvt_PtpClockIdentityT id)
{
    if (id == nullptr)
        return KVT_FALSE;
    for (uint32_t i = 0; i < KVT_PTP_CLOCK_IDENTITY_LEN; ++i)
        if (id[i] != 0xFF)
            return KVT_FALSE;
    return KVT_TRUE;
}

kvt_BooleanE kvt_PtpPortIdentityEqual(const kvt_PtpPortIdentityS *a, const kvt_PtpPortIdentityS *b)
{
    if (a == nullptr || b == nullptr)
        return KVT_FALSE;
    return (a->portNumber == b->portNumber && kvt_PtpClockIdentityEqual(a->clockIdentity, b->clockIdentity))
               ? KVT_TRUE
               : KVT_FALSE;
}

const char *kvt_PtpClockIdentityToStr(const kvt_PtpClockIdentityT identity, char *buf, uint32_t bufSize)
{
    if (buf == nullptr || bufSize == 0)
        return "";
    // Clears no more than the caller's size or the 24 bytes a full text takes, so a NULL identity
    // yields an empty string. 24 is 8 pairs of digits, 7 colons and the terminator.
    memset(buf, 0, bufSize < KVT_PTP_CLOCK_IDENTITY_STR_LEN ? bufSize : KVT_PTP_CLOCK_IDENTITY_STR_LEN);
    if (identity == nullptr)
        return buf;
    const uint8_t *i = identity;
    snprintf(buf, bufSize, "%02hx:%02hx:%02hx:%02hx:%02hx:%02hx:%02hx:%02hx", (unsigned short)i[0],
             (unsigned short)i[1], (unsigned short)i[2], (unsigned short)i[3], (unsigned short)i[4],
             (unsigned short)i[5], (unsigned short)i[6], (unsigned short)i[7]);
    return buf;
}

const char *kvt_PtpPortIdentityToStr(const kvt_PtpPortIdentityS *portIdentity, char *buf, uint32_t bufSize)
{
    if (buf == nullptr || bufSize == 0)
        return "";
    buf[0] = '\0';
    if (portIdentity == nullptr)
        return buf;
    // The clock part is formatted in full locally, then joined: 23 characters, 10 for " (port:
    // 0x", 4 digits, a bracket and the terminator make 39. A smaller caller buffer gets a
    // truncated, terminated text.
    char id[KVT_PTP_CLOCK_IDENTITY_STR_LEN];
    kvt_PtpClockIdentityToStr(portIdentity->clockIdentity, id, sizeof id);
    snprintf(buf, bufSize, "%s (port: 0x%04hx)", id, (unsigned short)portIdentity->portNumber);
    return buf;
}

const char *kvt_PtpPortStateToStr(uint32_t state)
{
    return portStateNames[state <= KVT_PTP_PORT_STATE_MAX ? state : 0];
}

kvt_BooleanE kvt_PtpPktIsEventMsg(const void *buffer, uint16_t length)
{
    // Byte 20 is read for version 1, so at least 21 bytes are needed; the same limit applies to
    // version 2.
    if (buffer == nullptr || length <= 20)
        return KVT_FALSE;
    const uint8_t *p = bytesOf(buffer);
    // The low four bits of byte 1 hold the version in both formats.
    switch (p[1] & 0x0F) {
    case 1:
        return p[20] == 1 ? KVT_TRUE : KVT_FALSE;
    case 2:
        // messageType is the low nibble of byte 0, and bit 3 separates 0..7 from 8..15. A first
        // byte of 0x13 (type 3) gives TRUE, 0x19 (type 9) gives FALSE.
        return (p[0] & 0x08) == 0 ? KVT_TRUE : KVT_FALSE;
    default:
        return KVT_FALSE;
    }
}

kvt_BooleanE kvt_PtpPktIsUnicast(const void *buffer, uint16_t length)
{
    if (buffer == nullptr || length < 8)
        return KVT_FALSE;
    const uint8_t *p = bytesOf(buffer);
    if ((p[1] & 0x0F) != 2)
        return KVT_FALSE;
    // Byte 6 is the first flag byte, and 0x04 in it is the unicast bit.
    return (p[6] & 0x04) != 0 ? KVT_TRUE : KVT_FALSE;
}

bool kvt_PtpTraceConsoleOn(kvt_TraceModIdT modId, kvt_TraceLevelT level)
{
    const kvt_TraceLevelT console = kvt_TraceLevelGet(modId);
    // The test against 0 is needed on its own: with the console off, a message of level 0 would
    // still pass the comparison.
    return modId <= KVT_TRACE_MOD_MAX && console != 0 && console >= level;
}

void kvt_PtpTraceClockIdentity(kvt_TraceModIdT modId, kvt_TraceLevelT level, const char *text,
                               const kvt_PtpClockIdentityT clockIdentity)
{
    // The level is decided here because kvt_TraceAlways below takes none; returning early also
    // saves the formatting.
    if (!kvt_PtpTraceConsoleOn(modId, level))
        return;
    char id[KVT_PTP_CLOCK_IDENTITY_STR_LEN];
    kvt_TraceAlways("%s...", kvt_W(text != nullptr ? text : ""));
    kvt_TraceAlways("%s", kvt_W(kvt_PtpClockIdentityToStr(clockIdentity, id, sizeof id)));
}

void kvt_PtpTracePortIdentity(kvt_TraceModIdT modId, kvt_TraceLevelT level, const char *text,
                              const kvt_PtpPortIdentityS *portIdentity)
{
    if (!kvt_PtpTraceConsoleOn(modId, level))
        return;
    char id[KVT_PTP_PORT_IDENTITY_STR_LEN];
    kvt_TraceAlways("%s...", kvt_W(text != nullptr ? text : ""));
    kvt_TraceAlways("%s", kvt_W(kvt_PtpPortIdentityToStr(portIdentity, id, sizeof id)));
}

kvt_StatusE kvt_PtpParentDsShow(const kvt_PtpParentDS *pParentDs)
{
    KVT_CHECK_POINTER(pParentDs);
    const kvt_PtpParentDS &p = *pParentDs;
    char port[KVT_PTP_PORT_IDENTITY_STR_LEN];
    char gm[KVT_PTP_CLOCK_IDENTITY_STR_LEN];
    kvt_PtpShowLine("Parent port identity: %s", kvt_W(kvt_PtpPortIdentityToStr(&p.parentPortIdentity, port, sizeof port)));
    // Anything other than KVT_TRUE prints as FALSE. The two observed values below are printed
    // either way.
    kvt_PtpShowLine("Parent statistics valid: %s", kvt_W(p.parentStats == KVT_TRUE ? "TRUE" : "FALSE"));
    kvt_PtpShowLine("   Observed parent offset scaled log variance: %d", kvt_W(p.observedParentOffsetScaledLogVariance));
    kvt_PtpShowLine("   Observed parent clock phase change rate   : %d", kvt_W(p.observedParentClockPhaseChangeRate));
    kvt_PtpShowLine("Grandmaster data:");
    kvt_PtpShowLine("   identity: %s", kvt_W(kvt_PtpClockIdentityToStr(p.grandmasterIdentity, gm, sizeof gm)));
    kvt_PtpShowLine("   quality class:    %u", kvt_W(p.grandmasterClockQuality.clockClass));
    kvt_PtpShowLine("   quality accuracy: 0x%02X", kvt_W(p.grandmasterClockQuality.clockAccuracy));
    kvt_PtpShowLine("   clock quality offset scaled log variance: 0x%04X",
                    kvt_W(p.grandmasterClockQuality.offsetScaledLogVariance));
    kvt_PtpShowLine("   priority 1: %u", kvt_W(p.grandmasterPriority1));
    kvt_PtpShowLine("   priority 2: %u", kvt_W(p.grandmasterPriority2));
    kvt_PtpShowLine("  ");
    return KVT_OK;
}
