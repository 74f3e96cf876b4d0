/* Show commands of the clock-recovery engine against the running engine (on
 * manual cycles, with the tests' driver router on a simulated clock): a
 * value is set through the engine's interface, the command is run, and the
 * value is found in its output; with the refusals of missing devices and
 * servers and the texts of invalid states. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "kvt.h"
#include "kvt_TestPkrEngine.h"
#include "kvt_TestDiagOut.h"
#include "kvt_TestServoSim.h"

using testing::HasSubstr;
using testing::Not;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Sum of the milliseconds the commands asked to sleep since SetUp zeroed it. Tests compare it with
// the waiting time they expect, 100 for the 1 Hz configuration and 10500 for the path statistics.
uint32_t gSlept = 0;
// Optional hook that runs inside a sleep, so a test can advance virtual time while a command is
// waiting. It is a global because the free function fakeSleep has no access to the fixture.
std::function<void()> gOnSleep;
// Stands in for the commands' sleep and returns without waiting. The time is added before the hook
// runs, so a hook would already see the current sleep in gSlept.
void fakeSleep(uint32_t ms)
{
    gSlept += ms;
    if (gOnSleep != nullptr)
        gOnSleep();
}

// Each test gets its own virtual time, simulated clock, device and output capture, because gtest
// builds a new fixture per test. No device or server is registered in SetUp, so a test has to call
// addDevice before addServer, and both before run.
class DebugPkr : public ::testing::Test {
protected:
    kvt_VirtualTimeS vt;
    kvt_SimClockS *clock = nullptr;
    kvt_TestPkrDevice dev;
    // The address of dev.params is the key under which the engine knows the device. It is also the
    // pointer the commands print, so expected texts are built with ptr(handle).
    void *handle = &dev.params;
    std::unique_ptr<kvt_TestDiagOut> diag_;
    // SetUp reads this when it creates the clock, so a derived fixture has to set it in its
    // constructor. A change made in a test body comes too late.
    double oscPpb = 0; /* frequency error of the free clock */

    void SetUp() override
    {
        kvt_SimClockConfigS cc;
        kvt_SimClockConfigStructInit(&cc);
        cc.initialFreqPpb = oscPpb;
        // The start time is 1.7e18 ns, which fits a signed 64-bit integer but not a 32-bit one,
        // hence the LL suffixes. A fatal failure here keeps gtest from running the test body,
        // while TearDown still runs.
        ASSERT_EQ(kvt_TestPkrManualStart(&vt, 1700000000LL * 1000000000LL, cc, &clock), KVT_OK);
        // The clock pointer exists only after the manual start has filled it in, and it has to be
        // in dev before addDevice builds the device record from dev.
        dev.clock = clock;
        diag_ = std::make_unique<kvt_TestDiagOut>();
        ASSERT_TRUE(diag_->ok());
        // The two globals outlive a fixture. Clearing them here keeps a hook that captured the
        // previous test's this pointer from being called on a destroyed object, and makes the
        // count start at zero.
        gSlept = 0;
        gOnSleep = nullptr;
        kvt_DebugPkrSleepFnSet(fakeSleep);
    }
    void TearDown() override
    {
        // Teardown goes in the reverse order of SetUp: the sleep function is put back, the output
        // capture ends, and the engine and its clock stop last.
        kvt_DebugPkrSleepFnSet(nullptr);
        diag_.reset();
        kvt_TestPkrManualStop(clock);
    }

    /* What the commands wrote on the diagnostics stream since the last call. */
    std::string out() { return diag_->text(); }

    // Registers the fixture's device with the test record, changing just the reference mode. A
    // failing ASSERT inside this helper leaves the helper alone, so the calling test would go on
    // with its next line.
    void addDevice(kvt_PkrDevRefModeE mode = KVT_PACKET_MODE)
    {
        kvt_PkrAddDeviceS r = kvt_TestPkrDeviceRecord(&dev);
        r.devMode = mode;
        ASSERT_EQ(kvt_PkrAddDevice(handle, &r), KVT_OK);
    }
    // With twoWay false the server has a forward path alone, which the configuration command shows
    // as SINGLE path and which yields no phase measurement.
    void addServer(uint16_t id, bool twoWay = true)
    {
        kvt_PkrAddServerS s = kvt_TestPkrServerRecord(id, twoWay);
        // A fixed value, so that the server configuration test can expect the literal 3 in its
        // text.
        s.algTypeMode = 3;
        ASSERT_EQ(kvt_PkrAddServer(handle, &s), KVT_OK);
    }
    /* Runs a two-way exchange (16 packets per second each way, 50 us each
     * way) for seconds of virtual time, the engine's cycles with it. */
    void run(double seconds, uint16_t id)
    {
        // A new simulation is built for each call, but it starts at the current virtual time.
        // Consecutive calls therefore continue one timeline: run(10, 1) followed by run(190, 1)
        // leaves the engine after 200 seconds of exchange.
        kvt_TestServoSim sim;
        sim.vt = &vt;
        sim.startNs = vt.ns.load();
        // The delay ignores its direction and time arguments. Being equal both ways, it adds no
        // asymmetry to the measured offset, and the mean path delay should come out near 50000 ns.
        sim.delay = [](bool, int64_t) { return 50000.0; };
        kvt_TestPkrExchange(sim, handle, clock, id);
        // Seconds are a double so that fractions work: 10.5 becomes 10500000000 ns.
        sim.run(static_cast<int64_t>(seconds * 1e9));
    }
    // Formats a pointer with the same %p conversion as the expected command output. Null is not
    // built this way in the tests; they spell out (nil), which is what glibc prints for it.
    std::string ptr(const void *p)
    {
        char text[32];
        snprintf(text, sizeof text, "%p", p);
        return text;
    }
};

TEST_F(DebugPkr, DeviceConfigShowsTheReferenceMode)
{
    addDevice(KVT_HYBRID_MODE);
    // The hybrid mode is printed as its number, 1. The packet and electric modes appear as 0 and 2
    // in the device status tests.
    EXPECT_EQ(kvt_DebugPkrDeviceConfig(handle), KVT_OK);
    EXPECT_EQ(out(), "Device " + ptr(handle) + " configuration:\n     The reference clock mode is 1\n");
    EXPECT_EQ(kvt_DebugPkrDeviceConfig(nullptr), KVT_INVALID_POINTER);
    /* A handle the engine does not know: its status, after the heading. */
    int other = 0;
    EXPECT_NE(kvt_DebugPkrDeviceConfig(&other), KVT_OK);
}

