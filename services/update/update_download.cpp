/*
 * Brings one manifest file to its verified final path, reusing a finished copy when that still
 * verifies. Otherwise downloadUpdate makes up to four attempts over one locked partial file: each
 * takes the file's current length as the resume point, streams the body through readResponseToFile
 * into the file and the digest, and fetches the signature when the entry asks for one. Failures
 * inside an attempt lead to the next one, while cancellation and a failed final verification end
 * the call. The rename comes after verification, so the partial name stands for bytes not yet
 * proven.
 */
#include "services/update/update_download.h"

#include "app/process/process_clock.h"
#include "platform/net/http_exchange.h"
#include "platform/os/file_lock.h"
#include "services/update/download_digest.h"
#include "services/update/download_names.h"
#include "services/update/update_address.h"
#include "services/update/update_log.h"
#include "services/update/update_verify.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace halcyte_update {

namespace {

namespace fs = std::filesystem;

constexpr int kAttempts = 4;
constexpr std::uint64_t kReportStep = 1048575;  // progress once more than this arrived
constexpr std::size_t kSignatureCap = 1048576;

const char* const kInUse = "the download file is in use (another Halcyte window is downloading this update)";

// The partial file, open for reading and writing with the exclusive lock held, never
// executable. A lock held by anyone else is the in-use sentence at once.
os_lock::HeldFile openPartial(const fs::path& path) {
    // There is no O_TRUNC because the bytes of an earlier run are what a resume starts from, and
    // until the lock below is taken the file may belong to a running download. O_NOFOLLOW makes
    // the open fail when the name is a symbolic link.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw std::runtime_error(kInUse);
    os_lock::HeldFile held(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) throw std::runtime_error(kInUse);
    ::fchmod(fd, 0600);
    return held;
}

// A failed fstat counts as an empty file, so the download starts at byte 0 instead of resuming.
std::uint64_t fileSize(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void truncateToZero(int fd) {
    if (::ftruncate(fd, 0) != 0) throw std::runtime_error("cannot write the download (disk full?)");
}

// write may take fewer bytes than asked, so the loop advances by what was accepted until nothing
// is left. A signal interruption is retried; another error or a result of 0 gives false, with the
// earlier part already in the file.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

// Fetches the detached signature `<url>.sig` to `target` (mode 0600). A 404 leaves no
// signature file, which verification then reports as an unsigned file.
void fetchSignature(const std::string& url, const std::string& proxy, const fs::path& target,
                    const std::atomic<bool>& cancel) {
    const std::string address = url + ".sig";
    std::error_code ec;
    const std::unique_ptr<HttpExchange> exchange = openUpdateRequest(address, proxy, 0, false);
    if (exchange->status == 404) {
        fs::remove(target, ec);
        return;
    }
    if (exchange->status != 200) throw std::runtime_error("HTTP " + std::to_string(exchange->status) + " for " + address);
    std::string bytes;
    readResponseText(*exchange, bytes, kSignatureCap, &cancel);
    // O_EXCL below refuses an existing name, so a signature left by an earlier run has to go
    // first.
    fs::remove(target, ec);
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The result is kept until the descriptor is closed, so that a failed write does not leak it.
    const bool written = fd >= 0 && writeAll(fd, bytes.data(), bytes.size());
    if (fd >= 0) ::close(fd);
    if (!written) throw std::runtime_error("cannot write the download (disk full?)");
}

}  // namespace

std::string downloadFileName(const ManifestFile& file) { return finalDownloadName(file.sha256, file.name); }

fs::path downloadFilePath(const InstallInfo& info, const ManifestFile& file) {
    return fs::path(info.downloadFolder) / downloadFileName(file);
}

fs::path signatureFilePath(const fs::path& finalPath) { return fs::path(finalPath.string() + ".sig"); }

// sink.received is the caller's variable, so after a throw or an early end downloadUpdate still
// sees how far the file got. A body that ends early without a read error returns normally; the
// caller notices by comparing received with the size.
void readResponseToFile(HttpExchange& exchange, DownloadSink& sink, const std::atomic<bool>& cancel) {
    std::string piece;
    for (;;) {
        if (cancel.load()) throw std::runtime_error("canceled");
        if (!exchange.stream->read(piece)) break;
        // Tested before the write, so the file does not grow past the manifest size: with size 100
        // and 90 received, a piece of 20 throws and the file stays at 90.
        if (sink.received + piece.size() > sink.file.size)
            throw std::runtime_error("the server sent more bytes than the manifest size");
        if (!writeAll(sink.fd, piece.data(), piece.size()))
            throw std::runtime_error("cannot write the download (disk full?)");
        sink.received += piece.size();
        // The strict comparison makes a report due from 1048576 new bytes on; the second test adds
        // one for the last byte, which a file ending between two steps would otherwise miss.
        if (sink.progress && (sink.received - sink.lastReported > kReportStep || sink.received == sink.file.size)) {
            sink.lastReported = sink.received;
            sink.progress(Progress{sink.received, sink.file.size});
        }
        // This comes last because the callback may take the string's contents, and its size is
        // needed above.
        if (sink.written) sink.written(std::move(piece));
    }
    // A false read means either the end of the body or a failure; the error number tells them
    // apart.
    const int failure = exchange.stream->response().errorNumber;
    if (failure != 0) throw HostUnavailable(describeHttpFailure("HTTP read", failure));
}

fs::path findVerifiedDownload(const InstallInfo& info, const ManifestFile& file) {
    if (info.downloadFolder.empty()) return {};
    const fs::path path = downloadFilePath(info, file);
    std::error_code ec;
    // symlink_status looks at the name itself, so a link whose target is gone still counts as
    // present and is put through verification.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) return {};
    try {
        verifyDownload(path, file, signatureFilePath(path));
        return path;
    } catch (const std::exception&) {
        fs::remove(path, ec);
        return {};
    }
}

fs::path downloadUpdate(const InstallInfo& info, const UpdateSettings& settings, const ManifestFile& file,
                        const ProgressFunction& progress, const std::atomic<bool>& cancel) {
    if (info.downloadFolder.empty()) throw std::runtime_error("the update download folder is not set");
    const fs::path folder(info.downloadFolder);
    std::error_code ec;
    fs::create_directories(folder, ec);

    // This comes before the host check, so a copy that verifies is returned whatever the entry's
    // URL is.
    if (fs::path cached = findVerifiedDownload(info, file); !cached.empty()) {
        writeUpdateLog("download cached " + cached.string());
        return cached;
    }
    if (!isOnAllowedUpdateHost(file.url)) {
        writeUpdateLog("download refused: " + file.url + " is not on an update host");
        throw std::runtime_error("the update file is not on an allowed update server");
    }
    const std::string partialName = partialDownloadName(file.sha256);
    const std::string finalName = downloadFileName(file);
    const fs::path partialPath = folder / partialName;
    const fs::path finalPath = folder / finalName;
    const fs::path signaturePath = signatureFilePath(finalPath);
    sweepDownloadFolder(folder, {partialName, finalName, signaturePath.filename().string()});

    // Declared outside the loop so that the lock and the digest state last across attempts.
    // openPartial is called outside the try, so a lock held elsewhere ends the download instead of
    // using up attempts.
    os_lock::HeldFile partial;
    DownloadDigest digest;
    bool complete = false;
    bool signatureFetched = false;
    std::string lastFailure;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        if (cancel.load()) throw std::runtime_error("canceled");
        if (attempt >= 2) {
            // Attempts 2, 3 and 4 wait 2, 4 and 6 seconds.
            process_clock::sleep(std::chrono::seconds(2 * (attempt - 1)));
            // A cancel that came during the pause ends it here, before another request.
            if (cancel.load()) throw std::runtime_error("canceled");
        }
        // Held from the first attempt until the file is verified and renamed, so no other
        // running copy can write it in between.
        if (!partial.valid()) partial = openPartial(partialPath);
        const int fd = partial.fd();
        // Read again in every attempt, since the file's length is the record of how far the last
        // one got: a break at 3000000 of 5000000 bytes makes the next request start at 3000000.
        std::uint64_t received = fileSize(fd);
        try {
            if (received > file.size) {
                truncateToZero(fd);
                received = 0;
            }
            // A full-length partial needs no request. This is also how an attempt that follows a
            // failed signature fetch asks for the signature alone.
            complete = received == file.size;
            if (!complete) {
                const std::unique_ptr<HttpExchange> exchange = openUpdateRequest(file.url, settings.proxy, received, false);
                // Status 200 means the body starts at byte 0, so appending it to the old bytes
                // would give a corrupt file.
                if (exchange->status == 200 && received > 0) {
                    writeUpdateLog("download: server ignored the range request, restarting");
                    truncateToZero(fd);
                    received = 0;
                }
                if (exchange->status == 416) {
                    // The throw is caught below, and the emptied file makes the next attempt ask
                    // from byte 0.
                    truncateToZero(fd);
                    throw std::runtime_error("HTTP 416 (range not satisfiable); restarting the download");
                }
                if (exchange->status != 200 && exchange->status != 206)
                    throw std::runtime_error("HTTP " + std::to_string(exchange->status) + " for " + file.url);
                if (received > 0)
                    writeUpdateLog("download resume at " + std::to_string(received) + " of " + std::to_string(file.size) +
                                   " bytes");
                // Opening leaves the offset at 0 and truncating does not move it, so it is set to
                // the resume point here; otherwise a resumed body would overwrite the start of the
                // file.
                if (::lseek(fd, static_cast<off_t>(received), SEEK_SET) < 0)
                    throw std::runtime_error("cannot write the download (disk full?)");
                digest.cover(fd, received);
                // Starting at 0 even on a resume makes the first piece report at once when more
                // than kReportStep bytes are already there.
                std::uint64_t lastReported = 0;
                DownloadSink sink{received, file, fd, progress, lastReported,
                                  [&digest](std::string&& piece) { digest.add(std::move(piece)); }};
                readResponseToFile(*exchange, sink, cancel);
                complete = received == file.size;
            }
            if (complete && file.authenticode && !signatureFetched) {
                fetchSignature(file.url, settings.proxy, signaturePath, cancel);
                signatureFetched = true;
            }
        } catch (const std::exception& error) {
            // A failed signature fetch arrives here with complete already true; on the last
            // attempt that would let the loop end as a success.
            complete = false;
            lastFailure = error.what();
            // An error raised while a cancel is pending is reported as the cancel and not retried.
            if (cancel.load()) throw std::runtime_error("canceled");
            writeUpdateLog("download attempt " + std::to_string(attempt) + " failed: " + lastFailure);
            continue;
        }
        if (complete) break;
        lastFailure = "connection closed at " + std::to_string(received) + " of " + std::to_string(file.size) + " bytes";
        writeUpdateLog(lastFailure);
    }
    if (!complete) throw std::runtime_error("download failed: " + lastFailure);

    try {
        // Needed when the partial was already complete, because then no body has passed through
        // the sink.
        digest.cover(partial.fd(), file.size);
        verifyDownloadDigest(partialPath, file, digest.finishHex(), signaturePath);
    } catch (const std::exception&) {
        // A full-length partial that fails would skip the request in the next call and fail again,
        // so both files go.
        fs::remove(partialPath, ec);
        fs::remove(signaturePath, ec);
        throw;
    }
    fs::remove(finalPath, ec);
    // rename sets ec anew, so a failed remove above does not count by itself.
    fs::rename(partialPath, finalPath, ec);
    if (ec) throw fs::filesystem_error("rename", partialPath, finalPath, ec);
    // Runnable only now, under its final name.
    ::fchmod(partial.fd(), 0700);
    partial.release();
    if (progress) progress(Progress{file.size, file.size});
    writeUpdateLog("download verified " + finalPath.string() + " sha256=" + file.sha256);
    return finalPath;
}

}  // namespace halcyte_update
