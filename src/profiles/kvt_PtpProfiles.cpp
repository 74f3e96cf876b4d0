#include "kvt_PtpProfiles.h"

#include "kvt_PtpTelecom.h"

void kvt_PtpProfilesRegister(void)
{
    kvt_PtpTelecomRegister();
}
