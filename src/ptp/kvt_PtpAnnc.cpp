/* Announce reception. */
#include "kvt_PtpAnnc.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "kvt_OsTime.h"
#include "kvt_PtpAddr.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockTask.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpFmt.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpStreamTimer.h"
#include "kvt_PtpTlv.h"
#include "kvt_PtpUmt.h"
#include "kvt_Trace.h"

namespace {

// A TLV starts with a 2-byte type and a 2-byte length; the length counts the value only, not these
// 4 bytes.
constexpr uint16_t TLV_HEADER_LEN = 4;
const char *const FN = "kvt_PtpV2handleAnnounce";


// Reads a big-endian 16-bit field byte by byte, so p needs no alignment and the host's byte order
// does not matter: bytes 01 02 give 0x0102.
uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

bool sameId(const uint8_t *a, const uint8_t *b) { return memcmp(a, b, KVT_PTP_CLOCK_IDENTITY_LEN) == 0; }
bool samePort(const kvt_PtpPortIdentityS &a, const kvt_PtpPortIdentityS &b)
{
    // Both parts must match, since two ports of one clock share the clockIdentity and differ only
    // in portNumber.
    return sameId(a.clockIdentity, b.clockIdentity) && a.portNumber == b.portNumber;
}

uint32_t flag(uint16_t flags, uint16_t bit) { return (flags & bit) != 0 ? 1u : 0u; }

/* Whether the Announce's grandmaster is that of the table record at index. */
bool recordCarries(const kvt_PtpFmtS *fmt, uint32_t index, const kvt_PtpV2MsgAnncS &a)
{
    // Only the grandmaster identity is compared, not the sender, so an Announce from another port
    // qualifies as long as it names the same grandmaster. A missing table or an index outside it
    // counts as no match.
    return fmt != nullptr && fmt->records != nullptr && index < fmt->maxRecords &&
           sameId(fmt->records[index].data.grandmasterIdentity, a.grandmasterIdentity);
}

/* An Announce without a TLV the stream requires (the alternate time offset
 * TLV, a power profile's own) is refused. Two stacks set up alike would
 * otherwise fail without a word (a 2011 power-profile stream requires the
 * alternate time offset TLV, which its grandmaster sends only with an entry
 * configured): counted, and said on the console at the first refusal, then
 * at most once a minute. The bound is the stream's own (each stream says its
 * first refusal, with its own count), not a rated trace line: those bound a
 * call site over every stream, five lines at a time. */
constexpr uint32_t REQUIRED_TLV_LINE_TICKS = 60 * 250;

// Called just before the handler returns 0 for a missing TLV. The count rises on each refusal,
// while the console line is held back by the tick stored in the same counters.
void requiredTlvRefused(kvt_PtpStreamS *stream, uint16_t messageLength, const char *what)
{
    kvt_PtpStreamCountersS &c = stream->counters;
    c.anncRequiredTlvRefused++;
    const uint32_t now = osTickGet();
    // The unsigned subtraction stays right when the tick counter wraps: a line at 0xFFFFFFF0 and
    // now at 5 give 21 ticks. The count is tested for 1 because the stored tick means nothing
    // before the first line.
    if (c.anncRequiredTlvRefused != 1 && now - c.anncRequiredTlvLineTick < REQUIRED_TLV_LINE_TICKS)
        return;
    // The tick moves only when a line is written. Moving it on each refusal would silence a stream
    // whose refusals keep coming less than a minute apart.
    c.anncRequiredTlvLineTick = now;
    kvt_TraceAlways("Stream %u: Announce refused: %s missing (messageLength %u); %u refused so far",
                    kvt_W(stream->handle), kvt_W(what), kvt_W(messageLength), kvt_W(c.anncRequiredTlvRefused));
}

// Copies the Announce into three places of the stream that must agree: anncFarEnd, the
// stepsRemoved of currentDS, and farEndData with farEndPortIdentity. The clockClass read here is
// already the overridden one, because the handler writes the override into the message itself.
void farEndUpdate(kvt_PtpStreamS *stream, const kvt_PtpV2MsgS *rx, uint8_t classOverride, const char *classText)
{
    const kvt_PtpV2MsgAnncS &a = rx->body.announce;
    const uint16_t flags = rx->header.flagField;
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "Updating Farend Stream %u: maxClockClass(%d) anncOverride %s clockQL-class(%d).",
                 kvt_W(stream->handle), kvt_W(static_cast<int>(stream->config.maxClockClass)),
                 kvt_W(classOverride != 0 ? "TRUE" : "FALSE"),
                 kvt_W(static_cast<int>(a.grandmasterClockQuality.clockClass)));
    (void)classText;
    kvt_PtpAnncFarEndS &fe = stream->anncFarEnd;
    fe.valid = KVT_TRUE;
    fe.portIdentity = rx->header.sourcePortIdentity;
    // The far end's distance plus the one hop to this clock: a received 2 is stored as 3. The
    // handler has already refused values at or above maxStepsRemoved.
    fe.stepsRemoved = static_cast<uint16_t>(a.stepsRemoved + 1);
    /* The stream's current data set: the clock takes it when the stream
     * becomes its grandmaster stream, and announces its stepsRemoved on. */
    stream->currentDS.stepsRemoved = fe.stepsRemoved;
    memcpy(fe.grandmasterIdentity, a.grandmasterIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    fe.grandmasterClockQuality = a.grandmasterClockQuality;
    fe.grandmasterPriority1 = a.grandmasterPriority1;
    fe.grandmasterPriority2 = a.grandmasterPriority2;
    fe.currentUtcOffset = a.currentUtcOffset;
    // The flag fields hold exactly 0 or 1 rather than the masked bit, whatever the bit's position
    // in flagField.
    fe.currentUtcOffsetValid = flag(flags, KVT_PTP_FLAG_UTC_OFFSET_VALID);
    fe.leap59 = flag(flags, KVT_PTP_FLAG_LEAP59);
    fe.leap61 = flag(flags, KVT_PTP_FLAG_LEAP61);
    fe.timeTraceable = flag(flags, KVT_PTP_FLAG_TIME_TRACEABLE);
    fe.frequencyTraceable = flag(flags, KVT_PTP_FLAG_FREQUENCY_TRACEABLE);
    fe.ptpTimescale = flag(flags, KVT_PTP_FLAG_PTP_TIMESCALE);
    fe.synchronizationUncertain = flag(flags, KVT_PTP_FLAG_SYNC_UNCERTAIN);
    fe.timeSource = a.timeSource;

    // The handler compares the clockIdentity stored here with the sender of the next Announce, so
    // a sender once taken as far end skips the table rules there.
    stream->farEndPortIdentity = rx->header.sourcePortIdentity;
    kvt_PtpParentDS &pd = stream->farEndData;
    pd.parentPortIdentity = rx->header.sourcePortIdentity;
    memcpy(pd.grandmasterIdentity, a.grandmasterIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    pd.grandmasterClockQuality = a.grandmasterClockQuality;
    pd.grandmasterPriority1 = a.grandmasterPriority1;
    pd.grandmasterPriority2 = a.grandmasterPriority2;
}

/* A SLAVE stream on a mixed-mode port hears the master's Announce messages
 * by multicast, while its Delay_Req exchange runs on a unicast stream of
 * the port toward the master's address: that stream learns the sender's
 * port identity here, so that it can follow the parent. */
void mixedModeFarEndSet(kvt_PtpPortS *port, const kvt_PtpStreamS *stream, const kvt_PtpTaskMsgS *msg,
                        const kvt_PtpPortIdentityS &sender)
{
    if (msg == nullptr || port->config.mixedMode != KVT_TRUE || stream->state != KVT_PTP_STREAM_STATE_SLAVE)
        return;
    kvt_DListS *head = &port->streamList;
    // An unlinked head has no valid next pointer to follow, so the walk is not started.
    if (kvt_DListIsLinked(head) != KVT_TRUE)
        return;
    // The list is circular and ends when it comes back to the head. The head is a bare link and
    // not part of a stream, so it must not be passed to kvt_DListEntry.
    for (kvt_DListS *link = head->next; link != nullptr && link != head; link = link->next) {
        kvt_PtpStreamS *s = kvt_DListEntry<kvt_PtpStreamS>(link, offsetof(kvt_PtpStreamS, portLink));
        // The unicast stream is recognised by its configured destination being the source address
        // of this Announce; protocol, length and address bytes must all be equal.
        if (s->config.unicast != KVT_TRUE ||
            kvt_PtpPortAddressCompare(&s->config.destAddr, &msg->srcAddr) != KVT_PTP_ADDR_CMP_EQUAL)
            continue;
        s->farEndPortIdentity = sender;
        s->anncFarEnd.portIdentity = sender;
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 3, "Stream %u: mixed-mode unicast stream %u follows the Announce sender",
                     kvt_W(stream->handle), kvt_W(s->handle));
        // Only the first matching stream in list order takes the identity.
        return;
    }
}

/* ---- Telecom stream data ------------------------------------------------------------------------
 * The far end's clockClass and stepsRemoved go to the telecom data of the
 * stream's unicast master entry. */
void telecomFarEndTake(kvt_PtpStreamS *stream, uint8_t clockClass, uint16_t stepsRemoved)
{
    kvt_PtpUmtTelecomAnncTake(stream, clockClass, stepsRemoved);
}

} // namespace

