/*
 * Adds the two consent boxes to a form, ticks them from the loaded configuration and stores the
 * user's answer. buildPrivacyPage runs while the form is put together; the other two need the
 * finished dialog, where they find the boxes by the same ids.
 */
#include "ui/privacy_page.h"

#include "app/process/log_stream.h"
#include "platform/os/ini_file.h"
#include "platform/wl/dialog.h"
#include "services/service_config.h"
#include "ui/themed_dialog/themed_form.h"

#include <system_error>

namespace privacy_page {
namespace {

bool checked(wl::WindowHandle d, int id) {
    // An id without a control should not be relied on here; both callers' ids come from
    // buildPrivacyPage.
    return wl::sendMessage(wl::getDlgItem(d, id), wl::BM_GETCHECK, 0, 0) == static_cast<std::intptr_t>(wl::BST_CHECKED);
}

void check(wl::WindowHandle d, int id, bool on) {
    wl::sendMessage(wl::getDlgItem(d, id), wl::BM_SETCHECK, on ? wl::BST_CHECKED : wl::BST_UNCHECKED, 0);
}

}  // namespace

void buildPrivacyPage(ThemedForm& form) {
    form.addSection("Privacy")
        .addCheckBox(kUsageStats, "Send usage statistics")
        .addCheckBox(kAutoReports, "Send crash and error reports automatically")
        .addNote(kNote,
                 "Sent with your Halcyte account: the Halcyte version, the system version, the graphics card and driver, how often you "
                 "open Halcyte, use Live Link and render, and what went wrong. Never your scenes, images or file names.",
                 3);
}

void initPrivacyPage(wl::WindowHandle dialog) {
    const ServiceConfig config = loadServiceConfig("studio");
    check(dialog, kUsageStats, config.usageStats);
    check(dialog, kAutoReports, config.autoReports);
}

void savePrivacyPreferences(wl::WindowHandle dialog) {
    const bool usage = checked(dialog, kUsageStats), reports = checked(dialog, kAutoReports);
    const std::filesystem::path ini = accountIniPath();
    // Without a path nothing is stored, but the choice is still logged below.
    if (!ini.empty()) {
        std::error_code error;
        // The error is dropped on purpose of flow: an existing folder is no error, and the writes
        // are tried either way.
        std::filesystem::create_directories(ini.parent_path(), error);
        ini_file::writeString(ini, "account", "usageStats", usage ? "1" : "0");
        ini_file::writeString(ini, "account", "autoReports", reports ? "1" : "0");
    }
    log_stream::Line("PRIVACY PREFERENCE").field("usage_stats", usage ? 1 : 0).field("auto_reports", reports ? 1 : 0).write();
}

}  // namespace privacy_page
