/*
 * Gives error codes their code words and builds the message for a failed system call.
 */
#include "package/package_error.h"


namespace k4pkg {

const char* errorCodeName(int code) {
    // ErrorCode has a fixed underlying type, so casting an arbitrary int is well defined; Io and
    // unknown values such as -1 reach the default.
    switch (static_cast<ErrorCode>(code)) {
        case ErrorCode::NotFound: return "not-found";
        case ErrorCode::NotAPackage: return "not-a-package";
        case ErrorCode::BadManifest: return "bad-manifest";
        case ErrorCode::UnsupportedVersion: return "unsupported-version";
        case ErrorCode::MissingFile: return "missing-file";
        case ErrorCode::CorruptFile: return "corrupt-file";
        case ErrorCode::DiskFull: return "disk-full";
        case ErrorCode::Unsupported: return "unsupported";
        default: return "io";
    }
}

// Takes the error number as an argument, so callers can save errno first.
std::string withSystemError(const std::string& text, const std::string& path, int err) {
    return text + ": " + path + " (system error " + std::to_string(err) + ")";
}

}  // namespace k4pkg
