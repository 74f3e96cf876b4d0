/* Time-stamped PTP sockets over a veth pair between two network namespaces,
 * in software time-stamping mode: UDP/IPv4, UDP/IPv6 and IEEE 802.3 packets
 * reach the engine's receive entry with the sender's address and a stamp,
 * egress stamps come back with the message type and sequenceId, and short
 * or inconsistent frames are dropped and counted. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <vector>

#include "kvt_OsNetIf.h"
#include "kvt_OsSockTs.h"
#include "kvt_PtpClockTask.h"
#include "kvt_TestLogFile.h"
#include "kvt_TestNetns.h"

namespace {

using kvt_test::Netns;

/* ---- What the engine entries are handed -------------------------------------------- */
struct RxCall {
    // Copied out of the receive buffer, so a test can compare the bytes after the receive has
    // returned.
    std::vector<uint8_t> packet;
    kvt_PtpRxMsgDataS data;
};
// These two lists are file-wide because the engine entries are plain functions and cannot carry a
// pointer to the fixture. They outlive a test, so SetUp and rxStampsLive empty them before
// anything is counted.
std::vector<RxCall> rxCalls;
std::vector<kvt_PtpTxTsRecordS> tsCalls;

kvt_StatusE captureRx(const uint8_t *buffer, uint16_t len, const kvt_PtpRxMsgDataS *data)
{
    rxCalls.push_back({std::vector<uint8_t>(buffer, buffer + len), *data});
    return KVT_OK;
}

kvt_StatusE captureTs(const kvt_PtpTxTsRecordS *record)
{
    tsCalls.push_back(*record);
    return KVT_OK;
}

/* A PTP message of the given type with sequenceId; length 44 unless told. */
std::vector<uint8_t> ptpMsg(uint8_t type, uint16_t seq, uint16_t length = 44, uint16_t messageLength = 0)
{
    // The index checks below let a message be shorter than the fields it would carry: length 1
    // writes the type alone, length 20 has no sequenceId. Bytes not written stay 0.
    std::vector<uint8_t> m(length, 0);
    if (length > 0)
        m[0] = type;
    // The PTP version, 2, in the second header byte.
    if (length > 1)
        m[1] = 2;
    // A messageLength of 0 means the true length. Any other value is written as given, so the
    // field can contradict the packet: length 44 with messageLength 45 writes 0x00 0x2D into a
    // 44-byte message.
    const uint16_t ml = messageLength != 0 ? messageLength : length;
    if (length > 3) {
        m[2] = static_cast<uint8_t>(ml >> 8);
        m[3] = static_cast<uint8_t>(ml);
    }
    if (length > 31) {
        // The sequenceId goes out in network byte order at offsets 30 and 31: 0x1234 becomes 0x12,
        // 0x34.
        m[30] = static_cast<uint8_t>(seq >> 8);
        m[31] = static_cast<uint8_t>(seq);
    }
    return m;
}

bool nonZero(const kvt_TimeStampS &ts)
{
    // The high part of the seconds is not looked at; a stamp with a value only there counts as
    // zero.
    return ts.secondsField.lo != 0 || ts.nanosecondsField != 0;
}

/* Calls the receive until it has handed something on (or time is up);
 * returns the last result. */
int retrieveUntil(const examplePtpSocketTblEntryS &entry, int flags, const std::function<bool()> &done,
                  int timeoutMs = 3000)
{
    // Stays -1000 when the receive was never called, either because done() held from the start or
    // because nothing became ready.
    int result = -1000;
    // Counts passes of 10 ms rather than measured time: 3000 allows 300 polls. done() is checked
    // before each poll, so nothing beyond what the caller waits for is read from the socket.
    for (int waited = 0; waited < timeoutMs && !done(); waited += 10) {
        // A filled error queue shows as POLLERR, which poll reports without being asked. Asking
        // for no events keeps ordinary incoming packets from waking an error-queue read.
        pollfd p{entry.fd, static_cast<short>((flags & MSG_ERRQUEUE) ? 0 : POLLIN), 0};
        if (poll(&p, 1, 10) > 0)
            result = kvt_RetrieveSotxHWTimestamp(&entry, flags);
    }
    return result;
}

constexpr const char *IF_A = "kvtsa0";
constexpr const char *IF_B = "kvtsb0";
constexpr const char *IPV4_A = "10.77.13.1";
constexpr const char *IPV4_B = "10.77.13.2";
constexpr const char *IPV6_A = "fd00:77:13::1";
constexpr const char *IPV6_B = "fd00:77:13::2";
// General messages are sent to this port too, so one socket per side sees both kinds. A port below
// 1024 normally needs privilege to bind, which the root check in SetUp covers.
constexpr uint16_t EVENT_PORT = 319;
// Differs from the stream handle 3 of the receiving entries, so a record carrying 7 can only have
// taken it from the sending entry.
constexpr uint32_t TX_STREAM = 7;

/* Two namespaces joined by a veth pair (A in the first, B in the second),
 * removed when the test ends; software time-stamping mode while it runs. */
