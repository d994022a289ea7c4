// The HDRI conversion with fake converters: a fake installation whose prepare_environment.py
// does what the source file it is given says, so each case is one small file.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/os/child_process.h"
#include "platform/os/helper_script.h"
#include "platform/os/text_hash.h"
#include "tests/support/log_capture.h"
#include "ui/lighting/environment_host.h"
#include "ui/lighting/environment_preparation.h"
#include "ui/lighting/hdri_settings.h"

namespace {

namespace fs = std::filesystem;
using namespace environment_tab;

// The fake: the first word of the source file picks what it does.
const char* const kFakeConverter = R"(import os, sys, time
src, out = sys.argv[1], sys.argv[sys.argv.index("--output") + 1]
words = open(src).read().split()
def files():
    for name in ("environment.bin", "environment-alias.bin"):
        open(os.path.join(out, name), "wb").write(b"x")
mode = words[0]
if mode == "ok":
    files(); sys.exit(0)
if mode == "two":
    print("first line"); print("second line"); sys.exit(2)
if mode == "silent":
    sys.exit(3)
if mode == "flood":
    sys.stdout.write("".join(chr(97 + i % 26) for i in range(102400))); sys.stdout.flush(); sys.exit(1)
if mode == "late":
    while not os.path.exists(words[1]): time.sleep(0.01)
    print("first line"); print("last words"); sys.stdout.flush(); sys.exit(2)
if mode == "broken":
    files(); print("half written"); sys.exit(2)
if mode == "hang":
    files(); print("working", flush=True); time.sleep(600)
)";

// Rebuilds what the flood case prints and keeps the last 65536 of its 102400 characters, the most
// the status is expected to show. The cut falls at index 36864, which is 22 modulo 26, so the
// expected text starts with w.
std::string floodTail() {
    std::string all;
    for (int i = 0; i < 102400; ++i) all += static_cast<char>('a' + i % 26);
    return all.substr(all.size() - 65536);
}

// Makes a small installation in a temporary folder: a link to the system's Python, the fake script
// and an images folder. The conversions are therefore real child processes. A test loads a source
// file and then polls by hand, since no timer runs here.
class EnvironmentPreparationTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("hdri-prep-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "runtime/python");
        fs::create_directories(root_ / "app/kel4096");
        fs::create_directories(root_ / "images");
        // The link stands where the installation keeps its own interpreter, so the fake script
        // runs under whichever python3 the path finds.
        fs::create_symlink(os_process::searchAbsolutePath("python3"), root_ / "runtime/python/python3");
        std::ofstream(root_ / "app/kel4096/prepare_environment.py") << kFakeConverter;
        ::setenv("HALCYTE_CACHE_DIR", (root_ / "cache").c_str(), 1);
        setEnvironmentInstallRoot(root_);
        environmentHost() = EnvironmentHost{};
        environmentHost().setStatus = [this](const std::string& text) { status_ = text; };
        hdriSettings() = HdriSettings{};
        // Takes and drops a folder that an earlier test may have left waiting, which would
        // otherwise look like a result of this one.
        takePendingEnvironmentFolder();
    }
    void TearDown() override {
        // The hook goes first because it may refer to locals of a test that has ended. The
        // conversion is cancelled before the folder is removed, so that no child is still writing
        // into it.
        setAfterPollReadHook(nullptr);
        cancelEnvironmentPreparation();
        environmentHost() = EnvironmentHost{};
        setEnvironmentInstallRoot({});
        ::unsetenv("HALCYTE_CACHE_DIR");
        fs::remove_all(root_);
    }

    std::string source(const std::string& name, const std::string& words) {
        const fs::path p = root_ / "images" / name;
        // The stream is a temporary and closes at the end of this statement, so the words are on
        // disk before the path is handed out.
        std::ofstream(p) << words;
        return p.string();
    }
    // Polls as the timer would until the conversion has ended.
    void finish() {
        // The deadline turns a converter that does not end into a failure after 60 seconds instead
        // of a hang. The assertion below leaves only this helper, and the calling test goes on
        // with its own checks.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (environmentPreparationRunning() && std::chrono::steady_clock::now() < deadline) {
            pollEnvironmentPreparation();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(environmentPreparationRunning());
    }

    fs::path root_;
    std::string status_;
};

