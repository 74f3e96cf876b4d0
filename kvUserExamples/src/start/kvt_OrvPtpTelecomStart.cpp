/* The board's telecom start-ups: the table of variants and the sequence
 * that runs them. */
#include "kvt_OrvPtpTelecomStart.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "kvt_ApiConfig.h"
#include "kvt_ExampleApp.h"
#include "kvt_ExamplePkrCfg.h"
#include "kvt_ExamplePtp.h"
#include "kvt_ExamplePtpGlobals.h"
#include "kvt_ExampleRefSelectDb.h"
#include "kvt_ExampleRefSelectTask.h"
#include "kvt_OrvPtpRefSelectStart.h"
#include "kvt_OrvPtpVport.h"
#include "kvt_OrvSynceSelect.h"
#include "kvt_OrvTimeSyncEngine.h"
#include "kvt_OsTime.h"
#include "kvt_Pkr.h"
#include "kvt_PtpClockConfig.h"
#include "kvt_PtpTime.h"
#include "kvt_Trace.h"

namespace {

using SetE = OrvPtpTelecomSetE;
using FamilyE = OrvPtpTelecomFamilyE;
using RoleE = OrvPtpTelecomRoleE;
using DenyE = OrvPtpTelecomDenyE;
using AfterE = OrvPtpTelecomAfterE;
using CheckE = OrvPtpTelecomStartCheckE;

/* The record's hybridMode itself as the value of a setting. */
constexpr int32_t FROM_RECORD = -1001;
// settingsRun passes over a setting with this value, so a row can make a call in one mode only:
// the IEEE 802.3 slave row sets CONFIG_MODE to 4 in hybrid mode and leaves it alone in packet
// mode.
constexpr int32_t SKIP = ORV_PTP_TELECOM_SKIP;

// The same value in both modes. The group picks which of settingsRun's two failure words collects
// the status.
constexpr OrvPtpTelecomSetS U(SetE what, int32_t value, uint8_t group = 0)
{
    return {what, value, value, group};
}
// One value for hybrid mode (the record's hybridMode is 1) and another for every other hybridMode.
constexpr OrvPtpTelecomSetS H(SetE what, int32_t hybrid, int32_t packet, uint8_t group = 0)
{
    return {what, hybrid, packet, group};
}
// These three steps carry no value of their own. Their zeros still pass through the SKIP test in
// settingsRun, so SKIP must never be 0 or the steps would be dropped.
constexpr OrvPtpTelecomSetS ENV{SetE::ENV_START, 0, 0, 0};
constexpr OrvPtpTelecomSetS LINE{SetE::MODE_LINE, 0, 0, 0};
constexpr OrvPtpTelecomSetS RATES{SetE::SERVER_RATES, 0, 0, 0};

/* The engine's packet configuration of the example, and its hybrid one. */
constexpr int32_t ID_PACKET_P1 = 127;
constexpr int32_t ID_HYBRID_P1 = 128;
constexpr int32_t ID_PACKET_P2 = 8;
constexpr int32_t ID_HYBRID_P2 = 9;
constexpr int32_t ID_G8265 = 8;

constexpr uint16_t TYPE_MASTER = 4097;
constexpr uint16_t TYPE_BOUNDARY = 8194;
constexpr uint16_t TYPE_SLAVE = 16385;

// Handed to refSelectStart as its bmcAlg. Master rows carry a value too, but masterRefSelectStart
// takes no argument, so it has no effect there.
constexpr uint32_t BMC_G8275 = 2;
constexpr uint32_t BMC_G8265 = 1;

/* The boundary clocks of G.8275.1: the settings after the environment start. */
#define KVT_P1_BC_SETTINGS                                                                                            \
    {ENV, H(SetE::DEV_MODE, 1, FROM_RECORD), U(SetE::IF_INDEX, 0), U(SetE::PPS_A, 16), U(SetE::PPS_C, 8),               \
     U(SetE::CONFIG_MODE, 4), H(SetE::CONFIG_ID, ID_HYBRID_P1, ID_PACKET_P1), H(SetE::DEV_MODE, 1, 0),                  \
     H(SetE::SERVER_MODE, 1, 0)}

// Rows are filled by position, so a new field must be added to each of them in the same place. The
// order inside a settings list is the order of the calls, and a setting may appear twice: with
// hybridMode 2 the G.8275.1 boundary rows first set DEV_MODE to 2 (FROM_RECORD) and, after
// CONFIG_ID, to 0. Each name must equal its entry point's function name, because the lookup goes
// by that text.
constexpr std::array<OrvPtpTelecomVariantS, 12> VARIANTS{{
    {"OrvPtpTelecomPhaseG8275p1MasterIPv4", FamilyE::G8275P1, false, RoleE::MASTER,
     {U(SetE::IF_INDEX, 0), U(SetE::CONFIG_MODE, 2), U(SetE::PPS_A, 16), U(SetE::PPS_C, 8), ENV}, false, TYPE_MASTER, 1,
     0, DenyE::UNCHANGED, 0, true, CheckE::NO, AfterE::VIRTUAL_PORT, true, false, false, false, false, BMC_G8275},
    {"OrvPtpTelecomPhaseG8275p1BcIPv4", FamilyE::G8275P1, false, RoleE::BOUNDARY, KVT_P1_BC_SETTINGS, false,
     TYPE_BOUNDARY, 0, 1, DenyE::UNCHANGED, 0, false, CheckE::YES, AfterE::NONE, true, true, false, false, false,
     BMC_G8275},
    {"OrvPtpTelecomPhaseG8275p1SlaveIPv4", FamilyE::G8275P1, false, RoleE::SLAVE,
     {ENV, U(SetE::PPS_A, 16), U(SetE::PPS_B, 16), U(SetE::PPS_C, 8), RATES, LINE,
      H(SetE::CONFIG_ID, ID_HYBRID_P1, ID_PACKET_P1), H(SetE::DEV_MODE, 1, 0, 1), H(SetE::SERVER_MODE, 1, 0, 1)},
     false, TYPE_SLAVE, 0, 1, DenyE::UNCHANGED, 0, false, CheckE::NO, AfterE::SLAVE_1HZ_SYNCE, true, false, false, false,
     false, BMC_G8275},
    {"OrvPtpTelecomPhaseG8275p1MasterIEEE802_3", FamilyE::G8275P1, true, RoleE::MASTER,
     {U(SetE::IF_INDEX, 0), U(SetE::PPS_A, 16), U(SetE::PPS_C, 8), U(SetE::CONFIG_MODE, 2), U(SetE::DEV_MODE, 1), ENV},
     false, TYPE_MASTER, 1, 0, DenyE::UNCHANGED, 0, false, CheckE::NO, AfterE::VIRTUAL_PORT, true, false, false, false,
     false, BMC_G8275},
    {"OrvPtpTelecomPhaseG8275p1BcIEEE802_3", FamilyE::G8275P1, true, RoleE::BOUNDARY, KVT_P1_BC_SETTINGS, false,
     TYPE_BOUNDARY, 0, 1, DenyE::UNCHANGED, 0, false, CheckE::YES, AfterE::NONE, true, true, false, false, false,
     BMC_G8275},
    {"OrvPtpTelecomPhaseG8275p1SlaveIEEE802_3", FamilyE::G8275P1, true, RoleE::SLAVE,
     {U(SetE::PPS_A, 16), U(SetE::PPS_B, 16), U(SetE::PPS_C, 8), RATES, ENV, LINE, H(SetE::CONFIG_MODE, 4, SKIP),
      H(SetE::CONFIG_ID, ID_HYBRID_P1, ID_PACKET_P1), H(SetE::DEV_MODE, 1, 0, 1), H(SetE::SERVER_MODE, 1, 0, 1)},
     false, TYPE_SLAVE, 0, 1, DenyE::SET_TRUE, 0, false, CheckE::NO, AfterE::SLAVE_1HZ_SYNCE, true, false, false, false,
     false, BMC_G8275},
    {"OrvPtpTelecomPhaseG8275p2Master", FamilyE::G8275P2, false, RoleE::MASTER,
     {U(SetE::IF_INDEX, 0), U(SetE::CONFIG_MODE, 2), U(SetE::DEV_MODE, 1), U(SetE::PPS_A, 16), ENV}, false, TYPE_MASTER,
     1, 0, DenyE::SET_FALSE, 0, false, CheckE::YES, AfterE::VIRTUAL_PORT, false, false, true, true, false, BMC_G8275},
    {"OrvPtpTelecomPhaseG8275p2Slave", FamilyE::G8275P2, false, RoleE::SLAVE,
     {ENV, U(SetE::PPS_B, 16), U(SetE::PPS_C, 8), U(SetE::IF_INDEX, 0), H(SetE::DEV_MODE, 1, FROM_RECORD), LINE,
      H(SetE::CONFIG_ID, ID_HYBRID_P1, ID_PACKET_P1), H(SetE::DEV_MODE, 1, 0, 1), H(SetE::SERVER_MODE, 1, 0, 1)},
     false, TYPE_SLAVE, 0, 1, DenyE::SET_FALSE, 1, false, CheckE::NO, AfterE::SLAVE_1HZ_SYNCE, true, false, true, true,
     true, BMC_G8275},
    {"OrvPtpTelecomPhaseG8275p2Bc", FamilyE::G8275P2, false, RoleE::BOUNDARY,
     {ENV, U(SetE::IF_INDEX, 0), U(SetE::PPS_A, 16), LINE, U(SetE::CONFIG_MODE, 4),
      H(SetE::CONFIG_ID, ID_HYBRID_P2, ID_PACKET_P2), H(SetE::DEV_MODE, 1, 0), H(SetE::SERVER_MODE, 1, 0)},
     false, TYPE_BOUNDARY, 0, 1, DenyE::SET_FALSE, 1, false, CheckE::YES, AfterE::CONTRACTS, true, false, true, true,
     false, BMC_G8275},
    {"OrvPtpTelecomG8265Master", FamilyE::G8265, false, RoleE::MASTER,
     {U(SetE::IF_INDEX, 0), U(SetE::CONFIG_MODE, 2), U(SetE::DEV_MODE, 1), U(SetE::PPS_A, 16), ENV}, false, 1, 0, 0,
     DenyE::SET_FALSE, 0, false, CheckE::YES, AfterE::NONE, false, false, true, true, false, BMC_G8265},
    {"OrvPtpTelecomG8265Slave", FamilyE::G8265, false, RoleE::SLAVE,
     {U(SetE::PPS_B, 16), U(SetE::PPS_C, 8), U(SetE::IF_INDEX, 0), U(SetE::CONFIG_MODE, 4), U(SetE::CONFIG_ID, ID_G8265),
      U(SetE::DEV_MODE, 0), ENV},
     true, 1, 0, 1, DenyE::SET_FALSE, 1, false, CheckE::CONTRACTS, AfterE::CONTRACTS, true, false, true, true, true,
     BMC_G8265},
    {"OrvPtpTelecomG8265Bc", FamilyE::G8265, false, RoleE::BOUNDARY,
     {ENV, U(SetE::IF_INDEX, 0), U(SetE::PPS_A, 16), U(SetE::CONFIG_MODE, 4), U(SetE::CONFIG_ID, ID_G8265),
      U(SetE::DEV_MODE, 0)},
     false, 2, 0, 1, DenyE::UNCHANGED, 0, false, CheckE::YES, AfterE::CONTRACTS, true, false, true, true, false,
     BMC_G8265},
}};
#undef KVT_P1_BC_SETTINGS

/* Sync, Delay_Resp and Announce contracts. */
constexpr uint32_t CONTRACT_MASK = 0xA01;
// The one answer of the SyncE selection that is reported; any other value passes without a line.
constexpr uint32_t SYNCE_FAILED = 2000;

/* ---- Calls beyond the record fill ------------------------------------------------------ */

kvt_StatusE defaultRefSelectStart(const char *who, uint32_t bmcAlg)
{
    // The configuration lives on this call's stack and is zeroed before the init fills it.
    exampleRefSelectConfigS config{};
    if (exampleRefSelectAppStructInit(&config) != KVT_OK) {
        kvt_TraceAlways("Error initializing refSelectApp Structure=%s", kvt_W(who));
        return KVT_ERROR;
    }
    // Set after the init and before the start: the init fills in the defaults, and the start is
    // what reads the choice.
    config.bmcAlg = bmcAlg;
    const kvt_StatusE status = exampleRefSelectAppStart(&config);
    if (status != KVT_OK)
        kvt_TraceAlways("Error starting RefSelectApp task=%s", kvt_W(who));
    return status;
}
kvt_StatusE defaultDevice1Hz(kvt_ParamsS *device, kvt_BooleanE enable)
{
    return kvt_PkrSetDevice1HzEnabled(device, enable);
}
kvt_StatusE defaultTwoStep(uint32_t clockHandle, kvt_BooleanE flag)
{
    return kvt_PtpClockTwoStepFlagSet(clockHandle, flag);
}

// Filled by position, in the order of the members of OrvPtpTelecomOpsS. Two swapped entries are
// caught by the compiler only when their function types differ.
constexpr OrvPtpTelecomOpsS DEFAULT_OPS{exampleEnvInit,
                                        exampleAppStart,
                                        OrvPtpStartRefSelectApp,
                                        defaultRefSelectStart,
                                        OrvPtpVirtualPortAdd,
                                        defaultDevice1Hz,
                                        examplePtpStreamContractsRequest,
                                        defaultTwoStep,
                                        kvt_select_synce_eth_ports,
                                        kvt_PHXQ_set_phy_ltc};
// The table that every replaceable call goes through. It begins as the defaults and
// OrvPtpTelecomOpsSet replaces entries only by non-NULL ones, so the callers need no NULL check.
OrvPtpTelecomOpsS currentOps = DEFAULT_OPS;

template <typename F>
void take(F &slot, F given)
{
    // A NULL entry keeps the default that is already in the slot.
    if (given != nullptr)
        slot = given;
}

/* The start-up whose application runs, and what it answered. */
const OrvPtpTelecomVariantS *runningVariant = nullptr;
// 0, or 1 when the application was started but a step after the start failed. Later calls answer
// with it as long as the application runs.
int runningResult = 0;

/* ---- The host record checked as a whole -------------------------------------------------- */

/* A text field of the host record: terminated within its bytes. */
bool terminated(const char *text, size_t size)
{
    // Looks at no more than the field's own bytes, so a strlen after a true answer stays inside
    // the field.
    return memchr(text, '\0', size) != nullptr;
}

/* Six hexadecimal bytes of one or two digits, separated by ':' and
 * nothing else. */
bool macParse(const char *text, uint8_t mac[6])
{
    // Leading zeros may be left out: "1:80:c2:0:0:E" gives 01:80:C2:00:00:0E. A group of three
    // digits fails, because its third digit stands where the ':' is expected. On false, the first
    // bytes of mac may already be written.
    const char *p = text;
    for (int i = 0; i < 6; ++i) {
        unsigned value = 0;
        int digits = 0;
        while (isxdigit(static_cast<unsigned char>(*p)) && digits < 2) {
            const char c = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
            // After tolower a character is either '0' to '9' or 'a' to 'f', so one comparison
            // tells them apart. "c2" gives 12, then 12 * 16 + 2 = 194.
            value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
            ++digits;
            ++p;
        }
        if (digits == 0)
            return false;
        // Two digits at most give 255, so the cast loses nothing.
        mac[i] = static_cast<uint8_t>(value);
        // The separator is consumed only between bytes. After the sixth, p stays where it is, so
        // that the test below sees whatever follows the address.
        if (i < 5 && *p++ != ':')
            return false;
    }
    return *p == '\0';
}

bool ipv4Text(const char *text)
{
    in_addr a{};
    return inet_pton(AF_INET, text, &a) == 1;
}

// The position of an entry in the collected array becomes its port and stream index in the
// application. The pointer leads into the caller's record, so what is written through it changes
// that record.
struct EntryRef {
    uint32_t clock; /* 0..3 */
    OrvPtpAppPortS *port;
};

/* The configured entries of the in-use clocks, in walk order; false (with
 * the reason printed) when the record cannot be started as a whole. */
bool recordCheck(const OrvPtpTelecomVariantS &v, OrvPtpAppS *app, std::array<EntryRef, ORV_PTP_TELECOM_MAX_ENTRIES> &out,
                 uint32_t *count)
{
    // The whole record is checked before any setting is made, so a bad entry late in the walk
    // cannot leave the board half configured. On false, out may be partly filled and count is
    // untouched.
    uint32_t n = 0;
    for (uint32_t c = 0; c < KVT_ORV_PTP_APP_CLOCKS; ++c) {
        if (app->clock[c].inUse == 0)
            continue;
        // OrvPtpAppPortEntryGet is called with clock and port numbers from 1, hence c + 1, while
        // out keeps the clock from 0 for indexing app->clock.
        for (uint32_t p = 1; p <= 4; ++p) {
            OrvPtpAppPortS *entry = OrvPtpAppPortEntryGet(app, c + 1, p);
            if (entry == nullptr || entry->streamCfg.configured == 0)
                continue;
            // Tested before the write, so a full array is never overrun. Exactly
            // ORV_PTP_TELECOM_MAX_ENTRIES entries are accepted; one more refuses the whole record.
            if (n == ORV_PTP_TELECOM_MAX_ENTRIES) {
                printf("%s(): more than %u configured PTP entries, nothing started\n", v.name,
                       ORV_PTP_TELECOM_MAX_ENTRIES);
                return false;
            }
            const OrvPtpAppStreamCfgS &s = entry->streamCfg;
            // The order matters: strlen runs only once the terminator is known to be within the
            // field.
            if (!terminated(s.linuxIntfName, sizeof s.linuxIntfName) ||
                strlen(s.linuxIntfName) > ORV_PTP_TELECOM_IF_NAME_MAX) {
                printf("%s(): linuxIntfName of clock %u port %u longer than %u characters, nothing started\n", v.name,
                       c + 1, p, ORV_PTP_TELECOM_IF_NAME_MAX);
                return false;
            }
            // Both texts are checked whatever the variant, before anything parses them or prints
            // them with %s.
            if (!terminated(s.ptpAppRemMC, sizeof s.ptpAppRemMC) ||
                !terminated(s.localIpv4Addr, sizeof s.localIpv4Addr)) {
                printf("%s(): address text of clock %u port %u not terminated, nothing started\n", v.name, c + 1, p);
                return false;
            }
            // Only the verdict of the parse is used here; entryAddresses converts the text again
            // when it needs the bytes.
            uint8_t mac[6];
            if (v.ieee802p3 && !macParse(s.ptpAppRemMC, mac)) {
                printf("%s(): ptpAppRemMC=%s of clock %u port %u is not a MAC address, nothing started\n", v.name,
                       s.ptpAppRemMC, c + 1, p);
                return false;
            }
            // The local address is needed by every IPv4 variant, the far end only by rows with
            // masterFarEnd. This is the same condition under which entryAddresses sets the
            // destination, so the two must change together.
            if (!v.ieee802p3 && (!ipv4Text(s.localIpv4Addr) || (v.masterFarEnd && !ipv4Text(s.ptpAppRemMC)))) {
                printf("%s(): IPv4 address text of clock %u port %u not valid, nothing started\n", v.name, c + 1, p);
                return false;
            }
            out[n++] = {c, entry};
        }
    }
    // Success therefore means at least one entry. OrvPtpTelecomStart relies on it when it reads
    // entries[0] and entries[count - 1].
    if (n == 0) {
        printf("%s(): no configured PTP entry, nothing started\n", v.name);
        return false;
    }
    *count = n;
    return true;
}

/* ---- Step 3: the engine and example settings ----------------------------------------------- */

int32_t valueOf(const OrvPtpTelecomSetS &s, bool hybrid, const OrvPtpAppS &app)
{
    // FROM_RECORD hands on hybridMode itself and not just a yes or no. In a setting of 1 for
    // hybrid and FROM_RECORD for packet, a hybridMode of 1 gives 1, 0 gives 0 and 2 gives 2.
    const int32_t v = hybrid ? s.hybrid : s.packet;
    return v == FROM_RECORD ? static_cast<int32_t>(app.hybridMode) : v;
}

/* Runs the settings in order; returns false on a failure (after its line). */
bool settingsRun(const OrvPtpTelecomVariantS &v, const OrvPtpAppS &app)
{
    // Only exactly 1 is hybrid; any other hybridMode uses the packet column.
    const bool hybrid = app.hybridMode == 1;
    // One word for each group. A failed setting does not stop the list: the later ones still run
    // and their statuses are OR-ed together, so a word tells only whether something failed and is
    // not a status code.
    uint32_t failed[2] = {0, 0};
    for (const OrvPtpTelecomSetS &s : v.set) {
        if (s.what == SetE::END)
            break;
        const int32_t value = valueOf(s, hybrid, app);
        // Tested after the value was chosen for the mode, so a setting can be left out in one mode
        // and made in the other.
        if (value == SKIP)
            continue;
        // Any group above 1 counts as the second, which keeps the index within failed.
        const uint8_t g = s.group < 2 ? s.group : 1;
        switch (s.what) {
        case SetE::ENV_START:
            // With envOnlyIfSet the environment is started only when all settings before it
            // succeeded, so its place in the list matters. The break leaves the switch, not the
            // loop, and any settings after it still run.
            if (v.envOnlyIfSet && (failed[0] | failed[1]) != 0)
                break;
            // The environment's result goes to the first word whatever the group of the setting,
            // as a plain 1 for a failure.
            failed[0] |= currentOps.envInit() != KVT_OK ? 1u : 0u;
            break;
        case SetE::IF_INDEX:
            failed[g] |= examplePtpInterfaceIndexSet(value);
            break;
        case SetE::CONFIG_MODE:
            failed[g] |= kvt_SetPkrConfigMode(value);
            break;
        case SetE::CONFIG_ID:
            failed[g] |= examplePkrSetConfigParameters(value);
            break;
        case SetE::DEV_MODE:
            failed[g] |= kvt_PkrSetDevMode(value);
            break;
        case SetE::SERVER_MODE:
            failed[g] |= kvt_PkrSetServerDevMode(value);
            break;
        case SetE::PPS_A:
            failed[g] |= kvt_SetPps(0, static_cast<int16_t>(value));
            break;
        case SetE::PPS_B:
            failed[g] |= kvt_SetStreamPpsB(0, static_cast<int16_t>(value));
            break;
        case SetE::PPS_C:
            failed[g] |= kvt_SetStreamPpsC(0, static_cast<int16_t>(value));
            break;
        case SetE::SERVER_RATES:
            // Both rates are set even when the first call fails; either failure marks the group.
            failed[g] |= kvt_PkrSetPktRate(64, 1);
            failed[g] |= kvt_PkrSetPktRate(16, 0);
            break;
        case SetE::MODE_LINE:
            printf(hybrid ? "%s()::: configuring to operate in HYBRID mode\n"
                          : "%s()::: configuring to operate in PACKET mode\n",
                   v.name);
            break;
        case SetE::END:
            break;
        }
    }
    // Only the G.8275.1 slaves name the group that failed. In their rows the second group holds
    // DEV_MODE and SERVER_MODE, and everything else, the environment start included, is in the
    // first. Both lines can appear in one run.
    const bool p1Slave = v.family == FamilyE::G8275P1 && v.role == RoleE::SLAVE;
    if (p1Slave && failed[0] != 0)
        printf("%s(): example params initialization failed\n", v.name);
    if (p1Slave && failed[1] != 0)
        printf("%s(): example PKR set hybrid/packet server failed\n", v.name);
    return (failed[0] | failed[1]) == 0;
}

/* ---- Step 4: one configured entry ---------------------------------------------------------- */

bool entryAddresses(const OrvPtpTelecomVariantS &v, uint32_t a, OrvPtpAppStreamCfgS &s, exampleAppS &app)
{
    // Entry a uses the port and the stream of the same index, so the local side goes to the port
    // and the far end to the stream.
    exampleAppPortS &port = app.port[a];
    exampleAppStreamS &stream = app.stream[a];
    if (!v.ieee802p3) {
        if (examplePtpLocalIpv4Set(s.localIpv4Addr, 0, &port) != KVT_OK)
            return false;
        // Without masterFarEnd the entry succeeds with no destination taken from the record. The
        // text in ptpAppRemMC is then not looked at as an address.
        return !v.masterFarEnd || examplePtpDestIpv4Set(s.ptpAppRemMC, 0, &stream) == KVT_OK;
    }
    // The interface of the one application clock is set again by each entry, while every port gets
    // its own.
    if (exampleAppClockInterfaceSet(&app.clock[TARGET_DPLL], EXAMPLE_IF_INDEX_CUSTOM, s.linuxIntfName) != KVT_OK ||
        exampleAppPortInterfaceSet(&port, EXAMPLE_IF_INDEX_CUSTOM, s.linuxIntfName) != KVT_OK)
        return false;
    int ifIndex = 0;
    // A name containing "lag" anywhere is not looked up with if_nametoindex, and its index stays
    // 0. For any other name 0 means that the system knows no such interface, and the entry fails.
    // The index itself is only printed below.
    if (strstr(s.linuxIntfName, "lag") == nullptr) {
        ifIndex = static_cast<int>(if_nametoindex(s.linuxIntfName));
        if (ifIndex == 0) {
            printf("%s() Error gettinf ifIndex for linuxIntfName=%s\n", v.name, s.linuxIntfName);
            return false;
        }
    }
    if (exampleAppPortAddressFromInterface802p3(&port) != KVT_OK)
        return false;
    printf("%s(): linuxIntfNameP=%s ifIndex=%d dstMacAddrP=%s\n", v.name, s.linuxIntfName, ifIndex, s.ptpAppRemMC);
    uint8_t mac[6];
    if (!macParse(s.ptpAppRemMC, mac))
        return false; /* checked with the record already */
    if (v.role == RoleE::BOUNDARY)
        printf("%s(): portIndex=%u Converted Dest. MAC address %02X:%02X:%02X:%02X:%02X:%02X\n", v.name, a, mac[0],
               mac[1], mac[2], mac[3], mac[4], mac[5]);
    else
        printf("%s():Converted Dest. MAC address %02X:%02X:%02X:%02X:%02X:%02X\n", v.name, mac[0], mac[1], mac[2],
               mac[3], mac[4], mac[5]);
    return examplePtpDestEthSet(mac, 1, &stream) == KVT_OK;
}

void entryClock(const OrvPtpTelecomVariantS &v, const OrvPtpAppClockS &c, uint32_t entries, exampleAppS &app)
{
    // All entries write the same application clock. With entries from record clocks 0 and 2, the
    // values of clock 2 are the ones that remain, since it comes later in the walk.
    exampleAppClockS &clock = app.clock[TARGET_DPLL];
    kvt_PtpClockCreateS &r = clock.ptpClock;
    // A row with clockType 0 takes the number of configured entries instead: three entries give 3.
    r.clockType = v.clockType != 0 ? v.clockType : static_cast<uint16_t>(entries);
    r.profile = static_cast<kvt_PtpProfileE>(c.profile);
    r.profileStrict = KVT_TRUE;
    r.defaultDS.priority1 = c.priority1;
    r.defaultDS.priority2 = c.priority2;
    r.defaultDS.domainNumber = c.domainNumber;
    r.defaultDS.clockQuality.offsetScaledLogVariance = c.offsetScaledLogVariance;
    // A slave does not use the record's class and accuracy. In PTP, clockClass 255 is that of a
    // slave-only clock and clockAccuracy 254 (0xFE) means unknown, so such a clock does not offer
    // itself as a time source.
    if (v.role == RoleE::SLAVE) {
        r.defaultDS.clockQuality.clockClass = 255;
        r.defaultDS.clockQuality.clockAccuracy = 254;
        r.defaultDS.slaveOnly = KVT_TRUE;
    } else {
        r.defaultDS.clockQuality.clockClass = c.clockClass;
        r.defaultDS.clockQuality.clockAccuracy = c.clockAccuracy;
        r.defaultDS.slaveOnly = KVT_FALSE;
    }
    // For G.8275.1 the flag stays as the structure's initialization left it. The record's flag can
    // still act after the start, where OrvPtpTelecomStart sets two-step on the clock.
    if (v.family != FamilyE::G8275P1)
        r.defaultDS.twoStepFlag = c.twoStepFlag != 0 ? KVT_TRUE : KVT_FALSE;
    r.timeProperties.synchronizationUncertain = static_cast<kvt_BooleanE>(v.lastTimePropertiesWord);
    clock.slave = v.appClockSlave;
}

void entryPortAndStream(const OrvPtpTelecomVariantS &v, uint32_t a, OrvPtpAppStreamCfgS &s, exampleAppS &app)
{
    exampleAppPortS &port = app.port[a];
    port.ptpPort.delayMechanism = KVT_PTP_DELAY_MECHANISM_E2E;
    // The G.8275.1 variants run without unicast negotiation, whatever unicastNeg in the record
    // says; the other families follow the record.
    if (v.family == FamilyE::G8275P1) {
        port.ptpPort.unicastNegotiation.enabled = KVT_FALSE;
    } else {
        port.ptpPort.unicastNegotiation.enabled = s.unicastNeg != 0 ? KVT_TRUE : KVT_FALSE;
        printf("%s(): unicastNeg=%s\n", v.name, s.unicastNeg != 0 ? "TRUE" : "FALSE");
    }
    // DenyE::UNCHANGED matches neither branch and keeps the value from the structure's
    // initialization.
    if (v.deny == DenyE::SET_TRUE)
        port.ptpPort.unicastNegotiation.denyServiceRequests = KVT_TRUE;
    else if (v.deny == DenyE::SET_FALSE)
        port.ptpPort.unicastNegotiation.denyServiceRequests = KVT_FALSE;
    /* The name fits: the record check refused longer ones. */
    const size_t nameLength = strnlen(s.linuxIntfName, sizeof port.ifName - 1);
    // The length was capped at one below the size of ifName, so the terminator written next has
    // its place.
    memcpy(port.ifName, s.linuxIntfName, nameLength);
    port.ifName[nameLength] = '\0';

    exampleAppStreamS &stream = app.stream[a];
    // PTP carries message intervals as the base-2 logarithm of seconds: one message per second is
    // 0, eight per second are -3.
    const int8_t announce = kvt_PtpPpsToLog2Interval(ORV_PTP_TELECOM_ANNOUNCE_PPS);
    const int8_t sync = kvt_PtpPpsToLog2Interval(ORV_PTP_TELECOM_SYNC_PPS);
    const int8_t delayReq = kvt_PtpPpsToLog2Interval(ORV_PTP_TELECOM_DELAY_REQ_PPS);
    // Stream a belongs to port a: each configured entry has exactly one stream here.
    stream.ptpStream.portHandle = a;
    stream.ptpStream.mode = static_cast<kvt_PtpStreamModeE>(0);
    stream.ptpStream.unicast = static_cast<kvt_BooleanE>(v.streamUnicast);
    stream.ptpStream.logAnnounceInterval = announce;
    stream.ptpStream.logSyncInterval = sync;
    stream.ptpStream.logMinDelayReqInterval = delayReq;

    // The intervals are also written back into the caller's record, so a start changes it. The two
    // can differ: with delayReqAtAnnounceRate the record gets the announce interval for delay
    // requests, while the stream keeps the delay-request one.
    s.logAnnounceInterval = announce;
    s.announceReceiptTimeout = 3;
    s.logSyncInterval = sync;
    s.logMinDelayReqInterval = v.delayReqAtAnnounceRate ? announce : delayReq;
}

/* ---- After the start ----------------------------------------------------------------------- */

bool afterStart(const OrvPtpTelecomVariantS &v, OrvPtpAppS *record, exampleAppS &app)
{
    // Runs when the application has been started. A false answer turns the start-up's result into
    // 1 but does not stop the application.
    switch (v.after) {
    case AfterE::VIRTUAL_PORT:
        return currentOps.virtualPortAdd(app.clock[TARGET_DPLL].ptpClockHandle, record, 0) == KVT_OK;
    case AfterE::SLAVE_1HZ_SYNCE:
        return currentOps.device1HzEnabledSet(app.clock[TARGET_DPLL].cguId, KVT_TRUE) == KVT_OK;
    case AfterE::CONTRACTS: {
        bool ok = true;
        // The request stands to the left of &&, so every stream gets its contracts requested even
        // after one has failed. With the operands swapped, the first failure would end the
        // requests. streamCount has been cut to the configured entries by now.
        for (uint32_t k = 0; k < app.streamCount; ++k)
            ok = currentOps.contractsRequest(&app.stream[k], CONTRACT_MASK) == KVT_OK && ok;
        // A refused contract fails the start-up only in rows with CheckE::CONTRACTS; in the others
        // the loop's outcome is dropped.
        return ok || v.startCheck != CheckE::CONTRACTS;
    }
    case AfterE::NONE:
        break;
    }
    return true;
}

int finish(const OrvPtpTelecomVariantS &v, int result)
{
    // Every exit after the "Entering" line goes through here, which keeps the two lines paired.
    // narrowBanner must pick the same spacing in both.
    printf(v.narrowBanner ? "%s(): Exiting \n" : "%s():  Exiting \n", v.name);
    return result;
}

} // namespace

