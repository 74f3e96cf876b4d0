/*
 * Prints the state of the PTP clock, its ports and its streams as labelled lines, and sets egress
 * Announce overrides from plain numbers. A data-set command looks its object up by handle, which
 * also takes the clock's mutex, and then holds a ClockLock until it returns, so the fields are
 * read under one lock. Commands call each other while holding it, which works because the mutex is
 * recursive. kvt_DebugPtpAll joins the clock, port and stream commands into one report, with
 * everyStream walking the stream handles.
 */
#include "kvt_DebugPtpDs.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "kvt_DebugBoard.h"
#include "kvt_DebugPtp.h"
#include "kvt_DebugPtpTables.h"
#include "kvt_PtpAddr.h"
#include "kvt_PtpAnnc.h"
#include "kvt_PtpClockSettings.h"
#include "kvt_PtpEgressOverride.h"
#include "kvt_PtpFmt.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpStreamRecords.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpTimer.h"
#include "kvt_PtpUtil.h"
#include "kvt_PtpWalk.h"
#include "kvt_Trace.h"

namespace {

/* How the shell's number becomes an override value, by override id. */
enum class OverrideKind { None, Byte, ByteWord, Boolean, Signed16, Unsigned16, PortId, GmId };
// The position in the table is the override id, 0 to 17, so inserting or moving a row changes how
// the later ids are converted. Ids 6 and 8 have no conversion and are refused like ids past the
// end.
constexpr OverrideKind OVERRIDE_KINDS[] = {
    OverrideKind::Byte,       OverrideKind::Byte,       OverrideKind::Boolean,    OverrideKind::Boolean,
    OverrideKind::Boolean,    OverrideKind::Boolean,    OverrideKind::None,       OverrideKind::PortId,
    OverrideKind::None,       OverrideKind::Signed16,   OverrideKind::Byte,       OverrideKind::Byte,
    OverrideKind::ByteWord,   OverrideKind::Unsigned16, OverrideKind::Byte,       OverrideKind::GmId,
    OverrideKind::Unsigned16, OverrideKind::ByteWord,
};

} // namespace

kvt_StatusE kvt_DebugStreamSubStateHistory(kvt_PtpStreamHandleT h)
{
    const kvt_DebugShowScope scope;
    kvt_PtpStreamLogRecordS r[KVT_PTP_STREAM_STATE_HISTORY_LEN]{};
    // Goes in as the capacity of r and comes back as the number of records to show; total is a
    // separate figure used only in the heading.
    uint32_t count = KVT_PTP_STREAM_STATE_HISTORY_LEN;
    uint32_t total = 0;
    const kvt_StatusE s = kvt_PtpStreamLogRingGet(h, r, &count, &total);
    if (s != KVT_OK)
        return s;
    kvt_DebugPrintf("Stream %u sub-state history: showing %u of %u most recent events\n", h, count, total);
    kvt_DebugPrintf("\n");
    kvt_DebugPrintf("    |              OS Time | Old Sub-State    | New Sub-State    | Reason               | Clock Action\n");
    kvt_DebugPrintf("-----------------------------------------------------------------------------------------------------------\n");
    for (uint32_t n = 0; n < count; ++n) {
        // Walks the records from the last to the first: with count 3 the rows numbered 01, 02 and
        // 03 show r[2], r[1] and r[0]. With count 0 the loop does not run, so the index cannot
        // wrap.
        const kvt_PtpStreamLogRecordS &e = r[count - 1 - n];
        // The second action is optional, and both a null pointer and an empty string mean there is
        // none. The slash is printed only with it, which gives "first/second" or just "first".
        const bool second = e.action2 != nullptr && e.action2[0] != '\0';
        kvt_DebugPrintf(" %02u | %10u.%09u | (%u) %-12s | (%u) %-12s | %-20s | %s%s%s\n", n + 1, e.seconds, e.nanoseconds,
                        e.prevState, kvt_PtpStreamStateToStr(e.prevState), e.newState,
                        kvt_PtpStreamStateToStr(e.newState), e.reason, e.action, second ? "/" : "",
                        second ? e.action2 : "");
    }
    return KVT_OK;
}

kvt_StatusE kvt_DebugStreamEgressOverrideSet(kvt_PtpStreamHandleT h, uint32_t id, uint32_t value)
{
    // The bounds test comes before the lookup, so an id of 18 or more becomes None and takes the
    // same refusal path as the gaps in the table.
    const OverrideKind kind = id < std::size(OVERRIDE_KINDS) ? OVERRIDE_KINDS[id] : OverrideKind::None;
    // Zeroed first, because only the member that belongs to the kind is written below while the
    // address of the whole value is passed on.
    kvt_PtpStreamEgressOverrideValueU v{};
    switch (kind) {
    case OverrideKind::Byte:
        v.u8 = static_cast<uint8_t>(value);
        break;
    case OverrideKind::ByteWord:
        // Keeps the low byte like the Byte kind but stores it in the 32-bit member, so 0x1FF is
        // stored as 0x000000FF. The two kinds are not interchangeable, since they write different
        // members.
        v.u32 = value & 0xFFu;
        break;
    case OverrideKind::Boolean:
        v.boolean = value != 0 ? KVT_TRUE : KVT_FALSE;
        break;
    case OverrideKind::Signed16:
        // Negative numbers arrive as large unsigned ones: -5 comes in as 0xFFFFFFFB, is masked to
        // 0xFFFB and becomes -5 again as a 16-bit value.
        v.s16 = static_cast<int16_t>(value & 0xFFFFu);
        break;
    case OverrideKind::Unsigned16:
        v.u16 = static_cast<uint16_t>(value);
        break;
    case OverrideKind::PortId:
    case OverrideKind::GmId: {
        /* Identities read under the clock mutex: the best-master update
         * rewrites the parent data set. */
        kvt_PtpStreamS *stream = nullptr;
        // On success the clock's mutex is held, so each path from here must reach the give below.
        // An unknown handle is reported as a bad parameter, as in the other commands that look up
        // a port or stream.
        kvt_StatusE s = kvt_PtpStreamLockByHandle(h, &stream);
        if (s != KVT_OK)
            return s == KVT_TABLE_ENTRY_NOT_FOUND ? KVT_PARAMETER_INVALID : s;
        kvt_PtpClockS *clock = stream->port->clock;
        if (kind == OverrideKind::PortId) {
            // Starts from the identity of the stream's own port and replaces only the port number,
            // so the clock identity part cannot be chosen through this command.
            v.portIdentity = stream->port->portDS.portIdentity;
            v.portIdentity.portNumber = static_cast<uint16_t>(value);
        } else {
            // Starts from the current grandmaster's identity and replaces only its last byte: an
            // identity ending in 07 with value 0x42 ends in 42.
            memcpy(v.clockIdentity, clock->parentDS.grandmasterIdentity, sizeof v.clockIdentity);
            v.clockIdentity[KVT_PTP_CLOCK_IDENTITY_LEN - 1] = static_cast<uint8_t>(value);
        }
        // The lock is given back before the override is set, as v already holds its own copy of
        // the identity. If the give fails, the command returns that status and sets no override.
        s = kvt_PtpClockMutexGive(clock, KVT_OK);
        if (s != KVT_OK)
            return s;
        break;
    }
    case OverrideKind::None:
        kvt_TraceAlways("NOT IMPLEMENTED ID (%u) in Switch", kvt_W(id));
        return KVT_PARAMETER_INVALID;
    }
    return kvt_PtpStreamEgressOverrideAnncFieldSet(h, id, &v);
}

