#include "cli/cli_main.h"

#include <stdexcept>

namespace cli_main {

void attachConsole() {
    // A Linux process inherits its standard streams from the shell: nothing to attach.
}

int run(int, char**, const CommandRunner&) {
    throw std::runtime_error("The scripting command line (cli) is not available in this build yet.");
}

}  // namespace cli_main
