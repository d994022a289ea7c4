#pragma once
// Turns one host edit batch (a JSON object) into a fully checked LiveDelta.

#include <nlohmann/json.hpp>
#include <string_view>

#include "live/edit_records.h"

// Reads the sections "materials", "assign", "environmentMap", "add", "cameras",
// "lights", "lightLinks", "visibility", "environment", then "clippers" or
// "clipper", each only when present. The first faulty value throws
// InstanceTransformError with its sentence; a missing required member or a
// value of the wrong JSON type throws the JSON library's error. No side effects.
// The ordered object model visits "environment" members in the host's order;
// the plain one in name order, which only decides which of two faults is named.
LiveDelta parseLiveDelta(const nlohmann::ordered_json& update);
LiveDelta parseLiveDelta(const nlohmann::json& update);

// Whether a path from the host is absolute: a drive letter, a colon and a
// slash or backslash; a root name after two separators (a share, "\\?\");
// or a POSIX path starting with "/".
bool isLiveAbsolutePath(std::string_view path);
