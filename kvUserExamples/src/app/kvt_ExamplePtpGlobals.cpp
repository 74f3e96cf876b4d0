/* The application's PTP settings and the example interface table. */
#include "kvt_ExamplePtpGlobals.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "kvt_Error.h"
#include "kvt_OrvText.h"
#include "kvt_PtpAddr.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_Trace.h"

namespace {

// Keeps the application's PTP settings for the whole process: plain values in independent atomics,
// names and default addresses as text behind one mutex. Setters with a range refuse a bad value
// and leave the old one in place; getters just load. The interface index and the names meet only
// in the name lookup, where -1 picks the custom name and 0 to 3 a table row. Table rows read as
// empty until examplePtpInterfaceTableInit has run. A default address is held as text together
// with its converted form, and a non-empty text is what marks it as set.
std::atomic<uint32_t> twoStepFlag{0};
std::atomic<uint32_t> egressClassWhenLocked{0};
std::atomic<uint32_t> profileId{0};
// Starts at 1 with flag 2 at 0, so the pair already obeys the rule its setters keep: a flag set to
// 1 clears the other.
std::atomic<uint32_t> exclusiveFlag1{1};
std::atomic<uint32_t> exclusiveFlag2{0};
std::atomic<uint32_t> portOption{1};
std::atomic<uint16_t> clockType{0};
std::atomic<int32_t> interfaceIndex{0};
std::atomic<uint32_t> auxFlag{0};
std::atomic<uint32_t> auxWord{0};
std::atomic<int32_t> auxIndex{0};
std::atomic<uint8_t> auxByte{255};
std::atomic<uint32_t> delayMechanism{EXAMPLE_PTP_DEFAULT_DELAY_MECHANISM};
// PTP gives this interval as a power of two in seconds: the default 1 means an Announce every 2 s,
// and with the default timeout of 3 intervals a port waits 6 s.
std::atomic<int8_t> logAnnounceInterval{EXAMPLE_PTP_DEFAULT_LOG_ANNOUNCE_INTERVAL};
std::atomic<uint8_t> announceReceiptTimeout{EXAMPLE_PTP_DEFAULT_ANNOUNCE_RECEIPT_TIMEOUT};

/* The names and the addresses are texts and records: one lock guards them. */
std::mutex textLock;
// Returned only for index -1. The index starts at 0, so this text stays unseen until the index is
// changed, even when a custom name has been stored.
char customName[EXAMPLE_PTP_LINUX_IF_NAME_SIZE] = "uninitialized";
char interfaceTable[EXAMPLE_PTP_IF_TABLE_SIZE][EXAMPLE_PTP_LINUX_IF_NAME_SIZE] = {};
char linuxIntfName[EXAMPLE_PTP_LINUX_IF_NAME_SIZE] = {};

// text[0] decides whether an address is stored; addr alone does not. Change both fields under
// textLock.
struct DefaultAddr {
    char text[EXAMPLE_PTP_ADDR_TEXT_SIZE];
    kvt_PtpPortAddressS addr;
};
DefaultAddr defaultLocal{{}, {KVT_PTP_NETWORK_PROTOCOL_NONE, 0, {}}};
DefaultAddr defaultDest{{}, {KVT_PTP_NETWORK_PROTOCOL_NONE, 0, {}}};

/* The empty string handed out for an index outside the table. */
const char emptyName[1] = {'\0'};

// The protocol needs its own assignment because the unset marker is 0xFFFE: a zeroed record alone
// would not count as unset.
void unset(kvt_PtpPortAddressS *addr)
{
    *addr = kvt_PtpPortAddressS{};
    addr->networkProtocol = KVT_PTP_NETWORK_PROTOCOL_NONE;
}

// Copy and conversion share one hold of textLock, so a reader waits until both are over. For a
// non-null text the result is the status of the conversion.
kvt_StatusE defaultAddrSet(DefaultAddr *d, const char *text)
{
    std::lock_guard<std::mutex> l(textLock);
    if (text == nullptr) {
        // Leaves text[0] at zero, which defaultAddrGet and examplePtpDefaultAddrsReset take as "no
        // text stored".
        memset(d->text, 0, sizeof d->text);
        unset(&d->addr);
        return KVT_OK;
    }
    kvt_OrvTextCopyCut(d->text, sizeof d->text, text);
    // Converts the text as kept, after the cut to 45 characters, not the caller's string.
    return kvt_PtpConvertIPv4ToPortAddress(d->text, &d->addr);
}

// A null addr is allowed when the caller only asks whether a text is stored. With KVT_FALSE the
// address is still written, so the result has to be checked before using it.
kvt_BooleanE defaultAddrGet(const DefaultAddr *d, kvt_PtpPortAddressS *addr)
{
    std::lock_guard<std::mutex> l(textLock);
    if (addr != nullptr)
        *addr = d->addr;
    return d->text[0] != '\0' ? KVT_TRUE : KVT_FALSE;
}

} // namespace