kvt_PtpAnncFarEndS *kvt_PtpAnncFarEndGet(kvt_PtpStreamS *stream)
{
    return stream != nullptr ? &stream->anncFarEnd : nullptr;
}

// Walks the TLVs from the start, stepping over each by its header and length. The outputs are
// written only on a match, and *pValue points into the caller's buffer, so it lives no longer than
// that buffer. A NULL tlvs is simply not found, which the handler relies on for an Announce
// without TLVs.
kvt_BooleanE kvt_PtpAnncTlvFind(const uint8_t *tlvs, uint32_t length, uint16_t tlvType, const uint8_t **pValue,
                                uint16_t *pValueLength)
{
    if (tlvs == nullptr || pValue == nullptr || pValueLength == nullptr)
        return KVT_FALSE;
    uint32_t off = 0;
    // off never exceeds length, so the subtraction cannot wrap. Fewer than 4 bytes left cannot
    // hold a header and end the search.
    while (off < length && length - off >= TLV_HEADER_LEN) {
        const uint16_t type = get16(tlvs + off);
        const uint16_t len = get16(tlvs + off + 2);
        // Checked before the type, so a matching TLV that is cut short is not returned either.
        // With length 20 and off 10, a len of 6 just fits (20 - 10 - 4) and 7 is refused.
        if (len > length - off - TLV_HEADER_LEN)
            return KVT_FALSE; /* runs past the message: nothing after it is trusted */
        if (type == tlvType) {
            *pValue = tlvs + off + TLV_HEADER_LEN;
            *pValueLength = len;
            return KVT_TRUE;
        }
        // Even a TLV with an empty value advances by 4, so the loop ends.
        off += TLV_HEADER_LEN + len;
    }
    return KVT_FALSE;
}

