#include "app/studio_start.h"

#include <stdexcept>

int startStudio(int, char**, bool) {
    throw std::runtime_error("The interactive studio is not available in this build yet.");
}
