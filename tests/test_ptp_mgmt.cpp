/* MANAGEMENT messages through the real receive path: the answers to GET
 * requests of the data sets and members, the request table (answer bytes,
 * error ids and texts, and the requests that get no answer), the access
 * policy (read-only by default, allow-list of sources, DEFAULT_DATA_SET
 * not settable, member values checked), answers packed against the room
 * left, rate-limited reports of unwanted multicast requests, boundary-clock
 * forwarding on a clock of two ports, the unicast master table over
 * management, the sending side, and the tshark decode of every answer. */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kvt_PtpClockDs.h"
#include "kvt_PtpMgmt.h"
#include "kvt_PtpMgmtTlv.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpProfiles.h"
#include "kvt_PtpRx.h"
#include "kvt_PtpStreamState.h"
#include "kvt_PtpUmt.h"
#include "kvt_PtpUmtShow.h"
#include "kvt_PtpWire.h"
#include "kvt_TestPtpMsgWire.h"
#include "kvt_TestLogFile.h"
#include "kvt_TestPtpUniNeg.h"

namespace {

// The destination handed to the receive path by ask(), and also the destAddr of the fixture's
// stream. The GET test relies on the two being equal when it expects the answer on that stream.
const kvt_PtpPortAddressS MCAST = kvt_TestIpv4(224, 0, 1, 129);
// The usual requester. Answers that go back to the source address, as on a clock without a
// multicast stream, are compared with this value.
const kvt_PtpPortAddressS MANAGER = kvt_TestIpv4(10, 0, 0, 9);
const kvt_PtpPortAddressS OTHER = kvt_TestIpv4(10, 0, 0, 10);
// Has to equal the identity the fixture gives its clock: own() addresses requests with it, and the
// tests compare the source identity of the answers against it. A different fixture identity would
// turn each own() request into one for another clock, which gets no answer.
const uint8_t OWN_ID[KVT_PTP_CLOCK_IDENTITY_LEN] = {0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};

// Builds a target whose clockIdentity is all ones, which addresses any clock; the default
// portNumber 0xFFFF means all ports. Passing another number gives a half wildcard, such as 0xFFFE,
// which the request table expects to go unanswered.
kvt_PtpPortIdentityS wildcard(uint16_t portNumber = 0xFFFF)
{
    kvt_PtpPortIdentityS id{};
    memset(id.clockIdentity, 0xFF, sizeof id.clockIdentity);
    id.portNumber = portNumber;
    return id;
}

// Builds a target that names this clock and one port. The number need not exist: the tests use 9
// for a port the clock does not have, and 0, which PORT_DATA_SET takes as port 1.
kvt_PtpPortIdentityS own(uint16_t portNumber)
{
    kvt_PtpPortIdentityS id{};
    memcpy(id.clockIdentity, OWN_ID, sizeof OWN_ID);
    id.portNumber = portNumber;
    return id;
}

// Describes one request before it becomes bytes. The defaults alone make a well-formed GET of
// DEFAULT_DATA_SET to all ports, so a test changes just the field it is about and build() does the
// rest.
struct Request {
    uint32_t action = KVT_PTP_MGMT_GET;
    uint16_t id = KVT_PTP_MGMT_ID_DEFAULT_DATA_SET;
    std::vector<uint8_t> data;
    kvt_PtpPortIdentityS target = wildcard();
    uint16_t flags = 0;
    // Written to both startingBoundaryHops and boundaryHops. Above 0 a two-port clock passes a
    // multicast request on to its other port; 0 keeps it local.
    uint8_t hops = 1;
    int lengthFieldOverride = -1; /* a lengthField that does not match the data */
    uint16_t tlvType = KVT_PTP_TLV_MANAGEMENT;
    // When true the message ends right after the management header, and id, data, tlvType and
    // lengthFieldOverride have no effect.
    bool noTlv = false;
    // An unusual number, so that the GET test can tell an echoed sequenceId from a counter or a
    // zero.
    uint16_t seq = 77;
    // Has to be the domain of the clock under test. Fixtures whose profile needs another domain,
    // such as 24, set it on each request.
    uint8_t domain = 0;
};

// Turns a Request into the exact bytes of a message. The TLV is appended behind the space kept for
// the header, then header and body are packed into the front, and the length comes last. A request
// without data is 48 + 6 = 54 bytes long.
std::vector<uint8_t> build(const Request &r)
{
    std::vector<uint8_t> p(KVT_PTP_MGMT_HDR_LEN, 0);
    kvt_PtpV2MsgHeaderS h{};
    h.messageType = KVT_PTP_V2_MSG_MANAGEMENT;
    h.versionPTP = 2;
    h.flagField = r.flags;
    // The requester is port 3 of a far clock, so an answer has to carry portNumber 3 as its
    // target.
    h.sourcePortIdentity = kvt_TestFarIdentity(3);
    h.sequenceId = r.seq;
    h.domainNumber = r.domain;
    h.controlField = 4;
    h.logMessageInterval = 0x7F;
    kvt_PtpV2MsgMgmtBodyS b{};
    b.targetPortIdentity = r.target;
    b.startingBoundaryHops = r.hops;
    b.boundaryHops = r.hops;
    b.actionField = static_cast<uint8_t>(r.action);
    if (!r.noTlv) {
        // The 6 bytes are tlvType, lengthField and managementId, two each. The pointer below is
        // taken after the resize because growing the vector may move its storage.
        p.resize(KVT_PTP_MGMT_HDR_LEN + 6 + r.data.size());
        uint8_t *t = p.data() + KVT_PTP_MGMT_HDR_LEN;
        kvt_PtpWirePut16(t, r.tlvType);
        // lengthField counts the managementId and the data but not the four bytes in front of
        // them: two data bytes give 4. An override changes just this number and leaves the real
        // byte count alone, so 40 on a 6-byte TLV claims far more than the message holds.
        kvt_PtpWirePut16(t + 2, static_cast<uint16_t>(r.lengthFieldOverride >= 0 ? r.lengthFieldOverride
                                                                                 : 2 + r.data.size()));
        kvt_PtpWirePut16(t + 4, r.id);
        if (!r.data.empty())
            memcpy(t + 6, r.data.data(), r.data.size());
    }
    kvt_PtpV2MsgMgmtPack(&h, &b, p.data());
    // The header struct is packed with no length of its own, so the length is written afterwards
    // from the final buffer size. A test that wants another length patches bytes 2 and 3 of the
    // result.
    kvt_PtpV2MsgLengthSet(static_cast<uint16_t>(p.size()), p.data());
    return p;
}

/* A sent MANAGEMENT message, decoded. */
struct Answer {
    kvt_PtpV2MsgHeaderS header{};
    kvt_PtpV2MsgMgmtBodyS body{};
    // id is filled for both kinds of answer: from offset 4 of a data TLV, or from the management
    // id inside an error status TLV. The three stay 0 when the message is too short to hold a TLV
    // head.
    uint16_t tlvType = 0, lengthField = 0, id = 0;
    std::vector<uint8_t> data; /* dataField (data TLV) */
    // Stays 0 for a data answer, which is how the tests tell the two kinds apart without looking
    // at tlvType.
    uint32_t errorId = 0;
    std::string text; /* error TLV */
    std::vector<uint8_t> bytes;
    // How the message was sent: port handle, stream handle and destination address. None of these
    // can be read from the bytes.
    kvt_PtpTxInfoS info{};
};

// Splits one captured message into the fields of Answer. The TLV type decides the rest: a
// MANAGEMENT TLV yields id and data, any other type is read as an error status TLV and yields
// errorId, id and text.
Answer decode(const kvt_TestSent &s)
{
    Answer a;
    a.bytes = s.bytes;
    a.info = s.info;
    kvt_PtpV2MsgHeaderUnpack(s.bytes.data(), &a.header);
    kvt_PtpV2MsgBodyU body{};
    kvt_PtpV2MsgDataMgmtUnpack(s.bytes.data() + KVT_PTP_V2_HEADER_LEN, &body);
    a.body = body.mgmt;
    // The type and length need four bytes behind the management header. With fewer, the TLV fields
    // keep their zeros and the caller's own checks fail.
    if (s.bytes.size() >= KVT_PTP_MGMT_HDR_LEN + 4) {
        const uint8_t *t = s.bytes.data() + KVT_PTP_MGMT_HDR_LEN;
        const uint16_t n = static_cast<uint16_t>(s.bytes.size() - KVT_PTP_MGMT_HDR_LEN);
        a.tlvType = kvt_PtpWireGet16(t);
        a.lengthField = kvt_PtpWireGet16(t + 2);
        if (a.tlvType == KVT_PTP_TLV_MANAGEMENT) {
            a.id = kvt_PtpWireGet16(t + 4);
            // The data starts behind the managementId and ends where lengthField says, counted
            // from offset 4. A lengthField of 22 gives bytes 6 to 25, the 20 bytes of
            // DEFAULT_DATA_SET.
            a.data.assign(t + 6, t + 4 + a.lengthField);
        } else {
            uint32_t mid = 0;
            char text[256] = {};
            // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
            // returns void.
            EXPECT_NE(kvt_PtpV2MgmtErrorStatusTlvUnpack(t, n, &a.errorId, &mid, text, sizeof text), 0);
            a.id = static_cast<uint16_t>(mid);
            a.text = text;
        }
    }
    return a;
}

// One clock with one port and, by default, one multicast stream, whose sends are captured by
// kvt_TestTx instead of reaching a network. ask() pushes a request through the receive path and
// returns what was captured. Derived fixtures change the clock record through clockRecordAdjust(),
// leave out the stream, or add a second port after this SetUp().
class PtpMgmt : public kvt_TestPtpClockFixture {
protected:
    kvt_PtpPortHandleT ph = 0;
    kvt_PtpStreamHandleT sh = 0;
    kvt_PtpPortS *p = nullptr;
    kvt_PtpStreamS *s = nullptr;
    std::vector<Answer> all; /* every answer sent over the test */

    // Asked once during SetUp(). A fixture that returns false gets a port without the multicast
    // stream, and then s stays null and sh stays 0.
    virtual bool withMulticastStream() const { return true; }

    // The order matters: the clock comes from the base fixture, the port needs the clock, and the
    // stream needs the port handle. The port is set ACTIVE last.
    void SetUp() override
    {
        kvt_TestPtpClockFixture::SetUp();
        // A fatal assertion in the base SetUp() leaves only that function, so its outcome is
        // checked here before the clock is used.
        if (HasFatalFailure() || IsSkipped())
            return;
        // The captured messages and the statistics outlive a single test. Clearing them lets the
        // tests compare exact totals, such as 5 refused writes.
        kvt_TestTx::instance().clear();
        kvt_PtpMgmtStatsClear();
        kvt_PtpPortCreateS pc = kvt_TestPortRecord(1);
        // Set in the record before the port is created, so that whatever the port sends lands in
        // the capture.
        pc.txMsgFn = kvt_TestTx::fn;
        ph = portCreate(pc);
        p = port(ph);
        ASSERT_NE(p, nullptr);
        if (withMulticastStream()) {
            kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph, 1);
            sc.destAddr = MCAST;
            sh = streamCreate(sc);
            s = stream(sh);
            ASSERT_NE(s, nullptr);
        }
        // The state is written directly, under the clock lock. Tests start from ACTIVE, and the
        // one on refused writes uses it to show that a refused DISABLE_PORT had no effect.
        Lock l(clock);
        p->operState = KVT_PTP_PORT_OPER_ACTIVE;
    }

    // Replaces the whole policy of clock 0, so each call also resets the list of sources. An empty
    // list admits every source: the tests that call policy(true) still get answers for MANAGER.
    // Without a call the clock keeps its default, which refuses writes.
    void policy(bool write, std::vector<kvt_PtpPortAddressS> allowed = {})
    {
        kvt_PtpMgmtPolicyS pol{};
        pol.networkWriteEnable = write ? KVT_TRUE : KVT_FALSE;
        pol.allowedSourceCount = static_cast<uint32_t>(allowed.size());
        for (size_t i = 0; i < allowed.size(); ++i)
            pol.allowedSource[i] = allowed[i];
        ASSERT_EQ(kvt_PtpMgmtPolicySet(0, &pol), KVT_OK);
    }

