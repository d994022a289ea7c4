#pragma once
// Where a path of the -fog kernels meets the fog: each ray's collision distance is drawn
// from the fog's density over the stretch before its hit; a path that collides first
// scatters there by the Henyey-Greenstein phase function of the fog's anisotropy, after a
// light sample (sun, sky or a scene light) whose shadow ray carries the fog's
// transmittance. Rays that reach a surface pass the aerial perspective's haze first.
//
// The light sample picks its light as a surface's does, so that the phase-sampled rays and
// the light samples share their lights by the same multiple importance weights; emissive
// surfaces are left to the phase-sampled rays, which meet them at full weight. Without
// multiple scattering a fog vertex ends its path: its light sample takes the sun, the sky
// and the scene lights whole, and emissive surfaces do not light the fog.

#include <cstdint>
#include <cstring>

#include "kernels/path/fog_medium.h"
#include "kernels/path/fog_phase.h"
#include "kernels/path/integrator.h"

namespace path::fog {

// The stream dimensions of a fog vertex beyond a surface vertex's.
inline constexpr std::uint32_t kDistanceDimension = 20;
inline constexpr std::uint32_t kPhaseDimension = 21;  // 21, 22
// The fog pass's paths made to collide on the camera ray (the other kind passes through it).
inline constexpr std::uint32_t kPassCameraFog = 0;

template <class I>
struct FogVertex {
    // For every ray of the batch: the fog's collision distance (or -1) and the haze in front
    // of a surface.
    static void sampleEvents(I& s, std::uint32_t bounce) {
        auto& L = s.lanes_;
        const Medium& m = s.fog_;
        for (std::uint32_t k = 0; k < s.batch_.count(); ++k) {
            const std::uint32_t i = s.batch_.lane[k];
            s.fogAt_[i] = -1.0f;
            s.shapesAheadKnown_[i] = false;
            const V3 o{L.ox[i], L.oy[i], L.oz[i]}, d{L.dx[i], L.dy[i], L.dz[i]};
            const bool hit = s.hits_[k].valid();
            const float tHit = hit ? s.hits_[k].t : 1e30f;
            const bool chain = I::kFogPass && s.passChain_[i];
            const bool passCamera = chain && s.passKind_[i] == kPassCameraFog;
            bool through = false;
            if (I::kFogi || (chain && !passCamera)) {
                segmentThroughFog(s, i, bounce, o, d, tHit);
            } else if (passCamera) {
                through = cameraSegmentCollision(s, i, bounce, k, o, d, tHit);
            } else if (m.on) {
                s.fogAt_[i] = m.sampleDistance(o, d, tHit, s.sample(i, bounce, kDistanceDimension));
                if (I::kFogPass && !s.passMet_[i] && s.fogAt_[i] >= 0) firstFogVertex(s, i, bounce, o, d);
            }
            if constexpr (I::kFogPass) s.passThrough_[i] = through;
            if (!m.aerial || !hit || (passCamera && s.fogAt_[i] < 0 && !through)) continue;
            const float t = s.fogAt_[i] >= 0 ? s.fogAt_[i] : tHit;
            const float kept = m.aerialKept(o, d, t);
            if (kept >= 1.0f) continue;
            // The haze before a camera ray's collision is the fine level's: the coarse level's
            // paths from the same collision take only what lies beyond it. The haze of a
            // stretch passed on the way to glass is the trace's.
            if (!(passCamera && ((s.pass_.o.paths && s.pass_.o.coarseLevel) || through))) {
                const V3 haze = s.f_.environment.radiance(Medium::hazeDirection(d)) * (m.aerialInscatter * (1 - kept));
                L.add(i, L.throughput(i) * haze);
            }
            L.tr[i] *= kept, L.tg[i] *= kept, L.tb[i] *= kept;
            L.sr[i] *= kept, L.sg[i] *= kept, L.sb[i] *= kept;
        }
    }

    // Where a ray's fog ends: at its hit or at a light shape in front of it. The shading of
    // the hit asks for the same shapes: the lane keeps the answer for it.
    static float segmentEnd(I& s, std::uint32_t i, std::uint32_t bounce, V3 o, V3 d, float tHit) {
        const auto shape = s.lightShapes(i, bounce, o, d, tHit);
        s.shapesAhead_[i] = shape;
        s.shapesAheadKnown_[i] = true;
        return shape.light != ~0u && shape.hit.t < tHit ? shape.hit.t : tHit;
    }