TEST_F(DebugPkr, CguStatusShowsTheFlagsAndLockState)
{
    addDevice();
    // The braces zero the whole record, so each flag not set below must print as 0. Setting a few
    // flags spread over the printed lines makes a swapped pair of fields show up in the exact
    // comparison.
    kvt_PkrCGUStatusFlagsS f{};
    f.hwH = 1;
    f.RF = 1;
    f.swMH = 1;
    f.WS = 1;
    // The last three flags are not printed under their field names: RStatus appears as Soft Reset
    // Status, swHoValid as the validity of the S/W holdover value, and DroppedPackets as the line
    // about more than 50%.
    f.RStatus = 1;
    f.swHoValid = 1;
    f.DroppedPackets = 1;
    ASSERT_EQ(kvt_PkrSetCGUStatusFlags(handle, &f), KVT_OK);
    // The lock state has its own setter, apart from the flags. KVT_HOLDOVER is covered by the full
    // text below, which is why the table of states further down has no entry for it.
    ASSERT_EQ(kvt_PkrSetCGUSMState(handle, KVT_HOLDOVER), KVT_OK);
    EXPECT_EQ(kvt_DebugPkrCGUStatus(handle), KVT_OK);
    EXPECT_EQ(out(), "\nCGUStatusFlags (details):\nDevice = " + ptr(handle) +
                         ":\n\thwH = 1, hwL = 0, RF = 1, SE = 0, hwMH = 0, hwMF = 0\n"
                         "\tswL = 0, swH = 0, V = 0, swMH = 1\n\tTS = 0, WS = 1\n\n"
                         "Device Lock state = KVT_HOLDOVER \nSoft Reset Status = 1\n"
                         "Validity of S/W Holdover Value = 1\nDropped Packets are more than 50% = 1\n");

    /* Every lock state has its text; 6 is none: the command fails with 2000. */
    const struct {
        kvt_PkrLockStateE state;
        const char *text;
    } states[] = {{0, "KVT_FREQ_LOCK_ACQUIRING \n"}, {1, "KVT_FREQ_LOCK_ACQUIRED \n"},
                  {2, "KVT_PHASE_LOCK_ACQUIRED \n"}, {4, "KVT_REF_FAILED \n"},
                  {5, "KVT_NO_ACTIVE_SERVER \n"},    {7, "KVT_MANUAL_FREERUN \n"},
                  {8, "KVT_MANUAL_HOLDOVER \n"},     {9, "KVT_MANUAL_SERVO_HOLDOVER \n"}};
    // Reading out() in each pass empties the stream, so the match in one pass cannot be satisfied
    // by the text of an earlier state.
    for (const auto &c : states) {
        ASSERT_EQ(kvt_PkrSetCGUSMState(handle, c.state), KVT_OK);
        EXPECT_EQ(kvt_DebugPkrCGUStatus(handle), KVT_OK);
        // The heading in front and the blank and newline behind pin the name at both ends, so
        // KVT_FREQ_LOCK_ACQUIRED cannot pass for a longer or different name.
        EXPECT_THAT(out(), HasSubstr(std::string("Device Lock state = ") + c.text));
    }
    ASSERT_EQ(kvt_PkrSetCGUSMState(handle, KVT_LOCK_STATE_UNKNOWN), KVT_OK);
    EXPECT_EQ(kvt_DebugPkrCGUStatus(handle), KVT_ERROR);
    std::string text = out();
    EXPECT_THAT(text, HasSubstr("Device Lock state = Invalid lock type: 6 \n"));
    // An invalid state ends the command at that line; the reset, holdover and dropped packet lines
    // that follow it for a valid state must be absent.
    EXPECT_THAT(text, Not(HasSubstr("Soft Reset Status")));

    /* The device status then says that no reference is selected. */
    addServer(1);
    // The server added just before is needed to get this far. Without one, the device status stops
    // earlier with KVT_INVALID_OPERATION, as the packet mode test shows. The invalid lock state
    // set above is still in force.
    EXPECT_EQ(kvt_DebugPkrDeviceStatus(handle), KVT_ERROR);
    text = out();
    EXPECT_THAT(text, HasSubstr("Invalid lock type: 6 \nkvt_DebugHybridState: No reference currently selected.\n"));
    EXPECT_THAT(text, Not(HasSubstr("frequency offset")));
}

TEST_F(DebugPkr, DeviceStatusInPacketMode)
{
    addDevice();
    // With no server registered the current reference is 65535, the number printed for
    // KVT_PKR_NO_SERVER. The command stops after the 1 Hz line and returns before any lock state
    // is shown.
    EXPECT_EQ(kvt_DebugPkrDeviceStatus(handle), KVT_INVALID_OPERATION);
    EXPECT_EQ(out(), "Device = " + ptr(handle) + "\n\tThe reference clock mode is 0\n"
                     "\tThe current reference clock is 65535\n\t1Hz data not applicable due to serverId= 65535\n");

    addServer(1);
    addServer(2);
    // Server 1 was added first and is expected as the current reference, while the count is 2. The
    // two numbers differ, so the text cannot mix them up unnoticed.
    ASSERT_EQ(kvt_PkrSetCGUSMState(handle, KVT_FREQ_LOCK_ACQUIRED), KVT_OK);
    // The status is not KVT_OK although most of the text is written: no holdover value exists yet,
    // and the line with 2008 reports that near the end.
    EXPECT_EQ(kvt_DebugPkrDeviceStatus(handle), KVT_TABLE_EMPTY);
    const std::string text = out();
    // These values are read after the command. No virtual time passes in between, so the engine
    // has run no cycle and must still hold what the command printed.
    int32_t ppt = 0;
    ASSERT_EQ(kvt_PkrGetDeviceFreqOffset(handle, &ppt), KVT_OK);
    uint32_t stability = 0;
    ASSERT_EQ(kvt_PkrGetDevicePhaseStabilityIndicator(handle, &stability), KVT_OK);
    EXPECT_THAT(text, HasSubstr("\tThe current reference clock is 1\n"
                                "\tThe registered packet/hybrid server count is 2\n"
                                "\tThe phase stability factor is " + std::to_string(stability) + " ns\n"
                                "\tThe phase alignment accuracy is "));
    EXPECT_THAT(text, HasSubstr("\t  Note: 1Hz is NOT enabled on forward or reverse path.\n"));
    EXPECT_THAT(text, HasSubstr("Device Lock state = KVT_FREQ_LOCK_ACQUIRED \n"));
    EXPECT_THAT(text, HasSubstr("     The frequency offset is " + std::to_string(ppt) + " ppt\n"));
    EXPECT_THAT(text, HasSubstr("Call to kvt_PkrGetCurrentHoldoverValue() does not have valid holdover yet (2008) \n"));
    EXPECT_THAT(text, Not(HasSubstr("Electrical Reference Status Flags")));

    EXPECT_EQ(kvt_DebugPkrDeviceStatus(nullptr), KVT_INVALID_POINTER);
    // The null handle is printed in the heading before it is refused, so the output is this single
    // line.
    EXPECT_EQ(out(), "Device = (nil)\n");
}

TEST_F(DebugPkr, DeviceStatusInElectricModeShowsTheElectricalFlags)
{
    addDevice(KVT_ELECTRIC_MODE);
    // The status is left unchecked because this test is about which sections appear. Only the text
    // is compared.
    kvt_DebugPkrDeviceStatus(handle);
    const std::string text = out();
    // The flags heading follows directly after the mode line, which shows that the reference
    // clock, server count and 1 Hz lines are skipped in electric mode.
    EXPECT_THAT(text, HasSubstr("\tThe reference clock mode is 2\n\nCGUStatusFlags"));
    EXPECT_THAT(text, Not(HasSubstr("current reference clock")));
    EXPECT_THAT(text, Not(HasSubstr("1Hz")));
    kvt_PkrElecRefStatusFlagsS f{};
    ASSERT_EQ(kvt_PkrGetElecRefStatusFlags(handle, &f), KVT_OK);
    // Only the value 1 counts as TRUE; any other number is expected as FALSE.
    auto tf = [](uint32_t v) { return std::string(v == 1 ? "TRUE" : "FALSE"); };
    EXPECT_THAT(text, HasSubstr("Electrical Reference Status Flags:\n RF = " + tf(f.RF) + "\n L  = " + tf(f.L) +
                                "\n H  = " + tf(f.H) + "\n SE = " + tf(f.SE) + "\n\n"));
}

TEST_F(DebugPkr, ServerConfigShowsTheServersSettings)
{
    addDevice();
    // A forward-only server, so that the path line reads SINGLE.
    addServer(1, false);
    // The third argument picks the direction: with 1 the forward rate becomes 64, as the read-back
    // below confirms. The reverse rate is taken from the engine and not assumed.
    ASSERT_EQ(kvt_PkrNotifyServerPktRateChange(handle, 1, 1, 64), KVT_OK);
    // The range is given in ppb and shown in ppm with three decimals: 4600 becomes 4 with
    // remainder 600, printed as 4.600ppm.
    ASSERT_EQ(kvt_PkrReconfigureServerPullInRange(handle, 1, 4600), KVT_OK);
    // The test record determines both filter types, so they are read from the engine and put into
    // the expected text instead of being repeated as literals.
    uint32_t osc = 0, filter = 0;
    ASSERT_EQ(kvt_PkrGetServerOscillatorFilterType(handle, 1, &osc), KVT_OK);
    ASSERT_EQ(kvt_PkrGetServerFilterType(handle, 1, &filter), KVT_OK);
    int32_t fwd = 0, rev = 0;
    ASSERT_EQ(kvt_PkrGetServerPktRate(handle, 1, &fwd, &rev), KVT_OK);
    EXPECT_EQ(kvt_DebugPkrServerConfig(handle, 1), KVT_OK);
    EXPECT_EQ(out(), "Device " + ptr(handle) + ", Server clock 1 configuration data:\n"
                     "     Timestamp is in format of 0\n"
                     "     The server clock is in mode of 0 (1-hybrid, 0-packet)\n"
                     "     Using SINGLE path\n"
                     "     The pull-in range is +/- 4.600ppm\n"
                     "     The algorithm type mode is 3\n"
                     "     The oscillator filter type is " + std::to_string(osc) + "\n"
                     "     The filter type is " + std::to_string(filter) + "\n"
                     "     The packet rate (fwd/rev): 64/" + std::to_string(rev) + "\n");
    // Ties the literal 64 in the expected text to the rate the engine really holds, so the test
    // cannot pass on a value that was merely printed.
    EXPECT_EQ(fwd, 64);
    /* An unknown server: the first call's status, nothing after the heading. */
    EXPECT_EQ(kvt_DebugPkrServerConfig(handle, 9), KVT_TABLE_ENTRY_NOT_FOUND);
    // The exact comparison shows that the heading is written before the server is looked up and
    // that no settings follow it.
    EXPECT_EQ(out(), "Device " + ptr(handle) + ", Server clock 9 configuration data:\n");
    EXPECT_EQ(kvt_DebugPkrServerConfig(nullptr, 1), KVT_INVALID_POINTER);
}

