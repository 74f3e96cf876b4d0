/* Frames of linuxptp's ptp4l, captured on a veth pair between two network
 * namespaces of the test, unpack with the codec to the field values tshark
 * shows for the same frames: end-to-end over UDP/IPv4 (Announce, Sync,
 * Follow_Up, Delay_Req, Delay_Resp), peer-to-peer over UDP/IPv4 and over
 * Ethernet (Pdelay_Req, Pdelay_Resp, Pdelay_Resp_Follow_Up).
 *
 * Both ptp4l instances run with software time stamps and free_running 1:
 * they never adjust a clock. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kvt_PtpMsg.h"
#include "kvt_TestNetns.h"
#include "kvt_TestPtpMsgWire.h"

using kvt_test::Bytes;

namespace {

// The same path is tested with access() before a run and then used as the first argument of both
// instances, so the binary checked is the one started.
constexpr const char *PTP4L = "/usr/sbin/ptp4l";

// Lower-case hex with at least two digits, the text tshark prints for one-byte hex fields:
// Announce, type 11, gives "0x0b". Text is compared with text, so the zero padding matters. The
// buffer takes up to five digits; snprintf cuts longer ones.
std::string hex2(uint32_t v)
{
    char t[8];
    snprintf(t, sizeof t, "0x%02x", v);
    return t;
}

// Four-digit variant for the 16-bit flag field: a two-step Sync flag of 0x200 becomes "0x0200".
std::string hex4(uint32_t v)
{
    char t[8];
    snprintf(t, sizeof t, "0x%04x", v);
    return t;
}

// Joins the two halves of the 48-bit seconds. The high half is widened before the shift, because
// shifting a 32-bit value by 32 is undefined; hi 1 and lo 5 give "4294967301".
std::string seconds48(const kvt_TimeStampS &ts)
{
    return std::to_string((static_cast<uint64_t>(ts.secondsField.hi) << 32) | ts.secondsField.lo);
}

// Printed as a signed number: 0xFFFFFFFF becomes "-1", while valid nanoseconds below 1000000000
// are unaffected.
std::string nanos(const kvt_TimeStampS &ts)
{
    return std::to_string(static_cast<int32_t>(ts.nanosecondsField));
}

/* The PTP message inside a captured frame (UDP/IPv4 ports 319/320 or
 * Ethernet type 0x88F7); empty for anything else. */
Bytes ptpPayload(const Bytes &f)
{
    // An Ethernet header is 14 bytes; without them the type at bytes 12 and 13 cannot be read.
    if (f.size() < 14)
        return {};
    const uint16_t type = static_cast<uint16_t>((f[12] << 8) | f[13]);
    if (type == 0x88F7)
        return Bytes(f.begin() + 14, f.end());
    // Smallest IPv4 header (20) plus UDP header (8). Passing this makes the header length at byte
    // 14 and the protocol at byte 23 readable.
    if (type != 0x0800 || f.size() < 14 + 20 + 8)
        return {};
    // The low nibble counts 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes.
    const size_t ihl = (f[14] & 0x0F) * 4u;
    // Protocol 17 is UDP. The size is checked again because IP options can stretch the header to
    // 60 bytes, which would put the UDP header past the end of a frame that passed the first
    // check.
    if (f[14 + 9] != 17 || f.size() < 14 + ihl + 8)
        return {};
    // Destination port, high byte first, at offset 2 of the UDP header; 0x01 0x3F is 319, the
    // event port.
    const uint16_t dport = static_cast<uint16_t>((f[14 + ihl + 2] << 8) | f[14 + ihl + 3]);
    if (dport != 319 && dport != 320)
        return {};
    // Takes everything to the end of the frame. A datagram without data gives an empty result,
    // which runPtp4l drops like a foreign frame.
    return Bytes(f.begin() + static_cast<long>(14 + ihl + 8), f.end());
}

