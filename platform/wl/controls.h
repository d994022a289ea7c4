#pragma once
// The layer's standard controls: "Button", "Static", single-line "Edit" (selection,
// clipboard, ES_NUMBER, cue banner, EN_CHANGE), "ListBox" (tab stops, multiple selection,
// a scroll bar), drop-down "ComboBox", "tooltips_class32" and "msctls_trackbar32". They
// speak the Win32 messages and notifications, ask their parent for colours
// (WM_CTLCOLOR*) and hand painting to it where Win32 does (owner draw, NM_CUSTOMDRAW).

#include "platform/wl/dc.h"
#include "platform/wl/window.h"

#include <string>
#include <vector>

namespace wl {

// Registers the standard classes once per process; false when one cannot be registered.
bool registerStandardControls();

struct NmHdr {
    WindowHandle hwndFrom = 0;
    std::uintptr_t idFrom = 0;
    int code = 0;
};
struct NmCustomDraw {
    NmHdr hdr;
    std::uint32_t dwDrawStage = 0;
    Dc* hdc = nullptr;
    Rect rc{};
    std::uintptr_t dwItemSpec = 0;
    std::uint32_t uItemState = 0;
};
struct DrawItemStruct {
    std::uint32_t ctlType = 0;
    std::uint32_t ctlId = 0;
    std::uint32_t itemId = 0;
    std::uint32_t itemAction = 0;
    std::uint32_t itemState = 0;
    WindowHandle hwndItem = 0;
    Dc* hDC = nullptr;
    Rect rcItem{};
    std::uintptr_t itemData = 0;  // an owner-drawn list item's data
};
struct ToolInfo {
    std::uint32_t cbSize = 64;
    std::uint32_t uFlags = 0;
    WindowHandle hwnd = 0;
    std::uintptr_t uId = 0;
    Rect rect{};  // the tool's area in hwnd's client pixels (tools that are not windows)
    std::string text;
};
struct ComboBoxInfo {
    Rect rcItem{}, rcButton{};
    bool dropped = false;
    WindowHandle hwndCombo = 0, hwndItem = 0, hwndList = 0;
};
bool getComboBoxInfo(WindowHandle combo, ComboBoxInfo& info);

// The tooltip window's visible tip (tests): its text, or empty when none is shown.
std::string shownTooltipText(WindowHandle tooltip);

}  // namespace wl
