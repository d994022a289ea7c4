// The steps the stages of saveFrame share: naming extra outputs, tracing a pass with the
// message pump and progress, and writing the beauty and elements.

#include "output/frame_output_stage.h"

#include <algorithm>
#include <chrono>

#include "app/process/log_stream.h"
#include "renderer/renderer.h"

namespace render_output {

// Keeps references to its arguments, so they must outlive the stage. Only the sample count and the
// picture size are copied, and the size is read once: the renderer must not be resized while the
// stage is in use.
FrameOutputStage::FrameOutputStage(Renderer& r, const CameraState& c, const LightingSettings& l, std::uint32_t s,
                                   const FramePlan& p, const FrameHooks& h)
    : renderer(r), camera(c), lighting(l), samples(s), plan(p), hooks(h), settings(p.settings),
      width(static_cast<std::uint32_t>(r.width())), height(static_cast<std::uint32_t>(r.height())) {}

std::vector<float> rgbaToRgb(const std::vector<float>& rgba) {
    // Dividing before multiplying drops an incomplete last pixel: 8 floats give 6, and so do 10.
    std::vector<float> rgb(rgba.size() / 4 * 3);
    for (std::size_t i = 0; i < rgba.size() / 4; ++i)
        for (int c = 0; c < 3; ++c) rgb[i * 3 + c] = rgba[i * 4 + c];
    return rgb;
}

bool FrameOutputStage::requested(std::uint32_t element) const {
    return std::find(plan.elements.begin(), plan.elements.end(), element) != plan.elements.end();
}

// Without the plan's function, a main output of out/shot.png with the name "gi" and the extension
// ".exr" gives out/shot.gi.exr.
std::filesystem::path FrameOutputStage::elementPath(std::string_view name, const std::string& extension) const {
    if (plan.elementPath) return plan.elementPath(name, extension);
    const std::filesystem::path& main = plan.outputPath;
    return main.parent_path() / (main.stem().string() + "." + std::string(name) + extension);
}

// An empty path means no frame copy is wanted; callers test for that before writing one.
std::filesystem::path FrameOutputStage::elementFramePath(std::string_view name) const {
    return plan.elementFramePath ? plan.elementFramePath(name) : std::filesystem::path();
}

// progressTotal must not be 0. With a total of 120, step 30 reports 0.25.
void FrameOutputStage::reportProgress(std::uint64_t step, std::string_view name, std::uint32_t sample) const {
    if (hooks.progress) hooks.progress(static_cast<double>(step) / static_cast<double>(progressTotal), name, sample);
}

// Selecting the element and resetting the accumulation is left to the caller. A count of 0 traces
// nothing.
void FrameOutputStage::tracePass(std::uint32_t n, const LightingSettings& passLighting, std::string_view name) {
    for (std::uint32_t i = 0; i < n; ++i) {
        // Throws when a quit message arrives, so a long pass can be interrupted between two
        // samples.
        pumpFrameMessages();
        renderer.draw(camera, Vec3f{0, 0, 0}, passLighting);
        // progressDone moves only after the loop, so the index is added here: with 100 done, a
        // pass of 50 reports steps 101 to 150.
        reportProgress(progressDone + i + 1, name, i + 1);
    }
    progressDone += n;
}

// Uses the stored beautyImage, not the renderer, which may already hold an element's image when
// the alpha pass triggers this. beautyImage and mainTarget must therefore be filled beforehand.
void FrameOutputStage::writeBeauty(const std::vector<float>* alpha) {
    if (layersIntoMain) return;
    beautyPath = writeTarget(mainTarget, beautyImage, width, height, alpha, false, settings, plan.writeOutput, true);
    beautyWritten = true;
}

// Writes whatever image the renderer holds at the time. For a computed element, the caller has to
// put the result into the renderer first.
void FrameOutputStage::writeElement(const std::string& name, bool floatPrecision, bool keepNegative,
                                    std::uint32_t elementSamples, bool frameCopy) {
    const std::uint32_t depth = static_cast<std::uint32_t>(std::max(settings.bitDepth, 0));
    std::optional<Target> target;
    // Either a file or layer channels are written, depending on the multilayer setting; the frame
    // copy is independent of both.
    if (!settings.multilayer)
        target = makeTarget(elementPath(name, elementFileExtension(plan.outputPath, floatPrecision, settings)), depth);
    const std::filesystem::path framePath = frameCopy ? elementFramePath(name) : std::filesystem::path();
    PassImage image;
    gatherPassImage(renderer, lighting, image, target ? &*target : nullptr, settings.multilayer, !framePath.empty());
    if (target) {
        const std::filesystem::path path =
            writeTarget(*target, image, width, height, nullptr, keepNegative, settings, plan.writeOutput, false);
        if (!path.empty()) result.push_back({name, path, elementSamples});
    }
    // The 8-bit copy is written without negatives even if the element's file keeps them, and it is
    // not listed in the result.
    if (!framePath.empty()) {
        const Target copy{framePath, 1, 8};
        writeTarget(copy, image, width, height, nullptr, false, settings, plan.writeOutput, false);
    }
    if (settings.multilayer) {
        const std::string channel = asciiLossy(name);
        for (std::uint32_t c = 0; c < 3; ++c)
            layers.addLayerChannel(channel + "." + "RGB"[c], image.linear, width, height, c, keepNegative);
    }
}

// Takes the image from memory and leaves the renderer untouched. Four floats per pixel are
// expected.
void FrameOutputStage::writeRawElement(const std::string& name, const std::vector<float>& image, bool forceExr,
                                       bool keepNegative, std::uint32_t elementSamples) {
    PassImage pass;
    pass.linear = image;
    pass.display8 = image;
    // Colour is limited to 0..1 for the display versions, so 1.7 becomes 1, while `linear` keeps
    // the full value. Indices 3, 7, 11 and so on are alpha and stay as they are.
    for (std::size_t i = 0; i < pass.display8.size(); ++i)
        if (i % 4 != 3) pass.display8[i] = std::clamp(pass.display8[i], 0.0f, 1.0f);
    pass.display16 = pass.display8;
    if (settings.multilayer) {
        const std::string channel = asciiLossy(name);
        for (std::uint32_t c = 0; c < 3; ++c)
            layers.addLayerChannel(channel + "." + "RGB"[c], pass.linear, width, height, c, keepNegative);
        // Layer channels replace the file, so no entry is added to the result.
        return;
    }
    const std::string extension = forceExr ? std::string(".exr") : elementFileExtension(plan.outputPath, false, settings);
    const Target target = makeTarget(elementPath(name, extension), static_cast<std::uint32_t>(std::max(settings.bitDepth, 0)));
    const std::filesystem::path path =
        writeTarget(target, pass, width, height, nullptr, keepNegative, settings, plan.writeOutput, false);
    if (!path.empty()) result.push_back({name, path, elementSamples});
}

// The denoise hook is called without a check, so it must be set before this is used. If it fails,
// the error is logged and no denoised version is written; the normal output of the element is not
// affected.
void FrameOutputStage::denoiseElementOutput(const std::string& name, std::uint32_t elementSamples) {
    const std::vector<float> colour = renderer.readLinearPixels();
    const auto start = std::chrono::steady_clock::now();
    std::vector<float> denoised;
    std::string error;
    if (!hooks.denoiseElement(colour, oidnGuides, denoised, error)) {
        log_stream::writeLine("ELEMENT DENOISE failed " + asciiLossy(name) + ": " + log_stream::escapeValue(error));
        return;
    }
    // writeElement reads from the renderer, so the denoised image has to replace the noisy one
    // first. It stays there afterwards, so anything that needs the noisy image must read it
    // earlier.
    renderer.replaceLinearHistory(denoised, lighting);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    log_stream::writeLine("ELEMENT DENOISED " + asciiLossy(name) + " guides=" +
                          (oidnGuides.empty() ? "none" : "albedo+normal") + " ms=" + log_stream::formatDefault(ms));
    writeElement(name + "_denoised", true, false, elementSamples, false);
}

}  // namespace render_output
