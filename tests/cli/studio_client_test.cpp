// The studio commands' client against a fake studio (tests/support/fake_studio.py): the
// request lines, the answers and exit codes, the choice of studio, and the waits, with
// a clock of the test's own so that no wait sleeps.
#include "cli_test_support.h"

#include "cli/cli_json.h"
#include "cli/cli_main.h"
#include "support/forked_child.h"
#include "support/live_process.h"
#include "support/peer_tools.h"
#include "support/loopback_port.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using cli_test::readFile;
using cli_test::writeFile;
using nlohmann::json;

// The same token goes into the fake studio's script, the expected request lines and the
// hand-written discovery file, so a request carrying any other token fails the byte comparison.
const std::string kToken(64, 'a');

// The complete stdout of a failed --json command, newline included, so comparing it with == also
// catches stray output before or after the answer.
std::string errorLine(const std::string& code, const std::string& message) {
    return cli_protocol::errorAnswer(code, message) + "\n";
}

// The runtime folder of these tests; the studios' control folder is inside it.
struct ControlTree {
    // Declared before control because members are initialised in declaration order and control is
    // built from runtime.
    std::string runtime;
    std::filesystem::path control;
    // The mode is set explicitly so that it does not depend on the umask. The control folder is
    // just a path at this point; nothing here creates it.
    explicit ControlTree(const std::string& name)
        : runtime(test_support::freshFolder(name)), control(std::filesystem::path(runtime) / "halcyte" / "control") {
        ::chmod(runtime.c_str(), 0700);
    }
};

// One fake studio: it publishes its discovery file and answers from `script`.
class FakeStudio {
public:
    // Returns once the script has printed READY, so a test can run the client straight away.
    // Without that line the test is marked failed and pid and port stay 0.
    FakeStudio(const ControlTree& tree, const std::string& scriptText, const std::string& name) {
        // ordered_json keeps the members as the test wrote them; plain json would sort them by
        // name.
        nlohmann::ordered_json script = nlohmann::ordered_json::parse(scriptText);
        const std::string folder = test_support::freshFolder("fake-" + name);
        requests_ = folder + "/requests.txt";
        // A script may bring its own token; otherwise it gets the one that requestLine expects.
        if (!script.contains("token")) script["token"] = kToken;
        writeFile(folder + "/script.json", script.dump());
        process_ = std::make_unique<test_support::LiveProcess>(
            peers::resolve("python3"),
            std::vector<std::string>{std::string(HALCYTE_SOURCE_DIR) + "/tests/support/fake_studio.py",
                                     tree.control.string(), folder + "/script.json", requests_});
        // The wait belongs in the constructor: a client started before the discovery file exists
        // would find no studio.
        const std::optional<std::string> ready = process_->waitForLine("READY ");
        EXPECT_TRUE(ready.has_value());
        if (ready) std::sscanf(ready->c_str(), "READY %u %hu", &pid, &port);
    }
    // The request lines it read, in order.
    std::vector<std::string> requests() const { return cli_protocol::splitList(readFile(requests_), '\n'); }
    // SIGKILL cannot be caught, so the script gets no chance to remove its discovery file.
    // WhichStudioAnswers needs that file left behind.
    int finish() { return process_->finish(SIGKILL); }

    std::uint32_t pid = 0;
    std::uint16_t port = 0;

private:
    std::string requests_;
    // A pointer, because the process may start only after script.json has been written in the
    // constructor's body.
    std::unique_ptr<test_support::LiveProcess> process_;
};

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
    std::int64_t pausedMs = 0;  // the clock time the waits paused
    // Parses the whole of stdout and throws if it is empty or holds more than one JSON value, so
    // it suits runs that print a single answer.
    json answer() const { return json::parse(out); }
};

// The default moves the test's clock by the length of the pause asked for and never blocks. A
// large pauseStep lets a day pass in a few polls: with 6 h, four pauses make 24 h.
struct ClockMode {
    std::chrono::milliseconds pauseStep{0};  // how far one poll pause moves the clock (0: its own length)
    bool realProcessWaits = false;           // waiting for a process to end really waits for it
};

