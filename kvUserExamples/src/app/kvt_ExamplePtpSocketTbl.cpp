/* The socket table, the receive environment and the receive task
 * "kvPtpRxTask". */
#include "kvt_ExamplePtpSocketTbl.h"

#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "kvt_Error.h"
#include "kvt_ExamplePtpAddrText.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_OsMem.h"
#include "kvt_OsMsgQ.h"
#include "kvt_OsSema.h"
#include "kvt_OsTask.h"
#include "kvt_PtpClockTask.h"
#include "kvt_PtpMsg.h"
#include "kvt_Trace.h"

namespace {

// Keeps a fixed table of PTP socket descriptors and runs the task that selects on them, reads
// their packets and egress stamps, and closes them. An entry goes from FREE to RESERVED, gets its
// descriptor, is armed to IN_USE, and is later RELEASED until a sweep frees it. While the receive
// task runs, a release only marks the entry, and the task closes the descriptor between two waits.
// The table has its own lock; envLock guards the task, mutex and queue ids and is taken before the
// table lock where both are held. Packets can also be handed in directly through the two message
// entries at the end.
enum class State : uint8_t { FREE, RESERVED, IN_USE, RELEASED };

struct Table {
    std::mutex lock;
    std::array<examplePtpSocketTblEntryS, EXAMPLE_PTP_SOCKET_TBL_SIZE> entry{};
    // Runs parallel to entry: state[i] decides whether entry[i] means anything. Value
    // initialisation gives FREE, the first enumerator, so the table starts empty.
    std::array<State, EXAMPLE_PTP_SOCKET_TBL_SIZE> state{};
    // Indexed by the descriptor number itself, so each access needs a number from 0 to FD_SETSIZE
    // - 1; inWaitRange checks that.
    std::array<int32_t, FD_SETSIZE> companion{};
    /* Changes with every change of a descriptor's companion: what the
     * receive task watches is still the companion it noted only while the
     * generation is the one it noted with (a companion closed and its number
     * taken again, by another companion or by the same descriptor's, reads
     * as another). */
    std::array<uint32_t, FD_SETSIZE> companionGen{};
    /* The companion the receive task reads now, outside the lock; closed by
     * the task after the read when it was replaced meanwhile, so that its
     * number cannot be taken again under the read. */
    int32_t companionInRead = -1;
    // Set by companionReplace when it meets the companion being read, and consumed by
    // awaitedDrain, which then does the close. Both work under the lock.
    bool closeAfterRead = false;
    bool taskRunning = false; /* the receive task closes released descriptors */

