#pragma once
// What viewport navigation needs from the studio around it, as one record of callables the
// session and the shell fill (and tests fake). A member left empty stands for a part of the
// studio that is not there: navigation then takes the path it takes without it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/records/camera_records.h"
#include "app/records/lighting_settings.h"
#include "platform/wl/wl_types.h"

struct NavigationHost {
    // The live camera and settings; null when there is none.
    std::function<CameraState*()> camera;
    std::function<LightingSettings*()> lighting;
    // A high-quality render, a queue render or the high-quality page holds the viewport.
    std::function<bool()> renderHoldsViewport;
    // A high-quality render runs; its page is shown.
    std::function<bool()> highQualityRendering;
    std::function<bool()> highQualityPageShown;
    // The studio's main window (saved views and the render page's cancel go there).
    std::function<wl::WindowHandle()> mainWindow;
    std::function<void(const std::string&)> setStatus;
    // The "navigation" preference is "classic" (else the default style).
    std::function<bool()> classicStyle;
    std::function<bool()> pageKeysFly;
    std::function<float()> walkEyeHeight;  // the stored walk eye height, metres
    std::function<void()> leaveSampleLimitIdle;
    std::function<void()> refreshLabels;
    std::function<void()> toggleAnimationPlayback;
    std::function<bool(std::uintptr_t key)> handleViewportHotkey;
    std::function<void()> goHomeCamera;
    std::function<std::vector<std::string>()> savedCameraNames;
    std::function<void(int index)> activateCamera;
    std::function<void(int direction)> stepCameraCard;
    // Frames the selected objects; false when nothing is selected.
    std::function<bool()> frameSelection;
    std::function<bool()> frameWholeScene;
    std::function<std::optional<Vec3f>()> selectedObjectsCenter;
    std::function<void()> clearObjectsSelection;
    // The Objects tab's pick mode: armed, its end (with a reason such as "Esc", none for a
    // plain pick click), and the pick at a viewport point (`add`: Shift adds to the selection).
    std::function<bool()> objectPickArmed;
    std::function<void(const std::string& reason)> endObjectPick;
    std::function<void(int x, int y, bool add)> pickObjectAt;
    // A Ctrl+click's selection at a viewport point, for the Objects tab to follow.
    std::function<void(int x, int y)> selectObjectAt;
    // The robust box of the scene (min, max), none when it has none.
    std::function<std::optional<std::pair<Vec3f, Vec3f>>()> robustSceneBox;
    // The view hash of the frame drawn last.
    std::function<std::uint64_t()> drawnViewHash;
    // The stored speed factor ("navigationSpeedFactor"): read as text, written as text.
    std::function<std::string()> readSpeedFactor;
    std::function<void(const std::string&)> writeSpeedFactor;
    // Repaints the fly speed row and the walk button of the camera panel.
    std::function<void()> speedChanged;
    std::function<void()> walkModeChanged;
    // The scene kind: the exposure was left at the kind's daylight balance, and the switch.
    std::function<bool()> exposureAtDaylightBalance;
    std::function<void(bool interior)> setSceneKind;
    // Cross-fades from the picture shown now to the next frames (the kind changes the light).
    std::function<void(const std::string& reason)> startSwitchFade;
    // The material picker tool is armed (the viewport shows the cross), and its end by Esc.
    std::function<bool()> materialPickerArmed;
    std::function<void()> endMaterialPicker;
    // Render region drawing: armed (the viewport shows the cross), the left-button messages it
    // takes first (true: consumed; the point as packed in the message) and its end by Esc
    // (true when it was drawing).
    std::function<bool()> regionDrawingArmed;
    std::function<bool(wl::WindowHandle viewport, std::uint32_t message, std::intptr_t point)> finishRegionDrag;
    std::function<bool()> cancelRegionDrawing;
    // The white-balance picker: armed (the viewport shows the cross), the click it takes
    // (viewport client point and size), and its end by Esc.
    std::function<bool()> whiteBalancePickArmed;
    std::function<void(int x, int y, int width, int height)> recordWhiteBalancePick;
    std::function<void()> endWhiteBalancePick;
    // A click of the material picker at (x, y) of a width x height view; `keep` (Shift held)
    // leaves the picker on. The studio marks the click and asks the renderer for the selection.
    std::function<void(int x, int y, int width, int height, bool keep)> armMaterialPickClick;
    // Asks the renderer for the selection under (x, y) of a width x height view (a focus pick's
    // hit selects its surface too).
    std::function<void(int x, int y, int width, int height)> requestSelectionAt;
    // The host exposure hint: the host camera's exposure (EV) while the project has one, does
    // not use it and has no automatic exposure; the render progress window is up; its card
    // with the two actions ("Match host camera" sends command 6800 unless the host exposure
    // is on, "Keep Halcyte exposure" does nothing).
    std::function<std::optional<float>()> hostExposureToOffer;
    std::function<bool()> renderProgressShown;
    std::function<void(const std::string& title, const std::string& text)> showExposureHintCard;
};

NavigationHost& navigationHost();

// The navigation record of the viewport (UI thread only).
struct ViewportNavState {
    enum Drag : std::int32_t { kNone = 0, kAltOrbit = 1, kDolly = 2, kFieldOfView = 3, kLook = 4, kCursorPan = 5 };
    enum Pivot : std::int32_t { kNoPivot = 0, kPivotPending = 1, kPivotKnown = 2 };
    std::int32_t dragMode = kNone;
    std::int32_t pivotState = kNoPivot;
    Vec3f pivot;
    std::int32_t lastMouse[2] = {0, 0};
    bool lookMode = false;
    bool orbitAroundCursor = false;
    bool moveInViewDirection = false;
    bool focusPickArmed = false;
    bool hasClickedPoint = false;
    Vec3f clickedPoint;
    bool walkOn = false;
    bool walkPending = false;
    bool sceneIsInterior = false;
    bool sceneKindProbePending = false;
    bool exposureHintPending = false;
    wl::WindowHandle viewport = 0;
};

ViewportNavState& navState();

namespace navigation {

// Timer ids of the viewport window.
inline constexpr std::uintptr_t kFlyTimer = 22086, kWheelTimer = 22106, kWalkTimer = 22347, kProbeTimer = 17750,
                                kExposureHintTimer = 17751;
// Posted to the viewport after every camera change.
inline constexpr std::uint32_t kCameraChanged = 0x8001;

// The environment switches, read once: K4_NAV_LEGACY and K4_NAV_LOG.
bool legacyNavigation();
bool navigationLog();
// Tests set the switches instead of the environment.
void setNavigationSwitches(bool legacy, bool log);

CameraState* camera();
LightingSettings* lighting();
bool viewportLocked();
bool cursorNavigationApplies();
void setStatus(const std::string& text);
bool classicStyle();
void postCameraChanged();
// The viewport's client size, at least 1 x 1.
void clientSize(int& width, int& height);
// Milliseconds of the window layer's clock (tests inject it).
double nowMs();

}  // namespace navigation
