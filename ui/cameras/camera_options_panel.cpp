/*
 * Builds the current-camera panel, binds its rows to values and keeps texts, enabled states and
 * visibility in step with the live settings. The shared state is one panel object, g_panel, beside
 * the exposure and clipping memories. buildCameraOptionsPanel creates the controls,
 * onCameraOptionsRowChanged pushes edited copies on to their owners, and
 * refreshCameraOptionsLabels pulls the live values back and ends up in the visibility pass. The
 * application around the panel is reached through the hooks of cameraOptionsHost, so the host has
 * to be filled in before the build, which does nothing without a shell window and live settings.
 */
#include "ui/cameras/camera_options_panel.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "ui/cameras/camera_look_commands.h"
#include "ui/cameras/camera_options_host.h"
#include "ui/cameras/camera_operations.h"
#include "ui/cameras/output_size.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/navigation/navigation_host.h"
#include "ui/navigation/navigation_speed.h"
#include "ui/navigation/panel_helpers.h"
#include "ui/navigation/speed_popup.h"
#include "storage/viewer_settings.h"
#include "ui/numeric_row.h"
#include "ui/states/undo_brackets.h"
#include "ui/owner_buttons.h"
#include "ui/render/resolution_block.h"
#include "ui/render/section_plane.h"
#include "ui/scope_guards.h"
#include "ui/ui_scale.h"

