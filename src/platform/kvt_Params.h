/* Device instance of the timing device: one per DPLL. The device core owns
 * and extends it; the SPI access reads the family and the SPI device path and
 * records the page it last selected. */
#ifndef KVT_PARAMS_H
#define KVT_PARAMS_H

#include <cstddef>
#include <cstdint>

/* Family of the timing device an instance drives. */
typedef uint32_t kvt_DeviceTypeE;
enum : kvt_DeviceTypeE {
    KVT_DEVICE_TYPE_NONE = 0,
    KVT_DEVICE_TYPE_KA = 8,     /* 7-bit offset and 8-bit page per register address */
    KVT_DEVICE_TYPE_CUSTOM = 9, /* driven through an application router */
};

/* Register address word.
 * Ka family:    offset bits 0-6, page bits 7-14, length - 1 in bits 16-21.
 * Other types:  offset bits 0-7, page bits 8-11, length - 1 in bits 12-17. */
typedef uint32_t kvt_RegAddrT;

/* Size of the SPI device path kept in an instance, terminator included. */
constexpr size_t KVT_CS_DEV_NAME_SIZE = 32;

/* No page selected yet on this instance. */
constexpr int16_t KVT_PAGE_NONE = -1;

struct kvt_ParamsS {
    kvt_DeviceTypeE deviceType;
    char csDevName[KVT_CS_DEV_NAME_SIZE]; /* SPI device node of register access */
    int16_t currentPage;                  /* page last written to the page register */
};

#endif
