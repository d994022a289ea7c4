// Ray queries on the Embree scenes: closest and any hit, single rays and batches,
// ray flags, opacity, facing and the candidate function of a query.
//
// Opaque geometry carries no filter, so a query of opaque geometry without culling
// flags costs one Embree call. Non-opaque geometry carries a filter that hands its
// candidates to the query's candidate function. A per-query filter (Embree's context
// filter) joins in only when a query needs to see opaque candidates too: culling
// flags, the identity of a first hit, or opacity forced away from opaque.
//
// An accepted candidate that ends the search in a closest-hit search is recorded and
// the ray's far end is set to minus infinity, which makes Embree give up every other
// node; the recorded candidate is the committed hit.
//
// Batches go through Embree's packets of 16 rays (of 8 where the processor has AVX2 but not
// AVX-512), with its coherent flag for closest-hit batches that carry the coherent hint.
// Incoherent batches use packets too: Embree's packet traversal falls back to single rays
// where the lanes part, and it measured faster than one query per ray on the secondary rays
// of an interior and no slower on random rays.

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "platform/sgpu/accel.h"  // circle: builds install the any-hit filter here; queries here walk what they build
#include "platform/sgpu/accel_scene.h"

namespace sgpu {

namespace {

constexpr std::uint32_t kCullFlags = SGPU_RAY_FLAG_CULL_BACK_FACING_TRIANGLES | SGPU_RAY_FLAG_CULL_FRONT_FACING_TRIANGLES |
                                     SGPU_RAY_FLAG_CULL_OPAQUE | SGPU_RAY_FLAG_CULL_NON_OPAQUE;
constexpr std::uint8_t kCullDisable = static_cast<std::uint8_t>(InstanceFlags::TriangleCullDisable);
constexpr std::uint8_t kFrontCcw = static_cast<std::uint8_t>(InstanceFlags::TriangleFrontCounterclockwise);
constexpr std::uint8_t kForceOpaque = static_cast<std::uint8_t>(InstanceFlags::ForceOpaque);
constexpr std::uint8_t kForceNonOpaque = static_cast<std::uint8_t>(InstanceFlags::ForceNonOpaque);
constexpr int kPacket = 16;
// The lanes of Embree's packet types: rays (RTCRay8, RTCRay16) and hits (RTCHit8, RTCHit16).
template <class R>
constexpr int kRayLanes = static_cast<int>(sizeof(R::tfar) / sizeof(float));
template <class H>
constexpr int kHitLanes = static_cast<int>(sizeof(H::geomID) / sizeof(unsigned));

// A hit the filters decided on: the one that ended the search, or (any-hit searches
// that want it) the one that made the ray occluded. The filter writes every field and
// marks the lane in the context's `committedLanes`, so a packet clears nothing but that
// word (clearing whole records cost a few per cent of a coherent packet's time).
struct Committed {
    float t, u, v;
    std::uint32_t instance, geometry, primitive, front;
    float normal[3];
};

struct QueryContext {
    RTCIntersectContext embree; // first: Embree hands filters this pointer
    const AccelScene* top = nullptr;
    const SgpuQuery* query = nullptr;
    const std::uint32_t* flags = nullptr; // per lane
    std::uint32_t rayBase = 0;
    bool closest = true;    // closest-hit search (else any hit)
    bool recordAny = false; // any-hit search that reports its hit
    Committed* committed = nullptr; // per lane
    std::uint32_t committedLanes = 0; // lanes whose committed record the filters wrote
    const float* tMax = nullptr; // per lane, when Embree traces past the rays' far ends (closest-hit packets)
    std::uint32_t doubtfulLanes = 0; // lanes that met a candidate at their far end (nearFarEnd)
};

// Embree accepts a hit by comparing scaled distances and reports its distance from a
// reciprocal, so whether a hit within a few steps of a ray's far end counts is decided in a
// way only a trace of that ray repeats. "A few" is taken generously: 2^-20 of the far end.
inline bool nearFarEnd(float t, float tMax) { return t >= tMax - tMax * 0x1p-20f; }

// Embree marks an occluded ray by setting its far end to minus infinity (a ray whose far
// end was negative to begin with is not occluded by that alone).
inline bool occludedMark(float tMax, float tfar) {
    return tfar == -std::numeric_limits<float>::infinity() && tMax != tfar;
}

// Embree takes a ray only when its origin and direction lie within +-1.844e18, its ends are
// numbers and it starts at or after its origin; it stops the program on any other ray. Here a
// ray that is not such numbers misses, and a start before the origin is the origin.
constexpr float kEmbreeLargest = 1.844e18f;
inline bool traceable(const float origin[3], const float direction[3], float tMin, float tMax) {
    bool numbers = !std::isnan(tMin) && !std::isnan(tMax);
    for (int k = 0; k < 3; ++k)
        numbers = numbers && std::fabs(origin[k]) <= kEmbreeLargest && std::fabs(direction[k]) <= kEmbreeLargest;
    return numbers;
}
inline float rayStart(float tMin) { return tMin > 0.0f ? tMin : 0.0f; }
// The start of a packet's lane that is not traced. An Embree without 16-wide traversal (its
// AVX2 build) traces a packet of 16 as a stream of narrower packets: it ignores the valid
// word and leaves out only the rays whose start is not at or before their end, and traced a
// ray Embree cannot take (a coordinate not a number or out of range) it stops the program.
// A start that is not a number passes no comparison, so every build leaves such a lane out.
constexpr float kUntracedStart = std::numeric_limits<float>::quiet_NaN();

// Front as defined for triangles: clockwise seen from the origin in left-handed
// object space, that is a geometric normal (v1 - v0) x (v2 - v0) against the direction.
inline bool frontFacing(const float n[3], const float d[3], std::uint8_t instanceFlags) {
    bool clockwise = n[0] * d[0] + n[1] * d[1] + n[2] * d[2] < 0.0f;
    return clockwise != ((instanceFlags & kFrontCcw) != 0);
}

// Decides the candidates of one filter call. From a geometry filter the geometry is
// non-opaque; from the context filter, candidates of non-opaque geometry have been
// decided by their geometry filter already and pass.
void decide(const RTCFilterFunctionNArguments* args, bool geometryFilter) {
    auto* cx = reinterpret_cast<QueryContext*>(args->context);
    const unsigned n = args->N;
    for (unsigned i = 0; i < n; ++i) {
        if (!args->valid[i]) continue;
        // The ray's lane in the packet the caller traced (a single ray's id is 0).
        const unsigned lane = RTCRayN_id(args->ray, n, i);
        if (cx->tMax && nearFarEnd(RTCRayN_tfar(args->ray, n, i), cx->tMax[lane])) { // the lane is traced again alone
            args->valid[i] = 0;
            cx->doubtfulLanes |= 1u << lane;
            continue;
        }
        const std::uint32_t instance = RTCHitN_instID(args->hit, n, i, 0);
        const std::uint32_t geometry = RTCHitN_geomID(args->hit, n, i);
        const AccelScene* blas = cx->top;
        std::uint8_t instanceFlags = 0;
        if (instance != RTC_INVALID_GEOMETRY_ID && instance < cx->top->instances.size()) {
            const AccelScene::Instance& in = cx->top->instances[instance];
            blas = in.child.get();
            instanceFlags = in.flags;
        }
        const bool geometryOpaque = !geometryFilter && blas && geometry < blas->geometryOpaque.size() &&
                                    blas->geometryOpaque[geometry];
        if (!geometryFilter && !geometryOpaque) continue;
        const std::uint32_t rayFlags = cx->flags[lane];
        bool opaque = geometryOpaque;
        if (instanceFlags & kForceOpaque) opaque = true;
        else if (instanceFlags & kForceNonOpaque) opaque = false;
        if (rayFlags & SGPU_RAY_FLAG_FORCE_OPAQUE) opaque = true;
        else if (rayFlags & SGPU_RAY_FLAG_FORCE_NON_OPAQUE) opaque = false;
        if ((opaque && (rayFlags & SGPU_RAY_FLAG_CULL_OPAQUE)) || (!opaque && (rayFlags & SGPU_RAY_FLAG_CULL_NON_OPAQUE))) {
            args->valid[i] = 0;
            continue;
        }
        // The filter sees the ray in the instance's object space.
        const float normal[3] = {RTCHitN_Ng_x(args->hit, n, i), RTCHitN_Ng_y(args->hit, n, i), RTCHitN_Ng_z(args->hit, n, i)};
        const float dir[3] = {RTCRayN_dir_x(args->ray, n, i), RTCRayN_dir_y(args->ray, n, i), RTCRayN_dir_z(args->ray, n, i)};
        const bool front = frontFacing(normal, dir, instanceFlags);
        if (!(instanceFlags & kCullDisable) &&
            (((rayFlags & SGPU_RAY_FLAG_CULL_BACK_FACING_TRIANGLES) && !front) ||
             ((rayFlags & SGPU_RAY_FLAG_CULL_FRONT_FACING_TRIANGLES) && front))) {
            args->valid[i] = 0;
            continue;
        }
        float& tfar = RTCRayN_tfar(args->ray, n, i);
        const float u = RTCHitN_u(args->hit, n, i), v = RTCHitN_v(args->hit, n, i);
        const std::uint32_t primitive = RTCHitN_primID(args->hit, n, i);
        bool end = (rayFlags & SGPU_RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH) != 0;
        if (!opaque && cx->query && cx->query->candidate) {
            SgpuCandidate c;
            c.rayIndex = cx->rayBase + lane;
            const AccelScene::Instance* in = instance != RTC_INVALID_GEOMETRY_ID && instance < cx->top->instances.size()
                                                 ? &cx->top->instances[instance]
                                                 : nullptr;
            c.instanceIndex = in ? instance : ~0u;
            c.instanceId = in ? in->id : ~0u;
            c.instanceContribution = in ? in->contribution : 0;
            c.geometryIndex = geometry;
            c.primitiveIndex = primitive;
            c.u = u;
            c.v = v;
            c.t = tfar;
            c.frontFace = front ? 1u : 0u;
            const std::uint32_t answer = cx->query->candidate(cx->query->user, &c);
            if (answer == SGPU_CANDIDATE_ACCEPT_AND_END_SEARCH) {
                end = true;
            } else if (answer != SGPU_CANDIDATE_ACCEPT) {
                args->valid[i] = 0;
                continue;
            }
        }
        if (end || cx->recordAny) {
            Committed& k = cx->committed[lane];
            cx->committedLanes |= 1u << lane;
            k.t = tfar;
            k.u = u;
            k.v = v;
            k.instance = instance;
            k.geometry = geometry;
            k.primitive = primitive;
            k.front = front ? 1u : 0u;
            std::memcpy(k.normal, normal, sizeof normal);
        }
        // In a closest-hit search nothing can be accepted beyond minus infinity: the search ends.
        if (end && cx->closest) tfar = -std::numeric_limits<float>::infinity();
    }
}

// The transform of a hit outside every instance.
constexpr float kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// The instance's fields of a hit; its transform when the caller reads it. Inlined: a
// batch calls it for every hit.
[[gnu::always_inline]] inline void fillInstance(const AccelScene& top, std::uint32_t instance, std::uint32_t fields,
                                                SgpuHit* hit) {
    const bool transform = (fields & SGPU_HIT_FIELD_TRANSFORM) != 0;
    if (instance < top.instances.size()) { // Embree's invalid id (~0u) lies past every table of 32-bit size
        const AccelScene::Instance& in = top.instances[instance];
        hit->instanceIndex = instance;
        hit->instanceId = in.id;
        hit->instanceContribution = in.contribution;
        if (transform) std::memcpy(hit->objectToWorld, in.transform, sizeof hit->objectToWorld);
    } else {
        hit->instanceIndex = ~0u;
        hit->instanceId = ~0u;
        hit->instanceContribution = 0;
        if (transform) std::memcpy(hit->objectToWorld, kIdentity, sizeof kIdentity);
    }
}

void fillFromCommitted(const AccelScene& top, const Committed& k, std::uint32_t fields, SgpuHit* hit) {
    hit->t = k.t;
    hit->u = k.u;
    hit->v = k.v;
    hit->geometryIndex = k.geometry;
    hit->primitiveIndex = k.primitive;
    if (fields & SGPU_HIT_FIELD_FACING) {
        hit->frontFace = k.front;
        std::memcpy(hit->normal, k.normal, sizeof hit->normal);
    }
    fillInstance(top, k.instance, fields, hit);
}

// The facing of a closest hit as Embree reports it: the normal is in object space; the
// direction is taken there through the instance's inverse linear part.
void fillFacing(const AccelScene& top, const float normal[3], const float worldDir[3], SgpuHit* hit) {
    std::memcpy(hit->normal, normal, 3 * sizeof(float));
    std::uint8_t flags = 0;
    float d[3] = {worldDir[0], worldDir[1], worldDir[2]};
    if (hit->instanceIndex != ~0u) {
        const AccelScene::Instance& in = top.instances[hit->instanceIndex];
        flags = in.flags;
        const float* m = in.inverseLinear;
        d[0] = m[0] * worldDir[0] + m[1] * worldDir[1] + m[2] * worldDir[2];
        d[1] = m[3] * worldDir[0] + m[4] * worldDir[1] + m[5] * worldDir[2];
        d[2] = m[6] * worldDir[0] + m[7] * worldDir[1] + m[8] * worldDir[2];
    }
    hit->frontFace = frontFacing(normal, d, flags) ? 1u : 0u;
}

// A closest hit as Embree reports it, but for its facing (fillFacing, when the caller reads
// it). Inlined: a batch calls it for every hit.
[[gnu::always_inline]] inline void fillFromEmbree(const AccelScene& top, float t, float u, float v,
                                                  std::uint32_t geometry, std::uint32_t primitive,
                                                  std::uint32_t instance, std::uint32_t fields, SgpuHit* hit) {
    hit->t = t;
    hit->u = u;
    hit->v = v;
    hit->geometryIndex = geometry;
    hit->primitiveIndex = primitive;
    fillInstance(top, instance, fields, hit);
}

// Every flag some of the lanes carry.
inline std::uint32_t laneFlags(const std::uint32_t* flags, int count) {
    std::uint32_t any = 0;
    for (int i = 0; i < count; ++i) any |= flags[i];
    return any;
}

// The lanes of a packet whose geometry id is a hit, as a mask: compares of four lanes.
template <class H>
inline std::uint32_t hitLaneMask(const H& h) {
    const __m128i invalid = _mm_set1_epi32(static_cast<int>(RTC_INVALID_GEOMETRY_ID));
    std::uint32_t missed = 0;
    for (int q = 0; q < kHitLanes<H> / 4; ++q) {
        const __m128i id = _mm_load_si128(reinterpret_cast<const __m128i*>(h.geomID + 4 * q));
        const __m128i missing = _mm_cmpeq_epi32(id, invalid);
        missed |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(missing))) << (4 * q);
    }
    return ~missed & ((1u << kHitLanes<H>) - 1u);
}

