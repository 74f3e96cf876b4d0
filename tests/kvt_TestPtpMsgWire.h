/* Test support of the PTP message tests: frames around a PTP message
 * (Ethernet/IPv4/UDP or Ethernet type 0x88F7), a pcap file writer, and
 * tshark runs over such a file. */
#ifndef KVT_TEST_PTP_MSG_WIRE_H
#define KVT_TEST_PTP_MSG_WIRE_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kvt_test {

using Bytes = std::vector<uint8_t>;

inline bool tsharkAvailable()
{
    return access("/usr/bin/tshark", X_OK) == 0;
}

inline void put16be(Bytes &b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

/* PTP event messages (types 0-3) go to UDP port 319, the rest to 320. */
inline uint16_t ptpUdpPort(const Bytes &ptp)
{
    return (ptp.empty() || (ptp[0] & 0x0F) > 3) ? 320 : 319;
}

/* Ethernet/IPv4/UDP from 192.0.2.1 to 224.0.1.129 around a PTP message. */
inline Bytes udpFrame(const Bytes &ptp)
{
    Bytes f = {0x01, 0x00, 0x5E, 0x00, 0x01, 0x81, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00};
    Bytes ip = {0x45, 0x00};
    put16be(ip, static_cast<uint16_t>(20 + 8 + ptp.size()));
    ip.insert(ip.end(), {0x00, 0x00, 0x40, 0x00, 0x01, 0x11, 0x00, 0x00, 192, 0, 2, 1, 224, 0, 1, 129});
    uint32_t sum = 0;
    for (size_t i = 0; i < ip.size(); i += 2)
        sum += (ip[i] << 8) | ip[i + 1];
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    const uint16_t checksum = static_cast<uint16_t>(~sum);
    ip[10] = static_cast<uint8_t>(checksum >> 8);
    ip[11] = static_cast<uint8_t>(checksum);
    f.insert(f.end(), ip.begin(), ip.end());
    const uint16_t port = ptpUdpPort(ptp);
    put16be(f, port);
    put16be(f, port);
    put16be(f, static_cast<uint16_t>(8 + ptp.size()));
    put16be(f, 0); /* no UDP checksum (allowed on IPv4) */
    f.insert(f.end(), ptp.begin(), ptp.end());
    return f;
}

/* Ethernet type 0x88F7 to 01:1B:19:00:00:00. */
inline Bytes l2Frame(const Bytes &ptp)
{
    Bytes f = {0x01, 0x1B, 0x19, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x88, 0xF7};
    f.insert(f.end(), ptp.begin(), ptp.end());
    while (f.size() < 60)
        f.push_back(0);
    return f;
}

/* A pcap file of Ethernet frames. */
inline bool pcapWrite(const std::string &path, const std::vector<Bytes> &frames)
{
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&out](uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&out](uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
    u32(0xA1B2C3D4);
    u16(2);
    u16(4);
    u32(0);
    u32(0);
    u32(65535);
    u32(1); /* Ethernet */
    uint32_t second = 1700000000;
    for (const Bytes &f : frames) {
        u32(second++);
        u32(0);
        u32(static_cast<uint32_t>(f.size()));
        u32(static_cast<uint32_t>(f.size()));
        out.write(reinterpret_cast<const char *>(f.data()), static_cast<std::streamsize>(f.size()));
    }
    return static_cast<bool>(out);
}

/* Output of a command. */
inline std::string commandOutput(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

/* tshark -T fields: one row per frame, one column per field. */
inline std::vector<std::vector<std::string>> tsharkFields(const std::string &path, const std::vector<std::string> &fields,
                                                          const std::string &filter = "ptp")
{
    std::string cmd = "tshark -n -r " + path + (filter.empty() ? "" : " -Y '" + filter + "'") +
                      " -T fields -E separator='|' -E occurrence=f";
    for (const std::string &f : fields)
        cmd += " -e " + f;
    cmd += " 2>/dev/null";
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(commandOutput(cmd));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::string col;
        std::istringstream ls(line);
        while (std::getline(ls, col, '|'))
            cols.push_back(col);
        while (cols.size() < fields.size())
            cols.emplace_back();
        rows.push_back(cols);
    }
    return rows;
}

/* The verbose decode of the file. */
inline std::string tsharkVerbose(const std::string &path)
{
    return commandOutput("tshark -n -r " + path + " -V 2>&1");
}

/* A clock identity as tshark shows an FT_UINT64 identity: 0x0102030405060708. */
inline std::string hex64(const uint8_t *id)
{
    char text[19];
    snprintf(text, sizeof text, "0x%02x%02x%02x%02x%02x%02x%02x%02x", id[0], id[1], id[2], id[3], id[4], id[5], id[6],
             id[7]);
    return text;
}

inline std::string tempPath(const std::string &tag)
{
    return "/tmp/kvt_" + tag + "_" + std::to_string(getpid()) + ".pcap";
}

} // namespace kvt_test

#endif