class SockTsNetns : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp before anything is created and the test body does not run.
        // TearDown still does, so it must cope with an empty fds and no namespaces.
        if (!kvt_test::isRoot())
            GTEST_SKIP() << "needs root for network namespaces";
        nsA = std::make_unique<Netns>("tsA");
        nsB = std::make_unique<Netns>("tsB");
        ASSERT_TRUE(nsA->ok() && nsB->ok());
        ASSERT_TRUE(nsA->addVethPair(IF_A, IF_B));
        const std::string a = "ip -n " + nsA->name() + " ";
        const std::string b = "ip -n " + nsB->name() + " ";
        // Both ends start in the first namespace, which is why this command runs there. Moving an
        // interface takes it down and drops its addresses, so B's end is brought up and addressed
        // only afterwards.
        ASSERT_EQ(0, kvt_test::shell(a + "link set " + IF_B + " netns " + nsB->name()));
        ASSERT_EQ(0, kvt_test::shell(b + "link set " + IF_B + " up"));
        ASSERT_EQ(0, kvt_test::shell(a + "addr add " + IPV4_A + "/24 dev " + IF_A));
        ASSERT_EQ(0, kvt_test::shell(b + "addr add " + IPV4_B + "/24 dev " + IF_B));
        // Without nodad the address stays tentative while duplicate address detection runs, and
        // the first IPv6 packets could not use it.
        ASSERT_EQ(0, kvt_test::shell(a + "addr add " + IPV6_A + "/64 dev " + IF_A + " nodad"));
        ASSERT_EQ(0, kvt_test::shell(b + "addr add " + IPV6_B + "/64 dev " + IF_B + " nodad"));
        // Must come before the first socket is set up: in hardware mode
        // kvt_ConfigSotxHWTimestamping ends the process on these interfaces, as the death test
        // below shows.
        ASSERT_EQ(KVT_OK, kvt_SockTsModeSet(KVT_SOCK_TS_MODE_SOFTWARE));
        kvt_PtpSockTsBind(); /* what the node's create does */
        // The last slot, the entry for packets of a port's socket, stays empty because entryFor
        // makes sockets of no port. A test that sets a portHandle installs its own set.
        const kvt_SockTsOpsS capture{captureRx, captureTs, nullptr, nullptr};
        kvt_SockTsHarnessOpsSet(&capture);
        // The counters run on from test to test in one process; clearing them lets the tests
        // compare with absolute values such as 1.
        kvt_SockTsCountersClear();
        rxCalls.clear();
        tsCalls.clear();
    }
    void TearDown() override
    {
        // The descriptors are closed here, ahead of the namespaces, which go with the fixture's
        // members after TearDown has returned.
        for (int fd : fds)
            close(fd);
        // NULL puts the engine's own entries back. With the mode below, this is the state later
        // tests in the same process start from; SockTsMode checks that the mode is hardware.
        kvt_SockTsHarnessOpsSet(nullptr);
        kvt_SockTsModeSet(KVT_SOCK_TS_MODE_HARDWARE);
    }

    // Hands the descriptor to the fixture, which closes it in TearDown, so a test must not close
    // it itself. A negative value is passed through and not stored, leaving the caller to assert
    // on it.
    int keep(int fd)
    {
        if (fd >= 0)
            fds.push_back(fd);
        return fd;
    }

    /* A UDP socket on the event port in the namespace, set up for stamps. */
    int udpSocket(Netns &ns, const char *ifName, int family, bool stamped = true)
    {
        // A socket stays in the network namespace it was created in. Only the creation and set-up
        // need to run inside; the tests then send and receive on it from outside.
        return keep(ns.inside([&] {
            int fd = socket(family, SOCK_DGRAM, 0);
            if (fd < 0)
                return -1;
            // Done before the bind, so no packet can be queued on the socket ahead of the request
            // for stamps.
            if (stamped)
                kvt_ConfigSotxHWTimestamping(ifName, fd);
            // The zeroed address is the wildcard in both families, so the socket takes packets for
            // any address of its namespace.
            sockaddr_storage ss{};
            socklen_t len;
            if (family == AF_INET) {
                auto *in = reinterpret_cast<sockaddr_in *>(&ss);
                in->sin_family = AF_INET;
                in->sin_port = htons(EVENT_PORT);
                len = sizeof(sockaddr_in);
            } else {
                auto *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
                in6->sin6_family = AF_INET6;
                in6->sin6_port = htons(EVENT_PORT);
                len = sizeof(sockaddr_in6);
            }
            if (bind(fd, reinterpret_cast<sockaddr *>(&ss), len) != 0) {
                // The descriptor has not reached keep() yet, so it has to be closed here; keep()
                // then sees -1 and stores nothing.
                close(fd);
                return -1;
            }
            return fd;
        }));
    }

    /* An 802.3 packet socket for PTP frames on the interface. */
    int packetSocket(Netns &ns, const char *ifName, int *ifIndex)
    {
        return keep(ns.inside([&] {
            // With SOCK_DGRAM the kernel removes the link header on receive and builds it on send,
            // so the tests pass and get bare PTP messages. The protocol limits reception to PTP
            // frames.
            int fd = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_1588));
            if (fd < 0)
                return -1;
            kvt_ConfigSotxHWTimestamping(ifName, fd);
            sockaddr_ll sll{};
            sll.sll_family = AF_PACKET;
            sll.sll_protocol = htons(ETH_P_1588);
            // Interface indexes belong to a namespace, so the lookup has to run in here. The index
            // also goes back to the caller, since sendEth needs it to name the outgoing interface.
            sll.sll_ifindex = static_cast<int>(if_nametoindex(ifName));
            *ifIndex = sll.sll_ifindex;
            if (bind(fd, reinterpret_cast<sockaddr *>(&sll), sizeof sll) != 0) {
                close(fd);
                return -1;
            }
            return fd;
        }));
    }

    // A failed ASSERT in this helper leaves the helper only; the calling test goes on and fails
    // later at its own checks.
    static void sendUdp(int fd, int family, const char *dest, const std::vector<uint8_t> &msg)
    {
        sockaddr_storage ss{};
        socklen_t len;
        if (family == AF_INET) {
            auto *in = reinterpret_cast<sockaddr_in *>(&ss);
            in->sin_family = AF_INET;
            in->sin_port = htons(EVENT_PORT);
            inet_pton(AF_INET, dest, &in->sin_addr);
            len = sizeof(sockaddr_in);
        } else {
            auto *in6 = reinterpret_cast<sockaddr_in6 *>(&ss);
            in6->sin6_family = AF_INET6;
            in6->sin6_port = htons(EVENT_PORT);
            inet_pton(AF_INET6, dest, &in6->sin6_addr);
            len = sizeof(sockaddr_in6);
        }
        ASSERT_EQ(static_cast<ssize_t>(msg.size()),
                  sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr *>(&ss), len));
    }

    static void sendEth(int fd, int ifIndex, const std::vector<uint8_t> &msg)
    {
        sockaddr_ll sll{};
        sll.sll_family = AF_PACKET;
        sll.sll_protocol = htons(ETH_P_1588);
        sll.sll_ifindex = ifIndex;
        sll.sll_halen = 6;
        // A multicast destination, so the sender needs no lookup of the peer's MAC address.
        const uint8_t dest[6] = {0x01, 0x1B, 0x19, 0x00, 0x00, 0x00};
        memcpy(sll.sll_addr, dest, 6);
        ASSERT_EQ(static_cast<ssize_t>(msg.size()),
                  sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr *>(&sll), sizeof sll));
    }

    /* The kernel switches receive stamping on a little after the first
     * socket asks for it; until then packets arrive without a stamp (and
     * are refused with KVT_DATA_ERROR). Probes until one arrives stamped,
     * then forgets what the probes left. */
    void rxStampsLive(int tx, const examplePtpSocketTblEntryS &rxEntry, const std::function<void()> &sendProbe)
    {
        // This replaces whatever entries a test has installed and does not put them back. A test
        // that wants others must set them after this call, as the default-entry and port tests do.
        const kvt_SockTsOpsS capture{captureRx, captureTs, nullptr, nullptr};
        kvt_SockTsHarnessOpsSet(&capture);
        bool live = false;
        /* Generous: switching on takes a kernel code patch, slow under load. */
        for (int waited = 0; waited < 10000 && !live; waited += 20) {
            sendProbe();
            pollfd p{rxEntry.fd, POLLIN, 0};
            // KVT_OK is the sign that the probe carried a stamp. The call also takes the packet
            // off the queue, so an unstamped probe does not block the next one.
            if (poll(&p, 1, 1000) == 1)
                live = kvt_RetrieveSotxHWTimestamp(&rxEntry, MSG_DONTWAIT) == KVT_OK;
            if (!live)
                usleep(20000);
        }
        ASSERT_TRUE(live) << "no stamped packet arrived";
        /* Drain the probes' egress copies and any late probes. */
        usleep(20000);
        // Each zero-length read discards one queued message and may return 0, so the loop must run
        // on 0 as well and stop at -1, when the queue is empty. Plain recv is used so that the
        // captures and counters see nothing of it.
        while (recv(tx, nullptr, 0, MSG_ERRQUEUE | MSG_DONTWAIT | MSG_TRUNC) >= 0) {
        }
        while (recv(rxEntry.fd, nullptr, 0, MSG_DONTWAIT | MSG_TRUNC) >= 0) {
        }
        // Comes after the draining, because the probe that succeeded went through captureRx. From
        // here on the lists and counters hold only what the test itself sends.
        rxCalls.clear();
        tsCalls.clear();
        kvt_SockTsCountersClear();
    }

    // Copies localLen bytes without a check, so it must fit addressField; the tests pass 4, 6 or
    // 16. Everything else starts at zero: the unused address tail, which whole-struct comparisons
    // rely on, and mcastAddr, which then names no alternative address.
    static examplePtpSocketTblEntryS entryFor(int fd, uint32_t protocol, const void *local, uint16_t localLen,
                                              uint32_t stream)
    {
        examplePtpSocketTblEntryS e{};
        e.fd = fd;
        e.localAddr.networkProtocol = protocol;
        e.localAddr.addressLength = localLen;
        memcpy(e.localAddr.addressField, local, localLen);
        e.streamHandle = stream;
        e.portHandle = -1; /* a socket of no port */
        return e;
    }

    // Held by pointer because they are created only after the root check in SetUp; they stay empty
    // when the test is skipped.
    std::unique_ptr<Netns> nsA, nsB;
    std::vector<int> fds;
};

