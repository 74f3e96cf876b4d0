/* In-process simulated Ka-family timing device on the SPI bus.
 *
 * It stands in for the spidev driver (kvt_SpiBackendSet(&kvt_SpiSimBackend))
 * and decodes the same bytes the real device receives:
 *  - the device reads each wire byte least significant bit first, so the
 *    value it sees is the wire byte with its bits reversed;
 *  - the first byte of a transfer is the command: read flag and 7-bit offset;
 *  - the following bytes are data at consecutive device addresses
 *    (page * 128 + offset, 15 bits, wrapping), written or read out;
 *  - offset 0x7F of every page is the page register: writing it selects the
 *    page of later commands, reading it returns the page; it is not part of
 *    the register file.
 * It keeps one register file of 256 pages of 128 bytes, records the bytes of
 * every transfer, can inject faults, and calls hooks that give registers
 * their own behaviour. One device per process; all calls are thread safe.
 * Hooks run with the device lock held and may call the Peek/Poke/Page calls
 * of this module, but not the SPI access. */
#ifndef KVT_SPI_SIM_H
#define KVT_SPI_SIM_H

#include <cstddef>
#include <cstdint>

#include "kvt_Spi.h"
#include "kvt_Status.h"

constexpr uint32_t KVT_SPISIM_PAGES = 256;
constexpr uint32_t KVT_SPISIM_PAGE_SIZE = 128;
constexpr uint32_t KVT_SPISIM_ADDR_SPACE = KVT_SPISIM_PAGES * KVT_SPISIM_PAGE_SIZE;

/* Device address: page * 128 + offset. */
typedef uint32_t kvt_SpiSimAddrT;

constexpr kvt_SpiSimAddrT kvt_SpiSimAddr(uint32_t page, uint32_t offset)
{
    return (page % KVT_SPISIM_PAGES) * KVT_SPISIM_PAGE_SIZE + (offset % KVT_SPISIM_PAGE_SIZE);
}

/* The driver table of the simulated device. */
extern const kvt_SpiBackendS kvt_SpiSimBackend;

/* Back to power-up: registers and page 0, no open descriptors, settings 0,
 * no records, faults or hooks. */
void kvt_SpiSimReset(void);

/* ---- register file (device values, as the device holds them) ---------- */

/* count bytes from addr on; addr + count beyond the address space is
 * refused with KVT_PARAMETER_INVALID, a NULL buffer with KVT_INVALID_POINTER.
 * The page register is not reached through these. */
kvt_StatusE kvt_SpiSimPeek(kvt_SpiSimAddrT addr, uint8_t *bytes, uint32_t count);
kvt_StatusE kvt_SpiSimPoke(kvt_SpiSimAddrT addr, const uint8_t *bytes, uint32_t count);
uint8_t kvt_SpiSimPageGet(void);

/* Last value a setting was given (0 after reset). */
uint32_t kvt_SpiSimSettingGet(kvt_SpiSettingE setting);

/* Descriptors open now, and the path of the last open (always terminated,
 * cut to size). */
uint32_t kvt_SpiSimOpenCount(void);
void kvt_SpiSimLastPathGet(char *path, size_t size);

/* ---- transfer records -------------------------------------------------- */

constexpr uint32_t KVT_SPISIM_XFER_BYTES = 64; /* bytes kept of each transfer */
constexpr uint32_t KVT_SPISIM_XFER_KEEP = 64;  /* latest transfers kept */

struct kvt_SpiSimXferS {
    uint32_t seq;         /* 0 for the first transfer after reset or clear */
    int fd;
    uint32_t len;         /* bytes asked for */
    int32_t result;       /* what the transfer returned: bytes moved or -1 */
    uint32_t speedHz;
    uint8_t bitsPerWord;
    bool rxWanted;        /* the caller took received bytes */
    bool signalsBlocked;  /* SIGALRM and the real-time signals were blocked (when probed) */
    uint8_t tx[KVT_SPISIM_XFER_BYTES]; /* bytes sent (first len, at most 64) */
    uint8_t rx[KVT_SPISIM_XFER_BYTES]; /* bytes the device returned */
};

