#include "services/update/apply_update.h"

#include "app/process/executable_path.h"
#include "platform/os/detached_start.h"
#include "platform/os/file_replace.h"
#include "platform/os/file_time.h"
#include "services/update/apply_request.h"
#include "services/update/download_names.h"
#include "services/update/update_json.h"
#include "services/update/update_log.h"
#include "services/update/update_settings.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace halcyte_update {

namespace fs = std::filesystem;

namespace {

// One day in FILETIME ticks: a manifest stays usable that long after it expires.
constexpr std::int64_t kExpiryGraceTicks = 864000000000LL;
constexpr std::uintmax_t kLastApplyLimit = 1048576;
constexpr std::size_t kSetupLogsKept = 3;
const std::string kExpiredSentence = "the update manifest has expired; the update is not installed";

bool manifestExpired(const UpdateManifest& manifest, const InstallInfo& info, std::uint64_t nowTicks) {
    if (manifest.expires == 0) return false;
    std::uint64_t newestSigned = 0;
    if (!info.dataFolder.empty()) {
        // Read directly: loading the settings could write a new install id, and a refused
        // install writes nothing.
        newestSigned = parseTicks(readUpdateIniText(fs::path(info.dataFolder) / "update.ini", "newestSigned").value_or(""));
    }
    const std::uint64_t latest = std::max(nowTicks, newestSigned);
    const __int128 limit = static_cast<__int128>(manifest.expires) + kExpiryGraceTicks;
    return limit < static_cast<__int128>(latest);
}

std::string installerSha256(const UpdateManifest& manifest) {
    const ManifestFile* installer = installerFile(manifest);
    return installer ? installer->sha256 : std::string();
}

fs::path defaultHelperProgram() {
    const fs::path folder = executableFolder();
    return folder.empty() ? fs::path() : folder / kHelperProgramName;
}

// The helper runs from a copy in the data folder, so an installer that replaces the install
// folder never touches the running helper.
fs::path writeHelper(const fs::path& dataFolder, const fs::path& program) {
    const fs::path target = dataFolder / kApplyHelperName;
    try {
        os_files::replaceFileContents(target, os_files::readFileBytes(program), 0700);
    } catch (const std::exception&) {
        throw std::runtime_error("cannot write the update helper");
    }
    std::error_code error;
    fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace, error);
    if (error) throw std::runtime_error("cannot write the update helper");
    return target;
}

void keepNewestSetupLogs(const fs::path& dataFolder) {
    std::vector<std::pair<std::int64_t, fs::path>> logs;
    std::error_code error;
    for (fs::directory_iterator it(dataFolder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("setup-", 0) != 0 || it->path().extension() != ".log") continue;
        std::error_code kind;
        if (!it->is_regular_file(kind)) continue;
        logs.emplace_back(os_time::lastWriteFileTime(it->path()), it->path());
    }
    std::stable_sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = kSetupLogsKept; i < logs.size(); ++i) {
        std::error_code ignored;
        fs::remove(logs[i].second, ignored);
    }
}

std::int32_t exitCodeOf(double value) {
    if (!std::isfinite(value) || value <= -2147483649.0 || value >= 2147483648.0) return -1;
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::vector<std::string> ownArguments() {
    std::string bytes;
    try {
        bytes = os_files::readFileBytes("/proc/self/cmdline");
    } catch (const std::exception&) {
        return {};
    }
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string::npos) end = bytes.size();
        arguments.emplace_back(bytes, start, end - start);
        start = end + 1;
    }
    if (!arguments.empty()) arguments.erase(arguments.begin());
    return arguments;
}

bool applyUpdate(const InstallInfo& info, const UpdateManifest& manifest, const std::string& installerPath,
                 bool relaunch, bool showProgress, std::string& failure) {
    return applyUpdate(info, manifest, installerPath, relaunch, showProgress, failure, ApplyEnvironment{});
}

bool applyUpdate(const InstallInfo& info, const UpdateManifest& manifest, const std::string& installerPath,
                 bool relaunch, bool showProgress, std::string& failure, const ApplyEnvironment& environment) {
    const std::uint64_t now = environment.nowTicks ? environment.nowTicks : os_time::fileTimeNow();
    if (manifestExpired(manifest, info, now)) {
        failure = kExpiredSentence;
        writeUpdateLog("apply refused: " + manifest.version + " " + failure);
        return false;
    }
    try {
        const fs::path data(info.dataFolder);
        if (data.empty() || !data.is_absolute()) throw std::runtime_error("cannot write the update helper");
        std::error_code ignored;
        fs::create_directories(data, ignored);
        const fs::path helper = writeHelper(
            data, environment.helperProgram.empty() ? defaultHelperProgram() : environment.helperProgram);

        ApplyRequest request;
        request.pid = environment.pid ? environment.pid : static_cast<std::uint32_t>(::getpid());
        request.product = productWord;
        request.from = info.installedVersion;
        request.version = manifest.version;
        request.setup = installerPath;
        request.sha256 = installerSha256(manifest);
        request.setupLog = (data / (std::string("setup-") + productWord + "-" + manifest.version + ".log")).string();
        request.argv = installerArgv(info, showProgress, request.setupLog);
        request.arguments = installerArguments(info, showProgress, request.setupLog);
        request.installRoot = info.installRoot;
        request.exe = info.executablePath;
        request.exeArgv = environment.ownArguments ? ownArguments() : environment.exeArgv;
        request.exeArguments = displayArgumentLine(request.exeArgv);
        request.relaunch = relaunch;
        request.result = (data / kLastApplyName).string();
        request.log = (data / "update.log").string();
        const fs::path requestPath = data / kApplyRequestName;
        try {
            os_files::replaceFileContents(requestPath, formatApplyRequest(request), 0600);
        } catch (const std::exception&) {
            throw std::runtime_error("cannot write the update request");
        }

        const os_process::DetachedStart started =
            os_process::startDetached({helper.string(), "-Request", requestPath.string()}, data);
        if (started.pid < 0) {
            throw std::runtime_error("cannot start the update helper (error " + std::to_string(started.error) + ")");
        }
    } catch (const std::exception& error) {
        failure = error.what();
        writeUpdateLog("apply failed: " + failure);
        return false;
    }
    writeUpdateLog(std::string("apply ") + productWord + " " + info.installedVersion + " -> " + manifest.version +
                   " helper started (relaunch=" + (relaunch ? "yes" : "no") + ")");
    return true;
}

LastApplyResult readLastApplyResult(const InstallInfo& info) {
    LastApplyResult result;
    const fs::path data(info.dataFolder);
    if (data.empty() || !data.is_absolute()) return result;
    const fs::path path = data / kLastApplyName;
    const std::string bytes = readSmallFile(path, kLastApplyLimit);
    if (bytes.empty()) return result;

    // Deleted before parsing, so an outcome is reported once, readable or not.
    std::error_code ignored;
    fs::remove(path, ignored);
    try {
        const nlohmann::json object = parseJsonObject(bytes, kLastApplyName);
        LastApplyResult read;
        read.present = true;
        read.ok = jsonBool(object, "ok", false);
        read.version = jsonString(object, "version", "");
        read.from = jsonString(object, "from", "");
        read.message = jsonString(object, "message", "");
        read.time = jsonString(object, "time", "");
        read.exitCode = exitCodeOf(jsonNumber(object, "exitCode", -1));
        result = read;
    } catch (const std::exception&) {
        result = LastApplyResult{};
    }
    if (result.present && !info.downloadFolder.empty()) sweepDownloadFolder(info.downloadFolder);
    keepNewestSetupLogs(data);
    return result;
}

}  // namespace halcyte_update
