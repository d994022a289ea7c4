/*
 * Keeps the one live section plane, edits it through four panel rows and converts it to and from
 * the project's record. Commands change the live state and then refresh the row texts, while the
 * offset row works on the live offset directly. Capturing folds axis, flip and offset into a plain
 * origin and normal; applying rebuilds a live plane from those. Switching the plane or choosing
 * another axis first places it at the camera's target if it has no place yet.
 */
#include "ui/render/section_plane.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/process/log_stream.h"
#include "app/records/camera_basis.h"
#include "platform/wl/window_manager.h"
#include "ui/colour_picker.h"
#include "ui/numeric_row.h"
#include "ui/owner_buttons.h"
#include "ui/render/render_settings_host.h"
#include "ui/render/settings_panel_rows.h"

namespace render_settings {
namespace {

// The handles are 0 while no rows are built. The custom colours belong to the colour dialog and
// outlive the rows.
struct Rows {
    wl::WindowHandle toggleRow = 0, axisRow = 0, offsetRow = 0, placeRow = 0;
    std::array<wl::Colour, 16> customColours{};
};
Rows& rows() {
    static Rows r;
    return r;
}

wl::WindowHandle rowButton(wl::WindowHandle row, int id) { return exists(row) ? getDialogItem(row, id) : 0; }

// The direction from the camera's target toward its eye; none without a live camera.
bool viewNormal(Vec3d& normal, Vec3d& target) {
    const CameraState* camera = host().camera ? host().camera() : nullptr;
    if (!camera) return false;
    target = {camera->focus.x, camera->focus.y, camera->focus.z};
    // The normal has to point from the target back to the eye, so an explicit forward vector is
    // negated; the basis built from angles already has a back vector.
    if (camera->explicitView) {
        normal = {-camera->forward.x, -camera->forward.y, -camera->forward.z};
    } else {
        const CameraBasis basis = cameraBasisFromAngles(camera->azimuth, camera->elevation, camera->roll);
        normal = {basis.back.x, basis.back.y, basis.back.z};
    }
    return true;
}

// Placing again would overwrite the origin and set the offset to 0, so a plane that already has a
// place is left alone.
void placeIfNotPlaced() {
    if (!liveSectionPlane().placed) placeSectionPlaneAtViewCenter();
}

}  // namespace

// The offset row holds a pointer to this object's offset, so the object must stay at one address.
// Code that resets the plane assigns into it and never replaces it.
LiveSectionPlane& liveSectionPlane() {
    static LiveSectionPlane plane;
    return plane;
}

SectionPlane captureSectionPlane() {
    const LiveSectionPlane& live = liveSectionPlane();
    SectionPlane record;
    if (!live.placed) return record;
    record.present = true;
    record.enabled = live.enabled;
    record.name = kSectionPlaneName;
    // Axes 0 to 2 ignore the stored normal; any other value uses it. Example: axis 1, flipped,
    // origin (0, 2, 0) and offset 0.5 give the normal (0, -1, 0) and the origin (0, 1.5, 0),
    // because the offset runs along the flipped normal.
    Vec3d n = live.axis == 0 ? Vec3d{1, 0, 0} : live.axis == 1 ? Vec3d{0, 1, 0} : live.axis == 2 ? Vec3d{0, 0, 1} : live.normal;
    if (live.flip) n = {-n.x, -n.y, -n.z};
    record.normal = n;
    const double offset = live.offset;
    record.origin = {live.origin.x + offset * n.x, live.origin.y + offset * n.y, live.origin.z + offset * n.z};
    record.color = live.capColor;
    return record;
}

// The round trip keeps the plane but not its parts. The offset is already contained in the
// record's origin, so the live offset stays at its reset value, and a flipped view-direction plane
// comes back with the flip worked into its normal.
void applySectionPlane(const SectionPlane& record) {
    LiveSectionPlane& live = liveSectionPlane();
    live = LiveSectionPlane{};
    if (record.present) {
        live.placed = true;
        live.enabled = record.enabled;
        live.capColor = record.color;
        live.origin = record.origin;
        const Vec3d n = record.normal;
        const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        // A normal of almost no length has no direction and cannot be divided by its length, so
        // the reset normal stays.
        if (length > 1e-9) live.normal = {n.x / length, n.y / length, n.z / length};
        // An axis plane comes back as its axis and flip. Without a record the plane keeps its
        // reset state (view direction, not flipped): the reset normal (0, -1, 0) is no choice.
        const double components[3] = {live.normal.x, live.normal.y, live.normal.z};
        // The vector has unit length, so at most one component can be this close to 1 or -1. (0,
        // 0, -1) becomes axis 2 with flip on.
        for (int i = 0; i < 3; ++i)
            if (std::fabs(std::fabs(components[i]) - 1.0) <= 1e-6) {
                live.axis = i;
                live.flip = components[i] < 0;
            }
    }
    refreshSectionPlaneRows();
}

// Axis and flip are kept. Without a camera the origin is kept too, and only the normal falls back
// to a fixed direction.
void placeSectionPlaneAtViewCenter() {
    LiveSectionPlane& live = liveSectionPlane();
    Vec3d normal, target;
    if (viewNormal(normal, target)) {
        live.origin = target;
        live.normal = normal;
    } else {
        live.normal = {0, -1, 0};
    }
    live.offset = 0;
    live.placed = true;
}

int capChannelToDialog(double linear) {
    // A project may hold any number: out of range (or not a number) it is clamped, so it can
    // neither wrap to another colour nor turn into an undefined integer.
    const double c = std::isnan(linear) ? 0.0 : std::clamp(linear, 0.0, 1.0);
    // Linear values are stored, while the dialog works with gamma 2.2 bytes: 0.5 becomes 0.7297 *
    // 255 = 186.08, cut to 186. capChannelFromDialog goes the other way and gives about 0.4995 for
    // 186.
    return static_cast<int>(std::pow(c, 1.0 / 2.2) * 255.0) & 0xFF;
}

double capChannelFromDialog(int value) { return std::pow(std::clamp(value, 0, 255) / 255.0, 2.2); }

void buildSectionPlaneRows(wl::WindowHandle parent, const std::function<void(wl::WindowHandle, int)>& attach) {
    Rows& r = rows();
    LiveSectionPlane& live = liveSectionPlane();
    r.toggleRow = createButtonRow(parent, {{5700, "[ ] Section plane", 0, true,
                                            "Cut the scene with a Halcyte section plane (caps on cut solids). Saved with the project."}});
    attach(r.toggleRow, 32);
    r.axisRow = createButtonRow(parent, {{5701, "Cut along: view direction", 0}, {5702, "[ ] Flip", 90}});
    attach(r.axisRow, 32);
    const Host& h = host();
    r.offsetRow = createNumericRow(parent, h.uiFont ? h.uiFont() : 0, "Section offset", " m", &live.offset, -10000, 10000, 0.05f,
                                   true, false);
    attach(r.offsetRow, 50);
    r.placeRow = createButtonRow(parent, {{5703, "Place at view center", 0}, {5704, "Cap color...", 120}});
    attach(r.placeRow, 32);
    // The captions given above are placeholders; this puts the live state into them, which needs
    // the row handles stored first.
    refreshSectionPlaneRows();
}

void refreshSectionPlaneRows() {
    const Rows& r = rows();
    const LiveSectionPlane& live = liveSectionPlane();
    static const char* axes[4] = {"Cut along: X", "Cut along: Y", "Cut along: Z", "Cut along: view direction"};
    setText(rowButton(r.toggleRow, 5700), checkText(live.enabled, "Section plane"));
    setText(rowButton(r.axisRow, 5701), axes[std::clamp(live.axis, 0, 3)]);
    setText(rowButton(r.axisRow, 5702), checkText(live.flip, "Flip"));
    for (wl::WindowHandle w : {r.toggleRow, r.axisRow, r.offsetRow, r.placeRow})
        if (exists(w)) wl::invalidateRect(w, nullptr, true);
}

// Returns 0 for an id that is not handled here, 1 after a handled command that refreshed the rows,
// and 2 when it was handled with nothing to refresh.
int sectionPlaneCommand(int id) {
    LiveSectionPlane& live = liveSectionPlane();
    Rows& r = rows();
    switch (id) {
        case 5700:
            placeIfNotPlaced();
            live.enabled = !live.enabled;
            setStatus(live.enabled ? "Section plane on: drag Section offset to move it." : "Section plane off.");
            break;
        case 5701: {
            const int current = std::clamp(live.axis, 0, 3);
            const int chosen = showPopupChoices(shellWindow(), rowButton(r.axisRow, 5701), {"X", "Y", "Z", "View direction"}, current, 0);
            // Leaves before placeIfNotPlaced, so a dismissed menu or the same choice does not
            // place the plane.
            if (chosen < 0 || chosen == current) return 2;
            placeIfNotPlaced();
            live.axis = chosen;
            Vec3d normal, target;
            // The view direction is taken at this moment and does not follow the camera later.
            // Only the normal is used from viewNormal; the origin stays, so the cut turns about
            // its present place.
            if (chosen == 3) live.normal = viewNormal(normal, target) ? normal : Vec3d{0, -1, 0};
            break;
        }
        case 5702:
            live.flip = !live.flip;
            break;
        case 5703:
            placeSectionPlaneAtViewCenter();
            break;
        case 5704: {
            ChooseColour cc;
            cc.hwndOwner = exists(r.placeRow) ? wl::getAncestor(r.placeRow, wl::GA_ROOT) : shellWindow();
            cc.rgbResult = wl::rgb(capChannelToDialog(live.capColor.x), capChannelToDialog(live.capColor.y),
                                   capChannelToDialog(live.capColor.z));
            cc.lpCustColors = r.customColours.data();
            cc.Flags = CC_RGBINIT | CC_FULLOPEN;
            // The dialog's colour holds red in the lowest byte, then green, then blue. When the
            // dialog is cancelled, the cap colour is unchanged.
            if (themedChooseColor(&cc))
                live.capColor = {capChannelFromDialog(static_cast<int>(cc.rgbResult & 0xFF)),
                                 capChannelFromDialog(static_cast<int>((cc.rgbResult >> 8) & 0xFF)),
                                 capChannelFromDialog(static_cast<int>((cc.rgbResult >> 16) & 0xFF))};
            break;
        }
        case 5719: {
            // Logs the captured record, so origin and normal already include offset and flip,
            // while `axis` is the live setting.
            const SectionPlane p = captureSectionPlane();
            char line[512];
            std::snprintf(line, sizeof line, "SECTION STATE enabled=%d placed=%d axis=%d origin=%.6g,%.6g,%.6g normal=%.6g,%.6g,%.6g",
                          p.present && p.enabled ? 1 : 0, live.placed ? 1 : 0, live.axis, p.origin.x, p.origin.y, p.origin.z,
                          p.normal.x, p.normal.y, p.normal.z);
            log_stream::writeLine(line);
            return 2;
        }
        default:
            return 0;
    }
    refreshSectionPlaneRows();
    return 1;
}

// Forgets only the handles. The live plane and the custom colours remain, so rows built later show
// the same state.
void forgetSectionPlaneRows() {
    Rows& r = rows();
    r.toggleRow = r.axisRow = r.offsetRow = r.placeRow = 0;
}

}  // namespace render_settings
