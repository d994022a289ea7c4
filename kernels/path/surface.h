#pragma once
// The surface a ray hit, fetched from the scene's buffers: the triangle in world space
// (through its instance's object-to-world transform), the front-face normal (the side
// (p1 - p0) x (p2 - p0) points to), the interpolated shading normal in the kernel's
// encoding, the texture coordinates, the layer word, the face colour, and what ray cones
// need for texture detail. Header only.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/path/ray_queries.h"
#include "kernels/path/trace_layout.h"
#include "kernels/shading/vec.h"
#include "platform/sgpu/kernel_support.h"

namespace path {

using shading::V3;

inline V3 transformPoint(const float m[12], V3 p) {
    return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
            m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
}
// Normals go through the inverse transpose of the linear part: the cofactor matrix C
// (cij the cofactor of row i, column j) with the determinant's sign, before normalising.
// (C transposed is the adjugate, which would turn a normal back by the inverse.)
inline V3 transformNormal(const float m[12], V3 n) {
    const float a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
    const float c00 = e * i - f * h, c01 = f * g - d * i, c02 = d * h - e * g;
    const float c10 = c * h - b * i, c11 = a * i - c * g, c12 = b * g - a * h;
    const float c20 = b * f - c * e, c21 = c * d - a * f, c22 = a * e - b * d;
    const float det = a * c00 + b * c01 + c * c02;
    const V3 r{c00 * n.x + c01 * n.y + c02 * n.z, c10 * n.x + c11 * n.y + c12 * n.z, c20 * n.x + c21 * n.y + c22 * n.z};
    return det < 0 ? -r : r;
}

// Shading normal words: 10:10:10 fractions, or octahedral 16 + 16 with "-oct".
inline bool decodeNormal(std::uint32_t w, bool octahedral, V3& n) {
    if (w == 0) return false;
    if (octahedral) {
        const std::int16_t sx = static_cast<std::int16_t>(w & 0xFFFFu), sy = static_cast<std::int16_t>(w >> 16);
        float x = static_cast<float>(sx) / 32767.0f, y = static_cast<float>(sy) / 32767.0f;
        const float z = 1 - std::fabs(x) - std::fabs(y);
        if (z < 0) {
            const float ox = x;
            x = (1 - std::fabs(y)) * (ox >= 0 ? 1.0f : -1.0f);
            y = (1 - std::fabs(ox)) * (y >= 0 ? 1.0f : -1.0f);
        }
        n = shading::normalize(V3{x, y, z});
        return shading::dot(n, n) > 0.5f;
    }
    // A 10:10:10 word holds a unit vector to its rounding (never zero: 0 decodes to -1, and
    // no fraction to 0): the corners are interpolated as they are and the result normalised
    // once, after the instance transform.
    const float x = static_cast<float>(w & 1023u) / 1023.0f * 2 - 1;
    const float y = static_cast<float>((w >> 10) & 1023u) / 1023.0f * 2 - 1;
    const float z = static_cast<float>((w >> 20) & 1023u) / 1023.0f * 2 - 1;
    n = V3{x, y, z};
    return true;
}
// The inverse encodings (the tests and the scene writers use them).
inline std::uint32_t encodeNormal10(V3 n) {
    auto q = [](float v) {
        const float f = (v * 0.5f + 0.5f) * 1023.0f + 0.5f;
        return static_cast<std::uint32_t>(f < 0 ? 0.0f : f > 1023 ? 1023.0f : f);
    };
    const std::uint32_t w = q(n.x) | (q(n.y) << 10) | (q(n.z) << 20);
    return w ? w : 1u;  // the zero word means "none"
}
inline std::uint32_t encodeNormalOct(V3 n) {
    const float s = std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z);
    float x = n.x / s, y = n.y / s;
    if (n.z < 0) {
        const float ox = x;
        x = (1 - std::fabs(y)) * (ox >= 0 ? 1.0f : -1.0f);
        y = (1 - std::fabs(ox)) * (y >= 0 ? 1.0f : -1.0f);
    }
    const auto q = [](float v) { return static_cast<std::uint32_t>(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0f)))); };
    const std::uint32_t w = q(x) | (q(y) << 16);
    return w ? w : 1u;
}