    // Zero is a valid descriptor number, so an empty slot has to be -1; a zeroed array would name
    // descriptor 0 as everybody's companion.
    Table() { companion.fill(-1); }
};
Table tbl;

/* The receive environment. */
std::mutex envLock;
OsTaskIdT rxTask = nullptr;
// The receive task holds this mutex from its start until it has closed the table, so whoever gets
// it in examplePtpSocketEnvClose knows that the task has left its loop.
OsSemaIdT rxMutex = nullptr;
OsMsgQIdT rxQueue = nullptr;
uint8_t *rxBuffer = nullptr;
/* Egress stamps of companions that the sender did not find: open while the
 * receive environment is, the receive task watches its descriptor. */
kvt_SockTsTxNoteS txNote;

std::array<std::atomic<uint32_t>, EXAMPLE_PTP_LINK_FD_MAX> linkDownCount{};
// Makes examplePtpLinkDownCountsFirstClear work once per process; nothing here sets it back.
std::atomic<bool> linkDownCleared{false};

// FD_SET and FD_ISSET index a fixed bit array and do not check the number. With an FD_SETSIZE of
// 1024, descriptor 1023 passes and 1024 does not, although the system may well hand out 1024.
bool inWaitRange(int32_t fd)
{
    return fd >= 0 && fd < FD_SETSIZE;
}

// Reserved and released entries do not count: the first may have no descriptor yet, the second is
// only waiting for its close. The caller holds the table lock.
bool live(size_t i)
{
    return tbl.state[i] == State::IN_USE;
}

/* Any entry in use or reserved still holds the descriptor. Lock held. */
bool fdHeld(int32_t fd)
{
    // RESERVED counts too, because examplePtpTblSetFd stores the descriptor before
    // examplePtpTblArm puts the entry in use. Without it a sweep could close a descriptor that is
    // just being set up.
    for (size_t i = 0; i < tbl.entry.size(); i++)
        if ((tbl.state[i] == State::IN_USE || tbl.state[i] == State::RESERVED) && tbl.entry[i].fd == fd)
            return true;
    return false;
}

/* Puts companion in place of descriptor fd's, closing the one it had
 * (after the receive task's read when it reads it now). Lock held. */
void companionReplace(int32_t fd, int32_t companion)
{
    // The caller must have checked fd with inWaitRange, as it is used as an index here. Passing -1
    // as companion only removes the old one.
    const int32_t old = tbl.companion[fd];
    // Setting the same companion again must change nothing: going on would close the very
    // descriptor that stays in the table.
    if (old == companion)
        return;
    if (old >= 0) {
        // The task reads this companion without the lock. Closing it now would free its number for
        // the next open, and the read could then land on a foreign descriptor.
        if (old == tbl.companionInRead)
            tbl.closeAfterRead = true;
        else
            close(old);
    }
    tbl.companion[fd] = companion;
    // The generation moves even when the new number equals an earlier one. Companion 9 at
    // generation 3, removed (4) and set to 9 again (5), no longer matches a note taken at 3.
    tbl.companionGen[fd]++;
}

/* Closes a descriptor and its transmit companion. Lock held. */
void fdClose(int32_t fd)
{
    // A reserved entry that never got its descriptor holds -1, and there is nothing to close for
    // it.
    if (fd < 0)
        return;
    // Emptying the companion slot along with the close keeps a later descriptor that gets the same
    // number from inheriting the old companion.
    if (inWaitRange(fd))
        companionReplace(fd, -1);
    close(fd);
}

/* Frees the released entries, closing each descriptor no entry holds any
 * longer (once, however many entries shared it). Lock held. */
uint32_t sweepReleased()
{
    uint32_t closed = 0;
    for (size_t i = 0; i < tbl.entry.size(); i++) {
        if (tbl.state[i] != State::RELEASED)
            continue;
        const int32_t fd = tbl.entry[i].fd;
        // The entry is freed before the search below, so that it does not find itself and take
        // itself for another holder.
        tbl.state[i] = State::FREE;
        tbl.entry[i].refCount = 0;
        tbl.entry[i].owner = nullptr;
        bool again = false;
        // The close is left to the last released entry of the descriptor. If entries 2 and 5 are
        // both released with descriptor 7, entry 2 finds entry 5 and skips the close, and entry 5
        // finds none and closes 7 once. A second close could hit a number already in use again.
        for (size_t j = 0; j < tbl.entry.size(); j++)
            if (tbl.state[j] == State::RELEASED && tbl.entry[j].fd == fd)
                again = true;
        // An entry still in use or reserved keeps a shared descriptor open; the release of that
        // entry leads to the close later.
        if (!again && !fdHeld(fd)) {
            fdClose(fd);
            closed++;
        }
    }
    return closed;
}

/* Releases entry i. Lock held. */
void release(size_t i)
{
    // The descriptor number stays in the entry on purpose: sweepReleased needs it for the close.
    // Clearing the owner here means that the table no longer refers to the owner while the entry
    // waits for the sweep.
    tbl.entry[i].owner = nullptr;
    tbl.entry[i].refCount = 0;
    tbl.state[i] = State::RELEASED;
}

/* ---- The task's steps ------------------------------------------------------------------------ */

/* Handles the queue's messages; FALSE when told to stop. */
bool drainQueue()
{
    // A missing queue is reported but does not stop the task, which goes on serving its
    // descriptors.
    if (rxQueue == nullptr) {
        kvt_TraceAlways("PTP RX message queue does not exist.");
        return true;
    }
    examplePtpRxMsgS msg{};
    // Never waits, since the waiting is done in select. An empty queue, an error or a message
    // shorter than the structure ends the loop for this pass.
    while (osMsgQReceive(rxQueue, &msg, sizeof msg, OS_CANT_WAIT) >= static_cast<int>(sizeof msg)) {
        switch (msg.cmd) {
        case EXAMPLE_PTP_RX_CMD_END:
            // Ends the draining for this pass only. Messages behind this one stay queued until the
            // task comes round again.
            return true;
        case EXAMPLE_PTP_RX_CMD_ADD:
            /* The task waits on every descriptor of the table; an added one
             * is checked against the wait range. */
            if (!inWaitRange(msg.fd)) {
                kvt_TraceAlways("%s(): FD =%d outside the select range 0..%d, not set\n", kvt_W("examplePtpRxTask"),
                                kvt_W(msg.fd), kvt_W(FD_SETSIZE - 1));
                break;
            }
            // Nothing is stored here. The wait set is rebuilt from the table on every pass, so the
            // message merely gets the request traced; the entry itself is put in use by
            // examplePtpTblArm.
            kvt_TraceAlways("%s(): Setting FD =%d for select\n", kvt_W("examplePtpRxTask"), kvt_W(msg.fd));
            break;
        case EXAMPLE_PTP_RX_CMD_REMOVE:
            // Descriptor 0 is ignored along with the negative numbers.
            if (msg.fd > 0) {
                std::lock_guard<std::mutex> l(tbl.lock);
                /* One request releases one entry of the descriptor; the
                 * descriptor closes with the last one. */
                for (size_t i = 0; i < tbl.entry.size(); i++) {
                    // Only the first match is touched. With two entries in use for descriptor 7,
                    // each with a count of 1, the first request releases the first entry and 7
                    // stays open; the second request releases the other, and the sweep closes 7.
                    if (live(i) && tbl.entry[i].fd == msg.fd) {
                        // The test keeps a count of 0 from going below zero; such an entry is
                        // released at once.
                        if (tbl.entry[i].refCount > 0)
                            tbl.entry[i].refCount--;
                        if (tbl.entry[i].refCount == 0)
                            release(i);
                        break;
                    }
                }
                // Closing here is possible because this runs in the receive task itself, which is
                // not in select at this moment.
                sweepReleased();
                kvt_TraceAlways("%s(): Removing FD =%d from select\n", kvt_W("examplePtpRxTask"), kvt_W(msg.fd));
            }
            break;
        case EXAMPLE_PTP_RX_CMD_STOP:
            kvt_TraceAlways("%s(): Stopping PTP socket task\n", kvt_W("examplePtpRxTask"));
            return false;
        default:
            break;
        }
    }
    return true;
}

// Counts readings in a row that reported a data error, over all descriptors together: one entry
// read without that error sets it back to 0.
uint32_t zeroTsCount = 0; /* the task's own */

/* Reads one ready entry: its error queue, then its packet. */
void receiveEntry(const examplePtpSocketTblEntryS &e)
{
    kvt_TraceLog(KVT_TRACE_MOD_NETIF, 4, "examplePtpSocketRecvFrom: fd %d udpPort %d port %d stream %d", kvt_W(e.fd),
                 kvt_W(e.udpPort), kvt_W(e.portHandle), kvt_W(e.streamHandle));
    // Cleared so that the test below sees an error of this read and not one left by an earlier
    // call. The same is done before the second read.
    errno = 0;
    const int errStatus = kvt_RetrieveSotxHWTimestamp(&e, MSG_ERRQUEUE | MSG_DONTWAIT);
    // ENOMSG and EAGAIN only say that nothing is queued, which is normal, as select may have
    // reported the descriptor for its packet alone.
    if (errStatus == -1 && errno != ENOMSG && errno != EAGAIN)
        KVT_TRACE_ALWAYS_RATED("Unable to receive from echo socket=%d. (errno=%d status=%d)", kvt_W(e.fd), kvt_W(errno),
                        kvt_W(errStatus));
    errno = 0;
    // The packet is read even when the error queue gave an error, so a failed stamp does not leave
    // the packet waiting.
    const int rxStatus = kvt_RetrieveSotxHWTimestamp(&e, MSG_DONTWAIT);
    if (rxStatus == -1 && errno != ENOMSG && errno != EAGAIN)
        KVT_TRACE_ALWAYS_RATED("Unable to receive from socket=%d. (errno=%d status=%d)", kvt_W(e.fd), kvt_W(errno),
                        kvt_W(rxStatus));
    // Only KVT_DATA_ERROR from one of the two reads counts as a missing stamp. Other failures were
    // traced above and clear the count like a good read.
    if (errStatus != static_cast<int>(KVT_DATA_ERROR) && rxStatus != static_cast<int>(KVT_DATA_ERROR)) {
        zeroTsCount = 0;
        return;
    }
    zeroTsCount++;
    KVT_TRACE_ALWAYS_RATED("examplePtpSocketRecvFrom: ERROR zero TS, timestamping not properly configured? fd=%d, status %d, count %d",
                    kvt_W(e.fd), kvt_W(rxStatus), kvt_W(zeroTsCount));
    // The attempt starts with the first count above the limit: for a limit of 10 this would be the
    // 11th. The count is not cleared here, so each further error tries again until an entry
    // without it resets the count.
    if (zeroTsCount > EXAMPLE_PTP_ZERO_TS_LIMIT) {
        kvt_TraceAlways("examplePtpSocketRecvFrom: ERROR needs reconfig, attempting to reconfigure timestamper");
        char ifName[EXAMPLE_PTP_LINUX_IF_NAME_SIZE];
        examplePtpExampleIfNameGet(ifName, sizeof ifName);
        const int status = kvt_ConfigSotxHWTimestamping(ifName, e.fd);
        if (status != 0)
            kvt_TraceAlways("examplePtpSocketRecvFrom: Unable to reconfigure HW timestamping on HVC41QQ. (errno=%d status=%d)",
                            kvt_W(errno), kvt_W(status));
    }
}

/* Closes every descriptor of the table once and empties it. Lock held. */
void closeAll()
{
    // Two loops are needed. The search for an earlier holder looks at the states, so no entry may
    // be freed before all descriptors are handled. With descriptor 7 in entries 1 and 4, entry 4
    // finds entry 1 and leaves 7 alone.
    for (size_t i = 0; i < tbl.entry.size(); i++) {
        if (tbl.state[i] == State::FREE)
            continue;
        const int32_t fd = tbl.entry[i].fd;
        bool earlier = false;
        for (size_t j = 0; j < i; j++)
            if (tbl.state[j] != State::FREE && tbl.entry[j].fd == fd)
                earlier = true;
        if (!earlier)
            fdClose(fd);
    }
    // Released entries are emptied as well, so that no later sweep closes their descriptor numbers
    // a second time.
    for (size_t i = 0; i < tbl.entry.size(); i++) {
        if (tbl.state[i] == State::FREE)
            continue;
        tbl.entry[i].refCount = 0;
        tbl.entry[i].owner = nullptr;
        tbl.state[i] = State::FREE;
    }
}

} // namespace

