/* The egress stamp note: a send whose stamp is not on the error queue yet
 * is noted once per socket and wakes the receive thread's descriptor; the
 * receive thread takes the noted sockets; argument and state refusals. */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "kvt_SockTsTxNote.h"

namespace {

bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

/* A UDP socket without time stamps: its error queue stays empty. */
examplePtpSocketTblEntryS entryOf(int fd)
{
    examplePtpSocketTblEntryS e{};
    e.fd = fd;
    e.streamHandle = 7;
    return e;
}

struct Sockets {
    explicit Sockets(size_t n)
    {
        for (size_t i = 0; i < n; i++)
            fds.push_back(socket(AF_INET, SOCK_DGRAM, 0));
    }
    ~Sockets()
    {
        for (int fd : fds)
            close(fd);
    }
    std::vector<int> fds;
};

TEST(SockTsTxNote, RefusalsByArgumentAndState)
{
    kvt_SockTsTxNoteS note;
    examplePtpSocketTblEntryS e = entryOf(-1);
    examplePtpSocketTblEntryS out[1];
    const struct {
        const char *what;
        kvt_StatusE got, expected;
    } cases[] = {
        {"open NULL", kvt_SockTsTxNoteOpen(nullptr), KVT_INVALID_POINTER},
        {"sent NULL note", kvt_SockTsTxNoteSent(nullptr, &e), KVT_INVALID_POINTER},
        {"sent NULL entry", kvt_SockTsTxNoteSent(&note, nullptr), KVT_INVALID_POINTER},
        {"sent on a closed note", kvt_SockTsTxNoteSent(&note, &e), KVT_NOT_INITIALISED},
        {"open", kvt_SockTsTxNoteOpen(&note), KVT_OK},
        {"open again", kvt_SockTsTxNoteOpen(&note), KVT_MULTIPLE_INIT_ATTEMPT},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
    EXPECT_EQ(kvt_SockTsTxNoteTake(nullptr, out, 1), 0u);
    EXPECT_EQ(kvt_SockTsTxNoteTake(&note, nullptr, 1), 0u);
    EXPECT_FALSE(kvt_SockTsTxNoteDrain(nullptr));
    kvt_SockTsTxNoteClose(&note);
    EXPECT_EQ(note.fd, -1);
    EXPECT_EQ(kvt_SockTsTxNoteTake(&note, out, 1), 0u);
    kvt_SockTsTxNoteClose(nullptr);
}

/* Noted once per socket, the descriptor readable until everything is
 * taken; a take with less room leaves the rest noted and the descriptor
 * readable; a full note refuses a new socket. */
TEST(SockTsTxNote, NotedSocketsWakeTheReceiverAndAreTakenOnce)
{
    kvt_SockTsTxNoteS note;
    ASSERT_EQ(kvt_SockTsTxNoteOpen(&note), KVT_OK);
    EXPECT_FALSE(readable(note.fd));

    Sockets socks(KVT_SOCK_TS_TX_NOTE_SLOTS + 1);
    const examplePtpSocketTblEntryS first = entryOf(socks.fds[0]);
    EXPECT_FALSE(kvt_SockTsTxNoteDrain(&first)) << "nothing on the error queue";
    ASSERT_EQ(kvt_SockTsTxNoteSent(&note, &first), KVT_OK);
    ASSERT_EQ(kvt_SockTsTxNoteSent(&note, &first), KVT_OK);
    EXPECT_TRUE(readable(note.fd));
    examplePtpSocketTblEntryS out[KVT_SOCK_TS_TX_NOTE_SLOTS];
    ASSERT_EQ(kvt_SockTsTxNoteTake(&note, out, KVT_SOCK_TS_TX_NOTE_SLOTS), 1u);
    EXPECT_EQ(out[0].fd, first.fd);
    EXPECT_EQ(out[0].streamHandle, 7);
    EXPECT_FALSE(readable(note.fd));
    EXPECT_EQ(kvt_SockTsTxNoteTake(&note, out, KVT_SOCK_TS_TX_NOTE_SLOTS), 0u);

    for (uint32_t i = 0; i < KVT_SOCK_TS_TX_NOTE_SLOTS; i++) {
        const examplePtpSocketTblEntryS e = entryOf(socks.fds[i]);
        ASSERT_EQ(kvt_SockTsTxNoteSent(&note, &e), KVT_OK) << i;
    }
    const examplePtpSocketTblEntryS extra = entryOf(socks.fds[KVT_SOCK_TS_TX_NOTE_SLOTS]);
    EXPECT_EQ(kvt_SockTsTxNoteSent(&note, &extra), KVT_TABLE_FULL);

    ASSERT_EQ(kvt_SockTsTxNoteTake(&note, out, 3), 3u);
    EXPECT_EQ(out[0].fd, socks.fds[0]);
    EXPECT_EQ(out[2].fd, socks.fds[2]);
    EXPECT_TRUE(readable(note.fd)) << "the rest is still noted";
    ASSERT_EQ(kvt_SockTsTxNoteTake(&note, out, KVT_SOCK_TS_TX_NOTE_SLOTS), KVT_SOCK_TS_TX_NOTE_SLOTS - 3);
    EXPECT_EQ(out[0].fd, socks.fds[3]);
    EXPECT_FALSE(readable(note.fd));
    kvt_SockTsTxNoteClose(&note);
}

/* Egress stamps the harness receives in place of the engine. */
std::vector<uint16_t> stampedSequenceIds;
kvt_StatusE stampTaken(const kvt_PtpTxTsRecordS *record)
{
    stampedSequenceIds.push_back(record->sequenceId);
    return KVT_OK;
}
kvt_BooleanE anyIsEvent(const void *, uint16_t)
{
    return KVT_TRUE;
}

/* A send on a socket with software transmit stamps (loopback): the stamp
 * is on the error queue when the send returns, so the one read right after
 * it takes it, each send its own, and nothing is noted. */
TEST(SockTsTxNote, AStampThereAtOnceIsTakenByTheOneReadAndNotNoted)
{
    kvt_SockTsModeSet(KVT_SOCK_TS_MODE_SOFTWARE);
    const kvt_SockTsOpsS harness{nullptr, stampTaken, anyIsEvent, nullptr};
    kvt_SockTsHarnessOpsSet(&harness);
    stampedSequenceIds.clear();
    kvt_SockTsTxNoteS note;
    ASSERT_EQ(kvt_SockTsTxNoteOpen(&note), KVT_OK);

    Sockets socks(1);
    const int fd = socks.fds[0];
    const int flags = static_cast<int>(KVT_SOCK_TS_FLAGS_SOFTWARE);
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9); /* discard: nobody needs to listen */
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    examplePtpSocketTblEntryS e = entryOf(fd);
    e.localAddr.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4;
    for (uint16_t seq = 1; seq <= 3; seq++) {
        uint8_t sync[44] = {0x00, 0x02, 0x00, 44};
        sync[30] = static_cast<uint8_t>(seq >> 8);
        sync[31] = static_cast<uint8_t>(seq);
        ASSERT_EQ(sendto(fd, sync, sizeof sync, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 44);
        ASSERT_EQ(kvt_SockTsTxNoteSent(&note, &e), KVT_OK);
    }
    EXPECT_EQ(stampedSequenceIds, (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_FALSE(readable(note.fd)) << "nothing left for the receive thread";
    examplePtpSocketTblEntryS out[1];
    EXPECT_EQ(kvt_SockTsTxNoteTake(&note, out, 1), 0u);
    kvt_SockTsTxNoteClose(&note);
    kvt_SockTsHarnessOpsSet(nullptr);
    kvt_SockTsModeSet(KVT_SOCK_TS_MODE_HARDWARE);
}

} // namespace

/* A socket that reports an error with nothing on its error queue (a
 * connected UDP socket refused by ICMP): the drain reads nothing, takes the
 * pending error and the socket stops reporting it (the receive thread
 * would otherwise wake for it for good). */
TEST(SockTsTxNote, APendingSocketErrorIsTakenNotReadForever)
{
    Sockets socks(2);
    const int fd = socks.fds[0];
    const int unused = socks.fds[1];
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    /* A port bound and closed again: nobody listens on it. */
    ASSERT_EQ(bind(unused, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(getsockname(unused, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    close(unused);
    socks.fds[1] = -1;
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    const char byte = 0;
    ASSERT_EQ(send(fd, &byte, 1, 0), 1);
    pollfd p{fd, 0, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ASSERT_NE(p.revents & POLLERR, 0);

    const examplePtpSocketTblEntryS e = entryOf(fd);
    EXPECT_FALSE(kvt_SockTsTxNoteDrain(&e));
    p = {fd, 0, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "still reporting an error";
}
