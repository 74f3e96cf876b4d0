/*
 * Simulates a paged register device in memory behind the same driver table that the spidev
 * functions fill, so it can be installed with kvt_SpiBackendSet. One process-wide Device holds
 * registers, page, settings, open descriptors, armed faults, hooks and a ring of recent transfers,
 * and its recursive lock guards them. simTransfer does the main work: it records the call, applies
 * faults, decodes the command byte and moves data between registers and wire, calling hooks on the
 * way. The public functions prepare or inspect that same state, and kvt_SpiSimReset puts it back
 * to its start.
 */
#include "kvt_SpiSim.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <vector>

namespace {

/* Descriptors handed out by the simulated node; far from real ones so that
 * a mix-up shows. */
constexpr int kFirstFd = 1000;
// Reaching this many open descriptors makes simOpen fail with EMFILE, so a caller that forgets to
// close is noticed.
constexpr size_t kMaxOpen = 256;

// Must cover the values of kvt_SpiSettingE, which index the settings array directly.
constexpr uint32_t kNumSettings = 4;

// Counts calls against one armed fault. With skip 2 and times 1, the first two calls pass, the
// third fails and disarms the slot, and the fourth passes again.
struct FaultSlot {
    bool armed = false;
    kvt_SpiSimFaultS fault{};
    uint32_t passed = 0;
    uint32_t hits = 0;
};

struct HookSlot {
    uint32_t id;
    kvt_SpiSimHookS hook;
};

struct Device {
    // Recursive because hooks run while simTransfer holds it; a callback can then call this
    // module's functions from the same thread without deadlock.
    std::recursive_mutex lock;
    std::array<uint8_t, KVT_SPISIM_ADDR_SPACE> regs{};
    uint8_t page = 0;
    std::array<uint32_t, kNumSettings> settings{};
    std::vector<int> openFds;
    int nextFd = kFirstFd;
    char lastPath[64] = {};
    std::array<kvt_SpiSimXferS, KVT_SPISIM_XFER_KEEP> xfers{};
    uint32_t xferCount = 0;
    std::array<FaultSlot, KVT_SPISIM_FAULT_COUNT> faults{};
    std::vector<HookSlot> hooks;
    uint32_t nextHookId = 1;
    bool signalProbe = true;

    // The caller must hold the lock. Descriptors still open are forgotten, so closing one later
    // gives EBADF, and hook ids start again from 1, so an id kept from before may name a new hook.
    void reset()
    {
        regs.fill(0);
        page = 0;
        settings.fill(0);
        openFds.clear();
        nextFd = kFirstFd;
        lastPath[0] = '\0';
        // The old records need no clearing: with a count of 0, kvt_SpiSimXferGet finds none of
        // them.
        xferCount = 0;
        faults.fill(FaultSlot{});
        hooks.clear();
        nextHookId = 1;
        signalProbe = true;
    }

    /* The armed fault of this kind when it hits this call. */
    std::optional<kvt_SpiSimFaultS> fault(kvt_SpiSimFaultE kind)
    {
        FaultSlot &s = faults[kind];
        if (!s.armed)
            return std::nullopt;
        if (s.passed < s.fault.skip) {
            ++s.passed;
            return std::nullopt;
        }
        ++s.hits;
        // A times of 0 keeps the fault armed until it is replaced or cleared.
        if (s.fault.times != 0 && s.hits >= s.fault.times)
            s.armed = false;
        return s.fault;
    }

