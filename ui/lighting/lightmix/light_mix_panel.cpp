/*
 * Builds the Light Mix panel's child windows and keeps them in step with a LightMixModel, which
 * holds the rows and values while this code holds the window handles. A click in the list is
 * stored as a row id and posted to the parent as a command number; the editing methods then change
 * the model and finish in refresh. rebuildRows refills the list when the set of rows changes,
 * layoutDetails moves and hides controls when the selection or visibility changes, and refresh
 * brings captions, ticks and the slider up to date. The detail rows point straight into
 * model.details, so those numbers must be loaded before refresh, which begins by writing edits
 * back.
 */
#include "ui/lighting/lightmix/light_mix_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/process/log_stream.h"
#include "platform/wl/dc.h"
#include "platform/wl/input.h"
#include "platform/wl/menu.h"
#include "ui/layout_batch.h"
#include "ui/numeric_row.h"
#include "ui/owner_buttons.h"
#include "ui/themed_menu.h"
#include "ui/ui_scale.h"

namespace lightmix {

namespace {

constexpr wl::Colour kPanel = wl::rgb(39, 39, 39), kSelected = wl::rgb(74, 54, 34), kBand = wl::rgb(28, 28, 28),
                     kDim = wl::rgb(82, 82, 82), kLabel = wl::rgb(171, 171, 171), kAccent = wl::rgb(232, 125, 13),
                     kSelectedText = wl::rgb(255, 184, 105), kBright = wl::rgb(255, 255, 255);
// DT_NOPREFIX keeps an ampersand in a light's name literal instead of turning it into an
// underline; text too long for its column ends in an ellipsis.
constexpr std::uint32_t kTextFlags = wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_NOPREFIX | wl::DT_END_ELLIPSIS;
// The list and the column header share listProc, which tells them apart by these ids. Removal must
// pass the same id as installation.
constexpr std::uintptr_t kListSubclass = 19533, kHeaderSubclass = 19535;
// The index is used in three places that must agree: a header id minus kSectionRowBase,
// showFilter, and the Show menu's command minus 2.
const char* const kSectionTitles[4] = {"Sun / environment", "Lights", "Light materials", "OSL"};

// The pattern must consume exactly one double. Output longer than 95 characters is cut, not
// overrun.
std::string fmt(const char* pattern, double a) {
    char b[96];
    std::snprintf(b, sizeof b, pattern, a);
    return b;
}

// Compares first so that the frequent refresh calls do not reset, and so repaint, captions that
// are already right. A null window is skipped.
void setTextIfChanged(wl::WindowHandle w, const std::string& text) {
    if (w && wl::getWindowText(w) != text) wl::setWindowText(w, text);
}

// The tick is part of the caption itself, so a changed state always differs as text and gets past
// the comparison in setTextIfChanged.
void setCheckLabel(wl::WindowHandle w, const char* label, bool ticked) {
    setTextIfChanged(w, std::string(ticked ? "[x] " : "[ ] ") + label);
}

// Each lid is a parabola through nine points; i = 1 bends it downwards on screen and i = -1
// upwards. An open eye has both lids and a pupil, a closed one the lower lid and a slash.
void drawEye(wl::Dc& dc, int cx, int cy, float s, bool open, wl::Colour colour) {
    const wl::Pen pen{colour, std::max(1, static_cast<int>(std::lround(s)))};
    const int e = static_cast<int>(std::lround(7 * s)), f = static_cast<int>(std::lround(4 * s));
    const auto arc = [&](int i) {
        std::vector<wl::Point> points;
        for (int j = 0; j <= 8; ++j) {
            // m runs from -1 to 1 in quarters. At s = 1, e is 7 and f is 4, so the lower lid
            // starts at (cx - 7, cy), reaches (cx, cy + 4) at j = 4 and ends at (cx + 7, cy).
            const double m = j * 0.25 - 1;
            points.push_back({cx + static_cast<int>(std::lround(e * m)), cy + static_cast<int>(std::lround((1 - m * m) * i * f))});
        }
        dc.polyline(points, pen);
    };
    arc(1);
    if (open) {
        arc(-1);
        const int r = static_cast<int>(std::lround(2 * s));
        dc.ellipse({cx - r, cy - r, cx + r + 1, cy + r + 1}, nullptr, &colour);
    } else {
        dc.line({cx - e, cy + f}, {cx + e + 1, cy - f}, pen);
    }
}

// The reference value is the panel's own address, given when the subclass was installed, so a
// subclass must be removed before the panel is gone.
LightMixPanel* panelOf(std::uintptr_t ref) { return reinterpret_cast<LightMixPanel*>(ref); }

// Turns mouse input on the list into hover updates and parent commands. Messages it does not act
// on go on to the default procedure, and so do those it does, so selection and scrolling keep
// working.
std::intptr_t listProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp, std::uintptr_t id,
                       std::uintptr_t ref) {
    LightMixPanel* p = panelOf(ref);
    if (m == wl::WM_NCDESTROY) {
        wl::removeWindowSubclass(w, listProc, id);
        return wl::defSubclassProc(w, m, wp, lp);
    }
    if (id == kHeaderSubclass) {
        // A button's click command carries no position, so the x of the press is kept here for
        // whoever handles the header's command.
        if (m == wl::WM_LBUTTONDOWN || m == wl::WM_LBUTTONDBLCLK) p->headerClickX = wl::xParam(lp);
        return wl::defSubclassProc(w, m, wp, lp);
    }
    if (m == wl::WM_MOUSEMOVE) {
        p->hoverRow(static_cast<int>(wl::sendMessage(w, wl::LB_ITEMFROMPOINT, 0, lp)));
        return wl::defSubclassProc(w, m, wp, lp);
    }
    if (m != wl::WM_LBUTTONDOWN && m != wl::WM_LBUTTONDBLCLK) return wl::defSubclassProc(w, m, wp, lp);
    // The row is looked up before default handling, because that may scroll the list and put
    // another row under the same point.
    const std::intptr_t hit = wl::sendMessage(w, wl::LB_ITEMFROMPOINT, 0, lp);
    const std::intptr_t result = wl::defSubclassProc(w, m, wp, lp);
    // A nonzero high word means the point lies outside the list's items, for example below the
    // last row, where the low word still names the nearest item.
    if (hit >> 16) return result;
    const auto row = static_cast<std::uint32_t>(wl::sendMessage(w, wl::LB_GETITEMDATA, static_cast<std::uintptr_t>(hit & 0xFFFF), 0));
    const int column = p->columnAt(wl::xParam(lp));
    int command = 0;
    // Order matters: the environment link and section headers react across their whole width, so
    // they are tested before the columns. A group opens or closes from its name column, while the
    // name column of an ordinary row posts nothing and just selects.
    if (row == kEnvironmentLinkRow) command = 6114;
    else if (p->model.isSectionId(row)) command = 6111;
    else if (p->model.isGroupId(row) && column == 3) command = 6112;
    else if (column == 1) command = 6106;
    else if (column == 2) command = 6102;
    else if (column == 5) command = 6103;
    else if (column == 4) command = 6104;
    if (command) {
        // The row id goes into clickedId because the command has no room for it. Posting rather
        // than sending lets this mouse message finish before a handler rebuilds the list.
        p->clickedId = row;
        wl::postMessage(p->parent, wl::WM_COMMAND, static_cast<std::uintptr_t>(command), static_cast<std::intptr_t>(w));
    }
    return result;
}

// Gives the in-place value box its keys: Enter and Tab ask for a commit (6105), Escape for a
// cancel (6107). The requests are posted, so the box is not destroyed while its own procedure is
// still running.
std::intptr_t editProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp, std::uintptr_t id,
                       std::uintptr_t ref) {
    LightMixPanel* p = panelOf(ref);
    switch (m) {
        case wl::WM_KEYDOWN:
            if (wp == wl::VK_RETURN || wp == wl::VK_TAB || wp == wl::VK_ESCAPE) {
                wl::postMessage(p->parent, wl::WM_COMMAND, wp == wl::VK_ESCAPE ? 6107 : 6105, static_cast<std::intptr_t>(w));
                return 0;
            }
            break;
        case wl::WM_CHAR:
            // The key press was already handled above; dropping the matching character keeps the
            // edit control from processing it as well.
            if (wp == '\r' || wp == '\t' || wp == 27) return 0;
            break;
        case wl::WM_GETDLGCODE:
            // Asks for every key, so that dialog-style keyboard navigation does not take Tab,
            // Enter or Escape before the box sees them.
            return wl::DLGC_WANTALLKEYS;
        case wl::WM_KILLFOCUS:
            // Losing focus commits the text. The handle test matters: endValueEdit clears editBox
            // before destroying the window, so the focus loss caused by that destruction posts no
            // second commit.
            if (p->editBox == w) wl::postMessage(p->parent, wl::WM_COMMAND, 6105, static_cast<std::intptr_t>(w));
            break;
        case wl::WM_NCDESTROY:
            wl::removeWindowSubclass(w, editProc, id);
            break;
        default: break;
    }
    return wl::defSubclassProc(w, m, wp, lp);
}

}  // namespace

