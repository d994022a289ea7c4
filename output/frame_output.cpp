/*
 * Saves the renderer's current picture as one image file, with the path's extension choosing both
 * the writer and the source image. The picture is first read back into an RGB float image, from
 * the display bytes or from the linear pixels. The matching writer then fills a temporary file,
 * which is committed onto the target once writing has finished. Because the read-back comes first,
 * a failure there throws before a pending output is opened.
 */
#include "output/frame_output.h"

#include <stdexcept>

#include "app/records/output_formats.h"
#include "image/exr.h"
#include "image/float_image.h"
#include "image/imaging_codecs.h"
#include "image/pfm.h"
#include "image/radiance_hdr.h"
#include "image/tga.h"
#include "image/tiff_writer.h"
#include "renderer/renderer.h"
#include "storage/pending_output.h"

namespace render_output {

namespace {

// The displayed picture as RGB floats in 0..1 (the display image read back as blue, green,
// red, alpha bytes, rows packed).
FloatImage displayImage(Renderer& renderer) {
    const std::vector<std::uint8_t> bgra = renderer.readImagePixels();
    FloatImage image;
    image.width = static_cast<std::uint32_t>(renderer.width());
    image.height = static_cast<std::uint32_t>(renderer.height());
    image.channels = 3;
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    // The loop below reads four bytes for each pixel, so a short read-back has to stop here; extra
    // bytes are ignored.
    if (bgra.size() < count * 4) throw std::runtime_error("The displayed image could not be read back");
    image.pixels.resize(count * 3);
    // The index 2 - c reverses the byte order: c = 0 reads byte 2 (red) and c = 2 reads byte 0
    // (blue). Byte 3, the alpha, is dropped. A byte of 51 becomes 0.2.
    for (std::size_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) image.pixels[i * 3 + c] = static_cast<float>(bgra[i * 4 + 2 - c]) / 255.0f;
    return image;
}

// The linear picture (before tone mapping) as RGB floats at the trace size.
FloatImage linearImage(Renderer& renderer) {
    const std::vector<frame_contract::LinearPixel> pixels = renderer.readLinearImage();
    const FrameDriverState& state = renderer.frameState();
    FloatImage image;
    // A trace size of 0 means that none is set, and the renderer's size is used. The linear
    // picture can therefore differ in size from the displayed one.
    image.width = state.quality.traceWidth ? state.quality.traceWidth : static_cast<std::uint32_t>(renderer.width());
    image.height = state.quality.traceHeight ? state.quality.traceHeight : static_cast<std::uint32_t>(renderer.height());
    image.channels = 3;
    const std::size_t count = static_cast<std::size_t>(image.width) * image.height;
    // Compares whole pixels, not floats, since each entry carries all components of one pixel.
    if (pixels.size() < count) throw std::runtime_error("The linear image could not be read back");
    image.pixels.resize(count * 3);
    for (std::size_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) image.pixels[i * 3 + c] = pixels[i].rgba[c];
    return image;
}

// The channels point into the interleaved pixels instead of copying them, so `image` has to stay
// alive until writeExr returns. With a step of 3, G starts at float 1 and goes on to 4 and 7.
void writeExrImage(const std::filesystem::path& path, const FloatImage& image, std::uint32_t bits,
                   ExrCompression compression) {
    std::vector<ExrChannel> channels;
    const char* names[3] = {"R", "G", "B"};
    for (int c = 0; c < 3; ++c) channels.push_back({names[c], image.pixels.data() + c, 3, false});
    // Any setting other than None or Zips is written as Zip.
    const std::uint32_t code = compression == ExrCompression::None   ? kExrCompressionNone
                               : compression == ExrCompression::Zips ? kExrCompressionZips
                                                                     : kExrCompressionZip;
    writeExr(path, image.width, image.height, std::move(channels), bits != 32, code, {});
}

// Writes into the pending output's temporary file and commits it onto the target.
template <typename Writer>
void writePending(const std::filesystem::path& path, Writer&& write) {
    // If `write` throws, commit is not reached and the unfinished data is not put onto the target.
    PendingOutput out(path, true);
    write(out.temporaryPath());
    out.commit();
}

}  // namespace

// The lighting argument is not read; the picture is saved as the renderer holds it. Each supported
// format returns from its own case, so only an unknown extension reaches the throw at the end.
void saveImageFile(Renderer& renderer, const std::filesystem::path& path, const LightingSettings&,
                   const OutputOptions& options) {
    const ImageFormat format = imageFormatFromExtension(path);
    // The requested depth is adjusted to the format first. Only the PNG, TIFF and EXR cases use
    // the result.
    const std::uint32_t bits = effectiveBitDepth(format, static_cast<std::uint32_t>(options.bitDepth));
    switch (format) {
        case ImageFormat::Png: {
            const FloatImage image = displayImage(renderer);
            writePending(path, [&](const std::filesystem::path& p) { writePng(p, image, bits); });
            return;
        }
        case ImageFormat::Jpeg: {
            const FloatImage image = displayImage(renderer);
            writePending(path, [&](const std::filesystem::path& p) {
                writeJpeg(p, image, static_cast<std::uint32_t>(options.jpegQuality));
            });
            return;
        }
        case ImageFormat::Bmp: {
            const FloatImage image = displayImage(renderer);
            writePending(path, [&](const std::filesystem::path& p) { writeBmp(p, image); });
            return;
        }
        case ImageFormat::Tga: {
            const FloatImage image = displayImage(renderer);
            writePending(path, [&](const std::filesystem::path& p) { writeTga(p, image); });
            return;
        }
        case ImageFormat::Tiff: {
            // A 32-bit TIFF stores the linear values, and lower depths store the displayed
            // picture. Changing the depth can therefore change the look and, with a separate trace
            // size, the dimensions.
            const FloatImage image = bits == 32 ? linearImage(renderer) : displayImage(renderer);
            writePending(path, [&](const std::filesystem::path& p) { writeTiff(p, image, bits, false); });
            return;
        }
        case ImageFormat::Exr: {
            // Linear values are passed on without clamping, so highlights above 1 reach the
            // writer.
            const FloatImage image = linearImage(renderer);
            writePending(path,
                         [&](const std::filesystem::path& p) { writeExrImage(p, image, bits, options.exrCompression); });
            return;
        }
        case ImageFormat::Hdr: {
            const FloatImage image = linearImage(renderer);
            writePending(path, [&](const std::filesystem::path& p) { writeHdr(p, image); });
            return;
        }
        case ImageFormat::Pfm: {
            const FloatImage image = linearImage(renderer);
            writePending(path, [&](const std::filesystem::path& p) { writePfm(p, image); });
            return;
        }
        // Listed instead of a default case, so that a compiler can warn when a new format is not
        // handled here.
        case ImageFormat::Unknown: break;
    }
    throw std::runtime_error("Unsupported output format");
}

// An .exr path gets 32-bit EXR with Zip compression, regardless of the user's output options.
// Every other extension gets PFM data.
void saveLinearImage(Renderer& renderer, const std::filesystem::path& path) {
    const FloatImage image = linearImage(renderer);
    if (imageFormatFromExtension(path) == ImageFormat::Exr)
        writePending(path, [&](const std::filesystem::path& p) { writeExrImage(p, image, 32, ExrCompression::Zip); });
    else
        writePending(path, [&](const std::filesystem::path& p) { writePfm(p, image); });
}

}  // namespace render_output