    /* One request through the receive path; the answers it caused. */
    std::vector<Answer> ask(const Request &r, const kvt_PtpPortAddressS &src = MANAGER,
                            kvt_PtpPortHandleT onPort = 0)
    {
        // Emptied before each request, so what is found afterwards was caused by this request
        // alone. It also means a caller has to look at the captured messages before it asks again.
        kvt_TestTx::instance().clear();
        kvt_PtpTaskMsgS m = kvt_TestRecvMsg(build(r), onPort, src, MCAST);
        {
            // The receive path runs with the clock lock held. ask() takes the lock itself, so the
            // tests call it outside their own locked sections.
            Lock l(clock);
            EXPECT_EQ(kvt_PtpTaskMsgRecvPkt(clock, &m), KVT_OK);
        }
        std::vector<Answer> out;
        // Filters by message type, so anything else the clock sends meanwhile does not count as an
        // answer.
        for (const kvt_TestSent &sent : kvt_TestTx::instance().of(KVT_PTP_V2_MSG_MANAGEMENT))
            out.push_back(decode(sent));
        all.insert(all.end(), out.begin(), out.end());
        return out;
    }

    /* The request n times; how many were refused as out of range. */
    uint32_t refusedOf(const Request &r, uint32_t n)
    {
        uint32_t refused = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const std::vector<Answer> a = ask(r);
            // A request counts only when it got exactly one answer and that answer is WRONG_VALUE;
            // the comparison adds 0 or 1. Silence, a second answer or another error leaves the
            // total below n.
            refused += a.size() == 1 && a[0].errorId == KVT_PTP_MGMT_ERR_WRONG_VALUE;
        }
        return refused;
    }

    // For requests that must get exactly one answer. A wrong count is recorded as a failure but
    // the test goes on; with no answer at all the caller receives an empty Answer, whose errorId
    // is 0 and whose data has no bytes to index.
    Answer askOne(const Request &r)
    {
        const std::vector<Answer> a = ask(r);
        EXPECT_EQ(a.size(), 1u);
        return a.empty() ? Answer{} : a[0];
    }
};

// A GET with no dataField, so lengthField is 2. Rows that want data in a GET add it through
// with().
Request get(uint16_t id, kvt_PtpPortIdentityS target = wildcard())
{
    Request r;
    r.id = id;
    r.target = target;
    return r;
}

// The data is the dataField as it goes on the wire, pad included: a one-byte member is written as
// {100, 0}, which keeps lengthField even at 4. An odd lengthField would get no answer.
Request set(uint16_t id, std::vector<uint8_t> data, kvt_PtpPortIdentityS target = wildcard())
{
    Request r;
    r.action = KVT_PTP_MGMT_SET;
    r.id = id;
    r.data = std::move(data);
    r.target = target;
    return r;
}

// Differs from set() in its action and in the answer it brings: an ACKNOWLEDGE where a GET or SET
// is met with a RESPONSE.
Request command(uint16_t id, std::vector<uint8_t> data = {}, kvt_PtpPortIdentityS target = wildcard())
{
    Request r;
    r.action = KVT_PTP_MGMT_COMMAND;
    r.id = id;
    r.data = std::move(data);
    r.target = target;
    return r;
}

/* ---- GET answers --------------------------------------------------------------------------------- */

TEST_F(PtpMgmt, GetAnswersCarryTheClockAndPortData)
{
    {
        // The values differ from one another, 111 and 122 for the two priorities for instance, so
        // that members packed in the wrong order show up. The block ends the lock before askOne()
        // takes it again.
        Lock l(clock);
        clock->defaultDS.priority1 = 111;
        clock->defaultDS.priority2 = 122;
        clock->defaultDS.domainNumber = 0;
        clock->currentDS.stepsRemoved = 3;
        clock->timePropertiesDS.currentUtcOffset = 37;
        clock->timePropertiesDS.timeSource = 0x20;
        clock->parentDS.grandmasterPriority1 = 7;
        s->config.logAnnounceInterval = 2;
        s->config.announceReceiptTimeout = 4;
        s->config.logSyncInterval = -3;
    }
    // dataLen is the size of the dataField without the managementId. The byte list checks chosen
    // offsets only, so a row need not spell out members the test has not set.
    struct Row {
        uint16_t id;
        uint16_t dataLen;
        std::vector<std::pair<size_t, uint8_t>> bytes; /* offset in the dataField, value */
    };
    // Two rows in detail. DEFAULT_DATA_SET: bytes 2 and 3 give one port, 4 and 9 the priorities,
    // 10 on the clock identity, 18 the domain. PORT_DATA_SET: bytes 0 to 7 are the identity, 8 and
    // 9 port number 1, 20 the announce interval 2, 21 the timeout 4, and 22 the sync interval -3,
    // which is 0xFD as a byte.
    const Row rows[] = {
        {KVT_PTP_MGMT_ID_DEFAULT_DATA_SET, 20, {{2, 0}, {3, 1}, {4, 111}, {9, 122}, {10, 0x00}, {11, 0x11}, {18, 0}}},
        {KVT_PTP_MGMT_ID_CURRENT_DATA_SET, 18, {{0, 0}, {1, 3}}},
        {KVT_PTP_MGMT_ID_PARENT_DATA_SET, 32, {{18, 7}}},
        {KVT_PTP_MGMT_ID_TIME_PROPERTIES_DATA_SET, 4, {{0, 0}, {1, 37}, {3, 0x20}}},
        {KVT_PTP_MGMT_ID_PORT_DATA_SET, 26, {{0, 0x00}, {1, 0x11}, {8, 0}, {9, 1}, {20, 2}, {21, 4}, {22, 0xFD}, {23, 1}, {25, 2}}},
        {KVT_PTP_MGMT_ID_PRIORITY1, 2, {{0, 111}, {1, 0}}},
        {KVT_PTP_MGMT_ID_PRIORITY2, 2, {{0, 122}}},
        {KVT_PTP_MGMT_ID_DOMAIN, 2, {{0, 0}}},
        {KVT_PTP_MGMT_ID_SLAVE_ONLY, 2, {{0, 0}}},
        {KVT_PTP_MGMT_ID_VERSION_NUMBER, 2, {{0, 2}}},
        {KVT_PTP_MGMT_ID_NULL_MANAGEMENT, 0, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.id);
        const Answer a = askOne(get(row.id));
        EXPECT_EQ(a.header.messageType, KVT_PTP_V2_MSG_MANAGEMENT);
        EXPECT_EQ(a.header.sequenceId, 77);
        EXPECT_EQ(a.header.controlField, 0);
        EXPECT_EQ(a.header.logMessageInterval, 0x7F);
        // The length in the header has to match the bytes really sent, which ties the length
        // setting to the packing of the TLV.
        EXPECT_EQ(a.header.messageLength, a.bytes.size());
        EXPECT_EQ(memcmp(a.header.sourcePortIdentity.clockIdentity, OWN_ID, 8), 0);
        EXPECT_EQ(a.header.sourcePortIdentity.portNumber, 1);
        EXPECT_EQ(a.body.actionField, KVT_PTP_MGMT_RESPONSE);
        EXPECT_EQ(memcmp(&a.body.targetPortIdentity, &a.body.targetPortIdentity, 0), 0);
        EXPECT_EQ(a.body.targetPortIdentity.portNumber, 3); /* the requester */
        EXPECT_EQ(a.body.boundaryHops, 0);
        EXPECT_EQ(a.tlvType, KVT_PTP_TLV_MANAGEMENT);
        EXPECT_EQ(a.id, row.id);
        // The managementId is counted as well: PARENT_DATA_SET with 32 bytes of data has
        // lengthField 34, and NULL_MANAGEMENT with none has 2.
        EXPECT_EQ(a.lengthField, row.dataLen + 2);
        // Fatal on purpose, since the loop below indexes the data by offset.
        ASSERT_EQ(a.data.size(), row.dataLen);
        for (const auto &[off, v] : row.bytes)
            EXPECT_EQ(a.data[off], v) << "offset " << off;
        /* Answered on the multicast stream, to its destination. */
        EXPECT_EQ(a.info.streamHandle, sh);
    }
}

/* ---- The request table ------------------------------------------------------------------------------ */

struct TableRow {
    const char *name;
    Request req;
    // 0 means the request must be ignored in silence; the remaining columns are then not looked
    // at.
    int answers;            /* answers sent */
    uint32_t errorId;       /* 0: a data answer */
    // Has to be set in each row with an errorId, because the answer's text is compared with it.
    // Data rows leave it null.
    const char *text;       /* error text */
    std::vector<uint8_t> data = {}; /* exact dataField of a data answer (checked when not empty) */
};

// Applies an edit to a copy of a request, so that a row can deviate in one field inside the
// initializer list.
Request with(Request r, const std::function<void(Request &)> &f)
{
    f(r);
    return r;
}