LightMixPanel::LightMixPanel(wl::WindowHandle parentWindow, wl::Font font, LightingSettings* settings,
                             const std::filesystem::path& sceneFolder)
    : parent(parentWindow), font_(font), settings_(settings) {
    // A failed load does not stop the panel from opening: the message is kept in loadError and the
    // controls are built over whatever rows the model holds.
    try {
        model.loadScene(sceneFolder);
    } catch (const std::exception& e) {
        loadError = e.what();
    }
    buildControls();
}

LightMixPanel::~LightMixPanel() {
    // The window procedures hold this panel's address, so they are detached first; otherwise
    // messages sent during destruction would reach them while the panel is being torn down.
    if (list && wl::isWindow(list)) wl::removeWindowSubclass(list, listProc, kListSubclass);
    if (columnHeader && wl::isWindow(columnHeader)) wl::removeWindowSubclass(columnHeader, listProc, kHeaderSubclass);
    // The value box is created outside createControl and is missing from controls_, so it needs
    // its own clean-up.
    if (editBox && wl::isWindow(editBox)) {
        wl::removeWindowSubclass(editBox, editProc, 1);
        wl::destroyWindow(editBox);
    }
    for (wl::WindowHandle w : controls_)
        if (wl::isWindow(w)) wl::destroyWindow(w);
}

// Converts layout units to pixels, for example 28 to 42 at a scale of 1.5. Without a parent, or
// with a scale that is not positive, the value passes through unchanged.
int LightMixPanel::scaled(int v) const {
    const float s = parent ? uiScale(parent) : 1.0f;
    return static_cast<int>(std::lround(v * (s > 0 ? s : 1.0f)));
}

// Makes a visible child window, sets the font and records it in controls_, which the destructor
// and ownsControl rely on. The size given here is provisional until layoutDetails places the
// control. Throws when the window cannot be created.
wl::WindowHandle LightMixPanel::createControl(const char* cls, const char* text, std::uint32_t style, int id) {
    std::uint32_t st = wl::WS_CHILD | wl::WS_VISIBLE | style;
    // Whatever button style the caller passes, buttons become owner-drawn tab stops.
    if (std::string_view(cls) == "BUTTON") st = (st & ~4u) | wl::BS_OWNERDRAW | wl::WS_TABSTOP;
    wl::WindowHandle w = wl::createWindowEx(0, cls, text, st, 0, 0, 200, 24, parent, id);
    if (!w) throw std::runtime_error("Cannot create Lightmix control");
    wl::sendMessage(w, wl::WM_SETFONT, font_, 0);
    controls_.push_back(w);
    return w;
}

