#include "batch/batch_render.h"

#include <stdexcept>

int runBatchRender(const std::string&, const std::string&, const std::string&, const std::string&,
                   const BatchOptions&) {
    throw std::runtime_error(
        "Batch rendering stops after the command line: the batch renderer that loads and renders the scene is "
        "not built yet.");
}
