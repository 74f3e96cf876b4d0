#include "kvt_DpllKa1Router.h"

#include "kvt_Error.h"
#include "kvt_Trace.h"
#include "kvt_TraceMod.h"

kvt_StatusE kvt_DpllKa1MsgRouter(void *hwParams, const kvt_DpllDriverMsgInS *inData, kvt_DpllDriverMsgOutS *outData)
{
    KVT_CHECK_POINTER(hwParams);
    KVT_CHECK_POINTER(inData);
    KVT_CHECK_POINTER(outData);
    /* The driver operations come with the device core; until then every
     * message is refused. */
    kvt_TraceLog(KVT_TRACE_MOD_DPLL, 3, "Ka1MR: UNSUPPORTED s=%d  hwP=%p  msg=%d", kvt_W(KVT_UNKNOWN_MESSAGE),
                 kvt_W(hwParams), kvt_W(inData->msgType));
    return KVT_UNKNOWN_MESSAGE;
}
