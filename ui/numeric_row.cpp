#include "ui/numeric_row.h"

#include "app/process/log_stream.h"
#include "platform/wl/controls.h"
#include "platform/wl/input.h"
#include "ui/focus_cues.h"
#include "ui/ui_scale.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

struct NumericRow {
    wl::Font font = 0;
    std::string label, unit;
    float* value = nullptr;
    float min = 0, max = 1, step = 1;
    bool slider = false, integral = false;
    wl::WindowHandle edit = 0;
    int channel = -1;
    bool hasDefault = false;
    float defaultValue = 0;
    bool editing = false, dragging = false, sliderDrag = false, logarithmic = false;
    float logBase = 0, logLast = 0;
    int logAnchorX = 0, logLastX = 0;
    bool logShift = false;
    bool armed = false, timeDisplay = false;
    bool labelOutside = false;  // the parent shows the label; the box takes the whole row
    std::uint32_t editOpenTime = 0;
    int dragStartX = 0;
    float dragStartValue = 0;
};

struct CreateParams {
    wl::Font font;
    std::string label, unit;
    float* value;
    float min, max, step;
    bool slider, integral;
};

NumericRowAnimationHooks g_hooks;
std::vector<NumericRowTypedRangeHook> g_rangeHooks;

NumericRow* rowOf(wl::WindowHandle w) { return reinterpret_cast<NumericRow*>(wl::getWindowLong(w, wl::GWLP_USERDATA)); }

bool envOn(const char* name) {
    const char* v = std::getenv(name);
    return !(v && std::string(v) == "0");
}
bool plainDecimalSwitch() {
    static const bool on = envOn("HALCYTE_EDIT_PLAIN_DECIMAL");
    return on;
}
bool doubleClickSelectSwitch() {
    static const bool on = envOn("HALCYTE_EDIT_DOUBLE_CLICK_SELECT");
    return on;
}

std::string quotedLabel(const std::string& label) {
    std::string out = "\"";
    for (unsigned char c : label) out += (c >= 128 || c == '"') ? '?' : static_cast<char>(c);
    return out + "\"";
}

std::string format(const char* f, double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, f, v);
    return buffer;
}

int px(double v, float s) { return scaled(v, s); }

struct Geometry {
    float s;
    int W, H, bx;
    bool cells;
    int x0, c;
};
// Where the box starts, the key cells and their width, for a row `W` pixels wide.
Geometry boxGeometry(int W, float s, bool labelShown, bool cells) {
    Geometry g{};
    g.s = s;
    g.W = W;
    g.bx = labelShown ? g.W * 50 / 100 : px(2, g.s);
    g.cells = cells;
    g.c = px(15, g.s);
    g.x0 = g.bx - px(50, g.s);
    // Without a label there is nothing left of the box to hold the key cells: they take the
    // row's left end and the box starts after them.
    if (!labelShown && g.cells) {
        g.x0 = px(2, g.s);
        g.bx = g.x0 + 3 * g.c + px(2, g.s);
    }
    return g;
}
NumericRowAreas areasOf(const Geometry& g, bool labelShown) {
    const float s = g.s;
    NumericRowAreas a;
    if (labelShown) a.label = {px(10, s), 0, g.cells ? g.bx - px(50, s) - px(2, s) : g.bx - px(6, s), px(32, s)};
    a.value = {g.bx + px(8, s), px(4, s), g.W - px(2, s) - px(18, s), px(28, s)};
    return a;
}
// A label longer than its half of the row takes from the box what the box does not need for
// its widest value (the range's ends and the value now), so that neither text is cut.
void fitLongLabel(Geometry& g, const NumericRow& r) {
    const NumericRowAreas a = areasOf(g, true);
    const int missing = a.label.left + numericRowTextWidth(r.font, r.label) - a.label.right;
    if (missing <= 0) return;
    int valueNeed = 0;
    for (float v : {r.min, r.max, r.value ? *r.value : r.min}) {
        const std::string text = r.timeDisplay ? numeric_row::formatTime(v) : numeric_row::valueText(v, r.integral, r.unit);
        valueNeed = std::max(valueNeed, numericRowTextWidth(r.font, text));
    }
    const int shift = std::min(missing, a.value.width() - valueNeed);
    if (shift <= 0) return;
    g.bx += shift;
    g.x0 += shift;
}
Geometry geometryOf(wl::WindowHandle w, NumericRow& r) {
    wl::Rect client;
    wl::getClientRect(w, client);
    const bool labelShown = !r.label.empty() && !r.labelOutside;
    Geometry g = boxGeometry(client.width(), uiScale(w), labelShown, r.channel >= 0 && g_hooks.keyState);
    g.H = client.height();
    if (labelShown) fitLongLabel(g, r);
    return g;
}

