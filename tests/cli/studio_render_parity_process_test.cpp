// A project's light values and viewer lights as the studio shows them and as a batch render
// of the same project renders them: a real studio under Xvfb opens a project whose lamp is
// dimmed and which adds a viewer light, its viewport is saved through the control channel,
// and `halcyte --render` renders the project; Pillow compares the two pictures region by
// region, and a third picture without the project's lights shows the comparison can tell.
#include "studio_session.h"

#include "support/peer_tools.h"

#include <sstream>

namespace {

using namespace studio_test;

// The largest difference of the regions' mean levels (0..255, per colour channel) of two
// pictures, each reduced to 8 x 4 regions, and the largest difference within either picture.
const char* const kParityRegions = R"(
import sys
from PIL import Image
def regions(path):
    return [v for pixel in Image.open(path).convert('RGB').resize((8, 4), Image.BOX).getdata() for v in pixel]
a, b = regions(sys.argv[1]), regions(sys.argv[2])
print('%.1f %.1f' % (max(abs(x - y) for x, y in zip(a, b)), max(max(a) - min(a), max(b) - min(b))))
)";

struct Difference {
    double between = 1e9, within = 0;
};

Difference compare(const fs::path& a, const fs::path& b) {
    Difference d;
    std::istringstream(peers::python(kParityRegions, {a.string(), b.string()})) >> d.between >> d.within;
    return d;
}

StudioProject litProject(bool withLights) {
    StudioProject record;
    record.camera.focus = {1.5f, 0.5f, 0.5f};
    record.camera.distance = 6.0f;
    record.camera.azimuth = 0.5f;
    record.camera.elevation = 0.35f;
    record.viewportDenoiser = false;
    record.finalDenoiserOidn = false;
    if (withLights) {
        LightOverride dimmed;
        dimmed.id = 0;
        dimmed.multiplier = 0.1f;
        record.lightOverrides = {dimmed};
        ViewerLight lamp;
        lamp.name = "Fill";
        lamp.position = {4.0f, -2.0f, 2.5f};
        lamp.power = 2000.0f;
        lamp.color = {0.2f, 0.5f, 1.0f};
        lamp.size = 0.2f;
        record.userLights = {lamp};
    }
    return record;
}

// A copy of a picture beside the tests, to look at after a run.
void keep(const fs::path& picture) {
    std::error_code error;
    fs::copy_file(picture, fs::path(HALCYTE_TEST_BINARY_DIR) / ("studio-render-parity-" + picture.filename().string()),
                  fs::copy_options::overwrite_existing, error);
}

fs::path parityBatchRender(const fs::path& project, const fs::path& output) {
    // At about half the viewport's width and height: the pictures are compared by region means.
    const test_support::ProcessResult r = test_support::runProcess(
        test_support::halcyteBinary(), {"--render", project.string(), output.string(), "64", "--resolution", "480x270"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    keep(output);
    return output;
}

}  // namespace

TEST(StudioRenderParity, TheStudioShowsTheProjectsLightsAsItsRenderDoes) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    keepEndlessViewport(s.home);  // the test compares the view's picture with a render
    const cli_test::ProjectFixture lit = cli_test::writeProject("parity", litProject(true));
    const fs::path unlit = lit.folder / "unlit.pstudio";
    StudioProject plain = litProject(false);
    plain.scenePath = lit.scene;
    storage::writeStudioProjectFile(unlit, plain);
    const fs::path rendered = parityBatchRender(lit.project, lit.folder / "rendered.png");
    const fs::path renderedUnlit = parityBatchRender(unlit, lit.folder / "rendered-unlit.png");
    // The project's lights change the picture well beyond the noise of either render.
    const Difference lights = compare(rendered, renderedUnlit);
    ASSERT_GT(lights.between, 40.0) << "the project's lights show in its render";

    const json launched = s.result({"studio", "launch", lit.project.string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "120"})["sceneOpen"], true) << s.logText();
    // The viewport accumulates: looks until it is past its first noisy samples.
    const fs::path shot = lit.folder / "viewport.png";
    Difference viewport;
    s.viewportUntil(shot, [&] {
        viewport = compare(shot, rendered);
        return viewport.between <= 16.0;
    });
    keep(shot);
    EXPECT_LE(viewport.between, 16.0) << "the viewport and the render differ by " << viewport.between
                                      << " (the project's lights alone make " << lights.between << ")";
}
