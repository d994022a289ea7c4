#include "app/queue_server.h"

#include <stdexcept>

int serveRenderQueue(const std::string&, const CommandRunner&) {
    throw std::runtime_error("The queue server is not available in this build yet.");
}