/* What tshark must show for a message, from the codec's unpacked form. */
std::map<std::string, std::string> expectedFields(const kvt_PtpV2MsgS &m)
{
    const kvt_PtpV2MsgHeaderS &h = m.header;
    // Fields common to all message types. Each value is turned into the text tshark uses for it,
    // hex for some and decimal for others, since the test compares strings.
    std::map<std::string, std::string> f = {
        {"ptp.v2.majorsdoid", hex2(h.majorSdoId)},
        {"ptp.v2.messagetype", hex2(h.messageType)},
        {"ptp.v2.minorversionptp", std::to_string(h.minorVersionPTP)},
        {"ptp.v2.versionptp", std::to_string(h.versionPTP)},
        {"ptp.v2.messagelength", std::to_string(h.messageLength)},
        {"ptp.v2.domainnumber", std::to_string(h.domainNumber)},
        {"ptp.v2.minorsdoid", std::to_string(h.minorSdoId)},
        {"ptp.v2.flags", hex4(h.flagField)},
        {"ptp.v2.clockidentity", kvt_test::hex64(h.sourcePortIdentity.clockIdentity)},
        {"ptp.v2.sourceportid", std::to_string(h.sourcePortIdentity.portNumber)},
        {"ptp.v2.sequenceid", std::to_string(h.sequenceId)},
        {"ptp.v2.controlfield", std::to_string(h.controlField)},
        {"ptp.v2.logmessageperiod", std::to_string(h.logMessageInterval)},
    };
    /* tshark shows the correction in whole nanoseconds; the codec keeps the
     * scaled value (ns x 2^16). Compared for non-negative corrections. */
    const uint64_t corr = kvt_U64ToNative(h.correctionField);
    // A set top bit means a negative correction in two's complement. The field is then left out of
    // the map, and the test skips fields that have no expectation. Otherwise the shift drops the
    // fraction: 0x00320000 gives 50.
    if ((corr >> 63) == 0)
        f["ptp.v2.correction.ns"] = std::to_string(corr >> 16);
    auto stamp = [&f](const std::string &prefix, const kvt_TimeStampS &ts) {
        f[prefix + ".seconds"] = seconds48(ts);
        f[prefix + ".nanoseconds"] = nanos(ts);
    };
    // The requester's identity and port number have differently built names in each response type,
    // so both are passed whole instead of as a prefix.
    auto requester = [&f](const std::string &id, const std::string &port, const kvt_PtpPortIdentityS &p) {
        f[id] = kvt_test::hex64(p.clockIdentity);
        f[port] = std::to_string(p.portNumber);
    };
    // The type decides which member of the body is valid, so only that one is read. Types not
    // listed keep the header fields alone.
    switch (h.messageType) {
    case KVT_PTP_V2_MSG_SYNC:
    case KVT_PTP_V2_MSG_DELAY_REQ:
        stamp("ptp.v2.sdr.origintimestamp", m.body.timestamp);
        break;
    case KVT_PTP_V2_MSG_PDELAY_REQ:
        stamp("ptp.v2.pdrq.origintimestamp", m.body.timestamp);
        break;
    case KVT_PTP_V2_MSG_FOLLOW_UP:
        stamp("ptp.v2.fu.preciseorigintimestamp", m.body.timestamp);
        break;
    case KVT_PTP_V2_MSG_DELAY_RESP:
        stamp("ptp.v2.dr.receivetimestamp", m.body.resp.timestamp);
        requester("ptp.v2.dr.requestingsourceportidentity", "ptp.v2.dr.requestingsourceportid",
                  m.body.resp.requestingPortIdentity);
        break;
    case KVT_PTP_V2_MSG_PDELAY_RESP:
        stamp("ptp.v2.pdrs.requestreceipttimestamp", m.body.resp.timestamp);
        requester("ptp.v2.pdrs.requestingportidentity", "ptp.v2.pdrs.requestingsourceportid",
                  m.body.resp.requestingPortIdentity);
        break;
    case KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP:
        stamp("ptp.v2.pdfu.responseorigintimestamp", m.body.resp.timestamp);
        requester("ptp.v2.pdfu.requestingportidentity", "ptp.v2.pdfu.requestingsourceportid",
                  m.body.resp.requestingPortIdentity);
        break;
    case KVT_PTP_V2_MSG_ANNOUNCE: {
        const kvt_PtpV2MsgAnncS &a = m.body.announce;
        stamp("ptp.v2.an.origintimestamp", a.originTimestamp);
        f["ptp.v2.an.origincurrentutcoffset"] = std::to_string(a.currentUtcOffset);
        f["ptp.v2.an.priority1"] = std::to_string(a.grandmasterPriority1);
        f["ptp.v2.an.grandmasterclockclass"] = std::to_string(a.grandmasterClockQuality.clockClass);
        f["ptp.v2.an.grandmasterclockaccuracy"] = hex2(a.grandmasterClockQuality.clockAccuracy);
        f["ptp.v2.an.grandmasterclockvariance"] = std::to_string(a.grandmasterClockQuality.offsetScaledLogVariance);
        f["ptp.v2.an.priority2"] = std::to_string(a.grandmasterPriority2);
        f["ptp.v2.an.grandmasterclockidentity"] = kvt_test::hex64(a.grandmasterIdentity);
        f["ptp.v2.an.localstepsremoved"] = std::to_string(a.stepsRemoved);
        // Unlike the other Announce fields, this name has no "an" part.
        f["ptp.v2.timesource"] = hex2(a.timeSource);
        break;
    }
    default:
        break;
    }
    return f;
}

