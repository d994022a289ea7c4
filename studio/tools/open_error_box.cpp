#include "studio/tools/open_error_box.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "storage/pending_output.h"
#include "storage/process_temp_folder.h"
#include "ui/desktop_open.h"
#include "ui/documents/open_error_text.h"
#include "ui/themed_dialog/themed_message_box.h"

namespace studio {

namespace {

constexpr int kOk = 1, kOpenLog = 1001;

// The failure's own log when it names one that exists, else a text file written now into
// this process's private temp folder (a fixed name in a shared folder could be planted).
std::filesystem::path fileToShow(const documents::OpenErrorReport& report, const std::string& title) {
    std::error_code error;
    if (!report.logPath.empty() && std::filesystem::is_regular_file(report.logPath, error)) return report.logPath;
    const std::filesystem::path path =
        storage::createProcessTempFolder() / ("Halcyte-open-error-" + std::to_string(::getpid()) + ".txt");
    try {
        PendingOutput out(path, true);
        {
            std::ofstream file(out.temporaryPath(), std::ios::binary | std::ios::trunc);
            file << openErrorFileText(title, report.message, report.details);
            if (!file.flush()) throw std::runtime_error("Open error text write failed");
        }
        out.commit();
    } catch (const std::exception&) {
        // The opener is still handed the path; it then reports the missing file itself.
    }
    return path;
}

}  // namespace

std::string openErrorFileText(const std::string& title, const std::string& message, const std::string& details) {
    return "\xEF\xBB\xBF" + title + ".\r\n\r\n" + message + "\r\n\r\nDetails:\r\n" + details + "\r\n";
}

void reportOpenOrSaveError(wl::WindowHandle owner, const std::string& errorText, const std::string& caption,
                           const std::string& fileName, bool isSave) {
    documents::OpenErrorReport report = documents::classifyOpenError(errorText);
    if (isSave) report.message = documents::classifySaveError(errorText);
    std::cerr << (isSave ? "SAVE ERROR " : "OPEN ERROR ") << errorText << std::endl;
    const std::string text = fileName.empty() ? report.message : fileName + "\n\n" + report.message;
    const std::string title = isSave ? (fileName.empty() ? "Halcyte could not save a file" : "Halcyte could not save " + fileName)
                                     : (fileName.empty() ? "Halcyte could not open a scene" : "Halcyte could not open " + fileName);
    // "Send report..." joins these once problem reports can be sent: that takes the
    // product's service, and no configuration names one yet.
    const std::vector<MessageBoxButton> buttons = {{kOk, "OK"}, {kOpenLog, "Open log"}};
    const int answer = themedChoiceBox(owner, text.c_str(), caption.empty() ? "Halcyte" : caption.c_str(),
                                       wl::MB_ICONERROR, buttons, 0);
    if (answer != kOpenLog) return;
    const std::filesystem::path file = fileToShow(report, title);
    desktop_open::openWithDesktop(file.string());
}

}  // namespace studio
