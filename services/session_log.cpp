/*
 * Opens the session log file and diverts std::cout and std::cerr through two tees that feed both
 * the earlier stream buffer and the log. openSessionLog runs once, prepares folder and file,
 * starts the line writer and only then installs the tees. From there each stream write enters a
 * TeeBuffer, which takes the shared mutex, passes the bytes on and calls appendLogBytes, whose
 * callers must be serialised.
 */
#include "services/session_log.h"

#include "app/process/log_stream_flush.h"
#include "services/build_commit.h"
#include "services/crash_file.h"
#include "services/report/report_files.h"
#include "services/service_config.h"
#include "services/session_log_lines.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace session_log {
namespace {

std::atomic<bool> g_tried{false};
std::atomic<bool> g_open{false};

// The count is tested first because a negative one would become a huge size in the cast.
bool hasLineFeed(const char* bytes, std::streamsize count) {
    return count > 0 && std::memchr(bytes, '\n', static_cast<std::size_t>(count)) != nullptr;
}

}  // namespace

TeeBuffer::int_type TeeBuffer::overflow(int_type ch) {
    // An eof argument carries no character to write; 0 differs from eof and so reports success.
    // The tee sets up no put area, so each single character put to the stream arrives here.
    if (traits_type::eq_int_type(ch, traits_type::eof())) return 0;
    std::lock_guard<std::mutex> lock(*lock_);
    const char c = traits_type::to_char_type(ch);
    if (previous_) previous_->sputc(c);
    appendLogBytes(&c, 1);
    if (c == '\n' && previous_) previous_->pubsync();
    return ch;
}

std::streamsize TeeBuffer::xsputn(const char* bytes, std::streamsize count) {
    std::lock_guard<std::mutex> lock(*lock_);
    if (previous_) previous_->sputn(bytes, count);
    // The log gets the bytes before the earlier buffer is flushed below, so a slow console flush
    // does not hold back a finished line.
    if (count > 0) appendLogBytes(bytes, static_cast<std::size_t>(count));
    if (previous_ && hasLineFeed(bytes, count)) previous_->pubsync();
    return count;
}

int TeeBuffer::sync() {
    std::lock_guard<std::mutex> lock(*lock_);
    if (previous_) previous_->pubsync();
    writeUnfinishedLine();
    return 0;
}

std::string fileName(const std::string& prefix, const std::tm& local, long pid) {
    // std::tm counts years from 1900 and months from 0, so tm_year 100 with tm_mon 0 prints as
    // 200001.
    char name[128];
    std::snprintf(name, sizeof name, "%s-%04d%02d%02d-%02d%02d%02d-%ld.log", prefix.c_str(), local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, pid);
    return name;
}

void openSessionLog(const char* prefix) {
    // The flag is set before anything can fail, so a failed attempt is not repeated and isOpen
    // stays false.
    if (g_tried.exchange(true)) return;
    const std::filesystem::path folder = problem_report::logsFolder();
    if (folder.empty()) return;
    std::error_code error;
    // The error is not looked at here: if the folder is still missing, the chmod below fails and
    // ends the attempt.
    std::filesystem::create_directories(folder, error);
    // The log names scenes, folders and hosts: only its owner may read the folder.
    if (::chmod(folder.c_str(), 0700) != 0) return;

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const long pid = static_cast<long>(::getpid());
    const std::filesystem::path path = folder / fileName(prefix ? prefix : "studio", local, pid);
    // O_NOFOLLOW makes the open fail if the name is a symbolic link, and O_CLOEXEC keeps the
    // descriptor out of programs started by exec.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    problem_report::setSessionLogPath(path.string());
    problem_report::setCrashSessionLogDescriptor(fd);
    // Must come before the tees are installed: appendLogBytes discards what it gets while there is
    // no writer.
    startLineWriter(fd);

    // Both live until the process ends: a detached thread may still write at exit.
    static auto* lock = new std::mutex();
    static auto* out = new TeeBuffer(std::cout.rdbuf(), lock);
    static auto* err = new TeeBuffer(std::cerr.rdbuf(), lock);
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
    // The tees send each line on at its line feed, to the console and to the file: a flush
    // per log line on top would only repeat that.
    log_stream::setLinesFlushedByStreams(true);
    g_open = true;

    std::cout << "HALCYTE SESSION LOG version=" << loadServiceConfig("studio").appVersion
              << " commit=" << buildCommit() << " pid=" << pid << std::endl;
}

bool isOpen() { return g_open.load(); }

}  // namespace session_log
