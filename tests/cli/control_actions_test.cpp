// The acting control commands on a headless studio shell: every refusal in the order the
// checks run, a refused command changing nothing, and what the accepted ones leave behind
// (the high-quality start request, its cancel, the viewport request, a lighting change as one
// undo step, a child render that cannot start).
#include "shell_fixture.h"

#include "cli/control_commands.h"
#include "studio/session/ui_requests.h"
#include "ui/documents/document_services.h"
#include "ui/queue/render_job_child.h"
#include "ui/queue/render_workspace.h"

#include <nlohmann/json.hpp>

namespace {

using namespace shell_test;
using json = nlohmann::ordered_json;

// Sends control commands straight to the handler inside the test process and compares the answers
// with the state they leave in the render queue, the UI requests, the shell's lighting and the
// undo counts. Refused commands are reduced to one "code: message" text and mostly run as tables,
// with a snapshot of the state taken before and after. Accepted commands go through a helper that
// checks for success and returns the result. That state is global and outlives a test, so the
// fixture clears the render and viewport parts before each one, and a test that needs a scene
// opens it first.
struct Refusal {
    std::string command, args, code, message;
};

// The error answer of a command, or "" when it succeeded.
std::string refusalOf(const std::string& command, const std::string& args) {
    const json answer = json::parse(control_commands::handleCommand(command, args));
    if (answer["ok"] == true) return "";
    return answer["error"]["code"].get<std::string>() + ": " + answer["error"]["message"].get<std::string>();
}

// A refusal is recorded as a failure but does not stop the test: the caller then gets a null value
// when the answer holds no result.
json resultOf(const std::string& command, const std::string& args = "{}") {
    const json answer = json::parse(control_commands::handleCommand(command, args));
    EXPECT_EQ(answer["ok"], true) << command << " " << args << " " << answer.dump();
    return answer.value("result", json());
}

// What a refused command must leave as it was.
struct Observed {
    // The whole answer of lighting.get as text, so a change to any listed key shows.
    std::string lighting;
    // A start that gets as far as launching a child uses up an id even when the launch fails, so
    // an unchanged id means no render was begun.
    std::uint64_t renderId;
    bool request, snapshot;
    int undoSteps;
    // Defaulted, so a member added later is compared without further work here.
    bool operator==(const Observed&) const = default;
};
// Needs an open scene, because lighting.get is refused without one. The request and the snapshot
// count by presence: the table run with a start request already set expects it to be there still.
Observed observe() {
    return {resultOf("lighting.get").dump(), render_queue::controlRenderStatus().id,
            render_queue::renderRunState().highQualityStartRequest.has_value(), studioUiRequests().snapshot.has_value(),
            undoBracketCounts().stepsEnded};
}

// Shell fixture with the render and viewport state cleared, plus the two helpers the tests share.
class ControlActions : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // The run state and the status are globals, so a request or an id left by an earlier test
        // would show up here. The all-zero status in WithoutAScene depends on this reset.
        render_queue::renderRunState() = {};
        render_queue::controlRenderStatus() = {};
        studioUiRequests().snapshot.reset();
    }
    // Builds a project around a written scene. ASSERT_EQ returns from this helper only, not from
    // the test that called it.
    void openScene() {
        StudioProject project;
        project.scenePath = writeScene("hall");
        build(project);
        // Must follow the build: it sets the point that later changes are measured from, so an
        // "unsaved" answer comes from the test's own edit.
        documents::markDocumentClean();
        ASSERT_EQ(resultOf("state")["sceneOpen"], true);
    }
    // Runs a table of commands that must all be refused. The state is compared once, after the
    // last row, so a mismatch there tells that some row changed something but not which one.
    void expectRefusals(const std::vector<Refusal>& table) {
        const Observed before = observe();
        for (const Refusal& r : table) {
            EXPECT_EQ(refusalOf(r.command, r.args), r.code + ": " + r.message) << r.command << " " << r.args;
        }
        EXPECT_EQ(observe(), before);
    }
};