void paintRow(wl::WindowHandle w, NumericRow& r) {
    BufferedPaint paint(w);
    wl::Dc& dc = paint.dc();
    Geometry g = geometryOf(w, r);
    float s = g.s;
    bool enabled = wl::isWindowEnabled(w);
    wl::Colour L = enabled ? palette::kText : palette::kFrame;
    dc.fillRect(paint.clientRect(), palette::kPanel);
    dc.selectFont(r.font);
    dc.setBkMode(wl::TRANSPARENT);
    wl::Rect box{g.bx, px(4, s), g.W - px(2, s), px(28, s)};
    dc.fillRect(box, palette::kField);
    dc.frameRect(box, enabled ? palette::kFrame : palette::kActive);
    if (wl::getFocus() == w && focusCuesVisible()) dc.frameRect({box.left + 1, box.top + 1, box.right - 1, box.bottom - 1}, palette::kAccent);
    const bool labelShown = !r.label.empty() && !r.labelOutside;
    NumericRowAreas areas = areasOf(g, labelShown);
    dc.setTextColor(L);
    if (labelShown) dc.drawText(r.label, areas.label, wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_END_ELLIPSIS | wl::DT_NOPREFIX);
    if (g.cells) {
        int state = g_hooks.keyState(r.channel);
        wl::Colour K = !enabled ? palette::kFrame : state != 0 ? palette::kAccent : palette::kText;
        int x = g.x0 + g.c + g.c / 2, y = px(16, s), u = px(5, s);
        wl::Colour fill = state == 2 ? K : palette::kPanel;
        wl::Pen pen{K, 1};
        dc.polygon({{x, y - u}, {x + u, y}, {x, y + u}, {x - u, y}}, &pen, &fill);
        if (state != 0) {
            int t = px(3, s), xl = g.x0 + g.c / 2, xr = xl + 2 * g.c;
            dc.polygon({{xl + t / 2, y - t}, {xl + t / 2, y + t}, {xl - t, y}}, nullptr, &K);
            dc.polygon({{xr - t / 2, y - t}, {xr - t / 2, y + t}, {xr + t, y}}, nullptr, &K);
        }
    }
    float v = r.value ? *r.value : 0.0f;
    std::string text = r.timeDisplay ? numeric_row::formatTime(v) : numeric_row::valueText(v, r.integral, r.unit);
    if (text.size() > 99) text.resize(99);
    dc.setTextColor(enabled ? palette::kStrong : palette::kFrame);
    dc.drawText(text, areas.value, wl::DT_RIGHT | wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_END_ELLIPSIS | wl::DT_NOPREFIX);
    int x = box.right - px(9, s);
    dc.polyline({{x - px(3, s), px(13, s)}, {x, px(10, s)}, {x + px(3, s) + 1, px(13, s) + 1}}, wl::Pen{L, 1});
    dc.polyline({{x - px(3, s), px(19, s)}, {x, px(22, s)}, {x + px(3, s) + 1, px(19, s) - 1}}, wl::Pen{L, 1});
    if (r.slider) {
        int xl = px(16, s), xr = g.W - px(8, s);
        dc.fillRect({xl, px(36, s), xr, px(40, s)}, palette::kField);
        double f = 0;
        if (r.logarithmic) {
            if (v > 0 && r.max > 0.01f) {
                double vv = v > r.max ? r.max : v < 0.01f ? 0.01 : v;
                long n = std::lround(std::log2(vv / 0.01) / std::log2(r.max / 0.01) * 1000);
                f = std::clamp(n, 1L, 1000L) / 1000.0;
            }
        } else {
            f = std::clamp((v - r.min) / static_cast<double>(r.max - r.min), 0.0, 1.0);
        }
        int k = xl + static_cast<int>((xr - xl) * f);
        dc.fillRect({xl, px(36, s), k, px(40, s)}, enabled ? palette::kSliderFill : palette::kField);
        wl::Colour knob = enabled ? palette::kText : palette::kFrame;
        dc.ellipse({k - px(6, s), px(32, s), k + px(6, s), px(44, s)}, nullptr, &knob);
    }
}