// Sends each row's request in turn and checks the single answer, or the silence, it must cause.
// The rows share one clock and run in order, so a SET is seen by the rows after it: PRIORITY1 is
// read as 128 before a later row sets it to 100, and the sync interval is read as 0 before it
// becomes 0xFF, that is -1.
TEST_F(PtpMgmt, RequestTable)
{
    // Needed first. With writes off, the SET and COMMAND rows would be answered by the policy's
    // own refusal and never reach the checks of values, lengths and ports they are about.
    policy(true);
    {
        Lock l(clock);
        clock->defaultDS.priority1 = 128;
    }
    const kvt_PtpPortIdentityS port1 = own(1);
    const kvt_PtpPortIdentityS port9 = own(9);
    // This clock's identity with the last byte inverted: a well-formed address that belongs to
    // some other clock.
    kvt_PtpPortIdentityS stranger = own(1);
    stranger.clockIdentity[7] ^= 0xFF;
    // The error ids are those of IEEE 1588: 2 no such id, 3 wrong length, 4 wrong value, 5 not
    // settable, 6 not supported, 0xFFFE general error. The numbers are written out instead of the
    // constants, so a changed constant shows up here. A new row that changes the clock has to go
    // behind the rows that read the old value.
    const std::vector<TableRow> rows = {
        {"NULL GET", get(0), 1, 0, nullptr, {}},
        {"NULL COMMAND acknowledged", command(0), 1, 0, nullptr, {}},
        {"NULL GET lengthField 4", with(get(0), [](Request &r) { r.data = {0, 0}; }), 1, 3, "Invalid TLV Length"},
        {"NULL GET to a port no port has", get(0, port9), 1, 0xFFFE, "targetPortIdentity not found"},
        {"CLOCK_DESCRIPTION SET", set(1, {}), 1, 6, "Invalid Action for Management ID"},
        {"FAULT_LOG GET", get(6), 1, 6, "Unsupported Management ID"},
        {"FAULT_LOG_RESET", command(7), 1, 6, "Fault log operations not supported"},
        {"NVS save", command(3), 1, 6, "Non-volatile storage not supported"},
        {"CURRENT_DATA_SET to port 1", get(0x2001, port1), 1, 4, "Invalid targetPortIdentity"},
        {"CURRENT_DATA_SET SET", set(0x2001, {}), 1, 6, "Invalid action value"},
        {"PARENT_DATA_SET with data", with(get(0x2002), [](Request &r) { r.data = {0, 0}; }), 1, 3, "Invalid TLV length"},
        {"PORT_DATA_SET port 9", get(0x2004, port9), 1, 4, "GET port data set error: invalid port number"},
        {"PORT_DATA_SET port 0 is port 1", get(0x2004, own(0)), 1, 0, nullptr},
        {"DEFAULT_DATA_SET GET with a dataField of its size", with(get(0x2000), [](Request &r) { r.data.assign(20, 0); }),
         1, 0, nullptr},
        {"PRIORITY1 GET with a member-sized dataField", with(get(0x2005), [](Request &r) { r.data = {9, 9}; }), 1, 0,
         nullptr, {128, 0}},
        {"TIME GET", with(get(0x200F), [](Request &r) { r.data.assign(10, 0); }), 1, 0, nullptr},
        {"PRIORITY1 SET", set(0x2005, {100, 0}), 1, 0, nullptr, {100, 0}},
        {"PRIORITY1 SET lengthField 6", set(0x2005, {100, 0, 0, 0}), 1, 3, "Invalid TLV Length"},
        {"PRIORITY1 COMMAND", command(0x2005), 1, 6, "Unsupported Action for TLV"},
        {"DEFAULT_DATA_SET SET refused", set(0x2000, std::vector<uint8_t>(20, 0)), 1, 5,
         "DEFAULT_DATA_SET is not settable"},
        {"DEFAULT_DATA_SET GET with data", with(get(0x2000), [](Request &r) { r.data = {0, 0}; }), 1, 3,
         "Invalid TLV Length"},
        {"LOG_SYNC_INTERVAL GET to all ports", get(0x200B), 1, 4, "Invalid targetPortIdentity"},
        {"LOG_SYNC_INTERVAL GET port 1", get(0x200B, port1), 1, 0, nullptr, {0, 0}},
        {"LOG_SYNC_INTERVAL SET port 1", set(0x200B, {0xFF, 0}, port1), 1, 0, nullptr, {0xFF, 0}},
        {"LOG_SYNC_INTERVAL SET 100", set(0x200B, {100, 0}, port1), 1, 4, "Value out of range"},
        {"ANNOUNCE_RECEIPT_TIMEOUT SET 0", set(0x200A, {0, 0}, port1), 1, 4, "Value out of range"},
        {"VERSION_NUMBER SET", set(0x200C, {2, 0}), 1, 5, "SET Action Failed"},
        {"DISABLE_PORT with data", command(0x200E, {0, 0}), 1, 3, "Invalid data length"},
        {"ENABLE_PORT port 9", command(0x200D, {}, port9), 1, 4, "ENABLE command: invalid port number"},
        {"ENABLE_PORT GET", get(0x200D), 1, 6, "Invalid action value"},
        {"TIME to port 1", get(0x200F, port1), 1, 4, "Invalid port value"},
        {"TIME GET without data", get(0x200F), 1, 0, nullptr},
        {"TIME GET with 4 bytes", with(get(0x200F), [](Request &r) { r.data.assign(4, 0); }), 1, 3,
         "Invalid data length"},
        {"TIME SET short", set(0x200F, {0, 0}), 1, 3, "Invalid data length"},
        {"INITIALIZE key 1", command(5, {0, 1}), 1, 6, "Unsupported initialization key value"},
        {"INITIALIZE no key", command(5), 1, 3, "Invalid TLV length"},
        {"UTC_PROPERTIES GET", get(0x2011), 1, 0, nullptr},
        {"TRACEABILITY SET short", set(0x2012, {}), 1, 3, "Invalid TLV length"},
        {"UNICAST_NEGOTIATION_ENABLE GET", get(0x2014), 1, 0, nullptr, {0, 0}},
        {"PATH_TRACE_LIST", get(0x2015), 1, 6, "Path trace option not supported"},
        {"GRANDMASTER_CLUSTER_TABLE", get(0x2017), 1, 6, "Master cluster option not supported"},
        {"UNICAST_MASTER_TABLE all ports", get(0x2018), 1, 4, "Invalid targetPortIdentity"},
        {"UNICAST_MASTER_MAX_TABLE_SIZE", get(0x2019, port1), 1, 0, nullptr, {0, 8}},
        {"ACCEPTABLE_MASTER_TABLE", get(0x201A), 1, 6, "Acceptable master table option not supported"},
        {"ALTERNATE_MASTER", get(0x201D), 1, 6, "Alternate master option not supported"},
        {"ALTERNATE_TIME_OFFSET_NAME", get(0x201F), 1, 6, "Alternate timescale option not supported"},
        {"TC data set", get(0x4001), 1, 6, "Transparent clock data sets not supported"},
        {"DELAY_MECHANISM port 1", get(0x6000, port1), 1, 0, nullptr, {1, 0}},
        {"DELAY_MECHANISM SET", set(0x6000, {2, 0}, port1), 1, 5, "SET Action Failed"},
        /* The read-only port members: where they differ. */
        {"VERSION_NUMBER GET to all ports is port 1", get(0x200C), 1, 0, nullptr, {2, 0}},
        {"VERSION_NUMBER GET port 9", get(0x200C, port9), 1, 4, "Invalid targetPortIdentity"},
        {"VERSION_NUMBER COMMAND", command(0x200C), 1, 6, "Invalid action value"},
        {"VERSION_NUMBER GET with 4 bytes", with(get(0x200C), [](Request &r) { r.data.assign(4, 0); }), 1, 3,
         "Invalid TLV length"},
        {"UNICAST_MASTER_MAX_TABLE_SIZE all ports", get(0x2019), 1, 4, "Invalid targetPortIdentity"},
        {"UNICAST_MASTER_MAX_TABLE_SIZE SET", set(0x2019, {0, 9}, port1), 1, 6, "Invalid action value"},
        {"UNICAST_MASTER_MAX_TABLE_SIZE port 9", get(0x2019, port9), 1, 4, "Invalid targetPortIdentity"},
        {"DELAY_MECHANISM all ports", get(0x6000), 1, 4, "Invalid targetPortIdentity"},
        {"DELAY_MECHANISM SET to all ports", set(0x6000, {2, 0}), 1, 5, "SET Action Failed"},
        {"LOG_ANNOUNCE_INTERVAL GET port 1", get(0x2009, port1), 1, 0, nullptr, {1, 0}},
        {"ANNOUNCE_RECEIPT_TIMEOUT GET port 1", get(0x200A, port1), 1, 0, nullptr, {3, 0}},
        {"LOG_MIN_PDELAY_REQ_INTERVAL", get(0x6001), 1, 6, "PDelay measurements not supported"},
        {"unknown id", get(0x5123), 1, 2, "Unrecognized Management ID"},
        {"USER_DESCRIPTION SET bad length", set(0x0002, {200, 0}), 1, 3, "Invalid TLV length"},
        /* No answer. */
        {"RESPONSE", with(get(0x2000, port1), [](Request &r) { r.action = KVT_PTP_MGMT_RESPONSE; }), 0, 0, nullptr},
        {"ACKNOWLEDGE", with(get(0x2000, port1), [](Request &r) { r.action = KVT_PTP_MGMT_ACKNOWLEDGE; }), 0, 0, nullptr},
        {"RESPONSE of an unknown id", with(get(0x0006, port1), [](Request &r) { r.action = KVT_PTP_MGMT_RESPONSE; }), 0,
         0, nullptr},
        {"RESPONSE to all ports", with(get(0x2000), [](Request &r) { r.action = KVT_PTP_MGMT_RESPONSE; }), 0, 0, nullptr},
        {"action 5", with(get(0x2000), [](Request &r) { r.action = 5; }), 0, 0, nullptr},
        {"another clock", get(0x2000, stranger), 0, 0, nullptr},
        {"no TLV", with(get(0x2000), [](Request &r) { r.noTlv = true; }), 0, 0, nullptr},
        {"odd lengthField", with(get(0x2000), [](Request &r) { r.data = {0}; }), 0, 0, nullptr},
        {"lengthField past the message", with(get(0x2000), [](Request &r) { r.lengthFieldOverride = 40; }), 0, 0, nullptr},
        {"lengthField 0", with(get(0x2000), [](Request &r) { r.lengthFieldOverride = 0; }), 0, 0, nullptr},
        {"tlvType 3", with(get(0x2000), [](Request &r) { r.tlvType = 3; }), 0, 0, nullptr},
        {"portNumber 0xFFFE", get(0x2000, wildcard(0xFFFE)), 0, 0, nullptr},
        /* The table path bounds a NULL_MANAGEMENT TLV by the message: WRONG_LENGTH. */
        {"NULL lengthField past the message", with(get(0), [](Request &r) { r.lengthFieldOverride = 30; }), 1, 3,
         "Invalid TLV Length"},
    };
    for (const TableRow &row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<Answer> a = ask(row.req);
        // Fatal, because a[0] is used below. The first row with a wrong count therefore ends the
        // table, and the trace names that row.
        ASSERT_EQ(static_cast<int>(a.size()), row.answers);
        if (row.answers == 0)
            continue;
        // The action follows the request even when the answer is an error: a refused COMMAND still
        // comes back as ACKNOWLEDGE.
        EXPECT_EQ(a[0].body.actionField,
                  row.req.action == KVT_PTP_MGMT_COMMAND ? KVT_PTP_MGMT_ACKNOWLEDGE : KVT_PTP_MGMT_RESPONSE);
        EXPECT_EQ(a[0].id, row.req.id);
        if (row.errorId != 0) {
            EXPECT_EQ(a[0].tlvType, KVT_PTP_TLV_MANAGEMENT_ERROR_STATUS);
            EXPECT_EQ(a[0].errorId, row.errorId);
            EXPECT_EQ(a[0].text, row.text);
        } else {
            EXPECT_EQ(a[0].tlvType, KVT_PTP_TLV_MANAGEMENT);
            // Data answers are padded to an even length, also for members of a single byte.
            EXPECT_EQ(a[0].lengthField % 2, 0);
            if (!row.data.empty()) {
                EXPECT_EQ(a[0].data, row.data);
            }
        }
    }
}

TEST_F(PtpMgmt, ErrorAnswerIsByteExact)
{
    // A request that is refused whatever its target or data, with a text of odd length: the count
    // byte and the text together are even, so no pad gets in the way of the comparison.
    const Answer a = askOne(get(0x6001));
    const std::vector<uint8_t> tlv(a.bytes.begin() + KVT_PTP_MGMT_HDR_LEN, a.bytes.end());
    const std::string text = "PDelay measurements not supported"; /* 33 characters: no pad */
    // lengthField is 8 + 1 + 33 = 42: two bytes of error id, two of management id, four zero
    // bytes, the text's count byte and the text. With the type and the length in front the TLV
    // takes 46 bytes.
    std::vector<uint8_t> expect = {0x00, 0x02, 0x00, static_cast<uint8_t>(8 + 1 + text.size()), 0x00, 0x06, 0x60, 0x01,
                                   0, 0, 0, 0, static_cast<uint8_t>(text.size())};
    expect.insert(expect.end(), text.begin(), text.end());
    EXPECT_EQ(tlv, expect);
    /* Header: management, version 2, the requester's sequence and domain, multicast answer. */
    EXPECT_EQ(a.bytes[0] & 0x0F, 13);
    EXPECT_EQ(a.bytes[1] & 0x0F, 2);
    EXPECT_EQ(kvt_PtpWireGet16(a.bytes.data() + 2), a.bytes.size());
    // The flag field is zero, so the unicast flag is clear on an answer sent by multicast.
    EXPECT_EQ(kvt_PtpWireGet16(a.bytes.data() + 6), 0);
    // The action sits at 46: the common header is 34 bytes, the target port identity takes 10, and
    // the two hop counts are bytes 44 and 45.
    EXPECT_EQ(a.bytes[46] & 0x0F, KVT_PTP_MGMT_RESPONSE);
}

/* USER_DESCRIPTION in the table handlers' form, called as the table path
 * would call a handler. */