// Runs `halcyte cli <words> --json` in a forked child of the test with the test's clock.
Outcome runStudioCli(const ControlTree& tree, std::vector<std::string> words, ClockMode mode = {}) {
    // words is a copy owned by this call, which lets argv point into its strings; after the insert
    // argv[0] is "halcyte" and argv[1] is "cli".
    words.insert(words.begin(), {"halcyte", "cli"});
    words.push_back("--json");
    const test_support::ForkedResult r = test_support::runForked([&] {
        // Set inside the child, so the test process keeps its own environment and the next run
        // starts from it unchanged.
        setenv("XDG_RUNTIME_DIR", tree.runtime.c_str(), 1);
        // The clock and the total are touched in the child alone, so the parent's copies stay at
        // zero and the next fork starts from zero again.
        static std::chrono::steady_clock::time_point now{};
        static std::int64_t paused = 0;
        cli_main::WaitClock clock;
        clock.now = [] { return now; };
        // Stands in for sleeping: the clock jumps and the jump is added up, which is what
        // Outcome::pausedMs later reports.
        clock.pause = [&](std::chrono::milliseconds pause) {
            const auto step = mode.pauseStep.count() ? mode.pauseStep : pause;
            now += step;
            paused += step.count();
        };
        // Looks at the real descriptor, by default without blocking. With realProcessWaits it
        // blocks for up to 10 s of real time, because a process needs real time to end. When the
        // descriptor is ready, the test's clock does not move.
        clock.waitReadable = [&](int fd, std::chrono::milliseconds limit) {
            pollfd one{fd, POLLIN, 0};
            if (::poll(&one, 1, mode.realProcessWaits ? 10000 : 0) > 0) return true;
            // Nothing became readable, so the full limit counts as spent. A timeout therefore
            // expires at once in real time; this time is not added to paused.
            now += limit;
            return false;
        };
        cli_main::setWaitClock(clock);
        // argv needs writable char pointers and a closing null pointer; the count passed to run is
        // words.size(), which leaves the null out.
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        // The callback returns 99, a code that no test here expects, so a run that ends up in it
        // fails its exit code check.
        const int code = cli_main::run(static_cast<int>(words.size()), argv.data(), [](int, char**) { return 99; });
        // Flushed here so that the captured output does not depend on how the child ends.
        std::cout.flush();
        std::cerr << "PAUSED " << paused << "\n";
        return code;
    });
    Outcome outcome{r.exitCode, r.out, r.err, 0};
    // The PAUSED line is written last, so rfind picks it even if the client printed the same word
    // earlier. If the child died before writing it, err stays whole and pausedMs stays 0.
    const std::size_t paused = outcome.err.rfind("PAUSED ");
    if (paused != std::string::npos) {
        // 7 is the length of "PAUSED "; stoll stops at the newline. Cutting the line off leaves
        // err with the client's own text, which AnswersAndTheirExitCodes compares exactly.
        outcome.pausedMs = std::stoll(outcome.err.substr(paused + 7));
        outcome.err.erase(paused);
    }
    return outcome;
}

// The request line with its id replaced by 0, after checking that it is a number.
std::string withoutId(const std::string& line) {
    // Anchored at the start, so protocol and id must be the first two members, and the id must be
    // a bare number without a leading zero. A line that does not match is returned unchanged and
    // then fails the caller's comparison too.
    static const std::regex id("^\\{\"protocol\":1,\"id\":[1-9][0-9]*,");
    EXPECT_TRUE(std::regex_search(line, id)) << line;
    return std::regex_replace(line, id, "{\"protocol\":1,\"id\":0,");
}

// args is JSON text that is already serialised and is pasted in unchanged; the id is 0 to match
// what withoutId returns.
std::string requestLine(const std::string& command, const std::string& args) {
    return "{\"protocol\":1,\"id\":0,\"token\":\"" + kToken + "\",\"command\":\"" + command + "\",\"args\":" + args + "}";
}

