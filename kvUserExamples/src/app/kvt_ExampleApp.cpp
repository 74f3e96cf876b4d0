/* The application's spine: environment, records, start and stop. */
#include "kvt_ExampleApp.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kvt_ApiConfig.h"
#include "kvt_DevInstance.h"
#include "kvt_DpllKaMailbox.h"
#include "kvt_DpllKaMode.h"
#include "kvt_DpllKaTask.h"
#include "kvt_Error.h"
#include "kvt_ExampleKa.h"
#include "kvt_ExamplePkr.h"
#include "kvt_ExamplePkrCfg.h"
#include "kvt_ExamplePkrRouter.h"
#include "kvt_ExamplePtp.h"
#include "kvt_ExamplePtpPkrBind.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_ExamplePtpSocket.h"
#include "kvt_ExampleRefSelectDb.h"
#include "kvt_ExampleRefSelectTask.h"
#include "kvt_ExampleRefSelectOutput.h"
#include "kvt_OrvDpllRefBind.h"
#include "kvt_OrvPtpAppLookup.h"
#include "kvt_OrvTimeSyncEngine.h"
#include "kvt_OsNetIf.h"
#include "kvt_OsSignal.h"
#include "kvt_OsTask.h"
#include "kvt_PtpClock.h"
#include "kvt_Spi.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

namespace {

/* Whether the TARGET_DPLL device instance kvt_Params0 is set, for the board's
 * time engine, whose task asks while the host's thread may set the plain
 * pointer: kept beside it as an atomic. */
std::atomic<bool> targetDpllSet{false};

// kvt_Params0 is written here and nowhere else in this code, so that pointer and flag cannot drift
// apart. The pointer goes first: a thread that reads the flag as true then also sees the pointer
// that was stored before it. Passing null withdraws the device and turns the flag false.
void targetDpllRecord(kvt_ParamsS *inst)
{
    kvt_Params0 = inst;
    targetDpllSet.store(inst != nullptr);
}

// Reads the flag alone and leaves the plain pointer untouched, which is what lets another thread
// call it. exampleEnvInit hands it to the time engine and exampleEnvClose takes it back.
bool targetDpllQuery(void)
{
    return targetDpllSet.load();
}

constexpr kvt_TraceModIdT kAppMod = KVT_TRACE_MOD_APP;
constexpr kvt_TraceModIdT kOffsetMod = KVT_TRACE_MOD_DPLL_STEP;
constexpr uint32_t STREAM_MODE_MASTER_ONLY = 2;
constexpr uint32_t NUM_DPLLS = 8;     /* DPLLs the warning of a clock index names */
constexpr uint32_t LAST_DPLL_INDEX = 6;
constexpr uint32_t MODE_AUTO_LOCK = KVT_DPLL_MODE_AUTO;
constexpr uint32_t MODE_NCO = KVT_DPLL_MODE_NCO;
// Reference index that chooseHwMode gives when the target clock is a slave; in the other cases the
// reference stays 0.
constexpr uint32_t EXT_REF_INPUT = 6;
constexpr int32_t PKR_CONFIG_MODE_EXT_REF = 2;
constexpr uint32_t PORT_TEXT_SIZE = 64;

// Returns from the enclosing function, so it fits only functions that return kvt_StatusE, and it
// has to stand before the first use of the pointer. The do/while wrapper makes it one statement,
// so it can be followed by a semicolon like a call.
#define APP_CHECK(ptr, text)                                                                                           \
    do {                                                                                                               \
        if ((ptr) == nullptr) {                                                                                        \
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, text);                                                          \
            return KVT_INVALID_POINTER;                                                                                \
        }                                                                                                              \
    } while (0)

// Gates the steps that need a Ka device instance. The type is asked for at each use and not cached
// here.
bool kaDevice()
{
    return kvt_DeviceTypeGet() == KVT_DEVICE_TYPE_KA;
}

// Placeholder for stickyLockCallout: structInitClock installs it so that the prepared instance
// carries a callable function that does nothing and reports success.
kvt_StatusE exampleAppNullCallback(kvt_ParamsS *, uint32_t, uint32_t)
{
    return KVT_OK;
}

// The destination is taken as a reference to an array, so sizeof gives the full array size and not
// that of a pointer. A name that is too long is cut to EXAMPLE_IF_NAME_SIZE - 1 characters and
// still terminated.
void copyName(char (&dst)[EXAMPLE_IF_NAME_SIZE], const char *name)
{
    // A null name clears the field; it must not reach the "%s" below, where a null pointer is
    // undefined.
    if (name == nullptr) {
        memset(dst, 0, sizeof dst);
        return;
    }
    snprintf(dst, sizeof dst, "%s", name);
}

/* Hands an interface of a record to the example settings for the next
 * PTP create. */
void interfaceToSettings(int32_t ifIndex, const char *ifName)
{
    // An unset record leaves the settings as they are, so whatever interface was handed over
    // before stays in force for the next create.
    if (ifIndex == EXAMPLE_IF_INDEX_UNSET)
        return;
    examplePtpInterfaceIndexSet(ifIndex);
    // The name counts only with the custom index; for other indices exampleAppPortInterfaceGet
    // derives the name from the index itself.
    if (ifIndex == EXAMPLE_IF_INDEX_CUSTOM)
        examplePtpInterfaceNameSet(ifName);
}

/* The records of the clock loop of the struct init: one clock. */
kvt_StatusE structInitClock(exampleAppS *app, uint32_t i)
{
    exampleAppClockS &c = app->clock[i];
    kvt_StatusE status = examplePkrClockCreateStructInit(&c);
    // Applies to the NCO_ASSIST_DPLL slot alone, and changes the mode in this clock's record, not
    // the global one. It follows the record's init so that the init cannot undo it. The init's
    // status is looked at only afterwards.
    if (i == NCO_ASSIST_DPLL && kvt_PkrGetDevMode() == 1) {
        c.pkr.devMode = 2;
        kvt_TraceAlways(">>>>><<<exampleAppStructInit: in HYBRID mode set NCO DPLL[%d] KVT_ELECTRIC_MODE", kvt_W(i));
    }
    if (status != KVT_OK) {
        kvt_TraceAlways("exampleAppStructInit: examplePkrClockCreateStructInit(%d) failed with status = %lu", kvt_W(i),
                        kvt_W(status));
        return status;
    }
    // Until exampleAppClockInterfaceSet names an interface, the unset index makes
    // interfaceToSettings pass this clock over at start.
    c.ifIndex = EXAMPLE_IF_INDEX_UNSET;
    memset(c.ifName, 0, sizeof c.ifName);
    c.ptpClockHandle = EXAMPLE_HANDLE_NONE;
    status = examplePtpClockCreateStructInit(&c);
    if (status != KVT_OK) {
        kvt_TraceAlways("exampleAppStructInit: examplePtpClockCreateStructInit(%d) failed with status = %lu", kvt_W(i),
                        kvt_W(status));
        return status;
    }
    // On other device types this block is skipped, so the instance pointer taken below can be
    // null.
    if (kaDevice()) {
        status = exampleKaClockCreateStructInit(&c.kaClock);
        if (status != KVT_OK) {
            kvt_TraceAlways("exampleAppStructInit: exampleKaClockCreateStructInit(%d) failed with status = %lu",
                            kvt_W(i), kvt_W(status));
        } else {
            // The instance is dereferenced here, so this belongs to the success branch. The index
            // ties the Ka record to its slot, and exampleAppStartClock sets it once more before
            // the create.
            c.kaClock.clockIndex = i;
            c.kaClock.params->pllParams.dKa.stickyLockCallout = exampleAppNullCallback;
        }
    }
    // The slot number is the clock's role: it decides which global pointer gets the instance. The
    // pointer is stored even when it is null, and each case tests it before touching the
    // instance's fields.
    kvt_ParamsS *inst = c.kaClock.params;
    switch (i) {
    case NCO_ASSIST_DPLL:
        kvt_Params1 = inst;
        kvt_TraceAlways("exampleAppStructInit: NCO_ASSIST_PLL kvt_Params1=0x%x", kvt_W(inst));
        if (inst != nullptr) {
            inst->deviceType = KVT_DEVICE_TYPE_KA;
            inst->currentPage = 0;
        }
        break;
    case TARGET_DPLL:
        // Goes through the helper instead of assigning kvt_Params0, so that the flag the time
        // engine asks for follows.
        targetDpllRecord(inst);
        if (inst != nullptr) {
            inst->deviceType = KVT_DEVICE_TYPE_KA;
            // The mutex belongs to the instance. For a clock that never starts,
            // freePreparedInstances deletes it again before the instance is freed.
            const kvt_StatusE m = kvt_DpllKaParamsMutexInit(inst);
            if (m != KVT_OK)
                kvt_TraceAlways("exampleKaClockCreate: kvt_DpllKaParamsMutexInit() faild: %d", kvt_W(m));
            inst->currentPage = 0;
            // The result becomes the status of the whole function, so a failure here keeps
            // exampleAppStructInit from preparing the clocks that follow.
            status = kvt_ConfigureDpllRefInput(inst, "1pps-ext", 15);
        }
        kvt_TraceAlways("exampleAppStructInit: Setting REF0P as 1PPS and priority NEVER in TARGET DPLL kvt_Params0=0x%x",
                        kvt_W(inst));
        break;
    case SYNCE_DPLL:
        kvt_Params2 = inst;
        if (inst != nullptr) {
            inst->deviceType = KVT_DEVICE_TYPE_KA;
            inst->currentPage = 0;
        }
        kvt_TraceAlways("exampleAppStructInit: kvt_Params2=0x%x", kvt_W(inst));
        break;
    // Slots without a role of their own get no global pointer; their instance is reached through
    // the clock record.
    default:
        break;
    }
    return status;
}

