/* Time-stamped PTP sockets: set-up for kernel time stamping and the receive
 * that turns error-queue copies into egress stamps and received packets
 * into engine receive calls. */
#include "kvt_OsSockTs.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <linux/if_vlan.h>
#include <linux/net_tstamp.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>

#include "kvt_Error.h"
#include "kvt_SimClock.h"
#include "kvt_Trace.h"

namespace {

// Linux holds an interface name in 16 bytes with its terminating zero, which leaves 15 characters.
constexpr size_t IF_NAME_MAX = 15;

// Read at a socket's set-up and again for every received message, so it has to be chosen before
// the sockets are configured: a later change makes timestampFind look for a stamp the socket's
// flags did not ask for.
std::atomic<kvt_SockTsModeE> tsMode{KVT_SOCK_TS_MODE_HARDWARE};

// Messages dropped, by reason. badProtocol covers both directions: an entry with an unserved
// protocol on the error queue and a sender of an unserved family on receive. Failures reported by
// the ops are not counted here.
struct Counters {
    std::atomic<uint32_t> errQueueTruncated{0};
    std::atomic<uint32_t> rxTruncated{0};
    std::atomic<uint32_t> noTimestamp{0};
    std::atomic<uint32_t> badProtocol{0};
};
Counters counters;

/* The engine's ops and a harness's in front of them; each read once per
 * hand-over, so a change while a receive runs takes one or the other. */
struct Ops {
    std::atomic<decltype(kvt_SockTsOpsS::rxMsgProcess)> rxMsgProcess{nullptr};
    std::atomic<decltype(kvt_SockTsOpsS::tsRecordProcess)> tsRecordProcess{nullptr};
    std::atomic<decltype(kvt_SockTsOpsS::isEventMsg)> isEventMsg{nullptr};
    std::atomic<decltype(kvt_SockTsOpsS::portRxMsgProcess)> portRxMsgProcess{nullptr};

    void store(const kvt_SockTsOpsS *e)
    {
        // The port variant is stored before rxMsgProcess because receivedPacket recognises an
        // installed harness by its rxMsgProcess: once that is visible in a formerly empty set, the
        // port variant beside it is in place too.
        portRxMsgProcess.store(e != nullptr ? e->portRxMsgProcess : nullptr);
        rxMsgProcess.store(e != nullptr ? e->rxMsgProcess : nullptr);
        tsRecordProcess.store(e != nullptr ? e->tsRecordProcess : nullptr);
        isEventMsg.store(e != nullptr ? e->isEventMsg : nullptr);
    }
};
Ops engineOps;
Ops harnessOps;

// Chooses op by op, so a harness may replace one of them and leave the others to the engine. The
// result is null only when neither side has set it, and callers must test for that.
template <class Fn>
Fn opOf(const std::atomic<Fn> &harness, const std::atomic<Fn> &engine)
{
    const Fn fn = harness.load();
    return fn != nullptr ? fn : engine.load();
}

bool softwareMode()
{
    return tsMode.load() == KVT_SOCK_TS_MODE_SOFTWARE;
}

ifreq ifRequest(const char *name)
{
    ifreq req{};
    // The bounded length keeps an over-long name inside ifr_name: one of 20 characters is cut to
    // its first 15, and the request then asks for that shorter name.
    const size_t n = strnlen(name, IF_NAME_MAX);
    memcpy(req.ifr_name, name, n);
    req.ifr_name[n] = '\0';
    return req;
}

// Every set-up failure ends here, so the code after a failed check can rely on the step having
// worked. text is a trace format that takes a1 and a2; fatalText goes into the fatal report as it
// is.
[[noreturn]] void setupFailed(const char *text, const char *fatalText, kvt_WordT a1 = 0, kvt_WordT a2 = 0)
{
    kvt_TraceAlways(text, a1, a2);
    KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_FATAL, fatalText);
    abort(); /* not reached: the fatal report ends the process */
}

/* Header bytes before the PTP message in an error-queue copy, by the
 * entry's protocol; 0 for a protocol this receive does not serve. */
