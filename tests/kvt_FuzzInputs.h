/* Bodies of the fuzz targets of the inputs from outside other than the PTP
 * receive path, shared by the libFuzzer programs (fuzz_<name>.cpp) and
 * their fixed-seed replay in the normal suite (test_fuzz_inputs.cpp). Each
 * body takes exactly the bytes it is given (the sanitizers see any read
 * past them) and traps on a broken property of what it decoded.
 *
 *   esmc_pdu:      a frame through the ESMC engine's PDU decoder; a decoded
 *                  PDU rebuilt from what it said decodes the same.
 *   tod_sentence:  a line through the T1 and ZDA parsers, the NMEA checksum
 *                  check, the date check and conversion, and the checksum
 *                  writer (whose result must then check).
 *   rpcx_reply:    a reply body through the remote-call client's decoder
 *                  (values replaced only on success), and the bytes as a
 *                  length-prefixed frame through its frame receive.
 *   sockts_egress: one received message of the time-stamped socket layer:
 *                  byte 0 bit 0 an error-queue read, bits 1-2 the socket's
 *                  protocol (0 none, 1 UDP/IPv4, 2 UDP/IPv6, 3 802.3),
 *                  bit 3 software stamps, bit 4 a sound stamp message
 *                  first, bit 5 a socket of a port; byte 1 the length of
 *                  the raw control bytes, byte 2 the sender address
 *                  length; then 48 bytes of stamps when bit 4 is set, the
 *                  raw control bytes, 16 bytes of sender address, and the
 *                  packet. */
#ifndef KVT_FUZZ_INPUTS_H
#define KVT_FUZZ_INPUTS_H

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "kvt_OrvEsmcPdu.h"
#include "kvt_OrvTodSentence.h"
#include "kvt_OsSockTs.h"
#include "kvt_Rpcx.h"
#include "kvt_RpcxWire.h"
#include "kvt_Trace.h"

