#include <gtest/gtest.h>

#include <cstddef>

#include "kvt.h"

/* Record layouts the engine and custom routers code against. */
static_assert(sizeof(kvt_DpllDriverMsgTypeE) == 4);
static_assert(offsetof(kvt_DpllDriverMsgInS, args) == alignof(void *));
static_assert(offsetof(kvt_DpllDrvArgTimeS, seconds) == 4);
static_assert(offsetof(kvt_DpllDrvArgTimeS, nanoSeconds) == 12);
static_assert(offsetof(kvt_DpllDrvArgTimeS, bBackwardAdjust) == 16);
static_assert(offsetof(kvt_DpllDrvArgStepTimeS, deltaTime) == 4);
static_assert(offsetof(kvt_DpllDriverMsgOutS, result) == alignof(void *));
static_assert(sizeof(kvt_DpllDrvResFreqsS) == 80);
static_assert(KVT_DPLL_DRIVER_MSG_SET_MODE_HOLDOVER_FREQ_OFFSET + 1 == KVT_DPLL_DRIVER_MSG_COUNT);

TEST(DpllRouter, NullArgumentsAreRefused)
{
    kvt_ParamsS params{};
    kvt_DpllDriverMsgInS in{};
    kvt_DpllDriverMsgOutS out{};
    EXPECT_EQ(kvt_DpllKa1MsgRouter(nullptr, &in, &out), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_DpllKa1MsgRouter(&params, nullptr, &out), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_DpllKa1MsgRouter(&params, &in, nullptr), KVT_INVALID_POINTER);
}

TEST(DpllRouter, MatchesTheRouterType)
{
    kvt_DpllDriverMsgRouterFnT fn = kvt_DpllKa1MsgRouter;
    kvt_ParamsS params{};
    kvt_DpllDriverMsgInS in{};
    in.msgType = 74;
    kvt_DpllDriverMsgOutS out{};
    EXPECT_EQ(fn(&params, &in, &out), KVT_UNKNOWN_MESSAGE);
}