uint32_t headerSkip(uint32_t networkProtocol)
{
    struct Row {
        uint32_t protocol;
        uint32_t skip;
    };
    // The skips are for untagged frames; errQueueFrame adds the length of a VLAN tag itself when
    // it finds one.
    static constexpr Row ROWS[] = {
        {KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4, KVT_SOCK_TS_HDR_UDP_IPV4},
        {KVT_PTP_NETWORK_PROTOCOL_UDP_IPV6, KVT_SOCK_TS_HDR_UDP_IPV6},
        {KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3, KVT_SOCK_TS_HDR_IEEE_802_3},
    };
    for (const Row &row : ROWS)
        if (row.protocol == networkProtocol)
            return row.skip;
    return 0;
}

// Reads a 16-bit field in network byte order from any alignment: the bytes 0x01 0x2C give 300.
uint16_t get16(const uint8_t *p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

/* A PTP message of avail bytes is whole: a full common header whose
 * messageLength is at least a header and at most what arrived. */
bool ptpMessageWhole(const uint8_t *msg, size_t avail)
{
    // Must come first: messageLength sits in bytes 2 and 3 of the header and may not be read from
    // a shorter buffer.
    if (avail < KVT_SOCK_TS_PTP_HDR_LEN)
        return false;
    const uint16_t messageLength = get16(msg + 2);
    // Surplus bytes are accepted, as short Ethernet frames are padded: a messageLength of 44 in 46
    // bytes is whole, the same 44 in 40 bytes is not.
    return messageLength >= KVT_SOCK_TS_PTP_HDR_LEN && messageLength <= avail;
}

/* The time stamp of the message: the raw hardware time, or the software
 * time in software mode. FALSE when there is none. */
bool timestampFind(msghdr *msg, kvt_TimeStampS *ts)
{
    // The kernel delivers three times in one control message: index 0 is the software stamp, index
    // 2 the raw hardware stamp, and index 1 is no longer used.
    const size_t which = softwareMode() ? 0 : 2;
    for (cmsghdr *cm = CMSG_FIRSTHDR(msg); cm != nullptr; cm = CMSG_NXTHDR(msg, cm)) {
        if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_TIMESTAMPING)
            continue;
        /* A control message must lie within the control buffer: the
         * header macros check only that its header does. */
        const size_t offset = static_cast<size_t>(reinterpret_cast<const uint8_t *>(cm) -
                                                  static_cast<const uint8_t *>(msg->msg_control));
        // The lower bound guarantees that all three stamps can be copied, the upper one that they
        // end inside the buffer. A message failing either is passed over and the search goes on.
        if (cm->cmsg_len < CMSG_LEN(3 * sizeof(timespec)) || cm->cmsg_len > msg->msg_controllen - offset)
            continue;
        timespec stamps[3];
        // Copied rather than read through a cast pointer, since the data of a control message need
        // not be aligned for a timespec.
        memcpy(stamps, CMSG_DATA(cm), sizeof stamps);
        // The seconds are split into two 32-bit halves: 0x100000005 becomes hi 1 and lo 5.
        const uint64_t secs = static_cast<uint64_t>(stamps[which].tv_sec);
        ts->secondsField.hi = static_cast<uint32_t>(secs >> 32);
        ts->secondsField.lo = static_cast<uint32_t>(secs);
        ts->nanosecondsField = static_cast<uint32_t>(stamps[which].tv_nsec);
        /* A software stamp reads the system clock: in the local time base. */
        if (which == 0 && (ts->secondsField.lo != 0 || ts->nanosecondsField != 0))
            *ts = kvt_LocalTimeBaseMap(ts);
        // TRUE even if the chosen stamp is all zero, which is what the kernel leaves for a kind it
        // did not take. kvt_SockTsReceived treats zero as no stamp, so the mapping above must
        // leave a zero untouched.
        return true;
    }
    return false;
}

