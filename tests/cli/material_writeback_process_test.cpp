// Material write-back in a real studio under Xvfb with a host (tests/peers/live_host.py) linked
// as 3ds Max: the write-back line, a Roughness drag counted on the Apply button, Apply putting
// one materialEdit into the host's outbox, the host's "applied" answer and its echo settling
// the override, and a second Apply with nothing left; a host addition's new material layer
// joins the editor's live layers, and a gizmo move written back beside it settles. The Apply
// button follows the Materials tab's lock, which holds only while the live merge locks the
// link to the host and the tab is not detached. The host's other answers ("kept", "failed",
// none) leave the override as a Halcyte change, and unlinking keeps it; a bad material file
// is refused in a box; host edits of two changed materials win with one status, also when they
// come right after the host links; an emission colour the host keeps stays in the override.
#include "material_editor_session.h"

#include "support/add_bundle_writer.h"
#include "support/loopback_port.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace {

using namespace material_editor_test;

// The editor's studio as these tests drive it: they read its log, its control answers and
// the host's outbox, never the view's picture, so the view traces a quarter of its size and
// a glossy session's rests after its first sample (an edit still wakes it).
struct WritebackSession : EditorSession {
    WritebackSession() {
        env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
        restSamples = 1;
    }
};

// The host peer runs beside the test until the stop file exists.
struct HostPeer {
    fs::path stop;
    test_support::ProcessResult result;
    std::thread thread;
    HostPeer(std::uint16_t port, fs::path stopFile, fs::path bundle, std::string answers = "applied")
        : HostPeer(port, std::move(stopFile), std::string("materials"), std::vector<std::string>{bundle.string(), answers}) {}
    HostPeer(std::uint16_t port, fs::path stopFile, const std::string& scenario, const std::vector<std::string>& more)
        : stop(std::move(stopFile)) {
        std::vector<std::string> args = {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/live_host.py", std::to_string(port),
                                         scenario, stop.string()};
        args.insert(args.end(), more.begin(), more.end());
        thread = std::thread([this, args] {
            test_support::ProcessOptions options;
            options.timeout = std::chrono::seconds(300);
            result = test_support::runProcess(peers::resolve("python3"), args, options);
        });
    }
    void finish() {
        if (!thread.joinable()) return;
        std::ofstream(stop) << "stop";
        thread.join();
    }
    ~HostPeer() { finish(); }
};

// The editor's dump line of the Apply button and the write-back line.
std::string applyDump(EditorSession& s) {
    s.raw("window.post", "{\"command\":536}");
    return s.expectLine("MATERIAL APPLY linked=");
}

// The dump line once it holds `part` (the studio catches up with the link and the tab lock).
std::string applyDumpOnce(EditorSession& s, const std::string& part) {
    std::string dump;
    for (int i = 0; i < 120 && dump.find(part) == std::string::npos; ++i) {
        if (i) std::this_thread::sleep_for(250ms);
        dump = applyDump(s);
        if (dump.empty()) break;
    }
    return dump;
}

// The editor's layout line of section `index` once it holds `part`.
std::string rolloutOnce(EditorSession& s, int index, const std::string& part) {
    std::string line;
    for (int i = 0; i < 60 && line.find(part) == std::string::npos; ++i) {
        if (i) std::this_thread::sleep_for(250ms);
        s.raw("window.post", "{\"command\":537}");
        line = s.expectLine("ROLLOUT panel=materials index=" + std::to_string(index) + " ");
        s.expectLine("ROLLOUT END panel=materials");
    }
    return line;
}

// The request id a log line holds after `prefix` (its start); empty when it has none.
std::string idAfter(const std::string& line, const std::string& prefix) {
    if (!line.starts_with(prefix)) return {};
    const std::size_t end = line.find(' ', prefix.size());
    return line.substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
}

// While linked the editor stands under the Materials tab's host banner (78 pixels).
constexpr int kLinkedTop = kPanelTop + 78;

