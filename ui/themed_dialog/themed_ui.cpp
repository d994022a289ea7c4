#include "ui/themed_dialog/themed_ui.h"

#include "platform/wl/controls.h"
#include "platform/wl/fonts.h"
#include "ui/focus_cues.h"

#include <cmath>
#include <map>

namespace {
bool g_themed = false;
std::map<std::pair<int, int>, wl::Font>& fontCache() {
    static std::map<std::pair<int, int>, wl::Font> m;
    return m;
}
std::map<wl::Font, wl::Font>& semiboldCache() {
    static std::map<wl::Font, wl::Font> m;
    return m;
}
}  // namespace

void ensureThemedUi() {
    if (g_themed) return;
    g_themed = true;
    installFocusCues();
    wl::registerStandardControls();
}

bool themedUiReady() { return g_themed; }

void applyDarkWindowFrame(wl::WindowHandle window) {
    if (window) wl::setDarkFrame(window);
}

void setWindowCloaked(wl::WindowHandle window, bool cloaked) {
    if (window) wl::setCloaked(window, cloaked);
}

void themeTooltip(wl::WindowHandle tooltip) {
    if (!tooltip) return;
    ensureThemedUi();
    wl::sendMessage(tooltip, wl::TTM_SETTIPBKCOLOR, 0x303030, 0);
    wl::sendMessage(tooltip, wl::TTM_SETTIPTEXTCOLOR, 0xFFFFFF, 0);
    wl::Rect margin{6, 4, 6, 4};
    wl::sendMessage(tooltip, wl::TTM_SETMARGIN, 0, reinterpret_cast<std::intptr_t>(&margin));
}

wl::Font cachedUiFont(float scale, int size, int weight) {
    int h = static_cast<int>(std::lround(size * static_cast<double>(scale)));
    auto key = std::make_pair(h, weight);
    auto it = fontCache().find(key);
    if (it != fontCache().end()) return it->second;
    wl::LogFont lf;
    lf.height = -h;
    lf.weight = weight;
    lf.face = "Segoe UI";
    wl::Font f = wl::createFont(lf);
    fontCache()[key] = f;
    return f;
}

wl::Font themedBodyFont(float scale) { return cachedUiFont(scale, 13, 400); }
wl::Font themedStrongFont(float scale) { return cachedUiFont(scale, 13, 600); }
wl::Font themedTitleFont(float scale) { return cachedUiFont(scale, 15, 600); }

std::intptr_t solidBrush(wl::Colour colour) { return wl::brushOf(colour); }
void fillWithColour(wl::Dc& dc, const wl::Rect& rect, wl::Colour colour) { dc.fillRect(rect, colour); }

wl::Font semiboldVariantOf(wl::Font font) {
    if (!font) return font;
    auto it = semiboldCache().find(font);
    if (it != semiboldCache().end()) return it->second;
    wl::LogFont lf;
    if (!wl::getFontInfo(font, lf)) return font;
    lf.weight = 600;
    wl::Font copy = wl::createFont(lf);
    if (!copy) copy = font;
    semiboldCache()[font] = copy;
    return copy;
}

wl::Font controlFont(wl::WindowHandle window) {
    wl::Font f = static_cast<wl::Font>(wl::sendMessage(window, wl::WM_GETFONT, 0, 0));
    return f ? f : wl::defaultGuiFont();
}