TEST_F(PtpMgmt, UserDescriptionTableHandler)
{
    /* A TLV {type, lengthField, id 0x0002, data}; lengthField from the data
     * unless given. */
    auto tlv = [](std::vector<uint8_t> data, int lengthField = -1) {
        // Only the TLV, with no message header in front, since the handler is given just that. An
        // explicit lengthField lets a case disagree with its real size.
        std::vector<uint8_t> t(6 + data.size(), 0);
        kvt_PtpWirePut16(t.data(), KVT_PTP_TLV_MANAGEMENT);
        kvt_PtpWirePut16(t.data() + 2, static_cast<uint16_t>(lengthField >= 0 ? lengthField : 2 + data.size()));
        kvt_PtpWirePut16(t.data() + 4, KVT_PTP_MGMT_ID_USER_DESCRIPTION);
        std::copy(data.begin(), data.end(), t.begin() + 6);
        return t;
    };
    const char *before = nullptr;
    kvt_PtpNodeDescriptionGet(nullptr, nullptr, nullptr, &before);
    // The description belongs to the node and not to this clock, so it would leak into other
    // tests. The text is copied at once because the pointer refers to storage the setter may
    // change, and it is put back at the end.
    const std::string kept = before != nullptr ? before : "";
    const std::string desc = "rack 4 slot 2"; /* 13 characters: 14 bytes of PTPText */
    const std::string longDesc(200, 'x');
    // Each case sets the description, calls the handler directly and looks at the bytes it left.
    // For an error case the text is not compared.
    struct Case {
        const char *name;
        std::string description;
        uint32_t action;
        std::vector<uint8_t> request;
        uint16_t room;
        uint16_t errorId; /* 0: a data answer */
        std::string text; /* the answer's text */
    };
    // In the case with little room the data answer would take 6 + 14 = 20 bytes and the buffer has
    // 16. An error status TLV with no text takes 12, so the refusal itself still fits.
    const std::vector<Case> cases = {
        {"GET", desc, KVT_PTP_MGMT_GET, tlv({}), 200, 0, desc},
        {"GET of an empty description", "", KVT_PTP_MGMT_GET, tlv({}), 200, 0, ""},
        {"GET of a long description: 128 characters", longDesc, KVT_PTP_MGMT_GET, tlv({}), 200, 0,
         longDesc.substr(0, 128)},
        {"SET: answered, nothing changes", desc, KVT_PTP_MGMT_SET, tlv({3, 'n', 'e', 'w'}), 200, 0, desc},
        {"COMMAND", desc, KVT_PTP_MGMT_COMMAND, tlv({}), 200, KVT_PTP_MGMT_ERR_NOT_SUPPORTED, ""},
        {"GET with data", desc, KVT_PTP_MGMT_GET, tlv({0, 0}), 200, KVT_PTP_MGMT_ERR_WRONG_LENGTH, ""},
        {"no room for the text", desc, KVT_PTP_MGMT_GET, tlv({}), 16, KVT_PTP_MGMT_ERR_RESPONSE_TOO_BIG, ""},
        {"action 7", desc, 7, tlv({}), 200, KVT_PTP_MGMT_ERR_NOT_SUPPORTED, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(kvt_PtpNodeDescriptionSet(nullptr, nullptr, nullptr, c.description.c_str()), KVT_OK);
        // Filled with a value other than zero, so that a pad byte the handler forgets to write is
        // noticed.
        std::vector<uint8_t> resp(c.room, 0xEE);
        const uint16_t n =
            kvt_PtpV2MgmtTlvUserDescrHandle(p, &c.action, c.request.data(), static_cast<uint16_t>(c.request.size()),
                                            resp.data(), static_cast<uint16_t>(resp.size()));
        ASSERT_GE(n, 6);
        ASSERT_LE(n, resp.size());
        EXPECT_EQ(n % 2, 0) << "a TLV of even length";
        // The return value is the whole TLV, while lengthField leaves out the type and the length
        // itself, hence the difference of 4.
        EXPECT_EQ(kvt_PtpWireGet16(resp.data() + 2), n - 4) << "lengthField";
        if (c.errorId != 0) {
            uint32_t errorId = 0, id = 0;
            char text[64] = {};
            EXPECT_NE(kvt_PtpV2MgmtErrorStatusTlvUnpack(resp.data(), n, &errorId, &id, text, sizeof text), 0);
            EXPECT_EQ(errorId, c.errorId);
            EXPECT_EQ(id, KVT_PTP_MGMT_ID_USER_DESCRIPTION);
            continue;
        }
        EXPECT_EQ(kvt_PtpWireGet16(resp.data()), KVT_PTP_TLV_MANAGEMENT);
        EXPECT_EQ(kvt_PtpWireGet16(resp.data() + 4), KVT_PTP_MGMT_ID_USER_DESCRIPTION);
        ASSERT_EQ(resp[6], c.text.size());
        EXPECT_EQ(std::string(resp.begin() + 7, resp.begin() + 7 + static_cast<long>(c.text.size())), c.text);
        // The count byte and the text, rounded up to even. 13 characters give 15 & ~1 = 14 and n =
        // 20; 128 give 130 and n = 136; an empty text gives 2 and n = 8.
        EXPECT_EQ(n, 6 + ((1 + c.text.size() + 1) & ~size_t{1}));
        // An even text plus its count byte is odd, so one pad follows: for 128 characters it is
        // byte 135. An odd text needs none.
        if ((c.text.size() & 1) == 0) {
            EXPECT_EQ(resp[7 + c.text.size()], 0) << "the pad";
        }
    }
    // Read back after the loop, whose later cases all use desc, so the SET of "new" has to have
    // left it as it was.
    const char *user = nullptr;
    kvt_PtpNodeDescriptionGet(nullptr, nullptr, nullptr, &user);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(std::string(user), desc) << "a SET changes nothing";

    /* A RESPONSE is only traced, however its text length lies; read within
     * the bytes given (exact-size copies under the sanitizers). */
    const uint32_t response = KVT_PTP_MGMT_RESPONSE;
    // The four inputs are a text that fits, a count of 200 with one character behind it, a
    // lengthField of 300 on a 6-byte TLV, and a lengthField of 0. Each has to return 0, meaning
    // nothing was written as an answer.
    for (const std::vector<uint8_t> &r : {tlv({3, 'a', 'b', 'c'}), tlv({200, 'a'}), tlv({}, 300), tlv({}, 0)}) {
        std::vector<uint8_t> resp(64, 0);
        EXPECT_EQ(kvt_PtpV2MgmtTlvUserDescrHandle(p, &response, r.data(), static_cast<uint16_t>(r.size()), resp.data(),
                                                  static_cast<uint16_t>(resp.size())),
                  0);
    }
    // A RESPONSE with no port and no buffers at all is accepted too, and gives no answer.
    EXPECT_EQ(kvt_PtpV2MgmtTlvUserDescrHandle(nullptr, &response, nullptr, 0, nullptr, 0), 0);
    // Puts back the description saved at the start, for the tests that run later in the same
    // process.
    kvt_PtpNodeDescriptionSet(nullptr, nullptr, nullptr, kept.c_str());
}

/* ---- Policy -------------------------------------------------------------------------------------------- */

TEST_F(PtpMgmt, NetworkWritesAreRefusedByDefault)
{
    // Read before any policy call of this test, so these are the values a new clock starts with:
    // writes off, and no list of sources.
    kvt_PtpMgmtPolicyS pol{};
    ASSERT_EQ(kvt_PtpMgmtPolicyGet(0, &pol), KVT_OK);
    EXPECT_EQ(pol.networkWriteEnable, KVT_FALSE);
    EXPECT_EQ(pol.allowedSourceCount, 0u);
    const uint8_t before = clock->defaultDS.priority1;
    // Five requests that would change the clock, covering SET and COMMAND and both target forms.
    // The policy answers them all alike, whatever the member, and the count of 5 below follows
    // from this list.
    const Request writes[] = {set(0x2005, {7, 0}), command(0x200E), set(0x2012, {1, 0}),
                              set(0x2018, {0, 0, 0, 0}, own(1)), command(5, {0, 0})};
    for (const Request &r : writes) {
        SCOPED_TRACE(r.id);
        const Answer a = askOne(r);
        EXPECT_EQ(a.errorId, KVT_PTP_MGMT_ERR_NOT_SETABLE);
        EXPECT_EQ(a.text, "Management write access disabled");
    }
    EXPECT_EQ(clock->defaultDS.priority1, before);
    // DISABLE_PORT was among the refused requests, so the port has to be ACTIVE still.
    EXPECT_EQ(p->operState, KVT_PTP_PORT_OPER_ACTIVE);
    kvt_PtpMgmtStatsS st{};
    kvt_PtpMgmtStatsGet(&st);
    EXPECT_EQ(st.writeRefused, 5u);
    /* A NULL_MANAGEMENT COMMAND changes nothing and is still answered. */
    EXPECT_EQ(askOne(command(0)).body.actionField, KVT_PTP_MGMT_ACKNOWLEDGE);
    /* Reads are served. */
    EXPECT_EQ(askOne(get(0x2005)).data[0], before);
}

TEST_F(PtpMgmt, SetPriority1WhenWritesAreAllowed)
{
    policy(true);
    const Answer a = askOne(set(0x2005, {42, 0}));
    EXPECT_EQ(a.body.actionField, KVT_PTP_MGMT_RESPONSE);
    EXPECT_EQ(a.data, (std::vector<uint8_t>{42, 0}));
    EXPECT_EQ(clock->defaultDS.priority1, 42);
    // A SET reaches both the running data set and the configuration record the clock keeps, so the
    // two do not drift apart.
    EXPECT_EQ(clock->config.defaultDS.priority1, 42);
    // A second request reads the value back, which shows that the SET's answer was not merely an
    // echo of its own data.
    EXPECT_EQ(askOne(get(0x2005)).data[0], 42);
    /* The identity never comes from the wire: unchanged by member SETs. */
    EXPECT_EQ(memcmp(clock->defaultDS.clockIdentity, OWN_ID, 8), 0);
}

class PtpMgmtStrictProfile : public PtpMgmt {
protected:
    // Takes effect through the base SetUp(), which means a derived fixture needs no SetUp() of its
    // own to change the clock record.
    void clockRecordAdjust(kvt_PtpClockCreateS &cc) override
    {
        cc.profile = 2; /* G.8265.1: domains 4..23 */
        cc.defaultDS.domainNumber = 4;
    }
};

// A member SET has to pass the same range checks as the application's setters. Domain 200 lies
// outside 4 to 23, so the request is refused with WRONG_VALUE and the clock stays in domain 4.
TEST_F(PtpMgmtStrictProfile, MemberValuesPassTheSettersChecks)
{
    policy(true);
    const uint8_t domain = clock->defaultDS.domainNumber;
    /* The request goes on the clock's domain; 200 is outside the profile's range. */
    Request r = set(0x2007, {200, 0});
    std::vector<uint8_t> bytes = build(r);
    // Byte 4 of the PTP header is the domainNumber. The built request carries 0, and the clock
    // works in domain 4, so the byte is patched before the message is handed over.
    bytes[4] = domain;
    kvt_TestTx::instance().clear();
    kvt_PtpTaskMsgS m = kvt_TestRecvMsg(bytes, ph, MANAGER, MCAST);
    {
        Lock l(clock);
        EXPECT_EQ(kvt_PtpTaskMsgRecvPkt(clock, &m), KVT_OK);
    }
    const auto sent = kvt_TestTx::instance().of(KVT_PTP_V2_MSG_MANAGEMENT);
    ASSERT_EQ(sent.size(), 1u);
    const Answer a = decode(sent[0]);
    EXPECT_EQ(a.errorId, KVT_PTP_MGMT_ERR_WRONG_VALUE);
    EXPECT_EQ(a.text, "Value out of range");
    EXPECT_EQ(clock->defaultDS.domainNumber, domain);
}

TEST_F(PtpMgmt, AllowListDropsOtherSourcesUnanswered)
{
    // The list is independent of the write switch: with writes off, the listed source still gets
    // its GET answered, and a source that is not listed gets silence instead of an error.
    policy(false, {MANAGER});
    EXPECT_EQ(ask(get(0x2000), OTHER).size(), 0u);
    EXPECT_EQ(ask(get(0x2000), MANAGER).size(), 1u);
    kvt_PtpMgmtStatsS st{};
    kvt_PtpMgmtStatsGet(&st);
    // Read before the last request of this test, so it counts just the first one from OTHER.
    EXPECT_EQ(st.sourceRefused, 1u);
    /* A policy that does not check is refused and leaves the old one. */
    kvt_PtpMgmtPolicyS bad{};
    bad.allowedSourceCount = KVT_PTP_MGMT_ALLOWED_SOURCES_MAX + 1;
    EXPECT_EQ(kvt_PtpMgmtPolicySet(0, &bad), KVT_PARAMETER_INVALID);
    bad.allowedSourceCount = 1; /* an all-zero address */
    EXPECT_EQ(kvt_PtpMgmtPolicySet(0, &bad), KVT_PARAMETER_INVALID);
    bad.allowedSourceCount = 0;
    bad.networkWriteEnable = 2;
    EXPECT_EQ(kvt_PtpMgmtPolicySet(0, &bad), KVT_PARAMETER_INVALID);
    // After three refused policies the old list still applies. Had one of them been stored in
    // part, with a count of 0 for example, OTHER would be answered here.
    EXPECT_EQ(ask(get(0x2000), OTHER).size(), 0u);
}

/* ---- Room, no answers, malformed input ----------------------------------------------------------------------- */

TEST_F(PtpMgmt, AnswersArePackedAgainstTheRoomLeft)
{
    // Held for the whole test, since the TLV handler is called directly and not through ask().
    Lock l(clock);
    std::vector<uint8_t> req = build(get(0x2002));
    kvt_PtpV2MsgS msg{};
    kvt_PtpV2MsgHeaderUnpack(req.data(), &msg.header);
    kvt_PtpV2MsgDataMgmtUnpack(req.data() + KVT_PTP_V2_HEADER_LEN, &msg.body);
    // The PARENT_DATA_SET answer is 6 + 32 = 38 bytes, and the handler wants one byte more for a
    // possible pad. So 39 is the first size that works and 38 is still refused. The smallest, 12,
    // is exactly an error status TLV without text.
    for (uint16_t room : {12, 20, 38, 39, 40, 100}) {
        SCOPED_TRACE(room);
        std::vector<uint8_t> resp(room, 0xEE);
        // Starts at a value no room reaches, so a handler that forgets to set it fails the
        // comparison with room.
        uint16_t respLen = 0xFFFF;
        const uint16_t used = kvt_V2HandleManagementTLV(0xFFFF, &msg, req.data() + KVT_PTP_MGMT_HDR_LEN,
                                                        static_cast<uint16_t>(req.size() - KVT_PTP_MGMT_HDR_LEN),
                                                        resp.data(), room, p, &respLen);
        // The return value is the number of request bytes consumed, here the whole 6-byte TLV. It
        // is the same whether the answer fitted or was replaced by an error.
        EXPECT_EQ(used, 6);
        ASSERT_LE(respLen, room);
        if (room >= 39) { /* 6 + 32 and the pad byte kept */
            EXPECT_EQ(respLen, 38);
            EXPECT_EQ(kvt_PtpWireGet16(resp.data()), KVT_PTP_TLV_MANAGEMENT);
        } else {
            EXPECT_EQ(kvt_PtpWireGet16(resp.data()), KVT_PTP_TLV_MANAGEMENT_ERROR_STATUS);
            EXPECT_EQ(kvt_PtpWireGet16(resp.data() + 4), KVT_PTP_MGMT_ERR_RESPONSE_TOO_BIG);
        }
    }
    kvt_PtpMgmtStatsS st{};
    kvt_PtpMgmtStatsGet(&st);
    // One for each of the rooms 12, 20 and 38.
    EXPECT_EQ(st.tooBig, 3u);
}

TEST_F(PtpMgmt, TruncatedAndHostileMessagesAreBounded)
{
    /* Every cut of a valid request, and every lengthField, through the
     * receive path on an exact-size copy: nothing is read past the bytes. */
    const std::vector<uint8_t> full = build(set(0x2018, {2, 0, 1, 0, 1, 0, 4, 10, 0, 0, 7}, own(1)));
    // The range includes the empty message and the complete one. Each length gets a vector of
    // exactly that size, so that a read one byte too far leaves the allocation and the sanitizer
    // sees it.
    for (size_t n = 0; n <= full.size(); ++n) {
        std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
        // The header's length is made to agree with the cut, so the message is not turned away for
        // a mismatch and the parsers further in get to see it. Below 4 bytes there is no length
        // field to patch.
        if (cut.size() >= 4)
            kvt_PtpWirePut16(cut.data() + 2, static_cast<uint16_t>(cut.size()));
        // Comes before the lock of this round is taken, because ask() locks the clock itself.
        ask(get(0)); /* keeps the port busy with valid traffic too */
        kvt_PtpTaskMsgS m = kvt_TestRecvMsg(cut, ph, MANAGER, MCAST);
        Lock l(clock);
        // Input that is malformed is dropped, not reported as a failure of the receive call.
        EXPECT_EQ(kvt_PtpTaskMsgRecvPkt(clock, &m), KVT_OK);
    }
    Lock l(clock);
    // Steps of 97 sample the whole 16-bit range, and being odd they alternate between even and odd
    // values. The counter is 32 bits wide, so it can pass 0xFFFF and end the loop.
    for (uint32_t lf = 0; lf <= 0xFFFF; lf += 97) {
        std::vector<uint8_t> req = build(get(0x2000));
        kvt_PtpWirePut16(req.data() + KVT_PTP_MGMT_HDR_LEN + 2, static_cast<uint16_t>(lf));
        kvt_PtpV2MsgS msg{};
        kvt_PtpV2MsgHeaderUnpack(req.data(), &msg.header);
        kvt_PtpV2MsgDataMgmtUnpack(req.data() + KVT_PTP_V2_HEADER_LEN, &msg.body);
        std::vector<uint8_t> tlv(req.begin() + KVT_PTP_MGMT_HDR_LEN, req.end());
        std::vector<uint8_t> resp(KVT_PTP_MGMT_RESP_ROOM);
        uint16_t respLen = 0;
        const uint16_t used = kvt_V2HandleManagementTLV(0xFFFF, &msg, tlv.data(), static_cast<uint16_t>(tlv.size()),
                                                        resp.data(), static_cast<uint16_t>(resp.size()), p, &respLen);
        // The TLV is 6 bytes long, so the only lengthField that fits is 2. A sampled value such as
        // 0 is too small and 194 claims 198 bytes; a return of 0 means nothing was consumed.
        if (lf + 4 > tlv.size() || lf % 2 != 0 || lf < 2) {
            EXPECT_EQ(used, 0u) << lf;
        }
    }
}

/* A sender that floods the clock with malformed UNICAST_MASTER_TABLE SETs
 * gets a bounded number of lines printed; every one is counted. */
TEST_F(PtpMgmt, BurstOfMalformedTablesPrintsABoundedNumberOfLines)
{
    // The format string identifies the counter, so it has to be the same text as in the trace
    // call, conversions included.
    static const char *const MISSING = "UNICAST_MASTER_TABLE TLV data missing! Attempt to unpack %u of %u bytes.";
    uint64_t before = 0;
    // The count may already be above zero from earlier tests in the process, so the test works
    // with the difference. If the line was never traced, before keeps its 0.
    kvt_TraceRateCountGet(MISSING, &before, nullptr);
    policy(true);
    /* A table of one entry whose address is cut, and one whose entry head
     * is cut. */
    const std::vector<uint8_t> bodies[] = {{0, 0, 1, 0, 1, 0, 4, 10, 0, 0}, {0, 0, 1, 0, 1, 0}};
    constexpr int BURST = 2000;
    // The trace lines go to standard output. They are captured so that the printed ones can be
    // counted, and the capture ends before the first check.
    testing::internal::CaptureStdout();
    for (int i = 0; i < BURST; ++i)
        ask(set(0x2018, bodies[i % 2], own(1)));
    const std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (size_t at = out.find("UNICAST_MASTER_TABLE TLV data missing!"); at != std::string::npos;
         at = out.find("UNICAST_MASTER_TABLE TLV data missing!", at + 1))
        ++lines;
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 3 * KVT_TRACE_RATE_BURST + 3) << out.substr(0, 2000); /* three sites, one interval */
    uint64_t after = 0, suppressed = 0;
    ASSERT_TRUE(kvt_TraceRateCountGet(MISSING, &after, &suppressed));
    // Every SET of the burst is counted under this one format, printed or not, although the two
    // bodies are cut at different places.
    EXPECT_EQ(after - before, static_cast<uint64_t>(BURST));
    // At least the burst minus the printed lines must have been held back. It is a lower bound
    // because the lines counted above may come from more than one trace site.
    EXPECT_GE(suppressed, static_cast<uint64_t>(BURST) - lines);
}

