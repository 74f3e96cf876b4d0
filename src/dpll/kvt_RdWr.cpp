/*
 * Turns register accesses into SPI transfers and guards them with two OS mutexes. Word operations
 * take the byte count from the address word, convert between host value and byte buffer, and hand
 * over to kvt_ReadBuf or kvt_WriteBuf, which lock when asked and then call kvt_ReadLow or
 * kvt_WriteLow. The register operations take just the single-step mutex; a sequence that needs the
 * multi-step one takes it through kvt_HwProtectionMutexOp. The mutex handles and the user count
 * are process globals, so kvt_ReadWriteInit has to run before the first locked access and
 * kvt_ReadWriteClose after the last.
 */
#include "kvt_RdWr.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_OsSema.h"
#include "kvt_Spi.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

// Null while no single-step mutex exists: create sets it for the first user, destroy resets it
// after the deletion.
OsSemaIdT kvt_HwDeviceSingleStepMutexId = nullptr;
// Creates not yet matched by a destroy. The first create makes the mutex, later ones share it, and
// the destroy that brings the count to 0 deletes it.
int32_t kvt_HwDeviceSingleStepUsers = 0;
// Has no user count; a non-null handle itself says that the mutex exists. While it is null,
// multi-step take and give return KVT_OK without locking.
OsSemaIdT kvt_HwDeviceMultiStepMutexId = nullptr;

