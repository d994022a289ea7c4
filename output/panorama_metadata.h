#pragma once
// XMP metadata of panoramic outputs: the GPano properties panorama viewers read (mono
// equirectangular and half-sphere images) and the program's own panorama properties,
// inserted into a finished PNG (an iTXt chunk after IHDR) or JPEG (an APP1 segment after
// APP0) without decoding it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/records/lighting_settings.h"

namespace render_output {

// The program's own XMP namespace.
inline constexpr const char* kHalcyteXmpNamespace = "urn:halcyte:xmp:panorama:1.0/";

// The packet for a frame, empty for a perspective camera or an empty image.
std::string panoramaXmpPacket(const LightingSettings& lighting, std::uint32_t width, std::uint32_t height);

// Inserts the packet into the bytes of a complete JPEG or PNG file; false (bytes unchanged)
// for an empty packet, a file that already carries XMP, a damaged or other file, or a
// packet too large for a JPEG segment.
bool embedXmpPacket(std::vector<std::uint8_t>& bytes, const std::string& packet);

// Adds the packet to a PNG or JPEG file (the extension of `typePath`, or of `path` when
// that is empty, decides), replacing the file by one rename. False, and the file left as
// it was, whenever nothing was added; never throws.
bool addPanoramaMetadata(const std::filesystem::path& path, const LightingSettings& lighting, std::uint32_t width,
                         std::uint32_t height, const std::filesystem::path& typePath = {});

}  // namespace render_output
