#pragma once
// The choices of the HDRI rows that shape the next conversion (Clamp to 1 and how the file
// is decoded) and the recent list; studio-wide, UI thread.

#include <functional>
#include <string>
#include <vector>

namespace environment_tab {

enum class HdriColorSpace { automatic = 0, raw = 1, srgb = 2 };

struct HdriSettings {
    std::vector<std::string> recent;  // at most 8 source paths, most recent first
    bool clamp = false;
    HdriColorSpace colorSpace = HdriColorSpace::automatic;
};

HdriSettings& hdriSettings();

// Reads the choices and the recent list from viewer.ini.
void loadHdriSettings();
// Puts `path` first in the recent list (an entry equal but for case goes), keeps 8, saves.
void addRecentHdri(const std::string& path);
void saveRecentHdris();

// The HDRI rows' refresh while the rows exist, empty before (the conversion refreshes them).
std::function<void()>& hdriRowsRefresh();

// "auto", "raw", "srgb".
const char* hdriColorSpaceName(HdriColorSpace space);

}  // namespace environment_tab