// The lanes of a packet that Embree marked occluded (occludedMark, four lanes at a time).
template <class R>
inline std::uint32_t occludedLaneMask(const float* tMax, const R& p) {
    const __m128 marked = _mm_set1_ps(-std::numeric_limits<float>::infinity());
    std::uint32_t mask = 0;
    for (int q = 0; q < kRayLanes<R> / 4; ++q) {
        const __m128 tfar = _mm_load_ps(p.tfar + 4 * q);
        const __m128 occluded = _mm_and_ps(_mm_cmpeq_ps(tfar, marked), _mm_cmpneq_ps(_mm_loadu_ps(tMax + 4 * q), tfar));
        mask |= static_cast<std::uint32_t>(_mm_movemask_ps(occluded)) << (4 * q);
    }
    return mask;
}

// Whether opaque candidates must pass through the context filter for lanes that carry
// `any` flags between them.
bool needsContextFilter(const AccelScene& top, const SgpuQuery* query, std::uint32_t any, bool closest, bool wantHits) {
    const bool candidates = query && query->candidate;
    if (!closest && wantHits) return true;
    if (any & kCullFlags) return true;
    if (closest && wantHits && (any & SGPU_RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH)) return true;
    if (candidates && (any & SGPU_RAY_FLAG_FORCE_NON_OPAQUE)) return true;
    return candidates && top.anyForceNonOpaque;
}