// A zero mask blocks nothing. To block Announce, messageType 11, the mask is 1 << 11 = 0x800.
std::atomic<uint32_t> examplePtpRxBlockMask{0};
std::atomic<uint32_t> examplePtpTxBlockMask{0};
std::atomic<uint32_t> examplePtpClockHandle{0xFFFFFFFFu};
std::atomic<uint32_t> examplePtpPortHandle{0xFFFFFFFFu};
std::atomic<uint32_t> examplePtpStreamHandle{0xFFFFFFFFu};

/* ---- Accessors ----------------------------------------------------------------------------- */
uint32_t examplePtpTwoStepFlagGet(void)
{
    return twoStepFlag.load();
}

kvt_StatusE examplePtpTwoStepFlagSet(uint32_t flag)
{
    twoStepFlag.store(flag);
    return KVT_OK;
}

uint32_t examplePtpEgressClassWhenLockedGet(void)
{
    return egressClassWhenLocked.load();
}

kvt_StatusE examplePtpEgressClassWhenLockedSet(uint32_t flag)
{
    egressClassWhenLocked.store(flag);
    return KVT_OK;
}

kvt_StatusE examplePtpProfileSet(uint32_t profile)
{
    // The count itself is refused, so the highest profile accepted is one below it.
    if (profile >= KVT_PTP_PROFILE_NUM)
        return KVT_PARAMETER_INVALID;
    profileId.store(profile);
    return KVT_OK;
}

uint32_t examplePtpProfileGet(void)
{
    return profileId.load();
}

kvt_StatusE examplePtpExclusiveFlag1Set(uint32_t flag)
{
    // Only the exact value 1 touches the other flag. Storing 0 does not raise flag 2, so both
    // flags may be 0 at once.
    exclusiveFlag1.store(flag);
    if (flag == 1)
        exclusiveFlag2.store(0);
    return KVT_OK;
}

uint32_t examplePtpExclusiveFlag1Get(void)
{
    return exclusiveFlag1.load();
}

kvt_StatusE examplePtpExclusiveFlag2Set(uint32_t flag)
{
    exclusiveFlag2.store(flag);
    if (flag == 1)
        exclusiveFlag1.store(0);
    return KVT_OK;
}

uint32_t examplePtpExclusiveFlag2Get(void)
{
    return exclusiveFlag2.load();
}

uint32_t examplePtpExclusiveFlag2Query(void)
{
    return exclusiveFlag2.load();
}

kvt_StatusE examplePtpExclusiveFlag2Select(uint32_t on)
{
    // Any nonzero value counts as on and is stored as 1, unlike in examplePtpExclusiveFlag2Set:
    // Select(5) stores 1 and clears flag 1, while Set(5) stores 5 and leaves flag 1 alone.
    if (on != 0) {
        exclusiveFlag2.store(1);
        exclusiveFlag1.store(0);
    } else {
        // Flag 1 keeps its value here; switching flag 2 off does not bring flag 1 back to 1.
        exclusiveFlag2.store(0);
    }
    return KVT_OK;
}

kvt_StatusE examplePtpPortOptionSet(uint32_t option)
{
    portOption.store(option);
    return KVT_OK;
}