/* ---- start ------------------------------------------------------------------------- */

kvt_StatusE startClockFailed(exampleAppS *app, uint32_t i, kvt_StatusE status)
{
    // Common exit for the failures of exampleAppStartClock that come before its own interface
    // hand-over, so the settings end up the same as on the good path. For the target clock it also
    // records the device reached so far, which may be null and then turns the engine's flag off.
    // The status passed in is returned unchanged.
    exampleAppClockS &c = app->clock[i];
    if (i == TARGET_DPLL)
        targetDpllRecord(c.cguId);
    interfaceToSettings(c.ifIndex, c.ifName);
    if (i == TARGET_DPLL)
        exampleKaCheckPhyTSClockFreq(c.cguId);
    return status;
}

/* Mode and reference the clock's DPLL takes at start. */
void chooseHwMode(exampleAppS *app, uint32_t i, uint32_t *mode, uint32_t *ref)
{
    // The pair depends on the configuration mode, on the slot and on whether the target clock is a
    // slave. With a slave target, NCO_ASSIST_DPLL gets auto lock and reference 6 in external
    // reference mode, but NCO and reference 6 otherwise. Without a slave target, each slot gets
    // auto lock and reference 0 in both modes.
    exampleAppClockS &c = app->clock[i];
    // It is the target clock's slave flag that counts, not that of clock i. A record without a
    // target slot is treated as not being a slave.
    const exampleAppClockS *target = exampleAppClockByRole(app, TARGET_DPLL);
    const bool targetSlave = target != nullptr && target->slave != 0;
    *ref = 0;
    *mode = (i == NCO_ASSIST_DPLL || i == SYNCE_DPLL) ? MODE_AUTO_LOCK : MODE_NCO;
    const kvt_WordT cgu = kvt_W(c.kaClock.params);
    // When the target is a slave, this branch sets just the reference and keeps the default mode
    // chosen above: auto lock for NCO_ASSIST_DPLL and SYNCE_DPLL, NCO for the others.
    if (kvt_GetPkrConfigMode() == PKR_CONFIG_MODE_EXT_REF) {
        if (targetSlave) {
            *ref = EXT_REF_INPUT;
            kvt_TraceAlways("Ext Ref::Setting NCO Lock mode- for slave/boundary with refclock at 6::::"
                            "exampleAppStartClock: clkIdx(%d) cguId=0x%x",
                            kvt_W(i), cgu);
        } else {
            *mode = MODE_AUTO_LOCK;
            kvt_TraceAlways("Ext Ref:: Setting AUTO_LOCK mode- for master with refclock at 0::::"
                            "exampleAppStartClock: clkIdx(%d) cguId=0x%x",
                            kvt_W(i), cgu);
        }
    } else if (i == SYNCE_DPLL || !targetSlave) {
        *mode = MODE_AUTO_LOCK;
        kvt_TraceAlways(">>>>SYNCE_DPLL or PKT Mode::Setting AUTO_LOCK mode - for master with refclock at 0::::"
                        "exampleAppStartClock: clkIdx(%d) cguId=0x%x",
                        kvt_W(i), cgu);
    } else {
        *mode = MODE_NCO;
        *ref = EXT_REF_INPUT;
        kvt_TraceAlways("PKT Mode:: Setting NCO lock mode- for Slave with refclock at 6::::"
                        "exampleAppStartClock: clkIdx(%d) cguId=0x%x",
                        kvt_W(i), cgu);
    }
    // A warning and nothing more: the mode and reference chosen above stay as they are and the
    // start goes on.
    if (i > LAST_DPLL_INDEX)
        kvt_TraceAlways("exampleAppStartClock: Count=%d exceeds number of DPLLs in device=0x%x", kvt_W(i),
                        kvt_W(NUM_DPLLS));
}

