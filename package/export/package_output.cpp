/*
 * Turns the list of items and the manifest into a package file or a package folder. Both writers
 * check the target first, build everything beside it, and add each item's size, digest and time to
 * their own copy of the manifest, which is written last. The finished result then takes the
 * target's place. Cancelling is polled before each item and once more before the swap, after which
 * the export can no longer be stopped.
 */
#include "package/export/package_output.h"

#include "package/package_writer.h"
#include "package/sha256.h"
#include "storage/document_files.h"
#include "storage/safe_replace.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* const kCancelled = "Cancelled; nothing was replaced.";

// Throws when a source is missing, so such an export ends before any item is written.
std::uint64_t totalBytes(const std::vector<PackageItem>& items) {
    std::uint64_t total = 0;
    for (const PackageItem& item : items) total += fs::file_size(item.source);
    return total;
}

// Hashes in chunks of 8 MiB, so a large file is never held in memory whole.
std::string fileDigest(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read " + file.string());
    k4pkg::Sha256 hash;
    std::vector<char> buffer(8u << 20);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and ends the loop, yet its bytes count: gcount
        // tells how many arrived.
        hash.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    return hash.finishHex();
}

// File times count steps of 100 ns, so a value 10,000,000 above the epoch constant means one
// second after the start of 1970. An unknown time (0) lies below the constant and leaves the
// file's time alone.
void setWriteTime(const fs::path& file, k4pkg::FileTime time) {
    if (time < k4pkg::kUnixEpochAsFileTime) return;
    const auto since = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::nanoseconds((time - k4pkg::kUnixEpochAsFileTime) * 100));
    std::error_code error;
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point(since)), error);
}

}  // namespace

// The reverse of setWriteTime: 1.5 seconds after the epoch gives the constant plus 15,000,000. A
// time before 1970 counts as unknown.
k4pkg::FileTime sourceWriteTime(const fs::path& file) {
    std::error_code error;
    const fs::file_time_type when = fs::last_write_time(file, error);
    if (error) return 0;
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(
        fs::file_time_type::clock::to_sys(when).time_since_epoch());
    if (since.count() < 0) return 0;
    return k4pkg::kUnixEpochAsFileTime + static_cast<k4pkg::FileTime>(since.count() / 100);
}

bool isPackageFolder(const fs::path& folder) {
    std::error_code error;
    if (!fs::is_regular_file(folder / "manifest.json", error)) return false;
    try {
        k4pkg::readManifest(folder / "manifest.json");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void writePlayerPackageFile(const std::vector<PackageItem>& items, k4pkg::PackageManifest manifest, const fs::path& target,
                            const PackageOutputHooks& hooks) {
    const std::uint64_t total = totalBytes(items);
    storage::ensureReplaceable(target);
    // The extra 1 MiB leaves room for what the archive holds besides the items, such as the
    // manifest.
    storage::ensureFreeDiskSpace(target, total + 1048576);
    // The process id keeps two processes writing the same target apart: "a.halcyte" in process
    // 4321 becomes ".a.halcyte.4321.partial".
    const fs::path temporary = target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + ".partial");
    // Clears the temporary file on every way out by return or exception. Declared before the
    // writer, it is destroyed after it.
    struct RemoveOnExit {
        fs::path path;
        ~RemoveOnExit() {
            std::error_code error;
            fs::remove(path, error);
        }
    } removeTemporary{temporary};
    {
        // The writer lives in a block of its own, so it is gone before the file is inspected and
        // moved.
        k4pkg::PackageWriter writer = k4pkg::createPackageFile(temporary);
        writer.writeFileHeader("scene", manifest.appVersion);
        std::uint64_t done = 0;
        for (const PackageItem& item : items) {
            if (hooks.cancelled && hooks.cancelled()) throw std::runtime_error(kCancelled);
            const std::uint64_t bytes = fs::file_size(item.source);
            const k4pkg::FileTime when = sourceWriteTime(item.source);
            const std::string digest = writer.addFile(item.path, item.source, when);
            manifest.files.push_back({item.path, bytes, digest, when, item.role});
            done += bytes;
            if (hooks.progress) hooks.progress(done, total);
        }
        // Comes after the items because it lists their digests; it has no entry for itself.
        writer.addBuffer("manifest.json", k4pkg::writeManifest(manifest), 0);
        writer.finish();
    }
    if (storage::inspectDocumentFile(temporary).kind != storage::DocumentKind::Scene)
        throw std::runtime_error("The written file could not be verified.");
    if (hooks.cancelled && hooks.cancelled()) throw std::runtime_error(kCancelled);
    storage::replaceFileSafely(temporary, target);
}

void writePlayerPackageFolder(const std::vector<PackageItem>& items, k4pkg::PackageManifest manifest, const fs::path& target,
                              const PackageOutputHooks& hooks) {
    std::error_code error;
    // The link itself is looked at, so a link to nowhere counts as existing and is refused below
    // as no folder.
    const bool replacing = fs::exists(fs::symlink_status(target, error));
    if (replacing && !(fs::is_directory(target, error) && (isPackageFolder(target) || fs::is_empty(target, error))))
        throw std::runtime_error("The output folder exists and holds no player package: " + target.string());
    const fs::path staging = target.string() + ".partial";
    // Files left from an earlier run would otherwise end up in this package.
    fs::remove_all(staging, error);
    const std::uint64_t total = totalBytes(items);
    std::uint64_t done = 0;
    for (const PackageItem& item : items) {
        if (hooks.cancelled && hooks.cancelled()) {
            fs::remove_all(staging, error);
            throw std::runtime_error(kCancelled);
        }
        const fs::path destination = staging / item.path;
        fs::create_directories(destination.parent_path());
        if (!fs::copy_file(item.source, destination, fs::copy_options::overwrite_existing, error))
            throw std::runtime_error("Cannot copy " + item.source.string());
        // Size and digest are taken from the copy, so the manifest describes what is delivered;
        // the time is the source's.
        const std::uint64_t bytes = fs::file_size(destination);
        const k4pkg::FileTime when = sourceWriteTime(item.source);
        setWriteTime(destination, when);
        manifest.files.push_back({item.path, bytes, fileDigest(destination), when, item.role});
        done += bytes;
        if (hooks.progress) hooks.progress(done, total);
    }
    const std::string text = k4pkg::writeManifest(manifest);
    std::ofstream(staging / "manifest.json", std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    if (hooks.cancelled && hooks.cancelled()) {
        fs::remove_all(staging, error);
        throw std::runtime_error(kCancelled);
    }

    // The old package stays whole under a name of its own until the new one is in place.
    const fs::path aside = target.string() + ".old-" + std::to_string(::getpid());
    if (replacing) {
        fs::remove_all(aside, error);
        fs::rename(target, aside);
    }
    // Reports through an error code instead of throwing, so that the old package can be put back
    // first.
    fs::rename(staging, target, error);
    if (error) {
        std::error_code ignored;
        if (replacing) fs::rename(aside, target, ignored);
        throw fs::filesystem_error("rename", staging, target, error);
    }
    if (replacing) fs::remove_all(aside, error);
}
