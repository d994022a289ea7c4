// The dispatch threads: every group of a box runs once in row pieces of the grain, as many
// threads as allowed run at once, a body's exception reaches the caller, a second caller
// meanwhile is told to run elsewhere, and threads told that a run follows wait for it awake
// only for a while.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/sgpu/dispatch_pool.h"

using sgpu::DispatchPool;
using sgpu::GroupBox3;

namespace {

GroupBox3 makeBox(std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1, std::uint32_t z0, std::uint32_t z1) {
    GroupBox3 b;
    b.begin[0] = x0, b.end[0] = x1;
    b.begin[1] = y0, b.end[1] = y1;
    b.begin[2] = z0, b.end[2] = z1;
    return b;
}

// Holds threads inside their bodies until `wanted` are in at once (or a generous deadline
// passes, so that a pool running fewer fails instead of hanging).
class Gate {
public:
    explicit Gate(int wanted) : wanted_(wanted) {}
    void enter() {
        std::unique_lock<std::mutex> lock(mutex_);
        peak_ = std::max(peak_, ++inside_);
        cv_.notify_all();
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return inside_ >= wanted_ || opened_; });
        opened_ = true;
        cv_.notify_all();
        --inside_;
    }
    int peak() const { return peak_; }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int wanted_, inside_ = 0, peak_ = 0;
    bool opened_ = false;
};

}  // namespace

TEST(DispatchPool, RunsEveryGroupOnceInRowPiecesOfTheGrain) {
    struct Case {
        GroupBox3 box;
        std::uint32_t grain;
        unsigned threads;
    };
    const Case cases[] = {
        {makeBox(0, 120, 0, 68, 0, 1), 1, 8},   // a trace grid
        {makeBox(3, 50, 10, 17, 0, 1), 8, 8},   // a band at an offset, rows ending in a short piece
        {makeBox(0, 5, 0, 3, 0, 4), 2, 3},      // pages
        {makeBox(0, 1, 0, 1, 0, 1), 1, 8},      // one group
        {makeBox(0, 300, 0, 2, 0, 1), 32, 1},   // the caller alone
        {makeBox(0, 7, 4, 4, 0, 1), 1, 8},      // empty
    };
    DispatchPool pool(8);
    for (const Case& c : cases) {
        const std::uint32_t w = c.box.end[0] - c.box.begin[0];
        const std::uint32_t h = c.box.end[1] > c.box.begin[1] ? c.box.end[1] - c.box.begin[1] : 0;
        const std::uint32_t d = c.box.end[2] - c.box.begin[2];
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(w) * h * d);
        std::atomic<bool> badPiece{false};
        ASSERT_TRUE(pool.tryRun(c.box, c.grain, c.threads, [&](const GroupBox3& b) {
            const bool oneRow = b.end[1] == b.begin[1] + 1 && b.end[2] == b.begin[2] + 1;
            const bool aligned = (b.begin[0] - c.box.begin[0]) % c.grain == 0 &&
                                 (b.end[0] == c.box.end[0] || (b.end[0] - c.box.begin[0]) % c.grain == 0);
            if (!oneRow || !aligned || b.end[0] <= b.begin[0]) badPiece = true;
            for (std::uint32_t z = b.begin[2]; z < b.end[2]; ++z)
                for (std::uint32_t y = b.begin[1]; y < b.end[1]; ++y)
                    for (std::uint32_t x = b.begin[0]; x < b.end[0]; ++x)
                        ++runs[((z - c.box.begin[2]) * h + (y - c.box.begin[1])) * w + (x - c.box.begin[0])];
        }));
        EXPECT_FALSE(badPiece) << "grain " << c.grain;
        for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "group " << i << ", grain " << c.grain;
    }
}

TEST(DispatchPool, RunsAsManyThreadsAtOnceAsAllowed) {
    DispatchPool pool(4);
    for (unsigned allowed : {1u, 2u, 4u, 6u}) {
        const int expected = static_cast<int>(std::min(allowed, 4u));
        Gate gate(expected);
        std::set<std::thread::id> ids;
        std::mutex idsMutex;
        ASSERT_TRUE(pool.tryRun(makeBox(0, 64, 0, 1, 0, 1), 1, allowed, [&](const GroupBox3&) {
            {
                std::lock_guard<std::mutex> lock(idsMutex);
                ids.insert(std::this_thread::get_id());
            }
            gate.enter();
        }));
        EXPECT_EQ(gate.peak(), expected) << "allowed " << allowed;
        EXPECT_LE(ids.size(), static_cast<std::size_t>(expected)) << "allowed " << allowed;
    }
}

TEST(DispatchPool, ABodysExceptionReachesTheCallerAndThePoolGoesOn) {
    DispatchPool pool(4);
    EXPECT_THROW(pool.tryRun(makeBox(0, 100, 0, 10, 0, 1), 1, 4,
                             [&](const GroupBox3& b) {
                                 if (b.begin[1] == 5 && b.begin[0] <= 50 && 50 < b.end[0]) throw std::runtime_error("group failed");
                             }),
                 std::runtime_error);
    std::atomic<int> groups{0};
    ASSERT_TRUE(pool.tryRun(makeBox(0, 100, 0, 10, 0, 1), 1, 4,
                            [&](const GroupBox3& b) { groups += static_cast<int>(b.end[0] - b.begin[0]); }));
    EXPECT_EQ(groups.load(), 1000);
}

TEST(DispatchPool, ASecondCallerMeanwhileIsSentElsewhere) {
    DispatchPool pool(2);
    std::atomic<bool> firstInside{false}, secondAnswered{false}, secondRan{false};
    bool secondResult = true;
    std::thread first([&] {
        pool.tryRun(makeBox(0, 1, 0, 1, 0, 1), 1, 2, [&](const GroupBox3&) {
            firstInside = true;
            firstInside.notify_all();
            secondAnswered.wait(false);
        });
    });
    firstInside.wait(false);
    secondResult = pool.tryRun(makeBox(0, 4, 0, 1, 0, 1), 1, 2, [&](const GroupBox3&) { secondRan = true; });
    secondAnswered = true;
    secondAnswered.notify_all();
    first.join();
    EXPECT_FALSE(secondResult);
    EXPECT_FALSE(secondRan);
}

// Runs that say another follows keep the threads awake between them; every group still runs
// once, and when the run said to follow does not come the threads go to sleep after a short
// while instead of spinning on.
TEST(DispatchPool, ThreadsWaitAwakeForARunThatFollowsOnlyForAWhile) {
    auto processorMs = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
    };
    DispatchPool pool(4);
    constexpr int kRuns = 50;
    for (int k = 0; k < kRuns; ++k) {
        std::vector<std::atomic<int>> runs(64 * 4);
        ASSERT_TRUE(pool.tryRun(makeBox(0, 64, 0, 4, 0, 1), 1, 4, [&](const GroupBox3& b) {
            for (std::uint32_t x = b.begin[0]; x < b.end[0]; ++x) ++runs[b.begin[1] * 64 + x];
        }, /*followed=*/true));
        for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "run " << k << " group " << i;
    }
    // The last run said one follows and none does: three threads spinning through the
    // 200 ms below would take 600 ms of processor time.
    const double before = processorMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(processorMs() - before, 60.0);
    // The pool goes on as before, and stops.
    std::atomic<int> groups{0};
    ASSERT_TRUE(pool.tryRun(makeBox(0, 100, 0, 1, 0, 1), 1, 4, [&](const GroupBox3& b) { groups += static_cast<int>(b.end[0] - b.begin[0]); }));
    EXPECT_EQ(groups.load(), 100);
}
