/* Umbrella header of the timing library: a host program includes this one. */
#ifndef KVT_H
#define KVT_H

/* platform layer */
#include "kvt_Status.h"
#include "kvt_Error.h"
#include "kvt_Format.h"
#include "kvt_OsPort.h"
#include "kvt_U64.h"
#include "kvt_OsShutdown.h"
#include "kvt_OsMem.h"
#include "kvt_OsTask.h"
#include "kvt_OsSema.h"
#include "kvt_OsMsgQ.h"
#include "kvt_OsTime.h"
#include "kvt_OsSignal.h"
#include "kvt_OsTimer.h"
#include "kvt_LogBuffer.h"
#include "kvt_LogMsgQ.h"
#include "kvt_Trace.h"
#include "kvt_Params.h"
#include "kvt_Spi.h"
#include "kvt_SpiSim.h"
#include "kvt_OsNetIf.h"
#include "kvt_OsSocket.h"

/* PTP engine */
#include "kvt_PtpTypes.h"
#include "kvt_PtpTime.h"
#include "kvt_PtpArray.h"
#include "kvt_PtpAddr.h"
#include "kvt_PtpUtil.h"
#include "kvt_PtpTaskStats.h"
#include "kvt_PtpBmc.h"
#include "kvt_PtpPtsf.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpClockCreate.h"

#endif
