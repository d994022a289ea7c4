/*
 * Gives the processes that share an account folder one common identifier. deviceId reads the file
 * first and returns a valid text at once; a missing or invalid file leads to a new random
 * identifier, which store writes to a temporary file and then moves into place. If another process
 * creates the file first, its identifier is read back and used. When nothing can be stored, the
 * caller still gets an identifier, but the next call may return a different one.
 */
#include "services/device_id.h"

#include "platform/os/crypto.h"
#include "services/service_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace service {
namespace {

// invalid and missing lead to a new file, busy only to another try, so a file that merely cannot
// be opened is not replaced.
enum class ReadState { valid, invalid, missing, busy };

ReadState readDeviceFile(const std::filesystem::path& file, std::string& id) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::error_code error;
        const bool exists = std::filesystem::exists(file, error);
        // Missing needs a check that succeeded and found nothing. An error in the check itself
        // counts as busy.
        return !error && !exists ? ReadState::missing : ReadState::busy;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (auto found = deviceIdFromText(bytes.str())) {
        id = *found;
        return ReadState::valid;
    }
    return ReadState::invalid;
}

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    // The contents must reach the disk before the file gets its final name, or a power loss could
    // leave device.id empty.
    return ::fsync(fd) == 0;
}

// Puts the new identifier into place; returns the identifier device.id holds afterwards.
std::string store(const std::filesystem::path& folder, const std::filesystem::path& file, const std::string& id,
                  bool replaceInvalid) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    ::chmod(folder.c_str(), 0700);
    // The temporary file sits beside the target because rename and link work only within one file
    // system.
    const std::filesystem::path temp = file.string() + "." + os_crypto::toHex(os_crypto::randomBytes(4)) + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return id;
    const bool written = writeAll(fd, id + "\n");
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        return id;
    }
    // link() never replaces: when another process put its file in place first, read that one.
    const bool placed = replaceInvalid ? ::rename(temp.c_str(), file.c_str()) == 0 : ::link(temp.c_str(), file.c_str()) == 0;
    // After link the file has two names, so the temporary one goes whether or not link succeeded;
    // a successful rename has already used it up.
    if (!replaceInvalid) ::unlink(temp.c_str());
    if (placed) {
        // Syncing the folder makes the new name itself durable.
        if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return id;
    }
    if (replaceInvalid) ::unlink(temp.c_str());
    std::string winner;
    return readDeviceFile(file, winner) == ReadState::valid ? winner : id;
}

}  // namespace

std::optional<std::string> deviceIdFromText(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; };
    while (!bytes.empty() && blank(bytes.front())) bytes.remove_prefix(1);
    while (!bytes.empty() && blank(bytes.back())) bytes.remove_suffix(1);
    if (bytes.size() != 32) return std::nullopt;
    std::string id;
    for (char c : bytes) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
        id += c;
    }
    return id;
}

std::string deviceId(const ServiceConfig& config) {
    if (config.accountFolder.empty()) return os_crypto::toHex(os_crypto::randomBytes(16));
    const std::filesystem::path file = config.accountFolder / "device.id";
    bool replaceInvalid = false, create = false;
    // The waits grow from 20 to 200 ms, 1.1 seconds in all, before a busy file leads to an
    // identifier for this call only.
    for (int attempt = 0; attempt < 10 && !create; ++attempt) {
        std::string id;
        switch (readDeviceFile(file, id)) {
            case ReadState::valid: return id;
            // break leaves only the switch; create is what ends the loop.
            case ReadState::invalid: replaceInvalid = create = true; break;
            case ReadState::missing: create = true; break;
            case ReadState::busy: std::this_thread::sleep_for(std::chrono::milliseconds(20 * (attempt + 1))); break;
        }
    }
    const std::string id = os_crypto::toHex(os_crypto::randomBytes(16));
    return create ? store(config.accountFolder, file, id, replaceInvalid) : id;
}

}  // namespace service
