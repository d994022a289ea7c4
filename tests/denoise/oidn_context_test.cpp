/*
 * Drives OidnContext through device choice, filter runs, cancels and failures, checking results,
 * error texts and how often its filter set is rebuilt. The RealOidn tests use the installed
 * OpenImageDenoise library and are skipped when it is absent; the injected test uses FakeOidn,
 * whose counters show how many filters, buffers, writes and executes a run cost. A context must
 * choose a device before it can run a filter, and it keeps its filter set between runs of the same
 * configuration. The library tests cover loading from a folder, one of them by running this binary
 * again as a child process.
 */
#include "denoise/oidn_context.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "oidn_test_support.h"
#include "support/process_driver.h"
#include "support/program_path.h"

using namespace denoise_test;
namespace fs = std::filesystem;

namespace {

// The request borrows the vectors' storage, so they must stay alive and must not be resized until
// the run ends. A null guide vector becomes a null image pointer, which means the guide is absent;
// fields not set here keep the request's defaults.
OidnFilterRequest requestFor(int width, int height, const std::vector<float>& color, const std::vector<float>* albedo,
                             const std::vector<float>* normal) {
    OidnFilterRequest r;
    r.width = width;
    r.height = height;
    r.color = color.data();
    r.albedo = albedo ? albedo->data() : nullptr;
    r.normal = normal ? normal->data() : nullptr;
    return r;
}

// A skip in SetUp also skips the test body, so the tests can use api without a null check. The
// adapter variable is cleared so that a value from the caller's shell or an earlier test cannot
// steer the device choice.
class RealOidn : public ::testing::Test {
protected:
    void SetUp() override {
        api = realOidn();
        if (!api) GTEST_SKIP() << "the OpenImageDenoise wheel is not installed";
        unsetenv("HALCYTE_GPU");
    }
    const OidnApi* api = nullptr;
};

}  // namespace

TEST_F(RealOidn, CpuDeviceNamesItselfAndItsVersion) {
    OidnContext context = OidnContext::create(api);
    std::string message = "untouched";
    // Starts below zero so that the later check proves chooseDevice wrote a time.
    double initMs = -1;
    ASSERT_TRUE(context.chooseDevice(2, true, message, &initMs));
    EXPECT_EQ(message, "untouched");  // CPU only: no GPU was tried
    EXPECT_GE(initMs, 0);
    EXPECT_EQ(context.deviceKind(), 2);
    EXPECT_EQ(context.deviceDescription(), "CPU (OIDN 2.5.1)");
}

TEST_F(RealOidn, DeviceChoiceFallsBackToTheCpuWithTheCudaReason) {
    // No CUDA here; an adapter LUID that OIDN cannot open leaves no trace in the message.
    setenv("HALCYTE_GPU", "luid:0000abcd-00001234", 1);
    OidnContext context = OidnContext::create(api);
    std::string message;
    // Mode 0 with fallback allowed still succeeds when CUDA cannot be used: the message then
    // carries the reason, and the device kind is 2, the CPU.
    ASSERT_TRUE(context.chooseDevice(0, true, message, nullptr));
    EXPECT_EQ(message, "fell back to CPU: CUDA device not supported (driver/GPU or "
                       "libOpenImageDenoise_device_cuda.so.2.5.1 missing)");
    EXPECT_EQ(context.deviceKind(), 2);

    message.clear();
    // Mode 1 without fallback fails with the bare reason, lacking the "fell back to CPU" prefix.
    // The CPU device held from the first choice is gone afterwards, so a failed choice does not
    // leave the old device in place.
    EXPECT_FALSE(context.chooseDevice(1, false, message, nullptr));
    EXPECT_EQ(message, "CUDA device not supported (driver/GPU or libOpenImageDenoise_device_cuda.so.2.5.1 missing)");
    EXPECT_FALSE(context.hasDevice());
    unsetenv("HALCYTE_GPU");
}

