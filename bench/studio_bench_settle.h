#pragma once
// The studio bench's settle measure: how long the viewport takes, after a camera move, to show
// a picture as close to a converged render as a batch frame of 64 samples is.

#include <filesystem>

#include "studio/session/inputs.h"

struct SettleFigures {
    double settleMs = -1;  // -1: the viewport never came within the target
    double batchMs = 0;    // the 64-sample `--render`, start to exit
    double rmseTarget = 0, bestRmse = 0;
};

// Runs two sessions of the project in the installed shell (which must trace `width` x `height`)
// and three `--render` runs of the moved camera.
SettleFigures measureSettle(SessionInputs& inputs, const std::filesystem::path& program,
                            const std::filesystem::path& project, int width, int height);