const OrvPtpTelecomVariantS *OrvPtpTelecomVariants(uint32_t *count)
{
    // count may be NULL. The table has static storage, so the pointer and the rows stay valid for
    // the life of the program.
    if (count != nullptr)
        *count = static_cast<uint32_t>(VARIANTS.size());
    return VARIANTS.data();
}

const OrvPtpTelecomVariantS *OrvPtpTelecomVariantFind(const char *name)
{
    // An exact, case-sensitive match is needed. NULL and unknown names both give NULL, which
    // OrvPtpTelecomStart answers with 1.
    if (name == nullptr)
        return nullptr;
    for (const OrvPtpTelecomVariantS &v : VARIANTS)
        if (strcmp(v.name, name) == 0)
            return &v;
    return nullptr;
}

void OrvPtpTelecomOpsSet(const OrvPtpTelecomOpsS *ops)
{
    // Each call starts again from the defaults, so replacements do not add up: replacing appStart
    // in one call and envInit in the next leaves appStart at its default.
    currentOps = DEFAULT_OPS;
    if (ops == nullptr)
        return;
    take(currentOps.envInit, ops->envInit);
    take(currentOps.appStart, ops->appStart);
    take(currentOps.masterRefSelectStart, ops->masterRefSelectStart);
    take(currentOps.refSelectStart, ops->refSelectStart);
    take(currentOps.virtualPortAdd, ops->virtualPortAdd);
    take(currentOps.device1HzEnabledSet, ops->device1HzEnabledSet);
    take(currentOps.contractsRequest, ops->contractsRequest);
    take(currentOps.clockTwoStepFlagSet, ops->clockTwoStepFlagSet);
    take(currentOps.synceSelect, ops->synceSelect);
    take(currentOps.phcSecondsSet, ops->phcSecondsSet);
}

