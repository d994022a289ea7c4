#pragma once
// The gizmo's commands (tools, axes and snapping toggles, reset, light rows, the scripted
// commands) and its input in the viewport: the tool keys, Esc, handle hover, press, drag and
// release. Its subclass sits above the navigation's, so what it does not take goes on.

#include <cstdint>
#include <string>

#include "platform/wl/wl_types.h"
#include "ui/navigation/gizmo/state.h"

inline constexpr std::uintptr_t kGizmoSubclassId = 18266;

// 0 when the id is not a gizmo command, 1 when handled, 2 when handled as a selection or
// diagnostic command. `text` is the scripted commands' argument text.
int handleGizmoCommand(int id, int arg, const std::string& text = {});
void selectGizmoTool(int tool);
// Returns the object and light overrides of the selection (or all) to the identity.
void resetGizmoTransforms(bool all);

void installGizmoViewportSubclass(wl::WindowHandle viewport);
std::intptr_t gizmoViewportProc(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam, std::uintptr_t id, std::uintptr_t refData);
