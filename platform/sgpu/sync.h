#pragma once
// Events (the stand-in for the waitable handles the program passes around) and
// fences: a monotonic 64-bit value with waiters.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/sgpu/device.h"

namespace sgpu {

class Event final : public Object {
public:
    // Auto-reset events wake one wait and clear themselves; manual-reset ones stay set.
    static Ref<Event> create(bool manualReset = false, bool initialState = false);
    void set();
    void reset();
    // kWaitObject0 when set within the time-out (milliseconds, kInfinite for none), else kWaitTimeout.
    std::uint32_t wait(std::uint32_t timeoutMs);
    bool isSet() const;

private:
    Event(bool manualReset, bool initialState) : manual_(manualReset), set_(initialState) {}
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool manual_;
    bool set_;
};

class Fence final : public DeviceChild {
public:
    // The highest value reached; UINT64_MAX once the device is removed.
    std::uint64_t getCompletedValue() const;
    // Sets the value from the CPU. A value below the current one is ignored:
    // a fence never moves backwards, so waiters already released stay released.
    HRESULT signal(std::uint64_t value);
    // Sets the event when the fence reaches the value (at once when it already has).
    // A null event blocks the caller until then.
    HRESULT setEventOnCompletion(std::uint64_t value, Event* event);

    // Internal: called when a queue reaches a signal, and on device removal.
    void advance(std::uint64_t value);
    void deviceRemoved();
    // Blocks until the fence reaches the value, the device is removed or stop() says so.
    void waitReached(std::uint64_t value, const std::function<bool()>& stop);

private:
    friend class Device;
    Fence(Device* device, std::uint64_t initial);
    ~Fence() override;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<std::uint64_t> value_;
    std::atomic<bool> removed_{false};
    struct Waiter {
        std::uint64_t value;
        Ref<Event> event;
    };
    std::vector<Waiter> waiters_;
};

} // namespace sgpu