/* Whether transfers look at the caller's signal mask for signalsBlocked
 * (on after reset; it costs a system call per transfer). */
void kvt_SpiSimSignalProbeSet(bool on);

/* Transfers since reset or clear. */
uint32_t kvt_SpiSimXferCount(void);
/* Record number seq; KVT_TABLE_ENTRY_NOT_FOUND when not made or no longer
 * kept, KVT_INVALID_POINTER for a NULL record. */
kvt_StatusE kvt_SpiSimXferGet(uint32_t seq, kvt_SpiSimXferS *xfer);
void kvt_SpiSimXferClear(void);

/* ---- faults ------------------------------------------------------------- */

typedef uint32_t kvt_SpiSimFaultE;
enum : kvt_SpiSimFaultE {
    KVT_SPISIM_FAULT_OPEN = 0,     /* open fails with errnoValue */
    KVT_SPISIM_FAULT_OPEN_FD0 = 1, /* open succeeds as descriptor 0 */
    KVT_SPISIM_FAULT_TRANSFER = 2, /* transfer fails with errnoValue, nothing moved */
    KVT_SPISIM_FAULT_SHORT = 3,    /* transfer moves shortBy bytes fewer */
    KVT_SPISIM_FAULT_CLOSE = 4,    /* close fails with errnoValue (descriptor released) */
    KVT_SPISIM_FAULT_SETTING = 5,  /* setting write or read fails with errnoValue */
    KVT_SPISIM_FAULT_COUNT = 6,
};

struct kvt_SpiSimFaultS {
    uint32_t skip;   /* matching calls let through first */
    uint32_t times;  /* calls hit after that; 0: every call until cleared */
    int errnoValue;  /* errno of a failing call (0: EIO) */
    uint32_t shortBy;
};

/* Arms one fault (NULL disarms it); KVT_PARAMETER_INVALID for an unknown kind. */
kvt_StatusE kvt_SpiSimFaultSet(kvt_SpiSimFaultE kind, const kvt_SpiSimFaultS *fault);
void kvt_SpiSimFaultClearAll(void);

/* ---- register behaviour -------------------------------------------------- */

/* A hook covers device addresses first..last. Any callback may be NULL.
 *  onRead:  a byte of the range is read out; value holds the stored byte
 *           and may be replaced.
 *  onWrite: a byte of the range has been stored.
 *  onXferEnd: once per transfer that touched the range, after it, with the
 *           first address and byte count of the data phase.
 *  onXferBegin: once per transfer that will touch the range, before its
 *           data phase (a device model lets time-driven work land first). */
struct kvt_SpiSimHookS {
    kvt_SpiSimAddrT first;
    kvt_SpiSimAddrT last;
    void *ctx;
    void (*onRead)(void *ctx, kvt_SpiSimAddrT addr, uint8_t *value);
    void (*onWrite)(void *ctx, kvt_SpiSimAddrT addr, uint8_t value);
    void (*onXferEnd)(void *ctx, bool write, kvt_SpiSimAddrT first, uint32_t count);
    void (*onXferBegin)(void *ctx, bool write, kvt_SpiSimAddrT first, uint32_t count);
};

constexpr uint32_t KVT_SPISIM_HOOKS_MAX = 64;

/* Adds a copy of the hook; id (may be NULL) receives its id.
 * KVT_TABLE_FULL past KVT_SPISIM_HOOKS_MAX, KVT_PARAMETER_INVALID for a
 * range outside the address space or reversed. */
kvt_StatusE kvt_SpiSimHookAdd(const kvt_SpiSimHookS *hook, uint32_t *id);
kvt_StatusE kvt_SpiSimHookRemove(uint32_t id);

#endif
