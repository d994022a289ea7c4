#pragma once
// Denoising a final frame of a renderer with OpenImageDenoise (denoise/oidn_final_frame.h). The
// library is loaded from the program's own folder on first use; without it, or while the
// renderer has no readbacks and history replacement, the call answers false with the reason,
// and the caller saves the frame as it is.

#include <string>

#include "app/records/lighting_settings.h"

class Renderer;

// False with the reason when the frame could not be denoised; the image is then unchanged.
bool denoiseFinalFrame(Renderer& renderer, const LightingSettings& lighting, std::string& error);
