/* Events, hardware commands and the transmit path, checked field by field
 * through a recording application: its event callback, its hardware-command
 * function and its transmit function. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvt_PtpAddr.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpStream.h"
#include "kvt_TestLogFile.h"
#include "kvt_TestPtpNode.h"
#include "kvt_Trace.h"

namespace {

/* ---- The recording application ---------------------------------------------------------------- */

struct Recorded {
    // Holds an event id or a command id, depending on which list the record is in.
    uint32_t id;
    // A copy of the record as it was during the call, so tests can read it after the sender has
    // returned. Pointers inside the copy still point where they did then.
    std::vector<uint8_t> bytes;
    template <class T>
    T as() const
    {
        // Starts from zeros and copies no more than both sizes allow. A record of the wrong size
        // therefore fails the expectation and leaves the rest zero, without reading past the
        // stored bytes.
        T t{};
        EXPECT_EQ(bytes.size(), sizeof t);
        memcpy(&t, bytes.data(), std::min(bytes.size(), sizeof t));
        return t;
    }
};

// These lists are global because the callbacks are plain function pointers and have no argument
// for a test object. The fixtures clear what they use in SetUp, otherwise one test would see
// another's records.
std::vector<Recorded> events;
std::vector<Recorded> commands;
std::vector<std::pair<kvt_PtpTxInfoS, std::vector<uint8_t>>> sent;

// The callback receives an id and an untyped pointer but no length, so the id alone decides how
// many bytes may be copied. A new event needs its case here: the default reports a test failure
// and returns 0, which records the event with no bytes.
size_t recordSize(uint32_t id)
{
    switch (id) {
    case KVT_PTP_EVENT_CONTRACT_REJECTED: return sizeof(kvt_PtpEventContractRejectedS);
    case KVT_PTP_EVENT_CLOCK_CREATE:
    case KVT_PTP_EVENT_CLOCK_DELETE: return sizeof(kvt_PtpEventClockS);
    case KVT_PTP_EVENT_PORT_DELETE:
    case KVT_PTP_EVENT_PORT_CREATE: return sizeof(kvt_PtpPortEventS);
    case KVT_PTP_EVENT_STREAM_CREATE: return sizeof(kvt_PtpEventStreamCreateS);
    case KVT_PTP_EVENT_STREAM_DELETE: return sizeof(kvt_PtpEventStreamDeleteS);
    case KVT_PTP_EVENT_STREAM_STATE: return sizeof(kvt_PtpEventStreamStateS);
    case KVT_PTP_EVENT_STREAM_KEEP_ALIVE: return sizeof(kvt_PtpEventKeepAliveS);
    case KVT_PTP_EVENT_BMCA_UPDATE: return sizeof(kvt_PtpEventBmcaUpdateS);
    case KVT_PTP_EVENT_SERVO_DATA: return sizeof(kvt_PtpEventServoDataS);
    case KVT_PTP_EVENT_RX_RATE_LOW: return sizeof(kvt_PtpEventRxRateS);
    case KVT_PTP_EVENT_SQUELCH: return sizeof(kvt_PtpEventSquelchS);
    case KVT_PTP_EVENT_MSG_INTERVAL: return sizeof(kvt_PtpEventMsgIntervalS);
    case KVT_PTP_EVENT_PARENT_DS: return sizeof(kvt_PtpEventParentDsS);
    case KVT_PTP_EVENT_UNICAST_GRANT: return sizeof(kvt_PtpEventUnicastGrantS);
    case KVT_PTP_EVENT_CONTRACT_EXPIRED: return sizeof(kvt_PtpEventContractExpiredS);
    case KVT_PTP_EVENT_MULTIPLE_PEER_RESP: return sizeof(kvt_PtpEventMultiplePeerRespS);
    case KVT_PTP_EVENT_TLV_RECEIVED: return sizeof(kvt_PtpEventTlvS);
    case KVT_PTP_EVENT_LEAP_CHANGE:
    case KVT_PTP_EVENT_UTC_OFFSET_CHANGE: return sizeof(kvt_PtpEventTimePropertiesS);
    case KVT_PTP_EVENT_MAX_STEPS_REMOVED: return sizeof(kvt_PtpEventMaxStepsRemovedS);
    case KVT_PTP_EVENT_PORT_FAULT: return sizeof(kvt_PtpEventPortFaultS);
    case KVT_PTP_EVENT_STREAM_DISQUALIFIED: return sizeof(kvt_PtpEventStreamDisqualifiedS);
    case KVT_PTP_EVENT_MGMT_TLV_RECEIVED: return sizeof(kvt_PtpEventMgmtTlvS);
    case KVT_PTP_EVENT_FOLLOW_UP_INFO: return sizeof(kvt_PtpEventFollowUpInfoS);
    default: ADD_FAILURE() << "unexpected event " << id; return 0;
    }
}

// Copies the record at once and keeps no pointer to it, so the sender may build it on its own
// stack.
void appEvent(kvt_PtpEventE id, void *data)
{
    const size_t n = recordSize(id);
    const auto *p = static_cast<const uint8_t *>(data);
    events.push_back({id, std::vector<uint8_t>(p, p + n)});
}

/* What the application's command function answers. */
struct HwAnswer {
    // The status is returned for every command, whichever one it is. Setting it to an error makes
    // all wrappers see a failing handler.
    kvt_StatusE status = KVT_OK;
    // The seconds are split into a high part of 1 and a low part of 0x23456789. A non-zero high
    // part shows that both halves travel.
    kvt_TimeStampS time{{0x0001, 0x23456789}, 987654321};
} hwAnswer;

// Indexed by the command value, so the order of the array must follow the command numbers 0 to 6.
// Anything above gives 0 and is recorded with no bytes.
size_t commandSize(kvt_PtpHwCmdE cmd)
{
    const size_t sizes[] = {sizeof(kvt_PtpHwCmdTimeGetS),    sizeof(kvt_PtpHwCmdTimeSetS),
                            sizeof(kvt_PtpHwCmdPhysAddrS),   sizeof(kvt_PtpHwCmdLockStatusS),
                            sizeof(kvt_PtpHwCmdStabilityS),  sizeof(kvt_PtpHwCmdTimeSetStatusS),
                            sizeof(kvt_PtpHwCmdPllPerfS)};
    return cmd < 7 ? sizes[cmd] : 0;
}

// Fills in its answer even when hwAnswer.status is an error. That is what lets the failure test
// show that a wrapper ignores the record after a failed command and leaves the caller's values as
// they were.
kvt_StatusE appHwCmd(kvt_PtpHwCmdE cmd, void *data)
{
    const auto *p = static_cast<const uint8_t *>(data);
    // Recorded before the answer is written, so the stored bytes are the request as the wrapper
    // sent it.
    commands.push_back({cmd, std::vector<uint8_t>(p, p + commandSize(cmd))});
    switch (cmd) {
    case KVT_PTP_HW_CMD_CLOCK_TIME_GET:
        static_cast<kvt_PtpHwCmdTimeGetS *>(data)->time = hwAnswer.time;
        break;
    case KVT_PTP_HW_CMD_PHYSICAL_ADDR_GET: {
        auto *r = static_cast<kvt_PtpHwCmdPhysAddrS *>(data);
        memset(r->physicalLayerProtocol, 'X', sizeof r->physicalLayerProtocol); /* no terminator */
        r->physicalAddressLength = 6;
        // All 16 bytes are filled, 0xA0 to 0xAF, although the length says 6. The test can then see
        // that the wrapper hands back the whole array: the last byte is 0xAF.
        for (uint8_t i = 0; i < 16; ++i)
            r->physicalAddress[i] = static_cast<uint8_t>(0xA0 + i);
        break;
    }
    case KVT_PTP_HW_CMD_LOCK_STATUS_GET:
        static_cast<kvt_PtpHwCmdLockStatusS *>(data)->lockStatus = 1;
        break;
    case KVT_PTP_HW_CMD_CLOCK_STABILITY_GET:
        static_cast<kvt_PtpHwCmdStabilityS *>(data)->serverStability = 15;
        static_cast<kvt_PtpHwCmdStabilityS *>(data)->phaseStability = 250;
        break;
    case KVT_PTP_HW_CMD_TIMESET_STATUS_GET:
        static_cast<kvt_PtpHwCmdTimeSetStatusS *>(data)->status = 1;
        break;
    case KVT_PTP_HW_CMD_PLL_PERF_DATA_GET:
        // Seven different values, so members that changed places would show in the first and last
        // ones that the test reads.
        static_cast<kvt_PtpHwCmdPllPerfS *>(data)->perf = {1, 2, 3, 4, 5, 6, 7};
        break;
    default:
        break;
    }
    return hwAnswer.status;
}

