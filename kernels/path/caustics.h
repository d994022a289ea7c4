#pragma once
// Caustic photons (kernels/frame/caustic_contract.h): the photon kernel shoots each frame's
// photons from the kept sources through the generator spheres, follows them through glass
// and mirrors and stores those that reach a diffuse surface; the -caus trace kernels gather
// them at their diffuse vertices. Light a camera path finds through a diffuse bounce and a
// chain of delta interactions is left to the photons, so nothing is counted twice.
// Header only.

#include <cmath>
#include <cstdint>

#include "kernels/frame/caustic_contract.h"
#include "kernels/path/caustic_view.h"
#include "kernels/path/frame_setup.h"
#include "kernels/path/partial_opacity.h"
#include "kernels/path/path_state.h"
#include "kernels/shading/warp.h"

namespace path {

// Independent uniform numbers of photon `index`, dimension `d`, from the frame's seed.
inline float photonRandom(std::uint32_t seed, std::uint32_t index, std::uint32_t d) {
    std::uint32_t h = seed ^ (index * 0x9E3779B9u) ^ (d * 0x85EBCA6Bu);
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    h = h * 747796405u + 2891336453u;
    h = ((h >> ((h >> 28) + 4u)) ^ h) * 277803737u;
    h = (h >> 22) ^ h;
    return static_cast<float>(h >> 8) * (1.0f / 16777216.0f);
}

// Shoots the photons [first, first + count) of the frame and stores those that land.
template <std::uint32_t Variant>
class PhotonShooter {
public:
    PhotonShooter(const Frame& f, const CausticView& v, const SgpuHost* host) : f_(f), v_(v), host_(host) {
        seed_ = v.word(caustic_contract::kRowRandom, 3);
        centre_ = V3{v.value(caustic_contract::kRowScene, 0), v.value(caustic_contract::kRowScene, 1),
                     v.value(caustic_contract::kRowScene, 2)};
        sceneRadius_ = v.value(caustic_contract::kRowScene, 3);
        for (std::uint32_t k = 0; k < v.spheres; ++k) {
            centres_[k] = V3{v.value(caustic_contract::kRowSpheres + k, 0), v.value(caustic_contract::kRowSpheres + k, 1),
                             v.value(caustic_contract::kRowSpheres + k, 2)};
            radii_[k] = v.value(caustic_contract::kRowSpheres + k, 3);
        }
    }

    void shoot(std::uint32_t first, std::uint32_t count) {
        if (!v_.active || v_.sources == 0 || v_.spheres == 0) return;
        count = count < kLanes ? count : kLanes;
        n_ = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t index = first + k;
            if (index >= v_.photons) break;
            emit(index);
        }
        for (std::uint32_t bounce = 0; bounce < kMaxInteractions && n_ > 0; ++bounce) step();
    }

private:
    static constexpr std::uint32_t kLanes = caustic_contract::kPhotonGroupSize;
    static constexpr std::uint32_t kMaxInteractions = 10;
    struct Photon {
        V3 origin, direction, flux;
        std::uint32_t index, level, specular;
    };
    const Frame& f_;
    const CausticView& v_;
    const SgpuHost* host_;
    std::uint32_t seed_ = 0;
    V3 centre_;
    float sceneRadius_ = 1;
    V3 centres_[32];
    float radii_[32] = {};
    Photon live_[kLanes];
    std::uint32_t n_ = 0;
    RayBatch batch_;
    Hit hits_[kBatchMax];

    float u(std::uint32_t index, std::uint32_t d) const { return photonRandom(seed_, index, d); }
    float sphereProbability(std::uint32_t s, std::uint32_t k) const {
        using namespace caustic_contract;
        const float hi = k + 1 == v_.spheres ? 1.0f : v_.value(kRowSphereCdf + 8 * s + k / 4, k % 4);
        const float lo = k == 0 ? 0.0f : v_.value(kRowSphereCdf + 8 * s + (k - 1) / 4, (k - 1) % 4);
        return hi - lo;
    }

