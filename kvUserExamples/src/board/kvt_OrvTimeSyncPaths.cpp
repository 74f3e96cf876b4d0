/* Board path settings. */
#include "kvt_OrvTimeSyncPaths.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>

namespace {

// Keeps one process-wide record of device path settings and builds finished paths from it. The
// record is replaced and read under pathsLock, so a path never mixes old and new settings. A
// replacement is checked in full before it is stored, and it affects only paths built afterwards,
// not strings already handed out.
constexpr uint64_t FPGA_PHYS_BASE = 0x520000000ULL;

/* Prefix field of each numbered device, by kvt_OrvBoardDevE. */
constexpr char (kvt_OrvBoardPathsS::*PREFIX_OF[])[KVT_ORV_PATH_LEN] = {
    &kvt_OrvBoardPathsS::phcPrefix,
    &kvt_OrvBoardPathsS::ovPtpPrefix,
    &kvt_OrvBoardPathsS::ttyPrefix,
    &kvt_OrvBoardPathsS::ppsPrefix,
};

std::mutex pathsLock;
// Filled by its initialiser, so that paths can be built without an earlier call of
// kvt_OrvBoardPathsSet.
kvt_OrvBoardPathsS paths = [] {
    kvt_OrvBoardPathsS p{};
    kvt_OrvBoardPathsStructInit(&p);
    return p;
}();

// The search stops at the field's size, so a field without terminator is refused without reading
// past it; the "%s" formatting below relies on that terminator.
bool fieldOk(const char (&field)[KVT_ORV_PATH_LEN])
{
    return field[0] != '\0' && memchr(field, '\0', sizeof field) != nullptr;
}

} // namespace

kvt_StatusE kvt_OrvBoardPathsStructInit(kvt_OrvBoardPathsS *p)
{
    if (p == nullptr)
        return KVT_INVALID_POINTER;
    *p = kvt_OrvBoardPathsS{};
    snprintf(p->phcPrefix, sizeof p->phcPrefix, "%s", "/dev/ptp");
    snprintf(p->ovPtpPrefix, sizeof p->ovPtpPrefix, "%s", "/dev/ov_ptp");
    snprintf(p->ttyPrefix, sizeof p->ttyPrefix, "%s", "/dev/ttyS");
    snprintf(p->ppsPrefix, sizeof p->ppsPrefix, "%s", "/dev/test");
    snprintf(p->memDevice, sizeof p->memDevice, "%s", "/dev/mem");
    p->fpgaPhysBase = FPGA_PHYS_BASE;
    return KVT_OK;
}

kvt_StatusE kvt_OrvBoardPathsSet(const kvt_OrvBoardPathsS *p)
{
    kvt_OrvBoardPathsS next{};
    if (p == nullptr) {
        kvt_OrvBoardPathsStructInit(&next);
    } else {
        if (!fieldOk(p->phcPrefix) || !fieldOk(p->ovPtpPrefix) || !fieldOk(p->ttyPrefix) ||
            !fieldOk(p->ppsPrefix) || !fieldOk(p->memDevice))
            return KVT_PARAMETER_INVALID;
        next = *p;
    }
    std::lock_guard<std::mutex> g(pathsLock);
    paths = next;
    return KVT_OK;
}

kvt_StatusE kvt_OrvBoardPathsGet(kvt_OrvBoardPathsS *p)
{
    if (p == nullptr)
        return KVT_INVALID_POINTER;
    std::lock_guard<std::mutex> g(pathsLock);
    *p = paths;
    return KVT_OK;
}

kvt_StatusE kvt_OrvBoardPathBuild(kvt_OrvBoardDevE dev, int32_t number, char *buf, size_t size)
{
    if (buf == nullptr)
        return KVT_INVALID_POINTER;
    if (size == 0)
        return KVT_PARAMETER_INVALID;
    buf[0] = '\0';
    std::lock_guard<std::mutex> g(pathsLock);
    // The device number is unsigned, so this one bound catches every bad value; 4 is the first one
    // refused.
    if (dev >= std::size(PREFIX_OF))
        return KVT_PARAMETER_INVALID;
    const char *prefix = paths.*PREFIX_OF[dev];
    const int n = snprintf(buf, size, "%s%d", prefix, static_cast<int>(number));
    // snprintf answers the length without the terminator, so n equal to size is already a cut
    // path: "/dev/ptp0" gives 9 and needs a buffer of 10.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        buf[0] = '\0';
        return KVT_PARAMETER_INVALID;
    }
    return KVT_OK;
}

kvt_StatusE kvt_OrvBoardMemPathGet(char *buf, size_t size, uint64_t *physBase)
{
    if (buf == nullptr || physBase == nullptr)
        return KVT_INVALID_POINTER;
    std::lock_guard<std::mutex> g(pathsLock);
    const int n = snprintf(buf, size, "%s", paths.memDevice);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        // With size 0 there is no byte to clear.
        if (size > 0)
            buf[0] = '\0';
        return KVT_PARAMETER_INVALID;
    }
    *physBase = paths.fpgaPhysBase;
    return KVT_OK;
}
