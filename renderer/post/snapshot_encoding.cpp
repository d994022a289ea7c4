#include "renderer/post/snapshot_encoding.h"

#include <atomic>
#include <string>
#include <system_error>
#include <vector>

#include "gpu/gpu_result.h"
#include "platform/imaging/imaging.h"

namespace {

constexpr int kJpegQuality = 95;  // the encoder's 0.95

// The imaging layer's error as the step's failure (its code is an HRESULT).
[[noreturn]] void failStep(const imaging::Error& error, const char* step) {
    gpu::throwIfFailed(static_cast<gpu::HRESULT>(error.code()), step);
    throw error;  // only for a code the check takes as success, which the layer never gives
}

}  // namespace

SnapshotStepNames snapshotStepNames(SnapshotContainer container) {
    if (container == SnapshotContainer::Jpeg) return {"JPEG image factory", "JPEG stream", "JPEG output"};
    return {"Snapshot image factory", "Snapshot stream", "Snapshot output"};
}

void encodeSnapshotImage(const std::filesystem::path& path, SnapshotContainer container, std::uint32_t width,
                         std::uint32_t height, const std::uint8_t* pixels) {
    encodeSnapshotImage(path, container, width, height, pixels, snapshotStepNames(container));
}

void encodeSnapshotImage(const std::filesystem::path& path, SnapshotContainer container, std::uint32_t width,
                         std::uint32_t height, const std::uint8_t* pixels, const SnapshotStepNames& steps) {
    const bool jpeg = container == SnapshotContainer::Jpeg;
    imaging::EncodeInput input;
    input.width = width;
    input.height = height;
    input.layout = jpeg ? imaging::PixelLayout::Bgr8 : imaging::PixelLayout::Bgra8;
    input.stride = static_cast<std::size_t>(width) * (jpeg ? 3 : 4);
    input.pixels = pixels;
    if (width == 0 || height == 0) gpu::throwIfFailed(sgpu::hr::InvalidArg, jpeg ? "JPEG dimensions" : "PNG dimensions");
    std::vector<std::uint8_t> bytes;
    try {
        // Both encoders write 96 x 96 dots per inch.
        bytes = jpeg ? imaging::encodeJpeg(input, kJpegQuality) : imaging::encodePng(input);
    } catch (const imaging::Error& error) {
        failStep(error, jpeg ? "JPEG pixels" : "PNG pixels");
    }
    try {
        imaging::writeFile(path, bytes);
    } catch (const imaging::Error& error) {
        // A full volume is reported as the file error it is, never as a result code.
        if (error.code() == imaging::kDiskFull)
            throw std::system_error(std::make_error_code(std::errc::no_space_on_device), steps.output);
        failStep(error, steps.output);
    }
}

namespace {
std::atomic<SnapshotMetadataWriter> metadataWriter{nullptr};
}  // namespace

void setSnapshotMetadataWriter(SnapshotMetadataWriter writer) { metadataWriter.store(writer); }

SnapshotMetadataWriter snapshotMetadataWriter() { return metadataWriter.load(); }