    bool isOpen(int fd) const
    {
        return std::find(openFds.begin(), openFds.end(), fd) != openFds.end();
    }
};

Device &device()
{
    // Built on first use, so it is ready even for a caller that runs during static initialisation.
    static Device d;
    return d;
}

using Guard = std::lock_guard<std::recursive_mutex>;

int fail(int err)
{
    errno = err;
    return -1;
}

int faultErrno(const kvt_SpiSimFaultS &f)
{
    // An errno left at 0 becomes EIO, so an injected failure does not report success in errno.
    return f.errnoValue != 0 ? f.errnoValue : EIO;
}

bool timerSignalsBlocked()
{
    sigset_t cur;
    // With no new set given, the call only queries the mask. It sees the calling thread's mask,
    // which is the right one because the transfer runs in the thread that called spi_lock.
    if (pthread_sigmask(SIG_BLOCK, nullptr, &cur) != 0)
        return false;
    return sigismember(&cur, SIGALRM) == 1 && sigismember(&cur, SIGRTMIN) == 1 &&
           sigismember(&cur, SIGRTMAX - 1) == 1;
}

bool hookCovers(const kvt_SpiSimHookS &h, kvt_SpiSimAddrT addr)
{
    return addr >= h.first && addr <= h.last;
}

/* ---- the driver table ---------------------------------------------------- */

int simOpen(const char *path)
{
    Device &d = device();
    Guard g(d.lock);
    // Stored before the checks, so the path of a failed open is recorded too; NULL is recorded as
    // an empty text.
    snprintf(d.lastPath, sizeof d.lastPath, "%s", path != nullptr ? path : "");
    if (path == nullptr)
        return fail(EFAULT);
    if (auto f = d.fault(KVT_SPISIM_FAULT_OPEN))
        return fail(faultErrno(*f));
    if (d.openFds.size() >= kMaxOpen)
        return fail(EMFILE);
    int fd;
    // The fault is counted first, even if descriptor 0 turns out to be open already; in that case
    // a normal descriptor is given.
    if (d.fault(KVT_SPISIM_FAULT_OPEN_FD0) && !d.isOpen(0)) {
        fd = 0;
    } else {
        // After the counter has wrapped, a number may still be in use and is skipped. The limit on
        // open descriptors guarantees that a free one is found.
        do {
            fd = d.nextFd;
            d.nextFd = d.nextFd == INT32_MAX ? kFirstFd : d.nextFd + 1;
        } while (d.isOpen(fd));
    }
    d.openFds.push_back(fd);
    return fd;
}

int simClose(int fd)
{
    Device &d = device();
    Guard g(d.lock);
    auto it = std::find(d.openFds.begin(), d.openFds.end(), fd);
    if (it == d.openFds.end())
        return fail(EBADF);
    // Removed before the fault is looked at, so an injected close failure still releases the
    // descriptor and the open count stays right.
    d.openFds.erase(it);
    if (auto f = d.fault(KVT_SPISIM_FAULT_CLOSE))
        return fail(faultErrno(*f));
    return 0;
}

int simTransfer(int fd, const uint8_t *tx, uint8_t *rx, uint32_t len, uint32_t speedHz, uint8_t bitsPerWord)
{
    Device &d = device();
    Guard g(d.lock);
    if (!d.isOpen(fd))
        return fail(EBADF);
    if (tx == nullptr)
        return fail(EFAULT);
    // A width of 0 is accepted as the default, as spidev does. Calls refused up to here leave no
    // transfer record.
    if (len == 0 || (bitsPerWord != 0 && bitsPerWord != 8))
        return fail(EINVAL);

    // The records form a ring: the sequence number modulo its size picks the slot, overwriting the
    // oldest one.
    kvt_SpiSimXferS &rec = d.xfers[d.xferCount % KVT_SPISIM_XFER_KEEP];
    rec = kvt_SpiSimXferS{};
    rec.seq = d.xferCount++;
    rec.fd = fd;
    rec.len = len;
    rec.speedHz = speedHz;
    rec.bitsPerWord = bitsPerWord;
    rec.rxWanted = rx != nullptr;
    rec.signalsBlocked = d.signalProbe && timerSignalsBlocked();
    memcpy(rec.tx, tx, std::min(len, KVT_SPISIM_XFER_BYTES));

    // Looked at before the short-transfer fault, whose counters therefore do not advance on a call
    // that fails here. The registers stay untouched.
    if (auto f = d.fault(KVT_SPISIM_FAULT_TRANSFER)) {
        rec.result = -1;
        return fail(faultErrno(*f));
    }
    uint32_t moved = len;
    // Capped at len so the unsigned subtraction cannot wrap. A length of 5 cut by 2 moves the
    // command byte and two data bytes.
    if (auto f = d.fault(KVT_SPISIM_FAULT_SHORT))
        moved = len - std::min(f->shortBy, len);
    rec.result = static_cast<int32_t>(moved);
    if (moved == 0)
        return 0;

    /* Command byte, as the device reads it: read flag in bit 0, offset above. */
    const uint8_t cmd = kvt_SpiBitReverse8(tx[0]);
    const bool read = (cmd & 1u) != 0;
    // Computed once from the page as it stands now, so a page written during this transfer takes
    // effect from the next one.
    const kvt_SpiSimAddrT start = kvt_SpiSimAddr(d.page, cmd >> 1);
    if (rx != nullptr)
        rx[0] = 0;

    /* The hooks as they stand at the start: a callback may add or remove hooks. */
    const std::vector<HookSlot> hooks = d.hooks;
    // Remembers which hooks saw a byte, so that their end callback runs once after the last byte.
    std::array<bool, KVT_SPISIM_HOOKS_MAX> touched{};
    auto eachHook = [&](kvt_SpiSimAddrT addr, auto &&call) {
        for (size_t h = 0; h < hooks.size(); ++h) {
            if (hookCovers(hooks[h].hook, addr)) {
                touched[h] = true;
                call(hooks[h].hook);
            }
        }
    };

    /* A range touched by the data phase: bytes start..start+moved-2, wrapping. */
    for (const HookSlot &slot : hooks) {
        if (slot.hook.onXferBegin == nullptr)
            continue;
        for (uint32_t i = 1; i < moved; ++i) {
            if (hookCovers(slot.hook, (start + i - 1) % KVT_SPISIM_ADDR_SPACE)) {
                slot.hook.onXferBegin(slot.hook.ctx, !read, start, moved - 1);
                // One covered address is enough; stopping here gives a single begin call per hook.
                break;
            }
        }
    }

    for (uint32_t i = 1; i < moved; ++i) {
        const kvt_SpiSimAddrT addr = (start + i - 1) % KVT_SPISIM_ADDR_SPACE;
        uint8_t value = 0;
        // The page register appears at this offset on all pages and lives in d.page. The register
        // array and the byte hooks are not involved.
        if (addr % KVT_SPISIM_PAGE_SIZE == KVT_SPI_PAGE_REG) {
            if (read)
                value = d.page;
            else
                d.page = kvt_SpiBitReverse8(tx[i]);
        } else if (read) {
            value = d.regs[addr];
            // A hook may change the value on its way out; the stored register keeps its content
            // unless the hook pokes it.
            eachHook(addr, [&](const kvt_SpiSimHookS &h) {
                if (h.onRead != nullptr)
                    h.onRead(h.ctx, addr, &value);
            });
        } else {
            value = kvt_SpiBitReverse8(tx[i]);
            // Stored before the hooks run, so a callback that peeks at the address sees the new
            // value.
            d.regs[addr] = value;
            eachHook(addr, [&](const kvt_SpiSimHookS &h) {
                if (h.onWrite != nullptr)
                    h.onWrite(h.ctx, addr, value);
            });
        }
        const uint8_t wire = read ? kvt_SpiBitReverse8(value) : 0;
        if (rx != nullptr)
            rx[i] = wire;
        // The record keeps only the first bytes of a long transfer, though the device handles all
        // of them.
        if (i < KVT_SPISIM_XFER_BYTES)
            rec.rx[i] = wire;
    }
    for (size_t h = 0; h < hooks.size(); ++h) {
        if (touched[h] && hooks[h].hook.onXferEnd != nullptr)
            hooks[h].hook.onXferEnd(hooks[h].hook.ctx, !read, start, moved - 1);
    }
    return static_cast<int>(moved);
}

int simSettingWrite(int fd, kvt_SpiSettingE setting, uint32_t value)
{
    Device &d = device();
    Guard g(d.lock);
    if (!d.isOpen(fd))
        return fail(EBADF);
    if (setting >= kNumSettings)
        return fail(EINVAL);
    // Setting writes and reads share this fault kind, so its skip and times count both together.
    if (auto f = d.fault(KVT_SPISIM_FAULT_SETTING))
        return fail(faultErrno(*f));
    // Settings are only stored for inspection; simTransfer does not consult them.
    d.settings[setting] = value;
    return 0;
}

int simSettingRead(int fd, kvt_SpiSettingE setting, uint32_t *value)
{
    Device &d = device();
    Guard g(d.lock);
    if (!d.isOpen(fd))
        return fail(EBADF);
    if (setting >= kNumSettings || value == nullptr)
        return fail(EINVAL);
    if (auto f = d.fault(KVT_SPISIM_FAULT_SETTING))
        return fail(faultErrno(*f));
    *value = d.settings[setting];
    return 0;
}

bool rangeOk(kvt_SpiSimAddrT addr, uint32_t count)
{
    // The first test keeps the subtraction from wrapping, and comparing with the remaining room
    // avoids a sum that could overflow. A count of 0 passes at a valid address.
    return addr < KVT_SPISIM_ADDR_SPACE && count <= KVT_SPISIM_ADDR_SPACE - addr;
}

} // namespace