/* A clock of a profile with narrow ranges: domainNumber 24..43,
 * announceReceiptTimeout 3..10. */
class PtpMgmtNarrowProfile : public PtpMgmt {
protected:
    void clockRecordAdjust(kvt_PtpClockCreateS &cc) override
    {
        cc.profile = KVT_PTP_PROFILE_G8275_1_V2;
        cc.defaultDS.domainNumber = 24;
    }
};

/* A flood of SETs outside the profile's ranges prints a bounded number of
 * lines, and uses none of the lines of the application's own calls: its
 * mistake with the same value is still said at once. */
TEST_F(PtpMgmtNarrowProfile, AFloodOfSetsOutsideTheRangeLeavesTheLocalLinesAlone)
{
    // format is the key under which the trace counts a line, and printed is the same line with its
    // numbers filled in, as it must appear when the application itself makes the mistake.
    struct Case {
        const char *what;
        uint16_t id;
        kvt_PtpPortIdentityS target;
        const char *format;
        const char *printed;
        std::function<kvt_StatusE()> localCall; /* the application's call with the same value */
    };
    // The value 2 lies below both ranges, 3 to 10 for the timeout and 24 to 43 for the domain. The
    // timeout belongs to a port, so its request names port 1; the domain belongs to the clock and
    // goes to all ports.
    const Case cases[] = {
        {"announceReceiptTimeout", 0x200A, own(1), "   (ERROR) anncReceiptTimeout(%d) outside profile range {%d,%d}.",
         "   (ERROR) anncReceiptTimeout(2) outside profile range {3,10}.",
         [] {
             uint8_t v = 2;
             return kvt_PtpProfileAnncReceiptTimeoutCheck(KVT_PTP_PROFILE_G8275_1_V2, KVT_TRUE, &v);
         }},
        {"domainNumber", 0x2007, wildcard(), "   (ERROR) domainNumber(%d) outside profile range {%d,%d}.",
         "   (ERROR) domainNumber(2) outside profile range {24,43}.",
         [] {
             uint8_t v = 2;
             return kvt_PtpProfileDomainNumberCheck(KVT_PTP_PROFILE_G8275_1_V2, KVT_TRUE, &v);
         }},
    };
    policy(true);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The request itself travels in domain 24, the clock's own, whatever value it tries to
        // set. In another domain it would not test the range check.
        const Request r = with(set(c.id, {2, 0}, c.target), [](Request &q) { q.domain = 24; });
        // The helper gets two ways to provoke the line: refusedOf() sends n requests through the
        // receive path, and localCall makes the same mistake as the application would.
        kvt_TestExpectBoundedFlood(
            c.format, c.printed, 200, [&](uint32_t n) { return refusedOf(r, n); }, c.localCall);
    }
}

/* A flood of SETs from the network whose values a profile's check refuses:
 * each SET is refused, but the check's line (a hook of the profile's row,
 * or the default data set check's own) is bounded in rate and every one
 * is counted; the application's own call with the same value still says
 * it, unbounded. The clock is of the fixture's profile, with the rows of
 * the profiles registered. */
class PtpMgmtProfileFlood : public PtpMgmt {
protected:
    // Profile and domain are stored at construction because clockRecordAdjust() reads them later,
    // while SetUp() creates the clock.
    PtpMgmtProfileFlood(kvt_PtpProfileE profile, uint8_t domain) : profile_(profile), domain_(domain) {}
    void SetUp() override
    {
        // Registered before the base SetUp(), so that the rows are in place when the clock is
        // created with one of these profiles.
        kvt_PtpProfilesRegister();
        PtpMgmt::SetUp();
    }
    void clockRecordAdjust(kvt_PtpClockCreateS &cc) override
    {
        cc.profile = profile_;
        cc.defaultDS.domainNumber = domain_;
    }

    // Like the cases of the narrow profile, but printed is a std::string, since some lines contain
    // a message name that is looked up at run time.
    struct Flood {
        const char *what;
        Request request;
        const char *format;
        std::string printed;                    /* the line as printed */
        std::function<kvt_StatusE()> localCall; /* the application's call with the same value */
    };
    // Runs each flood on a clock that accepts writes. Without policy(true) the SETs would be
    // answered with NOT_SETABLE, refusedOf() would count none, and the profile's checks would not
    // be reached.
    void floodOfSets(const std::vector<Flood> &floods)
    {
        policy(true);
        kvt_TraceLevelSet(KVT_TRACE_MOD_PTP, 1); /* the hooks' level-1 lines */
        for (const Flood &f : floods) {
            SCOPED_TRACE(f.what);
            // Puts the request into the fixture's domain, so the tests can list their requests
            // without repeating it.
            const Request r = with(f.request, [this](Request &q) { q.domain = domain_; });
            kvt_TestExpectBoundedFlood(
                f.format, f.printed, 200, [&](uint32_t n) { return refusedOf(r, n); }, f.localCall);
        }
    }

    kvt_PtpProfileE profile_;
    uint8_t domain_;
};

// TEST_F creates its fixture without arguments, so the profile and the domain are bound as
// template parameters here. The domain has to suit the profile, which is why the aliases below use
// 24 and 127 next to 0.
template <kvt_PtpProfileE PROFILE, uint8_t DOMAIN>
class PtpMgmtFloodOf : public PtpMgmtProfileFlood {
protected:
    PtpMgmtFloodOf() : PtpMgmtProfileFlood(PROFILE, DOMAIN) {}
};
using PtpMgmtDefaultProfileFlood = PtpMgmtFloodOf<KVT_PTP_PROFILE_DEFAULT_E2E, 0>;
using PtpMgmtG8275Flood = PtpMgmtFloodOf<KVT_PTP_PROFILE_G8275_1_V2, 24>;
using PtpMgmtC37Flood = PtpMgmtFloodOf<KVT_PTP_PROFILE_C37_238_2011, 0>;
using PtpMgmtSmpteFlood = PtpMgmtFloodOf<KVT_PTP_PROFILE_SMPTE, 127>;

/* The default data set check of the clock's own record with one member
 * replaced, as the application would call it. */
kvt_StatusE localDefaultDsCheck(const kvt_PtpClockS *clock, const std::function<void(kvt_PtpDefaultDS &)> &change)
{
    // Works on copies of the configuration and the data set, so the call can be repeated without
    // changing the clock.
    kvt_PtpClockCreateS cfg = clock->config;
    cfg.profileStrict = KVT_TRUE;
    kvt_PtpDefaultDS ds = clock->defaultDS;
    change(ds);
    // The check may correct a member and still return OK. Comparing the result with what was asked
    // turns such a correction into a refusal: slaveOnly TRUE with class 248 comes back with class
    // 255, differs, and gives KVT_PARAMETER_INVALID, just as the SET is refused.
    const kvt_PtpDefaultDS asked = ds;
    const kvt_StatusE status = kvt_PtpClockDefaultDsCheck(&cfg, &ds);
    return status != KVT_OK || memcmp(&ds, &asked, sizeof ds) != 0 ? KVT_PARAMETER_INVALID : KVT_OK;
}

