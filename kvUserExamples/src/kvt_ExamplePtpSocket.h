/* The application's table of PTP receive sockets: one entry per PTP socket
 * the application has open, filled when the socket is opened and cleared
 * when it is closed. The platform's time-stamped receive is handed one
 * entry per call and only reads it. */
#ifndef KVT_EXAMPLE_PTP_SOCKET_H
#define KVT_EXAMPLE_PTP_SOCKET_H

#include <cstdint>

#include "kvt_PtpTypes.h"

struct examplePtpSocketTblEntryS {
    int sockFd;                        /* socket descriptor */
    kvt_PtpPortAddressS localAddr;     /* networkProtocol 1 UDP/IPv4, 2 UDP/IPv6, 3 IEEE 802.3;
                                        * also selects the header bytes before the PTP message
                                        * in an error-queue copy */
    kvt_PtpPortAddressS altLocalAddr;  /* destination of received packets when addressLength != 0 */
    uint32_t streamHandle;             /* the PTP stream whose egress stamps arrive here */
};

#endif
