/*
 * Follows a host application's export through its JSON status file and turns the readings into the
 * state the pending screen draws. startLivePending resets and activates the shared g_pending;
 * pollLivePending, called repeatedly, then rereads the file, checks the host process and asks for
 * repaints, each at its own interval. Loading the scene pauses polling, a failure reported by the
 * studio resumes it, and leaving ends it. g_watch is kept apart from g_pending so that the host
 * can still be watched after the pending state is reset. Nothing here locks, so the calls belong
 * on one thread.
 */
#include "studio/tools/live_pending.h"

#include "app/process/log_stream.h"
#include "platform/wl/message_queue.h"
#include "storage/pending_output.h"
#include "studio/shell/shell_state.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace studio {
namespace {

constexpr std::uint64_t kReadEveryMs = 150, kPidEveryMs = 1000, kRepaintEveryMs = 500, kHostWatchEveryMs = 2000;

// The host to keep watching once loading has started; pid 0 means no watch. The checked flag lets
// the first look through, since lastMs alone cannot tell "not yet" from time 0.
struct HostWatch {
    std::uint32_t pid = 0;
    std::string name;
    std::uint64_t lastMs = 0;
    bool checked = false;
};

LivePendingState g_pending;
HostWatch g_watch;

double nowUnix() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// UTF-8 text cut to at most `units` UTF-16 units, never inside a character.
std::string cutUtf16(const std::string& text, std::size_t units) {
    std::size_t used = 0, i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the character's length in bytes, and only a four-byte character
        // takes two UTF-16 units. With units 4, three ASCII letters use 3 and a following emoji
        // would make 5, so the cut falls before the emoji.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        std::size_t cost = length == 4 ? 2 : 1;
        if (used + cost > units) break;
        used += cost;
        i += length;
    }
    return text.substr(0, std::min(i, text.size()));
}

std::string jsonStringOr(const nlohmann::json& object, const char* name, std::size_t units) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return {};
    return cutUtf16(it->get<std::string>(), units);
}

double jsonNumberOr(const nlohmann::json& object, const char* name, double fallback) {
    auto it = object.find(name);
    if (it == object.end() || !it->is_number()) return fallback;
    double v = it->get<double>();
    return std::isfinite(v) ? v : fallback;
}

wl::WindowHandle emptyScreen() {
    StudioShellState& s = shellState();
    if (!s.viewport || !wl::isWindow(s.viewport)) return 0;
    for (wl::WindowHandle w : wl::childWindows(s.viewport))
        if (wl::getClassName(w) == "HalcyteEmptyState") return w;
    return 0;
}

void redrawScreen(bool now) {
    wl::WindowHandle w = emptyScreen();
    if (!w) return;
    // RDW_UPDATENOW paints before this returns, so the new state is visible even when the caller
    // goes on to long work; the other form leaves the paint to the message loop.
    if (now) wl::redrawWindow(w, nullptr, wl::RDW_INVALIDATE | wl::RDW_UPDATENOW);
    else wl::invalidateRect(w, nullptr, false);
}

void setStatusLineText(const std::string& text) {
    StudioShellState& s = shellState();
    if (s.statusWindow) wl::setWindowText(s.statusWindow, text);
}