/* SLAVE_ONLY TRUE on a clock of class 248: the check forces class 255 and
 * says so; the SET is refused, as it would change another member. */
TEST_F(PtpMgmtDefaultProfileFlood, SlaveOnlySetsSayTheForcedClassAtABoundedRate)
{
    // The line is said only when the class has to be changed. On a clock that is already of class
    // 255 there would be nothing to force and the flood would print nothing.
    ASSERT_NE(clock->defaultDS.clockQuality.clockClass, KVT_PTP_CLOCK_CLASS_SLAVE_ONLY);
    floodOfSets({
        {"SLAVE_ONLY", set(KVT_PTP_MGMT_ID_SLAVE_ONLY, {1, 0}), "   Forcing clockClass=%u for slaveOnly=TRUE.",
         "   Forcing clockClass=255 for slaveOnly=TRUE.",
         [this] { return localDefaultDsCheck(clock, [](kvt_PtpDefaultDS &ds) { ds.slaveOnly = KVT_TRUE; }); }},
    });
}

TEST_F(PtpMgmtG8275Flood, SetsTheProfileHooksRefuseAreSaidAtABoundedRate)
{
    // The message name is taken from the same function the trace line uses, so the expected text
    // follows a change of spelling.
    const std::string announce = kvt_PtpV2MsgTypeToStr(KVT_PTP_V2_MSG_ANNOUNCE);
    // One flood for each kind of hook: priority1 100 fails the data set check, which allows 128
    // alone, and announce interval 1 lies above the range -3 to 0. The interval belongs to a port
    // and is addressed to port 1.
    floodOfSets({
        {"PRIORITY1", set(KVT_PTP_MGMT_ID_PRIORITY1, {100, 0}),
         "   (ERROR) G.8275 priority1(%u) is invalid. Only allowed(%u)",
         "   (ERROR) G.8275 priority1(100) is invalid. Only allowed(128)",
         [this] { return localDefaultDsCheck(clock, [](kvt_PtpDefaultDS &ds) { ds.priority1 = 100; }); }},
        {"logAnnounceInterval", set(KVT_PTP_MGMT_ID_LOG_ANNOUNCE_INTERVAL, {1, 0}, own(1)),
         "   (ERROR) %s: %s Interval(%d) is invalid. Range {%d:%d}",
         "   (ERROR) G.8275.1: " + announce + " Interval(1) is invalid. Range {-3:0}",
         [this] {
             int8_t v = 1;
             return kvt_PtpProfileMsgIntervalCheck(profile_, KVT_TRUE, KVT_PTP_V2_MSG_ANNOUNCE, &v);
         }},
    });
}

TEST_F(PtpMgmtC37Flood, SetsTheProfileHooksRefuseAreSaidAtABoundedRate)
{
    const std::string sync = kvt_PtpV2MsgTypeToStr(KVT_PTP_V2_MSG_SYNC);
    // Interval -1 goes on the wire as the byte 0xFF and is read back as a signed value, so the
    // printed line has to say -1 and not 255.
    floodOfSets({
        {"PRIORITY2", set(KVT_PTP_MGMT_ID_PRIORITY2, {100, 0}),
         "   (ERROR) C37.238 2011 %s(%u) is invalid. Only allowed(%u)",
         "   (ERROR) C37.238 2011 priority2(100) is invalid. Only allowed(128)",
         [this] { return localDefaultDsCheck(clock, [](kvt_PtpDefaultDS &ds) { ds.priority2 = 100; }); }},
        {"logSyncInterval", set(KVT_PTP_MGMT_ID_LOG_SYNC_INTERVAL, {static_cast<uint8_t>(-1), 0}, own(1)),
         "   (ERROR) kvt_PtpC37p238MsgIntervalCheck: %s Interval = %d is invalid for power profile.",
         "   (ERROR) kvt_PtpC37p238MsgIntervalCheck: " + sync + " Interval = -1 is invalid for power profile.",
         [this] {
             int8_t v = -1;
             return kvt_PtpProfileMsgIntervalCheck(profile_, KVT_TRUE, KVT_PTP_V2_MSG_SYNC, &v);
         }},
    });
}

/* The media and utility rows check intervals against a table of theirs. */
TEST_F(PtpMgmtSmpteFlood, SetsTheProfileTableRefusesAreSaidAtABoundedRate)
{
    const std::string sync = kvt_PtpV2MsgTypeToStr(KVT_PTP_V2_MSG_SYNC);
    floodOfSets({
        {"logSyncInterval", set(KVT_PTP_MGMT_ID_LOG_SYNC_INTERVAL, {0, 0}, own(1)),
         "(ERROR) kvt_PtpSmpteMsgIntervalCheck: %s Interval = %d is invalid for SMPTE-2019 Profile.",
         "(ERROR) kvt_PtpSmpteMsgIntervalCheck: " + sync + " Interval = 0 is invalid for SMPTE-2019 Profile.",
         [this] {
             int8_t v = 0;
             return kvt_PtpProfileMsgIntervalCheck(profile_, KVT_TRUE, KVT_PTP_V2_MSG_SYNC, &v);
         }},
    });
}

// Without a multicast stream there is nowhere to multicast an answer to, so the clock replies to
// the requester's address. The inherited s is null in this fixture.
class PtpMgmtNoMulticast : public PtpMgmt {
protected:
    bool withMulticastStream() const override { return false; }
};

TEST_F(PtpMgmtNoMulticast, UnwantedMulticastIsCountedAndReportsAreRateLimited)
{
    // The requests follow each other quickly enough to fall into one report interval: all 50 are
    // counted, but just one report is made.
    for (int i = 0; i < 50; ++i) {
        const std::vector<Answer> a = ask(get(0x2000));
        ASSERT_EQ(a.size(), 1u);
        /* Answered to the requester's own address. */
        EXPECT_EQ(kvt_PtpPortAddressCompare(&a[0].info.destAddr, &MANAGER), 0);
    }
    kvt_PtpMgmtStatsS st{};
    kvt_PtpMgmtStatsGet(&st);
    EXPECT_EQ(st.unwantedMulticast, 50u);
    EXPECT_EQ(st.unwantedMulticastReports, 1u);
    /* A unicast request is not unwanted. */
    ask(with(get(0x2000), [](Request &r) { r.flags = KVT_PTP_FLAG_UNICAST; }));
    // ask() hands the message over with the multicast destination in this case as well, so it is
    // the unicast flag in the header that keeps the request out of the count.
    kvt_PtpMgmtStatsGet(&st);
    EXPECT_EQ(st.unwantedMulticast, 50u);
}

TEST_F(PtpMgmt, ResponsesAndAcknowledgesAreNeverAnswered)
{
    kvt_PtpMgmtStatsClear();
    for (uint32_t action : {KVT_PTP_MGMT_RESPONSE, KVT_PTP_MGMT_ACKNOWLEDGE}) {
        // Known, unsupported and unknown ids are mixed, since an unknown id must not bring an
        // error answer here either. Two clocks that answered each other's answers would never
        // stop.
        for (uint16_t id : {0x0000, 0x0001, 0x0006, 0x2000, 0x2004, 0x5555, 0xC401}) {
            Request r = get(id, own(1));
            r.action = action;
            // Ten bytes make lengthField 12, which is even and matches the message. The silence is
            // then due to the action and not to a malformed TLV.
            r.data = {1, 2, 3, 1, 4, 5, 6, 7, 0, 0};
            EXPECT_EQ(ask(r).size(), 0u) << action << " " << id;
        }
    }
    kvt_PtpMgmtStatsS st{};
    kvt_PtpMgmtStatsGet(&st);
    // Checked in addition to the empty capture: the clock itself must not count these messages as
    // answered.
    EXPECT_EQ(st.answered, 0u);
}

/* ---- Boundary clock ------------------------------------------------------------------------------------ */

class PtpMgmtTwoPorts : public PtpMgmt {
protected:
    kvt_PtpPortHandleT ph2 = 1;
    kvt_PtpStreamS *s2 = nullptr;
    kvt_PtpPortS *p2 = nullptr;

    void SetUp() override
    {
        PtpMgmt::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        kvt_PtpPortCreateS pc = kvt_TestPortRecord(2);
        pc.txMsgFn = kvt_TestTx::fn;
        ph2 = portCreate(pc);
        p2 = port(ph2);
        ASSERT_NE(p2, nullptr);
        kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph2, 2);
        sc.destAddr = MCAST;
        s2 = stream(streamCreate(sc));
        ASSERT_NE(s2, nullptr);
        Lock l(clock);
        // The states are set directly instead of being reached through Announce messages.
        // Forwarding depends on them, and the forwarding test looks at the resulting port state
        // before it starts.
        p2->operState = KVT_PTP_PORT_OPER_ACTIVE;
        s->state = KVT_PTP_STREAM_STATE_SLAVE;
        s2->state = KVT_PTP_STREAM_STATE_MASTER;
    }

    // Picks the captured messages that left through one port. This is what separates a forwarded
    // request from an answer, as both are MANAGEMENT messages.
    std::vector<kvt_TestSent> sentOn(kvt_PtpPortHandleT h)
    {
        std::vector<kvt_TestSent> out;
        for (const kvt_TestSent &x : kvt_TestTx::instance().of(KVT_PTP_V2_MSG_MANAGEMENT))
            if (x.info.portHandle == h)
                out.push_back(x);
        return out;
    }
};

TEST_F(PtpMgmtTwoPorts, MulticastRequestIsForwardedWithOneHopLessAndAnswered)
{
    // In IEEE 1588 numbering 9 is SLAVE and 6 is MASTER, the two states a port must be in here to
    // take part in forwarding. In another state the test would say nothing about it, so it is
    // skipped.
    if (kvt_GetV2PortState(p) != 9 && kvt_GetV2PortState(p) != 6)
        GTEST_SKIP() << "receiving port state " << kvt_GetV2PortState(p);
    Request r = get(0x2000);
    r.hops = 3;
    ask(r);
    const auto on2 = sentOn(ph2);
    ASSERT_EQ(on2.size(), 1u);
    const std::vector<uint8_t> req = build(r);
    std::vector<uint8_t> fwd = req;
    // boundaryHops is byte 45, right behind startingBoundaryHops. Only this byte may differ: it
    // goes from 3 to 2, while the starting value stays 3.
    fwd[45] = 2;
    EXPECT_EQ(on2[0].bytes, fwd); /* the request as received, boundaryHops 2 */
    const auto on1 = sentOn(ph);
    ASSERT_EQ(on1.size(), 1u); /* the answer */
    EXPECT_EQ(decode(on1[0]).body.actionField, KVT_PTP_MGMT_RESPONSE);

    /* boundaryHops 0: not forwarded, still answered. */
    r.hops = 0;
    ask(r);
    EXPECT_EQ(sentOn(ph2).size(), 0u);
    EXPECT_EQ(sentOn(ph).size(), 1u);

    /* A unicast request is never forwarded. */
    r.hops = 3;
    r.flags = KVT_PTP_FLAG_UNICAST;
    ask(r);
    EXPECT_EQ(sentOn(ph2).size(), 0u);

    /* Another clock's request: forwarded, not answered. */
    r.flags = 0;
    // The own identity with its highest bit inverted belongs to another clock, which may sit
    // behind the second port. That is why the request is passed on while this clock stays silent.
    r.target = own(1);
    r.target.clockIdentity[0] ^= 0x80;
    ask(r);
    EXPECT_EQ(sentOn(ph2).size(), 1u);
    EXPECT_EQ(sentOn(ph).size(), 0u);
}

// Sets the hop count to 0, so that a second captured message cannot be a forwarded copy. Without
// it, a test counting answers on two ports would count the request as well.
Request local(Request r)
{
    r.hops = 0; /* not forwarded */
    return r;
}

TEST_F(PtpMgmtTwoPorts, NullManagementToAllPortsIsAnsweredByEachPort)
{
    ask(local(get(0)));
    // One request that arrives on the first port yields an answer on each port, and each answer
    // names its own port as the source.
    const auto a1 = sentOn(ph), a2 = sentOn(ph2);
    ASSERT_EQ(a1.size(), 1u);
    ASSERT_EQ(a2.size(), 1u);
    EXPECT_EQ(decode(a1[0]).header.sourcePortIdentity.portNumber, p->portDS.portIdentity.portNumber);
    EXPECT_EQ(decode(a2[0]).header.sourcePortIdentity.portNumber, p2->portDS.portIdentity.portNumber);
    // Two data bytes make lengthField 4, which NULL_MANAGEMENT does not allow. The refusal is
    // given by each port too, just as the good answer is.
    Request bad = local(get(0));
    bad.data = {0, 0};
    ask(bad);
    ASSERT_EQ(sentOn(ph).size(), 1u);
    ASSERT_EQ(sentOn(ph2).size(), 1u);
    EXPECT_EQ(decode(sentOn(ph2)[0]).text, "Invalid TLV Length");
}

