#pragma once
// The sequence road of a batch render: every frame of a sequence file through the final
// frame renderer, with view states, resume and retry skips, then the video and element
// movies, and the frame files this run wrote removed unless they are kept.

#include <cstdint>
#include <filesystem>
#include <set>

#include <nlohmann/json.hpp>

#include "batch/progress_reports.h"
#include "batch/sequence_setup.h"

namespace batch {

struct BatchRun;

// The frame files saved by this process's current run; a device-loss retry skips them.
std::set<std::filesystem::path>& savedSequenceFrames();

struct SequenceServices {
    VideoEncoderProbe encoders = systemVideoEncoders();
    Clock clock = steadyClock();
};

// Throws the sentence of the first failed check (before any frame when it is a check of the
// whole file, at that frame when it is the frame's own; earlier frames stay on disk).
void renderSequence(BatchRun& run, const SequenceServices& services = {});

}  // namespace batch
