/*
 * Connects the material check to a running renderer: it gathers a view of the live tables, checks
 * the batch against it and then applies the batch. The lenient overload runs the same path in
 * check-only mode, so it returns the accepted edits and leaves applying them to its caller.
 */
#include "live/material_apply.h"

#include <algorithm>

std::optional<LiveMaterialCheckTables> liveMaterialCheckTables(const Renderer& renderer) {
    const LiveSceneState* s = renderer.liveScene().get();
    if (!s) return std::nullopt;
    LiveMaterialCheckTables t;
    t.words = s->materialRows;
    // Takes the smaller size, so a layer that passes the check fits both tables.
    t.layerParamWords = std::min(s->layerWords.size(), renderer.sceneBuild().layerHeaders[0].size());
    t.layerFaceWord = s->layerFaceWord;
    t.layerFaceRuns = s->layerFaceRuns;
    t.layerMixed = s->layerMixed;
    t.layerUsed = s->layerUsed;
    for (const auto& entry : s->liveLayers) t.liveLayers.insert(entry.first);
    t.recordPoolNext = s->recordPoolNext;
    t.recordPoolEnd = s->recordPoolEnd;
    t.arrayFormat = renderer.liveSliceFormat();
    t.sliceCapacity = renderer.liveSliceCapacity();
    t.liveMapsAvailable = renderer.liveMapsAvailable();
    // Both callbacks hold the renderer by reference, so the tables must not outlive it.
    t.colourThroughRecords = [&renderer](std::uint32_t layer) { return renderer.layerColourThroughRecords(layer); };
    t.isValidRecordIndex = [&renderer](std::uint32_t record) { return renderer.isValidRecordIndex(record); };
    return t;
}

void applyLiveMaterials(Renderer& renderer, std::span<const LiveMaterialEdit> edits, bool checkOnly) {
    if (edits.empty()) return;
    {
        // The inner block ends the view before the apply below changes the tables it points into.
        const std::optional<LiveMaterialCheckTables> tables = liveMaterialCheckTables(renderer);
        checkLiveMaterialEdits(edits, tables ? &*tables : nullptr);
    }
    if (!checkOnly) renderer.applyCheckedLiveMaterials(edits);
}

std::vector<LiveMaterialEdit> applyMaterialEditsLeniently(Renderer& renderer, std::span<const LiveMaterialEdit> edits,
                                                          std::vector<std::string>* refused) {
    return applyMaterialEditsLeniently(
        [&renderer](std::span<const LiveMaterialEdit> batch) { applyLiveMaterials(renderer, batch, true); }, edits,
        refused);
}
