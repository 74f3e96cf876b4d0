/*
 * Drives the DPLL driver against a simulated chip and checks what went over the SPI bus, which
 * status came back and what state the chip model ended in. The fixture opens an instance for DPLL
 * 1 on a virtual clock and empties the transfer log; a test then makes its driver calls and
 * compares the logged accesses. Model, log and injected faults are shared by the process, so the
 * log is cleared right before a measured call and faults are removed after use. Model time follows
 * the virtual clock, while the driver's waits take real time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "kvt.h"
#include "kvt_TestDpll.h"

namespace {

namespace R = kvt_KaReg;

// Gives a test an open instance p for DPLL 1, a virtual clock standing at 1000 s and an empty log.
// Tests may change p freely, since it is made anew for the next one.
class DpllKa : public ::testing::Test {
protected:
    kvt_VirtualTimeS vt;
    kvt_ParamsS *p = nullptr;

    void SetUp() override
    {
        kvt_VirtualTimeSet(&vt, 1000 * KVT_NS_PER_SEC);
        kvt_TestDpllOpen(&vt, 0, 1, &p);
        // Opening the device causes transfers of its own. They are dropped here so that a test can
        // count log entries from index 0.
        kvt_DpllSimLogClear();
    }

    void TearDown() override
    {
        // The mutex call takes the instance, so it has to come before the instance is freed. The
        // simulated chip is stopped last, after the driver has been closed.
        kvt_DpllKaParamsMutexDelete(p);
        kvt_FreeDeviceInstance(&p);
        kvt_CloseApi();
        kvt_DpllSimStop();
    }

    /* Data accesses of the log (page selects left out), with a check that
     * each one follows a page select of the same page. */
    std::vector<kvt_DpllSimLogEntryS> accesses()
    {
        std::vector<kvt_DpllSimLogEntryS> v;
        kvt_DpllSimLogEntryS prev{};
        for (uint32_t i = 0; i < kvt_DpllSimLogCount(); ++i) {
            kvt_DpllSimLogEntryS e{};
            EXPECT_EQ(kvt_DpllSimLogGet(i, &e), KVT_OK);
            if (!e.pageSelect) {
                // Just the entry directly before counts as the select, so two data accesses in a
                // row fail here even when they are on the same page. One register access therefore
                // makes two log entries, the select and the data.
                EXPECT_TRUE(i > 0 && prev.pageSelect && prev.data[0] == e.page) << "access " << i;
                v.push_back(e);
            }
            prev = e;
        }
        return v;
    }
};

// Compares one logged access with the bytes in the order they were on the wire, most significant
// first for register values. The size assertion leaves this helper early, so a wrong length does
// not lead to reads beyond the expected data, but the calling test goes on.
void expectAccess(const kvt_DpllSimLogEntryS &e, bool write, uint32_t addr, std::vector<uint8_t> data)
{
    EXPECT_EQ(e.write, write);
    EXPECT_EQ(e.addr, addr);
    ASSERT_EQ(e.count, data.size());
    for (size_t i = 0; i < data.size(); ++i)
        EXPECT_EQ(e.data[i], data[i]) << "byte " << i << " of 0x" << std::hex << addr;
}

TEST_F(DpllKa, IdentityOfTheSelectedFamily)
{
    EXPECT_EQ(p->deviceId, KVT_DEVICE_ID_KA_FIRST);
    EXPECT_EQ(p->revision, 3u);
}

TEST_F(DpllKa, MailboxLoadOfAReferenceEntry)
{
    // The semaphore must read 0 before the mailbox may be used. Entry 3 is then chosen with the
    // mask 1 << 3 = 0x0008, sent as 00 08, and the load command 2 goes out after it, because the
    // command acts on the entry the mask names. The last two reads see the command busy and then
    // done.
    ASSERT_EQ(kvt_DpllKaSetupMailboxForRead(p, KVT_MB_REF, 3), KVT_OK);
    const auto a = accesses();
    ASSERT_EQ(a.size(), 5u); /* sem, mask, sem := 2, sem busy, sem idle */
    expectAccess(a[0], false, R::REF_MB_SEM, {0});
    expectAccess(a[1], true, R::REF_MB_MASK, {0x00, 0x08});
    expectAccess(a[2], true, R::REF_MB_SEM, {2});
    expectAccess(a[3], false, R::REF_MB_SEM, {2});
    expectAccess(a[4], false, R::REF_MB_SEM, {0});
}

TEST_F(DpllKa, NeverClearingSemaphoreGivesFiftyReadsAndTimeout)
{
    // The semaphore is held busy from the start, so the driver gives up in its first wait. The log
    // must hold the 50 reads and nothing else: neither mask nor command may be written while the
    // mailbox is taken.
    ASSERT_EQ(kvt_DpllSimBusySet(KVT_DPLL_SIM_BUSY_REF_MB, 0, true), KVT_OK);
    EXPECT_EQ(kvt_DpllKaSetupMailboxForRead(p, KVT_MB_REF, 0), KVT_TIMEOUT);
    const auto a = accesses();
    ASSERT_EQ(a.size(), 50u);
    for (const auto &e : a)
        expectAccess(e, false, R::REF_MB_SEM, {1});
}

// The register holds the offset negated, as a 48-bit two's complement number. +1000 ppt becomes
// -281475, which is FFFF FFFBB47D, and -1000 ppt becomes 0000 00044B83.
TEST_F(DpllKa, FrequencyWritesOfPlusAndMinusThousandPpt)
{
    struct Case {
        int32_t ppt;
        std::vector<uint8_t> hi;
        std::vector<uint8_t> lo;
    };
    /* round(1000 x 281474977 / 10^6) = 281475 = 0x44B83 */
    const Case cases[] = {
        {1000, {0xFF, 0xFF}, {0xFF, 0xFB, 0xB4, 0x7D}},
        {-1000, {0x00, 0x00}, {0x00, 0x04, 0x4B, 0x83}},
    };
    for (const Case &c : cases) {
        kvt_DpllSimLogClear();
        ASSERT_EQ(kvt_DpllKaSetFreq(p, c.ppt), KVT_OK);
        const auto a = accesses();
        ASSERT_EQ(a.size(), 3u);
        // The control register is read first and must be 0, meaning the device is ready. Then the
        // upper two bytes are written and the lower four after them.
        expectAccess(a[0], false, R::dfCtrl(1), {0});
        expectAccess(a[1], true, R::dfOffsetHi(1), c.hi);
        expectAccess(a[2], true, R::dfOffsetLo(1), c.lo);
        EXPECT_EQ(p->pllParams.freqOffsetInppt, c.ppt);
    }
}

TEST_F(DpllKa, FrequencyBeyondThirtyTwoBitsUsesAllSixBytes)
{
    // 20000000 x 281.474977 is about 5629499540, more than 2^32 = 4294967296, so the value no
    // longer fits the lower four bytes. The upper part is 0xFFFE here, not a mere sign extension,
    // and the way back needs it.
    const int64_t reg = kvt_DpllKaPptToDfReg(20000000); /* 20 ppm */
    EXPECT_EQ(reg, -5629499540LL);
    EXPECT_EQ(kvt_DpllKaDfRegToPpt(static_cast<uint32_t>(static_cast<uint64_t>(reg) >> 32) & 0xFFFF,
                                   static_cast<uint32_t>(reg)),
              20000000);
    // FFFF FFFFFC19 is -999. Divided by 281.47 that is 3.55 in size, so the result is 4 with the
    // sign turned; cutting off instead of rounding would give 3. The next line checks that the
    // other sign rounds the same way.
    EXPECT_EQ(kvt_DpllKaDfRegToPpt(0xFFFF, 0xFFFFFC19), 4);
    EXPECT_EQ(kvt_DpllKaDfRegToPpt(0, 999), -4);
}

