/* Clock-recovery configuration store. */
#include "kvt_ApiConfig.h"

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "kvt_Error.h"
#include "kvt_Trace.h"

namespace {

constexpr int16_t DEFAULT_PPS = 64;
constexpr int16_t DEFAULT_PPS_B = 16;
constexpr int16_t DEFAULT_PPS_C = -2;

template <class T>
constexpr std::array<T, KVT_API_NUM_STREAMS> filled(T v)
{
    std::array<T, KVT_API_NUM_STREAMS> a{};
    for (auto &e : a)
        e = v;
    return a;
}

// One array per setting, indexed by stream number. operator[] does no bounds check, so validStream
// must pass before an entry is touched.
struct StreamTables {
    std::array<int16_t, KVT_API_NUM_STREAMS> pps = filled<int16_t>(DEFAULT_PPS);
    std::array<int16_t, KVT_API_NUM_STREAMS> ppsB = filled<int16_t>(DEFAULT_PPS_B);
    std::array<int16_t, KVT_API_NUM_STREAMS> ppsC = filled<int16_t>(DEFAULT_PPS_C);
    std::array<uint16_t, KVT_API_NUM_STREAMS> pktSize = filled<uint16_t>(KVT_API_PKT_SIZE_MIN);
    std::array<std::array<char, KVT_API_DEST_ADDR_SIZE>, KVT_API_NUM_STREAMS> destAddr{};
    /* Stream 0 starts disabled until the application enables it. */
    std::array<uint32_t, KVT_API_NUM_STREAMS> disabled = [] {
        std::array<uint32_t, KVT_API_NUM_STREAMS> a{};
        a[0] = 1;
        return a;
    }();
    // Nonzero makes the setters that test it refuse with KVT_NOT_INITIALISED. kvt_LockStreamConfig
    // sets it and no function here clears it, so a lock lasts for the life of the process.
    std::array<uint32_t, KVT_API_NUM_STREAMS> locked{};
    std::array<int16_t, KVT_API_NUM_STREAMS> pktInterval{};
};

StreamTables streams;
// One divisor for the whole process, not per stream. It is 1 until checkRateAB accepts a rate
// above KVT_API_MAX_PPS.
uint8_t ppsDivisor = 1;
int32_t configMode = -1;
uint32_t apiMode = 1;
uint32_t apiFlag = 0;
int32_t apiWord = 0;
std::array<char, KVT_API_ADDR_TEXT_SIZE> addrText1{};
std::array<char, KVT_API_ADDR_TEXT_SIZE> addrText2{};
uint32_t pkrCfgWord = 0;
std::atomic<uint32_t> pkrRunning{KVT_FALSE};
std::atomic<kvt_ApiProfileSetFnT> profileSetFn{nullptr};

bool validStream(uint32_t stream)
{
    return stream < KVT_API_NUM_STREAMS;
}

bool validNegativeRate(int16_t rate)
{
    return rate == -2 || rate == -4 || rate == -8 || rate == -16;
}

/* Rate checks of the first two tables (rate not negative or negative). */
kvt_StatusE checkRateAB(int16_t rate)
{
    // Exactly 8192 is still an ordinary rate. Above it only multiples of 16 pass: 8208 is accepted
    // with an effective rate of 513, while 8200 leaves a remainder of 8 and is refused.
    if (rate > KVT_API_MAX_PPS) {
        if (rate % KVT_API_PPS_DIVISOR != 0) {
            kvt_TraceAlways("PPS rate cannot surpass %d. Rate out of bounds[%d]. ", kvt_W(KVT_API_MAX_PPS),
                            kvt_W(rate));
            return KVT_PARAMETER_INVALID;
        }
        kvt_TraceAlways("PPS rate will be divided by a factor of %d. PPS: %lu  Effective PPS: %lu",
                        kvt_W(KVT_API_PPS_DIVISOR), kvt_W(rate), kvt_W(rate / KVT_API_PPS_DIVISOR));
        // A side effect beyond the check: the setter stores the undivided rate, so a reader needs
        // kvt_GetPpsDivisor to get from 8208 to 513. Call this only after the stream and lock
        // checks, or a refused call would still switch the divisor.
        ppsDivisor = KVT_API_PPS_DIVISOR;
        return KVT_OK;
    }
    if (rate < 0 && !validNegativeRate(rate)) {
        kvt_TraceAlways("Negative PPS rates must be -2, -4, -8, or -16 [%d].", kvt_W(rate));
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

/* Copies at most size - 1 characters of text into a cleared entry. */
template <size_t N>
void storeText(std::array<char, N> &entry, const char *text)
{
    // Clearing first and copying at most N - 1 characters guarantees a terminator: with N = 46, a
    // text of 50 characters keeps its first 45. text must not point into entry, because the fill
    // would wipe it before the copy.
    entry.fill('\0');
    strncpy(entry.data(), text, N - 1);
}

} // namespace

/* ---- per-stream packet rates ------------------------------------------------------ */

kvt_StatusE kvt_SetPps(uint32_t stream, int16_t rate)
{
    if (!validStream(stream))
        return KVT_PARAMETER_INVALID;
    if (streams.locked[stream] != 0) {
        printf("kvt_SetPps failed, stream config not completed %d\n", static_cast<int>(stream));
        return KVT_NOT_INITIALISED;
    }
    const kvt_StatusE status = checkRateAB(rate);
    if (status == KVT_OK)
        streams.pps[stream] = rate;
    return status;
}

kvt_StatusE kvt_SetStreamPpsB(uint32_t stream, int16_t rate)
{
    if (!validStream(stream))
        return KVT_PARAMETER_INVALID;
    if (streams.locked[stream] != 0)
        return KVT_NOT_INITIALISED;
    const kvt_StatusE status = checkRateAB(rate);
    if (status == KVT_OK)
        streams.ppsB[stream] = rate;
    return status;
}

kvt_StatusE kvt_SetStreamPpsC(uint32_t stream, int16_t rate)
{
    if (!validStream(stream))
        return KVT_PARAMETER_INVALID;
    if (streams.locked[stream] != 0)
        return KVT_NOT_INITIALISED;
    // This table has no divisor path, so multiples of 16 above the limit are refused too: 16384
    // passes kvt_SetStreamPpsB but not this setter.
    if (rate > KVT_API_MAX_PPS) {
        kvt_TraceAlways("PPS rate cannot surpass %d. Rate out of bounds[%d]. ", kvt_W(KVT_API_MAX_PPS), kvt_W(rate));
        return KVT_PARAMETER_INVALID;
    }
    if (rate < 0 && !validNegativeRate(rate)) {
        kvt_TraceAlways("Negative PPS rates must be -2, -4, -8, -16 [%d].", kvt_W(rate));
        return KVT_PARAMETER_INVALID;
    }
    streams.ppsC[stream] = rate;
    return KVT_OK;
}

// 0 stands for a stream out of range, but it is also a rate the setter accepts, so it does not
// prove an error by itself.
int32_t kvt_GetPps(uint32_t stream)
{
    return validStream(stream) ? streams.pps[stream] : 0;
}

int32_t kvt_GetStreamPpsB(uint32_t stream)
{
    return validStream(stream) ? streams.ppsB[stream] : 0;
}

int32_t kvt_GetStreamPpsC(uint32_t stream)
{
    return validStream(stream) ? streams.ppsC[stream] : 0;
}

// Rewrites all 128 entries without looking at the locks, so a locked stream also goes back to 64.
void kvt_ResetPps(void)
{
    streams.pps.fill(DEFAULT_PPS);
}

void kvt_ResetStreamPpsB(void)
{
    streams.ppsB.fill(DEFAULT_PPS_B);
}

void kvt_ResetStreamPpsC(void)
{
    streams.ppsC.fill(DEFAULT_PPS_C);
}

uint8_t kvt_GetPpsDivisor(void)
{
    return ppsDivisor;
}

/* ---- other per-stream settings ------------------------------------------------------ */

kvt_StatusE kvt_SetPktSize(uint32_t stream, uint16_t size)
{
    if (!validStream(stream))
        return KVT_PARAMETER_INVALID;
    if (streams.locked[stream] != 0)
        return KVT_NOT_INITIALISED;
    if (size < KVT_API_PKT_SIZE_MIN || size > KVT_API_PKT_SIZE_MAX) {
        kvt_TraceAlways("Packet size out of range[%d < %d < %d] ", kvt_W(KVT_API_PKT_SIZE_MIN), kvt_W(size),
                        kvt_W(KVT_API_PKT_SIZE_PRINTED_MAX));
        return KVT_PARAMETER_INVALID;
    }
    streams.pktSize[stream] = size;
    return KVT_OK;
}

uint16_t kvt_GetPktSize(uint32_t stream)
{
    return validStream(stream) ? streams.pktSize[stream] : 0;
}

kvt_StatusE kvt_SetDestIpAddr(uint32_t stream, const char *addr)
{
    if (!validStream(stream))
        return KVT_PARAMETER_INVALID;
    if (streams.locked[stream] != 0)
        return KVT_NOT_INITIALISED;
    if (addr == nullptr)
        return KVT_INVALID_POINTER;
    /* Only a text that fits whole is stored: a cut of it would be another
     * address than the one checked. */
    if (strnlen(addr, KVT_API_DEST_ADDR_SIZE) >= KVT_API_DEST_ADDR_SIZE) {
        kvt_TraceAlways("Destination IP Address=%.15s... is longer than %d characters.", kvt_W(addr),
                        kvt_W(KVT_API_DEST_ADDR_SIZE - 1));
        return KVT_PARAMETER_INVALID;
    }
    in_addr converted{};
    if (inet_aton(addr, &converted) == 0) {
        kvt_TraceAlways("Destination IP Address=%s = 0x%x is not properly formatted.", kvt_W(addr),
                        kvt_W(ntohl(converted.s_addr)));
        return KVT_PARAMETER_INVALID;
    }
    // The text is stored as given, not in a normalised form. inet_aton also accepts short forms
    // such as 10.1, so readers of the entry must cope with them.
    storeText(streams.destAddr[stream], addr);
    return KVT_OK;
}

kvt_StatusE kvt_GetDestIpAddr(uint32_t stream, char *buffer)
{
    if (!validStream(stream))
        return KVT_PARAMETER_INVALID;
    if (buffer == nullptr)
        return KVT_INVALID_POINTER;
    // The whole entry is copied, terminator included, so buffer must have room for
    // KVT_API_DEST_ADDR_SIZE bytes whatever the length of the address. A stream with no stored
    // address gives an empty text.
    memcpy(buffer, streams.destAddr[stream].data(), KVT_API_DEST_ADDR_SIZE);
    return KVT_OK;
}

kvt_StatusE kvt_SetStreamDisabled(uint32_t stream, uint32_t disabled)
{
    if (!validStream(stream))
        return KVT_PARAMETER_INVALID;
    KVT_CHECK_BOOLEAN(disabled);
    if (streams.locked[stream] != 0)
        return KVT_NOT_INITIALISED;
    streams.disabled[stream] = disabled;
    return KVT_OK;
}

// A stream out of range counts as disabled, so a caller that only tests this flag leaves it alone.
uint32_t kvt_GetStreamDisabled(uint32_t stream)
{
    return validStream(stream) ? streams.disabled[stream] : 1;
}

// Call this after the stream's rates, size, address and disabled flag are set, as their setters
// refuse from here on.
kvt_StatusE kvt_LockStreamConfig(uint32_t stream)
{
    if (!validStream(stream))
        return KVT_PARAMETER_INVALID;
    streams.locked[stream] = 1;
    return KVT_OK;
}

uint32_t kvt_IsStreamConfigLocked(uint32_t stream)
{
    return validStream(stream) ? streams.locked[stream] : 0;
}

kvt_StatusE kvt_SetPktInterval(uint32_t stream, int16_t interval)
{
    if (!validStream(stream))
        return KVT_PARAMETER_INVALID;
    streams.pktInterval[stream] = interval;
    kvt_TraceAlways("WARNING: kvt_SetPktInterval() is deprecated!");
    return KVT_OK;
}

int32_t kvt_GetPktInterval(uint32_t stream)
{
    if (!validStream(stream))
        return 0;
    kvt_TraceAlways("WARNING: kvt_GetPktInterval() is deprecated!");
    return streams.pktInterval[stream];
}

/* ---- single values --------------------------------------------------------------------- */

kvt_StatusE kvt_SetPkrConfigMode(int32_t mode)
{
    configMode = mode;
    return KVT_OK;
}

int32_t kvt_GetPkrConfigMode(void)
{
    return configMode;
}

kvt_StatusE kvt_SetApiMode(uint32_t mode)
{
    apiMode = mode;
    return KVT_OK;
}

uint32_t kvt_GetApiMode(void)
{
    return apiMode;
}

static kvt_BooleanE boolOf(bool b)
{
    return b ? KVT_TRUE : KVT_FALSE;
}

kvt_BooleanE kvt_IsApiModeSetA(void)
{
    return boolOf(apiMode == 21 || apiMode == 22 || apiMode == 29);
}

kvt_BooleanE kvt_IsApiModeSetB(void)
{
    return boolOf(apiMode == 41 || apiMode == 42 || apiMode == 23);
}

// No upper limit: mode 41 counts here but not in kvt_IsApiModeIn20s. The start value 1 fails both.
kvt_BooleanE kvt_IsApiModeAtLeast20(void)
{
    return boolOf(apiMode >= 20);
}

kvt_BooleanE kvt_IsApiModeIn20s(void)
{
    return boolOf(apiMode >= 20 && apiMode <= 29);
}

// Together with kvt_IsMode3Or4 this splits the modes below 20: exactly one of the two is true for
// each of them, and neither for 20 and above.
kvt_BooleanE kvt_IsModeLowOther(uint32_t mode)
{
    return boolOf(mode < 20 && mode != 3 && mode != 4);
}

kvt_BooleanE kvt_IsMode3Or4(uint32_t mode)
{
    return boolOf(mode == 3 || mode == 4);
}

kvt_BooleanE kvt_IsMode25Or28(uint32_t mode)
{
    return boolOf(mode == 25 || mode == 28);
}

kvt_BooleanE kvt_IsMode24Or27Or29(uint32_t mode)
{
    return boolOf(mode == 24 || mode == 27 || mode == 29);
}

kvt_StatusE kvt_SetApiFlag(void)
{
    apiFlag = 1;
    return KVT_OK;
}

kvt_StatusE kvt_ClearApiFlag(void)
{
    apiFlag = 0;
    return KVT_OK;
}

uint32_t kvt_GetApiFlag(void)
{
    return apiFlag;
}

kvt_StatusE kvt_SetApiWord(int32_t value)
{
    apiWord = value;
    return KVT_OK;
}

int32_t kvt_GetApiWord(void)
{
    return apiWord;
}

kvt_StatusE kvt_SetAddrText1(const char *text)
{
    if (text == nullptr)
        return KVT_INVALID_POINTER;
    storeText(addrText1, text);
    return KVT_OK;
}

kvt_StatusE kvt_SetAddrText2(const char *text)
{
    if (text == nullptr)
        return KVT_INVALID_POINTER;
    storeText(addrText2, text);
    return KVT_OK;
}

// The pointer leads straight into the store, so a later kvt_SetAddrText1 changes what its holder
// reads.
const char *kvt_GetAddrText1(void)
{
    return addrText1.data();
}

const char *kvt_GetAddrText2(void)
{
    return addrText2.data();
}

void kvt_ParseIpAddrToken(void)
{
    // Continues a split that the caller must have started with strtok on a line. strtok keeps one
    // hidden position, so no other strtok split may run in between.
    const char *token = strtok(nullptr, ", \t\n");
    if (token == nullptr) {
        kvt_ErrorReport(KVT_ERROR_SEVERITY_ERROR, "Invalid IP address string format.\tUse format \"###.###.###.###\"",
                        nullptr, nullptr);
        return;
    }
    /* The token is checked whole and stored whole: a longer one than the
     * work buffer holds is refused rather than checked in part. */
    std::array<char, 18> work{};
    if (strlen(token) >= work.size()) {
        kvt_ErrorReport(KVT_ERROR_SEVERITY_ERROR, "Invalid IP address string format.\tUse format \"###.###.###.###\"",
                        nullptr, nullptr);
        return;
    }
    // The split below writes terminators into its input, so it runs on a copy and token stays
    // whole for the final store. work is zeroed, which ends the copied text.
    strncpy(work.data(), token, work.size() - 1);
    if (work[0] == '\0') {
        printf("Invalid format for IP1 address - try ###.###.###.###\n");
        return;
    }
    std::array<int, 4> n{};
    int parts = 0;
    char *save = nullptr;
    // strtok_r with its own save pointer leaves the caller's strtok position untouched, so the
    // rest of the line can still be read. Adjacent dots count as one separator: 1..2.3 gives three
    // parts and is refused below.
    for (char *part = strtok_r(work.data(), ".\n", &save); part != nullptr && parts < 4;
         part = strtok_r(nullptr, ".\n", &save)) {
        int v = 0;
        if (sscanf(part, "%d", &v) == 1)
            n[parts] = v;
        ++parts;
    }
    if (parts < 2) {
        printf("Invalid format for IP2 address - try %d.###.###.###\n", n[0]);
        return;
    }
    if (parts < 3) {
        printf("Invalid format for IP3 address - try %d.%d.###.###\n", n[0], n[1]);
        return;
    }
    if (parts < 4) {
        printf("Invalid format for IP4 address - try %d.%d.#%d.###\n", n[0], n[1], n[2]);
        return;
    }
    static constexpr std::array<const char *, 4> valueErrors = {
        "Invalid IP1 address value (0 - 255)", "Invalid IP2 address value (0 - 255)",
        "Invalid IP3 address value (0 - 255)", "Invalid IP4 address value (0 - 255)"};
    for (size_t i = 0; i < n.size(); ++i) {
        // The cast turns a negative number into a very large one, so a single comparison covers
        // both ends: -1 becomes 4294967295 with a 32-bit int.
        if (static_cast<unsigned>(n[i]) > 255) {
            kvt_ErrorReport(KVT_ERROR_SEVERITY_ERROR, valueErrors[i], nullptr, nullptr);
            return;
        }
    }
    kvt_TraceAlways("Ip Address= %d.%d.%d.%d\n", kvt_W(n[0]), kvt_W(n[1]), kvt_W(n[2]), kvt_W(n[3]));
    // Reached only after the checks above, so a refused token leaves the earlier addrText2 in
    // place.
    storeText(addrText2, token);
}

/* ---- plain settings ------------------------------------------------------------------- */

namespace {

/* "Invalid boolean value: " and the setting's name with a small first letter. */
void reportBadBoolean(const char *name)
{
    char text[64];
    snprintf(text, sizeof text, "Invalid boolean value: %c%s",
             static_cast<char>(name[0] >= 'A' && name[0] <= 'Z' ? name[0] - 'A' + 'a' : name[0]), name + 1);
    kvt_ErrorReport(KVT_ERROR_SEVERITY_ERROR, text, nullptr, nullptr);
}

// Each row of the settings list becomes a variable, such as plainEnabled. The same list yields the
// declarations in the header and the functions below, so a new setting needs only a new row.
#define KVT_API_DEFINE_STORAGE(name, type, setType, init, isBool) type plain##name = (init);
KVT_API_PLAIN_SETTINGS(KVT_API_DEFINE_STORAGE)
#undef KVT_API_DEFINE_STORAGE

} // namespace

// The boolean test applies to rows whose last column is 1. Other rows convert to the stored type
// without a check, so 300 given to kvt_SetApiSetting3 is kept as 44 in its uint8_t. The row name
// also forms the error text, so renaming a setting changes its message.
#define KVT_API_DEFINE_PLAIN(name, type, setType, init, isBool)                \
    kvt_StatusE kvt_Set##name(setType value)                                   \
    {                                                                          \
        if ((isBool) && static_cast<uint64_t>(value) > KVT_TRUE) {             \
            reportBadBoolean(#name);                                           \
            return KVT_PARAMETER_INVALID;                                      \
        }                                                                      \
        plain##name = static_cast<type>(value);                                \
        return KVT_OK;                                                         \
    }                                                                          \
    type kvt_Get##name(void)                                                   \
    {                                                                          \
        return plain##name;                                                    \
    }
KVT_API_PLAIN_SETTINGS(KVT_API_DEFINE_PLAIN)
#undef KVT_API_DEFINE_PLAIN

void kvt_ApiProfileSetFnRegister(kvt_ApiProfileSetFnT fn)
{
    // Release pairs with the acquire load in kvt_SetItutFlag, so data the application wrote before
    // registering is visible when fn is called.
    profileSetFn.store(fn, std::memory_order_release);
}

kvt_StatusE kvt_SetItutFlag(uint32_t flag)
{
    if (flag > KVT_TRUE) {
        kvt_ErrorReport(KVT_ERROR_SEVERITY_ERROR, "Invalid boolean value: itutFlag", nullptr, nullptr);
        return KVT_PARAMETER_INVALID;
    }
    // Loaded once, so the null test and the call use the same pointer even if the setter is
    // unregistered in between. The setter must therefore stay callable after unregistering while a
    // call may still be running.
    const kvt_ApiProfileSetFnT fn = profileSetFn.load(std::memory_order_acquire);
    if (fn == nullptr)
        return KVT_NOT_INITIALISED;
    return fn(flag == KVT_TRUE ? 2 : 0);
}

/* ---- engine words ------------------------------------------------------------------- */

kvt_StatusE kvt_PkrCfgWordSet(uint32_t value)
{
    pkrCfgWord = value;
    return KVT_OK;
}

uint32_t kvt_PkrCfgWordGet(void)
{
    return pkrCfgWord;
}

kvt_BooleanE kvt_PkrIsPkrRunning(void)
{
    return pkrRunning.load(std::memory_order_acquire) == KVT_TRUE ? KVT_TRUE : KVT_FALSE;
}

void kvt_PkrRunningSet(kvt_BooleanE running)
{
    // A value other than KVT_TRUE is kept as KVT_FALSE. The release store pairs with the acquire
    // load in kvt_PkrIsPkrRunning: a thread that sees TRUE also sees what was written before it
    // was set.
    pkrRunning.store(running == KVT_TRUE ? KVT_TRUE : KVT_FALSE, std::memory_order_release);
}
