/*
 * Fills PTP clock configuration records with library defaults and checks them before a clock uses
 * them. The initialisers share two helpers, so a default data set or a time properties record gets
 * the same values alone as inside the create record. The create check goes from the task settings
 * through the profile and the default data set to the remaining flags and the hardware callback,
 * and writes some corrections into the caller's record. The profile is settled before the default
 * data set, because the domain, priority and class checks take it as input.
 */
#include "kvt_PtpClockCreate.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "kvt_Error.h"
#include "kvt_PtpProfile.h"
#include "kvt_Trace.h"

namespace {


/* messageType numbers whose unicast rates are unlimited by default. */
constexpr uint32_t MSG_SYNC = 0;
constexpr uint32_t MSG_PDELAY_RESP = 3;
constexpr uint32_t MSG_DELAY_RESP = 9;
constexpr uint32_t MSG_ANNOUNCE = 11;

// The identity stays all zero after the clear, and defaultDsCheck refuses that value, so a data
// set fresh from here fails the check until the caller has set clockIdentity.
void defaultDsDefaults(kvt_PtpDefaultDS &ds)
{
    memset(static_cast<void *>(&ds), 0, sizeof ds);
    ds.twoStepFlag = KVT_FALSE;
    ds.clockQuality.clockClass = KVT_PTP_DEFAULT_CLOCK_CLASS;
    ds.clockQuality.clockAccuracy = KVT_PTP_DEFAULT_CLOCK_ACCURACY;
    ds.clockQuality.offsetScaledLogVariance = KVT_PTP_DEFAULT_OFFSET_SCALED_LOG_VARIANCE;
    ds.priority1 = KVT_PTP_DEFAULT_PRIORITY;
    ds.priority2 = KVT_PTP_DEFAULT_PRIORITY;
    ds.domainNumber = 0;
    ds.slaveOnly = KVT_FALSE;
}

// The UTC offset gets a value while currentUtcOffsetValid stays FALSE from the clear, so the
// default offset of 37 is carried but not declared valid.
void timePropertiesDefaults(kvt_PtpTimePropertiesDS &tp)
{
    memset(static_cast<void *>(&tp), 0, sizeof tp);
    tp.currentUtcOffset = KVT_PTP_DEFAULT_CURRENT_UTC_OFFSET;
    tp.ptpTimescale = KVT_TRUE;
    tp.timeSource = KVT_PTP_TIME_SOURCE_INTERNAL_OSCILLATOR;
}

// The parameter is a reference to the array type, which keeps its length for std::begin and
// std::end. A single differing byte makes the result false.
bool identityIsAll(const kvt_PtpClockIdentityT &id, uint8_t byte)
{
    return std::all_of(std::begin(id), std::end(id), [byte](uint8_t b) { return b == byte; });
}

} // namespace

