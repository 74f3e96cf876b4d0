/*
 * Reads and changes the configuration a PTP clock holds. Apart from kvt_PtpClockConfigSet, which
 * takes the lock itself, the operations on a handle run as a lambda under kvt_PtpClockWithMutex.
 * Changes to the default data set work on a copy of clock->config.defaultDS and install it through
 * kvt_PtpClockDefaultDsSet. A whole record is checked, has its fixed settings restored and then
 * goes to kvt_PtpClockConfigApply, which rebuilds the run-time state. clock->config holds what was
 * configured, while defaultDS, timePropertiesDS, parentDS and localCompare beside it are working
 * state seeded from it.
 */
#include "kvt_PtpClockConfig.h"

#include <cstring>

#include "kvt_Error.h"
#include "kvt_PtpClockDs.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpUtil.h"
#include "kvt_Trace.h"

namespace {


/* clockType of a G.8275 boundary clock, whose advertised class the
 * profile evaluates. */
constexpr uint16_t CLOCK_TYPE_G8275_BOUNDARY = 0x2002;


/* The effective default data set; clock mutex held. */
void effectiveDefaultDs(kvt_PtpClockS *clock, kvt_PtpDefaultDS *out)
{
    *out = clock->config.defaultDS;
    // A virtual-port parent takes precedence: its quality and both priorities replace the
    // configured ones, and the early return keeps the G.8275 class below from overwriting that
    // quality. The remaining fields, such as domainNumber and slaveOnly, stay as configured.
    kvt_PtpPortS *virtualPort = nullptr;
    if (kvt_PtpClockVirtualPortForParentGet(clock, &virtualPort) == KVT_TRUE && virtualPort != nullptr) {
        out->clockQuality = virtualPort->virtualConfig.clockQuality;
        out->priority1 = virtualPort->virtualConfig.priority1;
        out->priority2 = virtualPort->virtualConfig.priority2;
        return;
    }
    const kvt_PtpProfileE profile = clock->config.profile;
    const bool g8275 = kvt_PtpProfileIsG8275(profile);
    // The advertised class is used only while the first 32-bit word of the profile data is zero;
    // any other value leaves the configured class. memcpy reads the word without assuming that the
    // raw bytes are aligned for uint32_t.
    uint32_t firstWord = 0;
    memcpy(&firstWord, clock->config.profileData.raw, sizeof firstWord);
    if (g8275 && clock->config.clockType == CLOCK_TYPE_G8275_BOUNDARY && firstWord == 0)
        out->clockQuality.clockClass = clock->profileState.advertisedClockClass;
}

/* A new clockQuality for the configured default data set; a class other
 * than 255 cannot be slave only. Clock mutex held. */
kvt_StatusE qualityApply(kvt_PtpClockS *clock, const kvt_PtpClockQualityS &quality)
{
    // Works on a copy, so the configuration keeps its old quality and slaveOnly until
    // kvt_PtpClockDefaultDsSet is given both together.
    kvt_PtpDefaultDS ds = clock->config.defaultDS;
    ds.clockQuality = quality;
    // Example: with slaveOnly TRUE, a new class of 248 clears slaveOnly, while 255 leaves it TRUE.
    // The coupling goes one way: class 255 does not turn slaveOnly on here.
    if (ds.clockQuality.clockClass != KVT_PTP_CLOCK_CLASS_SLAVE_ONLY && ds.slaveOnly == KVT_TRUE) {
        kvt_TraceAlways("   Forcing slaveOnly=FALSE for clockClass=%u.", kvt_W(ds.clockQuality.clockClass));
        ds.slaveOnly = KVT_FALSE;
    }
    return kvt_PtpClockDefaultDsSet(clock, &ds, KVT_FALSE);
}

/* The configured default data set with one change, installed. Clock mutex
 * held. */
template <class Change>
kvt_StatusE defaultDsChange(kvt_PtpClockHandleT clockHandle, Change change)
{
    // Copy, change and install happen under one hold of the mutex. If the copy were taken outside
    // it, two callers changing different settings could each install a stale copy and undo the
    // other's change.
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        kvt_PtpDefaultDS ds = clock->config.defaultDS;
        change(ds);
        return kvt_PtpClockDefaultDsSet(clock, &ds, KVT_FALSE);
    });
}

