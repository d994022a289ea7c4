/*
 * Pairs incoming host cameras with saved ones, first by source and then by hostId, and fills gaps
 * in the incoming copy from its partner. The merge works on local vectors and assigns `existing`
 * after the size check, so a throw leaves the saved list as it was. A separate lookup reports the
 * range of a settings word.
 */
#include "storage/camera_merge.h"

#include "app/process/switches.h"

#include <stdexcept>

namespace storage {
namespace {

bool reorderSwitchOn() {
    // Evaluated on the first call and kept, so later changes to the variable have no effect in
    // this process.
    static const bool on = [] {
        const std::optional<std::string> value = switches::text("HALCYTE_CAMERA_REORDER");
        // Off takes one to three characters starting with '0': "0" and "0.0" switch off, while
        // "0000", "off" or an unset variable leave reordering on.
        return !(value && !value->empty() && value->size() <= 3 && (*value)[0] == '0');
    }();
    return on;
}

bool samePose(const CameraBookmark& a, const CameraBookmark& b) {
    const CameraState& x = a.camera;
    const CameraState& y = b.camera;
    // Values are compared exactly. An explicit view is judged by its three vectors alone, so
    // differing orbit values do not matter there.
    if (x.explicitView != y.explicitView || a.fieldOfView != b.fieldOfView) return false;
    if (x.explicitView) return x.eye == y.eye && x.forward == y.forward && x.up == y.up;
    return x.azimuth == y.azimuth && x.elevation == y.elevation && x.distance == y.distance && x.focus == y.focus &&
           x.roll == y.roll;
}

void takeWhatItLacks(CameraBookmark& d, const CameraBookmark& q) {
    if (d.thumbnailPng.empty() && samePose(d, q)) d.thumbnailPng = q.thumbnailPng;
    for (std::string CameraBookmark::*member : {&CameraBookmark::sceneState, &CameraBookmark::group, &CameraBookmark::lightingState,
                                                &CameraBookmark::layoutState, &CameraBookmark::materialsState}) {
        if ((d.*member).empty()) d.*member = q.*member;
    }
    // The size is taken as a pair: 1920 x 0 counts as set and keeps both numbers.
    if (d.outputWidth == 0 && d.outputHeight == 0) {
        d.outputWidth = q.outputWidth;
        d.outputHeight = q.outputHeight;
    }
    // With a lens on both sides, the saved exposure fields win even over incoming values; the
    // other lens fields stay incoming.
    if (d.hasLens && q.hasLens) {
        d.lens.exposureMode = q.lens.exposureMode;
        d.lens.physicalIso = q.lens.physicalIso;
        d.lens.physicalShutter = q.lens.physicalShutter;
        d.lens.physicalFNumber = q.lens.physicalFNumber;
    } else if (q.hasLens) {
        d.lens = q.lens;
        d.hasLens = true;
    }
    if (!d.hasDepthOfField && q.hasDepthOfField) {
        d.depthOfField = q.depthOfField;
        d.hasDepthOfField = true;
    }
    // The negated test also catches NaN, which `<= 0` would let through.
    if (!(d.filmWidth > 0.0f)) d.filmWidth = q.filmWidth;
    if (!d.viewOverrides.environment && !d.viewOverrides.post) d.viewOverrides = q.viewOverrides;
}

}  // namespace

void mergeCameraBookmarks(std::vector<CameraBookmark>& existing, const std::vector<CameraBookmark>& incoming, int reorder) {
    const bool reorderOn = reorder < 0 ? reorderSwitchOn() : reorder > 0;
    std::vector<int> counterpartOf(incoming.size(), -1);      // incoming → existing index
    std::vector<int> claimedBy(existing.size(), -1);           // existing → incoming index
    std::vector<CameraBookmark> merged = incoming;
    for (size_t i = 0; i < incoming.size(); ++i) {
        const CameraBookmark& d = incoming[i];
        int found = -1;
        for (size_t k = 0; k < existing.size() && found < 0; ++k) {
            if (!existing[k].source.empty() && existing[k].source == d.source) found = static_cast<int>(k);
        }
        if (found < 0 && !d.hostId.empty()) {
            for (size_t k = 0; k < existing.size() && found < 0; ++k) {
                const CameraBookmark& q = existing[k];
                if (q.source.empty() || q.hostId != d.hostId) continue;
                // A saved camera whose own source is still in the incoming list is left for that
                // camera, so a shared hostId cannot take it away.
                bool sourceStillComes = false;
                for (const CameraBookmark& other : incoming) sourceStillComes = sourceStillComes || other.source == q.source;
                if (!sourceStillComes) found = static_cast<int>(k);
            }
        }
        // A second camera with the same source stays unpaired: it is still added, but takes
        // nothing over.
        if (found < 0 || claimedBy[static_cast<size_t>(found)] >= 0) continue;  // a counterpart serves once
        claimedBy[static_cast<size_t>(found)] = static_cast<int>(i);
        counterpartOf[i] = found;
        takeWhatItLacks(merged[i], existing[static_cast<size_t>(found)]);
    }

    std::vector<CameraBookmark> result;
    // Example with studio camera S: saved S, A, B and incoming B, C, A give S, B, C, A here, and
    // S, A, B, C when reordering is on. Saved host cameras without a counterpart drop out either
    // way.
    if (!reorderOn) {
        for (const CameraBookmark& camera : existing) {
            if (camera.source.empty()) result.push_back(camera);
        }
        result.insert(result.end(), merged.begin(), merged.end());
    } else {
        for (size_t k = 0; k < existing.size(); ++k) {
            if (existing[k].source.empty()) result.push_back(existing[k]);
            else if (claimedBy[k] >= 0) result.push_back(merged[static_cast<size_t>(claimedBy[k])]);
        }
        for (size_t i = 0; i < merged.size(); ++i) {
            if (counterpartOf[i] < 0) result.push_back(merged[i]);
        }
    }
    if (result.size() > kMaxSavedCameras) throw std::runtime_error("Too many camera bookmarks");
    existing = std::move(result);
}

std::optional<std::pair<double, double>> settingsWordRange(const LightingSettings&, int word) {
    if (word < 0 || word >= lighting::kWordCount) return std::nullopt;
    const lighting::WordInfo& info = lighting::kWords[static_cast<size_t>(word)];
    if (!info.hasRange()) return std::nullopt;
    return std::make_pair(info.minimum, info.maximum);
}

}  // namespace storage
