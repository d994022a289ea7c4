// The progressive poll on the UI thread: the pending batch is applied within an upload
// budget, and every 250 ms the markers, the background read and the status are checked.

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "scene/progressive_loader.h"
#include "scene/progressive_status.h"

namespace progressive {

namespace {

constexpr auto kCheckInterval = std::chrono::milliseconds(250);
// Counted from the check that collects a batch with changes. A batch without changes leaves the
// next read time alone, so reading resumes at the next check.
constexpr auto kChangedReadInterval = std::chrono::seconds(2);
constexpr std::uint64_t kDefaultUploadMb = 16;
// The variable is read into a 16-byte buffer: a longer value does not fit and reads as no digits.
constexpr std::size_t kUploadValueLimit = 15;

double msBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// An empty path and a failed lookup both count as missing, so the poll simply tries again at a
// later check.
bool fileExists(const std::filesystem::path& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec);
}

long long roundedMs(double ms) { return static_cast<long long>(std::floor(ms + 0.5)); }

// Runs on the detached thread. The shared pointer keeps the streams alive even if the loader is
// reset meanwhile, and an exception travels through the promise to the UI thread, where get()
// rethrows it.
void readInBackground(std::promise<Batch> promise, std::shared_ptr<Streams> streams) {
    try {
        promise.set_value(streams->readNext());
    } catch (...) {
        promise.set_exception(std::current_exception());
    }
}

}  // namespace

