/*
 * Runs one render job at a time in a batch renderer process and follows its output to the end.
 * startRenderJob writes a copy of the project and its side files, then hands the arguments to the
 * long-lived queue server or starts a child for this job alone. commonStart puts the job into the
 * shared activeRenderChild slot and starts the polling; each poll reads the pipe, looks for an end
 * or a stall, and gives the outcome to finishChild. The server's record in queueServer() outlasts
 * single jobs, so stopQueueServer is what ends it.
 */
#include "ui/queue/render_job_child.h"

#include "app/process/executable_path.h"
#include "app/process/log_stream.h"
#include "platform/os/child_process.h"
#include "platform/os/process_identity.h"
#include "storage/process_temp_folder.h"
#include "storage/project_file.h"
#include "storage/user_folders.h"
#include "ui/queue/queue_pump.h"
#include "ui/queue/render_job_arguments.h"
#include "ui/queue/render_job_files.h"
#include "ui/queue/render_job_finish.h"
#include "ui/queue/render_job_host.h"
#include "ui/queue/render_workspace.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace render_queue {
namespace {

namespace fs = std::filesystem;

// How long a child has after SIGTERM before its process group is killed.
constexpr int kTermGraceMs = 2000;

// Empty means that the running executable itself serves as the batch renderer.
fs::path g_program;

// Used for cleanup, so a file that is missing or cannot be removed is passed over.
void removeFile(const fs::path& file) {
    std::error_code ignored;
    if (!file.empty()) fs::remove(file, ignored);
}

fs::path programFile() { return g_program.empty() ? executableFile() : g_program; }

// The job's copy of the project: the job's own camera, lighting and overrides; no queue,
// thumbnails or timeline; no size of its own (the arguments give it).
StudioProject jobProject(StudioProject project, const RenderJobSpec& spec) {
    // Only the parts the job carries replace the project's; an unset one keeps the value of the
    // project passed in. The parameter is a copy, so the caller's project stays as it is.
    if (spec.camera) project.camera = *spec.camera;
    if (spec.lighting) project.lighting = *spec.lighting;
    if (spec.hiddenObjects) project.hiddenObjects = *spec.hiddenObjects;
    if (spec.materialOverrides) project.materials = *spec.materialOverrides;
    if (spec.lightOverrides) project.lightOverrides = *spec.lightOverrides;
    if (spec.transformOverrides) project.transforms = *spec.transformOverrides;
    project.renderQueue.clear();
    for (CameraBookmark& camera : project.cameras) camera.thumbnailPng.clear();
    project.animation = AnimationTimeline{};
    project.outputWidth = project.outputHeight = 0;
    return project;
}

// HALCYTE_QUEUE_SERVER=0 (or any value that begins with "0") sends queue jobs to direct children.
bool queueServerAllowed() {
    const char* value = std::getenv("HALCYTE_QUEUE_SERVER");
    // An unset or empty variable allows the server, as an empty value's first character is the
    // closing zero byte.
    return !(value && value[0] == '0');
}

// HALCYTE_RENDER_STALL_SECONDS: unset 900; its leading digits otherwise; 0 turns the watch off.
std::uint64_t stallLimitSeconds() {
    const char* value = std::getenv("HALCYTE_RENDER_STALL_SECONDS");
    if (!value) return 900;
    // The factor is 0 unless the value begins with a digit. It is there because strtoull also
    // takes blanks and a sign: "-5" would wrap to a huge number, but gives 0 here. "120s" gives
    // 120 and "abc" gives 0.
    return std::strtoull(value, nullptr, 10) * (value[0] >= '0' && value[0] <= '9');
}

// The log is optional: any failure leaves the path empty and the stream null, and the render goes
// on without it. The first line written is the full command line.
void openJobLog(RenderJobChild& job) {
    try {
        const fs::path folder = storage::logsFolder();
        std::error_code ignored;
        fs::create_directories(folder, ignored);
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        job.logFile = createJobLogFile(folder, local, os_process::millisecondsSinceBoot());
        auto log = std::make_shared<std::ofstream>(job.logFile, std::ios::binary | std::ios::trunc);
        if (!*log) {
            job.logFile.clear();
            return;
        }
        *log << job.argumentLine << '\n';
        log->flush();
        job.log = std::move(log);
    } catch (const std::exception&) {
        job.logFile.clear();
        job.log.reset();
    }
}

// The live edits since the scene opened, for the child to apply on top of the project copy.
void writeLiveSnapshot(RenderJobChild& job) {
    const RenderJobHost& host = renderJobHost();
    const std::string text = host.liveSnapshotText ? host.liveSnapshotText() : std::string();
    // No text, or an empty JSON object, means there is nothing to apply; the file is not written
    // and the renderer gets no "--live-snapshot".
    if (text.empty() || text == "{}") return;
    const fs::path path = jobSiblingFile(job.jobFile, ".live.json");
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << text;
        // Closed before the test, because a write error may show only when the buffer is flushed.
        file.close();
        if (!file) {
            removeFile(path);
            return;
        }
    }
    ::chmod(path.c_str(), 0600);
    // Set only after a complete write, so a partial file is never named to the renderer.
    job.liveSnapshotFile = path;
}

