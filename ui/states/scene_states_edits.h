#pragma once
// The count of edits to the live scene states (the whole states and their state sets). Every
// writer of either notes its edit, so the undo history compares the count with the one of its
// last snapshot instead of comparing the whole lists. UI thread only.

#include <cstdint>

void noteSceneStatesEdited();
std::uint64_t sceneStatesEditCount();
