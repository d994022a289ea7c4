#pragma once
// The Privacy rows of the Preferences dialog: the two consents, usage statistics and
// automatic problem reports. account.ini is their only state: the rows show what it holds
// when the dialog opens and write both keys when the user confirms.

#include "platform/wl/window.h"

#include <cstdint>

class ThemedForm;

namespace privacy_page {

enum : std::uint16_t { kUsageStats = 6448, kAutoReports = 6449, kNote = 6450 };

void buildPrivacyPage(ThemedForm& form);
// Ticks the boxes from the studio's service configuration.
void initPrivacyPage(wl::WindowHandle dialog);
// Writes "usageStats" and "autoReports" ("1"/"0") to account.ini and logs the choice; a file
// that cannot be written loses the choice silently.
void savePrivacyPreferences(wl::WindowHandle dialog);

}  // namespace privacy_page
