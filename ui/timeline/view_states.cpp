#include "ui/timeline/view_states.h"

#include "ui/cameras/camera_looks.h"
#include "ui/states/state_transition.h"

#include <algorithm>

namespace timeline {
namespace {

bool sameLook(const ViewOverrides& a, const ViewOverrides& b) {
    if (a.environment.has_value() != b.environment.has_value() || a.post.has_value() != b.post.has_value())
        return false;
    if (a.environment && !cameras::sameViewLookValues(*a.environment, *b.environment)) return false;
    return !a.post || cameras::samePostLook(*a.post, *b.post);
}

constexpr double kLongestBlendSeconds = 10.0;

}  // namespace

ViewStateTable collectViewStates(const std::vector<std::optional<std::size_t>>& frameShots,
                                 const std::vector<std::array<std::string, 4>>& shotNames,
                                 const std::vector<ViewOverrides>& shotLooks) {
    ViewStateTable table;
    table.frameStates.assign(frameShots.size(), -1);
    const std::size_t bindings = std::min(shotNames.size(), shotLooks.size());
    for (std::size_t i = 0; i < frameShots.size(); ++i) {
        if (!frameShots[i] || *frameShots[i] >= bindings) continue;
        const std::array<std::string, 4>& names = shotNames[*frameShots[i]];
        const ViewOverrides& look = shotLooks[*frameShots[i]];
        const bool noNames = std::all_of(names.begin(), names.end(), [](const std::string& n) { return n.empty(); });
        if (noNames && !look.environment && !look.post) continue;
        std::int32_t index = -1;
        for (std::size_t k = 0; k < table.states.size() && index < 0; ++k)
            if (table.states[k].names == names && sameLook(table.states[k].look, look))
                index = static_cast<std::int32_t>(k);
        if (index < 0) {
            index = static_cast<std::int32_t>(table.states.size());
            table.states.push_back({names, look});
        }
        table.frameStates[i] = index;
    }
    return table;
}

std::vector<ViewStateBlend> viewStateBlends(const std::vector<std::int32_t>& frameStates,
                                            const std::vector<double>& frameTimes, float durationSeconds,
                                            int curve) {
    const std::size_t n = std::min(frameStates.size(), frameTimes.size());
    std::vector<ViewStateBlend> blends(n);
    if (!(durationSeconds > 0) || n < 2) return blends;
    const double window = std::min(kLongestBlendSeconds, static_cast<double>(durationSeconds));
    double lastChange = frameTimes[0];
    for (std::size_t i = 1; i < n; ++i) {
        if (frameStates[i] == frameStates[i - 1]) continue;
        const double b = frameTimes[i], a = lastChange;
        lastChange = b;
        const double g = std::max(b - window, a);
        for (std::size_t d = i; d-- > 0 && frameStates[d] == frameStates[i - 1];) {
            const double f = frameTimes[d];
            if (!(f < b) || g > f || !(g < b)) break;
            const float mix = easeStateTransition(static_cast<float>((f - g) / (b - g)), curve);
            if (mix > 0) blends[d] = {frameStates[d], frameStates[i], mix, true};
        }
    }
    return blends;
}

const CameraBookmark* findSavedCamera(const std::vector<CameraBookmark>& cameras, const std::string& shotName) {
    for (const CameraBookmark& c : cameras)
        if (c.name == shotName) return &c;
    return nullptr;
}

}  // namespace timeline
