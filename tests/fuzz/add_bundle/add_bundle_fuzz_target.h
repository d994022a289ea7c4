#pragma once
// The add bundle fuzz target: an input packs the bundle's files (index, 16-bit length, bytes
// for each present file); they are written into a folder and read as a bundle, and what the
// reader accepts must keep the rules its callers rely on. add_bundle_fuzz_driver runs it
// without libFuzzer, libfuzzer_add_bundle.cpp with it.

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace add_bundle_fuzz {

// Writes the input's files into `folder` (emptied first) and reads them as a bundle.
int readOne(const std::string& input, const std::filesystem::path& folder);
// Valid bundles to start from.
std::vector<std::string> seeds();
// One to four byte, boundary-value, cut and copy mutations.
std::string mutate(std::string s, std::mt19937& rng);

}  // namespace add_bundle_fuzz