TEST_F(ControlActions, WithoutAScene) {
    // Compared as exact text, so the order of the fields and the form of the numbers are part of
    // what is checked. The empty argument text passed below is accepted like an empty object.
    const std::string zero = R"({"id":0,"running":false,"controlRenderActive":false,"done":false,"saved":false,)"
                             R"("canceled":false,"requested":"","file":"","error":"","note":"","samples":0,)"
                             R"("background":false,"heldForScene":false,"fraction":0,"completedSamples":0,"elapsedSeconds":0})";
    EXPECT_EQ(control_commands::handleCommand("render.status", ""), "{\"ok\":true,\"result\":" + zero + "}");
    // Canceling when nothing runs is a success that reports false, not a refusal.
    EXPECT_EQ(control_commands::handleCommand("render.cancel", ""),
              "{\"ok\":true,\"result\":{\"canceled\":false,\"render\":" + zero + "}}");
    // A loop of its own instead of expectRefusals, whose snapshot needs an open scene. The first
    // seven rows have no scene to work on, or no window in the case of quit. The open rows get
    // past that point, since open needs no scene, and fail on their file argument.
    for (const Refusal& r : std::vector<Refusal>{
             {"quit", "{}", "failed", "the studio window is not open"},
             {"save", R"({"file":"/a.halcyte"})", "no_scene", "no scene is open in the studio"},
             {"render.start", R"({"output":"/a.png"})", "no_scene", "no scene is open in the studio"},
             {"viewport.save", R"({"file":"/a.png"})", "no_scene", "no scene is open in the studio"},
             {"lighting.get", "{}", "no_scene", "no scene is open in the studio"},
             {"lighting.set", R"({"assignments":"exposure=1"})", "no_scene", "no scene is open in the studio"},
             {"material.list", "{}", "no_scene", "no scene is open in the studio"},
             {"open", "{}", "bad_args", "missing file"},
             {"open", R"({"file":"hall.pstudio"})", "bad_args", "the file must be an absolute path"},
             {"open", R"({"file":"/no/such/hall.pstudio"})", "not_found", "no such file: /no/such/hall.pstudio"}}) {
        EXPECT_EQ(refusalOf(r.command, r.args), r.code + ": " + r.message) << r.command << " " << r.args;
    }
}

