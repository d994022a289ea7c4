// Derived captures of a final frame (a 16-bit capture of the post-processed display, a
// float copy of the 8-bit display, the linear image with exposure applied), the snapshot
// pixels with the user's logo, and the renderer's three snapshot files: an EXR and a raw
// PFM of the linear image, and a JPEG or PNG of the display.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "app/process/log_stream.h"
#include "app/records/post_file_lists.h"
#include "app/records/render_elements.h"
#include "gpu/gpu_result.h"
#include "image/exr.h"
#include "renderer/core/frame_settings.h"
#include "renderer/post/data.h"
#include "renderer/post/snapshot_encoding.h"
#include "renderer/post/watermark.h"
#include "renderer/renderer.h"
#include "storage/pending_output.h"

namespace {

namespace lw = lighting::word;
using sgpu::ResourceStates;

// The dot is part of the result, so "Shot.EXR" gives ".exr" and a name without an extension gives
// an empty string. The cast to unsigned char is needed because std::tolower is undefined for
// negative char values.
std::string lowerExtension(const std::filesystem::path& path) {
    std::string e = path.extension().string();
    for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e;
}

// While this element is selected, saveExr lets negative values through writeRgbExr. A normal
// component of -0.5 would otherwise be stored as 0.
constexpr std::uint32_t kNormalsElement = 7;

}  // namespace

// Takes four floats per pixel and writes three. The vector is taken by value because the values
// are cleaned in place, so a caller that no longer needs its pixels should move them in.
void writeRgbExr(const std::filesystem::path& path, std::vector<float> pixels, std::uint32_t width, std::uint32_t height,
                 bool keepNegative) {
    // NaN and both infinities become 0 before the clamp, since std::clamp would let NaN through.
    // 65504 is the largest finite half-float value: 70000 becomes 65504, and -0.2 becomes 0 unless
    // keepNegative is set.
    for (float& v : pixels) {
        if (!std::isfinite(v)) v = 0;
        else if (v < 0 && !keepNegative) v = 0;
        v = std::clamp(v, -65504.0f, 65504.0f);
    }
    // The three channels point into the same interleaved array, starting one float apart and
    // stepping four floats per pixel, so the fourth component is skipped. The pointers are valid
    // only while pixels lives and is not resized.
    std::vector<ExrChannel> channels = {{"R", pixels.data() + 0, 4, false},
                                        {"G", pixels.data() + 1, 4, false},
                                        {"B", pixels.data() + 2, 4, false}};
    writeExr(path, width, height, std::move(channels), true, kExrCompressionZip, {});
}

// --- Logo overlay ---------------------------------------------------------------------------

void Renderer::applyWatermark(std::uint8_t* bytes, float* floats) {
    const LightingSettings& s = post_.currentSettings;
    // Draws only on final or high-quality images, and not when ensurePostLut has flagged the logo
    // as part of the post pass, which would put it into the picture twice.
    if (!(post_.finalRender || frame_.accumulation.highQuality) || post_.postData.logoInPost) return;
    // The negated comparisons also turn away NaN words, which a plain "less than" test would let
    // through.
    if (!(s[lw::watermarkEnabled] >= 0.5f) || !(s[lw::watermarkPath] >= 0.5f) || !(s[lw::watermarkOpacity] > 0)) return;
    const float number = std::round(s[lw::watermarkPath]);
    // The loaded logo is kept until its rounded number changes. A new cache object also drops the
    // reduced copy, which belonged to the previous image.
    if (!post_.overlay || post_.overlay->number != number) {
        auto cache = std::make_shared<OverlayCache>();
        cache->number = number;
        try {
            cache->image = toPremultipliedSrgb(openPlateImage(render_output::backplateFileForIndex(number)));
        } catch (const std::exception& error) {
            // A failed load is cached as an empty image under the same number, so later captures
            // return at the width test below and do not try the file again.
            reportPostImageFailureOnce(number, error.what());
            cache->image = PlateImage{};
        }
        post_.overlay = cache;
    }
    if (post_.overlay->image.width == 0) return;
    const LogoRectangle r = logoPlacement(core_.width, core_.height, post_.overlay->image.width, post_.overlay->image.height,
                                          std::round(s[lw::watermarkPosition]), s[lw::watermarkSize], s[lw::watermarkMargin]);
    const float drawn = r.x1 - r.x0;
    // The reduced copy depends only on the drawn width, so moving the logo or changing its opacity
    // reuses it, while a new size or output resolution that alters the width rebuilds it.
    if (drawn != post_.overlay->reducedFor) {
        post_.overlay->reduced = boxReduceImage(post_.overlay->image, drawn);
        post_.overlay->reducedFor = drawn;
    }
    const float opacity = clampedWord(s[lw::watermarkOpacity], 0, 1);
    const WatermarkRectangle rect{r.x0, r.y0, r.x1, r.y1};
    if (bytes) compositeWatermarkBytes(bytes, core_.width, core_.height, post_.overlay->reduced, rect, opacity);
    if (floats) compositeWatermarkFloats(floats, core_.width, core_.height, post_.overlay->reduced, rect, opacity);
    std::ostringstream line;
    line << "WATERMARK applied id=" << number << " rect=" << r.x0 << "," << r.y0 << "," << r.x1 << "," << r.y1
         << " opacity=" << opacity;
    log_stream::writeLine(line.str());
}

