#pragma once
// Project light values that name groups of emissive materials rather than lights, the
// material tags they use as keys, and the resolution of saved edits against the audit files
// that the scene preparation writes beside the packed scene.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/studio_project.h"
#include "batch/scene_inputs.h"

namespace batch {

inline constexpr std::uint32_t kInteriorMapsCode = 0x10000;
inline constexpr std::uint32_t kLightMaterialsCode = 0x20000;

const std::string& interiorMapsTag();   // "halcyte:interior-maps"
const std::string& lightMaterialsTag(); // "halcyte:light-materials"
std::string interiorMapTag(std::string_view name);
std::string lightMaterialTag(std::string_view name);
bool isLightMixMaterialCode(std::uint32_t code);  // 0x10000..0x2FFFF
bool isLightMaterialKey(std::string_view key);    // begins with "halcyte:light-material"
bool isMaterialLightKey(std::string_view key);    // ... or with "halcyte:interior-map"

// The layer of the first emission entry whose light-material tag equals the key, or 0.
std::uint32_t findLightMaterialLayer(const std::vector<EmissionLayer>& layers, std::string_view key);

// Resolves an edit's name against an audit file of the scene folder and writes the id into
// `id`; false (with a "RENDER JOB SKIPPED saved" line) when the name is not there exactly once.
// `word` is "light" or "material".
bool resolveSavedEditByAudit(const std::filesystem::path& scenePath, const char* auditFile, const char* arrayMember,
                             const char* nameMember, const char* idMember, const std::string& name,
                             std::int64_t& id);

// Keeps, re-targets or drops each of the project's light overrides: material tags become
// their group codes, light-material keys without a layer move to the pending list, other keys
// resolve through "material-interior.json", and plain lights through "light-audit.json".
void resolveProjectLightOverrides(StudioProject& project);

// Removes the project's material overrides that neither name a studio material nor resolve
// through "material-audit.json"; answers how many went.
std::size_t pruneMaterialOverridesByAudit(StudioProject& project);

}  // namespace batch
