/* The clock task and its task messages: routing of received packets to a
 * port or multicast stream, the receive entries and their refusals, full
 * queues, control messages, the task loop (invalid types, failing
 * handlers, QUIT with and without semaphore), the hardware-timer tick, and
 * a packet that travels through a clock made by the clock module. */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kvt_OsMsgQ.h"
#include "kvt_OsSema.h"
#include "kvt_OsTask.h"
#include "kvt_PtpAddr.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockTask.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpTimer.h"
#include "kvt_TestLogFile.h"
#include "kvt_TestPtpNode.h"
#include "kvt_Trace.h"

using namespace std::chrono_literals;

namespace {

// Returns a value, so a text that does not parse is reported with EXPECT, as ASSERT works only in
// void functions; the caller then goes on with whatever the conversion left in the zeroed address.
kvt_PtpPortAddressS ipv4(const char *text)
{
    kvt_PtpPortAddressS a{};
    EXPECT_EQ(kvt_PtpConvertIPv4ToPortAddress(text, &a), KVT_OK);
    return a;
}

/* The trace buffer as text (every line that a level let in, and every
 * line traced always). */
/* A node with a clock whose objects the test builds itself: the clock is
 * registered in the node but has no task, so that what reaches its queue
 * can be read. Ports 0..3 and their multicast streams as each test needs. */
class ClockTask : public ::testing::Test {
protected:
    // Kept small so that a test can fill the queue with a few posts. STAMPS_IN_ONE_PASS must stay
    // larger than this, or the one-pass test no longer shows that stamps bypass the queue.
    static constexpr uint32_t QUEUE_SLOTS = 4;
    kvt_TestLogFile log;
    kvt_PtpClockS *clock = nullptr;
    // Held by pointer because the clock, the streams and the node refer to the objects by raw
    // address, which must not move when a vector grows. The members outlive TearDown, so the ports
    // can still be detached there.
    std::vector<std::unique_ptr<kvt_PtpPortS>> ports;
    std::vector<std::unique_ptr<kvt_PtpStreamS>> streams;

    void SetUp() override
    {
        KVT_TEST_NEED_FIFO();
        ASSERT_EQ(kvt_TraceInit(log.file()), KVT_OK);
        kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP, 5);
        kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP_TS, 3);
        // The returned text is dropped on purpose: the call is made so that later searches look
        // only at lines traced from here on.
        kvt_TestTraceBufferText();
        ASSERT_EQ(kvt_PtpNodeCreate(), KVT_OK);
        clock = kvt_PtpClockAlloc();
        ASSERT_NE(clock, nullptr);
        kvt_PtpClockCreateStructInit(&clock->config);
        // Must follow the struct init, which would otherwise overwrite the identity.
        memset(clock->config.defaultDS.clockIdentity, 0x42, 8);
        clock->config.requestedHandle = KVT_PTP_HANDLE_ANY;
        // The clock is not made by kvt_PtpClockCreate here, so the test itself carries the
        // configured defaults over to the live data set.
        clock->defaultDS = clock->config.defaultDS;
        clock->mutex = osMutexCreate();
        clock->msgQ = osMsgQCreate(QUEUE_SLOTS, KVT_PTP_TASK_MSG_SIZE);
        // Attached only once mutex and queue exist. The tests address this clock by handle 0, the
        // handle that route() writes its queue to.
        ASSERT_EQ(kvt_PtpNodeClockAttach(clock), KVT_OK);
        route(true);
    }

    void TearDown() override
    {
        // TearDown also runs after a fatal failure in SetUp, when the clock may not have been
        // allocated yet.
        if (clock != nullptr) {
            // The order matters: first nothing may be routed to the queue any more, then the ports
            // leave the clock under its mutex, then the clock leaves the node, and only then are
            // queue, mutex and clock destroyed.
            route(false);
            osMutexTake(clock->mutex);
            for (auto &p : ports)
                kvt_PtpClockPortDetach(clock, p.get());
            osMutexGive(clock->mutex);
            kvt_PtpNodeClockDetach(clock);
            osMsgQDelete(clock->msgQ);
            osMutexDelete(clock->mutex);
            kvt_PtpClockFree(clock);
        }
        kvt_PtpShutdown();
        kvt_TraceBufferLevelSetAll(0);
        kvt_TraceLevelSetAll(0);
        log.openGate();
        kvt_TraceClose(log.file());
    }

    /* The node's routing entries of the clock, its ports and streams. */
    void route(bool on)
    {
        // The node mutex guards the routing entries. A failing ASSERT leaves only this function,
        // not the test that called it. With false the entries are set to nullptr, which is how the
        // tests take a clock, its ports and its streams out of service.
        ASSERT_EQ(kvt_PtpNodeMutexTake(), KVT_OK);
        OsMsgQIdT q = on ? clock->msgQ : nullptr;
        kvt_PtpNodeClockMsgQSet(0, q);
        for (auto &p : ports)
            kvt_PtpNodePortMsgQSet(p->handle, q);
        for (auto &s : streams)
            kvt_PtpNodeStreamMsgQSet(s->handle, q);
        kvt_PtpNodeMutexGive(KVT_OK);
        // Closes the path by destination address separately from the entries above: with 0,
        // kvt_PtpRxMsgProcess drops the packet and still returns KVT_OK, whereas the port and
        // stream calls fail with KVT_MSGQ_INVALID because their queue entry is null.
        clock->rxEnable = on ? 1 : 0;
    }

    // Builds a port by hand and makes it reachable. The port number is one above the handle, so
    // handle 0 becomes port number 1. The fixture keeps ownership; the returned pointer is valid
    // until the fixture is destroyed.
    kvt_PtpPortS *addPort(int32_t handle, const char *localAddr)
    {
        ports.emplace_back(new kvt_PtpPortS{});
        kvt_PtpPortS *p = ports.back().get();
        p->clock = clock;
        p->config.requestedHandle = handle;
        p->config.portNumber = static_cast<uint16_t>(handle + 1);
        p->config.localAddr = ipv4(localAddr);
        osMutexTake(clock->mutex);
        // Nothing here writes p->handle, yet route() reads it, so the attach, which gives the port
        // its handle, has to come before route(true).
        EXPECT_EQ(kvt_PtpClockPortAttach(clock, p), KVT_OK);
        osMutexGive(clock->mutex);
        route(true);
        return p;
    }

    // The stream is known only through its port's pointer and its routing entry; it is not
    // registered with the node. A post by its handle therefore reaches the queue, but a handler
    // that looks the stream up fails. The flag picks which of the port's two multicast slots
    // points to it, replacing any earlier stream there.
    kvt_PtpStreamS *addStream(kvt_PtpPortS *port, uint32_t handle, const char *destAddr, bool second)
    {
        streams.emplace_back(new kvt_PtpStreamS{});
        kvt_PtpStreamS *s = streams.back().get();
        s->handle = handle;
        s->port = port;
        s->config.destAddr = ipv4(destAddr);
        (second ? port->secondMcastStream : port->firstMcastStream) = s;
        route(true);
        return s;
    }

    /* The next message on the clock's queue. */
    bool next(kvt_PtpTaskMsgS *m)
    {
        // Messages differ in length, so the buffer is cleared first: bytes that a short message
        // did not bring read as zero and not as leftovers of the message before. An empty queue
        // gives false at once, without waiting.
        memset(m, 0, sizeof *m);
        return osMsgQReceive(clock->msgQ, m, sizeof *m, OS_CANT_WAIT) > 0;
    }

    // Gives every field a recognisable value: seconds 1234, nanoseconds 5678 and user bytes 0xC0
    // to 0xC7, all different, so that a shifted or partial copy shows in the comparison. Only the
    // destination varies, since it decides the route.
    static kvt_PtpRxMsgDataS rxData(const char *dest)
    {
        kvt_PtpRxMsgDataS d{};
        d.srcAddr = ipv4("192.0.2.99");
        d.destAddr = ipv4(dest);
        d.rxTs = kvt_TimeStampS{{0, 1234}, 5678};
        for (uint8_t i = 0; i < 8; ++i)
            d.userData[i] = static_cast<uint8_t>(0xC0 + i);
        return d;
    }
};