// Runs once, from the constructor. The list must exist before rebuildRows fills it, and refresh
// comes last because it touches nearly every control made here.
void LightMixPanel::buildControls() {
    // The numeric row keeps working on a float by address. Without settings it gets this one,
    // which is static so that it outlives the call and is shared by panels in that state.
    static float unusedGain = 1;
    float* gain = settings_ ? &(*settings_)[14] : &unusedGain;
    intensityRow_ = createNumericRow(parent, font_, "Scene light intensity", "", gain, 0, 3, 0.01f, true, false);
    if (intensityRow_) controls_.push_back(intensityRow_);
    search_ = createControl("EDIT", "", wl::ES_AUTOHSCROLL | wl::WS_TABSTOP | wl::WS_BORDER, 608);
    wl::sendMessage(search_, wl::EM_SETCUEBANNER, 1, reinterpret_cast<std::intptr_t>("Search lights"));
    showButton_ = createControl("BUTTON", "Show: All  \u25BE", 0, 6113);
    outlineSwitch_ = createControl("BUTTON", "[ ] Show lights", 0, 966);
    columnHeader = createControl("BUTTON", "", 0, 6101);
    list = createControl("LISTBOX", "", wl::LBS_NOTIFY | wl::LBS_OWNERDRAWFIXED | wl::WS_VSCROLL | wl::WS_TABSTOP, 600);
    wl::sendMessage(list, wl::LB_SETITEMHEIGHT, 0, scaled(28));
    wl::setWindowSubclass(list, listProc, kListSubclass, reinterpret_cast<std::uintptr_t>(this));
    wl::setWindowSubclass(columnHeader, listProc, kHeaderSubclass, reinterpret_cast<std::uintptr_t>(this));
    setTooltip(columnHeader,
               "Bulb W: how bright the light is, as the wattage of an everyday LED bulb (90 lumens per watt), whatever unit "
               "the light uses in 3ds Max or Blender. Point at a light to see its own host value. Apply scales that host "
               "value in its own unit.");
    setTooltip(list, "");  // the row under the pointer sets it
    rebuildRows();
    onButton_ = createControl("BUTTON", "Light: on", 0, 603);
    colourButton_ = createControl("BUTTON", "Light color tint...", 0, 604);
    intensityLabel_ = createControl("STATIC", "Selected light multiplier", 0, 0);
    slider_ = createControl("msctls_trackbar32", "", wl::WS_TABSTOP, 602);
    wl::sendMessage(slider_, wl::TBM_SETRANGE, 0, wl::makeLong(0, 1000));
    resetButton_ = createControl("BUTTON", "Reset selected light", 0, 607);
    // Shown while the host can take the values (refresh decides).
    applyButton_ = createControl("BUTTON", "Apply to 3ds Max", 0, 6100);
    wl::showWindow(applyButton_, wl::SW_HIDE);
    wl::enableWindow(applyButton_, false);
    enableAll_ = createControl("BUTTON", "Enable all", 0, 605);
    disableAll_ = createControl("BUTTON", "Disable all", 0, 606);
    summary_ = createControl("STATIC", "", 0, 0);
    const char* adds[4] = {"+ Point", "+ Spot", "+ Rect", "+ Sphere"};
    for (int i = 0; i < 4; ++i) addButtons_[i] = createControl("BUTTON", adds[i], 0, 960 + i);
    deleteButton_ = createControl("BUTTON", "Delete light", 0, 964);
    shadowsButton_ = createControl("BUTTON", "Shadows: on", 0, 965);
    const char* switches[4] = {"[ ] Invisible", "[x] Affect diffuse", "[x] Affect specular", "[x] Affect reflections"};
    for (int i = 0; i < 4; ++i) switches_[i] = createControl("BUTTON", switches[i], 0, 7020 + i);
    DetailValues& d = model.details;
    // The order of this table is a contract with layoutDetails, which picks rows by index. Rows 2
    // and 11 both edit d.size, once as metres and once as degrees, and layoutDetails shows one of
    // the two depending on the light's type.
    struct Row {
        const char* label;
        const char* unit;
        float* value;
        float min, max, step;
    } rows[] = {{"Power (bulb)", "W", &d.power, 0, 50000, 1},       {"Temperature (0 = off)", "K", &d.temperature, 0, 12000, 50},
                {"Size", "m", &d.size, 0, 20, 0.01f},              {"Height", "m", &d.height, 0, 20, 0.01f},
                {"Cone angle", "\u00B0", &d.coneAngle, 1, 179, 1}, {"Cone blend", "", &d.coneBlend, 0, 1, 0.01f},
                {"Position X", "m", &d.x, -100000, 100000, 0.05f}, {"Position Y", "m", &d.y, -100000, 100000, 0.05f},
                {"Position Z", "m", &d.z, -100000, 100000, 0.05f}, {"Aim azimuth", "\u00B0", &d.azimuth, -180, 180, 1},
                {"Aim elevation", "\u00B0", &d.elevation, -90, 90, 1}, {"Sun size (diameter)", "\u00B0", &d.size, 0, 20, 0.01f}};
    for (const Row& r : rows) {
        wl::WindowHandle w = createNumericRow(parent, font_, r.label, r.unit, r.value, r.min, r.max, r.step, false, false);
        // A row that could not be created is still stored as null, so the later indices stay
        // right; place skips null windows.
        viewerRows_.push_back(w);
        if (w) controls_.push_back(w);
    }
    sunRow_ = createNumericRow(parent, font_, "Sun size (diameter)", "\u00B0", &d.sunSize, 0, 10, 0.01f, true, false);
    if (sunRow_) controls_.push_back(sunRow_);
    model.loadDetails();
    refresh();
}

// Takes the raw answer of LB_ITEMFROMPOINT. A nonzero high word, or an index past the end, counts
// as no row and clears the tooltip.
void LightMixPanel::hoverRow(int item) {
    const std::intptr_t count = wl::sendMessage(list, wl::LB_GETCOUNT, 0, 0);
    const std::uint32_t id = item >= 0 && (item >> 16) == 0 && item < count
                                 ? static_cast<std::uint32_t>(wl::sendMessage(list, wl::LB_GETITEMDATA, static_cast<std::uintptr_t>(item), 0))
                                 : kNoRow;
    // Mouse moves arrive in quick succession, so the tooltip text is built again just when the
    // pointer reaches a different row.
    if (id == hoverId) return;
    hoverId = id;
    updateTooltipText(list, id == kNoRow ? "" : model.lightTooltip(id).c_str());
}

// The in-place value box is not in this set, so asking about it answers false.
bool LightMixPanel::ownsControl(wl::WindowHandle w) const {
    return std::find(controls_.begin(), controls_.end(), w) != controls_.end();
}

