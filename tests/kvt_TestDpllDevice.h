/* A Ka device instance on the simulated timing device in virtual time, for
 * the board and diagnostics tests that drive its registers and mailboxes. */
#ifndef KVT_TEST_DPLL_DEVICE_H
#define KVT_TEST_DPLL_DEVICE_H

#include <gtest/gtest.h>

#include <vector>

#include "kvt.h"
#include "kvt_TestDpll.h"

class kvt_TestDpllDevice : public ::testing::Test {
protected:
    kvt_VirtualTimeS vt;
    kvt_ParamsS *p = nullptr;

    void SetUp() override
    {
        kvt_VirtualTimeSet(&vt, 1000 * KVT_NS_PER_SEC);
        kvt_TestDpllOpen(&vt, 0, 0, &p);
    }

    void TearDown() override
    {
        kvt_DpllKaParamsMutexDelete(p);
        kvt_FreeDeviceInstance(&p);
        kvt_CloseApi();
        kvt_DpllSimStop();
    }

    /* count bytes of a mailbox entry from window address addr. */
    static std::vector<uint8_t> peek(uint32_t mb, uint32_t entry, uint32_t addr, uint32_t count)
    {
        std::vector<uint8_t> b(count);
        EXPECT_EQ(kvt_DpllSimMbEntryPeek(mb, entry, addr, b.data(), count), KVT_OK);
        return b;
    }
};

#endif