kvt_StatusE kvt_DebugPtpClockProfileShow(kvt_PtpClockHandleT h)
{
    const kvt_DebugShowScope scope;
    kvt_DebugPrintf("\n-------- Clock[%u] PTP Profile Information --------\n", h);
    kvt_PtpClockS *clock = nullptr;
    kvt_StatusE s = kvt_PtpClockLock(h, &clock);
    // Remembered apart from s because s changes to KVT_INVALID_POINTER for a clock without a
    // profile while the mutex is still held. Testing s at the end would then skip the give.
    const bool locked = s == KVT_OK;
    if (!locked) {
        kvt_DebugPrintf("kvt_DebugPtpClockProfileShow(): Call to kvt_PtpClockDataGet() failed!\n");
    } else if (clock->profileInfo == nullptr) {
        kvt_DebugPrintf("kvt_DebugPtpClockProfileShow(): Profile Data not configured!\n");
        s = KVT_INVALID_POINTER;
    } else {
        const kvt_PtpProfileInfoS &p = *clock->profileInfo;
        // A profile may leave texts unset; a null pointer must not reach "%s", so it is shown as
        // an empty line.
        auto text = [](const char *t) { return t != nullptr ? t : ""; };
        kvt_DebugPrintf("PTP Profile\n %s\n", text(p.description));
        kvt_DebugPrintf("Version\n %s\n", text(p.version));
        kvt_DebugPrintf("PTP Identifier: ");
        // Stops one byte early so that the last byte can be printed without a dash. The condition
        // is written as i + 1 < length so that no unsigned subtraction is needed in it.
        for (uint32_t i = 0; i + 1 < KVT_PTP_PROFILE_IDENTIFIER_LEN; ++i)
            kvt_DebugPrintf("%02X-", p.profileIdentifier[i]);
        kvt_DebugPrintf("%02X\n", p.profileIdentifier[KVT_PTP_PROFILE_IDENTIFIER_LEN - 1]);
        kvt_DebugPrintf("\n%s\n", text(p.organisation));
        kvt_DebugPrintf("\n%s\n", text(p.source));
    }
    // Reached on success, on a missing profile and on a failed lookup. The mutex is given back
    // only where it was taken, and the closing rule is printed in each case.
    if (locked)
        kvt_PtpClockMutexGive(clock, KVT_OK);
    kvt_DebugPrintf("\n----------------------------------------------------\n");
    return s;
}

