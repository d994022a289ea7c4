#include "storage/pending_output.h"

#include "platform/os/file_replace.h"
#include "storage/temporary_journal.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <stdio.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

constexpr int kMaxNamingAttempts = 64;

// One counter for every reservation of the process: together with the process id it
// keeps names apart between threads and processes, the tick count between runs that
// reuse a process id.
std::atomic<std::uint64_t> attemptCounter{0};

std::uint64_t tickMs() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// The file-name component is what follows the last separator; a path ending in a
// separator, or holding only a drive such as "C:", has none.
bool hasFileName(const std::string& text) {
    if (text.empty()) return false;
    char last = text.back();
    if (last == '/' || last == '\\') return false;
    if (text.size() == 2 && text[1] == ':' &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')))
        return false;
    return true;
}

// rename() that refuses an existing target. renameat2 may be missing on some file
// systems; a hard link followed by unlinking the old name is the same atomic refusal.
int renameNoReplace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (link(from, to) != 0) return -1;
    unlink(from);
    return 0;
}

int syncFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc = fsync(fd);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return rc;
}

}  // namespace

PendingOutput::PendingOutput(std::filesystem::path target, bool replaceExisting)
    : target_(std::move(target)), replaceExisting_(replaceExisting) {
    reserve(nullptr);
}

PendingOutput::PendingOutput(std::filesystem::path target, bool replaceExisting, unsigned createMode)
    : target_(std::move(target)), replaceExisting_(replaceExisting), createMode_(createMode) {
    reserve(nullptr);
}

PendingOutput::PendingOutput(std::filesystem::path target, bool replaceExisting, const std::filesystem::path& contents)
    : target_(std::move(target)), replaceExisting_(replaceExisting) {
    reserve(&contents);
}

PendingOutput::PendingOutput(std::filesystem::path target, bool replaceExisting, FixedTemporary temporary)
    : target_(std::move(target)), replaceExisting_(replaceExisting) {
    if (!hasFileName(target_.native()) || !hasFileName(temporary.path.native()))
        throw std::invalid_argument("Output filename is empty");
    const int fd = ::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw std::system_error(errno, std::system_category(), "Create output temporary file");
    ::close(fd);
    temporary_ = std::move(temporary.path);
}

void PendingOutput::reserve(const std::filesystem::path* contents) {
    const std::string text = target_.native();
    if (!hasFileName(text)) throw std::invalid_argument("Output filename is empty");

    int taken = 0;
    for (;;) {
        std::uint64_t counter = attemptCounter.fetch_add(1);
        std::string name = text + "." + std::to_string(static_cast<unsigned long>(getpid())) + "-" +
                           std::to_string(tickMs()) + "-" + std::to_string(counter) + ".tmp";
        // Creating the name, as a new empty file or as a link, fails on a name that exists.
        bool created = false;
        if (contents) {
            created = ::link(contents->c_str(), name.c_str()) == 0;
        } else {
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode_);
            created = fd >= 0;
            if (created) ::close(fd);
        }
        if (created) {
            temporary_ = std::move(name);
            storage::noteReservedTemporary(temporary_);
            return;
        }
        if (errno != EEXIST) throw std::system_error(errno, std::system_category(), "Create output temporary file");
        if (++taken >= kMaxNamingAttempts) throw std::runtime_error("Cannot allocate a unique output temporary file");
    }
}

PendingOutput::~PendingOutput() {
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

void PendingOutput::commit(const Move& move) {
    if (committed_) throw std::logic_error("Output already committed");
    if (syncFile(temporary_) != 0) {
        int error = errno;
        ::unlink(temporary_.c_str());
        throw std::system_error(error, std::system_category(), "Replace output file");
    }
    move(temporary_, target_);
    committed_ = true;
}

void PendingOutput::commit() {
    if (committed_) throw std::logic_error("Output already committed");
    int rc = syncFile(temporary_);
    if (rc == 0) {
        rc = replaceExisting_ ? ::rename(temporary_.c_str(), target_.c_str())
                              : renameNoReplace(temporary_.c_str(), target_.c_str());
    }
    if (rc != 0) {
        int error = errno;
        ::unlink(temporary_.c_str());
        throw std::system_error(error, std::system_category(), "Replace output file");
    }
    committed_ = true;
    std::filesystem::path folder = target_.parent_path();
    os_files::syncFolder(folder.empty() ? std::filesystem::path(".") : folder);
}
