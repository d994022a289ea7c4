#pragma once
// What the post-processing panel needs from the studio around it, as one record of
// callables the shell fills (and tests fake). A member left empty stands for a part of the
// studio that is not there: the panel then skips what it would have done with it.

#include <filesystem>
#include <functional>
#include <string>

#include "app/records/lighting_settings.h"
#include "platform/wl/window.h"

struct PostHost {
    // The studio's main window: parent of the panel and owner of its dialogs and menus.
    std::function<wl::WindowHandle()> shellWindow;
    std::function<wl::Font()> uiFont;
    // The live settings; null when none.
    std::function<LightingSettings*()> lighting;
    // The shell's shared lighting row of a settings word (0 when the shell has none).
    std::function<wl::WindowHandle(int word)> sharedRow;
    std::function<void(const std::string&)> setStatus;
    // Refreshes every panel's texts (the shell's refresh of all labels).
    std::function<void()> refreshLabels;
    // The studio's auto-exposure switch.
    std::function<bool()> autoExposure;
    std::function<void(bool)> setAutoExposure;
    // Whether the Objects tab's pick mode is on, and switching it off.
    std::function<bool()> objectPickMode;
    std::function<void()> stopObjectPick;
    // The side panel's left tab shown (1 = Color correction) and whether the high-quality page is up.
    std::function<int()> leftTab;
    std::function<bool()> highQualityPage;
    // The assets folder whose "looks" hold the looks' LUTs (empty: beside the executable).
    std::function<std::filesystem::path()> looksFolder;
};

namespace post_panel {

PostHost& postHost();
LightingSettings* lighting();
void setStatus(const std::string& text);
void refreshLabels();

}  // namespace post_panel