namespace {

const char *truth(uint32_t b)
{
    return b != 0 ? "TRUE" : "FALSE";
}

/* "XX:" eight times. */
struct IdText {
    // Three characters per byte plus a terminator. The text lives inside the object, so a
    // temporary IdText passed to a print call stays valid until that call has returned, but its
    // text pointer must not be kept longer.
    char text[3 * KVT_PTP_CLOCK_IDENTITY_LEN + 1] = {};
    explicit IdText(const kvt_PtpClockIdentityT id)
    {
        for (uint32_t i = 0; i < KVT_PTP_CLOCK_IDENTITY_LEN; ++i)
            snprintf(text + 3 * i, sizeof text - 3 * i, "%02X:", id[i]);
    }
};

/* Sign, seconds and nanoseconds of a time in the engine's time-stamp form. */
void printSignedTime(const char *label, const kvt_TimeStampS &t, kvt_BooleanE valid)
{
    // The sign is a flag bit in the nanoseconds field, not two's complement, so it has to be
    // masked off before printing: the flag with 250 nanoseconds gives "-0.000000250". Of the
    // seconds, only the low word is shown.
    kvt_DebugPrintf("   %s: %c%u.%09u (valid %s)\n", label, (t.nanosecondsField & KVT_PTP_TS_SIGN_BIT) != 0 ? '-' : '+',
                    t.secondsField.lo, t.nanosecondsField & KVT_PTP_TS_NS_MASK, truth(valid));
}

void printInterval(const char *label, const kvt_TimeIntervalT &t, kvt_BooleanE valid)
{
    // Shows the raw 64-bit value as two halves without converting it to nanoseconds, so hi 0 and
    // lo 0x00640000 appear as 0x0000000000640000, which stands for 100 ns at the 2^16 scale.
    kvt_DebugPrintf("   %s: 0x%08X%08X (valid %s)\n", label, t.hi, t.lo, truth(valid));
}

/* Gives back, when it goes, the clock lock that the caller's lookup took
 * (recursive: the engine's getters called meanwhile take it again). */
class ClockLock {
public:
    // Takes no lock itself. The clock must not be null and its mutex must already have been taken
    // by the lookup, or the destructor gives back a lock that was never taken.
    explicit ClockLock(kvt_PtpClockS *c) : clock_(c) {}
    // The status of the give is dropped, as a destructor has no way to return it.
    ~ClockLock() { kvt_PtpClockMutexGive(clock_, KVT_OK); }
    // A copy would give the same lock back a second time, so copying and assignment are ruled out.
    ClockLock(const ClockLock &) = delete;
    ClockLock &operator=(const ClockLock &) = delete;

private:
    kvt_PtpClockS *clock_;
};

// Flat form of a time properties set, with the flags widened to uint32_t so that truth can take
// them directly.
struct TimeProps {
    int currentUtcOffset;
    uint32_t utcValid, leap59, leap61, timeTraceable, freqTraceable, ptpTimescale, syncUncertain, timeSource;
};

TimeProps props(const kvt_PtpTimePropertiesDS &t)
{
    // The values are matched to the members by position. Since most members share one type,
    // swapping two of them here or in the struct would compile and put a flag under the wrong
    // label.
    return {t.currentUtcOffset, t.currentUtcOffsetValid, t.leap59, t.leap61, t.timeTraceable, t.frequencyTraceable,
            t.ptpTimescale, t.synchronizationUncertain, t.timeSource};
}

// The two traceable labels come from the caller because the two sections of the clock output word
// them differently. sourceEnd is printed straight after the last line: empty for none, or a
// newline to leave a blank line.
void printTimeProps(const TimeProps &t, const char *traceable, const char *freqTraceable, const char *sourceEnd)
{
    kvt_DebugPrintf("   Current UTC offset: %d\n", t.currentUtcOffset);
    kvt_DebugPrintf("   Current UTC offset valid: %s\n", truth(t.utcValid));
    kvt_DebugPrintf("   Leap 59: %s\n", truth(t.leap59));
    kvt_DebugPrintf("   Leap 61: %s\n", truth(t.leap61));
    kvt_DebugPrintf("   %s: %s\n", traceable, truth(t.timeTraceable));
    kvt_DebugPrintf("   %s: %s\n", freqTraceable, truth(t.freqTraceable));
    kvt_DebugPrintf("   PTP timescale: %s\n", truth(t.ptpTimescale));
    kvt_DebugPrintf("   Synchronization uncertain: %s\n", truth(t.syncUncertain));
    kvt_DebugPrintf("   Time source: %d\n%s", static_cast<int>(t.timeSource), sourceEnd);
}

// The index of a name is the flag number handed to kvt_PtpClockBmcaFlagGet, so the order must
// follow that function's numbering.
constexpr const char *BMCA_FLAG_NAMES[] = {"Foreign Master Qualification", "PD", "PF", "PL", "PP", "PU"};

/* A value's name in a table of {value, name} rows; other when not there. */
struct ValueName {
    uint32_t value;
    const char *name;
};
// The row count is deduced from the array, so the table itself must be passed and not a pointer to
// it. The first matching row wins.
template <size_t N>
const char *nameOf(const ValueName (&rows)[N], uint32_t value, const char *other)
{
    for (const ValueName &r : rows)
        if (r.value == value)
            return r.name;
    return other;
}

constexpr ValueName GM_SOURCES[] = {{KVT_PTP_GM_SOURCE_LOCAL_CLOCK, "LOCAL CLOCK"},
                                    {KVT_PTP_GM_SOURCE_LOCAL_STREAM, "LOCAL STREAM"},
                                    {KVT_PTP_GM_SOURCE_LOCAL_VIRTUAL_PORT, "LOCAL VIRTUAL PORT"},
                                    {KVT_PTP_GM_SOURCE_EXTERNAL, "EXTERNAL"}};

/* The items of an ATOI entry, each "   <name>[k].<item>: value \n". */
void printAtoiEntry(const char *name, uint8_t k, kvt_PtpAltTimeOffsetS &e)
{
    // Forces a terminator into the last character, since the name is printed with "%s". This
    // changes the entry, so the parameter is a non-const reference; the caller passes its own
    // local copy.
    e.displayName[sizeof e.displayName - 1] = '\0';
    kvt_DebugPrintf("   %s[%u].enabled: %u \n", name, k, e.enabled);
    kvt_DebugPrintf("   %s[%u].keyField: %u \n", name, k, e.keyField);
    kvt_DebugPrintf("   %s[%u].currentOffset: %d \n", name, k, e.currentOffset);
    kvt_DebugPrintf("   %s[%u].jumpSeconds: %d \n", name, k, e.jumpSeconds);
    kvt_DebugPrintf("   %s[%u].timeOfNextJump.hi: %u \n", name, k, e.timeOfNextJump.hi);
    kvt_DebugPrintf("   %s[%u].timeOfNextJump.lo: %u \n", name, k, e.timeOfNextJump.lo);
    kvt_DebugPrintf("   %s[%u].displayName: %s \n", name, k, e.displayName);
}

/* Entries 0..4 of the configured (learned false) or learned ALT_TIME_OFFSET
 * data; no entry prints nothing. */
void printAtoiTable(kvt_PtpClockHandleT h, bool learned)
{
    const char *name = learned ? "learnedATOI" : "configATOI";
    kvt_DebugPrintf(learned ? "ATOI TLV Learned Data\n" : "ATOI TLV Configured Data\n");
    for (uint8_t k = 0; k < KVT_PTP_ALT_TIME_OFFSET_ENTRIES; ++k) {
        kvt_PtpAltTimeOffsetS e{};
        OsTimeS rx{};
        // rx is filled only on the learned path. Both e and rx are declared inside the loop and
        // start at zero for each entry, so nothing carries over from the entry before.
        const kvt_StatusE s = learned ? kvt_PtpClockAltTimeOffsetLearnedGet(h, k, &e, &rx, KVT_FALSE)
                                      : kvt_PtpClockAltTimeOffsetEntryGet(h, k, &e);
        // An absent entry is normal and is skipped without a line. Other failures are printed with
        // their status, and the loop goes on to the next entry.
        if (s == KVT_TABLE_ENTRY_NOT_FOUND)
            continue;
        if (s != KVT_OK) {
            kvt_DebugPrintf("   %s[%u] failed to read status %d \n\n", name, k, static_cast<int>(s));
            continue;
        }
        // A learned entry whose receive time is exactly 0.000000000 counts as not received and is
        // skipped.
        if (learned && rx.seconds == 0 && rx.nanoseconds == 0)
            continue;
        // For configured data the enabled flag decides instead, so a configured entry that is
        // shown has a nonzero enabled value.
        if (!learned && e.enabled == 0)
            continue;
        if (learned)
            kvt_DebugPrintf("   %s[%u].receiveTime: %u.%09u \n", name, k, rx.seconds, rx.nanoseconds);
        printAtoiEntry(name, k, e);
    }
}

/* The clock of the handle with its lock taken; its lookup failure prints the data-set
 * command's failure line. */
kvt_StatusE clockFor(kvt_PtpClockHandleT h, kvt_PtpClockS **clock)
{
    // On KVT_OK the caller owns the lock and should put it into a ClockLock at once; on failure
    // there is nothing to give back.
    const kvt_StatusE s = kvt_PtpClockLock(h, clock);
    if (s != KVT_OK)
        kvt_DebugPrintf("kvt_DebugClockDataSet(): Call to kvt_PtpClockDataGet() failed!\n");
    return s;
}

} // namespace

