#pragma once
// A real studio on a private X server of its own, driven through `halcyte cli studio …`
// with a fake zenity answering its file dialogs, its log read as it runs.

#include "cli_test_support.h"

#include "cli/cli_json.h"
#include "studio_display.h"
#include "xvfb_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace studio_test {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

inline CameraBookmark camera(const std::string& name, const std::string& source = "", bool hidden = false) {
    CameraBookmark c;
    c.name = name;
    c.source = source;
    c.hidden = hidden;
    if (!source.empty()) c.hostId = "host-" + name;
    return c;
}

struct StudioSession {
    XvfbServer x;
    std::string runtime = test_support::freshFolder("control-studio-run");
    std::string home = test_support::freshFolder("control-studio-home");
    fs::path log = fs::path(home) / "studio.log";
    fs::path answerFile = fs::path(home) / "zenity-answer.txt";
    std::map<std::string, std::string> env;
    pid_t pid = 0;

    explicit StudioSession(const std::string& screen = "1600x1000x24") : x(screen) {
        ::chmod(runtime.c_str(), 0700);
        // The file dialog answers whatever path the test wrote last.
        writeFakeProgram(fs::path(home) / "bin", "zenity", "cat '" + answerFile.string() + "'\n");
        // The same start as every studio process test's, with the control channel's runtime
        // folder and the fake programs first on PATH.
        env = studioOnDisplay(x, home).setEnv;
        env["XDG_RUNTIME_DIR"] = runtime;
        env["PATH"] = home + "/bin:/usr/bin:/bin";
    }
    ~StudioSession() {
        if (pid > 0 && ::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
    }
    cli_test::CliRun cli(std::vector<std::string> words) {
        words.push_back("--json");
        return cli_test::runCli(words, env);
    }
    // The command's result; a command that failed, or answered no result, fails the test here
    // (an exception the test framework reports) instead of handing back a value the test would
    // then read as if it had succeeded.
    json result(const std::vector<std::string>& words) {
        const cli_test::CliRun run = cli(words);
        const json answer = json::parse(run.out, nullptr, false);
        if (run.exitCode != 0 || !answer.is_object() || !answer.contains("result"))
            throw std::runtime_error("halcyte cli " + cli_test::joined(words) + " failed with exit code " +
                                     std::to_string(run.exitCode) + ": " + run.out + run.err);
        return answer["result"];
    }
    std::string logText() const { return cli_test::readFile(log); }
    // Saves the viewport into `shot` every `pause` until `shows()` holds for it, for up to a
    // minute: the picture changes a frame or more after what changed it, and on a crowded
    // machine that can take many seconds of frames.
    bool viewportUntil(const fs::path& shot, const std::function<bool()>& shows, std::chrono::milliseconds pause = 500ms) {
        for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(pause);
            result({"studio", "viewport", "save", shot.string(), "--wait"});
            if (shows()) return true;
        }
        return false;
    }
    // Waits for `text` in the log, at or after byte `from` of it. The log is looked at every
    // 20 ms, and each look reads only what was written since the last one (with the text's
    // length less one byte before it, for a text cut by the last read), so that a test waiting
    // on many lines neither loses a tenth of a second on each nor rereads a long log.
    bool waitForLog(const std::string& text, std::chrono::seconds limit = 30s, std::size_t from = 0) const {
        std::size_t read = from;  // the log's bytes before this were searched
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(20ms)) {
            std::ifstream in(log, std::ios::binary | std::ios::ate);
            const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
            const auto bytes = static_cast<std::size_t>(std::max<std::streamoff>(size, 0));
            if (bytes < read) read = from;  // written afresh by a new start on the same log
            if (bytes <= from) continue;
            const std::size_t start = std::max(from, read - std::min(read - from, text.size() ? text.size() - 1 : 0));
            std::string piece(bytes - start, '\0');
            in.seekg(static_cast<std::streamoff>(start));
            in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
            piece.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
            if (piece.find(text) != std::string::npos) return true;
            read = start + piece.size();
        }
        return false;
    }
    std::string window(const std::string& name) {
        std::string out;
        x.run("xdotool", {"search", "--onlyvisible", "--name", name}, &out);
        return out.substr(0, out.find('\n'));
    }
    fs::path controlFile(const std::string& extension) const {
        return fs::path(runtime) / "halcyte" / "control" / ("studio-" + std::to_string(pid) + extension);
    }
    // One raw request line with the discovery file's token; the answer line.
    std::string raw(const std::string& command, const std::string& args) const {
        const json discovery = json::parse(cli_test::readFile(controlFile(".json")));
        const std::string line = "{\"token\":" + cli_protocol::jsonQuote(discovery["token"].get<std::string>()) +
                                 ",\"command\":\"" + command + "\",\"args\":" + args + "}\n";
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(discovery["port"].get<std::uint16_t>());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string answer;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
            char piece[4096];
            for (ssize_t n; (n = ::recv(fd, piece, sizeof piece, 0)) > 0;) answer.append(piece, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return answer;
    }
};

// Waits up to ten seconds until the studio box `id` is no longer shown.
inline void waitUntilBoxGone(StudioSession& s, const std::string& id) {
    for (int i = 0; i < 100; ++i) {
        std::string out;
        s.x.run("xdotool", {"search", "--onlyvisible", "--name", "^Halcyte$"}, &out);
        if (out.find(id) == std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
}

// The caption and text of the box shown now (Ctrl+C copies them; `names` is a text of this
// box, so that another window or an earlier box's copy is not taken for it), after which it
// is closed.
inline std::string takeMessageBox(StudioSession& s, const std::string& main, const std::string& names) {
    std::string copied, box;
    for (int i = 0; i < 300 && box.empty(); ++i) {
        std::string out;
        s.x.run("xdotool", {"search", "--onlyvisible", "--name", "^Halcyte$"}, &out);
        std::istringstream ids(out);
        for (std::string id; box.empty() && ids >> id;) {
            if (id == main) continue;
            s.x.run("xdotool", {"key", "--window", id, "ctrl+c"});
            copied.clear();
            s.x.run("xclip", {"-o", "-selection", "clipboard"}, &copied);
            if (copied.find(names) != std::string::npos) box = id;
        }
        if (box.empty()) std::this_thread::sleep_for(100ms);
    }
    if (box.empty()) return {};
    s.x.run("xdotool", {"key", "--window", box, "space"});
    waitUntilBoxGone(s, box);
    return copied;
}

// Sets `key` of a project file (JSON) to `value`, before a studio opens it.
inline void setProjectKey(const fs::path& project, const std::string& key, const json& value) {
    json document = json::parse(cli_test::readFile(project));
    document[key] = value;
    std::ofstream(project) << document.dump();
}

inline std::vector<std::string> keys(const json& object) {
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
    return names;
}

}  // namespace studio_test
