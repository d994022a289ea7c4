#pragma once
// The batch renderer's arguments for one render job, and the text line that carries them
// to the queue server. A child started directly gets the arguments as they are; the line
// quotes each one so that command_line::splitArguments gives it back exactly.

#include "app/records/render_job.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace render_queue {

// The studio's settings a job carries besides its own record.
struct RenderJobSettings {
    std::uint32_t maxTextureSize = 0;  // 0: no limit
    bool textureStreaming = true;
    std::uint32_t textureBudgetMb = 0;  // 0: the renderer's own
    bool oidn = false;                  // the final denoiser is the image denoiser
    int qualityLevelsMode = 0;          // 2: a level's sample count names the level
    bool lightCache = false;
};

// The job's files: its project copy, and for a still its stop file and (when written) its
// live snapshot. A sequence job names its sequence file instead.
struct RenderJobFiles {
    std::filesystem::path project, stopFile, liveSnapshot, sequence;
};

// Everything after the program: "--render", the project, the output, the samples, then the
// options in a fixed order.
std::vector<std::string> renderJobArguments(const RenderJobSpec& job, const RenderJobFiles& files,
                                            const RenderJobSettings& settings);

// One argument quoted for command_line::splitArguments.
std::string quoteArgument(std::string_view argument);
// The arguments quoted and joined by blanks.
std::string argumentLine(const std::vector<std::string>& arguments);
// No argument holds a line break or a zero byte, so the arguments travel as one text line.
bool fitsOnOneLine(const std::vector<std::string>& arguments);

}  // namespace render_queue