/* The offset takes effect whole: a change across a 2^32 boundary of the
 * register (here the sign change from +1 to -1 ppb, high part 0xFFFF to 0)
 * never runs the steered clock at the half-written value (new high part,
 * old low part: 15 ppm off). */
TEST_F(DpllKa, NcoFrequencyChangeIsNeverHalfWritten)
{
    const kvt_TimeSourceS src = kvt_TimeSourceVirtual(&vt);
    kvt_SimClockConfigS cc;
    kvt_SimClockConfigStructInit(&cc);
    kvt_SimClockS *clock = nullptr;
    ASSERT_EQ(kvt_SimClockCreate(&cc, &src, &clock), KVT_OK);
    // From here the model's DPLL 1 sets the rate of this clock, which makes the frequency seen by
    // a consumer measurable and not just the register content.
    ASSERT_EQ(kvt_DpllSimClockSteer(1, clock), KVT_OK);
    ASSERT_EQ(kvt_DpllKaModeSet(p, KVT_DPLL_MODE_NCO), KVT_OK);
    for (const int32_t ppt : {1000, -1000, 1000, -1000}) {
        ASSERT_EQ(kvt_DpllKaSetFreq(p, ppt), KVT_OK);
        // A stretch of 125 ms at 1 ppb moves the phase by 0.125 ns, so the two positive and two
        // negative stretches cancel.
        kvt_VirtualTimeAdvance(&vt, KVT_NS_PER_SEC / 8);
        EXPECT_NEAR(kvt_SimClockFreqPpb(clock), ppt / 1000.0, 1e-3) << ppt;
    }
    /* +1, -1, +1, -1 ppb for 125 ms each: no phase left over. */
    EXPECT_NEAR(kvt_SimClockPhaseNow(clock), 0.0, 1.0);
    // The model still refers to the clock, so it is detached before the clock is deleted.
    kvt_DpllSimClockSteer(1, nullptr);
    kvt_SimClockDelete(clock);
}

TEST_F(DpllKa, NcoFrequencySteersTheModel)
{
    // 5000 ppt must show up in the model as 5 ppb and come back unchanged through the driver. One
    // ppt spans about 281 register units, so rounding to the register, 1407375 here, loses
    // nothing.
    ASSERT_EQ(kvt_DpllKaModeSet(p, KVT_DPLL_MODE_NCO), KVT_OK);
    ASSERT_EQ(kvt_DpllKaSetFreq(p, 5000), KVT_OK);
    kvt_DpllSimDpllStateS st{};
    ASSERT_EQ(kvt_DpllSimDpllStateGet(1, &st), KVT_OK);
    EXPECT_NEAR(st.freqPpb, 5.0, 1e-3);
    int32_t f = 0;
    ASSERT_EQ(kvt_DpllKaGetFreqGeneral(p, 0, 0, &f), KVT_OK);
    EXPECT_EQ(f, 5000);
}

TEST_F(DpllKa, DpllsFourAndFiveRefuseAliasedRegisters)
{
    // For these two DPLLs the per-DPLL address would land on registers that mean something else.
    // The log count of 0 includes page selects, so the refusal has to come before the bus is
    // touched at all.
    for (uint32_t n : {4u, 5u}) {
        p->pllParams.pllId = n;
        kvt_DpllSimLogClear();
        int32_t v = 0;
        EXPECT_EQ(kvt_DpllKaSetFreq(p, 1000), KVT_PARAMETER_INVALID);
        EXPECT_EQ(kvt_DpllKaInputPhaseErrorWrite(p, 10, 0), KVT_PARAMETER_INVALID);
        EXPECT_EQ(kvt_DpllKaAccuStepTimePhase1588HostRegGet(p, &v), KVT_PARAMETER_INVALID);
        EXPECT_EQ(kvt_DpllKaGetFreqGeneral(p, 0, 1, &v), KVT_PARAMETER_INVALID);
        EXPECT_EQ(kvt_DpllSimLogCount(), 0u);
    }
}

TEST_F(DpllKa, KbOperationOnKaDeviceIsRefusedWithoutAccess)
{
    // The device id read at start-up decides which calls are allowed. The instance was opened on a
    // KA device, so the KB call ends before its first transfer.
    int64_t pe = 0;
    EXPECT_EQ(kvt_DpllKbGetRefPhaseErrorVsDpll(p, 1, 0, &pe), KVT_NOT_SUPPORTED);
    EXPECT_EQ(kvt_DpllSimLogCount(), 0u);
}

TEST_F(DpllKa, WriteBufBeyondTheTransferLimitIsRefused)
{
    std::vector<uint8_t> big(65535, 0xAB);
    // Two lengths for two mistakes: 25 is just too long for one transfer, and 65535 is the largest
    // 16-bit value, where adding even one command byte in 16 bits would wrap to 0 and pass a
    // careless check.
    for (uint16_t n : {uint16_t{25}, uint16_t{65535}})
        EXPECT_EQ(kvt_WriteBuf(p, nullptr, kvt_KaRegAddr(0x0700, 1), big.data(), n),
                  static_cast<kvt_StatusE>(KVT_SPI_ERR_COUNT));
    EXPECT_EQ(kvt_DpllSimLogCount(), 0u);
}

TEST_F(DpllKa, ReadModWriteAndCallerBufferUnchanged)
{
    ASSERT_EQ(kvt_Write(p, nullptr, kvt_KaRegAddr(0x0700, 1), 0xF2), KVT_OK);
    uint32_t prev = 0;
    // Replaces just the bits of the mask 0x07: 0xF2 without them is 0xF0, and with the new value
    // 0x05 it becomes 0xF5. The value before the change is handed back through prev.
    ASSERT_EQ(kvt_ReadModWrite(p, nullptr, kvt_KaRegAddr(0x0700, 1), 0x05, 0x07, &prev), KVT_OK);
    EXPECT_EQ(prev, 0xF2u);
    uint32_t v = 0;
    ASSERT_EQ(kvt_Read(p, nullptr, kvt_KaRegAddr(0x0700, 1), &v), KVT_OK);
    EXPECT_EQ(v, 0xF5u);
    // The buffer goes out last byte first, so 40 1F in memory is 1F 40 on the wire and reads back
    // as 0x1F40. The reversal must not be done in the caller's own buffer.
    const uint8_t buf[2] = {0x40, 0x1F};
    ASSERT_EQ(kvt_WriteBuf(p, nullptr, kvt_KaRegAddr(0x0585, 2), buf, 2), KVT_OK);
    EXPECT_EQ(buf[0], 0x40);
    ASSERT_EQ(kvt_Read(p, nullptr, kvt_KaRegAddr(0x0585, 2), &v), KVT_OK);
    EXPECT_EQ(v, 0x1F40u);
    // Five bytes do not fit the 32-bit result.
    EXPECT_EQ(kvt_Read(p, nullptr, kvt_KaRegAddr(0x0585, 5), &v), KVT_PARAMETER_INVALID);
}

TEST_F(DpllKa, EightThreadReadModWriteStressIsExact)
{
    constexpr int kThreads = 8;
    constexpr int kIters = 200;
    ASSERT_EQ(kvt_Write(p, nullptr, kvt_KaRegAddr(0x0700, 4), 0), KVT_OK);
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
        ts.emplace_back([&, t] {
            // A thread works on its own copy of the instance with a DPLL of its own choice. What
            // the threads share is the device and the process-wide lock, which is what this test
            // puts under load.
            kvt_ParamsS local = *p;
            local.pllParams.pllId = static_cast<uint32_t>(t % 6);
            for (int i = 0; i < kIters; ++i) {
                uint32_t old = 0;
                kvt_RdWrAccessS acc{0, 1};
                ASSERT_EQ(kvt_ReadWriteLock(), KVT_OK);
                // This thread already holds the lock over the read and the write that follows, so
                // the calls inside are told not to take it themselves. Without the lock around
                // both, two threads could read the same old value and one increment would be lost.
                acc.lockRequired = 0;
                kvt_Read(&local, &acc, kvt_KaRegAddr(0x0700, 4), &old);
                kvt_Write(&local, &acc, kvt_KaRegAddr(0x0700, 4), old + 1);
                kvt_ReadWriteUnlock();
                // Passing no access structure leaves the locking to the call itself, so both ways
                // of locking are mixed under load.
                kvt_ReadModWrite(&local, nullptr, kvt_KaRegAddr(0x0710 + static_cast<uint32_t>(t), 1),
                                 static_cast<uint32_t>(i), 0xFF, nullptr);
            }
        });
    }
    for (auto &t : ts)
        t.join();
    uint32_t v = 0;
    ASSERT_EQ(kvt_Read(p, nullptr, kvt_KaRegAddr(0x0700, 4), &v), KVT_OK);
    // 8 threads x 200 rounds must give exactly 1600. The interleave count checks the page rule: no
    // thread may get between another's page select and its data.
    EXPECT_EQ(v, static_cast<uint32_t>(kThreads * kIters));
    EXPECT_EQ(kvt_DpllSimInterleaveCount(), 0u);
}

