/* Remote calls of the board layer to the board's other processes over the
 * remote-call library (kvt_Rpcx.h): the call pattern shared by every remote
 * function, the ToD change event and the ESMC PDU transmission to the ToD
 * service, and the ToD-change-sent flag.
 *
 * Result of every remote call: the first 32-bit word of the first value the
 * remote function returned (0 = success); 4 when the library fails
 * (including a reply without a value of at least 4 bytes); 2 for a NULL
 * parameter. No call is retried. */
#ifndef KVT_ORV_REMOTE_CALL_H
#define KVT_ORV_REMOTE_CALL_H

#include <cstdint>

#include "kvt_Status.h"

/* Remote function ids. */
typedef int32_t kvt_OrvRpcxFuncIdE;
enum : kvt_OrvRpcxFuncIdE {
    ORV_RPCX_PTP_APP_REPORT_ALARM = -25236, /* ovPtpAppBllReportAlarmEvent */
    ORV_RPCX_TOD_CHANGE_EVENT = 9500,       /* ovVQXCallTodChangeEvent */
    ORV_RPCX_SEND_ESMC_PDU = 9501,          /* ovVQXSendEsmcPduPacket */
};

constexpr int KVT_ORV_RPCX_NULL_PARAM = 2;
constexpr int KVT_ORV_RPCX_FAILED = 4;
constexpr uint32_t KVT_ORV_ESMC_PDU_LEN = 64;

/* The servers' sockets: settings whose defaults are the board's paths. */
typedef uint32_t kvt_OrvRpcxServerE;
enum : kvt_OrvRpcxServerE { ORV_RPCX_SERVER_PTP_APP = 0, ORV_RPCX_SERVER_TOD = 1 };
constexpr const char *KVT_ORV_PTP_APP_SOCKET = "/var/run/ovPtpAppl.socket";
constexpr const char *KVT_ORV_TOD_SOCKET = "/var/run/TodRpcxMsg.socket";
constexpr uint32_t KVT_ORV_SOCKET_PATH_LEN = 108; /* sun_path */

/* Sets the socket path of a server (NULL restores the default).
 * KVT_PARAMETER_INVALID for an unknown server or a path of 108 characters
 * or more. */
kvt_StatusE OrvRpcxSocketPathSet(kvt_OrvRpcxServerE server, const char *path);
/* The current path; the default for an unknown server is NULL. The text is
 * copied into buf of size bytes (refused with NULL when it does not fit). */
const char *OrvRpcxSocketPathGet(kvt_OrvRpcxServerE server, char *buf, uint32_t size);

/* The call pattern: one parameter of byteCount bytes to functionId at the
 * server's socket. */
int OrvRpcxRemoteCall(kvt_OrvRpcxFuncIdE functionId, kvt_OrvRpcxServerE server, const void *param,
                      uint32_t byteCount);

/* Remote call 9500 with the event value as a little-endian 32-bit word. */
int ovVQXCallTodChangeEvent(const uint32_t *eventValue);

/* Remote call 9501 with the 64-byte ESMC PDU. */
int ovVQXSendEsmcPduPacket(const uint8_t *pdu);

/* Calls ovVQXCallTodChangeEvent with value, prints its outcome on standard
 * output and sets the ToD-change-sent flag to 1 (in both cases). */
void OrvTodChangeEventNotify(uint32_t value);

/* The ToD-change-sent flag (0 at start). */
uint32_t OrvTodChangeSentGet(void);
void OrvTodChangeSentSet(uint32_t value);

#endif