TEST_F(ControlActions, RefusalsInTheirOrderChangeNothing) {
    openScene();
    // The upper-case extension is still taken for a project: the answer expected below is the
    // loader's own message about the content.
    const fs::path broken = folder() / "broken.PSTUDIO";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // loader reads them.
    std::ofstream(broken) << "{\"format\":";
    std::string loader;
    try {
        // The expected text is taken from the loader itself, so the table row follows its wording.
        // If nothing were thrown, the text would stay empty and the row would fail.
        storage::loadStudioProject(broken);
    } catch (const std::exception& e) {
        loader = e.what();
    }
    const std::string f = folder().string();
    // Rows of one command move on through its checks, each passing those before it. The 640x360
    // render has valid arguments and stops only because the scene is not complete. In several
    // lighting rows a valid exposure=1 comes before the bad pair, so the snapshot also proves that
    // no pair is applied ahead of the others. 1e999 is too large for a double and counts as no
    // number, while 1e30 parses and is refused later, by range.
    expectRefusals({
        {"open", R"({"file":""})", "bad_args", "missing file"},
        {"open", R"({"file":"rel/x.pstudio"})", "bad_args", "the file must be an absolute path"},
        {"open", "{\"file\":\"" + f + "\"}", "not_found", "no such file: " + f},
        {"open", "{\"file\":\"" + broken.string() + "\"}", "failed", loader},
        {"save", "{}", "bad_args", "missing file"},
        {"save", R"({"file":"x.halcyte"})", "failed", "the settings file must be an absolute .halcyte path"},
        {"save", "{\"file\":\"" + f + "/x.pstudio\"}", "failed", "the settings file must be an absolute .halcyte path"},
        {"render.start", "{}", "bad_args", "missing output"},
        {"render.start", R"({"output":"/r/a.png","samples":0})", "bad_args", "samples must be a number from 1 to 1000000"},
        {"render.start", R"({"output":"/r/a.png","width":640})", "bad_args", "give both width and height"},
        {"render.start", R"({"output":"/r/a.png","width":8,"height":640})", "bad_args", "width must be a number from 16 to 8192"},
        {"render.start", R"({"output":"/r/a.png","time-limit":-1})", "bad_args", "time-limit must be a number from 0 to 86400"},
        {"render.start", R"({"output":"/r/a.webp"})", "bad_args",
         "the output must be a .png, .jpg, .tif, .exr, .hdr, .pfm, .bmp or .tga file"},
        {"render.start", R"({"output":"r/a.png"})", "bad_args", "the output must be an absolute path"},
        {"render.start", R"({"output":"/r/a.exr","width":640,"height":360})", "busy",
         "busy: the scene is still being finished (normal / roughness maps, textures)"},
        {"viewport.save", "{}", "bad_args", "missing file"},
        {"viewport.save", R"({"file":"v.png"})", "bad_args", "the file must be an absolute path"},
        {"viewport.save", R"({"file":"/v/v.jpg"})", "bad_args", "viewport images are PNG files (.png)"},
        {"lighting.set", "{}", "bad_args", "give key=value pairs (studio lighting get lists the keys)"},
        {"lighting.set", R"({"assignments":[]})", "bad_args", "give key=value pairs (studio lighting get lists the keys)"},
        {"lighting.set", R"({"assignments":["exposure=1","=1"]})", "bad_args", "'=1' is not key=value"},
        {"lighting.set", R"({"assignments":"exposure"})", "bad_args", "'exposure' is not key=value"},
        {"lighting.set", R"({"assignments":["exposure=1","daylightBalance=1"]})", "not_found",
         "unknown lighting key 'daylightBalance' (studio lighting get lists the keys)"},
        {"lighting.set", R"({"assignments":["exposure=1","exposure=abc"]})", "bad_args", "'exposure' needs a number"},
        {"lighting.set", R"({"assignments":["exposure=1e999"]})", "bad_args", "'exposure' needs a number"},
    });

    // A dialog holds back every command that changes something; status and cancel answer.
    wl::enableWindow(studio::shellMainWindow(), false);
    // The broken project would answer with the loader's message if it were read, so "busy" shows
    // that the dialog check comes before the load. The other file arguments are well formed, which
    // leaves the dialog as the reason.
    expectRefusals({
        {"open", "{\"file\":\"" + broken.string() + "\"}", "busy", "a dialog is open in the studio; close it first"},
        {"save", R"({"file":"/x.halcyte"})", "busy", "a dialog is open in the studio; close it first"},
        {"quit", "{}", "busy", "a dialog is open in the studio; close it first"},
        {"render.start", R"({"output":"/r/a.png"})", "busy", "a dialog is open in the studio; close it first"},
        {"viewport.save", R"({"file":"/v/v.png"})", "busy", "a dialog is open in the studio; close it first"},
        {"lighting.set", R"({"assignments":"exposure=1"})", "busy", "a dialog is open in the studio; close it first"},
    });
    EXPECT_EQ(resultOf("render.cancel")["canceled"], false);
    // Left disabled, the window would make the next table answer with the dialog message instead
    // of the render one.
    wl::enableWindow(studio::shellMainWindow(), true);

    // A render waiting for the studio loop.
    render_queue::renderRunState().highQualityStartRequest = RenderJobSpec{};
    // Each command has its own wording. The message of render.start already begins with "busy: ",
    // so its full text holds the word twice.
    expectRefusals({
        {"open", "{\"file\":\"" + broken.string() + "\"}", "busy", "a render is running; cancel it or wait"},
        {"quit", "{}", "busy", "a render is running (cancel it, or quit --discard)"},
        {"render.start", R"({"output":"/r/a.png"})", "busy", "busy: a render is running"},
    });
    // Cleared so that the held request set next is the only render in the state.
    render_queue::renderRunState().highQualityStartRequest.reset();

    // A request held until the scene is complete renders nothing yet: quit goes on to its
    // next check, as the close path does, while open still refuses (the render is this scene's).
    render_queue::renderRunState().heldHighQualityRequest = RenderJobSpec{};
    // Written straight into the shell state, past the commands, to make the settings unsaved. The
    // "unsaved" answer to quit then proves that it went past the render check.
    studio::shellState().lighting[3] += 1.0f;
    EXPECT_EQ(refusalOf("open", "{\"file\":\"" + broken.string() + "\"}"), "busy: a render is running; cancel it or wait");
    EXPECT_EQ(refusalOf("quit", "{}"),
              "unsaved: the settings changed since they were opened or saved (studio save <file.halcyte>, or quit --discard)");
    render_queue::renderRunState().heldHighQualityRequest.reset();
    // The settings are still unsaved, yet quit now answers "busy": a running child is checked
    // before unsaved changes.
    render_queue::renderRunState().backgroundChild = true;
    EXPECT_EQ(refusalOf("quit", "{}"), "busy: a render is running (cancel it, or quit --discard)");
    render_queue::renderRunState().backgroundChild = false;
}

