/*
 * Turns an image file into a cached folder of two map files and hands that folder over for
 * loading. loadEnvironmentFile answers from the cache or starts a converter process; a timer then
 * polls the process, and its end goes through finishEnvironmentPreparation into the hand-over
 * record. The loading side takes the folder with takePendingEnvironmentFolder and answers with
 * reportHdriLoaded, which makes the source the current one. One conversion runs at a time, and its
 * record is separate from the hand-over, so a finished job can be cleared while its result still
 * waits.
 */
#include "ui/lighting/environment_preparation.h"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <utility>

#include "app/process/log_stream.h"
#include "platform/os/child_process.h"
#include "platform/os/file_time.h"
#include "platform/os/helper_script.h"
#include "platform/os/text_hash.h"
#include "platform/wl/message_queue.h"
#include "storage/cache_root.h"
#include "ui/lighting/environment_host.h"
#include "ui/lighting/environment_source_state.h"
#include "ui/navigation/panel_helpers.h"
#include "ui/queue/render_job_arguments.h"

namespace environment_tab {

namespace {

constexpr const char* kMapFile = "environment.bin";
constexpr const char* kAliasFile = "environment-alias.bin";
constexpr const char* kConverterMissing =
    "The environment could not be loaded: Halcyte's image converter is missing or did not start. Reinstall Halcyte.";

struct EnvironmentPreparation {
    os_process::ChildProcess child;
    std::filesystem::path folder;
    std::string source;
    std::chrono::steady_clock::time_point start;
    std::string output;  // the last kEnvironmentOutputBytes at most
    bool running = false;
};

// loadedSource becomes currentHdri only when the load is reported as successful, so a failed load
// leaves the current path as it was.
struct HandOver {
    std::optional<std::filesystem::path> pendingFolder;
    std::string loadedSource;
    std::chrono::steady_clock::time_point loadStart;
    std::string currentHdri;
};

EnvironmentPreparation& preparation() {
    static EnvironmentPreparation p;
    return p;
}
HandOver& handOver() {
    static HandOver h;
    return h;
}
std::filesystem::path& installRootSetting() {
    static std::filesystem::path root;
    return root;
}

long long millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

bool isFile(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

std::string fileName(const std::string& source) { return std::filesystem::path(source).filename().string(); }

void keepTail(std::string& output) {
    if (output.size() > kEnvironmentOutputBytes) output.erase(0, output.size() - kEnvironmentOutputBytes);
}

// A folder whose conversion failed or was stopped may hold a file of that run, or of an
// earlier one beside it: both go, so the next load converts again instead of taking them.
void removeFolderFiles(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::remove(folder / kAliasFile, ec);
    std::filesystem::remove(folder / kMapFile, ec);
}

std::function<void()>& afterPollRead() {
    static std::function<void()> hook;
    return hook;
}

void pollTimer(wl::WindowHandle, std::uint32_t, std::uintptr_t, std::uint32_t) { pollEnvironmentPreparation(); }

// Works on a copy of the callback, so the callable stays alive during the call even if it clears
// or replaces the stored one.
void refreshRows() {
    if (const std::function<void()> refresh = hdriRowsRefresh()) refresh();
}

void stopTimer() {
    if (const wl::WindowHandle window = shellWindow()) wl::killTimer(window, kEnvironmentPollTimer);
}

}  // namespace

// Whatever changes the converted result has to be in the key, or an old folder would be taken for
// a new request. The write time makes an edited file convert anew. For /a/sky.hdr with ticks 500
// and clamp on, the key is /a/sky.hdr|500|clamp; the automatic colour space adds nothing.
std::string environmentCacheKey(const std::string& source, std::int64_t lastWriteTicks, bool clamp, HdriColorSpace space) {
    std::string key = source + "|" + std::to_string(lastWriteTicks);
    if (clamp) key += "|clamp";
    if (space != HdriColorSpace::automatic) key += std::string("|") + hdriColorSpaceName(space);
    return key;
}

std::filesystem::path environmentCacheFolder(const std::string& source, bool clamp, HdriColorSpace space) {
    const std::uint64_t hash =
        os_text::fnv1aUtf16(environmentCacheKey(source, os_time::lastWriteFileTime(source), clamp, space));
    char name[32];
    // Sixteen hex digits with leading zeros, so a hash of 0x1f gives env-000000000000001f; these
    // 20 characters and the terminator fit into the 32 bytes.
    std::snprintf(name, sizeof name, "env-%016llx", static_cast<unsigned long long>(hash));
    return storage::resolveCacheRoot().folder / "environments" / name;
}

void setEnvironmentInstallRoot(std::filesystem::path root) { installRootSetting() = std::move(root); }

EnvironmentConverter findEnvironmentConverter() {
    const std::filesystem::path& root = installRootSetting();
    const os_process::HelperScript helper =
        os_process::locateHelperScript(root.empty() ? os_process::installRoot() : root, "prepare_environment.py");
    return {helper.interpreter, helper.script, helper.found};
}

std::vector<std::string> converterArguments(const EnvironmentConverter& converter, const std::string& source,
                                            const std::filesystem::path& folder, bool clamp, HdriColorSpace space) {
    // The -B switch keeps Python from writing bytecode files beside the script. Options added here
    // that alter the result must go into environmentCacheKey too.
    std::vector<std::string> argv = {converter.interpreter.string(), "-B", converter.script.string(), source,
                                     "--output", folder.string()};
    if (clamp) argv.push_back("--clamp");
    if (space != HdriColorSpace::automatic) {
        argv.push_back("--color-space");
        argv.push_back(hdriColorSpaceName(space));
    }
    return argv;
}

// Line ends at the tail are cut first, as a final newline would otherwise leave an empty last
// line. Output without any line break is returned whole, and output of nothing but line ends gives
// an empty string.
std::string lastOutputLine(const std::string& output) {
    std::string text = output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const std::size_t cut = text.rfind('\n');
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

void loadEnvironmentFile(const std::string& source) {
    EnvironmentPreparation& p = preparation();
    if (p.running) {
        setStatus("An environment is being prepared; wait for it to finish.");
        return;
    }
    if (!isFile(source)) {
        setStatus("Environment file not found: " + source);
        return;
    }
    const HdriSettings& choice = hdriSettings();
    const std::filesystem::path folder = environmentCacheFolder(source, choice.clamp, choice.colorSpace);
    // Both files are needed; with one missing the folder counts as unprepared and is converted
    // again. A hit starts no process and is pending at once.
    if (isFile(folder / kMapFile) && isFile(folder / kAliasFile)) {
        HandOver& h = handOver();
        h.pendingFolder = folder;
        h.loadedSource = source;
        h.loadStart = std::chrono::steady_clock::now();
        return;
    }
    const EnvironmentConverter converter = findEnvironmentConverter();
    if (!converter.found) {
        setStatus(kConverterMissing);
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::vector<std::string> argv = converterArguments(converter, source, folder, choice.clamp, choice.colorSpace);
    os_process::SpawnOptions options;
    options.workingFolder = converter.script.parent_path();
    os_process::ChildProcess child = os_process::spawnWithPipe(argv, options);
    if (child.pid < 0) {
        setStatus(kConverterMissing);
        return;
    }
    // Filled only after the child has started, and before the timer is set, because a tick that
    // finds running false stops the timer.
    p = EnvironmentPreparation{std::move(child), folder, source, std::chrono::steady_clock::now(), {}, true};
    log_stream::Line("HDRI PREPARE START").text("argv", render_queue::argumentLine(argv)).write();
    if (const wl::WindowHandle window = shellWindow()) wl::setTimer(window, kEnvironmentPollTimer, 200, pollTimer);
    refreshRows();
}

void pollEnvironmentPreparation() {
    EnvironmentPreparation& p = preparation();
    if (!p.running) {
        stopTimer();
        return;
    }
    // Read on each tick while the child runs: a full pipe would block its writes, and it could
    // then never end.
    os_process::readAvailable(p.child.outputFd, p.output);
    keepTail(p.output);
    if (const std::function<void()> hook = afterPollRead()) hook();
    const std::optional<int> code = os_process::pollExit(p.child.pid, true);
    if (!code) {
        char text[200];
        std::snprintf(text, sizeof text, "Loading environment %s  \xC2\xB7  %.0f s", fileName(p.source).c_str(),
                      millisecondsSince(p.start) / 1000.0);
        setStatus(text);
        return;
    }
    // The child may have written its last words between the read above and its end: the
    // pipe is read to its end before the last line is taken.
    os_process::readAvailable(p.child.outputFd, p.output);
    keepTail(p.output);
    const std::string last = lastOutputLine(p.output);
    // A failure carries the converter's last line, or a fixed text when that line is empty; exit
    // code 0 passes an empty error.
    finishEnvironmentPreparation(*code == 0, *code == 0 ? std::string() : last.empty() ? "prepare_environment.py failed" : last);
}

void setAfterPollReadHook(std::function<void()> hook) { afterPollRead() = std::move(hook); }

void finishEnvironmentPreparation(bool success, const std::string& error) {
    EnvironmentPreparation& p = preparation();
    if (!p.running) return;
    stopTimer();
    // The job is moved out and the record reset before anything is reported, so the status and
    // refresh callbacks below already see that no job is running.
    EnvironmentPreparation done = std::move(p);
    p = EnvironmentPreparation{};
    os_process::closeOutput(done.child);
    log_stream::Line(success ? "HDRI PREPARE OK" : "HDRI PREPARE FAILED")
        .text("source", done.source)
        .field("ms", millisecondsSince(done.start))
        .write();
    if (success) {
        HandOver& h = handOver();
        h.pendingFolder = done.folder;
        h.loadedSource = done.source;
        // The start of the conversion is passed on, so the time reported after loading includes
        // it; a cache hit counts from the request instead.
        h.loadStart = done.start;
        return;
    }
    removeFolderFiles(done.folder);
    setStatus("Environment could not be loaded: " + error);
    refreshRows();
}

void cancelEnvironmentPreparation() {
    EnvironmentPreparation& p = preparation();
    if (p.running) {
        stopTimer();
        os_process::killGroup(p.child.pid);
        // The order matters: the files are removed only after the process group was killed and the
        // child has ended, since a running converter could write them again.
        os_process::waitExit(p.child.pid, -1, true);
        os_process::closeOutput(p.child);
        removeFolderFiles(p.folder);
        p = EnvironmentPreparation{};
    }
    // Cleared even when no job runs, so that later refreshes no longer call into the rows.
    hdriRowsRefresh() = nullptr;
}

bool environmentPreparationRunning() { return preparation().running; }

int environmentPreparationProcess() { return preparation().running ? preparation().child.pid : -1; }

std::optional<std::filesystem::path> takePendingEnvironmentFolder() {
    // Empties the slot while reading it, so a folder is handed out once and a second call gets
    // nothing.
    return std::exchange(handOver().pendingFolder, std::nullopt);
}

void reportHdriLoaded(bool success, const std::string& error) {
    HandOver& h = handOver();
    if (success) {
        h.currentHdri = h.loadedSource;
        addRecentHdri(h.currentHdri);
        // The host's map is no longer the one on screen: the next host values bring it back.
        markEnvironmentMapLocal();
        bool sunOff = false;
        // The changed result decides whether the status text adds the note on Physical sun & sky;
        // without live settings it stays false.
        if (LightingSettings* settings = lighting()) sunOff = navigation::setEnvironmentSourceMode(*settings, 0).changed;
        const HdriSettings& choice = hdriSettings();
        const char* space = choice.colorSpace == HdriColorSpace::raw ? ", raw"
                            : choice.colorSpace == HdriColorSpace::srgb ? ", sRGB" : "";
        char text[400];
        std::snprintf(text, sizeof text, "Environment loaded: %s%s%s (%.1f s)%s", fileName(h.currentHdri).c_str(), space,
                      choice.clamp ? ", clamped to 1" : "", millisecondsSince(h.loadStart) / 1000.0,
                      sunOff ? "; Physical sun & sky off (the HDRI sets the light)" : "");
        setStatus(text);
        log_stream::Line("HDRI LOADED").text("source", h.currentHdri).field("ms", millisecondsSince(h.loadStart)).write();
    } else {
        setStatus("Environment could not be loaded: " + error);
    }
    refreshRows();
    // Reached after success and failure alike, because both can follow a conversion whose end did
    // not yet refresh the rows.
    if (environmentHost().refreshLabels) environmentHost().refreshLabels();
}

const std::string& currentHdriPath() { return handOver().currentHdri; }

void clearCurrentHdriPath() { handOver().currentHdri.clear(); }

}  // namespace environment_tab
