/* PTP messages packed by the codec, written to a pcap file in UDP/IPv4 and
 * in Ethernet (0x88F7) frames, and decoded by tshark: no malformed field,
 * and the field values tshark shows are the ones packed. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kvt_PtpMsg.h"
#include "kvt_TestPtpMsgWire.h"

using kvt_test::Bytes;

namespace {

// Source identity that header() puts into each message and headerFields() expects back. The FF FE
// in the middle is the filling of a 48-bit MAC address widened to eight bytes. It shares no byte
// position with PEER, so a codec that mixes up source and peer identity fails the comparison.
const kvt_PtpClockIdentityT SRC = {0x00, 0x1B, 0x19, 0xFF, 0xFE, 0x00, 0x00, 0x42};
const kvt_PtpClockIdentityT PEER = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17};

/* One message and the tshark fields that must show the values packed. */
struct WireCase {
    const char *name;
    Bytes ptp;
    // Keys are tshark field names and values are the exact text tshark prints, so base and padding
    // count: "0x0200" and "512" would not compare equal.
    std::map<std::string, std::string> fields;
};

// Fills the common header with values that differ from field to field. The sequence id is 1000
// plus the type, so a row that ends up beside the wrong case shows at once. The fixed values here
// (domain 24, version 2.1, port 1, correction) are repeated as literals in headerFields() and must
// change together.
kvt_PtpV2MsgHeaderS header(uint8_t type, uint16_t length, uint16_t flags, int8_t logInterval)
{
    kvt_PtpV2MsgHeaderS h{};
    h.messageType = type;
    h.versionPTP = 2;
    h.minorVersionPTP = 1;
    h.messageLength = length;
    h.domainNumber = 24;
    h.minorSdoId = 0;
    h.flagField = flags;
    // The correction counts in units of 2^-16 ns, held here as a high and a low word: 100 * 65536
    // = 0x00640000.
    h.correctionField = {0x00000000, 0x00640000}; /* 100 ns */
    memcpy(h.sourcePortIdentity.clockIdentity, SRC, 8);
    h.sourcePortIdentity.portNumber = 1;
    h.sequenceId = static_cast<uint16_t>(1000 + type);
    h.logMessageInterval = logInterval;
    return h;
}

// Builds the expected tshark text for a header made by header(). Flags come in as a string beside
// the number given to header(), so the two arguments must be kept in step at each call.
std::map<std::string, std::string> headerFields(const kvt_PtpV2MsgHeaderS &h, const char *flags)
{
    char type[8];
    snprintf(type, sizeof type, "0x%02x", h.messageType);
    return {
        {"ptp.v2.messagetype", type},
        {"ptp.v2.versionptp", "2"},
        {"ptp.v2.minorversionptp", "1"},
        {"ptp.v2.messagelength", std::to_string(h.messageLength)},
        {"ptp.v2.domainnumber", "24"},
        {"ptp.v2.flags", flags},
        {"ptp.v2.correction.ns", "100"},
        {"ptp.v2.clockidentity", kvt_test::hex64(SRC)},
        {"ptp.v2.sourceportid", "1"},
        {"ptp.v2.sequenceid", std::to_string(h.sequenceId)},
        {"ptp.v2.controlfield", "0"},
        {"ptp.v2.logmessageperiod", std::to_string(h.logMessageInterval)},
    };
}

