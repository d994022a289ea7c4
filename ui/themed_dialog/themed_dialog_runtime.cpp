/*
 * Runs modal dialogs with the theme wrapped around a caller's dialog procedure. The run functions
 * pass a small record through the dialog's creation parameter; on WM_INITDIALOG the wrapper turns
 * it into a heap state kept as a window property, themes the children and then calls the caller's
 * procedure. After that the wrapper answers the colour and background messages itself and forwards
 * most others. The dialog stays cloaked until its first show message or a timer reveals it, and
 * WM_NCDESTROY frees the state.
 */
#include "ui/themed_dialog/themed_dialog_runtime.h"

#include "ui/themed_dialog/themed_buttons.h"
#include "ui/themed_dialog/themed_edit_list.h"
#include "ui/themed_dialog/themed_form.h"
#include "ui/themed_dialog/themed_ui.h"
#include "ui/ui_scale.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

// Lives on the stack of runThemedDialog. That is enough because the modal call does not return
// before the dialog ends, and WM_INITDIALOG copies the fields out.
struct RunRecord {
    wl::DlgProc procedure;
    std::intptr_t userData;
    ThemedForm* form;
};
// One-shot: the next run clears it and returns -1 without opening a dialog.
bool g_failNext = false;

bool sameClass(wl::WindowHandle w, const char* name) {
    std::string a = wl::getClassName(w);
    std::string b = name;
    if (a.size() != b.size()) return false;
    // Window class names ignore case. The cast matters because tolower is undefined for negative
    // char values.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

std::intptr_t forward(ThemedDialogState* s, wl::WindowHandle d, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    // Zero tells the dialog manager that the message was not handled, which is also the answer
    // when the dialog has no procedure.
    return s && s->procedure ? s->procedure(d, m, wp, lp) : 0;
}

void focusFirstTabStop(wl::WindowHandle dialog) {
    wl::WindowHandle first = wl::getNextDlgTabItem(dialog, 0, false);
    // An lParam of 1 says that wParam is a control handle. Unlike a bare focus change, this
    // message also keeps the default button's state right.
    if (first) wl::sendMessage(dialog, wl::WM_NEXTDLGCTL, first, 1);
}

}  // namespace

void failNextThemedDialog() { g_failNext = true; }

std::intptr_t runThemedDialog(const std::uint16_t* t, wl::WindowHandle owner, wl::DlgProc procedure,
                              std::intptr_t userData, ThemedForm* form) {
    ensureThemedUi();
    if (g_failNext) {
        g_failNext = false;
        return -1;
    }
    RunRecord record{procedure, userData, form};
    return wl::dialogBoxIndirectParam(t, owner, themedDialogProc, reinterpret_cast<std::intptr_t>(&record));
}

std::intptr_t runThemedDialogTemplate(std::uintptr_t, const std::uint16_t* t, wl::WindowHandle owner,
                                      wl::DlgProc procedure, std::intptr_t userData) {
    // The template's font (and so its dialog units) follows the studio's UI scale where it is
    // not the system DPI's (an override, a scale set ahead of a DPI change).
    const float previous = wl::dialogFontScale();
    // An explicit override wins over a pending DPI scale. If both are zero, the font scale stays
    // as it is.
    const float scale = uiScaleOverride() != 0.0f ? uiScaleOverride() : pendingDpiScale();
    const unsigned dpi = wl::systemDpi();
    // The font scale is relative to the system DPI: a UI scale of 1.5 gives 1.5 at 96 DPI but 1.0
    // at 144, where the system already enlarges the font. A DPI of zero counts as 96.
    if (scale != 0.0f) wl::setDialogFontScale(scale * 96.0f / static_cast<float>(dpi ? dpi : 96));
    const std::intptr_t result = runThemedDialog(t, owner, procedure, userData, nullptr);
    // The font scale is shared, so the earlier value returns once the modal run is over.
    wl::setDialogFontScale(previous);
    return result;
}

