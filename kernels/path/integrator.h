#pragma once
// The path tracer of the trace kernels: unidirectional paths with next-event estimation
// and multiple importance sampling (power heuristic) against every light the frame has,
// run as a wavefront inside each 8 x 8 thread group. The group's 64 paths live as
// structures of arrays; each bounce gathers the live lanes, traces them in one batch,
// shades every hit, traces one batch of shadow rays and compacts the lanes that go on.
//
// Path depth D (settings word 15, 1..8) bounds the surface vertices of a path: light
// reaches the camera after at most D - 1 reflections. Russian roulette from the third
// vertex (surviving with 1.5 times the square root of the throughput, never at glass or a
// thin translucent sheet) divides by the survival probability, so the mean is unchanged.
// A sample that is not finite never enters the
// running mean: the pixel keeps its mean and the group counts it in the diagnostic
// counters. Header only; kernels/frame/trace_kernels.cpp instantiates it once per kernel
// variant.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kernels/frame/camera_rays.h"
#include "kernels/frame/frame_contract.h"
#include "kernels/path/elements.h"
#include "kernels/path/anisotropy.h"
#include "kernels/path/cache_tables.h"
#include "kernels/path/composite_kinds.h"
#include "kernels/path/cosine_columns.h"
#include "kernels/path/emitter_columns.h"
#include "kernels/path/fog_medium.h"
#include "kernels/path/fog_pass.h"
#include "kernels/path/denoiser_inputs.h"
#include "kernels/path/diagnostic_counts.h"
#include "kernels/path/frame_setup.h"
#include "kernels/path/lambert_light_columns.h"
#include "kernels/path/light_cache_serve.h"
#include "kernels/path/light_pick.h"
#include "kernels/path/light_shapes.h"
#include "kernels/path/material_memo.h"
#include "kernels/path/partial_opacity.h"
#include "kernels/path/path_state.h"
#include "kernels/path/phases.h"
#include "kernels/path/record_maps.h"
#include "kernels/path/sample_streams.h"
#include "kernels/path/surface_places.h"
#include "kernels/path/texel_prefetch.h"
#include "kernels/path/translucency.h"
#include "kernels/shading/warp.h"

namespace path {

// Sample dimensions of one bounce.
namespace dim {
inline constexpr std::uint32_t kBsdf = 0;         // 0, 1: direction
inline constexpr std::uint32_t kLobe = 2;         // the Sobol kernels' camera hits: the sub-pixel pair's third (jointLobe)
inline constexpr std::uint32_t kRoulette = 3;
inline constexpr std::uint32_t kLightPoint = 4;   // 4, 5 (an emitter triangle of a large share: see emitters.h)
inline constexpr std::uint32_t kLightClass = 6;
inline constexpr std::uint32_t kLightPick = 7;
inline constexpr std::uint32_t kLightExtra = 8;   // 8, 9: the environment's position in a texel
inline constexpr std::uint32_t kPixel = 10;       // 10, 11: the sub-pixel position (bounce 0)
inline constexpr std::uint32_t kComposite = 12;   // the layer of a composite material
inline constexpr std::uint32_t kShadowSkip = 13;  // whether a shadow ray the visibility cache thins is traced
inline constexpr std::uint32_t kThinSide = 14;    // the side a thin translucent sheet scatters on
}  // namespace dim

inline constexpr std::uint32_t kLanes = 64;

// Russian roulette keeps a path with this many times the square root of its throughput.
inline constexpr float kRouletteScale = 1.5f;

// The group's paths as structures of arrays.
struct Lanes {
    float ox[kLanes], oy[kLanes], oz[kLanes];
    float dx[kLanes], dy[kLanes], dz[kLanes];
    float tr[kLanes], tg[kLanes], tb[kLanes];      // throughput
    float sr[kLanes], sg[kLanes], sb[kLanes];      // its share through the last scatter's glossy part
    float lr[kLanes], lg[kLanes], lb[kLanes];      // gathered radiance
    float prevPdf[kLanes];                         // of the last scatter; 0 after a delta lobe or the camera
    float etaScale[kLanes];                        // the refractions' radiance scaling so far (roulette)
    float coneWidth[kLanes], coneSpread[kLanes];   // the ray cone: width at the origin, spread angle
    float nx[kLanes], ny[kLanes], nz[kLanes];      // the last scatter's shading normal
    // The last scatter's glossy lobe as its light pick weighed the lights (PickLobe;
    // lobeGlossy 0: none), for the density the scattered ray's MIS gives a light it meets.
    float lobeX[kLanes], lobeY[kLanes], lobeZ[kLanes], lobeWidth[kLanes], lobeNarrow[kLanes];
    float lobeDiffuse[kLanes], lobeGlossy[kLanes];
    std::uint8_t glassChain[kLanes];               // see GlassChain
    std::uint8_t reach[kLanes];                    // how the ray left the last vertex (composite::kReach...)
    std::uint8_t sunAway[kLanes];                  // the last scatter gave the sun's share to the tree (sunOutOfReach)
    float receive[kLanes];                         // a wrapper's receive-GI weight on what this vertex gathers
    std::uint32_t prevInstance[kLanes];
    std::uint32_t pixel[kLanes];                   // y * width + x
    float filmX[kLanes], filmY[kLanes];            // the camera sample in the frame (0..1, y downwards)
    std::uint32_t live[kLanes];                    // indices of the live lanes
    std::uint32_t liveCount = 0;

    V3 throughput(std::uint32_t i) const { return {tr[i], tg[i], tb[i]}; }
    V3 glossyShare(std::uint32_t i) const { return {sr[i], sg[i], sb[i]}; }
    PickLobe pickLobe(std::uint32_t i) const {
        PickLobe l;
        if (!(lobeGlossy[i] > 0)) return l;
        l.mirror = V3{lobeX[i], lobeY[i], lobeZ[i]};
        l.width = lobeWidth[i], l.narrow = lobeNarrow[i], l.diffuse = lobeDiffuse[i], l.glossy = lobeGlossy[i];
        return l;
    }
    void setPickLobe(std::uint32_t i, const PickLobe& l) {
        lobeX[i] = l.mirror.x, lobeY[i] = l.mirror.y, lobeZ[i] = l.mirror.z;
        lobeWidth[i] = l.width, lobeNarrow[i] = l.narrow, lobeDiffuse[i] = l.diffuse, lobeGlossy[i] = l.glossy;
    }
    void add(std::uint32_t i, V3 c) {
        lr[i] += c.x;
        lg[i] += c.y;
        lb[i] += c.z;
    }
};

// Where a path stands towards the light its last light sample reached through glass: a
// path counts what it meets by itself only where the light sample could not have reached
// it. Lights that cast no shadows are reached through any glass; in the -shadow kernels
// every light is reached through glass that shadow rays pass.
enum GlassChain : std::uint8_t {
    kChainNone = 0,       // no light sample behind the path's delta interactions
    kChainSampled = 1,    // the last scatter took a light sample; nothing but straight on since
    kChainThrough = 2,    // and since then refracted only through glass that shadow rays pass
    kChainRefracted = 3,  // and since then refracted through glass, some of it stopping shadow rays
    // Added to kChainThrough or kChainRefracted: reflected an odd number of times inside the
    // glass since, so the path heads back the way it came, where the light sample did not go.
    kChainMirrored = 4,
};
// The chain a path state carries in its flag bits (the first two both set: kChainRefracted).
inline std::uint8_t glassChainOf(std::uint8_t flags) {
    const bool sampled = (flags & kPathAfterLightSample) != 0, through = (flags & kPathThroughShadowGlass) != 0;
    const std::uint8_t chain = sampled && through ? kChainRefracted : through ? kChainThrough : sampled ? kChainSampled : kChainNone;
    return chain | ((flags & kPathMirroredInGlass) ? kChainMirrored : 0);
}
// The chain a refraction through glass leaves a path in, from the chain it came with (no
// mirrored bit) and whether that glass passes shadow rays (the -shadow kernels).
inline std::uint8_t refractedChain(std::uint8_t chain, std::uint8_t mirrored, bool passes) {
    if (chain == kChainNone) return kChainNone;
    return (passes && chain != kChainRefracted ? kChainThrough : kChainRefracted) | mirrored;
}

// Which sides of a rough glass interface take light samples, and which lights the path's
// last light sample covers past it already (a refraction there would leave the path in
// `past`, a chain that passes them): the refraction's light samples leave those out.
struct RoughGlassLight {
    bool reflection = false, refraction = false;
    std::uint8_t past = kChainNone;
    bool covers(bool castsShadow, bool glassShadows) const {
        if (castsShadow) return glassShadows && past == kChainThrough;
        return past == kChainThrough || past == kChainRefracted;
    }
};

// A pending next-event contribution of a lane: what arrives when the shadow ray is clear.
struct ShadowWork {
    V3 contribution;
    V3 glossy;                  // its part through glossy lobes (the specular element)
    float misWeight;            // the weight against scattered rays already in both
    std::uint32_t light;        // light record for shadow links, or ~0u
    std::uint32_t receiver;     // the shading point's instance
    std::uint32_t bounce;
};

// Where kernels built on the path tracer (light cache, NEE visibility, caustic photons)
// look in: at the end of every path, at every diffuse hit and at every next-event shadow
// test; and where the work passes from one phase of a bounce to the next, for a kernel that
// times them. The trace kernels use none of them; the calls compile away.
struct NoHooks {
    static void phase(Phase) {}
    static void pathEnd(const Frame&, std::uint32_t /*pixel*/, V3 /*radiance*/) {}
    static void diffuseHit(const Frame&, std::uint32_t /*pixel*/, std::uint32_t /*bounce*/, V3 /*position*/,
                           V3 /*normal*/, V3 /*throughput*/) {}
    static void shadowTest(const Frame&, std::uint32_t /*pixel*/, std::uint32_t /*bounce*/, const Ray&,
                           V3 /*transmittance*/) {}
};

// The fog's vertices (fog_vertex.h, which only the -fog kernels' unit includes).
namespace fog {
template <class>
struct FogVertex;
}

template <std::uint32_t Variant, class Hooks = NoHooks>
class Integrator {
public:
    // The -caus kernels leave light through glass to the photons: glass blocks their shadow rays.
    static constexpr bool kCaustics = (Variant & trace_layout::kVariantCaustics) != 0;
    static constexpr bool kGlassShadows = (Variant & trace_layout::kVariantShadow) != 0 && !kCaustics;
    static constexpr bool kSobol = (Variant & trace_layout::kVariantSobol) != 0;
    // The reduced kernels leave the render elements out; "core" also the composite materials.
    static constexpr bool kElements = (Variant & (trace_layout::kVariantCore | trace_layout::kVariantLean)) == 0;
    static constexpr bool kComposites = (Variant & trace_layout::kVariantCore) == 0;
    static constexpr bool kClip = (Variant & trace_layout::kVariantClip) != 0;
    static constexpr std::uint32_t kShadowStream = 0x10000u;  // partial-opacity streams of light samples
    static constexpr bool kLightCache = (Variant & trace_layout::kVariantLightCache) != 0;
    static constexpr bool kFog = (Variant & trace_layout::kVariantFog) != 0;
    static constexpr bool kFogi = (Variant & trace_layout::kVariantFogi) != 0;
    static constexpr bool kFogPass = (Variant & trace_layout::kVariantFogPass) != 0;
    // Every triangle becomes a candidate when clippers may cut it.
    std::uint32_t rayFlags() const {
        return kClip && f_.clippers.count ? std::uint32_t(SGPU_RAY_FLAG_FORCE_NON_OPAQUE) : std::uint32_t(SGPU_RAY_FLAG_NONE);
    }

    explicit Integrator(const Frame& frame) : f_(frame) {
        if constexpr (kElements) {
            const std::uint32_t e = f_.selectedElement;
            elementsOn_ = e != element::kBeauty || f_.elementMask != 0 || f_.guides != nullptr;
            utilityOnly_ = e == element::kDiffuseFilter || e == element::kNormals || e == element::kZDepth ||
                           e == element::kAlpha || e == element::kObjectId || e == element::kMaterialId ||
                           e == element::kAmbientOcclusion || e == element::kReflectionFilter ||
                           e == element::kRefractionFilter || e == element::kRawPrimary;
        }
        if constexpr (kLightCache) {
            lcTable_.open(f_.lightCache, f_.host);
            lcActive_ = lcTable_.on;
            lc_.adds.reset();
            // Paths end at the cache from the cap's vertex on, never before the second;
            // learning paths one vertex later, so what the serving vertex learns rests on one
            // more bounce traced in full (deeper bounces come through the cells they meet;
            // a second traced bounce cost more than it steadied the cells).
            lcServeBounce_ = std::max<std::uint32_t>(lcTable_.cap(), 2) - 1;
            lcLearnServeBounce_ = lcServeBounce_ + 1;
            lcAngle_ = pixelSpread();
            if (f_.lens.cameraType >= 0.5f) lcOrthoPixel_ = shading::maxOf(f_.lens.orthoWidth, 1e-4f) / static_cast<float>(f_.width ? f_.width : 1);
            else if (lcAngle_ == 0) lcAngle_ = 2 * shading::kPi / static_cast<float>(f_.width ? f_.width : 1);
        }
        composites_ = kComposites && hasComposites(f_.materials);
        overrideShadows_ = composites_ && hasOverrideOrWrapper(f_.materials);
        nee_.open(f_.neeCache, f_.host, f_.width);
        dn_.open(f_);
        diag_.open(f_.emitters.diagnostics, f_.diagnostics, f_.host);
        if (f_.classPresent[kClassTree])
            shapes_.build(f_.lights, [](const Light& l, bool scattered) { return shapeVisible(l, scattered ? 1u : 0u); });
        if (f_.classPresent[kClassTree]) picks_.build(f_.lights);
        if constexpr (kFog) fog_ = fog::Medium::fromWords(f_.env.words, shading::load3(f_.constants.camera.eye));
        split_ = splitsCameraLights();
    }

    // Advances up to 64 paths that stand at the same bounce by one bounce: their states are
    // unpacked into lanes, shaded as the in-group wavefront shades them (without render
    // elements) and packed again; a path that ends loses kPathLive and keeps its radiance.
    void step(PathState* states, std::uint32_t count, std::uint32_t bounce) {
        Lanes& L = lanes_;
        glossyPicks_ = false;
        const bool lcWasActive = lcActive_;
        lcActive_ = false;
        L.liveCount = 0;
        neeMemo_.shared = false;  // the paths come from anywhere on screen
        count = count < kLanes ? count : kLanes;
        for (std::uint32_t i = 0; i < count; ++i) {
            const PathState& p = states[i];
            const V3 d = unpackOctahedral(p.direction), n = unpackOctahedral(p.prevNormal);
            L.ox[i] = p.origin[0], L.oy[i] = p.origin[1], L.oz[i] = p.origin[2];
            L.dx[i] = d.x, L.dy[i] = d.y, L.dz[i] = d.z;
            L.tr[i] = p.throughput[0], L.tg[i] = p.throughput[1], L.tb[i] = p.throughput[2];
            L.sr[i] = p.throughput[0] * shading::halfToFloat(p.glossyShare[0]);
            L.sg[i] = p.throughput[1] * shading::halfToFloat(p.glossyShare[1]);
            L.sb[i] = p.throughput[2] * shading::halfToFloat(p.glossyShare[2]);
            L.lr[i] = p.radiance[0], L.lg[i] = p.radiance[1], L.lb[i] = p.radiance[2];
            L.prevPdf[i] = p.prevPdf;
            L.etaScale[i] = shading::halfToFloat(p.etaScale);
            L.coneWidth[i] = p.coneWidth;
            L.coneSpread[i] = shading::halfToFloat(p.coneSpread);
            L.nx[i] = n.x, L.ny[i] = n.y, L.nz[i] = n.z;
            L.lobeGlossy[i] = 0;  // a path's state keeps no lobe: these picks weigh none
            L.prevInstance[i] = p.prevInstance;
            L.pixel[i] = p.pixel;
            L.glassChain[i] = glassChainOf(p.flags);
            L.reach[i] = (p.flags & kPathReach) >> kPathReachShift;
            L.sunAway[i] = (p.flags & kPathSunAway) != 0;
            L.receive[i] = p.receive;
            uBounce_[i] = ~0u;
            chain_[i] = 0;
            if (bounce == 0 && f_.plate.on) {
                float ox, oy;
                subPixel(i, ox, oy);
                setFilm(i, static_cast<float>(p.pixel % f_.width) + ox, static_cast<float>(p.pixel / f_.width) + oy);
            }
            if ((p.flags & kPathLive) && p.bounce == bounce && bounce < f_.depth) L.live[L.liveCount++] = i;
        }
        std::uint32_t wasLive[kLanes];
        const std::uint32_t before = L.liveCount;
        for (std::uint32_t k = 0; k < before; ++k) wasLive[k] = L.live[k];
        bounceStep(bounce, nullptr, nullptr);
        bool live[kLanes] = {};
        for (std::uint32_t k = 0; k < L.liveCount; ++k) live[L.live[k]] = true;
        for (std::uint32_t k = 0; k < before; ++k) {
            const std::uint32_t i = wasLive[k];
            PathState& p = states[i];
            p.origin[0] = L.ox[i], p.origin[1] = L.oy[i], p.origin[2] = L.oz[i];
            p.direction = packOctahedral(V3{L.dx[i], L.dy[i], L.dz[i]});
            p.throughput[0] = L.tr[i], p.throughput[1] = L.tg[i], p.throughput[2] = L.tb[i];
            const float t[3] = {L.tr[i], L.tg[i], L.tb[i]}, g[3] = {L.sr[i], L.sg[i], L.sb[i]};
            for (int c = 0; c < 3; ++c) p.glossyShare[c] = toHalf(t[c] > 0 ? shading::clamp01(g[c] / t[c]) : 0.0f);
            p.radiance[0] = L.lr[i], p.radiance[1] = L.lg[i], p.radiance[2] = L.lb[i];
            p.prevPdf = L.prevPdf[i];
            p.etaScale = toHalf(L.etaScale[i]);
            p.coneWidth = L.coneWidth[i];
            p.coneSpread = toHalf(L.coneSpread[i]);
            p.prevNormal = packOctahedral(V3{L.nx[i], L.ny[i], L.nz[i]});
            p.prevInstance = L.prevInstance[i];
            p.bounce = static_cast<std::uint8_t>(bounce + 1);
            p.flags = live[i] ? kPathLive : 0;
            const std::uint8_t chain = L.glassChain[i] & ~kChainMirrored;
            if (chain == kChainThrough || chain == kChainRefracted) p.flags |= kPathThroughShadowGlass;
            if (chain == kChainSampled || chain == kChainRefracted) p.flags |= kPathAfterLightSample;
            if (L.glassChain[i] & kChainMirrored) p.flags |= kPathMirroredInGlass;
            p.flags |= static_cast<std::uint8_t>(L.reach[i] << kPathReachShift);
            if (L.sunAway[i]) p.flags |= kPathSunAway;
            p.receive = L.receive[i];
            if (!live[i]) Hooks::pathEnd(f_, p.pixel, V3{p.radiance[0], p.radiance[1], p.radiance[2]});
        }
        lcActive_ = lcWasActive;
        flushCacheCounters();
    }