// Fields of a packet Embree never writes, set once for all the packets of a batch: no
// geometry moves, the flags are the caller's own, and each ray's id is its lane. Embree hands
// the filters a packet in pieces as narrow as its traversal (eight rays with AVX2, or one), so
// the filters know a ray's lane by its id, never by its place among the filter's rays.
template <class R>
void clearUnread(R& p) {
    for (int l = 0; l < kRayLanes<R>; ++l) {
        p.time[l] = 0.0f;
        p.id[l] = static_cast<unsigned>(l);
        p.flags[l] = 0;
    }
}

// How packets are written: with 64-byte stores where the processor has AVX-512, with 32-byte
// stores where it has AVX2. Embree's traversal reads each field of a packet, and the valid
// word, as vectors of its own width (16 lanes with AVX-512, 8 with AVX2): a load that spans
// several narrower stores still on their way to the cache waits until all of them are written.
// With AVX2 the packets are Embree's packets of eight: its traversal there is eight lanes wide,
// and a packet of sixteen would go through its stream path, which gathers each half into a
// packet of eight and scatters the hits back.
enum class PacketStores { narrow, eights, wide };
PacketStores processorPacketStores() {
    static const PacketStores stores = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f")) ? PacketStores::wide
                                       : __builtin_cpu_supports("avx2")                          ? PacketStores::eights
                                                                                                  : PacketStores::narrow;
    return stores;
}
std::atomic<bool> wideStoresOn{true};
PacketStores packetStores() { return wideStoresOn.load(std::memory_order_relaxed) ? processorPacketStores() : PacketStores::narrow; }

// What a packet keeps of its rays beside Embree's packet: each lane's far end as the caller
// gave it (closest-hit packets step Embree's copy past it, and Embree moves it), its ray
// flags, which the filters read by lane, and every flag some lane carries (worked out where
// the flags are in registers: words read back from the vector just stored wait for it).
template <int K>
struct PacketLanes {
    alignas(64) float tMax[K];
    alignas(64) std::uint32_t flags[K];
    std::uint32_t anyFlags = 0;
};

// A ray's first eight words (origin, tMin, direction, tMax) are one 32-byte load; its mask
// and flags follow.
static_assert(offsetof(SgpuRay, origin) == 0 && offsetof(SgpuRay, tMin) == 12 && offsetof(SgpuRay, direction) == 16 &&
                  offsetof(SgpuRay, tMax) == 28 && offsetof(SgpuRay, instanceMask) == 32 && offsetof(SgpuRay, flags) == 36 &&
                  sizeof(SgpuRay) == 40,
              "a ray is ten words: origin, tMin, direction, tMax, mask, flags");

