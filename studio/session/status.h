#pragma once
// The once-a-second "VIEWER STATUS" line of a drawing session.

#include <cstdint>
#include <string>

class Renderer;
struct AdaptiveStatus;

struct ViewerStatusFigures {
    double fps = 0;
    std::uint32_t samples = 0;
    int performance = 0;
    int renderWidth = 0, renderHeight = 0, traceWidth = 0, traceHeight = 0;
    std::string interactiveResolution = "auto";
    bool vsync = false;
    bool fsr = false, fsrFrame = false;
    double autoEv = 0;
    std::string idleDenoise = "off";
    double idleYieldMs = 0;
    std::uint64_t idleYieldCount = 0;
    double presentedFps = -1;
    bool adaptive = false;
    std::uint32_t step = 0;
    double scale = 1;
    std::uint32_t depthCap = 0;
    double movingMs = 0;
    std::uint64_t needBytes = 0, budgetBytes = 0, nonLocalBytes = 0;
    bool overBudget = false, dlssReleased = false, tooLarge = false;
};

std::string viewerStatusLine(const ViewerStatusFigures& f);
// The figures the renderer knows (sizes, samples, the metered exposure, the adaptive and
// memory state); the session fills the rest. Hands back the renderer's
// adaptive status it read them from, for the memory notices of the same tick.
AdaptiveStatus readRendererStatus(Renderer& renderer, ViewerStatusFigures& f);
