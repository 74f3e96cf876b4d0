/*
 * Runs the KVSKA script loader and the per-role clock bring-up against a simulated DPLL and checks
 * what reaches its registers. The base fixture puts recorders in place of the waits and the SPI
 * set-up, starts the simulator on virtual time and opens an instance; the tear-down undoes this in
 * reverse. Script tests turn lines into an in-memory table or a temporary file, load it, and then
 * look at registers, the access log, the recorded waits and the printed text. Bring-up tests
 * prepare a clock record, set role and mode, create the clock and read the settings back through
 * the driver. The recorders and the application's flags are process-wide, so they are reset around
 * each test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kvt.h"
#include "kvt_TestDpll.h"
#include "kvt_TestLogFile.h"

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

/* Waits and SPI set-up attempts of the bring-up, recorded instead of done. */
std::vector<int> delays;
// Counts calls of fakeSpi, so a test can tell a retried set-up from one that was not tried again.
int spiCalls = 0;
// Returned by fakeSpi: 0 stands for a working set-up, and a test sets -1 to make it fail.
int spiResult = 0;

int recordDelay(int ms)
{
    // Waits arrive here in milliseconds, although the script's W lines are in microseconds: "W ,
    // 20000" is recorded as 20.
    delays.push_back(ms);
    return 0;
}

int fakeSpi(void)
{
    ++spiCalls;
    return spiResult;
}

/* stdout of fn as text. */
template <class Fn> std::string stdoutOf(Fn fn)
{
    // Text still buffered from before would otherwise be flushed into the capture and be taken for
    // output of fn.
    fflush(stdout);
    kvt_TestFdCapture cap(1);
    fn();
    // The capture sits below stdio, on descriptor 1, so what fn printed must leave the stdio
    // buffer before the text is read.
    fflush(stdout);
    return cap.text();
}

/* The model on virtual time (commands complete at once: the script waits
 * instead of polling) and an instance of DPLL 1 for the loader. */
class KaFixture : public ::testing::Test {
protected:
    // The simulator's time source is built on the address of this member, so it has to live until
    // TearDown has stopped the simulator.
    kvt_VirtualTimeS vt;
    kvt_ParamsS *p = nullptr;

    void SetUp() override
    {
        delays.clear();
        spiCalls = 0;
        spiResult = 0;
        // The third hook, which reports the engine's device mode, is left null here; the mode then
        // comes from the engine configuration.
        const exampleKaOpsS ops{fakeSpi, recordDelay, nullptr};
        exampleKaOpsSet(&ops);
        // Time starts at 1000 s, expressed in nanoseconds, and not at zero.
        kvt_VirtualTimeSet(&vt, 1000 * KVT_NS_PER_SEC);
        kvt_DpllSimConfigS cfg{};
        kvt_DpllSimConfigStructInit(&cfg);
        cfg.timeSource = kvt_TimeSourceVirtual(&vt);
        cfg.phaseStepNs = 0;
        cfg.busyReads = 0;
        // A fatal failure here ends SetUp early. GoogleTest still runs TearDown then, with p not
        // yet set.
        ASSERT_EQ(kvt_DpllSimStart(&cfg), KVT_OK);
        ASSERT_EQ(exampleKaEnvInit(), KVT_OK);
        kvt_TestDpllInstance(1, &p);
    }

    void TearDown() override
    {
        // p is null when SetUp stopped early or when a test has already released the instance
        // itself.
        if (p != nullptr)
            kvt_FreeDeviceInstance(&p);
        exampleKaEnvClose();
        kvt_DpllSimStop();
        exampleKaOpsSet(nullptr);
        // One bring-up test clears this process-wide flag; put it back to its starting value for
        // the tests that follow.
        exampleAppResetHostRegs = 1;
    }

    // Reads one byte straight from the simulated register map. A failed peek is reported as a
    // non-fatal failure and yields 0, so the comparison that follows may fail as well.
    static uint8_t reg(uint32_t addr)
    {
        uint8_t v = 0;
        EXPECT_EQ(kvt_SpiSimPeek(addr, &v, 1), KVT_OK);
        return v;
    }