TEST_F(DebugPkr, ServerStatusShowsTheFlags)
{
    addDevice();
    addServer(1);
    // The flags are set on the second server, not on the one added first, so the command has to
    // use the server id it is given.
    addServer(2);
    // The flag setter takes its value by pointer, which is why the constants need names. The same
    // 5 is shown as S5 for AF but as a bare 5 for STATE.
    const uint32_t one = 1, five = 5;
    ASSERT_EQ(kvt_PkrSetServerSMFlag(handle, 2, KVT_PKR_SRV_L, &one), KVT_OK);
    ASSERT_EQ(kvt_PkrSetServerSMFlag(handle, 2, KVT_PKR_SRV_PA, &one), KVT_OK);
    ASSERT_EQ(kvt_PkrSetServerSMFlag(handle, 2, KVT_PKR_SRV_OL, &one), KVT_OK);
    ASSERT_EQ(kvt_PkrSetServerSMFlag(handle, 2, KVT_PKR_SRV_AF, &five), KVT_OK);
    ASSERT_EQ(kvt_PkrSetServerSMFlag(handle, 2, KVT_PKR_SRV_STATE, &five), KVT_OK);

    /* Before any time stamp the stability factor is not known (2042): its
     * line is skipped and the flags follow. */
    EXPECT_EQ(kvt_GetPkrServerStatus(handle, 2), KVT_OK);
    const std::string text = out();
    // The text runs from the U period line straight to the flags heading. That adjacency proves
    // that the stability factor line was skipped, because a HasSubstr on each part alone would
    // not.
    EXPECT_THAT(text, testing::StartsWith("Device " + ptr(handle) + ", Server clock 2 status:\n     Timestamps are INVALID\n"
                                          "     Clock is NOT in 'U' period\n\nServerStatusFlags (details):\n"));
    EXPECT_THAT(text, HasSubstr("\nServerStatusFlags (details):\nDevice " + ptr(handle) +
                                ": server:2\n\tL1 = 0, L2 = 0, L3 = 0, L4 = 0, L = 1, gstL = 0\n"));
    // The uneven spacing, as in PE =0 beside PA = 1, belongs to the command's format and has to be
    // matched exactly.
    EXPECT_THAT(text, HasSubstr("\tPE =0, PA = 1, gstPA = 0, H = 0, gstH = 0\n"
                                "\tOOR =0, TTE = 0, OUT = 0, OL = 1, FWD_RR = 0, REV_RR = 0\n"));
    EXPECT_THAT(text, HasSubstr("\tAF = S5, AR = S0, STATE= 5\n\n"));

    /* The server state ends at that read with its status. */
    EXPECT_EQ(kvt_DebugPkrServerState(handle, 2), KVT_INVALID_OPERATION);
    const std::string p = ptr(handle);
    EXPECT_EQ(out(), "Device " + p + ", Server clock 2 status:\n"
                     "Timestamps from server 2 on the device " + p + " is in format of PTP\n"
                     "Timestamps from server 2 on the device " + p + " are INVALID.\n"
                     "Therefore Device Lock state is Not Applicable to this server\n"
                     "Call to kvt_PkrGetServerClkStabilityIndicator() failed=2042 \n");

    /* No server: only the flags are read, and refused. */
    EXPECT_EQ(kvt_GetPkrServerStatus(handle, KVT_PKR_NO_SERVER), KVT_TABLE_ENTRY_NOT_FOUND);
    EXPECT_EQ(out(), "Device " + p + ", Server clock 65535 status:\n"
                     "kvt_GetPkrServerStatus: Call to kvt_PkrGetServerStatusFlags() failed=2010\n");
    // The output of this call is not collected separately. The next call to out() returns the text
    // of this command and of the server state command together, so it is searched with HasSubstr
    // rather than compared whole.
    EXPECT_EQ(kvt_GetPkrServerStatus(handle, 9), KVT_TABLE_ENTRY_NOT_FOUND);
    EXPECT_EQ(kvt_DebugPkrServerState(handle, 9), KVT_TABLE_ENTRY_NOT_FOUND);
    EXPECT_THAT(out(), HasSubstr("Call to kvt_PkrIsServerClkStreamValid() failed=2010 \n"));
    EXPECT_EQ(kvt_DebugPkrServerState(nullptr, 1), KVT_INVALID_POINTER);
    EXPECT_EQ(out(), "Device = (nil)\n");
    EXPECT_EQ(kvt_GetPkrServerStatus(nullptr, 1), KVT_INVALID_POINTER);
}