kvt_StatusE kvt_DebugClockDataSet(kvt_PtpClockHandleT h)
{
    const kvt_DebugShowScope scope;
    kvt_DebugPrintf("\n-------- Clock data set --------\n");
    kvt_PtpClockS *clock = nullptr;
    const kvt_StatusE s = clockFor(h, &clock);
    if (s != KVT_OK)
        return s;
    // Declared after scope and therefore destroyed before it. From here on a return gives the lock
    // back by itself, so no explicit give may be added.
    ClockLock lock(clock);
    const kvt_PtpClockCreateS &cfg = clock->config;
    const kvt_PtpDefaultDS &d = clock->defaultDS;

    kvt_DebugPrintf("PTP version 2\n");
    const kvt_PtpProfileDefS *row = kvt_PtpProfileDefGet(cfg.profile);
    // A name is shown only if the clock has profile information and the definition lookup yields a
    // named row. Each pointer is tested before the next one is read through it.
    if (clock->profileInfo == nullptr || row == nullptr || row->name == nullptr)
        kvt_DebugPrintf("Profile  : (Unspecified)\n");
    else
        kvt_DebugPrintf("Profile  : %s\n", row->name);
    kvt_DebugPrintf("clockType: 0x%04X\n", clock->clockType);

    kvt_DebugPrintf("Default data set information:\n");
    kvt_DebugPrintf("   Two step flag: %s\n", truth(d.twoStepFlag));
    kvt_DebugPrintf("   Clock identity: %s\n", IdText(d.clockIdentity).text);
    kvt_DebugPrintf("   Number of ports: %u\n", d.numberPorts);
    kvt_DebugPrintf("   Clock quality class: %u\n", d.clockQuality.clockClass);
    kvt_DebugPrintf("   Clock quality accuracy: 0x%02X\n", static_cast<unsigned>(d.clockQuality.clockAccuracy));
    kvt_DebugPrintf("   Clock quality offset scaled log variance: 0x%04X\n", d.clockQuality.offsetScaledLogVariance);
    kvt_DebugPrintf("   Priority 1: %u\n", d.priority1);
    kvt_DebugPrintf("   Priority 2: %u\n", d.priority2);
    kvt_DebugPrintf("   Domain number: %u\n", d.domainNumber);
    kvt_DebugPrintf("   Slave only: %s\n", truth(d.slaveOnly));

    kvt_DebugPrintf("BMCA settings:\n");
    kvt_DebugPrintf("   Revertive BMCA: %s\n", truth(cfg.bmca.revertiveEn));
    kvt_DebugPrintf("   BMCA update trigger: %u\n", cfg.bmca.updateTrigger);
    // The same number serves as switch and period: 0 prints "FALSE (0 seconds)" and 5 prints "TRUE
    // (5 seconds)".
    kvt_DebugPrintf("   BMCA auto update: %s (%d seconds)\n", truth(cfg.bmca.updateTimerSec),
                    static_cast<int>(cfg.bmca.updateTimerSec));
    for (uint32_t b = 0; b < std::size(BMCA_FLAG_NAMES); ++b) {
        // Flags are read through the getter by handle, which takes the mutex again. A flag whose
        // read fails gets no line, so a missing name means it could not be read, not that it is
        // off.
        kvt_BooleanE on = KVT_FALSE;
        if (kvt_PtpClockBmcaFlagGet(h, b, &on) == KVT_OK)
            kvt_DebugPrintf("   %s: %s\n", BMCA_FLAG_NAMES[b], truth(on));
    }
    kvt_DebugPrintf("   Wait to restore: %u seconds\n", cfg.telecom.waitToRestoreSec);
    kvt_DebugPrintf("   Stream state update: %s\n", cfg.streamStateUpdateAuto == KVT_FALSE ? "MANUAL" : "AUTO");
    kvt_DebugPrintf("   Max steps removed: %u\n", cfg.maxStepsRemoved);
    kvt_DebugPrintf("   Path trace: %s\n", truth(cfg.pathTraceEnabled));
    if (cfg.pathTraceEnabled != KVT_FALSE)
        kvt_PtpClockPathTraceListShow(&clock->pathTraceList);
    kvt_DebugPrintf("   Synchronization uncertain: %s\n", truth(cfg.syncUncertainEnabled));

    kvt_DebugPrintf("clockClass override:\n");
    // The value 0 means no override and is shown as "0:DISABLED"; other values are printed alone.
    // The egress line below works the same way.
    kvt_DebugPrintf("     Ingress clockClass override: %u%s\n", cfg.ingressClockClass,
                    cfg.ingressClockClass == 0 ? ":DISABLED" : "");
    kvt_DebugPrintf("     Egress clockClass override: %u%s\n", cfg.egressClockClass,
                    cfg.egressClockClass == 0 ? ":DISABLED" : "");
    kvt_DebugPrintf("     Egress clockClass update: %d (UPDATE WHEN %s)\n", static_cast<int>(cfg.egressClassUpdateTrigger),
                    cfg.egressClassUpdateTrigger != 0 ? "LOCKED" : "QUALIFIED");

    kvt_DebugPrintf("\nLocal Hardware Time Properties:\n");
    printTimeProps(props(cfg.timeProperties), "Time traceable", "Frequency traceable", "");
    kvt_DebugPrintf("Time data set information:\n");
    printTimeProps(props(clock->timePropertiesDS), "Time tracable", "Frequency tracable", "\n");

    kvt_DebugPrintf("Current data set information:\n");
    kvt_DebugPrintf("   Steps removed: %u\n", clock->currentDS.stepsRemoved);
    printSignedTime("Offset from master", clock->currentDS.offsetFromMaster, clock->offsetFromMasterValid);
    printSignedTime("Mean path delay", clock->currentDS.meanPathDelay, clock->meanPathDelayValid);

    kvt_DebugPrintf("\nParent data set information:");
    // The grandmaster need not come from a stream, so the pointer is tested before its handle is
    // read. The source line that follows gives "NONE" for a value outside GM_SOURCES.
    if (clock->gmStream == nullptr)
        kvt_DebugPrintf("\n   Grandmaster stream: NULL\n");
    else
        kvt_DebugPrintf("\n   Grandmaster stream: %u\n", clock->gmStream->handle);
    kvt_DebugPrintf("   Grandmaster source: %s\n", nameOf(GM_SOURCES, clock->gmSource, "NONE"));
    if (cfg.pathTraceEnabled != KVT_FALSE)
        kvt_PtpClockPathTraceListShow(&clock->pathTraceList);

    kvt_DebugPrintf("UNCALIBRATED behaviour:\n");
    kvt_DebugPrintf("   Use previous class: %s\n", truth(cfg.uncalibrated.usePrevClass));
    kvt_DebugPrintf("   Previous class: %u\n", clock->prevClockClass);

    // These calls still run inside the lock taken above. Those that are given the handle look the
    // clock up for themselves and depend on the mutex being recursive.
    kvt_PtpClockEgressOverrideShow(h);
    kvt_PtpParentDsShow(&clock->parentDS);
    kvt_PtpTimerListShow(h);
    kvt_PtpProfileClockDataShow(clock);
    printAtoiTable(h, false);
    printAtoiTable(h, true);
    return KVT_OK;
}