// clockType is an input: it is read before the clear and put back after it, so the caller gives it
// a value before this call. The hardware callback stays null and the clock identity zero, so
// kvt_PtpClockCreateCheck refuses the record until the application has filled in both.
kvt_StatusE kvt_PtpClockCreateStructInit(kvt_PtpClockCreateS *pClockCreate)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpClockCreateStructInit:");
    KVT_CHECK_POINTER(pClockCreate);

    /* Every byte cleared, padding included, so records compare and copy
     * without stale bytes. */
    const uint16_t clockType = pClockCreate->clockType;
    memset(static_cast<void *>(pClockCreate), 0, sizeof *pClockCreate);
    pClockCreate->clockType = clockType;

    // At most 23 characters are copied, and the last byte is still zero from the memset, so the
    // name stays terminated even if the default grows to the full length.
    strncpy(pClockCreate->taskName, KVT_PTP_CLOCK_DEFAULT_TASK_NAME, KVT_PTP_CLOCK_TASK_NAME_LEN - 1);
    pClockCreate->taskPriority = KVT_PTP_CLOCK_DEFAULT_TASK_PRIORITY;
    pClockCreate->taskStackSize = KVT_PTP_CLOCK_DEFAULT_TASK_STACK_SIZE;
    pClockCreate->msgQLength = KVT_PTP_CLOCK_DEFAULT_MSGQ_LENGTH;
    pClockCreate->profile = KVT_PTP_PROFILE_DEFAULT_E2E;
    pClockCreate->profileStrict = KVT_FALSE;
    defaultDsDefaults(pClockCreate->defaultDS);
    pClockCreate->maxStepsRemoved = KVT_PTP_CLOCK_DEFAULT_MAX_STEPS_REMOVED;
    timePropertiesDefaults(pClockCreate->timeProperties);
    pClockCreate->maxForeignRecords = KVT_PTP_CLOCK_DEFAULT_MAX_FOREIGN_RECORDS;
    pClockCreate->bmca.updateTrigger = 0;
    pClockCreate->bmca.updateTimerSec = KVT_PTP_CLOCK_DEFAULT_BMCA_UPDATE_TIMER_SEC;
    pClockCreate->bmca.revertiveEn = KVT_TRUE;
    for (uint32_t &limit : pClockCreate->uniNegGrantLimit)
        limit = KVT_PTP_UNI_NEG_NO_LIMIT;
    // The table has 14 entries indexed by messageType. Entries 0, 3, 9 and 11 are opened here; the
    // others, such as index 1, keep the 0 from the memset.
    for (uint32_t type : {MSG_SYNC, MSG_PDELAY_RESP, MSG_DELAY_RESP, MSG_ANNOUNCE})
        pClockCreate->uniNegPpsLimit[type] = KVT_PTP_UNI_NEG_NO_LIMIT;
    pClockCreate->requestedHandle = KVT_PTP_HANDLE_ANY;
    pClockCreate->streamStateUpdateAuto = KVT_TRUE;
    pClockCreate->pathTracePropagate = KVT_TRUE;
    pClockCreate->parentDsClockWide = KVT_TRUE;
    return KVT_OK;
}

// Clears the whole data set first, so an identity or port count has to be filled in after this
// call, not before it.
kvt_StatusE kvt_PtpClockDefaultDsStructInit(kvt_PtpDefaultDS *pDefaultDS)
{
    KVT_CHECK_POINTER(pDefaultDS);
    defaultDsDefaults(*pDefaultDS);
    return KVT_OK;
}

// The braces fill the members by position, so the order of the constants has to follow the member
// order of kvt_PtpClockQualityS.
kvt_StatusE kvt_PtpClockQualityStructInit(kvt_PtpClockQualityS *pClockQuality)
{
    KVT_CHECK_POINTER(pClockQuality);
    *pClockQuality = {KVT_PTP_DEFAULT_CLOCK_CLASS, KVT_PTP_DEFAULT_CLOCK_ACCURACY,
                      KVT_PTP_DEFAULT_OFFSET_SCALED_LOG_VARIANCE};
    return KVT_OK;
}

kvt_StatusE kvt_PtpClockTimePropertiesStructInit(kvt_PtpTimePropertiesDS *pTimeProperties)
{
    KVT_CHECK_POINTER(pTimeProperties);
    timePropertiesDefaults(*pTimeProperties);
    return KVT_OK;
}

// Members are set one by one without a clear, so a member added to the delete record needs its own
// line here or it keeps whatever the caller's memory held.
kvt_StatusE kvt_PtpClockDeleteStructInit(kvt_PtpClockDeleteS *pClockDelete)
{
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "kvt_PtpClockDeleteStructInit:");
    KVT_CHECK_POINTER(pClockDelete);
    pClockDelete->forceDelete = KVT_TRUE;
    pClockDelete->fireEvent = KVT_FALSE;
    return KVT_OK;
}

