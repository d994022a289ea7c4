#pragma once
// Small text helpers shared by the service client, the usage statistics, the problem
// reports and the updater.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace service {

// UTF-8 to UTF-16 (invalid bytes become U+FFFD); empty in, empty out.
std::u16string toWide(std::string_view utf8);
// Bytes as lower-case hexadecimal text, two digits per byte, high nibble first.
std::string toHex(std::string_view bytes);
// The text with only A to Z lower-cased.
std::string toLower(std::string_view text);
// A member of a JSON object as text: a boolean gives "true" or "false", a number its value
// cut toward zero to a 64-bit integer in decimal, a string its text; a missing member,
// null, an array or an object gives `fallback` (as does a root that is not an object).
std::string jsonText(const nlohmann::json& object, std::string_view member, std::string_view fallback);

}  // namespace service
