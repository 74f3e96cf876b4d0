/* The link test program, run as a child: its refusals, and in a network
 * namespace the frames it puts on the wire and the counts it prints. */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <string>
#include <vector>

#include "kvt_TestNetns.h"

using namespace std::chrono;
using kvt_test::Capture;
using kvt_test::Child;
using kvt_test::Frame;
using kvt_test::Netns;

namespace {
/* What the link test program may take to start sending: most of a second
 * under ThreadSanitizer, more on a loaded machine. */
constexpr int START_MS = 3000;

// The usage case compares against this exact path, so the program has to print the name it was
// started under, build directory included.
const std::string dqlPath = std::string(KVT_BUILD_DIR) + "/orv_dql_test";

// The 44 bytes expected right after the 14-byte Ethernet header of each frame. checkFrames starts
// its zero-padding check at a literal 44, so a change of length here has to be made there too.
const std::vector<uint8_t> dqlTemplate = {
    0x01, 0x02, 0x00, 0x2c, 0x18, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xa7, 0x3c, 0xff, 0xfe, 0x0a, 0xfe, 0x55, 0x00, 0x01,
    0xd9, 0x03, 0x01, 0x7f, 0x00, 0x00, 0x60, 0xa2, 0x8b, 0x0b, 0x2d, 0xae, 0x79, 0x9c};

// Expected destination of the frames sent by the first interface; destMac2 is that of the second.
// A mix-up of the two directions therefore shows up in checkFrames.
const uint8_t destMac1[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
const uint8_t destMac2[6] = {0x01, 0x1B, 0x19, 0x00, 0x00, 0x00};

// One command line without the program path, and the complete output it must produce; the
// comparison is exact, not a search.
struct Refusal {
    std::vector<std::string> args;
    std::string text;
};

TEST(DqlArguments, EveryRefusalPrintsItsTextAndExitsNonZero)
{
    const std::string usage = "Invalid argument..\nUsage: " + dqlPath +
                              " <pkt_rate> <burst_size> <ifName-1> [<ifName-2>] \n";
    const std::string badRate = "Invalid Pkt rate: Allowed pkt rate: 1 to 100\n";
    const std::string badBurst = "Invalid burst_size!!!!!\n";
    // The rate rows sit on both sides of the 1 to 100 range (0 and 101), and text that is no
    // number is refused like a number out of range. The 16-character names are one longer than
    // Linux allows for an interface, and the 300-character one must come back uncut in the
    // message.
    const Refusal cases[] = {
        {{}, usage},
        {{"100", "10"}, usage},
        {{"0", "1", "lo"}, badRate},
        {{"101", "1", "lo"}, badRate},
        {{"500", "1", "lo"}, badRate},
        {{"-5", "1", "lo"}, badRate},
        {{"abc", "1", "lo"}, badRate},
        {{"100", "200", "lo"}, badBurst},
        {{"100", "0", "lo"}, badBurst},
        {{"100", "-3", "lo"}, badBurst},
        {{"100", "x", "lo"}, badBurst},
        {{"100", "10", "nosuchif0"}, "Invalid first ethernet interface name: nosuchif0\n"},
        {{"100", "10", "abcdefghijklmnop"}, "Invalid first ethernet interface name: abcdefghijklmnop\n"},
        {{"100", "10", std::string(300, 'x')}, "Invalid first ethernet interface name: " + std::string(300, 'x') + "\n"},
        {{"100", "10", "lo", "nosuchif1"}, "Invalid second ethernet interface name: nosuchif1\n"},
        {{"100", "10", "lo", "0123456789abcdef"}, "Invalid second ethernet interface name: 0123456789abcdef\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv{dqlPath};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Child child;
        ASSERT_TRUE(child.start(argv));
        // A refused command line ends the program by itself, so the test waits for the exit and
        // never stops the child.
        int rc = child.wait(10000);
        std::string joined;
        // Cutting each argument to 20 characters keeps the 300-character name from flooding a
        // failure message.
        for (auto &a : c.args)
            joined += a.substr(0, 20) + " ";
        EXPECT_EQ(rc, 1) << joined;
        EXPECT_EQ(child.output(), c.text) << joined;
    }
}

bool hasMac(const Frame &f, const uint8_t mac[6])
{
    return f.bytes.size() >= 14 && std::equal(mac, mac + 6, f.bytes.begin());
}

// Bytes 12 and 13 hold the EtherType in network order, and 0x88F7 is PTP over Ethernet. A frame
// with a VLAN tag would not match.
bool isDqlFrame(const Frame &f)
{
    return f.bytes.size() >= 14 && f.bytes[12] == 0x88 && f.bytes[13] == 0xF7;
}

/* Checks every frame's header and bytes, and returns the burst start times. */
std::vector<steady_clock::time_point> checkFrames(const std::vector<Frame> &frames, const uint8_t mac[6],
                                                  size_t frameLen, int burstSize, int intervalMs)
{
    std::vector<steady_clock::time_point> starts;
    std::vector<int> burstSizes;
    steady_clock::time_point last{};
    for (const auto &f : frames) {
        // Other traffic on the link is no error and must not count towards a burst.
        if (!isDqlFrame(f))
            continue;
        EXPECT_TRUE(hasMac(f, mac));
        EXPECT_EQ(f.bytes.size(), 14 + frameLen);
        // EXPECT_EQ does not leave the function, so a frame of the wrong length is dropped here;
        // otherwise the comparisons below could read past the end of a short one.
        if (f.bytes.size() != 14 + frameLen)
            continue;
        EXPECT_TRUE(std::equal(dqlTemplate.begin(), dqlTemplate.end(), f.bytes.begin() + 14));
        // Whatever follows the template must be zero. With a frameLen of 44 the range is empty and
        // the check passes; with 88 it covers 44 bytes.
        EXPECT_TRUE(std::all_of(f.bytes.begin() + 14 + 44, f.bytes.end(), [](uint8_t b) { return b == 0; }));
        // A silence longer than half the interval, measured from the previous frame, opens a new
        // burst: at 100 ms, a frame 2 ms after the last one joins its burst, while one 95 ms later
        // starts the next.
        if (starts.empty() || f.at - last > milliseconds(intervalMs / 2)) {
            starts.push_back(f.at);
            burstSizes.push_back(0);
        }
        ++burstSizes.back();
        last = f.at;
    }
    /* whole bursts between the first and the last, which the capture may cut */
    for (size_t i = 1; i + 1 < burstSizes.size(); ++i)
        EXPECT_EQ(burstSizes[i], burstSize) << "burst " << i;
    return starts;
}

// The median keeps one late burst on a loaded machine from deciding the result. Of an even number
// of gaps the upper middle one is taken: 98, 100, 102, 300 gives 102. Fewer than two starts give
// 0, which fails the caller's lower bound.
double medianGapMs(const std::vector<steady_clock::time_point> &starts)
{
    std::vector<double> gaps;
    for (size_t i = 1; i < starts.size(); ++i)
        gaps.push_back(duration<double, std::milli>(starts[i] - starts[i - 1]).count());
    if (gaps.empty())
        return 0;
    std::sort(gaps.begin(), gaps.end());
    return gaps[gaps.size() / 2];
}

// One pacing case: the two command line values, then what they must lead to. frameLen leaves out
// the 14-byte Ethernet header.
struct Pacing {
    int rate;
    int burst;
    size_t frameLen;
    int intervalMs;
};

class DqlOnTheWire : public testing::TestWithParam<Pacing> {};

TEST_P(DqlOnTheWire, SendsTheTemplateInPacedBursts)
{
    if (!kvt_test::isRoot())
        GTEST_SKIP() << "needs root for network namespaces";
    const Pacing p = GetParam();
    // The burst size in the name gives each parameter row a namespace prefix of its own, such as
    // dq10_.
    Netns ns("dq" + std::to_string(p.burst) + "_");
    ASSERT_TRUE(ns.ok());
    ASSERT_TRUE(ns.addVethPair("dqa", "dqb"));
    Capture cap;
    // The capture opens before the program starts, so the first burst cannot slip past it. It has
    // to be opened inside the namespace, because dqb exists only there.
    ASSERT_TRUE(ns.inside([&] { return cap.open("dqb"); }));

    Child dql;
    ASSERT_TRUE(dql.start({dqlPath, std::to_string(p.rate), std::to_string(p.burst), "dqa"}, ns.name()));
    /* Six intervals at least, after the program's start. */
    auto frames = cap.read(std::max(6 * p.intervalMs, 2000) + START_MS);
    // The program sends until it is stopped; if it has already exited, its output explains why
    // better than the missing frames would.
    ASSERT_TRUE(dql.running()) << dql.output();
    dql.stop();

    auto starts = checkFrames(frames, destMac1, p.frameLen, p.burst, p.intervalMs);
    // Four starts give at least three gaps for the median.
    ASSERT_GE(starts.size(), 4u) << dql.output();
    double gap = medianGapMs(starts);
    // The window is wider upwards, since load delays bursts: for 100 ms the median must lie
    // between 80 and 160 ms.
    EXPECT_GT(gap, p.intervalMs * 0.8);
    EXPECT_LT(gap, p.intervalMs * 1.6);
    std::string out = dql.output();
    // The rule above the banner has 80 signs and the one below it 81, and a space follows the
    // interface name.
    EXPECT_NE(out.find("\n" + std::string(80, '#') + "\n# Starting DQL TEST: pkt_rate=" + std::to_string(p.rate) +
                       " burst_size=" + std::to_string(p.burst) + " ifName=dqa \n" + std::string(81, '#') + "\n"),
              std::string::npos)
        << out;
}

INSTANTIATE_TEST_SUITE_P(BurstSizes, DqlOnTheWire,
                         testing::Values(Pacing{10, 1, 44, 100}, Pacing{100, 10, 88, 100},
                                         Pacing{100, 30, 176, 333}),
                         [](const auto &info) { return "burst" + std::to_string(info.param.burst); });

TEST(DqlOnTheWire2, ExtraArgumentsUseOnlyTheFirstInterface)
{
    if (!kvt_test::isRoot())
        GTEST_SKIP() << "needs root for network namespaces";
    Netns ns("dqx");
    ASSERT_TRUE(ns.ok());
    ASSERT_TRUE(ns.addVethPair("dqa", "dqb"));
    Capture capA;
    ASSERT_TRUE(ns.inside([&] { return capA.open("dqa"); }));
    Child dql;
    ASSERT_TRUE(dql.start({dqlPath, "100", "10", "dqa", "dqb", "extra"}, ns.name()));
    // dqa receives what dqb sends, so a single PTP frame here would mean that the second interface
    // was in use.
    auto framesOnA = capA.read(1500);
    dql.stop();
    /* nothing is sent from the second interface */
    EXPECT_EQ(std::count_if(framesOnA.begin(), framesOnA.end(), isDqlFrame), 0);
    EXPECT_NE(dql.output().find("ifName=dqa \n"), std::string::npos) << dql.output();
}

/* Both ends of one veth pair: each interface receives what the other sends,
 * and after 30 s the counter line shows both directions. */
TEST(DqlOnTheWire2, TwoInterfacesCountBothWays)
{
    if (!kvt_test::isRoot())
        GTEST_SKIP() << "needs root for network namespaces";
    Netns ns("dq2");
    ASSERT_TRUE(ns.ok());
    ASSERT_TRUE(ns.addVethPair("dqa", "dqb"));
    Capture capA;
    Capture capB;
    ASSERT_TRUE(ns.inside([&] { return capA.open("dqa") && capB.open("dqb"); }));

    Child dql;
    ASSERT_TRUE(dql.start({dqlPath, "100", "10", "dqa", "dqb"}, ns.name()));
    // Only the first read allows for the program's start; when the second begins, both directions
    // should be running.
    auto onB = capB.read(1000 + START_MS);
    auto onA = capA.read(1000);
    checkFrames(onB, destMac1, 88, 10, 100);
    checkFrames(onA, destMac2, 88, 10, 100);
    // checkFrames accepts an empty list without complaint, so these counts are what proves that
    // frames arrived at all.
    EXPECT_GT(std::count_if(onB.begin(), onB.end(), isDqlFrame), 5);
    EXPECT_GT(std::count_if(onA.begin(), onA.end(), isDqlFrame), 5);

    /* the counter line, parsed once complete */
    long sent1 = 0, rcvd1 = 0, sent2 = 0, rcvd2 = 0;
    std::string out;
    size_t linePos = std::string::npos;
    // Succeeds only when the line has its newline and all four numbers convert, so a half-written
    // line is not taken. It also leaves linePos at the counter text, which the check of the dots
    // needs later.
    auto parse = [&] {
        linePos = out.find(":Pkts sent=");
        return linePos != std::string::npos && out.find('\n', linePos) != std::string::npos &&
               sscanf(out.c_str() + linePos, ":Pkts sent=%ld rcvd=%ld [sent=%ld rcvd=%ld]\n", &sent1, &rcvd1,
                      &sent2, &rcvd2) == 4;
    };
    // Polls for up to 40 s (400 times 100 ms), leaving about 10 s of slack beyond the 30 s after
    // which the line is due.
    for (int i = 0; i < 400 && !parse(); ++i) {
        std::this_thread::sleep_for(milliseconds(100));
        out = dql.output();
    }
    ASSERT_TRUE(dql.running()) << out;
    dql.stop();
    ASSERT_TRUE(parse()) << out;
    /* about 100 frames a second each way for 30 s */
    EXPECT_GT(sent1, 2000);
    EXPECT_GT(sent2, 2000);
    EXPECT_GT(rcvd1, 2000);
    EXPECT_GT(rcvd2, 2000);
    // The pairs are crossed because each end receives what the other sent, and it can never have
    // more than that.
    EXPECT_LE(rcvd2, sent1);
    EXPECT_LE(rcvd1, sent2);
    EXPECT_NE(out.find("# Starting DQL TEST: pkt_rate=100 burst_size=10 ifName=dqa  [ifName_1=dqb] \n"),
              std::string::npos)
        << out;
    /* a dot at start and every 100 intervals before the counter line, one after it */
    size_t pos = out.find(std::string(81, '#') + "\n");
    ASSERT_NE(pos, std::string::npos);
    // The offset 82 skips the 81 signs and their newline. At 100 ms an interval, 100 intervals are
    // 10 s, so the dots fall at 0, 10 and 20 s: three before the counter line at 30 s.
    std::string between = out.substr(pos + 82, linePos - pos - 82);
    EXPECT_EQ(between, "...") << between;
}

} // namespace