std::vector<WireCase> wireCases()
{
    std::vector<WireCase> cases;
    // The 48-bit seconds are split into the upper 16 and the lower 32 bits. 0x65A0BC00 is
    // 1705032704, the text in tSec, and the nanoseconds supply the half second.
    const kvt_TimeStampS t{{0x0000, 0x65A0BC00}, 500000000}; /* 1705032704.5 s */
    const std::string tSec = "1705032704", tNs = "500000000";
    kvt_PtpPortIdentityS peer{};
    memcpy(peer.clockIdentity, PEER, 8);
    peer.portNumber = 3;
    const std::string peerId = kvt_test::hex64(PEER);

    // For messages whose body starts with a timestamp: the header takes bytes 0 to 33, the
    // timestamp bytes 34 to 43. The given length sizes the buffer as well as the header field, so
    // the two cannot disagree.
    auto timestampMsg = [&](const char *name, uint8_t type, uint16_t length, uint16_t flags, const char *flagText,
                            int8_t logInterval, const char *prefix) {
        const kvt_PtpV2MsgHeaderS h = header(type, length, flags, logInterval);
        // Zero filling matters when the length exceeds 44: in the 54-byte Pdelay_Req nothing is
        // packed into the last ten bytes, and they go out as zeros.
        Bytes b(length, 0);
        kvt_PtpV2MsgHeaderPack(&h, b.data());
        kvt_PtpV2TimestampPack(&t, b.data() + 34);
        WireCase c{name, b, headerFields(h, flagText)};
        c.fields[std::string(prefix) + ".seconds"] = tSec;
        c.fields[std::string(prefix) + ".nanoseconds"] = tNs;
        cases.push_back(c);
    };
    // For messages that carry a timestamp and the port identity of the requester: 34 + 10 + 10 =
    // 54 bytes, the same for the three types built with it. The field names are parameters because
    // tshark names them differently for each type.
    auto respMsg = [&](const char *name, uint8_t type, uint16_t flags, const char *flagText, int8_t logInterval,
                       const char *tsPrefix, const char *idField, const char *portField) {
        const kvt_PtpV2MsgHeaderS h = header(type, 54, flags, logInterval);
        Bytes b(54, 0);
        kvt_PtpV2MsgHeaderPack(&h, b.data());
        const kvt_PtpV2MsgRespBodyS body{t, peer};
        kvt_PtpV2MsgRespPack(&body, b.data() + 34);
        WireCase c{name, b, headerFields(h, flagText)};
        c.fields[std::string(tsPrefix) + ".seconds"] = tSec;
        c.fields[std::string(tsPrefix) + ".nanoseconds"] = tNs;
        c.fields[idField] = peerId;
        c.fields[portField] = "3";
        cases.push_back(c);
    };

    timestampMsg("Sync", KVT_PTP_V2_MSG_SYNC, 44, 0x0200, "0x0200", -3, "ptp.v2.sdr.origintimestamp");
    timestampMsg("Delay_Req", KVT_PTP_V2_MSG_DELAY_REQ, 44, 0x0000, "0x0000", 127, "ptp.v2.sdr.origintimestamp");
    timestampMsg("Pdelay_Req", KVT_PTP_V2_MSG_PDELAY_REQ, 54, 0x0000, "0x0000", 127, "ptp.v2.pdrq.origintimestamp");
    respMsg("Pdelay_Resp", KVT_PTP_V2_MSG_PDELAY_RESP, 0x0200, "0x0200", 127, "ptp.v2.pdrs.requestreceipttimestamp",
            "ptp.v2.pdrs.requestingportidentity", "ptp.v2.pdrs.requestingsourceportid");
    timestampMsg("Follow_Up", KVT_PTP_V2_MSG_FOLLOW_UP, 44, 0x0000, "0x0000", -3,
                 "ptp.v2.fu.preciseorigintimestamp");
    respMsg("Delay_Resp", KVT_PTP_V2_MSG_DELAY_RESP, 0x0400, "0x0400", 127, "ptp.v2.dr.receivetimestamp",
            "ptp.v2.dr.requestingsourceportidentity", "ptp.v2.dr.requestingsourceportid");
    respMsg("Pdelay_Resp_Follow_Up", KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP, 0x0000, "0x0000", 127,
            "ptp.v2.pdfu.responseorigintimestamp", "ptp.v2.pdfu.requestingportidentity",
            "ptp.v2.pdfu.requestingsourceportid");
    {
        // An Announce is 64 bytes: the 34-byte header and a 30-byte body.
        const kvt_PtpV2MsgHeaderS h = header(KVT_PTP_V2_MSG_ANNOUNCE, 64, 0x003C, 1);
        Bytes b(64, 0);
        kvt_PtpV2MsgHeaderPack(&h, b.data());
        kvt_PtpV2MsgAnncS a{};
        a.originTimestamp = t;
        a.currentUtcOffset = 37;
        a.grandmasterPriority1 = 128;
        // The variance 0x4E5D is expected below as decimal "20061", while the accuracy 0x21 is
        // expected in hex, following the way tshark prints each field.
        a.grandmasterClockQuality = {6, 0x21, 0x4E5D};
        // One less than priority1, so that swapping the two priorities in the packer is noticed.
        a.grandmasterPriority2 = 127;
        memcpy(a.grandmasterIdentity, PEER, 8);
        a.stepsRemoved = 2;
        a.timeSource = 0x20;
        kvt_PtpV2MsgAnncBodyPack(&a, b.data() + 34);
        WireCase c{"Announce", b, headerFields(h, "0x003c")};
        c.fields["ptp.v2.an.origintimestamp.seconds"] = tSec;
        c.fields["ptp.v2.an.origintimestamp.nanoseconds"] = tNs;
        c.fields["ptp.v2.an.origincurrentutcoffset"] = "37";
        c.fields["ptp.v2.an.priority1"] = "128";
        c.fields["ptp.v2.an.grandmasterclockclass"] = "6";
        c.fields["ptp.v2.an.grandmasterclockaccuracy"] = "0x21";
        c.fields["ptp.v2.an.grandmasterclockvariance"] = "20061";
        c.fields["ptp.v2.an.priority2"] = "127";
        c.fields["ptp.v2.an.grandmasterclockidentity"] = peerId;
        c.fields["ptp.v2.an.localstepsremoved"] = "2";
        c.fields["ptp.v2.timesource"] = "0x20";
        cases.push_back(c);
    }
    {
        /* Signaling with one CANCEL_UNICAST_TRANSMISSION TLV for Announce. */
        const kvt_PtpV2MsgHeaderS h = header(KVT_PTP_V2_MSG_SIGNALING, 50, 0x0400, 127);
        // 50 bytes are the 34-byte header, the 10-byte target port identity and the 6-byte TLV.
        Bytes b(50, 0);
        kvt_PtpV2MsgHeaderPack(&h, b.data());
        kvt_PtpV2PortIdentityPack(&peer, b.data() + 34);
        // Big-endian type 6, then length 2, which counts only the value bytes after it. The value
        // holds message type 0xB (Announce) in the upper four bits of its first byte.
        const uint8_t tlv[6] = {0x00, 0x06, 0x00, 0x02, 0xB0, 0x00};
        memcpy(b.data() + 44, tlv, sizeof tlv);
        WireCase c{"Signaling", b, headerFields(h, "0x0400")};
        c.fields["ptp.v2.sig.targetportidentity"] = peerId;
        c.fields["ptp.v2.sig.targetportid"] = "3";
        c.fields["ptp.v2.sig.tlv.tlvType"] = "6";
        cases.push_back(c);
    }
    {
        /* Management GET of CLOCK_DESCRIPTION (0x0001) with an empty data field. */
        const kvt_PtpV2MsgHeaderS h = header(KVT_PTP_V2_MSG_MANAGEMENT, 54, 0x0000, 127);
        kvt_PtpV2MsgMgmtBodyS m{};
        m.targetPortIdentity = peer;
        m.startingBoundaryHops = 3;
        m.boundaryHops = 2;
        m.actionField = 0;
        Bytes b(54, 0);
        // The packer returns the end of header and body, 34 + 14 = 48, which is where the TLV is
        // copied next.
        EXPECT_EQ(kvt_PtpV2MsgMgmtPack(&h, &m, b.data()), 48);
        const uint8_t tlv[6] = {0x00, 0x01, 0x00, 0x02, 0x00, 0x01};
        memcpy(b.data() + 48, tlv, sizeof tlv);
        // The TLV is added by hand after packing, so the length field is set to cover it: 48 + 6 =
        // 54, the value headerFields() expects.
        kvt_PtpV2MsgLengthSet(54, b.data());
        WireCase c{"Management", b, headerFields(h, "0x0000")};
        c.fields["ptp.v2.mm.targetportidentity"] = peerId;
        c.fields["ptp.v2.mm.targetportid"] = "3";
        c.fields["ptp.v2.mm.startingboundaryhops"] = "3";
        c.fields["ptp.v2.mm.boundaryhops"] = "2";
        c.fields["ptp.v2.mm.action"] = "0";
        c.fields["ptp.v2.mm.managementId"] = "1";
        cases.push_back(c);
    }
    return cases;
}

} // namespace

