// Kernel file names and lists, the pipeline cache's names and paths, the global root
// signature and the shader warm-up service on the software device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "app/process/log_stream.h"
#include "gpu/kernel_files.h"
#include "gpu/pipeline_cache.h"
#include "gpu/root_signature.h"
#include "gpu/shader_warmup.h"
#include "support/process_driver.h"

namespace {

namespace fs = std::filesystem;

// Writes one-line stub files under the given names. The tests that use it compare listings by name
// and compile none of these files.
fs::path folderWith(const std::string& name, std::initializer_list<const char*> files) {
    const fs::path folder = test_support::freshFolder(name);
    for (const char* f : files) std::ofstream(folder / f) << "sgpu-kernel 1\n";
    return folder;
}

// Drops the folders but keeps order and repeats, so comparing with a fixed vector also catches a
// wrong order or a kernel listed twice.
std::vector<std::string> names(const gpu::KernelList& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p.filename().string());
    return out;
}

}  // namespace

TEST(KernelFiles, VariantNamesAndFixedLists) {
    // The suffixes go between the stem and the extension, -oct before -diffuse. Suffixes already
    // in the stem, such as -shadow-ld in the next case, stay in front of them.
    EXPECT_EQ(gpu::kernelVariantPath("/k/ray.dxil", true, true), fs::path("/k/ray-oct-diffuse.dxil"));
    EXPECT_EQ(gpu::kernelVariantPath("/k/ray-shadow-ld.dxil", false, true), fs::path("/k/ray-shadow-ld-diffuse.dxil"));
    EXPECT_EQ(gpu::kernelVariantPath("/k/ray.dxil", false, false), fs::path("/k/ray.dxil"));

    const fs::path folder = folderWith("kernel-lists", {"ray.dxil", "ray-shadow-hmr.dxil", "ray-hmr.dxil",
                                                        "ray-ld-hmr.dxil", "post-glare.dxil"});
    fs::create_directory(folder / "ray-filter.dxil");  // a folder is no kernel file
    // The three -hmr files are in the folder as well, but the plain kernel set leaves them out;
    // they are reached through the two twin lists below.
    EXPECT_EQ(names(gpu::kernelSetFiles(folder)), (std::vector<std::string>{"ray.dxil", "post-glare.dxil"}));
    // The last flag asks for the shadow twins. It is false here, so ray-shadow-hmr.dxil is missing
    // although it exists.
    EXPECT_EQ(names(gpu::hmrTwinFiles(folder, false, false, false)),
              (std::vector<std::string>{"ray-hmr.dxil", "ray-ld-hmr.dxil"}));
    // No -oct twin is in the folder, and the plain twins are not offered in its place.
    EXPECT_TRUE(gpu::hmrTwinFiles(folder, true, false, false).empty());
    // Unlike hmrTwinFiles, this list takes the shadow twin together with the others, and puts it
    // first.
    EXPECT_EQ(names(gpu::directStreamKernelFiles(folder)),
              (std::vector<std::string>{"ray-shadow-hmr.dxil", "ray-hmr.dxil", "ray-ld-hmr.dxil"}));
    // An empty folder gives an empty list, not an error.
    EXPECT_TRUE(gpu::kernelSetFiles(test_support::freshFolder("kernel-lists-empty")).empty());
}

