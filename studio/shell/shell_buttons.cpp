/*
 * Paints the shell's owner-drawn buttons. paintShellButton offers an item to the registered
 * painters first; if none takes it, it gathers the button's state in a Look, fills the face and
 * passes on to paintRow for captioned buttons or paintBar for tabs, icon buttons and a few fixed
 * ids. In paintRow the caption text chooses the form, so a change of wording or punctuation can
 * turn a tick box into a plain button. Panels supply live state through optional callables, which
 * are tested before they are called. Lengths are written unscaled and go through scaled().
 */
#include "studio/shell/shell_buttons.h"

#include "platform/os/utf8_text.h"
#include "platform/wl/window.h"
#include "studio/shell/shell_state.h"
#include "studio/tools/colour_correction.h"
#include "studio/tools/composition_guides.h"
#include "ui/focus_cues.h"
#include "ui/icons.h"
#include "ui/shell_services.h"
#include "ui/themed_dialog/themed_buttons.h"
#include "ui/ui_scale.h"

#include <algorithm>

namespace studio {
namespace {

// Both arrows take three bytes in UTF-8, the length splitButtonCaption cuts off the end.
constexpr const char* kDown = "\xE2\x96\xBE";   // ▾
constexpr const char* kRight = "\xE2\x96\xB8";  // ▸

constexpr wl::Colour kPanel = 0x272727, kPressed = 0x3B3B3B, kLitFace = 0x22364A, kHqFace = 0x0855A6,
                     kAccent = 0x0D7DE8, kSelectedTab = 0x69B8FF, kSecondary = 0xABABAB, kDisabled = 0x525252,
                     kWhite = 0xFFFFFF;
constexpr std::uint32_t kLine = wl::DT_SINGLELINE | wl::DT_VCENTER;

std::string trim(std::string t) {
    std::size_t a = t.find_first_not_of(" \t\r\n"), b = t.find_last_not_of(" \t\r\n");
    // A text of nothing but blanks finds no first character and gives an empty string.
    return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
}

bool endsWith(const std::string& t, std::string_view tail) {
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the tail.
    return t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
}
bool startsWith(const std::string& t, std::string_view head) { return t.rfind(head, 0) == 0; }

bool isTab(int id) { return (id >= 201 && id <= 203) || (id >= 301 && id <= 304) || id == 2700; }
bool isIconButton(int id) { return id == 107 || id == 109 || id == 124 || id == 125; }

bool selectedTab(int id) {
    const StudioShellState& s = shellState();
    // The tab index is the distance from the first id of the side, so 203 is lit when leftTab is
    // 2.
    if (id >= 201 && id <= 203) return s.leftTab == id - 201;
    if (id >= 301 && id <= 304) return s.rightTab == id - 301;
    return id == 2700 && s.rightTab == 4;
}

// The icon an icon button shows when no icon was registered for it (a glyph of the
// system's icon font elsewhere; the studio's own vector icons here).
const char* glyphIconFor(int id) {
    switch (id) {
        // The icon shows what a press will do, so a paused render shows play.
        case 107: return shellState().paused ? "k4_play" : "k4_pause";
        case 109: return "k4_home";
        case 124: return "k4_quality";
        case 125: return "k4_folder";
        default: return nullptr;
    }
}

bool lit(const wl::DrawItemStruct& item, int id) {
    const ShellButtonPanels& panels = shellButtonPanels();
    if (id == 866) return colorCorrectionOff();
    // Id 154 lights up only as a direct child of the shell window, so a button with the same id
    // inside a panel stays unlit.
    if (id == 154)
        return panels.pickArmed && panels.pickArmed() && wl::getParent(item.hwndItem) == studioShellWindow();
    if (id == 1639) return guidesShown();
    return (id == 6100 || id == 6280) && panels.toggleOn && panels.toggleOn(id);
}

// The swatch colour of 133 (environment) and 500 (the current layer's tint, only while a
// layer is current).
std::optional<wl::Colour> swatchColour(int id) {
    const ShellButtonPanels& panels = shellButtonPanels();
    if (id == 133 && panels.environmentColour) return panels.environmentColour();
    if (id == 500 && panels.currentLayerTint) return panels.currentLayerTint();
    return std::nullopt;
}

// The button's rectangle in the shell's client coordinates.
wl::Rect rectInShell(wl::WindowHandle button) {
    wl::Rect r{};
    wl::getWindowRect(button, r);
    const wl::WindowHandle shell = studioShellWindow();
    // Without a shell window the rectangle stays in screen coordinates.
    if (!shell) return r;
    const wl::Point a = wl::screenToClient(shell, {r.left, r.top}), b = wl::screenToClient(shell, {r.right, r.bottom});
    return {a.x, a.y, b.x, b.y};
}

// A row of a side panel: inside a rollout panel, or in the left or right strip below the
// strips' top.
bool inSidePanel(wl::WindowHandle button, float scale) {
    const wl::WindowHandle shell = studioShellWindow();
    // Climbs the parents up to the shell, so a button nested several levels deep in a rollout
    // panel is still found.
    for (wl::WindowHandle w = wl::getParent(button); w && w != shell; w = wl::getParent(w))
        if (wl::getClassName(w) == "K4PentraxRolloutPanel") return true;
    if (!shell) return false;
    const StudioShellState& s = shellState();
    wl::Rect client{};
    wl::getClientRect(shell, client);
    const wl::Rect r = rectInShell(button);
    // One scaled pixel of tolerance absorbs rounding at the strip's edges. At scale 1 the strip
    // starts at 104, or at 69 on the high-quality page. With a client 1600 wide, a button belongs
    // to the right strip from 1600 - 331 - 1 = 1268 on.
    const int stripTop = scaled(s.hqPage ? 70 : 105, scale) - scaled(1, scale);
    const int rightStrip = scaled(s.hqPage ? 663 : 331, scale);
    return r.top >= stripTop &&
           (r.right <= scaled(331 + 1, scale) || r.left >= client.width() - rightStrip - scaled(1, scale));
}

bool isButtonRow(wl::WindowHandle window) { return window && wl::getClassName(window) == "K4PentraxButtonRow"; }

// Counts UTF-16 units instead of bytes, so an arrow or an accented letter counts as one character.
std::size_t characters(const std::string& text) { return utf8_text::utf16Length(text, utf8_text::Repair::eachByte); }

// Draws the id's registered icon (vector when its name has a painter, else its bitmap)
// `size` pixels high at (x, centred on the rectangle's height); false when it has none.
bool drawRegisteredIcon(wl::Dc& dc, int id, int x, const wl::Rect& within, int size, wl::Colour colour, float scale) {
    const int y = within.top + (within.height() - size) / 2;
    // A vector painter takes precedence over a bitmap. It draws in the given colour, while the
    // bitmap keeps its own.
    if (const std::string* name = iconFileNameFor(id); name && findIconPainter(*name))
        return drawIconToDc(dc, *name, static_cast<float>(x), static_cast<float>(y), static_cast<float>(size), colour, scale);
    if (wl::Bitmap* bitmap = iconBitmapFor(id)) {
        dc.drawBitmapScaled(*bitmap, {x, y, x + size, y + size});
        return true;
    }
    return false;
}

// The state of one button, worked out once in paintShellButton so that both painters agree on it.
struct Look {
    int id;
    bool disabled, pressed, lit, selected;
    float scale;
    wl::Colour textColour, iconColour;
};

// Tries three forms in turn: a tick box, a label on the left with a value box on the right, and a
// plain box with the caption inside. The first two return as soon as they have drawn.
void paintRow(wl::Dc& dc, const wl::DrawItemStruct& item, const std::string& caption, const Look& k) {
    const wl::Rect r = item.rcItem;
    const float s = k.scale;
    const bool side = inSidePanel(item.hwndItem, s);
    const int leftInset = scaled(side ? 8 : 6, s), dropInset = scaled(side ? 18 : 14, s);
    const wl::Colour labelColour = k.disabled ? kDisabled : kSecondary, valueColour = k.disabled ? kDisabled : kWhite;
    const CaptionParts parts = splitButtonCaption(caption);
    // A value ending in three dots keeps the caption in one piece in a plain box, and so does id
    // 154.
    const bool labelValue = parts.ok && (characters(parts.value) < 3 || !endsWith(parts.value, "...")) && k.id != 154;
    // In a side panel "Grid: on" becomes a ticked box labelled "Grid"; outside one the same
    // caption stays text.
    const bool toggle = side && labelValue && !parts.dropdown && (parts.value == "on" || parts.value == "off");
    const bool box = startsWith(caption, "[x] ") || startsWith(caption, "[ ] ");

    if (box || toggle) {
        const bool ticked = toggle ? parts.value == "on" : startsWith(caption, "[x] ");
        drawCheckBox(dc, r.left + scaled(10, s), r, ticked, k.disabled, s);
        wl::Rect t{r.left + scaled(10 + 14 + 8, s), r.top, r.right - scaled(2, s), r.bottom};
        dc.setTextColor(valueColour);
        // Four bytes are the length of the "[x] " or "[ ] " prefix.
        dc.drawText(toggle ? parts.label : caption.substr(4), t, kLine | wl::DT_END_ELLIPSIS | wl::DT_NOPREFIX);
        return;
    }

    const wl::WindowHandle parent = wl::getParent(item.hwndItem);
    const bool inRow = isButtonRow(parent);
    wl::Rect parentClient{};
    if (inRow) wl::getClientRect(parent, parentClient);
    // Inside a button row the width of the whole row counts, so two buttons 130 wide in a row of
    // 260 still pass the limit of 240.
    const int available = inRow ? parentClient.width() : r.width();
    if (side && labelValue && available >= scaled(240, s)) {
        int split = r.left + r.width() / 2;
        if (inRow) {
            wl::Rect own{};
            wl::getWindowRect(item.hwndItem, own);
            const wl::Point origin = wl::screenToClient(parent, {own.left, own.top});
            // Moves the row's middle into the button's own coordinates. For a button at x = 100 in
            // a row 300 wide it lies 150 - 100 = 50 from the left edge. It replaces the button's
            // own middle only if more than 40 scaled pixels remain on both sides, so neither part
            // becomes too narrow.
            const int middle = r.left + parentClient.width() / 2 - origin.x;
            const int margin = scaled(40, s);
            if (middle - r.left > margin && r.right - middle > margin) split = middle;
        }
        wl::Rect label{r.left + scaled(10, s), r.top, split - scaled(6, s), r.bottom};
        dc.setTextColor(labelColour);
        dc.drawText(parts.label, label, kLine | wl::DT_END_ELLIPSIS | wl::DT_NOPREFIX);
        const wl::Rect valueBox = dropdownValueRect(r, split);
        fillButtonBackground(dc, valueBox, k.pressed, k.disabled, false);
        wl::Rect value{valueBox.left + scaled(8, s), valueBox.top, valueBox.right - scaled(18, s), valueBox.bottom};
        dc.setTextColor(valueColour);
        dc.drawText(parts.value, value, kLine | wl::DT_END_ELLIPSIS | wl::DT_NOPREFIX);
        drawDropdownChevron(dc, valueBox, labelColour);
        return;
    }

    const wl::Rect boxRect = side ? dropdownValueRect(r, r.left + scaled(2, s)) : wl::Rect{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    fillButtonBackground(dc, boxRect, k.lit || k.pressed, k.disabled, !parts.dropdown);
    if (k.lit) dc.frameRect(boxRect, kAccent);
    // Captions of one or two characters are centred in the full box, because the insets would
    // leave them little room.
    const bool tiny = characters(caption) <= 2;
    wl::Rect t = tiny ? boxRect
                      : wl::Rect{boxRect.left + leftInset, boxRect.top, boxRect.right - (parts.dropdown ? dropInset : leftInset),
                                 boxRect.bottom};
    if (const std::optional<wl::Colour> swatch = swatchColour(k.id)) {
        const wl::Rect patch{boxRect.right - scaled(30, s), boxRect.top + scaled(4, s), boxRect.right - scaled(6, s),
                             boxRect.bottom - scaled(4, s)};
        dc.fillRect(patch, *swatch);
        // The text ends before the colour patch, and never grows wider than it was.
        t.right = std::min(t.right, patch.left - scaled(6, s));
    }
    // Only a drawn icon moves the text, by 22 pixels at scale 1; without one the caption starts at
    // the inset.
    if (drawRegisteredIcon(dc, k.id, t.left, t, scaled(16, s), k.disabled ? kDisabled : k.iconColour, s))
        t.left += scaled(16 + 6, s);
    std::string shown = caption;
    if (parts.dropdown) {
        shown = parts.label.empty() ? parts.value : parts.label + ": " + parts.value;
        // When label and value do not fit together, the value is shown alone, as it is the part
        // that changes: "Denoiser: Off" shrinks to "Off".
        if (!parts.label.empty() && dc.textExtent(shown).cx > t.width()) shown = parts.value;
    }
    dc.setTextColor(valueColour);
    dc.drawText(shown, t, (tiny ? wl::DT_CENTER : wl::DT_LEFT | wl::DT_END_ELLIPSIS) | kLine | wl::DT_NOPREFIX);
    if (parts.dropdown) drawDropdownChevron(dc, boxRect, labelColour);
}

// Draws straight on the face that paintShellButton has filled. The rectangle t narrows as the
// swatch and the icon take their room, and both the caption and the selection line use what is
// left.
void paintBar(wl::Dc& dc, const wl::DrawItemStruct& item, const std::string& caption, const Look& k) {
    const wl::Rect r = item.rcItem;
    const float s = k.scale;
    wl::Rect t = r;
    if (const std::optional<wl::Colour> swatch = swatchColour(k.id)) {
        dc.fillRect({r.right - scaled(36, s), r.top + scaled(6, s), r.right - scaled(8, s), r.bottom - scaled(6, s)}, *swatch);
        t.right = r.right - scaled(40, s);
    }
    const wl::Colour iconColour = k.disabled ? kDisabled : kSecondary;
    if (isIconButton(k.id)) {
        const int size = scaled(16, s);
        const int x = r.left + (r.width() - size) / 2;
        // The built-in glyph is only the fallback for an id with no registered icon.
        if (!drawRegisteredIcon(dc, k.id, x, r, size, iconColour, s))
            if (const char* glyph = glyphIconFor(k.id))
                drawIconToDc(dc, glyph, static_cast<float>(x), static_cast<float>(r.top + (r.height() - size) / 2),
                             static_cast<float>(size), iconColour, s);
    } else {
        if (drawRegisteredIcon(dc, k.id, r.left + scaled(6, s), r, scaled(20, s), iconColour, s)) t.left += scaled(26, s);
        dc.setTextColor(k.textColour);
        wl::Rect text = t;
        dc.drawText(caption, text, wl::DT_CENTER | kLine);
    }
    if (k.id == 114) dc.frameRect(r, kWhite);
    // The line follows t, so on a tab with an icon it runs under the caption and not under the
    // icon.
    if (k.selected) dc.fillRect({t.left, t.bottom - scaled(2, s), t.right, t.bottom}, kAccent);
}

}  // namespace

// Takes a caption apart without changing the window text. A caption "Quality: High" followed by an
// arrow gives dropdown true, label "Quality" and value "High". Without a usable colon ok stays
// false and the whole trimmed text becomes the value.
CaptionParts splitButtonCaption(const std::string& caption) {
    CaptionParts out;
    std::string t = trim(caption);
    if (endsWith(t, kDown) || endsWith(t, kRight)) {
        out.dropdown = true;
        t = trim(t.substr(0, t.size() - 3));
    }
    std::size_t colon = t.find(": ");
    // A leading bracket marks a tick box, so its text is not split even if it holds a colon. The
    // label needs at least one character. "Name: " is trimmed to "Name:" beforehand, has no ": "
    // left and is not split.
    if (characters(t) >= 2 && colon != std::string::npos && colon >= 1 && t[0] != '[') {
        out.ok = true;
        out.label = t.substr(0, colon);
        out.value = trim(t.substr(colon + 2));
    } else {
        out.value = t;
    }
    return out;
}

ShellButtonPanels& shellButtonPanels() {
    // One record for the whole program, created on the first call; panels put their painters and
    // callables in it and the painting code reads them.
    static ShellButtonPanels panels;
    return panels;
}

void paintShellButton(const wl::DrawItemStruct& item) {
    // Without a device context there is nothing to draw on.
    if (!item.hDC) return;
    wl::Dc& dc = *item.hDC;
    const StudioShellState& s = shellState();
    const float scale = s.uiScale > 0 ? s.uiScale : 1.0f;
    const int id = static_cast<int>(item.ctlId);
    const bool focusMark = item.ctlType == wl::ODT_BUTTON && (item.itemState & wl::ODS_FOCUS) && focusCuesVisible();

    bool drawn = false;
    // The first painter that returns true owns the item, so the order of the list decides between
    // two that would accept it.
    for (const auto& painter : shellButtonPanels().painters)
        if (painter && painter(item)) {
            drawn = true;
            break;
        }
    if (!drawn) {
        Look k{};
        k.id = id;
        k.scale = scale;
        k.disabled = (item.itemState & wl::ODS_DISABLED) != 0;
        k.pressed = (item.itemState & wl::ODS_SELECTED) != 0;
        k.selected = isTab(id) && selectedTab(id);
        k.lit = lit(item, id);
        k.iconColour = k.lit ? kAccent : kSecondary;
        k.textColour = k.disabled ? kDisabled : k.selected ? kSelectedTab : kWhite;
        // The cut at 160 UTF-16 units bounds the text that is measured and drawn.
        const std::string caption = utf8_text::cutUtf16(wl::getWindowText(item.hwndItem), 160);
        const bool compact = caption.empty() || isIconButton(id);
        const bool row = !isTab(id) && !compact && id != 113 && id != 114 && id != 866;
        // The first match wins: lit, then the high-quality page for id 113, then pressed. A
        // pressed row keeps the panel colour here because paintRow shows the press on its own box.
        const wl::Colour face = k.lit                      ? kLitFace
                                : (id == 113 && s.hqPage)  ? kHqFace
                                : (k.pressed && !row)      ? kPressed
                                                           : kPanel;
        dc.fillRect(item.rcItem, face);
        dc.setBkMode(wl::TRANSPARENT);
        dc.selectFont(s.uiFont);
        if (row)
            paintRow(dc, item, caption, k);
        else
            paintBar(dc, item, caption, k);
    }
    // Drawn last so that it lies on top, also over a button drawn by a registered painter. The
    // line is at least one pixel thick at small scales.
    if (focusMark) {
        const wl::Rect r = item.rcItem;
        drawAccentUnderline(dc, {r.left + scaled(2, scale), r.top, r.right - scaled(2, scale), r.bottom},
                            std::max(1, scaled(1, scale)));
    }
}

}  // namespace studio
