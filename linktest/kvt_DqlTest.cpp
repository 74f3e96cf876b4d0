/* orv_dql_test: link test. Sends bursts of a fixed PTP Delay_Req frame as
 * raw Ethernet frames (type 0x88F7) on one or two interfaces, counts what is
 * sent and what arrives, and prints the counts every 30 seconds until the
 * process is killed. */
#include <arpa/inet.h>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "kvt_OsSema.h"

namespace {

// Measures how many raw frames pass over one or two interfaces. dqlMain checks the arguments,
// fills the shared dql record, creates both mutexes and opens the sockets; only then does it start
// one sending and one receiving thread per interface. From that point the settings and the frame
// are read without a lock, so they must stay unchanged. The threads add to the counters under
// their interface's mutex, and the main thread takes both mutexes to print the totals, which grow
// for the life of the process. A set-up failure ends the process.
constexpr uint16_t DQL_ETHERTYPE = 0x88F7;
constexpr int DQL_NAME_SIZE = 32;
constexpr int DQL_TEMPLATE_LEN = 44;
constexpr int DQL_MIN_RATE = 1;
constexpr int DQL_MAX_RATE = 100;
// Compared with ">", so an elapsed time of exactly 30000 ms already triggers a report.
constexpr int64_t DQL_REPORT_MS = 29999;
constexpr size_t DQL_RX_BUFFER = 32000;

constexpr const char *DQL_DEST_MAC_1 = "01:80:C2:00:00:0E";
constexpr const char *DQL_DEST_MAC_2 = "01:1B:19:00:00:00";
constexpr const char *DQL_TEMPLATE = "01|02|00|2c|18|00|00|00|00|00|00|00|00|00|00|00|00|00|00|00|02|a7|3c|ff|fe|0a|"
                                     "fe|55|00|01|d9|03|01|7f|00|00|60|a2|8b|0b|2d|ae|79|9c|";

/* One tested interface: written before the threads start, then only read,
 * except the counters, which change under the mutex. */
struct DqlIntf {
    char name[DQL_NAME_SIZE] = {};
    int index = -1;
    uint8_t destMac[6] = {};
    int sock = -1;
    // Used twice: bind reads the protocol and interface from it, and each sendto takes the
    // destination address from it.
    struct sockaddr_ll addr{};
    OsSemaIdT mutex = nullptr;
    int64_t sent = 0;
    int64_t received = 0;
};

struct DqlTest {
    int32_t burstSize = 0;
    int64_t intervalMs = 0;
    std::vector<uint8_t> frame; /* template, then zeros up to the frame length */
    DqlIntf intf[2];
};

DqlTest dql;

[[noreturn]] void dqlExit()
{
    fflush(stdout);
    exit(1);
}

// Splits the time so that the nanosecond part stays below one second: 1500 ms becomes 1 s and
// 500000000 ns. A signal that interrupts the sleep restarts it with the remaining time only. A
// negative time is refused with EINVAL.
int dqlSleepMs(int64_t ms)
{
    if (ms < 0) {
        errno = EINVAL;
        return -1;
    }
    struct timespec req{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    struct timespec rem{};
    while (nanosleep(&req, &rem) != 0 && errno == EINTR)
        req = rem;
    return 0;
}

/* Reads the hardware address of an interface; kept for diagnostics. */
[[maybe_unused]] int dqlGetMacAddr(const char *ifName, uint8_t mac[6])
{
    struct ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%.15s", ifName);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        fprintf(stderr, "   (ERROR) Socket Create Failed (errno=%d).", errno);
        return -1;
    }
    int rc = 0;
    if (ioctl(fd, SIOCGIFHWADDR, &ifr) < 0) {
        fprintf(stderr, "Unable to get MAC Address for %s!", ifName);
        rc = -1;
    } else {
        memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    }
    close(fd);
    return rc;
}

// Writes mac only when all six fields convert; otherwise the caller's bytes stay as they were.
bool parseMac(const char *text, uint8_t mac[6])
{
    unsigned v[6];
    if (sscanf(text, "%02X:%02X:%02X:%02X:%02X:%02X", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        mac[i] = static_cast<uint8_t>(v[i]);
    return true;
}

void openSocket(DqlIntf &in)
{
    // With SOCK_DGRAM the kernel builds the Ethernet header from the address on sending and strips
    // it on receiving, so the frame buffer holds only what follows that header.
    in.sock = socket(AF_PACKET, SOCK_DGRAM, htons(DQL_ETHERTYPE));
    if (in.sock < 0) {
        fprintf(stderr, "Socket open error (%d)\n", errno);
        dqlExit();
    }
    if (setsockopt(in.sock, SOL_SOCKET, SO_BINDTODEVICE, in.name, static_cast<socklen_t>(strlen(in.name) + 1)) < 0) {
        fprintf(stderr, "Unable to configure socket SO_BINDTODEVICE to ifindex=%d (%s) ", in.index, in.name);
        dqlExit();
    }
    // Non-blocking mode makes both threads pace themselves: a full send queue or an empty receive
    // queue returns at once, and the thread sleeps.
    int flags = fcntl(in.sock, F_GETFL, 0);
    fcntl(in.sock, F_SETFL, flags | O_NONBLOCK);

    in.addr = {};
    in.addr.sll_family = AF_PACKET;
    in.addr.sll_protocol = htons(DQL_ETHERTYPE);
    in.addr.sll_ifindex = in.index;
    in.addr.sll_hatype = 0;
    in.addr.sll_pkttype = 0;
    in.addr.sll_halen = 6;
    memcpy(in.addr.sll_addr, in.destMac, 6);

    // The membership makes the interface accept frames for this multicast address. It lasts as
    // long as the socket, which stays open until the process ends.
    struct packet_mreq mreq{};
    mreq.mr_ifindex = in.index;
    mreq.mr_type = PACKET_MR_MULTICAST;
    mreq.mr_alen = 6;
    memcpy(mreq.mr_address, in.destMac, 6);
    if (setsockopt(in.sock, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mreq, sizeof mreq) < 0 ||
        bind(in.sock, reinterpret_cast<struct sockaddr *>(&in.addr), sizeof in.addr) < 0) {
        fprintf(stderr, "Unable to add to G8275_p1_mcast address receive group. (errno=%d)", errno);
        dqlExit();
    }
}

// The index must be stored before openSocket, which copies it into the address and the membership
// request. An ifIndex2 of -1 leaves the second interface closed.
int dqlOpenSockets(int ifIndex1, int ifIndex2)
{
    dql.intf[0].index = ifIndex1;
    openSocket(dql.intf[0]);
    if (ifIndex2 != -1) {
        dql.intf[1].index = ifIndex2;
        openSocket(dql.intf[1]);
    }
    return 0;
}

void *txThread(DqlIntf &in)
{
    const size_t len = dql.frame.size();
    for (;;) {
        int64_t count = 0;
        for (int i = 0; i < dql.burstSize; ++i) {
            ssize_t n = sendto(in.sock, dql.frame.data(), len, 0, reinterpret_cast<struct sockaddr *>(&in.addr),
                               sizeof in.addr);
            // The cast keeps the comparison signed, so an error return of -1 counts as less than
            // the length. A failed frame uses up its place in the burst: it is marked with "*",
            // not counted and not sent again.
            if (n < static_cast<ssize_t>(len)) {
                fputs("*", stdout);
                fflush(stdout);
                dqlSleepMs(2);
                continue;
            }
            ++count;
        }
        // Counting locally and adding once per burst keeps the lock out of the send loop.
        if (osMutexTake(in.mutex) == OS_OK) {
            in.sent += count;
            osMutexGive(in.mutex);
        }
        // A burst of 100, possible only at rate 100, runs without a pause between bursts.
        if (dql.burstSize < 100)
            dqlSleepMs(dql.intervalMs);
    }
    return nullptr;
}

void *rxThread(DqlIntf &in)
{
    // Thread-local, so the two receiving threads do not share a buffer. The content is not
    // examined; each successful recv counts as one frame.
    static thread_local uint8_t buffer[DQL_RX_BUFFER];
    for (;;) {
        ssize_t n = recv(in.sock, buffer, sizeof buffer, 0);
        if (n >= 0) {
            if (osMutexTake(in.mutex) == OS_OK) {
                ++in.received;
                osMutexGive(in.mutex);
            }
            continue;
        }
        // Reached only when recv fails, normally because the queue is empty; waiting frames are
        // drained without a pause.
        dqlSleepMs(dql.intervalMs);
    }
    return nullptr;
}

void *dqlTxThread(void *) { return txThread(dql.intf[0]); }
void *dqlTxThread2(void *) { return txThread(dql.intf[1]); }
void *dqlRxThread(void *) { return rxThread(dql.intf[0]); }
void *dqlRxThread2(void *) { return rxThread(dql.intf[1]); }

// Threads are detached because nothing joins them. They get no argument, so each entry function
// above fixes which interface it serves.
void startThread(void *(*entry)(void *))
{
    pthread_t thread;
    int rc = pthread_create(&thread, nullptr, entry, nullptr);
    if (rc != 0) {
        fprintf(stderr, "Unable to start thread (%d)\n", rc);
        dqlExit();
    }
    pthread_detach(thread);
}

/* Copies an interface name that fits an interface request (at most 15 characters). */
bool copyName(char (&dst)[DQL_NAME_SIZE], const char *src)
{
    // The bounded scan stops after IFNAMSIZ (16) characters, so an overlong name is rejected
    // rather than cut. An empty name is rejected too, and dst is untouched in both cases.
    size_t n = strnlen(src, IFNAMSIZ);
    if (n == 0 || n >= IFNAMSIZ)
        return false;
    memcpy(dst, src, n);
    dst[n] = '\0';
    return true;
}

int dqlMain(int argc, char *argv[])
{
    if (argc < 4) {
        fprintf(stderr, "Invalid argument..\nUsage: %s <pkt_rate> <burst_size> <ifName-1> [<ifName-2>] \n",
                argc > 0 ? argv[0] : "orv_dql_test");
        dqlExit();
    }
    // Text without a leading number converts to 0, which the range check rejects.
    int32_t pktRate = static_cast<int32_t>(strtol(argv[1], nullptr, 10));
    if (pktRate < DQL_MIN_RATE || pktRate > DQL_MAX_RATE) {
        fputs("Invalid Pkt rate: Allowed pkt rate: 1 to 100\n", stderr);
        dqlExit();
    }
    dql.burstSize = static_cast<int32_t>(strtol(argv[2], nullptr, 10));
    // A burst no larger than the rate also keeps the integer quotient used for the interval at 1
    // or more, so there is no division by zero.
    if (!(dql.burstSize > 0 && pktRate >= dql.burstSize)) {
        fputs("Invalid burst_size!!!!!\n", stderr);
        dqlExit();
    }

    DqlIntf &in1 = dql.intf[0];
    DqlIntf &in2 = dql.intf[1];
    const bool twoIntf = (argc == 5);
    // A rejected name yields 0, the same value if_nametoindex returns for an unknown interface, so
    // one check covers both.
    int index1 = copyName(in1.name, argv[3]) ? static_cast<int>(if_nametoindex(in1.name)) : 0;
    if (index1 == 0) {
        fprintf(stderr, "Invalid first ethernet interface name: %s\n", argv[3]);
        dqlExit();
    }
    int index2 = -1;
    if (twoIntf) {
        index2 = copyName(in2.name, argv[4]) ? static_cast<int>(if_nametoindex(in2.name)) : 0;
        if (index2 == 0) {
            fprintf(stderr, "Invalid second ethernet interface name: %s\n", argv[4]);
            dqlExit();
        }
    }

    // Both divisions are integer ones: rate 100 with burst 30 gives 3 bursts a second and 333 ms.
    // The result lies between 10 and 1000 ms.
    dql.intervalMs = 1000 / (pktRate / dql.burstSize);

    parseMac(DQL_DEST_MAC_1, in1.destMac);
    parseMac(DQL_DEST_MAC_2, in2.destMac);

    /* The frame is as long as what is sent: the template, then zeros. */
    dql.frame.assign(static_cast<size_t>(DQL_TEMPLATE_LEN * (dql.burstSize / 10 + 1)), 0);
    // Each byte takes three characters in the text, two digits and a separator, so byte 1 is read
    // at offset 3.
    for (int i = 0; i < DQL_TEMPLATE_LEN; ++i) {
        unsigned byte = 0;
        sscanf(DQL_TEMPLATE + 3 * i, "%02X|", &byte);
        dql.frame[static_cast<size_t>(i)] = static_cast<uint8_t>(byte);
    }

    // The second mutex is needed even with one interface, because the report takes both; its
    // counters then print as 0.
    in1.mutex = osMutexCreate();
    in2.mutex = osMutexCreate();
    if (in1.mutex == nullptr || in2.mutex == nullptr) {
        fputs("Error creating mutexes..\n", stderr);
        dqlExit();
    }

    dqlOpenSockets(index1, index2);

    startThread(dqlTxThread);
    startThread(dqlRxThread);
    if (twoIntf) {
        startThread(dqlTxThread2);
        startThread(dqlRxThread2);
    }

    printf("\n%s", std::string(80, '#').c_str());
    if (twoIntf)
        printf("\n# Starting DQL TEST: pkt_rate=%d burst_size=%d ifName=%s  [ifName_1=%s] ", pktRate, dql.burstSize,
               in1.name, in2.name);
    else
        printf("\n# Starting DQL TEST: pkt_rate=%d burst_size=%d ifName=%s ", pktRate, dql.burstSize, in1.name);
    printf("\n%s\n", std::string(81, '#').c_str());
    fflush(stdout);

    for (int64_t t = 0;; ++t) {
        bool printed = false;
        // Time is estimated from the loop count: at 10 ms the report comes at t = 3000, at 333 ms
        // at t = 91 (30303 ms). If a mutex cannot be taken, t keeps growing and the next pass
        // tries again.
        if (dql.intervalMs * t > DQL_REPORT_MS) {
            int rc1 = osMutexTake(in1.mutex);
            int rc2 = osMutexTake(in2.mutex);
            if (rc1 == OS_OK && rc2 == OS_OK) {
                printf(":Pkts sent=%" PRId64 " rcvd=%" PRId64 " [sent=%" PRId64 " rcvd=%" PRId64 "]\n", in1.sent,
                       in1.received, in2.sent, in2.received);
                printed = true;
            }
            // Gives back only what was taken, since one take may succeed while the other fails.
            if (rc1 == OS_OK)
                osMutexGive(in1.mutex);
            if (rc2 == OS_OK)
                osMutexGive(in2.mutex);
            if (printed) {
                t = 0;
                fputs(".", stdout);
                fflush(stdout);
            }
        }
        // The printed flag prevents a second dot after a report, which has just set t to 0. At
        // 1000 ms the report resets t before it reaches 100, so only the first pass prints a dot
        // here.
        if (!printed && t % 100 == 0) {
            fputs(".", stdout);
            fflush(stdout);
        }
        dqlSleepMs(dql.intervalMs);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    return dqlMain(argc, argv);
}
