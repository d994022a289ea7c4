#include "studio/shell/shell_buttons.h"

#include "studio/shell/shell_state.h"
#include "ui/focus_cues.h"
#include "ui/icons.h"
#include "ui/themed_dialog/themed_buttons.h"
#include "ui/ui_scale.h"

#include <algorithm>

namespace studio {
namespace {

constexpr const char* kDown = "\xE2\x96\xBE";   // ▾
constexpr const char* kRight = "\xE2\x96\xB8";  // ▸

std::string trim(std::string t) {
    std::size_t a = t.find_first_not_of(" \t\r\n"), b = t.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
}

bool endsWith(const std::string& t, const char* tail) {
    std::string s(tail);
    return t.size() >= s.size() && t.compare(t.size() - s.size(), s.size(), s) == 0;
}

bool isTab(int id) { return (id >= 201 && id <= 203) || (id >= 301 && id <= 304) || id == 2700; }
bool isIconButton(int id) { return id == 107 || id == 109 || id == 124 || id == 125; }

bool selectedTab(int id) {
    const StudioShellState& s = shellState();
    if (id >= 201 && id <= 203) return s.leftTab == id - 201;
    if (id >= 301 && id <= 304) return s.rightTab == id - 301;
    return id == 2700 && s.rightTab == 4;
}

const char* iconNameFor(int id) {
    switch (id) {
        case 107: return shellState().paused ? "k4_play" : "k4_pause";
        case 109: return "k4_home";
        case 124: return "k4_quality";
        case 125: return "k4_folder";
        default: return nullptr;
    }
}

}  // namespace

CaptionParts splitButtonCaption(const std::string& caption) {
    CaptionParts out;
    std::string t = trim(caption);
    if (endsWith(t, kDown) || endsWith(t, kRight)) {
        out.dropdown = true;
        t = trim(t.substr(0, t.size() - 3));
    }
    std::size_t colon = t.find(": ");
    if (t.size() >= 2 && colon != std::string::npos && colon >= 1 && t[0] != '[') {
        out.ok = true;
        out.label = t.substr(0, colon);
        out.value = trim(t.substr(colon + 2));
    } else {
        out.value = t;
    }
    return out;
}

void paintShellButton(const wl::DrawItemStruct& item) {
    if (!item.hDC) return;
    wl::Dc& dc = *item.hDC;
    const StudioShellState& s = shellState();
    float scale = s.uiScale > 0 ? s.uiScale : 1.0f;
    int id = static_cast<int>(item.ctlId);
    bool focusMark = item.ctlType == wl::ODT_BUTTON && (item.itemState & wl::ODS_FOCUS) && focusCuesVisible();
    bool disabled = (item.itemState & wl::ODS_DISABLED) != 0, pressed = (item.itemState & wl::ODS_SELECTED) != 0;
    bool tab = isTab(id), selected = tab && selectedTab(id);
    std::string caption = wl::getWindowText(item.hwndItem).substr(0, 160);
    bool compact = caption.empty() || isIconButton(id);
    bool row = !tab && !compact && id != 113 && id != 114 && id != 866;
    wl::Colour textColour = disabled ? 0x525252 : selected ? 0x69B8FF : 0xFFFFFF;
    wl::Rect r = item.rcItem;
    wl::Colour face = (id == 113 && s.hqPage) ? 0x0855A6 : (pressed && !row) ? 0x3B3B3B : 0x272727;
    dc.fillRect(r, face);
    dc.setBkMode(wl::TRANSPARENT);
    dc.selectFont(s.uiFont);
    if (row) {
        CaptionParts parts = splitButtonCaption(caption);
        bool box = caption.rfind("[x] ", 0) == 0 || caption.rfind("[ ] ", 0) == 0;
        if (box) {
            drawCheckBox(dc, r.left + scaled(10, scale), r, caption.rfind("[x] ", 0) == 0, disabled, scale);
            wl::Rect t{r.left + scaled(32, scale), r.top, r.right - scaled(2, scale), r.bottom};
            dc.setTextColor(disabled ? 0x525252 : 0xFFFFFF);
            dc.drawText(caption.substr(4), t, wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_END_ELLIPSIS | wl::DT_NOPREFIX);
        } else {
            wl::Rect boxRect{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
            fillButtonBackground(dc, boxRect, pressed, disabled, !parts.dropdown);
            wl::Rect t{boxRect.left + scaled(6, scale), boxRect.top, boxRect.right - scaled(parts.dropdown ? 14 : 6, scale), boxRect.bottom};
            std::string shown = parts.dropdown && parts.ok ? parts.label + ": " + parts.value : caption;
            dc.setTextColor(disabled ? 0x525252 : 0xFFFFFF);
            std::uint32_t align = caption.size() <= 2 ? wl::DT_CENTER : wl::DT_LEFT;
            dc.drawText(shown, t, align | wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_END_ELLIPSIS | wl::DT_NOPREFIX);
            if (parts.dropdown) drawDropdownChevron(dc, boxRect, disabled ? 0x525252 : 0xABABAB);
        }
    } else {
        const char* icon = iconNameFor(id);
        if (isIconButton(id) && icon) {
            float size = static_cast<float>(scaled(16, scale));
            drawIconToDc(dc, icon, r.left + (r.width() - size) / 2.0f, r.top + (r.height() - size) / 2.0f, size,
                         disabled ? 0x525252 : 0xABABAB, scale);
        } else {
            dc.setTextColor(textColour);
            wl::Rect t = r;
            dc.drawText(caption, t, wl::DT_CENTER | wl::DT_SINGLELINE | wl::DT_VCENTER);
        }
        if (id == 114) dc.frameRect(r, 0xFFFFFF);
        if (selected) dc.fillRect({r.left, r.bottom - scaled(2, scale), r.right, r.bottom}, 0x0D7DE8);
    }
    if (focusMark) {
        wl::Rect u{r.left + scaled(2, scale), r.top, r.right - scaled(2, scale), r.bottom};
        drawAccentUnderline(dc, u, std::max(1, scaled(1, scale)));
    }
}

}  // namespace studio
