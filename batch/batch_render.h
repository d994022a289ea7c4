#pragma once
// The batch renderer's entry for one `--render` run.

#include "app/records/batch_options.h"

#include <string>

// Renders the scene to the output and returns the batch exit code.
int runBatchRender(const std::string& programPath, const std::string& scenePath, const std::string& outputPath,
                   const std::string& sampleText, const BatchOptions& options);
