/* Recording remote-call server, the test counterpart of the board's
 * server processes: binds a Unix stream socket, records every call it gets
 * (function id, parameter bytes, the caller's credentials) and answers with
 * programmed results, delays or no answer at all.
 *
 * The socket's directory must be owned by root or by this process's user
 * and writable by nobody else; the socket file is created 0600. A caller
 * that runs neither as root nor as the allowed user (by default this
 * process's user) is refused: its connection is closed unanswered and
 * counted. Calls are served one at a time on the server's own thread. */
#ifndef KVT_RPCX_SERVER_H
#define KVT_RPCX_SERVER_H

#include <cstdint>
#include <sys/types.h>
#include <vector>

struct kvt_RpcxServer;

/* One recorded call. */
struct kvt_RpcxServerCallS {
    int32_t functionId = 0;
    std::vector<std::vector<uint8_t>> params; /* by parameter index */
    std::vector<uint32_t> flags;
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

/* How the server answers a function. Default for every function: result 0,
 * no delay, an answer whose one value is the result as a 4-byte word. */
struct kvt_RpcxServerAnswerS {
    int32_t result = 0;      /* first word of the returned value */
    uint32_t delayMs = 0;    /* wait before answering */
    uint32_t hang = 0;       /* 1: never answer (the connection stays open until stop) */
    uint32_t valueLen = 4;   /* bytes of the returned value; 0: no value; > 4 pads with zeros */
    uint32_t remoteFail = 0; /* 1: answer that the function could not run */
};

/* Starts serving socketPath; NULL when the directory is not private to root
 * or this user, the path is too long, or the socket cannot be bound. A
 * stale socket file at the path is replaced. */
kvt_RpcxServer *kvt_RpcxServerStart(const char *socketPath);

/* Stops the thread, closes every connection and removes the socket file. */
void kvt_RpcxServerStop(kvt_RpcxServer *server);

void kvt_RpcxServerAnswerSet(kvt_RpcxServer *server, int32_t functionId, const kvt_RpcxServerAnswerS &answer);
void kvt_RpcxServerAllowedUidSet(kvt_RpcxServer *server, uid_t uid);

uint32_t kvt_RpcxServerCallCount(kvt_RpcxServer *server);
bool kvt_RpcxServerCallGet(kvt_RpcxServer *server, uint32_t index, kvt_RpcxServerCallS *call);
uint32_t kvt_RpcxServerRefusedCount(kvt_RpcxServer *server);

/* Calls since the start whose function id is id. */
uint32_t kvt_RpcxServerCallCountOf(kvt_RpcxServer *server, int32_t functionId);

#endif
