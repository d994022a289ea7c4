/*
 * Opens a scene document on a worker thread and returns the project path inside its unpacked copy,
 * while the calling thread waits and reports the outcome. When the cache was reused, a detached
 * thread then checks the copy and leaves its result in a shared, mutex-guarded list. A repeating
 * timer drains that list through pollCachedCopyVerifications and stops itself once no check is
 * running. Failures pass through packageErrorText before the user sees them.
 */
#include "ui/documents/scene_extraction.h"

#include "app/process/log_stream.h"
#include "package/package_error.h"
#include "platform/wl/message_queue.h"
#include "storage/document_files.h"
#include "storage/package_verification.h"
#include "ui/documents/document_services.h"
#include "ui/documents/progress_job.h"
#include "ui/render/progress_dialog.h"

#include <mutex>
#include <thread>
#include <vector>

namespace pui {
namespace fs = std::filesystem;
namespace {

constexpr std::uintptr_t kVerificationTimer = 31240;
constexpr std::uint32_t kVerificationTickMs = 1000;
// 25 steps of 10 ms: an open that ends within about 250 ms never shows the progress dialog.
constexpr int kShortWaitSteps = 25;
constexpr auto kShortWaitStep = std::chrono::milliseconds(10);

// One check moves through three states: result empty (running), result set (finished), reported
// set (logged and shown).
struct Verification {
    std::string file;
    std::string result;  // empty while the check runs
    bool reported = false;
};

// Guards the list and g_timerRunning together, so that starting a check and stopping the timer
// cannot cross.
std::mutex g_verifyMutex;
std::vector<Verification> g_verifications;
bool g_timerRunning = false;

void statusMessage(const std::string& text) {
    if (documents::documentHooks().statusMessage) documents::documentHooks().statusMessage(text);
}

void verificationTimer(wl::WindowHandle, std::uint32_t, std::uintptr_t, std::uint32_t) { pollCachedCopyVerifications(); }

// The full size by the manifest, logged beside the bytes actually unpacked.
std::uint64_t listedBytes(const k4pkg::PackageManifest& manifest) {
    std::uint64_t sum = 0;
    for (const k4pkg::PackageEntry& item : manifest.files) sum += item.bytes;
    return sum;
}

}  // namespace

void startCachedCopyVerification(const fs::path& document, const k4pkg::OpenedPackage& package) {
    std::size_t slot = 0;
    {
        std::lock_guard<std::mutex> lock(g_verifyMutex);
        // The thread gets an index, not a pointer, because a later push_back may move the
        // elements.
        slot = g_verifications.size();
        g_verifications.push_back({document.string(), {}, false});
        if (!g_timerRunning) {
            g_timerRunning = true;
            wl::setTimer(0, kVerificationTimer, kVerificationTickMs, verificationTimer);
        }
    }
    // The package is captured by value, as the detached thread can outlive the caller's object.
    // The check itself runs without the lock; only storing the result takes it.
    std::thread([slot, package]() {
        std::string result;
        try {
            result = storage::verifyPackageFiles(package);
        } catch (const std::exception& e) {
            result = e.what();
        }
        std::lock_guard<std::mutex> lock(g_verifyMutex);
        // An empty result from the check means success, but in the list empty means running, so it
        // is stored as "ok". Left empty, the slot would stay pending and the timer would never
        // stop.
        g_verifications[slot].result = result.empty() ? "ok" : result;
    }).detach();
}

// Finished checks are copied out under the lock and reported after it is released, so logging and
// the status hook do not hold up the workers or meet a locked mutex if they come back here.
bool pollCachedCopyVerifications() {
    std::vector<Verification> finished;
    bool pending = false;
    {
        std::lock_guard<std::mutex> lock(g_verifyMutex);
        for (Verification& v : g_verifications) {
            if (v.result.empty()) {
                pending = true;
            } else if (!v.reported) {
                // The entry may have to stay in the list while another check runs. If A ends
                // before B, one pass reports A and returns true; the pass after B ends reports
                // only B, then clears the list.
                v.reported = true;
                finished.push_back(v);
            }
        }
        // The slots are indices the running checks write to: cleared only when none runs.
        if (!pending) {
            g_verifications.clear();
            if (g_timerRunning) wl::killTimer(0, kVerificationTimer);
            g_timerRunning = false;
        }
    }
    for (const Verification& v : finished) {
        if (v.result == "ok") {
            log_stream::Line("HALCYTE VERIFY ok").text("file", v.file).write();
            continue;
        }
        log_stream::Line("HALCYTE VERIFY failed").raw(" " + log_stream::escapeValue(v.result)).text("file", v.file).write();
        statusMessage("Warning: the cached copy of " + fs::path(v.file).filename().string() + " is damaged (" + v.result +
                      "). Open the file again to refresh it.");
    }
    return pending;
}

int pendingCachedCopyVerifications() {
    std::lock_guard<std::mutex> lock(g_verifyMutex);
    int n = 0;
    for (const Verification& v : g_verifications) n += v.reported ? 0 : 1;
    return n;
}

std::optional<fs::path> extractScene(const fs::path& document, wl::WindowHandle owner) {
    ProgressJob job;
    job.setStatus("Checking the file");
    std::optional<k4pkg::OpenedPackage> opened;
    std::exception_ptr failure;
    // The worker uses this function's locals by reference, so it must be joined before they go.
    // `opened` and `failure` are read only after the join.
    std::thread worker([&]() {
        try {
            auto progress = [&](std::uint64_t done, std::uint64_t total) {
                // Cancelling works by throwing out of openSceneDocument at its next progress call.
                // A cancel that comes after the last such call has no effect, and the open
                // succeeds.
                if (job.cancelled) throw k4pkg::PackageError(k4pkg::ErrorCode::Io, "Cancelled");
                // 50 of 200 bytes gives 0.25; a total of 0 gives -1.0 instead of a division by
                // zero.
                job.progress = total == 0 ? -1.0 : static_cast<double>(done) / static_cast<double>(total);
            };
            auto status = [&](const std::string& text) { job.setStatus(text); };
            opened = storage::openSceneDocument(document, progress, status);
        } catch (...) {
            failure = std::current_exception();
        }
        // Set on success and on failure alike, since the wait below depends on it.
        job.done = true;
    });
    for (int i = 0; i < kShortWaitSteps && !job.done; ++i) std::this_thread::sleep_for(kShortWaitStep);
    if (!job.done) {
        progress_dialog::runProgressDialog(
            owner, "Open", document.filename().string(),
            "The scene is copied once into the Halcyte file cache; later opens of the same file take a moment.", job, false);
    }
    worker.join();
    const std::uint64_t ms = ProgressJob::nowMs() - job.startTick;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            // The flag decides, not the exception: any error that arrives after the user cancelled
            // is logged and shown as a cancel, without an error box.
            const bool cancelled = job.cancelled.load();
            log_stream::Line(cancelled ? "HALCYTE OPEN SCENE cancelled" : "HALCYTE OPEN SCENE failed")
                .text("file", document.string())
                .text("error", e.what())
                .write();
            if (cancelled) {
                // Without an owner window a cancel is only logged; a real failure still goes to
                // reportError, with owner 0.
                if (owner) statusMessage("Opening the file was canceled.");
                return std::nullopt;
            }
            const documents::DocumentHooks& hooks = documents::documentHooks();
            if (hooks.reportError)
                hooks.reportError(owner, documents::packageErrorText(e), "Open", document.filename().string(), false);
            return std::nullopt;
        }
    }
    log_stream::Line("HALCYTE OPEN SCENE ok")
        .text("file", document.string())
        .field("cache_hit", opened->reusedCache ? 1 : 0)
        .field("bytes", listedBytes(opened->manifest))
        .field("extracted", opened->unpackedBytes)
        .field("ms", ms)
        .text("root", opened->folder.string())
        .write();
    // Done after the open has been logged, and without waiting: the caller gets the path while the
    // check is still running.
    if (opened->reusedCache) startCachedCopyVerification(document, *opened);
    return opened->folder / opened->manifest.project;
}

}  // namespace pui

namespace documents {

// An error that is not a PackageError, or whose code has no case here, such as Io, gives its own
// message alone. Otherwise the sentence comes first, then a blank line and the message.
std::string packageErrorText(const std::exception& error) {
    const auto* package = dynamic_cast<const k4pkg::PackageError*>(&error);
    std::string before;
    if (package) {
        switch (package->code()) {
            case k4pkg::ErrorCode::NotAPackage: before = "This is not a Halcyte file.\n\n"; break;
            case k4pkg::ErrorCode::UnsupportedVersion:
                before = "This file was saved by a newer Halcyte. Update Halcyte to open it.\n\n";
                break;
            case k4pkg::ErrorCode::DiskFull: before = "Not enough disk space.\n\n"; break;
            case k4pkg::ErrorCode::BadManifest:
            case k4pkg::ErrorCode::MissingFile:
            case k4pkg::ErrorCode::CorruptFile:
                before = "The file is damaged or incomplete (it does not match its checksums). Use the previous version "
                         "(<name>.halcyte.bak) if there is one.\n\n";
                break;
            default: break;
        }
    }
    return before + error.what();
}

}  // namespace documents
