/* Circular doubly linked lists with the link embedded in the member.
 *
 * A list is a head link; a head that links to itself is an empty list. A
 * member carries a kvt_DListS inside its own record (clocks in the node's
 * clock list, ports in their clock's port list, streams in their port's
 * stream list, PTP timers in their clock's timer list) and is recovered
 * from the link by the link's fixed place in the record
 * (kvt_DListEntry). A link whose prev or next is NULL is unlinked.
 *
 * The lists have no lock: every list is guarded by its owner's mutex. NULL
 * arguments are ignored (operations do nothing, tests answer FALSE). */
#ifndef KVT_DLIST_H
#define KVT_DLIST_H

#include <cstddef>
#include <cstdint>

#include "kvt_Status.h"

struct kvt_DListS {
    kvt_DListS *prev;
    kvt_DListS *next;
};

/* prev = next = NULL: an unlinked member, or a head that is not set up. */
void kvt_DListClear(kvt_DListS *node);

/* prev = next = head: an empty list. */
void kvt_DListInit(kvt_DListS *head);

/* node becomes head's next (the front of the list when head is the list
 * head). A head with a NULL pointer is first made an empty list. A node that
 * is still linked somewhere is unlinked first, so its old list stays whole. */
void kvt_DListInsertAfter(kvt_DListS *head, kvt_DListS *node);

/* node becomes ref's prev (the tail of the list when ref is the list head);
 * the same repair of a NULL head and of a linked node. */
void kvt_DListInsertBefore(kvt_DListS *ref, kvt_DListS *node);

/* A linked node: its neighbours are joined and the node is cleared. An
 * unlinked node: nothing. */
void kvt_DListUnlink(kvt_DListS *node);

/* Unlinks node only when it is linked and found by walking from head. */
void kvt_DListRemoveMember(kvt_DListS *head, kvt_DListS *node);

/* Both pointers non-NULL. */
kvt_BooleanE kvt_DListIsLinked(const kvt_DListS *node);

/* head's next is head itself (FALSE for a head that is not set up). */
kvt_BooleanE kvt_DListIsEmpty(const kvt_DListS *head);

/* node is linked and found by walking from head's next back to head. */
kvt_BooleanE kvt_DListIsMember(const kvt_DListS *head, const kvt_DListS *node);

/* The record of type T whose member link sits at offset `offset`:
 * kvt_DListEntry<kvt_PtpTimerS>(link, offsetof(kvt_PtpTimerS, link)). */
template <class T>
inline T *kvt_DListEntry(kvt_DListS *link, size_t offset)
{
    return link == nullptr ? nullptr : reinterpret_cast<T *>(reinterpret_cast<char *>(link) - offset);
}

#endif
