#pragma once
// Bringing a manifest's installer into the download folder: a partial file named after the
// digest, resumed with a range request, retried with growing pauses, held with an exclusive
// lock against a second running copy, and renamed to the final name only once verified.
// The download thread reports to the UI only by posted messages.

#include "platform/wl/wl_types.h"
#include "services/update/install_info.h"
#include "services/update/update_manifest.h"
#include "services/update/update_settings.h"
#include "services/update/update_transport.h"
#include "services/update/update_worker.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace halcyte_update {

// What the progress function is given: bytes so far and the manifest size.
struct Progress {
    std::uint64_t received = 0;
    std::uint64_t total = 0;
};
using ProgressFunction = std::function<void(const Progress&)>;

// The final file's name: the first 16 characters of the digest, "-" and the entry's name.
std::string downloadFileName(const ManifestFile& file);

// The final file of `file` in the download folder, and the signature kept beside it
// (final path + ".sig") when the entry asks for a signature.
std::filesystem::path downloadFilePath(const InstallInfo& info, const ManifestFile& file);
std::filesystem::path signatureFilePath(const std::filesystem::path& finalPath);

// Downloads and verifies `file`; returns the verified final file (mode 0700). Throws a
// std::exception whose text says why: "canceled", the in-use sentence, "download failed: "
// + the last attempt's text, or the failed check's text.
std::filesystem::path downloadUpdate(const InstallInfo& info, const UpdateSettings& settings, const ManifestFile& file,
                                     const ProgressFunction& progress, const std::atomic<bool>& cancel);

// The final file when it exists and passes verifyDownload; a file that fails is deleted and
// an empty path returned. No network request.
std::filesystem::path findVerifiedDownload(const InstallInfo& info, const ManifestFile& file);

// What the body reader writes through.
struct DownloadSink {
    std::uint64_t& received;
    const ManifestFile& file;
    int fd;  // open for writing, positioned at `received`
    const ProgressFunction& progress;
    std::uint64_t& lastReported;
    // When set, takes each piece once it is written.
    std::function<void(std::string&& piece)> written;
};

// Copies the response body into the sink's file in pieces of at most 64 KiB. Throws
// "canceled", "the server sent more bytes than the manifest size" (the overflowing piece is
// not written), "cannot write the download (disk full?)", or HostUnavailable for a failed read.
void readResponseToFile(HttpExchange& exchange, DownloadSink& sink, const std::atomic<bool>& cancel);

// Posted to the worker's window: progress (no parameters; the counts are in the Worker) at
// most every 200 ms, and the end of a download with lParam a heap DownloadOutcome that the
// window then owns.
inline constexpr std::uint32_t kDownloadProgressMessage = wl::WM_APP + 0x52;
inline constexpr std::uint32_t kDownloadDoneMessage = wl::WM_APP + 0x53;
inline constexpr std::uint64_t kProgressPostIntervalMs = 200;

struct DownloadOutcome {
    bool ok = false;
    std::string path;  // the verified final file
    std::string error;
    std::string version;
};

struct DownloadJob {
    std::shared_ptr<halcyte_update_ui::Worker> worker;
    InstallInfo info;
    UpdateSettings settings;
    ManifestFile file;
    std::string version;
};

// The progress function of a download thread: stores the counts in the worker and posts
// kDownloadProgressMessage when 200 ms have passed on the process clock since the last post.
ProgressFunction workerProgress(std::shared_ptr<halcyte_update_ui::Worker> worker);

// The body of the download thread: runs downloadUpdate and posts one DownloadOutcome.
void runDownloadWorker(std::unique_ptr<DownloadJob> job);

// How many outcomes the download thread freed because no window took them.
std::uint64_t unpostedDownloadOutcomes();

}  // namespace halcyte_update
