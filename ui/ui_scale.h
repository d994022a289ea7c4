#pragma once
// UI scale, palette, the UI font and the small painting helpers every studio control
// shares. Sizes are device-independent units (1 unit = 1 pixel at 96 DPI) turned into
// pixels by a scale and rounded half away from zero.

#include "platform/wl/dc.h"
#include "platform/wl/window.h"

#include <cmath>
#include <memory>

namespace palette {
inline constexpr wl::Colour kField = 0x1C1C1C;
inline constexpr wl::Colour kPanel = 0x272727;
inline constexpr wl::Colour kRaised = 0x303030;
inline constexpr wl::Colour kSliderFill = 0x3A3A3A;
inline constexpr wl::Colour kActive = 0x3B3B3B;
inline constexpr wl::Colour kFrame = 0x525252;
inline constexpr wl::Colour kText = 0xABABAB;
inline constexpr wl::Colour kStrong = 0xFFFFFF;
inline constexpr wl::Colour kAccent = 0x0D7DE8;
inline constexpr wl::Colour kRecordRed = 0x3440E2;
inline constexpr wl::Colour kAccentHot = 0x288FF5;
inline constexpr wl::Colour kAccentPressed = 0x0855A6;
inline constexpr wl::Colour kAccentText = 0x69B8FF;
inline constexpr wl::Colour kSelection = 0x22364A;
inline constexpr wl::Colour kDisabledEdit = 0x212121;
inline constexpr wl::Colour kDisabledFace = 0x2C2C2C;
inline constexpr wl::Colour kPressedFace = 0x464646;
inline constexpr wl::Colour kHotFrame = 0x6E6E6E;
inline constexpr wl::Colour kRing = 0x787878;
inline constexpr wl::Colour kMessageText = 0xD6D6D6;
inline constexpr wl::Colour kErrorIcon = 0x1C16E1;
inline constexpr wl::Colour kWarningIcon = 0x30A0F0;
}  // namespace palette

// lround of v × scale: halves away from zero.
inline int scaled(double v, float scale) { return static_cast<int>(std::lround(v * scale)); }

// The process-wide UI scale of the shell (1.0 at start) and the scale a pending DPI
// change left (0 = none).
float globalUiScale();
void setGlobalUiScale(float scale);
float pendingDpiScale();
void setPendingDpiScale(float scale);

// The shell's stored scale is set (setGlobalUiScale); until then scaleForUi falls back
// to the window's DPI. Tests forget it again.
bool globalUiScaleStored();
void forgetGlobalUiScale();
// A length in design pixels (96 DPI) in device pixels for the window (which may be null):
// times the override, else the stored shell scale, else the window's DPI / 96, else 1;
// rounded half away from zero.
int scaleForUi(wl::WindowHandle window, int length);

// K4_UI_SCALE when it reads as a number in 0.5 … 4, else 0; read once per process.
float uiScaleOverride();
// Parses an override text (exposed for tests): 0 when absent or out of range.
float parseUiScaleOverride(const char* text);
// The override, else the pending DPI scale, else the window's DPI / 96, else 1.
float uiScale(wl::WindowHandle window);

// "Segoe UI" at 13 units of the global scale, weight 400; the caller deletes it.
wl::Font createUiFont();

// One double-buffered WM_PAINT: draw into `dc()`, the destructor copies the update
// rectangle to the window in one go and ends the paint.
class BufferedPaint {
public:
    explicit BufferedPaint(wl::WindowHandle window);
    ~BufferedPaint();
    BufferedPaint(const BufferedPaint&) = delete;
    BufferedPaint& operator=(const BufferedPaint&) = delete;
    wl::Dc& dc() { return memory_ ? *memory_ : *paint_.dc; }
    const wl::Rect& updateRect() const { return update_; }
    const wl::Rect& clientRect() const { return client_; }

private:
    wl::WindowHandle window_;
    wl::PaintStruct paint_;
    wl::Rect update_{}, client_{};
    std::unique_ptr<wl::Bitmap> bitmap_;
    std::unique_ptr<wl::Dc> memory_;
};

bool controlIsAt(wl::WindowHandle control, int x, int y, int width, int height);

// Restores a DC's world transform, then its graphics mode.
class DcTransformGuard {
public:
    explicit DcTransformGuard(wl::Dc& dc) : dc_(dc), transform_(dc.worldTransform()), mode_(dc.graphicsMode()) {}
    ~DcTransformGuard() {
        dc_.setWorldTransform(transform_);
        dc_.setGraphicsMode(mode_);
    }

private:
    wl::Dc& dc_;
    wl::XForm transform_;
    int mode_;
};

void drawDropdownChevron(wl::Dc& dc, const wl::Rect& box, wl::Colour colour);
wl::Rect dropdownValueRect(const wl::Rect& row, int left);
void fillButtonBackground(wl::Dc& dc, const wl::Rect& r, bool active, bool dimFrame, bool raised);
std::intptr_t darkTrackbarSubclass(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                   std::intptr_t lParam, std::uintptr_t id, std::uintptr_t refData);