// The record twins of an octahedral or diffuse-source scene are its own kernels' twins.
TEST(KernelFiles, RecordTwinsFollowTheKernelVariant) {
    // ray-oct.dxil has no -hmr suffix and must not turn up in any case below.
    const fs::path folder = folderWith("kernel-twins", {"ray-hmr.dxil", "ray-oct-hmr.dxil", "ray-ld-oct-hmr.dxil",
                                                        "ray-shadow-oct-diffuse-hmr.dxil",
                                                        "ray-shadow-ld-oct-diffuse-hmr.dxil", "ray-oct.dxil"});
    // The flags stand in the order in which hmrTwinFiles takes them after the folder.
    struct Case {
        bool oct, diffuse, shadow;
        std::vector<std::string> twins;
    };
    // The two empty cases show that a variant is matched exactly: the -oct-diffuse twins on disk
    // are all shadow twins, and the only shadow twins also carry -diffuse, so neither a missing
    // shadow flag nor a missing diffuse flag is bridged by a near match.
    const Case cases[] = {
        {false, false, false, {"ray-hmr.dxil"}},
        {true, false, false, {"ray-oct-hmr.dxil", "ray-ld-oct-hmr.dxil"}},
        {true, true, true, {"ray-shadow-oct-diffuse-hmr.dxil", "ray-shadow-ld-oct-diffuse-hmr.dxil"}},
        {true, true, false, {}},
        {true, false, true, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(gpu::hmrTwinFiles(folder, c.oct, c.diffuse, c.shadow)), c.twins)
            << c.oct << c.diffuse << c.shadow;
}

TEST(KernelFiles, TheOpeningListHasItsOrderAndNoDuplicates) {
    const fs::path only = folderWith("open-list-only", {"ray.dxil"});
    EXPECT_EQ(names(gpu::listOpenKernels(only, false, false, true, false, 3)), (std::vector<std::string>{"ray.dxil"}));
    // With the first flag set the plain ray.dxil is not listed, even though it is the only kernel
    // there.
    EXPECT_TRUE(gpu::listOpenKernels(only, true, false, false, false, 3).empty());

    const fs::path all = folderWith("open-list-all",
                                    {"ray.dxil", "ray-oct-diffuse.dxil", "ray-delta-oct-diffuse.dxil",
                                     "ray-shadow.dxil", "ray-core.dxil", "ray-lean.dxil", "ray-ld-core.dxil",
                                     "ray-delta-ld-lean-oct-diffuse.dxil", "ray-delta-ld-core-oct-diffuse.dxil",
                                     "ray-oct-core.dxil", "ray-hmr.dxil", "ray-filter.dxil", "exposure-meter.dxil"});
    // Eleven of the thirteen files are listed, the -oct-diffuse pair ahead of plain ray.dxil and
    // exposure-meter.dxil last. Left out are ray-oct-core.dxil and
    // ray-delta-ld-lean-oct-diffuse.dxil.
    const auto list = names(gpu::listOpenKernels(all, false, false, false, true, 3));
    EXPECT_EQ(list, (std::vector<std::string>{"ray-oct-diffuse.dxil", "ray-delta-oct-diffuse.dxil", "ray.dxil",
                                              "ray-shadow.dxil", "ray-delta-ld-core-oct-diffuse.dxil", "ray-core.dxil",
                                              "ray-ld-core.dxil", "ray-lean.dxil", "ray-hmr.dxil", "ray-filter.dxil",
                                              "exposure-meter.dxil"}));
    // The lean family with diffuse lists no -ld kernels; a mask of 0 lists no family at all.
    const auto none = names(gpu::listOpenKernels(all, false, false, false, true, 0));
    // The same call with mask 3 listed three names with -core in them, so a count of zero comes
    // from the mask and not from the folder.
    EXPECT_EQ(std::count_if(none.begin(), none.end(), [](const std::string& n) { return n.find("-core") != n.npos; }), 0);
    // An oct-only pair gets no family kernels (and here no ray kernel either): only the post kernels.
    EXPECT_EQ(names(gpu::listOpenKernels(all, true, false, false, false, 3)),
              std::vector<std::string>{"exposure-meter.dxil"});
}

TEST(PipelineCache, PathsAndEntryNames) {
    ::setenv("XDG_CACHE_HOME", test_support::freshFolder("pipeline-cache-home").c_str(), 1);
    // Read after XDG_CACHE_HOME is set, so the path lies in the fresh folder.
    const fs::path fallback = gpu::defaultPipelineCachePath();
    EXPECT_EQ(fallback.filename(), "pipelines-v1.bin");
    EXPECT_EQ(fallback.parent_path().filename(), "ShaderCache");
    struct Case { const char* value; fs::path expected; };
    // "1" and an empty value both mean the default path, "0" gives an empty path, and other text
    // is taken as the path itself.
    const Case cases[] = {{"1", fallback}, {"", fallback}, {"0", fs::path()}, {"/x/cache.bin", "/x/cache.bin"}};
    for (const Case& c : cases) {
        ::setenv("HALCYTE_PIPELINE_CACHE", c.value, 1);
        EXPECT_EQ(gpu::pipelineCachePath(), c.expected) << c.value;
    }
    ::unsetenv("HALCYTE_PIPELINE_CACHE");
    EXPECT_EQ(gpu::pipelineCachePath(), fallback);

    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    // The folder does not enter the name, so a kernel keeps its entry when the program moves.
    const std::string name = gpu::PipelineCache::entryName("/any/folder/ray.dxil", bytes, 0xABCull);
    EXPECT_EQ(name.substr(0, 9), "ray.dxil#");
    EXPECT_EQ(name.size(), 9u + 32u);
    // After the 9 characters of "ray.dxil#" come two groups of 16 hex digits. The second starts at
    // 9 + 16 = 25 and is the last argument, zero-padded and in lower case.
    EXPECT_EQ(name.substr(25), "0000000000000abc");
    // A null pointer is valid input when the length is zero, and the result is fixed.
    EXPECT_EQ(gpu::cacheHash(nullptr, 0), 0x14650FB0739D0383ull);
}

TEST(ShaderWarmup, SharesOneDeviceRootSignatureAndOneFuturePerPath) {
    ::setenv("HALCYTE_PIPELINE_CACHE", "0", 1);
    gpu::ShaderWarmup& warmup = gpu::ShaderWarmup::instance();
    // The service is one object for the process, so jobs and counts of earlier tests have to go
    // before the exact counts below can hold.
    warmup.reset();
    const fs::path kernels = HALCYTE_KERNEL_BUILD_DIR;
    // Three paths make two jobs: the one with "." in it names the same file as the first. The
    // third names a file that does not exist.
    warmup.enqueue({kernels / "ray.dxil", kernels / "." / "ray.dxil", kernels / "no-such-kernel.dxil"}, 2, 0);
    warmup.waitAll();
    gpu::ShaderWarmupStats stats = gpu::shaderWarmupStats();
    EXPECT_EQ(stats.queued, 2u);
    // A failed job also counts as finished, so finished reaches queued and failed is a part of it,
    // not an addition.
    EXPECT_EQ(stats.finished, 2u);
    EXPECT_EQ(stats.failed, 1u);

    sgpu::Ref<sgpu::Device> device = warmup.device();
    ASSERT_TRUE(device);
    // A renderer's root signature on the warm-up device is the service's own object.
    sgpu::Ref<sgpu::RootSignature> signature = gpu::createRootSignature(device.get(), gpu::kDescriptorBase);
    EXPECT_TRUE(warmup.isShared(device.get(), signature.get()));
    // Two separate serialisations must agree byte for byte.
    EXPECT_EQ(gpu::serializeRootSignature(16)->bytes(), gpu::serializeRootSignature(16)->bytes());
    auto ok = warmup.result(device.get(), signature.get(), kernels / "ray.dxil");
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->get());
    // A failed kernel still has a result. Its error waits in the future and is thrown by get, not
    // by enqueue or waitAll.
    auto failed = warmup.result(device.get(), signature.get(), kernels / "no-such-kernel.dxil");
    ASSERT_TRUE(failed);
    try {
        failed->get();
        FAIL() << "a missing kernel compiled";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open compute shader " + (kernels / "no-such-kernel.dxil").string());
    }
    warmup.reset();
    stats = gpu::shaderWarmupStats();
    EXPECT_EQ(stats.queued + stats.finished + stats.failed, 0u);
    // The service lets go of its device on reset, even while this test still holds a reference of
    // its own.
    EXPECT_FALSE(warmup.device());
    ::unsetenv("HALCYTE_PIPELINE_CACHE");
}

