// Motion steps: a batch of live moves and deformations between two frames, closed by
// writing a motion region (start transforms, inverse current transforms and the deformed
// meshes' start positions) after the used vertex positions, so the frame can carry its
// history over the change.

#include <cmath>
#include <cstring>
#include <bit>
#include <map>
#include <set>

#include "gpu/gpu_result.h"
#include "renderer/renderer.h"

namespace {

constexpr std::uint64_t kUploadFloor = 64 * 1024;

std::array<float, 12> transformOf(const RaytracingInstanceDesc& d) {
    std::array<float, 12> m;
    std::memcpy(m.data(), d.transform, 48);
    return m;
}

bool sameTransform(const std::array<float, 12>& a, const std::array<float, 12>& b) {
    for (int k = 0; k < 12; ++k)
        if (!(a[k] == b[k])) return false;  // a NaN counts as different
    return true;
}

}  // namespace

std::array<float, 12> invertStepTransform(const std::array<float, 12>& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    std::array<float, 12> out{};
    if (!(std::fabs(det) >= 1e-30)) return out;
    const double r[9] = {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
                         (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
                         (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
    const double t[3] = {m[3], m[7], m[11]};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) out[4 * row + col] = static_cast<float>(r[3 * row + col]);
        out[4 * row + 3] = static_cast<float>(-(r[3 * row] * t[0] + r[3 * row + 1] * t[1] + r[3 * row + 2] * t[2]));
    }
    return out;
}

std::uint64_t Renderer::motionRegionBase() const { return live_.liveScene ? live_.liveScene->vertexCount : scene_.build.vertexCount; }

void Renderer::beginMotionStep() {
    if (!core_.tuning.liveHistory || live_.motionStep.finalRenderStarted || live_.motionStep.shutterMode || scene_.motion.motionStepOpen) return;
    scene_.motion.motionStepOpen = true;
    resetMotionStep();
}

void Renderer::resetMotionStep() {
    scene_.motion.startTransformsRecorded = true;  // the step is pending: moves record their start
    scene_.motion.stepStart.clear();
    if (live_.deform) {
        live_.deform->stepDeformed = false;
        for (auto& [mesh, entry] : live_.deform->entries) entry.stepped = false;
    }
}

void Renderer::endMotionStep() {
    if (!scene_.motion.motionStepOpen) return;
    scene_.motion.motionStepOpen = false;
    // Deformed meshes need the region as much as moved instances do: a step that only
    // deformed is closed too, so the frame never keeps its history over a stale region.
    if (!scene_.motion.stepStart.empty() || (live_.deform && live_.deform->stepDeformed)) closeMotionStep();
    else scene_.motion.startTransformsRecorded = false;
    live_.motionStep.stepEnded = true;
    live_.motionStep.secondEnd = true;
    live_.motionStep.endTime = std::chrono::steady_clock::now();
    live_.motionStep.stepFrames = 0;
}

void Renderer::closeMotionStep() {
    using sgpu::ResourceStates;
    if (!scene_.motion.startTransformsRecorded) return;
    scene_.motion.startTransformsRecorded = false;
    struct Record {
        std::uint32_t motionPosition = 0xFFFFFFFFu;
        std::uint32_t firstVertex = 0;
        std::array<float, 12> start{};
        std::array<float, 12> inverse{};
    };
    std::map<std::uint32_t, Record> records;
    const std::uint32_t instances = static_cast<std::uint32_t>(scene_.staticInstances.size());
    auto add = [&](std::uint32_t i, const std::array<float, 12>* start) {
        if (i >= instances || records.count(i)) return;
        const std::array<float, 12> current = transformOf(instanceDescFor(i));
        records.emplace(i, Record{0xFFFFFFFFu, 0, start ? *start : current, invertStepTransform(current)});
    };
    for (const auto& [i, start] : scene_.motion.stepStart) add(i, &start);
    std::vector<DeformEntry*> meshes;
    if (live_.deform)
        for (auto& [id, entry] : live_.deform->entries)
            if (entry.stepped) meshes.push_back(&entry);
    std::set<std::uint32_t> deformedInstances;
    for (DeformEntry* e : meshes)
        for (std::uint32_t i : e->instances) {
            add(i, nullptr);
            deformedInstances.insert(i);
        }
    scene_.motion.stepStart.clear();
    live_.motionStep.stepHadDeformation = !meshes.empty();
    if (live_.deform) live_.deform->stepDeformed = false;
    for (auto it = records.begin(); it != records.end();) {
        if (!deformedInstances.count(it->first) && sameTransform(it->second.start, transformOf(instanceDescFor(it->first))))
            it = records.erase(it);
        else
            ++it;
    }
    if (records.empty()) {
        live_.motionStep.regionActive = false;
        live_.motionStep.regionStart = 0;
        return;
    }
    const std::uint64_t e = motionRegionBase();
    std::uint64_t f = e + 9 * records.size() + 1;
    for (DeformEntry* m : meshes) {
        m->motionPosition = f;
        f += m->vertexCount;
    }
    if (f >= 0xFFFFFFFFull) {
        live_.motionStep.regionActive = false;
        live_.motionStep.regionStart = 0;
        return;
    }
    for (DeformEntry* m : meshes)
        for (std::uint32_t i : m->instances) {
            auto it = records.find(i);
            if (it == records.end()) continue;
            it->second.motionPosition = static_cast<std::uint32_t>(m->motionPosition);
            it->second.firstVertex = m->firstVertex;
        }
    std::vector<std::uint32_t> words;
    words.reserve(3 * (f - e));
    words.insert(words.end(), {static_cast<std::uint32_t>(records.size()), 0u, 0u});
    for (const auto& [i, r] : records) {
        words.insert(words.end(), {i, r.motionPosition, r.firstVertex});
        for (const float v : r.start) words.push_back(std::bit_cast<std::uint32_t>(v));
        for (const float v : r.inverse) words.push_back(std::bit_cast<std::uint32_t>(v));
    }
    for (DeformEntry* m : meshes)
        for (const float v : m->previousPositions) words.push_back(std::bit_cast<std::uint32_t>(v));
    const std::uint64_t bytes = words.size() * 4;

    resetCommandList();
    const std::uint64_t need = e * 12 + bytes;
    // A streamed scene's reserved buffer is as wide as 4 GB but holds only its committed
    // tiles: writes past them would land in no memory and be lost.
    bool streamed = false;
    const std::uint64_t committed = streamGeometryCapacity(scene_.vertexBuffer.get(), &streamed, 1);
    if ((streamed ? committed : scene_.vertexBuffer->getDesc().width) < need) {
        const std::uint64_t size = need + need / 8 + (1u << 20);
        ResourceRef grown = createBuffer(size, sgpu::HeapType::Default, ResourceStates::CopyDest, false, "vertex positions");
        transitionBarrier(scene_.vertexBuffer.get(), ResourceStates::NonPixelShaderResource, ResourceStates::CopySource);
        if (e) core_.list->copyBufferRegion(grown.get(), 0, scene_.vertexBuffer.get(), 0, e * 12);
        transitionBarrier(scene_.vertexBuffer.get(), ResourceStates::CopySource, ResourceStates::NonPixelShaderResource);
        transitionBarrier(grown.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
        core_.transient.push_back(std::move(scene_.vertexBuffer));
        scene_.vertexBuffer = std::move(grown);
        setLivePositionBytes(size);
        releaseStaleStreamGeometry();
    }
    if (!live_.deform) live_.deform = std::make_shared<DeformState>();
    ResourceRef& upload = live_.deform->motionUpload;
    if (!upload || upload->getDesc().width < bytes)
        upload = createBuffer(std::max(bytes, kUploadFloor), sgpu::HeapType::Upload, ResourceStates::GenericRead, false,
                              "motion region upload");
    void* mapped = nullptr;
    const sgpu::Range none{0, 0};
    gpu::throwIfFailed(upload->map(0, &none, &mapped), "Motion region upload");
    std::memcpy(mapped, words.data(), bytes);
    upload->unmap(0, nullptr);
    transitionBarrier(scene_.vertexBuffer.get(), ResourceStates::NonPixelShaderResource, ResourceStates::CopyDest);
    core_.list->copyBufferRegion(scene_.vertexBuffer.get(), e * 12, upload.get(), 0, bytes);
    transitionBarrier(scene_.vertexBuffer.get(), ResourceStates::CopyDest, ResourceStates::NonPixelShaderResource);
    submitAndWait();
    live_.motionStep.regionStart = static_cast<std::uint32_t>(e);
    live_.motionStep.regionActive = true;
}