// The bytes not listed are zero. The same packet is sent to every port and stream, so differences
// in routing come from the receive record alone, not from the packet.
const uint8_t PACKET[44] = {0x00, 0x02, 0x00, 0x2C};

} // namespace

/* ---- Routing ------------------------------------------------------------------------------- */

TEST_F(ClockTask, PacketsAreRoutedByDestinationAddress)
{
    addPort(0, "10.0.0.1");
    kvt_PtpPortS *p1 = addPort(1, "10.0.1.1");
    kvt_PtpPortS *p2 = addPort(2, "10.0.2.1");
    addStream(p1, 5, "224.0.1.129", false);
    addStream(p2, 9, "224.0.1.129", false); /* same group on two ports: the newest port wins */
    addStream(p2, 12, "224.0.0.107", true);

    struct Case {
        const char *dest;
        uint32_t port;
        uint32_t stream;
    };
    const Case cases[] = {
        {"10.0.1.1", 1, KVT_PTP_TASK_STREAM_NONE}, /* the port's own address */
        {"10.0.0.1", 0, KVT_PTP_TASK_STREAM_NONE},
        {"224.0.0.107", 2, 12},                    /* the peer-delay stream of port 2 */
        {"224.0.1.129", 2, 9},                     /* port 2 was attached last */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dest);
        // Each case takes its message off the queue before the next one posts, so the message that
        // is checked belongs to the case named in the trace.
        const kvt_PtpRxMsgDataS d = rxData(c.dest);
        ASSERT_EQ(kvt_PtpRxMsgProcess(PACKET, sizeof PACKET, &d), KVT_OK);
        kvt_PtpTaskMsgS m;
        ASSERT_TRUE(next(&m));
        EXPECT_EQ(m.type, KVT_PTP_TASK_MSG_RECV_PKT);
        EXPECT_EQ(m.portHandle, c.port);
        EXPECT_EQ(m.streamHandle, c.stream);
        EXPECT_EQ(m.payloadLength, sizeof PACKET);
        EXPECT_EQ(0, memcmp(m.payload, PACKET, sizeof PACKET));
        EXPECT_EQ(kvt_PtpPortAddressCompare(&m.srcAddr, &d.srcAddr), 0);
        EXPECT_EQ(kvt_PtpPortAddressCompare(&m.destAddr, &d.destAddr), 0);
        EXPECT_EQ(m.rxTs.secondsField.lo, 1234u);
        EXPECT_EQ(m.rxTs.nanosecondsField, 5678u);
        EXPECT_EQ(0, memcmp(m.userData, d.userData, 8));
    }
}

TEST_F(ClockTask, UnknownDestinationsAndDisabledReceiveDropWithOk)
{
    addPort(1, "10.0.1.1");
    const kvt_PtpRxMsgDataS other = rxData("10.9.9.9");
    // To the caller a dropped packet looks like a delivered one, as both return KVT_OK. Only the
    // empty queue and the trace line tell them apart.
    EXPECT_EQ(kvt_PtpRxMsgProcess(PACKET, sizeof PACKET, &other), KVT_OK);
    EXPECT_EQ(osMsgQNumMsgs(clock->msgQ), 0);
    EXPECT_NE(kvt_TestTraceBufferText().find("No port matching destAddr=0x0A090909 found."), std::string::npos);

    route(false);
    const kvt_PtpRxMsgDataS mine = rxData("10.0.1.1");
    EXPECT_EQ(kvt_PtpRxMsgProcess(PACKET, sizeof PACKET, &mine), KVT_OK);
    EXPECT_EQ(osMsgQNumMsgs(clock->msgQ), 0);
    EXPECT_NE(kvt_TestTraceBufferText().find("Discarded RX message: clock messaging disabled"), std::string::npos);

    /* The port and stream entries point at nothing now. */
    kvt_PtpPortRxMsgDataS pd{};
    pd.portHandle = 1;
    // Here the caller names the port itself, so a missing queue is an error and not a silent drop
    // as with the address route above.
    EXPECT_EQ(kvt_PtpPortRxMsgProcess(PACKET, sizeof PACKET, &pd), KVT_MSGQ_INVALID);
    kvt_PtpStreamRxMsgDataS sd{};
    sd.streamHandle = 3;
    EXPECT_EQ(kvt_PtpStreamRxMsgProcess(PACKET, sizeof PACKET, &sd), KVT_MSGQ_INVALID);
    EXPECT_EQ(osMsgQNumMsgs(clock->msgQ), 0);
}

TEST_F(ClockTask, NoClockDropsWithOk)
{
    route(false);
    kvt_PtpNodeClockDetach(clock);
    const kvt_PtpRxMsgDataS d = rxData("10.0.1.1");
    EXPECT_EQ(kvt_PtpRxMsgProcess(PACKET, sizeof PACKET, &d), KVT_OK);
    EXPECT_EQ(osMsgQNumMsgs(clock->msgQ), 0);
    // Puts the clock back so that TearDown finds it registered when it detaches it.
    ASSERT_EQ(kvt_PtpNodeClockAttach(clock), KVT_OK);
}