// The cases fit half the given count, with a ceiling of eight (32 gives 8, not 16) and a floor of
// two (2 gives 2, not 1).
TEST(ShaderWarmup, DefaultWorkerCounts) {
    EXPECT_EQ(gpu::defaultWarmupWorkers(16), 8u);
    EXPECT_EQ(gpu::defaultWarmupWorkers(32), 8u);
    EXPECT_EQ(gpu::defaultWarmupWorkers(2), 2u);
    EXPECT_EQ(gpu::defaultWarmupWorkers(10), 5u);
}

TEST(ShaderWarmup, AnOpeningSceneQueuesItsTwinsAfterItsOwnKernels) {
    ::setenv("HALCYTE_PIPELINE_CACHE", "0", 1);
    const fs::path folder = test_support::freshFolder("open-warmup-kernels");
    fs::copy(HALCYTE_KERNEL_BUILD_DIR, folder, fs::copy_options::recursive);  // with ray-hmr.dxil and ray-ld-hmr.dxil
    gpu::ShaderWarmup& warmup = gpu::ShaderWarmup::instance();
    warmup.reset();
    std::mutex mutex;
    std::condition_variable done;
    std::string line;
    // Installed before anything is queued, so the awaited line cannot slip past. The mutex guards
    // the string because the line may be written on another thread, and the view is copied into a
    // string that outlives the call.
    log_stream::setTee([&](std::string_view l) {
        if (l.rfind("SHADER WARMUP open kernels", 0) != 0) return;
        std::lock_guard<std::mutex> lock(mutex);
        line = l;
        done.notify_all();
    });
    const gpu::KernelList open = gpu::listOpenKernels(folder, false, false, false, false, 0);
    warmup.enqueue(open, 0, 0);
    gpu::queueOpenWarmup(folder, 1, false, false, open);  // no material records: nothing
    gpu::queueOpenWarmup(folder, 1, true, false, open);
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a line that arrived before the wait began; its notification alone
        // would be lost.
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return !line.empty(); }));
    }
    // The callback refers to locals of this test, so it is removed before they go out of scope.
    log_stream::setTee(nullptr);
    EXPECT_EQ(line.rfind("SHADER WARMUP open kernels queued=2 of 2 after_ms=", 0), 0u) << line;
    warmup.waitAll();
    // Two twins on top of the opening list. The call without material records would have raised
    // this number had it queued anything.
    EXPECT_EQ(gpu::shaderWarmupStats().queued, open.size() + 2);
    EXPECT_TRUE(warmup.queuedResult(folder / "ray-hmr.dxil"));
    EXPECT_TRUE(warmup.queuedResult(folder / "ray-ld-hmr.dxil"));
    warmup.reset();
    ::unsetenv("HALCYTE_PIPELINE_CACHE");
}
