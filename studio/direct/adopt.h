#pragma once
// The scene switch of a Direct session: the streamed scene is adopted as the prepared
// scene when its materials came with the stream, or refined in place from the prepared
// folder's materials.bin; otherwise the studio loads the prepared scene from its files.

#include <functional>
#include <memory>

#include "app/records/studio_project.h"
#include "studio/direct/stream.h"

// What the session hands the switch.
struct DirectSwitch {
    bool directSession = false;
    bool highQualityRender = false;
    bool keepShell = false;  // the shell is kept between scenes
    bool offline = false;
    std::function<void()> answerSwitch;     // answers the host's switch request
    std::function<void()> keepShellFrame;   // keeps the shown picture for the next session; may throw
    std::function<void()> dropShellFrame;   // drops it again after a failed refine
    // The session's renderer and the streamed scene's asset go to the next session.
    std::function<void(std::unique_ptr<Asset>)> handOver;
};

// 1: adopted (the switch was answered and the renderer handed over); 0: refused, the
// studio loads the scene from its files and answers; 2: the refine failed after the switch
// was answered, the studio loads the scene from its files.
int adoptDirectRefine(DirectContext& c, const DirectSwitch& s, const StudioProject& project, int seq);