// Both switches are atomic because their setters and getters take no lock.
std::atomic<uint8_t> examplePtpBridgeMode{0};
std::atomic<uint32_t> examplePtpLinkCheckEnabled{1};

void examplePtpBridgeModeSet(uint8_t on)
{
    examplePtpBridgeMode.store(on);
}

uint8_t examplePtpBridgeModeGet(void)
{
    return examplePtpBridgeMode.load();
}

void examplePtpLinkCheckEnabledSet(uint32_t on)
{
    examplePtpLinkCheckEnabled.store(on);
}

uint32_t examplePtpLinkCheckEnabledGet(void)
{
    return examplePtpLinkCheckEnabled.load();
}

/* ---- Table operations ---------------------------------------------------------------------- */
int examplePtpTblReserve(const examplePtpSocketTblEntryS *init, examplePtpSocketS *owner)
{
    // Finding the free slot and marking it happen under one lock, so two callers cannot get the
    // same index. The index returned is what the caller passes to examplePtpTblSetFd,
    // examplePtpTblSetIf and examplePtpTblArm.
    std::lock_guard<std::mutex> l(tbl.lock);
    for (size_t i = 0; i < tbl.entry.size(); i++) {
        // A released slot is not taken before its sweep, as it still carries the number of a
        // descriptor to be closed.
        if (tbl.state[i] != State::FREE)
            continue;
        // The template only supplies the descriptive fields. Count, descriptor, handles and owner
        // are overwritten below, so values copied from another entry cannot make this one look
        // like a second holder of its descriptor.
        tbl.entry[i] = init != nullptr ? *init : examplePtpSocketTblEntryS{};
        tbl.entry[i].refCount = 0;
        tbl.entry[i].fd = -1;
        tbl.entry[i].portHandle = -1;
        tbl.entry[i].streamHandle = -1;
        tbl.entry[i].owner = owner;
        tbl.state[i] = State::RESERVED;
        return static_cast<int>(i);
    }
    // Reached when no slot is free. The caller has to test for it; the setters below ignore or
    // reject a negative index.
    return -1;
}

kvt_StatusE examplePtpTblSetFd(int index, int32_t fd)
{
    if (index < 0 || static_cast<size_t>(index) >= tbl.entry.size())
        return KVT_PARAMETER_INVALID;
    // Checked before the number is stored, since a descriptor outside the range could never be
    // watched by select. In that case the entry keeps its -1 and closing the descriptor remains
    // with the caller.
    if (!inWaitRange(fd))
        return KVT_NOT_INITIALISED;
    std::lock_guard<std::mutex> l(tbl.lock);
    tbl.entry[index].fd = fd;
    return KVT_OK;
}

void examplePtpTblSetIf(int index, int32_t ifIndex, const char *ifName)
{
    if (index < 0 || static_cast<size_t>(index) >= tbl.entry.size())
        return;
    std::lock_guard<std::mutex> l(tbl.lock);
    examplePtpSocketTblEntryS &e = tbl.entry[index];
    e.ifIndex = ifIndex;
    // Clearing the whole field and copying at most its size less one leaves a terminating zero,
    // even for a name that fills the field. A null name leaves it empty.
    memset(e.ifName, 0, sizeof e.ifName);
    if (ifName != nullptr)
        memcpy(e.ifName, ifName, strnlen(ifName, sizeof e.ifName - 1));
}

void examplePtpTblArm(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= tbl.entry.size())
        return;
    std::lock_guard<std::mutex> l(tbl.lock);
    // Only a reserved entry is armed. A second call does nothing, so the count goes from 0 to 1
    // just once, and an entry released in the meantime is not brought back. From here on the
    // receive task includes the entry in its next wait set.
    if (tbl.state[index] == State::RESERVED) {
        tbl.entry[index].refCount++;
        tbl.state[index] = State::IN_USE;
    }
}

// Releases the entries whatever their reference count is, unlike the remove message, which takes
// off one reference. Reserved entries are included, so a setup that failed halfway can be undone
// this way.
uint32_t examplePtpTblReleaseOwner(const examplePtpSocketS *owner)
{
    // Free entries and entries reserved without an owner hold null, so null cannot serve to name
    // an owner.
    if (owner == nullptr)
        return 0;
    std::lock_guard<std::mutex> l(tbl.lock);
    uint32_t count = 0;
    for (size_t i = 0; i < tbl.entry.size(); i++) {
        if ((tbl.state[i] == State::IN_USE || tbl.state[i] == State::RESERVED) && tbl.entry[i].owner == owner) {
            release(i);
            count++;
        }
    }
    /* Without a receive task nobody waits on the descriptors: close now. */
    if (!tbl.taskRunning)
        sweepReleased();
    // Counts entries and not closed descriptors. While the task runs, the descriptors may still be
    // open on return; examplePtpSocketTblClosingCount shows what is pending.
    return count;
}

