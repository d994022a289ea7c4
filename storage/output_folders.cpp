/*
 * Gets a finished image onto disk, trying the wanted path first and then a list of fallback
 * folders. saveWithFallback drives this: prepareOutputFolder tests each folder, fallbackOutputPath
 * reserves a free name in a fallback folder, and the caller's saver writes the image. Reasons are
 * collected as short texts from describeFileError, so that the final error can list each place.
 * The wanted path is handed to the saver as it is, while a fallback name is first claimed with an
 * empty file, which is removed again if the saver leaves it empty.
 */
#include "storage/output_folders.h"

#include "platform/os/process_identity.h"
#include "storage/data_locations.h"
#include "storage/user_folders.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace storage {
namespace {

constexpr int kLastFallbackNumber = 9999;
constexpr const char* kDiskFullText = "Not enough space on the disk";

// The trailing full stop and spaces are trimmed so that the number can follow: EACCES becomes
// "Permission denied (error 13)".
std::string systemErrorText(int code) {
    std::string text = std::strerror(code);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text + " (error " + std::to_string(code) + ")";
}

// A freshly claimed fallback target that the failed saver left empty goes again.
void dropEmptyClaim(const fs::path& target) {
    std::error_code ec;
    // A file that already holds bytes stays, even though its saver failed.
    if (fs::is_regular_file(target, ec) && fs::file_size(target, ec) == 0 && !ec) fs::remove(target, ec);
}

}  // namespace

