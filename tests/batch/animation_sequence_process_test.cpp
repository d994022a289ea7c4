// A project's timeline, written by Python, becomes a sequence job that a real batch render
// takes: the keyed exposure shows in the frames' brightness, and a video holds every frame.
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "animation/sequence_file.h"
#include "storage/project_file.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Two shots around the cubes and exposure keyed from 0 to 2 EV over the first second.
const char* kProjectWriter = R"(
import json, sys
def shot(name, azimuth):
    return {"name": name, "duration": 1.0, "fieldOfView": 50,
            "view": {"azimuth": azimuth, "elevation": 0.4, "distance": 6, "roll": 0, "focus": [1.5, 0.5, 0.5]}}
animation = {"format": "K4PentraxTimeline", "version": 1, "fps": 30, "startFrame": 0, "endFrame": 30,
             "shots": [shot("left", 0.3), shot("right", 0.6)],
             "channels": {"exposure": [{"time": 0, "value": 0, "interpolation": "linear"},
                                       {"time": 1, "value": 2, "interpolation": "linear"}]}}
project = {"format": "TulvoStudio", "version": 2, "scene": "scene.pgr", "width": 64, "height": 36,
           "animation": animation}
open(sys.argv[1], "w", encoding="utf-8").write(json.dumps(project))
)";

// Runs the batch program with "--render" in front of the given arguments and returns its exit code
// and output. The home folder is static, so it is created once and shared by both renders of this
// test.
test_support::ProcessResult render(const std::vector<std::string>& args) {
    static const std::string home = test_support::freshFolder("animation-sequence-home");
    test_support::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(120000);
    test_support::isolateUserFolders(options, home);
    // These variables are removed so that settings inherited from the machine running the test
    // cannot alter the render.
    options.unsetEnv = {"HALCYTE_GPU", "HALCYTE_SGPU_FAULTS", "HALCYTE_SAMPLE_PARITY", "HALCYTE_FFMPEG",
                        "K4PENTRAX_FFMPEG", "HALCYTE_RENDER_FALLBACK_DIR"};
    std::vector<std::string> argv = {"--render"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::runProcess(test_support::halcyteBinary(), argv, options);
}

// Returns one mean per image, in the order given, over all pixels and the three colour channels on
// a scale of 0 to 255. The work is done by a Python script that needs numpy and Pillow.
std::vector<double> meanBrightness(const std::vector<fs::path>& frames) {
    std::vector<std::string> args;
    for (const fs::path& f : frames) args.push_back(f.string());
    std::istringstream out(peers::python("import sys, numpy\nfrom PIL import Image\n"
                                         "for p in sys.argv[1:]:\n"
                                         "    print(numpy.asarray(Image.open(p).convert('RGB'), dtype=float).mean())\n",
                                         args));
    std::vector<double> means;
    // Reading stops at the first text that is not a number, so a failed image shortens the list.
    // The caller therefore checks the count before comparing.
    for (double m; out >> m;) means.push_back(m);
    return means;
}

}  // namespace

TEST(AnimationSequence, AKeyedExposureRendersAsRisingFramesAndAVideo) {
    const fs::path folder = test_support::freshFolder("animation-sequence");
    scene_writer::writeScene(folder, scene_writer::makeCubeScene());
    const fs::path project = folder / "animated.pstudio";
    // The project names its scene by the relative path "scene.pgr", so it is written into the same
    // folder as the scene.
    peers::python(kProjectWriter, {project.string()});

    const StudioProject loaded = storage::loadStudioProject(project);
    ASSERT_EQ(loaded.animation.shots.size(), 2u);
    anim::SequenceRequest request;
    request.project = project.string();
    request.output = (folder / "out_####.png").string();
    request.width = 64;
    request.height = 36;
    request.samples = 4;
    // Both ends are included, so a step of 10 gives frames 0, 10, 20 and 30. At 30 frames per
    // second these fall at 0, 1/3, 2/3 and 1 second, where the linear keys give about 0, 0.67,
    // 1.33 and 2 EV.
    request.first = 0;
    request.last = 30;
    request.step = 10;
    const anim::AnimationSequence sequence = anim::buildSequenceFrames(loaded.animation, request);
    const std::string text = anim::writeSequenceFile(sequence);
    // An empty text means that no problem was found. The length of the written file is passed too,
    // so the check covers the text as well as the frames.
    ASSERT_EQ(anim::sequenceBatchProblem(sequence, text.size()), "");
    const fs::path job = folder / "frames.sequence.json";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // render process opens it.
    std::ofstream(job, std::ios::binary) << text;

    // The output pattern and the sample count repeat those in the request, so the command line and
    // the job file agree.
    const auto r = render({project.string(), (folder / "out_####.png").string(), "4", "--sequence", job.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    std::vector<fs::path> frames;
    // The four digits replace the #### of the pattern with the timeline's frame number and not the
    // position in the job, so the second file is 0010.
    for (const char* name : {"out_0000.png", "out_0010.png", "out_0020.png", "out_0030.png"}) {
        frames.push_back(folder / name);
        ASSERT_TRUE(fs::exists(frames.back())) << name;
    }
    const std::vector<double> means = meanBrightness(frames);
    ASSERT_EQ(means.size(), 4u);
    // Each frame must be brighter than the one before by more than one level out of 255, so a tiny
    // difference is not taken as proof that the exposure keys were applied.
    for (std::size_t i = 1; i < means.size(); ++i) EXPECT_GT(means[i], means[i - 1] + 1.0) << i;

    // The same job with a video member: ffprobe counts its four frames.
    Json withVideo = Json::parse(text);
    // The frames of the job stay as they were; only this member is added, and the output argument
    // below names the same clip.
    withVideo["video"] = {{"output", (folder / "clip.mp4").string()}};
    const fs::path videoJob = folder / "video.sequence.json";
    std::ofstream(videoJob, std::ios::binary) << withVideo.dump();
    const auto v = render({project.string(), (folder / "clip.mp4").string(), "4", "--sequence", videoJob.string()});
    ASSERT_EQ(v.exitCode, 0) << v.err << v.out;
    // ffprobe decodes the stream to count its frames and prints just the number, which std::stoi
    // can read despite a trailing line break. The expected 4 is the number of frames in the job,
    // not the timeline's full range.
    const std::string probe = peers::tool("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                                      "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                                                      (folder / "clip.mp4").string()});
    EXPECT_EQ(std::stoi(probe), 4) << probe;
}
