/* Show commands of a port's tables against the running engine: entries
 * and settings are made through the stack and found in the output. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kvt.h"
#include "kvt_DebugPtpTables.h"
#include "kvt_TestDiagOut.h"
#include "kvt_TestPtpPort.h"
#include "kvt_TestPtpStream.h"

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

namespace {

// The capture lives as long as the test object, so the show output of the whole test lands in it.
// The tests lean on text() handing out just what came since the last call: a refused command after
// earlier output is expected to leave it empty.
class DebugPtpTables : public kvt_TestPtpStreamFixture {
protected:
    kvt_TestDiagOut diag;
};

std::string addressColumn(const char *text)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%17s (%d)    |", text, static_cast<int>(KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4));
    return buf;
}

TEST_F(DebugPtpTables, AcceptableMasterTableWithItsDrops)
{
    const std::string h = std::to_string(port_);
    EXPECT_EQ(kvt_DebugPtpPortAcceptableMasterTable(port_), KVT_OK);
    std::string text = diag.text();
    EXPECT_THAT(text, StartsWith("Port " + h + ": Acceptable Master Table\n   enabled=FALSE, size=0, max="));
    EXPECT_THAT(text, HasSubstr(" Port Address (PROTOCOL) | streamHandle | altPriority1 \n"));
    EXPECT_THAT(text, HasSubstr("  >> EMPTY <<\n"));

    kvt_PtpAcceptableMasterS m{};
    ASSERT_EQ(kvt_PtpAcceptableMasterStructInit(&m), KVT_OK);
    m.portAddress = kvt_TestIpv4(10, 0, 1, 9);
    m.alternatePriority1 = 17;
    ASSERT_EQ(kvt_PtpAcceptableMasterAdd(port_, &m), KVT_OK);
    ASSERT_EQ(kvt_PtpAcceptableMasterTblEnable(port_, KVT_TRUE), KVT_OK);
    {
        // The discard counter belongs to the running engine, so it is changed under the clock
        // lock; the scope gives the lock back before the show command is called.
        Lock l(clock);
        port(port_)->acceptableMasterDiscards[11] = 5; /* as the receive checks count them */
    }
    EXPECT_EQ(kvt_DebugPtpPortAcceptableMasterTable(port_), KVT_OK);
    text = diag.text();
    EXPECT_THAT(text, HasSubstr("   enabled=TRUE, size=1, max="));
    EXPECT_THAT(text, HasSubstr(addressColumn("10.0.1.9") + "    NULL      |      17\n"));
    EXPECT_THAT(text, Not(HasSubstr("EMPTY")));
    char line[64];
    snprintf(line, sizeof line, "%21s    |  %d \n", kvt_PtpV2MsgTypeToStr(11), 5);
    EXPECT_THAT(text, HasSubstr(line));
    // A type with no drops still gets its row, here type 0 with a count of 0, while type 5, a
    // reserved number in PTP, must not appear.
    snprintf(line, sizeof line, "%21s    |  %d \n", kvt_PtpV2MsgTypeToStr(0), 0);
    EXPECT_THAT(text, HasSubstr(line));
    EXPECT_THAT(text, Not(HasSubstr(kvt_PtpV2MsgTypeToStr(5))));

    EXPECT_EQ(kvt_DebugPtpPortAcceptableMasterTable(3), KVT_PARAMETER_INVALID);
    EXPECT_EQ(diag.text(), "");
}

TEST_F(DebugPtpTables, AcceptableSlaveTable)
{
    kvt_PtpAcceptableSlaveS sl{};
    ASSERT_EQ(kvt_PtpAcceptableSlaveStructInit(&sl), KVT_OK);
    sl.portAddress = kvt_TestIpv4(10, 0, 1, 7);
    ASSERT_EQ(kvt_PtpAcceptableSlaveAdd(port_, &sl), KVT_OK);
    EXPECT_EQ(kvt_DebugPtpPortAcceptableSlaveTable(port_), KVT_OK);
    const std::string text = diag.text();
    // The entry is listed although the table is disabled: size=1 goes with enabled=FALSE.
    EXPECT_THAT(text, StartsWith("Port " + std::to_string(port_) + ": Acceptable Slave Table\n   enabled=FALSE, size=1, max="));
    EXPECT_THAT(text, HasSubstr(" Port Address (PROTOCOL) | streamHandle\n"));
    EXPECT_THAT(text, HasSubstr(addressColumn("10.0.1.7") + "    NULL\n"));
}

