#pragma once
// Denoising a final frame with OpenImageDenoise. The library is loaded from the program's
// own folder on first use; without it (or before the denoiser subsystem is complete) the
// call answers false with the reason, and the caller saves the frame as it is.

#include <string>

#include "app/records/lighting_settings.h"

class Renderer;

// False with the reason when the frame could not be denoised; the image is then unchanged.
bool denoiseFinalFrame(Renderer& renderer, const LightingSettings& lighting, std::string& error);