// Opens the Materials tab, locks the link to 3ds Max, detaches the tab, picks a cube's
// material and opens its Reflection section; the picked layer.
int pickLinkedMaterial(EditorSession& s) {
    const int top = kLinkedTop;
    s.click(s.panelX(206 + 35), 87);  // the Materials tab
    // Linked while the live merge allows Halcyte edits on top of 3ds Max (as it starts), the
    // Materials tab is not locked. "Lock to 3ds Max" makes it follow 3ds Max (its banner above
    // the editor, Apply off) until "Detach from 3ds Max" lets the editor edit here.
    // The Apply button follows the lock: off while locked, on while unlocked or detached.
    const std::string locked = " locked=1 unapplied=0 accent=0 enabled=0 ", unlocked = " locked=0 unapplied=0 accent=0 enabled=1 ";
    std::string dump = applyDumpOnce(s, unlocked);
    EXPECT_NE(dump.find(unlocked), std::string::npos) << dump;
    s.raw("window.post", "{\"command\":2768}");  // "Lock to 3ds Max"
    dump = applyDumpOnce(s, locked);
    EXPECT_NE(dump.find(locked), std::string::npos) << dump;
    s.click(s.panelX(85), kPanelTop + 58);
    dump = applyDumpOnce(s, unlocked);
    EXPECT_NE(dump.find(unlocked), std::string::npos) << dump;
    s.click(s.panelX(156), top + kPickY);
    s.expectLine("MATERIAL PICKER on");
    const auto vp = s.viewport();
    s.click(vp[0] + vp[2] / 2, vp[1] + vp[3] / 2);
    const std::string pick = s.expectLine("MATERIAL PICK layer=");
    const std::size_t picked = s.mark;
    const int layer = s.result({"studio", "material", "list"}).value("selectedLayer", 0);
    EXPECT_TRUE(layer == 1 || layer == 2) << pick;
    s.xdo({"key", "Escape"});
    s.click(s.panelX(150), top + kCorrectionHeaderY);
    s.click(s.panelX(150), top + kReflectionHeaderY);
    // The panel's sections as laid out: colour correction folded, Reflection open.
    std::string reflection;
    for (int i = 0; i < 60 && reflection.find(" open=1 ") == std::string::npos; ++i) {
        if (i) std::this_thread::sleep_for(250ms);
        s.raw("window.post", "{\"command\":537}");
        reflection = s.expectLine("ROLLOUT panel=materials index=5 ");
        s.expectLine("ROLLOUT END panel=materials");
    }
    EXPECT_NE(reflection.find(" open=1 "), std::string::npos) << reflection;
    // Later drags once the viewport rests again after the pick's click.
    EXPECT_TRUE(s.restsAfter(picked)) << s.logText().substr(picked);
    return layer;
}

// Drags the numeric row at `y` (below the editor's top) by `dx` pixels in steps of 10 and
// waits for the edit's frame.
void dragRow(EditorSession& s, int rowY, int dx) {
    const int x0 = s.panelX(200), y = kLinkedTop + rowY, step = dx < 0 ? -10 : 10;
    s.xdo({"mousemove", s.sx(x0), s.sy(y), "mousedown", "1"});
    for (int d = step; std::abs(d) <= std::abs(dx); d += step) s.xdo({"mousemove", s.sx(x0 + d), s.sy(y)});
    s.xdo({"mouseup", "1"});
    s.expectLine("MATERIAL EDIT FRAME after_edit_ms=");
}

}  // namespace