TEST_F(PtpMgmtTwoPorts, CommandsActOnEveryPortOrOne)
{
    policy(true);
    // The command arrives on port 1 and names port 2, so the target decides which port is disabled
    // and not the port that received it.
    EXPECT_EQ(askOne(local(command(0x200E, {}, own(2)))).body.actionField, KVT_PTP_MGMT_ACKNOWLEDGE);
    EXPECT_EQ(p2->operState, KVT_PTP_PORT_OPER_DISABLED);
    EXPECT_EQ(p->operState, KVT_PTP_PORT_OPER_ACTIVE);
    // Addressed to all ports. askOne() also checks that the command is acknowledged once for the
    // whole clock, where NULL_MANAGEMENT is answered by each port.
    askOne(local(command(0x200E)));
    EXPECT_EQ(p->operState, KVT_PTP_PORT_OPER_DISABLED);
}

/* ---- Unicast master table over management ----------------------------------------------------------------- */

class PtpMgmtUnicast : public PtpMgmt {
protected:
    void SetUp() override
    {
        PtpMgmt::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        Lock l(clock);
        // NegotiationEnableAnswersTheFlag depends on this start value: its first GET expects {1,
        // 0}, while the request table, run without this fixture, expects {0, 0}.
        p->config.unicastNegotiation.enabled = KVT_TRUE;
    }
};

// Builds the dataField of UNICAST_MASTER_TABLE: the query interval, a two-byte entry count, then
// for each entry two bytes of protocol, two of address length, and the address. Two IPv4 entries
// take 3 + 2 * 8 = 19 bytes and are padded to 20. sizeOverride claims another count than the
// entries that follow.
std::vector<uint8_t> umtData(int8_t logQuery, const std::vector<kvt_PtpPortAddressS> &addrs, int sizeOverride = -1)
{
    std::vector<uint8_t> d = {static_cast<uint8_t>(logQuery), 0, 0};
    kvt_PtpWirePut16(d.data() + 1, static_cast<uint16_t>(sizeOverride >= 0 ? sizeOverride : addrs.size()));
    for (const kvt_PtpPortAddressS &a : addrs) {
        d.push_back(0);
        // The high bytes are written as 0, so protocol numbers and address lengths have to stay
        // below 256. IPv4 uses 1 and 4.
        d.push_back(static_cast<uint8_t>(a.networkProtocol));
        d.push_back(0);
        d.push_back(static_cast<uint8_t>(a.addressLength));
        d.insert(d.end(), a.addressField, a.addressField + a.addressLength);
    }
    if (d.size() % 2 != 0)
        d.push_back(0); /* dataField padded to even */
    return d;
}

TEST_F(PtpMgmtUnicast, TableSetGetAndRefusals)
{
    policy(true);
    const kvt_PtpPortAddressS m1 = kvt_TestIpv4(10, 0, 5, 1), m2 = kvt_TestIpv4(10, 0, 5, 2);
    const std::vector<uint8_t> two = umtData(3, {m1, m2});
    Answer a = askOne(set(0x2018, two, own(1)));
    EXPECT_EQ(a.tlvType, KVT_PTP_TLV_MANAGEMENT);
    const std::vector<uint8_t> expect = two;
    // The answer to the SET has the same layout as the request, pad byte included, so it can be
    // compared with the bytes that were sent.
    EXPECT_EQ(a.data, expect);
    EXPECT_EQ(p->unicastMasterTable.actualTableSize, 2);
    EXPECT_EQ(p->unicastMasterTable.logQueryInterval, 3);
    // Remembered so that the next SET can show that an unchanged address keeps its stream instead
    // of getting a new one.
    const uint32_t streamOfM1 = p->unicastMasterTable.entries[0].streamHandle;

    /* The same addresses again keep the existing streams. */
    askOne(set(0x2018, two, own(1)));
    EXPECT_EQ(p->unicastMasterTable.entries[0].streamHandle, streamOfM1);

    /* GET answers the table. */
    EXPECT_EQ(askOne(get(0x2018, own(1))).data, expect);

    /* Refused before anything is allocated: above the port's maximum, or more than the bytes hold. */
    std::vector<kvt_PtpPortAddressS> many(9, m1);
    // Nine entries against a maximum of 8, which the request table reads from
    // UNICAST_MASTER_MAX_TABLE_SIZE. The count alone is enough to refuse it, as the bytes are all
    // there.
    a = askOne(set(0x2018, umtData(0, many), own(1)));
    EXPECT_EQ(a.errorId, KVT_PTP_MGMT_ERR_WRONG_VALUE);
    // The count says 5, which would need 3 + 5 * 8 = 43 bytes, and the dataField has 12. This is
    // within the port's maximum, so it is caught while unpacking and gives the general error.
    a = askOne(set(0x2018, umtData(0, {m1}, 5), own(1)));
    EXPECT_EQ(a.errorId, KVT_PTP_MGMT_ERR_GENERAL_ERROR);
    EXPECT_EQ(a.text, "Unicast Master Table SET failed");
    // Still the two entries from before: a refused SET must not leave the old table half replaced.
    EXPECT_EQ(p->unicastMasterTable.actualTableSize, 2);

    /* An empty table removes the entries. */
    askOne(set(0x2018, umtData(2, {}), own(1)));
    EXPECT_EQ(p->unicastMasterTable.actualTableSize, 0);
}

