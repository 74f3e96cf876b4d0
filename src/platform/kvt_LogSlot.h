/* A published pointer that its owner can take back and free only once no
 * other thread still uses it: the trace buffer, the log-queue buffer, the log
 * queue and the log output FILE are each held in one.
 *
 * Users (any thread, any number) hold a Ref for the short time they write
 * through the pointer. The owner (the set-up and shutdown code, one at a
 * time) publishes a new pointer with replace() or takes it away with
 * retire(); both return the old pointer only after every Ref that could have
 * seen it has been dropped, so the old object can then be freed or closed.
 *
 * Users are counted in two counters chosen by an epoch: a retire moves new
 * users to the other counter before it waits, so a steady stream of users
 * cannot keep it waiting. A thread must not retire or replace a slot while it
 * holds a Ref of that same slot. */
#ifndef KVT_LOG_SLOT_H
#define KVT_LOG_SLOT_H

#include <atomic>
#include <mutex>
#include <sched.h>
#include <time.h>

template <class T>
class kvt_LogSlot {
public:
    class Ref {
    public:
        Ref(const Ref &) = delete;
        Ref &operator=(const Ref &) = delete;
        Ref(Ref &&other) noexcept : slot_(other.slot_), idx_(other.idx_), ptr_(other.ptr_) { other.slot_ = nullptr; }
        ~Ref()
        {
            if (slot_ != nullptr)
                slot_->users_[idx_].fetch_sub(1, std::memory_order_release);
        }
        T *get() const noexcept { return ptr_; }
        explicit operator bool() const noexcept { return ptr_ != nullptr; }

    private:
        friend class kvt_LogSlot;
        Ref(kvt_LogSlot *slot, unsigned idx, T *ptr) noexcept : slot_(slot), idx_(idx), ptr_(ptr) {}
        kvt_LogSlot *slot_;
        unsigned idx_;
        T *ptr_;
    };

    constexpr kvt_LogSlot() noexcept = default;
    kvt_LogSlot(const kvt_LogSlot &) = delete;
    kvt_LogSlot &operator=(const kvt_LogSlot &) = delete;

    /* The current pointer, kept usable until the Ref is dropped. */
    Ref acquire() noexcept
    {
        unsigned idx = epoch_.load() & 1u;
        users_[idx].fetch_add(1);
        return Ref(this, idx, ptr_.load());
    }

    /* The current pointer without a hold: for the owner only. */
    T *peek() const noexcept { return ptr_.load(); }

    /* Publishes p; returns the previous pointer once no user holds it. */
    T *replace(T *p) noexcept
    {
        T *old = ptr_.exchange(p);
        synchronize();
        return old;
    }

    /* Takes the pointer away; returns it once no user holds it. */
    T *retire() noexcept { return replace(nullptr); }

private:
    /* Lets a test stand in for a user at each step of acquire(). */
    template <class>
    friend struct kvt_LogSlotProbe;

    void synchronize() noexcept
    {
        std::lock_guard<std::mutex> lock(syncLock_);
        /* Users that came in after a flip see the new pointer; those that
         * counted themselves in the old counter may hold the old one. A user
         * that read the epoch before an earlier flip but counted itself only
         * after that flip's wait sits in the counter that is now the current
         * one, and may still hold the pointer this call replaced: so flip
         * twice, draining both counters in turn. */
        drain(epoch_.fetch_add(1) & 1u);
        drain(epoch_.fetch_add(1) & 1u);
    }

    void drain(unsigned idx) noexcept
    {
        for (unsigned spins = 0; users_[idx].load() != 0; ++spins) {
            if (spins < 64) {
                sched_yield();
            } else {
                struct timespec pause{0, 100000};
                nanosleep(&pause, nullptr);
            }
        }
    }

    std::atomic<T *> ptr_{nullptr};
    std::atomic<unsigned> epoch_{0};
    std::atomic<int> users_[2]{};
    std::mutex syncLock_;
};

#endif