    // A ray of the interactive fog trace: what the fog lets through to its end, exactly, and
    // no collision; the light the fog scatters is the pass's (its cells' share is added to
    // the camera ray). The fog pass's paths that meet the fog only past a surface start so.
    static void segmentThroughFog(I& s, std::uint32_t i, std::uint32_t bounce, V3 o, V3 d, float tHit) {
        auto& L = s.lanes_;
        const Medium& m = s.fog_;
        if (!m.on) return;
        if (I::kFogi && bounce == 0) {
            const std::uint32_t x = L.pixel[i] % s.f_.width, y = L.pixel[i] / s.f_.width;
            L.add(i, L.throughput(i) * s.pass_.inscatter(x, y));
        }
        const float kept = m.transmittance(o, d, segmentEnd(s, i, bounce, o, d, tHit));
        L.tr[i] *= kept, L.tg[i] *= kept, L.tb[i] *= kept;
        L.sr[i] *= kept, L.sg[i] *= kept, L.sb[i] *= kept;
    }

    // A fog pass path that meets the fog past a surface: what it gathered before is the
    // trace's (a path through the fog's transmittance alone), what it gathers from here on
    // the pass's. A collision behind a light shape is none: the ray meets the light.
    static void firstFogVertex(I& s, std::uint32_t i, std::uint32_t bounce, V3 o, V3 d) {
        auto& L = s.lanes_;
        if (s.lightShapes(i, bounce, o, d, s.fogAt_[i]).light != ~0u) return;
        s.passMet_[i] = true;
        L.lr[i] = L.lg[i] = L.lb[i] = 0;
    }

    // The fog pass's camera ray: a collision drawn within the stretch the fog scatters
    // along (before the hit and any light shape), weighted by the probability of one; a ray
    // through no fog ends with nothing. A stretch that ends on a face the ray may leave
    // through a delta lobe alone (a mirror, glass with the glass bit) may instead be passed,
    // weighted by the fog's transmittance over the probability of passing, so that the
    // path's one collision may lie beyond it (passed half the time where the fog before it
    // lets most light through). Returns whether the stretch is passed.
    static bool cameraSegmentCollision(I& s, std::uint32_t i, std::uint32_t bounce, std::uint32_t k, V3 o, V3 d,
                                       float tHit) {
        auto& L = s.lanes_;
        const Medium& m = s.fog_;
        if (!m.on) return false;
        const float tEnd = segmentEnd(s, i, bounce, o, d, tHit);
        const float kept = m.transmittance(o, d, tEnd);
        const float met = 1 - kept;
        const bool onward = s.hits_[k].valid() && tEnd == tHit && bounce + 2 < s.f_.depth && mayGoStraightOn(s, i);
        const float here = !onward ? 1.0f : met > 0 ? shading::maxOf(met, 0.5f) : 0.0f;
        const float u = s.sample(i, bounce, kDistanceDimension);
        if (u >= here) {
            const float w = kept / (1 - here);
            L.tr[i] *= w, L.tg[i] *= w, L.tb[i] *= w;
            L.sr[i] *= w, L.sg[i] *= w, L.sb[i] *= w;
            return true;
        }
        if (!(met > 0)) return false;
        s.fogAt_[i] = m.sampleDistance(o, d, tEnd, u / here * met);
        const float w = met / here;
        L.tr[i] *= w, L.tg[i] *= w, L.tb[i] *= w;
        return false;
    }

    // The camera ray's fog goes on past the surfaces it meets through delta lobes alone: a
    // smooth mirror's reflection (a metal face), and with the glass bit straight through
    // smooth glass. Whether lane i's face may be one, before it is shaded; whether the path
    // went on so at it, after.
    static bool mayGoStraightOn(const I& s, std::uint32_t i) {
        const std::uint32_t face = s.gathered_[i].face.layerWord;
        if (face & trace_layout::kFaceGlass) return s.pass_.o.glass;
        if (!(face & trace_layout::kFaceMetal)) return false;
        // A metal face reflects through a delta lobe unless its row marks the reflection glossy
        // (a BSDF record may make it rough all the same: then the path ends at it).
        const MaterialTables& t = s.f_.materials;
        const std::uint64_t first = std::uint64_t(face & trace_layout::kLayerMask) * trace_layout::kRowWords;
        std::uint32_t flags = 0;
        if (t.rows && t.rows->data && (first + trace_layout::kRowWords) * 4 <= t.rows->size)
            std::memcpy(&flags, t.rows->data + (first + trace_layout::row::kReflectionFlags) * 4, 4);
        return (flags & trace_layout::kReflectionDeltaMirror) != 0 || !(flags & trace_layout::kReflectionGlossy);
    }
    static bool wentStraightOn(const I& s, std::uint32_t i) {
        if (s.lanes_.prevPdf[i] > 0) return false;
        const std::uint32_t face = s.gathered_[i].face.layerWord, reach = s.lanes_.reach[i];
        if (reach == composite::kReachReflection) return (face & trace_layout::kFaceMetal) != 0;
        return reach == composite::kReachRefraction && s.pass_.o.glass && (face & trace_layout::kFaceGlass) != 0;
    }