bool examplePtpTblEntryByFd(int32_t fd, examplePtpSocketTblEntryS *copy)
{
    std::lock_guard<std::mutex> l(tbl.lock);
    for (size_t i = 0; i < tbl.entry.size(); i++) {
        if (live(i) && tbl.entry[i].fd == fd) {
            // A null copy is allowed and turns the call into a plain test for existence. With a
            // shared descriptor, the first entry in table order is the one returned.
            if (copy != nullptr)
                *copy = tbl.entry[i];
            return true;
        }
    }
    return false;
}

uint32_t examplePtpTblHandleSet(const examplePtpSocketS *owner, int32_t fd1, int32_t fd2, bool isPort, int32_t handle,
                                bool *firstLag)
{
    std::lock_guard<std::mutex> l(tbl.lock);
    uint32_t count = 0;
    if (firstLag != nullptr)
        *firstLag = false;
    for (size_t i = 0; i < tbl.entry.size(); i++) {
        examplePtpSocketTblEntryS &e = tbl.entry[i];
        // An entry must belong to the owner and carry one of the two descriptors; an owner's other
        // entries keep their handles.
        if (!live(i) || e.owner != owner || (e.fd != fd1 && e.fd != fd2))
            continue;
        if (isPort) {
            kvt_TraceAlways("examplePtpSocketPortHandleSet: Assigned portHandle %d to socket %d (old handle %d)",
                            kvt_W(handle), kvt_W(e.fd), kvt_W(e.portHandle));
            e.portHandle = handle;
        } else {
            kvt_TraceAlways("examplePtpSocketStreamHandleSet: Assigned streamHandle %d to socket %d (old handle %d)",
                            kvt_W(handle), kvt_W(e.fd), kvt_W(e.streamHandle));
            e.streamHandle = handle;
        }
        // Reports the lag flag of the first entry changed, not of all. Without any match it stays
        // false, as set above.
        if (count == 0 && firstLag != nullptr)
            *firstLag = e.lag == 1;
        count++;
    }
    return count;
}

uint32_t examplePtpTblMemberHandleSet(const char *memberName, int32_t memberFd, const char *lagxIfName, bool bridge,
                                      bool isPort, int32_t handle)
{
    std::lock_guard<std::mutex> l(tbl.lock);
    uint32_t count = 0;
    for (size_t i = 0; i < tbl.entry.size(); i++) {
        examplePtpSocketTblEntryS &e = tbl.entry[i];
        if (!live(i) || e.fd < 1)
            continue;
        if (isPort)
            kvt_TraceLog(KVT_TRACE_MOD_NETIF, 1, "%s(): Checking..Tbl EntryIndx=%d fd=%d lagxIfNameP=%s ifName=%s sktP=0x%x",
                         kvt_W("OrvSetLagMemberPortHandle"), kvt_W(i), kvt_W(e.fd), kvt_W(lagxIfName), kvt_W(e.ifName),
                         kvt_W(e.owner));
        else
            kvt_TraceLog(KVT_TRACE_MOD_NETIF, 1, "%s(): Checking..Tbl EntryIndex=%d fd=%d lagxIfName=%s ifName=%s strlen=%d",
                         kvt_W("OrvSetLagMemberStreamHandle"), kvt_W(i), kvt_W(e.fd), kvt_W(lagxIfName),
                         kvt_W(e.ifName), kvt_W(strnlen(e.ifName, sizeof e.ifName)));
        bool match;
        if (bridge)
            match = strncmp(e.lagIfName, lagxIfName, sizeof e.lagIfName) == 0;
        else
            match = strncmp(e.ifName, memberName, strnlen(e.ifName, sizeof e.ifName)) == 0;
        // A stream handle belongs to one member's descriptor, so a matching name is not enough for
        // it. A port handle goes to every entry whose name matches, and memberFd is not looked at.
        if (!isPort && e.fd != memberFd)
            match = false;
        if (!match)
            continue;
        if (isPort) {
            e.portHandle = handle;
            kvt_TraceLog(KVT_TRACE_MOD_NETIF, 1, "%s(): Initializing portHandle=%d in Skt Table for ifNameP= %s",
                         kvt_W("OrvSetLagMemberPortHandle"), kvt_W(handle), kvt_W(memberName));
        } else {
            e.streamHandle = handle;
            kvt_TraceLog(KVT_TRACE_MOD_NETIF, 1, "%s(): Initializing streamHandle=%d in Skt Table for ifNameP= %s",
                         kvt_W("OrvSetLagMemberStreamHandle"), kvt_W(handle), kvt_W(memberName));
        }
        count++;
    }
    return count;
}

bool examplePtpTblLagMemberName(int32_t fd, char *name, uint32_t size)
{
    // A size of 0 must be refused here, since size - 1 would otherwise wrap to a huge unsigned
    // number.
    if (name == nullptr || size == 0)
        return false;
    std::lock_guard<std::mutex> l(tbl.lock);
    for (size_t i = 0; i < tbl.entry.size(); i++) {
        const examplePtpSocketTblEntryS &e = tbl.entry[i];
        // The member names are kept by the owner and not in the entry, so an entry without an
        // owner cannot answer. The owner is read under the lock, while its entry is in use.
        if (!live(i) || e.fd != fd || e.lag != 1 || e.owner == nullptr)
            continue;
        for (const examplePtpSocketIntfS &intf : e.owner->intf) {
            for (const examplePtpLagMemberS &m : intf.lagMember) {
                if (m.fd == fd) {
                    const size_t n = strnlen(m.ifName, sizeof m.ifName);
                    // Cuts the name to the space less the terminator: for a size of 4, "eth12" has
                    // n = 5 and k = 3 and gives "eth".
                    const size_t k = n < size - 1 ? n : size - 1;
                    memcpy(name, m.ifName, k);
                    name[k] = '\0';
                    return true;
                }
            }
        }
    }
    return false;
}

// The table takes over the companion: it is closed when replaced, or together with its descriptor,
// so the caller must not close it as well. If fd is out of range nothing is taken over.
void examplePtpTblCompanionSet(int32_t fd, int32_t companion)
{
    if (!inWaitRange(fd))
        return;
    std::lock_guard<std::mutex> l(tbl.lock);
    companionReplace(fd, companion);
}

