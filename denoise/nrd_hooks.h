#pragma once
// The built-in real-time denoiser and the background start-up, as a renderer's hooks see them.

#include <memory>

#include "denoise/denoiser_startup.h"
#include "renderer/passes/nrd_hooks.h"

// Makes renderers of this process build their real-time denoiser as the built-in one.
void installNrdDenoiser();

// Wraps an instance (for adoption) and a background start-up (for a renderer).
std::unique_ptr<NrdInstance> wrapNrdDenoiser(std::unique_ptr<NrdDenoiser> denoiser);
std::shared_ptr<NrdStartupPort> startupPort(std::shared_ptr<DenoiserStartup> startup);
