/* The application's PTP side: bring-up of the PTP engine (node and its
 * surroundings, the clock, ports and streams from the profile and the
 * example settings, bound to their socket objects) and the three functions
 * the engine calls back: the event handler, the hardware-command handler
 * and the port transmit function.
 *
 * The bring-up runs on the host's thread. The callbacks run on the PTP
 * clock task, or on the thread of the PTP call that caused them, with the
 * clock mutex held; an engine operation they call runs under that same
 * mutex (the clock mutex is taken again by its holder). */
#ifndef KVT_EXAMPLE_PTP_H
#define KVT_EXAMPLE_PTP_H

#include <cstdint>

#include "kvt_ExampleMain.h"
#include "kvt_PtpClockCreate.h"
#include "kvt_PtpEvent.h"
#include "kvt_PtpPtsf.h"
#include "kvt_Status.h"

/* ---- Environment and node ---------------------------------------------------------------- */
/* PTP node, PTSF callbacks, default addresses, socket receive environment,
 * alarm tasks. */
kvt_StatusE examplePtpEnvInit(void);
/* While the application runs: the node shutdown and the socket environment
 * close (examplePtpStop); then the example handles go back to -1. */
kvt_StatusE examplePtpEnvClose(void);
/* Node shutdown (deleting what remains) and socket environment close, only
 * while the application runs; else 0. */
kvt_StatusE examplePtpStop(void);
/* The callback of every PTSF flag. */
void examplePtpStreamFlagChangeCb(const kvt_PtsfCallbackDataS *data);

/* ---- Clock ---------------------------------------------------------------------------------- */
/* create is the clock create record; its handle follows in the application
 * clock record (set to -1 here). */
kvt_StatusE examplePtpClockCreateStructInit(exampleAppClockS *clock);
kvt_StatusE examplePtpClockCreate(exampleAppClockS *clock);
kvt_StatusE examplePtpClockDelete(uint32_t clockHandle);

/* ---- Port ------------------------------------------------------------------------------------ */
kvt_StatusE examplePtpPortCreateStructInit(exampleAppPortS *port);
kvt_StatusE examplePtpPortCreate(exampleAppPortS *port);
kvt_StatusE examplePtpPortDelete(uint32_t portHandle);

/* ---- Stream ---------------------------------------------------------------------------------- */
kvt_StatusE examplePtpStreamCreateStructInit(exampleAppStreamS *stream);
kvt_StatusE examplePtpStreamCreate(exampleAppStreamS *stream);
kvt_StatusE examplePtpStreamDelete(uint32_t streamHandle);
kvt_StatusE examplePtpStreamCguIdSet(exampleAppStreamS *stream, kvt_ParamsS *device);
kvt_StatusE examplePtpStreamExtDataFree(examplePtpStreamExtDataS **ppExtData);
/* Unicast contracts for each set bit n (messageType n) of mask, lowest
 * first; the first failure or the last result; 0 for an empty mask. */
kvt_StatusE examplePtpStreamContractsRequest(exampleAppStreamS *stream, uint32_t mask);
kvt_StatusE examplePtpStreamUmtParamSet(exampleAppStreamS *stream, uint32_t value);

/* ---- Addresses ----------------------------------------------------------------------------- */
kvt_StatusE examplePtpLocalIpv4Set(const char *text, uint32_t force, exampleAppPortS *port);
kvt_StatusE examplePtpLocalEthSet(const uint8_t *mac, uint32_t force, exampleAppPortS *port);
kvt_StatusE examplePtpDestIpv4Set(const char *text, uint32_t force, exampleAppStreamS *stream);
kvt_StatusE examplePtpDestEthSet(const uint8_t *mac, uint32_t force, exampleAppStreamS *stream);
kvt_StatusE exampleSetSrcDestAddressesToStructs(const char *src, const char *dest);

/* ---- Callbacks ------------------------------------------------------------------------------ */
void examplePtpEventHandler(kvt_PtpEventE eventType, void *eventData);
/* Hands a record of size bytes (type and action of reference selection's
 * messages) to reference selection's backplane entry: KVT_DATA_ERROR for a
 * payload larger than the record holds (nothing sent), else its status. */
kvt_StatusE examplePtpRefSelectSend(uint32_t type, uint32_t action, const void *payload, uint32_t size);
kvt_StatusE examplePtpHwCmdHandle(kvt_PtpHwCmdE cmdType, void *cmdData);
kvt_StatusE examplePtpTx(const uint8_t *buffer, uint16_t length, const kvt_PtpTxInfoS *txInfo);

/* Offset statistics of event 10 (stream handles 0..15), for displays and tests. */
constexpr uint32_t EXAMPLE_PTP_OFM_STREAMS = 16;
constexpr uint32_t EXAMPLE_PTP_OFM_WINDOW = 10;
constexpr uint32_t EXAMPLE_PTP_OFM_PERIOD = 200;
struct examplePtpOfmStatsS {
    uint64_t window[EXAMPLE_PTP_OFM_WINDOW]; /* magnitudes in ns, oldest first */
    uint32_t windowFill;                     /* samples in the window, at most 10 */
    uint64_t mtie;                           /* largest window spread seen, ns */
    uint64_t maxNs;
    uint64_t minNs;
    uint64_t sumNs;     /* the period's sum: sumNsHigh x 2^64 + sumNs (an offset of */
    uint64_t sumNsHigh; /* decades, as before a first step, overflows 64 bits in 200 samples) */
    uint32_t count;
};
/* A copy of slot stream (0..15): 0, 2002 above 15, 2003 NULL. */
kvt_StatusE examplePtpOfmStatsGet(uint32_t stream, examplePtpOfmStatsS *stats);
void examplePtpOfmStatsClear(void);

#endif
