#include "services/host_integrations/host_profile_watch.h"

#include "app/process/executable_path.h"
#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "platform/os/child_process.h"
#include "services/host_integrations/host_integrations_file.h"
#include "services/host_integrations/host_processes.h"
#include "services/update/install_info.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

namespace host_integrations {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kSwitchLimit = 4096;
constexpr std::chrono::milliseconds kInstallerTimeout = 15min;
constexpr std::chrono::milliseconds kInstallerLook = 1s;
constexpr auto kFirstPassDelay = 10s;
constexpr auto kPassInterval = 120s;
constexpr const char* kShell = "/bin/sh";

struct WatchedHost {
    const char* key;
    const char* displayName;
    const char* integrationWords;
    bool isMax;
};
constexpr WatchedHost kWatchedHosts[] = {
    {"Blender", "Blender", "add-on to Blender ", false},
    {"Max", "3ds Max", "toolbar to 3ds Max ", true},
};

std::mutex messageMutex;
std::optional<std::string> pendingMessage;

void logLine(const std::string& text) { log_stream::writeLine("HOST PROFILES " + log_stream::escapeValue(text)); }

fs::path installerLogPath(const fs::path& installRoot) { return installRoot / "logs" / "host-profiles.log"; }

// The whole file; empty when it is missing or cannot be read.
std::string readWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return in.bad() ? std::string() : bytes.str();
}

void storeMessage(std::string text) {
    std::lock_guard<std::mutex> lock(messageMutex);
    pendingMessage = std::move(text);
}

}  // namespace

std::vector<std::string> installerArguments(const HostProfileWatchConfig& config, std::string_view hostKey) {
    std::vector<std::string> argv{kShell,
                                  (config.installRoot / kInstallerScriptName).string(),
                                  "-InstallRoot",
                                  config.installRoot.string(),
                                  "-Hosts",
                                  std::string(hostKey),
                                  "-OnlyNewProfiles",
                                  "-BlenderRoot",
                                  config.blenderRoot.string(),
                                  "-MaxRoot",
                                  config.maxRoot.string()};
    if (!config.enableBlenderAddon) argv.push_back("-NoBlenderAddonEnable");
    return argv;
}

int runHostInstaller(const HostProfileWatchConfig& config, std::string_view hostKey) {
    return runHostInstaller(config, hostKey, process_clock::Clock{});
}

int runHostInstaller(const HostProfileWatchConfig& config, std::string_view hostKey, const process_clock::Clock& clock) {
    std::error_code error;
    fs::create_directories(config.installRoot / "logs", error);
    os_process::SpawnOptions options;
    options.workingFolder = config.installRoot;
    options.niceIncrement = 10;
    options.outputFile = installerLogPath(config.installRoot);
    options.appendOutput = true;
    options.endsWithStarter = false;
    const std::vector<std::string> argv = installerArguments(config, hostKey);
    os_process::ChildProcess child = os_process::spawnWithPipe(argv, options);
    if (child.pid < 0 && child.failure == os_process::SpawnFailure::pipe) {
        // The log cannot be opened: the script runs without its output kept.
        options.outputFile = "/dev/null";
        child = os_process::spawnWithPipe(argv, options);
    }
    if (child.pid < 0) return -1;
    const auto now = [&] { return clock.now ? clock.now() : process_clock::now(); };
    const auto deadline = now() + kInstallerTimeout;
    std::optional<int> code = os_process::waitExit(child.pid, 0);
    for (auto current = now(); !code && current < deadline; current = now()) {
        const auto step = std::min<std::chrono::milliseconds>(
            std::chrono::ceil<std::chrono::milliseconds>(deadline - current), kInstallerLook);
        if (clock.sleep) {
            clock.sleep(step);
            code = os_process::waitExit(child.pid, 0);
        } else {
            code = os_process::waitExit(child.pid, static_cast<int>(step.count()));
        }
    }
    if (code) return *code;
    // Left running; reaped whenever it ends.
    const int pid = child.pid;
    std::thread([pid] { os_process::waitExit(pid, -1); }).detach();
    return -1;
}

std::string profileLabels(const std::vector<std::string>& profiles, bool isMax) {
    std::string text;
    std::vector<std::string> seen;
    for (const std::string& profile : profiles) {
        std::string trimmed = profile;
        while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
        const fs::path path(trimmed);
        std::string label = isMax ? path.parent_path().filename().string().substr(0, 4) : path.filename().string();
        // Each label once; one that merely appears inside another ("3.6" in "13.6") is its own.
        if (label.empty() || std::find(seen.begin(), seen.end(), label) != seen.end()) continue;
        seen.push_back(label);
        if (!text.empty()) text += ", ";
        text += label;
    }
    return text;
}

std::optional<std::string> takeHostProfileMessage() {
    std::unique_lock<std::mutex> lock(messageMutex, std::try_to_lock);
    if (!lock.owns_lock() || !pendingMessage) return std::nullopt;
    std::optional<std::string> message = std::move(pendingMessage);
    pendingMessage.reset();
    return message;
}

HostProfileWatchSeams systemHostProfileWatchSeams() {
    HostProfileWatchSeams seams;
    seams.runningNames = runningExecutableNames;
    seams.runInstaller = [](const HostProfileWatchConfig& config, std::string_view hostKey) {
        return runHostInstaller(config, hostKey);
    };
    return seams;
}

HostProfileWatcher::HostProfileWatcher(HostProfileWatchConfig config, HostProfileWatchSeams seams)
    : config_(std::move(config)), seams_(std::move(seams)) {
    ignoreRunning_ = switches::text("HALCYTE_INSTALL_IGNORE_RUNNING_HOSTS") == std::optional<std::string>("1");
    started_ = now();
}

