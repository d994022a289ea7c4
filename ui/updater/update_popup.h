#pragma once
// The update popup: a small dark window at the bottom-right corner of the main window that
// never takes the focus. It offers the update, shows the download, says the installer is
// ready, reports a failed download or shows a message.

#include "platform/wl/dc.h"
#include "ui/updater/update_state.h"

#include <array>
#include <cstdint>
#include <string>

namespace halcyte_update_ui {

struct PopupContent {
    std::string title;
    std::string body;
    std::string primaryText, secondaryText, tertiaryText;  // empty: no such button
    bool showWhatsNew = false;
    bool showProgress = false;
    bool primaryDisabled = false;
};

// "9.5 MB" below 10 MiB, "10 MB" from there on (megabytes of 1,048,576 bytes).
std::string formatMegabytes(std::uint64_t bytes);

// What the popup shows in the current state (asks the busy hook once).
PopupContent buildPopupContent();

// Sizes of a laid-out popup in device pixels at scale `s` (DPI / 96).
struct PopupGeometry {
    int width = 0, height = 0;
    int buttonTop = 0;
    int bodyHeight = 0;
    std::array<HitTarget, 5> targets{};
};
PopupGeometry computePopupGeometry(const PopupContent& content, float s);

// The owner's scale: its DPI / 96 (96 when the system reports 0).
float popupScale(wl::WindowHandle owner);

// Shows or refreshes the popup for the current state; without a main window it is only wanted.
void showUpdatePopup();
// Clears the wish and hides the window (the window stays).
void hideUpdatePopup();
// Sizes, places and shows the popup (hides it while the owner is minimised).
void layoutUpdatePopup();

// Paints the popup for `content` into `dc` (client size width × height).
void paintUpdatePopup(wl::Dc& dc, const PopupContent& content, const PopupGeometry& geometry, float s);

// The blocking dialog of a required update (required_prompt.cpp).
void showRequiredUpdatePrompt();

}  // namespace halcyte_update_ui