/* ---- Each transport: receive with the sender's address, egress stamp back ---------------- */
struct UdpCase {
    const char *name;
    int family;
    uint32_t protocol;
    const char *srcText, *dstText;
    // Bytes of the binary address, used both to fill the entry and to split the received field
    // into address and zero tail.
    uint16_t addrLen;
};

TEST_F(SockTsNetns, UdpPacketsReachTheEngineAndEgressStampsComeBack)
{
    const UdpCase cases[] = {
        {"UDP/IPv4", AF_INET, KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4, IPV4_A, IPV4_B, 4},
        {"UDP/IPv6", AF_INET6, KVT_PTP_NETWORK_PROTOCOL_UDP_IPV6, IPV6_A, IPV6_B, 16},
    };
    for (const UdpCase &c : cases) {
        SCOPED_TRACE(c.name);
        rxCalls.clear();
        tsCalls.clear();
        const int tx = udpSocket(*nsA, IF_A, c.family);
        const int rx = udpSocket(*nsB, IF_B, c.family);
        ASSERT_GE(tx, 0);
        ASSERT_GE(rx, 0);
        uint8_t srcBin[16]{}, dstBin[16]{};
        inet_pton(c.family, c.srcText, srcBin);
        inet_pton(c.family, c.dstText, dstBin);
        const auto txEntry = entryFor(tx, c.protocol, srcBin, c.addrLen, TX_STREAM);
        const auto rxEntry = entryFor(rx, c.protocol, dstBin, c.addrLen, 3);
        // The probes are general messages, so they yield no egress record even if their copies are
        // read.
        rxStampsLive(tx, rxEntry, [&] { sendUdp(tx, c.family, c.dstText, ptpMsg(0x8, 1)); });

        /* Sync (event) and Delay_Req (event), then a Follow_Up (general). */
        const std::vector<uint8_t> sync = ptpMsg(0x0, 0x1234);
        sendUdp(tx, c.family, c.dstText, sync);
        // The two bytes of each sequenceId differ, so a swapped byte order would show: 0x0102
        // would come back as 0x0201.
        sendUdp(tx, c.family, c.dstText, ptpMsg(0x1, 0x0102));

        // The two copies are read in the order the messages were sent, which is why tsCalls[0] is
        // the Sync and tsCalls[1] the Delay_Req.
        retrieveUntil(txEntry, MSG_ERRQUEUE | MSG_DONTWAIT, [] { return tsCalls.size() >= 2; });
        ASSERT_EQ(2u, tsCalls.size());
        EXPECT_EQ(TX_STREAM, tsCalls[0].streamHandle);
        EXPECT_EQ(0u, tsCalls[0].messageType);
        EXPECT_EQ(0x1234u, tsCalls[0].sequenceId);
        EXPECT_TRUE(nonZero(tsCalls[0].egressTs));
        EXPECT_EQ(1u, tsCalls[1].messageType);
        EXPECT_EQ(0x0102u, tsCalls[1].sequenceId);

        retrieveUntil(rxEntry, MSG_DONTWAIT, [] { return rxCalls.size() >= 2; });
        ASSERT_EQ(2u, rxCalls.size());
        const RxCall &got = rxCalls[0];
        EXPECT_EQ(sync, got.packet);
        EXPECT_EQ(c.protocol, got.data.srcAddr.networkProtocol);
        EXPECT_EQ(c.addrLen, got.data.srcAddr.addressLength);
        EXPECT_EQ(0, memcmp(srcBin, got.data.srcAddr.addressField, c.addrLen));
        // For IPv4 this covers everything from byte 4 on: leftovers there would make two equal
        // addresses compare as different.
        for (uint32_t i = c.addrLen; i < KVT_PTP_PORT_ADDRESS_FIELD_LEN; ++i)
            EXPECT_EQ(0, got.data.srcAddr.addressField[i]);
        /* No alternative address: the destination is the local one. */
        EXPECT_EQ(0, memcmp(&rxEntry.localAddr, &got.data.destAddr, sizeof got.data.destAddr));
        EXPECT_TRUE(nonZero(got.data.rxTs));
        // The present time in seconds fits in the low part, so anything in hi would come from a
        // wrong conversion.
        EXPECT_EQ(0u, got.data.rxTs.secondsField.hi);
        EXPECT_LT(got.data.rxTs.nanosecondsField, KVT_PTP_NS_PER_SEC);
        for (uint8_t b : got.data.userData)
            EXPECT_EQ(0, b);

        /* A general message's error-queue copy is no egress stamp; the
         * error queue then runs empty and answers 0. */
        tsCalls.clear();
        sendUdp(tx, c.family, c.dstText, ptpMsg(0x8, 0x1234));
        // Waits for the copy to arrive. Otherwise the first 0 below could come from a queue that
        // was still empty and prove nothing about general messages.
        pollfd p{tx, 0, 0};
        ASSERT_EQ(1, poll(&p, 1, 3000));
        EXPECT_EQ(0, kvt_RetrieveSotxHWTimestamp(&txEntry, MSG_ERRQUEUE | MSG_DONTWAIT));
        EXPECT_EQ(0, kvt_RetrieveSotxHWTimestamp(&txEntry, MSG_ERRQUEUE | MSG_DONTWAIT));
        EXPECT_TRUE(tsCalls.empty());
    }
}

