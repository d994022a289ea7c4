#pragma once
// The release notes of the stored offer: the notes address opened by the desktop, else the
// notes text in an information box.

#include "services/update/update_manifest.h"

#include <string>
#include <string_view>

namespace halcyte_update_ui {

// The first set of LC_ALL, LC_MESSAGES and LANG (empty when none is set).
std::string userLanguage();
// The Vietnamese text when `language` begins with "vi" and that text is not empty, else the
// English one when not empty, else the Vietnamese one.
std::string chooseReleaseNotes(const halcyte_update::UpdateManifest& manifest, std::string_view language);
bool hasReleaseNotes(const halcyte_update::UpdateManifest& manifest, std::string_view language);

// True for an https address: only those go to the desktop's opener.
bool isReleaseNotesPage(std::string_view address);

// Opens the notes of the stored manifest; nothing when none is stored.
void showWhatsNew();

}  // namespace halcyte_update_ui