TEST_F(DpllKa, ModeRefLockLocksAfterSettleAndHoldsOverOnLoss)
{
    // The reference has to be set in the instance before the mode call, which passes it on to the
    // device.
    p->pllParams.selectedRef = 5;
    ASSERT_EQ(kvt_DpllKaModeSet(p, KVT_DPLL_MODE_REFLOCK), KVT_OK);
    kvt_DpllSimDpllStateS st{};
    kvt_DpllSimDpllStateGet(1, &st);
    EXPECT_EQ(st.ref, 5u);
    EXPECT_FALSE(st.locked);
    // The model does not lock at once; three seconds of virtual time are enough for it to settle.
    kvt_VirtualTimeAdvance(&vt, 3 * KVT_NS_PER_SEC);
    kvt_DpllSimDpllStateGet(1, &st);
    EXPECT_TRUE(st.locked);
    kvt_DpllKaLockStatusE ls = 0;
    ASSERT_EQ(kvt_DpllKaGetHwLockStatus(p, &ls), KVT_OK);
    EXPECT_EQ(ls, KVT_LOCK_STATUS_LOCKED);
    kvt_DpllSimRefFailSet(5, 0x10);
    kvt_DpllSimDpllStateGet(1, &st);
    EXPECT_TRUE(st.holdover);
    ASSERT_EQ(kvt_DpllKaGetHwLockStatus(p, &ls), KVT_OK);
    EXPECT_EQ(ls, KVT_LOCK_STATUS_LOCKED); /* first failed reading is still reported locked */
    // The failure is raised again so that a second reading in a row sees it. One failed reading is
    // tolerated, the second changes the reported status, although the model went to holdover at
    // the first failure.
    kvt_DpllSimRefFailSet(5, 0x10);
    ASSERT_EQ(kvt_DpllKaGetHwLockStatus(p, &ls), KVT_OK);
    EXPECT_EQ(ls, KVT_LOCK_STATUS_REF_FAILED);
}

TEST_F(DpllKa, PhaseStepOnTwoOutputsAndChunks)
{
    ASSERT_EQ(kvt_DpllKaPhaseStepMaskSet(p, KVT_OUTPUT_TYPE_HP, 1, 1), KVT_OK);
    ASSERT_EQ(kvt_DpllKaPhaseStepMaskSet(p, KVT_OUTPUT_TYPE_HP, 5, 1), KVT_OK);
    // Two outputs are to be stepped and one of them also drives the time stamper. The driver
    // handles them with two separate step commands, which is why two control writes are expected
    // below.
    ASSERT_EQ(kvt_DpllKaOutputThatDrivesTimeStamperSet(p, KVT_OUTPUT_TYPE_HP, 5), KVT_OK);
    kvt_DpllSimLogClear();
    ASSERT_EQ(kvt_DpllKaOutputPhaseStepWrite(p, 1000, 0, 0), KVT_OK);
    std::vector<kvt_DpllSimLogEntryS> ctrl;
    std::vector<kvt_DpllSimLogEntryS> data;
    for (const auto &e : accesses()) {
        if (e.write && e.addr == R::PHASE_STEP_CTRL)
            ctrl.push_back(e);
        if (e.write && e.addr == R::PHASE_STEP_DATA)
            data.push_back(e);
    }
    ASSERT_EQ(ctrl.size(), 2u);
    expectAccess(ctrl[0], true, R::PHASE_STEP_CTRL, {16 + 3});
    expectAccess(ctrl[1], true, R::PHASE_STEP_CTRL, {16 + 11});
    // The step of 1000 is written as 25, that is in units of 40, most significant byte first.
    expectAccess(data[0], true, R::PHASE_STEP_DATA, {0, 0, 0, 25});
    int32_t acc = 0;
    ASSERT_EQ(kvt_DpllKaAccuStepTimePhase1588HostRegGet(p, &acc), KVT_OK);
    EXPECT_EQ(acc, 1000);

    kvt_VirtualTimeAdvance(&vt, KVT_NS_PER_SEC / 10); /* the engine completes the first step */
    ASSERT_EQ(kvt_DpllKaOutputPhaseStepWrite(p, -490000001, 0, 0), KVT_OK);
    // -490000000 is a whole number of units of 40 (12250000 of them). The odd -1 beyond it cannot
    // be stepped and is kept in the instance with its sign.
    EXPECT_EQ(p->pllParams.dKa.stepRemainingNs, -1);
}

// The accumulated step is kept modulo one second in the range above -500000000 up to and including
// 500000000. So 1600000000 loses two seconds and becomes -400000000, and -500000000 is moved to
// the upper end while +500000000 stays.
TEST_F(DpllKa, HostRegisterWrap)
{
    struct Case {
        int32_t in;
        int32_t out;
    };
    for (const Case c : {Case{700000000, -300000000}, Case{1600000000, -400000000}, Case{-500000000, 500000000},
                         Case{500000000, 500000000}}) {
        ASSERT_EQ(kvt_DpllKaAccuStepTimePhase1588HostRegSet(p, c.in), KVT_OK);
        int32_t v = 0;
        ASSERT_EQ(kvt_DpllKaAccuStepTimePhase1588HostRegGet(p, &v), KVT_OK);
        EXPECT_EQ(v, c.out) << c.in;
    }
}

// Whole seconds are dropped and the sign is kept: 1500000000 becomes 500000000 (1DCD6500) and
// -1500000000 becomes -500000000 (E2329B00). Unlike the host register, a value such as 999999999
// is not folded to the other side of zero.
TEST_F(DpllKa, InputPhaseErrorFolding)
{
    struct Case {
        int32_t in;
        std::vector<uint8_t> wire;
    };
    for (const Case &c : {Case{1500000000, {0x1D, 0xCD, 0x65, 0x00}}, Case{-1500000000, {0xE2, 0x32, 0x9B, 0x00}},
                          Case{999999999, {0x3B, 0x9A, 0xC9, 0xFF}}}) {
        kvt_DpllSimLogClear();
        ASSERT_EQ(kvt_DpllKaInputPhaseErrorWrite(p, c.in, 0), KVT_OK);
        const auto a = accesses();
        ASSERT_FALSE(a.empty());
        // The data goes out before the control register, whose write of 3 comes last and starts
        // the action on the data already in place.
        expectAccess(a[0], true, R::tieData(1), c.wire);
        expectAccess(a.back(), true, R::tieCtrl(1), {3});
    }
}