std::string prepareOutputFolder(const fs::path& given) {
    if (given.empty()) return "the output has no folder";
    // "/srv/out/" names the folder "/srv/out", not an empty name inside it.
    const fs::path folder = (given.has_filename() || given == given.root_path()) ? given : given.parent_path();

    // The nearest existing ancestor must be a folder.
    for (fs::path ancestor = folder.parent_path(); !ancestor.empty() && ancestor != ancestor.root_path();
         ancestor = ancestor.parent_path()) {
        std::error_code ec;
        fs::file_status status = fs::status(ancestor, ec);
        // A missing level is skipped to reach the one that blocks: for "/a/b/c" with "/a" a file,
        // "/a/b" does not resolve, then "/a" is found and named in the message.
        if (ec || !fs::exists(status)) continue;
        if (fs::is_directory(status)) break;
        return ancestor.string() + " is a file, not a folder";
    }

    std::error_code ec;
    fs::file_status status = fs::status(folder, ec);
    if (ec || !fs::exists(status)) {
        std::error_code createError;
        // One level is tried first. If that fails, or another process has just made the folder,
        // create_directories builds the whole chain and accepts a folder that already exists.
        if (!fs::create_directory(folder, createError) || createError) {
            createError.clear();
            fs::create_directories(folder, createError);
            if (createError) return "the folder cannot be created: " + systemErrorText(createError.value());
        }
        // Looks again after creating, so that the checks below rest on what now stands at the
        // path.
        status = fs::status(folder, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) throw fs::filesystem_error("status", folder, ec);
        if (!fs::is_directory(status)) return "the folder cannot be created: " + systemErrorText(ec ? ec.value() : ENOTDIR);
    } else if (!fs::is_directory(status)) {
        return "the output folder is a file, not a folder";
    }

    // Prove the folder takes a new file; the test file goes at once.
    fs::path probe = folder / (".halcyte-write-test-" + std::to_string(::getpid()) + "-" +
                               std::to_string(os_process::millisecondsSinceBoot()) + ".tmp");
    // Creating a real file also finds obstacles that permission bits do not show, such as a
    // read-only mount. O_EXCL keeps the probe from opening a file that already exists.
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return "the folder cannot be written: " + systemErrorText(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

void ensureOutputIsFile(const fs::path& target) {
    std::error_code ec;
    const fs::file_status status = fs::status(target, ec);
    // A path that cannot be inspected passes as well; the save itself then meets the problem.
    if (ec || !fs::exists(status) || fs::is_regular_file(status)) return;
    const char* what = fs::is_directory(status)   ? "a folder"
                       : fs::is_fifo(status)      ? "a named pipe"
                       : fs::is_socket(status)    ? "a socket"
                       : fs::is_block_file(status) || fs::is_character_file(status) ? "a device"
                                                                                     : "an unknown kind of file";
    throw std::runtime_error("The output " + target.string() + " is " + what + ", not an image file");
}

// The caller receives an existing empty file, so its saver must be willing to overwrite the
// target. Folders inside `fileName` are ignored.
fs::path fallbackOutputPath(const fs::path& folder, const fs::path& fileName) {
    const fs::path name = fileName.filename();
    const std::string stem = name.stem().string();
    const std::string extension = name.extension().string();
    fs::path candidate = folder / name;
    // `n` is the number of the next name, one ahead of the name being tried. With "shot.png"
    // taken, n = 2 builds "shot (2).png" for the next round; "(9999)" is tried at n = 10000, after
    // which the loop ends.
    for (int n = 2;; ++n) {
        // O_EXCL makes the test and the claim one step, so two processes saving at once cannot get
        // the same name.
        int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        // Only a taken name is worth another try; a missing permission or a full disk would meet
        // the next name too.
        if (errno != EEXIST) throw fs::filesystem_error("create", candidate, std::error_code(errno, std::system_category()));
        if (n > kLastFallbackNumber) break;
        candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    }
    throw std::runtime_error("Every name from " + name.string() + " to " + stem + " (" + std::to_string(kLastFallbackNumber) +
                             ")" + extension + " is taken in " + folder.string() + ".");
}

SaveResult saveWithFallback(const fs::path& wanted, const ImageSaver& saver, const std::vector<fs::path>& fallbackFolders) {
    // A bare "a.png" has an empty parent, which prepareOutputFolder would refuse; made absolute,
    // it names the current folder.
    const fs::path path = fs::absolute(wanted);
    std::string reason = prepareOutputFolder(path.parent_path());
    if (reason.empty()) {
        try {
            saver(path);
            return {path, false, {}};
        } catch (const std::exception& e) {
            // A failed saver is handled like an unusable folder: the reason is kept and the
            // fallbacks get their turn. What it may have left at the wanted path is not touched.
            reason = describeFileError(e);
        }
    }
    SaveResult result;
    result.usedFallback = true;
    result.firstFailure = path.string() + ": " + reason;
    std::string failures;
    for (const fs::path& folder : fallbackFolders) {
        reason = prepareOutputFolder(folder);
        if (!reason.empty()) {
            failures += "\n" + folder.string() + ": " + reason;
            continue;
        }
        // Declared outside the try so that the handler can tell the cases apart: empty means no
        // name was claimed, otherwise there may be an empty file to clear away.
        fs::path target;
        try {
            target = fallbackOutputPath(folder, path.filename());
            saver(target);
            result.savedPath = target;
            return result;
        } catch (const std::exception& e) {
            if (!target.empty()) dropEmptyClaim(target);
            failures += "\n" + folder.string() + ": " + describeFileError(e);
        }
    }
    throw std::runtime_error("The image could not be saved anywhere.\n" + result.firstFailure + failures);
}

std::vector<fs::path> renderFallbackFolders() {
    std::string configured = getEnvironmentText("HALCYTE_RENDER_FALLBACK_DIR");
    // A configured folder replaces the whole list, so if it fails there is no further place to
    // try.
    if (!configured.empty()) return {fs::path(configured)};
    std::vector<fs::path> folders;
    if (fs::path pictures = picturesFolder(); !pictures.empty()) folders.push_back(pictures / "Halcyte");
    if (fs::path local = localDataFolder(); !local.empty()) folders.push_back(local / "Renders");
    // Added without a condition, so the list is not empty even when neither pictures nor local
    // data has a folder.
    folders.push_back(processTempRoot() / "Halcyte" / "Renders");
    return folders;
}

bool isDiskFull(const std::exception& error) {
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    if (!system) return false;
    const std::error_category& category = system->code().category();
    // Error numbers mean errno values only in these two categories; the same number in another
    // category could stand for something else.
    if (category != std::system_category() && category != std::generic_category()) return false;
    return system->code().value() == ENOSPC || system->code().value() == EDQUOT;
}

// A full disk is tested first because it has its own fixed text. Other system errors are rebuilt
// from what(): "filesystem error: create: Permission denied [/out/a.png]" with code 13 becomes
// "create: Permission denied (error 13)".
std::string describeFileError(const std::exception& error) {
    if (isDiskFull(error)) return kDiskFullText;
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        const std::error_category& category = system->code().category();
        if (category == std::system_category() || category == std::generic_category()) {
            std::string_view what = system->what();
            constexpr std::string_view kFilesystemLead = "filesystem error: ";
            if (what.substr(0, kFilesystemLead.size()) == kFilesystemLead) what.remove_prefix(kFilesystemLead.size());
            // The text up to the first colon is taken as the operation. Without a colon there is
            // no prefix, and only the system's text is returned.
            size_t colon = what.find(':');
            std::string prefix = colon == std::string_view::npos ? std::string() : std::string(what.substr(0, colon));
            return (prefix.empty() ? std::string() : prefix + ": ") + systemErrorText(system->code().value());
        }
    }
    return error.what();
}

}  // namespace storage
