// The CPU side of the renderer's results: the display image, the linear image and the
// upscaler's output read back into plain vectors, the display as PNG bytes, and the mean
// linear colour of a small window for the white-balance picker. Every readback records on
// the renderer's one command list and waits for the GPU.

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "gpu/gpu_result.h"
#include "image/half_float.h"
#include "platform/imaging/imaging.h"
#include "renderer/renderer.h"

using sgpu::ResourceStates;

// Copies GPU results into a readback buffer, waits for the GPU, and repacks them for the CPU.
// readTexture does this for textures and hands each padded row to a callback, which
// readImagePixels and readUpscaledOutput use to build tight arrays; readLinearPixels copies a
// buffer and needs no row handling. readSnapshotPng and sampleLinearColor build on those results.
// Since all of them restart the shared command list, they must not be called while other work is
// being recorded on it.
void Renderer::readTexture(sgpu::Resource* texture, ResourceStates state, const char* mapText,
                           const std::function<void(const std::uint8_t* row, std::uint32_t y)>& row) {
    // The copyable footprint of subresource 0; rows are padded to the device's pitch.
    const sgpu::ResourceDesc desc = texture->getDesc();
    sgpu::PlacedSubresourceFootprint footprint;
    std::uint32_t rows = 0;
    std::uint64_t rowSize = 0, total = 0;
    core_.device->getCopyableFootprints(desc, 0, 1, 0, &footprint, &rows, &rowSize, &total);
    ResourceRef readback = readbackBuffer(total);
    resetCommandList();
    transitionBarrier(texture, state, ResourceStates::CopySource);
    sgpu::TextureCopyLocation dest;
    dest.resource = readback.get();
    dest.type = sgpu::TextureCopyType::PlacedFootprint;
    dest.placedFootprint = footprint;
    sgpu::TextureCopyLocation source;
    source.resource = texture;
    core_.list->copyTextureRegion(&dest, 0, 0, 0, &source, nullptr);
    // The texture goes back to the state the caller named, so that state must be the true one on
    // entry.
    transitionBarrier(texture, ResourceStates::CopySource, state);
    // The list refers to the buffer until the GPU has run it, so a reference is held beyond this
    // function's own.
    core_.keptAlive.push_back(readback);
    submitAndWait();
    void* mapped = nullptr;
    gpu::throwIfFailed(readback->map(0, nullptr, &mapped), mapText);
    const auto* base = static_cast<const std::uint8_t*>(mapped) + footprint.offset;
    // Rows are rowPitch apart, not width times pixel size. The pointer given to the callback is
    // valid only during the call, since the buffer is unmapped afterwards.
    for (std::uint32_t y = 0; y < rows; ++y) row(base + static_cast<std::uint64_t>(y) * footprint.footprint.rowPitch, y);
    // An empty range tells the driver that the CPU wrote nothing.
    const sgpu::Range written{0, 0};
    readback->unmap(0, &written);
}

std::vector<std::uint8_t> Renderer::readImagePixels() {
    const std::uint32_t w = static_cast<std::uint32_t>(core_.width), h = static_cast<std::uint32_t>(core_.height);
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(w) * h * 4);
    readTexture(core_.rayOutput.get(), ResourceStates::UnorderedAccess, "Snapshot readback",
                [&](const std::uint8_t* row, std::uint32_t y) {
                    // The texture may have more rows than the output vector has room for.
                    if (y >= h) return;
                    std::uint8_t* out = bgra.data() + static_cast<std::size_t>(y) * w * 4;
                    for (std::uint32_t x = 0; x < w; ++x) {
                        // Red and blue change places, from RGBA in the texture to BGRA in the
                        // result; alpha is forced to 255, so the picture is opaque whatever the
                        // display image holds.
                        out[4 * x + 0] = row[4 * x + 2];
                        out[4 * x + 1] = row[4 * x + 1];
                        out[4 * x + 2] = row[4 * x + 0];
                        out[4 * x + 3] = 255;
                    }
                });
    return bgra;
}

std::vector<float> Renderer::readLinearPixels() {
    if (!renderedImageAvailable()) throw std::runtime_error("No rendered linear image available");
    // Sixteen bytes are four floats per pixel: 1920 x 1080 gives 33,177,600 bytes, or 8,294,400
    // floats.
    const std::uint64_t bytes = static_cast<std::uint64_t>(core_.width) * static_cast<std::uint64_t>(core_.height) * 16;
    ResourceRef readback = readbackBuffer(bytes);
    resetCommandList();
    transitionBarrier(frame_.linearImage.get(), ResourceStates::UnorderedAccess, ResourceStates::CopySource);
    core_.list->copyBufferRegion(readback.get(), 0, frame_.linearImage.get(), 0, bytes);
    transitionBarrier(frame_.linearImage.get(), ResourceStates::CopySource, ResourceStates::UnorderedAccess);
    core_.keptAlive.push_back(readback);
    submitAndWait();
    std::vector<float> pixels(static_cast<std::size_t>(bytes / 4));
    void* mapped = nullptr;
    const sgpu::Range all{0, static_cast<std::size_t>(bytes)};
    gpu::throwIfFailed(readback->map(0, &all, &mapped), "Linear image map");
    std::memcpy(pixels.data(), mapped, static_cast<std::size_t>(bytes));
    const sgpu::Range written{0, 0};
    readback->unmap(0, &written);
    return pixels;
}

