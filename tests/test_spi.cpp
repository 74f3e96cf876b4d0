/*
 * Drives the SPI register access code against a simulated device and pins its wire bytes, status
 * codes, printed texts and effect on the caller's buffer. An access goes from cpuSpiRead() or
 * cpuSpiWrite() through the backend chosen with kvt_SpiBackendSet() into the simulator, which
 * records the transfers; xfer(), txOf() and rxOf() read those records, while peek() and poke()
 * reach the registers without a transfer. Simulator and backend choice are global, so the Spi
 * fixture resets them around its tests. The SpiSpidev tests select the default driver themselves
 * and use no simulated device.
 */
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "kvt_Params.h"
#include "kvt_Spi.h"
#include "kvt_SpiSim.h"
#include "kvt_Trace.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

using Bytes = std::vector<uint8_t>;

// The two streams are kept apart, so the order between a line on one and a line on the other is
// not checked.
struct Captured {
    std::string out;
    std::string err;
};

// Runs f with both output streams captured, so calls must not be nested. The message of an
// expectation that fails inside f lands in out, though the test still fails.
template <class F>
Captured capture(F &&f)
{
    CaptureStdout();
    CaptureStderr();
    f();
    // Both stdio buffers are emptied while the streams are still redirected, so that all of the
    // text belongs to this capture.
    fflush(stdout);
    fflush(stderr);
    Captured c;
    c.err = GetCapturedStderr();
    c.out = GetCapturedStdout();
    return c;
}

// Ka layout: seven offset bits with the page above them, so page 3, offset 0x10 is 0x190. An
// offset above 0x7F would run into the page bits.
kvt_RegAddrT kaAddr(uint32_t page, uint32_t offset)
{
    return (page << 7) | offset;
}

// Layout of the other families: eight offset bits, so page 11, offset 0x65 is 0x0B65.
kvt_RegAddrT otherAddr(uint32_t page, uint32_t offset)
{
    return (page << 8) | offset;
}

// Builds an instance that points at the register node. currentPage starts at KVT_PAGE_NONE because
// a zeroed field would look as if page 0 had been selected.
kvt_ParamsS makeParams(kvt_DeviceTypeE type)
{
    kvt_ParamsS p{};
    p.deviceType = type;
    snprintf(p.csDevName, sizeof p.csDevName, "%s", KVT_SPI_REGISTER_NODE);
    p.currentPage = KVT_PAGE_NONE;
    return p;
}

// Fetches one recorded transfer, counted from 0 since the last reset or clear. An unknown number
// fails the test and returns an all-zero record, so the caller can go on.
kvt_SpiSimXferS xfer(uint32_t seq)
{
    kvt_SpiSimXferS x{};
    EXPECT_EQ(kvt_SpiSimXferGet(seq, &x), KVT_OK) << "transfer " << seq;
    return x;
}

// The bytes sent, command byte first. The copy is limited to the record's own array, so a larger
// len does not read past it.
Bytes txOf(const kvt_SpiSimXferS &x)
{
    return Bytes(x.tx, x.tx + std::min(x.len, KVT_SPISIM_XFER_BYTES));
}

// The bytes received over the same clocks. Index 0 was clocked in while the command byte went out,
// so register data starts at index 1.
Bytes rxOf(const kvt_SpiSimXferS &x)
{
    return Bytes(x.rx, x.rx + std::min(x.len, KVT_SPISIM_XFER_BYTES));
}

// Reads device registers directly. No transfer is recorded, so it can be used before the transfer
// count is checked.
Bytes peek(uint32_t page, uint32_t offset, uint32_t count)
{
    Bytes b(count);
    EXPECT_EQ(kvt_SpiSimPeek(kvt_SpiSimAddr(page, offset), b.data(), count), KVT_OK);
    return b;
}

// Writes device registers directly, in the order the device holds them. A failed ASSERT leaves
// this helper only, not the test that called it.
void poke(uint32_t page, uint32_t offset, const Bytes &b)
{
    ASSERT_EQ(kvt_SpiSimPoke(kvt_SpiSimAddr(page, offset), b.data(), static_cast<uint32_t>(b.size())), KVT_OK);
}

/* Every test here runs against a fresh simulated device. */
class Spi : public testing::Test {
protected:
    // The reset comes before the backend is selected, so a test begins with no records, faults or
    // hooks of an earlier one. Register traces are off, because many tests compare the whole
    // output.
    void SetUp() override
    {
        kvt_SpiSimReset();
        ASSERT_EQ(kvt_SpiBackendSet(&kvt_SpiSimBackend), KVT_OK);
        kvt_TraceLevelSet(KVT_TRACE_MOD_REG, 0);
        kvt_TraceBufferLevelSet(KVT_TRACE_MOD_REG, 0);
    }
    // Open nodes are counted first, while the simulator still holds the state the test left
    // behind. Then the default backend returns for tests outside this fixture.
    void TearDown() override
    {
        EXPECT_EQ(kvt_SpiSimOpenCount(), 0u) << "SPI node left open";
        kvt_SpiBackendSet(nullptr);
        kvt_SpiSimReset();
        kvt_TraceLevelSet(KVT_TRACE_MOD_REG, 0);
    }
};

/* ---- wire bytes ------------------------------------------------------------ */

TEST_F(Spi, KaReadSelectsThePageThenSendsTheReadCommandAndReordersTheData)
{
    // Reads two bytes from page 3, offset 0x10 and follows them from the device registers over the
    // wire to the caller.
    kvt_ParamsS p = makeParams(KVT_DEVICE_TYPE_KA);
    /* The device sends its bytes least significant bit first: 0x01, 0x02 on the wire. */
    poke(3, 0x10, {0x80, 0x40});
    // Filled with a value the device does not hold, so bytes that were not written would be
    // noticed.
    uint8_t buf[2] = {0xEE, 0xEE};
    EXPECT_EQ(cpuSpiRead(&p, kaAddr(3, 0x10), buf, 2), 0);

    ASSERT_EQ(kvt_SpiSimXferCount(), 2u);
    kvt_SpiSimXferS page = xfer(0);
    // A command byte holds the read flag in bit 7 and the seven offset bits in reverse order. The
    // page register 0x7F reverses to itself, and page 3 goes out reversed as 0xC0.
    EXPECT_EQ(txOf(page), (Bytes{0x7F, 0xC0}));
    EXPECT_FALSE(page.rxWanted);
    kvt_SpiSimXferS data = xfer(1);
    // Offset 0x10 reversed in seven bits is 0x04, and the read flag makes it 0x84. The two zero
    // bytes only supply the clocks for the data.
    EXPECT_EQ(txOf(data), (Bytes{0x84, 0x00, 0x00}));
    EXPECT_TRUE(data.rxWanted);
    EXPECT_EQ(rxOf(data), (Bytes{0x00, 0x01, 0x02}));
    for (const kvt_SpiSimXferS &x : {page, data}) {
        EXPECT_EQ(x.speedHz, 10000000u);
        EXPECT_EQ(x.bitsPerWord, 8);
        EXPECT_TRUE(x.signalsBlocked);
        EXPECT_EQ(x.result, static_cast<int32_t>(x.len));
    }
    // The register at 0x10 holds the high byte 0x80 and the next one 0x40. The caller gets them
    // low byte first, so the order is swapped after the bits are.
    EXPECT_EQ(buf[0], 0x40);
    EXPECT_EQ(buf[1], 0x80);
    // The instance and the device must agree on the page after the access.
    EXPECT_EQ(p.currentPage, 3);
    EXPECT_EQ(kvt_SpiSimPageGet(), 3);
    char path[64];
    kvt_SpiSimLastPathGet(path, sizeof path);
    EXPECT_STREQ(path, "/dev/spidev1.1");
}