// The packet of rays base .. base + lanes of a batch, lane by lane; lanes past the batch
// repeat the packet's first ray and are not valid.
void fillPacket(const SgpuRayBatch& rays, int base, int lanes, int* valid, RTCRay16& p, PacketLanes<kPacket>& kept) {
    for (int l = 0; l < kPacket; ++l) {
        const SgpuRay& r = rays.rays[base + (l < lanes ? l : 0)];
        valid[l] = l < lanes && traceable(r.origin, r.direction, r.tMin, r.tMax) ? -1 : 0;
        p.org_x[l] = r.origin[0];
        p.org_y[l] = r.origin[1];
        p.org_z[l] = r.origin[2];
        p.tnear[l] = valid[l] ? rayStart(r.tMin) : kUntracedStart;
        p.dir_x[l] = r.direction[0];
        p.dir_y[l] = r.direction[1];
        p.dir_z[l] = r.direction[2];
        p.tfar[l] = r.tMax;
        p.mask[l] = r.instanceMask;
        kept.tMax[l] = r.tMax;
        kept.flags[l] = r.flags;
    }
    kept.anyFlags = laneFlags(kept.flags, lanes);
}

// Eight rays of a batch as eight lanes: their first eight words turned into eight fields
// (origin x, y, z, tMin, direction x, y, z, tMax) by one transpose, their masks and flags
// by another. Rays past `lanes` repeat the first.
struct EightLanes {
    __m256 field[8];
    __m256i mask, flags;
};
[[gnu::target("avx2"), gnu::always_inline]] inline void gatherEight(const SgpuRay* first, int lanes, EightLanes& out) {
    __m256 r[8];
#pragma GCC unroll 8
    for (int l = 0; l < 8; ++l) r[l] = _mm256_loadu_ps(first[l < lanes ? l : 0].origin);
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0)), s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)), s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0)), s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0)), s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    out.field[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    out.field[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    out.field[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    out.field[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    out.field[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    out.field[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    out.field[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    out.field[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
    // Each ray's mask and flags as one 8-byte load; pairs of rays, then halves, then the two
    // words apart.
    __m128i pair[8];
#pragma GCC unroll 8
    for (int l = 0; l < 8; ++l) pair[l] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&first[l < lanes ? l : 0].instanceMask));
    const __m256 even = _mm256_castsi256_ps(_mm256_set_m128i(_mm_unpacklo_epi64(pair[4], pair[5]), _mm_unpacklo_epi64(pair[0], pair[1])));
    const __m256 odd = _mm256_castsi256_ps(_mm256_set_m128i(_mm_unpacklo_epi64(pair[6], pair[7]), _mm_unpacklo_epi64(pair[2], pair[3])));
    out.mask = _mm256_castps_si256(_mm256_shuffle_ps(even, odd, _MM_SHUFFLE(2, 0, 2, 0)));
    out.flags = _mm256_castps_si256(_mm256_shuffle_ps(even, odd, _MM_SHUFFLE(3, 1, 3, 1)));
}

// The lanes of a field within +-kEmbreeLargest, all ones.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 withinEmbreeRange(__m256 f) {
    const __m256 magnitude = _mm256_and_ps(f, _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
    return _mm256_cmp_ps(magnitude, _mm256_set1_ps(kEmbreeLargest), _CMP_LE_OQ);
}

// Of eight lanes, those Embree takes (traceable) among the first `lanes`, all ones; and
// their starts (rayStart; kUntracedStart where not taken).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 takenEight(const EightLanes& e, int lanes, __m256* start) {
    __m256 ok = _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(lanes), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    // Field by field, named: a loop over the fields' numbers kept them in memory, each
    // compare waiting on the reload of a field just spilled.
    const __m256 origin = _mm256_and_ps(_mm256_and_ps(withinEmbreeRange(e.field[0]), withinEmbreeRange(e.field[1])),
                                        withinEmbreeRange(e.field[2]));
    const __m256 direction = _mm256_and_ps(_mm256_and_ps(withinEmbreeRange(e.field[4]), withinEmbreeRange(e.field[5])),
                                           withinEmbreeRange(e.field[6]));
    ok = _mm256_and_ps(ok, _mm256_and_ps(origin, direction));
    const __m256 tnear = e.field[3], tfar = e.field[7];
    ok = _mm256_and_ps(ok, _mm256_and_ps(_mm256_cmp_ps(tnear, tnear, _CMP_ORD_Q), _mm256_cmp_ps(tfar, tfar, _CMP_ORD_Q)));
    const __m256 ahead = _mm256_cmp_ps(tnear, _mm256_setzero_ps(), _CMP_GT_OQ);
    *start = _mm256_blendv_ps(_mm256_set1_ps(kUntracedStart), _mm256_and_ps(ahead, tnear), ok);
    return ok;
}

// The flags of eight lanes ORed together. Lanes past a batch repeat its first ray, whose
// flags are among the lanes' own: the same as laneFlags over the lanes taken.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint32_t anyFlagsEight(__m256i flags) {
    __m128i f = _mm_or_si128(_mm256_castsi256_si128(flags), _mm256_extracti128_si256(flags, 1));
    f = _mm_or_si128(f, _mm_shuffle_epi32(f, _MM_SHUFFLE(1, 0, 3, 2)));
    f = _mm_or_si128(f, _mm_shuffle_epi32(f, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(f));
}

// fillPacket for a packet of eight, with 32-byte stores; the same values. A closest-hit packet
// (`hit` given) goes one step past its far ends (stepPastFarEnds) and has the hit fields Embree
// writes only for lanes that hit set to a miss, in the same pass: the far ends are stepped in
// the register they were gathered in, not read back from the store just made.
[[gnu::target("avx2")]] void fillPacketEight(const SgpuRayBatch& rays, int base, int lanes, int* valid, RTCRay8& p,
                                             PacketLanes<8>& kept, RTCHit8* hit = nullptr) {
    EightLanes e;
    gatherEight(rays.rays + base, lanes, e);
    __m256 start;
    const __m256 ok = takenEight(e, lanes, &start);
    __m256 tfar = e.field[7];
    if (hit) {
        const __m256 step = _mm256_and_ps(_mm256_cmp_ps(tfar, _mm256_setzero_ps(), _CMP_GT_OQ),
                                          _mm256_cmp_ps(tfar, _mm256_set1_ps(std::numeric_limits<float>::infinity()), _CMP_LT_OQ));
        // The next float of a positive finite float is its bits plus one; a lane to step holds
        // -1, and subtracting it adds the one.
        tfar = _mm256_castsi256_ps(_mm256_sub_epi32(_mm256_castps_si256(tfar), _mm256_castps_si256(step)));
        const __m256i invalid = _mm256_set1_epi32(static_cast<int>(RTC_INVALID_GEOMETRY_ID));
        _mm256_store_si256(reinterpret_cast<__m256i*>(hit->geomID), invalid);
        _mm256_store_si256(reinterpret_cast<__m256i*>(hit->instID[0]), invalid);
    }
    _mm256_store_ps(p.org_x, e.field[0]);
    _mm256_store_ps(p.org_y, e.field[1]);
    _mm256_store_ps(p.org_z, e.field[2]);
    _mm256_store_ps(p.tnear, start);
    _mm256_store_ps(p.dir_x, e.field[4]);
    _mm256_store_ps(p.dir_y, e.field[5]);
    _mm256_store_ps(p.dir_z, e.field[6]);
    _mm256_store_ps(p.tfar, tfar);
    _mm256_store_si256(reinterpret_cast<__m256i*>(p.mask), e.mask);
    _mm256_store_ps(reinterpret_cast<float*>(valid), ok);
    _mm256_store_ps(kept.tMax, e.field[7]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(kept.flags), e.flags);
    kept.anyFlags = anyFlagsEight(e.flags);
}

// Two halves of eight lanes as one vector of sixteen.
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512 joined(__m256 low, __m256 high) {
    // Zero-masking inserts into zeros: the plain insert's (and the casts') undefined operand
    // trips the compiler's uninitialised-value warning.
    const __m512d half = _mm512_maskz_insertf64x4(0xFF, _mm512_setzero_pd(), _mm256_castps_pd(low), 0);
    return _mm512_castpd_ps(_mm512_maskz_insertf64x4(0xFF, half, _mm256_castps_pd(high), 1));
}
[[gnu::target("avx512f"), gnu::always_inline]] inline __m512i joined(__m256i low, __m256i high) {
    return _mm512_maskz_inserti64x4(0xFF, _mm512_maskz_inserti64x4(0xFF, _mm512_setzero_si512(), low, 0), high, 1);
}

// fillPacket with 64-byte stores (each field of a packet in one store); the same values but
// that lanes past the batch in the second half repeat that half's first ray.
[[gnu::target("avx512f")]] void fillPacketWide(const SgpuRayBatch& rays, int base, int lanes, int* valid, RTCRay16& p,
                                               PacketLanes<kPacket>& kept) {
    EightLanes low, high;
    gatherEight(rays.rays + base, std::min(lanes, 8), low);
    gatherEight(rays.rays + base + (lanes > 8 ? 8 : 0), std::max(lanes - 8, 0), high);
    __m256 lowStart, highStart;
    const __m256 lowOk = takenEight(low, std::min(lanes, 8), &lowStart);
    const __m256 highOk = takenEight(high, std::max(lanes - 8, 0), &highStart);
    float* const to[8] = {p.org_x, p.org_y, p.org_z, p.tnear, p.dir_x, p.dir_y, p.dir_z, p.tfar};
    for (int k = 0; k < 8; ++k)
        _mm512_store_ps(to[k], k == 3 ? joined(lowStart, highStart) : joined(low.field[k], high.field[k]));
    _mm512_store_si512(p.mask, joined(low.mask, high.mask));
    _mm512_store_ps(valid, joined(lowOk, highOk));
    _mm512_store_ps(kept.tMax, joined(low.field[7], high.field[7]));
    _mm512_store_si512(kept.flags, joined(low.flags, high.flags));
    kept.anyFlags = anyFlagsEight(_mm256_or_si256(low.flags, high.flags));
}

// The hit fields Embree writes only for lanes that hit, set to a miss.
[[gnu::target("avx512f")]] void clearHitsWide(RTCHit16& h) {
    const __m512i invalid = _mm512_set1_epi32(static_cast<int>(RTC_INVALID_GEOMETRY_ID));
    _mm512_store_si512(h.geomID, invalid);
    _mm512_store_si512(h.instID[0], invalid);
}

void clearHits(RTCHit16& h) {
    for (int l = 0; l < kPacket; ++l) {
        h.geomID[l] = RTC_INVALID_GEOMETRY_ID;
        h.instID[0][l] = RTC_INVALID_GEOMETRY_ID;
    }
}

// Embree's packet traversal leaves out a box whose entry lies at a ray's far end, where a
// single ray goes in: a hit at exactly tMax (flat geometry lying there) would be missed by a
// closest-hit packet and found by the single ray. Closest-hit packets therefore trace one
// step past each positive far end, and a lane whose hit or candidate lies near its far end
// (nearFarEnd) takes the answer of its ray traced alone.
void stepPastFarEnds(RTCRay16& p) {
    for (int l = 0; l < kPacket; ++l)
        if (p.tfar[l] > 0.0f && p.tfar[l] < std::numeric_limits<float>::infinity())
            p.tfar[l] = std::nextafter(p.tfar[l], std::numeric_limits<float>::infinity());
}

// stepPastFarEnds sixteen lanes at a time: the next float of a positive finite float is its
// bit pattern plus one.
[[gnu::target("avx512f")]] void stepPastFarEndsWide(RTCRay16& p) {
    const __m512 tfar = _mm512_load_ps(p.tfar);
    const __mmask16 step = _mm512_cmp_ps_mask(tfar, _mm512_setzero_ps(), _CMP_GT_OQ) &
                           _mm512_cmp_ps_mask(tfar, _mm512_set1_ps(std::numeric_limits<float>::infinity()), _CMP_LT_OQ);
    const __m512i bits = _mm512_castps_si512(tfar);
    _mm512_store_si512(p.tfar, _mm512_mask_add_epi32(bits, step, bits, _mm512_set1_epi32(1)));
}

// The lanes of a packet whose far end (a hit's distance) is near the batch's tMax (nearFarEnd,
// four lanes at a time; an infinite tMax has no near end).
template <class R>
inline std::uint32_t nearFarEndLaneMask(const float* tMax, const R& p) {
    const __m128 hair = _mm_set1_ps(0x1p-20f), infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    std::uint32_t mask = 0;
    for (int q = 0; q < kRayLanes<R> / 4; ++q) {
        const __m128 far = _mm_loadu_ps(tMax + 4 * q);
        const __m128 near = _mm_and_ps(_mm_cmpge_ps(_mm_load_ps(p.tfar + 4 * q), _mm_sub_ps(far, _mm_mul_ps(far, hair))),
                                       _mm_cmpneq_ps(far, infinity));
        mask |= static_cast<std::uint32_t>(_mm_movemask_ps(near)) << (4 * q);
    }
    return mask;
}

// The rays of a batch's next packet, asked into the cache while Embree traces this one: a
// stream of packets from the caller's memory otherwise waits on its rays packet by packet.
// After a batch's last packet the rays that follow it are asked for: a caller's batches are
// most often consecutive rays of one buffer (a prefetch of memory not mapped does nothing).
inline void prefetchNextPacket(const SgpuRayBatch& rays, int next, int lanes) {
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(rays.rays) + std::uintptr_t(next) * sizeof(SgpuRay);
    const std::uintptr_t last = from + std::uintptr_t(lanes) * sizeof(SgpuRay) - 1;
    for (std::uintptr_t p = from; p <= last; p += 64) _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(last), _MM_HINT_T0);
}

// The closest hits of the `lanes` of a packet of eight, as fillFromEmbree writes them but with
// four stores a hit where field by field took eleven (the stores of a packet's hits then
// outran what the processor's store queue drains while the next packet is filled): a
// transpose turns the lanes' distances, barycentrics and instance indices into one quad a
// lane, the instance's id and contribution (one 8-byte load) join the lane's geometry and
// primitive in a second, and the transform goes in a 32-byte and a 16-byte store.
static_assert(offsetof(SgpuHit, t) == 0 && offsetof(SgpuHit, u) == 4 && offsetof(SgpuHit, v) == 8 &&
                  offsetof(SgpuHit, instanceIndex) == 12 && offsetof(SgpuHit, instanceId) == 16 &&
                  offsetof(SgpuHit, instanceContribution) == 20 && offsetof(SgpuHit, geometryIndex) == 24 &&
                  offsetof(SgpuHit, primitiveIndex) == 28,
              "a hit starts with t, u, v, instance index, id, contribution, geometry, primitive");
static_assert(offsetof(AccelScene::Instance, contribution) == offsetof(AccelScene::Instance, id) + 4,
              "an instance's id and contribution are one 8-byte load");
[[gnu::target("avx2")]] void writeHitsEight(const AccelScene& top, const RTCRayHit8& p, std::uint32_t lanes,
                                            std::uint32_t fields, SgpuHit* hits) {
    const AccelScene::Instance* table = top.instances.data();
    const auto count = static_cast<std::uint32_t>(top.instances.size());
    // Embree's invalid id (~0u) lies past every table of 32-bit size, as in fillInstance.
    const __m256i instance = _mm256_load_si256(reinterpret_cast<const __m256i*>(p.hit.instID[0]));
    const __m256i known = count ? _mm256_cmpeq_epi32(_mm256_min_epu32(instance, _mm256_set1_epi32(static_cast<int>(count - 1))), instance)
                                : _mm256_setzero_si256();
    const std::uint32_t knownLanes = static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(known)));
    const __m256 index = _mm256_castsi256_ps(_mm256_or_si256(instance, _mm256_xor_si256(known, _mm256_set1_epi32(-1))));
    const __m256 t = _mm256_load_ps(p.ray.tfar), u = _mm256_load_ps(p.hit.u), v = _mm256_load_ps(p.hit.v);
    const __m256 tu0 = _mm256_unpacklo_ps(t, u), tu1 = _mm256_unpackhi_ps(t, u);
    const __m256 vi0 = _mm256_unpacklo_ps(v, index), vi1 = _mm256_unpackhi_ps(v, index);
    // quads[k]: lane k in its low half, lane k + 4 in its high half.
    const __m256 quads[4] = {_mm256_shuffle_ps(tu0, vi0, _MM_SHUFFLE(1, 0, 1, 0)), _mm256_shuffle_ps(tu0, vi0, _MM_SHUFFLE(3, 2, 3, 2)),
                             _mm256_shuffle_ps(tu1, vi1, _MM_SHUFFLE(1, 0, 1, 0)), _mm256_shuffle_ps(tu1, vi1, _MM_SHUFFLE(3, 2, 3, 2))};
    const __m256 geometry = _mm256_load_ps(reinterpret_cast<const float*>(p.hit.geomID));
    const __m256 primitive = _mm256_load_ps(reinterpret_cast<const float*>(p.hit.primID));
    // pairs[k]: the geometry and primitive of lanes 2k, 2k + 1 (low half) and 2k + 4, 2k + 5 (high half).
    const __m256 pairs[2] = {_mm256_unpacklo_ps(geometry, primitive), _mm256_unpackhi_ps(geometry, primitive)};
    const __m128i unknownIdentity = _mm_set_epi32(0, 0, 0, -1); // id ~0u, contribution 0
#pragma GCC unroll 8
    for (int l = 0; l < 8; ++l) {
        if (!((lanes >> l) & 1u)) continue;
        SgpuHit* hit = hits + l;
        const __m128 quad = l < 4 ? _mm256_castps256_ps128(quads[l]) : _mm256_extractf128_ps(quads[l - 4], 1);
        const __m128 pair = l < 4 ? _mm256_castps256_ps128(pairs[(l >> 1) & 1]) : _mm256_extractf128_ps(pairs[(l >> 1) & 1], 1);
        const bool inTable = ((knownLanes >> l) & 1u) != 0;
        const AccelScene::Instance* in = inTable ? table + p.hit.instID[0][l] : nullptr;
        const __m128 identity = _mm_castsi128_ps(in ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&in->id)) : unknownIdentity);
        const __m128 second = (l & 1) ? _mm_shuffle_ps(identity, pair, _MM_SHUFFLE(3, 2, 1, 0))
                                      : _mm_shuffle_ps(identity, pair, _MM_SHUFFLE(1, 0, 1, 0));
        _mm_storeu_ps(&hit->t, quad);
        _mm_storeu_ps(reinterpret_cast<float*>(&hit->instanceId), second);
        if (fields & SGPU_HIT_FIELD_TRANSFORM) {
            const float* from = in ? in->transform : kIdentity;
            _mm256_storeu_ps(hit->objectToWorld, _mm256_loadu_ps(from));
            _mm_storeu_ps(hit->objectToWorld + 8, _mm_loadu_ps(from + 8));
        }
    }
}

