/*
 * Runs ESMC for a fixed table of ports from one thread, with a raw packet socket for each enabled
 * port. The public functions change ports and settings under one mutex and wake the thread through
 * an eventfd when its wait may have changed. The thread works out its wait under the lock, sleeps
 * without it, then receives, checks time-outs and sends under it again. Callbacks are made after
 * the lock is released, so they may call back into the engine, except for the task exit, which
 * joins this very thread. A port must be added before it is enabled.
 */
#include "kvt_OrvEsmcEngine.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvt_OrvEsmcPdu.h"
#include "kvt_OrvText.h"
#include "kvt_Trace.h"

namespace {

using Clock = std::chrono::steady_clock;

// A slot has two levels of life: inUse means it belongs to an interface, fd >= 0 means it is also
// enabled. Disabling ends only the second, so names and statistics survive it.
struct Port {
    bool inUse = false;
    int32_t ifaceId = -1;
    char usrName[80] = {};
    char linuxName[IFNAMSIZ] = {};
    int fd = -1;
    uint8_t mac[6] = {};
    uint32_t direction = 0;
    uint32_t txQl = ORV_ESMC_QL_DNU;
    // Starting from SF makes the first received level count as a change, unless that level is SF
    // itself.
    uint32_t rxQl = ORV_ESMC_QL_SF;
    // While set, the time-out is no longer checked; a valid PDU clears it.
    bool sf = false;
    bool eventPending = false;
    // A steady clock, so setting the system time neither triggers a signal fail nor delays a PDU.
    Clock::time_point lastRx;
    Clock::time_point nextTx;
    kvt_OrvEsmcStatS stats{};
};

// The lock guards ports, settings and callbacks. running is atomic because the loop tests it
// without the lock.
struct Engine {
    std::mutex lock;
    std::array<Port, KVT_ORV_ESMC_PORTS> ports;
    uint32_t option = 0;
    uint32_t pduIntervalSec = 1;
    uint32_t sfTimeoutSec = 5;
    kvt_OrvEsmcQlChangeFnT qlChange = nullptr;
    kvt_OrvEsmcSfChangeFnT sfChange = nullptr;
    std::thread thread;
    std::atomic<bool> running{false};
    /* Wakes the engine thread out of its wait when a port, a pending event
     * PDU or the stop changes what it waits for; -1 while it does not run. */
    int wakeFd = -1;
};

Engine &engine()
{
    // Built on first use; the language makes that initialisation safe between threads.
    static Engine e;
    return e;
}

/* Lock held: the engine thread looks at its ports again. */
void wakeEngine(const Engine &e)
{
    if (e.wakeFd < 0)
        return;
    // An eventfd takes eight-byte values and adds them up, so several wakes before the thread
    // reads become one.
    const uint64_t one = 1;
    const ssize_t rc = write(e.wakeFd, &one, sizeof one);
    (void)rc; /* a full counter is readable already */
}

/* Lock held: how long the engine thread may sleep before a port has a PDU
 * to send or a signal-fail time-out to check; -1 when nothing is timed. */
int waitMs(const Engine &e, Clock::time_point now)
{
    bool timed = false;
    Clock::time_point next = Clock::time_point::max();
    for (const auto &p : e.ports) {
        if (!p.inUse || p.fd < 0)
            continue;
        if ((p.direction & KVT_ORV_ESMC_DIR_TX) != 0) {
            // A pending event PDU is due at once and makes the wait 0.
            next = std::min(next, p.eventPending ? now : p.nextTx);
            timed = true;
        }
        // A port already in signal fail has no deadline; only an arriving PDU ends that state, and
        // the socket wakes the thread for it.
        if ((p.direction & KVT_ORV_ESMC_DIR_RX) != 0 && !p.sf) {
            next = std::min(next, p.lastRx + std::chrono::seconds(e.sfTimeoutSec));
            timed = true;
        }
    }
    if (!timed)
        return -1;
    if (next <= now)
        return 0;
    // Rounded up, since rounding down would wake the thread just before the deadline and make it
    // spin: 0.4 ms left becomes 1 ms.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    // The cap keeps the value within int; a longer wait is simply worked out again after a minute.
    return static_cast<int>(std::min<long long>(ms, 60000));
}

Port *findPort(Engine &e, int32_t ifaceId)
{
    for (auto &p : e.ports)
        if (p.inUse && p.ifaceId == ifaceId)
            return &p;
    return nullptr;
}

// May be called on a port that is already closed. Clearing the direction also keeps a later level
// change from queuing an event PDU.
void closePort(Port &p)
{
    if (p.fd >= 0)
        close(p.fd);
    p.fd = -1;
    p.direction = 0;
    p.sf = false;
    p.eventPending = false;
}

int openSocket(const char *ifName)
{
    // Index 0 means that no interface has this name.
    const unsigned index = if_nametoindex(ifName);
    if (index == 0)
        return -1;
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(KVT_ORV_ESMC_ETHERTYPE));
    if (fd < 0)
        return -1;
    struct sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(KVT_ORV_ESMC_ETHERTYPE);
    sll.sll_ifindex = static_cast<int>(index);
    // Joining the group makes the interface accept frames sent to the ESMC multicast address.
    struct packet_mreq mr{};
    mr.mr_ifindex = static_cast<int>(index);
    mr.mr_type = PACKET_MR_MULTICAST;
    mr.mr_alen = 6;
    std::copy(KVT_ORV_ESMC_DEST_MAC.begin(), KVT_ORV_ESMC_DEST_MAC.end(), mr.mr_address);
    // The bind limits the socket to this interface. On either failure the descriptor is closed
    // here, as the caller gets only -1.
    if (bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) != 0 ||
        setsockopt(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Sends one PDU of the port (lock held). */
void sendPdu(Port &p, bool event)
{
    OrvEsmcPduS pdu;
    if (!OrvEsmcPduBuild(p.mac, p.txQl, event, &pdu))
        return;
    // Only a fully sent PDU is counted. A failed one isn't repeated; the caller schedules the next
    // as usual.
    if (send(p.fd, pdu.bytes, sizeof pdu.bytes, MSG_DONTWAIT) == static_cast<ssize_t>(sizeof pdu.bytes))
        ++p.stats.txPdus;
    else
        kvt_TraceLog(KVT_TRACE_MOD_ESMC, 2, "ESMC: send failed on ifaceId=%d errno=%d", kvt_W(p.ifaceId),
                     kvt_W(errno));
}

/* A callback to make once the lock is given back. */
struct Report {
    int32_t ifaceId;
    bool sf;          /* true: SF change, false: QL change */
    uint32_t a, b;    /* SF: set flag; QL: old, new */
};

/* Reads what is waiting on a port (lock held). */
void receive(Port &p, Clock::time_point now, std::vector<Report> &out)
{
    uint8_t buf[1600];
    // The limit keeps a busy port from holding the lock for long. Frames left over make the next
    // poll return at once.
    for (int i = 0; i < 64; ++i) {
        struct sockaddr_ll from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(p.fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &fromLen);
        // Also the normal end: the non-blocking socket has nothing more to read.
        if (n < 0)
            return;
        if (from.sll_pkttype == PACKET_OUTGOING)
            continue; /* our own transmission seen by the tap */
        kvt_OrvEsmcRxS rx{};
        if (!OrvEsmcPduParse(std::span<const uint8_t>(buf, static_cast<size_t>(n)), &rx) ||
            std::equal(rx.src.begin(), rx.src.end(), p.mac)) {
            ++p.stats.rxDropped;
            continue;
        }
        // A port that only sends still empties its socket, otherwise poll would keep reporting it
        // as readable.
        if ((p.direction & KVT_ORV_ESMC_DIR_RX) == 0)
            continue;
        ++p.stats.rxPdus;
        p.lastRx = now;
        // Queued before any level change, so the application hears that the signal is back first.
        // If the level is the same as before the failure, this is the only report.
        if (p.sf) {
            p.sf = false;
            out.push_back({p.ifaceId, true, 0, 0});
        }
        const uint32_t ql = OrvEsmcSsmToQl(rx.ssm);
        if (ql != p.rxQl) {
            out.push_back({p.ifaceId, false, p.rxQl, ql});
            p.rxQl = ql;
        }
    }
}

void engineLoop()
{
    Engine &e = engine();
    std::vector<Report> reports;
    std::vector<pollfd> fds;
    while (e.running.load()) {
        fds.clear();
        int timeout = -1;
        {
            std::lock_guard<std::mutex> g(e.lock);
            // The wake descriptor is always entry 0, which the check after poll relies on.
            fds.push_back({e.wakeFd, POLLIN, 0});
            for (auto &p : e.ports)
                if (p.inUse && p.fd >= 0)
                    fds.push_back({p.fd, POLLIN, 0});
            timeout = waitMs(e, Clock::now());
        }
        /* Asleep until a PDU comes, a port's next PDU or signal-fail check
         * is due, or the wake descriptor tells of a change. */
        (void)poll(fds.data(), fds.size(), timeout);
        // Reading resets the counter to zero; without it poll would return immediately from then
        // on.
        if (fds[0].revents & POLLIN) {
            uint64_t value = 0;
            const ssize_t rc = read(e.wakeFd, &value, sizeof value);
            (void)rc;
        }

        kvt_OrvEsmcQlChangeFnT qlFn;
        kvt_OrvEsmcSfChangeFnT sfFn;
        reports.clear();
        {
            std::lock_guard<std::mutex> g(e.lock);
            const Clock::time_point now = Clock::now();
            const auto interval = std::chrono::seconds(e.pduIntervalSec);
            const auto sfTimeout = std::chrono::seconds(e.sfTimeoutSec);
            // Walks the ports rather than the poll results, because ports may have been opened or
            // closed while the lock was free.
            for (auto &p : e.ports) {
                if (!p.inUse || p.fd < 0)
                    continue;
                // Receiving comes before the time-out check, so a PDU already waiting renews
                // lastRx and prevents a false signal fail.
                receive(p, now, reports);
                if ((p.direction & KVT_ORV_ESMC_DIR_RX) != 0 && !p.sf && now - p.lastRx >= sfTimeout) {
                    p.sf = true;
                    ++p.stats.sfEvents;
                    reports.push_back({p.ifaceId, true, 1, 0});
                }
                if ((p.direction & KVT_ORV_ESMC_DIR_TX) != 0 && (p.eventPending || now >= p.nextTx)) {
                    sendPdu(p, p.eventPending);
                    p.eventPending = false;
                    // Counted from now, not from the old due time, so a late wake causes no burst:
                    // due at 10.0 s, sent at 10.3 s, next at 11.3 s with a 1 s interval. An event
                    // PDU restarts the interval too.
                    p.nextTx = now + interval;
                }
            }
            // Copied under the lock so that the calls below can be made without it.
            qlFn = e.qlChange;
            sfFn = e.sfChange;
        }
        for (const Report &r : reports) {
            if (r.sf && sfFn != nullptr)
                sfFn(r.ifaceId, r.a);
            else if (!r.sf && qlFn != nullptr)
                qlFn(r.ifaceId, r.a, r.b);
        }
    }
}

} // namespace

int OrvTimeSyncEsmcInit(uint32_t option, uint32_t pduIntervalSec, uint32_t sfTimeoutSec,
                        kvt_OrvEsmcQlChangeFnT qlChange, kvt_OrvEsmcSfChangeFnT sfChange)
{
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.lock);
    e.option = option;
    // Zero selects the default, here and for the time-out. A running thread uses new values from
    // its next pass.
    e.pduIntervalSec = pduIntervalSec != 0 ? pduIntervalSec : 1;
    e.sfTimeoutSec = sfTimeoutSec != 0 ? sfTimeoutSec : 5;
    e.qlChange = qlChange;
    e.sfChange = sfChange;
    return 0;
}

