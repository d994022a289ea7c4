#include "services/host_integrations/host_rerun.h"

#include "app/process/switches.h"
#include "platform/os/detached_start.h"
#include "services/host_integrations/host_integrations_file.h"
#include "services/host_integrations/host_processes.h"
#include "services/update/update_json.h"
#include "services/update/update_log.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace halcyte_update {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kIntegrationsFileLimit = 8388608;
constexpr std::size_t kSwitchLimit = 2048;
constexpr const char* kShell = "/bin/sh";

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& word : words) {
        if (!out.empty()) out += ',';
        out += word;
    }
    return out;
}

bool rerunSwitchedOff() {
    std::optional<std::string> value = switches::text("HALCYTE_NO_HOST_REINSTALL");
    return value && value->size() < kSwitchLimit && *value == "1";
}

}  // namespace

HostRerunSeams systemHostRerunSeams() {
    HostRerunSeams seams;
    seams.runningNames = host_integrations::runningExecutableNames;
    seams.start = [](const std::vector<std::string>& argv, const fs::path& folder) {
        os_process::DetachedStart started = os_process::startDetached(argv, folder);
        return started.pid < 0 ? (started.error ? started.error : -1) : 0;
    };
    return seams;
}

std::vector<std::string> readDeferredHosts(const fs::path& installRoot) {
    std::vector<std::string> words;
    try {
        std::string text = readSmallFile(installRoot / host_integrations::kIntegrationsFileName, kIntegrationsFileLimit);
        if (text.empty()) return words;
        nlohmann::json object = parseJsonObject(text, host_integrations::kIntegrationsFileName);
        auto it = object.find("deferredHosts");
        if (it == object.end()) return words;
        if (it->is_string()) {
            words.push_back(it->get<std::string>());
        } else if (it->is_array()) {
            for (const nlohmann::json& element : *it)
                if (element.is_string()) words.push_back(element.get<std::string>());
        }
    } catch (const std::exception&) {
        // An unreadable or invalid file means no deferred hosts.
    }
    std::vector<std::string> kept;
    for (const std::string& word : words)
        if (word == "Max" || word == "Blender") kept.push_back(word);
    return kept;
}

bool isHostRunning(std::string_view hostWord) {
    return host_integrations::hostRunningIn(hostWord, host_integrations::runningExecutableNames(), true);
}

std::vector<std::string> rerunArguments(const InstallInfo& info) {
    std::vector<std::string> argv{kShell, (fs::path(info.installRoot) / host_integrations::kInstallerScriptName).string(),
                                  "-InstallRoot", info.installRoot};
    if (!info.enableBlender) argv.push_back("-NoBlenderAddonEnable");
    auto add = [&](const char* name, const std::string& value) {
        if (value.empty()) return;
        argv.push_back(name);
        argv.push_back(value);
    };
    add("-BlenderRoot", info.blenderRoot);
    add("-MaxRoot", info.maxRoot);
    add("-AppPluginsRoot", info.appPluginsRoot);
    return argv;
}

HostRerunResult rerunDeferredHostIntegrations(const InstallInfo& info) {
    return rerunDeferredHostIntegrations(info, systemHostRerunSeams());
}

HostRerunResult rerunDeferredHostIntegrations(const InstallInfo& info, const HostRerunSeams& seams) {
    HostRerunResult result;
    if (info.installRoot.empty() || !info.hostIntegrations) return result;
    const fs::path root(info.installRoot);
    result.deferredHosts = readDeferredHosts(root);
    if (result.deferredHosts.empty()) return result;
    const std::string head = "host integrations deferred (" + joined(result.deferredHosts) + "): ";

    const std::optional<std::vector<std::string>> names = seams.runningNames();
    for (const std::string& word : result.deferredHosts)
        if (host_integrations::hostRunningIn(word, names, true)) result.stillRunning.push_back(word);
    if (!result.stillRunning.empty()) {
        writeUpdateLog(head + "still running, not updated yet");
        return result;
    }
    for (const char* word : {"Max", "Blender"}) {
        if (host_integrations::hostRunningIn(word, names, true)) {
            writeUpdateLog(head + "waiting, " + word + " runs");
            return result;
        }
    }
    std::error_code error;
    if (!fs::exists(root / host_integrations::kInstallerScriptName, error)) {
        writeUpdateLog(head + host_integrations::kInstallerScriptName + " missing");
        return result;
    }
    if (rerunSwitchedOff()) {
        writeUpdateLog(head + "rerun disabled (HALCYTE_NO_HOST_REINSTALL)");
        return result;
    }
    const int failure = seams.start(rerunArguments(info), root);
    if (failure != 0) {
        writeUpdateLog(head + "rerun could not start (error " + std::to_string(failure) + ")");
        return result;
    }
    result.started = true;
    writeUpdateLog(head + "host closed, " + host_integrations::kInstallerScriptName + " started");
    return result;
}

}  // namespace halcyte_update
