/* Test helpers of reference selection: a fake engine and board bound through
 * the service table (recorded calls, a tick the test moves, sleeps that only
 * count or block on request), and a fixture that sets up the tables without
 * or with "RefSelectTask". */
#ifndef KVT_TEST_REF_SELECT_H
#define KVT_TEST_REF_SELECT_H

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kvt.h"

/* Stands in for the engine and the board so that a test can drive reference selection one turn at
   a time. A single process-wide fake holds both the recorded calls and the answers to give; the
   bound hooks reach it through kvt_TestRefSelectFakeGet. The fixture rebuilds that fake for each
   test, binds the hooks, then sets up configuration, state and tables in that order. A test adds
   and updates streams, calls turn() and checks the fake's records or bestConnection(). */
struct kvt_TestRefSelectFake {
    /* Atomic because the tick hook reads it without taking the lock. */
    std::atomic<uint32_t> tick{1000};
    std::vector<uint32_t> delays;
    std::mutex lock;
    std::condition_variable cv;
    bool blockDelays = false;      /* sleeps wait until released */
    /* Number of sleeps waiting now, changed under the lock; a test can wait on cv for it to rise
       before it goes on. */
    uint32_t blockedNow = 0;
    /* engine */
    uint16_t activeRef = 0xFFFF;
    /* Answer of pkrActiveRefSet; any value but KVT_OK leaves activeRef as it was. */
    kvt_StatusE activeRefSetStatus = KVT_OK;
    uint32_t lockState = 0;
    uint32_t swMh = 0;
    std::vector<uint16_t> activeRefSets;
    std::vector<uint32_t> holdoverSets;
    kvt_StatusE serverValid = KVT_OK;
    uint32_t configId = EXAMPLE_PKR_DEFAULT_CONFIG_ID;
    std::vector<std::pair<uint16_t, uint32_t>> modeSwitches; /* server, configuration id */
    /* PTP engine */
    std::vector<std::pair<uint32_t, uint8_t>> ingress;
    std::vector<uint32_t> parentDefault;
    std::vector<std::pair<uint32_t, uint8_t>> parentExternal; /* clock, class */
    /* board */
    uint32_t ordinaryMaster = 0;
    uint32_t masterMode = 0;
    /* Given for every interface name, whatever the name is. */
    int16_t serverOfIf = -1;
    std::vector<std::pair<int32_t, uint32_t>> esmcTx;
    int esmcResult = 0;
    std::vector<std::string> masterRefs;
    int masterRefResult = 0;
    uint32_t reinits = 0;
    /* When false, linuxNameGet returns a null pointer for every interface. */
    bool knowsIfNames = true;
};

inline kvt_TestRefSelectFake *kvt_TestRefSelectFakeGet()
{
    static kvt_TestRefSelectFake *fake = nullptr;
    if (fake == nullptr) {
        /* Never deleted, so the hooks can still reach it while the process exits. */
        fake = new kvt_TestRefSelectFake();
    }
    return fake;
}