struct Surface {
    V3 position;
    V3 frontNormal;     // unit, the front side
    V3 shadingNormal;   // unit, on the front normal's side
    float uv[2] = {0, 0};
    std::uint32_t layerWord = 0;
    std::uint32_t row = 0;
    const SgpuView* faceColours = nullptr;
    // The face colour word (RGBA8 sRGB; white when the scene gives none).
    std::uint32_t faceColour() const {
        return faceColours && faceColours->data ? sgpu_kernel::load<std::uint32_t>(faceColours, triangle) : 0xFFFFFFFFu;
    }
    std::uint32_t instance = 0;
    std::uint32_t triangle = 0;  // global triangle index
    float uvArea = 0;            // of the triangle in texture space
    float worldArea = 0;         // of the triangle in the world
    V3 edge1, edge2;             // p1 - p0 and p2 - p0 in the world
    float cornerUv[3][2] = {};   // the corners' texture coordinates (surface maps' tangents)
    float bary[2] = {0, 0};      // the hit's barycentrics (corners 1 and 2): a second UV set's
};

struct SceneGeometry {
    const SgpuView* vertices = nullptr;
    const SgpuView* indices = nullptr;
    const SgpuView* faceColours = nullptr;
    const SgpuView* meshFirst = nullptr;
    const SgpuView* faceRecords = nullptr;
    const SgpuView* instanceToMesh = nullptr;
    const SgpuView* shadingNormals = nullptr;
    bool octahedral = false;

    struct MeshFirst {
        std::uint32_t vertex, triangle;
    };
    struct Face {
        std::uint32_t uv[3];
        std::uint32_t layerWord;
    };

    // The global triangle index of a hit.
    std::uint32_t triangleOf(const Hit& h) const {
        const std::uint32_t mesh = sgpu_kernel::load<std::uint32_t>(instanceToMesh, h.instance);
        return sgpu_kernel::load<MeshFirst>(meshFirst, mesh).triangle + h.primitive;
    }
    std::uint32_t layerWordOf(std::uint32_t triangle) const {
        return sgpu_kernel::load<Face>(faceRecords, triangle).layerWord;
    }
    static void cornerUvs(const Face& f, float s[3], float t[3]) {
        for (int k = 0; k < 3; ++k) {
            s[k] = shading::halfToFloat(static_cast<std::uint16_t>(f.uv[k] & 0xFFFFu));
            t[k] = shading::halfToFloat(static_cast<std::uint16_t>(f.uv[k] >> 16));
        }
    }
    static void uvAt(const float s[3], const float t[3], float b1, float b2, float uv[2]) {
        const float b0 = 1 - b1 - b2;
        uv[0] = b0 * s[0] + b1 * s[1] + b2 * s[2];
        uv[1] = b0 * t[0] + b1 * t[1] + b2 * t[2];
    }
    static void faceUv(const Face& f, float b1, float b2, float uv[2]) {
        float s[3], t[3];
        cornerUvs(f, s, t);
        uvAt(s, t, b1, b2, uv);
    }
    // Texture coordinates of a hit, without the rest (alpha tests).
    void uvOf(const Hit& h, std::uint32_t triangle, float uv[2]) const {
        faceUv(sgpu_kernel::load<Face>(faceRecords, triangle), h.u, h.v, uv);
    }

