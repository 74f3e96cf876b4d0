/*
 * Checks and reports SyncE port choices given by interface name, and writes a port number into a
 * PHY's parameter file. The selection cleans three names, then runs each through the interface
 * translation, which here logs and fails, so its result depends on the names alone. The file write
 * is an entry of its own that the selection does not use. It builds its path from a directory
 * setting, which is guarded by a mutex and copied out for each call.
 */
#include "kvt_OrvSynceSelect.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <mutex>

#include "kvt_OrvText.h"
#include "kvt_Trace.h"

namespace {

constexpr size_t SYNCE_NAME_MAX = 9;
constexpr const char *PARAM_NAMES[2] = {"ov_bcm_synce0", "ov_bcm_synce1"};

std::mutex dirLock;
std::string paramDir = KVT_ORV_SYNCE_PARAM_DIR;

/* A name cut to 9 characters with white space removed at both ends. */
std::string cleanName(const char *name)
{
    // NULL becomes an empty name. The cut comes before the trimming, so leading blanks use up part
    // of the nine characters: two blanks and "abcdefghij" give "abcdefg".
    std::string s(name != nullptr ? name : "", name != nullptr ? strnlen(name, SYNCE_NAME_MAX) : 0);
    // The unsigned char matters: isspace is undefined for negative values, which a plain char may
    // hold.
    const auto notSpace = [](unsigned char c) { return !isspace(c); };
    while (!s.empty() && !notSpace(static_cast<unsigned char>(s.back())))
        s.pop_back();
    size_t b = 0;
    while (b < s.size() && !notSpace(static_cast<unsigned char>(s[b])))
        ++b;
    return s.substr(b);
}

} // namespace

kvt_StatusE bcm_configure_1g_bcm_synce_cntrl(uint32_t phyId, int32_t port)
{
    // The bounds also protect what follows: phyId indexes the two parameter names, and a one-digit
    // port fits the small text buffer.
    if (port < 0 || port > 3 || phyId > 1) {
        kvt_TraceAlways("bcm_configure_1g_bcm_synce_cntrl: Wrong input parameters phy_id=%u,port_no=%d", kvt_W(phyId), kvt_W(port));
        return KVT_ERROR;
    }
    char dir[KVT_ORV_SYNCE_PATH_LEN];
    kvt_OrvSynceParamDirGet(dir, sizeof dir);
    char path[KVT_ORV_SYNCE_PATH_LEN];
    // No separator is added, so the directory must bring its own: "/tmp/p/" and PHY 1 give
    // "/tmp/p/ov_bcm_synce1".
    const int n = snprintf(path, sizeof path, "%s%s", dir, PARAM_NAMES[phyId]);
    // snprintf returns the length it wanted to write, so 128 or more means the path was cut. No
    // system call has failed here, hence the error code is supplied by hand.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) {
        kvt_TraceAlways("bcm_configure_1g_bcm_synce_cntrl: Error opening ov_bcm driver parameter file [%s],phy_id=%u,port_no=%d,err=0x%X[%s]",
                        kvt_W(dir), kvt_W(phyId), kvt_W(port), kvt_W(ENAMETOOLONG),
                        kvt_W(strerror(ENAMETOOLONG)));
        return KVT_ERROR;
    }
    FILE *f = fopen(path, "w");
    if (f == nullptr) {
        // Saved at once, since the trace calls may change errno.
        const int err = errno;
        kvt_TraceAlways("bcm_configure_1g_bcm_synce_cntrl: Error opening ov_bcm driver parameter file [%s],phy_id=%u,port_no=%d,err=0x%X[%s]",
                        kvt_W(path), kvt_W(phyId), kvt_W(port), kvt_W(err), kvt_W(strerror(err)));
        return KVT_ERROR;
    }
    char text[4];
    snprintf(text, sizeof text, "%d", port);
    kvt_StatusE result = KVT_OK;
    // Only the digit is written, with no newline or terminator: port 2 is the single byte "2".
    const size_t len = strlen(text);
    const size_t written = fwrite(text, 1, len, f);
    /* The write reaches the file at the flush: a short write shows there. */
    if (written != len || fflush(f) != 0) {
        const int err = errno;
        kvt_TraceAlways("bcm_configure_1g_bcm_synce_cntrl: Error writing ov_bcm param, par_val=%s,phy_id=%u,port_no=%d,par_name=%s,err=0x%x[%s]",
                        kvt_W(text), kvt_W(phyId), kvt_W(port), kvt_W(PARAM_NAMES[phyId]), kvt_W(err),
                        kvt_W(strerror(err)));
        kvt_TraceAlways("bcm_configure_1g_bcm_synce_cntrl: Error writing ov_bcm param, len=%u,strlen=%u", kvt_W(written), kvt_W(len));
        result = KVT_ERROR;
    }
    // A failing close is traced but leaves the result as the write and flush decided it.
    if (fclose(f) != 0) {
        const int err = errno;
        kvt_TraceAlways("bcm_configure_1g_bcm_synce_cntrl: Error closing ov_bcm driver param [%s],phy_id=%u,port_no=%d,err=0x%X[%s]",
                        kvt_W(path), kvt_W(phyId), kvt_W(port), kvt_W(err), kvt_W(strerror(err)));
    }
    return result;
}

