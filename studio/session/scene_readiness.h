#pragma once
// When the open scene counts as complete for a final render, and the viewport's sample cap
// while only a preview of it shows. A scene is complete once it is neither a progressive
// preview, nor a Direct stream, nor still being written by its session writer; the loop
// watches the writer and completes the scene when it ends. UI thread only.

#include <filesystem>

class StudioShell;

namespace studio {

// Samples the viewport traces of a preview or streamed scene before it rests.
inline constexpr unsigned kPreviewSampleCap = 64;

struct SceneReadiness {
    std::filesystem::path folder;  // the scene's folder, where its writer writes
    bool attached = false;         // a progressive loader still replaces this scene
    bool writerRunning = false;
};

// At the session's opening: sets the completeness (a change to complete releases a held
// final render) and the preview sample cap, which wakes a viewport resting at the limit.
SceneReadiness openSceneReadiness(const std::filesystem::path& scenePath, bool attached, bool direct);
// Each loop iteration: once the writer has ended, its error (if any) is shown and the scene
// is complete unless a progressive loader still replaces it.
void pollSceneReadiness(SceneReadiness& readiness, StudioShell& shell);

}  // namespace studio
