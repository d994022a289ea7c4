#pragma once
// What the path-tracing kernels read beyond the frame contract (kernels/frame/frame_contract.h)
// and the light layouts (kernels/lights/light_layout.h): their binding list, the words of
// the material rows and face records they decode, the shading-normal encodings, the
// kernel variants, and the diagnostic counters they write. Shared by the kernel modules,
// the build's manifest generator (kernels/frame/CMakeLists.txt must list the same
// registers in the same order) and the tests that fill these blocks directly.

#include <cstdint>

namespace trace_layout {

// --- Bindings, in manifest order ------------------------------------------------------
// Register (root parameter or heap slot) per binding; see frame_contract::RootParameter.
enum Binding : std::uint32_t {
    kConstants,         // b0: frame constants
    kEnvironment,       // b1: frame environment
    kStaticTlas,        // t0
    kVertices,          // t1: vertex positions, object space, all meshes back to back
    kIndices,           // t2: three u32 per triangle, relative to the mesh's first vertex
    kFaceColours,       // t3: one RGBA8 sRGB word per triangle
    kMeshFirst,         // t4: per mesh, first vertex and first triangle
    kDynamicTlas,       // t5
    kFaceRecords,       // t6: four words per triangle (UV half pairs, layer word)
    kEnvironmentMap,    // t8: 1024 x 512 RGBA floats
    kShadingNormals,    // t9: one word per triangle corner
    kLayerHeaders,      // t11: four words per layer, entry 0 global
    kInstanceToMesh,    // t12: mesh index per instance
    kLightBuffer,       // t13: light records, tree, data tables, link masks
    kEnvironmentAlias,  // t14: 16-byte alias entries, one per environment texel
    kMaterialRows,      // t15: 28 words per row, then the extension words
    kEmitters,          // t22: emitter table
    kShadowTlas,        // t23: shadow-glass structure (or the static one)
    kLinear,            // u1: the linear image (running mean)
    kHits,              // u2: hit records and the cursor record
    kDiagnostics,       // u15: emitter diagnostics counters
    kTiles,             // u25: adaptive tile grid (heap slot base + 17)
    kGuides,            // u22: denoiser guides, albedo and normal per pixel (heap slot base + 4)
    kAlbedoArrays,      // t0 space 1, 32 views: albedo texture arrays (heap slots base + 21 ...)
    kSurfaceArrays,     // t32 space 1, 32 views: surface texture arrays (heap slots base + 53 ...)
    kReflectionBitmaps, // t2 space 2, kReflectionBitmapViews views: bitmap n at heap slot base + 119 + n
    kReflectionMaps,    // t24: reflection-map array (heap slot 14)
    kGgxEnergy,         // t25: GGX energy table (heap slot 15)
    kLinearSampler,     // s0: the static trilinear sampler
    kLightCacheBuffer,  // u26: the light cache, raw (heap slot base + 18); read by the -lc kernels
    kNeeCache,          // u28: the NEE visibility cache, raw (heap slot base + 117); with kernel flag 16
    kDenoiserInputs,    // u8 count 7: the real-time denoiser's inputs (heap slots 7 ...); denoiser mode 1 or 2
    kPrimarySun,        // u16: primary sun records (root parameter 32); denoiser mode 1 or 2
    kResolvedHistory,   // u17: resolved history, two banks (root parameter 33); denoiser mode 1 or 2
    kStreamResidency,   // t30: texture streaming residency, one word per texture slot (heap slot base + 14)
    kStreamFeedback,    // u24: texture streaming feedback, two words per texture slot (heap slot base + 15)
    kServiceResidency,  // t1 space 3: texture service residency, one word per bitmap handle (heap slot base + 16502)
    kServiceMean,       // t2 space 3: texture service mean colours, four floats per handle (heap slot base + 16503)
    kServiceFeedback,   // u0 space 3: texture service feedback, one word per handle (heap slot base + 16508)
    kBackgroundPlate,   // t28: the background plate camera rays see, RGBA half floats with mips (heap slot base + 12)
    kRoughnessArrays,   // t64 space 1, 32 views: one-channel surface arrays of compacted surfaces (heap slots base + 85 ...)
    kUv2Starts,         // t33: per mesh, the first triangle of its second UV set (heap slot base + 16510)
    kUv2Data,           // t34: the second UV sets, three words per triangle (heap slot base + 16511)
    kCloudBackdrop,     // t29: the cloud backdrop camera rays see, one shared-exponent word per texel (heap slot base + 13)
    kCloudShadowMap,    // t31: the GPU cloud bake's cloud-shadow map, R16 floats (heap slot base + 16)
    kElements,          // u3: beauty-pass render elements; the -diffuse kernels only (last)
    kBindingCount
};
inline constexpr std::uint32_t kAlbedoArrayViews = 32;
inline constexpr std::uint32_t kReflectionBitmapViews = 16382;

// --- Kernel variants --------------------------------------------------------------------
// Each kernel file is one compile-time combination of these bits (names in the file name).
enum Variant : std::uint32_t {
    kVariantShadow = 0x1,    // "-shadow": glass transmits coloured shadows
    kVariantSobol = 0x2,     // "-ld": the low-discrepancy stream (else the xorshift stream)
    kVariantOct = 0x4,       // "-oct": octahedral shading normals
    kVariantDiffuse = 0x8,   // "-diffuse": float and mapped diffuse colours, beauty-pass elements
    kVariantCore = 0x10,     // "-core": no render elements, one texture array, no composites
    kVariantLean = 0x20,     // "-lean": as core, but composites are kept
    kVariantClip = 0x40,     // "-clip": section-plane clippers
    kVariantLightCache = 0x80,  // "-lc": paths end early at warm light-cache cells and feed the cache
    kVariantCaustics = 0x100, // "-caus": gathers the caustic photons at diffuse vertices
    kVariantWave = 0x200,    // "ray-wave-*": stages of the wavefront mode (u3 holds path states)
    kVariantFog = 0x400,     // "-fog": the volumetric fog and the aerial perspective (fog_vertex.h)
    kVariantFogi = 0x800,    // "-fogi": as -fog, the camera rays' fog taken from the fog pass (fog_pass.h)
    kVariantFogPass = 0x1000,  // "-fogpass": the fog in-scatter pass, one path per cell (fog_pass.h)
};
// The -fogi and -fogpass kernels bind the fog pass buffer (u4, root parameter 22) and its
// option word (b2, root parameter 23) after the trace bindings and u3 for -diffuse.
inline constexpr std::uint32_t fogPassBinding(std::uint32_t variant) {
    return (variant & kVariantDiffuse) != 0 ? kElements + 1 : kElements;
}
// The -caus kernels bind u3 always, then the photon grid (u27) and the setup rows (t32).
inline constexpr std::uint32_t kCausticGridBinding = kElements + 1, kCausticSetupBinding = kElements + 2;
// The "-hmr" kernel files name the entry of their kernel without the suffix and bind the
// material-record slots (t3 space 3, heap slot base + 16504) and layers (t4 space 3, heap slot
// base + 16505) after its last binding: the trace bindings, u3 for -diffuse, the photon grid
// and setup rows for -caus. The entry reads the records when its dispatch binds them.
inline constexpr std::uint32_t kRecordSlotsBinding = kElements;
inline constexpr std::uint32_t recordSlotsBinding(std::uint32_t variant) {
    return (variant & kVariantCaustics) != 0 ? kCausticSetupBinding + 1
           : (variant & (kVariantFogi | kVariantFogPass)) != 0 ? fogPassBinding(variant) + 2
           : (variant & kVariantDiffuse) != 0 ? kElements + 1
                                              : kRecordSlotsBinding;
}

// --- Face records (t6) --------------------------------------------------------------------
// Words 0-2: the corners' texture coordinates as binary16 pairs (s low, t high). Word 3:
inline constexpr std::uint32_t kLayerMask = 0xFFFFu;
inline constexpr std::uint32_t kFacePureDiffuse = 0x08000000u;
inline constexpr std::uint32_t kFaceGlass = 0x10000000u;
inline constexpr std::uint32_t kFaceMetal = 0x20000000u;
inline constexpr std::uint32_t kFaceCutout = 0x40000000u;

// --- Layer headers (t11): four words per row -------------------------------------------
// Word 0 bit 31 is the scene build's own: the row's albedo layer holds one colour in every
// texel of every mip, so its samples need not read the texture (the build clears the bit
// a scene brings and sets it where it found such a layer).
inline constexpr std::uint32_t kLayerUniformAlbedo = 0x80000000u;
// Word 0 bit 15: word 3 is a roughness that a material override or a live edit gave the
// layer; it stands over a BSDF record's own.
inline constexpr std::uint32_t kLayerRoughnessOverride = 0x8000u;

// --- Material rows (t15): 28 words ----------------------------------------------------
inline constexpr std::uint32_t kRowWords = 28;
namespace row {
inline constexpr std::uint32_t kIor = 0;                // optics IOR
inline constexpr std::uint32_t kTransmission = 1;       // 1-3 transmission colour
inline constexpr std::uint32_t kEmission = 4;           // 4-6 emitted radiance
inline constexpr std::uint32_t kEmissionFlags = 7;      // u32
inline constexpr std::uint32_t kEmissionSecond = 8;     // 8-10: gradient end colour
inline constexpr std::uint32_t kGradientMiddle = 15;    // gradient middle, 0..1 exclusive
inline constexpr std::uint32_t kInteriorRoomsU = 8;     // interior map parameters (with flag 0x40)
inline constexpr std::uint32_t kInteriorRoomsV = 9;
inline constexpr std::uint32_t kInteriorDepth = 10;
inline constexpr std::uint32_t kInteriorLitShare = 11;
inline constexpr std::uint32_t kInteriorSeed = 14;
inline constexpr std::uint32_t kShadowColour = 16;      // 16-18 with word 19 = 1
inline constexpr std::uint32_t kShadowFlag = 19;
inline constexpr std::uint32_t kReflectionColour = 20;  // 20-22
inline constexpr std::uint32_t kReflectionIor = 23;
inline constexpr std::uint32_t kReflectionFlags = 24;   // bits 0-9; BSDF v2 position above
inline constexpr std::uint32_t kDiffuseRed = 25;        // float diffuse, or the reflection map slice
inline constexpr std::uint32_t kDiffuseGreen = 26;      // float diffuse, or the diffuse map slice
inline constexpr std::uint32_t kDiffuseBlue = 27;       // float diffuse, or the composite position
}  // namespace row

enum EmissionFlag : std::uint32_t {
    kEmissive = 0x1,
    kEmissionGradient = 0x10,
    kEmissionInterior = 0x20,
    kEmissionInteriorParameters = 0x40,  // with 0x20: words 8-14 hold the interior's parameters
    kEmissionNotSampled = 0x80,  // emitter sampling leaves the row out
};

enum ReflectionFlag : std::uint32_t {
    kReflectionOn = 0x1,
    kReflectionFresnel = 0x2,
    kReflectionOpticsIor = 0x4,      // with 0x2: the Fresnel index is the optics IOR
    kReflectionMapped = 0x8,
    kReflectionGlossy = 0x10,        // GGX with the layer roughness, else a delta reflection
    kReflectionCompensated = 0x20,   // with 0x10: multiple-scattering energy compensation
    kReflectionDeltaMirror = 0x40,
    kReflectionFloatDiffuse = 0x80,
    kReflectionDiffuseMap = 0x100,
};

// --- Layer headers (t11): entry l >= 1 ------------------------------------------------
// Word 0 surface-map flags (kernels/path/surface_maps.h), word 2 bump strength (0..128),
// word 3 roughness (0.04..1).
inline constexpr float kDefaultRoughness = 0.65f;

// --- Shading normals (t9): one word per corner ------------------------------------------
// Without "-oct": x, y, z as 10-bit unsigned fractions of [-1, 1] in bits 0-9, 10-19,
// 20-29. With "-oct": two signed 16-bit octahedral components (low half first). A zero
// word means "use the geometric normal".

// --- Diagnostic counters (u15) ----------------------------------------------------------
// Words 13-15 are not written to the emitter diagnostics file; the kernels use word 13.
inline constexpr std::uint32_t kNonFiniteSamples = 13;  // samples dropped before the running mean

}  // namespace trace_layout
