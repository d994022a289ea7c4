/*
 * Turns output options into two texts, a one-line summary joined by middle dots and a longer
 * description in "\r\n" lines. Both take the format from the path's extension and return a prompt
 * at once when it is unknown, before any option is read. Both ask bitsWritten for the depth, so
 * they name the bits that result for the format and not the raw setting. Nothing is written to
 * disk here; the long text asks the batch naming code for the element names, so a change of naming
 * shows up without an edit here.
 */
#include "ui/render/output_summaries.h"

#include "batch/output_names.h"
#include "output/output_targets.h"
#include "ui/render/light_select_form.h"

namespace render_output {
namespace {

// Any mode other than the two named ones reads "none"; both callers leave AlphaMode::None out
// before they ask.
const char* alphaName(AlphaMode mode) {
    return mode == AlphaMode::Straight ? "straight" : mode == AlphaMode::Premultiplied ? "premultiplied" : "none";
}

// A negative depth becomes 0 before the cast, as -1 would otherwise wrap to 4294967295. What 0 or
// an unsupported depth means for the format is left to effectiveBitDepth.
std::uint32_t bitsWritten(ImageFormat format, const OutputOptions& o) {
    return effectiveBitDepth(format, static_cast<std::uint32_t>(o.bitDepth < 0 ? 0 : o.bitDepth));
}

// The first four file names and the count of all.
struct OutputFileNameList {
    std::size_t count = 0;
    std::string text;
    void add(const std::filesystem::path& path) {
        // The old count is tested, so adds one to four are named and later ones only counted: six
        // adds leave four names and a count of 6.
        if (count++ < 4) text += (text.empty() ? "" : ", ") + path.filename().string();
    }
};

}  // namespace

std::string outputFormatSummary(const OutputOptions& o, const std::filesystem::path& output) {
    const ImageFormat format = imageFormatFromExtension(output);
    if (format == ImageFormat::Unknown) return "Format: choose .png .jpg .tif .exr .hdr .pfm .bmp or .tga";
    std::string text = std::string("Format: ") + imageFormatName(format);
    const std::uint32_t bits = bitsWritten(format, o);
    if (format == ImageFormat::Exr) {
        // Any depth other than 32 reads as half for EXR.
        text += bits == 32 ? " float (linear)" : " half (linear)";
    } else if (format == ImageFormat::Png || format == ImageFormat::Tiff) {
        text += " " + std::to_string(bits) + "-bit";
        if (format == ImageFormat::Tiff && bits == 32) text += " (linear)";
    } else if (format == ImageFormat::Hdr || format == ImageFormat::Pfm) {
        text += " (linear)";
    }
    // Zip is the choice that goes unmentioned; what is neither Zip nor Zips reads " none".
    if (format == ImageFormat::Exr && o.exrCompression != ExrCompression::Zip) {
        text += o.exrCompression == ExrCompression::Zips ? " zips" : " none";
    }
    if (o.multilayer) text += " \u00B7 multi-layer";
    // Alpha is left out here when the format can't hold it, while the long description says so in
    // words.
    if (o.alpha != AlphaMode::None && formatHasAlpha(format)) text += std::string(" \u00B7 alpha ") + alphaName(o.alpha);
    if (o.noisy) text += " \u00B7 +noisy";
    if (o.colorSpace == OutputColorSpace::AcesCg) text += " \u00B7 ACEScg";
    if (!o.multiMatte.empty()) text += " \u00B7 MultiMatte: " + o.multiMatte;
    if (!o.lightSelect.empty()) text += " \u00B7 light select";
    if (o.denoiseElements) text += " \u00B7 denoised elements";
    if (o.noiseThreshold > 0.0f) text += " \u00B7 noise threshold " + formatShortNumber(o.noiseThreshold);
    // Quality 95 is treated as the usual value and stays silent; the long description states the
    // quality for every JPEG.
    if (format == ImageFormat::Jpeg && o.jpegQuality != 95) text += " \u00B7 q" + std::to_string(o.jpegQuality);
    return text;
}

std::string describeOutputFiles(const RenderOutputDialogState& state) {
    const OutputOptions& o = state.options;
    const std::filesystem::path& output = state.outputPath;
    const ImageFormat format = imageFormatFromExtension(output);
    if (format == ImageFormat::Unknown) return "Choose an output file with a supported extension.";
    static const char* kLinear = ", scene-linear (exposure, no tonemap)";
    static const char* kDisplay = ", display-referred sRGB (tonemapped)";
    const std::uint32_t bits = bitsWritten(format, o);
    std::string text = output.filename().string() + ": " + imageFormatName(format);
    if (format == ImageFormat::Exr) {
        text += std::string(bits == 32 ? " float" : " half") + kLinear;
    } else if (format == ImageFormat::Png || format == ImageFormat::Tiff) {
        text += " " + std::to_string(bits) + (bits == 32 ? "-bit float" : "-bit");
        // Only a 32-bit TIFF counts as linear in this branch: a 16-bit TIFF reads " 16-bit,
        // display-referred sRGB (tonemapped)", a 32-bit one " 32-bit float, scene-linear
        // (exposure, no tonemap)".
        text += format == ImageFormat::Tiff && bits == 32 ? kLinear : kDisplay;
    } else if (format == ImageFormat::Hdr || format == ImageFormat::Pfm) {
        text += kLinear;
    } else {
        text += kDisplay;
    }
    if (o.alpha != AlphaMode::None) {
        text += formatHasAlpha(format) ? std::string(", alpha ") + alphaName(o.alpha) : ", no alpha in this format";
    }
    if (format == ImageFormat::Exr && o.exrCompression != ExrCompression::Zip) {
        text += o.exrCompression == ExrCompression::Zips ? ", zips" : ", none";
    } else if (format == ImageFormat::Jpeg) {
        text += ", quality " + std::to_string(o.jpegQuality);
    }
    const std::string own = output.extension().string();
    const RenderElementList elements = elementsOfMask(state.elementMask);
    OutputFileNameList files;
    // In multi-layer mode the noisy image is counted as a layer below and gets no file name of its
    // own.
    if (o.noisy && !o.multilayer) files.add(batch::namedElementPath(output, "noisy", own, o));
    if (o.multilayer) {
        // An EXR output holds the layers itself. Any other format names a separate .exr for them,
        // so files.count is above 0 only in that case. Three elements plus noisy read "image + 4
        // layer(s)".
        if (format != ImageFormat::Exr) files.add(batch::namedElementPath(output, "layers", ".exr", o));
        text += "\r\nMulti-layer EXR: image + " + std::to_string(elements.size() + (o.noisy ? 1 : 0)) + " layer(s)";
        if (files.count > 0) text += " in " + files.text;
    } else {
        for (std::uint32_t id : elements) {
            const RenderElementInfo& info = renderElementInfo(id);
            // The extension is worked out per element, since float passes may need another format
            // than the output's own.
            files.add(batch::namedElementPath(output, info.key, elementFileExtension(output, info.floatPass, o), o));
        }
        if (files.count > 0) {
            text += "\r\n+ " + files.text;
            // From five files on, the list is cut and the total tells how many there are: six
            // files show four names, then " ... (6 files)".
            if (files.count >= 5) text += " ... (" + std::to_string(files.count) + " files)";
        }
    }
    if (state.animation && o.elementVideo && !elements.empty()) text += "\r\nOne movie per element next to the video.";
    if (!o.lightSelect.empty()) text += "\r\n" + lightSelectSummary(o) + " (one beauty-length pass per group)";
    return text;
}

}  // namespace render_output