// The error queue returns a sent frame together with its link and network headers, so the PTP
// message has to be located before it can be judged. Only event messages lead to a record; the
// result is the status of tsRecordProcess, or the reason why it was not called.
int errQueueFrame(const examplePtpSocketTblEntryS *entry, const uint8_t *frame, size_t length,
                  const kvt_TimeStampS *ts)
{
    const uint32_t skip = headerSkip(entry->localAddr.networkProtocol);
    if (skip == 0) {
        counters.badProtocol++;
        KVT_TRACE_ALWAYS_RATED("kvt_RetrieveSotxHWTimestamp: packet from unsupported networkProtocol %d received on boomerang, dropped",
                               kvt_W(entry->localAddr.networkProtocol));
        return KVT_ERROR;
    }
    size_t offset = skip;
    // Two 6-byte addresses come first in an Ethernet frame, so byte 12 starts the type field, and
    // 0x8100 there marks a VLAN tag. The first byte is enough to tell it from IPv4 (0x0800), IPv6
    // (0x86DD) and PTP (0x88F7).
    if (length > 12 && frame[12] == 0x81)
        offset += KVT_SOCK_TS_VLAN_TAG_LEN;
    // The length is compared before the subtraction because both are unsigned: with 40 bytes and
    // an offset of 46 the difference would wrap to a huge size and pass as plenty of data.
    if (length < offset || !ptpMessageWhole(frame + offset, length - offset)) {
        counters.errQueueTruncated++;
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 1, "kvt_RetrieveSotxHWTimestamp: truncated frame of %u bytes on boomerang, dropped",
                     kvt_W(length));
        return KVT_ERROR;
    }
    const uint8_t *ptp = frame + offset;
    // Counts everything after the headers, so it can exceed the message's own messageLength when
    // the frame was padded.
    const auto ptpLength = static_cast<uint16_t>(length - offset);
    // Both ops are fetched once into locals, so the pointer tested below is the one called, even
    // if the ops are changed meanwhile.
    const auto isEventMsg = opOf(harnessOps.isEventMsg, engineOps.isEventMsg);
    const auto tsRecordProcess = opOf(harnessOps.tsRecordProcess, engineOps.tsRecordProcess);
    if (isEventMsg == nullptr || tsRecordProcess == nullptr)
        return KVT_NOT_INITIALISED;
    // A message that is not an event message needs no egress stamp, so its copy is dropped as a
    // success.
    if (isEventMsg(ptp, ptpLength) != KVT_TRUE)
        return KVT_OK;

    kvt_PtpTxTsRecordS record{};
    // Stream, message type and sequence number together tell which sent message the stamp belongs
    // to.
    record.streamHandle = static_cast<uint32_t>(entry->streamHandle);
    // The type is the low half of the first byte; the high half holds another field. 0x13 gives
    // type 3.
    record.messageType = ptp[0] & 0x0F;
    // sequenceId occupies bytes 30 and 31 of the common header, which ptpMessageWhole has already
    // found complete.
    record.sequenceId = get16(ptp + 30);
    record.egressTs = *ts;
    kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 2, "kvt_RetrieveSotxHWTimestamp: msgType=%d streamHandle=%d tsRecord.timeStamp=%u %u.%09u sequenceId=%d",
                 kvt_W(record.messageType), kvt_W(record.streamHandle), kvt_W(ts->secondsField.hi),
                 kvt_W(ts->secondsField.lo), kvt_W(ts->nanosecondsField), kvt_W(record.sequenceId));
    const kvt_StatusE status = tsRecordProcess(&record);
    if (status != KVT_OK) {
        KVT_TRACE_ALWAYS_RATED("kvt_RetrieveSotxHWTimestamp: event call to kvt_PtpTsRecordProcess() failed=%d", kvt_W(status));
    } else {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 2, "kvt_RetrieveSotxHWTimestamp: event streamHandle=%d fifoTS=%u %u.%09u sequenceId=%d",
                     kvt_W(record.streamHandle), kvt_W(ts->secondsField.hi), kvt_W(ts->secondsField.lo),
                     kvt_W(ts->nanosecondsField), kvt_W(record.sequenceId));
    }
    return static_cast<int>(status);
}

/* The sender's address from its socket address; FALSE for a family this
 * receive does not serve or an address shorter than its family's form. */