uint32_t examplePtpPortOptionGet(void)
{
    return portOption.load();
}

kvt_StatusE examplePtpClockTypeSet(uint16_t type)
{
    clockType.store(type);
    return KVT_OK;
}

uint16_t examplePtpClockTypeGet(void)
{
    return clockType.load();
}

kvt_StatusE examplePtpInterfaceIndexSet(int32_t index)
{
    // Keeps the stored index usable for the name lookup: -1 for the custom name, otherwise a valid
    // row of the four-entry table.
    if (index < EXAMPLE_PTP_IF_INDEX_MIN || index > EXAMPLE_PTP_IF_INDEX_MAX)
        return KVT_PARAMETER_INVALID;
    interfaceIndex.store(index);
    return KVT_OK;
}

int32_t examplePtpInterfaceIndexGet(void)
{
    return interfaceIndex.load();
}

kvt_StatusE examplePtpInterfaceNameSet(const char *name)
{
    // Refused before the lock is taken, so the earlier name stays.
    KVT_CHECK_POINTER(name);
    std::lock_guard<std::mutex> l(textLock);
    kvt_OrvTextCopyCut(customName, sizeof customName, name);
    return KVT_OK;
}

void examplePtpInterfaceTableInit(void)
{
    static const char *const NAMES[EXAMPLE_PTP_IF_TABLE_SIZE] = {"eth6", "eth7", "eth8", "eth9"};
    for (uint32_t i = 0; i < EXAMPLE_PTP_IF_TABLE_SIZE; i++) {
        {
            // Held for one row at a time, which keeps the print outside the lock. A reader running
            // meanwhile may find some rows filled and others still empty.
            std::lock_guard<std::mutex> l(textLock);
            kvt_OrvTextCopyCut(interfaceTable[i], sizeof interfaceTable[i], NAMES[i]);
        }
        printf("Intializing 10G interace[%d] %s\n", static_cast<int>(i), NAMES[i]);
    }
}

/* The names are fixed-size arrays that live for the process; a reader gets
 * the array itself, as the callers keep the pointer only while they use it. */
const char *kvt_GetExampleInterfaceStr(int32_t index)
{
    // Must be handled apart from the rows, since -1 is no array index. The pointer shows later
    // changes of the name; examplePtpExampleIfNameGet gives a copy that does not.
    if (index == EXAMPLE_PTP_IF_INDEX_MIN)
        return customName;
    if (index >= 0 && index <= EXAMPLE_PTP_IF_INDEX_MAX)
        return interfaceTable[index];
    // An index such as 4 or -2 ends here. The caller gets an empty string, not a null pointer, and
    // can print it without a test.
    kvt_ErrorReport(KVT_ERROR_SEVERITY_ERROR, "kvt_GetExampleInterfaceStr() - returning NULL string!",
                    "kvt_ExamplePtpGlobals", KVT_STR(__LINE__));
    return emptyName;
}

void examplePtpExampleIfNameGet(char *out, uint32_t size)
{
    if (out == nullptr || size == 0)
        return;
    // Loaded once, so the range tests and the row access agree even if another thread sets a new
    // index in between.
    const int32_t index = interfaceIndex.load();
    std::lock_guard<std::mutex> l(textLock);
    if (index == EXAMPLE_PTP_IF_INDEX_MIN)
        kvt_OrvTextCopyCut(out, size, customName);
    else if (index >= 0 && index <= EXAMPLE_PTP_IF_INDEX_MAX)
        kvt_OrvTextCopyCut(out, size, interfaceTable[index]);
    else
        out[0] = '\0';
}

kvt_StatusE examplePtpAuxFlagSet(uint32_t flag)
{
    auxFlag.store(flag);
    return KVT_OK;
}

uint32_t examplePtpAuxFlagGet(void)
{
    return auxFlag.load();
}

kvt_StatusE examplePtpAuxWordSet(uint32_t word)
{
    auxWord.store(word);
    return KVT_OK;
}

uint32_t examplePtpAuxWordGet(void)
{
    return auxWord.load();
}

