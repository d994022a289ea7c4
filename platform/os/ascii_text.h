#pragma once
// Letter case of ASCII text, independent of the C library's locale: names in INI files,
// switches, manifests and project files compare without regard to A–Z / a–z only.

#include <string>
#include <string_view>

namespace ascii_text {

char toLower(char c);
std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);
// True when the texts are equal once A–Z are taken as a–z; other bytes compare exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace ascii_text
