// The HTTP API's answers: the server's checks on a request as it arrived, the routes,
// the task counters and the hand-over of an open request to the studio window.
#include "cli/http_routes.h"

#include "cli/cli_json.h"
#include "cli/flat_json.h"
#include "cli/http_api_state.h"
#include "studio/shell/shell_window.h"

#include <cctype>
#include <charconv>
#include <optional>
#include <sys/stat.h>

namespace http_api {
namespace {

std::string errorBody(std::string_view message) { return "{\"error\":" + cli_protocol::jsonQuote(message) + "}"; }

Answer error(int status, std::string_view message) { return {status, errorBody(message)}; }

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char can hold for bytes above 127.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The value of a header in the lower-cased header block, spaces around it dropped.
std::optional<std::string> headerValue(const std::string& lowerHeaders, std::string_view name) {
    // The leading line break ties the name to the start of a line, so "host" does not match inside
    // "x-host:". The first such header wins.
    const std::size_t at = lowerHeaders.find("\r\n" + std::string(name) + ":");
    if (at == std::string::npos) return std::nullopt;
    // The 3 covers the two line-break characters and the colon: for "host" the value starts 7
    // characters after the match.
    const std::size_t start = at + 3 + name.size();
    const std::size_t end = lowerHeaders.find("\r\n", start);
    std::string value = lowerHeaders.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::size_t first = value.find_first_not_of(" \t");
    const std::size_t last = value.find_last_not_of(" \t");
    // A header that is present but blank gives an empty string, which callers can tell from the
    // nullopt of a missing header.
    return first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
}

// Checks the path, records the task as outstanding, then posts it to the window. The 200 answer
// means the request was handed over, not that the file is open; the client follows the returned id
// through getStatus.
Answer openFile(const std::map<std::string, std::string>& members, std::uint64_t taskId) {
    const auto path = members.find("path");
    const std::string text = path == members.end() ? "" : path->second;
    struct stat st {};
    // stat stops at the first NUL, so a path with one inside would be checked as a shorter path
    // than the text that is posted. Folders and devices fail the regular-file test.
    if (text.empty() || text.find('\0') != std::string::npos || ::stat(text.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !hasOpenableExtension(text)) {
        return error(400, "path must name an existing .vrscene, .pstudio, .halcyte or .k4pkg file");
    }
    HttpApiState& state = httpApiState();
    const wl::WindowHandle window = state.window.load();
    {
        // Outstanding from before the post, so that no status can pass this task first.
        std::lock_guard<std::mutex> lock(state.mutex);
        state.outstandingOpens.insert(taskId);
    }
    // A window handle of 0 skips the post and ends in the same 503 as a failed post.
    if (window && studio::postOpenFileRequest(window, taskId, text)) return {200, "{\"taskID\":" + std::to_string(taskId) + "}"};
    {
        // Takes the id back when nothing was posted. Left in the set, it would keep later status
        // requests from raising the counter.
        std::lock_guard<std::mutex> lock(state.mutex);
        state.outstandingOpens.erase(taskId);
    }
    return error(503, "the viewer window is not ready");
}

// Answers with a snapshot of the texts and the outstanding set taken under one lock. The lock is
// released before raiseTaskCounter, which locks the same non-recursive mutex and would otherwise
// deadlock.
Answer status(std::uint64_t taskId) {
    HttpApiState& state = httpApiState();
    std::string viewer, liveLink;
    bool outstanding = false;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        viewer = state.viewerState;
        liveLink = state.liveLinkState;
        outstanding = !state.outstandingOpens.empty();
    }
    // While an open waits for the studio, the counter stays below it: a client reads the
    // open's own id only once the open ran.
    if (!outstanding) raiseTaskCounter(taskId);
    // With open 5 still waiting, status request 6 leaves the counter as it was, for example at 4.
    // With nothing outstanding, request 6 raises it to 6 and reports that. The offline fields are
    // constants here.
    return {200, "{\"taskID\":" + std::to_string(taskId) + ",\"state\":" + cli_protocol::jsonQuote(viewer) +
                     ",\"liveLinkState\":" + cli_protocol::jsonQuote(liveLink) +
                     ",\"offlineTaskState\":\"None\",\"offlineCurrentFrame\":0,\"offlineStartFrame\":0,"
                     "\"lastProcessedTaskID\":" +
                     std::to_string(state.lastProcessedTaskId.load()) + "}"};
}

}  // namespace

// Judges the last path component alone, so the dot in "/jobs.v2/scene" does not count, while
// "Shot.PSTUDIO" passes. The file itself is not looked at.
bool hasOpenableExtension(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    // A dot in first place marks a hidden name rather than an extension, so a file called just
    // ".pstudio" is refused.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string extension = lowerAscii(name.substr(dot));
    return extension == ".vrscene" || extension == ".pstudio" || extension == ".halcyte" || extension == ".k4pkg";
}

// Tests the target before the method, so an unknown route gives 404 whatever the method. A ping
// takes no task id and needs no body.
Answer routeHttpRequest(std::string_view method, std::string_view target, std::string_view body) {
    if (target == "/ping") {
        if (method != "GET" && method != "HEAD") return error(400, "use GET");
        return httpApiState().ready.load() ? Answer{200, "{\"ready\":true}"} : Answer{503, "{\"ready\":false}"};
    }
    if (target != "/command") return error(404, "unknown route");
    if (method != "POST") return error(400, "use POST");
    std::map<std::string, std::string> members;
    if (!parseFlatJsonObject(body, members)) return error(400, "the body is not a flat JSON object");
    const auto command = members.find("command");
    const std::string word = command == members.end() ? "" : command->second;
    // Taken before the command word is examined, so unknown and unsupported commands use up an id
    // too. The first id is 1, which leaves 0 in the processed counter to mean that nothing has
    // run.
    const std::uint64_t taskId = httpApiState().nextTaskId.fetch_add(1);
    if (word == "getStatus") return status(taskId);
    if (word == "openFile") return openFile(members, taskId);
    if (word == "startLiveLinkSequence" || word == "continueLiveLinkSequence" || word == "cancelLiveLinkSequence") {
        return error(501, "Live Link sequences are not available through the HTTP API yet (render them from 3ds Max)");
    }
    return error(400, "unknown command");
}

// Works in a fixed order: find the header end, bound the body length, check where the request
// comes from, then split the request line and route it. A refusal at any step keeps the route from
// running.
Answer answerHttpRequest(std::string_view request, std::uint16_t port) {
    const std::size_t headerEnd = request.find("\r\n\r\n");
    if (headerEnd == std::string_view::npos) return error(400, "bad request");
    // Lower-cases a copy, so header names match in any case while target and body keep theirs. The
    // 2 extra characters keep the line break that ends the last header.
    const std::string headers = lowerAscii(request.substr(0, headerEnd + 2));
    std::uint64_t length = 0;
    if (const std::optional<std::string> value = headerValue(headers, "content-length")) {
        // Every digit counts: a length past 32 bits is refused, never cut down to a small one.
        const auto [end, failed] = std::from_chars(value->data(), value->data() + value->size(), length);
        if (failed == std::errc::result_out_of_range) return error(400, "bad request");
        // Text that does not start with a number counts as length 0, the same as a missing header,
        // and the route then sees an empty body.
        if (failed != std::errc()) length = 0;
    }
    // Exactly 65536 bytes still pass. This bound also makes the later cast to size_t lossless.
    if (length > kMaxBodyBytes) return error(400, "bad request");
    // Web pages may reach a loopback port; only programs on this machine may use the API.
    const std::optional<std::string> host = headerValue(headers, "host");
    const std::string port_ = std::to_string(port);
    // Any Origin header refuses the request, whatever its value. A Host header may be absent, but
    // if sent it must include the port: with port 20702, "localhost:20702" passes and "localhost"
    // alone does not.
    if (headerValue(headers, "origin") || (host && *host != "127.0.0.1:" + port_ && *host != "localhost:" + port_)) {
        return error(403, "requests from web pages are refused");
    }
    const std::string_view requestLine = request.substr(0, request.find("\r\n"));
    std::string_view words = requestLine;
    // Each call takes one word off the front of the line, so the method must be read before the
    // target. The words are views into the request text, and a line that has run out gives an
    // empty one.
    const auto nextWord = [&words] {
        const std::size_t start = words.find_first_not_of(" \t");
        if (start == std::string_view::npos) return std::string_view();
        words.remove_prefix(start);
        const std::size_t end = words.find_first_of(" \t");
        const std::string_view word = words.substr(0, end);
        words.remove_prefix(end == std::string_view::npos ? words.size() : end);
        return word;
    };
    const std::string_view method = nextWord();
    const std::string_view target = nextWord();
    // The start cannot pass the end of the text, since the four separator characters were found.
    // substr clips a length larger than what arrived, and bytes beyond the stated length are
    // ignored.
    const std::string_view body = request.substr(headerEnd + 4, static_cast<std::size_t>(length));
    return routeHttpRequest(method, target, body);
}

// A status without a case here gets the text "Bad Request", so a new status code needs its own
// case. Content-Length counts the bytes of the body.
std::string httpAnswerText(const Answer& answer) {
    const char* reason = "Bad Request";
    switch (answer.status) {
    case 200: reason = "OK"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 501: reason = "Not Implemented"; break;
    case 503: reason = "Service Unavailable"; break;
    default: break;
    }
    return "HTTP/1.1 " + std::to_string(answer.status) + " " + reason +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(answer.body.size()) +
           "\r\nConnection: close\r\n\r\n" + answer.body;
}

}  // namespace http_api