// The fields of a hit a batch asks for, from a hit that has them all.
void copyAskedFields(const SgpuHit& from, std::uint32_t fields, SgpuHit* to) {
    to->t = from.t;
    to->u = from.u;
    to->v = from.v;
    to->instanceIndex = from.instanceIndex;
    to->instanceId = from.instanceId;
    to->instanceContribution = from.instanceContribution;
    to->geometryIndex = from.geometryIndex;
    to->primitiveIndex = from.primitiveIndex;
    if (fields & SGPU_HIT_FIELD_FACING) {
        to->frontFace = from.frontFace;
        std::memcpy(to->normal, from.normal, sizeof to->normal);
    }
    if (fields & SGPU_HIT_FIELD_TRANSFORM) std::memcpy(to->objectToWorld, from.objectToWorld, sizeof to->objectToWorld);
}

void initContext(QueryContext& cx, const AccelScene& top, const SgpuQuery* query, const std::uint32_t* flags,
                 std::uint32_t rayBase, bool closest, bool recordAny, bool contextFilter, bool coherent,
                 Committed* committed) {
    rtcInitIntersectContext(&cx.embree);
    if (coherent) cx.embree.flags = RTC_INTERSECT_CONTEXT_FLAG_COHERENT;
    if (contextFilter) cx.embree.filter = contextFilterFunction;
    cx.top = &top;
    cx.query = query;
    cx.flags = flags;
    cx.rayBase = rayBase;
    cx.closest = closest;
    cx.recordAny = recordAny;
    cx.committed = committed;
}

} // namespace

