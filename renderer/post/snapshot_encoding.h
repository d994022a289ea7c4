#pragma once
// The snapshot image encoding that the display snapshots and the presented-frame capture
// share: a JPEG of blue-green-red pixels (quality 0.95) or a PNG of blue-green-red-alpha
// pixels, 96 dots per inch, written to one file. A failed step throws through the GPU
// result check with the step's name.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "app/records/lighting_settings.h"

enum class SnapshotContainer { Jpeg, Png };

// The names of the first three steps (factory, stream, stream initialisation from the file);
// the container's own names follow them.
struct SnapshotStepNames {
    const char* factory;
    const char* stream;
    const char* output;
};

// The names the snapshot savers use: "JPEG image factory" / "Snapshot image factory" ...
SnapshotStepNames snapshotStepNames(SnapshotContainer container);

// Writes width x height pixels (3 bytes per pixel for JPEG, 4 for PNG, rows top to bottom,
// tightly packed) into the file at path.
void encodeSnapshotImage(const std::filesystem::path& path, SnapshotContainer container, std::uint32_t width,
                         std::uint32_t height, const std::uint8_t* pixels);
void encodeSnapshotImage(const std::filesystem::path& path, SnapshotContainer container, std::uint32_t width,
                         std::uint32_t height, const std::uint8_t* pixels, const SnapshotStepNames& steps);

// The EXR of a snapshot: every float cleaned (not finite gives 0, negative gives 0 unless
// keepNegative, then limited to +-65504) and R, G, B written as half channels with ZIP
// compression; the alpha of the RGBA pixels is not written.
void writeRgbExr(const std::filesystem::path& path, std::vector<float> pixels, std::uint32_t width, std::uint32_t height,
                 bool keepNegative);

// The panorama metadata step of the snapshot files (the metadata writer lives in the output
// folder, above the renderer): `file` is the finished temporary file, `typePath` the target name
// whose extension decides the file type; the result is ignored. The program installs the
// writer once at start; while none is installed the step is skipped.
using SnapshotMetadataWriter = bool (*)(const std::filesystem::path& file, const LightingSettings& lighting,
                                        std::uint32_t width, std::uint32_t height,
                                        const std::filesystem::path& typePath);
void setSnapshotMetadataWriter(SnapshotMetadataWriter writer);
SnapshotMetadataWriter snapshotMetadataWriter();
