/*
 * Builds the Help and Feedback texts as strings and shows or opens them through message boxes and
 * the desktop's opener. For a problem report, the version, adapter description and logs folder are
 * packed into one mailto link, which is handed to the opener; the outcome goes to the log and the
 * status line. Finding the user guide and asking for the adapter swallow exceptions, so these
 * commands go on with a fallback text.
 */
#include "studio/tools/help_commands.h"

#include "app/process/log_stream.h"
#include "denoise/dlss_rr_viewport.h"
#include "gpu/adapter_selection.h"
#include "package/installed_version.h"
#include "services/support_address.h"
#include "storage/user_folders.h"
#include "studio/shell/shell_state.h"
#include "ui/desktop_open.h"
#include "studio/tools/navigation_style.h"
#include "ui/shell_services.h"
#include "ui/themed_dialog/themed_message_box.h"

#include <cstdio>
#include <system_error>

namespace studio {
namespace {

// Spelled-out ranges do not depend on the locale, as isalnum would.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// With the error code overload, a missing or unreadable path counts as false instead of throwing.
bool isRegularFile(const std::filesystem::path& p) {
    std::error_code error;
    return std::filesystem::is_regular_file(p, error);
}

}  // namespace

std::string percentEncodeUtf8(const std::string& text) {
    std::string out;
    // The bytes must be unsigned: a negative char would widen to eight hex digits and be cut off
    // by the buffer. "é" is C3 A9 in UTF-8 and becomes "%C3%A9"; a space becomes "%20".
    for (unsigned char c : text) {
        if (isUnreserved(c)) {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two digits and the terminator.
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

std::filesystem::path logsFolderPath() { return storage::logsFolder(); }

// The first adapter's name wins, then the name of the selection itself. An exception leaves the
// defaults, so a report can still be written when the adapter query fails.
GpuDescription primaryGpuDescription() {
    GpuDescription out;
    try {
        const gpu::GpuSelection& selection = gpu::adapterSelection();
        if (!selection.adapters.empty() && !selection.adapters.front().name.empty())
            out.name = selection.adapters.front().name;
        else if (!selection.name.empty())
            out.name = selection.name;
    } catch (const std::exception&) {
    }
    return out;
}

std::vector<std::filesystem::path> userGuideCandidates(const std::filesystem::path& programFolder) {
    std::filesystem::path parent = programFolder.parent_path(), grand = parent.parent_path();
    return {parent / "docs" / "user-manual" / "README.md", grand / "docs" / "user-manual" / "README.md",
            parent / "docs" / "USER_GUIDE.md"};
}

// Style 1 gets the classic paragraph and any other value the 3ds Max one; the rest is shared. Key
// names are literal text here and in the hotkey list, so a changed key has to be edited in both.
std::string quickGuideText(int navigationStyle) {
    std::string text = navigationStyle == 1
        ? "Halcyte classic navigation: left drag orbits (Alt + drag: around the point under the cursor). Middle drag or "
          "Shift + drag pans (the point under the cursor follows it). Wheel zooms towards the point under the cursor. "
          "Shift+F frames the main buildings.\n\n"
        : "3ds Max navigation: Alt + middle drag orbits around the point under the cursor. Middle drag pans (the point "
          "under the cursor follows it). Wheel zooms towards the point under the cursor. Z frames the main buildings. "
          "Left drag also orbits; a plain click selects nothing.\n\n";
    text +=
        "Materials tab > Pick, then click a surface to edit its material (Shift: keep picking, Esc: stop). Ctrl+click "
        "selects an object (Objects or Materials tab, or a transform tool). T, then Ctrl+click: depth of field focus.\n"
        "Lights tab > Show lights shows the light icons. WASD / arrows fly, Q / E down / up, C walk mode (E jump, Q "
        "crouch), Space plays / stops the animation. Help > Hotkey list has every key.\n\n"
        "Click a camera thumbnail to look through it. Double-click its caption to rename.\n\n"
        "Ctrl+S: Save settings\nCtrl+O: Open\nCtrl+P: Save viewport snapshot\nCtrl+R: High Quality Render\n"
        "Escape: Cancel render or leave the Render workspace";
    return text;
}

std::string aboutText() {
    return "Halcyte\nVersion: " + installedVersionText() +
           "\nReal-time path tracing viewer for architectural visualization.\n\nViewport denoiser: " +
           dlssRayReconstructionStatusText() +
           "\n\nThis product uses NVIDIA DLSS (Deep Learning Super Sampling) Ray Reconstruction. NVIDIA, the NVIDIA logo, "
           "GeForce RTX and NVIDIA DLSS are trademarks and/or registered trademarks of NVIDIA Corporation in the U.S. "
           "and other countries.\n\nAlso uses NVIDIA Real-time Denoisers (NRD), AMD FidelityFX Super Resolution 3 and "
           "Intel Open Image Denoise.";
}

// Subject and body are encoded separately, after they are put together, so an "&" or "?" in an
// adapter name or path cannot end a field early. The line breaks travel as "%0D%0A". Of the logs,
// the link carries just the folder's path.
std::string problemReportLink(const std::string& version, const GpuDescription& gpu, const std::filesystem::path& logs) {
    std::string subject = "Halcyte " + version + " problem report";
    std::string body = "What happened (steps, scene, what you expected):\r\n\r\n\r\nHalcyte: " + version + "\r\nGPU: " +
                       gpu.name + "\r\nDriver: " + gpu.driver + "\r\nLogs folder: " + logs.string() +
                       "\r\n(Attach log files from that folder if you want to; nothing is attached automatically.)\r\n";
    return "mailto:" + supportAddress() + "?subject=" + percentEncodeUtf8(subject) +
           "&body=" + percentEncodeUtf8(body);
}

void showQuickGuide() {
    themedMessageBox(shellState().main, quickGuideText(loadNavigationStyle()).c_str(), "Halcyte \xE2\x80\x94 Quick guide",
                     wl::MB_ICONINFORMATION);
}

void openUserGuide() {
    std::filesystem::path chosen;
    try {
        for (const std::filesystem::path& candidate : userGuideCandidates(executableDirectory()))
            if (isRegularFile(candidate)) {
                chosen = candidate;
                break;
            }
    } catch (const std::exception&) {
    }
    // The opener is not called when no candidate was found; that case and a failed opening end in
    // the same message.
    bool opened = !chosen.empty() && desktop_open::openWithDesktop(chosen.string());
    log_stream::writeLine("HELP USER GUIDE file=" + chosen.string() + " opened=" + (opened ? "1" : "0"));
    if (!opened) themedMessageBox(shellState().main, "The user manual could not be opened.", "Help", wl::MB_ICONINFORMATION);
}

void showAboutBox() { themedMessageBox(shellState().main, aboutText().c_str(), "About Halcyte", wl::MB_ICONINFORMATION); }

void openLogsOrReport(int id) {
    std::filesystem::path folder = logsFolderPath();
    std::error_code error;
    // Created first, so that there is a folder to open or to name in the mail. A folder that
    // already exists is no error, and a failure here does not throw.
    if (!folder.empty()) std::filesystem::create_directories(folder, error);
    // Ids other than 4803 go on to the mail.
    if (id == 4803) {
        desktop_open::openWithDesktop(folder.string());
        return;
    }
    std::string link = problemReportLink(installedVersionText(), primaryGpuDescription(), folder);
    bool opened = desktop_open::openWithDesktop(link);
    // The log gets the outcome and the link's length, not the text of the report.
    log_stream::writeLine(std::string("REPORT PROBLEM mailto opened=") + (opened ? "1" : "0") +
                          " length=" + std::to_string(link.size()));
    setStatusMessage(opened ? "A new e-mail to " + supportAddress() + " is open. Logs: Feedback > Open logs folder."
                            : "No e-mail app is set up. Write to " + supportAddress() + "; logs: Feedback > Open logs folder.");
}

}  // namespace studio
