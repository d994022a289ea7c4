// The rate-limited progress lines and the stop file on an injected clock, and the writers of
// a frame's files: the retrying writer with its waits, the output fallback reports, the
// choice of a writable folder and the auxiliary PFM images (read back by numpy).
#include "batch/frame_helpers.h"
#include "batch/output_names.h"
#include "batch/progress_reports.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "app/process/log_stream.h"
#include "support/log_capture.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using LogCapture = test_support::LogCapture;

struct FakeClock {
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    batch::Clock clock() {
        return [this] { return now; };
    }
};

}  // namespace

TEST(SampleReports, SamplesAtMostOncePerSecondProgressFiveTimesAndTheLast) {
    FakeClock t;
    LogCapture log;
    batch::SampleReporter r({100, 0, true, 0.5, "SAMPLES"}, nullptr, t.clock());
    for (std::uint32_t n = 1; n <= 100; ++n) {
        t.now += 50ms;  // 5 s for the whole frame
        EXPECT_TRUE(r.report(n));
    }
    const auto samples = log.all("SAMPLES ");
    const auto progress = log.all("PROGRESS ");
    // Lines a second apart (every 20th sample at 50 ms), and the last.
    EXPECT_EQ(samples, (std::vector<std::string>{"SAMPLES 20/100", "SAMPLES 40/100", "SAMPLES 60/100",
                                                 "SAMPLES 80/100", "SAMPLES 100/100"}));
    EXPECT_EQ(progress.size(), 25u);  // every fourth sample (200 ms apart)
    EXPECT_EQ(progress.back(), "PROGRESS 0.5 samples=100 seconds=5");
    EXPECT_EQ(progress.front(), "PROGRESS 0.02 samples=4 seconds=0.2");
}

// A sample that takes long (a frame of 8192 x 8192 takes minutes) still shows the render
// moving: its bands report progress part way through it, under the same 200 ms limit, so
// a line comes at least with every band that ends more than 200 ms after the last line.
TEST(SampleReports, BandsReportProgressWithinALongSample) {
    FakeClock t;
    LogCapture log;
    batch::SampleReporter r({4, 0, true, 1, "SAMPLES"}, nullptr, t.clock());
    // The first sample: 16 bands of 250 ms each, then the sample's own report.
    for (int band = 1; band <= 16; ++band) {
        t.now += 250ms;
        r.inSample(0, band / 16.0);
    }
    t.now += 250ms;
    EXPECT_TRUE(r.report(1));
    const auto progress = log.all("PROGRESS ");
    ASSERT_EQ(progress.size(), 17u);
    EXPECT_EQ(progress[0], "PROGRESS 0.015625 samples=0 seconds=0.25");
    EXPECT_EQ(progress[7], "PROGRESS 0.125 samples=0 seconds=2");
    EXPECT_EQ(progress[16], "PROGRESS 0.25 samples=1 seconds=4.25");
    // Bands closer together than 200 ms are folded; nothing is said without --progress.
    t.now += 100ms;
    r.inSample(1, 0.5);
    EXPECT_EQ(log.all("PROGRESS ").size(), 17u);
    batch::SampleReporter quiet({4, 0, false, 1, "SAMPLES"}, nullptr, t.clock());
    t.now += 1s;
    quiet.inSample(0, 0.5);
    EXPECT_EQ(log.all("PROGRESS ").size(), 17u);
}

TEST(SampleReports, OneSampleGivesOneLineOfEach) {
    FakeClock t;
    LogCapture log;
    batch::SampleReporter r({1, 0, true, 1, "SAMPLES"}, nullptr, t.clock());
    EXPECT_TRUE(r.report(1));
    EXPECT_EQ(log.all("SAMPLES "), std::vector<std::string>{"SAMPLES 1/1"});
    EXPECT_EQ(log.all("PROGRESS ").size(), 1u);
}

TEST(SampleReports, TheTimeLimitStopsAndProgressCountsByTime) {
    FakeClock t;
    LogCapture log;
    batch::SampleReporter r({1000, 10, true, 1, "FRAMES"}, nullptr, t.clock());
    t.now += 5s;
    EXPECT_TRUE(r.report(100));
    EXPECT_EQ(log.all("PROGRESS ").back(), "PROGRESS 0.5 samples=100 seconds=5");
    t.now += 5s;
    EXPECT_FALSE(r.report(101));
    EXPECT_EQ(log.all("FRAMES ").back(), "FRAMES 101/1000");
    EXPECT_EQ(log.all("PROGRESS ").back(), "PROGRESS 1 samples=101 seconds=10");
}

TEST(SampleReports, TheStopFileIsPolledEvery100MsAndReportedOnce) {
    const fs::path folder = test_support::freshFolder("stop-file");
    const fs::path stop = folder / "stop";
    FakeClock t;
    LogCapture log;
    batch::StopFileWatch watch(stop);
    batch::SampleReporter r({50, 0, false, 1, "SAMPLES"}, &watch, t.clock());
    EXPECT_TRUE(r.report(1));
    std::ofstream(stop) << "";
    t.now += 50ms;
    EXPECT_TRUE(r.report(2));  // tested 50 ms ago: not again yet
    t.now += 51ms;
    EXPECT_FALSE(r.report(3));
    t.now += 500ms;
    EXPECT_FALSE(r.report(4));
    EXPECT_EQ(log.all("STOP AND SAVE").size(), 1u);
    EXPECT_EQ(log.all("SAMPLES ").back(), "SAMPLES 4/50");
    EXPECT_TRUE(fs::exists(stop));
}