TEST_F(RealOidn, SameConfigurationReusesTheFilterSetAndAnyChangeRebuildsIt) {
    const int w = 48, h = 32;
    std::vector<float> color = noisyImage(w, h, 1), albedo, normal;
    guideImages(w, h, albedo, normal);
    OidnContext context = OidnContext::create(api);
    std::string message;
    ASSERT_TRUE(context.chooseDevice(2, true, message, nullptr));
    OidnFilterRequest r = requestFor(w, h, color, &albedo, &normal);
    std::vector<float> out(w * h * 3 + 100, -1.0f);  // larger than needed: shrunk
    OidnTimings t;
    std::string error;
    ASSERT_TRUE(context.runFilter(r, out, &t, &error)) << error;
    EXPECT_EQ(out.size(), static_cast<std::size_t>(w * h * 3));
    EXPECT_GT(t.setupMs, 0);
    // Both guides are given and the request's defaults ask for them to be cleaned, so time is
    // spent in the prefilters.
    EXPECT_GT(t.prefilterMs, 0);
    EXPECT_GE(t.totalMs, t.executeMs);
    EXPECT_EQ(context.rebuildCount(), 1);

    t.deviceInitMs = 12.5;  // kept as the caller left it
    ASSERT_TRUE(context.runFilter(r, out, &t, &error));
    // The same timings object goes into both runs, so an exact zero shows that a reused set
    // overwrites the earlier set-up time.
    EXPECT_EQ(t.setupMs, 0);
    EXPECT_EQ(t.deviceInitMs, 12.5);
    EXPECT_EQ(context.rebuildCount(), 1);

    struct Change { const char* what; void (*apply)(OidnFilterRequest&); };
    const Change changes[] = {
        {"maxMemoryMB", [](OidnFilterRequest& q) { q.maxMemoryMB = 256; }},
        {"quality", [](OidnFilterRequest& q) { q.quality = 1; }},
        {"inputScale", [](OidnFilterRequest& q) { q.inputScale = 0.5f; }},
    };
    int rebuilds = 1;
    // The changes pile up in r, so each run differs from the one before in a single field and must
    // cost one rebuild: the count goes 2, 3, 4.
    for (const Change& c : changes) {
        c.apply(r);
        ASSERT_TRUE(context.runFilter(r, out, &t, &error)) << c.what << ": " << error;
        EXPECT_EQ(context.rebuildCount(), ++rebuilds) << c.what;
    }
    // A NaN scale never matches the stored one.
    r.inputScale = std::nanf("");
    ASSERT_TRUE(context.runFilter(r, out, &t, &error));
    ASSERT_TRUE(context.runFilter(r, out, &t, &error));
    // NaN is unequal even to itself, so the second of two identical requests rebuilds as well: 4 +
    // 2 = 6.
    EXPECT_EQ(context.rebuildCount(), rebuilds + 2);
}

TEST_F(RealOidn, RequestErrorsAndCancelBeforeTheRun) {
    OidnContext context = OidnContext::create(api);
    std::vector<float> color = noisyImage(8, 8, 2), albedo, normal, out;
    guideImages(8, 8, albedo, normal);
    std::string error;
    OidnFilterRequest r = requestFor(8, 8, color, &albedo, &normal);
    // The request itself is valid here, so the error comes from the absent device alone.
    EXPECT_FALSE(context.runFilter(r, out, nullptr, &error));
    EXPECT_EQ(error, "OIDN not initialised");
    std::string message;
    ASSERT_TRUE(context.chooseDevice(2, true, message, nullptr));

    struct Case { const char* expected; void (*apply)(OidnFilterRequest&); };
    const Case cases[] = {
        {"OIDN: missing color image", [](OidnFilterRequest& q) { q.color = nullptr; }},
        {"OIDN: missing color image", [](OidnFilterRequest& q) { q.width = 0; }},
        {"OIDN: normal requires albedo", [](OidnFilterRequest& q) { q.albedo = nullptr; }},
        {"OIDN: channels must be 3 or 4", [](OidnFilterRequest& q) { q.colorChannels = 2; }},
        {"OIDN: channels must be 3 or 4", [](OidnFilterRequest& q) { q.normalChannels = 5; }},
    };
    for (const Case& c : cases) {
        // Each case spoils a fresh copy of the valid request, so one case's fault cannot hide the
        // next. Dropping the albedo, for instance, leaves the normal set and triggers the guide
        // rule.
        OidnFilterRequest q = r;
        c.apply(q);
        EXPECT_FALSE(context.runFilter(q, out, nullptr, &error));
        EXPECT_EQ(error, c.expected);
    }
    // Bad requests are turned away before a filter set is built, so none of the five counts as a
    // rebuild.
    EXPECT_EQ(context.rebuildCount(), 0);

    std::atomic<unsigned char> cancel{1};
    r.cancel = &cancel;
    // The cancel byte is already set, yet the filter set is still built before the run gives up.
    // That is why the next run reports one rebuild in total and no set-up time.
    EXPECT_FALSE(context.runFilter(r, out, nullptr, &error));
    EXPECT_EQ(error, "cancelled");
    // A cancelled run keeps the committed set; the next run reuses it.
    cancel = 0;
    OidnTimings t;
    ASSERT_TRUE(context.runFilter(r, out, &t, &error)) << error;
    EXPECT_EQ(context.rebuildCount(), 1);
    EXPECT_EQ(t.setupMs, 0);
}