    // The state of the camera path of pixel (x, y) for this frame's sample, as traceGroup
    // starts it.
    PathState cameraState(std::uint32_t x, std::uint32_t y) {
        PathState p{};
        const std::uint32_t pixel = y * f_.width + x;
        lanes_.pixel[0] = pixel;
        uBounce_[0] = ~0u;
        float ox, oy;
        subPixel(0, ox, oy);
        const CameraRay c = cameraRay(static_cast<float>(x) + ox, static_cast<float>(y) + oy);
        std::memcpy(p.origin, c.ray.origin, 12);
        p.direction = packOctahedral(shading::load3(c.ray.direction));
        p.throughput[0] = p.throughput[1] = p.throughput[2] = 1.0f;
        p.etaScale = toHalf(1.0f);
        p.coneWidth = f_.lens.cameraType >= 0.5f ? shading::maxOf(f_.lens.orthoWidth, 1e-4f) / static_cast<float>(f_.width ? f_.width : 1) : 0.0f;
        p.coneSpread = toHalf(pixelSpread());
        p.prevNormal = packOctahedral(V3{});
        p.prevInstance = ~0u;
        p.pixel = pixel;
        p.flags = pixelTraced(x, y) ? kPathLive : 0;
        return p;
    }

    // The fog pass's buffer and option word (the -fogi and -fogpass kernels).
    void openFogPass(const SgpuDispatch* d) {
        const std::uint32_t b = trace_layout::fogPassBinding(Variant);
        if (d->bindingCount > b + 1)
            pass_.open(sgpu_kernel::binding(d, b), sgpu_kernel::binding(d, b + 1), f_.width, f_.height);
    }
    const fog::PassView& fogPass() const { return pass_; }

    // Traces every pixel of the groups in range.
    void run(const SgpuDispatch* d, const SgpuGroupRange* g) {
        SgpuGroupRange range = *g;
        // Groups wholly outside the pixel range have nothing to trace.
        if (f_.kernelFlags & frame_contract::kPixelRange) {
            using namespace frame_contract;
            const std::uint32_t sx = d->groupSize[0], sy = d->groupSize[1];
            range.begin[0] = std::max(range.begin[0], cornerX(f_.rangeFrom) / sx);
            range.begin[1] = std::max(range.begin[1], cornerY(f_.rangeFrom) / sy);
            range.end[0] = std::min(range.end[0], (cornerX(f_.rangeTo) + sx - 1) / sx);
            range.end[1] = std::min(range.end[1], (cornerY(f_.rangeTo) + sy - 1) / sy);
        }
        for (std::uint32_t gy = range.begin[1]; gy < range.end[1]; ++gy)
            for (std::uint32_t gx = range.begin[0]; gx < range.end[0]; ++gx) {
                if constexpr (kFogPass)
                    fog::FogVertex<Integrator>::passGroup(*this, d, gx, gy);
                else
                    traceGroup(d, gx, gy);
            }
        flushCacheCounters();
    }

private:
    template <class>
    friend struct fog::FogVertex;
    const Frame& f_;
    bool elementsOn_ = false;   // render elements or denoiser guides are gathered
    bool utilityOnly_ = false;  // the selected element needs the first hit alone
    bool composites_ = false;   // this kernel blends composite materials and the scene has some
    bool overrideShadows_ = false;  // and some may be overrides whose shadow part shadow rays see
    ElementLanes el_;
    Lanes lanes_;
    ShadowWork shadow_[kLanes];
    RayBatch batch_;
    // The batches' hits and shadow reports are written by the ray queries before anything
    // reads them: held in unions, they are left as they lie when the kernel's state is set
    // up for each range of groups instead of being filled with default hits first.
    union {
        Hit hits_[kBatchMax];
    };
    float transmittance_[kBatchMax][3];
    std::uint32_t nonFinite_ = 0;
    V3 aoOrigin_[kLanes];
    Ray shadowRay_[kClip ? kLanes : 1];
    // The fog (the -fog kernels): each lane's collision distance in this bounce (-1: none),
    // and whether its last vertex lay in the fog.
    fog::Medium fog_;
    float fogAt_[kFog ? kLanes : 1];
    bool fogLast_[kFog ? kLanes : 1] = {};
    // The fog pass (-fogi reads it, -fogpass writes it): each cell's sum over its paths, by
    // the cell's place in the group; and the path each of the lanes handed out traces: its
    // cell (the place, and x and y in the group), the cell's sample and the kind of path,
    // whether it has met the fog yet (what it gathers before is the trace's), whether it is
    // still on its camera ray (or straight on from it through a mirror, or glass with the
    // glass bit) and whether it passes this bounce's stretch of it without a collision
    // (fog_vertex.h).
    fog::PassView pass_;
    V3 passSum_[kFogPass ? kLanes : 1];
    std::uint32_t passLanes_ = 0;
    std::uint8_t passCellX_[kFogPass ? kLanes : 1] = {}, passCellY_[kFogPass ? kLanes : 1] = {};
    std::uint8_t passCell_[kFogPass ? kLanes : 1] = {};
    std::uint8_t passSample_[kFogPass ? kLanes : 1] = {}, passKind_[kFogPass ? kLanes : 1] = {};
    bool passMet_[kFogPass ? kLanes : 1] = {};
    bool passChain_[kFogPass ? kLanes : 1] = {};
    bool passThrough_[kFogPass ? kLanes : 1] = {};
    V3 aoNormal_[kLanes];
    LightShapeTable shapes_;  // the tree's light shapes for scattered and camera rays, when few
    LightPickTable picks_;    // the tree weighed whole at each vertex, when small
    // The glossy lobe the vertex being shaded weighs its tree light pick by; the path
    // states of step() keep none, so their picks weigh none.
    PickLobe vertexLobe_;
    bool vertexSunAway_ = false;  // the vertex's light samples gave the sun's share to the tree
    bool glossyPicks_ = true;

    // Light cache (the -lc kernels): the diffuse vertices a path may feed, with the radiance
    // gathered and the throughput when it reached them; whether a cached value ended the
    // path; whether the path is one of the eighth that learn (they go on past the cap and
    // feed the cache, and only a deeper vertex may end them at a cached value). A vertex
    // keeps where it lies and forms its cell's key only when it feeds the cache, since most
    // paths end at a cached value and never feed.
    struct LcVertex {
        std::uint64_t key;
        bool keyed;
        float position[3], normal[3], footprint;
        float radiance[3];
        float throughput[3];
    };
    static constexpr std::uint32_t kLcVertices = 8;
    struct LcLanes {
        LcVertex vertex[kLanes][kLcVertices];
        std::uint8_t count[kLanes];
        bool served[kLanes];
        bool training[kLanes];
        std::uint64_t key[kLanes];       // the key the batch asked about, a miss,
        std::uint8_t askedAt[kLanes];    // at this bounce + 1 (0: not asked)
        LightCacheAdds adds;
    };
    struct NoLcLanes {};
    [[no_unique_address]] std::conditional_t<kLightCache, LcLanes, NoLcLanes> lc_;
    LightCacheTable lcTable_;
    bool lcActive_ = false;
    std::uint32_t lcServeBounce_ = 1, lcLearnServeBounce_ = 2;
    float lcAngle_ = 0, lcOrthoPixel_ = 0;
    std::uint32_t lcEnded_ = 0, lcMiss_ = 0, lcWrites_ = 0;
    // NEE visibility cache (kernel flag 16): each pending shadow ray's cell.
    NeeVisibilityTable nee_;
    NeeVisibilityTable::Memo neeMemo_;
    DenoiserInputs dn_;  // the real-time denoiser's inputs, when the frame asks for them
    std::uint32_t neeCell_[kLanes], neeSlot_[kLanes];  // and its slot in the memo's tallies
    std::uint32_t neeTests_ = 0, neeSkipped_ = 0, neeTraced_ = 0, neeBlocked_ = 0;
    // Emitter diagnostics: the group's counts, each pending shadow ray's light kind, and how
    // the rays of a shadow batch fared.
    DiagnosticCounts diag_;
    std::uint8_t shadowKind_[kLanes] = {};
    union {
        ShadowTrace shadowTrace_[kBatchMax];
    };
    RayBatch blockerBatch_;
    union {
        Hit blockers_[kBatchMax];
    };

    float lcFootprint(V3 p) const {
        if (lcOrthoPixel_ > 0) return lcOrthoPixel_;
        const V3 eye = shading::load3(f_.constants.camera.eye);
        return lcAngle_ * shading::length(p - eye);
    }
    bool lcTraining(std::uint32_t pixel) const {
        const std::uint64_t h = mixBits((std::uint64_t(f_.sampleIndex) << 32 | pixel) ^ std::uint64_t(f_.accumulationSeed) * 0x9E3779B97F4A7C15ull);
        return (h & 7u) == 0;
    }
    // A path that no cached value ended gives each diffuse vertex it passed an estimate of the
    // radiance leaving there: what it gathered after the vertex over its throughput there. A
    // learning path that a cached value ended feeds too: its vertices lie before that value.
    // The cache key of a vertex a path feeds, formed once (at the hit when it was looked up
    // there, else when the group's feeds are prepared).
    std::uint64_t vertexKey(LcVertex& v) const {
        if (!v.keyed) {
            v.key = lcTable_.key(shading::load3(v.position), shading::load3(v.normal), v.footprint);
            v.keyed = true;
        }
        return v.key;
    }
    void feedLightCache(std::uint32_t i, V3 total) {
        if constexpr (kLightCache) {
            if (!lcActive_ || (lc_.served[i] && !lc_.training[i]) || !shading::isFinite(total)) return;
            const float end[3] = {total.x, total.y, total.z};
            for (std::uint32_t k = 0; k < lc_.count[i]; ++k) {
                LcVertex& v = lc_.vertex[i][k];
                float out[3];
                for (int c = 0; c < 3; ++c) out[c] = v.throughput[c] > 0 ? (end[c] - v.radiance[c]) / v.throughput[c] : 0.0f;
                const V3 lo{out[0], out[1], out[2]};
                if (!shading::isFinite(lo)) continue;
                const std::uint64_t key = vertexKey(v);
                const std::uint32_t cell = lcTable_.cells.find(key, true);
                if (cell == ~0u) continue;
                const std::uint64_t h = mixBits(key ^ (std::uint64_t(f_.sampleIndex) << 32 | lanes_.pixel[i]));
                std::uint32_t units[3];
                lcTable_.units(lo, static_cast<float>(h >> 40) * (1.0f / 16777216.0f), units);
                if (!lc_.adds.add(cell, units)) {
                    const std::uint32_t one = 1;
                    lcTable_.add(cell, units, one);
                }
                ++lcWrites_;
            }
        } else {
            (void)i;
            (void)total;
        }
    }
    // Before a batch is shaded, its lanes at a vertex where they would look the cache up ask
    // it first when the face is plain diffuse and emits nothing (the answer needs only the
    // hit's place and side): a lane a warm cell serves ends here without its surface,
    // material or sample numbers being read. The others are shaded as before, the key (and
    // its miss) already known. Each lane's first cell is asked for as its key is formed, so
    // the lookups that follow find most of them in cache.
    void serveFromCache(std::uint32_t bounce) {
        if constexpr (kLightCache && !kComposites && !kClip && !kCaustics) {
            if (!lcActive_ || !lcTable_.warm || elementsOn_ || dn_.on || bounce < lcServeBounce_) return;
            Lanes& L = lanes_;
            std::uint32_t asked[kBatchMax], askedCount = 0;
            for (std::uint32_t k = 0; k < batch_.count(); ++k) {
                const std::uint32_t i = batch_.lane[k];
                const Hit& h = hits_[k];
                if (!h.valid() || bounce < (lc_.training[i] ? lcLearnServeBounce_ : lcServeBounce_)) continue;
                const SceneGeometry::Gathered& g = gathered_[i];
                if (!plainDiffuse(f_.materials, g.face.layerWord)) continue;
                const V3 o{L.ox[i], L.oy[i], L.oz[i]}, dir{L.dx[i], L.dy[i], L.dz[i]};
                if (lightShapes(i, bounce, o, dir, h.t).light != ~0u) continue;  // a light before the face
                V3 position, front;
                hitPlace(h, g, position, front);
                const V3 ng = shading::dot(-dir, front) > 0 ? front : -front;  // towards the viewer
                lc_.key[i] = lcTable_.key(position, ng, lcFootprint(position));
                lcTable_.prefetch(lc_.key[i]);
                asked[askedCount++] = k;
            }
            if (askedCount == 0) return;
            bool served[kBatchMax] = {};
            for (std::uint32_t a = 0; a < askedCount; ++a) {
                const std::uint32_t k = asked[a], i = batch_.lane[k];
                V3 cached;
                if (lcTable_.lookup(lc_.key[i], cached)) {
                    L.add(i, L.throughput(i) * cached);
                    lc_.served[i] = true;
                    served[k] = true;
                    ++lcEnded_;
                } else {
                    lc_.askedAt[i] = static_cast<std::uint8_t>(bounce + 1);
                    ++lcMiss_;
                }
            }
            // The served lanes leave the batch.
            std::uint32_t kept = 0;
            for (std::uint32_t k = 0; k < batch_.count(); ++k) {
                if (served[k]) continue;
                batch_.lane[kept] = batch_.lane[k];
                hits_[kept] = hits_[k];
                ++kept;
            }
            batch_.rays.count = kept;
        } else {
            (void)bounce;
        }
    }
    // Before the group's paths feed the cache, the keys of the vertices they feed are formed
    // and their cells asked for, so the claims that follow overlap their misses.
    void prepareCacheFeeds(std::uint32_t laneCount, const bool* traced) {
        if constexpr (kLightCache) {
            if (!lcActive_) return;
            for (std::uint32_t i = 0; i < laneCount; ++i) {
                if (!traced[i] || (lc_.served[i] && !lc_.training[i])) continue;
                for (std::uint32_t k = 0; k < lc_.count[i]; ++k) lcTable_.prefetch(vertexKey(lc_.vertex[i][k]));
            }
        } else {
            (void)laneCount;
            (void)traced;
        }
    }
    void flushCacheAdds() {
        if constexpr (kLightCache) {
            if (lcActive_) lc_.adds.flush(lcTable_);
        }
    }
    void flushCacheCounters() {
        flushCacheAdds();
        auto add = [this](std::uint32_t* words, std::uint32_t word, std::uint32_t& n) {
            if (n) f_.host->atomicAddU32(words + word, n);
            n = 0;
        };
        if (lcActive_) {
            add(lcTable_.header(), light_cache::header::kEnded, lcEnded_);
            add(lcTable_.header(), light_cache::header::kMiss, lcMiss_);
            add(lcTable_.header(), light_cache::header::kWrites, lcWrites_);
        }
        if (nee_.on) {
            nee_.flush(neeMemo_);
            add(nee_.head(), nee_visibility::head::kTests, neeTests_);
            add(nee_.head(), nee_visibility::head::kSkipped, neeSkipped_);
            add(nee_.head(), nee_visibility::head::kTraced, neeTraced_);
            add(nee_.head(), nee_visibility::head::kBlocked, neeBlocked_);
        }
        diag_.flush();
    }

    // The sample numbers of a lane's vertex, drawn pair by pair once per vertex (one lane at
    // a time, or for a whole batch at once over the lanes so the vector units draw them).
    static constexpr std::uint32_t kVertexDimensions = 14;
    static constexpr std::uint32_t kAllPairs = (1u << (kVertexDimensions / 2)) - 1;
    float u_[kVertexDimensions][kLanes];
    std::uint32_t uBounce_[kLanes];
    std::uint8_t uPairs_[kLanes];  // which pairs of u_ hold the lane's numbers for uBounce_
    bool batchDrawn_ = false;  // the shading loop's lanes have this bounce's numbers
    SceneGeometry::Gathered gathered_[kLanes];
    bool facesGathered_ = false;  // gathered_ holds the surface data of the shading loop's hits
    std::uint32_t envTexel_[kLanes];  // and this the environment texel of its rays that missed
    SurfacePlaces places_;            // where the shading loop's hits lie,
    std::uint8_t placeColumn_[kLanes];  // in the column of each lane's hit
    static constexpr std::uint8_t kNoColumn = 0xFF;
    EmitterColumns emitterColumns_;       // the shading loop's emitter samples,
    std::uint8_t emitterColumn_[kLanes];  // in the column of each lane that takes one (or kNoColumn)
    bool emitterColumnsOn_ = false;
    MaterialMemo materialMemo_;           // materials decoded so far that hold for a whole layer
    shading::CoatAverages coatAverages_;  // the averages of the rough coats met so far
    CosineColumns cosineColumns_;        // the directions the shading loop's Lambert lanes scatter along,
    std::uint8_t cosineColumn_[kLanes];  // in the column of each lane on a plain diffuse face (or kNoColumn)
    bool cosineColumnsOn_ = false;
    // The next events through Lambert surfaces the shading loop leaves to columns: each lane's
    // column (or kNoColumn), the lanes in column order, and which are towards emitters.
    LambertLightColumns lambertLights_;
    std::uint8_t lambertLight_[kLanes];
    std::uint32_t lambertLane_[kLanes];
    bool lambertEmitter_[kLanes];
    std::uint32_t lambertCount_ = 0;
    bool lambertLightsOn_ = false;
    // Caustic chains (-caus): 1 after a diffuse scatter, 2 once delta interactions followed
    // it; light such a path meets is the photons' to give.
    std::uint8_t chain_[kLanes] = {};
    // The Sobol kernels draw the lobe choice at the camera's hit as the third number of the
    // sub-pixel pair, so a pixel's first 2^m (x, y, choice) points form a (1, m, 3)-net: the
    // samples that take each lobe (reflect or refract, coat or base, sheen or not) are spread
    // over the pixel instead of paired with positions at random. Dimension 3, the lobe
    // number's partner, is roulette, which the camera's hit does not read.
    static constexpr bool jointLobe(std::uint32_t bounce) { return kSobol && bounce == 0; }
    void drawVertexSamples(std::uint32_t lane, std::uint32_t bounce) {
        const SampleKey key{lanes_.pixel[lane], f_.sampleIndex, bounce, f_.accumulationSeed};
        for (std::uint32_t pair = 0; pair < kVertexDimensions / 2; ++pair) {
            float two[2];
            streamPair<kSobol>(key, pair, two);
            u_[2 * pair][lane] = two[0];
            u_[2 * pair + 1][lane] = two[1];
        }
        if (jointLobe(bounce)) u_[dim::kLobe][lane] = sobolThirdSample(key, dim::kPixel / 2);
        uBounce_[lane] = bounce;
        uPairs_[lane] = kAllPairs;
    }
    // The pairs a shading loop reads: direction and lobe, roulette, the light's point, class
    // and pick, and the composite layer and shadow thinning where this kernel and frame use
    // them. The sub-pixel pair is drawn before the camera rays; no dimension reads pair 4.
    // The last bounce reads no more than the composite layer.
    std::uint32_t shadingPairs(std::uint32_t bounce) const {
        if (bounce + 1 >= f_.depth) return composites_ ? 1u << (dim::kComposite / 2) : 0u;
        std::uint32_t pairs = 0b1111u;
        if (composites_ || nee_.on) pairs |= 1u << (dim::kComposite / 2);
        return pairs;
    }
    // Draws `pairs` of bounce's numbers for the n lanes listed, all lanes at once.
    void drawColumns(const std::uint32_t* lane, std::uint32_t n, std::uint32_t bounce, std::uint32_t pairs) {
        std::uint32_t pixel[kLanes], prefix[kLanes];
        float first[kLanes], second[kLanes];
        for (std::uint32_t k = 0; k < n; ++k) pixel[k] = lanes_.pixel[lane[k]];
        static_assert(kLanes % 16 == 0);
        // Whole vectors of 16: the numbers past n are drawn and dropped, cheaper than the
        // narrow tail loop.
        const std::uint32_t columns = (n + 15u) & ~15u;
        for (std::uint32_t k = n; k < columns; ++k) pixel[k] = 0;
        const SampleKey key{0, f_.sampleIndex, bounce, f_.accumulationSeed};
        streamPrefixes<kSobol>(key, pixel, columns, prefix);
        for (std::uint32_t pair = 0; pair < kVertexDimensions / 2; ++pair) {
            if (!(pairs >> pair & 1u)) continue;
            streamPairColumns<kSobol>(key, prefix, columns, pair, first, second);
            if (jointLobe(bounce) && pair == dim::kLobe / 2) sobolThirdColumns(key, prefix, n, dim::kPixel / 2, first);
            for (std::uint32_t k = 0; k < n; ++k) {
                u_[2 * pair][lane[k]] = first[k];
                u_[2 * pair + 1][lane[k]] = second[k];
            }
        }
        for (std::uint32_t k = 0; k < n; ++k) {
            uBounce_[lane[k]] = bounce;
            uPairs_[lane[k]] = static_cast<std::uint8_t>(pairs);
        }
    }
    void drawBatchSamples(std::uint32_t bounce) {
        const std::uint32_t pairs = shadingPairs(bounce);
        if (pairs) drawColumns(batch_.lane, batch_.count(), bounce, pairs);
        else
            for (std::uint32_t k = 0; k < batch_.count(); ++k) uBounce_[batch_.lane[k]] = ~0u;
    }
    float sample(std::uint32_t lane, std::uint32_t bounce, std::uint32_t dimension) const {
        if (dimension < kVertexDimensions && uBounce_[lane] == bounce && (uPairs_[lane] >> (dimension / 2) & 1u))
            return u_[dimension][lane];
        const SampleKey key{lanes_.pixel[lane], f_.sampleIndex, bounce, f_.accumulationSeed};
        if (jointLobe(bounce) && dimension == dim::kLobe) return sobolThirdSample(key, dim::kPixel / 2);
        return streamSample<kSobol>(key, dimension);
    }

