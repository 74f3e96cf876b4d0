/* Test helpers of the port, stream and stream timer tests: a node with one
 * clock made by the clock module, a recording event callback, create
 * records with usable addresses, and a recorder of the work the stream
 * timers hand to other modules. */
#ifndef KVT_TEST_PTP_PORT_H
#define KVT_TEST_PTP_PORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kvt_PtpAddr.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpNode.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpStream.h"
#include "kvt_PtpStreamTimer.h"
#include "kvt_PtpTimer.h"
#include "kvt_TestPtpNode.h"
#include "kvt_Trace.h"

/* ---- Events ---------------------------------------------------------------------------------- */

/* One event as the tests look at it: the id and the fields of the port and
 * stream records. */
struct kvt_TestEvent {
    uint32_t id = 0;
    /* The all-ones default marks a field the event does not carry; a KVT_PTP_EVENT_SQUELCH record,
       for example, keeps it here and fills clockHandle and value instead. */
    uint32_t handle = 0xFFFFFFFFu; /* port or stream handle */
    void *extData = nullptr;
    uint32_t isVirtual = 0;
    kvt_PtpPortAddressS localAddr{};
    uint32_t clockHandle = 0xFFFFFFFFu;
    uint32_t portHandle = 0xFFFFFFFFu;
    /* Which one it holds depends on id: squelch, error type of a rejected contract, direction of a
       grant or expiry. For KVT_PTP_EVENT_MSG_INTERVAL the message type lands here and messageType
       below stays 0xFFFFFFFF. */
    uint32_t value = 0; /* squelch, message type, error type, direction */
    uint32_t messageType = 0xFFFFFFFFu;
    int8_t prevInterval = 0;
    int8_t newInterval = 0;
    kvt_PtpStreamCreateS streamConfig{};
};

/* Process-wide recorder of the clock's events. The callback signature has no user pointer, so
   callback() reaches the object through instance(). Its contents outlive a test, which is why the
   fixture's SetUp() clears them. */
class kvt_TestEvents {
public:
    static kvt_TestEvents &instance()
    {
        static kvt_TestEvents events;
        return events;
    }

    /* What the application answers in event 5: applied to the writable copy. */
    void (*streamCreateAnswer)(kvt_PtpStreamCreateS *) = nullptr;

    static void callback(kvt_PtpEventE eventId, void *data) { instance().record(eventId, data); }

