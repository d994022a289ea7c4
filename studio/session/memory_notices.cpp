/*
 * Gathers video memory and texture streaming figures from the renderer and turns them into text
 * for the user. The figures are collected first and both texts are built from them, so neither
 * text function touches the renderer. The tooltip keeps no state, while the warning remembers that
 * it has spoken, so the same object has to live from tick to tick.
 */
#include "studio/session/memory_notices.h"

#include "live/value_checks.h"
#include "renderer/renderer.h"
#include "renderer/scene_build/texture_services.h"

MemoryFigures memoryFiguresOf(Renderer& renderer, const AdaptiveStatus& status) {
    MemoryFigures f;
    f.needBytes = status.usage;
    f.budgetBytes = status.budget;
    f.overBudget = status.overBudget;
    f.dlssReleased = status.dlssReleased;
    f.tooLarge = status.sceneTooLarge;
    // Without a streamer the texture fields keep their zero defaults and the tooltip reports full
    // resolution.
    if (texture_streaming::Streamer* streamer = renderer.textureStreamer()) {
        const texture_streaming::StreamingStats s = streamer->snapshotStats();
        f.streaming = true;
        // A size of 4096 with a bias of 2 makes typicalPx 4096 >> 2 = 1024. Shifting a 32-bit
        // value by 32 or more is undefined, hence the bound and the 0.
        f.largestPx = s.size;
        // The budget takes mips off the textures seen from afar.
        f.typicalPx = s.maxBias < 32 ? s.size >> s.maxBias : 0;
        f.textureBytes = s.residentBytes;
        f.farReduced = s.maxBias > 0;
    }
    return f;
}

std::string memoryTooltipText(const MemoryFigures& f) {
    std::string text = f.streaming ? "Textures: up to " + std::to_string(f.largestPx) + " px, typical " +
                                         std::to_string(f.typicalPx) + " px, " + formatBytesAsGB(f.textureBytes) +
                                         " GB" + (f.farReduced ? " (far textures reduced to fit)" : "")
                                   : std::string("Textures: full resolution (this scene does not stream)");
    text += "\nVideo memory: " + formatBytesAsGB(f.needBytes) + " of " + formatBytesAsGB(f.budgetBytes) +
            " GB available to Halcyte";
    if (f.overBudget) text += ", spilling to system RAM";
    if (f.dlssReleased) text += ", DLSS paused";
    return text;
}

std::string VramWarning::update(const MemoryFigures& f, std::uint64_t cardMb) {
    if (!f.tooLarge) {
        // Ends the episode, so the next scene state that is too large warns again.
        shown_ = false;
        return {};
    }
    if (shown_) return {};
    shown_ = true;
    const std::uint64_t budgetMb = f.budgetBytes >> 20, needMb = f.needBytes >> 20;
    const std::string budget = formatBytesAsGB(f.budgetBytes), need = formatBytesAsGB(f.needBytes);
    // Other programs are named only when budget and need are both under 80% of the card; a cardMb
    // of 0 skips this. With a 10000 MB card and a 6000 MB budget, a need of 7000 passes (70000 <
    // 80000), while 9000 gets the advice below.
    if (cardMb != 0 && budgetMb * 10 < cardMb * 8 && needMb * 10 < cardMb * 8)
        return "Other apps are using GPU memory: the system allows Halcyte " + budget + " of the card's " +
               formatMiBAsGB(cardMb) + " GB right now and this scene needs " + need +
               " GB, so the viewport is slow. Close other GPU programs (browsers, 3D apps, another Halcyte window) "
               "to make room. Final renders keep full quality.";
    return "This scene needs " + need + " GB of video memory, but the system allows Halcyte " + budget +
           " GB right now, so the viewport is slow. To help: close other GPU programs, set Texture size to 1024 "
           "(3ds Max Render Setup > Halcyte, or Blender), or hide heavy layers (forest, scatter, detailed trees). "
           "Final renders keep full quality.";
}