void setValueNotify(wl::WindowHandle w, NumericRow& r, double value, bool stepped, bool typed) {
    if (!std::isfinite(value) || !r.value) return;
    double low = r.min, high = r.max;
    for (std::size_t i = 0; typed && i < g_rangeHooks.size(); ++i) {
        float l = 0, h = 0;
        if (!g_rangeHooks[i](r.value, &l, &h)) continue;
        if (l < h) low = std::min<double>(l, r.min), high = std::max<double>(h, r.max);
        break;
    }
    value = std::clamp(value, low, high);
    if (r.integral) value = std::round(value);
    float f = static_cast<float>(value);
    if (f == *r.value) return;
    wl::WindowHandle parent = wl::getParent(w);
    wl::sendMessage(parent, WM_NUMERIC_ROW_CHANGING, r.dragging ? 1 : stepped ? 2 : 0, static_cast<std::intptr_t>(w));
    *r.value = f;
    wl::invalidateRect(w, nullptr, false);
    wl::sendMessage(parent, WM_NUMERIC_ROW_CHANGED, r.dragging ? 1 : 0, static_cast<std::intptr_t>(w));
    if (r.channel >= 0 && g_hooks.valueChanged) g_hooks.valueChanged(w, r.channel);
}

void endDrag(wl::WindowHandle w, NumericRow& r) {
    if (!r.dragging) return;
    r.dragging = false;
    wl::sendMessage(wl::getParent(w), WM_NUMERIC_ROW_DRAG_END, 0, static_cast<std::intptr_t>(w));
}

void sliderDragAt(wl::WindowHandle w, NumericRow& r, int x, bool start) {
    Geometry g = geometryOf(w, r);
    int tw = std::max(g.W - px(24, g.s), 1);
    double result;
    if (!r.logarithmic) {
        double o = std::clamp(static_cast<double>(x - px(16, g.s)) / tw, 0.0, 1.0);
        result = r.min + (r.max - r.min) * o;
    } else {
        bool shift = wl::getKeyState(wl::VK_SHIFT) < 0;
        if (start) {
            r.logBase = r.logLast = r.value ? *r.value : 0;
            r.logAnchorX = r.logLastX = x;
            r.logShift = shift;
        }
        if (shift != r.logShift) {
            r.logBase = r.logLast;
            r.logAnchorX = r.logLastX;
            r.logShift = shift;
        }
        r.logLastX = x;
        double e = static_cast<double>(x - r.logAnchorX) * 4 / tw / (shift ? 10 : 1);
        if (x <= 0) result = 0;
        else if (r.logBase > 0) result = r.logBase * std::pow(2.0, e);
        else if (x > r.logAnchorX) result = 0.01 * std::pow(2.0, e);
        else result = 0;
        result = std::clamp(result, 0.0, static_cast<double>(r.max));
        r.logLast = static_cast<float>(result);
    }
    setValueNotify(w, r, result, false, false);
}

void logLine(const std::string& line) { log_stream::writeLine(line); }

std::intptr_t numericRowEditSubclass(wl::WindowHandle edit, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp,
                                     std::uintptr_t id, std::uintptr_t rowWindow);