/* Two namespaces joined by a veth pair (va in A with 10.77.x.1, vb in B
 * with 10.77.x.2); removed with the objects. */
struct VethPair {
    kvt_test::Netns a;
    kvt_test::Netns b;
    bool ok = false;
    explicit VethPair(const std::string &tag) : a(tag + "a"), b(tag + "b")
    {
        // Third octet from the process id, always 20 to 219: pid 12345 gives 145 + 20 = 165. Test
        // processes running side by side are thus likely to use different subnets.
        const std::string net = std::to_string(getpid() % 200 + 20);
        // The chain stops at the first failure and leaves ok false. Order matters: vb is created
        // in A and must be moved to B before it can be brought up and addressed there.
        ok = a.ok() && b.ok() && a.addVethPair("va", "vb") &&
             kvt_test::shell("ip -n " + a.name() + " link set vb netns " + b.name()) == 0 &&
             kvt_test::shell("ip -n " + b.name() + " link set vb up") == 0 &&
             kvt_test::shell("ip -n " + a.name() + " addr add 10.77." + net + ".1/24 dev va") == 0 &&
             kvt_test::shell("ip -n " + b.name() + " addr add 10.77." + net + ".2/24 dev vb") == 0;
    }
};

/* Runs a master on va and a slave on vb with the given transport options,
 * captures what each side receives for ms milliseconds and returns the PTP
 * frames in arrival order of each side (B's first). */
std::vector<Bytes> runPtp4l(VethPair &pair, const std::vector<std::string> &options, int ms, std::string *logs)
{
    // Both instances read this one file, so it has to exist while they start; the object lives
    // until the function returns. Intervals are powers of two in seconds: -2 means four messages a
    // second, -1 two.
    kvt_test::TempFile confFile("kvt_ptp4l_", ".conf");
    EXPECT_TRUE(confFile.writeAndClose("[global]\nfree_running 1\nlogSyncInterval -2\nlogMinDelayReqInterval -2\n"
                                       "logAnnounceInterval -1\nlogMinPdelayReqInterval -2\n"));
    const std::string &conf = confFile.path();
    kvt_test::Capture capA, capB;
    // The interface name exists only inside its namespace, so each capture is opened there. Both
    // are open before ptp4l starts, so the first frames are not missed.
    EXPECT_TRUE(pair.a.inside([&] { return capA.open("va"); }));
    EXPECT_TRUE(pair.b.inside([&] { return capB.open("vb"); }));

    std::vector<std::string> master = {PTP4L, "-S", "-m", "-i", "va", "-f", conf};
    std::vector<std::string> slave = {PTP4L, "-S", "-s", "-m", "-i", "vb", "-f", conf};
    // Both sides get the same options; with different transports or delay mechanisms they would
    // not understand each other.
    master.insert(master.end(), options.begin(), options.end());
    slave.insert(slave.end(), options.begin(), options.end());
    kvt_test::Child m, s;
    EXPECT_TRUE(m.start(master, pair.a.name()));
    EXPECT_TRUE(s.start(slave, pair.b.name()));

    std::vector<kvt_test::Frame> framesA, framesB;
    // Both reads last the full ms, so they run in parallel over the same period. The thread writes
    // only framesA, which is not touched again until after the join.
    std::thread readA([&] { framesA = capA.read(ms); });
    framesB = capB.read(ms);
    readA.join();
    m.stop();
    s.stop();
    *logs = "master:\n" + m.output() + "slave:\n" + s.output();

    std::vector<Bytes> out;
    // B's frames carry mostly the master's messages, A's the slave's. The whole frame is kept, not
    // just the payload, because it is written to the pcap file later.
    for (const auto *side : {&framesB, &framesA})
        for (const kvt_test::Frame &f : *side)
            if (!ptpPayload(f.bytes).empty())
                out.push_back(f.bytes);
    return out;
}

// The first member names the case in the test name and the pcap file, the second holds the extra
// ptp4l options.
class Ptp4l : public ::testing::TestWithParam<std::pair<const char *, std::vector<std::string>>> {};

} // namespace