TEST_F(Spi, KaWriteSendsTheWriteCommandAndLeavesTheCallerBufferReversed)
{
    // Mirrors the read: the byte order is swapped first, then the bits of each byte are reversed
    // for the wire.
    kvt_ParamsS p = makeParams(KVT_DEVICE_TYPE_KA);
    uint8_t buf[2] = {0x01, 0x02};
    EXPECT_EQ(cpuSpiWrite(&p, kaAddr(3, 0x10), buf, 2), 0);

    ASSERT_EQ(kvt_SpiSimXferCount(), 2u);
    EXPECT_EQ(txOf(xfer(0)), (Bytes{0x7F, 0xC0}));
    // Offset 0x10 gives command 0x04 without the read flag. 0x02 goes first as 0x40, then 0x01 as
    // 0x80.
    EXPECT_EQ(txOf(xfer(1)), (Bytes{0x04, 0x40, 0x80}));
    EXPECT_FALSE(xfer(1).rxWanted);
    // The swap is done in the caller's own memory, so after a write the buffer no longer holds the
    // value as it was passed in. Code that writes the same value twice must fill it again.
    EXPECT_EQ(buf[0], 0x02);
    EXPECT_EQ(buf[1], 0x01);
    /* The register value 0x0201 sits most significant byte first in the device. */
    EXPECT_EQ(peek(3, 0x10, 2), (Bytes{0x02, 0x01}));
}

TEST_F(Spi, KaCommandBytesAndPageBytesForTheWholeAddressRange)
{
    // Expected bytes are written out by hand, so they do not depend on the code under test. Page
    // 0x0C reverses to 0x30 in eight bits; offset 0x30 reverses to 0x06 in seven, and a read adds
    // 0x80 to give 0x86.
    struct Case {
        uint32_t page;
        uint32_t offset;
        uint8_t pageByte;
        uint8_t readCmd;
        uint8_t writeCmd;
    } cases[] = {
        {0, 0x00, 0x00, 0x80, 0x00}, {0, 0x01, 0x00, 0xC0, 0x40}, {1, 0x40, 0x80, 0x81, 0x01},
        {0x0C, 0x30, 0x30, 0x86, 0x06}, {0x80, 0x7E, 0x01, 0xBF, 0x3F}, {0xFF, 0x55, 0xFF, 0xD5, 0x55},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " offset " << c.offset);
        // Restarts the record numbers, so xfer(0) is the first transfer of this case.
        kvt_SpiSimXferClear();
        kvt_ParamsS p = makeParams(KVT_DEVICE_TYPE_KA);
        // 0x5A reads the same with its bits reversed, so the data byte on the wire equals the
        // value.
        uint8_t b = 0x5A;
        ASSERT_EQ(cpuSpiWrite(&p, kaAddr(c.page, c.offset), &b, 1), 0);
        ASSERT_EQ(cpuSpiRead(&p, kaAddr(c.page, c.offset), &b, 1), 0);
        // Two accesses of two transfers: the page selection and then the data, for the write and
        // again for the read.
        ASSERT_EQ(kvt_SpiSimXferCount(), 4u);
        EXPECT_EQ(txOf(xfer(0)), (Bytes{0x7F, c.pageByte}));
        EXPECT_EQ(txOf(xfer(1)), (Bytes{c.writeCmd, 0x5A}));
        EXPECT_EQ(txOf(xfer(2)), (Bytes{0x7F, c.pageByte}));
        EXPECT_EQ(txOf(xfer(3)), (Bytes{c.readCmd, 0x00}));
        EXPECT_EQ(b, 0x5A);
        EXPECT_EQ(p.currentPage, static_cast<int16_t>(c.page));
        /* Bits 15 and up of the address word take no part. */
        kvt_SpiSimXferClear();
        ASSERT_EQ(cpuSpiRead(&p, kaAddr(c.page, c.offset) | 0xFFFF8000u, &b, 1), 0);
        EXPECT_EQ(txOf(xfer(0)), (Bytes{0x7F, c.pageByte}));
        EXPECT_EQ(txOf(xfer(1)), (Bytes{c.readCmd, 0x00}));
    }
}

TEST_F(Spi, KaSelectsThePageBeforeEveryAccessEvenPageZero)
{
    kvt_ParamsS p = makeParams(KVT_DEVICE_TYPE_KA);
    uint8_t b = 0;
    // Three reads of the same page must give three page selections. The page stored in the
    // instance is therefore not used to skip one.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(cpuSpiRead(&p, kaAddr(0, 0x03), &b, 1), 0);
    ASSERT_EQ(kvt_SpiSimXferCount(), 6u);
    for (uint32_t i = 0; i < 6; i += 2) {
        EXPECT_EQ(txOf(xfer(i)), (Bytes{0x7F, 0x00}));
        // Offset 3 reversed in seven bits is 0x60, plus the read flag.
        EXPECT_EQ(txOf(xfer(i + 1)), (Bytes{0xE0, 0x00}));
    }
    EXPECT_EQ(p.currentPage, 0);
}

TEST_F(Spi, OtherFamiliesSendNoPageKeepByteOrderAndCheckThePagedWindow)
{
    // Page 0 and page 11 are free of the lower bound 101, yet still limited to 0x7F, since a
    // larger offset would run into the read flag of the command byte. On page 5 offset 100 is
    // refused and 101 accepted, which fixes the edge of the window.
    struct Case {
        kvt_DeviceTypeE type;
        uint32_t page;
        uint32_t offset;
        int status;
    } cases[] = {
        {KVT_DEVICE_TYPE_NONE, 0, 0x10, 0},   /* page 0 reaches every offset */
        {KVT_DEVICE_TYPE_NONE, 0, 0x00, 0},
        {4, 11, 0x10, 0},                     /* so does page 11 */
        {5, 5, 101, 0},                       /* paged window 101..127 on any page */
        {6, 15, 120, 0},
        {9, 5, 100, KVT_SPI_ERR_RANGE},
        {10, 1, 0x00, KVT_SPI_ERR_RANGE},
        {KVT_DEVICE_TYPE_NONE, 0, 0x80, KVT_SPI_ERR_RANGE}, /* beyond what a command byte carries */
        {KVT_DEVICE_TYPE_NONE, 11, 0xFF, KVT_SPI_ERR_RANGE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " page " << c.page << " offset " << c.offset);
        kvt_SpiSimReset();
        kvt_ParamsS p = makeParams(c.type);
        uint8_t w[2] = {0x01, 0x02};
        uint8_t r[2] = {0xEE, 0xEE};
        Captured out = capture([&] {
            EXPECT_EQ(cpuSpiWrite(&p, otherAddr(c.page, c.offset), w, 2), c.status);
            EXPECT_EQ(cpuSpiRead(&p, otherAddr(c.page, c.offset), r, 2), c.status);
        });
        // These families have no page selection, so the field keeps its starting value even after
        // a good access.
        EXPECT_EQ(p.currentPage, KVT_PAGE_NONE);
        EXPECT_EQ(w[0], 0x01) << "caller's buffer keeps its order";
        EXPECT_EQ(w[1], 0x02);
        if (c.status != 0) {
            char text[512];
            // The message names the offset without its page. The number after return= is the byte
            // count that was asked for, here 2, and not the status.
            snprintf(text, sizeof text,
                     "Addr=0x%x, Exceeds valid range of paged addresses (0x65 - 0x7f)!\n"
                     "cpuSpiWrite(): call to writeDeviceOnSPI() failed! return=2\n"
                     "Addr=0x%x, Exceeds valid range of paged addresses (0x65 - 0x7f)!\n"
                     "cpuSpiRead(): call to readDeviceOnSPI() failed! return=2\n",
                     c.offset, c.offset);
            EXPECT_EQ(out.err, text);
            // The status appears in this text on standard output. It has no line end, so the texts
            // of the write and the read run together.
            EXPECT_EQ(out.out, "cpuSpiWrite: Unhandled status return=-22cpuSpiRead: Unhandled status return=-22");
            // The range check comes before any byte goes out, and the read buffer keeps its fill
            // value.
            EXPECT_EQ(kvt_SpiSimXferCount(), 0u);
            EXPECT_EQ(r[0], 0xEE);
            continue;
        }
        EXPECT_EQ(out.err, "");
        ASSERT_EQ(kvt_SpiSimXferCount(), 2u);
        const uint8_t cmd = kvt_SpiCommandByte(false, c.offset);
        // Bits are reversed within each byte here too, 0x01 to 0x80 and 0x02 to 0x40, but the
        // bytes stay in the caller's order. The read below uses the same command with bit 7 set.
        EXPECT_EQ(txOf(xfer(0)), (Bytes{cmd, 0x80, 0x40}));
        EXPECT_EQ(txOf(xfer(1)), (Bytes{static_cast<uint8_t>(cmd | 0x80), 0x00, 0x00}));
        EXPECT_EQ(rxOf(xfer(1)), (Bytes{0x00, 0x80, 0x40}));
        EXPECT_EQ(r[0], 0x01);
        EXPECT_EQ(r[1], 0x02);
    }
}

