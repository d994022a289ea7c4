/*
 * Keeps one process-wide counter that goes up by one per noted edit.
 */
#include "ui/states/scene_states_edits.h"

namespace {
std::uint64_t g_edits = 0;
}  // namespace

void noteSceneStatesEdited() { ++g_edits; }
std::uint64_t sceneStatesEditCount() { return g_edits; }
