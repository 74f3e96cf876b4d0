/* Settings of a port after its creation: the virtual port's record and its
 * PTSF flag. Refusals leave the stored record byte-identical; an accepted
 * change reaches the best-master update (event 9), whose candidates carry
 * the virtual port while its PTSF is clear, with the values just set. */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "kvt_PtpClock.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpPortSettings.h"
#include "kvt_TestPtpPort.h"

namespace {

/* What the best-master updates offered: per event, the virtual candidates' records. */
std::mutex g_lock;
std::vector<std::vector<kvt_PtpBmcCompareDataS>> g_updates;

void onEvent(kvt_PtpEventE id, void *data)
{
    if (id != KVT_PTP_EVENT_BMCA_UPDATE)
        return;
    const auto *r = static_cast<const kvt_PtpEventBmcaUpdateS *>(data);
    std::vector<kvt_PtpBmcCompareDataS> virtuals;
    for (uint16_t i = 0; i < r->numCandidates && r->candidates != nullptr; i++)
        if (r->candidates[i].streamHandle == KVT_PTP_STREAM_HANDLE_NONE)
            virtuals.push_back(r->candidates[i].compareData);
    std::lock_guard<std::mutex> l(g_lock);
    g_updates.push_back(virtuals);
}

class PtpPortSettings : public kvt_TestPtpClockFixture {
protected:
    kvt_PtpPortHandleT vport = KVT_PTP_PORT_HANDLE_NONE;
    kvt_PtpPortHandleT plain = KVT_PTP_PORT_HANDLE_NONE;
    kvt_PtpVirtualPortCreateS created{};

    void clockRecordAdjust(kvt_PtpClockCreateS &cc) override { cc.eventCallback = onEvent; }

    void build()
    {
        {
            std::lock_guard<std::mutex> l(g_lock);
            g_updates.clear();
        }
        plain = portCreate(kvt_TestPortRecord(1));
        created.clockHandle = 0;
        ASSERT_EQ(kvt_PtpVirtualPortCreateStructInit(&created), KVT_OK);
        created.priority1 = 10;
        ASSERT_EQ(kvt_PtpVirtualPortCreate(&created, &vport), KVT_OK);
        std::lock_guard<std::mutex> l(g_lock);
        g_updates.clear();
    }

    kvt_PtpVirtualPortCreateS stored()
    {
        kvt_PtpVirtualPortCreateS v{};
        EXPECT_EQ(kvt_PtpVirtualPortConfigGet(vport, &v), KVT_OK);
        return v;
    }

