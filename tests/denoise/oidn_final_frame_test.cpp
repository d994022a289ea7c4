/*
 * Checks the denoise steps built on the OIDN context: the final frame, element images, upscale
 * buffers, the time limit on a stalled call, and the prestart that prepares device and filters
 * ahead of time. Frames live in memory and log lines are captured through a tee, so the tests can
 * compare pixels, messages and log output. The library, the prestart and the stalled flag belong
 * to the whole process, so tests that disturb them run their body in a child copy of this binary
 * and the parent judges its exit code and output. In a child, launchOidnPrestart comes before
 * startOidnPrestart, which supplies the frame size, and oidnExitGuard comes last.
 */
#include "denoise/oidn_final_frame.h"
#include "denoise/oidn_prestart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <regex>

#include "app/process/log_stream.h"
#include "oidn_test_support.h"
#include "support/process_driver.h"

using namespace denoise_test;

namespace {

// The log lines written while it lives.
class LogCapture {
public:
    // The tee holds a pointer to this object, so the object must not move while installed. The
    // mutex lets lines be written from another thread while the test reads them.
    LogCapture() {
        log_stream::setTee([this](std::string_view line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    // Removes the tee before the mutex and the list are destroyed. It clears whatever tee is set,
    // so two captures must not overlap.
    ~LogCapture() { log_stream::setTee({}); }
    std::vector<std::string> lines() {
        // Returns a copy made under the lock, so has() can walk it while new lines arrive.
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Matches the start of a line, because many lines end in timings that change from run to run.
    bool has(const std::string& prefix) {
        for (const std::string& l : lines())
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A frame held in memory, as the renderer's readbacks and history replacement see it.
struct MemoryFrame {
    int width, height;
    std::vector<float> linear, aux, replaced;
    bool withAux = true;
    // The callbacks point back to this frame, which must outlive the access object and stay where
    // it is. The result goes to `replaced` and leaves `linear` alone, so one frame can be denoised
    // repeatedly and compared with its input.
    FinalFrameAccess access() {
        FinalFrameAccess a;
        a.width = width;
        a.height = height;
        a.readLinearPixels = [this] { return linear; };
        a.hasOidnAux = [this] { return withAux; };
        a.readOidnAux = [this] { return aux; };
        a.replaceLinearHistory = [this](const std::vector<float>& rgb) { replaced = rgb; };
        return a;
    }
};

MemoryFrame memoryFrame(int w, int h) {
    MemoryFrame f{w, h, noisyImage(w, h, 11), {}, {}};
    std::vector<float> albedo, normal;
    guideImages(w, h, albedo, normal);
    // The guide buffer holds the whole albedo image followed by the whole normal image, not the
    // two interleaved by pixel.
    f.aux = albedo;
    f.aux.insert(f.aux.end(), normal.begin(), normal.end());
    return f;
}

// Runs `body` in a child copy of this test binary (a clean process: the library state, the
// prestart and the stalled flag are process-wide), selected by the variable's value.
test_support::ProcessResult inChild(const char* testName, std::map<std::string, std::string> env) {
    test_support::ProcessOptions options;
    options.setEnv = std::move(env);
    // Set last, so it wins over any value passed in env. Without it the child would take the
    // parent's branch and start yet another child.
    options.setEnv["HALCYTE_TEST_CHILD"] = testName;
    // Ends a child that hangs, which would otherwise block the whole test run.
    options.timeout = std::chrono::milliseconds(60000);
    return test_support::runProcess(std::filesystem::read_symlink("/proc/self/exe").string(),
                                    {std::string("--gtest_filter=") + testName}, options);
}

bool isChild(const char* testName) {
    const char* child = std::getenv("HALCYTE_TEST_CHILD");
    return child && std::string(child) == testName;
}

}  // namespace

TEST(OidnFinalFrame, DenoisesTheFrameAndReusesTheDeviceAndFilters) {
    if (!realOidn()) GTEST_SKIP() << "the OpenImageDenoise wheel is not installed";
    useOidnLibraryForTests(realOidn());
    unsetenv("HALCYTE_OIDN_TIMEOUT_S");
    MemoryFrame frame = memoryFrame(40, 24);
    std::string message;
    {
        // The block ends this capture before the next one begins; otherwise its destructor would
        // remove the second capture's tee.
        LogCapture log;
        ASSERT_TRUE(denoiseFinalFrame(frame.access(), message)) << message;
        const std::regex line(R"(OIDN device=CPU \(OIDN 2\.5\.1\) guides=albedo\+normal init_ms=[0-9.e+-]+ )"
                              R"(setup_ms=[0-9.e+-]+ prefilter_ms=[0-9.e+-]+ denoise_ms=[0-9.e+-]+ total_ms=[0-9.e+-]+)");
        EXPECT_TRUE(std::regex_match(message, line)) << message;
        EXPECT_TRUE(log.has("OIDN STEP readback start"));
        EXPECT_TRUE(log.has("OIDN STEP device ready CPU (OIDN 2.5.1) init_ms="));
        EXPECT_TRUE(log.has("OIDN STEP denoise done ms="));
        // The summary returned to the caller is also written to the log as a line.
        EXPECT_TRUE(log.has(message));
    }
    // The result has three floats per pixel, 40 x 24 x 3 = 2880, while the input carries four.
    EXPECT_EQ(frame.replaced.size(), 40u * 24 * 3);
    EXPECT_NE(frame.replaced[0], frame.linear[0]);

    // The second frame of the same size pays neither device nor filter set-up.
    LogCapture log;
    ASSERT_TRUE(denoiseFinalFrame(frame.access(), message));
    EXPECT_NE(message.find(" init_ms=0 setup_ms=0 "), std::string::npos) << message;
    EXPECT_FALSE(log.has("OIDN STEP device ready"));

    // Without guides the filter runs on colour alone.
    frame.withAux = false;
    ASSERT_TRUE(denoiseFinalFrame(frame.access(), message));
    EXPECT_NE(message.find(" guides=none "), std::string::npos) << message;
}

TEST(OidnFinalFrame, ElementAndUpscaleBuffers) {
    FakeOidn& fake = FakeOidn::get();
    useOidnLibraryForTests(fake.api);
    const int w = 6, h = 4;
    std::vector<float> element = noisyImage(w, h, 5), out, albedo, normal;
    guideImages(w, h, albedo, normal);
    std::vector<float> guides = albedo;
    guides.insert(guides.end(), normal.begin(), normal.end());
    std::string message;

    ASSERT_TRUE(denoiseElementImage(w, h, element, guides, out, message)) << message;
    EXPECT_EQ(out.size(), static_cast<std::size_t>(w * h * 3));
    EXPECT_EQ(fake.count(FakeOidn::kFilters), 3);  // main and both prefilters
    // A guide buffer of any other length is ignored rather than misread.
    guides.pop_back();
    fake.reset();
    ASSERT_TRUE(denoiseElementImage(w, h, element, guides, out, message));
    EXPECT_EQ(fake.count(FakeOidn::kFilters), 1);
    EXPECT_EQ(out[3], element[4]);

    std::vector<float> colour = element;
    // Fills the fourth channel with a known value, since this call writes its result back into the
    // same four-channel array.
    for (std::size_t p = 0; p < colour.size() / 4; ++p) colour[p * 4 + 3] = 0.25f;
    ASSERT_TRUE(denoiseBuffers(w, h, colour, albedo.data(), normal.data(), message));
    EXPECT_TRUE(std::regex_match(message, std::regex(R"(OIDN 6x4 denoise_ms=[0-9.e+-]+ total_ms=[0-9.e+-]+)"))) << message;
    EXPECT_EQ(colour[3], 0.25f);  // the fourth channel keeps its value

    fake.inject(FakeOidn::kExecuteError);
    // A library error answers false with the reason in the message, unlike a stall, which answers
    // true.
    EXPECT_FALSE(denoiseBuffers(w, h, colour, albedo.data(), normal.data(), message));
    EXPECT_EQ(message, "OIDN execute: out of memory");
}

TEST(OidnFinalFrame, MissingLibraryLeavesTheImageAndStartsNoPrestart) {
    if (!isChild("OidnFinalFrame.MissingLibraryLeavesTheImageAndStartsNoPrestart")) {
        auto r = inChild("OidnFinalFrame.MissingLibraryLeavesTheImageAndStartsNoPrestart", {});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return;
    }
    // A null library stands for one that is not installed. The frame must then keep its history,
    // and both prestart calls must do nothing.
    useOidnLibraryForTests(nullptr);
    LogCapture log;
    MemoryFrame frame = memoryFrame(4, 4);
    std::string message;
    EXPECT_FALSE(denoiseFinalFrame(frame.access(), message));
    EXPECT_EQ(message, "libOpenImageDenoise.so.2 is not installed next to the executable");
    EXPECT_TRUE(frame.replaced.empty());
    launchOidnPrestart();
    startOidnPrestart(4, 4, true);
    EXPECT_FALSE(log.has("OIDN PRESTART"));
    // With no stalled call and no prestart under way, the guard hands the exit code back and the
    // process ends in the usual way.
    EXPECT_EQ(oidnExitGuard(4), 4);
}

TEST(OidnFinalFrame, TimeLimitFromTheSwitchOrThePixelCount) {
    struct Case { const char* value; double expected; };
    // The default is 120 s plus 30 s for every 8.3 million pixels: 1920 x 1080 is 2,073,600
    // pixels, which adds about 7.5 s.
    const double pixelDefault = 120.0 + 1920.0 * 1080.0 * 30.0 / 8300000.0;  // about 127.5 s
    // A leading number is enough, so "2.5s" gives 2.5. Text without a number, zero, negative,
    // non-finite and huge values all fall back to the default.
    const Case cases[] = {
        {nullptr, pixelDefault}, {"0", pixelDefault}, {"abc", pixelDefault}, {"-2", pixelDefault},
        {"0.5", 0.5}, {"2.5s", 2.5}, {"inf", pixelDefault}, {"nan", pixelDefault}, {"1e300", pixelDefault},
        {"1e12", pixelDefault},  // beyond what the steady clock can add to the present
        {"0.001", 0.001}, {"12345678901234567890123456789012", pixelDefault},  // 32 characters: unset
    };
    for (const Case& c : cases) {
        if (c.value) setenv("HALCYTE_OIDN_TIMEOUT_S", c.value, 1);
        else unsetenv("HALCYTE_OIDN_TIMEOUT_S");
        // The variable changes on each pass, so this works because the limit is read anew at every
        // call.
        EXPECT_DOUBLE_EQ(oidnTimeLimitSeconds(1920 * 1080), c.expected) << (c.value ? c.value : "unset");
    }
    unsetenv("HALCYTE_OIDN_TIMEOUT_S");
}

// A step that does not come back: the stall line, the warning, every later step skipped, and
// the exit guard ends the process with the render's code.
TEST(OidnFinalFrame, StalledStepSkipsTheRestAndEndsThroughTheGuard) {
    const char* name = "OidnFinalFrame.StalledStepSkipsTheRestAndEndsThroughTheGuard";
    if (isChild(name)) {
        FakeOidn& fake = FakeOidn::get();
        useOidnLibraryForTests(fake.api);
        // A limit of one millisecond makes the hanging call count as stalled almost at once.
        setenv("HALCYTE_OIDN_TIMEOUT_S", "0.001", 1);
        fake.inject(FakeOidn::kHang);
        std::vector<float> colour = noisyImage(4, 4, 1);
        const std::vector<float> before = colour;
        std::string message;
        // A stall and a skipped step both answer true: the image goes on undenoised.
        EXPECT_TRUE(denoiseBuffers(4, 4, colour, nullptr, nullptr, message));
        // The image must be untouched after the stall, since the caller goes on to use it as it
        // is.
        EXPECT_EQ(colour, before);
        std::vector<float> out;
        EXPECT_TRUE(denoiseElementImage(4, 4, colour, {}, out, message));
        // Even a skipped step has to fill its output: 4 x 4 x 3 = 48 floats, the colour copied
        // without its fourth channel.
        EXPECT_EQ(out.size(), 48u);
        EXPECT_EQ(out[3], colour[4]);
        // The parent sees nothing but the child's output and exit code, so the messages are
        // written to the log for it to check.
        log_stream::writeLine("SKIPPED " + message);
        MemoryFrame frame = memoryFrame(4, 4);
        denoiseFinalFrame(frame.access(), message);
        log_stream::writeLine("FRAME " + message);
        // The guard ends the process here, so gtest never gets to turn failed checks into an exit
        // code. The child passes 9 if a check failed and 3 otherwise, and the parent expects 3.
        oidnExitGuard(::testing::Test::HasFailure() ? 9 : 3);
        FAIL() << "the guard returned";
    }
    auto result = inChild(name, {});
    EXPECT_EQ(result.exitCode, 3) << result.out << result.err;
    EXPECT_NE(result.out.find("OIDN WARNING OIDN skipped: an earlier OIDN call of this render stalled; the element is "
                              "saved without denoising\n"),
              std::string::npos);
    const std::string& out = result.out;
    EXPECT_NE(out.find("OIDN STEP upscale-denoise start\n"), std::string::npos) << out;
    EXPECT_NE(out.find("OIDN STALLED step=upscale-denoise seconds=0.001\n"), std::string::npos) << out;
    // The warning rounds the limit to whole seconds, so 0.001 reads as 0 s, while the stall line
    // above keeps the exact value.
    EXPECT_NE(out.find("OIDN WARNING OIDN upscale-denoise did not finish within 0 s (GPU busy or out of memory?); "
                       "the image is used without denoising\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("SKIPPED OIDN skipped: an earlier OIDN call of this render stalled\n"), std::string::npos);
    EXPECT_NE(out.find("OIDN WARNING OIDN skipped: an earlier OIDN call of this render stalled; the image is saved "
                       "without denoising\nFRAME not denoised: OIDN skipped"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("OIDN WARNING the process ends without OIDN teardown (stalled call)\n"), std::string::npos);
}

// The prestart creates the device and warms the filter set up for the frame size, so the
// frame's denoise pays no set-up; a denoise before any size closes it instead.
TEST(OidnPrestart, WarmsUpForTheFrameSize) {
    const char* name = "OidnPrestart.WarmsUpForTheFrameSize";
    if (!isChild(name)) {
        // Skipping belongs to the parent, so a child is started just when the library is there.
        if (!realOidn()) GTEST_SKIP() << "the OpenImageDenoise wheel is not installed";
        auto r = inChild(name, {});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("OIDN PRESTART start\n"), std::string::npos) << r.out;
        EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(OIDN PRESTART device ready CPU \(OIDN 2\.5\.1\) init_ms=[0-9.e+-]+\n)")))
            << r.out;
        // guides=1 is the flag passed with the size, and these times are whole milliseconds,
        // unlike the device line's.
        EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(OIDN PRESTART ready 32x16 guides=1 setup_ms=\d+ total_ms=\d+\n)")))
            << r.out;
        return;
    }
    // No library is installed by hand in this child, so the prestart finds and loads the real one
    // by itself.
    launchOidnPrestart();
    startOidnPrestart(32, 16, true);
    startOidnPrestart(64, 64, false);  // a second size is ignored
    MemoryFrame frame = memoryFrame(32, 16);
    std::string message;
    ASSERT_TRUE(denoiseFinalFrame(frame.access(), message)) << message;
    // The device and filter set came from the prestart.
    EXPECT_NE(message.find(" init_ms=0 setup_ms=0 "), std::string::npos) << message;
    EXPECT_EQ(oidnExitGuard(0), 0);  // done: the process ends normally
}

TEST(OidnPrestart, DenoiseBeforeTheSizeClosesIt) {
    const char* name = "OidnPrestart.DenoiseBeforeTheSizeClosesIt";
    if (!isChild(name)) {
        if (!realOidn()) GTEST_SKIP() << "the OpenImageDenoise wheel is not installed";
        auto r = inChild(name, {});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        // The text "OIDN PRESTART device ready" does not contain "OIDN PRESTART ready", so the two
        // checks tell the finished device from the finished warm-up.
        EXPECT_EQ(r.out.find("OIDN PRESTART ready"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("OIDN PRESTART device ready"), std::string::npos) << r.out;
        return;
    }
    launchOidnPrestart();
    MemoryFrame frame = memoryFrame(8, 8);
    std::string message;
    // No size has been given yet, so the denoise must close the waiting prestart and go on, not
    // wait for a size that may never come.
    ASSERT_TRUE(denoiseFinalFrame(frame.access(), message)) << message;
    startOidnPrestart(8, 8, true);  // too late: closed
    EXPECT_EQ(oidnExitGuard(0), 0);
}

TEST(OidnPrestart, ExitGuardEndsAProcessWhosePrestartWaits) {
    const char* name = "OidnPrestart.ExitGuardEndsAProcessWhosePrestartWaits";
    if (isChild(name)) {
        useOidnLibraryForTests(FakeOidn::get().api);
        launchOidnPrestart();
        // No size ever arrives, so the prestart is still unfinished. The guard must then end the
        // process itself with the code it was given, 5.
        oidnExitGuard(5);
        FAIL() << "the guard returned";
    }
    auto result = inChild(name, {});
    EXPECT_EQ(result.exitCode, 5) << result.out;
    EXPECT_NE(result.out.find("OIDN PRESTART start\n"), std::string::npos);
    EXPECT_NE(result.out.find("OIDN WARNING the process ends during the OIDN prestart\n"), std::string::npos);
}

TEST(OidnPrestart, SwitchOfAtMostThreeCharactersBeginningWithOne) {
    // The two flags are the answers expected for a fallback of false and of true. They differ
    // exactly where the variable counts as unset.
    struct Case { const char* value; bool whenFallbackOff; bool whenFallbackOn; };
    const Case cases[] = {
        {nullptr, false, true}, {"1", true, true}, {"1ye", true, true}, {"0", false, false}, {"", false, false},
        {"yes", false, false},
        {"1yes", false, true},  // four characters do not fit: unset
        {"0000", false, true},
    };
    for (const Case& c : cases) {
        if (c.value) setenv("HALCYTE_OIDN_PRESTART", c.value, 1);
        else unsetenv("HALCYTE_OIDN_PRESTART");
        EXPECT_EQ(oidnPrestartEnabled(false), c.whenFallbackOff) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(oidnPrestartEnabled(true), c.whenFallbackOn) << (c.value ? c.value : "(unset)");
    }
    unsetenv("HALCYTE_OIDN_PRESTART");
}

// The answer is a device mode despite the function's name: 2, the value the context tests pass for
// the CPU, or 0. Case does not matter, but the whole value must match, so "cpu " with a trailing
// space gives 0.
TEST(OidnFinalFrame, DefaultDeviceSwitch) {
    struct Case { const char* value; int mode; };
    const Case cases[] = {{nullptr, 0}, {"cpu", 2}, {"CPU", 2}, {"Cpu", 2}, {"cuda", 0}, {"cpu ", 0}};
    for (const Case& c : cases) {
        if (c.value) setenv("OIDN_DEFAULT_DEVICE", c.value, 1);
        else unsetenv("OIDN_DEFAULT_DEVICE");
        EXPECT_EQ(oidnDefaultDeviceIsCpu(), c.mode) << (c.value ? c.value : "unset");
    }
    unsetenv("OIDN_DEFAULT_DEVICE");
}