TEST_F(SockTsNetns, Ieee8023FramesReachTheEngineAndEgressStampsComeBack)
{
    int ifA = 0, ifB = 0;
    const int tx = packetSocket(*nsA, IF_A, &ifA);
    const int rx = packetSocket(*nsB, IF_B, &ifB);
    ASSERT_GE(tx, 0);
    ASSERT_GE(rx, 0);
    uint8_t macA[6]{}, macB[6]{};
    // The interface name resolves only inside its own namespace.
    nsA->inside([&] { return osGetMacAddr(IF_A, macA); });
    nsB->inside([&] { return osGetMacAddr(IF_B, macB); });
    const auto txEntry = entryFor(tx, KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3, macA, 6, TX_STREAM);
    auto rxEntry = entryFor(rx, KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3, macB, 6, 3);
    /* The alternative address, when given, is the destination handed on. */
    const uint8_t multicast[6] = {0x01, 0x1B, 0x19, 0x00, 0x00, 0x00};
    rxEntry.mcastAddr.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3;
    rxEntry.mcastAddr.addressLength = 6;
    memcpy(rxEntry.mcastAddr.addressField, multicast, 6);
    rxStampsLive(tx, rxEntry, [&] { sendEth(tx, ifA, ptpMsg(0x8, 1)); });

    // Both bytes of 0xBEEF have the top bit set, so reading either one as a signed value would not
    // give the expected sequenceId.
    const std::vector<uint8_t> pdelayReq = ptpMsg(0x2, 0xBEEF, 54);
    sendEth(tx, ifA, pdelayReq);

    retrieveUntil(txEntry, MSG_ERRQUEUE | MSG_DONTWAIT, [] { return !tsCalls.empty(); });
    ASSERT_EQ(1u, tsCalls.size());
    EXPECT_EQ(TX_STREAM, tsCalls[0].streamHandle);
    EXPECT_EQ(2u, tsCalls[0].messageType);
    EXPECT_EQ(0xBEEFu, tsCalls[0].sequenceId);
    EXPECT_TRUE(nonZero(tsCalls[0].egressTs));

    retrieveUntil(rxEntry, MSG_DONTWAIT, [] { return !rxCalls.empty(); });
    ASSERT_EQ(1u, rxCalls.size());
    EXPECT_EQ(pdelayReq, rxCalls[0].packet);
    EXPECT_EQ(KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3, rxCalls[0].data.srcAddr.networkProtocol);
    EXPECT_EQ(6, rxCalls[0].data.srcAddr.addressLength);
    // The test sets no source address; the kernel fills in the MAC of the sending interface, so
    // the receiver must have taken it from the frame's sender.
    EXPECT_EQ(0, memcmp(macA, rxCalls[0].data.srcAddr.addressField, 6));
    EXPECT_EQ(0, memcmp(&rxEntry.mcastAddr, &rxCalls[0].data.destAddr, sizeof rxEntry.mcastAddr));
    EXPECT_TRUE(nonZero(rxCalls[0].data.rxTs));
}

