#pragma once
// The main window's render commands while a final render runs: 114 cancels it, 115 stops
// it and saves what is traced. UI thread only.

#include <cstdint>

namespace render_queue {

constexpr std::uint32_t kCancelRenderCommand = 114;
constexpr std::uint32_t kStopAndSaveRenderCommand = 115;

// Handles 114 and 115; false for any other id (the command goes on down the chain).
bool handleRenderCommand(std::uint32_t id);

}  // namespace render_queue
