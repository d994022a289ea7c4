// The HTTP API's listener and its one server thread.
#include "cli/http_api.h"

#include "app/process/log_stream.h"
#include "app/process/switches.h"
#include "cli/http_api_state.h"
#include "cli/http_routes.h"
#include "cli/socket_io.h"
#include "platform/os/loopback_peer.h"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace http_api {
namespace {

constexpr std::uint16_t kDefaultPort = 20702;
constexpr auto kAcceptPause = std::chrono::milliseconds(50);

// The request has arrived: its header end and all the body it announces, or more than
// the server reads, or a length it refuses (answered at once).
bool requestComplete(const std::string& text) {
    if (text.size() > kMaxBodyBytes) return true;
    const std::size_t headerEnd = text.find("\r\n\r\n");
    if (headerEnd == std::string::npos) return false;
    std::string headers = text.substr(0, headerEnd + 2);
    for (char& c : headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = headers.find("\r\ncontent-length:");
    if (at == std::string::npos) return true;
    std::size_t digits = headers.find_first_not_of(" \t", at + 17);
    std::uint64_t length = 0;
    const char* end = headers.data() + headers.size();
    const auto [stop, failed] = std::from_chars(headers.data() + std::min(digits, headers.size()), end, length);
    (void)stop;
    if (failed == std::errc::result_out_of_range || length > kMaxBodyBytes) return true;
    return text.size() >= headerEnd + 4 + (failed == std::errc() ? length : 0);
}

void serveHttpConnection(int fd) {
    HttpApiState& state = httpApiState();
    const std::optional<uid_t> peer = loopback_peer::loopbackPeerUid(fd);
    if (!peer || *peer != ::geteuid()) {
        log_stream::writeLine("HTTP API refused a connection of another user");
        return;
    }
    const auto deadline = socket_io::Clock::now() + std::chrono::milliseconds(state.requestLimitMs.load());
    std::string request;
    socket_io::receiveUntil(fd, request, deadline, 4096, requestComplete);
    const std::string answer = httpAnswerText(answerHttpRequest(request, state.port.load()));
    socket_io::sendAll(fd, answer, socket_io::Clock::now() + std::chrono::milliseconds(state.requestLimitMs.load()));
    ::shutdown(fd, SHUT_RDWR);
}

void httpApiAcceptLoop(int listenFd) {
    pthread_setname_np(pthread_self(), "Halcyte HTTP API");
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A passing shortage (descriptors, memory) must not end the API for good.
            if (errno != EINTR) std::this_thread::sleep_for(kAcceptPause);
            continue;
        }
        serveHttpConnection(fd);
        ::close(fd);
    }
}

}  // namespace

std::uint16_t portFromSwitch(std::string_view value) {
    if (value.size() > 15) return 0;
    const std::string text(value);
    const long number = std::strtol(text.c_str(), nullptr, 10);
    if (number == 1) return kDefaultPort;
    if (number >= 1024 && number <= 65535) return static_cast<std::uint16_t>(number);
    return 0;
}

void setRequestLimit(std::chrono::milliseconds limit) { httpApiState().requestLimitMs.store(limit.count()); }

std::uint16_t startHttpApi(wl::WindowHandle window) {
    HttpApiState& state = httpApiState();
    state.window.store(window);
    {
        // Opens posted to an earlier window will never run.
        std::lock_guard<std::mutex> lock(state.mutex);
        state.outstandingOpens.clear();
    }
    const std::uint16_t port = portFromSwitch(switches::text("HALCYTE_HTTP_API").value_or(""));
    if (port == 0 || state.listenFd.load() >= 0) return 0;
    const int fd = socket_io::listenLoopback(port, 8);
    if (fd < 0) {
        log_stream::writeLine("HTTP API not started: port " + std::to_string(port) + " is in use (by another application?)");
        return 0;
    }
    state.port.store(port);
    state.listenFd.store(fd);
    std::thread(httpApiAcceptLoop, fd).detach();
    log_stream::writeLine("HTTP API listening on 127.0.0.1:" + std::to_string(port));
    return port;
}

void setHttpApiReady(bool ready) { httpApiState().ready.exchange(ready); }

void setHttpApiViewerState(const std::string& text) {
    std::lock_guard<std::mutex> lock(httpApiState().mutex);
    httpApiState().viewerState = text;
}

void setHttpApiLiveLinkState(const std::string& text) {
    std::lock_guard<std::mutex> lock(httpApiState().mutex);
    httpApiState().liveLinkState = text;
}

void raiseLastProcessedTaskId(std::uint64_t taskId) { raiseTaskCounter(taskId); }

}  // namespace http_api
