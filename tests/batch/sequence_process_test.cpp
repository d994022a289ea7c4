// The sequence road driven as a process on a small scene, with sequence files written by
// Python: the SEQUENCE lines, frame names, resume skips, videos read back by ffprobe, frames
// removed only when this run wrote them, the codec words, and every message of a sequence
// file with what it leaves on disk.
#include "support/live_process.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

// Each test builds one of these for its own folder, holding the scene and a version 2 project of
// 64 by 36. That size comes back in the expected size=64x36 of the START line, and the PNGs made
// by hand for the resume test must match it.
struct SequenceScene {
    fs::path folder, project;
    explicit SequenceScene(const std::string& name) : folder(test_support::freshFolder(name)) {
        scene_writer::writeScene(folder, scene_writer::makeCubeScene());
        project = folder / "small.pstudio";
        // The unnamed stream closes at the end of this statement, so the project is complete on
        // disk before a renderer process opens it.
        std::ofstream(project) << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":64,"height":36})";
    }
    // The sequence file, written by Python's json module from the given JSON text.
    fs::path sequence(const std::string& json, const std::string& name = "frames.json") const {
        // The default name is reused on purpose: a second call in a loop overwrites the previous
        // case's file. A test that needs two sequence files at once must pass two names, and they
        // should end in .json so that produced() leaves them out.
        const fs::path path = folder / name;
        // The test's JSON is laid over the format and version header with update(), so a case
        // gives only the keys it cares about and could even replace the header's own.
        peers::python("import json, sys\nseq = {'format': 'PentraxSequence', 'version': 1}\n"
                      "seq.update(json.loads(sys.argv[2]))\n"
                      "open(sys.argv[1], 'w', encoding='utf-8').write(json.dumps(seq))\n",
                      {path.string(), json});
        return path;
    }
};

// Runs one --render process to its end and hands back its exit code and both output streams. The
// args follow --render as they are, so a test without --sequence gets a plain single image render.
test_support::ProcessResult renderSequence(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    // Created on the first call and shared by all later ones in this test process, so the user
    // folders carry over from one run to the next.
    static const std::string home = test_support::freshFolder("sequence-process-home");
    test_support::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(60000);
    test_support::isolateUserFolders(options, home);
    // Copied in after isolateUserFolders, so an entry of the test replaces one of the same name
    // set there.
    for (auto& [k, v] : env) options.setEnv[k] = v;
    // Keeps the developer's own settings from changing the results. Two of these names,
    // HALCYTE_SGPU_FAULTS and HALCYTE_FFMPEG, are also passed through env by tests below, which
    // count on a set value winning over its entry in this list.
    options.unsetEnv = {"HALCYTE_GPU", "HALCYTE_SGPU_FAULTS", "HALCYTE_SAMPLE_PARITY", "HALCYTE_FFMPEG",
                        "K4PENTRAX_FFMPEG", "HALCYTE_RENDER_FALLBACK_DIR"};
    std::vector<std::string> argv = {"--render"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::runProcess(test_support::halcyteBinary(), argv, options);
}

// Files and folders under the folder, except the scene, the project and the sequence files.
std::vector<std::string> produced(const fs::path& folder) {
    // Folders are listed as entries of their own, so an empty frames folder left behind fails a
    // comparison just as a stray file does.
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const std::string rel = fs::relative(e.path(), folder).string();
        // The endings are matched at any depth, while rfind with position 0 can only match at the
        // start, which drops the "keep" folder and all that lies in it. Files there need their own
        // fs::exists checks.
        if (rel == "scene.pgr" || rel.ends_with(".bin") || rel.ends_with(".pstudio") || rel.ends_with(".json") ||
            rel.rfind("keep", 0) == 0)
            continue;
        names.push_back(rel);
    }
    // Directory iteration has no fixed order, so the list is sorted for comparing. The order is by
    // bytes: "clip.mp4" comes before "clip_frames" because '.' sorts before '_'.
    std::sort(names.begin(), names.end());
    return names;
}

