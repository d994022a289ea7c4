#pragma once
// The scene audit at the top of the log window: the textures the preparation could not find
// and the material and light features the renderer cannot reproduce, read from the reports
// the preparation left in the scene folder ("material-audit.json", "light-audit.json").
// Each run replaces the previous audit's lines. UI thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace log_window {

// Reads the reports beside the scene's packed file and puts their lines on top of the log;
// logs "LOG AUDIT entries= detail_lines=".
void logMaterialAudit(const std::filesystem::path& scenePath);

// The whole file when it can be read and holds at most 64 MiB.
std::optional<std::string> readTextFileUtf8(const std::filesystem::path& path);
// The member's string, or `fallback` when it is missing or not a string.
std::string jsonStringOr(const nlohmann::json& object, const char* key, std::string fallback);
// The name before an at sign that is not its first character; the whole name otherwise.
std::string materialDisplayName(std::string_view name);
// The user's words for an unsupported material issue code.
std::string unsupportedIssueText(std::string_view code);

}  // namespace log_window