    // What a hit needs from the scene's large tables, loaded for a whole batch at once
    // (SurfaceGather) so that the misses overlap (memory-level parallelism) instead of stalling the shading
    // lane after lane.
    struct Tri {
        std::uint32_t i[3];
    };
    struct N3 {
        std::uint32_t w[3];
    };
    struct Gathered {
        MeshFirst first;
        std::uint32_t triangle;
        Tri corners;
        Face face;
        N3 normals;
        float corner[3][3];  // object-space positions
    };
    struct P3 {
        float v[3];
    };
    // Every step of SurfaceGather (below) for one hit.
    Gathered gather(const Hit& h) const;

    // The hit's world position, unit front normal, edges and the length of their cross
    // product, from the gathered corners.
    struct Place {
        V3 position, frontNormal, e1, e2;
        float len;
    };
    static Place place(const Hit& h, const Gathered& g) {
        V3 p[3];
        for (int k = 0; k < 3; ++k) {
            p[k] = transformPoint(h.objectToWorld, V3{g.corner[k][0], g.corner[k][1], g.corner[k][2]});
        }
        Place at;
        at.e1 = p[1] - p[0], at.e2 = p[2] - p[0];
        const V3 c = shading::cross(at.e1, at.e2);
        at.len = shading::length(c);
        at.position = p[0] + at.e1 * h.u + at.e2 * h.v;
        at.frontNormal = at.len > 0 ? c * (1.0f / at.len) : V3{0, 0, 1};
        return at;
    }

    // The hit's texture coordinates, the area of its triangle in texture space and the
    // corners' coordinates (the halves converted once for all three).
    struct Uvs {
        float uv[2];
        float area;
        float corner[3][2];
    };
    static Uvs uvs(const Face& f, float u, float v) {
        Uvs t;
        float su[3], sv[3];
        cornerUvs(f, su, sv);
        uvAt(su, sv, u, v, t.uv);
        t.area = 0.5f * std::fabs((su[1] - su[0]) * (sv[2] - sv[0]) - (su[2] - su[0]) * (sv[1] - sv[0]));
        for (int k = 0; k < 3; ++k) {
            t.corner[k][0] = su[k];
            t.corner[k][1] = sv[k];
        }
        return t;
    }

    Surface fetch(const Hit& h) const { return fetch(h, gather(h)); }
    Surface fetch(const Hit& h, const Gathered& g) const { return fetch(h, g, place(h, g), uvs(g.face, h.u, h.v)); }
    // The same with the hit's place and texture coordinates already worked out. (Inlined:
    // the surface returned through memory would be stored narrow and read back wide, which
    // stalls.)
    __attribute__((always_inline)) Surface fetch(const Hit& h, const Gathered& g, const Place& at, const Uvs& t) const {
        Surface s;
        const std::uint32_t tri = g.triangle;
        s.position = at.position;
        s.frontNormal = at.frontNormal;
        s.worldArea = 0.5f * at.len;
        s.triangle = tri;
        s.instance = h.instance;
        const Face& f = g.face;
        s.layerWord = f.layerWord;
        s.row = f.layerWord & trace_layout::kLayerMask;
        s.uv[0] = t.uv[0], s.uv[1] = t.uv[1];
        s.uvArea = t.area;
        s.bary[0] = h.u, s.bary[1] = h.v;
        for (int k = 0; k < 3; ++k) s.cornerUv[k][0] = t.corner[k][0], s.cornerUv[k][1] = t.corner[k][1];
        s.edge1 = at.e1;
        s.edge2 = at.e2;
        s.faceColours = faceColours;  // read only where the colour is the albedo
        // The shading normal: interpolated corner normals when the scene gives them. (From the
        // place, not from s: the front normal's words in s were stored in two pieces, and one
        // read across both would wait for them to land.)
        s.shadingNormal = at.frontNormal;
        const N3& nw = g.normals;
        V3 n[3];
        if (decodeNormal(nw.w[0], octahedral, n[0]) && decodeNormal(nw.w[1], octahedral, n[1]) &&
            decodeNormal(nw.w[2], octahedral, n[2])) {
            const V3 obj = n[0] * (1 - h.u - h.v) + n[1] * h.u + n[2] * h.v;
            V3 w = shading::normalize(transformNormal(h.objectToWorld, obj));
            if (shading::dot(w, w) > 0.5f) {
                if (shading::dot(w, s.frontNormal) < 0) w = -w;
                s.shadingNormal = w;
            }
        }
        return s;
    }
};