void OrvPtpTelecomRunningClear(void)
{
    // Forgets who started the application without stopping it. If it still runs, the next start-up
    // prints "an application" as the running one and answers 1.
    runningVariant = nullptr;
    runningResult = 0;
}

// Runs one variant from start to end: record check, settings, application structure, entries,
// reference selection, application start, then the steps that need a running application. Answers
// 0 or 1. The variant must outlive the application, because its address is kept for later calls;
// rows of the table do.
int OrvPtpTelecomStart(const OrvPtpTelecomVariantS *variant, OrvPtpAppS *app)
{
    if (variant == nullptr)
        return 1;
    const OrvPtpTelecomVariantS &v = *variant;
    printf(v.narrowBanner ? "%s(): Entering \n" : "%s():  Entering \n", v.name);
    // Comes before the NULL test of the record, so while an application runs even a call without a
    // record gets the running start-up's answer. The variant asked for makes no difference: a
    // slave start-up called while a master one runs answers the master's result.
    if (exampleAppIsRunning() != 0) {
        /* One start-up per application life: the running one answers. */
        printf("%s(): %s is running, nothing started\n", v.name,
               runningVariant != nullptr ? runningVariant->name : "an application");
        return finish(v, runningVariant != nullptr ? runningResult : 1);
    }
    if (app == nullptr) {
        printf("%s(): NULL PTP application record\n", v.name);
        return finish(v, 1);
    }
    std::array<EntryRef, ORV_PTP_TELECOM_MAX_ENTRIES> entries{};
    uint32_t count = 0;
    if (!recordCheck(v, app, entries, &count))
        return finish(v, 1);

    /* Step 3 at the first entry, then each entry while nothing failed. */
    exampleAppS &gApp = gExampleApp;
    bool ok = settingsRun(v, *app);
    // The structure is filled only when all settings succeeded. Otherwise ok stays false, the
    // entry loop is not entered and the start-up answers 1. The example profile is selected before
    // the fill, from the clock of the first entry.
    if (ok) {
        (void)examplePtpProfileSet(app->clock[entries[0].clock].profile);
        ok = exampleAppStructInit(4, 4, 8, &gApp) == KVT_OK;
    }
    // Follows the loop so that the two-step decision after the start uses the same record clock
    // whose values entryClock wrote last.
    uint32_t lastClock = entries[0].clock;
    for (uint32_t a = 0; a < count && ok; ++a) {
        OrvPtpAppStreamCfgS &s = entries[a].port->streamCfg;
        lastClock = entries[a].clock;
        // Addresses come first because only they can fail; the two calls after them just fill in
        // fields.
        if (!entryAddresses(v, a, s, gApp)) {
            ok = false;
            break;
        }
        entryClock(v, app->clock[entries[a].clock], count, gApp);
        entryPortAndStream(v, a, s, gApp);
        if (v.printPortIndex)
            printf("%s(): qorsaPortIndx=%u linuxIntfName=%s\n", v.name, a, s.linuxIntfName);
    }
    if (!ok)
        return finish(v, 1);

    /* Reference selection. */
    if (exampleRefSelectEnabled.load() == 1) {
        // The two calls report differently: the master's answers an int with 0 for success, the
        // other a status. Slaves and boundary clocks also hand over the variant's name for the
        // trace and their bmcAlg.
        if (v.role == RoleE::MASTER) {
            if (currentOps.masterRefSelectStart() != 0)
                return finish(v, 1);
        } else if (currentOps.refSelectStart(v.name, v.bmcAlg) != KVT_OK) {
            return finish(v, 1);
        }
    }

    /* The streams past the configured entries are never started: their
     * application data goes now (the stop frees only the streams counted). */
    for (uint32_t k = count; k < gApp.streamCount; ++k) {
        // With a streamCount of 8 and 2 configured entries, this frees the data of streams 2 to 7.
        // It must run before the counts are cut below, since the loop takes its end from the old
        // streamCount.
        auto *ext = static_cast<examplePtpStreamExtDataS *>(gApp.stream[k].ptpStream.extData);
        if (ext != nullptr)
            examplePtpStreamExtDataFree(&ext);
        // The free call was given the address of the local pointer, so the one in the structure
        // has to be cleared separately or it would still point to freed memory.
        gApp.stream[k].ptpStream.extData = nullptr;
    }
    gApp.portCount = count;
    gApp.streamCount = count;
    const kvt_StatusE started = currentOps.appStart(&gApp);
    // Only rows with CheckE::YES end here on a failed start; the others carry on with the steps
    // after it.
    if (started != KVT_OK && v.startCheck == CheckE::YES)
        return finish(v, 1);
    // Noted before the steps after the start, because the application is up even if one of them
    // fails. A repeated call then answers from here instead of starting a second time.
    runningVariant = &v;
    runningResult = 0;
    if (!afterStart(v, app, gApp)) {
        // Kept for repeated calls, which must report the same failure as this one.
        runningResult = 1;
        return finish(v, 1);
    }
    if (app->clock[lastClock].twoStepFlag == 1)
        (void)currentOps.clockTwoStepFlagSet(0, KVT_TRUE);
    // Slaves of the two phase families pass the interface of the last configured entry to the
    // SyncE selection. With one entry that is also the first. A failure here is only printed and
    // leaves the result at 0.
    if (v.role == RoleE::SLAVE && v.family != FamilyE::G8265) {
        const char *last = entries[count - 1].port->streamCfg.linuxIntfName;
        if (static_cast<uint32_t>(currentOps.synceSelect("none", "none", last)) == SYNCE_FAILED)
            printf("Error configuring synce synchronisation source, port=%s\n", last);
    }
    OsTimeS now{};
    (void)osTimeGetRealtime(&now, nullptr);
    (void)currentOps.phcSecondsSet(0, now.seconds);
    // The formats differ in wording and trailing spaces only, and all take the same four
    // arguments. Boundary clocks get the master's wording. %09u keeps the fraction right: 5000
    // nanoseconds after second 12 print as 12.000005000.
    const char *format = nullptr;
    if (v.role == RoleE::SLAVE)
        format = v.family == FamilyE::G8275P1 ? "%s(): Initial ToD setting in slave %u:%u.%09u     "
                                               : "%s(): Initial ToD setting in slave %u:%u.%09u  ";
    else
        format = v.shortTodTail ? "%s(): ToD setting in master %u:%u.%09u  "
                                : "%s(): ToD setting in master %u:%u.%09u      ";
    kvt_TraceLog(KVT_TRACE_MOD_BOARD_TIME, 1, format, kvt_W(v.name), kvt_W(0u), kvt_W(now.seconds),
                 kvt_W(now.nanoseconds));
    return finish(v, 0);
}

