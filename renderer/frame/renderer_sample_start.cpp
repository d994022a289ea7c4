// Where the sample sequence of a final frame starts: a diagnostic traces one chosen sample of
// the sequence instead of its first.

#include <stdexcept>

#include "renderer/renderer.h"

void Renderer::setSampleSequenceStart(std::uint32_t start) {
    // A drawn frame has already taken its index from the sequence.
    if (start == 0 || frame_.lastFrameStartMs >= 0 || frame_.hasLastCamera)
        throw std::logic_error("Sample sequence must be set before the first draw");
    // The frame advances the index before it traces, so the first frame traces index start.
    frame_.accumulation.frameIndex = start - 1;
    frame_.accumulation.savedFrameIndex = start - 1;
}
