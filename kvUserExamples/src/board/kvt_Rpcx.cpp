/*
 * Carries out remote function calls as a client, over a new Unix stream connection for each call.
 * A caller creates a record, fills every parameter slot, makes the call, reads the returned values
 * and destroys the record. The call encodes the record into one frame, connects, checks the peer's
 * user, sends, waits for one reply frame and decodes it into the same record. Records have no
 * lock, so one record must not be used by two threads at once; only the time-outs and the failure
 * counter are shared, and these are atomic.
 */
#include "kvt_Rpcx.h"

#include <atomic>
#include <cstring>
#include <new>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "kvt_RpcxWire.h"

// An empty optional marks a parameter not yet added, as distinct from one added with zero bytes.
// params and flags have the same length, fixed at creation; values changes only when a reply
// decodes completely.
struct rpcxFuncData {
    int32_t functionId = 0;
    std::vector<std::optional<std::vector<uint8_t>>> params;
    std::vector<uint32_t> flags;
    std::vector<std::vector<uint8_t>> values;
};

namespace {

using namespace kvt_rpcx;

std::atomic<uint32_t> sendTimeoutMs{KVT_RPCX_DEFAULT_TIMEOUT_MS};
std::atomic<uint32_t> receiveTimeoutMs{KVT_RPCX_DEFAULT_TIMEOUT_MS};
std::atomic<uint32_t> newFailCount{0};

/* Header and per-parameter overhead of a call frame. */
constexpr size_t CALL_HEADER = 16;
// The 16 bytes of CALL_HEADER are magic 4, version 2, kind 2, function id 4 and count 4; these 12
// are index, flags and byte count. Both must match what ovRpcxCall writes.
constexpr size_t PARAM_HEADER = 12;

// Body size without the leading length word. One 4-byte parameter gives 16 + 12 + 4 = 32; a
// parameter not yet added already counts its header.
size_t callSize(const rpcxFuncData &r)
{
    size_t n = CALL_HEADER;
    for (const auto &p : r.params)
        n += PARAM_HEADER + (p ? p->size() : 0);
    return n;
}

/* A connected socket to path, or -1 with the failure. */
int connectTo(const char *path, Clock::time_point deadline, int &failure)
{
    // Set in advance, so the later error paths need only return -1.
    failure = RPCX_ERR_CONNECT;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for its terminator in sun_path.
    if (strlen(path) >= sizeof addr.sun_path) {
        failure = RPCX_ERR_PARAM;
        return -1;
    }
    memcpy(addr.sun_path, path, strlen(path) + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    /* A server that does not accept makes connect wait: bound it by the send time-out. */
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    timeval tv{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    /* Only a server of root or of this user may answer our calls. */
    ucred cred{};
    socklen_t len = sizeof cred;
    // Done before anything is sent, so a server of another user never sees the parameters.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != 0 && cred.uid != geteuid())) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

/* Decodes a reply body into values; RPCX_OK or the failure. */
int kvt_rpcx::decodeReply(std::span<const uint8_t> body, std::vector<std::vector<uint8_t>> &values)
{
    Reader rd(body);
    const uint32_t magic = rd.u32();
    const uint16_t version = rd.u16();
    const uint16_t kind = rd.u16();
    const uint32_t status = rd.u32();
    const uint32_t count = rd.u32();
    if (!rd.ok || magic != KVT_RPCX_MAGIC || version != KVT_RPCX_VERSION || kind != KVT_RPCX_KIND_REPLY ||
        count > KVT_RPCX_MAX_VALUES)
        return RPCX_ERR_REPLY;
    // The status is judged before any value is read, so a remote failure is reported whatever
    // follows it.
    if (status != 0)
        return RPCX_ERR_REMOTE;
    // Values are collected aside and moved over at the end, so a malformed reply leaves those of
    // an earlier call in place.
    std::vector<std::vector<uint8_t>> got;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t n = rd.u32();
        auto b = rd.bytes(n);
        if (!rd.ok)
            return RPCX_ERR_REPLY;
        got.emplace_back(b.begin(), b.end());
    }
    // Bytes left after the last value make the reply malformed.
    if (!rd.atEnd())
        return RPCX_ERR_REPLY;
    values = std::move(got);
    return RPCX_OK;
}

rpcxFuncData *rpcxFuncDataNew(int32_t functionId, uint32_t paramCount)
{
    // Takes one pending failure without losing a concurrent one: a failed exchange reloads fail
    // and the loop tries again. On leaving, fail is above 0 only if this call took one, so a count
    // of 2 fails exactly the next two creations.
    uint32_t fail = newFailCount.load();
    while (fail > 0 && !newFailCount.compare_exchange_weak(fail, fail - 1)) {
    }
    if (fail > 0 || paramCount == 0 || paramCount > KVT_RPCX_MAX_PARAMS)
        return nullptr;
    auto *r = new (std::nothrow) rpcxFuncData;
    if (r == nullptr)
        return nullptr;
    r->functionId = functionId;
    r->params.resize(paramCount);
    r->flags.resize(paramCount);
    return r;
}

int rpcxFuncDataAddFuncParam(rpcxFuncData *record, uint32_t index, uint32_t byteCount, uint32_t flags,
                             const void *data)
{
    if (record == nullptr || data == nullptr || index >= record->params.size())
        return RPCX_ERR_PARAM;
    // The bytes being replaced are subtracted, so setting a parameter again is not counted twice.
    // A record with one parameter can carry 65536 - 28 = 65508 bytes.
    const size_t old = record->params[index] ? record->params[index]->size() : 0;
    if (callSize(*record) - old + byteCount > KVT_RPCX_MAX_FRAME)
        return RPCX_ERR_PARAM;
    const auto *b = static_cast<const uint8_t *>(data);
    record->params[index].emplace(b, b + byteCount);
    record->flags[index] = flags;
    return RPCX_OK;
}

// The frame is complete before the connection is made, so a missing parameter fails without
// reaching the server.
int ovRpcxCall(const char *socketPath, rpcxFuncData *record)
{
    if (socketPath == nullptr || record == nullptr)
        return RPCX_ERR_PARAM;
    Writer w;
    w.u32(KVT_RPCX_MAGIC);
    w.u16(KVT_RPCX_VERSION);
    w.u16(KVT_RPCX_KIND_CALL);
    w.u32(static_cast<uint32_t>(record->functionId));
    w.u32(static_cast<uint32_t>(record->params.size()));
    for (uint32_t i = 0; i < record->params.size(); ++i) {
        if (!record->params[i])
            return RPCX_ERR_PARAM;
        w.u32(i);
        w.u32(record->flags[i]);
        w.u32(static_cast<uint32_t>(record->params[i]->size()));
        w.bytes(*record->params[i]);
    }

    // One deadline covers both connecting and sending. The receive deadline starts only after the
    // frame is sent, so a slow send does not shorten the wait for the reply.
    const auto sendDeadline = Clock::now() + std::chrono::milliseconds(sendTimeoutMs.load());
    int failure = RPCX_OK;
    const int fd = connectTo(socketPath, sendDeadline, failure);
    if (fd < 0)
        return failure;
    int result = RPCX_OK;
    if (sendFrame(fd, w.buf, sendDeadline) != Io::Ok) {
        result = RPCX_ERR_SEND;
    } else {
        std::vector<uint8_t> body;
        const auto recvDeadline = Clock::now() + std::chrono::milliseconds(receiveTimeoutMs.load());
        switch (recvFrame(fd, body, KVT_RPCX_MAX_FRAME, recvDeadline)) {
        case Io::Ok:
            result = decodeReply(body, record->values);
            break;
        case Io::Timeout:
            result = RPCX_ERR_TIMEOUT;
            break;
        default:
            result = RPCX_ERR_REPLY;
            break;
        }
    }
    close(fd);
    return result;
}

void rpcxFuncDataDestroy(rpcxFuncData *record)
{
    delete record;
}

uint32_t rpcxFuncDataRetCount(const rpcxFuncData *record)
{
    return record == nullptr ? 0 : static_cast<uint32_t>(record->values.size());
}

// The pointer refers to memory inside the record and lasts until the next successful call or the
// record's destruction. A value of zero bytes may also give NULL, so tell it from a bad index by
// the count.
const uint8_t *rpcxFuncDataRetGet(const rpcxFuncData *record, uint32_t index, uint32_t *length)
{
    if (record == nullptr || index >= record->values.size()) {
        if (length != nullptr)
            *length = 0;
        return nullptr;
    }
    if (length != nullptr)
        *length = static_cast<uint32_t>(record->values[index].size());
    return record->values[index].data();
}

// A running call keeps the deadlines it has already computed; the receive time-out is read only
// once its frame is sent.
void kvt_RpcxTimeoutSet(uint32_t sendMs, uint32_t receiveMs)
{
    if (sendMs != 0)
        sendTimeoutMs.store(sendMs);
    if (receiveMs != 0)
        receiveTimeoutMs.store(receiveMs);
}

void kvt_RpcxTimeoutGet(uint32_t *sendMs, uint32_t *receiveMs)
{
    if (sendMs != nullptr)
        *sendMs = sendTimeoutMs.load();
    if (receiveMs != nullptr)
        *receiveMs = receiveTimeoutMs.load();
}

void kvt_RpcxNewFailSet(uint32_t count)
{
    newFailCount.store(count);
}
