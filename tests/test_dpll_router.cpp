/*
 * Checks a DPLL message router: the byte layout of its records, its refusal of null pointers, and
 * its answer to each message number. The fixture opens a simulated DPLL 1 on virtual time, and
 * route() sends one message while capturing what the router prints. A table then drives the
 * handled messages in one run on one instance, so an entry may rely on the state left by earlier
 * ones and their order is part of the test. Results are judged from four sides: returned status,
 * output record, printed lines, and the model's state or register access log. Further tests cover
 * unhandled numbers, a second associated instance, the choice of holdover frequency, and
 * concurrent calls.
 */
#include <gtest/gtest.h>

#include <cstddef>

#include "kvt.h"

/* Record layouts the engine and custom routers code against. */
static_assert(sizeof(kvt_DpllDriverMsgTypeE) == 4);
// The 4-byte message number is padded up to pointer alignment because the arguments can hold a
// callback pointer: offset 8 on a 64-bit target, 4 on a 32-bit one.
static_assert(offsetof(kvt_DpllDriverMsgInS, args) == alignof(void *));
// The seconds are two 32-bit halves, high then low, so they take bytes 4 to 11 without the 8-byte
// alignment a native 64-bit integer would often bring. That is what puts the nanoseconds at 12.
static_assert(offsetof(kvt_DpllDrvArgTimeS, seconds) == 4);
static_assert(offsetof(kvt_DpllDrvArgTimeS, nanoSeconds) == 12);
static_assert(offsetof(kvt_DpllDrvArgTimeS, bBackwardAdjust) == 16);
static_assert(offsetof(kvt_DpllDrvArgStepTimeS, deltaTime) == 4);
static_assert(offsetof(kvt_DpllDriverMsgOutS, result) == alignof(void *));
// 20 frequencies of 4 bytes each, with no padding and no separate count.
static_assert(sizeof(kvt_DpllDrvResFreqsS) == 80);
// Pins the holdover-offset message as the highest number, 73. The per-message counters and the
// loops below are bounded by the count, so a message added after it must fail here first.
static_assert(KVT_DPLL_DRIVER_MSG_SET_MODE_HOLDOVER_FREQ_OFFSET + 1 == KVT_DPLL_DRIVER_MSG_COUNT);

TEST(DpllRouter, NullArgumentsAreRefused)
{
    // A zeroed instance is enough, since each call must be refused for its one null pointer before
    // anything is done with the other two.
    kvt_ParamsS params{};
    kvt_DpllDriverMsgInS in{};
    kvt_DpllDriverMsgOutS out{};
    EXPECT_EQ(kvt_DpllKa1MsgRouter(nullptr, &in, &out), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_DpllKa1MsgRouter(&params, nullptr, &out), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_DpllKa1MsgRouter(&params, &in, nullptr), KVT_INVALID_POINTER);
}

TEST(DpllRouter, MatchesTheRouterType)
{
    // The assignment is itself a check: it compiles only while the router's signature matches the
    // function type.
    kvt_DpllDriverMsgRouterFnT fn = kvt_DpllKa1MsgRouter;
    kvt_ParamsS params{};
    kvt_DpllDriverMsgInS in{};
    // 74 is the first number past the last message, so the router must answer without needing an
    // opened device.
    in.msgType = 74;
    kvt_DpllDriverMsgOutS out{};
    EXPECT_EQ(fn(&params, &in, &out), KVT_UNKNOWN_MESSAGE);
}

/* ---- every message through the router, on the behavioural model ---------------- */

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kvt_TestDpll.h"
#include "kvt_TestLogFile.h"

namespace {

namespace R = kvt_KaReg;

using In = kvt_DpllDriverMsgInS;
using Out = kvt_DpllDriverMsgOutS;

// Does nothing because only its address matters: the callback registration entry looks for this
// pointer in the instance.
void stepDoneNothing(void *) {}

/* Set by a case whose operation waits for the device's next second: the
 * model's virtual time then runs 50 ms on every real millisecond. */
bool gTicking = false;
int64_t gTodOffsetNs = 0; /* time of day - virtual time before a time-of-day write */
// The table's functions are captureless and cannot reach the fixture, so SetUp publishes its
// virtual clock here.
kvt_VirtualTimeS *gVt = nullptr;

// Each value travels as a long, so a format may use only long conversions such as %ld and %lx.
// Arguments beyond those the format names are ignored, and text past 255 characters is cut.
std::string fmt(const char *f, long a = 0, long b = 0, long c = 0, long d = 0)
{
    char buf[256];
    snprintf(buf, sizeof buf, f, a, b, c, d);
    return buf;
}

// Gives each test a fresh instance on DPLL 1 of the simulator, with the module's tracing on and an
// empty access log. The virtual clock is a member because the simulator keeps working with it
// until TearDown stops it.
class DpllRouterTable : public ::testing::Test {
protected:
    kvt_VirtualTimeS vt;
    kvt_ParamsS *p = nullptr;

    void SetUp() override
    {
        kvt_VirtualTimeSet(&vt, 1000 * KVT_NS_PER_SEC);
        gVt = &vt;
        kvt_TestDpllOpen(&vt, 0, 1, &p);
        // A fatal assertion inside the open helper only returns from the helper, so without this
        // test the setup would go on with an instance that was never opened.
        if (HasFatalFailure())
            return;
        // HP output 5 takes the phase steps and also drives the time stamper; the table later
        // expects the router to report that the phase-step output is an HP one.
        ASSERT_EQ(kvt_DpllKaPhaseStepMaskSet(p, KVT_OUTPUT_TYPE_HP, 5, 1), KVT_OK);
        ASSERT_EQ(kvt_DpllKaOutputThatDrivesTimeStamperSet(p, KVT_OUTPUT_TYPE_HP, 5), KVT_OK);
        // The router's lines must be printed for route() to compare them; the thread test turns
        // this off again.
        kvt_TraceLevelSet(KVT_TRACE_MOD_DPLL, 3);
        // Drops the accesses made by the setup itself, so that a test sees only its own.
        kvt_DpllSimLogClear();
    }