TEST_F(ControlActions, AcceptedCommandsLeaveTheirRequests) {
    openScene();
    const fs::path out = folder() / "renders" / "still.png";
    // The sample count arrives as a string with a fraction and is cut to a whole number, 2.7 to 2.
    // The output folder does not exist yet, and the start creates it.
    json status = resultOf("render.start", "{\"output\":\"" + out.string() + "\",\"samples\":\"2.7\"}");
    EXPECT_EQ(status["id"], 1);
    EXPECT_EQ(status["controlRenderActive"], true);
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["samples"], 2);
    EXPECT_EQ(status["requested"], out.string());
    // Asserted because the request is dereferenced on the next line.
    ASSERT_TRUE(render_queue::renderRunState().highQualityStartRequest);
    EXPECT_EQ(render_queue::renderRunState().highQualityStartRequest->samples, 2);
    EXPECT_TRUE(fs::is_directory(out.parent_path()));

    // Canceled before the studio loop took it: nothing renders, the render is done.
    const json canceled = resultOf("render.cancel");
    EXPECT_EQ(canceled["canceled"], true);
    // The request itself has to go, or the studio loop would still pick it up and render.
    EXPECT_FALSE(render_queue::renderRunState().highQualityStartRequest);
    for (const char* key : {"done", "canceled"}) EXPECT_EQ(canceled["render"][key], true) << key;
    for (const char* key : {"saved", "controlRenderActive", "running"}) EXPECT_EQ(canceled["render"][key], false) << key;

    // An existing output takes the next free number.
    std::ofstream(out) << "x";
    // The answer names the file that will really be written, so a script has to read it from
    // there. This start takes id 2.
    EXPECT_EQ(resultOf("render.start", "{\"output\":\"" + out.string() + "\"}")["requested"],
              (out.parent_path() / "still_001.png").string());
    // Drops the waiting request, which would make the next start answer "busy".
    resultOf("render.cancel");

    // A child that cannot start ends the render at once, with its reason.
    render_queue::setSceneComplete(true);
    render_queue::setRenderChildProgram(folder() / "missing-program");
    // Only the start of the message is compared, since the rest depends on the path and the
    // system. The .exr output goes to the child program although no size is given.
    const std::string refused = refusalOf("render.start", "{\"output\":\"" + (folder() / "c.exr").string() + "\"}");
    EXPECT_EQ(refused.rfind("bad_args: the render job did not start: Cannot start the batch renderer ", 0), 0u) << refused;
    // Unlike the refusals in the tables, this one leaves a trace: the render took id 3 after the
    // two canceled ones, and its status is finished with the error kept for a later query.
    status = resultOf("render.status");
    EXPECT_EQ(status["id"], 3);
    EXPECT_EQ(status["done"], true);
    EXPECT_EQ(status["controlRenderActive"], false);
    EXPECT_EQ(status["running"], false);
    EXPECT_NE(status["error"].get<std::string>().find("missing-program"), std::string::npos);
    // SetUp does not call these two setters, so the test puts both values back itself.
    render_queue::setSceneComplete(false);
    render_queue::setRenderChildProgram({});

    // The viewport image: the folder made, an old file removed, the last path kept.
    const fs::path shot = folder() / "shots" / "view.PNG";
    fs::create_directories(shot.parent_path());
    std::ofstream(shot) << "old";
    // Nothing takes this request before the next one arrives, so the second path replaces it.
    resultOf("viewport.save", "{\"file\":\"" + (folder() / "first.png").string() + "\"}");
    EXPECT_EQ(resultOf("viewport.save", "{\"file\":\"" + shot.string() + "\"}"),
              json::parse("{\"file\":\"" + shot.string() + "\",\"pending\":true}"));
    // The old picture is removed when the request is made, so a file found at that path later is
    // the new one.
    EXPECT_FALSE(fs::exists(shot));
    EXPECT_EQ(studioUiRequests().snapshot, shot);
    EXPECT_EQ(resultOf("state")["viewport"]["snapshotPending"], true);

    // The quit is refused while the settings changed, accepted with discard.
    EXPECT_EQ(resultOf("material.list"), json::parse(R"({"materials":[],"overrides":[],"selectedLayer":0})"));
    // One accepted change is enough to make the settings differ from the clean point set by
    // openScene.
    resultOf("lighting.set", R"({"assignments":"exposure=1.25"})");
    EXPECT_EQ(refusalOf("quit", "{}"),
              "unsaved: the settings changed since they were opened or saved (studio save <file.halcyte>, or quit --discard)");
    // The refused quit must not have switched the prompts off, or a later close by hand would drop
    // the changes without asking.
    EXPECT_FALSE(documents::closePromptsSkipped());
    // The flag is accepted as the string "1", the form in which the command-line parser stores a
    // flag. The viewport request still pending does not hold the quit back.
    EXPECT_EQ(resultOf("quit", R"({"discard":"1"})"), json::parse(R"({"closing":true})"));
    EXPECT_TRUE(documents::closePromptsSkipped());
}

