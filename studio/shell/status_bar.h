#pragma once
// The 26-DIP status bar along the bottom of the studio window: log counters, the render
// state chip, a progress bar and the status message on the left; GPU name, VRAM, frame
// rate and the Live Link chip on the right. Painted in one pass into an off-screen image.

#include "platform/wl/dc.h"
#include "platform/wl/window.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace studio {

struct StatusSnapshot {
    float fps = -1, renderedFps = -1;
    std::string gpuName;
    std::uint64_t vramUsedMb = 0, vramBudgetMb = 0;
    int liveLinkState = 0, liveLinkPort = 0;
    std::uint64_t liveLinkUpdates = 0;
    std::string liveLinkHost;  // the linked host's display name, empty while none is linked
};

struct StatusBar {
    wl::WindowHandle window = 0;
    wl::Font font = 0, boldFont = 0;
    StatusSnapshot snapshot;
    int progress = -1;
    int warnings = 0, errors = 0;
    std::string stateText;
    wl::Rect logHit{35, 0, 0, 0};  // DIPs
    wl::WindowHandle tooltip = 0;
    wl::Rect tooltipRect{};
    std::string tooltipText;
    // The memory segment's tooltip; memoryHit is the segment in DIPs, memoryToolRect the
    // tool's rectangle in pixels.
    std::string memoryTooltip;
    wl::Rect memoryHit{}, memoryToolRect{};
    float scale = 1.0f;
    std::map<std::string, std::unique_ptr<wl::Bitmap>> icons;

    ~StatusBar();
    void destroy();
    void setSnapshot(const StatusSnapshot& next);
    void setProgress(int percent);
    void setLogCounts(int warnings, int errors);
    void setMemoryTooltip(const std::string& text);
};

// Creates the bar window inside the main window; throws "Cannot create status bar".
std::unique_ptr<StatusBar> createStatusBar(wl::WindowHandle main);
void paintStatusBar(StatusBar& bar, wl::Dc& dc, int clientWidth, int clientHeight);

// The render state word of the bar; publishes the API state word.
void reportApiState(const std::string& text);
// The API state word the last reportApiState published.
const std::string& httpApiViewerState();
std::string apiStateWordFor(const std::string& stateText);

std::string liveLinkStatusText(int state, int port, std::uint64_t updates);
std::string logCounterTooltipText(int warnings, int errors);
// The VRAM segment's colour for used and budget MiB.
wl::Colour vramColour(std::uint64_t usedMb, std::uint64_t budgetMb);

}  // namespace studio