// Refills the list from the model while keeping the selection and, as far as possible, the scroll
// position. With no list window it still builds the row list, since that also fills the section
// counts.
void LightMixPanel::rebuildRows() {
    if (!list) {
        model.buildRowList();
        return;
    }
    const int oldTop = static_cast<int>(wl::sendMessage(list, wl::LB_GETTOPINDEX, 0, 0));
    const std::intptr_t oldCount = wl::sendMessage(list, wl::LB_GETCOUNT, 0, 0);
    // The top row is remembered by id, not by index, because rows above it may appear or vanish in
    // the rebuild. It has to be read before the list is emptied.
    const std::uint32_t topId = oldCount > 0 && oldTop < oldCount
                                    ? static_cast<std::uint32_t>(wl::sendMessage(list, wl::LB_GETITEMDATA, static_cast<std::uintptr_t>(oldTop), 0))
                                    : kNoRow;
    // Drawing is off during the refill so that the list does not flicker through its empty state;
    // it is turned on again at the end.
    wl::sendMessage(list, wl::WM_SETREDRAW, 0, 0);
    wl::sendMessage(list, wl::LB_RESETCONTENT, 0, 0);
    const std::vector<std::uint32_t> rows = model.buildRowList();
    int select = -1, top = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        wl::sendMessage(list, wl::LB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(""));
        wl::sendMessage(list, wl::LB_SETITEMDATA, i, static_cast<std::intptr_t>(rows[i]));
        if (rows[i] == model.selectedId) select = static_cast<int>(i);
        if (rows[i] == topId) top = static_cast<int>(i);
    }
    // If the selected id has no row now, for instance under a collapsed header, select is still
    // -1, which clears the list's highlight while model.selectedId stays as it was.
    wl::sendMessage(list, wl::LB_SETCURSEL, static_cast<std::uintptr_t>(select), 0);
    // When the old top row is gone, the old index is used, limited to the last row: old top 20 in
    // a list that now has 8 rows gives 7.
    if (!rows.empty()) wl::sendMessage(list, wl::LB_SETTOPINDEX, static_cast<std::uintptr_t>(top >= 0 ? top : std::min<int>(oldTop, static_cast<int>(rows.size()) - 1)), 0);
    wl::sendMessage(list, wl::WM_SETREDRAW, 1, 0);
}

// Takes unscaled units. A control shows just when both its own condition and the panel's
// visibility hold, which is how setVisible can hide everything by laying out again.
void LightMixPanel::place(wl::WindowHandle w, int x, int y, int width, int height, bool show) {
    if (!w) return;
    const bool shown = visible_ && show;
    const int X = scaled(x), Y = scaled(y), W = scaled(width), H = scaled(height);
    // While a layout batch is collecting, the change is queued there to be applied with the
    // others; otherwise the window is moved at once.
    if (LayoutBatch::current().queueChange(w, true, X, Y, W, H, shown ? 1 : 0)) return;
    wl::setWindowPos(w, X, Y, W, H, wl::SWP_NOZORDER | wl::SWP_NOACTIVATE | (shown ? wl::SWP_SHOWWINDOW : wl::SWP_HIDEWINDOW));
}

// Places every control for the current selection. A viewer light gets its numeric rows, delete and
// shadow buttons; other selections get the slider, reset, enable buttons and summary in the same
// area.
void LightMixPanel::layoutDetails() {
    const int x = x_, y = y_, w = width_;
    // The right-hand column takes the odd unit: a width of 301 gives half = 148 and rw = 149. When
    // the Apply button is hidden, d pulls everything below it up by its 36 units.
    const int half = (w - 4) / 2, rx = x + half + 4, rw = (w - 4) - half, s = std::min(half, 150), d = applyShown ? 0 : -36;
    const ViewerLight* viewer = model.viewerLightAt(model.selectedId);
    place(intensityRow_, x, y, w, 50, true);
    place(search_, x + 2, y + 58, w - s - 8, 24, true);
    place(showButton_, x + w - s - 2, y + 56, s, 28, true);
    place(outlineSwitch_, x + w - 150, y + 54, 150, 32, false);
    place(columnHeader, x + 2, y + 86, w - 4, 22, true);
    place(list, x + 2, y + 108, w - 4, 168, true);
    const int q = (w - 12) / 4;
    // The last button absorbs the rounding. At a width of 303, q is 72 and the fourth button gets
    // 303 - 216 - 12 = 75, so the row ends flush.
    for (int i = 0; i < 4; ++i) place(addButtons_[i], x + i * (q + 4), y + 280, i == 3 ? w - 3 * q - 12 : q, 32, true);
    place(applyButton_, x, y + 316, w, 32, applyShown);
    place(onButton_, x, y + d + 352, half, 32, false);
    place(colourButton_, rx, y + d + 352, rw, 32, false);
    place(deleteButton_, x, y + d + 352, half, 32, viewer != nullptr);
    place(shadowsButton_, rx, y + d + 352, rw, 32, viewer != nullptr);
    place(intensityLabel_, x + 10, y + d + 352, w - 10, 22, !viewer);
    place(slider_, x + 4, y + d + 374, w - 4, 25, !viewer);
    place(resetButton_, x, y + d + 410, w, 32, !viewer);
    place(enableAll_, x, y + d + 448, half, 32, !viewer);
    place(disableAll_, rx, y + d + 448, rw, 32, !viewer);
    const bool lightSwitches = !viewer && (model.isSceneLight(model.selectedId) || model.isGroupId(model.selectedId));
    const bool sun = !viewer && model.isSceneSunSelected();
    int rowY = y + d + 388;
    static const int kHeights[12] = {50, 50, 36, 36, 36, 36, 36, 36, 36, 36, 36, 36};
    for (std::size_t i = 0; i < viewerRows_.size(); ++i) {
        bool show = viewer != nullptr;
        // Which rows make sense depends on the light's type: cone angle and blend for type 1,
        // height for type 2, and for type 5 the sun diameter in place of the size. Positions,
        // power and temperature show for each type.
        if (viewer) {
            const int t = viewer->type;
            if (i == 2) show = t != 5;
            if (i == 3) show = t == 2;
            if (i == 4 || i == 5) show = t == 1;
            if (i == 9 || i == 10) show = t == 1 || t == 2 || t == 4 || t == 5 || t == 6;
            if (i == 11) show = t == 5;
        }
        place(viewerRows_[i], x, rowY, w, kHeights[i], show);
        // Hidden rows take no height, so the visible ones close up.
        if (show) rowY += kHeights[i];
    }
    // For a type 1 viewer light the visible rows are 2 of 50 and 8 of 36, together 388, so the
    // switches start at y + d + 388 + 388 + 4 = y + d + 780.
    const int switchY = viewer ? rowY + 4 : y + d + 488;
    for (int i = 0; i < 4; ++i)
        place(switches_[i], i % 2 ? rx : x, switchY + (i / 2) * 36, i % 2 ? rw : half, 32, viewer || lightSwitches);
    // The two lines of switches take 72 units, from 488 to 560; without them the sun row or the
    // summary moves up into that space.
    const int sunY = lightSwitches ? y + d + 560 : y + d + 488;
    place(sunRow_, x, sunY, w, 50, sun);
    place(summary_, x + 10, sun ? sunY + 54 : sunY, w - 10, 100, !viewer);
}