/* A frame sent with an IEEE 802.1Q tag comes back with the tag: its copy
 * is read 4 bytes further on. */
TEST_F(SockTsNetns, VlanTaggedErrorQueueCopySkipsTheTag)
{
    const int tx = keep(nsA->inside([&] {
        // A raw socket sends the frame as given, so the test can write the tag itself. Protocol 0
        // makes it a sending socket only: it receives no frames.
        int fd = socket(AF_PACKET, SOCK_RAW, 0);
        if (fd >= 0)
            kvt_ConfigSotxHWTimestamping(IF_A, fd);
        return fd;
    }));
    ASSERT_GE(tx, 0);
    const int ifA = nsA->inside([&] { return static_cast<int>(if_nametoindex(IF_A)); });
    uint8_t macA[6]{};
    const auto txEntry = entryFor(tx, KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3, macA, 6, TX_STREAM);
    // Two MAC addresses, the 4-byte tag and the EtherType make 18 bytes, so the message starts at
    // 18 instead of 14. Read from 14, the type would be 0 rather than 1 and the sequenceId 0
    // rather than 0x0A0B.
    std::vector<uint8_t> frame = {0x01, 0x1B, 0x19, 0, 0, 0, 0x02, 0, 0, 0, 0, 1, 0x81, 0x00, 0x00, 0x05, 0x88, 0xF7};
    const std::vector<uint8_t> delayReq = ptpMsg(0x1, 0x0A0B);
    frame.insert(frame.end(), delayReq.begin(), delayReq.end());
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_ifindex = ifA;
    sll.sll_halen = 6;
    ASSERT_EQ(static_cast<ssize_t>(frame.size()),
              sendto(tx, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&sll), sizeof sll));
    retrieveUntil(txEntry, MSG_ERRQUEUE | MSG_DONTWAIT, [] { return !tsCalls.empty(); });
    ASSERT_EQ(1u, tsCalls.size());
    EXPECT_EQ(1u, tsCalls[0].messageType);
    EXPECT_EQ(0x0A0Bu, tsCalls[0].sequenceId);
    EXPECT_TRUE(nonZero(tsCalls[0].egressTs));
}