TEST(MaterialWritebackProcess, AppliesARoughnessDragToThreeDsMax) {
    WritebackSession s;
    s.livePort = test_support::freeLoopbackPort();
    ASSERT_TRUE(s.start(false, true)) << s.logText();
    // The host first adds a triangle on a new material layer "Brick".
    add_bundle_writer::Bundle brick = add_bundle_writer::oneTriangle();
    brick.faceLayer = 65280;
    brick.normalEncoding = 0;  // the cube scene's
    brick.layerLines = {"65280\t0\t0.6\t0.2\t0.1\t0.5\t1.5\tBrick"};
    add_bundle_writer::writeBundle(s.folder / "brick", brick);
    HostPeer host(s.livePort, s.folder / "host-stop", s.folder / "brick", "applied,applied,applied");
    s.mark = s.logText().size();

    // Linked: the write-back line explains what Apply does.
    const std::string linkedLine =
        "line=Linked to 3ds Max: edits stay Halcyte changes until Apply to 3ds Max writes them all to the source materials "
        "as one 3ds Max undo step. The scene file is never saved.";
    std::string dump = applyDumpOnce(s, " linked=1 ");
    ASSERT_NE(dump.find(" linked=1 "), std::string::npos) << s.logText();
    EXPECT_NE(dump.find(linkedLine), std::string::npos) << dump;
    EXPECT_TRUE(s.waitForLog("MATERIALS LIVE LAYERS added=1 live=1")) << s.logText();

    const int top = kLinkedTop;
    const int layer = pickLinkedMaterial(s);
    ASSERT_FALSE(HasFailure());
    dragRow(s, kRoughnessY, -120);
    ASSERT_EQ(s.result({"studio", "material", "list"})["overrides"].size(), 1u);
    dump = applyDump(s);
    EXPECT_NE(dump.find(" locked=0 unapplied=1 accent=1 enabled=1 text=Apply to 3ds Max  (1 change) "), std::string::npos) << dump;

    // Apply: one materialEdit carrying the roughness alone.
    const int applyY = top + kPickY + 32;
    s.click(s.panelX(156), applyY);
    const std::string queued = s.expectLine("MATERIAL WRITEBACK QUEUED id=");
    s.expectLine("MATERIAL APPLY queued materials=1");
    const std::size_t space = queued.find(' ', std::strlen("MATERIAL WRITEBACK QUEUED id="));
    ASSERT_NE(space, std::string::npos) << queued;
    const json message = json::parse(queued.substr(space + 1));
    EXPECT_GE(message["id"].get<std::uint64_t>(), 1000000000000ull);
    EXPECT_EQ(message["kind"], "materialEdit");
    EXPECT_EQ(message["layer"], layer);
    ASSERT_EQ(message["values"].size(), 1u) << queued;
    EXPECT_TRUE(message["values"].contains("roughness")) << queued;

    // The host answers "applied", then its echo settles the roughness.
    const std::string answered = s.expectLine("MATERIAL WRITEBACK RESULT id=" + message["id"].dump());
    EXPECT_NE(answered.find(" status=applied query=0"), std::string::npos) << answered;
    s.expectLine("MATERIAL WRITEBACK HOST CHANGED layer=" + std::to_string(layer) + " params=2");
    EXPECT_TRUE(s.result({"studio", "material", "list"})["overrides"].empty());
    dump = applyDump(s);
    EXPECT_NE(dump.find("line=Written to 3ds Max: Set on 1 material (one undo step; the scene file is not saved)."),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find(" unapplied=0 accent=0 "), std::string::npos) << dump;

    // A second press finds nothing to apply.
    s.click(s.panelX(156), applyY);
    EXPECT_TRUE(s.waitForLog("STATUS MESSAGE text=Nothing to apply: the materials here match 3ds Max.", 30s, s.mark))
        << s.logText().substr(s.mark);

    // Normal strength twice: the second send carries the value of the first, which the host
    // has not echoed, as the previous one.
    s.click(s.panelX(150), top + kReflectionHeaderY);  // folds Reflection
    ASSERT_NE(rolloutOnce(s, 5, " open=0 ").find(" open=0 "), std::string::npos);
    const std::string bump = rolloutOnce(s, 7, " top=");
    ASSERT_NE(bump.find(" top="), std::string::npos) << bump;
    const int bumpTop = std::stoi(bump.substr(bump.find(" top=") + 5));
    s.click(s.panelX(150), top + bumpTop + 21);
    ASSERT_NE(rolloutOnce(s, 7, " open=1 ").find(" open=1 "), std::string::npos);
    std::vector<json> sends;
    for (int dx : {60, 30}) {
        dragRow(s, bumpTop + 32 + 14, dx);
        s.click(s.panelX(156), applyY);
        const std::string line = s.expectLine("MATERIAL WRITEBACK QUEUED id=");
        const std::size_t at = line.find(' ', std::strlen("MATERIAL WRITEBACK QUEUED id="));
        ASSERT_NE(at, std::string::npos) << line;
        sends.push_back(json::parse(line.substr(at + 1)));
        s.expectLine("MATERIAL WRITEBACK RESULT id=" + sends.back()["id"].dump());
    }
    ASSERT_TRUE(sends[0]["values"].contains("normalScale")) << sends[0].dump();
    ASSERT_TRUE(sends[1]["values"].contains("normalScalePrevious")) << sends[1].dump();
    EXPECT_NE(sends[1]["values"]["normalScale"], sends[0]["values"]["normalScale"]) << sends[1].dump();
    EXPECT_EQ(sends[1]["values"]["normalScalePrevious"], sends[0]["values"]["normalScale"]) << sends[1].dump();

    // A gizmo move beside the material write-back: the host applies and echoes it, and its
    // result reaches the gizmo.
    s.click(s.panelX(142 + 32), 87);           // the Objects tab
    s.click(s.panelX(85), kPanelTop + 58);     // "Detach from 3ds Max"
    const auto vp = s.viewport();
    s.raw("window.post", "{\"command\":3046,\"args\":\"pick:" + std::to_string(vp[2] / 2) + " " + std::to_string(vp[3] / 2) + "\"}");
    EXPECT_NE(s.expectLine("GIZMO SELECT object=").find(" item=0"), std::string::npos);
    std::string moved;
    for (int i = 0; i < 40 && moved.find(" ok=1 ") == std::string::npos; ++i) {  // once the Objects tab is detached
        if (i) std::this_thread::sleep_for(250ms);
        s.raw("window.post", "{\"command\":3042,\"args\":\"move 0.25 0 0\"}");
        moved = s.expectLine("GIZMO NUMERIC kind=move");
    }
    ASSERT_NE(moved.find(" ok=1 "), std::string::npos) << moved;
    const std::string sent = s.expectLine("GIZMO WRITEBACK SEND id=");
    const std::string gizmoId = idAfter(sent, "GIZMO WRITEBACK SEND id=");
    EXPECT_GE(std::stoull(gizmoId), 2000000000000ull) << sent;
    EXPECT_TRUE(s.waitForLog("GIZMO HOST TRANSFORM key=mesh:0 echo=1 settled=1 in_flight=0", 30s, s.mark)) << s.logText().substr(s.mark);
    s.expectLine("GIZMO WRITEBACK RESULT id=" + gizmoId + " status=applied");

    host.finish();
    EXPECT_EQ(host.result.exitCode, 0) << host.result.out << host.result.err;
    EXPECT_NE(host.result.out.find("EDIT 1 {\"roughness\": "), std::string::npos) << host.result.out;
    EXPECT_NE(host.result.out.find("EDIT 3 {\"normalScale\": "), std::string::npos) << host.result.out;
    EXPECT_NE(host.result.out.find("TRANSFORM [1.0, 0.0, 0.0, 0.25, "), std::string::npos) << host.result.out;
}

