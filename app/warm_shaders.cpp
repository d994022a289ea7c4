#include "app/warm_shaders.h"

#include <stdexcept>

int warmShadersCommand(int, char**) {
    throw std::runtime_error("Shader warm-up is not available in this build yet: the GPU core is not built.");
}
