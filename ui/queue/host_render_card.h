#pragma once
// A render the host asked for without a file of its own is kept in the cache only: its
// finished card says so and offers Save as... (Save last render as). UI thread only.

#include "ui/queue/render_progress_records.h"

#include <filesystem>

namespace render_queue {

// The path of the host's last render that had no file (Clear cache keeps it until the next
// host render); empty clears it.
void setUnsavedHostRenderPath(const std::filesystem::path& path);
// True when `saved` is that render's file: the remembered path is forgotten and `card`
// becomes the unsaved card, whose action posts Save last render as to the main window.
bool hostRenderUnsavedCard(const std::filesystem::path& saved, render_progress_ui::Result& card);

}  // namespace render_queue
