/* IEC 61850-9-3, IEC 62439-3, AES67 and IEEE 1588-2019 default profiles. */
#include "kvt_PtpIecAes67.h"

#include <cstdio>

#include "kvt_Error.h"
#include "kvt_PtpMsg.h"
#include "kvt_PtpPort.h"
#include "kvt_PtpProfileIntervals.h"
#include "kvt_PtpShowOut.h"

namespace {

// Supplies the hook rows of six PTP profiles: descriptive information, record defaults and message
// interval limits. kvt_PtpIecAes67Register builds each row with kvt_PtpIecAes67ProfileRow and
// hands it to the engine, which from then on calls the functions through it. Those functions are
// thin wrappers that pass a profile's constants to a shared helper, so a profile's behaviour lies
// mostly in its tables and arguments. Stream defaults and interval tables have to agree, or a
// freshly initialised stream would fail its own profile's check.
constexpr const char *IEC_SOURCE = "IEC standards may be obtained from the IEC Webstore, https://webstore.iec.ch";
constexpr const char *HA_TEXT = "IEC 62439-3 Precision Time Protocol profile for High-availability Automation Networks";
constexpr const char *HA_ORG = "IEC Technical Committee SC65C Working Group 15";
constexpr const char *IEEE_ORG =
    "This profile is specified by the Precise Networked Clock Synchronization Working Group of the IM/ST Committee.";
constexpr const char *IEEE_SOURCE = "IEEE Std 1588-2019 may be obtained from the IEEE Standards Association, "
                                    "https://standards.ieee.org";

constexpr kvt_PtpProfileInfoS INFO_61850 = {
    "IEC/IEEE 61850-9-3 Precision time protocol profile for power utility automation", "Version 1.0",
    {0x00, 0x0C, 0xCD, 0x00, 0x01, 0x00}, "IEC Technical Committee 57 Working Group 10", IEC_SOURCE};
constexpr kvt_PtpProfileInfoS INFO_62439_L2 = {HA_TEXT, "Version 1.0", {0x00, 0x15, 0x4E, 0x00, 0x01, 0x80}, HA_ORG,
                                               IEC_SOURCE};
// Differs from the L2 record only in the last identity byte, so a display of the texts alone does
// not tell the two apart.
constexpr kvt_PtpProfileInfoS INFO_62439_L3 = {HA_TEXT, "Version 1.0", {0x00, 0x15, 0x4E, 0x00, 0x01, 0x40}, HA_ORG,
                                               IEC_SOURCE};
constexpr kvt_PtpProfileInfoS INFO_AES67 = {
    "PTP profile for media applications", "Version 1.0", {0x00, 0x0B, 0x5E, 0x00, 0x01, 0x00},
    "This profile is specified by the AES Standards Committee.",
    "AES standards may be obtained from the Audio Engineering Society, https://www.aes.org/standards"};
constexpr kvt_PtpProfileInfoS INFO_2019_E2E = {
    "Default PTP profile for use with the delay request-response mechanism.", "Version 1.0",
    {0x00, 0x1B, 0x19, 0x01, 0x01, 0x00}, IEEE_ORG, IEEE_SOURCE};
constexpr kvt_PtpProfileInfoS INFO_2019_P2P = {"Default PTP profile for use with the peer delay mechanism.",
                                               "Version 1.0", {0x00, 0x1B, 0x19, 0x02, 0x01, 0x00}, IEEE_ORG,
                                               IEEE_SOURCE};

// Hands out the address of info, not a copy. info must therefore be one of the constants above,
// which live as long as the program; a temporary would leave the caller with a dangling pointer.
kvt_StatusE infoOut(const kvt_PtpProfileInfoS **profileInfo, const kvt_PtpProfileInfoS &info)
{
    KVT_CHECK_POINTER(profileInfo);
    *profileInfo = &info;
    return KVT_OK;
}

/* The interval tables: {checked, min, max, value written}. */
constexpr kvt_PtpIntervalRuleS ZERO_ONLY = kvt_PtpIntervalRange(0, 0, 0);

// One writable record per table, so that the profiles do not share rates. They are at namespace
// scope because the constexpr tables below store their addresses, and only objects of static
// storage duration have an address usable in a constant.
kvt_PtpIntervalRatesS rates61850;
kvt_PtpIntervalRatesS rates62439L2;
kvt_PtpIntervalRatesS rates62439L3;
kvt_PtpIntervalRatesS ratesAes67;

// Builds the table shared by the two peer delay profiles, in which sync, announce and both peer
// delay messages accept only 0, one message per second. The texts are printf formats: error takes
// the message name and the rejected interval, warning also the replacement, so new texts must keep
// these conversions in this order.
constexpr kvt_PtpIntervalTableS intervals61850Like(const char *error, const char *warning,
                                                   kvt_PtpIntervalRatesS *peerRates)
{
    // Message types not assigned below keep the value-initialised rule; delay request and response
    // are among them here.
    kvt_PtpIntervalTableS t{};
    t.rule[KVT_PTP_V2_MSG_SYNC] = ZERO_ONLY;
    t.rule[KVT_PTP_V2_MSG_PDELAY_REQ] = ZERO_ONLY;
    t.rule[KVT_PTP_V2_MSG_PDELAY_RESP] = ZERO_ONLY;
    t.rule[KVT_PTP_V2_MSG_ANNOUNCE] = ZERO_ONLY;
    t.errorText = error;
    t.warningText = warning;
    t.peerRates = peerRates;
    return t;
}

constexpr kvt_PtpIntervalTableS INTERVALS_61850 = intervals61850Like(
    "   (ERROR) kvt_Ptp61850_9_3MsgIntervalCheck: %s Interval = %d is invalid for IEC61850-9-3 Profile.",
    "   (WARNING) kvt_Ptp61850_9_3MsgIntervalCheck: %s Interval = %d is invalid for IEC61850-9-3 Profile. Defaulting "
    "to %d.",
    &rates61850);
constexpr kvt_PtpIntervalTableS INTERVALS_62439_L2 = intervals61850Like(
    "   (ERROR) kvt_Ptp62439_3_L2p2p_MsgIntervalCheck: %s Interval = %d is invalid for IEC62439-3 L2P2P Profile.",
    "   (WARNING) kvt_Ptp62439_3_L2p2p_MsgIntervalCheck: %s Interval = %d is invalid for IEC62439-3 L2P2P Profile. "
    "Defaulting to %d.",
    &rates62439L2);

// Written out separately because it rules the end-to-end messages instead of the peer delay ones
// and lets announce vary. The lambda is called on the spot, so the table is still built at compile
// time.
constexpr kvt_PtpIntervalTableS INTERVALS_62439_L3 = [] {
    kvt_PtpIntervalTableS t{};
    t.rule[KVT_PTP_V2_MSG_SYNC] = ZERO_ONLY;
    t.rule[KVT_PTP_V2_MSG_DELAY_REQ] = ZERO_ONLY;
    t.rule[KVT_PTP_V2_MSG_DELAY_RESP] = ZERO_ONLY;
    // Arguments are minimum, maximum and the value written. Being base-2 logarithms of seconds, 0
    // to 4 means one announce every 1 to 16 seconds, and 1 means every 2 seconds.
    t.rule[KVT_PTP_V2_MSG_ANNOUNCE] = kvt_PtpIntervalRange(0, 4, 1);
    t.errorText =
        "   (ERROR) kvt_Ptp62439_3_L3e2e_MsgIntervalCheck: %s Interval = %d is invalid for IEC62439-3 L3E2E Profile.";
    t.warningText = "   (WARNING) kvt_Ptp62439_3_L3e2e_MsgIntervalCheck: %s Interval = %d is invalid for IEC62439-3 "
                    "L3E2E Profile. Defaulting to %d.";
    t.peerRates = &rates62439L3;
    return t;
}();

constexpr kvt_PtpIntervalTableS INTERVALS_AES67 = [] {
    kvt_PtpIntervalTableS t{};
    // Accepts 16 messages per second (-4) down to one every 2 seconds (1). A request for -5 is out
    // of range, and the value written is then -3, or 8 per second.
    t.rule[KVT_PTP_V2_MSG_SYNC] = kvt_PtpIntervalRange(-4, 1, -3);
    // Has a lower limit of its own: up to 8 delay requests per second (-3) are accepted, while the
    // peer delay messages below start at one per second (0). All of them write 0.
    t.rule[KVT_PTP_V2_MSG_DELAY_REQ] = kvt_PtpIntervalRange(-3, 5, 0);
    t.rule[KVT_PTP_V2_MSG_PDELAY_REQ] = kvt_PtpIntervalRange(0, 5, 0);
    t.rule[KVT_PTP_V2_MSG_PDELAY_RESP] = kvt_PtpIntervalRange(0, 5, 0);
    t.rule[KVT_PTP_V2_MSG_ANNOUNCE] = kvt_PtpIntervalRange(0, 4, 1);
    t.errorText = "(ERROR) kvt_PtpAes67MsgIntervalCheck: %s Interval = %d is invalid for AES67-2018 Profile.";
    t.warningText =
        "(WARNING) kvt_PtpAes67MsgIntervalCheck: %s Interval = %d is invalid for AES67-2018 Profile. Defaulting to %d.";
    t.peerRates = &ratesAes67;
    return t;
}();

/* Clock defaults: a slave-only class (255) gives priorities 255 on the
 * utility rows and 128 on AES67; slaveOnly follows the class. */
kvt_StatusE clockStructInit(kvt_PtpClockCreateS *pClockInitS, bool slavePriority255)
{
    KVT_CHECK_POINTER(pClockInitS);
    kvt_PtpDefaultDS &ds = pClockInitS->defaultDS;
    // Reads the class from the record, so the caller must have filled in clockClass before this
    // runs; setting it afterwards leaves priorities and slaveOnly out of step with it.
    const bool slaveOnly = ds.clockQuality.clockClass == KVT_PTP_CLOCK_CLASS_SLAVE_ONLY;
    // With class 255 the result is 255 if slavePriority255 is set and 128 if not. Any other class,
    // such as 248, gives 128 either way.
    const uint8_t priority = slaveOnly && slavePriority255 ? 255 : 128;
    ds.priority1 = priority;
    ds.priority2 = priority;
    ds.slaveOnly = slaveOnly ? KVT_TRUE : KVT_FALSE;
    ds.domainNumber = 0;
    return KVT_OK;
}

kvt_StatusE portStructInit(kvt_PtpPortCreateS *pPortInitS, uint32_t delayMechanism)
{
    // Only the delay mechanism is set; the remaining fields of the port record keep what the
    // caller had in them.
    KVT_CHECK_POINTER(pPortInitS);
    pPortInitS->delayMechanism = delayMechanism;
    return KVT_OK;
}

/* Stream defaults; a value of INT8_MIN leaves the record's own. */
struct StreamDefaults {
    // Initialisers in this file are positional, in the order announce, sync, delayReq, pdelayReq.
    // Reordering the members would silently swap the defaults.
    int8_t announce, sync, delayReq, pdelayReq;
};
// -128 serves as the marker, so it cannot be given as a real default interval.
constexpr int8_t KEEP = INT8_MIN;

// KEEP is honoured for the two delay intervals only. Announce and sync are written
// unconditionally, and KEEP passed for either of them would be stored as -128.
kvt_StatusE streamStructInit(kvt_PtpStreamCreateS *pStreamInitS, const StreamDefaults &d)
{
    KVT_CHECK_POINTER(pStreamInitS);
    pStreamInitS->logAnnounceInterval = d.announce;
    // Counted in announce intervals under IEEE 1588: with announce at 0 the timeout is 3 seconds,
    // with announce at 1 it is 6 seconds.
    pStreamInitS->announceReceiptTimeout = 3;
    pStreamInitS->logSyncInterval = d.sync;
    if (d.delayReq != KEEP)
        pStreamInitS->logMinDelayReqInterval = d.delayReq;
    if (d.pdelayReq != KEEP)
        pStreamInitS->logMinPdelayReqInterval = d.pdelayReq;
    return KVT_OK;
}

} // namespace

