/*
 * Drives one child process that renders a list of frames and reports which of them produced a
 * file. The first job is part of the command line and ends with "SERVE READY"; each later job is
 * written to the child's input and its outcome awaited before the next is sent. RenderChild holds
 * the process and its pipes, so any return or exception in renderServedFrames shuts the child down
 * through the destructor. The retry wrapper starts over without the denoiser when the first frame
 * fails.
 */
#include "package/export/served_frames.h"

#include "app/process/log_stream.h"
#include "platform/os/child_process.h"
#include "storage/cache_root.h"
#include "storage/process_temp_folder.h"

#include <nlohmann/json.hpp>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds a poll waits on a silent child before the cancel callback is asked.
constexpr int kIdlePollMs = 50;
// Milliseconds allowed for each wait on the child's exit, both after "quit" and after a kill.
constexpr int kChildWaitMs = 5000;

// "%f" gives a plain decimal with six places and no exponent: 2.5 becomes "2.500000".
std::string decimalText(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", value);
    return buffer;
}

// The error_code overload turns a missing or unreachable path into false instead of an exception.
bool isRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The running child with its two pipes; closed once on every way out.
class RenderChild {
public:
    // Filled in by renderServedFrames after construction. A pid of 0 or less means there is no
    // process to wait for, which keeps close from handling a child again that stopCancelled has
    // already ended.
    os_process::ChildProcess process;

    ~RenderChild() { close(); }

    // The next line without its line feed and trailing carriage returns and blanks; false at
    // the output's end. Asks `cancelled` whenever the child is silent for 50 ms.
    bool readLine(std::string& line, const std::function<bool()>& cancelled) {
        for (;;) {
            // Buffered text is used up first: one read may bring several lines, and they are
            // handed out one per call before the pipe is polled again.
            const std::size_t feed = pending_.find('\n');
            if (feed != std::string::npos) {
                line = pending_.substr(0, feed);
                pending_.erase(0, feed + 1);
                while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
                return true;
            }
            // Tested only when no complete line is left, so lines that arrived just before the end
            // are still returned. A last piece without a line feed is not.
            if (ended_) return false;
            pollfd p{process.outputFd, POLLIN, 0};
            const int ready = ::poll(&p, 1, kIdlePollMs);
            // A poll interrupted by a signal is no failure; the loop goes round and polls again.
            if (ready < 0 && errno != EINTR) return false;
            if (ready == 0) {
                if (cancelled()) {
                    // Stops the child before throwing, so the destructor that runs during
                    // unwinding finds pid -1 and does not wait for an exit.
                    stopCancelled();
                    throw std::runtime_error(kExportCancelledText);
                }
                continue;
            }
            if (ready > 0 && !os_process::readAvailable(process.outputFd, pending_)) ended_ = true;
        }
    }

    // Ends a child that still runs and sweeps the temp folders it leaves behind.
    void stopCancelled() {
        // A child that has already exited needs no kill; only its pid is forgotten.
        if (process.pid <= 0 || os_process::pollExit(process.pid, true)) {
            if (process.pid > 0) process.pid = -1;
            return;
        }
        os_process::killGroup(process.pid);
        os_process::waitExit(process.pid, kChildWaitMs, true);
        process.pid = -1;
        std::uint64_t swept = 0;
        try {
            // Sweeping is mere housekeeping: an exception from it is swallowed so that the caller
            // still gets the cancel error.
            swept = storage::sweepStaleTempFolders(storage::cacheRootPath() / "temp");
        } catch (const std::exception&) {
        }
        log_stream::writeLine("EXPORT renders: render process stopped (cancelled) swept_kb=" + std::to_string(swept / 1024));
    }

    // Asks the child to quit and closes its input, waits up to five seconds, and only then kills
    // its group and waits once more. The input descriptor and the pid are reset, so a repeated
    // call skips both steps.
    void close() {
        if (process.inputFd >= 0) {
            os_process::writeInput(process.inputFd, "quit\n");
            ::close(process.inputFd);
            process.inputFd = -1;
        }
        if (process.pid > 0) {
            if (!os_process::waitExit(process.pid, kChildWaitMs, true)) {
                os_process::killGroup(process.pid);
                os_process::waitExit(process.pid, kChildWaitMs, true);
            }
            process.pid = -1;
        }
        os_process::closeOutput(process);
    }

private:
    // Output read from the pipe but not yet returned; may hold several lines or part of one.
    std::string pending_;
    bool ended_ = false;
};

}  // namespace

// Project, output and sample count are positional and must directly follow "--render"; the rest
// are flags. A size of 300 by 168 is passed as "300x168".
std::vector<std::string> serveChildArguments(const fs::path& program, const ServedFrame& first,
                                             const ServeRenderOptions& options, bool oidn) {
    std::vector<std::string> argv = {program.string(), "--render", first.project.string(), first.output.string(),
                                     std::to_string(first.samples)};
    if (first.timeLimit > 0) {
        argv.push_back("--time-limit");
        argv.push_back(decimalText(first.timeLimit));
    }
    argv.push_back("--serve");
    if (oidn) argv.push_back("--oidn");
    argv.push_back("--resolution");
    argv.push_back(std::to_string(options.width) + "x" + std::to_string(options.height));
    if (options.limitTextures) {
        argv.push_back("--max-texture-size");
        argv.push_back("512");
    }
    return argv;
}

