// The control channel's server on the wire, with a stand-in command handler on a UI thread
// of the test's own: the discovery file, the error table (one Python table shared with the
// fake studio), the hand-over to the UI thread and its limits, a slow client, stop, and
// the sweep of what ended studios left.
#include "cli/control_server.h"

#include "cli/control_files.h"

#include "cli/cli_json.h"
#include "cli/socket_io.h"
#include "platform/wl/backend.h"
#include "platform/wl/message_queue.h"
#include "support/forked_child.h"
#include "support/log_capture.h"
#include "support/live_process.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <atomic>
#include <fstream>
#include <future>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The stand-in entry: echoes the command and its args; "slow" holds the UI thread and
// "throw" raises.
std::string standIn(const std::string& command, const std::string& args) {
    // The sleep must outlast the server's wait for the UI thread, which the constructor below
    // shortens; with less than that wait the busy test would get an ordinary answer.
    if (command == "slow") std::this_thread::sleep_for(450ms);
    if (command == "throw") throw std::runtime_error("the stand-in failed");
    // The args arrive as JSON text and go in as they stand, while the command is a plain string
    // and needs quoting.
    return "{\"ok\":true,\"result\":{\"command\":" + cli_protocol::jsonQuote(command) + ",\"args\":" + args + "}}";
}

// One server for the whole test process, served by a UI thread that pumps its messages.
struct Studio {
    fs::path runtime;
    fs::path discovery;
    std::string token;
    std::uint16_t port = 0;
    // Atomic because the test's thread sets it while the UI thread reads it.
    std::atomic<bool> quit{false};
    std::thread ui;

    Studio() {
        // The folder and XDG_RUNTIME_DIR have to be in place before the server starts, as the
        // discovery file is looked for under them further down.
        runtime = test_support::freshFolder("control-server");
        ::chmod(runtime.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        control_server::setLimits({1500ms, 300ms, 50ms});
        wl::useHeadlessBackend();
        // Carries the result of start() out of the UI thread. The constructor blocks on it, so the
        // port and the discovery file are read after the start has ended.
        std::promise<bool> started;
        ui = std::thread([&] {
            started.set_value(control_server::start(standIn));
            while (!quit.load()) {
                // The wait is bounded, so the loop looks at quit again about every 20 ms even when
                // no message comes.
                wl::waitForInput(20ms);
                wl::Message m;
                while (wl::peekMessage(m, true)) wl::dispatchMessage(m);
            }
        });
        EXPECT_TRUE(started.get_future().get());
        port = control_server::port();
        discovery = runtime / "halcyte" / "control" / ("studio-" + std::to_string(::getpid()) + ".json");
        std::ifstream in(discovery, std::ios::binary);
        // With exceptions turned off, a missing or broken file gives a discarded value, which is
        // no object. The token then stays empty, and the discovery test's 64-digit check reports
        // it.
        const nlohmann::json file = nlohmann::json::parse(in, nullptr, false);
        if (file.is_object()) token = file.value("token", "");
    }
};

Studio* g_studio = nullptr;

// Built on first use, so a run filtered to tests without it starts no server. The creation takes
// no lock: a test that calls request() from its own threads must call studio() first on the main
// one.
Studio& studio() {
    if (!g_studio) g_studio = new Studio;
    return *g_studio;
}

// The UI thread ends before the process tears its statics down.
struct StudioEnvironment : testing::Environment {
    void TearDown() override {
        if (!g_studio) return;
        // Set before the join, since the UI thread's loop has no other way to end and the join
        // would wait for ever.
        g_studio->quit = true;
        g_studio->ui.join();
    }
};
// Registered during static initialisation, ahead of the test run. GoogleTest takes ownership of
// the environment, so nothing here deletes it.
const testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new StudioEnvironment);


// Collects bytes until the peer closes the connection or recv fails; both end the loop alike and
// return what came so far. It therefore counts on the server closing after its answer and would
// hang on a connection kept open.
std::string readAll(int fd) {
    std::string text;
    char piece[4096];
    for (ssize_t n; (n = ::recv(fd, piece, sizeof piece, 0)) > 0;) text.append(piece, static_cast<std::size_t>(n));
    return text;
}

// One request on a connection of its own, returning the whole answer with its newline.
// MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would end
// the test process.
std::string exchange(const std::string& line) {
    const int fd = socket_io::connectLoopback(studio().port);
    EXPECT_GE(fd, 0);
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    const std::string answer = readAll(fd);
    ::close(fd);
    return answer;
}