TEST_F(PtpMgmtUnicast, TableSetOnAnEntrysOwnStreamReplacesItAndAnswers)
{
    /* A SET arriving on the stream of an entry deletes the stream the request
     * came on: the table is replaced, the answer goes to the source address
     * as a message of the port, and the receive path leaves the deleted
     * stream alone (a use after free shows under the sanitizers). */
    policy(true);
    const kvt_PtpPortAddressS m1 = kvt_TestIpv4(10, 0, 5, 1);
    const kvt_PtpPortAddressS m2 = kvt_TestIpv4(10, 0, 5, 2);
    struct Case {
        const char *name;
        std::vector<kvt_PtpPortAddressS> next; /* the table the SET brings */
        bool streamGoes;                       /* the request's stream is deleted */
    };
    // The stream survives as long as its address is somewhere in the new table, even at another
    // index: with {m2, m1} the entry moves from 0 to 1 and its stream is kept.
    const Case cases[] = {
        {"emptied", {}, true},
        {"same entry again (kept)", {m1}, false},
        {"another entry", {m2}, true},
        {"another entry beside it", {m2, m1}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case begins with a table of one entry, m1, and ends by emptying it, so the cases do
        // not depend on one another.
        askOne(set(0x2018, umtData(0, {m1}), own(1)));
        ASSERT_EQ(p->unicastMasterTable.actualTableSize, 1);
        const uint32_t h = p->unicastMasterTable.entries[0].streamHandle;
        ASSERT_NE(stream(h), nullptr);
        Request r = set(0x2018, umtData(0, c.next), own(1));
        r.flags = KVT_PTP_FLAG_UNICAST;
        kvt_TestTx::instance().clear();
        kvt_PtpTaskMsgS m = kvt_TestRecvMsg(build(r), ph, m1, kvt_TestIpv4(10, 0, 0, 1));
        // Marks the request as received on the entry's stream. This is what makes the SET delete,
        // in some cases, the very stream it is being handled for.
        m.streamHandle = h;
        {
            Lock l(clock);
            EXPECT_EQ(kvt_PtpTaskMsgRecvPkt(clock, &m), KVT_OK);
            // Looked at under the same lock, right after the call: whatever the receive path used
            // to notice the deletion has to be cleared by the time it returns.
            EXPECT_EQ(kvt_PtpRxStreamGone(), KVT_FALSE) << "no watch is left behind";
        }
        const auto sent = kvt_TestTx::instance().of(KVT_PTP_V2_MSG_MANAGEMENT);
        ASSERT_EQ(sent.size(), 1u);
        const Answer a = decode(sent[0]);
        EXPECT_EQ(a.errorId, 0) << "answered with the data";
        EXPECT_EQ(a.body.actionField, KVT_PTP_MGMT_RESPONSE);
        EXPECT_EQ(a.tlvType, KVT_PTP_TLV_MANAGEMENT);
        EXPECT_EQ(kvt_PtpPortAddressCompare(&sent[0].info.destAddr, &m1), 0) << "to the request's source";
        if (c.streamGoes) {
            EXPECT_EQ(sent[0].info.streamHandle, KVT_PTP_STREAM_HANDLE_NONE) << "a message of the port";
            // The handle may have been given out again, for the entry of m2 for instance. So
            // either no stream is found under it, or one with another destination.
            const kvt_PtpStreamS *now = stream(h);
            EXPECT_TRUE(now == nullptr || kvt_PtpPortAddressCompare(&now->config.destAddr, &m1) != 0);
        } else {
            EXPECT_EQ(sent[0].info.streamHandle, h) << "on the stream, which stays";
            EXPECT_NE(stream(h), nullptr);
        }
        EXPECT_EQ(p->unicastMasterTable.actualTableSize, c.next.size());
        askOne(set(0x2018, umtData(0, {}), own(1)));
        ASSERT_EQ(p->unicastMasterTable.actualTableSize, 0);
    }
}

TEST_F(PtpMgmtUnicast, NegotiationEnableAnswersTheFlag)
{
    policy(true);
    // The flag is one byte and a pad. The target is all ports, yet with one port there is a single
    // answer.
    EXPECT_EQ(askOne(get(0x2014)).data, (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(askOne(set(0x2014, {0, 0})).data, (std::vector<uint8_t>{0, 0}));
    // Checked in the port's configuration and not just in the answer, so that an answer that
    // merely repeats the request would be caught.
    EXPECT_EQ(p->config.unicastNegotiation.enabled, KVT_FALSE);
    EXPECT_EQ(askOne(set(0x2014, {1, 0})).data, (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(p->config.unicastNegotiation.enabled, KVT_TRUE);
}

TEST_F(PtpMgmtUnicast, ShowPrintsEveryEntryAndRefusesMissingPorts)
{
    policy(true);
    askOne(set(0x2018, umtData(1, {kvt_TestIpv4(10, 0, 5, 1), kvt_TestIpv4(10, 0, 5, 2)}), own(1)));
    kvt_TestLogFile log;
    ASSERT_EQ(kvt_TraceInit(log.file()), KVT_OK);
    kvt_TestTraceBufferText();
    EXPECT_EQ(kvt_PtpUmtShow(ph), KVT_OK);
    const std::string text = kvt_TestTraceBufferText();
    kvt_TraceClose(log.file());
    EXPECT_NE(text.find("Port 0: Unicast Master Table"), std::string::npos) << text;
    EXPECT_NE(text.find("actualTableSize: 2"), std::string::npos);
    EXPECT_NE(text.find("maxTableSize:    8"), std::string::npos);
    EXPECT_NE(text.find("Entry 0:"), std::string::npos);
    EXPECT_NE(text.find("Entry 1:"), std::string::npos);
    EXPECT_NE(text.find("[ANNOUNCE Messages]"), std::string::npos);
    EXPECT_NE(text.find("[PEER_DELAY_RESP Messages]"), std::string::npos);
    // Handle 3 belongs to no port of this clock, and the function reports that instead of printing
    // an empty table.
    EXPECT_EQ(kvt_PtpUmtShow(3), KVT_PARAMETER_INVALID);
}

TEST_F(PtpMgmtUnicast, DeprecatedDiscoveryWrappers)
{
    const kvt_PtpPortAddressS m = kvt_TestIpv4(10, 0, 6, 1);
    // Starts as TRUE, so the FALSE expected below proves that the function wrote its result.
    kvt_BooleanE exists = KVT_TRUE;
    EXPECT_EQ(kvt_PtpUniDiscoveryMasterExists(0, &m, &exists), KVT_OK);
    EXPECT_EQ(exists, KVT_FALSE);
    EXPECT_EQ(kvt_PtpUniDiscoveryMasterAdd(ph, &m), KVT_OK);
    EXPECT_EQ(kvt_PtpUniDiscoveryMasterExists(0, &m, &exists), KVT_OK);
    EXPECT_EQ(exists, KVT_TRUE);
    EXPECT_EQ(p->unicastMasterTable.actualTableSize, 1);
    // Adding an address that is already listed is refused with its own status.
    EXPECT_EQ(kvt_PtpUniDiscoveryMasterAdd(ph, &m), KVT_TABLE_ENTRY_DUPLICATE); /* the address once */
    EXPECT_EQ(kvt_PtpUniDiscoveryMasterExists(0, nullptr, &exists), KVT_INVALID_POINTER);
    kvt_PtpPortAddressS a = m;
    EXPECT_EQ(kvt_MasterAddressStructInit(&a), KVT_OK);
    EXPECT_EQ(a.networkProtocol, 0xFFFFFFFFu);
    EXPECT_EQ(a.addressLength, 0);
    EXPECT_EQ(kvt_MasterAddressStructInit(nullptr), KVT_INVALID_POINTER);

    // The order is fixed: the structure is initialised, then its maximum is set, and only then is
    // the table created from it. It is destroyed at the end of the test.
    kvt_PtpPortAddrQueryTblS t{};
    ASSERT_EQ(kvt_GenericPortAddrTblStructInit(&t), KVT_OK);
    t.maxTableSize = 4;
    ASSERT_EQ(kvt_GenericPortAddrTblCreate(&t), KVT_OK);
    const kvt_PtpPortAddressS n = kvt_TestIpv4(10, 0, 6, 2);
    EXPECT_EQ(kvt_UniDiscoveryAddMaster(&t, &m), KVT_OK);
    // 99 lies outside a table of 4 entries, so an index that is never written fails the check
    // below.
    uint32_t size = 0, index = 99;
    EXPECT_EQ(kvt_UniDiscoveryTblActSize(&t, &size), KVT_OK);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(kvt_UniDiscoveryTblMaxSize(&t, &size), KVT_OK);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(kvt_UniDiscoveryMasterIndex(&t, &m, &index), KVT_OK);
    EXPECT_LT(index, 4u);
    EXPECT_EQ(kvt_UniDiscoveryMasterExists(&t, &n, &exists), KVT_OK);
    EXPECT_EQ(exists, KVT_FALSE);
    // Replaces the address m by n in the same table; there is no delete in between.
    EXPECT_EQ(kvt_UniDiscoveryUpdateMaster(&t, &m, &n), KVT_OK);
    EXPECT_EQ(kvt_UniDiscoveryMasterExists(&t, &n, &exists), KVT_OK);
    EXPECT_EQ(exists, KVT_TRUE);
    // The same call a second time has no entry m left to replace, which is why it is refused.
    EXPECT_EQ(kvt_UniDiscoveryUpdateMaster(&t, &m, &n), KVT_NOT_ELIGIBLE);
    EXPECT_EQ(kvt_UniDiscoveryDelMaster(&t, &n), KVT_OK);
    EXPECT_EQ(kvt_UniDiscoveryTblActSize(&t, &size), KVT_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(kvt_UniDiscoveryLogIntervalSet(&t, 3), KVT_OK);
    EXPECT_EQ(kvt_UniDiscoveryLogIntervalCheck(&t), KVT_OK);
    EXPECT_EQ(kvt_UniDiscoveryTblClearAllEntries(&t), KVT_OK);
    EXPECT_EQ(kvt_UniDiscoveryTblMaxSize(nullptr, &size), KVT_INVALID_POINTER);
    kvt_GenericPortAddrTblDestroy(&t);
}

/* ---- Sending side ------------------------------------------------------------------------------------------------- */

TEST_F(PtpMgmt, SendingSide)
{
    Lock l(clock);
    // 5 is not one of the management actions. The call is refused before anything goes out, as the
    // empty capture in the next check shows.
    EXPECT_EQ(kvt_PtpV2MgmtTlvToStreamSend(sh, nullptr, 5, nullptr, 0), KVT_INVALID_OPERATION);
    EXPECT_EQ(kvt_TestTx::instance().of(KVT_PTP_V2_MSG_MANAGEMENT).size(), 0u);
    // No stream has handle 200.
    EXPECT_NE(kvt_PtpV2MgmtIdToStreamSend(200, nullptr, 0, 0x2000), KVT_OK);
    EXPECT_EQ(kvt_PtpV2MgmtTlvInitiate(nullptr, nullptr, nullptr, 0, nullptr, 0), KVT_INVALID_POINTER);
    ASSERT_EQ(kvt_PtpV2MgmtIdToStreamSend(sh, nullptr, KVT_PTP_MGMT_GET, 0x2001), KVT_OK);
    const auto sent = kvt_TestTx::instance().of(KVT_PTP_V2_MSG_MANAGEMENT);
    ASSERT_EQ(sent.size(), 1u);
    const Answer a = decode(sent[0]);
    // 48 bytes of management header and a TLV of 6, the same size build() gives a GET without
    // data.
    EXPECT_EQ(a.header.messageLength, 54);
    EXPECT_EQ(a.body.actionField, KVT_PTP_MGMT_GET);
    // Requests the clock sends itself start with the largest hop count, so boundary clocks on the
    // way do not stop them early.
    EXPECT_EQ(a.body.boundaryHops, 255);
    EXPECT_EQ(a.body.startingBoundaryHops, 255);
    EXPECT_EQ(a.body.targetPortIdentity.portNumber, 0xFFFF); /* no far end learned: all ones */
    EXPECT_EQ(a.id, 0x2001);
    EXPECT_EQ(a.lengthField, 2);
}

/* An answer that cannot be sent: a socket without room for it at the moment
 * (KVT_PTP_TX_BUSY), or an answer to one peer (the far end of a unicast
 * stream) is counted and dropped, as on the Sync, Delay_Resp and Signaling
 * paths; any other failure of a multicast answer still faults the port. The
 * sending side drops a busy send without a fault as well. */
TEST_F(PtpMgmt, FailedAnswersFaultThePortOnlyForARealMulticastFailure)
{
    // A second stream next to the fixture's multicast one. With both on the same port, the cases
    // differ just in the stream the request comes in on.
    kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph, 9);
    sc.destAddr = MANAGER;
    sc.unicast = KVT_TRUE;
    const kvt_PtpStreamHandleT uh = streamCreate(sc);
    ASSERT_NE(stream(uh), nullptr);
    struct Case {
        const char *name;
        bool unicastStream;
        kvt_StatusE txStatus;
        bool faulted;
    };
    // Only one of the four combinations may fault the port. A busy socket is a passing condition,
    // and a failure towards a single peer says nothing about the port's other traffic.
    const Case cases[] = {
        {"multicast, socket busy", false, KVT_PTP_TX_BUSY, false},
        {"multicast, send failed", false, KVT_ERROR, true},
        {"unicast stream, socket busy", true, KVT_PTP_TX_BUSY, false},
        {"unicast stream, send failed", true, KVT_ERROR, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            Lock l(clock);
            // Set again for each case, because the second case faults the port and the ones after
            // it need it working.
            p->operState = KVT_PTP_PORT_OPER_ACTIVE;
        }
        // The counters keep growing through the cases, so each case compares with the values it
        // started from.
        const uint32_t faults = p->faultCount, faulted = p->disabledFaultyCount, dropped = p->txDropped;
        kvt_TestTx::instance().clear();
        // Set after the capture is cleared and before the message is handed over, so that the
        // answer is the send that fails.
        kvt_TestTx::instance().fail = true;
        kvt_TestTx::instance().failWith = c.txStatus;
        Request r = get(KVT_PTP_MGMT_ID_DEFAULT_DATA_SET);
        if (c.unicastStream)
            r.flags = KVT_PTP_FLAG_UNICAST;
        kvt_PtpTaskMsgS m = kvt_TestRecvMsg(build(r), ph, MANAGER, c.unicastStream ? kvt_TestIpv4(10, 0, 0, 1) : MCAST);
        if (c.unicastStream)
            m.streamHandle = uh;
        {
            Lock l(clock);
            // The receive call returns OK in all four cases: a lost answer is dealt with in the
            // port's counters and state, not in the return value.
            EXPECT_EQ(kvt_PtpTaskMsgRecvPkt(clock, &m), KVT_OK);
        }
        kvt_TestTx::instance().clear();
        EXPECT_EQ(p->faultCount != faults, c.faulted);
        EXPECT_EQ(p->disabledFaultyCount != faulted, c.faulted) << "port state FAULTY";
        // A failed answer is recorded in one way or the other: it faults the port or it adds one
        // to txDropped, and never both.
        EXPECT_EQ(p->txDropped, dropped + (c.faulted ? 0 : 1));
    }

    Lock l(clock);
    p->operState = KVT_PTP_PORT_OPER_ACTIVE;
    const uint32_t faults = p->faultCount, dropped = p->txDropped;
    kvt_TestTx::instance().fail = true;
    kvt_TestTx::instance().failWith = KVT_PTP_TX_BUSY;
    // The sender is told about the busy socket through the status, while the port gets no fault
    // from it.
    EXPECT_EQ(kvt_PtpV2MgmtIdToStreamSend(sh, nullptr, KVT_PTP_MGMT_GET, 0x2001), KVT_TRANSMIT_FAILED);
    EXPECT_EQ(p->faultCount, faults);
    EXPECT_EQ(p->txDropped, dropped + 1);
    /* Any message the socket had no room for is counted, once. */
    std::vector<uint8_t> sync(KVT_PTP_V2_HEADER_LEN + 10, 0);
    // A zeroed Sync message of 34 + 10 bytes, sent directly on the multicast stream. The function
    // returns the bytes sent, hence 0, and the drop raises the total to 2 above the start.
    EXPECT_EQ(kvt_PtpTransmitMsg(sync.data(), static_cast<uint16_t>(sync.size()), KVT_PTP_MSG_CLASS_EVENT, p, nullptr, s,
                                 KVT_PTP_V2_MSG_SYNC),
              0u);
    kvt_TestTx::instance().clear();
    EXPECT_EQ(p->faultCount, faults);
    EXPECT_EQ(p->txDropped, dropped + 2);
}

/* ---- tshark -------------------------------------------------------------------------------------------------------- */

TEST_F(PtpMgmt, TsharkDecodesEveryAnswer)
{
    if (!kvt_test::tsharkAvailable())
        GTEST_SKIP() << "tshark not installed";
    policy(true);
    // Each entry has to cause exactly one answer, since the frame count below is derived from the
    // list. Errors are wanted as well as data answers. The DISABLE_PORT command carries data and
    // is refused for its length, so it does not take the port down before the last request.
    const Request requests[] = {
        get(0x2000), get(0x2001), get(0x2002), get(0x2003), get(0x2004), get(0x2005), get(0x2006), get(0x2007),
        get(0x2008), get(0x200C), get(0x2011), get(0x2012), get(0x2013), get(0x2014), get(0x0002), get(0x0000),
        get(0x2019, own(1)), get(0x6000, own(1)), get(0x200B, own(1)), set(0x2005, {9, 0}), get(0x2001, own(1)),
        get(0x6001), get(0x5123), set(0x2000, std::vector<uint8_t>(20, 0)), get(0x0006), command(0x200E, {0, 0}),
        get(0x2018, own(1)),
    };
    std::vector<kvt_test::Bytes> frames;
    for (const Request &r : requests)
        for (const Answer &a : ask(r)) {
            // Each answer is wrapped twice, as UDP and as a plain Ethernet frame, so both ways
            // tshark reaches its PTP decoder are exercised.
            frames.push_back(kvt_test::udpFrame(a.bytes));
            frames.push_back(kvt_test::l2Frame(a.bytes));
        }
    // 27 requests give 54 frames. A request without an answer would otherwise shorten the capture
    // unnoticed.
    ASSERT_EQ(frames.size(), 2 * std::size(requests));
    // The process id keeps test runs in parallel from writing to the same file.
    const std::string path = "/tmp/kvt_test_mgmt_" + std::to_string(getpid()) + ".pcap";
    ASSERT_TRUE(kvt_test::pcapWrite(path, frames));
    const std::string verbose = kvt_test::tsharkVerbose(path);
    // Looks for the decoder's own complaints, which catch a wrong length or layout that the tests,
    // sharing the clock's view of the format, might not notice.
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.find("Expert Info (Error"), std::string::npos);
    const auto rows = kvt_test::tsharkFields(path, {"ptp.v2.messagetype", "ptp.v2.mm.managementId", "ptp.v2.mm.tlvType"});
    ASSERT_EQ(rows.size(), frames.size());
    // 0x0d is 13, the message type of MANAGEMENT, so every frame was recognised as PTP and none
    // was passed over as unknown data.
    for (const auto &row : rows)
        EXPECT_EQ(row[0], "0x0d");
    // Reached only if the fatal checks above held, so when one of them fails the capture file
    // stays behind and can be opened by hand.
    unlink(path.c_str());
}

} // namespace
