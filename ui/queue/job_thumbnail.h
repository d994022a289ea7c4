#pragma once
// The small pictures on the render queue's job cards, each made once per version of its
// source and kept under the job's output path in lower case: the saved output image itself,
// else the card thumbnail of the job's saved camera, else the viewport thumbnail kept for a
// still queued through the live view. UI thread only.

#include "app/records/render_job.h"
#include "platform/wl/dc.h"

#include <cstdint>
#include <string>
#include <vector>

namespace render_queue {

// Outputs a card shows as its picture once saved (the extension as typed, letter case counts).
inline constexpr const char* kThumbnailOutputExtensions[] = {".png", ".jpg", ".jpeg", ".bmp", ".tif", ".tiff"};

// The job's picture shrunk to width x height: its output file for a still whose status is
// exactly "Saved" and whose output is a PNG, JPEG, BMP or TIFF that can be read; else the
// card thumbnail of its saved camera (queueJobCamera); else the kept view thumbnail; else null.
const wl::Bitmap* jobThumbnail(const RenderQueueEntry& entry, const std::vector<CameraBookmark>& savedCameras, int width,
                               int height);
// A thumbnail PNG's picture shrunk to width x height, kept under `key` and made again when
// the bytes change; null when they do not decode.
const wl::Bitmap* pngThumbnail(const std::string& key, const std::vector<std::uint8_t>& png, int width, int height);
void forgetJobThumbnails();

}  // namespace render_queue