    // A photon of the frame: its source, its sphere, a ray towards the sphere and its flux.
    void emit(std::uint32_t index) {
        using namespace caustic_contract;
        std::uint32_t s = 0;
        const float us = u(index, 0);
        while (s + 1 < v_.sources && us >= v_.value(kRowSources + s, 2)) ++s;
        std::uint32_t k = 0;
        const float uk = u(index, 1);
        while (k + 1 < v_.spheres && uk >= v_.value(kRowSphereCdf + 8 * s + k / 4, k % 4)) ++k;
        const float es = v_.value(kRowSources + s, 3);
        const std::uint32_t kind = v_.word(kRowSources + s, 0), light = v_.word(kRowSources + s, 1);
        const std::uint32_t level = (v_.word(kRowSourceLevels + s, k / 8) >> (4 * (k % 8))) & 0xFu;
        const float n = static_cast<float>(v_.photons);
        Photon p{};
        p.index = index;
        p.level = level;
        if (kind == 1) {
            // A positional light: a direction in the cone the sphere fills, the light's
            // intensity that way.
            if (light >= f_.lights.lightCount) return;
            const Light l = f_.lights.light(light);
            const V3 pos = l.position();
            V3 axis = centres_[k] - pos;
            const float d2 = shading::dot(axis, axis);
            const float r = radii_[k];
            const float cosMax = d2 > r * r ? std::sqrt(shading::maxOf(0.0f, 1 - r * r / d2)) : -1.0f;
            axis = d2 > 0 ? axis * (1.0f / std::sqrt(d2)) : V3{0, 0, 1};
            const V3 local = shading::uniformCone(u(index, 2), u(index, 3), cosMax);
            const V3 w = shading::normalize(shading::Frame::around(axis).toWorld(local));
            float pdf = 0;
            for (std::uint32_t j = 0; j < v_.spheres; ++j) {
                const V3 a = centres_[j] - pos;
                const float dj2 = shading::dot(a, a), rj = radii_[j];
                if (dj2 <= rj * rj) {
                    pdf += sphereProbability(s, j) / (4 * shading::kPi);
                    continue;
                }
                const float cj = std::sqrt(shading::maxOf(0.0f, 1 - rj * rj / dj2));
                if (shading::dot(w, a) >= cj * std::sqrt(dj2)) pdf += sphereProbability(s, j) * shading::uniformConePdf(cj);
            }
            const float reach = shading::maxOf(std::sqrt(d2) - r, 1e-3f);
            const V3 q = pos + w * reach;
            const LightSample ls = sampleLight(l, f_.lights, q, u(index, 4), u(index, 5));
            if (!ls.valid() || !(pdf > 0) || !(es > 0)) return;
            const V3 intensity = ls.radiance * (1.0f / ls.pdf) * (ls.distance * ls.distance);
            p.origin = q + ls.direction * ls.distance;
            p.direction = -ls.direction;
            p.flux = intensity * (1.0f / (n * es * pdf));
        } else {
            // Parallel light: a direction from the sun or the directional light, a point on the
            // sphere's cross-section across it.
            V3 towards, irradiance;
            if (kind == 0) {
                if (!f_.sun.on) return;
                towards = f_.sun.sample(u(index, 2), u(index, 3));
                irradiance = f_.sun.radiance * (1.0f / f_.sun.pdf());
            } else {
                if (light >= f_.lights.lightCount) return;
                const Light l = f_.lights.light(light);
                const LightSample ls = sampleLight(l, f_.lights, centres_[k], u(index, 2), u(index, 3));
                if (!ls.valid()) return;
                towards = ls.direction;
                irradiance = ls.radiance * (1.0f / ls.pdf);
            }
            const V3 w = -towards;
            const shading::Frame across = shading::Frame::around(w);
            float dx, dy;
            shading::concentricDisc(u(index, 4), u(index, 5), dx, dy);
            const V3 point = centres_[k] + across.toWorld(V3{dx * radii_[k], dy * radii_[k], 0});
            if (kind == 0) irradiance = f_.cloudShadow.sunThrough(irradiance, point, towards);
            float pdf = 0;  // over the area across w: every sphere whose disc holds the point
            for (std::uint32_t j = 0; j < v_.spheres; ++j) {
                const V3 a = point - centres_[j];
                const float along = shading::dot(a, w);
                const V3 off = a - w * along;
                if (shading::dot(off, off) <= radii_[j] * radii_[j])
                    pdf += sphereProbability(s, j) / (shading::kPi * radii_[j] * radii_[j]);
            }
            if (!(pdf > 0) || !(es > 0)) return;
            const V3 fromCentre = point - centre_;
            const float back = std::sqrt(shading::dot(fromCentre, fromCentre)) + sceneRadius_;
            p.origin = point - w * back;
            p.direction = w;
            p.flux = irradiance * (1.0f / (n * es * pdf));
        }
        if (shading::isBlack(p.flux) || !shading::isFinite(p.flux)) return;
        live_[n_++] = p;
    }

