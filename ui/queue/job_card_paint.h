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
    const std::vector<CameraBookmark>* savedCameras = nullptr;  // whose card thumbnails jobs may show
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

}  // namespace render_queue