// The bounds are in unscaled units; place applies the UI scale.
void LightMixPanel::setDetailsBounds(int x, int y, int width) {
    x_ = x, y_ = y, width_ = width;
    layoutDetails();
}

void LightMixPanel::setVisible(bool visible) {
    // An open value box is not part of the layout, so hiding the panel asks for it to be
    // cancelled.
    if (!visible && editBox) wl::postMessage(parent, wl::WM_COMMAND, 6107, 0);
    visible_ = visible;
    layoutDetails();
}

// Brings the controls in line with the model. Edited detail numbers are committed first, so what
// is shown below already includes them; if the selection had moved, the details were reloaded
// instead and need a new layout.
void LightMixPanel::refresh() {
    if (model.commitDetails()) layoutDetails();
    const bool shown = model.outlinesShown && model.outlinesShown();
    setCheckLabel(outlineSwitch_, "Show lights", shown);
    wl::invalidateRect(columnHeader, nullptr, false);
    wl::invalidateRect(intensityRow_, nullptr, false);
    wl::invalidateRect(list, nullptr, false);
    const std::uint32_t sel = model.selectedId;
    // The slider, reset button and summary are hidden for a viewer light, so this branch updates
    // the viewer controls, reports the change and returns early.
    if (const ViewerLight* v = model.viewerLightAt(sel)) {
        for (wl::WindowHandle w : {onButton_, colourButton_, deleteButton_, shadowsButton_}) wl::enableWindow(w, true);
        for (wl::WindowHandle w : switches_) wl::enableWindow(w, true);
        setTextIfChanged(onButton_, v->enabled ? "Light: on" : "Light: off");
        setTextIfChanged(colourButton_, "Light color...");
        setTextIfChanged(shadowsButton_, v->shadows ? "Shadows: on" : "Shadows: off");
        setCheckLabel(switches_[0], "Invisible", v->invisible);
        setCheckLabel(switches_[1], "Affect diffuse", v->affectDiffuse);
        setCheckLabel(switches_[2], "Affect specular", v->affectSpecular);
        setCheckLabel(switches_[3], "Affect reflections", v->affectReflections);
        for (wl::WindowHandle w : viewerRows_) wl::invalidateRect(w, nullptr, false);
        if (changed) changed();
        return;
    }
    setTextIfChanged(colourButton_, "Light color tint...");
    // The host lock covers scene lights and groups; material rows stay editable under it.
    const bool editable = model.isMaterialId(sel) || ((model.isGroupId(sel) || model.isSceneLight(sel)) && !model.lockedToHost);
    for (wl::WindowHandle w : {onButton_, colourButton_, slider_, resetButton_}) wl::enableWindow(w, editable);
    for (wl::WindowHandle w : {enableAll_, disableAll_}) wl::enableWindow(w, !model.sceneLights.empty() && !model.lockedToHost);
    // A selection that may not be edited shows the value the model gives for kNoRow instead of its
    // own.
    const LightOverride v = model.valueFor(editable ? sel : kNoRow);
    setTextIfChanged(onButton_, v.enabled ? "Light: on" : "Light: off");
    const std::uint32_t light = editable && !model.isMaterialId(sel) ? model.lightIndexOf(sel) : kNoRow;
    const LightRow* row = model.isSceneLight(light) ? &model.sceneLights[light] : nullptr;
    for (wl::WindowHandle w : switches_) wl::enableWindow(w, row != nullptr);
    // A switch shows the user's saved choice if there is one, else what the light's own record
    // says. The invisible bit is inverted: flags of 16 give a ticked Invisible (bit 4 clear) and a
    // ticked Affect reflections.
    setCheckLabel(switches_[0], "Invisible", v.invisible.value_or(row ? !(row->flags & 4u) : false));
    setCheckLabel(switches_[1], "Affect diffuse", v.affectDiffuse.value_or(row ? row->diffuse > 0 : true));
    setCheckLabel(switches_[2], "Affect specular", v.affectSpecular.value_or(row ? row->specular > 0 : true));
    setCheckLabel(switches_[3], "Affect reflections", v.affectReflections.value_or(row ? (row->flags & 16u) != 0 : false));
    wl::enableWindow(sunRow_, model.isSceneSunSelected() && !model.lockedToHost);
    const float h = v.multiplier;
    std::string label = "Selected light intensity";
    if (const LightGroup* g = model.groupAt(sel)) {
        // Members that do not follow the group have a value of their own: 5 members with 3
        // followers adds "2 with own value" to the label.
        const std::size_t own = g->members.size() - model.followers(*g).size();
        label = "Group intensity    " + model.valueText(sel) + "    (" + fmt("\u00D7%.2f", h) + ")" +
                (own ? ",  " + std::to_string(own) + " with own value" : "");
    } else if (sel == kLightMaterialRowBase || (model.isMaterialId(sel) && sel > kLightMaterialRowBase)) {
        label = "Light material intensity    " + fmt("\u00D7%.2f", h);
    } else if (model.isMaterialId(sel)) {
        label = "Interior map brightness    " + fmt("%.2f", h);
    } else if (editable) {
        label = "Intensity    " + model.valueText(sel) + "    (" + fmt("\u00D7%.2f", h) + ")";
    }
    setTextIfChanged(intensityLabel_, label);
    // During a drag the thumb belongs to the pointer and must not be moved. sliderPosition_ also
    // stays at its value from before the drag, which is the start position that SliderDrag::track
    // expects.
    if (!drag_.active) {
        sliderPosition_ = sliderPosition(h);
        wl::sendMessage(slider_, wl::TBM_SETPOS, 1, sliderPosition_);
    }
    std::size_t on = 0;
    for (std::uint32_t i = 0; i < model.lightCount(); ++i) on += model.valueFor(i).enabled;
    std::string summary =
        model.sceneLights.empty()
            ? "No imported scene lights. Add viewer lights with the buttons above."
            : std::to_string(on) + " of " + std::to_string(model.lightCount()) +
                  " scene lights on. Click the box to switch a light, the value to type it, the swatch for its color, "
                  "the eye for its viewport outline. Search filters by name, source or light group.";
    if (!model.viewerLights.empty()) summary += " " + std::to_string(model.viewerLights.size()) + " viewer light(s) (+).";
    if (!model.interiorMaps.empty())
        summary += " " + std::to_string(model.interiorMaps.size()) +
                   " interior map material(s) (OSL): brightness and tint per group or material.";
    if (!model.lightMaterials.empty())
        summary += " " + std::to_string(model.lightMaterials.size()) +
                   " light material(s): on / off, intensity and color like a light.";
    setTextIfChanged(summary_, summary);
    refreshApplyButton();
    if (changed) changed();
}

