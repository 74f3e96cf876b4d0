/* The clock create record: what the application fills to configure a PTP
 * clock, its library defaults and the checks that run at clock create and
 * at every configuration change. Also the default data set, the clock
 * quality and the time properties data set with their defaults, which other
 * records embed.
 *
 * Use: kvt_PtpClockCreateStructInit (or kvt_PtpProfileClockStructInit for
 * the profile's defaults on top), change what is needed, then the clock
 * create call, which runs kvt_PtpClockCreateCheck and keeps a copy. */
#ifndef KVT_PTP_CLOCK_CREATE_H
#define KVT_PTP_CLOCK_CREATE_H

#include <cstdint>

#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

/* Profile table row 0..16 (kvt_PtpProfile.h names the rows). */
typedef uint32_t kvt_PtpProfileE;

/* ---- Data sets ------------------------------------------------------------ */

/* The clock's default data set. */
struct kvt_PtpDefaultDS {
    kvt_BooleanE twoStepFlag;            /* FALSE */
    kvt_PtpClockIdentityT clockIdentity; /* all zero: the caller must set it */
    uint16_t numberPorts;                /* 0; at most KVT_PTP_MAX_PORTS */
    kvt_PtpClockQualityS clockQuality;   /* {13, 0x31, 0xCD70} */
    uint8_t priority1;                   /* 128 */
    uint8_t priority2;                   /* 128 */
    uint8_t domainNumber;                /* 0 */
    kvt_BooleanE slaveOnly;              /* FALSE */
    uint16_t sdoId;                      /* 0 */
};

/* Time properties; the create record carries the local clock's own. */
struct kvt_PtpTimePropertiesDS {
    int16_t currentUtcOffset;              /* 37 */
    kvt_BooleanE currentUtcOffsetValid;    /* FALSE */
    kvt_BooleanE leap59;                   /* FALSE */
    kvt_BooleanE leap61;                   /* FALSE */
    kvt_BooleanE timeTraceable;            /* FALSE */
    kvt_BooleanE frequencyTraceable;       /* FALSE */
    kvt_BooleanE ptpTimescale;             /* TRUE */
    uint32_t timeSource;                   /* 0xA0, internal oscillator */
    kvt_BooleanE synchronizationUncertain; /* FALSE */
};

/* Defaults of the clock quality and the time properties. */
constexpr uint8_t KVT_PTP_DEFAULT_CLOCK_CLASS = 13;
constexpr uint32_t KVT_PTP_DEFAULT_CLOCK_ACCURACY = 0x31;
constexpr uint16_t KVT_PTP_DEFAULT_OFFSET_SCALED_LOG_VARIANCE = 0xCD70;
constexpr uint8_t KVT_PTP_DEFAULT_PRIORITY = 128;
constexpr int16_t KVT_PTP_DEFAULT_CURRENT_UTC_OFFSET = 37;
constexpr uint32_t KVT_PTP_TIME_SOURCE_INTERNAL_OSCILLATOR = 0xA0;

/* clockClass of a slave-only clock. */
constexpr uint8_t KVT_PTP_CLOCK_CLASS_SLAVE_ONLY = 255;

/* ---- Callbacks the clock is bound to --------------------------------------- */

/* Events a clock reports to the application (1..28); the record's layout
 * depends on the event. Called with the clock mutex held. */
typedef uint32_t kvt_PtpEventE;
typedef void (*kvt_PtpEventFnT)(kvt_PtpEventE eventId, void *pEventData);

/* Hardware commands a clock asks of the application; every command record
 * starts with the clock handle and the clock's extData. A failure status
 * makes the engine's operation fail. */
typedef uint32_t kvt_PtpHwCmdE;
typedef kvt_StatusE (*kvt_PtpHwCmdFnT)(kvt_PtpHwCmdE command, void *pCmdData);

/* ---- Clock-wide egress Announce overrides ------------------------------------ */

