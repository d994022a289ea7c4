#pragma once
// The process-wide pool of (render queue, present queue) pairs that renderers return at
// a healthy end and the next renderer on the same device takes, and the upscale queue.

#include <mutex>
#include <vector>

#include "platform/sgpu/sgpu.h"

namespace gpu {

struct QueuePair {
    sgpu::Ref<sgpu::CommandQueue> render;
    sgpu::Ref<sgpu::CommandQueue> present;
};

class QueueRegistry {
public:
    static constexpr std::size_t kMaxPairs = 4;

    // Drops pooled pairs of other devices; takes the most recently returned pair of this one.
    bool take(sgpu::Device* device, QueuePair* pair);
    // Pools the pair when its device is healthy and fewer than four are held; else releases it.
    void giveBack(QueuePair pair);
    // The upscale queue of the device (created on first request, replaced for another device).
    sgpu::Ref<sgpu::CommandQueue> upscaleQueue(sgpu::Device* device);
    // Releases every pooled pair and the upscale queue.
    void clear();
    std::size_t pooledPairs() const;

private:
    mutable std::mutex mutex_;
    std::vector<QueuePair> pairs_;
    sgpu::Ref<sgpu::CommandQueue> upscale_;
};

QueueRegistry& queueRegistry();
bool belongsToDevice(const sgpu::DeviceChild* child, const sgpu::Device* device);

}  // namespace gpu