// The button is visible while the host can take values and enabled while there is something to
// send. One pending change reads "(1 change)", three read "(3 changes)".
void LightMixPanel::refreshApplyButton() {
    if (!applyButton_) return;
    const bool shown = applyAvailable && applyAvailable();
    const std::size_t count = shown && unappliedCount ? unappliedCount() : 0;
    std::string text = "Apply to " + (hostName ? hostName() : std::string("3ds Max"));
    if (count) text += "  (" + std::to_string(count) + (count == 1 ? " change)" : " changes)");
    setTextIfChanged(applyButton_, text);
    wl::enableWindow(applyButton_, count != 0);
    wl::invalidateRect(applyButton_, nullptr, false);
    // Its visibility shifts all controls below it, so a change needs a new layout. applyShown is
    // set first because layoutDetails reads it.
    if (shown != applyShown) {
        applyShown = shown;
        layoutDetails();
    }
}

// Maps a client x to a column: 1 eye, 2 on/off box, 3 name, 4 value, 5 swatch. At scale 1 and a
// width of 300, x = 10 gives 1, 30 gives 2, 100 gives 3, 200 gives 4 and 280 gives 5; the gap at
// 22 and points past the right edge count as name. The ranges must keep matching what paintRows
// draws.
int LightMixPanel::columnAt(int x) const {
    wl::Rect c{};
    if (list) wl::getClientRect(list, c);
    const int w = c.width();
    if (x >= scaled(2) && x < scaled(22)) return 1;
    if (x >= scaled(23) && x < scaled(43)) return 2;
    if (x >= w - scaled(30) && x < w) return 5;
    if (x < w - scaled(130)) return 3;
    if (x < w - scaled(30)) return 4;
    return 3;
}

