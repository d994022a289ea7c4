/*
 * Pools queue pairs for reuse between renderers and holds one upscale queue, all behind a single
 * mutex.
 */
#include "gpu/queue_registry.h"

#include "gpu/gpu_result.h"

namespace gpu {

QueueRegistry& queueRegistry() {
    static QueueRegistry* registry = new QueueRegistry;
    return *registry;
}

bool belongsToDevice(const sgpu::DeviceChild* child, const sgpu::Device* device) {
    return child && device && child->device() == device;
}

bool QueueRegistry::take(sgpu::Device* device, QueuePair* pair) {
    // Declared before the lock, so the pairs of other devices are released after the mutex is
    // unlocked.
    std::vector<QueuePair> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<QueuePair> kept;
    // The order of the kept pairs is preserved, so the back is still the one returned last.
    for (QueuePair& p : pairs_) (belongsToDevice(p.render.get(), device) ? kept : dropped).push_back(std::move(p));
    pairs_ = std::move(kept);
    if (pairs_.empty()) return false;
    *pair = std::move(pairs_.back());
    pairs_.pop_back();
    return true;
}

void QueueRegistry::giveBack(QueuePair pair) {
    if (!pair.render || !pair.present) return;
    sgpu::Device* device = pair.render->device();
    if (!device || device->getDeviceRemovedReason() != sgpu::hr::Ok) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // When the pool is full, the by-value parameter releases its queues as the call ends.
    if (pairs_.size() < kMaxPairs) pairs_.push_back(std::move(pair));
}

sgpu::Ref<sgpu::CommandQueue> QueueRegistry::upscaleQueue(sgpu::Device* device) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (upscale_ && belongsToDevice(upscale_.get(), device)) return upscale_;
    // Dropped before creation, so if creating the new queue throws, the registry holds none and
    // the next call tries again.
    upscale_.reset();
    sgpu::CommandQueueDesc desc;
    sgpu::Ref<sgpu::CommandQueue> queue;
    throwIfFailed(device->createCommandQueue(desc, queue.put()), "Upscale queue");
    setDebugName(queue.get(), "Halcyte upscale queue");
    upscale_ = queue;
    return upscale_;
}

void QueueRegistry::clear() {
    // Swapped out under the lock and released after the inner scope, so queue destruction does not
    // run with the mutex held.
    std::vector<QueuePair> released;
    sgpu::Ref<sgpu::CommandQueue> upscale;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released.swap(pairs_);
        upscale = std::move(upscale_);
        upscale_.reset();
    }
}

std::size_t QueueRegistry::pooledPairs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pairs_.size();
}

}  // namespace gpu
