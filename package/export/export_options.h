#pragma once
// The command line of the export mode
// `halcyte --export-player-package <project.pstudio> <out.halcyte | out folder> [options]`.

#include "package/export/player_export_options.h"

#include <string>
#include <string_view>
#include <vector>

// The nine usage lines, each ending with a line break.
extern const char* const kPlayerExportUsage;

// A ";"-separated name list; "\;" and "\\" stand for ";" and "\"; empty names are dropped.
std::vector<std::string> splitNameList(std::string_view value);

// Reads the options from argument 4 on into `options`: 0 when they all read, 2 for a
// usage error (an unknown option, a word or size out of its set, a missing or unreadable
// value). Prints nothing.
int readPlayerExportOptions(int argc, char** argv, PlayerExportOptions& options);

// The export mode: reads the command line, runs the export and answers the exit code
// (0 written, 1 failed after an "EXPORT FAILED" line, 2 usage after the usage text).
int parsePlayerExportOptions(int argc, char** argv);
