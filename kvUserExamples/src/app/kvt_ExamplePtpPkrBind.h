/* Binds the application's PTP side to the clock-recovery engine and its
 * glue: the PTP event handlers hand measurements, rate changes and server
 * creation to the engine through this table once the engine runs. */
#ifndef KVT_EXAMPLE_PTP_PKR_BIND_H
#define KVT_EXAMPLE_PTP_PKR_BIND_H

#include "kvt_ExamplePtpOps.h"

/* The table of the running engine (its entries forward to kvt_Pkr* and the
 * application's clock-recovery side). */
const examplePtpPkrOpsS *examplePtpPkrOpsEngine(void);

#endif
