/* Our clock against linuxptp's ptp4l over a veth pair between two network
 * namespaces, everything in software time-stamping mode. Both ends read
 * the same host clock, so a working exchange measures an offset near zero
 * and a short positive path delay. */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kvt_PtpClockSettings.h"
#include "kvt_PtpStreamSettings.h"
#include "kvt_PtpStreamInt.h"
#include "kvt_PtpTlv.h"
#include "kvt_TestPtp4l.h"
#include "kvt_TestPtpHost.h"

namespace {

using namespace kvt_test;

// One combination of transport and delay mechanism, applied to both ends alike. The name also
// becomes part of the test's name, see the generator at the instantiation.
struct SlaveCase {
    const char *name;
    Transport transport;
    bool p2p;
};

// gtest finds this through the argument's namespace, so it must stay beside SlaveCase; without it
// a failure would print the raw bytes of the struct.
void PrintTo(const SlaveCase &c, std::ostream *os)
{
    *os << c.name;
}

// Owns the namespace pair and both ends of the link. The namespaces come first, since host and
// ptp4l are both started from net; each test then starts the two ends in the order it needs.
class Ptp4lInterop : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip returns from here with net and ptp4l still null. The test body does not run then,
        // but TearDown does, so it has to cope with ends that were never started.
        if (!isRoot())
            GTEST_SKIP() << "needs root for network namespaces";
        if (!havePtp4l())
            GTEST_SKIP() << "ptp4l not installed";
        // The running number gives each test of this process its own namespace suffix, even if an
        // earlier pair is still being removed.
        net = std::make_unique<Ptp4lNetns>(std::to_string(counter++));
        ASSERT_TRUE(net->ok());
    }
    // Stops both ends before the namespaces they live in are removed. The ptp4l log is printed
    // only after a failure, and before the reset that destroys it.
    void TearDown() override
    {
        host.stop();
        if (HasFailure() && ptp4l != nullptr)
            printf("---- ptp4l output ----\n%s\n", ptp4l->output().c_str());
        ptp4l.reset();
        net.reset();
    }

    // Fills the host configuration from the namespace pair and starts our clock on our end. A
    // failed start is recorded here with its reason and also returned, so callers wrap the call in
    // ASSERT_TRUE to stop at once.
    bool startHost(Transport t, bool p2p, uint8_t priority1 = 128, bool slaveOnly = false)
    {
        PtpHostConfig c;
        c.transport = t;
        c.p2p = p2p;
        c.ifName = net->ifOurs();
        c.localIp = net->localIp(t);
        c.priority1 = priority1;
        c.slaveOnly = slaveOnly;
        // The same address later selects our frames in the capture through ourFramesFilter.
        host.setMac(net->macOurs());
        const bool ok = host.start(net->ours(), c);
        if (!ok)
            ADD_FAILURE() << "host: " << host.error();
        return ok;
    }

    // Makes a new Ptp4l each time, so its log holds this run alone. Unlike startHost it reports
    // nothing itself; the caller must check the result.
    bool startPtp4l(const Ptp4lConfig &c)
    {
        ptp4l = std::make_unique<Ptp4l>();
        return ptp4l->start(*net, c);
    }

    static int counter;
    std::unique_ptr<Ptp4lNetns> net;
    std::unique_ptr<Ptp4l> ptp4l;
    PtpHost host;
};

int Ptp4lInterop::counter = 0;

/* Header fields every message we send carries, and the types seen. */
const std::vector<std::string> HEADER_FIELDS = {"ptp.v2.messagetype", "ptp.v2.versionptp", "ptp.v2.messagelength",
                                                "ptp.v2.domainnumber", "ptp.v2.clockidentity",
                                                "ptp.v2.sourceportid", "ptp.v2.sequenceid", "ptp.v2.flags.twostep"};

/* messageLength of each type as we send it (no TLVs, no padding). */
std::string expectedLength(const std::string &type)
{
    // Made up of the 34-byte header plus the body: one timestamp gives 44, a timestamp with a port
    // identity or reserved bytes gives 54, and an Announce body of 30 gives 64.
    static const std::map<std::string, std::string> lengths = {
        {"0x00", "44"}, {"0x01", "44"}, {"0x02", "54"}, {"0x03", "54"},
        {"0x08", "44"}, {"0x09", "54"}, {"0x0a", "54"}, {"0x0b", "64"}};
    const auto it = lengths.find(type);
    // "?" equals no decoded length, so a frame of a type missing from the table fails the
    // comparison instead of slipping through.
    return it == lengths.end() ? "?" : it->second;
}

/* Our frames in the capture decode cleanly with our header values; returns
 * the rows (HEADER_FIELDS then extra) of the frames we sent. */
