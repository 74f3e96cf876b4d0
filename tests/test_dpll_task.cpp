/* The Ka driver's task work in virtual time: the step-time state machine
 * (split steps, the step-done callback, the time-out, a failed remainder),
 * the restore after a hitless reference switch, and the table of instances
 * the task walks. The driver task itself is not started: each test makes the
 * task's passes itself, one a virtual second, on a tick source that follows
 * the model's virtual time. */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kvt.h"
#include "kvt_TestDpll.h"
#include "kvt_TestLogFile.h"

namespace {

namespace R = kvt_KaReg;

kvt_VirtualTimeS *gVt = nullptr;

uint32_t virtualTick()
{
    return static_cast<uint32_t>(gVt->ns.load() / (KVT_NS_PER_SEC / osTickRateGet()));
}

std::atomic<int> gDoneCalls{0};
std::atomic<int64_t> gDoneAtNs{0};

void stepDone(void *)
{
    gDoneCalls.fetch_add(1);
    gDoneAtNs.store(gVt->ns.load());
}

class DpllKaTask : public ::testing::Test {
protected:
    kvt_VirtualTimeS vt;
    kvt_ParamsS *p = nullptr;

    void SetUp() override
    {
        kvt_VirtualTimeSet(&vt, 1000 * KVT_NS_PER_SEC);
        gVt = &vt;
        gDoneCalls = 0;
        gDoneAtNs = 0;
        kvt_DpllKaTickSourceSet(virtualTick);
        ASSERT_EQ(kvt_DeviceTypeSet(KVT_DEVICE_TYPE_KA), KVT_OK); /* new instances join the task's table */
        kvt_TestDpllOpen(&vt, 0, 1, &p); /* a step completes at once */
        if (HasFatalFailure())
            return;
        /* HP output 5 drives the time stamper and is the only one stepped. */
        ASSERT_EQ(kvt_DpllKaPhaseStepMaskSet(p, KVT_OUTPUT_TYPE_HP, 5, 1), KVT_OK);
        ASSERT_EQ(kvt_DpllKaOutputThatDrivesTimeStamperSet(p, KVT_OUTPUT_TYPE_HP, 5), KVT_OK);
        kvt_DpllSimLogClear();
    }

    void TearDown() override
    {
        kvt_DpllKaParamsMutexDelete(p);
        kvt_FreeDeviceInstance(&p);
        kvt_CloseApi();
        kvt_DeviceTypeSet(KVT_DEVICE_TYPE_NONE);
        kvt_DpllSimStop();
        kvt_DpllKaTickSourceSet(nullptr);
        gVt = nullptr;
    }

    kvt_StatusE route(kvt_DpllDriverMsgInS &in, kvt_DpllDriverMsgOutS *out = nullptr)
    {
        kvt_DpllDriverMsgOutS o{};
        return kvt_DpllKa1MsgRouter(p, &in, out != nullptr ? out : &o);
    }

    kvt_StatusE stepThroughRouter(int32_t ns)
    {
        kvt_DpllDriverMsgInS in{};
        in.msgType = KVT_DPLL_DRIVER_MSG_STEP_TIME;
        in.args.stepTime.deltaTime = ns;
        return route(in);
    }

    kvt_StatusE stepActive(uint32_t *active)
    {
        kvt_DpllDriverMsgInS in{};
        in.msgType = KVT_DPLL_DRIVER_MSG_GET_STEP_TIME_ACTIVE;
        kvt_DpllDriverMsgOutS out{};
        const kvt_StatusE s = route(in, &out);
        *active = out.result.stepTimeActive.value;
        return s;
    }

    /* One pass of the driver task, a virtual second after the last one. */
    void secondPasses(int n)
    {
        for (int i = 0; i < n; ++i) {
            kvt_VirtualTimeAdvance(&vt, KVT_NS_PER_SEC);
            kvt_DpllKaTaskPass();
        }
    }

