/*
 * Builds the per-process control paths and reads exit codes after checking owner and mode bits. An
 * empty runtime folder passes through the path functions as an empty path, so callers test for
 * that instead of catching an error.
 */
#include "storage/control_folder.h"

#include "platform/os/process_identity.h"
#include "app/process/runtime_folder_notice.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace control_server {

std::filesystem::path controlFolder() {
    const std::filesystem::path runtime = usableRuntimeFolder();
    return runtime.empty() ? runtime : runtime / "control";
}

std::filesystem::path discoveryFilePath(std::uint32_t pid) {
    const std::filesystem::path folder = controlFolder();
    return folder.empty() ? folder : folder / ("studio-" + std::to_string(pid) + ".json");
}

std::filesystem::path exitFilePath(std::uint32_t pid) {
    const std::filesystem::path folder = controlFolder();
    return folder.empty() ? folder : folder / ("studio-" + std::to_string(pid) + ".exit");
}

bool isPrivateFolder(const std::filesystem::path& folder) {
    struct stat st {};
    // lstat looks at a link itself, so a link to a private folder fails. Mode 0700 passes and 0750
    // does not.
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

bool isPrivateFile(const std::filesystem::path& file) {
    struct stat st {};
    // The mask covers read and write bits only: 0600 and 0711 pass, 0640 fails.
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 066) == 0;
}

bool processRunsAsThisUser(std::uint32_t pid) {
    if (pid == 0 || os_process::processState(pid) != os_process::ProcessState::Running) return false;
    struct stat st {};
    const std::string proc = "/proc/" + std::to_string(pid);
    // The owner of the /proc entry stands for the owner of the process; if the process ends after
    // the first check, stat fails and the answer is false.
    return ::stat(proc.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

std::optional<int> readExitFile(std::uint32_t pid) {
    const std::filesystem::path file = exitFilePath(pid);
    if (file.empty() || !isPrivateFolder(file.parent_path()) || !isPrivateFile(file)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    int code = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
    // The whole text must be the number. "3\n" gives 3 after trimming, but "3 x", " 3" and "+3"
    // give none, because from_chars skips neither leading spaces nor a plus sign.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return code;
}

}  // namespace control_server
