// The files of the control folder a studio writes: its discovery file, the exit file it
// leaves as it ends, and the sweep of what ended studios left behind.
#include "cli/control_files.h"

#include "cli/cli_json.h"
#include "storage/control_folder.h"
#include "storage/pending_output.h"

#include <charconv>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace control_server {
namespace {

constexpr auto kExitFileKeep = std::chrono::hours(1);

// The pid of "studio-<pid>.<extension>", 0 when the name is not of that form.
std::uint32_t pidOfName(const std::string& name, std::string_view extension) {
    if (name.size() < 7 || name.rfind("studio-", 0) != 0 || !name.ends_with(extension)) return 0;
    const std::string_view digits = std::string_view(name).substr(7, name.size() - 7 - extension.size());
    std::uint32_t pid = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    return error == std::errc() && end == digits.data() + digits.size() ? pid : 0;
}

}  // namespace

std::string discoveryText(std::uint32_t pid, std::uint16_t port, std::string_view token, std::string_view version,
                          std::string_view commit, std::string_view exe) {
    using cli_protocol::jsonQuote;
    return "{\"protocol\":1,\"pid\":" + std::to_string(pid) + ",\"port\":" + std::to_string(port) +
           ",\"host\":\"127.0.0.1\",\"token\":" + jsonQuote(token) + ",\"version\":" + jsonQuote(version) +
           ",\"commit\":" + jsonQuote(commit) + ",\"exe\":" + jsonQuote(exe) + "}\n";
}

void writePrivateFile(const std::filesystem::path& target, std::string_view bytes) {
    // A new temporary of our own, never a link or a file someone left there, closed to
    // others from its creation on; the target appears complete or not at all.
    PendingOutput out(target, true, 0600u);
    const int fd = ::open(out.temporaryPath().c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    std::size_t written = 0;
    while (fd >= 0 && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    if (fd >= 0) ::close(fd);
    if (fd < 0 || written != bytes.size()) throw std::runtime_error("the control file could not be written");
    out.commit();
}

void sweepStaleFiles(const std::filesystem::path& folder, std::uint32_t self) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    const auto now = std::filesystem::file_time_type::clock::now();
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        const std::uint32_t discovery = pidOfName(name, ".json");
        const std::uint32_t exited = discovery ? 0 : pidOfName(name, ".exit");
        const std::uint32_t pid = discovery ? discovery : exited;
        if (pid == 0 || pid == self || processRunsAsThisUser(pid)) continue;
        std::error_code ignored;
        if (exited) {
            const auto written = std::filesystem::last_write_time(it->path(), ignored);
            if (ignored || now - written < kExitFileKeep) continue;
        }
        std::filesystem::remove(it->path(), ignored);
    }
}

void writeExitFile(int exitCode) {
    const std::filesystem::path file = exitFilePath(static_cast<std::uint32_t>(::getpid()));
    if (file.empty() || !isPrivateFolder(file.parent_path())) return;
    try {
        writePrivateFile(file, std::to_string(exitCode) + "\n");
    } catch (const std::exception&) {
        // The client then reports the exit code as unknown.
    }
}

}  // namespace control_server
