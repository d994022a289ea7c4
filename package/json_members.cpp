/*
 * Looks up one member, returns the fallback when it is missing and checks its type before
 * converting it. On a value that is not an object, find() returns end() and the fallback results,
 * so callers that need an object must check that first.
 */
#include "package/json_members.h"

#include "package/package_error.h"

#include <nlohmann/json.hpp>

namespace k4pkg {

using Json = nlohmann::ordered_json;

namespace {

[[noreturn]] void wrongType(const char* key, const char* what) {
    throw PackageError(ErrorCode::BadManifest, std::string("manifest key ") + key + what);
}

}  // namespace

bool readJsonBool(const Json& object, const char* key, bool fallback) {
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (!it->is_boolean()) wrongType(key, " must be true/false");
    return it->get<bool>();
}

// Integers count as numbers too, but above 2^53 a double may round them.
double readJsonNumber(const Json& object, const char* key, double fallback) {
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (!it->is_number()) wrongType(key, " must be a number");
    return it->get<double>();
}

std::string readJsonString(const Json& object, const char* key, const std::string& fallback) {
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (!it->is_string()) wrongType(key, " must be a string");
    return it->get<std::string>();
}

}  // namespace k4pkg