// The host's other answers, one Apply each after a new Roughness drag: each leaves the override
// as a Halcyte change with nothing left to apply, says why on the write-back line and the status
// line; "Apply Halcyte Material..." puts a file's base material on the picked one; then the
// host goes away and the editor is no longer linked, the override kept. Live material layers
// are off in this run.
TEST(MaterialWritebackProcess, KeepsTheOverrideWhenTheHostDoesNotTakeIt) {
    WritebackSession s;
    s.livePort = test_support::freeLoopbackPort();
    // Live material layers off ("00" starts with "0"): the host's new layer stays out of the editor.
    s.env["HALCYTE_LIVE_MATERIAL_LAYERS"] = "00";
    ASSERT_TRUE(s.start(false, true)) << s.logText();
    add_bundle_writer::Bundle brick = add_bundle_writer::oneTriangle();
    brick.faceLayer = 65280;
    brick.normalEncoding = 0;
    brick.layerLines = {"65280\t0\t0.6\t0.2\t0.1\t0.5\t1.5\tBrick"};
    add_bundle_writer::writeBundle(s.folder / "brick", brick);
    HostPeer host(s.livePort, s.folder / "host-stop", s.folder / "brick", "kept,failed,none");
    s.mark = s.logText().size();
    ASSERT_NE(applyDumpOnce(s, " linked=1 ").find(" linked=1 "), std::string::npos) << s.logText();
    pickLinkedMaterial(s);
    ASSERT_FALSE(HasFailure());

    struct Answer {
        int drag;
        const char* status;
        const char* line;
    };
    const Answer answers[] = {
        {-120, "kept", "Kept as a Halcyte override: The material is a multi-material"},
        {60, "failed", "Write-back failed: The material is locked"},
        {30, "failed", "Write-back failed: No status here"},  // no status at all
    };
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.line);
        dragRow(s, kRoughnessY, a.drag);
        std::string dump = applyDump(s);
        ASSERT_NE(dump.find(" unapplied=1 accent=1 enabled=1 "), std::string::npos) << dump;
        s.click(s.panelX(156), kLinkedTop + kPickY + 32);
        const std::string queued = s.expectLine("MATERIAL WRITEBACK QUEUED id=");
        const std::string id = idAfter(queued, "MATERIAL WRITEBACK QUEUED id=");
        ASSERT_FALSE(id.empty()) << queued;
        const std::string answered = s.expectLine("MATERIAL WRITEBACK RESULT id=" + id + " ");
        EXPECT_NE(answered.find(std::string(" status=") + a.status + " query=0"), std::string::npos) << answered;
        s.expectLine(std::string("STATUS MESSAGE text=Material write-back: ") + a.line);
        dump = applyDump(s);
        EXPECT_NE(dump.find(std::string("line=") + a.line), std::string::npos) << dump;
        EXPECT_NE(dump.find(" unapplied=0 accent=0 "), std::string::npos) << dump;
        EXPECT_EQ(s.result({"studio", "material", "list"})["overrides"].size(), 1u);
    }
    // The host added its layer before it first polled the outbox.
    EXPECT_EQ(s.logText().find("MATERIALS LIVE LAYERS"), std::string::npos);

    // "Apply Halcyte Material..." (the fifth button of Material actions): first a bad file, then
    // a file a host wrote with two layers of its own, whose base material's tint, roughness and
    // normal strength land on the picked material.
    s.click(s.panelX(150), kLinkedTop + kReflectionHeaderY);  // folds Reflection
    ASSERT_NE(rolloutOnce(s, 5, " open=0 ").find(" open=0 "), std::string::npos);
    s.click(s.panelX(150), kLinkedTop + 16);  // folds Material
    ASSERT_NE(rolloutOnce(s, 0, " open=0 ").find(" open=0 "), std::string::npos);
    std::string actions = rolloutOnce(s, 13, " top=");
    const auto member = [](const std::string& line, const std::string& name) {
        const std::size_t at = line.find(" " + name + "=");
        return at == std::string::npos ? -1 : std::stoi(line.substr(at + name.size() + 2));
    };
    s.click(s.panelX(150), kLinkedTop + member(actions, "top") - member(actions, "scroll") + 21);  // opens Material actions
    ASSERT_NE(rolloutOnce(s, 13, " open=1 ").find(" open=1 "), std::string::npos);
    // Scrolls to the end: twenty wheel notches in a quick spin (xdotool's own pause between
    // repeats is a tenth of a second).
    s.xdo({"mousemove", s.sx(s.panelX(150)), s.sy(kLinkedTop + 200), "click", "--repeat", "20", "--delay", "15", "5"});
    for (int i = 0, last = -1; i < 40; ++i, std::this_thread::sleep_for(250ms)) {  // until the scroll holds still
        actions = rolloutOnce(s, 13, " open=1 ");
        if (member(actions, "scroll") > 0 && member(actions, "scroll") == last) break;
        last = member(actions, "scroll");
    }
    ASSERT_NE(actions.find(" open=1 "), std::string::npos) << actions;
    // A file that is no Halcyte Material: the reader's sentence in a box, nothing changed.
    const int applyFileY = kLinkedTop + member(actions, "top") - member(actions, "scroll") + 32 + 4 * 32 + 16;
    const json overridesBefore = s.result({"studio", "material", "list"})["overrides"];
    const fs::path bad = s.folder / "bad.hmat";
    std::ofstream(bad) << R"({"format":"SomethingElse","version":3})";
    std::ofstream(s.answerFile) << bad.string() << "\n";
    // The studio's boxes are windows named "Halcyte": one more shows, then goes with Return.
    const auto boxes = [&s] {
        std::string out;
        s.x.run("xdotool", {"search", "--onlyvisible", "--name", "^Halcyte$"}, &out);
        return std::count(out.begin(), out.end(), '\n');
    };
    const auto before = boxes();
    s.click(s.panelX(150), applyFileY);
    s.expectLine("MATERIAL FILE refused reason=Unsupported Halcyte Material format or version");
    auto shown = boxes();
    for (int i = 0; i < 50 && shown == before; ++i, std::this_thread::sleep_for(200ms)) shown = boxes();
    EXPECT_EQ(shown, before + 1) << "no message box";
    s.xdo({"key", "Return"});
    for (int i = 0; i < 50 && shown != before; ++i, std::this_thread::sleep_for(200ms)) shown = boxes();
    EXPECT_EQ(shown, before);
    EXPECT_EQ(s.result({"studio", "material", "list"})["overrides"], overridesBefore);

    const fs::path oak = s.folder / "oak.hmat";
    std::ofstream(oak) << R"({"format":"PentraxMaterial","version":3,"name":"Oak","tint":[1,0.5,0],)"
                          R"("roughness":{"override":true,"value":0.5},"normalStrength":2,"k4Material":{"layers":{"items":[{},{}]}}})";
    std::ofstream(s.answerFile) << oak.string() << "\n";
    s.click(s.panelX(150), applyFileY);
    s.expectLine("STATUS MESSAGE text=Halcyte Material applied: Oak (base material only; its 2 layer(s) stay in 3ds Max)");
    const json applied = s.result({"studio", "material", "list"})["overrides"];
    ASSERT_EQ(applied.size(), 1u) << applied.dump();
    EXPECT_EQ(applied[0]["roughness"], 0.5) << applied.dump();
    EXPECT_EQ(applied[0]["overrideRoughness"], true) << applied.dump();
    EXPECT_NE(applied[0]["tint"], "#ffffff") << applied.dump();

    host.finish();
    EXPECT_EQ(host.result.exitCode, 0) << host.result.out << host.result.err;
    const std::string dump = applyDumpOnce(s, " linked=0 ");
    EXPECT_NE(dump.find("line=Not linked: edits are Halcyte overrides, saved with the project and scene states."), std::string::npos) << dump;
    EXPECT_EQ(s.result({"studio", "material", "list"})["overrides"].size(), 1u);
}

