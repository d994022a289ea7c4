// The control channel's listener, its connection thread and the hand-over of each
// command to the UI thread through the hidden window "HalcyteControlChannel".
#include "cli/control_server.h"

#include "app/process/executable_path.h"
#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "cli/cli_json.h"
#include "cli/control_files.h"
#include "cli/control_request.h"
#include "cli/socket_io.h"
#include "package/installed_version.h"
#include "platform/os/runtime_folder.h"
#include "platform/wl/window.h"
#include "services/build_commit.h"
#include "storage/control_folder.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace control_server {
namespace {

constexpr const char* kWindowClass = "HalcyteControlChannel";

// One request in flight, shared by the connection thread and the posted message.
struct Job {
    std::string command, args, answer;
    std::mutex mutex;
    std::condition_variable signal;
    bool done = false;
};

struct Server {
    std::mutex mutex;               // guards window, discoveryFile and limits
    wl::WindowHandle window = 0;
    std::filesystem::path discoveryFile;
    Limits limits;
    Handler handler;                // UI thread only
    std::string token;
    std::atomic<int> listenFd{-1};
    std::atomic<bool> stopping{false};
    std::atomic<std::uint16_t> port{0};
};

Server& server() {
    static Server* instance = new Server;  // lives past static teardown: the accept thread may still run
    return *instance;
}

std::string deliverToWindow(const std::string& command, const std::string& args) {
    Server& s = server();
    wl::WindowHandle window = 0;
    std::chrono::milliseconds answerLimit{};
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        window = s.window;
        answerLimit = s.limits.answer;
    }
    auto job = std::make_shared<Job>();
    job->command = command;
    job->args = args;
    auto* posted = new std::shared_ptr<Job>(job);
    if (!window || !wl::postMessage(window, kMsgControlJob, 0, reinterpret_cast<std::intptr_t>(posted))) {
        delete posted;
        return cli_protocol::errorAnswer("busy", "The studio window is not accepting commands");
    }
    // Most commands answer within microseconds: look for the answer a little while before
    // sleeping, so the connection thread is not woken by the scheduler for each one.
    const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < spinEnd) {
        {
            std::lock_guard<std::mutex> lock(job->mutex);
            if (job->done) return job->answer;
        }
        std::this_thread::yield();
    }
    std::unique_lock<std::mutex> lock(job->mutex);
    if (!job->signal.wait_for(lock, answerLimit, [&] { return job->done; })) {
        // The command still runs when the UI thread reaches it; nobody reads its answer.
        return cli_protocol::errorAnswer("busy",
                                         "The studio did not answer within 30 s (loading a scene or a modal dialog is open)");
    }
    return job->answer;
}

void serveConnection(int fd) {
    Server& s = server();
    const Limits limits = control_server::limits();
    std::string buffer;
    std::size_t scanned = 0;
    socket_io::receiveUntil(fd, buffer, socket_io::Clock::now() + limits.request, 4096, [&](const std::string& text) {
        const bool lineEnd = text.find('\n', scanned) != std::string::npos;
        scanned = text.size();
        return lineEnd || text.size() > kMaxRequestBytes;
    });
    std::string_view line(buffer);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string answer;
    try {
        answer = handleRequest(line, s.token, deliverToWindow);
    } catch (const std::exception& e) {
        answer = cli_protocol::errorAnswer("failed", *e.what() ? e.what() : "Unknown error");
    }
    answer += '\n';
    socket_io::sendAll(fd, answer, socket_io::Clock::now() + limits.request);
    ::shutdown(fd, SHUT_RDWR);
}

void acceptLoop(int listenFd) {
    Server& s = server();
    pthread_setname_np(pthread_self(), "Halcyte control");
    while (!s.stopping.load()) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (s.stopping.load()) break;
            if (errno != EINTR) std::this_thread::sleep_for(limits().acceptPause);
            continue;
        }
        serveConnection(fd);
        ::close(fd);
    }
    ::close(listenFd);
}

std::intptr_t windowProc(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (message != kMsgControlJob) return wl::defWindowProc(window, message, wParam, lParam);
    std::unique_ptr<std::shared_ptr<Job>> posted(reinterpret_cast<std::shared_ptr<Job>*>(lParam));
    Job& job = **posted;
    const Handler& handler = server().handler;
    std::string answer;
    if (!handler) {
        answer = cli_protocol::errorAnswer("unavailable", "The studio has no command handler");
    } else {
        try {
            answer = handler(job.command, job.args);
        } catch (const std::exception& e) {
            answer = cli_protocol::errorAnswer("failed", *e.what() ? e.what() : "Unknown error");
        } catch (...) {
            answer = cli_protocol::errorAnswer("failed", "Unknown error");
        }
    }
    {
        std::lock_guard<std::mutex> lock(job.mutex);
        job.answer = std::move(answer);
        job.done = true;
    }
    job.signal.notify_all();
    return 0;
}