void traceDenied(const char *format, kvt_WordT oldValue, kvt_WordT newValue)
{
    kvt_TraceAlways(format, oldValue, newValue);
}

/* The settings a running clock keeps: each difference is traced and the
 * clock's value written back into the caller's record. */
void keepFixedSettings(const kvt_PtpClockS *clock, kvt_PtpClockCreateS *rec)
{
    const kvt_PtpClockCreateS &cur = clock->config;
    // The name is a fixed-length field that may fill all KVT_PTP_CLOCK_TASK_NAME_LEN bytes without
    // a terminator. The comparison is therefore bounded, and the traced copy has one extra zeroed
    // byte so that %s stops in time.
    if (strncmp(rec->taskName, cur.taskName, KVT_PTP_CLOCK_TASK_NAME_LEN) != 0) {
        char requested[KVT_PTP_CLOCK_TASK_NAME_LEN + 1]{};
        memcpy(requested, rec->taskName, strnlen(rec->taskName, KVT_PTP_CLOCK_TASK_NAME_LEN));
        kvt_TraceAlways("   taskName change denied: %s -> %s", kvt_W(cur.taskName), kvt_W(requested));
        memcpy(rec->taskName, cur.taskName, KVT_PTP_CLOCK_TASK_NAME_LEN);
    }
    // For this and the settings below, the trace has to come before the write-back, which destroys
    // the requested value.
    if (rec->taskPriority != cur.taskPriority) {
        traceDenied("   taskPriority change denied: %ld -> %ld", kvt_W(cur.taskPriority), kvt_W(rec->taskPriority));
        rec->taskPriority = cur.taskPriority;
    }
    if (rec->taskStackSize != cur.taskStackSize) {
        traceDenied("   taskStackSize change denied: %ld -> %ld", kvt_W(cur.taskStackSize), kvt_W(rec->taskStackSize));
        rec->taskStackSize = cur.taskStackSize;
    }
    if (rec->msgQLength != cur.msgQLength) {
        traceDenied("   msgQLength change denied: %ld -> %ld", kvt_W(cur.msgQLength), kvt_W(rec->msgQLength));
        rec->msgQLength = cur.msgQLength;
    }
    // The identity is a plain byte array in which zero bytes are legitimate, so it is compared
    // over its full length and not as a string.
    if (memcmp(rec->defaultDS.clockIdentity, cur.defaultDS.clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN) != 0) {
        kvt_TraceAlways("   clockIdentity change denied");
        memcpy(rec->defaultDS.clockIdentity, cur.defaultDS.clockIdentity, KVT_PTP_CLOCK_IDENTITY_LEN);
    }
    if (rec->defaultDS.numberPorts != cur.defaultDS.numberPorts) {
        traceDenied("   numberPorts change denied: %u -> %u", kvt_W(cur.defaultDS.numberPorts),
                    kvt_W(rec->defaultDS.numberPorts));
        rec->defaultDS.numberPorts = cur.defaultDS.numberPorts;
    }
    // KVT_PTP_HANDLE_ANY and the clock's own handle are both accepted and left in the record. With
    // clock handle 3, a request for 5 is traced as 3 -> 5 and replaced by the requestedHandle
    // stored in the configuration.
    if (rec->requestedHandle != KVT_PTP_HANDLE_ANY && rec->requestedHandle != clock->handle) {
        traceDenied("   requestedHandle change denied: %u -> %u", kvt_W(clock->handle), kvt_W(rec->requestedHandle));
        rec->requestedHandle = cur.requestedHandle;
    }
}

} // namespace

