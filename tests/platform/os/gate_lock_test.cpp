// The start gate's lock: a shared hold makes the gate held for every prober, and probers never
// see one another's instant probe as a hold.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/os/gate_lock.h"
#include "support/process_driver.h"

TEST(GateLock, HoldsAreSeenAndProbesNeverSeeEachOther) {
    const std::filesystem::path lock = std::filesystem::path(test_support::freshFolder("gate-lock")) / "gate.lock";
    EXPECT_FALSE(os_locks::isGateHeld(lock));  // never created
    {
        os_locks::GateHold hold;
        ASSERT_TRUE(hold.take(lock));
        EXPECT_TRUE(os_locks::isGateHeld(lock));
    }
    EXPECT_FALSE(os_locks::isGateHeld(lock));
    // Four threads probing a free gate at once: none may report it held.
    std::atomic<int> heldSeen{0};
    std::vector<std::thread> probers;
    for (int t = 0; t < 4; ++t)
        probers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                if (os_locks::isGateHeld(lock)) ++heldSeen;
        });
    for (std::thread& t : probers) t.join();
    EXPECT_EQ(heldSeen.load(), 0);
}