// Works in a fixed order: bound the TLVs, apply the class override, run the checks that refuse,
// then update far end, foreign master table, receipt timer and appended TLVs. The refusals come
// before these updates, so a refused Announce changes neither the far end nor the table and does
// not restart the timer.
uint16_t kvt_PtpV2handleAnnounce(kvt_PtpTaskMsgS *msg, kvt_PtpV2MsgS *rx, kvt_PtpStreamS *stream, kvt_PtpPortS *port)
{
    // msg may be NULL: the Announce is then handled without TLVs and without a source address. The
    // handle is bounded because it identifies the stream in the PTSF calls below.
    if (rx == nullptr || stream == nullptr || port == nullptr || port->clock == nullptr ||
        stream->handle >= KVT_PTP_MAX_STREAMS)
        return 0;
    kvt_PtpClockS *clock = port->clock;
    const kvt_PtpV2MsgHeaderS &hdr = rx->header;
    kvt_PtpV2MsgAnncS &a = rx->body.announce;
    const uint32_t h = stream->handle;
    kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 2, "%s: Stream %u: Received PTP_ANNOUNCE event - seqId[%u]", kvt_W(FN), kvt_W(h),
                 kvt_W(hdr.sequenceId));

    /* The TLVs: within messageLength and within the bytes received. */
    const uint8_t *tlvs = nullptr;
    uint32_t tlvLen = 0;
    if (msg != nullptr) {
        // The smallest of the three bounds wins. With messageLength 90 and 80 bytes received in a
        // large enough payload, end is 80 and 16 bytes of TLVs remain after the 64 of the
        // Announce. When nothing remains, tlvs stays NULL and tlvLen 0.
        const uint32_t end = std::min<uint32_t>({hdr.messageLength, msg->payloadLength,
                                                 static_cast<uint32_t>(sizeof msg->payload)});
        if (end > KVT_PTP_V2_ANNC_LEN) {
            tlvs = msg->payload + KVT_PTP_V2_ANNC_LEN;
            tlvLen = end - KVT_PTP_V2_ANNC_LEN;
        }
    }

    /* Class override. */
    const uint8_t classOverride =
        stream->config.ingressClockClass != 0 ? stream->config.ingressClockClass : clock->config.ingressClockClass;
    // The stream's value goes before the clock's, and 0 in both means no override. It replaces the
    // class in the received message, so the profile check, the maxClockClass check, the table and
    // the far end all see it: with 0 on the stream and 140 on the clock, a received 6 becomes 140.
    if (classOverride != 0)
        a.grandmasterClockQuality.clockClass = classOverride;
    const char *classText = classOverride != 0 ? "Overide Value" : "RX Announce Class";

    /* PATH_TRACE loop. */
    const uint8_t *pathTrace = nullptr;
    uint16_t pathTraceLen = 0;
    // Looked up even when path trace is disabled, because the result is also needed after the
    // timer restart, where the path goes to the table.
    const bool hasPathTrace = kvt_PtpAnncTlvFind(tlvs, tlvLen, KVT_PTP_TLV_PATH_TRACE, &pathTrace, &pathTraceLen) != KVT_FALSE;
    if (hasPathTrace && clock->config.pathTraceEnabled != KVT_FALSE) {
        // The value is a list of 8-byte clock identities. The division drops an incomplete one at
        // the end: 20 bytes give 2 entries. Finding this clock's own identity means the Announce
        // has already passed through it.
        for (uint32_t i = 0; i < pathTraceLen / KVT_PTP_CLOCK_IDENTITY_LEN; ++i) {
            if (sameId(pathTrace + i * KVT_PTP_CLOCK_IDENTITY_LEN, clock->defaultDS.clockIdentity)) {
                kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "Stream %u: Dropping Announce (PATH_TRACE_LOOP detected at index %u).",
                             kvt_W(h), kvt_W(i));
                return 0;
            }
        }
    }

    // With unicast negotiation the Announce contract decides instead of the stream state, so such
    // a stream takes Announces in INITIALIZING or IDLE too, provided its contract has time left.
    const bool uniNeg = stream->config.unicast != KVT_FALSE && port->config.unicastNegotiation.enabled != KVT_FALSE;
    if (uniNeg) {
        if (stream->unicastData.rx[KVT_PTP_CONTRACT_INDEX_ANNOUNCE].secondsRemaining == 0) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "Stream %u: Ignored unicast Announce (no contract).", kvt_W(h));
            return 0;
        }
    } else if (stream->state == KVT_PTP_STREAM_STATE_INITIALIZING || stream->state == KVT_PTP_STREAM_STATE_IDLE) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "Stream %u: Ignored Announce (stream in INIT or IDLE state).", kvt_W(h));
        return 0;
    }
    if (stream->config.mode == KVT_PTP_STREAM_MODE_MASTER_ONLY || port->config.masterOnly != KVT_FALSE) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "Stream %u: Ignored Announce (received on MASTER_ONLY stream).", kvt_W(h));
        return 0;
    }
    // The limit itself is refused: with a maximum of 255, 254 passes and is stored as 255. Unlike
    // the other refusals in this function, this one still reports the Announce through
    // kvt_PtpEventAnnounceReceived.
    if (a.stepsRemoved >= clock->config.maxStepsRemoved) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "Stream %u: Ignored Announce (stepsRemoved >= Clock Maximum (%d)).", kvt_W(h),
                     kvt_W(static_cast<int>(clock->config.maxStepsRemoved)));
        kvt_PtpEventAnnounceReceived(port, rx);
        return 0;
    }
    // Only the presence of the TLV counts here; v and l are not read. An Announce whose TLV is cut
    // short by the received length is refused as well.
    if (stream->config.altTimeOffsetTlvRequired != KVT_FALSE) {
        const uint8_t *v = nullptr;
        uint16_t l = 0;
        if (hdr.messageLength <= KVT_PTP_V2_ANNC_LEN ||
            kvt_PtpAnncTlvFind(tlvs, tlvLen, KVT_PTP_TLV_ALTERNATE_TIME_OFFSET_INDICATOR, &v, &l) == KVT_FALSE) {
            kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "Stream %u: Announce ATOI TLV required check failed, messageLength %u", kvt_W(h),
                         kvt_W(hdr.messageLength));
            requiredTlvRefused(stream, hdr.messageLength, "ALTERNATE_TIME_OFFSET_INDICATOR TLV");
            return 0;
        }
    }
    // Runs after the class override, so the profile judges the replaced clockClass.
    if (kvt_PtpProfileAnncRxCheck(stream, rx, nullptr) != KVT_OK) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "Stream %u: Profile Specific  Announce Checks failed.", kvt_W(h));
        if (kvt_PtpProfileIsC37238_2011(static_cast<kvt_PtpProfileE>(clock->config.profile)))
            requiredTlvRefused(stream, hdr.messageLength, "power profile TLV");
        return 0;
    }
    // Not a refusal: the PTSF call is made and the Announce goes on to the table and the timer. A
    // maxClockClass of 0 turns the check off, and an equal class passes.
    if (stream->config.maxClockClass != 0 && stream->config.maxClockClass < a.grandmasterClockQuality.clockClass) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "Stream %u: maxClockClass(%d) exceeded by %s(%d).", kvt_W(h),
                     kvt_W(static_cast<int>(stream->config.maxClockClass)), kvt_W(classText),
                     kvt_W(static_cast<int>(a.grandmasterClockQuality.clockClass)));
        kvt_PtsfFlagSet(h, KVT_PTSF_QL_TOO_LOW, stream->config.unicast != KVT_FALSE ? 1u : 0u);
    }

    /* Far-end update and the foreign master table. */
    const uint32_t profile = clock->config.profile;
    const bool is8021as = kvt_PtpProfileIs8021As(profile);
    const bool revertive = clock->config.bmca.revertiveEn != KVT_FALSE;
    kvt_PtpFmtS *fmt = kvt_PtpFmtOfClock(clock);
    const kvt_PtpPortAddressS *srcAddr = msg != nullptr ? &msg->srcAddr : nullptr;
    bool update = true;
    // The order of table and far end depends on the profile. For 802.1AS the entry goes in first,
    // so that kvt_PtpFmtErbestCheck judges a table that holds this Announce. For the other
    // profiles it goes in further down, so that the rules on activeCount and bestIndex see the
    // table as it was before.
    if (is8021as) {
        if (fmt != nullptr)
            (void)kvt_PtpFmtEntryUpdate(fmt, &hdr, &a, stream, srcAddr);
        update = fmt == nullptr ||
                 kvt_PtpFmtErbestCheck(fmt, &hdr.sourcePortIdentity, stream) != KVT_TABLE_ENTRY_DUPLICATE;
    } else if (stream->config.unicast == KVT_FALSE && stream->config.mode != KVT_PTP_STREAM_MODE_SLAVE_ONLY &&
               !kvt_PtpProfileIsG8275_1(profile) &&
               !sameId(hdr.sourcePortIdentity.clockIdentity, stream->farEndPortIdentity.clockIdentity) &&
               !samePort(hdr.sourcePortIdentity, clock->parentDS.parentPortIdentity)) {
        /* The parent's own Announces always give the stream its far end (a
         * revertive clock took none: its rule holds only while the table is
         * empty, so a SLAVE stream's stepsRemoved stayed 0, and the clock's). */
        if (fmt == nullptr)
            update = false;
        else if (revertive)
            update = fmt->activeCount == 0 && recordCarries(fmt, 0, a);
        else
            update = (fmt->bestIndex != KVT_PTP_FMT_NO_BEST && recordCarries(fmt, fmt->bestIndex, a)) ||
                     (kvt_PtpProfileIsG8265(profile) && fmt->activeCount == 0 && recordCarries(fmt, 0, a));
    }
    // update stays true for unicast and SLAVE_ONLY streams, for G.8275.1, and for a sender that is
    // the known far-end clock or the clock's parent port. Another sender on a multicast stream has
    // to name the grandmaster of the best record or, when revertive, that of record 0 while no
    // entry is active.
    if (update) {
        farEndUpdate(stream, rx, classOverride, classText);
        // The telecom data gets the class after the override and the same stepsRemoved + 1 that
        // the far end holds.
        if (kvt_PtpProfileIsG8265(profile))
            telecomFarEndTake(stream, a.grandmasterClockQuality.clockClass, static_cast<uint16_t>(a.stepsRemoved + 1));
    }
    // Done whether or not the far end was updated; the function itself checks for mixed mode and
    // the SLAVE state.
    mixedModeFarEndSet(port, stream, msg, hdr.sourcePortIdentity);
    if (!is8021as && fmt != nullptr) {
        (void)kvt_PtpFmtEntryUpdate(fmt, &hdr, &a, stream, srcAddr);
        if (!revertive) {
            // Looked up again after each entry update, since the update may have changed which
            // index holds the manually chosen address. -1 stands for an address that is not in the
            // table.
            const uint16_t idx = kvt_PtpFmtEntryFind(fmt, &clock->manualSwitch.portAddress);
            clock->manualSwitch.fmtIndex = idx == KVT_PTP_FMT_NO_BEST ? -1 : static_cast<int32_t>(idx);
        }
    }

    /* Announce receipt timer. */
    if ((is8021as && update) || uniNeg || samePort(hdr.sourcePortIdentity, clock->parentDS.parentPortIdentity)) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 4, "%s: Stream %u: ANNOUNCE_RECEIPT_TIMER reset interval %d", kvt_W(FN), kvt_W(h),
                     kvt_W(static_cast<int>(hdr.logMessageInterval)));
        // Reached only for an Announce that may keep the current master alive: a used one under
        // 802.1AS, one under a negotiated contract, or one from the parent port. Another master's
        // Announces must not hold off the timeout of a silent parent.
        kvt_PtpStreamMsgIntervalS &iv = stream->msgInterval[KVT_PTP_V2_MSG_ANNOUNCE];
        // The interval is the sender's, as a base-2 logarithm of seconds: 1 is 2 s, -3 is 0.125 s.
        // The timers are set up again only when it changes, and before the receipt timer is
        // started below.
        if (hdr.logMessageInterval != iv.current) {
            iv.current = hdr.logMessageInterval;
            kvt_PtpV2SetRequiredTimers(stream);
        }
        if (is8021as && iv.current != stream->config.logAnnounceInterval)
            kvt_TraceLog(KVT_TRACE_MOD_PTP, 2,
                         "Stream %u: Mismatch in announce intervals between master and slave, log2intervalAct: %d, "
                         "logMessageInterval: %d",
                         kvt_W(h), kvt_W(static_cast<int>(stream->config.logAnnounceInterval)),
                         kvt_W(static_cast<int>(hdr.logMessageInterval)));
        kvt_PtpTimerS *timer = &stream->timers[ANNOUNCE_RECEIPT_TIMER];
        // The first Announce finds the timer inactive and starts it; later ones restart the
        // running timer.
        const kvt_StatusE st = kvt_PtpTimerActive(timer) != KVT_FALSE
                                   ? kvt_PtpTimerRestart(timer)
                                   : kvt_PtpStreamTimerStart(stream, ANNOUNCE_RECEIPT_TIMER);
        if (st != KVT_OK) {
            kvt_TraceAlways("%s: Announce Timer Failed: Status %lu", kvt_W(FN), kvt_W(static_cast<unsigned long>(st)));
        } else if (hasPathTrace && fmt != nullptr) {
            // Bytes from the start of the PATH_TRACE value to the end of the TLVs: with tlvLen 40
            // and PATH_TRACE as the first TLV, 36. The search has already made sure that
            // pathTraceLen is no more than this.
            const uint32_t avail = static_cast<uint32_t>((tlvs + tlvLen) - pathTrace);
            if (kvt_PtpFmtPathTraceUpdate(fmt, &hdr.sourcePortIdentity, stream, pathTrace, pathTraceLen, avail) !=
                KVT_OK)
                kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "%s: Update of Clock FMT Failed: PATH-TRACE", kvt_W(FN));
        }
        // Stands outside the status chain above, so it is done even when the timer could not be
        // started.
        if (kvt_PtpProfileAnncLossIsPtsf(profile))
            kvt_PtsfFlagSet(h, KVT_PTSF_LOSS_ANNOUNCE, 0);
    }

    /* Alternate time offsets learned from this grandmaster give way to the
     * ones its Announce carries now. */
    if (kvt_PtpTlvAltTimeOffsetLearnedFrom(clock, a.grandmasterIdentity) == KVT_TRUE)
        kvt_PtpTlvAltTimeOffsetLearnedClear(clock, KVT_FALSE);
    // Comes after the clearing above; the other way round, offsets just taken from this Announce
    // could be removed again.
    if (hdr.messageLength > KVT_PTP_V2_ANNC_LEN && tlvs != nullptr)
        (void)kvt_PtpTlvAppendedHandle(stream, rx, tlvs, tlvLen, 0);
    // Means that the Announce passed the checks, not that it changed the far end: update may have
    // been false.
    return hdr.messageLength;
}
