/*
 * Picks one status line for an opened scene and shows it. The choice depends on its three
 * arguments alone; the showing step supplies the renderer's mip reduction and the current texture
 * limit.
 */
#include "studio/session/opening_status.h"

#include "renderer/core/render_switches.h"
#include "renderer/renderer.h"
#include "studio/session/shell.h"

std::string openingStatusText(std::uint32_t droppedMips, std::uint32_t maxTextureSize, bool pipelinesCompiling) {
    if (droppedMips > 0 && maxTextureSize > 0)
        return "Textures limited to " + std::to_string(maxTextureSize) +
               " px (Max texture resolution) or the GPU memory budget.";
    // Reached only without a maximum size, so the text names GPU memory alone.
    if (droppedMips > 0) return "Large scene: textures shown at reduced resolution to fit GPU memory.";
    if (pipelinesCompiling)
        return "Optimizing shaders for this GPU (first launch only): the viewport denoiser starts as soon as its "
               "shaders are ready.";
    return {};
}

void showOpeningStatus(StudioShell& shell, const Renderer& renderer, bool pipelinesCompiling) {
    const std::string text =
        openingStatusText(renderer.textures().mipReduction, currentMaxTextureSize(), pipelinesCompiling);
    // An empty text is not passed on, so a message already in the status line stays.
    if (!text.empty()) shell.setStatusMessage(text);
}