namespace {

constexpr kvt_TraceModIdT kMod = KVT_TRACE_MOD_REG;
constexpr kvt_TraceLevelT kLvl = 4;

// A null instance counts as not Ka, so the length and trace helpers can be called before the null
// check has been made.
bool isKa(const kvt_ParamsS *p)
{
    return p != nullptr && p->deviceType == KVT_DEVICE_TYPE_KA;
}

/* Host value <-> buffer, least significant byte first. */
uint64_t fromBuf(const uint8_t *b, uint32_t n)
{
    // Starts at the last byte so that b[0] ends up lowest: the bytes 34 12 give 0x12 first and
    // then 0x1234. With n = 0 the result is 0.
    uint64_t v = 0;
    // The test looks at i before decrementing it, so the body sees n - 1 down to 0 and the
    // unsigned counter needs no comparison with a negative value.
    for (uint32_t i = n; i-- > 0;)
        v = (v << 8) | b[i];
    return v;
}

// Stores exactly n bytes and drops whatever part of the value lies above them: 0x12345 with n = 2
// becomes 45 23.
void toBuf(uint64_t v, uint8_t *b, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

/* Length of a single-register operation; a missing instance is traced. */
uint32_t wordLen(const kvt_ParamsS *p, kvt_RegAddrT regAddr, const char *nullText)
{
    // The null instance is not refused here. The length is still computed, with the layout for
    // non-Ka devices, and the refusal is left to the buffer operation that the caller goes on to.
    if (p == nullptr)
        kvt_TraceAlways(nullText);
    return kvt_RegAddrLen(p, regAddr);
}

/* Single-step take and give inside the buffer operations. */
kvt_StatusE lockForAccess()
{
    // No instance is passed, since one mutex serves the whole process; an instance would only add
    // its pllId to the trace.
    if (kvt_HwDeviceProtectionMutexTake(nullptr, KVT_MUTEX_SINGLE_STEP_TAKE, API_SINGLESTEP) != KVT_OK) {
        kvt_TraceLog(kMod, kLvl, "kvt_ReadWriteLock(): Call to kvt_HwProtectionMutexOp() failed: status=%d",
                     kvt_W(KVT_MUTEX_TAKE_FAILED));
        return KVT_MUTEX_TAKE_FAILED;
    }
    return KVT_OK;
}

// Returns nothing, so the caller of a buffer operation sees the status of the transfer and learns
// of a failed give from the trace alone.
void unlockAfterAccess()
{
    if (kvt_HwDeviceProtectionMutexGive(nullptr, KVT_MUTEX_SINGLE_STEP_GIVE, API_SINGLESTEP) != KVT_OK)
        kvt_TraceLog(kMod, kLvl, "kvt_ReadWriteUnlock(): Call to kvt_HwProtectionMutexOp() failed: status=%d",
                     kvt_W(KVT_MUTEX_GIVE_FAILED));
}

bool lockRequired(const kvt_RdWrAccessS *a)
{
    return a == nullptr || a->lockRequired == 1;
}

// Splits a Ka address into a page of 128 bytes and an offset for the trace: 0x30123 gives page 2
// and offset 0x23, as 2 * 0x80 + 0x23 = 0x123. The length bits above are masked off. Other devices
// and a null instance show 0 for both.
void traceLow(const char *format, const kvt_ParamsS *p, kvt_RegAddrT regAddr, uint16_t count)
{
    const uint32_t page = isKa(p) ? (regAddr >> 7) & 0xFFu : 0;
    const uint32_t offset = isKa(p) ? regAddr & 0x7Fu : 0;
    kvt_TraceLog(kMod, 3, format, page, offset, regAddr, count);
}

constexpr const char *kLowReadText = "kvt_ReadLow: page 0x%x address 0x%0lX, register 0x%0lX, regLen %0lX";
constexpr const char *kLowWriteText = "kvt_WriteLow: page 0x%0lX address 0x%0lX, register 0x%0lX, regLen %0lX";

// The text is the same legend for each user value; the trace lines print the actual number next to
// it.
const char *userText(kvt_HwMutexUserE u)
{
    (void)u;
    return "(API_SINGLESTEP=0,API_MULTISTEP=1,USER_SINGLE=2,USER_MULTI=3)";
}

} // namespace

// The field holds the length minus one in six bits, so the result lies between 1 and 64. It starts
// at bit 16 for Ka and at bit 12 otherwise: 0x30123 on Ka and 0x3123 on another device both give
// 4. A null instance is read with the second layout.
uint32_t kvt_RegAddrLen(const kvt_ParamsS *pParams, kvt_RegAddrT regAddr)
{
    return isKa(pParams) ? ((regAddr >> 16) & 0x3Fu) + 1u : ((regAddr >> 12) & 0x3Fu) + 1u;
}

// Relies on the single-step mutex being held already, either by kvt_ReadBuf or by a caller whose
// access record says so.
int kvt_ReadLow(kvt_ParamsS *pParams, kvt_RdWrAccessS *pAccess, kvt_RegAddrT regAddr, uint16_t count,
                uint8_t *regBuffer)
{
    (void)pAccess;
    if (pParams == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: kvt_Params");
        traceLow(kLowReadText, nullptr, regAddr, count);
        return static_cast<int>(KVT_INVALID_POINTER);
    }
    const int rc = cpuSpiRead(pParams, regAddr, regBuffer, count);
    traceLow(kLowReadText, pParams, regAddr, count);
    return rc;
}

int kvt_WriteLow(kvt_ParamsS *pParams, kvt_RdWrAccessS *pAccess, kvt_RegAddrT regAddr, uint16_t count,
                 const uint8_t *regBuffer)
{
    (void)pAccess;
    if (pParams == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: kvt_Params");
        traceLow(kLowWriteText, nullptr, regAddr, count);
        return static_cast<int>(KVT_INVALID_POINTER);
    }
    /* The transfer reverses its buffer in place: it gets a private copy. A
     * count beyond the transfer limit copies nothing and is refused there. */
    std::array<uint8_t, KVT_SPI_DRV_LIMIT> copy{};
    if (regBuffer != nullptr && count <= copy.size())
        memcpy(copy.data(), regBuffer, count);
    // A null buffer goes on as null; passing the zero-filled copy instead would send zeros to the
    // register.
    const int rc = cpuSpiWrite(pParams, regAddr, regBuffer != nullptr ? copy.data() : nullptr, count);
    traceLow(kLowWriteText, pParams, regAddr, count);
    return rc;
}

kvt_StatusE kvt_ReadBuf(kvt_ParamsS *pParams, kvt_RdWrAccessS *pAccess, kvt_RegAddrT regAddr, uint8_t *regBuffer,
                        uint16_t count)
{
    kvt_TraceLog(kMod, kLvl, "kvt_ReadBuf: register %#lx, regLen %u", regAddr, count);
    // Null arguments are refused before the take, so this return has no mutex to give back.
    if (pParams == nullptr || regBuffer == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        return KVT_INVALID_POINTER;
    }
    if (!lockRequired(pAccess))
        return static_cast<kvt_StatusE>(kvt_ReadLow(pParams, pAccess, regAddr, count, regBuffer));
    if (kvt_StatusE s = lockForAccess(); s != KVT_OK)
        return s;
    // The status is kept across the give, which must follow on success and failure alike, or the
    // next locked access would wait for a mutex that nobody releases.
    const int rc = kvt_ReadLow(pParams, pAccess, regAddr, count, regBuffer);
    unlockAfterAccess();
    return static_cast<kvt_StatusE>(rc);
}

kvt_StatusE kvt_WriteBuf(kvt_ParamsS *pParams, kvt_RdWrAccessS *pAccess, kvt_RegAddrT regAddr,
                         const uint8_t *regBuffer, uint16_t count)
{
    constexpr const char *text = "kvt_WriteBuf: register %#lx, data %#lx, regLen %u";
    // Has to come before the trace below, because that trace reads bytes from the buffer.
    if (regBuffer == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: regBuffer");
        kvt_TraceLog(kMod, kLvl, text, regAddr, 0, count);
        return KVT_INVALID_POINTER;
    }
    // The trace shows at most the first four bytes as one host value: 78 56 34 12 appears as
    // 0x12345678. Taking the smaller of count and 4 keeps a short buffer from being read past its
    // end.
    kvt_TraceLog(kMod, kLvl, text, regAddr, fromBuf(regBuffer, std::min<uint32_t>(count, 4)), count);
    KVT_CHECK_POINTER(pParams);
    if (!lockRequired(pAccess))
        return static_cast<kvt_StatusE>(kvt_WriteLow(pParams, pAccess, regAddr, count, regBuffer));
    if (kvt_StatusE s = lockForAccess(); s != KVT_OK)
        return s;
    const int rc = kvt_WriteLow(pParams, pAccess, regAddr, count, regBuffer);
    unlockAfterAccess();
    return static_cast<kvt_StatusE>(rc);
}

// Reads a register of 1 to 4 bytes through a zeroed local buffer, so a 2-byte register that
// delivers 34 12 yields 0x00001234. Test the status before using the value, since the output is
// stored on failure too.
kvt_StatusE kvt_Read(kvt_ParamsS *pParams, kvt_RdWrAccessS *pAccess, kvt_RegAddrT regAddr, uint32_t *data)
{
    if (data == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: data");
        return KVT_INVALID_POINTER;
    }
    const uint32_t len = wordLen(pParams, regAddr, "kvt_Read: NULL kvt_Params. Using incorrect KA size extractor");
    // Must precede the read: the local buffer has 4 bytes, while the address word can ask for up
    // to 64.
    if (len > 4) {
        kvt_TraceLog(kMod, kLvl, "kvt_Read: Reg size too big. Use kvt_ReadBuf() status=%d",
                     kvt_W(KVT_PARAMETER_INVALID));
        return KVT_PARAMETER_INVALID;
    }
    std::array<uint8_t, 4> buf{};
    const kvt_StatusE s = kvt_ReadBuf(pParams, pAccess, regAddr, buf.data(), static_cast<uint16_t>(len));
    // If kvt_ReadBuf returns before any transfer, for example on a null instance, the buffer is
    // still zero and so is the value stored.
    const uint32_t value = static_cast<uint32_t>(fromBuf(buf.data(), len));
    *data = value;
    kvt_TraceLog(kMod, kLvl, "kvt_Read: status %lu: register %#lx, data %#lx, dataLE %#lx", s, regAddr, value,
                 value);
    return s;
}

// The register's length decides how much of the data is sent: a 1-byte register with data 0x1FF
// gets FF. Lengths above 4 are refused before the conversion, which would otherwise run past the
// local buffer.
kvt_StatusE kvt_Write(kvt_ParamsS *pParams, kvt_RdWrAccessS *pAccess, kvt_RegAddrT regAddr, uint32_t data)
{
    const uint32_t len = wordLen(pParams, regAddr, "kvt_Write: NULL kvt_Params. Using incorrect KA size extractor");
    if (len > 4) {
        kvt_TraceLog(kMod, kLvl, "kvt_Write: Reg size too big. Use kvt_WriteBuf() return=%d",
                     kvt_W(KVT_PARAMETER_INVALID));
        return KVT_PARAMETER_INVALID;
    }
    kvt_TraceLog(kMod, kLvl, "kvt_Write: regAddr=0x%x data=0x%x dataLE=0x%x", regAddr, data, data);
    std::array<uint8_t, 4> buf{};
    toBuf(data, buf.data(), len);
    return kvt_WriteBuf(pParams, pAccess, regAddr, buf.data(), static_cast<uint16_t>(len));
}

kvt_StatusE kvt_Read64(kvt_ParamsS *pParams, kvt_RdWrAccessS *pAccess, kvt_RegAddrT regAddr, kvt_U64S *data)
{
    // The length must be exactly 8; shorter registers are refused as well, not widened. This test
    // comes before the one on the output pointer, so a wrong length together with a null pointer
    // gives KVT_PARAMETER_INVALID.
    const uint32_t len =
        wordLen(pParams, regAddr, "kvt_Read64: NULL kvt_Params. Using incorrect KA size extractor");
    if (len != 8)
        return KVT_PARAMETER_INVALID;
    if (data == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: data");
        return KVT_INVALID_POINTER;
    }
    std::array<uint8_t, 8> buf{};
    // As in kvt_Read, the output is filled whatever the status says, so the caller has to look at
    // the status first.
    const kvt_StatusE s = kvt_ReadBuf(pParams, pAccess, regAddr, buf.data(), 8);
    *data = kvt_U64FromNative(fromBuf(buf.data(), 8));
    kvt_TraceLog(kMod, kLvl, "kvt_Read64: reg %#lx, dataHi %#lx, dataLo %#lx", regAddr, data->hi, data->lo);
    return s;
}

// Only an address word with length 8 is accepted. The two halves are joined into one native value
// first, so that the lowest byte of the whole lands in buf[0].
kvt_StatusE kvt_Write64(kvt_ParamsS *pParams, kvt_RdWrAccessS *pAccess, kvt_RegAddrT regAddr, kvt_U64S data)
{
    const uint32_t len =
        wordLen(pParams, regAddr, "kvt_Write64: NULL kvt_Params. Using incorrect KA size extractor");
    if (len != 8)
        return KVT_PARAMETER_INVALID;
    std::array<uint8_t, 8> buf{};
    toBuf(kvt_U64ToNative(data), buf.data(), 8);
    return kvt_WriteBuf(pParams, pAccess, regAddr, buf.data(), 8);
}

// Changes the bits selected by mask and keeps the others, holding the single-step mutex over both
// transfers so that no other locked access falls between them. With a record that asks for no
// locking, the caller must hold the mutex for the same effect.
kvt_StatusE kvt_ReadModWrite(kvt_ParamsS *pParams, kvt_RdWrAccessS *pAccess, kvt_RegAddrT regAddr,
                             uint32_t writeData, uint32_t mask, uint32_t *prevValue)
{
    kvt_TraceLog(kMod, kLvl, "kvt_ReadModWrite: reg %#lx, writeData %#lx, mask %#lx", regAddr, writeData, mask);
    if (pParams == nullptr && pAccess == nullptr)
        return KVT_INVALID_POINTER;
    // Stands in for a missing record and asks for locking, because a null record passed on to
    // kvt_Read and kvt_Write would make each of them take the mutex itself.
    kvt_RdWrAccessS local{0, 1};
    kvt_RdWrAccessS *acc = pAccess != nullptr ? pAccess : &local;
    bool held = false;
    if (acc->lockRequired == 1) {
        if (kvt_StatusE s = lockForAccess(); s != KVT_OK)
            return s;
        // Tells the nested kvt_Read and kvt_Write that the mutex is held, so they do not take it
        // again. This changes the caller's own record until the end of the operation.
        acc->lockRequired = 0;
        held = true;
    }
    kvt_StatusE s = KVT_OK;
    if (pParams == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: kvt_Params");
        s = KVT_INVALID_POINTER;
    } else {
        uint32_t old = 0;
        s = kvt_Read(pParams, acc, regAddr, &old);
        // A failed read skips the write, since merging with an unknown old value would alter bits
        // outside the mask. The previous value is then left untouched.
        if (s == KVT_OK) {
            // Handed out before the write, so the caller has the old value even if the write
            // fails.
            if (prevValue != nullptr) {
                *prevValue = old;
                kvt_TraceLog(kMod, kLvl, "kvt_ReadModWrite: reg %#lx, writeData %#lx, mask %#lx, prevValue %#lx",
                             regAddr, writeData, mask, old);
            }
            // Example: old 0xA5, writeData 0x03 and mask 0x0F give 0x03 | 0xA0 = 0xA3. Bits of
            // writeData outside the mask have no effect.
            s = kvt_Write(pParams, acc, regAddr, (writeData & mask) | (old & ~mask));
        }
    }
    // Undoes exactly what was done above: a mutex that the caller held on entry stays held, and a
    // record that arrived with 1 leaves with 1 so that its next use locks again.
    if (held) {
        unlockAfterAccess();
        acc->lockRequired = 1;
    }
    return s;
}

/* ---- protection mutexes ------------------------------------------------------ */

kvt_StatusE kvt_HwDeviceProtectionMutexCreate(kvt_HwMutexOpE mutexOp, kvt_HwMutexUserE userIndicator)
{
    // Single-step creation is counted and can be repeated; multi-step creation works once until
    // destroyed. An operation that is neither of the two creates falls through to KVT_OK and
    // changes nothing.
    if (mutexOp == KVT_MUTEX_SINGLE_STEP_CREATE) {
        if (userIndicator != API_SINGLESTEP) {
            kvt_TraceAlways("kvt_HwDeviceProtectionMutexCreate(): SINGLE-STEP CREATE from userIndicator=%d is NOT "
                            "SUPPORTED. Only API_MUTEX_SINGLE_STEP_RDWR_DRIVER can create or destroy. status=%d\n",
                            userIndicator, kvt_W(KVT_NOT_SUPPORTED));
            return KVT_NOT_SUPPORTED;
        }
        // Only the first user makes the mutex; replacing the handle for a second one would leave
        // current holders and new takers on different mutexes.
        if (kvt_HwDeviceSingleStepUsers == 0) {
            kvt_HwDeviceSingleStepMutexId = osMutexCreate();
            if (kvt_HwDeviceSingleStepMutexId == nullptr)
                KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "Unable to create mutex");
        }
        kvt_TraceLog(kMod, 2, "kvt_HwDeviceProtectionMutexCreate() SINGLE-STEP SUCCESS");
        ++kvt_HwDeviceSingleStepUsers;
        return KVT_OK;
    }
    if (mutexOp == KVT_MUTEX_MULTI_STEP_CREATE) {
        // Tested before the user indicator, so once the mutex exists each further create gets
        // KVT_MULTIPLE_INIT_ATTEMPT, whoever asks.
        if (kvt_HwDeviceMultiStepMutexId != nullptr) {
            kvt_TraceLog(kMod, kLvl,
                         "kvt_HwDeviceProtectionMutexCreate(): kvt_HwDeviceMultiStepMutexId ALREADY INITIALIZED. "
                         "status: %d",
                         kvt_W(KVT_MULTIPLE_INIT_ATTEMPT));
            return KVT_MULTIPLE_INIT_ATTEMPT;
        }
        if (userIndicator != API_SINGLESTEP) {
            kvt_TraceAlways("kvt_HwDeviceProtectionMutexCreate(): MULTI-STEP CREATE from userIndicator=%d is NOT "
                            "SUPPORTED. Only API_MUTEX_SINGLE_STEP_RDWR_DRIVER can create or destroy. status=%d\n",
                            userIndicator, kvt_W(KVT_NOT_SUPPORTED));
            return KVT_NOT_SUPPORTED;
        }
        kvt_HwDeviceMultiStepMutexId = osMutexCreate();
        if (kvt_HwDeviceMultiStepMutexId == nullptr) {
            kvt_TraceLog(kMod, kLvl,
                         "kvt_HwDeviceProtectionMutexCreate(): OS_MUTEX_CREATE failed by userIndicator=%d. status=%d",
                         0, kvt_W(KVT_MUTEX_CREATE_FAILED));
            return KVT_MUTEX_CREATE_FAILED;
        }
        kvt_TraceLog(kMod, kLvl, "kvt_HwDeviceProtectionMutexCreate() MULTI-STEP SUCCESS");
    }
    return KVT_OK;
}