// Brings up one clock in a fixed order: Ka device, mode and reference, PKR clock, reference
// selection, interface, PTP clock. The Ka step supplies cguId, on which the later steps depend.
// PKR and PTP clocks are created for the TARGET_DPLL slot alone; the other slots end up with a
// device at most.
kvt_StatusE exampleAppStartClock(exampleAppS *app, uint32_t i)
{
    exampleAppClockS &c = app->clock[i];
    uint32_t mode = MODE_NCO;
    uint32_t ref = 0;
    // Without a Ka device the defaults above stand and cguId keeps what the record already held.
    if (kaDevice()) {
        c.kaClock.clockIndex = i;
        if (c.kaClock.params != nullptr)
            kvt_DpllKaPllIdSet(c.kaClock.params, i);
        // Zero means that the caller made no choice: a slave then gets 1 and any other clock 2. A
        // nonzero mode set beforehand is kept.
        if (c.kaClock.mode == 0)
            c.kaClock.mode = c.slave != 0 ? 1 : 2;
        kvt_StatusE status = exampleKaClockCreate(&c.kaClock);
        if (status != KVT_OK) {
            kvt_TraceAlways("exampleAppStartClock: Call to exampleKaClockCreate(%d) failed=%d", kvt_W(i),
                            kvt_W(status));
            return startClockFailed(app, i, status);
        }
        // Runs after the create has succeeded, because the lines below write through the instance
        // pointer without testing it.
        chooseHwMode(app, i, &mode, &ref);
        // For most slots the pair is just noted in the instance here; the SYNCE_DPLL slot also has
        // it set in hardware further down.
        c.kaClock.params->pllParams.dKa.pllPriorMode = mode;
        c.kaClock.params->pllParams.selectedRef = ref;
        // The same instance under a second name, not a copy: cguId is what the PKR and PTP steps,
        // the streams and the failure exit work with.
        c.cguId = c.kaClock.params;
    }
    c.pkr.pllId = i;
    if (i == SYNCE_DPLL) {
        // This slot cannot run without a device instance, so a null one ends the start here
        // instead of being passed to the mode call.
        if (c.cguId == nullptr)
            return startClockFailed(app, i, KVT_NOT_SUPPORTED);
        // On a Ka device the mode is auto lock here, whichever branch chooseHwMode took for this
        // slot. The reference is 6 with an external reference and a slave target, else 0, so the
        // narrowing to eight bits loses nothing.
        const kvt_StatusE status = kvt_DpllKaHWModeSet(c.cguId, mode, static_cast<uint8_t>(ref), 0);
        kvt_TraceAlways("exampleAppStartClock: SYNCE_DPLL HW mode set to AUTO_LOCK hwParamS=0x%x pllId=%d",
                        kvt_W(c.cguId), kvt_W(i));
        if (status != KVT_OK)
            return startClockFailed(app, i, status);
    }
    // The PKR clock precedes the PTP clock. The device is recorded again only once the PKR clock
    // exists, so that kvt_Params0 matches the cguId of the started record.
    if (i == TARGET_DPLL) {
        const kvt_StatusE status = examplePkrClockCreate(&c);
        if (status != KVT_OK) {
            kvt_TraceAlways("exampleAppStartClock: Call to examplePkrClockCreate(%d) failed=%d", kvt_W(i),
                            kvt_W(status));
            return startClockFailed(app, i, status);
        }
        kvt_TraceAlways("HOOK UP PKR to DPLL:::examplePkrClockCreate(%d) SucceeSS", kvt_W(i));
        targetDpllRecord(c.cguId);
    }
    // Any slave clock triggers this, but the device handed over is kvt_Params0, the target's, and
    // not the clock's own. A failure ends the start of this clock.
    if (exampleRefSelectEnabled.load() == 1 && c.slave != 0) {
        if (exampleRefSelectCguDeviceSet(kvt_Params0) != KVT_OK) {
            kvt_TraceAlways("exampleAppStartClock:exampleRefSelectCguDeviceSet() failed kvt_Params0=0x%x).",
                            kvt_W(kvt_Params0));
            return startClockFailed(app, i, KVT_ERROR);
        }
        kvt_TraceAlways("exampleAppStartClock:exampleRefSelectCguDeviceSet() success kvt_Params0=0x%x ).",
                        kvt_W(kvt_Params0));
    }
    // Has to come before examplePtpClockCreate, which takes its interface from the settings.
    interfaceToSettings(c.ifIndex, c.ifName);
    if (i == TARGET_DPLL) {
        // Gives the PTP clock its link to the device, so it must be in the record before the
        // create.
        c.ptpClock.extData = c.cguId;
        const kvt_StatusE status = examplePtpClockCreate(&c);
        // Returns directly and not through startClockFailed: the interface has been handed over
        // and the device recorded by now, which leaves the frequency check to be done.
        if (status != KVT_OK) {
            kvt_TraceAlways("exampleAppStartClock: Call to examplePtpClockCreate(%d) failed=%d", kvt_W(i),
                            kvt_W(status));
            exampleKaCheckPhyTSClockFreq(c.cguId);
            return status;
        }
        exampleKaCheckPhyTSClockFreq(c.cguId);
    }
    // Set as the very last step. A clock that failed on the way keeps 0, and freePreparedInstances
    // goes by that value when it decides what to free.
    c.started = 1;
    return KVT_OK;
}

// Relies on the clocks being started, since the port takes its clock handle from the target's PTP
// clock. The interface goes to the settings first, then the create record is completed, and only
// then is the port created.
kvt_StatusE exampleAppStartPort(exampleAppS *app, uint32_t j)
{
    exampleAppPortS &p = app->port[j];
    interfaceToSettings(p.ifIndex, p.ifName);
    /* The port's sockets are opened on the create record's interface name
     * and its transmissions are checked against that interface's link:
     * without a name of its own the port takes the interface it runs on. */
    if (p.ptpPort.ifName[0] == '\0')
        exampleAppPortInterfaceGet(&p, nullptr, p.ptpPort.ifName, sizeof p.ptpPort.ifName);
    // The forced address is not applied; it is merely turned into text. Even so, an address that
    // cannot be converted fails the start of the port.
    if (p.forceInterfaceAddrSet == 1) {
        char text[PORT_TEXT_SIZE] = {};
        const kvt_StatusE s = examplePtpSocketPortAddressToStr(&p.ptpPort.localAddr, text, sizeof text);
        if (s != KVT_OK) {
            kvt_TraceAlways("exampleAppStartPort() status = %lu", kvt_W(s));
            return s;
        }
        kvt_TraceAlways("exampleAppStartPort: Warning forceInterfaceAddrSet is not supported on this board");
    }
    const kvt_StatusE status = examplePtpPortCreate(&p);
    if (status != KVT_OK) {
        kvt_TraceAlways("exampleAppStartPort: Call to examplePtpPortCreate(%d) failed=%d", kvt_W(j), kvt_W(status));
        kvt_TraceAlways("exampleAppStartPort() status = %lu", kvt_W(status));
        return status;
    }
    // Filled in once the port exists. Without a target clock the handle keeps its earlier value
    // and the port still counts as started.
    const exampleAppClockS *target = exampleAppClockByRole(app, TARGET_DPLL);
    if (target != nullptr)
        p.ptpPort.clockHandle = target->ptpClockHandle;
    p.started = 1;
    return KVT_OK;
}

// Needs the ports started first. On entry portHandle is an index into app->port; on success it is
// replaced by that port's PTP handle. With index 0 and a port whose handle is 5, the record ends
// up holding 5. It therefore cannot be started a second time without setting the index again,
// while a failed start leaves the index in place.
kvt_StatusE exampleAppStartStream(exampleAppS *app, uint32_t k)
{
    exampleAppStreamS &s = app->stream[k];
    const uint32_t portIndex = s.ptpStream.portHandle;
    // Checked before the index is used on the array; with no ports at all, each index is refused.
    if (portIndex >= app->portCount) {
        kvt_TraceAlways("exampleAppStartStream: stream %d names port %d of %d ports", kvt_W(k), kvt_W(portIndex),
                        kvt_W(app->portCount));
        return KVT_PARAMETER_INVALID;
    }
    const exampleAppPortS &port = app->port[portIndex];
    interfaceToSettings(port.ifIndex, port.ifName);
    s.pkr.serverId = static_cast<uint16_t>(k);
    const exampleAppClockS *target = exampleAppClockByRole(app, TARGET_DPLL);
    // Without a target clock the stream runs with a null device, and stopStreams then skips the
    // PKR removal for it.
    s.cguId = target != nullptr ? target->cguId : nullptr;
    examplePtpStreamCguIdSet(&s, s.cguId);
    // The stream's own index is requested as its handle because stopStreams later deletes the PTP
    // stream by that index and not by a stored handle.
    s.ptpStream.requestedHandle = static_cast<int32_t>(k);
    const kvt_StatusE status = examplePtpStreamCreate(&s);
    if (status != KVT_OK) {
        kvt_TraceAlways("exampleAppStartStream: Call to examplePtpStreamCreate(%d) failed=%d", kvt_W(k), kvt_W(status));
        kvt_TraceAlways("exampleAppStartStream() status = %lu", kvt_W(status));
        return status;
    }
    // Comes after the create, so examplePtpStreamCreate still sees the port index.
    s.ptpStream.portHandle = port.ptpPortHandle;
    s.started = 1;
    return KVT_OK;
}

