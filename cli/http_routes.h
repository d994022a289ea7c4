#pragma once
// The HTTP API's answers: the checks on a request as it arrived, the routes and the
// answer's bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace http_api {

inline constexpr std::size_t kMaxBodyBytes = 65536;

// One routed request: the status and the JSON body.
struct Answer {
    int status = 200;
    std::string body;
};
// The answer for a request's method, target and body (the server's own checks done).
Answer routeHttpRequest(std::string_view method, std::string_view target, std::string_view body);
// The answer for a whole request text as it arrived; `port` is the listening port.
Answer answerHttpRequest(std::string_view request, std::uint16_t port);
// The answer's bytes: status line, the three headers and the body.
std::string httpAnswerText(const Answer& answer);

// A path the studio opens: .vrscene, .pstudio, .halcyte or .k4pkg, in any case.
bool hasOpenableExtension(std::string_view path);

}  // namespace http_api