// The instance is optional and serves the trace alone; the mutex taken depends on the operation.
// Whoever needs both mutexes takes the multi-step one first, as two tasks taking them in opposite
// order could wait for each other forever.
kvt_StatusE kvt_HwDeviceProtectionMutexTake(kvt_ParamsS *pParams, kvt_HwMutexOpE mutexOp,
                                            kvt_HwMutexUserE userIndicator)
{
    if (mutexOp == KVT_MUTEX_SINGLE_STEP_TAKE) {
        if (kvt_HwDeviceSingleStepUsers == 0)
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "Rd/Wr semaphore not created");
        kvt_TraceLog(kMod, kLvl, "kvt_ReadWriteLock:");
        if (osMutexTake(kvt_HwDeviceSingleStepMutexId) != OS_OK)
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "Rd/Wr semaphore TAKE failure");
        if (pParams != nullptr)
            kvt_TraceLog(kMod, kLvl, "kvt_HwDeviceProtectionMutexTake(): SINGLE-STEP TAKE of pllId=%d by userIndicator=%d %s",
                         pParams->pllParams.pllId, userIndicator, kvt_W(userText(userIndicator)));
        else
            kvt_TraceLog(kMod, kLvl, "kvt_HwDeviceProtectionMutexTake(): SINGLE-STEP TAKE by userIndicator=%d",
                         userIndicator);
        return KVT_OK;
    }
    if (mutexOp == KVT_MUTEX_MULTI_STEP_TAKE) {
        // Without a multi-step mutex the take counts as done, so callers need no check of their
        // own, but their sequences are then not kept apart.
        if (kvt_HwDeviceMultiStepMutexId == nullptr)
            return KVT_OK;
        if (osMutexTake(kvt_HwDeviceMultiStepMutexId) != OS_OK) {
            kvt_TraceLog(kMod, kLvl,
                         "kvt_HwDeviceProtectionMutexTake(): MULTISTEP_MUTEX_TAKE failed by userIndicator=%d. status=%d",
                         userIndicator, kvt_W(KVT_MUTEX_TAKE_FAILED));
            return KVT_MUTEX_TAKE_FAILED;
        }
        if (pParams != nullptr)
            kvt_TraceLog(kMod, kLvl, "kvt_HwDeviceProtectionMutexTake(): MULTI-STEP TAKE of pllId=%d by userIndicator=%d %s",
                         pParams->pllParams.pllId, userIndicator, kvt_W(userText(userIndicator)));
        else
            kvt_TraceLog(kMod, kLvl, "kvt_HwDeviceProtectionMutexTake(): MULTI-STEP TAKE by userIndicator=%d",
                         userIndicator);
    }
    return KVT_OK;
}

