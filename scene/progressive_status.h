#pragma once
// The JSON files the preparation helper writes for a progressive load ("progressive.json",
// the status file, "preview-progress.json") and the status and failure texts composed from
// them. The helper rewrites these files while they are read, so a file that is missing,
// half-written or not an object simply reads as absent.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace progressive {

// The whole file as a JSON object (invalid UTF-8 becomes U+FFFD); absent on any failure.
std::optional<nlohmann::json> readPreparationJson(const std::filesystem::path& path);
// The member's text when it is a string, else empty.
std::string jsonString(const nlohmann::json& object, const char* key);
// The member's value when it is a number, else `fallback`.
double jsonNumber(const nlohmann::json& object, const char* key, double fallback);
// A counter of "preview-progress.json" as an integer: truncated; a negative or missing
// value is 0 and one beyond the range of 64 bits saturates, so no value is undefined.
std::uint64_t jsonCounter(const nlohmann::json& object, const char* key);

// What one status check found.
struct StatusCheck {
    bool failed = false;       // failed or cancelled: the load ends
    std::string failureText;   // set when failed
    std::string statusText;    // otherwise
    int progress = -1;
};

// Composes the status from the status file, "preview-progress.json" in `folder` and the
// session folder (its disappearance counts as a failure).
StatusCheck composeProgressiveStatus(const std::filesystem::path& statusFile, const std::filesystem::path& folder,
                                     const std::filesystem::path& session, bool earlyKind);

}  // namespace progressive