kvt_StatusE txStatus = KVT_OK;
// Records the message first and then answers txStatus, so a send that is reported as failed still
// appears in the sent list.
kvt_StatusE appTx(const uint8_t *buffer, uint16_t length, const kvt_PtpTxInfoS *info)
{
    sent.push_back({*info, std::vector<uint8_t>(buffer, buffer + length)});
    return txStatus;
}

// Only the addresses of these three matter. Each record is checked for the pointer of its own
// owner, so a sender that put the port's pointer where the stream's belongs would be noticed.
int hwContext = 0;
int portExt = 0;
int streamExt = 0;

const kvt_PtpClockIdentityT CLOCK_ID = {0x00, 0x1B, 0x19, 0xFF, 0xFE, 0x00, 0x00, 0x01};

// The result of the conversion is not checked here, so pass a well-formed dotted address.
kvt_PtpPortAddressS ipv4(const char *text)
{
    kvt_PtpPortAddressS a{};
    kvt_PtpConvertIPv4ToPortAddress(text, &a);
    return a;
}

/* A clock, a port and a stream built by the test (no node, no task): what
 * the senders and wrappers read of them. */
class Events : public ::testing::Test {
protected:
    kvt_TestLogFile log;
    // Allocated and released by the clock module's own calls, unlike the port and stream below,
    // which the test owns and which start with all fields zero.
    kvt_PtpClockS *clock = nullptr;
    std::unique_ptr<kvt_PtpPortS> port{new kvt_PtpPortS{}};
    std::unique_ptr<kvt_PtpStreamS> stream{new kvt_PtpStreamS{}};

    void SetUp() override
    {
        events.clear();
        commands.clear();
        sent.clear();
        hwAnswer = HwAnswer{};
        txStatus = KVT_OK;
        ASSERT_EQ(kvt_TraceInit(log.file()), KVT_OK);
        kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP, 4);
        kvt_TestTraceBufferText();

        clock = kvt_PtpClockAlloc();
        ASSERT_NE(clock, nullptr);
        // Comes before the assignments below, because it fills the whole configuration and would
        // overwrite them.
        kvt_PtpClockCreateStructInit(&clock->config);
        clock->handle = 0;
        clock->config.eventCallback = appEvent;
        clock->config.hwCmdFn = appHwCmd;
        clock->config.extData = &hwContext;
        clock->config.profile = 0;
        memcpy(clock->config.defaultDS.clockIdentity, CLOCK_ID, 8);
        clock->defaultDS = clock->config.defaultDS;
        // Set on the clock's running data set after the copy from the configuration, so it is this
        // copy that carries the flag. The time request is later expected to show it as 1.
        clock->defaultDS.twoStepFlag = KVT_TRUE;
        // Without this the transmit function sends nothing and still returns 0, so the transmit
        // tests would find an empty list.
        clock->rxEnable = 1;

        // The handle is 2 while the port number below is 3. Keeping them different makes a record
        // that confuses the two fail.
        port->handle = 2;
        port->clock = clock;
        port->config.extData = &portExt;
        port->config.txMsgFn = appTx;
        port->config.localAddr = ipv4("10.0.0.1");
        memcpy(port->portDS.portIdentity.clockIdentity, CLOCK_ID, 8);
        port->portDS.portIdentity.portNumber = 3;

        stream->handle = 17;
        stream->port = port.get();
        stream->config.extData = &streamExt;
        // The destination used when a send names none of its own.
        stream->config.destAddr = ipv4("224.0.1.129");
        stream->config.keepAlive = 60;
    }
    // The clock goes first, while tracing still works. The levels are then set to 0 and the log's
    // gate is opened before the trace is closed on that file.
    void TearDown() override
    {
        kvt_PtpClockFree(clock);
        kvt_TraceBufferLevelSetAll(0);
        log.openGate();
        kvt_TraceClose(log.file());
    }

    // Expects exactly one event, so a test must clear the list before it triggers the next. The
    // result refers into the list and is valid only until that list changes. With no event it
    // returns an empty static record, so the caller fails on the size check instead of reading
    // from an empty vector.
    const Recorded &only(uint32_t id)
    {
        static const Recorded none{0, {}};
        EXPECT_EQ(events.size(), 1u);
        if (events.empty())
            return none;
        EXPECT_EQ(events.back().id, id);
        return events.back();
    }
};

} // namespace

/* ---- Hardware commands ------------------------------------------------------------------------------ */

TEST_F(Events, HardwareCommandRecordsCarryTheClockAndTheAnswersComeBack)
{
    kvt_TimeStampS t{};
    ASSERT_EQ(kvt_PtpClockTimeGet(clock, KVT_PTP_TIME_GET_ORIGIN_TS, &t), KVT_OK);
    EXPECT_EQ(t.secondsField.hi, 1u);
    EXPECT_EQ(t.secondsField.lo, 0x23456789u);
    EXPECT_EQ(t.nanosecondsField, 987654321u);
    {
        // The request is checked as well as the answer: clock handle, two-step flag, purpose and
        // context must all be filled in before the application is called. The purpose is 0 for the
        // origin timestamp and 1 for the other kind.
        const auto r = commands.back().as<kvt_PtpHwCmdTimeGetS>();
        EXPECT_EQ(commands.back().id, KVT_PTP_HW_CMD_CLOCK_TIME_GET);
        EXPECT_EQ(r.clockHandle, 0u);
        EXPECT_EQ(r.twoStepFlag, 1u);
        EXPECT_EQ(r.purpose, 0u);
        EXPECT_EQ(r.hwContext, &hwContext);
    }
    ASSERT_EQ(kvt_PtpClockTimeGet(clock, KVT_PTP_TIME_GET_OTHER, &t), KVT_OK);
    EXPECT_EQ(commands.back().as<kvt_PtpHwCmdTimeGetS>().purpose, 1u);

    // Three different numbers, 2, 5 and 6, so that swapped time fields would show.
    const kvt_TimeStampS set{{0x0002, 5}, 6};
    ASSERT_EQ(kvt_PtpClockTimeSet(clock, &set), KVT_OK);
    {
        const auto r = commands.back().as<kvt_PtpHwCmdTimeSetS>();
        EXPECT_EQ(r.clockHandle, 0u);
        EXPECT_EQ(r.hwContext, &hwContext);
        EXPECT_EQ(r.time.secondsField.hi, 2u);
        EXPECT_EQ(r.time.secondsField.lo, 5u);
        EXPECT_EQ(r.time.nanosecondsField, 6u);
    }

    // Larger than the 32 bytes the wrapper may write and filled with a marker. The application's
    // text has no terminator, so the wrapper must cut it: 31 characters, a zero at index 31, and
    // index 32 still 0x55.
    char protocol[40];
    memset(protocol, 0x55, sizeof protocol);
    uint16_t length = 0;
    uint8_t address[16] = {};
    ASSERT_EQ(kvt_PtpPortPhysicalAddrGet(port.get(), protocol, &length, address), KVT_OK);
    EXPECT_EQ(strlen(protocol), 31u) << "at most 31 characters of the text";
    EXPECT_EQ(protocol[32], 0x55) << "nothing past the 32 bytes";
    EXPECT_EQ(length, 6);
    EXPECT_EQ(address[15], 0xAF);
    {
        const auto r = commands.back().as<kvt_PtpHwCmdPhysAddrS>();
        EXPECT_EQ(r.portHandle, 2u);
        EXPECT_EQ(r.portExtData, &portExt);
    }

    // Which profiles ask the application for phase lock. In the cases tried, 3, 4 and 5 do, while
    // 0, 2 and 8 do not.
    struct LockCase {
        uint32_t profile;
        uint32_t phaseLockRequired;
    };
    for (const LockCase c : {LockCase{0, 0}, LockCase{2, 0}, LockCase{3, 1}, LockCase{4, 1}, LockCase{5, 1},
                             LockCase{8, 0}}) {
        clock->config.profile = c.profile;
        // Starts at 0 so that the 1 read back can only have come from the application's answer.
        uint32_t status = 0;
        ASSERT_EQ(kvt_PtpClockLockStatusGet(clock, &status), KVT_OK);
        EXPECT_EQ(status, 1u);
        const auto r = commands.back().as<kvt_PtpHwCmdLockStatusS>();
        EXPECT_EQ(r.phaseLockRequired, c.phaseLockRequired) << c.profile;
        EXPECT_EQ(r.profile, c.profile);
        EXPECT_EQ(r.hwContext, &hwContext);
    }

    // The two answers differ, 15 and 250, so returning them in the wrong order would be caught.
    uint32_t a = 0, b = 0;
    ASSERT_EQ(kvt_PtpClockStabilityStatusGet(clock, &a, &b), KVT_OK);
    EXPECT_EQ(a, 15u);
    EXPECT_EQ(b, 250u);
    EXPECT_EQ(commands.back().as<kvt_PtpHwCmdStabilityS>().hwContext, &hwContext);
    uint32_t setStatus = 0;
    ASSERT_EQ(kvt_PtpClockTimeSetStatusGet(clock, &setStatus), KVT_OK);
    EXPECT_EQ(setStatus, 1u);
    kvt_PtpPllPerfDataS perf{};
    ASSERT_EQ(kvt_PtpClockPerformanceGet(clock, &perf), KVT_OK);
    EXPECT_EQ(perf.pllMode, 1u);
    EXPECT_EQ(perf.settlingTimeActive, 7u);
    EXPECT_EQ(commands.back().id, KVT_PTP_HW_CMD_PLL_PERF_DATA_GET);
}

