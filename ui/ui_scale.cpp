#include "ui/ui_scale.h"

#include "platform/wl/fonts.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {
float g_globalScale = 1.0f;
float g_pendingScale = 0.0f;
bool g_globalScaleStored = false;
}  // namespace

float globalUiScale() { return g_globalScale; }
void setGlobalUiScale(float scale) {
    g_globalScale = scale;
    g_globalScaleStored = true;
}
bool globalUiScaleStored() { return g_globalScaleStored; }
void forgetGlobalUiScale() {
    g_globalScale = 1.0f;
    g_globalScaleStored = false;
}
float pendingDpiScale() { return g_pendingScale; }
void setPendingDpiScale(float scale) { g_pendingScale = scale; }

float parseUiScaleOverride(const char* text) {
    // A missing text or one of 32 or more characters counts as absent.
    if (!text || std::strlen(text) >= 32) return 0.0f;
    // The leading decimal number, C locale: strtod would follow LC_NUMERIC.
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    double value = 0;
    bool digits = false;
    while (*p >= '0' && *p <= '9') value = value * 10 + (*p++ - '0'), digits = true;
    if (*p == '.') {
        ++p;
        double place = 0.1;
        while (*p >= '0' && *p <= '9') value += (*p++ - '0') * place, place /= 10, digits = true;
    }
    if (!digits) return 0.0f;
    if (negative) value = -value;
    return value >= 0.5 && value <= 4.0 ? static_cast<float>(value) : 0.0f;
}

float uiScaleOverride() {
    static const float value = parseUiScaleOverride(std::getenv("K4_UI_SCALE"));
    return value;
}

float uiScale(wl::WindowHandle window) {
    if (float o = uiScaleOverride(); o != 0.0f) return o;
    if (g_pendingScale != 0.0f) return g_pendingScale;
    if (window) {
        unsigned dpi = wl::getDpiForWindow(window);
        if (dpi) return dpi / 96.0f;
    }
    return 1.0f;
}

int scaleForUi(wl::WindowHandle window, int length) {
    float scale = uiScaleOverride();
    if (scale == 0.0f && g_globalScaleStored) scale = g_globalScale;
    if (scale == 0.0f && window)
        if (unsigned dpi = wl::getDpiForWindow(window)) scale = dpi / 96.0f;
    if (scale == 0.0f) scale = 1.0f;
    return scaled(length, scale);
}

wl::Font createUiFont() {
    wl::LogFont lf;
    lf.height = -static_cast<int>(std::lround(13 * g_globalScale));
    lf.weight = 400;
    lf.face = "Segoe UI";
    return wl::createFont(lf);
}

BufferedPaint::BufferedPaint(wl::WindowHandle window) : window_(window) {
    wl::beginPaint(window, paint_);
    wl::getClientRect(window, client_);
    update_ = paint_.rcPaint.empty() ? client_ : paint_.rcPaint;
    if (!paint_.dc) return;
    bitmap_ = std::make_unique<wl::Bitmap>(std::max(1, client_.width()), std::max(1, client_.height()));
    memory_ = std::make_unique<wl::Dc>(*bitmap_, wl::Point{0, 0}, update_);
}

BufferedPaint::~BufferedPaint() {
    if (memory_ && paint_.dc) {
        memory_.reset();
        wl::Dc source(*bitmap_, {0, 0}, client_);
        paint_.dc->bitBlt(update_.left, update_.top, update_.width(), update_.height(), source, update_.left, update_.top);
    }
    wl::endPaint(window_, paint_);
}

bool controlIsAt(wl::WindowHandle control, int x, int y, int width, int height) {
    wl::Rect r;
    if (!wl::getWindowRect(control, r)) return false;
    wl::WindowHandle parent = wl::getParent(control);
    if (parent) r = wl::mapRectToClient(0, parent, r);
    return r.left == x && r.top == y && r.width() == width && r.height() == height;
}

void drawDropdownChevron(wl::Dc& dc, const wl::Rect& box, wl::Colour colour) {
    float s = globalUiScale();
    int pen = std::lround(s) < 2 ? 1 : static_cast<int>(std::lround(s)) + 1;
    int x = box.right - (scaled(18, s) / 2 + scaled(1, s)), y = (box.top + box.bottom) / 2;
    int g = scaled(4, s), m = scaled(2, s);
    dc.polyline({{x - g, y - m}, {x, y + m}, {x + g + 1, y - m - 1}}, wl::Pen{colour, pen});
}

wl::Rect dropdownValueRect(const wl::Rect& row, int left) {
    float s = globalUiScale();
    int h = scaled(24, s);
    int top = row.top + (row.height() - h) / 2;
    return {left, top, row.right - scaled(2, s), top + h};
}

void fillButtonBackground(wl::Dc& dc, const wl::Rect& r, bool active, bool dimFrame, bool raised) {
    dc.fillRect(r, active ? palette::kActive : raised ? palette::kRaised : palette::kField);
    dc.frameRect(r, dimFrame ? palette::kActive : palette::kFrame);
}

std::intptr_t darkTrackbarSubclass(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                   std::intptr_t lParam, std::uintptr_t id, std::uintptr_t) {
    if (message == wl::WM_ERASEBKGND) return 1;
    if (message == wl::WM_NCDESTROY) wl::removeWindowSubclass(window, darkTrackbarSubclass, id);
    return wl::defSubclassProc(window, message, wParam, lParam);
}