/* ---- stop ------------------------------------------------------------------------------ */

const char *const STOP = "exampleAppStop";

/* The PTP side (node and sockets) is up: set by the environment start,
 * cleared when a stop or the environment's close shut it down. A second
 * stop after a failed removal does not shut it down again (which would
 * fail for want of the sockets' receive queue and keep the application
 * running for good), and an environment closed without a run shuts it
 * down (the PTP stop acts only for a running application). */
bool ptpSideUp = false;

// Writes trace lines and removes nothing. The early exits of exampleAppStop use it to give the
// same closing lines that a full pass traces step by step. The texts are fixed, so the result is
// to be read from the status in the retStatus line.
void stopClosingLines(kvt_StatusE status)
{
    kvt_TraceAlways("%s() PTP stop completed::", kvt_W(STOP));
    kvt_TraceAlways("%s() All streams deleted:", kvt_W(STOP));
    kvt_TraceAlways("%s() All PTP ports deleted:", kvt_W(STOP));
    kvt_TraceAlways("%s() All PTP clock, ports, stream and DPLLKa clocks removed", kvt_W(STOP));
    kvt_TraceAlways("exampleAppStop: Something failed during removal, retStatus=%d\n", kvt_W(status));
    kvt_TraceAlways("%s() Cleanup successful....Exiting....", kvt_W(STOP));
}

// Frees the arrays but nothing their records own: device instances and external data have to be
// released beforehand. Pointers and counts are reset together, so a second call does nothing and
// loops over the counts find no records.
void freeArrays(exampleAppS *app)
{
    free(app->stream);
    app->stream = nullptr;
    app->streamCount = 0;
    free(app->port);
    app->port = nullptr;
    app->portCount = 0;
    free(app->clock);
    app->clock = nullptr;
    app->clockCount = 0;
}

/* The stream pass of the stop: the accumulated failure. */
kvt_StatusE stopStreams(exampleAppS *app)
{
    // Failures are combined bit by bit and the pass goes on to the next stream. After two
    // different failures the value may match no single code, so it is good for comparing with
    // KVT_OK.
    kvt_StatusE stopStatus = KVT_OK;
    for (uint32_t k = 0; k < app->streamCount; ++k) {
        exampleAppStreamS &s = app->stream[k];
        // A stream that was never started still owns its external data. The pointer is cleared
        // after the free so that a later stop or exampleAppStructFree does not free it again.
        if (s.started == 0) {
            auto *ext = static_cast<examplePtpStreamExtDataS *>(s.ptpStream.extData);
            if (ext != nullptr) {
                examplePtpStreamExtDataFree(&ext);
                s.ptpStream.extData = nullptr;
            }
            continue;
        }
        // Cleared before the removal is tried. In a second stop this stream takes the branch
        // above, finds no external data and is passed over, so a removal that failed once does not
        // block the stop again.
        s.started = 0;
        /* A started stream's external data is its PTP stream's, freed with
         * it on the deleted event (the node's shutdown above fired it): the
         * record must not free it again in a later stop. */
        s.ptpStream.extData = nullptr;
        // Streams of this mode get neither a PKR removal nor a PTP delete of their own here.
        if (s.ptpStream.mode == STREAM_MODE_MASTER_ONLY)
            continue;
        if (s.cguId != nullptr) {
            const kvt_StatusE r = examplePkrStreamRemove(&s);
            if (r != KVT_OK) {
                stopStatus = static_cast<kvt_StatusE>(stopStatus | r);
                kvt_TraceAlways("exampleAppStop: Failed removing PKR stream=%d", kvt_W(k));
                continue;
            }
        }
        // A PTP delete that fails does not count towards the result. Invalid parameter and entry
        // not found are not even traced, since the node's shutdown may already have taken the
        // stream away.
        const kvt_StatusE d = examplePtpStreamDelete(k);
        if (d != KVT_OK && d != KVT_PARAMETER_INVALID && d != KVT_TABLE_ENTRY_NOT_FOUND)
            kvt_TraceAlways("exampleAppStop: Failed removing PTP stream=%d", kvt_W(k));
    }
    kvt_TraceAlways("%s() All streams deleted:", kvt_W(STOP));
    return stopStatus;
}

/* Frees the device instances of clocks prepared but never started. */
void freePreparedInstances(exampleAppS *app)
{
    for (uint32_t i = 0; i < app->clockCount; ++i) {
        exampleKaClockS &ka = app->clock[i].kaClock;
        // Started clocks are left alone: their device is taken down by exampleKaClockRemove in
        // exampleAppStop.
        if (ka.params == nullptr || app->clock[i].started != 0)
            continue;
        // The mutex is reached through the instance, so it has to go before the instance is freed.
        if (ka.params->pllParams.dKa.localConfigMutex != nullptr)
            kvt_DpllKaParamsMutexDelete(ka.params);
        // The three globals are compared and cleared before the free, so none of them is left
        // pointing at released memory. For the target this also makes the engine's query answer
        // false.
        if (kvt_Params0 == ka.params)
            targetDpllRecord(nullptr);
        if (kvt_Params1 == ka.params)
            kvt_Params1 = nullptr;
        if (kvt_Params2 == ka.params)
            kvt_Params2 = nullptr;
        kvt_FreeDeviceInstance(&ka.params);
    }
}

} // namespace

/* ---- environment --------------------------------------------------------------------- */

kvt_StatusE exampleEnvInit(void)
{
    // The signal task and the trace come up before the running check, so that a refusal can be
    // traced. exampleEnvClose ends them last, in the opposite order.
    osSignalTaskStartApi();
    kvt_TraceInit(nullptr);
    if (exampleAppRunning.load() == 1) {
        kvt_TraceAlways("An app is currently running, stop it before starting another app");
        kvt_TraceLevelSet(kAppMod, 1);
        return KVT_INVALID_OPERATION;
    }
    // PTP, PKR and Ka are set up one after the other, each only if those before it succeeded.
    kvt_StatusE status = examplePtpEnvInit();
    // Notes the PTP result by itself: if the PKR setup fails next, exampleEnvClose still knows
    // that there is a PTP side to shut down.
    ptpSideUp = status == KVT_OK;
    if (status == KVT_OK)
        status = examplePkrEnvInit();
    /* From now on the PTP side hands its measurements to the engine, and
     * the engine's zero steps read the PTP offset from master. */
    if (status == KVT_OK) {
        examplePtpPkrOpsSet(examplePtpPkrOpsEngine());
        // Static storage keeps the table valid after this function returns, as its address is
        // handed to the router.
        static constexpr examplePkrRouterOpsS ROUTER_OPS = {OrvGetOffsetFromMaster};
        examplePkrRouterOpsSet(&ROUTER_OPS);
        /* The time engine pauses after each pass once the target DPLL is set. */
        kvt_OrvTimeEngineTargetDpllQuerySet(targetDpllQuery);
    }
    if (status == KVT_OK && kaDevice())
        status = exampleKaEnvInit();
    kvt_TraceLevelSet(kAppMod, 1);
    return status;
}