namespace kvt_FuzzInputs {

#define KVT_FUZZ_CHECK(cond)                                                                                   \
    do {                                                                                                       \
        if (!(cond))                                                                                           \
            __builtin_trap();                                                                                  \
    } while (0)

inline int esmcPdu(const uint8_t *data, size_t size)
{
    kvt_OrvEsmcRxS rx{};
    if (!OrvEsmcPduParse(std::span<const uint8_t>(data, size), &rx))
        return 0;
    KVT_FUZZ_CHECK(rx.ssm <= 0x0F);
    const kvt_OrvEsmcQlE ql = OrvEsmcSsmToQl(rx.ssm);
    KVT_FUZZ_CHECK(OrvEsmcQlName(ql) != nullptr);
    OrvEsmcPduS again{};
    if (!OrvEsmcPduBuild(rx.src.data(), ql, rx.event, &again))
        return 0;
    kvt_OrvEsmcRxS back{};
    KVT_FUZZ_CHECK(OrvEsmcPduParse(again.bytes, &back));
    KVT_FUZZ_CHECK(back.src == rx.src && back.event == rx.event && OrvEsmcSsmToQl(back.ssm) == ql);
    return 0;
}

inline kvt_OrvTodInfoS todStart()
{
    return kvt_OrvTodInfoS{1, 2, 3, 4, 5, 2020};
}

inline int todSentence(const uint8_t *data, size_t size)
{
    /* The engine reads a line into a buffer of KVT_ORV_TOD_BUF_LEN and ends
     * it; the parsers get it with its terminator and nothing after. */
    const size_t n = std::min<size_t>(size, KVT_ORV_TOD_BUF_LEN - 1);
    std::vector<char> line(data, data + n);
    line.push_back('\0');
    kvt_U64S seconds{};
    using Parse = kvt_StatusE (*)(const char *, kvt_OrvTodInfoS *);
    for (Parse parse : {OrvParseTodT1String, OrvParseTodNmeaString, OrvParseTodNmeaChecked}) {
        kvt_OrvTodInfoS info = todStart();
        if (parse(line.data(), &info) == KVT_OK && OrvConvertUtcToSeconds(&info, &seconds) == KVT_OK)
            KVT_FUZZ_CHECK(OrvCheckDateTime(info.year, info.month, info.day, info.hour, info.min, info.sec) == KVT_OK);
    }
    kvt_verify_nmea_chksum(line.data());
    /* The checksum writer in a buffer of exactly the line's size. */
    std::vector<char> sum(line);
    if (kvt_compute_nmea_chksum(sum.data(), sum.size()) == KVT_OK)
        KVT_FUZZ_CHECK(kvt_verify_nmea_chksum(sum.data()) == KVT_OK);
    std::vector<char> trim(line);
    const char *t = kvt_str_trim(trim.data());
    KVT_FUZZ_CHECK(t != nullptr && t >= trim.data() && t < trim.data() + trim.size());
    return 0;
}

inline int rpcxReply(const uint8_t *data, size_t size)
{
    std::vector<std::vector<uint8_t>> values{{1, 2, 3}};
    const auto before = values;
    const int r = kvt_rpcx::decodeReply(std::span<const uint8_t>(data, size), values);
    KVT_FUZZ_CHECK(r == RPCX_OK || r == RPCX_ERR_REPLY || r == RPCX_ERR_REMOTE);
    KVT_FUZZ_CHECK(r == RPCX_OK || values == before);
    KVT_FUZZ_CHECK(values.size() <= KVT_RPCX_MAX_VALUES);

    /* The same bytes as they come off the client's socket. */
    int sv[2];
    if (size > 16384 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return 0;
    const bool written = size == 0 || write(sv[1], data, size) == static_cast<ssize_t>(size);
    close(sv[1]);
    if (written) {
        std::vector<uint8_t> body;
        const auto deadline = kvt_rpcx::Clock::now() + std::chrono::seconds(1);
        if (kvt_rpcx::recvFrame(sv[0], body, KVT_RPCX_MAX_FRAME, deadline) == kvt_rpcx::Io::Ok) {
            KVT_FUZZ_CHECK(body.size() + 4 <= size);
            std::vector<std::vector<uint8_t>> got;
            kvt_rpcx::decodeReply(body, got);
        }
    }
    close(sv[0]);
    return 0;
}

/* What the socket layer hands on: every byte is read, so that a length
 * beyond what arrived shows. */
struct EgressSink {
    static inline uint32_t sum = 0;
    static inline uint32_t calls = 0;
    static uint32_t touch(const uint8_t *b, size_t n)
    {
        uint32_t s = 0;
        for (size_t i = 0; i < n; ++i)
            s += b[i];
        return s;
    }
    static kvt_StatusE rx(const uint8_t *b, uint16_t n, const kvt_PtpRxMsgDataS *d)
    {
        KVT_FUZZ_CHECK(b != nullptr && d != nullptr && n >= KVT_SOCK_TS_PTP_HDR_LEN);
        KVT_FUZZ_CHECK(((b[2] << 8) | b[3]) <= n);
        KVT_FUZZ_CHECK(d->srcAddr.addressLength <= KVT_PTP_PORT_ADDRESS_FIELD_LEN);
        sum += touch(b, n);
        return ++calls % 3 == 0 ? KVT_ERROR : KVT_OK;
    }
    static kvt_StatusE portRx(uint32_t, const uint8_t *b, uint16_t n, const kvt_PtpRxMsgDataS *d) { return rx(b, n, d); }
    static kvt_StatusE ts(const kvt_PtpTxTsRecordS *r)
    {
        KVT_FUZZ_CHECK(r != nullptr && r->messageType < 16);
        return ++calls % 3 == 0 ? KVT_ERROR : KVT_OK;
    }
    static kvt_BooleanE isEvent(const void *b, uint16_t n)
    {
        KVT_FUZZ_CHECK(n >= KVT_SOCK_TS_PTP_HDR_LEN);
        sum += touch(static_cast<const uint8_t *>(b), n);
        return (static_cast<const uint8_t *>(b)[0] & 0x0F) < 4 ? KVT_TRUE : KVT_FALSE;
    }
};

inline int socktsEgress(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        kvt_TraceLevelSetAll(0);
        static const kvt_SockTsOpsS ops{EgressSink::rx, EgressSink::ts, EgressSink::isEvent, EgressSink::portRx};
        kvt_SockTsHarnessOpsSet(&ops);
        ready = true;
    }
    if (size < 3)
        return 0;
    const uint8_t ctl = data[0];
    size_t rawControl = data[1];
    const socklen_t nameLen = data[2];
    data += 3;
    size -= 3;

    std::vector<uint8_t> control;
    if ((ctl & 0x10) != 0 && size >= 3 * sizeof(timespec)) {
        control.resize(CMSG_SPACE(3 * sizeof(timespec)));
        auto *cm = reinterpret_cast<cmsghdr *>(control.data());
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_TIMESTAMPING;
        cm->cmsg_len = CMSG_LEN(3 * sizeof(timespec));
        memcpy(CMSG_DATA(cm), data, 3 * sizeof(timespec));
        data += 3 * sizeof(timespec);
        size -= 3 * sizeof(timespec);
    }
    rawControl = std::min(rawControl, size);
    control.insert(control.end(), data, data + rawControl);
    data += rawControl;
    size -= rawControl;

    sockaddr_storage from{};
    const size_t addrBytes = std::min<size_t>(size, 16);
    memcpy(&from, data, addrBytes);
    data += addrBytes;
    size -= addrBytes;
    std::vector<uint8_t> packet(data, data + size);

    examplePtpSocketTblEntryS entry{};
    entry.fd = -1;
    entry.localAddr.networkProtocol = (ctl >> 1) & 3;
    entry.localAddr.addressLength = 4;
    entry.streamHandle = 7;
    entry.portHandle = (ctl & 0x20) != 0 ? 1 : -1;

    iovec iov{packet.data(), packet.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = nameLen;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.empty() ? nullptr : control.data();
    msg.msg_controllen = control.size();
    kvt_SockTsModeSet((ctl & 0x08) != 0 ? KVT_SOCK_TS_MODE_SOFTWARE : KVT_SOCK_TS_MODE_HARDWARE);
    kvt_SockTsReceived(&entry, (ctl & 1) != 0, &msg, packet.size());
    kvt_SockTsModeSet(KVT_SOCK_TS_MODE_HARDWARE);
    return 0;
}

} // namespace kvt_FuzzInputs

#endif
