/*
 * Runs the output steps of one frame over a local FrameOutputStage, which carries the shared state
 * between them: target, beauty pixels, pass alpha, layers and list of written files. The order
 * matters because later steps destroy what earlier ones read. The noisy copy must be gathered
 * before the denoiser changes the image, and the guides and beauty before the passes select other
 * elements. The layers file waits until the passes have run, and metadata goes last because it
 * works on files already written. A scope guard puts the renderer's lights, emission, element and
 * guides back after the passes.
 */
#include "output/save_frame.h"

#include <algorithm>

#include "app/process/log_stream.h"
#include "app/records/output_formats.h"
#include "app/records/render_choices.h"
#include "output/element_passes.h"
#include "output/frame_output_stage.h"
#include "output/panorama_metadata.h"
#include "renderer/renderer.h"

namespace render_output {

namespace {

// Puts the renderer back the way the frame found it once the passes are over, also when a
// pass throws: a serve-mode renderer traces the next frame with whatever is left here.
class PassStateRestore {
public:
    PassStateRestore(Renderer& renderer, const FramePlan& plan, const bool& lightsReplaced, bool guidesWereOn)
        : renderer_(renderer), plan_(plan), lightsReplaced_(lightsReplaced), guidesWereOn_(guidesWereOn) {}
    PassStateRestore(const PassStateRestore&) = delete;
    PassStateRestore& operator=(const PassStateRestore&) = delete;
    // Does nothing after an explicit restore(). It does the work only when a pass throws, and must
    // then swallow any second error, because an exception leaving a destructor during unwinding
    // ends the program.
    ~PassStateRestore() {
        if (done_) return;
        try {
            restore();
        } catch (...) {
            // The pass's own error is the one that propagates.
        }
    }
    void restore() {
        // Set before the work, so a restore() that throws halfway is not tried again by the
        // destructor.
        done_ = true;
        if (lightsReplaced_) {
            renderer_.applyLightOverrides(plan_.lightOverrides, false);
            renderer_.setViewerLights(plan_.viewerLights, false);
        }
        renderer_.setEmissionExcluded(false);
        renderer_.selectRenderElement(0);
        if (guidesWereOn_) renderer_.enableOidnAux(true);
    }

private:
    Renderer& renderer_;
    const FramePlan& plan_;
    // A reference, not a copy: the guard is built before the passes run, and restore() must see a
    // value they change later.
    const bool& lightsReplaced_;
    bool guidesWereOn_;
    bool done_ = false;
};

}  // namespace

std::vector<SavedFile> saveFrame(Renderer& renderer, const CameraState& camera, const LightingSettings& lighting,
                                 std::uint32_t samples, const FramePlan& plan, const FrameHooks& hooks) {
    FrameOutputStage s(renderer, camera, lighting, samples, plan, hooks);
    const Settings& settings = plan.settings;
    // Clamped first, because a bit depth of -1 would otherwise become 4294967295 in the cast.
    const std::uint32_t depth = static_cast<std::uint32_t>(std::max(settings.bitDepth, 0));

    // 1. The main target and where the layers file goes.
    s.mainTarget = makeTarget(plan.outputPath, depth);
    // Only an EXR main file can take the layers itself. With any other format they go to a
    // separate "layers" .exr, and the main file is written as usual.
    s.layersIntoMain = settings.multilayer && s.mainTarget.format == static_cast<std::uint8_t>(ImageFormat::Exr);
    std::filesystem::path layersPath;
    if (s.layersIntoMain) layersPath = plan.outputPath;
    else if (settings.multilayer) layersPath = s.elementPath("layers", ".exr");

    // 2. The element passes; the beauty's alpha may come from the alpha pass.
    const std::vector<std::uint32_t> renderList = elementRenderList(plan);
    // Needs both pass 9 in the render list and an alpha mode other than None. When true, step 8
    // does not write the beauty.
    s.alphaFromPass = std::find(renderList.begin(), renderList.end(), 9u) != renderList.end() &&
                      settings.alpha != AlphaMode::None;

    // 3. The noisy copy, before the denoiser runs.
    if (settings.noisy) {
        if (!hooks.denoise) {
            log_stream::writeLine("OUTPUT NOISY skipped: no denoiser in this render");
        } else {
            // This hook runs here and again before the beauty is gathered, so a frame with a noisy
            // copy calls it twice.
            if (hooks.exposure) hooks.exposure();
            const Target target = makeTarget(s.elementPath("noisy", plan.outputPath.extension().string()), depth);
            PassImage noisy;
            // The target is null when the layers go into the main file. The noisy image then
            // exists only as layers, with no file of its own.
            gatherPassImage(renderer, lighting, noisy, s.layersIntoMain ? nullptr : &target, settings.multilayer, false);
            if (!s.layersIntoMain) {
                const std::filesystem::path path = writeTarget(target, noisy, s.width, s.height, nullptr, false, settings,
                                                               plan.writeOutput, true);
                // An empty path means there is no file to report, so it stays out of the result.
                if (!path.empty()) s.result.push_back({"noisy", path, samples});
            }
            if (settings.multilayer)
                for (std::uint32_t c = 0; c < 3; ++c)
                    s.layers.addLayerChannel(std::string("noisy.") + "RGB"[c], noisy.linear, s.width, s.height, c, false);
        }
    }

    // 4. The unexposed beauty for the light-select energy check.
    if (!settings.lightSelect.empty()) s.beautyLinear = renderer.readLinearPixels();

    // 5. Element denoising, with the guides read before any pass overwrites them.
    if (settings.denoiseElements && !hooks.denoiseElement)
        log_stream::writeLine("OUTPUT DENOISED ELEMENTS skipped: no OIDN in this render");
    s.denoiseElements = settings.denoiseElements && static_cast<bool>(hooks.denoiseElement);
    // Must come before step 9, which turns the guides off.
    if (s.denoiseElements && renderer.hasOidnAux()) s.oidnGuides = renderer.readOidnAux();

    // 6. The denoiser; a failure keeps the undenoised image.
    if (hooks.denoise) {
        std::string error;
        // A false return is only logged, and the frame goes on with the pixels as they are. An
        // exception from the hook is not caught here and ends the frame.
        if (!hooks.denoise(error))
            log_stream::writeLine("OIDN WARNING denoising failed (" + log_stream::escapeValue(error) +
                                  "); the image is saved without denoising");
    }

    // 7, 8. The beauty, now unless its alpha comes from the alpha pass.
    if (hooks.exposure) hooks.exposure();
    // Kept in the stage because step 10 still needs these pixels for the R, G and B layers, after
    // the passes have run.
    gatherPassImage(renderer, lighting, s.beautyImage, s.layersIntoMain ? nullptr : &s.mainTarget, settings.multilayer, false);
    if (hooks.rawLinearOutput) hooks.rawLinearOutput();
    if (!s.alphaFromPass) s.writeBeauty(nullptr);

    // 9. The passes.
    if (!renderList.empty() || needsRawPass(plan) || !settings.lightSelect.empty()) {
        if (renderer.nrdOn()) renderer.enableNrd(false);
        // Noted before the guides are turned off, since the guard could not find out afterwards
        // whether to turn them on again.
        const bool guidesWereOn = renderer.hasOidnAux();
        if (guidesWereOn) renderer.enableOidnAux(false);
        if (settings.aoRadius > 0) renderer.setAoRadius(settings.aoRadius);
        PassStateRestore restore(renderer, plan, s.lightsReplaced, guidesWereOn);
        // At least 1, so progress is never measured against a total of zero.
        s.progressTotal = std::max<std::uint64_t>(1, elementPassSampleTotal(plan, samples, renderer.lightCount()));
        s.progressDone = 0;
        s.runElementPasses(renderList);
        if (needsRawPass(plan)) s.runRawPrimaryPass();
        if (!settings.lightSelect.empty()) s.runLightSelect();
        // Called openly so that an error here reaches the caller; the destructor would hide it.
        restore.restore();
    }

    // 10. The layers file.
    if (settings.multilayer) {
        const bool premultiply = s.alphaFromPass && settings.alpha == AlphaMode::Premultiplied;
        // Null leaves the colour layers as gathered. Alpha is handed over only for premultiplied
        // output with a pass alpha that holds pixels.
        const std::vector<float>* alpha = premultiply && !s.passAlpha.empty() ? &s.passAlpha : nullptr;
        for (std::uint32_t c = 0; c < 3; ++c)
            s.layers.addLayerChannel(std::string(1, "RGB"[c]), s.beautyImage.linear, s.width, s.height, c, false, alpha);
        if (s.alphaFromPass && !s.passAlpha.empty()) s.layers.addPlane("A", s.passAlpha, false);
        const std::filesystem::path path = writeViaPlan(
            plan.writeOutput, layersPath, writeLayersExr(s.width, s.height, s.layers.channels, settings, s.layers.attributes));
        // A layers file that is also the main output becomes the beauty path and is left out of
        // the extra files.
        if (s.layersIntoMain) s.beautyPath = path;
        else if (!path.empty()) s.result.push_back({"layers", path, samples});
    }

    // 11. Panorama metadata in the PNG and JPEG outputs.
    if (projectionMode(lighting) != 0) {
        for (const SavedFile& file : s.result) addPanoramaMetadata(file.path, lighting, s.width, s.height);
        // The main output is not in the result list, so it needs its own call. It is skipped when
        // it is the layered EXR.
        if (!s.beautyPath.empty() && !s.layersIntoMain) addPanoramaMetadata(s.beautyPath, lighting, s.width, s.height);
    }
    // The move is explicit because a member of a local object is not moved automatically on
    // return.
    return std::move(s.result);
}

}  // namespace render_output
