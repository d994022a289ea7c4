#pragma once
// The real-time denoiser's inputs as the trace kernels write them (the split and the
// records of kernels/frame/denoiser_contract.h). The path tracer tells it, per lane, what it
// meets at the first surface, the next-event light found there, the lobe it sampled there and
// the second hit's distance; at the end of the path it writes the pixel's inputs, its part of
// the linear image, its primary sun records and its resolved-history fields. Off unless the
// frame's denoiser mode asks for the inputs: every call is then one branch.
//
// In the delta pass (the frame's secondary pass) the same paths are traced again: a pixel
// whose first surface is a delta surface (a smooth mirror or smooth glass, no other lobe)
// has its whole sample go to the linear image, its denoiser radiance to zero with the
// reflection's hit distance kept, and its factors to zero, so that the compose kernel shows
// the reflection as traced, not filtered; every other pixel keeps what the trace wrote. The
// path tracer itself is the same in both passes, and the delta pass's own code stays out of
// line. Header only.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/frame/denoiser_contract.h"
#include "kernels/path/frame_setup.h"
#include "kernels/path/material.h"
#include "kernels/path/surface.h"
#include "kernels/shading/vec.h"
#include "platform/sgpu/kernel_support.h"

namespace path {

class DenoiserInputs {
public:
    static constexpr std::uint32_t kLanes = 64;
    bool on = false;

    void open(const Frame& f) {
        frame_ = &f;
        on = f.denoiserInputs != nullptr;
    }

    // A lane starts the path of `pixel`: the records its end rewrites are fetched meanwhile.
    void reset(std::uint32_t i, std::uint64_t pixel) {
        const Frame& f = *frame_;
        const std::uint64_t pixels = static_cast<std::uint64_t>(f.width) * f.height;
        if (f.resolvedHistory && f.resolvedHistory->data)
            __builtin_prefetch(f.resolvedHistory->data +
                                   (denoiser_contract::bankOffset(f.constants.frameIndex, pixels) + pixel) * sizeof(denoiser_contract::ResolvedRecord), 1);
        if (f.primarySun && f.primarySun->data)
            __builtin_prefetch(f.primarySun->data + pixel * sizeof(denoiser_contract::PrimarySunRecord), 1);
        surface_[i] = false;
        specularLobe_[i] = false;
        emitted_[i] = diffuse_[i] = specular_[i] = sun_[i] = V3{};
        sunSampled_[i] = false;
        hitDistance_[i] = 0;
    }

