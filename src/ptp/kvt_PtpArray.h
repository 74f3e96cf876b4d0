/* Fixed-capacity record array: up to capacity equal-sized records in one
 * zeroed block, packed at the front in insertion order and found by a key
 * whose meaning belongs to the owner (match, and optionally init to fill a
 * new record). The table is part of its owner's object; only the block is
 * allocated. No locking of its own: owners call it under their lock. */
#ifndef KVT_PTP_ARRAY_H
#define KVT_PTP_ARRAY_H

#include <cstdint>
#include "kvt_Status.h"

/* Operations given by the owner, a constant table. */
struct kvt_PtpArrayTblOpsS {
    /* Optional: fills a newly added record from the key. */
    void (*init)(const void *key, void *entry, uint32_t index);
    /* Non-zero when the record belongs to the key. */
    int (*match)(const void *key, const void *entry);
};

struct kvt_PtpArrayTblS {
    uint16_t capacity;                /* records the block can hold */
    uint16_t count;                   /* records in use, packed at the front */
    uint32_t entrySize;               /* bytes per record */
    uint8_t *entries;                 /* capacity x entrySize bytes, or NULL */
    const kvt_PtpArrayTblOpsS *ops;
};

/* Largest capacity of a table. */
constexpr uint32_t KVT_PTP_ARRAY_TBL_MAX_CAPACITY = 0xFFFF;

/* Allocates the zeroed block and sets up the table with count 0.
 * KVT_INVALID_POINTER: table or ops NULL, or ops without match.
 * KVT_PARAMETER_INVALID: capacity 0 or above 0xFFFF, entrySize 0.
 * KVT_NO_MEMORY: the block cannot be allocated. Nothing is allocated on a
 * failure. */
kvt_StatusE kvt_PtpArrayTblCreate(uint32_t capacity, uint32_t entrySize, const kvt_PtpArrayTblOpsS *ops,
                                  kvt_PtpArrayTblS *table);

/* Frees the block; capacity and count become 0 and entries NULL. NULL table
 * or no block: nothing. */
void kvt_PtpArrayTblDestroy(kvt_PtpArrayTblS *table);

/* The record of the key: the first matching one as it is, else a new record
 * at index count (filled by init), else NULL when the table is full. */
void *kvt_PtpArrayTblAdd(kvt_PtpArrayTblS *table, const void *key);

/* The first matching record, or NULL. */
void *kvt_PtpArrayTblFind(const kvt_PtpArrayTblS *table, const void *key);

/* Removes the first matching record; later records move down by one. */
void kvt_PtpArrayTblRemove(kvt_PtpArrayTblS *table, const void *key);

/* Forgets every record (count 0); the block keeps its bytes. */
void kvt_PtpArrayTblClear(kvt_PtpArrayTblS *table);

/* The record at index (0..count-1), or NULL. */
void *kvt_PtpArrayTblEntryAt(const kvt_PtpArrayTblS *table, uint32_t index);

#endif
