/*
 * Calling the factory always throws std::runtime_error, so callers get no Service from it.
 */
#include "textures/texsvc.h"

#include <stdexcept>

namespace texsvc {

std::shared_ptr<Service> createBitmapService(sgpu::Device*, sgpu::CommandQueue*, const ServiceOptions&) {
    throw std::runtime_error("the bitmap texture service is not part of this build");
}

}  // namespace texsvc