    /* Loads rows (an in-memory script) in one pass. */
    kvt_StatusE load(const std::vector<std::string> &lines, uint32_t pass)
    {
        // One row more than there are lines. The added row is all zeros and so reads as an empty
        // row, which ends a script that has no end marker.
        rows.assign(lines.size() + 1, {});
        // snprintf cuts a line to the row size less one character for the terminating NUL, so test
        // lines have to fit in a row.
        for (size_t i = 0; i < lines.size(); ++i)
            snprintf(rows[i].data(), EXAMPLE_KA_SCRIPT_ROW_SIZE, "%s", lines[i].c_str());
        // The source is built anew for each call, so a second pass over the same script begins at
        // its first row. The cast relies on an array of characters holding just those characters,
        // which lets the vector be walked as a table of rows.
        exampleKaScriptSourceS src{-1, reinterpret_cast<const exampleKaScriptRowT *>(rows.data()), 0};
        return exampleKaLoadConfig(p, &src, pass);
    }

    /* The data writes of the access log to addr. */
    static std::vector<uint8_t> writesTo(uint32_t addr)
    {
        // Collects values in the order they were written. An access matches by its start address
        // and gives its first byte, so a longer write that begins at a lower address is not
        // counted for addr.
        std::vector<uint8_t> v;
        for (const kvt_DpllSimLogEntryS &e : kvt_TestDpllAccesses())
            if (e.write && e.addr == addr)
                v.push_back(e.data[0]);
        return v;
    }

    // Backing store of the table handed to the loader; it is replaced by the next call of load.
    std::vector<std::array<char, EXAMPLE_KA_SCRIPT_ROW_SIZE>> rows;
};

using KaScript = KaFixture;

TEST(KaValues, CustomBandwidthAndModeTables)
{
    // The result does not grow in proportion to the bandwidth: 10 gives 32, 250 gives 77 and 17000
    // gives 135, while both 0 and 1 give 0. The bring-up tests below meet 135, 131 and 77 again as
    // register values.
    struct Bw {
        uint32_t bandwidth, custom;
    } bws[] = {{17000, 135}, {12400, 131}, {250, 77}, {1, 0}, {10, 32}, {0, 0}};
    for (const Bw &b : bws)
        EXPECT_EQ(exampleKaCustomBandwidth(b.bandwidth), b.custom) << b.bandwidth;
    // Clock modes 2, 3, 5 and 6 map to 3, 2, 0 and 1. Mode 4 maps to 4, and so do the values
    // outside the table, from 0 and 1 up to 0xFFFFFFFF.
    struct Mode {
        uint32_t clockMode, dpllMode;
    } modes[] = {{2, 3}, {3, 2}, {4, 4}, {5, 0}, {6, 1}, {0, 4}, {1, 4}, {7, 4}, {0xFFFFFFFF, 4}};
    for (const Mode &m : modes)
        EXPECT_EQ(exampleKaDpllMode(m.clockMode), m.dpllMode) << m.clockMode;
}