TEST_F(Events, FailingOrMissingCommandFunctionsLeaveTheOutValues)
{
    // Each case wraps one command call and checks inside it that the caller's values survive. The
    // loop runs every case twice, once with a failing handler and once with none, so the checks
    // inside must hold for both.
    struct Case {
        const char *text;
        // A plain function pointer, so the lambdas below can't capture anything. The clock and
        // port are passed in instead.
        kvt_StatusE (*run)(kvt_PtpClockS *, kvt_PtpPortS *);
    };
    const Case cases[] = {
        {"KVT_PTP_HW_CMD_CLOCK_TIME_GET handler failed with status = 2000.",
         [](kvt_PtpClockS *c, kvt_PtpPortS *) {
             // Filled with 7, whereas the application offers 0x23456789. If the low seconds still
             // read 7 afterwards, the failed answer was not copied.
             kvt_TimeStampS t{{7, 7}, 7};
             const kvt_StatusE s = kvt_PtpClockTimeGet(c, 0, &t);
             EXPECT_EQ(t.secondsField.lo, 7u);
             return s;
         }},
        {"KVT_PTP_HW_CMD_CLOCK_TIME_SET handler failed",
         [](kvt_PtpClockS *c, kvt_PtpPortS *) {
             const kvt_TimeStampS t{};
             return kvt_PtpClockTimeSet(c, &t);
         }},
        {"KVT_PTP_HW_CMD_PHYSICAL_ADDR_GET handler failed",
         [](kvt_PtpClockS *, kvt_PtpPortS *p) {
             char text[32] = "keep";
             uint16_t len = 9;
             uint8_t addr[16] = {};
             const kvt_StatusE s = kvt_PtpPortPhysicalAddrGet(p, text, &len, addr);
             EXPECT_STREQ(text, "keep");
             EXPECT_EQ(len, 9);
             return s;
         }},
        {"KVT_PTP_HW_CMD_LOCK_STATUS_GET handler failed",
         [](kvt_PtpClockS *c, kvt_PtpPortS *) {
             uint32_t v = 9;
             const kvt_StatusE s = kvt_PtpClockLockStatusGet(c, &v);
             EXPECT_EQ(v, 9u);
             return s;
         }},
        {"KVT_PTP_HW_CMD_CLOCK_STABILITY_GET handler failed",
         [](kvt_PtpClockS *c, kvt_PtpPortS *) {
             uint32_t a = 9, b = 9;
             const kvt_StatusE s = kvt_PtpClockStabilityStatusGet(c, &a, &b);
             // Both values start at 9, so the sum of 18 stands for neither having been replaced by
             // 15 or 250.
             EXPECT_EQ(a + b, 18u);
             return s;
         }},
        {"   (ERROR) TIMESET_STATUS_GET handler failed",
         [](kvt_PtpClockS *c, kvt_PtpPortS *) {
             uint32_t v = 9;
             const kvt_StatusE s = kvt_PtpClockTimeSetStatusGet(c, &v);
             EXPECT_EQ(v, 9u);
             return s;
         }},
        {"   (ERROR) PLL_PERF_DATA_GET handler failed",
         [](kvt_PtpClockS *c, kvt_PtpPortS *) {
             kvt_PtpPllPerfDataS perf{9, 9, 9, 9, 9, 9, 9};
             const kvt_StatusE s = kvt_PtpClockPerformanceGet(c, &perf);
             EXPECT_EQ(perf.pllMode, 9u);
             return s;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP, 1);
        // The application's own error is not passed through: the wrapper returns KVT_HW_CMD_FAILED
        // whatever the handler said, and puts the handler's status into the trace line, as in
        // "status = 2000".
        hwAnswer.status = KVT_ERROR;
        EXPECT_EQ(c.run(clock, port.get()), KVT_HW_CMD_FAILED);
        EXPECT_NE(kvt_TestTraceBufferText().find(c.text), std::string::npos);
        // A missing handler is a different result from a failing one, with its own trace line. The
        // function is put back at the end of each round, because the next case needs it for its
        // failing run.
        clock->config.hwCmdFn = nullptr;
        EXPECT_EQ(c.run(clock, port.get()), KVT_NOT_INITIALISED);
        EXPECT_NE(kvt_TestTraceBufferText().find("   (ERROR) No hardware command function defined.\r\n"), std::string::npos);
        clock->config.hwCmdFn = appHwCmd;
    }
    kvt_TimeStampS t{};
    // Null arguments have a third result of their own, so a caller can tell them from a missing or
    // failing handler.
    EXPECT_EQ(kvt_PtpClockTimeGet(nullptr, 0, &t), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_PtpClockTimeGet(clock, 0, nullptr), KVT_INVALID_POINTER);
}

/* ---- Events ------------------------------------------------------------------------------------------- */

TEST_F(Events, ClockAndPortEvents)
{
    clock->config.profile = 7;
    // The create event takes its local data from the clock's comparison record, so the values are
    // placed there and not in the configuration.
    clock->localCompare.grandmasterPriority1 = 77;
    clock->localCompare.clockClass = 6;
    kvt_PtpEventClockCreate(clock);
    {
        const auto r = only(KVT_PTP_EVENT_CLOCK_CREATE).as<kvt_PtpEventClockS>();
        EXPECT_EQ(r.clockHandle, 0u);
        EXPECT_EQ(r.profile, 7u);
        EXPECT_EQ(r.hwContext, &hwContext);
        EXPECT_EQ(r.localData.grandmasterPriority1, 77);
        EXPECT_EQ(r.localData.clockClass, 6u);
    }
    events.clear();
    // Takes the callback, handle and context separately instead of a clock, so it can be sent
    // without the clock's record. What it isn't given stays zero, which is why the profile reads 0
    // although the clock has 7.
    kvt_PtpEventClockDelete(appEvent, 0, &hwContext);
    {
        const auto r = only(KVT_PTP_EVENT_CLOCK_DELETE).as<kvt_PtpEventClockS>();
        EXPECT_EQ(r.clockHandle, 0u);
        EXPECT_EQ(r.hwContext, &hwContext);
        EXPECT_EQ(r.profile, 0u);
    }
    // A null callback is accepted and does nothing.
    kvt_PtpEventClockDelete(nullptr, 0, &hwContext);
    events.clear();
    port->isVirtual = KVT_TRUE;
    kvt_PtpEventPortCreate(port.get());
    {
        const auto r = only(KVT_PTP_EVENT_PORT_CREATE).as<kvt_PtpPortEventS>();
        EXPECT_EQ(r.portHandle, 2u);
        EXPECT_EQ(r.extData, &portExt);
        EXPECT_EQ(kvt_PtpPortAddressCompare(&r.localAddr, &port->config.localAddr), 0);
        EXPECT_EQ(r.isVirtual, 1u);
    }
    events.clear();
    // The handle is passed as a plain number and copied as given. Sync is message type 0, so the
    // type check alone could not tell it from an unfilled field; the reject reason of 4 and the
    // handle do.
    kvt_PtpEventUnicastRequest(clock, 2, KVT_PTP_V2_MSG_SYNC, KVT_PTP_CONTRACT_REJECT_MAX_CONTRACTS);
    {
        const auto r = only(KVT_PTP_EVENT_CONTRACT_REJECTED).as<kvt_PtpEventContractRejectedS>();
        EXPECT_EQ(r.handle, 2u);
        EXPECT_EQ(r.messageType, 0u);
        EXPECT_EQ(r.errorType, 4u);
    }
    events.clear();
    // The event must carry the data set passed in. The clock's own parentDS is left alone here, so
    // 99 and 7 can only come from this argument.
    kvt_PtpParentDS pds{};
    pds.grandmasterPriority2 = 99;
    pds.grandmasterClockQuality.clockClass = 7;
    kvt_PtpEventParentDsChange(clock, &pds);
    {
        const auto r = only(KVT_PTP_EVENT_PARENT_DS).as<kvt_PtpEventParentDsS>();
        EXPECT_EQ(r.clockHandle, 0u);
        EXPECT_EQ(0, memcmp(r.clockIdentity, CLOCK_ID, 8));
        EXPECT_EQ(r.hwContext, &hwContext);
        EXPECT_EQ(r.parentDS.grandmasterPriority2, 99);
        EXPECT_EQ(r.parentDS.grandmasterClockQuality.clockClass, 7);
    }
}

TEST_F(Events, StreamEvents)
{
    // This call does two things: it sends the event and stores the new state in the stream.
    // Callers need not set operState themselves.
    kvt_PtpEventStreamStateChange(stream.get(), 7);
    {
        const auto r = only(KVT_PTP_EVENT_STREAM_STATE).as<kvt_PtpEventStreamStateS>();
        EXPECT_EQ(r.streamHandle, 17u);
        EXPECT_EQ(r.streamExtData, &streamExt);
        EXPECT_EQ(r.newState, 7u);
        EXPECT_EQ(stream->operState, 7u);
    }
    events.clear();
    // The arguments are the received and expected counts, 3 and 16. The period isn't passed: the
    // sender fills in 8 by itself.
    kvt_PtpEventRxMsgRateTooLow(stream.get(), KVT_PTP_V2_MSG_ANNOUNCE, 3, 16);
    {
        const auto r = only(KVT_PTP_EVENT_RX_RATE_LOW).as<kvt_PtpEventRxRateS>();
        EXPECT_EQ(r.streamHandle, 17u);
        EXPECT_EQ(r.streamExtData, &streamExt);
        EXPECT_EQ(r.messageType, 11u);
        EXPECT_EQ(r.period, 8);
        EXPECT_EQ(r.rxCount, 3u);
        EXPECT_EQ(r.expectedCount, 16u);
    }
    events.clear();
    // The previous interval comes before the new one, and both are signed logarithms to base 2: -3
    // is 8 messages a second, -4 is 16.
    kvt_PtpEventMsgIntervalChange(stream.get(), KVT_PTP_V2_MSG_SYNC, -3, -4);
    {
        const auto r = only(KVT_PTP_EVENT_MSG_INTERVAL).as<kvt_PtpEventMsgIntervalS>();
        EXPECT_EQ(r.streamHandle, 17u);
        EXPECT_EQ(r.streamExtData, &streamExt);
        EXPECT_EQ(r.messageType, 0u);
        EXPECT_EQ(r.prevLogInterval, -3);
        EXPECT_EQ(r.newLogInterval, -4);
    }
    events.clear();
    // Four numbers in a row are easy to mix up. After the message type come direction 1, log
    // interval -5, duration 300 and renewal 1.
    kvt_PtpEventUnicastGrant(stream.get(), KVT_PTP_V2_MSG_DELAY_RESP, 1, -5, 300, 1);
    {
        const auto r = only(KVT_PTP_EVENT_UNICAST_GRANT).as<kvt_PtpEventUnicastGrantS>();
        EXPECT_EQ(r.streamHandle, 17u);
        EXPECT_EQ(r.streamExtData, &streamExt);
        EXPECT_EQ(r.messageType, 9u);
        EXPECT_EQ(r.direction, 1u);
        EXPECT_EQ(r.logInterMessagePeriod, -5);
        EXPECT_EQ(r.durationField, 300u);
        EXPECT_EQ(r.renewal, 1u);
    }
    events.clear();
    kvt_PtpEventUnicastContractExpired(stream.get(), KVT_PTP_V2_MSG_ANNOUNCE, 0);
    {
        const auto r = only(KVT_PTP_EVENT_CONTRACT_EXPIRED).as<kvt_PtpEventContractExpiredS>();
        EXPECT_EQ(r.streamHandle, 17u);
        EXPECT_EQ(r.streamExtData, &streamExt);
        EXPECT_EQ(r.messageType, 11u);
        EXPECT_EQ(r.direction, 0u);
    }
    events.clear();
    kvt_PtpEventStreamDisqualified(stream.get());
    {
        const auto r = only(KVT_PTP_EVENT_STREAM_DISQUALIFIED).as<kvt_PtpEventStreamDisqualifiedS>();
        EXPECT_EQ(r.streamHandle, 17u);
        EXPECT_EQ(r.clockHandle, 0u);
    }
    events.clear();
    // The caller fills in the measurement, and the sender adds the stream handle and its context.
    // The two timestamps are 500 ns apart. In PTP's scaled nanoseconds, a low word of 0x10000 in
    // the correction is 1 ns.
    kvt_PtpEventServoDataS servo{};
    servo.txTs = {{0, 10}, 1};
    servo.rxTs = {{0, 10}, 501};
    servo.correctionField = {0, 0x10000};
    servo.tsPairType = KVT_PTP_TS_PAIR_DELAY;
    servo.sequenceId = 4;
    servo.offsetFromMasterValid = 1;
    kvt_PtpEventServoData(stream.get(), &servo);
    {
        const auto r = only(KVT_PTP_EVENT_SERVO_DATA).as<kvt_PtpEventServoDataS>();
        EXPECT_EQ(r.streamHandle, 17u);
        EXPECT_EQ(r.streamExtData, &streamExt);
        EXPECT_EQ(r.rxTs.nanosecondsField, 501u);
        EXPECT_EQ(r.correctionField.lo, 0x10000u);
        EXPECT_EQ(r.tsPairType, 1u);
        EXPECT_EQ(r.sequenceId, 4u);
        EXPECT_EQ(r.offsetFromMasterValid, 1u);
    }
    events.clear();
    // The event hands over the address of this record, not a copy, so the application sees the
    // caller's own structure through pStreamConfig. The eight creator bytes, in contrast, are
    // copied into the event.
    kvt_PtpStreamCreateS answer{};
    answer.createFlags = 0x0E;
    const uint8_t creator[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    kvt_PtpEventStreamConfig(stream.get(), creator, &answer);
    {
        const auto r = only(KVT_PTP_EVENT_STREAM_CREATE).as<kvt_PtpEventStreamCreateS>();
        EXPECT_EQ(r.clockHandle, 0u);
        EXPECT_EQ(r.portHandle, 2u);
        EXPECT_EQ(r.hwContext, &hwContext);
        EXPECT_EQ(r.portExtData, &portExt);
        EXPECT_EQ(kvt_PtpPortAddressCompare(&r.localAddr, &port->config.localAddr), 0);
        EXPECT_EQ(r.streamHandle, 17u);
        EXPECT_EQ(r.pStreamConfig, &answer);
        EXPECT_EQ(0, memcmp(r.creatorData, creator, 8));
    }
}

TEST_F(Events, KeepAliveWithoutForeignMasterRecordIsTracedAndReloadsTheCountdown)
{
    kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP, 3);
    // The countdown has run out, and the period is changed to 45 so that it differs from the
    // fixture's 60. The reload must therefore read the stream's current configuration, and it
    // happens even though no event can be sent.
    stream->keepAliveCountdown = 0;
    stream->config.keepAlive = 45;
    kvt_PtpEventStreamKeepAlive(stream.get());
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(stream->keepAliveCountdown, 45u);
    EXPECT_NE(kvt_TestTraceBufferText().find("kvt_PtpEventStreamKeepAlive: No FMT entry for stream (17)"), std::string::npos);
}

TEST_F(Events, PeerAndTlvEvents)
{
    const kvt_TimeStampS rx{{0, 99}, 100};
    // Uses this port's own identity, as a response to this port's request would. The source below
    // has another clock identity, so the two can't be confused in the record.
    kvt_PtpPortIdentityS requesting{};
    memcpy(requesting.clockIdentity, CLOCK_ID, 8);
    requesting.portNumber = 3;
    kvt_PtpPortIdentityS source{};
    memset(source.clockIdentity, 0x77, 8);
    source.portNumber = 1;
    kvt_PtpEventPdelayResp(stream.get(), &rx, 321, &requesting, &source);
    {
        const auto r = only(KVT_PTP_EVENT_MULTIPLE_PEER_RESP).as<kvt_PtpEventMultiplePeerRespS>();
        EXPECT_EQ(r.streamHandle, 17u);
        EXPECT_EQ(r.streamExtData, &streamExt);
        EXPECT_EQ(r.portIdentity.portNumber, 3);
        EXPECT_EQ(r.portExtData, &portExt);
        EXPECT_EQ(r.rxTs.secondsField.lo, 99u);
        EXPECT_EQ(r.sequenceId, 321);
        EXPECT_EQ(r.requestingPortIdentity.portNumber, 3);
        EXPECT_EQ(r.sourcePortIdentity.clockIdentity[0], 0x77);
    }
    events.clear();
    kvt_PtpV2MsgS msg{};
    msg.header.messageType = KVT_PTP_V2_MSG_ANNOUNCE;
    msg.header.sequenceId = 9;
    const uint8_t tlv[8] = {0x00, 0x03, 0x00, 0x04, 1, 2, 3, 4};
    // The argument is the TLV's length field, here 4, which does not count the type and length
    // fields themselves. The event reports the full size, 4 + 4 = 8, and points at the caller's
    // bytes instead of copying them.
    kvt_PtpEventTlvReceived(port.get(), stream.get(), &msg, tlv, 4);
    {
        const auto r = only(KVT_PTP_EVENT_TLV_RECEIVED).as<kvt_PtpEventTlvS>();
        EXPECT_EQ(r.clockHandle, 0u);
        EXPECT_EQ(r.portHandle, 2u);
        EXPECT_EQ(r.streamHandle, 17u);
        EXPECT_EQ(r.portIdentity.portNumber, 3);
        EXPECT_EQ(r.hwContext, &hwContext);
        EXPECT_EQ(r.portExtData, &portExt);
        EXPECT_EQ(r.msg.header.sequenceId, 9);
        EXPECT_EQ(r.tlvLength, 8) << "lengthField + 4";
        EXPECT_EQ(r.tlv, tlv);
    }
    events.clear();
    // Unlike the call above, this one is given the full size: 8 goes in and 8 comes out. With no
    // stream the handle is the "none" value, while the port and clock are still filled in.
    kvt_PtpEventMgmtTlvReceived(port.get(), nullptr, 0x2000, &msg, tlv, 8);
    {
        const auto r = only(KVT_PTP_EVENT_MGMT_TLV_RECEIVED).as<kvt_PtpEventMgmtTlvS>();
        EXPECT_EQ(r.clockHandle, 0u);
        EXPECT_EQ(r.portHandle, 2u);
        EXPECT_EQ(r.streamHandle, KVT_PTP_STREAM_HANDLE_NONE);
        EXPECT_EQ(r.managementId, 0x2000);
        EXPECT_EQ(r.msg.header.messageType, 11);
        EXPECT_EQ(r.tlvLength, 8);
        EXPECT_EQ(r.tlv, tlv);
    }
    events.clear();
    // The limit is copied from the configuration into the event. The message itself reports zero
    // steps and the event is sent all the same, so comparing with the limit is left to the caller.
    clock->config.maxStepsRemoved = 12;
    kvt_PtpEventAnnounceReceived(port.get(), &msg);
    {
        const auto r = only(KVT_PTP_EVENT_MAX_STEPS_REMOVED).as<kvt_PtpEventMaxStepsRemovedS>();
        EXPECT_EQ(r.clockHandle, 0u);
        EXPECT_EQ(r.announce.header.sequenceId, 9);
        EXPECT_EQ(r.portIdentity.portNumber, 3);
        EXPECT_EQ(r.maxStepsRemoved, 12);
        EXPECT_EQ(r.hwContext, &hwContext);
    }
    events.clear();
    // The two records differ in separate fields, so a sender that exchanged previous and current
    // would fail on each of them.
    kvt_Ptp802p1FollowUpInfoS before{}, after{};
    before.cumulativeScaledRateOffset = -5;
    after.gmTimeBaseIndicator = 3;
    after.lastGmPhaseChange[2] = 0xABCD;
    kvt_PtpEventFollowUpInfoChange(clock, KVT_PTP_STREAM_HANDLE_NONE, &before, &after);
    {
        const auto r = only(KVT_PTP_EVENT_FOLLOW_UP_INFO).as<kvt_PtpEventFollowUpInfoS>();
        EXPECT_EQ(r.streamHandle, KVT_PTP_STREAM_HANDLE_NONE);
        EXPECT_EQ(r.previous.cumulativeScaledRateOffset, -5);
        EXPECT_EQ(r.current.gmTimeBaseIndicator, 3);
        EXPECT_EQ(r.current.lastGmPhaseChange[2], 0xABCDu);
        const uint8_t zero[KVT_PTP_CLOCK_IDENTITY_LEN] = {};
        EXPECT_EQ(memcmp(r.grandmasterIdentity, zero, sizeof zero), 0) << "the clock's own data: no grandmaster";
    }
    /* Mend: information from a stream carries the parent's grandmaster, so
     * the application does not read the clock outside its mutex. */
    events.clear();
    const uint8_t gm[KVT_PTP_CLOCK_IDENTITY_LEN] = {1, 2, 3, 4, 5, 6, 7, 8};
    memcpy(clock->parentDS.grandmasterIdentity, gm, sizeof gm);
    kvt_PtpEventFollowUpInfoChange(clock, 3, &before, &after);
    {
        const auto r = only(KVT_PTP_EVENT_FOLLOW_UP_INFO).as<kvt_PtpEventFollowUpInfoS>();
        EXPECT_EQ(r.streamHandle, 3u);
        EXPECT_EQ(memcmp(r.grandmasterIdentity, gm, sizeof gm), 0);
    }
}

TEST_F(Events, TimePropertyEventsCarryBothDataSetsAndTheClockTime)
{
    // The configured offset is 37 and the current one 38, so the event must keep the two data sets
    // apart. The last two arguments of the call are the previous leap59 and leap61 flags.
    clock->config.timeProperties.currentUtcOffset = 37;
    kvt_PtpTimePropertiesDS now{};
    now.currentUtcOffset = 38;
    now.leap61 = KVT_TRUE;
    kvt_PtpEventTimePropertiesChange(clock, &now, 0, 1);
    {
        const auto r = only(KVT_PTP_EVENT_LEAP_CHANGE).as<kvt_PtpEventTimePropertiesS>();
        EXPECT_EQ(r.clockHandle, 0u);
        EXPECT_EQ(r.configTimeProperties.currentUtcOffset, 37);
        EXPECT_EQ(r.currentTimeProperties.currentUtcOffset, 38);
        EXPECT_EQ(r.currentTimeProperties.leap61, 1u);
        EXPECT_EQ(r.previous.leap.leap59, 0u);
        EXPECT_EQ(r.previous.leap.leap61, 1u);
        EXPECT_EQ(r.clockTime.secondsField.lo, 0x23456789u);
        EXPECT_EQ(r.hwContext, &hwContext);
    }
    events.clear();
    hwAnswer.status = KVT_ERROR; /* the clock time cannot be read: zero */
    // Here the last two arguments are the previous offset and its valid flag, and they are read
    // back through previous.utc instead of previous.leap. The event is still sent although the
    // clock time could not be fetched.
    kvt_PtpEventUtcOffsetChange(clock, &now, 37, 0);
    {
        const auto r = only(KVT_PTP_EVENT_UTC_OFFSET_CHANGE).as<kvt_PtpEventTimePropertiesS>();
        EXPECT_EQ(r.previous.utc.currentUtcOffset, 37);
        EXPECT_EQ(r.previous.utc.currentUtcOffsetValid, 0u);
        EXPECT_EQ(r.clockTime.secondsField.lo, 0u);
        EXPECT_EQ(r.clockTime.nanosecondsField, 0u);
    }
}

TEST_F(Events, SquelchIsSentWhenEnabledAndChanged)
{
    kvt_PtpEventSquelch(clock, 1);
    EXPECT_TRUE(events.empty()) << "squelch events off";
    clock->config.telecom.evtSquelchEn = KVT_TRUE;
    // Creating a clock resets what was last sent, so the first squelch value afterwards counts as
    // a change, whichever it is. Its own event is then cleared from the list.
    kvt_PtpEventClockCreate(clock); /* a new clock: nothing sent yet */
    events.clear();
    // Repeated values are dropped: 1, 1, 0, 0, 1 goes in, and 1, 0, 1 comes out.
    for (uint32_t v : {1u, 1u, 0u, 0u, 1u})
        kvt_PtpEventSquelch(clock, v);
    ASSERT_EQ(events.size(), 3u);
    const uint32_t want[] = {1, 0, 1};
    for (size_t i = 0; i < 3; ++i) {
        const auto r = events[i].as<kvt_PtpEventSquelchS>();
        EXPECT_EQ(r.squelch, want[i]);
        EXPECT_EQ(r.clockHandle, 0u);
        EXPECT_EQ(r.hwContext, &hwContext);
    }
}

TEST_F(Events, NothingIsSentWithoutACallback)
{
    // Every sender has to check for a missing callback itself. None may crash, and work other than
    // sending must still be done, as operState shows.
    clock->config.eventCallback = nullptr;
    kvt_PtpEventClockCreate(clock);
    kvt_PtpEventStreamStateChange(stream.get(), 3);
    EXPECT_EQ(stream->operState, 3u) << "the state is kept without a callback too";
    kvt_PtpEventStreamDisqualified(stream.get());
    kvt_PtpEventClockBmcaUpdate(clock, 1);
    kvt_PtpPortFaultSet(KVT_ERROR, 1, port.get());
    // With no callback the null message and TLV must not be read either.
    kvt_PtpEventTlvReceived(port.get(), nullptr, nullptr, nullptr, 0);
    EXPECT_TRUE(events.empty());
    // A null port is accepted and ignored.
    kvt_PtpPortFaultSet(KVT_ERROR, 1, nullptr);
}

TEST_F(Events, PortFaultRecordsAndReports)
{
    kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP, 1);
    // A fault is kept in the port, sent as an event and traced. The fault type also selects the
    // text: type 1 gives the Sync line. The trace names the port by its number 3, the event by its
    // handle 2.
    kvt_PtpPortFaultSet(KVT_TRANSMIT_FAILED, KVT_PTP_PORT_FAULT_TX_SYNC, port.get());
    {
        const auto r = only(KVT_PTP_EVENT_PORT_FAULT).as<kvt_PtpEventPortFaultS>();
        EXPECT_EQ(r.portHandle, 2u);
        EXPECT_EQ(r.portExtData, &portExt);
        EXPECT_EQ(r.faultType, 1u);
        EXPECT_EQ(r.status, KVT_TRANSMIT_FAILED);
    }
    EXPECT_EQ(port->lastFaultType, 1u);
    EXPECT_STREQ(port->lastErrorText, "Error sending Sync packet");
    std::string text = kvt_TestTraceBufferText();
    EXPECT_NE(text.find("Port number 3 faulty"), std::string::npos);
    EXPECT_NE(text.find("Last error: Error sending Sync packet"), std::string::npos);
    events.clear();
    // A type outside the table is still reported as given, with a made-up line in place of a text.
    // Types 0 to 9 are in the table, and the lookup returns null from 10 on, so its callers must
    // expect null.
    kvt_PtpPortFaultSet(KVT_ERROR, 12, port.get());
    EXPECT_EQ(only(KVT_PTP_EVENT_PORT_FAULT).as<kvt_PtpEventPortFaultS>().faultType, 12u);
    EXPECT_NE(kvt_TestTraceBufferText().find("Unknown Error Type 12"), std::string::npos);
    EXPECT_STREQ(kvt_PtpPortFaultTypeToStr(9), "User Forced Port into Faulty");
    EXPECT_STREQ(kvt_PtpPortFaultTypeToStr(0), "Error sending Follow_Up packet");
    EXPECT_EQ(kvt_PtpPortFaultTypeToStr(10), nullptr);
}

