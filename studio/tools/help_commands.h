#pragma once
// The Help and Feedback commands of the studio: the quick guide, the user guide, the About
// box, the logs folder and the problem-report mail, with the small texts they are made of.

#include <filesystem>
#include <string>
#include <vector>

namespace studio {

// UTF-8 bytes outside A-Z, a-z, 0-9 and "-._~" become "%" and two upper-case hex digits.
std::string percentEncodeUtf8(const std::string& text);
// The studio's logs folder.
std::filesystem::path logsFolderPath();
// The renderer's first adapter: its name and driver version ("unknown" when not known).
struct GpuDescription {
    std::string name = "unknown", driver = "unknown";
};
GpuDescription primaryGpuDescription();

// Where the user guide may be, in the order it is looked for, from the program's folder.
std::vector<std::filesystem::path> userGuideCandidates(const std::filesystem::path& programFolder);
std::string quickGuideText(int navigationStyle);
std::string aboutText();
// The mailto link of a problem report for `version` and the logs folder, to supportAddress().
std::string problemReportLink(const std::string& version, const GpuDescription& gpu, const std::filesystem::path& logs);

void showQuickGuide();
void openUserGuide();
void showAboutBox();
// 4803 opens the logs folder; 4802 opens the problem report dialog when reports can be sent,
// else prepares the problem-report mail.
void openLogsOrReport(int id);
// The problem-report mail to the support address, through the desktop's opener.
void openProblemReportMail();

}  // namespace studio