TEST(CliStudio, RequestLinesByteForByte) {
    const ControlTree tree("studio-requests");
    // The result's members are deliberately out of alphabetical order, zeta before alpha and b
    // before a, so a client that sorted them would be caught at the end. The single scripted
    // answer has to serve two state requests: the last entry of a list keeps being used.
    FakeStudio studio(tree, R"({"answers": {"state": [{"raw": "{\"ok\":true,\"result\":{\"zeta\":1,\"alpha\":{\"b\":2,\"a\":\"\u00e9\"}}}\n"}]}})",
                      "requests");
    const std::string pid = std::to_string(studio.pid);
    struct Case {
        std::vector<std::string> words;
        std::string line;
    };
    // The expected lines fix several rules. Option values travel as strings, a bare flag becomes
    // "1", and args are sorted by name, so height comes before width although the width is typed
    // first. --pid and --timeout steer the client itself and do not appear in the request.
    const Case cases[] = {
        {{"studio", "ping"}, requestLine("ping", "{}")},
        {{"studio", "lighting", "set", "exposure=0.5", "sunAzimuth=120"},
         requestLine("lighting.set", "{\"assignments\":[\"exposure=0.5\",\"sunAzimuth=120\"]}")},
        {{"studio", "resolution", "set", "1920", "1080"}, requestLine("resolution.set", "{\"height\":\"1080\",\"width\":\"1920\"}")},
        {{"studio", "quit", "--discard", "--pid", pid, "--timeout", "5"}, requestLine("quit", "{\"discard\":\"1\"}")},
        {{"studio", "render", "start", "--samples", "64", "--output", "/r/a \"b\".png", "--overwrite", "--time-limit", "9"},
         requestLine("render.start",
                     "{\"output\":\"/r/a \\\"b\\\".png\",\"overwrite\":\"1\",\"samples\":\"64\",\"time-limit\":\"9\"}")},
        {{"studio", "camera", "select", "Hall\t2"}, requestLine("camera.select", "{\"camera\":\"Hall\\t2\"}")},
        {{"studio", "viewport", "save", "/v.png"}, requestLine("viewport.save", "{\"file\":\"/v.png\"}")},
        {{"studio", "state"}, requestLine("state", "{}")},
    };
    for (const Case& c : cases) {
        const Outcome r = runStudioCli(tree, c.words);
        EXPECT_EQ(r.exitCode, 0) << cli_test::joined(c.words) << r.err;
        // back() on an empty vector is undefined, so the test stops here if the studio read
        // nothing.
        ASSERT_FALSE(studio.requests().empty());
        EXPECT_EQ(withoutId(studio.requests().back()), c.line) << cli_test::joined(c.words);
    }
    // The studio's result travels on with its members in the studio's order.
    EXPECT_EQ(runStudioCli(tree, {"studio", "state"}).out,
              "{\"ok\":true,\"result\":{\"zeta\":1,\"alpha\":{\"b\":2,\"a\":\"é\"}}}\n");
}