int32_t examplePtpTblCompanionGet(int32_t fd)
{
    if (!inWaitRange(fd))
        return -1;
    std::lock_guard<std::mutex> l(tbl.lock);
    return tbl.companion[fd];
}

void examplePtpTblCompanionStamps(int32_t fd, int32_t companion, bool event)
{
    examplePtpSocketTblEntryS entry{};
    if (companion < 0 || !examplePtpTblEntryByFd(fd, &entry))
        return;
    // Only the local copy is redirected. The stamp functions thus read the companion's queue while
    // the other fields, such as the stream handle, are still those of the descriptor it sends for.
    entry.fd = companion;
    if (event)
        kvt_SockTsTxNoteSent(&txNote, &entry); /* reads the queue once, notes what is not there */
    else
        kvt_SockTsTxNoteDrain(&entry);
}

uint32_t examplePtpLinkDownCountAdd(int32_t fd)
{
    if (fd < 0 || static_cast<uint32_t>(fd) >= EXAMPLE_PTP_LINK_FD_MAX)
        return 0;
    // Returns the count after the increment, so the first link down yields 1; a return of 0 means
    // that the descriptor is out of range.
    return ++linkDownCount[fd];
}

void examplePtpLinkDownCountClear(int32_t fd)
{
    if (fd < 0 || static_cast<uint32_t>(fd) >= EXAMPLE_PTP_LINK_FD_MAX)
        return;
    linkDownCount[fd] = 0;
}

void examplePtpLinkDownCountsFirstClear(void)
{
    // The exchange sets the flag and tells whether it was set, in one step. Of several
    // simultaneous callers only one clears, and later calls cannot wipe counts collected since.
    if (linkDownCleared.exchange(true))
        return;
    for (auto &c : linkDownCount)
        c = 0;
}

uint32_t examplePtpSocketLinkDownCountGet(int32_t fd)
{
    if (fd < 0 || static_cast<uint32_t>(fd) >= EXAMPLE_PTP_LINK_FD_MAX)
        return 0;
    return linkDownCount[fd].load();
}

kvt_StatusE examplePtpSocketTblEntryGet(uint32_t index, examplePtpSocketTblEntryS *entry)
{
    KVT_CHECK_POINTER(entry);
    if (index >= EXAMPLE_PTP_SOCKET_TBL_SIZE)
        return KVT_PARAMETER_INVALID;
    std::lock_guard<std::mutex> l(tbl.lock);
    *entry = tbl.entry[index];
    // The fields of an unused slot may be left from its last use. A refCount of 0 is the caller's
    // sign to disregard them.
    if (!live(index))
        entry->refCount = 0;
    return KVT_OK;
}

uint32_t examplePtpSocketTblCount(void)
{
    std::lock_guard<std::mutex> l(tbl.lock);
    uint32_t n = 0;
    for (size_t i = 0; i < tbl.entry.size(); i++)
        if (live(i))
            n++;
    return n;
}

// Counts released entries that still await their sweep. Two entries that shared one descriptor
// count as two.
uint32_t examplePtpSocketTblClosingCount(void)
{
    std::lock_guard<std::mutex> l(tbl.lock);
    uint32_t n = 0;
    for (size_t i = 0; i < tbl.entry.size(); i++)
        if (tbl.state[i] == State::RELEASED)
            n++;
    return n;
}

/* The printout reads each entry and its owner under the table lock: an
 * owner is not freed while one of its entries is in use. */
void examplePtpSocketTblPrint(void)
{
    FILE *out = exampleDebugOutput();
    fprintf(out, "examplePtpSocketTblPrint: Entering\n");
    for (size_t i = 0; i < EXAMPLE_PTP_SOCKET_TBL_SIZE; i++) {
        examplePtpSocketTblEntryS e{};
        examplePtpSocketIntfS intf{};
        bool hasOwner = false;
        {
            // The lock covers only the copying; formatting and output run on the copies, so a slow
            // output does not hold up the receive task. Entries may therefore change between two
            // lines of the printout.
            std::lock_guard<std::mutex> l(tbl.lock);
            if (!live(i))
                continue;
            e = tbl.entry[i];
            if (e.owner != nullptr) {
                // Only the owner's first interface is copied, so the lines below describe that one
                // even if the owner has more.
                intf = e.owner->intf[0];
                hasOwner = true;
            }
        }
        char src[64] = "<empty>";
        char grp[64] = "<empty>";
        if (e.localAddr.addressLength != 0)
            examplePtpSocketPortAddressToStr(&e.localAddr, src, sizeof src);
        if (e.mcastAddr.addressLength != 0)
            examplePtpSocketPortAddressToStr(&e.mcastAddr, grp, sizeof grp);
        fprintf(out, "%02u:: fd %d active %d udp %d port %d stream %d\n", static_cast<unsigned>(i), e.fd, e.refCount,
                e.udpPort, e.portHandle, e.streamHandle);
        fprintf(out, "      srcAddr %s mcastAddr %s\n", src, grp);
        if (hasOwner) {
            // The owner is used here as a number to print and is not followed, because the lock
            // has been given up by now.
            fprintf(out,
                    "      sktP=0x%lx spxIfName %s ifindex =%d udpPort=%d ovBridgeUdp=%d portHandle=%d sktP is not NULL\n",
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(e.owner)), intf.spxIfName, intf.ifIndex,
                    intf.udpPort, intf.bridgeUdpPort, e.portHandle);
            fprintf(out, "sktP:: fd=%d spxIfName %s lagxIfName %s ifname=%s ifindex=%d streamHandle=%d \n", intf.fd,
                    intf.spxIfName, intf.lag != 0 ? intf.lagxIfName : "None", intf.ifName, intf.ifIndex,
                    e.streamHandle);
            if (e.lag == 1)
                for (const examplePtpLagMemberS &m : intf.lagMember)
                    fprintf(out, "LAG::    fd %d ifName %s ifindex=%d udpPort = %d txcount %u rx count %u\n", m.fd,
                            m.ifName, m.ifIndex, m.udpPort, m.txCount, m.rxCount);
        } else {
            fprintf(out, "      spxIfName %s lagxIfName %s ifindex =%d sktP is NULL\n", e.ifName, e.lagIfName, e.ifIndex);
        }
    }
    fprintf(out, "examplePtpSocketTblPrint: Exiting\n");
}

