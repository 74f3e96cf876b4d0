/* The process-wide shutdown word: the host sets it to 1 while it takes the
 * timing stack down, and the library only reads it (the signal task, the SPI
 * access and the semaphore give keep quiet about failures while it is 1).
 * It is an atomic word so that the host's write and the library threads'
 * reads need no lock; plain assignment and comparison work as on a u32. */
#ifndef KVT_OS_SHUTDOWN_H
#define KVT_OS_SHUTDOWN_H

#include <atomic>
#include <cstdint>

extern std::atomic<uint32_t> osShutdownInProgress;

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the shutdown word is one 32-bit word");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the shutdown word is read from signal context");

#endif