TEST_F(Spi, NullInstanceOrBufferIsRefusedAndTakesTheOtherLayout)
{
    kvt_ParamsS p = makeParams(KVT_DEVICE_TYPE_KA);
    uint8_t b[2] = {};
    struct Case {
        bool write;
        kvt_ParamsS *params;
        uint8_t *buffer;
        const char *text;
    } cases[] = {
        {false, nullptr, b, "cpuSpiRead(): invalid pointer!\n"},
        {false, &p, nullptr, "cpuSpiRead(): invalid pointer!\n"},
        {true, nullptr, b, "cpuSpiWrite(): invalid pointer!\n"},
        {true, &p, nullptr, "cpuSpiWrite(): invalid pointer!\n"},
    };
    for (const Case &c : cases) {
        // Each call lacks either the instance or the buffer; both must give the same status, a
        // general pointer error and the text of the function that was called.
        Captured out = capture([&] {
            int rc = c.write ? cpuSpiWrite(c.params, kaAddr(1, 1), c.buffer, 2)
                             : cpuSpiRead(c.params, kaAddr(1, 1), c.buffer, 2);
            EXPECT_EQ(rc, static_cast<int>(KVT_INVALID_POINTER));
        });
        EXPECT_NE(out.err.find("Error: \"Invalid pointers\", in "), std::string::npos) << out.err;
        EXPECT_NE(out.err.find(c.text), std::string::npos) << out.err;
    }
    EXPECT_EQ(kvt_SpiSimXferCount(), 0u);
    EXPECT_EQ(p.currentPage, KVT_PAGE_NONE);

    // The same address splits by family. 0x0B65 is page 11, offset 0x65 with eight offset bits,
    // but page 0x16, offset 0x65 with seven. The large values show the masks: the page keeps four
    // bits in the first layout and eight in the Ka one.
    struct Split {
        const kvt_ParamsS *params;
        kvt_RegAddrT addr;
        uint32_t page;
        uint32_t offset;
    } splits[] = {
        {nullptr, 0x0B65, 11, 0x65}, {nullptr, 0xFFFFF, 0xF, 0xFF}, {&p, 0x0B65, 0x16, 0x65},
        {&p, 0x3FFFF, 0xFF, 0x7F},
    };
    for (const Split &s : splits) {
        // 99 is not an expected result, so an output that was left unwritten fails the comparison.
        uint32_t page = 99;
        uint32_t offset = 99;
        kvt_SpiRegAddrSplit(s.params, s.addr, &page, &offset);
        EXPECT_EQ(page, s.page);
        EXPECT_EQ(offset, s.offset);
    }
    // Both outputs may be null; the call only has to return.
    kvt_SpiRegAddrSplit(nullptr, 0x123, nullptr, nullptr);
}

/* ---- limits ---------------------------------------------------------------- */

TEST_F(Spi, MoreThan24BytesIsRefusedBeforeAnyTransferOrBufferUse)
{
    kvt_ParamsS p = makeParams(KVT_DEVICE_TYPE_KA);
    // 25 is the first count past the limit. 0xFFFFFFFF shows that the limit is compared unsigned,
    // while the messages print the count signed, as -1.
    struct Case {
        uint32_t count;
        const char *countText;
    } cases[] = {{25, "25"}, {0xFFFFFFFFu, "-1"}, {1000, "1000"}};
    for (const Case &c : cases) {
        for (bool write : {false, true}) {
            kvt_SpiSimXferClear();
            uint8_t buf[1] = {0x11}; /* shorter than the count: must never be touched */
            Captured out = capture([&] {
                int rc = write ? cpuSpiWrite(&p, kaAddr(2, 2), buf, c.count) : cpuSpiRead(&p, kaAddr(2, 2), buf, c.count);
                EXPECT_EQ(rc, KVT_SPI_ERR_COUNT);
            });
            const std::string call = write ? "cpuSpiWrite(): call to writeDeviceOnSPI() failed! return="
                                           : "cpuSpiRead(): call to readDeviceOnSPI() failed! return=";
            // The number after return= is again the requested count, while standard output carries
            // the status -14.
            EXPECT_EQ(out.err, std::string("numBytes=") + c.countText + " exceeds DRV_LIMIT maximum of 24!\n" + call +
                                   c.countText + "\n");
            EXPECT_EQ(out.out, write ? "cpuSpiWrite: Unhandled status return=-14"
                                     : "cpuSpiRead: Unhandled status return=-14");
            EXPECT_EQ(kvt_SpiSimXferCount(), 0u);
            EXPECT_EQ(buf[0], 0x11);
        }
    }
    // The count is refused before the page is selected, so the instance still has no page after
    // all six calls.
    EXPECT_EQ(p.currentPage, KVT_PAGE_NONE);
}

TEST_F(Spi, RoundTripsOf1To24BytesThroughTheSimulatedDevice)
{
    // Covers both byte orders at each permitted length, so odd lengths, where the middle byte
    // stays in place during a swap, are included.
    for (kvt_DeviceTypeE type : {KVT_DEVICE_TYPE_KA, KVT_DEVICE_TYPE_NONE}) {
        for (uint32_t n = 1; n <= KVT_SPI_DRV_LIMIT; ++n) {
            SCOPED_TRACE(testing::Message() << "type " << type << " bytes " << n);
            kvt_SpiSimReset();
            kvt_ParamsS p = makeParams(type);
            const bool ka = type == KVT_DEVICE_TYPE_KA;
            const uint32_t page = ka ? (n * 37u) % 256u : 0;
            // Keeps the whole access clear of the page register at 0x7F. On Ka the last byte is at
            // 0x5F for any length; for 24 bytes the range is 0x48 to 0x5F. For the other type 24
            // bytes from 101 end at 124, inside the window.
            const uint32_t offset = ka ? 0x60 - n : 101;
            const kvt_RegAddrT addr = ka ? kaAddr(page, offset) : otherAddr(page, offset);
            Bytes value(n);
            // Neighbouring bytes differ by 0x11 and the start depends on n, so swapped bytes or
            // data left from another length do not match.
            for (uint32_t i = 0; i < n; ++i)
                value[i] = static_cast<uint8_t>(0x11 * (i + 1) + n);
            // The write works on a copy, because value is still needed as the reference once a Ka
            // write has reversed its buffer.
            Bytes w = value;
            ASSERT_EQ(cpuSpiWrite(&p, addr, w.data(), n), 0);
            Bytes r(n, 0xEE);
            ASSERT_EQ(cpuSpiRead(&p, addr, r.data(), n), 0);
            EXPECT_EQ(r, value);

            /* On the Ka family the device holds the most significant byte first
             * and the caller's write buffer is left in that order. */
            Bytes msbFirst(value.rbegin(), value.rend());
            EXPECT_EQ(peek(page, offset, n), ka ? msbFirst : value);
            EXPECT_EQ(w, ka ? msbFirst : value);
            // A Ka access takes a page transfer and a data transfer, the other type just the data.
            // Index perAccess - 1 is thus the data transfer of the write, and its length is n plus
            // the command byte.
            const uint32_t perAccess = ka ? 2 : 1;
            ASSERT_EQ(kvt_SpiSimXferCount(), 2 * perAccess);
            EXPECT_EQ(xfer(perAccess - 1).len, n + 1);
            EXPECT_EQ(xfer(2 * perAccess - 1).len, n + 1);
        }
    }
}

