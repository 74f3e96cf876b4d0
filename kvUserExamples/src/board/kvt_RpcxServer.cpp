/*
 * Answers calls on a Unix socket with prepared replies and records each call it decodes. One
 * thread accepts connections and serves them one after another: it checks the peer's user, reads a
 * frame, records the call, looks up the answer by function id and replies. Meanwhile the owner
 * sets answers and reads the records through the same object, under its lock. Stopping signals an
 * event descriptor that the thread's waits watch, joins the thread and only then frees everything.
 */
#include "kvt_RpcxServer.h"

#include <cstring>
#include <map>
#include <poll.h>
#include <mutex>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "kvt_Rpcx.h"
#include "kvt_RpcxWire.h"

using namespace kvt_rpcx;

// The lock guards what the owner and the thread share while running, such as answers and calls.
// The path and both descriptors are set before the thread starts and stay the same until it has
// ended.
struct kvt_RpcxServer {
    std::string path;
    int listenFd = -1;
    // Written once by the stop and never read, so it stays readable and ends each later wait as
    // well.
    int stopFd = -1;
    std::thread thread;
    std::mutex lock;
    std::map<int32_t, kvt_RpcxServerAnswerS> answers;
    std::vector<kvt_RpcxServerCallS> calls;
    // Connections whose answer asks for a hang: kept open without a reply, so the client runs into
    // its receive time-out. They are closed at the stop.
    std::vector<int> hung;
    uint32_t refused = 0;
    uid_t allowedUid = geteuid();
};

namespace {

// Limits both reading a call and sending its reply. Connections are served in turn, so a silent
// client delays the next ones by this time at most while its call is read.
constexpr auto CALL_READ_TIME = std::chrono::seconds(2);

/* The directory of path must belong to root or to us and be writable by
 * nobody else. */
bool directoryPrivate(const std::string &path)
{
    const size_t slash = path.rfind('/');
    // "/run/x/sock" gives "/run/x", "/sock" gives "/" and a bare "sock" gives ".".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Write permission on a directory is enough to remove or replace the socket in it, whatever
    // the socket's own mode.
    return (st.st_uid == 0 || st.st_uid == geteuid()) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// On false, call may be partly filled and must not be used. Parameters may arrive in any order,
// since each is stored under its own index.
bool decodeCall(std::span<const uint8_t> body, kvt_RpcxServerCallS &call)
{
    Reader rd(body);
    const uint32_t magic = rd.u32();
    const uint16_t version = rd.u16();
    const uint16_t kind = rd.u16();
    call.functionId = static_cast<int32_t>(rd.u32());
    const uint32_t count = rd.u32();
    if (!rd.ok || magic != KVT_RPCX_MAGIC || version != KVT_RPCX_VERSION || kind != KVT_RPCX_KIND_CALL ||
        count > KVT_RPCX_MAX_PARAMS)
        return false;
    call.params.assign(count, {});
    call.flags.assign(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t index = rd.u32();
        const uint32_t flags = rd.u32();
        auto b = rd.bytes(rd.u32());
        if (!rd.ok || index >= count)
            return false;
        call.params[index].assign(b.begin(), b.end());
        call.flags[index] = flags;
    }
    return rd.atEnd();
}

// A call that could not be decoded, or an answer with remoteFail set, gives status 1 and no
// values. Otherwise there is one value of valueLen bytes, or none if that is 0.
std::vector<uint8_t> encodeReply(bool ran, const kvt_RpcxServerAnswerS &a)
{
    Writer w;
    w.u32(KVT_RPCX_MAGIC);
    w.u16(KVT_RPCX_VERSION);
    w.u16(KVT_RPCX_KIND_REPLY);
    const bool ok = ran && a.remoteFail == 0;
    w.u32(ok ? 0 : 1);
    w.u32(ok && a.valueLen > 0 ? 1 : 0);
    if (ok && a.valueLen > 0) {
        w.u32(a.valueLen);
        // The result fills the first four bytes, lowest first, and the rest stay zero. A result of
        // 1 with length 8 gives 01 and seven zeros; with length 2 only the low 16 bits are sent.
        std::vector<uint8_t> v(a.valueLen, 0);
        for (uint32_t i = 0; i < 4 && i < a.valueLen; ++i)
            v[i] = static_cast<uint8_t>(static_cast<uint32_t>(a.result) >> (8 * i));
        w.bytes(v);
    }
    return w.buf;
}

/* Waits ms unless the server is being stopped; false when it is. */
bool pause(kvt_RpcxServer &s, uint32_t ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // The remaining time is computed anew on each round, so an interrupted poll does not
        // lengthen the pause.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return true;
        pollfd p{s.stopFd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) > 0 && (p.revents & POLLIN))
            return false;
    }
}

