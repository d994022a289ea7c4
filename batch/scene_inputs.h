#pragma once
// The side inputs of a batch render: the instance transforms file (`--instance-transforms`),
// the sequence file (`--sequence`), and two blocks of the scene's `material-audit.json`: the
// emission layers (light materials) and the water and glass-shadow hints. The readers read
// and validate; the callers decide what to do with the result.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/records/studio_project.h"
#include "renderer/core/instance_transform.h"
#include "renderer/scene_build/instance_transform_checks.h"

namespace batch {

inline constexpr std::uintmax_t kTransformFileCap = 4194304;   // 4 MiB
inline constexpr std::uintmax_t kSequenceFileCap = 67108864;   // 64 MiB
inline constexpr std::size_t kMaxTransformEntries = 4096;
// Moves name instances of any 32-bit index; the renderer checks them against its scene.
inline constexpr std::uint64_t kAnyInstance = 4294967296ull;

// Throws on every failure with the sentences of the format; never returns an empty list.
std::vector<InstanceTransform> readInstanceTransformsFile(const std::filesystem::path& path,
                                                          const StudioProject& project);

// A string member as a path: an absolute one unchanged, a relative one joined to the base
// folder and made absolute.
std::filesystem::path readPathMember(const nlohmann::json& object, const char* member,
                                     const std::filesystem::path& baseFolder);

// The sequence file's object after its envelope checks (size, byte-order mark, format, version).
nlohmann::json readSequenceFile(const std::filesystem::path& path);

// The sequence's own "width" and "height": false when it names neither; throws "Sequence
// width/height must be whole numbers from 16 to 8192" when they are not.
bool sequenceSize(const nlohmann::json& sequence, std::uint32_t& width, std::uint32_t& height);

// The matrix checks every moved instance passes (InstanceTransformError): finite values of
// at most 1e8, a linear part neither undersized nor ill-conditioned.
void checkInstanceMatrix(const std::array<float, 12>& m);

struct EmissionLayer {
    std::uint32_t layer = 0;
    std::string name;  // at most 200 characters
    std::string kind;
    std::array<float, 3> colour{1, 1, 1};
};

// The "emission" block: light materials in file order, duplicates of a layer dropped, at
// most `maxEntries`; names shared by several entries get " #" and the layer appended.
std::vector<EmissionLayer> readEmissionLayers(const nlohmann::json* audit, std::size_t maxEntries);

struct WaterHint {
    std::array<float, 3> hostSigmaPerMetre{0, 0, 0};
    bool hasSigma = false;
    std::array<float, 3> hostShadowColour{0, 0, 0};
    float hostShadowEnabled = 0;
    bool hasHostShadow = false;
};

// The "water_hints" and "glass_shadows" blocks, by layer.
std::map<int, WaterHint> readWaterHints(const nlohmann::json* audit);

// A host material name "Mtl_<base>_<digits>_brdf" becomes <base>; others stay as they are.
std::string hostMaterialDisplayName(const std::string& name);

}  // namespace batch