kvt_StatusE kvt_Ptp61850_9_3ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo) { return infoOut(profileInfo, INFO_61850); }
kvt_StatusE kvt_Ptp62439_3ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo) { return infoOut(profileInfo, INFO_62439_L2); }
kvt_StatusE kvt_Ptp62439_3L3ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo) { return infoOut(profileInfo, INFO_62439_L3); }
kvt_StatusE kvt_PtpAes67ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo) { return infoOut(profileInfo, INFO_AES67); }
kvt_StatusE kvt_Ptp2019E2eProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo) { return infoOut(profileInfo, INFO_2019_E2E); }
kvt_StatusE kvt_Ptp2019P2pProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo) { return infoOut(profileInfo, INFO_2019_P2P); }

kvt_StatusE kvt_Ptp61850_9_3ClockStructInit(kvt_PtpClockCreateS *pClockInitS) { return clockStructInit(pClockInitS, true); }
kvt_StatusE kvt_Ptp62439_3ClockStructInit(kvt_PtpClockCreateS *pClockInitS) { return clockStructInit(pClockInitS, true); }
// The false argument is what sets this profile apart: a clock of class 255 becomes slaveOnly but
// keeps priorities of 128.
kvt_StatusE kvt_PtpAes67ClockStructInit(kvt_PtpClockCreateS *pClockInitS) { return clockStructInit(pClockInitS, false); }

