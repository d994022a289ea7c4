/*
 * Turns the helper's JSON files into the text, percentage or failure sentence of a progressive
 * load. Reading is tolerant: a file that cannot be parsed gives nullopt and a member of the wrong
 * type gives a fallback, so composeProgressiveStatus can run while the files are being rewritten.
 * No state is kept between calls; each check reads both files afresh and derives its result from
 * them alone.
 */
#include "scene/progressive_status.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include "app/process/text_helpers.h"

namespace progressive {

namespace {

constexpr const char* kDot = "  \u00b7  ";

// A negative model count is shown as 0, so a missing "models" (-1) with a total of 40 reads
// "0/40". snprintf cuts an overlong number at the end of the buffer.
std::string previewMaterialsText(double models, double total) {
    char text[96];
    std::snprintf(text, sizeof text, "Preview%sloading materials %.0f/%.0f", kDot, std::max(models, 0.0), total);
    return text;
}

}  // namespace

std::optional<nlohmann::json> readPreparationJson(const std::filesystem::path& path) {
    try {
        if (path.empty()) return std::nullopt;
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.empty() || in.bad()) return std::nullopt;
        // The round trip through wide text replaces invalid UTF-8 before the parser sees it. With
        // exceptions off, a half-written file yields a discarded value, which the is_object test
        // below turns into nullopt.
        nlohmann::json object = nlohmann::json::parse(text_helpers::toUtf8(text_helpers::utf8ToWide(bytes)),
                                                      nullptr, false);
        if (!object.is_object()) return std::nullopt;
        return object;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string jsonString(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    // The type is tested first because get<std::string> throws on a number or null.
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double jsonNumber(const nlohmann::json& object, const char* key, double fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

std::uint64_t jsonCounter(const nlohmann::json& object, const char* key) {
    // The value passes through double, so counters above 2^53 can round: 9007199254740993 reads as
    // 9007199254740992.
    const double v = jsonNumber(object, key, 0.0);
    if (!(v > 0)) return 0;  // negative, zero and NaN
    // The limit is 2^64, the first double that no longer fits; casting it would be undefined
    // behaviour.
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

StatusCheck composeProgressiveStatus(const std::filesystem::path& statusFile, const std::filesystem::path& folder,
                                     const std::filesystem::path& session, bool earlyKind) {
    // 1. The status file; a vanished session folder means the helper gave up.
    std::string stage, state, message;
    if (const std::optional<nlohmann::json> status = readPreparationJson(statusFile)) {
        stage = jsonString(*status, "stage");
        state = jsonString(*status, "state");
        message = jsonString(*status, "message");
    } else {
        std::error_code ec;
        // The folder is looked at only when the status file gave nothing, so a readable status
        // wins over a missing folder.
        if (!std::filesystem::exists(session, ec)) {
            state = "failed";
            message = "the preparation folder was removed";
        }
    }
    // 2. The preview's material counts.
    double models = -1, total = -1;
    if (const std::optional<nlohmann::json> progress = readPreparationJson(folder / "preview-progress.json")) {
        models = jsonNumber(*progress, "models", -1);
        total = jsonNumber(*progress, "total", -1);
    }
    // 3. The end of the load.
    StatusCheck check;
    // Tested before any stage, so a failed load reports no progress text even if a stage is still
    // named.
    if (state == "failed" || state == "cancelled") {
        const std::string suffix = earlyKind ? "the scene stays open without its last details" : "the preview stays open";
        check.failed = true;
        if (state == "cancelled") {
            check.failureText = "Scene preparation was canceled; " + suffix + ".";
        } else {
            check.failureText = "Scene preparation failed";
            if (!message.empty()) check.failureText += ": " + message;
            check.failureText += "; " + suffix + ".";
        }
        return check;
    }
    // 4. The stage's text.
    const std::string dot = kDot;
    if (earlyKind) {
        if (stage == "textures") check.statusText = "Finishing the scene" + dot + "compressing textures";
        else if (stage == "materials") check.statusText = "Finishing the scene" + dot + "normal / roughness maps and reflections";
        else check.statusText = "Finishing the scene";
    } else if (stage == "materials" && total > 0) {
        check.statusText = previewMaterialsText(models, total);
        // For 3 of 8 models this is 37, as 37.5 is truncated; a models value of -1 gives 0. The
        // total > 0 test above keeps the division valid.
        check.progress = static_cast<int>(std::clamp(models / total, 0.0, 1.0) * 100.0);
    } else if (stage == "textures") {
        check.statusText = "Preview" + dot + "compressing textures";
    } else if (stage == "materials") {
        check.statusText = "Preview" + dot + "loading materials";
    } else {
        // An absent status file ends here too, since its stage stays empty.
        check.statusText = "Preview" + dot + "finishing the scene";
    }
    return check;
}

}  // namespace progressive