TEST_F(KaScript, BuiltInScriptHasItsShapeAndVerifiesCleanOnTheDevice)
{
    /* 1270 text rows and an empty one; 1211 writes, 32 short and 2 long waits. */
    uint32_t writes = 0, shortWaits = 0, longWaits = 0, textRows = 0;
    // Counts rows by their text. A write is a row that starts with "X ", so the comment row that
    // mentions the write count is left out; the waits have to match to the last character.
    for (uint32_t i = 0; i < EXAMPLE_KA_DEFAULT_SCRIPT_ROWS; ++i) {
        const std::string row = exampleKaDefaultConfigScript[i];
        textRows += row.empty() ? 0 : 1;
        writes += row.rfind("X ", 0) == 0 ? 1 : 0;
        shortWaits += row == "W , 20000" ? 1 : 0;
        longWaits += row == "W , 2000000" ? 1 : 0;
    }
    EXPECT_EQ(textRows, 1270u);
    // Index 1270 is the row after the 1270 text rows; being empty, it stops a reader that has
    // missed the end marker.
    EXPECT_EQ(exampleKaDefaultConfigScript[1270][0], '\0');
    EXPECT_EQ(writes, 1211u);
    EXPECT_EQ(shortWaits, 32u);
    EXPECT_EQ(longWaits, 2u);
    EXPECT_STREQ(exampleKaDefaultConfigScript[0], "; Device Id            : KVKA3");
    EXPECT_STREQ(exampleKaDefaultConfigScript[21], "; Register Configuration Start");
    EXPECT_STREQ(exampleKaDefaultConfigScript[22], "X , 0x0480  , 0x10                        ;  hp_ctrl_1");
    EXPECT_STREQ(exampleKaDefaultConfigScript[1267], "; Register Configuration End");
    EXPECT_STREQ(exampleKaDefaultConfigScript[1268], "; Register Write Count = 1211");

    // Forgets the accesses made during SetUp, so the write counts below belong to the two passes
    // of this load.
    kvt_DpllSimLogClear();
    kvt_StatusE status = KVT_ERROR;
    // The status leaves the lambda by reference because stdoutOf returns the printed text. It
    // starts as an error, so a call that did not happen cannot pass.
    const std::string out = stdoutOf([&] { status = exampleKaLoadDefaultConfig(p); });
    EXPECT_EQ(status, KVT_OK);
    EXPECT_THAT(out, HasSubstr("Writing: KVSKA config from data structure at 0x"));
    EXPECT_THAT(out, HasSubstr("Verifying: KVSKA config from data structure at 0x"));
    EXPECT_THAT(out, Not(HasSubstr("programming verify")));
    /* Both passes wait: 2 x (32 x 20 ms + 2 x 2 s). */
    EXPECT_EQ(delays.size(), 68u);
    /* The write-back of the verify pass is skipped; the read commands are
     * written again. */
    EXPECT_EQ(writesTo(0x0584).size(), 10u * 2 + 10u);
    // The same sum as above: 12 command writes in the write pass and 6 repeated reads in the
    // verify pass make 18.
    EXPECT_EQ(writesTo(0x0604).size(), 6u * 2 + 6u);
    /* The device is left as configured: output clocks and mailboxes intact. */
    EXPECT_EQ(reg(0x0480), 0x10);
    EXPECT_EQ(reg(0x04B0), 0x20);
    EXPECT_EQ(reg(0x0209), 0x02);
    kvt_DpllKaOutputClockConfigS oc{};
    // The driver's Ka getters are used between the creation and the deletion of the instance's
    // mutex, here and in the other tests that read a bare instance.
    ASSERT_EQ(kvt_DpllKaParamsMutexInit(p), KVT_OK);
    ASSERT_EQ(kvt_DpllKaGetOutputClockConfig(p, &oc), KVT_OK);
    EXPECT_EQ(kvt_DpllKaParamsMutexDelete(p), KVT_OK);
    EXPECT_EQ(oc.hp1Freq, 250000000u);
    EXPECT_EQ(oc.hpOut[5].lsdivFreq, 1u);
    uint8_t freqBase[2] = {};
    ASSERT_EQ(kvt_DpllSimMbEntryPeek(0, 9, 0x0585, freqBase, 2), KVT_OK);
    // The entry holds the number with its high byte first: 0x61 and 0xA8 give 97 * 256 + 168 =
    // 25000.
    EXPECT_EQ(freqBase[0] << 8 | freqBase[1], 25000);
}

TEST_F(KaScript, CommandsWaitsCommentsAndTheEndMarker)
{
    const std::string out = stdoutOf([&] {
        // Mixes the accepted spellings: spaces around commas or none, a tab after W, hexadecimal
        // and plain numbers, and a comment behind a command. The Q line is an unknown command,
        // which is passed over without failing the load.
        EXPECT_EQ(load({"; a comment", "X , 0x0430 , 0x5A ; gp_out_ctrl_1", "X,0x431,7", "W , 500", "W , 3000000",
                        "W\t20000", "Q , 0x0432 , 0x01", "X , 0x0432 , 0x01 ; Register Configuration End",
                        "X , 0x0433 , 0x01"},
                       EXAMPLE_KA_PASS_WRITE),
                  KVT_OK);
    });
    EXPECT_EQ(reg(0x0430), 0x5A);
    EXPECT_EQ(reg(0x0431), 0x07);
    /* the marker anywhere in a line ends the script before its command */
    EXPECT_EQ(reg(0x0432), 0x00);
    // This line is well formed but stands after the end marker, so the loader does not reach it.
    EXPECT_EQ(reg(0x0433), 0x00);
    // Waits turn from microseconds into whole milliseconds: 500 is rounded up to 1, 3000000 is
    // held at the limit of 2000, and 20000 becomes 20.
    EXPECT_THAT(delays, ElementsAre(1, 2000, 20));

    /* No end marker: the empty row ends the load as an unusual termination. */
    kvt_TestFdCapture cap(1);
    // The missing marker is reported in the output but is not an error: the status stays KVT_OK
    // and the write made before the end is kept.
    EXPECT_EQ(load({"X , 0x0434 , 0x11"}, EXAMPLE_KA_PASS_WRITE), KVT_OK);
    fflush(stdout);
    EXPECT_THAT(cap.text(), HasSubstr("exampleKaLoadConfig: Unusual termination of config file: fBytes: 0"));
    EXPECT_EQ(reg(0x0434), 0x11);
}

