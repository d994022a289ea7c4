#include "ui/colour_picker.h"

#include "platform/wl/colour_dialog.h"
#include "platform/wl/dialog.h"
#include "platform/wl/input.h"
#include "ui/themed_dialog/themed_form.h"
#include "ui/themed_dialog/themed_ui.h"
#include "ui/ui_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct ColorFieldState {
    double hue = 0, saturation = 0, value = 0;
    wl::Colour startColor = 0;
    const wl::Colour* customColors = nullptr;
    int dragMode = 0;
    std::unique_ptr<wl::Bitmap> squareBitmap;
    double squareHue = -1;
    int squareSize = 0;
};

struct ColorPickerContext {
    ChooseColour* cc;
    wl::Colour current;
    bool syncing = false;
};

wl::WindowHandle g_picker = 0;

int channel(double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, 255); }

ColorFieldState* fieldOf(wl::WindowHandle w) { return reinterpret_cast<ColorFieldState*>(wl::getWindowLong(w, wl::GWLP_USERDATA)); }
wl::Colour currentOf(const ColorFieldState& s) { return hsvToRgb(s.hue, s.saturation, s.value); }

void notify(wl::WindowHandle w) {
    wl::invalidateRect(w, nullptr, false);
    wl::sendMessage(wl::getParent(w), wl::WM_COMMAND, wl::makeLong(static_cast<std::uint32_t>(wl::getDlgCtrlID(w)), 1),
                    static_cast<std::intptr_t>(w));
}

void take(ColorFieldState& s, wl::Colour c) {
    auto hsv = rgbToHsv(c);
    s.hue = hsv[0], s.saturation = hsv[1], s.value = hsv[2];
}

void paintField(wl::WindowHandle w, ColorFieldState& s) {
    BufferedPaint p(w);
    wl::Dc& dc = p.dc();
    float sc = uiScale(w);
    auto px = [&](double v) { return scaled(v, sc); };
    int n = px(200);
    dc.fillRect(p.clientRect(), palette::kPanel);
    if (!s.squareBitmap || s.squareHue != s.hue || s.squareSize != n) {
        s.squareBitmap = std::make_unique<wl::Bitmap>(n, n);
        double mx = std::max(n - 1, 1);
        wl::Colour base = hsvToRgb(s.hue, 1, 1);
        std::uint32_t* pixels = s.squareBitmap->pixels();
        int stride = s.squareBitmap->stride();
        for (int b = 0; b < n; ++b) {
            double val = 1 - b / mx;
            for (int i = 0; i < n; ++i) {
                double sat = i / mx;
                auto mix = [&](int x0) { return channel((x0 * sat + 255 * (1 - sat)) * val); };
                pixels[b * stride + i] = (static_cast<std::uint32_t>(mix(wl::redOf(base))) << 16) |
                                         (static_cast<std::uint32_t>(mix(wl::greenOf(base))) << 8) |
                                         static_cast<std::uint32_t>(mix(wl::blueOf(base)));
            }
        }
        s.squareBitmap->markDirty();
        s.squareHue = s.hue;
        s.squareSize = n;
    }
    dc.drawBitmap(*s.squareBitmap, 0, 0);
    for (int i = 0; i < n; ++i) dc.fillRect({px(212), i, px(212) + px(22), i + 1}, hsvToRgb(i * 360.0 / n, 1, 1));
    wl::Graphics g(dc);
    g.setAntialias(true);
    float cx = static_cast<float>(s.saturation * (n - 1)), cy = static_cast<float>((1 - s.value) * (n - 1)), r = static_cast<float>(px(6));
    float hx = static_cast<float>(px(212) - px(2)), hy = static_cast<float>(s.hue / 360 * n - px(3));
    for (auto pen : {wl::GPen{0xC8000000, 3}, wl::GPen{0xFFFFFFFF, 1.5f}}) {
        g.drawEllipse(pen, cx - r, cy - r, 2 * r, 2 * r);
        g.drawRectangle(pen, hx, hy, static_cast<float>(px(26)), static_cast<float>(px(6)));
    }
    dc.selectFont(themedBodyFont(sc));
    dc.setBkMode(wl::TRANSPARENT);
    dc.setTextColor(palette::kText);
    int x0 = px(250);
    auto swatch = [&](int y, const char* label, wl::Colour c) {
        wl::Rect l{x0, y, x0 + px(86), y + px(22)};
        dc.drawText(label, l, wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_NOPREFIX);
        wl::Rect box{x0, y + px(22), x0 + px(86), y + px(62)};
        dc.fillRect(box, c & 0xFFFFFF);
        dc.frameRect(box, palette::kFrame);
    };
    swatch(0, "New", currentOf(s));
    swatch(px(70), "Original", s.startColor);
    if (s.customColors) {
        wl::Rect l{x0, px(138), p.clientRect().right, px(158)};
        dc.drawText("Custom colors", l, wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_NOPREFIX);
        for (int j = 0; j < 16; ++j) {
            int left = x0 + px(20) * (j % 8), top = px(160) + px(20) * (j / 8);
            wl::Rect box{left, top, left + px(17), top + px(17)};
            dc.fillRect(box, s.customColors[j] & 0xFFFFFF);
            dc.frameRect(box, palette::kFrame);
        }
    }
}