// Counterpart of the take, with the same optional instance. The operation must name the mutex that
// was taken, as the two have separate handles.
kvt_StatusE kvt_HwDeviceProtectionMutexGive(kvt_ParamsS *pParams, kvt_HwMutexOpE mutexOp,
                                            kvt_HwMutexUserE userIndicator)
{
    if (mutexOp == KVT_MUTEX_SINGLE_STEP_GIVE) {
        const int rc = osMutexGive(kvt_HwDeviceSingleStepMutexId);
        kvt_TraceLog(kMod, kLvl, "kvt_ReadWriteUnlock:");
        if (rc != OS_OK)
            KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "Rd/Wr semaphore GIVE failure");
        if (pParams != nullptr)
            kvt_TraceLog(kMod, kLvl, "kvt_HwDeviceProtectionMutexGive(): SINGLE-STEP GIVE of pllId=%d by userIndicator=%d %s",
                         pParams->pllParams.pllId, userIndicator, kvt_W(userText(userIndicator)));
        else
            kvt_TraceLog(kMod, kLvl, "kvt_HwDeviceProtectionMutexGive(): SINGLE-STEP GIVE by userIndicator=%d",
                         userIndicator);
        return KVT_OK;
    }
    if (mutexOp == KVT_MUTEX_MULTI_STEP_GIVE) {
        // A null handle skips the give and still returns KVT_OK, matching the take that locked
        // nothing.
        if (kvt_HwDeviceMultiStepMutexId != nullptr && osMutexGive(kvt_HwDeviceMultiStepMutexId) != OS_OK) {
            kvt_TraceLog(kMod, kLvl,
                         "kvt_HwDeviceProtectionMutexGive(): MULTISTEP_MUTEX_GIVE failed by userIndicator=%d. status=%d",
                         userIndicator, kvt_W(KVT_MUTEX_GIVE_FAILED));
            return KVT_MUTEX_GIVE_FAILED;
        }
        if (pParams != nullptr)
            kvt_TraceLog(kMod, kLvl, "kvt_HwDeviceProtectionMutexGive(): MULTI-STEP GIVE of pllId=%d by userIndicator=%d %s",
                         pParams->pllParams.pllId, userIndicator, kvt_W(userText(userIndicator)));
        else
            kvt_TraceLog(kMod, kLvl, "kvt_HwDeviceProtectionMutexGive(): MULTI-STEP GIVE by userIndicator=%d",
                         userIndicator);
    }
    return KVT_OK;
}