bool sourceAddress(const sockaddr_storage *from, socklen_t fromLen, kvt_PtpPortAddressS *addr, int *family)
{
    *family = AF_UNSPEC;
    // The family is read only when the address is long enough to hold it. A null or empty address
    // stays AF_UNSPEC and falls to the default case, so the other cases can use the pointer
    // without a test of their own.
    if (from != nullptr && fromLen >= static_cast<socklen_t>(sizeof(sa_family_t)))
        *family = from->ss_family;
    switch (*family) {
    case AF_INET: {
        if (fromLen < static_cast<socklen_t>(sizeof(sockaddr_in)))
            return false;
        const auto *in = reinterpret_cast<const sockaddr_in *>(from);
        addr->networkProtocol = KVT_PTP_NETWORK_PROTOCOL_UDP_IPV4;
        addr->addressLength = 4;
        // Copied as it stands in the socket address, in network byte order, like the IPv6 and
        // link-layer addresses below.
        memcpy(addr->addressField, &in->sin_addr, 4);
        return true;
    }
    case AF_INET6: {
        if (fromLen < static_cast<socklen_t>(sizeof(sockaddr_in6)))
            return false;
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(from);
        addr->networkProtocol = KVT_PTP_NETWORK_PROTOCOL_UDP_IPV6;
        addr->addressLength = 16;
        memcpy(addr->addressField, &in6->sin6_addr, 16);
        return true;
    }
    case AF_PACKET: {
        const auto *ll = reinterpret_cast<const sockaddr_ll *>(from);
        // The full structure is not required: sll_addr starts at byte 12 and has room for 8, but a
        // MAC address needs only 6, so 18 bytes suffice. The length is tested first, as sll_halen
        // may be read only once it is known to be there.
        if (fromLen < static_cast<socklen_t>(offsetof(sockaddr_ll, sll_addr) + 6) || ll->sll_halen < 6)
            return false;
        addr->networkProtocol = KVT_PTP_NETWORK_PROTOCOL_IEEE_802_3;
        addr->addressLength = 6;
        memcpy(addr->addressField, ll->sll_addr, 6);
        return true;
    }
    default:
        return false;
    }
}

// Unlike an error-queue copy, a received packet starts directly with the PTP message, so no header
// is skipped. It is checked, given its source, destination and ingress time, and passed to one of
// the two receive ops, whose status is returned.
int receivedPacket(const examplePtpSocketTblEntryS *entry, const uint8_t *packet, size_t length,
                   const sockaddr_storage *from, socklen_t fromLen, const kvt_TimeStampS *ts)
{
    if (!ptpMessageWhole(packet, length)) {
        counters.rxTruncated++;
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 1, "kvt_RetrieveSotxHWTimestamp: truncated packet of %u bytes received, dropped",
                     kvt_W(length));
        return KVT_ERROR;
    }
    kvt_PtpRxMsgDataS data{};
    int family = AF_UNSPEC;
    if (!sourceAddress(from, fromLen, &data.srcAddr, &family)) {
        counters.badProtocol++;
        KVT_TRACE_ALWAYS_RATED("kvt_RetrieveSotxHWTimestamp: packet from unknown socket family %d received, dropped",
                        kvt_W(family));
        return KVT_ERROR;
    }
    // The destination is taken from the socket's table entry, not from the packet: the multicast
    // address if the entry has one, else the local address.
    data.destAddr = entry->mcastAddr.addressLength != 0 ? entry->mcastAddr : entry->localAddr;
    data.rxTs = *ts;
    /* A harness that takes the packets takes all of them. */
    const Ops &ops = harnessOps.rxMsgProcess.load() != nullptr ? harnessOps : engineOps;
    // Both ops come from the same set, not op by op as in opOf: a harness with only rxMsgProcess
    // also gets the packets of a port, and the engine's port variant is not called behind its
    // back.
    const auto rxMsgProcess = ops.rxMsgProcess.load();
    const auto portRxMsgProcess = ops.portRxMsgProcess.load();
    // rxMsgProcess is required even for a packet that the port variant would take.
    if (rxMsgProcess == nullptr)
        return KVT_NOT_INITIALISED;
    // A port handle of 0 or more goes to the port variant where there is one. A negative handle,
    // or a set without that variant, uses the general call, which is not told the port.
    const kvt_StatusE status =
        entry->portHandle >= 0 && portRxMsgProcess != nullptr
            ? portRxMsgProcess(static_cast<uint32_t>(entry->portHandle), packet, static_cast<uint16_t>(length), &data)
            : rxMsgProcess(packet, static_cast<uint16_t>(length), &data);
    if (status != KVT_OK) {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 1, "kvt_RetrieveSotxHWTimestamp: Call to kvt_PtpRxMsgProcess() failed=%d, streamHandle=%d fifoTS=%u %u.%09u",
                     kvt_W(status), kvt_W(entry->streamHandle), kvt_W(ts->secondsField.hi), kvt_W(ts->secondsField.lo),
                     kvt_W(ts->nanosecondsField));
    } else {
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 4, " kvt_RetrieveSotxHWTimestamp: OTHER streamHandle=%d msgtype=%d fifoTS=%u %u.%09u",
                     kvt_W(entry->streamHandle), kvt_W(packet[0]), kvt_W(ts->secondsField.hi),
                     kvt_W(ts->secondsField.lo), kvt_W(ts->nanosecondsField));
    }
    return static_cast<int>(status);
}

} // namespace