    void clear()
    {
        std::lock_guard<std::mutex> l(lock_);
        events_.clear();
    }
    /* A copy made under the lock, so the caller can walk it while further events arrive. */
    std::vector<kvt_TestEvent> all()
    {
        std::lock_guard<std::mutex> l(lock_);
        return events_;
    }
    /* Events of one id in arrival order; an empty vector means that none has been recorded since
       the last clear(). */
    std::vector<kvt_TestEvent> of(uint32_t id)
    {
        std::lock_guard<std::mutex> l(lock_);
        std::vector<kvt_TestEvent> out;
        for (const kvt_TestEvent &e : events_)
            if (e.id == id)
                out.push_back(e);
        return out;
    }
    /* The ids in arrival order, only of the given ids. */
    std::vector<uint32_t> order(std::initializer_list<uint32_t> ids)
    {
        std::lock_guard<std::mutex> l(lock_);
        std::vector<uint32_t> out;
        /* Events drive the outer loop, so the result follows arrival and not the order of ids:
           recorded 7, 5, 9, 7 with ids {5, 7} gives 7, 5, 7. An id listed twice would be returned
           twice per event. */
        for (const kvt_TestEvent &e : events_)
            for (uint32_t id : ids)
                if (e.id == id)
                    out.push_back(e.id);
        return out;
    }

private:
    void record(kvt_PtpEventE eventId, void *data)
    {
        /* The record is built in a local without the lock; lock_ is taken just for the append at
           the end. */
        kvt_TestEvent e;
        e.id = eventId;
        switch (eventId) {
        /* Create and delete of a port deliver the same record type, so one branch reads both; id
           tells them apart. */
        case KVT_PTP_EVENT_PORT_DELETE:
        case KVT_PTP_EVENT_PORT_CREATE: {
            const auto *r = static_cast<const kvt_PtpPortEventS *>(data);
            e.handle = r->portHandle;
            e.extData = r->extData;
            e.localAddr = r->localAddr;
            e.isVirtual = r->isVirtual;
            break;
        }
        case KVT_PTP_EVENT_STREAM_CREATE: {
            /* Not const, unlike the other records: the answer hook may write to the stream
               configuration behind it. */
            auto *r = static_cast<kvt_PtpEventStreamCreateS *>(data);
            e.handle = r->streamHandle;
            e.clockHandle = r->clockHandle;
            e.portHandle = r->portHandle;
            e.extData = r->portExtData;
            e.localAddr = r->localAddr;
            /* Copied before the answer hook runs, so the test sees the values that were offered,
               not those the hook put in their place. */
            e.streamConfig = *r->pStreamConfig;
            /* Called while lock_ is free, so a hook may itself query all(), of() or order(); with
               the non-recursive mutex held that would deadlock. The event being answered is not in
               the list yet. */
            if (streamCreateAnswer != nullptr)
                streamCreateAnswer(r->pStreamConfig);
            break;
        }
        case KVT_PTP_EVENT_STREAM_DELETE: {
            const auto *r = static_cast<const kvt_PtpEventStreamDeleteS *>(data);
            e.handle = r->streamHandle;
            e.clockHandle = r->clockHandle;
            e.extData = r->extData;
            e.streamConfig = r->streamConfig;
            break;
        }
        case KVT_PTP_EVENT_SQUELCH: {
            const auto *r = static_cast<const kvt_PtpEventSquelchS *>(data);
            e.clockHandle = r->clockHandle;
            e.value = r->squelch;
            break;
        }
        case KVT_PTP_EVENT_CONTRACT_REJECTED: {
            const auto *r = static_cast<const kvt_PtpEventContractRejectedS *>(data);
            e.handle = r->handle;
            e.value = r->errorType;
            e.messageType = r->messageType;
            break;
        }
        case KVT_PTP_EVENT_UNICAST_GRANT: {
            const auto *r = static_cast<const kvt_PtpEventUnicastGrantS *>(data);
            e.handle = r->streamHandle;
            e.value = r->direction;
            e.messageType = r->messageType;
            break;
        }
        case KVT_PTP_EVENT_CONTRACT_EXPIRED: {
            const auto *r = static_cast<const kvt_PtpEventContractExpiredS *>(data);
            e.handle = r->streamHandle;
            e.value = r->direction;
            e.messageType = r->messageType;
            break;
        }
        case KVT_PTP_EVENT_MSG_INTERVAL: {
            const auto *r = static_cast<const kvt_PtpEventMsgIntervalS *>(data);
            e.handle = r->streamHandle;
            e.value = r->messageType;
            e.prevInterval = r->prevLogInterval;
            e.newInterval = r->newLogInterval;
            break;
        }
        /* Other events are still appended with their id and default fields, so of() and order()
           can find them. */
        default:
            break;
        }
        std::lock_guard<std::mutex> l(lock_);
        events_.push_back(e);
    }

    std::mutex lock_;
    std::vector<kvt_TestEvent> events_;
};

/* Accepts each hardware command without looking at it, so the clock can be created with no
   hardware behind it. */
inline kvt_StatusE kvt_TestHwCmd(kvt_PtpHwCmdE, void *)
{
    return KVT_OK;
}

/* ---- Records ------------------------------------------------------------------------------------ */

inline kvt_PtpPortAddressS kvt_TestIpv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    kvt_PtpPortAddressS addr{};
    addr.networkProtocol = KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4;
    addr.addressLength = 4;
    addr.addressField[0] = a;
    addr.addressField[1] = b;
    addr.addressField[2] = c;
    addr.addressField[3] = d;
    return addr;
}

/* A port create record of the library defaults with the address
 * 10.0.0.<hostByte>. */
inline kvt_PtpPortCreateS kvt_TestPortRecord(uint8_t hostByte = 1)
{
    kvt_PtpPortCreateS pc;
    /* The defaults come first, since the record is uninitialised until this call; the fields a
       test needs are set on top of them. */
    kvt_PtpPortCreateStructInit(&pc);
    pc.clockHandle = 0;
    pc.localAddr = kvt_TestIpv4(10, 0, 0, hostByte);
    return pc;
}

/* A stream create record of the library defaults to 10.0.1.<hostByte>. */
inline kvt_PtpStreamCreateS kvt_TestStreamRecord(kvt_PtpPortHandleT portHandle, uint8_t hostByte = 1)
{
    kvt_PtpStreamCreateS sc;
    kvt_PtpStreamCreateStructInit(&sc);
    sc.portHandle = portHandle;
    /* Ports sit in 10.0.0.x and stream destinations in 10.0.1.x, so a destination differs from
       every such port address even when both host bytes are 1. */
    sc.destAddr = kvt_TestIpv4(10, 0, 1, hostByte);
    return sc;
}

/* ---- Node and clock ---------------------------------------------------------------------------------- */

