#pragma once
// Render elements as the trace kernels see them: which element a frame renders, the
// element's parameter, the emission and beauty-element switches, what an element view
// writes, and the raw primary record. Shared by the trace kernels and the renderer code
// that selects elements (renderer_elements) and reads them back (the frame output stage).
// Header only and free of everything else of the program: kernel modules include it.
//
// Where it travels: the frame feature word (frame environment offset 536) and the element
// parameter (offset 540), both in frame_contract.h's environment_offset.
//
// What a trace kernel must keep when an element is selected:
//   - Element views (1..13, 21, 22, 25) replace the beauty: the kernel accumulates the
//     element's value into the linear image with the same running mean as the beauty,
//     v += (s - v) / sampleCount, alpha 1, so the accumulated image is the element image.
//     Data (utility) elements are written as data: no exposure, no tone curve.
//   - Raw primary view (63): after every sample the linear image holds THAT sample's
//     RawPrimaryRecord, written over the pixel without averaging. The frame output stage
//     reads it back after each sample and counts coverage itself; a mean of instance
//     numbers at an edge would name a third object that was never hit. The sample's
//     primary ray is jittered over the pixel by the frame's jitter (FrameConstants::jitterX,
//     jitterY, which vary per frame index), as the beauty's is: without the jitter every
//     sample would hit the same object and every coverage would come out 1.
//   - While Z-depth (8) is selected, the fourth word of the pixel's hit record
//     (HitRecord::word, root parameter 13) holds the float bits of the primary hit's
//     distance along the unit ray, 0 on a miss; the renderer's automatic depth range
//     reads it.
//   - Beauty-pass elements (feature bit 23): during an ordinary beauty frame the kernel
//     also accumulates the light-split elements of the parameter's mask (bits 2..6) into
//     the buffer of root parameter 21 (register u3): four floats per pixel per element, one
//     slice of traceWidth × traceHeight pixels per set bit in ascending bit order, with
//     the beauty's running mean.
//   - Emission excluded (feature bit 16): emissive surfaces add no light, directly or by
//     their next-event sampling (a light-select group without the emissive surfaces).

#include <cstddef>
#include <cstdint>

namespace element_contract {

// Element ids: rows of the render element table, and the raw primary view.
enum ElementId : std::uint32_t {
    kBeauty = 0,
    kDiffuseFilter = 1,
    kLighting = 2,
    kGi = 3,
    kReflection = 4,
    kRefraction = 5,
    kSelfIllumination = 6,
    kNormals = 7,
    kZDepth = 8,
    kAlpha = 9,
    kObjectId = 10,
    kMaterialId = 11,
    kSpecular = 12,
    kAmbientOcclusion = 13,
    kReflectionFilter = 21,
    kRefractionFilter = 22,
    kUnshadowed = 25,
    kRawPrimary = 63,
};

// Element ids that a frame can render (an element view or the raw primary view).
inline constexpr bool isViewElement(std::uint32_t id) {
    return id <= 13 || id == kReflectionFilter || id == kRefractionFilter || id == kUnshadowed || id == kRawPrimary;
}

// --- Frame feature word -----------------------------------------------------------------

enum FeatureBit : std::uint32_t {
    kFeatureOidnGuides = 1u << 0,      // the OIDN guide images are written this frame
    kFeatureDiffuseFilter = 1u << 1,   // the selected element is the diffuse filter
    kFeaturePostColourPass = 1u << 2,
    kFeatureSobol = 1u << 3,
    kFeatureEmissionExcluded = 1u << 16,
    kFeatureBeautyElements = 1u << 23,  // beauty-pass elements accumulate into u3
};
inline constexpr std::uint32_t kFeatureElementShift = 8;   // bits 8..15: the selected view element
inline constexpr std::uint32_t kFeatureElementMask = 0xFFu << kFeatureElementShift;
inline constexpr std::uint32_t kFeatureDeepNeeShift = 5;   // bits 5..7

// The element a frame renders: 0 (beauty) unless bits 8..15 hold a view element.
inline constexpr std::uint32_t selectedElement(std::uint32_t featureWord) {
    return (featureWord & kFeatureElementMask) >> kFeatureElementShift;
}

// --- Element parameter ----------------------------------------------------------------
// Ambient occlusion (13): the radius in metres as float bits. Z-depth (8): the far end of
// the depth range in metres as float bits; the view writes clamp(1 - depth / far, 0, 1)
// (near is white), 0 where nothing was hit. A beauty frame with beauty-pass elements:
// the element mask (bits 2..6). Otherwise 0.

inline constexpr std::uint32_t kBeautyElementMask = 0x7Cu;

// --- Raw primary record -------------------------------------------------------------------
// One per pixel in the linear image's place (root parameter 12) while element 63 renders.
struct RawPrimaryRecord {
    float instance;        // the hit instance's scene index + 1 (its record's instance id,
                           // the same in the static and the dynamic top level); 0 = no hit
    float materialLayer;   // material layer id + 1 of the hit; 0 = none
    float depth;           // distance of the hit along the camera's forward axis
    float unused;          // 0
};
static_assert(sizeof(RawPrimaryRecord) == 16);
static_assert(offsetof(RawPrimaryRecord, depth) == 8);

}  // namespace element_contract
