#pragma once
// The render phase of a player package export: the cover and the thumbnails of the saved
// cameras that have no card image, rendered by serve-mode children of the program, with the
// progress they add to the export's overall line.

#include "app/records/studio_project.h"
#include "package/export/player_export_options.h"
#include "package/export/served_frames.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Cameras to render at or above this count render at thumbnail size, the cover in a pass of its own.
inline constexpr std::size_t kCombinedPassLimit = 17;

struct ExportRenders {
    // Filled by the export before the renders.
    std::filesystem::path program;        // the program's own file
    const PlayerExportOptions* options = nullptr;
    const StudioProject* project = nullptr;
    std::vector<std::size_t> cameras;     // indices of the saved cameras to render
    int homeCamera = -1;
    std::filesystem::path workFolder;     // render projects and full-size frames
    std::filesystem::path packageFolder;  // the package's layout inside the work folder
    std::vector<std::filesystem::path> thumbnails;  // per camera index
    bool coverWanted = false;
    double base = 0;          // progress position, in weight units
    double coverWeight = 0;
    std::function<void(double position, const std::string& text)> overall;
    std::function<bool()> cancelled;
    std::chrono::steady_clock::time_point start;  // the render phase's start

    // Results.
    std::filesystem::path coverFile;  // the supplied or rendered cover, empty when none
    std::vector<bool> rendered;       // per camera index: a rendered thumbnail was written
};

// The overall weights of the render plan.
double renderSetupWeight(bool coverWanted, std::size_t cameras);
double renderCoverWeight(bool coverWanted, double coverSeconds);
double renderCameraWeight(bool coverWanted, std::size_t cameras);

// Renders the cover and the listed cameras (one pass, or a thumbnail pass and a cover pass)
// and logs the "EXPORT TIMING renders" line. Throws the cancel text when cancelled.
void runExportRenders(ExportRenders& renders);

// One pass: at full size the frames are 1280 x 720 and shrunk to the thumbnail size after;
// `jobs` holds the cover at index 0 when `hasCover`, else nothing.
void runThumbnailPass(ExportRenders& renders, bool fullSize, std::vector<ServedFrame> jobs, bool hasCover);