namespace cameras {
namespace {

namespace w = lighting::word;
// Radians to degrees (180 / pi). The camera keeps its roll in radians while the row shows degrees,
// so 0.5 is shown as about 28.65.
constexpr float kDegrees = 57.295776f;

// Numeric rows are given the addresses of fields in this object (focalLength, roll, flySpeed,
// walkEyeHeight, motion). It therefore has to stay at one address for as long as they exist, and a
// teardown assigns fresh contents to it instead of replacing the object.
CameraOptionsPanel g_panel;
ExposureMemory g_exposure;
ClippingMemory g_clipping;

const CameraOptionsHost& host() { return cameraOptionsHost(); }
LightingSettings* live() { return host().lighting ? host().lighting() : nullptr; }
// An unset hook, a hook that returns null and a stored false all read as false, so callers need no
// checks of their own.
bool flag(const std::function<bool*()>& f) { return f && f() && *f(); }

// Null handles are skipped because some controls are optional: resolutionButton, for one, stays 0
// when the resolution block takes its place. Unchanged text is left alone, which lets the refresh
// functions set every label each time.
void setText(wl::WindowHandle control, const std::string& text) {
    if (control) setWindowTextIfChanged(control, text.c_str());
}
// A button row is one window whose buttons are its children, so a single button is found by its
// command id within the row.
void setButtonRowText(wl::WindowHandle row, int id, const std::string& text) {
    if (row) setText(getDialogItem(row, id), text);
}
void repaint(wl::WindowHandle control) {
    if (control) wl::invalidateRect(control, nullptr, false);
}
void repaintAll(const std::vector<wl::WindowHandle>& rows) {
    for (wl::WindowHandle r : rows) repaint(r);
}
// Hiding goes through the panel, not straight to the window, so that the panel knows which
// controls to leave out. The caller runs layout() afterwards, once for a whole batch of changes.
void showAll(const std::vector<wl::WindowHandle>& rows, bool shown) {
    for (wl::WindowHandle r : rows)
        if (g_panel.panel) g_panel.panel->setControlHidden(r, !shown);
}
void enableAll(const std::vector<wl::WindowHandle>& rows, bool enabled) {
    for (wl::WindowHandle r : rows) wl::enableWindow(r, enabled);
}
const char* box(bool on) { return on ? "[x] " : "[ ] "; }
const char* detailsGlyph(bool open) { return open ? "\u25B4" : "\u2699"; }

// Adds controls to one section of a panel. It keeps only a reference to the panel, so it must not
// outlive it; the build uses one short-lived Builder per section.
class Builder {
public:
    Builder(RolloutPanel& panel, std::size_t section) : panel_(panel), section_(section) {}
    wl::WindowHandle button(int id, const std::string& text, const char* tooltip = nullptr, int height = 32) {
        wl::WindowHandle b = createChildControl("BUTTON", text.c_str(), 0, 0, 0, 300, height, id);
        attach(b, height);
        if (tooltip) setTooltip(b, tooltip);
        return b;
    }
    wl::WindowHandle buttons(const std::vector<ButtonSpec>& specs) {
        wl::WindowHandle r = createButtonRow(host().shellWindow ? host().shellWindow() : 0, specs);
        attach(r, 32);
        return r;
    }
    wl::WindowHandle text(int height) {
        wl::WindowHandle t = createChildControl("STATIC", "", 0, 0, 0, 300, height, 0);
        attach(t, height);
        return t;
    }
    // The row edits the float behind value in place, so that float must live at least as long as
    // the row. In this panel it is either a word of the live lighting settings or a field of
    // g_panel.
    wl::WindowHandle row(const char* label, const char* unit, float* value, float min, float max, float step,
                         bool integral = false) {
        wl::WindowHandle r = createNumericRow(host().shellWindow ? host().shellWindow() : 0,
                                              host().uiFont ? host().uiFont() : 0, label, unit, value, min, max, step,
                                              true, integral);
        attach(r, 50);
        return r;
    }
    void attach(wl::WindowHandle control, int height) {
        if (control) panel_.attachControl(section_, control, height);
    }
    wl::WindowHandle window() const { return panel_.window; }

private:
    RolloutPanel& panel_;
    std::size_t section_;
};

// Rows whose stored form suits the user are bound straight to the live settings. Focal length,
// roll and the motion blur numbers differ in unit or type from what is stored, so their rows edit
// copies in p that have to be carried over separately.
void buildCurrentCamera(Builder& b, LightingSettings& s, CameraOptionsPanel& p) {
    if (resolution_block::altResolutionUiEnabled()) {
        b.attach(resolution_block::buildResolutionBlock(b.window()), resolution_block::kResolutionBlockHeight);
    } else {
        p.resolutionButton = b.button(177, "Resolution: Project size",
                                      "Output size of the selected camera. Without a selected camera (or with Project size) "
                                      "renders use the project size from Render settings.");
    }
    p.typeButton = b.button(170, "Camera type: Perspective");
    p.orthoRow = b.row("Orthographic width", " m", &s[w::orthoWidth], 0.01f, 100000, 0.1f);
    p.stereoRows = {b.row("Eye distance", " m", &s[w::stereoEyeDistance], 0, 1, 0.001f),
                    b.row("Top merge angle", " deg", &s[w::stereoTopMerge], 0, 90, 1),
                    b.row("Bottom merge angle", " deg", &s[w::stereoBottomMerge], 0, 90, 1)};
    p.lensButton = b.button(405, "Lens mode: Field of view");
    // This row belongs to the host and is only borrowed here. forgetCameraOptionsPanel hands it
    // back before the panel goes away.
    if (wl::WindowHandle fov = host().fieldOfViewRow ? host().fieldOfViewRow() : 0) b.attach(fov, 50);
    p.focalLength = navigation::focalLengthMm(s[w::fieldOfView]);
    navigation::focalLengthRow().shown = p.focalLength;
    // The limits look reversed but are not: focal length falls as the field of view widens, so 100
    // degrees gives the minimum and 15 degrees the maximum.
    p.focalRow = b.row("Focal length (36 mm)", " mm", &p.focalLength, navigation::focalLengthMm(100),
                       navigation::focalLengthMm(15), 0.1f);
    p.exposureButton = b.button(172, "Exposure mode: Value (EV)");
    p.readout = b.text(24);
    p.hostRow = b.buttons({{6800, "[ ] Use exposure from host camera", 0, true,
                            "Off (default): every scene opens at the same reference exposure (EV100 8.5), so lamp values "
                            "mean the same everywhere; the Daylight balance (Environment) adapts the daylight. On: the "
                            "3ds Max / Blender camera's exposure, with physically true daylight (Daylight balance 0). "
                            "Saved with the project."}});
    p.physicalRows = {b.row("ISO", "", &s[w::physicalIso], 1, 409600, 1),
                      b.row("Shutter speed", " 1/s", &s[w::physicalShutter], 0.001f, 100000, 1),
                      b.row("f-number (exposure)", "", &s[w::physicalFNumber], 0.5f, 128, 0.1f)};
    const CameraState* camera = host().camera ? host().camera() : nullptr;
    // Without a camera the row starts at 0, and an edit then has nowhere to go.
    p.roll = camera ? camera->roll * kDegrees : 0;
    p.rollRow = b.row("Camera roll", " deg", &p.roll, -180, 180, 0.1f);
    p.dofRow = b.buttons({{152, "[ ] Depth of field"}, {408, "\u2699", 32, true, "Depth of field details"}});
    p.dofRows = {b.row("f-number (depth of field)", "", &s[w::dofFStop], 0.5f, 64, 0.1f),
                 b.row("Focus distance", " m", &s[w::dofFocusDistance], 0.05f, 10000, 0.05f),
                 b.row("Blades (0 = round)", "", &s[w::dofBlades], 0, 16, 1, true),
                 b.row("Blade rotation", " deg", &s[w::dofRotation], -180, 180, 1)};
    // The two focus buttons join the number rows in dofRows, so they are hidden and disabled
    // together with them. The pick button is also kept by itself because its text changes while a
    // pick is armed.
    p.dofRows.push_back(b.button(153, "Focus at orbit pivot"));
    p.focusPickButton = b.button(154, "Pick focus point (T)");
    p.dofRows.push_back(p.focusPickButton);
    p.tiltRow = b.buttons({{171, "[ ] Automatic vertical tilt correction"}});
    // The handles of these two rows are not kept: they edit the settings directly and nothing
    // later hides, disables or relabels them one by one.
    b.row("Vertical tilt amount", "", &s[w::autoVertical], 0, 1, 0.01f);
    b.row("Horizontal tilt", " deg", &s[w::horizontalTilt], -60, 60, 0.1f);
    p.clippingRow = b.buttons({{406, "[ ] Camera clipping"}, {407, "\u2699", 32, true, "Near / far clipping planes"}});
    p.projectClippingRow = b.buttons({{4800, "[x] Apply clipping planes (all cameras)", 0, true,
                                       "Off: no camera hides near or far geometry. The cameras keep their clipping "
                                       "values. Saved with the project."}});
    // The section plane code creates its own rows and passes them back through the callback, which
    // places them in this section between the clipping switches and the near and far rows.
    render_settings::buildSectionPlaneRows(b.window(), [&b](wl::WindowHandle row, int height) { b.attach(row, height); });
    p.clippingRows = {b.row("Near clip (0 = off)", " m", &s[w::clipNear], 0, 100000, 0.05f),
                      b.row("Far clip (0 = off)", " m", &s[w::clipFar], 0, 100000, 0.5f)};
    p.motionRow = b.buttons({{4100, "[ ] Motion blur", 0, true,
                              "Motion blur in Render animation (camera, objects, deforming meshes)"},
                             {4101, "\u2699", 32, true, "Motion blur details"}});
    wl::WindowHandle exposure = b.row("Exposure time", " s", &p.motion.exposure, 0.00001f, 1, 0.001f);
    setTooltip(exposure, "Shutter open time in seconds (1/60 s = 180\u00B0 at 30 fps). The key button animates it.");
    p.shutterButton = b.button(4102, "[ ] Use camera shutter speed");
    wl::WindowHandle centre = b.row("Interval center", " fr", &p.motion.intervalCenter, -1, 1, 0.05f);
    setTooltip(centre, "Center of the shutter interval relative to the frame (0 = centered, -0.5 = ends on the frame)");
    wl::WindowHandle keys = b.row("Motion keys (0 = auto)", "", &p.motion.steps, 0, 64, 1, true);
    setTooltip(keys, "Camera / object positions sampled across the shutter for curved paths (auto: 8 per frame of shutter)");
    // The exposure row must stay first: refreshMotionBlurControls disables element 0 while the
    // camera's shutter speed is in use.
    p.motionRows = {exposure, p.shutterButton, centre, keys};
    b.buttons({{409, "Vignetting is in Color correction  \u2699", 0, true, "Opens Color correction > Lens effects"}});
}

void buildLensShift(Builder& b, LightingSettings& s) {
    b.row("Lens shift X", "", &s[w::lensShiftX], -2, 2, 0.01f);
    b.row("Lens shift Y", "", &s[w::lensShiftY], -2, 2, 0.01f);
    b.button(176, "Reset lens");
}

void buildNavigation(Builder& b, CameraOptionsPanel& p) {
    // Clamped to the range of the row below. A navigation speed of 800 is shown as 500, and the
    // speed itself changes only when the row is edited.
    p.flySpeed = std::clamp(navigation::navigationSpeed(), 0.05f, 500.0f);
    p.flyRow = b.row("Fly speed (WASD, Q/E)", " m/s", &p.flySpeed, 0.05f, 500, 0.1f);
    p.orbitButton = b.button(173, "[ ] Orbit around point under cursor");
    p.moveButton = b.button(174, "[ ] Move in camera direction");
    b.button(175, "Frame selection (F, Z)");
    b.button(2706, "Frame scene (Shift+F)");
    p.walkButton = b.button(1705, "[ ] Walk mode (C): collision, gravity",
                            "Walk on the floors at eye height: walls and furniture block, stairs and ramps are climbed, "
                            "gravity. E jump, Q crouch.");
    p.walkEyeHeight = walkEyeHeightFromText(storage::readViewerSetting("walkEyeHeight", "1.65"));
    p.eyeRow = b.row("Walk eye height", " m", &p.walkEyeHeight, 0.3f, 3, 0.05f);
}

}  // namespace

CameraOptionsPanel& cameraOptionsPanel() { return g_panel; }
ExposureMemory& exposureMemory() { return g_exposure; }
ClippingMemory& clippingMemory() { return g_clipping; }
bool exposureModeIsNone() { return g_exposure.none; }

// While the panel exists its field is the newest value, since an edit reaches the saved setting
// only at the next label refresh. Before that the saved text is parsed, with 1.65 as the default.
float walkEyeHeight() {
    if (g_panel.panel) return g_panel.walkEyeHeight;
    return walkEyeHeightFromText(storage::readViewerSetting("walkEyeHeight", "1.65"));
}

// Replaces any earlier panel. If the shell window or the live settings are not there yet it
// returns before touching anything, so an existing panel stays as it was.
void buildCameraOptionsPanel() {
    const wl::WindowHandle shell = host().shellWindow ? host().shellWindow() : 0;
    LightingSettings* s = live();
    if (!shell || !s) return;
    // Constructed before the old panel is dropped: if the construction throws, g_panel still holds
    // the previous one.
    auto fresh = std::make_unique<RolloutPanel>(shell);
    forgetCameraOptionsPanel();
    CameraOptionsPanel& p = g_panel;
    p.panel = std::move(fresh);
    p.focalLengthMode = p.dofDetails = p.clippingDetails = false;
    g_exposure.none = false;
    // A negative height means that no height has been seen since the build, which keeps the first
    // refresh from saving the value just loaded.
    p.lastWrittenEyeHeight = -1;
    // The copies must be filled before the visibility refresh at the end of this function, because
    // that refresh writes them back into the motion blur record.
    if (const MotionBlurSettings* blur = host().motionBlur ? host().motionBlur() : nullptr)
        p.motion = {static_cast<float>(blur->exposure), static_cast<float>(blur->intervalCenter),
                    static_cast<float>(blur->steps)};
    {
        Builder b(*p.panel, p.panel->addSection("Current camera options", true));
        buildCurrentCamera(b, *s, p);
    }
    {
        Builder b(*p.panel, p.panel->addSection("Lens shift", false));
        buildLensShift(b, *s);
    }
    {
        Builder b(*p.panel, p.panel->addSection("Navigation", false));
        buildNavigation(b, p);
    }
    // This button is not attached to a panel section. It is placed by layoutCameraOptionsPanel and
    // destroyed explicitly on teardown.
    p.speedButton = createChildControl("BUTTON", "", 0, 0, 75, 38, 25, 1700);
    setTooltip(p.speedButton, "Navigation speed and walk mode: WASD / arrow keys, Q / E (Shift x4, Ctrl x1/4; mouse "
                              "wheel while moving); C walk mode");
    // Lets other holders of the shared focal length state update this row: they change shown and
    // call the hook. It works on g_panel without captures, and teardown clears it.
    navigation::focalLengthRow().repaint = [] {
        g_panel.focalLength = navigation::focalLengthRow().shown;
        repaint(g_panel.focalRow);
    };
    walkModeButtonText();
    refreshCameraOptionVisibility();
}

// The order matters. The borrowed field-of-view row moves out first, because child windows are
// destroyed along with their parent; the assignment of an empty CameraOptionsPanel comes last,
// since it releases the RolloutPanel and zeroes all handles. It can be called with no panel built.
void forgetCameraOptionsPanel() {
    CameraOptionsPanel& p = g_panel;
    if (p.panel) {
        // The shared field-of-view row goes back to the shell window, out of sight.
        if (wl::WindowHandle fov = host().fieldOfViewRow ? host().fieldOfViewRow() : 0;
            fov && wl::getParent(fov) == p.panel->window && host().shellWindow) {
            wl::setParent(fov, host().shellWindow());
            wl::setWindowPos(fov, -10000, -10000, 0, 0,
                             wl::SWP_NOSIZE | wl::SWP_NOZORDER | wl::SWP_NOACTIVATE | wl::SWP_HIDEWINDOW);
        }
    }
    if (p.speedButton && wl::isWindow(p.speedButton)) wl::destroyWindow(p.speedButton);
    render_settings::forgetSectionPlaneRows();
    navigation::focalLengthRow().repaint = nullptr;
    // The motion blur copies survive the reset. refreshMotionBlurControls also runs without a
    // panel and writes them into the record, so default values here would replace the user's
    // exposure, center and steps.
    const MotionBlurMirrors motion = p.motion;
    p = CameraOptionsPanel{};
    p.motion = motion;
}

// Pending wins over on, so the button shows the preparation state until the collision data is
// ready, whatever walkOn reports.
void walkModeButtonText() {
    const bool pending = host().walkPending && host().walkPending();
    const bool on = host().walkOn && host().walkOn();
    setText(g_panel.walkButton, pending ? "[~] Walk mode (C): preparing collision..."
                                : on    ? "[x] Walk mode (C): collision, gravity"
                                        : "[ ] Walk mode (C): collision, gravity");
    repaint(g_panel.eyeRow);
}

void navigationSpeedChanged() {
    g_panel.flySpeed = navigation::navigationSpeed();
    repaint(g_panel.flyRow);
    repaint(g_panel.speedButton);
}

// Data flows from the panel's copies into the record here, not the other way. Code that replaces
// the record has to renew p.motion first, or this call puts the old numbers back. The enabled and
// useCameraShutter switches are read from the record for the labels.
void refreshMotionBlurControls() {
    CameraOptionsPanel& p = g_panel;
    MotionBlurSettings* blur = host().motionBlur ? host().motionBlur() : nullptr;
    if (!blur) return;
    writeBackMotionBlur(p.motion, *blur);
    setButtonRowText(p.motionRow, 4100, std::string(box(blur->enabled)) + "Motion blur");
    setButtonRowText(p.motionRow, 4101, detailsGlyph(p.motionDetails));
    if (p.shutterButton) {
        const LightingSettings* s = live();
        // The label needs a positive speed, so 125 stands in when there are no live settings or
        // the stored value is zero or less. The speed is rounded for display only: 59.94 reads as
        // 1/60 s.
        const float speed = s && (*s)[w::physicalShutter] > 0 ? (*s)[w::physicalShutter] : 125.0f;
        setText(p.shutterButton, std::string(box(blur->useCameraShutter)) + "Use camera shutter speed (1/" +
                                     std::to_string(std::lround(speed)) + " s)");
    }
    if (!p.motionRows.empty()) wl::enableWindow(p.motionRows[0], !blur->useCameraShutter);
    repaintAll(p.motionRows);
}

void applyMotionBlurSettings(const MotionBlurSettings& settings) {
    if (MotionBlurSettings* blur = host().motionBlur ? host().motionBlur() : nullptr) *blur = settings;
    // The copies are renewed before the refresh, whose write-back then stores the same numbers the
    // record has just received.
    g_panel.motion = {static_cast<float>(settings.exposure), static_cast<float>(settings.intervalCenter),
                      static_cast<float>(settings.steps)};
    refreshMotionBlurControls();
}

// Applies the details switches and the texts that depend on them, then lays the panel out once at
// the end. It runs after a build and as part of every label refresh that finds a panel and
// settings.
void refreshCameraOptionVisibility() {
    CameraOptionsPanel& p = g_panel;
    if (!p.panel) return;
    const LightingSettings* s = live();
    if (!s) return;
    showAll(p.motionRows, p.motionDetails);
    refreshMotionBlurControls();
    if (p.resolutionButton) {
        const std::optional<std::size_t> active = activeCard();
        setText(p.resolutionButton, resolutionButtonText(active ? savedCamera(*active) : nullptr));
    }
    resolution_block::refreshResolutionBlock();
    setText(p.lensButton, p.focalLengthMode ? "Lens mode: Focal length  \u25B8" : "Lens mode: Field of view  \u25B8");
    // The field-of-view and focal length rows are two views of one value, and exactly one of them
    // is shown, as focalLengthMode decides.
    if (wl::WindowHandle fov = host().fieldOfViewRow ? host().fieldOfViewRow() : 0)
        p.panel->setControlHidden(fov, p.focalLengthMode);
    p.panel->setControlHidden(p.focalRow, !p.focalLengthMode);
    showAll(p.dofRows, p.dofDetails);
    showAll(p.clippingRows, p.clippingDetails);
    // One plane is enough for the mark: near 0 with far 50 shows [x], and both at 0 show [ ].
    setButtonRowText(p.clippingRow, 406,
                     std::string(box((*s)[w::clipNear] > 0 || (*s)[w::clipFar] > 0)) + "Camera clipping");
    // With no hook to ask, clipping counts as applied.
    const bool applied = !host().clippingApplied || host().clippingApplied();
    setButtonRowText(p.projectClippingRow, 4800, std::string(box(applied)) + "Apply clipping planes (all cameras)");
    setButtonRowText(p.dofRow, 408, detailsGlyph(p.dofDetails));
    setButtonRowText(p.clippingRow, 407, detailsGlyph(p.clippingDetails));
    p.panel->layout();
}

// Brings the whole panel up to date from the live values. It also saves: the fly speed and a
// changed eye height are stored here, so an edit becomes persistent at the refresh that follows
// it.
void refreshCameraOptionsLabels() {
    CameraOptionsPanel& p = g_panel;
    LightingSettings* s = live();
    if (!p.panel || !s) return;
    {
        // Persist the fly speed (not while the popup's slider is dragged) and the walk eye
        // height (never on the first refresh after a build).
        const StateSwitchStepGuard step("labels.camera.persist");
        if (!navigation::speedSliderDragging()) navigation::writeNavigationSpeedFactor();
        // Traced from a build with 1.65: the first refresh finds -1, skips the write and records
        // 1.65. After an edit to 1.80 the next refresh writes once and records 1.80, and later
        // ones do nothing.
        if (p.walkEyeHeight != p.lastWrittenEyeHeight) {
            if (p.lastWrittenEyeHeight >= 0)
                storage::writeViewerSetting("walkEyeHeight", walkEyeHeightText(p.walkEyeHeight));
            p.lastWrittenEyeHeight = p.walkEyeHeight;
        }
    }
    walkModeButtonText();
    const CameraState* camera = host().camera ? host().camera() : nullptr;
    // The camera is the authority for the roll. An edit in the row must reach it through
    // onCameraOptionsRowChanged before the next refresh, or it is overwritten here.
    if (camera) {
        p.roll = camera->roll * kDegrees;
        repaint(p.rollRow);
    }
    const float focal = navigation::focalLengthMm((*s)[w::fieldOfView]);
    // The tolerance absorbs rounding in the trip from focal length to field of view and back, so a
    // typed 35 does not turn into 35.00001.
    if (std::fabs(focal - p.focalLength) > 0.0001f) {
        p.focalLength = focal;
        navigation::focalLengthRow().shown = focal;
        repaint(p.focalRow);
    }
    // Switches in the lighting settings are stored as floats, and 0.5 is the dividing line between
    // off and on.
    const bool dofOn = (*s)[w::dofEnabled] >= 0.5f;
    setButtonRowText(p.dofRow, 152, std::string(box(dofOn)) + "Depth of field");
    setText(p.focusPickButton, navState().focusPickArmed ? "Pick focus: Ctrl+click the viewport..." : "Pick focus point (T)");
    enableAll(p.dofRows, dofOn);
    const bool autoExposure = flag(host().autoExposure);
    if (physicalCameraExposureEv(*s, autoExposure) && host().repaintExposureRows) host().repaintExposureRows();
    // The mode without exposure holds only while the exposure value is 0. Any other value ends it,
    // and this has to happen before the mode text below is made.
    if (g_exposure.none && (*s)[w::exposure] != 0) g_exposure.none = false;
    setText(p.exposureButton, exposureModeText(g_exposure, *s, autoExposure));
    const bool hostInUse = flag(host().useHostExposure);
    const std::optional<float> hostEv = host().hostExposure ? host().hostExposure() : std::nullopt;
    setText(p.readout, exposureReadoutText(*s, autoExposure, hostInUse, hostEv));
    setButtonRowText(p.hostRow, 6800, std::string(box(hostInUse)) + "Use exposure from host camera");
    const bool physical = (*s)[w::exposureMode] >= 0.5f;
    // Physical rows are visible whenever the mode is physical, but greyed out while automatic
    // exposure is on, so the values can still be read.
    enableAll(p.physicalRows, physical && !autoExposure);
    showAll(p.physicalRows, physical);
    setText(p.typeButton, cameraTypeText(*s));
    repaintAll(p.stereoRows);
    showAll(p.stereoRows, stereoRowsShown(*s));
    const bool ortho = (*s)[w::cameraProjection] >= 0.5f;
    wl::enableWindow(p.orthoRow, ortho);
    p.panel->setControlHidden(p.orthoRow, !ortho);
    {
        const StateSwitchStepGuard step("labels.camera.options");
        refreshCameraOptionVisibility();
    }
    setButtonRowText(p.tiltRow, 171, std::string(box((*s)[w::autoVertical] > 0)) + "Auto vertical tilt (2-point)");
    setText(p.orbitButton, std::string(box(flag(host().orbitAroundCursor))) + "Orbit around point under cursor");
    setText(p.moveButton, std::string(box(flag(host().moveInViewDirection))) + "Move in camera direction");
    if (p.panel->window) wl::invalidateRect(p.panel->window, nullptr, false);
    refreshCameraLookLabel();
}

void layoutCameraOptionsPanel(int width, int height, bool highQualityPage) {
    CameraOptionsPanel& p = g_panel;
    if (!p.panel) return;
    const bool shown = !highQualityPage && (!host().panelShown || host().panelShown());
    // Coordinates are unscaled here. The height follows the window between 50 and 386: a window
    // height of 600 gives 386, 400 gives 269, and 150 gives 50.
    p.panel->move(0, 105, 331, std::max(50, std::min(386, height - 131)));
    if (wl::isWindowVisible(p.panel->window) != shown) p.panel->show(shown);
    if (p.speedButton) {
        const float scale = uiScale(host().shellWindow ? host().shellWindow() : 0);
        // Placed to the left of the 331-wide side column. Scaling is done by hand for this button:
        // width 1600 gives x = 1157, which at a scale of 1.25 becomes pixel 1446.
        const float x = static_cast<float>(width - 331 - 112);
        wl::setWindowPos(p.speedButton, static_cast<int>(std::lround(x * scale)), static_cast<int>(std::lround(75 * scale)),
                         static_cast<int>(std::lround(38 * scale)), static_cast<int>(std::lround(25 * scale)),
                         wl::SWP_NOZORDER | wl::SWP_NOACTIVATE);
        // Only the page decides here. Unlike the panel, the button stays up when panelShown
        // reports false.
        wl::showWindow(p.speedButton, highQualityPage ? wl::SW_HIDE : wl::SW_SHOW);
    }
}

// Only rows that edit a copy need a branch; rows bound to the live settings have already changed
// them. The eye height row has none either, because walkEyeHeight() reads its field directly.
void onCameraOptionsRowChanged(wl::WindowHandle row) {
    CameraOptionsPanel& p = g_panel;
    if (!row || !p.panel) return;
    LightingSettings* s = live();
    if (row == p.rollRow) {
        // Degrees back to radians, the inverse of kDegrees: 90 is stored as about 1.5708.
        if (CameraState* camera = host().camera ? host().camera() : nullptr) camera->roll = p.roll * 0.017453292f;
    } else if (row == p.focalRow && s) {
        (*s)[w::fieldOfView] = fieldOfViewForFocalLength(p.focalLength);
        navigation::focalLengthRow().shown = p.focalLength;
        if (wl::WindowHandle fov = host().fieldOfViewRow ? host().fieldOfViewRow() : 0) repaint(fov);
    } else if (row == p.flyRow) {
        navigation::setNavigationSpeed(p.flySpeed);
    } else if (std::find(p.motionRows.begin(), p.motionRows.end(), row) != p.motionRows.end()) {
        refreshMotionBlurControls();
    }
}

// The assignment has to lie between the begin and end calls to stay out of the undo history. The
// settings are checked before the pair opens, so no path leaves it unclosed.
void setFieldOfViewUnrecorded(float degrees) {
    LightingSettings* s = live();
    if (!s) return;
    beginUnrecordedChange();
    (*s)[w::fieldOfView] = degrees;
    endUnrecordedChange();
    if (wl::WindowHandle fov = host().fieldOfViewRow ? host().fieldOfViewRow() : 0) repaint(fov);
    const float focal = navigation::focalLengthMm(degrees);
    if (std::fabs(focal - g_panel.focalLength) > 0.0001f) {
        g_panel.focalLength = focal;
        navigation::focalLengthRow().shown = focal;
        repaint(g_panel.focalRow);
    }
}

bool paintNavigationSpeedButton(const wl::DrawItemStruct& item) {
    if (!g_panel.speedButton || item.hwndItem != g_panel.speedButton || !item.hDC) return false;
    const float s = uiScale(item.hwndItem);
    // Lengths are rounded to whole pixels to keep edges crisp: at a scale of 1.25 the 16-unit
    // glyph becomes 20 pixels and its 5-unit margin 6.
    auto n = [](float v) { return static_cast<float>(std::lround(v)); };
    const bool open = host().speedPopupOpen && host().speedPopupOpen();
    const wl::Rect r = item.rcItem;
    // An open popup takes precedence over the pressed look.
    wl::Colour fill = open ? wl::rgb(74, 54, 34) : (item.itemState & wl::ODS_SELECTED) ? wl::rgb(59, 59, 59) : wl::rgb(39, 39, 39);
    wl::Colour glyph = open ? wl::rgb(255, 184, 105) : wl::rgb(255, 255, 255);
    item.hDC->fillRect(r, fill);
    wl::Graphics g(*item.hDC);
    g.setAntialias(true);
    const float size = n(16 * s);
    navigation::drawPersonGlyph(g, static_cast<float>(r.left) + n(5 * s), (r.top + r.bottom - size) / 2.0f, size, glyph);
    // The small down arrow, measured from the right edge. At scale 1 in a 38-wide button its
    // points lie at x = 26, 29 and 32, with the middle one 3 pixels lower.
    const float d = n(3 * s), cx = static_cast<float>(r.right) - n(9 * s);
    const float cy = static_cast<float>((r.top + r.bottom) / 2);
    wl::GPen pen;
    pen.argb = 0xFFABABAB;
    pen.width = std::max(1.0f, n(s));
    pen.roundCaps = true;
    g.drawLines(pen, {{cx - d, cy - d / 2}, {cx, cy + d / 2}, {cx + d, cy - d / 2}}, false);
    return true;
}


}  // namespace cameras

// Created on the first call, so it does not depend on the initialization order of other globals.
// The reference is mutable: whoever owns the application fills in the hooks through it.
CameraOptionsHost& cameras::cameraOptionsHost() {
    static CameraOptionsHost h;
    return h;
}