std::chrono::steady_clock::time_point HostProfileWatcher::now() const {
    return seams_.clock.now ? seams_.clock.now() : process_clock::now();
}

void HostProfileWatcher::sleepUntil(std::chrono::steady_clock::time_point when) const {
    for (auto current = now(); current < when; current = now()) {
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(when - current);
        if (seams_.clock.sleep) seams_.clock.sleep(wait);
        else process_clock::sleep(wait);
    }
}

void HostProfileWatcher::waitForFirstPass() { sleepUntil(started_ + kFirstPassDelay); }

void HostProfileWatcher::passAndWait() {
    runPass();
    sleepUntil(now() + kPassInterval);
}

void HostProfileWatcher::runPass() {
    try {
        std::optional<HostIntegrations> integrations =
            parseHostIntegrations(readWholeFile(config_.installRoot / kIntegrationsFileName));
        if (!integrations || integrations->hasDeferredHosts) return;
        HostProfileScan scan = scanHostProfiles(*integrations, config_.blenderRoot, config_.maxRoot);
        auto unhandled = [&](const std::vector<std::string>& paths) {
            std::vector<std::string> kept;
            for (const std::string& path : paths)
                if (!handled_.count(normalizeProfilePath(path))) kept.push_back(path);
            return kept;
        };
        const std::vector<std::string> lists[] = {unhandled(scan.newBlenderProfiles), unhandled(scan.newMaxProfiles)};
        for (std::size_t i = 0; i < std::size(kWatchedHosts); ++i)
            if (!lists[i].empty()) runHost(i, lists[i]);
    } catch (const std::exception& failure) {
        logLine(std::string("check failed: ") + failure.what());
    }
}

void HostProfileWatcher::runHost(std::size_t hostIndex, const std::vector<std::string>& profiles) {
    const WatchedHost& host = kWatchedHosts[hostIndex];
    const std::string labels = profileLabels(profiles, host.isMax);
    if (!ignoreRunning_) {
        const std::optional<std::vector<std::string>> names =
            seams_.runningNames ? seams_.runningNames() : runningExecutableNames();
        if (hostRunningIn(host.key, names, false)) {
            if (waitingReported_.insert(host.key).second)
                logLine(std::string("new ") + host.key + " profile(s) " + labels + ": waiting until " + host.displayName +
                        " is closed");
            return;
        }
    }
    for (const std::string& profile : profiles) handled_.insert(normalizeProfilePath(profile));
    logLine(std::string("installing ") + host.key + " into " + std::to_string(profiles.size()) + " new profile(s) " +
            labels);
    const auto start = now();
    const int code = seams_.runInstaller ? seams_.runInstaller(config_, host.key) : runHostInstaller(config_, host.key);
    const double seconds = std::chrono::duration<double>(now() - start).count();
    logLine(std::string(host.key) + " exit=" + std::to_string(code) + " s=" + log_stream::formatDouble(seconds));
    if (code == 0)
        storeMessage(std::string("Halcyte added its ") + host.integrationWords + labels + " (new " + host.displayName +
                     " profile).");
    else
        storeMessage(std::string("Halcyte could not add its ") + host.integrationWords + labels +
                     ": run Halcyte Setup again (log: " + installerLogPath(config_.installRoot).string() + ").");
}

void watchHostProfiles(HostProfileWatchConfig config) {
    HostProfileWatcher watcher(std::move(config), systemHostProfileWatchSeams());
    watcher.waitForFirstPass();
    for (;;) watcher.passAndWait();
}

std::optional<HostProfileWatchConfig> prepareHostProfileWatch(const fs::path& executablePath) {
    std::optional<std::string> watch = switches::text("HALCYTE_HOST_PROFILE_WATCH");
    if (watch && watch->size() < kSwitchLimit && *watch == "0") return std::nullopt;
    std::optional<fs::path> root = locateHostIntegrations(executablePath);
    if (!root) return std::nullopt;
    halcyte_update::InstallInfo info;
    try {
        info = halcyte_update::loadInstallInfo(executablePath);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!info.hostIntegrations) {
        logLine("watch off (Setup ran without host integrations)");
        return std::nullopt;
    }
    HostProfileWatchConfig config;
    config.installRoot = *root;
    if (!info.blenderRoot.empty()) config.blenderRoot = info.blenderRoot;
    else if (fs::path roaming = halcyte_update::appDataFolder(halcyte_update::AppDataKind::Roaming); !roaming.empty())
        config.blenderRoot = roaming / "blender";
    if (!info.maxRoot.empty()) config.maxRoot = info.maxRoot;
    else if (fs::path local = halcyte_update::appDataFolder(halcyte_update::AppDataKind::Local); !local.empty())
        config.maxRoot = local / "Autodesk" / "3dsMax";
    config.enableBlenderAddon = info.enableBlender;
    logLine("watch root=" + config.installRoot.string() + " blender=" + config.blenderRoot.string() +
            " max=" + config.maxRoot.string());
    return config;
}

void startHostProfileWatch() {
    static std::atomic<bool> started{false};
    if (started.exchange(true)) return;
    std::optional<HostProfileWatchConfig> config = prepareHostProfileWatch(executableFile());
    if (!config) return;
    try {
        std::thread(watchHostProfiles, std::move(*config)).detach();
    } catch (const std::system_error& failure) {
        logLine(std::string("watch could not start: ") + failure.what());
    }
}

}  // namespace host_integrations
