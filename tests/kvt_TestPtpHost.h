/* Test host: the PTP engine carried over real sockets in software
 * time-stamping mode, as an application would carry it.
 *
 * It creates the node, clock 0, one port and the port's multicast streams
 * through the public API, opens the sockets of the chosen transport inside
 * a network namespace (UDP/IPv4, UDP/IPv6 or IEEE 802.3), hands every
 * received packet and egress time stamp to the engine through the socket
 * layer's receive road, sends what the engine transmits, and plays the
 * application's part of the best-master choice: each best-master update
 * (event 9) is answered with the best of the local clock and the
 * candidates. The clock reads the host's real-time clock and never sets
 * it. Events are recorded for the tests to look at.
 *
 * Unicast mode (UDP transports): the port negotiates unicast service and
 * has no multicast stream; the receive sockets are bound to our own
 * address (319, 320), the transmit sockets to our address with a port of
 * the kernel's. As a slave the host adds one unicast master table entry
 * for each master's address; as a master it answers the requests of any
 * client, the engine creating a stream per client. A G.8265.1 host chooses
 * its parent by the unicast master comparison of that profile.
 *
 * 802.1AS (gPTP) mode: the 802.1AS row with peer delay over IEEE 802.3 and
 * the 802.1AS group as l2Group. The row's ports carry peer delay on their
 * one multicast stream (no separate peer-delay stream), so each port has a
 * single stream whose sockets carry every message of the port. */
#ifndef KVT_TEST_PTP_HOST_H
#define KVT_TEST_PTP_HOST_H

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kvt_OsSignal.h"
#include "kvt_OsSockTs.h"
#include "kvt_SockTsTxNote.h"
#include "kvt_PtpBmc.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpClockDs.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpFmt.h"
#include "kvt_Ptp802p1.h"
#include "kvt_PtpG8265p1.h"
#include "kvt_PtpG8275.h"
#include "kvt_PtpG8275Bmca.h"
#include "kvt_PtpG8275Data.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpUmt.h"
#include "kvt_TestNetns.h"

namespace kvt_test {

enum class Transport { UDP_IPV4, UDP_IPV6, IEEE_802_3 };

inline const char *transportName(Transport t)
{
    switch (t) {
    case Transport::UDP_IPV4:
        return "UDPv4";
    case Transport::UDP_IPV6:
        return "UDPv6";
    default:
        return "L2";
    }
}

/* A further port of the host (a boundary clock): its own interface. */
struct PtpHostPortConfig {
    std::string ifName;
    std::string localIp;
    uint8_t mac[6] = {};
    uint8_t g8275LocalPriority = 128; /* G.8275 profiles: the port's localPriority */
};

struct PtpHostConfig {
    Transport transport = Transport::UDP_IPV4;
    /* A telecom profile (G.8275.1/G.8275.2 rows): the records take the
     * profile's defaults (domain, intervals, stream modes) for clockType,
     * and the application chooses the parent by the G.8275 comparison. The
     * interval and priority settings below are then not applied. -1: the
     * default profile of the delay mechanism. Any other row: the records
     * take its defaults too (the clock's for clockClass; the delay mechanism
     * stays p2p's). */
    int profile = -1;
    uint16_t clockType = 0;
    int g8275ClockClass = -1;          /* -1: the profile's default for clockType */
    uint8_t g8275LocalPriority = 128;  /* the clock's and the first port's localPriority */
    std::string l2Group;               /* 802.3 multicast destination; "" 01:1B:19:00:00:00 */
    bool gmCapable = true;             /* 802.1AS row: the clock may become grandmaster */
    std::vector<PtpHostPortConfig> morePorts; /* multicast only: further ports, one stream each */
    kvt_PtpPllPerfDataS pll{};         /* answer of the PLL data hardware command */
    bool timeSet = false;              /* answer of the time-set hardware command */
    bool locked = true;                /* answer of the lock-status command (streams that need a lock) */
    bool p2p = false;
    std::string ifName;
    std::string localIp; /* our address on the interface (UDP transports) */
    uint8_t idByte = 0x42;
    uint8_t priority1 = 128;
    uint8_t priority2 = 128;
    uint8_t clockClass = 248;
    bool slaveOnly = false;
    int8_t logAnnounceInterval = 0;
    int8_t logSyncInterval = -3;
    int8_t logMinDelayReqInterval = 0;
    int8_t logMinPdelayReqInterval = 0;
    uint8_t announceReceiptTimeout = 3;
    bool unicast = false;          /* negotiate unicast service, no multicast stream */
    std::string unicastMasterIp;   /* unicast slave: the master's address */
    std::vector<std::string> moreUnicastMasterIps; /* unicast slave: further masters, an entry each */
    uint32_t contractDuration = 60; /* unicast slave: seconds asked for each contract */
    std::function<void(kvt_PtpClockCreateS &)> clockSetup; /* last changes to the clock record */
    std::function<void(kvt_PtpPortCreateS &)> portSetup; /* last changes to the port record (limits) */
    std::function<void(kvt_PtpUmtEntryS &)> umtEntrySetup; /* last changes to each unicast master entry */
};

/* One offset/delay measurement (event 10), in nanoseconds. */
struct ServoSample {
    std::chrono::steady_clock::time_point at;
    uint32_t streamHandle = 0;
    uint32_t tsPairType = 0;
    bool offsetValid = false;
    int64_t offsetNs = 0;
    bool delayValid = false;
    int64_t delayNs = 0;
    int64_t peerDelayNs = 0; /* peer mean path delay (peer-delay ports) */
    uint32_t sequenceId = 0;
    int64_t txNs = 0;
    int64_t rxNs = 0;
};

/* A signed engine time stamp (sign in the top bit of the nanoseconds) in ns. */
inline int64_t signedNs(const kvt_TimeStampS &ts)
{
    const uint64_t secs = (static_cast<uint64_t>(ts.secondsField.hi) << 32) | ts.secondsField.lo;
    const int64_t magnitude =
        static_cast<int64_t>(secs) * 1000000000LL + static_cast<int64_t>(ts.nanosecondsField & KVT_PTP_TS_NS_MASK);
    return (ts.nanosecondsField & KVT_PTP_TS_SIGN_BIT) ? -magnitude : magnitude;
}

class PtpHost {
public:
    PtpHost() { self() = this; }
    ~PtpHost()
    {
        stop();
        self() = nullptr;
    }
    PtpHost(const PtpHost &) = delete;
    PtpHost &operator=(const PtpHost &) = delete;

    /* Everything up and running; false (with the reason in error()) when a
     * step failed. */
    bool start(Netns &ns, const PtpHostConfig &cfg)
    {
        return startWith(cfg, [&](const std::function<bool()> &fn) { return ns.inside(fn); });
    }