// Writes "cancel\n" to the request file: a new file of the user's own (0600) that replaces
// whatever stood there, never written through a link.
bool writeCancelRequest(const std::filesystem::path& folder) {
    try {
        PendingOutput out(folder / kCancelRequestName, true);
        // The text goes to the temporary file and takes its final name only at commit, so the host
        // does not find a half-written request.
        int fd = ::open(out.temporaryPath().c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, "cancel\n", 7) == 7;
        ok = ::close(fd) == 0 && ok;
        if (!ok) return false;
        out.commit();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Takes a reading over; true when anything shown changed.
bool takeStatus(const LivePendingStatus& status) {
    LivePendingState& p = g_pending;
    // Fractions are compared as whole percent: 0.421 and 0.424 both give 42, so that step alone is
    // no change and causes no repaint.
    bool same = p.haveStatus && status.state == p.status.state && status.stage == p.status.stage &&
                status.detail == p.status.detail && status.message == p.status.message &&
                livePendingPercent(status.fraction) == livePendingPercent(p.status.fraction);
    if (same) return false;
    bool quiet = p.haveStatus && status.state == p.status.state && status.stage == p.status.stage;
    if (!quiet)
        log_stream::writeLine("LIVE PENDING state=" + log_stream::escapeValue(status.state) + " stage=\"" +
                              log_stream::escapeValue(status.stage) + "\" percent=" +
                              std::to_string(livePendingPercent(status.fraction)));
    p.status = status;
    p.haveStatus = true;
    return true;
}

}  // namespace

std::optional<LivePendingStatus> readLivePending(const std::string& text) {
    try {
        nlohmann::json object = nlohmann::json::parse(text);
        if (!object.is_object() || jsonStringOr(object, "format", 4096) != "HalcyteLivePending") return std::nullopt;
        LivePendingStatus s;
        std::string state = jsonStringOr(object, "state", 32);
        // Another word leaves the default "running", so an unknown state keeps the screen waiting.
        if (state == "failed" || state == "cancelled" || state == "done") s.state = state;
        s.host = jsonStringOr(object, "host", 64);
        s.document = jsonStringOr(object, "document", 512);
        s.stage = jsonStringOr(object, "stage", 256);
        s.detail = jsonStringOr(object, "detail", 256);
        s.message = jsonStringOr(object, "message", 4096);
        s.fraction = std::clamp(jsonNumberOr(object, "fraction", 0), 0.0, 1.0);
        s.startedUnix = jsonNumberOr(object, "started_unix", 0);
        double pid = jsonNumberOr(object, "pid", 0);
        // The range is tested on the double, because converting a value that does not fit into 32
        // bits is undefined; such a pid becomes 0, unknown.
        s.hostPid = pid > 0 && pid < 4294967296.0 ? static_cast<std::uint32_t>(pid) : 0;
        return s;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<LivePendingStatus> readLivePendingFile(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from hanging on a pipe
    // that has no writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::string text;
    // The checks use the open descriptor, so they describe the very file that is read, even if the
    // path is replaced meanwhile.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() &&
              static_cast<std::uintmax_t>(info.st_size) <= kLivePendingFileCap;
    if (ok) {
        // Read with pread: a host that truncates the file while we read it cannot hurt us.
        text.resize(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // A file that shrank ends the loop early; the text is cut to the bytes that came, and if
        // they are not valid JSON the reading is dropped.
        text.resize(done);
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF) text.erase(0, 3);
    return readLivePending(text);
}

const LivePendingState& livePending() { return g_pending; }
bool livePendingActive() { return g_pending.active; }

void resetLivePending() { g_pending = LivePendingState{}; }

void startLivePending(const std::filesystem::path& statusPath) {
    resetLivePending();
    g_pending.active = true;
    g_pending.statusPath = statusPath;
    g_pending.startUnix = nowUnix();
    std::error_code error;
    // A request left from an earlier run could pass for a new one, so it goes before the first
    // poll. The error_code form keeps a failed removal from throwing.
    std::filesystem::remove(statusPath.parent_path() / kCancelRequestName, error);
    log_stream::writeLine("LIVE PENDING start status=" + log_stream::escapeValue(statusPath.string()));
    pollLivePending(true);
    updateLivePendingStatusLine();
    redrawScreen(true);
}

void pollLivePending(bool force) {
    LivePendingState& p = g_pending;
    if (!p.active || p.loading) return;
    std::uint64_t now = wl::clockMs();
    bool changed = false;
    if (force || !p.read || now - p.lastReadMs >= kReadEveryMs) {
        p.lastReadMs = now;
        p.read = true;
        // A failed reading, for instance of a half-written file, keeps the last status and is
        // tried again after the next interval.
        if (std::optional<LivePendingStatus> status = readLivePendingFile(p.statusPath)) {
            // A failure the studio set stays until the host writes another state or stage.
            bool hostMoved = status->state != p.hostStatus.state || status->stage != p.hostStatus.stage;
            // Example: the host wrote "done" and the studio then failed to load. Rereads still say
            // "done", equal to hostStatus, so the failure stays; a new "running" clears it.
            if (!p.viewerFailed || hostMoved) {
                p.viewerFailed = false;
                changed = takeStatus(*status);
            }
            p.hostStatus = *status;
        }
        if (p.status.state == "cancelled") {
            log_stream::writeLine("LIVE PENDING cancelled");
            leaveLivePending("Live Link canceled in " + pendingHostName() + ".");
            // Going on could overwrite the status line that leaveLivePending has just set.
            return;
        }
    }
    // Within one pending run hostGone is not taken back, so the process check ends once the host
    // is found gone.
    if (p.status.hostPid != 0 && !p.hostGone && p.status.state != "failed" &&
        (!p.pidChecked || now - p.lastPidCheckMs >= kPidEveryMs)) {
        p.lastPidCheckMs = now;
        p.pidChecked = true;
        if (hostProcessGone(p.status.hostPid)) {
            p.hostGone = true;
            log_stream::writeLine("LIVE PENDING host_gone pid=" + std::to_string(p.status.hostPid));
            changed = true;
        }
    }
    // The elapsed time moves on without new readings, hence a repaint every 500 ms. lastPaintMs is
    // set by the painting itself, so requests repeat until a paint has happened.
    if (changed || now - p.lastPaintMs >= kRepaintEveryMs) {
        if (emptyScreen()) {
            redrawScreen(false);
            updateLivePendingStatusLine();
        }
    }
}

void cancelLivePending(int action) {
    LivePendingState& p = g_pending;
    if (action == 1) {
        // The screen stays up after the request; it closes when a later reading has the state
        // "cancelled".
        if (p.cancelRequested) return;
        p.cancelRequested = true;
        bool written = writeCancelRequest(p.statusPath.parent_path());
        log_stream::writeLine(std::string("LIVE PENDING cancel requested written=") + (written ? "1" : "0"));
        redrawScreen(false);
    } else if (action == 2) {
        log_stream::writeLine("LIVE PENDING closed");
        leaveLivePending("");
    }
}

void leaveLivePending(const std::string& message) {
    g_pending.active = false;
    redrawScreen(false);
    setStatusLineText("No scene open  \xC2\xB7  File > Open (Ctrl+O), a recent file, or drop a file on the window");
    if (!message.empty()) setStatusMessage(message);
}

void markLivePendingLoading() {
    LivePendingState& p = g_pending;
    if (!p.active) return;
    // Copied now, while the pending state still holds the host. With an unknown pid of 0,
    // reportLiveHostGone does nothing.
    g_watch = HostWatch{p.status.hostPid, pendingHostName(), 0, false};
    p.loading = true;
    log_stream::writeLine("LIVE PENDING loading");
    updateLivePendingStatusLine();
    redrawScreen(true);
}

void markLivePendingFailed(const std::string& message) {
    LivePendingState& p = g_pending;
    if (!p.active) return;
    // With loading off, polling goes on, so a new export by the host can replace this failure.
    p.loading = false;
    p.status.state = "failed";
    p.status.message = message;
    p.haveStatus = true;
    p.viewerFailed = true;
    log_stream::writeLine("LIVE PENDING failed (viewer)");
    updateLivePendingStatusLine();
    redrawScreen(true);
}

void reportLiveHostGone() {
    if (g_watch.pid == 0) return;
    std::uint64_t now = wl::clockMs();
    if (g_watch.checked && now - g_watch.lastMs < kHostWatchEveryMs) return;
    g_watch.lastMs = now;
    g_watch.checked = true;
    if (!hostProcessGone(g_watch.pid)) return;
    log_stream::writeLine("LIVE HOST gone pid=" + std::to_string(g_watch.pid));
    setStatusMessage(g_watch.name + " closed: this scene is no longer linked. To keep it, use File > Save scene with 3D content.");
    g_watch = HostWatch{};
}

void updateLivePendingStatusLine() {
    const LivePendingState& p = g_pending;
    if (!shellState().statusWindow) return;
    if (p.loading || p.status.state == "done") setStatusLineText("Live Link: loading the scene\xE2\x80\xA6");
    else if (p.status.state == "failed" || p.hostGone) setStatusLineText("Live Link: the scene could not be opened");
    else
        setStatusLineText("Live Link: " + (p.status.stage.empty() ? std::string("starting\xE2\x80\xA6") : p.status.stage) + "  " +
                          std::to_string(livePendingPercent(p.status.fraction)) + " %");
}

void noteLivePendingPainted() { g_pending.lastPaintMs = wl::clockMs(); }

std::string liveLinkHeadline(const LivePendingStatus& status) {
    std::string out = "Live Link";
    if (!status.host.empty()) out += "  \xC2\xB7  " + status.host;
    if (!status.document.empty()) out += "  \xC2\xB7  " + status.document;
    return out;
}

std::string pendingHostName() { return g_pending.status.host.empty() ? "the host application" : g_pending.status.host; }

// Rounds to the nearest percent, so 0.424 gives 42 and 0.996 already gives 100.
int livePendingPercent(double fraction) { return static_cast<int>(std::lround(fraction * 100.0)); }

bool hostProcessGone(std::uint32_t pid) {
    // kill takes 0 and negative ids as process groups, and a value above INT32_MAX would turn
    // negative as pid_t; both are answered as not gone.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
    // Signal 0 only tests for existence. A process of another user fails with EPERM and still
    // counts as running.
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::optional<std::filesystem::path> livePendingPathFromEnvironment() {
    static const std::optional<std::filesystem::path> path = []() -> std::optional<std::filesystem::path> {
        const char* value = std::getenv("HALCYTE_LIVE_PENDING");
        if (!value) return std::nullopt;
        std::string text = value;
        if (text.empty() || text.size() > 4095) return std::nullopt;
        return std::filesystem::path(text);
    }();
    return path;
}

}  // namespace studio
