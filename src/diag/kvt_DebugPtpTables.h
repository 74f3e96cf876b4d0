/* Show commands of a PTP port's tables: the acceptable master and slave
 * tables (with the messages the master table dropped) and the grant table
 * of the master-side unicast service. Lines go to the diagnostics stream;
 * each table is read under the clock mutex of its port. */
#ifndef KVT_DEBUG_PTP_TABLES_H
#define KVT_DEBUG_PTP_TABLES_H

#include "kvt_PtpPort.h"
#include "kvt_Status.h"

/* The port lookup's failure is returned without printing. */
kvt_StatusE kvt_DebugPtpPortAcceptableMasterTable(kvt_PtpPortHandleT portHandle);
kvt_StatusE kvt_DebugPtpPortAcceptableSlaveTable(kvt_PtpPortHandleT portHandle);
kvt_StatusE kvt_DebugPtpPortGrantTable(kvt_PtpPortHandleT portHandle);

#endif
