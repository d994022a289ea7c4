#pragma once
// The expected failure of a command-line command: its message, the error code word
// of the JSON error answer and the process exit code.

#include <stdexcept>
#include <string>

namespace cli_main {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;     // the words did not parse, or a value is out of range
inline constexpr int kExitNoStudio = 3;  // no studio accepts control
inline constexpr int kExitBusy = 5;      // busy or timed out

class Failure : public std::runtime_error {
public:
    Failure(int exitCode, std::string code, const std::string& message)
        : std::runtime_error(message), exitCode(exitCode), code(std::move(code)) {}

    int exitCode;
    std::string code;  // "bad_args", "unknown_command", "failed", "not_found", "no_studio" …
};

}  // namespace cli_main
