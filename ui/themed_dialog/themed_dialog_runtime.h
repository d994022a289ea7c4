#pragma once
// The one runtime every modal dialog of the studio runs through: dark frame, colours and
// fonts, a form's controls, themed children, the footer band, cloaked until its first
// full paint, sized and centred on its owner.

#include "platform/wl/dialog.h"
#include "ui/themed_dialog/themed_dialog_state.h"


inline constexpr std::uint32_t kThemedShowMessage = 0x85E1;  // also the timer id

std::intptr_t runThemedDialog(const std::uint16_t* dialogTemplate, wl::WindowHandle owner, wl::DlgProc procedure,
                              std::intptr_t userData, ThemedForm* form);
std::intptr_t runThemedDialogTemplate(std::uintptr_t instance, const std::uint16_t* dialogTemplate,
                                      wl::WindowHandle owner, wl::DlgProc procedure, std::intptr_t userData);
std::intptr_t themedDialogProc(wl::WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam,
                               std::intptr_t lParam);
void sizeAndCentreDialog(wl::WindowHandle dialog, int clientWidth, int clientHeight);
void assignCaptionRoles(wl::WindowHandle dialog);
int footerTopFromButtons(wl::WindowHandle dialog, float scale);
void themeDialogChildren(wl::WindowHandle dialog);
// Test seam: the dialog made by the next runThemedDialog call fails to be created.
void failNextThemedDialog();