std::vector<float> Renderer::readUpscaledOutput() {
    // The texture can exist without holding a current result, so the flag is tested as well.
    if (!frame_.upscaledOutput || !frame_.upscaledOutputValid) throw std::runtime_error("No upscaled output available");
    const std::uint32_t w = static_cast<std::uint32_t>(core_.width), h = static_cast<std::uint32_t>(core_.height);
    std::vector<float> pixels(static_cast<std::size_t>(w) * h * 4);
    readTexture(frame_.upscaledOutput.get(), ResourceStates::UnorderedAccess, "Upscaled output readback",
                [&](const std::uint8_t* row, std::uint32_t y) {
                    if (y >= h) return;
                    float* out = pixels.data() + static_cast<std::size_t>(y) * w * 4;
                    // Each pixel is four 16-bit halves, or 8 bytes, so pixel 1 starts at byte 8
                    // and at float 4 of the output row.
                    for (std::uint32_t i = 0; i < w * 4; ++i) {
                        std::uint16_t half;
                        std::memcpy(&half, row + 2 * i, 2);
                        out[i] = halfToFloat(half);
                    }
                });
    return pixels;
}

std::vector<std::uint8_t> Renderer::readSnapshotPng() {
    const std::vector<std::uint8_t> bgra = readImagePixels();
    imaging::EncodeInput input;
    input.width = static_cast<std::uint32_t>(core_.width);
    input.height = static_cast<std::uint32_t>(core_.height);
    input.layout = imaging::PixelLayout::Bgra8;
    input.stride = static_cast<std::size_t>(core_.width) * 4;
    // input only points into bgra, which therefore has to live until encodePng returns.
    input.pixels = bgra.data();
    return imaging::encodePng(input);
}

// Averages a square of up to 2 * radius + 1 pixels per side around the picked point; radius 2
// covers 25 pixels. It returns false and leaves rgb untouched when there is no image, the view is
// empty or no pixel could be used. Each call reads back the whole linear image.
bool Renderer::sampleLinearColor(int x, int y, int viewWidth, int viewHeight, int radius, float rgb[3]) {
    if (!renderedImageAvailable() || viewWidth <= 0 || viewHeight <= 0) return false;
    const std::vector<float> linear = readLinearPixels();
    const std::int64_t w = std::max<std::int64_t>(1, frame_.quality.traceWidth);
    const std::int64_t h = std::max<std::int64_t>(1, frame_.quality.traceHeight);
    // View coordinates are scaled to the trace size, which can differ: x 960 in a 1920 wide view
    // lands on 640 when the trace is 1280 wide. The clamp keeps a pick outside the view on the
    // border pixel.
    const std::int64_t cx = std::clamp<std::int64_t>(static_cast<std::int64_t>(x) * w / viewWidth, 0, w - 1);
    const std::int64_t cy = std::clamp<std::int64_t>(static_cast<std::int64_t>(y) * h / viewHeight, 0, h - 1);
    double sum[3] = {0, 0, 0};
    std::uint64_t count = 0;
    for (std::int64_t dy = -radius; dy <= radius; ++dy)
        for (std::int64_t dx = -radius; dx <= radius; ++dx) {
            const std::int64_t px = cx + dx, py = cy + dy;
            if (px < 0 || py < 0 || px >= w || py >= h) continue;
            const std::size_t i = static_cast<std::size_t>(py * w + px) * 4;
            // The vector is sized from the display size while the index uses the trace size, so
            // the bound is tested separately.
            if (i + 3 >= linear.size()) continue;
            const float r = linear[i], g = linear[i + 1], b = linear[i + 2];
            // One NaN or infinity would spoil the whole mean, so such pixels are left out of both
            // sum and count.
            if (!std::isfinite(r) || !std::isfinite(g) || !std::isfinite(b)) continue;
            sum[0] += std::max(0.0f, r);
            sum[1] += std::max(0.0f, g);
            sum[2] += std::max(0.0f, b);
            ++count;
        }
    if (count == 0) return false;
    for (int k = 0; k < 3; ++k) rgb[k] = static_cast<float>(sum[k] / static_cast<double>(count));
    return true;
}