void AccelerationStructure::setWidePacketStoresForTests(bool on) { wideStoresOn.store(on, std::memory_order_relaxed); }

void nonOpaqueFilterFunction(const RTCFilterFunctionNArguments* args) { decide(args, true); }
void contextFilterFunction(const RTCFilterFunctionNArguments* args) { decide(args, false); }

int AccelerationStructure::trace(const SgpuRay& ray, const SgpuQuery* query, SgpuHit* hit, std::uint32_t rayIndex) const {
    if (ray.flags & SGPU_RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH) {
        // The first accepted hit is the committed hit: an any-hit search, recorded when asked for.
        return occluded(ray, query, hit, rayIndex);
    }
    if (!traceable(ray.origin, ray.direction, ray.tMin, ray.tMax)) return 0;
    const AccelScene& top = *scene_;
    Committed committed{};
    QueryContext cx;
    initContext(cx, top, query, &ray.flags, rayIndex, true, false,
                needsContextFilter(top, query, ray.flags, true, hit != nullptr), false, &committed);
    RTCRayHit rh;
    rh.ray.org_x = ray.origin[0];
    rh.ray.org_y = ray.origin[1];
    rh.ray.org_z = ray.origin[2];
    rh.ray.tnear = rayStart(ray.tMin);
    rh.ray.dir_x = ray.direction[0];
    rh.ray.dir_y = ray.direction[1];
    rh.ray.dir_z = ray.direction[2];
    rh.ray.time = 0.0f;
    rh.ray.tfar = ray.tMax;
    rh.ray.mask = ray.instanceMask;
    rh.ray.id = 0;
    rh.ray.flags = 0;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(top.scene, &cx.embree, &rh);
    if (cx.committedLanes) {
        if (hit) fillFromCommitted(top, committed, SGPU_HIT_FIELDS_ALL, hit);
        return 1;
    }
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return 0;
    if (hit) {
        const float normal[3] = {rh.hit.Ng_x, rh.hit.Ng_y, rh.hit.Ng_z};
        fillFromEmbree(top, rh.ray.tfar, rh.hit.u, rh.hit.v, rh.hit.geomID, rh.hit.primID, rh.hit.instID[0],
                       SGPU_HIT_FIELDS_ALL, hit);
        fillFacing(top, normal, ray.direction, hit);
    }
    return 1;
}

