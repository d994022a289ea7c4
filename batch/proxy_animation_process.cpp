/*
 * Runs a Python helper as a child process and exchanges JSON lines with it over two pipes to get
 * proxy meshes for a given time. A start forks the helper and reads its greeting; after that each
 * evaluation writes a numbered request and reads lines until the answer with that number arrives.
 * Received bytes wait in one buffer that the greeting and the answers share. Broken pipes, end of
 * file and failed starts lead to quit(), which reaps the child and resets the link, while a
 * time-out on an answer leaves the helper running. The batch step keeps one static helper and
 * hands its answers to the renderer.
 */
#include "batch/proxy_animation_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/process/executable_path.h"
#include "app/process/log_stream.h"
#include "live/proxy_frame_list.h"
#include "platform/os/helper_script.h"
#include "renderer/renderer.h"

extern char** environ;

namespace batch {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadChunk = 8192;

// Writes the whole text; a helper that has gone yields false instead of a SIGPIPE.
bool writeAll(int fd, const std::string& text) {
    // SIGPIPE is blocked for this thread alone, so a write to a closed pipe returns an error and
    // the process's signal handlers stay as they are.
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    bool ok = true;
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        // A pipe may take part of the text; the loop goes on from the first byte not yet written.
        if (n > 0) at += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else {
            ok = false;
            break;
        }
    }
    if (!ok) {
        // The failed write can leave a SIGPIPE pending. It is consumed here with a zero wait,
        // because restoring the old mask would otherwise deliver it.
        const timespec none{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &none) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return ok;
}

std::string trimRight(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

}  // namespace

bool proxyAnimationEnabled() {
    // An unset or empty variable leaves the feature on; "0" and "0ff" both switch it off.
    const char* v = std::getenv("HALCYTE_PROXY_ANIM");
    return !(v && v[0] == '0');
}

bool findProxyScript(const fs::path& program, fs::path& interpreter, fs::path& script) {
    // Two parent steps lead from the program to the base folder: /opt/x/bin/tool gives /opt/x.
    const os_process::HelperScript helper =
        os_process::locateHelperScript(fs::absolute(program).parent_path().parent_path(), "proxy_frames.py");
    interpreter = helper.interpreter;
    script = helper.script;
    return helper.found;
}

ProxyAnimationProcess::ProxyAnimationProcess(fs::path program, std::chrono::milliseconds quitGrace)
    : program_(std::move(program)), quitGrace_(quitGrace) {}

ProxyAnimationProcess::~ProxyAnimationProcess() { quit(); }

void ProxyAnimationProcess::closePipes() {
    if (requestFd_ >= 0) ::close(requestFd_);
    if (answerFd_ >= 0) ::close(answerFd_);
    requestFd_ = answerFd_ = -1;
}

void ProxyAnimationProcess::quit() {
    // The result is ignored: if the helper has already gone, the wait below collects it just the
    // same.
    if (requestFd_ >= 0) writeAll(requestFd_, "{\"quit\": true}\n");
    if (pid_ > 0) {
        // The helper has the grace period to end on its own; then it is killed.
        const auto deadline = Steady::now() + quitGrace_;
        int status = 0;
        // waitpid gives 0 while the child still runs; the poll without descriptors is a 5 ms sleep
        // between tries. An exit or an error ends the loop early.
        pid_t done = 0;
        while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && Steady::now() < deadline) ::poll(nullptr, 0, 5);
        if (done == 0) {
            ::kill(pid_, SIGKILL);
            // After SIGKILL the blocking wait collects the child so that no zombie stays behind.
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }
    closePipes();
    // Leftover bytes of one helper must not be read as the next one's greeting. The request
    // counter, the notes and the skipped text survive, since callers read them after a failed
    // start.
    received_.clear();
    pending_ = 0;
    verified_ = 0;
}

bool ProxyAnimationProcess::start(const fs::path& sceneFolder, int timeoutMs, std::string* status) {
    quit();
    sceneFolder_ = sceneFolder;
    // Set before the checks, so the batch step does not retry a folder whose start has failed.
    attempted_ = true;
    notes_.clear();
    skipped_.clear();
    auto say = [&](const std::string& text) {
        if (status) *status = text;
    };
    // The comma expression records the status text first and then returns false.
    if (!proxyAnimationEnabled()) return say("switched off (HALCYTE_PROXY_ANIM=0)"), false;
    std::error_code ec;
    if (!fs::exists(sceneFolder / "scene.pgr", ec)) return say("no prepared scene"), false;
    fs::path interpreter, script;
    if (!findProxyScript(program_, interpreter, script)) return say("Python or proxy_frames.py not found"), false;
    int out[2], in[2];
    // `out` carries the helper's output to this process and `in` carries requests to the helper.
    // Close-on-exec keeps the original descriptors out of the new program, while the dup2 copies
    // on 0, 1 and 2 stay open.
    if (::pipe2(out, O_CLOEXEC) != 0) return say("no pipe"), false;
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return say("no pipe"), false;
    }
    // Everything the child needs is prepared before the fork: it only calls safe functions.
    const std::string interpreterText = interpreter.string(), scriptText = script.string();
    const std::string folderText = sceneFolder.string(), workText = script.parent_path().string();
    // The pointers refer to the strings above, which live past the fork; execve needs the closing
    // null pointer.
    std::vector<char*> argv = {const_cast<char*>(interpreterText.c_str()), const_cast<char*>("-B"),
                               const_cast<char*>("-u"),                  const_cast<char*>(scriptText.c_str()),
                               const_cast<char*>("serve"),               const_cast<char*>("--session"),
                               const_cast<char*>(folderText.c_str()),    nullptr};
    // Read before the fork so that the child can compare it with its own parent id.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The helper ends with this process, whatever way it ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before prctl took effect, no death signal would come; a changed
        // parent id reveals that case.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::setpriority(PRIO_PROCESS, 0, 5);
        // A failed chdir or execve ends the child, which closes its pipe ends, so the parent sees
        // end of file while it waits for the greeting. Standard error shares the answer pipe, so
        // Python's messages reach the skipped text and the status.
        if (::chdir(workText.c_str()) != 0) ::_exit(127);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // Stored before the fork result is checked, so closePipes() can release both when the fork has
    // failed. The child's ends are already closed here; holding the write end open would hide the
    // helper's end of file.
    requestFd_ = in[1];
    answerFd_ = out[0];
    if (pid < 0) {
        closePipes();
        return say("cannot start Python"), false;
    }
    pid_ = pid;
    std::string line;
    if (!readJsonLine(line, timeoutMs)) {
        // Copied before quit(), which clears received_.
        const std::string printed = (skipped_ + received_).substr(0, 300);
        quit();
        return say("no answer from proxy_frames.py " + printed), false;
    }
    std::size_t count = 0;
    try {
        const Json greeting = Json::parse(line);
        if (!greeting.is_object()) throw std::runtime_error("not an object");
        // A greeting without proxies counts as an empty list and ends below as a start with
        // nothing verified; a value that is not an array throws.
        const Json proxies = greeting.contains("proxies") ? greeting["proxies"] : Json::array();
        for (const Json& p : proxies.get<std::vector<Json>>()) {
            if (!p.is_object()) throw std::runtime_error("not an object");
            if (p.contains("verified") && p["verified"].get<bool>()) {
                ++verified_;
            } else {
                // A proxy that is not verified becomes a note such as "roof: not verified".
                std::string note = p.contains("geometry") ? p["geometry"].get<std::string>() : std::string();
                note += ": ";
                note += p.contains("reason") && p["reason"].is_string() ? p["reason"].get<std::string>() : "not verified";
                notes_.push_back(note);
            }
            ++count;
        }
    } catch (const std::exception&) {
        quit();
        return say("unreadable first line: " + line.substr(0, 200)), false;
    }
    const std::uint32_t verified = verified_;
    say("animated proxies=" + std::to_string(count) + " verified=" + std::to_string(verified));
    // With nothing to animate the helper is stopped, but its notes remain for the log.
    if (verified == 0) {
        quit();
        return false;
    }
    return true;
}

