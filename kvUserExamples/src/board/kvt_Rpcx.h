/* The board's inter-process call library: a function-data record carries a
 * function id and its parameters to a server process over its Unix stream
 * socket, and after the call the values the remote function returned.
 *
 * Wire framing (all words little-endian): every message is a 32-bit length
 * of the body, then the body. Call body: magic "RPCX" (0x58435052), version
 * 1, kind 1, function id (signed), parameter count, then per parameter its
 * index, flags and byte count and the bytes. Reply body: magic, version,
 * kind 2, remote status (0 = the function ran), value count, then per value
 * its byte count and the bytes. A frame is at most 64 KiB.
 *
 * The client refuses a server that runs neither as root nor as the calling
 * user, and checks every length of the reply against the bytes received.
 * Send and receive have time-outs (settings, 5000 ms each); a call never
 * blocks longer than connect + send time-out + receive time-out. */
#ifndef KVT_RPCX_H
#define KVT_RPCX_H

#include <cstdint>

constexpr uint32_t KVT_RPCX_MAGIC = 0x58435052;
constexpr uint16_t KVT_RPCX_VERSION = 1;
constexpr uint16_t KVT_RPCX_KIND_CALL = 1;
constexpr uint16_t KVT_RPCX_KIND_REPLY = 2;
constexpr uint32_t KVT_RPCX_MAX_FRAME = 65536;
constexpr uint32_t KVT_RPCX_MAX_PARAMS = 16;
constexpr uint32_t KVT_RPCX_MAX_VALUES = 16;
constexpr uint32_t KVT_RPCX_DEFAULT_TIMEOUT_MS = 5000;

/* Results of the library's calls. */
enum : int {
    RPCX_OK = 0,
    RPCX_ERR_PARAM = 1,    /* bad argument, parameter index or size */
    RPCX_ERR_CONNECT = 2,  /* no server at the socket, or a server of another user */
    RPCX_ERR_SEND = 3,
    RPCX_ERR_TIMEOUT = 4,  /* no whole reply within the receive time-out */
    RPCX_ERR_REPLY = 5,    /* malformed reply */
    RPCX_ERR_REMOTE = 6,   /* the server could not run the function */
};

struct rpcxFuncData;

/* A record for functionId with room for paramCount (1..16) parameters;
 * NULL when memory is short or paramCount is out of range. */
rpcxFuncData *rpcxFuncDataNew(int32_t functionId, uint32_t paramCount);

/* Copies byteCount bytes of data as parameter index (below the record's
 * count; a parameter set twice is replaced). flags is carried as given.
 * RPCX_OK or RPCX_ERR_PARAM (NULL record or data, bad index, a record too
 * large for one frame). */
int rpcxFuncDataAddFuncParam(rpcxFuncData *record, uint32_t index, uint32_t byteCount, uint32_t flags,
                             const void *data);

/* Calls the record's function at the server on socketPath and keeps the
 * returned values in the record (replacing those of an earlier call).
 * RPCX_OK, or a failure above; every parameter must have been added. */
int ovRpcxCall(const char *socketPath, rpcxFuncData *record);

/* Frees the record; NULL is ignored. */
void rpcxFuncDataDestroy(rpcxFuncData *record);

/* Values returned by the last successful call: their count, and value
 * index's bytes (NULL for an index out of range) with its length. */
uint32_t rpcxFuncDataRetCount(const rpcxFuncData *record);
const uint8_t *rpcxFuncDataRetGet(const rpcxFuncData *record, uint32_t index, uint32_t *length);

/* Settings: time-outs in ms (0 keeps the current value), read back. */
void kvt_RpcxTimeoutSet(uint32_t sendMs, uint32_t receiveMs);
void kvt_RpcxTimeoutGet(uint32_t *sendMs, uint32_t *receiveMs);

/* Test hook: the next count record creations fail as if memory were short. */
void kvt_RpcxNewFailSet(uint32_t count);

#endif
