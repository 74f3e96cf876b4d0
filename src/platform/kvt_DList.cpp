/*
 * Splices links into and out of circular lists and walks them to test membership. Both inserts
 * repair the head, unlink the node from its old list, and only then read the neighbours to join.
 * Unlinking clears the node, so its NULL pointers mark it as free for later calls.
 */
#include "kvt_DList.h"

namespace {

/* A head with a NULL pointer becomes an empty list before anything is
 * linked to it. */
void repairHead(kvt_DListS *head)
{
    if (head->prev == nullptr || head->next == nullptr)
        kvt_DListInit(head);
}

/* Links node between prev and next, which are neighbours. */
void linkBetween(kvt_DListS *node, kvt_DListS *prev, kvt_DListS *next)
{
    // In an empty list prev and next are both the head, so the head ends up pointing at node both
    // ways.
    node->prev = prev;
    node->next = next;
    prev->next = node;
    next->prev = node;
}

} // namespace

void kvt_DListClear(kvt_DListS *node)
{
    if (node == nullptr)
        return;
    node->prev = nullptr;
    node->next = nullptr;
}

void kvt_DListInit(kvt_DListS *head)
{
    if (head == nullptr)
        return;
    head->prev = head;
    head->next = head;
}

void kvt_DListInsertAfter(kvt_DListS *head, kvt_DListS *node)
{
    if (head == nullptr || node == nullptr || head == node)
        return;
    repairHead(head);
    kvt_DListUnlink(node);
    // head->next is read after the unlink. If node was already first, an earlier read would give
    // node itself and link it to itself.
    linkBetween(node, head, head->next);
}

void kvt_DListInsertBefore(kvt_DListS *ref, kvt_DListS *node)
{
    if (ref == nullptr || node == nullptr || ref == node)
        return;
    repairHead(ref);
    kvt_DListUnlink(node);
    linkBetween(node, ref->prev, ref);
}

void kvt_DListUnlink(kvt_DListS *node)
{
    if (kvt_DListIsLinked(node) != KVT_TRUE)
        return;
    node->prev->next = node->next;
    node->next->prev = node->prev;
    // Clearing last makes a second unlink do nothing.
    kvt_DListClear(node);
}

void kvt_DListRemoveMember(kvt_DListS *head, kvt_DListS *node)
{
    if (kvt_DListIsMember(head, node) == KVT_TRUE)
        kvt_DListUnlink(node);
}

kvt_BooleanE kvt_DListIsLinked(const kvt_DListS *node)
{
    return node != nullptr && node->prev != nullptr && node->next != nullptr ? KVT_TRUE : KVT_FALSE;
}

kvt_BooleanE kvt_DListIsEmpty(const kvt_DListS *head)
{
    return head != nullptr && head->next == head ? KVT_TRUE : KVT_FALSE;
}

kvt_BooleanE kvt_DListIsMember(const kvt_DListS *head, const kvt_DListS *node)
{
    if (head == nullptr || node == head || kvt_DListIsLinked(node) != KVT_TRUE || kvt_DListIsLinked(head) != KVT_TRUE)
        return KVT_FALSE;
    // The walk costs time in proportion to the list length, and also ends at a NULL next.
    for (const kvt_DListS *p = head->next; p != nullptr && p != head; p = p->next)
        if (p == node)
            return KVT_TRUE;
    return KVT_FALSE;
}
