/*
 * Turns a lighting record into a flat JSON object and back, and runs the save and open dialogs
 * around it. Both directions walk the slider table and the extra keys, so a word in neither is not
 * stored and loads as its default. Failures travel as exceptions up to lightingFileCommand, which
 * shows them in a message box; a file that fails to load leaves the live lighting as it was.
 */
#include "studio/tools/lighting_file.h"

#include "app/process/log_stream.h"
#include "platform/wl/file_dialog.h"
#include "storage/pending_output.h"
#include "studio/shell/shell_state.h"
#include "studio/tools/colour_correction.h"
#include "ui/themed_dialog/themed_file_dialog.h"
#include "ui/themed_dialog/themed_message_box.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace studio {
namespace {

// Absorbs float rounding at the ends of a range: 0.7f widened to double is about 0.69999999 and
// would otherwise miss a minimum of 0.7.
constexpr double kTolerance = 0.0001;

// The keys outside the slider table, with their words and ranges.
struct ExtraKey {
    const char* key;
    int word;
};
// These are accepted from 0 to 1 on loading; the scene light stands apart because it may go up to
// 3.
constexpr ExtraKey kBackgroundKeys[] = {{"Background override", 16}, {"Background red", 18}, {"Background green", 19},
                                        {"Background blue", 20},     {"Filmic tonemap", 23}, {"White balance", 24},
                                        {"Texture filtering", 27}};
constexpr ExtraKey kSceneLight{"Scene light intensity", 14};

// A row's accepted range: its own (minimum x scale .. maximum x scale) widened to the word's
// range, so every value a typed entry can give the word is read back.
std::pair<double, double> rowRange(const SliderSpec& row) {
    // Slider limits are in display units and the file holds word values, so a slider from 0 to 200
    // with scale 0.01 accepts about 0 to 2.
    double low = row.minimum * static_cast<double>(row.scale), high = row.maximum * static_cast<double>(row.scale);
    // Word 9 takes fixed limits in place of the slider's, which the word's own range can still
    // widen.
    if (row.word == 9) low = 3000, high = 9000;
    const lighting::WordInfo& info = lighting::kWords[static_cast<std::size_t>(row.word)];
    if (info.hasRange()) low = std::min(low, info.minimum), high = std::max(high, info.maximum);
    return {low, high};
}

// A missing key gives the fallback, but a key that is present with a string or null throws.
double numberOr(const nlohmann::json& object, const char* key, float fallback) {
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    return it->get<double>();
}

void showLightingError(const std::string& text) {
    themedMessageBox(shellState().main, text.c_str(), "Lighting file", wl::MB_ICONERROR);
}

}  // namespace

// Keys and slider labels are the file format: after renaming one, files with the old name load the
// default for it without an error. Floats are written as doubles, so casting back on load gives
// the identical value.
std::string lightingFileText(const LightingSettings& settings) {
    nlohmann::json object = nlohmann::json::object();
    object["version"] = 1;
    object[kSceneLight.key] = static_cast<double>(settings[kSceneLight.word]);
    for (const ExtraKey& k : kBackgroundKeys) object[k.key] = static_cast<double>(settings[k.word]);
    for (const SliderSpec& row : lightingSliderTable()) object[row.label] = static_cast<double>(settings[row.word]);
    return object.dump();
}

// Values go into a fresh record that is returned only after every check has passed, so a caller
// never gets a half-read one.
LightingSettings parseLightingFile(const std::string& text) {
    nlohmann::json object = nlohmann::json::parse(text);
    if (!object.is_object()) throw std::runtime_error("Lighting file is not a JSON object");
    double version = object.at("version").get<double>();
    if (!(version == 1.0)) throw std::runtime_error("Unsupported lighting file version");
    LightingSettings out;
    const LightingSettings defaults;
    for (const SliderSpec& row : lightingSliderTable()) {
        double v = numberOr(object, row.label, defaults[row.word]);
        auto [low, high] = rowRange(row);
        // NaN makes both comparisons false, hence the separate test for finite values.
        if (!std::isfinite(v) || v < low - kTolerance || v > high + kTolerance)
            throw std::runtime_error("Lighting value is outside its supported range");
        out[row.word] = static_cast<float>(v);
    }
    double scene = numberOr(object, kSceneLight.key, defaults[kSceneLight.word]);
    // No tolerance is needed here or for the background keys, as 0, 1 and 3 are exact in float.
    if (!std::isfinite(scene) || scene < 0 || scene > 3) throw std::runtime_error("Scene light intensity is outside its supported range");
    out[kSceneLight.word] = static_cast<float>(scene);
    for (const ExtraKey& k : kBackgroundKeys) {
        double v = numberOr(object, k.key, defaults[k.word]);
        if (!std::isfinite(v) || v < 0 || v > 1) throw std::runtime_error("Invalid background setting");
        out[k.word] = static_cast<float>(v);
    }
    return out;
}

LightingSettings readLightingFile(const std::filesystem::path& path) {
    // Throws for a missing file, before anything is opened.
    std::uintmax_t size = std::filesystem::file_size(path);
    if (size > kLightingFileSizeCap) throw std::runtime_error("Lighting file is too large");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open lighting file");
    std::string text;
    // The extra byte shows a file that has grown since the size check: a full buffer means it is
    // over the cap. Shorter files end the read early, so gcount gives the real length.
    text.resize(kLightingFileSizeCap + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kLightingFileSizeCap) throw std::runtime_error("Lighting file is too large");
    return parseLightingFile(text);
}

void writeLightingFile(const std::filesystem::path& path, const LightingSettings& settings) {
    std::string text = lightingFileText(settings);
    // The text is complete before any file is touched, and it goes to the temporary path first; a
    // failed write throws before the commit.
    PendingOutput out(path, true);
    {
        std::ofstream file(out.temporaryPath(), std::ios::binary | std::ios::trunc);
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Buffered bytes may reach the disk only on closing, so the stream is tested afterwards; a
        // full disk can show up just here.
        file.close();
        if (!file) throw std::runtime_error("Cannot write lighting file");
    }
    out.commit();
}

void lightingFileCommand(bool save) {
    wl::OpenFileName record;
    record.owner = shellState().main;
    record.filters = {{"Halcyte lighting (*.plight)", "*.plight"}};
    record.file = "Halcyte lighting.plight";
    record.defaultExtension = "plight";
    bool chosen = save ? themedGetSaveFileName(record) : themedGetOpenFileName(record);
    if (!chosen || record.file.empty()) return;
    try {
        if (save) {
            LightingSettings copy;
            // While colour correction is off, the live words hold the bypass; this copy puts the
            // saved grading in the file.
            copyLightingSettingsForSave(copy, shellState().lighting);
            writeLightingFile(record.file, copy);
            log_stream::Line("LIGHTING FILE saved").text("path", record.file).write();
        } else {
            LightingSettings loaded = readLightingFile(record.file);
            // Must come after the read, which may throw, and before the assignment: switching on
            // writes the old saved grading into the live lighting and would overwrite the loaded
            // words.
            setColorCorrectionEnabled(true);
            shellState().lighting = loaded;
                    log_stream::Line("LIGHTING FILE loaded").text("path", record.file).write();
        }
    } catch (const std::exception& e) {
        showLightingError(e.what());
    }
}

}  // namespace studio