/* ---- Receive environment -------------------------------------------------------------------- */
kvt_StatusE examplePtpSocketEnvInit(void)
{
    std::lock_guard<std::mutex> env(envLock);
    // Any one of the three left over counts as an existing environment: nothing is created or
    // closed, and the call only traces what it found. A new start needs examplePtpSocketEnvClose
    // first.
    if (rxTask != nullptr || rxMutex != nullptr || rxQueue != nullptr) {
        if (rxTask != nullptr)
            kvt_TraceAlways("Example PTP RX task already created.");
        if (rxMutex != nullptr)
            kvt_TraceAlways("Example PTP RX mutex already created.");
        if (rxQueue != nullptr)
            kvt_TraceAlways("Example PTP RX message queue already created.");
        return KVT_OK;
    }
    {
        std::lock_guard<std::mutex> l(tbl.lock);
        // The environment starts with an empty table. Entries made before this call are dropped
        // and their descriptors closed, so sockets have to be opened after it.
        closeAll();
    }
    rxBuffer = static_cast<uint8_t *>(osCalloc(1, EXAMPLE_PTP_RX_BUF_LEN));
    if (rxBuffer == nullptr)
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, "Error allocating RX buffer memory.");
    rxMutex = osMutexCreate();
    if (rxMutex == nullptr) {
        kvt_TraceAlways("Error creating example PTP RX mutex.");
        return KVT_OK;
    }
    rxQueue = osMsgQCreate(EXAMPLE_PTP_RX_QUEUE_SLOTS, sizeof(examplePtpRxMsgS));
    if (rxQueue == nullptr) {
        kvt_TraceAlways("Error creating example PTP RX message queue.");
        return KVT_OK;
    }
    // A failure here is not fatal: the task tests the note's descriptor before it uses it and
    // otherwise works as usual.
    if (kvt_SockTsTxNoteOpen(&txNote) != KVT_OK)
        kvt_TraceAlways("Example PTP RX egress stamp note not opened (errno=%d): late stamps are not waited for.",
                        kvt_W(errno));
    {
        std::lock_guard<std::mutex> l(tbl.lock);
        // Set before the spawn, so that from the task's first pass on releases are left to it. The
        // new task first waits for envLock, which is held here until all ids are stored.
        tbl.taskRunning = true;
    }
    rxTask = osTaskSpawn(EXAMPLE_PTP_RX_TASK_NAME, EXAMPLE_PTP_RX_TASK_PRIORITY, 0, EXAMPLE_PTP_RX_TASK_STACK,
                         examplePtpRxTask, 0);
    if (rxTask == nullptr) {
        kvt_TraceAlways("Error starting %s.", kvt_W(EXAMPLE_PTP_RX_TASK_NAME));
        std::lock_guard<std::mutex> l(tbl.lock);
        // Without the task nobody would sweep; taking the flag back lets examplePtpTblReleaseOwner
        // close descriptors itself again.
        tbl.taskRunning = false;
    }
    return KVT_OK;
}

kvt_StatusE examplePtpSocketEnvClose(void)
{
    const examplePtpRxMsgS stop{EXAMPLE_PTP_RX_CMD_STOP, 0};
    // Sent before envLock is taken, because the send function locks envLock itself and a
    // std::mutex must not be locked twice by one thread. Without a queue the call ends here with
    // KVT_MSGQ_INVALID.
    const kvt_StatusE sent = examplePtpRxMsgQSend(&stop);
    if (sent != KVT_OK)
        return sent;
    // The task looks at its queue only at the start of a pass, so the stop takes effect after the
    // running select has ended.
    osTaskDelay(500);
    std::lock_guard<std::mutex> env(envLock);
    auto freeBuffer = [] {
        if (rxBuffer != nullptr)
            osFree(rxBuffer);
        rxBuffer = nullptr;
    };
    // The task gives this mutex after closing the table, so holding it means that the loop is over
    // and the task can be deleted without cutting off a read.
    if (rxMutex != nullptr && osMutexTake(rxMutex) != OS_OK) {
        kvt_TraceAlways("examplePtpSocketEnvClose: Error taking example PTP RX mutex.");
        return KVT_MUTEX_TAKE_FAILED;
    }
    if (rxTask != nullptr) {
        if (osTaskDelete(rxTask) != OS_OK) {
            kvt_TraceAlways("examplePtpSocketEnvClose: Error deleting example PTP RX task.");
            freeBuffer();
            return KVT_TASK_DELETE_FAILED;
        }
        rxTask = nullptr;
    }
    // The note and the queue are used by the task, so they are closed only after it is gone.
    kvt_SockTsTxNoteClose(&txNote);
    {
        std::lock_guard<std::mutex> l(tbl.lock);
        tbl.taskRunning = false;
        // The task has emptied the table already; this catches entries added after that.
        closeAll();
    }
    if (rxQueue != nullptr) {
        if (osMsgQDelete(rxQueue) != OS_OK) {
            kvt_TraceAlways("examplePtpSocketEnvClose: Error deleting example PTP RX message queue.");
            freeBuffer();
            return KVT_MSGQ_DELETE_FAILED;
        }
        rxQueue = nullptr;
    }
    freeBuffer();
    if (rxMutex != nullptr) {
        osMutexGive(rxMutex);
        if (osMutexDelete(rxMutex) != OS_OK) {
            kvt_TraceAlways("examplePtpSocketEnvClose: Error deleting example PTP RX mutex.");
            return KVT_MUTEX_DELETE_FAILED;
        }
        rxMutex = nullptr;
    }
    return KVT_OK;
}

kvt_StatusE examplePtpRxMsgQSend(const examplePtpRxMsgS *msg)
{
    KVT_CHECK_POINTER(msg);
    OsMsgQIdT queue = nullptr;
    {
        std::lock_guard<std::mutex> env(envLock);
        // Only the id is fetched under envLock. The send may wait for a free slot without limit,
        // and holding the lock meanwhile would block starting and closing the environment.
        queue = rxQueue;
    }
    if (queue == nullptr) {
        kvt_TraceAlways("PTP RX message queue does not exist.");
        return KVT_MSGQ_INVALID;
    }
    // An end message is dropped with an error when the queue is full, whereas the others wait
    // until the task has made room.
    const int wait = msg->cmd == EXAMPLE_PTP_RX_CMD_END ? OS_CANT_WAIT : OS_WAIT_FOREVER;
    if (osMsgQSend(queue, msg, sizeof *msg, wait) != OS_OK) {
        kvt_TraceAlways("Message queue send failed. errno= %d", kvt_W(errno));
        return KVT_MSGQ_SEND_FAILED;
    }
    return KVT_OK;
}