// Returns false when no server can take the job, and startRenderJob then starts a direct child
// instead.
bool sendToQueueServer(const fs::path& program, const std::vector<std::string>& arguments) {
    QueueServer& server = queueServer();
    if (server.running && os_process::pollExit(server.pid, true)) {
        // A reaped pid may be given to another process, so it is cleared before stopQueueServer,
        // which neither waits for nor kills a pid that is not positive.
        server.pid = -1;  // reaped already
        stopQueueServer(true);
    }
    if (!server.running && !startQueueServer(program)) return false;
    if (!os_process::writeInput(server.inputFd, argumentLine(arguments) + "\n")) {
        stopQueueServer(true);
        return false;
    }
    ++server.jobLines;
    return true;
}

void commonStart(RenderJobChild&& job, const std::string& logLine) {
    // Both ticks start equal, so a renderer that never prints anything is still caught by the
    // stall watch.
    job.startTick = job.lastOutputTick = os_process::millisecondsSinceBoot();
    const RenderJobHost& host = renderJobHost();
    if (host.pauseViewport) job.viewportWasPaused = host.pauseViewport(true);
    // The slot is filled before the polling starts, since a poll that finds it empty stops the
    // polling. The parameter is moved from here on and must not be read again.
    activeRenderChild() = std::move(job);
    RenderQueueRunState& run = renderRunState();
    run.backgroundChild = true;
    run.childProgress = 0;
    setBackgroundRenderStop(stopBackgroundRender);
    startRenderJobPolling([](wl::WindowHandle, std::uint32_t, std::uintptr_t, std::uint32_t) { pollRenderJob(); });
    log_stream::writeLine(logLine);
}

void readPipe(RenderJobChild& job) {
    std::string bytes;
    os_process::readAvailable(job.outputFd, bytes);
    // Without new bytes the last output tick stays, which is how silence adds up for the stall
    // watch.
    if (bytes.empty()) return;
    job.lastOutputTick = os_process::millisecondsSinceBoot();
    // The unfinished line is taken out and the member emptied, because the callback below puts
    // lines of the next job into that member while the split runs.
    std::string pending = std::move(job.pending);
    job.pending.clear();
    bool ended = false;
    splitOutputLines(pending, bytes, [&](std::string_view line) {
        // The server's end line ends this job's reading: what follows is the next job's.
        if (ended) {
            job.pending.append(line).append("\n");
            return;
        }
        const bool kept = parseRenderJobLine(job.lines, line, job.viaQueueServer);
        // A refused line is dropped from both logs unless it is the server's end line, which goes
        // to the job's log only.
        if (!kept && !job.lines.serverEndCode) return;
        ended = !kept;
        if (job.log && *job.log) *job.log << line << '\n' << std::flush;
        if (kept) log_stream::writeLine("RENDER JOB " + log_stream::escapeValue(line));
    });
    // The unfinished rest goes behind any whole lines set aside above, which keeps the order in
    // which the bytes came.
    job.pending += pending;
    renderRunState().childProgress = renderJobProgress();
}

