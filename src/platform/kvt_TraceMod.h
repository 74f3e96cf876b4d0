/* Trace module ids: the one list of the modules that trace through
 * kvt_TraceLog (ids 0..44). A module traces under the id of the road it
 * belongs to, so one console or trace-buffer level shows that whole road;
 * several source files share an id where they serve one road. */
#ifndef KVT_TRACE_MOD_H
#define KVT_TRACE_MOD_H

#include <cstdint>

typedef uint32_t kvt_TraceModIdT;

enum : kvt_TraceModIdT {
    KVT_TRACE_MOD_REG = 0,          /* register access and the SPI bus */
    KVT_TRACE_MOD_LOG = 1,          /* log queue and task; application start-up lines */
    KVT_TRACE_MOD_DPLL = 8,         /* DPLL driver */
    KVT_TRACE_MOD_SIGNAL = 9,       /* signal dispatch and hardware timers */
    KVT_TRACE_MOD_PTP_TIME = 10,    /* PTP clock time reads and sets */
    KVT_TRACE_MOD_SOCKET = 11,      /* sockets */
    KVT_TRACE_MOD_PTP_TX = 13,      /* PTP message transmission */
    KVT_TRACE_MOD_PTP = 14,         /* PTP engine: clock, ports, streams, codec */
    KVT_TRACE_MOD_PTP_BMC = 15,     /* best-master comparison and foreign masters */
    KVT_TRACE_MOD_PTP_UNICAST = 16, /* unicast negotiation */
    KVT_TRACE_MOD_PTP_STATE = 18,   /* clock and stream state machines */
    KVT_TRACE_MOD_PTP_TS = 19,      /* time stamps, time-stamp records, path delay */
    KVT_TRACE_MOD_NETIF = 20,       /* interfaces, link aggregation, socket sends */
    KVT_TRACE_MOD_PTP_RX = 23,      /* PTP receive checks and handlers */
    KVT_TRACE_MOD_DPLL_STEP = 24,   /* DPLL phase steps and step time */
    KVT_TRACE_MOD_TSU = 24,         /* the board's PHC (TSU) and its time engine: the step-time road */
    KVT_TRACE_MOD_PTP_FMT = 28,     /* PTP displays */
    KVT_TRACE_MOD_PTSF = 29,        /* packet-timing-signal-fail flags */
    KVT_TRACE_MOD_APP = 30,         /* timing application */
    KVT_TRACE_MOD_SIGNAL_TASK = 31, /* the signal task */
    KVT_TRACE_MOD_APP_PTP = 32,     /* application PTP side and settling timer */
    KVT_TRACE_MOD_PTP_TIMER = 33,   /* PTP timer task and stream timers */
    KVT_TRACE_MOD_PTP_TLV = 34,     /* PTP TLVs and management */
    KVT_TRACE_MOD_PKR = 35,         /* clock-recovery support */
    KVT_TRACE_MOD_BOARD_PTP = 38,   /* board PTP application support */
    KVT_TRACE_MOD_BOARD_TIME = 39,  /* board time engines */
    KVT_TRACE_MOD_PPS_WAIT = 40,    /* the ToD engine's waits for the PPS device */
    KVT_TRACE_MOD_APP_TX = 40,      /* application PTP transmit (the same id) */
    KVT_TRACE_MOD_SERVO_STATS = 41, /* servo statistics */
    KVT_TRACE_MOD_ESMC = 42,        /* ESMC glue and engine */
    KVT_TRACE_MOD_ALARM = 43,       /* board alarms */
    KVT_TRACE_MOD_APP_EVENT = 44,   /* application PTP event handling */
};

/* Module ids 0..44. */
constexpr kvt_TraceModIdT KVT_TRACE_MOD_MAX = 44;
constexpr uint32_t KVT_TRACE_NUM_MODULES = KVT_TRACE_MOD_MAX + 1;

/* Module id of the lines that kvt_TraceAlways keeps in the trace buffer. */
constexpr kvt_TraceModIdT KVT_TRACE_MOD_ALWAYS = 255;

#endif
