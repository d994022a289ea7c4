#pragma once
// The check pass of live material edits: every edit of a batch is tested against the live
// tables before anything changes, so a refused batch leaves the renderer untouched. Works on
// a read-only view of the tables; the renderer fills the view from its live state.

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "live/edit_records.h"
#include "renderer/scene_build/live_material_helpers.h"

struct LiveMaterialCheckTables {
    std::span<const std::uint32_t> words;          // live material word table (rows of 28 words, records)
    std::size_t layerParamWords = 0;               // words in the renderer's parameter table
    std::span<const std::uint32_t> layerFaceWord;  // bit 27 pure diffuse, 28 glass, 29 metal, 30 cutout
    std::span<const std::vector<FaceRun>> layerFaceRuns;
    std::span<const std::uint8_t> layerMixed;
    std::span<const std::uint8_t> layerUsed;
    std::set<std::uint32_t> liveLayers;
    std::uint64_t recordPoolNext = 0;  // word indices of the live record pool
    std::uint64_t recordPoolEnd = 0;
    std::uint32_t arrayFormat = 0;     // DXGI format of the primary texture array
    std::uint32_t sliceCapacity = 0;   // larger of the material slice count and the array's
    bool liveMapsAvailable = false;
    std::function<bool(std::uint32_t layer)> colourThroughRecords;
    std::function<bool(std::uint32_t record)> isValidRecordIndex;
};


// Metal from a metalness value: 0.5 and up is metal; on a layer whose row names a valid
// record (and has no glass, pure-diffuse or mirror bits) only 1.0 is metal and lower values
// become the record's partial metalness.
LiveMetalness resolveLiveMetalness(const LiveMaterialCheckTables& tables, std::uint32_t layer, float value);

// Throws "Material layer <id>: <reason>".
[[noreturn]] void throwLayerEditError(std::uint32_t layer, const std::string& reason);

// Checks the whole batch; throws the first refusal. `tables` null: live edits are not
// available. New emission records of the batch are counted together against the pool.
void checkLiveMaterialEdits(std::span<const LiveMaterialEdit> edits, const LiveMaterialCheckTables* tables);

// The edits of a host frame that pass the check (`check` throws a refusal): the whole list
// when it passes or when HALCYTE_FRAME_MATERIALS_STRICT starts with "1" (at most 7
// characters); otherwise each edit checked alone, the refused ones' messages appended to
// `refused` when given.
std::vector<LiveMaterialEdit> applyMaterialEditsLeniently(
    const std::function<void(std::span<const LiveMaterialEdit>)>& check, std::span<const LiveMaterialEdit> edits,
    std::vector<std::string>* refused);
// The same with the switch given.
std::vector<LiveMaterialEdit> applyMaterialEditsLeniently(
    const std::function<void(std::span<const LiveMaterialEdit>)>& check, std::span<const LiveMaterialEdit> edits,
    std::vector<std::string>* refused, bool strict);