// Unset or empty gives 16 MiB (16,777,216 bytes), and "32abc" gives 32 MiB. Zero, a negative
// number or text without digits gives no value, which means no limit.
std::optional<std::uint64_t> uploadBudgetFromText(const std::optional<std::string>& value) {
    if (!value || value->empty()) return kDefaultUploadMb << 20;
    // Leading blanks and a sign, then digits up to the first other character; a value that
    // does not fit a 32-bit integer saturates.
    long long mb = 0;
    // A longer value skips the parsing and leaves mb at 0, so it ends as no limit. Inside, the
    // clamp after each digit keeps the product far from overflowing 64 bits.
    if (value->size() <= kUploadValueLimit) {
        std::size_t i = 0;
        while (i < value->size() && ((*value)[i] == ' ' || (*value)[i] == '\t')) ++i;
        bool negative = false;
        if (i < value->size() && ((*value)[i] == '+' || (*value)[i] == '-')) negative = (*value)[i++] == '-';
        for (; i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9'; ++i)
            mb = std::min<long long>(mb * 10 + ((*value)[i] - '0'), std::numeric_limits<std::int32_t>::max());
        if (negative) mb = -mb;
    }
    if (mb <= 0) return std::nullopt;
    // Computed in 64 bits: the largest 32-bit value is 2^51 bytes, far inside the range.
    return static_cast<std::uint64_t>(mb) << 20;
}

std::optional<std::uint64_t> uploadBudgetBytes() {
    return uploadBudgetFromText(switches::text("HALCYTE_PROGRESSIVE_UPLOAD_MB"));
}

// Resumable upload: patchIndex and patchOffset mark the next face to send, so a batch larger than
// the budget continues here on the next poll. Requires a pending batch, and drops it once all
// patches are applied or one throws.
void Loader::applyPendingPatches(PatchTarget& target, Report& report) {
    // 1.
    const Clock::time_point start = now();
    try {
        const std::optional<std::uint64_t> limit = uploadBudgetBytes();
        std::uint64_t budget = limit.value_or(std::numeric_limits<std::uint64_t>::max());
        // 2. Slot updates cost nothing; face data counts its bytes against the budget.
        std::vector<Patch>& patches = pending->patches;
        while (patchIndex < patches.size()) {
            const Patch& p = patches[patchIndex];
            if (!p.slotUpdates.empty()) {
                target.updateEmission(p.slotUpdates);
                ++patchIndex;
                patchOffset = 0;
                continue;
            }
            // Colours, records and normals together make 4 + 16 + 12 = 32 bytes per face.
            const std::uint64_t bytesPerFace =
                (p.colours.empty() ? 0 : 4) + (p.records.empty() ? 0 : 16) + (p.normals.empty() ? 0 : 12);
            if (bytesPerFace == 0 || patchOffset >= p.count) {
                ++patchIndex;
                patchOffset = 0;
                continue;
            }
            // Tested only before face data, so slot updates that follow a spent budget still go
            // out in this step, up to the next face patch.
            if (budget == 0) break;
            // At least one face is sent even when the budget is below one face's bytes, so each
            // step makes progress. At 32 bytes per face, 16 MiB covers 524,288 faces.
            const std::uint64_t m = std::min(std::max<std::uint64_t>(1, budget / bytesPerFace), p.count - patchOffset);
            target.updateFaces(p.first + patchOffset, m, p.colours.empty() ? nullptr : p.colours.data() + patchOffset,
                               p.records.empty() ? nullptr : p.records.data() + 4 * patchOffset,
                               p.normals.empty() ? nullptr : p.normals.data() + 3 * patchOffset);
            patchOffset += m;
            // Clamped because that minimum of one face may cost more than what is left, and the
            // unsigned budget would wrap around.
            budget -= std::min(m * bytesPerFace, budget);
            if (patchOffset >= p.count) {
                ++patchIndex;
                patchOffset = 0;
            }
        }
        // 3.
        const double stepMs = msBetween(start, now());
        uploadMs += stepMs;
        maxStepMs = std::max(maxStepMs, stepMs);
        ++steps;
        // 4.
        if (patchIndex < patches.size()) return;
        // 5.
        if (pending->changed) {
            // The maximum keeps the reported count from going down when a later batch has read
            // fewer faces.
            facesApplied = std::max(facesApplied, pending->facesRead);
            report.patched = pending->patched;
            log_stream::Line("PROGRESSIVE FACES")
                .field("applied", facesApplied)
                .field("patched", report.patched)
                .field("read_ms", roundedMs(pending->readMs))
                .field("upload_ms", roundedMs(uploadMs))
                .field("steps", steps)
                .field("max_step_ms", roundedMs(maxStepMs))
                .field("span_ms", roundedMs(msBetween(spanStart, now())))
                .write();
        }
        pending.reset();
    } catch (const std::exception& e) {
        // 6.
        log_stream::Line("PROGRESSIVE FACES failed:").raw(" " + log_stream::escapeValue(e.what())).write();
        // A failed patch ends progressive loading for good: with attached false, later polls
        // return an empty report.
        pending.reset();
        attached = false;
    }
}

// Patches advance on every call, while markers, reads and status wait for the check interval;
// calls in between repeat the cached status. The time is taken once, so all deadlines of one poll
// share the same instant.
Report Loader::poll(PatchTarget& target) {
    const Clock::time_point t = now();
    // 1.
    Report report;
    if (!attached) return report;
    // 2.
    if (pending && !finalSeen && !finished) {
        applyPendingPatches(target, report);
        if (!attached) return report;
    }
    // 3.
    if (t < nextStatusCheck) {
        report.statusText = cachedText;
        report.progress = cachedProgress;
        return report;
    }
    // 4.
    nextStatusCheck = t + kCheckInterval;
    if (!finalSeen) {
        // a. The final scene.
        if (fileExists(resultMarker) && fileExists(finalProject)) {
            // Set once, so the final project appears in a single report. From then on no patches
            // are applied, no reads start, and the status text stays empty.
            finalSeen = true;
            report.finalProject = finalProject;
            log_stream::Line("PROGRESSIVE RESULT").field("faces_applied", facesApplied).field("blends", target.blendCount()).write();
        }
        // b. The early scene.
        if (!finalSeen && !earlyKind && !earlyReported && !earlyProject.empty() && fileExists(earlyReadyMarker) &&
            fileExists(earlyProject)) {
            earlyReported = true;
            report.earlyProject = earlyProject;
            log_stream::Line("PROGRESSIVE EARLY READY").field("faces_applied", facesApplied).write();
        }
        // c.
        if (!finalSeen && !finished) {
            try {
                // Collect a finished read and start applying it.
                if (!pending && pendingRead.valid() &&
                    pendingRead.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                    // get() leaves the future invalid, which is what permits the next read to
                    // start later. It also rethrows an error of the background read into the
                    // handler below.
                    pending = pendingRead.get();
                    // The cursor and timings belong to one batch and must restart before its first
                    // patch is applied.
                    patchIndex = patchOffset = 0;
                    uploadMs = maxStepMs = 0;
                    steps = 0;
                    spanStart = t;
                    if (pending->changed) nextRead = t + kChangedReadInterval;
                    applyPendingPatches(target, report);
                    if (!attached) return report;
                }
                // Start the next read.
                if (!earlyKind && streams && !pending && !pendingRead.valid() && t >= nextRead) {
                    // A read starts only when none is running and no batch waits for upload, so
                    // the unlocked streams are used by one thread at a time. The future has to be
                    // taken before the promise moves into the thread.
                    std::promise<Batch> promise;
                    pendingRead = promise.get_future();
                    std::thread(readInBackground, std::move(promise), streams).detach();
                }
            } catch (const std::exception& e) {
                log_stream::Line("PROGRESSIVE FACES failed:").raw(" " + log_stream::escapeValue(e.what())).write();
                attached = false;
                // A future obtained from a promise does not block when dropped, so the UI thread
                // does not wait here for a running read.
                pendingRead = {};
            }
            // Status.
            const StatusCheck status = composeProgressiveStatus(statusFile, folder, session, earlyKind);
            if (status.failed) {
                report.failureText = status.failureText;
                // Stops patches, reads and status checks, but not the watch for the final scene:
                // later checks still test its marker and can report it.
                finished = true;
                cachedText.clear();
                cachedProgress = -1;
                return report;
            }
            report.statusText = cachedText = status.statusText;
            report.progress = cachedProgress = status.progress;
            return report;
        }
    }
    // 5.
    cachedText.clear();
    cachedProgress = -1;
    return report;
}

}  // namespace progressive
