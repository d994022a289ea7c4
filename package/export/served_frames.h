#pragma once
// Frames rendered by a serve-mode child of the program itself: the first job travels on the
// child's command line, every further one as a JSON request line on its standard input. The
// child's log lines become progress words; a cancel stops the child within about 50 ms of
// silence.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct ServedFrame {
    std::filesystem::path project;  // the project file the child renders
    std::filesystem::path output;   // the image file the child writes
    std::uint32_t samples = 0;
    double timeLimit = 0;  // seconds; 0 or less: none
};

// The fixed part of one child's command line: every frame of a child has this size.
struct ServeRenderOptions {
    std::uint32_t width = 300, height = 168;
    bool limitTextures = true;  // textures limited to 512 pixels
};

struct ServeCalls {
    std::function<bool()> cancelled;                         // required
    std::function<void(std::size_t job)> frameStart;         // required; job 0 before the child starts
    std::function<void(const std::string& word)> status;     // optional; phases of the first frame
};

// The text of every cancel.
inline constexpr const char* kExportCancelledText = "Cancelled; nothing was replaced.";

// The child's arguments: program, "--render", job 0's project, output and samples, then the options.
std::vector<std::string> serveChildArguments(const std::filesystem::path& program, const ServedFrame& first,
                                             const ServeRenderOptions& options, bool oidn);
// One request line (UTF-8 JSON and a line feed) for a job after the first.
std::string serveRequestLine(const ServedFrame& job);
// The phase a child log line shows ("reading the scene", "rendering", ...), empty for none.
std::string childStatusWord(const std::string& line);

// Runs one child for `jobs`; answers one flag per job, true when the child reported the frame
// done and its output is a regular file. Throws the cancel text when cancelled.
std::vector<bool> renderServedFrames(const std::filesystem::path& program, const std::vector<ServedFrame>& jobs,
                                     const std::filesystem::path& workFolder, const ServeRenderOptions& options,
                                     const ServeCalls& calls, bool oidn);
// The same with the denoiser, then once more without it when the first frame failed.
std::vector<bool> renderServedFramesWithRetry(const std::filesystem::path& program, const std::vector<ServedFrame>& jobs,
                                              const std::filesystem::path& workFolder, const ServeRenderOptions& options,
                                              const ServeCalls& calls);
