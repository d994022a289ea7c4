// Explicit shading normals on transformed instances: a white Lambert plane whose corner
// normals lean away from its face, traced through a rotated (mirrored, scaled) instance,
// shades as the same mesh transformed beforehand, and as E max(0, n . l) / pi for the
// normal the instance's inverse transpose carries, under a slanted directional light.
#include <gtest/gtest.h>

#include <cmath>

#include "path_fixture.h"

namespace instance_normals_test {

using namespace path_test;

constexpr float kE = 2.0f;

struct Linear {
    float m[9];
    V3 operator*(V3 p) const {
        return {m[0] * p.x + m[1] * p.y + m[2] * p.z, m[3] * p.x + m[4] * p.y + m[5] * p.z,
                m[6] * p.x + m[7] * p.y + m[8] * p.z};
    }
    Linear transposed() const { return {{m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]}}; }
};

// A turn about z, scaled, and with `mirrorZ` -1 mirrored in z (a mirror in the plane's
// own directions would be its own transpose, and could not tell the two apart).
Linear rotationZ(float degrees, float scale = 1, float mirrorZ = 1) {
    const float a = degrees * shading::kPi / 180, c = std::cos(a) * scale, s = std::sin(a) * scale;
    return {{c, -s, 0, s, c, 0, 0, 0, scale * mirrorZ}};
}

// The normal a viewer above sees (the plane's side towards +z).
V3 upward(V3 n) {
    n = shading::normalize(n);
    return n.z < 0 ? -n : n;
}

class InstanceNormals : public PathRender {
protected:
    const V3 toLight = shading::normalize(V3{0.4f, 0.6f, 0.7f});
    const V3 leaning = shading::normalize(V3{0.6f, 0, 1});  // every corner's normal, object space

    // The plane z = 0 (half size 4, so any turn of it still fills the view) with `normal` at
    // every corner, its positions through `pre`, traced through an instance of `linear`.
    Scene plane(const Linear& pre, V3 normal, const Linear& linear, bool octahedral) const {
        Scene s = litPlane(4, 1, toLight, kE);
        Mesh& m = s.meshes[0];
        for (std::size_t k = 0; k < m.positions.size(); k += 3) {
            const V3 p = pre * V3{m.positions[k], m.positions[k + 1], m.positions[k + 2]};
            m.positions[k] = p.x, m.positions[k + 1] = p.y, m.positions[k + 2] = p.z;
        }
        const std::uint32_t word = octahedral ? path::encodeNormalOct(normal) : path::encodeNormal10(normal);
        m.normalWords.assign(3 * m.triangles(), word);
        float* t = s.instances[0].transform;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) t[4 * r + c] = linear.m[3 * r + c];
        return s;
    }
    static double lit(V3 n, V3 l) { return kE * std::max(0.0f, shading::dot(n, l)) / M_PI; }
};

TEST_F(InstanceNormals, RotatedInstancesCarryTheirNormalsAsThePreTransformedMesh) {
    const Linear identity{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    struct Case {
        const char* name;
        Linear linear;
    };
    const Case cases[] = {
        {"30 degrees about z", rotationZ(30)},
        {"135 degrees about z", rotationZ(135)},
        {"scaled by 1.5 and turned 60 degrees", rotationZ(60, 1.5f)},
        {"mirrored in z and turned 30 degrees", rotationZ(30, 1, -1)},
    };
    for (const bool octahedral : {false, true}) {
        const char* kernel = octahedral ? "ray-ld-oct.dxil" : "ray-ld.dxil";
        for (const Case& c : cases) {
            // For these (orthogonal up to a uniform scale) the inverse transpose turns a
            // normal as the matrix turns a point; the inverse would turn it back.
            const V3 carried = upward(c.linear * leaning);
            const double expected = lit(carried, toLight);
            ASSERT_GT(std::fabs(lit(upward(c.linear.transposed() * leaning), toLight) - expected), 0.05 * expected)
                << c.name << ": the case cannot tell the inverse from the inverse transpose";

            build(plane(identity, leaning, c.linear, octahedral));
            const std::vector<float> instanced = render(kernel, 2);
            build(plane(c.linear, shading::normalize(c.linear * leaning), identity, octahedral));
            const std::vector<float> transformed = render(kernel, 2);
            for (std::size_t p = 0; p < instanced.size(); p += 4) {
                ASSERT_NEAR(instanced[p + 1], expected, 5e-3 * expected) << kernel << ", " << c.name << " pixel " << p / 4;
                // (Within the rounding of the normals encoded after the transform.)
                ASSERT_NEAR(instanced[p + 1], transformed[p + 1], 2e-3)
                    << kernel << ", " << c.name << " pixel " << p / 4;
            }
        }
    }
}

}  // namespace instance_normals_test
