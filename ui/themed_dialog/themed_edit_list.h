#pragma once
// Dark painting of the standard edit, drop-down list and list box inside themed dialogs.

#include "platform/wl/controls.h"
#include "platform/wl/dc.h"

#include <string>

inline constexpr std::uintptr_t kThemedEditSubclassId = 21761, kThemedListSubclassId = 21762,
                                kThemedComboSubclassId = 21763;

std::intptr_t themedEditSubclassProc(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                     std::intptr_t lParam, std::uintptr_t id, std::uintptr_t refData);
std::intptr_t themedComboSubclassProc(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                      std::intptr_t lParam, std::uintptr_t id, std::uintptr_t refData);
std::intptr_t themedListSubclassProc(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                     std::intptr_t lParam, std::uintptr_t id, std::uintptr_t refData);
void themeComboBox(wl::WindowHandle combo);
void themeListBox(wl::WindowHandle list, bool dropDown);
void paintThemedList(wl::WindowHandle list, wl::Dc& dc, const wl::Rect& rect, bool dropDown);
int fontTextHeight(wl::Dc& dc);
std::string windowText(wl::WindowHandle window);
