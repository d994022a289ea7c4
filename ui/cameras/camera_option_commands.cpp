/*
 * Carries out the panel's commands: cameraOptionCommand fetches the live settings, picks a case by
 * id, and either edits a settings word in place, calls a host callable, or hands over to a helper
 * that opens a menu or does several steps. Host callables may be empty and their pointers null, so
 * they are tested before use. Exposure and clipping switches also use memories kept outside the
 * settings, so that a value switched off can come back. The helpers set the status line and write
 * a log line where the change is more than a plain toggle.
 */
#include "ui/cameras/camera_option_commands.h"

#include <cmath>
#include <string>

#include "app/process/log_stream.h"
#include "ui/cameras/camera_look_commands.h"
#include "ui/cameras/camera_options_host.h"
#include "ui/cameras/camera_options_panel.h"
#include "ui/cameras/camera_resolution.h"
#include "ui/cameras/output_size.h"
#include "ui/cameras/saved_cameras.h"
#include "ui/cameras/saved_views_import.h"
#include "app/records/render_choices.h"
#include "ui/lighting/scene_kind.h"
#include "ui/navigation/navigation_host.h"
#include "ui/owner_buttons.h"
#include "ui/themed_menu.h"

namespace cameras {
namespace {

namespace w = lighting::word;

const CameraOptionsHost& host() { return cameraOptionsHost(); }
// Null both when the host gives no callable and when the callable finds no settings; callers need
// only the one test.
LightingSettings* live() { return host().lighting ? host().lighting() : nullptr; }
void setStatus(const std::string& text) {
    if (host().setStatus) host().setStatus(text);
}
// Takes the callable itself, so an empty callable and a null result both leave everything as it
// is.
void flip(const std::function<bool*()>& f) {
    if (bool* value = f ? f() : nullptr) *value = !*value;
}
wl::WindowHandle owner() { return host().shellWindow ? host().shellWindow() : 0; }
void repaintExposure() {
    if (host().repaintExposureRows) host().repaintExposureRows();
}

// Shows the projection, panorama and stereo choices in one menu and applies the pick to the
// settings words. The item ids carry the value: 1 and 2 are the flat projections, 10 + mode the
// panoramas, 20 + layout the stereo layouts, and 30 the output size. A result that matches none of
// these changes nothing.
void cameraTypeMenu(LightingSettings& s) {
    const CameraOptionsPanel& p = cameraOptionsPanel();
    const int panorama = projectionMode(s), stereo = panoramaStereoMode(s);
    // The projection word is a float used as a switch, split at 0.5 here as in the rules.
    const bool ortho = s[w::cameraProjection] >= 0.5f;
    const wl::MenuHandle menu = wl::createPopupMenu();
    auto item = [&](std::uint32_t id, const char* text, bool checked, bool greyed) {
        wl::appendMenu(menu, wl::MF_STRING | (checked ? wl::MF_CHECKED : 0) | (greyed ? wl::MF_GRAYED : 0), id, text);
    };
    item(1, "Perspective", panorama == 0 && !ortho, false);
    // A panorama outranks the orthographic word, so neither flat item is checked while a panorama
    // mode is set.
    item(2, "Orthographic", panorama == 0 && ortho, false);
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    const char* panoramas[] = {"Spherical 360 (equirectangular 2:1)", "Cube 6x1 (V-Ray order)", "Cube 6x1 (Pano2VR order)",
                               "Cube 6x1 (krpano order)", "VR180 (180 \u00D7 180)"};
    // Modes count from 1 but the array from 0: mode 3 gets id 13 and the text at index 2. The
    // order of the texts must follow the mode numbers.
    for (int m = 1; m <= 5; ++m) item(10 + m, panoramas[m - 1], panorama == m, false);
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    const char* layouts[] = {"Mono", "Stereo side-by-side (left eye left)", "Stereo top-bottom (left eye top)"};
    // Stereo layouts apply to panoramas only: with a flat projection they are greyed and none is
    // checked.
    for (int l = 0; l <= 2; ++l) item(20 + l, layouts[l], panorama != 0 && stereo == l, panorama == 0);
    wl::appendMenu(menu, wl::MF_SEPARATOR, 0, "");
    item(30, "Set panoramic output size for this camera", false, panorama == 0);
    // Without a type button the rectangle stays zero and the menu is asked for at 0, 0.
    wl::Rect at{};
    if (p.typeButton) wl::getWindowRect(p.typeButton, at);
    const std::uint32_t chosen = themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, at.left, at.bottom, 0, owner());
    wl::destroyMenu(menu);
    if (chosen == 1 || chosen == 2) {
        // Both panorama words are cleared together, so a panorama chosen later starts in mono.
        s[w::panoramaMode] = 0;
        s[w::stereoLayout] = 0;
        s[w::cameraProjection] = chosen == 2 ? 1.0f : 0.0f;
        const CameraState* camera = host().camera ? host().camera() : nullptr;
        // A width is derived only when none is set, so a width the user chose survives switching
        // to perspective and back. The negated comparison also catches NaN.
        if (chosen == 2 && !(s[w::orthoWidth] > 0) && camera)
            s[w::orthoWidth] = orthographicWidthFor(camera->distance, s[w::fieldOfView]);
    } else if (chosen >= 11 && chosen <= 15) {
        // Undoes the id offset: id 15 gives mode 5, VR180.
        s[w::panoramaMode] = static_cast<float>(chosen - 10);
        s[w::cameraProjection] = 0;
        if (s[w::dofEnabled] >= 0.5f) setStatus("Depth of field is off for panoramic cameras.");
        setStatus(std::string(panoramaShortName(static_cast<int>(chosen - 10))) +
                  ": the viewport shows the panorama (viewport denoiser off; OIDN works in final renders).");
    } else if (chosen >= 20 && chosen <= 22) {
        s[w::stereoLayout] = static_cast<float>(chosen - 20);
        if (chosen != 20) {
            // Eye distance and merge angles get a starting value only where the stored one is not
            // positive. Mono leaves them alone, so they are still there when stereo is chosen
            // again.
            if (!(s[w::stereoEyeDistance] > 0)) s[w::stereoEyeDistance] = 0.065f;
            if (!(s[w::stereoTopMerge] > 0)) s[w::stereoTopMerge] = 60;
            if (!(s[w::stereoBottomMerge] > 0)) s[w::stereoBottomMerge] = 60;
        }
    } else if (chosen == 30) {
        const std::optional<std::size_t> active = activeCard();
        // The output size is stored in the saved camera's own record, not in the live settings, so
        // there must be an active card that still resolves to a camera.
        CameraBookmark* camera = active ? savedCamera(*active) : nullptr;
        if (!camera) {
            setStatus("Click a camera card first: the output size belongs to the active camera.");
            return;
        }
        const int mode = projectionMode(s), layout = panoramaStereoMode(s);
        const auto [width, height] = panoramicOutputFor(mode, layout);
        camera->outputWidth = width;
        camera->outputHeight = height;
        // The record was edited in place, so the owner of the cameras is told only after both
        // width and height are written.
        if (const SavedCamerasBinding& b = savedCamerasBinding(); b.camerasChanged) b.camerasChanged();
        setStatus(camera->name + ": output " + std::to_string(width) + " \u00D7 " + std::to_string(height) + " (" +
                  panoramaShortName(mode) + ", " + stereoShortName(layout) + ").");
        log_stream::Line("CAMERA SIZE")
            .text("camera", camera->name)
            .field("width", width)
            .field("height", height)
            .write();
    }
}

// Lets the user pick the exposure mode and hands the transition to chooseExposureMode. A cancelled
// menu or the mode already in force returns 2, so the shell does no refresh.
int exposureModeMenu(LightingSettings& s) {
    const bool autoExposure = host().autoExposure && host().autoExposure() && *host().autoExposure();
    const ExposureMode current = currentExposureMode(exposureMemory(), s);
    // The entries stand in the order of the ExposureMode values, which lets the enum and the menu
    // index be cast into each other. Reordering one needs the other to follow.
    const int chosen = showPopupChoices(owner(), cameraOptionsPanel().exposureButton,
                                        {"Value (EV)", "Physical", "None (0 EV)"}, static_cast<int>(current), 0);
    if (chosen < 0 || chosen > 2) return 2;
    if (!chooseExposureMode(exposureMemory(), s, static_cast<ExposureMode>(chosen), autoExposure)) return 2;
    repaintExposure();
    return 1;
}

// Flips the use of the host camera's exposure and rewrites exposure and daylight balance to match.
// There are two results: a finite host value is taken over, or the reference exposure is set,
// which happens both when switching off and when the host sends nothing usable.
void hostExposureSwitch(LightingSettings& s) {
    bool* use = host().useHostExposure ? host().useHostExposure() : nullptr;
    if (!use) return;
    *use = !*use;
    // Leaves None and Physical mode first, since the value written below is meant to be read in
    // Value mode. The exposure parked by None is not brought back here.
    exposureMemory().none = false;
    s[w::exposureMode] = 0;
    // Auto exposure would compete with the host's value, so it goes off when the host switch goes
    // on. Switching the host off does not turn it on again.
    if (*use)
        if (bool* autoExposure = host().autoExposure ? host().autoExposure() : nullptr) *autoExposure = false;
    const std::optional<float> hostEv = host().hostExposure ? host().hostExposure() : std::nullopt;
    const bool fromHost = *use && hostEv && std::isfinite(*hostEv);
    if (fromHost) {
        // Limited to -16..16 EV: a host value of 20 is stored as 16. exposureReadoutText applies
        // the same limit before comparing, so it still recognises the value as the host's.
        s[w::exposure] = std::clamp(*hostEv, -16.0f, 16.0f);
        s[w::daylightBalance] = 0;
    } else {
        const bool* interior = host().interiorScene ? host().interiorScene() : nullptr;
        s[w::exposure] = kReferenceExposure;
        // The default balance depends on the kind of scene; with no interior flag available the
        // scene counts as not interior.
        s[w::daylightBalance] = environment_tab::daylightBalanceEv(s, interior && *interior);
    }
    setStatus(!*use    ? "Exposure: reference (EV100 8.5). Daylight balance back to its default; lamps keep their values."
              : fromHost ? "Exposure from the host camera; Daylight balance 0 (physically true daylight)."
                         : "The host camera sends no exposure (a perspective view or exposure off): the reference exposure "
                           "stays.");
    log_stream::Line("EXPOSURE HOST SWITCH")
        .field("on", *use ? 1 : 0)
        .field("exposure", log_stream::formatDefault(s[w::exposure]))
        .field("balance", log_stream::formatDefault(s[w::daylightBalance]))
        .write();
    repaintExposure();
}

// Switches clipping for the whole project. The settings are const here: near and far are only
// logged, and each camera's values outlast the switch. With no clippingApplied callable the old
// state counts as off.
void projectClipping(const LightingSettings& s) {
    const bool on = !(host().clippingApplied && host().clippingApplied());
    if (host().setClippingApplied) host().setClippingApplied(on);
    log_stream::Line("CAMERA CLIPPING")
        .field("project", on ? 1 : 0)
        .field("near", log_stream::formatDefault(s[w::clipNear]))
        .field("far", log_stream::formatDefault(s[w::clipFar]))
        .write();
    setStatus(on ? "Clipping planes applied: cameras with near / far clipping hide geometry outside them."
                 : "Clipping planes off for this project: every camera shows all geometry (the cameras keep their values).");
    // Comes after the switch has been set, so the refresh sees the new state.
    refreshCameraOptionVisibility();
}

void motionBlurSwitch(const LightingSettings& s) {
    MotionBlurSettings* blur = host().motionBlur ? host().motionBlur() : nullptr;
    if (!blur) return;
    // Values still held in the panel's rows go into the record first; otherwise the shutter
    // computed below, and the time shown in the status, could come from older numbers.
    writeBackMotionBlur(cameraOptionsPanel().motion, *blur);
    blur->enabled = !blur->enabled;
    const double seconds = motionBlurShutterSeconds(*blur, s);
    if (blur->enabled) {
        // Switching on unfolds the detail rows; switching off leaves them as they are.
        cameraOptionsPanel().motionDetails = true;
        // Shown as a fraction: 0.008 s reads 1/125 s. The division is sound because
        // motionBlurShutterSeconds never returns less than 0.00001.
        setStatus("Motion blur on: Render animation traces camera, object and deforming-mesh motion over a 1/" +
                  std::to_string(std::lround(1.0 / seconds)) + " s shutter. The viewport stays sharp.");
    } else {
        setStatus("Motion blur off.");
    }
    log_stream::Line("MOTION BLUR UI")
        .field("enabled", blur->enabled ? 1 : 0)
        .field("exposure", log_stream::formatDefault(seconds))
        .write();
}

}  // namespace