    std::vector<std::vector<kvt_PtpBmcCompareDataS>> updates()
    {
        std::lock_guard<std::mutex> l(g_lock);
        return g_updates;
    }
};

TEST_F(PtpPortSettings, RefusalTableLeavesTheRecordAlone)
{
    build();
    const kvt_PtpVirtualPortCreateS before = stored();
    kvt_PtpVirtualPortCreateS zeroId = before;
    memset(zeroId.clockIdentity, 0, sizeof zeroId.clockIdentity);
    kvt_PtpVirtualPortCreateS onesId = before;
    memset(onesId.clockIdentity, 0xFF, sizeof onesId.clockIdentity);
    kvt_PtpVirtualPortCreateS badPtsf = before;
    badPtsf.ptsf = static_cast<kvt_BooleanE>(2);
    kvt_PtpVirtualPortCreateS badTimeSet = before;
    badTimeSet.timeSet = static_cast<kvt_BooleanE>(7);
    kvt_PtpVirtualPortCreateS out{};
    kvt_PtpPortS *obj = reinterpret_cast<kvt_PtpPortS *>(1);

    struct Case {
        const char *what;
        kvt_StatusE got;
        kvt_StatusE want;
    };
    const Case cases[] = {
        {"data get, handle 4", kvt_PtpVirtualPortDataGet(4, &obj), KVT_PARAMETER_INVALID},
        {"data get, empty slot", kvt_PtpVirtualPortDataGet(3, &obj), KVT_PARAMETER_INVALID},
        {"data get, ordinary port", kvt_PtpVirtualPortDataGet(plain, &obj), KVT_PARAMETER_INVALID},
        {"data get, NULL", kvt_PtpVirtualPortDataGet(vport, nullptr), KVT_INVALID_POINTER},
        {"config get, ordinary port", kvt_PtpVirtualPortConfigGet(plain, &out), KVT_PARAMETER_INVALID},
        {"config get, NULL", kvt_PtpVirtualPortConfigGet(vport, nullptr), KVT_INVALID_POINTER},
        {"config get, handle 0xFFFFFFFF", kvt_PtpVirtualPortConfigGet(0xFFFFFFFFu, &out), KVT_PARAMETER_INVALID},
        {"config set, NULL", kvt_PtpVirtualPortConfigSet(vport, nullptr), KVT_INVALID_POINTER},
        {"config set, ordinary port", kvt_PtpVirtualPortConfigSet(plain, &before), KVT_PARAMETER_INVALID},
        {"config set, handle 9", kvt_PtpVirtualPortConfigSet(9, &before), KVT_PARAMETER_INVALID},
        {"config set, zero identity", kvt_PtpVirtualPortConfigSet(vport, &zeroId), ClockIdentityCheck(zeroId.clockIdentity)},
        {"config set, all-ones identity", kvt_PtpVirtualPortConfigSet(vport, &onesId),
         ClockIdentityCheck(onesId.clockIdentity)},
        {"config set, ptsf 2", kvt_PtpVirtualPortConfigSet(vport, &badPtsf), KVT_PARAMETER_INVALID},
        {"config set, timeSet 7", kvt_PtpVirtualPortConfigSet(vport, &badTimeSet), KVT_PARAMETER_INVALID},
        {"ptsf 2", kvt_PtpVirtualPortPtsfSet(vport, static_cast<kvt_BooleanE>(2)), KVT_PARAMETER_INVALID},
        {"ptsf, ordinary port", kvt_PtpVirtualPortPtsfSet(plain, KVT_FALSE), KVT_PARAMETER_INVALID},
        {"ptsf, empty slot", kvt_PtpVirtualPortPtsfSet(3, KVT_FALSE), KVT_PARAMETER_INVALID},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_NE(ClockIdentityCheck(zeroId.clockIdentity), KVT_OK);
    EXPECT_EQ(obj, nullptr) << "a refused lookup leaves NULL";
    const kvt_PtpVirtualPortCreateS after = stored();
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    for (const auto &u : updates())
        EXPECT_TRUE(u.empty()) << "only the BMCA update timer's own updates: the PTSF is still raised";

    kvt_PtpPortS *vp = nullptr;
    ASSERT_EQ(kvt_PtpVirtualPortDataGet(vport, &vp), KVT_OK);
    ASSERT_NE(vp, nullptr);
    EXPECT_EQ(vp->isVirtual, KVT_TRUE);
    EXPECT_EQ(vp->handle, vport);
    EXPECT_EQ(kvt_PtpVirtualPortDataGet(plain, &vp), KVT_PARAMETER_INVALID);
    EXPECT_EQ(vp, nullptr);
}

/* The record set is what the next best-master update offers for the
 * virtual port; its clockHandle and portNumber stay the port's. PTSF raised
 * takes it out of the candidates; cleared puts it back. */
TEST_F(PtpPortSettings, ChangesReachTheBestMasterUpdate)
{
    build();
    kvt_PtpVirtualPortCreateS v = stored();
    EXPECT_EQ(v.priority1, 10);
    EXPECT_NE(v.portNumber, 0u);
    const uint16_t portNumber = v.portNumber;
    v.ptsf = KVT_FALSE;
    v.priority1 = 3;
    v.priority2 = 4;
    v.clockQuality.clockClass = 6;
    v.stepsRemoved = 2;
    v.timeSet = KVT_TRUE;
    v.portNumber = 77;
    v.clockHandle = 5;
    ASSERT_EQ(kvt_PtpVirtualPortConfigSet(vport, &v), KVT_OK);
    const kvt_PtpVirtualPortCreateS now = stored();
    EXPECT_EQ(now.portNumber, portNumber);
    EXPECT_EQ(now.clockHandle, 0u);
    EXPECT_EQ(now.priority1, 3);
    EXPECT_EQ(now.timeSet, KVT_TRUE);

    /* The last update after each change (the clock's BMCA update timer may
     * add its own, with the same view). */
    auto u = updates();
    ASSERT_FALSE(u.empty());
    ASSERT_EQ(u.back().size(), 1u) << "the virtual port is a candidate while its PTSF is clear";
    EXPECT_EQ(u.back()[0].grandmasterPriority1, 3);
    EXPECT_EQ(u.back()[0].grandmasterPriority2, 4);
    EXPECT_EQ(u.back()[0].clockClass & 0xFFu, 6u);
    size_t seen = u.size();

    ASSERT_EQ(kvt_PtpVirtualPortPtsfSet(vport, KVT_TRUE), KVT_OK);
    EXPECT_EQ(stored().ptsf, KVT_TRUE);
    u = updates();
    ASSERT_GT(u.size(), seen);
    EXPECT_TRUE(u.back().empty()) << "PTSF raised: not a candidate";
    seen = u.size();

    ASSERT_EQ(kvt_PtpVirtualPortPtsfSet(vport, KVT_FALSE), KVT_OK);
    u = updates();
    ASSERT_GT(u.size(), seen);
    EXPECT_EQ(u.back().size(), 1u);
}

} // namespace
