#pragma once
// The shell's control factory that makes every push button owner-drawn and flicker-free,
// the one tooltip window all studio controls share, button rows, and the small menu of
// choices shown under a button.

#include "platform/wl/window.h"

#include <string>
#include <vector>

inline constexpr std::uintptr_t kFlickerFreeSubclassId = 19531;

struct ButtonSpec {
    int id = 0;
    std::string text;
    int width = 0;  // DIPs; below 1 shares the remaining width
    bool enabled = true;
    const char* tooltip = nullptr;
};

wl::WindowHandle createChildControl(const char* className, const char* text, std::uint32_t style, int x, int y,
                                    int width, int height, int id);
void subclassFlickerFreeText(wl::WindowHandle window);
std::intptr_t flickerFreeTextSubclass(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                      std::intptr_t lParam, std::uintptr_t id, std::uintptr_t refData);
bool setWindowTextIfChanged(wl::WindowHandle window, const char* text);
wl::WindowHandle getDialogItem(wl::WindowHandle parent, int id);
void setTooltip(wl::WindowHandle control, const char* text);
void updateTooltipText(wl::WindowHandle control, const char* text);
// A tip over the control's place in its parent, shown while the control is disabled too (a
// disabled control's pointer input goes to its parent); each call moves it to where the
// control lies now and gives it `text`.
void setDisabledTooltip(wl::WindowHandle control, const char* text);
wl::WindowHandle sharedTooltipWindow();
wl::WindowHandle createButtonRow(wl::WindowHandle parent, const std::vector<ButtonSpec>& specs);
// The studio's pending popup choice (-1 = none): when set, the next popup list or location
// menu takes it instead of showing itself (the control channel and tests answer popups so).
int& pendingPopupChoice();
// Shows the texts under the button and answers the chosen index, -1 when dismissed or empty;
// a pending popup choice is taken (and reset) instead, -1 when it is not a valid index.
int showPopupMenuUnderButton(wl::WindowHandle owner, wl::WindowHandle button, const std::vector<std::string>& texts,
                             int checkedIndex, std::uint32_t disabledMask);
int showPopupChoices(wl::WindowHandle owner, wl::WindowHandle button, std::initializer_list<const char*> texts,
                     int checkedIndex, std::uint32_t disabledMask);