/* With a live exchange: the values the engine gives are those shown. */
TEST_F(DebugPkr, LiveExchangeValuesAreShown)
{
    addDevice();
    addServer(1);
    // Two minutes of virtual exchange, enough for the engine to call the time stamp stream valid
    // and to hold path data. The asserts below check both before the texts are compared.
    run(120, 1);
    const std::string p = ptr(handle);

    // Engine values are read first and the commands run afterwards with no virtual time between,
    // so both see the same engine state. This holds for each read and command pair in this test.
    uint32_t ppt = 0, valid = 0, uMode = 0;
    ASSERT_EQ(kvt_PkrGetServerClkStabilityIndicator(handle, 1, &ppt), KVT_OK);
    ASSERT_EQ(kvt_PkrIsServerClkStreamValid(handle, 1, &valid), KVT_OK);
    ASSERT_EQ(kvt_PkrIsServerInUMode(handle, 1, &uMode), KVT_OK);
    ASSERT_EQ(valid, 1u);
    EXPECT_EQ(kvt_GetPkrServerStatus(handle, 1), KVT_OK);
    // Whether the server is in the U period after two minutes is not assumed; the engine's answer
    // chooses which of the two lines is expected.
    EXPECT_THAT(out(), HasSubstr(std::string("     Timestamps are VALID\n") +
                                 (uMode != 0 ? "     Clock is in 'U' period\n" : "     Clock is NOT in 'U' period\n") +
                                 "     The server clock stability factor is " + std::to_string(ppt) + " ppt\n"));

    kvt_PkrServerStatusFlagsS f{};
    ASSERT_EQ(kvt_PkrGetServerStatusFlags(handle, 1, &f), KVT_OK);
    kvt_PkrCGUStatusFlagsS cgu{};
    ASSERT_EQ(kvt_PkrGetCGUStatusFlags(handle, &cgu), KVT_OK);
    auto tf = [](uint32_t v) { return std::string(v == 1 ? "TRUE" : "FALSE"); };
    EXPECT_EQ(kvt_DebugPkrServerState(handle, 1), KVT_OK);
    std::string text = out();
    EXPECT_THAT(text, HasSubstr("Timestamps from server 1 on the device " + p + " are VALID.\n\nCGUStatusFlags"));
    // The lock state name comes from the same text function for the state just read, so the test
    // does not depend on which state the engine has reached.
    EXPECT_THAT(text, HasSubstr(std::string("Device Lock state = ") + kvt_DebugPkrLockStateText(cgu.state)));
    EXPECT_THAT(text, HasSubstr("The server 1 on the device " + p + " has clock stability factor of " +
                                std::to_string(ppt) + " ppt\n"));
    EXPECT_THAT(text, HasSubstr("Server 1 Status:\n\tLocked   = " + tf(f.L) + "\n\tValid    = " + tf(f.V) +
                                "\n\tHoldover = " + tf(f.H) + "\n\tPA       = " + tf(f.PA) + "\n"));

    /* Path information: offset o and mean delay m of the engine. */
    kvt_PkrPathInfoS info{};
    ASSERT_EQ(kvt_PkrGetServerMostRecentPathInfo(handle, 1, &info), KVT_OK);
    // The low 32 bits of the offset are reinterpreted as signed, so a low word of 0xFFFFFFCE means
    // -50 ns. The high word is not looked at.
    const int32_t o = static_cast<int32_t>(info.offsetFromMaster.lo), m = static_cast<int32_t>(info.meanPathDelay);
    // The simulated delay is 50000 ns each way; the tolerance of 1000 ns leaves room for the
    // engine's own filtering and time stamps.
    EXPECT_NEAR(m, 50000, 1000);
    char want[512];
    // The command prints the engine's values with the sign turned. With o = 20 and m = 50000 the
    // lines read -20, -50000, -50020 and -49980. The last two average to the shown mean, and half
    // their difference is the shown offset.
    snprintf(want, sizeof want,
             "--- Most recent Path information for server 1:\n"
             "          Offset From Master        : %d ns\n"
             "          Mean Path Delay           : %d ns\n"
             "          Forward Path Delay        : %d ns\n"
             "          Reverse Path Delay        : %d ns\n",
             -o, -m, -m - o, o - m);
    EXPECT_EQ(kvt_DebugPkrServerPathInfo(handle, 1), KVT_OK);
    text = out();
    EXPECT_THAT(text, HasSubstr(want));
    EXPECT_THAT(text, HasSubstr(info.usedInPhase != 0 ? "\n\t Current data was used in phase calculations. \n"
                                                      : "\n\t Current data was not used for phase calculations. \n"));
    ASSERT_EQ(kvt_PkrGetDeviceMostRecentPathInfo(handle, &info), KVT_OK);
    EXPECT_EQ(kvt_DebugPkrDevicePathInfo(handle), KVT_OK);
    text = out();
    EXPECT_THAT(text, HasSubstr("--- Most recent Path information for device " + p + ":\n"));
    // The minus sign is put in front of the number as text, which is right only because the mean
    // delay is positive here, at about 50000 ns.
    EXPECT_THAT(text, HasSubstr("          Mean Path Delay           : -" + std::to_string(info.meanPathDelay) + " ns\n"));

    /* Device status: the frequency offset and holdover value of the engine. */
    int32_t freq = 0, holdover = 0;
    ASSERT_EQ(kvt_PkrGetDeviceFreqOffset(handle, &freq), KVT_OK);
    // A holdover value may or may not be valid after this run. Its status is kept so that the
    // holdover line is required only when the engine could supply a value.
    const kvt_StatusE hs = kvt_PkrGetCurrentHoldoverValue(handle, &holdover);
    // The return value is ignored because it may depend on the holdover value, as in the packet
    // mode test without an exchange.
    kvt_DebugPkrDeviceStatus(handle);
    text = out();
    EXPECT_THAT(text, HasSubstr("     The frequency offset is " + std::to_string(freq) + " ppt\n"));
    if (hs == KVT_OK) {
        EXPECT_THAT(text, HasSubstr("\nThe current holdover value is " + std::to_string(holdover) + " ppt\n\n"));
    }
}

TEST_F(DebugPkr, LivePathStatistics)
{
    addDevice();
    addServer(1);
    run(30, 1);
    // Runs the exchange for 10.5 virtual seconds on each sleep of the command, so a whole 10
    // second collection period passes while it waits. Without the hook, virtual time would stand
    // still and the figures would stay zero.
    gOnSleep = [this] { run(10.5, 1); };
    EXPECT_EQ(kvt_DebugPkrPathStatistics(handle), KVT_OK);
    const std::string text = out();
    kvt_PkrStatisticsS st{};
    ASSERT_EQ(kvt_PkrGetStatistics(handle, 1, &st), KVT_OK);
    // Both directions must have data, because the command leaves out the lines of a direction
    // without any. The expected text below contains both.
    ASSERT_EQ(st.dir[0].unavailable, 0u);
    ASSERT_EQ(st.dir[1].unavailable, 0u);
    EXPECT_EQ(st.periodSec, 10u);
    // The percentile is held in hundredths of a percent, so 9000 is printed as 90%.
    EXPECT_EQ(st.percentile, 9000u);
    // Joins the high and low words of two delays into 64-bit values and returns their midpoint, so
    // 49990 and 50010 give 50000. The high word must be widened before the shift, since shifting a
    // 32-bit value by 32 is undefined. Taking a + (b - a) / 2 avoids forming the sum of both.
    auto delay = [](const kvt_PkrDirStatsS &d) {
        const int64_t a = static_cast<int64_t>(static_cast<uint64_t>(d.pathDelay[0].hi) << 32 | d.pathDelay[0].lo);
        const int64_t b = static_cast<int64_t>(static_cast<uint64_t>(d.pathDelay[1].hi) << 32 | d.pathDelay[1].lo);
        return static_cast<int32_t>(a + (b - a) / 2);
    };
    // Integer division drops the half, and the offset is the forward delay minus this rounded
    // mean. For 50001 and 50000 the mean is 50000 and the offset 1, so the expected text has to
    // follow the same order of steps.
    const int32_t fwd = delay(st.dir[0]), rev = delay(st.dir[1]), mean = (fwd + rev) / 2;
    char want[768];
    snprintf(want, sizeof want,
             "  Forward PDV transit time at percentile 90%%: %u ns\n  Forward Path Delay: %d ns\n"
             "  Percent of selected forward packets: %u\n"
             "  Reverse PDV transit time at percentile 90%%: %u ns\n  Reverse Path Delay: %d ns\n"
             "  Percent of selected reverse packets: %u\n"
             "\n  Mean Path delay    = %d ns\n\n  Offset From Master = %d ns\n",
             st.dir[0].transitTime.lo, fwd, st.dir[0].percentSelected, st.dir[1].transitTime.lo, rev,
             st.dir[1].percentSelected, mean, fwd - mean);
    EXPECT_THAT(text, HasSubstr(want));
    EXPECT_THAT(text, HasSubstr("End of OFM/Path information query for server 1 "));
}

TEST_F(DebugPkr, PathInfoWithoutPhaseData)
{
    addDevice();
    addServer(3);
    // Device and server exist, but no exchange has run, so there is no path data. The device and
    // server commands give slightly different sentences, each naming what was asked for.
    EXPECT_EQ(kvt_DebugPkrDevicePathInfo(handle), KVT_INVALID_OPERATION);
    EXPECT_THAT(out(), HasSubstr(" Path delay is calculated by PKR-Phase module, which is not enabled on device " +
                                 ptr(handle) + " \n"));
    EXPECT_EQ(kvt_DebugPkrServerPathInfo(handle, 3), KVT_INVALID_OPERATION);
    EXPECT_THAT(out(), HasSubstr(" Path delay is calculated by the PKR-Phase module, which is not enabled on server 3 \n"));
}