TEST(PtpMsgWire, EveryMessageTypeDecodesInTshark)
{
    if (!kvt_test::tsharkAvailable())
        GTEST_SKIP() << "tshark is not installed";
    const std::vector<WireCase> cases = wireCases();
    // A case added to or dropped from wireCases() must be reflected here. The count is also the
    // divisor that maps rows back to cases below.
    ASSERT_EQ(cases.size(), 10u);

    /* Every message twice: over UDP/IPv4 and over Ethernet. */
    std::vector<Bytes> frames;
    // The UDP frames must all come before the Ethernet ones and in case order, because the row
    // index alone tells which case and transport a row belongs to.
    for (const WireCase &c : cases)
        frames.push_back(kvt_test::udpFrame(c.ptp));
    for (const WireCase &c : cases)
        frames.push_back(kvt_test::l2Frame(c.ptp));
    const std::string path = kvt_test::tempPath("ptpwire");
    ASSERT_TRUE(kvt_test::pcapWrite(path, frames));

    const std::string verbose = kvt_test::tsharkVerbose(path);
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose;
    // The parenthesis is left open because tshark prints the group after the severity, as in
    // "Error/Protocol".
    EXPECT_EQ(verbose.find("Expert Info (Error"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.find("Expert Info (Warning"), std::string::npos) << verbose;

    // Union of the field names of the cases, without duplicates and in order of first appearance.
    // It fixes the column order of the tshark output, so column k belongs to names[k].
    std::vector<std::string> names;
    for (const WireCase &c : cases)
        for (const auto &f : c.fields)
            if (std::find(names.begin(), names.end(), f.first) == names.end())
                names.push_back(f.first);
    const auto rows = kvt_test::tsharkFields(path, names);
    ASSERT_EQ(rows.size(), frames.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        // With ten cases, row 2 and row 12 both belong to Pdelay_Req, the first over UDP and the
        // second over Ethernet.
        const WireCase &c = cases[i % cases.size()];
        SCOPED_TRACE(std::string(c.name) + (i < cases.size() ? " over UDP" : " over Ethernet"));
        for (size_t k = 0; k < names.size(); ++k) {
            // The columns cover the fields of every case, so a row has columns its message type
            // does not use. Those are skipped, not required to be empty.
            const auto want = c.fields.find(names[k]);
            if (want != c.fields.end()) {
                EXPECT_EQ(rows[i][k], want->second) << names[k];
            }
        }
    }
    unlink(path.c_str());
}

// Feeds the buffers from wireCases() to the receive unpacker and compares three header values: the
// length, which varies with the type, and the fixed domain and source identity. Body fields are
// not compared here.
TEST(PtpMsgWire, TsharkBytesUnpackToThePackedValues)
{
    /* The reverse direction needs no tshark: every wire case unpacks to the
     * header it was packed from. */
    for (const WireCase &c : wireCases()) {
        SCOPED_TRACE(c.name);
        kvt_PtpV2MsgS m{};
        ASSERT_EQ(kvt_PtpV2MsgRxUnpack(c.ptp.data(), static_cast<uint16_t>(c.ptp.size()), &m), KVT_OK);
        EXPECT_EQ(m.header.messageLength, c.ptp.size());
        EXPECT_EQ(m.header.domainNumber, 24);
        EXPECT_EQ(0, memcmp(m.header.sourcePortIdentity.clockIdentity, SRC, 8));
    }
}