    /* The same in the calling thread's own namespace (a process started
     * inside its namespace). */
    bool start(const PtpHostConfig &cfg)
    {
        return startWith(cfg, [](const std::function<bool()> &fn) { return fn(); });
    }

private:
    bool startWith(const PtpHostConfig &cfg, const std::function<bool(const std::function<bool()> &)> &inside)
    {
        cfg_ = cfg;
        ports_.clear();
        HostPort first;
        first.ifName = cfg.ifName;
        first.localIp = cfg.localIp;
        memcpy(first.mac, mac_, 6);
        first.macKnown = macKnown_;
        first.localPriority = cfg.g8275LocalPriority;
        ports_.push_back(first);
        for (const PtpHostPortConfig &p : cfg.morePorts) {
            if (cfg.unicast)
                return fail("further ports are multicast only");
            HostPort more;
            more.ifName = p.ifName;
            more.localIp = p.localIp;
            memcpy(more.mac, p.mac, 6);
            more.macKnown = true;
            more.localPriority = p.g8275LocalPriority;
            ports_.push_back(more);
        }
        if (kvt_SockTsModeSet(KVT_SOCK_TS_MODE_SOFTWARE) != KVT_OK)
            return fail("software time stamping refused");
        kvt_SockTsHarnessOpsSet(nullptr);
        /* The signal task carries the engine's 8 ms tick. */
        if (osSignalTaskStart() != KVT_OK)
            return fail("signal task");
        signalTaskUp_ = true;
        if (kvt_PtpNodeCreate() != KVT_OK)
            return fail("node create");
        nodeUp_ = true;
        if (!createClock() || !createPort() || !createStreams())
            return false;
        if (!inside([&] { return openSockets(); }))
            return false;
        if (pipe2(stopPipe_, O_CLOEXEC) != 0)
            return fail("stop pipe");
        if (kvt_SockTsTxNoteOpen(&txNote_) != KVT_OK)
            return fail("egress stamp note");
        running_ = true;
        rxThread_ = std::thread([this] { rxLoop(); });
        appThread_ = std::thread([this] { appLoop(); });
        if (kvt_PtpClockRxEnable(0, KVT_TRUE) != KVT_OK)
            return fail("rx enable");
        return true;
    }

public:

    void stop()
    {
        if (running_.exchange(false)) {
            {
                /* Under the lock: the application thread is either before
                 * its check of running_ or already waiting. */
                std::lock_guard<std::mutex> l(lock_);
                appCv_.notify_all();
            }
            const char stop = 0;
            if (write(stopPipe_[1], &stop, 1) != 1)
                perror("PtpHost: stop pipe");
            if (rxThread_.joinable())
                rxThread_.join();
            if (appThread_.joinable())
                appThread_.join();
        }
        if (nodeUp_) {
            kvt_PtpClockDelete(0, nullptr);
            kvt_PtpShutdown();
            nodeUp_ = false;
        }
        if (signalTaskUp_) {
            osSignalTaskStop();
            signalTaskUp_ = false;
        }
        for (Sock &s : socks_)
            close(s.entry.fd);
        socks_.clear();
        for (Sock &s : streamPool_)
            close(s.entry.fd);
        streamPool_.clear();
        streamSocks_.clear();
        for (int &fd : stopPipe_) {
            if (fd >= 0)
                close(fd);
            fd = -1;
        }
        kvt_SockTsTxNoteClose(&txNote_);
        kvt_SockTsModeSet(KVT_SOCK_TS_MODE_HARDWARE);
    }

    const std::string &error() const { return error_; }
    /* The stream that carries Sync and Announce. */
    uint32_t mainStream() const { return mainStream_; }
    /* The peer-delay stream (P2P), else the main stream. */
    uint32_t pdelayStream() const { return pdelayStream_; }

    /* State of a stream read under the clock mutex; 0xFFFFFFFF when gone. */
    uint32_t streamState(uint32_t handle) const
    {
        uint32_t state = 0xFFFFFFFFu;
        kvt_PtpClockWithMutex(0, [&](kvt_PtpClockS *) -> kvt_StatusE {
            kvt_PtpStreamS *s = nullptr;
            if (kvt_PtpStreamDataGet(handle, &s) == KVT_OK && s != nullptr)
                state = s->state;
            return KVT_OK;
        });
        return state;
    }

    /* Waits until the stream is in the state; false on time-out. */
    bool waitState(uint32_t handle, uint32_t state, int timeoutMs) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (streamState(handle) == state)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return streamState(handle) == state;
    }

    /* The receive contracts of a unicast stream by contract index: (state,
     * seconds left). Empty when there is no such stream. */
    std::vector<std::pair<uint32_t, uint32_t>> rxContracts(uint32_t handle) const
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        kvt_PtpClockWithMutex(0, [&](kvt_PtpClockS *) -> kvt_StatusE {
            kvt_PtpStreamS *s = nullptr;
            if (kvt_PtpStreamDataGet(handle, &s) == KVT_OK && s != nullptr)
                for (const kvt_PtpStreamContractS &c : s->unicastData.rx)
                    out.emplace_back(c.state, c.secondsRemaining);
            return KVT_OK;
        });
        return out;
    }

    /* The foreign master table as (sender clock identity, qualified) in
     * table order, and the best index. */
    struct FmtView {
        std::vector<std::pair<std::vector<uint8_t>, bool>> records;
        int best = -1;
    };
    FmtView fmt() const
    {
        FmtView v;
        kvt_PtpClockWithMutex(0, [&](kvt_PtpClockS *clock) -> kvt_StatusE {
            const kvt_PtpFmtS *t = kvt_PtpFmtOfClock(clock);
            if (t == nullptr || t->records == nullptr)
                return KVT_OK;
            for (uint16_t i = 0; i < t->activeCount; i++) {
                const kvt_PtpFmtRecordS &r = t->records[i];
                v.records.emplace_back(std::vector<uint8_t>(r.data.sender.clockIdentity,
                                                            r.data.sender.clockIdentity + KVT_PTP_CLOCK_IDENTITY_LEN),
                                       r.qualified != 0);
            }
            v.best = t->bestIndex == KVT_PTP_FMT_NO_BEST ? -1 : t->bestIndex;
            return KVT_OK;
        });
        return v;
    }

    kvt_PtpParentDS parentDs() const
    {
        kvt_PtpParentDS p{};
        kvt_PtpClockParentDsGet(0, &p);
        return p;
    }

    std::vector<ServoSample> samples() const
    {
        std::lock_guard<std::mutex> l(lock_);
        return samples_;
    }
    void clearSamples()
    {
        std::lock_guard<std::mutex> l(lock_);
        samples_.clear();
    }
    std::vector<uint32_t> stateEvents() const
    {
        std::lock_guard<std::mutex> l(lock_);
        return stateEvents_;
    }
    uint32_t bmcaUpdates() const { return bmcaUpdates_.load(); }
    /* How many events of an id the clock has sent. */
    uint32_t eventCount(kvt_PtpEventE id) const
    {
        return static_cast<size_t>(id) < eventCounts_.size() ? eventCounts_[id].load() : 0;
    }
    uint32_t txFailures() const { return txFailures_.load(); }
    uint32_t txCount() const { return txCount_.load(); }

    /* Our clock identity (idByte, idByte+1, ...). */
    std::vector<uint8_t> clockIdentity() const
    {
        std::vector<uint8_t> id(KVT_PTP_CLOCK_IDENTITY_LEN);
        for (uint32_t i = 0; i < KVT_PTP_CLOCK_IDENTITY_LEN; i++)
            id[i] = static_cast<uint8_t>(cfg_.idByte + i);
        return id;
    }