bool commitEdit(wl::WindowHandle w, NumericRow& r, bool commit, bool fromKey) {
    if (!r.editing) return true;
    if (commit) {
        std::string text = wl::getWindowText(r.edit);
        if (text.size() > 95) text.resize(95);
        std::optional<double> parsed = r.timeDisplay ? numeric_row::parseTime(text) : numeric_row::parseNumber(text, r.unit);
        if (!parsed) {
            if (fromKey) {
                wl::messageBeep(0x40);
                wl::sendMessage(r.edit, wl::EM_SETSEL, 0, -1);
                return false;
            }
        } else {
            setValueNotify(w, r, *parsed, false, true);
            logLine("NUMERIC ROW typed label=" + quotedLabel(r.label) + " value=" + format("%.7g", r.value ? *r.value : 0));
        }
    } else {
        logLine("NUMERIC ROW edit cancelled label=" + quotedLabel(r.label));
    }
    r.editing = false;
    wl::showWindow(r.edit, wl::SW_HIDE);
    wl::invalidateRect(w, nullptr, false);
    return true;
}

void beginEdit(wl::WindowHandle w, NumericRow& r) {
    if (r.editing || !wl::isWindowEnabled(w)) return;
    if (!r.edit) {
        wl::registerStandardControls();
        r.edit = wl::createWindowEx(0, "Edit", "", wl::WS_CHILD | wl::ES_AUTOHSCROLL | wl::ES_RIGHT, 0, 0, 100, 24, w, 0);
        if (!r.edit) return;
        wl::sendMessage(r.edit, wl::WM_SETFONT, r.font, 0);
        wl::sendMessage(r.edit, wl::EM_LIMITTEXT, 90, 0);
        wl::setWindowSubclass(r.edit, numericRowEditSubclass, 1, w);
    }
    float v = r.value ? *r.value : 0;
    std::string text = r.timeDisplay ? numeric_row::formatTime(v) : numeric_row::editText(v, plainDecimalSwitch());
    wl::setWindowText(r.edit, text);
    Geometry g = geometryOf(w, r);
    int x = g.bx + px(1, g.s);
    wl::moveWindow(r.edit, x, px(5, g.s), g.W - px(20, g.s) - x, px(22, g.s), true);
    r.editing = true;
    logLine("NUMERIC ROW edit opened label=" + quotedLabel(r.label) + " value=" + format("%.7g", v) +
            " min=" + log_stream::formatDefault(r.min) + " max=" + log_stream::formatDefault(r.max) +
            " integral=" + (r.integral ? "1" : "0"));
    wl::showWindow(r.edit, wl::SW_SHOW);
    wl::setFocus(r.edit);
    wl::sendMessage(r.edit, wl::EM_SETSEL, 0, -1);
    r.editOpenTime = wl::getMessageTime();
}

std::intptr_t numericRowEditSubclass(wl::WindowHandle edit, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp,
                                     std::uintptr_t id, std::uintptr_t rowWindow) {
    wl::WindowHandle w = static_cast<wl::WindowHandle>(rowWindow);
    NumericRow* r = rowOf(w);
    if (!r) return wl::defSubclassProc(edit, m, wp, lp);
    switch (m) {
        case wl::WM_LBUTTONDBLCLK:
            if (doubleClickSelectSwitch()) {
                r->editOpenTime = 0;
                if (wl::getFocus() != edit) wl::setFocus(edit);
                wl::sendMessage(edit, wl::EM_SETSEL, 0, -1);
                return 0;
            }
            break;
        case wl::WM_LBUTTONDOWN:
            if (doubleClickSelectSwitch() && r->editOpenTime && wl::getMessageTime() - r->editOpenTime <= wl::kDoubleClickTime) {
                r->editOpenTime = 0;
                if (wl::getFocus() != edit) wl::setFocus(edit);
                wl::sendMessage(edit, wl::EM_SETSEL, 0, -1);
                return 0;
            }
            r->editOpenTime = 0;
            break;
        case wl::WM_KEYDOWN:
            if (wp == wl::VK_RETURN || wp == wl::VK_ESCAPE) {
                if (commitEdit(w, *r, wp == wl::VK_RETURN, true)) wl::setFocus(w);
                return 0;
            }
            break;
        case wl::WM_CHAR:
            if (wp == '\r' || wp == 27) return 0;
            break;
        case wl::WM_KILLFOCUS:
            commitEdit(w, *r, true, false);
            break;
        case wl::WM_GETDLGCODE: {
            auto* msg = reinterpret_cast<const wl::Message*>(lp);
            if (msg && msg->message == wl::WM_KEYDOWN && (msg->wParam == wl::VK_RETURN || msg->wParam == wl::VK_ESCAPE))
                return wl::DLGC_WANTALLKEYS;
            break;
        }
        case wl::WM_NCDESTROY:
            wl::removeWindowSubclass(edit, numericRowEditSubclass, id);
            break;
        default:
            break;
    }
    return wl::defSubclassProc(edit, m, wp, lp);
}