// A batch's hits gathered in three steps, each over every hit before the next: where the
// triangle lies (small tables), its index triple, face record and normals (large ones),
// then the vertices the triple names. Each step asks the cache for what the next one
// loads, so a batch's misses are all under way at once instead of each load stalling the
// loop behind it; records are written in place, since a returned copy would be read back
// wide before its narrow stores had landed. The tables are read through plain pointers and
// element counts taken once per batch: through the views every load asked again whether
// the view is there and how many elements it holds (a division), and read both from memory
// again. An index outside a table reads zeros, as sgpu_kernel::load gives.

// One table of the scene: element i, or T{} outside it (as sgpu_kernel::load gives it).
template <typename T>
struct GatherTable {
    const std::uint8_t* data = nullptr;
    std::uint64_t count = 0;

    explicit GatherTable(const SgpuView* v) : data(v ? v->data : nullptr), count(sgpu_kernel::elementCount<T>(v)) {}

    __attribute__((always_inline)) T at(std::uint64_t i) const {
        T out{};
        if (i < count) std::memcpy(&out, data + i * sizeof(T), sizeof(T));
        return out;
    }
    // Both ends, as an element may straddle two lines; nothing outside the table.
    __attribute__((always_inline)) void prefetch(std::uint64_t i) const {
        if (i >= count) return;
        const std::uint8_t* p = data + i * sizeof(T);
        __builtin_prefetch(p);
        if constexpr (sizeof(T) > 1) __builtin_prefetch(p + sizeof(T) - 1);
    }
};

struct SurfaceGather {
    using G = SceneGeometry;
    GatherTable<std::uint32_t> instanceToMesh;
    GatherTable<G::MeshFirst> meshFirst;
    GatherTable<G::Tri> indices;
    GatherTable<G::Face> faces;
    GatherTable<G::N3> normals;
    GatherTable<G::P3> vertices;

    explicit SurfaceGather(const SceneGeometry& g)
        : instanceToMesh(g.instanceToMesh), meshFirst(g.meshFirst), indices(g.indices), faces(g.faceRecords),
          normals(g.shadingNormals), vertices(g.vertices) {}

    __attribute__((always_inline)) void locate(const Hit& h, G::Gathered& g) const {
        g.first = meshFirst.at(instanceToMesh.at(h.instance));
        g.triangle = g.first.triangle + h.primitive;
        indices.prefetch(g.triangle);
        faces.prefetch(g.triangle);
        normals.prefetch(g.triangle);
    }
    __attribute__((always_inline)) void gatherFace(G::Gathered& g) const {
        g.corners = indices.at(g.triangle);
        g.face = faces.at(g.triangle);
        g.normals = normals.at(g.triangle);
        for (int k = 0; k < 3; ++k) vertices.prefetch(static_cast<std::uint64_t>(g.first.vertex) + g.corners.i[k]);
    }
    __attribute__((always_inline)) void gatherCorners(G::Gathered& g) const {
        for (int k = 0; k < 3; ++k) {
            const G::P3 v = vertices.at(static_cast<std::uint64_t>(g.first.vertex) + g.corners.i[k]);
            std::memcpy(g.corner[k], v.v, sizeof v.v);
        }
    }
};

inline SceneGeometry::Gathered SceneGeometry::gather(const Hit& h) const {
    const SurfaceGather scene(*this);
    Gathered g;
    scene.locate(h, g);
    scene.gatherFace(g);
    scene.gatherCorners(g);
    return g;
}

}  // namespace path