TEST(SampleReports, ElementNamesAreAsciiAndElementProgressFillsTheRest) {
    FakeClock t;
    LogCapture log;
    batch::SampleReporter r({10, 0, true, 0.5, "SAMPLES"}, nullptr, t.clock());
    t.now += 300ms;
    r.elementProgress(0.5, "d\xC3\xA9p\xE2\x82\xAC\n", 4);
    EXPECT_EQ(log.all("PROGRESS ").back(), "PROGRESS 0.75 element=d?p?\\n samples=4");
    EXPECT_EQ(batch::asciiName("caf\xC3\xA9"), "caf?");
}

TEST(FrameWriter, RetriesThreeTimesWithGrowingWaitsThenGivesUp) {
    const fs::path folder = test_support::freshFolder("frame-retry");
    std::vector<std::chrono::milliseconds> waits;
    LogCapture log;
    int calls = 0;
    batch::writeFrameWithRetry(
        folder / "sub" / "a.png",
        [&](const fs::path& p) {
            if (++calls < 3) throw std::runtime_error("disk busy");
            std::ofstream(p) << "ok";
        },
        [&](std::chrono::milliseconds w) { waits.push_back(w); });
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{400ms, 800ms}));
    const auto retries = log.all("FRAME WRITE RETRY ");
    ASSERT_EQ(retries.size(), 2u);
    EXPECT_EQ(retries[0], "FRAME WRITE RETRY 1 " + (folder / "sub" / "a.png").string() + " reason=disk busy");
    EXPECT_TRUE(fs::exists(folder / "sub" / "a.png"));
    waits.clear();
    EXPECT_THROW(batch::writeFrameWithRetry(
                     folder / "b.png", [](const fs::path&) { throw std::runtime_error("never"); },
                     [&](std::chrono::milliseconds w) { waits.push_back(w); }),
                 std::runtime_error);
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{400ms, 800ms, 1200ms}));
    // A full disk at the last attempt is said with the file's path.
    try {
        batch::writeFrameWithRetry(
            folder / "c.exr",
            [](const fs::path&) { throw std::system_error(ENOSPC, std::generic_category(), "EXR write failed"); },
            [](std::chrono::milliseconds) {});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Not enough space on the disk to save " + (folder / "c.exr").string());
    }
    EXPECT_EQ(log.all("FRAME WRITE RETRY 1 " + (folder / "c.exr").string() + " reason=Not enough space on the disk").size(),
              1u);
}

// A path that holds a line feed cannot start a line of its own in any tagged answer.
TEST(FrameWriter, PathsInTaggedLinesCannotForgeALine) {
    const fs::path folder = test_support::freshFolder("frame-forge");
    LogCapture log;
    const fs::path forged = folder / "x\nFRAME SAVED fake.png";
    try {
        batch::writeFrameWithRetry(forged, [](const fs::path&) { throw std::runtime_error("no\nFRAME SAVED y"); },
                                   [](std::chrono::milliseconds) {});
    } catch (const std::exception&) {
    }
    batch::reportOutputFallback(forged, folder / "y\nSAVED z", "why\nnot");
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_EQ(line.rfind("FRAME SAVED", 0), std::string::npos) << line;
    }
    EXPECT_EQ(log.all("OUTPUT FALLBACK requested=").size(), 1u);
}

TEST(WritableOutput, TheWantedFolderElseTheFirstFallbackThatWorks) {
    const fs::path folder = test_support::freshFolder("writable-output");
    std::ofstream(folder / "file") << "x";
    const batch::WritableOutput direct = batch::chooseWritableOutput(folder / "out" / "a.png", {});
    EXPECT_FALSE(direct.usedFallback);
    EXPECT_EQ(direct.path, folder / "out" / "a.png");
    const batch::WritableOutput moved =
        batch::chooseWritableOutput(folder / "file" / "sub" / "a.png", {folder / "file" / "also", folder / "spare"});
    EXPECT_TRUE(moved.usedFallback);
    EXPECT_EQ(moved.path, folder / "spare" / "a.png");
    EXPECT_NE(moved.reason.find("is a file, not a folder"), std::string::npos) << moved.reason;
    try {
        batch::chooseWritableOutput(folder / "file" / "sub" / "a.png", {});
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("No folder can be written. " + (folder / "file" / "sub").string(), 0), 0u)
            << e.what();
    }
}

TEST(AuxiliaryPfm, BottomRowFirstAndReadByNumpy) {
    const fs::path folder = test_support::freshFolder("aux-pfm");
    std::vector<float> pixels;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) pixels.insert(pixels.end(), {float(x), float(y), 0.5f, 9.0f});
    batch::writeAuxiliaryPfm(folder / "a.albedo.pfm", pixels, 2, 3);
    const std::string script =
        "import numpy, sys\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "header, rest = data.split(b'\\n', 3)[:3], data.split(b'\\n', 3)[3]\n"
        "assert header[0] == b'PF' and header[1] == b'2 3' and header[2] == b'-1.0', header\n"
        "image = numpy.frombuffer(rest, '<f4').reshape(3, 2, 3)[::-1]\n"
        "assert image[0, 1].tolist() == [1.0, 0.0, 0.5], image\n"
        "assert image[2, 0].tolist() == [0.0, 2.0, 0.5], image\n"
        "print('ok')\n";
    EXPECT_EQ(peers::python(script, {(folder / "a.albedo.pfm").string()}), "ok\n");
    // Nothing of the pending output stays beside the file.
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder)) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}
