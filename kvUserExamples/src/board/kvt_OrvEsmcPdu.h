/* ESMC PDUs (Ethernet Synchronization Messaging Channel): the 64-byte
 * frame the board sends and receives, its quality-level indexes and their
 * SSM codes, and a checked decoder for frames from the wire.
 *
 * Frame (multi-byte fields big-endian): destination 01:80:C2:00:00:02,
 * source MAC, ethertype 0x8809, subtype 0x0A, ITU-T OUI 00:19:A7, ITU-T
 * subtype 0x0001, version 1 and the event flag (bit 3) in byte 20, three
 * reserved bytes, the QL TLV (type 1, length 4, SSM code in the low four
 * bits of byte 27) and zero padding up to 64 bytes. */
#ifndef KVT_ORV_ESMC_PDU_H
#define KVT_ORV_ESMC_PDU_H

#include <array>
#include <cstdint>
#include <span>

/* Quality-level indexes shared with reference selection. */
typedef uint32_t kvt_OrvEsmcQlE;
enum : kvt_OrvEsmcQlE {
    ORV_ESMC_QL_UNK = 0,
    ORV_ESMC_QL_PRC = 1,
    ORV_ESMC_QL_SSUA = 2,
    ORV_ESMC_QL_SSUB = 3,
    ORV_ESMC_QL_SEC = 4,
    ORV_ESMC_QL_DNU = 5,
    ORV_ESMC_QL_PRTC = 6,
    ORV_ESMC_QL_INVL = 7,
    ORV_ESMC_QL_SF = 99, /* unknown or signal fail */
};
constexpr uint32_t KVT_ORV_ESMC_QL_COUNT = 8;

constexpr uint32_t KVT_ORV_ESMC_FRAME_LEN = 64;
constexpr uint16_t KVT_ORV_ESMC_ETHERTYPE = 0x8809;
constexpr uint32_t KVT_ORV_ESMC_SSM_OFFSET = 27;
constexpr uint32_t KVT_ORV_ESMC_SRC_OFFSET = 6;
constexpr uint32_t KVT_ORV_ESMC_FLAGS_OFFSET = 20;
constexpr uint8_t KVT_ORV_ESMC_EVENT_FLAG = 0x08;
constexpr std::array<uint8_t, 6> KVT_ORV_ESMC_DEST_MAC = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x02};

/* One PDU as the bytes on the wire. */
struct OrvEsmcPduS {
    uint8_t bytes[KVT_ORV_ESMC_FRAME_LEN];
};
static_assert(sizeof(OrvEsmcPduS) == KVT_ORV_ESMC_FRAME_LEN);

/* The board's template: every byte as at start (source MAC 39:00:50:0C:0F:E9
 * and SSM code 0x0F). */
OrvEsmcPduS OrvEsmcPduTemplate(void);

/* Names of the QL indexes 0..7 as the PDU thread prints them; "INVL" for
 * any other value. */
const char *OrvEsmcQlName(uint32_t ql);

/* SSM code (ITU-T G.781 option I) sent for a QL index: 1..4 PRC, SSU-A,
 * SSU-B, SEC/EEC; the engine also sends 0 UNK (0x0), 5 DNU (0xF) and
 * 6 PRTC/PRS (0x1, the option II PRS code). -1 for an index that has none. */
int OrvEsmcQlToSsm(uint32_t ql);
/* The board's PDU template carries only 1..4; -1 for any other index. */
int OrvEsmcQlToTemplateSsm(uint32_t ql);
/* The QL index of a received SSM code (INVL for a code without one). */
kvt_OrvEsmcQlE OrvEsmcSsmToQl(uint8_t ssm);

/* A frame ready to send: the template with the given source MAC, SSM code
 * of ql and event flag. false when ql has no SSM code. */
bool OrvEsmcPduBuild(const uint8_t srcMac[6], uint32_t ql, bool event, OrvEsmcPduS *out);

/* What a received frame says. */
struct kvt_OrvEsmcRxS {
    uint8_t ssm;
    bool event;
    std::array<uint8_t, 6> src;
};

/* Decodes a frame from the wire: false for anything that is not an ESMC
 * PDU of version 1 with a QL TLV first (short frames, another slow
 * protocol, another OUI or subtype, a bad TLV length). Reads only the
 * given bytes. */
bool OrvEsmcPduParse(std::span<const uint8_t> frame, kvt_OrvEsmcRxS *out);

#endif
