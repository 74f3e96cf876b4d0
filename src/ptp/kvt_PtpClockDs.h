/* The clock's data sets, where its parent data set comes from, and the
 * clock state.
 *
 * The application picks the clock's parent (the engine offers the
 * candidates with its BMCA update event) and answers with
 * kvt_PtpClockParentDsSourceSet or kvt_PtpClockExternalParentDsSet; the
 * request is checked here and executed by the clock task
 * (SET_PARENT_DATA), which installs the parent data set
 * (kvt_PtpClockConfigureParentDataSet). Then the clock state audit chooses
 * M1, M2, S0 or S1, drives every stream's state decision, and the current
 * and time properties data sets are taken from the local clock, the
 * grandmaster stream or the external source.
 *
 * Locks: operations taking a clock pointer run with the clock mutex held
 * (clock task or an API call that took it), unless a take-mutex flag says
 * otherwise. Handle operations resolve the handle and lock themselves. */
#ifndef KVT_PTP_CLOCK_DS_H
#define KVT_PTP_CLOCK_DS_H

#include <cstdint>

#include "kvt_PtpBmc.h"
#include "kvt_PtpClock.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpTypes.h"
#include "kvt_Status.h"

/* rxPortNumber of a SET_PARENT_DATA request. */
constexpr uint16_t KVT_PTP_PARENT_RX_PORT_LOCAL = 0;
constexpr uint16_t KVT_PTP_PARENT_RX_PORT_EXTERNAL = 0xFFFF;

/* Values every request and the local parent data set carry. */
constexpr uint16_t KVT_PTP_PARENT_OBSERVED_VARIANCE_NONE = 0xFFFF;
constexpr int32_t KVT_PTP_PARENT_OBSERVED_PHASE_RATE_NONE = 0x7FFFFFFF;

/* The SET_PARENT_DATA local control message (68 bytes). */
constexpr uint32_t KVT_PTP_LOCAL_CTRL_SET_PARENT_DATA = 1;
struct kvt_PtpLocalCtrlParentDataS {
    uint32_t command;      /* KVT_PTP_LOCAL_CTRL_SET_PARENT_DATA */
    uint32_t clockHandle;
    uint32_t rxPortNumber; /* low 16 bits used */
    uint32_t reserved1;    /* 0 */
    kvt_PtpParentDS parentDS;
    uint32_t reserved2;    /* 0 */
};
static_assert(sizeof(kvt_PtpLocalCtrlParentDataS) == 68, "SET_PARENT_DATA record is 68 bytes");

/* ---- Parent data set requests ------------------------------------------------------ */

/* Checks and posts a SET_PARENT_DATA request; a refusal changes nothing. */
kvt_StatusE kvt_PtpClockParentDsSourceSet(kvt_PtpClockHandleT clockHandle, const kvt_PtpParentDS *parentDS,
                                          const kvt_PtpPortIdentityS *receivingPortIdentity);

/* The same with the receiving port identity given as {clockIdentity,
 * portNumber} (NULL = none). */
kvt_StatusE kvt_PtpClockParentDsSourceSetByPort(kvt_PtpClockHandleT clockHandle, const kvt_PtpParentDS *parentDS,
                                                const kvt_PtpPortIdentityS *portIdentity);

/* With a record: the parent data set built from it is requested as
 * external; the record becomes the local comparison record once the
 * request is accepted (a refused request changes nothing). NULL: the local
 * comparison record is rebuilt from the clock's own data; the parent data
 * set stays. */
kvt_StatusE kvt_PtpClockExternalParentDsSet(kvt_PtpClockHandleT clockHandle, const kvt_PtpBmcCompareDataS *external);


/* Installs a parent data set (event 14, audit when streamStateUpdateAuto).
 * takeMutex TRUE: under the clock mutex taken here. */
kvt_StatusE kvt_PtpClockConfigureParentDataSet(kvt_PtpClockS *pClock, const kvt_PtpParentDS *parentDS,
                                               kvt_BooleanE takeMutex);

/* Check of a requested parent data set; warnings do not refuse. */
kvt_StatusE CheckParentDS(const kvt_PtpClockS *pClock, const kvt_PtpParentDS *parentDS);