void sizeAndCentreDialog(wl::WindowHandle dialog, int clientWidth, int clientHeight) {
    // Top-level windows here are their client area; the frame is the window manager's.
    int width = clientWidth, height = clientHeight;
    wl::WindowHandle owner = wl::getOwner(dialog);
    wl::Rect own;
    wl::getWindowRect(owner ? owner : dialog, own);
    // The work area is looked up at the owner's centre, so the dialog opens on the owner's
    // monitor; without an owner its own position decides.
    wl::Rect work = wl::workAreaAt({(own.left + own.right) / 2, (own.top + own.bottom) / 2});
    // A hidden owner still picks the monitor, but the dialog is then centred in the work area.
    wl::Rect ref = owner && wl::isWindowVisible(owner) ? own : work;
    int x = (ref.left + ref.right - width) / 2, y = (ref.top + ref.bottom - height) / 2;
    // The inner max covers a dialog larger than the work area. With a work area from 0 to 1000 and
    // a width of 1200, the upper limit is max(0, -200) = 0, so the left edge stays on screen.
    x = std::min(std::max(x, work.left), std::max(work.left, work.right - width));
    y = std::min(std::max(y, work.top), std::max(work.top, work.bottom - height));
    wl::setWindowPos(dialog, x, y, width, height, wl::SWP_NOZORDER | wl::SWP_NOACTIVATE);
}

// Gives role 1 to static labels that stand to the left of a visible control, so that they are
// coloured as captions. All rectangles are gathered first, in client coordinates, since each label
// is compared with its siblings.
void assignCaptionRoles(wl::WindowHandle dialog) {
    struct Child {
        wl::WindowHandle w;
        wl::Rect r;
    };
    std::vector<Child> children;
    for (wl::WindowHandle c : wl::childWindows(dialog)) {
        wl::Rect r;
        wl::getWindowRect(c, r);
        children.push_back({c, wl::mapRectToClient(0, dialog, r)});
    }
    for (const Child& c : children) {
        // A role that is already set is kept, so a form can choose its own.
        if (wl::getProp(c.w, "K4ThemedRole") || !sameClass(c.w, "Static")) continue;
        int centre = (c.r.top + c.r.bottom) / 2;
        for (const Child& o : children) {
            if (o.w == c.w || !(wl::getWindowLong(o.w, wl::GWL_STYLE) & wl::WS_VISIBLE)) continue;
            // The other control may overlap the label by up to 2 pixels: a label ending at 100
            // accepts one starting at 98. It must also span the label's vertical centre, but may
            // be any distance to the right.
            if (o.r.left >= c.r.right - 2 && o.r.top <= centre && centre <= o.r.bottom) {
                wl::setProp(c.w, "K4ThemedRole", 1);
                break;
            }
        }
    }
}

// Finds where the footer band starts from the lowest row of push buttons, or returns -1 when the
// layout has no clear footer.
int footerTopFromButtons(wl::WindowHandle dialog, float scale) {
    wl::Rect client;
    wl::getClientRect(dialog, client);
    int bottom = -1, top = 0;
    std::vector<std::pair<wl::WindowHandle, wl::Rect>> visible;
    for (wl::WindowHandle c : wl::childWindows(dialog)) {
        // The style, not the screen: the dialog itself is still hidden at WM_INITDIALOG.
        if (!(wl::getWindowLong(c, wl::GWL_STYLE) & wl::WS_VISIBLE)) continue;
        wl::Rect r;
        wl::getWindowRect(c, r);
        r = wl::mapRectToClient(0, dialog, r);
        visible.push_back({c, r});
        std::uint32_t type = static_cast<std::uint32_t>(wl::getWindowLong(c, wl::GWL_STYLE)) & wl::BS_TYPEMASK;
        if (!sameClass(c, "Button") || (type != wl::BS_PUSHBUTTON && type != wl::BS_DEFPUSHBUTTON)) continue;
        // The lowest bottom edge wins; among buttons that share it, the highest top edge counts.
        if (r.bottom > bottom) bottom = r.bottom, top = r.top;
        else if (r.bottom == bottom) top = std::min(top, r.top);
    }
    // The row must start in the last quarter of the client area and end close to its bottom. In a
    // client height of 400, the top must be at least 300 and the gap below at most the scaled 24.
    if (bottom < 0 || top < client.height() * 3 / 4 || client.height() - bottom > scaled(24, scale)) return -1;
    int footer = top - scaled(12, scale);
    // A visible control crossing the footer line would be cut by the band, so there is no footer
    // then. Touching the line is allowed.
    for (const auto& [w, r] : visible)
        if (r.top < footer && r.bottom > footer) return -1;
    return footer;
}