const kvt_SpiBackendS kvt_SpiSimBackend = {
    "simulated Ka device", simOpen, simTransfer, simClose, simSettingWrite, simSettingRead,
};

void kvt_SpiSimReset(void)
{
    Device &d = device();
    Guard g(d.lock);
    d.reset();
}

kvt_StatusE kvt_SpiSimPeek(kvt_SpiSimAddrT addr, uint8_t *bytes, uint32_t count)
{
    if (bytes == nullptr)
        return KVT_INVALID_POINTER;
    if (!rangeOk(addr, count))
        return KVT_PARAMETER_INVALID;
    Device &d = device();
    Guard g(d.lock);
    // Copies straight from the array: no hook runs and no transfer is recorded. The current page
    // is not found here but through kvt_SpiSimPageGet.
    std::copy_n(d.regs.begin() + addr, count, bytes);
    return KVT_OK;
}

kvt_StatusE kvt_SpiSimPoke(kvt_SpiSimAddrT addr, const uint8_t *bytes, uint32_t count)
{
    if (bytes == nullptr)
        return KVT_INVALID_POINTER;
    if (!rangeOk(addr, count))
        return KVT_PARAMETER_INVALID;
    Device &d = device();
    Guard g(d.lock);
    std::copy_n(bytes, count, d.regs.begin() + addr);
    return KVT_OK;
}

