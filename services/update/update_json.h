#pragma once
// Readers of the updater's small files: whole-file reads with a size limit and typed
// look-ups in a JSON object.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace halcyte_update {

// The whole file; empty when it cannot be opened or is longer than `limit` bytes.
std::string readSmallFile(const std::filesystem::path& path, std::uintmax_t limit);

// The JSON object in `utf8` (a leading byte-order mark is dropped). Throws
// std::runtime_error(name + " is not valid JSON") when the text is not a JSON object.
nlohmann::json parseJsonObject(std::string_view utf8, std::string_view name);

// A string member as is; a number as a default-formatted stream writes a double (six
// significant digits: 1234567 gives "1.23457e+06"); anything else gives `fallback`.
std::string jsonString(const nlohmann::json& object, std::string_view key, std::string_view fallback);
// Only JSON true or false count; anything else gives `fallback`.
bool jsonBool(const nlohmann::json& object, std::string_view key, bool fallback);
// Only a JSON number counts; anything else gives `fallback`.
double jsonNumber(const nlohmann::json& object, std::string_view key, double fallback);

}  // namespace halcyte_update