// Closes PTP, then PKR, then Ka, and the first failure skips the stages behind it. The hooks, the
// trace and the signal task are taken down whatever the outcome, and the first failing status is
// returned.
kvt_StatusE exampleEnvClose(void)
{
    kvt_StatusE status = KVT_OK;
    if (ptpSideUp && exampleAppRunning.load() == 0) {
        // The flag is raised just for this call, because the PTP stop does nothing for an
        // application that is not running, and it is lowered again whatever the result.
        exampleAppRunning = 1;
        status = examplePtpStop();
        exampleAppRunning = 0;
        // A failed stop leaves the side marked as up, so a later close tries the shutdown again.
        ptpSideUp = status != KVT_OK;
    }
    if (status == KVT_OK)
        status = examplePtpEnvClose();
    if (status != KVT_OK) {
        kvt_TraceAlways("exampleEnvClose: Call to examplePtpEnvClose() failure=%d", kvt_W(status));
    } else {
        status = examplePkrEnvClose();
        if (status != KVT_OK) {
            kvt_TraceAlways("exampleEnvClose: Call to examplePkrEnvClose() failure=%d", kvt_W(status));
        } else if (kaDevice()) {
            status = exampleKaEnvClose();
            if (status != KVT_OK)
                kvt_TraceAlways("exampleEnvClose: Call to exampleKaEnvClose() failure=%d", kvt_W(status));
        }
    }
    // Passing null withdraws what exampleEnvInit installed, so that neither the PTP side, the
    // router nor the time engine keeps calling into a closed environment.
    examplePtpPkrOpsSet(nullptr);
    examplePkrRouterOpsSet(nullptr);
    kvt_OrvTimeEngineTargetDpllQuerySet(nullptr);
    kvt_TraceClose(nullptr);
    osSignalTaskStopApi();
    return status;
}

/* ---- records ------------------------------------------------------------------------------ */

kvt_StatusE exampleAppStructInit(uint32_t clockCount, uint32_t portCount, uint32_t streamCount, exampleAppS *pApp)
{
    // Prepares the records in stages: arrays, clocks, ports, streams; a failing stage keeps the
    // later ones from running. The pointers in pApp are overwritten without being freed, so
    // records from an earlier preparation must be released first. If a clock, port or stream
    // fails, the arrays stay allocated until exampleAppStructFree or exampleAppStop releases them.
    APP_CHECK(pApp, "Invalid pointer: pApp");
    if (exampleAppRunning.load() == 1) {
        kvt_TraceAlways("An appl is currently running, stop it before starting another appl");
        cpuConfigSpi();
        kvt_TraceAlways("exampleAppStructInit: Most devices (ids SYNCE_DPLL=%d, TARGET_DPLL=%d, NCO_ASSIST_DPLL=%d, "
                        "CHASSIS_DPLL=%d)",
                        kvt_W(SYNCE_DPLL), kvt_W(TARGET_DPLL), kvt_W(NCO_ASSIST_DPLL), kvt_W(CHASSIS_DPLL));
        return KVT_INVALID_OPERATION;
    }
    cpuConfigSpi();
    kvt_TraceAlways("exampleAppStructInit: Most devices (ids SYNCE_DPLL=%d, TARGET_DPLL=%d, NCO_ASSIST_DPLL=%d, "
                    "CHASSIS_DPLL=%d)",
                    kvt_W(SYNCE_DPLL), kvt_W(TARGET_DPLL), kvt_W(NCO_ASSIST_DPLL), kvt_W(CHASSIS_DPLL));

    // One row per array, holding the addresses of the pointer and count in pApp, so that a single
    // loop allocates all three in the same way.
    struct Array {
        void **ptr;
        uint32_t *count;
        uint32_t want;
        size_t size;
    } arrays[] = {
        {reinterpret_cast<void **>(&pApp->clock), &pApp->clockCount, clockCount, sizeof(exampleAppClockS)},
        {reinterpret_cast<void **>(&pApp->port), &pApp->portCount, portCount, sizeof(exampleAppPortS)},
        {reinterpret_cast<void **>(&pApp->stream), &pApp->streamCount, streamCount, sizeof(exampleAppStreamS)},
    };
    for (Array &a : arrays) {
        *a.count = a.want;
        *a.ptr = nullptr;
        // A count of zero is valid and leaves a null pointer with a zero count.
        if (a.want == 0)
            continue;
        *a.ptr = calloc(a.want, a.size);
        // The count is reset so that a null array never goes with a nonzero count, which the loops
        // elsewhere would follow.
        if (*a.ptr == nullptr) {
            *a.count = 0;
            return KVT_NO_MEMORY;
        }
    }

    kvt_StatusE clockStatus = KVT_OK;
    for (uint32_t i = 0; i < pApp->clockCount; ++i) {
        // After the first failure the remaining clocks are traced with that status but not
        // prepared. With four clocks and a failure at clock 1, clocks 2 and 3 get a trace line
        // only.
        if (clockStatus != KVT_OK) {
            kvt_TraceAlways("exampleAppStructInit: examplePkrClockCreateStructInit(%d) failed with status = %lu",
                            kvt_W(i), kvt_W(clockStatus));
            continue;
        }
        clockStatus = structInitClock(pApp, i);
    }
    if (clockStatus != KVT_OK)
        return clockStatus;

    // Each port is initialised even after a failure. Because the status accumulates, ports after a
    // failed one are traced as failed too, whatever their own result.
    uint32_t portStatus = KVT_OK;
    for (uint32_t j = 0; j < pApp->portCount; ++j) {
        exampleAppPortS &p = pApp->port[j];
        p.ifIndex = EXAMPLE_IF_INDEX_UNSET;
        memset(p.ifName, 0, sizeof p.ifName);
        p.ptpPortHandle = EXAMPLE_HANDLE_NONE;
        portStatus |= examplePtpPortCreateStructInit(&p);
        if (portStatus != KVT_OK)
            kvt_TraceAlways("exampleAppStructInit: examplePtpPortCreateStructInit(%d) failed with status = %lu",
                            kvt_W(j), kvt_W(portStatus));
    }
    if (portStatus != KVT_OK)
        return static_cast<kvt_StatusE>(portStatus);

    uint32_t streamStatus = KVT_OK;
    for (uint32_t k = 0; k < pApp->streamCount; ++k) {
        exampleAppStreamS &s = pApp->stream[k];
        s.ptpStreamHandle = EXAMPLE_HANDLE_NONE;
        // The accumulated status makes a failure stick: later streams still get their PTP init but
        // skip the PKR init. If the PKR init of stream 0 fails, streams 1 and 2 end at the
        // continue below.
        streamStatus |= examplePtpStreamCreateStructInit(&s);
        if (streamStatus != KVT_OK) {
            kvt_TraceAlways("exampleAppStructInit: examplePtpStreamCreateStructInit(%d) failed with status = %lu",
                            kvt_W(k), kvt_W(streamStatus));
            continue;
        }
        streamStatus = examplePkrStreamCreateStructInit(&s);
        if (streamStatus != KVT_OK)
            kvt_TraceAlways("exampleAppStructInit: examplePkrStreamCreateStructInit(%d) failed with status = %lu",
                            kvt_W(k), kvt_W(streamStatus));
        // Follows the PKR init of the same record, so that the init cannot replace the configured
        // value.
        s.pkr.algTypeMode = kvt_PkrGetConfigId();
    }
    return static_cast<kvt_StatusE>(streamStatus);
}

// Releases what the records own and then the arrays; the other order would lose the pointers. It
// does not look at exampleAppRunning and leaves the devices of started clocks alone, so a running
// application has to go through exampleAppStop.
kvt_StatusE exampleAppStructFree(exampleAppS *pApp)
{
    APP_CHECK(pApp, "Invalid pointer: pApp");
    if (pApp->clock != nullptr)
        freePreparedInstances(pApp);
    /* The external data of streams never started is the records' own (a
     * started stream's goes with its PTP stream). */
    for (uint32_t k = 0; pApp->stream != nullptr && k < pApp->streamCount; ++k) {
        exampleAppStreamS &s = pApp->stream[k];
        auto *ext = static_cast<examplePtpStreamExtDataS *>(s.ptpStream.extData);
        if (s.started == 0 && ext != nullptr) {
            examplePtpStreamExtDataFree(&ext);
            s.ptpStream.extData = nullptr;
        }
    }
    freeArrays(pApp);
    return KVT_OK;
}