namespace {

constexpr ValueName PDELAY_METHODS[] = {{PDELAY_METHOD_2_STEP_RESIDENT, "2_STEP_RESIDENT"},
                                        {PDELAY_METHOD_2_STEP_RAW, "2_STEP_RAW"},
                                        {PDELAY_METHOD_1_STEP_DROP, "1_STEP_DROP"},
                                        {PDELAY_METHOD_1_STEP_TS, "1_STEP_TS"},
                                        {PDELAY_METHOD_1_STEP_CORR, "1_STEP_CORR"}};

const char *enabledText(uint32_t b)
{
    return b != 0 ? "ENABLED" : "DISABLED";
}

void printVersion(const kvt_PtpPortS &p)
{
    // Minor version 0 is left out of the text, so the line reads "PTP version 2", while minor
    // version 1 gives "PTP version 2.1".
    if (p.portDS.minorVersionNumber == 0)
        kvt_DebugPrintf("PTP version 2\n");
    else
        kvt_DebugPrintf("PTP version 2.%u\n", p.portDS.minorVersionNumber);
}

void printAddress(const char *title, const kvt_PtpPortAddressS &a)
{
    char text[KVT_PTP_PORT_ADDRESS_STR_LEN] = {};
    // If the address cannot be converted the text is emptied, so the addressField line stays in
    // place but blank, and the protocol and length are still there to show why.
    if (kvt_PtpPortAddressToStr(&a, text, sizeof text) != KVT_OK)
        text[0] = '\0';
    kvt_DebugPrintf("%s\n", title);
    kvt_DebugPrintf("   networkProtocol: %u\n", static_cast<unsigned>(a.networkProtocol));
    kvt_DebugPrintf("   addressLength: %u\n", static_cast<unsigned>(a.addressLength));
    kvt_DebugPrintf("   addressField: %s\n", text);
}

void printVirtualPort(const kvt_PtpVirtualPortCreateS &v)
{
    kvt_DebugPrintf(" Virtual Port Configuration: \n");
    kvt_DebugPrintf("    clockIdentity: %s \n", IdText(v.clockIdentity).text);
    kvt_DebugPrintf("       PRTC-Clock: %s \n", truth(v.prtcClock));
    kvt_DebugPrintf("             PTSF: %s \n", truth(v.ptsf));
    kvt_DebugPrintf("       clockClass: %u \n", v.clockQuality.clockClass);
    kvt_DebugPrintf("    clockAccuracy: 0x%02X \n", static_cast<unsigned>(v.clockQuality.clockAccuracy));
    kvt_DebugPrintf("        priority1: %u \n", v.priority1);
    kvt_DebugPrintf("        priority2: %u \n", v.priority2);
    kvt_DebugPrintf("    localPriority: %u \n", v.localPriority);
    kvt_DebugPrintf(" currentUtcOffset: %d \n", v.timeProperties.currentUtcOffset);
    kvt_DebugPrintf("curUtcOffsetValid: %s \n", truth(v.timeProperties.currentUtcOffsetValid));
    kvt_DebugPrintf("       timeSource: 0x%02X \n", v.timeProperties.timeSource);
    kvt_DebugPrintf("         Time-Set: %s \n", truth(v.timeSet));
}

/* Nanoseconds of a TimeInterval (scaled by 2^16), cut to 32 bits. */
int32_t intervalNs(const kvt_TimeIntervalT &t)
{
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // The signed shift then drops the 16 fraction bits and keeps the sign: 0x0000000000640000
    // gives 100 and 0xFFFFFFFFFFFF0000 gives -1.
    const uint64_t raw = (static_cast<uint64_t>(t.hi) << 32) | t.lo;
    return static_cast<int32_t>(static_cast<int64_t>(raw) >> 16);
}

void printDelayMechanism(const kvt_PtpPortS &p)
{
    const kvt_PtpPortDS &ds = p.portDS;
    // The end-to-end, disabled and unknown mechanisms each print one line and return, so the peer
    // delay values further down are shown for peer-to-peer ports only.
    if (ds.delayMechanism == KVT_PTP_DELAY_MECHANISM_E2E) {
        kvt_DebugPrintf("Delay mechanism: end-to-end\n");
        return;
    }
    if (ds.delayMechanism == KVT_PTP_DELAY_MECHANISM_DISABLED) {
        kvt_DebugPrintf("Delay mechanism: disabled\n");
        return;
    }
    if (ds.delayMechanism != KVT_PTP_DELAY_MECHANISM_P2P) {
        kvt_DebugPrintf("Delay mechanism: unknown (%u)\n", ds.delayMechanism);
        return;
    }
    kvt_DebugPrintf("Delay mechanism: peer-to-peer (PDELAY_METHOD_%s)\n", nameOf(PDELAY_METHODS, p.config.pdRespTxMethod, "Unknown"));
    kvt_DebugPrintf("Log min pdelay request interval: %d\n", ds.logMinPdelayReqInterval);
    kvt_DebugPrintf("Peer Mean Path Delay: 0x%08X:%08X (%u ns)\n", ds.peerMeanPathDelay.hi, ds.peerMeanPathDelay.lo,
                    static_cast<uint32_t>(intervalNs(ds.peerMeanPathDelay)));
    // The rate ratio and propagation delay are shown only for a clock running an 802.1AS profile.
    // The clock pointer is tested first because the profile is read through it.
    if (p.clock != nullptr && kvt_PtpProfileIs8021As(p.clock->config.profile)) {
        const kvt_PtpPortRateRatioS &r = p.rateRatio;
        // A ratio outside the open range 0 to 4 is replaced by 0. A NaN fails both comparisons and
        // ends up there too, which keeps the conversion to unsigned below within range.
        const double ratio = r.neighborRateRatio > 0 && r.neighborRateRatio < 4 ? r.neighborRateRatio : 0;
        const auto whole = static_cast<uint32_t>(ratio);
        // The fraction is scaled to nine digits to match "%09u": a ratio of 1.5 gives whole 1 and
        // frac 500000000, printed as 1.500000000 with an offset of 500000000 ppb.
        const auto frac = static_cast<uint32_t>((ratio - whole) * 1e9);
        kvt_DebugPrintf("Neighbor Rate Ratio: %u.%09u (offset %d ppb, valid %d)\n", whole, frac,
                        static_cast<int>((ratio - 1.0) * 1e9), static_cast<int>(r.rateRatioValid));
        kvt_DebugPrintf("Neighbor Prop Delay: %u nsec (valid %u)\n",
                        static_cast<uint32_t>(intervalNs(r.neighborPropDelay)), static_cast<unsigned>(r.propDelayValid));
    }
}

} // namespace

