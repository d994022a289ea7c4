/*
 * Turns switch text into a FeatureSwitches value; the load model is settled first, because it
 * picks the refine default and decides how the other switches are read.
 */
#include "scene/feature_switches.h"

#include "app/process/switches.h"

std::string readSwitchText(std::string_view name) {
    const auto value = switches::text(name);
    // The length limit applies before trimming, so 60 letters with 4 blanks around them read as
    // empty.
    if (!value || value->empty() || value->size() > 63) return {};
    std::string text = *value;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && (text[first] == ' ' || text[first] == '\t')) ++first;
    text.erase(0, first);
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

FeatureSwitches readFeatureSwitches() {
    FeatureSwitches f;
    const std::string model = readSwitchText("HALCYTE_LOAD_MODEL");
    f.loadModel = model == "prepared" ? 1 : (model == "records" || model.empty()) ? 2 : 0;
    const int refineDefault = f.loadModel == 2 ? 2 : 1;
    const std::string refine = readSwitchText("HALCYTE_INPLACE_REFINE");
    f.inplaceRefine = refine == "0" ? 0 : refine == "1" ? 1 : refine == "2" ? 2 : refineDefault;
    // An unset switch reads as empty and equals neither "0" nor "1", so it stays on under model 2
    // and off under model 0.
    const auto exactly = [](std::string_view name, const char* value) { return readSwitchText(name) == value; };
    if (f.loadModel == 1) {
        f.textureService = f.graphShader = f.surfaceShader = f.reflectionBitmaps = false;
    } else if (f.loadModel == 2) {
        // Service off takes the three other paths down with it, whatever their own switches say;
        // under model 0 below, each switch stands alone.
        const bool serviceOff = exactly("HALCYTE_TEXTURE_SERVICE", "0");
        f.textureService = !serviceOff;
        f.graphShader = !serviceOff && !exactly("HALCYTE_GRAPH_SHADER", "0");
        f.surfaceShader = !serviceOff && !exactly("HALCYTE_SURFACE_SHADER", "0");
        f.reflectionBitmaps = !serviceOff && !exactly("HALCYTE_REFLECTION_BITMAPS", "0");
    } else {
        f.textureService = exactly("HALCYTE_TEXTURE_SERVICE", "1");
        f.graphShader = exactly("HALCYTE_GRAPH_SHADER", "1");
        f.surfaceShader = exactly("HALCYTE_SURFACE_SHADER", "1");
        f.reflectionBitmaps = exactly("HALCYTE_REFLECTION_BITMAPS", "1");
    }
    return f;
}
