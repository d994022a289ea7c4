#pragma once
// Camera rays of a pixel, in single precision: perspective and orthographic cameras with
// lens shift, vertical tilt correction and horizontal tilt, and the panoramic projections
// with their stereo eye offsets. The trace kernels build their primary rays with these
// functions and the renderer uses the same ones on the CPU (picking, navigation), so both
// agree to the bit. Header only; kernel modules include it.

#include <cmath>
#include <cstdint>

namespace camera_rays {

struct V3 {
    float x = 0, y = 0, z = 0;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator-(V3 a) { return {-a.x, -a.y, -a.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3 operator*(float s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
inline V3 operator/(V3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
inline float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float length(V3 a) { return std::sqrt(dot(a, a)); }
// The unit vector along a; the zero vector stays zero.
inline V3 normalize(V3 a) {
    const float l = length(a);
    return l > 0 ? a * (1.0f / l) : V3{};
}
inline V3 v3(const float* p) { return {p[0], p[1], p[2]}; }

// The lens words of the settings block that the rays read.
struct LensWords {
    float lensShiftX = 0;     // word 52
    float lensShiftY = 0;     // word 53
    float cameraType = 0;     // word 56, orthographic when >= 0.5
    float orthoWidth = 0;     // word 57
    float verticalTilt = 0;   // word 58, 0..1
    float horizontalTilt = 0; // word 259, degrees
    float poleMerge = 0;      // word 102: 1 the cosine curve, else the quadratic one
    float panorama = 0;       // word 103
    float stereo = 0;         // word 104
    float eyeDistance = 0;    // word 105
    float topMerge = 0;       // word 106, degrees
    float bottomMerge = 0;    // word 107, degrees
};

// From the 263 words of a settings block.
inline LensWords lensWordsFromSettings(const float* w) {
    return {w[52], w[53], w[56], w[57], w[58], w[259], w[102], w[103], w[104], w[105], w[106], w[107]};
}
// From the settings words at the head of the frame environment, where the slot of word 31
// carries word 259.
inline LensWords lensWordsFromEnvironment(const float* w) {
    return {w[52], w[53], w[56], w[57], w[58], w[31], w[102], w[103], w[104], w[105], w[106], w[107]};
}

// Nearest integer, halves away from zero, clamped; non-finite gives the low end.
inline std::int32_t nearestClamped(float v, std::int32_t low, std::int32_t high) {
    if (!std::isfinite(v)) return low;
    const float r = std::round(v);
    if (r <= static_cast<float>(low)) return low;
    if (r >= static_cast<float>(high)) return high;
    return static_cast<std::int32_t>(r);
}

inline std::int32_t panoramaMode(const LensWords& lens) { return nearestClamped(lens.panorama, 0, 5); }
inline std::int32_t stereoLayout(const LensWords& lens) {
    return panoramaMode(lens) == 0 ? 0 : nearestClamped(lens.stereo, 0, 2);
}

struct CameraRay {
    V3 origin;
    V3 direction;  // not normalised
    V3 forward;    // the tilted forward vector
};

// The ray through screen position (x, y) in [-1, 1], x to the right and y downwards.
inline CameraRay cameraRay(const LensWords& lens, V3 eye, V3 f, V3 r, V3 u, float lensScale, float aspect, float x,
                           float y) {
    const float sy = lens.lensShiftY;
    float k = 1, h = 0, p = 0, verticalShift = sy;
    const float c = lens.verticalTilt;
    const float q = std::sqrt(f.x * f.x + f.y * f.y);
    if (c >= 0.999f && q > 0.0001f) {
        // Full correction: a level view, the pitch moved into a vertical shift.
        const V3 old = f;
        f = {old.x / q, old.y / q, 0};
        r = {old.y / q, -old.x / q, 0};
        u = {0, 0, 1};
        k = 1 / q;
        p = old.z / q;
        verticalShift = sy + p / (2 * lensScale);
    } else if (c > 0 && c < 0.999f && q > 0.0001f) {
        // Partial correction: keep (1 - c) of the pitch.
        const float phi = std::atan2(f.z, q);
        const float psi = (1 - c) * phi;
        const V3 d{f.x / q, f.y / q, 0};
        f = std::cos(psi) * d + V3{0, 0, std::sin(psi)};
        r = {d.y, -d.x, 0};
        u = cross(r, f);
        p = std::tan(phi - psi);
        k = 1 / std::cos(phi - psi);
        verticalShift = sy + p / (2 * lensScale);
    }
    const bool orthographic = lens.cameraType >= 0.5f;
    if (!orthographic && lens.horizontalTilt != 0) {
        const float limited = lens.horizontalTilt < -60.0f ? -60.0f : lens.horizontalTilt > 60.0f ? 60.0f : lens.horizontalTilt;
        const float theta = limited * 0.017453292f;
        const float ct = std::cos(theta), st = std::sin(theta);
        const V3 old = f;
        f = ct * old - st * r;
        r = ct * r + st * old;
        p = p / ct;
        k = k / ct;
        h = std::tan(theta);
    }
    CameraRay ray;
    ray.origin = eye;
    ray.forward = f;
    if (!orthographic) {
        ray.direction = f + r * (k * lensScale * (2 * lens.lensShiftX + x) + h) +
                        u * (k * lensScale * (2 * sy - y / aspect) + p);
    } else {
        const float w = (lens.orthoWidth > 0.0001f ? lens.orthoWidth : 0.0001f) * 0.5f;
        ray.origin = eye + r * (w * (2 * lens.lensShiftX + x)) + u * (w * (2 * verticalShift - y / aspect));
        ray.direction = f;
    }
    return ray;
}

// The plain pinhole direction g through screen position (x, y); hit distances run along it.
inline V3 pinholeDirection(V3 f, V3 r, V3 u, float lensScale, float aspect, float x, float y) {
    return (x * r - y * u / aspect) * lensScale + f;
}

// The world point at `distance` (along g) through the centre of pixel (px, py).
inline V3 cameraHitPoint(const LensWords& lens, V3 eye, V3 f, V3 r, V3 u, float lensScale, float aspect, float px,
                         float py, float width, float height, float distance) {
    const float x = (px + 0.5f) / width * 2 - 1;
    const float y = (py + 0.5f) / height * 2 - 1;
    const V3 g = pinholeDirection(f, r, u, lensScale, aspect, x, y);
    const CameraRay ray = cameraRay(lens, eye, f, r, u, lensScale, aspect, x, y);
    const float l = length(ray.direction);
    return ray.origin + ray.direction / (l > 0.000001f ? l : 0.000001f) * (length(g) * distance);
}

// The unit direction of (u, v) in [0, 1] (u to the right, v downwards) for a panoramic mode.
inline V3 panoramaDirection(std::int32_t mode, float u, float v, V3 f, V3 r, V3 up) {
    if (mode == 1 || mode == 5) {
        const float width = mode == 1 ? 6.2831855f : 3.1415927f;
        const float lambda = (u - 0.5f) * width;
        const float phi = (0.5f - v) * 3.1415927f;
        return up * std::sin(phi) + (f * std::cos(lambda) + r * std::sin(lambda)) * std::cos(phi);
    }
    if (mode >= 2 && mode <= 4) {
        static constexpr std::uint8_t kFaces[3][6] = {{9, 11, 20, 21, 10, 8}, {0, 1, 2, 3, 4, 5}, {3, 0, 1, 2, 4, 5}};
        float cell = std::floor(6 * u);
        std::int32_t face = cell < 0 ? 0 : cell > 5 ? 5 : static_cast<std::int32_t>(cell);
        const std::uint8_t entry = kFaces[mode - 2][face];
        float s = 2 * (6 * u - static_cast<float>(face)) - 1;
        float t = 1 - 2 * v;
        if (entry & 8) s = -s;
        if (entry & 16) t = -t;
        V3 centre, horizontal, vertical;
        switch (entry & 7) {
            case 0: centre = f, horizontal = r, vertical = up; break;
            case 1: centre = r, horizontal = -f, vertical = up; break;
            case 2: centre = -f, horizontal = -r, vertical = up; break;
            case 3: centre = -r, horizontal = f, vertical = up; break;
            case 4: centre = up, horizontal = r, vertical = -f; break;
            default: centre = -up, horizontal = r, vertical = f; break;
        }
        return normalize(centre + s * horizontal + t * vertical);
    }
    return f;
}

struct PanoramaRay {
    V3 origin;
    V3 direction;          // unit
    std::int32_t eyeSign;  // -1 left or top eye, +1 right or bottom eye, 0 mono
};

inline PanoramaRay panoramaRay(const LensWords& lens, V3 eye, V3 f, V3 r, V3 up, float u, float v) {
    const std::int32_t mode = panoramaMode(lens);
    const std::int32_t stereo = stereoLayout(lens);
    PanoramaRay ray;
    ray.eyeSign = 0;
    if (stereo == 1) {
        ray.eyeSign = u < 0.5f ? -1 : 1;
        u = u < 0.5f ? 2 * u : 2 * u - 1;
    } else if (stereo == 2) {
        ray.eyeSign = v < 0.5f ? -1 : 1;
        v = v < 0.5f ? 2 * v : 2 * v - 1;
    }
    ray.direction = panoramaDirection(mode, u, v, f, r, up);
    ray.origin = eye;
    if (ray.eyeSign != 0) {
        const float a = dot(r, ray.direction), b = dot(f, ray.direction);
        const float l = std::sqrt(a * a + b * b);
        const float d = dot(up, ray.direction);
        const float elevation = std::asin(d < -1 ? -1.0f : d > 1 ? 1.0f : d) * 57.29578f;
        float merge = elevation >= 0 ? lens.topMerge : lens.bottomMerge;
        merge = merge < 0 ? 0.0f : merge > 89.9f ? 89.9f : merge;
        float fade = 1;
        const float above = std::fabs(elevation);
        if (above > merge) {
            float t = (above - merge) / (90 - merge);
            t = t < 0 ? 0.0f : t > 1 ? 1.0f : t;
            fade = nearestClamped(lens.poleMerge, -2147483647, 2147483647) == 1 ? std::cos(t * 3.1415927f / 2)
                                                                              : 1 - t * t;
        }
        if (l > 0.000001f)
            ray.origin = eye + (r * b - f * a) / l * (static_cast<float>(ray.eyeSign) * 0.5f * lens.eyeDistance * fade);
    }
    return ray;
}

}  // namespace camera_rays
