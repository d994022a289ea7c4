/*
 * Turns an EXR file into a cached PFM by running a Python child process, and returns the path of
 * that PFM. The cache name is hashed from the path and write time, so a hit costs no process
 * start. On a miss the child writes a uniquely named part file, which is renamed to the final name
 * only after the child exits with 0. The time-out and the installation base are shared settings
 * behind one mutex, copied at the start of each conversion.
 */
#include "renderer/post/plate_exr.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/process/executable_path.h"
#include "platform/os/helper_script.h"
#include "platform/os/file_time.h"
#include "platform/os/text_hash.h"
#include "storage/cache_root.h"

extern char** environ;

namespace {

// The script run by the interpreter: it writes a three-channel little-endian PFM, bottom
// row first (265 characters; the \n are backslash-n for Python's bytes literal).
const char* const kConversionProgram =
    "import sys;sys.path.insert(0,sys.argv[1]);import numpy as np,texture_cache as t;p=t.read_exr_linear(sys.argv[2]);"
    "h,w=p.shape[:2];f=open(sys.argv[3],'wb');f.write(b'PF\\n%d %d\\n-1.0\\n'%(w,h));"
    "f.write(np.ascontiguousarray(p[::-1,:,:3],dtype='<f4').tobytes());f.close()";

// Guards both settings below. Take it before touching the references they return, because those
// point straight at the shared values.
std::mutex& settingsMutex() {
    static std::mutex m;
    return m;
}
std::chrono::milliseconds& timeoutSetting() {
    static std::chrono::milliseconds t{120000};
    return t;
}
std::filesystem::path& baseSetting() {
    static std::filesystem::path base;
    return base;
}

// Uses the error_code form so a failed query counts as absent instead of throwing. It tests
// existence only, not the kind or content of the file.
bool present(const std::filesystem::path& p) {
    std::error_code ec;
    const auto s = std::filesystem::status(p, ec);
    return s.type() != std::filesystem::file_type::none && s.type() != std::filesystem::file_type::not_found;
}

// Waits for the child until the time-out; kills its process group when it is still
// running then, so no orphan keeps writing. The exit status, or -1.
int waitChild(pid_t pid, std::chrono::milliseconds timeout) {
    // The steady clock keeps the deadline unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A pidfd becomes readable when the child exits, so poll can wake at once. Where the call
    // fails the value is negative, and the loop falls back to sleeping up to 5 ms between checks.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (pidfd >= 0) ::close(pidfd);
            // A child ended by a signal has no exit status and is reported as -1, the same as a
            // time-out.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left.count(), 5)));
        }
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    // This wait blocks on purpose: after SIGKILL the child must still be reaped, or it would
    // remain as a zombie.
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (pidfd >= 0) ::close(pidfd);
    return -1;
}

// Numbers the part files within this process; the process id in the name separates them from those
// of other processes.
std::atomic<std::uint64_t> conversions{0};

}  // namespace

void setExrConversionTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> lock(settingsMutex());
    timeoutSetting() = timeout;
}

// An empty base brings back the default, the parent of the program's folder.
void setPlateInstallBase(std::filesystem::path base) {
    std::lock_guard<std::mutex> lock(settingsMutex());
    baseSetting() = std::move(base);
}

// A changed write time gives a new name, so an edited EXR is converted again while the older PFM
// stays in the folder. The path is hashed as spelled, so two spellings of one file get separate
// entries. The name takes 26 characters plus the terminator, which fits the buffer.
std::string exrPlateCacheName(const std::filesystem::path& exrPath, std::int64_t ticks) {
    const std::uint64_t hash = os_text::fnv1aUtf16(exrPath.string() + "|" + std::to_string(ticks));
    char text[32];
    std::snprintf(text, sizeof text, "plate-%016llx.pfm", static_cast<unsigned long long>(hash));
    return text;
}

// Blocks the caller until the child ends or the time-out passes. The mutex is held only while the
// settings are copied, so a long conversion does not hold up the setters.
std::filesystem::path convertExrPlate(const std::filesystem::path& path) {
    std::chrono::milliseconds timeout;
    std::filesystem::path base;
    {
        std::lock_guard<std::mutex> lock(settingsMutex());
        timeout = timeoutSetting();
        base = baseSetting();
    }
    if (base.empty()) base = executableFolder().parent_path();
    // 1. The bundled interpreter and script first; a script beside the program with the
    // search path's python3 second.
    std::filesystem::path interpreter, scripts;
    const os_process::HelperScript helper = os_process::locateHelperScript(base, "texture_cache.py");
    if (helper.found) {
        interpreter = helper.interpreter;
        scripts = helper.script.parent_path();
    }
    if (interpreter.empty()) throw std::runtime_error("EXR background plates need the bundled Python runtime (OpenEXR)");
    // 2. The converted file of this version of the EXR file.
    const std::filesystem::path folder = storage::resolveCacheRoot().folder / "backplates";
    const std::filesystem::path converted = folder / exrPlateCacheName(path, os_time::lastWriteFileTime(path));
    if (!present(converted)) {
        std::error_code ec;
        // The error is not checked here: without the folder the script cannot open its part file,
        // and the conversion fails below with a message.
        std::filesystem::create_directories(folder, ec);
        // One part file per conversion, so two conversions never write into the same file.
        const std::filesystem::path part = converted.string() + "." + std::to_string(::getpid()) + "-" +
                                           std::to_string(conversions.fetch_add(1)) + ".part";
        // With -c, Python's sys.argv[0] is "-c" itself, so the script folder, the EXR and the part
        // file arrive as sys.argv[1] to [3], the order the program text expects. -B keeps Python
        // from writing bytecode files beside the scripts.
        std::vector<std::string> args = {interpreter.string(), "-B", "-c", kConversionProgram, scripts.string(),
                                         path.string(), part.string()};
        // These pointers refer into the strings of args, which must stay alive and unchanged until
        // the spawn call returns.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input, output and error all go to /dev/null, so the child neither waits for
        // input nor prints into the program's own output.
        for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child the leader of a new group whose id is its own pid. waitChild
        // relies on this when it kills -pid; otherwise that call would not reach the child's
        // descendants.
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t pid = 0;
        const int rc = ::posix_spawn(&pid, interpreter.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (rc != 0) throw std::runtime_error("Cannot start Python to read the EXR background plate");
        const int code = waitChild(pid, timeout);
        // Exit status 0 is not enough: the part file must also exist before it may be renamed.
        if (code != 0 || !present(part)) {
            std::filesystem::remove(part, ec);
            throw std::runtime_error("EXR background plate could not be read (OpenEXR): " + path.filename().string());
        }
        // Both names lie in the same folder, so the rename replaces the target in one step. Other
        // readers find either no PFM or a complete one, and two conversions racing for the same
        // name both end well.
        std::filesystem::rename(part, converted, ec);
        if (ec) {
            std::filesystem::remove(part, ec);
            throw std::runtime_error("Cannot cache the EXR background plate");
        }
    }
    return converted;
}
