/* Umbrella header of the timing library: a host program includes this one. */
#ifndef KVT_H
#define KVT_H

#include "kvt_Status.h"
#include "kvt_Error.h"
#include "kvt_Format.h"
#include "kvt_LogBuffer.h"
#include "kvt_LogMsgQ.h"
#include "kvt_OsSema.h"
#include "kvt_OsTask.h"
#include "kvt_OsTime.h"
#include "kvt_Trace.h"

#endif
