// control_bench: the control channel's ping through the hand-over to a headless UI thread,
// and the HTTP API's /ping and getStatus routes, each with four clients, beside a minimal
// blocking HTTP server (accept, read to the header end, fixed answer, close) in the same run.
//   CONTROL LOAD route=ping clients=4 requests=20000 rps=… p99_us=… lost=0 floor_rps=… ratio=…
//   HTTP LOAD route=/ping …   HTTP LOAD route=getStatus …
#include "quiet_stdout.h"
#include "cli/socket_io.h"

#include "cli/control_commands.h"
#include "cli/control_server.h"
#include "cli/http_api.h"
#include "platform/wl/backend.h"
#include "platform/wl/message_queue.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kClients = 4;
// The total over all clients, so each of the four sends 5000. It must divide evenly by `kClients`,
// since the rate is computed from this number and not from a count of what was sent.
constexpr int kRequests = 20000;


// One request per connection; true when an answer that contains `good` came back.
bool exchange(std::uint16_t port, const std::string& request, const char* good) {
    const int fd = socket_io::connectLoopback(port);
    if (fd < 0) return false;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char piece[4096];
    // Reads until the server closes the connection or an error occurs, which is how the end of the
    // answer is found. A server that kept the connection open would block the client here.
    for (ssize_t n; (n = ::recv(fd, piece, sizeof piece, 0)) > 0;) answer.append(piece, static_cast<std::size_t>(n));
    ::close(fd);
    return answer.find(good) != std::string::npos;
}

struct Load {
    double rps = 0, p99us = 0;
    int lost = 0;
};

// Runs the clients in parallel, each sending its next request once the previous one has ended, so
// at most four are in flight.
Load run(std::uint16_t port, const std::string& request, const char* good) {
    // One list per client lets the threads append without a lock. The outer vector has its full
    // size before the first thread starts and is not resized after that.
    std::vector<std::vector<double>> latencies(kClients);
    std::atomic<int> lost{0};
    const auto start = Clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        // `c` is captured by value because the loop changes it while threads start. The references
        // stay valid because all threads are joined before the function returns.
        clients.emplace_back([&, c] {
            for (int i = 0; i < kRequests / kClients; ++i) {
                const auto t0 = Clock::now();
                // A failed exchange still adds a latency sample and still counts in the rate, so
                // read both figures together with `lost`.
                if (!exchange(port, request, good)) ++lost;
                latencies[static_cast<std::size_t>(c)].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
        });
    }
    for (std::thread& t : clients) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    for (const auto& list : latencies) all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    // With 20000 sorted samples the 99th percentile is the one at index 19800.
    return {kRequests / seconds, all[all.size() * 99 / 100], lost.load()};
}

// The floor: the least a blocking one-at-a-time HTTP server does per connection.
std::uint16_t startFloorServer() {
    // The port is left at 0, so the kernel picks a free one and getsockname below reports which.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd, 8);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // Detached because the accept loop has no exit; it lasts until the process ends. `fd` is
    // copied, since this function returns while the thread runs.
    std::thread([fd] {
        static const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 14\r\nConnection: close\r\n\r\n{\"ready\":true}";
        for (;;) {
            const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string text;
            char piece[4096];
            // The header may arrive in several pieces, so the search covers all text received so
            // far. If the client closes early the loop ends and the answer is still sent.
            while (text.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, piece, sizeof piece, 0);
                if (n <= 0) break;
                text.append(piece, static_cast<std::size_t>(n));
            }
            ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::shutdown(c, SHUT_RDWR);
            ::close(c);
        }
    }).detach();
    return ntohs(address.sin_port);
}

// Binds to port 0 to have the kernel choose a number, then closes the socket so that the HTTP API
// can bind it.
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

void print(const char* tag, const char* route, const Load& load, double floor) {
    std::printf("%s route=%s clients=%d requests=%d rps=%.0f p99_us=%.0f lost=%d floor_rps=%.0f ratio=%.2f\n", tag, route,
                kClients, kRequests, load.rps, load.p99us, load.lost, floor, load.rps / floor);
}

}  // namespace

int main() {
    // A runtime directory of its own keeps this run's discovery file apart from those of other
    // instances, so the token search below sees only what was written here. The environment is set
    // before the first thread starts.
    const std::filesystem::path runtime = std::filesystem::temp_directory_path() / ("control-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    const std::uint16_t httpPort = freePort();
    ::setenv("HALCYTE_HTTP_API", std::to_string(httpPort).c_str(), 1);
    wl::useHeadlessBackend();

    // Declared outside the block so the results can be printed after `quiet` has gone out of
    // scope.
    Load control, ping, status;
    double floor = 0;
    {
        QuietStdout quiet;
        std::atomic<bool> quit{false};
        // Carries the result of start from the UI thread to this one, which waits for it before
        // sending anything. The server is started and stopped on the same thread that dispatches
        // its messages.
        std::promise<bool> started;
        std::thread ui([&] {
            started.set_value(control_server::start(control_commands::handleCommand));
            while (!quit.load()) {
                // The limit of 20 ms makes the loop look at `quit` again even when no message
                // arrives.
                wl::waitForInput(std::chrono::milliseconds(20));
                wl::Message m;
                while (wl::peekMessage(m, true)) wl::dispatchMessage(m);
            }
            control_server::stop();
        });
        if (!started.get_future().get()) {
            // The thread must be joined before returning, as destroying a joinable std::thread
            // ends the process.
            quit = true;
            ui.join();
            std::fprintf(stderr, "control_bench: the control server did not start\n");
            return 1;
        }
        http_api::startHttpApi(0);
        http_api::setHttpApiReady(true);
        // Measured with the same client code and load as the routes below, so the client's own
        // cost is in both sides of the ratio.
        floor = run(startFloorServer(), "GET /ping HTTP/1.1\r\n\r\n", "{\"ready\":true}").rps;

        // The control request as the command line sends it, token from the discovery file.
        std::string token;
        for (const auto& entry : std::filesystem::directory_iterator(runtime / "halcyte" / "control")) {
            std::FILE* file = std::fopen(entry.path().c_str(), "rb");
            char text[1024] = {};
            const std::size_t n = file ? std::fread(text, 1, sizeof text - 1, file) : 0;
            if (file) std::fclose(file);
            const std::string body(text, n);
            const std::size_t at = body.find("\"token\":\"");
            // Skips the 9 characters of the key, colon and opening quote, then takes 64
            // characters. If several files hold a token, the last one visited is used.
            if (at != std::string::npos) token = body.substr(at + 9, 64);
        }
        control = run(control_server::port(),
                      "{\"protocol\":1,\"id\":1,\"token\":\"" + token + "\",\"command\":\"ping\",\"args\":{}}\n",
                      "\"pong\":true");
        ping = run(httpPort, "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(httpPort) + "\r\n\r\n",
                   "{\"ready\":true}");
        // The content length of 23 is the size of the JSON body and must change with it.
        status = run(httpPort,
                     "POST /command HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(httpPort) +
                         "\r\nContent-Length: 23\r\n\r\n{\"command\":\"getStatus\"}",
                     "\"taskID\"");
        // Set only after the last load, because the control requests need the UI thread's message
        // loop. The join must come before `quit` goes out of scope, as the thread reads it by
        // reference.
        quit = true;
        ui.join();
    }
    print("CONTROL LOAD", "ping", control, floor);
    print("HTTP LOAD", "/ping", ping, floor);
    print("HTTP LOAD", "getStatus", status, floor);
    // With an error code, a failed clean-up does not throw and leaves the exit code at 0.
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    return 0;
}
