#pragma once
// Prepared session folders for the texture compressor, made from real pictures:
// ImageMagick's built-in images (logo:, wizard:, granite:) resized to a square side, a
// cut-out alpha layer, and surface layers whose normals come from a height field and whose
// roughness sits in alpha. Written through the scene writer (materials.bin, surface-maps.bin
// and the rest of a loadable scene).

#include "support/scene_writer.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace texture_session {

using Texels = std::vector<std::uint32_t>;  // RGBA8, red in the low byte

// An ImageMagick built-in picture ("logo:", "wizard:", "granite:") as side x side texels, opaque.
Texels picture(const std::string& name, std::uint32_t side);
// Alpha 0 where the picture is near white (its background), 255 elsewhere.
Texels cutout(const Texels& picture);
// Normals of the picture's luminance taken as a height field, in R, G, B; `roughness` (the
// luminance of another picture) in alpha.
Texels surfaceFromHeight(const Texels& height, const Texels& roughness, std::uint32_t side);

struct Session {
    std::uint32_t size = 512;
    std::vector<Texels> albedo;
    std::vector<Texels> surface;              // empty: no surface-maps.bin
    std::vector<std::uint32_t> surfaceFlags;  // one per surface layer
};

// The standard test session of one side: logo, wizard and granite opaque plus a cut-out logo;
// surface layers with normals and roughness (flags 3), normals only (1), roughness only (2)
// and an unused one (0).
Session standardSession(std::uint32_t side);

// The scene (cube scene with the session's layers), for folders the main program loads.
scene_writer::Scene sceneOf(const Session& session);
// Writes the scene's files; `payloadFree` leaves the texels out of materials.bin and
// surface-maps.bin (the form stream mode accepts).
void writeSession(const std::filesystem::path& folder, const Session& session, bool payloadFree = false);

}  // namespace texture_session