kvt_StatusE kvt_DebugPortDataSet(kvt_PtpPortHandleT h)
{
    const kvt_DebugShowScope scope;
    kvt_DebugPrintf("\n-------- Port data set --------\n");
    kvt_PtpPortS *port = nullptr;
    const kvt_StatusE s = kvt_PtpPortLockByHandle(h, &port);
    if (s != KVT_OK) {
        kvt_DebugPrintf("kvt_DebugPortDataSet(): Call to kvt_PtpPortDataGet() failed!\n");
        // An unknown handle is turned into a bad parameter. No lock is held on this path, so the
        // ClockLock may only be created after it.
        return s == KVT_TABLE_ENTRY_NOT_FOUND ? KVT_PARAMETER_INVALID : s;
    }
    ClockLock lock(port->clock);
    const kvt_PtpPortS &p = *port;
    // The fields below are laid out for version 2. Another version is reported in the text only,
    // and the command still returns KVT_OK.
    if (p.portDS.versionNumber != 2) {
        kvt_DebugPrintf("ERROR: MODE NOT SUPPORTED!");
        return KVT_OK;
    }
    printVersion(p);
    kvt_DebugPrintf("PTP version 2\n");
    kvt_DebugPrintf("Port data set information:\n");
    kvt_DebugPrintf("Port identity: %s (port: 0x%04X)\n", IdText(p.portDS.portIdentity.clockIdentity).text,
                    p.portDS.portIdentity.portNumber);
    kvt_DebugPrintf("\nPort state: ");
    kvt_DebugPrintf("PTP %s\n", kvt_PtpPortStateToStr(kvt_GetV2PortState(port)));
    kvt_DebugPrintf("\nPort Type: %s Port\n", p.isVirtual != KVT_FALSE ? "VIRTUAL" : "PTP");
    // A virtual port shows its configured clock attributes instead of the delay mechanism,
    // address, packet counts and foreign masters, which are printed for a PTP port only.
    if (p.isVirtual != KVT_FALSE) {
        printVirtualPort(p.virtualConfig);
    } else {
        printDelayMechanism(p);
        printVersion(p);
        kvt_DebugPrintf("Port number: %u\n", p.portDS.portIdentity.portNumber);
        // Not a setting of its own: the port counts as multicast enabled when it has a first
        // multicast stream.
        kvt_DebugPrintf("Multicast enabled: %s\n\n", truth(p.firstMcastStream != nullptr));
        printAddress("Local port address:", p.config.localAddr);
        kvt_DebugPrintf("Malformed packet count: %d\n", static_cast<int>(p.malformedPktCount));
        kvt_DebugPrintf("Receive error count: %u\n", p.rxErrorCount);
        kvt_DebugPrintf("Transmit dropped count: %u\n", p.txDropped);
        kvt_DebugPrintf("Foreign master data set information:\n");
        // Looks the port up again and so takes the clock's mutex a second time, giving back only
        // that inner take; the lock held here remains. Its status is ignored, so a clock without a
        // foreign master table does not stop the rest of the output.
        kvt_DebugPtpPortFmt(h);
        kvt_DebugPrintf("\nUnicast Stacked-TLV setting: %s\n", enabledText(p.config.unicastNegotiation.stackedTlvEn));
        kvt_DebugPrintf("Stacked-TLV on 1st Timing Request: %s\n", enabledText(p.clock->stackInitialRequest));
        kvt_DebugPrintf("Acceptable master table: %s\n", enabledText(p.config.acceptableMasterTableEnabled));
        kvt_DebugPrintf("Acceptable slave table: %s\n", enabledText(p.config.acceptableSlaveTableEnabled));
        kvt_DebugPrintf("Filter ingress minorVersionPTP: %d (accept only)\n", static_cast<int>(p.config.ingressMinorVersionFilter));
    }
    kvt_PtpProfilePortDataShow(port);
    kvt_DebugPrintf("----------------------------------------------------\n");
    return KVT_OK;
}

namespace {

struct TypeAt {
    // Also the index into the stream's per-type configuration arrays, such as bestEffort and
    // eventMsgExtension, so it must lie within their bounds.
    uint32_t type;  /* messageType */
    uint32_t index; /* contract index, where one is meant */
};
constexpr TypeAt BEST_EFFORT_TYPES[] = {{KVT_PTP_V2_MSG_ANNOUNCE, 0}, {KVT_PTP_V2_MSG_SYNC, 0},
                                        {KVT_PTP_V2_MSG_DELAY_RESP, 0}, {KVT_PTP_V2_MSG_PDELAY_RESP, 0}};
constexpr TypeAt PAD_TYPES[] = {{KVT_PTP_V2_MSG_SYNC, 0}, {KVT_PTP_V2_MSG_DELAY_REQ, 0},
                                {KVT_PTP_V2_MSG_PDELAY_REQ, 0}, {KVT_PTP_V2_MSG_PDELAY_RESP, 0}};

void printRetry(const char *name, const kvt_PtpStreamRetryS &r)
{
    char count[16];
    // The largest 32-bit value stands for retrying without limit and is shown as a word. Other
    // counts need at most ten digits, which fit the 16 bytes with the terminator.
    if (r.retries == 0xFFFFFFFFu)
        snprintf(count, sizeof count, "FOREVER");
    else
        snprintf(count, sizeof count, "%u", r.retries);
    kvt_DebugPrintf("   %-7s : retries %s, lockout %u sec\n", name, count, r.lockoutSec);
}

void printFarEnd(const kvt_PtpAnncFarEndS &f)
{
    // The fields are first brought to int so that one format string can print rows of differing
    // types. The values are copied into the table at this point, not read again while printing.
    const struct {
        const char *name;
        int value;
    } rows[] = {{"farEndTimePropertiesDS.ptpTimescale", static_cast<int>(f.ptpTimescale)},
                {"farEndTimePropertiesDS.timeSource", static_cast<int>(f.timeSource)},
                {"farEndTimePropertiesDS.currentUtcOffset", f.currentUtcOffset},
                {"farEndTimePropertiesDS.currentUtcOffsetValid", static_cast<int>(f.currentUtcOffsetValid)},
                {"farEndTimePropertiesDS.leap59", static_cast<int>(f.leap59)},
                {"farEndTimePropertiesDS.leap61", static_cast<int>(f.leap61)},
                {"farEndTimePropertiesDS.frequencyTraceable", static_cast<int>(f.frequencyTraceable)},
                {"farEndTimePropertiesDS.timeTraceable", static_cast<int>(f.timeTraceable)},
                {"farEndTimePropertiesDS.synchronizationUncertain", static_cast<int>(f.synchronizationUncertain)}};
    kvt_DebugPrintf("\nStream timePropertiesDS information:\n");
    for (const auto &r : rows)
        kvt_DebugPrintf(" %-47s : %d\n", r.name, r.value);
}

} // namespace

