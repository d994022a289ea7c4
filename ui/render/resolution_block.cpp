#include "ui/render/resolution_block.h"

#include "app/process/log_stream.h"
#include "platform/wl/controls.h"
#include "platform/wl/dc.h"
#include "platform/wl/menu.h"
#include "platform/wl/window.h"
#include "storage/viewer_settings.h"
#include "ui/cameras/output_size.h"
#include "ui/focus_cues.h"
#include "ui/icons.h"
#include "ui/numeric_row.h"
#include "ui/owner_buttons.h"
#include "ui/themed_menu.h"
#include "ui/ui_scale.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace resolution_block {
namespace {

constexpr int kPreset = 7040, kMoreSizes = 7041, kLock = 7042, kFit = 7043, kRatioField = 7044, kState = 7045;
constexpr wl::Colour kDark = wl::rgb(39, 39, 39), kText = wl::rgb(171, 171, 171), kAccent = wl::rgb(232, 125, 13);

struct Block {
    Host host;
    wl::WindowHandle window = 0, preset = 0, moreSizes = 0, widthRow = 0, heightRow = 0, lock = 0, aspectRow = 0, fit = 0,
                     ratio = 0;
    float width = 1920, height = 1080, aspect = 1.7777778f, displayRatio = 1.0f;
    bool locked = true, lockLoaded = false, ratioEditable = false;
    LockedAspect lockedAspect;
    std::string ratioText;
};

Block& block() {
    static Block b;
    return b;
}

bool exists(wl::WindowHandle w) { return w && wl::isWindow(w); }

void resolutionBlockStatus(const std::string& text) {
    if (block().host.statusMessage) block().host.statusMessage(text);
}

std::optional<int> activeCard() { return block().host.activeCard ? block().host.activeCard() : std::nullopt; }

OutputSize cardSize(int index) { return block().host.cardSize ? block().host.cardSize(index) : OutputSize{}; }

OutputSize outputSize() {
    return block().host.currentOutputResolution ? block().host.currentOutputResolution() : OutputSize{1920, 1080};
}

std::string sizeText(OutputSize s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

std::string presetText() {
    const std::optional<int> card = activeCard();
    if (!card) return "Project size";
    const OutputSize own = cardSize(*card);
    if (own.width == 0 || own.height == 0) return "Project size";
    const OutputSize current = outputSize();
    const int preset = sizePresetIndex(current.width, current.height);
    return preset >= 0 ? cameras::resolutionPresets[static_cast<std::size_t>(preset)].name : "Custom";
}

void enable(wl::WindowHandle w, bool on) {
    if (exists(w) && wl::isWindowEnabled(w) != on) wl::enableWindow(w, on);
}

void layout() {
    Block& b = block();
    if (!exists(b.window)) return;
    wl::Rect client{};
    wl::getClientRect(b.window, client);
    const ResolutionBlockLayout l = resolutionBlockLayout(client.width(), uiScale(b.window), b.ratioEditable);
    const auto place = [](wl::WindowHandle w, const wl::Rect& r) {
        if (exists(w)) wl::setWindowPos(w, r.left, r.top, r.width(), r.height(), wl::SWP_NOZORDER | wl::SWP_NOACTIVATE);
    };
    place(b.preset, l.preset);
    place(b.moreSizes, l.moreSizes);
    place(b.widthRow, l.widthRow);
    place(b.heightRow, l.heightRow);
    place(b.lock, l.lock);
    place(b.aspectRow, l.aspectRow);
    place(b.fit, l.fit);
    place(b.ratio, l.ratio);
}

void paintBlock(wl::WindowHandle w) {
    wl::PaintStruct paint;
    if (wl::Dc* dc = wl::beginPaint(w, paint)) {
        wl::Rect client{};
        wl::getClientRect(w, client);
        const ResolutionBlockLayout l = resolutionBlockLayout(client.width(), uiScale(w), block().ratioEditable);
        dc->fillRect(client, kDark);
        dc->setBkMode(wl::TRANSPARENT);
        dc->setTextColor(kText);
        const wl::Font old = dc->selectFont(createUiFont());
        const std::uint32_t format = wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_END_ELLIPSIS | wl::DT_NOPREFIX;
        for (const ResolutionBlockLabel& label : l.labels) {
            wl::Rect place = label.rect;
            dc->drawText(label.text, place, format);
        }
        dc->selectFont(old);
    }
    wl::endPaint(w, paint);
}

void drawItemFace(const wl::DrawItemStruct& item) {
    Block& b = block();
    if (!item.hDC) return;
    wl::Dc& dc = *item.hDC;
    const wl::Rect r = item.rcItem;
    const bool disabled = (item.itemState & wl::ODS_DISABLED) != 0, selected = (item.itemState & wl::ODS_SELECTED) != 0;
    const float s = uiScale(b.window);
    dc.fillRect(r, kDark);
    if (item.ctlId == static_cast<std::uint32_t>(kRatioField)) {
        dc.fillRect(r, wl::rgb(28, 28, 28));
        dc.frameRect(r, wl::rgb(82, 82, 82));
        wl::Rect text{r.left + static_cast<int>(8 * s), r.top, r.right - static_cast<int>(8 * s), r.bottom};
        dc.setBkMode(wl::TRANSPARENT);
        dc.setTextColor(kText);
        dc.drawText(b.ratioText, text, wl::DT_RIGHT | wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_END_ELLIPSIS);
        return;
    }
    const wl::Colour frame = disabled ? wl::rgb(59, 59, 59) : wl::rgb(82, 82, 82);
    if (item.ctlId == static_cast<std::uint32_t>(kPreset)) {
        dc.fillRect(r, selected ? wl::rgb(59, 59, 59) : wl::rgb(28, 28, 28));
        dc.frameRect(r, frame);
        wl::Rect text{r.left + static_cast<int>(8 * s), r.top, r.right - static_cast<int>(18 * s), r.bottom};
        dc.setBkMode(wl::TRANSPARENT);
        dc.setTextColor(disabled ? wl::rgb(82, 82, 82) : wl::rgb(255, 255, 255));
        dc.drawText(wl::getWindowText(b.preset), text, wl::DT_LEFT | wl::DT_SINGLELINE | wl::DT_VCENTER | wl::DT_END_ELLIPSIS);
        const int tip = r.right - (static_cast<int>(std::lround(18 * s)) / 2 + static_cast<int>(std::lround(s)));
        const int cy = (r.top + r.bottom) / 2, d = static_cast<int>(std::lround(4 * s)), e = static_cast<int>(std::lround(2 * s));
        const wl::Pen pen{disabled ? wl::rgb(82, 82, 82) : kText, std::lround(s) < 2 ? 1 : static_cast<int>(std::lround(s)) + 1};
        dc.polyline({{tip - d, cy - e}, {tip, cy + e}, {tip + d + 1, cy - e - 1}}, pen);
        return;
    }
    dc.fillRect(r, selected ? wl::rgb(59, 59, 59) : wl::rgb(48, 48, 48));
    dc.frameRect(r, frame);
    const char* icon = item.ctlId == static_cast<std::uint32_t>(kMoreSizes) ? "k4_quality"
                       : item.ctlId == static_cast<std::uint32_t>(kFit)     ? "fit"
                       : b.locked                                           ? "lock"
                                                                            : "unlock";
    const wl::Colour colour = disabled ? wl::rgb(82, 82, 82)
                              : (item.ctlId == static_cast<std::uint32_t>(kLock) && b.locked) ? kAccent
                                                                                              : wl::rgb(240, 240, 240);
    const float size = 16 * s;
    drawIconToDc(dc, icon, (r.left + r.right - size) / 2, (r.top + r.bottom - size) / 2, size, colour, s);
}

void drawItem(const wl::DrawItemStruct& item) {
    drawItemFace(item);
    if (item.hDC && (item.itemState & wl::ODS_FOCUS) && focusCuesVisible()) item.hDC->frameRect(item.rcItem, kAccent);
}

bool isRatioRow(std::intptr_t lp) {
    const Block& b = block();
    return b.ratioEditable && b.ratio && static_cast<wl::WindowHandle>(lp) == b.ratio;
}

// A ratio typed into the editable row shows the render frame at that many screen pixels per
// output pixel; it changes no scene data, so it is no undo step and the panel never hears of it.
void applyTypedRatio() {
    Block& b = block();
    if (b.host.renderFrameShown && !b.host.renderFrameShown() && b.host.showRenderFrame) b.host.showRenderFrame();
    const double typed = b.displayRatio;
    if (b.host.setFrameZoom) b.host.setFrameZoom(typed);
    refreshDisplayRenderRatio();
    log_stream::writeLine("RESOLUTION BLOCK ratio typed=" + log_stream::formatDefault(typed) +
                          " zoom=" + log_stream::formatDefault(b.host.frameZoom ? b.host.frameZoom() : 1) + " shown=\"" +
                          asciiForLog(b.ratioText) + "\"");
}

std::intptr_t blockProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    Block& b = block();
    switch (m) {
        case WM_NUMERIC_ROW_CHANGED:
            if (isRatioRow(lp)) {
                applyTypedRatio();
                return 0;
            }
            applyResolutionFieldEdit(static_cast<wl::WindowHandle>(lp), wp != 0);
            if (const wl::WindowHandle parent = wl::getParent(w)) wl::sendMessage(parent, m, wp, lp);
            return 0;
        case WM_NUMERIC_ROW_CHANGING:
        case WM_NUMERIC_ROW_DRAG_END:
            if (isRatioRow(lp)) return 0;
            if (const wl::WindowHandle parent = wl::getParent(w)) wl::sendMessage(parent, m, wp, lp);
            return 0;
        case wl::WM_COMMAND: {
            const int id = wl::loWord(wp);
            if (wl::hiWord(wp) != 0 || id == kRatioField) return 0;
            const wl::WindowHandle main = b.host.mainWindow ? b.host.mainWindow() : 0;
            if (main) wl::sendMessage(main, wl::WM_COMMAND, static_cast<std::uintptr_t>(id), 0);
            return 0;
        }
        case wl::WM_DRAWITEM:
            if (const auto* item = reinterpret_cast<const wl::DrawItemStruct*>(lp)) drawItem(*item);
            return 1;
        case wl::WM_ERASEBKGND: return 1;
        case wl::WM_SIZE: layout(); return 0;
        case wl::WM_PAINT: paintBlock(w); return 0;
        case wl::WM_NCDESTROY: {
            Host host = std::move(b.host);
            const bool locked = b.locked, loaded = b.lockLoaded;
            const LockedAspect cached = b.lockedAspect;
            b = Block{};
            b.host = std::move(host);
            b.locked = locked, b.lockLoaded = loaded, b.lockedAspect = cached;
            return wl::defWindowProc(w, m, wp, lp);
        }
        default: return wl::defWindowProc(w, m, wp, lp);
    }
}

wl::WindowHandle button(wl::WindowHandle parent, int id, const char* text, const char* tooltip) {
    const wl::WindowHandle w = wl::createWindowEx(0, "BUTTON", text, wl::WS_CHILD | wl::WS_VISIBLE | wl::BS_OWNERDRAW, 0, 0,
                                                  24, 24, parent, id);
    if (!w) throw std::runtime_error("Cannot create resolution block button");
    setTooltip(w, tooltip);
    return w;
}

}  // namespace

