/*
 * Binds the operations of the profile modules into the engine in one call: the rows of G8265.1 and
 * the three G8275 profiles are fetched and set here, while the other modules are bound through
 * register functions of their own.
 */
#include "kvt_PtpProfiles.h"

#include "kvt_Ptp802p1.h"
#include "kvt_PtpC37p238.h"
#include "kvt_PtpG8265p1.h"
#include "kvt_PtpG8275.h"
#include "kvt_PtpG8275Bmca.h"
#include "kvt_PtpIecAes67.h"
#include "kvt_PtpProfile.h"
#include "kvt_PtpSmpte.h"
#include "kvt_PtpTelecom.h"

void kvt_PtpProfilesRegister(void)
{
    const kvt_PtpProfileDefS g8265 = kvt_PtpG8265p1ProfileRow();
    kvt_PtpProfileHooksSet(KVT_PTP_PROFILE_G8265_1, &g8265);
    for (kvt_PtpProfileE p : {KVT_PTP_PROFILE_G8275_1_V1, KVT_PTP_PROFILE_G8275_1_V2, KVT_PTP_PROFILE_G8275_2}) {
        const kvt_PtpProfileDefS row = kvt_PtpG8275ProfileRow(p);
        kvt_PtpProfileHooksSet(p, &row);
    }
    kvt_PtpTelecomRegister();
    kvt_PtpG8275BmcaRegister();
    kvt_PtpC37p238Register();
    kvt_PtpSmpteRegister();
    kvt_PtpIecAes67Register();
    kvt_Ptp802p1Register();
}