    // The angle one pixel spans at the camera (orthographic cameras: none; their cones start
    // a pixel wide).
    float pixelSpread() const {
        const frame_contract::CameraBlock& cam = f_.constants.camera;
        if (f_.lens.cameraType >= 0.5f || camera_rays::panoramaMode(f_.lens) != 0) return 0.0f;
        return 2 * cam.lensScale / static_cast<float>(cam.width ? cam.width : 1);
    }

    // Where in its pixel a lane's camera ray starts: the sub-pixel pair, or the denoiser's
    // jitter while it runs.
    void subPixel(std::uint32_t i, float& ox, float& oy) const {
        if (f_.constants.denoiserMode != 0) {
            ox = 0.5f + f_.constants.jitterX;
            oy = 0.5f + f_.constants.jitterY;
            return;
        }
        ox = sample(i, 0, dim::kPixel);
        oy = sample(i, 0, dim::kPixel + 1);
    }
    void setFilm(std::uint32_t i, float px, float py) {
        lanes_.filmX[i] = px / static_cast<float>(f_.width ? f_.width : 1);
        lanes_.filmY[i] = py / static_cast<float>(f_.height ? f_.height : 1);
    }

    bool pixelTraced(std::uint32_t x, std::uint32_t y) const {
        using namespace frame_contract;
        if (x >= f_.width || y >= f_.height) return false;
        if ((f_.kernelFlags & kPixelRange) && (x < cornerX(f_.rangeFrom) || y < cornerY(f_.rangeFrom) ||
                                               x >= cornerX(f_.rangeTo) || y >= cornerY(f_.rangeTo)))
            return false;
        if ((f_.kernelFlags & kSkipStoppedTiles) &&
            sgpu_kernel::load<std::uint32_t>(f_.tiles, (y / kTileSize) * tileGridWidth(f_.width) + x / kTileSize) != 0)
            return false;
        return true;
    }

    struct CameraRay {
        Ray ray;
        float gLength = 1;
    };

    // Splitting of the light shapes camera rays meet. Where the camera sees a light's shape
    // the pixel's noise is its coverage: whether the one camera ray falls on the lamp. The
    // light the camera ray meets before any surface (E) is therefore taken at kSplitPositions
    // places of the pixel and averaged, while everything else (R) stays the path's own:
    //     I ~= (E(x0) + E(x1) + ... + E(xK)) / (K + 1) + R(x0).
    // x0 is the path's sub-pixel position and xj = x0 + (j, p_j) / (K + 1) modulo the pixel:
    // each xj is uniform in the pixel, so each estimate is unbiased, and together they form a
    // shifted lattice of one point per row and column. An extra position adds the radiance of
    // the shape its camera ray meets when an occlusion ray along that camera ray, traced with
    // the camera ray's flags and cut-out filter up to the shape, finds nothing before it.
    static constexpr std::uint32_t kSplitPositions = 8;
    static constexpr float kSplitWeight = 1.0f / static_cast<float>(kSplitPositions);
    static constexpr std::uint8_t kSplitRows[kSplitPositions] = {0, 5, 2, 7, 4, 1, 6, 3};  // 5 j mod 8
    bool split_ = false;      // this frame's camera rays may meet light shapes, and the kernel's first hits are plain
    bool splitLane_[kLanes] = {};  // the lane's pixel had its extra positions taken (not culled)
    // Spheres around the shapes the camera may see: a group none of whose camera rays can
    // reach one takes no extra positions (splitCull_ off: every group takes them).
    static constexpr std::uint32_t kSplitSpheres = 64;
    double splitSphere_[kSplitSpheres][4];
    std::uint32_t splitSpheres_ = 0;
    bool splitCull_ = false;
    std::uint8_t groupSphere_[kSplitSpheres];  // the spheres the group's camera rays may reach
    std::uint32_t groupSpheres_ = 0;

    // On where the kernel's camera ray decides alone what it sees first and what the path's
    // bounce-0 light adds goes to the beauty alone: off for the fog (the camera ray's light
    // is its transmittance's), the caustic and cache-building kernels (other hooks), frames
    // with clippers (their filter reads the path's own ray), render elements and the
    // denoiser's inputs (which take the path's bounce-0 light as their own; the denoiser's
    // camera rays also sit at one jitter for the whole frame), and the wavefront stages,
    // which trace their camera rays one path state at a time.
    // The shapes' spheres are kept where every one is bounded and a plain or orthographic
    // camera's rays of a group have a cone or a cylinder to test them against.
    bool splitsCameraLights() {
        constexpr bool wave = (Variant & trace_layout::kVariantWave) != 0;
        if constexpr (kFog || kFogi || kFogPass || kCaustics || wave || !std::is_same_v<Hooks, NoHooks>) return false;
        if (elementsOn_ || dn_.on || f_.constants.denoiserMode != 0) return false;
        if (kClip && f_.clippers.count) return false;
        bool any = false;
        splitCull_ = camera_rays::panoramaMode(f_.lens) == 0;
        splitSpheres_ = 0;
        for (std::uint32_t k = 0; k < f_.lights.lightCount; ++k) {
            const Light l = f_.lights.light(k);
            const bool point = l.type() == light_layout::kPoint || l.type() == light_layout::kDirectional;
            if (!shapeVisible(l, 0) || (point && !(l.radius() > 0))) continue;
            any = true;
            float lo[3], hi[3];
            if (l.type() == light_layout::kDirectional || splitSpheres_ == kSplitSpheres) splitCull_ = false;
            if (!splitCull_ || !LightShapeTable::bounds(l, lo, hi)) continue;
            double r2 = 0;
            for (int c = 0; c < 3; ++c) {
                if (!(hi[c] - lo[c] < 1e29f)) splitCull_ = false;
                splitSphere_[splitSpheres_][c] = 0.5 * (double(lo[c]) + double(hi[c]));
                r2 += 0.25 * (double(hi[c]) - double(lo[c])) * (double(hi[c]) - double(lo[c]));
            }
            splitSphere_[splitSpheres_++][3] = std::sqrt(r2);
        }
        return any;
    }

    // The spheres among the `count` listed in `in` (or the first `count` when null) that a
    // camera ray through the pixels [x0, x0 + w) x [y0, y0 + h) may meet, into `out`; their
    // number. A plain camera's rays leave the eye along directions affine in the
    // screen position, so those of the block lie in the cone of its corners' rays (the
    // narrowest cone about their mean that holds them); an orthographic camera's rays run
    // parallel from a parallelogram of origins, within a cylinder about the middle one.
    std::uint32_t blockSpheres(std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h, const std::uint8_t* in,
                               std::uint32_t count, std::uint8_t* out) const {
        const float xs[2] = {static_cast<float>(x0), static_cast<float>(x0 + w)};
        const float ys[2] = {static_cast<float>(y0), static_cast<float>(y0 + h)};
        double o[4][3], d[4][3];
        for (int k = 0; k < 4; ++k) {
            const Ray r = cameraRay(xs[k & 1], ys[k >> 1]).ray;
            for (int c = 0; c < 3; ++c) o[k][c] = r.origin[c], d[k][c] = r.direction[c];
        }
        auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
        double mid[3], axis[3];
        for (int c = 0; c < 3; ++c) {
            mid[c] = 0.25 * (o[0][c] + o[1][c] + o[2][c] + o[3][c]);
            axis[c] = d[0][c] + d[1][c] + d[2][c] + d[3][c];
        }
        const double axisLength = std::sqrt(dot(axis, axis));
        std::uint32_t n = 0;
        if (!(axisLength > 0)) {
            for (std::uint32_t k = 0; k < count; ++k) out[n++] = in ? in[k] : static_cast<std::uint8_t>(k);
            return n;
        }
        for (double& c : axis) c /= axisLength;
        constexpr double kMargin = 1e-3;  // radians, or of the distances, against rounding
        if (f_.lens.cameraType >= 0.5f) {
            double reach = 0;
            for (int k = 0; k < 4; ++k) {
                const double v[3] = {o[k][0] - mid[0], o[k][1] - mid[1], o[k][2] - mid[2]};
                reach = std::max(reach, std::sqrt(dot(v, v)));
            }
            for (std::uint32_t k = 0; k < count; ++k) {
                const std::uint8_t s = in ? in[k] : static_cast<std::uint8_t>(k);
                const double* q = splitSphere_[s];
                const double v[3] = {q[0] - mid[0], q[1] - mid[1], q[2] - mid[2]};
                const double along = dot(v, axis), r = q[3] + reach;
                if (along < -q[3]) continue;
                if (dot(v, v) - along * along <= r * r * (1 + kMargin) + kMargin) out[n++] = s;
            }
            return n;
        }
        double cosHalf = 1;
        for (int k = 0; k < 4; ++k) cosHalf = std::min(cosHalf, dot(axis, d[k]) / std::sqrt(dot(d[k], d[k])));
        const double half = std::acos(std::clamp(cosHalf, -1.0, 1.0));
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint8_t s = in ? in[k] : static_cast<std::uint8_t>(k);
            const double* q = splitSphere_[s];
            const double v[3] = {q[0] - mid[0], q[1] - mid[1], q[2] - mid[2]};
            const double distance = std::sqrt(dot(v, v));
            if (distance <= q[3] * (1 + kMargin) ||
                std::acos(std::clamp(dot(v, axis) / distance, -1.0, 1.0)) <= half + std::asin(q[3] / distance) + kMargin)
                out[n++] = s;
        }
        return n;
    }

    // The extra positions of the live lanes' pixels: their camera rays, the light shapes
    // they meet, and one batch of occlusion rays (64 at a time) for the rays that meet one.
    void splitCameraLights(const std::uint32_t* laneX, const std::uint32_t* laneY) {
        Lanes& L = lanes_;
        V3 pending[kBatchMax];
        auto traceBatch = [&] {
            f_.queries.shadow(batch_, transmittance_,
                              [this](std::uint32_t lane, const Hit& h, float*) { return cutout(h, lanes_.pixel[lane], 0); });
            for (std::uint32_t k = 0; k < batch_.count(); ++k)
                if (transmittance_[k][0] > 0) L.add(batch_.lane[k], pending[k]);
            batch_.clear(true);
        };
        batch_.clear(true);
        for (std::uint32_t k = 0; k < L.liveCount; ++k) {
            const std::uint32_t i = L.live[k];
            // A pixel none of whose camera rays reaches the group's few spheres takes no extra
            // positions either (past a few, the test costs about what the shape search does).
            std::uint8_t near[kSplitSpheres];
            if (splitCull_ && groupSpheres_ <= 4 && blockSpheres(laneX[i], laneY[i], 1, 1, groupSphere_, groupSpheres_, near) == 0)
                continue;
            splitLane_[i] = true;
            float ox, oy;
            subPixel(i, ox, oy);
            for (std::uint32_t j = 1; j < kSplitPositions; ++j) {
                float sx = ox + static_cast<float>(j) * kSplitWeight, sy = oy + static_cast<float>(kSplitRows[j]) * kSplitWeight;
                if (sx >= 1.0f) sx -= 1.0f;
                if (sy >= 1.0f) sy -= 1.0f;
                const CameraRay c = cameraRay(static_cast<float>(laneX[i]) + sx, static_cast<float>(laneY[i]) + sy);
                const V3 o = shading::load3(c.ray.origin), dir = shading::load3(c.ray.direction);
                const LightShapeHit shape = lightShapes(i, 0, o, dir, 1e30f);
                if (shape.light == ~0u) continue;
                Ray r = c.ray;
                r.tMax = shape.hit.t;
                pending[batch_.count()] = shape.hit.radiance * kSplitWeight;
                batch_.push(r, i, rayFlags());
                if (batch_.count() == kBatchMax) traceBatch();
            }
        }
        if (batch_.count() > 0) traceBatch();
    }
    CameraRay cameraRay(float px, float py) const {
        const frame_contract::CameraBlock& cam = f_.constants.camera;
        const camera_rays::V3 eye = camera_rays::v3(cam.eye), fw = camera_rays::v3(cam.forward),
                              rt = camera_rays::v3(cam.right), up = camera_rays::v3(cam.up);
        const float w = static_cast<float>(cam.width), h = static_cast<float>(cam.height);
        CameraRay out;
        camera_rays::V3 origin, direction;
        if (camera_rays::panoramaMode(f_.lens) != 0) {
            const camera_rays::PanoramaRay p = camera_rays::panoramaRay(f_.lens, eye, fw, rt, up, px / w, py / h);
            origin = p.origin;
            direction = p.direction;
        } else {
            const float x = px / w * 2 - 1, y = py / h * 2 - 1;
            const camera_rays::CameraRay r = camera_rays::cameraRay(f_.lens, eye, fw, rt, up, cam.lensScale, cam.aspect, x, y);
            origin = r.origin;
            direction = r.direction;
            out.gLength = camera_rays::length(camera_rays::pinholeDirection(fw, rt, up, cam.lensScale, cam.aspect, x, y));
        }
        direction = camera_rays::normalize(direction);
        out.ray = Ray{{origin.x, origin.y, origin.z}, 0.0f, {direction.x, direction.y, direction.z}, 1e30f};
        return out;
    }

    // Ignores the parts of cut-out faces where the albedo's alpha is below one half, and the
    // crossings a layer's partial opacity lets through (the ray of `pixel`'s `stream`).
    HitAnswer cutout(const Hit& h, std::uint32_t pixel, std::uint32_t stream) const {
        const std::uint32_t tri = f_.geometry.triangleOf(h);
        const std::uint32_t word = f_.geometry.layerWordOf(tri);
        if (!(word & trace_layout::kFaceCutout) || !clayKeepsCutouts(f_.materials.clay)) return HitAnswer::kAccept;
        float uv[2];
        f_.geometry.uvOf(h, tri, uv);
        if (cutoutAlpha(f_.materials, word & trace_layout::kLayerMask, uv) < 0.5f) return HitAnswer::kIgnore;
        return partialCutout(h, word & trace_layout::kLayerMask, pixel, stream);
    }
    HitAnswer partialCutout(const Hit& h, std::uint32_t row, std::uint32_t pixel, std::uint32_t stream) const {
        const float opacity = layerOpacity(f_.materials, row);
        if (opacity >= 1.0f) return HitAnswer::kAccept;
        const std::uint32_t key = crossingRayKey(f_.accumulationSeed, f_.sampleIndex, pixel, stream);
        return keepsCrossing(opacity, key, h) ? HitAnswer::kAccept : HitAnswer::kIgnore;
    }

