/*
 * Finds a picture for a queued still by matching its camera with the frames the viewport draws.
 * noteThumbnailView fills the one waiting slot, queueWaitsForThumbnailView compares a frame's view
 * with it, and storeQueueJobThumbnail empties it into the map that queueJobThumbnail reads. Slot
 * and map use the same lower-case key made by keyOf.
 */
#include "ui/queue/queue_thumbnails.h"

#include "app/process/log_stream.h"
#include "app/records/camera_thumbnail.h"
#include "app/records/lighting_words.h"
#include "platform/os/text_case.h"

#include <map>

namespace render_queue {
namespace {

struct PendingThumbnailView {
    std::string key;  // the output path in lower case
    CameraState camera;
    float fieldOfView = 0;
};

std::optional<PendingThumbnailView> g_pending;
std::map<std::string, std::vector<std::uint8_t>> g_kept;

std::string keyOf(const std::filesystem::path& output) { return text_case::lowerCase(output.string()); }

}  // namespace

const CameraBookmark* queueJobCamera(const RenderQueueEntry& job, const std::vector<CameraBookmark>& saved) {
    for (const CameraBookmark& c : saved) {
        // A name match anywhere in the list wins over a pose match, so poses are compared in a
        // second pass only.
        if (c.name == job.name) return &c;
    }
    if (!job.job.camera) return nullptr;
    for (const CameraBookmark& c : saved) {
        if (c.camera.samePose(*job.job.camera)) return &c;
    }
    return nullptr;
}

void noteThumbnailView(const RenderQueueEntry& job, const std::optional<CameraState>& liveCamera, float liveFieldOfView,
                       const std::vector<CameraBookmark>& saved) {
    if (!job.sequencePath.empty() || !job.job.camera || !liveCamera || !job.job.camera->samePose(*liveCamera)) return;
    if (const CameraBookmark* camera = queueJobCamera(job, saved); camera && !camera->thumbnailPng.empty()) return;
    const float fieldOfView = job.job.lighting ? (*job.job.lighting)[lighting::word::fieldOfView] : liveFieldOfView;
    // Replaces a view that is still waiting, which then gets no frame.
    g_pending = PendingThumbnailView{keyOf(job.job.output), *job.job.camera, fieldOfView};
}

bool queueWaitsForThumbnailView(const CameraState& camera, float fieldOfView) {
    return g_pending && g_pending->camera.samePose(camera) && g_pending->fieldOfView == fieldOfView;
}

bool storeQueueJobThumbnail(const std::vector<std::uint8_t>& png) {
    if (!g_pending) return false;
    // The key is moved out before the reset destroys it.
    const std::string key = std::move(g_pending->key);
    g_pending.reset();
    if (!isCameraThumbnailPng(png)) return false;
    g_kept[key] = png;
    log_stream::writeLine("RENDER QUEUE THUMBNAIL job=" + log_stream::escapeValue(key) + " bytes=" + std::to_string(png.size()));
    return true;
}

const std::vector<std::uint8_t>* queueJobThumbnail(const std::filesystem::path& output) {
    const auto it = g_kept.find(keyOf(output));
    // Points into the map, so it holds until the thumbnails are cleared; storing the same output
    // again changes the bytes behind it.
    return it == g_kept.end() ? nullptr : &it->second;
}

void clearQueueJobThumbnails() {
    g_kept.clear();
    g_pending.reset();
}

}  // namespace render_queue