TEST_F(ControlActions, LightingChangesAreOneUndoStepOrNothing) {
    openScene();
    test_support::LogCapture log;
    const json before = resultOf("lighting.get")["lighting"];
    ASSERT_TRUE(before.contains("exposure"));
    const int steps = undoBracketCounts().stepsEnded;
    // The same key twice in one command: the later value wins, 1.5 over 0.5, and the pair makes
    // one undo step and one log line, not two.
    const json after = resultOf("lighting.set", R"({"assignments":["exposure=0.5","exposure=1.5"]})")["lighting"];
    EXPECT_EQ(after["exposure"], 1.5);
    EXPECT_EQ(undoBracketCounts().stepsEnded, steps + 1);
    EXPECT_EQ(log.last("CONTROL LIGHTING"), "CONTROL LIGHTING {\"exposure\":1.5}");
    EXPECT_EQ(resultOf("lighting.get")["lighting"], after);
    // The shell's settle time after an open does not take the changed lighting as saved.
    wl::sendMessage(studio::shellState().main, wl::WM_TIMER, studio::kShellSettleTimer, 0);
    EXPECT_TRUE(documents::hasUnsavedChanges(false));

    // A value out of its key's range: nothing applied, no undo step, no line.
    const std::string refused = refusalOf("lighting.set", R"({"assignments":["exposure=2","exposure=1e30"]})");
    EXPECT_EQ(refused.rfind("failed: Project contains an invalid numeric value", 0), 0u) << refused;
    EXPECT_EQ(resultOf("lighting.get")["lighting"], after);
    EXPECT_EQ(undoBracketCounts().stepsEnded, steps + 1);
    // Still the one line from the accepted change above.
    EXPECT_EQ(log.count("CONTROL LIGHTING"), 1u);

    // Keys the reader takes as a group keep their values unless assigned.
    LightingSettings& live = studio::shellState().lighting;
    // 40, 1.5 and 0.25 are exact in a float, so they can be compared for equality after the trip
    // through JSON.
    live[lighting::word::domeFiniteRadius] = 40;
    live[lighting::word::domeFiniteCameraHeight] = 1.5f;
    live[lighting::word::domeFiniteBlend] = 0.25f;
    live[lighting::word::sunColorMode] = 1;
    // Only the radius of the dome group is assigned, 40 to 80. The height and the blend must keep
    // 1.5 and 0.25, and setting physicalSunSky must leave the sun color mode at 1.
    const json group = resultOf("lighting.set", R"({"assignments":["domeFiniteRadius=80","physicalSunSky=1"]})")["lighting"];
    EXPECT_EQ(group["domeFiniteRadius"], 80);
    EXPECT_EQ(group["domeFiniteCameraHeight"], 1.5);
    EXPECT_EQ(group["domeFiniteBlend"], 0.25);
    EXPECT_EQ(live[lighting::word::sunColorMode], 1.0f);
    // The log names the assigned keys only, not the rest of their group.
    EXPECT_EQ(log.last("CONTROL LIGHTING"), "CONTROL LIGHTING {\"domeFiniteRadius\":80.0,\"physicalSunSky\":1.0}");
}

}  // namespace
