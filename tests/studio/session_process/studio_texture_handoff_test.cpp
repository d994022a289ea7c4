// A scene switch in the real studio hands the resident textures on: two projects whose
// scenes share one texture cache layout, switched through `halcyte cli studio open`; the
// next renderer adopts the frozen streamer's albedo array ("TEXTURE HANDOFF albedo
// adopted"), its picture matches the same scene opened fresh, and the video-memory status
// line carries the streamer's figures.
#include "studio_session.h"

#include <regex>
#include <sstream>

#include "platform/os/ini_file.h"
#include "support/peer_tools.h"
#include "support/texture_session.h"

namespace {

using namespace studio_test;

struct Project {
    fs::path project, scene;
};

// The project's camera orbits the two cubes from `azimuth`.
Project writeProject(const fs::path& folder, const std::string& name, float azimuth) {
    Project p{folder / (name + ".pstudio"), folder / "scene" / "scene.pgr"};
    StudioProject record;
    record.scenePath = p.scene;
    record.camera.azimuth = azimuth;
    record.camera.elevation = 0.5f;
    record.camera.distance = 7;
    record.camera.focus = {1.5f, 0.5f, 0.5f};
    storage::writeStudioProjectFile(p.project, record);
    return p;
}

// The log's lines about textures, video memory, scenes and the resting viewport.
std::string excerpt(const std::string& log) {
    std::string out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        for (const char* tag : {"TEXTURE", "VRAM adapter", "VIEWER IDLE", "SCENE SWITCH", "FIRST FRAME", "DATA ", "VIEWER STATUS"})
            if (line.rfind(tag, 0) == 0) out += line.substr(0, 300) + "\n";
    return out;
}

}  // namespace

TEST(StudioTextureHandoff, ASwitchAdoptsTheResidentTexturesAndDrawsTheSamePicture) {
    StudioSession s;
    ASSERT_TRUE(s.x.running());
    s.env["XDG_CONFIG_HOME"] = s.home + "/config";
    // The governor would trade bounces and resolution for speed on a loaded machine: the two
    // pictures compared below must be drawn at the same quality.
    s.env["HALCYTE_ADAPTIVE_RES"] = "0";
    s.env["HALCYTE_ADAPTIVE_BOUNCES"] = "0";
    // A short sample limit: the viewport comes to rest and is saved at the same sample count.
    fs::create_directories(fs::path(s.home) / "config" / "halcyte");
    ini_file::writeString(fs::path(s.home) / "config" / "halcyte" / "viewer.ini", "viewer", "sampleLimit", "16");
    // The idle denoiser off: its picture replaces the accumulated one whenever its worker is done,
    // before one save and after the other on a loaded machine.
    ini_file::writeString(fs::path(s.home) / "config" / "halcyte" / "viewer.ini", "viewer", "idleDenoise", "0");

    // Two folders of the same scene of three pictures, each compressed by k4texc.
    const fs::path root = test_support::freshFolder("studio-texture-handoff");
    texture_session::Session session;
    session.size = 512;
    for (const char* picture : {"logo:", "wizard:", "granite:"})
        session.albedo.push_back(texture_session::picture(picture, session.size));
    test_support::ProcessOptions plain;
    plain.unsetEnv = {"K4_TEXTURE_STREAMING", "HALCYTE_SGPU_TILED_TIER", "HALCYTE_SGPU_FAULTS", "HALCYTE_TEXTURE_HANDOFF"};
    const fs::path k4texc = fs::path(test_support::halcyteBinary()).parent_path() / "k4texc";
    for (const char* name : {"first", "second"}) {
        texture_session::writeSession(root / name / "scene", session);
        const test_support::ProcessResult texc =
            test_support::runProcess(k4texc.string(), {(root / name / "scene").string(), "--gpu", "off"}, plain);
        ASSERT_EQ(texc.exitCode, 0) << texc.err;
    }
    const Project first = writeProject(root / "first", "first", 2.0f), second = writeProject(root / "second", "second", 0.6f);

    // Lines are counted: the viewport at rest writes no status, so the log tells the progress.
    // The lines counted are those after the log's text `from` (the whole log when it is empty).
    auto count = [&](const std::string& text, const std::string& from = "") {
        const std::string log = s.logText();
        std::size_t at = from.empty() ? 0 : log.rfind(from);
        if (at == std::string::npos) return std::size_t{0};
        std::size_t n = 0;
        for (at = log.find(text, at); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    auto waitFor = [&](const std::string& text, std::size_t n, const std::string& from = "") {
        for (int i = 0; i < 1200 && count(text, from) < n; ++i) std::this_thread::sleep_for(100ms);
        ASSERT_GE(count(text, from), n) << text << "\n" << excerpt(s.logText());
    };
    auto save = [&](const std::string& name) {
        const fs::path shot = root / (name + ".png");
        // The studio saves it on its next pass through the frame loop and then logs it.
        const std::size_t from = s.logText().size();
        s.result({"studio", "viewport", "save", shot.string()});
        EXPECT_TRUE(s.waitForLog("SNAPSHOT SAVED " + shot.string(), 120s, from)) << excerpt(s.logText());
        return shot;
    };

    // The second project opened first: its own picture.
    const json launched = s.result({"studio", "launch", second.project.string(), "--log", s.log.string()});
    s.pid = launched.value("pid", 0);
    ASSERT_GT(s.pid, 0) << s.logText();
    waitFor("FIRST FRAME scene=" + second.scene.string(), 1);
    waitFor("VIEWER IDLE ", 1);
    const fs::path fresh = save("fresh");
    EXPECT_NE(s.logText().find("TEXTURE STREAMING on size=512 "), std::string::npos) << excerpt(s.logText());

    // To the first project and back: each renderer adopts the textures of the one before.
    EXPECT_EQ(s.result({"studio", "open", first.project.string()})["openPending"], true);
    waitFor("FIRST FRAME scene=" + first.scene.string(), 1);
    EXPECT_EQ(s.result({"studio", "open", second.project.string()})["openPending"], true);
    waitFor("FIRST FRAME scene=" + second.scene.string(), 2);
    // The second scene's own rest: the first scene may have come to rest before the switch.
    waitFor("VIEWER IDLE ", 1, "FIRST FRAME scene=" + second.scene.string());
    const fs::path adopted = save("adopted");
    const std::string log = s.logText();
    EXPECT_EQ(count("TEXTURE HANDOFF albedo adopted resident_mb="), 2u) << excerpt(log);
    EXPECT_EQ(log.find("TEXTURE HANDOFF refused"), std::string::npos) << excerpt(log);
    // The fresh picture accumulated its first samples while its textures streamed in; the
    // adopted one had them at once: the two differ by a fraction of a level, missing or
    // wrong textures by far more.
    EXPECT_LT(peers::meanImageDifference(fresh, adopted), 2.0) << excerpt(log);

    // The video-memory status line: the streamer's heap, its budget and what is resident.
    const std::string lastStatus = log.substr(log.rfind("VRAM adapter="));
    std::smatch status;
    ASSERT_TRUE(std::regex_search(lastStatus, status,
                                  std::regex("^VRAM adapter=.* textures_mb=([0-9]+) texture_cap_mb=(-?[0-9]+) "
                                             "texture_floor_mb=([0-9]+) ")))
        << excerpt(log);
    EXPECT_GE(std::stoi(status[1].str()), 64) << excerpt(log);
    EXPECT_GT(std::stoi(status[2].str()), 0) << excerpt(log);

    const json quit = s.result({"studio", "quit", "--discard", "--wait"});
    EXPECT_EQ(quit.value("exitCode", -1), 0) << quit.dump();
}
