#pragma once
// OpenEXR plates: the product's Python script converts the EXR file into a PFM in the
// cache folder "backplates" once per file version; the PFM reader takes it from there.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

// The converted PFM of this version of the EXR file, made when the cache holds none yet.
// Throws one English sentence when the runtime is missing or the conversion fails.
std::filesystem::path convertExrPlate(const std::filesystem::path& path);

// How long the EXR conversion may run before its process is killed (120 s; tests shorten
// it), and the installation folder the interpreter and script are looked for in (the
// parent of the program's folder unless a test sets another).
void setExrConversionTimeout(std::chrono::milliseconds timeout);
void setPlateInstallBase(std::filesystem::path base);

// The converted file's name for an EXR path and its last-write time (FILETIME ticks):
// "plate-%016llx.pfm" of the FNV-1a hash of the UTF-16 text "path|ticks".
std::string exrPlateCacheName(const std::filesystem::path& exrPath, std::int64_t lastWriteTicks);
