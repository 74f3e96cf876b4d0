/* A clock of a given profile row for the profile tests: clock 0 made from
 * the row's create-record defaults (clockClass 248), one port of the row's
 * defaults whose transmissions are kept, and two streams of the row's
 * defaults, both LISTENING: s hears the far end, m sends. Packets reach the
 * clock through its receive entry as from a stream's far end. */
#ifndef KVT_TEST_PTP_PROFILE_CLOCK_H
#define KVT_TEST_PTP_PROFILE_CLOCK_H

#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "kvt_PtpClockTask.h"
#include "kvt_PtpProfiles.h"
#include "kvt_PtpRx.h"
#include "kvt_PtpStreamState.h"
#include "kvt_TestPtpPort.h"

class kvt_TestProfileClockFixture : public kvt_TestPtpClockFixture {
protected:
    using Bytes = std::vector<uint8_t>;

    kvt_PtpProfileE profile = KVT_PTP_PROFILE_DEFAULT_E2E;
    kvt_PtpPortS *p = nullptr;
    kvt_PtpStreamS *s = nullptr; /* hears the far end */
    kvt_PtpStreamS *m = nullptr; /* sends */
    uint16_t seq = 0;

    /* The clock, its port (portAdjust: last changes to the port record)
     * and its two streams. */
    void start(kvt_PtpProfileE pr, const std::function<void(kvt_PtpPortCreateS &)> &portAdjust = {})
    {
        profile = pr;
        sentClear();
        kvt_PtpProfilesRegister();
        started_ = true;
        kvt_TestPtpClockFixture::SetUp();
        if (HasFatalFailure())
            return;
        kvt_PtpPortCreateS pc{};
        ASSERT_EQ(KVT_OK, kvt_PtpProfilePortStructInit(profile, &pc));
        pc.clockHandle = 0;
        pc.localAddr = kvt_TestPortRecord(1).localAddr;
        pc.txMsgFn = txCapture;
        if (portAdjust)
            portAdjust(pc);
        const kvt_PtpPortHandleT ph = portCreate(pc);
        p = port(ph);
        ASSERT_NE(p, nullptr);
        s = stream(streamCreate(record(ph, 1)));
        m = stream(streamCreate(record(ph, 2)));
        ASSERT_NE(s, nullptr);
        ASSERT_NE(m, nullptr);
        Lock l(clock);
        kvt_PtpV2PortFaultCleared(p);
        for (kvt_PtpStreamS *st : {s, m}) {
            kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_IDLE, st, "TEST");
            kvt_PtpV2ToStreamState(KVT_PTP_STREAM_STATE_LISTENING, st, "TEST");
        }
    }

    kvt_PtpStreamCreateS record(kvt_PtpPortHandleT ph, uint8_t host)
    {
        kvt_PtpStreamCreateS sc{};
        EXPECT_EQ(KVT_OK, kvt_PtpProfileStreamStructInit(profile, &sc));
        sc.portHandle = ph;
        sc.destAddr = kvt_TestStreamRecord(ph, host).destAddr;
        return sc;
    }

    void clockRecordAdjust(kvt_PtpClockCreateS &cc) override
    {
        const kvt_PtpClockCreateS keep = cc;
        cc.defaultDS.clockQuality.clockClass = 248;
        ASSERT_EQ(KVT_OK, kvt_PtpProfileClockStructInit(profile, &cc));
        memcpy(cc.defaultDS.clockIdentity, keep.defaultDS.clockIdentity, sizeof cc.defaultDS.clockIdentity);
        cc.hwCmdFn = keep.hwCmdFn;
        cc.eventCallback = keep.eventCallback;
        cc.profile = profile;
        cc.defaultDS.clockQuality.clockClass = 248;
    }
    void SetUp() override {}
    void TearDown() override
    {
        if (started_)
            kvt_TestPtpClockFixture::TearDown();
        started_ = false;
    }

    /* Through the clock task's receive entry, from the far end of stream on (s by default). */
    void inject(const Bytes &b, kvt_PtpStreamS *on = nullptr)
    {
        if (on == nullptr)
            on = s;
        kvt_PtpTaskMsgS msg{};
        msg.type = KVT_PTP_TASK_MSG_RECV_PKT;
        msg.streamHandle = on->handle;
        msg.portHandle = p->handle;
        msg.srcAddr = on->config.destAddr;
        msg.destAddr = p->config.localAddr;
        ASSERT_LE(b.size(), sizeof msg.payload);
        memcpy(msg.payload, b.data(), b.size());
        msg.payloadLength = static_cast<uint16_t>(b.size());
        Lock l(clock);
        ASSERT_EQ(kvt_PtpTaskMsgRecvPkt(clock, &msg), KVT_OK);
    }

    /* The clock is its own parent and grandmaster. */
    void becomeGrandmaster()
    {
        Lock l(clock);
        clock->parentDS.parentPortIdentity.portNumber = 0;
        memcpy(clock->parentDS.parentPortIdentity.clockIdentity, clock->defaultDS.clockIdentity, 8);
        memcpy(clock->parentDS.grandmasterIdentity, clock->defaultDS.clockIdentity, 8);
        clock->gmSource = KVT_PTP_GM_SOURCE_LOCAL_CLOCK;
        clock->gmStream = nullptr;
    }

    /* ---- What the port sent ---- */
    static std::mutex &txLock()
    {
        static std::mutex l;
        return l;
    }
    static std::vector<Bytes> &txList()
    {
        static std::vector<Bytes> t;
        return t;
    }
    static kvt_StatusE txCapture(const uint8_t *buffer, uint16_t length, const kvt_PtpTxInfoS *)
    {
        std::lock_guard<std::mutex> l(txLock());
        txList().emplace_back(buffer, buffer + length);
        return KVT_OK;
    }
    static std::vector<Bytes> sentOf(uint8_t type)
    {
        std::lock_guard<std::mutex> l(txLock());
        std::vector<Bytes> out;
        for (const Bytes &f : txList())
            if (!f.empty() && (f[0] & 0x0F) == type)
                out.push_back(f);
        return out;
    }
    static void sentClear()
    {
        std::lock_guard<std::mutex> l(txLock());
        txList().clear();
    }

private:
    bool started_ = false;
};

#endif
