// Packed corner normals of streamed faces: three 10-bit fields per corner word, from the
// producer's vertex normals where it sent usable ones, else from the face itself.
#include "live/ingest/server.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <climits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace scene_ingest {

namespace {

std::uint32_t packComponent(float v) {
    const float c = std::min(std::max(v, -1.0f), 1.0f);
    // Adding and taking away 1.5 × 2^23 rounds to the nearest integer, ties to even, for
    // every value in 0..1023 (the same result as nearbyint, without a library call).
    const float scaled = (c * 0.5f + 0.5f) * 1023.0f;
    const float rounded = (scaled + 12582912.0f) - 12582912.0f;
    return static_cast<std::uint32_t>(rounded);
}

// One corner word from a unit vector; false when a component is not finite.
bool packWord(const float* v, std::uint32_t& word) {
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) return false;
    word = packComponent(v[0]) | packComponent(v[1]) << 10 | packComponent(v[2]) << 20;
    return true;
}

int packFacesOneByOne(const float* positions, std::uint64_t vertexCount, const std::uint32_t* faces,
                      std::uint64_t first, std::uint64_t end, const float* normals, std::uint64_t normalCount,
                      const std::uint32_t* normalIndices, std::uint32_t* out) {
    const bool table = normals != nullptr && normalIndices != nullptr;
    for (std::uint64_t a = first; a < end; ++a) {
        const std::uint32_t* f = faces + 3 * a;
        if (f[0] >= vertexCount || f[1] >= vertexCount || f[2] >= vertexCount) return 1;
        const float* p0 = positions + 3ull * f[0];
        const float* p1 = positions + 3ull * f[1];
        const float* p2 = positions + 3ull * f[2];
        const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        if (std::isnan(length)) return 2;
        const float d = std::max(length, 1e-20f);
        for (float& v : n) v = v / d;
        // The face's own word is packed once, and only when a corner takes it.
        std::uint32_t faceWord = 0;
        bool facePacked = false;
        std::uint32_t words[3];
        for (int c = 0; c < 3; ++c) {
            if (table) {
                const std::uint32_t k = normalIndices[3 * a + c];
                if (k >= normalCount) return 1;
                const float* m = normals + 3ull * k;
                const float ml = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
                if (std::isnan(ml)) return 2;
                if (ml > 1e-12f) {
                    const float md = std::max(ml, 1e-20f);
                    const float chosen[3] = {m[0] / md, m[1] / md, m[2] / md};
                    if (!packWord(chosen, words[c])) return 2;
                    continue;
                }
            }
            if (!facePacked) {
                if (!packWord(n, faceWord)) return 2;
                facePacked = true;
            }
            words[c] = faceWord;
        }
        out[3 * a] = words[0];
        out[3 * a + 1] = words[1];
        out[3 * a + 2] = words[2];
    }
    return 0;
}

#if defined(__x86_64__)
// Eight faces at a time with AVX2, with the same single-precision steps as the face-by-face
// loop, so every word comes out the same. A group with anything that loop would stop at (an
// index out of range, a value that is not finite) is left to it.
#define HALCYTE_AVX2 __attribute__((target("avx2"), always_inline)) inline

struct Lanes {
    __m256 x, y, z;
};

HALCYTE_AVX2 __m256i from(__m256i v, int l0, int l1, int l2, int l3, int l4, int l5, int l6, int l7) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(l0, l1, l2, l3, l4, l5, l6, l7));
}

// The corners of eight faces (the 24 indices from `at`) as first, second and third corners:
// three loads and lane moves instead of gathers. Index 3k + c lies in the loaded vector
// (3k + c) / 8, lane (3k + c) % 8.
HALCYTE_AVX2 void splitCorners(const std::uint32_t* at, __m256i& i0, __m256i& i1, __m256i& i2) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 8));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 16));
    i0 = _mm256_blend_epi32(_mm256_blend_epi32(from(a, 0, 3, 6, 0, 0, 0, 0, 0), from(b, 0, 0, 0, 1, 4, 7, 0, 0), 0x38),
                            from(c, 0, 0, 0, 0, 0, 0, 2, 5), 0xC0);
    i1 = _mm256_blend_epi32(_mm256_blend_epi32(from(a, 1, 4, 7, 0, 0, 0, 0, 0), from(b, 0, 0, 0, 2, 5, 0, 0, 0), 0x18),
                            from(c, 0, 0, 0, 0, 0, 0, 3, 6), 0xE0);
    i2 = _mm256_blend_epi32(_mm256_blend_epi32(from(a, 2, 5, 0, 0, 0, 0, 0, 0), from(b, 0, 0, 0, 3, 6, 0, 0, 0), 0x1C),
                            from(c, 0, 0, 0, 0, 0, 1, 4, 7), 0xE0);
}