// The role is simply the index into the clock array. With a clock count of 1, any role from 1
// upwards gives null, so callers have to test the result. The pointer refers into the array and is
// void once freeArrays has run.
exampleAppClockS *exampleAppClockByRole(exampleAppS *pApp, uint32_t role)
{
    if (pApp == nullptr || pApp->clock == nullptr || role >= pApp->clockCount)
        return nullptr;
    return &pApp->clock[role];
}

/* ---- start and stop ------------------------------------------------------------------------- */

kvt_StatusE exampleAppStart(exampleAppS *pApp)
{
    APP_CHECK(pApp, "Invalid pointer: pApp");
    if (exampleAppRunning.load() == 1) {
        kvt_TraceAlways("exampleAppStart: An appl is currently running, stop it before starting another appl");
        kvt_TraceAlways("exampleAppStart: Completed with status=%d", kvt_W(KVT_INVALID_OPERATION));
        return KVT_INVALID_OPERATION;
    }
    // Raised before anything is started and not lowered on a failure. A start that breaks off
    // halfway thus counts as running: another start is refused, and exampleAppStop goes through
    // the full removal of what did come up.
    exampleAppRunning = 1;
    kvt_StatusE status = KVT_OK;
    for (uint32_t i = 0; i < pApp->clockCount && status == KVT_OK; ++i) {
        status = exampleAppStartClock(pApp, i);
        if (status != KVT_OK)
            kvt_TraceAlways("exampleAppStart() exampleAppStartClock(%d) failure=%d.", kvt_W(i), kvt_W(status));
        else
            kvt_TraceAlways("exampleAppStart() App CLOCK (%d) started successfully=%d.", kvt_W(i), kvt_W(KVT_OK));
    }
    if (status == KVT_OK && kaDevice()) {
        /* Both roles are needed: a scenario without them allocates them. */
        exampleAppClockS *target = exampleAppClockByRole(&gExampleApp, TARGET_DPLL);
        exampleAppClockS *nco = exampleAppClockByRole(&gExampleApp, NCO_ASSIST_DPLL);
        // The null tests come first, as both records are dereferenced for the association. It also
        // has to follow the clock loop, which creates the two device instances.
        status = target == nullptr || nco == nullptr
                     ? KVT_PARAMETER_INVALID
                     : kvt_DpllKaSetNCOAssistParamsSAssociation(target->kaClock.params, nco->kaClock.params);
        // A good status is reached only through the association call, so target cannot be null
        // here.
        if (status == KVT_OK && target->slave != 0)
            kvt_TraceAlways("exampleAppStart(): Associating TARGET DPLL(1) with NCO_ASSIST_DPLL(3)");
        if (status != KVT_OK)
            kvt_TraceAlways("exampleAppStart() failed to associate Target DPLL with SyncE DPLL or NCO-Assist DPLL with "
                            "status %d",
                            kvt_W(status));
    }
    for (uint32_t j = 0; j < pApp->portCount && status == KVT_OK; ++j)
        status = exampleAppStartPort(pApp, j);
    for (uint32_t k = 0; k < pApp->streamCount && status == KVT_OK; ++k) {
        // Set before the start, so that after a failure it still names the stream at which the
        // loop ended.
        pApp->currentStream = k;
        status = exampleAppStartStream(pApp, k);
    }
    kvt_TraceAlways("exampleAppStart: Completed with status=%d", kvt_W(status));
    return status;
}

// Takes things down in the reverse sense of the start: PTP node, streams, ports, clocks, then the
// arrays. exampleAppRunning is cleared only at the very end after a clean pass; with any failure
// it stays 1, so that the stop can be called again and a new start is refused.
kvt_StatusE exampleAppStop(exampleAppS *pApp)
{
    APP_CHECK(pApp, "Invalid pointer: pApp");
    kvt_TraceAlways("%s() Entering::", kvt_W(STOP));
    // The caller gets KVT_INVALID_OPERATION although the prepared records have been freed, so this
    // status does not mean that pApp is untouched.
    if (exampleAppRunning.load() != 1) {
        kvt_TraceAlways("An appl has not been started, start one first");
        errsendCnt = 0;
        osTaskDelay(100);
        /* Records prepared but never started still own device instances. */
        exampleAppStructFree(pApp);
        stopClosingLines(KVT_INVALID_OPERATION);
        return KVT_INVALID_OPERATION;
    }
    errsendCnt = 0;
    /* The PTP stop shuts the node down with every clock, port and stream
     * it holds: the ports below are then gone already. */
    const bool nodeShutDown = ptpSideUp;
    kvt_StatusE status = ptpSideUp ? examplePtpStop() : KVT_OK;
    // Nothing has been removed from the records yet and ptpSideUp is still true, so the next call
    // begins with the PTP stop again.
    if (status != KVT_OK) {
        printf("exampleAppStop: examplePtpStop() failed=%d\n", static_cast<int>(status));
        osTaskDelay(100);
        stopClosingLines(status);
        return status;
    }
    // From here on a repeated stop skips the PTP stop and goes straight to the streams.
    ptpSideUp = false;
    osTaskDelay(100);
    kvt_TraceAlways("%s() PTP stop completed::", kvt_W(STOP));

    kvt_StatusE stopStatus = stopStreams(pApp);
    if (stopStatus != KVT_OK) {
        /* Ports, clocks and DPLLs stay, and with them the records that
         * describe them: a second stop finishes the work. */
        kvt_TraceAlways("%s() All PTP ports deleted:", kvt_W(STOP));
        kvt_TraceAlways("%s() All PTP clock, ports, stream and DPLLKa clocks removed", kvt_W(STOP));
        kvt_TraceAlways("exampleAppStop: Something failed during removal, retStatus=%d\n", kvt_W(stopStatus));
        kvt_TraceAlways("%s() Cleanup successful....Exiting....", kvt_W(STOP));
        return stopStatus;
    }

    for (uint32_t j = 0; j < pApp->portCount; ++j) {
        exampleAppPortS &p = pApp->port[j];
        if (p.started == 0)
            continue;
        p.started = 0;
        // If the node went down in this very call, its ports went with it and just the record is
        // updated. In a repeated stop the node was shut down earlier, so the delete is tried, and
        // its failure is traced without affecting the result.
        if (nodeShutDown) {
            kvt_TraceAlways("%s() PTP port portId=%d removed with the PTP node:", kvt_W(STOP), kvt_W(j));
            continue;
        }
        kvt_TraceAlways("%s() Deleting PTP port portId=%d:", kvt_W(STOP), kvt_W(j));
        if (examplePtpPortDelete(p.ptpPortHandle) != KVT_OK)
            kvt_TraceAlways("exampleAppStop: Already removed or failed removing PTP Port=%d", kvt_W(j));
    }
    kvt_TraceAlways("%s() All PTP ports deleted:", kvt_W(STOP));

    // Collects clock failures bit by bit so that one failing clock does not keep the others from
    // being removed.
    uint32_t clockStatus = KVT_OK;
    exampleAppClockS *target = exampleAppClockByRole(pApp, TARGET_DPLL);
    for (uint32_t i = 0; i < pApp->clockCount; ++i) {
        exampleAppClockS &c = pApp->clock[i];
        // The target's PTP and PKR clocks are removed once, during the pass for the SYNCE_DPLL
        // slot. The index in the two failure traces is therefore that of this slot and not of the
        // target.
        if (i == SYNCE_DPLL && target != nullptr) {
            kvt_TraceAlways("%s() Deleting PTP clock:", kvt_W(STOP));
            const kvt_StatusE d = examplePtpClockDelete(target->ptpClockHandle);
            if (d != KVT_OK) {
                clockStatus |= d;
                kvt_TraceAlways("exampleAppStop: Failed removing PTP Clock=%d", kvt_W(i));
            }
            kvt_TraceAlways("%s() Deleting PKR clock:", kvt_W(STOP));
            const kvt_StatusE r = examplePkrClockRemove(target);
            if (r != KVT_OK) {
                clockStatus |= r;
                kvt_TraceAlways("exampleAppStop: Failed removing PKR Clock=%d", kvt_W(i));
            }
        }
        kvt_TraceAlways("%s() All PTP and PKR clocks deleted:", kvt_W(STOP));
        if (kaDevice() && c.kaClock.params != nullptr) {
            // Kept aside before the removal, which works on the record holding this pointer.
            // Afterwards the address is only compared with the globals and not dereferenced.
            kvt_ParamsS *inst = c.kaClock.params;
            const kvt_StatusE r = exampleKaClockRemove(&c.kaClock);
            if (r != KVT_OK) {
                clockStatus |= r;
                kvt_TraceAlways("exampleAppStop: Failed removing Ka Clock=%d", kvt_W(i));
            } else {
                // The globals are cleared only after a successful removal; after a failed one they
                // keep naming the instance.
                if (kvt_Params0 == inst)
                    targetDpllRecord(nullptr);
                if (kvt_Params1 == inst)
                    kvt_Params1 = nullptr;
                if (kvt_Params2 == inst)
                    kvt_Params2 = nullptr;
            }
            kvt_TraceAlways("%s() exampleKaClock removed", kvt_W(STOP));
        }
        c.started = 0;
    }
    kvt_TraceAlways("%s() All PTP clock, ports, stream and DPLLKa clocks removed", kvt_W(STOP));
    freeArrays(pApp);
    // The arrays are gone by now even if a clock failed, while exampleAppRunning stays 1. The next
    // stop finds zero counts, passes through the empty loops and clears the flag.
    if (clockStatus != KVT_OK) {
        kvt_TraceAlways("exampleAppStop: Something failed during removal, retStatus=%d\n", kvt_W(clockStatus));
        kvt_TraceAlways("%s() Cleanup successful....Exiting....", kvt_W(STOP));
        return static_cast<kvt_StatusE>(clockStatus);
    }
    exampleAppRunning = 0;
    kvt_TraceAlways("exampleAppStop: Application stopped\n");
    kvt_TraceAlways("%s() Cleanup successful....Exiting....", kvt_W(STOP));
    return KVT_OK;
}