TEST_F(Events, BestMasterUpdateWithoutCandidates)
{
    clock->fmtUpdateRequest = KVT_TRUE;
    clock->config.bmca.updateTrigger = KVT_PTP_BMCA_UPDATE_NONE;
    // The force argument does not overrule a trigger of NONE: nothing is sent. The flag is cleared
    // even so, otherwise an old change would be reported once events are turned on.
    kvt_PtpEventClockBmcaUpdate(clock, 1);
    EXPECT_TRUE(events.empty()) << "update events off";
    EXPECT_EQ(clock->fmtUpdateRequest, KVT_FALSE) << "the changed flag is cleared in every case";

    clock->config.bmca.updateTrigger = KVT_PTP_BMCA_UPDATE_PERIODIC_ANNC;
    // The flag was cleared by the call before, so without force there is nothing to report.
    kvt_PtpEventClockBmcaUpdate(clock, 0);
    EXPECT_TRUE(events.empty()) << "nothing changed and not forced";
    clock->fmtUpdateRequest = KVT_TRUE;
    clock->config.profile = 2;
    kvt_PtpEventClockBmcaUpdate(clock, 0);
    // The changed flag alone was enough this time. With no candidates the list pointer is null,
    // not the address of an empty list, so the application must look at the count first.
    const auto r = only(KVT_PTP_EVENT_BMCA_UPDATE).as<kvt_PtpEventBmcaUpdateS>();
    EXPECT_EQ(r.clockHandle, 0u);
    EXPECT_EQ(r.profile, 2u);
    EXPECT_EQ(r.hwContext, &hwContext);
    EXPECT_EQ(r.numCandidates, 0);
    EXPECT_EQ(r.candidates, nullptr);
    EXPECT_EQ(0, memcmp(r.localData.grandmasterIdentity, CLOCK_ID, 8));
    EXPECT_EQ(clock->fmtUpdateRequest, KVT_FALSE);
}