/* ---- faults ---------------------------------------------------------------- */

struct FaultCase {
    // Shown by SCOPED_TRACE, so a failure in the shared loop can be traced to its row.
    const char *name;
    kvt_SpiSimFaultE kind;
    // In order: how many matching calls pass before the fault, how many calls it then hits (0 for
    // no end), the errno it sets, and by how many bytes a short transfer falls short. {1, 1, EIO,
    // 0} lets the page write pass and fails the data transfer.
    kvt_SpiSimFaultS fault;
    bool write;
    int status;
    const char *err;
    const char *out;
    // Transfers recorded by the end of the access, the failing one included: 0 if it stops before
    // the bus, 1 if the page write fails, 2 once the data transfer was tried.
    uint32_t transfers;
};

// One row for a read and one for a write at each stage of a Ka access. Failures to open or close
// print a single line and no unhandled-status text; the stages between print both. A short data
// transfer reports errno 5 although the fault sets none. The numbers and messages are those of
// Linux, so they depend on the platform.
const FaultCase faultCases[] = {
    {"open fails (read)", KVT_SPISIM_FAULT_OPEN, {0, 1, ENOENT, 0}, false, KVT_SPI_ERR_OPEN,
     "cpuSpiRead(): open failed on /dev/spidev1.1; errno=2\n", "", 0},
    {"open fails (write)", KVT_SPISIM_FAULT_OPEN, {0, 1, EACCES, 0}, true, KVT_SPI_ERR_OPEN,
     "cpuSpiWrite(): open failed on /dev/spidev1.1; errno=13\n", "", 0},
    {"descriptor 0 (read)", KVT_SPISIM_FAULT_OPEN_FD0, {0, 1, 0, 0}, false, KVT_SPI_ERR_FD,
     "File descriptor <= 0!\ncpuSpiRead(): call to readDeviceOnSPI() failed! return=2\n",
     "cpuSpiRead: Unhandled status return=-19", 0},
    {"descriptor 0 (write)", KVT_SPISIM_FAULT_OPEN_FD0, {0, 1, 0, 0}, true, KVT_SPI_ERR_FD,
     "File descriptor <= 0!\ncpuSpiWrite(): call to writeDeviceOnSPI() failed! return=2\n",
     "cpuSpiWrite: Unhandled status return=-19", 0},
    {"page write fails (read)", KVT_SPISIM_FAULT_TRANSFER, {0, 1, EIO, 0}, false, KVT_SPI_ERR_PAGE,
     "spi_write: Error writing to SPI device, err=5[Input/output error]Paged write on SPI read failed!\n"
     "cpuSpiRead(): call to readDeviceOnSPI() failed! return=2\n",
     "cpuSpiRead: Unhandled status return=-5", 1},
    {"page write fails (write)", KVT_SPISIM_FAULT_TRANSFER, {0, 1, ETIMEDOUT, 0}, true, KVT_SPI_ERR_PAGE,
     "spi_write: Error writing to SPI device, err=110[Connection timed out]Paged write on SPI write failed!\n"
     "cpuSpiWrite(): call to writeDeviceOnSPI() failed! return=2\n",
     "cpuSpiWrite: Unhandled status return=-5", 1},
    {"page write short (read)", KVT_SPISIM_FAULT_SHORT, {0, 1, 0, 1}, false, KVT_SPI_ERR_PAGE,
     "Paged write on SPI read failed!\ncpuSpiRead(): call to readDeviceOnSPI() failed! return=2\n",
     "cpuSpiRead: Unhandled status return=-5", 1},
    {"page write short (write)", KVT_SPISIM_FAULT_SHORT, {0, 1, 0, 2}, true, KVT_SPI_ERR_PAGE,
     "Paged write on SPI write failed!\ncpuSpiWrite(): call to writeDeviceOnSPI() failed! return=2\n",
     "cpuSpiWrite: Unhandled status return=-5", 1},
    {"data transfer fails (read)", KVT_SPISIM_FAULT_TRANSFER, {1, 1, EIO, 0}, false, KVT_SPI_ERR_TRANSFER,
     "spi_read: Error reading from SPI device, err=5[Input/output error]\nRead Device on SPI failed! Errno=5\n"
     "cpuSpiRead(): call to readDeviceOnSPI() failed! return=2\n",
     "cpuSpiRead: Unhandled status return=-1", 2},
    {"data transfer fails (write)", KVT_SPISIM_FAULT_TRANSFER, {1, 1, EIO, 0}, true, KVT_SPI_ERR_TRANSFER,
     "spi_write: Error writing to SPI device, err=5[Input/output error]Write Device on SPI failed! Errno=5\n"
     "cpuSpiWrite(): call to writeDeviceOnSPI() failed! return=2\n",
     "cpuSpiWrite: Unhandled status return=-1", 2},
    {"data transfer short (read)", KVT_SPISIM_FAULT_SHORT, {1, 1, 0, 1}, false, KVT_SPI_ERR_TRANSFER,
     "spi_read: Error reading from SPI device, err=5[Input/output error]\nRead Device on SPI failed! Errno=5\n"
     "cpuSpiRead(): call to readDeviceOnSPI() failed! return=2\n",
     "cpuSpiRead: Unhandled status return=-1", 2},
    {"data transfer short (write)", KVT_SPISIM_FAULT_SHORT, {1, 1, 0, 1}, true, KVT_SPI_ERR_TRANSFER,
     "Write Device on SPI failed! Errno=5\ncpuSpiWrite(): call to writeDeviceOnSPI() failed! return=2\n",
     "cpuSpiWrite: Unhandled status return=-1", 2},
    {"close fails (read)", KVT_SPISIM_FAULT_CLOSE, {0, 1, EIO, 0}, false, KVT_SPI_ERR_OPEN,
     "cpuSpiRead(): close failed on /dev/spidev1.1!\n", "", 2},
    {"close fails (write)", KVT_SPISIM_FAULT_CLOSE, {0, 1, EIO, 0}, true, KVT_SPI_ERR_OPEN,
     "cpuSpiWrite(): close failed on /dev/spidev1.1!\n", "", 2},
};

