// The OIDN prestart thread's body on a recording device, the guarded step worker and the
// wait for a step with its deadline.
#include "denoise/oidn_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "app/process/log_stream.h"
#include "support/log_capture.h"

namespace {

struct Recorder {
    bool device = false;
    bool createFails = false;
    int filterRuns = 0;
    int lastWidth = 0;
    bool lastGuides = false;
    OidnDevice ops() {
        OidnDevice d;
        d.hasDevice = [this] { return device; };
        d.createDevice = [this](bool, std::string& error) {
            if (createFails) {
                error = "no device\nforged";
                return false;
            }
            return device = true;
        };
        d.description = [] { return std::string("CPU (test)"); };
        d.runFilter = [this](const std::vector<float>& colour, const float* albedo, const float*, int w, int h,
                             std::vector<float>& out, double& setupMs, std::string&) {
            ++filterRuns;
            lastWidth = w;
            lastGuides = albedo != nullptr;
            out.assign(colour.size(), 0.0f);
            setupMs = 1.4;
            return colour.size() == static_cast<std::size_t>(w) * h * 4;
        };
        return d;
    }
};

using LogCapture = test_support::LogCapture;

}  // namespace

TEST(OidnPrestart, WarmsTheDeviceWithOneFilterOfTheRequestedSize) {
    Recorder r;
    LogCapture log;
    OidnPrestart state;
    std::thread worker([&] { oidnPrestartThread(state, r.ops(), true); });
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.requested = true;
        state.width = 32;
        state.height = 8;
        state.guides = true;
        state.condition.notify_all();
    }
    worker.join();
    EXPECT_TRUE(state.done);
    EXPECT_EQ(r.filterRuns, 1);
    EXPECT_EQ(r.lastWidth, 32);
    EXPECT_TRUE(r.lastGuides);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0].rfind("OIDN PRESTART device ready CPU (test) init_ms=", 0), 0u);
    EXPECT_EQ(log.lines()[1].rfind("OIDN PRESTART ready 32x8 guides=1 setup_ms=1 total_ms=", 0), 0u) << log.lines()[1];
}

TEST(OidnPrestart, NoFilterWithoutASizeACancelOrADevice) {
    struct Case {
        bool cancel;
        int width;
        bool createFails;
    };
    for (const Case c : {Case{true, 32, false}, Case{false, 0, false}, Case{false, 32, true}}) {
        Recorder r;
        r.createFails = c.createFails;
        LogCapture log;
        OidnPrestart state;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.cancelled = c.cancel;
            state.requested = !c.cancel;
            state.width = c.width;
            state.height = c.width;
        }
        oidnPrestartThread(state, r.ops(), false, std::chrono::milliseconds(0));
        EXPECT_TRUE(state.done);
        EXPECT_EQ(r.filterRuns, 0);
        ASSERT_EQ(log.lines().size(), 1u);
        if (c.createFails) {
            EXPECT_EQ(log.lines()[0].rfind("OIDN PRESTART device failed: no device\\nforged init_ms=", 0), 0u);
        }
    }
}

TEST(GuardedStep, ResultsMessagesAndExceptions) {
    struct Case {
        std::function<bool(std::string&)> step;
        bool ok;
        const char* message;
    };
    const Case cases[] = {
        {[](std::string& m) { m = "filter failed"; return false; }, false, "filter failed"},
        {[](std::string& m) -> bool { m = "first"; throw std::runtime_error("thrown"); }, false, "thrown"},
        {[](std::string&) { return true; }, true, ""},
        {nullptr, false, "bad_function_call"},
    };
    for (const Case& c : cases) {
        auto state = std::make_shared<OidnStepState>();
        std::thread worker([state, step = c.step] { guardedStepWorker(state, step); });
        std::unique_lock<std::mutex> lock(state->mutex);
        EXPECT_TRUE(waitForOidnStep(state->condition, lock, 30, *state));
        lock.unlock();
        worker.join();
        EXPECT_EQ(state->ok, c.ok);
        EXPECT_EQ(state->message, c.message);
    }
}

TEST(GuardedStep, TheWaitEndsAtItsDeadlineAndAtOnceWithoutOne) {
    OidnStepState state;
    std::unique_lock<std::mutex> lock(state.mutex);
    for (double seconds : {0.0, -1.0, static_cast<double>(NAN)}) EXPECT_FALSE(waitForOidnStep(state.condition, lock, seconds, state));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(waitForOidnStep(state.condition, lock, 0.02, state));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
    state.done = true;
    EXPECT_TRUE(waitForOidnStep(state.condition, lock, 0, state));
}