void themeDialogChildren(wl::WindowHandle dialog) {
    for (wl::WindowHandle c : wl::childWindows(dialog)) {
        std::intptr_t style = wl::getWindowLong(c, wl::GWL_STYLE);
        if (sameClass(c, "Edit")) {
            // Multi-line edits keep their own border and are not subclassed.
            if (style & wl::ES_MULTILINE) continue;
            wl::setWindowLong(c, wl::GWL_STYLE, style & ~static_cast<std::intptr_t>(wl::WS_BORDER));
            wl::setWindowLong(c, wl::GWL_EXSTYLE,
                              wl::getWindowLong(c, wl::GWL_EXSTYLE) & ~static_cast<std::intptr_t>(wl::WS_EX_STATICEDGE | wl::WS_EX_CLIENTEDGE));
            wl::setWindowSubclass(c, themedEditSubclassProc, kThemedEditSubclassId, 0);
            // A style change does not reach the frame until SWP_FRAMECHANGED makes the window
            // recalculate it. The subclass is installed before this, so its procedure sees that
            // recalculation.
            wl::setWindowPos(c, 0, 0, 0, 0, wl::SWP_FRAMECHANGED | wl::SWP_NOMOVE | wl::SWP_NOSIZE | wl::SWP_NOACTIVATE | wl::SWP_NOZORDER);
        } else if (sameClass(c, "ComboBox")) {
            themeComboBox(c);
        } else if (sameClass(c, "ListBox")) {
            themeListBox(c, false);
        } else if (sameClass(c, "Button") && (style & wl::BS_TYPEMASK) == wl::BS_GROUPBOX) {
            wl::setWindowSubclass(c, themedGroupBoxSubclassProc, kThemedGroupBoxSubclassId, 0);
        }
    }
}