// Lets a still whose renderer ended badly count as saved when the path it reported is a regular
// file. A sequence never qualifies, so its exit code alone decides.
bool savedOnDisk(const RenderJobChild& job) {
    std::error_code error;
    return !job.isSequence && !job.lines.savedPath.empty() && fs::is_regular_file(job.lines.savedPath, error);
}

std::string hex(int code) {
    // Cast to unsigned so that a negative code prints as its bit pattern: -1 gives "ffffffff", 139
    // gives "8b".
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(code));
    return text;
}

// One poll. The pipe is read first, so a server's end line is seen before the process is tested.
// Each branch that calls finishChild returns at once and does not touch the job again.
void watch() {
    std::optional<RenderJobChild>& slot = activeRenderChild();
    if (!slot) {
        stopRenderJobPolling();
        return;
    }
    RenderJobChild& job = *slot;
    readPipe(job);
    // A server job ends by this line while the process lives on for the next one.
    if (job.viaQueueServer && job.lines.serverEndCode) {
        const int code = *job.lines.serverEndCode;
        if (code != 0) {
            log_stream::writeLine("RENDER JOB EXIT code=" + std::to_string(code) + " saved_on_disk=" +
                                  (savedOnDisk(job) ? "1" : "0") + " (queue server)");
        }
        finishChild(code == 0 || savedOnDisk(job), false, job.lines.lastLine);
        return;
    }
    const std::optional<int> exit = os_process::pollExit(job.pid, !job.viaQueueServer);
    if (!exit) {
        const std::uint64_t limit = stallLimitSeconds();
        const std::uint64_t silentMs = os_process::millisecondsSinceBoot() - job.lastOutputTick;
        // With the limit at 900, silence of 900000 ms is still allowed and 900001 ms ends the job.
        // A limit of 0 turns the test off.
        if (limit > 0 && silentMs > limit * 1000) {
            const std::string seconds = std::to_string(silentMs / 1000);
            log_stream::writeLine("RENDER JOB STALLED seconds=" + seconds + " limit=" + std::to_string(limit));
            if (job.viaQueueServer) {
                stopQueueServer(true);
            } else {
                os_process::killGroup(job.pid);
                os_process::waitExit(job.pid, 5000, true);
            }
            readPipe(job);
            finishChild(false, false,
                        "The renderer stopped responding: no progress for " + seconds +
                            " s, so the job was ended. Render again; if it happens again, use Feedback > Report a problem.");
            return;
        }
        reportJobProgress(job);
        return;
    }
    // Output may have arrived between the first read and the exit, among it the saved path that
    // the next step needs.
    readPipe(job);
    const bool onDisk = savedOnDisk(job);
    if (job.viaQueueServer) {
        log_stream::writeLine("RENDER JOB EXIT code=0x" + hex(*exit) + " saved_on_disk=" + (onDisk ? "1" : "0") +
                              " (queue server ended)");
        queueServer().pid = -1;  // reaped
        stopQueueServer(true);
        // The server ended without an end line for this job, so even exit code 0 proves nothing;
        // only the file on disk counts.
        finishChild(onDisk, false, job.lines.lastLine);
        return;
    }
    if (*exit != 0) {
        log_stream::writeLine("RENDER JOB EXIT code=0x" + hex(*exit) + " saved_on_disk=" + (onDisk ? "1" : "0"));
    }
    finishChild(*exit == 0 || onDisk, false, job.lines.lastLine);
}

}  // namespace

