// Runs a fuzz target without libFuzzer: the target's seeds, any files (or folders of files)
// named on the command line that exist, then -runs=N mutated inputs from a fixed random seed
// (-seed=S).
// A crash or sanitizer report ends the process with a failure. -write-seeds=DIR
// writes the target's seeds as files, a starting corpus for a libFuzzer build.
#include "fuzz_target.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <fcntl.h>
#include <unistd.h>

// A target's own start-up, called once before the first input as libFuzzer does.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Bytes = std::vector<std::uint8_t>;

// The input being run, written to "crash-input" in the working folder when the run
// aborts (a sanitizer report or a failed check), so it can be replayed.
const Bytes* current = nullptr;

void saveCurrent(int signal) {
    if (current) {
        int fd = ::open("crash-input", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t ignored = ::write(fd, current->data(), current->size());
            (void)ignored;
            ::close(fd);
        }
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void run(const Bytes& b) {
    current = &b;
    LLVMFuzzerTestOneInput(b.data(), b.size());
    current = nullptr;
}

Bytes mutate(const std::vector<Bytes>& pool, std::mt19937_64& rng) {
    Bytes b = pool[rng() % pool.size()];
    const int steps = 1 + static_cast<int>(rng() % 4);
    static const std::uint32_t kInteresting[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    for (int s = 0; s < steps; ++s) {
        const std::size_t at = b.empty() ? 0 : rng() % b.size();
        switch (rng() % 7) {
        case 0:
            if (!b.empty()) b[at] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            break;
        case 1:
            if (!b.empty()) b[at] = static_cast<std::uint8_t>(rng());
            break;
        case 2: {
            const std::uint32_t v = kInteresting[rng() % std::size(kInteresting)];
            const std::size_t width = 1u << (rng() % 3);
            for (std::size_t k = 0; k < width && at + k < b.size(); ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
            break;
        }
        case 3:
            b.resize(at);
            break;
        case 4:
            if (!b.empty()) b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(std::min(b.size(), at + 1 + rng() % 16)));
            break;
        case 5:
            for (std::size_t k = 0, n = 1 + rng() % 16; k < n; ++k) b.insert(b.begin() + static_cast<long>(std::min(at, b.size())), static_cast<std::uint8_t>(rng()));
            break;
        default: {
            // Splice in part of another input.
            const Bytes& other = pool[rng() % pool.size()];
            if (other.empty()) break;
            const std::size_t from = rng() % other.size(), n = 1 + rng() % std::min<std::size_t>(64, other.size() - from);
            for (std::size_t k = 0; k < n && at + k < b.size(); ++k) b[at + k] = other[from + k];
            break;
        }
        }
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    long runs = 2000;
    unsigned long long seed = 1;
    std::vector<Bytes> pool = fuzzSeeds();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("-runs=", 0) == 0) {
            runs = std::strtol(arg.c_str() + 6, nullptr, 10);
        } else if (arg.rfind("-write-seeds=", 0) == 0) {
            const std::filesystem::path folder = arg.substr(13);
            std::filesystem::create_directories(folder);
            for (std::size_t k = 0; k < pool.size(); ++k) {
                std::ofstream out(folder / ("seed-" + std::to_string(k)), std::ios::binary);
                out.write(reinterpret_cast<const char*>(pool[k].data()), static_cast<std::streamsize>(pool[k].size()));
            }
            return 0;
        } else if (arg.rfind("-seed=", 0) == 0) {
            seed = std::strtoull(arg.c_str() + 6, nullptr, 10);
        } else {
            std::vector<std::filesystem::path> files;
            // A target's folder of kept inputs exists once something was found.
            if (!std::filesystem::exists(arg)) continue;
            if (std::filesystem::is_directory(arg)) {
                for (auto& e : std::filesystem::directory_iterator(arg)) files.push_back(e.path());
            } else {
                files.push_back(arg);
            }
            for (auto& f : files) {
                std::ifstream in(f, std::ios::binary);
                pool.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
    }
    if (pool.empty()) pool.push_back({});
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) std::signal(signal, saveCurrent);
    for (const Bytes& b : pool) run(b);
    std::mt19937_64 rng(seed);
    for (long r = 0; r < runs; ++r) {
        Bytes b = mutate(pool, rng);
        run(b);
        // Keep inputs that still parse far enough to be worth mutating further.
        if (r % 16 == 0 && pool.size() < 64) pool.push_back(std::move(b));
    }
    std::printf("FUZZ done runs=%ld seeds=%zu\n", runs, pool.size());
    return 0;
}