kvt_StatusE examplePtpAuxIndexSet(int32_t index)
{
    // Same bounds as the interface index but a separate word: it has no effect on which interface
    // name is returned.
    if (index < EXAMPLE_PTP_IF_INDEX_MIN || index > EXAMPLE_PTP_IF_INDEX_MAX)
        return KVT_PARAMETER_INVALID;
    auxIndex.store(index);
    return KVT_OK;
}

int32_t examplePtpAuxIndexGet(void)
{
    return auxIndex.load();
}

kvt_StatusE examplePtpAuxByteSet(uint8_t value)
{
    auxByte.store(value);
    return KVT_OK;
}

uint8_t examplePtpAuxByteGet(void)
{
    return auxByte.load();
}

/* ---- Settings of our own ----------------------------------------------------------------- */
kvt_StatusE examplePtpDelayMechanismSet(uint32_t mechanism)
{
    // The accepted values 1, 2 and 0xFE are not contiguous, so each is compared by itself; 3 is
    // refused.
    if (mechanism != KVT_PTP_DELAY_MECHANISM_E2E && mechanism != KVT_PTP_DELAY_MECHANISM_P2P &&
        mechanism != KVT_PTP_DELAY_MECHANISM_DISABLED)
        return KVT_PARAMETER_INVALID;
    delayMechanism.store(mechanism);
    return KVT_OK;
}

uint32_t examplePtpDelayMechanismGet(void)
{
    return delayMechanism.load();
}

kvt_StatusE examplePtpAnnounceDefaultsSet(int8_t interval, uint8_t timeout)
{
    logAnnounceInterval.store(interval);
    announceReceiptTimeout.store(timeout);
    return KVT_OK;
}

int8_t examplePtpLogAnnounceIntervalGet(void)
{
    return logAnnounceInterval.load();
}

uint8_t examplePtpAnnounceReceiptTimeoutGet(void)
{
    return announceReceiptTimeout.load();
}

void examplePtpRxBlockMaskSet(uint32_t mask)
{
    // Replaces the whole mask. To block one more type, pass the old bits along with the new one.
    examplePtpRxBlockMask.store(mask);
}

void examplePtpTxBlockMaskSet(uint32_t mask)
{
    examplePtpTxBlockMask.store(mask);
}

/* ---- Default addresses ------------------------------------------------------------------- */
kvt_StatusE examplePtpDefaultLocalAddrSet(const char *text)
{
    return defaultAddrSet(&defaultLocal, text);
}

kvt_StatusE examplePtpDefaultDestAddrSet(const char *text)
{
    return defaultAddrSet(&defaultDest, text);
}

kvt_BooleanE examplePtpDefaultLocalAddrGet(kvt_PtpPortAddressS *addr)
{
    return defaultAddrGet(&defaultLocal, addr);
}

kvt_BooleanE examplePtpDefaultDestAddrGet(kvt_PtpPortAddressS *addr)
{
    return defaultAddrGet(&defaultDest, addr);
}

// An address with a stored text is kept, so a default set before the environment starts survives
// this call.
void examplePtpDefaultAddrsReset(void)
{
    std::lock_guard<std::mutex> l(textLock);
    for (DefaultAddr *d : {&defaultLocal, &defaultDest})
        if (d->text[0] == '\0')
            unset(&d->addr);
}

/* ---- Linux interface of the next socket -------------------------------------------------- */
void examplePtpLinuxIntfNameSet(const char *name)
{
    std::lock_guard<std::mutex> l(textLock);
    // A null name is stored as the empty string, which clears any earlier choice.
    kvt_OrvTextCopyCut(linuxIntfName, sizeof linuxIntfName, name != nullptr ? name : "");
}

void examplePtpLinuxIntfNameGet(char *out, uint32_t size)
{
    // With size 0 there is no room even for the terminator, so out is left untouched.
    if (out == nullptr || size == 0)
        return;
    std::lock_guard<std::mutex> l(textLock);
    kvt_OrvTextCopyCut(out, size, linuxIntfName);
}
