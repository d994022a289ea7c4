#include "services/service_config.h"

#include "app/process/switches.h"
#include "platform/os/ini_file.h"
#include "platform/os/known_folders.h"

#include <cctype>

std::filesystem::path accountFolder() {
    // Without a home there is no account folder: a shared temp folder would let another
    // user place or read the consents.
    std::filesystem::path local = os_folders::xdgBaseFolder(switches::text("XDG_DATA_HOME"), switches::text("HOME"), ".local/share");
    return local.empty() ? local : local / "halcyte" / "account";
}

std::filesystem::path accountIniPath() {
    std::filesystem::path folder = accountFolder();
    return folder.empty() ? folder : folder / "account.ini";
}

bool consentFromText(std::string_view text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower != "0" && lower != "off" && lower != "false";
}

ServiceConfig loadServiceConfig(std::string_view client) {
    ServiceConfig config;
    config.client = std::string(client);
    config.accountFolder = accountFolder();
    const std::filesystem::path ini = accountIniPath();
    if (ini.empty()) return config;
    config.usageStatistics = consentFromText(ini_file::readString(ini, "account", "usageStats", "", 2048));
    config.automaticReports = consentFromText(ini_file::readString(ini, "account", "autoReports", "", 2048));
    // The service address arrives with the service client; until then there is no service,
    // so no usage event leaves the machine whatever the consent says.
    return config;
}

void ServiceConfig::queueTelemetryEvent(std::string_view, const TelemetryProperties&) const {
    if (baseAddress.empty() || !usageStatistics) return;
}
