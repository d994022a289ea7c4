/*
 * Compares the live lighting, light values, hidden objects and material overrides with the stored
 * original scene and turns the differences into display lines. A reset builds that list again and
 * takes the chosen numbers as positions in it, so they hold only while the live values are still
 * those the caller listed. Hooks are tested before they are called; an absent one leaves its part
 * out.
 */
#include "ui/states/state_changes.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "app/process/log_stream.h"

#include "ui/states/scene_state_store.h"
#include "ui/states/undo_labels.h"

namespace {

SceneStateHooks& h() { return sceneStateHooks(); }

void appendWordChange(std::vector<StateChangeLine>& lines, const LightingSettings& current, int word) {
    const float now = current[word], original = sceneStateStore().originalScene.lighting[word];
    // The comparison is exact while the text has four significant digits, so 0.50001 against 0.5
    // still makes a line, reading "0.5  (original 0.5)".
    if (now == original) return;  // a NaN is never equal
    char values[96];
    std::snprintf(values, sizeof values, "\t%.4g  (original %.4g)", static_cast<double>(now), static_cast<double>(original));
    lines.push_back({word, false, undoKeyLabel(word) + values, 0});
}

}  // namespace

std::vector<StateChangeLine> listStateChanges() {
    const SceneState& original = sceneStateStore().originalScene;
    // The lighting prepared for saving comes before the raw live lighting; with neither hook,
    // default settings are compared.
    LightingSettings current = h().lightingForSave ? h().lightingForSave() : h().lighting ? h().lighting() : LightingSettings{};
    std::vector<StateChangeLine> lines;
    for (int w : lighting::kEnvironmentWords) appendWordChange(lines, current, w);
    appendWordChange(lines, current, lighting::word::localLightGain);
    for (int w : lighting::kPostWords) appendWordChange(lines, current, w);
    // Without a light mix there is no such line, even when the original scene holds light values.
    if (h().hasLightMix && h().hasLightMix() && h().lightValues && h().lightValues() != original.lights)
        lines.push_back({-1, true, "Light lister overrides\t(changed)", 0});
    std::vector<std::string> hidden = h().hiddenObjects ? h().hiddenObjects() : std::vector<std::string>{};
    // Sorted so that the order of hiding does not count as a change; the stored list has to be in
    // the same order to compare equal.
    std::sort(hidden.begin(), hidden.end());
    if (hidden != original.hiddenObjects)
        lines.push_back({-1, false,
                         "Hidden objects\t" + std::to_string(hidden.size()) + " (original " +
                             std::to_string(original.hiddenObjects.size()) + ")",
                         3});
    const std::vector<MaterialOverride> materials = h().materials ? h().materials() : std::vector<MaterialOverride>{};
    // The text gives counts only, so an override changed in place shows two equal numbers.
    if (materials != original.materials)
        lines.push_back({-1, false,
                         "Material overrides\t" + std::to_string(materials.size()) + " (original " +
                             std::to_string(original.materials.size()) + ")",
                         4});
    return lines;
}

namespace {

void resetLines(const std::vector<int>& chosen, bool all) {
    const std::vector<StateChangeLine> lines = listStateChanges();
    const SceneState original = sceneStateStore().originalScene;
    // Two copies, each cut down to a single part, so that putting back hidden objects leaves the
    // materials alone and the reverse.
    SceneState objectsOnly = original, materialsOnly = original;
    objectsOnly.clearParts();
    objectsOnly.objectsPart = true;
    materialsOnly.clearParts();
    materialsOnly.materialsPart = true;
    struct Refresh {
        // A destructor, so the panels are refreshed even when an apply call throws halfway.
        ~Refresh() {
            if (sceneStateHooks().refreshPanels) sceneStateHooks().refreshPanels(7);
        }
    } refresh;
    // Backwards means materials, hidden objects, light values, then words: a throw from the
    // materials leaves the lines before them untouched. Chosen positions outside the list match
    // nothing.
    for (int i = static_cast<int>(lines.size()) - 1; i >= 0; --i) {
        if (!all && std::find(chosen.begin(), chosen.end(), i) == chosen.end()) continue;
        const StateChangeLine& line = lines[static_cast<std::size_t>(i)];
        if (line.lightMix) {
            if (h().hasLightMix && h().hasLightMix() && h().restoreLightValues) h().restoreLightValues(original.lights);
        } else if (line.kind == 3) {
            applyNonLightingParts(objectsOnly, true, false, false);
        } else if (line.kind == 4) {
            applyNonLightingParts(materialsOnly, false, true, false);
        } else if (line.word >= 0 && h().lighting) {
            // Colour correction is turned on before the word is written, for environment words as
            // well as post ones.
            if (h().colorCorrectionOff && h().colorCorrectionOff() && h().enableColorCorrection) h().enableColorCorrection();
            h().lighting()[line.word] = original.lighting[line.word];
        }
    }
}

}  // namespace

void resetStateChanges(const std::vector<int>& chosen, bool all) {
    try {
        resetLines(chosen, all);
    } catch (const std::exception& error) {
        // The reset ends here; what it changed so far stays, and the dialog stays open.
        if (h().setStatus) h().setStatus(error.what());
        log_stream::writeLine("SCENE STATE FAILED id=935 reason=" + log_stream::escapeValue(error.what()));
    }
}
