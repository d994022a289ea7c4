/*
 * Answers open and save requests from the first source that can: a scripted answer when scripting
 * is on, then a zenity child, then a kdialog child, then a dialog built in memory here. Both
 * public calls go through run, which writes the chosen path into the record and returns false for
 * a cancel, leaving the path as it was. runPumping drives a child: it collects the child's
 * standard output while dispatching the calling thread's messages, so the call blocks its caller
 * but not the windows. The script is global, so once set it answers later calls until it is
 * cleared.
 */
#include "platform/wl/file_dialog.h"

#include "platform/os/utf8_text.h"
#include "platform/wl/dialog.h"
#include "platform/wl/input.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace wl {
namespace {

// The outer optional says whether scripting is on, the inner one whether an answer is a path or a
// cancel. An emptied queue still counts as scripted, so further calls are cancelled instead of
// opening a real dialog.
std::optional<std::deque<std::optional<std::string>>> g_script;
std::string g_lastHelper;

// Returns the first executable match in PATH order, or an empty string. Entries that are empty or
// relative are skipped, so the current directory never supplies a helper.
std::string findProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The bound includes size() because a trailing colon leaves start exactly there; substr then
    // gives an empty entry, which is skipped.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && dir[0] == '/') {
            std::string candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// Keeps a child that never started apart from one that ran and failed. The status is the exit
// code, or -1 when the child was killed by a signal, and run decides from it between a cancel and
// trying the next helper.
struct ChildResult {
    bool started = false;
    bool quit = false;  // ended because the program quits
    int status = -1;
    std::string output;
};

// Ends a dialog child and its group: asked first, killed when it has not gone within a
// second, and reaped either way.
void endChild(pid_t pid) {
    ::kill(-pid, SIGTERM);
    // A hundred waits of 10 ms make up the second. The negative pid in the kill calls names the
    // process group, whose id equals the child's pid because it was spawned with group 0.
    for (int i = 0; i < 100; ++i) {
        int status;
        if (::waitpid(pid, &status, WNOHANG) == pid) return;
        ::poll(nullptr, 0, 10);
    }
    ::kill(-pid, SIGKILL);
    int status;
    // A signal can interrupt the wait; giving up then would leave the child as a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// While a dialog child runs, the owner's top-level window is disabled, as under a dialog of
// our own: it takes no input, even where no window manager gives the child the keyboard.
struct OwnerDisabled {
    // Stays 0 when there is no owner or its root is already disabled. The destructor then enables
    // nothing, so a window disabled by an outer dialog stays disabled when this one ends.
    WindowHandle top = 0;
    explicit OwnerDisabled(WindowHandle owner) {
        const WindowHandle root = owner && isWindow(owner) ? getAncestor(owner, GA_ROOT) : 0;
        if (root && isWindowEnabled(root)) {
            top = root;
            enableWindow(top, false);
        }
    }
    ~OwnerDisabled() {
        // The messages dispatched while the child ran may have destroyed the window.
        if (top && isWindow(top)) enableWindow(top, true);
    }
    OwnerDisabled(const OwnerDisabled&) = delete;
    OwnerDisabled& operator=(const OwnerDisabled&) = delete;
};

// Runs argv with GTK_THEME set, pumping the calling thread's messages until it ends; a
// quit met meanwhile ends the child and is posted again.
ChildResult runPumping(const std::string& program, const std::vector<std::string>& args, WindowHandle owner) {
    OwnerDisabled disabled(owner);
    ChildResult result;
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes at descriptor
    // 1 does not inherit the flag, so standard output survives the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // The helpers' warnings (dconf, GTK) are theirs: they never reach our standard error,
    // which carries the program's log.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // A group of its own, so that ending the dialog ends whatever it started too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    // An inherited GTK_THEME is dropped before ours is added, since with two entries of one name
    // it would be up to the reader which one counts.
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "GTK_THEME=", 10) != 0) env.emplace_back(*e);
    env.emplace_back("GTK_THEME=Adwaita:dark");
    std::vector<char*> argv, envp;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // These pointers lead into the strings of env, so env must be complete by now: growing it
    // later could move the strings and leave the pointers dangling.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return result;
    }
    result.started = true;
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    bool quit = false;
    int quitCode = 0;
    // Cleared at end of file, which can only be seen because the parent has closed its own copy of
    // the write end.
    bool open = true;
    for (;;) {
        char buffer[4096];
        // Empties the pipe on each round so that the child never blocks on a full one. The
        // descriptor is non-blocking: -1 normally means nothing to read yet, 0 that every writer
        // has closed.
        for (;;) {
            ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n > 0) result.output.append(buffer, static_cast<std::size_t>(n));
            else {
                if (n == 0) open = false;
                break;
            }
        }
        int status;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // The child may have written between the read above and its exit, and what it wrote
            // outlives it in the pipe. Without this last pass the path could be lost.
            for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, static_cast<std::size_t>(n));
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        Message m;
        // Stops at the first WM_QUIT and leaves the messages behind it in the queue for the outer
        // loop.
        while (!quit && peekMessage(m, true)) {
            if (m.message == WM_QUIT) {
                quit = true;
                quitCode = static_cast<int>(m.wParam);
                break;
            }
            translateMessage(m);
            dispatchMessage(m);
        }
        if (quit) {
            // The program is ending: the dialog goes with it, answered as cancelled.
            endChild(pid);
            result.quit = true;
            result.output.clear();
            break;
        }
        // After end of file no descriptor is passed, which makes this a plain 20 ms sleep; a
        // hung-up pipe would return at once and spin the loop. The timeout also bounds the delay
        // for window messages and the child's exit, as neither wakes the poll.
        pollfd p{fds[0], POLLIN, 0};
        ::poll(&p, open ? 1 : 0, 20);
    }
    ::close(fds[0]);
    // The quit was taken from the queue above, so without this the caller's own message loop would
    // never see it.
    if (quit) postQuitMessage(quitCode);
    return result;
}

