/*
 * Builds ESMC frames for sending and decodes received ones, both by fixed byte offsets. A frame to
 * send starts as a copy of one constant template, in which the build step then sets source MAC,
 * event flag and SSM code. One table of SSM codes serves both directions: sending indexes it by
 * QL, receiving searches it for the code. Nothing is kept between calls, so threads may call in
 * parallel as long as each has its own output record.
 */
#include "kvt_OrvEsmcPdu.h"

#include <algorithm>
#include <cstring>

namespace {

// Computed at compile time. The array starts zeroed, so bytes 28 to 63 form the padding without
// being listed.
constexpr std::array<uint8_t, KVT_ORV_ESMC_FRAME_LEN> TEMPLATE = [] {
    std::array<uint8_t, KVT_ORV_ESMC_FRAME_LEN> t{};
    const uint8_t head[28] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x02, /* destination */
                              0x39, 0x00, 0x50, 0x0C, 0x0F, 0xE9, /* source as stored */
                              0x88, 0x09,                         /* slow protocols */
                              0x0A,                               /* OSSP */
                              0x00, 0x19, 0xA7,                   /* ITU-T OUI */
                              0x00, 0x01,                         /* ESMC */
                              0x10,                               /* version 1, no event */
                              0x00, 0x00, 0x00,                   /* reserved */
                              0x01, 0x00, 0x04,                   /* QL TLV */
                              0x0F};
    for (size_t i = 0; i < sizeof head; ++i)
        t[i] = head[i];
    return t;
}();

/* SSM code of each QL index; -1 none. */
constexpr std::array<int, KVT_ORV_ESMC_QL_COUNT> QL_SSM = {0x0, 0x2, 0x4, 0x8, 0xB, 0xF, 0x1, -1};

constexpr std::array<const char *, KVT_ORV_ESMC_QL_COUNT> QL_NAMES = {"UNK", "PRC", "SSUA", "SSUB", "SEC/EEC ",
                                                                    "DNU", "PRTC/PRS", "INVL"};

} // namespace

OrvEsmcPduS OrvEsmcPduTemplate(void)
{
    OrvEsmcPduS pdu;
    std::copy(TEMPLATE.begin(), TEMPLATE.end(), pdu.bytes);
    return pdu;
}

const char *OrvEsmcQlName(uint32_t ql)
{
    return ql < QL_NAMES.size() ? QL_NAMES[ql] : "INVL";
}

int OrvEsmcQlToSsm(uint32_t ql)
{
    return ql < QL_SSM.size() ? QL_SSM[ql] : -1;
}

// Index 5 gives -1 here, although OrvEsmcQlToSsm returns 0xF for it.
int OrvEsmcQlToTemplateSsm(uint32_t ql)
{
    return ql >= ORV_ESMC_QL_PRC && ql <= ORV_ESMC_QL_SEC ? QL_SSM[ql] : -1;
}

kvt_OrvEsmcQlE OrvEsmcSsmToQl(uint8_t ssm)
{
    // The table holds ints, so the -1 of the last index never equals a received byte: 0x0B gives
    // index 4, while 0x03 matches nothing and becomes INVL.
    for (uint32_t ql = 0; ql < QL_SSM.size(); ++ql)
        if (QL_SSM[ql] == ssm)
            return ql;
    return ORV_ESMC_QL_INVL;
}

bool OrvEsmcPduBuild(const uint8_t srcMac[6], uint32_t ql, bool event, OrvEsmcPduS *out)
{
    const int ssm = OrvEsmcQlToSsm(ql);
    // Checked before the first write, so a refused call leaves *out as it was.
    if (srcMac == nullptr || out == nullptr || ssm < 0)
        return false;
    *out = OrvEsmcPduTemplate();
    memcpy(out->bytes + KVT_ORV_ESMC_SRC_OFFSET, srcMac, 6);
    if (event)
        out->bytes[KVT_ORV_ESMC_FLAGS_OFFSET] |= KVT_ORV_ESMC_EVENT_FLAG;
    out->bytes[KVT_ORV_ESMC_SSM_OFFSET] = static_cast<uint8_t>(ssm);
    return true;
}

bool OrvEsmcPduParse(std::span<const uint8_t> f, kvt_OrvEsmcRxS *out)
{
    /* Everything up to the end of the QL TLV must be there. */
    if (out == nullptr || f.size() < KVT_ORV_ESMC_SSM_OFFSET + 1)
        return false;
    if (f[12] != 0x88 || f[13] != 0x09 || f[14] != 0x0A || f[15] != 0x00 || f[16] != 0x19 || f[17] != 0xA7 ||
        f[18] != 0x00 || f[19] != 0x01)
        return false;
    // The version is the high four bits: 0x10 and 0x18 both pass, the latter with the event flag
    // set.
    if ((f[20] >> 4) != 1)
        return false;
    if (f[24] != 0x01 || f[25] != 0x00 || f[26] != 0x04)
        return false;
    // Written only after every check has passed, so a rejected frame leaves *out alone. The mask
    // drops the high four bits: 0xF2 reads as code 0x2.
    out->ssm = f[27] & 0x0F;
    out->event = (f[20] & KVT_ORV_ESMC_EVENT_FLAG) != 0;
    std::copy(f.begin() + 6, f.begin() + 12, out->src.begin());
    return true;
}
