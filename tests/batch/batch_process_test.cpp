// The batch renderer driven as a process on a small scene: the still road's lines in order,
// the stop file, adaptive sampling and its sample-density images, every refused input with
// nothing left behind, the save fallback, an interrupt, and the device-loss retry.
#include "support/live_process.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <sys/stat.h>
#include <fstream>
#include <map>
#include <sstream>

#include "image/imaging_codecs.h"

namespace fs = std::filesystem;

namespace {

test_support::ProcessOptions isolated(const std::map<std::string, std::string>& env = {}) {
    static const std::string home = test_support::freshFolder("batch-process-home");
    test_support::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(60000);
    options.setEnv = {{"HOME", home}, {"XDG_CONFIG_HOME", home + "/config"}, {"XDG_DATA_HOME", home + "/data"},
                      {"XDG_CACHE_HOME", home + "/cache"}, {"XDG_STATE_HOME", home + "/state"},
                      {"TMPDIR", home + "/tmp"}};
    for (const auto& [key, value] : env) options.setEnv[key] = value;
    options.unsetEnv = {"HALCYTE_GPU", "HALCYTE_SGPU_FAULTS", "HALCYTE_SAMPLE_PARITY", "HALCYTE_SAMPLE_PARITY_CURVE",
                        "HALCYTE_RENDER_FALLBACK_DIR", "HALCYTE_ELEMENT_PASSES"};
    return options;
}

// A cube scene and a project without a camera that renders it at 64 x 36.
struct SmallScene {
    fs::path folder;
    fs::path scene, project;
    explicit SmallScene(const std::string& name) : folder(test_support::freshFolder(name)) {
        scene_writer::writeScene(folder, scene_writer::makeCubeScene());
        scene = folder / "scene.pgr";
        project = folder / "small.pstudio";
        std::ofstream(project) << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":64,"height":36})";
    }
};

test_support::ProcessResult render(const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv = {"--render"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::runProcess(test_support::halcyteBinary(), argv, isolated(env));
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

std::vector<std::string> starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : linesOf(text))
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

// Everything in the folder except the scene files the fixture wrote.
std::vector<std::string> leftovers(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && entry.path().parent_path() == folder &&
            (name == "scene.pgr" || name.ends_with(".bin") || name.ends_with(".pstudio") || name.ends_with(".json") ||
             name == "stop" || name == "file"))
            continue;
        names.push_back(fs::relative(entry.path(), folder).string());
    }
    return names;
}

}  // namespace

TEST(BatchStillRoad, LinesInOrderAndFormat) {
    SmallScene s("batch-still-lines");
    const fs::path out = s.folder / "out.png";
    const auto r = render({s.project.string(), out.string(), "16", "--progress"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The render's first line (after the process's own) says plainly that fewer samples are
    // traced than asked.
    // (The data sweep's line comes from a thread of the process's own, at any time.)
    std::vector<std::string> all = linesOf(r.out);
    std::erase_if(all, [](const std::string& l) { return l.rfind("DATA SWEEP ", 0) == 0; });
    // A batch render opens no session log: no step line.
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const std::string& l) { return l.starts_with("STEP "); }))
        << r.out;
    const auto parity = std::find_if(all.begin(), all.end(),
                                     [](const std::string& l) { return l.starts_with("SAMPLE PARITY "); });
    ASSERT_TRUE(parity != all.end()) << r.out;
    EXPECT_EQ(*parity, "SAMPLE PARITY requested=16 traced=12 curve=1.33333,1 (traces 12 of the 16 samples asked; "
                       "HALCYTE_SAMPLE_PARITY=0 traces them all)");
    const std::vector<std::string> wanted = {
        "PREPARE VERSION stale stamped=0 stages=geometry,materials",
        "DEFAULT CAMERA framed=1 giants_skipped=0 bounds=",
        "TEXTURE MEMORY stage=loaded load_seconds=",
        "RESOLUTION 64x36 load_seconds=",
        "TEXTURE MEMORY stage=first-frame seconds_since_load=",
        "SAMPLES 12/12",
        "PROGRESS 1 samples=12 seconds=",
        "TEXTURE MEMORY stage=end process_vram_mb=",
        "SAVED " + out.string() + " elapsed_seconds=",
    };
    const std::vector<std::string> lines = linesOf(r.out);
    std::size_t at = 0;
    for (const std::string& w : wanted) {
        while (at < lines.size() && lines[at].rfind(w, 0) != 0) ++at;
        EXPECT_LT(at, lines.size()) << "missing or out of order: " << w << "\n" << r.out;
    }
    EXPECT_NE(starting(r.out, "DEFAULT CAMERA ")[0].find(" (the project names no camera)"), std::string::npos);
    EXPECT_EQ(starting(r.out, "SAMPLES ").back(), "SAMPLES 12/12");
    // Progress only moves forward (a slow sample may report part of itself on a busy machine).
    double last = 0;
    for (const std::string& line : starting(r.out, "PROGRESS ")) {
        const double share = std::stod(line.substr(9));
        EXPECT_GE(share, last) << line;
        EXPECT_LE(share, 1.0) << line;
        last = share;
    }
    EXPECT_TRUE(starting(r.out, "TIME LIMIT").empty());
    const FloatImage image = readImageWic(out);
    EXPECT_EQ(image.width, 64u);
    EXPECT_EQ(image.height, 36u);
    EXPECT_EQ(leftovers(s.folder), std::vector<std::string>{"out.png"});
}

