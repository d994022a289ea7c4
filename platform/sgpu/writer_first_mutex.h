// A reader-writer lock for short critical sections under heavy reading. The executor's
// worker threads look addresses up several times per acceleration-structure build while
// the recording thread creates and frees resources. Two things keep the recording thread
// from stalling: a waiting writer goes before new readers, and both sides try for a
// moment before they sleep. A thread put to sleep on a busy machine waits for a free
// processor long after the lock came free, and a recording thread that waits so for
// every buffer it creates leaves the device without work. Usable with std::unique_lock
// and std::shared_lock; a thread holding the shared lock must not take it again.

#pragma once

#include <pthread.h>

namespace sgpu {

class WriterFirstMutex {
public:
    WriterFirstMutex() {
        pthread_rwlockattr_t attributes;
        pthread_rwlockattr_init(&attributes);
        pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&lock_, &attributes);
        pthread_rwlockattr_destroy(&attributes);
    }
    ~WriterFirstMutex() { pthread_rwlock_destroy(&lock_); }
    WriterFirstMutex(const WriterFirstMutex&) = delete;
    WriterFirstMutex& operator=(const WriterFirstMutex&) = delete;

    void lock() {
        for (int k = 0; k < kTries; ++k) {
            if (pthread_rwlock_trywrlock(&lock_) == 0) return;
            __builtin_ia32_pause();
        }
        pthread_rwlock_wrlock(&lock_);
    }
    bool try_lock() { return pthread_rwlock_trywrlock(&lock_) == 0; }
    void unlock() { pthread_rwlock_unlock(&lock_); }

    void lock_shared() {
        for (int k = 0; k < kTries; ++k) {
            if (pthread_rwlock_tryrdlock(&lock_) == 0) return;
            __builtin_ia32_pause();
        }
        pthread_rwlock_rdlock(&lock_);
    }
    bool try_lock_shared() { return pthread_rwlock_tryrdlock(&lock_) == 0; }
    void unlock_shared() { pthread_rwlock_unlock(&lock_); }

private:
    // Some tens of microseconds: far above the lock's hold times, far below a time slice.
    static constexpr int kTries = 4000;
    pthread_rwlock_t lock_;
};

}  // namespace sgpu