void setHost(Host host) { block().host = std::move(host); }

bool altResolutionUiEnabled() {
    static const bool enabled = [] {
        const char* value = std::getenv("HALCYTE_RARAZEV_RESOLUTION_UI");
        return !(value && value[0] == '0');
    }();
    return enabled;
}

ResolutionBlockLayout resolutionBlockLayout(int W, float s, bool ratioEditable) {
    const auto px = [s](double v) { return static_cast<int>(std::lround(v * s)); };
    const int x = W * 50 / 100, bs = px(24), r = px(32), y = (r - bs) / 2, g2 = px(2), g4 = px(4);
    const int c = std::max(px(30), (W - bs - g4) / 3);
    // The size rows' labels stand on a line of their own above them: beside its value a
    // label would leave the row too narrow for either.
    const int t = px(kLabelLine), row1 = r + t, row2 = 2 * r + t;
    const auto rect = [](int left, int top, int width, int height) { return wl::Rect{left, top, left + width, top + height}; };
    ResolutionBlockLayout l;
    l.preset = rect(x, y, std::max(px(40), W - x - bs - g2 - g4), bs);
    l.moreSizes = rect(W - bs - g2, y, bs, bs);
    l.widthRow = rect(0, row1, c, r);
    l.heightRow = rect(c, row1, c, r);
    l.lock = rect(g4 / 2 + 2 * c, y + row1, bs, bs);
    l.aspectRow = rect(bs + g4 + 2 * c, row1, std::max(px(30), W - bs - g4 - 2 * c), r);
    l.fit = rect(x, y + row2, bs, bs);
    l.ratio = ratioEditable ? rect(x + bs + g4 - g2, row2, std::max(px(30), W - x - bs + g2 - g4), r)
                            : rect(x + bs + g4, y + row2, std::max(px(30), W - x - bs - g2 - g4), bs);
    const int left = px(10), right = x - px(6);
    // A size row's label starts where the text inside its box would (the box starts 2 in).
    const auto above = [&](const wl::Rect& field) { return wl::Rect{field.left + px(4), r, field.right - px(2), row1}; };
    l.labels = {{"Resolution preset", {left, 0, right, r}},
                {"Output width", above(l.widthRow)},
                {"Output height", above(l.heightRow)},
                {"Aspect ratio", above(l.aspectRow)},
                {"Display:Render ratio", {left, row2, right, row2 + r}}};
    return l;
}

