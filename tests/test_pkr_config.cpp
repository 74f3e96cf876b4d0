/* Clock-recovery configuration store: rates and their divisor, the other
 * per-stream settings and the lock, single values, plain settings, the
 * address token and the engine words. The store is process-wide, so the
 * tests use stream numbers of their own and restore what they change. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kvt_ApiConfig.h"
#include "kvt_TestLogFile.h"

namespace {

// The store outlives each test, so TearDown puts the three rate tables back to their start values.
// A test that changes other settings has to restore them itself if a later test depends on them.
class PkrConfig : public ::testing::Test {
protected:
    kvt_TestLogFile log;
    void SetUp() override
    {
        ASSERT_EQ(kvt_TraceInit(log.file()), KVT_OK);
        kvt_TestTraceBufferText();
    }
    void TearDown() override
    {
        kvt_ResetPps();
        kvt_ResetStreamPpsB();
        kvt_ResetStreamPpsC();
        kvt_TraceClose(log.file());
    }
    static bool traced(const std::string &text) { return kvt_TestTraceBufferText().find(text) != std::string::npos; }
};

// Has to run before the tests that change the store, which is GoogleTest's order unless shuffled:
// SingleValuesAndPlainSettings, for one, leaves setting 11 at 0x2345, while 32 is expected here.
TEST_F(PkrConfig, StartValues)
{
    EXPECT_EQ(kvt_GetPps(0), 64);
    EXPECT_EQ(kvt_GetStreamPpsB(0), 16);
    EXPECT_EQ(kvt_GetStreamPpsC(0), -2);
    EXPECT_EQ(kvt_GetPktSize(0), 64);
    EXPECT_EQ(kvt_GetStreamDisabled(0), 1u);
    EXPECT_EQ(kvt_GetStreamDisabled(1), 0u);
    EXPECT_EQ(kvt_GetPkrConfigMode(), -1);
    EXPECT_EQ(kvt_GetApiMode(), 1u);
    EXPECT_EQ(kvt_GetApiSetting4(), 128);
    EXPECT_EQ(kvt_GetApiSetting11(), 32);
    EXPECT_EQ(kvt_GetApiSetting13(), 300);
    EXPECT_EQ(kvt_GetApiSetting14(), -1);
    EXPECT_EQ(kvt_GetApiSetting23(), 255);
    EXPECT_EQ(kvt_GetReqTiming(), 0u);
    EXPECT_EQ(kvt_PkrCfgWordGet(), 0u);
    EXPECT_EQ(kvt_PkrIsPkrRunning(), KVT_FALSE);
}

/* Rates of the first and the third table; the divisor rises once. */
TEST_F(PkrConfig, RatesAndDivisor)
{
    struct Case {
        kvt_StatusE (*set)(uint32_t, int16_t);
        int32_t (*get)(uint32_t);
        int16_t rate;
        kvt_StatusE status;
        const char *trace;
    };
    // The cases run in order on stream 7, and a refused rate must leave the earlier value in
    // place. Negative rates have to be one of the powers of two named in the trace text, so -3, -5
    // and -6 fail; 0 and 8192 are still allowed.
    const Case cases[] = {
        {kvt_SetPps, kvt_GetPps, 8200, KVT_PARAMETER_INVALID, "PPS rate cannot surpass 8192. Rate out of bounds[8200]. "},
        {kvt_SetPps, kvt_GetPps, -3, KVT_PARAMETER_INVALID, "Negative PPS rates must be -2, -4, -8, or -16 [-3]."},
        {kvt_SetPps, kvt_GetPps, -16, KVT_OK, nullptr},
        {kvt_SetPps, kvt_GetPps, 0, KVT_OK, nullptr},
        {kvt_SetPps, kvt_GetPps, 8192, KVT_OK, nullptr},
        {kvt_SetStreamPpsB, kvt_GetStreamPpsB, -5, KVT_PARAMETER_INVALID, "Negative PPS rates must be -2, -4, -8, or -16 [-5]."},
        {kvt_SetStreamPpsC, kvt_GetStreamPpsC, 8208, KVT_PARAMETER_INVALID, "PPS rate cannot surpass 8192. Rate out of bounds[8208]. "},
        {kvt_SetStreamPpsC, kvt_GetStreamPpsC, -6, KVT_PARAMETER_INVALID, "Negative PPS rates must be -2, -4, -8, -16 [-6]."},
        {kvt_SetStreamPpsC, kvt_GetStreamPpsC, -8, KVT_OK, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        const int32_t before = c.get(7);
        EXPECT_EQ(c.set(7, c.rate), c.status);
        EXPECT_EQ(c.get(7), c.status == KVT_OK ? c.rate : before);
        if (c.trace != nullptr) {
            EXPECT_TRUE(traced(c.trace));
        }
    }
    // The divisor is still 1 after the accepted 8192 and the refused rates. 8208 on stream 0 then
    // raises it to 16, and 8208 / 16 gives the effective 513 of the trace, while the getter keeps
    // returning the undivided 8208.
    EXPECT_EQ(kvt_GetPpsDivisor(), 1);
    EXPECT_EQ(kvt_SetPps(0, 8208), KVT_OK);
    EXPECT_TRUE(traced("PPS rate will be divided by a factor of 16. PPS: 8208  Effective PPS: 513"));
    EXPECT_EQ(kvt_GetPps(0), 8208);
    EXPECT_EQ(kvt_GetPpsDivisor(), 16);
    // The reset brings the rate back to 64 but leaves the divisor at 16. The check for 1 above
    // therefore needs a process in which no such rate was accepted before.
    kvt_ResetPps();
    EXPECT_EQ(kvt_GetPpsDivisor(), 16);
    EXPECT_EQ(kvt_GetPps(0), 64);
}

// Stream numbers run from 0 to 127. Beyond that the setters refuse, and the value getters, which
// have no status to return, answer 0. The disabled getter answers 1, so a stream that cannot exist
// reads as switched off.
TEST_F(PkrConfig, IndexAbove127)
{
    EXPECT_EQ(kvt_GetPps(128), 0);
    EXPECT_EQ(kvt_GetStreamPpsB(128), 0);
    EXPECT_EQ(kvt_GetStreamPpsC(200), 0);
    EXPECT_EQ(kvt_GetPktSize(128), 0);
    EXPECT_EQ(kvt_GetStreamDisabled(128), 1u);
    EXPECT_EQ(kvt_IsStreamConfigLocked(128), 0u);
    EXPECT_EQ(kvt_GetPktInterval(128), 0);
    EXPECT_EQ(kvt_SetPps(128, 16), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_SetStreamPpsB(128, 16), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_SetStreamPpsC(128, 16), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_SetPktSize(128, 100), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_SetDestIpAddr(128, "10.0.0.1"), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_SetStreamDisabled(128, 0), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_LockStreamConfig(128), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_SetPktInterval(128, 1), KVT_PARAMETER_INVALID);
    char buf[16];
    EXPECT_EQ(kvt_GetDestIpAddr(128, buf), KVT_PARAMETER_INVALID);
}

TEST_F(PkrConfig, LockedStream)
{
    // Size and flag are set before the lock because they could not be set after it. Nothing here
    // unlocks the stream again, so other tests must keep away from stream 5.
    ASSERT_EQ(kvt_SetPktSize(5, 100), KVT_OK);
    ASSERT_EQ(kvt_SetStreamDisabled(5, 0), KVT_OK);
    ASSERT_EQ(kvt_LockStreamConfig(5), KVT_OK);
    EXPECT_EQ(kvt_IsStreamConfigLocked(5), 1u);

    // kvt_SetPps reports the refusal on stdout; the five setters tried after it must refuse with
    // the same status and print nothing.
    testing::internal::CaptureStdout();
    EXPECT_EQ(kvt_SetPps(5, 32), KVT_NOT_INITIALISED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "kvt_SetPps failed, stream config not completed 5\n");

    testing::internal::CaptureStdout();
    EXPECT_EQ(kvt_SetStreamPpsB(5, 32), KVT_NOT_INITIALISED);
    EXPECT_EQ(kvt_SetStreamPpsC(5, 32), KVT_NOT_INITIALISED);
    EXPECT_EQ(kvt_SetPktSize(5, 200), KVT_NOT_INITIALISED);
    EXPECT_EQ(kvt_SetDestIpAddr(5, "10.0.0.1"), KVT_NOT_INITIALISED);
    EXPECT_EQ(kvt_SetStreamDisabled(5, 1), KVT_NOT_INITIALISED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    /* The flag check comes before the lock check. */
    EXPECT_EQ(kvt_SetStreamDisabled(5, 2), KVT_PARAMETER_INVALID);
    // The refused calls must not have changed anything: the rate is still the default 64, the size
    // 100 and the stream enabled.
    EXPECT_EQ(kvt_GetPps(5), 64);
    EXPECT_EQ(kvt_GetPktSize(5), 100);
    EXPECT_EQ(kvt_GetStreamDisabled(5), 0u);

    // The packet interval is not covered by the lock: it can still be set on the locked stream.
    EXPECT_EQ(kvt_SetPktInterval(5, 1), KVT_OK);
    EXPECT_TRUE(traced("WARNING: kvt_SetPktInterval() is deprecated!"));
    EXPECT_EQ(kvt_GetPktInterval(5), 1);
    EXPECT_TRUE(traced("WARNING: kvt_GetPktInterval() is deprecated!"));

    ASSERT_EQ(kvt_SetPps(6, 8), KVT_OK);
    kvt_ResetPps();
    EXPECT_EQ(kvt_GetPps(6), 64);
    // Locking a stream that is already locked is accepted and leaves it locked.
    EXPECT_EQ(kvt_LockStreamConfig(5), KVT_OK);
    EXPECT_EQ(kvt_IsStreamConfigLocked(5), 1u);
}

// Both limits are inclusive: 64 and 1518 are taken, 63 and 1519 refused.
TEST_F(PkrConfig, PacketSize)
{
    struct Case {
        uint16_t size;
        kvt_StatusE status;
    } const cases[] = {{63, KVT_PARAMETER_INVALID}, {64, KVT_OK}, {1472, KVT_OK}, {1518, KVT_OK}, {1519, KVT_PARAMETER_INVALID}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(kvt_SetPktSize(9, c.size), c.status);
        if (c.status == KVT_OK) {
            EXPECT_EQ(kvt_GetPktSize(9), c.size);
        }
    }
    EXPECT_TRUE(traced("Packet size out of range[64 < 1519 < 1472] "));
}

TEST_F(PkrConfig, DestinationAddress)
{
    char buf[16];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(kvt_SetDestIpAddr(10, "10.0.0.1"), KVT_OK);
    EXPECT_EQ(kvt_GetDestIpAddr(10, buf), KVT_OK);
    EXPECT_STREQ(buf, "10.0.0.1");
    for (size_t i = strlen("10.0.0.1"); i < sizeof buf; ++i)
        EXPECT_EQ(buf[i], '\0');

    EXPECT_EQ(kvt_SetDestIpAddr(10, "10.0.0.300"), KVT_PARAMETER_INVALID);
    EXPECT_TRUE(traced("Destination IP Address=10.0.0.300 = 0x0 is not properly formatted."));
    /* A text that converts but does not fit whole is refused, not cut:
     * its first 15 characters would be another address. */
    EXPECT_EQ(kvt_SetDestIpAddr(10, "010.000.000.0012"), KVT_PARAMETER_INVALID);
    EXPECT_TRUE(traced("is longer than 15 characters."));
    // After both refusals the earlier address is still stored.
    EXPECT_EQ(kvt_GetDestIpAddr(10, buf), KVT_OK);
    EXPECT_STREQ(buf, "10.0.0.1");
    // Fifteen characters are the longest text that fits in 16 bytes with its terminator. The
    // address is kept as typed, leading zeros included, not rewritten from its numeric form.
    EXPECT_EQ(kvt_SetDestIpAddr(10, "010.000.000.001"), KVT_OK);
    EXPECT_EQ(kvt_GetDestIpAddr(10, buf), KVT_OK);
    EXPECT_STREQ(buf, "010.000.000.001");

    EXPECT_EQ(kvt_SetDestIpAddr(10, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_GetDestIpAddr(10, nullptr), KVT_INVALID_POINTER);
}

TEST_F(PkrConfig, ApiModeTests)
{
    // The edges of the groups matter here: 29 is the last mode of the twenties, 30 is at least 20
    // but in none of the other groups, and 41 is in set B though outside the twenties.
    struct Case {
        uint32_t mode;
        kvt_BooleanE a, b, atLeast20, in20s;
    } const cases[] = {
        {1, KVT_FALSE, KVT_FALSE, KVT_FALSE, KVT_FALSE}, {21, KVT_TRUE, KVT_FALSE, KVT_TRUE, KVT_TRUE},
        {23, KVT_FALSE, KVT_TRUE, KVT_TRUE, KVT_TRUE},   {29, KVT_TRUE, KVT_FALSE, KVT_TRUE, KVT_TRUE},
        {41, KVT_FALSE, KVT_TRUE, KVT_TRUE, KVT_FALSE},  {30, KVT_FALSE, KVT_FALSE, KVT_TRUE, KVT_FALSE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(kvt_SetApiMode(c.mode), KVT_OK);
        EXPECT_EQ(kvt_GetApiMode(), c.mode);
        EXPECT_EQ(kvt_IsApiModeSetA(), c.a);
        EXPECT_EQ(kvt_IsApiModeSetB(), c.b);
        EXPECT_EQ(kvt_IsApiModeAtLeast20(), c.atLeast20);
        EXPECT_EQ(kvt_IsApiModeIn20s(), c.in20s);
    }
    // Puts back the mode that StartValues expects; the functions below are given their mode as an
    // argument.
    kvt_SetApiMode(1);
    EXPECT_EQ(kvt_IsModeLowOther(2), KVT_TRUE);
    EXPECT_EQ(kvt_IsModeLowOther(3), KVT_FALSE);
    EXPECT_EQ(kvt_IsModeLowOther(20), KVT_FALSE);
    EXPECT_EQ(kvt_IsMode3Or4(4), KVT_TRUE);
    EXPECT_EQ(kvt_IsMode3Or4(5), KVT_FALSE);
    EXPECT_EQ(kvt_IsMode25Or28(28), KVT_TRUE);
    EXPECT_EQ(kvt_IsMode25Or28(26), KVT_FALSE);
    EXPECT_EQ(kvt_IsMode24Or27Or29(27), KVT_TRUE);
    EXPECT_EQ(kvt_IsMode24Or27Or29(28), KVT_FALSE);
}

TEST_F(PkrConfig, SingleValuesAndPlainSettings)
{
    EXPECT_EQ(kvt_SetPkrConfigMode(2), KVT_OK);
    EXPECT_EQ(kvt_GetPkrConfigMode(), 2);
    kvt_SetPkrConfigMode(-1);
    EXPECT_EQ(kvt_SetApiFlag(), KVT_OK);
    EXPECT_EQ(kvt_GetApiFlag(), 1u);
    EXPECT_EQ(kvt_ClearApiFlag(), KVT_OK);
    EXPECT_EQ(kvt_GetApiFlag(), 0u);
    EXPECT_EQ(kvt_SetApiWord(-7), KVT_OK);
    EXPECT_EQ(kvt_GetApiWord(), -7);

    // Values are cut to the stored width without an error: 0x1FF keeps its low 8 bits and reads
    // back as 0xFF, and 0x12345 keeps 16 and reads back as 0x2345.
    EXPECT_EQ(kvt_SetApiSetting3(0x1FF), KVT_OK);
    EXPECT_EQ(kvt_GetApiSetting3(), 0xFF);
    EXPECT_EQ(kvt_SetApiSetting11(0x12345), KVT_OK);
    EXPECT_EQ(kvt_GetApiSetting11(), 0x2345);
    EXPECT_EQ(kvt_SetApiSetting1(-5), KVT_OK);
    EXPECT_EQ(kvt_GetApiSetting1(), -5);

    struct Bool {
        kvt_StatusE (*set)(uint32_t);
        uint32_t (*get)(void);
        const char *text;
    } const bools[] = {
        {kvt_SetEnabled, kvt_GetEnabled, "Invalid boolean value: enabled"},
        {kvt_SetBoundaryFlag, kvt_GetBoundaryFlag, "Invalid boolean value: boundaryFlag"},
        {kvt_SetReqAnnc, kvt_GetReqAnnc, "Invalid boolean value: reqAnnc"},
        {kvt_SetReqSync, kvt_GetReqSync, "Invalid boolean value: reqSync"},
        {kvt_SetReqDresp, kvt_GetReqDresp, "Invalid boolean value: reqDresp"},
        {kvt_SetReqPDresp, kvt_GetReqPDresp, "Invalid boolean value: reqPDresp"},
        {kvt_SetReqTiming, kvt_GetReqTiming, "Invalid boolean value: reqTiming"},
    };
    // Storing 1 before trying 2 lets the second read prove that the refused value was neither
    // stored nor turned into 0. The final 0 leaves the flag cleared.
    for (const Bool &b : bools) {
        SCOPED_TRACE(b.text);
        EXPECT_EQ(b.set(1), KVT_OK);
        EXPECT_EQ(b.get(), 1u);
        testing::internal::CaptureStderr();
        EXPECT_EQ(b.set(2), KVT_PARAMETER_INVALID);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(b.text), std::string::npos);
        EXPECT_EQ(b.get(), 1u);
        EXPECT_EQ(b.set(0), KVT_OK);
    }

    EXPECT_EQ(kvt_SetAddrText1(nullptr), KVT_INVALID_POINTER);
    // Unlike the destination address, this text is cut when too long: 60 characters are accepted
    // with KVT_OK and the first 45 come back.
    const std::string longText(60, 'a');
    EXPECT_EQ(kvt_SetAddrText1(longText.c_str()), KVT_OK);
    EXPECT_EQ(std::string(kvt_GetAddrText1()), std::string(45, 'a'));
    EXPECT_EQ(kvt_SetAddrText2("x"), KVT_OK);
    EXPECT_STREQ(kvt_GetAddrText2(), "x");

    EXPECT_EQ(kvt_PkrCfgWordSet(0xABCD), KVT_OK);
    EXPECT_EQ(kvt_PkrCfgWordGet(), 0xABCDu);
    kvt_PkrCfgWordSet(0);
}

kvt_StatusE lastProfileStatus = KVT_OK;
// 99 is neither of the profiles that the flag asks for, so finding it unchanged proves that the
// callback was not called.
uint32_t lastProfile = 99;
kvt_StatusE recordProfile(uint32_t profile)
{
    lastProfile = profile;
    return lastProfileStatus;
}

// Flag 1 asks the registered function for profile 2 and flag 0 for profile 0, and the function's
// own status goes back to the caller. With no function registered the call fails, and flag 2 is
// refused before the function is reached.
TEST_F(PkrConfig, ItutFlag)
{
    kvt_ApiProfileSetFnRegister(nullptr);
    EXPECT_EQ(kvt_SetItutFlag(1), KVT_NOT_INITIALISED);
    kvt_ApiProfileSetFnRegister(recordProfile);
    EXPECT_EQ(kvt_SetItutFlag(1), KVT_OK);
    EXPECT_EQ(lastProfile, 2u);
    EXPECT_EQ(kvt_SetItutFlag(0), KVT_OK);
    EXPECT_EQ(lastProfile, 0u);
    lastProfileStatus = KVT_ERROR;
    EXPECT_EQ(kvt_SetItutFlag(1), KVT_ERROR);
    lastProfile = 99;
    testing::internal::CaptureStderr();
    EXPECT_EQ(kvt_SetItutFlag(2), KVT_PARAMETER_INVALID);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid boolean value: itutFlag"), std::string::npos);
    EXPECT_EQ(lastProfile, 99u);
    // The registration outlives the test, so it is taken back here.
    kvt_ApiProfileSetFnRegister(nullptr);
}

/* Splits a line the way a command-line parser does and lets the store take
 * the next token. */
std::string parseToken(const char *line)
{
    // Static because strtok keeps a pointer into the text between calls: the call below takes the
    // command word, and the store continues from there. An automatic buffer would leave that
    // pointer dangling after the return.
    static char buffer[128];
    snprintf(buffer, sizeof buffer, "%s", line);
    strtok(buffer, ", \t\n");
    kvt_ParseIpAddrToken();
    return kvt_GetAddrText2();
}

TEST_F(PkrConfig, AddressToken)
{
    // This marker must survive each refused line, so the two accepted lines have to stay last in
    // the table.
    kvt_SetAddrText2("unchanged");
    // An address that ends early gets a hint on stdout naming the first missing part, so 10.1 is
    // told about IP3. Range and format errors go to stderr instead; a null err means that stderr
    // is not checked.
    struct Case {
        const char *line;
        const char *out;   /* expected on stdout */
        const char *err;   /* expected on stderr */
        const char *stored;
    } const cases[] = {
        {"cmd 10.1", "Invalid format for IP3 address - try 10.1.###.###\n", nullptr, "unchanged"},
        {"cmd 10", "Invalid format for IP2 address - try 10.###.###.###\n", nullptr, "unchanged"},
        {"cmd 10.1.2", "Invalid format for IP4 address - try 10.1.#2.###\n", nullptr, "unchanged"},
        {"cmd 300.1.1.1", "", "Invalid IP1 address value (0 - 255)", "unchanged"},
        {"cmd 1.2.3.-1", "", "Invalid IP4 address value (0 - 255)", "unchanged"},
        {"cmd", "", "Invalid IP address string format.\tUse format \"###.###.###.###\"", "unchanged"},
        /* Checked whole or not at all. */
        {"cmd 1.2.3.4444444444444444", "", "Invalid IP address string format.", "unchanged"},
        {"cmd a.b.c.d", "", nullptr, "a.b.c.d"},
        {"cmd 192.168.1.20,rest", "", nullptr, "192.168.1.20"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const std::string stored = parseToken(c.line);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        if (c.err != nullptr) {
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
        }
        EXPECT_EQ(stored, c.stored);
    }
    const std::string text = kvt_TestTraceBufferText();
    EXPECT_NE(text.find("Ip Address= 0.0.0.0"), std::string::npos);
    EXPECT_NE(text.find("Ip Address= 192.168.1.20"), std::string::npos);
}

// Ends with the flag false, the value StartValues expects.
TEST_F(PkrConfig, RunningFlag)
{
    kvt_PkrRunningSet(KVT_TRUE);
    EXPECT_EQ(kvt_PkrIsPkrRunning(), KVT_TRUE);
    kvt_PkrRunningSet(KVT_FALSE);
    EXPECT_EQ(kvt_PkrIsPkrRunning(), KVT_FALSE);
}

} // namespace