    void traceGroup(const SgpuDispatch* d, std::uint32_t gx, std::uint32_t gy) {
        const std::uint32_t sx = d->groupSize[0], sy = d->groupSize[1];
        Lanes& L = lanes_;
        L.liveCount = 0;
        nonFinite_ = 0;
        std::uint32_t laneCount = 0;
        std::uint32_t laneX[kLanes], laneY[kLanes];
        bool traced[kLanes];
        if constexpr (kFogPass) {
            // The fog pass's lanes take the paths of the group's cells it hands out.
            for (; laneCount < passLanes_; ++laneCount) {
                laneX[laneCount] = gx * sx + passCellX_[laneCount];
                laneY[laneCount] = gy * sy + passCellY_[laneCount];
            }
        } else {
            for (std::uint32_t ly = 0; ly < sy; ++ly)
                for (std::uint32_t lx = 0; lx < sx && laneCount < kLanes; ++lx) {
                    const std::uint32_t i = laneCount++;
                    laneX[i] = gx * sx + lx;
                    laneY[i] = gy * sy + ly;
                }
        }
        // Every lane's path starts from the same state: set in straight loops over the lanes
        // (the vector units write them), with the camera's spread and the orthographic
        // cone worked out once for the group.
        const float spread = pixelSpread();
        const float orthoCone =
            f_.lens.cameraType >= 0.5f ? shading::maxOf(f_.lens.orthoWidth, 1e-4f) / static_cast<float>(f_.width ? f_.width : 1) : 0.0f;
        for (std::uint32_t i = 0; i < laneCount; ++i) {
            L.pixel[i] = laneY[i] * f_.width + laneX[i];
            if constexpr (kFogPass) L.pixel[i] = fog::FogVertex<Integrator>::passStream(*this, i, laneX[i], laneY[i]);
            L.tr[i] = L.tg[i] = L.tb[i] = 1;
            L.sr[i] = L.sg[i] = L.sb[i] = 0;
            L.lr[i] = L.lg[i] = L.lb[i] = 0;
            L.prevPdf[i] = 0;
            L.etaScale[i] = 1;
            L.coneWidth[i] = orthoCone;
            L.coneSpread[i] = spread;
            L.nx[i] = L.ny[i] = L.nz[i] = 0;
            L.lobeGlossy[i] = 0;
            L.prevInstance[i] = ~0u;
            L.glassChain[i] = kChainNone;
            L.reach[i] = composite::kReachCamera;
            L.sunAway[i] = 0;
            L.receive[i] = 1.0f;
            uBounce_[i] = ~0u;
            chain_[i] = 0;
        }
        if (elementsOn_)
            for (std::uint32_t i = 0; i < laneCount; ++i) el_.reset(i);
        if (dn_.on)
            for (std::uint32_t i = 0; i < laneCount; ++i) dn_.reset(i, L.pixel[i]);
        if constexpr (kLightCache) {
            for (std::uint32_t i = 0; i < laneCount; ++i) {
                lc_.count[i] = 0;
                lc_.served[i] = false;
                lc_.askedAt[i] = 0;
            }
            for (std::uint32_t i = 0; i < laneCount; ++i) lc_.training[i] = lcTraining(L.pixel[i]);
        }
        // The delta pass traces only the pixels whose first surface may be a delta surface.
        const bool deltaPass = dn_.on && (f_.constants.flags & frame_contract::kDeltaPass) != 0;
        for (std::uint32_t i = 0; i < laneCount; ++i) {
            traced[i] = kFogPass ? laneX[i] < pass_.gridW() && laneY[i] < pass_.gridH() : pixelTraced(laneX[i], laneY[i]);
            if (deltaPass && traced[i]) [[unlikely]]
                traced[i] = dn_.deltaCandidate(L.pixel[i]);
            if (traced[i]) L.live[L.liveCount++] = i;
        }

        // The group's running means and hit records are read and written once its paths end:
        // asked for now, they come in while the paths are traced (into the second-level
        // cache, which the group's traversal spills less than the first).
        for (std::uint32_t i = 0; i < laneCount; ++i)
            if (traced[i] && (i == 0 || laneY[i] != laneY[i - 1] || (L.pixel[i] & 3u) == 0)) {
                prefetchForWrite<frame_contract::LinearPixel>(f_.linear, L.pixel[i]);
                prefetchForWrite<frame_contract::HitRecord>(f_.hits, L.pixel[i]);
            }

        // The shadow tests of the first vertices read their screen cell's visibility cells.
        if (laneCount && nee_.on)
            nee_.enterGroup(neeMemo_, laneX[0], laneY[0], gx * sx + sx - 1, laneY[laneCount - 1], f_.lights.lightCount);
        // The cursor pixel reports what lies under its centre.
        for (std::uint32_t i = 0; i < laneCount; ++i)
            if (!kFogPass && traced[i] && f_.constants.cursorPixel == frame_contract::packPixelCorner(laneX[i], laneY[i]))
                writeCursor(laneX[i], laneY[i]);

        // Camera rays, their sub-pixel positions drawn for all lanes at once.
        if (f_.constants.denoiserMode == 0) drawColumns(L.live, L.liveCount, 0, 1u << (dim::kPixel / 2));
        float gLength[kLanes];
        for (std::uint32_t k = 0; k < L.liveCount; ++k) {
            const std::uint32_t i = L.live[k];
            float ox, oy;
            subPixel(i, ox, oy);
            float px = static_cast<float>(laneX[i]) + ox, py = static_cast<float>(laneY[i]) + oy;
            if constexpr (kFogPass) fog::FogVertex<Integrator>::cellPoint(*this, px, py);
            const CameraRay c = cameraRay(px, py);
            setRay(i, c.ray);
            if (f_.plate.on) setFilm(i, px, py);
            gLength[i] = c.gLength;
        }

        frame_contract::HitRecord records[kLanes];
        for (std::uint32_t i = 0; i < laneCount; ++i) records[i] = {-1.0f, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};

        // The path's own light at the camera weighs 1/8 only in pixels whose extra positions were taken.
        for (std::uint32_t i = 0; i < laneCount; ++i) splitLane_[i] = false;
        if (split_) {
            groupSpheres_ = splitCull_ ? blockSpheres(laneX[0], laneY[0], sx, sy, nullptr, splitSpheres_, groupSphere_) : 0;
            if (!splitCull_ || groupSpheres_ > 0) splitCameraLights(laneX, laneY);
        }
        for (std::uint32_t bounce = 0; bounce < f_.depth && L.liveCount > 0; ++bounce) bounceStep(bounce, records, gLength);
        if constexpr (kFogPass) {
            // In lane order: a cell's paths add up in the order they were handed out.
            for (std::uint32_t i = 0; i < laneCount; ++i)
                if (traced[i] && passMet_[i]) passSum_[passCell_[i]] += V3{L.lr[i], L.lg[i], L.lb[i]};
            diag_.flush();
            return;
        }

        prepareCacheFeeds(laneCount, traced);
        // The running mean and the hit records.
        for (std::uint32_t i = 0; i < laneCount; ++i) {
            if (!traced[i]) continue;
            const std::uint64_t index = L.pixel[i];
            // While Z-depth is selected the record's word carries the hit distance, from which
            // the host takes the element's automatic range.
            if (f_.selectedElement == element::kZDepth && records[i].distance >= 0) {
                const float distance = records[i].distance * gLength[i];
                std::memcpy(&records[i].word, &distance, 4);
            }
            sgpu_kernel::store(f_.hits, index, records[i]);
            V3 s{L.lr[i], L.lg[i], L.lb[i]};
            feedLightCache(i, s);
            Hooks::pathEnd(f_, L.pixel[i], s);
            if (dn_.on) {
                if (!dn_.write(i, index, s)) ++nonFinite_;
                continue;
            }
            float alpha = 1.0f;
            if (elementsOn_) {
                writeSideOutputs(i, index);
                if (f_.selectedElement == element::kRawPrimary) {
                    writeRawPrimary(i, index);
                    continue;
                }
                if (f_.selectedElement != element::kBeauty) s = elementValue(i, alpha);
            }
            frame_contract::LinearPixel v = sgpu_kernel::load<frame_contract::LinearPixel>(f_.linear, index);
            if (!shading::isFinite(s)) {
                ++nonFinite_;
                if (f_.constants.sampleCount > 1) continue;  // the pixel keeps its mean
                v.rgba[0] = v.rgba[1] = v.rgba[2] = 0.0f;
                v.rgba[3] = 1.0f;
                sgpu_kernel::store(f_.linear, index, v);
                continue;
            }
            const float sv[4] = {s.x, s.y, s.z, alpha};
            for (int c = 0; c < 4; ++c) v.rgba[c] = f_.blend >= 1.0f ? sv[c] : v.rgba[c] + (sv[c] - v.rgba[c]) * f_.blend;
            sgpu_kernel::store(f_.linear, index, v);
        }
        if (nonFinite_ > 0 && f_.diagnostics && f_.diagnostics->data &&
            (trace_layout::kNonFiniteSamples + 1) * 4 <= f_.diagnostics->size)
            d->host->atomicAddU32(reinterpret_cast<std::uint32_t*>(f_.diagnostics->data) + trace_layout::kNonFiniteSamples,
                                  nonFinite_);
        // The group's light-cache sums go out now; the caches' head counters, which every
        // thread adds to, once for the whole range.
        flushCacheAdds();
        diag_.flush();
    }

    // One bounce of the live lanes: one batch of rays, every hit shaded, one batch of shadow
    // rays. Bounce 0 also writes the hit records (when given).
    void bounceStep(std::uint32_t bounce, frame_contract::HitRecord* records, const float* gLength) {
        Lanes& L = lanes_;
        frame_contract::HitRecord unused{};
        // One batch of the live lanes' rays.
        batch_.clear(bounce == 0);
        for (std::uint32_t k = 0; k < L.liveCount; ++k) {
            const std::uint32_t i = L.live[k];
            batch_.push(Ray{{L.ox[i], L.oy[i], L.oz[i]}, 0.0f, {L.dx[i], L.dy[i], L.dz[i]}, 1e30f}, i, rayFlags());
        }
        Hooks::phase(Phase::kTraversal);
        f_.queries.closest(batch_, hits_, [this, bounce](std::uint32_t lane, const Hit& h) {
            if constexpr (kClip) {
                const Lanes& L = lanes_;
                const V3 p = V3{L.ox[lane], L.oy[lane], L.oz[lane]} + V3{L.dx[lane], L.dy[lane], L.dz[lane]} * h.t;
                if (f_.clippers.removes(p, h.contribution, bounce == 0)) return HitAnswer::kIgnore;
            }
            return cutout(h, lanes_.pixel[lane], bounce);
        });
        Hooks::phase(Phase::kGather);
        if (bounce == 0 && records)
            for (std::uint32_t k = 0; k < batch_.count(); ++k) {
                const std::uint32_t i = batch_.lane[k];
                const Hit& h = hits_[k];
                if (h.valid()) records[i] = {h.t / gLength[i], h.instance, h.primitive, 0};
            }

        // The surface data of every hit loaded before any is shaded: where each triangle
        // lies, then the index triples, face records and normals of all of them, then their
        // vertices and material rows, so that the misses of the whole batch overlap. Rays
        // that leave the scene find their environment texel once, asked for now too.
        const bool environment = f_.environment.looked() && !(bounce == 0 && f_.backgroundOverride);
        const SurfaceGather scene(f_.geometry);
        for (std::uint32_t k = 0; k < batch_.count(); ++k) {
            const std::uint32_t i = batch_.lane[k];
            if (hits_[k].valid()) {
                scene.locate(hits_[k], gathered_[i]);
            } else if (environment) {
                // A table of one colour and one density answers without the texel.
                if (f_.environment.texelKnown()) {
                    envTexel_[i] = 0;
                    continue;
                }
                envTexel_[i] = f_.environment.texelOf(V3{L.dx[i], L.dy[i], L.dz[i]});
                f_.environment.prefetch(envTexel_[i]);
            }
        }
        for (std::uint32_t k = 0; k < batch_.count(); ++k)
            if (hits_[k].valid()) scene.gatherFace(gathered_[batch_.lane[k]]);
        for (std::uint32_t k = 0; k < batch_.count(); ++k)
            if (hits_[k].valid()) {
                SceneGeometry::Gathered& g = gathered_[batch_.lane[k]];
                scene.gatherCorners(g);
                f_.materials.prefetchRow(g.face.layerWord & trace_layout::kLayerMask);
            }
        facesGathered_ = true;
        if constexpr (kLightCache) serveFromCache(bounce);
        places_.compute(hits_, gathered_, batch_.lane, batch_.count());
        for (std::uint32_t k = 0; k < batch_.count(); ++k) placeColumn_[batch_.lane[k]] = static_cast<std::uint8_t>(k);
        Hooks::phase(Phase::kOther);
        if constexpr (kFog) fog::FogVertex<Integrator>::sampleEvents(*this, bounce);

        // Shade every hit; collect the shadow rays and the lanes that go on.
        std::uint32_t next = 0;
        std::uint32_t shadowLanes[kLanes];
        std::uint32_t shadowCount = 0;
        Ray shadowRays[kLanes];
        drawBatchSamples(bounce);
        batchDrawn_ = true;
        prefetchEnvironmentSamples(bounce);
        prepareEmitterSamples(bounce);
        prepareCosineDirections(bounce);
        lambertCount_ = 0;
        lambertLightsOn_ = true;
        const bool texels = bounce + 1 < f_.depth;
        if (texels)
            for (std::uint32_t k = 0; k < kTexelsAhead && k < batch_.count(); ++k) prefetchTexels(k);
        for (std::uint32_t k = 0; k < batch_.count(); ++k) {
            const std::uint32_t i = batch_.lane[k];
            if (texels && k + kTexelsAhead < batch_.count()) prefetchTexels(k + kTexelsAhead);
            lambertLight_[i] = kNoColumn;
            bool wantsShadow = false;
            Ray shadowRay;
            bool goesOn;
            if constexpr (kFog)
                goesOn = fog::FogVertex<Integrator>::shade(*this, i, bounce, hits_[k], wantsShadow, shadowRay,
                                                           records ? records[i] : unused);
            else
                goesOn = shade(i, bounce, hits_[k], wantsShadow, shadowRay, records ? records[i] : unused);
            if (wantsShadow) {
                shadowLanes[shadowCount] = i;
                shadowRays[shadowCount++] = shadowRay;
            }
            if (goesOn) L.live[next++] = i;
            Hooks::phase(Phase::kOther);
        }
        batchDrawn_ = false;
        facesGathered_ = false;
        emitterColumnsOn_ = false;
        cosineColumnsOn_ = false;
        lambertLightsOn_ = false;
        L.liveCount = next;
        finishLambertLights(shadowLanes, shadowRays, shadowCount);

        // One batch of shadow rays.
        if (shadowCount > 0) {
            batch_.clear(false);
            for (std::uint32_t k = 0; k < shadowCount; ++k) {
                batch_.push(shadowRays[k], shadowLanes[k], shadowFlags(shadowLanes[k]));
                if constexpr (kClip) shadowRay_[shadowLanes[k]] = shadowRays[k];
            }
            Hooks::phase(Phase::kTraversal);
            f_.queries.shadow(
                batch_, transmittance_, [this](std::uint32_t lane, const Hit& h, float* tr) { return shadowFilter(lane, h, tr); },
                diag_.on || kGlassShadows || overrideShadows_ ? shadowTrace_ : nullptr);
            Hooks::phase(Phase::kOther);
            if constexpr (kFog)
                for (std::uint32_t k = 0; k < batch_.count(); ++k) {
                    // A blocked ray keeps nothing, whatever the fog lets through.
                    if (transmittance_[k][0] == 0 && transmittance_[k][1] == 0 && transmittance_[k][2] == 0) continue;
                    const float t = fog::FogVertex<Integrator>::transmittance(*this, batch_.ray(k));
                    for (int c = 0; c < 3; ++c) transmittance_[k][c] *= t;
                }
            if (diag_.on) countShadowBatch();
            if (kGlassShadows || overrideShadows_) {
                // Scattered rays that cross such glass leave the light to this sample: it
                // takes its whole weight. So does light through an override's shadow part,
                // which scattered rays never cross.
                for (std::uint32_t k = 0; k < batch_.count(); ++k) {
                    ShadowWork& w = shadow_[batch_.lane[k]];
                    if (shadowTrace_[k].crossings > 0 && w.misWeight > 0 && w.misWeight < 1) {
                        w.contribution *= 1.0f / w.misWeight;
                        w.glossy *= 1.0f / w.misWeight;
                    }
                }
            }
            // The batch's visibility counts, one pair of atomics per cell (neighbouring lanes
            // share cells; integer sums do not depend on how they are grouped).
            std::uint32_t countCell[kLanes], countTries[kLanes], countClear[kLanes];
            std::uint32_t counted = 0;
            for (std::uint32_t k = 0; k < batch_.count(); ++k) {
                const std::uint32_t i = batch_.lane[k];
                const V3 t{transmittance_[k][0], transmittance_[k][1], transmittance_[k][2]};
                if (!shading::isBlack(t)) L.add(i, shadow_[i].contribution * t);
                if (neeCell_[i] != ~0u) {
                    // Tallied in the group's screen-cell memo when the answer came from it.
                    const bool clear = !shading::isBlack(t);
                    if (neeSlot_[i] != ~0u) {
                        NeeVisibilityTable::tally(neeMemo_, neeSlot_[i], clear);
                    } else {
                        std::uint32_t c = 0;
                        while (c < counted && countCell[c] != neeCell_[i]) ++c;
                        if (c == counted) {
                            countCell[c] = neeCell_[i];
                            countTries[c] = countClear[c] = 0;
                            ++counted;
                        }
                        ++countTries[c];
                        countClear[c] += clear ? 1u : 0u;
                    }
                    ++neeTraced_;
                    if (!clear) ++neeBlocked_;
                    neeCell_[i] = neeSlot_[i] = ~0u;
                }
                Hooks::shadowTest(f_, L.pixel[i], bounce, batch_.ray(k), t);
                if (dn_.on && shadow_[i].bounce == 0)
                    dn_.nextEvent(i, shadow_[i].contribution * t, shadow_[i].glossy * t, shadowKind_[i] == shadow_kind::kSun);
                if (elementsOn_) routeNextEvent(i, shadow_[i], t);
            }
            for (std::uint32_t c = 0; c < counted; ++c) nee_.count(countCell[c], countTries[c], countClear[c]);
        }
        // The ambient-occlusion element: one open-or-blocked ray from each first hit.
        if (bounce == 0 && elementsOn_ && f_.selectedElement == element::kAmbientOcclusion) occlusion();
    }

    // What a camera ray sees where it meets no surface: the background (or its plate) in
    // place of the environment when it is overridden, and the sun where the camera sees it.
    [[gnu::noinline]] V3 cameraBackground(std::uint32_t i, V3 dir) const {
        V3 le;
        if (f_.backgroundOverride) {
            if (!f_.plate.on || !f_.plate.at(lanes_.filmX[i], lanes_.filmY[i], le)) le = f_.background;
        } else {
            le = f_.backdrop.covers(dir) ? f_.backdrop.radiance(dir) : f_.environment.radiance(dir);
        }
        if (f_.sun.contains(dir) && f_.sun.visibleToCamera)
            le += f_.cloudShadow.sunThrough(f_.sun.radiance, V3{lanes_.ox[i], lanes_.oy[i], lanes_.oz[i]}, dir);
        return le;
    }

    // Asks the second-level cache for element i of a view, to be written a little later.
    template <typename T>
    __attribute__((always_inline)) static void prefetchForWrite(const SgpuView* v, std::uint64_t i) {
        if (i < sgpu_kernel::elementCount<T>(v)) __builtin_prefetch(v->data + i * sizeof(T), 1, 2);
    }

    void setRay(std::uint32_t i, const Ray& r) {
        Lanes& L = lanes_;
        L.ox[i] = r.origin[0], L.oy[i] = r.origin[1], L.oz[i] = r.origin[2];
        L.dx[i] = r.direction[0], L.dy[i] = r.direction[1], L.dz[i] = r.direction[2];
    }

