/* The ESMC engine: the calls the board's ESMC library offers, carried out
 * here over packet sockets, so that two of our stacks exchange quality
 * levels over an Ethernet link.
 *
 * Each added port is an interface id with its Linux interface. Enabling it
 * opens a packet socket on the interface for the slow-protocols ethertype
 * and the ESMC group address. Direction bit 0 receives, bit 1 transmits.
 * A transmitting port sends an information PDU with its transmit QL every
 * PDU interval and an event PDU at once when the QL changes. A receiving
 * port reports the QL of each received PDU through the QL-change callback
 * when it differs from the last one, and a signal fail through the SF
 * callback when no PDU has come for the signal-fail time-out (set), and
 * again when PDUs come back (cleared). Callbacks run on the engine thread,
 * never with the engine's lock held.
 *
 * Frames that are not ESMC PDUs, malformed PDUs and our own frames are
 * dropped and counted. The QL indexes are those of kvt_OrvEsmcPdu.h. */
#ifndef KVT_ORV_ESMC_ENGINE_H
#define KVT_ORV_ESMC_ENGINE_H

#include <cstdint>

typedef void (*kvt_OrvEsmcQlChangeFnT)(int32_t ifaceId, uint32_t oldQl, uint32_t newQl);
typedef void (*kvt_OrvEsmcSfChangeFnT)(int32_t ifaceId, uint32_t setFlag);

/* Statistics record of a port (16 bytes; word 1 counts received PDUs). */
struct kvt_OrvEsmcStatS {
    uint32_t txPdus;    /* PDUs sent */
    uint32_t rxPdus;    /* ESMC PDUs received */
    uint32_t rxDropped; /* slow-protocol frames that were not a valid ESMC PDU */
    uint32_t sfEvents;  /* signal fails raised */
};
static_assert(sizeof(kvt_OrvEsmcStatS) == 16);

constexpr uint32_t KVT_ORV_ESMC_PORTS = 16;
constexpr uint32_t KVT_ORV_ESMC_DIR_RX = 1;
constexpr uint32_t KVT_ORV_ESMC_DIR_TX = 2;

/* Configuration: the option word (kept, shown by OrvTimeSyncEsmcOptionGet),
 * the information PDU interval and the signal-fail time-out in seconds
 * (0 takes 1 and 5), and the two callbacks (NULL: not reported). Ports
 * stay as they are. Returns 0. */
int OrvTimeSyncEsmcInit(uint32_t option, uint32_t pduIntervalSec, uint32_t sfTimeoutSec,
                        kvt_OrvEsmcQlChangeFnT qlChange, kvt_OrvEsmcSfChangeFnT sfChange);
uint32_t OrvTimeSyncEsmcOptionGet(void);

/* Starts the engine thread (once; later calls do nothing). Returns 0, -1
 * when the thread cannot start. */
int OrvTimeSyncEsmcTaskInit(void);
/* Ends the engine thread and closes every port's socket; the ports stay
 * added. For the host's and the tests' shutdown. */
void OrvTimeSyncEsmcTaskExit(void);

/* Adds (or renames) the port of an interface id: 0, -1 for a negative id,
 * a NULL or too long name, or a full table. */
int OrvTimeSyncEsmcAddPort(int32_t ifaceId, const char *usrIntfName, const char *linuxIntfName);

/* Enables ESMC on an added port with its source MAC, direction (1..3) and
 * transmit QL (0..6): 0, or -1 (port not added, bad argument, socket
 * failure). Enabling an enabled port re-opens it. The socket is made in the
 * caller's network namespace. */
int OrvTimeSyncEsmcEnable(int32_t ifaceId, const uint8_t *macAddr, uint32_t direction, uint32_t ql);

/* Disables one port, or every port for -1: 0, -1 for an unknown id. */
int OrvTimeSyncEsmcDisable(int32_t ifaceId);

/* The QL a port transmits (0..6); an enabled transmitting port sends an
 * event PDU at once. 0, -1 for an unknown port or a QL without SSM code. */
int OrvTimeSyncEsmcUpdateTxQualityLevel(int32_t ifaceId, uint32_t ql);

/* Statistics of a port: 0, 1 for an unknown port or a NULL record. */
int OrvTimeSyncEsmcStatGet(int32_t ifaceId, kvt_OrvEsmcStatS *stats);
int OrvTimeSyncEsmcStatClear(int32_t ifaceId);

/* The last received QL of a port (99 before the first PDU or when the id
 * is unknown). */
uint32_t OrvTimeSyncEsmcRxQlGet(int32_t ifaceId);

/* Removes every port (closing its socket) and restores the configuration
 * defaults; for tests. */
void OrvTimeSyncEsmcReset(void);

#endif