TEST_F(KaScript, VerifyPassExclusionsRewritesAndMismatches)
{
    // Rows 1 to 5 are one mailbox exchange: two mask bytes, the read command 0x02, a window byte,
    // and the write-back 0x01. Then come the excluded 0x0480, an address on page 0xFF (0x7FC0 /
    // 128 = 255) and an ordinary register, 0x0436.
    const std::vector<std::string> script = {
        "X , 0x0582 , 0x00", "X , 0x0583 , 0x04", "X , 0x0584 , 0x02", "X , 0x0585 , 0x12",
        "X , 0x0584 , 0x01", "X , 0x0480 , 0x33", "X , 0x7FC0 , 0x01", "X , 0x0436 , 0x44",
        "; Register Configuration End"};
    ASSERT_EQ(load(script, EXAMPLE_KA_PASS_WRITE), KVT_OK);
    /* The device changes one register and the excluded hp_ctrl_1 after the write pass. */
    const uint8_t changed = 0x45;
    // The script wrote 0x44, so the verify pass has to find 0x45 here and report it.
    ASSERT_EQ(kvt_SpiSimPoke(0x0436, &changed, 1), KVT_OK);
    const uint8_t other = 0x10;
    // The script wrote 0x33 to this register. The difference would be reported if the register
    // were compared, so silence about it proves the exclusion.
    ASSERT_EQ(kvt_SpiSimPoke(0x0480, &other, 1), KVT_OK);
    // From here on the log holds the accesses of the verify pass and not those of the write pass.
    kvt_DpllSimLogClear();
    kvt_StatusE status = KVT_ERROR;
    const std::string out = stdoutOf([&] { status = load(script, EXAMPLE_KA_PASS_VERIFY); });
    // A mismatch is printed but does not fail the load, so a caller cannot learn of it from the
    // status.
    EXPECT_EQ(status, KVT_OK);
    EXPECT_THAT(out, HasSubstr("programming verify failed: register: 0x436  expected: 44  read : 45\n"));
    EXPECT_THAT(out, Not(HasSubstr("register: 0x480")));
    /* the mask and read command are written again, the write-back is not;
     * the page-0xFF register is neither read nor written */
    EXPECT_THAT(writesTo(0x0582), ElementsAre(0x00));
    EXPECT_THAT(writesTo(0x0583), ElementsAre(0x04));
    // Had the write-back been repeated, the list would be 0x02, 0x01, and the entry would have
    // been written again during a mere check.
    EXPECT_THAT(writesTo(0x0584), ElementsAre(0x02));
    // The log holds reads as well as writes, so this rules out both kinds of access that start at
    // the two addresses.
    for (const kvt_DpllSimLogEntryS &e : kvt_TestDpllAccesses()) {
        EXPECT_NE(e.addr, 0x7FC0u);
        EXPECT_NE(e.addr, 0x0480u);
    }
    /* the window register read back after the re-read matches */
    EXPECT_THAT(out, Not(HasSubstr("register: 0x585")));
}