// argsMember is raw text spliced in after the command, so it brings its own leading comma, as in
// ,"args":{"client":2}. The command is not escaped and must be a plain word. The final newline
// ends the request.
std::string request(const std::string& command, const std::string& argsMember = "") {
    return "{\"protocol\":1,\"id\":7,\"token\":\"" + studio().token + "\",\"command\":\"" + command + "\"" + argsMember + "}\n";
}

}  // namespace

TEST(ControlServer, PublishesAPrivateDiscoveryFileWithItsPortAndToken) {
    Studio& s = studio();
    ASSERT_NE(s.port, 0);
    struct stat st {};
    // lstat looks at the entry itself: a symbolic link in the file's place would show its own mode
    // and not that of its target.
    ASSERT_EQ(::lstat(s.discovery.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(::lstat(s.discovery.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ifstream in(s.discovery, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(std::regex_match(s.token, std::regex("[0-9a-f]{64}"))) << s.token;
    // The match covers the whole file, so the order of the members, the absolute exe path and the
    // closing newline are all fixed, and an extra member fails.
    const std::regex shape("\\{\"protocol\":1,\"pid\":" + std::to_string(::getpid()) + ",\"port\":" +
                           std::to_string(s.port) + ",\"host\":\"127\\.0\\.0\\.1\",\"token\":\"" + s.token +
                           "\",\"version\":\"[^\"]+\",\"commit\":\"[^\"]+\",\"exe\":\"/[^\"]+\"\\}\n");
    EXPECT_TRUE(std::regex_match(bytes, shape)) << bytes;
    // Nothing but the discovery file is left in the folder: its temporary was renamed.
    EXPECT_EQ(std::distance(fs::directory_iterator(s.discovery.parent_path()), fs::directory_iterator()), 1);
}

TEST(ControlServer, TheWireTableHoldsForTheServerAndTheFakeStudio) {
    Studio& s = studio();
    // The same script runs against both servers with just the port and token changed, so the fake
    // studio cannot drift from the real server on what the table checks.
    const auto table = [](std::uint16_t port, const std::string& token) {
        return test_support::runProcess(peers::resolve("python3"),
                                        {std::string(HALCYTE_SOURCE_DIR) + "/tests/cli/control_wire_table.py",
                                         std::to_string(port), token});
    };
    const test_support::ProcessResult real = table(s.port, s.token);
    EXPECT_EQ(real.exitCode, 0) << real.out << real.err;

    const std::string folder = test_support::freshFolder("control-fake");
    std::ofstream(folder + "/script.json") << "{\"token\":\"" << std::string(64, 'b') << "\"}";
    test_support::LiveProcess fake(peers::resolve("python3"),
                                   {std::string(HALCYTE_SOURCE_DIR) + "/tests/support/fake_studio.py", folder + "/control",
                                    folder + "/script.json", folder + "/requests.txt"});
    // The fake prints this line with its pid and port; the port is not known before it, so the
    // table has to wait for it.
    const std::optional<std::string> ready = fake.waitForLine("READY ");
    ASSERT_TRUE(ready);
    unsigned pid = 0, port = 0;
    std::sscanf(ready->c_str(), "READY %u %u", &pid, &port);
    const test_support::ProcessResult faked = table(static_cast<std::uint16_t>(port), std::string(64, 'b'));
    EXPECT_EQ(faked.exitCode, 0) << faked.out << faked.err;
}

TEST(ControlServer, HandsTheCommandAndItsArgsToTheUiThread) {
    struct Case {
        std::string argsMember, args;
    };
    // Missing args and args that are an array or a string all reach the handler as {}. An object
    // comes through rewritten: the spaces go but the order stays, so b still precedes a.
    for (const Case& c : {Case{"", "{}"}, Case{",\"args\":[1,2]", "{}"}, Case{",\"args\":\"x\"", "{}"},
                          Case{",\"args\":{ \"b\" : 2 , \"a\":[true,null]}", "{\"b\":2,\"a\":[true,null]}"}}) {
        EXPECT_EQ(exchange(request("camera.select", c.argsMember)),
                  "{\"ok\":true,\"result\":{\"command\":\"camera.select\",\"args\":" + c.args + "}}\n")
            << c.argsMember;
    }
    EXPECT_EQ(exchange(request("throw")), cli_protocol::errorAnswer("failed", "the stand-in failed") + "\n");
    // Args nested past what the studio hands on are refused, not followed down its stack.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(exchange(request("camera.select", ",\"args\":{\"a\":" + deep + "}")),
              cli_protocol::errorAnswer("bad_request", "The request nests deeper than 256 levels") + "\n");
    // 250 arrays inside the args object inside the request object make 252 levels, just under the
    // 256 of the refusal, so this one must come back whole.
    const std::string allowed = std::string(250, '[') + std::string(250, ']');
    EXPECT_EQ(exchange(request("camera.select", ",\"args\":{\"a\":" + allowed + "}")),
              "{\"ok\":true,\"result\":{\"command\":\"camera.select\",\"args\":{\"a\":" + allowed + "}}}\n");
}

TEST(ControlServer, AnswersBusyWhenTheUiThreadIsLateAndStillRunsTheCommand) {
    // The command sleeps past the shortened wait. The message still says 30 s because its wording
    // does not follow the limits set for the test.
    EXPECT_EQ(exchange(request("slow")),
              cli_protocol::errorAnswer(
                  "busy", "The studio did not answer within 30 s (loading a scene or a modal dialog is open)") +
                  "\n");
    // The next request waits for the late command to end, then is answered as usual.
    EXPECT_EQ(exchange(request("ping")), "{\"ok\":true,\"result\":{\"command\":\"ping\",\"args\":{}}}\n");
}

TEST(ControlServer, ASlowClientIsCutOffAfterTheWholeRequestLimit) {
    Studio& s = studio();
    const int slow = socket_io::connectLoopback(s.port);
    ASSERT_GE(slow, 0);
    // One byte every 100 ms would keep a per-read limit waiting for ever.
    const auto start = std::chrono::steady_clock::now();
    std::thread trickle([&] {
        const std::string line = request("ping");
        // Stops one byte short, so the newline that would complete the request is never sent. The
        // ping line is 114 bytes with a 64-digit token and would take over 11 s at this pace; the
        // 4 s bound ends the loop sooner if the server fails to cut in.
        for (std::size_t i = 0; i + 1 < line.size() && std::chrono::steady_clock::now() - start < 4s; ++i) {
            if (::send(slow, line.data() + i, 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(100ms);
        }
    });
    const std::string answer = readAll(slow);
    const auto took = std::chrono::steady_clock::now() - start;
    // Joined before the close, or the thread could still write to a descriptor number that has
    // been given to something else.
    trickle.join();
    ::close(slow);
    // What arrived by the limit is a piece of a JSON object, so the client is told of bad JSON and
    // not of a timeout.
    EXPECT_EQ(answer, cli_protocol::errorAnswer("bad_request", "The request is not valid JSON") + "\n");
    // Twice the 1500 ms limit leaves room for a loaded machine, yet stays under the 4 s of
    // trickling, so a pass shows that the server ended the exchange and not the client.
    EXPECT_LT(took, 3s);
    EXPECT_EQ(exchange(request("ping")), "{\"ok\":true,\"result\":{\"command\":\"ping\",\"args\":{}}}\n");
}

TEST(ControlServer, StopClosesTheListenerAndRemovesTheDiscoveryFile) {
    Studio& s = studio();
    const test_support::ForkedResult r = test_support::runForked([&] {
        // Called twice because a repeated stop must do no harm.
        control_server::stop();
        control_server::stop();
        const int fd = socket_io::connectLoopback(s.port);
        // The exit code tells the failures apart: 1 for a port that still accepts, 2 for a
        // discovery file left behind, 3 for both.
        return (fd < 0 ? 0 : 1) + (fs::exists(s.discovery) ? 2 : 0);
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST(ControlServer, TheSweepKeepsLiveStudiosAndRemovesWhatEndedOnesLeft) {
    const fs::path folder = test_support::freshFolder("control-sweep");
    const test_support::ForkedResult ended = test_support::runForked([] { return 0; });
    // The parent process is alive during the test, and its pid differs from the one handed to the
    // sweep, so its files must be kept because their owner runs.
    const std::string dead = std::to_string(ended.pid), live = std::to_string(::getppid());
    for (const std::string& name : std::vector<std::string>{"studio-" + dead + ".json", "studio-" + dead + ".exit", "studio-" + live + ".json",
                                   "studio-" + live + ".exit", "studio-0.json", "other-" + dead + ".json"}) {
        std::ofstream(folder / name) << "{}";
    }
    // Needs a pid other than the first ended one, whose fresh exit file has to survive under its
    // own name. Backdated by two hours, this one is old enough to be swept.
    std::ofstream(folder / ("studio-" + std::to_string(ended.pid + 1000000) + ".exit")) << "0\n";
    const fs::path oldExit = folder / ("studio-" + std::to_string(ended.pid + 1000000) + ".exit");
    fs::last_write_time(oldExit, fs::file_time_type::clock::now() - std::chrono::hours(2));
    control_server::sweepStaleFiles(folder, static_cast<std::uint32_t>(::getpid()));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
    // A fresh exit file of an ended studio stays for the client that waits for it.
    EXPECT_EQ(left, (std::set<std::string>{"studio-" + dead + ".exit", "studio-" + live + ".json",
                                           "studio-" + live + ".exit", "studio-0.json", "other-" + dead + ".json"}));
}

TEST(ControlServer, FourClientsAtOnceAreEachAnsweredOnce) {
    Studio& s = studio();
    // Listing the folder opens a descriptor that is counted too, but it is there in each count and
    // drops out of the comparison.
    const auto descriptors = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
    exchange(request("ping"));  // the first request's one-time costs out of the count
    // The server closes a connection just after its answer left: counts settle first.
    const auto settled = [&](long expected) {
        // Polls for up to 50 times 20 ms, about a second, and returns the last count either way,
        // so a leaked descriptor shows as a mismatch in the caller.
        long now = descriptors();
        for (int i = 0; i < 50 && now != expected; ++i, std::this_thread::sleep_for(20ms)) now = descriptors();
        return now;
    };
    // Gives the server time to close the ping's connection; counted while still open, it would
    // make the baseline one too high.
    std::this_thread::sleep_for(100ms);
    const long before = descriptors();
    test_support::LogCapture log;
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        // c is copied because the loop changes it while the threads run. The rest can be held by
        // reference, as the threads are joined before those variables go.
        clients.emplace_back([&, c] {
            const std::string line = request("load", ",\"args\":{\"client\":" + std::to_string(c) + "}");
            const std::string good = "{\"ok\":true,\"result\":{\"command\":\"load\",\"args\":{\"client\":" +
                                     std::to_string(c) + "}}}\n";
            for (int i = 0; i < 250; ++i) {
                const int fd = socket_io::connectLoopback(s.port);
                // A failed connect is not retried; it leaves the total below 1000 and so fails the
                // test.
                if (fd < 0) continue;
                ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
                // The full text is compared, with this client's number in it, so an answer meant
                // for another client or one sent twice does not count.
                if (readAll(fd) == good) ++answered;
                ::close(fd);
            }
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(answered.load(), 1000);
    // 4 clients times 250 requests. The answers show what the clients got; the log shows that no
    // request was taken up twice.
    EXPECT_EQ(log.count("CONTROL REQUEST load"), 1000u);
    EXPECT_EQ(settled(before), before);
}

TEST(ControlServer, TheSwitchesTurnItOffOrFixItsPort) {
    const fs::path runtime = test_support::freshFolder("control-switches");
    ::chmod(runtime.c_str(), 0700);
    // Holds a port for the second case. The address leaves the port at 0, so the kernel picks a
    // free one and getsockname reads it back; the socket stays open until both children have
    // ended.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::listen(holder, 1);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string taken = std::to_string(ntohs(address.sin_port));
    struct Case {
        const char* name;
        std::string value, line;
    };
    // "0ff" starts with the digit zero, not a letter, and must switch the server off just as 0
    // does. With a fixed port that is taken, the start must fail and not move to another port.
    for (const Case& c : {Case{"HALCYTE_CONTROL_SERVER", "0ff", "CONTROL SERVER off (HALCYTE_CONTROL_SERVER=0)"},
                          Case{"HALCYTE_CONTROL_PORT", taken, "CONTROL SERVER not started: the control port could not be bound"}}) {
        // A child of its own, so that each reads its switch afresh.
        const test_support::ForkedResult r = test_support::runForked([&] {
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            ::setenv(c.name, c.value.c_str(), 1);
            test_support::LogCapture log;
            const bool started = control_server::start(standIn);
            // Adds 1 if the server started, 2 if the line was not logged exactly once and 4 if a
            // discovery file exists under the child's own pid; an exit code of 5 thus means it
            // started and published.
            return (started ? 1 : 0) + (log.count(c.line) == 1 ? 0 : 2) +
                   (fs::exists(runtime / "halcyte" / "control" / ("studio-" + std::to_string(::getpid()) + ".json")) ? 4 : 0);
        });
        EXPECT_EQ(r.exitCode, 0) << c.name << r.out << r.err;
    }
    ::close(holder);
}
