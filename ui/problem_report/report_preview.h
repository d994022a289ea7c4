#pragma once
// The preview file of "View what is sent...": the exact report text, in a file only the user
// can read.

#include "services/report/report_draft.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace ui_problem_report {

inline constexpr const char* kPreviewFileName = "Halcyte problem report (preview).txt";

// The preview file's bytes: a UTF-8 byte-order mark, the report with CR LF line ends and, when
// the dump goes along, the sentence that says so.
std::string previewFileBytes(std::string_view report, const problem_report::Draft& draft);

// The preview file in the studio's private runtime folder; throws std::runtime_error when that
// folder cannot be made safe.
std::filesystem::path previewFilePath();

// Creates or truncates the file (never through a link, mode 0600) and writes the bytes; false
// when it cannot be opened as a plain file or a write fails.
bool writePreviewFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ui_problem_report