// Paints one list row or the column header. False means the item belongs to someone else; true
// means it was dealt with, even if nothing was drawn.
bool LightMixPanel::paintRows(const wl::DrawItemStruct& item) {
    if (item.ctlId != 600 && item.ctlId != 6101) return false;
    if (item.hwndItem != list && item.hwndItem != columnHeader) return false;
    wl::Dc& dc = *item.hDC;
    const float s = parent ? uiScale(parent) : 1.0f;
    const auto S = [&](int v) { return static_cast<int>(std::lround(v * s)); };
    const wl::Rect r = item.rcItem;
    const int cy = (r.top + r.bottom) / 2;
    const bool outlines = model.outlinesShown && model.outlinesShown();
    dc.selectFont(font_);
    dc.setBkMode(wl::TRANSPARENT);
    const auto text = [&](const std::string& t, int left, int right, wl::Colour c, std::uint32_t extra = 0) {
        wl::Rect box{left, r.top, right, r.bottom};
        dc.setTextColor(c);
        dc.drawText(t, box, kTextFlags | extra);
    };
    if (item.ctlId == 6101) {
        dc.fillRect(r, kPanel);
        const int x0 = r.left + 1;
        drawEye(dc, x0 + S(13), cy, s, outlines, outlines ? kBright : kDim);
        wl::Rect lc{};
        // Right-hand columns are measured from the list's client width, not the header's, so the
        // titles stay above their columns when a scroll bar narrows the list.
        if (list) wl::getClientRect(list, lc);
        const int g = x0 + lc.width();
        text("On", x0 + S(23), x0 + S(46), kLabel);
        text("Name", x0 + S(46), g - S(134), kLabel);
        text("Bulb W", g - S(126), g - S(34), kLabel, wl::DT_RIGHT);
        text("Col.", g - S(30), r.right, kLabel);
        return true;
    }
    const auto id = static_cast<std::uint32_t>(item.itemData);
    // An empty list box can still ask for its focus to be drawn, with an item number of -1; there
    // is no row to paint then.
    if (static_cast<std::int32_t>(item.itemId) < 0 || id == kNoRow) return true;
    const bool selected = (item.itemState & wl::ODS_SELECTED) != 0;
    const bool search = !model.searchText.empty();
    if (model.isSectionId(id)) {
        const int k = static_cast<int>(id - kSectionRowBase);
        dc.fillRect(r, kBand);
        // A search shows sections and groups as open whatever their stored state, which is left
        // alone and counts again once the search text is cleared.
        const std::string arrow = model.sectionCollapsed[k] && !search ? "\u25B8  " : "\u25BE  ";
        text(arrow + kSectionTitles[k] + "  (" + std::to_string(model.sectionCounts[k]) + ")", r.left + S(4), r.right - S(4), kLabel);
        return true;
    }
    if (id == kEnvironmentLinkRow) {
        dc.fillRect(r, selected ? kSelected : kPanel);
        text("Sun and sky: Environment tab  \u25B8", r.left + S(46), r.right - S(4), selected ? kSelectedText : kLabel);
        return true;
    }
    std::string name, type;
    bool on = true, eyeOpen = outlines;
    const bool material = model.isMaterialId(id);
    const LightOverride value = model.valueFor(id);
    if (const LightGroup* g = model.groupAt(id)) {
        const bool open = search || model.openGroups.count(id - kGroupRowBase);
        name = std::string(open ? "\u25BE " : "\u25B8 ") + groupLabel(*g);
        type = model.followers(*g).size() == g->members.size() ? "Instances" : "Instances (some with own value)";
        on = value.enabled;
        // A group's eye is open as long as outlines are on and at least one member's outline is
        // not hidden.
        eyeOpen = outlines && std::any_of(g->members.begin(), g->members.end(), [&](std::uint32_t m) { return !model.hiddenOutlines.count(m); });
    } else if (material) {
        on = value.enabled;
        if (id == kInteriorMapRowBase) name = "Interior maps (OSL)", type = "Group";
        else if (id == kLightMaterialRowBase) name = "Light materials", type = "Group";
        for (const InteriorMapRow& m : model.interiorMaps)
            if (kInteriorMapRowBase + m.layer == id) name = "    " + m.name, type = m.emissive ? "Interior map" : "Interior map (lit)";
        for (const LightMaterialRow& m : model.lightMaterials)
            if (kLightMaterialRowBase + m.layer == id) name = "    " + m.name, type = "Light material";
    } else if (const ViewerLight* v = model.viewerLightAt(id)) {
        name = v->name;
        type = model.typeLabel(id);
        on = v->enabled;
        eyeOpen = outlines && !model.hiddenOutlines.count(id);
    } else if (model.isSceneLight(id)) {
        const LightRow& row = model.sceneLights[id];
        name = lightDisplayName(row.name);
        if (!row.group.empty()) name += "   \u00B7 " + row.group;
        type = model.typeLabel(id);
        on = value.enabled;
        eyeOpen = outlines && !model.hiddenOutlines.count(id);
        if (id < model.lightGroupOf.size() && model.lightGroupOf[id] >= 0) {
            const LightGroup& g = model.groups[static_cast<std::size_t>(model.lightGroupOf[id])];
            name = "      " + name;
            // A grouped light is marked when its value differs from that of the group's
            // representative, the same comparison whichever member is painted.
            if (!sameLightValue(value, model.valueFor(model.representative(g)))) name += "   (own value)";
        }
    } else {
        return true;
    }
    std::string label = name + "   " + type;
    if (rowNote && !model.groupAt(id) && (material || model.isSceneLight(id))) {
        const std::string note = rowNote(id);
        if (!note.empty()) label += "   [" + note + "]";
    }
    dc.fillRect(r, selected ? kSelected : kPanel);
    // Materials have no outline in the viewport, so their eye column stays empty.
    if (!material) drawEye(dc, r.left + S(13), cy, s, eyeOpen, eyeOpen ? kBright : kDim);
    // The box spans 26 to 40 units, inside the 23 to 43 that columnAt treats as the on/off column;
    // the swatch below likewise lies within the last 30.
    const wl::Rect box{r.left + S(26), cy - S(7), r.left + S(40), cy + S(7)};
    if (on) {
        dc.fillRect(box, kAccent);
        const wl::Pen tick{kPanel, std::max(1, S(2))};
        dc.polyline({{box.left + S(3), cy}, {box.left + S(6), cy + S(3)}, {box.right - S(3), cy - S(4)}}, tick);
    } else {
        dc.fillRect(box, kPanel);
        dc.frameRect(box, kDim);
    }
    const wl::Rect swatch{r.right - S(27), cy - S(7), r.right - S(7), cy + S(7)};
    dc.fillRect(swatch, model.swatchColor(id));
    dc.frameRect(swatch, kDim);
    text(label, r.left + S(46), r.right - S(132), on ? (selected ? kSelectedText : kBright) : kDim);
    text(model.valueText(id), r.right - S(126), r.right - S(34), on ? kBright : kDim, wl::DT_RIGHT);
    return true;
}

// Answers true for any message from its own slider, even when the selected row has no value to
// change, and false for other controls.
bool LightMixPanel::onSliderScroll(wl::WindowHandle control, int code) {
    if (!slider_ || control != slider_) return false;
    // Code 8 ends a drag. Clearing the active flag before refresh lets it put the thumb where the
    // stored multiplier belongs.
    if (code == 8) {
        if (drag_.active) {
            drag_.active = false;
            refresh();
        }
        return true;
    }
    const std::uint32_t sel = model.selectedId;
    if (!model.isValueRow(sel)) return true;
    LightOverride v = model.valueFor(sel);
    const int p = static_cast<int>(wl::sendMessage(slider_, wl::TBM_GETPOS, 0, 0));
    // Code 5 is a drag step and works relative to where the drag began, in finer steps with Shift
    // held. Other codes set the multiplier directly from the slider's position.
    if (code == 5) {
        const bool fine = wl::getKeyState(wl::VK_SHIFT) < 0;
        v.multiplier = drag_.track(v.multiplier, sliderPosition_, p, fine);
    } else {
        v.multiplier = sliderMultiplier(p);
    }
    model.setValue(v);
    refresh();
    return true;
}

void LightMixPanel::selectRow(std::uint32_t id) {
    if (static_cast<std::int64_t>(static_cast<std::int32_t>(id)) >=
        static_cast<std::int64_t>(model.lightCount() + model.viewerLights.size()))
        id = kNoRow;
    model.selectedId = id;
    // An id without a row in the list leaves the index at -1, which removes the highlight.
    int index = -1;
    const std::intptr_t n = list ? wl::sendMessage(list, wl::LB_GETCOUNT, 0, 0) : 0;
    for (std::intptr_t i = 0; i < n; ++i)
        if (static_cast<std::uint32_t>(wl::sendMessage(list, wl::LB_GETITEMDATA, static_cast<std::uintptr_t>(i), 0)) == id)
            index = static_cast<int>(i);
    if (list) wl::sendMessage(list, wl::LB_SETCURSEL, static_cast<std::uintptr_t>(index), 0);
    // The numbers for the new selection are loaded before the layout and repaint, so the rows that
    // appear already show them.
    model.loadDetails();
    layoutDetails();
    refresh();
}

