/* A recording remote-call server standing in for the board's PTP
 * application process on a private socket, bound as its peer for as long as
 * the object lives. */
#ifndef KVT_TEST_PTP_APP_SERVER_H
#define KVT_TEST_PTP_APP_SERVER_H

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "kvt_OrvRemoteCall.h"
#include "kvt_RpcxServer.h"

class kvt_TestPtpAppServer {
public:
    kvt_TestPtpAppServer()
    {
        if (mkdtemp(dir_) == nullptr)
            return;
        chmod(dir_, 0700);
        path_ = std::string(dir_) + "/ptpapp.socket";
        server_ = kvt_RpcxServerStart(path_.c_str());
        if (server_ != nullptr)
            OrvRpcxSocketPathSet(ORV_RPCX_SERVER_PTP_APP, path_.c_str());
    }
    ~kvt_TestPtpAppServer()
    {
        if (server_ != nullptr) {
            kvt_RpcxServerStop(server_);
            OrvRpcxSocketPathSet(ORV_RPCX_SERVER_PTP_APP, nullptr);
        }
        unlink(path_.c_str());
        rmdir(dir_);
    }
    kvt_TestPtpAppServer(const kvt_TestPtpAppServer &) = delete;
    kvt_TestPtpAppServer &operator=(const kvt_TestPtpAppServer &) = delete;

    bool ok() const { return server_ != nullptr; }
    kvt_RpcxServer *get() const { return server_; }
    /* The alarm reports received so far. */
    uint32_t reports() const { return kvt_RpcxServerCallCountOf(server_, ORV_RPCX_PTP_APP_REPORT_ALARM); }
    /* Waits (at most 5 s) until at least n reports came. */
    bool waitReports(uint32_t n) const
    {
        for (int i = 0; i < 500 && reports() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return reports() >= n;
    }

private:
    char dir_[32] = "/tmp/kvt_ptpapp_XXXXXX";
    std::string path_;
    kvt_RpcxServer *server_ = nullptr;
};

#endif
