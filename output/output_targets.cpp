/*
 * Decides format, depth and extension of an output and writes the pixels. makeTarget fixes the
 * format and bits of a path, gatherPassImage takes from the renderer the capture these call for,
 * and writeTarget packs that capture and sends it through the optional write function to the
 * format switch. Both steps choose by the same float test and bit depth, so they must be given the
 * same target. Image files are written under a temporary path and committed only once their writer
 * has returned.
 */
#include "output/output_targets.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "app/process/text_helpers.h"
#include "app/records/output_formats.h"
#include "image/float_image.h"
#include "image/imaging_codecs.h"
#include "image/pfm.h"
#include "image/radiance_hdr.h"
#include "image/tga.h"
#include "image/tiff_writer.h"
#include "platform/os/utf8_text.h"
#include "renderer/renderer.h"
#include "storage/pending_output.h"

namespace render_output {

namespace {

// makeTarget casts ImageFormat straight to these codes, so the numbers must stay equal to that
// enum's values.
constexpr std::uint8_t kPng = 1, kJpeg = 2, kTiff = 3, kExr = 4, kHdr = 5, kPfm = 6, kBmp = 7, kTga = 8;

// For other formats writeTarget drops the alpha altogether: three channels, and no
// premultiplication.
bool carriesAlpha(std::uint8_t format) { return format == kPng || format == kTiff || format == kExr || format == kTga; }

// The target's parent folders, with the standard library's error naming the operation.
void createParentFolders(const std::filesystem::path& path) {
    // A bare file name has no parent, and there is nothing to create.
    const std::filesystem::path parent = path.parent_path();
    if (parent.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) throw std::filesystem::filesystem_error("create_directories", parent, ec);
}

// The format switch: the image into a pending output of the path, committed at the end.
void writeImageFile(const std::filesystem::path& path, const Target& target, const FloatImage& image,
                    bool premultiplied, const Settings& settings) {
    createParentFolders(path);
    // The encoders see only the temporary path, so the format has to come from the target's code
    // and not from a file name.
    PendingOutput out(path, true);
    const std::filesystem::path& temporary = out.temporaryPath();
    switch (target.format) {
        case kPng: writePng(temporary, image, static_cast<std::uint32_t>(target.bits)); break;
        case kJpeg: writeJpeg(temporary, image, static_cast<std::uint32_t>(settings.jpegQuality)); break;
        case kTiff: writeTiff(temporary, image, static_cast<std::uint32_t>(target.bits), premultiplied); break;
        case kExr: {
            std::vector<ExrChannel> channels;
            static const char* const kNames[4] = {"R", "G", "B", "A"};
            // The channels point into the interleaved pixels: a first sample and a stride. In a
            // four-channel image G reads floats 1, 5, 9 and so on.
            for (std::uint32_t c = 0; c < image.channels; ++c)
                channels.push_back(ExrChannel{kNames[c], image.pixels.data() + c, image.channels, false});
            // The flag asks for half floats, so 16 bits gives half samples and 32 gives full ones.
            writeExr(temporary, image.width, image.height, std::move(channels), target.bits != 32,
                     exrCompressionCode(settings), {});
            break;
        }
        case kHdr: writeHdr(temporary, image); break;
        case kPfm: writePfm(temporary, image); break;
        case kBmp: writeBmp(temporary, image); break;
        case kTga: writeTga(temporary, image); break;
        default: throw std::runtime_error("Unsupported output format");
    }
    // An exception from an encoder skips this line, so an incomplete image is never committed.
    out.commit();
}

Writer multiChannelWriter(std::uint32_t width, std::uint32_t height, std::vector<ExrChannel> channels,
                          std::uint32_t compression, std::vector<ExrAttribute> attributes, bool halfFloat) {
    // Captured by value because the writer runs after this function has returned, and may run
    // again after a failed attempt. The channel list is copied but still points at the caller's
    // planes, which must outlive the last run.
    return [=](const std::filesystem::path& path) {
        createParentFolders(path);
        PendingOutput out(path, true);
        writeExr(out.temporaryPath(), width, height, channels, halfFloat, compression, attributes);
        out.commit();
    };
}

}  // namespace

std::string asciiLossy(std::string_view utf8) {
    return text_helpers::toAsciiLossy(utf8_text::toUtf16(utf8, utf8_text::Repair::eachByte));
}

// TIFF changes sides with its depth: at 8 or 16 bits it takes the display image, at 32 the linear
// one.
bool Target::isFloatFormat() const {
    return format == kExr || format == kHdr || format == kPfm || (format == kTiff && bits == 32);
}

bool holdsSignedFloat(std::uint8_t format, std::int32_t bits) {
    return format == kExr || format == kPfm || (format == kTiff && bits == 32);
}

// Every choice other than None and Zips ends up as ZIP.
std::uint32_t exrCompressionCode(const Settings& settings) {
    switch (settings.exrCompression) {
        case ExrCompression::None: return kExrCompressionNone;
        case ExrCompression::Zips: return kExrCompressionZips;
        default: return kExrCompressionZip;
    }
}

// The requested depth is only a wish; effectiveBitDepth settles what the format gets, and the
// later choice of capture rests on that result.
Target makeTarget(const std::filesystem::path& path, std::uint32_t depth) {
    const ImageFormat format = imageFormatFromExtension(path);
    if (format == ImageFormat::Unknown)
        throw std::runtime_error("Unsupported output format: " + asciiLossy(path.extension().string()));
    Target target;
    target.path = path;
    target.format = static_cast<std::uint8_t>(format);
    target.bits = static_cast<std::int32_t>(effectiveBitDepth(format, depth));
    return target;
}

// The explicit settings come first; only the remaining case looks at what the element needs.
// Beside a PNG, or a TIFF at 16 bits, an element needing floats gets ".exr"; beside a TIFF at 32
// bits it keeps the main file's extension as spelled.
std::string elementFileExtension(const std::filesystem::path& mainOutput, bool elementNeedsFloat, const Settings& settings) {
    if (settings.elementFormat == ElementFormat::Exr) return ".exr";
    const std::string own = mainOutput.extension().string();
    if (settings.elementFormat == ElementFormat::Same) return own;
    const ImageFormat format = imageFormatFromExtension(mainOutput);
    if (format == ImageFormat::Exr) return ".exr";
    // A negative depth setting is raised to 0 first, since the unsigned cast would turn it into a
    // huge number.
    const bool mainHoldsFloat = format == ImageFormat::Hdr || format == ImageFormat::Pfm ||
                                (format == ImageFormat::Tiff &&
                                 effectiveBitDepth(format, static_cast<std::uint32_t>(std::max(settings.bitDepth, 0))) == 32);
    return elementNeedsFloat && !mainHoldsFloat ? ".exr" : own;
}

void gatherPassImage(Renderer& renderer, const LightingSettings& lighting, PassImage& image, const Target* target,
                     bool wantLinear, bool wantDisplay8) {
    // One target leads to one capture: linear for float formats, otherwise display16 or display8
    // by its bits. The flags can add more, and work without a target. Captures not asked for keep
    // their old content.
    const bool floatTarget = target && target->isFloatFormat();
    if (target && !floatTarget && target->bits == 16) image.display16 = renderer.captureDisplay16(lighting);
    if ((target && !floatTarget && target->bits == 8) || wantDisplay8) image.display8 = renderer.readDisplayFloatPixels();
    if (wantLinear || floatTarget) image.linear = renderer.readExposedLinearPixels(lighting);
}

std::filesystem::path writeViaPlan(const WriteFunction& write, const std::filesystem::path& path, const Writer& writer) {
    // The returned path may differ from the wanted one, so callers should record the result and
    // not their own argument.
    if (write) return write(path, writer);
    writer(path);
    return path;
}

std::filesystem::path writeTarget(const Target& target, const PassImage& image, std::uint32_t width,
                                  std::uint32_t height, const std::vector<float>* alpha, bool keepNegative,
                                  const Settings& settings, const WriteFunction& write, bool applyColourSpace) {
    // 1, 2. The capture the format takes, of exactly the frame's size.
    const bool floatWrite = target.isFloatFormat();
    const std::vector<float>& source = floatWrite ? image.linear : target.bits == 16 ? image.display16 : image.display8;
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    // Stops a caller that skipped the matching capture before any file is touched. A 4 x 2 frame
    // needs 32 floats.
    if (source.size() != pixels * 4)
        throw std::logic_error("Render output pass was not captured for " + asciiLossy(target.path.string()));

    // 3, 4. Alpha where the format carries it, premultiplied when asked; floats lose their
    // negative values unless the element keeps them.
    const bool withAlpha = alpha && alpha->size() >= pixels && carriesAlpha(target.format);
    // An alpha plane shorter than the frame counts as absent, so the file gets three channels and
    // its colours are not multiplied.
    const bool premultiply = withAlpha && settings.alpha == AlphaMode::Premultiplied;
    FloatImage packed;
    packed.width = width;
    packed.height = height;
    packed.channels = withAlpha ? 4 : 3;
    packed.pixels.resize(pixels * packed.channels);
    for (std::size_t i = 0; i < pixels; ++i) {
        // The same clamped alpha is stored and multiplied in, so the two agree: colour 0.8 with
        // alpha 0.5 becomes 0.4.
        const float a = withAlpha ? std::clamp((*alpha)[i], 0.0f, 1.0f) : 1.0f;
        float* out = packed.pixels.data() + i * packed.channels;
        for (int c = 0; c < 3; ++c) {
            float v = source[4 * i + c];
            if (floatWrite && !keepNegative) v = std::max(v, 0.0f);
            if (premultiply) v *= a;
            out[c] = v;
        }
        if (withAlpha) out[3] = a;
    }

    // 5. Linear Rec.709 primaries to ACEScg on float beauty outputs.
    if (floatWrite && applyColourSpace && settings.colorSpace == OutputColorSpace::AcesCg) {
        // Each row of factors sums to about 1, so neutral greys keep their value: (1, 1, 1) stays
        // (1, 1, 1). The three inputs are copied first because the pixel is overwritten in place.
        // Alpha is left alone, and premultiplied colours convert correctly because the step is
        // linear.
        for (std::size_t i = 0; i < pixels; ++i) {
            float* p = packed.pixels.data() + i * packed.channels;
            const float r = p[0], g = p[1], b = p[2];
            p[0] = 0.6130974f * r + 0.3395231f * g + 0.0473795f * b;
            p[1] = 0.0701937f * r + 0.9163539f * g + 0.0134524f * b;
            p[2] = 0.0206156f * r + 0.1095698f * g + 0.8698151f * b;
        }
    }

    // 6. Through the write function.
    return writeViaPlan(write, target.path, [&](const std::filesystem::path& path) {
        // Writes to the path it is handed, which the write function may have changed. The lambda
        // refers to this call's locals, so it must be run before the write function returns, not
        // stored.
        writeImageFile(path, target, packed, premultiply, settings);
    });
}

Writer writeLayersExr(std::uint32_t width, std::uint32_t height, std::vector<ExrChannel> channels,
                      const Settings& settings, std::vector<ExrAttribute> attributes) {
    return multiChannelWriter(width, height, std::move(channels), exrCompressionCode(settings), std::move(attributes),
                              settings.bitDepth != 32);
}

// Full floats whatever the depth setting: Cryptomatte keeps object hashes in the bits of its float
// samples, and rounding to half would destroy them.
Writer writeCryptomatteExr(std::uint32_t width, std::uint32_t height, std::vector<ExrChannel> channels,
                           const Settings& settings, std::vector<ExrAttribute> attributes) {
    return multiChannelWriter(width, height, std::move(channels), exrCompressionCode(settings), std::move(attributes),
                              false);
}

}  // namespace render_output