kvt_StatusE kvt_DebugStreamDataSet(kvt_PtpStreamHandleT h)
{
    const kvt_DebugShowScope scope;
    kvt_DebugPrintf("\n-------- Stream data set --------\n");
    kvt_PtpStreamS *stream = nullptr;
    const kvt_StatusE s = kvt_PtpStreamLockByHandle(h, &stream);
    if (s != KVT_OK) {
        kvt_DebugPrintf("kvt_DebugStreamDataSet(): Call to kvt_PtpStreamDataGet() failed!\n");
        return s == KVT_TABLE_ENTRY_NOT_FOUND ? KVT_PARAMETER_INVALID : s;
    }
    // The clock is reached through the stream's port, both read while the lookup's lock is held.
    // The lock then covers the whole report, including the nested show calls.
    ClockLock lock(stream->port->clock);
    const kvt_PtpStreamS &st = *stream;
    const kvt_PtpStreamCreateS &c = st.config;
    const kvt_PtpPortS &port = *st.port;

    kvt_DebugPrintf("\nStream state: \n");
    kvt_DebugPrintf("   Sub-state: %s\n", kvt_PtpStreamStateToStr(st.state));
    kvt_DebugPrintf("   Override mode: %s\n", kvt_PtpStreamModeToStr(c.mode));
    kvt_DebugPrintf("   Operating state: %s (%u)\n", kvt_PtpOperStateToStr(st.operState), st.operState);
    kvt_DebugPrintf("   Parent port: %u\n", port.handle);
    printAddress("Destination address:", c.destAddr);
    kvt_DebugPrintf("Ingress delay asymmetry: 0x%08X%08X\n", c.ingressDelay.hi, c.ingressDelay.lo);
    kvt_DebugPrintf("Egress delay asymmetry: 0x%08X%08X\n", c.egressDelay.hi, c.egressDelay.lo);
    kvt_DebugPrintf("Maximum clockClass: %u\n", c.maxClockClass);
    kvt_DebugPrintf("Ingress clockClass: %u\n", c.ingressClockClass);
    kvt_DebugPrintf("Egress clockClass: %u\n", c.egressClockClass);
    kvt_DebugPrintf("Keep alive: %u seconds\n", c.keepAlive);
    kvt_DebugPrintf("UNCALIBRATED intervals: %u, lock required: %s\n", c.uncalibratedIntervals, truth(c.lockRequired));
    kvt_DebugPrintf("UNICAST NEGOTIATION:\n");
    kvt_DebugPrintf("   unicast: %s\n", truth(c.unicast));
    kvt_DebugPrintf("   contractDuration: %u\n", c.contractDuration);
    kvt_DebugPrintf("   monitorTiming: %s\n", truth(c.monitorTiming));
    kvt_DebugPrintf("   renewalWindow: %d\n", static_cast<int>(c.renewalWindow));

    const kvt_PtpStreamCurrentDS &cur = st.currentDS;
    kvt_DebugPrintf("\nStream Current data set information:\n");
    kvt_DebugPrintf("   Steps removed: %u\n", cur.stepsRemoved);
    printInterval("Slave to master delay", cur.slaveToMasterDelay, cur.slaveToMasterDelayValid);
    printInterval("Master to slave delay", cur.masterToSlaveDelay, cur.masterToSlaveDelayValid);
    printInterval("Offset from master", cur.offsetFromMaster, cur.offsetFromMasterValid);
    printInterval("Mean path delay", cur.meanPathDelay, cur.meanPathDelayValid);
    printFarEnd(st.anncFarEnd);

    kvt_PtpStreamEgressOverrideShow(h);

    kvt_DebugPrintf("\nStream Message Best Effort Configuration:");
    // Only the message types in the table are listed, each used as the index into bestEffort. The
    // trailing blank after the newline in the format indents the line that follows.
    for (const TypeAt &t : BEST_EFFORT_TYPES)
        kvt_DebugPrintf("   %-19s : %-7s :    %d \n ", kvt_PtpV2MsgTypeToStr(t.type), truth(c.bestEffort[t.type].enabled),
                        c.bestEffort[t.type].intervalMax);
    kvt_DebugPrintf("\nStream Unicast Retry Configuration:\n");
    printRetry("DENIAL", c.retryDenial);
    printRetry("TIMEOUT", c.retryTimeout);
    kvt_DebugPrintf("\nStream Message Length extension and TLV PAD bytes:");
    kvt_DebugPrintf("\n   (Padding is disabled for Message Types that are not displayed)\n");
    for (const TypeAt &t : PAD_TYPES)
        kvt_DebugPrintf("   %-19s : PAD TLV %u, extension %u\n", kvt_PtpV2MsgTypeToStr(t.type), c.eventTlvPadLength[t.type],
                        c.eventMsgExtension[t.type]);

    // Contracts apply only if the stream is unicast and its port has negotiation enabled. If
    // either is off, the configured packet intervals are printed instead, even for a unicast
    // stream.
    if (c.unicast != KVT_FALSE && port.config.unicastNegotiation.enabled != KVT_FALSE) {
        kvt_DebugPrintf("\nUnicast Negotiation Contracts\n");
        kvt_DebugPtpStreamContracts(st);
    } else {
        kvt_DebugPrintf("\nMulticast Packet Intervals\n");
        kvt_DebugPrintf("   ANNOUNCE       : %d\n", c.logAnnounceInterval);
        kvt_DebugPrintf("   SYNC           : %d\n", c.logSyncInterval);
        // The delay request interval depends on the port's mechanism, not on a stream setting:
        // peer-to-peer and end-to-end each show their own, and another mechanism shows none.
        if (port.portDS.delayMechanism == KVT_PTP_DELAY_MECHANISM_P2P)
            kvt_DebugPrintf("   PEER_DELAY_REQ : %d\n", c.logMinPdelayReqInterval);
        else if (port.portDS.delayMechanism == KVT_PTP_DELAY_MECHANISM_E2E)
            kvt_DebugPrintf("   DELAY_REQ      : %d\n", c.logMinDelayReqInterval);
    }
    kvt_PtpProfileStreamDataShow(stream);

    kvt_DebugPrintf("\nStatus of PTSF Flags:");
    kvt_DebugPrintf("\n  %-35s : %-7s %-7s\n ", "PTSF Flag", "Set", "Masked");
    // The loop runs over flag numbers and casts each to the enum. Set and masked are separate
    // reads, so a flag can show YES in both columns.
    for (uint32_t f = 0; f < KVT_PTSF_NUM_FLAGS; ++f) {
        const auto flag = static_cast<kvt_PtsfFlagE>(f);
        kvt_DebugPrintf(" %02u. %-31s : %-7s %-7s\n ", f, kvt_PtsfFlagToStr(flag),
                        kvt_PtsfFlagGet(h, flag) != 0 ? "YES" : "NO", kvt_PtsfMaskGet(h, flag) != 0 ? "YES" : "NO");
    }
    kvt_DebugPrintf("   ALT_TIME_OFFSET TLV configuration: Req(%u) App(%u)  \n", c.altTimeOffsetTlvRequired,
                    c.altTimeOffsetTlvAppend);
    kvt_DebugPrintf("   SMPTE SM TLV configuration: Append(%u) Process(%u)\n", c.tlvAppend, c.tlvProcess);
    kvt_DebugPrintf("\n");
    // The history comes last and its status becomes the result of the whole command, so a failed
    // ring read is returned even though the data set was printed. The lock is still held during
    // the call, as locals are destroyed only after the return value is computed.
    return kvt_DebugStreamSubStateHistory(h);
}

