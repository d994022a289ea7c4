#pragma once
// Denoising a final frame of a renderer with OpenImageDenoise (denoise/oidn_final_frame.h):
// the renderer's linear image and guide images are read back, denoised, and put back as the
// frame's accumulated image. The library is loaded from the program's own folder on first
// use; without it the call answers false with the reason, and the caller saves the frame as
// it is.

#include <functional>
#include <string>
#include <vector>

#include "app/records/lighting_settings.h"
#include "denoise/oidn_final_frame.h"

class Renderer;

// What the final-frame denoise reads from the renderer and writes back into it.
FinalFrameAccess finalFrameAccess(Renderer& renderer, const LightingSettings& lighting);

// False with the reason when the frame could not be denoised; the image is then unchanged.
bool denoiseFinalFrame(Renderer& renderer, const LightingSettings& lighting, std::string& error);

// The element denoise of the frame output stage: an element image (four floats per pixel) of
// the renderer's output size with the guides read before the element passes, three floats
// per pixel out.
using ElementDenoiser = std::function<bool(const std::vector<float>& colour, const std::vector<float>& guides,
                                           std::vector<float>& result, std::string& error)>;
ElementDenoiser elementDenoiser(Renderer& renderer);
