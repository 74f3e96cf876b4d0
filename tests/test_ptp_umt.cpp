/* Unicast master table: entries with their streams, the refusals that leave
 * the table and the streams as they were, parameters, the management
 * payload, the master comparison and the qualification. */
#include <gtest/gtest.h>

#include "kvt_PtpAcceptTbl.h"
#include "kvt_PtpArray.h"
#include "kvt_TestPtpUniNeg.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// Addresses 10.0.6.n. The same octets are written out in the payload tests, so the two must be
// changed together.
kvt_PtpPortAddressS master(uint8_t n)
{
    return kvt_TestIpv4(10, 0, 6, n);
}

class PtpUmt : public kvt_TestUniNegFixture {
protected:
    // A record with the initial defaults, where just the port and the master's address are set. It
    // checks with EXPECT because the ASSERT macros cannot be used in a function that returns a
    // value.
    kvt_PtpUmtEntryS record(uint8_t n)
    {
        kvt_PtpUmtEntryS e{};
        EXPECT_EQ(KVT_OK, kvt_PtpUmtEntryStructInit(&e));
        e.streamCreate.portHandle = ph;
        e.streamCreate.destAddr = master(n);
        return e;
    }
    // Hands back the status unchecked, so tests can use it for refusals too. The stream handle is
    // optional and may be left null.
    kvt_StatusE add(uint8_t n, kvt_PtpStreamHandleT *h = nullptr)
    {
        kvt_PtpUmtEntryS e = record(n);
        return kvt_PtpUmtEntryAdd(&e, h);
    }
    // Tries each possible handle and so counts the streams of the whole node, not just those of
    // the table. Comparing the count before and after a refused call shows a stream left behind.
    uint32_t streamCount()
    {
        uint32_t n = 0;
        for (uint32_t h = 0; h < KVT_PTP_MAX_STREAMS; ++h)
            if (kvt_PtpNodeStreamGet(h) != nullptr)
                ++n;
        return n;
    }
    // A reference to the port's live table, so each check sees its present state and not a copy.
    kvt_PtpUmtS &umt() { return p->unicastMasterTable; }
};

TEST_F(PtpUmt, StructInitDefaults)
{
    // Zeroed beforehand, so defaults other than zero, such as 127, 255 and 8, must come from the
    // init call.
    kvt_PtpUmtEntryS e{};
    ASSERT_EQ(KVT_OK, kvt_PtpUmtEntryStructInit(&e));
    EXPECT_EQ(KVT_TRUE, e.streamCreate.unicast);
    EXPECT_EQ(KVT_FALSE, e.entryConfig.reqAnnc);
    EXPECT_EQ(KVT_FALSE, e.entryConfig.reqTiming);
    for (int8_t i : e.entryConfig.maxLogInterval)
        EXPECT_EQ(127, i);
    EXPECT_EQ(KVT_TRUE, e.entryConfig.bmcaAllow);
    EXPECT_EQ(255, e.telecomConfig.localPriority);
    for (uint8_t t : e.telecomConfig.lossTimeout)
        EXPECT_EQ(8, t);
    // The message for a bad parameter goes to stderr. Each capture has to be ended by its Get call
    // before the next capture of that stream starts.
    CaptureStderr();
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpUmtEntryStructInit(nullptr));
    EXPECT_NE(std::string::npos, GetCapturedStderr().find("Invalid pointer: pEntry"));
}

TEST_F(PtpUmt, AddCreatesTheStreamAndTheDefaultProfileRequestsEveryService)
{
    // Starts at a value that is no valid handle, so an add that forgot to write it would be
    // noticed at the stream lookup.
    kvt_PtpStreamHandleT h = 0xFFFFFFFFu;
    ASSERT_EQ(KVT_OK, add(1, &h));
    kvt_PtpStreamS *s = stream(h);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(1u, umt().actualTableSize);
    kvt_PtpUmtTblEntryS *e = kvt_PtpUmtEntryOfStream(s);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(h, e->streamHandle);
    // The record asked for no service: its reqAnnc was false. The add has turned on the requests
    // the port needs. Delay_Resp and Pdelay_Resp exclude each other here and follow the port's
    // delay mechanism, while reqTiming stays as given.
    EXPECT_EQ(KVT_TRUE, e->reqAnnc);
    EXPECT_EQ(KVT_TRUE, e->reqSync);
    EXPECT_EQ(KVT_TRUE, e->reqDelayResp); /* E2E port */
    EXPECT_EQ(KVT_FALSE, e->reqPdelayResp);
    EXPECT_EQ(KVT_FALSE, e->reqTiming);
    EXPECT_EQ(KVT_TRUE, s->config.unicast);
    EXPECT_EQ(1u, kvt_TestEvents::instance().of(KVT_PTP_EVENT_STREAM_CREATE).size());
    uint16_t size = 0;
    EXPECT_EQ(KVT_OK, kvt_PtpUmtActualSizeGet(ph, &size));
    EXPECT_EQ(1u, size);
}

