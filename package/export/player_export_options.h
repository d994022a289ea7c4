#pragma once
// What one player package export is asked to do: the command line fills it, the export
// reads it.

#include "package/manifest.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct PlayerExportOptions {
    std::string title;  // empty: the default title
    bool allStates = true;
    std::vector<std::string> states;
    std::vector<std::string> lightingPresets;
    std::string quality = "balanced";
    std::uint32_t width = 1920, height = 1080;
    std::filesystem::path cover;
    std::filesystem::path logo;
    k4pkg::PlayerOverlayOptions overlay;
    bool render = true;
    std::uint32_t coverSamples = 64;
    std::uint32_t thumbnailSamples = 16;
    std::uint32_t thumbnailWidth = 300, thumbnailHeight = 168;
    bool reuseCardImages = true;
    bool coverRender = true;
    double coverSeconds = 10.0;
    bool folder = false;
    bool saveCamera = true, focalLength = true, verticalCorrection = true, video = true, moveSun = true;
    bool saveScene = false;
    std::filesystem::path cancelFile;
};