    /* The phase-step data written, in device order. */
    std::vector<std::vector<uint8_t>> stepDataWrites()
    {
        std::vector<std::vector<uint8_t>> v;
        for (uint32_t i = 0; i < kvt_DpllSimLogCount(); ++i) {
            kvt_DpllSimLogEntryS e{};
            EXPECT_EQ(kvt_DpllSimLogGet(i, &e), KVT_OK);
            if (!e.pageSelect && e.write && e.addr == R::PHASE_STEP_DATA)
                v.emplace_back(e.data, e.data + e.count);
        }
        return v;
    }
};

TEST_F(DpllKaTask, InstanceIsInTheTaskTable)
{
    bool found = false;
    for (uint32_t i = 0; i < KVT_DPLL_KA_TABLE_SIZE; ++i)
        found = found || kvt_DpllKaTableEntry(i) == p;
    EXPECT_TRUE(found);
    EXPECT_EQ(kvt_DpllKaTableEntry(KVT_DPLL_KA_TABLE_SIZE), nullptr);
}

TEST_F(DpllKaTask, StepDoneCallbackFiresOnceTwoToFourSecondsAfterTheStep)
{
    kvt_DpllDriverMsgInS in{};
    in.msgType = KVT_DPLL_DRIVER_MSG_REGISTER_TOD_DONE_FUNC;
    in.args.registerTodDoneFunc.stepDoneFn = stepDone;
    ASSERT_EQ(route(in), KVT_OK);
    ASSERT_EQ(stepThroughRouter(1000), KVT_OK);
    kvt_DpllSimDpllStateS st{};
    ASSERT_EQ(kvt_DpllSimDpllStateGet(1, &st), KVT_OK);
    ASSERT_EQ(st.phaseSteps, 1u); /* the model completed the step */
    const int64_t completedNs = vt.ns.load();
    uint32_t active = 0;
    ASSERT_EQ(stepActive(&active), KVT_OK);
    EXPECT_EQ(active, 1u);

    secondPasses(10);
    EXPECT_EQ(gDoneCalls.load(), 1);
    const int64_t after = gDoneAtNs.load() - completedNs;
    EXPECT_GE(after, 2 * KVT_NS_PER_SEC);
    EXPECT_LE(after, 4 * KVT_NS_PER_SEC);
    ASSERT_EQ(stepActive(&active), KVT_OK);
    EXPECT_EQ(active, 0u);
    secondPasses(10);
    EXPECT_EQ(gDoneCalls.load(), 1);
}

TEST_F(DpllKaTask, StepThatNeverCompletesTimesOutWithoutCallback)
{
    kvt_DpllSimConfigS cfg{};
    kvt_DpllSimConfigStructInit(&cfg);
    cfg.timeSource = kvt_TimeSourceVirtual(&vt);
    cfg.phaseStepNs = 100 * KVT_NS_PER_SEC; /* the engine takes longer than the driver waits */
    ASSERT_EQ(kvt_DpllSimStart(&cfg), KVT_OK);
    ASSERT_EQ(kvt_DpllKaRegisterStepDoneFunc(p, stepDone), KVT_OK);
    ASSERT_EQ(stepThroughRouter(1000), KVT_OK);
    uint32_t active = 0;
    secondPasses(60);
    ASSERT_EQ(stepActive(&active), KVT_OK);
    EXPECT_EQ(active, 1u);
    secondPasses(2);
    ASSERT_EQ(stepActive(&active), KVT_OK);
    EXPECT_EQ(active, 0u);
    secondPasses(60);
    EXPECT_EQ(gDoneCalls.load(), 0);
}

TEST_F(DpllKaTask, StepOfOnePointTwoSecondsRunsInThreeChunks)
{
    ASSERT_EQ(kvt_DpllKaRegisterStepDoneFunc(p, stepDone), KVT_OK);
    ASSERT_EQ(stepThroughRouter(1200000000), KVT_OK);
    secondPasses(12);
    /* 490 ms, 490 ms and 220 ms at 25 MHz: 12,250,000 and 5,500,000 cycles */
    const std::vector<std::vector<uint8_t>> want = {
        {0x00, 0xBA, 0xEB, 0x90}, {0x00, 0xBA, 0xEB, 0x90}, {0x00, 0x53, 0xEC, 0x60}};
    EXPECT_EQ(stepDataWrites(), want);
    kvt_DpllSimDpllStateS st{};
    ASSERT_EQ(kvt_DpllSimDpllStateGet(1, &st), KVT_OK);
    EXPECT_EQ(st.phaseSteps, 3u);
    EXPECT_EQ(gDoneCalls.load(), 1);
    int32_t acc = 0;
    ASSERT_EQ(kvt_DpllKaAccuStepTimePhase1588HostRegGet(p, &acc), KVT_OK);
    EXPECT_EQ(acc, 200000000); /* 1.2 s folded into +-0.5 s */
    EXPECT_EQ(p->pllParams.dKa.stepRemainingNs, 0);
}

TEST_F(DpllKaTask, FailedRemainderEndsTheStepWithItsError)
{
    ASSERT_EQ(kvt_DpllKaRegisterStepDoneFunc(p, stepDone), KVT_OK);
    ASSERT_EQ(stepThroughRouter(1200000000), KVT_OK);
    ASSERT_EQ(kvt_DpllSimBusySet(KVT_DPLL_SIM_BUSY_PHASE_STEP, 0, true), KVT_OK);
    fflush(stdout);
    kvt_TestFdCapture out(1);
    secondPasses(1); /* the remainder waits for a control register that stays busy */
    fflush(stdout);
    const std::string said = out.text();
    EXPECT_NE(said.find("kvt_DpllKaStepTimeStateMachine: step of the remaining 710000000 ns failed=2015; step ended"),
              std::string::npos)
        << said;
    uint32_t active = 1;
    EXPECT_EQ(stepActive(&active), KVT_TIMEOUT);
    EXPECT_EQ(active, 0u);
    EXPECT_EQ(stepActive(&active), KVT_OK); /* given once */
    EXPECT_EQ(active, 0u);
    ASSERT_EQ(kvt_DpllSimBusySet(KVT_DPLL_SIM_BUSY_PHASE_STEP, 0, false), KVT_OK);
    secondPasses(10);
    EXPECT_EQ(gDoneCalls.load(), 0);
    EXPECT_EQ(stepDataWrites().size(), 1u);
}

TEST_F(DpllKaTask, HitlessSwitchToOnePpsRestoresAfterThirtyWholeSeconds)
{
    constexpr uint32_t kRef = 3;
    ASSERT_EQ(kvt_DpllSimRefNominalSet(kRef, 1, 1, 1, 1), KVT_OK); /* 1 Hz */
    ASSERT_EQ(kvt_DpllKaUpdateMailboxCopy(p, KVT_MB_REF, kRef), KVT_OK);
    ASSERT_EQ(kvt_Write(p, nullptr, kvt_KaRegAddr(R::dpllCtrl(1), 1), 0x02), KVT_OK);
    const uint8_t tie = 0x05;
    ASSERT_EQ(kvt_DpllSimMbEntryPoke(1, 1, R::DPLL_TIE, &tie, 1), KVT_OK);
    auto ctrlBits = [&] {
        uint32_t v = 0;
        EXPECT_EQ(kvt_Read(p, nullptr, kvt_KaRegAddr(R::dpllCtrl(1), 1), &v), KVT_OK);
        return v & 3;
    };
    auto tieNibble = [&] {
        uint8_t v = 0;
        EXPECT_EQ(kvt_DpllSimMbEntryPeek(1, 1, R::DPLL_TIE, &v, 1), KVT_OK);
        return v & 0x0F;
    };

    kvt_DpllDriverMsgInS in{};
    in.msgType = KVT_DPLL_DRIVER_MSG_HITLESS_ELEC_SWITCHING_INITIAL;
    in.args.hitlessElecSwitching.refId = kRef;
    in.args.hitlessElecSwitching.syncId = -1;
    ASSERT_EQ(route(in), KVT_OK);
    kvt_DpllSimDpllStateS st{};
    ASSERT_EQ(kvt_DpllSimDpllStateGet(1, &st), KVT_OK);
    EXPECT_EQ(st.mode, KVT_DPLL_MODE_REFLOCK);
    EXPECT_EQ(st.ref, kRef);
    EXPECT_EQ(ctrlBits(), 1u);
    EXPECT_EQ(tieNibble(), 0u);
    EXPECT_EQ(p->pllParams.dKa.restorePending, 1u);

    secondPasses(30);
    kvt_VirtualTimeAdvance(&vt, KVT_NS_PER_SEC - 4000000); /* one tick short of 31 s */
    kvt_DpllKaTaskPass();
    EXPECT_EQ(ctrlBits(), 1u);
    EXPECT_EQ(tieNibble(), 0u);
    kvt_VirtualTimeAdvance(&vt, 4000000);
    kvt_DpllKaTaskPass();
    EXPECT_EQ(ctrlBits(), 2u);
    EXPECT_EQ(tieNibble(), 5u);
    EXPECT_EQ(p->pllParams.dKa.restorePending, 0u);
}

/* Instances come and go while the task passes over the table: the removal of
 * a slot waits for the pass over it, so no pass reads a freed instance. */
TEST_F(DpllKaTask, SlotRemovalWaitsForThePass)
{
    std::atomic<bool> stop{false};
    std::thread task([&] {
        while (!stop.load())
            kvt_DpllKaTaskPass();
    });
    for (int i = 0; i < 200; ++i) {
        kvt_ParamsS *q = nullptr;
        ASSERT_EQ(kvt_CreateDeviceInstance(&q), KVT_OK);
        ASSERT_EQ(kvt_FreeDeviceInstance(&q), KVT_OK);
    }
    stop = true;
    task.join();
    for (uint32_t i = 0; i < KVT_DPLL_KA_TABLE_SIZE; ++i) {
        kvt_ParamsS *e = kvt_DpllKaTableEntry(i);
        EXPECT_TRUE(e == nullptr || e == p);
    }
}

/* An application may make an instance's local mutex, or delete it, while the
 * task runs: the task's passes never see the pointer change under them (no
 * ThreadSanitizer report, no use of a deleted mutex). */
TEST_F(DpllKaTask, LocalMutexInitAndDeleteWhilePassesRun)
{
    kvt_ParamsS *q = nullptr;
    kvt_TestDpllInstance(2, &q);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(q->pllParams.dKa.localConfigMutex, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    std::thread task([&] {
        while (!stop.load()) {
            kvt_DpllKaTaskPass();
            passes.fetch_add(1);
        }
    });
    int made = 0;
    int deleted = 0;
    for (int i = 0; i < 100; ++i) {
        made += kvt_DpllKaParamsMutexInit(q) == KVT_OK && q->pllParams.dKa.localConfigMutex != nullptr ? 1 : 0;
        for (const int seen = passes.load(); passes.load() < seen + 2;)
            std::this_thread::yield();
        deleted += kvt_DpllKaParamsMutexDelete(q) == KVT_OK && q->pllParams.dKa.localConfigMutex == nullptr ? 1 : 0;
    }
    stop = true;
    task.join();
    EXPECT_EQ(made, 100);
    EXPECT_EQ(deleted, 100);
    bool inTable = false;
    for (uint32_t i = 0; i < KVT_DPLL_KA_TABLE_SIZE; ++i)
        inTable = inTable || kvt_DpllKaTableEntry(i) == q;
    EXPECT_TRUE(inTable);
    EXPECT_EQ(kvt_FreeDeviceInstance(&q), KVT_OK);
}

/* The removal of the accumulated phase step, with its unwind waits on the
 * driver's delay hook: each wait lets virtual time pass, one task pass a
 * virtual second (or none: time stands still), and another writer may
 * change the accumulated register meanwhile. The driver task runs (the removal refuses otherwise) on the
 * virtual tick, so its own passes see the same time. */
enum class UnwindWait { Passes, Still, AnotherWriter };

UnwindWait gUnwindWait = UnwindWait::Passes;
kvt_ParamsS *gUnwindParams = nullptr;
std::atomic<int> gUnwindWaits{0};
std::atomic<int> gUnwindWaitMs{0};

void unwindDelay(int ms)
{
    gUnwindWaits.fetch_add(1);
    gUnwindWaitMs.fetch_add(ms);
    if (gUnwindWait == UnwindWait::Still)
        return;
    if (gUnwindWait == UnwindWait::AnotherWriter && gUnwindWaits.load() == 1) {
        EXPECT_EQ(kvt_DpllKaAccuStepTimePhase1588HostRegSet(gUnwindParams, 300), KVT_OK);
    }
    for (int i = 0; i < ms / 1000; ++i) {
        kvt_VirtualTimeAdvance(gVt, KVT_NS_PER_SEC);
        kvt_DpllKaTaskPass();
    }
}

TEST_F(DpllKaTask, AccumulatedPhaseStepIsRemoved)
{
    struct Case {
        const char *name;
        int32_t accumulated;
        UnwindWait wait;
        bool stepControlStuck;
        kvt_StatusE status;
        int waits;
        std::vector<std::vector<uint8_t>> stepData; /* the unwind's PHASE_STEP_DATA writes */
        int32_t accumulatedAfter;
        const char *line;
    };
    const std::vector<Case> cases = {
        {"unwind of +1000 ns", 1000, UnwindWait::Passes, false, KVT_OK, 1, {{0xFF, 0xFF, 0xFF, 0xE7}}, 0,
         "kvt_DpllKaRemovePhaseStepAccumulationNonHitless(): Success, 0 accumulated phase"},
        {"unwind of -400 ns", -400, UnwindWait::Passes, false, KVT_OK, 1, {{0x00, 0x00, 0x00, 0x0A}}, 0,
         "kvt_DpllKaRemovePhaseStepAccumulationNonHitless(): Success, 0 accumulated phase"},
        {"nothing accumulated: no step, one wait", 0, UnwindWait::Passes, false, KVT_OK, 1, {}, 0,
         "kvt_DpllKaRemovePhaseStepAccumulationNonHitless(): Success, 0 accumulated phase"},
        {"no pass ends the step: 13 waits at most", 1000, UnwindWait::Still, false, KVT_OK, 13,
         {{0xFF, 0xFF, 0xFF, 0xE7}}, 0, "kvt_DpllKaRemovePhaseStepAccumulationNonHitless(): Success, 0 accumulated phase"},
        {"register changed during the wait", 1000, UnwindWait::AnotherWriter, false, KVT_DATA_ERROR, 1,
         {{0xFF, 0xFF, 0xFF, 0xE7}}, 300,
         "kvt_DpllKaRemovePhaseStepAccumulationNonHitless(): PhaseNs=300 is NOT ZERO; status = 2011"},
        {"unwind step refused: returned at once", 1000, UnwindWait::Passes, true, KVT_TIMEOUT, 0, {}, 1000, nullptr},
    };
    struct Running {
        Running(kvt_ParamsS *p)
        {
            gUnwindParams = p;
            kvt_DpllKaDelaySourceSet(unwindDelay);
        }
        ~Running()
        {
            kvt_TraceLevelSet(KVT_TRACE_MOD_DPLL, 0);
            kvt_DpllKaTaskStop();
            kvt_DpllKaDelaySourceSet(nullptr);
            gUnwindParams = nullptr;
        }
    } running(p);
    ASSERT_EQ(kvt_DpllKaTaskStart(), KVT_OK);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(kvt_DpllKaAccuStepTimePhase1588HostRegSet(p, c.accumulated), KVT_OK);
        ASSERT_EQ(kvt_DpllSimBusySet(KVT_DPLL_SIM_BUSY_PHASE_STEP, 0, c.stepControlStuck), KVT_OK);
        kvt_DpllSimDpllStateS before{};
        ASSERT_EQ(kvt_DpllSimDpllStateGet(1, &before), KVT_OK);
        gUnwindWait = c.wait;
        gUnwindWaits = 0;
        gUnwindWaitMs = 0;
        kvt_DpllSimLogClear();
        fflush(stdout);
        kvt_TestFdCapture out(1);
        kvt_TraceLevelSet(KVT_TRACE_MOD_DPLL, 3);
        EXPECT_EQ(kvt_DpllKaRemovePhaseStepAccumulationNonHitless(p, 1), c.status);
        kvt_TraceLevelSet(KVT_TRACE_MOD_DPLL, 0);
        fflush(stdout);
        const std::string said = out.text();
        EXPECT_EQ(gUnwindWaits.load(), c.waits);
        EXPECT_EQ(gUnwindWaitMs.load(), 5000 * c.waits);
        size_t waitLines = 0;
        for (size_t at = said.find("Waiting 5 secs for device to complete the step unwind ..."); at != std::string::npos;
             at = said.find("Waiting 5 secs for device to complete the step unwind ...", at + 1))
            ++waitLines;
        EXPECT_EQ(waitLines, static_cast<size_t>(c.waits)) << said;
        if (c.line != nullptr) {
            EXPECT_NE(said.find(c.line), std::string::npos) << said;
        }
        EXPECT_EQ(stepDataWrites(), c.stepData);
        kvt_DpllSimDpllStateS after{};
        ASSERT_EQ(kvt_DpllSimDpllStateGet(1, &after), KVT_OK);
        EXPECT_EQ(after.phaseSteps - before.phaseSteps, c.stepData.size());
        int32_t acc = 0;
        ASSERT_EQ(kvt_DpllKaAccuStepTimePhase1588HostRegGet(p, &acc), KVT_OK);
        EXPECT_EQ(acc, c.accumulatedAfter);
        /* Whatever the case left running ends before the next one. */
        ASSERT_EQ(kvt_DpllSimBusySet(KVT_DPLL_SIM_BUSY_PHASE_STEP, 0, false), KVT_OK);
        gUnwindWait = UnwindWait::Passes;
        secondPasses(70);
        uint32_t active = 1;
        ASSERT_EQ(stepActive(&active), KVT_OK);
        EXPECT_EQ(active, 0u);
    }
}

/* The driver task lives exactly while an initialised instance is open: it
 * starts with the first, runs as "kvDpllKaTask" at SCHED_FIFO 80, stays while
 * any is left, and a close of an instance that is no longer counted does not
 * stop it under the others. */
TEST_F(DpllKaTask, TaskLivesWhileAnInstanceIsInitialised)
{
    kvt_ParamsS *q = nullptr;
    kvt_TestDpllInstanceWithMutex(2, &q);
    if (HasFatalFailure())
        return;
    auto alive = [] { return kvt_DpllKaTaskRunning() == KVT_TRUE && kvt_DpllKaTaskId() != nullptr; };
    ASSERT_FALSE(alive());
    ASSERT_EQ(kvt_DpllKaParamsInit(p), KVT_OK);
    ASSERT_TRUE(alive());
    const OsTaskIdT task = kvt_DpllKaTaskId();
    EXPECT_STREQ(osTaskNameGet(task->thread), KVT_DPLL_KA_TASK_NAME);
    int policy = 0;
    sched_param param{};
    ASSERT_EQ(pthread_getschedparam(task->thread, &policy, &param), 0);
    EXPECT_EQ(policy, SCHED_FIFO);
    EXPECT_EQ(param.sched_priority, osTaskPriorityBaseGet() == 0 ? KVT_DPLL_KA_TASK_PRIORITY : task->priority);
    EXPECT_EQ(kvt_DpllKaTaskUserCount(), 1u);
    ASSERT_EQ(kvt_DpllKaParamsInit(q), KVT_OK);
    ASSERT_EQ(kvt_DpllKaParamsInit(q), KVT_OK); /* counted once */
    EXPECT_EQ(kvt_DpllKaTaskUserCount(), 2u);
    EXPECT_EQ(kvt_DpllKaTaskId(), task);
    EXPECT_EQ(kvt_DpllKaParamsClose(p), KVT_OK);
    EXPECT_EQ(kvt_DpllKaParamsClose(p), KVT_OK); /* twice: no longer counted */
    EXPECT_EQ(kvt_DpllKaTaskUserCount(), 1u);
    EXPECT_TRUE(alive());
    EXPECT_EQ(kvt_DpllKaParamsClose(q), KVT_OK);
    EXPECT_EQ(kvt_DpllKaTaskUserCount(), 0u);
    EXPECT_FALSE(alive());
    EXPECT_EQ(kvt_DpllKaParamsInit(p), KVT_OK); /* and again */
    EXPECT_TRUE(alive());
    EXPECT_EQ(kvt_DpllKaParamsClose(p), KVT_OK);
    EXPECT_FALSE(alive());
    EXPECT_EQ(kvt_DpllKaParamsMutexDelete(q), KVT_OK);
    EXPECT_EQ(kvt_FreeDeviceInstance(&q), KVT_OK);
}

/* An init followed at once by the last close leaves no task and says so:
 * the flag belongs to the start and the stop, not to the task's body (a body
 * scheduled after the stop's clear set it again for good). Without the task
 * the removal of accumulated phase refuses with 2042 instead of starting a
 * step that nothing would finish. */
TEST_F(DpllKaTask, InitThenImmediateCloseLeavesTheFlagClear)
{
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(kvt_DpllKaParamsInit(p), KVT_OK);
        ASSERT_EQ(kvt_DpllKaParamsClose(p), KVT_OK);
        EXPECT_EQ(kvt_DpllKaTaskId(), nullptr);
        EXPECT_EQ(kvt_DpllKaTaskRunning(), KVT_FALSE);
        EXPECT_EQ(kvt_DpllKaRemoveTIEAccumulationNonHitless(p, p->pllParams.pllId), KVT_INVALID_OPERATION);
    }
}

