#pragma once
// The one exception type of the package code: a code with its code word, and one
// English sentence for the user.

#include <stdexcept>
#include <string>
#include <string_view>

namespace k4pkg {

enum class ErrorCode : int {
    NotFound = 0,
    NotAPackage = 1,
    BadManifest = 2,
    UnsupportedVersion = 3,
    MissingFile = 4,
    CorruptFile = 5,
    DiskFull = 6,
    Unsupported = 7,
    Io = 8,
};

// "not-found", "not-a-package", … ; any code outside 0 to 7 gives "io".
const char* errorCodeName(int code);
inline const char* errorCodeWord(ErrorCode code) { return errorCodeName(static_cast<int>(code)); }

class PackageError : public std::runtime_error {
public:
    PackageError(ErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    PackageError(int code, const std::string& message) : PackageError(static_cast<ErrorCode>(code), message) {}
    ErrorCode code() const { return code_; }
    std::string_view codeWord() const { return errorCodeName(static_cast<int>(code_)); }

private:
    ErrorCode code_;
};

// A sentence naming the file it failed on, then the system's error number:
// "Cannot open: /home/u/Lobby.halcyte (system error 13)".
std::string withSystemError(const std::string& text, const std::string& path, int err);

}  // namespace k4pkg
