/*
 * Keeps fixed-size records in one allocated block, packed from index 0 without gaps and in the
 * order they were added. The table's ops decide what a key is: match finds a record by linear
 * search, and the optional init fills a new one. Create must come first and Destroy releases the
 * block; both set the count that bounds the search and the index access. Records are handed out as
 * pointers into the block, so they end with Destroy and may show another record after a Remove.
 */
#include "kvt_PtpArray.h"

#include <cstring>

#include "kvt_Error.h"
#include "kvt_OsMem.h"

namespace {

bool usable(const kvt_PtpArrayTblS *table)
{
    return table != nullptr && table->entries != nullptr && table->ops != nullptr && table->ops->match != nullptr;
}

uint8_t *recordAt(const kvt_PtpArrayTblS *table, uint32_t index)
{
    return table->entries + static_cast<size_t>(index) * table->entrySize;
}

/* Records in use, never more than the block holds. */
uint32_t inUse(const kvt_PtpArrayTblS *table)
{
    return table->count < table->capacity ? table->count : table->capacity;
}

/* Index of the first record of the key, or -1. */
int32_t findIndex(const kvt_PtpArrayTblS *table, const void *key)
{
    if (!usable(table))
        return -1;
    const uint32_t count = inUse(table);
    for (uint32_t i = 0; i < count; ++i)
        if (table->ops->match(key, recordAt(table, i)) != 0)
            return static_cast<int32_t>(i);
    return -1;
}

} // namespace

kvt_StatusE kvt_PtpArrayTblCreate(uint32_t capacity, uint32_t entrySize, const kvt_PtpArrayTblOpsS *ops,
                                  kvt_PtpArrayTblS *table)
{
    KVT_CHECK_POINTER(table);
    KVT_CHECK_POINTER(ops);
    KVT_CHECK_POINTER(ops->match);
    if (capacity == 0 || capacity > KVT_PTP_ARRAY_TBL_MAX_CAPACITY || entrySize == 0)
        return KVT_PARAMETER_INVALID;
    // Create does not look at an earlier block, so a table in use has to be destroyed first.
    void *block = osCalloc(capacity, entrySize);
    if (block == nullptr)
        return KVT_NO_MEMORY;
    table->capacity = static_cast<uint16_t>(capacity);
    table->count = 0;
    table->entrySize = entrySize;
    table->entries = static_cast<uint8_t *>(block);
    table->ops = ops;
    return KVT_OK;
}

void kvt_PtpArrayTblDestroy(kvt_PtpArrayTblS *table)
{
    if (table == nullptr || table->entries == nullptr)
        return;
    osFree(table->entries);
    // The cleared pointer makes a second Destroy do nothing and the other operations find nothing.
    table->entries = nullptr;
    table->capacity = 0;
    table->count = 0;
}

void *kvt_PtpArrayTblAdd(kvt_PtpArrayTblS *table, const void *key)
{
    if (!usable(table))
        return nullptr;
    const int32_t found = findIndex(table, key);
    // Adding a key twice returns the existing record unchanged, without calling init, even when
    // the table is full.
    if (found >= 0)
        return recordAt(table, static_cast<uint32_t>(found));
    if (table->count >= table->capacity)
        return nullptr;
    const uint32_t index = table->count;
    uint8_t *record = recordAt(table, index);
    // A reused slot still holds its old bytes, so init has to set every field that matters.
    if (table->ops->init != nullptr)
        table->ops->init(key, record, index);
    table->count = static_cast<uint16_t>(index + 1);
    return record;
}

void *kvt_PtpArrayTblFind(const kvt_PtpArrayTblS *table, const void *key)
{
    const int32_t found = findIndex(table, key);
    return found >= 0 ? recordAt(table, static_cast<uint32_t>(found)) : nullptr;
}

void kvt_PtpArrayTblRemove(kvt_PtpArrayTblS *table, const void *key)
{
    const int32_t found = findIndex(table, key);
    if (found < 0)
        return;
    const uint32_t index = static_cast<uint32_t>(found);
    const uint32_t after = inUse(table) - index - 1;
    // Closes the gap: removing index 1 of 4 moves 2 records down. The areas overlap, hence
    // memmove.
    if (after != 0)
        memmove(recordAt(table, index), recordAt(table, index + 1), static_cast<size_t>(after) * table->entrySize);
    table->count = static_cast<uint16_t>(inUse(table) - 1);
}

void kvt_PtpArrayTblClear(kvt_PtpArrayTblS *table)
{
    if (table != nullptr)
        table->count = 0;
}

void *kvt_PtpArrayTblEntryAt(const kvt_PtpArrayTblS *table, uint32_t index)
{
    if (table == nullptr || table->entries == nullptr || index >= table->count || index >= table->capacity)
        return nullptr;
    return recordAt(table, index);
}