// For both mutexes the order is take, delete, reset the handle. The take waits until a current
// holder has finished, so the mutex is not deleted in the middle of a transfer or sequence.
kvt_StatusE kvt_HwDeviceProtectionMutexDestroy(kvt_HwMutexOpE mutexOp, kvt_HwMutexUserE userIndicator)
{
    if (mutexOp == KVT_MUTEX_SINGLE_STEP_DESTROY) {
        if (userIndicator != API_SINGLESTEP) {
            kvt_TraceAlways("kvt_HwDeviceProtectionMutexDestroy(): SINGLE-STEP DESTROY from userIndicator=%d is NOT "
                            "SUPPORTED. Only API_MUTEX_SINGLE_STEP_RDWR_DRIVER can create or destroy. status=%d\n",
                            userIndicator, kvt_W(KVT_NOT_SUPPORTED));
            return KVT_NOT_SUPPORTED;
        }
        // With two users the count goes from 2 to 1 and the mutex stays; the next destroy reaches
        // 0 and goes on to delete it. At 0 the first test stops the decrement, so surplus calls
        // cannot make the count negative.
        if (kvt_HwDeviceSingleStepUsers > 0 && --kvt_HwDeviceSingleStepUsers > 0)
            return KVT_OK;
        if (kvt_HwDeviceSingleStepMutexId == nullptr)
            return KVT_OK;
        if (osMutexTake(kvt_HwDeviceSingleStepMutexId) != OS_OK) {
            kvt_TraceLog(kMod, kLvl, "kvt_HwDeviceProtectionMutexDestroy: Unable to take Rd/Wr Mutex; status =%d",
                         kvt_W(KVT_SEM_DELETE_FAILED));
            return KVT_SEM_DELETE_FAILED;
        }
        if (osMutexDelete(kvt_HwDeviceSingleStepMutexId) != OS_OK) {
            kvt_TraceLog(kMod, kLvl, "kvt_HwDeviceProtectionMutexDestroy(): OS_MUTEX_DELETE() failed. status=%d\n",
                         kvt_W(KVT_SEM_DELETE_FAILED));
            return KVT_SEM_DELETE_FAILED;
        }
        // Reset only after a successful delete; the null handle makes a further destroy return
        // KVT_OK at the test above.
        kvt_HwDeviceSingleStepMutexId = nullptr;
        kvt_TraceLog(kMod, kLvl, "kvt_HwDeviceProtectionMutexDestroy() SINGLE-STEP SUCCESS");
        return KVT_OK;
    }
    if (mutexOp == KVT_MUTEX_MULTI_STEP_DESTROY) {
        if (userIndicator != API_SINGLESTEP) {
            kvt_TraceAlways("kvt_HwDeviceProtectionMutexDestroy(): MULTI-STEP DESTROY from userIndicator=%d is NOT "
                            "SUPPORTED. Only API_MUTEX_SINGLE_STEP_RDWR_DRIVER can create or destroy. status=%d\n",
                            userIndicator, kvt_W(KVT_NOT_SUPPORTED));
            return KVT_NOT_SUPPORTED;
        }
        // Nothing to delete, which also lets kvt_ReadWriteClose be called again and get past this
        // step.
        if (kvt_HwDeviceMultiStepMutexId == nullptr)
            return KVT_OK;
        if (osMutexTake(kvt_HwDeviceMultiStepMutexId) != OS_OK) {
            kvt_TraceLog(kMod, kLvl,
                         "kvt_HwDeviceProtectionMutexDestroy(): OS_MUTEX_TAKE failed during MUTEX_DELETE. status=%d",
                         kvt_W(KVT_MUTEX_TAKE_FAILED));
            return KVT_MUTEX_TAKE_FAILED;
        }
        if (osMutexDelete(kvt_HwDeviceMultiStepMutexId) != OS_OK) {
            kvt_TraceLog(kMod, kLvl,
                         "kvt_HwDeviceProtectionMutexDestroy(): OS_MUTEX_DELETE failed by userIndicator=%d. status=%d",
                         0, kvt_W(KVT_MUTEX_DELETE_FAILED));
            return KVT_MUTEX_DELETE_FAILED;
        }
        // From here on multi-step take and give lock nothing, and a new create is accepted again.
        kvt_HwDeviceMultiStepMutexId = nullptr;
        kvt_TraceLog(kMod, kLvl, "kvt_HwDeviceProtectionMutexDestroy() MULTI-STEP SUCCESS");
    }
    return KVT_OK;
}