/* The parent data set of a clock that is its own parent. */
kvt_StatusE kvt_PtpClockLocalParentDataInit(const kvt_PtpDefaultDS *pDefaultDS, kvt_PtpParentDS *pParentDS);

/* The stream of the clock's foreign master table whose record matches the
 * parent data set (received on the port, for the port form); NULL when
 * none. */
kvt_PtpStreamS *kvt_PtpPortFindStreamForParentDS(kvt_PtpPortS *pPort, const kvt_PtpParentDS *parentDS);
kvt_PtpStreamS *kvt_PtpClockFindStreamForParentDS(kvt_PtpClockS *pClock, const kvt_PtpParentDS *parentDS);

/* The first port of handles 0..3 on the clock whose portNumber matches
 * (clock mutex held): KVT_OK, or KVT_TABLE_ENTRY_NOT_FOUND and NULL; NULL arguments KVT_INVALID_POINTER. */
kvt_StatusE kvt_PtpPortFindByNumber(const kvt_PtpClockS *pPtpClock, uint16_t portNumber, kvt_PtpPortS **portData);

/* ---- Clock state ---------------------------------------------------------------------- */

/* Chooses the clock state and moves every stream; KVT_OK or KVT_DATA_ERROR. */
kvt_StatusE kvt_PtpClockStateAudit(kvt_PtpClockS *pClock);
kvt_StatusE kvt_PtpClockStateToM1(kvt_PtpClockS *pClock, kvt_PtpStreamS *pBest);
kvt_StatusE kvt_PtpClockStateToM2(kvt_PtpClockS *pClock, kvt_PtpStreamS *pBest);
kvt_StatusE kvt_PtpClockStateToS0(kvt_PtpClockS *pClock, kvt_PtpStreamS *pBest);
kvt_StatusE kvt_PtpClockStateToS1(kvt_PtpClockS *pClock, kvt_PtpStreamS *pBest);

/* Data set sources. */
kvt_StatusE kvt_PtpV2UseLocalForClockDS(kvt_PtpClockS *pClock);
kvt_StatusE kvt_PtpV2UseStreamForClockDS(kvt_PtpClockS *pClock, kvt_PtpStreamS *pStream);
kvt_StatusE kvt_PtpV2UseExternalForClockDS(kvt_PtpClockS *pClock);

/* Installs time properties (events 19 and 20 on leap or UTC offset change). */
kvt_StatusE kvt_PtpClockTimePropertiesApply(kvt_PtpClockS *pClock, const kvt_PtpTimePropertiesDS *pTimeProperties);

/* Checks (with the clock's profile; corrections are written into the
 * caller's record) and installs a default data set as both the configured
 * one and the one in use; then a BMCA update. takeMutex TRUE: under the
 * clock mutex taken here. A refused record changes nothing. */
kvt_StatusE kvt_PtpClockDefaultDsSet(kvt_PtpClockS *pClock, kvt_PtpDefaultDS *pDefaultDS, kvt_BooleanE takeMutex);

/* The clockClass to advertise. */
kvt_StatusE kvt_PtpClockEgressClassGet(kvt_PtpClockS *pClock, uint8_t *pClockClass);

/* TRUE and the virtual port that is the parent; FALSE and NULL when none. */
kvt_BooleanE kvt_PtpClockVirtualPortForParentGet(const kvt_PtpClockS *pClock, kvt_PtpPortS **ppPort);

/* ---- Handle operations ------------------------------------------------------------------ */

kvt_StatusE kvt_PtpClockExternalGrandmasterGet(kvt_PtpClockHandleT clockHandle, uint32_t *pPortHandle,
                                               uint32_t *pStreamHandle, kvt_BooleanE *bIsExternal);
kvt_StatusE kvt_PtpClockSlaveStreamGet(kvt_PtpClockHandleT clockHandle, uint32_t *pStreamHandle);
kvt_StatusE kvt_PtpClockStreamStateUpdateAutoSet(kvt_PtpClockHandleT clockHandle, kvt_BooleanE enabled);

/* "LOCAL CLOCK", "LOCAL STREAM", "LOCAL VIRTUAL PORT", "EXTERNAL"; "INVALID"
 * otherwise. */
const char *kvt_PtpGmSourceToStr(kvt_PtpGmSourceE source);

#endif
