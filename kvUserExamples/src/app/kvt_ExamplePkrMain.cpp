/* The clock-recovery start-ups of the application. */
#include "kvt_ExamplePkrMain.h"

#include <cstdio>

#include "kvt_ExampleApp.h"
#include "kvt_ExamplePkrCfg.h"
#include "kvt_Pkr.h"

namespace {

/* The steps both start-ups share, from the configuration to the start;
 * the first failure is returned. */
kvt_StatusE pkrStartUp(uint32_t clockCount, bool hybrid)
{
    kvt_StatusE status = kvt_PkrSetPktRate(EXAMPLE_PKR_FWD_PKT_RATE_DEFAULT, 1);
    if (status == KVT_OK)
        status = kvt_PkrSetPktRate(EXAMPLE_PKR_REV_PKT_RATE_DEFAULT, 0);
    if (status == KVT_OK)
        status = examplePkrSetConfigParameters(-1);
    if (status == KVT_OK && hybrid)
        status = static_cast<kvt_StatusE>(kvt_PkrSetDevMode(1) | kvt_PkrSetServerDevMode(1));
    if (status == KVT_OK)
        status = exampleEnvInit();
    if (status == KVT_OK)
        status = exampleAppStructInit(clockCount, 0, 1, &gExampleApp);
    if (status == KVT_OK) {
        /* A record set without the TARGET_DPLL clock has no slave to mark. */
        exampleAppClockS *target = exampleAppClockByRole(&gExampleApp, TARGET_DPLL);
        if (target != nullptr)
            target->slave = 1;
        status = exampleAppStart(&gExampleApp);
    }
    return status;
}

} // namespace

kvt_StatusE examplePkrMain(void)
{
    const kvt_StatusE status = pkrStartUp(4, false);
    if (status != KVT_OK)
        std::printf("examplePkrMain: Some startup code did not work. status=%d\n", static_cast<int>(status));
    return status;
}

kvt_StatusE examplePkrHybridMain(void)
{
    kvt_StatusE status = pkrStartUp(1, true);
    if (status != KVT_OK)
        return status;
    const exampleAppClockS *target = exampleAppClockByRole(&gExampleApp, TARGET_DPLL);
    return kvt_PkrSetDevice1HzEnabled(target != nullptr ? target->cguId : nullptr, KVT_TRUE);
}

kvt_StatusE examplePkrAppShutdown(void)
{
    return exampleAppShutdown();
}
