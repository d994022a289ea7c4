// The bitmap texture service's part of the video-memory census and status line: its tile
// heaps and the resident bytes of its albedo, surface and reflection bitmaps. The service
// reports no figures yet, so the census and the status line count none.

#include "renderer/renderer.h"

ServiceVramFigures Renderer::textureServiceVram() const { return ServiceVramFigures{}; }