double displayRatio(OutputSize output, const wl::Rect& frame) {
    const double fw = frame.width(), fh = frame.height();
    if (output.width == 0 || output.height == 0 || fw <= 0 || fh <= 0) return 0;
    const double ratio = std::min(fh / output.height, fw / output.width);
    return std::isfinite(ratio) && ratio > 0 ? ratio : 0;
}

std::string displayRatioText(OutputSize output, const wl::Rect& frame) {
    const double ratio = displayRatio(output, frame);
    if (ratio <= 0) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%.3f:1", ratio);
    return text;
}

wl::WindowHandle buildResolutionBlock(wl::WindowHandle parent) {
    Block& b = block();
    static const bool registered = wl::registerClass({"K4PentraxResolutionBlock", blockProc});
    if (!registered || !wl::registerStandardControls()) throw std::runtime_error("Cannot register the resolution block");
    if (!b.lockLoaded) {
        b.locked = storage::readViewerSetting("resolutionLock", "1") != "0";
        b.lockLoaded = true;
    }
    b.window = wl::createWindowEx(wl::WS_EX_CONTROLPARENT, "K4PentraxResolutionBlock", "Resolution",
                                  wl::WS_CHILD | wl::WS_VISIBLE | wl::WS_CLIPCHILDREN, 0, 0, 300, kResolutionBlockHeight,
                                  parent, 0);
    if (!b.window) throw std::runtime_error("Cannot create the resolution block");
    const wl::Font font = createUiFont();
    b.preset = button(b.window, kPreset, "Project size",
                      "Output size of the selected camera: Project size (the size in Render settings) or a preset. A size "
                      "that matches no preset shows Custom. Click a camera card first: the size belongs to the active camera.");
    b.moreSizes = button(b.window, kMoreSizes, "More sizes", "More presets and Custom width \xC3\x97 height...");
    b.widthRow = createNumericRow(b.window, font, "Output width", "", &b.width, 16, 8192, 1, false, true);
    setNumericRowLabelOutside(b.widthRow, true);
    setTooltip(b.widthRow, "Output width in pixels of the selected camera (click to type; arrows; Ctrl+wheel). Locked: the height follows.");
    b.heightRow = createNumericRow(b.window, font, "Output height", "", &b.height, 16, 8192, 1, false, true);
    setNumericRowLabelOutside(b.heightRow, true);
    setTooltip(b.heightRow, "Output height in pixels of the selected camera (click to type; arrows; Ctrl+wheel). Locked: the width follows.");
    b.lock = button(b.window, kLock, "Lock aspect ratio",
                    "Lock aspect ratio: changing the width sets the height (and the other way round). Unlock to type the aspect.");
    b.aspectRow = createNumericRow(b.window, font, "Aspect ratio", ":1", &b.aspect, 0.05f, 20, 0.01f, false, false);
    setNumericRowLabelOutside(b.aspectRow, true);
    setTooltip(b.aspectRow, "Aspect ratio (width / height), e.g. 1.778 or 16:9: the width stays, the height follows. Greyed while the lock is on.");
    b.fit = button(b.window, kFit, "Fit render frame",
                   "Fit: show the render frame and fit it into the viewport (View > Show render frame).");
    b.ratioEditable = b.host.ratioEditable && b.host.ratioEditable();
    if (b.ratioEditable) {
        b.ratio = createNumericRow(b.window, font, "Display:Render ratio", ":1", &b.displayRatio, 0.01f, 8, 0.01f, false, false);
        // The block shows the label beside the Fit button.
        setNumericRowLabelOutside(b.ratio, true);
        setTooltip(b.ratio, "Display:Render ratio: screen pixels per pixel of the camera's output size. Type a ratio to show the "
                            "render frame at that size (1.000:1 = pixel for pixel; smaller shows the scene around the frame, "
                            "larger shows its middle). Fit fits the frame into the viewport again. Final renders keep the "
                            "camera's output size.");
    } else {
        b.ratio = wl::createWindowEx(0, "STATIC", "", wl::WS_CHILD | wl::WS_VISIBLE | wl::SS_OWNERDRAW, 0, 0,
                                     60, 24, b.window, kRatioField);
        setTooltip(b.ratio, "Display:Render ratio: screen pixels per pixel of the camera's output size (1.000:1 = the render frame "
                        "on screen is exactly the output size). Halcyte always fits the render frame into the viewport, so this "
                        "follows the viewport size and is not edited here. The viewport bar's resolution menu sets how many "
                            "pixels the viewport renders.");
    }
    layout();
    log_stream::writeLine(std::string("RESOLUTION BLOCK built locked=") + (b.locked ? "1" : "0"));
    refreshResolutionBlock();
    return b.window;
}

