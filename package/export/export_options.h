#pragma once
// What one player package export is asked to do, and its command line
// `halcyte --export-player-package <project.pstudio> <out.halcyte | out folder> [options]`.

#include "package/manifest.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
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

// The nine usage lines, each ending with a line break.
extern const char* const kPlayerExportUsage;

// A ";"-separated name list; "\;" and "\\" stand for ";" and "\"; empty names are dropped.
std::vector<std::string> splitNameList(std::string_view value);

// Reads the options from argument 4 on into `options`: 0 when they all read, 2 for a
// usage error (an unknown option, a word or size out of its set, a missing or unreadable
// value). Prints nothing.
int readPlayerExportOptions(int argc, char** argv, PlayerExportOptions& options);

// The export mode: reads the command line, runs the export and answers the exit code
// (0 written, 1 failed after an "EXPORT FAILED" line, 2 usage after the usage text).
int parsePlayerExportOptions(int argc, char** argv);
