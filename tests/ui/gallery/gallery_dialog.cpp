#include "gallery_dialog.h"

#include "app/process/log_stream.h"
#include "platform/wl/controls.h"
#include "platform/wl/dialog.h"
#include "platform/wl/fonts.h"
#include "ui/colour_picker.h"
#include "ui/icons.h"
#include "ui/numeric_row.h"
#include "ui/owner_buttons.h"
#include "ui/rollout_panel.h"
#include "ui/themed_dialog/themed_buttons.h"
#include "ui/themed_dialog/themed_dialog_runtime.h"
#include "ui/themed_dialog/themed_form.h"
#include "ui/themed_dialog/themed_ui.h"
#include "ui/ui_scale.h"

#include <memory>

namespace {

enum Id : std::uint16_t {
    kCheckOn = 101, kCheckOff, kCheckDisabled, kCheckDisabledOn, kName, kSize, kDisabledEdit, kReadOnly, kCombo, kList,
    kFieldPlace = 201, kRowsPlace, kRolloutPlace, kButtonRowPlace, kIconsPlace, kDisabledButton, kRadio1, kRadio2, kGroup,
    kShown = 0x8100,
};

struct GalleryState {
    GalleryRun* run = nullptr;
    std::vector<GalleryControl> controls;
    std::unique_ptr<RolloutPanel> rollout;
    float rolloutValue = 2.0f;
    bool readyDone = false;
};

int keyState(int) { return 2; }
void keyAction(wl::WindowHandle, int, int) {}

wl::Rect placeOf(wl::WindowHandle dialog, int id) {
    wl::WindowHandle w = wl::getDlgItem(dialog, id);
    wl::Rect r;
    wl::getWindowRect(w, r);
    wl::showWindow(w, wl::SW_HIDE);
    return wl::mapRectToClient(0, dialog, r);
}

std::intptr_t iconsProc(wl::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    if (m == wl::WM_PAINT) {
        BufferedPaint p(w);
        p.dc().fillRect(p.clientRect(), palette::kPanel);
        float s = uiScale(w);
        const char* names[] = {"k4_home", "k4_light", "camera", "k4_focus", "record", "dot", "sun", "k4_gpu", "help", "lock"};
        for (int i = 0; i < 10; ++i)
            drawIconToDc(p.dc(), names[i], static_cast<float>(scaled(4 + i * 30, s)), static_cast<float>(scaled(2, s)),
                         static_cast<float>(scaled(20, s)), palette::kText, 1.0f);
        return 0;
    }
    if (m == wl::WM_ERASEBKGND) return 1;
    return wl::defWindowProc(w, m, wp, lp);
}

std::intptr_t galleryProc(wl::WindowHandle d, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    auto* st = reinterpret_cast<GalleryState*>(wl::getWindowLong(d, wl::DWLP_USER));
    switch (m) {
        case wl::WM_INITDIALOG: {
            st = reinterpret_cast<GalleryState*>(lp);
            wl::setWindowLong(d, wl::DWLP_USER, lp);
            float s = uiScale(d);
            wl::Font body = themedBodyFont(s);
            auto name = [&](const char* n, wl::WindowHandle w) { st->controls.push_back({n, w}); };
            wl::sendMessage(wl::getDlgItem(d, kCheckOn), wl::BM_SETCHECK, wl::BST_CHECKED, 0);
            wl::sendMessage(wl::getDlgItem(d, kCheckDisabledOn), wl::BM_SETCHECK, wl::BST_CHECKED, 0);
            wl::enableWindow(wl::getDlgItem(d, kCheckDisabled), false);
            wl::enableWindow(wl::getDlgItem(d, kCheckDisabledOn), false);
            wl::enableWindow(wl::getDlgItem(d, kDisabledButton), false);
            wl::setDlgItemText(d, kName, "Living room");
            wl::setDlgItemText(d, kDisabledEdit, "Disabled");
            wl::enableWindow(wl::getDlgItem(d, kDisabledEdit), false);
            wl::setDlgItemText(d, kReadOnly, "Read only");
            wl::setWindowLong(wl::getDlgItem(d, kReadOnly), wl::GWL_STYLE, wl::getWindowLong(wl::getDlgItem(d, kReadOnly), wl::GWL_STYLE) | wl::ES_READONLY);
            wl::WindowHandle combo = wl::getDlgItem(d, kCombo);
            for (const char* t : {"Performance", "Balanced", "Quality"}) wl::sendMessage(combo, wl::CB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(t));
            wl::sendMessage(combo, wl::CB_SETCURSEL, 1, 0);
            wl::WindowHandle list = wl::getDlgItem(d, kList);
            for (const char* t : {"Camera 01\tFront", "Camera 02\tGarden", "Camera 03\tKitchen", "Camera 04\tAttic", "Camera 05\tStairs"})
                wl::sendMessage(list, wl::LB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(t));
            int stops[] = {60};
            wl::sendMessage(list, wl::LB_SETTABSTOPS, 1, reinterpret_cast<std::intptr_t>(stops));
            wl::sendMessage(list, wl::LB_SETCURSEL, 1, 0);
            // Radios and a group box under the check boxes.
            wl::Rect icons = placeOf(d, kIconsPlace);
            wl::Rect rows = placeOf(d, kRowsPlace);
            wl::Rect roll = placeOf(d, kRolloutPlace);
            wl::Rect buttons = placeOf(d, kButtonRowPlace);
            wl::WindowHandle group = wl::createWindowEx(0, "Button", "Group box", wl::WS_CHILD | wl::WS_VISIBLE | wl::BS_GROUPBOX,
                                                        icons.left, icons.bottom + scaled(4, s), icons.width(), scaled(60, s), d, kGroup);
            wl::WindowHandle r1 = wl::createWindowEx(0, "Button", "Radio on", wl::WS_CHILD | wl::WS_VISIBLE | wl::WS_TABSTOP | wl::WS_GROUP | wl::BS_AUTORADIOBUTTON,
                                                     icons.left + scaled(8, s), icons.bottom + scaled(30, s), scaled(120, s), scaled(24, s), d, kRadio1);
            wl::WindowHandle r2 = wl::createWindowEx(0, "Button", "Radio off", wl::WS_CHILD | wl::WS_VISIBLE | wl::BS_AUTORADIOBUTTON,
                                                     icons.left + scaled(140, s), icons.bottom + scaled(30, s), scaled(120, s), scaled(24, s), d, kRadio2);
            for (wl::WindowHandle w : {group, r1, r2}) wl::sendMessage(w, wl::WM_SETFONT, body, 0);
            wl::sendMessage(r1, wl::BM_SETCHECK, wl::BST_CHECKED, 0);
            themeDialogChildren(d);
            // Numeric rows.
            NumericRowAnimationHooks hooks;
            hooks.keyState = keyState;
            hooks.keyAction = keyAction;
            setNumericRowAnimationHooks(hooks);
            GalleryRun& run = *st->run;
            struct RowSpec {
                const char* name;
                const char* label;
                const char* unit;
                float* value;
                float min, max, step;
                bool slider;
                int height;
            };
            const RowSpec specs[] = {
                {"row.exposure", "Exposure", " EV", &run.exposure, -16, 16, 0.1f, true, 50},
                {"row.time", "Time of day", "", &run.timeOfDay, 0, 24, 0.25f, false, 32},
                {"row.aspect", "Aspect", ":1", &run.aspect, 0.1f, 10, 0.01f, false, 32},
                {"row.keys", "Field of view", " deg", &run.keyed, 15, 100, 1, false, 32},
            };
            int y = rows.top;
            for (const RowSpec& spec : specs) {
                wl::WindowHandle row = createNumericRow(d, body, spec.label, spec.unit, spec.value, spec.min, spec.max, spec.step, spec.slider, false);
                wl::moveWindow(row, rows.left, y, rows.width(), scaled(spec.height, s), true);
                y += scaled(spec.height, s);
                name(spec.name, row);
            }
            setNumericRowTimeDisplay(st->controls[1].window, true);
            setNumericRowChannel(st->controls[3].window, 3);
            setNumericRowDefault(st->controls[0].window, 0);
            // A rollout panel with two sections.
            st->rollout = std::make_unique<RolloutPanel>(d);
            st->rollout->move(static_cast<int>(roll.left / s + 0.5f), static_cast<int>(roll.top / s + 0.5f),
                              static_cast<int>(roll.width() / s + 0.5f), static_cast<int>(roll.height() / s + 0.5f));
            std::size_t a = st->rollout->addSection("Sun", true);
            std::size_t b = st->rollout->addSection("Sky", false);
            st->rollout->attachControl(a, createNumericRow(d, body, "Intensity", "", &st->rolloutValue, 0, 3, 0.01f, false, false), 32);
            wl::WindowHandle note = wl::createWindowEx(0, "Static", "Clouds follow the sun.", wl::WS_CHILD | wl::WS_VISIBLE, 0, 0, 10, 10, d, 0);
            wl::sendMessage(note, wl::WM_SETFONT, body, 0);
            st->rollout->attachControl(b, note, 24);
            st->rollout->show(true);
            name("rollout", st->rollout->window);
            // A button row.
            wl::WindowHandle row = createButtonRow(d, {{301, "Add", 0, true, nullptr}, {302, "Remove", 0, true, nullptr}, {303, "Off", 60, false, nullptr}});
            wl::moveWindow(row, buttons.left, buttons.top, buttons.width(), buttons.height(), true);
            name("buttonrow", row);
            // Icons.
            static const bool iconsClass = [] {
                wl::WindowClass c;
                c.name = "HalcyteGalleryIcons";
                c.procedure = iconsProc;
                return wl::registerClass(c);
            }();
            if (iconsClass) name("icons", wl::createWindowEx(0, "HalcyteGalleryIcons", "", wl::WS_CHILD | wl::WS_VISIBLE, icons.left, icons.top, icons.width(), icons.height(), d, 0));
            wl::WindowHandle field = wl::getDlgItem(d, kFieldPlace);
            wl::sendMessage(field, kColourFieldStart, 0x3080E0, 0);
            wl::sendMessage(field, kColourFieldSet, 0, 0x3080E0);
            name("button.primary", wl::getDlgItem(d, wl::IDOK));
            name("button.secondary", wl::getDlgItem(d, wl::IDCANCEL));
            name("button.disabled", wl::getDlgItem(d, kDisabledButton));
            name("check.on", wl::getDlgItem(d, kCheckOn));
            name("check.off", wl::getDlgItem(d, kCheckOff));
            name("radio.on", r1);
            name("radio.off", r2);
            name("edit.name", wl::getDlgItem(d, kName));
            name("edit.size", wl::getDlgItem(d, kSize));
            name("edit.disabled", wl::getDlgItem(d, kDisabledEdit));
            name("combo", combo);
            name("list", list);
            name("colour", field);
            name("group", group);
            return 1;
        }
        case wl::WM_SHOWWINDOW:
            if (wp && st) wl::postMessage(d, kShown, 0, 0);
            return 0;
        case kShown:
            if (st && !st->readyDone) {
                st->readyDone = true;
                if (st->run->onReady) st->run->onReady(d, st->controls);
            }
            return 1;
        case wl::WM_DRAWITEM: {
            auto* dis = reinterpret_cast<wl::DrawItemStruct*>(lp);
            if (!dis || dis->ctlType != wl::ODT_BUTTON) return 0;
            std::uint32_t state = ((dis->itemState & wl::ODS_SELECTED) ? kButtonPressed : 0) | ((dis->itemState & wl::ODS_HOTLIGHT) ? kButtonHot : 0) |
                                  ((dis->itemState & wl::ODS_DISABLED) ? kButtonDisabled : 0);
            dis->hDC->fillRect(dis->rcItem, palette::kPanel);
            drawThemedButton(*dis->hDC, dis->rcItem, wl::getWindowText(dis->hwndItem), kSecondaryButton, state, uiScale(d),
                             themedBodyFont(uiScale(d)));
            return 1;
        }
        case wl::WM_COMMAND:
            if (st && (wl::loWord(wp) == wl::IDOK || wl::loWord(wp) == wl::IDCANCEL)) {
                // What the user left in the controls, for the tests that drive the gallery.
                for (const GalleryControl& c : st->controls) {
                    if (float* v = isNumericRow(c.window))
                        log_stream::Line("GALLERY VALUE").field("name", c.name).field("value", static_cast<double>(*v)).write();
                    else if (c.name.rfind("edit.", 0) == 0)
                        log_stream::Line("GALLERY VALUE").field("name", c.name).text("text", wl::getWindowText(c.window)).write();
                    else if (c.name.rfind("check.", 0) == 0 || c.name.rfind("radio.", 0) == 0)
                        log_stream::Line("GALLERY VALUE").field("name", c.name).field("checked", wl::sendMessage(c.window, wl::BM_GETCHECK, 0, 0)).write();
                }
                wl::endDialog(d, static_cast<std::intptr_t>(wl::loWord(wp)));
            }
            return 1;
        default:
            return 0;
    }
}

}  // namespace

