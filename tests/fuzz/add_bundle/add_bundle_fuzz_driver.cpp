// Fuzzes the add bundle reader: an input is a list of files ([u8 file][u16 length][bytes]
// repeated) written into a scratch folder and read as a bundle. Seeds come from the test
// writer; mutations edit the files' bytes in place.
//   add_bundle_fuzz_driver --smoke <iterations>   mutate the seeds and read each result
//   add_bundle_fuzz_driver <file>...              replay inputs

#include "add_bundle_fuzz_target.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>
#include "app/process/log_stream.h"
#include "support/process_driver.h"

using namespace add_bundle_fuzz;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    log_stream::setTee(nullptr);
    std::freopen("/dev/null", "w", stdout);
    const fs::path folder = fs::path(test_support::freshFolder("add_bundle_fuzz")) / "bundle";
    if (argc == 3 && std::strcmp(argv[1], "--smoke") == 0) {
        const long iterations = std::strtol(argv[2], nullptr, 10);
        const std::vector<std::string> corpus = seeds();
        std::mt19937 rng(2024);
        for (const std::string& seed : corpus) readOne(seed, folder);
        for (long i = 0; i < iterations; ++i) readOne(mutate(corpus[rng() % corpus.size()], rng), folder);
        std::fprintf(stderr, "FUZZ SMOKE target=add-bundle iterations=%ld\n", iterations);
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        readOne(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), folder);
    }
    return 0;
}