namespace {

/* Data set and counters of every stream that exists, between the two
 * lines (each with the stream handle). */
void everyStream(const char *start, const char *end) __attribute__((format(printf, 1, 0), format(printf, 2, 0)));
// Both strings are used as formats and must take exactly one unsigned value, the stream handle.
// The attribute on the declaration lets the compiler check the strings that callers pass.
void everyStream(const char *start, const char *end)
{
    for (kvt_PtpStreamHandleT h = 0; h <= KVT_PTP_STREAM_HANDLE_MAX; ++h) {
        kvt_PtpStreamS *stream = nullptr;
        // A handle without a stream is skipped without a message. The pointer is only tested here
        // and never read through; the commands below look the stream up again under the lock.
        if (kvt_PtpStreamDataGet(h, &stream) != KVT_OK || stream == nullptr)
            continue;
        kvt_DebugPrintf(start, h);
        // The results of both commands are ignored, so a failure on one stream does not end the
        // walk. The 0 in the second call prints the counters without clearing them.
        kvt_DebugStreamDataSet(h);
        kvt_DebugPtpStreamCounters(h, 0);
        kvt_DebugPrintf(end, h);
    }
}

} // namespace

kvt_StatusE kvt_DebugPtpAll(void)
{
    const kvt_DebugShowScope scope;
    kvt_StatusE s = kvt_DebugClockDataSet(0);
    // A failure of the clock or of the foreign master table ends the report early. Failures of
    // single ports and streams further down do not change the result.
    if (s != KVT_OK)
        return s;
    s = kvt_PtpFmtShow(0);
    if (s != KVT_OK)
        return s;
    for (kvt_PtpPortHandleT p = 0; p <= KVT_PTP_PORT_HANDLE_MAX; ++p) {
        if (kvt_PtpNodePortGet(p) == nullptr)
            continue; /* asked quietly: a missing port is no failure here */
        kvt_DebugPrintf("\n\n-------- Start of PTP PORT %u -------- \n", p);
        // Takes and gives the lock for this port alone. kvt_DebugPtpAll holds no lock between the
        // parts, so values may change from one section to the next.
        kvt_DebugPortDataSet(p);
        kvt_DebugPrintf("\n-------- End of PTP PORT %u -------- \n\n", p);
    }
    everyStream("\n\n-------- Start of PTP STREAM %u -------- \n", "\n-------- End of PTP STREAM %u -------- \n\n");
    return KVT_OK;
}

kvt_StatusE kvt_DebugPtpAllStreamStats(void)
{
    const kvt_DebugShowScope scope;
    // Uses the same walk as kvt_DebugPtpAll with other headings, so the stream data sets are
    // printed as well as the counters. A node without streams prints nothing and still gives
    // KVT_OK.
    everyStream("\n\n-------- Start of PTP Port Stats %u -------- \n", "\n-------- End of PTP PortStats %u -------- \n\n");
    return KVT_OK;
}

kvt_StatusE kvt_DebugPtpStreamPointerList(kvt_PtpClockHandleT h)
{
    const kvt_DebugShowScope scope;
    kvt_DebugPrintf("\n-------- Stream Pointer List for Clock (%d) --------\n", static_cast<int>(h));
    kvt_PtpClockS *clock = nullptr;
    // The shared helper prints the failure line of the clock data-set command, so that command's
    // name appears here too when the clock cannot be locked.
    const kvt_StatusE s = clockFor(h, &clock);
    if (s != KVT_OK)
        return s;
    ClockLock lock(clock);
    // The lock is held over both walks, so it covers the port and stream pointers while they are
    // followed. The lambdas capture nothing and work from the pointer they are given.
    kvt_PtpClockPortsWalk(clock, [](kvt_PtpPortS *port) {
        kvt_DebugPrintf(">>>> Port Handle (%d): portNumber (%d): Type - %s\n", static_cast<int>(port->handle),
                        static_cast<int>(port->portDS.portIdentity.portNumber),
                        port->isVirtual != KVT_FALSE ? "VIRTUAL" : "PTP");
        kvt_PtpPortStreamsWalk(port, [](kvt_PtpStreamS *stream) {
            // Prints two addresses for the same handle: the stream as found through its port, and
            // the node's own entry. They should be compared by eye, as a difference is not
            // reported.
            kvt_DebugPrintf("     >>>> Stream (%d): (%p) :: Array Address(%p)\n", static_cast<int>(stream->handle),
                            static_cast<void *>(stream), static_cast<void *>(kvt_PtpNodeStreamGet(stream->handle)));
        });
    });
    kvt_DebugPrintf("\n*** Stream Array List---\n");
    // This second pass goes by handle and not through the ports, so it can list a stream that the
    // walk above did not reach. Here both addresses come from the same node lookup and are equal.
    for (kvt_PtpStreamHandleT sh = 0; sh <= KVT_PTP_STREAM_HANDLE_MAX; ++sh) {
        kvt_PtpStreamS *stream = kvt_PtpNodeStreamGet(sh);
        if (stream != nullptr)
            kvt_DebugPrintf("     >>>> Stream (%d): (%p) :: Array Address(%p)\n", static_cast<int>(sh),
                            static_cast<void *>(stream), static_cast<void *>(stream));
    }
    return KVT_OK;
}
