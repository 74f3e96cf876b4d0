/*
 * Returns the configured tick rate constant to callers as a plain int.
 */
#include "kvt_OsTime.h"

int osTickRateGet(void)
{
    return KVT_OS_TICK_RATE;
}