    // Lane i's vertex: in the fog when it collided before its hit and any light shape in
    // front, else the surface (or the sky) as the path tracer shades it.
    template <class Record>
    static bool shade(I& s, std::uint32_t i, std::uint32_t bounce, const Hit& hit, bool& wantsShadow,
                      Ray& shadowRay, Record& record) {
        auto& L = s.lanes_;
        if (bounce == 0) s.fogLast_[i] = false;
        const float t = s.fogAt_[i];
        if (I::kFogPass && s.passChain_[i] && s.passKind_[i] == kPassCameraFog) {
            // These paths take the camera ray's fog alone: surfaces before it are the trace's.
            if (t >= 0) {
                const V3 o{L.ox[i], L.oy[i], L.oz[i]}, d{L.dx[i], L.dy[i], L.dz[i]};
                s.fogLast_[i] = true;
                const bool goesOn = scatter(s, i, bounce, o + d * t, d, t, wantsShadow, shadowRay);
                s.passChain_[i] = false;
                return goesOn;
            }
            if (!s.passThrough_[i]) return false;
            // A mirror or glass the collision may lie beyond: the path goes on if it leaves
            // through the delta lobe, gathering nothing at the face (that is the trace's).
            const V3 before{L.lr[i], L.lg[i], L.lb[i]};
            const bool goesOn = s.shade(i, bounce, hit, wantsShadow, shadowRay, record);
            L.lr[i] = before.x, L.lg[i] = before.y, L.lb[i] = before.z;
            wantsShadow = false;
            s.fogLast_[i] = false;
            return goesOn && wentStraightOn(s, i);
        }
        if (t >= 0) {
            const V3 o{L.ox[i], L.oy[i], L.oz[i]}, d{L.dx[i], L.dy[i], L.dz[i]};
            if (s.lightShapes(i, bounce, o, d, t).light == ~0u) {
                const bool goesOn = scatter(s, i, bounce, o + d * t, d, t, wantsShadow, shadowRay);
                s.fogLast_[i] = true;
                return goesOn;
            }
        }
        // The interactive trace's path that the fog has put out carries nothing further.
        if (I::kFogi && bounce > 0 && shading::isBlack(L.throughput(i))) return false;
        const bool goesOn = s.shade(i, bounce, hit, wantsShadow, shadowRay, record);
        s.fogLast_[i] = false;
        // The fog pass's other paths pass the camera ray's fog, and its fog straight on
        // through mirrors (and glass with the glass bit), whose collisions the first kind takes.
        if constexpr (I::kFogPass)
            if (s.passChain_[i]) s.passChain_[i] = goesOn && wentStraightOn(s, i);
        return goesOn;
    }

    static bool scatter(I& s, std::uint32_t i, std::uint32_t bounce, V3 p, V3 d, float t, bool& wantsShadow,
                        Ray& shadowRay) {
        auto& L = s.lanes_;
        const Medium& m = s.fog_;
        // What the fog scatters of the light that met it: its albedo (the extinction is grey).
        const V3 T = L.throughput(i) * m.albedo;
        L.tr[i] = T.x, L.tg[i] = T.y, L.tb[i] = T.z;
        L.sr[i] = L.sg[i] = L.sb[i] = 0;
        // The light a vertex samples arrives over one more segment, as a scattered ray's would:
        // none at the path's last vertex. Without multiple scattering the path ends here and
        // the sample takes its light whole.
        if (bounce + 1 >= s.f_.depth || shading::isBlack(T)) return false;
        // The pass's two levels share the camera ray's first fog vertex: the fine level its
        // light sample, the coarse level the path that goes on from it.
        const bool split = I::kFogPass && s.passChain_[i] && s.pass_.o.paths;  // the camera ray's collision
        const bool coarse = split && s.pass_.o.coarseLevel;
        if (s.f_.classCount > 0 && !coarse) wantsShadow = nextEvent(s, i, bounce, p, d, T, m.multiple, shadowRay);
        if (!m.multiple || (split && !coarse)) return false;
        const V3 wi = sampleHenyeyGreenstein(d, m.g, s.sample(i, bounce, kPhaseDimension),
                                             s.sample(i, bounce, kPhaseDimension + 1));
        L.ox[i] = p.x, L.oy[i] = p.y, L.oz[i] = p.z;
        L.dx[i] = wi.x, L.dy[i] = wi.y, L.dz[i] = wi.z;
        L.prevPdf[i] = henyeyGreenstein(shading::dot(d, wi), m.g);
        L.coneWidth[i] += L.coneSpread[i] * t;
        L.coneSpread[i] = shading::maxOf(L.coneSpread[i], 1.0f);
        L.nx[i] = L.ny[i] = L.nz[i] = 0;
        L.lobeGlossy[i] = 0;
        L.sunAway[i] = 0;
        L.prevInstance[i] = ~0u;
        L.glassChain[i] = s.f_.classCount > 0 ? kChainSampled : kChainNone;
        L.reach[i] = composite::kReachDiffuse;
        L.receive[i] = 1.0f;
        return true;
    }

