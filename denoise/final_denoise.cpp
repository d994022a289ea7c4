/*
 * Hands the denoise functions callbacks into a renderer, for a whole final frame or for one
 * element image.
 */
#include "denoise/final_denoise.h"

#include "renderer/renderer.h"

// The callbacks hold the renderer by reference, so it must outlive the returned object; lighting
// is copied, so later changes by the caller do not reach it.
FinalFrameAccess finalFrameAccess(Renderer& renderer, const LightingSettings& lighting) {
    FinalFrameAccess a;
    a.width = renderer.width();
    a.height = renderer.height();
    a.readLinearPixels = [&renderer] { return renderer.readLinearPixels(); };
    a.hasOidnAux = [&renderer] { return renderer.hasOidnAux(); };
    a.readOidnAux = [&renderer] { return renderer.readOidnAux(); };
    a.replaceLinearHistory = [&renderer, lighting](const std::vector<float>& rgb) {
        renderer.replaceLinearHistory(rgb, lighting);
    };
    return a;
}

bool denoiseFinalFrame(Renderer& renderer, const LightingSettings& lighting, std::string& error) {
    return denoiseFinalFrame(finalFrameAccess(renderer, lighting), error);
}

ElementDenoiser elementDenoiser(Renderer& renderer) {
    // The size is read at each call, so both images must match the renderer's size at that moment.
    return [&renderer](const std::vector<float>& colour, const std::vector<float>& guides, std::vector<float>& result,
                       std::string& error) {
        return denoiseElementImage(renderer.width(), renderer.height(), colour, guides, result, error);
    };
}