TEST_F(Spi, EachFaultPathGivesItsStatusAndTexts)
{
    for (const FaultCase &c : faultCases) {
        SCOPED_TRACE(c.name);
        // Clears the registers, records and fault of the row before, so the rows do not depend on
        // their order.
        kvt_SpiSimReset();
        kvt_ParamsS p = makeParams(KVT_DEVICE_TYPE_KA);
        poke(3, 0x10, {0x80, 0x40});
        ASSERT_EQ(kvt_SpiSimFaultSet(c.kind, &c.fault), KVT_OK);
        // Marker bytes that differ from the register contents, so an unwanted copy into the buffer
        // is seen.
        uint8_t buf[2] = {0xA1, 0xB2};
        Captured out = capture([&] {
            int rc = c.write ? cpuSpiWrite(&p, kaAddr(3, 0x10), buf, 2) : cpuSpiRead(&p, kaAddr(3, 0x10), buf, 2);
            EXPECT_EQ(rc, c.status);
        });
        EXPECT_EQ(out.err, c.err);
        EXPECT_EQ(out.out, c.out);
        EXPECT_EQ(kvt_SpiSimXferCount(), c.transfers);
        // Holds for each row, so the error paths give the node back too, including the one where
        // closing itself reports a failure.
        EXPECT_EQ(kvt_SpiSimOpenCount(), 0u) << "node left open";
        /* A read that failed leaves the caller's buffer alone. */
        if (!c.write && c.status != KVT_SPI_ERR_OPEN) {
            EXPECT_EQ(buf[0], 0xA1);
            EXPECT_EQ(buf[1], 0xB2);
        }
        /* The page reaches the instance once its write was tried. */
        EXPECT_EQ(p.currentPage, c.transfers > 0 ? 3 : KVT_PAGE_NONE);
        /* A one-shot fault: the next access goes through. */
        uint8_t again[2] = {0, 0};
        EXPECT_EQ(cpuSpiRead(&p, kaAddr(3, 0x10), again, 2), 0);
    }
}

TEST_F(Spi, CloseFailureKeepsDataOfAGoodReadAndAnEarlierFailureKeepsItsCode)
{
    kvt_ParamsS p = makeParams(KVT_DEVICE_TYPE_KA);
    poke(3, 0x10, {0x80, 0x40});
    // Nothing is skipped and the number of hits is 0, so the fault stays active for both accesses
    // below.
    const kvt_SpiSimFaultS closeFails{0, 0, EIO, 0};
    ASSERT_EQ(kvt_SpiSimFaultSet(KVT_SPISIM_FAULT_CLOSE, &closeFails), KVT_OK);
    uint8_t buf[2] = {};
    // The close error replaces the good status, but by then the data has already been copied out,
    // swapped to 0x40, 0x80.
    capture([&] { EXPECT_EQ(cpuSpiRead(&p, kaAddr(3, 0x10), buf, 2), KVT_SPI_ERR_OPEN); });
    EXPECT_EQ(buf[0], 0x40);
    EXPECT_EQ(buf[1], 0x80);

    // The two-byte buffer is enough because 25 bytes are refused before it is used. The close
    // message still appears, so the node is opened before the count is checked, and the count
    // error wins over the later close error.
    Captured out = capture([&] { EXPECT_EQ(cpuSpiRead(&p, kaAddr(3, 0x10), buf, 25), KVT_SPI_ERR_COUNT); });
    EXPECT_NE(out.err.find("cpuSpiRead(): close failed on /dev/spidev1.1!\n"), std::string::npos);
}

TEST_F(Spi, PathFieldWithoutTerminatorIsReadWithinItsSize)
{
    kvt_ParamsS p = makeParams(KVT_DEVICE_TYPE_KA);
    // Fills the field to its last byte, leaving no terminator for a plain string read to stop at.
    memset(p.csDevName, 'x', sizeof p.csDevName);
    uint8_t b = 0;
    EXPECT_EQ(cpuSpiRead(&p, 0, &b, 1), 0);
    char path[64];
    kvt_SpiSimLastPathGet(path, sizeof path);
    // The path that reaches the backend must end at the size of the field and not run on into the
    // members behind it.
    EXPECT_EQ(std::string(path), std::string(KVT_CS_DEV_NAME_SIZE, 'x'));
}

/* ---- spi_write, traces and signals ------------------------------------------ */

TEST_F(Spi, SpiWriteRefusesBadArgumentsWithoutATransfer)
{
    const uint8_t bytes[2] = {1, 2};
    // An empty write, negative descriptors, a null buffer and a count of 2 to the power 40. The
    // low 32 bits of that count are zero, so it must be judged and printed at its full width.
    struct Case {
        int fd;
        const uint8_t *buf;
        size_t count;
    } cases[] = {{5, bytes, 0}, {-1, bytes, 2}, {-7, bytes, 2}, {5, nullptr, 2}, {5, bytes, size_t{1} << 40}};
    for (const Case &c : cases) {
        Captured out = capture([&] { EXPECT_EQ(spi_write(c.fd, c.buf, c.count), -1); });
        char text[160];
        // The expected text is built with the same %p and %ld, so the way the C library prints a
        // null pointer does not matter.
        snprintf(text, sizeof text, "spi_write: Wrong input parameters, fd=%d,buf=%p,count=%ld", c.fd,
                 static_cast<const void *>(c.buf), static_cast<long>(c.count));
        EXPECT_EQ(out.err, text);
    }
    EXPECT_EQ(kvt_SpiSimXferCount(), 0u);
}

TEST_F(Spi, TracesOfModuleZeroShowPageAddressAndAtMostFourDataBytes)
{
    kvt_ParamsS p = makeParams(KVT_DEVICE_TYPE_KA);
    poke(3, 0x10, {0x80, 0x40, 0xC0, 0x20, 0xA0, 0x60});
    uint8_t w[6] = {1, 2, 3, 4, 5, 6};
    uint8_t r[6] = {};

    // At level 0 an access prints nothing; this also makes sure the later lines come from the
    // level set below.
    Captured quiet = capture([&] { EXPECT_EQ(cpuSpiRead(&p, kaAddr(3, 0x10), r, 6), 0); });
    EXPECT_EQ(quiet.out, "");

    kvt_TraceLevelSet(KVT_TRACE_MOD_REG, 1);
    Captured out = capture([&] {
        EXPECT_EQ(cpuSpiRead(&p, kaAddr(3, 0x10), r, 2), 0);
        EXPECT_EQ(cpuSpiWrite(&p, kaAddr(3, 0x10), w, 6), 0);
    });
    // Traces show wire bytes, after swapping and bit reversal. The write of 1 to 6 goes out as 6,
    // 5, 4, 3, 2, 1, whose reversed forms begin 0x60, 0xA0, 0x20, 0xC0; the last two bytes are
    // left out of the trace.
    EXPECT_EQ(out.out, "spi_write: Page: 0x7F, Data: 0xC0 \r\n"
                       "spi_read:  Addr: 0x04, Data: 0x01 0x02 \r\n"
                       "spi_write: Page: 0x7F, Data: 0xC0 \r\n"
                       "spi_write: Addr: 0x04, Data: 0x60 0xA0 0x20 0xC0 \r\n");
    EXPECT_EQ(out.err, "");
}

/* Signal state seen by the device while a transfer runs. */
struct MaskProbe {
    // The flags start at the opposite of what the test expects, so a probe that was not called
    // cannot pass.
    int calls = 0;
    bool termBlocked = true;
    bool othersBlocked = false;
};

// Runs inside the simulated transfer, on the calling thread, and notes that thread's signal mask.
// A later call overwrites the flags of an earlier one; calls tells how many there were.
void probeMask(void *ctx, bool, kvt_SpiSimAddrT, uint32_t)
{
    auto *probe = static_cast<MaskProbe *>(ctx);
    sigset_t cur;
    // With a null set pthread_sigmask() changes nothing and only returns the current mask; its
    // first argument is then ignored.
    pthread_sigmask(SIG_BLOCK, nullptr, &cur);
    ++probe->calls;
    probe->termBlocked = sigismember(&cur, SIGTERM) == 1;
    probe->othersBlocked = sigismember(&cur, SIGINT) == 1 && sigismember(&cur, SIGUSR1) == 1 &&
                           sigismember(&cur, SIGRTMAX - 1) == 1 && sigismember(&cur, SIGALRM) == 1;
}

