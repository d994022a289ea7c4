#pragma once
// The studio's one control for editing a number: a label and a value box bound to a
// float in the caller's data, changed by dragging, the spinner, keys, Ctrl + wheel, an
// inline edit (numbers with units, ratios such as 16:9, clock times), a double-click to
// the default, or a slider line. The parent hears about every change before and after.

#include "platform/wl/window.h"

#include <optional>
#include <string>
#include <string_view>

inline constexpr std::uint32_t WM_NUMERIC_ROW_CHANGED = 0x8018, WM_NUMERIC_ROW_CHANGING = 0x801A,
                               WM_NUMERIC_ROW_DRAG_END = 0x801B;

struct NumericRowAnimationHooks {
    int (*keyState)(int channel) = nullptr;
    void (*keyAction)(wl::WindowHandle row, int channel, int action) = nullptr;
    void (*valueChanged)(wl::WindowHandle row, int channel) = nullptr;
};
using NumericRowTypedRangeHook = bool (*)(float* value, float* low, float* high);

// The label and unit are copied: the row keeps its own texts.
wl::WindowHandle createNumericRow(wl::WindowHandle parent, wl::Font font, std::string_view label, std::string_view unit,
                                  float* value, float min, float max, float step, bool slider, bool integral);
float* isNumericRow(wl::WindowHandle row);
void setNumericRowTarget(wl::WindowHandle row, float* value);
void setNumericRowDefault(wl::WindowHandle row, float value);
void setNumericRowTimeDisplay(wl::WindowHandle row, bool on);
void setNumericRowLogarithmic(wl::WindowHandle row, bool on);
void setNumericRowChannel(wl::WindowHandle row, int channel);
// The row keeps its label (its log lines and facts name it) but leaves showing it to its
// parent: the box takes the whole row.
void setNumericRowLabelOutside(wl::WindowHandle row, bool outside);
void setNumericRowAnimationHooks(const NumericRowAnimationHooks& hooks);
// Where a one-line row `width` pixels wide at `scale` shows its label (empty when it shows
// none) and its value, in the row's pixels; `keyCells` when the row carries key cells.
struct NumericRowAreas {
    wl::Rect label, value;
};
NumericRowAreas numericRowAreas(int width, float scale, bool labelShown, bool keyCells);
// The width of a text in `font`, in pixels.
int numericRowTextWidth(wl::Font font, std::string_view text);
// The narrowest one-line row, in pixels, that shows `label` (none when empty) and `value`
// whole in `font` at `scale`.
int numericRowWidthFor(wl::Font font, float scale, std::string_view label, std::string_view value, bool keyCells);
// Adds a hook (once) that typed values ask for a wider range of their float; the hooks are
// asked in the order they were added and the first that answers bounds the value.
void setNumericRowTypedRangeHook(NumericRowTypedRangeHook hook);
// What a row was made with and how it resets (exposed for tests); none for another window.
struct NumericRowFacts {
    std::string label, unit;
    float* value = nullptr;
    float min = 0, max = 1, step = 1;
    bool tall = false, integral = false, timeDisplay = false, hasDefault = false;
    float defaultValue = 0;
};
std::optional<NumericRowFacts> numericRowFacts(wl::WindowHandle row);
// Where a row shows its label and value now, in its pixels (exposed for tests); none for
// another window.
std::optional<NumericRowAreas> numericRowShownAreas(wl::WindowHandle row);
// The inline edit child (0 until first opened) and whether it is open.
wl::WindowHandle numericRowEdit(wl::WindowHandle row);
bool numericRowEditing(wl::WindowHandle row);

namespace numeric_row {
// What a row shows for a value: whole numbers or three decimals, then the unit.
std::string valueText(float value, bool integral, std::string_view unit);
std::string formatTime(float hours);
std::optional<double> parseNumber(std::string_view text, std::string_view unit);
std::optional<double> parseTime(std::string_view text);
// The edit's first text for a value ("%.7g", plain decimals when asked).
std::string editText(float value, bool plainDecimal);
}  // namespace numeric_row