// Each stage runs only if the one before it succeeded. With no application running, exampleAppStop
// returns KVT_INVALID_OPERATION and the environment stays open, so a caller in that state has to
// call exampleEnvClose itself.
kvt_StatusE exampleAppShutdown(void)
{
    kvt_StatusE status = exampleAppStop(&gExampleApp);
    if (status != KVT_OK)
        return status;
    status = exampleRefSelectAppStop();
    if (status != KVT_OK)
        return status;
    return exampleEnvClose();
}

// Stores the value as given and starts no action of its own.
kvt_StatusE exampleAppResetHostRegsSet(uint32_t flag)
{
    exampleAppResetHostRegs = flag;
    return KVT_OK;
}

uint32_t exampleAppResetHostRegsGet(void)
{
    return exampleAppResetHostRegs.load();
}

/* ---- interfaces and addresses ------------------------------------------------------------------ */

kvt_StatusE exampleAppClockInterfaceSet(exampleAppClockS *pClock, int32_t ifIndex, const char *ifName)
{
    // Changes the record alone; the choice takes effect when exampleAppStartClock hands it to the
    // settings. A null name is accepted and empties the field.
    APP_CHECK(pClock, "Invalid pointer: pClock");
    pClock->ifIndex = ifIndex;
    copyName(pClock->ifName, ifName);
    return KVT_OK;
}

// Besides the start of the port, exampleAppPortInterfaceGet and the address functions built on it
// read this choice, so it has to be made before they are called.
kvt_StatusE exampleAppPortInterfaceSet(exampleAppPortS *pPort, int32_t ifIndex, const char *ifName)
{
    APP_CHECK(pPort, "Invalid pointer: pPort");
    pPort->ifIndex = ifIndex;
    copyName(pPort->ifName, ifName);
    return KVT_OK;
}

// Resolves the interface that a port runs on. Both outputs are optional: pass null for the one not
// wanted.
kvt_StatusE exampleAppPortInterfaceGet(const exampleAppPortS *pPort, int32_t *ifIndex, char *text, uint32_t size)
{
    APP_CHECK(pPort, "Invalid pointer: pPort");
    // With no room for even the terminator, the text would be left unwritten, so a size of zero is
    // refused.
    if (text != nullptr && size == 0)
        return KVT_PARAMETER_INVALID;
    // A port without a choice of its own falls back to the index in the example settings.
    const int32_t index = pPort->ifIndex == EXAMPLE_IF_INDEX_UNSET ? examplePtpInterfaceIndexGet() : pPort->ifIndex;
    if (ifIndex != nullptr)
        *ifIndex = index;
    if (text != nullptr) {
        const char *name = index == EXAMPLE_IF_INDEX_CUSTOM ? pPort->ifName : kvt_GetExampleInterfaceStr(index);
        // An index without a name gives an empty string and still KVT_OK, so a caller that needs a
        // name has to look at the text.
        snprintf(text, size, "%s", name != nullptr ? name : "");
    }
    return KVT_OK;
}