uint32_t OrvTimeSyncEsmcOptionGet(void)
{
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.lock);
    return e.option;
}

int OrvTimeSyncEsmcTaskInit(void)
{
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.lock);
    // Starting twice is harmless: the second call reports success and keeps the existing thread.
    if (e.running.load())
        return 0;
    e.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (e.wakeFd < 0)
        return -1;
    // Set before the thread exists, because the loop tests it first and would otherwise end at
    // once. It is taken back if the thread can't be created.
    e.running.store(true);
    try {
        e.thread = std::thread(engineLoop);
    } catch (...) {
        e.running.store(false);
        close(e.wakeFd);
        e.wakeFd = -1;
        return -1;
    }
    return 0;
}

void OrvTimeSyncEsmcTaskExit(void)
{
    Engine &e = engine();
    std::thread t;
    {
        std::lock_guard<std::mutex> g(e.lock);
        e.running.store(false);
        wakeEngine(e);
        // The thread object is moved out so that the join happens without the lock, which the loop
        // needs to finish its pass.
        t = std::move(e.thread);
    }
    if (t.joinable())
        t.join();
    // Descriptors are closed only after the join, as the thread may still be polling them. The
    // slots stay, but the ports must be enabled again after a restart.
    std::lock_guard<std::mutex> g(e.lock);
    for (auto &p : e.ports)
        closePort(p);
    if (e.wakeFd >= 0)
        close(e.wakeFd);
    e.wakeFd = -1;
}

