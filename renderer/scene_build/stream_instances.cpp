// Streamed instances: appended in order and replaced in place; an instance whose mesh has
// arrived points at its bottom level, one whose mesh is missing waits (invisible, no
// structure) until the mesh batch binds it. Moving instances stay invisible to rays.

#include <stdexcept>
#include <string>

#include "renderer/renderer.h"
#include "renderer/scene_build/stream_ops.h"
#include "renderer/scene_build/stream_sizing.h"

namespace {

// The descriptor of instance `index` and its mesh, or a parked one (mask 0, no structure).
struct Placed {
    RaytracingInstanceDesc desc{};
    // Stays 0 while unbound, which is also a real mesh index, so `bound` has to be read first.
    std::uint32_t mesh = 0;
    bool bound = false;
};

// Works out a descriptor without changing the stream; parking and bookkeeping are left to the
// callers. A model counts as arrived once meshOfModel knows it, and its entry in `blas` must be
// built by then, as the address is taken here.
Placed place(const StreamSceneState& s, const std::vector<ResourceRef>& blas, std::uint32_t index,
             const StreamInstance& instance) {
    Placed p;
    // The 12 floats come row by row, four to a row, so element 7 lands in row 1, column 3.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) p.desc.transform[r][c] = instance.transform[4 * r + c];
    std::uint32_t mask = 0;
    const auto found = s.meshOfModel.find(instance.model);
    if (found != s.meshOfModel.end()) {
        p.mesh = found->second;
        p.bound = true;
        p.desc.accelerationStructure = blas[p.mesh]->getGPUVirtualAddress();
        // A moving instance is bound like a still one but gets mask 0, so rays skip it.
        mask = instance.moving ? 0u : instance.mask;
    }
    // The index fills the low 24 bits and the mask the top 8: instance 7 with mask 0xFF gives
    // 0xFF000007.
    p.desc.idAndMask = (index & 0xFFFFFFu) | (mask << 24);
    return p;
}

}  // namespace

// `first` must equal the number of instances held, so a skipped or repeated run is refused before
// anything is stored.
void Renderer::appendStreamInstances(std::uint32_t first, std::span<const StreamInstance> instances) {
    // 1-3.
    StreamSceneState& s = StreamSceneOps::begunState(*this);
    const std::uint32_t count = static_cast<std::uint32_t>(scene_.staticInstances.size());
    if (first != count)
        throw std::runtime_error("Stream instances out of order (first " + std::to_string(first) + ", expected " +
                                 std::to_string(count) + ")");
    // Added in 64 bits so that the sum cannot wrap. At the limit of 0x1000000 instances the last
    // index is 0xFFFFFF, the largest the 24-bit field can hold.
    if (std::uint64_t(count) + instances.size() > stream_sizing::kInstanceLimit)
        throw std::runtime_error("This scene has more instances than the graphics API allows");
    // 4.
    if (instances.empty()) return;
    const std::size_t total = count + instances.size();
    // Reserving just the total would reallocate on nearly every small run, so capacity grows by at
    // least half: with 1000 held at capacity 1000, 10 more reserve 1500.
    if (scene_.staticInstances.capacity() < total) {
        const std::size_t grown = std::max(total, scene_.staticInstances.capacity() + scene_.staticInstances.capacity() / 2);
        scene_.staticInstances.reserve(grown);
        scene_.instanceMesh.reserve(grown);
        s.modelOfInstance.reserve(grown);
    }
    // 5.
    for (std::size_t k = 0; k < instances.size(); ++k) {
        const std::uint32_t i = count + static_cast<std::uint32_t>(k);
        const StreamInstance& instance = instances[k];
        const Placed p = place(s, scene_.blas, i, instance);
        if (!p.bound) {
            // Parked by model, so that the batch bringing this model finds its waiting instances
            // with one lookup.
            s.parked[instance.model].push_back(i);
            s.waiting += 1;
        }
        // These arrays share the instance number as index, so they must grow together, one entry
        // per instance.
        scene_.staticInstances.push_back(p.desc);
        scene_.instanceMesh.push_back(p.mesh);
        scene_.build.instanceFlags.push_back(0);
        s.modelOfInstance.push_back(instance.model);
        s.instanceMask.push_back(instance.mask);
        s.instanceMoving.push_back(instance.moving ? 1 : 0);
        s.instanceBound.push_back(p.bound ? 1 : 0);
    }
    // 6.
    s.commitNeeded = s.instanceMeshesDirty = true;
    StreamSceneOps::refreshStats(*this);
}

void Renderer::replaceStreamInstance(std::uint32_t index, const StreamInstance& instance) {
    // 1.
    StreamSceneState& s = StreamSceneOps::begunState(*this);
    if (index >= scene_.staticInstances.size())
        throw std::runtime_error("Stream instance " + std::to_string(index) + " replaced before it was sent");
    // 2. A parked instance leaves its model's list.
    if (!s.instanceBound[index]) {
        // Looks under the model the instance had until now, so this must run before
        // modelOfInstance is overwritten below.
        const auto parked = s.parked.find(s.modelOfInstance[index]);
        if (parked != s.parked.end()) {
            std::erase(parked->second, index);
            if (parked->second.empty()) s.parked.erase(parked);
        }
        if (s.waiting > 0) s.waiting -= 1;
    }
    // 3-4.
    const Placed p = place(s, scene_.blas, index, instance);
    if (!p.bound) {
        s.parked[instance.model].push_back(index);
        s.waiting += 1;
    }
    scene_.staticInstances[index] = p.desc;
    scene_.instanceMesh[index] = p.mesh;
    s.modelOfInstance[index] = instance.model;
    s.instanceMask[index] = instance.mask;
    s.instanceMoving[index] = instance.moving ? 1 : 0;
    s.instanceBound[index] = p.bound ? 1 : 0;
    s.commitNeeded = s.instanceMeshesDirty = true;
    StreamSceneOps::refreshStats(*this);
}

// Indices come in ascending order. Without a stream the result is empty, where the append and
// replace calls throw.
std::vector<std::uint32_t> Renderer::movingStreamInstances() const {
    std::vector<std::uint32_t> moving;
    if (!stream_.state) return moving;
    for (std::size_t i = 0; i < stream_.state->instanceMoving.size(); ++i)
        if (stream_.state->instanceMoving[i]) moving.push_back(static_cast<std::uint32_t>(i));
    return moving;
}
