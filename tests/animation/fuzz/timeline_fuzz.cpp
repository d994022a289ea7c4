// Fuzz target for the timeline reader (the "animation" member of project files): every
// timeline it accepts must save and read back equal.

#include "animation/timeline_file.h"
#include "tests/support/animation_fuzz_tokens.h"
#include "tests/support/fuzz_corpus_driver.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    AnimationTimeline timeline;
    try {
        timeline = readTimeline(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const std::exception&) {
        return 0;
    }
    try {
        if (readTimeline(writeTimeline(timeline)) == timeline) return 0;
        std::fprintf(stderr, "timeline fuzz: an accepted timeline read back different\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "timeline fuzz: an accepted timeline could not be saved and read back: %s\n", e.what());
    }
    std::abort();
}

#ifndef HALCYTE_LIBFUZZER
int main(int argc, char** argv) { return fuzz_driver::run("TIMELINE FUZZ", argc, argv, {kAnimationFuzzTokens}); }
#endif