std::string serveRequestLine(const ServedFrame& job) {
    nlohmann::ordered_json request;
    request["project"] = job.project.string();
    request["output"] = job.output.string();
    request["samples"] = job.samples;
    if (job.timeLimit > 0) request["timeLimit"] = job.timeLimit;
    // An indent of -1 keeps the JSON on one line, and line breaks inside strings are escaped, so
    // the added line feed is the only one and marks the request's end. The replace handler
    // substitutes invalid UTF-8 in a path, which would otherwise throw.
    return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string childStatusWord(const std::string& line) {
    // Searching backwards from position 0 tests the start of the line only.
    const auto starts = [&line](const char* prefix) { return line.rfind(prefix, 0) == 0; };
    if (starts("GPU ADAPTER") || starts("GPU SELECT")) return "starting the GPU";
    if (starts("SCENE CAPACITY") || starts("Meshes=")) return "reading the scene";
    if (starts("TEXTURE") || starts("Texture array")) return "loading textures";
    if (starts("KERNEL") || starts("SHADER") || starts("PIPELINE") || starts("NRD ")) return "preparing shaders";
    if (starts("BLAS")) return "building the scene on the GPU";
    if (starts("RESOLUTION ")) return "rendering";
    if (starts("OIDN")) return "denoising";
    return {};
}

std::vector<bool> renderServedFrames(const fs::path& program, const std::vector<ServedFrame>& jobs,
                                     const fs::path& workFolder, const ServeRenderOptions& options,
                                     const ServeCalls& calls, bool oidn) {
    std::vector<bool> done(jobs.size(), false);
    if (jobs.empty()) return done;
    if (calls.cancelled()) throw std::runtime_error(kExportCancelledText);
    calls.frameStart(0);
    os_process::SpawnOptions spawn;
    spawn.workingFolder = workFolder;
    spawn.inputPipe = true;
    RenderChild child;
    child.process = os_process::spawnWithPipe(serveChildArguments(program, jobs[0], options, oidn), spawn);
    if (child.process.pid <= 0) {
        if (child.process.failure == os_process::SpawnFailure::start)
            log_stream::writeLine("EXPORT renders: cannot start the render process (" +
                                  log_stream::escapeValue(child.process.error) + ")");
        return done;
    }
    const Clock::time_point start = Clock::now();

    std::string line, lastWord;
    bool ready = false;
    // All output up to "SERVE READY" belongs to the first frame; it is logged with the seconds
    // since the start and drives the status callback.
    while (child.readLine(line, calls.cancelled)) {
        if (line == "SERVE READY") {
            ready = true;
            break;
        }
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", std::chrono::duration<double>(Clock::now() - start).count());
        log_stream::writeLine("EXPORT RENDER+" + std::string(seconds) + " " + log_stream::escapeValue(line));
        const std::string word = childStatusWord(line);
        // Reports a phase only when it changes: "TEXTURE" followed by "Texture array" calls status
        // once with "loading textures".
        if (word.empty() || word == lastWord) continue;
        lastWord = word;
        if (calls.status) calls.status(word);
    }
    if (!ready) log_stream::writeLine("EXPORT renders: the render process ended before it was ready");
    // A file left at the output path does not count when the child ended before it was ready.
    done[0] = ready && isRegularFile(jobs[0].output);
    // Without the first frame no further job is sent, and all flags stay false.
    if (!done[0]) return done;

    for (std::size_t n = 1; n < jobs.size(); ++n) {
        if (calls.cancelled()) throw std::runtime_error(kExportCancelledText);
        calls.frameStart(n);
        // A failed write ends the loop: flags already set are kept, the remaining jobs stay false.
        if (!os_process::writeInput(child.process.inputFd, serveRequestLine(jobs[n]))) break;
        bool settled = false;
        // The outcome line is matched to job n by order alone, so the next request must not be
        // sent before it arrives. Other lines are read and dropped.
        while (!settled && child.readLine(line, calls.cancelled)) {
            if (line.rfind("FRAME SAVED", 0) == 0) {
                settled = true;
                done[n] = isRegularFile(jobs[n].output);
                const std::size_t samples = line.find(" samples=");
                if (samples != std::string::npos)
                    log_stream::writeLine("EXPORT FRAME " + std::to_string(n) + line.substr(samples));
            } else if (line.rfind("FRAME FAILED", 0) == 0) {
                settled = true;
                log_stream::writeLine("EXPORT render failed: " + log_stream::escapeValue(line));
            }
        }
        if (!settled) {
            log_stream::writeLine("EXPORT renders: the render process ended");
            break;
        }
    }
    return done;
}

std::vector<bool> renderServedFramesWithRetry(const fs::path& program, const std::vector<ServedFrame>& jobs,
                                              const fs::path& workFolder, const ServeRenderOptions& options,
                                              const ServeCalls& calls) {
    std::vector<bool> done = renderServedFrames(program, jobs, workFolder, options, calls, true);
    // Only the first frame decides: if job 0 succeeded and job 3 failed, the flags are returned as
    // they are. The new flags can replace the old ones without loss, since a failed first frame
    // means that no later job was sent. The test for an empty list must precede done[0].
    if (!jobs.empty() && !done[0] && !calls.cancelled()) {
        log_stream::writeLine("EXPORT renders: base frame failed, retrying without OIDN");
        done = renderServedFrames(program, jobs, workFolder, options, calls, false);
    }
    return done;
}
