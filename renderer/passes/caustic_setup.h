#pragma once
// The host side of the caustic photon pass that needs no device: which materials and
// meshes cast caustics, the bounding spheres around the casters, and the table of 16-byte
// setup rows the photon kernel reads (sources, spheres, their sampling distributions, the
// grid level of every source-sphere pair and the per-material and per-instance codes).

#include <array>
#include <cstdint>
#include <vector>

#include "app/records/default_framing.h"

namespace caustics {

// Material classes, one byte per material row.
inline constexpr std::uint8_t kClassOpaqueGlass = 0x01;   // glass layer of a material without the program's bit 9
inline constexpr std::uint8_t kClassMirror = 0x02;
inline constexpr std::uint8_t kClassHostCaster = 0x04;
inline constexpr std::uint8_t kClassWater = 0x08;
inline constexpr std::uint8_t kClassShinyReflection = 0x10;
inline constexpr std::uint8_t kClassExcluded = 0x80;

// Mesh flags, one byte per mesh.
inline constexpr std::uint8_t kMeshGlass = 0x01;
inline constexpr std::uint8_t kMeshMirror = 0x02;
inline constexpr std::uint8_t kMeshHostCaster = 0x04;
inline constexpr std::uint8_t kMeshWater = 0x08;

// Per-instance kinds.
inline constexpr std::uint8_t kInstanceOrdinary = 1;
inline constexpr std::uint8_t kInstanceThinSlab = 3;

inline constexpr std::uint32_t kMaxSpheres = 32;
inline constexpr std::uint32_t kMaxSources = 16;
inline constexpr std::uint32_t kFirstMaterialRow = 200;
inline constexpr std::uint32_t kMinSetupBytes = 4224;
inline constexpr float kBaseRadius = 0.0005f;

// The photon budget of a quality: Low (<= 0), Medium (1), High (>= 2).
std::uint32_t photonBudget(std::int32_t quality);

// The class of material row `row` (>= 1) from the renderer's material word table (rows of
// 28 words followed by their extension words) and its host caustic flag.
std::uint8_t materialClass(const std::vector<std::uint32_t>& words, std::uint64_t row, std::uint8_t hostFlag);

// The base flags of a mesh of `faceCount` faces from `firstFace` (four words per face) and
// the sorted, duplicate-free material rows of its glass-layer faces.
std::uint8_t meshBaseFlags(const std::vector<std::uint32_t>& faceRecords, std::uint64_t firstFace,
                           std::uint64_t faceCount, const std::vector<std::uint8_t>& classes,
                           std::vector<std::uint32_t>& glassMaterials);

// Base flags plus kMeshWater when a glass material carries the water flag.
std::uint8_t generatorFlags(std::uint8_t base, const std::vector<std::uint32_t>& glassMaterials,
                            const std::vector<std::uint8_t>& waterFlags);

// Kind of an instance with local box `box` under the row-major 3 x 4 transform: a thin
// vertical slab (a window pane) or ordinary.
std::uint8_t instanceKind(const float transform[12], const Aabb& box);

// Whether a mesh with generator flags `flags` makes an instance of kind `kind` a generator.
bool isGenerator(std::uint8_t flags, std::uint8_t kind);

struct Sphere {
    float centre[3] = {0, 0, 0};
    float radius = 0;
};

// At most `maxCount` spheres around the boxes: one per box, or Morton-ordered groups.
std::vector<Sphere> causticBoundingSpheres(const std::vector<Aabb>& boxes, std::uint32_t maxCount = kMaxSpheres);

// A random rotation from the 64-bit generator state (advanced by three steps); rows.
std::array<std::array<float, 3>, 3> randomRotation(std::uint64_t& state);

enum SourceKind : std::uint32_t { kSun = 0, kPositional = 1, kDirectional = 2 };

struct CausticSource {
    std::uint32_t kind = kSun;
    std::uint32_t lightIndex = 0;
    float power = 0;
    float position[3] = {0, 0, 0};
};

struct CausticSetup {
    std::vector<Sphere> spheres;
    std::vector<CausticSource> sources;
    std::uint32_t photons = 0;
    std::uint32_t sampleIndex = 0;
    std::uint32_t frameCounter = 0;
    float sceneCentre[3] = {0, 0, 0};
    float sceneRadius = 0;
    float constant = 0.25f;
    const std::vector<std::uint8_t>* materialFlags = nullptr;  // host caustic flags per material row
    const std::vector<std::uint8_t>* instanceKinds = nullptr;
};

struct SetupRows {
    std::vector<std::uint32_t> words;  // four per row
    std::uint32_t levelMask = 0;
    float probabilities[kMaxSources] = {};
    std::uint32_t sourceCount = 0;
    std::uint32_t sphereCount = 0;
    bool active = false;

    std::uint64_t rowCount() const { return words.size() / 4; }
};

// The setup rows of one frame's photon pass.
SetupRows buildCausticSetup(const CausticSetup& setup);

// The photon radius of a sample index: 0.0005 x max(sample, 1)^(-1/6).
double photonRadius(std::uint32_t sampleIndex);

}  // namespace caustics
