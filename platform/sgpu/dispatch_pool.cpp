#include "platform/sgpu/dispatch_pool.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>

namespace sgpu {

namespace {
// A thread takes 1 / (threads x kShare) of the pieces left at a time, at least one.
constexpr std::uint64_t kShare = 8;

// How long a thread waits awake: for the run its last run said would follow, and the caller
// for its threads' last pieces. A run that follows comes after its caller's barriers and
// binding, some tens of microseconds; past the bound the thread sleeps as it does otherwise.
constexpr auto kAwakeWait = std::chrono::microseconds(500);
constexpr auto kAwakeJoin = std::chrono::microseconds(200);

// Waits awake until `done` or the bound, whichever comes first; false at the bound.
template <class Done>
bool waitAwake(std::chrono::microseconds bound, Done done) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
        for (int k = 0; k < 64; ++k) {
            if (done()) return true;
            _mm_pause();
        }
        if (std::chrono::steady_clock::now() >= until) return done();
    }
}

// One box of a run: cut into pieces of `grain` groups along each row; its pieces are the
// run's from `first` on.
struct JobPart {
    GroupBox3 box;
    std::uint32_t grain = 1;
    std::uint64_t piecesPerRow = 0;
    std::uint64_t rowsY = 0;
    std::uint64_t first = 0, pieces = 0;
    const DispatchPool::Body* body = nullptr;
};
}  // namespace

// One run: the pieces of its boxes, taken from `next`.
struct DispatchPool::Job {
    std::vector<JobPart> parts;
    std::uint64_t pieces = 0;
    unsigned threads = 1;
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::exception_ptr error;
};

DispatchPool::DispatchPool(unsigned threads) : threads_(std::max(1u, threads)) {}

DispatchPool::~DispatchPool() {
    stopping_.store(true);
    generation_.fetch_add(1);
    generation_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void DispatchPool::start() {
    // A thread that cannot be started leaves the pool smaller; the caller still runs every group.
    try {
        while (workers_.size() + 1 < threads_) workers_.emplace_back([this] { workerLoop(); });
    } catch (const std::system_error&) {
    }
}

// Takes pieces until none are left: many at a time while many remain, one at a time
// towards the end, so the last pieces spread over every thread still working. A take is one
// atomic add of a count worked out from the last counter seen (a compare-and-swap loop
// failed several times a take when the threads came back together).
void DispatchPool::work(Job& job) {
    for (;;) {
        if (job.failed.load(std::memory_order_relaxed)) return;
        const std::uint64_t seen = job.next.load(std::memory_order_relaxed);
        if (seen >= job.pieces) return;
        const std::uint64_t count = std::max<std::uint64_t>(1, (job.pieces - seen) / (std::uint64_t(job.threads) * kShare));
        std::uint64_t at = job.next.fetch_add(count, std::memory_order_relaxed);
        if (at >= job.pieces) return;
        const std::uint64_t end = std::min(at + count, job.pieces);
        try {
            std::size_t p = 0;
            while (at < end) {
                while (at >= job.parts[p].first + job.parts[p].pieces) ++p;
                const JobPart& part = job.parts[p];
                const std::uint64_t local = at - part.first;
                const std::uint64_t row = local / part.piecesPerRow, piece = local % part.piecesPerRow;
                const std::uint64_t n = std::min(end - at, part.piecesPerRow - piece);
                GroupBox3 b;
                b.begin[0] = part.box.begin[0] + static_cast<std::uint32_t>(piece * part.grain);
                b.end[0] = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(part.box.end[0], b.begin[0] + n * part.grain));
                b.begin[1] = part.box.begin[1] + static_cast<std::uint32_t>(row % part.rowsY);
                b.end[1] = b.begin[1] + 1;
                b.begin[2] = part.box.begin[2] + static_cast<std::uint32_t>(row / part.rowsY);
                b.end[2] = b.begin[2] + 1;
                (*part.body)(b);
                at += n;
            }
        } catch (...) {
            std::lock_guard<std::mutex> lock(job.errorMutex);
            if (!job.error) job.error = std::current_exception();
            job.failed.store(true, std::memory_order_relaxed);
            return;
        }
    }
}

// A thread whose run said another follows waits for that one awake, for a while.
void DispatchPool::awaitFollowingRun(std::uint32_t seen) const {
    waitAwake(kAwakeWait, [&] {
        return !followed_.load(std::memory_order_relaxed) || generation_.load(std::memory_order_acquire) != seen;
    });
}

// Every piece is taken: no thread joins now, and those inside finish theirs.
void DispatchPool::join() {
    waitAwake(kAwakeJoin, [&] { return active_.load() == 0; });
    for (int a = active_.load(); a != 0; a = active_.load()) active_.wait(a);
}

void DispatchPool::workerLoop() {
    std::uint32_t seen = 0;
    for (;;) {
        awaitFollowingRun(seen);
        generation_.wait(seen);
        seen = generation_.load();
        if (stopping_.load()) return;
        active_.fetch_add(1);
        Job* job = job_.load();
        if (job && tickets_.fetch_sub(1) > 0) work(*job);
        if (active_.fetch_sub(1) == 1) active_.notify_all();
    }
}

bool DispatchPool::tryRun(const GroupBox3& box, std::uint32_t grain, unsigned threads, const Body& body, bool followed) {
    return tryRunAll({Part{box, grain, &body}}, threads, followed);
}

bool DispatchPool::tryRunAll(const std::vector<Part>& parts, unsigned threads, bool followed) {
    Job job;
    for (const Part& p : parts) {
        bool empty = false;
        for (int k = 0; k < 3; ++k) empty = empty || p.box.end[k] <= p.box.begin[k];
        if (empty) continue;
        JobPart part;
        part.box = p.box;
        part.grain = std::max(1u, p.grain);
        part.piecesPerRow = (p.box.end[0] - p.box.begin[0] + part.grain - 1) / part.grain;
        part.rowsY = p.box.end[1] - p.box.begin[1];
        part.first = job.pieces;
        part.pieces = part.piecesPerRow * part.rowsY * (p.box.end[2] - p.box.begin[2]);
        part.body = p.body;
        job.pieces += part.pieces;
        job.parts.push_back(part);
    }
    if (job.parts.empty()) return true;
    std::unique_lock<std::mutex> run(runMutex_, std::try_to_lock);
    if (!run) return false;
    job.threads = std::clamp(threads, 1u, threads_);
    const bool shared = job.threads > 1 && job.pieces > 1;
    // Threads waiting awake for this run take part in it, or, when the caller runs it alone,
    // go to sleep unless it too says a run follows.
    followed_.store(followed, std::memory_order_relaxed);
    if (shared) {
        if (workers_.empty()) start();
        tickets_.store(static_cast<int>(std::min<std::size_t>(job.threads - 1, workers_.size())));
        job_.store(&job);
        // Every thread wakes at once: none waits for another to wake it.
        generation_.fetch_add(1);
        generation_.notify_all();
    }
    work(job);
    if (shared) {
        job_.store(nullptr);
        join();
    }
    if (job.error) std::rethrow_exception(job.error);
    return true;
}

}  // namespace sgpu