void updateFromPoint(wl::WindowHandle w, ColorFieldState& s, int x, int y) {
    int n = scaled(200, uiScale(w));
    if (s.dragMode == 1) {
        s.saturation = std::clamp(static_cast<double>(x) / (n - 1), 0.0, 1.0);
        s.value = 1 - std::clamp(static_cast<double>(y) / (n - 1), 0.0, 1.0);
    } else if (s.dragMode == 2) {
        s.hue = std::clamp(y * 360.0 / n, 0.0, 359.999);
    }
    notify(w);
}

std::intptr_t fieldProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    ColorFieldState* s = fieldOf(w);
    if (m == wl::WM_NCCREATE) {
        wl::setWindowLong(w, wl::GWLP_USERDATA, reinterpret_cast<std::intptr_t>(new ColorFieldState));
        return wl::defWindowProc(w, m, wp, lp);
    }
    if (!s) return wl::defWindowProc(w, m, wp, lp);
    float sc = uiScale(w);
    auto px = [&](double v) { return scaled(v, sc); };
    int x = wl::xParam(lp), y = wl::yParam(lp);
    switch (m) {
        case kColourFieldGet:
            return static_cast<std::intptr_t>(currentOf(*s));
        case kColourFieldSet: {
            wl::Colour c = static_cast<wl::Colour>(lp) & 0xFFFFFF;
            if (c != currentOf(*s)) {
                auto hsv = rgbToHsv(c);
                if (hsv[1] != 0 && hsv[2] != 0) s->hue = hsv[0];
                if (hsv[2] != 0) s->saturation = hsv[1];
                s->value = hsv[2];
            }
            wl::invalidateRect(w, nullptr, false);
            return 0;
        }
        case kColourFieldStart:
            s->startColor = static_cast<wl::Colour>(wp) & 0xFFFFFF;
            s->customColors = reinterpret_cast<const wl::Colour*>(lp);
            return 0;
        case wl::WM_PAINT:
            paintField(w, *s);
            return 0;
        case wl::WM_ERASEBKGND:
            return 1;
        case wl::WM_LBUTTONDOWN:
            wl::setFocus(w);
            if (x < px(200) && y < px(200)) {
                s->dragMode = 1;
                wl::setCapture(w);
                updateFromPoint(w, *s, x, y);
            } else if (x >= px(208) && x < px(238) && y < px(200)) {
                s->dragMode = 2;
                wl::setCapture(w);
                updateFromPoint(w, *s, x, y);
            } else if (x >= px(250) && x < px(336) && y >= px(92) && y < px(132)) {
                take(*s, s->startColor);
                notify(w);
            } else if (s->customColors && x >= px(250) && y >= px(160)) {
                int column = (x - px(250)) / px(20), row = (y - px(160)) / px(20);
                if (column < 8 && row < 2) {
                    take(*s, s->customColors[column + 8 * row] & 0xFFFFFF);
                    notify(w);
                }
            }
            return 0;
        case wl::WM_MOUSEMOVE:
            if (s->dragMode) updateFromPoint(w, *s, x, y);
            return 0;
        case wl::WM_LBUTTONUP:
            s->dragMode = 0;
            wl::releaseCapture();
            return 0;
        case wl::WM_CAPTURECHANGED:
            s->dragMode = 0;
            return 0;
        case wl::WM_GETDLGCODE:
            return wl::DLGC_WANTARROWS;
        case wl::WM_KEYDOWN: {
            double step = wl::getKeyState(wl::VK_CONTROL) < 0 ? 0.1 : 0.01;
            bool shift = wl::getKeyState(wl::VK_SHIFT) < 0;
            switch (wp) {
                case wl::VK_LEFT: s->saturation = std::max(s->saturation - step, 0.0); break;
                case wl::VK_RIGHT: s->saturation = std::min(s->saturation + step, 1.0); break;
                case wl::VK_UP:
                    if (shift) s->hue = std::fmod(s->hue + 359, 360);
                    else s->value = std::min(s->value + step, 1.0);
                    break;
                case wl::VK_DOWN:
                    if (shift) s->hue = std::fmod(s->hue + 1, 360);
                    else s->value = std::max(s->value - step, 0.0);
                    break;
                default:
                    return wl::defWindowProc(w, m, wp, lp);
            }
            notify(w);
            return 0;
        }
        case wl::WM_NCDESTROY:
            delete s;
            wl::setWindowLong(w, wl::GWLP_USERDATA, 0);
            return wl::defWindowProc(w, m, wp, lp);
        default:
            return wl::defWindowProc(w, m, wp, lp);
    }
}