kvt_StatusE kvt_Ptp61850_9_3PortStructInit(kvt_PtpPortCreateS *pPortInitS)
{
    return portStructInit(pPortInitS, KVT_PTP_DELAY_MECHANISM_P2P);
}
kvt_StatusE kvt_Ptp62439_3PortStructInit(kvt_PtpPortCreateS *pPortInitS)
{
    return portStructInit(pPortInitS, KVT_PTP_DELAY_MECHANISM_P2P);
}
// The L3 profile measures delay end to end, unlike the L2 one, and so needs its own port function
// although both share the clock defaults.
kvt_StatusE kvt_Ptp62439_3L3PortStructInit(kvt_PtpPortCreateS *pPortInitS)
{
    return portStructInit(pPortInitS, KVT_PTP_DELAY_MECHANISM_E2E);
}
kvt_StatusE kvt_PtpAes67PortStructInit(kvt_PtpPortCreateS *pPortInitS)
{
    return portStructInit(pPortInitS, KVT_PTP_DELAY_MECHANISM_E2E);
}

kvt_StatusE kvt_Ptp61850_9_3StreamStructInit(kvt_PtpStreamCreateS *pStreamInitS)
{
    // Both delay intervals stay as they are in the record, while the interval table accepts only 0
    // for peer delay requests. A caller that has put another value there must expect the check to
    // object.
    return streamStructInit(pStreamInitS, {0, 0, KEEP, KEEP});
}
kvt_StatusE kvt_Ptp62439_3StreamStructInit(kvt_PtpStreamCreateS *pStreamInitS)
{
    return streamStructInit(pStreamInitS, {0, 0, KEEP, KEEP});
}
kvt_StatusE kvt_Ptp62439_3L3StreamStructInit(kvt_PtpStreamCreateS *pStreamInitS)
{
    // Announce every 2 seconds, sync and delay requests every second. The peer delay interval is
    // left alone, as this profile sets end-to-end ports.
    return streamStructInit(pStreamInitS, {1, 0, 0, KEEP});
}
kvt_StatusE kvt_PtpAes67StreamStructInit(kvt_PtpStreamCreateS *pStreamInitS)
{
    // The same values as those written by the rules of INTERVALS_AES67, so the defaults pass that
    // check. If either side changes, the other has to follow.
    return streamStructInit(pStreamInitS, {1, -3, 0, 0});
}