// A scene rendered without a project is framed as a project without a camera is: the same
// framing line, and the cubes in the picture instead of the sky alone.
TEST(BatchStillRoad, ABareSceneIsFramedLikeAProjectWithoutACamera) {
    SmallScene s("batch-still-bare-scene");
    const auto bare = render({s.scene.string(), (s.folder / "bare.png").string(), "4", "--resolution", "64x36"});
    ASSERT_EQ(bare.exitCode, 0) << bare.err << bare.out;
    const auto project = render({s.project.string(), (s.folder / "project.png").string(), "4"});
    ASSERT_EQ(project.exitCode, 0) << project.err << project.out;
    const auto framing = starting(bare.out, "DEFAULT CAMERA framed=1 ");
    ASSERT_EQ(framing.size(), 1u) << bare.out;
    EXPECT_EQ(framing, starting(project.out, "DEFAULT CAMERA "));
    const FloatImage a = readImageWic(s.folder / "bare.png"), b = readImageWic(s.folder / "project.png");
    EXPECT_EQ(a.pixels, b.pixels);
    // The cubes fill the middle of the frame: it differs from the sky in the top corner.
    const std::size_t corner = 0, middle = (18 * 64 + 32) * a.channels;
    double difference = 0;
    for (std::uint32_t c = 0; c < 3; ++c) difference += std::abs(a.pixels[middle + c] - a.pixels[corner + c]);
    EXPECT_GT(difference, 0.05);
}