void refreshDisplayRenderRatio() {
    Block& b = block();
    if (!exists(b.ratio)) return;
    const wl::Rect frame = b.host.renderFrameRect ? b.host.renderFrameRect() : wl::Rect{};
    const std::string text = displayRatioText(outputSize(), frame);
    if (text == b.ratioText) return;
    b.ratioText = text;
    if (!b.ratioEditable)
        wl::setWindowText(b.ratio, text);
    else if (const double ratio = displayRatio(outputSize(), frame); ratio > 0)
        b.displayRatio = static_cast<float>(ratio);
    wl::invalidateRect(b.ratio, nullptr, false);
}

void refreshResolutionBlock() {
    Block& b = block();
    if (!exists(b.window)) return;
    const std::string text = presetText();
    if (wl::getWindowText(b.preset) != text) {
        wl::setWindowText(b.preset, text);
        wl::invalidateRect(b.preset, nullptr, false);
    }
    const OutputSize size = outputSize();
    const auto aspect = static_cast<float>(currentAspect(size, b.lockedAspect, b.locked));
    const auto set = [](float& value, float next, wl::WindowHandle row) {
        if (value == next) return;
        value = next;
        if (exists(row)) wl::invalidateRect(row, nullptr, false);
    };
    set(b.width, static_cast<float>(size.width), b.widthRow);
    set(b.height, static_cast<float>(size.height), b.heightRow);
    set(b.aspect, aspect, b.aspectRow);
    const bool card = activeCard().has_value();
    enable(b.widthRow, card);
    enable(b.heightRow, card);
    enable(b.lock, card);
    enable(b.aspectRow, card && !b.locked);
    refreshDisplayRenderRatio();
}