    void TearDown() override
    {
        kvt_TraceLevelSet(KVT_TRACE_MOD_DPLL, 0);
        // The parameters and the mutex go while p still points to the instance; the free call then
        // takes the pointer's address, and the simulator stops last.
        kvt_DpllKaParamsClose(p);
        kvt_DpllKaParamsMutexDelete(p);
        kvt_FreeDeviceInstance(&p);
        kvt_CloseApi();
        kvt_DpllSimStop();
    }

    /* The router's own lines ("Ka1MR..."), without the log's time and caller
     * prefix, and every line in full. */
    struct Said {
        // route() appends to this list and never empties it, so a test that compares the lines
        // needs a new Said for each call.
        std::vector<std::string> router;
        // Replaced on each call, unlike the list above.
        std::string all;
    };

    // Sends one message and returns the router's status, with the printed lines sorted into said.
    // The access log is not cleared here: a caller that wants only this call's accesses clears it
    // first.
    kvt_StatusE route(const In &in, Out *out, Said *said)
    {
        // Text still buffered from before must leave now, or it would end up in the capture and be
        // taken for the router's.
        fflush(stdout);
        std::atomic<bool> stop{false};
        std::thread ticker;
        // The call below blocks until virtual time reaches the next second, and nothing else
        // advances that clock meanwhile, so a second thread has to do it.
        if (gTicking)
            ticker = std::thread([&] {
                while (!stop.load()) {
                    // 50,000,000 ns a round, so a full virtual second takes 20 rounds, at least 20
                    // ms of real time.
                    kvt_VirtualTimeAdvance(&vt, 50 * (KVT_NS_PER_SEC / 1000));
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        kvt_TestFdCapture cap(1);
        const kvt_StatusE s = kvt_DpllKa1MsgRouter(p, &in, out);
        // The ticker has to end before this function returns, since it uses the local stop flag by
        // reference.
        stop = true;
        if (ticker.joinable())
            ticker.join();
        // The flag holds for one call only; the next case that waits must set it again.
        gTicking = false;
        // Pushes the C library's buffer into the captured descriptor before the text is read, else
        // the last lines could be missing.
        fflush(stdout);
        said->all = cap.text();
        size_t at = 0;
        while (at < said->all.size()) {
            size_t end = said->all.find('\n', at);
            // A last line without a newline still counts: it runs to the end of the text, and the
            // step past it ends the loop.
            if (end == std::string::npos)
                end = said->all.size();
            std::string line = said->all.substr(at, end - at);
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
                line.pop_back();
            const size_t k = line.find("Ka1MR");
            // Cutting at the marker removes the time and caller prefix. The second line of a time
            // trace has no marker and is known by seven spaces before "s=", either at the start of
            // the line or after a prefix ending in "] ", hence eight spaces in that search.
            if (k != std::string::npos)
                said->router.push_back(line.substr(k));
            else if (line.rfind("       s=", 0) == 0 || line.find("]        s=") != std::string::npos)
                said->router.push_back(line.substr(line.find("       s=")));
            at = end + 1;
        }
        return s;
    }

    // The common start of a result line. The instance's address is part of it, so the expected
    // text can only be built while the test runs.
    std::string head(kvt_StatusE s, uint32_t msg) const
    {
        char buf[128];
        snprintf(buf, sizeof buf, "Ka1MR: s=%d  hwP=%p  msg=%d", static_cast<int>(s), static_cast<void *>(p),
                 static_cast<int>(msg));
        return buf;
    }

    // The line printed on entry. The count already includes the current call, and is 0 for a
    // number that has no counter.
    std::string callLine(uint32_t msg, uint32_t count) const
    {
        char buf[128];
        snprintf(buf, sizeof buf, "Ka1MR Call: hwP=%p  msg=%d  count=%u", static_cast<void *>(p), static_cast<int>(msg),
                 count);
        return buf;
    }
};

std::vector<kvt_DpllSimLogEntryS> dataAccesses()
{
    return kvt_TestDpllAccesses();
}

// Checks direction, register and length only; callers compare the data bytes themselves.
void expectWrite(const kvt_DpllSimLogEntryS &e, uint32_t addr, uint32_t count)
{
    EXPECT_TRUE(e.write);
    EXPECT_EQ(e.addr, addr);
    EXPECT_EQ(e.count, count);
}

/* The bytes of an access as the big-endian number the register holds. */
uint32_t be(const kvt_DpllSimLogEntryS &e)
{
    // Bytes 0x12 0x34 give 0x1234. Reading stops after four bytes, so a longer access yields only
    // its first four.
    uint32_t v = 0;
    for (uint32_t i = 0; i < e.count && i < 4; ++i)
        v = (v << 8) | e.data[i];
    return v;
}

kvt_DpllSimDpllStateS dpll1()
{
    // Zeroed first, so a failed query returns defined values. The check is a non-fatal one because
    // a fatal gtest assertion cannot be used in a function that returns a value.
    kvt_DpllSimDpllStateS st{};
    EXPECT_EQ(kvt_DpllSimDpllStateGet(1, &st), KVT_OK);
    return st;
}

/* One handled message: the arguments, what the model must look like before,
 * the status, the result trace after the common start (nullptr: none) built
 * from the output record, and the effect on the model and the results. */
struct RouterCase {
    uint32_t msg;
    // Plain function pointers, so the lambdas in the table must not capture anything.
    void (*args)(In &);
    void (*before)(kvt_ParamsS *);
    kvt_StatusE want;
    // A null pointer and a function giving an empty string differ: null means that no result line
    // is printed at all, while the empty string expects the common start with nothing after it.
    std::string (*tail)(const In &, const Out &);
    // Runs last, after the status and the printed lines have been compared, with the access log
    // still holding the call.
    void (*effect)(kvt_ParamsS *, const Out &);
};

void noArgs(In &) {}
void nothingBefore(kvt_ParamsS *) {}
void noEffect(kvt_ParamsS *, const Out &) {}
// Builds a trace of two lines, joined by a newline that the test splits again. The halves of the
// seconds are in hex, so {0, 5} with no nanoseconds gives "s=0x0.5  ns=0  ba=0".
std::string timeTail(const char *name, const kvt_DpllDrvArgTimeS &t)
{
    return std::string(name) + "\n" + fmt("       s=0x%lx.%lx  ns=%ld  ba=%ld", t.seconds.hi, t.seconds.lo, t.nanoSeconds,
                                           t.bBackwardAdjust);
}
// These are macros because the last parameter names a member, which a function could not take. The
// cast to long fits fmt() and keeps the sign of negative values.
#define WORD_TAIL(text, field) [](const In &, const Out &o) { return fmt(text, static_cast<long>(o.result.field)); }
// Shows the argument as it was sent, not as it was used: for the reference 0x105 the trace has
// 261, while the model ends up on reference 5.
#define ARG_TAIL(text, field) [](const In &i, const Out &) { return fmt(text, static_cast<long>(i.args.field)); }
#define FIXED_TAIL(text) [](const In &, const Out &) { return std::string(text); }

// Order matters here. The frequency read expects what the entry before it set, giving back NCO
// control expects the holdover mode from before it was taken, and the jump adds to the earlier
// step. The assist and transient reads expect the value set just above them, and the parameter
// init comes last to clear what the switch left behind. Each message may appear once only, because
// its counter must read 1.
const RouterCase kCases[] = {
    {KVT_DPLL_DRIVER_MSG_GET_DEVICE_INFO, noArgs, nothingBefore, KVT_OK, nullptr,
     [](kvt_ParamsS *, const Out &o) {
         EXPECT_EQ(o.result.getDeviceInfo.devType, 8u);
         EXPECT_EQ(o.result.getDeviceInfo.devId, KVT_DEVICE_ID_KA_FIRST);
         EXPECT_EQ(o.result.getDeviceInfo.devRev, 0u);
     }},
    {KVT_DPLL_DRIVER_MSG_TAKE_HW_NCO_CONTROL, noArgs,
     [](kvt_ParamsS *p) { ASSERT_EQ(kvt_DpllKaModeSet(p, KVT_DPLL_MODE_HOLDOVER), KVT_OK); }, KVT_OK,
     FIXED_TAIL(" (TAKE_HW_NCO_CONTROL)"),
     [](kvt_ParamsS *, const Out &) { EXPECT_EQ(dpll1().mode, KVT_DPLL_MODE_NCO); }},
    {KVT_DPLL_DRIVER_MSG_SET_FREQ, [](In &i) { i.args.setFreq.freqOffsetInppt = 5000; }, nothingBefore, KVT_OK,
     ARG_TAIL(" (SET_FREQ)  f=%ld", setFreq.freqOffsetInppt),
     [](kvt_ParamsS *, const Out &) { EXPECT_NEAR(dpll1().freqPpb, 5.0, 1e-3); }},
    {KVT_DPLL_DRIVER_MSG_GET_FREQ_I_OR_P, [](In &i) { i.args.getFreqIorP.memPart = 0; }, nothingBefore, KVT_OK,
     [](const In &i, const Out &o) {
         // Mixes a result with an argument, so none of the macros fits. The 5000 ppt set by the
         // entry before, 5 ppb on the model, must read back within 2 ppt.
         return fmt(" (GET_FREQ_I_OR_P)  f=%ld  mp=%ld", o.result.getFreqIorP.freqOffsetInppt, i.args.getFreqIorP.memPart);
     },
     [](kvt_ParamsS *, const Out &o) { EXPECT_NEAR(o.result.getFreqIorP.freqOffsetInppt, 5000, 2); }},
    {KVT_DPLL_DRIVER_MSG_RETURN_HW_NCO_CONTROL, noArgs, nothingBefore, KVT_OK, FIXED_TAIL(" (RETURN_HW_NCO_CONTROL)"),
     [](kvt_ParamsS *, const Out &) { EXPECT_EQ(dpll1().mode, KVT_DPLL_MODE_HOLDOVER); /* the mode before */ }},
    {KVT_DPLL_DRIVER_MSG_SET_TIME,
     [](In &i) {
         // A conspicuous filler: neither the expected trace nor the expected writes contain it.
         i.args.setTime.skip = 0xDEADBEEF;
         i.args.setTime.seconds = {0, 5};
         i.args.setTime.nanoSeconds = 0;
         i.args.setTime.bBackwardAdjust = 0;
     },
     [](kvt_ParamsS *) {
         gTicking = true;
         // Time of day and virtual time advance together, so their difference changes only through
         // the write under test.
         gTodOffsetNs = dpll1().todNs - gVt->ns.load();
     },
     KVT_OK,
     [](const In &i, const Out &) { return timeTail(" (SET_TIME)", i.args.setTime); },
     [](kvt_ParamsS *p, const Out &) {
         /* a relative write: the DPLL's time of day moves 5 s on */
         /* a relative write: the time captured at the second's rollover, plus 5 s, loaded with write type 1 */
         const auto a = dataAccesses();
         // Four writes load the new time and at least three accesses must come before them; this
         // also keeps the subtraction below from wrapping.
         ASSERT_GE(a.size(), 7u);
         const size_t w = a.size() - 4;
         expectWrite(a[w], R::todSecHi(1), 2);
         expectWrite(a[w + 1], R::todSecLo(1), 4);
         expectWrite(a[w + 2], R::todNs(1), 4);
         // The control byte has to be the last write, after all parts of the time are in place: 2
         // bytes of high seconds, 4 of low seconds, 4 of nanoseconds.
         expectWrite(a[w + 3], R::todCtrl(1), 1);
         EXPECT_EQ(a[w + 3].data[0], 1);
         uint32_t readSec = 0;
         uint32_t readNs = 0;
         // Goes over the accesses before the load and keeps the latest read of each register,
         // which is the captured time the new one is based on.
         for (size_t i = 0; i < w; ++i) {
             if (!a[i].write && a[i].addr == R::todSecLo(1))
                 readSec = be(a[i]);
             if (!a[i].write && a[i].addr == R::todNs(1))
                 readNs = be(a[i]);
         }
         EXPECT_EQ(be(a[w]), 0u);
         EXPECT_EQ(be(a[w + 1]), readSec + 5);
         EXPECT_EQ(be(a[w + 2]), readNs);
         ASSERT_EQ(kvt_DpllKaToDWaitForCtrlRegAvailable(p), KVT_OK); /* the model loads when the command is done */
         // Subtracting the difference noted before the call removes the running clock and leaves
         // only the shift. If 200 ms of virtual time pass between capture and load, the result is
         // 4.8 s.
         const int64_t moved = dpll1().todNs - gVt->ns.load() - gTodOffsetNs;
         /* 5 s less the virtual time that passed between the capture and the
          * load: at most the time since the call's first access (a loaded
          * machine lets the ticker run on while the caller waits). */
         EXPECT_GE(moved, 5 * KVT_NS_PER_SEC - (gVt->ns.load() - a[0].timeNs));
         EXPECT_GT(moved, 0);
         EXPECT_LE(moved, 5 * KVT_NS_PER_SEC);
     }},
    {KVT_DPLL_DRIVER_MSG_STEP_TIME, [](In &i) { i.args.stepTime.deltaTime = 1000; }, nothingBefore, KVT_OK,
     ARG_TAIL(" (STEP_TIME)  deltaTime=%ld", stepTime.deltaTime),
     [](kvt_ParamsS *, const Out &) {
         EXPECT_EQ(dpll1().phaseSteps, 1u);
         // The model adds up its steps, so these 1000 ns are still in the total that the jump
         // entry checks.
         EXPECT_EQ(dpll1().stepsNs, 1000);
     }},
    {KVT_DPLL_DRIVER_MSG_JUMP_ACTIVE_CGU,
     [](In &i) {
         i.args.jumpActiveCgu.seconds = {0, 0};
         i.args.jumpActiveCgu.nanoSeconds = 400;
         // Makes the 400 ns count as -400, which takes the model's total from 1000 down to 600.
         i.args.jumpActiveCgu.bBackwardAdjust = 1;
     },
     [](kvt_ParamsS *p) { p->pllParams.dKa.stepTimeState = 0; }, KVT_OK,
     [](const In &i, const Out &) { return timeTail(" (JUMP_TIME_CGU)", i.args.jumpActiveCgu); },
     [](kvt_ParamsS *, const Out &) { EXPECT_EQ(dpll1().stepsNs, 600); /* 1000 - 400 */ }},
    {KVT_DPLL_DRIVER_MSG_GET_HW_MANUAL_FREERUN_STATUS, noArgs, nothingBefore, KVT_OK,
     WORD_TAIL(" (GET_HW_MANUAL_FREERUN_STATUS)  mfs=%ld", manualFreerunStatus.value), noEffect},
    {KVT_DPLL_DRIVER_MSG_GET_HW_SYNC_INPUT_EN_STATUS, noArgs, nothingBefore, KVT_OK,
     WORD_TAIL(" (GET_HW_SYNC_INPUT_EN_STATUS)  sies=%ld", syncInputEnStatus.value), noEffect},
    {KVT_DPLL_DRIVER_MSG_GET_HW_OUT_OF_RANGE_STATUS, noArgs, nothingBefore, KVT_OK,
     WORD_TAIL(" (GET_HW_OUT_OF_RANGE_STATUS)  oors=%ld", outOfRangeStatus.value), noEffect},
    {KVT_DPLL_DRIVER_MSG_CURRENT_REF_SET, [](In &i) { i.args.currentRefSet.reference = 0x105; },
     [](kvt_ParamsS *p) { ASSERT_EQ(kvt_DpllKaModeSet(p, KVT_DPLL_MODE_REFLOCK), KVT_OK); }, KVT_OK,
     ARG_TAIL(" (CURRENT_REF_SET)  ref=%ld", currentRefSet.reference),
     [](kvt_ParamsS *, const Out &) { EXPECT_EQ(dpll1().ref, 5u); }},
    {KVT_DPLL_DRIVER_MSG_CURRENT_REF_GET, noArgs, nothingBefore, KVT_OK,
     WORD_TAIL(" (CURRENT_REF_GET)  ref=%ld", currentRef.value),
     [](kvt_ParamsS *, const Out &o) { EXPECT_EQ(o.result.currentRef.value, 5u); }},
    {KVT_DPLL_DRIVER_MSG_SET_MODE_HOLDOVER, noArgs, nothingBefore, KVT_OK, FIXED_TAIL(" (SET_MODE_HOLDOVER)"),
     [](kvt_ParamsS *, const Out &) { EXPECT_EQ(dpll1().mode, KVT_DPLL_MODE_HOLDOVER); }},
    {KVT_DPLL_DRIVER_MSG_GET_HW_MANUAL_HOLDOVER_STATUS, noArgs, nothingBefore, KVT_OK,
     WORD_TAIL(" (GET_HW_MANUAL_HOLDOVER_STATUS)  mhs=%ld", manualHoldoverStatus.value),
     [](kvt_ParamsS *, const Out &o) { EXPECT_EQ(o.result.manualHoldoverStatus.value, 1u); }},
    {KVT_DPLL_DRIVER_MSG_INPUT_PHASE_ERROR_WRITE, [](In &i) { i.args.inputPhaseErrorWrite.tieNs = -250; }, nothingBefore,
     KVT_OK, ARG_TAIL(" (INPUT_PHASE_ERROR_WRITE)  tieNs=%ld", inputPhaseErrorWrite.tieNs),
     [](kvt_ParamsS *, const Out &) {
         const auto a = dataAccesses();
         size_t i = 0;
         // Finds the first write of the phase error. The check after the loop requires that it was
         // found and that another access follows it.
         while (i < a.size() && !(a[i].write && a[i].addr == R::tieData(1)))
             ++i;
         ASSERT_LT(i + 1, a.size());
         // -250 must arrive in two's complement, as the bytes FF FF FF 06.
         EXPECT_EQ(be(a[i]), static_cast<uint32_t>(-250));
         expectWrite(a.back(), R::tieCtrl(1), 1); /* after the accumulated host register */
         EXPECT_EQ(a.back().data[0], 3);
     }},
    {KVT_DPLL_DRIVER_MSG_INPUT_PHASE_ERROR_WRITE_CTRL_READY, noArgs, nothingBefore, KVT_OK,
     WORD_TAIL(" (INPUT_PHASE_ERROR_WRITE_CTRL_READY)  ready=%ld", tieCtrlReady.value),
     [](kvt_ParamsS *p, const Out &o) {
         EXPECT_EQ(o.result.tieCtrlReady.value, 0u); /* the model works on the write for one read */
         EXPECT_EQ(dpll1().tieNs, -250);
         uint32_t ready = 0;
         // The router's own query was the one read that finds the model busy, so this second one
         // must report ready.
         EXPECT_EQ(kvt_DpllKaTieCtrlReady(p, &ready), KVT_OK);
         EXPECT_EQ(ready, 1u);
     }},
    {KVT_DPLL_DRIVER_MSG_REGISTER_TOD_DONE_FUNC, [](In &i) { i.args.registerTodDoneFunc.stepDoneFn = stepDoneNothing; },
     nothingBefore, KVT_OK,
     [](const In &i, const Out &) {
         // The trace prints the pointer cut down to an int, so on a 64-bit target only its low 32
         // bits show, possibly as a negative number.
         return fmt(" (REGISTER_TOD_DONE_FUNC)  TODdoneFuncPtr=%d",
                    static_cast<int>(reinterpret_cast<intptr_t>(i.args.registerTodDoneFunc.stepDoneFn)));
     },
     [](kvt_ParamsS *p, const Out &) { EXPECT_EQ(p->pllParams.dKa.stepDoneFn, stepDoneNothing); }},
    {KVT_DPLL_DRIVER_MSG_CONFIRM_HW_CNTRL, [](In &i) { i.args.confirmHwCntrl.regAddr = kvt_KaRegAddr(R::DEVICE_ID, 2); },
     nothingBefore, KVT_OK, nullptr,
     [](kvt_ParamsS *, const Out &o) { EXPECT_EQ(o.result.regValue.value, KVT_DEVICE_ID_KA_FIRST); }},
    {KVT_DPLL_DRIVER_MSG_GET_HW_LOCK_STATUS, noArgs, nothingBefore, KVT_OK,
     WORD_TAIL(" (GET_HW_LOCK_STATUS)  ls=%ld", lockStatus.value),
     [](kvt_ParamsS *, const Out &o) { EXPECT_EQ(o.result.lockStatus.value, KVT_LOCK_STATUS_HOLDOVER); }},
    {KVT_DPLL_DRIVER_MSG_BC_HYBRID_ACTION_PHASE_LOCK, noArgs, nothingBefore, KVT_OK, FIXED_TAIL(""), noEffect},
    {KVT_DPLL_DRIVER_MSG_BC_HYBRID_ACTION_OUT_OF_LOCK, noArgs, nothingBefore, KVT_OK, FIXED_TAIL(""), noEffect},
    {KVT_DPLL_DRIVER_MSG_HITLESS_ELEC_SWITCHING_INITIAL,
     [](In &i) {
         i.args.hitlessElecSwitching.refId = 3;
         i.args.hitlessElecSwitching.syncId = -1;
     },
     [](kvt_ParamsS *p) {
         // The model's reference is changed first and the instance's copy refreshed after it; in
         // the other order the copy would still hold the old frequency.
         ASSERT_EQ(kvt_DpllSimRefNominalSet(3, 1, 1, 1, 1), KVT_OK); /* 1 Hz: restored later */
         ASSERT_EQ(kvt_DpllKaUpdateMailboxCopy(p, KVT_MB_REF, 3), KVT_OK);
     }, KVT_OK, FIXED_TAIL(""),
     [](kvt_ParamsS *p, const Out &) {
         EXPECT_EQ(dpll1().mode, KVT_DPLL_MODE_REFLOCK);
         EXPECT_EQ(dpll1().ref, 3u);
         // Stays set until the parameter init at the end of the table, which must clear it.
         EXPECT_EQ(p->pllParams.dKa.restorePending, 1u);
     }},
    {KVT_DPLL_DRIVER_MSG_SET_NCO_ASSIST_ENABLE, [](In &i) { i.args.setNcoAssistEnable.enable = 1; }, nothingBefore, KVT_OK,
     ARG_TAIL(" (SET_NCO_ASSIST_ENABLE)  enable=%ld", setNcoAssistEnable.enable), noEffect},
    {KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_ENABLE, noArgs, nothingBefore, KVT_OK,
     WORD_TAIL(" (GET_NCO_ASSIST_ENABLE)  enable=%ld", ncoAssistEnable.value),
     [](kvt_ParamsS *, const Out &o) { EXPECT_EQ(o.result.ncoAssistEnable.value, 1u); }},
    {KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_PARAMS, noArgs, nothingBefore, KVT_OK,
     [](const In &, const Out &o) {
         // fmt() takes only longs, so the pointer is formatted here. Using %p on both sides also
         // makes the text for null agree, whatever the platform prints for it.
         char b[96];
         snprintf(b, sizeof b, " (GET_NCO_ASSIST_PARAMS)  NCOAssistParams=%p",
                  static_cast<void *>(o.result.ncoAssistParams.ncoAssistParams));
         return std::string(b);
     },
     [](kvt_ParamsS *, const Out &o) { EXPECT_EQ(o.result.ncoAssistParams.ncoAssistParams, nullptr); }},
    {KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_FREQ_OFFSET, noArgs, nothingBefore, KVT_PARAMETER_INVALID,
     WORD_TAIL(" (GET_NCO_ASSIST_FREQ_OFFSET)  freqOffsetInPpt=%ld", ncoAssistFreqOffset.freqOffsetInppt),
     [](kvt_ParamsS *, const Out &o) { EXPECT_EQ(o.result.ncoAssistFreqOffset.freqOffsetInppt, 0x5A5A5A5A); }},
    {KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_HW_LOCK_STATUS, noArgs, nothingBefore, KVT_PARAMETER_INVALID,
     WORD_TAIL(" (GET_NCO_ASSIST_HW_LOCK_STATUS)  lockStatus=%ld", ncoAssistStatus.value), noEffect},
    {KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_SYNC_INPUT_EN_STATUS, noArgs, nothingBefore, KVT_INVALID_POINTER,
     WORD_TAIL(" (GET_NCO_ASSIST_SYNC_INPUT_EN_STATUS)  status=%ld", ncoAssistStatus.value), noEffect},
    {KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_OUT_OF_RANGE_STATUS, noArgs, nothingBefore, KVT_INVALID_POINTER,
     WORD_TAIL(" (GET_NCO_ASSIST_OUT_OF_RANGE_STATUS)  status=%ld", ncoAssistStatus.value), noEffect},
    {KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_MANUAL_HOLDOVER_STATUS, noArgs, nothingBefore, KVT_INVALID_POINTER,
     WORD_TAIL(" (GET_NCO_ASSIST_MANUAL_HOLDOVER_STATUS)  status=%ld", ncoAssistStatus.value), noEffect},
    {KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_MANUAL_FREERUN_STATUS, noArgs, nothingBefore, KVT_INVALID_POINTER,
     WORD_TAIL(" (GET_NCO_ASSIST_MANUAL_FREERUN_STATUS)  status=%ld", ncoAssistStatus.value), noEffect},
    {KVT_DPLL_DRIVER_MSG_GET_MODIFY_STEP_TIME_NS, [](In &i) { i.args.getModifyStepTimeNs.deltaTime = 1000; },
     nothingBefore, KVT_OK, WORD_TAIL(" (GET_MODIFY_STEP_TIME_NS)  stepTimeValueOut=%ld", modifyStepTimeNs.stepTimeValueOut),
     noEffect},
    {KVT_DPLL_DRIVER_MSG_PHASE_STEP_OUTPUT_IS_HP, noArgs, nothingBefore, KVT_OK,
     WORD_TAIL(" (PHASE_STEP_OUTPUT_IS_HP)  boolean=%ld", phaseStepOutputIsHp.value),
     [](kvt_ParamsS *, const Out &o) { EXPECT_EQ(o.result.phaseStepOutputIsHp.value, 1u); }},
    {KVT_DPLL_DRIVER_MSG_GET_STEP_TIME_ACTIVE, noArgs, nothingBefore, KVT_OK,
     WORD_TAIL(" (GET_STEP_TIME_ACTIVE)  b=%ld", stepTimeActive.value), noEffect},
    {KVT_DPLL_DRIVER_MSG_GET_HW_HOLDOVER_READY, [](In &i) { i.args.getHwHoldoverReady.dpllId = 1; }, nothingBefore, KVT_OK,
     WORD_TAIL(" (GET_HW_HOLDOVER_READY)  readyFlag=%ld", holdoverReady.readyFlag), noEffect},
    {KVT_DPLL_DRIVER_MSG_GET_PHASE_STEP_RESOLUTIONS_FREQ, noArgs, nothingBefore, KVT_OK,
     FIXED_TAIL(" (KVT_DPLL_DRIVER_MSG_GET_PHASE_STEP_RESOLUTIONS_FREQ)"),
     [](kvt_ParamsS *, const Out &o) {
         for (uint32_t f : o.result.freqs.freqHz)
             EXPECT_NE(f, 0x5A5A5A5Au); /* all 20 written */
         // Later entries may be 0, but the first must hold a frequency.
         EXPECT_NE(o.result.freqs.freqHz[0], 0u);
     }},
    {KVT_DPLL_DRIVER_MSG_GET_OUTPUT_CLOCKS_FREQ, noArgs, nothingBefore, KVT_OK,
     FIXED_TAIL(" (KVT_DPLL_DRIVER_MSG_GET_OUTPUT_CLOCKS_FREQ)"),
     [](kvt_ParamsS *, const Out &o) {
         for (uint32_t f : o.result.freqs.freqHz)
             EXPECT_NE(f, 0x5A5A5A5Au); /* all 20 written */
         EXPECT_NE(o.result.freqs.freqHz[0], 0u);
     }},
    {KVT_DPLL_DRIVER_MSG_SET_SW_HYBRID_TRANSIENT_STATUS, [](In &i) { i.args.setSwHybridTransient.transientType = 2; },
     nothingBefore, KVT_OK, FIXED_TAIL(" (KVT_DPLL_DRIVER_MSG_SET_SW_HYBRID_TRANSIENT_STATUS)"), noEffect},
    {KVT_DPLL_DRIVER_MSG_GET_SW_HYBRID_TRANSIENT_STATUS, noArgs, nothingBefore, KVT_OK,
     FIXED_TAIL(" (KVT_DPLL_DRIVER_MSG_GET_SW_HYBRID_TRANSIENT_STATUS)"),
     [](kvt_ParamsS *, const Out &o) { EXPECT_EQ(o.result.swHybridTransient.value, 2u); }},
    {KVT_DPLL_DRIVER_MSG_SET_MODE_HOLDOVER_FREQ_OFFSET,
     [](In &i) {
         // Only status and trace are checked for this message here; which of the two frequencies
         // gets used is the subject of HoldoverFrequencyChoice.
         i.args.setModeHoldoverFreqOffset.lastDfValue = 3000;
         i.args.setModeHoldoverFreqOffset.algHOFreq = -7000;
         i.args.setModeHoldoverFreqOffset.lastServerId = 9;
         i.args.setModeHoldoverFreqOffset.algHOValid = 1;
     },
     nothingBefore, KVT_OK, FIXED_TAIL(" (KVT_DPLL_DRIVER_MSG_SET_MODE_HOLDOVER_FREQ_OFFSET)"), noEffect},
    {KVT_DPLL_DRIVER_MSG_HITLESS_ELEC_SWITCHING_STAGE1, noArgs, nothingBefore, KVT_OK, FIXED_TAIL(""),
     [](kvt_ParamsS *, const Out &) { EXPECT_EQ(kvt_DpllSimLogCount(), 0u); }},
    {KVT_DPLL_DRIVER_MSG_HITLESS_ELEC_SWITCHING_STAGE2, noArgs, nothingBefore, KVT_OK, FIXED_TAIL(""),
     [](kvt_ParamsS *, const Out &) { EXPECT_EQ(kvt_DpllSimLogCount(), 0u); }},
    {KVT_DPLL_DRIVER_MSG_DEVICE_PARAMS_INIT, noArgs, nothingBefore, KVT_OK, FIXED_TAIL(" (DEVICE_PARAMS_INIT)"),
     [](kvt_ParamsS *p, const Out &) {
         EXPECT_EQ(p->pllParams.dKa.restorePending, 0u); /* the switch above set it */
         EXPECT_EQ(p->pllParams.dKa.outputClockConfigValid, 0u);
         EXPECT_EQ(p->pllParams.dKa.taskUser, KVT_TRUE);
         EXPECT_EQ(kvt_DpllKaTaskUserCount(), 1u);
     }},
};

// Runs the table in order on one instance and then compares the numbers it covered with the full
// list of handled ones.
TEST_F(DpllRouterTable, EveryHandledMessage)
{
    std::vector<bool> seen(KVT_DPLL_DRIVER_MSG_COUNT, false);
    for (const RouterCase &c : kCases) {
        SCOPED_TRACE("msg " + std::to_string(c.msg));
        seen[c.msg] = true;
        In in{};
        c.args(in);
        // Set after the argument function, so that function cannot change which message is sent.
        in.msgType = c.msg;
        c.before(p);
        Out out{};
        // The router must write only the result part, so this pattern has to survive each call.
        out.leadWord = 0xA5A5A5A5;
        // A recognisable fill shows what was written: the assist frequency read that fails must
        // leave 0x5A5A5A5A in place, while the frequency lists must have none of it left.
        memset(&out.result, 0x5A, sizeof out.result);
        // Cleared after the preparation, whose own register accesses would otherwise count as the
        // router's. The switching stages expect the log to stay empty.
        kvt_DpllSimLogClear();
        Said said;
        // Fatal, because later entries build on the state this one leaves.
        ASSERT_EQ(route(in, &out, &said), c.want) << said.all;
        EXPECT_EQ(out.leadWord, 0xA5A5A5A5u);
        EXPECT_EQ(p->msgCount[c.msg], 1u);
        std::vector<std::string> want{callLine(c.msg, 1)};
        if (c.tail != nullptr) {
            const std::string t = head(c.want, c.msg) + c.tail(in, out);
            // Without a newline the position is npos, and the cut below then takes the whole text
            // as one line.
            const size_t nl = t.find('\n');
            want.push_back(t.substr(0, nl));
            if (nl != std::string::npos)
                want.push_back(t.substr(nl + 1));
        }
        EXPECT_EQ(said.router, want) << said.all;
        c.effect(p, out);
    }
    /* The handled set, exactly. */
    for (uint32_t m = 0; m < KVT_DPLL_DRIVER_MSG_COUNT; ++m) {
        // These ranges hold 44 numbers, 8 + 4 + 3 + 2 + 3 + 19 + 5. The comparison works both
        // ways: a listed number without a table entry fails, and so does an entry missing from the
        // list.
        const bool handled = m <= 7 || (m >= 9 && m <= 12) || (m >= 14 && m <= 16) || m == 25 || m == 26 ||
                             (m >= 33 && m <= 35) || (m >= 49 && m <= 67) || (m >= 69 && m <= 73);
        EXPECT_EQ(seen[m], handled) << "msg " << m;
    }
}

TEST_F(DpllRouterTable, EveryUnhandledMessageGives2043WithItsLines)
{
    std::vector<uint32_t> msgs;
    // Single gaps in the numbering, then numbers from 74 up, which lie beyond the counters. The
    // largest one is printed as msg=-1 because the trace shows it as an int.
    for (uint32_t m : {8u, 13u, 68u, 74u, 75u, 1000u, 0xFFFFFFFFu})
        msgs.push_back(m);
    for (uint32_t m = 17; m <= 24; ++m)
        msgs.push_back(m);
    for (uint32_t m = 27; m <= 32; ++m)
        msgs.push_back(m);
    for (uint32_t m = 36; m <= 48; ++m)
        msgs.push_back(m);
    for (uint32_t m : msgs) {
        SCOPED_TRACE("msg " + std::to_string(m));
        In in{};
        in.msgType = m;
        Out out{};
        memset(&out, 0x5A, sizeof out);
        // A refused message must leave the whole output record as it was, the lead word included.
        const Out before = out;
        kvt_DpllSimLogClear();
        Said said;
        EXPECT_EQ(route(in, &out, &said), KVT_UNKNOWN_MESSAGE);
        EXPECT_EQ(memcmp(&out, &before, sizeof out), 0);
        EXPECT_EQ(kvt_DpllSimLogCount(), 0u);
        const uint32_t count = m < KVT_DPLL_DRIVER_MSG_COUNT ? 1 : 0;
        if (m < KVT_DPLL_DRIVER_MSG_COUNT) {
            EXPECT_EQ(p->msgCount[m], 1u);
        }
        char un[128];
        // Spells the status as a number, so a changed value of the unknown-message code fails here
        // even if the name stays.
        snprintf(un, sizeof un, "Ka1MR: UNSUPPORTED s=%d  hwP=%p  msg=%d", 2043, static_cast<void *>(p), static_cast<int>(m));
        EXPECT_EQ(said.router, (std::vector<std::string>{callLine(m, count), un})) << said.all;
    }
    /* Counted again on each call; numbers above 73 touch no counter. */
    In in{};
    in.msgType = 8;
    Out out{};
    // A new Said, though only the status and the counters are checked from here on.
    Said said;
    EXPECT_EQ(route(in, &out, &said), KVT_UNKNOWN_MESSAGE);
    EXPECT_EQ(p->msgCount[8], 2u);
    uint32_t total = 0;
    for (uint32_t c : p->msgCount)
        total += c;
    // In order: 13 once, 8 twice, 17 to 24, 27 to 32, 36 to 48, and 68 once, 31 in all. A counter
    // touched by a number from 74 up would raise the sum.
    EXPECT_EQ(total, 1u + 2u + 8u + 6u + 13u + 1u);
}

TEST_F(DpllRouterTable, AssistMessagesGoToTheAssociatedInstance)
{
    kvt_ParamsS *q = nullptr;
    // The second instance runs DPLL 2, so an answer or a register address tells which of the two
    // was asked.
    kvt_TestDpllInstanceWithMutex(2, &q);
    if (HasFatalFailure())
        return;
    // Links q to p as its assist; the messages below are still sent to p.
    ASSERT_EQ(kvt_DpllKaSetNCOAssistParamsSAssociation(p, q), KVT_OK);
    In in{};
    Out out{};
    Said said;
    // One Said serves all calls of this test because its lines are never compared.
    in.msgType = KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_PARAMS;
    EXPECT_EQ(route(in, &out, &said), KVT_OK);
    EXPECT_EQ(out.result.ncoAssistParams.ncoAssistParams, q);
    ASSERT_EQ(kvt_DpllKaModeSet(q, KVT_DPLL_MODE_HOLDOVER), KVT_OK); /* the assist's lock status needs a mode */
    in.msgType = KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_HW_LOCK_STATUS;
    EXPECT_EQ(route(in, &out, &said), KVT_OK);
    // A start value that the direct call must replace; its answer is then the reference for the
    // routed one.
    kvt_DpllKaLockStatusE ls = 99;
    EXPECT_EQ(kvt_DpllKaGetNCOAssistHwLockStatus(q, &ls), KVT_OK);
    EXPECT_EQ(out.result.ncoAssistStatus.value, ls);
    in.msgType = KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_MANUAL_HOLDOVER_STATUS;
    EXPECT_EQ(route(in, &out, &said), KVT_OK);
    EXPECT_EQ(out.result.ncoAssistStatus.value, 1u); /* of DPLL 2, not of DPLL 1 */
    // Removes the accesses of the mode change and the status reads, so that any DPLL 2 access
    // found below belongs to the frequency read.
    kvt_DpllSimLogClear();
    in.msgType = KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_FREQ_OFFSET;
    in.args.getNcoAssistFreqOffset.memPart = 0;
    EXPECT_EQ(route(in, &out, &said), KVT_OK);
    bool dpll2 = false;
    for (const auto &e : dataAccesses())
        dpll2 = dpll2 || e.addr == R::dfCtrl(2);
    EXPECT_TRUE(dpll2); /* the frequency read was asked of the assist's DPLL */
    EXPECT_EQ(p->msgCount[KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_FREQ_OFFSET], 1u);
    // Only the instance that received the message counts it; the assist is not reached by routing
    // a second message to it.
    EXPECT_EQ(q->msgCount[KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_FREQ_OFFSET], 0u);
    // TearDown looks after p only, so q is released here, its mutex first.
    kvt_DpllKaParamsMutexDelete(q);
    kvt_FreeDeviceInstance(&q);
}

/* Message 73 holds over on the algorithm's frequency only when it is valid (1). */
TEST_F(DpllRouterTable, HoldoverFrequencyChoice)
{
    // The value 2 is the telling case: the trace prints it as true, yet only exactly 1 selects the
    // algorithm's -7000, so 2 still holds over on 3000 like 0 does.
    struct {
        uint32_t valid;
        const char *trace;
    } cases[] = {
        {0, "kvt_DpllKaSetModeHoldoverInfo: lastServerId=9 lastDfValue=3000 algHOFreq=-7000 algHOValid=false "
            "bUseSetModeHoldoverFreqOffset=true"},
        {1, "kvt_DpllKaSetModeHoldoverInfo: lastServerId=9 lastDfValue=3000 algHOFreq=-7000 algHOValid=true "
            "bUseSetModeHoldoverFreqOffset=true"},
        {2, "kvt_DpllKaSetModeHoldoverInfo: lastServerId=9 lastDfValue=3000 algHOFreq=-7000 algHOValid=true "
            "bUseSetModeHoldoverFreqOffset=true"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.valid);
        In in{};
        in.msgType = KVT_DPLL_DRIVER_MSG_SET_MODE_HOLDOVER_FREQ_OFFSET;
        // Filled by position: last frequency, algorithm frequency, server id, validity.
        in.args.setModeHoldoverFreqOffset = {3000, -7000, 9, c.valid};
        Out out{};
        Said said;
        ASSERT_EQ(route(in, &out, &said), KVT_OK);
        EXPECT_NE(said.all.find(c.trace), std::string::npos) << said.all;
        /* the same choice made directly writes the same bytes */
        std::vector<std::vector<uint8_t>> viaRouter;
        // Collects the data of the writes in order and leaves out the reads. The addresses are not
        // kept, so the comparison below is about the bytes alone.
        for (const auto &e : dataAccesses())
            if (e.write)
                viaRouter.emplace_back(e.data, e.data + e.count);
        // Without this the router's writes would be collected a second time as direct ones.
        kvt_DpllSimLogClear();
        ASSERT_EQ(kvt_DpllKaSetModeHoldoverFreqOffset(p, c.valid == 1 ? -7000 : 3000), KVT_OK);
        std::vector<std::vector<uint8_t>> direct;
        for (const auto &e : dataAccesses())
            if (e.write)
                direct.emplace_back(e.data, e.data + e.count);
        EXPECT_EQ(viaRouter, direct);
        // route() does not clear the log, so the direct writes would otherwise show up in the next
        // round.
        kvt_DpllSimLogClear();
    }
}

/* GET_FREQ and SET_FREQ on two threads on one instance: both keep the
 * instance's stored offset, under one lock (the thread checker's build
 * finds the unguarded write), and the stored value is always one that was
 * set or read back. */
TEST_F(DpllRouterTable, GetAndSetFrequencyOnTwoThreads)
{
    kvt_TraceLevelSet(KVT_TRACE_MOD_DPLL, 0);
    std::atomic<int> failures{0};
    // Calls the router directly, since route() redirects standard output and uses a shared flag,
    // neither of which suits several threads. The input is taken by value and the output is local,
    // so the threads share only the instance and the failure counter.
    auto call = [&](In in) {
        Out out{};
        if (kvt_DpllKa1MsgRouter(p, &in, &out) != KVT_OK)
            failures.fetch_add(1);
    };
    {
        In in{};
        in.msgType = KVT_DPLL_DRIVER_MSG_TAKE_HW_NCO_CONTROL; /* a read gives back what was set */
        call(in);
    }
    std::vector<std::thread> threads;
    // Four threads of 300 calls each: 0 and 2 set a frequency, alternating between 5000 and -5000,
    // while 1 and 3 read it.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 300; ++k) {
                In in{};
                if (t % 2 == 0) {
                    in.msgType = KVT_DPLL_DRIVER_MSG_SET_FREQ;
                    in.args.setFreq.freqOffsetInppt = k % 2 == 0 ? 5000 : -5000;
                } else {
                    in.msgType = KVT_DPLL_DRIVER_MSG_GET_FREQ_I_OR_P;
                }
                call(in);
            }
        });
    // All threads must be done before the counter and the stored value are judged.
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    int32_t stored = 0;
    {
        kvt_StatusE s = KVT_OK;
        // The stored offset is read under the instance's local lock, which the enclosing block
        // releases at its end.
        kvt_DpllKaHold local(p, KVT_DPLL_KA_MUTEX_LOCAL, "test", &s);
        ASSERT_EQ(s, KVT_OK);
        stored = p->pllParams.freqOffsetInppt;
    }
    // Which call comes last is not fixed, so either sign is right. The margin of 1 is for a value
    // stored by a read, which may differ slightly from the one set.
    EXPECT_NEAR(std::abs(stored), 5000, 1);
}

} // namespace
