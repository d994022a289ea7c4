#pragma once
// Thumbnails of queued stills taken from the viewport: a still queued through the live view
// (and without a saved camera that has a card thumbnail) waits for the next viewport frame
// of exactly that view, whose thumbnail PNG is then kept under the job's output path in
// lower case. One view waits at a time. UI thread only.

#include "app/records/render_job.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace render_queue {

// The first saved camera of the job's name (exact), else the first whose pose is the job's
// camera; null when none.
const CameraBookmark* queueJobCamera(const RenderQueueEntry& job, const std::vector<CameraBookmark>& saved);

// Right after a still job was added: the job waits for its view when it looks through the
// live camera and has no saved camera with a card thumbnail. The field of view is the job's
// own, else the live one.
void noteThumbnailView(const RenderQueueEntry& job, const std::optional<CameraState>& liveCamera, float liveFieldOfView,
                       const std::vector<CameraBookmark>& saved);
// A job waits for a frame of exactly this view.
bool queueWaitsForThumbnailView(const CameraState& camera, float fieldOfView);
// A viewport frame's thumbnail offered to the waiting job: a valid thumbnail PNG is kept
// ("RENDER QUEUE THUMBNAIL job= bytes=") and true returned; the wait ends in either case.
// Nothing happens while no job waits.
bool storeQueueJobThumbnail(const std::vector<std::uint8_t>& png);
// The kept PNG of a job's output (letter case ignored), or null.
const std::vector<std::uint8_t>* queueJobThumbnail(const std::filesystem::path& output);
// Forgets the kept thumbnails and the waiting view (the panel is built again).
void clearQueueJobThumbnails();

}  // namespace render_queue