TEST_F(DebugPkr, OneHzConfigShowsTheRecordAndAlignments)
{
    addDevice();
    addServer(3);
    addServer(7);
    // Words left at zero by the braces are tested too: the a22 line is expected as FALSE without
    // being set here.
    kvt_Pkr1HzConfigS c{};
    c.disabled = 0;
    c.realignmentType = 3;
    c.realignmentInterval = 300;
    c.params[0] = 1;          /* a24 */
    c.params[1] = 2;          /* a2 */
    c.params[2] = 5;
    // Two words form one signed 64-bit value. Both at 0xFFFFFFFF make -1, shown as the unsigned
    // pair followed by -(1). The words 0xFFFFFFFE and 0 make -2 times 2^32, whose magnitude does
    // not fit 32 bits, so it is shown as the pair 2.0.
    c.params[4] = 0xFFFFFFFF; /* a4 = -1 */
    c.params[5] = 0xFFFFFFFF;
    c.params[6] = 0xFFFFFFFE; /* a31: magnitude above 32 bits */
    c.params[7] = 0;
    c.params[19] = static_cast<uint32_t>(-4); /* a26 */
    c.params[20] = 77;        /* a30 */
    // The third argument selects one of the server's two paths; the same value has to be passed to
    // the command below to see this record.
    ASSERT_EQ(kvt_PkrConfigServer1Hz(handle, 7, 1, &c), KVT_OK);
    EXPECT_EQ(kvt_DebugPkr1HzConfig(handle, 7, 1), KVT_OK);
    const std::string text = out();
    EXPECT_THAT(text, HasSubstr("disabled                      : FALSE\n"
                                "realignmentType               : REALIGNMENT_PERIODIC_U\n"
                                "realignmentInterval           : 300\n"
                                "a24                           : TRUE\n"
                                "a2                            : 2.5\n"
                                "a22                           : FALSE\n"
                                "a4                            : 4294967295.4294967295  -(1)\n"
                                "a31                           : 4294967294.0  -(2.0)\n"));
    EXPECT_THAT(text, HasSubstr("a26                           : -4\na30                           : 77\n"));
    EXPECT_THAT(text, HasSubstr("Device most recent alignment:\n-----------------------------\nN/A (status 2008)\n\n"));
    // The configuration asked for is that of server 7, but the alignment section names server 3,
    // the one added first. No alignment has happened yet, so both sections give N/A with a status.
    EXPECT_THAT(text, HasSubstr("Server 3 most recent alignment:\n--------------------------------\nN/A (status 2008)\n\n"));
    // The command waits 100 ms in all, and does so through the replaceable sleep function.
    EXPECT_EQ(gSlept, 100u);

    EXPECT_EQ(kvt_DebugPkr1HzConfig(handle, 9, 1), KVT_TABLE_ENTRY_NOT_FOUND);
    // A null device gives KVT_PARAMETER_INVALID here, not the KVT_INVALID_POINTER returned by the
    // status commands.
    EXPECT_EQ(kvt_DebugPkr1HzConfig(nullptr, 7, 1), KVT_PARAMETER_INVALID);
    EXPECT_THAT(out(), HasSubstr("NULL pointer passed in for hwParams.\n"));
    const char *const types[] = {"REALIGNMENT_ON_GOOD_LOCK", "REALIGNMENT_PERIODIC", "REALIGNMENT_MANUAL",
                                 "REALIGNMENT_PERIODIC_U", "REALIGNMENT_PER_PACKET", "REALIGNMENT_LAST",
                                 "NOT VALID"};
    // Types 0 to 5 have names, and 6 is the first number without one. The check after the loop
    // takes the largest 32-bit value, so the upper bound is tested at both ends.
    for (uint32_t t = 0; t < 7; ++t)
        EXPECT_STREQ(kvt_DebugPkrRealignmentText(t), types[t]);
    EXPECT_STREQ(kvt_DebugPkrRealignmentText(0xFFFFFFFF), "NOT VALID");
}

TEST_F(DebugPkr, PslFclDataShowsTheLimitsInForce)
{
    addDevice(KVT_HYBRID_MODE);
    kvt_PkrReconfigurePSLFCLS r{};
    // Initialises the whole record first; the lines after it then overwrite the fields under test.
    // Doing it later would discard them.
    ASSERT_EQ(kvt_PkrReconfigurePSLFCLStructInit(&r), KVT_OK);
    r.PKRFrequencyLockedPhaseSlopeLimit = 885;
    r.PKRFrequencyNotLockedPhaseSlopeLimit = 7000;
    r.PKRFrequencyFastPhaseSlopeLimit = 12345;
    r.PKRFrequencyLockedFrequencyChangeLimit = 2900;
    // A size and its limit belong together by index and are printed on one line. The three pairs
    // use different indexes, 1, 4 and 0, so a mix-up of arrays or positions would be seen.
    r.adjSize1HzPSL[1] = 1000;
    r.PSL_1Hz[1] = 4;
    r.adjSize1HzFCL[4] = 99999;
    r.FCL_1Hz[4] = 3;
    r.adjSize1HzAdjScaling[0] = 50;
    r.adjScaling_1Hz[0] = 10;
    r.staticOffset = -40;
    ASSERT_EQ(kvt_PkrReconfigurePSLFCL(handle, &r), KVT_OK);
    kvt_PkrPFConfigS c{};
    ASSERT_EQ(kvt_PkrGetPFConfigData(handle, &c), KVT_OK);
    EXPECT_EQ(kvt_DebugPkrPrintPSLFCLData(handle), KVT_OK);
    const std::string text = out();
    EXPECT_THAT(text, HasSubstr("PSL/FCL data:\n  PFMode                       : hybrid\n"
                                "  setTimeStepTimeThreshold     : " + std::to_string(c.setTimeStepTimeThreshold) + " ns\n"));
    // A label too long for its column is cut to 24 characters and three dots, so
    // PKRFrequencyLockedPhaseSlopeLimit ends after PhaseS.
    EXPECT_THAT(text, HasSubstr("  Phase Slope Limits \n     PKRFrequencyLockedPhaseS...: 885 ns/s\n"
                                "     PKRFrequencyNotLockedPha...: 7000 ns/s\n"
                                "     PKRFrequencyFastPhaseSlo...: 12345 ns/s\n"));
    EXPECT_THAT(text, HasSubstr("     adjSize1HzPSL[1]:   1000   : PSL_1Hz: 4 ns/s\n"));
    EXPECT_THAT(text, HasSubstr("  Frequency Change Limits \n     PKRFrequencyLockedFreque...: 2900 ppt/s\n"));
    EXPECT_THAT(text, HasSubstr("     adjSize1HzFCL[4]:  99999   : FCL_1Hz: 3 ppt/s\n"));
    // The ratio counts tenths of a percent: 10 stands for 1 percent.
    EXPECT_THAT(text, HasSubstr("  Phase Adjustment Scaling Ratios \n"
                                "     adjSize1HzAdjScaling[0]:     50   : adjScaling_1Hz: 10 * 1/10 percent\n"));
    EXPECT_THAT(text, HasSubstr("  staticOffset                 : -40 ns\n"));
    // Confirms that the negative offset reached the engine with its sign, and not just the printed
    // text.
    EXPECT_EQ(c.staticOffset, -40);

    /* No device: the error report and the failure line with 2003. */
    testing::internal::CaptureStderr();
    // The two messages go to different places: the error report to stderr, which is captured here,
    // and the failure line to the diagnostics stream, read by out().
    EXPECT_EQ(kvt_DebugPkrPrintPSLFCLData(nullptr), KVT_INVALID_POINTER);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Invalid pointer: hwParams"));
    EXPECT_EQ(out(), "kvt_PkrGetPSLFCLConfigureData: Failed=2003\n");
}

TEST_F(DebugPkr, JumpTimeSequenceEndsAtItsFirstZero)
{
    addDevice();
    EXPECT_EQ(kvt_DebugPkrPrintPSLFCLData(handle), KVT_OK);
    kvt_PkrPFConfigS c{};
    ASSERT_EQ(kvt_PkrGetPFConfigData(handle, &c), KVT_OK);
    const std::string text = out();
    // Counts the entries before the first zero. The bound is tested before the array is read, so a
    // sequence filled to the last entry, without a zero, ends the loop correctly.
    uint32_t n = 0;
    while (n < KVT_PKR_SEQUENCE_SIZE && c.jumpTimeSequence[n] != 0)
        ++n;
    for (uint32_t i = 0; i < n; ++i)
        EXPECT_THAT(text, HasSubstr("jumpTimeSequence[" + std::to_string(i) + "]"));
    // A full sequence has no terminating zero, hence no end line to look for. Otherwise the zero
    // at index n is printed with the end mark and index n + 1 must not appear.
    if (n < KVT_PKR_SEQUENCE_SIZE) {
        char end[64];
        // The label is padded to 29 characters: for n = 2 it has 19, so ten blanks precede the
        // colon.
        snprintf(end, sizeof end, "  %-29s: 0 (end)\n", ("jumpTimeSequence[" + std::to_string(n) + "]").c_str());
        EXPECT_THAT(text, HasSubstr(end));
        EXPECT_THAT(text, Not(HasSubstr("jumpTimeSequence[" + std::to_string(n + 1) + "]")));
    }
}