/* ---- Mode, counters, ops ------------------------------------------------------------- */
kvt_StatusE kvt_SockTsModeSet(kvt_SockTsModeE mode)
{
    // An unknown value is refused and the mode in force stays.
    if (mode != KVT_SOCK_TS_MODE_HARDWARE && mode != KVT_SOCK_TS_MODE_SOFTWARE)
        return KVT_PARAMETER_INVALID;
    tsMode.store(mode);
    return KVT_OK;
}

kvt_SockTsModeE kvt_SockTsModeGet(void)
{
    return tsMode.load();
}

void kvt_SockTsCountersGet(kvt_SockTsCountersS *out)
{
    if (out == nullptr)
        return;
    // Each counter is loaded on its own, so while receives are running the four values need not
    // belong to the same instant.
    out->errQueueTruncated = counters.errQueueTruncated.load();
    out->rxTruncated = counters.rxTruncated.load();
    out->noTimestamp = counters.noTimestamp.load();
    out->badProtocol = counters.badProtocol.load();
}

void kvt_SockTsCountersClear(void)
{
    // Receives may count while this runs, so a counter can already be above 0 again on return.
    counters.errQueueTruncated = 0;
    counters.rxTruncated = 0;
    counters.noTimestamp = 0;
    counters.badProtocol = 0;
}

void kvt_SockTsOpsSet(const kvt_SockTsOpsS *engine)
{
    // Only the function pointers are copied, so the caller's structure need not outlive the call.
    // NULL clears every op; receives that reach a missing op then return KVT_NOT_INITIALISED.
    engineOps.store(engine);
}

void kvt_SockTsHarnessOpsSet(const kvt_SockTsOpsS *ops)
{
    // With NULL the harness steps aside and the engine's ops are used again.
    harnessOps.store(ops);
}

