/*
 * Puts the last finished render on the clipboard as an opaque PNG. The pixels kept in memory are
 * preferred; when they are missing or too short for their stated size, the saved file is decoded
 * again. Both ways end in the same tightly packed blue-green-red buffer, which is then encoded,
 * and an empty buffer means there is nothing to copy.
 */
#include "ui/queue/copy_last_render.h"

#include "app/process/log_stream.h"
#include "image/float_image.h"
#include "platform/imaging/imaging.h"
#include "platform/wl/backend.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>

namespace render_queue {
namespace fs = std::filesystem;
namespace {

// The extension is lowered for ASCII letters only, so ".PNG" matches. symlink_status does not
// follow links, so a link to an image is turned down along with folders and absent files.
bool copiableFile(const fs::path& path) {
    std::string e = path.extension().string();
    for (char& ch : e) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    bool listed = false;
    for (const char* ok : {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff"}) listed = listed || e == ok;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    return listed && !error && fs::is_regular_file(status);
}

}  // namespace

ClipboardPixels lastRenderPixels(const LastRenderImage& last) {
    ClipboardPixels out;
    // Widened to 64 bits before multiplying: 40000 x 30000 x 4 is 4.8 billion, past what 32 bits
    // hold.
    const std::uint64_t need = std::uint64_t{last.width} * last.height * 4;
    if (last.width && last.height && last.pixels.size() >= need) {
        // A failed allocation here goes to the caller, which says there is not enough memory.
        const std::size_t count = std::size_t{last.width} * last.height;
        out.bgr.resize(count * 3);
        // Keeps the first three of each four bytes in their order and drops the fourth.
        for (std::size_t p = 0; p < count; ++p) std::memcpy(&out.bgr[p * 3], &last.pixels[p * 4], 3);
        out.width = last.width;
        out.height = last.height;
        return out;
    }
    if (last.file.empty() || !copiableFile(last.file)) return out;
    // Any std::exception from here on, std::bad_alloc included, gives an empty result; only the
    // kept-pixel path above lets it through to the caller.
    try {
        imaging::DecodedImage image;
        {
            std::ifstream in(last.file, std::ios::binary);
            const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            imaging::DecodeLimits limits;
            limits.floatSamples = true;  // a 32-bit float TIFF output
            image = imaging::decode(bytes.data(), bytes.size(), limits);
        }
        const std::size_t count = std::size_t{image.width} * image.height;
        out.bgr.resize(count * 3);
        // One or two source channels mean grey, perhaps with alpha: sample 0 then fills all three
        // colours.
        const bool grey = image.sourceChannels < 3;
        for (std::size_t p = 0; p < count; ++p) {
            for (int c = 0; c < 3; ++c) {
                const std::size_t at = p * 4 + static_cast<std::size_t>(grey ? 0 : c);
                // 16-bit samples are rounded to the nearest 8-bit value by adding half the
                // divisor: 32768 gives 8388607 / 65535, so 128, and 65535 gives 255.
                std::uint8_t v;
                if (image.sourceBits == 32) v = conv8(image.rgba32f[at]);  // clamped to 0..1, × 255 + 0.5
                else if (image.sourceBits == 16) v = static_cast<std::uint8_t>((image.rgba16[at] * 255u + 32767u) / 65535u);
                else v = image.rgba8[at];
                // The decoded samples run red, green, blue; 2 - c stores them in reverse.
                out.bgr[p * 3 + static_cast<std::size_t>(2 - c)] = v;
            }
        }
        out.width = image.width;
        out.height = image.height;
    } catch (const std::exception&) {
        // A fresh value, since `out` may already hold a sized but partly filled buffer.
        return {};
    }
    return out;
}

std::string copyLastRenderToClipboard() {
    ClipboardPixels pixels;
    try {
        pixels = lastRenderPixels(lastRenderImage());
    } catch (const std::bad_alloc&) {
        return "Copy last render: not enough memory.";
    }
    if (pixels.bgr.empty()) {
        return "Nothing to copy yet: render a final image first (an EXR / HDR render: open the saved file instead).";
    }
    bool ok = false;
    try {
        // The copy is opaque: an RGB image, a quarter smaller than one with alpha.
        imaging::EncodeInput input;
        input.width = pixels.width;
        input.height = pixels.height;
        input.layout = imaging::PixelLayout::Bgr8;
        input.stride = std::size_t{pixels.width} * 3;
        input.pixels = pixels.bgr.data();
        ok = wl::setClipboardPng(imaging::encodePng(input));
    } catch (const std::bad_alloc&) {
        return "Copy last render: not enough memory.";
    } catch (const std::exception&) {
        ok = false;
    }
    const std::string size = std::to_string(pixels.width) + "x" + std::to_string(pixels.height);
    // Written before the check of `ok`, so an unsuccessful copy is logged too; the out-of-memory
    // returns above leave no such line.
    log_stream::writeLine(std::string("LAST RENDER COPIED ok=") + (ok ? "1 " : "0 ") + size);
    if (!ok) return "Copy last render: the clipboard is busy, try again.";
    return "Last render copied to the clipboard (" + std::to_string(pixels.width) + " \u00D7 " + std::to_string(pixels.height) + ").";
}

}  // namespace render_queue
