/* Egress overrides of fields of what is sent: a stream's own (ids 0..19 of
 * kvt_PtpStreamEgressOverrideIdE), set or cleared one id at a time and
 * shown as a table, and the table of the clock's (set by
 * kvt_PtpClockEgressOverrideSet). A stream's override wins over the
 * clock's. */
#ifndef KVT_PTP_EGRESS_OVERRIDE_H
#define KVT_PTP_EGRESS_OVERRIDE_H

#include "kvt_PtpClock.h"
#include "kvt_PtpStream.h"
#include "kvt_Status.h"

/* One override value; the member used is the field's own type (ids 0, 1,
 * 10, 11, 14 u8; 2..5 boolean; 6 correctionField; 7 portIdentity; 8
 * timestamp; 9 s16; 12 u32; 13, 16 u16; 15 clockIdentity; 17 u32 of which
 * the low byte is kept; 18 u8 of which the low four bits are kept; 19 u16
 * of which the low byte is kept). */
union kvt_PtpStreamEgressOverrideValueU {
    uint8_t u8;
    uint16_t u16;
    int16_t s16;
    uint32_t u32;
    kvt_BooleanE boolean;
    kvt_TimeIntervalT correctionField;
    kvt_PtpPortIdentityS portIdentity;
    kvt_TimeStampS timestamp;
    kvt_PtpClockIdentityT clockIdentity;
};

/* NULL value clears the id's override, else sets it with the value. An id
 * above 19 is traced ("kvt_PtpStreamEgressOverrideAnncFieldSet: Invalid ID
 * (%u)") and refused with 2002; 2002 for no stream. Written under the
 * stream's clock mutex, so that a message being packed never sees half of a
 * multi-byte value. A boolean above 1 is refused with 2002. */
kvt_StatusE kvt_PtpStreamEgressOverrideAnncFieldSet(kvt_PtpStreamHandleT streamHandle,
                                                    kvt_PtpStreamEgressOverrideIdE id,
                                                    const kvt_PtpStreamEgressOverrideValueU *pValue);

/* Prints the stream's override table on the show output (kvt_PtpShowOut.h;
 * "T"/"F" and the value per id). 2002 for no stream. */
kvt_StatusE kvt_PtpStreamEgressOverrideShow(kvt_PtpStreamHandleT streamHandle);

/* Prints the clock's override table on the show output (kvt_PtpShowOut.h;
 * "T"/"F" and the value per field). 2002 for no clock. */
kvt_StatusE kvt_PtpClockEgressOverrideShow(kvt_PtpClockHandleT clockHandle);

#endif
