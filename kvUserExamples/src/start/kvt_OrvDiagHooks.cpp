/*
 * Gives the diagnostics three callbacks that look up the output stream and reference names at call
 * time and copy out one network-clock entry per call.
 */
#include "kvt_OrvDiagHooks.h"

#include <cstring>

#include "kvt_DebugBoard.h"
#include "kvt_ExampleMain.h"
#include "kvt_OrvNtwkClock.h"
#include "kvt_OrvRefInputName.h"
#include "kvt_OrvText.h"

namespace {

FILE *output()
{
    return exampleDebugOutputFile.load();
}

const char *refName(int32_t ref)
{
    return OrvRefInputIntfNameGet(ref);
}

bool ntwkIntf(const NtwkClockAppS *app, uint32_t index, kvt_DebugNtwkIntfS *out)
{
    if (app == nullptr || out == nullptr || index >= KVT_ORV_NTWK_CLOCK_INTFS)
        return false;
    const kvt_OrvNtwkClockIntfS &e = app->intf[index];
    *out = kvt_DebugNtwkIntfS{};
    // string_view::copy adds no terminator; the zeroed record and the limit of size minus one keep
    // a NUL behind a name that is cut.
    kvt_OrvField(e.usrIntfName).substr(0, sizeof out->usrIntfName - 1).copy(out->usrIntfName, sizeof out->usrIntfName - 1);
    kvt_OrvField(e.linuxIntfName)
        .substr(0, sizeof out->linuxIntfName - 1)
        .copy(out->linuxIntfName, sizeof out->linuxIntfName - 1);
    out->dpllRefInput = e.dpllRefInput;
    return true;
}

} // namespace

void OrvBoardDiagHooksInstall(void)
{
    const kvt_DebugBoardFnS fns = {output, refName, ntwkIntf};
    kvt_DebugBoardFnSet(&fns);
}