TEST_F(PtpUmt, DuplicateAddressIsRefusedAndLeavesOneEntry)
{
    ASSERT_EQ(KVT_OK, add(1));
    // Taken after the first add, so the comparison covers the refused call alone and shows that it
    // neither adds a stream nor deletes the one in use.
    const uint32_t streams = streamCount();
    CaptureStdout();
    EXPECT_EQ(KVT_TABLE_ENTRY_DUPLICATE, add(1));
    GetCapturedStdout();
    EXPECT_EQ(1u, umt().actualTableSize);
    EXPECT_EQ(streams, streamCount());
}

TEST_F(PtpUmt, FullTableRefusesBeforeTouchingAnything)
{
    for (uint8_t n = 1; n <= umt().maxTableSize; ++n)
        ASSERT_EQ(KVT_OK, add(n)) << static_cast<int>(n);
    const uint32_t streams = streamCount();
    // The number of live streams alone would not reveal a stream that was created and deleted
    // again; the count of create events does.
    const size_t created = kvt_TestEvents::instance().of(KVT_PTP_EVENT_STREAM_CREATE).size();
    CaptureStdout();
    // Address 200 lies beyond those used to fill the table, so the refusal is for lack of room and
    // not for a duplicate.
    EXPECT_EQ(KVT_TABLE_FULL, add(200));
    GetCapturedStdout();
    EXPECT_EQ(umt().maxTableSize, umt().actualTableSize);
    EXPECT_EQ(streams, streamCount());
    EXPECT_EQ(created, kvt_TestEvents::instance().of(KVT_PTP_EVENT_STREAM_CREATE).size());
}

TEST_F(PtpUmt, FailedStreamCreationLeavesNoEntry)
{
    /* Take every stream handle so that the entry's stream cannot be created. */
    std::vector<kvt_PtpStreamHandleT> taken;
    for (uint32_t i = 0; i < KVT_PTP_MAX_STREAMS; ++i) {
        kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph, 0);
        // Spreads the counter over the last two octets to give each stream its own address: i =
        // 300 becomes 10.7.1.44.
        sc.destAddr = kvt_TestIpv4(10, 7, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i));
        sc.unicast = KVT_TRUE;
        kvt_PtpStreamHandleT h = 0;
        if (kvt_PtpStreamCreate(&sc, &h) != KVT_OK)
            break;
        taken.push_back(h);
    }
    // Unless every handle is taken, the add below could find a free one and the test would not
    // reach the failure it is about.
    ASSERT_EQ(KVT_PTP_MAX_STREAMS, taken.size());
    CaptureStdout();
    CaptureStderr();
    EXPECT_NE(KVT_OK, add(1));
    GetCapturedStderr();
    GetCapturedStdout();
    EXPECT_EQ(0u, umt().actualTableSize);
    // Starts as true, so the check for false proves that the call wrote it.
    kvt_BooleanE found = KVT_TRUE;
    kvt_PtpUmtTblEntryS *e = nullptr;
    const kvt_PtpPortAddressS m1 = master(1);
    {
        Lock l(clock);
        // A missing address is a normal result: the status is KVT_OK, found is false, and the
        // pointer refers to an unused entry. Callers have to look at found, not at the status or
        // at a null pointer.
        EXPECT_EQ(KVT_OK, kvt_PtpUmtEntryFind(&umt(), &m1, &found, &e));
    }
    EXPECT_EQ(KVT_FALSE, found);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(KVT_FALSE, e->inUse);
    // With one handle free again the same add succeeds, so the failed attempt has left nothing
    // behind that blocks the address.
    EXPECT_EQ(KVT_OK, kvt_PtpStreamDelete(taken.back(), nullptr));
    EXPECT_EQ(KVT_OK, add(1));
    EXPECT_EQ(1u, umt().actualTableSize);
}