kvt_StatusE kvt_OrvSynceParamDirSet(const char *dir)
{
    std::lock_guard<std::mutex> g(dirLock);
    if (dir == nullptr)
        dir = KVT_ORV_SYNCE_PARAM_DIR;
    // Checked before the assignment, so a refused path leaves the directory in force unchanged.
    if (!kvt_OrvTextFits(dir, KVT_ORV_SYNCE_PATH_LEN))
        return KVT_PARAMETER_INVALID;
    paramDir = dir;
    return KVT_OK;
}

void kvt_OrvSynceParamDirGet(char *buf, size_t size)
{
    std::lock_guard<std::mutex> g(dirLock);
    // When the copy is refused the caller still gets a terminated, empty string, provided the
    // buffer has room for one byte.
    if (!kvt_OrvTextCopy(buf, size, paramDir.c_str()) && buf != nullptr && size > 0)
        buf[0] = '\0';
}

kvt_StatusE kvt_translate_interface_to_phy_port(const char *intf, uint32_t *phyId, int32_t *port)
{
    kvt_TraceAlways("kvt_translate_interface_to_phy_port: Error not implemented yet interface=%p,phy_id=%p,port_no=%p",
                    kvt_W(intf), kvt_W(phyId), kvt_W(port));
    return KVT_ERROR;
}

kvt_StatusE phxq_configure_10g_velmor_synce_cntrl(uint16_t port)
{
    kvt_TraceAlways("%s(): Error not implemented yet, port_no=%d", kvt_W("phxq_configure_10g_velmor_synce_cntrl"),
                    kvt_W(port));
    return KVT_ERROR;
}

kvt_StatusE kvt_select_synce_eth_ports(const char *first1g, const char *second1g, const char *tenG)
{
    static constexpr const char *fn = "kvt_select_synce_eth_ports";
    const std::string names[3] = {cleanName(first1g), cleanName(second1g), cleanName(tenG)};
    kvt_TraceAlways("Entering %s():bcm1_1g_port=%s bcm0_1g_port=%s 10GPort=%s", kvt_W(fn), kvt_W(names[0].c_str()),
                    kvt_W(names[1].c_str()), kvt_W(names[2].c_str()));
    // An error is remembered without stopping, so one bad name does not keep the others from being
    // checked and traced.
    kvt_StatusE result = KVT_OK;
    for (int i = 0; i < 2; ++i) {
        uint32_t phy = 0;
        int32_t port = 0;
        kvt_translate_interface_to_phy_port(names[i].c_str(), &phy, &port);
        // Only the two keywords pass. An empty name, which is also what NULL becomes, counts as an
        // error.
        if (names[i] != KVT_ORV_SYNCE_NONE && names[i] != KVT_ORV_SYNCE_KEEP) {
            kvt_TraceAlways("%s: Error no phy found for interface [%s]", kvt_W(fn), kvt_W(names[i].c_str()));
            result = KVT_ERROR;
        }
    }
    /* The translation never delivers a PHY: the disable message carries none. */
    uint32_t phy = 0;
    int32_t port = 0;
    kvt_translate_interface_to_phy_port(names[2].c_str(), &phy, &port);
    // "none" ends in an error here, unlike for the 1G names, because the 10G control it calls
    // always fails; "XXX" leaves the result as it is.
    if (names[2] == KVT_ORV_SYNCE_NONE) {
        phxq_configure_10g_velmor_synce_cntrl(KVT_ORV_10G_ALL_PORTS);
        kvt_TraceAlways("%s: Error disabling synce port for KALVENT 10G phy, phy_id=%u,port_no=%d", kvt_W(fn),
                        kvt_W(phy), kvt_W(port));
        result = KVT_ERROR;
    } else if (names[2] != KVT_ORV_SYNCE_KEEP) {
        kvt_TraceAlways("%s: Error no phy found for interface [%s]", kvt_W(fn), kvt_W(names[2].c_str()));
        result = KVT_ERROR;
    }
    return result;
}
