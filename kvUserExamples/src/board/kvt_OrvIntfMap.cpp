/*
 * Keeps the global interface table and answers lookups by Linux name, user name or interface id.
 * The name lookups share one scan that returns an index, from which the getters read a single
 * field. Scans run from index 0 and end at the first empty name, so entries must be packed without
 * gaps. No lock is taken: the table has to be filled before other threads use it, and only the
 * link status is accessed atomically.
 */
#include "kvt_OrvIntfMap.h"

#include <atomic>
#include <cstring>
#include <string_view>

#include "kvt_OrvText.h"

OrvIntfMapEntryS OrvIntfMapTbl[KVT_ORV_INTF_MAP_ENTRIES];

namespace {

/* Which name field a scan compares; the scan also stops at the first entry
 * whose field is empty. */
enum class Key { Linux, User };

std::string_view keyOf(const OrvIntfMapEntryS &e, Key key)
{
    return key == Key::Linux ? kvt_OrvField(e.linuxIntfName) : kvt_OrvField(e.usrIntfName);
}

// With duplicate names the lowest index wins. An empty wanted name finds nothing, because the scan
// ends at an empty field before comparing it.
int indexOf(const char *name, Key key)
{
    if (name == nullptr)
        return -1;
    const std::string_view wanted(name);
    for (uint32_t i = 0; i < KVT_ORV_INTF_MAP_ENTRIES; ++i) {
        const std::string_view have = keyOf(OrvIntfMapTbl[i], key);
        if (have.empty())
            break;
        if (have == wanted)
            return static_cast<int>(i);
    }
    return -1;
}

OrvIntfMapEntryS *entryOf(const char *linuxName)
{
    const int i = indexOf(linuxName, Key::Linux);
    return i < 0 ? nullptr : &OrvIntfMapTbl[i];
}

} // namespace

int OrvIntfMapIndexByLinuxName(const char *linuxName)
{
    return indexOf(linuxName, Key::Linux);
}

int OrvIntfMapIndexByUserName(const char *usrName)
{
    return indexOf(usrName, Key::User);
}

char *OrvIntfMapLinuxNameGet(int32_t bllId)
{
    for (auto &e : OrvIntfMapTbl) {
        // Needed because a cleared entry has bllId 0 and would otherwise answer a search for id 0.
        if (kvt_OrvField(e.usrIntfName).empty())
            break;
        // The result points into the table, not to a copy, so its text changes when the entry is
        // set again or the map is cleared.
        if (e.bllId == bllId)
            return e.linuxIntfName;
    }
    return nullptr;
}

int32_t OrvIntfMapBllIdGet(const char *linuxName)
{
    const OrvIntfMapEntryS *e = entryOf(linuxName);
    return e == nullptr ? -1 : e->bllId;
}

int32_t OrvIntfMapBllIdByUserNameGet(const char *usrName)
{
    const int i = indexOf(usrName, Key::User);
    return i < 0 ? -1 : OrvIntfMapTbl[i].bllId;
}

int OrvIntfMapLinkStatusSet(const char *linuxName, uint32_t value)
{
    OrvIntfMapEntryS *e = entryOf(linuxName);
    if (e == nullptr)
        return 1;
    /* The socket layer reads it from other threads. */
    std::atomic_ref<uint32_t>(e->linkStatus).store(value, std::memory_order_relaxed);
    return 0;
}

uint32_t OrvIntfMapLinkStatusGet(const char *linuxName)
{
    // The entry is taken non-const because the atomic reference is made on a plain uint32_t. A
    // result of 0 means either a stored 0 or no such entry.
    OrvIntfMapEntryS *e = entryOf(linuxName);
    return e == nullptr ? 0 : std::atomic_ref<uint32_t>(e->linkStatus).load(std::memory_order_relaxed);
}

int32_t OrvIntfMapDpllRefInputGet(const char *linuxName)
{
    const OrvIntfMapEntryS *e = entryOf(linuxName);
    // An entry may itself store -1, as the fixture's LAG does, so -1 does not prove that the name
    // is unknown.
    return e == nullptr ? -1 : e->dpllRefInput;
}

int32_t OrvIntfMapPriorityGet(const char *linuxName)
{
    const OrvIntfMapEntryS *e = entryOf(linuxName);
    // Widening the unsigned byte keeps 255 as 255, so a stored priority never looks like the -1
    // for a missing entry.
    return e == nullptr ? -1 : static_cast<int32_t>(e->priority);
}

int32_t OrvIntfMapIntfTypeGet(const char *linuxName)
{
    const OrvIntfMapEntryS *e = entryOf(linuxName);
    return e == nullptr ? -1 : static_cast<int32_t>(e->intfType);
}

OrvIntfMapEntryS *OrvIntfMapEntryGet(const char *linuxName)
{
    return entryOf(linuxName);
}

void OrvIntfMapClear(void)
{
    // Zeroed names are empty names, so every later scan ends at index 0.
    memset(OrvIntfMapTbl, 0, sizeof OrvIntfMapTbl);
}

// Gaps are not refused: an entry set at index 5 while index 3 is empty is stored, but lookups stop
// at 3 and never see it.
kvt_StatusE OrvIntfMapEntrySet(uint32_t index, const char *usrName, const char *linuxName, int32_t bllId,
                               int8_t intfType, int32_t dpllRefInput, uint8_t priority)
{
    if (usrName == nullptr || linuxName == nullptr)
        return KVT_INVALID_POINTER;
    if (index >= KVT_ORV_INTF_MAP_ENTRIES || !kvt_OrvTextFits(usrName, KVT_ORV_INTF_NAME_LEN) ||
        !kvt_OrvTextFits(linuxName, KVT_ORV_INTF_NAME_LEN))
        return KVT_PARAMETER_INVALID;
    // Built aside and assigned in one go after the checks; the zeroed start also resets linkStatus
    // when an entry is replaced.
    OrvIntfMapEntryS e{};
    kvt_OrvTextCopy(e.usrIntfName, usrName);
    kvt_OrvTextCopy(e.linuxIntfName, linuxName);
    e.bllId = bllId;
    e.intfType = intfType;
    e.dpllRefInput = dpllRefInput;
    e.priority = priority;
    OrvIntfMapTbl[index] = e;
    return KVT_OK;
}