inline void kvt_TestRefSelectBind()
{
    /* The hooks capture nothing and fetch the fake on each call, so they need no rebinding when
       its contents are rebuilt. */
    exampleRefSelectOpsS ops{};
    ops.tickGet = [] { return kvt_TestRefSelectFakeGet()->tick.load(); };
    ops.delayMs = [](uint32_t ms) {
        kvt_TestRefSelectFake *f = kvt_TestRefSelectFakeGet();
        std::unique_lock<std::mutex> guard(f->lock);
        f->delays.push_back(ms);
        if (f->blockDelays) {
            /* The count rises before the notify, so a test woken by it sees this sleep as blocked.
               To release it, a test clears blockDelays under the lock and notifies cv; the
               predicate keeps a stray wake-up from ending the sleep early. */
            f->blockedNow++;
            f->cv.notify_all();
            f->cv.wait(guard, [f] { return !f->blockDelays; });
            f->blockedNow--;
        }
    };
    ops.pkrCurrActiveRefGet = [](void *, uint16_t *id) -> kvt_StatusE {
        *id = kvt_TestRefSelectFakeGet()->activeRef;
        return KVT_OK;
    };
    ops.pkrRefModeGet = [](void *, uint32_t *mode) -> kvt_StatusE {
        *mode = 0;
        return KVT_OK;
    };
    ops.pkrLockStatusGet = [](void *, uint32_t *state) -> kvt_StatusE {
        *state = kvt_TestRefSelectFakeGet()->lockState;
        return KVT_OK;
    };
    ops.pkrActiveRefSet = [](void *, uint16_t id) -> kvt_StatusE {
        kvt_TestRefSelectFake *f = kvt_TestRefSelectFakeGet();
        /* Recorded before the status is looked at, so refused attempts show up in activeRefSets
           too. */
        f->activeRefSets.push_back(id);
        if (f->activeRefSetStatus == KVT_OK) {
            f->activeRef = id;
        }
        return f->activeRefSetStatus;
    };
    ops.pkrCguStateGet = [](void *, exampleRefSelectCguStateS *s) -> kvt_StatusE {
        s->swMh = kvt_TestRefSelectFakeGet()->swMh;
        s->lockState = kvt_TestRefSelectFakeGet()->lockState;
        return KVT_OK;
    };
    ops.pkrHoldoverSet = [](void *, uint32_t on) -> kvt_StatusE {
        kvt_TestRefSelectFake *f = kvt_TestRefSelectFakeGet();
        f->holdoverSets.push_back(on);
        /* Later reads see the switch: on = 1 makes pkrCguStateGet report swMh 1 and lockState 8,
           and on = 0 makes it report 0 and 1. pkrLockStatusGet follows as well, as it reads the
           same lockState. */
        f->swMh = on;
        f->lockState = on ? 8u : 1u;
        return KVT_OK;
    };
    ops.pkrServerClkStreamValid = [](void *, uint16_t, uint32_t *valid) -> kvt_StatusE {
        *valid = 1;
        /* The valid word is 1 even when serverValid holds an error, so a test steers this answer
           through the status alone. */
        return kvt_TestRefSelectFakeGet()->serverValid;
    };
    ops.pkrServerStatusFlagsGet = [](void *, uint16_t) -> kvt_StatusE { return KVT_OK; };
    ops.pkrConfigIdGet = [] { return kvt_TestRefSelectFakeGet()->configId; };
    ops.pkrModeSwitch = [](void *, uint16_t server, uint32_t configId) -> kvt_StatusE {
        kvt_TestRefSelectFakeGet()->modeSwitches.emplace_back(server, configId);
        return KVT_OK;
    };
    ops.streamIngressClockClassSet = [](uint32_t stream, uint8_t cls) -> kvt_StatusE {
        kvt_TestRefSelectFakeGet()->ingress.emplace_back(stream, cls);
        return KVT_OK;
    };
    ops.clockParentDsDefault = [](uint32_t clock) -> kvt_StatusE {
        kvt_TestRefSelectFakeGet()->parentDefault.push_back(clock);
        return KVT_OK;
    };
    ops.clockExternalParentDsSet = [](uint32_t clock, const kvt_PtpBmcCompareDataS *d) -> kvt_StatusE {
        /* Of the comparison data only the clock class is kept, cut to 8 bits: class 6 on clock 0
           is recorded as (0, 6). */
        kvt_TestRefSelectFakeGet()->parentExternal.emplace_back(clock, static_cast<uint8_t>(d->clockClass));
        return KVT_OK;
    };
    ops.ordinaryMasterCheck = [](uint32_t) { return kvt_TestRefSelectFakeGet()->ordinaryMaster; };
    ops.masterModeCheck = [](uint32_t) { return kvt_TestRefSelectFakeGet()->masterMode; };
    ops.pkrServerIdFromIfName = [](const char *) { return kvt_TestRefSelectFakeGet()->serverOfIf; };
    ops.linuxNameGet = [](int32_t ifaceId) -> const char * {
        /* Static storage keeps the returned name valid after the hook returns, and one buffer for
           each thread keeps callers apart. The next call on the same thread overwrites it: after
           interface 3 ("eth3"), asking for 4 turns the same buffer into "eth4". */
        static thread_local char name[32];
        if (!kvt_TestRefSelectFakeGet()->knowsIfNames) {
            return nullptr;
        }
        std::snprintf(name, sizeof(name), "eth%d", ifaceId);
        return name;
    };
    ops.ntwkClockReinitialize = [] {
        kvt_TestRefSelectFakeGet()->reinits++;
        return 0;
    };
    ops.ntwkClockSetMasterReference = [](const char *name, uint8_t) {
        /* Stored as a string copy, so later reuse of the caller's name buffer does not change the
           record. The name must not be null. */
        kvt_TestRefSelectFakeGet()->masterRefs.emplace_back(name);
        return kvt_TestRefSelectFakeGet()->masterRefResult;
    };
    ops.esmcTxQlSet = [](int32_t ifaceId, uint32_t ql) {
        kvt_TestRefSelectFakeGet()->esmcTx.emplace_back(ifaceId, ql);
        return kvt_TestRefSelectFakeGet()->esmcResult;
    };
    exampleRefSelectOpsSet(&ops);
}

/* A fake device handle: reference selection only passes it on. */
inline void *kvt_TestRefSelectDevice()
{
    /* Static, so the handle is non-null and the same address on every call. */
    static int device;
    return &device;
}