/* ---- Whole configuration ------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpClockConfigApply(kvt_PtpClockS *pClock, const kvt_PtpClockCreateS *pClockCreate)
{
    KVT_CHECK_POINTER(pClock);
    KVT_CHECK_POINTER(pClockCreate);
    kvt_PtpClockS &c = *pClock;
    // The caller may pass the clock's own configuration to have it applied again; the copy is then
    // skipped. From here on only c.config is read, so the record has to be in place before the
    // steps below.
    if (&c.config != pClockCreate)
        c.config = *pClockCreate;
    kvt_TraceLog(KVT_TRACE_MOD_PTP, 2, "kvt_PtpClockConfigApply: clockHandle %d", kvt_W(c.handle));

    /* A clock that the node does not hold yet (create) had no data set in
     * use: its first time properties are installed without change events,
     * so that a create refused later reports nothing. */
    if (kvt_PtpNodeClockGet(c.handle) == pClock)
        kvt_PtpClockTimePropertiesApply(pClock, &c.config.timeProperties);
    else
        c.timePropertiesDS = c.config.timeProperties;

    c.defaultDS = c.config.defaultDS;
    c.clockType = c.config.clockType;

    // Both validity flags are cleared along with the values, so that the zeroed offset and path
    // delay are not taken for measurements.
    c.currentDS = kvt_PtpCurrentDsIntS{};
    c.offsetFromMasterValid = KVT_FALSE;
    c.meanPathDelayValid = KVT_FALSE;
    // A failed profile lookup does not fail the apply. The pointer is cleared before and after it,
    // so profileInfo is either the result of a successful lookup or null, not the previous
    // profile's data.
    c.profileInfo = nullptr;
    if (kvt_PtpProfileInfoGet(c.config.profile, &c.profileInfo) != KVT_OK)
        c.profileInfo = nullptr;

    // The source falls back to the local clock, and the stream and virtual port pointers of an
    // earlier selection are dropped with it.
    c.gmSource = KVT_PTP_GM_SOURCE_LOCAL_CLOCK;
    c.gmStream = nullptr;
    c.gmVirtualPort = nullptr;

    c.bmcaFlags = KVT_PTP_BMCA_FLAGS_ALL;

    // Needs c.defaultDS as set above, whereas the comparison record is built from c.config. Moving
    // either call ahead of those assignments would derive it from the previous configuration.
    kvt_PtpClockLocalParentDataInit(&c.defaultDS, &c.parentDS);
    kvt_PtpClockLocalCompareDataGet(pClock, &c.localCompare);

    // The list is emptied without visiting its entries, so ports still linked would be lost to the
    // clock. kvt_PtpClockConfigSet refuses while portCount is not 0 for this reason.
    kvt_DListInit(&c.portList);
    c.portCount = 0;
    for (uint32_t i = 0; i < KVT_PTP_ALT_TIME_OFFSET_ENTRIES; i++) {
        c.altTimeOffset[i] = kvt_PtpAltTimeOffsetS{};
        // Zeroing alone is not relied on to mark an entry free; keyField gets the explicit unused
        // value.
        c.altTimeOffset[i].keyField = KVT_PTP_ALT_TIME_OFFSET_UNUSED;
        c.altTimeOffsetLearned[i] = kvt_PtpAltTimeOffsetLearnedS{};
    }
    kvt_PtpTlvAltTimeOffsetLearnedClear(pClock, KVT_TRUE);

    // Only the limit of each grant entry is taken from the configuration; the other members are
    // not touched here.
    for (uint32_t i = 0; i < KVT_PTP_UNI_NEG_GRANT_NUM; i++)
        c.uniNegGrant[i].limit = c.config.uniNegGrantLimit[i];
    return KVT_OK;
}

// The whole record is copied under the clock mutex, so a concurrent change cannot leave the caller
// with a mix of old and new settings.
kvt_StatusE kvt_PtpClockConfigGet(kvt_PtpClockHandleT clockHandle, kvt_PtpClockCreateS *pClockConfig)
{
    KVT_CHECK_POINTER(pClockConfig);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        *pClockConfig = clock->config;
        return KVT_OK;
    });
}