void synchronise(wl::WindowHandle d, ColorPickerContext& ctx, int source) {
    ctx.syncing = true;
    wl::Colour c = ctx.current;
    if (source != kPickerHex) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "#%02X%02X%02X", wl::redOf(c), wl::greenOf(c), wl::blueOf(c));
        wl::setDlgItemText(d, kPickerHex, hex);
    }
    if (source < kPickerRed || source > kPickerBlue) {
        wl::setDlgItemInt(d, kPickerRed, static_cast<unsigned>(wl::redOf(c)), false);
        wl::setDlgItemInt(d, kPickerGreen, static_cast<unsigned>(wl::greenOf(c)), false);
        wl::setDlgItemInt(d, kPickerBlue, static_cast<unsigned>(wl::blueOf(c)), false);
    }
    if (source != kPickerKelvin) wl::setDlgItemText(d, kPickerKelvin, "");
    if (source != kPickerField) wl::sendMessage(wl::getDlgItem(d, kPickerField), kColourFieldSet, 0, static_cast<std::intptr_t>(c));
    ctx.syncing = false;
}

std::intptr_t pickerProc(wl::WindowHandle d, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    auto* ctx = reinterpret_cast<ColorPickerContext*>(wl::getWindowLong(d, wl::DWLP_USER));
    if (m == wl::WM_INITDIALOG) {
        ctx = reinterpret_cast<ColorPickerContext*>(lp);
        wl::setWindowLong(d, wl::DWLP_USER, lp);
        g_picker = d;
        wl::sendMessage(wl::getDlgItem(d, kPickerField), kColourFieldStart, ctx->current,
                        reinterpret_cast<std::intptr_t>(ctx->cc->lpCustColors));
        wl::sendMessage(wl::getDlgItem(d, kPickerHex), wl::EM_LIMITTEXT, 7, 0);
        for (int id : {kPickerRed, kPickerGreen, kPickerBlue}) wl::sendMessage(wl::getDlgItem(d, id), wl::EM_LIMITTEXT, 3, 0);
        wl::sendMessage(wl::getDlgItem(d, kPickerKelvin), wl::EM_LIMITTEXT, 5, 0);
        wl::sendMessage(wl::getDlgItem(d, kPickerKelvin), wl::EM_SETCUEBANNER, 1, reinterpret_cast<std::intptr_t>("1000 - 40000"));
        synchronise(d, *ctx, 0);
        return 1;
    }
    if (m == wl::WM_NCDESTROY && g_picker == d) g_picker = 0;
    if (m != wl::WM_COMMAND || !ctx) return 0;
    int id = static_cast<int>(wl::loWord(wp)), code = static_cast<int>(wl::hiWord(wp));
    if (id == static_cast<int>(wl::IDOK)) {
        ctx->cc->rgbResult = ctx->current;
        wl::endDialog(d, wl::IDOK);
        return 1;
    }
    if (id == static_cast<int>(wl::IDCANCEL)) {
        wl::endDialog(d, wl::IDCANCEL);
        return 1;
    }
    if (ctx->syncing) return 1;
    if (id == kPickerField && code == 1) {
        ctx->current = static_cast<wl::Colour>(wl::sendMessage(wl::getDlgItem(d, kPickerField), kColourFieldGet, 0, 0));
        synchronise(d, *ctx, kPickerField);
        return 1;
    }
    if (code != static_cast<int>(wl::EN_CHANGE)) return 0;
    std::string text = wl::getDlgItemText(d, id);
    if (text.size() > 31) text.resize(31);
    if (id == kPickerHex) {
        if (!text.empty() && text[0] == '#') text.erase(0, 1);
        char* end = nullptr;
        long v = text.size() == 6 ? std::strtol(text.c_str(), &end, 16) : 0;
        if (text.size() == 6 && end && *end == 0) {
            ctx->current = wl::rgb((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
            synchronise(d, *ctx, kPickerHex);
        }
    } else if (id >= kPickerRed && id <= kPickerBlue) {
        bool ok[3];
        unsigned c[3];
        for (int i = 0; i < 3; ++i) c[i] = wl::getDlgItemInt(d, kPickerRed + i, &ok[i], false);
        if (ok[0] && ok[1] && ok[2] && c[0] < 256 && c[1] < 256 && c[2] < 256) {
            ctx->current = wl::rgb(static_cast<int>(c[0]), static_cast<int>(c[1]), static_cast<int>(c[2]));
            synchronise(d, *ctx, id);
        }
    } else if (id == kPickerKelvin) {
        bool ok;
        unsigned k = wl::getDlgItemInt(d, id, &ok, false);
        if (ok && k >= 1000 && k <= 40000) {
            ctx->current = colour_picker::kelvinToRgb(k);
            synchronise(d, *ctx, kPickerKelvin);
        }
    }
    return 1;
}

}  // namespace

wl::WindowHandle currentColourPicker() { return g_picker; }

bool registerColourFieldClass() {
    static const bool registered = [] {
        wl::WindowClass c;
        c.name = "K4ThemedColorField";
        c.procedure = fieldProc;
        c.style = wl::CS_DBLCLKS;
        return wl::registerClass(c);
    }();
    return registered;
}

wl::Colour hsvToRgb(double h, double s, double v) {
    double hh = std::fmod(h, 360.0) / 60.0;
    double C = v * s, X = C * (1 - std::fabs(std::fmod(hh, 2.0) - 1)), r1, g1, b1;
    if (hh < 1) r1 = C, g1 = X, b1 = 0;
    else if (hh < 2) r1 = X, g1 = C, b1 = 0;
    else if (hh < 3) r1 = 0, g1 = C, b1 = X;
    else if (hh < 4) r1 = 0, g1 = X, b1 = C;
    else if (hh < 5) r1 = X, g1 = 0, b1 = C;
    else r1 = C, g1 = 0, b1 = X;
    double m = v - C;
    return wl::rgb(channel((r1 + m) * 255), channel((g1 + m) * 255), channel((b1 + m) * 255));
}

std::array<double, 3> rgbToHsv(wl::Colour c) {
    double r = wl::redOf(c) / 255.0, g = wl::greenOf(c) / 255.0, b = wl::blueOf(c) / 255.0;
    double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
    double hue = 0;
    if (d > 0) {
        if (mx == r) hue = 60 * std::fmod((g - b) / d, 6.0);
        else if (mx == g) hue = 60 * ((b - r) / d + 2);
        else hue = 60 * ((r - g) / d + 4);
        if (hue < 0) hue += 360;
    }
    return {hue, mx > 0 ? d / mx : 0, mx};
}

wl::Colour colour_picker::kelvinToRgb(double kelvin) {
    double t = std::clamp(kelvin, 1000.0, 40000.0) / 100.0;
    double red = t <= 66 ? 255 : 329.698727446 * std::pow(t - 60, -0.1332047592);
    double green = t <= 66 ? 99.4708025861 * std::log(t) - 161.1195681661 : 288.1221695283 * std::pow(t - 60, -0.0755148492);
    double blue = t >= 66 ? 255 : t <= 19 ? 0 : 138.5177312231 * std::log(t - 10) - 305.0447927307;
    return wl::rgb(channel(red), channel(green), channel(blue));
}

namespace {
// The layer's plain dialog with the caller's record: only rgbResult is written, on OK.
bool plainChooseColour(ChooseColour* cc) {
    wl::Colour colour = (cc->Flags & CC_RGBINIT) ? (cc->rgbResult & 0xFFFFFF) : 0xFFFFFFu;
    if (!wl::chooseColour(cc->hwndOwner, colour)) return false;
    cc->rgbResult = colour;
    return true;
}
}  // namespace

bool themedChooseColor(ChooseColour* cc) {
    if (!cc || cc->lStructSize < 72) return false;
    ensureThemedUi();
    if (!registerColourFieldClass()) return plainChooseColour(cc);
    ColorPickerContext ctx{cc, (cc->Flags & CC_RGBINIT) ? (cc->rgbResult & 0xFFFFFF) : 0xFFFFFFu};
    ThemedForm form("Colour", 470);
    form.addCustomControl(kPickerField, "K4ThemedColorField", 200, wl::WS_TABSTOP)
        .addEditRow(kPickerHex, "Hex")
        .addTripleEditRow("Red / Green / Blue", kPickerRed, kPickerGreen, kPickerBlue, wl::ES_NUMBER)
        .addEditRow(kPickerKelvin, "Temperature", wl::ES_NUMBER, "K (sets the color)")
        .addButton(static_cast<std::uint16_t>(wl::IDOK), "OK", true)
        .addButton(static_cast<std::uint16_t>(wl::IDCANCEL), "Cancel");
    return form.runModal(cc->hwndOwner, pickerProc, reinterpret_cast<std::intptr_t>(&ctx)) == static_cast<std::intptr_t>(wl::IDOK);
}
