/*
 * Sends one parameter to a function in another process and turns the reply into a plain int. The
 * ToD event and the ESMC PDU both go through OrvRpcxRemoteCall, which builds a record, looks up
 * the server's socket path, makes the call and decodes the answer. The paths are shared state
 * under a mutex, while the sent flag is a separate atomic.
 */
#include "kvt_OrvRemoteCall.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "kvt_OrvText.h"
#include "kvt_Rpcx.h"

namespace {

constexpr std::array<const char *, 2> DEFAULT_PATHS = {KVT_ORV_PTP_APP_SOCKET, KVT_ORV_TOD_SOCKET};

std::mutex pathLock;
std::array<std::string, 2> paths = {KVT_ORV_PTP_APP_SOCKET, KVT_ORV_TOD_SOCKET};

std::atomic<uint32_t> todChangeSent{0};

} // namespace

kvt_StatusE OrvRpcxSocketPathSet(kvt_OrvRpcxServerE server, const char *path)
{
    if (server >= paths.size() || (path != nullptr && !kvt_OrvTextFits(path, KVT_ORV_SOCKET_PATH_LEN)))
        return KVT_PARAMETER_INVALID;
    std::lock_guard<std::mutex> g(pathLock);
    paths[server] = path != nullptr ? path : DEFAULT_PATHS[server];
    return KVT_OK;
}

const char *OrvRpcxSocketPathGet(kvt_OrvRpcxServerE server, char *buf, uint32_t size)
{
    if (server >= paths.size())
        return nullptr;
    std::lock_guard<std::mutex> g(pathLock);
    // The text is copied out under the lock: a pointer into the string could dangle once another
    // thread sets a new path.
    return kvt_OrvTextCopy(buf, size, paths[server].c_str()) ? buf : nullptr;
}

int OrvRpcxRemoteCall(kvt_OrvRpcxFuncIdE functionId, kvt_OrvRpcxServerE server, const void *param,
                      uint32_t byteCount)
{
    rpcxFuncData *record = rpcxFuncDataNew(functionId, 1);
    if (record == nullptr)
        return KVT_ORV_RPCX_FAILED;
    // Failure is the starting value, so a refused parameter, a path that does not fit, a failed
    // call or a short reply needs no branch of its own.
    int result = KVT_ORV_RPCX_FAILED;
    char path[KVT_ORV_SOCKET_PATH_LEN];
    if (param == nullptr) {
        printf("rpcx: addparam: null pointer not supported: %d\n", 0);
        result = KVT_ORV_RPCX_NULL_PARAM;
    } else if (rpcxFuncDataAddFuncParam(record, 0, byteCount, 0, param) == RPCX_OK &&
               OrvRpcxSocketPathGet(server, path, sizeof path) != nullptr && ovRpcxCall(path, record) == RPCX_OK) {
        /* The first word of the first value; a reply without one is a failure. */
        uint32_t len = 0;
        const uint8_t *v = rpcxFuncDataRetGet(record, 0, &len);
        // Low byte first, whatever the host's byte order: the bytes 01 02 00 00 give 0x201 = 513.
        // The value must be read before the record is destroyed.
        if (v != nullptr && len >= 4)
            result = static_cast<int>(static_cast<uint32_t>(v[0]) | static_cast<uint32_t>(v[1]) << 8 |
                                      static_cast<uint32_t>(v[2]) << 16 | static_cast<uint32_t>(v[3]) << 24);
    }
    rpcxFuncDataDestroy(record);
    return result;
}

int ovVQXCallTodChangeEvent(const uint32_t *eventValue)
{
    // NULL is handed on, so that the shared call reports it and answers 2.
    if (eventValue == nullptr)
        return OrvRpcxRemoteCall(ORV_RPCX_TOD_CHANGE_EVENT, ORV_RPCX_SERVER_TOD, nullptr, 4);
    const uint32_t v = *eventValue;
    const uint8_t le[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                           static_cast<uint8_t>(v >> 24)};
    return OrvRpcxRemoteCall(ORV_RPCX_TOD_CHANGE_EVENT, ORV_RPCX_SERVER_TOD, le, sizeof le);
}

int ovVQXSendEsmcPduPacket(const uint8_t *pdu)
{
    return OrvRpcxRemoteCall(ORV_RPCX_SEND_ESMC_PDU, ORV_RPCX_SERVER_TOD, pdu, KVT_ORV_ESMC_PDU_LEN);
}

void OrvTodChangeEventNotify(uint32_t value)
{
    if (ovVQXCallTodChangeEvent(&value) != 0)
        printf("ovVQXCallTodChangeEvent fail\n");
    else
        printf("ovVQXCallTodChangeEvent success\n");
    todChangeSent.store(1);
}

uint32_t OrvTodChangeSentGet(void)
{
    return todChangeSent.load();
}

void OrvTodChangeSentSet(uint32_t value)
{
    todChangeSent.store(value);
}