std::intptr_t themedDialogProc(wl::WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam,
                               std::intptr_t lParam) {
    ThemedDialogState* s = themedDialogState(dialog);
    if (message == wl::WM_INITDIALOG) {
        auto* record = reinterpret_cast<RunRecord*>(lParam);
        s = new ThemedDialogState{record->procedure, record->userData, record->form, uiScale(dialog), -1};
        // Stored before any control is created, so messages that arrive during the setup below
        // already find the state.
        wl::setProp(dialog, "K4ThemedDialog", reinterpret_cast<std::intptr_t>(s));
        applyDarkWindowFrame(dialog);
        setWindowCloaked(dialog, true);
        // A fallback that reveals the dialog after 400 ms if the posted show message has not done
        // so.
        wl::setTimer(dialog, kThemedShowMessage, 400);
        // The form's controls must exist before the theming pass, which visits only the children
        // present at that moment.
        if (s->form) s->form->createControls(dialog, *s);
        themeDialogChildren(dialog);
        // The caller's procedure receives its own userData as lParam in place of the run record.
        std::intptr_t result = s->procedure ? s->procedure(dialog, wl::WM_INITDIALOG, wParam, s->userData) : 1;
        // Runs after the caller's procedure, which may have moved, shown or added controls.
        assignCaptionRoles(dialog);
        if (!s->form) {
            // A footer position already set during initialisation is kept; the buttons are
            // searched only while it is negative.
            if (s->footerTop < 0) s->footerTop = footerTopFromButtons(dialog, s->scale);
            return result;
        }
        // Zero means that the procedure has placed the focus itself. Otherwise it goes to the
        // first tab stop here, and zero is returned in both cases so that the dialog manager does
        // not move it again.
        if (result == 0) return 0;
        focusFirstTabStop(dialog);
        return 0;
    }
    // Some messages arrive before WM_INITDIALOG, when there is no state yet.
    if (!s) return 0;
    switch (message) {
        case wl::WM_ERASEBKGND: {
            auto* dc = reinterpret_cast<wl::Dc*>(wParam);
            wl::Rect client;
            wl::getClientRect(dialog, client);
            if (dc) {
                dc->fillRect(client, palette::kPanel);
                if (s->footerTop >= 0) {
                    dc->fillRect({0, s->footerTop, client.right, client.bottom}, palette::kField);
                    dc->fillRect({0, s->footerTop, client.right, s->footerTop + 1}, palette::kActive);
                }
            }
            // For most messages a dialog procedure's return value says only whether it handled
            // them; the actual result goes through DWLP_MSGRESULT.
            wl::setWindowLong(dialog, wl::DWLP_MSGRESULT, 1);
            return 1;
        }
        case wl::WM_SHOWWINDOW:
            // Posted, so that the reveal comes after the show message has been dealt with.
            if (wParam) wl::postMessage(dialog, kThemedShowMessage, 0, 0);
            return forward(s, dialog, message, wParam, lParam);
        case wl::WM_TIMER:
            // The reveal timer uses the message number as its id. Other timers belong to the
            // caller's procedure.
            if (wParam != kThemedShowMessage) return forward(s, dialog, message, wParam, lParam);
            [[fallthrough]];
        case kThemedShowMessage:
            // Both the message and the timer end here; killing the timer stops it from revealing
            // the dialog a second time.
            wl::killTimer(dialog, kThemedShowMessage);
            // The redraw comes before uncloaking, so the first visible picture is the themed one.
            wl::redrawWindow(dialog, nullptr, 0x785);
            setWindowCloaked(dialog, false);
            return 1;
        case wl::WM_DRAWITEM: {
            auto* dis = reinterpret_cast<wl::DrawItemStruct*>(lParam);
            if (dis && dis->ctlType == wl::ODT_STATIC && wl::getProp(dis->hwndItem, "K4ThemedRole") == 3) {
                dis->hDC->fillRect(dis->rcItem, themedBackgroundAt(dialog, dis->hwndItem));
                drawSectionTitle(*dis->hDC, dis->rcItem, wl::getWindowText(dis->hwndItem), s->scale, cachedUiFont(s->scale, 13, 600));
                return 1;
            }
            return forward(s, dialog, message, wParam, lParam);
        }
        case wl::WM_NOTIFY: {
            auto* cd = reinterpret_cast<wl::NmCustomDraw*>(lParam);
            // Only the pre-paint stage of a button is taken over; CDRF_SKIPDEFAULT then stops the
            // control from drawing over the result.
            if (cd && cd->hdr.code == wl::NM_CUSTOMDRAW && sameClass(cd->hdr.hwndFrom, "Button") &&
                cd->dwDrawStage == wl::CDDS_PREPAINT && customDrawThemedButton(dialog, *cd)) {
                wl::setWindowLong(dialog, wl::DWLP_MSGRESULT, wl::CDRF_SKIPDEFAULT);
                return 1;
            }
            return forward(s, dialog, message, wParam, lParam);
        }
        case wl::WM_CTLCOLOREDIT:
        case wl::WM_CTLCOLORLISTBOX: {
            auto* dc = reinterpret_cast<wl::Dc*>(wParam);
            dc->setTextColor(palette::kStrong);
            dc->setBkColor(palette::kField);
            // The colour messages are an exception to DWLP_MSGRESULT: their brush is returned
            // directly. It matches the text background, so no patches show behind the letters.
            return solidBrush(palette::kField);
        }
        case wl::WM_CTLCOLORDLG:
            return solidBrush(palette::kPanel);
        case wl::WM_CTLCOLORSTATIC: {
            auto* dc = reinterpret_cast<wl::Dc*>(wParam);
            wl::WindowHandle control = static_cast<wl::WindowHandle>(lParam);
            bool enabled = wl::isWindowEnabled(control);
            // Read-only and disabled edits send this message instead of WM_CTLCOLOREDIT, so they
            // are picked out here. A read-only edit that is enabled keeps the normal field colour.
            if (sameClass(control, "Edit")) {
                dc->setTextColor(enabled ? palette::kText : palette::kFrame);
                dc->setBkColor(enabled ? palette::kField : palette::kDisabledEdit);
                return solidBrush(enabled ? palette::kField : palette::kDisabledEdit);
            }
            std::intptr_t role = wl::getProp(control, "K4ThemedRole");
            wl::Colour back = themedBackgroundAt(dialog, control);
            dc->setTextColor(!enabled ? palette::kFrame : (role == 1 || role == 2) ? palette::kText : palette::kStrong);
            dc->setBkColor(back);
            return solidBrush(back);
        }
        case wl::WM_CTLCOLORBTN:
        case wl::WM_CTLCOLORSCROLLBAR:
            return solidBrush(themedBackgroundAt(dialog, static_cast<wl::WindowHandle>(lParam)));
        case wl::WM_DPICHANGED:
            // Updated before forwarding, so the stored scale is current when the caller's
            // procedure handles the change.
            s->scale = uiScale(dialog);
            wl::invalidateRect(dialog, nullptr, true);
            return forward(s, dialog, message, wParam, lParam);
        case wl::WM_NCDESTROY: {
            // The caller's procedure gets this last message while the state still exists. The
            // property is removed before the delete, so no later lookup can return a freed
            // pointer.
            std::intptr_t r = forward(s, dialog, message, wParam, lParam);
            wl::removeProp(dialog, "K4ThemedDialog");
            delete s;
            return r;
        }
        default:
            return forward(s, dialog, message, wParam, lParam);
    }
}