/* ---- Short and inconsistent input is dropped and counted ----------------------------------- */
TEST_F(SockTsNetns, ShortOrInconsistentPacketsAreDroppedAndCounted)
{
    const int tx = udpSocket(*nsA, IF_A, AF_INET);
    const int rx = udpSocket(*nsB, IF_B, AF_INET);
    ASSERT_GE(tx, 0);
    ASSERT_GE(rx, 0);
    uint8_t dstBin[4]{};
    inet_pton(AF_INET, IPV4_B, dstBin);
    const auto rxEntry = entryFor(rx, KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4, dstBin, 4, 3);
    // Makes sure that the good packet at the end is not refused merely for lacking a stamp, and
    // leaves the counters at zero for expectDrops.
    rxStampsLive(tx, rxEntry, [&] { sendUdp(tx, AF_INET, IPV4_B, ptpMsg(0x8, 1)); });

    struct Case {
        const char *name;
        std::vector<uint8_t> msg;
    };
    // A PTP header has 34 bytes. The 33-byte message states its true length, so only its size can
    // give it away; the last two have 44 real bytes, so only the messageLength field, 45 or 20, is
    // at fault.
    const Case cases[] = {
        {"one byte", ptpMsg(0x0, 1, 1)},
        {"shorter than a PTP header", ptpMsg(0x0, 2, 33)},
        {"messageLength beyond the packet", ptpMsg(0x0, 3, 44, 45)},
        {"messageLength below a header", ptpMsg(0x0, 4, 44, 20)},
    };
    uint32_t expectDrops = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sendUdp(tx, AF_INET, IPV4_B, c.msg);
        pollfd p{rx, POLLIN, 0};
        ASSERT_EQ(1, poll(&p, 1, 3000));
        EXPECT_EQ(KVT_ERROR, kvt_RetrieveSotxHWTimestamp(&rxEntry, MSG_DONTWAIT));
        kvt_SockTsCountersS counters{};
        kvt_SockTsCountersGet(&counters);
        // Each case must add exactly one, so the counter runs 1, 2, 3, 4 and a drop that is missed
        // or counted twice shows at its own case.
        EXPECT_EQ(++expectDrops, counters.rxTruncated);
        EXPECT_TRUE(rxCalls.empty());
    }
    /* A longer packet whose messageLength fits is handed on whole. */
    sendUdp(tx, AF_INET, IPV4_B, ptpMsg(0x0, 5, 64, 44));
    pollfd p{rx, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 3000));
    EXPECT_EQ(KVT_OK, kvt_RetrieveSotxHWTimestamp(&rxEntry, MSG_DONTWAIT));
    ASSERT_EQ(1u, rxCalls.size());
    // The 20 bytes behind the stated messageLength of 44 are kept, hence 64.
    EXPECT_EQ(64u, rxCalls[0].packet.size());
}

TEST_F(SockTsNetns, ShortErrorQueueCopyIsDroppedAndCounted)
{
    int ifA = 0;
    const int tx = packetSocket(*nsA, IF_A, &ifA);
    ASSERT_GE(tx, 0);
    uint8_t macA[6]{};
    const auto txEntry = entryFor(tx, KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3, macA, 6, TX_STREAM);
    /* 20 bytes after the Ethernet header: no room for a PTP header. */
    sendEth(tx, ifA, ptpMsg(0x0, 9, 20));
    pollfd p{tx, 0, 0};
    ASSERT_EQ(1, poll(&p, 1, 3000));
    // With its 14-byte Ethernet header the copy has 14 + 20 = 34 bytes, just the size of a PTP
    // header. A length check that forgot the link header would let it pass.
    EXPECT_EQ(KVT_ERROR, kvt_RetrieveSotxHWTimestamp(&txEntry, MSG_ERRQUEUE | MSG_DONTWAIT));
    kvt_SockTsCountersS counters{};
    kvt_SockTsCountersGet(&counters);
    EXPECT_EQ(1u, counters.errQueueTruncated);
    EXPECT_TRUE(tsCalls.empty());
}