// The interval comes in by pointer because the check can replace a bad value with the one in the
// rule; callers should go on with the value found there afterwards.
kvt_StatusE kvt_Ptp61850_9_3MsgIntervalCheck(uint32_t messageType, int8_t *log2MsgInterval, kvt_BooleanE strict)
{
    return kvt_PtpIntervalTableCheck(INTERVALS_61850, messageType, log2MsgInterval, strict);
}
kvt_StatusE kvt_Ptp62439_3_L2p2p_MsgIntervalCheck(uint32_t messageType, int8_t *log2MsgInterval, kvt_BooleanE strict)
{
    return kvt_PtpIntervalTableCheck(INTERVALS_62439_L2, messageType, log2MsgInterval, strict);
}
kvt_StatusE kvt_Ptp62439_3_L3e2e_MsgIntervalCheck(uint32_t messageType, int8_t *log2MsgInterval, kvt_BooleanE strict)
{
    return kvt_PtpIntervalTableCheck(INTERVALS_62439_L3, messageType, log2MsgInterval, strict);
}
kvt_StatusE kvt_PtpAes67MsgIntervalCheck(uint32_t messageType, int8_t *log2MsgInterval, kvt_BooleanE strict)
{
    return kvt_PtpIntervalTableCheck(INTERVALS_AES67, messageType, log2MsgInterval, strict);
}

