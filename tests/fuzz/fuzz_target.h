#pragma once
// Every fuzz target defines the libFuzzer entry point and a few valid inputs to start
// from. Built with clang's libFuzzer the entry point is driven by it; otherwise
// fuzz_driver.cpp runs the seeds and a fixed number of deterministic mutations.

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

std::vector<std::vector<std::uint8_t>> fuzzSeeds();
