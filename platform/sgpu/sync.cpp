/*
 * Implements events that threads block on and fences whose value only rises. Advancing a fence
 * wakes threads blocked on cv_ and sets the events registered for values now reached. Device
 * removal counts as reaching every value, so no waiter is left hanging.
 */
#include "platform/sgpu/sync.h"

#include <chrono>
#include <limits>

namespace sgpu {

Ref<Event> Event::create(bool manualReset, bool initialState) {
    return Ref<Event>::adopt(new Event(manualReset, initialState));
}

void Event::set() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = true;
    // An auto-reset event lets one waiter through per set, so waking one is enough. With nobody
    // waiting, set_ stays true for the next wait.
    if (manual_) cv_.notify_all();
    else cv_.notify_one();
}

void Event::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    set_ = false;
}

bool Event::isSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_;
}

std::uint32_t Event::wait(std::uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [this] { return set_; };
    if (timeoutMs == kInfinite) cv_.wait(lock, ready);
    else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) return kWaitTimeout;
    if (!manual_) set_ = false;
    return kWaitObject0;
}

Fence::Fence(Device* device, std::uint64_t initial) : DeviceChild(device), value_(initial) {
    device->registerFence(this);
    // A fence made on a removed device starts out completed.
    if (failed(device->getDeviceRemovedReason())) deviceRemoved();
}

Fence::~Fence() { device_->unregisterFence(this); }

std::uint64_t Fence::getCompletedValue() const {
    // The largest value makes any comparison against a target pass.
    if (removed_.load(std::memory_order_acquire)) return std::numeric_limits<std::uint64_t>::max();
    return value_.load(std::memory_order_acquire);
}

HRESULT Fence::signal(std::uint64_t value) {
    if (HRESULT r = device_->failIfRemoved("Fence::signal"); failed(r)) return r;
    advance(value);
    return hr::Ok;
}

void Fence::advance(std::uint64_t value) {
    // Events are collected under the lock but set after it is released. With waiters for 6 and 9,
    // advance(7) fires the first and keeps the second.
    std::vector<Ref<Event>> fire;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (value <= value_.load()) return; // never backwards
        value_.store(value, std::memory_order_release);
        for (auto it = waiters_.begin(); it != waiters_.end();) {
            if (it->value <= value) {
                fire.push_back(std::move(it->event));
                it = waiters_.erase(it);
            } else {
                ++it;
            }
        }
        cv_.notify_all();
    }
    for (auto& e : fire)
        if (e) e->set();
}

void Fence::deviceRemoved() {
    std::vector<Waiter> fire;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        removed_.store(true, std::memory_order_release);
        fire.swap(waiters_);
        cv_.notify_all();
    }
    for (auto& w : fire)
        if (w.event) w.event->set();
}

void Fence::waitReached(std::uint64_t value, const std::function<bool()>& stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Wakes every 20 ms because stop() and removalStarted() can change without a notify on cv_.
    // Returning does not prove the value was reached.
    while (!removed_.load() && value_.load() < value && !stop() && !device_->removalStarted())
        cv_.wait_for(lock, std::chrono::milliseconds(20));
}

HRESULT Fence::setEventOnCompletion(std::uint64_t value, Event* event) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Tested under the lock that also covers the push_back below, so an advance cannot slip
    // between them and be missed.
    if (removed_ || value_.load() >= value) {
        lock.unlock();
        if (event) event->set();
        return hr::Ok;
    }
    // A null event blocks the caller until the value is reached or the device is removed.
    if (!event) {
        cv_.wait(lock, [&] { return removed_.load() || value_.load() >= value; });
        return hr::Ok;
    }
    waiters_.push_back({value, Ref<Event>::share(event)});
    return hr::Ok;
}

} // namespace sgpu
