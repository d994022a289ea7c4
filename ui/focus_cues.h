#pragma once
// Keyboard focus cues: shown after a navigation key, hidden at the next mouse click, kept
// per UI thread by a WH_GETMESSAGE hook that also drives the windows' UI state and gives
// the focus back to a home window after a mouse drag on a trackbar.

#include "platform/wl/dc.h"
#include "platform/wl/window.h"

inline constexpr std::uintptr_t kFocusCuesSubclassId = 21830;
inline constexpr std::uintptr_t kUiStateHide = 0x30001, kUiStateShow = 0x10002, kUiStateHideFocusOnly = 0x10001;

void installFocusCues();
bool focusCuesInstalled();
bool focusCuesVisible();
void hideFocusCues(wl::WindowHandle window);
void setFocusCuesHome(wl::WindowHandle window);
void attachFocusCues(wl::WindowHandle window);
std::uint32_t focusCuesReleaseMessage();
void drawAccentUnderline(wl::Dc& dc, const wl::Rect& rect, int thickness);
std::intptr_t focusCuesSubclassProc(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                    std::intptr_t lParam, std::uintptr_t id, std::uintptr_t refData);
