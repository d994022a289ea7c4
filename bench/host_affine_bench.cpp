// k4_affine_eval over 64 groups of 64 matrices against a plain loop that forms the same chains and
// products with no checks at all, in the same run, best of 50 each.
//   AFFINE EVAL groups=64 matrices=4096 eval_us=... plain_us=... ratio=...

#include "bench/bench_timing.h"
#include "host/affine/k4_host_affine.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// Times k4_affine_eval against an unchecked loop over the same random input and prints each side's
// fastest of 50 rounds in microseconds. main builds the groups and matrices once from a fixed
// seed; each round then computes all the products through the call and again through multiply.
// After the last round the two result arrays must compare equal.
constexpr uint32_t kGroups = 64;
constexpr uint32_t kPerGroup = 64;
constexpr uint32_t kMatrices = kGroups * kPerGroup;

// The diagonal stays within 0.8 to 1.2 times scale and the other linear entries within 0.2 times
// scale, so the matrix is invertible: scale 2 gives 1.6 to 2.4 against at most 0.4.
void fillMatrix(std::mt19937_64& rng, double scale, double translation, double* m) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m[4 * r + c] = (r == c ? scale : 0.0) + 0.2 * scale * unit(rng);
        m[4 * r + 3] = translation * unit(rng);
    }
}

// Row-major 3x4 affine product with an implied last row of 0 0 0 1, so only column 3 picks up x's
// translation. out must not overlap x or y, which are still read while it is written.
void multiply(const double* x, const double* y, double* out) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) sum += x[4 * r + k] * y[4 * k + c];
            if (c == 3) sum += x[4 * r + 3];
            out[4 * r + c] = sum;
        }
    }
}

}  // namespace

int main() {
    std::mt19937_64 rng(32105);
    double left[12], right[12];
    fillMatrix(rng, 1.0, 100.0, left);
    fillMatrix(rng, 1.0, 100.0, right);
    std::vector<k4_affine_group> groups(kGroups);
    std::vector<uint32_t> order(kGroups);
    for (uint32_t g = 0; g < kGroups; ++g) {
        fillMatrix(rng, 2.0, 1e4, groups[g].outer);
        fillMatrix(rng, 0.5, 1e3, groups[g].inner);
        // The ranges are contiguous and cover each matrix once: group 63 takes 4032 to 4095.
        groups[g].first = g * kPerGroup;
        groups[g].count = kPerGroup;
        order[g] = g;
    }
    std::vector<double> inputs(12 * kMatrices), outputs(12 * kMatrices), plain(12 * kMatrices);
    for (uint32_t j = 0; j < kMatrices; ++j) fillMatrix(rng, 1.0, 1e5, &inputs[12 * j]);

    double evalBest = 1e300, plainBest = 1e300;
    for (int round = 0; round < 50; ++round) {
        uint32_t failed = 0;
        auto a = bench_timing::Clock::now();
        int32_t code = k4_affine_eval(left, right, groups.data(), kGroups, order.data(), kGroups, inputs.data(),
                                      kMatrices, outputs.data(), &failed);
        auto b = bench_timing::Clock::now();
        if (code != 0) {
            std::fprintf(stderr, "k4_affine_eval returned %d\n", code);
            return 1;
        }
        for (uint32_t g = 0; g < kGroups; ++g) {
            double p[12], q[12], chain[12];
            // Regrouping left * (outer * inner) * right could round differently and upset the
            // exact comparison after the rounds.
            multiply(groups[g].outer, groups[g].inner, p);
            multiply(left, p, q);
            multiply(q, right, chain);
            for (uint32_t j = groups[g].first; j < groups[g].first + groups[g].count; ++j)
                multiply(chain, &inputs[12 * j], &plain[12 * j]);
        }
        auto c = bench_timing::Clock::now();
        evalBest = std::min(evalBest, bench_timing::ms(a, b) * 1000.0);
        plainBest = std::min(plainBest, bench_timing::ms(b, c) * 1000.0);
    }
    if (outputs != plain) {
        std::fprintf(stderr, "the plain loop's products differ from k4_affine_eval's\n");
        return 1;
    }
    std::printf("AFFINE EVAL groups=%u matrices=%u eval_us=%s plain_us=%s ratio=%s\n", kGroups, kMatrices,
                bench_timing::two(evalBest).c_str(), bench_timing::two(plainBest).c_str(),
                bench_timing::three(evalBest / plainBest).c_str());
    return 0;
}
