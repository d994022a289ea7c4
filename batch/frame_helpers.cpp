/*
 * Holds the stateless arithmetic of final frames beside a few helpers that touch the system,
 * namely the folder choice and the message pump. Bad numeric input mostly yields a neutral result,
 * while an unwritable location or a quit message throws.
 */
#include "batch/frame_helpers.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "live/snapshot_records.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "storage/output_folders.h"

namespace batch {

Transform3x4d composeTransforms(const Transform3x4d& a, const Transform3x4d& b) {
    Transform3x4d r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[i * 4 + j] += a[i * 4 + k] * b[k * 4 + j];
        // The last column is the translation: a's own plus b's turned and scaled by a. If a
        // doubles and shifts by 1 and b shifts by 3, the result shifts by 1 + 2 * 3 = 7.
        double t = a[i * 4 + 3];
        for (int k = 0; k < 3; ++k) t += a[i * 4 + k] * b[k * 4 + 3];
        r[i * 4 + 3] = t;
    }
    return r;
}

void normalizeVector3(double v[3]) {
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0)
        for (int i = 0; i < 3; ++i) v[i] /= length;
}

KeyInterval findKeyInterval(const std::vector<double>& t, double time) {
    // The size test comes first because an empty list has no front element.
    if (t.size() < 2 || time <= t.front()) return {0, 0};
    if (time >= t.back()) return {t.size() - 2, 1};
    // Finds the first key later than the time; the interval starts one before it. For keys 0, 10,
    // 20 and time 15 the position is 2, the index 1 and the fraction 0.5. Of two equal keys the
    // later one starts the interval.
    const std::size_t position = static_cast<std::size_t>(std::upper_bound(t.begin(), t.end(), time) - t.begin());
    const std::size_t index = std::min(t.size() - 2, position - 1);
    const double span = t[index + 1] - t[index];
    const double fraction = span <= 0 ? 0.0 : std::clamp((time - t[index]) / span, 0.0, 1.0);
    return {index, fraction};
}

float interpolatePositive(float a, float b, float t) {
    // Halfway from 1 to 4 this gives 2, where the linear blend gives 2.5. Logarithms need both
    // ends above 0.
    if (a > 0 && b > 0) return std::exp(std::log(a) + (std::log(b) - std::log(a)) * t);
    return a + (b - a) * t;
}

std::uint32_t elementPassSamples(std::uint32_t id, std::uint32_t samples) {
    if ((id >= 14 && id <= 20) || id == 23 || id == 24 || (id >= 26 && id <= 28)) return 0;
    const bool utility = id == 63 || id == 1 || id == 7 || id == 8 || id == 9 || id == 10 || id == 11 || id == 13 ||
                         id == 21 || id == 22;
    return utility ? std::min(samples, 256u) : samples;
}

UpscalePlanSize upscaleRenderSize(std::uint32_t width, std::uint32_t height, float factor) {
    UpscalePlanSize r{width, height, width, height, factor, 1.0};
    if (width && height && std::isfinite(factor) && factor >= 1.25f && factor <= 4.0f) {
        auto side = [&](std::uint32_t size, std::uint32_t floor) {
            // Halving before rounding and doubling after gives an even side: 1920 by 1080 at 1.5
            // becomes 1280 by 720, a pixel ratio of 2.25.
            std::uint32_t s = 2 * static_cast<std::uint32_t>(std::lround(size / static_cast<double>(factor) / 2.0));
            // The floor never exceeds the output itself, so an image 50 pixels wide keeps its 50.
            s = std::max(s, std::min(size, floor));
            return std::min(s, size);
        };
        r.renderWidth = side(width, 64);
        r.renderHeight = side(height, 32);
        r.pixelRatio = (static_cast<double>(width) * height) / (static_cast<double>(r.renderWidth) * r.renderHeight);
    } else {
        // A factor of 0 tells the caller that no upscale applies; the render size then equals the
        // output size.
        r.factor = 0;
    }
    return r;
}

// The range test guards the shift, which is undefined for 32 or more.
bool maskHasBit(std::uint32_t mask, std::uint32_t bit) { return bit < 32 && ((mask >> bit) & 1u) != 0; }

WritableOutput chooseWritableOutput(const std::filesystem::path& wanted,
                                    const std::vector<std::filesystem::path>& fallbackFolders) {
    const std::filesystem::path full = std::filesystem::absolute(wanted);
    // An empty answer means the folder can be used; any other text is the reason it cannot.
    std::string reason = storage::prepareOutputFolder(full.parent_path());
    if (reason.empty()) return {full, false, {}};
    WritableOutput out;
    out.usedFallback = true;
    out.reason = full.parent_path().string() + ": " + reason;
    std::string failures;
    for (const std::filesystem::path& folder : fallbackFolders) {
        const std::string why = storage::prepareOutputFolder(folder);
        if (why.empty()) {
            out.path = storage::fallbackOutputPath(folder, full.filename());
            return out;
        }
        failures += "; " + folder.string() + ": " + why;
    }
    throw std::runtime_error("No folder can be written. " + out.reason + failures);
}

void pumpMessagesOrThrow() {
    wl::Message message;
    while (wl::peekMessage(message, true)) {
        if (message.message == wl::WM_QUIT) throw std::runtime_error("Batch render interrupted");
        wl::translateMessage(message);
        wl::dispatchMessage(message);
    }
}

std::string joinWithDots(const std::array<std::string, 4>& parts, const std::vector<SceneState>* states) {
    std::string out;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!out.empty()) out += " \xC2\xB7 ";
        out += part;
        if (states) {
            // An empty list, unlike a null one, marks every part as unknown.
            bool known = false;
            for (const SceneState& s : *states) known = known || s.name == part;
            if (!known) out += " ?";
        }
    }
    return out;
}

bool liveSnapshotHasEdits(const LiveSnapshot& snapshot) {
    return !snapshot.additions.empty() || !snapshot.delta.materials.empty() || !snapshot.delta.visibility.empty() ||
           !snapshot.assignBatches.empty();
}

}  // namespace batch
