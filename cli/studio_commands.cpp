// Studio commands of the command line. This build's studio serves no control channel
// yet, so no running studio accepts control: the list is empty and every studio-scope
// command ends with the no-studio failure.
#include "cli/cli_main.h"

namespace cli_main {

std::vector<StudioEntry> listStudios() { return {}; }

int studioCommand(const cli_protocol::Parsed& parsed, const cli_protocol::Output&) {
    if (const auto pid = parsed.options.find("pid"); pid != parsed.options.end()) {
        throw Failure(kExitNoStudio, "no_studio",
                      "no studio with pid " + pid->second + " accepts control (halcyte cli studio list)");
    }
    throw Failure(kExitNoStudio, "no_studio",
                  "no running studio accepts control (start one: halcyte cli studio launch <project>)");
}

}  // namespace cli_main