// The studio hands out its scripted answers in order, one per run, so the table of cases must
// follow the script row by row. A new answer needs its case at the same position.
TEST(CliStudio, AnswersAndTheirExitCodes) {
    const ControlTree tree("studio-answers");
    FakeStudio studio(tree, R"({"answers": {"state": [
                          {"error": ["busy", "The studio did not answer within 30 s"]},
                          {"error": ["bad_args", "width must be a number"]},
                          {"error": ["unknown_command", "no such command"]},
                          {"error": ["unauthorized", "Missing or wrong session token"]},
                          {"error": ["unsaved", "The project has unsaved changes"]},
                          {"raw": "{\"ok\":false}\n"},
                          {"raw": "{\"ok\":false,\"error\":{\"code\":7}}\n"},
                          {"raw": "not json\n"},
                          {"raw": "{\"ok\":true}\n"},
                          "close",
                          "stall"]}})",
                      "answers");
    struct Case {
        int exit;
        std::string code;
        std::string message;
    };
    // The studio's error code decides the exit code: busy gives 5, bad_args and unknown_command 2,
    // unauthorized 3, other codes 1. Malformed refusals still give "failed": without an error
    // object a default message is used, and with a numeric code and no message the message is
    // empty.
    const Case cases[] = {
        {5, "busy", "The studio did not answer within 30 s"},
        {2, "bad_args", "width must be a number"},
        {2, "unknown_command", "no such command"},
        {3, "unauthorized", "Missing or wrong session token"},
        {1, "unsaved", "The project has unsaved changes"},
        {1, "failed", "the studio refused the command"},
        {1, "failed", ""},
        {1, "failed", "the studio sent an invalid answer"},
        {0, "", ""},
        {5, "busy", "the studio did not answer in time"},
        // A studio that keeps the connection open without answering; a zero --timeout is
        // the shortest wait, never an endless one.
        {5, "busy", "the studio did not answer in time"},
    };
    int index = 0;
    for (const Case& c : cases) {
        // index is raised before the comparison, so it equals the number of cases on the final row
        // alone; that row is the "stall" answer and the one run with --timeout 0.
        const bool last = ++index == static_cast<int>(std::size(cases));
        const Outcome r = runStudioCli(tree, last ? std::vector<std::string>{"studio", "state", "--timeout", "0"}
                                                  : std::vector<std::string>{"studio", "state"});
        EXPECT_EQ(r.exitCode, c.exit) << c.message;
        // An answer without a result still succeeds and is printed with an empty object. There is
        // no error to look at, so the rest of the loop is skipped.
        if (c.exit == 0) {
            EXPECT_EQ(r.out, "{\"ok\":true,\"result\":{}}\n");
            continue;
        }
        EXPECT_EQ(r.answer()["error"]["code"], c.code) << c.message;
        EXPECT_EQ(r.answer()["error"]["message"], c.message);
        // With --json the message also goes to stderr as plain text; an empty message leaves just
        // the prefix.
        EXPECT_EQ(r.err, "Halcyte cli: " + c.message + "\n");
    }
}

