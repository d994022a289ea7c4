/*
 * Reads the account settings into a ServiceConfig: the ini file's path comes from the environment,
 * the address goes through validation with two fallbacks, and the consents are read as on unless
 * switched off.
 */
#include "services/service_config.h"

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "platform/os/ini_file.h"
#include "platform/os/known_folders.h"
#include "services/service_address.h"

#include <cctype>
#include <chrono>
#include <cstdio>

std::filesystem::path accountFolder() {
    // Without a home there is no account folder: a shared temp folder would let another
    // user place or read the consents and the device identifier.
    std::filesystem::path local = os_folders::xdgBaseFolder(switches::text("XDG_DATA_HOME"), switches::text("HOME"), ".local/share");
    return local.empty() ? local : local / "halcyte" / "account";
}

std::filesystem::path accountIniPath() {
    std::filesystem::path folder = accountFolder();
    // Appending to an empty folder would give the relative path "account.ini", and a file in the
    // working directory would be read.
    return folder.empty() ? folder : folder / "account.ini";
}

bool consentFromText(std::string_view text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The whole text is compared: "OFF" switches off, while "no" and an empty text count as on.
    return lower != "0" && lower != "off" && lower != "false";
}

namespace {

// Tries the written address, then the built-in one, then the fallback, which is returned without a
// check. An empty entry means the built-in address and logs nothing unless that one is refused.
std::string serviceAddressFrom(const std::string& written) {
    const std::string candidate = written.empty() ? service::builtInServiceAddress() : written;
    std::string normalised;
    const std::string refusal = service::validateServiceAddress(candidate, &normalised);
    if (refusal.empty()) return normalised;
    // Credentials are masked before escaping, so the log line shows the refused address without
    // them.
    const std::string line = "ACCOUNT ignoring server address " +
                             log_stream::escapeValue(service::addressForLog(candidate)) + ": " + refusal + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    if (service::validateServiceAddress(service::builtInServiceAddress(), &normalised).empty()) return normalised;
    return service::fallbackServiceAddress();
}

}  // namespace

ServiceConfig loadServiceConfig(std::string_view client) {
    ServiceConfig config;
    config.client = std::string(client);
    config.appVersion = kServiceAppVersion;
    config.accountFolder = accountFolder();
    const std::filesystem::path ini = accountIniPath();
    // Without an ini path each key reads as empty, which leads to the built-in address and both
    // consents on.
    const auto value = [&](std::string_view key) {
        return ini.empty() ? std::string() : ini_file::readString(ini, "account", key, "", 2048);
    };
    config.apiBase = serviceAddressFrom(value("api"));
    config.usageStats = consentFromText(value("usageStats"));
    config.autoReports = consentFromText(value("autoReports"));
    return config;
}

std::int64_t ServiceConfig::now() const {
    // A supplied clock sets the times written into reports and the sent record; the upload's age
    // check uses file times instead.
    if (clock) return clock();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

