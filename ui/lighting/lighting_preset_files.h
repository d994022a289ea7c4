#pragma once
// User lighting presets: the current sun, sky, clouds and white balance saved under a
// name as a small JSON file (".hpreset"; older ".k4preset" files are read too) in the
// per-user "Lighting presets" folder, listed, and applied back onto the live settings.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lighting_presets {

inline constexpr const char* kPresetFormat = "K4PentraxLightingPreset";
inline constexpr std::uintmax_t kMaxPresetFileBytes = 1048576;
inline constexpr std::size_t kMaxListedPresets = 50;
inline constexpr std::size_t kMaxPresetNameUnits = 64;

// The settings folder joined with "Lighting presets"; empty when there is no settings folder.
std::filesystem::path lightingPresetsFolder();

// Path separators, ':', '*', '?', '"', '<', '>', '|' and control characters become '_';
// trailing spaces and dots go; the rest is cut to 64 UTF-16 units (never inside a
// character). Invalid UTF-8 is repaired first.
std::string sanitizePresetName(const std::string& name);

// The compact JSON text of the current lighting under the typed name (exposed for tests).
std::string lightingPresetText(const std::string& typedName);
// Writes the current lighting as "<sanitised name>.hpreset" in the presets folder, replacing
// a preset of that file name; the path written. Throws with one message on failure.
std::filesystem::path writeLightingPresetFile(const std::string& typedName);

// Reads the whole file and checks it (size, JSON, format, "lighting", "sunLocation")
// before anything changes; then takes the environment from the host and applies it.
// Throws with the message of the first fault, the live settings untouched.
void applyLightingPresetFile(const std::filesystem::path& path);

// The preset files of the folder, sorted by name (UTF-16 units, letter case counts), at
// most 50; a ".k4preset" only when no ".hpreset" of its name is beside it. Throws when
// the folder cannot be read to its end.
std::vector<std::filesystem::path> listUserLightingPresets();
// The name a listed file shows: its file name without the extension.
std::string presetDisplayName(const std::filesystem::path& path);

}  // namespace lighting_presets
