#pragma once
// The queue server (`halcyte --serve-queue`): runs one `--render` command line per
// input line in this process and reports the end of each job.

#include <functional>
#include <string>

using CommandRunner = std::function<int(int argc, char** argv)>;

// Serves standard input until "quit" or its end; returns the process exit code.
int serveRenderQueue(const std::string& programPath, const CommandRunner& runViewerCommand);