void LightMixPanel::restoreLightValues(const std::vector<LightOverride>& values) {
    model.restoreLightValues(values);
    refresh();
}

// Viewer lights are rows too, so the list is rebuilt. Details are reloaded before refresh, whose
// commit would otherwise write the previous numbers into a new light that has the same id.
void LightMixPanel::setViewerLights(const std::vector<ViewerLight>& lights) {
    model.setViewerLights(lights);
    rebuildRows();
    model.loadDetails();
    layoutDetails();
    refresh();
}

// Opens a text box over the row's value column. An edit still open is dropped without a commit.
// Nothing opens for rows without an editable value, for scene lights and groups under the host
// lock, or for ids not in the list.
void LightMixPanel::beginValueEdit(std::uint32_t id) {
    if (editBox) endValueEdit(false);
    // As signed numbers, section headers, the environment link, kNoRow and group ids are all
    // negative; groups are the ones among them with a value to type.
    if (static_cast<std::int32_t>(id) < 0 && !model.isGroupId(id)) return;
    if (!list) return;
    if (!model.isMaterialId(id) && (model.isSceneLight(id) || model.isGroupId(id)) && model.lockedToHost) return;
    const std::intptr_t n = wl::sendMessage(list, wl::LB_GETCOUNT, 0, 0);
    wl::Rect item{};
    bool found = false;
    for (std::intptr_t i = 0; i < n && !found; ++i)
        if (static_cast<std::uint32_t>(wl::sendMessage(list, wl::LB_GETITEMDATA, static_cast<std::uintptr_t>(i), 0)) == id)
            found = wl::sendMessage(list, wl::LB_GETITEMRECT, static_cast<std::uintptr_t>(i), reinterpret_cast<std::intptr_t>(&item)) == 0;
    if (!found) return;
    wl::Rect inList{item.right - scaled(32) - scaled(96), item.top + scaled(3), item.right - scaled(32), item.bottom - scaled(3)};
    // The box is a child of the parent window, not of the list, so the row's rectangle has to be
    // moved from list to parent coordinates.
    const wl::Point origin = wl::screenToClient(parent, wl::clientToScreen(list, {0, 0}));
    // The value is rounded to three decimals and printed with up to six significant digits:
    // 0.12345 opens as 0.123 and 1234.5678 as 1234.57.
    editBox = wl::createWindowEx(0, "EDIT", fmt("%g", std::round(model.displayValue(id) * 1000.0) / 1000.0),
                                 wl::WS_CHILD | wl::WS_VISIBLE | wl::WS_BORDER | wl::ES_AUTOHSCROLL | wl::ES_RIGHT,
                                 origin.x + inList.left, origin.y + inList.top, inList.width(), inList.height(), parent, 6108);
    if (!editBox) return;
    wl::sendMessage(editBox, wl::WM_SETFONT, font_, 0);
    wl::setWindowSubclass(editBox, editProc, 1, reinterpret_cast<std::uintptr_t>(this));
    // Moving and sizing are switched off, which leaves the stacking order: the box and the list
    // are overlapping siblings.
    wl::setWindowPos(editBox, 0, 0, 0, 0, wl::SWP_NOMOVE | wl::SWP_NOSIZE);
    wl::sendMessage(editBox, wl::EM_SETSEL, 0, -1);
    wl::setFocus(editBox);
    editRowId_ = id;
    log_stream::Line("LIGHTMIX EDIT").field("row", static_cast<std::int32_t>(id)).write();
}

// Closes the value box and, on commit, stores the typed number. Calling it with no box open does
// nothing, so a late commit or cancel request is harmless.
void LightMixPanel::endValueEdit(bool commit) {
    if (!editBox) return;
    std::string text = wl::getWindowText(editBox);
    if (text.size() > 63) text.resize(63);
    wl::WindowHandle box = editBox;
    // Cleared before the window is destroyed, because editProc checks editBox on focus loss and
    // would otherwise post another commit.
    editBox = 0;
    wl::destroyWindow(box);
    const std::uint32_t row = editRowId_;
    editRowId_ = kNoRow;
    if (!commit || (static_cast<std::int32_t>(row) < 0 && !model.isGroupId(row))) return;
    const std::optional<float> value = LightMixModel::parseTypedValue(text);
    // Text that does not parse as a finite, non-negative number leaves the row's value as it was.
    if (!value) return;
    model.setRowValue(row, *value);
    log_stream::Line("LIGHTMIX TYPED").field("row", static_cast<std::int32_t>(row)).field("value", static_cast<double>(*value)).write();
    refresh();
}

void LightMixPanel::chooseShowFilter() {
    wl::MenuHandle menu = wl::createPopupMenu();
    wl::appendMenu(menu, wl::MF_STRING | (model.showFilter == -1 ? wl::MF_CHECKED : 0), 1, "All");
    for (int k = 0; k < 4; ++k)
        wl::appendMenu(menu, wl::MF_STRING | (model.showFilter == k ? wl::MF_CHECKED : 0), static_cast<std::uintptr_t>(k + 2), kSectionTitles[k]);
    wl::Rect r{};
    wl::getWindowRect(showButton_, r);
    // TPM_RETURNCMD makes the choice come back as the return value; 0 means the menu was closed
    // without one.
    const std::uint32_t chosen = themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, r.left, r.bottom, 0, parent);
    wl::destroyMenu(menu);
    if (chosen == 0) return;
    // Command 1 becomes -1, which shows all sections, and commands 2 to 5 become sections 0 to 3;
    // choosing Lights returns 3 and filters on 1.
    model.showFilter = static_cast<std::int32_t>(chosen) - 2;
    setTextIfChanged(showButton_, std::string("Show: ") + (chosen == 1 ? "All" : kSectionTitles[chosen - 2]) + "  \u25BE");
    log_stream::Line("LIGHTMIX SHOW").field("filter", model.showFilter).write();
    rebuildRows();
    refresh();
}

}  // namespace lightmix
