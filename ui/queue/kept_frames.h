#pragma once
// The frames a canceled animation left on disk: how many there are, and the sequence file
// marked so that the batch renderer keeps them when the job runs again.

#include <cstddef>
#include <filesystem>

namespace render_queue {

// Files in the frame's folder named like it up to its trailing digits, then digits only, with
// the same extension (letter case ignored); 0 when the name ends in no digits.
std::size_t countKeptFrames(const std::filesystem::path& frameFile);
// Sets "resume": true in the sequence file, written back whole through a temporary file.
// Throws std::runtime_error with the reason.
void markSequenceResumed(const std::filesystem::path& sequence);

}  // namespace render_queue
