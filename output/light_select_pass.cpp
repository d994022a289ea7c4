// Light select in a final frame: one or two passes per group with every other light source
// switched off, the group images written as elements, and the energy check of their sum
// against the beauty.

#include <chrono>
#include <cmath>

#include "app/process/log_stream.h"
#include "output/frame_output_stage.h"
#include "output/light_groups.h"
#include "renderer/renderer.h"

namespace render_output {

namespace {

namespace lw = lighting::word;

}  // namespace

// Each non-empty group goes through the same cycle: switch the renderer's lights, trace, add to
// the sums, write. The lights are replaced in the renderer itself, so the plan's own must be put
// back after the loop, before anything else is traced.
void FrameOutputStage::runLightSelect() {
    const std::vector<LightGroup> groups = expandLightGroups(parseLightSelectGroups(settings.lightSelect),
                                                             renderer.lightCount(),
                                                             static_cast<std::uint32_t>(plan.viewerLights.size()));
    const std::uint32_t sceneLights = renderer.lightCount();
    // Mode 0 writes the whole contribution, 1 the direct part, 2 the indirect part and 3 direct
    // and indirect. Modes 0 and 1 need one pass per group, 2 and 3 need two.
    const auto mode = static_cast<std::uint32_t>(settings.lightSelectMode);
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    // Three values per pixel, in double so that adding up many groups loses little precision.
    std::vector<double> sums(pixels * 3, 0.0);

    // One pass of the group: its linear image as RGB.
    const auto groupPass = [&](std::uint32_t element, const std::string& name, const LightingSettings& groupLighting) {
        // Accumulation restarts after the element is chosen, so the samples of the pass before do
        // not mix into this group's image.
        renderer.selectRenderElement(element);
        renderer.resetAccumulation(true);
        const auto start = std::chrono::steady_clock::now();
        tracePass(samples, groupLighting, name);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        log_stream::writeLine("ELEMENT PASS " + name + " samples=" + std::to_string(samples) +
                              " seconds=" + log_stream::formatDefault(seconds));
        return rgbaToRgb(renderer.readLinearPixels());
    };
    // An output: shown with the frame's own post settings, written as an element.
    const auto output = [&](const std::vector<float>& rgb, const std::string& name) {
        // writeElement takes the image from the renderer, so it must be put there first. The
        // frame's lighting is used, not the group's copy with its zeroed intensities. The direct
        // and total images live in their own vectors, so overwriting the history loses neither.
        renderer.replaceLinearHistory(rgb, lighting);
        writeElement(name, true, false, samples, true);
        if (denoiseElements) denoiseElementOutput(name, samples);
    };

    for (const LightGroup& group : groups) {
        // A group can be empty when its numbers all lay out of range; it gets no pass and no file.
        if (group.empty()) continue;
        // 1 to 4. Only the group's light sources stay on.
        std::vector<LightOverride> overrides = plan.lightOverrides;
        // Working on a copy of the plan's overrides keeps their changes for the group's own
        // lights. With 3 lights, a group of L0 and an override for light 1, that override is
        // disabled and a new disabled one is added for light 2. The search does not stop at the
        // first match, so repeated ids are all disabled.
        for (std::uint32_t i = 0; i < sceneLights; ++i) {
            if (group.lights[i]) continue;
            bool found = false;
            for (LightOverride& o : overrides)
                if (o.id == static_cast<std::int32_t>(i)) o.enabled = false, found = true;
            if (!found) {
                LightOverride off;
                off.id = static_cast<std::int32_t>(i);
                off.enabled = false;
                overrides.push_back(off);
            }
        }
        // Lights are only ever switched off here; one the plan disabled stays disabled even when
        // the group names it.
        std::vector<ViewerLight> viewerLights = plan.viewerLights;
        for (std::size_t j = 0; j < viewerLights.size(); ++j)
            if (!group.viewerLights[j]) viewerLights[j].enabled = false;
        // Sun and environment are darkened through their intensities, in a copy that leaves the
        // frame's lighting intact. The visible background goes out with the environment.
        LightingSettings groupLighting = lighting;
        if (!group.sun) groupLighting[lw::sunIntensity] = 0;
        if (!group.environment) groupLighting[lw::environmentIntensity] = groupLighting[lw::backgroundIntensity] = 0;
        // Raised before the first change and lowered only after the restore below, so it stays set
        // if a pass throws in between.
        lightsReplaced = true;
        renderer.applyLightOverrides(overrides, false);
        renderer.setViewerLights(viewerLights, false);
        renderer.setEmissionExcluded(!group.emissive);

        // 5. The direct part (the lighting element) and the whole contribution (the beauty).
        std::vector<float> direct, total;
        // Mode 2 traces the direct part too, although it writes only the difference.
        if (mode >= 1) direct = groupPass(2, lightGroupOutputName(group, "_direct"), groupLighting);
        if (mode != 1) total = groupPass(0, lightGroupOutputName(group, ""), groupLighting);

        // 6. Energy sums.
        const std::vector<float>& contribution = total.empty() ? direct : total;
        for (std::size_t i = 0; i < sums.size() && i < contribution.size(); ++i) sums[i] += contribution[i];

        // 7. Outputs.
        if (mode == 0) output(total, lightGroupOutputName(group, ""));
        if (mode == 1 || mode == 3) output(direct, lightGroupOutputName(group, "_direct"));
        if (mode == 2 || mode == 3) {
            // Total and direct come from separate passes with their own noise, so the difference
            // can fall below zero: 0.30 - 0.35 is stored as 0.
            std::vector<float> indirect(total.size());
            for (std::size_t i = 0; i < indirect.size() && i < direct.size(); ++i)
                indirect[i] = std::max(total[i] - direct[i], 0.0f);
            output(indirect, lightGroupOutputName(group, "_indirect"));
        }
    }

    // The plan's own lights again.
    renderer.applyLightOverrides(plan.lightOverrides, false);
    renderer.setViewerLights(plan.viewerLights, false);
    renderer.setEmissionExcluded(false);
    renderer.selectRenderElement(0);
    lightsReplaced = false;

    // The sum of the groups against the beauty captured before any pass.
    if (beautyLinear.size() == pixels * 4 && (mode == 0 || mode == 3)) {
        // The images differ in layout: green of pixel 2 is sums[7] but beautyLinear[9].
        double sum[3] = {0, 0, 0}, beauty[3] = {0, 0, 0}, difference = 0, magnitude = 0;
        for (std::size_t p = 0; p < pixels; ++p)
            for (int c = 0; c < 3; ++c) {
                const double s = sums[p * 3 + c], b = beautyLinear[p * 4 + c];
                sum[c] += s;
                beauty[c] += b;
                difference += std::fabs(s - b);
                magnitude += b;
            }
        // A ratio near 1 means the groups together account for the beauty; overlapping groups push
        // it higher. The pixel count cancels out of the last figure, so plain totals suffice: a
        // difference of 2 over a magnitude of 100 gives 0.02. The tiny floor avoids dividing by
        // zero on a black frame.
        log_stream::writeLine("LIGHTSELECT ENERGY groups=" + std::to_string(groups.size()) + " sum/beauty r=" +
                              log_stream::formatDefault(sum[0] / std::max(beauty[0], 1e-12)) +
                              " g=" + log_stream::formatDefault(sum[1] / std::max(beauty[1], 1e-12)) +
                              " b=" + log_stream::formatDefault(sum[2] / std::max(beauty[2], 1e-12)) +
                              " mean_abs_diff/mean=" + log_stream::formatDefault(difference / std::max(magnitude, 1e-12)));
    }
}

}  // namespace render_output
