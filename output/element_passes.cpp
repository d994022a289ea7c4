// The render element passes of a final frame: the list and sample rules, the element loop
// with its captures, and the elements derived from those captures.

#include "output/element_passes.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/process/log_stream.h"
#include "app/records/output_formats.h"
#include "app/records/render_elements.h"
#include "output/frame_output_stage.h"
#include "output/light_groups.h"
#include "renderer/renderer.h"

namespace render_output {

namespace {

bool contains(const std::vector<std::uint32_t>& list, std::uint32_t e) {
    return std::find(list.begin(), list.end(), e) != list.end();
}

// Elements that can be traced by themselves. Another number in the plan, such as 19, is not
// traced; elementRenderList adds the passes it is computed from instead.
bool hasOwnPass(std::uint32_t e) { return (e >= 1 && e <= 13) || e == 21 || e == 22 || e == 25; }

bool carriesAlpha(ImageFormat f) {
    return f == ImageFormat::Png || f == ImageFormat::Tiff || f == ImageFormat::Exr || f == ImageFormat::Tga;
}

}  // namespace

// The order of the result matters to runElementPasses: specular (12) has to be captured before
// lighting (2) is processed, because its image is subtracted there.
std::vector<std::uint32_t> elementRenderList(const FramePlan& plan) {
    std::vector<std::uint32_t> list;
    auto add = [&](std::uint32_t e) {
        if (!contains(list, e)) list.push_back(e);
    };
    for (const std::uint32_t e : plan.elements)
        if (hasOwnPass(e)) add(e);
    // Derived elements pull in their sources even when the plan does not ask for those. Such a
    // source is traced and captured, but not written, since runElementPasses checks `requested`
    // before it makes a target.
    const auto wants = [&](std::uint32_t e) { return contains(plan.elements, e); };
    if (wants(19)) add(2), add(1);
    if (wants(20)) add(3), add(1);
    if (wants(23)) add(4), add(21);
    if (wants(24)) add(5), add(22);
    if (wants(26)) add(2), add(25);
    // The alpha pass is added when the main output's format can store alpha or when layers are
    // written; a JPEG without layers gets none unless the plan lists 9 itself.
    if (plan.settings.alpha != AlphaMode::None &&
        (carriesAlpha(imageFormatFromExtension(plan.outputPath)) || plan.settings.multilayer))
        add(9);
    // Adding 2 keeps the other elements clear of the two reserved keys. The list 2, 12, 9, 1 gets
    // the keys 4, 1, 11, 0 and comes out as 1, 12, 2, 9.
    const auto key = [](std::uint32_t e) { return e == 1 ? 0u : e == 12 ? 1u : e + 2; };
    std::stable_sort(list.begin(), list.end(), [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
    return list;
}

std::uint32_t elementPassSamples(std::uint32_t element, std::uint32_t samples) {
    if ((element >= 14 && element <= 20) || element == 23 || element == 24 || (element >= 26 && element <= 28)) return 0;
    // 63 is tested first, so it is never looked up in the element table. With 1000 samples a data
    // element gets 256; with 100 it keeps 100.
    if (element == 63 || renderElementInfo(element).utility) return std::min<std::uint32_t>(samples, 256);
    return samples;
}

// This has to agree with what the stages trace, because reportProgress divides the finished
// samples by the total.
std::uint64_t elementPassSampleTotal(const FramePlan& plan, std::uint32_t samples, std::uint32_t sceneLights) {
    std::uint64_t total = 0;
    for (const std::uint32_t e : elementRenderList(plan)) {
        // Elements delivered by the beauty pass cost no samples of their own. The e < 32 test
        // comes first so that the shift stays in range.
        if (e < 32 && (plan.beautyElementMask >> e & 1u)) continue;
        total += elementPassSamples(e, samples);
    }
    // Counted once, however many raw elements are requested, since they share one pass.
    if (needsRawPass(plan)) total += std::min<std::uint32_t>(samples, 256);
    if (!plan.settings.lightSelect.empty()) {
        // The groups the text expands to ("each" is one per light source), not the parsed ones.
        std::uint64_t groups = 8;
        try {
            const auto expanded = expandLightGroups(parseLightSelectGroups(plan.settings.lightSelect), sceneLights,
                                                    static_cast<std::uint32_t>(plan.viewerLights.size()));
            groups = static_cast<std::uint64_t>(
                std::count_if(expanded.begin(), expanded.end(), [](const LightGroup& g) { return !g.empty(); }));
        } catch (const std::exception&) {
        }
        // Modes from Indirect upwards count two passes per group: 500 samples with 3 non-empty
        // groups add 3000, and 1500 in the lower modes.
        const std::uint64_t passes = plan.settings.lightSelectMode >= LightSelectMode::Indirect ? 2 : 1;
        total += static_cast<std::uint64_t>(samples) * groups * passes;
    }
    return total;
}

bool isDenoisableElement(std::uint32_t e) { return (e >= 2 && e <= 6) || e == 12; }

bool needsRawPass(const FramePlan& plan) {
    return std::any_of(plan.elements.begin(), plan.elements.end(),
                       [](std::uint32_t e) { return (e >= 14 && e <= 18) || e == 27 || e == 28; });
}

bool hasElementsBeyondMaterialId(const std::vector<std::uint32_t>& elements) {
    return std::any_of(elements.begin(), elements.end(), [](std::uint32_t e) { return e > 11; });
}

// Handles one element at a time: obtain its image, capture what later elements need, then write
// it. The captures are RGB copies that outlive the renderer's image, which the next element
// replaces; an empty vector means "not captured". Elements computed from two captures follow after
// the loop, when both sources are certain to have had their turn.
void FrameOutputStage::runElementPasses(const std::vector<std::uint32_t>& renderList) {
    std::vector<float> specular, reflection, refraction, reflectionFilter, refractionFilter, lightingForShadows, unshadowed,
        diffuseFilter, lightingForRaw, gi;
    const auto readRgb = [&] { return rgbaToRgb(renderer.readLinearPixels()); };

    for (const std::uint32_t e : renderList) {
        const RenderElementInfo& info = renderElementInfo(e);
        const std::string key = info.key;

        // 1. The element's image: from the beauty pass, or a pass of its own.
        std::uint32_t n = 0;
        const auto fromBeauty = plan.beautyElementImages.find(e);
        // Both the mask bit and a stored image are needed; if either is absent the element is
        // traced in the other branch.
        if (e < 32 && (plan.beautyElementMask >> e & 1u) && fromBeauty != plan.beautyElementImages.end()) {
            renderer.replaceWithElement(e, fromBeauty->second, lighting);
            log_stream::writeLine("ELEMENT FROM BEAUTY " + key + " samples=" + std::to_string(samples));
            n = samples;
        } else {
            n = elementPassSamples(e, samples);
            if (hooks.beforeElementPass) hooks.beforeElementPass(e);
            // The element is selected and the accumulation reset before tracing, because tracePass
            // does neither and would add to the previous element's samples.
            renderer.selectRenderElement(e);
            renderer.resetAccumulation(true);
            const auto start = std::chrono::steady_clock::now();
            tracePass(n, lighting, key);
            if (hooks.afterElementPass) hooks.afterElementPass(e);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            log_stream::writeLine("ELEMENT PASS " + key + " samples=" + std::to_string(n) +
                                  " seconds=" + log_stream::formatDefault(seconds));
        }

        // 2. Captures for the derived elements.
        if (e == 12) specular = readRgb();
        if (e == 4 && requested(23)) reflection = readRgb();
        if (e == 5 && requested(24)) refraction = readRgb();
        if (e == 21 && requested(23)) reflectionFilter = readRgb();
        if (e == 22 && requested(24)) refractionFilter = readRgb();
        // Taken before specular is removed, so the shadows are computed from the complete
        // lighting. The capture for element 19 comes after the removal and holds only the
        // remainder.
        if (e == 2 && requested(26)) lightingForShadows = readRgb();
        if (e == 25 && requested(26)) unshadowed = readRgb();
        if (e == 1 && (requested(19) || requested(20))) diffuseFilter = readRgb();

        // 3. Lighting without its specular part, when specular is its own element.
        if (e == 2 && !specular.empty()) {
            // Lighting 0.8 with specular 0.3 leaves 0.5; 0.2 with 0.3 would be negative and
            // becomes 0. The result goes back into the renderer so that the file, the layer
            // channels and the denoised copy all use it.
            std::vector<float> lit = readRgb();
            for (std::size_t i = 0; i < lit.size() && i < specular.size(); ++i) lit[i] = std::max(lit[i] - specular[i], 0.0f);
            renderer.replaceLinearHistory(lit, lighting);
            log_stream::writeLine("ELEMENT LIGHTING without specular (V-Ray Lighting + Specular)");
        }
        if (e == 2 && requested(19)) lightingForRaw = readRgb();
        if (e == 3 && requested(20)) gi = readRgb();

        // 4, 5. Target and frame copy of a requested element.
        const bool wanted = requested(e);
        std::optional<Target> target;
        // With layers enabled an element gets no file of its own; its channels are added in step
        // 9.
        if (wanted && !settings.multilayer) {
            const std::string extension = elementFileExtension(plan.outputPath, info.floatPass, settings);
            target = makeTarget(elementPath(key, extension), static_cast<std::uint32_t>(std::max(settings.bitDepth, 0)));
            // Element 7 is written with its negative values kept, so a float format that cannot
            // hold them is exchanged for EXR. Integer formats are left as chosen.
            if (e == 7 && target->isFloatFormat() && !holdsSignedFloat(target->format, target->bits))
                target = makeTarget(elementPath(key, ".exr"), static_cast<std::uint32_t>(std::max(settings.bitDepth, 0)));
        }
        const std::filesystem::path framePath = wanted ? elementFramePath(key) : std::filesystem::path();

        // 6. The capture; the alpha pass gives the beauty its alpha as soon as it exists.
        const bool alphaNow = e == 9 && alphaFromPass;
        PassImage image;
        gatherPassImage(renderer, lighting, image, target ? &*target : nullptr,
                        (settings.multilayer && wanted) || alphaNow, !framePath.empty());
        if (alphaNow) {
            passAlpha.resize(image.linear.size() / 4);
            // The pass image has four floats per pixel, and the first one is taken as the alpha.
            for (std::size_t i = 0; i < passAlpha.size(); ++i) passAlpha[i] = image.linear[4 * i];
            writeBeauty(&passAlpha);
        }

        // 7, 8. The file and the 8-bit frame copy.
        if (target) {
            const std::filesystem::path path =
                writeTarget(*target, image, width, height, nullptr, e == 7, settings, plan.writeOutput, false);
            // An empty path means there is no file to report, so nothing is added to the result.
            if (!path.empty()) result.push_back({key, path, n});
        }
        if (!framePath.empty()) {
            const Target copy{framePath, 1, 8};
            writeTarget(copy, image, width, height, nullptr, false, settings, plan.writeOutput, false);
        }

        // 9. Layer channels.
        if (settings.multilayer && wanted) {
            // Elements 8, 9 and 13 hold a single value per pixel and store component 0 only. The
            // others store three channels, and only element 7 keeps its negatives.
            const std::string name = asciiLossy(key);
            if (e == 8) layers.addLayerChannel(name + ".Z", image.linear, width, height, 0, false);
            else if (e == 9) layers.addLayerChannel(name + ".A", image.linear, width, height, 0, false);
            else if (e == 13) layers.addLayerChannel(name + ".Y", image.linear, width, height, 0, false);
            else
                for (std::uint32_t c = 0; c < 3; ++c)
                    layers.addLayerChannel(name + "." + "RGB"[c], image.linear, width, height, c, e == 7);
        }

        // 10. The denoised copy.
        if (denoiseElements && wanted && isDenoisableElement(e)) denoiseElementOutput(key, n);
    }

    // The raw elements: a source divided by its filter, zero where the filter is (nearly) black.
    const auto rawFromFilter = [&](std::uint32_t e, const std::vector<float>& source, const std::vector<float>& filter,
                                   std::uint32_t showAs) {
        // Skips the element unless it was requested and both its source and its filter were
        // captured.
        if (!requested(e) || source.empty() || filter.empty()) return;
        std::vector<float> raw(source.size());
        // A source of 0.4 under a filter of 0.5 gives 0.8. The 0.0001 limit avoids division by
        // zero and huge values from nearly black filters; pixels beyond a shorter filter stay 0.
        for (std::size_t i = 0; i < raw.size() && i < filter.size(); ++i)
            raw[i] = filter[i] > 0.0001f ? source[i] / filter[i] : 0.0f;
        // The quotient is put into the renderer first, because writeElement takes its image from
        // there.
        if (showAs == 0) renderer.replaceLinearHistory(raw, lighting);
        else renderer.replaceWithElement(showAs, raw, lighting);
        writeElement(renderElementInfo(e).key, true, false, samples, true);
    };
    // Elements 19 and 20 share the diffuse filter, while reflection and refraction each use their
    // own, captured from 21 and 22.
    rawFromFilter(19, lightingForRaw, diffuseFilter, 0);
    rawFromFilter(20, gi, diffuseFilter, 0);
    rawFromFilter(23, reflection, reflectionFilter, 4);
    rawFromFilter(24, refraction, refractionFilter, 5);

    // Shadows: what the lights would add without their shadows.
    if (requested(26) && !lightingForShadows.empty() && !unshadowed.empty()) {
        // Unshadowed 0.9 against lit 0.6 gives 0.3. The two passes are sampled separately, so
        // noise can make the difference negative; it is then cut to 0.
        std::vector<float> shadows(unshadowed.size());
        for (std::size_t i = 0; i < shadows.size() && i < lightingForShadows.size(); ++i)
            shadows[i] = std::max(unshadowed[i] - lightingForShadows[i], 0.0f);
        renderer.replaceWithElement(2, shadows, lighting);
        writeElement(renderElementInfo(26).key, true, false, samples, true);
    }
}

}  // namespace render_output