// Common entry that picks the handler by operation. Create and destroy get no instance, as they
// concern the whole process. An unknown value is refused here, whereas the handlers themselves
// would answer it with KVT_OK.
kvt_StatusE kvt_HwProtectionMutexOp(kvt_ParamsS *pParams, kvt_HwMutexOpE mutexOp, kvt_HwMutexUserE userIndicator)
{
    switch (mutexOp) {
    case KVT_MUTEX_SINGLE_STEP_TAKE:
    case KVT_MUTEX_MULTI_STEP_TAKE:
        return kvt_HwDeviceProtectionMutexTake(pParams, mutexOp, userIndicator);
    case KVT_MUTEX_SINGLE_STEP_GIVE:
    case KVT_MUTEX_MULTI_STEP_GIVE:
        return kvt_HwDeviceProtectionMutexGive(pParams, mutexOp, userIndicator);
    case KVT_MUTEX_SINGLE_STEP_CREATE:
    case KVT_MUTEX_MULTI_STEP_CREATE:
        return kvt_HwDeviceProtectionMutexCreate(mutexOp, userIndicator);
    case KVT_MUTEX_SINGLE_STEP_DESTROY:
    case KVT_MUTEX_MULTI_STEP_DESTROY:
        return kvt_HwDeviceProtectionMutexDestroy(mutexOp, userIndicator);
    default:
        kvt_TraceAlways("kvt_HwProtectionMutexOp(): mutexOp=%d from userIndicator=%d is NOT SUPPORTED. status=%d",
                        mutexOp, userIndicator, kvt_W(KVT_NOT_SUPPORTED));
        return KVT_NOT_SUPPORTED;
    }
}

