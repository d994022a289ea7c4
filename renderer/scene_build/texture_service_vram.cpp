// The bitmap texture service's part of the video-memory census and status line: its tile
// heaps and the tiles it holds for albedo, surface and reflection bitmaps.

#include "image/texture_formats.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/texture_services.h"

ServiceVramFigures Renderer::textureServiceVram() const {
    ServiceVramFigures f;
    const texsvc::Service* service = scene_.textureService.get();
    if (!service) return f;
    f.present = true;
    f.heapBytes = service->stats().heapBytes;
    // Tiles by the use of their bitmaps: the colour uses (albedo, albedo with alpha, hdr), the
    // surface uses (normal, grey) and the reflection use.
    const std::array<std::uint64_t, 9> tiles = service->vramBreakdown();
    f.albedoBytes = tiles[texsvc::kUseAlbedo] + tiles[texsvc::kUseAlbedoAlpha] + tiles[texsvc::kUseHdr];
    f.surfaceBytes = tiles[texsvc::kUseNormal] + tiles[texsvc::kUseGrey];
    f.reflectionBytes = tiles[texsvc::kUseReflection];
    return f;
}
