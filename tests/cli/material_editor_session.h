#pragma once
// A real studio under Xvfb with a two-material cube scene for the material editor: the scene,
// its launch, the window's geometry, clicks in logical points and the editor panel's rows.

#include "studio_session.h"

#include "platform/os/ini_file.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace material_editor_test {

using namespace studio_test;

constexpr const char* kAudit =
    R"({"surface_maps":[{"material":"Mtl_Oak_15_brdf","layer":1},{"material":"Mtl_Plaster_3_brdf","layer":2}]})";

struct Geometry {
    int left = 0, top = 0, width = 0, height = 0;
};

struct EditorSession : StudioSession {
    using StudioSession::StudioSession;
    Geometry g;
    fs::path folder;
    std::uint16_t livePort = 0;  // listens for a Live Link host when set
    std::size_t mark = 0;
    std::vector<MaterialOverride> overrides;  // the project's material overrides
    std::vector<CameraBookmark> cameras;      // the project's saved cameras
    // The camera: its distance from the first cube's middle and its angles.
    float distance = 3.0f, azimuth = 0.5f, elevation = 0.35f;
    // The samples a glossy session's viewport rests at (set before start()).
    int restSamples = 16;

    // `defaultMaterial`: every face of the cubes uses the scene's default material (layer 0).
    // `glossy`: both layers are a full glossy reflection (no Fresnel, white, energy-compensated)
    // under a sky of sharp bright and dark squares, so their roughness shows in the picture.
    bool start(bool defaultMaterial = false, bool glossy = false) {
        if (!x.running()) return false;
        folder = test_support::freshFolder(defaultMaterial ? "material-editor-default" : "material-editor");
        scene_writer::Scene scene = scene_writer::makeCubeScene();
        if (defaultMaterial)
            for (std::size_t f = 0; f < scene.faceRecords.size() / 4; ++f) scene.faceRecords[f * 4 + 3] = 0;
        if (glossy) {
            const float one = 1.0f, ior = 1.5f;
            std::array<std::uint32_t, 8> reflection{};
            std::memcpy(&reflection[0], &one, 4), std::memcpy(&reflection[1], &one, 4), std::memcpy(&reflection[2], &one, 4);
            std::memcpy(&reflection[3], &ior, 4);
            std::array<std::uint32_t, 8> none = reflection;
            none[4] = 0;
            reflection[4] = 0x1 | 0x10 | 0x20;  // on, glossy, compensated
            scene.reflection = {none, reflection, reflection};
            scene.environment.assign(std::size_t(1024) * 512 * 4, 0.0f);
            for (std::size_t y = 0; y < 512; ++y)
                for (std::size_t x = 0; x < 1024; ++x) {
                    const float v = ((x / 16) + (y / 16)) % 2 ? 1.0f : 0.02f;
                    for (std::size_t c = 0; c < 3; ++c) scene.environment[(y * 1024 + x) * 4 + c] = v;
                    scene.environment[(y * 1024 + x) * 4 + 3] = 1.0f;
                }
        }
        scene_writer::writeScene(folder / "scene", scene);
        std::ofstream(folder / "scene" / "material-audit.json") << kAudit;
        StudioProject p;
        p.camera.focus = {0.5f, 0.5f, 0.5f};
        p.camera.distance = distance;
        p.camera.azimuth = azimuth;
        p.camera.elevation = elevation;
        p.viewportDenoiser = false;
        p.finalDenoiserOidn = false;
        p.scenePath = folder / "scene" / "scene.pgr";
        p.materials = overrides;
        p.cameras = cameras;
        // The viewport rests at restSamples: pictures to compare have the same noise, and an
        // edit must wake the resting viewport.
        if (glossy) {
            env["XDG_CONFIG_HOME"] = home + "/config";
            fs::create_directories(fs::path(home) / "config" / "halcyte");
            ini_file::writeString(fs::path(home) / "config" / "halcyte" / "viewer.ini", "viewer", "sampleLimit",
                                  std::to_string(restSamples));
        }
        const fs::path project = folder / "editor.pstudio";
        storage::writeStudioProjectFile(project, p);
        return launch(project);
    }
    // Whether the viewport rests at its restSamples after the log mark `from`: a pick that needs
    // a traced frame wakes a resting view, which rests again; one the processor's picks answer
    // leaves it resting, as its status says.
    bool restsAfter(std::size_t from) {
        for (int i = 0; i < 240; ++i) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(250));
            if (logText().find("VIEWER IDLE samples=", from) != std::string::npos) return true;
            const json viewport = result({"studio", "state"})["viewport"];
            if (viewport.value("samples", 0) >= restSamples && viewport.value("fps", 1.0) == 0.0) return true;
        }
        return false;
    }
    bool launch(const fs::path& project) {
        std::vector<std::string> args = {"studio", "launch", project.string(), "--log", log.string()};
        if (livePort) args.insert(args.end(), {"--live-port", std::to_string(livePort)});
        const json launched = result(args);
        pid = launched.value("pid", 0);
        if (pid <= 0 || result({"studio", "wait", "--frame", "--timeout", "120"}).value("sceneOpen", false) != true) return false;
        const std::string window = this->window("Halcyte");
        if (window.empty()) return false;
        std::string out;
        x.run("xdotool", {"getwindowgeometry", "--shell", window}, &out);
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("X=")) g.left = std::stoi(line.substr(2));
            if (line.starts_with("Y=")) g.top = std::stoi(line.substr(2));
            if (line.starts_with("WIDTH=")) g.width = std::stoi(line.substr(6));
            if (line.starts_with("HEIGHT=")) g.height = std::stoi(line.substr(7));
        }
        return g.width > 0;
    }
    // The next line holding `text` after the mark; the mark moves past it.
    std::string expectLine(const std::string& text) {
        if (!waitForLog(text, 30s, mark)) {
            ADD_FAILURE() << "no \"" << text << "\" after byte " << mark << ":\n" << logText().substr(mark);
            return {};
        }
        const std::string now = logText();
        const std::size_t at = now.find(text, mark), end = now.find('\n', at);
        mark = end == std::string::npos ? now.size() : end + 1;
        return now.substr(at, end - at);
    }
    void xdo(const std::vector<std::string>& args) { x.run("xdotool", args); }
    // A Live Link host changes a layer's colour; true once the studio answered after its frame.
    bool hostSetsColour(int layer, const char* r, const char* g, const char* b) {
        test_support::ProcessOptions options;
        options.timeout = 120s;
        const test_support::ProcessResult host = test_support::runProcess(
            peers::resolve("python3"),
            {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py", std::to_string(livePort), "material",
             std::to_string(layer), r, g, b},
            options);
        EXPECT_EQ(host.exitCode, 0) << host.out << host.err;
        return host.out.find("OK material") != std::string::npos;
    }
    // Logical points of the window (UI scale 1); the side panel stands at the right edge.
    std::string sx(int lx) const { return std::to_string(g.left + lx); }
    std::string sy(int ly) const { return std::to_string(g.top + ly); }
    int panelX(int lx) const { return g.width - 331 + lx; }
    void click(int lx, int ly) { xdo({"mousemove", sx(lx), sy(ly), "click", "1"}); }
    // The viewport's rectangle (as the shell lays it out).
    std::array<int, 4> viewport() const {
        const int availW = std::max(320, g.width - 686), availH = std::max(180, g.height - 105 - 58);
        int w = availW, h = availW * 9 / 16;
        if (h > availH) h = availH, w = 16 * availH / 9;
        const int x0 = 343 + (availW - w) / 2, y0 = 105 + (availH - h) / 2;
        return {x0, y0, w, h};
    }
};

// The editor panel's rows in logical pixels below its top (174): the "Material" section's
// header and controls, then the closed sections' headers.
constexpr int kPanelTop = 174, kPickY = 32 + 60 + 24 + 16, kShowIssuesY = 32 + 60 + 24 + 32 + 32 + 118 + 16;
constexpr int kCorrectionHeaderY = 188 + 42 + 42 + 16, kReflectionHeaderY = 188 + 4 * 42 + 21, kRoughnessY = 188 + 4 * 42 + 32 + 32 + 14;


}  // namespace material_editor_test