// Dispatches one command id. Without live settings it declines every id, even those that would not
// touch the settings. For ids shared with other handlers the parameter decides whether the command
// belongs here.
int cameraOptionCommand(int id, std::intptr_t parameter) {
    LightingSettings* s = live();
    if (!s) return 0;
    CameraOptionsPanel& p = cameraOptionsPanel();
    switch (id) {
        case 152: (*s)[w::dofEnabled] = (*s)[w::dofEnabled] >= 0.5f ? 0.0f : 1.0f; return 1;
        case 153:
            // Focuses at the camera's current distance, kept within 0.05..10000. Without a camera
            // the focus stays, yet the command counts as handled.
            if (const CameraState* camera = host().camera ? host().camera() : nullptr)
                (*s)[w::dofFocusDistance] = std::clamp(camera->distance, 0.05f, 10000.0f);
            return 1;
        case 170: cameraTypeMenu(*s); return 1;
        case 171: (*s)[w::autoVertical] = (*s)[w::autoVertical] > 0 ? 0.0f : 1.0f; return 1;
        case 172: return exposureModeMenu(*s);
        case 173: flip(host().orbitAroundCursor); return 1;
        case 174: flip(host().moveInViewDirection); return 1;
        case 175:
            if (host().frameSelection) host().frameSelection();
            return 1;
        case 176: {
            const LightingSettings defaults;
            // Copies just these ten words from freshly constructed settings; other words keep
            // their values. They are raw indices, so a change of the word layout must be carried
            // over here.
            for (int word : {52, 53, 54, 55, 56, 57, 58, 103, 104, 259}) (*s)[word] = defaults[word];
            return 1;
        }
        case 177:
        case 7041:
            if (const std::string text = showResolutionPresetMenu(activeCard(), p.resolutionButton); !text.empty())
                setStatus(text);
            return 1;
        case 405: {
            const int chosen = showPopupChoices(owner(), p.lensButton, {"Field of view", "Focal length"},
                                                p.focalLengthMode ? 1 : 0, 0);
            // A cancelled menu gives a negative index. Picking the mode already shown is treated
            // the same way: nothing changes and no refresh is asked for.
            if (chosen < 0 || (chosen == 1) == p.focalLengthMode) return 2;
            p.focalLengthMode = chosen == 1;
            return 1;
        }
        case 409:
            if (host().showLensEffects) host().showLensEffects();
            setStatus("Vignetting is in Color correction > Lens effects.");
            return 1;
        case 406:
            // Details unfold only when clipping turned on; turning it off does not fold them.
            if (toggleCameraClipping(clippingMemory(), *s)) p.clippingDetails = true;
            return 1;
        case 407: p.clippingDetails = !p.clippingDetails; return 1;
        case 408: p.dofDetails = !p.dofDetails; return 1;
        case 932:
            if (const std::string text = editCameraResolution(activeCard(), owner()); !text.empty()) setStatus(text);
            return 1;
        case 1700:
            // The Render settings tab's Quality preset button carries the same id: only the
            // speed button's own click is the camera panel's.
            if (!p.speedButton || parameter != static_cast<std::intptr_t>(p.speedButton)) return 0;
            if (host().openSpeedPopup) host().openSpeedPopup(p.speedButton);
            return 2;
        case 1705:
            // Pending counts as on, so a second click while walk mode is still being prepared
            // calls it off instead of asking for it again.
            if (host().setWalkMode)
                host().setWalkMode(!((host().walkOn && host().walkOn()) || (host().walkPending && host().walkPending())));
            return 1;
        case 4100: motionBlurSwitch(*s); return 1;
        case 4101: p.motionDetails = !p.motionDetails; return 1;
        case 4102:
            if (MotionBlurSettings* blur = host().motionBlur ? host().motionBlur() : nullptr)
                blur->useCameraShutter = !blur->useCameraShutter;
            return 1;
        case 4210: {
            // The card's parameter is its index + 1; 0 stands for the active card.
            const std::optional<std::size_t> active = activeCard();
            // Parameter 3 means card index 2. Parameter 0 falls back to the active card, and to
            // -1, the host's "none", when no card is active.
            const std::ptrdiff_t camera = parameter != 0 ? static_cast<std::ptrdiff_t>(parameter) - 1
                                          : active           ? static_cast<std::ptrdiff_t>(*active)
                                                             : -1;
            if (host().sendCameraToHost) host().sendCameraToHost(camera);
            return 2;
        }
        case 4400:
        // Claimed without an action, so these ids do not reach the look commands below.
        case 4401: return 2;
        case 4800: projectClipping(*s); return 1;
        case 5820: importClientViews(); return 2;
        case 6800: hostExposureSwitch(*s); return 1;
        case 7040:
        case 7042:
        case 7043:
        // The host's own result code is passed on; with no callable the command ends here as
        // handled.
        case 7045: return host().resolutionBlockCommand ? host().resolutionBlockCommand(id, parameter) : 2;
        // Look commands come last, so an id listed above is never offered to them.
        default: return handleCameraLookCommand(id, parameter);
    }
}

}  // namespace cameras