std::vector<std::vector<std::string>> checkOurFrames(const std::string &path, const std::string &filter,
                                                     const std::vector<uint8_t> &ourId,
                                                     const std::vector<std::string> &types,
                                                     const std::vector<std::string> &extra = {})
{
    // Two passes over the same frames: the full text is searched for decoder complaints, then
    // single fields are compared. The 4000 characters keep a failure message readable.
    const std::string verbose = tsharkVerboseOf(path, filter);
    EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose.substr(0, 4000);
    EXPECT_EQ(verbose.find("Expert Info (Error"), std::string::npos) << verbose.substr(0, 4000);
    EXPECT_EQ(verbose.find("Expert Info (Warning"), std::string::npos) << verbose.substr(0, 4000);
    // HEADER_FIELDS fills columns 0 to 7, with the two-step flag last, so the caller's extra
    // fields start at r[8]. Adding a header field shifts every index the tests use.
    std::vector<std::string> fields = HEADER_FIELDS;
    fields.insert(fields.end(), extra.begin(), extra.end());
    const auto rows = tsharkFields(path, fields, filter);
    std::map<std::string, int> seen;
    for (const auto &r : rows) {
        // Counted by message type as tshark writes it, "0x0b" for instance; the callers must spell
        // their types the same way.
        seen[r[0]]++;
        EXPECT_EQ(r[1], "2");
        EXPECT_EQ(r[2], expectedLength(r[0])) << "type " << r[0];
        EXPECT_EQ(r[3], "0");
        EXPECT_EQ(r[4], hex64(ourId.data()));
        EXPECT_EQ(r[5], "1");
    }
    printf("tshark: %zu frames from us decoded\n", rows.size());
    // Guards against an empty capture, in which the loop above would have checked nothing. Looking
    // up a type never seen yields 0 and fails here.
    for (const std::string &t : types)
        EXPECT_GT(seen[t], 0) << "no frame of type " << t << " from us";
    return rows;
}

/* ---- Our clock as slave of a ptp4l master ------------------------------------------- */
class OurSlave : public Ptp4lInterop, public ::testing::WithParamInterface<SlaveCase> {};

// Lets our clock settle as slave, collects servo samples for about 20 s and judges their rate and
// medians, the frames we sent, and the current data sets.
TEST_P(OurSlave, ReachesSlaveAndMeasuresNearZeroOffset)
{
    const SlaveCase &c = GetParam();
    Ptp4lConfig p;
    p.transport = c.transport;
    p.p2p = c.p2p;
    // The lower value wins and our clock starts with 128, so ptp4l becomes master.
    p.priority1 = 127;
    ASSERT_TRUE(startPtp4l(p));
    ASSERT_TRUE(startHost(c.transport, c.p2p));

    ASSERT_TRUE(host.waitState(host.mainStream(), KVT_PTP_STREAM_STATE_SLAVE, 30000))
        << "state " << host.streamState(host.mainStream());
    // Drops the samples taken while the clock was still settling, so that rate and medians
    // describe the slave state only. The window is timed from here.
    host.clearSamples();
    const auto windowStart = std::chrono::steady_clock::now();
    WireCapture wire;
    // Without tshark the wire checks are left out and the rest of the test still counts.
    const bool capturing = tsharkAvailable() && wire.start(*net, "slave");
    std::this_thread::sleep_for(std::chrono::seconds(20));
    const std::vector<ServoSample> samples = host.samples();
    /* The sleep may end late on a busy machine: the window is what passed. */
    const double windowSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - windowStart).count();
    // Called whether or not a capture was started, and before the file is read.
    wire.stop();

    /* What we sent decodes cleanly: Delay_Req, or the peer-delay exchange
     * in both roles (ptp4l measures its link delay to us as well). */
    if (capturing) {
        const auto rows = checkOurFrames(wire.path(), ourFramesFilter(c.transport, net->macOurs()),
                                         host.clockIdentity(),
                                         c.p2p ? std::vector<std::string>{"0x02", "0x03", "0x0a"}
                                               : std::vector<std::string>{"0x01"});
        for (const auto &r : rows) {
            // Column 7 is the two-step flag. Of the types we send as slave, only Pdelay_Resp
            // (0x03) has it set, as its precise time follows in 0x0a.
            EXPECT_EQ(r[7], r[0] == "0x03" ? "1" : "0") << "type " << r[0];
            EXPECT_NE(r[0], "0x00") << "a slave sends no Sync";
        }
    }
    // Setting this variable prints every sample, for finding out why a median is off.
    if (getenv("KVT_INTEROP_DUMP") != nullptr)
        for (const ServoSample &s : samples)
            printf("pair %u seq %u valid %d/%d offset %lld delay %lld peer %lld tx %lld rx %lld\n", s.tsPairType,
                   s.sequenceId, s.offsetValid, s.delayValid, static_cast<long long>(s.offsetNs),
                   static_cast<long long>(s.delayNs), static_cast<long long>(s.peerDelayNs),
                   static_cast<long long>(s.txNs), static_cast<long long>(s.rxNs));

    // Magnitudes, so that offsets of +9000 and -9000 ns do not look like a good median near zero.
    std::vector<long long> offsets;
    std::vector<long long> delays;
    for (const ServoSample &s : samples) {
        // The sample list may hold other streams; only the main one is judged.
        if (s.streamHandle != host.mainStream())
            continue;
        if (s.offsetValid)
            offsets.push_back(std::llabs(s.offsetNs));
        /* A peer-delay port measures the link delay with the peer. */
        if (c.p2p && s.offsetValid)
            delays.push_back(s.peerDelayNs);
        else if (!c.p2p && s.delayValid)
            delays.push_back(s.delayNs);
    }
    /* 8 Sync messages a second for about 20 s: event 10 at the Sync rate. */
    EXPECT_GE(static_cast<double>(offsets.size()), 7.0 * windowSeconds) << windowSeconds << " s";
    // Limits follow the time that really passed: after 20.0 s between 140 and 180 offsets are
    // accepted, after 25 s between 175 and 225.
    EXPECT_LE(static_cast<double>(offsets.size()), 9.0 * windowSeconds) << windowSeconds << " s";
    // Fatal, because the medians below need at least one delay.
    ASSERT_FALSE(delays.empty());
    // Kept only for the printed line: a signed median shows a steady bias to one side, which the
    // magnitudes hide.
    std::vector<long long> signedOffsets;
    for (const ServoSample &s : samples)
        if (s.streamHandle == host.mainStream() && s.offsetValid)
            signedOffsets.push_back(s.offsetNs);
    printf("%s: median signed offset %lld ns\n", c.name, medianOf(signedOffsets));
    const long long medOffset = medianOf(offsets);
    const long long medDelay = medianOf(delays);
    printf("%s: %zu offsets, median |offset| %lld ns, median mean path delay %lld ns\n", c.name, offsets.size(),
           medOffset, medDelay);
    // Medians, so that a few samples delayed by the scheduler do not fail the test. The bounds are
    // 20 microseconds of offset and a path delay above zero and below 100 microseconds.
    EXPECT_LT(medOffset, 20000);
    EXPECT_GT(medDelay, 0);
    EXPECT_LT(medDelay, 100000);
    /* Still the master's slave: a late announce on a loaded machine (or
     * under ThreadSanitizer) may pass the stream through UNCALIBRATED, from
     * which it comes back by itself. */
    EXPECT_TRUE(host.waitState(host.mainStream(), KVT_PTP_STREAM_STATE_SLAVE, 15000))
        << "state " << host.streamState(host.mainStream());
    /* One step from its grandmaster (ptp4l announces 0): the stream's and
     * the clock's current data sets say 1. */
    kvt_PtpCurrentDsS streamDs{};
    kvt_PtpCurrentDsS clockDs{};
    ASSERT_EQ(KVT_OK, kvt_PtpStreamCurrentDsGet(host.mainStream(), &streamDs));
    ASSERT_EQ(KVT_OK, kvt_PtpClockCurrentDsGet(0, &clockDs));
    EXPECT_EQ(1, streamDs.stepsRemoved);
    EXPECT_EQ(1, clockDs.stepsRemoved);
}