// The caller's record is also an output: denied changes are overwritten in it, so afterwards it
// shows what was really applied. Once the lock is taken, each exit must pass through
// kvt_PtpClockMutexGive, which releases the mutex and carries the status.
kvt_StatusE kvt_PtpClockConfigSet(kvt_PtpClockHandleT clockHandle, kvt_PtpClockCreateS *pClockConfig)
{
    KVT_CHECK_POINTER(pClockConfig);
    kvt_PtpClockS *clock = nullptr;
    kvt_StatusE status = kvt_PtpClockLock(clockHandle, &clock);
    if (status != KVT_OK)
        return status;
    // The check sees the record as the caller supplied it, before the fixed settings are restored.
    // An invalid value is therefore refused even in a field that would have been written back, and
    // the clock stays unchanged.
    status = kvt_PtpClockCreateCheck(pClockConfig);
    if (status != KVT_OK)
        return kvt_PtpClockMutexGive(clock, status);
    if (clock->portCount != 0) {
        kvt_TraceAlways("%s: Clock %lu still has %u port(s) attached.\r\n", kvt_W("kvt_PtpClockConfigSet"),
                        kvt_W(clock->handle), kvt_W(clock->portCount));
        return kvt_PtpClockMutexGive(clock, KVT_NOT_ALLOWED);
    }
    // Must precede the apply, which copies the record as a whole and would otherwise install the
    // denied values.
    keepFixedSettings(clock, pClockConfig);
    status = kvt_PtpClockConfigApply(clock, pClockConfig);
    // Timers are set up from the newly applied configuration, and the BMCA update is requested
    // only if that succeeds. By this point the new configuration is already installed, whatever
    // status is returned.
    if (status == KVT_OK)
        status = kvt_PtpClockTimersConfig(clock);
    if (status == KVT_OK)
        status = kvt_PtpClockBmcaUpdateInitiate(clock);
    return kvt_PtpClockMutexGive(clock, status);
}

/* ---- Default data set ------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpClockDefaultDsGet(kvt_PtpClockHandleT clockHandle, kvt_PtpDefaultDS *pDefaultDS)
{
    KVT_CHECK_POINTER(pDefaultDS);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        *pDefaultDS = clock->config.defaultDS;
        return KVT_OK;
    });
}

// Differs from kvt_PtpClockDefaultDsGet when a virtual port is the parent or the G.8275 advertised
// class applies; otherwise both give the same data.
kvt_StatusE kvt_PtpClockDefaultDsEffectiveGet(kvt_PtpClockHandleT clockHandle, kvt_PtpDefaultDS *pDefaultDS)
{
    KVT_CHECK_POINTER(pDefaultDS);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        effectiveDefaultDs(clock, pDefaultDS);
        return KVT_OK;
    });
}

// Passes the caller's own record on instead of a copy and, unlike kvt_PtpClockQualitySet, does not
// adjust slaveOnly to the class first.
kvt_StatusE kvt_PtpClockDefaultDsSetByHandle(kvt_PtpClockHandleT clockHandle, kvt_PtpDefaultDS *pDefaultDS)
{
    KVT_CHECK_POINTER(pDefaultDS);
    return kvt_PtpClockWithMutex(clockHandle,
                     [&](kvt_PtpClockS *clock) -> kvt_StatusE { return kvt_PtpClockDefaultDsSet(clock, pDefaultDS, KVT_FALSE); });
}

kvt_StatusE kvt_PtpClockQualitySet(kvt_PtpClockHandleT clockHandle, const kvt_PtpClockQualityS *pClockQuality)
{
    KVT_CHECK_POINTER(pClockQuality);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE { return qualityApply(clock, *pClockQuality); });
}

kvt_StatusE kvt_PtpClockClassSet(kvt_PtpClockHandleT clockHandle, uint8_t clockClass)
{
    /* Only the class changes: accuracy and variance stay the configured
     * ones (not those of a virtual-port parent). */
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        // Example: a configured quality of class 248 with a new class of 6 gives class 6 with
        // accuracy and variance unchanged. Going through qualityApply also clears slaveOnly when
        // the class is not 255.
        kvt_PtpClockQualityS quality = clock->config.defaultDS.clockQuality;
        quality.clockClass = clockClass;
        return qualityApply(clock, quality);
    });
}