    // One light sample from p in the fog for a path travelling along d with throughput T;
    // leaves the shadow ray and the pending contribution.
    static bool nextEvent(I& s, std::uint32_t i, std::uint32_t bounce, V3 p, V3 d, V3 T, bool shared, Ray& shadowRay) {
        const auto& f = s.f_;
        const Medium& m = s.fog_;
        const std::uint32_t lightClass = f.classList[s.lightClassSlot(s.sample(i, bounce, dim::kLightClass))];
        const float pc = f.classProbability();
        const float up = s.sample(i, bounce, dim::kLightPick);
        float u1 = s.sample(i, bounce, dim::kLightPoint), u2 = s.sample(i, bounce, dim::kLightPoint + 1);
        V3 direction, radiance;
        float distance = 1e30f, lightPdf = 0;
        bool mis = shared, castsShadow = true;
        std::uint32_t lightIndex = ~0u;
        if (lightClass == kClassTree || lightClass == kClassDirectional || lightClass == kClassOutOfTree) {
            float pick = 0, rest = -1;
            lightIndex = s.pickClassLight(lightClass, pc, up, p, V3{}, pick, rest);
            if (lightIndex == ~0u || !(pick > 0)) return false;
            s.lightPointNumbers(rest, s.sample(i, bounce, dim::kLightClass), u1, u2);
            const Light l = f.lights.light(lightIndex);
            if (!lightReaches(l, f.lights, ~0u)) return false;
            const LightSample ls = sampleLight(l, f.lights, p, u1, u2);
            if (!ls.valid()) return false;
            direction = ls.direction;
            radiance = ls.radiance * (l.diffuseScale() * m.lights);
            distance = ls.distance;
            lightPdf = pick * ls.pdf;
            castsShadow = (l.flags() & light_layout::kCastsShadows) != 0;
            mis = shared && !ls.delta && I::hittableByScatter(l) && castsShadow;
        } else if (lightClass == kClassEnvironment) {
            V3 toEnvironment, environmentRadiance;
            float density = 0;
            if (!f.environment.sample(up, u1, u2, toEnvironment, environmentRadiance, density)) return false;
            direction = toEnvironment;
            radiance = environmentRadiance;
            lightPdf = pc * density;
        } else if (lightClass == kClassSun) {
            direction = f.sun.sample(s.classRemainder(s.sample(i, bounce, dim::kLightClass)), up);  // as at a surface
            radiance = f.cloudShadow.sunThrough(f.sun.radiance, p, direction);
            lightPdf = pc * f.sun.pdf();
        } else {
            return false;  // emissive surfaces: met by the phase-sampled rays
        }
        if (!(lightPdf > 0) || shading::isBlack(radiance)) return false;
        const float phase = henyeyGreenstein(shading::dot(d, direction), m.g);
        const float w = mis ? shading::powerHeuristic(lightPdf, phase) : 1.0f;
        const V3 c = T * radiance * (phase * w / lightPdf);
        s.shadow_[i] = ShadowWork{c, {}, w, lightIndex, ~0u, bounce};
        if (!castsShadow) {
            s.lanes_.add(i, c);
            return false;
        }
        shadowRay = I::shadowRayTowards(p, direction, distance, 0.0f);
        if (!(shadowRay.tMax > 0)) return false;
        s.shadowKind_[i] = I::shadowKindOf(lightClass);
        s.neeCell_[i] = s.neeSlot_[i] = ~0u;
        return true;
    }