// The program's request gives exactly what pyoidn gives for the same input files.
TEST_F(RealOidn, OutputIsBitIdenticalToPyoidn) {
    const int w = 64, h = 40;
    std::vector<float> color = noisyImage(w, h, 7), albedo, normal;
    guideImages(w, h, albedo, normal);
    const fs::path folder = test_support::freshFolder("pyoidn_peer");
    writeFloats(folder / "color.f32", color);
    writeFloats(folder / "albedo.f32", albedo);
    writeFloats(folder / "normal.f32", normal);

    OidnContext context = OidnContext::create(api);
    std::string message, error;
    ASSERT_TRUE(context.chooseDevice(2, true, message, nullptr));
    std::vector<float> ours;
    ASSERT_TRUE(context.runFilter(requestFor(w, h, color, &albedo, &normal), ours, nullptr, &error)) << error;

    // The peer reads the three raw float files from the folder and leaves its result there as
    // output.f32. It runs in a Python process of its own, apart from the library loaded here.
    auto result = test_support::runProcess(test_support::programPath("python3"),
                                           {std::string(HALCYTE_SOURCE_DIR) + "/tests/denoise/pyoidn_peer.py",
                                            folder.string(), std::to_string(w), std::to_string(h), "1", "1"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<float> theirs = readFloats(folder / "output.f32");
    // The sizes must agree before the memory comparison, which would otherwise read past the
    // shorter array.
    ASSERT_EQ(theirs.size(), ours.size());
    // Compares bytes, at 4 per float, so even a difference in the last bit fails.
    EXPECT_EQ(std::memcmp(theirs.data(), ours.data(), ours.size() * 4), 0);
    // And the filter did something: the output differs from the noisy input.
    EXPECT_NE(ours[0], color[0]);
}

// What the stand-in library injects: execute and readback errors, a cancel during the main
// execute (whose error is then cleared), and the prefilter rules.
TEST(OidnContextInjected, ErrorsCancelAndPrefilters) {
    FakeOidn& fake = FakeOidn::get();
    ASSERT_NE(fake.api, nullptr);
    OidnContext context = OidnContext::create(fake.api);
    std::string message, error;
    ASSERT_TRUE(context.chooseDevice(2, true, message, nullptr));
    // The version differs from the real library's 2.5.1, which shows that the text is built from
    // what the loaded library reports.
    EXPECT_EQ(context.deviceDescription(), "CPU (OIDN 9.0.0)");
    std::vector<float> color = noisyImage(4, 4, 3), albedo, normal, out;
    guideImages(4, 4, albedo, normal);

    // Normal without albedo fails before anything is allocated.
    EXPECT_FALSE(context.runFilter(requestFor(4, 4, color, nullptr, &normal), out, nullptr, &error));
    EXPECT_EQ(fake.count(FakeOidn::kBuffers), 0);

    // Albedo only, cleanAux: one prefilter (albedo) runs.
    ASSERT_TRUE(context.runFilter(requestFor(4, 4, color, &albedo, nullptr), out, nullptr, &error));
    // One filter is the main one and the other cleans the albedo; each is executed once.
    EXPECT_EQ(fake.count(FakeOidn::kFilters), 2);
    EXPECT_EQ(fake.count(FakeOidn::kExecutes), 2);
    // Colour has four floats per pixel and the output three, so both indices name the red of the
    // second pixel.
    EXPECT_EQ(out[3], color[4]);  // the stand-in copies colour
    // No albedo: no prefilter, whatever cleanAux asks.
    ASSERT_TRUE(context.runFilter(requestFor(4, 4, color, nullptr, nullptr), out, nullptr, &error));
    // The counters run on from the previous call: 2 + 1 = 3, so this run added the main filter and
    // nothing else.
    EXPECT_EQ(fake.count(FakeOidn::kFilters), 3);
    EXPECT_EQ(fake.count(FakeOidn::kExecutes), 3);
    // The CPU device reads the caller's images and writes the output in place: nothing is
    // copied into a buffer, and only the prefiltered guides have buffers of their own.
    EXPECT_EQ(fake.count(FakeOidn::kWrites), 0);
    // The single buffer was made by the albedo run above; the run without guides added none.
    EXPECT_EQ(fake.count(FakeOidn::kBuffers), 1);
    EXPECT_EQ(out[5], color[6]);

    // A cancel byte set before the run uploads nothing.
    std::atomic<unsigned char> cancel{1};
    OidnFilterRequest r = requestFor(4, 4, color, &albedo, &normal);
    r.cancel = &cancel;
    const int writes = fake.count(FakeOidn::kWrites);
    EXPECT_FALSE(context.runFilter(r, out, nullptr, &error));
    EXPECT_EQ(error, "cancelled");
    EXPECT_EQ(fake.count(FakeOidn::kWrites), writes);

    cancel = 0;
    // The byte is clear at the start, so the run passes the early check and the cancel arrives
    // while the filter executes. Both paths must report the same "cancelled" text.
    fake.inject(FakeOidn::kCancelDuringExecute);
    EXPECT_FALSE(context.runFilter(r, out, nullptr, &error));
    EXPECT_EQ(error, "cancelled");
    fake.reset();
    cancel = 0;
    ASSERT_TRUE(context.runFilter(r, out, nullptr, &error)) << "the cancel's device error was left behind: " << error;

    fake.inject(FakeOidn::kExecuteError);
    EXPECT_FALSE(context.runFilter(r, out, nullptr, &error));
    // The context puts the failing step in front of the library's own error text; the readback and
    // commit errors below follow the same pattern.
    EXPECT_EQ(error, "OIDN execute: out of memory");
    fake.reset();
    OidnTimings t;
    ASSERT_TRUE(context.runFilter(r, out, &t, &error));
    // No set-up time means the failed execute left the filter set usable, so the caller can simply
    // run again.
    EXPECT_EQ(t.setupMs, 0);
    // Another device's images live in its buffers: three uploads, then a readback.
    fake.inject(FakeOidn::kGpuDevice);
    ASSERT_TRUE(context.chooseDevice(2, true, message, nullptr));
    // The CPU was asked for, but the kind comes from what the created device reports, here 1.
    EXPECT_EQ(context.deviceKind(), 1);
    ASSERT_TRUE(context.runFilter(r, out, nullptr, &error)) << error;
    // One write each for colour, albedo and normal.
    EXPECT_EQ(fake.count(FakeOidn::kWrites), 3);
    EXPECT_EQ(out[5], color[6]);
    // The execute succeeds here and the copy back fails, which must still fail the whole run.
    fake.inject(FakeOidn::kReadbackError);
    EXPECT_FALSE(context.runFilter(r, out, nullptr, &error));
    EXPECT_EQ(error, "OIDN readback: readback refused");
    // Neither failure dropped the committed set.
    fake.reset();
    ASSERT_TRUE(context.runFilter(r, out, &t, &error));
    EXPECT_EQ(t.setupMs, 0);
    EXPECT_EQ(fake.count(FakeOidn::kBuffers), 0);

    fake.inject(FakeOidn::kCommitError);
    EXPECT_FALSE(context.chooseDevice(2, true, message, nullptr));
    EXPECT_EQ(message, "OIDN device commit: device refused");
    // As with a refused CUDA choice, a failed commit leaves the context with no device, although
    // it held one before.
    EXPECT_FALSE(context.hasDevice());
}

// Without its CPU module beside the core, OIDN makes no device at all. Run in a child copy of
// this test binary, since a process keeps the first OIDN it loads.
TEST(OidnLibrary, WithoutTheCpuModuleNoDeviceIsMade) {
    // The variable decides the role: with it the test is the child and loads from the given
    // folder, without it the test is the parent that prepares the folder and starts the child.
    if (const char* folder = std::getenv("HALCYTE_TEST_OIDN_FOLDER")) {
        const OidnApi* api = oidn_library::loadFromFolder(folder);
        ASSERT_NE(api, nullptr);
        OidnContext context = OidnContext::create(api);
        std::string message;
        EXPECT_FALSE(context.chooseDevice(2, true, message, nullptr));
        // Printed so that the parent can check the message, which the exit code cannot carry.
        std::printf("CHOICE %s\n", message.c_str());
        return;
    }
    if (!realOidn()) GTEST_SKIP() << "the OpenImageDenoise wheel is not installed";
    const fs::path folder = test_support::freshFolder("oidn_without_cpu");
    // Copies just the front library and the core, so the CPU device module is absent from the
    // folder.
    for (const char* name : {oidn_library::kLibraryName, oidn_library::kCoreLibraryName})
        fs::copy_file(programFolder() / name, folder / name);
    test_support::ProcessOptions options;
    options.setEnv["HALCYTE_TEST_OIDN_FOLDER"] = folder.string();
    // The link names the running test binary, and the filter limits the child to this one test.
    auto result = test_support::runProcess(std::filesystem::read_symlink("/proc/self/exe").string(),
                                           {"--gtest_filter=OidnLibrary.WithoutTheCpuModuleNoDeviceIsMade"}, options);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("CHOICE OIDN device creation failed"), std::string::npos) << result.out;
}

TEST(OidnLibrary, LoadsOnlyPlainFilesOfTheFolder) {
    const fs::path folder = test_support::freshFolder("oidn_missing");
    // An empty folder gives null, and so does a directory bearing the library's name; neither is
    // an error that throws.
    EXPECT_EQ(oidn_library::loadFromFolder(folder), nullptr);
    fs::create_directory(folder / oidn_library::kLibraryName);  // a folder of that name
    EXPECT_EQ(oidn_library::loadFromFolder(folder), nullptr);
    std::string reason;
    // A failed open must also explain itself through the reason string.
    EXPECT_EQ(oidn_library::open(folder / "nothing.so", "", reason), nullptr);
    EXPECT_FALSE(reason.empty());
}