    void writeCursor(std::uint32_t x, std::uint32_t y) {
        const CameraRay c = cameraRay(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
        RayBatch b;
        b.clear(false);
        b.push(c.ray, 0);
        Hit h[1];
        f_.queries.closest(b, h, [this, x, y](std::uint32_t, const Hit& hit) { return cutout(hit, y * f_.width + x, 0); });
        frame_contract::CursorRecord record{0xFFFFFFFFu, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, -1.0f, {0, 0, 0}};
        // ids: the hit primitive, its material layer and the instance.
        if (h[0].valid()) {
            const std::uint32_t layer = f_.geometry.layerWordOf(f_.geometry.triangleOf(h[0])) & trace_layout::kLayerMask;
            record = {h[0].instance, {h[0].primitive, layer, h[0].instance}, h[0].t / c.gLength, {0, 0, 0}};
        }
        if (f_.hits && f_.hits->data) {
            const std::uint64_t offset = frame_contract::cursorRecordOffset(f_.width, f_.height);
            if (offset + sizeof record <= f_.hits->size) std::memcpy(f_.hits->data + offset, &record, sizeof record);
        }
    }

    // --- light helpers -----------------------------------------------------------------

    // Whether lane i's last vertex lay in the fog, whose light samples leave emissive surfaces
    // to its scattered rays.
    bool afterFog(std::uint32_t i) const {
        if constexpr (kFog) return fogLast_[i];
        else return (void)i, false;
    }
    // A light's contribution through the last scatter: the diffuse and glossy shares of the
    // throughput scaled by the light's diffuse and specular multipliers.
    V3 throughScatter(std::uint32_t i, V3 throughput, float diffuseScale, float specularScale) const {
        const V3 glossy = lanes_.glossyShare(i);
        return (throughput - glossy) * diffuseScale + glossy * specularScale;
    }

    // Light shapes a ray may see: the camera sees lights unless they are camera-invisible,
    // later rays those that affect reflections.
    static bool shapeVisible(const Light& l, std::uint32_t bounce) {
        const std::uint32_t flags = l.flags();
        return bounce == 0 ? !(flags & light_layout::kCameraInvisible) : (flags & light_layout::kAffectsReflections) != 0;
    }
    // Whether bsdf-sampled rays can meet a light (so next-event estimation shares it by MIS).
    static bool hittableByScatter(const Light& l) {
        if (l.type() == light_layout::kPoint && !(l.radius() > 0)) return false;
        if (l.type() == light_layout::kDirectional && !(l.radius() > 0)) return false;
        return (l.flags() & light_layout::kAffectsReflections) != 0;
    }

    // The probability next-event estimation picks light `index` from point p with normal n.
    float pickProbability(std::uint32_t index, std::uint32_t lightClass, float treeProbability) const {
        const float pc = f_.classProbability();
        switch (lightClass) {
            case kClassTree:
                if (f_.uniformLights) return pc / static_cast<float>(f_.lights.boundedCount);
                return pc * treeProbability;
            case kClassDirectional: {
                const float* e = nullptr;
                for (std::uint32_t j = 0; j < f_.lights.directionalCount; ++j) {
                    const float* r = f_.lights.record(f_.lights.lightCount + 1 + f_.lights.internalNodes + j);
                    if (r && (shading::bitsOf(r[3]) & ~light_layout::kLeafBit) == index) {
                        e = r;
                        break;
                    }
                }
                return e && f_.directionalEnergy > 0 ? pc * e[7] / f_.directionalEnergy : 0.0f;
            }
            case kClassOutOfTree:
                return f_.lights.outOfTree ? pc / static_cast<float>(f_.lights.outOfTree) : 0.0f;
            default:
                return 0.0f;
        }
    }

    // The nearest light shape along the lane's ray before tMax.
    struct LightShapeHit {
        ShapeHit hit;
        std::uint32_t light = ~0u;
        float pick = 0;  // the probability next-event estimation gives that light
    };
    LightShapeHit lightShapes(std::uint32_t i, std::uint32_t bounce, V3 o, V3 dir, float tMax) const {
        LightShapeHit best;
        if (f_.lights.lightCount == 0) return best;
        if (bounce > 0 && f_.reflectionLights == 0) return best;
        const V3 n{lanes_.nx[i], lanes_.ny[i], lanes_.nz[i]};
        auto visible = [&](const Light& l) { return shapeVisible(l, bounce); };
        if (f_.classPresent[kClassTree]) {
            // The pick table weighs the light's probability itself (uniform picking needs none).
            const bool weighed = picks_.on() || f_.uniformLights;
            const TreeShapeHit t = shapes_.on() ? shapes_.intersect(f_.lights, bounce > 0, o, dir, tMax, n, !weighed)
                                                : intersectTree(f_.lights, o, dir, tMax, n, visible);
            if (t.light != ~0u) {
                best.hit = t.hit;
                best.light = t.light;
                const bool table = picks_.on() && !f_.uniformLights;
                best.pick = pickProbability(t.light, kClassTree,
                                            table ? picks_.probability(o, n, t.light, lanes_.pickLobe(i)) : t.probability);
                if (lanes_.sunAway[i]) best.pick *= 2;  // the sun's share went to the tree there
                tMax = t.hit.t;
            }
        }
        const std::uint32_t firstOut = f_.lights.lightCount - f_.lights.outOfTree;
        for (std::uint32_t k = firstOut; k < f_.lights.lightCount; ++k) {
            const Light l = f_.lights.light(k);
            if (!visible(l)) continue;
            const ShapeHit h = intersectLight(l, f_.lights, o, dir, tMax);
            if (h.t >= 0 && h.t < tMax) {
                best.hit = h;
                best.light = k;
                best.pick = pickProbability(k, kClassOutOfTree, 0);
                tMax = h.t;
            }
        }
        if (tMax >= 1e29f)
            for (std::uint32_t j = 0; j < f_.lights.directionalCount; ++j) {
                const float* r = f_.lights.record(f_.lights.lightCount + 1 + f_.lights.internalNodes + j);
                if (!r) continue;
                const std::uint32_t index = shading::bitsOf(r[3]) & ~light_layout::kLeafBit;
                const Light l = f_.lights.light(index);
                if (!visible(l)) continue;
                const ShapeHit h = intersectLight(l, f_.lights, o, dir, 1e30f);
                if (h.t > 0) {
                    best.hit = h;
                    best.light = index;
                    best.pick = pickProbability(index, kClassDirectional, 0);
                    break;
                }
            }
        return best;
    }
    // The light shapes in front of lane i's hit, which the fog's transmittance to the hit
    // found already when it did (fog_vertex.h): each lane's answer for this bounce's ray,
    // and whether it holds one.
    LightShapeHit shapesAhead_[kFog ? kLanes : 1];
    bool shapesAheadKnown_[kFog ? kLanes : 1] = {};
    LightShapeHit lightShapesBeforeHit(std::uint32_t i, std::uint32_t bounce, V3 o, V3 dir, float tHit) {
        if constexpr (kFog)
            if (shapesAheadKnown_[i]) {
                shapesAheadKnown_[i] = false;
                return shapesAhead_[i];
            }
        return lightShapes(i, bounce, o, dir, tHit);
    }

    // --- one vertex --------------------------------------------------------------------

    // Shades lane i at its hit; returns whether the path goes on. A next-event sample leaves
    // its shadow ray and pending contribution.
    bool shade(std::uint32_t i, std::uint32_t bounce, const Hit& hit, bool& wantsShadow, Ray& shadowRay,
               frame_contract::HitRecord& record) {
        Lanes& L = lanes_;
        const V3 o{L.ox[i], L.oy[i], L.oz[i]}, dir{L.dx[i], L.dy[i], L.dz[i]};
        V3 T = L.throughput(i);
        const float prevPdf = L.prevPdf[i];
        const bool fromCamera = bounce == 0;
        const bool afterDelta = !fromCamera && !(prevPdf > 0);
        const float tHit = hit.valid() ? hit.t : 1e30f;
        if (dn_.on && bounce == 1) dn_.secondHit(i, hit.valid() ? hit.t : 0.0f);
        // Light the last light sample sent through shadow glass is not met again.
        const bool throughGlass = kGlassShadows && L.glassChain[i] == kChainThrough;
        // Nor a light whose sample passes everything, through any glass.
        const bool refracted = L.glassChain[i] == kChainThrough || L.glassChain[i] == kChainRefracted;

        // Light shapes in front of the surface.
        Hooks::phase(Phase::kLights);
        const LightShapeHit shape = lightShapesBeforeHit(i, bounce, o, dir, tHit);
        Hooks::phase(Phase::kOther);
        if (kCaustics && chain_[i] == 2 && shape.light != ~0u) return false;
        if (shape.light != ~0u) {
            const Light l = f_.lights.light(shape.light);
            const bool shadows = (l.flags() & light_layout::kCastsShadows) != 0;
            // A light that casts no shadows is sampled without a shadow ray, so its sample
            // takes every direction it can pick above the last scatter whole, blocked or not:
            // straight from a scatter whose light sample could have picked it, this ray adds
            // nothing.
            const bool pickedStraight = L.glassChain[i] == kChainSampled;
            const bool sampled = shape.pick > 0 && (shadows ? throughGlass : refracted || pickedStraight);
            if (!sampled && (fromCamera || lightReaches(l, f_.lights, L.prevInstance[i]))) {
                float w = 1.0f;
                if (!fromCamera && !afterDelta) w = shading::powerHeuristic(prevPdf, shape.pick * shape.hit.pdf);
                V3 through = fromCamera ? T : throughScatter(i, T, l.diffuseScale(), l.specularScale());
                if constexpr (kFog)
                    if (fogLast_[i]) through *= fog_.lights;
                // One of the pixel's positions that splitCameraLights gave the light.
                if (fromCamera && splitLane_[i]) through *= kSplitWeight;
                const V3 c = through * shape.hit.radiance * w;
                L.add(i, c);
                if (elementsOn_)
                    gathered(i, bounce, c, L.glossyShare(i) * (l.specularScale() * w) * shape.hit.radiance);
            }
            return false;
        }

        if (!hit.valid()) {
            // The environment (or the background for camera rays) and the sun.
            V3 le;
            if (fromCamera && f_.backgroundOverride) {
                if (!f_.plate.on || !f_.plate.at(L.filmX[i], L.filmY[i], le)) le = f_.background;
            } else if (fromCamera && f_.backdrop.covers(dir)) {
                le = f_.backdrop.radiance(dir);
            } else if (throughGlass && f_.classPresent[kClassEnvironment]) {
                diag_.count(counter::kSuppressedEnvironment);
            } else if (facesGathered_ && f_.environment.looked()) {
                const std::uint32_t k = envTexel_[i];
                le = f_.environment.radianceAt(k);
                if (!fromCamera && !afterDelta && f_.classPresent[kClassEnvironment])
                    le *= shading::powerHeuristic(prevPdf, f_.classProbability() * f_.environment.pdfAt(k));
            } else {
                le = f_.environment.radiance(dir);
                if (!fromCamera && !afterDelta && f_.classPresent[kClassEnvironment])
                    le *= shading::powerHeuristic(prevPdf, f_.classProbability() * f_.environment.pdf(dir));
            }
            const bool sunSampled = throughGlass && f_.classPresent[kClassSun];
            if (f_.sun.contains(dir) && sunSampled && !f_.classPresent[kClassEnvironment])
                diag_.count(counter::kSuppressedEnvironment);
            if (f_.sun.contains(dir) && (!fromCamera || f_.sun.visibleToCamera) && !(kCaustics && chain_[i] == 2) &&
                !sunSampled) {
                float w = 1.0f;
                // Where the last scatter's light samples left the sun out, its scattered rays
                // take the sun whole.
                if (!fromCamera && !afterDelta && !L.sunAway[i])
                    w = shading::powerHeuristic(prevPdf, f_.classProbability() * f_.sun.pdf());
                le += f_.cloudShadow.sunThrough(f_.sun.radiance, o, dir) * w;
            }
            L.add(i, T * le);
            if (elementsOn_ && !fromCamera) gathered(i, bounce, T * le, L.glossyShare(i) * le);
            return false;
        }

        if (!batchDrawn_) drawVertexSamples(i, bounce);
        Hooks::phase(Phase::kGather);
        Surface s = facesGathered_ ? f_.geometry.fetch(hit, gathered_[i], places_.at(placeColumn_[i]), places_.uvsAt(placeColumn_[i]))
                                   : f_.geometry.fetch(hit);
        const V3 wo = -dir;
        bool front = shading::dot(wo, s.frontNormal) > 0;
        // The layer the hit shows: a layer group's pick, then a composite's, whose
        // coordinates a UVW randomiser may move for every map.
        s.row = groupRow(f_.materials, s);
        CompositeChoice cc;
        if (composites_) {
            cc = chooseComposite(f_.materials, s, s.row, sample(i, bounce, dim::kComposite), front, L.reach[i]);
            s.row = cc.row;
            // A matte wrapper shows the camera the background in its place.
            if (cc.matte && fromCamera) {
                L.add(i, T * cameraBackground(i, dir));
                return false;
            }
            // A wrapper weighs what it sends along rays from a diffuse scatter.
            if (cc.generateGi != 1.0f && L.reach[i] == composite::kReachDiffuse) {
                T *= cc.generateGi;
                L.tr[i] = T.x, L.tg[i] = T.y, L.tb[i] = T.z;
                L.sr[i] *= cc.generateGi, L.sg[i] *= cc.generateGi, L.sb[i] *= cc.generateGi;
            }
        }
        randomiseCoordinates(f_.materials, s);
        int capOf = -1;
        if constexpr (kClip) {
            // A ray that comes through the cut into an object sees the cut face.
            float tCap = 0;
            if (!front) capOf = f_.clippers.cap(o, dir, hit.t, hit.contribution, bounce == 0, tCap);
            if (capOf >= 0) {
                const Clipper& k = f_.clippers.clippers[capOf];
                s.position = o + dir * tCap;
                s.frontNormal = s.shadingNormal = shading::normalize(V3{k.planes[0][0], k.planes[0][1], k.planes[0][2]});
                front = true;
            }
        }
        // Texture detail from the ray cone: its width where it meets the surface, widened by
        // the slant, in texture units (log2).
        Hooks::phase(Phase::kTexture);
        const float width = L.coneWidth[i] + L.coneSpread[i] * tHit;
        // A vertex that scatters no further and feeds nothing needs its emission alone.
        const bool emissionOnly = bounce + 1 >= f_.depth && !((elementsOn_ || dn_.on) && bounce == 0) && !lcActive_;
        float footprint = -20.0f;
        if (!emissionOnly && s.uvArea > 0 && s.worldArea > 0 && width > 0) {
            const float slant = shading::maxOf(0.05f, std::fabs(shading::dot(dir, s.frontNormal)));
            footprint = std::log2(width / slant * std::sqrt(s.uvArea / s.worldArea));
        }
        float mappedRoughness = -1.0f;
        if (!emissionOnly && capOf < 0 && s.row != 0) {
            // A roughness map that weighs nothing is not read.
            // Clay without its bump option reads no normal or height map.
            const bool bump = clayKeepsBump(f_.materials.clay);
            std::uint32_t read = (bump ? std::uint32_t(kSurfaceNormalMap | kSurfaceHeightMap) : 0u) |
                                 (f_.surfaceMaps.roughnessWeight > 0 ? std::uint32_t(kSurfaceRoughnessMap) : 0u);
            const MaterialTables::Header h = f_.materials.header(s.row);
            // Once at the face's coordinates, or in each projection of a triplanar layer.
            mappedRoughness = readMapsProjected(f_.materials.rowAt(s.row), s, [&](Surface& q) {
                float mapped = -1.0f;
                std::uint32_t flags = h.flags, reads = read;
                if (f_.materials.records.active()) {
                    // The record's maps take the place of the layer's surface maps of their kind.
                    const RecordMapsShown shown = applyRecordMaps(f_.materials, q, bump ? f_.surfaceMaps.strength : 0.0f,
                                                                  footprint, f_.surfaceMaps.roughnessWeight > 0);
                    mapped = shown.roughness;
                    if (shown.normal) reads &= ~std::uint32_t(kSurfaceNormalMap | kSurfaceHeightMap);
                    if (shown.roughness >= 0) reads &= ~std::uint32_t(kSurfaceRoughnessMap);
                    flags &= reads | ~std::uint32_t(kSurfaceMapFlags);  // the rest names the layer's slice
                }
                if (flags & reads) {
                    const float r = applySurfaceMaps(f_.surfaceMaps, q, flags, h.bump, footprint);
                    if (r >= 0) mapped = r;
                }
                // The record's detail normal map tilts whatever normal the maps above gave.
                applyDetailNormal(f_.materials, q, bump ? f_.surfaceMaps.strength : 0.0f, footprint);
                return mapped;
            });
        }
        // Towards the viewer, chosen word by word: a copy of the whole vector would read the
        // front normal's words across the two pieces fetch() stored them in.
        V3 ng{front ? s.frontNormal.x : -s.frontNormal.x, front ? s.frontNormal.y : -s.frontNormal.y,
              front ? s.frontNormal.z : -s.frontNormal.z};
        V3 ns{front ? s.shadingNormal.x : -s.shadingNormal.x, front ? s.shadingNormal.y : -s.shadingNormal.y,
              front ? s.shadingNormal.z : -s.shadingNormal.z};
        if (shading::dot(ns, wo) <= 1e-4f) ns = ng;  // a shading normal facing away would leak
        Material m = emissionOnly ? decodeEmission(f_.materials, s) : decodeKept(s, footprint, mappedRoughness);
        if (cc.kind == composite::kCarPaint && !emissionOnly) applyCarPaint(m, f_.materials, cc, coatAverages_);
        if constexpr (kClip) {
            if (capOf >= 0 && !(f_.clippers.clippers[capOf].flags & kClipObjectMaterial)) {
                m = Material{};
                m.bsdf.model = shading::kModelDiffuse;
                m.bsdf.diffuse = f_.clippers.clippers[capOf].capColour;
                m.diffuseFilter = m.bsdf.diffuse;
            }
        }
        // Clay's edge overlay: camera rays that meet a triangle within about a pixel of one of
        // its edges see a dark line.
        if (bounce == 0 && capOf < 0 && (f_.materials.clay & clay::kEdges) && clayOn(f_.materials.clay) &&
            onClayEdge(s, hit.u, hit.v, width))
            m = clayEdgeMaterial();
        Hooks::phase(Phase::kOther);
        if (m.waves.on()) {
            // Water's waves tilt the normal of the face's front, and so the one facing the ray.
            const V3 tilted = waveNormal(m.waves, s.position, front ? ns : -ns);
            ns = front ? tilted : -tilted;
            if (shading::dot(ns, wo) <= 1e-4f) ns = ng;
        }
        // Glass refracts by the index ratio in the direction of travel: inside out, 1 / IOR.
        if (m.bsdf.model == shading::kModelGlass && !front) m.bsdf.eta = 1.0f / m.bsdf.eta;
        // The path reached the back of an absorbing glass from inside it.
        if (m.bsdf.model == shading::kModelGlass && !front && !shading::isBlack(m.absorption))
            T = absorbInside(i, T, transmittance(m.absorption, tHit));
        if (bounce == 0) record.word = s.row + 1;

        // Emission of front faces.
        if (m.emissive && front && throughGlass && m.sampledEmitter && f_.classPresent[kClassEmitters]) {
            diag_.count(counter::kSuppressedEmitter);
        } else if (m.emissive && front) {
            float w = 1.0f;
            if (!fromCamera && !afterDelta && m.sampledEmitter && f_.classPresent[kClassEmitters] && !afterFog(i)) {
                // The density the light sample from the ray's origin had here: by the solid
                // angle where that point placed this triangle's samples in it, else by its area.
                const float cosL = shading::dot(wo, s.frontNormal);
                const V3 corner0 = s.position - s.edge1 * s.bary[0] - s.edge2 * s.bary[1];
                const float perArea = emitterPerArea(o, corner0, s.edge1, s.edge2, s.worldArea, hit.t, cosL);
                const float lightPdf = f_.classProbability() * f_.emitters.areaPdf() * perArea;
                w = shading::powerHeuristic(prevPdf, lightPdf);
            }
            L.add(i, T * m.emission * w);
            if (elementsOn_) gathered(i, bounce, T * m.emission * w, L.glossyShare(i) * m.emission * w);
        }
        // Behind a wrapper's scatter: what this vertex gathers beyond its emission and the
        // lights its ray met takes the wrapper's receive-GI weight.
        if (L.receive[i] != 1.0f) {
            const float r = L.receive[i];
            L.receive[i] = 1.0f;
            T *= r;
            L.tr[i] = T.x, L.tg[i] = T.y, L.tb[i] = T.z;
            L.sr[i] *= r, L.sg[i] *= r, L.sb[i] *= r;
        }
        if (dn_.on && bounce == 0 && !dn_.primary(i, s, m, ns, ng, V3{L.lr[i], L.lg[i], L.lb[i]})) return false;
        if (elementsOn_ && bounce == 0) {
            noteFirstHit(i, s, m, ns);
            if (utilityOnly_) return false;
        }
        if constexpr (kLightCache) {
            if (lcActive_ && m.bsdf.pureDiffuse() && !cc.through && shading::isBlack(m.translucency)) {
                const float footprint = lcFootprint(s.position);
                std::uint64_t key = 0;
                const bool keyed = bounce >= (lc_.training[i] ? lcLearnServeBounce_ : lcServeBounce_);
                if (keyed && lc_.askedAt[i] == bounce + 1) {
                    key = lc_.key[i];  // the batch asked already and found no warm cell
                } else if (keyed) {
                    // A warm cell answers for everything the path would gather from here on.
                    key = lcTable_.key(s.position, ng, footprint);
                    V3 cached;
                    if (lcTable_.lookup(key, cached)) {
                        const V3 c = T * cached;
                        L.add(i, c);
                        if (elementsOn_) gathered(i, bounce, c, V3{});
                        lc_.served[i] = true;
                        ++lcEnded_;
                        return false;
                    }
                    ++lcMiss_;
                }
                // The last vertex gathers no further light: it would feed the cell a dark estimate.
                if (bounce + 1 < f_.depth && lc_.count[i] < kLcVertices) {
                    LcVertex& v = lc_.vertex[i][lc_.count[i]++];
                    v.key = key;
                    v.keyed = keyed;
                    v.position[0] = s.position.x, v.position[1] = s.position.y, v.position[2] = s.position.z;
                    v.normal[0] = ng.x, v.normal[1] = ng.y, v.normal[2] = ng.z;
                    v.footprint = footprint;
                    v.radiance[0] = L.lr[i], v.radiance[1] = L.lg[i], v.radiance[2] = L.lb[i];
                    v.throughput[0] = T.x, v.throughput[1] = T.y, v.throughput[2] = T.z;
                }
            }
        }
        if (emissionOnly || bounce + 1 >= f_.depth) return false;

        // A car paint flake turns the normal; light crossing a two-sided sheet scatters on
        // its far side as if it came mirrored through it.
        V3 woScatter = wo;
        if (cc.flake) {
            const V3 tilted = shading::normalize(shading::Frame::around(ns).toWorld(cc.flakeTilt));
            if (shading::dot(tilted, wo) > 1e-4f) ns = tilted;
        }
        bool farSide = cc.through;
        const bool thin = !shading::isBlack(m.translucency) &&
                          (m.bsdf.model == shading::kModelDiffuse || m.bsdf.model == shading::kModelLayered);
        ThinSide thinSide;
        V3 otherDiffuse;  // thin: the diffuse colour of the side not chosen
        const bool nearDiffuseOnly = m.diffuseOnly;
        if (thin) {
            // A thin translucent sheet: its diffuse part scatters on one side or the other.
            thinSide = chooseThinSide(m.translucency, m.bsdf.pureDiffuse(), sample(i, bounce, dim::kThinSide));
            const float p = thinSide.farProbability;
            const V3 t = m.translucency;
            otherDiffuse = m.bsdf.diffuse * (thinSide.far ? V3{1 - t.x, 1 - t.y, 1 - t.z} : t * (1.0f / p));
            m.bsdf.diffuse *= thinSide.diffuse;
            if (thinSide.far) {
                m.diffuseOnly = true;
                farSide = !farSide;
            }
        }
        const V3 woFront = woScatter;
        if (farSide) {
            woScatter = wo - ns * (2 * shading::dot(wo, ns));
            ns = -ns;
            ng = -ng;
            // The batch's emitter samples were taken from the side the ray came from: this
            // vertex takes its own from the far side, where its light sample starts.
            emitterColumn_[i] = kNoColumn;
        }
        const shading::Frame frame =
            m.bsdf.anisotropic() ? anisotropicFrame(s, ns, m.anisotropyRotation) : shading::Frame::around(ns);
        const V3 woLocal = frame.toLocal(woScatter);
        const float scale = shading::maxOf(1.0f, shading::maxOf(std::fabs(s.position.x), shading::maxOf(std::fabs(s.position.y), std::fabs(s.position.z))));
        const float eps = 2e-4f * scale;

        // Next-event estimation. On a thin sheet the light sample lights the side its light
        // is on, whichever side this vertex scatters on. Rough glass takes light samples
        // through its interface and, on the front of its faces, on its reflecting side, except
        // where the caustic photons carry the light through it. From inside the glass (the
        // back of its faces) the reflection stays a delta lobe: a light sample there would
        // only look into the glass, whose own faces stop the shadow ray.
        const std::uint8_t chainIn = L.glassChain[i] & ~kChainMirrored, mirroredIn = L.glassChain[i] & kChainMirrored;
        RoughGlassLight rough;
        if (!kCaustics && m.bsdf.roughGlass()) {
            rough.reflection = front;
            rough.refraction = true;
            if (chainIn != kChainNone)
                rough.past = refractedChain(chainIn, mirroredIn, kGlassShadows && passesShadowRays(s.layerWord));
        }
        vertexLobe_ = thin || rough.refraction || m.diffuseOnly ? PickLobe{} : pickLobeOf(m.bsdf, frame, woLocal);
        vertexSunAway_ = false;
        if ((m.bsdf.hasNonDelta() || rough.refraction) && f_.classCount > 0) {
            Hooks::phase(Phase::kLights);
            if (thin) {
                ThinSideLight other;
                const float p = thinSide.farProbability;
                other.density = thinSideDensity(thinSide.far, p), other.value = thinSideValue(thinSide.far, p);
                other.otherDensity = thinSideDensity(!thinSide.far, p), other.otherValue = thinSideValue(!thinSide.far, p);
                other.bsdf = m.bsdf;
                other.bsdf.diffuse = otherDiffuse;
                other.diffuseOnly = thinSide.far ? nearDiffuseOnly : true;
                const V3 nsOther = -ns;
                other.ng = -ng;
                other.frame = other.bsdf.anisotropic() ? anisotropicFrame(s, nsOther, m.anisotropyRotation)
                                                       : shading::Frame::around(nsOther);
                // Both sides' ways out are mirrored through the sheet from one another.
                other.wo = other.frame.toLocal(farSide ? woFront : woFront - nsOther * (2 * shading::dot(woFront, nsOther)));
                wantsShadow = nextEvent(i, bounce, s, m, frame, woLocal, ng, eps, shadowRay, &other);
            } else {
                wantsShadow = nextEvent(i, bounce, s, m, frame, woLocal, ng, eps, shadowRay, nullptr, rough.refraction ? &rough : nullptr);
            }
        }
        if (thin && thinSide.throughput != 1.0f) {
            // The chosen side's weight: the light sample above took both sides whole.
            T *= thinSide.throughput;
            L.tr[i] = T.x, L.tg[i] = T.y, L.tb[i] = T.z;
            L.sr[i] *= thinSide.throughput, L.sg[i] *= thinSide.throughput, L.sb[i] *= thinSide.throughput;
        }
        if constexpr (kCaustics) {
            // The photons' irradiance through the diffuse part of the surface.
            if (f_.caustics.active && (m.bsdf.model == shading::kModelDiffuse || m.bsdf.model == shading::kModelLayered)) {
                const V3 e = f_.caustics.irradiance(s.position, ng) * cc.receiveCaustics;
                if (!shading::isBlack(e)) {
                    const V3 c = T * m.bsdf.eval(woLocal, V3{0, 0, 1}).diffuse * e;
                    L.add(i, c);
                    if (elementsOn_) gathered(i, bounce + 1, c, V3{});
                }
            }
        }

        // Continue along a sampled direction.
        Hooks::phase(Phase::kBsdf);
        const bool lambert = cosineColumnsOn_ && cosineColumn_[i] != kNoColumn && m.bsdf.pureDiffuse();
        const shading::BsdfSample bs =
            lambert ? m.bsdf.sampleLambert(woLocal, cosineColumns_.at(cosineColumn_[i]))
                    : m.bsdf.sample(woLocal, sample(i, bounce, dim::kBsdf), sample(i, bounce, dim::kBsdf + 1),
                                    sample(i, bounce, dim::kLobe));
        Hooks::phase(Phase::kOther);
        const bool transmit = (bs.lobe & shading::kLobeTransmission) != 0;
        // Rough glass is a delta lobe for the path where it took no light sample on that side.
        const bool delta = bs.delta() || (m.bsdf.roughGlass() && !(transmit ? rough.refraction : rough.reflection));
        if (!bs.valid || (m.diffuseOnly && delta)) return false;
        const V3 wi = shading::normalize(frame.toWorld(bs.wi));
        const float side = shading::dot(wi, ng);
        if (transmit ? side >= 0 : side <= 0) return false;
        V3 newT = T * (m.diffuseOnly ? bs.weightDiffuse : bs.weight());
        V3 glossy = m.diffuseOnly ? V3{} : T * bs.weightGlossy;
        // Russian roulette from the third vertex: a path goes on with 1.5 times the square
        // root of its throughput t, so only paths below t = 1 / 1.5^2 = 0.44 play, and a
        // survivor is divided by that probability (paths at full strength always go on, so a
        // white furnace stays noise-free). The root ends dim paths later and keeps the
        // weights of the survivors small: going on with the throughput itself ended too many
        // paths that still carried light, and their survivors' large weights cost more noise
        // than the shorter paths saved time; the factor spares the paths between 0.44 and 1,
        // which in rooms of light walls still gather much of the light they meet. Glass and
        // thin translucent sheets never end a path: what comes through them is seldom found
        // otherwise, and a survivor's weight there costs more noise than the few paths save.
        float etaScale = L.etaScale[i];
        if (transmit && m.bsdf.model == shading::kModelGlass) etaScale *= m.bsdf.eta * m.bsdf.eta;
        if (bounce >= 2 && !thin && m.bsdf.model != shading::kModelGlass) {
            // The radiance scaling of refraction leaves the decision, which it would only skew.
            const float q = shading::minOf(1.0f, kRouletteScale * std::sqrt(shading::maxComponent(newT) * etaScale));
            if (q < 1.0f) {
                if (!(q > 0) || sample(i, bounce, dim::kRoulette) >= q) return false;
                newT *= 1.0f / q;
                glossy *= 1.0f / q;
            }
        }
        if (shading::isBlack(newT)) return false;
        const V3 origin = s.position + ng * (transmit ? -eps : eps);
        L.ox[i] = origin.x, L.oy[i] = origin.y, L.oz[i] = origin.z;
        L.dx[i] = wi.x, L.dy[i] = wi.y, L.dz[i] = wi.z;
        L.tr[i] = newT.x, L.tg[i] = newT.y, L.tb[i] = newT.z;
        L.sr[i] = glossy.x, L.sg[i] = glossy.y, L.sb[i] = glossy.z;
        // A thin sheet's scattered ray has the density of its side's choice too, as the light
        // sample's weight took it.
        L.prevPdf[i] = delta ? 0.0f : thin ? thinSideDensity(thinSide.far, thinSide.farProbability) * bs.pdf : bs.pdf;
        L.etaScale[i] = etaScale;
        // Mirrors and glass keep the cone; rough lobes spread it as wide as they scatter.
        L.coneWidth[i] = width;
        if (!delta)
            L.coneSpread[i] = shading::maxOf(L.coneSpread[i], (bs.lobe & shading::kLobeDiffuse) ? 1.0f : 2 * m.bsdf.alpha + 0.05f);
        // (A thin sheet's light sample picks its light for both sides: no normal; so does the
        // front of rough glass.)
        const V3 nPrev = thin || (rough.reflection && rough.refraction) ? V3{} : transmit ? -ns : ns;
        L.nx[i] = nPrev.x, L.ny[i] = nPrev.y, L.nz[i] = nPrev.z;
        L.setPickLobe(i, transmit ? PickLobe{} : vertexLobe_);
        L.sunAway[i] = vertexSunAway_;
        L.prevInstance[i] = s.instance;
        // A light sample covers what lies straight on through glass its shadow ray passes, and
        // for lights that cast no shadows through any glass: refractions, and reflections
        // inside the glass in pairs (rough glass reflects inside it often). A rough refraction
        // took light samples of the lights the last sample did not cover past it: where that
        // sample covers them all, the path stays that sample's. Where it covers the lights that
        // cast no shadows (glass stops the others' shadow rays), the path stays in its chain
        // too in the kernels without shadow glass, so that those lights are not sampled again
        // after reflections inside the glass in pairs; there the chain meets the shadow lights
        // this refraction sampled under the same weights as after any scatter. (With shadow
        // glass a later pane that passes shadow rays would need this refraction's chain.)
        const std::uint8_t chain = chainIn, mirrored = mirroredIn;
        if (!delta && transmit && (rough.past == kChainThrough || (!kGlassShadows && rough.past == kChainRefracted))) {
            L.glassChain[i] = rough.past;
        } else if (!delta) {
            L.glassChain[i] = f_.classCount > 0 ? kChainSampled : kChainNone;
        } else if (transmit && chain != kChainNone) {
            L.glassChain[i] = refractedChain(chain, mirrored, kGlassShadows && passesShadowRays(s.layerWord));
        } else if (!front && m.bsdf.model == shading::kModelGlass && (chain == kChainThrough || chain == kChainRefracted)) {
            L.glassChain[i] = chain | (mirrored ^ kChainMirrored);
        } else {
            L.glassChain[i] = kChainNone;
        }
        if (bs.lobe & shading::kLobeDiffuse) Hooks::diffuseHit(f_, L.pixel[i], bounce, s.position, ns, T);
        if constexpr (kCaustics)
            chain_[i] = delta ? (chain_[i] ? std::uint8_t(2) : std::uint8_t(0))
                                   : ((bs.lobe & shading::kLobeDiffuse) ? std::uint8_t(1) : std::uint8_t(0));
        L.receive[i] = cc.receiveGi;
        L.reach[i] = transmit                               ? composite::kReachRefraction
                     : (bs.lobe & shading::kLobeDiffuse) != 0 ? composite::kReachDiffuse
                                                              : composite::kReachReflection;
        if (dn_.on && bounce == 0) dn_.lobe(i, (bs.lobe & shading::kLobeDiffuse) != 0);
        if (elementsOn_ && bounce == 0)
            el_.firstLobe[i] = transmit                                  ? kLobeRefraction
                               : delta                                   ? kLobeMirror
                               : (bs.lobe & shading::kLobeDiffuse) != 0  ? kLobeDiffuse
                                                                         : kLobeGlossy;
        return true;
    }

    // Scales lane i's throughput (and its glossy share) by what light keeps inside glass.
    V3 absorbInside(std::uint32_t i, V3 T, V3 kept) {
        Lanes& L = lanes_;
        L.tr[i] *= kept.x, L.tg[i] *= kept.y, L.tb[i] *= kept.z;
        L.sr[i] *= kept.x, L.sg[i] *= kept.y, L.sb[i] *= kept.z;
        return T * kept;
    }

    // The material at s: the one kept for its layer, footprint and mapped roughness, else
    // decoded (and kept when it holds for the whole layer).
    // (One return of one variable: the material is decoded straight into the caller's, not
    // copied there from a local one.)
    Material decodeKept(const Surface& s, float footprint, float mappedRoughness) {
        const MaterialMemo::Key key = MaterialMemo::keyOf(s, footprint, mappedRoughness);
        const Material* kept = materialMemo_.find(key);
        bool layerOnly = false;
        Material m = kept ? *kept
                          : decodeMaterial(f_.materials, s, footprint, mappedRoughness, f_.surfaceMaps.roughnessWeight, &layerOnly,
                                           &coatAverages_);
        if (!kept) {
            applyClay(m, f_.materials.clay);
            if (layerOnly) materialMemo_.keep(key, m);
        }
        return m;
    }

    // The albedo texels of hit k of the batch, asked for a few lanes before it is shaded
    // (texel_prefetch.h): the lanes shaded in between hide the wait, where asking for all
    // of them at once would queue behind the batch's surface loads. (Always inlined: a call
    // that only prefetches counts as pure and is dropped.)
    static constexpr std::uint32_t kTexelsAhead = 3;
    __attribute__((always_inline)) void prefetchTexels(std::uint32_t k) {
        if (!hits_[k].valid()) return;
        const Lanes& L = lanes_;
        const std::uint32_t i = batch_.lane[k];
        const std::uint32_t row = gathered_[i].face.layerWord & trace_layout::kLayerMask;
        if (row == 0) return;
        const SceneGeometry::Uvs uvs = places_.uvsAt(k);
        prefetchAlbedo(f_.materials, row, uvs.uv, [&] {
            const SceneGeometry::Place at = places_.at(k);
            const float slant = L.dx[i] * at.frontNormal.x + L.dy[i] * at.frontNormal.y + L.dz[i] * at.frontNormal.z;
            return texelFootprint(L.coneWidth[i] + L.coneSpread[i] * hits_[k].t, slant, uvs.area, 0.5f * at.len);
        });
    }

    // The lanes of a batch whose next event will sample the environment ask for their alias
    // entries before the lanes are shaded one after another: each entry lies at a random
    // place of a table of several megabytes, and the misses overlap here. Only where the
    // batch's numbers for the pick are drawn already: elsewhere each would be worked out
    // twice. (Always inlined: a call that only prefetches counts as pure and is dropped.)
    __attribute__((always_inline)) void prefetchEnvironmentSamples(std::uint32_t bounce) {
        static_assert(dim::kLightClass / 2 == dim::kLightPick / 2, "the class and the pick are one pair");
        if (!f_.classPresent[kClassEnvironment] || !(shadingPairs(bounce) >> (dim::kLightClass / 2) & 1u)) return;
        for (std::uint32_t k = 0; k < batch_.count(); ++k) {
            if (!hits_[k].valid()) continue;
            const std::uint32_t i = batch_.lane[k];
            if (f_.classList[lightClassSlot(sample(i, bounce, dim::kLightClass))] == kClassEnvironment)
                f_.environment.prefetchSample(sample(i, bounce, dim::kLightPick));
        }
    }
    // The emitter samples of the batch's lanes whose next event takes the emitter class,
    // worked out in columns before the lanes are shaded. Only where the batch's numbers are
    // drawn and each hit's place is where it will be shaded (clippers' caps move it).
    void prepareEmitterSamples(std::uint32_t bounce) {
        emitterColumnsOn_ = false;
        if constexpr (!kClip) {
            constexpr std::uint32_t lightPairs = 1u << (dim::kLightPoint / 2) | 1u << (dim::kLightClass / 2);
            if (!f_.classPresent[kClassEmitters] || (shadingPairs(bounce) & lightPairs) != lightPairs) return;
            EmitterColumns& c = emitterColumns_;
            const Lanes& L = lanes_;
            std::uint32_t n = 0;
            for (std::uint32_t k = 0; k < batch_.count(); ++k) {
                const std::uint32_t i = batch_.lane[k];
                emitterColumn_[i] = kNoColumn;
                if (!hits_[k].valid() || f_.classList[lightClassSlot(u_[dim::kLightClass][i])] != kClassEmitters) continue;
                const SceneGeometry::Place at = places_.at(placeColumn_[i]);
                c.up[n] = u_[dim::kLightPick][i], c.paired[n] = classRemainder(u_[dim::kLightClass][i]);
                c.u1[n] = u_[dim::kLightPoint][i], c.u2[n] = u_[dim::kLightPoint + 1][i];
                c.px[n] = at.position.x, c.py[n] = at.position.y, c.pz[n] = at.position.z;
                c.nx[n] = at.frontNormal.x, c.ny[n] = at.frontNormal.y, c.nz[n] = at.frontNormal.z;
                c.dx[n] = L.dx[i], c.dy[n] = L.dy[i], c.dz[n] = L.dz[i];
                emitterColumn_[i] = static_cast<std::uint8_t>(n++);
            }
            if (n == 0) return;
            c.compute(f_.emitters, f_.classProbability() * f_.emitters.areaPdf(), n);
            emitterColumnsOn_ = true;
        } else {
            (void)bounce;
        }
    }
    // Lane i's emitter sample seen from p: its column, or worked out here.
    // `paired` is the remainder of the class choice, the other number of the pick's pair.
    EmitterColumns::Sample emitterSample(std::uint32_t i, V3 p, float pc, float up, float paired, float u1, float u2) const {
        if (emitterColumnsOn_ && emitterColumn_[i] != kNoColumn) return emitterColumns_.at(emitterColumn_[i]);
        EmitterColumns::Sample c;
        const EmitterSample es = sampleEmitter(f_.emitters, p, up, paired, u1, u2);
        c.point = es.point, c.normal = es.normal, c.u = es.u, c.v = es.v, c.material = es.material, c.valid = es.valid;
        c.toX = es.point - p;
        c.d2 = shading::dot(c.toX, c.toX);
        c.distance = std::sqrt(c.d2);
        c.direction = c.toX * (1.0f / c.distance);
        c.cosL = -shading::dot(c.direction, es.normal);
        c.lightPdf = es.areaPerSolidAngle > 0 ? pc * f_.emitters.areaPdf() * es.areaPerSolidAngle : pc * f_.emitters.areaPdf() * c.d2 / c.cosL;
        return c;
    }
    // The cosine-distributed directions of the batch's lanes on plain diffuse faces, worked
    // out in columns before the lanes are shaded, where the batch's numbers for them are drawn.
    void prepareCosineDirections(std::uint32_t bounce) {
        cosineColumnsOn_ = false;
        if (!(shadingPairs(bounce) >> (dim::kBsdf / 2) & 1u)) return;
        CosineColumns& c = cosineColumns_;
        std::uint32_t n = 0;
        for (std::uint32_t k = 0; k < batch_.count(); ++k) {
            const std::uint32_t i = batch_.lane[k];
            cosineColumn_[i] = kNoColumn;
            if (!hits_[k].valid() || !plainDiffuse(f_.materials, gathered_[i].face.layerWord)) continue;
            c.u1[n] = u_[dim::kBsdf][i], c.u2[n] = u_[dim::kBsdf + 1][i];
            cosineColumn_[i] = static_cast<std::uint8_t>(n++);
        }
        if (n == 0) return;
        c.compute(n);
        cosineColumnsOn_ = true;
    }
    // The next events the shading loop left to columns: each lane's contribution, or its
    // shadow ray dropped from the list where the BSDF gives the light nothing.
    void finishLambertLights(std::uint32_t* shadowLanes, Ray* shadowRays, std::uint32_t& shadowCount) {
        if (lambertCount_ == 0) return;
        lambertLights_.compute(lambertCount_);
        bool dropped = false;
        for (std::uint32_t n = 0; n < lambertCount_; ++n) {
            const std::uint32_t i = lambertLane_[n];
            const LambertLightColumns::Result r = lambertLights_.at(n);
            if (!r.kept) {
                dropped = true;
                continue;
            }
            lambertLight_[i] = kNoColumn;
            ShadowWork& w = shadow_[i];
            w.contribution = r.contribution;
            w.glossy = r.glossy;
            w.misWeight = r.weight;
            if (lambertEmitter_[n]) diag_.count(counter::kNonzeroWeights);
        }
        lambertCount_ = 0;
        if (!dropped) return;
        // What is left of lambertLight_ marks the dropped lanes.
        std::uint32_t kept = 0;
        for (std::uint32_t k = 0; k < shadowCount; ++k) {
            if (lambertLight_[shadowLanes[k]] != kNoColumn) continue;
            shadowLanes[kept] = shadowLanes[k];
            shadowRays[kept++] = shadowRays[k];
        }
        shadowCount = kept;
    }
    // The glossy lobe a small tree's light pick weighs its lights by at a vertex of BSDF
    // `b` seen from woLocal: a GGX reflection (layered or conductor, neither coated nor
    // sheened), its mirror direction, the width of its largest alpha and the lobe choice's
    // shares; none elsewhere. The diffuse share keeps a floor of kLobeFloor of the glossy
    // one, so that no light the lobe reaches weighs next to nothing.
    static constexpr float kLobeFloor = 1.0f / 64;
    PickLobe pickLobeOf(const shading::Bsdf& b, const shading::Frame& frame, V3 woLocal) const {
        PickLobe l;
        if (!glossyPicks_ || !picks_.on() || f_.uniformLights) return l;
        if (b.model != shading::kModelLayered && b.model != shading::kModelConductor) return l;
        if (!(b.alpha > 0) || b.coat > 0 || b.sheen.on() || !(woLocal.z > 0)) return l;
        const shading::Bsdf::Choice c = b.choice(woLocal.z);
        if (!(c.specular > 0)) return l;
        const float a = b.anisotropic() ? shading::maxOf(b.alphaX, b.alphaY) : b.alpha;
        const float a2 = shading::minOf(a * a, 1.0f);
        l.mirror = shading::normalize(frame.toWorld(V3{-woLocal.x, -woLocal.y, woLocal.z}));
        l.width = 2 * a2;
        l.narrow = 1 - a2;
        l.glossy = c.specular;
        l.diffuse = shading::maxOf(c.cosine, kLobeFloor * c.specular);
        return l;
    }
    // Whether the sun's disc lies wholly below the plane of geometric normal ng, where next
    // event estimation takes no light (thin sheets and rough glass, which take light from
    // below, never ask): there the sun's samples could bring nothing, and while the tree has
    // lights, those samples go to them. The pick's density at the scattered rays follows
    // (Lanes::sunAway).
    bool sunOutOfReach(V3 ng) const {
        if (!f_.classPresent[kClassSun] || !f_.classPresent[kClassTree]) return false;
        const float c = f_.sun.cosAngle;
        const float sinAngle = std::sqrt(shading::maxOf(0.0f, 1 - c * c));
        return shading::dot(ng, f_.sun.direction) < -(sinAngle + 1e-3f);
    }
    std::uint32_t lightClassSlot(float uc) const {
        const std::uint32_t slot = static_cast<std::uint32_t>(uc * static_cast<float>(f_.classCount));
        return slot >= f_.classCount ? f_.classCount - 1 : slot;
    }
    // Where uc fell within its class's slot, stretched to 0..1: a number as uniform as uc,
    // stratified with the pick that shares uc's pair.
    float classRemainder(float uc) const {
        const float r = evenRest(uc, f_.classCount);
        return r < EmitterTable::kBelowOne ? r : EmitterTable::kBelowOne;
    }

    // The light a sample of the tree, directional or out-of-tree class picks by `up` for point
    // p with normal n (zero: any direction), with the probability of the pick and the class.
    // `rest` is where up fell within the chosen light's share of the pick, stretched to 0..1,
    // when that share is large enough for the rest to place a point (kPlacedShare: at least
    // 1/256 of the pick, which leaves the rest 16 of up's 24 bits); else -1.
    std::uint32_t pickClassLight(std::uint32_t lightClass, float pc, float up, V3 p, V3 n, float& pick, float& rest,
                                 const PickLobe& lobe = {}) {
        std::uint32_t lightIndex = ~0u;
        pick = 0;
        rest = -1;
        float share = 0;  // the chosen light's share of the pick
        if (lightClass == kClassTree && f_.uniformLights) {
            const std::uint32_t count = f_.lights.boundedCount;
            lightIndex = uniformTreeLight(up);
            pick = lightIndex == ~0u ? 0.0f : pc / static_cast<float>(count);
            share = 1.0f / static_cast<float>(count);
            rest = evenRest(up, count);
        } else if (lightClass == kClassTree) {
            lightIndex = picks_.on() ? picks_.pick(p, n, up, pick, &rest, lobe) : pickFromTree(f_.lights, p, n, up, pick, &rest);
            share = pick;
            pick *= pc;
        } else if (lightClass == kClassDirectional) {
            float target = up * f_.directionalEnergy, acc = 0;
            for (std::uint32_t j = 0; j < f_.lights.directionalCount; ++j) {
                const float* r = f_.lights.record(f_.lights.lightCount + 1 + f_.lights.internalNodes + j);
                if (!r || !(r[7] > 0)) continue;
                const float before = acc;
                acc += r[7];
                lightIndex = shading::bitsOf(r[3]) & ~light_layout::kLeafBit;
                share = r[7] / f_.directionalEnergy;
                pick = pc * share;
                rest = (target - before) / r[7];
                if (target < acc) break;
            }
        } else {
            const std::uint32_t first = f_.lights.lightCount - f_.lights.outOfTree;
            std::uint32_t k = static_cast<std::uint32_t>(up * static_cast<float>(f_.lights.outOfTree));
            if (k >= f_.lights.outOfTree) k = f_.lights.outOfTree - 1;
            lightIndex = first + k;
            pick = pc / static_cast<float>(f_.lights.outOfTree);
            share = 1.0f / static_cast<float>(f_.lights.outOfTree);
            rest = evenRest(up, f_.lights.outOfTree);
        }
        if (!(share * EmitterTable::kPlacedShare >= 1.0f) || !(rest >= 0)) rest = -1;
        else rest = rest < EmitterTable::kBelowOne ? rest : EmitterTable::kBelowOne;  // rounding may step past the share
        return lightIndex;
    }
    // Where u fell within its slot of `count` even ones, stretched to 0..1.
    static float evenRest(float u, std::uint32_t count) {
        const float scaled = u * static_cast<float>(count);
        const float slot = static_cast<float>(static_cast<std::uint32_t>(scaled));
        const float r = scaled - (slot < static_cast<float>(count) ? slot : static_cast<float>(count - 1));
        return r > 0 ? r : 0.0f;
    }
    // The two numbers that place the point on a light picked with `rest` (pickClassLight):
    // the rest and the class choice's remainder, which share the pick's pair, so a pixel's
    // points on one light inherit that pair's stratification; lights of a small share keep
    // the point's own pair (u1, u2). Either way the two are uniform and independent of the
    // pick, so the point's density is the light's own.
    void lightPointNumbers(float rest, float uc, float& u1, float& u2) const {
        if (rest < 0) return;
        u1 = rest;
        u2 = classRemainder(uc);
    }

    // Samples one light for lane i; leaves the shadow ray and the pending contribution. On a
    // thin sheet (`sheet`: its other side) the light lights the side it is on: its pick
    // weighs both sides' lights, and a light beyond the sheet takes the other side's BSDF
    // and a shadow ray from that side. Rough glass (`rough`) takes light on the sides it
    // names: through its interface, the light's radiance scaled as the refracted path's is
    // and a shadow ray from the far side, but no light the last light sample covers past it.
    bool nextEvent(std::uint32_t i, std::uint32_t bounce, const Surface& s, const Material& m,
                   const shading::Frame& frame, V3 woLocal, V3 ng, float eps, Ray& shadowRay,
                   const ThinSideLight* sheet = nullptr, const RoughGlassLight* rough = nullptr) {
        std::uint32_t lightClass = f_.classList[lightClassSlot(sample(i, bounce, dim::kLightClass))];
        float pc = f_.classProbability();
        // Where the sun cannot reach this side, its share goes to the tree's lights.
        if (!sheet && !rough && sunOutOfReach(ng)) {
            vertexSunAway_ = true;
            if (lightClass == kClassSun) lightClass = kClassTree;
            if (lightClass == kClassTree) pc *= 2;
        }
        const float up = sample(i, bounce, dim::kLightPick);
        float u1 = sample(i, bounce, dim::kLightPoint), u2 = sample(i, bounce, dim::kLightPoint + 1);
        const V3 p = s.position + ng * eps;

        V3 direction, radiance;
        float distance = 1e30f, lightPdf = 0;  // solid angle, with the pick probability
        bool delta = false, mis = true;
        float diffuseScale = 1, specularScale = 1;
        std::uint32_t lightIndex = ~0u;
        bool castsShadow = true;
        NeeThinning thin;  // decided as soon as the light is known, so a skip costs only the pick

        if (lightClass == kClassTree || lightClass == kClassDirectional || lightClass == kClassOutOfTree) {
            float pick = 0, rest = -1;
            // Picked for both sides of a sheet and of the front of rough glass, for the far
            // side alone from inside rough glass.
            const V3 n = sheet || (rough && rough->reflection) ? V3{} : rough ? -ns(frame) : ns(frame);
            lightIndex = pickClassLight(lightClass, pc, up, p, n, pick, rest, sheet || rough ? PickLobe{} : vertexLobe_);
            if (lightIndex == ~0u || !(pick > 0)) return false;
            lightPointNumbers(rest, sample(i, bounce, dim::kLightClass), u1, u2);
            const Light l = f_.lights.light(lightIndex);
            if (!lightReaches(l, f_.lights, s.instance)) return false;
            if (l.flags() & light_layout::kCastsShadows) {
                thin = neeThinning(i, bounce, lightIndex);
                if (thin.skip) return false;
            }
            const LightSample ls = sampleLight(l, f_.lights, p, u1, u2);
            if (!ls.valid()) return false;
            direction = ls.direction;
            radiance = ls.radiance;
            distance = ls.distance;
            delta = ls.delta;
            lightPdf = pick * ls.pdf;
            castsShadow = (l.flags() & light_layout::kCastsShadows) != 0;
            // Without a shadow ray the sample reaches the light past any blocker, where a
            // scattered ray would not: it takes the light whole and scattered rays leave it.
            mis = !delta && hittableByScatter(l) && castsShadow;
            diffuseScale = l.diffuseScale();
            specularScale = l.specularScale();
        } else if (lightClass == kClassEmitters) {
            diag_.count(counter::kAttempts);
            const EmitterColumns::Sample es =
                emitterSample(i, p, pc, up, classRemainder(sample(i, bounce, dim::kLightClass)), u1, u2);
            if (!es.valid) return false;
            if (!(es.d2 > 0)) return false;
            diag_.count(counter::kGeometricCandidates);
            distance = es.distance;
            direction = es.direction;
            if (!(es.cosL > 0)) return false;
            const float uv[2] = {es.u, es.v};
            if (f_.materials.emissionExcluded) return false;
            radiance = rowEmission(f_.materials, f_.materials.rowAt(es.material), uv);
            if (f_.materials.records.emissionMaps) radiance = radiance * recordEmissionFactor(f_.materials, es.material, uv);
            lightPdf = es.lightPdf;
        } else if (lightClass == kClassEnvironment) {
            // Its own direction and radiance: handed out by address, the function's would live
            // in memory, and the checks below would read them back across their stores.
            V3 toEnvironment, environmentRadiance;
            float density = 0;
            if (!f_.environment.sample(up, u1, u2, toEnvironment, environmentRadiance, density)) return false;
            direction = toEnvironment;
            radiance = environmentRadiance;
            lightPdf = pc * density;
        } else {
            // The sun takes no pick: its disc is sampled by the class choice's remainder and
            // the pick's number, the pair whose samples that chose the sun form a net.
            direction = f_.sun.sample(classRemainder(sample(i, bounce, dim::kLightClass)), up);
            radiance = f_.cloudShadow.sunThrough(f_.sun.radiance, p, direction);
            lightPdf = pc * f_.sun.pdf();
        }
        if (!(lightPdf > 0) || shading::isBlack(radiance)) return false;
        // The side lit: this one, or a thin sheet's other side.
        const shading::Bsdf* bsdf = &m.bsdf;
        const shading::Frame* lit = &frame;
        bool diffuseOnly = m.diffuseOnly;
        float sideDensity = 1, sideValue = 1;
        V3 from = p;
        if (shading::dot(direction, ng) <= 0) {  // below the surface
            if (rough) {
                // Through rough glass: on the side its shading frame refracts to.
                if (!(frame.toLocal(direction).z < 0) || rough->covers(castsShadow, kGlassShadows)) return false;
                from = s.position - ng * eps;
            } else {
                if (!sheet || !(sheet->otherDensity > 0) || !(shading::dot(direction, sheet->ng) > 0)) return false;
                bsdf = &sheet->bsdf, lit = &sheet->frame, woLocal = sheet->wo, diffuseOnly = sheet->diffuseOnly;
                sideDensity = sheet->otherDensity, sideValue = sheet->otherValue;
                from = s.position + sheet->ng * eps;  // the shadow ray leaves from the far side
            }
        } else if (sheet) {
            sideDensity = sheet->density, sideValue = sheet->value;
        } else if (rough && (!rough->reflection || frame.toLocal(direction).z < 0)) {
            return false;  // rough glass: only on the side its shading frame reflects to
        }
        if (lightClass == kClassEmitters) diag_.count(counter::kSupportedDirections);
        if (lambertLightsOn_ && castsShadow && bsdf->pureDiffuse() && !nee_.serves(bounce)) {
            // The shadow ray now; the BSDF's value, the weight and what the ray carries once
            // the batch is shaded (finishLambertLights).
            shadowRay = shadowRayFrom(from, p, direction, distance, eps);
            if (!(shadowRay.tMax > 0)) return false;
            shadowKind_[i] = shadowKindOf(lightClass);
            neeCell_[i] = neeSlot_[i] = ~0u;
            shadow_[i] = ShadowWork{{}, {}, 0.0f, lightIndex, s.instance, bounce};
            LambertLightColumns& c = lambertLights_;
            const std::uint32_t n = lambertCount_++;
            const V3 T = lanes_.throughput(i);
            c.tr[n] = T.x, c.tg[n] = T.y, c.tb[n] = T.z;
            const V3 albedo = sheet ? bsdf->diffuse * sideValue : bsdf->diffuse;
            c.ar[n] = albedo.x, c.ag[n] = albedo.y, c.ab[n] = albedo.z;
            c.rr[n] = radiance.x, c.rg[n] = radiance.y, c.rb[n] = radiance.z;
            c.lightPdf[n] = lightPdf;
            c.pdfScale[n] = sideDensity;
            c.muO[n] = woLocal.z;
            c.muI[n] = lit->toLocal(direction).z;
            c.diffuseScale[n] = diffuseScale, c.specularScale[n] = specularScale;
            c.mis[n] = mis ? 1.0f : 0.0f;
            lambertLane_[n] = i;
            lambertEmitter_[n] = lightClass == kClassEmitters;
            lambertLight_[i] = static_cast<std::uint8_t>(n);
            return true;
        }
        Hooks::phase(Phase::kBsdf);
        const V3 wiLocal = lit->toLocal(direction);
        shading::BsdfValue fv = bsdf->eval(woLocal, wiLocal);
        if (diffuseOnly) fv.glossy = V3{};
        if (sheet) fv.diffuse *= sideValue;
        const V3 f = fv.diffuse * diffuseScale + fv.glossy * specularScale;
        if (shading::isBlack(f)) return false;
        float w = 1.0f;
        if (mis) w = shading::powerHeuristic(lightPdf, sheet ? sideDensity * bsdf->pdf(woLocal, wiLocal) : bsdf->pdf(woLocal, wiLocal));
        const V3 c = lanes_.throughput(i) * f * radiance * (w / lightPdf);
        const V3 glossy = lanes_.throughput(i) * fv.glossy * specularScale * radiance * (w / lightPdf);
        shadow_[i] = ShadowWork{c, glossy, w, lightIndex, s.instance, bounce};
        if (!castsShadow) {
            lanes_.add(i, c);
            if (dn_.on && bounce == 0) dn_.nextEvent(i, c, glossy, lightClass == kClassSun);
            if (elementsOn_) routeNextEvent(i, shadow_[i], shading::splat(1.0f));
            return false;
        }
        shadowRay = shadowRayFrom(from, p, direction, distance, eps);
        if (!(shadowRay.tMax > 0)) return false;
        if (lightClass == kClassEmitters) diag_.count(counter::kNonzeroWeights);
        shadowKind_[i] = shadowKindOf(lightClass);
        if (!thin.decided) {
            thin = neeThinning(i, bounce, lightIndex != ~0u ? lightIndex : 0xFFFFFF00u | lightClass);
            if (thin.skip) return false;
        }
        if (thin.decided) ++neeTests_;
        if (thin.scale != 1.0f) {
            shadow_[i].contribution *= thin.scale;
            shadow_[i].glossy *= thin.scale;
        }
        neeCell_[i] = thin.cell;
        neeSlot_[i] = thin.slot;
        return true;
    }

    // A next event's shadow ray from p towards the light, stopping short of it (a light at
    // infinity: 1e30), and the kind of light its result is counted under.
    static Ray shadowRayTowards(V3 p, V3 direction, float distance, float eps) {
        return Ray{{p.x, p.y, p.z}, 0.0f, {direction.x, direction.y, direction.z},
                   distance >= 1e29f ? 1e30f : distance * (1 - 1e-4f) - eps};
    }
    // The same from `from`, the far side of a face whose light was sampled from p on its near
    // side: aimed at the sampled point itself (a light at infinity: along its direction). Run
    // along the sampled direction, the ray would pass 2 eps beside that point and could meet
    // the light's own surface short of it (a lamp slanted to the ray, or near), which then
    // stopped its own sample.
    static Ray shadowRayFrom(V3 from, V3 p, V3 direction, float distance, float eps) {
        if (distance >= 1e29f || (from.x == p.x && from.y == p.y && from.z == p.z))
            return shadowRayTowards(from, direction, distance, eps);
        const V3 d = p + direction * distance - from;
        const float length = std::sqrt(shading::dot(d, d));
        return shadowRayTowards(from, d * (1.0f / length), length, eps);
    }
    static std::uint8_t shadowKindOf(std::uint32_t lightClass) {
        return lightClass == kClassSun           ? shadow_kind::kSun
               : lightClass == kClassEnvironment ? shadow_kind::kEnvironment
               : lightClass == kClassEmitters    ? shadow_kind::kEmitter
               : lightClass == kClassDirectional ? shadow_kind::kOther
                                                 : shadow_kind::kLocal;
    }

    // Where a light has been seen to be mostly blocked, its shadow ray is traced with a
    // probability and what gets through is divided by it: fewer rays, same mean.
    struct NeeThinning {
        bool decided = false;  // the cache was asked
        bool skip = false;
        float scale = 1.0f;
        std::uint32_t cell = ~0u, slot = ~0u;
    };
    [[gnu::always_inline]] NeeThinning neeThinning(std::uint32_t i, std::uint32_t bounce, std::uint32_t id) {
        // Most frames have no cache: that answer stays inline, clear of a call that hands
        // its record back through memory.
        if (!nee_.serves(bounce)) return NeeThinning{};
        return askNeeCache(i, bounce, id);
    }
    NeeThinning askNeeCache(std::uint32_t i, std::uint32_t bounce, std::uint32_t id) {
        NeeThinning t;
        t.decided = true;
        const std::uint32_t pixel = lanes_.pixel[i];
        const NeeVisibilityTable::Answer a = nee_.ask(neeMemo_, pixel % f_.width, pixel / f_.width, id, bounce);
        t.cell = a.cell;
        t.slot = a.slot;
        if (t.cell == ~0u) return t;
        const float q = a.probability;
        if (q < 1.0f) {
            if (sample(i, bounce, dim::kShadowSkip) >= q) {
                t.skip = true;
                ++neeTests_;
                ++neeSkipped_;
                return t;
            }
            t.scale = 1.0f / q;
        }
        return t;
    }
    static V3 ns(const shading::Frame& frame) { return frame.n; }

    // The k-th bounded light of the tree, k uniform: the tree's leaves in depth-first order.
    std::uint32_t uniformTreeLight(float u) const {
        const std::uint32_t n = f_.lights.boundedCount;
        std::uint32_t k = static_cast<std::uint32_t>(u * static_cast<float>(n));
        if (k >= n) k = n - 1;
        // Leaves are the light references of the internal nodes' children (or the root).
        const TreeChild root = treeChild(f_.lights, f_.lights.lightCount, 0);
        if (root.reference & light_layout::kLeafBit) return root.reference & light_layout::kReferenceIndex;
        std::uint32_t seen = 0;
        for (std::uint32_t node = 1; node <= f_.lights.internalNodes; ++node)
            for (std::uint32_t c = 0; c < 2; ++c) {
                const TreeChild child = treeChild(f_.lights, f_.lights.lightCount + node, c);
                if (!(child.reference & light_layout::kLeafBit)) continue;
                if (seen++ == k) return child.reference & light_layout::kReferenceIndex;
            }
        return ~0u;
    }

    // --- render elements ----------------------------------------------------------------

    // Light gathered at a vertex: self-illumination when the camera sees it, else routed by
    // the first surface's lobe (direct when found from the first surface).
    void gathered(std::uint32_t i, std::uint32_t bounce, V3 c, V3 glossy) {
        if (bounce == 0) el_.add(kAccSelfIllumination, i, c);
        else el_.route(i, c, glossy, bounce == 1);
    }
    void routeNextEvent(std::uint32_t i, const ShadowWork& w, V3 transmittance) {
        if (w.bounce == 0) el_.routeNextEvent(i, w.contribution, w.glossy, transmittance);
        else el_.route(i, w.contribution * transmittance, w.glossy * transmittance, false);
    }
    void noteFirstHit(std::uint32_t i, const Surface& s, const Material& m, V3 ns) {
        el_.hit[i] = true;
        ElementLanes::put(el_.albedo, i, m.diffuseFilter);
        ElementLanes::put(el_.normal, i, ns);
        ElementLanes::put(el_.reflectionFilter, i, m.reflectionFilter);
        ElementLanes::put(el_.refractionFilter, i, m.refractionFilter);
        const frame_contract::CameraBlock& cam = f_.constants.camera;
        el_.depth[i] = shading::dot(s.position - shading::load3(cam.eye), shading::load3(cam.forward));
        el_.instance[i] = s.instance;
        el_.row[i] = s.row;
        el_.occlusion[i] = 0;  // set by the occlusion ray when the element asks for it
        aoOrigin_[i] = s.position;
        aoNormal_[i] = ns;  // towards the viewer
    }
    // One cosine-distributed ray per first hit, open when nothing lies within the radius.
    void occlusion() {
        const float radius = f_.elementParameter > 0 ? f_.elementParameter : 1.0f;
        batch_.clear(false);
        for (std::uint32_t i = 0; i < kLanes; ++i) {
            if (!el_.hit[i]) continue;
            const shading::Frame frame = shading::Frame::around(aoNormal_[i]);
            const V3 d = shading::normalize(frame.toWorld(shading::cosineHemisphere(sample(i, 0, dim::kBsdf),
                                                                                    sample(i, 0, dim::kBsdf + 1))));
            const V3 p = aoOrigin_[i];
            const float eps = 2e-4f * shading::maxOf(1.0f, shading::maxComponent(V3{std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}));
            const V3 o = p + aoNormal_[i] * eps;
            batch_.push(Ray{{o.x, o.y, o.z}, 0.0f, {d.x, d.y, d.z}, radius}, i);
            shadow_[i].light = ~0u;
        }
        f_.queries.shadow(batch_, transmittance_, [this](std::uint32_t lane, const Hit& h, float* tr) {
            return shadowFilter(lane, h, tr);
        });
        for (std::uint32_t k = 0; k < batch_.count(); ++k) el_.occlusion[batch_.lane[k]] = transmittance_[k][1] > 0 ? 1.0f : 0.0f;
    }
    // The selected element's sample, and its alpha.
    V3 elementValue(std::uint32_t i, float& alpha) const {
        alpha = 1.0f;
        switch (f_.selectedElement) {
            case element::kDiffuseFilter: return ElementLanes::at(el_.albedo, i);
            case element::kLighting: return el_.get(kAccLighting, i);
            case element::kGi: return el_.get(kAccGi, i);
            case element::kReflection: return el_.get(kAccReflection, i);
            case element::kRefraction: return el_.get(kAccRefraction, i);
            case element::kSelfIllumination: return el_.get(kAccSelfIllumination, i);
            case element::kSpecular: return el_.get(kAccSpecular, i);
            case element::kUnshadowed: return el_.get(kAccUnshadowed, i);
            case element::kNormals: return ElementLanes::at(el_.normal, i);
            case element::kZDepth: {
                // White near, black at the far range; the distance itself in alpha (metres).
                const float range = f_.elementParameter > 0 ? f_.elementParameter : 100.0f;
                alpha = el_.hit[i] ? el_.depth[i] : 0.0f;
                return shading::splat(el_.hit[i] ? 1 - shading::clamp01(el_.depth[i] / range) : 0.0f);
            }
            case element::kAlpha: return shading::splat(el_.hit[i] ? 1.0f : 0.0f);
            case element::kObjectId: return el_.hit[i] ? idColour(el_.instance[i]) : V3{};
            case element::kMaterialId: return el_.hit[i] ? idColour(0x40000000u | el_.row[i]) : V3{};
            case element::kAmbientOcclusion: return shading::splat(el_.hit[i] ? el_.occlusion[i] : 0.0f);
            case element::kReflectionFilter: return ElementLanes::at(el_.reflectionFilter, i);
            case element::kRefractionFilter: return ElementLanes::at(el_.refractionFilter, i);
            default: return {};
        }
    }
    // The raw primary record of the sample, not averaged: instance + 1, row + 1, depth.
    void writeRawPrimary(std::uint32_t i, std::uint64_t index) const {
        frame_contract::LinearPixel v{};
        if (el_.hit[i]) {
            v.rgba[0] = static_cast<float>(el_.instance[i] + 1);
            v.rgba[1] = static_cast<float>(el_.row[i] + 1);
            v.rgba[2] = el_.depth[i];
        }
        sgpu_kernel::store(f_.linear, index, v);
    }
    // The beauty-pass element slices and the denoiser guides, as running means.
    void writeSideOutputs(std::uint32_t i, std::uint64_t index) const {
        auto blend = [&](const SgpuView* view, std::uint64_t at, V3 value, float a) {
            frame_contract::LinearPixel v = sgpu_kernel::load<frame_contract::LinearPixel>(view, at);
            const float sv[4] = {value.x, value.y, value.z, a};
            if (!shading::isFinite(value)) return;
            for (int c = 0; c < 4; ++c) v.rgba[c] = f_.blend >= 1.0f ? sv[c] : v.rgba[c] + (sv[c] - v.rgba[c]) * f_.blend;
            sgpu_kernel::store(view, at, v);
        };
        if (f_.elementMask) {
            const std::uint64_t pixels = static_cast<std::uint64_t>(f_.width) * f_.height;
            std::uint64_t slice = 0;
            for (std::uint32_t e = element::kLighting; e <= element::kSelfIllumination; ++e) {
                if (!(f_.elementMask >> e & 1u)) continue;
                const Acc a = e == element::kLighting ? kAccLighting
                              : e == element::kGi     ? kAccGi
                              : e == element::kReflection ? kAccReflection
                              : e == element::kRefraction ? kAccRefraction
                                                          : kAccSelfIllumination;
                blend(f_.elements, slice * pixels + index, el_.get(a, i), 1.0f);
                ++slice;
            }
        }
        if (f_.guides) {
            blend(f_.guides, 2 * index, ElementLanes::at(el_.albedo, i), 1.0f);
            blend(f_.guides, 2 * index + 1, ElementLanes::at(el_.normal, i), 0.0f);
        }
    }

    // The diagnostic counts of the shadow batch just traced (batch_, transmittance_ and
    // shadowTrace_ hold it). Blocked emitter rays are traced once more for their nearest
    // blocker, whose material row and glass flag are counted.
    void countShadowBatch() {
        blockerBatch_.clear(false);
        for (std::uint32_t k = 0; k < batch_.count(); ++k) {
            const std::uint32_t i = batch_.lane[k];
            const ShadowTrace& t = shadowTrace_[k];
            const bool clear = !shading::isBlack(V3{transmittance_[k][0], transmittance_[k][1], transmittance_[k][2]});
            diag_.shadowRay(shadowKind_[i], t, clear);
            if (shadowKind_[i] != shadow_kind::kEmitter) continue;
            if (t.walkLimit) diag_.count(counter::kTraversalLimit);
            if (clear) {
                diag_.count(counter::kVisible);
                if (t.crossings > 0) diag_.count(counter::kCrossedGlass);
            } else {
                diag_.count(counter::kBlocked);
                blockerBatch_.push(batch_.ray(k), i, batch_.records[k].flags);
            }
        }
        if (blockerBatch_.count() == 0) return;
        // The nearest surface that stops light: glass that tints lets light through unless
        // its tint leaves nothing.
        f_.queries.closest(blockerBatch_, blockers_, [this](std::uint32_t lane, const Hit& h) {
            float probe[3] = {1, 1, 1};
            const HitAnswer a = shadowFilter(lane, h, probe);
            if (a != HitAnswer::kTransmit) return a;
            return probe[0] <= 0 && probe[1] <= 0 && probe[2] <= 0 ? HitAnswer::kAccept : HitAnswer::kIgnore;
        });
        for (std::uint32_t k = 0; k < blockerBatch_.count(); ++k) {
            const Hit& h = blockers_[k];
            if (!h.valid()) {
                diag_.count(counter::kBlockerNotFound);
                continue;
            }
            const std::uint32_t word = f_.geometry.layerWordOf(f_.geometry.triangleOf(h));
            diag_.count((word & trace_layout::kFaceGlass) ? counter::kBlockedGlass : counter::kBlockedOpaque);
            diag_.blockedBy(word & trace_layout::kLayerMask);
        }
    }

    // Shadow rays that must see every surface: through coloured glass (the -shadow kernels),
    // and for lights whose shadows only some instances cast.
    std::uint32_t shadowFlags(std::uint32_t lane) const {
        if constexpr (kGlassShadows) return SGPU_RAY_FLAG_FORCE_NON_OPAQUE;
        if (rayFlags()) return rayFlags();
        if (overrideShadows_) return SGPU_RAY_FLAG_FORCE_NON_OPAQUE;
        const ShadowWork& w = shadow_[lane];
        if (w.light != ~0u && (f_.lights.light(w.light).flags() & light_layout::kLinkGroupB))
            return SGPU_RAY_FLAG_FORCE_NON_OPAQUE;
        return SGPU_RAY_FLAG_NONE;
    }

    // Whether the -shadow kernels' shadow rays pass a face of this layer word (tinted, and
    // not to black): glass with a shadow colour, or a translucent BSDF record.
    bool passesShadowRays(std::uint32_t word) const {
        const std::uint32_t row = word & trace_layout::kLayerMask;
        float tr[3] = {1, 1, 1};
        if ((word & trace_layout::kFaceGlass) && clayPassesGlass(f_.materials.clay)) {
            const MaterialRow r = f_.materials.row(row);
            if (r.u(trace_layout::row::kShadowFlag) == 1) {
                for (int c = 0; c < 3; ++c) tr[c] = r.w[trace_layout::row::kShadowColour + c];
                return tr[0] > 0 || tr[1] > 0 || tr[2] > 0;
            }
        }
        if (!clayPassesTranslucent(f_.materials.clay) || !recordTransmitsShadow(f_.materials, row)) return false;
        const MaterialRow r = f_.materials.row(row);
        for (int c = 0; c < 3; ++c) tr[c] = shading::clamp01(r.w[trace_layout::row::kTransmission + c]);
        return tr[0] > 0 || tr[1] > 0 || tr[2] > 0;
    }

    // What a shadow ray does at a hit: cut-outs and instances that cast no shadow from the
    // light let it through; with the -shadow kernels glass tints it by its shadow colour.
    HitAnswer shadowFilter(std::uint32_t lane, const Hit& h, float* tr) const {
        const ShadowWork& w = shadow_[lane];
        if constexpr (kClip) {
            const Ray& r = shadowRay_[lane];
            const V3 p = V3{r.origin[0], r.origin[1], r.origin[2]} + V3{r.direction[0], r.direction[1], r.direction[2]} * h.t;
            if (f_.clippers.removes(p, h.contribution, false)) return HitAnswer::kIgnore;
        }
        if (w.light != ~0u && !castsShadowFrom(f_.lights.light(w.light), f_.lights, h.instance)) return HitAnswer::kIgnore;
        const std::uint32_t tri = f_.geometry.triangleOf(h);
        const std::uint32_t word = f_.geometry.layerWordOf(tri);
        if (overrideShadows_) return overrideShadow(lane, h, tri, word, tr);
        return faceShadow(lane, h, tri, word, tr);
    }

    // An override's face with a shadow part: shadow rays see that part's layer with its
    // cover, else the face as it is. A face cut out there passes them as it passes every ray.
    [[gnu::noinline]] HitAnswer overrideShadow(std::uint32_t lane, const Hit& h, std::uint32_t tri, std::uint32_t word,
                                               float* tr) const {
        float own[3] = {1, 1, 1};
        const HitAnswer a = faceShadow(lane, h, tri, word, own);
        float uv[2];
        f_.geometry.uvOf(h, tri, uv);
        std::uint32_t layer = 0;
        float cover = 0;
        if (a == HitAnswer::kIgnore || !overrideShadowPart(f_.materials, word & trace_layout::kLayerMask, uv, layer, cover)) {
            if (a == HitAnswer::kTransmit)
                for (int c = 0; c < 3; ++c) tr[c] *= own[c];
            return a;
        }
        // The part passes light where its opacity cuts it out, and (the -shadow kernels)
        // tinted where its record is translucent.
        float part[3] = {0, 0, 0};
        if (clayKeepsCutouts(f_.materials.clay) && cutoutAlpha(f_.materials, layer, uv) < 0.5f) {
            part[0] = part[1] = part[2] = 1;
        } else if (kGlassShadows && clayPassesTranslucent(f_.materials.clay) && recordTransmitsShadow(f_.materials, layer)) {
            const MaterialRow r = f_.materials.row(layer);
            for (int c = 0; c < 3; ++c) part[c] = shading::clamp01(r.w[trace_layout::row::kTransmission + c]);
        }
        bool passes = false;
        for (int c = 0; c < 3; ++c) {
            const float base = a == HitAnswer::kTransmit ? own[c] : 0.0f;
            tr[c] *= (1 - cover) * base + cover * part[c];
            passes = passes || tr[c] > 0;
        }
        return passes ? HitAnswer::kTransmit : HitAnswer::kAccept;
    }

    // What a shadow ray does at a face as its face flags and row say.
    HitAnswer faceShadow(std::uint32_t lane, const Hit& h, std::uint32_t tri, std::uint32_t word, float* tr) const {
        if ((word & trace_layout::kFaceCutout) && clayKeepsCutouts(f_.materials.clay)) {
            float uv[2];
            f_.geometry.uvOf(h, tri, uv);
            if (cutoutAlpha(f_.materials, word & trace_layout::kLayerMask, uv) < 0.5f) return HitAnswer::kIgnore;
            // Light samples keep a stream of their own, apart from the path's rays.
            if (partialCutout(h, word & trace_layout::kLayerMask, lanes_.pixel[lane], kShadowStream | shadow_[lane].bounce) ==
                HitAnswer::kIgnore)
                return HitAnswer::kIgnore;
        }
        if constexpr (kGlassShadows) {
            if ((word & trace_layout::kFaceGlass) && clayPassesGlass(f_.materials.clay)) {
                const MaterialRow r = f_.materials.row(word & trace_layout::kLayerMask);
                if (r.u(trace_layout::row::kShadowFlag) == 1) {
                    tr[0] *= r.w[trace_layout::row::kShadowColour];
                    tr[1] *= r.w[trace_layout::row::kShadowColour + 1];
                    tr[2] *= r.w[trace_layout::row::kShadowColour + 2];
                    return HitAnswer::kTransmit;
                }
            }
            // A translucent BSDF record passes light tinted by the row's transmission colour.
            if (clayPassesTranslucent(f_.materials.clay) && recordTransmitsShadow(f_.materials, word & trace_layout::kLayerMask)) {
                const MaterialRow r = f_.materials.row(word & trace_layout::kLayerMask);
                for (int c = 0; c < 3; ++c) tr[c] *= shading::clamp01(r.w[trace_layout::row::kTransmission + c]);
                return HitAnswer::kTransmit;
            }
        }
        return HitAnswer::kAccept;
    }
};

}  // namespace path