// Owns fd: it is closed on every path except a hang, where it passes to hung.
void serveOne(kvt_RpcxServer &s, int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || (cred.uid != 0 && cred.uid != s.allowedUid)) {
        std::lock_guard<std::mutex> g(s.lock);
        ++s.refused;
        close(fd);
        return;
    }
    std::vector<uint8_t> body;
    if (recvFrame(fd, body, KVT_RPCX_MAX_FRAME, Clock::now() + CALL_READ_TIME, s.stopFd) != Io::Ok) {
        close(fd);
        return;
    }
    kvt_RpcxServerCallS call;
    // An undecodable call is not recorded but still gets a reply, which the client sees as
    // RPCX_ERR_REMOTE.
    const bool ran = decodeCall(body, call);
    kvt_RpcxServerAnswerS answer;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (ran) {
            call.pid = cred.pid;
            call.uid = cred.uid;
            call.gid = cred.gid;
            // Recorded before the reply is sent, so a client that has its reply can rely on the
            // call being counted.
            s.calls.push_back(call);
            auto it = s.answers.find(call.functionId);
            if (it != s.answers.end())
                answer = it->second;
        }
        if (ran && answer.hang != 0) {
            s.hung.push_back(fd);
            return;
        }
    }
    // The pause runs after the lock is released, so the owner can still set answers and read calls
    // during a long delay.
    if (ran && answer.delayMs > 0 && !pause(s, answer.delayMs)) {
        close(fd);
        return;
    }
    sendFrame(fd, encodeReply(ran, answer), Clock::now() + CALL_READ_TIME);
    close(fd);
}

void run(kvt_RpcxServer *s)
{
    for (;;) {
        pollfd p[2] = {{s->listenFd, POLLIN, 0}, {s->stopFd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            continue;
        // The stop is tested first, so a connection that arrives together with it is not served.
        if (p[1].revents & POLLIN)
            return;
        if (p[0].revents & POLLIN) {
            const int fd = accept4(s->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0)
                serveOne(*s, fd);
        }
    }
}

} // namespace

kvt_RpcxServer *kvt_RpcxServerStart(const char *socketPath)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath == nullptr || strlen(socketPath) >= sizeof addr.sun_path || !directoryPrivate(socketPath))
        return nullptr;
    memcpy(addr.sun_path, socketPath, strlen(socketPath) + 1);
    struct stat st{};
    // A socket left by an earlier run would make bind fail and is removed; any other kind of file
    // is left alone and the start refused. lstat examines a symbolic link itself, not its target.
    if (lstat(socketPath, &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return nullptr;
        unlink(socketPath);
    }
    auto *s = new kvt_RpcxServer;
    s->path = socketPath;
    s->listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    s->stopFd = eventfd(0, EFD_CLOEXEC);
    // Makes bind create the socket with mode 0600 from the first moment (0777 without 0177). The
    // mask belongs to the whole process, so it is restored right after.
    const mode_t old = umask(0177);
    const bool bound = s->listenFd >= 0 && s->stopFd >= 0 &&
                       bind(s->listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    umask(old);
    if (!bound || chmod(socketPath, 0600) != 0 || listen(s->listenFd, 16) != 0) {
        if (bound)
            unlink(socketPath);
        if (s->listenFd >= 0)
            close(s->listenFd);
        if (s->stopFd >= 0)
            close(s->stopFd);
        delete s;
        return nullptr;
    }
    // Started last, because run uses the descriptors at once and without the lock.
    s->thread = std::thread(run, s);
    return s;
}

// The order matters: once the thread is joined nothing else uses the descriptors or hung, so they
// can be closed without the lock. No other call may use the server during or after this one.
void kvt_RpcxServerStop(kvt_RpcxServer *server)
{
    if (server == nullptr)
        return;
    const uint64_t one = 1;
    if (write(server->stopFd, &one, sizeof one) != sizeof one) {
        /* An eventfd write only fails on overflow: the thread still sees it readable. */
    }
    server->thread.join();
    for (int fd : server->hung)
        close(fd);
    close(server->listenFd);
    close(server->stopFd);
    unlink(server->path.c_str());
    delete server;
}

// Replaces an earlier answer for the same id. A call whose answer has already been looked up keeps
// its copy.
void kvt_RpcxServerAnswerSet(kvt_RpcxServer *server, int32_t functionId, const kvt_RpcxServerAnswerS &answer)
{
    std::lock_guard<std::mutex> g(server->lock);
    server->answers[functionId] = answer;
}

void kvt_RpcxServerAllowedUidSet(kvt_RpcxServer *server, uid_t uid)
{
    std::lock_guard<std::mutex> g(server->lock);
    server->allowedUid = uid;
}

uint32_t kvt_RpcxServerCallCount(kvt_RpcxServer *server)
{
    std::lock_guard<std::mutex> g(server->lock);
    return static_cast<uint32_t>(server->calls.size());
}

// Hands out a copy, because the thread may append to calls and move its elements once the lock is
// released.
bool kvt_RpcxServerCallGet(kvt_RpcxServer *server, uint32_t index, kvt_RpcxServerCallS *call)
{
    std::lock_guard<std::mutex> g(server->lock);
    if (call == nullptr || index >= server->calls.size())
        return false;
    *call = server->calls[index];
    return true;
}

// Counts only connections turned away by the user check, not malformed calls.
uint32_t kvt_RpcxServerRefusedCount(kvt_RpcxServer *server)
{
    std::lock_guard<std::mutex> g(server->lock);
    return server->refused;
}

uint32_t kvt_RpcxServerCallCountOf(kvt_RpcxServer *server, int32_t functionId)
{
    std::lock_guard<std::mutex> g(server->lock);
    uint32_t n = 0;
    for (const auto &c : server->calls)
        n += c.functionId == functionId ? 1 : 0;
    return n;
}