// HALCYTE_CONTROL_SERVER of one to seven characters that begins with 0.
bool switchedOff() {
    const std::optional<std::string> value = switches::text("HALCYTE_CONTROL_SERVER");
    return value && !value->empty() && value->size() <= 7 && (*value)[0] == '0';
}

// HALCYTE_CONTROL_PORT read as a decimal of one to fifteen characters; 0 (any free port)
// for anything outside 0..65535.
std::uint16_t configuredPort() {
    const std::optional<std::string> value = switches::text("HALCYTE_CONTROL_PORT");
    if (!value || value->empty() || value->size() > 15) return 0;
    std::size_t i = 0;
    while (i < value->size() && ((*value)[i] == ' ' || (*value)[i] == '\t')) ++i;
    bool negative = false;
    if (i < value->size() && ((*value)[i] == '+' || (*value)[i] == '-')) negative = (*value)[i++] == '-';
    long long number = 0;
    for (; i < value->size() && (*value)[i] >= '0' && (*value)[i] <= '9'; ++i) number = number * 10 + ((*value)[i] - '0');
    if (negative || number > 65535) return 0;
    return static_cast<std::uint16_t>(number);
}

// The control folder, created private; throws with the reason it cannot be used.
std::filesystem::path privateControlFolder() {
    const std::filesystem::path runtime = os_paths::runtimeFolder();  // throws the runtime folder's sentence
    const std::filesystem::path folder = runtime / "control";
    ::mkdir(folder.c_str(), 0700);
    if (!isPrivateFolder(folder)) {
        throw std::runtime_error("The control folder " + folder.string() + " is not a private folder of this user.");
    }
    return folder;
}

void removeDiscoveryFileAtExit() {
    Server& s = server();
    std::filesystem::path file;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        file = s.discoveryFile;
    }
    std::error_code ignored;
    if (!file.empty()) std::filesystem::remove(file, ignored);
}

}  // namespace

void setLimits(const Limits& limits) {
    std::lock_guard<std::mutex> lock(server().mutex);
    server().limits = limits;
}

Limits limits() {
    std::lock_guard<std::mutex> lock(server().mutex);
    return server().limits;
}

std::uint16_t port() { return server().listenFd.load() >= 0 ? server().port.load() : 0; }

bool start(Handler handler) {
    Server& s = server();
    if (switchedOff()) {
        log_stream::writeLine("CONTROL SERVER off (HALCYTE_CONTROL_SERVER=0)");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.window) return true;
    }
    int fd = -1;
    wl::WindowHandle window = 0;
    try {
        const std::filesystem::path folder = privateControlFolder();
        fd = socket_io::listenLoopback(configuredPort(), 4);
        if (fd < 0) throw std::runtime_error("the control port could not be bound");
        const std::uint16_t bound = socket_io::boundPort(fd);
        s.token = makeToken();
        if (!wl::isClassRegistered(kWindowClass)) wl::registerClass({kWindowClass, windowProc});
        window = wl::createWindowEx(0, kWindowClass, "", 0, 0, 0, 0, 0, 0, 0);
        if (!window) throw std::runtime_error("the control window could not be created");
        s.handler = std::move(handler);
        const auto pid = static_cast<std::uint32_t>(::getpid());
        const std::filesystem::path file = folder / ("studio-" + std::to_string(pid) + ".json");
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.window = window;
            s.discoveryFile = file;
        }
        sweepStaleFiles(folder, pid);
        try {
            writePrivateFile(file, discoveryText(pid, bound, s.token, installedVersionText(), buildCommit(),
                                                 executableFile().string()));
        } catch (const std::exception&) {
            throw std::runtime_error("the control file could not be written");
        }
        static const bool exitHandler = std::atexit(removeDiscoveryFileAtExit) == 0;
        (void)exitHandler;
        s.port.store(bound);
        s.stopping.store(false);
        s.listenFd.store(fd);
        std::thread(acceptLoop, fd).detach();
        log_stream::writeLine("CONTROL SERVER listening 127.0.0.1:" + std::to_string(bound) + " file=" + file.string());
        return true;
    } catch (const std::exception& e) {
        log_stream::writeLine(std::string("CONTROL SERVER not started: ") + e.what());
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.window = 0;
            s.discoveryFile.clear();
        }
        if (window) wl::destroyWindow(window);
        s.listenFd.store(-1);
        if (fd >= 0) ::close(fd);
        s.handler = nullptr;
        return false;
    }
}

void stop() {
    Server& s = server();
    s.stopping.store(true);
    const int fd = s.listenFd.exchange(-1);
    // The accept thread wakes with an error, sees the stop and closes the socket itself.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    removeDiscoveryFileAtExit();
}

}  // namespace control_server