/* ---- Set-up ---------------------------------------------------------------------------------- */
int kvt_ConfigSotxHWTimestamping(const char *ifName, int fd)
{
    // There is no error return: every failed step ends the process through setupFailed, so a
    // caller that gets control back always sees 0.
    if (ifName == nullptr)
        setupFailed("kvt_ConfigSotxHWTimestamping: no interface name\n", "Failed to get index from i/f name");
    kvt_TraceAlways("kvt_ConfigSotxHWTimestamping on %s fd %d", kvt_W(ifName), kvt_W(fd));
    // Read once, so that the whole set-up follows one mode even if it is changed meanwhile.
    const bool software = softwareMode();

    ifreq req = ifRequest(ifName);
    // The index itself is not used later; the request shows that the interface exists before
    // anything is set on the socket.
    if (ioctl(fd, SIOCGIFINDEX, &req) < 0)
        setupFailed("kvt_ConfigSotxHWTimestamping: Error getting index!\n", "Failed to get index from i/f name");

    const int one = 1;
    // Lets several sockets use the same address and port, for instance one for each interface.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0)
        setupFailed("kvt_ConfigSotxHWTimestamping: Error reuseaddr !\n", "Failed to reuseaddr");
    // Bound to the named device itself, even if it is a VLAN; the parent found below is used only
    // for the hardware's stamping.
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, req.ifr_name, static_cast<socklen_t>(strlen(req.ifr_name))) < 0)
        setupFailed("kvt_ConfigSotxHWTimestamping: Error binding !\n", "Failed to bind");

    /* A VLAN device is stamped by its parent. */
    ifreq hwReq = req;
    vlan_ioctl_args vlan{};
    vlan.cmd = GET_VLAN_REALDEV_NAME_CMD;
    memcpy(vlan.device1, req.ifr_name, sizeof req.ifr_name);
    // Success means that the interface is a VLAN and device2 now holds its parent's name. EINVAL
    // is the usual answer for a plain interface, which then stamps for itself.
    if (ioctl(fd, SIOCGIFVLAN, &vlan) == 0) {
        vlan.u.device2[sizeof vlan.u.device2 - 1] = '\0';
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 1, "kvt_ConfigSotxHWTimestamping: Using VLAN %s parent %s", kvt_W(req.ifr_name),
                     kvt_W(vlan.u.device2));
        hwReq = ifRequest(vlan.u.device2);
    } else if (errno == EINVAL || (software && errno == ENOPKG)) {
        /* ENOPKG: the kernel has no VLAN support loaded, so no VLAN either. */
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 2, "kvt_ConfigSotxHWTimestamping: Interface %s may not be VLAN (or argument error), OK",
                     kvt_W(req.ifr_name));
    } else {
        // Any other error is fatal, including ENOPKG in hardware mode, as the device that has to
        // do the stamping is then not known.
        setupFailed("kvt_ConfigSotxHWTimestamping: Error getting VLAN parent %s, %d\n",
                    "Failed to set HW timestamping on VLAN device", kvt_W(req.ifr_name), kvt_W(errno));
    }

    // Software stamps are taken by the kernel, so the network device is left as it is and need not
    // support time stamping.
    if (!software) {
        hwtstamp_config hwConfig{};
        hwConfig.flags = 0;
        hwConfig.tx_type = HWTSTAMP_TX_ON;
        // Asks for a stamp on every received packet, not only on PTP. kvt_SockTsReceived drops
        // whatever arrives without one.
        hwConfig.rx_filter = HWTSTAMP_FILTER_ALL;
        // ifr_data shares its storage with the index filled in earlier, which is no longer needed.
        // hwConfig must stay alive until the ioctl has returned.
        hwReq.ifr_data = reinterpret_cast<char *>(&hwConfig);
        if (ioctl(fd, SIOCSHWTSTAMP, &hwReq) < 0)
            setupFailed("kvt_ConfigSotxHWTimestamping: Error setting HW timestamping on %s\n",
                        "Failed to set HW timestamping", kvt_W(hwReq.ifr_name));
    }

    // The device setting only produces stamps; these socket flags decide which of them are taken
    // and reported on this descriptor.
    const int wanted = static_cast<int>(software ? KVT_SOCK_TS_FLAGS_SOFTWARE : KVT_SOCK_TS_FLAGS_HARDWARE);
    if (setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &wanted, sizeof wanted) < 0)
        setupFailed("kvt_ConfigSotxHWTimestamping: Error setting HW flags!\n", "Failed to set HW flags");
    int got = 0;
    socklen_t gotLen = sizeof got;
    // Reading the flags back catches a kernel that accepted the call without taking all of them.
    // Otherwise the gap would show only later, as messages without a stamp.
    if (getsockopt(fd, SOL_SOCKET, SO_TIMESTAMPING, &got, &gotLen) < 0)
        setupFailed("kvt_ConfigSotxHWTimestamping: Error getting HW flags !\n", "Failed to get HW flags");
    if (got != wanted)
        setupFailed("kvt_ConfigSotxHWTimestamping: Error setting HW flags %d != %d!\n", "Failed to get HW flags",
                    kvt_W(got), kvt_W(wanted));
    if (software)
        kvt_TraceAlways("kvt_ConfigSotxHWTimestamping: SW timestamping enabled for fd=%d (%s)\n", kvt_W(fd),
                        kvt_W(req.ifr_name));
    else
        kvt_TraceAlways("kvt_ConfigSotxHWTimestamping: HW timestamping enabled for fd=%d (%s)\n", kvt_W(fd),
                        kvt_W(req.ifr_name));
    return 0;
}

