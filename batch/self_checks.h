#pragma once
// The diagnostic modes of a batch render that run on the same renderer after the still
// frame is saved: instance transforms (refit, identical update, refused batch), the post
// benchmark (display-only updates of ten configurations) and the post verification (which
// edits keep and which restart the accumulated history). Each throws its sentence when an
// expectation fails and prints its pass line when all hold.

#include <cstdint>
#include <filesystem>

#include "batch/batch_run.h"

namespace batch {

// The output path with its stem followed by `suffix` ("-refit.png"), in the output's folder.
std::filesystem::path suffixedOutput(const std::filesystem::path& output, const char* suffix);

// Repetitions per configuration and round of the post benchmark for a sample count.
std::uint32_t postBenchmarkRepetitions(std::uint32_t samples);

void verifyInstanceTransforms(BatchRun& run);
void runPostBenchmark(BatchRun& run);
void verifyPost(BatchRun& run);

// The modes the options ask for, in their order.
void runSelfChecks(BatchRun& run);

}  // namespace batch