// A live pid that refuses connections, a dead studio's file and a file others could read.
TEST(CliStudio, WhichStudioAnswers) {
    const ControlTree tree("studio-pick");
    // Expects the choice of studio to fail before any connection: exit code 3, code no_studio and
    // the exact message.
    const auto noStudio = [&](const std::vector<std::string>& words, const std::string& message) {
        const Outcome r = runStudioCli(tree, words);
        EXPECT_EQ(r.exitCode, 3) << cli_test::joined(words);
        EXPECT_EQ(r.answer()["error"]["code"], "no_studio");
        EXPECT_EQ(r.answer()["error"]["message"], message);
    };
    const std::string none = "no running studio accepts control (start one: halcyte cli studio launch <project>)";
    noStudio({"studio", "ping"}, none);

    FakeStudio first(tree, "{}", "first");
    // A dead studio's file stays on disk and is passed over.
    FakeStudio dead(tree, "{}", "dead");
    dead.finish();
    const std::filesystem::path deadFile = tree.control / ("studio-" + std::to_string(dead.pid) + ".json");
    ASSERT_TRUE(std::filesystem::exists(deadFile));
    // A discovery file that group and others may read is not believed.
    FakeStudio open(tree, R"({"fileMode": 420})", "open");

    // Works without --pid because first is the one candidate left. Had the dead studio or the one
    // with the readable file counted, the answer would be "ambiguous".
    EXPECT_EQ(runStudioCli(tree, {"studio", "ping"}).exitCode, 0);
    // Passing over a dead studio's file must not delete it.
    EXPECT_TRUE(std::filesystem::exists(deadFile));
    noStudio({"studio", "ping", "--pid", std::to_string(dead.pid)},
             "no studio with pid " + std::to_string(dead.pid) + " accepts control (halcyte cli studio list)");
    noStudio({"studio", "ping", "--pid", std::to_string(open.pid)},
             "no studio with pid " + std::to_string(open.pid) + " accepts control (halcyte cli studio list)");
    // None of these is a usable pid, and the message repeats the text as typed. " -1" matters
    // because strtoul-like parsing skips the space and accepts the minus sign.
    for (const std::string text : {"0", "abc", " -1"}) {
        noStudio({"studio", "ping", "--pid", text}, "no studio with pid " + text + " accepts control (halcyte cli studio list)");
    }

    FakeStudio second(tree, "{}", "second");
    const Outcome both = runStudioCli(tree, {"studio", "state"});
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_EQ(both.answer()["error"]["code"], "ambiguous");
    const std::string a = std::to_string(first.pid), b = std::to_string(second.pid);
    const std::string message = both.answer()["error"]["message"];
    // The test fixes no order for the two pids, so both are accepted.
    EXPECT_TRUE(message == "several studios are running (pids " + a + ", " + b + "): pass --pid" ||
                message == "several studios are running (pids " + b + ", " + a + "): pass --pid")
        << message;
    const Outcome chosen = runStudioCli(tree, {"studio", "ping", "--pid", b});
    EXPECT_EQ(chosen.exitCode, 0);
    // The one request is the ping with --pid. The ambiguous run before it must have been turned
    // down without sending its state request to this studio.
    EXPECT_EQ(second.requests().size(), 1u);

    // The real program lists the two live studios.
    const cli_test::CliRun list = cli_test::runCli({"studio", "list", "--json"}, {{"XDG_RUNTIME_DIR", tree.runtime}});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const json studios = cli_test::answer(list)["result"]["studios"];
    ASSERT_EQ(studios.size(), 2u) << list.out;
    for (const json& s : studios) {
        EXPECT_TRUE(s["pid"] == first.pid || s["pid"] == second.pid) << s;
        EXPECT_EQ(s["version"], "fake studio");
        EXPECT_EQ(s["exe"], "/opt/fake/halcyte");
        // The count pins the shape of an entry: an additional member, such as the token, would
        // fail here.
        EXPECT_EQ(s.size(), 4u);
    }
    // A control folder that others may enter is not read at all.
    ::chmod(tree.control.c_str(), 0755);
    // Both studios are still running, so the empty list comes from the folder's mode alone, and it
    // is a normal answer rather than an error.
    EXPECT_EQ(cli_test::answer(cli_test::runCli({"studio", "list", "--json"}, {{"XDG_RUNTIME_DIR", tree.runtime}}))["result"]["studios"],
              json::array());
    ::chmod(tree.control.c_str(), 0700);
    second.finish();

    // A live process of ours whose port refuses connections.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at 0, so the kernel picks a free one at bind and getsockname reads it back.
    // The socket never listens and is then closed, which is why a connection to that port is
    // refused.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    // The test's own pid is certain to be alive while the forked client runs, so the file passes
    // as that of a live studio.
    const std::filesystem::path self = tree.control / ("studio-" + std::to_string(::getpid()) + ".json");
    // sin_port is in network byte order and must be turned round with ntohs before it is written
    // as a number.
    writeFile(self, json{{"pid", ::getpid()}, {"port", ntohs(address.sin_port)}, {"token", kToken}}.dump());
    ::chmod(self.c_str(), 0600);
    const Outcome refused = runStudioCli(tree, {"studio", "ping", "--pid", std::to_string(::getpid())});
    EXPECT_EQ(refused.exitCode, 3);
    // Not no_studio: the file was accepted and the pid is alive, so the failure is reported as one
    // of connecting.
    EXPECT_EQ(refused.answer()["error"]["code"], "connection");
    EXPECT_EQ(refused.answer()["error"]["message"],
              "the studio (pid " + std::to_string(::getpid()) + ") does not accept connections");
}