/* ---- Transmit ---------------------------------------------------------------------------------------------- */

namespace {
// Builds a message whose buffer size and header length agree. The header takes 34 bytes, so a
// shorter length would make the packing write past the buffer.
std::vector<uint8_t> message(uint8_t type, uint16_t length, uint16_t seq, uint16_t flags)
{
    std::vector<uint8_t> m(length, 0);
    kvt_PtpV2MsgHeaderS h{};
    h.messageType = type;
    h.versionPTP = 2;
    h.messageLength = length;
    h.sequenceId = seq;
    h.flagField = flags;
    kvt_PtpV2MsgHeaderPack(&h, m.data());
    return m;
}
} // namespace

TEST_F(Events, TransmitRecordAndStreamBookkeeping)
{
    // msgClass is 0 for the messages PTP timestamps, Sync, the two requests and the peer response,
    // and 1 for the rest. advances tells whether sending moves the stream's sequence counter.
    // Responses and follow-ups don't, since they repeat the number of the message they belong to.
    struct Case {
        uint8_t type;
        uint32_t msgClass;
        bool advances;
    };
    const Case cases[] = {
        {KVT_PTP_V2_MSG_SYNC, 0, true},         {KVT_PTP_V2_MSG_DELAY_REQ, 0, true},
        {KVT_PTP_V2_MSG_PDELAY_REQ, 0, true},   {KVT_PTP_V2_MSG_PDELAY_RESP, 0, false},
        {KVT_PTP_V2_MSG_FOLLOW_UP, 1, false},   {KVT_PTP_V2_MSG_DELAY_RESP, 1, false},
        {KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP, 1, false},
        {KVT_PTP_V2_MSG_ANNOUNCE, 1, true},     {KVT_PTP_V2_MSG_SIGNALING, 1, true},
        {KVT_PTP_V2_MSG_MANAGEMENT, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.type));
        sent.clear();
        // Set to the last 16-bit value, so a type that advances must wrap to 0 and not reach
        // 0x10000. A type that doesn't advance stays at 0xFFFF.
        stream->config.sequenceId[c.type] = 0xFFFF;
        const auto m = message(c.type, 64, 0x4321, 0x0602);
        // No destination is given, so the stream's own must be used.
        ASSERT_EQ(kvt_PtpTransmitMsg(m.data(), 64, c.msgClass, port.get(), nullptr, stream.get(), c.type), 0u);
        ASSERT_EQ(sent.size(), 1u);
        const kvt_PtpTxInfoS &info = sent[0].first;
        EXPECT_EQ(info.portHandle, 2u);
        EXPECT_EQ(info.streamHandle, 17u);
        EXPECT_EQ(info.hwContext, &hwContext);
        EXPECT_EQ(info.portExtData, &portExt);
        EXPECT_EQ(info.streamExtData, &streamExt);
        EXPECT_EQ(kvt_PtpPortAddressCompare(&info.localAddr, &port->config.localAddr), 0);
        EXPECT_EQ(kvt_PtpPortAddressCompare(&info.destAddr, &stream->config.destAddr), 0);
        EXPECT_EQ(info.msgClass, c.msgClass);
        EXPECT_EQ(info.messageType, c.type);
        // Sequence number and flags are read from the packed message, not from the stream: the
        // counter held 0xFFFF before this send, and the record must say 0x4321.
        EXPECT_EQ(info.sequenceId, 0x4321);
        EXPECT_EQ(info.flagField, 0x0602);
        EXPECT_EQ(sent[0].second, m);
        EXPECT_EQ(stream->config.sequenceId[c.type], c.advances ? 0 : 0xFFFF) << "16-bit counter";
        EXPECT_EQ(stream->counters.msg[c.type].tx, 1u);
        // The stream keeps a copy of the last message for each type, byte for byte as it was
        // handed over.
        EXPECT_EQ(0, memcmp(stream->lastTxMsg[c.type], m.data(), 64));
    }
}

