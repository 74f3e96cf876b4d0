/*
 * Gives access to the Ka device's reference and DPLL mailboxes and keeps a cached word for each
 * window register. An entry is reached through setupMailbox: wait for the semaphore, select the
 * entry in the mask register, request it, wait again; after that the window registers belong to
 * that entry. One window serves many entries, so the multistep mutex has to be held from the setup
 * to the last window access. The local mutex of the instance is a separate lock that
 * kvt_DpllKaParamsMutexInit must create before it can be taken. The sticky monitor, time-of-day
 * and measurement helpers are short register sequences, and the waits among them are bounded and
 * end in KVT_TIMEOUT.
 */
#include "kvt_DpllKaMailbox.h"

#include <array>
#include <cstring>

#include "kvt_DpllKaRegs.h"
#include "kvt_DpllKaTask.h"
#include "kvt_Error.h"
#include "kvt_OsTask.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

// Read once at the start of each wait, so a new value applies from the next call of
// kvt_DpllKaToDWaitForCtrlRegAvailable. A value of 0 still gives one poll.
uint32_t kvt_DpllKaToDCtrlWaitMs = 1000;

namespace {

namespace R = kvt_KaReg;
constexpr kvt_TraceModIdT kMod = KVT_TRACE_MOD_DPLL;
constexpr kvt_TraceLevelT kLvl = 4;

constexpr auto &A = kvt_KaRegAddr;

// Returns true when the arguments cannot be used, and *s then holds the status the caller must
// return. On false *s is left as it was.
bool badMailbox(kvt_ParamsS *p, uint32_t mbId, kvt_StatusE *s)
{
    if (p == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: hwParams");
        *s = KVT_INVALID_POINTER;
        return true;
    }
    if (mbId > KVT_MB_DPLL) {
        kvt_TraceAlways("Invalid mailbox id: %u\r\n", mbId);
        *s = KVT_PARAMETER_INVALID;
        return true;
    }
    return false;
}

// Trace formats for the four steps of setupMailbox, so that read and write setups share one
// sequence and still log under their own names. The arguments are fixed there: a wait text gets
// mailbox and entry, a write text gets status, mailbox, entry and register, and the placeholders
// must keep that order.
struct SetupTexts {
    const char *wait1;
    const char *write1;
    const char *write2;
    const char *wait2;
};

constexpr SetupTexts kForRead{
    "kvt_DpllKaSetupMailboxForRead: wait (1) failed: %d  %d",
    "kvt_DpllKaSetupMailboxForRead: write (1) failed. status: %d  %d  %d  %x",
    "kvt_DpllKaSetupMailboxForRead: write (2) failed. status: %d  %d  %d  %x",
    "kvt_DpllKaSetupMailboxForRead: wait (2) failed: %d  %d",
};

constexpr SetupTexts kForWrite{
    "kvt_DpllKaSetupMailboxForWrite: wait (1) failed: %d  %d",
    "kvt_DpllKaSetupMailboxForWrite: write (1) failed. status: %d  %d  %d  %x",
    "kvt_DpllKaSetupMailboxForWrite: write (2) failed. status: %d  %d  %d  %x",
    "kvt_DpllKaSetupMailboxForWrite: wait (2) failed: %d  %d",
};

// Brings one mailbox entry into the shared window. After KVT_OK the semaphore is free and the
// window registers can be read or changed; after an error their content must not be taken for this
// entry.
kvt_StatusE setupMailbox(kvt_ParamsS *p, uint32_t mbId, uint32_t entry, const SetupTexts &t)
{
    kvt_StatusE s = KVT_OK;
    if (badMailbox(p, mbId, &s))
        return s;
    // The two mailboxes have different entry counts. kvt_DpllKaUpdateMailboxCopy relies on this
    // check, since it uses the same entry as an index into its copy arrays once the setup has
    // succeeded.
    const uint32_t entries = mbId == KVT_MB_REF ? KVT_KA_NUM_REFS : KVT_KA_NUM_DPLLS;
    if (entry >= entries) {
        kvt_TraceAlways("Invalid mailbox entry: %u\r\n", entry);
        return KVT_PARAMETER_INVALID;
    }
    kvt_RegAddrT mask = 0;
    kvt_RegAddrT sem = 0;
    kvt_DpllKaSetupMailBoxRegisters(mbId, &mask, &sem);
    // Lets an earlier request finish first, such as the one started by
    // kvt_DpllKaSetMailboxSemWrite, which returns without waiting. Otherwise the mask would change
    // while that transfer is still pending.
    if ((s = kvt_DpllKaWaitForAvailableMailBoxSemaphore(p, mbId)) != KVT_OK) {
        kvt_TraceAlways(t.wait1, mbId, entry);
        return s;
    }
    // One bit selects one entry: entry 3 writes 0x0008. The mask has to be in place before the
    // semaphore is written, because the request acts on the entry selected here.
    if ((s = kvt_Write(p, nullptr, mask, 1u << (entry % 32))) != KVT_OK) {
        kvt_TraceAlways(t.write1, s, mbId, entry, mask);
        return s;
    }
    // The value 2 asks for the entry to be loaded into the window. The write setup does the same,
    // so registers the caller does not touch hold the entry's present content when the window is
    // stored back.
    if ((s = kvt_Write(p, nullptr, sem, 2)) != KVT_OK) {
        kvt_TraceAlways(t.write2, s, mbId, entry, sem);
        return s;
    }
    // The window is ready once the semaphore reads zero again. Reading earlier could still show
    // the entry loaded before.
    if ((s = kvt_DpllKaWaitForAvailableMailBoxSemaphore(p, mbId)) != KVT_OK)
        kvt_TraceAlways(t.wait2, mbId, entry);
    return s;
}

} // namespace