/* ---- The receive task --------------------------------------------------------------------------- */
namespace {

/* Companions whose egress stamp the receive task waits for, each until its
 * deadline; the task's own. */
struct AwaitedStamp {
    examplePtpSocketTblEntryS entry; /* fd: the companion */
    int32_t ownerFd;                 /* the descriptor it sends for */
    uint32_t gen;                    /* the companion's generation then */
    std::chrono::steady_clock::time_point deadline;
};
std::vector<AwaitedStamp> awaited;

/* The awaited companion is still the owner's, as it was noted. Lock held. */
bool awaitedCurrent(const AwaitedStamp &a)
{
    // The number alone is not enough, because a closed companion's number can be given out again;
    // the generation settles that. The range test comes first as it protects both array accesses.
    return inWaitRange(a.ownerFd) && tbl.companion[a.ownerFd] == a.entry.fd && tbl.companionGen[a.ownerFd] == a.gen;
}

/* Reads the awaited companion's error queue outside the lock, the
 * companion checked and kept open meanwhile; TRUE when it is served or no
 * longer the owner's. */
bool awaitedDrain(const AwaitedStamp &a)
{
    {
        std::lock_guard<std::mutex> l(tbl.lock);
        if (!awaitedCurrent(a))
            return true;
        // From here until the value is set back, companionReplace leaves this descriptor open. The
        // check above and this mark share one lock, so the companion cannot be replaced between
        // them.
        tbl.companionInRead = a.entry.fd;
    }
    const bool read = kvt_SockTsTxNoteDrain(&a.entry);
    std::lock_guard<std::mutex> l(tbl.lock);
    tbl.companionInRead = -1;
    // The companion was replaced during the read and its close was left to this place. The entry
    // is finished whatever the read returned, since the companion is no longer the owner's.
    if (tbl.closeAfterRead) {
        tbl.closeAfterRead = false;
        close(a.entry.fd);
        return true;
    }
    return read;
}

/* Adds the note's descriptor and the awaited companions still current to
 * the wait set; the time left to the nearest deadline, capped at limitMs. */
long awaitedWaitSet(fd_set *set, long limitMs)
{
    const int noteFd = txNote.fd;
    if (inWaitRange(noteFd))
        FD_SET(noteFd, set);
    const auto now = std::chrono::steady_clock::now();
    // With limitMs 500 and deadlines 40 and 120 ms away the result is 40; with nothing awaited it
    // stays 500.
    long waitMs = limitMs;
    {
        std::lock_guard<std::mutex> l(tbl.lock);
        /* A companion closed with its descriptor is waited for no longer. */
        std::erase_if(awaited, [](const AwaitedStamp &a) { return !awaitedCurrent(a); });
    }
    for (const AwaitedStamp &a : awaited) {
        if (inWaitRange(a.entry.fd))
            FD_SET(a.entry.fd, set);
        // Rounded up on purpose: 0.4 ms left becomes 1 ms. Rounded down it would be 0, and select
        // would return at once again and again until the deadline. An overdue entry gives 0 and
        // not a negative time, which select would refuse.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(a.deadline - now).count();
        waitMs = std::min(waitMs, std::max(0L, static_cast<long>(left)));
    }
    return waitMs;
}

/* After the wait: takes what the note holds, then reads the awaited
 * companions and forgets those served or overdue. */
void awaitedServe(const fd_set *set)
{
    const int noteFd = txNote.fd;
    if (inWaitRange(noteFd) && FD_ISSET(noteFd, set)) {
        examplePtpSocketTblEntryS taken[KVT_SOCK_TS_TX_NOTE_SLOTS];
        const uint32_t n = kvt_SockTsTxNoteTake(&txNote, taken, KVT_SOCK_TS_TX_NOTE_SLOTS);
        // One deadline for the whole batch, counted from the moment the notes are taken and not
        // from the sending.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(KVT_SOCK_TS_TX_NOTE_WAIT_MS);
        for (uint32_t k = 0; k < n; k++) {
            /* Noted again while watched: another stamp is due, so the wait
             * starts again. */
            bool known = false;
            for (AwaitedStamp &a : awaited)
                if (a.entry.fd == taken[k].fd) {
                    a.deadline = deadline;
                    known = true;
                }
            /* The owner whose companion it is now, and only while that
             * descriptor still serves the noted stream. */
            int32_t owner = -1;
            uint32_t gen = 0;
            {
                std::lock_guard<std::mutex> l(tbl.lock);
                // Looks the companion up backwards, from its number to the descriptor it belongs
                // to, and stops at the first hit. If it was closed since the note was made, there
                // is none and the note is dropped.
                for (int32_t fd = 0; fd < FD_SETSIZE && owner < 0; fd++)
                    if (tbl.companion[fd] == taken[k].fd)
                        owner = fd;
                bool serves = false;
                // Guards against a number that has changed hands: the descriptor must be in use in
                // the table and have the stream handle the note was made with. The loop does not
                // run at all without an owner.
                for (size_t i = 0; owner >= 0 && i < tbl.entry.size() && !serves; i++)
                    serves = live(i) && tbl.entry[i].fd == owner && tbl.entry[i].streamHandle == taken[k].streamHandle;
                if (!serves)
                    owner = -1;
                else
                    gen = tbl.companionGen[owner];
            }
            if (!known && owner >= 0)
                awaited.push_back({taken[k], owner, gen, deadline});
        }
    }
    if (awaited.empty())
        return;
    const auto now = std::chrono::steady_clock::now();
    // The read comes before the deadline test, so an overdue entry still gets a last try. All
    // awaited companions are read, whether select reported them or not; that is why this also
    // works after a timeout.
    std::erase_if(awaited, [&](const AwaitedStamp &a) { return awaitedDrain(a) || now >= a.deadline; });
}

} // namespace

