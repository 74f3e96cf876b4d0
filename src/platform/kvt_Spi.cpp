/*
 * Carries register reads and writes over an SPI node through a replaceable table of driver
 * functions, whose default entries wrap Linux spidev calls. cpuSpiRead and cpuSpiWrite both run
 * registerAccess, which splits the address, opens the instance's node, selects or checks the page,
 * hands over to readTransfer or writeTransfer and closes the node. Bits of the data bytes are
 * reversed on the way to and from the wire, and for the Ka family the byte order too. Calls share
 * the current driver table, read through backend(), and the instance's fields; csDevName must be
 * filled before the first access.
 */
#include "kvt_Spi.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "kvt_Error.h"
#include "kvt_Trace.h"

namespace {

/* Trace module of register access. */
constexpr kvt_TraceLevelT kTraceLevel = 1;

/* ---- Linux spidev driver -------------------------------------------------- */

int spidevOpen(const char *path)
{
    // O_CLOEXEC keeps the descriptor from leaking into a program started with exec while an access
    // is under way.
    return ::open(path, O_RDWR | O_CLOEXEC);
}

int spidevTransfer(int fd, const uint8_t *tx, uint8_t *rx, uint32_t len, uint32_t speedHz, uint8_t bitsPerWord)
{
    // Zeroing the whole structure matters: fields not set below, such as the delay and chip-select
    // change, would otherwise carry stack garbage into the driver.
    spi_ioc_transfer tr{};
    tr.tx_buf = reinterpret_cast<uintptr_t>(tx);
    // A NULL rx becomes address 0, which spidev takes as a transfer whose incoming bytes are
    // dropped.
    tr.rx_buf = reinterpret_cast<uintptr_t>(rx);
    tr.len = len;
    tr.speed_hz = speedHz;
    tr.bits_per_word = bitsPerWord;
    // On success the ioctl gives the number of bytes moved, which the callers compare with the
    // length they asked for.
    return ::ioctl(fd, SPI_IOC_MESSAGE(1), &tr);
}

int spidevClose(int fd)
{
    return ::close(fd);
}

/* The ioctl pair of each setting; mode and speed are 32-bit, the others a byte. */
struct SettingIoctl {
    unsigned long write;
    unsigned long read;
    bool byteWide;
};

// Indexed by kvt_SpiSettingE, so the rows must stay in the order of its values: 0 mode, 1 speed, 2
// bit order, 3 bits per word.
constexpr std::array<SettingIoctl, 4> settingIoctls{{
    {SPI_IOC_WR_MODE32, SPI_IOC_RD_MODE32, false},
    {SPI_IOC_WR_MAX_SPEED_HZ, SPI_IOC_RD_MAX_SPEED_HZ, false},
    {SPI_IOC_WR_LSB_FIRST, SPI_IOC_RD_LSB_FIRST, true},
    {SPI_IOC_WR_BITS_PER_WORD, SPI_IOC_RD_BITS_PER_WORD, true},
}};

int spidevSettingWrite(int fd, kvt_SpiSettingE setting, uint32_t value)
{
    // The setting is unsigned, so this one comparison keeps the index inside the table. errno is
    // set by hand because no system call runs on this path.
    if (setting >= settingIoctls.size()) {
        errno = EINVAL;
        return -1;
    }
    const SettingIoctl &s = settingIoctls[setting];
    if (s.byteWide) {
        // The byte-wide ioctls read a single byte at the given address. Passing the 32-bit value's
        // address would hand over its top byte on a big-endian machine.
        uint8_t b = static_cast<uint8_t>(value);
        return ::ioctl(fd, s.write, &b) < 0 ? -1 : 0;
    }
    return ::ioctl(fd, s.write, &value) < 0 ? -1 : 0;
}

int spidevSettingRead(int fd, kvt_SpiSettingE setting, uint32_t *value)
{
    if (setting >= settingIoctls.size() || value == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const SettingIoctl &s = settingIoctls[setting];
    if (s.byteWide) {
        // The kernel stores only one byte here. Reading into a separate byte and widening it
        // clears the upper 24 bits of the caller's value, which a direct read would leave as they
        // were.
        uint8_t b = 0;
        if (::ioctl(fd, s.read, &b) < 0)
            return -1;
        *value = b;
        return 0;
    }
    return ::ioctl(fd, s.read, value) < 0 ? -1 : 0;
}

} // namespace

const kvt_SpiBackendS kvt_SpiBackendSpidev = {
    "spidev", spidevOpen, spidevTransfer, spidevClose, spidevSettingWrite, spidevSettingRead,
};

namespace {

// Holds no null pointer: it starts at the spidev table, and kvt_SpiBackendSet puts that table back
// when given NULL. backend() can therefore dereference it unchecked.
std::atomic<const kvt_SpiBackendS *> currentBackend{&kvt_SpiBackendSpidev};

const kvt_SpiBackendS &backend()
{
    // The acquire load pairs with the release stores in kvt_SpiBackendSet, so a thread that sees a
    // new table pointer also sees the table contents written before it was set.
    return *currentBackend.load(std::memory_order_acquire);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
/* Prints one of this module's fixed texts on a stream. */
template <class... A>
void say(FILE *stream, const char *format, A... args)
{
    // With the format warnings off, the compiler does not match arguments to the text. A changed
    // text and its calls must be kept in step by hand.
    fprintf(stream, format, args...);
}
#pragma GCC diagnostic pop

/* Data bytes of a trace line as "0x%02X " items, kept within 24 characters. */
struct ByteList {
    // Zero-filled, so the text is terminated even when no byte is listed.
    std::array<char, 24> text{};

    ByteList(const uint8_t *bytes, size_t count)
    {
        size_t len = 0;
        for (size_t i = 0; i < count; ++i) {
            constexpr size_t item = 5; /* "0xAB " */
            // Keeps room for the terminator. Items start at 0, 5, 10 and 15; at 20 the test gives
            // 25 >= 24 and stops, so a trace line shows at most four bytes however long the
            // transfer was.
            if (len + item >= text.size())
                break;
            snprintf(text.data() + len, text.size() - len, "0x%02X ", bytes[i]);
            len += item;
        }
    }
};

/* Texts of the two directions of a register access. */
struct AccessTexts {
    const char *invalidPointer;
    // Takes a string and an int, in this order. registerAccess passes the same arguments whichever
    // direction's table it was given, so both tables need the same conversions in each field.
    const char *openFailed;
    const char *pageFailed;
    const char *callFailed;
    // Printed on stdout, unlike the other texts of this structure, which go to stderr.
    const char *unhandled;
    const char *closeFailed;
};

constexpr AccessTexts readTexts{
    "cpuSpiRead(): invalid pointer!\n",
    "cpuSpiRead(): open failed on %s; errno=%d\n",
    "Paged write on SPI read failed!\n",
    "cpuSpiRead(): call to readDeviceOnSPI() failed! return=%d\n",
    "cpuSpiRead: Unhandled status return=%d",
    "cpuSpiRead(): close failed on %s!\n",
};

constexpr AccessTexts writeTexts{
    "cpuSpiWrite(): invalid pointer!\n",
    "cpuSpiWrite(): open failed on %s; errno=%d\n",
    "Paged write on SPI write failed!\n",
    "cpuSpiWrite(): call to writeDeviceOnSPI() failed! return=%d\n",
    "cpuSpiWrite: Unhandled status return=%d",
    "cpuSpiWrite(): close failed on %s!\n",
};

/* A whole transfer: command byte and at most KVT_SPI_DRV_LIMIT data bytes. */
using Frame = std::array<uint8_t, KVT_SPI_DRV_LIMIT + 1>;

/* Ka family: record the page in the instance and write the page register. */
int selectPage(int fd, kvt_ParamsS *pParams, uint32_t page, const AccessTexts &texts)
{
    // The page fits without loss, because kvt_SpiRegAddrSplit masks it to 8 bits for this family.
    pParams->currentPage = static_cast<int16_t>(page);
    // The page register is written like any other register: command byte, then one data byte in
    // reversed bit order. Page 3, for example, goes out as 0x7F 0xC0.
    const uint8_t frame[2] = {kvt_SpiCommandByte(false, KVT_SPI_PAGE_REG),
                              kvt_SpiBitReverse8(static_cast<uint8_t>(page))};
    /* Fewer bytes than asked leave the page register unset: a failure too. */
    if (spi_write(fd, frame, sizeof frame) != static_cast<int>(sizeof frame)) {
        say(stderr, texts.pageFailed);
        return KVT_SPI_ERR_PAGE;
    }
    return 0;
}

/* Other device types: offsets outside the paged window need page 0 or 11.
 * The command byte carries 7 offset bits, so no page reaches an offset above
 * the window. */
int checkWindow(uint32_t page, uint32_t offset)
{
    // With page 5, offset 101 passes and offset 100 is refused. With page 0 or 11, offset 100
    // passes as well, while offset 128 is refused for any page.
    const bool inWindow = offset >= KVT_SPI_PAGED_FIRST && offset <= KVT_SPI_PAGED_LAST;
    const bool unpaged = page == 0 || page == KVT_SPI_UNPAGED_PAGE;
    if (offset > KVT_SPI_PAGED_LAST || (!inWindow && !unpaged)) {
        say(stderr, "Addr=0x%x, Exceeds valid range of paged addresses (0x%x - 0x%x)!\n", offset,
            KVT_SPI_PAGED_FIRST, KVT_SPI_PAGED_LAST);
        return KVT_SPI_ERR_RANGE;
    }
    return 0;
}

// The caller must have limited numBytes to KVT_SPI_DRV_LIMIT, since both frames are fixed arrays
// with one byte more than that. When the transfer fails, the caller's buffer is left untouched.
int readTransfer(int fd, bool ka, uint32_t offset, uint8_t *buffer, uint32_t numBytes)
{
    Frame tx{};
    Frame rx{};
    // SPI shifts in both directions at once, so the command byte costs one clocked byte on the
    // receive side too. A 2-byte read moves 3 bytes, and rx[0] is not data.
    const uint32_t len = numBytes + 1;
    // The rest of tx stays zero and merely clocks the answer out. Reading offset 1 sends 0xC0: the
    // read flag 0x80 plus 1 reversed within seven bits, 0x40.
    tx[0] = kvt_SpiCommandByte(true, offset);

    sigset_t old;
    spi_lock(&old);
    const int moved = backend().transfer(fd, tx.data(), rx.data(), len, KVT_SPI_SPEED_HZ, KVT_SPI_BITS_PER_WORD);
    // Saved at once, because restoring the signal mask may print a message, and that can change
    // errno.
    const int err = errno;
    spi_unlock(&old);

    /* A transfer that moved fewer bytes than asked delivered no whole value. */
    if (moved != static_cast<int>(len)) {
        // A short transfer leaves no errno of its own, so it is reported as EIO.
        const int e = moved < 0 ? err : EIO;
        say(stderr, "spi_read: Error reading from SPI device, err=%d[%s]\n", e, strerror(e));
        say(stderr, "Read Device on SPI failed! Errno=%d\n", e);
        return KVT_SPI_ERR_TRANSFER;
    }
    // The trace shows the bytes as they came in, before their bits are reversed.
    if (kvt_TraceLevelGet(KVT_TRACE_MOD_REG) != 0) {
        ByteList list(rx.data() + 1, numBytes);
        kvt_TraceLog(KVT_TRACE_MOD_REG, kTraceLevel, "spi_read:  Addr: 0x%02X, Data: %s", tx[0] & 0x7Fu,
                     kvt_W(list.text.data()));
    }
    std::fill_n(buffer, numBytes, uint8_t{0});
    std::transform(rx.begin() + 1, rx.begin() + len, buffer, kvt_SpiBitReverse8);
    // The Ka device sends the highest byte first: 0x12 0x34 on the wire becomes 0x34 0x12 in the
    // buffer, least significant byte first.
    if (ka)
        std::reverse(buffer, buffer + numBytes);
    return 0;
}

int writeTransfer(int fd, bool ka, uint32_t offset, uint8_t *buffer, uint32_t numBytes)
{
    // The order is changed in the caller's own buffer before the transfer, so it stays changed
    // even if the transfer fails. A retry with the same buffer must fill it again first.
    if (ka)
        std::reverse(buffer, buffer + numBytes);
    Frame tx{};
    const uint32_t len = numBytes + 1;
    tx[0] = kvt_SpiCommandByte(false, offset);
    std::transform(buffer, buffer + numBytes, tx.begin() + 1, kvt_SpiBitReverse8);

    const int moved = spi_write(fd, tx.data(), len);
    if (moved != static_cast<int>(len)) {
        /* Short or failed alike: the register holds no whole value. */
        const int e = moved < 0 ? errno : EIO;
        say(stderr, "Write Device on SPI failed! Errno=%d\n", e);
        return KVT_SPI_ERR_TRANSFER;
    }
    return 0;
}

// Common path of both directions. Checks that need no bus come before any transfer, and once the
// node is open all outcomes run through the single close near the end.
int registerAccess(const AccessTexts &texts, bool read, kvt_ParamsS *pParams, kvt_RegAddrT regAddr, uint8_t *buffer,
           uint32_t numBytes)
{
    if (pParams == nullptr || buffer == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointers");
        say(stderr, texts.invalidPointer);
        return KVT_INVALID_POINTER;
    }
    uint32_t page = 0;
    uint32_t offset = 0;
    kvt_SpiRegAddrSplit(pParams, regAddr, &page, &offset);
    const bool ka = pParams->deviceType == KVT_DEVICE_TYPE_KA;

    /* The path field is filled by callers: never read past it. */
    char path[KVT_CS_DEV_NAME_SIZE + 1] = {};
    // strnlen stops at the field's size, and the zeroed extra byte of path terminates a name that
    // fills the whole field.
    memcpy(path, pParams->csDevName, strnlen(pParams->csDevName, KVT_CS_DEV_NAME_SIZE));

    // Open and close use this reference, while the transfer functions ask backend() again. A
    // driver swapped in the middle of an access would be given a descriptor it did not open, hence
    // the rule to change it only when idle.
    const kvt_SpiBackendS &bus = backend();
    const int fd = bus.open(path);
    if (fd < 0) {
        say(stderr, texts.openFailed, path, errno);
        return KVT_SPI_ERR_OPEN;
    }

    int status = 0;
    // Descriptor 0 is refused as a result, yet it is a real open descriptor and still goes through
    // the close below.
    if (fd == 0) {
        say(stderr, "File descriptor <= 0!\n");
        // The count test must come before the transfer functions, whose frames hold
        // KVT_SPI_DRV_LIMIT data bytes: 24 is accepted, 25 is not.
        status = KVT_SPI_ERR_FD;
    } else if (numBytes > KVT_SPI_DRV_LIMIT) {
        say(stderr, "numBytes=%d exceeds DRV_LIMIT maximum of %d!\n", static_cast<int>(numBytes),
            static_cast<int>(KVT_SPI_DRV_LIMIT));
        status = KVT_SPI_ERR_COUNT;
    } else {
        // The Ka page is written on each access, even if currentPage already holds the same
        // number, so an access does not depend on what an earlier one left in the device.
        status = ka ? selectPage(fd, pParams, page, texts) : checkWindow(page, offset);
    }
    if (status == 0)
        status = read ? readTransfer(fd, ka, offset, buffer, numBytes)
                      : writeTransfer(fd, ka, offset, buffer, numBytes);

    if (status != 0) {
        say(stderr, texts.callFailed, static_cast<int>(numBytes));
        say(stdout, texts.unhandled, status);
    }
    /* The node is closed on every path; a failure already reported keeps its code. */
    if (bus.close(fd) != 0) {
        say(stderr, texts.closeFailed, path);
        if (status == 0)
            status = KVT_SPI_ERR_OPEN;
    }
    return status;
}

} // namespace

kvt_StatusE kvt_SpiBackendSet(const kvt_SpiBackendS *backend)
{
    if (backend == nullptr) {
        currentBackend.store(&kvt_SpiBackendSpidev, std::memory_order_release);
        return KVT_OK;
    }
    // Checking the entries here lets the access paths call them without tests. A refused table
    // leaves the current driver in place; the name is not checked.
    if (backend->open == nullptr || backend->transfer == nullptr || backend->close == nullptr ||
        backend->settingWrite == nullptr || backend->settingRead == nullptr) {
        KVT_ERROR_REPORT(KVT_ERROR_SEVERITY_ERROR, "Invalid pointer: backend entry");
        return KVT_INVALID_POINTER;
    }
    currentBackend.store(backend, std::memory_order_release);
    return KVT_OK;
}

const kvt_SpiBackendS *kvt_SpiBackendGet(void)
{
    return &backend();
}

void kvt_SpiRegAddrSplit(const kvt_ParamsS *pParams, kvt_RegAddrT regAddr, uint32_t *page, uint32_t *offset)
{
    // A Ka address has 7 offset bits below 8 page bits, the others 8 offset bits below 4 page
    // bits. Address 0x1234 gives page 0x24, offset 0x34 for Ka, and page 2, offset 0x34 otherwise.
    // Higher address bits are dropped.
    const bool ka = pParams != nullptr && pParams->deviceType == KVT_DEVICE_TYPE_KA;
    const uint32_t p = ka ? (regAddr >> 7) & 0xFFu : (regAddr >> 8) & 0x0Fu;
    const uint32_t o = ka ? regAddr & 0x7Fu : regAddr & 0xFFu;
    if (page != nullptr)
        *page = p;
    if (offset != nullptr)
        *offset = o;
}

int cpuSpiRead(kvt_ParamsS *pParams, kvt_RegAddrT regAddr, uint8_t *buffer, uint32_t numBytes)
{
    return registerAccess(readTexts, true, pParams, regAddr, buffer, numBytes);
}

int cpuSpiWrite(kvt_ParamsS *pParams, kvt_RegAddrT regAddr, uint8_t *buffer, uint32_t numBytes)
{
    return registerAccess(writeTexts, false, pParams, regAddr, buffer, numBytes);
}

void spi_lock(sigset_t *old)
{
    sigset_t set;
    if (sigfillset(&set) != 0)
        say(stderr, "spi_lock: Error setting signal mask, err=%d[%s]", errno, strerror(errno));
    if (sigdelset(&set, SIGTERM) != 0)
        say(stderr, "spi_lock: Error removing SIGTERM from signal maks, err=%d[%s]", errno, strerror(errno));
    if (sigdelset(&set, SIGKILL) != 0)
        say(stderr, "spi_lock: Error removing SIGKILL from signal maks, err=%d[%s]", errno, strerror(errno));
    // Blocked signals stay pending until spi_unlock. The call returns its error number directly
    // and does not set errno, so rc is what gets printed.
    const int rc = pthread_sigmask(SIG_BLOCK, &set, old);
    if (rc != 0)
        say(stderr, "spi_lock: Error masking linux signals, err=%d[%s]", rc, strerror(rc));
}

void spi_unlock(const sigset_t *old)
{
    if (old == nullptr)
        return;
    // Setting the saved mask, not unblocking the set, keeps signals blocked that the caller had
    // blocked before spi_lock.
    const int rc = pthread_sigmask(SIG_SETMASK, old, nullptr);
    if (rc != 0)
        say(stderr, "spi_unlock: Error unmasking linux signals, err=%d[%s]", rc, strerror(rc));
}

int spi_write(int fd, const uint8_t *buf, size_t count)
{
    // The upper bound exists because the moved count is returned as an int.
    if (count == 0 || fd < 0 || buf == nullptr || count > INT_MAX) {
        say(stderr, "spi_write: Wrong input parameters, fd=%d,buf=%p,count=%ld", fd, static_cast<const void *>(buf),
            static_cast<long>(count));
        return -1;
    }
    sigset_t old;
    spi_lock(&old);
    const int moved = backend().transfer(fd, buf, nullptr, static_cast<uint32_t>(count), KVT_SPI_SPEED_HZ,
                                         KVT_SPI_BITS_PER_WORD);
    const int err = errno;
    spi_unlock(&old);
    if (moved < 0) {
        say(stderr, "spi_write: Error writing to SPI device, err=%d[%s]", err, strerror(err));
        // Restored because the message above may have changed errno, which writeTransfer reads
        // after this returns.
        errno = err;
        return -1;
    }
    if (kvt_TraceLevelGet(KVT_TRACE_MOD_REG) != 0) {
        // The seven bits of 0x7F are the same in either order, so the command byte of a page write
        // can be compared with KVT_SPI_PAGE_REG directly.
        const uint8_t reg = buf[0] & 0x7Fu;
        ByteList list(buf + 1, count - 1);
        kvt_TraceLog(KVT_TRACE_MOD_REG, kTraceLevel, "spi_write: %s: 0x%02X, Data: %s",
                     kvt_W(reg == KVT_SPI_PAGE_REG ? "Page" : "Addr"), reg, kvt_W(list.text.data()));
    }
    return moved;
}

int cpuConfigSpi(void)
{
    char path[KVT_CS_DEV_NAME_SIZE];
    snprintf(path, sizeof path, KVT_SPI_CONFIG_NODE_FORMAT, KVT_SPI_CONFIG_NODE_DEVICE);
    const kvt_SpiBackendS &bus = backend();
    const int fd = bus.open(path);
    if (fd < 0) {
        const int e = errno;
        say(stderr, "cpuConfigSpi(): Error opening SPI %s device, err=%d[%s]\n", path, e, strerror(e));
        return -1;
    }

    struct Setting {
        kvt_SpiSettingE setting;
        uint32_t value;
        const char *setFailed;
    };
    static constexpr Setting settings[] = {
        {KVT_SPI_SETTING_MODE32, KVT_SPI_MODE, "cpuConfigSpi(): Error setting SPI mode, mode=%d,err=%d[%s]\n"},
        {KVT_SPI_SETTING_MAX_SPEED_HZ, KVT_SPI_SPEED_HZ,
         "cpuConfigSpi(): Error setting SPI speed, speed=%d,err=%d[%s]\n"},
        {KVT_SPI_SETTING_LSB_FIRST, KVT_SPI_LSB_FIRST,
         "cpuConfigSpi(): Error setting SPI LSB first, lsb=%d,err=%d[%s]\n"},
        {KVT_SPI_SETTING_BITS_PER_WORD, KVT_SPI_BITS_PER_WORD,
         "cpuConfigSpi(): Error setting SPI bits per word, bits=%d,err=%d[%s]\n"},
    };
    int result = 0;
    // A failed setting does not stop the others from being tried, but result stays -1 from then
    // on.
    for (const Setting &s : settings) {
        if (bus.settingWrite(fd, s.setting, s.value) != 0) {
            const int e = errno;
            say(stderr, s.setFailed, static_cast<int>(s.value), e, strerror(e));
            result = -1;
        }
    }

    struct Readback {
        kvt_SpiSettingE setting;
        const char *readFailed;
    };
    static constexpr Readback readbacks[] = {
        {KVT_SPI_SETTING_MODE32, "dumpSpiConfig(): Error reading SPI mode32, err=%d[%s]\n"},
        {KVT_SPI_SETTING_LSB_FIRST, "dumpSpiConfig(): Error reading SPI LSB bit, err=%d[%s]\n"},
        {KVT_SPI_SETTING_BITS_PER_WORD, "dumpSpiConfig(): Error reading SPI bits per word, err=%d[%s]\n"},
        {KVT_SPI_SETTING_MAX_SPEED_HZ, "dumpSpiConfig(): Error reading SPI max speed, err=%d[%s]\n"},
    };
    // Indexed by the setting's value, not by the order of the readbacks. An entry whose read fails
    // keeps its 0 and is printed as such; read failures do not change the result.
    std::array<uint32_t, settingIoctls.size()> value{};
    for (const Readback &r : readbacks) {
        if (bus.settingRead(fd, r.setting, &value[r.setting]) != 0) {
            const int e = errno;
            say(stderr, r.readFailed, e, strerror(e));
        }
    }
    say(stdout, "PLL SPI config %s: spi mode 0x%x, %d bits %sper word, %d Hz max\n", path,
        value[KVT_SPI_SETTING_MODE32], static_cast<int>(value[KVT_SPI_SETTING_BITS_PER_WORD]),
        value[KVT_SPI_SETTING_LSB_FIRST] != 0 ? "(lsb first) " : "",
        static_cast<int>(value[KVT_SPI_SETTING_MAX_SPEED_HZ]));
    bus.close(fd);
    return result;
}

int cpuCloseSpi(void)
{
    // No descriptor is kept between accesses, so there is nothing to release.
    return 0;
}

int cpuConfigChipSelect(kvt_ParamsS *pParams, uint32_t)
{
    KVT_CHECK_POINTER(pParams);
    // registerAccess opens whatever this field holds, so it has to be filled before the instance's
    // first access.
    snprintf(pParams->csDevName, sizeof pParams->csDevName, "%s", KVT_SPI_REGISTER_NODE);
    say(stdout, "%s in #1.....\n", pParams->csDevName);
    return 0;
}

kvt_StatusE kvt_UserHwDeviceProtectionMutexOp(kvt_ParamsS *, uint32_t mutexOp, uint32_t userIndicator)
{
    /* The user's device needs no protection of its own: takes and gives
     * succeed; creates and destroys are not for the user to ask. */
    static constexpr std::array<bool, 16> supported{true,  true, false, false, true, true, false, false,
                                                    true,  true, true,  true,  true, true, true,  true};
    // The size test comes first and guards the index. Operation 4 succeeds, operation 2 is refused
    // by the table, and 16 is refused without looking at it.
    if (mutexOp < supported.size() && supported[mutexOp])
        return KVT_OK;
    kvt_TraceAlways("kvt_UserHwDeviceProtectionMutexOp(): mutexOp=%d from userIndicator=%d is NOT SUPPORTED. "
                    "status=%d",
                    mutexOp, userIndicator, KVT_NOT_SUPPORTED);
    return KVT_NOT_SUPPORTED;
}