/* Instances on several threads initialise and close at once while another
 * keeps the task alive: every change of the count is kept, the task stays and
 * goes with the last instance. */
TEST_F(DpllKaTask, ConcurrentInitAndCloseKeepTheCount)
{
    ASSERT_EQ(kvt_DpllKaParamsInit(p), KVT_OK);
    const OsTaskIdT task = kvt_DpllKaTaskId();
    ASSERT_NE(task, nullptr);
    constexpr int kThreads = 4;
    std::vector<kvt_ParamsS *> others(kThreads, nullptr);
    for (int t = 0; t < kThreads; ++t) {
        kvt_TestDpllInstanceWithMutex(static_cast<uint32_t>(t), &others[t]);
        if (HasFatalFailure())
            return;
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                if (kvt_DpllKaParamsInit(others[t]) != KVT_OK || kvt_DpllKaParamsClose(others[t]) != KVT_OK)
                    failures.fetch_add(1);
        });
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(kvt_DpllKaTaskUserCount(), 1u);
    EXPECT_EQ(kvt_DpllKaTaskId(), task);
    EXPECT_EQ(kvt_DpllKaTaskRunning(), KVT_TRUE);
    for (kvt_ParamsS *&q : others) {
        EXPECT_EQ(kvt_DpllKaParamsMutexDelete(q), KVT_OK);
        EXPECT_EQ(kvt_FreeDeviceInstance(&q), KVT_OK);
    }
    EXPECT_EQ(kvt_DpllKaParamsClose(p), KVT_OK);
    EXPECT_EQ(kvt_DpllKaTaskUserCount(), 0u);
    EXPECT_EQ(kvt_DpllKaTaskId(), nullptr);
}