TEST_F(PtpUmt, BooleanChecksAreCombinedAndTimingForcesAnnounce)
{
    kvt_PtpUmtEntryS e = record(1);
    // Two fields are wrong at once and both messages are expected, so the checks must run to the
    // end instead of stopping at the first bad value.
    e.entryConfig.reqSync = 2;
    e.entryConfig.bmcaAllow = 7;
    CaptureStderr();
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpUmtEntryAdd(&e, nullptr));
    const std::string err = GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Invalid boolean value: pEntry->entryConfig.reqSync"));
    EXPECT_NE(std::string::npos, err.find("Invalid boolean value: pEntry->entryConfig.bmcaAllow"));
    EXPECT_EQ(0u, umt().actualTableSize);

    kvt_PtpUmtEntryS t = record(2);
    t.entryConfig.reqTiming = KVT_TRUE;
    CaptureStdout();
    EXPECT_EQ(KVT_OK, kvt_PtpUmtEntryAdd(&t, nullptr));
    GetCapturedStdout();
    // The add changes the caller's own record: reqAnnc was false by default and is switched on
    // because timing was requested. Code that reuses a record for another add takes this along.
    EXPECT_EQ(KVT_TRUE, t.entryConfig.reqAnnc);
}

TEST_F(PtpUmt, PortWithoutNegotiationRefusesTheAdd)
{
    {
        Lock l(clock);
        // The port is shared with the running clock, so its configuration is changed under the
        // lock, which is released before the add.
        p->config.unicastNegotiation.enabled = KVT_FALSE;
    }
    CaptureStdout();
    EXPECT_EQ(KVT_NOT_ALLOWED, add(1));
    GetCapturedStdout();
    EXPECT_EQ(0u, umt().actualTableSize);
}

// Entry and stream go together in both directions: removing the entry deletes its stream, and
// deleting the stream through the stream call takes the entry out.
TEST_F(PtpUmt, RemoveDeletesTheStreamAndStreamDeleteRemovesTheEntry)
{
    kvt_PtpStreamHandleT h1 = 0, h2 = 0;
    ASSERT_EQ(KVT_OK, add(1, &h1));
    ASSERT_EQ(KVT_OK, add(2, &h2));
    const kvt_PtpPortAddressS m1 = master(1);
    EXPECT_EQ(KVT_OK, kvt_PtpUmtEntryRemoveByAddr(ph, &m1));
    EXPECT_EQ(nullptr, stream(h1));
    EXPECT_EQ(1u, umt().actualTableSize);
    EXPECT_EQ(KVT_OK, kvt_PtpUmtEntryRemoveByAddr(ph, &m1)); /* not there: not an error */
    EXPECT_EQ(KVT_OK, kvt_PtpStreamDelete(h2, nullptr));
    EXPECT_EQ(0u, umt().actualTableSize);
    // Two fresh entries, because the table is empty at this point and removing all would otherwise
    // prove nothing.
    ASSERT_EQ(KVT_OK, add(3));
    ASSERT_EQ(KVT_OK, add(4));
    EXPECT_EQ(KVT_OK, kvt_PtpUmtEntryAllRemove(ph));
    EXPECT_EQ(0u, umt().actualTableSize);
}

TEST_F(PtpUmt, ExistingStreamOfTheAddressIsAdopted)
{
    kvt_PtpStreamCreateS sc = kvt_TestStreamRecord(ph, 0);
    sc.destAddr = master(9);
    sc.unicast = KVT_TRUE;
    // The stream exists before the table knows the address. The add must return this same handle
    // instead of refusing or creating a second stream to the same master.
    const kvt_PtpStreamHandleT existing = streamCreate(sc);
    kvt_PtpStreamHandleT h = 0;
    ASSERT_EQ(KVT_OK, add(9, &h));
    EXPECT_EQ(existing, h);
    EXPECT_NE(nullptr, kvt_PtpUmtEntryOfStream(stream(existing)));
}