// Peer delay is run over UDPv4 only; the other transports are covered end to end.
INSTANTIATE_TEST_SUITE_P(Transports, OurSlave,
                         ::testing::Values(SlaveCase{"UDPv4 E2E", Transport::UDP_IPV4, false},
                                           SlaveCase{"UDPv4 P2P", Transport::UDP_IPV4, true},
                                           SlaveCase{"UDPv6 E2E", Transport::UDP_IPV6, false},
                                           SlaveCase{"L2 E2E", Transport::IEEE_802_3, false}),
                         [](const ::testing::TestParamInfo<SlaveCase> &i) {
                             // gtest accepts only letters, digits and underscores in a test name,
                             // so "UDPv4 E2E" becomes "UDPv4_E2E". The cast is needed because
                             // isalnum is undefined for negative char values.
                             std::string n = i.param.name;
                             for (char &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

/* ---- A ptp4l slave of our clock ------------------------------------------------------------ */
TEST_F(Ptp4lInterop, Ptp4lSlaveSelectsUsAndMeasuresNearZeroOffset)
{
    // Here our clock starts first and ptp4l is configured as slave. Both have priority1 128, so
    // that value does not decide between them.
    ASSERT_TRUE(startHost(Transport::UDP_IPV4, false));
    Ptp4lConfig p;
    p.transport = Transport::UDP_IPV4;
    p.slave = true;
    p.priority1 = 128;
    ASSERT_TRUE(startPtp4l(p));
    ASSERT_TRUE(host.waitState(host.mainStream(), KVT_PTP_STREAM_STATE_MASTER, 30000))
        << "state " << host.streamState(host.mainStream());

    /* ptp4l names our clock as its best master and then logs one offset per Sync. */
    const std::vector<uint8_t> id = host.clockIdentity();
    char idText[40];
    // Builds the identity the way ptp4l logs it, in groups of 3, 2 and 3 bytes: 02 42 ac ff fe 11
    // 00 01 becomes "0242ac.fffe.110001". That text is searched for in the log below.
    snprintf(idText, sizeof idText, "%02x%02x%02x.%02x%02x.%02x%02x%02x", id[0], id[1], id[2], id[3], id[4], id[5],
             id[6], id[7]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits until ptp4l has logged 20 offsets, to get past its settling. Running into the deadline
    // is no failure yet; the count after the window decides.
    while (std::chrono::steady_clock::now() < end && ptp4l->masterOffsets().size() < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Marks where the measured window begins in the growing list, so the settling offsets can be
    // cut off later.
    const size_t before = ptp4l->masterOffsets().size();
    WireCapture wire;
    const bool capturing = tsharkAvailable() && wire.start(*net, "master");
    std::this_thread::sleep_for(std::chrono::seconds(20));
    wire.stop();
    // Taken after the window, so it covers the whole run so far.
    const std::string out = ptp4l->output();

    /* Announce, Sync, Follow_Up and Delay_Resp as a two-step master sends them. */
    if (capturing) {
        const std::string filter = ourFramesFilter(Transport::UDP_IPV4, net->macOurs());
        // The extra fields land in r[8] to r[14] in the order given. Each belongs to one message
        // type, which is why they are compared only inside the branch for that type below.
        const auto rows = checkOurFrames(wire.path(), filter, id, {"0x0b", "0x00", "0x08", "0x09"},
                                         {"ptp.v2.an.priority1", "ptp.v2.an.grandmasterclockclass",
                                          "ptp.v2.an.grandmasterclockidentity", "ptp.v2.an.localstepsremoved",
                                          "ptp.v2.timesource", "ptp.v2.fu.preciseorigintimestamp.seconds",
                                          "ptp.v2.dr.requestingsourceportidentity"});
        // Read after the capture has ended, so the 60 s allowed below must also cover the 20 s the
        // window lasted.
        const long long now = static_cast<long long>(time(nullptr));
        /* The requesters of our Delay_Resp: ptp4l's identity as its own frames carry it. */
        const auto theirs = tsharkFields(wire.path(), {"ptp.v2.clockidentity"}, "ptp && ip.src == " +
                                                                                   std::string(Ptp4lNetns::ipv4B));
        // Fatal, because theirs[0][0] is used below.
        ASSERT_FALSE(theirs.empty());
        for (const auto &r : rows) {
            const std::string &type = r[0];
            // Sync announces its Follow_Up with the two-step flag; the other three types must not
            // carry it.
            EXPECT_EQ(r[7], type == "0x00" ? "1" : "0") << "type " << type;
            if (type == "0x0b") {
                // Our clock is its own grandmaster, so the grandmaster identity is our own and
                // steps removed is 0.
                EXPECT_EQ(r[8], "128");
                EXPECT_EQ(r[9], "248");
                EXPECT_EQ(r[10], hex64(id.data()));
                EXPECT_EQ(r[11], "0");
                EXPECT_EQ(r[12], "0xa0");
            } else if (type == "0x08") {
                EXPECT_LE(std::llabs(std::stoll(r[13]) - now), 60) << "preciseOriginTimestamp " << r[13];
            } else if (type == "0x09") {
                // Each Delay_Resp must be addressed to the clock that asked, and ptp4l is the only
                // other one on this link.
                EXPECT_EQ(r[14], theirs[0][0]);
            }
        }
    }
    EXPECT_NE(out.find(std::string("selected best master clock ") + idText), std::string::npos);
    std::vector<long long> offsets = ptp4l->masterOffsets();
    // More than 100 new offsets in about 20 s: with 20 logged before, the list must hold at least
    // 121. This also makes the erase that follows stay within the list.
    ASSERT_GT(offsets.size(), before + 100) << "ptp4l logged too few offsets";
    offsets.erase(offsets.begin(), offsets.begin() + static_cast<long>(before));
    std::vector<long long> magnitudes;
    for (long long o : offsets)
        magnitudes.push_back(std::llabs(o));
    printf("ptp4l slave: %zu offsets, median |master offset| %lld ns, median signed %lld ns\n", offsets.size(),
           medianOf(magnitudes), medianOf(offsets));
    EXPECT_LT(medianOf(magnitudes), 20000);
    EXPECT_EQ(host.streamState(host.mainStream()), KVT_PTP_STREAM_STATE_MASTER);
}

/* ---- Best master choice against ptp4l's priority1 -------------------------------------- */
struct ChoiceCase {
    int ptp4lPriority1;
    // State our main stream must reach, and still hold at the end of the test.
    uint32_t ourState;
    // Tells which side's view is checked in detail: our foreign master record, or ptp4l's log.
    bool ptp4lBest;
};

// Makes a failure name the priority instead of the raw bytes of the struct.
void PrintTo(const ChoiceCase &c, std::ostream *os)
{
    *os << "ptp4l priority1 " << c.ptp4lPriority1;
}

class BestMaster : public Ptp4lInterop, public ::testing::WithParamInterface<ChoiceCase> {};

// Our clock keeps priority1 128 while ptp4l takes the value just below or just above it. One step
// is enough to turn the choice, as the lower value wins.
TEST_P(BestMaster, FollowsPriority1)
{
    const ChoiceCase &c = GetParam();
    Ptp4lConfig p;
    p.priority1 = c.ptp4lPriority1;
    ASSERT_TRUE(startPtp4l(p));
    ASSERT_TRUE(startHost(Transport::UDP_IPV4, false, 128));
    ASSERT_TRUE(host.waitState(host.mainStream(), c.ourState, 30000))
        << "state " << host.streamState(host.mainStream());
    if (c.ptp4lBest) {
        /* ptp4l's record is qualified and best; the clock's parent is ptp4l. */
        const PtpHost::FmtView v = host.fmt();
        // Fatal, because records[0] is read below; with ptp4l alone on the link there can be just
        // one.
        ASSERT_EQ(v.records.size(), 1u);
        EXPECT_EQ(v.best, 0);
        EXPECT_TRUE(v.records[0].second);
        const kvt_PtpParentDS parent = host.parentDs();
        // The record's identity is that of the sender. It equals the grandmaster's here because
        // ptp4l is itself the grandmaster.
        EXPECT_EQ(0, memcmp(parent.grandmasterIdentity, v.records[0].first.data(), KVT_PTP_CLOCK_IDENTITY_LEN));
        EXPECT_EQ(parent.grandmasterPriority1, c.ptp4lPriority1);
    } else {
        /* ptp4l follows us (a free-running ptp4l stays UNCALIBRATED: its
         * servo never locks, by design). */
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Polls the log until ptp4l reports RS_SLAVE or 20 s have passed. The loop itself fails
        // nothing; the expectations after it do.
        while (std::chrono::steady_clock::now() < end && ptp4l->output().find("RS_SLAVE") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::vector<uint8_t> id = host.clockIdentity();
        char idText[40];
        snprintf(idText, sizeof idText, "%02x%02x%02x.%02x%02x.%02x%02x%02x", id[0], id[1], id[2], id[3], id[4],
                 id[5], id[6], id[7]);
        EXPECT_NE(ptp4l->output().find(std::string("selected best master clock ") + idText), std::string::npos);
        EXPECT_NE(ptp4l->output().find("RS_SLAVE"), std::string::npos);
        const kvt_PtpParentDS parent = host.parentDs();
        // With no better clock on the link, the parent data set names our own clock as
        // grandmaster.
        EXPECT_EQ(0, memcmp(parent.grandmasterIdentity, host.clockIdentity().data(), KVT_PTP_CLOCK_IDENTITY_LEN));
    }
    /* The choice holds. */
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // A state that was only passed through, or that flips back once more Announces arrive, shows
    // up here.
    EXPECT_EQ(host.streamState(host.mainStream()), c.ourState);
}

INSTANTIATE_TEST_SUITE_P(Priority1, BestMaster,
                         ::testing::Values(ChoiceCase{127, KVT_PTP_STREAM_STATE_SLAVE, true},
                                           ChoiceCase{129, KVT_PTP_STREAM_STATE_MASTER, false}),
                         [](const ::testing::TestParamInfo<ChoiceCase> &i) {
                             return "ptp4l_priority1_" + std::to_string(i.param.ptp4lPriority1);
                         });

/* ---- Appended TLVs on the wire ------------------------------------------------------------------ */

/* Runs fn(stream, clock) on our main stream under the clock mutex. */
void withMainStream(PtpHost &host, const std::function<void(kvt_PtpStreamS *, kvt_PtpClockS *)> &fn)
{
    // Assertions return from this function only, so both that can leave early come before the
    // mutex is held.
    kvt_PtpClockS *clock = nullptr;
    ASSERT_EQ(kvt_PtpClockDataGet(0, &clock), KVT_OK);
    ASSERT_EQ(kvt_PtpClockMutexTake(clock), KVT_OK);
    kvt_PtpStreamS *s = kvt_PtpNodeStreamGet(host.mainStream());
    // A missing stream is remembered and reported after the mutex is given back; failing at this
    // point would return with it still taken.
    if (s != nullptr)
        fn(s, clock);
    kvt_PtpClockMutexGive(clock, KVT_OK);
    ASSERT_NE(s, nullptr);
}

// Builds an enabled entry from the three values that vary. The jump fields are the same for all
// entries, which is why the capture check expects each of them twice. The record starts zeroed and
// the copy stops one byte short, so displayName stays terminated.
kvt_PtpAltTimeOffsetS offsetEntry(uint8_t key, int32_t offset, const char *name)
{
    kvt_PtpAltTimeOffsetS e{};
    e.keyField = key;
    e.enabled = 1;
    e.currentOffset = offset;
    e.jumpSeconds = -3600;
    e.timeOfNextJump.hi = 0;
    e.timeOfNextJump.lo = 1800000000u;
    strncpy(e.displayName, name, sizeof e.displayName - 1);
    return e;
}

/* Our grandmaster's Announce messages carry two ALTERNATE_TIME_OFFSET_INDICATOR
 * TLVs (names of odd and even length) and a PATH_TRACE: tshark decodes
 * them cleanly with our values, and a ptp4l slave (which checks the TLVs
 * of what it receives) keeps taking us as its master and logging offsets. */
TEST_F(Ptp4lInterop, Ptp4lSlaveKeepsSynchronisingOnAnnouncesWithAppendedTlvs)
{
    // The TLVs are set up before ptp4l starts, so the Announces in the later capture already carry
    // them.
    ASSERT_TRUE(startHost(Transport::UDP_IPV4, false));
    // The two entries differ in key, in sign of the offset and in name length, 3 and 10
    // characters, so swapped or misaligned fields would show in the capture.
    const kvt_PtpAltTimeOffsetS cet = offsetEntry(1, 3600, "CET");
    const kvt_PtpAltTimeOffsetS ten = offsetEntry(3, -18000, "ABCDEFGHIJ");
    ASSERT_EQ(kvt_PtpClockAltTimeOffsetEntryAdd(0, &cet), KVT_OK);
    ASSERT_EQ(kvt_PtpClockAltTimeOffsetEntryAdd(0, &ten), KVT_OK);
    ASSERT_EQ(kvt_PtpStreamProfileTlvRequiredSet(host.mainStream(), KVT_FALSE, KVT_TRUE), KVT_OK);
    ASSERT_EQ(kvt_PtpClockPathTraceEnable(0, KVT_TRUE), KVT_OK);

    Ptp4lConfig p;
    p.transport = Transport::UDP_IPV4;
    p.slave = true;
    p.priority1 = 128;
    ASSERT_TRUE(startPtp4l(p));
    ASSERT_TRUE(host.waitState(host.mainStream(), KVT_PTP_STREAM_STATE_MASTER, 30000))
        << "state " << host.streamState(host.mainStream());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end && ptp4l->masterOffsets().size() < 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const size_t before = ptp4l->masterOffsets().size();
    WireCapture wire;
    const bool capturing = tsharkAvailable() && wire.start(*net, "tlvs");
    std::this_thread::sleep_for(std::chrono::seconds(15));
    wire.stop();

    const std::vector<uint8_t> id = host.clockIdentity();
    if (capturing) {
        // Limited to Announce, the only type this test gives appended TLVs, so each output line
        // below is one Announce.
        const std::string filter = ourFramesFilter(Transport::UDP_IPV4, net->macOurs()) + " && ptp.v2.messagetype == 0x0b";
        const std::string verbose = tsharkVerboseOf(wire.path(), filter);
        EXPECT_EQ(verbose.find("Malformed"), std::string::npos) << verbose.substr(0, 4000);
        EXPECT_EQ(verbose.find("Expert Info (Error"), std::string::npos) << verbose.substr(0, 4000);
        EXPECT_EQ(verbose.find("Expert Info (Warning"), std::string::npos) << verbose.substr(0, 4000);
        // All occurrences of a field are printed, joined by ';', with '|' between fields. Two
        // offset TLVs thus give "1;3" in one column.
        std::string cmd = "tshark -n -r " + wire.path() + " -Y '" + filter +
                          "' -T fields -E separator='|' -E occurrence=a -E aggregator=';'";
        for (const char *f : {"ptp.v2.messagelength", "ptp.v2.an.tlvType", "ptp.v2.an.atoi.keyField",
                              "ptp.v2.an.atoi.currentOffset", "ptp.v2.an.atoi.jumpSeconds",
                              "ptp.v2.an.atoi.timeOfNextJump", "ptp.v2.an.atoi.displayName", "ptp.v2.an.pathsequence"})
            cmd += std::string(" -e ") + f;
        // stderr is dropped, so that messages of tshark itself are not read as rows.
        std::istringstream in(commandOutput(cmd + " 2>/dev/null"));
        std::string line;
        size_t frames = 0;
        while (std::getline(in, line)) {
            std::vector<std::string> c;
            std::string col;
            std::istringstream ls(line);
            while (std::getline(ls, col, '|'))
                c.push_back(col);
            // getline yields no last column when the line ends in a separator. Filling up to the 8
            // requested fields keeps the indices below valid, and a missing value then fails as an
            // empty string.
            c.resize(8);
            frames++;
            /* 64 + 24 (3 characters, padded) + 30 + PATH_TRACE with our own identity (12). */
            EXPECT_EQ(c[0], "130");
            // Both offset TLVs (9) come before the path trace (8); the order is part of what is
            // checked.
            EXPECT_EQ(c[1], "9;9;8");
            EXPECT_EQ(c[2], "1;3");
            EXPECT_EQ(c[3], "3600;-18000");
            EXPECT_EQ(c[4], "-3600;-3600");
            EXPECT_EQ(c[5], "00006b49d200;00006b49d200"); /* 1800000000 as tshark shows the 48 bits */
            EXPECT_EQ(c[6], "CET;CET;ABCDEFGHIJ;ABCDEFGHIJ"); /* the PTPText and its text */
            // Drops the "0x" that hex64 puts in front, and searches for the bare digits within the
            // column.
            EXPECT_NE(c[7].find(hex64(id.data()).substr(2)), std::string::npos) << c[7];
        }
        printf("tshark: %zu Announce messages with appended TLVs decoded\n", frames);
        // An empty capture would skip the loop and pass without this.
        EXPECT_GT(frames, 5u);
    }
    std::vector<long long> offsets = ptp4l->masterOffsets();
    // Over 60 new offsets in about 15 s; had ptp4l rejected our Announces, the logging would have
    // dried up.
    ASSERT_GT(offsets.size(), before + 60) << "ptp4l stopped logging offsets\n" << ptp4l->output();
    EXPECT_EQ(host.streamState(host.mainStream()), KVT_PTP_STREAM_STATE_MASTER);
    withMainStream(host, [](kvt_PtpStreamS *s, kvt_PtpClockS *) { EXPECT_GT(s->counters.anncTlvEgress, 0u); });
}

/* Crafted Announce messages from the other namespace, each with TLVs
 * that lie in their own way, from a better master: nothing crashes or
 * reads beyond a frame (the run is under the sanitizers), the TLVs that
 * cannot be used are counted, and the alternate time offset of the
 * well-formed TLV is learned once that master is our grandmaster. */
TEST_F(Ptp4lInterop, CraftedAnnouncesWithTlvsFromAnotherNamespace)
{
    // No ptp4l runs in this test; the only other sender is the socket made below.
    ASSERT_TRUE(startHost(Transport::UDP_IPV4, false));
    // Used both as sender and as grandmaster identity, so the invented master is its own
    // grandmaster and can be recognised in our parent data set.
    const uint8_t fake[8] = {0x02, 0x42, 0xAC, 0xFF, 0xFE, 0x11, 0x00, 0x01};
    const std::vector<uint8_t> ours = host.clockIdentity();
    using Bytes = std::vector<uint8_t>;
    // Writes type and length high byte first, then the value. A lengthField of 0 or more replaces
    // the true length: tlv(0x4002, {1, 2}, 400) claims 400 bytes and carries 2. The default -1
    // means the true size.
    auto tlv = [](uint16_t type, const Bytes &value, int lengthField = -1) {
        const uint16_t len = lengthField >= 0 ? static_cast<uint16_t>(lengthField) : static_cast<uint16_t>(value.size());
        Bytes t = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(len >> 8),
                   static_cast<uint8_t>(len)};
        t.insert(t.end(), value.begin(), value.end());
        return t;
    };
    kvt_PtpAltTimeOffsetS good = offsetEntry(3, 7200, "EET");
    // Packs into a buffer of the largest size, then cuts it to the length written: 24 bytes for
    // "EET", with the padding.
    Bytes goodAtoi(KVT_PTP_ALT_TIME_OFFSET_MAX_LEN);
    goodAtoi.resize(kvt_PtpTlvAltTimeOffsetPack(&good, goodAtoi.data()));
    Bytes nameTooLong = goodAtoi;
    // Byte 19 is the length of the display name, after 4 bytes of TLV head, key (1), offset (4),
    // jump (4) and time (6). It now claims 200 characters where 3 and a pad byte follow.
    nameTooLong[19] = 200;
    // A path that already contains our own identity, as if the Announce had passed through us
    // before.
    Bytes pathLoop = tlv(KVT_PTP_TLV_PATH_TRACE, Bytes(ours.begin(), ours.end()));
    // lengthAdjust is added to the correct messageLength while the bytes sent stay the same: +600
    // makes an 88-byte message claim 688, and -20 makes it claim 68, just the body and the bare
    // TLV head.
    struct Crafted {
        Bytes tlvs;
        int lengthAdjust;
    };
    // Mixes unknown types, lengths that lie and values too short for their type. For example,
    // 0xFFFC plus the 4 bytes of the head is 65536, which is 0 in 16 bits; three bytes are less
    // than a TLV head; and 7 bytes are less than one clock identity. The 1300-byte value still
    // fits one Ethernet frame.
    const std::vector<Crafted> crafted = {
        {goodAtoi, 0},
        {tlv(0x4001, {1, 2, 3, 4}), 0},
        {tlv(3, {0x00, 0x80, 0xC2, 0x00, 0x00, 0x01, 9, 9}), 0},
        {tlv(2, {}, 0xFFFC), 0},
        {tlv(9, Bytes(10, 0)), 0},
        {nameTooLong, 0},
        {tlv(0x4002, {1, 2}, 400), 0},
        {goodAtoi, 600},       /* messageLength beyond the datagram */
        {goodAtoi, -20},       /* messageLength cuts the TLV */
        {Bytes{0x00, 0x09, 0x00}, 0},
        {pathLoop, 0},
        {tlv(8, Bytes(7, 0xAB)), 0},
        {tlv(0xFFFF, Bytes(1300, 0x5A)), 0},
        /* Last: an Announce of our grandmaster without the offset disables
         * what was learned, so each round ends with it. */
        {goodAtoi, 0},
    };
    // Builds one complete Announce: packed header, packed body, then the TLV bytes exactly as
    // given.
    auto frame = [&](const Crafted &c, uint16_t seq) {
        Bytes b(KVT_PTP_V2_ANNC_LEN, 0);
        kvt_PtpV2MsgHeaderS h{};
        h.messageType = KVT_PTP_V2_MSG_ANNOUNCE;
        h.versionPTP = 2;
        h.messageLength = static_cast<uint16_t>(KVT_PTP_V2_ANNC_LEN + c.tlvs.size() + c.lengthAdjust);
        h.flagField = KVT_PTP_FLAG_UTC_OFFSET_VALID | KVT_PTP_FLAG_PTP_TIMESCALE;
        memcpy(h.sourcePortIdentity.clockIdentity, fake, 8);
        h.sourcePortIdentity.portNumber = 1;
        h.sequenceId = seq;
        h.controlField = 5;
        h.logMessageInterval = 0;
        kvt_PtpV2MsgHeaderPack(&h, b.data());
        kvt_PtpV2MsgAnncS body{};
        body.currentUtcOffset = 37;
        // Far below the 128 of our clock, so this master wins on the first value compared.
        body.grandmasterPriority1 = 1;
        body.grandmasterPriority2 = 128;
        body.grandmasterClockQuality = {6, 0x21, 0x4E5D};
        memcpy(body.grandmasterIdentity, fake, 8);
        body.timeSource = 0x20;
        kvt_PtpV2MsgAnncBodyPack(&body, b.data() + KVT_PTP_V2_HEADER_LEN);
        // Appended after packing, so nothing corrects them on the way.
        b.insert(b.end(), c.tlvs.begin(), c.tlvs.end());
        return b;
    };

    /* The sender: a UDP socket of the other namespace, to the PTP group's general port. */
    const int fd = net->theirs().inside([] { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
    // A socket belongs to the network namespace it was created in. Only its creation has to run
    // inside the other one; the options and the sends below work from here.
    ASSERT_GE(fd, 0);
    in_addr ifAddr{};
    inet_pton(AF_INET, Ptp4lNetns::ipv4B, &ifAddr);
    // Sends the multicast out through the interface that holds this address, without relying on a
    // route for the group.
    ASSERT_EQ(setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &ifAddr, sizeof ifAddr), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(320);
    inet_pton(AF_INET, "224.0.1.129", &to.sin_addr);

    // Goes on across the rounds, so that no Announce repeats a sequence number.
    uint16_t seq = 0;
    bool gmIsFake = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Only a start value; it is read after gmIsFake has been set, and by then holds the time of
    // the change.
    auto sinceGm = end;
    // A round is 14 messages at 20 ms, so at least 280 ms. Rounds repeat until the invented master
    // has been our grandmaster for 3 s, because the offset is learned only from then on, or until
    // 30 s are over.
    while (std::chrono::steady_clock::now() < end) {
        for (const Crafted &c : crafted) {
            const Bytes b = frame(c, ++seq);
            EXPECT_EQ(sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to),
                      static_cast<ssize_t>(b.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!gmIsFake) {
            const kvt_PtpParentDS parent = host.parentDs();
            // Checked once per round and not taken back afterwards.
            gmIsFake = memcmp(parent.grandmasterIdentity, fake, 8) == 0;
            if (gmIsFake)
                sinceGm = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - sinceGm > std::chrono::seconds(3)) {
            break; /* a few more rounds with the fake master as grandmaster */
        }
    }
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); /* the clock task takes the last ones */
    printf("crafted: %u Announce messages sent, the fake master %s our grandmaster\n", seq,
           gmIsFake ? "became" : "did not become");

    // The counters are read under the clock mutex and before the fatal check on the grandmaster,
    // so they are reported in either case.
    withMainStream(host, [](kvt_PtpStreamS *s, kvt_PtpClockS *) {
        EXPECT_GT(s->counters.msg[KVT_PTP_V2_MSG_ANNOUNCE].rx, 0u);
        EXPECT_GT(s->tlvNotProcessed, 0u);
        EXPECT_GT(s->counters.anncTlvIngress, 0u);
    });
    ASSERT_TRUE(gmIsFake) << "state " << host.streamState(host.mainStream());
    kvt_PtpAltTimeOffsetS learned{};
    OsTimeS at{};
    // Key 3 is the one in the well-formed TLV, so the offset of 7200 and the name must be those
    // given to offsetEntry above.
    ASSERT_EQ(kvt_PtpClockAltTimeOffsetLearnedGet(0, 3, &learned, &at, KVT_FALSE), KVT_OK);
    EXPECT_EQ(learned.enabled, 1u);
    EXPECT_EQ(learned.currentOffset, 7200);
    EXPECT_STREQ(learned.displayName, "EET");
}

} // namespace