TEST_F(EnvironmentPreparationTest, CacheFolderIsTheFnvHashOfTheKeyAsPythonWorksItOut) {
    // The key is the path and a number joined by a bar. Clamping adds a part, and so does a fixed
    // colour space, but the automatic one adds nothing.
    EXPECT_EQ(environmentCacheKey("/a/Sky.hdr", 133, false, HdriColorSpace::automatic), "/a/Sky.hdr|133");
    // The smallest 64-bit value is written as a subtraction because its positive counterpart does
    // not fit in a long long literal.
    EXPECT_EQ(environmentCacheKey("/a/Sky.hdr", -9223372036854775807LL - 1, true, HdriColorSpace::srgb),
              "/a/Sky.hdr|-9223372036854775808|clamp|srgb");
    EXPECT_EQ(environmentCacheKey("/a/Sky.hdr", 7, false, HdriColorSpace::raw), "/a/Sky.hdr|7|raw");
    // The path mixes two-byte UTF-8 letters with a character that needs a surrogate pair in
    // UTF-16, so hashing the UTF-8 bytes, or mishandling the pair, would give another result.
    const std::string key = "/d\xC3\xA9j\xC3\xA0/\xF0\x9F\x8C\x85 sky.hdr|133|clamp";
    // Python's integers do not overflow, so the script takes each product modulo 2**64 to match
    // 64-bit arithmetic. The single quotes keep the shell from reading the bars in the key as
    // pipes.
    const std::string command = "python3 -c \"import sys;h=0xcbf29ce484222325\nfor b in sys.argv[1].encode('utf-16-le'):"
                                " h=((h^b)*0x100000001b3)%2**64\nprint('%016x'%h)\" '" + key + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    ::pclose(pipe);
    char ours[32];
    // The line break belongs to the expected text because fgets keeps the one that Python printed.
    std::snprintf(ours, sizeof ours, "%016llx\n", static_cast<unsigned long long>(os_text::fnv1aUtf16(key)));
    EXPECT_EQ(std::string(line), ours);
    const fs::path folder = environmentCacheFolder(source("sky.hdr", "ok"), false, HdriColorSpace::automatic);
    EXPECT_EQ(folder.parent_path().filename(), "environments");
    EXPECT_EQ(folder.filename().string().rfind("env-", 0), 0u);
    // Four characters of prefix and sixteen hex digits make 20.
    EXPECT_EQ(folder.filename().string().size(), 20u);
}

