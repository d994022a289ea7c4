#include "platform/sgpu/dispatch_pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>

namespace sgpu {

namespace {
// A thread takes 1 / (threads x kShare) of the pieces left at a time, at least one.
constexpr std::uint64_t kShare = 8;
}  // namespace

// One run: its box cut into pieces of `grain` groups along each row, taken from `next`.
struct DispatchPool::Job {
    GroupBox3 box;
    std::uint32_t grain = 1;
    std::uint64_t piecesPerRow = 0;
    std::uint64_t rowsY = 0;
    std::uint64_t pieces = 0;
    unsigned threads = 1;
    const Body* body = nullptr;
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
            while (at < end) {
                const std::uint64_t row = at / job.piecesPerRow, piece = at % job.piecesPerRow;
                const std::uint64_t n = std::min(end - at, job.piecesPerRow - piece);
                GroupBox3 b;
                b.begin[0] = job.box.begin[0] + static_cast<std::uint32_t>(piece * job.grain);
                b.end[0] = static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(job.box.end[0], b.begin[0] + n * job.grain));
                b.begin[1] = job.box.begin[1] + static_cast<std::uint32_t>(row % job.rowsY);
                b.end[1] = b.begin[1] + 1;
                b.begin[2] = job.box.begin[2] + static_cast<std::uint32_t>(row / job.rowsY);
                b.end[2] = b.begin[2] + 1;
                (*job.body)(b);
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

void DispatchPool::workerLoop() {
    std::uint32_t seen = 0;
    for (;;) {
        generation_.wait(seen);
        seen = generation_.load();
        if (stopping_.load()) return;
        active_.fetch_add(1);
        Job* job = job_.load();
        if (job && tickets_.fetch_sub(1) > 0) work(*job);
        if (active_.fetch_sub(1) == 1) active_.notify_all();
    }
}

bool DispatchPool::tryRun(const GroupBox3& box, std::uint32_t grain, unsigned threads, const Body& body) {
    for (int k = 0; k < 3; ++k)
        if (box.end[k] <= box.begin[k]) return true;
    std::unique_lock<std::mutex> run(runMutex_, std::try_to_lock);
    if (!run) return false;
    Job job;
    job.box = box;
    job.grain = std::max(1u, grain);
    job.piecesPerRow = (box.end[0] - box.begin[0] + job.grain - 1) / job.grain;
    job.rowsY = box.end[1] - box.begin[1];
    job.pieces = job.piecesPerRow * job.rowsY * (box.end[2] - box.begin[2]);
    job.threads = std::clamp(threads, 1u, threads_);
    job.body = &body;
    const bool shared = job.threads > 1 && job.pieces > 1;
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
        // Every piece is taken: no thread joins now, and those inside finish theirs.
        job_.store(nullptr);
        for (int a = active_.load(); a != 0; a = active_.load()) active_.wait(a);
    }
    if (job.error) std::rethrow_exception(job.error);
    return true;
}

}  // namespace sgpu
