#pragma once
// The render queue panel's texts and the places of its controls: a queued job's row, summary
// parts and hover text, its size and time limit, and the panel's layout in 96-DPI units.

#include "app/records/render_job.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace render_queue {

// "1920 x 1080" for a width of 0, else "W x H".
std::string outputSizeText(int width, int height);
// "1.5 min" from a minute on (tenths of a minute), else "45 s".
std::string timeLimitText(double seconds);
// "[x] Ready | Camera 01 | 512 samples | 1920 x 1080 | png | 1.5 min | +3 elements | AI 2x".
std::string queueRowText(const RenderQueueEntry& entry);
// A job's facts in order: size, samples ("Medium, max 512 samples" at a level's maximum with
// a noise threshold), the output's extension with its dot (empty without one), then only
// where they apply the time limit, "animation", "+3 elements", "AI 2x", "16-bit",
// "multi-layer" and "alpha".
std::vector<std::string> queueJobSummaryParts(const RenderQueueEntry& entry);
// The hover text of a job's row: its name, its parts joined by "  ·  ", and its status (or
// "Off") with its output path.
std::string queueJobTooltipText(const RenderQueueEntry& entry);

// The ratio of an aspect preset (1..10), else width / height (0 when either is 0).
double aspectRatioFor(int preset, std::uint32_t width, std::uint32_t height);
// The size an aspect preset gives the panel's size: the width kept (landscape) or the height
// kept (portrait), made even and clamped; 8192 on the long side when the clamped size misses
// the ratio by more than 0.01; the preset's own size when a side is 0; "custom" keeps it.
std::pair<std::uint32_t, std::uint32_t> aspectPresetSize(int preset, std::uint32_t width, std::uint32_t height);

// The status line of an in-studio final render: "FINAL RENDER  ·  12 / 512 samples  ·
// 0:00:04 elapsed  ·  ~0:02:46 left" ("estimating" until 4 samples and a second, "saving"
// once the target is reached).
std::string finalRenderStatusText(std::uint32_t samples, std::uint32_t target, std::uint64_t elapsedMs);

// One control's place: x, y, width, height in 96-DPI units.
struct PanelRect {
    const char* control;
    int x, y, width, height;
};
// Every control of the panel for a client area W x H, left panel L wide and right panel R
// wide; with or without the typed aspect ratio field; `wholeRows` fits the element list to
// whole rows.
std::vector<PanelRect> queuePanelLayout(int W, int H, int L, int R, bool aspectField, bool wholeRows);

}  // namespace render_queue
