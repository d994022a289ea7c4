#pragma once
// Live material edits on a running renderer: the whole batch is checked against the
// renderer's live tables first, then applied. Every caller (the studio, the batch host
// frames, the journal replay) goes through here.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "live/material_check.h"
#include "renderer/renderer.h"

// The check pass's view of the renderer's live tables; none when the renderer has no live
// state. The view points into the renderer and is valid until its next change.
std::optional<LiveMaterialCheckTables> liveMaterialCheckTables(const Renderer& renderer);

// Checks the batch (throws the first refusal, nothing changed); unless `checkOnly`, applies it.
void applyLiveMaterials(Renderer& renderer, std::span<const LiveMaterialEdit> edits, bool checkOnly);

// The edits of a host frame that pass the check on this renderer (see the check pass).
std::vector<LiveMaterialEdit> applyMaterialEditsLeniently(Renderer& renderer, std::span<const LiveMaterialEdit> edits,
                                                          std::vector<std::string>* refused);