int OrvTimeSyncEsmcAddPort(int32_t ifaceId, const char *usrIntfName, const char *linuxIntfName)
{
    if (ifaceId < 0 || !kvt_OrvTextFits(usrIntfName, 80) || !kvt_OrvTextFits(linuxIntfName, IFNAMSIZ))
        return -1;
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.lock);
    Port *p = findPort(e, ifaceId);
    // A known interface keeps its slot and only gets new names; an open socket stays on the old
    // interface until the next enable.
    if (p == nullptr) {
        auto free = std::find_if(e.ports.begin(), e.ports.end(), [](const Port &q) { return !q.inUse; });
        if (free == e.ports.end())
            return -1;
        p = &*free;
        *p = Port{};
        p->inUse = true;
        p->ifaceId = ifaceId;
    }
    kvt_OrvTextCopy(p->usrName, usrIntfName);
    kvt_OrvTextCopy(p->linuxName, linuxIntfName);
    return 0;
}

int OrvTimeSyncEsmcEnable(int32_t ifaceId, const uint8_t *macAddr, uint32_t direction, uint32_t ql)
{
    if (macAddr == nullptr || direction == 0 || direction > (KVT_ORV_ESMC_DIR_RX | KVT_ORV_ESMC_DIR_TX) ||
        OrvEsmcQlToSsm(ql) < 0)
        return -1;
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.lock);
    Port *p = findPort(e, ifaceId);
    if (p == nullptr)
        return -1;
    // Enabling again starts from a fresh socket. If that can't be opened, the port is left
    // disabled.
    closePort(*p);
    p->fd = openSocket(p->linuxName);
    if (p->fd < 0)
        return -1;
    memcpy(p->mac, macAddr, 6);
    p->direction = direction;
    p->txQl = ql;
    p->rxQl = ORV_ESMC_QL_SF;
    p->lastRx = Clock::now();
    // Makes the first PDU due at once, while lastRx gives the partner a full time-out before
    // signal fail is declared.
    p->nextTx = p->lastRx;
    wakeEngine(e);
    return 0;
}