// Bound only in the IEC 61850-9-3 row. It reads the stream's configuration and changes nothing.
kvt_StatusE kvt_Ptp61850_9_3StreamShow(kvt_PtpStreamS *pStreamS)
{
    KVT_CHECK_POINTER(pStreamS);
    kvt_PtpShowPrintf("\nIEC61850-9-3-2016 Profile Stream Data\n");
    kvt_PtpShowPrintf("--------------------------------------\n");
    // The casts match %u, which takes an unsigned int whatever the type of the two configuration
    // fields.
    kvt_PtpShowPrintf("   ALT_TIME_OFFSET TLV configuration: Req(%u) App(%u)  \n",
           static_cast<unsigned>(pStreamS->config.altTimeOffsetTlvRequired),
           static_cast<unsigned>(pStreamS->config.altTimeOffsetTlvAppend));
    return KVT_OK;
}

kvt_PtpProfileDefS kvt_PtpIecAes67ProfileRow(kvt_PtpProfileE profile)
{
    // Starts empty, so a hook that a case does not assign stays unset. An unknown profile gets a
    // completely empty row rather than an error.
    kvt_PtpProfileDefS row{};
    switch (profile) {
    case KVT_PTP_PROFILE_IEC_61850_9_3:
        row.infoGet = kvt_Ptp61850_9_3ProfileInfoGet;
        row.clockStructInit = kvt_Ptp61850_9_3ClockStructInit;
        row.portStructInit = kvt_Ptp61850_9_3PortStructInit;
        row.streamStructInit = kvt_Ptp61850_9_3StreamStructInit;
        row.msgIntervalCheck = kvt_Ptp61850_9_3MsgIntervalCheck;
        row.streamDataShow = kvt_Ptp61850_9_3StreamShow;
        break;
    case KVT_PTP_PROFILE_IEC_62439_3_L2P2P:
        row.infoGet = kvt_Ptp62439_3ProfileInfoGet;
        row.clockStructInit = kvt_Ptp62439_3ClockStructInit;
        row.portStructInit = kvt_Ptp62439_3PortStructInit;
        row.streamStructInit = kvt_Ptp62439_3StreamStructInit;
        row.msgIntervalCheck = kvt_Ptp62439_3_L2p2p_MsgIntervalCheck;
        break;
    case KVT_PTP_PROFILE_IEC_62439_3_L3E2E:
        row.infoGet = kvt_Ptp62439_3L3ProfileInfoGet;
        // The L2 clock function is reused on purpose of equal defaults: both utility profiles give
        // a class 255 clock priorities of 255.
        row.clockStructInit = kvt_Ptp62439_3ClockStructInit;
        row.portStructInit = kvt_Ptp62439_3L3PortStructInit;
        row.streamStructInit = kvt_Ptp62439_3L3StreamStructInit;
        row.msgIntervalCheck = kvt_Ptp62439_3_L3e2e_MsgIntervalCheck;
        break;
    case KVT_PTP_PROFILE_AES67:
        row.infoGet = kvt_PtpAes67ProfileInfoGet;
        row.clockStructInit = kvt_PtpAes67ClockStructInit;
        row.portStructInit = kvt_PtpAes67PortStructInit;
        row.streamStructInit = kvt_PtpAes67StreamStructInit;
        row.msgIntervalCheck = kvt_PtpAes67MsgIntervalCheck;
        break;
    // The two 2019 default rows bring only information and the unicast duration check. They set no
    // record defaults and no interval check here.
    case KVT_PTP_PROFILE_DEFAULT_E2E_2019:
        row.infoGet = kvt_Ptp2019E2eProfileInfoGet;
        row.unicastDurationCheck = kvt_PtpDefaultUnicastDurationCheck;
        break;
    case KVT_PTP_PROFILE_DEFAULT_P2P_2019:
        row.infoGet = kvt_Ptp2019P2pProfileInfoGet;
        row.unicastDurationCheck = kvt_PtpDefaultUnicastDurationCheck;
        break;
    default:
        break;
    }
    return row;
}

void kvt_PtpIecAes67Register(void)
{
    // Must list the same profiles as the switch in kvt_PtpIecAes67ProfileRow. A profile listed
    // here without a case would be given an empty row, and a case not listed here would not be
    // installed.
    for (kvt_PtpProfileE p : {KVT_PTP_PROFILE_IEC_61850_9_3, KVT_PTP_PROFILE_IEC_62439_3_L2P2P,
                              KVT_PTP_PROFILE_IEC_62439_3_L3E2E, KVT_PTP_PROFILE_AES67,
                              KVT_PTP_PROFILE_DEFAULT_E2E_2019, KVT_PTP_PROFILE_DEFAULT_P2P_2019}) {
        const kvt_PtpProfileDefS row = kvt_PtpIecAes67ProfileRow(p);
        kvt_PtpProfileHooksSet(p, &row);
    }
}
