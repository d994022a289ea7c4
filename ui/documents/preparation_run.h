#pragma once
// One run of the scene converter (prepare_open.py) for a .vrscene export: the helper's
// process and output pipe, the line protocol it prints, and what its lines announced.

#include "platform/os/child_process.h"
#include "platform/os/helper_script.h"
#include "platform/wl/wl_types.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace documents {

struct PreparationRun {
    std::filesystem::path scenePath;
    os_process::ChildProcess child;  // pid -1 / outputFd -1 when none (a run fed by hand)
    std::string lineBuffer;          // output not yet split into lines
    std::filesystem::path folder;    // "HALCYTE_PREPARE_FOLDER "
    std::filesystem::path preparedProject;  // "HALCYTE_PREPARED "
    std::string failure;                    // "HALCYTE_PREPARE_FAILED "
    std::filesystem::path previewProject;   // "HALCYTE_PREPARE_PREVIEW "
    std::string stage = "checking";
    double progress = 0.0;  // clamped to 0..1
    double elapsed = 0.0;   // seconds, as the helper says; not shown
    bool reused = false;    // set once, never cleared
    bool cancelling = false;
    std::uint64_t startTick = 0;   // wl clock, milliseconds
    std::uint64_t cancelTick = 0;  // 0 until cancelling
    std::optional<int> exitCode;   // once the helper has been reaped
    bool endedByUs = false;        // its group was ended here; its code counts as 3

    // Reads what the pipe holds (when there is one) and applies every complete line.
    void pumpOutput();
    // Splits complete lines off `lineBuffer` and applies them; a final line without a line
    // feed stays in the buffer.
    void applyCompleteLines();
};

// The raw text of one member of a one-line JSON object ("stage", "progress" ...).
std::string jsonFieldText(std::string_view line, std::string_view key);
// "Reading geometry" for "geometry" and so on; "Preparing" for an unknown word.
std::string stageDisplayText(std::string_view stage);

// The argument array of one run: python3 -B prepare_open.py <scene> --cache-root <root>
// [--keep 2] --viewer-pid <our pid>, each path one argument.
std::vector<std::string> preparationArguments(const os_process::HelperScript& helper,
                                              const std::filesystem::path& scenePath,
                                              const std::filesystem::path& cacheRoot, bool keep);
// Ends the helper's whole group now; its exit code then counts as 3.
void endPreparationGroup(PreparationRun& run);

os_process::HelperScript locatePrepareOpenScript();
os_process::HelperScript locatePrepareRefreshScript();

// Runs the converter with its progress dialog over `owner` (0 at start-up) and answers the
// prepared (or preview) project; nothing on failure (already reported) or cancel.
std::optional<std::filesystem::path> prepareVrscene(const std::filesystem::path& scenePath, wl::WindowHandle owner,
                                                    bool& reused, bool& cancelled);
// Starts the converter for an export before the window layer stands, so that its start runs
// beside the rest of the studio's start-up; the next prepareVrscene of the same run (the same
// arguments) takes it over, dialog and all. Nothing happens when the export or the converter
// is missing or the converter does not start: that open then starts and reports as ever.
void startPreparationEarly(const std::filesystem::path& scenePath);
// The folder the early run on `scenePath` reuses when it finds that folder complete and
// current (the converter's folder of the export under the run's cache root, whether or not it
// exists); empty without an early run on `scenePath` or when its folder's name is not known.
std::filesystem::path earlyPreparationFolder(const std::filesystem::path& scenePath);
// The same with a given helper (startPreparationEarly finds prepare_open.py first).
void startPreparationEarlyWith(const os_process::HelperScript& helper, const std::filesystem::path& scenePath);
// The same with a given helper (prepareVrscene finds prepare_open.py first).
std::optional<std::filesystem::path> prepareVrsceneWith(const os_process::HelperScript& helper,
                                                        const std::filesystem::path& scenePath, wl::WindowHandle owner,
                                                        bool& reused, bool& cancelled);

}  // namespace documents