TEST_F(DebugPkr, HoldoverQualityShowsTheStoredAccumulation)
{
    addDevice();
    addServer(4);
    // The two plain numbers are the accumulated time error and the increment count; they differ so
    // that the rows below cannot be exchanged unnoticed.
    ASSERT_EQ(kvt_PkrStoreHoldoverAccum(handle, KVT_HO_QUALITY_SYNCE, 1234, 17, KVT_HO_ACTION_FREEZE), KVT_OK);
    kvt_HoldoverQualityS h{};
    ASSERT_EQ(kvt_PkrGetCurrentHoldoverQualityParameters(handle, &h), KVT_OK);
    EXPECT_EQ(kvt_DebugPkrHoldoverQualityParams(handle), KVT_OK);
    const std::string text = out();
    // Builds one output line: two blanks, the label left-aligned in 35 columns, then the value.
    // Joining several rows in one expectation also checks that they are adjacent and in order.
    auto row = [](const char *label, long v) {
        char line[96];
        snprintf(line, sizeof line, "  %-35s: %ld\n", label, v);
        return std::string(line);
    };
    // The first two rows have a blank label. Their values are taken from the engine's record and
    // not written as literals.
    EXPECT_THAT(text, testing::StartsWith("kvt_DebugPkrHoldoverQualityParams:\n" + row(" ", h.word0) + row(" ", h.word1) +
                                          row("hoParam.serverId", 4)));
    EXPECT_THAT(text, HasSubstr(row("hoParam.holdoverAction", KVT_HO_ACTION_FREEZE) +
                                row("hoParam.holdoverQuality", KVT_HO_QUALITY_SYNCE)));
    EXPECT_THAT(text, HasSubstr(row("hoParam.holdoverTIEns", 1234) + row("hoParam.holdoverIncrementCount", 17)));
    EXPECT_EQ(kvt_DebugPkrHoldoverQualityParams(nullptr), KVT_INVALID_POINTER);
}

TEST_F(DebugPkr, PathStatisticsCollectsOnTheActiveServer)
{
    addDevice();
    EXPECT_EQ(kvt_DebugPkrPathStatistics(handle), KVT_INVALID_OPERATION);
    std::string text = out();
    EXPECT_THAT(text, HasSubstr("\nError in getting PKR data; status=2042"));
    EXPECT_THAT(text, HasSubstr("\n\n ------------- End of OFM/Path information query for server 65535 ----------- \n\n"));
    // Without an active server there is nothing to collect, so the command must not wait at all,
    // though it still writes its closing line with the number 65535.
    EXPECT_EQ(gSlept, 0u);

    addServer(5);
    // No hook is set in this test, so virtual time stands still during the sleep and the figures
    // stay zero. The command still succeeds.
    EXPECT_EQ(kvt_DebugPkrPathStatistics(handle), KVT_OK);
    text = out();
    // 10.5 seconds is a little longer than the 10 second statistics period, so a whole period fits
    // into the wait.
    EXPECT_EQ(gSlept, 10500u);
    // The note has reverse in lower case. The later check that Reverse is absent is
    // case-sensitive, so this line does not disturb it.
    EXPECT_THAT(text, HasSubstr("\nNote: 1Hz not enabled on forward or reverse path.\n"
                                "      Only 'percentage selected packets' value is valid.\n"));
    EXPECT_THAT(text, HasSubstr("\n Collecting path statistics for server 5 ...... \n"));
    EXPECT_THAT(text, HasSubstr("  Forward PDV transit time at percentile 90%: 0 ns\n  Forward Path Delay: 0 ns\n"
                                "  Percent of selected forward packets: 0\n"));
    /* No reverse data: the reverse lines are left out. */
    EXPECT_THAT(text, Not(HasSubstr("Reverse")));
    EXPECT_THAT(text, HasSubstr("\n  Mean Path delay    = 0 ns\n\n  Offset From Master = 0 ns\n"));
}

TEST_F(DebugPkr, RecordPrintersHandTheContextToTheEngine)
{
    addDevice();
    kvt_PkrInitS init{};
    kvt_PkrInitStructInit(&init);
    init.algGroup = 11;
    // The record printers write to the standard output and not to the diagnostics stream, so out()
    // would not see their text.
    CaptureStdout();
    EXPECT_EQ(kvt_DebugPkrPrintInitParams(&init, "boot> "), KVT_OK);
    std::string text = GetCapturedStdout();
    EXPECT_THAT(text, HasSubstr("boot> "));
    EXPECT_THAT(text, HasSubstr("algGroup"));
    EXPECT_THAT(text, HasSubstr("11"));

    // The record is only printed, so server 12 does not have to be added to the device. The same
    // goes for the device record below, whose changed count never reaches the engine.
    kvt_PkrAddServerS s = kvt_TestPkrServerRecord(12);
    s.fwdPacketRateType = 32;
    CaptureStdout();
    EXPECT_EQ(kvt_DebugPkrPrintServerParams(handle, &s, "srv "), KVT_OK);
    text = GetCapturedStdout();
    EXPECT_THAT(text, HasSubstr("srv "));
    EXPECT_THAT(text, HasSubstr("fwdPacketRateType"));

    kvt_PkrAddDeviceS d = kvt_TestPkrDeviceRecord(&dev);
    d.lockInCount = 4321;
    CaptureStdout();
    EXPECT_EQ(kvt_DebugPkrPrintDeviceParams(handle, &d, "dev "), KVT_OK);
    text = GetCapturedStdout();
    EXPECT_THAT(text, HasSubstr("lockInCount"));
    EXPECT_THAT(text, HasSubstr("4321"));

    // The null records produce error reports on stderr. They are captured and dropped, because
    // only the statuses matter here.
    testing::internal::CaptureStderr();
    EXPECT_EQ(kvt_DebugPkrPrintInitParams(nullptr, "x"), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_DebugPkrPrintServerParams(handle, nullptr, "x"), KVT_INVALID_POINTER);
    testing::internal::GetCapturedStderr();
}

TEST_F(DebugPkr, SmallCommandsAndPassThroughs)
{
    addDevice();
    const std::string p = ptr(handle);
    // Each row names the command, the device passed, and the exact status and output. The null
    // cases differ on purpose: the device print returns KVT_INVALID_POINTER silently, while the
    // others return KVT_PARAMETER_INVALID with a message.
    const struct {
        kvt_StatusE (*fn)(void *);
        void *device;
        kvt_StatusE status;
        std::string text;
    } cases[] = {
        {kvt_DebugPkrDevicePrint, handle, KVT_OK, "Device = " + p + "\n"},
        {kvt_DebugPkrDevicePrint, nullptr, KVT_INVALID_POINTER, ""},
        {kvt_DebugPrintPkrByStreamNum, handle, KVT_OK, "kvt_DebugPrintPkrByStreamNum not available...\n"},
        {kvt_DebugPrintPkrByStreamNum, nullptr, KVT_PARAMETER_INVALID,
         "NULL pointer passed in for hwParams.\nkvt_DebugPrintPkrByStreamNum not available...\n"},
        {[](void *d) { return kvt_DebugPkrDevicePassThrough(d, 5); }, handle, KVT_OK, ""},
        {[](void *d) { return kvt_DebugPkrDevicePassThrough(d, 5); }, nullptr, KVT_PARAMETER_INVALID,
         "NULL pointer passed in for hwParams.\n"},
        {[](void *d) { return kvt_DebugPkrServerPassThrough(d, 1, 2); }, handle, KVT_OK, ""},
        {[](void *d) { return kvt_DebugPkrServerPassThrough(d, 1, 2); }, nullptr, KVT_PARAMETER_INVALID,
         "NULL pointer passed in for hwParams.\n"},
    };
    // The lambdas in the table capture nothing, so they convert to the plain function pointer and
    // supply the extra arguments of the pass-through commands. An empty expected text asserts that
    // nothing at all was written.
    for (const auto &c : cases) {
        EXPECT_EQ(c.fn(c.device), c.status);
        EXPECT_EQ(out(), c.text);
    }
    EXPECT_EQ(kvt_DebugPkrVersion(), KVT_OK);
    EXPECT_EQ(out(), "PKR version = 5.3.8 - Patch 0\n");
    EXPECT_EQ(kvt_DebugPkrBuildInfo(), KVT_OK);
    // The comparison stops in front of the build date, which changes with each build.
    EXPECT_THAT(out(), testing::StartsWith("PKR Build Information\n=====================\nRelease Version: 5.3.8\n"
                                           "Release Date:    Fri Aug  6 2021\nRelease Time:    12:09:49\n"
                                           "Release SW ID:   KVS10\nBuild Date:      "));
}