TEST_F(SockTsNetns, UnknownProtocolOfTheEntryIsRefused)
{
    int ifA = 0;
    const int tx = packetSocket(*nsA, IF_A, &ifA);
    ASSERT_GE(tx, 0);
    uint8_t none[6]{};
    const auto txEntry = entryFor(tx, KVT_PTP_NETWORK_PROTOCOL_DEVICENET, none, 6, TX_STREAM);
    /* Each copy is dropped and counted; the line says so a bounded number
     * of times. */
    static const char *const DROPPED =
        "kvt_RetrieveSotxHWTimestamp: packet from unsupported networkProtocol %d received on boomerang, dropped";
    constexpr uint32_t FLOOD = 200;
    // Lines printed by earlier tests may have used up the allowance; at least one line has to
    // appear below.
    kvt_TraceRateRefill();
    // The counts are looked up by the format text, so DROPPED must match the engine's line
    // exactly. They run on over the process, hence the comparison of before and after.
    const kvt_TestRateCounts before = kvt_TestRateCountsOf(DROPPED);
    uint32_t refused = 0;
    testing::internal::CaptureStdout(); /* no assertions while captured */
    // One frame is sent and one copy read per pass, so the error queue does not fill up. Results
    // are only counted here and checked once stdout is released.
    for (uint32_t i = 0; i < FLOOD; i++) {
        sendEth(tx, ifA, ptpMsg(0x0, static_cast<uint16_t>(i)));
        pollfd p{tx, 0, 0};
        if (poll(&p, 1, 3000) == 1 && kvt_RetrieveSotxHWTimestamp(&txEntry, MSG_ERRQUEUE | MSG_DONTWAIT) == KVT_ERROR)
            refused++;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(refused, FLOOD);
    kvt_SockTsCountersS counters{};
    kvt_SockTsCountersGet(&counters);
    EXPECT_EQ(FLOOD, counters.badProtocol);
    EXPECT_TRUE(tsCalls.empty());
    const size_t lines = kvt_TestOccurrences(out, "packet from unsupported networkProtocol 4 received on boomerang");
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, KVT_TRACE_RATE_BURST + 1) << out.substr(0, 2000); /* one may be earned back */
    const kvt_TestRateCounts after = kvt_TestRateCountsOf(DROPPED);
    EXPECT_EQ(after.count - before.count, FLOOD);
    // The other side of the bound on lines: if at most KVT_TRACE_RATE_BURST + 1 of the 200 were
    // printed, the rest must be counted as suppressed.
    EXPECT_GE(after.suppressed - before.suppressed, FLOOD - KVT_TRACE_RATE_BURST - 1);
}

TEST_F(SockTsNetns, PacketWithoutTimeStampIsNotHandedOn)
{
    const int tx = udpSocket(*nsA, IF_A, AF_INET);
    // The sender's request for stamps does not help here: the kernel passes a stamp along only to
    // a socket that asked for it itself. For the same reason rxStampsLive cannot be used in this
    // test.
    const int rx = udpSocket(*nsB, IF_B, AF_INET, false); /* no stamps asked for */
    ASSERT_GE(tx, 0);
    ASSERT_GE(rx, 0);
    uint8_t dstBin[4]{};
    inet_pton(AF_INET, IPV4_B, dstBin);
    const auto rxEntry = entryFor(rx, KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4, dstBin, 4, 3);
    sendUdp(tx, AF_INET, IPV4_B, ptpMsg(0x0, 1));
    pollfd p{rx, POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 3000));
    EXPECT_EQ(KVT_DATA_ERROR, kvt_RetrieveSotxHWTimestamp(&rxEntry, MSG_DONTWAIT));
    EXPECT_TRUE(rxCalls.empty());
    /* Nothing queued: a normal receive fails, an empty error queue is 0. */
    EXPECT_EQ(-1, kvt_RetrieveSotxHWTimestamp(&rxEntry, MSG_DONTWAIT));
    EXPECT_EQ(0, kvt_RetrieveSotxHWTimestamp(&rxEntry, MSG_ERRQUEUE | MSG_DONTWAIT));
}

/* Without a harness the receive hands on to the engine's own entries: with
 * no clock running, a packet is taken and dropped (KVT_OK) and an egress
 * stamp finds no stream route (KVT_MSGQ_INVALID). */
TEST_F(SockTsNetns, DefaultEntriesAreTheEngineEntries)
{
    kvt_SockTsHarnessOpsSet(nullptr);
    const int tx = udpSocket(*nsA, IF_A, AF_INET);
    const int rx = udpSocket(*nsB, IF_B, AF_INET);
    ASSERT_GE(tx, 0);
    ASSERT_GE(rx, 0);
    uint8_t srcBin[4]{}, dstBin[4]{};
    inet_pton(AF_INET, IPV4_A, srcBin);
    inet_pton(AF_INET, IPV4_B, dstBin);
    const auto txEntry = entryFor(tx, KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4, srcBin, 4, TX_STREAM);
    const auto rxEntry = entryFor(rx, KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4, dstBin, 4, 3);
    rxStampsLive(tx, rxEntry, [&] { sendUdp(tx, AF_INET, IPV4_B, ptpMsg(0x8, 1)); });
    // rxStampsLive has installed the captures, so they are taken out again before the packet that
    // matters is sent.
    kvt_SockTsHarnessOpsSet(nullptr);
    sendUdp(tx, AF_INET, IPV4_B, ptpMsg(0x0, 77));
    pollfd p[2] = {{tx, 0, 0}, {rx, POLLIN, 0}};
    ASSERT_EQ(1, poll(&p[0], 1, 3000));
    EXPECT_EQ(KVT_MSGQ_INVALID, kvt_RetrieveSotxHWTimestamp(&txEntry, MSG_ERRQUEUE | MSG_DONTWAIT));
    ASSERT_EQ(1, poll(&p[1], 1, 3000));
    EXPECT_EQ(KVT_OK, kvt_RetrieveSotxHWTimestamp(&rxEntry, MSG_DONTWAIT));
    // rxStampsLive left both lists empty, so they show that neither capture was called for this
    // packet or its stamp.
    EXPECT_TRUE(rxCalls.empty());
    EXPECT_TRUE(tsCalls.empty());
}