// The position in this table is the word index in refMbCopy. kvt_RefKaFreqDetectedGet uses words 0
// to 4 by number, so the first five registers must keep their places.
const kvt_DpllKaMbRegS kvt_DpllKaRefMbRegs[KVT_KA_REF_MB_WORDS] = {
    {0x0585, 2}, {0x0587, 2}, {0x0589, 2}, {0x058B, 2}, {0x058D, 1}, {0x0590, 1}, {0x0591, 1},
    {0x0592, 2}, {0x0594, 2}, {0x0597, 1}, {0x0598, 2}, {0x059A, 2}, {0x059C, 2}, {0x059E, 1},
    {0x05A0, 1}, {0x05A1, 1}, {0x05A2, 1}, {0x05A3, 4}, {0x05A8, 4},
};

// The position is the word index in dpllMbCopy. Look-ups compare start addresses exactly: 0x0608
// is found, while 0x0609, the second byte of that same register, is not.
const kvt_DpllKaMbRegS kvt_DpllKaDpllMbRegs[KVT_KA_DPLL_MB_WORDS] = {
    {0x0605, 1}, {0x0606, 1}, {0x0607, 1}, {0x0608, 2}, {0x060A, 2}, {0x060C, 1}, {0x060D, 1},
    {0x060E, 2}, {0x0610, 1}, {0x0611, 1}, {0x0612, 1}, {0x0613, 1}, {0x0614, 1}, {0x0615, 1},
    {0x0616, 1}, {0x0617, 1}, {0x0618, 1}, {0x0619, 1}, {0x061A, 1}, {0x061C, 1}, {0x061D, 1},
    {0x061E, 1}, {0x0620, 1}, {0x0621, 1}, {0x0622, 1}, {0x0623, 2}, {0x0625, 1}, {0x0628, 2},
    {0x062C, 2}, {0x062E, 1}, {0x0630, 4}, {0x0634, 4}, {0x0638, 1}, {0x0639, 1}, {0x063A, 1},
    {0x063B, 1}, {0x063C, 1}, {0x063D, 1}, {0x063E, 1}, {0x0640, 4}, {0x0644, 4},
};

// Searches the table of the mailbox and returns the position of the match; KVT_MB_REF with 0x0589
// gives 2. An mbId other than KVT_MB_REF selects the DPLL table without a check. A caller that
// indexes a copy array directly with the result must pass an address that is in the table, because
// -1 would point before the array.
int kvt_DpllKaMbWord(uint32_t mbId, uint32_t addr)
{
    const kvt_DpllKaMbRegS *regs = mbId == KVT_MB_REF ? kvt_DpllKaRefMbRegs : kvt_DpllKaDpllMbRegs;
    const uint32_t n = mbId == KVT_MB_REF ? KVT_KA_REF_MB_WORDS : KVT_KA_DPLL_MB_WORDS;
    for (uint32_t i = 0; i < n; ++i)
        if (regs[i].addr == addr)
            return static_cast<int>(i);
    return -1;
}

