/* Walks over a clock's ports and a port's streams, and the lock of the
 * clock that owns a port.
 *
 * fn gets each object in list order. The next link is read before fn runs,
 * so fn may unlink the object it was given. When fn returns bool, false
 * ends that walk. A list head that is not set up walks nothing. Run with
 * the clock mutex held (or while no other thread can change the lists). */
#ifndef KVT_PTP_WALK_H
#define KVT_PTP_WALK_H

#include <cstddef>
#include <type_traits>

#include "kvt_DList.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpStream.h"

template <class T, class Fn>
void kvt_PtpListWalk(const kvt_DListS *head, size_t linkOffset, Fn &&fn)
{
    if (kvt_DListIsLinked(head) != KVT_TRUE)
        return;
    for (kvt_DListS *link = head->next; link != nullptr && link != head;) {
        kvt_DListS *next = link->next;
        T *object = kvt_DListEntry<T>(link, linkOffset);
        if constexpr (std::is_same_v<std::invoke_result_t<Fn &, T *>, bool>) {
            if (!fn(object))
                return;
        } else {
            fn(object);
        }
        link = next;
    }
}

/* fn(port) for each port of the clock. */
template <class Fn>
void kvt_PtpClockPortsWalk(const kvt_PtpClockS *clock, Fn &&fn)
{
    kvt_PtpListWalk<kvt_PtpPortS>(&clock->portList, offsetof(kvt_PtpPortS, clockLink), fn);
}

/* fn(stream) for each stream of the port. */
template <class Fn>
void kvt_PtpPortStreamsWalk(const kvt_PtpPortS *port, Fn &&fn)
{
    kvt_PtpListWalk<kvt_PtpStreamS>(&port->streamList, offsetof(kvt_PtpStreamS, portLink), fn);
}

/* fn(stream) for each stream of each port of the clock. */
template <class Fn>
void kvt_PtpClockStreamsWalk(const kvt_PtpClockS *clock, Fn &&fn)
{
    kvt_PtpClockPortsWalk(clock, [&fn](kvt_PtpPortS *port) { kvt_PtpPortStreamsWalk(port, fn); });
}

/* Runs fn(port) with the mutex of the port's clock taken and gives it back
 * with fn's status. A bad handle is traced as kvt_PtpPortDataGet traces it
 * (KVT_PARAMETER_INVALID); a port deleted before the mutex was taken is
 * KVT_PARAMETER_INVALID too. */
template <class Fn>
kvt_StatusE kvt_PtpPortWithMutex(kvt_PtpPortHandleT portHandle, Fn &&fn)
{
    kvt_PtpPortS *port = nullptr;
    kvt_StatusE status = kvt_PtpPortDataGet(portHandle, &port);
    if (status != KVT_OK)
        return status;
    status = kvt_PtpPortLockByHandle(portHandle, &port);
    if (status == KVT_TABLE_ENTRY_NOT_FOUND)
        return KVT_PARAMETER_INVALID;
    if (status != KVT_OK)
        return status;
    return kvt_PtpClockMutexGive(port->clock, fn(port));
}

/* Takes the mutex of each clock of the node in turn and asks owns(clock),
 * which looks the object up again under that mutex; the first clock that
 * owns it stays locked and the result is KVT_OK. KVT_TABLE_ENTRY_NOT_FOUND
 * when no clock does; a mutex failure's status. An object is never read
 * before the mutex of its clock is held: it may be deleted meanwhile. */
template <class Owns>
kvt_StatusE kvt_PtpNodeOwnerLock(Owns &&owns)
{
    for (kvt_PtpClockHandleT c = 0; c < KVT_PTP_MAX_CLOCKS; ++c) {
        kvt_PtpClockS *clock = nullptr;
        const kvt_StatusE status = kvt_PtpClockLockIfAny(c, &clock);
        if (status == KVT_PARAMETER_INVALID)
            continue;
        if (status != KVT_OK)
            return status;
        if (owns(clock))
            return KVT_OK;
        kvt_PtpClockMutexGive(clock, KVT_OK);
    }
    return KVT_TABLE_ENTRY_NOT_FOUND;
}

#endif