// All ones in the lanes whose index is below the limit (unsigned, by flipping the top bit).
HALCYTE_AVX2 __m256i belowLimit(__m256i index, std::uint32_t limit) {
    const __m256i flip = _mm256_set1_epi32(INT32_MIN);
    return _mm256_cmpgt_epi32(_mm256_xor_si256(_mm256_set1_epi32(static_cast<int>(limit)), flip),
                              _mm256_xor_si256(index, flip));
}

HALCYTE_AVX2 Lanes loadPoints(const float* table, __m256i index) {
    const __m256i at = _mm256_mullo_epi32(index, _mm256_set1_epi32(3));
    return {_mm256_i32gather_ps(table, at, 4), _mm256_i32gather_ps(table + 1, at, 4), _mm256_i32gather_ps(table + 2, at, 4)};
}

HALCYTE_AVX2 __m256 lengthOf(const Lanes& v) {
    return _mm256_sqrt_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(v.x, v.x), _mm256_mul_ps(v.y, v.y)), _mm256_mul_ps(v.z, v.z)));
}

HALCYTE_AVX2 Lanes divided(const Lanes& v, __m256 length) {
    const __m256 d = _mm256_max_ps(length, _mm256_set1_ps(1e-20f));
    return {_mm256_div_ps(v.x, d), _mm256_div_ps(v.y, d), _mm256_div_ps(v.z, d)};
}

HALCYTE_AVX2 bool anyNaN(__m256 v) { return _mm256_movemask_ps(_mm256_cmp_ps(v, v, _CMP_UNORD_Q)) != 0; }

// All ones in the lanes whose three components are finite.
HALCYTE_AVX2 __m256 finite(const Lanes& v) {
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 infinity = _mm256_set1_ps(INFINITY);
    const __m256 x = _mm256_cmp_ps(_mm256_and_ps(v.x, magnitude), infinity, _CMP_LT_OQ);
    const __m256 y = _mm256_cmp_ps(_mm256_and_ps(v.y, magnitude), infinity, _CMP_LT_OQ);
    const __m256 z = _mm256_cmp_ps(_mm256_and_ps(v.z, magnitude), infinity, _CMP_LT_OQ);
    return _mm256_and_ps(x, _mm256_and_ps(y, z));
}

HALCYTE_AVX2 __m256i packLanes(__m256 v) {
    const __m256 c = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-1.0f)), _mm256_set1_ps(1.0f));
    const __m256 scaled =
        _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(c, _mm256_set1_ps(0.5f)), _mm256_set1_ps(0.5f)), _mm256_set1_ps(1023.0f));
    const __m256 magic = _mm256_set1_ps(12582912.0f);
    return _mm256_cvttps_epi32(_mm256_sub_ps(_mm256_add_ps(scaled, magic), magic));
}

HALCYTE_AVX2 __m256i packWords(const Lanes& v) {
    return _mm256_or_si256(packLanes(v.x), _mm256_or_si256(_mm256_slli_epi32(packLanes(v.y), 10),
                                                           _mm256_slli_epi32(packLanes(v.z), 20)));
}

