#include "app/command_line.h"
#include "app/entry.h"
#include "app/process/executable_path.h"
#include "app/process/exit_sequence.h"
#include "app/process/log_stream.h"
#include "app/queue_server.h"
#include "cli/cli_main.h"
#include "denoise/oidn_prestart.h"
#include "denoise/release_steps.h"
#include "storage/data_location_setup.h"
#include "textures/texture_providers.h"

#include <csignal>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <vector>

namespace {

// Sets up the per-user data locations. For `cli` in result-only mode the log stream goes
// to standard error for the whole run, so standard output carries only the command's
// results, also when the data sweep that the set-up starts logs later from its own thread.
// A client of running studios (`cli studio …`) is not a studio: it keeps no temp folder,
// cache or sweep of its own, and its answer is all it writes.
void setUpDataLocationsFor(bool cli, bool studioClient) {
    std::vector<std::filesystem::path> folders;
    if (cli) log_stream::useStandardError(cli_main::resultOnlyMode());
    if (!studioClient) setUpDataLocations("studio", folders);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    textures::installTextureProviders();
    installDenoiserReleaseSteps();
    try {
        const bool cli = argc >= 2 && std::strcmp(argv[1], "cli") == 0;
        // Help needs nothing set up, so no start-up or sweep log line lands inside it.
        if (!cli && isHelpRequest(std::vector<std::string>(argv, argv + argc))) {
            printHelp(std::cout);
            std::cout.flush();
            return 0;
        }
        if (cli) cli_main::attachConsole();
        setUpDataLocationsFor(cli, cli && cli_main::isStudioClient(argc, argv));
        if (argc == 2 && std::strcmp(argv[1], "--serve-queue") == 0) {
            setQueueServerProcess();
            return serveRenderQueue(executablePath(argv[0]).string(), runViewerCommand);
        }
        // Every mode leaves through the OIDN exit guard: it ends the process when a denoiser
        // prestart or a stalled OIDN call is still running (the queue server guards its own end).
        const int code = runViewerCommand(argc, argv);
        noteExitCode(code);
        return oidnExitGuard(code);
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Halcyte stopped on an error without a message." << std::endl;
    }
    noteExitCode(1);
    return oidnExitGuard(1);
}