    // The fog pass: cell (x, y) of the level being written stands for the pixels it
    // covers, a point drawn uniformly among them (within the image).
    static void cellPoint(const I& s, float& px, float& py) {
        const std::uint32_t size = 1u << s.pass_.shift();
        auto within = [size](float p, std::uint32_t n) {
            const float cell = std::floor(p), from = cell * static_cast<float>(size);
            const float to = shading::minOf(from + static_cast<float>(size), static_cast<float>(n));
            return shading::minOf(from + (p - cell) * (to - from), std::nextafter(static_cast<float>(n), 0.0f));
        };
        px = within(px, s.f_.width);
        py = within(py, s.f_.height);
    }
    // A stream of its own per cell, sample, kind of path and level, apart from the trace's
    // pixels' (lane i's path, of cell (x, y)).
    static std::uint32_t passStream(const I& s, std::uint32_t i, std::uint32_t x, std::uint32_t y) {
        return 0x80000000u | ((((y * s.pass_.gridW() + x) * 8u + s.passSample_[i]) * 2u + s.passKind_[i]) * 2u +
                              (s.pass_.o.coarseLevel ? 1u : 0u));
    }
    // One group of cells: 2^samples paths each, their mean into the buffer. Paths of two
    // kinds: made to collide on the camera ray (both levels), and through the camera ray's
    // fog to a surface, gathering from their first collision beyond it (the level that takes
    // the paths that go on: the coarse one, or the fine one without it).
    //
    // The lanes take the paths one path of every cell before the next: a full group traces
    // one path of each of its cells at a time, and a group of few cells (the coarse level's
    // lone group, a group at the grid's edge) several paths of each at once in the lanes its
    // cells leave idle. A cell's paths add up in their order whichever lanes trace them, so
    // its estimate does not depend on how many cells share its group.
    static void passGroup(I& s, const SgpuDispatch* d, std::uint32_t gx, std::uint32_t gy) {
        if (!s.pass_.on) return;
        const std::uint32_t sx = d->groupSize[0], sy = d->groupSize[1];
        const std::uint32_t n = 1u << s.pass_.o.samples;
        const std::uint32_t kinds = s.pass_.o.coarseLevel || !s.pass_.o.paths ? 2u : 1u;
        // The group's cells within the grid, by their place in the group.
        std::uint8_t cellX[kLanes], cellY[kLanes], cellAt[kLanes];
        std::uint32_t cells = 0, lane = 0;
        for (std::uint32_t ly = 0; ly < sy; ++ly)
            for (std::uint32_t lx = 0; lx < sx && lane < kLanes; ++lx, ++lane)
                if (gx * sx + lx < s.pass_.gridW() && gy * sy + ly < s.pass_.gridH()) {
                    cellX[cells] = static_cast<std::uint8_t>(lx);
                    cellY[cells] = static_cast<std::uint8_t>(ly);
                    cellAt[cells++] = static_cast<std::uint8_t>(lane);
                }
        for (std::uint32_t i = 0; i < kLanes; ++i) s.passSum_[i] = {};
        // Path p of the c-th cell is hand-out p * cells + c; path p is of kind p / n, sample p % n.
        const std::uint32_t handOuts = cells * kinds * n;
        for (std::uint32_t from = 0; from < handOuts; from += kLanes) {
            s.passLanes_ = std::min<std::uint32_t>(kLanes, handOuts - from);
            for (std::uint32_t i = 0; i < s.passLanes_; ++i) {
                const std::uint32_t c = (from + i) % cells, p = (from + i) / cells;
                s.passCellX_[i] = cellX[c];
                s.passCellY_[i] = cellY[c];
                s.passCell_[i] = cellAt[c];
                s.passKind_[i] = static_cast<std::uint8_t>(p / n);
                s.passSample_[i] = static_cast<std::uint8_t>(p % n);
                s.passMet_[i] = s.passKind_[i] == kPassCameraFog;
                s.passChain_[i] = true;
                s.passThrough_[i] = false;
            }
            s.traceGroup(d, gx, gy);
        }
        for (std::uint32_t c = 0; c < cells; ++c)
            s.pass_.write(gx * sx + cellX[c], gy * sy + cellY[c], s.passSum_[cellAt[c]] * (1.0f / n));
    }

    // What the fog lets through along a shadow ray.
    static float transmittance(const I& s, const Ray& r) {
        return s.fog_.transmittance(V3{r.origin[0], r.origin[1], r.origin[2]},
                                    V3{r.direction[0], r.direction[1], r.direction[2]}, r.tMax);
    }
};

}  // namespace path::fog