    // The first surface, after the light it emits towards the camera was gathered:
    // `gathered` is all the lane holds so far. ns and ng face the camera. False when the path
    // ends here: in the delta pass at a surface that is not a delta surface, whose pixel
    // keeps what the trace wrote.
    bool primary(std::uint32_t i, const Surface& s, const Material& m, V3 ns, V3 ng, V3 gathered) {
        const frame_contract::FrameConstants& c = frame_->constants;
        surface_[i] = true;
        emitted_[i] = gathered;
        position_[i] = s.position;
        normal_[i] = ns;
        geometric_[i] = ng;
        instance_[i] = s.instance;
        const shading::Bsdf& b = m.bsdf;
        using namespace denoiser_contract;
        materialClass_[i] = m.emissive                              ? kClassEmissive
                            : b.model == shading::kModelGlass        ? kClassGlass
                            : b.model == shading::kModelConductor    ? kClassMetal
                            : b.model == shading::kModelLayered || b.coat > 0 ? kClassGlossy
                                                                      : kClassDiffuse;
        roughness_[i] = b.model == shading::kModelDiffuse ? 1.0f : shading::clamp01(b.roughness);
        diffuseFactor_[i] = floorFactor(m.diffuseFilter);
        V3 specular = m.reflectionFilter;
        if (b.model == shading::kModelGlass)
            specular = V3{shading::maxOf(specular.x, m.refractionFilter.x), shading::maxOf(specular.y, m.refractionFilter.y),
                          shading::maxOf(specular.z, m.refractionFilter.z)};
        specularFactor_[i] = floorFactor(specular);
        viewZ_[i] = -shading::dot(s.position - shading::load3(c.camera.eye), shading::load3(c.camera.forward));
        motion_[i] = s.instance == c.movingInstance ? shading::load3(c.movingDelta) : V3{};
        if (c.flags & frame_contract::kDeltaPass) [[unlikely]]
            return noteDeltaSurface(i, m);
        return true;
    }
    // Which lobe the first surface sampled; later light follows it.
    void lobe(std::uint32_t i, bool diffuse) { specularLobe_[i] = !diffuse; }
    // Next-event light found at the first surface (its glossy part included), as it arrives.
    void nextEvent(std::uint32_t i, V3 contribution, V3 glossy, bool sun) {
        diffuse_[i] += contribution - glossy;
        specular_[i] += glossy;
        if (sun) {
            sun_[i] += contribution;
            sunSampled_[i] = true;
        }
    }
    void secondHit(std::uint32_t i, float distance) { hitDistance_[i] = std::isfinite(distance) ? distance : 0.0f; }
    // The delta pass: whether the first surface scatters through delta lobes alone.
    __attribute__((noinline, cold)) bool noteDeltaSurface(std::uint32_t i, const Material& m) {
        const shading::Bsdf& b = m.bsdf;
        delta_[i] = !b.hasNonDelta() && !(b.alpha > 0) && shading::isBlack(m.translucency);
        return delta_[i];
    }
    // The delta pass traces a pixel again only where this frame's trace, which wrote the
    // pixel's record of the resolved history just before, met a surface that may be a
    // delta surface: a pixel without a surface (or with a sample that was not finite) and a
    // diffuse one keep what the trace wrote, as the pass would leave them, without a path.
    __attribute__((noinline, cold)) bool deltaCandidate(std::uint64_t pixel) const {
        using namespace denoiser_contract;
        const Frame& f = *frame_;
        const std::uint64_t record = bankOffset(f.constants.frameIndex, static_cast<std::uint64_t>(f.width) * f.height) + pixel;
        if (record >= sgpu_kernel::elementCount<ResolvedRecord>(f.resolvedHistory)) return true;
        std::uint32_t materialClass;
        std::memcpy(&materialClass, f.resolvedHistory->data + record * sizeof(ResolvedRecord) + offsetof(ResolvedRecord, materialClass),
                    sizeof materialClass);
        return materialClass != kClassNone && materialClass != kClassDiffuse;
    }
    // The delta pass's end of a path: a delta pixel's sample shown as traced (see above);
    // every other pixel, and a sample that is not finite, keeps what the trace wrote.
    __attribute__((noinline, cold)) bool writeDelta(std::uint32_t i, std::uint64_t pixel, V3 total) const {
        using namespace denoiser_contract;
        if (!surface_[i] || !delta_[i]) return true;
        if (!shading::isFinite(total)) return false;
        const Frame& f = *frame_;
        const auto pixel32 = static_cast<std::uint32_t>(pixel);
        const std::uint32_t y = pixel32 / f.width, x = pixel32 - y * f.width;
        const SgpuView* in = f.denoiserInputs;
        auto put = [&](std::uint32_t slot, float a) {
            const float v[4] = {0.0f, 0.0f, 0.0f, a};
            if (!sgpu_kernel::storeTexel(&in[slot], x, y, 0, v)) f.host->store(&in[slot], x, y, 0, v);
        };
        put(kDiffuse, 0.0f);
        put(kSpecular, hitDistance_[i]);
        put(kDiffuseFactor, 1.0f);
        put(kSpecularFactor, 1.0f);
        sgpu_kernel::store(f.linear, pixel, frame_contract::LinearPixel{{total.x, total.y, total.z, 1.0f}});
        return true;
    }

