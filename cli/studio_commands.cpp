// Studio commands of the command line: the studio is found through its discovery file,
// each command travels as one request line on its own loopback connection, and the
// waits repeat a query until the studio reports what the command waits for.
#include "cli/cli_main.h"  // circle: cli_main runs this command, which answers through cli_main's helpers

#include "app/process/number_text.h"
#include "cli/cli_json.h"
#include "platform/os/process_identity.h"
#include "platform/os/utf8_text.h"
#include "storage/control_folder.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace cli_main {

namespace {

using cli_protocol::jsonQuote;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Socket limit for one query inside a wait. It is separate from the wait's own time-out, so a
// query the studio leaves unanswered is given up and asked again while time remains.
constexpr std::chrono::milliseconds kWaitExchangeTimeout{10000};
// Sets how often the quit wait looks at the discovery file. It does not delay noticing the end of
// the process, which makes the pidfd readable and cuts the step short.
constexpr std::chrono::milliseconds kQuitPollStep{100};

WaitClock realClock() {
    WaitClock clock;
    clock.now = [] { return Clock::now(); };
    clock.pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    clock.waitReadable = [](int fd, std::chrono::milliseconds limit) {
        pollfd one{fd, POLLIN, 0};
        int ready = 0;
        // A signal that interrupts poll says nothing about the descriptor, so the poll is
        // repeated. A passed limit and any other failure both give false.
        do {
            ready = ::poll(&one, 1, static_cast<int>(limit.count()));
        } while (ready < 0 && errno == EINTR);
        return ready > 0;
    };
    return clock;
}

WaitClock& clockSlot() {
    // Built on first use, so it does not depend on the order in which statics of different files
    // are initialised. setWaitClock assigns into this same object, so references handed out by
    // waitClock stay valid and see the new functions.
    static WaitClock clock = realClock();
    return clock;
}

// Closes a descriptor on every way out.
struct Descriptor {
    // -1 means nothing is held. The object must not be copied: both copies would close the same
    // number, which may belong to another file by then.
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

std::string readWholeFile(const std::filesystem::path& path, bool& opened) {
    std::ifstream in(path, std::ios::binary);
    // Recorded before reading, since the returned text alone cannot tell a file that did not open
    // from an empty one.
    opened = static_cast<bool>(in);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A JSON object from bytes that should be UTF-8; broken sequences become U+FFFD.
std::optional<Json> parseObject(std::string_view text) {
    const std::string utf8 = utf8_text::isValid(text) ? std::string(text)
                                                      : utf8_text::repair(text, utf8_text::Repair::eachSequence);
    // With exceptions switched off, a syntax error gives a discarded value, so broken text and
    // valid JSON that is not an object both end as nullopt.
    Json value = Json::parse(utf8, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// Indent -1 keeps the dump on one line, and the replace handler puts U+FFFD for invalid UTF-8
// where the default handler would throw.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A missing member and one of the wrong type both give the fallback, here and in the two helpers
// below, so the caller's fallback decides what an incomplete answer means. The snapshot wait, for
// instance, passes true for snapshotPending and so keeps waiting.
bool boolMember(const Json& object, const char* name, bool fallback) {
    const auto found = object.find(name);
    return found != object.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

double numberMember(const Json& object, const char* name, double fallback) {
    const auto found = object.find(name);
    return found != object.end() && found->is_number() ? found->get<double>() : fallback;
}

std::string stringMember(const Json& object, const char* name, const std::string& fallback) {
    const auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// The result refers into the given state, which must outlive it. Inside a wait the exception is
// not a Failure, so waitForStudio does not retry it and the wait ends.
const Json& viewportOf(const Json& state) {
    const auto found = state.find("viewport");
    if (found == state.end() || !found->is_object()) {
        throw std::runtime_error("The studio's state has no viewport object.");
    }
    return *found;
}

const cli_protocol::CommandSpec& rowNamed(std::string_view name) {
    for (const cli_protocol::CommandSpec& row : cli_protocol::commandTable) {
        if (name == row.name) return row;
    }
    // Callers in this file pass fixed names, so a miss means the table and the code disagree, not
    // that the user typed something wrong.
    throw std::logic_error("The command table has no row " + std::string(name) + ".");
}

std::chrono::milliseconds toMilliseconds(double seconds) {
    // A zero time-out on a socket would mean "wait forever": the shortest wait is 1 ms.
    const double ms = std::max(1.0, std::round(seconds * 1000.0));
    // 2.5 s becomes 2500 ms; 0.0004 s rounds to 0 and is raised to 1 ms.
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

double secondsSince(Clock::time_point start) {
    const double seconds = std::chrono::duration<double>(waitClock().now() - start).count();
    // Rounded to tenths, so 3.14159 s is reported as 3.1. It reads the replaceable clock, so its
    // start must come from that clock as well.
    return std::round(seconds * 10.0) / 10.0;
}

// Does no rounding itself; the values passed in already went through secondsSince.
std::string tenths(double seconds) { return cli_protocol::jsonNumber(seconds); }

bool sceneReady(const Json& state, bool frame) {
    if (!boolMember(state, "sceneOpen", false) || boolMember(state, "openPending", false)) return false;
    if (!frame) return true;
    const Json& viewport = viewportOf(state);
    // A frame counts once it has at least one sample and a status younger than 5 s. A missing age
    // falls back to 1,000,000,000 ms, so a state without it is never ready.
    return numberMember(viewport, "samples", 0) > 0 && numberMember(viewport, "statusAgeMs", 1000000000) < 5000;
}

int printObject(const cli_protocol::Output& output, const Json& object) { return printResult(output, compact(object)); }

int renderNotSaved(const cli_protocol::Output& output, const Json& status) {
    // The studio sends an empty error text for a render that was canceled or abandoned.
    const std::string error = stringMember(status, "error", "");
    return reportFailure(output, kExitFailed, "failed", "the render was not saved: " + (error.empty() ? "canceled" : error));
}

// `studio quit --wait`: the quit was accepted; follows the process to its end.
int waitForQuit(const StudioEntry& entry, int pidfd, Clock::time_point start, double timeoutSeconds,
                const cli_protocol::Output& output) {
    const WaitClock& clock = waitClock();
    // Set at the first look that finds the discovery file gone and then kept, so it tells when the
    // control channel closed, which can be well before the process ends.
    std::optional<double> closedAt;
    bool ended = false;
    double elapsed = 0;
    for (;;) {
        if (!closedAt) {
            struct stat st {};
            if (::lstat(entry.discoveryFile.c_str(), &st) != 0) closedAt = secondsSince(start);
        }
        // This wait is also the loop's pause: a pidfd becomes readable when its process ends.
        ended = clock.waitReadable(pidfd, kQuitPollStep);
        elapsed = secondsSince(start);
        // The end of the process is tested first, so a studio that ends in the last step is a
        // success, not a time-out. Because elapsed is rounded, a limit of 60 s is reached from
        // about 59.95 s.
        if (ended || elapsed >= timeoutSeconds) break;
    }
    if (!ended && !closedAt) {
        // The channel may have closed during the last wait.
        struct stat st {};
        if (::lstat(entry.discoveryFile.c_str(), &st) != 0) closedAt = elapsed;
    }
    if (!ended) {
        std::string message = "the studio (pid " + std::to_string(entry.pid) + ") was still running " +
                              number_text::formatGeneral(timeoutSeconds, 9) + " s after quit";
        if (closedAt) {
            message += " (its window and control channel closed after " + tenths(*closedAt) +
                       " s; the process is still releasing the GPU)";
        }
        return reportFailure(output, kExitBusy, "timeout", message);
    }
    // A studio that is not our child leaves its exit code in the control folder; without
    // that file the code is unknown, never a guessed 0.
    const std::optional<int> exitCode = control_server::readExitFile(entry.pid);
    // If the process ended before the discovery file was seen to vanish, the total time stands in
    // for closedSeconds.
    return printResult(output, std::string("{\"closing\":true,\"closed\":true,\"closedSeconds\":") +
                                   tenths(closedAt.value_or(elapsed)) + ",\"exited\":true,\"pid\":" +
                                   std::to_string(entry.pid) + ",\"seconds\":" + tenths(elapsed) +
                                   ",\"exitCode\":" + (exitCode ? std::to_string(*exitCode) : "null") + "}");
}

}  // namespace

const WaitClock& waitClock() { return clockSlot(); }

void setWaitClock(WaitClock clock) {
    const WaitClock real = realClock();
    // Functions left empty get the real ones, so a test can replace just one, and a
    // default-constructed WaitClock restores the real clock entirely.
    if (!clock.now) clock.now = real.now;
    if (!clock.pause) clock.pause = real.pause;
    if (!clock.waitReadable) clock.waitReadable = real.waitReadable;
    clockSlot() = std::move(clock);
}

void pollPause() { waitClock().pause(kPollPause); }

bool processAlive(std::uint32_t pid) { return control_server::processRunsAsThisUser(pid); }

std::optional<StudioEntry> readStudioEntry(const std::filesystem::path& discoveryFile) {
    // The file holds a session token: only a private file in our private folder is believed.
    if (!control_server::isPrivateFolder(discoveryFile.parent_path()) || !control_server::isPrivateFile(discoveryFile)) {
        return std::nullopt;
    }
    bool opened = false;
    const std::string bytes = readWholeFile(discoveryFile, opened);
    if (!opened) return std::nullopt;
    const std::optional<Json> object = parseObject(bytes);
    if (!object) return std::nullopt;
    StudioEntry entry;
    // Missing numbers become 0, which the check below rejects. The step through a signed 64-bit
    // integer comes first because converting a negative double straight to an unsigned type is
    // undefined.
    entry.pid = static_cast<std::uint32_t>(static_cast<std::int64_t>(numberMember(*object, "pid", 0)));
    entry.port = static_cast<std::uint16_t>(static_cast<std::int64_t>(numberMember(*object, "port", 0)));
    entry.token = stringMember(*object, "token", "");
    entry.version = stringMember(*object, "version", "");
    entry.exe = stringMember(*object, "exe", "");
    entry.discoveryFile = discoveryFile;
    // The process check comes last, so it runs just for entries that are otherwise complete. It
    // drops the file of a studio that is gone but left its discovery file behind.
    if (entry.pid == 0 || entry.port == 0 || entry.token.empty() || !processAlive(entry.pid)) return std::nullopt;
    return entry;
}

std::vector<StudioEntry> listStudios() {
    std::vector<StudioEntry> studios;
    const std::filesystem::path folder = control_server::controlFolder();
    if (folder.empty() || !control_server::isPrivateFolder(folder)) return studios;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    // The error_code forms keep a folder that cannot be read, or that fails midway, from throwing:
    // the loop stops and the entries found so far are returned.
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        // studio-4711.json passes; studio-4711.tmp and notes.json are skipped without being
        // opened.
        if (name.size() < 7 || name.rfind("studio-", 0) != 0 || it->path().extension() != ".json") continue;
        if (std::optional<StudioEntry> entry = readStudioEntry(it->path())) studios.push_back(std::move(*entry));
    }
    return studios;
}

StudioEntry pickStudio(const cli_protocol::Parsed& parsed) {
    if (const auto pid = parsed.options.find("pid"); pid != parsed.options.end()) {
        const auto number = static_cast<std::uint32_t>(number_text::leadingInteger(pid->second));
        // Pid 0 is no studio, so it gets an empty path and goes straight to the refusal below
        // without a file being read.
        const std::filesystem::path file = number == 0 ? std::filesystem::path() : control_server::discoveryFilePath(number);
        std::optional<StudioEntry> entry = file.empty() ? std::nullopt : readStudioEntry(file);
        // The pid inside the file must match the one asked for; the file's name alone is not
        // enough.
        if (!entry || entry->pid != number) {
            throw Failure(kExitNoStudio, "no_studio",
                          "no studio with pid " + pid->second + " accepts control (halcyte cli studio list)");
        }
        return *entry;
    }
    std::vector<StudioEntry> studios = listStudios();
    // Without --pid a command goes ahead just when the choice is unambiguous. None and several are
    // different failures, with different exit codes, and the second lists the pids to choose from.
    if (studios.size() == 1) return studios.front();
    if (studios.empty()) {
        throw Failure(kExitNoStudio, "no_studio",
                      "no running studio accepts control (start one: halcyte cli studio launch <project>)");
    }
    std::string pids;
    for (const StudioEntry& studio : studios) pids += (pids.empty() ? "" : ", ") + std::to_string(studio.pid);
    throw Failure(kExitUsage, "ambiguous", "several studios are running (pids " + pids + "): pass --pid");
}

std::uint64_t nextRequestId() {
    // Starting from the time since boot instead of 0 keeps separate runs of the command line from
    // all beginning with the same id. A start of 5000 gives 5001, then 5002.
    static std::uint64_t counter = os_process::millisecondsSinceBoot();
    return ++counter;
}

std::string buildControlRequest(const cli_protocol::Parsed& parsed, std::string_view token, std::uint64_t id) {
    const cli_protocol::CommandSpec& row = *parsed.command;
    const std::string_view name = row.name;
    const bool prefixed = row.scope == cli_protocol::Scope::Studio && name.size() > 6 && name.rfind("studio.", 0) == 0;
    // The studio expects the name without its scope: studio.render.start travels as render.start.
    // Rows of another scope, or without the prefix, keep their full name.
    const std::string wire(prefixed ? name.substr(7) : name);

    const std::vector<std::string> specs = cli_protocol::splitList(row.positionals, ' ');
    const auto isList = [&](const std::string& positional) {
        for (const std::string& spec : specs) {
            // The table marks a list with three dots: a row that declares files... makes the
            // positional named files a list.
            if (spec == positional + "...") return true;
        }
        return false;
    };
    std::string args;
    const auto appendArgsMember = [&](const std::string& member, const std::string& value) {
        if (!args.empty()) args += ',';
        args += jsonQuote(member) + ":" + value;
    };
    // std::map keeps the names in byte order, the order they travel in.
    for (const auto& [positional, value] : parsed.positionals) {
        if (!isList(positional)) {
            appendArgsMember(positional, jsonQuote(value));
            continue;
        }
        std::string items;
        // A list positional holds its items joined by line feeds, so a.png and b.png on two lines
        // become the array ["a.png","b.png"].
        for (const std::string& item : cli_protocol::splitList(value, '\n')) {
            items += (items.empty() ? "" : ",") + jsonQuote(item);
        }
        appendArgsMember(positional, "[" + items + "]");
    }
    for (const auto& [option, value] : parsed.options) {
        // These three steer this process (which studio, how long, whether to follow up) and are
        // not sent. The other options travel as strings, even when their text is a number.
        if (option == "pid" || option == "timeout" || option == "wait") continue;
        appendArgsMember(option, jsonQuote(value));
    }
    // For the Studio-scope row studio.state with id 7 and no arguments, the line holds protocol 1,
    // id 7, the token, command "state" and an empty args object. The closing line feed ends the
    // request.
    return "{\"protocol\":1,\"id\":" + std::to_string(id) + ",\"token\":" + jsonQuote(token) +
           ",\"command\":" + jsonQuote(wire) + ",\"args\":{" + args + "}}\n";
}

Json exchangeLine(const StudioEntry& entry, std::string_view line, std::chrono::milliseconds timeout) {
    Descriptor socket;
    socket.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket.fd < 0) throw Failure(kExitNoStudio, "connection", "socket failed");
    timeval limit{};
    // 2500 ms becomes 2 s and 500000 µs. The limit applies to each blocking socket call by itself,
    // not to the exchange as a whole.
    limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(entry.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int connected = 0;
    do {
        connected = ::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        throw Failure(kExitNoStudio, "connection",
                      "the studio (pid " + std::to_string(entry.pid) + ") does not accept connections");
    }
    // send may take just part of the line, so the loop goes on from what was accepted.
    // MSG_NOSIGNAL makes a studio that closed the connection an error here instead of a SIGPIPE.
    for (std::size_t sent = 0; sent < line.size();) {
        const ssize_t n = ::send(socket.fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Failure(kExitNoStudio, "connection", "the request could not be sent");
        sent += static_cast<std::size_t>(n);
    }
    std::string received;
    char piece[8192];
    while (received.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(socket.fd, piece, sizeof piece, 0);
        if (n < 0 && errno == EINTR) continue;
        // A closed connection, a passed limit and an error all end the reading; what has arrived
        // by then decides the outcome below.
        if (n <= 0) break;
        received.append(piece, static_cast<std::size_t>(n));
    }
    if (received.empty()) throw Failure(kExitBusy, "busy", "the studio did not answer in time");
    // Anything after the first line feed is ignored. Without a line feed find gives npos and the
    // whole text is tried, so a complete object followed by a close still counts, while a cut-off
    // one is invalid.
    const std::optional<Json> answer = parseObject(std::string_view(received).substr(0, received.find('\n')));
    if (!answer) throw Failure(kExitFailed, "failed", "the studio sent an invalid answer");
    return *answer;
}

int exitCodeForError(std::string_view code) {
    if (code == "busy") return kExitBusy;
    if (code == "bad_args" || code == "unknown_command" || code == "bad_request") return kExitUsage;
    // A refused token shares the exit code of a missing studio, so waitForStudio treats it as a
    // reason to retry as long as the process lives.
    if (code == "unauthorized") return kExitNoStudio;
    return kExitFailed;
}

std::string callStudio(const StudioEntry& entry, const cli_protocol::Parsed& parsed, std::chrono::milliseconds timeout) {
    const Json answer = exchangeLine(entry, buildControlRequest(parsed, entry.token, nextRequestId()), timeout);
    // Just a boolean true counts as success; an answer without ok is handled as a refusal.
    if (boolMember(answer, "ok", false)) {
        const auto result = answer.find("result");
        // A success without a result still yields an object, so callers that parse the text need
        // no special case.
        return result == answer.end() ? "{}" : compact(*result);
    }
    std::string code = "failed";
    std::string message = "the studio refused the command";
    // The defaults above stay when the answer has no error object. An error object without a
    // message gives an empty message instead.
    if (const auto error = answer.find("error"); error != answer.end() && error->is_object()) {
        code = stringMember(*error, "code", "failed");
        message = stringMember(*error, "message", "");
    }
    throw Failure(exitCodeForError(code), code, message);
}

Json waitForStudio(const StudioEntry& entry, std::string_view rowName, double timeoutSeconds,
                   const std::function<bool(const Json&)>& ready, std::string_view noun) {
    const WaitClock& clock = waitClock();
    // The time-out is a fractional number of seconds, which must be cast to the clock's own unit
    // before it can be added to a time point.
    const auto deadline = clock.now() + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(timeoutSeconds));
    cli_protocol::Parsed query;
    // The query has no options or positionals of its own, so the user's arguments never leak into
    // the repeated request.
    query.command = &rowNamed(rowName);
    std::string lastMessage;
    for (;;) {
        try {
            const std::optional<Json> result = parseObject(callStudio(entry, query, kWaitExchangeTimeout));
            if (!result) throw std::runtime_error("The studio's answer to " + std::string(rowName) + " is not an object.");
            if (ready(*result)) return *result;
        } catch (const Failure& failure) {
            // A failed connection alone does not prove that the studio is gone. Once the process
            // has ended no retry can succeed, so the wait stops at once instead of running to its
            // deadline.
            if (failure.exitCode == kExitNoStudio && !processAlive(entry.pid)) {
                throw Failure(kExitNoStudio, "no_studio", "the studio exited");
            }
            // No connection and busy may pass, so they are remembered and retried. Other failures,
            // such as a refused argument, would come back every time and are passed on.
            if (failure.exitCode != kExitNoStudio && failure.exitCode != kExitBusy) throw;
            lastMessage = failure.what();
        }
        // Tested after the query, so the studio is asked at least once even with a time-out of 0,
        // and an answer that satisfies the wait is accepted even if it arrives late.
        if (clock.now() >= deadline) break;
        pollPause();
    }
    std::string message = "timed out waiting for " + std::string(noun);
    if (!lastMessage.empty()) message += " (" + lastMessage + ")";
    throw Failure(kExitBusy, "timeout", message);
}

int studioCommand(const cli_protocol::Parsed& parsed, const cli_protocol::Output& output) {
    const StudioEntry entry = pickStudio(parsed);
    const std::string_view name = parsed.command->name;
    const bool waitLoop = name == "studio.wait" || name == "studio.render.wait";
    // The default is 600 s for the two commands that do nothing but wait, and 60 s for the others,
    // including those that take --wait.
    const double timeoutSeconds = parsed.timeoutSeconds(waitLoop ? 600.0 : 60.0);

    if (name == "studio.wait") {
        const bool frame = parsed.hasOption("frame");
        const Json state = waitForStudio(
            entry, "studio.state", timeoutSeconds, [&](const Json& s) { return sceneReady(s, frame); }, "the scene");
        return printObject(output, state);
    }
    if (name == "studio.render.wait") {
        const Json status = waitForStudio(
            entry, "studio.render.status", timeoutSeconds,
            [](const Json& s) { return !boolMember(s, "running", false); }, "the render");
        // Id 0 means the status names no render, so there is nothing to call unsaved and the
        // status is printed as it is. With id 3 and saved false, the command fails.
        if (numberMember(status, "id", 0) > 0 && !boolMember(status, "saved", false)) return renderNotSaved(output, status);
        return printObject(output, status);
    }

    const bool wait = parsed.hasOption("wait");
    // Opened before the quit is sent, so the process cannot end unseen.
    Descriptor pidfd;
    Clock::time_point quitStart{};
    if (name == "studio.quit" && wait) {
        // The descriptor stays bound to this process even if its pid is given to another one
        // later. The time is also taken before the request, so the reported seconds include the
        // exchange.
        pidfd.fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(entry.pid), 0));
        quitStart = waitClock().now();
    }
    const std::string result = callStudio(entry, parsed, toMilliseconds(timeoutSeconds));
    if (!wait) return printResult(output, result);

    if (name == "studio.quit") {
        // Without a pidfd the end of the process cannot be followed, so the answer to the quit
        // request is printed as it would be without --wait.
        if (pidfd.fd < 0) return printResult(output, result);
        return waitForQuit(entry, pidfd.fd, quitStart, timeoutSeconds, output);
    }
    if (name == "studio.render.start") {
        const std::optional<Json> started = parseObject(result);
        // An answer without an id gives 0, and the wait below then looks for a status whose id is
        // 0 or missing.
        const double id = started ? numberMember(*started, "id", 0) : 0;
        // A render may take hours: a short --timeout covers the request, not the render.
        const double renderTimeout = timeoutSeconds >= 600.0 ? timeoutSeconds : 86400.0;
        const Json status = waitForStudio(
            entry, "studio.render.status", renderTimeout,
            [&](const Json& s) {
                // The id ties the wait to the render just started: if this one is 8, a finished
                // status for 7 does not end it.
                return numberMember(s, "id", 0) == id && boolMember(s, "done", false) && !boolMember(s, "running", false);
            },
            "the render");
        if (!boolMember(status, "saved", false)) return renderNotSaved(output, status);
        return printObject(output, status);
    }
    if (name == "studio.viewport.save") {
        const std::filesystem::path file(parsed.positionals.at("file"));
        std::uintmax_t bytes = 0;
        waitForStudio(
            entry, "studio.state", timeoutSeconds,
            [&](const Json& state) {
                // While the snapshot is pending, or the state does not say, the file is not looked
                // at, so a half-written image is not measured.
                if (boolMember(viewportOf(state), "snapshotPending", true)) return false;
                struct stat st {};
                if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
                bytes = static_cast<std::uintmax_t>(st.st_size);
                // An empty file counts as not there yet, and the size seen at the successful look
                // is the one reported.
                return bytes != 0;
            },
            "the viewport image");
        return printResult(output, "{\"file\":" + cli_protocol::jsonQuotePath(file) + ",\"bytes\":" +
                                       std::to_string(bytes) + "}");
    }
    // Reached when --wait was given to a command that has no follow-up here; its plain answer is
    // printed.
    return printResult(output, result);
}

}  // namespace cli_main
