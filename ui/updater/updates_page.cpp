#include "ui/updater/updates_page.h"

#include "platform/os/utf8_text.h"
#include "platform/wl/dialog.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "services/update/update_settings.h"
#include "ui/themed_dialog/themed_form.h"
#include "ui/updater/update_controller.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace halcyte_update_ui {

namespace {

constexpr std::uintptr_t kRefreshTimer = 1;  // also what refreshUpdateWindows posts
constexpr std::uint32_t kRefreshMs = 500;
constexpr std::size_t kProxyLimit = 511;
constexpr std::int64_t kTicksPerSecond = 10000000, kUnixEpochSeconds = 11644473600;

// The channel list's items and their words in update.ini, in list order.
struct ChannelItem {
    const char* text;
    const char* word;
};
constexpr ChannelItem kChannels[] = {{"Stable", "stable"}, {"Beta", "beta"}};
constexpr int kChannelCount = static_cast<int>(std::size(kChannels));

bool isChecked(wl::WindowHandle dialog, int id) {
    return wl::sendMessage(wl::getDlgItem(dialog, id), wl::BM_GETCHECK, 0, 0) == static_cast<std::intptr_t>(wl::BST_CHECKED);
}

void setChecked(wl::WindowHandle dialog, int id, bool on) {
    wl::sendMessage(wl::getDlgItem(dialog, id), wl::BM_SETCHECK, on ? wl::BST_CHECKED : wl::BST_UNCHECKED, 0);
}

void openPage(wl::WindowHandle dialog) {
    UiState& s = uiState();
    s.updatesPage = dialog;
    wl::setDlgItemText(dialog, kPageInstalled, s.info.installedVersion.empty() ? "development build" : s.info.installedVersion);
    const wl::WindowHandle channel = wl::getDlgItem(dialog, kPageChannel);
    int selected = 0;
    for (int i = 0; i < kChannelCount; ++i) {
        wl::sendMessage(channel, wl::CB_ADDSTRING, 0, reinterpret_cast<std::intptr_t>(kChannels[i].text));
        if (s.settings.channel == kChannels[i].word) selected = i;
    }
    wl::sendMessage(channel, wl::CB_SETCURSEL, static_cast<std::uintptr_t>(selected), 0);
    setChecked(dialog, kPageAutoCheck, s.settings.autoCheck);
    setChecked(dialog, kPageAutoDownload, s.settings.autoDownload);
    wl::setDlgItemText(dialog, kPageProxy, s.settings.proxy);
    if (!s.info.enabled) wl::enableWindow(wl::getDlgItem(dialog, kPageCheckNow), false);
    wl::setTimer(dialog, kRefreshTimer, kRefreshMs);
    wl::postMessage(dialog, wl::WM_TIMER, kRefreshTimer, 0);
}

void refreshPage(wl::WindowHandle dialog) {
    const UiState& s = uiState();
    wl::setDlgItemText(dialog, kPageStatus, updatesPageStatusText());
    wl::setDlgItemText(dialog, kPageLatest, s.hasManifest ? s.manifest.version : std::string("-"));
    if (s.info.enabled) wl::enableWindow(wl::getDlgItem(dialog, kPageCheckNow), !s.checkRunning);
}

}  // namespace

std::string lastCheckedText(std::string_view lastCheck) {
    const std::uint64_t ticks = halcyte_update::parseTicks(lastCheck);
    if (ticks == 0) return "Not checked yet.";
    const std::time_t seconds =
        static_cast<std::time_t>(static_cast<std::int64_t>(ticks / kTicksPerSecond) - kUnixEpochSeconds);
    std::tm local{};
    if (!localtime_r(&seconds, &local)) return "Not checked yet.";
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", static_cast<unsigned>(local.tm_year + 1900),
                  static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                  static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min));
    return std::string("Last checked: ") + text;
}

