#include "renderer/scene_build/delta_surfaces.h"

#include <cstring>

#include "app/process/log_stream.h"
#include "kernels/path/bsdf_record.h"
#include "kernels/path/trace_layout.h"
#include "renderer/renderer.h"

namespace {

namespace rb = path::bsdf_record;
namespace tl = trace_layout;

// The smooth-lobe test of the kernels' material build (kernels/path/material.h,
// kernels/path/lobe_roughness.h): below this roughness a record's lobe is a delta lobe.
constexpr float kSmooth = 0.04f;

// Word `k` of the BSDF record of a row whose reflection word is `reflection`, as the
// kernels read it (0 past the table).
struct Record {
    const std::vector<std::uint32_t>& words;
    std::uint64_t first = 0;
    std::uint32_t flags = 0;
    Record(const std::vector<std::uint32_t>& w, std::uint32_t reflection) : words(w) {
        const std::uint32_t position = reflection >> 10;
        if (position == 0) return;
        first = std::uint64_t(position) * 4;
        flags = u(rb::word::kFlags);
    }
    std::uint32_t u(std::uint32_t k) const { return first + k < words.size() ? words[first + k] : 0u; }
    float f(std::uint32_t k) const {
        const std::uint32_t bits = u(k);
        float v;
        std::memcpy(&v, &bits, 4);
        return v < 0 ? 0.0f : v > 1 ? 1.0f : v;  // NaN stays NaN: neither smooth nor metal
    }
};

}  // namespace

bool faceMayBeDelta(const std::vector<std::uint32_t>& words, std::uint32_t row, std::uint32_t faceWord) {
    const std::uint64_t base = std::uint64_t(row) * tl::kRowWords;
    if (base + tl::kRowWords > words.size()) return false;
    const std::uint32_t reflection = words[base + tl::row::kReflectionFlags];
    const Record rec(words, reflection);
    // Glass refracts and reflects through delta lobes unless its record makes it rough.
    if (faceWord & tl::kFaceGlass) return !((rec.flags & rb::kRoughGlass) && rec.f(rb::word::kGlassRoughness) >= kSmooth);
    // A conductor: a metal face, or a record (or its lobe maps) of metalness 1.
    float metalness = (rec.flags & rb::kBase) ? rec.f(rb::word::kMetalness) : 0.0f;
    if (rec.flags & rb::kPartialMetal) metalness = rec.f(rb::word::kPartialMetalness);
    const bool metalFace = (faceWord & tl::kFaceMetal) != 0;
    if (!metalFace && !(metalness >= 1.0f) && !(rec.flags & rb::kLobeMaps)) return false;
    // Its reflection is smooth with the delta-mirror flag; by a record's roughness where a
    // record brings lobes or a metal face is not marked glossy; else unless marked glossy.
    const std::uint32_t flags = reflection & 0x3FFu;
    if (flags & tl::kReflectionDeltaMirror) return true;
    const bool recordLobes = (rec.flags & (rb::kBase | rb::kSpecular | rb::kPartialMetal)) != 0;
    if (recordLobes || (metalFace && !(flags & tl::kReflectionGlossy)))
        return (rec.flags & rb::kBase) && rec.f(rb::word::kRoughness) < kSmooth;
    return !(flags & tl::kReflectionGlossy);
}

bool sceneHasDeltaSurfaces(const std::vector<std::uint32_t>& faceRecords, const std::vector<std::uint32_t>& words) {
    // Each row answers once for each kind of face (plain, metal, glass).
    const std::size_t rows = words.size() / tl::kRowWords;
    std::vector<std::uint8_t> answer(rows * 3, 2);  // 2: not asked yet
    for (std::size_t k = 3; k < faceRecords.size(); k += 4) {
        const std::uint32_t w = faceRecords[k], row = w & tl::kLayerMask;
        if (row >= rows) continue;
        const std::uint32_t kind = (w & tl::kFaceGlass) ? 2 : (w & tl::kFaceMetal) ? 1 : 0;
        std::uint8_t& a = answer[row * 3 + kind];
        if (a == 2) a = faceMayBeDelta(words, row, w) ? 1 : 0;
        if (a == 1) return true;
    }
    return false;
}

void Renderer::setDeltaKernelHeld(bool held) {
    if (held == frame_.deltaHeld) return;
    frame_.deltaHeld = held;
    // With the denoiser on, its secondary pass follows at once (the kernel families follow
    // their keys at their next request).
    if (!passes_.nrd) return;
    if (held) {
        passes_.nrdSecondary = loadKernel(core_.kernelFolder / (frame_.shadow ? "ray-delta-shadow.dxil" : "ray-delta.dxil"));
        passes_.nrdLinearHistory = createBuffer(std::uint64_t(core_.width) * core_.height * 16, sgpu::HeapType::Default,
                                                sgpu::ResourceStates::UnorderedAccess, true);
    } else {
        passes_.nrdSecondary.reset();
        passes_.nrdLinearHistory.reset();
    }
}

void Renderer::noteDeltaSurfaces(const Asset& scene) {
    const bool needed = sceneHasDeltaSurfaces(scene.faceRecords, scene_.build.materialWords[1]);
    if (needed != frame_.deltaHeld)
        log_stream::writeLine(std::string("KERNEL delta=") + (needed ? "on" : "off") +
                              (needed ? " (the scene has smooth metal or smooth glass)" : ""));
    setDeltaKernelHeld(needed);
}