int AccelerationStructure::occluded(const SgpuRay& ray, const SgpuQuery* query, SgpuHit* hit, std::uint32_t rayIndex) const {
    if (!traceable(ray.origin, ray.direction, ray.tMin, ray.tMax)) return 0;
    const AccelScene& top = *scene_;
    Committed committed{};
    QueryContext cx;
    initContext(cx, top, query, &ray.flags, rayIndex, false, hit != nullptr,
                needsContextFilter(top, query, ray.flags, false, hit != nullptr), false, &committed);
    RTCRay r;
    r.org_x = ray.origin[0];
    r.org_y = ray.origin[1];
    r.org_z = ray.origin[2];
    r.tnear = rayStart(ray.tMin);
    r.dir_x = ray.direction[0];
    r.dir_y = ray.direction[1];
    r.dir_z = ray.direction[2];
    r.time = 0.0f;
    r.tfar = ray.tMax;
    r.mask = ray.instanceMask;
    r.id = 0;
    r.flags = 0;
    rtcOccluded1(top.scene, &cx.embree, &r);
    if (!occludedMark(ray.tMax, r.tfar)) return 0;
    if (hit && cx.committedLanes) fillFromCommitted(top, committed, SGPU_HIT_FIELDS_ALL, hit);
    return 1;
}