TEST_F(KaScript, MalformedLinesFailTheLoadBeforeTheirWrite)
{
    // Each line is wrong in one way. The limits are tried at the first value past them: 0x8000
    // after 0x7FFF, and 0x100 after 0xFF. A negative address, a missing field and stray letters
    // after digits are refused too.
    struct Case {
        const char *line;
        kvt_StatusE status;
    } cases[] = {
        {"X , 0x8000 , 0x01", KVT_PARAMETER_INVALID}, /* address beyond 15 bits */
        {"X , 0x0437 , 0x100", KVT_PARAMETER_INVALID}, /* data beyond a byte */
        {"X , 0x0437", KVT_PARAMETER_INVALID},
        {"X , 0x04zz , 0x01", KVT_PARAMETER_INVALID},
        {"X , -1 , 0x01", KVT_PARAMETER_INVALID},
        {"W , 12ab", KVT_PARAMETER_INVALID},
        {"W", KVT_PARAMETER_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Cleared for each case so that an access made in one case is not charged to the next.
        kvt_DpllSimLogClear();
        // A valid write follows the bad line. It must not happen either, which shows that the load
        // stops at the error and does not skip over it.
        std::string out = stdoutOf([&] { EXPECT_EQ(load({c.line, "X , 0x0438 , 0x01"}, EXAMPLE_KA_PASS_WRITE), c.status); });
        EXPECT_EQ(kvt_TestDpllAccesses().size(), 0u);
    }
    // The malformed W lines led to no wait; "12ab" is not taken as 12.
    EXPECT_TRUE(delays.empty());

    /* A file line longer than the line buffer fails the load; nothing of it
     * or after it is written. */
    char path[] = "/tmp/kvt_ka_script_XXXXXX";
    // mkstemp writes the final name into the array, which is why path is a writable array and not
    // a pointer to a literal.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The middle line is a valid command of 17 characters with 200 spaces behind it, so its length
    // of 217 is the sole reason to refuse it.
    const std::string text = "X , 0x0439 , 0x01\nX , 0x043A , 0x02" + std::string(200, ' ') + "\nX , 0x043B , 0x03\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    // Starts as success, so the error expected below has to come from the loader.
    kvt_StatusE status = KVT_OK;
    stdoutOf([&] { status = exampleKaLoadConfigFile(p, path); });
    EXPECT_EQ(status, KVT_DATA_ERROR);
    // The line before the long one has already been written; a failed load does not take back its
    // earlier writes.
    EXPECT_EQ(reg(0x0439), 0x01);
    EXPECT_EQ(reg(0x043A), 0x00);
    EXPECT_EQ(reg(0x043B), 0x00);
    unlink(path);
}

TEST_F(KaScript, FileLoaderRunsBothPassesAndReportsItsErrors)
{
    char path[] = "/tmp/kvt_ka_script_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    /* CR, LF and NUL end lines; empty lines are skipped */
    const std::string text = std::string("; cfg\r\n\nX , 0x043C , 0xA5\rW , 1000") + '\0' +
                             "X , 0x043D , 0x5A\n; Register Configuration End\n";
    // size() counts the NUL in the middle, so the whole text reaches the file; a length taken with
    // strlen would stop there.
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    kvt_StatusE status = KVT_ERROR;
    // One call makes both passes over the file, so the writes, the comparison and two rounds of
    // waits happen in it.
    std::string out = stdoutOf([&] { status = exampleKaLoadConfigFile(p, path); });
    EXPECT_EQ(status, KVT_OK);
    EXPECT_THAT(out, HasSubstr("Writing: KVSKA config from CONFIG FILE=\"" + std::string(path) + "\"\n"));
    EXPECT_THAT(out, HasSubstr("Verifying: KVSKA config from CONFIG FILE=\"" + std::string(path) + "\"\n"));
    EXPECT_THAT(out, Not(HasSubstr("programming verify")));
    EXPECT_EQ(reg(0x043C), 0xA5);
    EXPECT_EQ(reg(0x043D), 0x5A);
    // 1000 microseconds are 1 ms, waited once in the write pass and once in the verify pass.
    EXPECT_THAT(delays, ElementsAre(1, 1));
    unlink(path);

    out = stdoutOf([&] { status = exampleKaLoadConfigFile(p, "/nonexistent/kvt_script"); });
    EXPECT_EQ(status, KVT_IO_ERROR);
    EXPECT_THAT(out, HasSubstr("exampleKaLoadConfigFile: Error opening CONFIG FILE=\"/nonexistent/kvt_script\" "
                               "status=2014\n"));

    kvt_TestFdCapture err;
    // The file behind path is gone by now, so KVT_INVALID_POINTER rather than an I/O error shows
    // that the pointers are checked before the file is opened.
    EXPECT_EQ(exampleKaLoadConfigFile(nullptr, path), KVT_INVALID_POINTER);
    EXPECT_EQ(exampleKaLoadConfigFile(p, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(exampleKaLoadConfigData(p, nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(exampleKaLoadDefaultConfig(nullptr), KVT_INVALID_POINTER);
    const std::string e = err.text();
    EXPECT_THAT(e, HasSubstr("Invalid pointer: kvt_Params"));
    EXPECT_THAT(e, HasSubstr("Invalid pointer: filename"));
    EXPECT_THAT(e, HasSubstr("Invalid pointer: cData"));
}

/* ---- bring-up per role ---------------------------------------------------------------- */

class KaBringUp : public KaFixture {
protected:
    // Starts with a null params, which TearDown takes as a sign that there is nothing to remove.
    exampleKaClockS clock{};

    void TearDown() override
    {
        // The clock goes first, because the base TearDown stops the simulator on which the clock's
        // driver instance works.
        if (clock.params != nullptr)
            exampleKaClockRemove(&clock);
        KaFixture::TearDown();
    }

    /* The target DPLL's mode on a fresh instance, before any bring-up. */
    void targetModeBefore(kvt_DpllKaModeE *before)
    {
        kvt_FreeDeviceInstance(&p);
        kvt_TestDpllInstance(TARGET_DPLL, &p);
        ASSERT_EQ(kvt_DpllKaParamsMutexInit(p), KVT_OK);
        ASSERT_EQ(kvt_DpllKaModeGet(p, before), KVT_OK);
        kvt_DpllKaParamsMutexDelete(p);
        kvt_FreeDeviceInstance(&p);
    }

    // Role and mode are filled in after the struct initialiser, which sets mode to 0 itself. The
    // status of the creation is returned and not asserted, since some tests expect it to fail.
    kvt_StatusE bringUp(uint32_t role, uint32_t mode)
    {
        EXPECT_EQ(exampleKaClockCreateStructInit(&clock), KVT_OK);
        clock.clockIndex = role;
        clock.mode = mode;
        return exampleKaClockCreate(&clock);
    }
};

TEST_F(KaBringUp, StructInitPreparesTheDriverBlock)
{
    ASSERT_EQ(exampleKaClockCreateStructInit(&clock), KVT_OK);
    ASSERT_NE(clock.params, nullptr);
    const kvt_DpllKaParamsS &ka = clock.params->pllParams.dKa;
    EXPECT_EQ(clock.mode, 0u);
    // The OR of the two masks is 0 just when both are 0.
    EXPECT_EQ(ka.phaseStepMaskGp | ka.phaseStepMaskHp, 0);
    EXPECT_EQ(ka.outputTypeThatDrivesTimeStamper, 1u);
    EXPECT_EQ(ka.outputNumThatDrivesTimeStamper, 5u);
    EXPECT_EQ(ka.ncoAssist, nullptr);
    // Stays false until the clock is created; the target DPLL test finds it true after bring-up.
    EXPECT_EQ(ka.taskUser, KVT_FALSE);
    EXPECT_STREQ(clock.params->csDevName, KVT_SPI_REGISTER_NODE);

    kvt_TestFdCapture err;
    EXPECT_EQ(exampleKaClockCreateStructInit(nullptr), KVT_INVALID_POINTER);
    EXPECT_EQ(exampleKaClockCreate(nullptr), KVT_INVALID_POINTER);
    // A zeroed record has no driver block, so creation is refused: the struct initialiser has to
    // run first.
    exampleKaClockS empty{};
    EXPECT_EQ(exampleKaClockCreate(&empty), KVT_INVALID_POINTER);
    EXPECT_EQ(exampleKaClockRemove(nullptr), KVT_INVALID_POINTER);
    const std::string e = err.text();
    EXPECT_THAT(e, HasSubstr("Invalid pointer: pClock"));
    EXPECT_THAT(e, HasSubstr("Invalid pointers"));
}

TEST_F(KaBringUp, TargetDpllGetsItsModeLoopSettingsAndOutputs)
{
    // Clock mode 2 maps to DPLL mode 3, which is expected below as KVT_DPLL_MODE_AUTO.
    ASSERT_EQ(bringUp(TARGET_DPLL, 2), KVT_OK);
    kvt_ParamsS *t = clock.params;
    EXPECT_EQ(t->pllParams.pllId, 1u);
    EXPECT_EQ(t->deviceType, KVT_DEVICE_TYPE_KA);
    // A single wait of 15 s, which the recorder notes without sleeping.
    EXPECT_THAT(delays, ElementsAre(15000));
    // 99 is not a mode the mapping gives, so a getter that leaves the variable untouched is
    // noticed.
    kvt_DpllKaModeE mode = 99;
    ASSERT_EQ(kvt_DpllKaModeGet(t, &mode), KVT_OK);
    EXPECT_EQ(mode, KVT_DPLL_MODE_AUTO);
    uint32_t v = 0;
    ASSERT_EQ(kvt_DpllKaPullInRangeGet(t, &v), KVT_OK);
    EXPECT_EQ(v, 12000u);
    ASSERT_EQ(kvt_DpllKaPhaseSlopeLimitGet(t, &v), KVT_OK);
    EXPECT_EQ(v, 7500u);
    ASSERT_EQ(kvt_DpllKaBandwidthGet(t, &v), KVT_OK);
    EXPECT_EQ(v, 7u);
    ASSERT_EQ(kvt_DpllKaBandwidthCustomGet(t, &v), KVT_OK);
    EXPECT_EQ(v, 135u);
    // 0x22 is 2 + 32, the bits 1 and 5. Masking first allows further bits to be set.
    EXPECT_EQ(t->pllParams.dKa.phaseStepMaskHp & 0x22, 0x22); /* HP outputs 1 and 5 */
    EXPECT_EQ(t->pllParams.dKa.outputNumThatDrivesTimeStamper, 5u);
    EXPECT_EQ(t->pllParams.dKa.taskUser, KVT_TRUE);

    ASSERT_EQ(exampleKaClockRemove(&clock), KVT_OK);
    // Removal clears the pointer, so TearDown does not remove the clock a second time.
    EXPECT_EQ(clock.params, nullptr);
}

TEST_F(KaBringUp, EachRoleGetsOnlyItsSettings)
{
    // The target DPLL alone waits and has its mode set. Custom bandwidth is set for the target and
    // for the NCO assist, where 131 is the table's value for 12400.
    struct Case {
        uint32_t role;
        uint32_t mode;
        bool waits;
        bool modeSet;
        uint32_t custom; /* 0: bandwidth left alone */
    } cases[] = {
        {TARGET_DPLL, 6, true, true, 135},
        {NCO_ASSIST_DPLL, 2, false, false, 131},
        {SYNCE_DPLL, 2, false, false, 0},
        {CHASSIS_DPLL, 2, false, false, 0},
    };
    // The loop opens an instance per role, so the fixture's own is released beforehand.
    kvt_FreeDeviceInstance(&p);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.role);
        delays.clear();
        // Mode and bandwidth are read before bring-up, since "left alone" can be shown only
        // against the values the DPLL had.
        kvt_DpllKaModeE before = 99;
        kvt_TestDpllInstance(c.role, &p);
        ASSERT_EQ(kvt_DpllKaParamsMutexInit(p), KVT_OK);
        ASSERT_EQ(kvt_DpllKaModeGet(p, &before), KVT_OK);
        uint32_t customBefore = 0;
        ASSERT_EQ(kvt_DpllKaBandwidthCustomGet(p, &customBefore), KVT_OK);
        kvt_DpllKaParamsMutexDelete(p);
        kvt_FreeDeviceInstance(&p);

        ASSERT_EQ(bringUp(c.role, c.mode), KVT_OK);
        EXPECT_EQ(delays.size(), c.waits ? 1u : 0u);
        kvt_DpllKaModeE mode = 99;
        ASSERT_EQ(kvt_DpllKaModeGet(clock.params, &mode), KVT_OK);
        // For the target, clock mode 6 becomes DPLL mode 1; the other roles must still show the
        // mode read beforehand, although mode 2 was asked for.
        EXPECT_EQ(mode, c.modeSet ? exampleKaDpllMode(c.mode) : before);
        uint32_t custom = 0;
        ASSERT_EQ(kvt_DpllKaBandwidthCustomGet(clock.params, &custom), KVT_OK);
        EXPECT_EQ(custom, c.custom != 0 ? c.custom : customBefore);
        ASSERT_EQ(exampleKaClockRemove(&clock), KVT_OK);
    }
}

TEST_F(KaBringUp, HybridEngineLeavesTheTargetDpllModeAlone)
{
    // The third hook reports device mode 1, the hybrid engine, whatever the engine configuration
    // says.
    const exampleKaOpsS ops{fakeSpi, recordDelay, [] { return int32_t{1}; }};
    exampleKaOpsSet(&ops);
    kvt_DpllKaModeE before = 99;
    // A fatal failure inside the helper returns from the helper alone; this wrapper ends the test
    // too.
    ASSERT_NO_FATAL_FAILURE(targetModeBefore(&before));
    ASSERT_EQ(bringUp(TARGET_DPLL, 5), KVT_OK);
    kvt_DpllKaModeE mode = 99;
    ASSERT_EQ(kvt_DpllKaModeGet(clock.params, &mode), KVT_OK);
    EXPECT_EQ(mode, before);
    uint32_t custom = 0;
    ASSERT_EQ(kvt_DpllKaBandwidthCustomGet(clock.params, &custom), KVT_OK);
    EXPECT_EQ(custom, 135u); /* the loop settings still apply */
}

TEST_F(KaBringUp, ByDefaultTheConfiguredEngineDeviceModeDecides)
{
    /* No engineDevMode given: the engine configuration's device mode is read. */
    kvt_DpllKaModeE before = 99;
    ASSERT_NO_FATAL_FAILURE(targetModeBefore(&before));
    // The device mode belongs to the engine's process-wide configuration, so it is saved here and
    // put back at the end.
    const int32_t saved = kvt_PkrGetDevMode();
    struct Case {
        int32_t devMode;
        bool modeSet;
    } cases[] = {{1, false}, {0, true}, {2, true}};
    // Device mode 1 comes first, while the DPLL still has the mode stored in before. The other two
    // cases set it to exampleKaDpllMode(5), which is 0.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.devMode);
        ASSERT_EQ(kvt_PkrSetDevMode(c.devMode), KVT_OK);
        ASSERT_EQ(bringUp(TARGET_DPLL, 5), KVT_OK);
        kvt_DpllKaModeE mode = 99;
        ASSERT_EQ(kvt_DpllKaModeGet(clock.params, &mode), KVT_OK);
        EXPECT_EQ(mode, c.modeSet ? exampleKaDpllMode(5) : before);
        ASSERT_EQ(exampleKaClockRemove(&clock), KVT_OK);
    }
    kvt_PkrSetDevMode(saved);
}

TEST_F(KaBringUp, HostRegisterResetFlagStillWaitsAndSpiSetUpIsTriedThreeTimesOnce)
{
    // With the flag cleared, the target DPLL must still take its wait of 15 s.
    exampleAppResetHostRegs = 0;
    ASSERT_EQ(bringUp(TARGET_DPLL, 1), KVT_OK);
    EXPECT_THAT(delays, ElementsAre(15000));
    EXPECT_EQ(spiCalls, 1);
    ASSERT_EQ(exampleKaClockRemove(&clock), KVT_OK);

    /* A failing SPI set-up is tried three times, remembered, and fails every
     * later bring-up without trying again. */
    spiResult = -1;
    const exampleKaOpsS ops{fakeSpi, recordDelay, nullptr};
    exampleKaOpsSet(&ops);
    // Cleared so that the count of 3 covers the failing set-up and not the successful one above.
    spiCalls = 0;
    kvt_TestFdCapture err;
    EXPECT_EQ(bringUp(SYNCE_DPLL, 2), KVT_OPERATION_FAILED);
    EXPECT_EQ(spiCalls, 3);
    // Removal also works on a clock whose creation failed, and makes the record ready for another
    // attempt.
    EXPECT_EQ(exampleKaClockRemove(&clock), KVT_OK);
    EXPECT_EQ(bringUp(SYNCE_DPLL, 2), KVT_OPERATION_FAILED);
    EXPECT_EQ(spiCalls, 3);
    EXPECT_THAT(err.text(), HasSubstr("exampleKaClockCreate: Failed to initialize the SPI"));
}

TEST_F(KaBringUp, ExternalReferenceBandwidthAndHitlessStart)
{
    ASSERT_EQ(bringUp(TARGET_DPLL, 1), KVT_OK);
    struct Case {
        uint32_t which, custom;
    } cases[] = {{1, 77}, {0, 135}, {7, 135}};
    // Input 1 selects 77, the table's value for 250, and other inputs 135. Trying 1 first makes
    // the next case show that the wide bandwidth comes back.
    for (const Case &c : cases) {
        // Taken before the call, so the check below can require exactly one more hitless-switching
        // message, whichever input was chosen.
        const uint32_t calls = clock.params->msgCount[KVT_DPLL_DRIVER_MSG_HITLESS_ELEC_SWITCHING_INITIAL];
        EXPECT_EQ(kvNtwkClkCfgExtRefInput(clock.params, c.which), KVT_OK);
        uint32_t v = 0;
        ASSERT_EQ(kvt_DpllKaBandwidthCustomGet(clock.params, &v), KVT_OK);
        EXPECT_EQ(v, c.custom) << c.which;
        EXPECT_EQ(clock.params->msgCount[KVT_DPLL_DRIVER_MSG_HITLESS_ELEC_SWITCHING_INITIAL], calls + 1);
    }
    // A null instance gives the general KVT_ERROR here, unlike the loaders, which return
    // KVT_INVALID_POINTER.
    EXPECT_EQ(kvNtwkClkCfgExtRefInput(nullptr, 1), KVT_ERROR);
}

} // namespace
