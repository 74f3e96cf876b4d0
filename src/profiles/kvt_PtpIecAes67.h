/* Utility, automation and media profiles without TLVs of their own: IEC
 * 61850-9-3 (row 9), IEC 62439-3 layer-2 peer-to-peer (row 10) and layer-3
 * end-to-end (row 11), AES67 (row 12), and the two IEEE 1588-2019 default
 * profiles (rows 15 and 16). Their hooks set create-record defaults and
 * limit the message intervals; the 2019 rows only name their information
 * records and otherwise behave as the default profile. Row 9 counts as a
 * power profile for the C37.238 operations. */
#ifndef KVT_PTP_IEC_AES67_H
#define KVT_PTP_IEC_AES67_H

#include <cstdint>

#include "kvt_PtpClock.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpStream.h"
#include "kvt_Status.h"

kvt_StatusE kvt_Ptp61850_9_3ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo);
kvt_StatusE kvt_Ptp62439_3ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo);
kvt_StatusE kvt_Ptp62439_3L3ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo);
kvt_StatusE kvt_PtpAes67ProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo);
kvt_StatusE kvt_Ptp2019E2eProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo);
kvt_StatusE kvt_Ptp2019P2pProfileInfoGet(const kvt_PtpProfileInfoS **profileInfo);

kvt_StatusE kvt_Ptp61850_9_3ClockStructInit(kvt_PtpClockCreateS *pClockInitS);
kvt_StatusE kvt_Ptp62439_3ClockStructInit(kvt_PtpClockCreateS *pClockInitS);
kvt_StatusE kvt_PtpAes67ClockStructInit(kvt_PtpClockCreateS *pClockInitS);

kvt_StatusE kvt_Ptp61850_9_3PortStructInit(kvt_PtpPortCreateS *pPortInitS);
kvt_StatusE kvt_Ptp62439_3PortStructInit(kvt_PtpPortCreateS *pPortInitS);
kvt_StatusE kvt_Ptp62439_3L3PortStructInit(kvt_PtpPortCreateS *pPortInitS);
kvt_StatusE kvt_PtpAes67PortStructInit(kvt_PtpPortCreateS *pPortInitS);

kvt_StatusE kvt_Ptp61850_9_3StreamStructInit(kvt_PtpStreamCreateS *pStreamInitS);
kvt_StatusE kvt_Ptp62439_3StreamStructInit(kvt_PtpStreamCreateS *pStreamInitS);
kvt_StatusE kvt_Ptp62439_3L3StreamStructInit(kvt_PtpStreamCreateS *pStreamInitS);
kvt_StatusE kvt_PtpAes67StreamStructInit(kvt_PtpStreamCreateS *pStreamInitS);

kvt_StatusE kvt_Ptp61850_9_3MsgIntervalCheck(uint32_t messageType, int8_t *log2MsgInterval, kvt_BooleanE strict);
kvt_StatusE kvt_Ptp62439_3_L2p2p_MsgIntervalCheck(uint32_t messageType, int8_t *log2MsgInterval, kvt_BooleanE strict);
kvt_StatusE kvt_Ptp62439_3_L3e2e_MsgIntervalCheck(uint32_t messageType, int8_t *log2MsgInterval, kvt_BooleanE strict);
kvt_StatusE kvt_PtpAes67MsgIntervalCheck(uint32_t messageType, int8_t *log2MsgInterval, kvt_BooleanE strict);

kvt_StatusE kvt_Ptp61850_9_3StreamShow(kvt_PtpStreamS *pStreamS);

/* The hook slots of rows 9, 10, 11, 12, 15 and 16 (empty row otherwise). */
kvt_PtpProfileDefS kvt_PtpIecAes67ProfileRow(kvt_PtpProfileE profile);
void kvt_PtpIecAes67Register(void);

#endif
