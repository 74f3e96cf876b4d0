/*
 * Keeps the newest text in a ring of bytes described by readPos, writePos, count and size. A write
 * fills from writePos and, once the ring is full, pushes readPos along; dumps and discards work
 * from those same positions. Operations on an existing buffer first test for a mutex, then hold it
 * through Locked while they touch the fields. Size 0 means disabled and has no data array, so code
 * that wraps an offset must rule it out first.
 */
#include "kvt_LogBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kvt_Error.h"

namespace {

constexpr uint32_t SIZE_LIMIT = 0x7FFFFFFFu; /* largest size that is not negative as an int32 */

// Reads the mutex field without the lock, so it cannot protect against a delete running at the
// same time.
bool exists(const kvt_LogBufferS *buffer)
{
    return buffer != nullptr && buffer->mutex != nullptr;
}

/* Holds the buffer's mutex for one operation. */
class Locked {
public:
    // A failed take is remembered so that the destructor does not give back a mutex it never got.
    // Callers must test taken() before touching the buffer.
    explicit Locked(kvt_LogBufferS *buffer) : buffer_(buffer), taken_(osMutexTake(buffer->mutex) == OS_OK) {}
    ~Locked()
    {
        if (taken_)
            osMutexGive(buffer_->mutex);
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
    bool taken() const { return taken_; }

private:
    kvt_LogBufferS *buffer_;
    bool taken_;
};

// size must not be 0 here, as the modulo would divide by zero. With size 8, offset 11 becomes 3.
uint32_t wrap(const kvt_LogBufferS *b, uint64_t offset)
{
    return static_cast<uint32_t>(offset % b->size);
}

/* Discards n bytes from the oldest end; the lock is held. */
void discardOldest(kvt_LogBufferS *b, uint32_t n)
{
    // Clamping keeps count from wrapping below zero. The zero test that follows also keeps a
    // disabled buffer away from wrap.
    n = std::min(n, b->count);
    if (n == 0)
        return;
    b->count -= n;
    b->readPos = wrap(b, static_cast<uint64_t>(b->readPos) + n);
}

/* Copies n bytes starting at offset from (wrapping at the end) to out. */
void copyOut(const kvt_LogBufferS *b, uint32_t from, uint32_t n, uint8_t *out)
{
    // With size 8, from 6 and n 5, two bytes come from offsets 6 and 7 and three from offset 0 on.
    uint32_t first = std::min(n, b->size - from);
    memcpy(out, b->data + from, first);
    memcpy(out + first, b->data, n - first);
}

// Returns NULL both for size 0 and for a failed allocation, so the caller has to look at the size
// to tell them apart. The bytes start zeroed.
uint8_t *allocData(uint32_t size)
{
    if (size == 0)
        return nullptr;
    return new (std::nothrow) uint8_t[size]();
}

} // namespace

kvt_StatusE kvt_LogBufferCreate(kvt_LogBufferS **pBuffer, uint32_t size)
{
    KVT_CHECK_POINTER(pBuffer);
    // *pBuffer is read here, so the caller must set it to NULL or to an existing buffer
    // beforehand.
    if (exists(*pBuffer))
        return KVT_MULTIPLE_INIT_ATTEMPT;
    if (size > SIZE_LIMIT)
        return KVT_PARAMETER_INVALID;

    auto *b = new (std::nothrow) kvt_LogBufferS{};
    if (b == nullptr)
        return KVT_NO_MEMORY;
    b->mutex = osMutexCreate();
    if (b->mutex == nullptr) {
        delete b;
        return KVT_MUTEX_CREATE_FAILED;
    }
    if (osMutexTake(b->mutex) != OS_OK) {
        osMutexDelete(b->mutex);
        delete b;
        return KVT_MUTEX_TAKE_FAILED;
    }
    b->size = size;
    if (size > 0) {
        b->data = allocData(size);
        // *pBuffer has not been set yet, so on this path the caller never sees the half-built
        // buffer.
        if (b->data == nullptr) {
            osMutexGive(b->mutex);
            osMutexDelete(b->mutex);
            delete b;
            return KVT_NO_MEMORY;
        }
    }
    *pBuffer = b;
    osMutexGive(b->mutex);
    return KVT_OK;
}

kvt_StatusE kvt_LogBufferDelete(kvt_LogBufferS **pBuffer)
{
    KVT_CHECK_POINTER(pBuffer);
    kvt_LogBufferS *b = *pBuffer;
    if (!exists(b))
        return KVT_NOT_INITIALISED;
    // Taking the mutex first waits for an operation still in progress to end before the memory
    // goes.
    if (osMutexTake(b->mutex) == OS_OK)
        osMutexDelete(b->mutex);
    delete[] b->data;
    delete b;
    *pBuffer = nullptr;
    return KVT_OK;
}

kvt_StatusE kvt_LogBufferCheck(kvt_LogBufferS *buffer)
{
    if (!exists(buffer))
        return KVT_NOT_INITIALISED;
    // The answer holds only while the lock does: a resize may change the size right after the
    // return.
    Locked lock(buffer);
    if (!lock.taken())
        return KVT_MUTEX_TAKE_FAILED;
    if (buffer->size == 0)
        return KVT_TABLE_EMPTY;
    return KVT_OK;
}

kvt_StatusE kvt_LogBufferWrite(kvt_LogBufferS *buffer, const char *text, size_t len)
{
    if (!exists(buffer))
        return KVT_NOT_INITIALISED;
    if (text == nullptr && len > 0)
        return KVT_INVALID_POINTER;
    Locked lock(buffer);
    if (!lock.taken())
        return KVT_MUTEX_TAKE_FAILED;
    kvt_LogBufferS *b = buffer;
    if (b->size == 0)
        return KVT_TABLE_EMPTY;
    if (len == 0)
        return KVT_OK;

    // The minimum is taken in size_t before narrowing, so a length above 32 bits is not cut to a
    // small one.
    const auto c = static_cast<uint32_t>(std::min<size_t>(len, b->size));
    // Example with size 8, readPos 1, count 5, writePos 6 and 4 new bytes: two go to offsets 6 and
    // 7, two to 0 and 1, and writePos becomes 2. As 5 + 4 exceeds 8, count is set to 8 and readPos
    // to 2, which drops the one oldest byte.
    uint32_t first = std::min(c, b->size - b->writePos);
    memcpy(b->data + b->writePos, text, first);
    memcpy(b->data, text + first, c - first);
    b->writePos = wrap(b, static_cast<uint64_t>(b->writePos) + c);
    if (static_cast<uint64_t>(b->count) + c >= b->size) {
        b->count = b->size;
        b->readPos = b->writePos;
    } else {
        b->count += c;
    }
    return KVT_OK;
}

uint32_t kvt_LogBufferDumpToFile(kvt_LogBufferS *buffer, FILE *file, int32_t length, uint32_t consume)
{
    if (!exists(buffer) || file == nullptr)
        return 0;
    // The lock is held during the file output, so writers to this buffer wait until it is done.
    Locked lock(buffer);
    if (!lock.taken())
        return 0;
    kvt_LogBufferS *b = buffer;
    if (b->size == 0 || b->count == 0)
        return 0;

    uint32_t n;
    uint32_t from;
    if (length >= 0) {
        n = (length > 0 && static_cast<uint32_t>(length) < b->count) ? static_cast<uint32_t>(length) : b->count;
        from = b->readPos;
    } else {
        // Negated in 64 bits because the lowest int32 has no positive int32 counterpart.
        const int64_t want = -static_cast<int64_t>(length);
        n = static_cast<uint32_t>(std::min<int64_t>(want, b->count));
        // Adding size before subtracting n keeps the unsigned sum from going below zero: size 8,
        // writePos 2 and n 5 give offset 5.
        from = wrap(b, static_cast<uint64_t>(b->writePos) + b->size - n);
    }

    uint32_t first = std::min(n, b->size - from);
    size_t written = fwrite(b->data + from, 1, first, file);
    if (n > first)
        written += fwrite(b->data, 1, n - first, file);

    if (consume == 1)
        discardOldest(b, n);
    return static_cast<uint32_t>(written);
}

uint32_t kvt_LogBufferDumpToPath(kvt_LogBufferS *buffer, const char *path, int32_t length, uint32_t consume)
{
    // Checked before fopen, which in append mode would create an empty file even for a missing or
    // disabled buffer.
    if (path == nullptr || kvt_LogBufferCheck(buffer) != KVT_OK)
        return 0;
    FILE *file = fopen(path, "a");
    if (file == nullptr)
        return 0;
    uint32_t n = kvt_LogBufferDumpToFile(buffer, file, length, consume);
    fclose(file);
    return n;
}

kvt_StatusE kvt_LogBufferConsume(kvt_LogBufferS *buffer, uint32_t count)
{
    if (!exists(buffer))
        return KVT_NOT_INITIALISED;
    Locked lock(buffer);
    if (!lock.taken())
        return KVT_MUTEX_TAKE_FAILED;
    if (buffer->size == 0)
        return KVT_TABLE_EMPTY;
    // A count above the bytes held is clamped in discardOldest, so it empties the buffer as 0
    // does.
    discardOldest(buffer, count == 0 ? buffer->count : count);
    return KVT_OK;
}

kvt_StatusE kvt_LogBufferResize(kvt_LogBufferS *buffer, uint32_t newSize)
{
    if (!exists(buffer))
        return KVT_NOT_INITIALISED;
    if (newSize > SIZE_LIMIT)
        return KVT_PARAMETER_INVALID;
    Locked lock(buffer);
    if (!lock.taken())
        return KVT_MUTEX_TAKE_FAILED;
    kvt_LogBufferS *b = buffer;

    // The new array is obtained before any field changes, so a failed allocation can simply
    // return.
    uint8_t *data = allocData(newSize);
    if (newSize > 0 && data == nullptr)
        return KVT_NO_MEMORY;

    uint32_t keep = 0;
    if (b->data != nullptr && b->size > 0) {
        /* The newest bytes that fit, oldest of them first, at offset 0. */
        keep = std::min(b->count, newSize);
        // Skips the oldest bytes that no longer fit: size 8, readPos 5, count 6 and newSize 4 keep
        // 4 bytes, starting at offset 7.
        uint32_t from = wrap(b, static_cast<uint64_t>(b->readPos) + (b->count - keep));
        if (keep > 0)
            copyOut(b, from, keep, data);
    }
    delete[] b->data;
    b->data = data;
    b->size = newSize;
    b->readPos = 0;
    b->count = keep;
    // A full new buffer wraps to 0, equal to readPos as the invariant demands. Size 0 is kept away
    // from the modulo.
    b->writePos = newSize > 0 ? keep % newSize : 0;
    return KVT_OK;
}

kvt_StatusE kvt_LogBufferInfoGet(kvt_LogBufferS *buffer, uint32_t *size, uint32_t *count)
{
    if (!exists(buffer))
        return KVT_NOT_INITIALISED;
    // Both values are read under one lock, so they belong together. A disabled buffer also returns
    // KVT_OK, with both at 0.
    Locked lock(buffer);
    if (!lock.taken())
        return KVT_MUTEX_TAKE_FAILED;
    if (size != nullptr)
        *size = buffer->size;
    if (count != nullptr)
        *count = buffer->count;
    return KVT_OK;
}
