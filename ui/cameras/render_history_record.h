#pragma once
// Records every finished still in the render history of the open scene: the entry's caption
// and one-line settings summary, handed to the history store. A failure is logged and never
// touches the render.

#include <cstdint>
#include <filesystem>
#include <string>

#include "app/records/render_job.h"

namespace cameras {

// "max 512 samples · time limit 60 s · region 0,0,0.5,0.5,crop · OIDN · AI upscale 2x · out.png".
std::string renderSettingsSummary(const std::filesystem::path& output, const RenderJobSpec& job, bool oidn);
void recordRenderInHistory(const std::filesystem::path& scenePath, const std::filesystem::path& output,
                           const RenderJobSpec& job, double seconds, std::uint32_t samples, double samplesMean,
                           bool oidn, const std::string& caption);
// The same with the caption "Current view" (a high-quality render of the studio view).
void addCurrentViewToHistory(const std::filesystem::path& scenePath, const std::filesystem::path& output,
                             const RenderJobSpec& job, double seconds, std::uint32_t samples, double samplesMean,
                             bool oidn);

}  // namespace cameras