TEST_F(PtpUmt, LookupOverPorts)
{
    kvt_PtpStreamHandleT h = 0;
    ASSERT_EQ(KVT_OK, add(5, &h));
    kvt_PtpUmtEntryS q{};
    // Only the address is set; the port is part of the answer. The rest of the query is zero, so
    // the reqSync seen below was filled in from the entry.
    q.streamCreate.destAddr = master(5);
    uint32_t portHandle = 0, streamHandle = 0;
    EXPECT_EQ(KVT_OK, kvt_PtpUmtEntryLookup(&q, &portHandle, &streamHandle));
    EXPECT_EQ(ph, portHandle);
    EXPECT_EQ(h, streamHandle);
    EXPECT_EQ(KVT_TRUE, q.entryConfig.reqSync);
    q.streamCreate.destAddr = master(6);
    // An address that is not in any table also gives KVT_OK. The two handles of 0xFFFFFFFF are the
    // sign that nothing was found, and they replace the values left from the first lookup.
    EXPECT_EQ(KVT_OK, kvt_PtpUmtEntryLookup(&q, &portHandle, &streamHandle));
    EXPECT_EQ(0xFFFFFFFFu, portHandle);
    EXPECT_EQ(0xFFFFFFFFu, streamHandle);
}

TEST_F(PtpUmt, ParametersSetAndGet)
{
    kvt_PtpStreamHandleT h = 0;
    ASSERT_EQ(KVT_OK, add(1, &h));
    // Points into the live table, so the checks below see what the setters stored without going
    // through the getters.
    kvt_PtpUmtTblEntryS *e = kvt_PtpUmtEntryOfStream(stream(h));
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(KVT_OK, kvt_PtpUmtEntryBmcaAllowSet(h, KVT_FALSE));
    EXPECT_EQ(KVT_FALSE, e->bmcaAllow);
    // Disallowing the entry in the configuration takes its stream out of the selection at once.
    EXPECT_EQ(KVT_FALSE, kvt_PtpFmtEntryQualifyUmt(stream(h)));
    CaptureStderr();
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpUmtEntryBmcaAllowSet(h, 2));
    EXPECT_NE(std::string::npos, GetCapturedStderr().find("Invalid boolean value: bmcaAllow"));
    EXPECT_EQ(KVT_OK, kvt_PtpUmtEntryMaxIntervalSet(h, KVT_PTP_V2_MSG_SYNC, -5));
    EXPECT_EQ(-5, e->maxLogInterval[KVT_PTP_UMT_IVL_SYNC]);
    // Delay_Req is a message the client sends itself, not a service with an interval in the entry,
    // so it is refused where Sync is accepted.
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpUmtEntryMaxIntervalSet(h, KVT_PTP_V2_MSG_DELAY_REQ, -5));
    EXPECT_EQ(KVT_OK, kvt_PtpUmtEntryLocalPrioritySet(h, 7));
    uint8_t prio = 0;
    EXPECT_EQ(KVT_OK, kvt_PtpUmtParamAccess(h, KVT_PTP_UMT_PARAM_LOCAL_PRIORITY, KVT_FALSE, &prio));
    EXPECT_EQ(7, prio);
    EXPECT_EQ(7, e->telecomConfig.localPriority);
    /* Loss time-out: lowers a running countdown above the new value only. */
    e->telecomData.basic.lossCountdown[0] = 8;
    // The countdown goes from 8 to 5 here. Setting 10 afterwards stores the new limit but leaves
    // the countdown at 5, so raising the time-out does not prolong a wait already under way.
    EXPECT_EQ(KVT_OK, kvt_PtpUmtEntrySyncTimeoutSet(h, 5));
    EXPECT_EQ(5, e->telecomData.basic.lossCountdown[0]);
    EXPECT_EQ(KVT_OK, kvt_PtpUmtEntrySyncTimeoutSet(h, 10));
    EXPECT_EQ(5, e->telecomData.basic.lossCountdown[0]);
    EXPECT_EQ(10, e->telecomConfig.lossTimeout[0]);
    EXPECT_EQ(KVT_OK, kvt_PtpUmtEntryPdelayFollowUpTimeoutSet(h, 3));
    // The loss time-outs share one array: index 0 belongs to Sync and index 5 to the Pdelay
    // follow-up.
    EXPECT_EQ(3, e->telecomConfig.lossTimeout[5]);
    /* Status and lock-out clear. */
    stream(h)->unicastData.lockoutSecRemaining = 40;
    kvt_PtpUmtEntryStatusS st{};
    EXPECT_EQ(KVT_OK, kvt_PtpUmtEntryStatusGet(h, &st));
    // The lock-out time is kept with the stream and not in the entry. The status call gathers it
    // from there, and the clear call resets it there.
    EXPECT_EQ(40u, st.lockoutSecRemaining);
    EXPECT_EQ(KVT_OK, kvt_PtpUmtEntryLockoutClear(h));
    EXPECT_EQ(0u, stream(h)->unicastData.lockoutSecRemaining);
    /* Without a telecom module: QL and wait-to-restore are not there. */
    EXPECT_EQ(KVT_NOT_SUPPORTED, kvt_PtpUmtEntryWtrStart(h, 10));
    /* Ids not valid for the direction. */
    CaptureStdout();
    uint32_t dummy = 0;
    // The third argument chooses the direction, true for set and false for get. The status can
    // only be read, bmcaAllow is not readable through this call, and 99 is no known id.
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpUmtParamAccess(h, KVT_PTP_UMT_PARAM_STATUS, KVT_TRUE, &dummy));
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpUmtParamAccess(h, KVT_PTP_UMT_PARAM_BMCA_ALLOW, KVT_FALSE, &dummy));
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpUmtParamAccess(h, 99, KVT_TRUE, &dummy));
    GetCapturedStdout();
    /* A stream without entry. */
    const kvt_PtpStreamHandleT plain = streamCreate(kvt_TestStreamRecord(ph, 3));
    CaptureStdout();
    EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpUmtEntryLocalPrioritySet(plain, 1));
    GetCapturedStdout();
    // A stream without an entry qualifies, although setting a parameter on it is an error: an
    // entry can exclude a stream, but its absence does not.
    EXPECT_EQ(KVT_TRUE, kvt_PtpFmtEntryQualifyUmt(stream(plain)));
    CaptureStderr();
    EXPECT_EQ(KVT_INVALID_POINTER, kvt_PtpUmtEntryStatusGet(h, nullptr));
    GetCapturedStderr();
}

