// The export's cover and thumbnails rendered by real serve-mode children of `halcyte` on the
// sample room: the pictures read back with Pillow, compared with plain renders of the same
// camera projects; a cancel and a killed export leave no render running.

#include "package/export/render_project.h"
#include "storage/project_file.h"
#include "support/live_process.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "support/process_state.h"
#include "support/scene_folder_copy.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The first child of a process, from /proc; -1 when it has none.
int firstChildOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    int child = -1;
    return (in >> child) ? child : -1;
}

// The sample room with a project of four saved cameras, none with a card image.
class ExportRenders : public ::testing::Test {
protected:
    void SetUp() override {
        root = test_support::freshFolder("export-renders");
        home = root / "home";
        room = root / "room";
        const fs::path sample = fs::path(test_support::halcyteBinary()).parent_path().parent_path() / "fixtures" / "interior";
        test_support::copySceneFiles(sample, room);
        project = storage::loadStudioProject(room / "interior.pstudio");
        const float azimuths[] = {0.35f, 1.2f, 2.5f, 4.0f};
        for (int i = 0; i < 4; ++i) {
            CameraBookmark camera;
            camera.name = i == 1 ? "[Home] Entry" : "Camera " + std::to_string(i);
            camera.camera = project.camera;
            camera.camera.azimuth = azimuths[i];
            camera.fieldOfView = 50;
            project.cameras.push_back(camera);
        }
        projectFile = room / "interior.pstudio";
        storage::writeStudioProjectFile(projectFile, project);
    }

    test_support::ProcessOptions options() const {
        test_support::ProcessOptions o;
        o.workingDirectory = root.string();
        test_support::isolateUserFolders(o, home.string());
        o.timeout = std::chrono::milliseconds(600000);
        return o;
    }
    // The export with its standard error joined to its output, so every line can be waited for.
    std::unique_ptr<test_support::LiveProcess> startExport(const fs::path& output, std::vector<std::string> extra) {
        std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" 2>&1", test_support::halcyteBinary(),
                                         "--export-player-package", projectFile.string(), output.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<test_support::LiveProcess>("/bin/sh", args, options());
    }

    fs::path root, home, room, projectFile;
    StudioProject project;
};

TEST_F(ExportRenders, OneChildRendersCoverAndThumbnailsThatMatchPlainRenders) {
    // About 70 CPU-s (35 s on 2 cores), nearly all of it the denoiser: the combined pass renders the cover and every
    // thumbnail at the cover's fixed 1280 x 720 and denoises each there with prefiltered guides (about 11 s a frame on
    // 2 cores). Two of the four cameras already show one child serving the cover and several thumbnails after it. One
    // sample a frame on both sides: the means compared below are the denoised pictures', and they tell a fault from a
    // pass as well as four samples do (a matching pair differs by at most 0.002, a camera's thumbnail against the
    // other camera's render by 0.03, an exposure off by 0.2 EV by 0.03, at one sample as at four).
    project.cameras.resize(2);
    storage::writeStudioProjectFile(projectFile, project);
    const fs::path package = root / "out.halcyte";
    const auto r = test_support::runProcess(
        test_support::halcyteBinary(),
        {"--export-player-package", projectFile.string(), package.string(), "--cover-seconds", "1", "--cover-samples", "1",
         "--thumbnail-samples", "1"},
        options());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string renders = test_support::firstLineStarting(r.out, "EXPORT TIMING renders ");
    EXPECT_NE(renders.find(" passes=1 cover=ok thumbnails=2/2"), std::string::npos) << renders;
    EXPECT_EQ(test_support::linesStarting(r.out, "EXPORT renders: base frame failed").size(), 0u);
    EXPECT_EQ(test_support::firstLineStarting(r.out, "EXPORT TIMING cameras="), "EXPORT TIMING cameras=2 reused=0 rendered=2");

    // Plain renders of each camera's render project at thumbnail size.
    std::vector<std::string> references = {package.string()};
    for (std::size_t k = 0; k < project.cameras.size(); ++k) {
        const fs::path file = writeRenderProject(root, "reference-" + std::to_string(k), projectForCamera(project, project.cameras[k]));
        const fs::path picture = root / ("reference-" + std::to_string(k) + ".png");
        const auto render = test_support::runProcess(
            test_support::halcyteBinary(), {"--render", file.string(), picture.string(), "1", "--oidn", "--resolution", "300x168"},
            options());
        ASSERT_EQ(render.exitCode, 0) << render.err;
        references.push_back(picture.string());
    }
    EXPECT_EQ(peers::python(R"(
import sys, io, json, zipfile, numpy
from PIL import Image
z = zipfile.ZipFile(sys.argv[1])
m = json.loads(z.read('manifest.json'))
assert m['cover'] == 'cover.png', m['cover']
cover = Image.open(io.BytesIO(z.read('cover.png')))
assert cover.size == (1280, 720), cover.size
thumbs = [c['thumbnail'] for c in m['cameras']]
assert thumbs == ['thumbs/camera-%03d.png' % k for k in range(2)], thumbs
for name, reference in zip(thumbs, sys.argv[2:]):
    a = numpy.asarray(Image.open(io.BytesIO(z.read(name))).convert('RGB'), dtype=float)
    b = numpy.asarray(Image.open(reference).convert('RGB'), dtype=float)
    assert a.shape == (168, 300, 3), (name, a.shape)
    gap = abs(a.mean(axis=(0, 1)) - b.mean(axis=(0, 1))) / 255
    assert (gap <= 0.02).all(), (name, gap)
print('OK')
)",
                            references),
              "OK\n");
}

TEST_F(ExportRenders, CancelDuringTheFirstFrameStopsTheChildAndKeepsTheOldPackage) {
    const fs::path package = root / "out.halcyte", cancel = root / "cancel";
    { std::ofstream(package) << "old package"; }
    auto exporter = startExport(package, {"--cancel-file", cancel.string(), "--cover-seconds", "60"});
    ASSERT_TRUE(exporter->waitForLine("EXPORT RENDER+", std::chrono::seconds(240)));
    const int child = firstChildOf(exporter->pid());
    ASSERT_GT(child, 0);
    { std::ofstream(cancel) << ""; }
    EXPECT_TRUE(exporter->waitForLine("EXPORT renders: render process stopped (cancelled) swept_kb=", std::chrono::seconds(60)));
    EXPECT_TRUE(test_support::processEndsWithin(child, std::chrono::seconds(1)));
    EXPECT_TRUE(exporter->waitForLine("EXPORT FAILED: Cancelled; nothing was replaced.", std::chrono::seconds(60)));
    EXPECT_EQ(exporter->finish(), 1);
    EXPECT_EQ(readFile(package), "old package");
}

TEST_F(ExportRenders, KillingTheExportLeavesNoRenderRunning) {
    auto exporter = startExport(root / "out.halcyte", {"--cover-seconds", "60"});
    ASSERT_TRUE(exporter->waitForLine("EXPORT RENDER+", std::chrono::seconds(240)));
    const int child = firstChildOf(exporter->pid());
    ASSERT_GT(child, 0);
    exporter->finish(SIGKILL);
    EXPECT_TRUE(test_support::processEndsWithin(child, std::chrono::seconds(30)));
}

}  // namespace