void applyResolutionFieldEdit(wl::WindowHandle row, bool dragging) {
    Block& b = block();
    const std::optional<int> card = activeCard();
    if (!card || (row != b.widthRow && row != b.heightRow && row != b.aspectRow)) return;
    const OutputSize current = outputSize();
    const OutputSize own = cardSize(*card);
    const char* source = own.width && own.height ? "camera" : "project";
    const double a = currentAspect(current, b.lockedAspect, true);
    OutputSize next = current;
    const char* field = "width";
    if (row == b.widthRow) {
        next = widthEdit(b.width, current, b.locked, a);
    } else if (row == b.heightRow) {
        field = "height";
        next = heightEdit(b.height, current, b.locked, a);
    } else {
        field = "aspect";
        if (b.locked) return;
        double snapped = 0;
        next = aspectEdit(b.aspect, current, snapped);
        b.lockedAspect = {snapped, next};
    }
    if (b.locked && row != b.aspectRow) b.lockedAspect = {a, next};
    if (b.host.setCardSize) b.host.setCardSize(*card, next);
    log_stream::writeLine(std::string("RESOLUTION BLOCK edit field=") + field + " camera=" + std::to_string(*card) +
                          " size=" + sizeText(next) + " locked=" + (b.locked ? "1" : "0") + " from=" + source);
    (void)dragging;
    if (b.host.updateRenderFrame) b.host.updateRenderFrame();
    refreshResolutionBlock();
}