// Packs whole groups of eight faces from `a` on; returns the first face it did not pack.
__attribute__((target("avx2"))) std::uint64_t packEightAtATime(
    const float* positions, std::uint64_t vertexCount, const std::uint32_t* faces, std::uint64_t a, std::uint64_t end,
    const float* normals, std::uint64_t normalCount, const std::uint32_t* normalIndices, std::uint32_t* out) {
    // Gathers take signed 32-bit element offsets (3 × index): larger tables go face by face.
    constexpr std::uint64_t kLargest = 0x20000000;
    const bool table = normals != nullptr && normalIndices != nullptr;
    if (vertexCount > kLargest || (table && normalCount > kLargest)) return a;
    const auto V = static_cast<std::uint32_t>(vertexCount), N = static_cast<std::uint32_t>(normalCount);
    for (; a + 8 <= end; a += 8) {
        const std::uint32_t* f = faces + 3 * a;
        __m256i i0, i1, i2;
        splitCorners(f, i0, i1, i2);
        const __m256i inside = _mm256_and_si256(belowLimit(i0, V), _mm256_and_si256(belowLimit(i1, V), belowLimit(i2, V)));
        if (_mm256_movemask_epi8(inside) != -1) return a;
        const Lanes p0 = loadPoints(positions, i0), p1 = loadPoints(positions, i1), p2 = loadPoints(positions, i2);
        const Lanes e1{_mm256_sub_ps(p1.x, p0.x), _mm256_sub_ps(p1.y, p0.y), _mm256_sub_ps(p1.z, p0.z)};
        const Lanes e2{_mm256_sub_ps(p2.x, p0.x), _mm256_sub_ps(p2.y, p0.y), _mm256_sub_ps(p2.z, p0.z)};
        const Lanes n{_mm256_sub_ps(_mm256_mul_ps(e1.y, e2.z), _mm256_mul_ps(e1.z, e2.y)),
                      _mm256_sub_ps(_mm256_mul_ps(e1.z, e2.x), _mm256_mul_ps(e1.x, e2.z)),
                      _mm256_sub_ps(_mm256_mul_ps(e1.x, e2.y), _mm256_mul_ps(e1.y, e2.x))};
        const __m256 length = lengthOf(n);
        if (anyNaN(length)) return a;
        const Lanes unit = divided(n, length);
        const __m256 faceFinite = finite(unit);
        const __m256i faceWords = packWords(unit);
        if (!table) {
            if (_mm256_movemask_ps(faceFinite) != 0xFF) return a;
            // Three copies of each face's word, corner by corner.
            auto* o = reinterpret_cast<__m256i*>(out + 3 * a);
            _mm256_storeu_si256(o, _mm256_permutevar8x32_epi32(faceWords, _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2)));
            _mm256_storeu_si256(o + 1, _mm256_permutevar8x32_epi32(faceWords, _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5)));
            _mm256_storeu_si256(o + 2, _mm256_permutevar8x32_epi32(faceWords, _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7)));
            continue;
        }
        alignas(32) std::uint32_t words[3][8];
        __m256i corners[3];
        splitCorners(normalIndices + 3 * a, corners[0], corners[1], corners[2]);
        for (int c = 0; c < 3; ++c) {
            const __m256i k = corners[c];
            if (_mm256_movemask_epi8(belowLimit(k, N)) != -1) return a;
            const Lanes m = loadPoints(normals, k);
            const __m256 ml = lengthOf(m);
            if (anyNaN(ml)) return a;
            const __m256 use = _mm256_cmp_ps(ml, _mm256_set1_ps(1e-12f), _CMP_GT_OQ);
            const Lanes chosen = divided(m, ml);
            // A corner that takes its own normal needs that one finite, else the face's.
            const __m256 ok = _mm256_or_ps(_mm256_and_ps(use, finite(chosen)), _mm256_andnot_ps(use, faceFinite));
            if (_mm256_movemask_ps(ok) != 0xFF) return a;
            const __m256i w = _mm256_blendv_epi8(faceWords, packWords(chosen), _mm256_castps_si256(use));
            _mm256_store_si256(reinterpret_cast<__m256i*>(words[c]), w);
        }
        for (int i = 0; i < 8; ++i)
            for (int c = 0; c < 3; ++c) out[3 * (a + i) + c] = words[c][i];
    }
    return a;
}
#undef HALCYTE_AVX2
#endif

}  // namespace

int packFaceNormals(const float* positions, std::uint64_t vertexCount, const std::uint32_t* faces,
                    std::uint64_t first, std::uint64_t end, const float* normals, std::uint64_t normalCount,
                    const std::uint32_t* normalIndices, std::uint32_t* out) {
    std::uint64_t a = first;
    while (a < end) {
#if defined(__x86_64__)
        static const bool avx2 = __builtin_cpu_supports("avx2");
        if (avx2) a = packEightAtATime(positions, vertexCount, faces, a, end, normals, normalCount, normalIndices, out);
        if (a >= end) break;
#endif
        // A group the fast loop left (or the last few faces) goes face by face, which stops
        // at the exact face and leaves the outputs of the faces before it in place.
        const std::uint64_t stop = std::min(a + 8, end);
        if (int status = packFacesOneByOne(positions, vertexCount, faces, a, stop, normals, normalCount,
                                           normalIndices, out);
            status != 0)
            return status;
        a = stop;
    }
    return 0;
}

int encodeCornerNormals(std::uint64_t faceCount, const float* positions, std::uint64_t vertexCount,
                        const std::uint32_t* faces, const float* normals, std::uint64_t normalCount,
                        const std::uint32_t* normalIndices, std::uint32_t* out) {
    const std::uint64_t hardware = std::max(1u, std::thread::hardware_concurrency());
    const std::uint64_t threads = std::min<std::uint64_t>({8, hardware, (faceCount + 262143) / 262144});
    if (threads <= 1)
        return packFaceNormals(positions, vertexCount, faces, 0, faceCount, normals, normalCount, normalIndices, out);
    std::vector<int> status(threads, 0);
    std::vector<std::thread> pool;
    for (std::uint64_t i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            status[i] = packFaceNormals(positions, vertexCount, faces, faceCount * i / threads,
                                        faceCount * (i + 1) / threads, normals, normalCount, normalIndices, out);
        });
    for (std::thread& t : pool) t.join();
    for (int s : status)
        if (s != 0) return s;
    return 0;
}

}  // namespace scene_ingest
