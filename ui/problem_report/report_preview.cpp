#include "ui/problem_report/report_preview.h"

#include "app/process/log_stream.h"
#include "platform/os/runtime_folder.h"
#include "services/report/report_documents.h"
#include "ui/desktop_open.h"
#include "ui/problem_report/report_dialog.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ui_problem_report {
namespace {

constexpr std::size_t kPreviewLimit = 1048576;

std::string withCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return false;
    struct stat st {};
    // Only a plain file of our own is truncated and written; a file left with a wider mode is
    // closed to others first.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
              ((st.st_mode & 077) == 0 || ::fchmod(fd, 0600) == 0) && ::ftruncate(fd, 0) == 0 && writeAll(fd, bytes);
    if (::close(fd) != 0) ok = false;
    return ok;
}

void showReportPreview(wl::WindowHandle dialog, ReportDialogData& data) {
    readReportDialog(dialog, data);
    const std::string report = problem_report::buildTextReport(data.draft, data.config, kPreviewLimit);
    std::filesystem::path path;
    bool written = false;
    try {
        path = previewFilePath();
        written = writePreviewFile(path, previewFileBytes(report, data.draft));
    } catch (const std::exception&) {
    }
    log_stream::Line("REPORT preview").field("bytes", report.size()).field("redacted", data.draft.includeNames ? 0 : 1).write();
    if (written) desktop_open::openWithDesktop(path.string());
}

}  // namespace ui_problem_report