TEST_F(Spi, SignalsAreBlockedDuringEachTransferAndTheMaskIsRestored)
{
    sigset_t before;
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    // SIGUSR2 is blocked beforehand, so restoring the caller's mask can be told apart from simply
    // unblocking everything.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr2, &before), 0);

    MaskProbe probe;
    // The range is the single address both accesses use, and probeMask takes the slot called at
    // the end of an access.
    kvt_SpiSimHookS hook{kvt_SpiSimAddr(3, 0x10), kvt_SpiSimAddr(3, 0x10), &probe, nullptr, nullptr, probeMask, nullptr};
    ASSERT_EQ(kvt_SpiSimHookAdd(&hook, nullptr), KVT_OK);
    kvt_ParamsS p = makeParams(KVT_DEVICE_TYPE_KA);
    uint8_t b = 7;
    ASSERT_EQ(cpuSpiWrite(&p, kaAddr(3, 0x10), &b, 1), 0);
    ASSERT_EQ(cpuSpiRead(&p, kaAddr(3, 0x10), &b, 1), 0);
    // One call for the write and one for the read; the page selections go to another register and
    // do not reach the hook.
    EXPECT_EQ(probe.calls, 2);
    // SIGTERM stays deliverable during a transfer, so the program can still be ended while one is
    // running.
    EXPECT_FALSE(probe.termBlocked);
    EXPECT_TRUE(probe.othersBlocked);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_TRUE(xfer(i).signalsBlocked) << i;
    // With the probe off the record says not blocked because the mask was not looked at. Record 5
    // is the data transfer of the third access, which uses records 4 and 5.
    kvt_SpiSimSignalProbeSet(false);
    ASSERT_EQ(cpuSpiRead(&p, kaAddr(3, 0x10), &b, 1), 0);
    EXPECT_FALSE(xfer(5).signalsBlocked) << "not probed";

    sigset_t after;
    pthread_sigmask(SIG_BLOCK, nullptr, &after);
    // The signal blocked before the transfers is still blocked, and those blocked only for a
    // transfer are free again.
    EXPECT_EQ(sigismember(&after, SIGUSR2), 1);
    EXPECT_EQ(sigismember(&after, SIGUSR1), 0);
    EXPECT_EQ(sigismember(&after, SIGRTMAX - 1), 0);
    // Gives the test program its own mask back, because the mask belongs to the thread and would
    // carry over into later tests.
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

/* ---- bus configuration, chip select, protection hook ------------------------- */

TEST_F(Spi, ConfigSpiSetsAndReportsTheBusSettings)
{
    // The configuration goes to /dev/spidev0.1, not to the register node /dev/spidev1.1 that the
    // accesses use.
    Captured out = capture([] { EXPECT_EQ(cpuConfigSpi(), 0); });
    EXPECT_EQ(out.out, "PLL SPI config /dev/spidev0.1: spi mode 0x0, 8 bits per word, 10000000 Hz max\n");
    EXPECT_EQ(out.err, "");
    // Asks the simulator for the settings it received, so the printed summary is not the only
    // evidence.
    EXPECT_EQ(kvt_SpiSimSettingGet(KVT_SPI_SETTING_MODE32), 0u);
    EXPECT_EQ(kvt_SpiSimSettingGet(KVT_SPI_SETTING_MAX_SPEED_HZ), 10000000u);
    EXPECT_EQ(kvt_SpiSimSettingGet(KVT_SPI_SETTING_LSB_FIRST), 0u);
    EXPECT_EQ(kvt_SpiSimSettingGet(KVT_SPI_SETTING_BITS_PER_WORD), 8u);
    char path[64];
    kvt_SpiSimLastPathGet(path, sizeof path);
    EXPECT_STREQ(path, "/dev/spidev0.1");
    EXPECT_EQ(cpuCloseSpi(), 0);
}

TEST_F(Spi, ConfigSpiFailures)
{
    // Nothing skipped and no end, so each attempt to set or read a bus setting fails.
    const kvt_SpiSimFaultS always{0, 0, EINVAL, 0};
    ASSERT_EQ(kvt_SpiSimFaultSet(KVT_SPISIM_FAULT_SETTING, &always), KVT_OK);
    Captured out = capture([] { EXPECT_EQ(cpuConfigSpi(), -1); });
    // A failed setting does not stop the function: the other three are still tried, and then all
    // four values are read back for the summary.
    EXPECT_EQ(out.err, "cpuConfigSpi(): Error setting SPI mode, mode=0,err=22[Invalid argument]\n"
                       "cpuConfigSpi(): Error setting SPI speed, speed=10000000,err=22[Invalid argument]\n"
                       "cpuConfigSpi(): Error setting SPI LSB first, lsb=0,err=22[Invalid argument]\n"
                       "cpuConfigSpi(): Error setting SPI bits per word, bits=8,err=22[Invalid argument]\n"
                       "dumpSpiConfig(): Error reading SPI mode32, err=22[Invalid argument]\n"
                       "dumpSpiConfig(): Error reading SPI LSB bit, err=22[Invalid argument]\n"
                       "dumpSpiConfig(): Error reading SPI bits per word, err=22[Invalid argument]\n"
                       "dumpSpiConfig(): Error reading SPI max speed, err=22[Invalid argument]\n");
    // The summary is printed even though nothing could be read; the missing values show as zero.
    EXPECT_EQ(out.out, "PLL SPI config /dev/spidev0.1: spi mode 0x0, 0 bits per word, 0 Hz max\n");

    /* Only the second setting fails: the result is still -1. */
    const kvt_SpiSimFaultS second{1, 1, EIO, 0};
    // The settings go out as mode, speed, bit order, word size, so skipping one hits the speed.
    // The fault is then used up, and the remaining settings and the read-back add no error text.
    ASSERT_EQ(kvt_SpiSimFaultSet(KVT_SPISIM_FAULT_SETTING, &second), KVT_OK);
    out = capture([] { EXPECT_EQ(cpuConfigSpi(), -1); });
    EXPECT_EQ(out.err, "cpuConfigSpi(): Error setting SPI speed, speed=10000000,err=5[Input/output error]\n");

    const kvt_SpiSimFaultS openFails{0, 1, ENOENT, 0};
    // Without an open node there is nothing to set or read, so neither the setting errors nor the
    // summary appear.
    ASSERT_EQ(kvt_SpiSimFaultSet(KVT_SPISIM_FAULT_OPEN, &openFails), KVT_OK);
    out = capture([] { EXPECT_EQ(cpuConfigSpi(), -1); });
    EXPECT_EQ(out.err, "cpuConfigSpi(): Error opening SPI /dev/spidev0.1 device, err=2[No such file or directory]\n");
    EXPECT_EQ(out.out, "");
}

TEST_F(Spi, ChipSelectStoresTheRegisterNode)
{
    kvt_ParamsS p{};
    // Filled without a terminator, so the comparison passes only if the call writes both the path
    // and its ending zero.
    memset(p.csDevName, 'z', sizeof p.csDevName);
    Captured out = capture([&] { EXPECT_EQ(cpuConfigChipSelect(&p, 255), 0); });
    EXPECT_STREQ(p.csDevName, "/dev/spidev1.1");
    EXPECT_EQ(out.out, "/dev/spidev1.1 in #1.....\n");
    out = capture([] { EXPECT_EQ(cpuConfigChipSelect(nullptr, 0), static_cast<int>(KVT_INVALID_POINTER)); });
    EXPECT_NE(out.err.find("Invalid pointer: pParams"), std::string::npos);
}

// Tries operation numbers 0 to 19 with a null instance, which the hook accepts. 2, 3, 6, 7 and
// those above 15 are refused with a message that names the operation and the indicator; the rest
// succeed silently.
TEST(SpiProtection, UserMutexOperationsAreAcceptedOrRefused)
{
    for (uint32_t op = 0; op < 20; ++op) {
        const bool refused = op == 2 || op == 3 || op == 6 || op == 7 || op > 15;
        Captured out = capture([&] {
            EXPECT_EQ(kvt_UserHwDeviceProtectionMutexOp(nullptr, op, 3), refused ? KVT_NOT_SUPPORTED : KVT_OK) << op;
        });
        EXPECT_EQ(out.out, refused ? "kvt_UserHwDeviceProtectionMutexOp(): mutexOp=" + std::to_string(op) +
                                         " from userIndicator=3 is NOT SUPPORTED. status=2001\r\n"
                                   : std::string());
    }
}

/* ---- the spidev driver ------------------------------------------------------- */

bool exists(const char *path)
{
    // stat() does not open the node, so one that exists but may not be opened still counts as
    // present.
    struct stat st;
    return stat(path, &st) == 0;
}

TEST(SpiSpidev, IsTheDefaultAndAnIncompleteTableIsRefused)
{
    // A null backend selects the spidev driver.
    kvt_SpiBackendSet(nullptr);
    EXPECT_EQ(kvt_SpiBackendGet(), &kvt_SpiBackendSpidev);
    kvt_SpiBackendS partial = kvt_SpiSimBackend;
    // A copy of a working table that lacks one function: a single missing entry is enough for a
    // refusal.
    partial.close = nullptr;
    capture([&] { EXPECT_EQ(kvt_SpiBackendSet(&partial), KVT_INVALID_POINTER); });
    // A refused table must leave the earlier choice in place.
    EXPECT_EQ(kvt_SpiBackendGet(), &kvt_SpiBackendSpidev);
}

TEST(SpiSpidev, MissingNodeFailsToOpen)
{
    // On a machine with real nodes the calls below would reach actual hardware, and the expected
    // open errors would not occur.
    if (exists(KVT_SPI_REGISTER_NODE) || exists("/dev/spidev0.1"))
        GTEST_SKIP() << "this machine has SPI nodes";
    kvt_SpiBackendSet(nullptr);
    kvt_ParamsS p = makeParams(KVT_DEVICE_TYPE_KA);
    uint8_t b[2] = {};
    Captured out = capture([&] {
        EXPECT_EQ(cpuSpiRead(&p, kaAddr(1, 1), b, 2), KVT_SPI_ERR_OPEN);
        EXPECT_EQ(cpuSpiWrite(&p, kaAddr(1, 1), b, 2), KVT_SPI_ERR_OPEN);
        EXPECT_EQ(cpuConfigSpi(), -1);
    });
    EXPECT_EQ(out.err, "cpuSpiRead(): open failed on /dev/spidev1.1; errno=2\n"
                       "cpuSpiWrite(): open failed on /dev/spidev1.1; errno=2\n"
                       "cpuConfigSpi(): Error opening SPI /dev/spidev0.1 device, err=2[No such file or directory]\n");
    // The open failed before a page could be selected, so the instance stays without one.
    EXPECT_EQ(p.currentPage, KVT_PAGE_NONE);
}

TEST(SpiSpidev, NodeThatIsNoSpiDeviceFailsTheTransferIoctl)
{
    kvt_SpiBackendSet(nullptr);
    kvt_ParamsS ka = makeParams(KVT_DEVICE_TYPE_KA);
    kvt_ParamsS other = makeParams(KVT_DEVICE_TYPE_NONE);
    // /dev/null can be opened but knows no SPI request, so opening succeeds and the first transfer
    // fails with errno 25.
    snprintf(ka.csDevName, sizeof ka.csDevName, "/dev/null");
    snprintf(other.csDevName, sizeof other.csDevName, "/dev/null");
    uint8_t b[2] = {};
    Captured out = capture([&] {
        // The same fault shows at different stages: the Ka read already fails on its page write,
        // while the other type, which sends no page, fails on the data transfer.
        EXPECT_EQ(cpuSpiRead(&ka, kaAddr(1, 1), b, 2), KVT_SPI_ERR_PAGE);
        EXPECT_EQ(cpuSpiRead(&other, otherAddr(0, 1), b, 2), KVT_SPI_ERR_TRANSFER);
        EXPECT_EQ(cpuSpiWrite(&other, otherAddr(0, 1), b, 2), KVT_SPI_ERR_TRANSFER);
    });
    // The first line comes from spi_write although the call was a read, because the page selection
    // is a write. The write error text has no line end, so the next message follows on the same
    // line.
    EXPECT_EQ(out.err,
              "spi_write: Error writing to SPI device, err=25[Inappropriate ioctl for device]"
              "Paged write on SPI read failed!\n"
              "cpuSpiRead(): call to readDeviceOnSPI() failed! return=2\n"
              "spi_read: Error reading from SPI device, err=25[Inappropriate ioctl for device]\n"
              "Read Device on SPI failed! Errno=25\n"
              "cpuSpiRead(): call to readDeviceOnSPI() failed! return=2\n"
              "spi_write: Error writing to SPI device, err=25[Inappropriate ioctl for device]"
              "Write Device on SPI failed! Errno=25\n"
              "cpuSpiWrite(): call to writeDeviceOnSPI() failed! return=2\n");
}

/* ---- the simulated device itself ------------------------------------------------ */

struct HookLog {
    std::vector<std::pair<kvt_SpiSimAddrT, uint8_t>> writes;
    std::vector<kvt_SpiSimAddrT> reads;
    std::vector<std::string> ends;
    // Grows by one with each byte read through the hook, so the value added tells which read came
    // first.
    uint8_t counter = 0;
};

// Notes the address and changes the value on its way to the reader: the first read gains 1, the
// second 2.
void logRead(void *ctx, kvt_SpiSimAddrT addr, uint8_t *value)
{
    auto *log = static_cast<HookLog *>(ctx);
    log->reads.push_back(addr);
    *value = static_cast<uint8_t>(*value + ++log->counter);
}

void logWrite(void *ctx, kvt_SpiSimAddrT addr, uint8_t value)
{
    static_cast<HookLog *>(ctx)->writes.emplace_back(addr, value);
}

// Notes a finished access as direction, first address and byte count, for example "r ", the
// address and " 4".
void logEnd(void *ctx, bool write, kvt_SpiSimAddrT first, uint32_t count)
{
    static_cast<HookLog *>(ctx)->ends.push_back((write ? "w " : "r ") + std::to_string(first) + " " +
                                                std::to_string(count));
}

TEST_F(Spi, HooksGiveRegistersTheirOwnBehaviour)
{
    HookLog log;
    // Covers offsets 0x21 and 0x22, both included, which are the middle two bytes of the four-byte
    // accesses at 0x20 below.
    const kvt_SpiSimHookS hook{kvt_SpiSimAddr(2, 0x21), kvt_SpiSimAddr(2, 0x22), &log, logRead, logWrite, logEnd, nullptr};
    uint32_t id = 0;
    ASSERT_EQ(kvt_SpiSimHookAdd(&hook, &id), KVT_OK);

    kvt_ParamsS p = makeParams(KVT_DEVICE_TYPE_KA);
    uint8_t w[4] = {0x44, 0x33, 0x22, 0x11}; /* 0x11223344 */
    ASSERT_EQ(cpuSpiWrite(&p, kaAddr(2, 0x20), w, 4), 0);
    const kvt_SpiSimAddrT a21 = kvt_SpiSimAddr(2, 0x21);
    const kvt_SpiSimAddrT a22 = kvt_SpiSimAddr(2, 0x22);
    // The device takes the high byte first: 0x11 at 0x20, 0x22 at 0x21, 0x33 at 0x22 and 0x44 at
    // 0x23. The per-byte hook sees just the two inside its range.
    ASSERT_EQ(log.writes.size(), 2u);
    EXPECT_EQ(log.writes[0], std::make_pair(a21, uint8_t{0x22}));
    EXPECT_EQ(log.writes[1], std::make_pair(a22, uint8_t{0x33}));

    uint8_t r[4] = {};
    ASSERT_EQ(cpuSpiRead(&p, kaAddr(2, 0x20), r, 4), 0);
    EXPECT_EQ(log.reads, (std::vector<kvt_SpiSimAddrT>{a21, a22}));
    EXPECT_EQ(r[3], 0x11);
    EXPECT_EQ(r[2], 0x23); /* stored 0x22, the hook added 1 */
    EXPECT_EQ(r[1], 0x35); /* stored 0x33, the hook added 2 */
    EXPECT_EQ(r[0], 0x44);
    const std::string first = std::to_string(kvt_SpiSimAddr(2, 0x20));
    // The end callback gets the start and length of the whole access, even though the hook covers
    // only part of it.
    EXPECT_EQ(log.ends, (std::vector<std::string>{"w " + first + " 4", "r " + first + " 4"}));

    /* An access outside the range does not reach the hook. */
    ASSERT_EQ(cpuSpiRead(&p, kaAddr(2, 0x23), r, 2), 0);
    EXPECT_EQ(log.ends.size(), 2u);

    // The id comes from kvt_SpiSimHookAdd(); once removed it is no longer valid, and a second
    // removal says so.
    ASSERT_EQ(kvt_SpiSimHookRemove(id), KVT_OK);
    EXPECT_EQ(kvt_SpiSimHookRemove(id), KVT_TABLE_ENTRY_NOT_FOUND);
    ASSERT_EQ(cpuSpiRead(&p, kaAddr(2, 0x20), r, 4), 0);
    EXPECT_EQ(log.ends.size(), 2u);
}

TEST_F(Spi, HookTableIsBoundedAndChecked)
{
    // The last address must not be below the first, and KVT_SPISIM_ADDR_SPACE itself is already
    // one past the end.
    const kvt_SpiSimHookS reversed{10, 9, nullptr, nullptr, nullptr, nullptr, nullptr};
    const kvt_SpiSimHookS beyond{0, KVT_SPISIM_ADDR_SPACE, nullptr, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(kvt_SpiSimHookAdd(&reversed, nullptr), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_SpiSimHookAdd(&beyond, nullptr), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_SpiSimHookAdd(nullptr, nullptr), KVT_INVALID_POINTER);
    const kvt_SpiSimHookS ok{0, 1, nullptr, nullptr, nullptr, nullptr, nullptr};
    // The same range may be added repeatedly, which fills the table. It is empty at the start
    // because SetUp() resets the simulator.
    for (uint32_t i = 0; i < KVT_SPISIM_HOOKS_MAX; ++i)
        ASSERT_EQ(kvt_SpiSimHookAdd(&ok, nullptr), KVT_OK);
    EXPECT_EQ(kvt_SpiSimHookAdd(&ok, nullptr), KVT_TABLE_FULL);
}

TEST_F(Spi, RegisterFileAccessIsBounded)
{
    uint8_t b[4] = {1, 2, 3, 4};
    // Four bytes from here end exactly on the last address; starting one higher would pass it by a
    // byte.
    EXPECT_EQ(kvt_SpiSimPoke(KVT_SPISIM_ADDR_SPACE - 4, b, 4), KVT_OK);
    EXPECT_EQ(kvt_SpiSimPoke(KVT_SPISIM_ADDR_SPACE - 3, b, 4), KVT_PARAMETER_INVALID);
    // The start address must itself be valid, even when no bytes are asked for.
    EXPECT_EQ(kvt_SpiSimPeek(KVT_SPISIM_ADDR_SPACE, b, 0), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_SpiSimPeek(0, b, 0xFFFFFFFFu), KVT_PARAMETER_INVALID);
    EXPECT_EQ(kvt_SpiSimPeek(0, nullptr, 1), KVT_INVALID_POINTER);
    EXPECT_EQ(kvt_SpiSimFaultSet(KVT_SPISIM_FAULT_COUNT, nullptr), KVT_PARAMETER_INVALID);
    uint8_t r[4] = {};
    // The refused calls before this must not have changed the bytes written by the first one.
    EXPECT_EQ(kvt_SpiSimPeek(KVT_SPISIM_ADDR_SPACE - 4, r, 4), KVT_OK);
    EXPECT_EQ(memcmp(r, b, 4), 0);
}

TEST_F(Spi, PageRegisterReadsBackAndRecordsKeepTheLatestTransfers)
{
    kvt_ParamsS p = makeParams(KVT_DEVICE_TYPE_KA);
    uint8_t page = 0;
    // Selecting the page writes this register, so reading it back gives the page just chosen.
    ASSERT_EQ(cpuSpiRead(&p, kaAddr(0x5A, KVT_SPI_PAGE_REG), &page, 1), 0);
    EXPECT_EQ(page, 0x5A);

    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(cpuSpiRead(&p, kaAddr(1, 1), &page, 1), 0);
    const uint32_t count = kvt_SpiSimXferCount();
    // 41 reads of two transfers each. The count goes on rising although the simulator keeps only
    // the last KVT_SPISIM_XFER_KEEP records.
    EXPECT_EQ(count, 82u);
    kvt_SpiSimXferS x{};
    // One before the oldest kept record is gone, and the number equal to the count has not
    // happened yet; both are reported as not found.
    EXPECT_EQ(kvt_SpiSimXferGet(count - KVT_SPISIM_XFER_KEEP - 1, &x), KVT_TABLE_ENTRY_NOT_FOUND);
    EXPECT_EQ(kvt_SpiSimXferGet(count, &x), KVT_TABLE_ENTRY_NOT_FOUND);
    EXPECT_EQ(kvt_SpiSimXferGet(count - KVT_SPISIM_XFER_KEEP, &x), KVT_OK);
    EXPECT_EQ(x.seq, count - KVT_SPISIM_XFER_KEEP);
    EXPECT_EQ(kvt_SpiSimXferGet(count - 1, nullptr), KVT_INVALID_POINTER);
}

TEST_F(Spi, SimulatedNodeRefusesUnknownDescriptorsAndWordSizes)
{
    // Calls the driver table directly, because cpuSpiRead() and cpuSpiWrite() would not pass on
    // such arguments.
    const kvt_SpiBackendS &sim = kvt_SpiSimBackend;
    uint8_t tx[2] = {0x7F, 0};
    // Cleared first, so the EBADF checked below must come from this transfer.
    errno = 0;
    EXPECT_EQ(sim.transfer(1234, tx, nullptr, 2, KVT_SPI_SPEED_HZ, 8), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(sim.close(1234), -1);
    const int fd = sim.open("/dev/spidev1.1");
    ASSERT_GE(fd, 0);
    // The node is open and the bytes are good, so the word size of 16 alone causes this refusal.
    EXPECT_EQ(sim.transfer(fd, tx, nullptr, 2, KVT_SPI_SPEED_HZ, 16), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(sim.transfer(fd, nullptr, nullptr, 2, KVT_SPI_SPEED_HZ, 8), -1);
    EXPECT_EQ(sim.transfer(fd, tx, nullptr, 0, KVT_SPI_SPEED_HZ, 8), -1);
    // A good transfer returns its byte count; it also shows that the refusals above left the node
    // usable.
    EXPECT_EQ(sim.transfer(fd, tx, nullptr, 2, KVT_SPI_SPEED_HZ, 8), 2);
    EXPECT_EQ(sim.close(fd), 0);
}

} // namespace
