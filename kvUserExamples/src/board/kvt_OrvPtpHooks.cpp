/* The board's PTP transport hooks: pass every message on unchanged. */
#include "kvt_OrvPtpHooks.h"

int examplePtpTxHook(const uint8_t *, uint16_t)
{
    return 0;
}

int examplePtpRxHook(const uint8_t *, uint16_t, const void *)
{
    return 0;
}

int examplePtpPortRxHook(const uint8_t *, uint16_t, const void *)
{
    return 0;
}