// The profile: its header, then one row of fourteen columns per traced frame, the submission
// split into handing the list over and the fence wait (their sum is time spent, never negative).
TEST(BatchStillRoad, TheProfileHasARowPerFrameWithTheSubmissionSplit) {
    SmallScene s("batch-still-profile");
    const fs::path profile = s.folder / "timings.csv";
    const auto r = render({s.project.string(), (s.folder / "out.png").string(), "4", "--profile", profile.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::ifstream in(profile);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "frame,samples,gpu_prepare_ms,gpu_trace_ms,gpu_filter_ms,gpu_copy_ms,cpu_record_ms,submit_wait_ms,"
                    "fence_wait_ms,present_ms,frame_ms,gpu_denoise_ms,gpu_resolve_ms,core_kernel");
    std::size_t rows = 0;
    while (std::getline(in, line)) {
        std::vector<double> v;
        std::stringstream fields(line);
        for (std::string f; std::getline(fields, f, ',');) v.push_back(std::stod(f));
        ASSERT_EQ(v.size(), 14u) << line;
        ++rows;
        EXPECT_EQ(v[0], static_cast<double>(rows)) << line;
        EXPECT_GE(v[7], 0.0) << line;
        EXPECT_GE(v[8], 0.0) << line;
        EXPECT_GT(v[7] + v[8], 0.0) << line;
        EXPECT_GE(v[9], 0.0) << line;
    }
    EXPECT_EQ(rows, 3u);  // four samples asked, three traced (sample parity)
}

TEST(BatchStillRoad, AStopFileEndsTheLoopAndTheFrameIsSaved) {
    SmallScene s("batch-still-stop");
    std::ofstream(s.folder / "stop") << "";
    const auto r = render({s.project.string(), (s.folder / "out.png").string(), "200", "--stop-file",
                           (s.folder / "stop").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(starting(r.out, "STOP AND SAVE requested").size(), 1u);
    EXPECT_EQ(starting(r.out, "SAMPLES "), std::vector<std::string>{"SAMPLES 1/150"});
    EXPECT_EQ(starting(r.out, "TIME LIMIT "), std::vector<std::string>{"TIME LIMIT samples=1"});
    EXPECT_TRUE(fs::exists(s.folder / "out.png"));
}

// A render stopped by its time limit saves what a render of that many samples saves, though
// the samples between the first and the last make no display image of their own.
TEST(BatchStillRoad, AnEarlyStopSavesWhatThatManySamplesSave) {
    SmallScene s("batch-still-early-stop");
    const std::map<std::string, std::string> allSamples = {{"HALCYTE_SAMPLE_PARITY", "0"}};
    const auto stopped =
        render({s.project.string(), (s.folder / "stopped.png").string(), "1000000", "--time-limit", "1"}, allSamples);
    ASSERT_EQ(stopped.exitCode, 0) << stopped.err;
    const auto limit = starting(stopped.out, "TIME LIMIT samples=");
    ASSERT_EQ(limit.size(), 1u) << stopped.out;
    const std::string traced = limit[0].substr(std::string("TIME LIMIT samples=").size());
    ASSERT_GE(std::stoul(traced), 3u) << limit[0];
    const auto whole = render({s.project.string(), (s.folder / "whole.png").string(), traced}, allSamples);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const FloatImage a = readImageWic(s.folder / "stopped.png"), b = readImageWic(s.folder / "whole.png");
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    EXPECT_TRUE(a.pixels == b.pixels) << traced << " samples";
}

TEST(BatchStillRoad, AdaptiveSamplingReportsAndWritesItsSampleDensity) {
    SmallScene s("batch-still-adaptive");
    const fs::path out = s.folder / "out.png";
    const auto r = render({s.scene.string(), out.string(), "24", "--resolution", "64x36", "--noise-threshold", "0.5",
                           "--sample-density"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(starting(r.out, "SAMPLE PARITY").empty());  // a noise threshold keeps every sample
    const auto adaptive = starting(r.out, "ADAPTIVE threshold=0.5 min_samples=16 tiles=8x5 ");
    ASSERT_EQ(adaptive.size(), 1u) << r.out;
    const auto saved = starting(r.out, "ELEMENT SAVED sampledensity samples=");
    ASSERT_EQ(saved.size(), 1u) << r.out;
    EXPECT_NE(saved[0].find(" " + (s.folder / "out.sampledensity.png").string()), std::string::npos);
    const std::string header = peers::tool("exrheader", {(s.folder / "out.sampledensity.exr").string()});
    EXPECT_NE(header.find("Y, 32-bit floating-point"), std::string::npos) << header;
    EXPECT_NE(header.find("zip"), std::string::npos) << header;
    EXPECT_EQ(readImageWic(s.folder / "out.sampledensity.png").width, 64u);
}

// Every input the batch refuses: the sentence on standard error, exit 1, and nothing left
// in the output folder (no image, no temporary sibling, no profile).
TEST(BatchRefusals, EveryRefusedInputLeavesNothingBehind) {
    SmallScene s("batch-refusals");
    std::ofstream(s.folder / "file") << "x";
    const std::string scene = s.scene.string(), project = s.project.string();
    const std::string out = (s.folder / "out.png").string();
    const std::string profile = (s.folder / "timings.csv").string();
    std::ofstream(s.folder / "existing.json") << "{}";
    std::ofstream(s.folder / "panorama.pstudio")
        << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","lighting":{"panoramaMode":1}})";
    std::ofstream(s.folder / "moves.json")
        << R"({"format":"PentraxInstanceTransforms","version":1,"scene":"scene.pgr","transforms":[]})";
    std::ofstream(s.folder / "frames.json") << R"({"format":"PentraxSequence","version":1,"width":8})";
    fs::create_directories(s.folder / "busy");
    std::ofstream(s.folder / "busy" / "x.png") << "x";
    // Outputs that are no files: a folder and a named pipe standing at the output's name.
    fs::create_directories(s.folder / "busy" / "folder.png");
    ASSERT_EQ(::mkfifo((s.folder / "busy" / "pipe.exr").c_str(), 0600), 0);
    fs::create_directories(s.folder / "broken");
    std::ofstream(s.folder / "broken" / "scene.pgr") << "PGR1 but not really";
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{scene, out, "16", "--transparent-shadows"}, "Experimental transparent shadows currently requires --emitter-nee"},
        {{scene, out, "16", "--emitter-nee", "--emitter-diagnostics", (s.folder / "existing.json").string()},
         "Emitter diagnostics requires --emitter-nee and a new .json output"},
        {{scene, out, "16", "--linear-output", (s.folder / "lin.png").string()},
         "Linear output requires a .pfm (raw history) or .exr (exposed) filename"},
        {{scene, out, "0"}, "Batch sample count must be 1 to 1,000,000"},
        {{scene, out, "1000001"}, "Batch sample count must be 1 to 1,000,000"},
        {{scene, out, "12abc"}, "Batch sample count must be 1 to 1,000,000"},
        {{scene, out, "300", "--emitter-nee", "--emitter-diagnostics", (s.folder / "new.json").string()},
         "Emitter diagnostic counters support up to 256 samples at 1080p"},
        {{scene, out, "700", "--orbit", "--profile", profile, "--frames", (s.folder / "caps").string(),
          "--motion-reference-samples", "2"},
         "Motion references support at most 600 poses"},
        {{scene, out, "700", "--frames", (s.folder / "caps").string()}, "Diagnostic frame capture supports up to 600 frames"},
        {{scene, out, "16", "--frames", (s.folder / "busy").string()}, "Frame capture needs a new or empty directory"},
        {{scene, out, "16", "--frames", (s.folder / "file").string()}, "Frame capture needs a new or empty directory"},
        {{scene, out, "16", "--lighting-preset", "Midnight"}, "Unknown lighting preset"},
        {{scene, out, "16", "--cloud-style", "Mackerel"}, "Unknown cloud style"},
        {{scene, out, "16", "--profile", (s.folder / "timings.txt").string()}, "Profile must use a separate CSV output file"},
        {{scene, out, "16", "--resolution", "640x360", "--performance", "1"},
         "Custom output sizes support ordinary accumulation (optionally with --oidn) only"},
        {{scene, out, "16", "--resolution", "64x36", "--region", "0,0,0.1,0.1,crop"},
         "A crop region must be at least 16 x 16 pixels"},
        {{(s.folder / "panorama.pstudio").string(), out, "16", "--region", "0,0,0.5,0.5,crop"},
         "A crop region is not available for panoramic cameras: use a full-frame region"},
        {{scene, out, "16", "--instance-transforms", (s.folder / "moves.json").string()},
         "Transform file needs 1..4096 entries"},
        {{scene, out, "16", "--sequence", (s.folder / "frames.json").string()},
         "Sequence width/height must be whole numbers from 16 to 8192"},
        {{scene, out, "16", "--sequence", (s.folder / "missing.json").string()}, "filesystem error"},
        {{scene, (s.folder / "out.webp").string(), "16", "--resolution", "64x36"},
         "Unsupported output format \".webp\": use .png, .jpg, .tif, .exr, .hdr, .pfm, .bmp or .tga"},
        {{(s.folder / "broken" / "scene.pgr").string(), out, "16"}, "scene.pgr"},
        {{project, out, "16", "--profile", profile, "--nrd"},
         "Custom output sizes support ordinary accumulation (optionally with --oidn) only"},
        {{project, (s.folder / "busy" / "folder.png").string(), "16"},
         "The output " + (s.folder / "busy" / "folder.png").string() + " is a folder, not an image file"},
        {{project, (s.folder / "busy" / "pipe.exr").string(), "16", "--save-fallback"},
         "The output " + (s.folder / "busy" / "pipe.exr").string() + " is a named pipe, not an image file"},
        {{project, out, "16", "--linear-output", (s.folder / "busy" / "pipe.exr").string()},
         "The output " + (s.folder / "busy" / "pipe.exr").string() + " is a named pipe, not an image file"},
    };
    for (const Case& c : cases) {
        const auto r = render(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.error;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.error << "\n" << r.err;
        EXPECT_TRUE(starting(r.out, "SAMPLES ").empty()) << c.error;
        std::vector<std::string> left = leftovers(s.folder);
        std::erase_if(left, [](const std::string& n) { return n.rfind("busy", 0) == 0 || n.rfind("broken", 0) == 0; });
        EXPECT_TRUE(left.empty()) << c.error << ": " << (left.empty() ? "" : left[0]);
        fs::remove_all(s.folder / "caps");
    }
}

TEST(BatchSaving, AFolderUnderARegularFileFallsBackAndSaysWhere) {
    SmallScene s("batch-fallback");
    std::ofstream(s.folder / "file") << "x";
    const fs::path fallback = s.folder / "fallback";
    const fs::path wanted = s.folder / "file" / "renders" / "out.png";
    const auto r = render({s.project.string(), wanted.string(), "4", "--save-fallback"},
                          {{"HALCYTE_RENDER_FALLBACK_DIR", fallback.string()}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto line = starting(r.out, "OUTPUT FALLBACK requested=" + wanted.string() + " saved=" +
                                          (fallback / "out.png").string() + " reason=");
    EXPECT_EQ(line.size(), 1u) << r.out;
    EXPECT_NE(r.err.find("Halcyte: the render could not be saved to " + wanted.string() + " ("), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("); it is saved to " + (fallback / "out.png").string()), std::string::npos) << r.err;
    EXPECT_EQ(starting(r.out, "SAVED ")[0].rfind("SAVED " + (fallback / "out.png").string() + " ", 0), 0u);
    EXPECT_EQ(readImageWic(fallback / "out.png").width, 64u);
}

// A full disk (a private mount of a full 64 KiB memory file system, which needs the right to
// mount) fails the render with the file's path and the plain words, and leaves no file there.
TEST(BatchSaving, AFullDiskIsNamedWithTheFileAndLeavesNothing) {
    SmallScene s("batch-full-disk");
    const fs::path disk = s.folder / "disk";
    fs::create_directories(disk);
    const std::string script = R"sh(disk=$1; shift
mount -t tmpfs -o size=64k none "$disk" || exit 77
head -c 1048576 /dev/zero > "$disk/filler" 2>/dev/null
"$@"; code=$?
echo "LEFT $(ls -A "$disk" | tr '\n' ' ')"
exit $code
)sh";
    for (const char* name : {"out.png", "out.jpg", "out.exr"}) {
        const std::vector<std::string> args = {"-m", "sh", "-c", script, "sh", disk.string(), test_support::halcyteBinary(),
                                               "--render", s.project.string(), (disk / name).string(), "2"};
        const auto r = test_support::runProcess(peers::resolve("unshare"), args, isolated());
        if (r.exitCode == 77 || r.err.rfind("unshare:", 0) == 0) GTEST_SKIP() << "no private mounts here: " << r.err;
        EXPECT_EQ(r.exitCode, 1) << name << r.out << r.err;
        EXPECT_NE(r.err.find((disk / name).string() + ": Not enough space on the disk"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("HRESULT"), std::string::npos) << r.err;
        EXPECT_EQ(starting(r.out, "LEFT "), std::vector<std::string>{"LEFT filler "}) << r.out;
    }
}

TEST(BatchSaving, RenderElementsAreSavedBesideTheImage) {
    SmallScene s("batch-elements");
    const auto r = render({s.project.string(), (s.folder / "out.png").string(), "4", "--elements", "zdepth,alpha"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(s.folder / "out.png"));
    EXPECT_TRUE(fs::is_regular_file(s.folder / "out.zdepth.exr")) << r.out;
    EXPECT_TRUE(fs::is_regular_file(s.folder / "out.alpha.png")) << r.out;
}

// An element that cannot be saved where it was asked goes to the fallback folder with an
// "ELEMENT FALLBACK" line, or, with no folder to take it, is lost alone with an "ELEMENT
// FAILED" line: the beauty and the other elements are saved and the render ends with 0.
TEST(BatchSaving, AnElementThatCannotBeSavedCostsThatElementOnly) {
    const bool canMount = test_support::runProcess(peers::resolve("unshare"), {"-m", "true"}).exitCode == 0;
    struct Case {
        std::string name;
        bool fallbackFolder;   // --save-fallback into a writable folder
        const char* reason;    // in the reason of the normals' line
    };
    const Case cases[] = {
        {"a folder in the way", true, "Is a directory"},
        {"a folder in the way, no fallback folder", false, "Is a directory"},
        {"an immutable file", true, "Operation not permitted"},
        {"a full disk", true, "Not enough space on the disk"},
    };
    for (const Case& c : cases) {
        SmallScene s("batch-element-" + std::to_string(&c - cases));
        const fs::path out = s.folder / "a.png", normals = s.folder / "a.normals.exr";
        const fs::path diffuse = s.folder / "a.diffuse.png", fallback = s.folder / "fallback";
        std::vector<std::string> args = {s.project.string(), out.string(), "4", "--resolution", "16x16",
                                         "--elements", "normals,diffuse"};
        if (c.fallbackFolder) args.push_back("--save-fallback");
        const std::map<std::string, std::string> env = {{"HALCYTE_RENDER_FALLBACK_DIR", fallback.string()}};
        test_support::ProcessResult r;
        if (c.name == "a folder in the way" || c.name == "a folder in the way, no fallback folder") {
            fs::create_directory(normals);
            r = render(args, env);
        } else if (c.name == "an immutable file") {
            std::ofstream(normals) << "kept";
            if (test_support::runProcess(peers::resolve("chattr"), {"+i", normals.string()}).exitCode != 0) {
                std::cerr << "skipped: " << c.name << " (chattr +i is refused here)\n";
                continue;
            }
            r = render(args, env);
            test_support::runProcess(peers::resolve("chattr"), {"-i", normals.string()});
            std::string kept;
            std::getline(std::ifstream(normals), kept);
            EXPECT_EQ(kept, "kept") << c.name;
        } else {
            if (!canMount) {
                std::cerr << "skipped: " << c.name << " (no mount namespace here)\n";
                continue;
            }
            // The output folder is a one-page file system of its own: the beauty fills it.
            const fs::path full = s.folder / "full";
            fs::create_directory(full);
            args[1] = (full / "a.png").string();
            std::vector<std::string> argv = {"-m", "sh", "-c", "mount -t tmpfs -o size=4k tmpfs \"$0\" && exec \"$@\"",
                                             full.string(), test_support::halcyteBinary(), "--render"};
            argv.insert(argv.end(), args.begin(), args.end());
            r = test_support::runProcess(peers::resolve("unshare"), argv, isolated(env));
            ASSERT_EQ(r.exitCode, 0) << c.name << "\n" << r.err;
            EXPECT_EQ(starting(r.out, "SAVED " + (full / "a.png").string() + " ").size(), 1u) << r.out;
            const auto moved = starting(r.out, "ELEMENT FALLBACK requested=" + (full / "a.normals.exr").string() +
                                                   " saved=" + (fallback / "a.normals.exr").string() + " reason=");
            ASSERT_EQ(moved.size(), 1u) << r.out;
            EXPECT_NE(moved[0].find(c.reason), std::string::npos) << moved[0];
            EXPECT_EQ(readImageWic(fallback / "a.diffuse.png").width, 16u) << r.out;
            EXPECT_GT(fs::file_size(fallback / "a.normals.exr"), 0u);
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << c.name << "\n" << r.err;
        EXPECT_EQ(readImageWic(out).width, 16u) << c.name;
        EXPECT_EQ(readImageWic(diffuse).width, 16u) << c.name;
        if (c.fallbackFolder) {
            const auto moved = starting(r.out, "ELEMENT FALLBACK requested=" + normals.string() +
                                                   " saved=" + (fallback / "a.normals.exr").string() + " reason=");
            ASSERT_EQ(moved.size(), 1u) << c.name << "\n" << r.out;
            EXPECT_NE(moved[0].find(c.reason), std::string::npos) << moved[0];
            EXPECT_GT(fs::file_size(fallback / "a.normals.exr"), 0u) << c.name;
        } else {
            const auto failed = starting(r.out, "ELEMENT FAILED " + normals.string() + " reason=");
            ASSERT_EQ(failed.size(), 1u) << c.name << "\n" << r.out;
            EXPECT_NE(failed[0].find(c.reason), std::string::npos) << failed[0];
        }
        EXPECT_EQ(starting(r.out, "ELEMENT SAVED diffuse ").size(), 1u) << c.name << "\n" << r.out;
    }
}

TEST(BatchSaving, ASignalEndsTheRenderWithNothingHalfWritten) {
    SmallScene s("batch-interrupt");
    test_support::LiveProcess child(
        test_support::halcyteBinary(),
        {"--render", s.project.string(), (s.folder / "out.png").string(), "1000000", "--resolution", "64x36"},
        isolated());
    ASSERT_TRUE(child.waitForLine("TEXTURE MEMORY stage=first-frame").has_value());
    EXPECT_EQ(child.finish(SIGTERM), 1);
    EXPECT_TRUE(leftovers(s.folder).empty());
}

// A lost device gets one retry of the whole run; a second loss fails it with the reason.
TEST(BatchDeviceLoss, OneRetryThenTheRunFails) {
    SmallScene s("batch-device-loss");
    const fs::path out = s.folder / "out.png";
    const auto once = render({s.project.string(), out.string(), "40"},
                             {{"HALCYTE_SGPU_FAULTS", "remove_after=25,once=1"}});
    EXPECT_EQ(once.exitCode, 0) << once.err;
    const auto retry = starting(once.out, "BATCH GPU RECOVERY retry=1 reason=DEVICE_REMOVED error=");
    EXPECT_EQ(retry.size(), 1u) << once.out;
    EXPECT_EQ(starting(once.out, "BATCH GPU RECOVERY done code=0").size(), 1u);
    EXPECT_TRUE(fs::exists(out));

    fs::remove(out);
    const auto twice = render({s.project.string(), out.string(), "40"}, {{"HALCYTE_SGPU_FAULTS", "remove_after=25"}});
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_NE(twice.err.find("GPU reset twice during this render (DEVICE_REMOVED): close other programs that use the "
                             "GPU heavily or update the graphics driver. "),
              std::string::npos)
        << twice.err;
    EXPECT_TRUE(leftovers(s.folder).empty());

    const auto served = render({s.project.string(), out.string(), "40", "--serve"},
                               {{"HALCYTE_SGPU_FAULTS", "remove_after=25,once=1"}});
    EXPECT_EQ(served.exitCode, 1);
    EXPECT_TRUE(starting(served.out, "BATCH GPU RECOVERY").empty());
}