/* A socket that belongs to a port hands its packets to that port: two ports
 * listening to the same multicast group cannot be told apart by the
 * destination address. A socket of no port (-1) hands them to the clock. */
struct PortRxCall {
    uint32_t portHandle;
    std::vector<uint8_t> packet;
    kvt_PtpRxMsgDataS data;
};
// Kept apart from rxCalls so that a test can tell which entry was used. SetUp does not clear it;
// the test below does so for each case.
std::vector<PortRxCall> portRxCalls;

kvt_StatusE capturePortRx(uint32_t portHandle, const uint8_t *buffer, uint16_t len, const kvt_PtpRxMsgDataS *data)
{
    portRxCalls.push_back({portHandle, std::vector<uint8_t>(buffer, buffer + len), *data});
    return KVT_OK;
}

TEST_F(SockTsNetns, PacketsOfAPortSocketGoToThatPort)
{
    const int tx = udpSocket(*nsA, IF_A, AF_INET);
    const int rx = udpSocket(*nsB, IF_B, AF_INET);
    ASSERT_GE(tx, 0);
    ASSERT_GE(rx, 0);
    uint8_t srcBin[4]{}, dstBin[4]{};
    inet_pton(AF_INET, IPV4_A, srcBin);
    inet_pton(AF_INET, IPV4_B, dstBin);
    auto rxEntry = entryFor(rx, KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4, dstBin, 4, 3);
    rxStampsLive(tx, rxEntry, [&] { sendUdp(tx, AF_INET, IPV4_B, ptpMsg(0x8, 1)); });
    const kvt_SockTsOpsS withPorts{captureRx, captureTs, nullptr, capturePortRx};
    kvt_SockTsHarnessOpsSet(&withPorts);

    struct Case {
        int32_t portHandle;
        bool toPort;
    };
    // Handle 0 is a real port: a check for non-zero instead of -1 would send its packets to the
    // clock.
    for (const Case c : {Case{5, true}, Case{0, true}, Case{-1, false}}) {
        SCOPED_TRACE(c.portHandle);
        rxCalls.clear();
        portRxCalls.clear();
        rxEntry.portHandle = c.portHandle;
        // Gives sequenceIds 105, 100 and 99, so a packet left over from another case would not
        // compare equal.
        const std::vector<uint8_t> sync = ptpMsg(0x0, static_cast<uint16_t>(100 + c.portHandle));
        sendUdp(tx, AF_INET, IPV4_B, sync);
        // Stops at a call to either entry, so a packet handed to the wrong one fails the checks at
        // once instead of running out the time.
        retrieveUntil(rxEntry, MSG_DONTWAIT, [] { return rxCalls.size() + portRxCalls.size() >= 1; });
        if (c.toPort) {
            ASSERT_EQ(1u, portRxCalls.size());
            EXPECT_TRUE(rxCalls.empty());
            EXPECT_EQ(static_cast<uint32_t>(c.portHandle), portRxCalls[0].portHandle);
            EXPECT_EQ(sync, portRxCalls[0].packet);
            EXPECT_EQ(0, memcmp(srcBin, portRxCalls[0].data.srcAddr.addressField, 4));
            EXPECT_TRUE(nonZero(portRxCalls[0].data.rxTs));
        } else {
            ASSERT_EQ(1u, rxCalls.size());
            EXPECT_TRUE(portRxCalls.empty());
            EXPECT_EQ(sync, rxCalls[0].packet);
        }
    }
}

/* ---- Mode ----------------------------------------------------------------------------------- */
TEST(SockTsMode, HardwareIsTheDefaultAndUnknownModesAreRefused)
{
    EXPECT_EQ(KVT_SOCK_TS_MODE_HARDWARE, kvt_SockTsModeGet());
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_SockTsModeSet(5));
    // A refused mode must leave the current one in place.
    EXPECT_EQ(KVT_SOCK_TS_MODE_HARDWARE, kvt_SockTsModeGet());
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_RetrieveSotxHWTimestamp(nullptr, MSG_DONTWAIT));
}

/* In hardware mode an interface that cannot stamp ends the process at
 * set-up. The child is forked from this process ("fast" style), so it makes
 * no namespaces of its own that its end would leave behind. */
TEST_F(SockTsNetns, HardwareModeOnAnInterfaceWithoutStampingIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    // Set in the parent, after SetUp chose software mode; the forked child inherits it together
    // with the namespaces.
    kvt_SockTsModeSet(KVT_SOCK_TS_MODE_HARDWARE);
    EXPECT_DEATH(nsA->inside([&] {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        return kvt_ConfigSotxHWTimestamping(IF_A, fd);
    }),
                 "Failed to set HW timestamping");
}

TEST(SockTsSetUp, UnknownInterfaceIsFatal)
{
    // This style runs the test again from its start in a fresh process, which costs nothing here
    // because no fixture has to be built.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            kvt_ConfigSotxHWTimestamping("kvtnosuch0", fd);
        },
        "Failed to get index from i/f name");
}

} // namespace
