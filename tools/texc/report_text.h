#pragma once
// Number and string forms of the report texts (C locale whatever the process locale).

#include <string>
#include <string_view>

namespace texc {

// Fixed notation with `decimals` digits after the point.
std::string fixed(double value, int decimals);
// The stream's default notation: six significant digits ("%g").
std::string general(double value);
// A JSON string body: quotes, backslashes and control characters escaped.
std::string jsonEscape(std::string_view text);
// A path for reports: backslashes turned into forward slashes.
std::string reportPath(std::string text);

}  // namespace texc