std::string updatesPageStatusText() {
    const UiState& s = uiState();
    std::string text;
    if (!s.info.enabled) text = s.info.disabledReason;
    else if (!s.statusLine.empty()) text = s.statusLine;
    else text = lastCheckedText(s.settings.lastCheck);
    if (s.phase == Phase::Downloading) {
        const std::uint64_t total = std::max<std::uint64_t>(s.worker ? s.worker->total.load() : 0, 1);
        const std::uint64_t received = s.worker ? s.worker->received.load() : 0;
        text += "  Downloading " + std::to_string(received * 100 / total) + " %.";
    } else if (s.phase == Phase::Ready && s.hasManifest) {
        text += "  " + s.manifest.version + " is downloaded: it installs when you close the app.";
    }
    return text;
}

void saveUpdatesPage(wl::WindowHandle dialog) {
    UiState& s = uiState();
    const std::intptr_t picked = wl::sendMessage(wl::getDlgItem(dialog, kPageChannel), wl::CB_GETCURSEL, 0, 0);
    const int index = picked < 0 ? 0 : static_cast<int>(std::min<std::intptr_t>(picked, kChannelCount - 1));
    const std::string word = kChannels[index].word;
    if (word != s.settings.channel) {
        s.settings.channel = word;
        s.statusLine.clear();
    }
    s.settings.autoCheck = isChecked(dialog, kPageAutoCheck);
    s.settings.autoDownload = isChecked(dialog, kPageAutoDownload);
    const std::string proxy = utf8_text::cutUtf16(wl::getDlgItemText(dialog, kPageProxy), kProxyLimit);
    s.settings.proxy = proxy.empty() ? std::string("system") : proxy;
    if (!s.info.dataFolder.empty()) halcyte_update::saveUpdateSettings(s.info.dataFolder, s.settings);
}

std::intptr_t updatesPageProc(wl::WindowHandle dialog, std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
    switch (message) {
        case wl::WM_INITDIALOG:
            openPage(dialog);
            return 1;
        case wl::WM_COMMAND:
            switch (wl::loWord(wParam)) {
                case wl::IDOK:
                    saveUpdatesPage(dialog);
                    wl::endDialog(dialog, static_cast<std::intptr_t>(wl::IDOK));
                    return 1;
                case wl::IDCANCEL:
                    wl::endDialog(dialog, static_cast<std::intptr_t>(wl::IDCANCEL));
                    return 1;
                case kPageCheckNow:
                    saveUpdatesPage(dialog);
                    startCheck(true, false);
                    wl::postMessage(dialog, wl::WM_TIMER, kRefreshTimer, 0);
                    return 1;
                default:
                    return 0;
            }
        case wl::WM_TIMER:
            if (wParam != kRefreshTimer) return 0;
            refreshPage(dialog);
            return 1;
        case wl::WM_DESTROY: {
            wl::killTimer(dialog, kRefreshTimer);
            UiState& s = uiState();
            if (s.updatesPage == dialog) s.updatesPage = 0;
            return 0;
        }
        default:
            return 0;
    }
}

void showUpdatesPage(wl::WindowHandle owner) {
    UiState& s = uiState();
    if (!s.started) return;
    ThemedForm form(std::string(kProductName) + " updates", 500);
    form.addSection("Version")
        .addInfoRow(kPageInstalled, "Installed", "")
        .addInfoRow(kPageLatest, "Latest on the channel", "")
        .addNote(kPageStatus, "", 3)
        .addSection("Settings")
        .addComboRow(kPageChannel, "Update channel", 90)
        .addCheckBox(kPageAutoCheck, "Check for updates automatically")
        .addCheckBox(kPageAutoDownload, "Download updates in the background")
        .addEditRow(kPageProxy, "Proxy")
        .addNote(0xFFFF, "Proxy: system (the system settings), none, or host:port.", 1)
        .addButton(kPageCheckNow, "Check now", false, true)
        .addButton(static_cast<std::uint16_t>(wl::IDOK), "OK", true)
        .addButton(static_cast<std::uint16_t>(wl::IDCANCEL), "Cancel");
    const wl::WindowHandle parent = owner && wl::isWindow(owner) ? owner : liveMainWindow();
    form.runModal(parent, updatesPageProc, 0);
    s.updatesPage = 0;
}

}  // namespace halcyte_update_ui