std::intptr_t runGalleryDialog(wl::WindowHandle owner, GalleryRun& run) {
    registerColourFieldClass();
    GalleryState state;
    state.run = &run;
    ThemedForm form("Widget gallery", 440);
    form.addSection("Buttons and check boxes")
        .addButtonRow(kDisabledButton, "Disabled button", 0xFFFF, "A disabled push button")
        .addCheckBox(kCheckOn, "Checked box")
        .addCheckBox(kCheckOff, "Unchecked box")
        .addCheckBox(kCheckDisabled, "Disabled box")
        .addCheckBox(kCheckDisabledOn, "Disabled, checked")
        .addSection("Icons")
        .addCustomControl(kIconsPlace, "Static", 26, 0)
        .addCustomControl(0xFFFF, "Static", 64, 0)
        .addSection("Fields")
        .addEditRow(kName, "Name")
        .addEditRow(kSize, "Size", 0, " m")
        .addEditRow(kDisabledEdit, "Disabled")
        .addEditRow(kReadOnly, "Read only")
        .addComboRow(kCombo, "Quality", 100)
        .addList(kList, 4)
        .addColumn(440)
        .addSection("Numeric rows")
        .addCustomControl(kRowsPlace, "Static", 146, 0)
        .addSection("Rollout")
        .addCustomControl(kRolloutPlace, "Static", 150, 0)
        .addSection("Button row")
        .addCustomControl(kButtonRowPlace, "Static", 30, 0)
        .addSection("Colour")
        .addCustomControl(kFieldPlace, "K4ThemedColorField", 200, wl::WS_TABSTOP)
        .addButton(static_cast<std::uint16_t>(wl::IDOK), "Close", true)
        .addButton(static_cast<std::uint16_t>(wl::IDCANCEL), "Cancel");
    return form.runModal(owner, galleryProc, reinterpret_cast<std::intptr_t>(&state));
}
