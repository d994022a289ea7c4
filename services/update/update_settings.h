#pragma once
// The user's update settings, kept in section [update] of `update.ini` in the data folder.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace halcyte_update {

struct UpdateSettings {
    std::string channel = "stable";  // "stable" or "beta"
    bool autoCheck = true;
    bool autoDownload = true;
    bool installOnExit = true;
    int intervalHours = 6;  // 1..168
    std::string proxy = "system";
    std::string skippedVersion;
    std::string remindAfter;  // decimal 100-ns ticks since 1601-01-01 UTC
    std::string installId;    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
    std::string lastCheck;
    std::string newestSigned;
};

// A value of [update] in `file`, trimmed of blanks and cut to 2047 characters; none when
// the key is missing.
std::optional<std::string> readUpdateIniText(const std::filesystem::path& file, std::string_view key);
// "1", or "true" or "on" in any letter case, is true; any other present value is false.
bool readUpdateIniFlag(const std::filesystem::path& file, std::string_view key, bool fallback);

// A decimal time stamp text as a number; empty or unparsable gives 0.
std::uint64_t parseTicks(std::string_view text);

// A new random identity in the registry GUID form (version 4); empty when the system
// generator fails.
std::string newInstallId();

// Reads the settings; a data folder that is empty or not absolute gives the defaults. A
// missing installId is created and written alone.
UpdateSettings loadUpdateSettings(const std::filesystem::path& dataFolder);
// Writes the eleven keys in order; failures are ignored.
void saveUpdateSettings(const std::filesystem::path& dataFolder, const UpdateSettings& settings);

}  // namespace halcyte_update