int logResolutionBlockState(int id) {
    Block& b = block();
    switch (id) {
        case kPreset: {
            const std::optional<int> card = activeCard();
            if (!card) {
                resolutionBlockStatus("Click a camera card first: the resolution preset belongs to the active camera.");
                return 2;
            }
            const OutputSize own = cardSize(*card);
            const int matched = own.width && own.height ? sizePresetIndex(own.width, own.height) : -2;
            wl::MenuHandle menu = wl::createPopupMenu();
            wl::appendMenu(menu, wl::MF_STRING | (matched == -2 ? wl::MF_CHECKED : 0u), 1, "Project size");
            for (std::size_t i = 0; i < cameras::resolutionPresets.size(); ++i) {
                const auto& p = cameras::resolutionPresets[i];
                wl::appendMenu(menu, wl::MF_STRING | (matched == static_cast<int>(i) ? wl::MF_CHECKED : 0u), i + 2,
                               std::string(p.name) + "\t" + std::to_string(p.width) + " \xC3\x97 " + std::to_string(p.height));
            }
            wl::appendMenu(menu, wl::MF_STRING | (matched == -1 ? wl::MF_CHECKED : 0u), 12, "Custom...");
            wl::Rect r{};
            if (exists(b.preset)) wl::getWindowRect(b.preset, r);
            const std::uint32_t chosen =
                themedTrackPopupMenu(menu, wl::TPM_RETURNCMD, r.left, r.bottom, 0, b.host.mainWindow ? b.host.mainWindow() : 0);
            wl::destroyMenu(menu);
            if (chosen == 0) return 2;
            if (chosen == 12) {
                if (b.host.showCameraResolutionRow) b.host.showCameraResolutionRow(*card);
                return 1;
            }
            const OutputSize size = chosen == 1 ? OutputSize{}
                                                : OutputSize{cameras::resolutionPresets[chosen - 2].width,
                                                             cameras::resolutionPresets[chosen - 2].height};
            if (b.host.setCardSize) b.host.setCardSize(*card, size);
            const std::string name = chosen == 1 ? "Project size" : cameras::resolutionPresets[chosen - 2].name;
            log_stream::writeLine("RESOLUTION BLOCK preset=\"" + asciiForLog(name) + "\" camera=" + std::to_string(*card) +
                                  " size=" + sizeText(size));
            const std::string cardName = b.host.cardName ? b.host.cardName(*card) : std::string();
            resolutionBlockStatus(cardName + ": output " +
                   (chosen == 1 ? std::string("project size")
                                : std::to_string(size.width) + " \xC3\x97 " + std::to_string(size.height)) +
                   " (final renders from this camera use it).");
            return 1;
        }
        case kLock: {
            if (!activeCard()) return 2;
            b.locked = !b.locked;
            storage::writeViewerSetting("resolutionLock", b.locked ? "1" : "0");
            const OutputSize size = outputSize();
            b.lockedAspect = {b.locked ? aspectOfSize(size.width, size.height) : 0.0, size};
            char ratio[32];
            std::snprintf(ratio, sizeof ratio, "%.6g", b.lockedAspect.aspect);
            log_stream::writeLine(std::string("RESOLUTION BLOCK lock=") + (b.locked ? "1" : "0") + " ratio=" + ratio);
            if (exists(b.lock)) wl::invalidateRect(b.lock, nullptr, false);
            refreshResolutionBlock();
            return 2;
        }
        case kFit: {
            if (b.host.renderFrameShown && !b.host.renderFrameShown() && b.host.showRenderFrame) b.host.showRenderFrame();
            if (b.host.fitRenderFrame) b.host.fitRenderFrame();
            if (b.host.updateRenderFrame) b.host.updateRenderFrame();
            refreshDisplayRenderRatio();
            const bool shown = b.host.renderFrameShown && b.host.renderFrameShown();
            log_stream::writeLine(std::string("RESOLUTION BLOCK fit frame=") + (shown ? "1" : "0") + " ratio=\"" +
                                  b.ratioText + "\"");
            resolutionBlockStatus("Render frame fitted to the viewport (display:render " + b.ratioText + ").");
            return 2;
        }
        case kState: {
            const std::optional<int> card = activeCard();
            const OutputSize own = card ? cardSize(*card) : OutputSize{};
            char aspect[32];
            std::snprintf(aspect, sizeof aspect, "%.3f", static_cast<double>(b.aspect));
            log_stream::writeLine(
                std::string("RESOLUTION BLOCK STATE built=") + (exists(b.window) ? "1" : "0") + " combo=\"" +
                asciiForLog(exists(b.preset) ? wl::getWindowText(b.preset) : std::string()).substr(0, 95) + "\" width=" +
                std::to_string(static_cast<int>(b.width)) + " height=" + std::to_string(static_cast<int>(b.height)) +
                " aspect=" + aspect + " locked=" + (b.locked ? "1" : "0") + " card=" + std::to_string(card ? *card : -1) +
                " card_size=" + sizeText(own) + " rows_enabled=" + (exists(b.widthRow) && wl::isWindowEnabled(b.widthRow) ? "1" : "0") +
                " aspect_enabled=" + (exists(b.aspectRow) && wl::isWindowEnabled(b.aspectRow) ? "1" : "0") + " ratio=\"" +
                b.ratioText + "\" frame_shown=" + (b.host.renderFrameShown && b.host.renderFrameShown() ? "1" : "0") +
                " project_size=" + (!card || !own.width || !own.height ? "1" : "0") + " ratio_editable=" +
                (b.ratioEditable && exists(b.ratio) && wl::isWindowEnabled(b.ratio) ? "1" : "0") + " typed_ratio=" +
                log_stream::formatDefault(b.host.typedZoom ? b.host.typedZoom() : 0) +
                " zoom=" + log_stream::formatDefault(b.host.frameZoom ? b.host.frameZoom() : 1));
            return 2;
        }
        default: return 0;
    }
}

}  // namespace resolution_block