// Creates the single-step mutex first and stops if that fails. A second call without a close
// raises the user count to 2 and then returns KVT_MULTIPLE_INIT_ATTEMPT from the multi-step
// create.
kvt_StatusE kvt_ReadWriteInit(void)
{
    kvt_TraceLog(kMod, 2, "kvt_ReadWriteInit:");
    kvt_StatusE s = kvt_HwProtectionMutexOp(nullptr, KVT_MUTEX_SINGLE_STEP_CREATE, API_SINGLESTEP);
    if (s != KVT_OK) {
        kvt_TraceLog(kMod, kLvl, "kvt_ReadWriteInit(): SINGLE-STEP OS_MUTEX_CREATE failed: status=%d", s);
        return s;
    }
    s = kvt_HwProtectionMutexOp(nullptr, KVT_MUTEX_MULTI_STEP_CREATE, API_SINGLESTEP);
    if (s != KVT_OK)
        kvt_TraceLog(kMod, kLvl, "kvt_ReadWriteInit(): MULTI-STEP OS_MUTEX_CREATE failed: status=%d", s);
    return s;
}

// Works in the reverse order of kvt_ReadWriteInit. If the multi-step destroy fails, it returns
// before the single-step user count is touched. The multi-step mutex goes at the first close, the
// single-step one when its last user closes.
kvt_StatusE kvt_ReadWriteClose(void)
{
    kvt_TraceLog(kMod, kLvl, "kvt_ReadWriteClose:");
    kvt_StatusE s = kvt_HwProtectionMutexOp(nullptr, KVT_MUTEX_MULTI_STEP_DESTROY, API_SINGLESTEP);
    if (s != KVT_OK) {
        kvt_TraceLog(kMod, kLvl, "kvt_ReadWriteClose(): Multi-Step kvt_HwProtectionMutexOp() failed: status=%d", s);
        return s;
    }
    s = kvt_HwProtectionMutexOp(nullptr, KVT_MUTEX_SINGLE_STEP_DESTROY, API_SINGLESTEP);
    if (s != KVT_OK)
        kvt_TraceLog(kMod, kLvl, "kvt_ReadWriteClose(): Single-Step kvt_HwProtectionMutexOp() failed: status=%d", s);
    return s;
}