TEST_F(DebugPtpTables, GrantTableListsTheGrantedTypes)
{
    EXPECT_EQ(kvt_DebugPtpPortGrantTable(port_), KVT_OK);
    // An empty grant table ends after its size line, with neither a column heading nor an EMPTY
    // row, unlike the acceptable master table. The whole text is compared, so an extra line would
    // fail.
    EXPECT_EQ(diag.text(), "Port " + std::to_string(port_) + ": Grant Table\n   default denyService=FALSE, size=0, max=" +
                               std::to_string(port(port_)->grantTbl.capacity) + "\n\n");
    const kvt_PtpPortAddressS a = kvt_TestIpv4(10, 0, 1, 5);
    const kvt_PtpPortAddressS b = kvt_TestIpv4(10, 0, 1, 6);
    {
        Lock l(clock);
        ASSERT_NE(kvt_PtpPortGrantTblMsgSet(port(port_), &a, KVT_PTP_V2_MSG_SYNC, KVT_TRUE), nullptr);
        ASSERT_NE(kvt_PtpPortGrantTblMsgSet(port(port_), &a, KVT_PTP_V2_MSG_ANNOUNCE, KVT_TRUE), nullptr);
        // Address b gets its entry through a grant whose mask is then cleared by hand. That leaves
        // an entry that grants nothing yet still counts in size=2, and the table shows it as NONE.
        void *e = kvt_PtpPortGrantTblMsgSet(port(port_), &b, KVT_PTP_V2_MSG_SYNC, KVT_TRUE);
        ASSERT_NE(e, nullptr);
        static_cast<kvt_PtpGrantConfigS *>(e)->msgTypeMask = 0;
    }
    EXPECT_EQ(kvt_DebugPtpPortGrantTable(port_), KVT_OK);
    const std::string text = diag.text();
    EXPECT_THAT(text, HasSubstr("size=2"));
    EXPECT_THAT(text, HasSubstr(" Port Address (PROTOCOL) | Message Types\n"));
    /* Entry a: every type its mask grants, one under the other. */
    const size_t at = text.find(addressColumn("10.0.1.5"));
    ASSERT_NE(at, std::string::npos);
    // The search starts at the row of a. Its first type stands beside the address, a further one
    // on a row of its own with the address column left blank.
    EXPECT_THAT(text.substr(at), HasSubstr(std::string(" ") + kvt_PtpV2MsgTypeToStr(0) + "\n"));
    EXPECT_THAT(text.substr(at), HasSubstr(std::string("                         | ") + kvt_PtpV2MsgTypeToStr(11) + "\n"));
    EXPECT_THAT(text, HasSubstr(addressColumn("10.0.1.6") + " NONE\n"));
    EXPECT_EQ(kvt_DebugPtpPortGrantTable(9), KVT_PARAMETER_INVALID);
}

} // namespace

class DebugPtpTestObjects : public kvt_TestPtpClockFixture {};

TEST_F(DebugPtpTestObjects, PortAndStreamMadeFromTheDefaultsAndRemoved)
{
    kvt_DebugPtpTestPortCreate(7);
    kvt_PtpPortS *p = port(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->portDS.portIdentity.portNumber, 1);
    EXPECT_EQ(p->config.localAddr.networkProtocol, static_cast<uint32_t>(KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4));
    const kvt_PtpPortAddressS want = kvt_TestIpv4(10, 0, 0, 7);
    // Four bytes are compared, the length of an IPv4 address; the argument 7 became the last of
    // them, giving 10.0.0.7.
    EXPECT_EQ(memcmp(p->config.localAddr.addressField, want.addressField, 4), 0);

    /* Handle 0 is asked for every time: a second port is refused by the engine. */
    kvt_DebugPtpTestPortCreate(8);
    EXPECT_EQ(port(1), nullptr);
    EXPECT_EQ(port(0), p);

    kvt_DebugPtpTestStreamCreate(0, 9);
    kvt_PtpStreamS *s = stream(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->port, p);
    const kvt_PtpPortAddressS far = kvt_TestIpv4(10, 0, 0, 9);
    EXPECT_EQ(memcmp(s->config.destAddr.addressField, far.addressField, 4), 0);

    /* Bad handles change nothing and do not crash. */
    kvt_DebugPtpTestStreamCreate(3, 9);
    kvt_DebugPtpTestStreamDelete(77);
    kvt_DebugPtpTestPortDelete(3);
    EXPECT_NE(stream(0), nullptr);

    // The stream goes first, then the port it was made on.
    kvt_DebugPtpTestStreamDelete(0);
    EXPECT_EQ(stream(0), nullptr);
    kvt_DebugPtpTestPortDelete(0);
    EXPECT_EQ(port(0), nullptr);
}
