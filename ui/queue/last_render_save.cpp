/*
 * Saves the finished render to a chosen path by one of three routes, picked in saveLastRenderTo. A
 * last-render file with the chosen extension is copied byte for byte; failing that, kept pixels
 * are encoded; with no kept pixels, the file is decoded first and the result encoded. Both
 * encoding routes end in writeKeptImage, which picks the encoder from the extension. Helpers
 * report trouble by throwing, and saveLastRenderTo turns the exception into the answer's error
 * text.
 */
#include "ui/queue/last_render_save.h"

#include "app/process/log_stream.h"
#include "platform/imaging/imaging.h"
#include "storage/pending_output.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <strings.h>
#include <system_error>

namespace render_queue {
namespace {

namespace fs = std::filesystem;

// Compares the whole extension, dot included, so a path without an extension matches none of the
// lists used here.
bool extensionIs(const fs::path& path, std::initializer_list<const char*> extensions) {
    const std::string e = path.extension().string();
    for (const char* x : extensions) {
        if (::strcasecmp(e.c_str(), x) == 0) return true;
    }
    return false;
}

// Needs four bytes per pixel: 1920 by 1080 takes at least 8294400 bytes. The cast comes before the
// multiplication so that the product is formed in size_t. The loops in writeKeptImage index the
// pixels without further checks and rely on this test.
bool keptImagePresent(const LastRenderImage& image) {
    return image.width != 0 && image.height != 0 &&
           image.pixels.size() >= static_cast<std::size_t>(image.width) * image.height * 4;
}

// The last render's file counts when it names an existing file that is not a folder or a link.
bool fileCounts(const fs::path& file) {
    if (file.empty()) return false;
    std::error_code error;
    // symlink_status looks at the link itself. Plain status would follow it and report the target,
    // and the link test below would never be true.
    const fs::file_status s = fs::symlink_status(file, error);
    return !error && fs::exists(s) && !fs::is_directory(s) && !fs::is_symlink(s);
}

// The last render's 8-bit image file read back as a kept image (a render saved by a child
// keeps no pixels in the studio); an empty image when it cannot be read.
LastRenderImage decodedLastRender(const fs::path& file) {
    LastRenderImage image;
    image.file = file;
    try {
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const imaging::DecodedImage decoded = imaging::decode(bytes.data(), bytes.size());
        const std::size_t n = static_cast<std::size_t>(decoded.width) * decoded.height;
        image.pixels.resize(n * 4);
        for (std::size_t i = 0; i < n; ++i) {
            for (int c = 0; c < 4; ++c) {
                // Swaps red and blue and leaves green and alpha in place: for the second pixel, i
                // = 1, output byte 4 comes from input byte 6 and output byte 7 from input byte 7.
                const std::size_t from = i * 4 + (c == 3 ? 3 : 2 - c);  // RGBA in, BGRA out
                // A 16-bit sample keeps its high byte, so 0xABCD becomes 0xAB.
                image.pixels[i * 4 + c] = decoded.sourceBits == 16 ? static_cast<std::uint8_t>(decoded.rgba16[from] >> 8)
                                                                   : decoded.rgba8[from];
            }
        }
        image.width = decoded.width;
        image.height = decoded.height;
    } catch (const std::exception&) {
        // Drops a partly filled image together with its file name. The zero size fails
        // keptImagePresent, which is how the caller learns that decoding failed.
        return {};
    }
    return image;
}

}  // namespace

ImageContainer imageContainerForPath(const fs::path& path) {
    if (extensionIs(path, {".png"})) return ImageContainer::Png;
    if (extensionIs(path, {".jpg", ".jpeg"})) return ImageContainer::Jpeg;
    if (extensionIs(path, {".bmp"})) return ImageContainer::Bmp;
    if (extensionIs(path, {".tif", ".tiff"})) return ImageContainer::Tiff;
    return ImageContainer::None;
}

// Both refusals and the encoding come before the pending output is made, so an unusable image or
// extension stops the save before the target is involved.
void writeKeptImage(const fs::path& path, const LastRenderImage& image, bool replace) {
    if (!keptImagePresent(image)) throw std::runtime_error("No finished image is kept.");
    const ImageContainer container = imageContainerForPath(path);
    if (container == ImageContainer::None) throw std::runtime_error("Save the last render as .png, .jpg, .tif or .bmp.");
    imaging::EncodeInput input;
    input.width = image.width;
    input.height = image.height;
    // Declared outside the branch because input.pixels points into it until the encoder has run.
    std::vector<std::uint8_t> bgr;
    // PNG takes the kept BGRA bytes directly. The other containers, TIFF included, get a packed
    // three-byte copy without the alpha byte.
    if (container == ImageContainer::Png) {
        input.layout = imaging::PixelLayout::Bgra8;
        input.stride = static_cast<std::size_t>(image.width) * 4;
        input.pixels = image.pixels.data();
    } else {
        const std::size_t n = static_cast<std::size_t>(image.width) * image.height;
        bgr.resize(n * 3);
        for (std::size_t i = 0; i < n; ++i) {
            for (int c = 0; c < 3; ++c) bgr[i * 3 + c] = image.pixels[i * 4 + c];
        }
        input.layout = imaging::PixelLayout::Bgr8;
        input.stride = static_cast<std::size_t>(image.width) * 3;
        input.pixels = bgr.data();
    }
    // The last arm can only be BMP, since None was refused above.
    const std::vector<std::uint8_t> bytes = container == ImageContainer::Png    ? imaging::encodePng(input)
                                            : container == ImageContainer::Jpeg ? imaging::encodeJpeg(input, 95)
                                            : container == ImageContainer::Tiff ? imaging::encodeTiff(input)
                                                                                : imaging::encodeBmp(input);
    // The commit comes last, after the complete bytes are in the temporary file; an exception from
    // the write skips it.
    PendingOutput out(path, replace);
    imaging::writeFile(out.temporaryPath(), bytes);
    out.commit();
}

LastRenderSave saveLastRenderTo(const LastRenderImage& last, const fs::path& chosen) {
    LastRenderSave answer;
    const bool counts = fileCounts(last.file);
    // Having nothing to save is reported as a status and not as an error, so the error text stays
    // empty.
    if (!counts && !keptImagePresent(last)) {
        answer.status = "No finished render yet: render a high-quality image first.";
        return answer;
    }
    try {
        // The extensions are compared as text, not as containers: ".PNG" and ".png" lead to a
        // copy, while ".jpg" and ".jpeg" go to the encoding branch. The copy also serves formats
        // that imageContainerForPath does not know.
        if (counts && ::strcasecmp(chosen.extension().string().c_str(), last.file.extension().string().c_str()) == 0) {
            std::error_code same;
            // A chosen path that does not exist yet makes this return false with an error set. The
            // error is ignored on purpose, because that is the ordinary case of a new file.
            if (fs::equivalent(last.file, chosen, same)) {
                answer.status = "That is the file of the last render.";
                return answer;
            }
            // A copy beside the target that replaces it in one rename: never written in place.
            PendingOutput out(chosen, true);
            std::error_code error;
            fs::copy_file(last.file, out.temporaryPath(), fs::copy_options::overwrite_existing, error);
            if (error) throw std::runtime_error("Copy " + last.file.string() + ": " + error.message());
            out.commit();
        } else {
            const ImageContainer container = imageContainerForPath(chosen);
            // Decoding is the fallback for a render without kept pixels, and it needs a known
            // container at both ends. If it yields no image, control falls through to the refusal
            // below.
            if (!keptImagePresent(last) && counts && container != ImageContainer::None &&
                imageContainerForPath(last.file) != ImageContainer::None) {
                const LastRenderImage decoded = decodedLastRender(last.file);
                if (keptImagePresent(decoded)) {
                    writeKeptImage(chosen, decoded, true);
                    answer.saved = true;
                    log_stream::writeLine("LAST RENDER SAVED " + chosen.string());
                    answer.status = "Last render saved: " + chosen.string();
                    return answer;
                }
            }
            if (!keptImagePresent(last) || container == ImageContainer::None) {
                // Without a countable file the kept pixels must be present, as the first test
                // returned otherwise, so the extension is the sole reason left.
                if (!counts) throw std::runtime_error("The kept image is 8-bit: save it as .png, .jpg, .tif or .bmp.");
                throw std::runtime_error("The last render is the file " + last.file.string() +
                                         "; save it with the same extension (" + last.file.extension().string() + ").");
            }
            writeKeptImage(chosen, last, true);
        }
    } catch (const std::exception& e) {
        // The saved flag is still false and the status empty here, so a failure shows in the error
        // text alone.
        answer.error = "Cannot save the last render to:\n" + chosen.string() + "\n\n" + e.what();
        return answer;
    }
    answer.saved = true;
    log_stream::writeLine("LAST RENDER SAVED " + chosen.string());
    answer.status = "Last render saved: " + chosen.string();
    return answer;
}

}  // namespace render_queue