// Lets a caller hold the bus over several accesses. Those accesses must then carry a record with
// lockRequired other than 1, as a null record would make each take the mutex again.
kvt_StatusE kvt_ReadWriteLock(void)
{
    if (kvt_HwProtectionMutexOp(nullptr, KVT_MUTEX_SINGLE_STEP_TAKE, API_SINGLESTEP) != KVT_OK) {
        kvt_TraceLog(kMod, kLvl, "kvt_ReadWriteLock(): Call to kvt_HwProtectionMutexOp() failed: status=%d",
                     kvt_W(KVT_MUTEX_TAKE_FAILED));
        return KVT_MUTEX_TAKE_FAILED;
    }
    return KVT_OK;
}

// Has to be called once for each successful kvt_ReadWriteLock, on error paths too, or later locked
// accesses keep waiting.
kvt_StatusE kvt_ReadWriteUnlock(void)
{
    if (kvt_HwProtectionMutexOp(nullptr, KVT_MUTEX_SINGLE_STEP_GIVE, API_SINGLESTEP) != KVT_OK) {
        kvt_TraceLog(kMod, kLvl, "kvt_ReadWriteUnlock(): Call to kvt_HwProtectionMutexOp() failed: status=%d",
                     kvt_W(KVT_MUTEX_GIVE_FAILED));
        return KVT_MUTEX_GIVE_FAILED;
    }
    return KVT_OK;
}
