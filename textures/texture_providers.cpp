/*
 * Registers one factory for streamers and one for the texture service; calling it constructs
 * neither.
 */
#include "textures/texture_providers.h"

#include "textures/texsvc.h"
#include "textures/texture_streaming.h"

namespace textures {

void installTextureProviders() {
    texture_streaming::setStreamerFactory(texture_streaming::openTiledStreamer);
    texsvc::setServiceFactory(texsvc::createBitmapService);
}

}  // namespace textures
