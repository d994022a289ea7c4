/*
 * Guards the step that puts a finished temporary file in the place of a document. The free space
 * and replaceability checks can run before any writing and leave the target's content alone;
 * replaceFileSafely probes lock and permission again, because both may have changed since. For an
 * existing target it first secures the old content as a backup and only then renames the new file
 * over it. A new target takes a separate path that cannot overwrite. Refusals and failures are
 * reported as exceptions.
 */
#include "storage/safe_replace.h"

#include "package/file_routines.h"
#include "platform/os/file_replace.h"
#include "storage/pending_output.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>

namespace storage {
namespace fs = std::filesystem;
namespace {

// Looks at the name itself, so a symbolic link that leads nowhere still counts as taken.
bool existsNoFollow(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// True when another process holds the target's in-use lock.
bool lockedByAnother(int fd) {
    // A shared or exclusive flock held through another open of the file makes this fail with
    // EWOULDBLOCK. A lock gained here is only a probe and is given back at once; other errors
    // count as not locked.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        ::flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

std::string inUseOrReadOnly(const fs::path& target) {
    return target.filename().string() + " is open in another program (Halcyte Player?) or read-only; it was not changed.";
}

}  // namespace

fs::path backupPath(const fs::path& target) {
    fs::path backup = target;
    backup += ".bak";
    return backup;
}

fs::path uniqueBackupPath(const fs::path& target) {
    // Picks a name and creates nothing. For a target "a" with "a.scene.bak" present, the second
    // round tries "a.scene-2.bak".
    for (int n = 1;; ++n) {
        fs::path backup = target;
        backup += n == 1 ? std::string(".scene.bak") : ".scene-" + std::to_string(n) + ".bak";
        if (!existsNoFollow(backup)) return backup;
    }
}

std::string utcTimestampOf(std::int64_t unixSeconds) { return k4pkg::utcTextOf(unixSeconds); }

std::string utcTimestamp() { return utcTimestampOf(static_cast<std::int64_t>(std::time(nullptr))); }

void checkFreeDiskSpace(const fs::path& folder, std::uint64_t bytes, std::uint64_t freeBytes) {
    // Exactly the needed number of free bytes is enough. In the message the need is rounded up and
    // the free space down: 10 MB of data plus the 64 MB margin is reported as 75 MB.
    const std::uint64_t needed = bytes + kFreeSpaceMarginBytes;
    if (freeBytes >= needed) return;
    throw std::runtime_error("Not enough free disk space to save: " + std::to_string(needed / 1048576 + 1) +
                             " MB needed in " + folder.string() + ", " + std::to_string(freeBytes / 1048576) +
                             " MB free. Nothing was written.");
}

void ensureFreeDiskSpace(const fs::path& target, std::uint64_t bytes) {
    fs::path folder = target.parent_path();
    // A bare file name has no parent path; it lies in the current folder, so that volume is
    // measured.
    if (folder.empty()) {
        std::error_code ec;
        folder = fs::current_path(ec);
    }
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) != 0) return;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. Casting before the
    // multiplication keeps the product in 64 bits.
    checkFreeDiskSpace(folder, bytes, static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize);
}

void ensureReplaceable(const fs::path& target) {
    std::error_code ec;
    if (!fs::exists(target, ec)) return;
    const std::string name = target.filename().string();
    // Opened without O_CREAT or O_TRUNC, so the probe neither creates the file nor touches its
    // content. O_NONBLOCK keeps the open from waiting, for example on a pipe.
    int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        const bool locked = lockedByAnother(fd);
        ::close(fd);
        if (locked) {
            throw std::runtime_error(name + " is open in another program (Halcyte Player?). Close it there, or save under another name.");
        }
        return;
    }
    // ETXTBSY is what opening a running program's file for writing gives. An errno outside this
    // test and the next one is let through, which leaves the failure to the replace itself.
    if (errno == ETXTBSY || errno == EBUSY) {
        throw std::runtime_error(name + " is open in another program (Halcyte Player?). Close it there, or save under another name.");
    }
    if (errno == EACCES || errno == EPERM || errno == EROFS) {
        throw std::runtime_error(name + " is read-only or you have no permission to replace it.");
    }
}

void replaceFileSafely(const fs::path& temporary, const fs::path& target, const std::optional<fs::path>& backup) {
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    if (!ec && fs::exists(status)) {
        // An in-use lock or a read-only target refuses the replace, as a shared open would.
        int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY || errno == EBUSY) {
                throw std::runtime_error(inUseOrReadOnly(target));
            }
        } else {
            const bool locked = lockedByAnother(fd);
            ::close(fd);
            if (locked) throw std::runtime_error(inUseOrReadOnly(target));
        }
        // The old content becomes the backup by a second link, swapped in whole; a volume
        // without links gets a copy.
        const fs::path backupFile = backup ? *backup : backupPath(target);
        try {
            std::unique_ptr<PendingOutput> kept;
            try {
                kept = std::make_unique<PendingOutput>(backupFile, true, target);
            } catch (const std::system_error& error) {
                // These codes say that a hard link cannot be made here, such as EXDEV for a backup
                // on another file system, so a copy is tried. Other errors, such as a full disk,
                // are passed on.
                const int code = error.code().value();
                if (code != EPERM && code != EXDEV && code != EMLINK && code != ENOTSUP) throw;
                kept = std::make_unique<PendingOutput>(backupFile, true);
                fs::copy_file(target, kept->temporaryPath(), fs::copy_options::overwrite_existing, ec);
                if (ec) throw std::system_error(ec);
            }
            // The backup must be in place before the rename below, which takes the target's name
            // away from the old content. If this throws, the target has not been touched.
            kept->commit();
        } catch (const std::system_error& error) {
            throw std::system_error(error.code(), "Replace " + target.string());
        }
        if (::rename(temporary.c_str(), target.c_str()) != 0) {
            // Saved at once, because later library calls may overwrite errno.
            int err = errno;
            if (err == EACCES || err == EPERM || err == EROFS || err == EBUSY) throw std::runtime_error(inUseOrReadOnly(target));
            throw std::system_error(err, std::generic_category(), "Replace " + target.string());
        }
        os_files::syncFolder(target.parent_path());
        return;
    }
    // A new target: linking fails rather than overwrite a file that appeared meanwhile.
    if (::link(temporary.c_str(), target.c_str()) == 0) {
        ::unlink(temporary.c_str());
    } else if (errno == EPERM || errno == EXDEV || errno == EMLINK || errno == ENOTSUP) {
        // RENAME_NOREPLACE fails with EEXIST when the target exists, which keeps the no-overwrite
        // rule of the link on file systems that have no hard links.
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
            throw std::system_error(errno, std::generic_category(), "Create " + target.string());
        }
    } else {
        throw std::system_error(errno, std::generic_category(), "Create " + target.string());
    }
    os_files::syncFolder(target.parent_path());
}

}  // namespace storage
