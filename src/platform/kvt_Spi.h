/* SPI access to the timing device over a Linux spidev node.
 *
 * Every register access opens the instance's SPI node, selects the register
 * page (Ka family), runs one full-duplex transfer with signals blocked and
 * closes the node again. Bits of every byte are reversed in software and, on
 * the Ka family, the byte order too, so that callers see register values
 * least significant byte first.
 *
 * The lowest layer (open / transfer / close / settings) is a table of
 * functions: the spidev one is the default, and a stand-in such as the
 * simulated device of kvt_SpiSim can be put in its place. */
#ifndef KVT_SPI_H
#define KVT_SPI_H

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "kvt_Params.h"
#include "kvt_Status.h"

/* Limits and settings of the bus. */
constexpr uint32_t KVT_SPI_DRV_LIMIT = 24;          /* data bytes per access */
constexpr uint32_t KVT_SPI_MODE = 0;                /* clock polarity and phase 0 */
constexpr uint32_t KVT_SPI_SPEED_HZ = 10000000;     /* also carried by every transfer */
constexpr uint32_t KVT_SPI_BITS_PER_WORD = 8;       /* also carried by every transfer */
constexpr uint32_t KVT_SPI_LSB_FIRST = 0;           /* most significant bit first */
constexpr uint8_t KVT_SPI_PAGE_REG = 0x7F;          /* page register offset on every page */
constexpr uint8_t KVT_SPI_READ_FLAG = 0x80;         /* command byte bit 7: read */

/* Paged window of the other device types: offsets outside it are reached
 * only with page 0 or page 11. */
constexpr uint32_t KVT_SPI_PAGED_FIRST = 101;
constexpr uint32_t KVT_SPI_PAGED_LAST = 127;
constexpr uint32_t KVT_SPI_UNPAGED_PAGE = 11;

/* Device nodes of the board: the node that cpuConfigSpi configures (format
 * and device number) and the register-access node of cpuConfigChipSelect. */
#define KVT_SPI_CONFIG_NODE_FORMAT "/dev/spidev0.%d"
constexpr int KVT_SPI_CONFIG_NODE_DEVICE = 1;
#define KVT_SPI_REGISTER_NODE "/dev/spidev1.1"

/* Results of cpuSpiRead and cpuSpiWrite besides 0 and KVT_INVALID_POINTER. */
enum : int {
    KVT_SPI_ERR_TRANSFER = -1,  /* transfer failed or moved fewer bytes than asked */
    KVT_SPI_ERR_OPEN = -2,      /* node could not be opened or closed */
    KVT_SPI_ERR_PAGE = -5,      /* page select failed */
    KVT_SPI_ERR_COUNT = -14,    /* more than KVT_SPI_DRV_LIMIT bytes */
    KVT_SPI_ERR_FD = -19,       /* node opened as descriptor 0 */
    KVT_SPI_ERR_RANGE = -22,    /* address outside the paged window (other device types) */
};

/* Bit order of one byte reversed (bit 0 <-> bit 7). */
constexpr uint8_t kvt_SpiBitReverse8(uint8_t b)
{
    b = static_cast<uint8_t>(((b & 0xF0u) >> 4) | ((b & 0x0Fu) << 4));
    b = static_cast<uint8_t>(((b & 0xCCu) >> 2) | ((b & 0x33u) << 2));
    b = static_cast<uint8_t>(((b & 0xAAu) >> 1) | ((b & 0x55u) << 1));
    return b;
}

/* Command byte of an access: read flag in bit 7, the 7-bit offset in
 * reversed bit order in bits 6..0. */
constexpr uint8_t kvt_SpiCommandByte(bool read, uint32_t offset)
{
    return static_cast<uint8_t>((read ? KVT_SPI_READ_FLAG : 0u) | (kvt_SpiBitReverse8(static_cast<uint8_t>(offset & 0x7Fu)) >> 1));
}

/* ---- lowest layer ------------------------------------------------------ */