/* Tables and configuration without the task. */
class kvt_TestRefSelect : public testing::Test {
protected:
    void SetUp() override
    {
        kvt_TestRefSelectFake *f = kvt_TestRefSelectFakeGet();
        /* Destroyed and built again at the same address, because the mutex, condition variable and
           atomic cannot be assigned. This puts every answer back to its default and empties the
           records. No other thread may be using the fake at this point. */
        f->~kvt_TestRefSelectFake();
        new (f) kvt_TestRefSelectFake();
        kvt_TestRefSelectBind();
        exampleRefSelectConfigS config{};
        ASSERT_EQ(exampleRefSelectAppStructInit(&config), KVT_OK);
        config.ntwkClockSelEn = 0;
        ASSERT_EQ(exampleRefSelectAppConfigSet(&config), KVT_OK);
        /* Uses the refresh rate from the defaults filled in above, so it has to come after
           exampleRefSelectAppStructInit. */
        exampleRefSelectStateReset(config.refreshRateMs);
        ASSERT_EQ(exampleRefSelectDbTableInit(), KVT_OK);
        ASSERT_EQ(exampleRefSelectNtwkClockTableInitLocked(), KVT_OK);
    }
    void TearDown() override
    {
        /* The stop comes before the hooks are unbound, so that whatever still runs during it finds
           them in place. */
        EXPECT_EQ(exampleRefSelectAppStop(), KVT_OK);
        exampleRefSelectOpsSet(nullptr);
    }
    kvt_TestRefSelectFake &fake() { return *kvt_TestRefSelectFakeGet(); }

    /* Reads the current configuration, lets edit change it and writes it back, so fields left
       alone keep their values. Takes a plain function pointer, so a lambda passed here cannot
       capture. A failed assertion leaves only this function, not the calling test. */
    static void configure(void (*edit)(exampleRefSelectConfigS &))
    {
        exampleRefSelectConfigS config{};
        ASSERT_EQ(exampleRefSelectAppConfigGet(&config), KVT_OK);
        edit(config);
        ASSERT_EQ(exampleRefSelectAppConfigSet(&config), KVT_OK);
    }

    /* A stream candidate: stream s on clock 0, connection s. */
    static kvt_StatusE addStream(int32_t s)
    {
        exampleRefSelectProtocolStreamAddS add{static_cast<uint32_t>(s), 0, static_cast<uint32_t>(s)};
        return exampleHandleProtocolStream(s, EXAMPLE_REF_SELECT_ACTION_ADD, sizeof(add),
                                           reinterpret_cast<const uint8_t *>(&add));
    }
    /* Comparison data of stream s: clock class, priority1, grandmaster byte,
     * local priority; valid word. */
    static kvt_StatusE updateStream(int32_t s, uint8_t clockClass, uint8_t priority1, uint8_t gm,
                                    uint8_t localPriority = 0, uint32_t valid = 1)
    {
        /* Priority2, accuracy and variance are the same for every stream, so two streams differ
           only in what the caller passes. Clock class and grandmaster go into all three data sets,
           priority1 only into bmcData, and localPriority only into the other two. */
        exampleRefSelectProtocolStreamS r{};
        r.streamId = static_cast<uint32_t>(s);
        r.clockId = 0;
        r.ptpDataValid = valid;
        r.bmcData.grandmasterPriority1 = priority1;
        r.bmcData.grandmasterPriority2 = 128;
        r.bmcData.clockClass = clockClass;
        r.bmcData.clockAccuracy = 0x21;
        r.bmcData.offsetScaledLogVariance = 0x4E5D;
        /* Every identity byte gets the value gm, so gm 1 and gm 2 give two different grandmasters
           and equal values give the same one. */
        std::memset(r.bmcData.grandmasterIdentity, gm, sizeof(r.bmcData.grandmasterIdentity));
        r.g8265p1Data.clockClass = clockClass;
        r.g8265p1Data.localPriority = localPriority;
        std::memset(r.g8265p1Data.grandmasterIdentity, gm, 8);
        r.g8275Data.clockClass = clockClass;
        r.g8275Data.localPriority = localPriority;
        r.g8275Data.grandmasterPriority2 = 128;
        std::memset(r.g8275Data.grandmasterIdentity, gm, 8);
        return exampleHandleProtocolStream(s, EXAMPLE_REF_SELECT_ACTION_UPDATE, sizeof(r),
                                           reinterpret_cast<const uint8_t *>(&r));
    }
    static exampleRefSelectMsgS wakeUp()
    {
        exampleRefSelectMsgS m{};
        m.type = EXAMPLE_REF_SELECT_MSG_CUSTOM; /* a turn without the wake-up pause */
        return m;
    }
    /* Runs the turn on the test's own thread, so its results can be checked as soon as this
       returns. */
    static void turn()
    {
        const exampleRefSelectMsgS m = wakeUp();
        exampleRefSelectTaskTurn(&m);
    }
    /* addStream uses the stream number as connection id, so the result can be compared directly
       with the number of the stream expected to win. */
    static int32_t bestConnection() { return exampleRefSelectState()->bestEntry.connectionId; }
};

#endif
