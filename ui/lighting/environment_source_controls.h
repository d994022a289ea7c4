#pragma once
// The environment-source note and choice button of the Sky section, the host lock banners of
// the Lights, Materials and Objects tabs, their one refresh and their commands.

#include <cstddef>
#include <string>

#include "platform/wl/controls.h"
#include "platform/wl/wl_types.h"

class RolloutPanel;

namespace environment_tab {

// The texts, from the state and the host's display name `host`.
std::string environmentSourceNoteText(const std::string& host);
std::string environmentChoiceButtonText(const std::string& host);
// Tab 1, 2 or 3; `overrideText`: the live merge's banner text when overrides are allowed.
std::string hostBannerNoteText(int tab, const std::string& host, bool overridesAllowed, const std::string& overrideText);
std::string detachButtonText(int tab, const std::string& host);

// Where the banner of a tab goes: note, detach button and Live Link button.
struct BannerPlaces {
    wl::Rect note, detach, liveLink;
};
BannerPlaces hostLockBannerPlaces(int x, int y, int width);
// Places the banner of tab 1, 2 or 3; the height the tab leaves for it (78 while linked).
int layoutHostLockBanner(int tab, int x, int y, int width, bool shown);
// The height the banner of tab 1, 2 or 3 takes at the top of its panel: 78 while linked, else 0.
int hostLockBannerHeight(int tab);

void createEnvironmentSourceBanners();
// The note and the Environment choice button at the head of the Sky section, collapsed.
void createEnvironmentSourceNote(RolloutPanel& panel, std::size_t section);
wl::WindowHandle environmentChoiceButton();
// Paints the environment-source note or a banner note; false for any other control.
bool paintHostBanner(const wl::DrawItemStruct& item);
void forgetEnvironmentSourceControls();
void refreshEnvironmentSourceTexts();
// Whether Live Link is connected, and the Live Link button's text.
bool liveLinkConnected();
// Whether the "Sky intensity" row exists and takes edits (the first of the sky controls the
// host locks).
bool skyIntensityRowEnabled();
std::string liveLinkButtonText();

}  // namespace environment_tab