/* A performance block laid out from the record: 13 blanks, the label in a
 * 17-character column, the value and its unit. */
std::string perfBlock(const char *heading, const kvt_PkrPerfRecordS &r, bool phase)
{
    // The labels passed in carry their own blanks up to 17 characters, so the value follows
    // directly. A label of another length would shift the column and break the exact comparison.
    auto v = [](const char *label, int32_t value, const char *unit) {
        return std::string("             ") + label + std::to_string(value) + " " + unit + "\n";
    };
    std::string t = heading;
    t += "--- Frequency Offset\n" + v("Average:         ", r.freqOffsetAvgPpt, "ppt") +
         v("Current DF:      ", r.currentFreqOffsetPpt, "ppt") + v("DF Min:          ", r.freqOffsetMinPpt, "ppt") +
         v("DF Max:          ", r.freqOffsetMaxPpt, "ppt");
    // The phase sections stand between the frequency sections, not after them, so the flag is
    // tested twice. With phase false the frequency sections and the L1 and L4 targets remain.
    if (phase)
        t += "--- Phase Offset\n" + v("Average:         ", r.phaseOffsetAvgNs, "ns") +
             v("Current Offset:  ", r.currentPhaseOffsetNs, "ns") + v("Phase Min:       ", r.phaseOffsetMinNs, "ns") +
             v("Phase Max:       ", r.phaseOffsetMaxNs, "ns");
    t += "--- Freq Stability\n" + v("Average:         ", r.freqDeltaAvgPpt, "ppt") +
         v("Current DFDelta: ", r.freqDeltaCurrentPpt, "ppt") + v("DFDelta Min:     ", r.freqDeltaMinPpt, "ppt") +
         v("DFDelta Max:     ", r.freqDeltaMaxPpt, "ppt");
    if (phase)
        t += "--- Phase Stability\n" + v("Average:         ", r.phaseDeltaAvgNs, "ns") +
             v("Current DeltaPi: ", r.phaseDeltaCurrentNs, "ns") + v("DeltaPi Min:     ", r.phaseDeltaMinNs, "ns") +
             v("DeltaPi Max:     ", r.phaseDeltaMaxNs, "ns");
    t += "--- L1 and L4 Active State Targets\n" + v("L4:              ", r.l4TargetPpt, "ppt") +
         v("L1:              ", r.l1TargetPpt, "ppt");
    return t;
}

const char *const PERF_AFTER_LOCK = "\n\n<Performance Statistics After Frequency Lock>\n";
const char *const PERF_ANY_STATE = "\n\n<Any State Performance Statistics>\n";
// Complete replacement for the block after lock: the same heading as PERF_AFTER_LOCK, then one
// sentence instead of figures.
const char *const PERF_NOT_LOCKED =
    "\n\n<Performance Statistics After Frequency Lock>\n--- Device is not frequency locked yet. \n";
const char *const PERF_FREQ_ONLY = "\n\n<Phase Locking is disabled. Showing only Frequency Stats.>\n";
const char *const PERF_NOT_AVAILABLE = "\n\n<Performance Statistics are not available yet.>\n\n";
const char *const PERF_END = "\n\n ------------------ PKR Statistics Ends ------------------ \n";

/* A clock 4.6 ppm off: figures that are not all zero. */
class DebugPkrPerf : public DebugPkr {
protected:
    // Set in the constructor because gtest calls SetUp afterwards, and SetUp copies the value into
    // the clock's configuration.
    DebugPkrPerf() { oscPpb = 4600; }

    std::string heading()
    {
        return "\n\n------------------ PKR Get Statistics Starts for device " + ptr(handle) +
               " ------------------ \n";
    }
    // Uses EXPECT and not ASSERT, since the fatal form returns without a value and cannot be used
    // in a function that returns one. On failure the zeroed record is returned and the test goes
    // on.
    kvt_PkrPerformanceStatisticsS perf()
    {
        kvt_PkrPerformanceStatisticsS p{};
        EXPECT_EQ(kvt_PkrGetPerformanceStatistics(handle, &p), KVT_OK);
        return p;
    }
    /* 1 Hz alignment on the device and both paths of the server. */
    void enableOneHz(uint16_t id)
    {
        // The device switch and the server records are both set. Tests that want the phase
        // sections call this after addServer, because the server must exist to be configured.
        ASSERT_EQ(kvt_PkrSetDevice1HzEnabled(handle, KVT_TRUE), KVT_OK);
        kvt_Pkr1HzConfigS c{};
        c.realignmentType = 1;
        c.realignmentInterval = 60;
        ASSERT_EQ(kvt_PkrConfigServer1Hz(handle, id, 1, &c), KVT_OK);
        ASSERT_EQ(kvt_PkrConfigServer1Hz(handle, id, 0, &c), KVT_OK);
    }
    /* The command's whole output, with the records read back after it. */
    void expectShown(const std::function<std::string(const kvt_PkrPerformanceStatisticsS &)> &body)
    {
        // The command runs first and perf() reads the records afterwards. With no virtual time in
        // between, both see the same figures. The callback can also assert the engine state it
        // relies on before it builds the expected body.
        EXPECT_EQ(kvt_DebugPkrPerformanceStatistics(handle), KVT_OK);
        const std::string text = out();
        EXPECT_EQ(text, heading() + body(perf()) + PERF_END);
    }
};