std::intptr_t numericRowWndProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    NumericRow* r = rowOf(w);
    if (m == wl::WM_NCCREATE) {
        auto* cs = reinterpret_cast<const wl::CreateStruct*>(lp);
        auto* p = reinterpret_cast<const CreateParams*>(cs->createParam);
        auto* state = new NumericRow;
        state->font = p->font;
        state->label = p->label;
        state->unit = p->unit;
        state->value = p->value;
        state->min = p->min, state->max = p->max, state->step = p->step;
        state->slider = p->slider, state->integral = p->integral;
        wl::setWindowLong(w, wl::GWLP_USERDATA, reinterpret_cast<std::intptr_t>(state));
        return wl::defWindowProc(w, m, wp, lp);
    }
    if (!r) return wl::defWindowProc(w, m, wp, lp);
    Geometry g = geometryOf(w, *r);
    float s = g.s;
    int x = wl::xParam(lp), y = wl::yParam(lp);
    switch (m) {
        case wl::WM_PAINT:
            paintRow(w, *r);
            return 0;
        case wl::WM_ERASEBKGND:
            return 1;
        case wl::WM_LBUTTONDOWN: {
            wl::setFocus(w);
            if (g.cells && g_hooks.keyAction && y < px(30, s) && x >= g.x0 && x < g.x0 + 3 * g.c) {
                g_hooks.keyAction(w, r->channel, (x - g.x0) / g.c - 1);
                wl::invalidateRect(w, nullptr, false);
            } else if (x >= g.W - px(18, s) && y < px(30, s)) {
                float v = r->value ? *r->value : 0;
                setValueNotify(w, *r, y < px(15, s) ? v + r->step : v - r->step, true, false);
            } else if (r->slider && y >= px(30, s)) {
                r->dragging = r->sliderDrag = true;
                wl::setCapture(w);
                sliderDragAt(w, *r, x, true);
            } else if (r->label.empty() ? x >= px(10, s) : x >= g.W / 2) {
                r->armed = true;
                r->dragging = r->sliderDrag = false;
                r->dragStartX = x;
                r->dragStartValue = r->value ? *r->value : 0;
                wl::setCapture(w);
            }
            return 0;
        }
        case wl::WM_MOUSEMOVE:
            if (r->armed && !r->dragging && wl::getCapture() == w && std::abs(x - r->dragStartX) >= std::max(wl::kDragWidth, 3)) {
                r->dragging = true;
                r->sliderDrag = false;
            }
            if (r->dragging && wl::getCapture() == w) {
                if (r->sliderDrag) sliderDragAt(w, *r, x, false);
                else setValueNotify(w, *r, r->dragStartValue + (x - r->dragStartX) * r->step * (wl::getKeyState(wl::VK_SHIFT) < 0 ? 0.1 : 1.0),
                                    false, false);
            }
            return 0;
        case wl::WM_LBUTTONUP: {
            bool click = r->armed && !r->dragging;
            r->armed = false;
            endDrag(w, *r);
            wl::releaseCapture();
            if (click) beginEdit(w, *r);
            return 0;
        }
        case wl::WM_CAPTURECHANGED:
            r->armed = false;
            endDrag(w, *r);
            return 0;
        case wl::WM_LBUTTONDBLCLK: {
            bool onCell = g.cells && y < px(30, s) && x >= g.x0 && x < g.x0 + 3 * g.c;
            if (r->hasDefault && wl::isWindowEnabled(w) && (y >= px(30, s) || x < g.bx) && !onCell) {
                if (r->dragging) {
                    endDrag(w, *r);
                    wl::releaseCapture();
                }
                setValueNotify(w, *r, r->defaultValue, false, false);
            } else if (y < px(30, s)) {
                beginEdit(w, *r);
            }
            return 0;
        }
        case wl::WM_MOUSEWHEEL:
            if (wl::loWord(wp) & wl::MK_CONTROL) {
                int delta = static_cast<std::int16_t>(wl::hiWord(wp));
                float v = r->value ? *r->value : 0;
                setValueNotify(w, *r, v + (delta / 120.0) * r->step, true, false);
                logLine("NUMERIC ROW ctrl-wheel value=" + log_stream::formatDefault(r->value ? *r->value : 0));
                return 0;
            }
            return wl::defWindowProc(w, m, wp, lp);
        case wl::WM_GETDLGCODE: {
            auto* msg = reinterpret_cast<const wl::Message*>(lp);
            if (msg && msg->message == wl::WM_KEYDOWN && (msg->wParam == wl::VK_RETURN || msg->wParam == wl::VK_F2))
                return wl::DLGC_WANTALLKEYS;
            return wl::DLGC_WANTARROWS;
        }
        case wl::WM_KEYDOWN: {
            if (wp == wl::VK_RETURN || wp == wl::VK_F2) {
                beginEdit(w, *r);
                return 0;
            }
            double factor = wl::getKeyState(wl::VK_SHIFT) < 0 ? 0.1 : 1.0;
            float v = r->value ? *r->value : 0;
            if (wp == wl::VK_UP || wp == wl::VK_RIGHT) setValueNotify(w, *r, v + r->step * factor, true, false);
            if (wp == wl::VK_LEFT || wp == wl::VK_DOWN) setValueNotify(w, *r, v - r->step * factor, true, false);
            return 0;
        }
        case wl::WM_SETFOCUS: case wl::WM_KILLFOCUS: case wl::WM_ENABLE:
            wl::invalidateRect(w, nullptr, false);
            return wl::defWindowProc(w, m, wp, lp);
        case wl::WM_SETFONT:
            r->font = static_cast<wl::Font>(wp);
            if (r->edit) wl::sendMessage(r->edit, wl::WM_SETFONT, wp, 0);
            if (wl::loWord(static_cast<std::uintptr_t>(lp))) wl::invalidateRect(w, nullptr, false);
            return 0;
        case wl::WM_GETFONT:
            return static_cast<std::intptr_t>(r->font);
        case wl::WM_CTLCOLOREDIT: {
            auto* dc = reinterpret_cast<wl::Dc*>(wp);
            dc->setTextColor(palette::kStrong);
            dc->setBkColor(palette::kField);
            dc->setDcBrushColor(palette::kField);
            return wl::brushOf(palette::kField);
        }
        case wl::WM_NCDESTROY:
            delete r;
            wl::setWindowLong(w, wl::GWLP_USERDATA, 0);
            return wl::defWindowProc(w, m, wp, lp);
        default:
            return wl::defWindowProc(w, m, wp, lp);
    }
}

}  // namespace