namespace {

/* peer: the data set came from the network (its range lines have bounds of
 * their own). */
kvt_StatusE defaultDsCheck(const kvt_PtpClockCreateS *pClockCreate, kvt_PtpDefaultDS *pDefaultDS, bool peer)
{
    // From the create record this reads just profile and profileStrict, so pDefaultDS may point at
    // the defaultDS inside that same record, as it does at clock create. Corrections are written
    // as the steps run, so a data set refused by a late step can already carry changes from
    // earlier ones.
    KVT_CHECK_POINTER(pClockCreate);
    KVT_CHECK_POINTER(pDefaultDS);
    const kvt_PtpProfileE profile = pClockCreate->profile;
    const kvt_BooleanE strict = pClockCreate->profileStrict;

    /* Booleans: both reported when both are bad. */
    kvt_StatusE status = KVT_OK;
    // The slaveOnly comparisons further down test for KVT_TRUE and KVT_FALSE separately; a larger
    // value would match neither and skip the class alignment.
    if (pDefaultDS->twoStepFlag > KVT_TRUE) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid boolean value: pDefaultDS->twoStepFlag");
        status = KVT_PARAMETER_INVALID;
    }
    if (pDefaultDS->slaveOnly > KVT_TRUE) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid boolean value: pDefaultDS->slaveOnly");
        status = KVT_PARAMETER_INVALID;
    }
    if (status != KVT_OK)
        return status;

    // The domain number goes in by address because the profile check may correct it, not just
    // refuse it.
    status = peer ? kvt_PtpProfileDomainNumberCheckOfPeer(profile, strict, &pDefaultDS->domainNumber)
                  : kvt_PtpProfileDomainNumberCheck(profile, strict, &pDefaultDS->domainNumber);
    if (status != KVT_OK)
        return status;
    // Chosen once as a function pointer because the same check runs twice, before and after
    // slaveOnly is aligned with the class.
    const auto priorityCheck = peer ? kvt_PtpProfileClockPriorityCheckOfPeer : kvt_PtpProfileClockPriorityCheck;
    status = priorityCheck(profile, strict, &pDefaultDS->priority1, &pDefaultDS->priority2, pDefaultDS->slaveOnly);
    if (status != KVT_OK)
        return status;

    // A count equal to KVT_PTP_MAX_PORTS passes, and so does the default of 0.
    if (pDefaultDS->numberPorts > KVT_PTP_MAX_PORTS) {
        kvt_TraceAlways("   (ERROR) numberPorts (%d) greater than MAX (%d)\r\n", kvt_W(pDefaultDS->numberPorts),
                        kvt_W(KVT_PTP_MAX_PORTS));
        return KVT_PARAMETER_INVALID;
    }
    // All zero is what the initialisers leave behind, so this also catches a caller who did not
    // set an identity.
    if (identityIsAll(pDefaultDS->clockIdentity, 0x00) || identityIsAll(pDefaultDS->clockIdentity, 0xFF)) {
        kvt_TraceAlways("   (ERROR) clockIdentity is invalid (all 0's or all 1's).\r\n");
        return KVT_PARAMETER_INVALID;
    }

    /* A slave-only clock advertises class 255, and class 255 means slave-only.
     * A SLAVE_ONLY SET from the network says so once per SET: bounded in
     * rate for the network alone. */
    static kvt_TraceRateS forcedRates[2];
    // A mismatch is settled towards slave-only in both directions. With slaveOnly TRUE and the
    // default class 13, the class becomes 255; with slaveOnly FALSE and class 255, slaveOnly
    // becomes TRUE. Class 13 with slaveOnly FALSE is left alone.
    if (pDefaultDS->slaveOnly == KVT_TRUE && pDefaultDS->clockQuality.clockClass != KVT_PTP_CLOCK_CLASS_SLAVE_ONLY) {
        // Each of the two messages has its own limiter slot, so a burst of one does not use up the
        // allowance of the other. The slots are static and thus shared by all clocks.
        kvt_TraceAlwaysRated(peer ? &forcedRates[0] : nullptr, "   Forcing clockClass=%u for slaveOnly=TRUE.",
                             kvt_W(KVT_PTP_CLOCK_CLASS_SLAVE_ONLY));
        pDefaultDS->clockQuality.clockClass = KVT_PTP_CLOCK_CLASS_SLAVE_ONLY;
    } else if (pDefaultDS->slaveOnly == KVT_FALSE &&
               pDefaultDS->clockQuality.clockClass == KVT_PTP_CLOCK_CLASS_SLAVE_ONLY) {
        kvt_TraceAlwaysRated(peer ? &forcedRates[1] : nullptr, "   Forcing slaveOnly=TRUE for clockClass=%u.",
                             kvt_W(KVT_PTP_CLOCK_CLASS_SLAVE_ONLY));
        pDefaultDS->slaveOnly = KVT_TRUE;
    }

    // Runs after the alignment above, so the profile judges the class that will be kept and not
    // the one that was asked for.
    status = peer ? kvt_PtpProfileClockClassCheckOfPeer(profile, strict, &pDefaultDS->clockQuality)
                  : kvt_PtpProfileClockClassCheck(profile, strict, &pDefaultDS->clockQuality);
    if (status != KVT_OK)
        return status;
    /* Again, with the slaveOnly the step above may have changed. */
    return priorityCheck(profile, strict, &pDefaultDS->priority1, &pDefaultDS->priority2, pDefaultDS->slaveOnly);
}

} // namespace

