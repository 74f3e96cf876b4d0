/* Small helpers of the PTP engine: identity comparisons and texts, the port
 * state names, packet classification for the socket layer, identity trace
 * helpers and the parent data set display.
 *
 * Texts are bounded by the size the caller gives (the default is the size
 * the text needs). */
#ifndef KVT_PTP_UTIL_H
#define KVT_PTP_UTIL_H

#include <cstdint>
#include "kvt_PtpTypes.h"
#include "kvt_Trace.h"

/* Text sizes, terminator included. */
constexpr uint32_t KVT_PTP_CLOCK_IDENTITY_STR_LEN = 24;
constexpr uint32_t KVT_PTP_PORT_IDENTITY_STR_LEN = 39;

/* IEEE 1588 portState numbers 0..9. */
constexpr uint32_t KVT_PTP_PORT_STATE_MAX = 9;

kvt_BooleanE kvt_PtpClockIdentityEqual(const kvt_PtpClockIdentityT a, const kvt_PtpClockIdentityT b);

/* TRUE when all 8 bytes are 0xFF. */
kvt_BooleanE kvt_PtpClockIdentityIsWildcard(const kvt_PtpClockIdentityT id);

kvt_BooleanE kvt_PtpPortIdentityEqual(const kvt_PtpPortIdentityS *a, const kvt_PtpPortIdentityS *b);

/* "xx:xx:xx:xx:xx:xx:xx:xx" (lower case). Returns buf ("" for a NULL buf). */
const char *kvt_PtpClockIdentityToStr(const kvt_PtpClockIdentityT identity, char *buf,
                                      uint32_t bufSize = KVT_PTP_CLOCK_IDENTITY_STR_LEN);

/* The clock identity text followed by " (port: 0x%04hx)". */
const char *kvt_PtpPortIdentityToStr(const kvt_PtpPortIdentityS *portIdentity, char *buf,
                                     uint32_t bufSize = KVT_PTP_PORT_IDENTITY_STR_LEN);

/* "UNKNOWN", "INITIALIZING", ... "SLAVE"; states above 9 read "UNKNOWN". */
const char *kvt_PtpPortStateToStr(uint32_t state);

/* TRUE for a PTP event message: version 1 when byte 20 is 1, version 2 when
 * messageType is 0..7. FALSE for NULL or a length of 20 or less. */
kvt_BooleanE kvt_PtpPktIsEventMsg(const void *buffer, uint16_t length);

/* The unicastFlag of a version 2 message (FALSE for NULL, a length below 8
 * or another version). */
kvt_BooleanE kvt_PtpPktIsUnicast(const void *buffer, uint16_t length);

/* When the module's console level is not 0 and at least level: traces the
 * text ("%s...") and then the identity always. */
void kvt_PtpTraceClockIdentity(kvt_TraceModIdT modId, kvt_TraceLevelT level, const char *text,
                               const kvt_PtpClockIdentityT clockIdentity);
void kvt_PtpTracePortIdentity(kvt_TraceModIdT modId, kvt_TraceLevelT level, const char *text,
                              const kvt_PtpPortIdentityS *portIdentity);

/* Traces the parent data set always. */
kvt_StatusE kvt_PtpParentDsShow(const kvt_PtpParentDS *pParentDs);

/* TRUE when the module's console trace level is not 0 and at least level. */
bool kvt_PtpTraceConsoleOn(kvt_TraceModIdT modId, kvt_TraceLevelT level);

#endif