/* A node with clock 0 made by kvt_PtpClockCreate (default E2E profile, the
 * recording event callback), for each test; everything is shut down after
 * it. The clock's timer processing is left as the clock create sets it. */
class kvt_TestPtpClockFixture : public ::testing::Test {
protected:
    kvt_PtpClockS *clock = nullptr;

    /* Changes of the clock record before the create. */
    virtual void clockRecordAdjust(kvt_PtpClockCreateS &) {}

    void SetUp() override
    {
        /* The skip returns from SetUp() at once. The test body is then not run, but TearDown() is,
           with created_ still false. */
        KVT_TEST_NEED_FIFO();
        kvt_TestEvents::instance().clear();
        kvt_TestEvents::instance().streamCreateAnswer = nullptr;
        ASSERT_EQ(kvt_PtpNodeCreate(), KVT_OK);
        kvt_PtpClockCreateS cc;
        memset(&cc, 0, sizeof(cc));
        kvt_PtpClockCreateStructInit(&cc);
        const uint8_t id[KVT_PTP_CLOCK_IDENTITY_LEN] = {0x00, 0x11, 0x22, 0xFF, 0xFE, 0x33, 0x44, 0x55};
        memcpy(cc.defaultDS.clockIdentity, id, sizeof(id));
        cc.hwCmdFn = kvt_TestHwCmd;
        cc.eventCallback = kvt_TestEvents::callback;
        /* Runs after the defaults above are in place, so an override can replace any of them. One
           that refills the whole record has to carry over the identity, the hardware function and
           the event callback, as kvt_TestProfileClockFixture does. */
        clockRecordAdjust(cc);
        kvt_PtpClockHandleT handle = 0xFFFFFFFFu;
        ASSERT_EQ(kvt_PtpClockCreate(&cc, &handle), KVT_OK);
        /* The record helpers, the lookup below and TearDown() all use clock handle 0 directly, so
           another handle ends the setup here. */
        ASSERT_EQ(handle, 0u);
        ASSERT_EQ(kvt_PtpClockDataGet(0, &clock), KVT_OK);
        /* Each ASSERT above returns on failure, so the flag is set only once the clock exists and
           its data pointer is known. */
        created_ = true;
    }

    void TearDown() override
    {
        /* The hook table is set without naming a clock, so recorders bound by one test would
           otherwise remain for the next. */
        kvt_PtpStreamTimerOpsSet(nullptr);
        if (created_) {
            kvt_PtpClockDeleteS del{KVT_TRUE, KVT_FALSE};
            /* EXPECT and not ASSERT, so that a failed delete still lets the shutdown below run. */
            EXPECT_EQ(kvt_PtpClockDelete(0, &del), KVT_OK);
        }
        kvt_PtpShutdown();
    }

    kvt_PtpPortHandleT portCreate(kvt_PtpPortCreateS pc)
    {
        kvt_PtpPortHandleT h = 0xFFFFFFFFu;
        /* ASSERT cannot be used in a function that returns a value. A failed create is reported
           here, the test goes on, and the returned handle keeps whatever the create left in it,
           starting from 0xFFFFFFFF. */
        EXPECT_EQ(kvt_PtpPortCreate(&pc, &h), KVT_OK);
        return h;
    }
    kvt_PtpPortHandleT portCreate(uint8_t hostByte = 1) { return portCreate(kvt_TestPortRecord(hostByte)); }

    kvt_PtpStreamHandleT streamCreate(kvt_PtpStreamCreateS sc)
    {
        kvt_PtpStreamHandleT h = 0xFFFFFFFFu;
        EXPECT_EQ(kvt_PtpStreamCreate(&sc, &h), KVT_OK);
        return h;
    }

    /* These lookups do not take the clock mutex; hold a Lock while reading or changing what they
       return if the clock's tasks may use it too. */
    kvt_PtpPortS *port(kvt_PtpPortHandleT h) { return kvt_PtpNodePortGet(h); }
    kvt_PtpStreamS *stream(kvt_PtpStreamHandleT h) { return kvt_PtpNodeStreamGet(h); }

    /* Holds the clock mutex for the enclosing scope. Keep that scope short when the test next
       waits for work that needs the same mutex. */
    struct Lock {
        explicit Lock(kvt_PtpClockS *c) : c_(c) { EXPECT_EQ(kvt_PtpClockMutexTake(c_), KVT_OK); }
        ~Lock() { kvt_PtpClockMutexGive(c_, KVT_OK); }
        kvt_PtpClockS *c_;
    };

private:
    bool created_ = false;
};

/* ---- What the stream timers hand over ------------------------------------------------------------------- */