// The scripted lists are used up across the runs below, so the order of the runs matters. The
// state answers split into three for the scene, two for the frame, two for the snapshot and a
// final busy that repeats; adding a poll anywhere shifts what later runs see.
TEST(CliStudio, WaitsPollUntilTheStudioIsReady) {
    const ControlTree tree("studio-waits");
    const std::string image = test_support::freshFolder("studio-waits-out") + "/view.png";
    // The fake studio is not scripted to write an image, so the file is put there beforehand; its
    // 9 characters are the "bytes":9 expected from viewport save.
    writeFile(image, "png bytes");
    const std::string busy = R"({"error": ["busy", "The studio window is not accepting commands"]})";
    FakeStudio studio(tree, R"({"answers": {
        "state": [)" + busy + R"(,
            {"result": {"sceneOpen": true, "openPending": true}},
            {"result": {"sceneOpen": true, "openPending": false}},
            {"result": {"sceneOpen": true, "viewport": {"samples": 0, "statusAgeMs": 10}}},
            {"result": {"sceneOpen": true, "viewport": {"samples": 3, "statusAgeMs": 10}}},
            {"result": {"viewport": {"snapshotPending": true}}},
            {"result": {"viewport": {"snapshotPending": false}}},
            )" + busy + R"(],
        "render.status": [
            {"result": {"id": 4, "running": true}},
            {"result": {"id": 4, "running": false, "saved": false, "error": "disk full"}},
            {"result": {"id": 6, "done": true, "running": false, "saved": true}},
            {"result": {"id": 7, "done": false, "running": true}},
            {"result": {"id": 7, "done": true, "running": false, "saved": true, "output": "/r.png"}},
            {"result": {"id": 8, "done": true, "running": false, "saved": false}},
            {"result": {"id": 9, "running": true}}],
        "render.start": [{"result": {"id": 7}}, {"result": {"id": 8}}, {"result": {"id": 9}}]}})",
                      "waits");

    const Outcome scene = runStudioCli(tree, {"studio", "wait"});
    EXPECT_EQ(scene.exitCode, 0) << scene.err;
    EXPECT_EQ(scene.out, "{\"ok\":true,\"result\":{\"sceneOpen\":true,\"openPending\":false}}\n");
    // Three polls have two pauses between them, 400 ms each. Neither the busy answer nor sceneOpen
    // with openPending still true ends the wait.
    EXPECT_EQ(scene.pausedMs, 800);
    // One connection per poll, each with the next request id.
    const std::vector<std::string> lines = studio.requests();
    ASSERT_EQ(lines.size(), 3u);
    // 5 is the length of "id": with its quotes and colon; stoull stops at the comma that follows.
    const auto idOf = [](const std::string& line) { return std::stoull(line.substr(line.find("\"id\":") + 5)); };
    EXPECT_EQ(idOf(lines[1]), idOf(lines[0]) + 1);
    EXPECT_EQ(idOf(lines[2]), idOf(lines[1]) + 1);

    const Outcome frame = runStudioCli(tree, {"studio", "wait", "--frame"});
    EXPECT_EQ(frame.exitCode, 0);
    // The answer with samples 0 is not yet a frame. statusAgeMs is 10 in both answers, so the
    // sample count makes the difference.
    EXPECT_EQ(frame.answer()["result"]["viewport"]["samples"], 3);

    const Outcome saved = runStudioCli(tree, {"studio", "viewport", "save", image, "--wait"});
    EXPECT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_EQ(saved.out, "{\"ok\":true,\"result\":{\"file\":\"" + image + "\",\"bytes\":9}}\n");
    // The last request is a state poll rather than the save: --wait keeps asking until
    // snapshotPending is false.
    EXPECT_EQ(withoutId(studio.requests().back()), requestLine("state", "{}"));

    const Outcome stuck = runStudioCli(tree, {"studio", "wait", "--timeout", "5"});
    EXPECT_EQ(stuck.exitCode, 5);
    EXPECT_EQ(stuck.answer()["error"]["code"], "timeout");
    EXPECT_EQ(stuck.answer()["error"]["message"],
              "timed out waiting for the scene (The studio window is not accepting commands)");
    // With steps of 400 ms, 12 pauses make 4800 ms, still under the limit of 5000; the 13th brings
    // 5200 and ends the wait. The text of the last busy answer is carried into the message.
    EXPECT_EQ(stuck.pausedMs, 5200);

    const Outcome render = runStudioCli(tree, {"studio", "render", "wait"});
    EXPECT_EQ(render.exitCode, 1);
    EXPECT_EQ(render.answer()["error"]["message"], "the render was not saved: disk full");

    // render.start returned id 7, but the first status is a finished and saved render with id 6.
    // The wait must skip it, and /r.png, found in the answer for id 7 alone, proves that it did.
    const Outcome started = runStudioCli(tree, {"studio", "render", "start", "--wait"});
    EXPECT_EQ(started.exitCode, 0) << started.err;
    EXPECT_EQ(started.answer()["result"]["output"], "/r.png");
    const Outcome canceled = runStudioCli(tree, {"studio", "render", "start", "--wait"});
    EXPECT_EQ(canceled.exitCode, 1);
    // A render that is done but not saved and has no error text is reported as canceled.
    EXPECT_EQ(canceled.answer()["error"]["message"], "the render was not saved: canceled");

    // A short --timeout covers the request; the render itself may take a day, a long one is kept.
    ClockMode hours;
    hours.pauseStep = std::chrono::hours(6);
    const Outcome day = runStudioCli(tree, {"studio", "render", "start", "--wait", "--timeout", "5"}, hours);
    EXPECT_EQ(day.exitCode, 5);
    EXPECT_EQ(day.answer()["error"]["message"], "timed out waiting for the render");
    // Four steps of 6 h make 86,400,000 ms, a full day, although --timeout was 5 s.
    EXPECT_EQ(day.pausedMs, 4 * 6 * 3600 * 1000LL);
    const Outcome kept = runStudioCli(tree, {"studio", "render", "start", "--wait", "--timeout", "900"}, hours);
    EXPECT_EQ(kept.exitCode, 5);
    // Here the 900 s do limit the render, so the first step of 6 h already goes past them and the
    // wait ends after one pause.
    EXPECT_EQ(kept.pausedMs, 6 * 3600 * 1000LL);
}

