#pragma once
// The live fuzz targets: the live readers and the Live Link lines and transform scanner. A
// reader may refuse an input with its error; it must never crash, and what it accepts must
// survive a round trip. live_fuzz_driver runs them all without libFuzzer; the libFuzzer
// entries of this folder run one each.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace live_fuzz {

using Target = void (*)(const std::string&);

struct Named {
    const char* name;
    Target target;
    std::vector<std::string> seeds;
    long divisor = 1;  // a costly target runs iterations / divisor mutations
};

// Every target with its seeds.
std::vector<Named> targets();
// The target called `name` (aborts when there is none).
const Named& target(const std::string& name);
// Its seeds as bytes, a libFuzzer entry's starting inputs.
std::vector<std::vector<std::uint8_t>> seedBytes(const std::string& name);
// One byte or token mutation of an input.
std::string mutateInput(const std::string& input, std::mt19937& rng);

}  // namespace live_fuzz