// --- Captures ---------------------------------------------------------------------------------

std::vector<float> Renderer::captureDisplay16(const LightingSettings& post) {
    if (!renderedImageAvailable()) throw std::runtime_error("No rendered image available");
    // The target copies the display's description, so both have the same dimensions, and it is
    // kept for later captures.
    if (!post_.display16) {
        sgpu::ResourceDesc desc = core_.rayOutput->getDesc();
        desc.format = sgpu::Format::R16G16B16A16_UNORM;
        desc.flags = sgpu::ResourceFlags::AllowUnorderedAccess;
        gpu::throwIfFailed(core_.device->createCommittedResource(sgpu::HeapProperties{}, sgpu::HeapFlags::None, desc,
                                                            ResourceStates::UnorderedAccess, nullptr, post_.display16.put()),
                           "16-bit display output");
        gpu::setDebugName(post_.display16.get(), "16-bit display output");
    }
    // An empty command list is submitted and waited for, so that earlier GPU work is done with
    // heap slot 0 before its descriptor is replaced.
    resetCommandList();
    submitAndWait();
    // The post stage writes into heap slot 0: the 16-bit target takes the display's place.
    sgpu::UnorderedAccessViewDesc view;
    view.format = sgpu::Format::R16G16B16A16_UNORM;
    view.viewDimension = sgpu::UavDimension::Texture2D;
    core_.device->createUnorderedAccessView(post_.display16.get(), nullptr, &view, uavDescriptor(0));
    // The frame's own settings stay the base and only the post-only words are taken from the
    // argument, because the image was already rendered with the others.
    LightingSettings copy = post_.currentSettings;
    copyPostOnlySettings(copy, post);
    try {
        postProcessAndPresent(copy);
    } catch (...) {
        // Slot 0 must point at the display again on the failure path too, or the next frame would
        // be written into the 16-bit target.
        core_.device->createUnorderedAccessView(core_.rayOutput.get(), nullptr, nullptr, uavDescriptor(0));
        throw;
    }
    core_.device->createUnorderedAccessView(core_.rayOutput.get(), nullptr, nullptr, uavDescriptor(0));
    const auto w = static_cast<std::uint32_t>(core_.width), h = static_cast<std::uint32_t>(core_.height);
    std::vector<float> pixels(static_cast<std::size_t>(w) * h * 4);
    readTexture(post_.display16.get(), ResourceStates::UnorderedAccess, "16-bit display readback",
                [&](const std::uint8_t* row, std::uint32_t y) {
                    // Rows past the image height are ignored because pixels has room for exactly h
                    // rows.
                    if (y >= h) return;
                    float* out = pixels.data() + static_cast<std::size_t>(y) * w * 4;
                    for (std::uint32_t i = 0; i < w * 4; ++i) {
                        std::uint16_t v;
                        std::memcpy(&v, row + 2 * i, 2);
                        // Full scale maps to 1: 65535 gives 1.0 and 13107 gives 0.2. Each fourth
                        // component is set to opaque whatever the target holds.
                        out[i] = (i % 4 == 3) ? 1.0f : static_cast<float>(v) / 65535.0f;
                    }
                });
    applyWatermark(nullptr, pixels.data());
    return pixels;
}

// Swaps the BGRA bytes to RGBA order and divides by 255, so a byte of 51 becomes 0.2. The logo
// goes on after the conversion, through the float path of applyWatermark.
std::vector<float> Renderer::readDisplayFloatPixels() {
    const std::vector<std::uint8_t> bgra = readImagePixels();
    std::vector<float> pixels(bgra.size());
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        pixels[i] = bgra[i + 2] / 255.0f;
        pixels[i + 1] = bgra[i + 1] / 255.0f;
        pixels[i + 2] = bgra[i] / 255.0f;
        pixels[i + 3] = 1.0f;
    }
    applyWatermark(nullptr, pixels.data());
    return pixels;
}

// Exposure is in stops: 1 doubles the values, -1 halves them and 0 gives a factor of 1. Utility
// elements hold data rather than light, so they keep a factor of 1. The range test comes first
// because ids outside the table cannot be looked up.
float Renderer::exposureFactor(const LightingSettings& settings) const {
    const std::uint32_t element = selectedElement();
    if (element < kRenderElementCount && element != 0 && renderElementInfo(element).utility) return 1.0f;
    return std::exp2(effectiveLighting(settings)[lw::exposure]);
}