// Throws when a job is already running or when this one cannot be prepared or started; once
// commonStart has run, the polling owns the rest.
void startRenderJob(const StudioProject& project, const RenderQueueEntry& entry, std::uint64_t queueIndex) {
    if (activeRenderChild()) throw std::runtime_error("A render job is already running");
    RenderJobChild job;
    job.queueIndex = queueIndex;
    job.isSequence = !entry.sequencePath.empty();
    job.output = entry.job.output;
    job.spec = entry.job;
    // A negative count becomes 0 here; converted directly, -1 would turn into 4294967295.
    job.lines.samples = static_cast<std::uint32_t>(std::max(0, entry.job.samples));

    const fs::path folder = storage::createProcessTempFolder();
    job.jobFile = createJobProjectFile(folder, static_cast<int>(::getpid()), os_process::millisecondsSinceBoot());
    try {
        storage::writeStudioProjectFile(job.jobFile, jobProject(project, entry.job));
        if (::chmod(job.jobFile.c_str(), 0600) != 0) throw std::runtime_error("Cannot protect the render's project copy");
        RenderJobFiles files;
        files.project = job.jobFile;
        files.sequence = entry.sequencePath;
        if (!job.isSequence) {
            // Only the name is chosen now; requestRenderJobStopAndSave creates the file later. A
            // sequence keeps an empty name and so cannot be stopped this way.
            job.stopFile = files.stopFile = jobSiblingFile(job.jobFile, ".stop");
            writeLiveSnapshot(job);
            files.liveSnapshot = job.liveSnapshotFile;
        }
        const RenderJobHost& host = renderJobHost();
        const std::vector<std::string> arguments =
            renderJobArguments(entry.job, files, host.jobSettings ? host.jobSettings() : RenderJobSettings{});
        const fs::path program = programFile();
        // The server gets the arguments without the program, while a direct child and the log line
        // need the program first.
        std::vector<std::string> argv = arguments;
        argv.insert(argv.begin(), program.string());
        job.argumentLine = argumentLine(argv);
        openJobLog(job);

        // A line break cannot travel in a line: such a job takes a child of its own.
        const bool serverRoute = queueIndex != kNoQueueIndex && renderRunState().queueRunning && queueServerAllowed() &&
                                 fitsOnOneLine(arguments);
        // If the server cannot be started or written to, control falls through to the direct child
        // below with the same files.
        if (serverRoute && sendToQueueServer(program, arguments)) {
            job.viaQueueServer = true;
            job.pid = queueServer().pid;
            job.outputFd = queueServer().outputFd;
            // Built before the move, which takes the argument line away with the job.
            const std::string line = "RENDER JOB START server " + log_stream::escapeValue(job.argumentLine);
            commonStart(std::move(job), line);
            return;
        }
        os_process::SpawnOptions options;
        options.workingFolder = folder;
        const os_process::ChildProcess child = os_process::spawnWithPipe(argv, options);
        if (child.pid <= 0) throw std::runtime_error(child.failure == os_process::SpawnFailure::pipe
                                         ? "Cannot create the render pipe: " + child.error
                                         : "Cannot start the batch renderer " + program.string() + ": " + child.error);
        job.pid = child.pid;
        job.outputFd = child.outputFd;
        const std::string line = "RENDER JOB START pid=" + std::to_string(child.pid) + " " +
                                 log_stream::escapeValue(job.argumentLine);
        commonStart(std::move(job), line);
    } catch (...) {
        // A job that did not start leaves no project copy or snapshot behind; the error goes on
        // unchanged to the caller.
        removeFile(job.jobFile);
        removeFile(job.liveSnapshotFile);
        throw;
    }
}

void startRenderJobChild(const StudioProject& project, const RenderJobSpec& job) {
    RenderQueueEntry entry;
    entry.job = job;
    // Having no queue index keeps the job away from the queue server, even while a queue runs.
    startRenderJob(project, entry, kNoQueueIndex);
}

// Called from the polling callback, so errors are logged and end here instead of passing into the
// event loop. Nothing here stops the polling, and the next poll tries again.
void pollRenderJob() {
    try {
        watch();
    } catch (const std::exception& e) {
        log_stream::writeLine(std::string("RENDER JOB POLL ERROR ") + log_stream::escapeValue(e.what()));
    }
}