kvt_StatusE kvt_PtpClockSlaveOnlySet(kvt_PtpClockHandleT clockHandle, kvt_BooleanE slaveOnly)
{
    KVT_CHECK_BOOLEAN(slaveOnly);
    return defaultDsChange(clockHandle, [&](kvt_PtpDefaultDS &ds) { ds.slaveOnly = slaveOnly; });
}

kvt_StatusE kvt_PtpClockTwoStepFlagSet(kvt_PtpClockHandleT clockHandle, kvt_BooleanE twoStepFlag)
{
    KVT_CHECK_BOOLEAN(twoStepFlag);
    return defaultDsChange(clockHandle, [&](kvt_PtpDefaultDS &ds) { ds.twoStepFlag = twoStepFlag; });
}

kvt_StatusE kvt_PtpClockDomainNumberSet(kvt_PtpClockHandleT clockHandle, uint8_t domainNumber)
{
    return defaultDsChange(clockHandle, [&](kvt_PtpDefaultDS &ds) { ds.domainNumber = domainNumber; });
}

kvt_StatusE kvt_PtpClockPrioritySet(kvt_PtpClockHandleT clockHandle, const uint8_t *priority1,
                                    const uint8_t *priority2)
{
    if (priority1 == nullptr && priority2 == nullptr)
        return KVT_INVALID_POINTER;
    // Both priorities change in one installation. Example: configured 128 and 128, with priority1
    // pointing to 100 and priority2 null, gives 100 and 128.
    return defaultDsChange(clockHandle, [&](kvt_PtpDefaultDS &ds) {
        if (priority1 != nullptr)
            ds.priority1 = *priority1;
        if (priority2 != nullptr)
            ds.priority2 = *priority2;
    });
}

// Returns the configured class, which can differ from the one in
// kvt_PtpClockDefaultDsEffectiveGet.
kvt_StatusE kvt_PtpClockClassGet(kvt_PtpClockHandleT clockHandle, uint8_t *pClockClass)
{
    KVT_CHECK_POINTER(pClockClass);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        *pClockClass = clock->config.defaultDS.clockQuality.clockClass;
        return KVT_OK;
    });
}