namespace {

// A closest-hit packet filled from its batch, one step past its far ends, its hits cleared.
void prepareClosest(PacketStores stores, const SgpuRayBatch& rays, int base, int lanes, int* valid, RTCRayHit16& p,
                    PacketLanes<kPacket>& kept) {
    if (stores == PacketStores::wide) {
        fillPacketWide(rays, base, lanes, valid, p.ray, kept);
        stepPastFarEndsWide(p.ray);
        clearHitsWide(p.hit);
    } else {
        fillPacket(rays, base, lanes, valid, p.ray, kept);
        stepPastFarEnds(p.ray);
        clearHits(p.hit);
    }
}
void prepareClosest(PacketStores, const SgpuRayBatch& rays, int base, int lanes, int* valid, RTCRayHit8& p,
                    PacketLanes<8>& kept) {
    fillPacketEight(rays, base, lanes, valid, p.ray, kept, &p.hit);
}
void prepareAnyHit(PacketStores stores, const SgpuRayBatch& rays, int base, int lanes, int* valid, RTCRay16& p,
                   PacketLanes<kPacket>& kept) {
    if (stores == PacketStores::wide) fillPacketWide(rays, base, lanes, valid, p, kept);
    else fillPacket(rays, base, lanes, valid, p, kept);
}
void prepareAnyHit(PacketStores, const SgpuRayBatch& rays, int base, int lanes, int* valid, RTCRay8& p, PacketLanes<8>& kept) {
    fillPacketEight(rays, base, lanes, valid, p, kept);
}
void intersect(const int* valid, RTCScene scene, RTCIntersectContext* cx, RTCRayHit16* p) { rtcIntersect16(valid, scene, cx, p); }
void intersect(const int* valid, RTCScene scene, RTCIntersectContext* cx, RTCRayHit8* p) { rtcIntersect8(valid, scene, cx, p); }
void occludedPacket(const int* valid, RTCScene scene, RTCIntersectContext* cx, RTCRay16* p) { rtcOccluded16(valid, scene, cx, p); }
void occludedPacket(const int* valid, RTCScene scene, RTCIntersectContext* cx, RTCRay8* p) { rtcOccluded8(valid, scene, cx, p); }

// The batches in Embree's packets of type P (RTCRayHit8 or 16); per packet the lanes that hit
// (and those a filter committed) are gathered into masks, and only those lanes' hits are written.
template <class P>
std::uint64_t closestInPackets(const AccelerationStructure& as, const AccelScene& top, PacketStores stores,
                               const SgpuRayBatch& rays, const SgpuQuery* query, SgpuHit* hits) {
    constexpr int K = kRayLanes<decltype(P::ray)>;
    const int count = static_cast<int>(std::min<std::uint32_t>(rays.count, SGPU_RAY_BATCH_MAX));
    std::uint64_t result = 0;
    const bool coherent = rays.coherence == SGPU_RAYS_COHERENT;
    alignas(64) int valid[K];
    alignas(64) P p;
    PacketLanes<K> kept;
    Committed committed[K];
    clearUnread(p.ray);
    for (int base = 0; base < count; base += K) {
        const int lanes = std::min(K, count - base);
        prepareClosest(stores, rays, base, lanes, valid, p, kept);
        prefetchNextPacket(rays, base + K, K);
        const std::uint32_t anyFlags = kept.anyFlags;
        QueryContext cx;
        initContext(cx, top, query, kept.flags, static_cast<std::uint32_t>(base), true, false,
                    needsContextFilter(top, query, anyFlags, true, hits != nullptr), coherent, committed);
        cx.tMax = kept.tMax;
        // First-hit lanes end at their first accepted hit through the filters.
        if ((anyFlags & SGPU_RAY_FLAG_ACCEPT_FIRST_HIT_AND_END_SEARCH) && !cx.embree.filter) cx.embree.filter = contextFilterFunction;
        intersect(valid, top.scene, &cx.embree, &p);
        const std::uint32_t laneMask = (1u << lanes) - 1u;
        // A committed hit stands for its lane (invalid lanes keep the invalid id Embree never touches).
        const std::uint32_t found = hitLaneMask(p.hit) & laneMask & ~cx.committedLanes;
        const std::uint32_t doubtful = (cx.doubtfulLanes | (found & nearFarEndLaneMask(kept.tMax, p.ray))) & laneMask;
        const std::uint32_t committedLanes = cx.committedLanes & ~doubtful;
        const std::uint32_t hitLanes = found & ~doubtful;
        result |= std::uint64_t{hitLanes | committedLanes} << base;
        for (std::uint32_t m = doubtful; m; m &= m - 1) {
            const int l = __builtin_ctz(m), i = base + l;
            SgpuHit alone;
            if (!as.trace(rays.rays[i], query, hits ? &alone : nullptr, static_cast<std::uint32_t>(i))) continue;
            result |= std::uint64_t{1} << i;
            if (hits) copyAskedFields(alone, rays.hitFields, hits + i);
        }
        if (!hits) continue;
        for (std::uint32_t m = committedLanes; m; m &= m - 1) {
            const int l = __builtin_ctz(m);
            fillFromCommitted(top, committed[l], rays.hitFields, hits + base + l);
        }
        if constexpr (K == 8) {
            writeHitsEight(top, p, hitLanes, rays.hitFields, hits + base);
            if (!(rays.hitFields & SGPU_HIT_FIELD_FACING)) continue;
        }
        for (std::uint32_t m = hitLanes; m; m &= m - 1) {
            const int l = __builtin_ctz(m), i = base + l;
            SgpuHit* hit = hits + i;
            if constexpr (K != 8)
                fillFromEmbree(top, p.ray.tfar[l], p.hit.u[l], p.hit.v[l], p.hit.geomID[l], p.hit.primID[l],
                               p.hit.instID[0][l], rays.hitFields, hit);
            if (rays.hitFields & SGPU_HIT_FIELD_FACING) {
                const float normal[3] = {p.hit.Ng_x[l], p.hit.Ng_y[l], p.hit.Ng_z[l]};
                fillFacing(top, normal, rays.rays[i].direction, hit);
            }
        }
    }
    return result;
}

template <class P>
std::uint64_t anyHitInPackets(const AccelScene& top, PacketStores stores, const SgpuRayBatch& rays, const SgpuQuery* query,
                              SgpuHit* hits) {
    constexpr int K = kRayLanes<P>;
    const int count = static_cast<int>(std::min<std::uint32_t>(rays.count, SGPU_RAY_BATCH_MAX));
    std::uint64_t result = 0;
    alignas(64) int valid[K];
    alignas(64) P p;
    PacketLanes<K> kept;
    Committed committed[K];
    clearUnread(p);
    for (int base = 0; base < count; base += K) {
        const int lanes = std::min(K, count - base);
        prepareAnyHit(stores, rays, base, lanes, valid, p, kept);
        prefetchNextPacket(rays, base + K, K);
        QueryContext cx;
        // Any-hit packets go without Embree's coherent flag, whatever the hint: Embree 3.13's
        // coherent occlusion traversal was seen to loop forever when several threads trace at once.
        initContext(cx, top, query, kept.flags, static_cast<std::uint32_t>(base), false, hits != nullptr,
                    needsContextFilter(top, query, kept.anyFlags, false, hits != nullptr), false,
                    committed);
        occludedPacket(valid, top.scene, &cx.embree, &p);
        const std::uint32_t blocked = occludedLaneMask(kept.tMax, p) & ((1u << lanes) - 1u);
        result |= std::uint64_t{blocked} << base;
        if (!hits) continue;
        for (std::uint32_t m = blocked & cx.committedLanes; m; m &= m - 1) {
            const int l = __builtin_ctz(m);
            fillFromCommitted(top, committed[l], rays.hitFields, hits + base + l);
        }
    }
    return result;
}

} // namespace

std::uint64_t AccelerationStructure::traceBatch(const SgpuRayBatch& rays, const SgpuQuery* query, SgpuHit* hits) const {
    const PacketStores stores = packetStores();
    return stores == PacketStores::eights ? closestInPackets<RTCRayHit8>(*this, *scene_, stores, rays, query, hits)
                                          : closestInPackets<RTCRayHit16>(*this, *scene_, stores, rays, query, hits);
}

std::uint64_t AccelerationStructure::occludedBatch(const SgpuRayBatch& rays, const SgpuQuery* query, SgpuHit* hits) const {
    const PacketStores stores = packetStores();
    return stores == PacketStores::eights ? anyHitInPackets<RTCRay8>(*scene_, stores, rays, query, hits)
                                          : anyHitInPackets<RTCRay16>(*scene_, stores, rays, query, hits);
}

} // namespace sgpu
