#pragma once
// The texture pre-pass of a final frame: before its first sample, the frame is traced again
// and again so that the texture streamer and the texture service load what it shows, until
// loading settles. The streamer and the service come with texture streaming; the pre-pass
// asks of them only what these interfaces hold.

#include <cstdint>
#include <functional>
#include <string>

#include "renderer/core/prepass_sources.h"


// The frame's own steps the pre-pass runs between the texture work.
struct PrepassSteps {
    std::function<void()> tracePass;      // upload the pass's constants and trace them (banded as a final frame)
    std::function<void()> submitAndWait;
    std::function<void()> resetList;      // a fresh command list with timestamps 0 and 1
    std::function<void()> applyBindings;  // the trace bindings again
    std::function<double()> nowMs;
};

struct PrepassResult {
    std::uint32_t passes = 0, drains = 0;
    std::uint64_t loads = 0;
};

// Passes until (two passes without loads and at least four), or (a streamer, at least six
// passes, and its last request below a hundredth of what is resident), or 24 passes; logs
// "TEXTURE STREAMING prepass frames=…".
PrepassResult runTexturePrepass(PrepassStreamer* streamer, PrepassService* service, const PrepassSteps& steps);
