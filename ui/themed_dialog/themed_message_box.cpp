#include "ui/themed_dialog/themed_message_box.h"

#include "platform/wl/backend.h"
#include "platform/wl/dialog.h"
#include "platform/wl/input.h"
#include "platform/wl/message_box.h"
#include "ui/themed_dialog/themed_dialog_runtime.h"
#include "ui/themed_dialog/themed_form.h"
#include "ui/themed_dialog/themed_ui.h"
#include "ui/ui_scale.h"

#include <algorithm>

namespace {

struct MessageBoxState {
    std::string text, caption;
    std::uint32_t type = 0;
    std::vector<MessageBoxButton> buttons;
    int defaultIndex = 0;
    wl::Rect iconRect{}, captionRect{}, textRect{};
    bool answered = false;  // a button ended the box (its id may be 0)
    wl::WindowHandle window = 0;
};

// Slots saved and restored around each call, so that boxes can nest.
const std::vector<MessageBoxButton>* g_pendingButtons = nullptr;
int g_pendingDefault = 0;
MessageBoxState* g_current = nullptr;
wl::HookHandle g_hook = 0;

std::vector<MessageBoxButton> standardButtons(std::uint32_t type) {
    std::vector<MessageBoxButton> out;
    for (const wl::PlainButton& b : wl::standardMessageButtons(type)) out.push_back({b.id, b.label});
    return out;
}

std::intptr_t messageBoxKeyboardHook(int code, std::uintptr_t wParam, std::intptr_t lParam) {
    if (code == wl::HC_ACTION && g_current && wParam == 'C' && !(lParam & 0x80000000) && wl::getKeyState(wl::VK_CONTROL) < 0)
        wl::setClipboardText(g_current->caption + "\r\n\r\n" + g_current->text);
    return wl::callNextHook(g_hook, code, wParam, lParam);
}

int px(int v, float s) { return scaled(v, s); }

wl::Size measure(wl::Font font, const std::string& text, int wrap, std::uint32_t flags) {
    wl::Bitmap scratch(1, 1);
    wl::Dc dc(scratch, {0, 0}, {0, 0, 1, 1});
    dc.selectFont(font);
    wl::Rect r{0, 0, wrap, 0};
    dc.drawText(text, r, flags | wl::DT_CALCRECT);
    return {r.width(), r.height()};
}

std::intptr_t messageBoxProc(wl::WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    auto* state = reinterpret_cast<MessageBoxState*>(wl::getWindowLong(dialog, wl::DWLP_USER));
    switch (message) {
        case wl::WM_INITDIALOG: {
            state = reinterpret_cast<MessageBoxState*>(lParam);
            state->window = dialog;
            wl::setWindowLong(dialog, wl::DWLP_USER, lParam);
            float s = uiScale(dialog);
            bool icon = (state->type & 0xF0) != 0;
            int gutter = icon ? px(64, s) : px(24, s);
            int textLeft = px(12, s) + gutter, wrap = px(440, s);
            wl::Size text = measure(cachedUiFont(s, 13, 400), state->text, wrap, wl::DT_WORDBREAK | wl::DT_EXPANDTABS | wl::DT_NOPREFIX);
            wl::Size caption = measure(cachedUiFont(s, 15, 600), state->caption, wrap, wl::DT_WORDBREAK | wl::DT_NOPREFIX);
            wl::Bitmap scratch(1, 1);
            wl::Dc dc(scratch, {0, 0}, {0, 0, 1, 1});
            dc.selectFont(cachedUiFont(s, 13, 600));
            std::vector<int> widths;
            int sum = 0;
            for (const MessageBoxButton& b : state->buttons) {
                widths.push_back(std::max(px(88, s), px(32, s) + dc.textExtent(b.label).cx));
                sum += widths.back() + px(8, s);
            }
            int contentWidth = std::max({text.cx, caption.cx, px(260, s)});
            int clientWidth = std::max(textLeft + contentWidth + px(24, s), sum + px(32, s));
            int top = px(20, s);
            state->iconRect = {px(24, s), top, px(24, s) + px(32, s), top + px(32, s)};
            state->captionRect = {textLeft, top, textLeft + contentWidth, top + caption.cy};
            state->textRect = {textLeft, state->captionRect.bottom + px(8, s), textLeft + contentWidth,
                               state->captionRect.bottom + px(8, s) + text.cy};
            int footerTop = px(22, s) + std::max(state->textRect.bottom, state->iconRect.bottom);
            int clientHeight = footerTop + px(52, s);
            int x = clientWidth - px(16, s) - sum + px(8, s);
            wl::WindowHandle defaultButton = 0;
            for (std::size_t i = 0; i < state->buttons.size(); ++i) {
                bool isDefault = static_cast<int>(i) == state->defaultIndex;
                // Control ids are 1000 + index, so every caller id (0 and repeats too) stays answerable.
                wl::WindowHandle b = wl::createWindowEx(
                    0, "Button", state->buttons[i].label,
                    wl::WS_CHILD | wl::WS_VISIBLE | wl::WS_TABSTOP | (isDefault ? wl::BS_DEFPUSHBUTTON : 0), x,
                    footerTop + (px(52, s) - px(28, s)) / 2, widths[i], px(28, s), dialog, 1000 + static_cast<int>(i));
                wl::sendMessage(b, wl::WM_SETFONT, cachedUiFont(s, 13, 400), 0);
                if (isDefault) defaultButton = b;
                x += widths[i] + px(8, s);
            }
            if (ThemedDialogState* ts = themedDialogState(dialog)) ts->footerTop = footerTop;
            sizeAndCentreDialog(dialog, clientWidth, clientHeight);
            wl::sendMessage(dialog, wl::DM_SETDEFID, static_cast<std::uintptr_t>(1000 + state->defaultIndex), 0);
            wl::setFocus(defaultButton);
            if (std::uint32_t iconBits = state->type & 0xF0; iconBits >= 0x10 && iconBits <= 0x40) wl::messageBeep(iconBits);
            return 0;
        }
        case wl::WM_COMMAND: {
            if (!state) return 0;
            int control = static_cast<int>(wl::loWord(wParam));
            int count = static_cast<int>(state->buttons.size());
            int index = control >= 1000 && control < 1000 + count ? control - 1000 : -1;
            if (control == static_cast<int>(wl::IDCANCEL)) {
                // Escape or the close box: the Cancel button, or the only button.
                for (int i = 0; i < count && index < 0; ++i)
                    if (state->buttons[i].id == static_cast<int>(wl::IDCANCEL)) index = i;
                if (index < 0 && count == 1) index = 0;
            }
            if (index >= 0) {
                state->answered = true;
                wl::endDialog(dialog, state->buttons[index].id);
            }
            return 1;
        }
        case wl::WM_PAINT: {
            if (!state) return 0;
            wl::PaintStruct ps;
            wl::Dc* dc = wl::beginPaint(dialog, ps);
            if (dc) {
                float s = uiScale(dialog);
                if (state->type & 0xF0) drawMessageIcon(*dc, state->iconRect, state->type & 0xF0);
                dc->setBkMode(wl::TRANSPARENT);
                dc->selectFont(cachedUiFont(s, 15, 600));
                dc->setTextColor(palette::kStrong);
                wl::Rect c = state->captionRect;
                dc->drawText(state->caption, c, wl::DT_WORDBREAK | wl::DT_NOPREFIX);
                dc->selectFont(cachedUiFont(s, 13, 400));
                dc->setTextColor(palette::kMessageText);
                wl::Rect t = state->textRect;
                dc->drawText(state->text, t, wl::DT_WORDBREAK | wl::DT_EXPANDTABS | wl::DT_NOPREFIX);
            }
            wl::endPaint(dialog, ps);
            return 1;
        }
        case wl::WM_NCDESTROY:
            if (state) state->window = 0;
            return 0;
        default:
            return 0;
    }
}

}  // namespace