TEST_P(Ptp4l, CapturedFramesUnpackToWhatTsharkShows)
{
    if (!kvt_test::isRoot())
        GTEST_SKIP() << "needs root for network namespaces";
    if (access(PTP4L, X_OK) != 0)
        GTEST_SKIP() << "ptp4l is not installed";
    if (!kvt_test::tsharkAvailable())
        GTEST_SKIP() << "tshark is not installed";
    // The option "-P" selects the peer delay mechanism, which decides the message types demanded
    // at the end.
    const bool peerDelay = std::find(GetParam().second.begin(), GetParam().second.end(), "-P") != GetParam().second.end();

    VethPair pair(peerDelay ? "p4p" : "p4e");
    ASSERT_TRUE(pair.ok);
    std::string logs;
    // Seven seconds must cover start-up, the choice of the master and several periods of each
    // message.
    const std::vector<Bytes> frames = runPtp4l(pair, GetParam().second, 7000, &logs);
    ASSERT_FALSE(frames.empty()) << logs;

    kvt_test::TempFile pcap(std::string("kvt_ptp4l_") + GetParam().first + "_", ".pcap");
    const std::string &path = pcap.path();
    ASSERT_TRUE(pcap.ok());
    ASSERT_TRUE(kvt_test::pcapWrite(path, frames));
    const std::string verbose = kvt_test::tsharkVerbose(path);
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos);

    /* Unpack every frame, then ask tshark for the union of the fields. */
    std::vector<kvt_PtpV2MsgS> msgs;
    // Column k of a tshark row belongs to names[k]. The frame number comes first, so the
    // comparison below starts at column 1.
    std::vector<std::string> names = {"frame.number"};
    std::set<uint32_t> types;
    for (const Bytes &f : frames) {
        const Bytes p = ptpPayload(f);
        kvt_PtpV2MsgS m{};
        ASSERT_EQ(kvt_PtpV2MsgRxUnpack(p.data(), static_cast<uint16_t>(p.size()), &m), KVT_OK)
            << "messageType " << (p[0] & 0x0F) << ", " << p.size() << " bytes";
        msgs.push_back(m);
        types.insert(m.header.messageType);
        for (const auto &kv : expectedFields(m))
            if (std::find(names.begin(), names.end(), kv.first) == names.end())
                names.push_back(kv.first);
    }
    const auto rows = kvt_test::tsharkFields(path, names, "");
    // Rows and msgs are paired by index from here on, so a missing row has to end the test.
    ASSERT_EQ(rows.size(), frames.size());
    size_t compared = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE("frame " + rows[i][0] + " " + kvt_PtpV2MsgTypeToStr(msgs[i].header.messageType));
        // tshark numbers frames from 1: row 0 must say "1".
        ASSERT_EQ(rows[i][0], std::to_string(i + 1));
        const auto want = expectedFields(msgs[i]);
        for (size_t k = 1; k < names.size(); ++k) {
            const auto w = want.find(names[k]);
            // The columns are the union over all types, so a Sync row also has Announce columns;
            // these are skipped.
            if (w == want.end())
                continue;
            EXPECT_EQ(rows[i][k], w->second) << names[k];
            ++compared;
        }
    }
    // Guards against a comparison that silently skips nearly everything. Each message has at least
    // 13 expected header fields, so ten per frame is surely exceeded.
    EXPECT_GT(compared, frames.size() * 10);

    const std::set<uint32_t> needed =
        peerDelay ? std::set<uint32_t>{KVT_PTP_V2_MSG_PDELAY_REQ, KVT_PTP_V2_MSG_PDELAY_RESP,
                                       KVT_PTP_V2_MSG_PDELAY_RESP_FOLLOW_UP, KVT_PTP_V2_MSG_ANNOUNCE,
                                       KVT_PTP_V2_MSG_SYNC, KVT_PTP_V2_MSG_FOLLOW_UP}
                  : std::set<uint32_t>{KVT_PTP_V2_MSG_SYNC, KVT_PTP_V2_MSG_FOLLOW_UP, KVT_PTP_V2_MSG_DELAY_REQ,
                                       KVT_PTP_V2_MSG_DELAY_RESP, KVT_PTP_V2_MSG_ANNOUNCE};
    for (uint32_t t : needed)
        EXPECT_TRUE(types.count(t)) << "no " << kvt_PtpV2MsgTypeToStr(t) << " captured\n" << logs;
}

// Without a transport option ptp4l uses UDP over IPv4; "-2" selects Ethernet. The last argument
// turns the first member into the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(
    Transports, Ptp4l,
    ::testing::Values(std::pair<const char *, std::vector<std::string>>{"E2E_UDPv4", {}},
                      std::pair<const char *, std::vector<std::string>>{"P2P_UDPv4", {"-P"}},
                      std::pair<const char *, std::vector<std::string>>{"P2P_L2", {"-2", "-P"}}),
    [](const auto &info) { return std::string(info.param.first); });
