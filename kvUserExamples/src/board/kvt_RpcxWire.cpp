#include "kvt_RpcxWire.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/socket.h>

namespace kvt_rpcx {

namespace {

/* Waits until fd is ready for events or the deadline passes. */
Io waitFor(int fd, short events, Clock::time_point deadline, int stopFd)
{
    for (;;) {
        /* One wait for the whole time left (rounded up, so a wake-up never
         * comes just before the deadline to find it not yet passed). */
        const auto now = Clock::now();
        if (now >= deadline)
            return Io::Timeout;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        const int n = poll(p, stopFd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, INT32_MAX)));
        if (n < 0 && errno != EINTR)
            return Io::Error;
        if (n <= 0)
            continue;
        if (stopFd >= 0 && (p[1].revents & POLLIN))
            return Io::Stopped;
        if (p[0].revents & (events | POLLHUP | POLLERR))
            return Io::Ok;
    }
}

/* Moves size bytes out of (send) or into (receive) data before the deadline. */
Io transfer(int fd, uint8_t *data, size_t size, bool send, Clock::time_point deadline, int stopFd)
{
    while (size > 0) {
        const Io w = waitFor(fd, send ? POLLOUT : POLLIN, deadline, stopFd);
        if (w != Io::Ok)
            return w;
        const ssize_t n = send ? ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT) : recv(fd, data, size, MSG_DONTWAIT);
        if (n == 0 && !send)
            return Io::Closed;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return Io::Error;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return Io::Ok;
}

} // namespace

Io sendFrame(int fd, std::span<const uint8_t> body, Clock::time_point deadline)
{
    /* One buffer sized up front: the length word, then the body. */
    std::vector<uint8_t> frame(4 + body.size());
    const auto n = static_cast<uint32_t>(body.size());
    for (size_t i = 0; i < 4; ++i)
        frame[i] = static_cast<uint8_t>(n >> (8 * i));
    std::copy(body.begin(), body.end(), frame.begin() + 4);
    return transfer(fd, frame.data(), frame.size(), true, deadline, -1);
}

Io recvFrame(int fd, std::vector<uint8_t> &body, uint32_t maxBody, Clock::time_point deadline, int stopFd)
{
    uint8_t len[4];
    Io r = transfer(fd, len, sizeof len, false, deadline, stopFd);
    if (r != Io::Ok)
        return r;
    Reader rd(len);
    const uint32_t n = rd.u32();
    if (n > maxBody)
        return Io::TooLong;
    body.assign(n, 0);
    return transfer(fd, body.data(), n, false, deadline, stopFd);
}

} // namespace kvt_rpcx