std::string trimNewline(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Gives the path the dialog opens with. Folder "/home/a" and file "x.png" give "/home/a/x.png";
// with no file the join leaves "/home/a/", whose trailing slash marks it as a folder. An absolute
// file ignores the folder, and with both empty the result is empty.
std::string startPath(const OpenFileName& r) {
    namespace fs = std::filesystem;
    fs::path file = r.file;
    if (file.is_absolute() || r.initialDir.empty()) return r.file.empty() ? (r.initialDir.empty() ? "" : r.initialDir + "/") : r.file;
    return (fs::path(r.initialDir) / file).string();
}

// With "png" as the default, "photo" becomes "photo.png", while "photo.v2" stays as it is because
// ".v2" already counts as an extension.
void addDefaultExtension(OpenFileName& r) {
    if (r.defaultExtension.empty()) return;
    std::filesystem::path p = r.file;
    if (p.extension().empty()) r.file += "." + r.defaultExtension;
}

// The layer's own dialog: one edit for the path with OK and Cancel.
std::intptr_t ownProc(WindowHandle d, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
    // Null until WM_INITDIALOG has stored the pointer, hence the check before commands are
    // handled.
    auto* path = reinterpret_cast<std::string*>(getWindowLong(d, DWLP_USER));
    if (m == WM_INITDIALOG) {
        setWindowLong(d, DWLP_USER, lp);
        // The pointer leads to a local of ownDialog, which outlives the dialog because the dialog
        // is modal. Control 10 is the edit in that function's template.
        setDlgItemText(d, 10, *reinterpret_cast<std::string*>(lp));
        return 1;
    }
    if (m == WM_COMMAND && path) {
        if (loWord(wp) == IDOK) {
            *path = getDlgItemText(d, 10);
            endDialog(d, IDOK);
        } else if (loWord(wp) == IDCANCEL) {
            endDialog(d, IDCANCEL);
        }
        return 1;
    }
    return 0;
}

// Lays out a dialog template as 16-bit words: styles, item count, rectangle, menu, class, title
// and font, then the items. The order is fixed by the template format. On a cancel or an empty
// path the record is left untouched.
bool ownDialog(OpenFileName& r) {
    std::vector<std::uint16_t> w;
    auto dword = [&](std::uint32_t v) {
        w.push_back(static_cast<std::uint16_t>(v & 0xFFFF));
        w.push_back(static_cast<std::uint16_t>(v >> 16));
    };
    auto text = [&](const std::string& s) {
        for (char16_t c : utf8_text::toUtf16(s, utf8_text::Repair::eachSequence)) w.push_back(c);
        w.push_back(0);
    };
    auto item = [&](std::uint16_t atom, std::uint32_t style, int x, int y, int cx, int cy, int id, const std::string& t) {
        // Each item has to start on a 32-bit boundary, so an odd word count gets one word of
        // padding.
        if (w.size() % 2) w.push_back(0);
        dword(style | WS_CHILD | WS_VISIBLE);
        dword(0);
        for (int v : {x, y, cx, cy, id}) w.push_back(static_cast<std::uint16_t>(v));
        w.push_back(0xFFFF);
        w.push_back(atom);
        text(t);
        w.push_back(0);
        // Word 4 is the item count: the two style values before it fill words 0 to 3. Counting
        // here keeps it in step with the items added.
        ++w[4];
    };
    dword(WS_POPUP | WS_CAPTION | DS_SETFONT | DS_CENTER);
    dword(0);
    w.push_back(0);
    for (int v : {0, 0, 260, 60}) w.push_back(static_cast<std::uint16_t>(v));
    w.push_back(0);
    w.push_back(0);
    text(r.title.empty() ? "File" : r.title);
    w.push_back(9);
    text("Segoe UI");
    item(0x81, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 8, 8, 244, 14, 10, "");
    item(0x80, WS_TABSTOP | BS_DEFPUSHBUTTON, 148, 36, 50, 14, static_cast<int>(IDOK), "OK");
    item(0x80, WS_TABSTOP, 202, 36, 50, 14, static_cast<int>(IDCANCEL), "Cancel");
    std::string path = startPath(r);
    if (dialogBoxIndirectParam(w.data(), r.owner, ownProc, reinterpret_cast<std::intptr_t>(&path)) != static_cast<std::intptr_t>(IDOK) ||
        path.empty())
        return false;
    r.file = path;
    return true;
}

bool run(OpenFileName& r, bool save) {
    if (g_script) {
        g_lastHelper = "script";
        if (g_script->empty()) return false;
        std::optional<std::string> answer = g_script->front();
        g_script->pop_front();
        if (!answer) return false;
        r.file = *answer;
        if (save) addDefaultExtension(r);
        return true;
    }
    if (std::string zenity = findProgram("zenity"); !zenity.empty()) {
        g_lastHelper = "zenity";
        ChildResult c = runPumping(zenity, zenityArguments(r, save), r.owner);
        // A quit must not fall through to the next helper, which would open another dialog while
        // the program ends.
        if (c.quit) return false;
        if (c.started && c.status == 0 && !trimNewline(c.output).empty()) {
            r.file = trimNewline(c.output);
            if (save) addDefaultExtension(r);
            return true;
        }
        // Zenity exits with 1 on a cancel. Any other failure, such as a death by signal, goes on
        // to kdialog.
        if (c.started && (c.status == 0 || c.status == 1)) return false;  // cancelled
    }
    if (std::string kdialog = findProgram("kdialog"); !kdialog.empty()) {
        g_lastHelper = "kdialog";
        std::string filter;
        // Builds one "patterns|description" line per filter: "Images" with "*.png;*.jpg" becomes
        // "*.png *.jpg|Images".
        for (const auto& [description, patterns] : r.filters) {
            std::string p = patterns;
            for (char& ch : p)
                if (ch == ';') ch = ' ';
            filter += (filter.empty() ? "" : "\n") + p + "|" + description;
        }
        std::vector<std::string> args{save ? "--getsavefilename" : r.pickFolder ? "--getexistingdirectory" : "--getopenfilename",
                                      startPath(r)};
        if (!filter.empty() && !r.pickFolder) args.push_back(filter);
        // The title goes in front because the start path and the filter must directly follow the
        // mode option.
        if (!r.title.empty()) args.insert(args.begin(), {"--title", r.title});
        ChildResult c = runPumping(kdialog, args, r.owner);
        if (c.quit) return false;
        if (c.started && c.status == 0 && !trimNewline(c.output).empty()) {
            r.file = trimNewline(c.output);
            if (save) addDefaultExtension(r);
            return true;
        }
        // Once kdialog has started, its answer is final whatever its exit code; only a failed
        // start leads to the layer's own dialog.
        if (c.started) return false;
    }
    g_lastHelper = "own";
    if (!ownDialog(r)) return false;
    if (save) addDefaultExtension(r);
    return true;
}

}  // namespace

