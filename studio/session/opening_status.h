#pragma once
// The status line an opening leaves behind: why the scene's textures look softer than they
// are, or that the viewport denoiser waits for its shaders.

#include <cstdint>
#include <string>

class Renderer;
class StudioShell;

// The first that applies: top mips dropped with a maximum texture size set, top mips dropped
// for the memory budget alone, pipelines still compiling; empty when none does.
std::string openingStatusText(std::uint32_t droppedMips, std::uint32_t maxTextureSize, bool pipelinesCompiling);

// Shows that text for the opened renderer (nothing when it is empty).
void showOpeningStatus(StudioShell& shell, const Renderer& renderer, bool pipelinesCompiling);
