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
void setNumericRowAnimationHooks(const NumericRowAnimationHooks& hooks);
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
// The inline edit child (0 until first opened) and whether it is open.
wl::WindowHandle numericRowEdit(wl::WindowHandle row);
bool numericRowEditing(wl::WindowHandle row);

namespace numeric_row {
std::string formatTime(float hours);
std::optional<double> parseNumber(std::string_view text, std::string_view unit);
std::optional<double> parseTime(std::string_view text);
// The edit's first text for a value ("%.7g", plain decimals when asked).
std::string editText(float value, bool plainDecimal);
}  // namespace numeric_row