TEST_F(Events, TransmitToAGivenDestinationWithoutStream)
{
    const kvt_PtpPortAddressS dest = ipv4("192.0.2.8");
    const auto m = message(KVT_PTP_V2_MSG_SIGNALING, 50, 1, 0x0400);
    // A destination passed in is used as it is, and the stream may then be null. The record shows
    // the "none" handle and a null stream context.
    ASSERT_EQ(kvt_PtpTransmitMsg(m.data(), 50, 1, port.get(), &dest, nullptr, KVT_PTP_V2_MSG_SIGNALING), 0u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first.streamHandle, KVT_PTP_STREAM_HANDLE_NONE);
    EXPECT_EQ(sent[0].first.streamExtData, nullptr);
    EXPECT_EQ(kvt_PtpPortAddressCompare(&sent[0].first.destAddr, &dest), 0);
}

TEST_F(Events, TransmitToIpv6AppendsTwoZeroBytes)
{
    kvt_PtpPortAddressS v6{};
    v6.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_UDP_IPV6;
    v6.addressLength = 16;
    v6.addressField[0] = 0xFF;
    v6.addressField[1] = 0x0E;
    v6.addressField[15] = 0x81;
    std::vector<uint8_t> m = message(KVT_PTP_V2_MSG_SYNC, 44, 5, 0);
    // Marks the last byte of the message. After sending it must still be at index 43, with the two
    // zero bytes behind it: 44 + 2 = 46.
    m[43] = 0x99;
    ASSERT_EQ(kvt_PtpTransmitMsg(m.data(), 44, 0, port.get(), &v6, stream.get(), 0), 0u);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].second.size(), 46u);
    EXPECT_EQ(sent[0].second[43], 0x99);
    EXPECT_EQ(sent[0].second[44], 0);
    EXPECT_EQ(sent[0].second[45], 0);
    /* A full-size message still gets its trailer, in the transmit path's own buffer. */
    std::vector<uint8_t> full = message(KVT_PTP_V2_MSG_SIGNALING, 1500, 6, 0);
    // The caller's buffer is exactly 1500 bytes long, so the two extra bytes can't be written into
    // it. 1500 is the limit for the message alone, and the 1502 bytes sent go beyond it.
    ASSERT_EQ(kvt_PtpTransmitMsg(full.data(), 1500, 1, port.get(), &v6, nullptr, 12), 0u);
    EXPECT_EQ(sent.back().second.size(), 1502u);
}

