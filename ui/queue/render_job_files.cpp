/*
 * Claims names on disk for a render job's files. Both create functions build a stem and pass it to
 * one helper, whose exclusive create makes checking and taking a name a single step. The
 * descriptor is closed at once, so callers get the path of an existing empty file.
 */
#include "ui/queue/render_job_files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace render_queue {
namespace {

namespace fs = std::filesystem;

// `stem` + `extension`, else `stem`-2 + `extension`, ...: the first name nobody holds yet.
fs::path createExclusive(const fs::path& folder, const std::string& stem, const char* extension) {
    for (unsigned n = 1; n <= 1000; ++n) {
        const fs::path path = folder / (stem + (n == 1 ? "" : "-" + std::to_string(n)) + extension);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a taken name is worth another number; a missing folder or refused permission would
        // fail the same way again.
        if (errno != EEXIST) break;
    }
    throw std::runtime_error("Cannot create a file for the render job in " + folder.string());
}

}  // namespace

fs::path createJobProjectFile(const fs::path& folder, int pid, std::uint64_t tick) {
    return createExclusive(folder, "job-" + std::to_string(pid) + "-" + std::to_string(tick), ".pstudio");
}

fs::path jobSiblingFile(const fs::path& project, const char* extension) {
    fs::path sibling = project;
    sibling.replace_extension(extension);
    return sibling;
}

fs::path createJobLogFile(const fs::path& folder, const std::tm& local, std::uint64_t tick) {
    char stem[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions; tick 1234567 ends the stem
    // with 34567.
    std::snprintf(stem, sizeof stem, "render-%04u%02u%02u-%02u%02u%02u-%llu", unsigned(local.tm_year + 1900),
                  unsigned(local.tm_mon + 1), unsigned(local.tm_mday), unsigned(local.tm_hour), unsigned(local.tm_min),
                  unsigned(local.tm_sec), static_cast<unsigned long long>(tick % 100000));
    return createExclusive(folder, stem, ".log");
}

}  // namespace render_queue
