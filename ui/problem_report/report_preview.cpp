/*
 * Turns a report into the bytes of the preview file and writes them to a fixed name in the runtime
 * folder, so a new preview replaces the last one.
 */
#include "ui/problem_report/report_preview.h"

#include "platform/os/fd_write.h"
#include "platform/os/runtime_folder.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui_problem_report {
namespace {

// Expects bare LF line ends: "a\nb" becomes "a\r\nb", while a CR already there would be doubled.
std::string withCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

}  // namespace

std::string previewFileBytes(std::string_view report, const problem_report::Draft& draft) {
    std::string out = "\xEF\xBB\xBF" + withCrLf(report);
    if (draft.attachDump)
        out += "\r\n(The crash memory dump " + problem_report::leafNameUtf8(draft.dumpFile) + " is attached as well.)\r\n";
    return out;
}

std::filesystem::path previewFilePath() { return os_paths::runtimeFolder() / kPreviewFileName; }

bool writePreviewFile(const std::filesystem::path& path, std::string_view bytes) {
    // O_TRUNC is absent because the file is checked before it is emptied. O_NONBLOCK keeps the
    // open from hanging on a FIFO of that name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return false;
    struct stat st {};
    // Only a plain file of our own is truncated and written; a file left with a wider mode is
    // closed to others first.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              ((st.st_mode & 077) == 0 || ::fchmod(fd, 0600) == 0) && ::ftruncate(fd, 0) == 0 && os_files::writeAllBytes(fd, bytes);
    // A delayed write error can surface at close, so it counts as failure.
    if (::close(fd) != 0) ok = false;
    return ok;
}

}  // namespace ui_problem_report
