#pragma once
// Bindings of the core kernels, shared by the kernel module and the renderer code that
// dispatches them. Registers follow the global compute root signature:
//   trace ("ray" and its variants):  u0 ray output image (table A slot 0), u1 hit records
//                                    (root parameter 12), t0 static scene (root parameter 0),
//                                    b0 TraceConstants (root parameter 6), t5 dynamic scene
//                                    (root parameter 7); a hit is the closer of the two scenes
//   image kernels (filter, tonemap, post, exposure): t1 input float4 pixels (root parameter 1),
//                                    u2 output (root parameter 13), b0 ImageConstants (root parameter 6),
//                                    u0 the ray output image (tonemap only)

#include <cstdint>

namespace core_kernels {

// Root parameter indices of the global root signature used by these kernels.
inline constexpr std::uint32_t kSceneParameter = 0;       // t0
inline constexpr std::uint32_t kMovingSceneParameter = 7; // t5
inline constexpr std::uint32_t kImageInputParameter = 1;  // t1
inline constexpr std::uint32_t kTableAParameter = 5;      // u0 ...
inline constexpr std::uint32_t kConstantsParameter = 6;   // b0
inline constexpr std::uint32_t kHitsParameter = 12;       // u1
inline constexpr std::uint32_t kImageOutputParameter = 13; // u2

inline constexpr std::uint32_t kTraceGroup = 8;  // 8 x 8 threads
inline constexpr std::uint32_t kImageGroup = 8;

struct TraceConstants {
    float origin[3] = {0, 0, 0};
    float tanHalfFov = 0.5f;
    float forward[3] = {0, 0, -1};
    float aspect = 1.0f;
    float right[3] = {1, 0, 0};
    std::uint32_t width = 0;
    float up[3] = {0, 1, 0};
    std::uint32_t height = 0;
    float lightDirection[3] = {0, 1, 0};  // towards the light, for the shadow kernels
    std::uint32_t instanceMask = 0xFF;
};

// One per pixel: distance to the first hit and what was hit; t < 0 and all-ones ids on a miss.
struct HitRecord {
    float t = -1.0f;
    std::uint32_t instanceId = 0xFFFFFFFFu;
    std::uint32_t primitiveIndex = 0xFFFFFFFFu;
    std::uint32_t shadowed = 0;  // 1 when the shadow kernels found the light blocked
};
static_assert(sizeof(HitRecord) == 16, "hit records are 16 bytes");

struct ImageConstants {
    std::uint32_t width = 0;   // input size in pixels
    std::uint32_t height = 0;
    float scale = 1.0f;        // the glare kernel's factor
    std::uint32_t pad = 0;
};

}  // namespace core_kernels