TEST_F(ClockTask, OversizePacketsAreCutTo1500Bytes)
{
    addPort(1, "10.0.1.1");
    std::vector<uint8_t> big(1600);
    // The pattern changes from byte to byte, so a copy that starts at a wrong nearby offset would
    // not compare equal.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7);
    const kvt_PtpRxMsgDataS d = rxData("10.0.1.1");
    // The cut is not an error: the call returns KVT_OK, the first 1500 bytes arrive unchanged and
    // the last 100 are dropped.
    ASSERT_EQ(kvt_PtpRxMsgProcess(big.data(), static_cast<uint16_t>(big.size()), &d), KVT_OK);
    kvt_PtpTaskMsgS m;
    ASSERT_TRUE(next(&m));
    EXPECT_EQ(m.payloadLength, 1500);
    EXPECT_EQ(0, memcmp(m.payload, big.data(), 1500));

    // The port call has to apply the same limit as the address route. It knows no stream, so the
    // message carries KVT_PTP_TASK_STREAM_NONE.
    kvt_PtpPortRxMsgDataS pd{};
    pd.portHandle = 1;
    ASSERT_EQ(kvt_PtpPortRxMsgProcess(big.data(), static_cast<uint16_t>(big.size()), &pd), KVT_OK);
    ASSERT_TRUE(next(&m));
    EXPECT_EQ(m.payloadLength, 1500);
    EXPECT_EQ(m.streamHandle, KVT_PTP_TASK_STREAM_NONE);
    EXPECT_EQ(m.portHandle, 1u);
}