wl::WindowHandle createNumericRow(wl::WindowHandle parent, wl::Font font, std::string_view label, std::string_view unit,
                                  float* value, float min, float max, float step, bool slider, bool integral) {
    static const bool registered = [] {
        wl::WindowClass c;
        c.name = "K4PentraxNumericRow";
        c.procedure = numericRowWndProc;
        c.style = wl::CS_DBLCLKS;
        return wl::registerClass(c);
    }();
    if (!registered || !std::isfinite(min) || !std::isfinite(max) || min >= max || !(step > 0))
        throw std::runtime_error("Invalid numeric row configuration");
    CreateParams p{font, std::string(label), std::string(unit), value, min, max, step, slider, integral};
    wl::WindowHandle w = wl::createWindowEx(0, "K4PentraxNumericRow", label,
                                            wl::WS_CHILD | wl::WS_VISIBLE | wl::WS_CLIPCHILDREN | wl::WS_TABSTOP, 0, 0, 300,
                                            slider ? 50 : 32, parent, 0, reinterpret_cast<std::intptr_t>(&p));
    if (!w) throw std::runtime_error("Cannot create numeric row");
    return w;
}

float* isNumericRow(wl::WindowHandle row) {
    if (wl::getClassName(row) != "K4PentraxNumericRow") return nullptr;
    NumericRow* r = rowOf(row);
    return r ? r->value : nullptr;
}

