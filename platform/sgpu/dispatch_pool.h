#pragma once
// The threads that run a dispatch's thread groups. A dispatch wakes every thread it uses
// at once (no chain of wake-ups), and the threads take the groups in small pieces from
// one shared counter, so a thread the system holds back keeps little work from the others.
// The calling thread takes part and returns when every group has run.

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sgpu {

// A box of groups: [begin, end) along x, y and z.
struct GroupBox3 {
    std::uint32_t begin[3] = {0, 0, 0};
    std::uint32_t end[3] = {0, 0, 0};
};

class DispatchPool {
public:
    // `threads` counts the calling thread: threads - 1 are started at the first run.
    explicit DispatchPool(unsigned threads);
    ~DispatchPool();
    DispatchPool(const DispatchPool&) = delete;
    DispatchPool& operator=(const DispatchPool&) = delete;

    unsigned threads() const { return threads_; }

    // Runs body on boxes that cover `box` once: each lies in one row of groups and holds
    // whole pieces of `grain` groups along x (a row's last piece may be shorter). At most
    // `threads` threads take part (the caller one of them). The first exception a body throws is thrown here once all threads are out.
    // False, running nothing, when another caller holds the pool: that caller's groups
    // have the threads.
    // `followed`: the caller will start another run right after this one (a dispatch that
    // follows with only barriers between): the threads that run out of pieces wait for it
    // awake, for a while, instead of going to sleep and being woken again.
    using Body = std::function<void(const GroupBox3&)>;
    bool tryRun(const GroupBox3& box, std::uint32_t grain, unsigned threads, const Body& body, bool followed = false);
    // The same for several boxes at once, each with its own grain and body: their pieces,
    // box after box in the order given, are taken from one counter, so the threads one box
    // leaves idle take the next box's.
    struct Part {
        GroupBox3 box;
        std::uint32_t grain = 1;
        const Body* body = nullptr;
    };
    bool tryRunAll(const std::vector<Part>& parts, unsigned threads, bool followed = false);

private:
    struct Job;
    void start();
    void workerLoop();
    void awaitFollowingRun(std::uint32_t seen) const;
    void join();
    static void work(Job& job);

    const unsigned threads_;
    std::mutex runMutex_;  // one run at a time
    // Waking and joining take no lock, so a thread the system holds back after its wake-up
    // delays no other: a run publishes its job and bumps the generation (every sleeping
    // thread wakes on it); a thread counts itself active before it looks at the job, and
    // the run, once it has closed the job, waits for no thread to be active.
    std::atomic<Job*> job_{nullptr};
    std::atomic<std::uint32_t> generation_{0};
    std::atomic<int> tickets_{0};  // threads that may still join the open job
    std::atomic<int> active_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> followed_{false};  // the open run's word: a run follows it
    std::vector<std::thread> workers_;
};

}  // namespace sgpu