/* ---- Other data sets ------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpClockParentDsGet(kvt_PtpClockHandleT clockHandle, kvt_PtpParentDS *pParentDS)
{
    KVT_CHECK_POINTER(pParentDS);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        *pParentDS = clock->parentDS;
        return KVT_OK;
    });
}

// Reads the properties in use, whereas kvt_PtpClockLocalTimePropertiesGet reads the configured
// ones; the two can differ.
kvt_StatusE kvt_PtpClockTimePropertiesDsGet(kvt_PtpClockHandleT clockHandle,
                                            kvt_PtpTimePropertiesDS *pTimePropertiesDS)
{
    KVT_CHECK_POINTER(pTimePropertiesDS);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        *pTimePropertiesDS = clock->timePropertiesDS;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpClockLocalTimePropertiesGet(kvt_PtpClockHandleT clockHandle,
                                               kvt_PtpTimePropertiesDS *pTimeProperties)
{
    KVT_CHECK_POINTER(pTimeProperties);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        *pTimeProperties = clock->config.timeProperties;
        return KVT_OK;
    });
}

kvt_StatusE kvt_PtpClockLocalTimePropertiesSet(kvt_PtpClockHandleT clockHandle,
                                               const kvt_PtpTimePropertiesDS *pTimeProperties)
{
    KVT_CHECK_POINTER(pTimeProperties);
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        // Only the configured properties are written here; timePropertiesDS is left alone and a
        // BMCA update is requested instead.
        clock->config.timeProperties = *pTimeProperties;
        return kvt_PtpClockBmcaUpdateInitiate(clock);
    });
}

kvt_StatusE kvt_PtpClockUtcOffsetSet(kvt_PtpClockHandleT clockHandle, int16_t currentUtcOffset)
{
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        // Stores the offset alone: currentUtcOffsetValid keeps its value, and no BMCA update is
        // requested, unlike in kvt_PtpClockLocalTimePropertiesSet.
        clock->config.timeProperties.currentUtcOffset = currentUtcOffset;
        return KVT_OK;
    });
}

// Takes no lock, so the caller must hold the clock mutex or own a clock not yet shared. It uses
// the configured default data set, without the virtual-port or G.8275 substitutions of the
// effective one.
kvt_StatusE kvt_PtpClockLocalCompareDataGet(const kvt_PtpClockS *pClock, kvt_PtpBmcCompareDataS *pData)
{
    KVT_CHECK_POINTER(pClock);
    KVT_CHECK_POINTER(pData);
    // Built in a local record and copied out at the end, so a failed conversion leaves the
    // caller's data untouched.
    kvt_PtpBmcCompareDataS d{};
    kvt_StatusE status = kvt_PtpBmcCompareDataFromDefaultDs(&pClock->config.defaultDS, &d);
    if (status != KVT_OK)
        return status;
    const kvt_PtpTimePropertiesDS &tp = pClock->config.timeProperties;
    // The signed offset is widened before it becomes unsigned, which keeps negative values
    // recoverable: 37 stays 37, and -1 becomes 0xFFFFFFFF, which reads as -1 again when taken as
    // int32_t.
    d.currentUtcOffset = static_cast<uint32_t>(static_cast<int32_t>(tp.currentUtcOffset));
    d.currentUtcOffsetValid = tp.currentUtcOffsetValid;
    d.leap59 = tp.leap59;
    d.leap61 = tp.leap61;
    d.timeTraceable = tp.timeTraceable;
    d.frequencyTraceable = tp.frequencyTraceable;
    d.ptpTimescale = tp.ptpTimescale;
    d.timeSource = tp.timeSource;
    d.synchronizationUncertain = tp.synchronizationUncertain;
    *pData = d;
    return KVT_OK;
}

/* ---- BMCA and egress -------------------------------------------------------------------------------------- */

kvt_StatusE kvt_PtpClockBmcaUpdateInitiate(kvt_PtpClockS *pClock)
{
    if (pClock == nullptr) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "kvt_PtpClockBmcaUpdateInitiate: Invalid Clock Pointer");
        return KVT_INVALID_POINTER;
    }
    // The request flag is set before the event is raised, so that the handler finds it already in
    // place.
    pClock->fmtUpdateRequest = KVT_TRUE;
    kvt_PtpEventClockBmcaUpdate(pClock, 1);
    return KVT_OK;
}

kvt_StatusE kvt_PtpClockEgressOverrideSet(kvt_PtpClockHandleT clockHandle, kvt_PtpClockEgressOverrideIdE id,
                                          const kvt_PtpEgressOverrideValueU *pValue)
{
    // The id indexes both override arrays below, so it has to be checked before either is touched.
    if (id >= KVT_PTP_CLOCK_EGRESS_OVERRIDE_NUM) {
        kvt_TraceAlways("kvt_PtpClockEgressOverrideSet: Invalid ID (%u)", kvt_W(id));
        return KVT_PARAMETER_INVALID;
    }
    /* Multi-byte values: written under the clock mutex so that a message
     * being packed never sees half of one. */
    return kvt_PtpClockWithMutex(clockHandle, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
        // The overrides are part of the clock's configuration: kvt_PtpClockConfigGet returns them,
        // and applying another record replaces them.
        kvt_PtpClockEgressOverrideS &o = clock->config.egressOverride;
        if (pValue == nullptr) {
            // Switching off leaves the old value stored but disabled; switching on again always
            // writes a new value first.
            o.enable[id] = KVT_FALSE;
        } else {
            o.value[id] = *pValue;
            o.enable[id] = KVT_TRUE;
        }
        return KVT_OK;
    });
}