// The pointer test has to come first, because pllId is read through it. The range test lets
// callers use pllId as an index into dpllMbCopy.
kvt_StatusE kvt_DpllKaCheck(const kvt_ParamsS *hwParams)
{
    if (hwParams == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: hwParams");
        return KVT_INVALID_POINTER;
    }
    if (hwParams->pllParams.pllId >= KVT_KA_NUM_DPLLS) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid dpllId: pllId");
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

// Builds the value from buf[5] down to buf[0], so six bytes must be readable at buf.
int64_t kvt_DpllKaS48FromBuf(const uint8_t *buf)
{
    uint64_t v = 0;
    for (int i = 5; i >= 0; --i)
        v = (v << 8) | buf[i];
    constexpr uint64_t sign = uint64_t{1} << 47;
    // Flipping bit 47 and then subtracting it extends the sign without a branch. Six bytes of 0xFF
    // give 0xFFFFFFFFFFFF, the flip gives 0x7FFFFFFFFFFF, and the subtraction gives -1.
    return static_cast<int64_t>((v ^ sign) - sign);
}

// The outputs are written only for a known mailbox id. The callers here ignore the returned
// status, which works because badMailbox has already checked the id for them.
kvt_StatusE kvt_DpllKaSetupMailBoxRegisters(uint32_t mbId, kvt_RegAddrT *maskReg, kvt_RegAddrT *semReg)
{
    KVT_CHECK_POINTER(maskReg);
    KVT_CHECK_POINTER(semReg);
    if (mbId == KVT_MB_REF) {
        *maskReg = A(R::REF_MB_MASK, 2);
        *semReg = A(R::REF_MB_SEM, 1);
    } else if (mbId == KVT_MB_DPLL) {
        *maskReg = A(R::DPLL_MB_MASK, 2);
        *semReg = A(R::DPLL_MB_SEM, 1);
    } else {
        kvt_TraceAlways("kvt_DpllKaSetupMailBoxRegisters: bad mbId");
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

// Turns the raw register round: *status is 1 (available) when the semaphore reads 0, and 0 for any
// other value. A failed read leaves *status untouched, so the caller has to initialise it.
kvt_StatusE kvt_DpllKaGetMailBoxSemaphoreStatus(kvt_ParamsS *hwParams, uint32_t mbId, uint32_t *status)
{
    kvt_StatusE s = KVT_OK;
    if (badMailbox(hwParams, mbId, &s))
        return s;
    KVT_CHECK_POINTER(status);
    kvt_RegAddrT mask = 0;
    kvt_RegAddrT sem = 0;
    kvt_DpllKaSetupMailBoxRegisters(mbId, &mask, &sem);
    uint32_t v = 0;
    if ((s = kvt_Read(hwParams, nullptr, sem, &v)) == KVT_OK)
        *status = v == 0 ? 1 : 0;
    return s;
}

// Gives up after KVT_DPLL_KA_MB_SEM_POLLS busy polls with KVT_TIMEOUT, with a delay after each of
// them. A failing register read ends the wait at once with its own status, so the two cases can be
// told apart.
kvt_StatusE kvt_DpllKaWaitForAvailableMailBoxSemaphore(kvt_ParamsS *hwParams, uint32_t mbId)
{
    kvt_StatusE s = KVT_OK;
    if (badMailbox(hwParams, mbId, &s))
        return s;
    for (uint32_t i = 0; i < KVT_DPLL_KA_MB_SEM_POLLS; ++i) {
        uint32_t avail = 0;
        if ((s = kvt_DpllKaGetMailBoxSemaphoreStatus(hwParams, mbId, &avail)) != KVT_OK)
            return s;
        if (avail == 1)
            return KVT_OK;
        osTaskDelay(1);
    }
    kvt_TraceAlways("kvt_DpllKaWaitForAvailableMailBoxSemaphore: timeout: %d", mbId);
    return KVT_TIMEOUT;
}

kvt_StatusE kvt_DpllKaSetupMailboxForRead(kvt_ParamsS *hwParams, uint32_t mbId, uint32_t entry)
{
    return setupMailbox(hwParams, mbId, entry, kForRead);
}

// Performs the same device steps as the read setup and differs in the trace texts. Changes made in
// the window afterwards reach the entry through kvt_DpllKaSetMailboxSemWrite.
kvt_StatusE kvt_DpllKaSetupMailboxForWrite(kvt_ParamsS *hwParams, uint32_t mbId, uint32_t entry)
{
    return setupMailbox(hwParams, mbId, entry, kForWrite);
}

// Writes 1 to the semaphore, which stores the window into the entry still selected in the mask
// register. No other entry may be set up between the write setup and this call. It does not wait
// for completion; the next setup does that.
kvt_StatusE kvt_DpllKaSetMailboxSemWrite(kvt_ParamsS *hwParams, uint32_t mbId)
{
    kvt_StatusE s = KVT_OK;
    if (badMailbox(hwParams, mbId, &s))
        return s;
    kvt_RegAddrT mask = 0;
    kvt_RegAddrT sem = 0;
    kvt_DpllKaSetupMailBoxRegisters(mbId, &mask, &sem);
    return kvt_Write(hwParams, nullptr, sem, 1);
}

// Loads one entry and copies its window registers into the cached words. It takes no mutex itself,
// so the caller must hold the multistep mutex, as kvt_DpllKaUpdateAllMailboxCopies does.
kvt_StatusE kvt_DpllKaUpdateMailboxCopy(kvt_ParamsS *hwParams, uint32_t mbId, uint32_t entry)
{
    kvt_StatusE s = kvt_DpllKaSetupMailboxForRead(hwParams, mbId, entry);
    if (s != KVT_OK)
        return s;
    const bool ref = mbId == KVT_MB_REF;
    const kvt_DpllKaMbRegS *regs = ref ? kvt_DpllKaRefMbRegs : kvt_DpllKaDpllMbRegs;
    const uint32_t n = ref ? KVT_KA_REF_MB_WORDS : KVT_KA_DPLL_MB_WORDS;
    uint32_t *copy = ref ? hwParams->pllParams.dKa.refMbCopy[entry] : hwParams->pllParams.dKa.dpllMbCopy[entry];
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t v = 0;
        const kvt_StatusE r = kvt_Read(hwParams, nullptr, A(regs[i].addr, regs[i].len), &v);
        // A failed read keeps the older cached word and the loop goes on, so after an error the
        // copy can hold a mix of new and old words.
        if (r == KVT_OK)
            copy[i] = v;
        s |= r;
    }
    return s;
}

kvt_StatusE kvt_DpllKaUpdateAllMailboxCopies(kvt_ParamsS *hwParams)
{
    kvt_TraceLog(KVT_TRACE_MOD_DPLL, kLvl, "kvt_DpllKaUpdateAllMailboxCopies: ");
    KVT_CHECK_POINTER(hwParams);
    kvt_StatusE status = KVT_OK;
    kvt_DpllKaHold hold(hwParams, KVT_DPLL_KA_MUTEX_MULTISTEP, "kvt_DpllKaUpdateAllMailboxCopies", &status);
    if (!hold.held())
        return status;
    // A failing reference does not stop the remaining ones, and the first error is the one kept.
    // The DPLL loop is stricter: it stops at its first error and does not start at all when a
    // reference failed.
    for (uint32_t r = 0; r < KVT_KA_NUM_REFS; ++r) {
        const kvt_StatusE s = kvt_DpllKaUpdateMailboxCopy(hwParams, KVT_MB_REF, r);
        if (status == KVT_OK)
            status = s;
    }
    for (uint32_t d = 0; status == KVT_OK && d < KVT_KA_NUM_DPLLS; ++d)
        status = kvt_DpllKaUpdateMailboxCopy(hwParams, KVT_MB_DPLL, d);
    return status;
}

// A repeated call finds the existing mutex and returns KVT_OK without creating another.
// kvt_DpllKaLocalParamsReset overwrites the stored handle, so the reset belongs before this call.
kvt_StatusE kvt_DpllKaParamsMutexInit(kvt_ParamsS *hwParams)
{
    if (hwParams == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: kvt_Params");
        return KVT_INVALID_POINTER;
    }
    if (hwParams->pllParams.dKa.localConfigMutex != nullptr) {
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaParamsMutexInit: localConfigMutex Already Initialized. status: %d", 0);
        return KVT_OK;
    }
    /* The task may be walking this instance: the new mutex is published
     * under the task's table lock, and taken away under it before deletion. */
    OsSemaIdT m = osMutexCreate();
    if (m == nullptr) {
        kvt_TraceAlways("kvt_DpllKaParamsMutexInit: localConfigMutex OS_MUTEX_CREATE failed. status: %d",
                        kvt_W(KVT_MUTEX_CREATE_FAILED));
        return KVT_MUTEX_CREATE_FAILED;
    }
    kvt_DpllKaLocalMutexSet(hwParams, m);
    return KVT_OK;
}

kvt_StatusE kvt_DpllKaParamsMutexDelete(kvt_ParamsS *hwParams)
{
    KVT_CHECK_POINTER(hwParams);
    // The handle is kept in a local variable because the instance's own pointer is cleared before
    // the mutex is taken and deleted. With no mutex there is nothing to delete, which counts as
    // success.
    OsSemaIdT m = hwParams->pllParams.dKa.localConfigMutex;
    if (m == nullptr)
        return KVT_OK;
    /* No pass of the task sees the mutex once it is taken away; a holder
     * outside the task is waited for by the take. */
    kvt_DpllKaLocalMutexSet(hwParams, nullptr);
    if (osMutexTake(m) != OS_OK || osMutexDelete(m) != OS_OK) {
        kvt_TraceAlways("kvt_DpllKaParamsMutexDelete: localConfigMutex OS_MUTEX_DELETE failed. status: %d",
                        kvt_W(KVT_MUTEX_DELETE_FAILED));
        kvt_DpllKaLocalMutexSet(hwParams, m);
        return KVT_MUTEX_DELETE_FAILED;
    }
    return KVT_OK;
}

// Common body of take and give. The return value tells how this one operation went, while *status
// keeps the first error of the caller's whole sequence: if it already holds KVT_TIMEOUT, a failing
// give does not replace it. With a null argument the function returns before it touches *status,
// so code that tests only its status word has to check hwParams beforehand.
static kvt_StatusE mutexesOp(bool take, kvt_ParamsS *hwParams, uint32_t type, const char *name, kvt_StatusE *status)
{
    // The trace runs ahead of the null checks, so a missing name is printed as "(null)" instead of
    // being passed on.
    kvt_TraceLog(kMod, kLvl, take ? "kvt_DpllKaMutexesTake: type %d from %s" : "kvt_DpllKaMutexesGive: type %d from %s",
                 type, kvt_W(name != nullptr ? name : "(null)"));
    if (hwParams == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: hwParams");
        return KVT_INVALID_POINTER;
    }
    if (name == nullptr || status == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    kvt_StatusE s = KVT_OK;
    if (type == KVT_DPLL_KA_MUTEX_LOCAL) {
        OsSemaIdT m = hwParams->pllParams.dKa.localConfigMutex;
        if (m == nullptr) {
            kvt_TraceAlways(take ? "kvt_DpllKaMutexesTake: localConfigMutex is NULL, from %s, status=%d\r\n"
                                 : "kvt_DpllKaMutexesGive: localConfigMutex is NULL, from %s, status=%d\r\n",
                            kvt_W(name), kvt_W(KVT_MUTEX_INVALID));
            s = KVT_MUTEX_INVALID;
        } else if ((take ? osMutexTake(m) : osMutexGive(m)) != OS_OK) {
            s = take ? KVT_MUTEX_TAKE_FAILED : KVT_MUTEX_GIVE_FAILED;
            kvt_TraceAlways(take ? "kvt_DpllKaMutexesTake: localConfigMutex OS_MUTEX_TAKE failed, from %s, status=%d"
                                 : "kvt_DpllKaMutexesGive: localConfigMutex OS_MUTEX_GIVE failed, from %s, status=%d",
                            kvt_W(name), s);
        }
    } else if (type == KVT_DPLL_KA_MUTEX_MULTISTEP) {
        // The status of the protection call goes to the trace only. The caller sees the general
        // take or give failure, the same codes as for the local mutex.
        const kvt_StatusE inner = kvt_HwProtectionMutexOp(
            hwParams, take ? KVT_MUTEX_MULTI_STEP_TAKE : KVT_MUTEX_MULTI_STEP_GIVE, API_MULTISTEP);
        if (inner != KVT_OK) {
            kvt_TraceAlways(take ? "kvt_DpllKaMutexesTake: multistep take failed, from %s, status=%d"
                                 : "kvt_DpllKaMutexesGive: multistep give failed, from %s, status=%d",
                            kvt_W(name), inner);
            s = take ? KVT_MUTEX_TAKE_FAILED : KVT_MUTEX_GIVE_FAILED;
        }
    } else {
        kvt_TraceAlways(take ? "kvt_DpllKaMutexesTake: Invalid typeOfOperation=%d, from %s, status=%d"
                             : "kvt_DpllKaMutexesGive: Invalid typeOfOperation=%d, from %s, status=%d",
                        type, kvt_W(name), kvt_W(KVT_PARAMETER_INVALID));
        s = KVT_PARAMETER_INVALID;
    }
    if (s != KVT_OK && *status == KVT_OK)
        *status = s;
    return s;
}

kvt_StatusE kvt_DpllKaMutexesTake(kvt_ParamsS *hwParams, uint32_t typeOfOperation, const char *name, kvt_StatusE *status)
{
    return mutexesOp(true, hwParams, typeOfOperation, name, status);
}

kvt_StatusE kvt_DpllKaMutexesGive(kvt_ParamsS *hwParams, uint32_t typeOfOperation, const char *name, kvt_StatusE *status)
{
    return mutexesOp(false, hwParams, typeOfOperation, name, status);
}

// Replaces the whole dKa block, including the mutex handle, the sticky lock callout, the mailbox
// copies and the cached output clock configuration. Whatever must survive has to be set again
// afterwards.
kvt_StatusE kvt_DpllKaLocalParamsReset(kvt_ParamsS *hwParams)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaParamsInit: ");
    if (hwParams == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: kvt_Params");
        return KVT_INVALID_POINTER;
    }
    hwParams->pllParams.dKa = kvt_DpllKaParamsS{};
    return KVT_OK;
}

// An id of KVT_KA_NUM_REFS or more is not an error here: it clears the sticky registers of all
// references. A caller that means a single one must check its id first. The first failed write
// ends the loop, and later references keep their bits.
kvt_StatusE kvt_RefKaMonBitsClear(kvt_ParamsS *hwParams, uint32_t refId)
{
    kvt_TraceLog(kMod, kLvl, "kvt_RefKaMonBitsClear: refID=%d", refId);
    KVT_CHECK_POINTER(hwParams);
    const uint32_t first = refId >= KVT_KA_NUM_REFS ? 0 : refId;
    const uint32_t last = refId >= KVT_KA_NUM_REFS ? KVT_KA_NUM_REFS - 1 : refId;
    for (uint32_t r = first; r <= last; ++r) {
        kvt_StatusE s = kvt_Write(hwParams, nullptr, A(R::refMonSticky0(r), 1), 0);
        if (s == KVT_OK)
            s = kvt_Write(hwParams, nullptr, A(R::refMonSticky1(r), 1), 0);
        if (s != KVT_OK)
            return s;
    }
    return KVT_OK;
}

// Places the user's callout around the register lock. Locking calls it with 1 before the register
// is set, so a refusal leaves the register unwritten; unlocking clears the register first and then
// calls it with 0.
kvt_StatusE kvt_DpllKaStickyLockSet(kvt_ParamsS *hwParams, uint32_t lock)
{
    KVT_CHECK_POINTER(hwParams);
    if (lock > 1)
        return KVT_PARAMETER_INVALID;
    kvt_StickyLockCalloutFnT callout = hwParams->pllParams.dKa.stickyLockCallout;
    const uint32_t pllId = hwParams->pllParams.pllId;
    kvt_StatusE s = KVT_OK;
    if (lock == 1) {
        if (callout != nullptr && (s = callout(hwParams, pllId, 1)) != KVT_OK) {
            kvt_TraceAlways("kvt_DpllKaStickyLockSet: User stickyLockCallout (Lock=%d) failed=%d", 1, s);
            return s;
        }
        return kvt_Write(hwParams, nullptr, A(R::STICKY_LOCK, 1), 1);
    }
    if ((s = kvt_Write(hwParams, nullptr, A(R::STICKY_LOCK, 1), 0)) != KVT_OK)
        return s;
    // An error of the unlock callout is returned although the register lock has already been
    // released.
    if (callout != nullptr && (s = callout(hwParams, pllId, 0)) != KVT_OK)
        kvt_TraceAlways("kvt_DpllKaStickyLockSet: User stickyLockCallout (Unlock=%d) failed=%d", 0, s);
    return s;
}

// Collects the monitor bits of a reference and then clears its sticky registers. The call
// therefore has a side effect: a second call no longer shows a past event unless it happened again
// or is still present in the status register.
kvt_StatusE kvt_DpllKaStickyReadMon(kvt_ParamsS *hwParams, int32_t refId, uint32_t *data)
{
    kvt_TraceLog(kMod, kLvl, "kvt_DpllKaStickyReadMon: refId=%d", refId);
    constexpr const char *failText = "kvt_DpllKaStickyReadMon: Sticky read of refId=%d failed=%d";
    if (hwParams == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: hwParams");
        kvt_TraceAlways(failText, refId, kvt_W(KVT_INVALID_POINTER));
        return KVT_INVALID_POINTER;
    }
    if (data == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: data");
        kvt_TraceAlways(failText, refId, kvt_W(KVT_INVALID_POINTER));
        return KVT_INVALID_POINTER;
    }
    *data = 0;
    /* Id -1 (all bits set) stands for every reference: their bits are read
     * and none is cleared. Any other id must name a reference before it forms
     * an address. */
    const bool all = refId == -1;
    if (!all && (refId < 0 || refId >= static_cast<int32_t>(KVT_KA_NUM_REFS))) {
        kvt_TraceAlways("Invalid refId: %u\r\n", refId);
        return KVT_PARAMETER_INVALID;
    }
    const uint32_t first = all ? 0 : static_cast<uint32_t>(refId);
    const uint32_t last = all ? KVT_KA_NUM_REFS - 1 : first;
    uint32_t bits = 0;
    for (uint32_t r = first; r <= last; ++r) {
        // The status register and both sticky registers are merged, so a short event that is
        // already over still shows. Values 0x00, 0x10 and 0x02 give 0x12.
        for (uint32_t addr : {R::refMonStatus(r), R::refMonSticky0(r), R::refMonSticky1(r)}) {
            uint32_t v = 0;
            const kvt_StatusE s = kvt_Read(hwParams, nullptr, A(addr, 1), &v);
            if (s != KVT_OK) {
                kvt_TraceAlways(failText, refId, s);
                return s;
            }
            bits |= v;
        }
    }
    *data = bits;
    // The bits are already stored in *data at this point, so the caller can receive them together
    // with an error from the lock or the clear. The lock is set and released for id -1 too,
    // although nothing is cleared then.
    kvt_StatusE s = kvt_DpllKaStickyLockSet(hwParams, 1);
    if (s != KVT_OK)
        return s;
    if (all) {
        s = kvt_DpllKaStickyLockSet(hwParams, 0);
    } else {
        // The unlock is tried even after a failed clear, so that the sticky lock does not stay
        // set. If both fail, the error of the clear is returned.
        const kvt_StatusE c = kvt_RefKaMonBitsClear(hwParams, first);
        const kvt_StatusE u = kvt_DpllKaStickyLockSet(hwParams, 0);
        s = c != KVT_OK ? c : u;
    }
    if (s == KVT_OK)
        kvt_TraceLog(kMod, kLvl, "kvt_DpllKaStickyReadMon: *data=%d", *data);
    return s;
}

// Compares only the low three bits with the wanted mode; the reference in the upper bits does not
// matter, so a register value of 0x52 matches mode 2. Once the pointers are accepted, *flag is 0
// on every failure.
kvt_StatusE kvt_DpllKaRefModeCheck(kvt_ParamsS *hwParams, uint32_t mode, uint32_t *flag)
{
    if (hwParams == nullptr || flag == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    *flag = 0;
    if (hwParams->pllParams.pllId >= KVT_KA_NUM_DPLLS) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid dpllId: kvt_Params->pllParams.pllId");
        return KVT_PARAMETER_INVALID;
    }
    uint32_t v = 0;
    const kvt_StatusE s = kvt_Read(hwParams, nullptr, A(R::dpllModeRefsel(hwParams->pllParams.pllId), 1), &v);
    if (s != KVT_OK)
        return s;
    *flag = (v & 7) == mode ? 1 : 0;
    return KVT_OK;
}

// Returns the low four bits of the control register. kvt_DpllKaToDWaitForCtrlRegAvailable treats 0
// as free to accept a new command.
kvt_StatusE kvt_DpllKaToDGetCtrlRegCmd(kvt_ParamsS *hwParams, uint32_t *cmd)
{
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    KVT_CHECK_POINTER(cmd);
    uint32_t v = 0;
    const kvt_StatusE s = kvt_Read(hwParams, nullptr, A(R::todCtrl(hwParams->pllParams.pllId), 1), &v);
    if (s == KVT_OK)
        *cmd = v & 0x0F;
    return s;
}

kvt_StatusE kvt_DpllKaToDWaitForCtrlRegAvailable(kvt_ParamsS *hwParams)
{
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    // The default of 1000 gives 1000 / 10 + 1 = 101 polls. The extra one ensures that a wait time
    // below 10 still polls once.
    const uint32_t tries = kvt_DpllKaToDCtrlWaitMs / 10 + 1;
    for (uint32_t i = 0; i < tries; ++i) {
        uint32_t cmd = 0;
        const kvt_StatusE s = kvt_DpllKaToDGetCtrlRegCmd(hwParams, &cmd);
        if (s != KVT_OK)
            return s;
        if (cmd == 0)
            return KVT_OK;
        osTaskDelay(10);
    }
    kvt_TraceAlways("kvt_DpllKaToDWaitForCtrlRegAvailable: timeout!");
    return KVT_TIMEOUT;
}

kvt_StatusE kvt_DpllKaToDCleanupCtrlReg(kvt_ParamsS *hwParams)
{
    if (kvt_StatusE s = kvt_DpllKaCheck(hwParams); s != KVT_OK)
        return s;
    const kvt_StatusE s = kvt_Write(hwParams, nullptr, A(R::todCtrl(hwParams->pllParams.pllId), 1), 0);
    if (s != KVT_OK)
        kvt_TraceLog(kMod, 2, "kvt_DpllKaToDCleanupCtrlReg: write ctrl reg failed");
    // The pause also follows a failed write, so the call takes this time in either case.
    osTaskDelay(25);
    return s;
}

// Polls a request register until it reads 0, which marks the measurement as finished, for at most
// ten reads. The flag freq only chooses between the two timeout traces.
static kvt_StatusE measurementDone(kvt_ParamsS *hwParams, uint32_t addr, const char *readFail, const char *waitText,
                                   bool freq)
{
    KVT_CHECK_POINTER(hwParams);
    for (uint32_t i = 1; i <= 10; ++i) {
        uint32_t v = 0;
        const kvt_StatusE s = kvt_Read(hwParams, nullptr, A(addr, 1), &v);
        if (s != KVT_OK) {
            kvt_TraceAlways(readFail, addr, s);
            // A failed read uses up one try and skips the delay. Ten failing reads thus end
            // quickly, and the result is KVT_TIMEOUT; the status of the read appears only in the
            // trace.
            continue;
        }
        if (v == 0)
            return KVT_OK;
        osTaskDelay(1);
        kvt_TraceLog(kMod, 2, waitText, i);
    }
    if (freq)
        kvt_TraceLog(kMod, 1, "kvt_DpllKbReadRefFreqOffsetDone(): Timeout=%dms, on reg=0x%x status=%d", 10, addr,
                     kvt_W(KVT_TIMEOUT));
    else
        kvt_TraceAlways("kvt_DpllKbReadPhaseMeasurementDone(): Timeout=%dms, status=%d", 10, kvt_W(KVT_TIMEOUT));
    return KVT_TIMEOUT;
}

kvt_StatusE kvt_DpllKbReadPhaseMeasurementDone(kvt_ParamsS *hwParams)
{
    return measurementDone(hwParams, R::PHERR_READ_RQST,
                           "kvt_DpllKbReadPhaseMeasurementDone(): Call to kvt_Read(0x%x) failed, status=%d",
                           "kvt_DpllKbReadPhaseMeasurementDone: timeout=%d", false);
}

kvt_StatusE kvt_DpllKbReadRefFreqOffsetDone(kvt_ParamsS *hwParams)
{
    return measurementDone(hwParams, R::FOFF_RQST,
                           "kvt_DpllKbReadRefFreqOffsetDone(): Call to kvt_Read(0x%x) failed, status=%d",
                           "kvt_DpllKbReadRefFreqOffsetDone: timeout=%d", true);
}

// The register is chosen by refId alone, and dpllId appears only in the trace. The caller has to
// make sure that the measurement was made against the DPLL it has in mind.
kvt_StatusE kvt_DpllKbReadRefPhaseErrorVsDpll(kvt_ParamsS *hwParams, uint32_t dpllId, uint32_t refId, int64_t *value)
{
    if (hwParams == nullptr || value == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    *value = 0;
    if (refId >= KVT_KA_NUM_REFS) {
        kvt_TraceAlways("Invalid refId: %u\r\n", refId);
        return KVT_PARAMETER_INVALID;
    }
    std::array<uint8_t, 6> buf{};
    const kvt_RegAddrT addr = A(R::refPhaseError(refId), 6);
    const kvt_StatusE s = kvt_ReadBuf(hwParams, nullptr, addr, buf.data(), 6);
    if (s != KVT_OK) {
        kvt_TraceAlways("kvt_DpllKbReadRefPhaseErrorVsDpll(): Call to kvt_ReadBuf(%d) failed=%d", refId, s);
        return s;
    }
    *value = kvt_DpllKaS48FromBuf(buf.data());
    kvt_TraceLog(kMod, 3,
                 "kvt_DpllKbReadRefPhaseErrorVsDpll(): Phase error for DPLL=%d to ref=%d @ addr=0x%x (encoded with 6 bytes)",
                 dpllId, refId, R::refPhaseError(refId));
    kvt_TraceLog(kMod, 2, "kvt_DpllKbReadRefPhaseErrorVsDpll(): PhaseError = 0x%0x:%0x",
                 static_cast<uint32_t>(static_cast<uint64_t>(*value) >> 32), static_cast<uint32_t>(*value));
    return KVT_OK;
}