kvt_StatusE kvt_PtpClockDefaultDsCheck(const kvt_PtpClockCreateS *pClockCreate, kvt_PtpDefaultDS *pDefaultDS)
{
    return defaultDsCheck(pClockCreate, pDefaultDS, false);
}

kvt_StatusE kvt_PtpClockDefaultDsCheckOfPeer(const kvt_PtpClockCreateS *pClockCreate, kvt_PtpDefaultDS *pDefaultDS)
{
    return defaultDsCheck(pClockCreate, pDefaultDS, true);
}

// The record is changed in place, and corrections made before a later refusal stay in it. A caller
// that needs the original values has to keep its own copy.
kvt_StatusE kvt_PtpClockCreateCheck(kvt_PtpClockCreateS *pClockCreate)
{
    KVT_CHECK_POINTER(pClockCreate);

    /* Task settings: every applicable message, then one refusal. */
    bool taskBad = false;
    // The length is bounded by the array size, so a name that fills the array without a terminator
    // is not read past its end.
    if (strnlen(pClockCreate->taskName, KVT_PTP_CLOCK_TASK_NAME_LEN) == 0) {
        kvt_TraceAlways("   (ERROR) taskName is zero-length.\r\n");
        taskBad = true;
    }
    if (pClockCreate->taskStackSize == 0) {
        kvt_TraceAlways("   (ERROR) taskStackSize must be non-zero.\r\n");
        taskBad = true;
    }
    if (pClockCreate->msgQLength == 0) {
        kvt_TraceAlways("   (ERROR) msgQLength must be non-zero.\r\n");
        taskBad = true;
    }
    if (taskBad)
        return KVT_PARAMETER_INVALID;

    // An unknown profile is replaced with a warning instead of being refused. This has to come
    // before the default data set check, which hands the profile on to the profile functions.
    if (pClockCreate->profile >= KVT_PTP_PROFILE_NUM) {
        kvt_TraceAlways("   (WARNING) profile=%u is INVALID. Defaulting to %u.", kvt_W(pClockCreate->profile),
                        kvt_W(KVT_PTP_PROFILE_DEFAULT_E2E));
        pClockCreate->profile = KVT_PTP_PROFILE_DEFAULT_E2E;
    }
    if (pClockCreate->profileStrict > KVT_TRUE) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid boolean value: clockCreate->profileStrict");
        return KVT_PARAMETER_INVALID;
    }

    // Works directly on the embedded data set, so a forced class or slaveOnly shows up in the
    // caller's record.
    kvt_StatusE status = kvt_PtpClockDefaultDsCheck(pClockCreate, &pClockCreate->defaultDS);
    if (status != KVT_OK)
        return status;

    // status is KVT_OK at this point, so both flags are looked at and both faults reported before
    // the single return below.
    if (pClockCreate->bmca.revertiveEn > KVT_TRUE) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid boolean value: clockCreate->bmca.revertiveEn");
        status = KVT_PARAMETER_INVALID;
    }
    if (pClockCreate->telecom.evtSquelchEn > KVT_TRUE) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid boolean value: clockCreate->telecom.evtSquelchEn");
        status = KVT_PARAMETER_INVALID;
    }
    if (status != KVT_OK)
        return status;

    // The initialiser leaves this pointer null, so the application must bind it. The event
    // callback has no such test and may stay null.
    if (pClockCreate->hwCmdFn == nullptr) {
        kvt_TraceAlways("   (ERROR) hwCmdFn must have a function binding.\r\n");
        return KVT_PARAMETER_INVALID;
    }
    // This combination is reported but accepted, and both settings stay as they are.
    if (pClockCreate->telecom.qlHoldOffSec != 0 && pClockCreate->telecom.evtSquelchEn == KVT_TRUE)
        kvt_TraceAlways("   (WARNING) QL hold off and SQUELCH event are both enabled.");
    return KVT_OK;
}
