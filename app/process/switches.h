#pragma once
// Environment switches (`HALCYTE_…`, `K4_…`). Each variable is read from the
// environment once, on first use, and the captured text is kept for the rest of
// the process, so later changes to the environment never change a decision.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace switches {

// The captured text of the variable, or none when it is unset.
std::optional<std::string> text(std::string_view name);

// "1" switches on, "0" switches off; unset or any other text gives the default.
bool flag(std::string_view name, bool defaultValue);

// A decimal integer (optional sign, surrounding blanks ignored); unset, unreadable
// or outside [minValue, maxValue] gives the default.
long long integer(std::string_view name, long long defaultValue, long long minValue, long long maxValue);

// The index of the word the variable holds (letter case ignored) in `words`;
// unset or any other text gives the default index.
int word(std::string_view name, std::initializer_list<std::string_view> words, int defaultIndex);

// Forgets every captured value so the next read sees the environment again. Tests only.
void resetForTests();

}  // namespace switches