typedef uint32_t kvt_SpiSettingE;
enum : kvt_SpiSettingE {
    KVT_SPI_SETTING_MODE32 = 0,
    KVT_SPI_SETTING_MAX_SPEED_HZ = 1,
    KVT_SPI_SETTING_LSB_FIRST = 2,
    KVT_SPI_SETTING_BITS_PER_WORD = 3,
};

/* One SPI bus driver. Every entry reports failure as -1 with errno set. */
struct kvt_SpiBackendS {
    const char *name;
    /* Opens the node read-write: a descriptor. */
    int (*open)(const char *path);
    /* One transfer of len bytes: tx out (never NULL), rx in (NULL: nothing
     * kept). Returns the number of bytes moved. */
    int (*transfer)(int fd, const uint8_t *tx, uint8_t *rx, uint32_t len, uint32_t speedHz, uint8_t bitsPerWord);
    int (*close)(int fd);
    int (*settingWrite)(int fd, kvt_SpiSettingE setting, uint32_t value);
    int (*settingRead)(int fd, kvt_SpiSettingE setting, uint32_t *value);
};

/* The Linux spidev driver: open(2), SPI_IOC_MESSAGE(1), close(2) and the
 * SPI_IOC_{WR,RD}_{MODE32,MAX_SPEED_HZ,LSB_FIRST,BITS_PER_WORD} ioctls. */
extern const kvt_SpiBackendS kvt_SpiBackendSpidev;

/* Chooses the driver of every later access; NULL restores spidev. A table
 * with a missing entry is refused with KVT_INVALID_POINTER. The table must
 * outlive its use. Set it while no access runs. */
kvt_StatusE kvt_SpiBackendSet(const kvt_SpiBackendS *backend);
const kvt_SpiBackendS *kvt_SpiBackendGet(void);

/* ---- register access --------------------------------------------------- */

/* Page and offset of a register address in the instance's layout; a NULL
 * instance takes the layout of the non-Ka device types. */
void kvt_SpiRegAddrSplit(const kvt_ParamsS *pParams, kvt_RegAddrT regAddr, uint32_t *page, uint32_t *offset);

/* Reads numBytes (at most KVT_SPI_DRV_LIMIT) bytes of the register at
 * regAddr into buffer, least significant byte first on the Ka family.
 * 0, KVT_INVALID_POINTER or one of the KVT_SPI_ERR_ codes. */
int cpuSpiRead(kvt_ParamsS *pParams, kvt_RegAddrT regAddr, uint8_t *buffer, uint32_t numBytes);

/* Writes numBytes bytes. On the Ka family the caller's buffer is reversed in
 * place (its byte order) and stays so. Same results as cpuSpiRead. */
int cpuSpiWrite(kvt_ParamsS *pParams, kvt_RegAddrT regAddr, uint8_t *buffer, uint32_t numBytes);

/* Configures the bus once: mode 0, 10 MHz, MSB first, 8 bits; prints the
 * settings read back. 0 or -1. */
int cpuConfigSpi(void);
int cpuCloseSpi(void);

/* Stores the register-access node in the instance. 0 (KVT_INVALID_POINTER
 * for a NULL instance). The chip select is not used. */
int cpuConfigChipSelect(kvt_ParamsS *pParams, uint32_t cs);

/* One out-only transfer of count bytes with signals blocked: the number of
 * bytes moved, or -1. */
int spi_write(int fd, const uint8_t *buf, size_t count);

/* Blocks every signal but SIGTERM and SIGKILL in the calling thread, saving
 * the previous mask in old (may be NULL); spi_unlock restores it. */
void spi_lock(sigset_t *old);
void spi_unlock(const sigset_t *old);

/* Protection-mutex hook of the user: nothing to do here. 0 for operations
 * 0, 1, 4, 5 and 8..15; KVT_NOT_SUPPORTED for 2, 3, 6, 7 and above 15. */
kvt_StatusE kvt_UserHwDeviceProtectionMutexOp(kvt_ParamsS *pParams, uint32_t mutexOp, uint32_t userIndicator);

#endif