/* ---- Receive ------------------------------------------------------------------------------------ */
int kvt_RetrieveSotxHWTimestamp(const examplePtpSocketTblEntryS *entry, int flags)
{
    if (entry == nullptr)
        return KVT_INVALID_POINTER;
    alignas(8) uint8_t packet[KVT_SOCK_TS_PKT_BUF_LEN];
    // The control-message macros read cmsghdr structures straight out of this buffer, so it must
    // have their alignment.
    alignas(cmsghdr) uint8_t control[KVT_SOCK_TS_CTRL_BUF_LEN];
    sockaddr_storage from{};
    static_assert(sizeof from >= KVT_SOCK_TS_ADDR_BUF_LEN, "socket-address buffer");

    iovec iov{packet, sizeof packet};
    msghdr msg{};
    msg.msg_name = &from;
    // The room announced to the kernel is the constant and not sizeof from; the assertion above
    // keeps it from exceeding the buffer.
    msg.msg_namelen = KVT_SOCK_TS_ADDR_BUF_LEN;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;

    ssize_t got;
    // A signal that interrupts the wait is no failure of the socket, so the receive is simply
    // repeated.
    do {
        got = recvmsg(entry->fd, &msg, flags);
    } while (got < 0 && errno == EINTR);
    const bool errQueue = (flags & MSG_ERRQUEUE) != 0;
    if (got < 0) {
        // An empty error queue is the normal end of draining it and gives 0. On the ordinary queue
        // the same errno is traced and gives -1.
        if (errQueue && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 1, "kvt_RetrieveSotxHWTimestamp: recvmsg FAIL =%d, errno=%d", kvt_W(got), kvt_W(errno));
        return -1;
    }
    kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 2, "kvt_RetrieveSotxHWTimestamp: recvmsg SUCCESS =%d on fd=%d, stream=%d, flags=0x%x",
                 kvt_W(got), kvt_W(entry->fd), kvt_W(entry->streamHandle), kvt_W(flags));
    /* Without MSG_TRUNC in flags the result is what the buffer holds. */
    const size_t length = static_cast<size_t>(got) < sizeof packet ? static_cast<size_t>(got) : sizeof packet;
    // recvmsg has by now set msg_namelen and msg_controllen to what arrived, and the parsing takes
    // its bounds from them.
    return kvt_SockTsReceived(entry, errQueue, &msg, length);
}

// Does all the work after the read and touches no socket, so it accepts any filled msghdr. The
// stamp is looked for first, since both paths need it; errQueue then chooses between the egress
// record and the receive call.
int kvt_SockTsReceived(const examplePtpSocketTblEntryS *entry, bool errQueue, msghdr *msg, size_t length)
{
    if (entry == nullptr || msg == nullptr || msg->msg_iov == nullptr || msg->msg_iovlen < 1)
        return KVT_INVALID_POINTER;
    const auto *packet = static_cast<const uint8_t *>(msg->msg_iov[0].iov_base);
    // Only the first buffer is looked at, so a length spanning several is cut to that one.
    if (length > msg->msg_iov[0].iov_len)
        length = msg->msg_iov[0].iov_len;
    kvt_TimeStampS ts{};
    const bool found = timestampFind(msg, &ts);
    if (found)
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 2, " kvt_RetrieveSotxHWTimestamp: fifoTS=%u %u.%09u", kvt_W(ts.secondsField.hi),
                     kvt_W(ts.secondsField.lo), kvt_W(ts.nanosecondsField));
    // A stamp whose low seconds and nanoseconds are both 0 counts as missing. The message is
    // dropped whatever its type, so the ops never get one without a time.
    if (!found || (ts.secondsField.lo == 0 && ts.nanosecondsField == 0)) {
        counters.noTimestamp++;
        kvt_TraceLog(KVT_TRACE_MOD_PTP_TS, 1, " kvt_RetrieveSotxHWTimestamp: ERROR no timestamp (fifoTS=%u %u.%09u)",
                     kvt_W(ts.secondsField.hi), kvt_W(ts.secondsField.lo), kvt_W(ts.nanosecondsField));
        return KVT_DATA_ERROR;
    }
    if (errQueue)
        return errQueueFrame(entry, packet, length, &ts);
    const auto *from = static_cast<const sockaddr_storage *>(msg->msg_name);
    // Without a sender address a whole packet ends in receivedPacket's unknown-family branch,
    // where it is counted and dropped.
    if (from == nullptr)
        return receivedPacket(entry, packet, length, nullptr, 0, &ts);
    // The kernel reports an address's full length even if it had to cut it, so the value is
    // limited to what the storage can hold.
    const socklen_t fromLen = std::min<socklen_t>(msg->msg_namelen, sizeof(sockaddr_storage));
    return receivedPacket(entry, packet, length, from, fromLen, &ts);
}

// Tells a send that failed for the moment, with a full socket buffer or device queue, from a real
// error. It takes the errno value as an argument, so the caller can save it before other calls
// overwrite it.
bool kvt_SockTsSendBusy(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == ENOBUFS;
}