bool ProxyAnimationProcess::readJsonLine(std::string& line, int timeoutMs) {
    const auto start = Steady::now();
    for (;;) {
        std::size_t lf;
        // Buffered lines are used up before any waiting, because one read may bring several. From
        // "warn\n{...}\n" the first line is skipped and the second returned.
        while ((lf = received_.find('\n')) != std::string::npos) {
            line = trimRight(received_.substr(0, lf));
            received_.erase(0, lf + 1);
            if (!line.empty() && line[0] == '{') return true;
            // Kept for the start's report: what the helper printed instead of a greeting.
            if (skipped_.size() < 300) skipped_ += line.substr(0, 300 - skipped_.size()) + "\n";
        }
        // A helper that writes without line feeds is broken: its bytes are not held forever.
        if (received_.size() > kMaxPendingBytes || answerFd_ < 0) {
            quit();
            return false;
        }
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
        // The time-out covers the whole call: of 1000 ms with 300 gone, 700 remain. The floor of 0
        // matters because poll waits without limit on a negative value.
        const int remaining = static_cast<int>(std::max<long long>(0, timeoutMs - waited));
        pollfd p{answerFd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, remaining);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return false;  // the time-out: the helper keeps running
        char chunk[kReadChunk];
        const ssize_t n = ::read(answerFd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes mean that the helper has closed its end, so quit() collects it.
        if (n <= 0) {
            quit();
            return false;
        }
        received_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::uint64_t ProxyAnimationProcess::requestFrame(double time) {
    if (!running()) return 0;
    // The counter is not reset by quit(), so ids keep rising across restarts and a failed write
    // does not free its id for reuse.
    ++lastId_;
    char text[160];
    std::snprintf(text, sizeof text, "{\"time\": %.9g, \"id\": %llu}\n", time, static_cast<unsigned long long>(lastId_));
    if (!writeAll(requestFd_, text)) {
        quit();
        return 0;
    }
    ++pending_;
    return lastId_;
}

// One time-out covers the request and all lines read for it. If request 3 timed out, the call for
// request 4 may read answer 3 first, drops it and reads on.
std::optional<Json> ProxyAnimationProcess::evaluateAt(double time, int timeoutMs) {
    const std::uint64_t id = requestFrame(time);
    if (id == 0) return std::nullopt;
    const auto start = Steady::now();
    for (;;) {
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
        if (waited >= timeoutMs) return std::nullopt;
        std::string line;
        if (!readJsonLine(line, static_cast<int>(timeoutMs - waited))) return std::nullopt;
        pending_ = std::max(0, pending_ - 1);
        // Parsing without exceptions turns a malformed line into a discarded value, which fails
        // the object test and is dropped like a late answer.
        const Json answer = Json::parse(line, nullptr, false);
        // A late answer to an earlier request is dropped.
        if (answer.is_object() && answer.contains("id") && answer["id"].is_number_unsigned() &&
            answer["id"].get<std::uint64_t>() == id)
            return answer;
    }
}

void startProxyHelper(ProxyAnimationProcess& helper, const fs::path& sceneFolder, int timeoutMs) {
    const auto start = Steady::now();
    std::string status;
    // The return value is not needed: the status text carries the outcome, and the caller asks
    // running().
    helper.start(sceneFolder, timeoutMs, &status);
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    log_stream::writeLine("PROXY ANIMATION " + log_stream::escapeValue(status) + " ms=" + log_stream::formatDefault(ms));
    for (const std::string& note : helper.staticNotes())
        log_stream::writeLine("PROXY ANIMATION static (not verified): " + log_stream::escapeValue(note));
}

void applyBatchProxyAnimation(Renderer& renderer, const fs::path& sceneFolder, double time) {
    if (!proxyAnimationEnabled() || sceneFolder.empty()) return;
    // Static, so later frames reuse the running helper; its destructor stops it at normal process
    // exit.
    static ProxyAnimationProcess helper(executableFile());
    // Only a first call or another scene folder leads to a start.
    if (!(helper.attempted() && helper.sceneFolder() == sceneFolder)) startProxyHelper(helper, sceneFolder, 120000);
    if (!helper.running()) return;
    const std::optional<Json> answer = helper.evaluateAt(time, 300000);
    if (!answer) {
        log_stream::writeLine("PROXY ANIMATION no answer at time " + log_stream::formatDefault(time) +
                              " (proxies keep their frame)");
        return;
    }
    applyProxyAnswer(renderer, *answer, time);
}

void applyProxyAnswer(Renderer& renderer, const Json& answer, double time) {
    // The answer's proxies swap into the renderer; a refused list keeps the meshes they had.
    const ProxyFrameAnswer parsed = parseProxyFrameList(answer.dump());
    // Errors are logged without stopping the step; the proxies that were parsed still go to the
    // renderer.
    for (const std::string& error : parsed.errors)
        log_stream::writeLine("PROXY ANIMATION error: " + log_stream::escapeValue(error));
    std::vector<ProxyFrame> frames;
    for (const ProxyFrame& p : parsed.proxies) frames.push_back({p.mesh, 0, p.bundle});
    std::string refusal;
    if (!renderer.applyProxyFrames(frames, &refusal))
        log_stream::writeLine("PROXY ANIMATION refused: " + log_stream::escapeValue(refusal));
    // This line follows a refusal too, and its count is of parsed proxies, not of swapped ones.
    log_stream::writeLine("PROXY ANIMATION time=" + log_stream::formatDefault(time) +
                          " proxies=" + std::to_string(parsed.proxies.size()) +
                          " worker_ms=" + log_stream::formatDefault(parsed.workerMs));
}

}  // namespace batch
