#pragma once
// Small single-precision vector maths for the shading code: three-component vectors and colours,
// an orthonormal frame around a normal, the helpers BSDFs and light samplers share. Header only.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kernels/shading/minmax.h"

namespace shading {
inline constexpr float kPi = 3.14159265358979323846f;
inline constexpr float kInvPi = 0.31830988618379067154f;
inline constexpr float kTwoPi = 6.28318530717958647692f;

struct V3 {
    float x = 0, y = 0, z = 0;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator-(V3 a) { return {-a.x, -a.y, -a.z}; }
inline V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3 operator*(float s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline V3 operator/(V3 a, float s) { return a * (1.0f / s); }
inline V3& operator+=(V3& a, V3 b) { return a = a + b; }
inline V3& operator*=(V3& a, V3 b) { return a = a * b; }
inline V3& operator*=(V3& a, float s) { return a = a * s; }
inline float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float length(V3 a) { return std::sqrt(dot(a, a)); }
// The unit vector along a; the zero vector stays zero.
__attribute__((always_inline)) inline V3 normalize(V3 a) {
    const float l = length(a);
    return l > 0 ? a * (1.0f / l) : V3{};
}
inline V3 splat(float s) { return {s, s, s}; }
inline V3 load3(const float* p) { return {p[0], p[1], p[2]}; }
inline float maxComponent(V3 a) { return maxOf(a.x, maxOf(a.y, a.z)); }
inline float luminance(V3 c) { return 0.2126f * c.x + 0.7152f * c.y + 0.0722f * c.z; }
inline bool isBlack(V3 c) { return c.x <= 0 && c.y <= 0 && c.z <= 0; }
inline bool isFinite(V3 c) { return std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z); }
inline V3 lerp(V3 a, V3 b, float t) { return a + (b - a) * t; }
inline float clamp01(float v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : v; }
inline float safeSqrt(float v) { return std::sqrt(v > 0 ? v : 0.0f); }
inline float sqr(float v) { return v * v; }
// log2 of a whole number n as std::log2 gives it (0 for n <= 1), read off the bits when n is
// a power of two (the sides of most textures).
inline float log2Whole(std::uint32_t n) {
    if (n <= 1) return 0.0f;
    if ((n & (n - 1)) == 0) return static_cast<float>(__builtin_ctz(n));
    return std::log2(static_cast<float>(n));
}

inline float floatOf(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
inline std::uint32_t bitsOf(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// IEEE 754 binary16 to float (normals, subnormals, infinities and NaN).
inline float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1Fu, mantissa = h & 0x3FFu;
    if (exponent == 0) {
        if (mantissa == 0) return floatOf(sign);
        // Subnormal: normalise.
        int e = -1;
        do {
            ++e;
            mantissa <<= 1;
        } while ((mantissa & 0x400u) == 0);
        return floatOf(sign | (static_cast<std::uint32_t>(127 - 15 - e) << 23) | ((mantissa & 0x3FFu) << 13));
    }
    if (exponent == 31) return floatOf(sign | 0x7F800000u | (mantissa << 13));
    return floatOf(sign | ((exponent + 127 - 15) << 23) | (mantissa << 13));
}

// sRGB transfer to linear.
inline float srgbToLinear(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}
// An RGBA8 word (red in the low byte) in sRGB, decoded to linear RGB.
inline V3 rgba8SrgbToLinear(std::uint32_t word) {
    return {srgbToLinear(static_cast<float>(word & 0xFFu) / 255.0f),
            srgbToLinear(static_cast<float>((word >> 8) & 0xFFu) / 255.0f),
            srgbToLinear(static_cast<float>((word >> 16) & 0xFFu) / 255.0f)};
}

// An orthonormal frame (t, b, n) around a unit normal n (Duff et al.'s branchless basis).
struct Frame {
    V3 t, b, n;
    __attribute__((always_inline)) static Frame around(V3 n) {
        const float sign = std::copysign(1.0f, n.z);
        const float a = -1.0f / (sign + n.z);
        const float c = n.x * n.y * a;
        Frame f;
        f.t = {1.0f + sign * n.x * n.x * a, sign * c, -sign * n.x};
        f.b = {c, sign + n.y * n.y * a, -n.y};
        f.n = n;
        return f;
    }
    __attribute__((always_inline)) V3 toLocal(V3 v) const { return {dot(v, t), dot(v, b), dot(v, n)}; }
    __attribute__((always_inline)) V3 toWorld(V3 v) const { return t * v.x + b * v.y + n * v.z; }
};

}  // namespace shading
