/*
 * Supports recovery from a lost GPU device, within the process or by starting a new one. Within
 * the process, shared GPU state can be released and the adapter probed for a fresh device. For a
 * relaunch, a snapshot file carries the state, its path travels to the child in
 * HALCYTE_GPU_RELAUNCH, and the child reads the file and deletes it. A small history file of
 * relaunch times lets callers count recent attempts. All these files belong in the recovery folder
 * under the cache root, and without a cache root the history is simply off.
 */
#include "gpu/device_recovery.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <map>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <string_view>
#include <sys/syscall.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "app/process/executable_path.h"
#include "app/process/log_stream.h"
#include "gpu/adapter_selection.h"
#include "gpu/child_environment.h"
#include "gpu/gpu_result.h"
#include "gpu/queue_registry.h"
#include "gpu/release_steps.h"
#include "gpu/shader_warmup.h"
#include "storage/cache_root.h"

namespace gpu {
namespace {

constexpr std::size_t kHistoryEntries = 20;

std::int64_t unixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The code is printed unsigned and without prefix: 0x887A0006 becomes "887a0006".
std::string hexLower(HRESULT hr) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", static_cast<unsigned>(hr));
    return buffer;
}

// Both paths are resolved first, so links and ".." cannot make an outside file look like an inside
// one. A file in a subfolder counts as inside; the folder itself, whose relative path is ".", does
// not.
bool isInside(const std::filesystem::path& file, const std::filesystem::path& folder) {
    std::error_code ec;
    const auto f = std::filesystem::weakly_canonical(file, ec);
    const auto d = std::filesystem::weakly_canonical(folder, ec);
    if (ec || d.empty()) return false;
    const auto rel = f.lexically_relative(d);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

}  // namespace

// Returns 0 when a fresh device could be created, 1 when the removed device is still held, and 2
// when time ran out. Without an adapter each attempt fails as not found, which ends in 2.
int probeDeviceRecovery(double timeoutSeconds) {
    sgpu::Ref<sgpu::Adapter> adapter = adapterSelection().adapter;
    const auto start = std::chrono::steady_clock::now();
    int delayMs = 250;
    for (int attempt = 1;; ++attempt) {
        sgpu::Ref<sgpu::Device> device;
        const HRESULT hr = adapter ? sgpu::createDevice(adapter.get(), sgpu::FeatureLevel::Level12_0, device.put())
                                   : sgpu::hr::NotFound;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (hr < 0) {
            log_stream::writeLine("GPU RECOVERY device probe attempt=" + std::to_string(attempt) +
                                  " create failed hr=0x" + hexLower(hr) + " seconds=" + log_stream::formatDefault(elapsed));
            // Two removed or hung results are retried like other failures; from the third on,
            // waiting longer is given up as pointless while references remain.
            if ((hr == sgpu::hr::DeviceRemoved || hr == sgpu::hr::DeviceHung) && attempt >= 3) {
                log_stream::writeLine("GPU RECOVERY device probe result=still-held (the removed device is still referenced)");
                return 1;
            }
            // A wait that would pass the limit is not begun. Delays run 250, 500, 1000, then 2000
            // ms: with a limit of 1 second and instant failures, the attempts fall at 0, 0.25 and
            // 0.75 s, and the third returns 2 because 0.75 + 1.0 exceeds 1.
            if (elapsed + delayMs / 1000.0 > timeoutSeconds) return 2;
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            delayMs = std::min(delayMs * 2, 2000);
            continue;
        }
        // Creation can succeed and still hand back the removed device, so success alone proves
        // nothing; a failing removal reason gives it away.
        const bool stillHeld = device->getDeviceRemovedReason() < 0;
        log_stream::writeLine("GPU RECOVERY device probe attempt=" + std::to_string(attempt) + " result=" +
                              (stillHeld ? "still-held" : "fresh") + " seconds=" + log_stream::formatDefault(elapsed));
        return stillHeld ? 1 : 0;
    }
}

void releaseSharedState() {
    // The denoisers' runtimes and devices go first: they may still use pooled queues.
    runSharedStateReleaseSteps();
    queueRegistry().clear();
    ShaderWarmup::instance().reset();
}

// Empty when there is no cache root; the functions built on it check for that and do nothing.
std::filesystem::path recoveryFolder() {
    const std::filesystem::path root = storage::resolveCacheRoot().folder;
    return root.empty() ? std::filesystem::path() : root / "recovery";
}

std::filesystem::path relaunchHistoryPath() {
    const auto folder = recoveryFolder();
    return folder.empty() ? folder : folder / "gpu-relaunch-history.txt";
}

std::vector<std::int64_t> readRelaunchHistory() {
    std::vector<std::int64_t> times;
    const auto path = relaunchHistoryPath();
    if (path.empty()) return times;
    std::ifstream in(path);
    std::string token;
    while (in >> token) {
        std::int64_t value = 0;
        const char* end = token.data() + token.size();
        auto [p, ec] = std::from_chars(token.data(), end, value);
        // Reading stops at the first token that is not wholly a number, such as "12x", and keeps
        // the times before it.
        if (ec != std::errc() || p != end) break;
        times.push_back(value);
    }
    return times;
}

// A negative nowSeconds means the current clock. The edge of the window counts: with 10 minutes
// and now = 1000000, times from 999400 on are included.
unsigned recentRelaunchCount(int minutes, std::int64_t nowSeconds) {
    const std::int64_t now = nowSeconds >= 0 ? nowSeconds : unixSeconds();
    unsigned count = 0;
    for (std::int64_t t : readRelaunchHistory())
        if (t >= now - static_cast<std::int64_t>(minutes) * 60) ++count;
    return count;
}

void appendRelaunchHistory(std::int64_t nowSeconds) {
    const auto path = relaunchHistoryPath();
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // The old times must be read before the file is opened for writing, because opening truncates
    // it.
    std::vector<std::int64_t> times = readRelaunchHistory();
    times.push_back(nowSeconds >= 0 ? nowSeconds : unixSeconds());
    // Drops from the front, where the oldest entries are: with 21 times the first goes and 20
    // remain.
    if (times.size() > kHistoryEntries) times.erase(times.begin(), times.end() - kHistoryEntries);
    std::ofstream out(path, std::ios::trunc);
    for (std::int64_t t : times) out << t << "\r\n";
}

bool writeRecoverySnapshot(const std::filesystem::path& file, const RecoverySnapshot& r) {
    // One value per line: a value holding a line break would add keys of its own (a path
    // could name another snapshot file for the child to take and delete).
    for (const std::string& value : {r.snapshot.string(), r.journal.string(), r.project.string(), r.reason})
        if (value.find_first_of("\r\n") != std::string::npos) return false;
    // Reached only when every value fits on one line, so a refused snapshot leaves an existing
    // file untouched.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "snapshot=" << r.snapshot.string() << '\n'
        << "journal=" << r.journal.string() << '\n'
        << "project=" << r.project.string() << '\n'
        << "parent=" << r.parent << '\n'
        << "reason=" << r.reason << '\n'
        << "safe=" << (r.safe ? 1 : 0) << '\n'
        << "attempt=" << r.attempt << '\n';
    // Flushing brings a write error, such as a full disk, into the stream state before it is
    // returned.
    out.flush();
    return static_cast<bool>(out);
}

std::optional<RecoverySnapshot> readRecoverySnapshot(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    RecoverySnapshot r;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Splits at the first '=', so a value may contain more of them: "project=/a=b" gives
        // "/a=b". Lines without one and unknown keys are skipped.
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "snapshot") r.snapshot = value;
        else if (key == "journal") r.journal = value;
        else if (key == "project") r.project = value;
        else if (key == "parent") r.parent = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "reason") r.reason = value;
        else if (key == "safe") r.safe = value == "1";
        else if (key == "attempt") r.attempt = static_cast<std::int32_t>(std::strtol(value.c_str(), nullptr, 10));
    }
    // The snapshot path is the one required value; the others keep their defaults when missing.
    if (r.snapshot.empty()) return std::nullopt;
    return r;
}