// Scales colour only; the fourth component is overwritten with 1 even when the factor is 1.
std::vector<float> Renderer::readExposedLinearPixels(const LightingSettings& settings) {
    std::vector<float> pixels = readLinearPixels();
    const float factor = exposureFactor(settings);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        if (factor != 1.0f)
            for (int c = 0; c < 3; ++c) pixels[i + c] *= factor;
        pixels[i + 3] = 1.0f;
    }
    return pixels;
}

std::vector<std::uint8_t> Renderer::readSnapshotPixels() {
    std::vector<std::uint8_t> bgra = readImagePixels();
    applyWatermark(bgra.data(), nullptr);
    return bgra;
}

// --- Snapshot files ---------------------------------------------------------------------------

void Renderer::saveExr(const std::filesystem::path& path, const LightingSettings& settings, bool replaceExisting) {
    // Any other extension is handed to saveImageFile, which writes the display image and not the
    // linear one, or throws if it does not know the extension.
    if (lowerExtension(path) != ".exr") {
        saveImageFile(path, replaceExisting);
        return;
    }
    const float factor = exposureFactor(settings);
    std::vector<float> pixels = readLinearPixels();
    if (factor != 1.0f)
        for (std::size_t i = 0; i < pixels.size(); i += 4)
            for (int c = 0; c < 3; ++c) pixels[i + c] *= factor;
    // The data goes to a temporary path and commit comes last, so an exception while writing
    // leaves the commit undone.
    PendingOutput out(path, replaceExisting);
    writeRgbExr(out.temporaryPath(), std::move(pixels), static_cast<std::uint32_t>(core_.width),
                static_cast<std::uint32_t>(core_.height), selectedElement() == kNormalsElement);
    out.commit();
}

// Unlike saveExr, this writes the linear values without exposure and without clamping.
void Renderer::saveRawLinearPfm(const std::filesystem::path& path, bool replaceExisting) {
    if (lowerExtension(path) != ".pfm") throw std::runtime_error("Raw linear output requires a .pfm filename");
    const std::vector<float> pixels = readLinearPixels();
    PendingOutput out(path, replaceExisting);
    std::ofstream file(out.temporaryPath(), std::ios::binary | std::ios::trunc);
    if (!file) throw std::runtime_error("Cannot open linear image output");
    // Cleared so that an error code left by some earlier call is not reported as the cause of a
    // failed write here.
    errno = 0;
    const auto w = static_cast<std::size_t>(core_.width), h = static_cast<std::size_t>(core_.height);
    // In a PFM header "PF" means three colour channels and a negative scale means little-endian
    // floats.
    file << "PF\n" << w << " " << h << "\n-1.0\n";
    std::vector<float> row(w * 3);
    // PFM stores the bottom row first. The test decrements after comparing, so the unsigned y runs
    // from h - 1 down to 0 without wrapping.
    for (std::size_t y = h; y-- > 0;) {
        for (std::size_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) row[x * 3 + c] = pixels[(y * w + x) * 4 + c];
        file.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size() * 4));
    }
    // Closing flushes the buffered data, so the stream has to be tested after this call to catch
    // an error in the last block.
    file.close();
    // The failed write's code stays, so that a full disk is reported as one.
    if (!file) throw std::system_error(errno ? errno : EIO, std::generic_category(), "Linear image write failed");
    out.commit();
}

void Renderer::saveImageFile(const std::filesystem::path& path, bool replaceExisting) {
    // The encoder's container follows the name: a ".bmp" or ".tif" name never gets PNG bytes.
    const std::string extension = lowerExtension(path);
    const bool jpeg = extension == ".jpg" || extension == ".jpeg";
    if (!jpeg && extension != ".png")
        throw std::runtime_error("Snapshot images are saved as .png, .jpg or .jpeg files: " + path.filename().string());
    // Read only after the name has been accepted, so a wrong extension costs no GPU readback.
    const std::vector<std::uint8_t> bgra = readSnapshotPixels();
    const auto w = static_cast<std::uint32_t>(core_.width), h = static_cast<std::uint32_t>(core_.height);
    PendingOutput out(path, replaceExisting);
    if (jpeg) {
        // The JPEG path gets three bytes per pixel: the alpha byte is dropped and the blue, green,
        // red order stays.
        std::vector<std::uint8_t> bgr(static_cast<std::size_t>(w) * h * 3);
        for (std::size_t i = 0, n = static_cast<std::size_t>(w) * h; i < n; ++i)
            for (int c = 0; c < 3; ++c) bgr[i * 3 + c] = bgra[i * 4 + c];
        encodeSnapshotImage(out.temporaryPath(), SnapshotContainer::Jpeg, w, h, bgr.data());
    } else {
        encodeSnapshotImage(out.temporaryPath(), SnapshotContainer::Png, w, h, bgra.data());
    }
    // Panoramic views get their XMP packet; the target name decides the file type.
    if (const SnapshotMetadataWriter writer = snapshotMetadataWriter())
        (void)writer(out.temporaryPath(), post_.currentSettings, w, h, path);
    out.commit();
}