wl::WindowHandle currentMessageBoxWindow() { return g_current ? g_current->window : 0; }

void drawMessageIcon(wl::Dc& dc, const wl::Rect& rect, std::uint32_t iconBits) {
    float w = static_cast<float>(rect.width()), x = static_cast<float>(rect.left), y = static_cast<float>(rect.top);
    wl::Graphics g(dc);
    g.setAntialias(true);
    const char* glyph = "i";
    float glyphHeight = 0.6f * w, glyphTop = y;
    if (iconBits == 0x30) {
        std::vector<std::pair<float, float>> triangle{{x + 0.5f * w, y + 0.06f * w}, {x + 0.98f * w, y + 0.92f * w}, {x + 0.02f * w, y + 0.92f * w}};
        g.fillPolygon(wl::argbOf(palette::kWarningIcon), triangle);
        g.drawLines(wl::GPen{wl::argbOf(palette::kWarningIcon), 0.08f * w, false, true}, triangle, true);
        glyph = "!";
        glyphTop = y + 0.1f * w;
    } else {
        wl::Colour c = iconBits == 0x10 ? palette::kErrorIcon : palette::kAccent;
        g.fillEllipse(wl::argbOf(c), x, y, w, w);
        if (iconBits == 0x10) glyph = "\xC3\x97", glyphHeight = 0.78f * w, glyphTop = y - 0.04f * w;
        else if (iconBits == 0x20) glyph = "?";
    }
    g.drawCenteredText(glyph, "Segoe UI", true, glyphHeight, x, glyphTop, w, w, 0xFFFFFFFF);
}