TEST_F(Events, TransmitFailuresAndRefusals)
{
    kvt_TraceRateRefill(); /* the failure line is bounded in rate; this test reads its first */
    kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP, 1);
    const auto m = message(KVT_PTP_V2_MSG_ANNOUNCE, 64, 1, 0);

    /* A failing transmit function: traced, sent count taken back, still 0. */
    txStatus = KVT_TRANSMIT_FAILED;
    EXPECT_EQ(kvt_PtpTransmitMsg(m.data(), 64, 1, port.get(), nullptr, stream.get(), 11), 0u);
    EXPECT_EQ(stream->counters.msg[11].tx, 0u);
    // The counter started at 0 and moves although the send failed, so a number that was tried is
    // not used again. The transmitted count, in contrast, is taken back to 0.
    EXPECT_EQ(stream->config.sequenceId[11], 1) << "the counter still advanced";
    EXPECT_NE(kvt_TestTraceBufferText().find("   (ERROR) Message transmit failed with status=2036."), std::string::npos);
    txStatus = KVT_OK;

    /* Messaging disabled: nothing sent, 0. */
    sent.clear();
    // Counts as a normal outcome and not as an error, which is why the result is 0 and not 1.
    clock->rxEnable = 0;
    EXPECT_EQ(kvt_PtpTransmitMsg(m.data(), 64, 1, port.get(), nullptr, stream.get(), 11), 0u);
    EXPECT_TRUE(sent.empty());
    clock->rxEnable = 1;

    /* No transmit function: 1. */
    port->config.txMsgFn = nullptr;
    EXPECT_EQ(kvt_PtpTransmitMsg(m.data(), 64, 1, port.get(), nullptr, stream.get(), 11), 1u);
    EXPECT_NE(kvt_TestTraceBufferText().find("   (ERROR) No message transmit function defined.\r\n"), std::string::npos);
    port->config.txMsgFn = appTx;
    // A missing port gives 1 as well, the same result as a missing transmit function.
    EXPECT_EQ(kvt_PtpTransmitMsg(m.data(), 64, 1, nullptr, nullptr, stream.get(), 11), 1u);

    /* A message that could not be packed is not sent, and the port is not at fault. */
    EXPECT_EQ(kvt_PtpTransmitMsg(m.data(), 0, 1, port.get(), nullptr, stream.get(), 11), 0u);
    EXPECT_EQ(kvt_PtpTransmitMsg(m.data(), 33, 1, port.get(), nullptr, stream.get(), 11), 0u);
    EXPECT_EQ(kvt_PtpTransmitMsg(nullptr, 64, 1, port.get(), nullptr, stream.get(), 11), 0u);
    EXPECT_EQ(kvt_PtpTransmitMsg(m.data(), 1501, 1, port.get(), nullptr, stream.get(), 11), 0u);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(stream->config.sequenceId[11], 1);

    /* A messageType beyond the table is sent without per-type bookkeeping. */
    EXPECT_EQ(kvt_PtpTransmitMsg(m.data(), 64, 1, port.get(), nullptr, stream.get(), 200), 0u);
    EXPECT_EQ(sent.size(), 1u);
}

/* Sends to peers that cannot be reached fail one after another: each is
 * counted and handled, but the line about them is bounded in rate. */
TEST_F(Events, AFloodOfFailedTransmitsPrintsABoundedNumberOfLines)
{
    // The format with %d in it, not the printed text: the rate counts are looked up by it, so both
    // statuses used below are counted together.
    static const char *const FAILED = "   (ERROR) Message transmit failed with status=%d.";
    kvt_TraceBufferLevelSet(KVT_TRACE_MOD_PTP, 1);
    kvt_TraceRateRefill();
    // Taken before the flood and subtracted afterwards, so counts from earlier tests don't matter.
    const kvt_TestRateCounts before = kvt_TestRateCountsOf(FAILED);
    const auto m = message(KVT_PTP_V2_MSG_SYNC, 44, 1, 0);
    constexpr uint32_t FLOOD = 1000;
    for (uint32_t i = 0; i < FLOOD; ++i) {
        // Even rounds fail and odd rounds are busy, which makes 500 of each. Only the busy ones
        // add to txDropped. The last round, 999, is odd, so lastTxError ends as busy.
        txStatus = i % 2 == 0 ? KVT_TRANSMIT_FAILED : KVT_PTP_TX_BUSY;
        EXPECT_EQ(kvt_PtpTransmitMsg(m.data(), 44, 0, port.get(), nullptr, stream.get(), KVT_PTP_V2_MSG_SYNC), 0u);
    }
    txStatus = KVT_OK;
    /* Every failure is still handled as before. */
    EXPECT_EQ(stream->counters.msg[KVT_PTP_V2_MSG_SYNC].tx, 0u);
    EXPECT_EQ(port->txDropped, FLOOD / 2);
    EXPECT_EQ(port->lastTxError, static_cast<uint32_t>(KVT_PTP_TX_BUSY));
    const std::string text = kvt_TestTraceBufferText();
    // A summary line about suppressed messages contains the same words as the failure line, so
    // those matches are subtracted to leave the real lines.
    const size_t lines = kvt_TestOccurrences(text, "   (ERROR) Message transmit failed with status=") -
                         kvt_TestOccurrences(text, "suppressed of:    (ERROR) Message transmit failed");
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, KVT_TRACE_RATE_BURST + 1) << text.substr(0, 2000); /* one may be earned back */
    const kvt_TestRateCounts after = kvt_TestRateCountsOf(FAILED);
    // Suppressed failures are counted too: all 1000 must be in the count, and at least those that
    // were not printed must be in suppressed.
    EXPECT_EQ(after.count - before.count, FLOOD);
    EXPECT_GE(after.suppressed - before.suppressed, FLOOD - lines);
}