// Describes the first stream only. With -count_frames ffprobe reads the whole stream and reports
// nb_read_frames, which counts real frames instead of trusting the container; it arrives as a
// string, so tests compare it with "3" and not 3.
nlohmann::json probe(const fs::path& file) {
    const std::string out = peers::tool("ffprobe", {"-v", "error", "-count_frames", "-show_streams", "-of", "json",
                                                    file.string()});
    // Parsing starts at the first brace, so text printed before the JSON does no harm. With no
    // brace at all, substr throws and the test fails there.
    return nlohmann::json::parse(out.substr(out.find('{')))["streams"][0];
}

}  // namespace

TEST(SequenceRoad, FramesBecomeAnH264VideoAndTheFramesGo) {
    SequenceScene s("sequence-video");
    // A frame without a number takes its place in the list, and a given number does not shift the
    // ones after it: the three files are 0000, 0007 and 0002. The last frame's samples of 1 goes
    // before the file's 2.
    const fs::path seq = s.sequence(R"({"samples": 2, "fps": 29.97, "frames": [{}, {"frame": 7}, {"samples": 1}]})");
    const fs::path out = s.folder / "clip.mp4";
    const auto r = renderSequence({s.project.string(), out.string(), "4", "--sequence", seq.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(test_support::linesStarting(r.out, "SEQUENCE START"),
              std::vector<std::string>{"SEQUENCE START frames=3 fps=29.97 size=64x36 video=" + out.string()});
    const auto frames = test_support::linesStarting(r.out, "SEQUENCE FRAME ");
    ASSERT_EQ(frames.size(), 3u) << r.out;
    const fs::path folder = s.folder / "clip_frames";
    // Only the start of the line is compared, because it ends in a measured time that differs from
    // run to run.
    EXPECT_EQ(frames[0].rfind("SEQUENCE FRAME 1/3 " + (folder / "clip_0000.png").string() + " samples=", 0), 0u);
    EXPECT_EQ(frames[1].rfind("SEQUENCE FRAME 2/3 " + (folder / "clip_0007.png").string() + " samples=", 0), 0u);
    EXPECT_EQ(frames[2].rfind("SEQUENCE FRAME 3/3 " + (folder / "clip_0002.png").string() + " samples=1 seconds=", 0),
              0u);
    EXPECT_EQ(test_support::linesStarting(r.out, "SEQUENCE DONE frames=3 elapsed_seconds=").size(), 1u);
    EXPECT_EQ(test_support::linesStarting(r.out, "VIDEO ENCODE "), std::vector<std::string>{"VIDEO ENCODE 3/3"});
    const auto saved = test_support::linesStarting(r.out, "VIDEO SAVED ");
    ASSERT_EQ(saved.size(), 1u);
    // The codec and bitrate are pinned although the sequence file names neither, so a change of
    // these defaults shows up here.
    EXPECT_EQ(saved[0].rfind("VIDEO SAVED " + out.string() + " frames=3 fps=29.97 codec=h264 bitrate=500000 seconds=", 0),
              0u);
    const nlohmann::json v = probe(out);
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["nb_read_frames"], "3");
    // 29.97 must end up as the exact broadcast fraction, 30000/1001 = 29.97003, and not as
    // 2997/100.
    EXPECT_EQ(v["r_frame_rate"], "30000/1001");
    // Neither the three PNGs nor the clip_frames folder may remain.
    EXPECT_EQ(produced(s.folder), std::vector<std::string>{"clip.mp4"});
}

// The frames of an animation job of the studio: its "<name>_frames" folder beside the video
// goes with them once the video is written.
TEST(SequenceRoad, TheStudiosFramesFolderGoesWithItsFrames) {
    SequenceScene s("sequence-studio-frames");
    // The frame pattern and the video are both named in the file, relative to its folder, and the
    // video is the same path as the batch output, so one walk.mp4 is expected and not two.
    const fs::path seq = s.sequence(R"({"output": "walk_frames/walk_####.png",
                                       "video": {"output": "walk.mp4", "quality": "low", "keepFrames": false},
                                       "samples": 1, "frames": [{}, {}]})");
    const auto r = renderSequence({s.project.string(), (s.folder / "walk.mp4").string(), "4", "--sequence", seq.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(probe(s.folder / "walk.mp4")["nb_read_frames"], "2");
    // An empty walk_frames would still be listed by produced(), so this also proves the folder
    // itself was removed.
    EXPECT_EQ(produced(s.folder), std::vector<std::string>{"walk.mp4"});
}

TEST(SequenceRoad, ResumeSkipsExistingFramesAndKeepsThoseItDidNotWrite) {
    // Frames 0 and 1 exist outside the sequence's own frames folder: they are skipped, go into
    // the video, and stay; frame 2 is rendered for the video and then removed.
    SequenceScene s("sequence-resume");
    // The name matters: produced() passes over anything that starts with "keep", which is why the
    // three shots are checked one by one at the end.
    fs::create_directories(s.folder / "keep");
    peers::python("import sys\nfrom PIL import Image\n"
                  "for i in (0, 1): Image.new('RGB', (64, 36), (200, 10, 10)).save(sys.argv[1] + '/shot_%02d.png' % i)\n",
                  {(s.folder / "keep").string()});
    const fs::path seq =
        s.sequence(R"({"output": "keep/shot_##.png", "video": {"output": "movie.mp4", "quality": "low"},
                       "resume": true, "samples": 1, "frames": [{}, {}, {}]})");
    // The output named in the sequence file goes before the batch output: unused.png is never
    // written, as the last check of this test shows.
    const auto r = renderSequence({s.project.string(), (s.folder / "unused.png").string(), "4", "--sequence", seq.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    const auto frames = test_support::linesStarting(r.out, "SEQUENCE FRAME ");
    ASSERT_EQ(frames.size(), 3u);
    // A skipped frame has no time in its line, so the whole line can be compared.
    EXPECT_EQ(frames[0], "SEQUENCE FRAME 1/3 " + (s.folder / "keep/shot_00.png").string() + " skipped");
    EXPECT_EQ(frames[1], "SEQUENCE FRAME 2/3 " + (s.folder / "keep/shot_01.png").string() + " skipped");
    EXPECT_EQ(frames[2].rfind("SEQUENCE FRAME 3/3 " + (s.folder / "keep/shot_02.png").string() + " samples=1", 0), 0u);
    // Three frames in the movie, though only one was rendered, show that the skipped images were
    // encoded too.
    EXPECT_EQ(probe(s.folder / "movie.mp4")["nb_read_frames"], "3");
    EXPECT_TRUE(fs::exists(s.folder / "keep/shot_00.png"));
    EXPECT_TRUE(fs::exists(s.folder / "keep/shot_01.png"));
    // The only one of the three that this run wrote, hence the only one it may delete.
    EXPECT_FALSE(fs::exists(s.folder / "keep/shot_02.png"));
    EXPECT_EQ(produced(s.folder), std::vector<std::string>{"movie.mp4"});
}

// The cases share one scene folder and one sequence file name, so each must clean up before the
// next starts.
TEST(SequenceRoad, CodecWordsThatKeepTheFrames) {
    SequenceScene s("sequence-codecs");
    struct Case {
        const char* options;
        std::vector<std::string> lines;  // expected lines starting with "VIDEO"
        std::vector<std::string> files;
    };
    // ProRes goes into a .mov, so the message names clip.mov although the batch output given is
    // clip.mp4.
    const std::string mov = (s.folder / "clip.mov").string();
    const std::string frames = (s.folder / "clip_frames").string();
    const std::vector<Case> cases = {
        {"video=none", {"VIDEO none: image sequence only"},
         {"clip_frames", "clip_frames/clip_0000.png", "clip_frames/clip_0001.png"}},
        {"video=prores4444",
         {"VIDEO FALLBACK ProRes needs ffmpeg with a ProRes encoder (set HALCYTE_FFMPEG or install ffmpeg): the image "
          "sequence is kept instead of " + mov,
          "VIDEO FALLBACK frames kept: " + frames},
         {"clip_frames", "clip_frames/clip_0000.png", "clip_frames/clip_0001.png"}},
        {"", {}, {"clip.mp4", "clip_frames", "clip_frames/clip_0000.png", "clip_frames/clip_0001.png"}},
    };
    for (const Case& c : cases) {
        // keepFrames with no video output: the batch output is the video, frames beside it stay.
        const std::string video = std::string(c.options).empty() ? R"(, "video": {"keepFrames": true})" : "";
        // The text is put together by hand; for the first case it reads {"samples": 1, "frames":
        // [{}, {}], "outputOptions": "video=none"}, with the optional video object placed before
        // the last brace.
        const fs::path seq = s.sequence(std::string(R"({"samples": 1, "frames": [{}, {}], "outputOptions": ")") +
                                        c.options + "\"" + video + "}");
        // No ffmpeg anywhere: PATH names only a folder without it.
        const auto r = renderSequence({s.project.string(), (s.folder / "clip.mp4").string(), "2", "--sequence", seq.string()},
                              {{"PATH", s.folder.string()}});
        ASSERT_EQ(r.exitCode, 0) << c.options << r.err;
        std::vector<std::string> lines = test_support::linesStarting(r.out, "VIDEO ");
        // Progress and saved lines are dropped, the latter because they carry times, so only the
        // lines on the choice of codec are compared. The first prefix has no space at its end and
        // so also takes out "VIDEO ENCODER" lines.
        std::erase_if(lines, [](const std::string& l) { return l.rfind("VIDEO ENCODE", 0) == 0 || l.rfind("VIDEO SAVED", 0) == 0; });
        EXPECT_EQ(lines, c.lines) << c.options;
        EXPECT_EQ(produced(s.folder), c.files) << c.options;
        // Leftovers would be counted as the next case's output. Neither call fails when there is
        // nothing to remove, as with clip.mp4 after a case that makes no video.
        fs::remove_all(s.folder / "clip_frames");
        fs::remove(s.folder / "clip.mp4");
    }
}

// The bad fps belongs to the whole file and is found before rendering starts. The other faults sit
// in the second frame and are found only when the run gets there, so the first frame is already
// saved and stays.
TEST(SequenceRoad, MessagesBeforeTheFirstFrameLeaveNothingAndFrameMessagesKeepEarlierFrames) {
    SequenceScene s("sequence-messages");
    const std::string out = (s.folder / "clip.mp4").string();
    struct Case {
        std::string json;
        std::string output;  // the batch output
        std::string error;
        // Used only as zero or not zero: the expected list below is written out for exactly one
        // kept frame, so a case that keeps two needs that list changed as well.
        std::size_t framesKept;  // frames left in clip_frames
    };
    const std::vector<Case> cases = {
        {R"({"fps": 0, "frames": [{}]})", out, "Sequence fps must be 1..240", 0},
        {R"({"frames": [{}, {"frame": 1.5}]})", out, "Invalid sequence frame number", 1},
        {R"({"frames": [{}, {"samples": 0}]})", out, "Invalid sequence samples", 1},
        {R"({"frames": [{}, {"output": "frame.mp4"}]})", out, "Sequence frame images cannot be .mp4 files", 1},
        {R"({"viewStates": [{}], "frames": [{}, {"viewState": 1}]})", out, "Invalid sequence frame viewState", 1},
        {R"({"viewStates": [{}], "frames": [{}, {"viewStateFrom": 0, "viewStateMix": 2}]})", out,
         "Invalid sequence frame viewStateMix / viewStateFrom", 1},
        {R"({"frames": [{}, {"hostFrame": "host.k4df"}]})", out, "Host frame file not found: ", 1},
        {R"({"frames": [{}, {"motion": {"open": 0, "close": 1, "keys": [{"t": 1}, {"t": 0}]}}]})", out,
         "Motion blur keys must be sorted by time", 1},
    };
    for (const Case& c : cases) {
        // Puts "samples": 1 right after the opening brace to keep the first frame quick: {"fps":
        // 0, ...} becomes {"samples": 1, "fps": 0, ...}. Each case must therefore start with a
        // brace and have at least one key.
        const fs::path seq = s.sequence(c.json.substr(0, 1) + R"("samples": 1, )" + c.json.substr(1));
        const auto r = renderSequence({s.project.string(), c.output, "2", "--sequence", seq.string()});
        EXPECT_EQ(r.exitCode, 1) << c.error;
        // Searched for inside the error output, since a message may go on after the fixed words,
        // as the missing host frame file does after its colon.
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.error << "\n" << r.err;
        std::vector<std::string> expected;
        if (c.framesKept) expected = {"clip_frames", "clip_frames/clip_0000.png"};
        EXPECT_EQ(produced(s.folder), expected) << c.error;
        // Frames kept after an error must not be turned into a shortened video.
        EXPECT_TRUE(test_support::linesStarting(r.out, "VIDEO SAVED").empty());
        fs::remove_all(s.folder / "clip_frames");
    }
}

TEST(SequenceRoad, ViewStatesPrintTheirLineWhenTheSelectionChanges) {
    SequenceScene s("sequence-view-states");
    // Four frames give three lines. Frame 1 repeats the selection of frame 0 and prints nothing,
    // while frame 3 keeps state 0 but prints again because its mix changes from 1 to 0.25.
    const fs::path seq = s.sequence(
        R"({"samples": 1, "output": "f_##.png", "viewStates": [{"sceneState": "Dusk", "lightingState": "Warm"}],
            "frames": [{}, {}, {"viewState": 0}, {"viewState": 0, "viewStateFrom": -1, "viewStateMix": 0.25}]})");
    const auto r = renderSequence({s.project.string(), (s.folder / "x.png").string(), "2", "--sequence", seq.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The cube scene has neither "Dusk" nor "Warm", so each name is marked with a question mark
    // and missing is 2; unknown states are reported and the render still ends with 0.
    EXPECT_EQ(test_support::linesStarting(r.out, "SEQUENCE VIEW STATE "),
              (std::vector<std::string>{
                  "SEQUENCE VIEW STATE frame=0 state=-1 label=(project) parts=0 hidden=0 materials=0 missing=0 "
                  "blend_from=-1 mix=1",
                  "SEQUENCE VIEW STATE frame=2 state=0 label=Dusk ? · Warm ? parts=0 hidden=0 materials=0 missing=2 "
                  "blend_from=-1 mix=1",
                  "SEQUENCE VIEW STATE frame=3 state=0 label=Dusk ? · Warm ? parts=0 hidden=0 materials=0 missing=2 "
                  "blend_from=-1 mix=0.25"}));
    // With an image as batch output and no video named, the frames are the result and all four
    // stay, the one with no line of its own included.
    EXPECT_EQ(produced(s.folder), (std::vector<std::string>{"f_00.png", "f_01.png", "f_02.png", "f_03.png"}));
}

// The element movie frames go with the frames; the element outputs themselves stay.
TEST(SequenceRoad, ElementMoviesMatchTheVideoAndTheirFramesGo) {
    SequenceScene s("sequence-element-movies");
    const fs::path seq = s.sequence(R"({"samples": 1, "elements": "zdepth", "outputOptions": "elementvideo=1",
                                        "frames": [{}, {}]})");
    const fs::path out = s.folder / "clip.mp4";
    const auto r = renderSequence({s.project.string(), out.string(), "2", "--sequence", seq.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // One line for the main video and one for the depth movie.
    EXPECT_EQ(test_support::linesStarting(r.out, "VIDEO SAVED ").size(), 2u) << r.out;
    // Compared with each other, so the element movie cannot drop or repeat a frame against the
    // video it goes with.
    EXPECT_EQ(probe(s.folder / "clip.zdepth.mp4")["nb_read_frames"], probe(out)["nb_read_frames"]);
    // The clip_frames folder outlives its PNGs here because the two .exr files are still in it.
    EXPECT_EQ(produced(s.folder),
              (std::vector<std::string>{"clip.mp4", "clip.zdepth.mp4", "clip_frames", "clip_frames/clip_0000.zdepth.exr",
                                        "clip_frames/clip_0001.zdepth.exr"}));
}

TEST(SequenceRoad, ProResGoesThroughFfmpegWithItsReports) {
    SequenceScene s("sequence-prores");
    const fs::path seq = s.sequence(R"({"samples": 1, "outputOptions": "video=prores422", "frames": [{}, {}]})");
    // The path is resolved by the test and handed over in HALCYTE_FFMPEG, so the ENCODER line can
    // be compared in full.
    const fs::path ffmpeg = peers::resolve("ffmpeg");
    const auto r = renderSequence({s.project.string(), (s.folder / "clip.mp4").string(), "2", "--sequence", seq.string()},
                          {{"HALCYTE_FFMPEG", ffmpeg.string()}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const fs::path mov = s.folder / "clip.mov";
    EXPECT_EQ(test_support::linesStarting(r.out, "VIDEO ENCODER"), std::vector<std::string>{"VIDEO ENCODER ffmpeg " + ffmpeg.string()});
    // The space at the end of the prefix keeps the "VIDEO ENCODER" line out of this list.
    const auto encode = test_support::linesStarting(r.out, "VIDEO ENCODE ");
    // How many progress lines ffmpeg's run gives is left open; only the first and last are fixed,
    // and two are needed for those to be different lines.
    ASSERT_GE(encode.size(), 2u);
    EXPECT_EQ(encode.front(), "VIDEO ENCODE 0/2");
    EXPECT_EQ(encode.back(), "VIDEO ENCODE 2/2 encoder=ffmpeg:prores_ks");
    const auto saved = test_support::linesStarting(r.out, "VIDEO SAVED ");
    ASSERT_EQ(saved.size(), 1u);
    // The file gives no fps, so 30 is the default.
    EXPECT_EQ(saved[0].rfind("VIDEO SAVED " + mov.string() + " frames=2 fps=30 codec=prores422 bitrate=0 seconds=", 0), 0u);
    EXPECT_EQ(probe(mov)["profile"], "HQ");
    // The batch output said clip.mp4, yet only clip.mov may exist: the extension was replaced and
    // no file was written under the old name.
    EXPECT_EQ(produced(s.folder), std::vector<std::string>{"clip.mov"});
}

TEST(SequenceRoad, ADeviceLossRetrySkipsTheFramesSavedBeforeIt) {
    SequenceScene s("sequence-device-loss");
    // The file does not ask for "resume", so any skip in this test comes from what the process
    // remembers saving and not from finding files on disk.
    const fs::path seq = s.sequence(R"({"samples": 10, "output": "f_##.png", "frames": [{}, {}, {}]})");
    // A file this process did not save is rendered over, even on the retry.
    std::ofstream(s.folder / "f_02.png") << "stale";
    const auto r = renderSequence({s.project.string(), (s.folder / "x.png").string(), "2", "--sequence", seq.string()},
                          {{"HALCYTE_SGPU_FAULTS", "remove_after=25,once=1"}});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test_support::linesStarting(r.out, "BATCH GPU RECOVERY retry=1").size(), 1u) << r.out;
    const std::vector<std::string> frames = test_support::linesStarting(r.out, "SEQUENCE FRAME ");
    // Three frames give four lines because the retry starts again at the first one: 1/3 rendered,
    // then after the loss 1/3 skipped, 2/3 rendered and 3/3 rendered.
    ASSERT_EQ(frames.size(), 4u) << r.out;
    EXPECT_EQ(frames[0].rfind("SEQUENCE FRAME 1/3 " + (s.folder / "f_00.png").string() + " samples=", 0), 0u);
    EXPECT_EQ(frames[1], "SEQUENCE FRAME 1/3 " + (s.folder / "f_00.png").string() + " skipped");
    EXPECT_EQ(frames[2].rfind("SEQUENCE FRAME 2/3 " + (s.folder / "f_01.png").string() + " samples=", 0), 0u);
    EXPECT_EQ(frames[3].rfind("SEQUENCE FRAME 3/3 " + (s.folder / "f_02.png").string() + " samples=", 0), 0u);
    // "stale" is 5 bytes long, so a larger file means the placeholder was really replaced.
    EXPECT_GT(fs::file_size(s.folder / "f_02.png"), 5u);
}

TEST(TransformOverridesRender, LightOverridesAreAppliedAndUnknownObjectsCountedMissing) {
    SequenceScene s("transform-overrides");
    // The light's delta is twelve numbers in three rows of four: no rotation or scale, and a last
    // column that moves it by -3, -3 and 1.
    const fs::path moved = s.folder / "moved.pstudio";
    std::ofstream(moved) << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":64,"height":36,
        "transforms":{"lights":[{"id":0,"source":"","delta":[1,0,0,-3, 0,1,0,-3, 0,0,1,1]}]}})";
    const auto r = renderSequence({moved.string(), (s.folder / "moved.pfm").string(), "4"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test_support::linesStarting(r.out, "TRANSFORM OVERRIDES"),
              std::vector<std::string>{"TRANSFORM OVERRIDES objects=0 instances=0 missing=0 lights=1"});
    // A project without transforms prints no such line at all, rather than one full of zeros.
    EXPECT_TRUE(test_support::linesStarting(renderSequence({s.project.string(), (s.folder / "plain.pfm").string(), "4"}).out,
                         "TRANSFORM OVERRIDES").empty());

    // No object in the scene answers to the key "Box", so it is counted as missing; the render
    // still succeeds.
    const fs::path objects = s.folder / "objects.pstudio";
    std::ofstream(objects) << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":64,"height":36,
        "transforms":{"objects":[{"key":"Box","delta":[1,0,0,1, 0,1,0,0, 0,0,1,0]}]}})";
    const auto missing = renderSequence({objects.string(), (s.folder / "objects.pfm").string(), "4"});
    ASSERT_EQ(missing.exitCode, 0) << missing.err;
    EXPECT_EQ(test_support::linesStarting(missing.out, "TRANSFORM OVERRIDES"),
              std::vector<std::string>{"TRANSFORM OVERRIDES objects=0 instances=0 missing=1 lights=0"});
}

// A retried job of a queue process skips only the frames it saved itself, not those an earlier
// job of the same process saved at the same paths.
TEST(SequenceRoad, ARetriedQueueJobDoesNotSkipAnotherJobsFrames) {
    SequenceScene s("sequence-queue-retry");
    // Both jobs write the same f_## paths, so when the second one runs all its files already
    // exist. The two sequence files need different names, as both must be on disk before the
    // process starts.
    const fs::path first = s.sequence(R"({"samples": 1, "output": "f_##.png", "frames": [{}, {}, {}]})", "a.json");
    const fs::path second = s.sequence(R"({"samples": 10, "output": "f_##.png", "frames": [{}, {}, {}]})", "b.json");
    // Gives one line of the queue's input, ended by a newline, with the paths in quotes so that
    // spaces in them do not split an argument.
    auto job = [&](const fs::path& seq) {
        return "--render \"" + s.project.string() + "\" \"" + (s.folder / "x.png").string() + "\" 2 --sequence \"" +
               seq.string() + "\"\n";
    };
    static const std::string home = test_support::freshFolder("sequence-queue-home");
    test_support::ProcessOptions options;
    // Both jobs and the final quit are handed over at once; the process works through them in
    // order and then ends by itself.
    options.input = job(first) + job(second) + "quit\n";
    options.timeout = std::chrono::milliseconds(60000);
    test_support::isolateUserFolders(options, home);
    options.setEnv["HALCYTE_SGPU_FAULTS"] = "remove_after=30,once=1";
    options.unsetEnv = {"HALCYTE_GPU", "HALCYTE_SAMPLE_PARITY"};
    // The device goes while the second job prepares, before it saved any frame.
    const auto r = test_support::runProcess(test_support::halcyteBinary(), {"--serve-queue"}, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Only output after the recovery counts. The first job's FRAME lines come before it and would
    // spoil the count of three.
    const std::size_t retry = r.out.find("BATCH GPU RECOVERY retry=1");
    ASSERT_NE(retry, std::string::npos) << r.out;
    const std::vector<std::string> after = test_support::linesStarting(r.out.substr(retry), "SEQUENCE FRAME ");
    ASSERT_EQ(after.size(), 3u) << r.out;
    // " samples=" marks a frame that was rendered; a skipped one ends in " skipped" instead.
    for (const std::string& line : after) EXPECT_NE(line.find(" samples="), std::string::npos) << line;
}

// Two runs into one frames folder: while the first holds the folder, the second is refused
// with a sentence before any frame and writes nothing; once the first is gone, it runs.
TEST(SequenceRoad, ASecondRunIntoTheSameFramesFolderIsRefusedWhileTheFirstHoldsIt) {
    SequenceScene s("sequence-lock");
    const fs::path frames = s.folder / "frames";
    // A million samples keep the first run busy in its only frame for as long as the test needs;
    // it is never meant to finish.
    const fs::path slow =
        s.sequence(R"({"output": "frames/f_####.png", "frames": [{"samples": 1000000}]})", "slow.json");
    const fs::path quick = s.sequence(R"({"output": "frames/f_####.png", "frames": [{}, {}]})", "quick.json");
    test_support::ProcessOptions options;
    test_support::isolateUserFolders(options, test_support::freshFolder("sequence-lock-home"));
    test_support::LiveProcess first(test_support::halcyteBinary(),
                                    {"--render", s.project.string(), (s.folder / "a.png").string(), "4", "--sequence",
                                     slow.string()},
                                    options);
    // The second run may start only after this line, when the first is expected to hold the folder
    // already. Without the wait either of the two could win.
    ASSERT_TRUE(first.waitForLine("SEQUENCE START").has_value());

    const auto refused = renderSequence({s.project.string(), (s.folder / "b.png").string(), "1", "--sequence", quick.string()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("Another sequence render is writing frames into " + frames.string() +
                               ": wait until it ends, or give this one another output folder"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(test_support::linesStarting(refused.out, "SEQUENCE FRAME").empty()) << refused.out;
    // The folder exists but holds nothing: the first run is still in its frame, and the refused
    // one must not leave even a helper file behind.
    EXPECT_TRUE(fs::is_empty(frames));

    // SIGKILL gives the first run no chance to tidy up, so the next run succeeds only if the hold
    // on the folder ends with the process.
    first.finish(SIGKILL);
    const auto second = renderSequence({s.project.string(), (s.folder / "b.png").string(), "1", "--sequence", quick.string()});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(test_support::linesStarting(second.out, "SEQUENCE FRAME").size(), 2u) << second.out;
}

// A sequence file's "upscaleFactor" upscales every frame with one plan, as --upscale-factor
// does (and the command line's factor goes first).
TEST(SequenceRoad, TheFilesUpscaleFactorUpscalesEveryFrame) {
    SequenceScene s("sequence-upscale");
    const fs::path seq = s.sequence(R"({"upscaleFactor": 2, "samples": 2, "output": "up_#.png", "frames": [{}, {}]})");
    struct Case {
        std::vector<std::string> more;
        std::string plan;
    };
    // With factor 2, 128x64 is rendered at 64x32, and pixel_ratio is 2 times 2 = 4. With 1.25 the
    // sizes are 102.4 and 51.2, which become 102 and 52, both even.
    const std::vector<Case> cases = {
        {{}, "UPSCALE plan output=128x64 render=64x32 factor=2 pixel_ratio=4 method=guided"},
        {{"--upscale-factor", "1.25"}, "UPSCALE plan output=128x64 render=102x52 factor=1.25 "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {s.project.string(), (s.folder / "x.png").string(), "4", "--sequence",
                                         seq.string(), "--resolution", "128x64", "--upscale-method", "guided"};
        // The extra arguments go last; the second case puts 1.25 on the command line against the
        // file's 2 and expects 1.25 to win.
        args.insert(args.end(), c.more.begin(), c.more.end());
        const auto r = renderSequence(args);
        ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
        const auto plans = test_support::linesStarting(r.out, "UPSCALE plan ");
        // One plan line for the whole sequence, but one reconstruction line for each of the two
        // frames.
        ASSERT_EQ(plans.size(), 1u) << r.out;
        EXPECT_EQ(plans[0].rfind(c.plan, 0), 0u) << plans[0];
        EXPECT_EQ(test_support::linesStarting(r.out, "UPSCALE reconstructed 128x64 from ").size(), 2u) << r.out;
        EXPECT_EQ(test_support::linesStarting(r.out, "SEQUENCE FRAME ").size(), 2u) << r.out;
        for (const char* frame : {"up_0.png", "up_1.png"}) {
            const std::string size = peers::python("import sys\nfrom PIL import Image\nprint(Image.open(sys.argv[1]).size)",
                                                   {(s.folder / frame).string()});
            // Cuts the newline that print adds. If the output were nothing but newlines, npos + 1
            // wraps to 0 and the comparison fails with an empty text instead of throwing.
            EXPECT_EQ(size.substr(0, size.find_last_not_of("\n") + 1), "(128, 64)") << frame;
        }
    }
}
