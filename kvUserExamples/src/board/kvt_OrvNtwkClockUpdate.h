/* The network-clock update record: what the board's ESMC glue reports about
 * an interface to reference selection, which takes it as the payload of its
 * network-clock update message. */
#ifndef KVT_ORV_NTWK_CLOCK_UPDATE_H
#define KVT_ORV_NTWK_CLOCK_UPDATE_H

#include <cstdint>

struct exampleRefSelectNtwkClockUpdateS {
    int32_t ifaceId;
    uint32_t esmcLost;  /* 1 = ESMC signal fail raised */
    uint32_t txQlValid;
    uint32_t rxQlValid;
    uint32_t txQl;
    uint32_t rxQl;      /* 99 = signal fail */
    uint32_t forceReq;  /* 0 none, 2 force this interface, else clear */
    uint32_t manualReq; /* 1 none, 3 choose this interface, else clear */
};

#endif