TEST_F(EnvironmentPreparationTest, FailingConvertersReportTheirLastLine) {
    struct Case {
        const char* words;
        std::string shown;
    };
    // One case for each way to find a message: the last of several lines, a fixed text when
    // nothing was printed, and the kept tail when the output has no line break at all.
    const Case cases[] = {{"two", "second line"}, {"silent", "prepare_environment.py failed"}, {"flood", floodTail()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        test_support::LogCapture log;
        // Each case has its own file name and with it its own cache folder, so no case can meet
        // the outcome of another.
        loadEnvironmentFile(source(std::string(c.words) + ".hdr", c.words));
        ASSERT_TRUE(environmentPreparationRunning()) << status_;
        finish();
        EXPECT_EQ(status_, "Environment could not be loaded: " + c.shown);
        EXPECT_FALSE(takePendingEnvironmentFolder());
        EXPECT_EQ(log.count("HDRI PREPARE FAILED "), 1u);
    }
}

TEST_F(EnvironmentPreparationTest, LastLineWrittenJustBeforeTheEndIsRead) {
    const fs::path go = root_ / "go";
    loadEnvironmentFile(source("late.hdr", "late " + go.string()));
    ASSERT_TRUE(environmentPreparationRunning());
    // Asked for now, because the poll below ends the conversion and the hook needs the id while
    // that poll is running.
    const int pid = environmentPreparationProcess();
    // The child writes and ends after the pipe was read and before the end is asked for.
    setAfterPollReadHook([&] {
        setAfterPollReadHook(nullptr);
        // Creating this file releases the converter, which waits for it before it prints. Once
        // awaitEnd returns, both lines are in the pipe and the process is over.
        std::ofstream(go) << "";
        ASSERT_TRUE(os_process::awaitEnd(pid));
    });
    // A single poll has to notice the end and also read the pipe once more. If it reported only
    // what it read before the hook ran, the last words would be missing.
    pollEnvironmentPreparation();
    EXPECT_FALSE(environmentPreparationRunning());
    EXPECT_EQ(status_, "Environment could not be loaded: last words");
}

TEST_F(EnvironmentPreparationTest, FailedOrCancelledConversionLeavesNoFilesSoTheNextLoadConvertsAgain) {
    const std::string broken = source("broken.hdr", "broken");
    const fs::path folder = environmentCacheFolder(broken, false, HdriColorSpace::automatic);
    loadEnvironmentFile(broken);
    // The fake writes both result files and then exits with 2. They have to be deleted, because
    // files in that folder are what a later load takes for a finished conversion.
    finish();
    EXPECT_FALSE(fs::exists(folder / "environment.bin"));
    EXPECT_FALSE(fs::exists(folder / "environment-alias.bin"));
    loadEnvironmentFile(broken);
    EXPECT_TRUE(environmentPreparationRunning()) << "a failed conversion's files were taken for a cached result";
    EXPECT_FALSE(takePendingEnvironmentFolder());
    finish();

    const std::string hang = source("hang.hdr", "hang");
    const fs::path hangFolder = environmentCacheFolder(hang, false, HdriColorSpace::automatic);
    loadEnvironmentFile(hang);
    const int pid = environmentPreparationProcess();
    // An id of zero or below would make the kill call further down address a whole group of
    // processes instead of this one.
    ASSERT_GT(pid, 0);
    // Cancelled once the fake has written its files and said so.
    while (!fs::exists(hangFolder / "environment-alias.bin")) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancelEnvironmentPreparation();
    EXPECT_FALSE(environmentPreparationRunning());
    // Signal 0 sends nothing and only asks whether the process exists. An ended child that nobody
    // has waited for still exists in that sense, so this also shows that the cancel collected it.
    EXPECT_NE(::kill(pid, 0), 0) << "the converter still runs";
    EXPECT_FALSE(fs::exists(hangFolder / "environment.bin"));
    EXPECT_FALSE(fs::exists(hangFolder / "environment-alias.bin"));
}

TEST_F(EnvironmentPreparationTest, PreparedFolderIsReusedUntilClampOrColourSpaceChanges) {
    test_support::LogCapture log;
    const std::string sky = source("sky.hdr", "ok");
    loadEnvironmentFile(sky);
    ASSERT_TRUE(environmentPreparationRunning());
    // A second load during a conversion is refused with a status text and starts nothing, which
    // the single START line below confirms.
    loadEnvironmentFile(sky);
    EXPECT_EQ(status_, "An environment is being prepared; wait for it to finish.");
    finish();
    const fs::path first = environmentCacheFolder(sky, false, HdriColorSpace::automatic);
    EXPECT_EQ(takePendingEnvironmentFolder(), first);
    EXPECT_EQ(log.count("HDRI PREPARE OK "), 1u);
    EXPECT_EQ(log.count("HDRI PREPARE START "), 1u);

    // The finished folder is found at once: no process starts and the folder is ready to take
    // without any poll.
    loadEnvironmentFile(sky);
    EXPECT_FALSE(environmentPreparationRunning());
    EXPECT_EQ(takePendingEnvironmentFolder(), first);

    // Clamping adds a part to the key, so the same picture hashes to another folder and has to be
    // converted again.
    hdriSettings().clamp = true;
    loadEnvironmentFile(sky);
    EXPECT_TRUE(environmentPreparationRunning());
    finish();
    const std::optional<fs::path> clamped = takePendingEnvironmentFolder();
    ASSERT_TRUE(clamped);
    EXPECT_NE(*clamped, first);

    loadEnvironmentFile((root_ / "images/missing.hdr").string());
    EXPECT_EQ(status_, "Environment file not found: " + (root_ / "images/missing.hdr").string());
    // The images folder has no converter in it. The colour space changes as well, because with the
    // old one the cached clamped result would be used and the converter would not be looked for.
    setEnvironmentInstallRoot(root_ / "images");
    hdriSettings().colorSpace = HdriColorSpace::raw;
    loadEnvironmentFile(sky);
    EXPECT_EQ(status_,
              "The environment could not be loaded: Halcyte's image converter is missing or did not start. Reinstall Halcyte.");
}

}  // namespace
