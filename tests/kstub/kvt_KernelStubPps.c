/* The OcteonTX2 PTP driver's PPS reader, for the tests of a kernel that has
 * it: answers what the test programmed (kvt_KernelStub.h). Linked only into
 * the programs that test the present reader. */
#include "kvt_KernelStub.h"

int otx2_ptp_pps_read(clockid_t clk_id, u64 *ns);

int otx2_ptp_pps_read(clockid_t clk_id, u64 *ns)
{
    return kstub_pps_read(clk_id, ns);
}