int OrvTimeSyncEsmcDisable(int32_t ifaceId)
{
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.lock);
    // -1 disables all ports; no callback is made for them.
    if (ifaceId == -1) {
        for (auto &p : e.ports)
            closePort(p);
        wakeEngine(e);
        return 0;
    }
    Port *p = findPort(e, ifaceId);
    if (p == nullptr)
        return -1;
    closePort(*p);
    wakeEngine(e);
    return 0;
}

int OrvTimeSyncEsmcUpdateTxQualityLevel(int32_t ifaceId, uint32_t ql)
{
    if (OrvEsmcQlToSsm(ql) < 0)
        return -1;
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.lock);
    Port *p = findPort(e, ifaceId);
    if (p == nullptr)
        return -1;
    // Compared before the new level is stored below. The lock is held until then, so the woken
    // thread can't send the old level.
    if (p->txQl != ql && (p->direction & KVT_ORV_ESMC_DIR_TX) != 0) {
        p->eventPending = true;
        wakeEngine(e);
    }
    p->txQl = ql;
    return 0;
}

int OrvTimeSyncEsmcStatGet(int32_t ifaceId, kvt_OrvEsmcStatS *stats)
{
    if (stats == nullptr)
        return 1;
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.lock);
    Port *p = findPort(e, ifaceId);
    if (p == nullptr)
        return 1;
    *stats = p->stats;
    return 0;
}

int OrvTimeSyncEsmcStatClear(int32_t ifaceId)
{
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.lock);
    Port *p = findPort(e, ifaceId);
    if (p == nullptr)
        return 1;
    p->stats = {};
    return 0;
}

uint32_t OrvTimeSyncEsmcRxQlGet(int32_t ifaceId)
{
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.lock);
    Port *p = findPort(e, ifaceId);
    // An unknown port reads as SF. During a signal fail the last received level is still returned,
    // as the time-out doesn't change it.
    return p != nullptr ? p->rxQl : ORV_ESMC_QL_SF;
}

void OrvTimeSyncEsmcReset(void)
{
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.lock);
    for (auto &p : e.ports) {
        // Must precede the overwrite, which would lose the open descriptor.
        closePort(p);
        p = Port{};
    }
    wakeEngine(e);
    e.option = 0;
    e.pduIntervalSec = 1;
    e.sfTimeoutSec = 5;
    e.qlChange = nullptr;
    e.sfChange = nullptr;
}