    // Writes the pixel's inputs from the path's whole sample; false (and zeros) when the
    // sample is not finite.
    bool write(std::uint32_t i, std::uint64_t pixel, V3 total) {
        if (frame_->constants.flags & frame_contract::kDeltaPass) [[unlikely]]
            return writeDelta(i, pixel, total);
        using namespace denoiser_contract;
        const Frame& f = *frame_;
        // Pixels of a frame fit 32 bits; their division is the quicker one.
        const auto pixel32 = static_cast<std::uint32_t>(pixel);
        const std::uint32_t y = pixel32 / f.width, x = pixel32 - y * f.width;
        const bool finite = shading::isFinite(total);
        const bool surface = surface_[i] && finite;
        V3 shown = finite ? total : V3{}, diffuse, specular;
        if (surface) {
            shown = emitted_[i];
            // What came after the next-event light follows the sampled lobe.
            const V3 rest = total - emitted_[i] - diffuse_[i] - specular_[i];
            diffuse = diffuse_[i] + (specularLobe_[i] ? V3{} : rest);
            specular = specular_[i] + (specularLobe_[i] ? rest : V3{});
        }
        const SgpuView* in = f.denoiserInputs;
        auto put = [&](std::uint32_t slot, float r, float g, float b, float a) {
            const float v[4] = {r, g, b, a};
            if (!sgpu_kernel::storeTexel(&in[slot], x, y, 0, v)) f.host->store(&in[slot], x, y, 0, v);
        };
        auto putDemodulated = [&](std::uint32_t slot, V3 radiance, V3 factor) {
            const V3 d = surface ? V3{radiance.x / factor.x, radiance.y / factor.y, radiance.z / factor.z} : V3{};
            put(slot, bounded(d.x), bounded(d.y), bounded(d.z), surface ? hitDistance_[i] : 0.0f);
        };
        const V3 df = surface ? diffuseFactor_[i] : shading::splat(1.0f);
        const V3 sf = surface ? specularFactor_[i] : shading::splat(1.0f);
        putDemodulated(kDiffuse, diffuse, df);
        putDemodulated(kSpecular, specular, sf);
        put(kDiffuseFactor, df.x, df.y, df.z, 1.0f);
        put(kSpecularFactor, sf.x, sf.y, sf.z, 1.0f);
        const V3 mv = surface ? motion_[i] : V3{};
        put(kMotion, mv.x, mv.y, mv.z, 0.0f);
        float octahedral[2] = {0.5f, 0.5f};
        if (surface) {
            const float n[3] = {normal_[i].x, normal_[i].y, normal_[i].z};
            encodeOctahedral(n, octahedral);
        }
        put(kNormalRoughness, octahedral[0], octahedral[1], surface ? roughness_[i] : 1.0f, 0.0f);
        put(kViewZ, surface ? viewZ_[i] : kBackgroundViewZ, 0.0f, 0.0f, 0.0f);
        sgpu_kernel::store(f.linear, pixel, frame_contract::LinearPixel{{shown.x, shown.y, shown.z, 1.0f}});

        // The primary sun records: this sample's and their running mean. Each record is
        // written whole from registers; only the mean is read.
        const V3 current = surface ? sun_[i] : V3{};
        const float now[4] = {current.x, current.y, current.z, surface && sunSampled_[i] ? 1.0f : 0.0f};
        if (pixel < sgpu_kernel::elementCount<PrimarySunRecord>(f.primarySun)) {
            std::uint8_t* at = f.primarySun->data + pixel * sizeof(PrimarySunRecord);
            PrimarySunRecord sun;
            std::memcpy(sun.progressive, at + offsetof(PrimarySunRecord, progressive), sizeof sun.progressive);
            for (int k = 0; k < 4; ++k) {
                sun.current[k] = now[k];
                sun.progressive[k] = f.blend >= 1.0f ? now[k] : sun.progressive[k] + (now[k] - sun.progressive[k]) * f.blend;
            }
            std::memcpy(at, &sun, sizeof sun);
        }

        // This frame's bank of the resolved history: what the compose kernel reprojects. The
        // resolved colour and its history length are the compose kernel's to write, so the
        // fields from the position on are written and those two left as they are.
        const std::uint64_t pixels = static_cast<std::uint64_t>(f.width) * f.height;
        const std::uint64_t record = bankOffset(f.constants.frameIndex, pixels) + pixel;
        if (record < sgpu_kernel::elementCount<ResolvedRecord>(f.resolvedHistory)) {
            ResolvedRecord r{};  // reason 0
            if (surface) {
                r.position[0] = position_[i].x, r.position[1] = position_[i].y, r.position[2] = position_[i].z;
                r.instance = instance_[i];
                r.normal[0] = geometric_[i].x, r.normal[1] = geometric_[i].y, r.normal[2] = geometric_[i].z;
                r.materialClass = materialClass_[i];
            } else {
                r.instance = ~0u;
                r.materialClass = kClassNone;
            }
            r.raw[0] = shown.x + (surface ? diffuse.x + specular.x : 0.0f);
            r.raw[1] = shown.y + (surface ? diffuse.y + specular.y : 0.0f);
            r.raw[2] = shown.z + (surface ? diffuse.z + specular.z : 0.0f);
            constexpr std::size_t kFirst = offsetof(ResolvedRecord, position);
            std::memcpy(f.resolvedHistory->data + record * sizeof(ResolvedRecord) + kFirst,
                        reinterpret_cast<const std::uint8_t*>(&r) + kFirst, sizeof r - kFirst);
        }
        return finite;
    }

private:
    static V3 floorFactor(V3 v) {
        const float least = denoiser_contract::kLeastFactor;
        auto one = [least](float c) { return std::isfinite(c) && c > least ? c : least; };
        return {one(v.x), one(v.y), one(v.z)};
    }
    static float bounded(float v) {
        const float most = denoiser_contract::kLargestInput;
        return v > most ? most : v < -most ? -most : v;
    }

    const Frame* frame_ = nullptr;
    bool surface_[kLanes] = {}, specularLobe_[kLanes] = {}, sunSampled_[kLanes] = {}, delta_[kLanes] = {};
    V3 emitted_[kLanes], diffuse_[kLanes], specular_[kLanes], sun_[kLanes];
    V3 position_[kLanes], normal_[kLanes], geometric_[kLanes], motion_[kLanes];
    V3 diffuseFactor_[kLanes], specularFactor_[kLanes];
    float roughness_[kLanes] = {}, viewZ_[kLanes] = {}, hitDistance_[kLanes] = {};
    std::uint32_t instance_[kLanes] = {}, materialClass_[kLanes] = {};
};

}  // namespace path
