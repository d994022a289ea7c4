#include "ui/queue/copy_last_render.h"

#include "app/process/log_stream.h"
#include "platform/imaging/imaging.h"
#include "platform/wl/backend.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace render_queue {
namespace fs = std::filesystem;
namespace {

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
    const std::uint64_t need = std::uint64_t{last.width} * last.height * 4;
    if (last.width && last.height && last.pixels.size() >= need) {
        out.width = last.width;
        out.height = last.height;
        out.bgra.assign(last.pixels.begin(), last.pixels.begin() + static_cast<std::ptrdiff_t>(need));
        for (std::size_t i = 3; i < out.bgra.size(); i += 4) out.bgra[i] = 255;
        return out;
    }
    if (last.file.empty() || !copiableFile(last.file)) return out;
    try {
        std::ifstream in(last.file, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const imaging::DecodedImage image = imaging::decode(bytes.data(), bytes.size());
        out.width = image.width;
        out.height = image.height;
        out.bgra.resize(std::size_t{image.width} * image.height * 4);
        const bool grey = image.sourceChannels < 3;
        for (std::size_t p = 0; p < std::size_t{image.width} * image.height; ++p) {
            std::uint8_t rgb[3];
            for (int c = 0; c < 3; ++c) {
                const std::size_t at = p * 4 + static_cast<std::size_t>(grey ? 0 : c);
                rgb[c] = image.sourceBits == 16 ? static_cast<std::uint8_t>((image.rgba16[at] * 255u + 32767u) / 65535u)
                                                : image.rgba8[at];
            }
            out.bgra[p * 4] = rgb[2];
            out.bgra[p * 4 + 1] = rgb[1];
            out.bgra[p * 4 + 2] = rgb[0];
            out.bgra[p * 4 + 3] = 255;
        }
    } catch (const std::exception&) {
        return {};
    }
    return out;
}

std::string copyLastRenderToClipboard() {
    const ClipboardPixels pixels = lastRenderPixels(lastRenderImage());
    if (pixels.bgra.empty()) {
        return "Nothing to copy yet: render a final image first (an EXR / HDR render: open the saved file instead).";
    }
    bool ok = false;
    try {
        imaging::EncodeInput input;
        input.width = pixels.width;
        input.height = pixels.height;
        input.layout = imaging::PixelLayout::Bgra8;
        input.stride = std::size_t{pixels.width} * 4;
        input.pixels = pixels.bgra.data();
        ok = wl::setClipboardPng(imaging::encodePng(input));
    } catch (const std::bad_alloc&) {
        return "Copy last render: not enough memory.";
    } catch (const std::exception&) {
        ok = false;
    }
    const std::string size = std::to_string(pixels.width) + "x" + std::to_string(pixels.height);
    log_stream::writeLine(std::string("LAST RENDER COPIED ok=") + (ok ? "1 " : "0 ") + size);
    if (!ok) return "Copy last render: the clipboard is busy, try again.";
    return "Last render copied to the clipboard (" + std::to_string(pixels.width) + " \u00D7 " + std::to_string(pixels.height) + ").";
}

}  // namespace render_queue
