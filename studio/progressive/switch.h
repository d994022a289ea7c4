#pragma once
// The hand-over to the next scene: a switch (the next session adopts the new asset and a
// renderer built for it, if any) or a refine in place (the running renderer takes the
// final scene of the same geometry and is handed over).

#include <filesystem>
#include <memory>

#include "studio/progressive/state.h"

// Fills the hand-over slots and ends the session's loop (the result is set). Never fails.
void switchToFinalScene(ProgressiveSession& p, ProgressiveContext& c, std::unique_ptr<Asset> asset,
                        std::unique_ptr<Renderer> prebuilt);
// False when it refuses (the asset stays with the caller); true when it took the asset.
bool progressiveRefineInPlace(ProgressiveSession& p, ProgressiveContext& c, std::unique_ptr<Asset>& asset);

// Both files open and are the same file (device, inode) of the same size.
bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);
// The two scene folders share their face side files (materials.bin and the normals).
bool sameSceneSideFiles(const std::filesystem::path& a, const std::filesystem::path& b);