// Each option and its value form one argv entry and no shell is involved, so spaces in titles and
// paths need no quoting. A save request overrides pickFolder here and for the filters below.
std::vector<std::string> zenityArguments(const OpenFileName& r, bool save) {
    std::vector<std::string> args{"--file-selection"};
    if (save) args.push_back("--save");
    if (!save && r.pickFolder) args.push_back("--directory");
    if (save && (r.flags & OFN_OVERWRITEPROMPT)) args.push_back("--confirm-overwrite");
    if (!r.title.empty()) args.push_back("--title=" + r.title);
    std::string start = startPath(r);
    if (!start.empty()) args.push_back("--filename=" + start);
    // The chosen filter first, as zenity selects the first one.
    std::vector<std::string> filters;
    for (const auto& [description, patterns] : r.filters) {
        std::string p = patterns;
        for (char& c : p)
            if (c == ';') c = ' ';
        filters.push_back("--file-filter=" + description + " | " + p);
    }
    // filterIndex counts from 1. With filters A, B, C and index 3, C moves to the front and gives
    // C, A, B; an index out of range keeps the order.
    if (r.filterIndex >= 1 && r.filterIndex <= static_cast<int>(filters.size()))
        std::rotate(filters.begin(), filters.begin() + (r.filterIndex - 1), filters.begin() + r.filterIndex);
    if (!r.pickFolder || save) args.insert(args.end(), filters.begin(), filters.end());
    return args;
}

bool getOpenFileName(OpenFileName& record) { return run(record, false); }
bool getSaveFileName(OpenFileName& record) { return run(record, true); }

void setScriptedFileAnswers(std::vector<std::optional<std::string>> answers) {
    // Replaces whatever answers were left. An empty list still turns scripting on.
    g_script.emplace(answers.begin(), answers.end());
}
void clearScriptedFileAnswers() { g_script.reset(); }
const std::string& lastFileDialogHelper() { return g_lastHelper; }

}  // namespace wl