int examplePtpRxTask(int)
{
    OsSemaIdT mutex = nullptr;
    {
        std::lock_guard<std::mutex> env(envLock);
        mutex = rxMutex;
    }
    // Held for the whole life of the task. If it cannot be had, the loop is skipped and the task
    // goes straight to its clean-up.
    const bool held = mutex != nullptr && osMutexTake(mutex) == OS_OK;
    zeroTsCount = 0;
    while (held) {
        osTaskActiveHook(osTaskIdSelf(), "examplePtpRxTask");
        if (!drainQueue())
            break;
        fd_set readSet;
        FD_ZERO(&readSet);
        {
            std::lock_guard<std::mutex> l(tbl.lock);
            // The moment for closing: the task is neither in select nor reading, so no number it
            // is using can be closed and given out again.
            sweepReleased();
            for (size_t i = 0; i < tbl.entry.size(); i++)
                if (live(i) && inWaitRange(tbl.entry[i].fd))
                    FD_SET(tbl.entry[i].fd, &readSet);
        }
        // Must follow the sweep, which can close companions; those are then dropped from the
        // awaited list before their numbers get into the set.
        const long waitMs = awaitedWaitSet(&readSet, EXAMPLE_PTP_SELECT_TIMEOUT_MS);
        osTaskIdleHook(osTaskIdSelf(), "examplePtpRxTask");
        // Splits the milliseconds: 1500 becomes 1 s and 500000 us. Set and timeout are made anew
        // each pass because select may change both.
        timeval timeout{waitMs / 1000, static_cast<suseconds_t>(waitMs % 1000) * 1000};
        const int ready = select(FD_SETSIZE, &readSet, nullptr, nullptr, &timeout);
        if (ready < 0) {
            if (errno != EINTR)
                kvt_TraceAlways("examplePtpRxTask: Socket select() failed. (errno=%d) [%s] ", kvt_W(errno),
                                kvt_W(strerror(errno)));
            // After an error the set's contents are not defined, so nothing is served from it and
            // the next pass builds a new one. An interruption by a signal is not worth a trace.
            continue;
        }
        if (ready == 0) {
            // A timeout may be the end of an awaited stamp's deadline, so the awaited list has to
            // be served without any ready descriptor too.
            awaitedServe(&readSet);
            continue;
        }
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 5, "examplePtpRxTask: numFd=%d", kvt_W(ready));
        /* The ready entries, in table order, copied in one pass. */
        std::array<examplePtpSocketTblEntryS, EXAMPLE_PTP_SOCKET_TBL_SIZE> work;
        size_t count = 0;
        {
            std::lock_guard<std::mutex> l(tbl.lock);
            for (size_t i = 0; i < EXAMPLE_PTP_SOCKET_TBL_SIZE && count < static_cast<size_t>(ready); i++)
                if (live(i) && inWaitRange(tbl.entry[i].fd) && FD_ISSET(tbl.entry[i].fd, &readSet))
                    work[count++] = tbl.entry[i];
        }
        /* A descriptor stays open while the task works on it: only the task
         * closes released descriptors. */
        for (size_t k = 0; k < count; k++)
            receiveEntry(work[k]);
        awaitedServe(&readSet);
    }
    // The list outlives the task, so a task started later would otherwise begin with the notes of
    // this one.
    awaited.clear();
    /* Stop: close every descriptor, let the mutex go. */
    {
        std::lock_guard<std::mutex> l(tbl.lock);
        closeAll();
        // Cleared under the same lock as the closing, so a release either is covered by closeAll
        // or sees that it must sweep by itself.
        tbl.taskRunning = false;
    }
    if (held)
        osMutexGive(mutex);
    // The mutex is given before this delay, so examplePtpSocketEnvClose can go on and delete the
    // task while it lingers here.
    osTaskDelay(2000);
    return 0;
}

/* ---- Receive entries for a host that reads packets itself -------------------------------------- */
namespace {

// Writes type only when there is a first byte to read; an empty or null message counts as not
// blocked and is left to the later steps.
bool rxBlocked(const uint8_t *buffer, uint16_t length, uint32_t *type)
{
    if (buffer == nullptr || length == 0)
        return false;
    *type = buffer[0] & 0x0F;
    // The type is 0 to 15, so the shift stays within the mask. A first byte of 0x1B gives type 11,
    // which is blocked when bit 11 (0x0800) is set.
    return (examplePtpRxBlockMask.load() >> *type) & 1u;
}

} // namespace

kvt_StatusE examplePtpRxMsgProcess(const uint8_t *buffer, uint16_t length, const kvt_PtpRxMsgDataS *rxData)
{
    uint32_t type = 0;
    if (rxBlocked(buffer, length, &type)) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 3, "examplePtpRxMsgProcess: Message reception blocked for message type=%s (0x%02x).\n",
                     kvt_W(kvt_PtpV2MsgTypeToStr(type)), kvt_W(type));
        // A blocked message is reported as success: the caller should see a message dealt with,
        // not a failure.
        return KVT_OK;
    }
    const int hook = examplePtpBoardOps()->rxHook(buffer, length, rxData);
    // A board hook that returns anything but 0 ends the processing, and its value becomes the
    // status. With 0 the message goes on to the PTP stack.
    if (hook != 0)
        return static_cast<kvt_StatusE>(hook);
    const kvt_StatusE status = kvt_PtpRxMsgProcess(buffer, length, rxData);
    if (status != KVT_OK) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "examplePtpRxMsgProcess: kvt_PtpRxMsgProcess() failed=%lu", kvt_W(status));
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "examplePtpRxMsgProcess: kvt_PtpRxMsgProcess() failed=%lu", kvt_W(status));
    }
    return status;
}

kvt_StatusE examplePtpPortRxMsgProcess(uint32_t portHandle, const uint8_t *buffer, uint16_t length,
                                       const kvt_PtpRxMsgDataS *rxData)
{
    uint32_t type = 0;
    if (rxBlocked(buffer, length, &type)) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 3,
                     "examplePtpPortRxMsgProcess: Message reception blocked for message type=%s (0x%02x) port %d\n",
                     kvt_W(kvt_PtpV2MsgTypeToStr(type)), kvt_W(type), kvt_W(portHandle));
        return KVT_OK;
    }
    // Checked only after the block test, so a blocked message returns KVT_OK even with a null
    // rxData. From here on the fields are read and the pointer is needed.
    KVT_CHECK_POINTER(rxData);
    const int hook = examplePtpBoardOps()->portRxHook(buffer, length, rxData);
    if (hook != 0)
        return static_cast<kvt_StatusE>(hook);
    kvt_PtpPortRxMsgDataS portData{};
    portData.portHandle = portHandle;
    portData.srcAddr = rxData->srcAddr;
    portData.destAddr = rxData->destAddr;
    portData.rxTs = rxData->rxTs;
    // The length is that of the destination, so the source field must be at least as large.
    memcpy(portData.userData, rxData->userData, sizeof portData.userData);
    const kvt_StatusE status = kvt_PtpPortRxMsgProcess(buffer, length, &portData);
    if (status != KVT_OK) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP, 1, "examplePtpPortRxMsgProcess: kvt_PtpPortRxMsgProcess() failed=%lu",
                     kvt_W(status));
        kvt_TraceLog(KVT_TRACE_MOD_PTP_RX, 1, "examplePtpPortRxMsgProcess: kvt_PtpPortRxMsgProcess() failed=%lu",
                     kvt_W(status));
    }
    return status;
}
