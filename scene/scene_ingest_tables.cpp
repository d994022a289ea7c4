/*
 * One mutex guards both the store pointer and the list of placed instances. Readers leave with a
 * shared reference or a copy, so what they hold stays usable after setStore swaps the store or
 * placeInstance grows the list.
 */
#include "scene/scene_ingest_tables.h"

#include <algorithm>

namespace scene_ingest {

std::shared_ptr<const MeshStore> Server::sharedStore() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return store_;
}

std::vector<PlacedInstance> Server::placedInstances(std::size_t first, std::size_t maximum) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (first >= placed_.size()) return {};
    // With 10 placed, first 8 and maximum 5 give min(5, 2) = 2; the return above keeps the
    // subtraction from wrapping.
    const std::size_t count = std::min(maximum, placed_.size() - first);
    return std::vector<PlacedInstance>(placed_.begin() + static_cast<std::ptrdiff_t>(first),
                                       placed_.begin() + static_cast<std::ptrdiff_t>(first + count));
}

void Server::setStore(std::shared_ptr<const MeshStore> store) {
    std::lock_guard<std::mutex> lock(mutex_);
    store_ = std::move(store);
}

void Server::placeInstance(const PlacedInstance& instance) {
    std::lock_guard<std::mutex> lock(mutex_);
    placed_.push_back(instance);
}

}  // namespace scene_ingest