struct kvt_TestTimerWork {
    /* Guards calls and stateChanges. count() and reset() take it themselves, so do not hold it
       when calling them; take it when reading stateChanges directly. */
    std::mutex lock;
    std::vector<std::pair<std::string, uint32_t>> calls; /* work name, stream handle */
    /* Not a recording but the answer the fmtHasBest hook gives; a test sets it to choose the
       branch. gmId does the same for c37238GrandmasterIdGet. */
    kvt_BooleanE fmtBest = KVT_FALSE;
    uint32_t gmId = 3;
    std::vector<std::pair<uint32_t, std::string>> stateChanges; /* new state, reason */

    static kvt_TestTimerWork &instance()
    {
        static kvt_TestTimerWork w;
        return w;
    }
    void add(const char *name, const kvt_PtpStreamS *s)
    {
        std::lock_guard<std::mutex> l(lock);
        /* A null stream is recorded under handle 0xFFFFFFFF, so count(name, 0xFFFFFFFF) finds such
           calls. */
        calls.emplace_back(name, s != nullptr ? s->handle : 0xFFFFFFFFu);
    }
    size_t count(const std::string &name, uint32_t handle)
    {
        std::lock_guard<std::mutex> l(lock);
        size_t n = 0;
        for (const auto &c : calls)
            if (c.first == name && c.second == handle)
                ++n;
        return n;
    }
    /* Clears the recordings and puts both answers back to their initial values, which must match
       the member initialisers. Hooks that are bound stay bound. */
    void reset()
    {
        std::lock_guard<std::mutex> l(lock);
        calls.clear();
        stateChanges.clear();
        fmtBest = KVT_FALSE;
        gmId = 3;
    }

    /* Binds recorders for every hook. */
    static void bind()
    {
        /* The lambdas capture nothing and go through instance(). The names they pass to add() are
           the strings tests give to count(), and some are shorter than the hook's name, such as
           "uniQuery" for unicastQueryInterval. */
        kvt_PtpStreamTimerOpsS h{};
        h.issueSync = [](kvt_PtpStreamS *s) { instance().add("issueSync", s); };
        h.issueAnnounce = [](kvt_PtpStreamS *s) { instance().add("issueAnnounce", s); };
        h.issueDelayReq = [](kvt_PtpStreamS *s) { instance().add("issueDelayReq", s); };
        h.issuePdelayReq = [](kvt_PtpStreamS *s) { instance().add("issuePdelayReq", s); };
        /* Only the stream is kept; the clock and the foreign port identity are dropped. */
        h.fmtDisqualifyForeignPort = [](kvt_PtpClockS *, kvt_PtpStreamS *s,
                                        const kvt_PtpPortIdentityS *) -> kvt_StatusE {
            instance().add("fmtDisqualify", s);
            return KVT_OK;
        };
        h.fmtEntryQualify = [](kvt_PtpStreamS *s) -> kvt_StatusE {
            instance().add("fmtQualify", s);
            return KVT_OK;
        };
        h.fmtHasBest = [](kvt_PtpClockS *) { return instance().fmtBest; };
        h.stopUnicastStream = [](kvt_PtpStreamS *s) { instance().add("stopUnicast", s); };
        h.unicastQueryInterval = [](kvt_PtpStreamS *s) { instance().add("uniQuery", s); };
        h.unicastOncePerSecond = [](kvt_PtpStreamS *s) { instance().add("uniOncePerSecond", s); };
        h.oncePerSecondChecks = [](kvt_PtpStreamS *s) { instance().add("oncePerSecond", s); };
        h.smpteTlvSendIfGm = [](kvt_PtpStreamS *s) { instance().add("smpteTlv", s); };
        h.stateToM1 = [](kvt_PtpStreamS *s) { instance().add("toM1", s); };
        h.stateToM2 = [](kvt_PtpStreamS *s) { instance().add("toM2", s); };
        h.stateToS0 = [](kvt_PtpStreamS *s) { instance().add("toS0", s); };
        /* Bypasses add(): the new state and reason go to stateChanges without the stream handle,
           and count() does not see them. */
        h.toStreamState = [](kvt_PtpStreamS *s, uint32_t state, const char *reason) {
            std::lock_guard<std::mutex> l(instance().lock);
            instance().stateChanges.emplace_back(state, reason);
            /* The hook stands in for the real transition, so it must store the state itself;
               otherwise later timer processing would still find the stream in its old state. */
            s->state = state;
        };
        h.c37238GrandmasterIdGet = [](kvt_PtpClockS *) { return instance().gmId; };
        kvt_PtpStreamTimerOpsSet(&h);
    }
};

#endif