TEST_F(ClockTask, ReceiveEntriesCheckTheirArguments)
{
    const kvt_PtpRxMsgDataS d = rxData("10.0.1.1");
    // No port or stream is added in this test, so both records point to handle 0 without a route.
    // The port and stream calls must therefore judge their arguments before they look for a queue,
    // or KVT_MSGQ_INVALID would come back.
    kvt_PtpPortRxMsgDataS pd{};
    kvt_PtpStreamRxMsgDataS sd{};
    EXPECT_EQ(kvt_PtpRxMsgProcess(nullptr, 44, &d), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpRxMsgProcess(PACKET, 44, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpRxMsgProcess(nullptr, 44, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpRxMsgProcess(PACKET, 0, &d), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpPortRxMsgProcess(nullptr, 44, &pd), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpPortRxMsgProcess(PACKET, 0, &pd), KVT_PARAMETER_INVALID);
    // Port handles run from 0 to 3 and stream handles from 0 to 127, so 4 here and 128 below are
    // the first values outside. The highest valid ones, 3 and 127, are used in the stream and time
    // stamp test.
    pd.portHandle = 4;
    EXPECT_EQ(kvt_PtpPortRxMsgProcess(PACKET, 44, &pd), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpStreamRxMsgProcess(PACKET, 44, nullptr), KVT_INVALID_POINTER);
    sd.streamHandle = 128;
    EXPECT_EQ(kvt_PtpStreamRxMsgProcess(PACKET, 44, &sd), KVT_PARAMETER_INVALID);
    EXPECT_NE(kvt_TestTraceBufferText().find("(ERROR) Invalid bufferLen=0."), std::string::npos);
    EXPECT_EQ(osMsgQNumMsgs(clock->msgQ), 0);
}

TEST_F(ClockTask, FullQueueFailsThePostAndLosesTheMessage)
{
    kvt_PtpPortS *p = addPort(1, "10.0.1.1");
    addStream(p, 7, "224.0.1.129", false);
    const kvt_PtpRxMsgDataS d = rxData("224.0.1.129");
    // Nobody reads the queue in this fixture, so these posts take all the slots and the next one
    // has to be refused.
    for (uint32_t i = 0; i < QUEUE_SLOTS; ++i)
        ASSERT_EQ(kvt_PtpRxMsgProcess(PACKET, sizeof PACKET, &d), KVT_OK) << i;
    EXPECT_EQ(kvt_PtpRxMsgProcess(PACKET, sizeof PACKET, &d), KVT_MSGQ_SEND_FAILED);
    kvt_PtpPortRxMsgDataS pd{};
    // Port 1, and stream 7 below, both have a route. The refusals therefore come from the full
    // queue and not from a missing entry, which would give KVT_MSGQ_INVALID.
    pd.portHandle = 1;
    EXPECT_EQ(kvt_PtpPortRxMsgProcess(PACKET, sizeof PACKET, &pd), KVT_MSGQ_SEND_FAILED);
    kvt_PtpStreamRxMsgDataS sd{};
    sd.streamHandle = 7;
    EXPECT_EQ(kvt_PtpStreamRxMsgProcess(PACKET, sizeof PACKET, &sd), KVT_MSGQ_SEND_FAILED);
    kvt_PtpTxTsRecordS ts{7, 0, 1, {}};
    // The stamp is refused because this thread is not the clock task. Within the task the same
    // call needs no slot, as the one-pass test further down shows.
    EXPECT_EQ(kvt_PtpTsRecordProcess(&ts), KVT_MSGQ_SEND_FAILED);
    EXPECT_EQ(kvt_PtpSendControlMsg(0, KVT_PTP_TASK_STREAM_NONE, PACKET, 8), KVT_MSGQ_SEND_FAILED);
    EXPECT_EQ(kvt_PtpTimerTickPost(clock, 0), KVT_MSGQ_SEND_FAILED);
    EXPECT_EQ(kvt_PtpHwTimerTickPost(0, 8000000, 0), KVT_MSGQ_SEND_FAILED);
    // The count is unchanged: a refused message neither replaces an older one nor is kept for
    // later.
    EXPECT_EQ(osMsgQNumMsgs(clock->msgQ), static_cast<int>(QUEUE_SLOTS));
}

TEST_F(ClockTask, StreamAndTimeStampEntriesCarryTheirRecords)
{
    kvt_PtpPortS *p = addPort(3, "10.0.3.1");
    addStream(p, 127, "224.0.1.129", false);

    kvt_PtpStreamRxMsgDataS sd{};
    sd.streamHandle = 127;
    sd.rxTs = kvt_TimeStampS{{1, 2}, 3};
    memset(sd.userData, 0x5A, 8);
    ASSERT_EQ(kvt_PtpStreamRxMsgProcess(PACKET, sizeof PACKET, &sd), KVT_OK);
    kvt_PtpTaskMsgS m;
    ASSERT_TRUE(next(&m));
    EXPECT_EQ(m.type, KVT_PTP_TASK_MSG_RECV_PKT);
    EXPECT_EQ(m.streamHandle, 127u);
    // The stream call passes no addresses on, so both must arrive zeroed and not hold leftovers of
    // some earlier message.
    EXPECT_EQ(m.srcAddr.networkProtocol, 0u);
    EXPECT_EQ(m.destAddr.networkProtocol, 0u);
    EXPECT_EQ(m.rxTs.secondsField.hi, 1u);
    EXPECT_EQ(m.userData[7], 0x5A);

    const kvt_PtpTxTsRecordS ts{127, KVT_PTP_V2_MSG_DELAY_REQ, 4242, {{0, 77}, 88}};
    ASSERT_EQ(kvt_PtpTsRecordProcess(&ts), KVT_OK);
    ASSERT_TRUE(next(&m));
    kvt_PtpTaskMsgTsRecordS tsm{};
    // The queue hands out one general message type; the typed view is a byte copy from its start.
    // This works because every task message begins with its type word and fits into
    // kvt_PtpTaskMsgS.
    memcpy(&tsm, &m, sizeof tsm);
    EXPECT_EQ(tsm.type, KVT_PTP_TASK_MSG_TS_RECORD_READY);
    EXPECT_EQ(tsm.streamHandle, 127u);
    EXPECT_EQ(tsm.messageType, KVT_PTP_V2_MSG_DELAY_REQ);
    EXPECT_EQ(tsm.sequenceId, 4242);
    EXPECT_EQ(tsm.egressTs.secondsField.lo, 77u);
    EXPECT_EQ(tsm.egressTs.nanosecondsField, 88u);

    kvt_TestTraceBufferText();
    const kvt_PtpTxTsRecordS bad{128, 0, 1, {}};
    EXPECT_EQ(kvt_PtpTsRecordProcess(&bad), KVT_PARAMETER_INVALID);
    // 2002 is the number behind KVT_PARAMETER_INVALID, the status returned for stream 128. The
    // same number turns up in the handler failures of the task loop tests.
    EXPECT_NE(kvt_TestTraceBufferText().find("kvt_PtpTsRecordProcess FAILED! (Status: 2002)"), std::string::npos);
    EXPECT_EQ(kvt_PtpTsRecordProcess(nullptr), KVT_INVALID_POINTER);
}

TEST_F(ClockTask, ControlMessagesCarryTheRecordAndTheParentPort)
{
    /* SET_PARENT_DATA: its fourth word names the port. */
    const uint32_t setParent[17] = {1, 0, 5, 2, 0xAA};
    // The first word, 1, is the command and the word at index 3 is 2, so the message must carry
    // port handle 2 besides the unchanged record of 17 words.
    ASSERT_EQ(kvt_PtpSendControlMsg(0, KVT_PTP_TASK_STREAM_NONE, setParent, sizeof setParent), KVT_OK);
    kvt_PtpTaskMsgS m;
    ASSERT_TRUE(next(&m));
    EXPECT_EQ(m.type, KVT_PTP_TASK_MSG_CONTROL_CMD);
    EXPECT_EQ(m.streamHandle, KVT_PTP_TASK_STREAM_NONE);
    EXPECT_EQ(m.payloadLength, sizeof setParent);
    EXPECT_EQ(m.portHandle, 2u);
    EXPECT_EQ(0, memcmp(m.payload, setParent, sizeof setParent));

    /* Another command leaves portHandle alone; a short record is not read past. */
    const uint32_t keepAlive[2] = {3, 90};
    ASSERT_EQ(kvt_PtpSendControlMsg(0, 17, keepAlive, sizeof keepAlive), KVT_OK);
    ASSERT_TRUE(next(&m));
    EXPECT_EQ(m.streamHandle, 17u);
    EXPECT_EQ(m.portHandle, 0u);
    EXPECT_EQ(m.payloadLength, 8);
    const uint32_t shortSetParent[2] = {1, 0};
    // The record ends after 8 bytes, but the port word would start at byte 12. The length has to
    // be checked before that word is read, and the port handle stays 0.
    ASSERT_EQ(kvt_PtpSendControlMsg(0, KVT_PTP_TASK_STREAM_NONE, shortSetParent, sizeof shortSetParent), KVT_OK);
    ASSERT_TRUE(next(&m));
    EXPECT_EQ(m.portHandle, 0u);

    /* A record above 1500 bytes is cut. */
    std::vector<uint8_t> big(1700, 0x11);
    // The first word of this record is 0x11111111, which is not the SET_PARENT_DATA command, so
    // only the length limit is at work here.
    ASSERT_EQ(kvt_PtpSendControlMsg(0, KVT_PTP_TASK_STREAM_NONE, big.data(), static_cast<uint32_t>(big.size())), KVT_OK);
    ASSERT_TRUE(next(&m));
    EXPECT_EQ(m.payloadLength, 1500);

    // Only clock handle 0 is accepted. The refusal comes back as a status to the caller, and
    // nothing is posted.
    EXPECT_EQ(kvt_PtpSendControlMsg(1, KVT_PTP_TASK_STREAM_NONE, keepAlive, 8), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpSendControlMsg(0, KVT_PTP_TASK_STREAM_NONE, nullptr, 8), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpHwTimerTickPost(1, 1000, 0), KVT_PARAMETER_INVALID);
}

TEST_F(ClockTask, ShortFormsOfThePosts)
{
    kvt_PtpPortS *p = addPort(2, "10.0.2.1");
    kvt_PtpStreamS *s = addStream(p, 40, "224.0.1.129", false);
    const kvt_PtpPortAddressS dest = ipv4("192.0.2.50");
    // The handles are taken from the port and stream objects: port 2 and stream 40. With the null
    // stream in the next call, the message carries KVT_PTP_TASK_STREAM_NONE instead.
    ASSERT_EQ(kvt_PtpManualCancelPost(p, s, KVT_PTP_V2_MSG_ANNOUNCE, &dest), KVT_OK);
    ASSERT_EQ(kvt_PtpManualCancelPost(p, nullptr, KVT_PTP_V2_MSG_SYNC, &dest), KVT_OK);
    ASSERT_EQ(kvt_PtpTimerTickPost(clock, 99), KVT_OK);
    // The fourth post fills the last slot. The messages are read below in the order they were
    // sent, so a further post would need a read before it.
    ASSERT_EQ(kvt_PtpHwTimerTickPost(0, 4000000, 1), KVT_OK);

    kvt_PtpTaskMsgS m;
    kvt_PtpTaskMsgManualCancelS mc{};
    ASSERT_TRUE(next(&m));
    memcpy(&mc, &m, sizeof mc);
    EXPECT_EQ(mc.type, KVT_PTP_TASK_MSG_MANUAL_CANCEL);
    EXPECT_EQ(mc.portHandle, 2u);
    EXPECT_EQ(mc.streamHandle, 40u);
    EXPECT_EQ(mc.messageType, KVT_PTP_V2_MSG_ANNOUNCE);
    EXPECT_EQ(kvt_PtpPortAddressCompare(&mc.destAddr, &dest), 0);
    ASSERT_TRUE(next(&m));
    memcpy(&mc, &m, sizeof mc);
    EXPECT_EQ(mc.streamHandle, KVT_PTP_TASK_STREAM_NONE);
    ASSERT_TRUE(next(&m));
    kvt_PtpTaskMsgTimerTickS tt{};
    memcpy(&tt, &m, sizeof tt);
    EXPECT_EQ(tt.type, KVT_PTP_TASK_MSG_TIMER_TICK);
    EXPECT_EQ(tt.value, 99u);
    ASSERT_TRUE(next(&m));
    kvt_PtpTaskMsgHwTimerTickS ht{};
    memcpy(&ht, &m, sizeof ht);
    EXPECT_EQ(ht.type, KVT_PTP_TASK_MSG_HWTIMER_TICK);
    EXPECT_EQ(ht.periodNs, 4000000u);
    EXPECT_EQ(kvt_PtpManualCancelPost(nullptr, nullptr, 0, &dest), KVT_INVALID_POINTER);
}

/* ---- Handler table and hardware-timer tick ------------------------------------------------------------ */

TEST(ClockTaskTable, RowsInTypeOrder)
{
    const char *names[] = {"NONE", "QUIT", "TIMER_TICK", "RECV_PKT", "TS_RECORD_READY", "CONTROL_CMD",
                           "MANUAL_CANCEL", "HWTIMER_TICK"};
    for (uint32_t t = 0; t < 8; ++t) {
        const kvt_PtpTaskMsgDefS *row = kvt_PtpTaskMsgDefGet(t);
        ASSERT_NE(row, nullptr);
        EXPECT_STREQ(row->name, names[t]);
        // NONE and QUIT, types 0 and 1, have no handler. The loop therefore has to deal with QUIT
        // itself before it looks for a handler, and it reports NONE as a message without one.
        EXPECT_EQ(row->handler == nullptr, t < 2) << t;
    }
    // 8 is the first type past the table. The largest 32-bit value is tried too, since a signed
    // comparison would take it for -1 and read in front of the table.
    EXPECT_EQ(kvt_PtpTaskMsgDefGet(8), nullptr);
    EXPECT_EQ(kvt_PtpTaskMsgDefGet(9), nullptr);
    EXPECT_EQ(kvt_PtpTaskMsgDefGet(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(kvt_PtpTaskMsgDefGet(KVT_PTP_TASK_MSG_TIMER_TICK)->handler, kvt_PtpTaskMsgTimerTick);
    EXPECT_EQ(kvt_PtpTaskMsgDefGet(KVT_PTP_TASK_MSG_HWTIMER_TICK)->handler, kvt_PtpHandleHwTimerTick);
}

TEST_F(ClockTask, HardwareTimerTicksAdvanceTimersAndWarnWhenSlow)
{
    ASSERT_EQ(kvt_PtpTimerClockEnable(0, 1), KVT_OK);
    kvt_PtpTimerS timer{};
    snprintf(timer.name, sizeof timer.name, "0:TEST");
    const kvt_TimeStampS interval{{0, 0}, 5000000}; /* 5 ms */
    osMutexTake(clock->mutex);
    ASSERT_EQ(kvt_PtpTimerStart(0, &timer, &interval, 0), KVT_OK);
    osMutexGive(clock->mutex);

    kvt_PtpTaskMsgS m{};
    kvt_PtpTaskMsgHwTimerTickS tick{KVT_PTP_TASK_MSG_HWTIMER_TICK, 4000000};
    // The handler takes the general message type, so the tick is copied into the start of a zeroed
    // one, just as it would arrive from the queue.
    memcpy(&m, &tick, sizeof tick);
    osMutexTake(clock->mutex);
    // With no earlier time there is no elapsed time to compute, so no timer advances and the queue
    // stays empty.
    EXPECT_EQ(kvt_PtpHandleHwTimerTick(clock, &m), KVT_OK); /* the first tick only stores the time */
    osMutexGive(clock->mutex);
    EXPECT_EQ(clock->lastHwTickValid, KVT_TRUE);
    EXPECT_EQ(osMsgQNumMsgs(clock->msgQ), 0);
    kvt_TestTraceBufferText();

    // 8 ms is twice the 4 ms period the tick claims, which must bring the warning about a slow
    // timer, and it is also more than the timer's 5 ms interval.
    std::this_thread::sleep_for(8ms);
    osMutexTake(clock->mutex);
    EXPECT_EQ(kvt_PtpHandleHwTimerTick(clock, &m), KVT_OK);
    osMutexGive(clock->mutex);
    const std::string text = kvt_TestTraceBufferText();
    EXPECT_NE(text.find("kvt_PtpHandleHwTimerTick: WARNING slow HW timer"), std::string::npos) << text;
    EXPECT_NE(text.find("periodNsec 4000000"), std::string::npos);
    /* 8 ms passed a 5 ms timer: a TIMER_TICK went to the clock's own queue.
     * A loaded machine may sleep past 10 ms, so more periods may be due. */
    kvt_PtpTaskMsgS posted;
    ASSERT_TRUE(next(&posted));
    EXPECT_EQ(posted.type, KVT_PTP_TASK_MSG_TIMER_TICK);
    EXPECT_GE(kvt_PtpTimerExpiredTake(&timer), 1u);

    osMutexTake(clock->mutex);
    // The timer is a local variable that the timer code still refers to, so it must be stopped
    // under the clock mutex before the test returns.
    kvt_PtpTimerStop(&timer);
    osMutexGive(clock->mutex);
    kvt_PtpTimerClockEnable(0, 0);
}

/* ---- The task loop --------------------------------------------------------------------------------------- */

namespace {

/* The clock task on the fixture's clock, spawned by the test. */
class ClockTaskLoop : public ClockTask {
protected:
    OsTaskIdT task = nullptr;
    void startTask()
    {
        task = osTaskSpawn("tPtpClock0kvt", 96, 0, 16384, kvt_PtpTask, 0);
        ASSERT_NE(task, nullptr);
        // Waits until the task has taken the clock that SetUp attached. From then on the task
        // serves the queue, and a test can post and expect an answer.
        ASSERT_TRUE(kvt_TestWaitUntil([] { return kvt_PtpNodeLastClockPending() == KVT_FALSE; }));
    }
    void TearDown() override
    {
        // The task must be gone before the base class deletes the queue and mutex it works with.
        if (task != nullptr)
            osTaskDelete(task);
        ClockTask::TearDown();
    }
    void post(const void *msg, uint32_t length)
    {
        ASSERT_EQ(osMsgQSend(clock->msgQ, msg, length, 100), OS_OK);
    }
    /* Waits until the task handled a HWTIMER_TICK sent after everything before it. */
    bool handledMarker()
    {
        osMutexTake(clock->mutex);
        // Cleared before the tick is sent, so that KVT_TRUE can only come from the handling of
        // this tick. As the queue keeps its order, everything posted earlier has then been
        // handled. It also makes the tick count as a first one, which only stores the time: the
        // marker adds no warning and no timer ticks.
        clock->lastHwTickValid = KVT_FALSE;
        osMutexGive(clock->mutex);
        const kvt_PtpTaskMsgHwTimerTickS tick{KVT_PTP_TASK_MSG_HWTIMER_TICK, 4000000};
        post(&tick, sizeof tick);
        // If the post failed, the flag stays false and the wait runs out, so the caller sees false
        // and not a hang.
        return kvt_TestWaitUntil([this] {
            osMutexTake(clock->mutex);
            const bool handled = clock->lastHwTickValid == KVT_TRUE;
            osMutexGive(clock->mutex);
            return handled;
        });
    }
};

} // namespace

TEST_F(ClockTaskLoop, InvalidTypesAndFailingHandlersAreTracedAndTheLoopGoesOn)
{
    startTask();
    // Three ways for a message to go wrong: type 9 is outside the table, NONE has a row but no
    // handler, and the stamp below has a handler that fails. None of them may end the loop.
    const uint32_t invalid[2] = {9, 0};
    post(invalid, sizeof invalid);
    const uint32_t none[2] = {KVT_PTP_TASK_MSG_NONE, 0};
    post(none, sizeof none);
    kvt_PtpTaskMsgTsRecordS ts{KVT_PTP_TASK_MSG_TS_RECORD_READY, 55, 0, 1, {}}; /* no stream 55 */
    post(&ts, sizeof ts);
    ASSERT_TRUE(handledMarker());
    osMutexTake(clock->mutex);
    // The marker is the last message named, which proves the loop got past the three before it. No
    // packet was received, so the name of the last received message is still empty.
    EXPECT_STREQ(kvt_PtpClockTaskMsgNameGet(clock), "HWTIMER_TICK");
    EXPECT_STREQ(kvt_PtpClockLastRxMsgNameGet(clock), "");
    osMutexGive(clock->mutex);
    const std::string text = kvt_TestTraceBufferText();
    EXPECT_NE(text.find("Clock 0: Received invalid task message type 9"), std::string::npos) << text;
    EXPECT_NE(text.find("Clock 0: No handler for task message NONE (0)"), std::string::npos);
    EXPECT_NE(text.find("Clock 0: Handler for task message TS_RECORD_READY (4) failed with status 2002"),
              std::string::npos);
    EXPECT_NE(text.find("event POWERUP"), std::string::npos);
    /* The mutex is free between messages. */
    ASSERT_EQ(osMutexTakeT(clock->mutex, 250), OS_OK);
    osMutexGive(clock->mutex);
}

namespace {

/* A timer callback that sends like a master serving many streams in one
 * pass: each transmit hands its egress stamp to the engine at once. */
constexpr uint16_t STAMPS_IN_ONE_PASS = 10; /* more than the queue's 4 slots */
// File-scope variables because the timer callback gets nothing but its timer. The clock task
// writes them; the test presets them before the tick and reads them only after the marker was
// handled.
kvt_StatusE stampStatus[STAMPS_IN_ONE_PASS];
kvt_StatusE unroutedStatus;

// Runs inside the clock task, the only reader of the queue. If the ten stamps were posted, four
// would fill the slots and the other six would be lost, as nobody could empty the queue until the
// callback returns. So the engine has to hold them until the message is done.
void sendManyInOnePass(kvt_PtpTimerS *timer)
{
    for (uint16_t seq = 0; seq < STAMPS_IN_ONE_PASS; ++seq) {
        // The sequence number is also used as the nanoseconds, so each stamp is distinct.
        const kvt_PtpTxTsRecordS ts{55, KVT_PTP_V2_MSG_SYNC, seq, {{0, 1}, seq}};
        stampStatus[seq] = kvt_PtpTsRecordProcess(&ts);
    }
    /* A stream without a route to this clock is refused as the queue's
     * route refuses it, not held. */
    const kvt_PtpTxTsRecordS unrouted{56, KVT_PTP_V2_MSG_SYNC, 0, {{0, 1}, 0}};
    unroutedStatus = kvt_PtpTsRecordProcess(&unrouted);
    // Stops its own timer so that the callback makes one pass only; a second one would change the
    // counts the test checks.
    kvt_PtpTimerStop(timer);
}

} // namespace

TEST_F(ClockTaskLoop, EgressStampsTheTaskHandsItselfAreRegisteredAfterTheMessageNotQueued)
{
    addStream(addPort(0, "10.0.0.1"), 55, "224.0.1.129", false); /* routed, unknown to the node */
    startTask();
    kvt_PtpTimerS timer{};
    snprintf(timer.name, sizeof timer.name, "0:STAMPS");
    timer.callback = sendManyInOnePass;
    const kvt_TimeStampS second{{0, 1}, 0};
    osMutexTake(clock->mutex);
    ASSERT_EQ(kvt_PtpTimerStart(0, &timer, &second, 1), KVT_OK);
    osMutexGive(clock->mutex);
    // Preset to a failure, so that a callback which never ran cannot pass for ten accepted stamps.
    for (kvt_StatusE &s : stampStatus)
        s = KVT_ERROR;
    unroutedStatus = KVT_ERROR;
    kvt_TestTraceBufferText();
    const kvt_PtpTaskMsgTimerTickS tick{KVT_PTP_TASK_MSG_TIMER_TICK, 0};
    // The tick makes the task run the callback. The marker sent after it is handled only once the
    // tick, including the stamps held during it, is finished.
    post(&tick, sizeof tick);
    ASSERT_TRUE(handledMarker());

    /* None waited for a queue slot or was lost: each was taken and then
     * registered (for a stream that does not exist, which the registration
     * reports as the TS_RECORD_READY handler would). */
    for (uint16_t seq = 0; seq < STAMPS_IN_ONE_PASS; ++seq)
        EXPECT_EQ(stampStatus[seq], KVT_OK) << seq;
    EXPECT_EQ(unroutedStatus, KVT_MSGQ_INVALID);
    const std::string text = kvt_TestTraceBufferText();
    const size_t failed = text.find("kvt_PtpTsRecordProcess FAILED");
    EXPECT_NE(failed, std::string::npos) << text;
    // Searching again from one character past the first hit shows that there is exactly one such
    // line, the one for stream 56.
    EXPECT_EQ(text.find("kvt_PtpTsRecordProcess FAILED", failed + 1), std::string::npos) << "only the unrouted one";
    size_t registered = 0;
    // Each round steps one character past the last hit, or the search would find the same line
    // forever. The failure count stands for the number of registrations: ten stamps, ten lines.
    for (size_t at = 0; (at = text.find("Handler for task message TS_RECORD_READY (4) failed with status 2002", at)) !=
                        std::string::npos;
         ++at)
        ++registered;
    EXPECT_EQ(registered, STAMPS_IN_ONE_PASS);
    EXPECT_EQ(osMsgQNumMsgs(clock->msgQ), 0);
    osMutexTake(clock->mutex);
    // The held stamps must be used up with the message that brought them; any left over would be
    // registered with a later message.
    EXPECT_EQ(clock->egressHeldCount, 0u);
    osMutexGive(clock->mutex);

    /* Outside the clock task a stamp is posted as before and handled as a
     * task message of its own. */
    const kvt_PtpTxTsRecordS ts{55, KVT_PTP_V2_MSG_SYNC, 1, {}};
    // KVT_OK says only that the stamp was queued. That stream 55 does not exist comes out later,
    // when the task handles the message, and shows only in the trace.
    EXPECT_EQ(kvt_PtpTsRecordProcess(&ts), KVT_OK);
    ASSERT_TRUE(handledMarker());
    EXPECT_NE(kvt_TestTraceBufferText().find("Handler for task message TS_RECORD_READY (4) failed with status 2002"),
              std::string::npos);
}

TEST_F(ClockTaskLoop, QuitWithSemaphoreIsAcknowledgedAtOnce)
{
    startTask();
    // Created empty, so the take below blocks until the task gives it.
    OsSemaIdT ack = osSema4CreateBinary(0);
    const kvt_PtpTaskMsgQuitS quit{KVT_PTP_TASK_MSG_QUIT, 0, ack};
    const auto sent = std::chrono::steady_clock::now();
    post(&quit, sizeof quit);
    // Limited to five seconds, given in ticks, so that a missing acknowledgement fails the test
    // and does not hang it.
    ASSERT_EQ(osSema4Take(ack, 5 * osTickRateGet()), OS_OK);
    // The limit lies below the task's 2000 ms pause, so the semaphore must have been given before
    // the pause and not after it.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 1500ms);
    EXPECT_FALSE(kvt_TestThreadsNamed("tPtpClock0kvt").empty()) << "the task still pauses before it ends";
    osSema4Delete(ack);
    EXPECT_NE(kvt_TestTraceBufferText().find("event POWERDOWN give receipt semaphore"), std::string::npos);
}

TEST_F(ClockTaskLoop, QuitWithoutSemaphoreEndsTheTaskAfterItsPause)
{
    startTask();
    ASSERT_FALSE(kvt_TestThreadsNamed("tPtpClock0kvt").empty());
    const kvt_PtpTaskMsgQuitS quit{KVT_PTP_TASK_MSG_QUIT, 0, nullptr};
    const auto sent = std::chrono::steady_clock::now();
    post(&quit, sizeof quit);
    // At half of the 2000 ms pause the thread must still exist. The later wait allows up to 20 s,
    // since a loaded machine may end the thread late.
    std::this_thread::sleep_for(1000ms);
    EXPECT_FALSE(kvt_TestThreadsNamed("tPtpClock0kvt").empty()) << "ended before its 2000 ms pause";
    ASSERT_TRUE(kvt_TestWaitUntil([] { return kvt_TestThreadsNamed("tPtpClock0kvt").empty(); }, 20s));
    // 100 ms below the nominal pause, to leave room for timer rounding while still catching a task
    // that skips its pause.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 1900ms);
    const std::string text = kvt_TestTraceBufferText();
    EXPECT_NE(text.find("ptpTask shutdown"), std::string::npos);
    EXPECT_EQ(text.find("give receipt semaphore"), std::string::npos);
}

TEST_F(ClockTaskLoop, NoClockToTakeEndsTheTask)
{
    /* The newest-clock slot is emptied before the task starts. */
    kvt_PtpClockS *taken = nullptr;
    ASSERT_EQ(kvt_PtpNodeLastClockTake(&taken), KVT_OK);
    // Spawned without startTask, whose wait for an empty slot would be met at once here and prove
    // nothing about the task.
    task = osTaskSpawn("tPtpClock0kvt", 96, 0, 16384, kvt_PtpTask, 0);
    /* the task may not have named itself yet: wait for its line first */
    ASSERT_TRUE(kvt_TestWaitUntil(
        [] { return kvt_TestTraceBufferText().find("kvt_PtpTask: Failed to get most recent clock") != std::string::npos; }));
    // The task has to end by itself here, without a QUIT message.
    EXPECT_TRUE(kvt_TestWaitUntil([] { return kvt_TestThreadsNamed("tPtpClock0kvt").empty(); }));
}

/* ---- A packet through a clock of the clock module --------------------------------------------------------- */

namespace {
// Stands in for the hardware and accepts every command without doing anything, which is enough for
// a clock whose time is not checked.
kvt_StatusE hwCmdOk(kvt_PtpHwCmdE, void *)
{
    return KVT_OK;
}
} // namespace

TEST(ClockTaskEndToEnd, APacketReachesTheRealClockTaskAndIsHandled)
{
    KVT_TEST_NEED_FIFO();
    ASSERT_EQ(kvt_PtpNodeCreate(), KVT_OK);
    kvt_PtpClockCreateS rec{};
    kvt_PtpClockCreateStructInit(&rec);
    memset(rec.defaultDS.clockIdentity, 0x21, 8);
    rec.hwCmdFn = hwCmdOk;
    kvt_PtpClockHandleT ch = 9;
    ASSERT_EQ(kvt_PtpClockCreate(&rec, &ch), KVT_OK);
    // Creating the clock has to start its task, and exactly one of them.
    EXPECT_EQ(kvt_TestThreadsNamed("tPtpClock0kvt").size(), 1u);

    kvt_PtpPortCreateS pc{};
    kvt_PtpPortCreateStructInit(&pc);
    pc.localAddr = ipv4("10.1.0.1");
    kvt_PtpPortHandleT ph = 9;
    ASSERT_EQ(kvt_PtpPortCreate(&pc, &ph), KVT_OK);

    kvt_PtpClockS *clock = nullptr;
    ASSERT_EQ(kvt_PtpClockDataGet(0, &clock), KVT_OK);
    kvt_PtpRxMsgDataS d{};
    d.destAddr = pc.localAddr;
    // The posts come without a pause, and a full queue would return KVT_MSGQ_SEND_FAILED. So the
    // clock's own queue and its running task must cope with twenty packets in a row.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(kvt_PtpRxMsgProcess(PACKET, sizeof PACKET, &d), KVT_OK);
    // An empty queue means only that the last message was taken, not that it was handled; that is
    // why a second wait follows.
    EXPECT_TRUE(kvt_TestWaitUntil([clock] { return osMsgQNumMsgs(clock->msgQ) == 0; }));
    EXPECT_TRUE(kvt_TestWaitUntil([clock] {
        // A short timed take lets the check give up and be tried again while the task is busy with
        // a message.
        if (osMutexTakeT(clock->mutex, 25) != OS_OK)
            return false;
        // TIMER_TICK counts as well, because the running clock gets ticks of its own and one of
        // them may replace the packet's name before the test looks.
        const bool seen = strcmp(kvt_PtpClockTaskMsgNameGet(clock), "RECV_PKT") == 0 ||
                          strcmp(kvt_PtpClockTaskMsgNameGet(clock), "TIMER_TICK") == 0;
        osMutexGive(clock->mutex);
        return seen;
    }));

    /* Delete goes through the QUIT handshake of the task. */
    ASSERT_EQ(kvt_PtpClockDelete(0, nullptr), KVT_OK);
    // Checked without a wait: when the delete returns, the thread must already be gone.
    EXPECT_TRUE(kvt_TestThreadsNamed("tPtpClock0kvt").empty());
    EXPECT_EQ(kvt_PtpShutdown(), KVT_OK);
}

/* ---- Small clock utilities on a clock of the clock module ---------------------------------------------------- */

namespace {

// Answers the time request with a fixed time, so that the UTC results can be compared exactly. The
// data pointer is cast for that one command only, as its type depends on the command; every other
// command just succeeds.
kvt_StatusE hwCmdTime(kvt_PtpHwCmdE cmd, void *data)
{
    if (cmd == KVT_PTP_HW_CMD_CLOCK_TIME_GET)
        static_cast<kvt_PtpHwCmdTimeGetS *>(data)->time = kvt_TimeStampS{{0, 1705032737}, 5}; /* 2024-01-12 04:12:17 TAI */
    return KVT_OK;
}

// Unlike ClockTask, this fixture builds clock, port and stream through the create calls, so a real
// clock task runs during the tests. The clock pointer is only borrowed from the clock module and
// must not be used after the delete in TearDown.
class ClockUtilities : public ::testing::Test {
protected:
    kvt_TestLogFile log;
    kvt_PtpClockS *clock = nullptr;
    kvt_PtpStreamHandleT streamHandle = 0;
    void SetUp() override
    {
        KVT_TEST_NEED_FIFO();
        ASSERT_EQ(kvt_TraceInit(log.file()), KVT_OK);
        kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP, 2);
        kvt_TestTraceBufferText();
        ASSERT_EQ(kvt_PtpNodeCreate(), KVT_OK);
        kvt_PtpClockCreateS rec{};
        kvt_PtpClockCreateStructInit(&rec);
        memset(rec.defaultDS.clockIdentity, 0x31, 8);
        rec.hwCmdFn = hwCmdTime;
        kvt_PtpClockHandleT ch = 9;
        ASSERT_EQ(kvt_PtpClockCreate(&rec, &ch), KVT_OK);
        ASSERT_EQ(kvt_PtpClockDataGet(0, &clock), KVT_OK);
        kvt_PtpPortCreateS pc{};
        kvt_PtpPortCreateStructInit(&pc);
        pc.localAddr = ipv4("10.4.0.1");
        kvt_PtpPortHandleT ph = 9;
        ASSERT_EQ(kvt_PtpPortCreate(&pc, &ph), KVT_OK);
        kvt_PtpStreamCreateS sc{};
        // Set before and again after the init call, so that the handle is there if the init reads
        // it and still right if the init overwrites the record.
        sc.portHandle = ph;
        kvt_PtpStreamCreateStructInit(&sc);
        sc.portHandle = ph;
        sc.destAddr = ipv4("224.0.1.129");
        ASSERT_EQ(kvt_PtpStreamCreate(&sc, &streamHandle), KVT_OK);
    }
    void TearDown() override
    {
        // The results are not checked, because SetUp may have stopped before the clock existed.
        // The delete ends the task before the node is shut down.
        kvt_PtpClockDelete(0, nullptr);
        kvt_PtpShutdown();
        kvt_TraceBufferLevelSetAll(0);
        log.openGate();
        kvt_TraceClose(log.file());
    }
};

} // namespace

TEST_F(ClockUtilities, StreamMessageTimersOnAndOff)
{
    // Timer 9, ONE_SEC_TIMER, is the last one that can be switched: 8 is unused and 10 lies past
    // the end. The switch itself takes 0 or 1 only, so 2 is refused too.
    EXPECT_EQ(kvt_PtpStreamMsgTimerEnable(streamHandle, 8, 1), KVT_PARAMETER_INVALID) << "unused timer";
    EXPECT_EQ(kvt_PtpStreamMsgTimerEnable(streamHandle, 10, 1), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpStreamMsgTimerEnable(streamHandle, 9, 2), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_PtpStreamMsgTimerEnable(127, 9, 1), KVT_PARAMETER_INVALID) << "no stream 127";
    kvt_PtpStreamS *s = nullptr;
    ASSERT_EQ(kvt_PtpStreamDataGet(streamHandle, &s), KVT_OK);
    // The function reports on standard output and not in the trace buffer, so the output is
    // captured around the valid calls.
    testing::internal::CaptureStdout();
    EXPECT_EQ(kvt_PtpStreamMsgTimerEnable(streamHandle, ONE_SEC_TIMER, 1), KVT_OK);
    EXPECT_EQ(kvt_PtpTimerActive(&s->timers[ONE_SEC_TIMER]), KVT_TRUE);
    EXPECT_EQ(kvt_PtpStreamMsgTimerEnable(streamHandle, ONE_SEC_TIMER, 0), KVT_OK);
    EXPECT_EQ(kvt_PtpTimerActive(&s->timers[ONE_SEC_TIMER]), KVT_FALSE);
    // Switching off a timer that is already off is no error; it returns KVT_OK and only prints a
    // note.
    EXPECT_EQ(kvt_PtpStreamMsgTimerEnable(streamHandle, ONE_SEC_TIMER, 0), KVT_OK);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Interval 1:0"), std::string::npos) << out;
    EXPECT_NE(out.find("Disabling Message Type 9:"), std::string::npos) << out;
    EXPECT_NE(out.find("already Disabled"), std::string::npos) << out;
}

TEST_F(ClockUtilities, UtcTimeTracesAndTheTimeTraceSwitch)
{
    kvt_TimeStampS utc{};
    clock->timePropertiesDS.currentUtcOffset = 37;
    ASSERT_EQ(kvt_PtpClockUtcPrint(0, &utc), KVT_OK);
    // The hardware time is 1705032737 and the offset 37 s, so UTC is 1705032700. In the trace
    // below, 04:12:17 becomes 04:11:40 in the same way.
    EXPECT_EQ(utc.secondsField.lo, 1705032700u);
    EXPECT_EQ(kvt_PtpClockUtcPrint(1, &utc), KVT_PARAMETER_INVALID);
    EXPECT_NE(kvt_TestTraceBufferText().find("kvt_PtpClockUtcGet() failed with status 2002."), std::string::npos);

    kvt_PtpClockTimeTrace(clock);
    std::string text = kvt_TestTraceBufferText();
    EXPECT_NE(text.find("UTC time (epoch 1705032700)"), std::string::npos) << text;
    EXPECT_NE(text.find("UTC time 2024-01-12 04:11:40"), std::string::npos) << text;

    // The sign bit in the nanoseconds marks the whole time as negative. No date is worked out
    // before the epoch; the trace shows the epoch itself.
    kvt_TimeStampS negative{{0, 10}, KVT_PTP_TS_SIGN_BIT | 5};
    kvt_PtpUtcTimeTrace(&negative);
    EXPECT_NE(kvt_TestTraceBufferText().find("UTC time 1970-01-01 00:00:00"), std::string::npos);

    // Any value but zero switches the trace on: 7 is accepted and read back as KVT_TRUE. This is
    // looser than the timer switch, which refuses 2.
    EXPECT_EQ(kvt_PtpClockTimeTraceEnable(0, 7), KVT_OK);
    EXPECT_EQ(kvt_PtpClockTimeTraceEnabled(clock), KVT_TRUE);
    EXPECT_EQ(kvt_PtpClockTimeTraceEnable(0, KVT_FALSE), KVT_OK);
    EXPECT_EQ(kvt_PtpClockTimeTraceEnabled(clock), KVT_FALSE);
    EXPECT_EQ(kvt_PtpClockTimeTraceEnable(3, KVT_TRUE), KVT_PARAMETER_INVALID);

    kvt_PtpGeneralTraceLevelSet(4);
    EXPECT_EQ(kvt_TraceLevelGet(KVT_TRACE_MOD_PTP), 4);
    // Reset here because this fixture's TearDown clears only the trace buffer levels; level 4
    // would otherwise stay on for the tests that follow.
    kvt_PtpGeneralTraceLevelSet(0);
}
