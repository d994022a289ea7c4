#pragma once
// The viewport's interactive resolution: which size the studio traces at (a share of the
// camera's resolution, or of the viewport), the settled resize requests the session loop
// takes, leaving the sample-limit idle when the wanted size changes, the sizes shown in
// the status line and the button with its menu in the viewport bar.

#include "platform/wl/window.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct StudioProject;

namespace interactive_resolution {

struct Size {
    std::uint32_t width = 0, height = 0;
    bool none() const { return width == 0 || height == 0; }
    bool operator==(const Size&) const = default;
};

struct Row {
    const char* id;
    const char* label;
    const char* shortLabel;
    double scale;
    bool cameraBased;
};
inline constexpr int kRowCount = 6;
const Row& row(int value);  // below 0 reads row 0, above 5 row 5

// What the studio tells this module; the shell fills it when it is built. Empty members
// answer "no viewport", "no render frame", 1920 x 1080, not paused, not empty, not idle.
struct Sources {
    std::function<wl::WindowHandle()> viewport;      // its client area is the viewport size
    std::function<wl::Rect()> renderFrameRect;       // in viewport client coordinates
    std::function<Size()> outputResolution;          // the camera's output size
    std::function<bool()> paused;                    // a final render job runs
    std::function<bool()> emptyStudio;               // no scene is shown
    std::function<bool()> idleAtSampleLimit;
    std::function<void()> leaveSampleLimitIdle;
    std::function<void(const std::string&)> statusMessage;
    std::function<wl::WindowHandle()> mainWindow;
};
void setSources(Sources sources);
// Forgets the choice, the sizes and the debounce (tests; a new process starts this way).
void resetState();

int defaultInteractiveResolution();
Size clampInteractiveSize(double width, double height);
std::optional<Size> interactiveRenderSize();
Size initialInteractiveRenderSize();
// The size traced for a viewport of `viewportWidth` x `viewportHeight` pixels that is not
// built yet: the camera-based rows take the whole output size (no render frame is known).
Size plannedInteractiveRenderSize(std::uint32_t viewportWidth, std::uint32_t viewportHeight);
std::optional<Size> takeInteractiveResize(std::uint32_t currentWidth, std::uint32_t currentHeight);
bool resumeIdleForResize(std::uint32_t currentWidth, std::uint32_t currentHeight);
void setInteractiveRenderSizes(std::uint32_t shownWidth, std::uint32_t shownHeight, std::uint32_t tracedWidth,
                               std::uint32_t tracedHeight);
Size interactiveShownSize();
std::string interactiveResolutionId();
int currentChoice();

void applyInteractiveResolution(const StudioProject& project);
void captureInteractiveResolution(StudioProject& project);

// The bar button (command 7000) and its menu (7001..7006).
wl::WindowHandle buildInteractiveResolutionButton();  // on the shell window
int layoutInteractiveResolutionButton(int x, int y, int right, bool barControlsHidden);
void hideInteractiveResolutionButton();
bool interactiveResolutionCommand(int commandId);
void refreshInteractiveResolutionTooltip();
std::string tooltipText();
std::string formatPixelSize(Size size);

}  // namespace interactive_resolution