// Accepts "gpu-relaunch-" followed by at least one digit and then a dot: "gpu-relaunch-4711.txt"
// passes, "gpu-relaunch-.txt" and "gpu-relaunch-12a.txt" do not. The file must also lie directly
// in the recovery folder, which is stricter than isInside.
bool isRelaunchHandoffFile(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    constexpr std::string_view prefix = "gpu-relaunch-";
    if (!name.starts_with(prefix)) return false;
    std::size_t digits = prefix.size();
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
    if (digits == prefix.size() || digits >= name.size() || name[digits] != '.') return false;
    const std::filesystem::path folder = recoveryFolder();
    if (folder.empty()) return false;
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::weakly_canonical(file, ec).parent_path();
    // The first `!ec` has to come before the second weakly_canonical call, which overwrites the
    // code.
    return !ec && parent == std::filesystem::weakly_canonical(folder, ec) && !ec;
}

std::optional<RecoverySnapshot> takeRelaunchRecordFrom(const std::filesystem::path& file) {
    // Read before it is removed, since the file is the only source of the record. A record from
    // elsewhere is still returned, but its file stays.
    std::optional<RecoverySnapshot> record = readRecoverySnapshot(file);
    // Only a parsed snapshot inside the recovery folder is ours to delete.
    if (record && isInside(file, recoveryFolder())) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
    return record;
}

