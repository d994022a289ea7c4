#pragma once
// The rules of the Publish for Player form that need no window: the clamped numbers, the
// count texts, the checks of "Publish", the default package path, the export child's
// argument array and the progress the child reports in its log.

#include "ui/publish_player_options.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace documents {

// The leading integer of a form field (0 when it has none), clamped to [low, high].
int clampedFieldNumber(const std::string& text, int low, int high);

// Ticked names joined with ";", each ";" and "\" inside a name preceded by a "\".
std::string joinTickedNames(const std::vector<std::string>& names, const std::vector<bool>& ticks);

// The note under the mood list and the label beside the camera buttons.
std::string moodCountText(int selected, bool projectHasStates);
std::string cameraCountText(int selected, int total);

// What "Publish" refuses (the text of the box), nothing when the values pass.
std::optional<std::string> publishFormProblem(const PublishPlayerOptions& options);

// The package path the form starts with: the remembered folder, else the Documents folder,
// joined with the title and ".halcyte"; the bare file name when both are empty.
std::filesystem::path defaultPublishOutput(const std::filesystem::path& rememberedFolder,
                                           const std::filesystem::path& documentsFolder, const std::string& title);

struct PublishChildPaths {
    std::filesystem::path program, projectFile, output, cancelFile;
};

// The export child's argument array (argv[0] is the program).
std::vector<std::string> publishArguments(const PublishPlayerOptions& options, const PublishChildPaths& paths);

// Reads on from where the last call stopped; the last "EXPORT OVERALL " line seen so far
// gives the progress (0..1) and the stage text.
struct PublishProgressReader {
    std::uint64_t offset = 0;
    std::string partial;     // an unfinished last line
    std::string lastLine;    // the last complete progress line, without its prefix
};
struct PublishProgress {
    double progress = -1.0;
    std::string status;
};
// Nothing while the log holds no progress line (or cannot be read).
std::optional<PublishProgress> readPublishProgress(const std::filesystem::path& log, PublishProgressReader& reader);

}  // namespace documents