TEST(CliStudio, WaitEndsWhenTheStudioExits) {
    const ControlTree tree("studio-gone");
    // sceneOpen is false, so the wait has to go on, and the studio exits right after that answer.
    // The client must report the exit instead of polling until its timeout.
    FakeStudio studio(tree, R"({"answers": {"state": [{"result": {"sceneOpen": false}, "then": "exit"}]}})", "gone");
    const Outcome r = runStudioCli(tree, {"studio", "wait", "--pid", std::to_string(studio.pid)});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.answer()["error"]["message"], "the studio exited");
}

// One studio per block, because quit is sent without --pid and a second live studio would make the
// choice ambiguous.
TEST(CliStudio, QuitAndWaitForTheProcess) {
    const ControlTree tree("studio-quit");
    {
        FakeStudio studio(tree, R"({"answers": {"quit": [{"result": {"quitting": true}, "then": "exit", "exitCode": 7}]}})",
                          "exits");
        ClockMode real;
        // The fake process needs real time to exit; without this the wait would use up its limit
        // at once on the test's clock.
        real.realProcessWaits = true;
        const Outcome r = runStudioCli(tree, {"studio", "quit", "--wait"}, real);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The studio's exit code 7 is reported as data while the client itself returns 0. The
        // seconds are exactly 0 because real waiting does not move the test's clock.
        EXPECT_EQ(r.out, "{\"ok\":true,\"result\":{\"closing\":true,\"closed\":true,\"closedSeconds\":0,\"exited\":true,"
                         "\"pid\":" + std::to_string(studio.pid) + ",\"seconds\":0,\"exitCode\":7}}\n");
    }
    {
        // Without the exit file, the exit code is unknown.
        FakeStudio studio(
            tree, R"({"answers": {"quit": [{"result": {}, "then": "exit", "exitCode": 4, "exitFile": false}]}})",
            "no-exit-file");
        ClockMode real;
        real.realProcessWaits = true;
        const Outcome r = runStudioCli(tree, {"studio", "quit", "--wait"}, real);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.answer()["result"]["exitCode"], nullptr);
    }
    {
        // "unpublish" withdraws the discovery file but leaves the process running, so the two
        // stages of closing can be told apart. The default clock lets the 2 s pass without
        // sleeping.
        FakeStudio studio(tree, R"({"answers": {"quit": [{"result": {}, "then": "unpublish"}]}})", "lingers");
        const Outcome r = runStudioCli(tree, {"studio", "quit", "--wait", "--timeout", "2"});
        EXPECT_EQ(r.exitCode, 5);
        EXPECT_EQ(r.answer()["error"]["code"], "timeout");
        EXPECT_EQ(r.answer()["error"]["message"],
                  "the studio (pid " + std::to_string(studio.pid) +
                      ") was still running 2 s after quit (its window and control channel closed after 0 s; the "
                      "process is still releasing the GPU)");
    }
    {
        FakeStudio studio(tree, R"({"answers": {"quit": [{"error": ["unsaved", "The project has unsaved changes"]}]}})",
                          "refuses");
        // A refused quit ends the command with the studio's own error, even with --wait; there is
        // no exit to wait for.
        const Outcome r = runStudioCli(tree, {"studio", "quit", "--wait"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.answer()["error"]["code"], "unsaved");
    }
}

