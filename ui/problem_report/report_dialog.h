#pragma once
// The dialog in which the user reviews a problem report before it leaves the computer: what it
// is about, a note, what is and is not sent, whether names stay visible, whether a crash dump
// goes along, a preview of the exact text. Send queues the report and uploads the queue while
// the studio keeps answering; the user is then thanked with the service's reference or with
// the promise to send later.

#include "platform/wl/window.h"
#include "services/report/report_draft.h"
#include "services/service_config.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ui_problem_report {

enum : std::uint16_t {
    kIntro = 6440,
    kUserNote = 6441,
    kSentNote = 6442,
    kIncludeNames = 6443,
    kAttachDump = 6444,
    kViewButton = 6445,
    kViewLabel = 6446,
    kNotSentNote = 6447,
};

// What the dialog works on for its life: the draft being sent and the "studio" configuration
// the preview and the queue use.
struct ReportDialogData {
    problem_report::Draft draft;
    ServiceConfig config;
};

// A summary of at most 220 bytes as it is; a longer one as its first 217 bytes (cut on a whole
// character) and "...".
std::string summaryIntro(std::string_view summary);

// The note, the names choice and (when the draft has a dump) the dump choice into the draft.
void readReportDialog(wl::WindowHandle dialog, ReportDialogData& data);

// Reads the dialog, writes the preview file, logs "REPORT preview bytes=… redacted=…" and opens
// the file on the desktop. A preview that cannot be written or opened shows nothing; the dialog
// stays open.
void showReportPreview(wl::WindowHandle dialog, ReportDialogData& data);

std::intptr_t problemReportDialogProc(wl::WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam,
                                      std::intptr_t lParam);

// Builds the dialog for the data's draft, logs "REPORT dialog kind=…" and runs it; true when the
// user chose Send (the draft then holds the dialog's choices), else logs
// "REPORT dialog closed without sending".
bool runReportDialog(wl::WindowHandle owner, ReportDialogData& data);

// Runs the dialog for the draft; true when the report was queued (sent or not yet), false when
// the user did not send or the report could not be queued. UI thread.
bool confirmAndSend(wl::WindowHandle owner, problem_report::Draft draft);

// The Feedback menu's report: the last problem of this session, else an empty user report.
void reportProblemFromMenu(wl::WindowHandle owner);

}  // namespace ui_problem_report