/* Instances are made and freed on several threads at once while the task's
 * passes run: the count of instances and the shared parameter mutex stay
 * right, and the table ends with the fixture's instance only. */
TEST_F(DpllKaTask, InstancesMadeAndFreedOnSeveralThreads)
{
    ASSERT_EQ(kvt_DeviceInstanceCount(), 1);
    std::atomic<bool> stop{false};
    std::thread task([&] {
        while (!stop.load())
            kvt_DpllKaTaskPass();
    });
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                kvt_ParamsS *q = nullptr;
                if (kvt_CreateDeviceInstance(&q) != KVT_OK || kvt_ParamsLock(q) != KVT_OK ||
                    kvt_ParamsUnlock(q) != KVT_OK || kvt_FreeDeviceInstance(&q) != KVT_OK)
                    failures.fetch_add(1);
            }
        });
    for (std::thread &th : threads)
        th.join();
    stop = true;
    task.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(kvt_DeviceInstanceCount(), 1);
    EXPECT_EQ(kvt_ParamsLock(p), KVT_OK);
    EXPECT_EQ(kvt_ParamsUnlock(p), KVT_OK);
    for (uint32_t i = 0; i < KVT_DPLL_KA_TABLE_SIZE; ++i) {
        kvt_ParamsS *e = kvt_DpllKaTableEntry(i);
        EXPECT_TRUE(e == nullptr || e == p);
    }
}

} // namespace