TEST_F(DpllKa, RouterRefusesUnsupportedMessages)
{
    kvt_DpllDriverMsgInS in{};
    kvt_DpllDriverMsgOutS out{};
    in.msgType = 8;
    EXPECT_EQ(kvt_DpllKa1MsgRouter(p, &in, &out), KVT_UNKNOWN_MESSAGE);
    // A message is counted under its type even when it is then refused as unknown.
    EXPECT_EQ(p->msgCount[8], 1u);
    in.msgType = 74;
    EXPECT_EQ(kvt_DpllKa1MsgRouter(p, &in, &out), KVT_UNKNOWN_MESSAGE);
    in.msgType = KVT_DPLL_DRIVER_MSG_HITLESS_ELEC_SWITCHING_STAGE1;
    EXPECT_EQ(kvt_DpllKa1MsgRouter(p, &in, &out), KVT_OK);
    in.msgType = KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_FREQ_OFFSET;
    // A marker value: a refused request must leave the caller's result as it was.
    out.result.ncoAssistFreqOffset.freqOffsetInppt = 77;
    EXPECT_EQ(kvt_DpllKa1MsgRouter(p, &in, &out), KVT_PARAMETER_INVALID);
    EXPECT_EQ(out.result.ncoAssistFreqOffset.freqOffsetInppt, 77);
    in.msgType = KVT_DPLL_DRIVER_MSG_GET_NCO_ASSIST_SYNC_INPUT_EN_STATUS;
    EXPECT_EQ(kvt_DpllKa1MsgRouter(p, &in, &out), KVT_INVALID_POINTER);
    in.msgType = KVT_DPLL_DRIVER_MSG_GET_DEVICE_INFO;
    ASSERT_EQ(kvt_DpllKa1MsgRouter(p, &in, &out), KVT_OK);
    EXPECT_EQ(out.result.getDeviceInfo.devType, 8u);
    EXPECT_EQ(out.result.getDeviceInfo.devId, KVT_DEVICE_ID_KA_FIRST);
}

/* The log index of the first entry (page selects included: every transfer)
 * matching the predicate, or -1. */
template <class Pred>
int firstTransfer(Pred pred)
{
    // Walks the raw log, unlike accesses(), because faults are placed by transfer and a page
    // select is a transfer too.
    for (uint32_t i = 0; i < kvt_DpllSimLogCount(); ++i) {
        kvt_DpllSimLogEntryS e{};
        EXPECT_EQ(kvt_DpllSimLogGet(i, &e), KVT_OK);
        if (pred(e))
            return static_cast<int>(i);
    }
    return -1;
}

TEST_F(DpllKa, FirstPhaseStepWriteFailureIsReturned)
{
    /* HP output 5 drives the time stamper (stepped first), GP output 0 is stepped second. */
    ASSERT_EQ(kvt_DpllKaPhaseStepMaskSet(p, KVT_OUTPUT_TYPE_HP, 5, 1), KVT_OK);
    ASSERT_EQ(kvt_DpllKaPhaseStepMaskSet(p, KVT_OUTPUT_TYPE_GP, 0, 1), KVT_OK);
    ASSERT_EQ(kvt_DpllKaOutputThatDrivesTimeStamperSet(p, KVT_OUTPUT_TYPE_HP, 5), KVT_OK);
    /* Twice first: the output-clock configuration is read once and kept. */
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(kvt_DpllKaOutputPhaseStepWrite(p, 1000, 0, 0), KVT_OK);
    kvt_DpllSimLogClear();
    ASSERT_EQ(kvt_DpllKaOutputPhaseStepWrite(p, 1000, 0, 0), KVT_OK); /* dry run: where the first data write is */
    const auto isData = [](const kvt_DpllSimLogEntryS &e) {
        return !e.pageSelect && e.write && e.addr == R::PHASE_STEP_DATA;
    };
    const int firstData = firstTransfer(isData);
    ASSERT_GE(firstData, 0);
    int dataWrites = 0;
    for (const auto &e : accesses())
        dataWrites += e.write && e.addr == R::PHASE_STEP_DATA ? 1 : 0;
    ASSERT_EQ(dataWrites, 2); /* HP then GP */
    int32_t hostBefore = 0;
    ASSERT_EQ(kvt_DpllKaAccuStepTimePhase1588HostRegGet(p, &hostBefore), KVT_OK);
    kvt_DpllSimLogClear();
    // Log indexes start at 0 and transfer numbers at 1, so the entry found at firstData is
    // transfer firstData + 1. This works because the same call makes the same transfers as in the
    // dry run.
    kvt_DpllSimFailTransfer(static_cast<uint32_t>(firstData) + 1);
    EXPECT_EQ(kvt_DpllKaOutputPhaseStepWrite(p, 1000, 0, 0), static_cast<kvt_StatusE>(KVT_SPI_ERR_TRANSFER));
    kvt_DpllSimFaultsClear();
    const auto a = accesses();
    int failedData = 0;
    int okData = 0;
    for (const auto &e : a) {
        if (e.write && e.addr == R::PHASE_STEP_DATA)
            (e.failed ? failedData : okData)++;
    }
    EXPECT_EQ(failedData, 1);
    EXPECT_EQ(okData, 0); /* the second output type is not stepped */
    int32_t hostAfter = 0;
    ASSERT_EQ(kvt_DpllKaAccuStepTimePhase1588HostRegGet(p, &hostAfter), KVT_OK);
    // A step that failed must not be added to the accumulated value, or the register would claim a
    // movement the outputs never made.
    EXPECT_EQ(hostAfter, hostBefore);
}

TEST_F(DpllKa, ArrayReadReturnsTheFirstFailure)
{
    ASSERT_EQ(kvt_DpllSimFamilySet(KVT_DPLL_SIM_FAMILY_KB), KVT_OK);
    // The identity is read again after the model changed family; with the old one the KB call
    // below would be refused.
    ASSERT_EQ(kvt_InitDeviceIdAndRev(p), KVT_OK);
    std::array<int64_t, KVT_KA_NUM_DPLLS> errs{};
    kvt_DpllSimLogClear();
    ASSERT_EQ(kvt_DpllKbGetDpllPhaseErrorArray(p, 0, errs.data()), KVT_OK); /* dry run (waits 2 s) */
    /* The page select before DPLL 1's reading and DPLL 4's reading itself. */
    const int read1 = firstTransfer([](const kvt_DpllSimLogEntryS &e) {
        return !e.pageSelect && !e.write && e.addr == R::dpllPhaseError(1);
    });
    const int read4 = firstTransfer([](const kvt_DpllSimLogEntryS &e) {
        return !e.pageSelect && !e.write && e.addr == R::dpllPhaseError(4);
    });
    ASSERT_GT(read1, 0);
    ASSERT_GT(read4, read1);
    kvt_DpllSimLogClear();
    // Transfer numbers count from 1, so number read1 is the log entry just before DPLL 1's
    // reading, its page select.
    kvt_DpllSimShortTransfer(static_cast<uint32_t>(read1), 1); /* page select: KVT_SPI_ERR_PAGE */
    /* DPLL 4's data read: one transfer earlier than in the dry run, since
     * DPLL 1's reading is not made after its page select failed. */
    kvt_DpllSimFailTransfer(static_cast<uint32_t>(read4)); /* KVT_SPI_ERR_TRANSFER */
    // The marker -1 tells entries that were read from those that were not.
    errs.fill(-1);
    // Both faults have different codes, so the result shows which one is kept: the first. The
    // second fault being hit at all shows that the loop goes on with the other DPLLs after a
    // failure.
    EXPECT_EQ(kvt_DpllKbGetDpllPhaseErrorArray(p, 0, errs.data()), static_cast<kvt_StatusE>(KVT_SPI_ERR_PAGE));
    kvt_DpllSimFaultsClear();
    std::vector<uint32_t> failedReads;
    for (const auto &e : accesses())
        if (e.failed)
            failedReads.push_back(e.addr);
    EXPECT_EQ(failedReads, std::vector<uint32_t>{R::dpllPhaseError(4)}); /* the page select is no data access */
    /* Every other entry was read. */
    for (uint32_t d : {0u, 2u, 3u, 5u})
        EXPECT_NE(errs[d], -1) << d;
}