namespace {
NumericRow* checked(wl::WindowHandle row) { return wl::getClassName(row) == "K4PentraxNumericRow" ? rowOf(row) : nullptr; }
}  // namespace

void setNumericRowTarget(wl::WindowHandle row, float* value) {
    if (NumericRow* r = checked(row)) r->value = value, wl::invalidateRect(row, nullptr, false);
}
void setNumericRowDefault(wl::WindowHandle row, float value) {
    if (NumericRow* r = checked(row)) r->hasDefault = true, r->defaultValue = value;
}
std::optional<NumericRowAreas> numericRowShownAreas(wl::WindowHandle row) {
    NumericRow* r = checked(row);
    if (!r) return std::nullopt;
    return areasOf(geometryOf(row, *r), !r->label.empty() && !r->labelOutside);
}

std::optional<NumericRowFacts> numericRowFacts(wl::WindowHandle row) {
    const NumericRow* r = checked(row);
    if (!r) return std::nullopt;
    return NumericRowFacts{r->label, r->unit, r->value, r->min, r->max, r->step, r->slider, r->integral, r->timeDisplay,
                           r->hasDefault, r->defaultValue};
}

void setNumericRowTimeDisplay(wl::WindowHandle row, bool on) {
    if (NumericRow* r = checked(row)) r->timeDisplay = on, wl::invalidateRect(row, nullptr, false);
}
void setNumericRowLogarithmic(wl::WindowHandle row, bool on) {
    if (NumericRow* r = checked(row)) r->logarithmic = on, wl::invalidateRect(row, nullptr, false);
}
void setNumericRowChannel(wl::WindowHandle row, int channel) {
    if (NumericRow* r = checked(row)) r->channel = channel, wl::invalidateRect(row, nullptr, false);
}
void setNumericRowLabelOutside(wl::WindowHandle row, bool outside) {
    if (NumericRow* r = checked(row)) r->labelOutside = outside, wl::invalidateRect(row, nullptr, false);
}
void setNumericRowAnimationHooks(const NumericRowAnimationHooks& hooks) { g_hooks = hooks; }

NumericRowAreas numericRowAreas(int width, float scale, bool labelShown, bool keyCells) {
    return areasOf(boxGeometry(width, scale, labelShown, keyCells), labelShown);
}

int numericRowTextWidth(wl::Font font, std::string_view text) {
    wl::Bitmap scratch(1, 1);
    wl::Dc measure(scratch, {0, 0}, {0, 0, 1, 1});
    const wl::Font old = measure.selectFont(font);
    const int width = measure.textExtent(text).cx;
    measure.selectFont(old);
    return width;
}