uint8_t kvt_SpiSimPageGet(void)
{
    Device &d = device();
    Guard g(d.lock);
    return d.page;
}

uint32_t kvt_SpiSimSettingGet(kvt_SpiSettingE setting)
{
    Device &d = device();
    Guard g(d.lock);
    // An unknown setting gives 0, the same as one not written since the last reset.
    return setting < kNumSettings ? d.settings[setting] : 0;
}

uint32_t kvt_SpiSimOpenCount(void)
{
    Device &d = device();
    Guard g(d.lock);
    return static_cast<uint32_t>(d.openFds.size());
}

void kvt_SpiSimLastPathGet(char *path, size_t size)
{
    if (path == nullptr || size == 0)
        return;
    Device &d = device();
    Guard g(d.lock);
    snprintf(path, size, "%s", d.lastPath);
}

void kvt_SpiSimSignalProbeSet(bool on)
{
    Device &d = device();
    Guard g(d.lock);
    // While off, transfers are recorded with signalsBlocked false, whatever the real mask is.
    d.signalProbe = on;
}

uint32_t kvt_SpiSimXferCount(void)
{
    Device &d = device();
    Guard g(d.lock);
    return d.xferCount;
}

kvt_StatusE kvt_SpiSimXferGet(uint32_t seq, kvt_SpiSimXferS *xfer)
{
    if (xfer == nullptr)
        return KVT_INVALID_POINTER;
    Device &d = device();
    Guard g(d.lock);
    // The first test keeps the subtraction from wrapping. Once one transfer more than the ring
    // holds has run, sequence 0 is gone and 1 is the oldest left.
    if (seq >= d.xferCount || d.xferCount - seq > KVT_SPISIM_XFER_KEEP)
        return KVT_TABLE_ENTRY_NOT_FOUND;
    *xfer = d.xfers[seq % KVT_SPISIM_XFER_KEEP];
    return KVT_OK;
}

void kvt_SpiSimXferClear(void)
{
    Device &d = device();
    Guard g(d.lock);
    // Sequence numbers start again from 0 with the next transfer.
    d.xferCount = 0;
}

kvt_StatusE kvt_SpiSimFaultSet(kvt_SpiSimFaultE kind, const kvt_SpiSimFaultS *fault)
{
    if (kind >= KVT_SPISIM_FAULT_COUNT)
        return KVT_PARAMETER_INVALID;
    Device &d = device();
    Guard g(d.lock);
    FaultSlot &s = d.faults[kind];
    // Clearing the slot first restarts both counters, also when the same fault is set again; a
    // NULL fault leaves the slot disarmed.
    s = FaultSlot{};
    if (fault != nullptr) {
        s.armed = true;
        s.fault = *fault;
    }
    return KVT_OK;
}

void kvt_SpiSimFaultClearAll(void)
{
    Device &d = device();
    Guard g(d.lock);
    d.faults.fill(FaultSlot{});
}

kvt_StatusE kvt_SpiSimHookAdd(const kvt_SpiSimHookS *hook, uint32_t *id)
{
    if (hook == nullptr)
        return KVT_INVALID_POINTER;
    if (hook->first > hook->last || hook->last >= KVT_SPISIM_ADDR_SPACE)
        return KVT_PARAMETER_INVALID;
    Device &d = device();
    Guard g(d.lock);
    // This limit also keeps the index into simTransfer's touched array in range.
    if (d.hooks.size() >= KVT_SPISIM_HOOKS_MAX)
        return KVT_TABLE_FULL;
    const uint32_t newId = d.nextHookId++;
    d.hooks.push_back(HookSlot{newId, *hook});
    if (id != nullptr)
        *id = newId;
    return KVT_OK;
}

kvt_StatusE kvt_SpiSimHookRemove(uint32_t id)
{
    Device &d = device();
    Guard g(d.lock);
    auto it = std::find_if(d.hooks.begin(), d.hooks.end(), [id](const HookSlot &s) { return s.id == id; });
    if (it == d.hooks.end())
        return KVT_TABLE_ENTRY_NOT_FOUND;
    // The other hooks keep their order. A transfer in progress works on its own copy, so a hook
    // removed by a callback can still be called until that transfer ends.
    d.hooks.erase(it);
    return KVT_OK;
}