    // One interaction of every live photon: through glass and mirrors, or stored on the
    // first diffuse surface after at least one of them.
    void step() {
        batch_.clear(false);
        for (std::uint32_t i = 0; i < n_; ++i) {
            const Photon& p = live_[i];
            batch_.push(Ray{{p.origin.x, p.origin.y, p.origin.z}, 0.0f, {p.direction.x, p.direction.y, p.direction.z}, 1e30f}, i);
        }
        f_.queries.closest(batch_, hits_, [this](std::uint32_t lane, const Hit& h) { return cutout(lane, h); });
        std::uint32_t next = 0;
        for (std::uint32_t k = 0; k < batch_.count(); ++k) {
            Photon p = live_[batch_.lane[k]];
            if (!hits_[k].valid()) continue;
            const Surface s = f_.geometry.fetch(hits_[k]);
            const V3 wo = -p.direction;
            const bool front = shading::dot(wo, s.frontNormal) > 0;
            const V3 ng = front ? s.frontNormal : -s.frontNormal;
            V3 ns = front ? s.shadingNormal : -s.shadingNormal;
            if (shading::dot(ns, wo) <= 1e-4f) ns = ng;
            Material m = decodeMaterial(f_.materials, s, -20.0f);
            applyClay(m, f_.materials.clay);
            if (m.bsdf.model == shading::kModelGlass && !front) m.bsdf.eta = 1.0f / m.bsdf.eta;
            if (m.bsdf.hasNonDelta() && m.bsdf.model != shading::kModelConductor) {
                if (p.specular > 0) store(p, s.position, ng);
                continue;
            }
            const shading::Frame frame = shading::Frame::around(ns);
            const shading::BsdfSample bs = m.bsdf.sample(frame.toLocal(wo), u(p.index, 8 + 3 * (p.specular + 1)),
                                                        u(p.index, 9 + 3 * (p.specular + 1)),
                                                        u(p.index, 10 + 3 * (p.specular + 1)));
            // Photons pass rough glass as through a delta lobe (its light samples are off
            // in the caustic kernels).
            if (!bs.valid || !(bs.delta() || m.bsdf.roughGlass())) continue;
            const V3 wi = shading::normalize(frame.toWorld(bs.wi));
            const bool transmit = (bs.lobe & shading::kLobeTransmission) != 0;
            const float side = shading::dot(wi, ng);
            if (transmit ? side >= 0 : side <= 0) continue;
            V3 weight = bs.weight();
            // A photon that crossed the inside of absorbing glass.
            if (m.bsdf.model == shading::kModelGlass && !front && !shading::isBlack(m.absorption))
                weight *= transmittance(m.absorption, hits_[k].t);
            // Flux does not carry radiance's 1 / eta^2 of a refraction.
            if (transmit && m.bsdf.model == shading::kModelGlass) weight *= m.bsdf.eta * m.bsdf.eta;
            p.flux = p.flux * weight;
            if (shading::isBlack(p.flux) || !shading::isFinite(p.flux)) continue;
            const float scale = shading::maxOf(1.0f, shading::maxComponent(V3{std::fabs(s.position.x), std::fabs(s.position.y),
                                                                          std::fabs(s.position.z)}));
            p.origin = s.position + ng * (transmit ? -2e-4f * scale : 2e-4f * scale);
            p.direction = wi;
            ++p.specular;
            live_[next++] = p;
        }
        n_ = next;
    }

    HitAnswer cutout(std::uint32_t lane, const Hit& h) const {
        const std::uint32_t tri = f_.geometry.triangleOf(h);
        const std::uint32_t word = f_.geometry.layerWordOf(tri);
        if (!(word & trace_layout::kFaceCutout) || !clayKeepsCutouts(f_.materials.clay)) return HitAnswer::kAccept;
        float uv[2];
        f_.geometry.uvOf(h, tri, uv);
        if (cutoutAlpha(f_.materials, word & trace_layout::kLayerMask, uv) < 0.5f) return HitAnswer::kIgnore;
        // A partly opaque layer keeps the photon's crossing with its opacity, as it keeps a path's.
        const float opacity = layerOpacity(f_.materials, word & trace_layout::kLayerMask);
        if (opacity >= 1.0f) return HitAnswer::kAccept;
        const Photon& p = live_[lane];
        return keepsCrossing(opacity, crossingRayKey(seed_, 0, p.index, p.specular), h) ? HitAnswer::kAccept
                                                                                        : HitAnswer::kIgnore;
    }

    // The photon's record at its own index, linked into its cell's list.
    void store(const Photon& p, V3 x, V3 n) {
        using namespace caustic_contract;
        std::uint32_t* g = v_.words();
        PhotonRecord r{};
        r.position[0] = x.x, r.position[1] = x.y, r.position[2] = x.z;
        r.normal = packOctahedral(n);
        r.flux[0] = p.flux.x, r.flux[1] = p.flux.y, r.flux[2] = p.flux.z;
        const float inv = 1.0f / v_.cellEdge(p.level);
        const std::uint32_t cell = cellOf(cellCoordinate(x.x * inv), cellCoordinate(x.y * inv), cellCoordinate(x.z * inv), p.level);
        std::uint32_t* head = g + kHeaderWords + cell;
        PhotonRecord* slot = reinterpret_cast<PhotonRecord*>(g + kFirstRecordWord) + p.index;
        const std::uint32_t mine = p.index + 1;
        std::uint32_t seen = *head;
        for (;;) {
            r.link = (seen & 0xFFFFFFu) | (p.level << 24);
            std::memcpy(slot, &r, sizeof r);
            const std::uint32_t was = host_->atomicCompareExchangeU32(head, seen, mine);
            if (was == seen) break;
            seen = was;
        }
        host_->atomicAddU32(g + kDepositCounter, 1);
    }
};

}  // namespace path