/* Identifiers 0..12 of the overridable fields, in the order of the record. */
typedef uint32_t kvt_PtpClockEgressOverrideIdE;
enum : kvt_PtpClockEgressOverrideIdE {
    KVT_PTP_EGRESS_OVERRIDE_CLOCK_CLASS = 0,
    KVT_PTP_EGRESS_OVERRIDE_CLOCK_ACCURACY = 1,
    KVT_PTP_EGRESS_OVERRIDE_OFFSET_SCALED_LOG_VARIANCE = 2,
    KVT_PTP_EGRESS_OVERRIDE_PRIORITY1 = 3,
    KVT_PTP_EGRESS_OVERRIDE_PRIORITY2 = 4,
    KVT_PTP_EGRESS_OVERRIDE_DOMAIN_NUMBER = 5,
    KVT_PTP_EGRESS_OVERRIDE_CURRENT_UTC_OFFSET = 6,
    KVT_PTP_EGRESS_OVERRIDE_CURRENT_UTC_OFFSET_VALID = 7,
    KVT_PTP_EGRESS_OVERRIDE_TIME_TRACEABLE = 8,
    KVT_PTP_EGRESS_OVERRIDE_FREQUENCY_TRACEABLE = 9,
    KVT_PTP_EGRESS_OVERRIDE_SYNC_UNCERTAIN = 10,
    KVT_PTP_EGRESS_OVERRIDE_TIME_SOURCE = 11,
    KVT_PTP_EGRESS_OVERRIDE_STEPS_REMOVED = 12,
    KVT_PTP_CLOCK_EGRESS_OVERRIDE_NUM = 13,
};

/* One override value; the member used is the field's own type. */
union kvt_PtpEgressOverrideValueU {
    uint8_t u8;
    uint16_t u16;
    int16_t s16;
    uint32_t u32;
    kvt_BooleanE boolean;
};

struct kvt_PtpClockEgressOverrideS {
    kvt_BooleanE enable[KVT_PTP_CLOCK_EGRESS_OVERRIDE_NUM];
    kvt_PtpEgressOverrideValueU value[KVT_PTP_CLOCK_EGRESS_OVERRIDE_NUM];
};

/* ---- The create record --------------------------------------------------------- */

constexpr uint32_t KVT_PTP_CLOCK_TASK_NAME_LEN = 24; /* with its terminator */

/* Profile-specific block: laid out by the clock's profile and filled by its
 * ClockStructInit hook; the profiles add their members here. */
constexpr uint32_t KVT_PTP_CLOCK_PROFILE_DATA_SIZE = 96;
union kvt_PtpClockProfileDataU {
    uint8_t raw[KVT_PTP_CLOCK_PROFILE_DATA_SIZE];
    uint64_t align;
};

/* Unicast negotiation limits: grant-count limits per negotiable message
 * type, and packets-per-second limits indexed by messageType. */
constexpr uint32_t KVT_PTP_UNI_NEG_GRANT_ANNOUNCE = 0;
constexpr uint32_t KVT_PTP_UNI_NEG_GRANT_SYNC = 1;
constexpr uint32_t KVT_PTP_UNI_NEG_GRANT_DELAY_RESP = 2;
constexpr uint32_t KVT_PTP_UNI_NEG_GRANT_PDELAY_RESP = 3;
constexpr uint32_t KVT_PTP_UNI_NEG_GRANT_NUM = 4;
constexpr uint32_t KVT_PTP_NUM_MSG_TYPES = 14;
constexpr uint32_t KVT_PTP_UNI_NEG_NO_LIMIT = 0xFFFFFFFFu;