TEST_F(DebugPkrPerf, RefusedDevices)
{
    EXPECT_EQ(kvt_DebugPkrPerformanceStatistics(nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(out(), "");
    // An address that was never registered. It gets the start and end lines with nothing between
    // them, whereas a null pointer produces no output at all.
    int other = 0;
    EXPECT_EQ(kvt_DebugPkrPerformanceStatistics(&other), KVT_TABLE_ENTRY_NOT_FOUND);
    EXPECT_EQ(out(), "\n\n------------------ PKR Get Statistics Starts for device " + ptr(&other) +
                         " ------------------ \n" + PERF_END);
}

TEST_F(DebugPkrPerf, PhaseLockingDisabledShowsTheFrequencyFigures)
{
    /* No server: no 1 Hz state, nothing locked, the figures of no update. */
    addDevice();
    // The any-state block is printed even before the first update, with the record's valid flag
    // still 0. The missing lock is reported by a sentence in place of the other block.
    expectShown([](const kvt_PkrPerformanceStatisticsS &p) {
        EXPECT_EQ(p.anyState.valid, 0u);
        return std::string(PERF_FREQ_ONLY) + PERF_NOT_LOCKED + perfBlock(PERF_ANY_STATE, p.anyState, false);
    });

    /* A few seconds of exchange: updates, but no frequency lock yet. */
    addServer(1);
    run(3, 1);
    expectShown([](const kvt_PkrPerformanceStatisticsS &p) {
        EXPECT_EQ(p.afterFreqLock.valid, 0u);
        // Makes sure the three seconds gave real frequency updates, so this case differs from the
        // one before the server was added.
        EXPECT_GT(p.anyState.freqUpdates, 0u);
        return std::string(PERF_FREQ_ONLY) + PERF_NOT_LOCKED + perfBlock(PERF_ANY_STATE, p.anyState, false);
    });

    /* Locked: both records, without the phase sections (1 Hz is off). */
    run(200, 1);
    expectShown([](const kvt_PkrPerformanceStatisticsS &p) {
        EXPECT_EQ(p.afterFreqLock.valid, 1u);
        // Phase is measured here, since the server is two-way. The missing phase sections are
        // therefore due to 1 Hz being off and not to missing data.
        EXPECT_NE(p.afterFreqLock.currentPhaseOffsetNs, KVT_PKR_PERF_PHASE_NOT_AVAILABLE);
        EXPECT_EQ(p.afterFreqLock.l4TargetPpt, 8000);
        return std::string(PERF_FREQ_ONLY) + perfBlock(PERF_AFTER_LOCK, p.afterFreqLock, false) +
               perfBlock(PERF_ANY_STATE, p.anyState, false);
    });
}

TEST_F(DebugPkrPerf, NoPhaseMeasuredIsNotAvailable)
{
    /* 1 Hz on, but a forward-only server measures no phase: after lock
     * too, the figures are not available. */
    addDevice();
    addServer(1, false);
    enableOneHz(1);
    // First without any exchange, then again after 300 seconds. The second case shows that the
    // marker value in the phase offset decides the output even when the record after lock is
    // valid.
    expectShown([](const kvt_PkrPerformanceStatisticsS &p) {
        EXPECT_EQ(p.afterFreqLock.currentPhaseOffsetNs, KVT_PKR_PERF_PHASE_NOT_AVAILABLE);
        return std::string(PERF_NOT_AVAILABLE);
    });
    run(300, 1);
    expectShown([](const kvt_PkrPerformanceStatisticsS &p) {
        EXPECT_EQ(p.afterFreqLock.valid, 1u);
        EXPECT_EQ(p.afterFreqLock.phaseUpdates, 0u);
        EXPECT_EQ(p.afterFreqLock.currentPhaseOffsetNs, KVT_PKR_PERF_PHASE_NOT_AVAILABLE);
        return std::string(PERF_NOT_AVAILABLE);
    });
}

TEST_F(DebugPkrPerf, PhaseLockingShowsTheFullFigures)
{
    addDevice();
    addServer(1);
    enableOneHz(1);
    /* Phase measured, frequency not locked yet: the any-state figures. */
    run(10, 1);
    // Before lock the after-lock record is not valid, yet its current phase offset already follows
    // the any-state record. It is thus not the marker for a missing phase, and figures are shown
    // instead of the notice that nothing is available.
    expectShown([](const kvt_PkrPerformanceStatisticsS &p) {
        EXPECT_EQ(p.afterFreqLock.valid, 0u);
        EXPECT_GT(p.anyState.phaseUpdates, 0u);
        EXPECT_EQ(p.afterFreqLock.currentPhaseOffsetNs, p.anyState.currentPhaseOffsetNs);
        return std::string(PERF_NOT_LOCKED) + perfBlock(PERF_ANY_STATE, p.anyState, true);
    });
    // Together with the 10 seconds above this makes 200 seconds of exchange, by which time the
    // frequency is locked.
    run(190, 1);
    expectShown([](const kvt_PkrPerformanceStatisticsS &p) {
        EXPECT_EQ(p.afterFreqLock.valid, 1u);
        EXPECT_GT(p.afterFreqLock.phaseUpdates, 0u);
        // The path is symmetric, so the phase must settle close to zero; 1000 ns is the bound
        // accepted here.
        EXPECT_LT(std::abs(p.afterFreqLock.currentPhaseOffsetNs), 1000);
        EXPECT_LE(p.afterFreqLock.phaseOffsetMinNs, p.afterFreqLock.phaseOffsetAvgNs);
        EXPECT_GE(p.afterFreqLock.phaseOffsetMaxNs, p.afterFreqLock.phaseOffsetAvgNs);
        return perfBlock(PERF_AFTER_LOCK, p.afterFreqLock, true) + perfBlock(PERF_ANY_STATE, p.anyState, true);
    });
}

TEST_F(DebugPkr, RouterCallStatisticsShowTheEnginesCalls)
{
    /* The engine's device add and cycles go through the Ka router, which
     * counts per message; the counters of the instance are shown. */
    kvt_ParamsS params{};
    // The counters are set by hand in a local record, so the expected numbers are exact and do not
    // depend on the engine's traffic. The last two are not zero and still get no line, because
    // those messages have no name in the list.
    params.msgCount[KVT_DPLL_DRIVER_MSG_GET_HW_LOCK_STATUS] = 3;
    params.msgCount[KVT_DPLL_DRIVER_MSG_SET_FREQ] = 12;
    params.msgCount[KVT_DPLL_DRIVER_MSG_STEP_TIME] = 5;                   /* not shown */
    params.msgCount[KVT_DPLL_DRIVER_MSG_SET_MODE_HOLDOVER_FREQ_OFFSET] = 2; /* not shown */
    CaptureStdout();
    EXPECT_EQ(kvt_DisplayMsgRouterCallStatistics(&params), KVT_OK);
    EXPECT_EQ(GetCapturedStdout(), "kvt_DisplayMsgRouterCallStatistics():\n"
                                   "        12 calls to KVT_DPLL_DRIVER_MSG_SET_FREQ\n"
                                   "         3 calls to KVT_DPLL_DRIVER_MSG_GET_HW_LOCK_STATUS\n");
    kvt_ParamsS never{};
    CaptureStdout();
    // Counters at zero get no line, so a record without calls shows just the heading.
    EXPECT_EQ(kvt_DisplayMsgRouterCallStatistics(&never), KVT_OK);
    EXPECT_EQ(GetCapturedStdout(), "kvt_DisplayMsgRouterCallStatistics():\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(kvt_DisplayMsgRouterCallStatistics(nullptr), KVT_INVALID_POINTER);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Invalid pointer: hwParams"));

    /* The names shown: 0..5, 7, 9..12, 14..16, 25, 26, 33..36, 38, 40, 42, 47..72. */
    uint32_t shown = 0;
    for (uint32_t m = 0; m < KVT_PARAMS_MSG_COUNTERS; ++m)
        if (kvt_DebugPkrDriverMsgName(m) != nullptr)
            ++shown;
    // The terms are the sizes of the ranges in the comment above: 0 to 5 is 6, 7 is 1, 9 to 12 is
    // 4, and so on up to 26 for 47 to 72, 49 in all. A newly named message has to be added to
    // both.
    EXPECT_EQ(shown, 6u + 1 + 4 + 3 + 2 + 4 + 1 + 1 + 1 + 26);
    // A number in a gap and the one just after the last name both give null; 72 is the last with a
    // text.
    EXPECT_EQ(kvt_DebugPkrDriverMsgName(6), nullptr);
    EXPECT_EQ(kvt_DebugPkrDriverMsgName(73), nullptr);
    EXPECT_STREQ(kvt_DebugPkrDriverMsgName(72), "KVT_DPLL_DRIVER_MSG_SET_SW_HYBRID_TRANSIENT_STATUS");
}

TEST(DebugPkrText, SignedHexIntoACallersBuffer)
{
    // The value is given as high word, then low word. 0xFFFFFFFF with 0xFFFFFFFB is -5 and prints
    // as a minus sign and the magnitude in at least nine digits. The last case is the smallest
    // 64-bit value, whose magnitude 2^63 has no positive signed counterpart, so it must be formed
    // unsigned.
    struct Case {
        kvt_U64S value;
        const char *plus;
        const char *want;
    } const cases[] = {
        {{0xFFFFFFFF, 0xFFFFFFFB}, "", "-0x000000005"},
        {{0, 5}, "", "0x000000005"},
        {{0, 5}, " ", " 0x000000005"},
        {{1, 0x10}, "", "0x100000010"},
        {{0x80000000, 0}, "", "-0x8000000000000000"},
    };
    for (const Case &c : cases) {
        // The buffer starts with other text, so a call that wrote nothing would fail the
        // comparison. The returned number is the text length without the terminator.
        char buf[32] = "junk";
        EXPECT_EQ(kvt_DebugPkrSignedHexText(buf, sizeof buf, c.value, c.plus), static_cast<int>(strlen(c.want)));
        EXPECT_STREQ(buf, c.want);
    }
    /* The buffer's size is respected: one byte short of the terminator is refused. */
    char small[12] = "junk";
    // The text 0x000000005 has 11 characters, so 12 bytes just hold it with its terminator. With
    // 11 the call returns 0 and leaves an empty string, not a shortened number.
    EXPECT_EQ(kvt_DebugPkrSignedHexText(small, 12, kvt_U64S{0, 5}, ""), 11);
    EXPECT_EQ(kvt_DebugPkrSignedHexText(small, 11, kvt_U64S{0, 5}, ""), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(kvt_DebugPkrSignedHexText(nullptr, 11, kvt_U64S{0, 5}, ""), 0);
    EXPECT_EQ(kvt_DebugPkrSignedHexText(small, 0, kvt_U64S{0, 5}, ""), 0);
}

} // namespace
