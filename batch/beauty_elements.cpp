/*
 * Decides which elements the beauty pass gathers, takes their images out and logs the saved files.
 * The mask from beautyPassMask can be zeroed by collectBeautyElements, and beautyShare then counts
 * a separate pass for each listed element, so a share computed before a failed read is out of date
 * afterwards.
 */
#include "batch/beauty_elements.h"

#include <exception>

#include "app/process/log_stream.h"
#include "batch/frame_helpers.h"
#include "batch/progress_reports.h"
#include "renderer/renderer.h"

namespace batch {

std::map<std::uint32_t, std::vector<float>> collectBeautyElements(Renderer& renderer, std::uint32_t& beautyMask) {
    std::map<std::uint32_t, std::vector<float>> images;
    try {
        images = renderer.readBeautyElements();
    } catch (const std::exception& e) {
        log_stream::writeLine(std::string("BEAUTY ELEMENTS fallback to element passes: ") +
                              log_stream::escapeValue(e.what()));
        images.clear();
        beautyMask = 0;
    }
    // Comes after the read and outside the try, so it also runs when a std::exception was caught
    // above.
    renderer.setBeautyElements(0);
    return images;
}

std::uint32_t beautyPassMask(const Renderer& renderer, const RenderElementList& elements) {
    // Only the diffuse trace kernels (scenes of material version 8 on) keep the light elements
    // of the beauty pass; the others would leave them black.
    return renderer.diffuse() ? batchBeautyElementMask(elements) : 0;
}

double beautyShare(const RenderElementList& elements, std::uint32_t beautyMask, std::uint32_t samples) {
    // Without this, zero samples could end in 0 / 0 below. With 64 samples and uncovered passes
    // totalling 192, the share is 64 / 256 = 0.25.
    if (samples == 0) return 1.0;
    double others = 0;
    for (std::uint32_t e : elements)
        if (!maskHasBit(beautyMask, e)) others += elementPassSamples(e, samples);
    return static_cast<double>(samples) / (static_cast<double>(samples) + others);
}

void reportSavedElements(const std::vector<render_output::SavedFile>& saved, const std::filesystem::path& mainOutput) {
    for (const render_output::SavedFile& f : saved) {
        if (f.path == mainOutput) continue;
        log_stream::Line("ELEMENT SAVED")
            .raw(" " + log_stream::escapeValue(asciiName(f.name)))
            .field("samples", f.samples)
            .raw(" " + log_stream::escapeValue(f.path.string()))
            .write();
    }
}

}  // namespace batch
