#pragma once
// The gizmo's Snap steps and Place lights forms, and the Transform and Gizmos menus with their
// check marks. UI thread only; the forms are modal over the studio's window.

#include <cstdint>

#include "platform/wl/menu.h"
#include "platform/wl/wl_types.h"

// Commands 3016 and 3018.
void showSnapStepsDialog();
void showPlaceLightsDialog();
std::intptr_t snapStepsDialogProc(wl::WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
std::intptr_t placeLightsDialogProc(wl::WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam,
                                    std::intptr_t lParam);

// Appends "Transform" to the Tools menu and "Gizmos" to the View menu.
void buildTransformMenu(wl::MenuHandle tools, wl::MenuHandle view);
// Check and enable states of the two menus, when one of them opens.
void updateGizmoMenuChecks(wl::MenuHandle menu);
