/*
 * Reads or writes one register of the timing device, turns integers into text and prints build
 * details. Both register commands go through prepare, which cuts the length and rejects a null
 * instance, then combine length and address into one word for kvt_Read or kvt_Write. The text
 * converters work without a device; the two-word one joins its halves and calls the 64-bit one.
 */
#include "kvt_DebugMisc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_RdWr.h"

namespace {

constexpr uint32_t MAX_LEN = 4;
constexpr const char *DIGITS = "0123456789abcdefghijklmnopqrstuvwxyz";

/* Cuts a length above 4 with the note; false for a missing instance (reported). */
bool prepare(kvt_ParamsS *params, uint32_t &length)
{
    // Both commands rely on length being at most 4 after this. The cut comes first, so the note
    // appears even when the instance is then found missing.
    if (length > MAX_LEN) {
        fprintf(stderr, "Enforced Max. %u bytes\n", MAX_LEN);
        length = MAX_LEN;
    }
    if (params == nullptr) {
        kvt_ErrorReport(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: kvt_Params", "kvt_DebugMisc", nullptr);
        return false;
    }
    return true;
}

// The size goes above the address as length minus one: length 2 at 0x1234 gives 0x11234. The
// length must be at least 1, and address bits above bit 14 are dropped.
kvt_RegAddrT addressWord(uint32_t address, uint32_t length)
{
    return ((length - 1u) << 16 & 0x3F0000u) | (address & 0x7FFFu);
}

} // namespace

kvt_StatusE kvt_DebugRegisterRead(kvt_ParamsS *params, void *, uint32_t address, uint32_t length)
{
    if (!prepare(params, length))
        return KVT_INVALID_POINTER;
    // A length of 0 would wrap in addressWord's length minus one, so it becomes 4, as 3 does.
    if (length != 1 && length != 2)
        length = 4;
    if (params->deviceType != KVT_DEVICE_TYPE_KA) {
        printf("No read address for device\n");
        return KVT_OK;
    }
    const kvt_RegAddrT word = addressWord(address, length);
    uint32_t value = 0;
    const kvt_StatusE s = kvt_Read(params, nullptr, word, &value);
    printf("%08X : %08X, %u, %d, err %d\n", word, value, value, static_cast<int32_t>(value), static_cast<int>(s));
    return s;
}

kvt_StatusE kvt_DebugRegisterWrite(kvt_ParamsS *params, void *, uint32_t address, uint32_t length, uint32_t value)
{
    if (!prepare(params, length))
        return KVT_INVALID_POINTER;
    if (params->deviceType != KVT_DEVICE_TYPE_KA) {
        printf("No write address for device\n");
        return KVT_OK;
    }
    /* 0 and 3 are no register length: refused before the device is touched. */
    if (length == 0 || length == 3)
        return KVT_PARAMETER_INVALID;
    return kvt_Write(params, nullptr, addressWord(address, length), value);
}

int kvt_DebugU64ToText(char *buf, size_t size, uint64_t value)
{
    if (buf == nullptr || size == 0)
        return 0;
    char digits[24];
    const int n = snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
    // snprintf's count leaves out the terminator, so n equal to size does not fit: 123 needs a
    // size of 4.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buf[0] = '\0';
        return 0;
    }
    memcpy(buf, digits, static_cast<size_t>(n) + 1);
    return n;
}

int kvt_DebugU64SToText(char *buf, size_t size, kvt_U64S value)
{
    const int n = kvt_DebugU64ToText(buf, size, static_cast<uint64_t>(value.hi) << 32 | value.lo);
    return n == 0 ? 0 : n + 1;
}

void kvt_DebugIntToText(int32_t value, char *buf, size_t size, int32_t base)
{
    if (buf == nullptr || size == 0)
        return;
    buf[0] = '\0';
    if (base < 2 || base > 35)
        return;
    char text[40];
    size_t n = 0;
    /* The magnitude as an unsigned word, so that INT32_MIN converts too. */
    uint32_t mag = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    // Digits come out lowest first and the sign goes last; the reverse below puts them in reading
    // order. The do loop gives 0 its one digit.
    do {
        text[n++] = DIGITS[mag % static_cast<uint32_t>(base)];
        mag /= static_cast<uint32_t>(base);
    } while (mag != 0);
    if (value < 0)
        text[n++] = '-';
    if (n >= size)
        return;
    std::reverse(text, text + n);
    memcpy(buf, text, n);
    buf[n] = '\0';
}

int kvt_DebugApiBuildInfo(void)
{
    return printf("API Build Information\n=====================\nRelease Version: %s\nRelease Type:    %s\n"
                  "Release Date:    %s\nRelease Time:    %s\nRelease SW ID:   %s\nBuild Date:      %s\n"
                  "Build Time:      %s\n",
                  "5.3.8", "PRODUCTION", "Fri Aug  6 2021", "12:09:52", "KVS10", __DATE__, __TIME__);
}
