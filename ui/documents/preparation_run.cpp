/*
 * Turns the converter's output into the fields of a PreparationRun. pumpOutput appends what the
 * pipe holds to lineBuffer, applyCompleteLines cuts whole lines off it, and each line's prefix
 * decides which field it sets. Progress lines carry a small JSON object that is searched for
 * single members rather than parsed. The rest builds the helper's arguments, ends its process
 * group and names its scripts.
 */
#include "ui/documents/preparation_run.h"

#include <charconv>
#include <cmath>
#include <unistd.h>

namespace documents {
namespace {

// The blank that ends each prefix is part of the match: it keeps "HALCYTE_PREPARE " from also
// matching "HALCYTE_PREPARE_FOLDER ".
constexpr std::string_view kFolderLine = "HALCYTE_PREPARE_FOLDER ";
constexpr std::string_view kPreparedLine = "HALCYTE_PREPARED ";
constexpr std::string_view kFailedLine = "HALCYTE_PREPARE_FAILED ";
constexpr std::string_view kPreviewLine = "HALCYTE_PREPARE_PREVIEW ";
constexpr std::string_view kProgressLine = "HALCYTE_PREPARE ";

// A number as the helper wrote it; nothing for text that does not start with one.
std::optional<double> numberText(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also accepts "inf" and "nan", which are refused here so that they reach neither
    // the bar nor the figures. Text after the number is ignored.
    if (error != std::errc() || end == text.data() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A member that is missing or not a number leaves the earlier value standing, so a line may carry
// just what changed. A progress of 1.2 becomes 1, and -0.1 becomes 0.
void applyProgress(PreparationRun& run, std::string_view json) {
    const std::string stage = jsonFieldText(json, "stage");
    if (!stage.empty()) run.stage = stage;
    if (const auto progress = numberText(jsonFieldText(json, "progress")))
        run.progress = *progress > 1 ? 1.0 : *progress < 0 ? 0.0 : *progress;
    if (const auto elapsed = numberText(jsonFieldText(json, "elapsed"))) run.elapsed = *elapsed;
    if (jsonFieldText(json, "reused") == "true") run.reused = true;
}

// Lines with no known prefix are skipped, and a repeated announcement replaces the earlier one.
void applyLine(PreparationRun& run, std::string_view line) {
    const auto rest = [&](std::string_view prefix) { return std::string(line.substr(prefix.size())); };
    if (line.starts_with(kFolderLine)) run.folder = rest(kFolderLine);
    else if (line.starts_with(kPreparedLine)) run.preparedProject = rest(kPreparedLine);
    else if (line.starts_with(kFailedLine)) run.failure = rest(kFailedLine);
    else if (line.starts_with(kPreviewLine)) run.previewProject = rest(kPreviewLine);
    else if (line.starts_with(kProgressLine)) applyProgress(run, line.substr(kProgressLine.size()));
}

}  // namespace

void PreparationRun::pumpOutput() {
    if (child.outputFd >= 0) os_process::readAvailable(child.outputFd, lineBuffer);
    applyCompleteLines();
}

// A buffer of "a\r\nb\nc" applies "a" and "b" and keeps "c" until its line feed arrives with a
// later read.
void PreparationRun::applyCompleteLines() {
    std::size_t feed;
    while ((feed = lineBuffer.find('\n')) != std::string::npos) {
        std::string line = lineBuffer.substr(0, feed);
        lineBuffer.erase(0, feed + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        applyLine(*this, line);
    }
}

// Takes the first place where the quoted key and its colon stand together. In
// {"stage":"lights","progress":0.42} "stage" gives lights without its quotes, and "progress" gives
// 0.42, cut at the brace. A missing key or an unclosed string gives empty text; escapes are not
// decoded.
std::string jsonFieldText(std::string_view line, std::string_view key) {
    const std::string quoted = "\"" + std::string(key) + "\":";
    const std::size_t at = line.find(quoted);
    if (at == std::string_view::npos) return {};
    std::size_t i = at + quoted.size();
    while (i < line.size() && line[i] == ' ') ++i;
    if (i < line.size() && line[i] == '"') {
        const std::size_t close = line.find('"', i + 1);
        if (close == std::string_view::npos) return {};
        return std::string(line.substr(i + 1, close - i - 1));
    }
    const std::size_t end = line.find_first_of(",}", i);
    return std::string(line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
}

std::string stageDisplayText(std::string_view stage) {
    if (stage == "checking") return "Checking the scene cache";
    if (stage == "geometry") return "Reading geometry";
    if (stage == "materials") return "Materials and textures";
    if (stage == "textures") return "Compressing textures";
    if (stage == "lights") return "Lights";
    if (stage == "environment") return "Environment";
    if (stage == "bindings" || stage == "camera") return "Finishing";
    if (stage == "complete") return "Opening the scene";
    return "Preparing";
}

std::vector<std::string> preparationArguments(const os_process::HelperScript& helper,
                                              const std::filesystem::path& scenePath,
                                              const std::filesystem::path& cacheRoot, bool keep) {
    // Each element reaches the helper as one argument, so blanks in paths need no quoting. -B
    // keeps Python from writing bytecode files beside the script.
    std::vector<std::string> argv = {helper.interpreter.string(), "-B", helper.script.string(), scenePath.string(),
                                     "--cache-root", cacheRoot.string()};
    if (keep) {
        argv.emplace_back("--keep");
        argv.emplace_back("2");
    }
    argv.emplace_back("--viewer-pid");
    argv.push_back(std::to_string(::getpid()));
    return argv;
}

void endPreparationGroup(PreparationRun& run) {
    // Without a child there is no group to end, and after reaping the pid is no longer ours to
    // signal.
    if (run.child.pid <= 0 || run.exitCode) return;
    os_process::killGroup(run.child.pid);
    run.endedByUs = true;
}

os_process::HelperScript locatePrepareOpenScript() { return os_process::locateHelperScript("prepare_open.py"); }
os_process::HelperScript locatePrepareRefreshScript() { return os_process::locateHelperScript("prepare_refresh.py"); }

}  // namespace documents