void stopBackgroundRender() {
    std::optional<RenderJobChild>& slot = activeRenderChild();
    if (!slot) return;
    if (slot->viaQueueServer) {
        // Canceling a server job ends the whole server; sendToQueueServer starts a new one for the
        // next queue job.
        stopQueueServer(true);
    } else {
        // The batch renderer ends cleanly on SIGTERM and leaves no partial file.
        os_process::signalGroup(slot->pid, SIGTERM);
        if (!os_process::waitExit(slot->pid, kTermGraceMs, true)) {
            os_process::killGroup(slot->pid);
            os_process::waitExit(slot->pid, 5000, true);
        }
    }
    // Reported as not saved and canceled, whatever the process left behind.
    finishChild(false, true, {});
}

StopAndSaveAnswer requestRenderJobStopAndSave() {
    std::optional<RenderJobChild>& slot = activeRenderChild();
    // A second request for the same job also answers Nothing, because the first one set
    // stopRequested.
    if (!slot || slot->isSequence || slot->stopRequested || slot->stopFile.empty()) return StopAndSaveAnswer::Nothing;
    std::ofstream file(slot->stopFile, std::ios::binary | std::ios::trunc);
    file << "stop";
    file.close();
    // stopRequested is still false here, so the user can ask again after a failed write.
    if (!file) return StopAndSaveAnswer::Unreachable;
    slot->stopRequested = true;
    // During a queue run the stop also ends the run after this job; a job outside a run leaves the
    // flag false.
    renderRunState().stopQueueAfterJob = renderRunState().queueRunning;
    log_stream::writeLine("RENDER STOP AND SAVE child");
    return StopAndSaveAnswer::Asked;
}

// Overwrites the shared record without closing an earlier server's pipes, so callers must first
// see that none is running.
bool startQueueServer(const fs::path& program) {
    os_process::SpawnOptions options;
    options.inputPipe = true;
    options.workingFolder = fs::temp_directory_path();
    const os_process::ChildProcess child = os_process::spawnWithPipe({program.string(), "--serve-queue"}, options);
    if (child.pid <= 0) return false;
    QueueServer& server = queueServer();
    server = QueueServer{child.pid, child.inputFd, child.outputFd, 0, true};
    log_stream::writeLine("RENDER QUEUE SERVER started pid=" + std::to_string(child.pid));
    return true;
}

void stopQueueServer(bool kill) {
    QueueServer server = queueServer();
    if (!server.running) return;
    // The record is emptied before the slow part, so a second call finds nothing running; the work
    // goes on with the local copy.
    queueServer() = QueueServer{};
    bool killed = kill;
    // The gentle way sends "quit" and waits up to 3 seconds; a failed write or a timeout leads to
    // the kill below.
    if (!kill && os_process::writeInput(server.inputFd, "quit\n")) {
        if (server.pid > 0 && !os_process::waitExit(server.pid, 3000, true)) killed = true;
    } else {
        killed = true;
    }
    if (killed && server.pid > 0) {
        os_process::killGroup(server.pid);
        os_process::waitExit(server.pid, 5000, true);
    }
    if (server.inputFd >= 0) ::close(server.inputFd);
    if (server.outputFd >= 0) ::close(server.outputFd);
    log_stream::writeLine("RENDER QUEUE SERVER stopped jobs=" + std::to_string(server.jobLines) + (killed ? " killed" : ""));
}

void setRenderChildProgram(const fs::path& program) { g_program = program; }

// Starts the polling again for a job that is still in the slot; false means there is none to
// follow.
bool resumeRenderJobChildPolling() {
    if (!activeRenderChild()) return false;
    startRenderJobPolling([](wl::WindowHandle, std::uint32_t, std::uintptr_t, std::uint32_t) { pollRenderJob(); });
    return true;
}

// For a server job this is the server's pid, shared by the jobs it runs; 0 means no job.
int renderJobChildPid() { return activeRenderChild() ? activeRenderChild()->pid : 0; }

}  // namespace render_queue
