/*
 * Keeps and shows values that replace fields of sent PTP messages. For a stream, one table indexed
 * by override id pairs a setter with a text function, so the set call, which stores one value in
 * the stream's configuration, and the show call handle an id through the same row. The clock's
 * table is only shown here, through a second table that names the union member and print format of
 * each field. Both show calls copy the settings under the clock mutex and print from the copy.
 */
#include "kvt_PtpEgressOverride.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "kvt_PtpClock.h"
#include "kvt_PtpShowOut.h"
#include "kvt_PtpStreamRecords.h"
#include "kvt_PtpUtil.h"
#include "kvt_Trace.h"

namespace {

using Ovr = kvt_PtpStreamEgressOverrideS;
using Val = kvt_PtpStreamEgressOverrideValueU;

// The text functions below receive a bare pointer and take this as the size of the buffer behind
// it, so a caller must pass at least this many bytes. Both show calls size their row buffer with
// it.
constexpr size_t VALUE_TEXT = 48;

void setTransport(Ovr &o, const Val &v) { o.transportSpecific = v.u8; }
void setDomain(Ovr &o, const Val &v) { o.domainNumber = v.u8; }
void setUtcValid(Ovr &o, const Val &v) { o.currentUtcOffsetValid = v.boolean; }
void setTimeTraceable(Ovr &o, const Val &v) { o.timeTraceable = v.boolean; }
void setFreqTraceable(Ovr &o, const Val &v) { o.frequencyTraceable = v.boolean; }
void setSyncUncertain(Ovr &o, const Val &v) { o.synchronizationUncertain = v.boolean; }
void setCorrection(Ovr &o, const Val &v) { o.correctionField = v.correctionField; }
void setSourcePort(Ovr &o, const Val &v) { o.sourcePortIdentity = v.portIdentity; }
void setOrigin(Ovr &o, const Val &v) { o.originTimestamp = v.timestamp; }
void setUtcOffset(Ovr &o, const Val &v) { o.currentUtcOffset = v.s16; }
void setPriority1(Ovr &o, const Val &v) { o.priority1 = v.u8; }
void setClass(Ovr &o, const Val &v) { o.clockClass = v.u8; }
void setAccuracy(Ovr &o, const Val &v) { o.clockAccuracy = v.u32; }
void setVariance(Ovr &o, const Val &v) { o.offsetScaledLogVariance = v.u16; }
void setPriority2(Ovr &o, const Val &v) { o.priority2 = v.u8; }
void setGmId(Ovr &o, const Val &v) { memcpy(o.grandmasterIdentity, v.clockIdentity, sizeof o.grandmasterIdentity); }
void setSteps(Ovr &o, const Val &v) { o.stepsRemoved = v.u16; }
void setTimeSource(Ovr &o, const Val &v) { o.timeSource = v.u32 & 0xFFu; }
// Surplus bits are dropped rather than refused, so the set call still returns KVT_OK: 0x12 is
// stored, and later shown, as 2. The time source and minorSdoId setters do the same with the low
// byte, where 0x1A0 becomes 0xA0.
void setMinorVersion(Ovr &o, const Val &v) { o.minorVersionPTP = static_cast<uint8_t>(v.u8 & 0x0Fu); }
void setMinorSdo(Ovr &o, const Val &v) { o.minorSdoId = static_cast<uint16_t>(v.u16 & 0xFFu); }

void showU(const Ovr &, uint32_t value, char *t) { snprintf(t, VALUE_TEXT, "%u", value); }

void textTransport(const Ovr &o, char *t) { showU(o, o.transportSpecific, t); }
void textDomain(const Ovr &o, char *t) { showU(o, o.domainNumber, t); }
void textUtcValid(const Ovr &o, char *t) { showU(o, o.currentUtcOffsetValid, t); }
void textTimeTraceable(const Ovr &o, char *t) { showU(o, o.timeTraceable, t); }
void textFreqTraceable(const Ovr &o, char *t) { showU(o, o.frequencyTraceable, t); }
void textSyncUncertain(const Ovr &o, char *t) { showU(o, o.synchronizationUncertain, t); }
void textCorrection(const Ovr &o, char *t)
{
    // The two 32-bit halves are printed separately, high half first and zero padded: hi 0 and lo
    // 65536 give "0x00000000:00010000".
    snprintf(t, VALUE_TEXT, "0x%08X:%08X", o.correctionField.hi, o.correctionField.lo);
}
void textSourcePort(const Ovr &o, char *t) { kvt_PtpPortIdentityToStr(&o.sourcePortIdentity, t, VALUE_TEXT); }
void textOrigin(const Ovr &o, char *t)
{
    // Nanoseconds are padded to nine digits so that they read as a decimal fraction: hi 0, lo 100
    // and 5000 ns give "0:100.000005000".
    snprintf(t, VALUE_TEXT, "%u:%u.%09u", o.originTimestamp.secondsField.hi, o.originTimestamp.secondsField.lo,
             o.originTimestamp.nanosecondsField);
}
void textUtcOffset(const Ovr &o, char *t) { snprintf(t, VALUE_TEXT, "%d", o.currentUtcOffset); }
void textPriority1(const Ovr &o, char *t) { showU(o, o.priority1, t); }
void textClass(const Ovr &o, char *t) { showU(o, o.clockClass, t); }
void textAccuracy(const Ovr &o, char *t) { snprintf(t, VALUE_TEXT, "0x%02X", o.clockAccuracy); }
void textVariance(const Ovr &o, char *t) { snprintf(t, VALUE_TEXT, "0x%04X", o.offsetScaledLogVariance); }
void textPriority2(const Ovr &o, char *t) { showU(o, o.priority2, t); }
void textGmId(const Ovr &o, char *t) { kvt_PtpClockIdentityToStr(o.grandmasterIdentity, t, VALUE_TEXT); }
void textSteps(const Ovr &o, char *t) { showU(o, o.stepsRemoved, t); }
void textTimeSource(const Ovr &o, char *t) { snprintf(t, VALUE_TEXT, "0x%02X", o.timeSource); }
void textMinorVersion(const Ovr &o, char *t) { showU(o, o.minorVersionPTP, t); }
void textMinorSdo(const Ovr &o, char *t) { showU(o, o.minorSdoId, t); }

// One row per override id. The boolean mark makes the set call check the value's range before the
// setter runs. A row's set and text must work on the same member of the override record, or the
// table would show something other than what was stored.
struct Field {
    const char *label;
    bool boolean;
    void (*set)(Ovr &, const Val &);
    void (*text)(const Ovr &, char *);
};

/* Indexed by id. */
constexpr Field FIELDS[KVT_PTP_STREAM_EGRESS_OVERRIDE_NUM] = {
    {"transportSpecific/majorSdoId", false, setTransport, textTransport},
    {"Domain", false, setDomain, textDomain},
    {"UTC Offset VALID", true, setUtcValid, textUtcValid},
    {"Time Traceable", true, setTimeTraceable, textTimeTraceable},
    {"Frequency Traceable", true, setFreqTraceable, textFreqTraceable},
    {"Synchro Uncertain", true, setSyncUncertain, textSyncUncertain},
    {"Correction Field", false, setCorrection, textCorrection},
    {"Source Port ID", false, setSourcePort, textSourcePort},
    {"Origin Timestamp", false, setOrigin, textOrigin},
    {"Current UTC Offset", false, setUtcOffset, textUtcOffset},
    {"Priority1", false, setPriority1, textPriority1},
    {"GM Clock Class", false, setClass, textClass},
    {"GM Clock Accuracy", false, setAccuracy, textAccuracy},
    {"Offset Variance", false, setVariance, textVariance},
    {"Priority2", false, setPriority2, textPriority2},
    {"GM Clock ID", false, setGmId, textGmId},
    {"Steps Removed", false, setSteps, textSteps},
    {"Time Source", false, setTimeSource, textTimeSource},
    {"minorVersionPTP", false, setMinorVersion, textMinorVersion},
    {"minorSdoId", false, setMinorSdo, textMinorSdo},
};

// Display order as a permutation of the ids: each of 0 to 19 appears once, so a new id needs an
// entry here as well as in FIELDS. Id 19, for instance, is printed second, next to the other SDO
// field.
constexpr uint32_t SHOW_ORDER[KVT_PTP_STREAM_EGRESS_OVERRIDE_NUM] = {0, 19, 1, 6,  7,  18, 2,  3,  4,  5,
                                                                    8, 9,  10, 14, 11, 12, 13, 15, 16, 17};


} // namespace