// `studio launch` starts the real program; here on a GPU too small for the project's scene, so
// the studio ends at start, before its control channel answers.
TEST(CliStudio, LaunchReportsAStudioThatEndsAtStart) {
    const ControlTree tree("studio-launch");
    const std::string folder = test_support::freshFolder("studio-launch-out");
    const std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", tree.runtime},
                                                    {"HALCYTE_SGPU_ADAPTERS", "Small GPU,vram_mb=256,shared_mb=64"},
                                                    {"HALCYTE_CAPACITY_RAM_MB", "65536"}};
    const cli_test::ProjectFixture f = cli_test::writeProject("launch", StudioProject{});

    // With an explicit Live Link port a scene that cannot open ends the studio (without one it
    // would fall back to its empty screen).
    const std::string port = std::to_string(test_support::freeLoopbackPort());
    const cli_test::CliRun logged = cli_test::runCli(
        {"studio", "launch", f.project.string(), "--live-port", port, "--log", folder + "/studio.log", "--json"}, env);
    EXPECT_EQ(logged.exitCode, 1);
    // The answer names just the exit code of the studio; the reason is found in the log file,
    // which is checked next.
    EXPECT_EQ(logged.out, errorLine("failed", "the studio exited with code 1 before its control channel answered"));
    EXPECT_NE(readFile(folder + "/studio.log").find("This scene needs more memory than this computer has"),
              std::string::npos);

    // A missing project is reported as not_found with its path, not as a studio that exited.
    const cli_test::CliRun missing = cli_test::runCli({"studio", "launch", folder + "/none.pstudio", "--json"}, env);
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, errorLine("not_found", "no such file: " + folder + "/none.pstudio"));
}

// A runtime folder that is not a folder of this user's own (here a link in its fallback
// place) is refused: the program says so once, names what it runs without, and answers.
TEST(CliStudio, ARefusedRuntimeFolderIsSaidOnce) {
    const std::string temp = test_support::freshFolder("runtime-refused");
    const std::string elsewhere = test_support::freshFolder("runtime-elsewhere");
    // The place used when XDG_RUNTIME_DIR is empty: a folder under TMPDIR named after the
    // effective user id. The link must have exactly this name, or the program would create its own
    // folder and refuse nothing.
    const std::string fallback = temp + "/halcyte-" + std::to_string(::geteuid());
    ASSERT_EQ(::symlink(elsewhere.c_str(), fallback.c_str()), 0);
    const cli_test::CliRun r =
        cli_test::runCli({"studio", "list", "--json"}, {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", temp}});
    // The refusal is a notice on stderr; list still succeeds, with no studios.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "{\"ok\":true,\"result\":{\"studios\":[]}}\n");
    const std::string line = "RUNTIME FOLDER refused without=start-gate-lock,studio-control-files reason=The runtime "
                             "folder " + fallback + " is a link, not a folder of its own.\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    // The first and last occurrence are the same, so the notice appears once; the check before has
    // already ruled out that it is absent.
    EXPECT_EQ(r.err.find("RUNTIME FOLDER"), r.err.rfind("RUNTIME FOLDER")) << r.err;
    // Nothing may have been written through the link into the folder it points to.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

}  // namespace
