/* The board's power-profile scenarios: the board's PTP as a master, a
 * slave or a two-port clock under one of the power profiles (C37.238
 * editions 2011 and 2017, IEC 61850-9-3 utility automation), over IEEE
 * 802.3 with peer-to-peer delay measurement on multicast streams to the
 * peer-delay group 01:80:C2:00:00:0E (even streams) and the PTP group
 * 01:1B:19:00:00:00 (odd streams). Each builds gExampleApp, starts it, and
 * then configures the C37.238 and alternate-time-offset TLVs of every
 * stream.
 *
 * The three scenarios are rows of one table (OrvPtpPowerScenarioS): role,
 * record counts, interface names, the clock's quality and priorities; the
 * TLV flags per profile are a second table. Eight entry points without
 * arguments run a scenario with a fixed profile.
 *
 * While a scenario's application runs, calling that scenario again (same
 * role and profile) answers the status it started with; any other call
 * answers KVT_INVALID_OPERATION (2042); neither touches the application or
 * the settings. */
#ifndef KVT_ORV_PTP_POWER_START_H
#define KVT_ORV_PTP_POWER_START_H

#include <cstdint>

#include "kvt_ExampleMain.h"
#include "kvt_Status.h"

/* Selects the example PTP profile; returns 0. */
kvt_StatusE OrvPtpPowerProfileSet(uint32_t profile);

/* The scenarios under a profile: the first failing step's status, else
 * the application start's. */
kvt_StatusE OrvPtpPowerProfileMasterStart(uint32_t profile);
kvt_StatusE OrvPtpPowerProfileSlaveStart(uint32_t profile);
kvt_StatusE OrvPtpPowerProfileBcStart(uint32_t profile);

/* C37.238-2011 (profile 6), C37.238-2017 (7), IEC 61850-9-3 (9). */
kvt_StatusE OrvPtpPowerMaster2011(void);
kvt_StatusE OrvPtpPowerSlave2011(void);
kvt_StatusE OrvPtpPowerMaster2017(void);
kvt_StatusE OrvPtpPowerSlave2017(void);
kvt_StatusE OrvPtpPowerBc2017(void);
kvt_StatusE OrvPtpUtilityMaster(void);
kvt_StatusE OrvPtpUtilitySlave(void);
kvt_StatusE OrvPtpUtilityBc(void);

/* ---- The table of scenarios ------------------------------------------------------------ */

enum class OrvPtpPowerRoleE : uint8_t { MASTER, SLAVE, TWO_PORT };

constexpr uint32_t ORV_PTP_POWER_MAX_PORTS = 2;
/* The clock's accuracy stays the profile's default. */
constexpr int16_t ORV_PTP_POWER_ACCURACY_DEFAULT = -1;
/* The domain of the 2017 edition's scenarios; the others use 0. */
constexpr uint8_t ORV_PTP_POWER_DOMAIN_2017 = 254;

struct OrvPtpPowerScenarioS {
    const char *name;
    OrvPtpPowerRoleE role;
    uint32_t ports, streams;                   /* streams split evenly over the ports */
    const char *ifName[ORV_PTP_POWER_MAX_PORTS]; /* port 0's is the clock's too */
    uint8_t clockClass;
    int16_t clockAccuracy;                     /* ORV_PTP_POWER_ACCURACY_DEFAULT: the profile's */
    uint8_t priority1, priority2;
    kvt_BooleanE slaveOnly;
    uint32_t appClockSlave;                    /* the application clock's slave flag */
};

/* The three rows: master, slave, two-port. */
const OrvPtpPowerScenarioS *OrvPtpPowerScenarios(uint32_t *count);
const OrvPtpPowerScenarioS *OrvPtpPowerScenarioOf(OrvPtpPowerRoleE role);
/* Runs a scenario under a profile. */
kvt_StatusE OrvPtpPowerStart(const OrvPtpPowerScenarioS *scenario, uint32_t profile);

/* The C37.238 TLV flags a profile's streams are given: called = false
 * leaves the TLV configuration alone (masters of profiles without a row). */
struct OrvPtpPowerTlvFlagsS {
    bool called;
    uint32_t required, append;
};
OrvPtpPowerTlvFlagsS OrvPtpPowerTlvFlags(uint32_t profile, OrvPtpPowerRoleE role);

/* The calls of the scenarios beyond the record fill, as a table (a host or
 * a test replaces them); NULL entries and a NULL table: the defaults. */
struct OrvPtpPowerOpsS {
    kvt_StatusE (*envInit)(void);
    kvt_StatusE (*appStart)(exampleAppS *app);
    kvt_StatusE (*tlvConfigSet)(uint32_t streamHandle, uint32_t required, uint32_t append);
    kvt_StatusE (*altTimeOffsetTlvConfigSet)(uint32_t streamHandle, uint32_t required, uint32_t append);
};
void OrvPtpPowerOpsSet(const OrvPtpPowerOpsS *ops);

#endif
