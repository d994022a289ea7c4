// Packed corner normals of streamed faces: three 10-bit fields per corner word, from the
// producer's vertex normals where it sent usable ones, else from the face itself.
#include "live/scene_ingest_server.h"

#include <algorithm>
#include <cmath>
#include <thread>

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

}  // namespace

int packFaceNormals(const float* positions, std::uint64_t vertexCount, const std::uint32_t* faces,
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