struct kvt_PtpClockCreateS {
    char taskName[KVT_PTP_CLOCK_TASK_NAME_LEN]; /* base name of the clock task; not empty */
    uint32_t taskPriority;                      /* 96 */
    uint32_t taskStackSize;                     /* 16384; not 0 */
    uint32_t msgQLength;                        /* 128 slots; not 0 */
    uint16_t clockType;                         /* kept by the StructInit; 0 = from the port count */
    kvt_PtpProfileE profile;                    /* 0 */
    kvt_BooleanE profileStrict;                 /* FALSE */
    kvt_PtpDefaultDS defaultDS;
    uint16_t maxStepsRemoved;                   /* 255 */
    kvt_PtpTimePropertiesDS timeProperties;
    kvt_PtpClockProfileDataU profileData;       /* all zero */
    struct {
        uint32_t waitToRestoreSec;              /* 0 */
        uint32_t qlHoldOffSec;                  /* 0 = off */
        kvt_BooleanE evtSquelchEn;              /* FALSE */
    } telecom;
    uint16_t maxForeignRecords;                 /* 8 */
    struct {
        uint32_t updateTrigger;                 /* 0..3, 0 */
        uint32_t updateTimerSec;                /* 8; 0 = none */
        kvt_BooleanE revertiveEn;               /* TRUE */
    } bmca;
    struct {
        kvt_BooleanE usePrevClass;              /* FALSE */
    } uncalibrated;
    kvt_PtpEventFnT eventCallback;              /* NULL allowed */
    kvt_PtpHwCmdFnT hwCmdFn;                    /* required */
    uint8_t ingressClockClass;                  /* 0 = no override */
    uint8_t egressClockClass;                   /* 0 = no override */
    kvt_PtpClockEgressOverrideS egressOverride; /* all off */
    uint32_t egressClassUpdateTrigger;          /* 0 QUALIFIED, 1 LOCKED */
    uint32_t uniNegGrantLimit[KVT_PTP_UNI_NEG_GRANT_NUM]; /* -1 each = no limit */
    uint32_t uniNegPpsLimit[KVT_PTP_NUM_MSG_TYPES];       /* -1 Sync, Pdelay_Resp, Delay_Resp, Announce; 0 others */
    void *extData;                              /* returned in event and hardware-command records */
    uint32_t requestedHandle;                   /* -1 = any, else only 0 */
    kvt_BooleanE streamStateUpdateAuto;         /* TRUE */
    kvt_BooleanE pathTraceEnabled;              /* FALSE */
    kvt_BooleanE pathTracePropagate;            /* TRUE */
    kvt_BooleanE syncUncertainEnabled;          /* FALSE */
    kvt_BooleanE parentDsEventOnChangeOnly;     /* FALSE */
    kvt_BooleanE parentDsClockWide;             /* TRUE */
};

/* Defaults of the create record that other modules refer to. */
constexpr const char *KVT_PTP_CLOCK_DEFAULT_TASK_NAME = "tPtpClock";
constexpr uint32_t KVT_PTP_CLOCK_DEFAULT_TASK_PRIORITY = 96;
constexpr uint32_t KVT_PTP_CLOCK_DEFAULT_TASK_STACK_SIZE = 16384;
constexpr uint32_t KVT_PTP_CLOCK_DEFAULT_MSGQ_LENGTH = 128;
constexpr uint16_t KVT_PTP_CLOCK_DEFAULT_MAX_STEPS_REMOVED = 255;
constexpr uint16_t KVT_PTP_CLOCK_DEFAULT_MAX_FOREIGN_RECORDS = 8;
constexpr uint32_t KVT_PTP_CLOCK_DEFAULT_BMCA_UPDATE_TIMER_SEC = 8;

/* The clock delete record. */
struct kvt_PtpClockDeleteS {
    kvt_BooleanE forceDelete; /* TRUE */
    kvt_BooleanE fireEvent;   /* FALSE */
};

/* ---- Operations ------------------------------------------------------------------ */

/* Keeps clockType, clears everything else and writes the defaults. */
kvt_StatusE kvt_PtpClockCreateStructInit(kvt_PtpClockCreateS *pClockCreate);

kvt_StatusE kvt_PtpClockDefaultDsStructInit(kvt_PtpDefaultDS *pDefaultDS);
kvt_StatusE kvt_PtpClockQualityStructInit(kvt_PtpClockQualityS *pClockQuality);
kvt_StatusE kvt_PtpClockTimePropertiesStructInit(kvt_PtpTimePropertiesDS *pTimeProperties);
kvt_StatusE kvt_PtpClockDeleteStructInit(kvt_PtpClockDeleteS *pClockDelete);

/* Checks a create record in order; the first failure ends it. May correct
 * profile, clockClass, slaveOnly, domainNumber and the priorities in the
 * caller's record. KVT_OK, KVT_PARAMETER_INVALID, KVT_INVALID_POINTER or a profile check's status. */
kvt_StatusE kvt_PtpClockCreateCheck(kvt_PtpClockCreateS *pClockCreate);

/* Checks a default data set under the profile and profileStrict of the
 * create record (also used when the default data set is replaced). */
kvt_StatusE kvt_PtpClockDefaultDsCheck(const kvt_PtpClockCreateS *pClockCreate, kvt_PtpDefaultDS *pDefaultDS);
/* The same for a default data set a management SET from the network asks
 * for: the lines of its range checks are bounded apart from those of the
 * application's own calls. */
kvt_StatusE kvt_PtpClockDefaultDsCheckOfPeer(const kvt_PtpClockCreateS *pClockCreate, kvt_PtpDefaultDS *pDefaultDS);

#endif