private:
    struct Sock {
        examplePtpSocketTblEntryS entry{};
        bool general = false; /* port 320 socket (UDP) */
        bool tx = false;      /* transmit socket (nobody polls it) */
        bool txStamps = true; /* the kernel stamps what it sends (an error-queue copy each) */
        int family = AF_INET;
        int ifIndex = 0;
    };

    static PtpHost *&self()
    {
        static PtpHost *p = nullptr;
        return p;
    }

    bool fail(const std::string &what)
    {
        error_ = what;
        return false;
    }

    /* ---- Engine objects ------------------------------------------------------------------ */
    static kvt_StatusE hwCmd(kvt_PtpHwCmdE command, void *data)
    {
        if (command == KVT_PTP_HW_CMD_CLOCK_TIME_GET) {
            auto *r = static_cast<kvt_PtpHwCmdTimeGetS *>(data);
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            r->time = kvt_TimeStampS{};
            r->time.secondsField.lo = static_cast<uint32_t>(now.tv_sec);
            r->time.secondsField.hi = static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) >> 32);
            r->time.nanosecondsField = static_cast<uint32_t>(now.tv_nsec);
        }
        PtpHost *host = self();
        if (command == KVT_PTP_HW_CMD_PLL_PERF_DATA_GET && host != nullptr)
            static_cast<kvt_PtpHwCmdPllPerfS *>(data)->perf = host->cfg_.pll;
        if (command == KVT_PTP_HW_CMD_LOCK_STATUS_GET && host != nullptr)
            static_cast<kvt_PtpHwCmdLockStatusS *>(data)->lockStatus = host->cfg_.locked ? 1 : 0;
        if (command == KVT_PTP_HW_CMD_TIMESET_STATUS_GET && host != nullptr)
            static_cast<kvt_PtpHwCmdTimeSetStatusS *>(data)->status = host->cfg_.timeSet ? 1 : 0;
        /* Setting the time is never done: the host clock is not ours. */
        return KVT_OK;
    }

    bool createClock()
    {
        kvt_PtpClockCreateS rec{};
        if (telecom()) {
            rec.clockType = cfg_.clockType;
            if (kvt_PtpProfileClockStructInit(profile(), &rec) != KVT_OK)
                return fail("profile clock defaults");
            if (cfg_.g8275ClockClass >= 0)
                rec.defaultDS.clockQuality.clockClass = static_cast<uint8_t>(cfg_.g8275ClockClass);
            kvt_PtpG8275Settings(&rec)->localPriority = cfg_.g8275LocalPriority;
        } else if (rowDefaults()) {
            /* Another profile row: its clock defaults for the clockClass. */
            kvt_PtpClockCreateStructInit(&rec);
            rec.defaultDS.clockQuality.clockClass = cfg_.clockClass;
            if (profile() == KVT_PTP_PROFILE_802_1AS)
                kvt_Ptp802p1Settings(&rec)->gmCapable = cfg_.gmCapable ? KVT_TRUE : KVT_FALSE;
            const kvt_PtpProfileDefS *row = kvt_PtpProfileDefGet(profile());
            if (row == nullptr || (row->clockStructInit != nullptr && row->clockStructInit(&rec) != KVT_OK))
                return fail("profile clock defaults");
        } else {
            kvt_PtpClockCreateStructInit(&rec);
            rec.defaultDS.priority1 = cfg_.priority1;
            rec.defaultDS.priority2 = cfg_.priority2;
            rec.defaultDS.clockQuality.clockClass = cfg_.clockClass;
            rec.defaultDS.slaveOnly = cfg_.slaveOnly ? KVT_TRUE : KVT_FALSE;
        }
        rec.profile = profile();
        for (uint32_t i = 0; i < KVT_PTP_CLOCK_IDENTITY_LEN; i++)
            rec.defaultDS.clockIdentity[i] = static_cast<uint8_t>(cfg_.idByte + i);
        rec.defaultDS.twoStepFlag = KVT_TRUE;
        /* The host's real-time clock keeps UTC, not PTP time: announce an
         * arbitrary timescale, as a software-stamping ptp4l does. */
        rec.timeProperties.ptpTimescale = KVT_FALSE;
        rec.eventCallback = &PtpHost::onEvent;
        rec.hwCmdFn = &PtpHost::hwCmd;
        if (cfg_.clockSetup)
            cfg_.clockSetup(rec);
        kvt_PtpClockHandleT handle = 0;
        const kvt_StatusE status = kvt_PtpClockCreate(&rec, &handle);
        if (status != KVT_OK)
            return fail("clock create " + std::to_string(status));
        return true;
    }

    kvt_PtpPortAddressS localAddress(size_t port = 0) const
    {
        const HostPort &p = ports_[port];
        kvt_PtpPortAddressS a{};
        switch (cfg_.transport) {
        case Transport::UDP_IPV4:
            a.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4;
            a.addressLength = 4;
            inet_pton(AF_INET, p.localIp.c_str(), a.addressField);
            break;
        case Transport::UDP_IPV6:
            a.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_UDP_IPV6;
            a.addressLength = 16;
            inet_pton(AF_INET6, p.localIp.c_str(), a.addressField);
            break;
        case Transport::IEEE_802_3:
            a.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3;
            a.addressLength = 6;
            memcpy(a.addressField, p.mac, 6);
            break;
        }
        return a;
    }

    /* The multicast group of the general messages or of the peer-delay ones. */
    kvt_PtpPortAddressS groupAddress(bool peerDelay) const
    {
        kvt_PtpPortAddressS a{};
        switch (cfg_.transport) {
        case Transport::UDP_IPV4:
            a.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4;
            a.addressLength = 4;
            inet_pton(AF_INET, peerDelay ? "224.0.0.107" : "224.0.1.129", a.addressField);
            break;
        case Transport::UDP_IPV6:
            a.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_UDP_IPV6;
            a.addressLength = 16;
            inet_pton(AF_INET6, peerDelay ? "ff02::6b" : "ff0e::181", a.addressField);
            break;
        case Transport::IEEE_802_3: {
            a.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3;
            a.addressLength = 6;
            static const uint8_t ptpMac[6] = {0x01, 0x1B, 0x19, 0x00, 0x00, 0x00};
            static const uint8_t pdelayMac[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
            memcpy(a.addressField, peerDelay ? pdelayMac : ptpMac, 6);
            unsigned m[6];
            if (!peerDelay && !cfg_.l2Group.empty() &&
                sscanf(cfg_.l2Group.c_str(), "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) == 6)
                for (int i = 0; i < 6; i++)
                    a.addressField[i] = static_cast<uint8_t>(m[i]);
            break;
        }
        }
        return a;
    }

    kvt_PtpPortAddressS ipAddress(const std::string &text) const
    {
        kvt_PtpPortAddressS a{};
        if (cfg_.transport == Transport::UDP_IPV6) {
            a.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_UDP_IPV6;
            a.addressLength = 16;
            inet_pton(AF_INET6, text.c_str(), a.addressField);
        } else {
            a.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4;
            a.addressLength = 4;
            inet_pton(AF_INET, text.c_str(), a.addressField);
        }
        return a;
    }

    bool createPort(size_t port = 0)
    {
        if (cfg_.transport == Transport::IEEE_802_3 && !ports_[port].macKnown)
            return fail("interface MAC unknown (setMac)");
        kvt_PtpPortCreateS rec{};
        rec.clockHandle = 0;
        if (telecom()) {
            if (kvt_PtpProfilePortStructInit(profile(), &rec) != KVT_OK)
                return fail("profile port defaults");
            kvt_PtpG8275PortData(&rec.profileData)->localPriority = ports_[port].localPriority;
        } else if (rowDefaults()) {
            if (kvt_PtpProfilePortStructInit(profile(), &rec) != KVT_OK)
                return fail("profile port defaults");
        } else {
            kvt_PtpPortCreateStructInit(&rec);
        }
        if (cfg_.unicast) {
            rec.unicastNegotiation.enabled = KVT_TRUE;
            rec.unicastMasterTable.logQueryInterval = 0;
        }
        rec.clockHandle = 0;
        rec.delayMechanism = cfg_.p2p ? KVT_PTP_DELAY_MECHANISM_P2P : KVT_PTP_DELAY_MECHANISM_E2E;
        rec.localAddr = localAddress(port);
        rec.txMsgFn = &PtpHost::transmit;
        if (cfg_.portSetup)
            cfg_.portSetup(rec);
        ports_[port].separatePdelay = rec.delayMechanism == KVT_PTP_DELAY_MECHANISM_P2P && rec.separatePdelayStream;
        kvt_PtpPortHandleT handle = 0;
        const kvt_StatusE status = kvt_PtpPortCreate(&rec, &handle);
        if (status != KVT_OK)
            return fail("port create " + std::to_string(status));
        ports_[port].handle = handle;
        if (port == 0)
            portHandle_ = handle;
        return true;
    }

    bool createStream(bool peerDelay, uint32_t *handleOut, size_t port = 0)
    {
        kvt_PtpStreamCreateS rec{};
        rec.portHandle = ports_[port].handle;
        if (telecom()) {
            if (kvt_PtpProfileStreamStructInit(profile(), &rec) != KVT_OK)
                return fail("profile stream defaults");
        } else if (rowDefaults()) {
            /* Another profile row: its rates and TLV settings. */
            if (kvt_PtpProfileStreamStructInit(profile(), &rec) != KVT_OK)
                return fail("profile stream defaults");
            rec.portHandle = ports_[port].handle;
            rec.mode = cfg_.slaveOnly ? KVT_PTP_STREAM_MODE_SLAVE_ONLY : KVT_PTP_STREAM_MODE_USE_BMC;
        } else {
            kvt_PtpStreamCreateStructInit(&rec);
            rec.portHandle = ports_[port].handle;
            rec.mode = cfg_.slaveOnly ? KVT_PTP_STREAM_MODE_SLAVE_ONLY : KVT_PTP_STREAM_MODE_USE_BMC;
            rec.logAnnounceInterval = cfg_.logAnnounceInterval;
            rec.announceReceiptTimeout = cfg_.announceReceiptTimeout;
            rec.logSyncInterval = cfg_.logSyncInterval;
            rec.logMinDelayReqInterval = cfg_.logMinDelayReqInterval;
            rec.logMinPdelayReqInterval = cfg_.logMinPdelayReqInterval;
        }
        rec.destAddr = groupAddress(peerDelay);
        rec.unicast = KVT_FALSE;
        kvt_PtpStreamHandleT handle = 0;
        const kvt_StatusE status = kvt_PtpStreamCreate(&rec, &handle);
        if (status != KVT_OK)
            return fail("stream create " + std::to_string(status));
        *handleOut = handle;
        return true;
    }

    /* One unicast master table entry (and its stream) for the master at ip. */
    bool addUnicastMaster(const std::string &ip)
    {
        kvt_PtpUmtEntryS e{};
        kvt_PtpUmtEntryStructInit(&e);
        e.streamCreate.portHandle = portHandle_;
        if (telecom()) {
            /* The profile's stream defaults: its rates and modes. */
            if (kvt_PtpProfileStreamStructInit(profile(), &e.streamCreate) != KVT_OK)
                return fail("profile stream defaults");
        } else {
            /* Another profile row: its stream defaults (retries), our rates. */
            if (rowDefaults() && kvt_PtpProfileStreamStructInit(profile(), &e.streamCreate) != KVT_OK)
                return fail("profile stream defaults");
            e.streamCreate.mode = cfg_.slaveOnly ? KVT_PTP_STREAM_MODE_SLAVE_ONLY : KVT_PTP_STREAM_MODE_USE_BMC;
            e.streamCreate.logAnnounceInterval = cfg_.logAnnounceInterval;
            e.streamCreate.announceReceiptTimeout = cfg_.announceReceiptTimeout;
            e.streamCreate.logSyncInterval = cfg_.logSyncInterval;
            e.streamCreate.logMinDelayReqInterval = cfg_.logMinDelayReqInterval;
        }
        e.streamCreate.portHandle = portHandle_;
        e.streamCreate.destAddr = ipAddress(ip);
        e.streamCreate.contractDuration = cfg_.contractDuration;
        e.entryConfig.reqAnnc = KVT_TRUE;
        if (cfg_.umtEntrySetup)
            cfg_.umtEntrySetup(e);
        kvt_PtpStreamHandleT h = 0;
        const kvt_StatusE status = kvt_PtpUmtEntryAdd(&e, &h);
        if (status != KVT_OK)
            return fail("unicast master entry " + std::to_string(status));
        unicastStreams_.push_back(h);
        return true;
    }

    bool createStreams()
    {
        if (cfg_.unicast) {
            mainStream_ = KVT_PTP_STREAM_HANDLE_NONE;
            pdelayStream_ = KVT_PTP_STREAM_HANDLE_NONE;
            unicastStreams_.clear();
            if (cfg_.unicastMasterIp.empty())
                return true;
            std::vector<std::string> masters = {cfg_.unicastMasterIp};
            masters.insert(masters.end(), cfg_.moreUnicastMasterIps.begin(), cfg_.moreUnicastMasterIps.end());
            for (const std::string &ip : masters)
                if (!addUnicastMaster(ip))
                    return false;
            mainStream_ = unicastStreams_.front();
            pdelayStream_ = mainStream_;
            return true;
        }
        /* Further ports: one multicast stream each, delay request-response. */
        for (size_t i = 1; i < ports_.size(); i++) {
            if (!createPort(i) || !createStream(false, &ports_[i].mainStream, i))
                return false;
            ports_[i].pdelayStream = ports_[i].mainStream;
        }
        /* With peer delay on its own stream, the port's first multicast
         * stream is the peer-delay one. */
        if (ports_[0].separatePdelay) {
            if (!createStream(true, &pdelayStream_))
                return false;
            if (!createStream(false, &mainStream_))
                return false;
        } else {
            if (!createStream(false, &mainStream_))
                return false;
            pdelayStream_ = mainStream_;
        }
        ports_[0].mainStream = mainStream_;
        ports_[0].pdelayStream = pdelayStream_;
        return true;
    }

public:
    /* For 802.3: the interface's MAC (read by the caller inside the namespace). */
    void setMac(const uint8_t mac[6])
    {
        memcpy(mac_, mac, 6);
        macKnown_ = true;
    }

    /* The stream of unicast master entry i (in the order of the masters' addresses). */
    uint32_t unicastStream(size_t i) const
    {
        return i < unicastStreams_.size() ? unicastStreams_[i] : KVT_PTP_STREAM_HANDLE_NONE;
    }

    /* The main stream and the port handle of port i (0 the first). */
    uint32_t mainStream(size_t i) const { return i < ports_.size() ? ports_[i].mainStream : KVT_PTP_STREAM_HANDLE_NONE; }
    kvt_PtpPortHandleT portHandle(size_t i) const { return i < ports_.size() ? ports_[i].handle : 0; }

private:
    /* ---- Sockets -----------------------------------------------------------------------
     * Each stream has receive sockets, bound to its group and watched by the
     * receive thread, and transmit sockets that nobody waits on. The engine
     * sends on a transmit socket and the host collects the egress stamp
     * from that socket's error queue right after the send. A socket that a
     * thread waits on would have the kernel wake that thread
     * between the software transmit stamp and the hand-over to the peer,
     * which makes every message we send look slower than those we receive. */

    /* Keeps a socket of ours, set up for time stamps on the interface, with
     * the entry the receive road reads: received packets are addressed to
     * the group, egress stamps belong to the stream. */
    Sock addSock(int fd, int family, bool general, bool tx, const kvt_PtpPortAddressS &group,
                 uint32_t streamHandle, size_t port = 0)
    {
        const Sock s = makeSock(fd, family, general, tx, group, streamHandle, port);
        socks_.push_back(s);
        return s;
    }

    Sock makeSock(int fd, int family, bool general, bool tx, const kvt_PtpPortAddressS &group,
                  uint32_t streamHandle, size_t port = 0)
    {
        Sock s;
        s.entry.fd = fd;
        s.entry.localAddr = localAddress(port);
        s.entry.mcastAddr = group;
        s.entry.streamHandle = static_cast<int32_t>(streamHandle);
        /* Received packets go to the port of the interface they came in on
         * (the ports share the group address). */
        s.entry.portHandle = static_cast<int32_t>(ports_[port].handle);
        s.general = general;
        s.tx = tx;
        s.family = family;
        s.ifIndex = static_cast<int>(if_nametoindex(ports_[port].ifName.c_str()));
        kvt_ConfigSotxHWTimestamping(ports_[port].ifName.c_str(), fd);
        /* A UDP transmit socket of general messages needs no stamps: none
         * of its sends leaves a copy on the error queue to be read back. */
        if (tx && general && family != AF_PACKET) {
            const int none = 0;
            if (setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &none, sizeof none) == 0)
                s.txStamps = false;
        }
        return s;
    }

    /* Multicast sending on the interface, one hop, without our own copy. */
    static void multicastOut(int fd, bool v6, int ifIndex)
    {
        if (!v6) {
            ip_mreqn mreq{};
            mreq.imr_ifindex = ifIndex;
            const unsigned char off = 0, ttl = 1;
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &mreq, sizeof mreq);
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &off, sizeof off);
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        } else {
            const int off = 0, hops = 1;
            setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &ifIndex, sizeof ifIndex);
            setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &off, sizeof off);
            setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
        }
    }

    /* Binds to addr (4 or 16 bytes) and port on the interface. */
    static bool bindUdp(int fd, bool v6, const uint8_t *addr, uint16_t port, int ifIndex)
    {
        if (!v6) {
            sockaddr_in in{};
            in.sin_family = AF_INET;
            in.sin_port = htons(port);
            memcpy(&in.sin_addr, addr, 4);
            return bind(fd, reinterpret_cast<sockaddr *>(&in), sizeof in) == 0;
        }
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        memcpy(&in6.sin6_addr, addr, 16);
        in6.sin6_scope_id = static_cast<uint32_t>(ifIndex);
        return bind(fd, reinterpret_cast<sockaddr *>(&in6), sizeof in6) == 0;
    }

    /* The receive socket on the group and the transmit socket on our
     * address, for the event (319) or general (320) port. */
    bool openUdp(bool peerDelay, uint32_t streamHandle, bool general, size_t hostPort = 0)
    {
        const bool v6 = cfg_.transport == Transport::UDP_IPV6;
        const int family = v6 ? AF_INET6 : AF_INET;
        const uint16_t port = general ? 320 : 319;
        const kvt_PtpPortAddressS group = groupAddress(peerDelay);
        const kvt_PtpPortAddressS local = localAddress(hostPort);

        int rx = socket(family, SOCK_DGRAM, 0);
        if (rx < 0)
            return fail("socket");
        /* Each port's receive socket on the group is bound to the group:
         * several ports share the group address on their own interfaces. */
        const int one = 1;
        setsockopt(rx, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (ports_.size() > 1)
            setsockopt(rx, SOL_SOCKET, SO_BINDTODEVICE, ports_[hostPort].ifName.c_str(),
                       static_cast<socklen_t>(ports_[hostPort].ifName.size()));
        const Sock r = addSock(rx, family, general, false, group, streamHandle, hostPort);
        if (!bindUdp(rx, v6, group.addressField, port, r.ifIndex))
            return fail("bind to the group");
        if (!v6) {
            ip_mreqn mreq{};
            memcpy(&mreq.imr_multiaddr, group.addressField, 4);
            mreq.imr_ifindex = r.ifIndex;
            if (setsockopt(rx, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0)
                return fail("join v4");
        } else {
            ipv6_mreq mreq{};
            memcpy(&mreq.ipv6mr_multiaddr, group.addressField, 16);
            mreq.ipv6mr_interface = static_cast<unsigned>(r.ifIndex);
            if (setsockopt(rx, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0)
                return fail("join v6");
        }

        int tx = socket(family, SOCK_DGRAM, 0);
        if (tx < 0)
            return fail("socket");
        const Sock t = addSock(tx, family, general, true, group, streamHandle, hostPort);
        if (!bindUdp(tx, v6, local.addressField, port, t.ifIndex))
            return fail("bind to our address");
        multicastOut(tx, v6, t.ifIndex);
        return true;
    }

    bool openL2(uint32_t streamHandle, size_t port = 0)
    {
        const kvt_PtpPortAddressS group = groupAddress(false);
        int rx = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_1588));
        if (rx < 0)
            return fail("packet socket");
        const Sock r = addSock(rx, AF_PACKET, false, false, group, streamHandle, port);
        sockaddr_ll sll{};
        sll.sll_family = AF_PACKET;
        sll.sll_protocol = htons(ETH_P_1588);
        sll.sll_ifindex = r.ifIndex;
        if (bind(rx, reinterpret_cast<sockaddr *>(&sll), sizeof sll) != 0)
            return fail("bind l2");
        packet_mreq mreq{};
        mreq.mr_ifindex = r.ifIndex;
        mreq.mr_type = PACKET_MR_MULTICAST;
        mreq.mr_alen = 6;
        memcpy(mreq.mr_address, group.addressField, 6);
        setsockopt(rx, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mreq, sizeof mreq);
        /* Protocol 0: the transmit socket receives nothing. */
        int tx = socket(AF_PACKET, SOCK_DGRAM, 0);
        if (tx < 0)
            return fail("packet socket");
        addSock(tx, AF_PACKET, false, true, group, streamHandle, port);
        return true;
    }

    /* Unicast mode: the transmit socket of one class of a stream, taken
     * from the pool at its first send (NULL for the main stream or when the
     * pool is used up). A datagram to a peer whose address does not resolve
     * waits in the kernel's neighbour queue, charged to the socket that
     * sent it, until resolution fails: with one socket for all streams a
     * flood of peers that never answer ARP fills its send buffer, and every
     * other stream's sends fail with it. The pool is made at the start, in
     * the namespace (the clock task that sends is not in it). */
    static constexpr size_t UNICAST_STREAM_SOCKS = 40; /* per class */
    const Sock *unicastStreamSock(uint32_t streamHandle, bool general)
    {
        if (streamHandle == mainStream_ || streamHandle == KVT_PTP_STREAM_HANDLE_NONE)
            return nullptr;
        std::lock_guard<std::mutex> l(streamSockLock_);
        const auto key = std::make_pair(streamHandle, general);
        auto it = streamSocks_.find(key);
        if (it != streamSocks_.end())
            return it->second;
        for (Sock &s : streamPool_) {
            if (s.general != general || s.entry.streamHandle != -1)
                continue;
            s.entry.streamHandle = static_cast<int32_t>(streamHandle);
            streamSocks_.emplace(key, &s);
            return &s;
        }
        return nullptr;
    }

    bool openUnicastStreamPool()
    {
        const bool v6 = cfg_.transport == Transport::UDP_IPV6;
        const int family = v6 ? AF_INET6 : AF_INET;
        const kvt_PtpPortAddressS local = localAddress();
        streamPool_.reserve(2 * UNICAST_STREAM_SOCKS);
        for (bool general : {false, true}) {
            for (size_t i = 0; i < UNICAST_STREAM_SOCKS; ++i) {
                const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                if (fd < 0)
                    return fail("socket");
                Sock t = makeSock(fd, family, general, true, local, KVT_PTP_STREAM_HANDLE_NONE);
                t.entry.streamHandle = -1; /* free */
                streamPool_.push_back(t);
                if (!bindUdp(fd, v6, local.addressField, 0, t.ifIndex))
                    return fail("bind to our address (any port)");
            }
        }
        return true;
    }

    /* Unicast mode: receive on our address, send from our address. */
    bool openUnicastUdp(bool general)
    {
        const bool v6 = cfg_.transport == Transport::UDP_IPV6;
        const int family = v6 ? AF_INET6 : AF_INET;
        const uint16_t port = general ? 320 : 319;
        const kvt_PtpPortAddressS local = localAddress();
        int rx = socket(family, SOCK_DGRAM, 0);
        if (rx < 0)
            return fail("socket");
        const Sock r = addSock(rx, family, general, false, local, mainStream_);
        if (!bindUdp(rx, v6, local.addressField, port, r.ifIndex))
            return fail("bind to our address");
        int tx = socket(family, SOCK_DGRAM, 0);
        if (tx < 0)
            return fail("socket");
        const Sock t = addSock(tx, family, general, true, local, mainStream_);
        if (!bindUdp(tx, v6, local.addressField, 0, t.ifIndex))
            return fail("bind to our address (any port)");
        return true;
    }

    bool openSockets()
    {
        if (cfg_.unicast) {
            if (cfg_.transport == Transport::IEEE_802_3)
                return fail("unicast needs a UDP transport");
            return openUnicastUdp(false) && openUnicastUdp(true) && openUnicastStreamPool();
        }
        if (cfg_.transport == Transport::IEEE_802_3) {
            if (ports_[0].separatePdelay)
                return fail("a separate peer-delay stream over 802.3 is not carried by this host");
            for (size_t i = 0; i < ports_.size(); i++)
                if (!openL2(ports_[i].mainStream, i))
                    return false;
            return true;
        }
        for (bool general : {false, true}) {
            if (!openUdp(false, mainStream_, general))
                return false;
            if (ports_[0].separatePdelay && !openUdp(true, pdelayStream_, general))
                return false;
            for (size_t i = 1; i < ports_.size(); i++)
                if (!openUdp(false, ports_[i].mainStream, general, i))
                    return false;
        }
        return true;
    }

    /* ---- Transmit ------------------------------------------------------------------------ */
    static kvt_StatusE transmit(const uint8_t *buffer, uint16_t length, const kvt_PtpTxInfoS *info)
    {
        PtpHost *host = self();
        if (host == nullptr || buffer == nullptr || info == nullptr)
            return KVT_ERROR;
        return host->send(buffer, length, *info);
    }

    /* The transmit socket of the stream (messages of the port: the main
     * stream's). */
    const Sock *socketFor(uint32_t streamHandle, bool general)
    {
        const Sock *fallback = nullptr;
        for (Sock &s : socks_) {
            if (!s.tx || (s.general != general && s.family != AF_PACKET))
                continue;
            if (cfg_.unicast) {
                /* A stream of its own has its own transmit sockets; the
                 * rest (the port's own sends: Signaling to a peer without a
                 * stream) share this one, whose egress stamps belong to the
                 * stream that sends now (nobody else reads that socket). */
                if (const Sock *own = unicastStreamSock(streamHandle, general))
                    return own;
                s.entry.streamHandle = static_cast<int32_t>(streamHandle);
                return &s;
            }
            if (static_cast<uint32_t>(s.entry.streamHandle) == streamHandle)
                return &s;
            if (fallback == nullptr && static_cast<uint32_t>(s.entry.streamHandle) == mainStream_)
                fallback = &s;
        }
        return fallback;
    }

    /* Hands what the transmit socket's error queue holds to the engine
     * without waiting: a stamp that is not there yet is left to the receive
     * thread, woken through the note. General messages have no stamp. */
    void egressStamps(const Sock &s, bool event)
    {
        if (event)
            kvt_SockTsTxNoteSent(&txNote_, &s.entry);
        else if (s.txStamps)
            kvt_SockTsTxNoteDrain(&s.entry);
    }

    kvt_StatusE send(const uint8_t *buffer, uint16_t length, const kvt_PtpTxInfoS &info)
    {
        const bool general = info.msgClass == KVT_PTP_MSG_CLASS_GENERAL;
        const Sock *s = socketFor(info.streamHandle, general);
        if (s == nullptr) {
            txFailures_++;
            return KVT_ERROR;
        }
        ssize_t sent = -1;
        const kvt_PtpPortAddressS &d = info.destAddr;
        if (s->family == AF_INET) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(general ? 320 : 319);
            memcpy(&to.sin_addr, d.addressField, 4);
            sent = sendto(s->entry.fd, buffer, length, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&to), sizeof to);
        } else if (s->family == AF_INET6) {
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(general ? 320 : 319);
            memcpy(&to.sin6_addr, d.addressField, 16);
            to.sin6_scope_id = static_cast<uint32_t>(s->ifIndex);
            sent = sendto(s->entry.fd, buffer, length, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&to), sizeof to);
        } else {
            sockaddr_ll to{};
            to.sll_family = AF_PACKET;
            to.sll_protocol = htons(ETH_P_1588);
            to.sll_ifindex = s->ifIndex;
            to.sll_halen = 6;
            memcpy(to.sll_addr, d.addressField, 6);
            sent = sendto(s->entry.fd, buffer, length, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&to), sizeof to);
        }
        if (sent != static_cast<ssize_t>(length)) {
            const int err = errno;
            txFailures_++;
            return sent < 0 && kvt_SockTsSendBusy(err) ? KVT_PTP_TX_BUSY : KVT_TRANSMIT_FAILED;
        }
        txCount_++;
        egressStamps(*s, info.msgClass == KVT_PTP_MSG_CLASS_EVENT);
        return KVT_OK;
    }

    /* ---- Receive ------------------------------------------------------------------------- */
    /* The receive thread waits in epoll: the descriptors are registered
     * once, so a wake-up costs no registration of every socket. Tags of the
     * registrations: the index of a receive socket, or one of these. */
    static constexpr uint64_t TAG_STOP = ~0ull;
    static constexpr uint64_t TAG_NOTE = ~0ull - 1;
    static constexpr uint64_t TAG_AWAITED = ~0ull - 2; /* a transmit socket whose stamp is awaited */

    void rxLoop()
    {
        std::vector<const Sock *> watched;
        for (const Sock &s : socks_)
            if (!s.tx)
                watched.push_back(&s);
        const int ep = epoll_create1(EPOLL_CLOEXEC);
        if (ep < 0)
            return;
        auto add = [&](int fd, uint32_t events, uint64_t tag) {
            epoll_event ev{};
            ev.events = events;
            ev.data.u64 = tag;
            return epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0;
        };
        for (size_t i = 0; i < watched.size(); i++)
            add(watched[i]->entry.fd, EPOLLIN | EPOLLPRI, i);
        /* The stop wakes the thread through its pipe, a send whose egress
         * stamp was not there yet through the note. */
        add(stopPipe_[0], EPOLLIN, TAG_STOP);
        add(txNote_.fd, EPOLLIN, TAG_NOTE);
        /* Transmit sockets whose stamp is awaited, each until its deadline:
         * registered for their error queue (EPOLLERR) while awaited. */
        std::vector<std::pair<examplePtpSocketTblEntryS, std::chrono::steady_clock::time_point>> awaited;
        epoll_event events[16];
        while (running_) {
            int waitMs = -1;
            const auto now = std::chrono::steady_clock::now();
            for (const auto &a : awaited) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(a.second - now).count();
                const int ms = static_cast<int>(std::max<long>(0, left));
                waitMs = waitMs < 0 ? ms : std::min(waitMs, ms);
            }
            const int ready = epoll_wait(ep, events, static_cast<int>(std::size(events)), waitMs);
            if (ready < 0)
                continue;
            bool noted = false;
            for (int k = 0; k < ready; k++) {
                const uint64_t tag = events[k].data.u64;
                if (tag == TAG_NOTE) {
                    noted = true;
                } else if (tag < watched.size()) {
                    const examplePtpSocketTblEntryS &entry = watched[tag]->entry;
                    /* The drain also takes a pending socket error (a link
                     * gone down), which epoll would report for good. */
                    if (events[k].events & EPOLLERR)
                        kvt_SockTsTxNoteDrain(&entry);
                    if (events[k].events & EPOLLIN)
                        kvt_RetrieveSotxHWTimestamp(&entry, MSG_DONTWAIT);
                }
            }
            if (noted) {
                examplePtpSocketTblEntryS taken[KVT_SOCK_TS_TX_NOTE_SLOTS];
                const uint32_t n = kvt_SockTsTxNoteTake(&txNote_, taken, KVT_SOCK_TS_TX_NOTE_SLOTS);
                const auto deadline =
                    std::chrono::steady_clock::now() + std::chrono::milliseconds(KVT_SOCK_TS_TX_NOTE_WAIT_MS);
                for (uint32_t k = 0; k < n; k++) {
                    /* Noted again while watched: another stamp is due, so
                     * the wait starts again. */
                    bool known = false;
                    for (auto &a : awaited)
                        if (a.first.fd == taken[k].fd) {
                            a.second = deadline;
                            known = true;
                        }
                    if (!known && add(taken[k].fd, 0, TAG_AWAITED))
                        awaited.emplace_back(taken[k], deadline);
                }
            }
            /* Awaited sockets: read what came, drop those served or overdue. */
            if (awaited.empty())
                continue;
            const auto after = std::chrono::steady_clock::now();
            std::erase_if(awaited, [&](const auto &a) {
                const bool done = kvt_SockTsTxNoteDrain(&a.first) || after >= a.second;
                if (done)
                    epoll_ctl(ep, EPOLL_CTL_DEL, a.first.fd, nullptr);
                return done;
            });
        }
        close(ep);
    }

    /* ---- Events and the application's best-master answer -------------------------------- */
    static void onEvent(kvt_PtpEventE id, void *data)
    {
        PtpHost *host = self();
        if (host == nullptr || data == nullptr)
            return;
        host->event(id, data);
    }

    void event(kvt_PtpEventE id, void *data)
    {
        if (static_cast<size_t>(id) < eventCounts_.size())
            eventCounts_[id]++;
        switch (id) {
        case KVT_PTP_EVENT_SERVO_DATA: {
            const auto *r = static_cast<const kvt_PtpEventServoDataS *>(data);
            ServoSample s;
            s.at = std::chrono::steady_clock::now();
            s.streamHandle = r->streamHandle;
            s.tsPairType = r->tsPairType;
            s.offsetValid = r->offsetFromMasterValid != 0;
            s.offsetNs = signedNs(r->offsetFromMaster);
            s.delayValid = r->meanPathDelayValid != 0;
            s.delayNs = signedNs(r->meanPathDelay);
            s.peerDelayNs = static_cast<int64_t>((static_cast<uint64_t>(r->peerMeanPathDelay.hi) << 32) |
                                                 r->peerMeanPathDelay.lo) >>
                            16;
            s.sequenceId = r->sequenceId;
            s.txNs = signedNs(r->txTs);
            s.rxNs = signedNs(r->rxTs);
            std::lock_guard<std::mutex> l(lock_);
            samples_.push_back(s);
            break;
        }
        case KVT_PTP_EVENT_STREAM_STATE: {
            const auto *r = static_cast<const kvt_PtpEventStreamStateS *>(data);
            std::lock_guard<std::mutex> l(lock_);
            stateEvents_.push_back(r->newState);
            break;
        }
        case KVT_PTP_EVENT_BMCA_UPDATE: {
            const auto *r = static_cast<const kvt_PtpEventBmcaUpdateS *>(data);
            bmcaUpdates_++;
            std::lock_guard<std::mutex> l(lock_);
            Update u;
            u.local = r->localData;
            const uint16_t n = std::min<uint16_t>(r->numCandidates, KVT_PTP_BMCA_MAX_CANDIDATES);
            if (r->candidates != nullptr)
                u.candidates.assign(r->candidates, r->candidates + n);
            pending_.push_back(u);
            appCv_.notify_all();
            break;
        }
        default:
            break;
        }
    }

    struct Update {
        kvt_PtpBmcCompareDataS local{};
        std::vector<kvt_PtpBmcaCandidateS> candidates;
    };

    /* The best of the local clock and the candidates, as the application
     * chooses it, given to the clock as its parent. */
    void appLoop()
    {
        while (running_) {
            Update u;
            {
                std::unique_lock<std::mutex> l(lock_);
                appCv_.wait(l, [&] { return !pending_.empty() || !running_; });
                if (pending_.empty())
                    continue;
                u = pending_.back();
                pending_.clear();
            }
            if (telecom()) {
                kvt_PtpClockExternalParentDsSet(0, &telecomBest(u));
                continue;
            }
            if (profile() == KVT_PTP_PROFILE_G8265_1) {
                kvt_PtpClockExternalParentDsSet(0, &g8265p1Best(u));
                continue;
            }
            kvt_PtpBmcCompareDataS best = u.local;
            for (const kvt_PtpBmcaCandidateS &c : u.candidates) {
                kvt_PtpBmcReasonS reason{};
                if (kvt_PtpV2BmcDataSetCompareOrEmpty(&best, &c.compareData, &reason) < 0)
                    best = c.compareData;
            }
            kvt_PtpClockExternalParentDsSet(0, &best);
        }
    }

    struct HostPort {
        std::string ifName;
        std::string localIp;
        uint8_t mac[6] = {};
        bool macKnown = false;
        uint8_t localPriority = 128;
        bool separatePdelay = false; /* P2P with peer delay on a stream of its own */
        kvt_PtpPortHandleT handle = 0;
        uint32_t mainStream = 0;
        uint32_t pdelayStream = 0;
    };

    bool telecom() const
    {
        return cfg_.profile == KVT_PTP_PROFILE_G8275_1_V1 || cfg_.profile == KVT_PTP_PROFILE_G8275_1_V2 ||
               cfg_.profile == KVT_PTP_PROFILE_G8275_2;
    }
    /* A profile row other than the telecom ones: records from its defaults. */
    bool rowDefaults() const { return cfg_.profile >= 0 && !telecom(); }
    kvt_PtpProfileE profile() const
    {
        if (cfg_.profile >= 0)
            return static_cast<kvt_PtpProfileE>(cfg_.profile);
        return cfg_.p2p ? KVT_PTP_PROFILE_DEFAULT_P2P : KVT_PTP_PROFILE_DEFAULT_E2E;
    }

    /* The G.8275 choice: the local clock's record against the candidates'
     * records (built by the profile into each candidate) by the alternate
     * comparison. */
    const kvt_PtpBmcCompareDataS &telecomBest(const Update &u) const
    {
        kvt_PtpG8275BmcaDataS local{};
        local.localPriority = cfg_.g8275LocalPriority;
        local.grandmasterClockQuality.clockClass = static_cast<uint8_t>(u.local.clockClass);
        local.grandmasterClockQuality.clockAccuracy = u.local.clockAccuracy;
        local.grandmasterClockQuality.offsetScaledLogVariance = static_cast<uint16_t>(u.local.offsetScaledLogVariance);
        local.grandmasterPriority2 = u.local.grandmasterPriority2;
        memcpy(local.grandmasterIdentity, u.local.grandmasterIdentity, sizeof local.grandmasterIdentity);
        local.receiverPortIdentity = u.local.receiver;
        local.senderPortIdentity = u.local.sender;
        const kvt_PtpBmcCompareDataS *best = &u.local;
        kvt_PtpG8275BmcaDataS bestRecord = local;
        for (const kvt_PtpBmcaCandidateS &c : u.candidates) {
            kvt_PtpG8275BmcaDataS r{};
            memcpy(&r, c.profileData.raw, sizeof r);
            if (kvt_PtpBmcaG8275ProfileComparison(&bestRecord, &r, nullptr) < 0) {
                bestRecord = r;
                best = &c.compareData;
            }
        }
        return *best;
    }

    /* The G.8265.1 choice: the unicast master comparison (PTSF, then the
     * class, which stands for the QL, then stepsRemoved) of the records the
     * profile built into the candidates, the local clock's first. */
    const kvt_PtpBmcCompareDataS &g8265p1Best(const Update &u) const
    {
        auto recordOf = [](const kvt_PtpG8265p1CandidateDataS &c) {
            kvt_PtpG8265p1BmcaDataS r{};
            r.ptsfMain = c.ptsfMain != 0 ? KVT_TRUE : KVT_FALSE;
            memcpy(r.grandmasterIdentity, c.grandmasterIdentity, sizeof r.grandmasterIdentity);
            r.clockClass = c.clockClass;
            r.localPriority = c.localPriority;
            r.stepsRemoved = c.stepsRemoved;
            return r;
        };
        kvt_PtpG8265p1BmcaDataS bestRecord{};
        bestRecord.ptsfMain = KVT_FALSE;
        memcpy(bestRecord.grandmasterIdentity, u.local.grandmasterIdentity, sizeof bestRecord.grandmasterIdentity);
        bestRecord.clockClass = static_cast<uint8_t>(u.local.clockClass);
        bestRecord.stepsRemoved = u.local.stepsRemoved;
        const kvt_PtpBmcCompareDataS *best = &u.local;
        for (const kvt_PtpBmcaCandidateS &c : u.candidates) {
            kvt_PtpG8265p1CandidateDataS data{};
            static_assert(sizeof data <= sizeof c.profileData.raw, "the G.8265.1 record fits the candidate");
            memcpy(&data, c.profileData.raw, sizeof data);
            const kvt_PtpG8265p1BmcaDataS r = recordOf(data);
            kvt_PtpUmtCmpCtlS ctl{};
            if (kvt_PtpUmtEntryCompare(&bestRecord, &r, &ctl) < 0) {
                bestRecord = r;
                best = &c.compareData;
            }
        }
        return *best;
    }

    PtpHostConfig cfg_;
    std::vector<HostPort> ports_;
    std::string error_;
    bool nodeUp_ = false;
    bool signalTaskUp_ = false;
    uint8_t mac_[6] = {};
    bool macKnown_ = false;
    kvt_PtpPortHandleT portHandle_ = 0;
    uint32_t mainStream_ = 0;
    uint32_t pdelayStream_ = 0;
    std::vector<uint32_t> unicastStreams_;
    std::vector<Sock> socks_;
    std::mutex streamSockLock_;
    std::vector<Sock> streamPool_; /* unicast: transmit sockets of streams, made at the start */
    std::map<std::pair<uint32_t, bool>, Sock *> streamSocks_; /* unicast: a stream's own, from the pool */
    std::atomic<bool> running_{false};
    int stopPipe_[2] = {-1, -1}; /* wakes the receive thread at the stop */
    kvt_SockTsTxNoteS txNote_;   /* egress stamps the sender did not find */
    std::thread rxThread_;
    std::thread appThread_;
    mutable std::mutex lock_;
    std::condition_variable appCv_;
    std::vector<ServoSample> samples_;
    std::vector<uint32_t> stateEvents_;
    std::deque<Update> pending_;
    std::atomic<uint32_t> bmcaUpdates_{0};
    std::array<std::atomic<uint32_t>, 64> eventCounts_{};
    std::atomic<uint32_t> txFailures_{0};
    std::atomic<uint32_t> txCount_{0};
};

} // namespace kvt_test

#endif