// Finds the interface name, replaces a lag by a member port, reads the address as text and parses
// it into the port record. MAC, IPv4 and IPv6 all pass through the text form, so one parser and
// one error report serve the three.
kvt_StatusE exampleAppPortAddressFromInterfaceCommon(exampleAppPortS *pPort, uint32_t addressType)
{
    static const char *const FN = "exampleAppPortAddressFromInterfaceCommon";
    APP_CHECK(pPort, "Invalid pointer: pPort");
    char ifName[64] = {};
    kvt_StatusE status = exampleAppPortInterfaceGet(pPort, nullptr, ifName, sizeof ifName);
    if (status != KVT_OK) {
        kvt_TraceAlways("exampleAppPortAddressFromInterfaceCommon: ERROR could not get exampleApp port interface string, "
                        "status %d",
                        kvt_W(status));
        return status;
    }
    // Matches the letters anywhere in the name, so "lag1" and "uplag1" both take this path. The
    // address is then that of the first member port, and so is the name in the later traces.
    if (strstr(ifName, "lag") != nullptr) {
        char member[64] = {};
        if (OrvGetFirstLagMemberPort(ifName, member) != KVT_OK) {
            kvt_TraceAlways("%s():Error retrieving lag member ports for %s", kvt_W(FN), kvt_W(ifName));
            return KVT_ERROR;
        }
        snprintf(ifName, sizeof ifName, "%s", member);
    }
    char text[PORT_TEXT_SIZE] = {};
    switch (addressType) {
    case EXAMPLE_ADDR_TYPE_802P3: {
        // The raw address is wrapped in a port address of six octets, the length of a MAC address,
        // so that it can be turned into text like the other types.
        kvt_PtpPortAddressS mac{};
        mac.networkProtocol = 3;
        mac.addressLength = 6;
        // The os calls report success as 0, which is mapped to a status here; their own error
        // value is not passed on.
        status = osGetMacAddr(ifName, mac.addressField) == 0 ? KVT_OK : KVT_ERROR;
        if (status == KVT_OK)
            status = examplePtpSocketPortAddressToStr(&mac, text, sizeof text);
        break;
    }
    case EXAMPLE_ADDR_TYPE_IPV4:
        status = osGetIfIpv4Addr(ifName, text, sizeof text) == 0 ? KVT_OK : KVT_ERROR;
        break;
    case EXAMPLE_ADDR_TYPE_IPV6:
        status = osGetIfIpv6Addr(ifName, text, sizeof text) == 0 ? KVT_OK : KVT_ERROR;
        break;
    // An unknown type skips the parsing and ends in the common error report below.
    default:
        status = KVT_INVALID_OPERATION;
        break;
    }
    // Parsed into a local first, so that the port keeps its earlier address if anything fails.
    kvt_PtpPortAddressS addr{};
    if (status == KVT_OK) {
        kvt_TraceAlways("exampleAppPortAddressFromInterfaceCommon: ifName \"%s\" addressType %d returned address \"%s\"",
                        kvt_W(ifName), kvt_W(addressType), kvt_W(text));
        status = examplePtpSocketStrToPortAddress(text, &addr);
    }
    if (status != KVT_OK) {
        kvt_TraceAlways("exampleAppPortAddressFromInterfaceCommon: ERROR Could not get address for interface \"%s\" type "
                        "%d, status %d",
                        kvt_W(ifName), kvt_W(addressType), kvt_W(status));
        return status;
    }
    pPort->ptpPort.localAddr = addr;
    return KVT_OK;
}

kvt_StatusE exampleAppPortAddressFromInterface802p3(exampleAppPortS *pPort)
{
    return exampleAppPortAddressFromInterfaceCommon(pPort, EXAMPLE_ADDR_TYPE_802P3);
}

kvt_StatusE exampleAppPortAddressFromInterfaceIPv4(exampleAppPortS *pPort)
{
    return exampleAppPortAddressFromInterfaceCommon(pPort, EXAMPLE_ADDR_TYPE_IPV4);
}

kvt_StatusE exampleAppPortAddressFromInterfaceIPv6(exampleAppPortS *pPort)
{
    return exampleAppPortAddressFromInterfaceCommon(pPort, EXAMPLE_ADDR_TYPE_IPV6);
}

// Fills the record that exampleAppStartPort hands to the PTP create, so it belongs before the
// start.
kvt_StatusE exampleAppPortAddressSet(exampleAppPortS *pPort, const char *text)
{
    if (pPort == nullptr || text == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    return examplePtpSocketStrToPortAddress(text, &pPort->ptpPort.localAddr);
}

// Counterpart for a stream: the destination has to be in the record before exampleAppStartStream
// passes it to the create.
kvt_StatusE exampleAppStreamDestAddressSet(exampleAppStreamS *pStream, const char *text)
{
    if (pStream == nullptr || text == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    return examplePtpSocketStrToPortAddress(text, &pStream->ptpStream.destAddr);
}

/* ---- diagnostics ------------------------------------------------------------------------------ */

kvt_StatusE exampleAppDebugPrint(exampleAppS *pApp, const char *prefix, uint32_t detailLevel)
{
    if (pApp == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: pApp");
        kvt_TraceAlways("exampleAppDebugPrint: bad argument");
        return KVT_INVALID_POINTER;
    }
    // The prefix is printed with "%s" throughout, so a null one is replaced by an empty string.
    const char *pre = prefix != nullptr ? prefix : "";
    kvt_TraceAlways("exampleAppDebugPrint: pApp %p, detailLevel %d", kvt_W(pApp), kvt_W(detailLevel));
    uint32_t status = KVT_OK;
    // Levels 0 and 1 print the counts and started flags; from 2 upwards the PKR details are added.
    if (detailLevel > 1)
        status |= examplePkrEnvDebugPrint();
    char sub[64];
    kvt_TraceAlways("%sclockCount = %u", kvt_W(pre), kvt_W(pApp->clockCount));
    for (uint32_t i = 0; i < pApp->clockCount; ++i) {
        kvt_TraceAlways("%sclock[%u].started = %u", kvt_W(pre), kvt_W(i), kvt_W(pApp->clock[i].started));
        // Limited to the target slot, as that is the one for which exampleAppStartClock creates a
        // PKR clock.
        if (detailLevel > 1 && i == TARGET_DPLL) {
            // The prefix "app." and index 1 give "app.clock[1].pkr."; a prefix too long for the
            // buffer is cut, not overrun.
            snprintf(sub, sizeof sub, "%sclock[%u].pkr.", pre, i);
            status |= examplePkrClockDebugPrint(&pApp->clock[i], sub);
        }
    }
    kvt_TraceAlways("%sportCount = %u", kvt_W(pre), kvt_W(pApp->portCount));
    for (uint32_t j = 0; j < pApp->portCount; ++j)
        kvt_TraceAlways("%sport[%u].started = %u", kvt_W(pre), kvt_W(j), kvt_W(pApp->port[j].started));
    kvt_TraceAlways("%sstreamCount = %u", kvt_W(pre), kvt_W(pApp->streamCount));
    for (uint32_t k = 0; k < pApp->streamCount; ++k) {
        kvt_TraceAlways("%sstream[%u].started = %u", kvt_W(pre), kvt_W(k), kvt_W(pApp->stream[k].started));
        if (detailLevel > 1) {
            snprintf(sub, sizeof sub, "%sstream[%u].pkr.", pre, k);
            status |= examplePkrStreamDebugPrint(&pApp->stream[k], sub);
        }
    }
    // A combination of the PKR print results; a failing print does not stop the rest.
    return static_cast<kvt_StatusE>(status);
}

// The router calls this through the table installed in exampleEnvInit. It returns the nanoseconds
// part of clock 0's offset with the sign turned round; other parts of the offset are not looked
// at.
int32_t OrvGetOffsetFromMaster(void)
{
    static const char *const FN = "OrvGetOffsetFromMaster";
    uint32_t word = 0;
    // The lambda copies a single word while the clock is locked; conversion and tracing happen
    // after the lock is released.
    const kvt_StatusE status = kvt_PtpClockWithMutex(0, [&](kvt_PtpClockS *clock) {
        word = clock->currentDS.offsetFromMaster.nanosecondsField;
        return KVT_OK;
    });
    // A failed read gives 0, which the caller cannot tell from a true offset of zero.
    if (status != KVT_OK) {
        kvt_TraceLog(kOffsetMod, 1, "%s(): ClockDataGet failed...", kvt_W(FN));
        return 0;
    }
    /* The top bit marks a negative offset; the result is its opposite. */
    const uint32_t magnitude = word & 0x7FFFFFFFu;
    // The field holds sign and magnitude, not two's complement. 0x80000064 means -100 and returns
    // 100; 0x00000064 means 100 and returns -100. The magnitude is at most 0x7FFFFFFF, so neither
    // the cast nor the negation can overflow.
    const int32_t result = (word & KVT_PTP_TS_SIGN_BIT) != 0 ? static_cast<int32_t>(magnitude)
                                                              : -static_cast<int32_t>(magnitude);
    kvt_TraceLog(kOffsetMod, 1, "%s(): PTP PTPclockOfset=%09u CalculatedoffsetNsec=%09u...", kvt_W(FN), kvt_W(magnitude),
                 kvt_W(result));
    return result;
}