TEST_F(PtpUmt, ManagementPayloadRoundTripAndMalformedInput)
{
    ASSERT_EQ(KVT_OK, add(1));
    ASSERT_EQ(KVT_OK, add(2));
    uint8_t buf[64];
    uint16_t len = 0;
    {
        Lock l(clock);
        // A negative interval shows that the signed value survives the single byte it is packed
        // into: -1 is 0xFF in the first byte.
        umt().logQueryInterval = -1;
        ASSERT_EQ(KVT_OK, kvt_PtpUmtTlvPack(&umt(), buf, sizeof buf, &len));
    }
    EXPECT_EQ(19, len);
    // One byte of interval, two of table size, then for each entry two bytes of protocol, two of
    // address length and the address itself, high byte first. That makes 3 + 2 * (2 + 2 + 4) = 19
    // bytes.
    const std::vector<uint8_t> golden = {0xFF, 0x00, 0x02, 0, 1, 0, 4, 10, 0, 6, 1, 0, 1, 0, 4, 10, 0, 6, 2};
    EXPECT_EQ(golden, std::vector<uint8_t>(buf, buf + len));
    {
        Lock l(clock);
        // One byte less than needed. The length must come back as 0, not as the 19 left from the
        // successful call.
        EXPECT_NE(KVT_OK, kvt_PtpUmtTlvPack(&umt(), buf, 18, &len));
        EXPECT_EQ(0, len);
    }
    kvt_PtpUmtS fresh{};
    ASSERT_EQ(KVT_OK, kvt_PtpUmtTlvUnpack(golden.data(), static_cast<uint16_t>(golden.size()), &fresh));
    EXPECT_EQ(2u, fresh.actualTableSize);
    EXPECT_EQ(-1, fresh.logQueryInterval);
    EXPECT_EQ(2, fresh.entries[1].address.addressField[3]);
    // Unpacking allocates the entries, and the caller has to release them even though this table
    // was never attached to a port.
    kvt_PtpUmtDestroy(&fresh);

    struct Row {
        const char *what;
        std::vector<uint8_t> bytes;
    };
    // Each row breaks one rule. In the length 17 row all 17 address bytes are present, so it is
    // the limit on the address length that refuses it and not a short buffer.
    const Row rows[] = {
        {"head cut", {0x00, 0x00}},
        {"tableSize beyond the bytes", {0x00, 0xFF, 0xFF, 0, 1, 0, 4, 1, 2, 3, 4}},
        {"address cut", {0x00, 0x00, 0x01, 0, 1, 0, 4, 1, 2}},
        {"addressLength 17", {0x00, 0x00, 0x01, 0, 1, 0, 17, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
        {"second address cut", {0x00, 0x00, 0x02, 0, 1, 0, 4, 1, 2, 3, 4, 0, 1, 0, 4, 1}},
    };
    for (const Row &r : rows) {
        std::vector<uint8_t> exact = r.bytes;
        kvt_PtpUmtS t{};
        CaptureStdout();
        EXPECT_EQ(KVT_DATA_ERROR, kvt_PtpUmtTlvUnpack(exact.data(), static_cast<uint16_t>(exact.size()), &t)) << r.what;
        GetCapturedStdout();
        // Nothing may remain after a failure, even when the first entry was complete and only the
        // second was cut.
        EXPECT_EQ(nullptr, t.entries) << r.what;
        kvt_PtpUmtDestroy(&t);
    }
}

TEST_F(PtpUmt, ReplaceKeepsStreamsOfAddressesStillThere)
{
    kvt_PtpStreamHandleT h1 = 0, h2 = 0;
    ASSERT_EQ(KVT_OK, add(1, &h1));
    ASSERT_EQ(KVT_OK, add(2, &h2));
    const std::vector<uint8_t> next = {0x01, 0x00, 0x02, 0, 1, 0, 4, 10, 0, 6, 2, 0, 1, 0, 4, 10, 0, 6, 3};
    kvt_PtpUmtS n{};
    ASSERT_EQ(KVT_OK, kvt_PtpUmtTlvUnpack(next.data(), static_cast<uint16_t>(next.size()), &n));
    {
        Lock l(clock);
        EXPECT_EQ(KVT_OK, kvt_PtpUmtReplace(p, &n));
    }
    // The unpacked table still belongs to the caller after the replacement. The port's table is
    // read further on, so it must not depend on these entries.
    kvt_PtpUmtDestroy(&n);
    EXPECT_EQ(nullptr, streamOf(master(1))); /* 10.0.6.1 gone with its stream */
    // Comparing pointers shows that the stream was kept and not deleted and created again.
    EXPECT_EQ(stream(h2), streamOf(master(2))); /* 10.0.6.2 kept, same stream */
    (void)h1;
    EXPECT_EQ(2u, umt().actualTableSize);
    EXPECT_EQ(1, umt().logQueryInterval);
    kvt_PtpUmtEntryS q{};
    q.streamCreate.destAddr = master(3);
    uint32_t ph2 = 0, sh3 = 0;
    kvt_PtpUmtEntryLookup(&q, &ph2, &sh3);
    // The lookup reports 0xFFFFFFFF when nothing is found, so any other value means the new master
    // has an entry with a stream.
    EXPECT_NE(0xFFFFFFFFu, sh3);

    /* A new table larger than the capacity is refused. */
    std::vector<uint8_t> big = {0x00, 0x00, 0x09};
    for (uint8_t i = 0; i < 9; ++i)
        big.insert(big.end(), {0, 1, 0, 4, 10, 0, 7, i});
    kvt_PtpUmtS b{};
    ASSERT_EQ(KVT_OK, kvt_PtpUmtTlvUnpack(big.data(), static_cast<uint16_t>(big.size()), &b));
    CaptureStdout();
    {
        Lock l(clock);
        EXPECT_EQ(KVT_PARAMETER_INVALID, kvt_PtpUmtReplace(p, &b));
    }
    GetCapturedStdout();
    kvt_PtpUmtDestroy(&b);
}

TEST_F(PtpUmt, TableLife)
{
    kvt_PtpUmtS t{};
    kvt_PtpUmtStructInit(&t);
    CaptureStdout();
    EXPECT_EQ(KVT_NOT_INITIALISED, kvt_PtpUmtInitCheck(&t));
    // Size 0 succeeds without allocating entries and does not count as initialised, so the
    // creation with 3 can follow. Once entries exist, another creation is refused until the table
    // is destroyed.
    EXPECT_EQ(KVT_OK, kvt_PtpUmtCreate(&t, 0));
    EXPECT_EQ(nullptr, t.entries);
    EXPECT_EQ(KVT_OK, kvt_PtpUmtCreate(&t, 3));
    EXPECT_EQ(KVT_MULTIPLE_INIT_ATTEMPT, kvt_PtpUmtCreate(&t, 3));
    GetCapturedStdout();
    EXPECT_EQ(3u, t.maxTableSize);
    kvt_PtpUmtDestroy(&t);
    EXPECT_EQ(nullptr, t.entries);
    EXPECT_EQ(0u, t.maxTableSize);
}

TEST_F(PtpUmt, CompareTable)
{
    struct Row {
        const char *name;
        kvt_PtpG8265p1BmcaDataS a, b;
        uint32_t usePriority;
        int result;
        const char *reason;
    };
    const kvt_PtpG8265p1BmcaDataS base{KVT_FALSE, {1, 1, 1, 1, 1, 1, 1, 1}, 84, 10, 1};
    // Each row starts from a copy of base and changes only what it is about, so the expected
    // reason can come from that change alone.
    auto with = [&](std::function<void(kvt_PtpG8265p1BmcaDataS &)> f) {
        kvt_PtpG8265p1BmcaDataS d = base;
        f(d);
        return d;
    };
    // The result is 1 when a is better and -1 when b is. PTSF counts against a master unless both
    // have it. The clockClass is compared only between different grandmasters: 80 beats 84 in the
    // third row, but is ignored in the fourth, where the identity is the same. Lower numbers win
    // for priority and stepsRemoved too.
    const std::vector<Row> rows = {
        {"equal", base, base, 0, 0, "equal"},
        {"PTSF on a", with([](auto &d) { d.ptsfMain = KVT_TRUE; }), base, 0, -1, "PTSF"},
        {"PTSF on both falls to clockClass",
         with([](auto &d) {
             d.ptsfMain = KVT_TRUE;
             d.grandmasterIdentity[0] = 2;
             d.clockClass = 80;
         }),
         with([](auto &d) { d.ptsfMain = KVT_TRUE; }), 0, 1, "clockClass"},
        {"same grandmaster skips clockClass", with([](auto &d) { d.clockClass = 80; }), base, 0, 0, "equal"},
        {"priority used", with([](auto &d) { d.localPriority = 20; }), base, 1, -1, "priority"},
        {"priority not used", with([](auto &d) { d.localPriority = 20; }), base, 0, 0, "equal"},
        {"stepsRemoved", with([](auto &d) { d.stepsRemoved = 0; }), base, 0, 1, "stepsRemoved"},
    };
    for (const Row &r : rows) {
        kvt_PtpUmtCmpCtlS ctl{r.usePriority, nullptr};
        EXPECT_EQ(r.result, kvt_PtpUmtEntryCompare(&r.a, &r.b, &ctl)) << r.name;
        EXPECT_STREQ(r.reason, ctl.reason) << r.name;
        // With the arguments exchanged the sign must turn round. Otherwise the chosen master would
        // depend on the order in which the entries are visited.
        EXPECT_EQ(-r.result, kvt_PtpUmtEntryCompare(&r.b, &r.a, &ctl)) << r.name;
    }
    kvt_PtpUmtCmpCtlS ctl{0, nullptr};
    // A present master beats a missing one, and two missing ones are equal, so a search can start
    // with a null best entry.
    EXPECT_EQ(1, kvt_PtpUmtEntryCompare(&base, nullptr, &ctl));
    EXPECT_STREQ("empty", ctl.reason);
    EXPECT_EQ(0, kvt_PtpUmtEntryCompare(nullptr, nullptr, &ctl));
    const kvt_PtpG8265p1BmcaDataS lowPrio = with([](auto &d) { d.localPriority = 1; });
    // Priority 1 beats 10 when the last argument is 1. With 0 the priority is left out and the two
    // are equal, since nothing else differs.
    EXPECT_EQ(1, kvt_PtpUmtEntryCompareUsePriority(&lowPrio, &base, 1));
    EXPECT_EQ(0, kvt_PtpUmtEntryCompareUsePriority(&lowPrio, &base, 0));
}

} // namespace