std::optional<RecoverySnapshot> takeRelaunchRecord() {
    // Captured once: this process's environment is never changed, and its own children
    // are started with an environment block that leaves the marker out.
    static const std::string marker = [] {
        const char* value = std::getenv("HALCYTE_GPU_RELAUNCH");
        return value && std::strlen(value) <= 519 ? std::string(value) : std::string();
    }();
    static std::atomic<bool> taken{false};
    // The exchange lets one caller through, so the record is handed out at most once per process.
    if (marker.empty() || taken.exchange(true)) return std::nullopt;
    return takeRelaunchRecordFrom(marker);
}

RelaunchResult relaunchProcess(const std::filesystem::path& markerValue, const std::vector<std::string>& arguments,
                               std::string* error) {
    const std::filesystem::path self = executableFile();
    if (self.empty()) {
        if (error) *error = "no executable path";
        return {};
    }
    // The marker has to go in through `extra`: childEnvironmentBlock drops an inherited one.
    std::map<std::string, std::string> extra{{"HALCYTE_GPU_RELAUNCH", markerValue.string()}};
    if (const char* temp = std::getenv("HALCYTE_USER_TEMP"); temp && *temp && std::strlen(temp) <= 519) {
        extra["TMPDIR"] = temp;
        extra["TEMP"] = temp;
        extra["TMP"] = temp;
    }
    std::vector<std::string> environment = childEnvironmentBlock(extra);
    // envp and argv point into the strings of `environment` and `args`, so neither vector may
    // change or go away before the spawn. Both arrays end with the null pointer that posix_spawn
    // expects.
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = arguments;
    // The caller's first argument serves as argv[0]; the program's own path is used only when the
    // list is empty.
    if (args.empty()) args.push_back(self.string());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself, so `rc` is reported rather than errno.
    const int rc = posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data());
    if (rc != 0) {
        if (error) *error = "CreateProcess failed, error " + std::to_string(rc);
        return {};
    }
    return {static_cast<std::uint32_t>(pid), true};
}

// True when the process is gone, false when it is still running after the given time. Process id 0
// stands for nothing to wait for.
bool waitForProcessExit(std::uint32_t processId, std::uint32_t milliseconds) {
    if (processId == 0) return true;
    // A pidfd works for processes that are not children of this one, which waitpid cannot wait
    // for, and it becomes readable when the process exits.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0));
    if (fd < 0) return true;  // gone
    pollfd p{fd, POLLIN, 0};
    // 0 only checks the present state, while 0xFFFFFFFF becomes -1, which poll takes as no time
    // limit.
    const int ready = ::poll(&p, 1, static_cast<int>(milliseconds));
    ::close(fd);
    return ready > 0;
}

}  // namespace gpu
