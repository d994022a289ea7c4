// Fuzz target for the host animation reader, which takes its input from the host over
// Live Link. Built for libFuzzer with -DHALCYTE_LIBFUZZER (clang, -fsanitize=fuzzer);
// otherwise the corpus driver runs it.

#include "animation/host_animation_format.h"
#include "tests/support/animation_fuzz_tokens.h"
#include "tests/support/fuzz_corpus_driver.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

namespace {

[[noreturn]] void violated(const char* what) {
    std::fprintf(stderr, "host animation fuzz: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    HostAnimationPart part;
    try {
        part = parseHostAnimationJson(text);
    } catch (const std::exception&) {
        return 0;  // refused with a message: fine
    }
    // A one-part animation the reader accepts must save and read back equal.
    if (part.parts == 1) {
        HostAnimationPart back;
        try {
            back = readHostAnimation(writeHostAnimation(part.host));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            violated("an accepted animation could not be saved and read back");
        }
        if (!(back.host == part.host)) violated("an accepted animation read back different");
    }
    // Assembly takes any part without crashing.
    HostAnimationAssembly assembly;
    try {
        mergeHostAnimationParts(assembly, std::move(part));
    } catch (const std::exception&) {
    }
    return 0;
}

#ifndef HALCYTE_LIBFUZZER
int main(int argc, char** argv) { return fuzz_driver::run("HOST ANIMATION FUZZ", argc, argv, {kAnimationFuzzTokens}); }
#endif
