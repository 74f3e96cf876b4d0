/* Framing shared by the remote-call client and the test server: little-
 * endian words into and out of a byte buffer, and whole length-prefixed
 * frames sent and received on a stream socket before a deadline. */
#ifndef KVT_RPCX_WIRE_H
#define KVT_RPCX_WIRE_H

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace kvt_rpcx {

using Clock = std::chrono::steady_clock;

class Writer {
public:
    void u16(uint16_t v) { le(v, 2); }
    void u32(uint32_t v) { le(v, 4); }
    void bytes(std::span<const uint8_t> b) { buf.insert(buf.end(), b.begin(), b.end()); }
    std::vector<uint8_t> buf;

private:
    void le(uint32_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            buf.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
};

/* Reads words and byte runs; any read past the end clears ok and yields 0
 * or an empty run, so a short frame never reads outside its buffer. */
class Reader {
public:
    explicit Reader(std::span<const uint8_t> b) : buf(b) {}
    uint16_t u16() { return static_cast<uint16_t>(le(2)); }
    uint32_t u32() { return le(4); }
    std::span<const uint8_t> bytes(uint32_t n)
    {
        if (!ok || n > buf.size() - pos) {
            ok = false;
            return {};
        }
        auto r = buf.subspan(pos, n);
        pos += n;
        return r;
    }
    bool atEnd() const { return ok && pos == buf.size(); }
    bool ok = true;

private:
    uint32_t le(size_t n)
    {
        auto b = bytes(static_cast<uint32_t>(n));
        uint32_t v = 0;
        for (size_t i = 0; i < b.size(); ++i)
            v |= static_cast<uint32_t>(b[i]) << (8 * i);
        return v;
    }
    std::span<const uint8_t> buf;
    size_t pos = 0;
};

enum class Io { Ok, Closed, Timeout, Error, TooLong, Stopped };

/* Sends the length word and body whole. */
Io sendFrame(int fd, std::span<const uint8_t> body, Clock::time_point deadline);

/* Receives one frame body of at most maxBody bytes; the length word is
 * checked before the body is read. stopFd (-1 for none) readable ends the
 * wait with Stopped. */
Io recvFrame(int fd, std::vector<uint8_t> &body, uint32_t maxBody, Clock::time_point deadline, int stopFd = -1);

/* Decodes a reply body into values (replaced only when the whole body is
 * sound): RPCX_OK, RPCX_ERR_REPLY for a malformed body, RPCX_ERR_REMOTE for
 * a failure status. */
int decodeReply(std::span<const uint8_t> body, std::vector<std::vector<uint8_t>> &values);

} // namespace kvt_rpcx

#endif
