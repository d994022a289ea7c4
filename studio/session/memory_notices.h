#pragma once
// What the studio tells the user about video memory once a second: the warning when the
// scene does not fit (once per episode) and the memory tooltip of the status bar.

#include <cstdint>
#include <string>

class Renderer;
struct AdaptiveStatus;

struct MemoryFigures {
    std::uint64_t needBytes = 0, budgetBytes = 0;
    bool overBudget = false, dlssReleased = false, tooLarge = false;
    // Texture streaming: the widest texture, the width far textures are held at, their bytes.
    bool streaming = false;
    std::uint32_t largestPx = 0, typicalPx = 0;
    std::uint64_t textureBytes = 0;
    bool farReduced = false;
};
// `status`: the renderer's adaptive status of this tick.
MemoryFigures memoryFiguresOf(Renderer& renderer, const AdaptiveStatus& status);

// The tooltip of the status bar's memory segment.
std::string memoryTooltipText(const MemoryFigures& f);

// The warning of a scene too large for the memory Halcyte may use: shown once each time
// the scene becomes too large.
class VramWarning {
public:
    // The status message to show now, or empty. `cardMb` is the adapter's dedicated memory.
    std::string update(const MemoryFigures& f, std::uint64_t cardMb);

private:
    bool shown_ = false;
};