kvt_StatusE kvt_PtpStreamEgressOverrideAnncFieldSet(kvt_PtpStreamHandleT streamHandle,
                                                    kvt_PtpStreamEgressOverrideIdE id,
                                                    const kvt_PtpStreamEgressOverrideValueU *pValue)
{
    // This must come before FIELDS is indexed, since the id is used directly as the row number.
    if (id >= KVT_PTP_STREAM_EGRESS_OVERRIDE_NUM) {
        kvt_TraceAlways("kvt_PtpStreamEgressOverrideAnncFieldSet: Invalid ID (%u)", kvt_W(id));
        return KVT_PARAMETER_INVALID;
    }
    const Field &f = FIELDS[id];
    // The whole boolean member is read, so a caller must fill that member and not just its first
    // byte. The check is done before the mutex is taken, and a refused value leaves the stored
    // override as it was.
    if (pValue != nullptr && f.boolean && pValue->boolean > KVT_TRUE)
        return KVT_PARAMETER_INVALID;
    return kvt_PtpStreamWithMutex(streamHandle, [&](kvt_PtpStreamS &s) {
        Ovr &o = s.config.egressOverride;
        if (pValue == nullptr) {
            // Only the enable mark is dropped. The old value stays in the record, and the show
            // call goes on printing it beside "F".
            o.enable[id] = 0;
        } else {
            f.set(o, *pValue);
            o.enable[id] = 1;
        }
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpStreamEgressOverrideShow(kvt_PtpStreamHandleT streamHandle)
{
    Ovr o{};
    const kvt_StatusE status = kvt_PtpStreamWithMutex(streamHandle, [&](const kvt_PtpStreamS &s) {
        // The copy gives one consistent set of values, and the mutex is not held while the table
        // is being printed.
        o = s.config.egressOverride;
        return KVT_OK;
    });
    if (status != KVT_OK)
        return status;
    kvt_PtpShowPrintf("\nEgress Override Param:   Override    Value\n");
    kvt_PtpShowPrintf("---------------------------------------------------------\n");
    for (uint32_t id : SHOW_ORDER) {
        char value[VALUE_TEXT] = {};
        FIELDS[id].text(o, value);
        // The label width of 28 is the length of the longest label,
        // "transportSpecific/majorSdoId"; a longer one would push its row out of line.
        kvt_PtpShowPrintf("%28s:      %s        %s\n", FIELDS[id].label, o.enable[id] != 0 ? "T" : "F", value);
    }
    fflush(stdout);
    return KVT_OK;
}

namespace {

using ClockVal = kvt_PtpEgressOverrideValueU;
// These five read different union members but all return int, so a single snprintf call can serve
// every row. s16Of keeps the sign, so an offset of -5 prints as "-5" with "%d", while the unsigned
// 8-bit and 16-bit members always fit in an int.
int byteOf(const ClockVal &v) { return v.u8; }
int u16Of(const ClockVal &v) { return v.u16; }
int s16Of(const ClockVal &v) { return v.s16; }
int u32Of(const ClockVal &v) { return static_cast<int>(v.u32); }
int boolOf(const ClockVal &v) { return static_cast<int>(v.boolean); }

// The format and the value function belong together: the format must take one int-sized argument
// and suit the member being read. The id indexes both the value and the enable arrays of the
// clock's overrides, independently of the row's position.
struct ClockField {
    const char *label;
    uint32_t id;
    const char *format;
    int (*value)(const ClockVal &); /* the member of the field's type */
};

/* In the display's order. */
constexpr ClockField CLOCK_FIELDS[] = {
    {"Clock Class", KVT_PTP_EGRESS_OVERRIDE_CLOCK_CLASS, "%u", byteOf},
    {"Clock Accuracy", KVT_PTP_EGRESS_OVERRIDE_CLOCK_ACCURACY, "0x%02X", u32Of},
    {"Offset Scaled Log Variance", KVT_PTP_EGRESS_OVERRIDE_OFFSET_SCALED_LOG_VARIANCE, "0x%04X", u16Of},
    {"Priority1", KVT_PTP_EGRESS_OVERRIDE_PRIORITY1, "%u", byteOf},
    {"Priority2", KVT_PTP_EGRESS_OVERRIDE_PRIORITY2, "%u", byteOf},
    {"Domain", KVT_PTP_EGRESS_OVERRIDE_DOMAIN_NUMBER, "%u", byteOf},
    {"Current UTC Offset", KVT_PTP_EGRESS_OVERRIDE_CURRENT_UTC_OFFSET, "%d", s16Of},
    {"UTC Offset VALID", KVT_PTP_EGRESS_OVERRIDE_CURRENT_UTC_OFFSET_VALID, "%u", boolOf},
    {"Time Traceable", KVT_PTP_EGRESS_OVERRIDE_TIME_TRACEABLE, "%u", boolOf},
    {"Frequency Traceable", KVT_PTP_EGRESS_OVERRIDE_FREQUENCY_TRACEABLE, "%u", boolOf},
    {"Synchro Uncertain", KVT_PTP_EGRESS_OVERRIDE_SYNC_UNCERTAIN, "%u", boolOf},
    {"Time Source", KVT_PTP_EGRESS_OVERRIDE_TIME_SOURCE, "0x%02X", u32Of},
    {"Steps Removed", KVT_PTP_EGRESS_OVERRIDE_STEPS_REMOVED, "0x%02X", u16Of},
};

} // namespace

kvt_StatusE kvt_PtpClockEgressOverrideShow(kvt_PtpClockHandleT clockHandle)
{
    kvt_PtpClockEgressOverrideS o{};
    const kvt_StatusE status = kvt_PtpClockWithMutex(clockHandle, [&o](kvt_PtpClockS *clock) {
        o = clock->config.egressOverride;
        return KVT_OK;
    });
    if (status != KVT_OK)
        return status;
    kvt_PtpShowPrintf("\nEgress Override Param:   Override   Value\n");
    kvt_PtpShowPrintf("---------------------------------------------------------\n");
    for (const ClockField &f : CLOCK_FIELDS) {
        char value[VALUE_TEXT] = {};
        // The stored value is formatted whether or not the override is enabled, so a row marked
        // "F" still shows what the record holds.
        snprintf(value, sizeof value, f.format, f.value(o.value[f.id]));
        kvt_PtpShowPrintf("%26s:      %s        %s\n", f.label, o.enable[f.id] == KVT_TRUE ? "T" : "F", value);
    }
    fflush(stdout);
    return KVT_OK;
}
