/* The application's table of PTP receive sockets: one entry per PTP socket
 * the application has open, filled when the socket is opened and cleared
 * when it is closed. The platform's time-stamped receive is handed one
 * entry per call and only reads it. */
#ifndef KVT_EXAMPLE_PTP_SOCKET_H
#define KVT_EXAMPLE_PTP_SOCKET_H

#include <cstdint>

#include "kvt_OsSockTs.h"

/* examplePtpSocketTblEntryS is defined with the receive in kvt_OsSockTs.h. */

#endif