// The function's own name becomes the key of the table lookup, so an entry point and its row must
// be renamed together. A name without a row would still compile, and the call would answer 1
// before printing anything.
#define KVT_ORV_TELECOM_START(fn)                                                                                     \
    int fn(OrvPtpAppS *app) { return OrvPtpTelecomStart(OrvPtpTelecomVariantFind(#fn), app); }
KVT_ORV_TELECOM_START(OrvPtpTelecomPhaseG8275p1MasterIPv4)
KVT_ORV_TELECOM_START(OrvPtpTelecomPhaseG8275p1BcIPv4)
KVT_ORV_TELECOM_START(OrvPtpTelecomPhaseG8275p1SlaveIPv4)
KVT_ORV_TELECOM_START(OrvPtpTelecomPhaseG8275p1MasterIEEE802_3)
KVT_ORV_TELECOM_START(OrvPtpTelecomPhaseG8275p1BcIEEE802_3)
KVT_ORV_TELECOM_START(OrvPtpTelecomPhaseG8275p1SlaveIEEE802_3)
KVT_ORV_TELECOM_START(OrvPtpTelecomPhaseG8275p2Master)
KVT_ORV_TELECOM_START(OrvPtpTelecomPhaseG8275p2Slave)
KVT_ORV_TELECOM_START(OrvPtpTelecomPhaseG8275p2Bc)
KVT_ORV_TELECOM_START(OrvPtpTelecomG8265Master)
KVT_ORV_TELECOM_START(OrvPtpTelecomG8265Slave)
KVT_ORV_TELECOM_START(OrvPtpTelecomG8265Bc)
#undef KVT_ORV_TELECOM_START
