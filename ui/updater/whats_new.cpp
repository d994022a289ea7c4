#include "ui/updater/whats_new.h"

#include "platform/wl/dc.h"
#include "ui/themed_dialog/themed_message_box.h"
#include "ui/updater/update_state.h"

#include <cstdlib>

namespace halcyte_update_ui {

bool isReleaseNotesPage(std::string_view address) {
    if (address.size() <= 8) return false;
    std::string head(address.substr(0, 8));
    for (char& c : head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return head == "https://";
}

std::string userLanguage() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return {};
}

std::string chooseReleaseNotes(const halcyte_update::UpdateManifest& manifest, std::string_view language) {
    if (language.starts_with("vi") && !manifest.releaseNotesVi.empty()) return manifest.releaseNotesVi;
    if (!manifest.releaseNotesEn.empty()) return manifest.releaseNotesEn;
    return manifest.releaseNotesVi;
}

bool hasReleaseNotes(const halcyte_update::UpdateManifest& manifest, std::string_view language) {
    return !manifest.releaseNotesUrl.empty() || !chooseReleaseNotes(manifest, language).empty();
}

void showWhatsNew() {
    const UiState& s = uiState();
    if (!s.hasManifest) return;
    const halcyte_update::UpdateManifest& manifest = s.manifest;
    // Only a web page goes to the desktop's opener; any other address never reaches a program.
    if (isReleaseNotesPage(manifest.releaseNotesUrl) && s.engine.openAddress) {
        s.engine.openAddress(manifest.releaseNotesUrl);
        return;
    }
    std::string text = chooseReleaseNotes(manifest, userLanguage());
    if (text.empty()) text = "No release notes were published for this version.";
    const std::string caption = std::string("What's new in ") + kProductName + " " + manifest.version;
    themedMessageBox(liveMainWindow(), text.c_str(), caption.c_str(), wl::MB_OK | wl::MB_ICONINFORMATION);
}

}  // namespace halcyte_update_ui
