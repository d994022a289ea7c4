// k4_host_affine loaded with dlopen, as a plug-in loads it: calls from several threads at once on
// one shared input give each thread exactly the bytes of a call made alone.

#include "host/affine/k4_host_affine.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

using EvalFunction = decltype(&k4_affine_eval);

// One evaluator input, built once and then read by the threads without a lock. A matrix is 12
// doubles, three rows of four, and a group's first and count pick its run of matrices in inputs.
struct Batch {
    double left[12];
    double right[12];
    std::vector<k4_affine_group> groups;
    std::vector<uint32_t> order;
    std::vector<double> inputs;
};

// Off-diagonal terms stay within 0.2 * scale while the diagonal is at least 0.8 * scale. The two
// neighbours add up to at most 0.4 * scale, which keeps each row dominated by its diagonal.
void fillMatrix(std::mt19937_64& rng, double scale, double translation, double* m) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) m[4 * r + c] = (r == c ? 1.0 : 0.0) * scale + 0.2 * scale * unit(rng);
        m[4 * r + 3] = translation * unit(rng);
    }
}

// 64 groups of 64 matrices, diagonally dominant so every outer is well conditioned.
Batch makeBatch() {
    // The fixed seed gives the same batch on each run, so a mismatch can be repeated.
    std::mt19937_64 rng(115);
    Batch batch;
    fillMatrix(rng, 1.0, 100.0, batch.left);
    fillMatrix(rng, 1.0, 100.0, batch.right);
    batch.groups.resize(64);
    for (uint32_t g = 0; g < 64; ++g) {
        fillMatrix(rng, 2.0, 1e4, batch.groups[g].outer);
        fillMatrix(rng, 0.5, 1e3, batch.groups[g].inner);
        // Group g owns matrices 64g to 64g + 63: group 63 starts at 4032 and ends at 4095, the
        // last of the 4096 inputs.
        batch.groups[g].first = 64 * g;
        batch.groups[g].count = 64;
        // Lists the groups backwards, 63 down to 0, so the order differs from the storage order.
        batch.order.push_back(63 - g);
    }
    batch.inputs.resize(12 * 4096);
    for (uint32_t j = 0; j < 4096; ++j) fillMatrix(rng, 1.0, 1e5, &batch.inputs[12 * j]);
    return batch;
}

int32_t evaluate(EvalFunction eval, const Batch& batch, std::vector<double>& outputs, uint32_t& failed) {
    return eval(batch.left, batch.right, batch.groups.data(), 64, batch.order.data(), 64, batch.inputs.data(), 4096,
                outputs.data(), &failed);
}

TEST(HostAffine, ThreadsOnOneSharedInputMatchACallMadeAlone) {
    void* module = dlopen(K4_HOST_AFFINE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    auto eval = reinterpret_cast<EvalFunction>(dlsym(module, "k4_affine_eval"));
    ASSERT_NE(eval, nullptr);

    const Batch batch = makeBatch();
    std::vector<double> alone(12 * 4096, 0.0);
    uint32_t failed = 0;
    ASSERT_EQ(evaluate(eval, batch, alone, failed), 0);
    EXPECT_EQ(failed, 0u);

    constexpr int kThreads = 8;
    std::vector<std::vector<double>> outputs(kThreads, std::vector<double>(12 * 4096, 0.0));
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            uint32_t threadFailed = 0;
            for (int round = 0; round < 20; ++round) {
                int32_t code = evaluate(eval, batch, outputs[t], threadFailed);
                // Bytes are compared, not values, so even 0.0 against -0.0 counts as a mismatch.
                if (code != 0 || std::memcmp(outputs[t].data(), alone.data(), alone.size() * sizeof(double)) != 0)
                    ++mismatches[t];
            }
        });
    }
    // Joining puts the threads' writes before the reads below, which is why plain int counters
    // suffice, and it ends the last use of eval before dlclose.
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    dlclose(module);
}

}  // namespace
