/*
 * Writes host frame answers so that a reader never finds a half-written one under its final name.
 * writeHostFrameAside stores each answer beside its target, settleHostFrameFiles publishes them
 * all once the last is in, and discardHostFrameAsides clears up when that does not happen. The
 * three share no state; hostFrameAsidePath alone ties them together.
 */
#include "ui/timeline/host_frame_files.h"

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <stdexcept>
#include <stdio.h>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace timeline {
namespace {

// Reads errno, so it has to be called right after the step that failed.
std::runtime_error fileError(const std::filesystem::path& file, const char* what) {
    return std::runtime_error("The host frame file " + file.filename().string() + " could not be " + what + " (" +
                              std::generic_category().message(errno) + ").");
}

// An open descriptor closed on every path out.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::filesystem::path hostFrameAsidePath(const std::filesystem::path& file) {
    std::filesystem::path aside = file;
    // Appends to the name without a separator: frame_000003.json becomes
    // frame_000003.json.partial. Being in the same folder, it can be renamed onto its target in
    // one step.
    aside += ".partial";
    return aside;
}

void writeHostFrameAside(const std::filesystem::path& file, std::string_view payload) {
    Descriptor out;
    out.fd = ::open(hostFrameAsidePath(file).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out.fd < 0) throw fileError(file, "written");
    // A write may take only part of the payload, so the loop drops what was taken and goes on; an
    // interrupted call is simply repeated.
    while (!payload.empty()) {
        const ssize_t wrote = ::write(out.fd, payload.data(), payload.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) throw fileError(file, "written");
        payload.remove_prefix(static_cast<std::size_t>(wrote));
    }
    // The descriptor leaves its owner first, so a failing close can be reported without the
    // destructor closing the same number again.
    const int fd = std::exchange(out.fd, -1);
    if (::close(fd) != 0) throw fileError(file, "written");
}

void settleHostFrameFiles(const std::vector<std::filesystem::path>& files) {
    std::set<std::filesystem::path> folders;
    for (const std::filesystem::path& file : files) folders.insert(file.parent_path());
    // One sync per file system holding the answers instead of one per file.
    for (const std::filesystem::path& folder : folders) {
        Descriptor dir;
        dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir.fd < 0 || ::syncfs(dir.fd) != 0) throw fileError(folder, "synced");
    }
    // Renaming comes only after the sync, or a crash could leave a final name on data that never
    // reached the disk. If one rename fails, the files before it already have their final names.
    for (const std::filesystem::path& file : files)
        if (::rename(hostFrameAsidePath(file).c_str(), file.c_str()) != 0) throw fileError(file, "saved");
    for (const std::filesystem::path& folder : folders) {
        Descriptor dir;
        dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir.fd < 0 || ::fsync(dir.fd) != 0) throw fileError(folder, "synced");
    }
}

// Unlink results are ignored, since a file may never have been written or may already be renamed;
// renamed files stay.
void discardHostFrameAsides(const std::vector<std::filesystem::path>& files) {
    for (const std::filesystem::path& file : files) ::unlink(hostFrameAsidePath(file).c_str());
}

}  // namespace timeline