TEST_F(DpllKa, InputPhaseErrorAccumulationIsExactWithEightThreads)
{
    constexpr int kThreads = 8;
    constexpr int kIters = 50;
    ASSERT_EQ(kvt_DpllKaAccuInputPhaseError1588HostRegSet(p, 0), KVT_OK);
    std::vector<std::thread> ts;
    std::atomic<int> failures{0};
    int64_t sum = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kIters; ++i)
            sum += 5000000 + t * 1000 + i;
    // The instances are separate copies, but the accumulating register in the device is one.
    // Reading, adding and writing it back must therefore be one locked step across instances; a
    // lost update would show up as a wrong sum.
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([&, t] {
            kvt_ParamsS local = *p;
            for (int i = 0; i < kIters; ++i)
                if (kvt_DpllKaInputPhaseErrorWrite(&local, 5000000 + t * 1000 + i, 0) != KVT_OK)
                    failures.fetch_add(1);
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    int32_t acc = 0;
    ASSERT_EQ(kvt_DpllKaAccuInputPhaseError1588HostRegGet(p, &acc), KVT_OK);
    EXPECT_EQ(sum, 2001409800); /* beyond one second: the register wraps */
    // 400 x 5000000 + 1400000 + 9800 = 2001409800; two whole seconds drop out and 1409800 is left.
    EXPECT_EQ(acc, kvt_DpllKaHostRegWrap(sum));
}

TEST_F(DpllKa, RedirectedFrequencyReadLeavesTheInstanceAlone)
{
    ASSERT_EQ(kvt_DpllSimFamilySet(KVT_DPLL_SIM_FAMILY_KC), KVT_OK);
    ASSERT_EQ(kvt_InitDeviceIdAndRev(p), KVT_OK);
    // Together the next calls meet the conditions of the redirection: reference lock on ref 3,
    // that reference enabled for it, and the hybrid setting of the device switched on.
    p->pllParams.selectedRef = 3;
    ASSERT_EQ(kvt_DpllKaModeSet(p, KVT_DPLL_MODE_REFLOCK), KVT_OK);
    ASSERT_EQ(kvt_DpllKcSetRefQxTodEnable(p, 3, 1), KVT_OK);
    ASSERT_EQ(kvt_DpllKcSetDeviceQxTodHybridSettings(p, 1, 0), KVT_OK);
    kvt_DpllSimLogClear();
    int32_t ppt = 12345;
    /* Redirected to DPLL 4, whose frequency-offset registers alias: refused. */
    EXPECT_EQ(kvt_DpllKaGetFreqGeneral(p, 0, 0, &ppt), KVT_PARAMETER_INVALID);
    // The read was redirected without leaving the other DPLL's number in the caller's instance. If
    // it stayed there, later calls on p would act on the wrong DPLL.
    EXPECT_EQ(p->pllParams.pllId, 1u);
    for (const auto &e : accesses()) {
        EXPECT_NE(e.addr, R::dfCtrl(4));
        EXPECT_NE(e.addr, R::dfOffsetHi(4));
        EXPECT_NE(e.addr, R::dfCtrl(1));
    }
    /* Without the hybrid mode the same instance reads its own DPLL 1. */
    ASSERT_EQ(kvt_DpllKcSetDeviceQxTodHybridSettings(p, 0, 0), KVT_OK);
    EXPECT_EQ(kvt_DpllKaGetFreqGeneral(p, 0, 0, &ppt), KVT_OK);
    EXPECT_EQ(p->pllParams.pllId, 1u);
}

/* Every wait on a device command: the number of polls of its control register
 * and the time-out status once the device never becomes ready (10 ms apart). */
TEST_F(DpllKa, EveryWaitPollsItsCountThenTimesOut)
{
    struct Case {
        const char *name;
        kvt_DpllSimBusyE busy;
        uint32_t reg;
        uint32_t polls;
        // A plain function pointer, so driver functions of this form are entered directly, and one
        // with more parameters is wrapped in a lambda without captures.
        kvt_StatusE (*wait)(kvt_ParamsS *);
    };
    // With 10 ms between polls, 100 ms make 10 polls. The time-of-day wait also polls once more at
    // its end, so 1000 ms make 101.
    const Case cases[] = {
        {"phase-step control", KVT_DPLL_SIM_BUSY_PHASE_STEP, R::PHASE_STEP_CTRL, kvt_DpllKaCtrlReadyWaitMs / 10,
         kvt_DpllKaWaitForPhaseCtrlReady},
        {"input-phase-error control", KVT_DPLL_SIM_BUSY_TIE, R::tieCtrl(1), kvt_DpllKaCtrlReadyWaitMs / 10,
         kvt_DpllKaWaitForTieCtrlReady},
        {"frequency-offset read request", KVT_DPLL_SIM_BUSY_DF, R::dfCtrl(1), kvt_DpllKaCtrlReadyWaitMs / 10,
         [](kvt_ParamsS *q) {
             int32_t ppt = 0;
             return kvt_DpllKaGetFreqP(q, &ppt, 0);
         }},
        {"time-of-day control", KVT_DPLL_SIM_BUSY_TOD, R::todCtrl(1), kvt_DpllKaToDCtrlWaitMs / 10 + 1,
         kvt_DpllKaToDWaitForCtrlRegAvailable},
    };
    EXPECT_EQ(kvt_DpllKaCtrlReadyWaitMs, 100u);
    EXPECT_EQ(kvt_DpllKaToDCtrlWaitMs, 1000u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(kvt_DpllSimBusySet(c.busy, 0, true), KVT_OK);
        kvt_DpllSimLogClear();
        // Measured on the real clock: the virtual one stands still here, and the driver sleeps in
        // real time.
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(c.wait(p), KVT_TIMEOUT);
        const auto waited = std::chrono::steady_clock::now() - t0;
        // Released again in the same round, so that the next case meets a device where just its
        // own register is stuck.
        ASSERT_EQ(kvt_DpllSimBusySet(c.busy, 0, false), KVT_OK);
        uint32_t polls = 0;
        for (const auto &e : accesses()) {
            EXPECT_FALSE(e.write && e.addr == c.reg); /* no command while the device is busy */
            polls += !e.write && e.addr == c.reg ? 1 : 0;
        }
        EXPECT_EQ(polls, c.polls);
        // Between n polls lie n - 1 pauses: 10 polls take at least 90 ms, 101 polls at least 1000
        // ms.
        EXPECT_GE(waited, std::chrono::milliseconds(10 * (c.polls - 1))); /* 10 ms between polls, at least */
    }
}

TEST_F(DpllKa, StepTimeMonitorMasksSetAndClearBitThree)
{
    struct Case {
        kvt_StatusE (*set)(kvt_ParamsS *, uint32_t, uint32_t);
        uint32_t (*reg)(uint32_t);
    };
    for (const Case &c : {Case{kvt_DpllKaSetLowToHighStepTimeMask, R::dpllMonThMask},
                          Case{kvt_DpllKaSetHighToLowStepTimeMask, R::dpllMonTlMask}}) {
        for (uint32_t d : {0u, 3u}) {
            // Starts with bits 0 and 2 set and bit 3 clear, so a write that does not keep the
            // neighbours is noticed: 0x05 with bit 3 is 0x0D.
            ASSERT_EQ(kvt_Write(p, nullptr, kvt_KaRegAddr(c.reg(d), 1), 0x05), KVT_OK);
            uint32_t v = 0;
            ASSERT_EQ(c.set(p, d, 1), KVT_OK);
            ASSERT_EQ(kvt_Read(p, nullptr, kvt_KaRegAddr(c.reg(d), 1), &v), KVT_OK);
            EXPECT_EQ(v, 0x0Du) << d; /* bit 3 set, the others kept */
            ASSERT_EQ(c.set(p, d, 0), KVT_OK);
            ASSERT_EQ(kvt_Read(p, nullptr, kvt_KaRegAddr(c.reg(d), 1), &v), KVT_OK);
            EXPECT_EQ(v, 0x05u) << d;
            // Bit 3 is clear at this point, so a value other than 1 that was taken as true would
            // set it and show.
            ASSERT_EQ(c.set(p, d, 2), KVT_OK); /* only 1 enables */
            ASSERT_EQ(kvt_Read(p, nullptr, kvt_KaRegAddr(c.reg(d), 1), &v), KVT_OK);
            EXPECT_EQ(v, 0x05u) << d;
        }
        kvt_DpllSimLogClear();
        EXPECT_EQ(c.set(p, KVT_KA_NUM_DPLLS, 1), KVT_PARAMETER_INVALID);
        EXPECT_EQ(c.set(nullptr, 0, 1), KVT_INVALID_POINTER);
        EXPECT_TRUE(accesses().empty());
    }
}

TEST_F(DpllKa, StepTimeActiveStatusGivesTheStateAndClearsBothStickies)
{
    ASSERT_EQ(kvt_DpllKaPhaseStepMaskSet(p, KVT_OUTPUT_TYPE_HP, 5, 1), KVT_OK);
    ASSERT_EQ(kvt_DpllKaOutputThatDrivesTimeStamperSet(p, KVT_OUTPUT_TYPE_HP, 5), KVT_OK);
    // Reads one sticky register and keeps bit 3, so the result is 8 or 0 and not 1 or 0. The
    // active state from the driver uses the same form.
    auto sticky = [&](uint32_t reg) {
        uint32_t v = 0;
        EXPECT_EQ(kvt_Read(p, nullptr, kvt_KaRegAddr(reg, 1), &v), KVT_OK);
        return v & 0x08;
    };
    /* The model again, with steps that take 100 ms: while one runs it is
     * active and the low-to-high sticky is set. */
    kvt_DpllSimStop();
    kvt_DpllSimConfigS cfg{};
    kvt_DpllSimConfigStructInit(&cfg);
    cfg.timeSource = kvt_TimeSourceVirtual(&vt);
    cfg.phaseStepNs = KVT_NS_PER_SEC / 10;
    ASSERT_EQ(kvt_DpllSimStart(&cfg), KVT_OK);
    ASSERT_EQ(kvt_DpllKaOutputPhaseStepWrite(p, 1000, 0, 0), KVT_OK);
    EXPECT_EQ(sticky(R::dpllSticky0(1)), 8u);
    uint32_t active = 99;
    // The call reports the state and clears both sticky registers as a side effect, so a
    // transition must be looked at before it.
    ASSERT_EQ(kvt_DpllKaGetStepTimeActiveStatus(p, 1, &active), KVT_OK);
    EXPECT_EQ(active, 8u);
    EXPECT_EQ(sticky(R::dpllSticky0(1)), 0u);
    EXPECT_EQ(sticky(R::dpllSticky1(1)), 0u);
    /* The step completes: inactive, high-to-low sticky set, then cleared. */
    kvt_VirtualTimeAdvance(&vt, KVT_NS_PER_SEC / 5);
    // Moving the virtual clock does not by itself update the model's registers for this check; the
    // model is told to catch up. 200 ms are well beyond the 100 ms of the step.
    kvt_DpllSimAdvance();
    EXPECT_EQ(sticky(R::dpllSticky1(1)), 8u);
    ASSERT_EQ(kvt_DpllKaGetStepTimeActiveStatus(p, 1, &active), KVT_OK);
    EXPECT_EQ(active, 0u);
    EXPECT_EQ(sticky(R::dpllSticky0(1)), 0u);
    EXPECT_EQ(sticky(R::dpllSticky1(1)), 0u);
    kvt_DpllSimLogClear();
    EXPECT_EQ(kvt_DpllKaGetStepTimeActiveStatus(p, KVT_KA_NUM_DPLLS, &active), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_DpllKaGetStepTimeActiveStatus(p, 1, nullptr), KVT_INVALID_POINTER);
    EXPECT_TRUE(accesses().empty());
}

TEST_F(DpllKa, PhaseStepAccumulationRemovalRefusals)
{
    /* In the order checked: the instance's DPLL, the DPLL asked, another DPLL
     * than the instance's, the task not running, NCO mode. */
    p->pllParams.pllId = KVT_KA_NUM_DPLLS;
    EXPECT_EQ(kvt_DpllKaRemovePhaseStepAccumulationNonHitless(p, 1), KVT_PARAMETER_INVALID);
    p->pllParams.pllId = 1;
    EXPECT_EQ(kvt_DpllKaRemovePhaseStepAccumulationNonHitless(p, KVT_KA_NUM_DPLLS), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_DpllKaRemovePhaseStepAccumulationNonHitless(p, 2), KVT_TABLE_ENTRY_NOT_FOUND);
    ASSERT_NE(kvt_DpllKaTaskRunning(), KVT_TRUE);
    EXPECT_EQ(kvt_DpllKaRemovePhaseStepAccumulationNonHitless(p, 1), KVT_INVALID_OPERATION);
    EXPECT_EQ(kvt_DpllKaRemovePhaseStepAccumulationNonHitless(nullptr, 1), KVT_INVALID_POINTER);
    EXPECT_TRUE(accesses().empty());
    ASSERT_EQ(kvt_DpllKaTaskStart(), KVT_OK);
    ASSERT_EQ(kvt_DpllKaModeSet(p, KVT_DPLL_MODE_NCO), KVT_OK);
    // A value other than 0 in the register, so that an unwanted removal would be visible
    // afterwards.
    ASSERT_EQ(kvt_DpllKaAccuStepTimePhase1588HostRegSet(p, 700), KVT_OK);
    kvt_DpllSimLogClear();
    EXPECT_EQ(kvt_DpllKaRemovePhaseStepAccumulationNonHitless(p, 1), KVT_NOT_SUPPORTED);
    // The task is stopped before the log is examined, so that the log stands still while it is
    // read.
    kvt_DpllKaTaskStop();
    for (const auto &e : accesses())
        EXPECT_FALSE(e.write) << std::hex << e.addr; /* nothing stepped, the accumulation kept */
    int32_t acc = 0;
    ASSERT_EQ(kvt_DpllKaAccuStepTimePhase1588HostRegGet(p, &acc), KVT_OK);
    EXPECT_EQ(acc, 700);
}

TEST_F(DpllKa, CloseOfAnUncountedInstanceLeavesTheTask)
{
    EXPECT_EQ(kvt_DpllKaParamsClose(p), KVT_OK); /* never initialised: nothing to stop */
    // The count is unsigned, so taking it down for an instance that was never counted would turn 0
    // into a huge number.
    EXPECT_EQ(kvt_DpllKaTaskUserCount(), 0u);
}

/* Every index and length from outside is checked before it forms an address:
 * a refusal with its status and not one access of the device. */
TEST_F(DpllKa, BadIndexesAndLengthsAreRefusedWithoutAccess)
{
    using Call = std::function<kvt_StatusE(kvt_ParamsS *)>;
    struct Case {
        const char *name;
        Call call;
        // Rows that name no status expect this one; the few exceptions give theirs.
        kvt_StatusE status = KVT_PARAMETER_INVALID;
    };
    // The counts themselves are the first invalid indexes: DPLLs run from 0 to 5 and references
    // from 0 to 11.
    constexpr uint32_t kDpll = KVT_KA_NUM_DPLLS;
    constexpr uint32_t kRef = KVT_KA_NUM_REFS;
    uint32_t u = 0;
    int32_t i32 = 0;
    uint8_t buf[32] = {};
    const std::vector<Case> cases = {
        {"read of 5 bytes", [&](kvt_ParamsS *q) { return kvt_Read(q, nullptr, kvt_KaRegAddr(0x0700, 5), &u); }},
        {"read of 0 bytes", [&](kvt_ParamsS *q) { return kvt_Read(q, nullptr, kvt_KaRegAddr(0x0700, 0), &u); }},
        {"read buffer of 25 bytes", [&](kvt_ParamsS *q) { return kvt_ReadBuf(q, nullptr, kvt_KaRegAddr(0x0700, 1), buf, 25); },
         static_cast<kvt_StatusE>(KVT_SPI_ERR_COUNT)},
        {"mailbox id 2 entry 0", [&](kvt_ParamsS *q) { return kvt_DpllKaUpdateMailboxCopy(q, 2, 0); }},
        {"reference mailbox entry 12", [&](kvt_ParamsS *q) { return kvt_DpllKaUpdateMailboxCopy(q, KVT_MB_REF, kRef); }},
        {"DPLL mailbox entry 6", [&](kvt_ParamsS *q) { return kvt_DpllKaUpdateMailboxCopy(q, KVT_MB_DPLL, kDpll); }},
        {"mailbox read set-up, entry 12", [&](kvt_ParamsS *q) { return kvt_DpllKaSetupMailboxForRead(q, KVT_MB_REF, kRef); }},
        {"mailbox write set-up, entry 6", [&](kvt_ParamsS *q) { return kvt_DpllKaSetupMailboxForWrite(q, KVT_MB_DPLL, kDpll); }},
        {"semaphore of mailbox 2", [&](kvt_ParamsS *q) { return kvt_DpllKaGetMailBoxSemaphoreStatus(q, 2, &u); }},
        {"DPLL mailbox write, DPLL 6", [&](kvt_ParamsS *q) { return kvt_DpllKaDpllMbWrite(q, kDpll, 0, 1, 0, 0, "test"); }},
        {"sticky bits of ref 12", [&](kvt_ParamsS *q) { return kvt_DpllKaStickyReadMon(q, static_cast<int32_t>(kRef), &u); }},
        {"sticky bits of ref -2", [&](kvt_ParamsS *q) { return kvt_DpllKaStickyReadMon(q, -2, &u); }},
        {"detected frequency of ref 12", [&](kvt_ParamsS *q) { return kvt_RefKaFreqDetectedGet(q, kRef, &u); }},
        {"PWM mode of ref 12", [&](kvt_ParamsS *q) { return kvt_DpllKaInputPWMSet(q, kRef, 0); }},
        {"PWM mode get of ref 12", [&](kvt_ParamsS *q) { return kvt_DpllKaInputPWMGet(q, kRef, &u); }},
        {"sync pair of ref 12", [&](kvt_ParamsS *q) { return kvt_DpllKaSetRefSyncPair(q, kRef, 0); }},
        {"sync pair with sync 12", [&](kvt_ParamsS *q) { return kvt_DpllKaSetRefSyncPair(q, 0, kRef); }},
        {"current ref 12", [&](kvt_ParamsS *q) { return kvt_DpllKaCurrRefSet(q, static_cast<uint8_t>(kRef)); }},
        {"hitless switch to ref 12", [&](kvt_ParamsS *q) { return kvt_DpllKaSetActiveElecActionsInitial(q, kRef, -1); }},
        {"phase-step mask, HP output 8", [&](kvt_ParamsS *q) { return kvt_DpllKaPhaseStepMaskSet(q, KVT_OUTPUT_TYPE_HP, 8, 1); }},
        {"phase-step mask, GP output 2", [&](kvt_ParamsS *q) { return kvt_DpllKaPhaseStepMaskSet(q, KVT_OUTPUT_TYPE_GP, 2, 1); }},
        {"phase-step mask, output type 3", [&](kvt_ParamsS *q) { return kvt_DpllKaPhaseStepMaskSet(q, 3, 0, 1); }},
        {"time stamper output, HP 8", [&](kvt_ParamsS *q) { return kvt_DpllKaOutputThatDrivesTimeStamperSet(q, KVT_OUTPUT_TYPE_HP, 8); }},
        {"GP output mode, output 2", [&](kvt_ParamsS *q) { return kvt_DpllKaSetGpOutputMode(q, 2, 0); }, KVT_NOT_SUPPORTED},
        {"step-time mask, DPLL 6", [&](kvt_ParamsS *q) { return kvt_DpllKaSetLowToHighStepTimeMask(q, kDpll, 1); }},
        {"holdover ready, DPLL 6", [&](kvt_ParamsS *q) { return kvt_DpllKaGetHoldoverReady(q, kDpll, &i32); }},
        {"NCO holdover enable, DPLL 6", [&](kvt_ParamsS *q) { return kvt_DpllKaSetNCOHoldoverEnable(q, kDpll, 1); }},
        {"TIE removal, DPLL 6", [&](kvt_ParamsS *q) { return kvt_DpllKaRemoveTIEAccumulationNonHitless(q, kDpll); }},
        {"instance of DPLL 6: frequency", [&](kvt_ParamsS *q) { q->pllParams.pllId = kDpll; return kvt_DpllKaSetFreq(q, 1); }},
        {"instance of DPLL 6: phase step", [&](kvt_ParamsS *q) { q->pllParams.pllId = kDpll; return kvt_DpllKaOutputPhaseStepWrite(q, 1000, 0, 0); }},
        {"instance of DPLL ~0: mode", [&](kvt_ParamsS *q) { q->pllParams.pllId = 0xFFFFFFFF; return kvt_DpllKaModeSet(q, KVT_DPLL_MODE_NCO); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Some rows put a bad DPLL number into the instance itself, so it is set back before the
        // next row, which would otherwise be refused for the wrong reason.
        p->pllParams.pllId = 1;
        kvt_DpllSimLogClear();
        EXPECT_EQ(c.call(p), c.status);
        EXPECT_EQ(kvt_DpllSimLogCount(), 0u);
    }
    p->pllParams.pllId = 1;
}

/* The model's own checks of the bus: an access that straddles registers of
 * the register map, an access to a page another thread selected, and an open
 * that fails. The driver's own accesses raise neither flag. */
TEST_F(DpllKa, ModelFlagsStraddlingAndInterleavedAccessesAndFailsOpens)
{
    int32_t acc = 0;
    ASSERT_EQ(kvt_DpllKaAccuStepTimePhase1588HostRegGet(p, &acc), KVT_OK);
    EXPECT_EQ(kvt_DpllSimOverlapCount(), 0u);
    EXPECT_EQ(kvt_DpllSimInterleaveCount(), 0u);

    /* Four bytes from the middle of DPLL 0's host step register: the last two
     * belong to DPLL 1's. */
    uint8_t buf[4] = {};
    ASSERT_EQ(kvt_ReadBuf(p, nullptr, kvt_KaRegAddr(R::hostStepPhase(0) + 2, 1), buf, 4), KVT_OK);
    EXPECT_EQ(kvt_DpllSimOverlapCount(), 1u);
    kvt_DpllSimLogEntryS e{};
    // The newest entry is the data access just made; its page select lies before it.
    ASSERT_EQ(kvt_DpllSimLogGet(kvt_DpllSimLogCount() - 1, &e), KVT_OK);
    EXPECT_TRUE(e.overlap);
    EXPECT_FALSE(e.interleaved);

    /* This thread selects the page; another reads on it without its own select. */
    uint32_t v = 0;
    ASSERT_EQ(kvt_Read(p, nullptr, kvt_KaRegAddr(R::hostStepPhase(1), 1), &v), KVT_OK);
    ASSERT_EQ(kvt_DpllSimInterleaveCount(), 0u);
    std::thread other([] {
        // Goes straight to the bus backend, past the driver and its lock, with a descriptor of its
        // own. The driver would select the page again and so could not produce the case.
        const int fd = kvt_DpllSimBackend.open("/dev/spidev1.1");
        ASSERT_GE(fd, 0);
        const uint8_t tx[2] = {kvt_SpiCommandByte(true, 0x10), 0};
        uint8_t rx[2] = {};
        // Two bytes travel, the command byte and one byte of data.
        EXPECT_EQ(kvt_DpllSimBackend.transfer(fd, tx, rx, 2, KVT_SPI_SPEED_HZ, KVT_SPI_BITS_PER_WORD), 2);
        kvt_DpllSimBackend.close(fd);
    });
    other.join();
    EXPECT_EQ(kvt_DpllSimInterleaveCount(), 1u);
    ASSERT_EQ(kvt_DpllSimLogGet(kvt_DpllSimLogCount() - 1, &e), KVT_OK);
    EXPECT_TRUE(e.interleaved);
    EXPECT_FALSE(e.pageSelect);
    kvt_DpllSimLogEntryS select{};
    // The last three entries are this thread's page select, this thread's read and the other
    // thread's read, so the select is third from the end.
    ASSERT_EQ(kvt_DpllSimLogGet(kvt_DpllSimLogCount() - 3, &select), KVT_OK);
    EXPECT_TRUE(select.pageSelect);
    EXPECT_NE(select.thread, e.thread);

    /* An open that fails fails its access, with nothing on the bus; the next works. */
    kvt_DpllSimLogClear();
    // The failure reaches the read below, so the device is opened as part of the access and not
    // once at start-up. The second read makes its usual two transfers, select and data.
    kvt_DpllSimFailOpen(1);
    EXPECT_EQ(kvt_Read(p, nullptr, kvt_KaRegAddr(R::hostStepPhase(1), 1), &v),
              static_cast<kvt_StatusE>(KVT_SPI_ERR_OPEN));
    EXPECT_EQ(kvt_DpllSimLogCount(), 0u);
    EXPECT_EQ(kvt_Read(p, nullptr, kvt_KaRegAddr(R::hostStepPhase(1), 1), &v), KVT_OK);
    EXPECT_EQ(kvt_DpllSimLogCount(), 2u);
    kvt_DpllSimFaultsClear();
}

} // namespace

namespace {

/* One transfer putting bytes on the wire in this order at a device address
 * (the device core sends a buffer last byte first). */
void writeBytes(kvt_ParamsS *p, uint32_t addr, std::vector<uint8_t> bytes)
{
    // The core reverses the buffer when sending, so it is reversed here first and the two cancel
    // out. The bytes are taken by value, which leaves the caller's list alone.
    std::reverse(bytes.begin(), bytes.end());
    ASSERT_EQ(kvt_WriteBuf(p, nullptr, kvt_KaRegAddr(addr, 1), bytes.data(), static_cast<uint16_t>(bytes.size())),
              KVT_OK);
}

} // namespace

/* A host that waits instead of polling the semaphore: the device finished the
 * store in time, so the next entry's data written into the window afterwards
 * does not reach the first entry. Polled, the command still completes on its
 * busy reads as before. */
TEST_F(DpllKa, AMailboxStoreNotPolledCompletesAfterItsBusyTime)
{
    // Entry 3 is chosen with mask 1 << 3, its data put into the window and the store started with
    // command 1.
    writeBytes(p, R::REF_MB_MASK, {0x00, 0x08});
    writeBytes(p, R::REF_MB_FIRST, {0x11, 0x22, 0x33});
    writeBytes(p, R::REF_MB_SEM, {0x01});
    // Two milliseconds pass without a read of the semaphore, so the store must finish by time
    // alone. If it were still pending, the data for entry 4 written next would end up in entry 3.
    kvt_VirtualTimeAdvance(&vt, 2000000);
    writeBytes(p, R::REF_MB_MASK, {0x00, 0x10});
    writeBytes(p, R::REF_MB_FIRST, {0x44, 0x55, 0x66});
    std::array<uint8_t, 3> entry3{};
    // Looks into the stored entry of the model directly. Loading it through the mailbox would
    // overwrite the window and hide the effect under test.
    ASSERT_EQ(kvt_DpllSimMbEntryPeek(0, 3, R::REF_MB_FIRST, entry3.data(), 3), KVT_OK);
    EXPECT_EQ(entry3, (std::array<uint8_t, 3>{0x11, 0x22, 0x33}));
    uint32_t sem = 99;
    ASSERT_EQ(kvt_Read(p, nullptr, kvt_KaRegAddr(R::REF_MB_SEM, 1), &sem), KVT_OK);
    EXPECT_EQ(sem, 0u);

    /* Less than the busy time: busy until read. */
    writeBytes(p, R::REF_MB_SEM, {0x01});
    // No time has passed since this store began, so the first read still finds it busy. Being read
    // is what completes it, and the second read gives 0.
    ASSERT_EQ(kvt_Read(p, nullptr, kvt_KaRegAddr(R::REF_MB_SEM, 1), &sem), KVT_OK);
    EXPECT_EQ(sem, 1u);
    ASSERT_EQ(kvt_Read(p, nullptr, kvt_KaRegAddr(R::REF_MB_SEM, 1), &sem), KVT_OK);
    EXPECT_EQ(sem, 0u);
    std::array<uint8_t, 3> entry4{};
    ASSERT_EQ(kvt_DpllSimMbEntryPeek(0, 4, R::REF_MB_FIRST, entry4.data(), 3), KVT_OK);
    EXPECT_EQ(entry4, (std::array<uint8_t, 3>{0x44, 0x55, 0x66}));
}

/* The time source stepping back (a host clock step) neither freezes the
 * model nor moves its time of day back: it carries on from the new reading. */
TEST_F(DpllKa, ATimeSourceSteppedBackDoesNotFreezeTheModel)
{
    kvt_DpllSimDpllStateS before{};
    ASSERT_EQ(kvt_DpllSimDpllStateGet(1, &before), KVT_OK);
    kvt_VirtualTimeSet(&vt, 900 * KVT_NS_PER_SEC);
    // Lets the model see the jump from 1000 s to 900 s and take 900 s as its new base. Without
    // this call it would first look at 903 s, and the three seconds could not be told from the
    // jump.
    kvt_DpllSimAdvance();
    kvt_VirtualTimeAdvance(&vt, 3 * KVT_NS_PER_SEC);
    kvt_DpllSimAdvance();
    kvt_DpllSimDpllStateS after{};
    ASSERT_EQ(kvt_DpllSimDpllStateGet(1, &after), KVT_OK);
    EXPECT_NEAR(static_cast<double>(after.todNs - before.todNs), 3e9, 1e6);

    /* A phase step under way still takes its time after the step back. */
    kvt_DpllSimStop();
    kvt_DpllSimConfigS cfg{};
    kvt_DpllSimConfigStructInit(&cfg);
    cfg.timeSource = kvt_TimeSourceVirtual(&vt);
    cfg.phaseStepNs = KVT_NS_PER_SEC / 10;
    ASSERT_EQ(kvt_DpllSimStart(&cfg), KVT_OK);
    ASSERT_EQ(kvt_DpllKaPhaseStepMaskSet(p, KVT_OUTPUT_TYPE_HP, 5, 1), KVT_OK);
    ASSERT_EQ(kvt_DpllKaOutputThatDrivesTimeStamperSet(p, KVT_OUTPUT_TYPE_HP, 5), KVT_OK);
    ASSERT_EQ(kvt_DpllKaOutputPhaseStepWrite(p, 1000, 0, 0), KVT_OK);
    // The step has 100 ms to run when the clock jumps back by ten seconds. Its end must move with
    // the clock, or the step would stay active for ten seconds more.
    kvt_VirtualTimeAdvance(&vt, -10 * KVT_NS_PER_SEC);
    kvt_DpllSimAdvance();
    kvt_DpllSimDpllStateS state{};
    ASSERT_EQ(kvt_DpllSimDpllStateGet(1, &state), KVT_OK);
    EXPECT_TRUE(state.stepActive);
    kvt_VirtualTimeAdvance(&vt, KVT_NS_PER_SEC / 5);
    kvt_DpllSimAdvance();
    ASSERT_EQ(kvt_DpllSimDpllStateGet(1, &state), KVT_OK);
    EXPECT_FALSE(state.stepActive);
    // The step is counted once, neither lost nor finished twice by the jump.
    EXPECT_EQ(state.phaseSteps, 1u);
}
