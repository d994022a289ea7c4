#pragma once
// Typed members of the JSON objects in package files (the manifest, the file header).

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace k4pkg {

// The default when `key` is missing, its value when it has the right type, otherwise
// "bad-manifest" with "manifest key <key> must be true/false" ("a number", "a string").
// A member holding null is present and of the wrong type.
bool readJsonBool(const nlohmann::ordered_json& object, const char* key, bool fallback);
double readJsonNumber(const nlohmann::ordered_json& object, const char* key, double fallback);
std::string readJsonString(const nlohmann::ordered_json& object, const char* key, const std::string& fallback);

}  // namespace k4pkg
