/*
 * Loads and stores the updater's settings as text values in one ini section, and creates the
 * installation's identity when there is none. Reads go through readUpdateIniText, which tells a
 * missing key, where the caller's fallback applies, from a key that is present but blank.
 * loadUpdateSettings starts from the struct's defaults and corrects the channel and the interval,
 * while saveUpdateSettings writes whatever it is given. Nothing is remembered here between calls,
 * so a caller that wants to change one setting loads, edits and saves the whole struct.
 */
#include "services/update/update_settings.h"

#include "platform/os/crypto.h"
#include "platform/os/ini_file.h"
#include "services/service_text.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace halcyte_update {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSection = "update";
constexpr size_t kValueChars = 2048;

fs::path iniFile(const fs::path& dataFolder) { return dataFolder / "update.ini"; }

// " beta\r\n" has its first kept character at 1 and its last at 4, so four characters are copied.
// Text made only of blanks must return early, because substr would throw for a start of npos.
std::string trimBlanks(std::string_view text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// The integer at the start of the text, read as the C library's atoi does (held in range).
long long leadingInteger(std::string_view text) {
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    long long value = 0;
    // Reading stops at the first character that is not a digit, so "12h" gives 12 and "abc" gives
    // 0. Holding the value at 2^40 after each digit keeps the next multiplication by ten far from
    // overflow, however long the text is.
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
        value = std::min<long long>(value * 10 + (text[at] - '0'), 1LL << 40);
    return negative ? -value : value;
}

// Holds the interval in 1..168. The value passes through an unsigned type, so a negative one turns
// into a huge number and ends at the upper limit: 0 gives 1, -1 becomes 4294967295 and gives 168.
int limitHours(long long value) {
    const std::uint32_t hours = static_cast<std::uint32_t>(static_cast<std::int32_t>(
        std::clamp<long long>(value, INT32_MIN, INT32_MAX)));
    if (hours == 0) return 1;
    return hours > 168 ? 168 : static_cast<int>(hours);
}

std::string readText(const fs::path& file, std::string_view key, std::string_view fallback) {
    return readUpdateIniText(file, key).value_or(std::string(fallback));
}

}  // namespace

std::optional<std::string> readUpdateIniText(const fs::path& file, std::string_view key) {
    const std::vector<std::string> keys = ini_file::readKeys(file, kSection);
    const std::string wanted = service::toLower(key);
    // The key list is consulted first because readString with an empty fallback returns the same
    // text for a missing key and a blank one. Letter case is ignored in the match.
    if (std::none_of(keys.begin(), keys.end(), [&](const std::string& k) { return service::toLower(k) == wanted; }))
        return std::nullopt;
    return trimBlanks(ini_file::readString(file, kSection, key, "", kValueChars));
}

// The fallback serves only a missing key. A key left blank in the file reads as false even where
// the default is true.
bool readUpdateIniFlag(const fs::path& file, std::string_view key, bool fallback) {
    std::optional<std::string> value = readUpdateIniText(file, key);
    if (!value) return fallback;
    const std::string lower = service::toLower(*value);
    return lower == "1" || lower == "true" || lower == "on";
}

std::uint64_t parseTicks(std::string_view text) {
    // The largest 64-bit value has 20 digits, so longer text is refused outright, even if it only
    // has leading zeros.
    if (text.empty() || text.size() > 20) return 0;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before it can happen. After 1844674407370955161 a final 5 still fits
        // and gives 18446744073709551615, while a final 6 lowers the limit to 1844674407370955160
        // and the whole text gives 0.
        if (value > (UINT64_MAX - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

std::string newInstallId() {
    std::string bytes;
    try {
        bytes = os_crypto::randomBytes(16);
    } catch (const std::exception&) {
        return {};
    }
    // The high half of byte 6 carries the GUID version, so 0xAB becomes 0x4B. The next line sets
    // the top two bits of byte 8 to binary 10, the standard variant, which turns 0x3F into 0xBF.
    // The other 122 bits stay random.
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
    std::string hex = os_crypto::toHex(bytes);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](char c) { return c >= 'a' && c <= 'f' ? c - 32 : c; });
    return "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20) + "}";
}

UpdateSettings loadUpdateSettings(const fs::path& dataFolder) {
    UpdateSettings settings;
    // A relative folder would be resolved against the current directory, so nothing is read or
    // created for it. The defaults returned here have an empty installId.
    if (dataFolder.empty() || !dataFolder.is_absolute()) return settings;
    const fs::path file = iniFile(dataFolder);
    settings.channel = service::toLower(readText(file, "channel", settings.channel));
    if (settings.channel != "stable" && settings.channel != "beta") settings.channel = "stable";
    settings.autoCheck = readUpdateIniFlag(file, "autoCheck", settings.autoCheck);
    settings.autoDownload = readUpdateIniFlag(file, "autoDownload", settings.autoDownload);
    settings.installOnExit = readUpdateIniFlag(file, "installOnExit", settings.installOnExit);
    if (std::optional<std::string> hours = readUpdateIniText(file, "intervalHours"))
        settings.intervalHours = limitHours(leadingInteger(*hours));
    settings.proxy = readText(file, "proxy", settings.proxy);
    settings.skippedVersion = readText(file, "skippedVersion", "");
    settings.remindAfter = readText(file, "remindAfter", "");
    settings.installId = readText(file, "installId", "");
    settings.lastCheck = readText(file, "lastCheck", "");
    settings.newestSigned = readText(file, "newestSigned", "");
    if (settings.installId.empty()) {
        settings.installId = newInstallId();
        // When no identity could be generated nothing is written, and the next load tries again.
        // Only this key is stored, so settings absent from the file stay absent and keep following
        // the defaults.
        if (!settings.installId.empty()) {
            std::error_code error;
            fs::create_directories(dataFolder, error);
            ini_file::writeString(file, kSection, "installId", settings.installId);
        }
    }
    return settings;
}

// Each stored key is overwritten, including installId and newestSigned, so a struct that did not
// come from loadUpdateSettings would blank them. Values are not checked here; an interval outside
// 1..168 is corrected when it is next loaded.
void saveUpdateSettings(const fs::path& dataFolder, const UpdateSettings& settings) {
    if (dataFolder.empty() || !dataFolder.is_absolute()) return;
    std::error_code error;
    fs::create_directories(dataFolder, error);
    const fs::path file = iniFile(dataFolder);
    auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
    const std::pair<const char*, std::string> values[] = {
        {"channel", settings.channel},
        {"autoCheck", flag(settings.autoCheck)},
        {"autoDownload", flag(settings.autoDownload)},
        {"installOnExit", flag(settings.installOnExit)},
        {"intervalHours", std::to_string(settings.intervalHours)},
        {"proxy", settings.proxy},
        {"skippedVersion", settings.skippedVersion},
        {"remindAfter", settings.remindAfter},
        {"installId", settings.installId},
        {"lastCheck", settings.lastCheck},
        {"newestSigned", settings.newestSigned},
    };
    for (const auto& [key, value] : values) ini_file::writeString(file, kSection, key, value);
}

}  // namespace halcyte_update
