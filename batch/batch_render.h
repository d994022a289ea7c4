#pragma once
// The batch renderer's entry for one `--render` run.

#include "app/records/batch_options.h"

#include <string>

// One run: checks the options, builds the project state, loads the scene, builds the
// renderer and renders the still frame (then serves frame requests with `--serve`).
// Answers 0; every failure is an exception with one sentence.
int renderBatch(const std::string& programPath, const std::string& scenePath, const std::string& outputPath,
                const std::string& sampleText, const BatchOptions& options);

// renderBatch with one automatic retry after a lost GPU device (none with `--serve`).
int runBatchRender(const std::string& programPath, const std::string& scenePath, const std::string& outputPath,
                   const std::string& sampleText, const BatchOptions& options);
