#pragma once
// Lighting files (".plight"): the studio's lighting and look values as one small JSON
// object, written with File > Save lighting... and read back with File > Load lighting...

#include "app/records/lighting_settings.h"

#include <filesystem>
#include <string>

namespace studio {

inline constexpr std::size_t kLightingFileSizeCap = 65536;

// The file's text for a lighting block.
std::string lightingFileText(const LightingSettings& settings);
// The lighting a file's text gives: every word the file does not carry takes its default.
// Throws with one sentence ("Unsupported lighting file version", "Lighting value is
// outside its supported range", ...).
LightingSettings parseLightingFile(const std::string& text);
// Reads a file (at most 64 KiB) and parses it.
LightingSettings readLightingFile(const std::filesystem::path& path);
void writeLightingFile(const std::filesystem::path& path, const LightingSettings& settings);

// Commands 105 (save) and 106 (load): the file dialog, then the save or the load; every
// failure is shown in the "Lighting file" box and leaves the lighting and the file as they were.
void lightingFileCommand(bool save);

}  // namespace studio
