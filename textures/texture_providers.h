#pragma once
// Hands the renderer this build's texture streamer and texture service (the program does
// this once at start-up, before any renderer is constructed).

namespace textures {

void installTextureProviders();

}  // namespace textures
