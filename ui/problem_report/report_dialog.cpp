/*
 * Shows the report dialog, copies the user's choices into the draft and writes the preview on
 * request. runReportDialog builds the form and passes the address of its data to
 * problemReportDialogProc, which keeps it in the window. Both Send and the preview call
 * readReportDialog first, so each works from what the controls show at that moment.
 */
#include "ui/problem_report/report_dialog.h"

#include "app/process/log_stream.h"
#include "platform/wl/dialog.h"
#include "services/report/report_documents.h"
#include "services/report/report_files.h"
#include "ui/desktop_open.h"
#include "ui/problem_report/report_preview.h"
#include "ui/themed_dialog/themed_form.h"
#include "ui/themed_dialog/themed_ui.h"

#include <exception>

namespace ui_problem_report {
namespace {

// 217 bytes plus the three dots make 220, so a cut summary is never longer than an uncut one may
// be.
constexpr std::size_t kWholeSummary = 220, kCutSummary = 217;
constexpr std::uintptr_t kNoteLimit = 2000;
constexpr std::size_t kPreviewLimit = 1048576;

bool checked(wl::WindowHandle d, int id) {
    return wl::sendMessage(wl::getDlgItem(d, id), wl::BM_GETCHECK, 0, 0) == static_cast<std::intptr_t>(wl::BST_CHECKED);
}

// Sets the note's length limit and starts with both options off, so names and dump go along only
// when the user ticks them.
void initialise(wl::WindowHandle d) {
    const wl::WindowHandle note = wl::getDlgItem(d, kUserNote);
    wl::sendMessage(note, wl::EM_LIMITTEXT, kNoteLimit, 0);
    wl::setDlgItemText(d, kViewLabel, "Opens the report text");
    wl::sendMessage(wl::getDlgItem(d, kIncludeNames), wl::BM_SETCHECK, wl::BST_UNCHECKED, 0);
    // The dump box exists only when the draft has a dump file.
    if (const wl::WindowHandle dump = wl::getDlgItem(d, kAttachDump))
        wl::sendMessage(dump, wl::BM_SETCHECK, wl::BST_UNCHECKED, 0);
    wl::setFocus(note);
}

}  // namespace

std::string summaryIntro(std::string_view summary) {
    if (summary.size() <= kWholeSummary) return std::string(summary);
    // A summary of 221 bytes keeps at most 217. If a multi-byte character straddles that point,
    // the whole character goes and the result is a little shorter.
    return std::string(problem_report::cutOnWholeCharacter(summary, kCutSummary)) + "...";
}

void readReportDialog(wl::WindowHandle dialog, ReportDialogData& data) {
    data.draft.userNote = wl::getDlgItemText(dialog, kUserNote);
    data.draft.includeNames = checked(dialog, kIncludeNames);
    // The file is tested first because without it the form has no such box to ask.
    data.draft.attachDump = !data.draft.dumpFile.empty() && checked(dialog, kAttachDump);
}

void showReportPreview(wl::WindowHandle dialog, ReportDialogData& data) {
    readReportDialog(dialog, data);
    const std::string report = problem_report::buildTextReport(data.draft, data.config, kPreviewLimit);
    std::filesystem::path path;
    bool written = false;
    // previewFilePath throws when the runtime folder is not usable. The exception ends here, out
    // of the dialog procedure, and written stays false so that nothing is opened.
    try {
        path = previewFilePath();
        written = writePreviewFile(path, previewFileBytes(report, data.draft));
    } catch (const std::exception&) {
    }
    // Logged even when the file could not be written. The size is that of the report text, before
    // the byte-order mark and the CR LF line ends are added.
    log_stream::Line("REPORT preview").field("bytes", report.size()).field("redacted", data.draft.includeNames ? 0 : 1).write();
    if (written) desktop_open::openWithDesktop(path.string());
}

std::intptr_t problemReportDialogProc(wl::WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam,
                                      std::intptr_t lParam) {
    if (message == wl::WM_INITDIALOG) {
        // lParam is the ReportDialogData address given to runModal. Messages that come before this
        // one find null below and are left alone.
        wl::setWindowLong(dialog, wl::DWLP_USER, lParam);
        initialise(dialog);
        return 0;  // the focus is set
    }
    auto* data = reinterpret_cast<ReportDialogData*>(wl::getWindowLong(dialog, wl::DWLP_USER));
    if (message != wl::WM_COMMAND || !data) return 0;
    switch (wl::loWord(wParam)) {
        case wl::IDOK:
            // Read before endDialog, since runReportDialog's caller gets the choices from the
            // draft once the dialog is gone. Cancel copies nothing, though an earlier preview may
            // already have changed the draft.
            readReportDialog(dialog, *data);
            wl::endDialog(dialog, wl::IDOK);
            return 1;
        case wl::IDCANCEL:
            wl::endDialog(dialog, wl::IDCANCEL);
            return 1;
        case kViewButton:
            // A button can send other notifications under the same id; only a click opens the
            // preview.
            if (wl::hiWord(wParam) == wl::BN_CLICKED) showReportPreview(dialog, *data);
            return 1;
        default:
            return 0;
    }
}

// Builds and runs the dialog on the data; true when the user chose Send.
bool runReportDialog(wl::WindowHandle owner, ReportDialogData& data) {
    ensureThemedUi();
    const std::string intro = data.draft.summary.empty()
                                  ? std::string("Describe the problem below. Halcyte adds the technical details.")
                                  : summaryIntro(data.draft.summary);
    ThemedForm form(problem_report::kindTitle(data.draft.kind), 520);
    form.addSection("Send a problem report to Halcyte")
        .addNote(kIntro, intro, 2)
        .addEditRow(kUserNote, "What were you doing?")
        .addNote(kSentNote,
                 "Sent with your Halcyte account: the Halcyte version and build, system version, CPU, RAM, GPU and driver, "
                 "what Halcyte was doing, and the last part of the Halcyte log.",
                 3)
        .addNote(kNotSentNote,
                 "Not sent: your scenes, images or textures. Folder and file names in the log become placeholders unless "
                 "you include them.",
                 2)
        .addCheckBox(kIncludeNames, "Include folder and file names");
    // Must follow the same condition as readReportDialog, which asks for this box whenever the
    // draft names a dump file.
    if (!data.draft.dumpFile.empty()) form.addCheckBox(kAttachDump, "Attach the crash memory dump");
    form.addButtonRow(kViewButton, "View what is sent...", kViewLabel)
        .addButton(static_cast<std::uint16_t>(wl::IDOK), "Send", true)
        .addButton(static_cast<std::uint16_t>(wl::IDCANCEL), "Don't send");
    log_stream::Line("REPORT dialog").field("kind", problem_report::kindName(data.draft.kind)).write();
    // The dialog holds only a pointer to data, which is enough because runModal returns after the
    // dialog has ended.
    const std::intptr_t answer = form.runModal(owner, problemReportDialogProc, reinterpret_cast<std::intptr_t>(&data));
    if (answer == static_cast<std::intptr_t>(wl::IDOK)) return true;
    log_stream::writeLine("REPORT dialog closed without sending");
    return false;
}

}  // namespace ui_problem_report