/* ---- With the clock and port modules ---------------------------------------------------------------------------- */

namespace {
// Runs the events against a clock created by the node, with its mutex and port tables, for
// behaviour that the hand-built records of the other fixture can't show.
class EventsOnRealClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        KVT_TEST_NEED_FIFO();
        events.clear();
        hwAnswer = HwAnswer{};
        ASSERT_EQ(kvt_PtpNodeCreate(), KVT_OK);
        kvt_PtpClockCreateS rec{};
        kvt_PtpClockCreateStructInit(&rec);
        memcpy(rec.defaultDS.clockIdentity, CLOCK_ID, 8);
        rec.eventCallback = appEvent;
        rec.hwCmdFn = appHwCmd;
        rec.extData = &hwContext;
        // Starts at a value the create call should replace. The tests then address the clock as
        // handle 0.
        kvt_PtpClockHandleT h = 5;
        ASSERT_EQ(kvt_PtpClockCreate(&rec, &h), KVT_OK);
        // Points at the node's live clock, so calls that work on it directly are made with its
        // mutex taken.
        ASSERT_EQ(kvt_PtpClockDataGet(0, &clock), KVT_OK);
    }
    // The clock is deleted before the node that holds it is shut down.
    void TearDown() override
    {
        kvt_PtpClockDelete(0, nullptr);
        kvt_PtpShutdown();
    }
    // Picks events by id instead of expecting a single one, because a real clock and its ports
    // also send events of their own. It returns copies, so the result stays valid when the list
    // changes.
    std::vector<Recorded> of(uint32_t id)
    {
        std::vector<Recorded> out;
        for (const Recorded &r : events)
            if (r.id == id)
                out.push_back(r);
        return out;
    }
    kvt_PtpClockS *clock = nullptr;
};
} // namespace

TEST_F(EventsOnRealClock, BestMasterUpdateOffersVirtualPortsWithoutPtsf)
{
    kvt_PtpVirtualPortCreateS v{};
    v.clockHandle = 0;
    ASSERT_EQ(kvt_PtpVirtualPortCreateStructInit(&v), KVT_OK);
    memset(v.clockIdentity, 0x5C, 8);
    v.ptsf = KVT_FALSE;
    v.clockQuality.clockClass = 6;
    v.priority1 = 10;
    v.priority2 = 20;
    v.stepsRemoved = 1;
    kvt_PtpPortHandleT ph = 9;
    ASSERT_EQ(kvt_PtpVirtualPortCreate(&v, &ph), KVT_OK);
    // A second port with the same quality but another identity and a raised PTSF flag. Its port
    // number is cleared so that the copy doesn't carry the first port's number.
    kvt_PtpVirtualPortCreateS raised = v;
    memset(raised.clockIdentity, 0x5D, 8);
    raised.portNumber = 0;
    raised.ptsf = KVT_TRUE;
    kvt_PtpPortHandleT ph2 = 9;
    ASSERT_EQ(kvt_PtpVirtualPortCreate(&raised, &ph2), KVT_OK);

    // Drops the events sent while the ports were created, so only the forced update is counted.
    events.clear();
    // The sender is called directly here, and it reads the clock and its ports, so the test must
    // hold the mutex for it.
    ASSERT_EQ(kvt_PtpClockMutexTake(clock), KVT_OK);
    kvt_PtpEventClockBmcaUpdate(clock, 1);
    kvt_PtpClockMutexGive(clock, KVT_OK);
    const auto updates = of(KVT_PTP_EVENT_BMCA_UPDATE);
    ASSERT_EQ(updates.size(), 1u);
    /* The record points into itself: read it where the callback saw it. */
    kvt_PtpEventBmcaUpdateS r{};
    memcpy(&r, updates[0].bytes.data(), sizeof r);
    ASSERT_EQ(r.numCandidates, 1);
    // Read from the array inside the copy. The candidates pointer in it still refers to the
    // sender's record, which is gone by now.
    const kvt_PtpBmcaCandidateS &c = r.candidateArray[0];
    EXPECT_EQ(c.streamHandle, KVT_PTP_STREAM_HANDLE_NONE);
    EXPECT_EQ(c.compareData.clockClass, 6u);
    EXPECT_EQ(c.compareData.grandmasterPriority1, 10);
    EXPECT_EQ(c.compareData.grandmasterPriority2, 20);
    EXPECT_EQ(c.compareData.stepsRemoved, 1);
    EXPECT_EQ(c.compareData.grandmasterIdentity[0], 0x5C);
    // The sender part is that of the virtual master, with port number 0. The receiver part is
    // local: this clock's identity and the number of the virtual port.
    EXPECT_EQ(c.compareData.sender.portNumber, 0);
    EXPECT_EQ(c.compareData.receiver.portNumber, v.portNumber);
    EXPECT_EQ(0, memcmp(c.compareData.receiver.clockIdentity, CLOCK_ID, 8));
}

TEST_F(EventsOnRealClock, ForcedBestMasterUpdateGoesOutWithEventsOff)
{
    clock->config.bmca.updateTrigger = KVT_PTP_BMCA_UPDATE_NONE;
    events.clear();
    // Called without taking the mutex first and given a handle, unlike the direct sender above. It
    // gets past the NONE trigger, which stops a plain forced update, and must leave the setting as
    // it was.
    ASSERT_EQ(kvt_PtpClockForceBmcaUpdateEvent(0), KVT_OK);
    EXPECT_EQ(of(KVT_PTP_EVENT_BMCA_UPDATE).size(), 1u);
    EXPECT_EQ(clock->config.bmca.updateTrigger, KVT_PTP_BMCA_UPDATE_NONE) << "the setting is restored";
    EXPECT_EQ(kvt_PtpClockForceBmcaUpdateEvent(1), KVT_PARAMETER_INVALID);
}

TEST_F(EventsOnRealClock, MultiplePeerResponsesRaisePtsfOnThe8021asProfile)
{
    kvt_PtpPortCreateS pc{};
    kvt_PtpPortCreateStructInit(&pc);
    pc.localAddr = ipv4("10.2.0.1");
    pc.txMsgFn = appTx;
    kvt_PtpPortHandleT ph = 9;
    ASSERT_EQ(kvt_PtpPortCreate(&pc, &ph), KVT_OK);
    kvt_PtpStreamCreateS sc{};
    sc.portHandle = ph;
    kvt_PtpStreamCreateStructInit(&sc);
    // Set again after the initialisation, so the stream is created on this port whatever that call
    // left in the field.
    sc.portHandle = ph;
    sc.destAddr = ipv4("224.0.0.107");
    kvt_PtpStreamHandleT sh = 999;
    ASSERT_EQ(kvt_PtpStreamCreate(&sc, &sh), KVT_OK);
    kvt_PtpStreamS *s = nullptr;
    ASSERT_EQ(kvt_PtpStreamDataGet(sh, &s), KVT_OK);

    ASSERT_EQ(kvt_PtpClockMutexTake(clock), KVT_OK);
    // The timestamp and both identities may be null, and the event is still sent.
    kvt_PtpEventPdelayResp(s, nullptr, 1, nullptr, nullptr);
    EXPECT_EQ(kvt_PtsfFlagGet(sh, KVT_PTSF_PDELAY_MULTIPLE_RESPONSES_RECEIVED), 0u) << "not on profile 0";
    // Only this profile turns several peer responses into a PTSF flag. The profile is changed and
    // put back while the mutex is held, so no other holder of the mutex sees the temporary value.
    clock->config.profile = KVT_PTP_PROFILE_802_1AS;
    kvt_PtpEventPdelayResp(s, nullptr, 2, nullptr, nullptr);
    clock->config.profile = 0;
    kvt_PtpClockMutexGive(clock, KVT_OK);
    EXPECT_EQ(kvt_PtsfFlagGet(sh, KVT_PTSF_PDELAY_MULTIPLE_RESPONSES_RECEIVED), 1u);
    // Both calls sent their event: the profile decides about the flag, not about the event.
    EXPECT_EQ(of(KVT_PTP_EVENT_MULTIPLE_PEER_RESP).size(), 2u);
}