namespace {

// The project changed the roughness of both cube materials and nothing was applied.
void changeBothCubeMaterials(EditorSession& s) {
    for (const auto& [layer, name] : {std::pair{1u, "Mtl_Oak_15_brdf"}, std::pair{2u, "Mtl_Plaster_3_brdf"}}) {
        MaterialOverride o;
        o.layer = layer;
        o.name = name;
        o.overrideRoughness = true;
        o.roughness = 0.9f;
        s.overrides.push_back(o);
    }
}

// The host's one update of both materials (after `s.mark`): its values win, and one status
// names both materials.
void expectTheHostWinsOverBoth(EditorSession& s, HostPeer& host) {
    s.expectLine("MATERIAL HOST WINS layer=1 params=2");
    s.expectLine("MATERIAL HOST WINS layer=2 params=2");
    const std::string status = s.expectLine("STATUS MESSAGE text=3ds Max changed ");
    EXPECT_NE(status.find("Oak"), std::string::npos) << status;
    EXPECT_NE(status.find(", "), std::string::npos) << status;
    EXPECT_NE(status.find("Plaster"), std::string::npos) << status;
    EXPECT_NE(status.find(": its value replaces the unapplied Halcyte change of that material."), std::string::npos) << status;
    EXPECT_EQ(s.logText().find("STATUS MESSAGE text=3ds Max changed ", s.mark), std::string::npos) << "a second status";
    EXPECT_TRUE(s.result({"studio", "material", "list"})["overrides"].empty());
    host.finish();
    EXPECT_EQ(host.result.exitCode, 0) << host.result.out << host.result.err;
}

}  // namespace

