/*
 * Writes each update message, escaped, to the log stream and, once a path is set, to a file with a
 * local time stamp. One mutex covers the path, the size check and both writes, so lines from
 * several threads keep the same order in both outputs.
 */
#include "services/update/update_log.h"

#include "app/process/log_stream.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>

namespace halcyte_update {

namespace {

// A file above this size is deleted before the next line, so the log starts afresh.
constexpr std::uintmax_t kMaxLogBytes = 1048576;

// A function-local static is created on first use, so logging does not depend on the order in
// which files initialise their globals.
std::mutex& logLock() {
    static std::mutex lock;
    return lock;
}

std::filesystem::path& logPath() {
    static std::filesystem::path path;
    return path;
}

std::string localStamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u ", unsigned(local.tm_year + 1900),
                  unsigned(local.tm_mon + 1), unsigned(local.tm_mday), unsigned(local.tm_hour),
                  unsigned(local.tm_min), unsigned(local.tm_sec));
    return stamp;
}

void appendFileLine(const std::filesystem::path& path, const std::string& text) {
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
        std::uintmax_t size = std::filesystem::file_size(path, error);
        // The size is tested before the append, so the file can pass the limit by one line. A size
        // that cannot be read also removes the file.
        if (error || size > kMaxLogBytes) std::filesystem::remove(path, error);
    }
    std::FILE* file = std::fopen(path.c_str(), "ab");
    // The line is then missing from the file only; the log stream already has it.
    if (!file) return;
    std::string line = localStamp() + text + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
}

}  // namespace

void setUpdateLogPath(const std::filesystem::path& path) {
    std::lock_guard<std::mutex> guard(logLock());
    logPath() = path.is_absolute() ? path : std::filesystem::path();
}

void writeUpdateLog(std::string_view text) {
    std::string escaped = log_stream::escapeValue(text);
    std::lock_guard<std::mutex> guard(logLock());
    log_stream::writeLine("UPDATE " + escaped);
    if (!logPath().empty()) appendFileLine(logPath(), escaped);
}

}  // namespace halcyte_update
