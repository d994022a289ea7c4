#pragma once
// Painting of the render panel's owner-drawn lists: one card per queued job (check box,
// thumbnail, name, details and status) and one row per render element (check box, label,
// kind and file type). UI thread only.

#include "app/records/output_options.h"
#include "app/records/render_job.h"
#include "platform/wl/controls.h"
#include "platform/wl/dc.h"

#include <cstdint>
#include <string>
#include <vector>

namespace render_queue {

inline constexpr int kJobListId = 131, kElementListId = 1781;

// What the painter reads of the panel.
struct CardPaintContext {
    const std::vector<RenderQueueEntry>* queue = nullptr;
    wl::WindowHandle jobList = 0, elementList = 0;
    wl::Font font = 0;
    float scale = 1.0f;
    std::uint32_t elementMask = 0;
    std::string outputField;
    OutputOptions options;
};

// Draws an item of the job list or of the element list and answers true; false for any
// other control so that the caller goes on.
bool paintQueueJobCard(const wl::DrawItemStruct& item, const CardPaintContext& context);

// The small picture of a saved still's PNG, made once per file version; else the viewport's
// thumbnail kept for a still queued through the live view; null when neither.
const wl::Bitmap* jobThumbnail(const RenderQueueEntry& entry, int width, int height);
void forgetJobThumbnails();

}  // namespace render_queue