// The host changes both changed materials in one update: its values win, and one status names
// both materials.
TEST(MaterialWritebackProcess, HostEditsOfTwoChangedMaterialsWinWithOneStatus) {
    WritebackSession s;
    s.livePort = test_support::freeLoopbackPort();
    changeBothCubeMaterials(s);
    ASSERT_TRUE(s.start()) << s.logText();
    HostPeer host(s.livePort, s.folder / "host-stop", std::string("hostwins"),
                  std::vector<std::string>{(s.folder / "host-go").string()});
    // Linked, the Apply button counts both changes as not yet in 3ds Max; edits on top of the
    // host are allowed, so the tab is not locked.
    const std::string dump = applyDumpOnce(s, " linked=1 locked=0 unapplied=2 accent=1 enabled=1 ");
    ASSERT_NE(dump.find(" linked=1 locked=0 unapplied=2 accent=1 enabled=1 "), std::string::npos) << dump;

    s.mark = s.logText().size();
    std::ofstream(s.folder / "host-go") << "go";
    expectTheHostWinsOverBoth(s, host);
}

// The host's update comes right after it links, before the studio has asked what either
// material draws: the host still wins over both changes.
TEST(MaterialWritebackProcess, AHostUpdateRightAfterTheLinkWinsOverBothChanges) {
    WritebackSession s;
    s.livePort = test_support::freeLoopbackPort();
    changeBothCubeMaterials(s);
    ASSERT_TRUE(s.start()) << s.logText();
    s.mark = s.logText().size();
    std::ofstream(s.folder / "host-go") << "go";
    HostPeer host(s.livePort, s.folder / "host-stop", std::string("hostwins"),
                  std::vector<std::string>{(s.folder / "host-go").string()});
    expectTheHostWinsOverBoth(s, host);
}

