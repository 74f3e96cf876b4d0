#include "kvt_SockTsTxNote.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

kvt_StatusE kvt_SockTsTxNoteOpen(kvt_SockTsTxNoteS *note)
{
    if (note == nullptr)
        return KVT_INVALID_POINTER;
    std::lock_guard<std::mutex> guard(note->lock);
    if (note->fd >= 0)
        return KVT_MULTIPLE_INIT_ATTEMPT;
    note->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    note->count = 0;
    return note->fd >= 0 ? KVT_OK : KVT_ERROR;
}

void kvt_SockTsTxNoteClose(kvt_SockTsTxNoteS *note)
{
    if (note == nullptr)
        return;
    std::lock_guard<std::mutex> guard(note->lock);
    if (note->fd >= 0)
        close(note->fd);
    note->fd = -1;
    note->count = 0;
}

namespace {

enum class ErrQueueRead { Read, Empty, Failed };

/* One read of the error queue without waiting. An empty queue is the
 * read's result 0 with EAGAIN, a failed read -1; a stray EAGAIN after a
 * read only makes the receive thread look once more. */
ErrQueueRead errQueueReadOnce(const examplePtpSocketTblEntryS *entry)
{
    errno = 0;
    const int read = kvt_RetrieveSotxHWTimestamp(entry, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (read == 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return ErrQueueRead::Empty;
    return read == -1 ? ErrQueueRead::Failed : ErrQueueRead::Read;
}

} // namespace

bool kvt_SockTsTxNoteDrain(const examplePtpSocketTblEntryS *entry)
{
    if (entry == nullptr)
        return false;
    /* Bounded, so that a socket that keeps reporting an error never holds
     * the receive thread. */
    constexpr int MAX_READS = 64;
    bool read = false;
    for (int n = 0; n < MAX_READS; n++) {
        pollfd p{entry->fd, 0, 0};
        if (poll(&p, 1, 0) <= 0 || (p.revents & POLLERR) == 0)
            return read;
        const ErrQueueRead r = errQueueReadOnce(entry);
        if (r == ErrQueueRead::Read) {
            read = true;
            continue;
        }
        /* An error reported with nothing queued is the socket's pending
         * error (an interface gone down, an ICMP refusal): taken here, or
         * the socket stays readable for errors for good. */
        if (r == ErrQueueRead::Empty) {
            int pending = 0;
            socklen_t len = sizeof pending;
            getsockopt(entry->fd, SOL_SOCKET, SO_ERROR, &pending, &len);
        }
        return read;
    }
    return read;
}

kvt_StatusE kvt_SockTsTxNoteSent(kvt_SockTsTxNoteS *note, const examplePtpSocketTblEntryS *entry)
{
    if (note == nullptr || entry == nullptr)
        return KVT_INVALID_POINTER;
    /* One read straight away: a software stamp is on the error queue when
     * the send returns, so no poll first and none after (a stamp of an
     * earlier send that came late is the receive thread's, or the next
     * send's). */
    if (errQueueReadOnce(entry) == ErrQueueRead::Read)
        return KVT_OK;
    std::lock_guard<std::mutex> guard(note->lock);
    if (note->fd < 0)
        return KVT_NOT_INITIALISED;
    bool known = false;
    for (uint32_t i = 0; i < note->count && !known; i++)
        known = note->noted[i].fd == entry->fd;
    if (!known) {
        if (note->count >= KVT_SOCK_TS_TX_NOTE_SLOTS)
            return KVT_TABLE_FULL;
        note->noted[note->count++] = *entry;
    }
    const uint64_t one = 1;
    const ssize_t rc = write(note->fd, &one, sizeof one);
    (void)rc; /* a full counter is readable already */
    return KVT_OK;
}

uint32_t kvt_SockTsTxNoteTake(kvt_SockTsTxNoteS *note, examplePtpSocketTblEntryS *out, uint32_t max)
{
    if (note == nullptr || out == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(note->lock);
    if (note->fd < 0)
        return 0;
    uint64_t value = 0;
    const ssize_t rc = read(note->fd, &value, sizeof value);
    (void)rc;
    const uint32_t n = note->count < max ? note->count : max;
    for (uint32_t i = 0; i < n; i++)
        out[i] = note->noted[i];
    for (uint32_t i = n; i < note->count; i++)
        note->noted[i - n] = note->noted[i];
    note->count -= n;
    if (note->count != 0) {
        const uint64_t one = 1;
        const ssize_t again = write(note->fd, &one, sizeof one);
        (void)again;
    }
    return n;
}
