#pragma once
// Material files (".hmat", older ".pgmat") as viewer materials: the reader of both
// generations ("HalcyteMaterial" objects and "PentraxMaterial" edit files), the writer of
// the first, and the rule that gives a new viewer material a free name.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "app/records/viewer_material.h"

namespace material_lister {

inline constexpr std::uintmax_t kMaterialFileSizeCap = 1048576;  // 1 MiB, accepted

// The raw bytes of a material file, a UTF-8 byte-order mark dropped. Throws the file
// system's error when the size cannot be read, "Material file exceeds 1 MiB" or "Cannot
// open material file".
std::string readMaterialFileText(const std::filesystem::path& path);

// Reads a material file of either generation. `layerCount`, when given, is set to 0 and then
// to the number of "k4Material"."layers"."items" of an edit file of version 3 or 4. Every
// fault throws std::runtime_error with its sentence.
ViewerMaterial readMaterialFile(const std::filesystem::path& path, std::uint32_t* layerCount = nullptr);

// Writes the material as a "HalcyteMaterial" file (never with its "parent") through a
// temporary file and one rename; an existing file is replaced. Throws "Invalid Halcyte
// Material", or the pending output's errors ("Replace output file") with the old file kept.
void writeMaterialFile(const std::filesystem::path& path, const ViewerMaterial& material);

// The material's name cut to 120 UTF-16 units ("Material" when empty), else that base with
// " 2" … " 99999", the first that `isTaken` refuses; "No free material name" when all are.
std::string makeUniqueMaterialName(const ViewerMaterial& material,
                                   const std::function<bool(const std::string&)>& isTaken);

}  // namespace material_lister
