#pragma once
// The Objects tab's tree: its rows (groups and objects filtered by the search text and the
// filter mode), display names, row geometry, the window class "K4PentraxObjectTree" that
// paints them with eye icons and counters, mouse and keys, scrolling, the context menu and
// the in-place rename box.

#include "platform/wl/dc.h"
#include "platform/wl/window.h"
#include "ui/objects/objects_tab_state.h"

#include <cstdint>
#include <functional>
#include <string>

inline constexpr const char* kObjectTreeClass = "K4PentraxObjectTree";

struct ObjectRowMetrics {
    int expanderX = 0;
    int eyeX = 0;
    int textX = 0;
};

// The UI scale the tree draws at (the shell's global scale).
float objectTreeScale();
// rnd(n * s): the nearest integer, halves away from zero.
int objectTreePixels(float n);
int objectRowHeight();

// --- Rows (no window needed) ---
void rebuildObjectRows();
std::string objectDisplayName(std::uint32_t item);
ObjectRowMetrics objectRowMetrics(const ObjectRow& row);
// Whether `text` contains `search`, both lower-cased per code point (an empty search matches).
bool objectSearchMatches(const std::string& text, const std::string& search);
// The counter on the right of a row: the member count of a group, "scatter  1,250" for an
// instancer, the instance count of an object with two or more.
std::string objectRowCounter(const ObjectRow& row);
// The material names of mesh item labels (material key -> name); none leaves labels alone.
void setObjectMaterialNames(std::function<std::string(std::uint32_t key)> names);

// --- The window ---
// Registers the class once per process; false when it cannot be registered.
bool registerObjectTreeClass();
int visibleObjectRowCount();
void updateObjectTreeScroll();
std::intptr_t objectTreeWndProc(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam);
// Paints the rows into `dc` over a client of width x height (what WM_PAINT does off-screen).
void paintObjectTreeInto(wl::Dc& dc, int width, int height);

// An eye icon: visible, partly hidden (grey) or hidden (dark, struck through).
enum class EyeState { visible, partlyHidden, hidden };
void paintObjectEye(wl::Dc& dc, int x, int cy, EyeState state);

void showObjectsContextMenu(wl::WindowHandle owner, wl::Point screen);

// --- Renaming ---
void beginObjectRename();
// Closes the rename box without taking its text (the status line refreshed when asked).
void closeObjectRenameBox(bool refreshStatus);
void endObjectRename(bool commit);