int numericRowWidthFor(wl::Font font, float scale, std::string_view label, std::string_view value, bool keyCells) {
    const int labelWidth = label.empty() ? 0 : numericRowTextWidth(font, label);
    const int valueWidth = numericRowTextWidth(font, value);
    // The box's share of the row grows with the row (a labelled row splits at its middle), so
    // the narrowest row that holds both is searched for.
    int width = 1;
    for (; width < 100000; ++width) {
        const NumericRowAreas a = numericRowAreas(width, scale, !label.empty(), keyCells);
        if (a.value.width() >= valueWidth && (label.empty() || a.label.width() >= labelWidth)) break;
    }
    return width;
}
void setNumericRowTypedRangeHook(NumericRowTypedRangeHook hook) {
    if (hook && std::find(g_rangeHooks.begin(), g_rangeHooks.end(), hook) == g_rangeHooks.end()) g_rangeHooks.push_back(hook);
}
wl::WindowHandle numericRowEdit(wl::WindowHandle row) {
    NumericRow* r = checked(row);
    return r ? r->edit : 0;
}
bool numericRowEditing(wl::WindowHandle row) {
    NumericRow* r = checked(row);
    return r && r->editing;
}

namespace numeric_row {
std::string valueText(float value, bool integral, std::string_view unit) {
    return format(integral ? "%.0f" : "%.3f", value) + std::string(unit);
}

std::string formatTime(float hours) {
    long m = std::clamp(std::lround(hours * 60.0), 0L, 1440L);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02ld:%02ld", m / 60, m % 60);
    return buffer;
}

namespace {
std::string trim(std::string_view s) {
    std::size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string_view::npos) return {};
    std::size_t b = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(a, b - a + 1));
}
// The leading decimal number of the text (C locale): its value and length; 0 length when none.
std::size_t leadingNumber(std::string_view text, double& value) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '+') ++i;
    auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc() || !std::isfinite(value)) return 0;
    return static_cast<std::size_t>(ptr - text.data());
}
bool prefixIgnoringCase(const std::string& rest, const std::string& unit) {
    if (rest.size() > unit.size()) return false;
    for (std::size_t i = 0; i < rest.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(rest[i])) != std::tolower(static_cast<unsigned char>(unit[i]))) return false;
    return true;
}
}  // namespace

std::optional<double> parseNumber(std::string_view input, std::string_view unitText) {
    std::string text(input);
    for (char& c : text)
        if (c == ',') c = '.';
    std::string_view t = text;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    double value;
    std::size_t used = leadingNumber(t, value);
    if (!used) return std::nullopt;
    std::string rest = trim(t.substr(used));
    if (rest.empty()) return value;
    std::string unit = trim(unitText);
    if (unit == ":1" && (rest[0] == ':' || rest[0] == '/')) {
        std::string_view second = std::string_view(rest).substr(1);
        while (!second.empty() && (second.front() == ' ' || second.front() == '\t')) second.remove_prefix(1);
        double d;
        std::size_t used2 = leadingNumber(second, d);
        if (used2 && trim(second.substr(used2)).empty() && d > 0) return value / d;
    }
    if (!unit.empty() && prefixIgnoringCase(rest, unit)) return value;
    if (rest == "%") return value;
    return std::nullopt;
}

std::optional<double> parseTime(std::string_view input) {
    std::string text(input);
    for (char& c : text)
        if (c == ',') c = '.';
    int h = 0, m = 0, s = 0;
    char trailing = 0;
    int fields = std::sscanf(text.c_str(), " %d:%d:%d %c", &h, &m, &s, &trailing);
    if (fields == 2 || fields == 3) {
        if (fields == 2) s = 0;
        if (h >= 0 && h <= 24 && m >= 0 && m <= 59 && s >= 0 && s <= 59) {
            double v = h + m / 60.0 + s / 3600.0;
            if (v <= 24) return v;
        }
        return std::nullopt;
    }
    std::string_view t = text;
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    double value;
    std::size_t used = leadingNumber(t, value);
    if (!used) return std::nullopt;
    std::string rest = trim(t.substr(used));
    if (rest.empty() || rest == "h" || rest == "H") return value;
    return std::nullopt;
}

std::string editText(float value, bool plainDecimal) {
    std::string text = format("%.7g", value);
    if (plainDecimal && text.find_first_of("eE") != std::string::npos) {
        if (std::fabs(value) < 5e-7) return "0";
        text = format("%.6f", value);
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text;
}

}  // namespace numeric_row