int themedMessageBox(wl::WindowHandle owner, const char* text, const char* caption, std::uint32_t type) {
    MessageBoxState state;
    state.text = text ? text : "";
    state.caption = caption ? caption : "Halcyte";
    state.type = type;
    state.buttons = standardButtons(type);
    state.defaultIndex = std::min(static_cast<int>(state.buttons.size()) - 1, static_cast<int>((type >> 8) & 0xF));
    if (g_pendingButtons && !g_pendingButtons->empty()) {
        state.buttons = *g_pendingButtons;
        state.defaultIndex = std::min(static_cast<int>(state.buttons.size()) - 1, std::max(0, g_pendingDefault));
    }
    // A box opened while this one runs must not take this call's buttons.
    const std::vector<MessageBoxButton>* savedPending = g_pendingButtons;
    g_pendingButtons = nullptr;
    std::vector<std::uint16_t> t = ThemedForm::buildTemplate("Halcyte");
    if (owner) owner = wl::getAncestor(owner, wl::GA_ROOT);
    // The slots and the hook are restored on every way out, exceptions included.
    struct Restore {
        MessageBoxState* previousBox = g_current;
        wl::HookHandle previousHook = g_hook;
        const std::vector<MessageBoxButton>* pending;
        wl::HookHandle own = 0;
        ~Restore() {
            if (own) wl::unhookWindowsHook(own);
            g_hook = previousHook;
            g_current = previousBox;
            g_pendingButtons = pending;
        }
    } restore{g_current, g_hook, savedPending};
    g_current = &state;
    g_hook = restore.own = wl::setWindowsHook(wl::WH_KEYBOARD, messageBoxKeyboardHook, wl::currentThreadId());
    std::intptr_t result = runThemedDialog(t.data(), owner, messageBoxProc, reinterpret_cast<std::intptr_t>(&state), nullptr);
    if (state.answered || result > 0) return static_cast<int>(result);
    wl::Message waiting;
    bool quitting = wl::peekMessage(waiting, false) && waiting.message == wl::WM_QUIT;
    if (result == 0 || quitting) return quitting && result == 0 ? static_cast<int>(wl::IDCANCEL) : 0;
    // Only a box that could not be made gets here: the plain box with the same buttons.
    std::vector<wl::PlainButton> plain;
    for (const MessageBoxButton& b : state.buttons) plain.push_back({b.id, b.label});
    return wl::plainMessageBox(owner, state.text, caption ? caption : "", plain, state.defaultIndex);
}

int themedChoiceBox(wl::WindowHandle owner, const char* text, const char* caption, std::uint32_t type,
                    const std::vector<MessageBoxButton>& buttons, int defaultIndex) {
    const std::vector<MessageBoxButton>* savedButtons = g_pendingButtons;
    int savedDefault = g_pendingDefault;
    g_pendingButtons = &buttons;
    g_pendingDefault = defaultIndex;
    int r;
    try {
        r = themedMessageBox(owner, text, caption, (type & 0xF0) | wl::MB_YESNOCANCEL);
    } catch (...) {
        g_pendingButtons = savedButtons;
        g_pendingDefault = savedDefault;
        throw;
    }
    g_pendingButtons = savedButtons;
    g_pendingDefault = savedDefault;
    return r;
}
