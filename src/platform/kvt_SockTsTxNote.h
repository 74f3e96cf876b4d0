/* Egress stamps that the sender does not wait for.
 *
 * A thread that sends an event message on a time-stamping socket reads
 * the socket's error queue once, without waiting, right after the send:
 * with software stamps the copy is normally there already. When it is not,
 * the sender notes the socket here and returns. The note's descriptor (an
 * eventfd) sits in the receive thread's poll set; woken by it, the receive
 * thread takes the noted sockets and watches each for its error queue
 * (POLLERR) until the stamp has come or KVT_SOCK_TS_TX_NOTE_WAIT_MS have
 * passed, handing what it reads to the engine's egress stamp entry
 * (kvt_RetrieveSotxHWTimestamp with MSG_ERRQUEUE). Nobody sleeps in small
 * steps for a stamp. */
#ifndef KVT_SOCK_TS_TX_NOTE_H
#define KVT_SOCK_TS_TX_NOTE_H

#include <cstdint>
#include <mutex>

#include "kvt_OsSockTs.h"
#include "kvt_Status.h"

constexpr uint32_t KVT_SOCK_TS_TX_NOTE_SLOTS = 32;
constexpr int KVT_SOCK_TS_TX_NOTE_WAIT_MS = 100;

struct kvt_SockTsTxNoteS {
    int fd = -1; /* eventfd, non-blocking; -1 while closed */
    std::mutex lock;
    uint32_t count = 0;                               /* under lock */
    examplePtpSocketTblEntryS noted[KVT_SOCK_TS_TX_NOTE_SLOTS]{}; /* under lock; one per socket */
};

/* Creates the note's descriptor. KVT_OK; KVT_ERROR when the system has no
 * eventfd for it; KVT_MULTIPLE_INIT_ATTEMPT when it is open already;
 * KVT_INVALID_POINTER for NULL. */
kvt_StatusE kvt_SockTsTxNoteOpen(kvt_SockTsTxNoteS *note);

/* Closes the descriptor and forgets the noted sockets (NULL: nothing). */
void kvt_SockTsTxNoteClose(kvt_SockTsTxNoteS *note);

/* After a send of an event message on entry's socket: reads its error queue
 * once without waiting; when no stamp was there, notes the entry (once per
 * socket) and wakes the receive thread. KVT_OK (read or noted);
 * KVT_TABLE_FULL when the note has no room (the stamp is then left to the
 * engine's time-out); KVT_NOT_INITIALISED for a closed note;
 * KVT_INVALID_POINTER for NULL. */
kvt_StatusE kvt_SockTsTxNoteSent(kvt_SockTsTxNoteS *note, const examplePtpSocketTblEntryS *entry);

/* In the receive thread, when the note's descriptor is readable: clears
 * it and moves the noted entries into out (at most max); the number moved.
 * Entries that did not fit stay noted and keep the descriptor readable. */
uint32_t kvt_SockTsTxNoteTake(kvt_SockTsTxNoteS *note, examplePtpSocketTblEntryS *out, uint32_t max);

/* Reads what the entry's error queue holds now (at most 64 copies); true
 * when a stamp (or any copy) was read, so the socket needs no more
 * watching. An error reported with nothing queued, the socket's pending
 * error, is taken (SO_ERROR) so that the socket stops reporting it. */
bool kvt_SockTsTxNoteDrain(const examplePtpSocketTblEntryS *entry);

#endif