// An emission whose colour comes from a texture in 3ds Max: the host applies the edit but keeps
// its own colour; the override keeps the colour, first waiting for the host's echo, then
// settled by it, and nothing is left to apply.
TEST(MaterialWritebackProcess, AnEmissionColourTheHostKeepsStaysInTheOverride) {
    WritebackSession s;
    s.livePort = test_support::freeLoopbackPort();
    MaterialOverride glow;
    glow.layer = 1;
    glow.name = "Mtl_Oak_15_brdf";
    glow.emission = Vec3f{1.0f, 0.5f, 0.0f};
    glow.emissionIntensity = 2.0f;
    s.overrides = {glow};
    ASSERT_TRUE(s.start()) << s.logText();
    HostPeer host(s.livePort, s.folder / "host-stop", fs::path(), "keptcolor");
    s.mark = s.logText().size();
    // Edits on top of the host are allowed: linked, the tab is not locked.
    const std::string unlocked = " linked=1 locked=0 unapplied=1 accent=1 enabled=1 ";
    std::string dump = applyDumpOnce(s, unlocked);
    ASSERT_NE(dump.find(unlocked), std::string::npos) << dump;
    // "Lock to 3ds Max" locks it, once the tab's banner knows the link; allowing edits again
    // unlocks it.
    s.raw("window.post", "{\"command\":2768}");
    dump = applyDumpOnce(s, " linked=1 locked=1 unapplied=1 accent=0 enabled=0 ");
    ASSERT_NE(dump.find(" linked=1 locked=1 unapplied=1 accent=0 enabled=0 "), std::string::npos) << dump;
    s.raw("window.post", "{\"command\":2768}");
    dump = applyDumpOnce(s, unlocked);
    ASSERT_NE(dump.find(unlocked), std::string::npos) << dump;
    s.click(s.panelX(206 + 35), 87);        // the Materials tab
    s.click(s.panelX(85), kPanelTop + 58);  // "Detach from 3ds Max", under the tab's banner
    s.expectLine("STATUS MESSAGE text=Live Link: materials detached. 3ds Max changes are buffered until Re-attach.");
    dump = applyDumpOnce(s, " locked=0 unapplied=1 accent=1 enabled=1 ");
    ASSERT_NE(dump.find(" locked=0 unapplied=1 accent=1 enabled=1 "), std::string::npos) << dump;
    s.click(s.panelX(156), kLinkedTop + kPickY + 32);  // Apply
    const std::string queued = s.expectLine("MATERIAL WRITEBACK QUEUED id=");
    EXPECT_NE(queued.find("\"emission\""), std::string::npos) << queued;
    s.expectLine("MATERIAL WRITEBACK KEPT COLOR layer=1 echo=waiting");
    s.expectLine("MATERIAL WRITEBACK KEPT COLOR layer=1 echo=settled");
    EXPECT_EQ(s.result({"studio", "material", "list"})["overrides"].size(), 1u);
    dump = applyDump(s);
    EXPECT_NE(dump.find(" unapplied=0 "), std::string::npos) << dump;
    host.finish();
    EXPECT_EQ(host.result.exitCode, 0) << host.result.out << host.result.err;
}


