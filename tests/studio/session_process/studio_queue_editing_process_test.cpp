// Editing the render queue in the real studio on the sample room: the output options dialog
// driven by the keyboard with its refusal and Cancel; job cards, Move, Remove, Apply, Choose
// output and a card's check box with their status texts; element rows and the files a still
// writes; Copy last render; the queue and output settings as the saved project holds them.
#include "studio_session.h"
#include "sample_project.h"
#include "window_geometry.h"

#include "storage/project_file.h"
#include "support/peer_tools.h"
#include "support/sky_camera.h"

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

namespace {

using namespace studio_test;

struct QueueStudio {
    StudioSession s;
    Geometry g;
    fs::path project;

    void launch(const fs::path& folder, const std::vector<std::string>& names, const std::string& disabled = "",
                const std::function<void(StudioProject&)>& edit = {}) {
        // The view traces at a quarter of its size: the tests read the panel, the dialogs and
        // the files, never the view's picture.
        s.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
        StudioProject room = storage::loadStudioProject(fs::canonical(kSampleProject));
        room.scenePath = fs::canonical(kSampleProject.parent_path() / "scene.pgr");
        // No denoiser on the view or the stills: the tests read the panel, the dialogs and the
        // files a still writes, and on two cores each still's denoise took about 4 s while the
        // resting view's own denoise ran again beside it after every still.
        room.viewportDenoiser = false;
        room.finalDenoiserOidn = false;
        for (const std::string& name : names) {
            RenderQueueEntry e;
            e.name = name;
            e.job.output = folder / (name + ".png");
            e.job.samples = 4;
            e.job.camera = room.camera;
            e.job.lighting = room.lighting;
            e.enabled = name != disabled;
            room.renderQueue.push_back(e);
        }
        if (edit) edit(room);
        project = folder / "room.pstudio";
        storage::writeStudioProjectFile(project, room);
        const json launched = s.result({"studio", "launch", project.string(), "--log", s.log.string()});
        s.pid = launched.value("pid", 0);
        ASSERT_GT(s.pid, 0) << s.logText();
        ASSERT_EQ(s.result({"studio", "wait", "--frame", "--timeout", "600"})["sceneOpen"], true) << s.logText();
        g = geometryOf(s.x, s.window("Halcyte"));
        const std::size_t from = s.logText().size();
        key("ctrl+r");
        ASSERT_TRUE(s.waitForLog("RENDER WORKSPACE shown", 20s, from)) << s.logText();
    }
    void click(int x, int y) {
        s.x.run("xdotool", {"mousemove", std::to_string(g.left + x), std::to_string(g.top + y), "click", "1"});
    }
    void key(const std::string& keys) { s.x.run("xdotool", {"key", "--window", s.window("Halcyte"), keys}); }
    // A control of the right column (663 wide) at its x offset and y.
    void clickRight(int x, int y) { click(g.width - 663 + x, y); }
    void outputOptions() { clickRight(24 + 311 + 60, 408 + 13); }
    void queueRow(int row) { click(12 + 60, 152 + 30 + 60 * row); }
    // Keys typed into the focused window, one xdotool call.
    void keys(const std::vector<std::string>& names) {
        std::vector<std::string> words = {"key", "--delay", "20"};
        words.insert(words.end(), names.begin(), names.end());
        s.x.run("xdotool", words);
    }
    std::string waitWindow(const std::string& name) {
        std::string w;
        for (int i = 0; i < 200 && w.empty(); ++i, std::this_thread::sleep_for(50ms)) w = s.window(name);
        if (!w.empty()) s.x.run("xdotool", {"windowfocus", "--sync", w});
        return w;
    }
    // The settings as `studio save` writes them (the project inside the .halcyte file, kept
    // beside it as a .pstudio), read by Python's json.
    std::string saved(const std::string& script) {
        const fs::path file = project.parent_path() / ("saved-" + std::to_string(++saves) + ".halcyte");
        s.result({"studio", "save", file.string()});
        const std::string out = peers::python(
            "import json, sys, zipfile\nraw = zipfile.ZipFile(sys.argv[1]).read('settings/project.pstudio')\n"
            "open(sys.argv[2], 'wb').write(raw)\np = json.loads(raw)\n" + script,
            {file.string(), lastSaved().string()});
        return out.substr(0, out.find('\n'));
    }
    fs::path lastSaved() const { return project.parent_path() / ("saved-" + std::to_string(saves) + ".pstudio"); }
    int saves = 0;
    // Tools > Copy last render (the third item).
    void copyLastRender() {
        s.x.run("xdotool", {"key", "--window", s.window("Halcyte"), "alt+t"});
        s.x.run("xdotool", {"key", "--delay", "150", "Down", "Down", "Down", "Return"});
    }
    // Types into a field of the right column at its x offset and y.
    void typeRight(int x, int y, const std::string& text) {
        clickRight(x, y);
        s.x.run("xdotool", {"key", "ctrl+a", "BackSpace"});
        s.x.run("xdotool", {"type", "--delay", "5", text});
    }
    // Start with the Output field set to `file`, until the render's result card.
    bool renderTo(const fs::path& file) {
        typeRight(16 + 100, 352 + 12, file.string());
        const std::size_t from = s.logText().size();
        click((g.width - 76) / 2 - 104 + 48, 38 + 12);
        return s.waitForLog("RENDER PROGRESS RESULT", 300s, from) && fs::exists(file);
    }
};

std::vector<std::string> repeat(const std::string& key, int n) { return std::vector<std::string>(static_cast<std::size_t>(n), key); }

TEST(StudioQueueEditingProcess, OutputOptionsDialog) {
    QueueStudio w;
    ASSERT_TRUE(w.s.x.running());
    const fs::path folder = test_support::freshFolder("queue-output-options");
    w.launch(folder, {});
    if (HasFatalFailure()) return;
    StudioSession& s = w.s;

    // Normals and Z-depth ticked, ZIPS, a naming pattern, OK.
    std::size_t from = s.logText().size();
    w.outputOptions();
    ASSERT_TRUE(s.waitForLog("OUTPUT DIALOG OPEN", 20s, from)) << s.logText().substr(from);
    ASSERT_FALSE(w.waitWindow("^Render elements and output$").empty());
    std::vector<std::string> k = repeat("Tab", 6);  // Diffuse filter has the focus: on to Normals
    k.push_back("space");
    k.push_back("Tab");
    k.push_back("space");                                  // Z-depth
    for (const std::string& t : repeat("Tab", 20 + 3 + 3 + 1)) k.push_back(t);  // the other boxes, three buttons, depth, quality, ACEScg
    k.push_back("Up");                                     // EXR compression: ZIP to ZIPS
    for (const std::string& t : repeat("Tab", 5)) k.push_back(t);  // multi-layer, alpha, noisy, element files, naming
    w.keys(k);
    s.x.run("xdotool", {"type", "--delay", "10", "<name>_<element>"});
    w.keys({"Return"});
    ASSERT_TRUE(s.waitForLog("OUTPUT DIALOG CLOSED ok=1", 20s, from)) << s.logText().substr(from);
    EXPECT_TRUE(s.waitForLog("RENDER OUTPUT OPTIONS mask=384 options=exr=zips;pattern=<name>_<element>", 30s, from))
        << s.logText().substr(from);
    EXPECT_EQ(w.saved("print(p['hqElements'], p['renderOutput'])"), "normals,zdepth exr=zips;pattern=<name>_<element>");
    const cli_test::CliRun settings = cli_test::runCli({"project", "settings", w.lastSaved().string()}, s.env);
    EXPECT_EQ(settings.exitCode, 0) << settings.err;
    EXPECT_NE(settings.out.find("normals,zdepth"), std::string::npos) << settings.out;

    // An emptied JPEG quality keeps the dialog open behind the "Render output" box.
    from = s.logText().size();
    w.outputOptions();
    ASSERT_TRUE(s.waitForLog("OUTPUT DIALOG OPEN", 20s, from));
    ASSERT_FALSE(w.waitWindow("^Render elements and output$").empty());
    k = repeat("Tab", 28 + 3 + 1);  // to the JPEG quality field
    k.insert(k.end(), {"ctrl+a", "BackSpace", "Return"});
    w.keys(k);
    ASSERT_TRUE(s.waitForLog("OUTPUT DIALOG REFUSED text=JPEG quality must be 1 to 100.", 20s, from)) << s.logText().substr(from);
    ASSERT_FALSE(w.waitWindow("^Halcyte$").empty());  // the "Render output" box
    w.keys({"Return"});  // closes the box; the dialog stays
    EXPECT_FALSE(w.waitWindow("^Render elements and output$").empty());
    EXPECT_EQ(s.logText().find("OUTPUT DIALOG CLOSED", from), std::string::npos);
    // Defaults, then Cancel: nothing changes.
    s.x.run("xdotool", {"type", "95"});  // the quality again, so that the description shows the files
    std::vector<std::string> toDefaults = repeat("Tab", 47 - 32);  // from the quality field on to Defaults
    toDefaults.push_back("space");
    w.keys(toDefaults);
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "queue-output-dialog.png").string()});
    w.keys({"Escape"});
    ASSERT_TRUE(s.waitForLog("OUTPUT DIALOG CLOSED ok=0", 20s, from)) << s.logText().substr(from);
    EXPECT_EQ(w.saved("print(p['hqElements'], p['renderOutput'])"), "normals,zdepth exr=zips;pattern=<name>_<element>");

    // The render elements menu flips the first element beside the two ticked ones.
    from = s.logText().size();
    w.clickRight(16 + 60, 408 + 13);
    s.x.run("xdotool", {"mousemove", "0", "0"});  // the pointer off the menu: the keys choose
    s.x.run("xdotool", {"key", "--delay", "150", "Down", "Return"});
    EXPECT_TRUE(s.waitForLog("RENDER ELEMENTS mask=386", 20s, from)) << s.logText().substr(from);
}

// At UI scale 2 the output dialog's text, and with it the dialog, is drawn twice as large
// (it was drawn at scale 1, about 600 pixels wide).
TEST(StudioQueueEditingProcess, OutputDialogAtScaleTwo) {
    QueueStudio w;
    ASSERT_TRUE(w.s.x.running());
    w.s.env["K4_UI_SCALE"] = "2";
    const fs::path folder = test_support::freshFolder("queue-output-dialog-scale2");
    w.launch(folder, {});
    if (HasFatalFailure()) return;
    StudioSession& s = w.s;
    const std::size_t from = s.logText().size();
    w.click(2 * (w.g.width / 2 - 663 + 24 + 311 + 60), 2 * (408 + 13));  // Output options...
    ASSERT_TRUE(s.waitForLog("OUTPUT DIALOG OPEN", 20s, from)) << s.logText().substr(from);
    const std::string dialog = w.waitWindow("^Render elements and output$");
    ASSERT_FALSE(dialog.empty());
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "queue-output-dialog-scale2.png").string()});
    EXPECT_GE(geometryOf(s.x, dialog).width, 1100);
    w.keys({"Escape"});
    EXPECT_TRUE(s.waitForLog("OUTPUT DIALOG CLOSED ok=0", 20s, from)) << s.logText().substr(from);
}

TEST(StudioQueueEditingProcess, MoveRemoveAndApply) {
    QueueStudio w;
    ASSERT_TRUE(w.s.x.running());
    const fs::path folder = test_support::freshFolder("queue-edits");
    w.launch(folder, {"A", "B", "C", "D"}, "D");
    if (HasFatalFailure()) return;
    StudioSession& s = w.s;
    const std::string names = "print(' '.join(j['name'] + ':' + j['output'].rsplit('/', 1)[-1] for j in p['renderQueue']))";

    // The disabled job's card: its name drawn in 82, 82, 82 (antialiased, so no brighter) and
    // "Off" in 171, 171, 171, while an enabled job's name is white. The workspace is logged as
    // shown before its cards are painted: the screen is read until they are.
    const fs::path cards = fs::path(HALCYTE_TEST_BINARY_DIR) / "queue-job-cards.png";
    std::string counts;
    for (const auto end = std::chrono::steady_clock::now() + 60s;
         !counts.starts_with("True True True") && std::chrono::steady_clock::now() < end;) {
        if (!counts.empty()) std::this_thread::sleep_for(200ms);
        s.x.run("import", {"-window", "root", cards.string()});
        counts = peers::python(
            "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('L')\n"
            "x, y = int(sys.argv[2]), int(sys.argv[3])\n"
            "def top(box): return im.crop(box).getextrema()[1]\n"
            "print(50 <= top((x + 100, y + 4, x + 200, y + 22)) <= 82, 120 <= top((x + 200, y + 4, x + 331 - 24, y + 56)) <= 171,"
            " top((x + 100, y - 176, x + 200, y - 158)) >= 200)",
            {cards.string(), std::to_string(w.g.left + 13), std::to_string(w.g.top + 153 + 3 * 60)});
    }
    EXPECT_EQ(counts.substr(0, counts.find('\n')), "True True True");

    std::size_t from = s.logText().size();
    w.click(12 + 60, w.g.height - 106 + 14);  // Move up without a selection
    EXPECT_TRUE(s.waitForLog("Select a queued job to move.", 20s, from)) << s.logText().substr(from);
    w.queueRow(0);
    from = s.logText().size();
    w.click((331 - 32) / 2 + 20 + 40, w.g.height - 106 + 14);  // Move down
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE EDIT jobs=4", 20s, from)) << s.logText().substr(from);
    EXPECT_EQ(w.saved(names), "B:B.png A:A.png C:C.png D:D.png");

    // Remove the selected row (A, now the second).
    from = s.logText().size();
    w.click(12 + 100, w.g.height - 70 + 14);
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE EDIT jobs=3", 20s, from)) << s.logText().substr(from);
    EXPECT_EQ(w.saved(names), "B:B.png C:C.png D:D.png");

    // Selecting a job loads it into the panel (its 4 samples where the panel had 512); Apply the
    // Output field to it: refused while another job writes it in another case.
    from = s.logText().size();
    w.queueRow(0);
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE SELECT row=0 job=B", 20s, from)) << s.logText().substr(from);
    w.clickRight(16 + 100, 352 + 12);
    s.x.run("xdotool", {"key", "ctrl+a", "BackSpace"});
    s.x.run("xdotool", {"type", "--delay", "5", (folder / "c.PNG").string()});
    from = s.logText().size();
    w.clickRight(16 + 200, 510 + 15);
    EXPECT_TRUE(s.waitForLog("Each queued job needs a different output file.", 20s, from)) << s.logText().substr(from);
    w.clickRight(16 + 100, 352 + 12);
    s.x.run("xdotool", {"key", "ctrl+a", "BackSpace"});
    s.x.run("xdotool", {"type", "--delay", "5", (folder / "new.png").string()});
    from = s.logText().size();
    w.clickRight(16 + 200, 510 + 15);
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE EDIT jobs=3", 20s, from)) << s.logText().substr(from);
    EXPECT_EQ(w.saved(names), "B:new.png C:C.png D:D.png");
    EXPECT_EQ(w.saved("print(p['renderQueue'][0]['samples'])"), "4");

    // Choose output (the fake file dialog answers): the job named after the Output follows.
    std::ofstream(s.answerFile) << (folder / "next" / "final.png").string() << "\n";
    from = s.logText().size();
    w.clickRight(663 - 48 + 16, 350 + 15);
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE FOLLOW job=B file=" + (folder / "next" / "final.png").string(), 20s, from))
        << s.logText().substr(from);
    EXPECT_TRUE(s.waitForLog("1 queued image now saves to " + (folder / "next").string(), 20s, from));
    EXPECT_EQ(s.logText().find("RENDER QUEUE FOLLOW job=C", from), std::string::npos);
    EXPECT_EQ(w.saved(names), "B:final.png C:C.png D:D.png");

    // A press on C's check box turns the job off, and the saved project keeps it off; D was
    // off from the start.
    from = s.logText().size();
    w.click(13 + 14, 153 + 60 + 23);
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE ENABLE row=1 enabled=0 job=C", 20s, from)) << s.logText().substr(from);
    EXPECT_EQ(w.saved("print(' '.join(j['name'] + ':' + str(j.get('enabled', True)) for j in p['renderQueue']))"),
              "B:True C:False D:False");
}

// The watermark form reached from the output dialog: its seven words stored at once, kept when
// the dialog is cancelled, and one undo takes all seven back.
TEST(StudioQueueEditingProcess, WatermarkFormAndOneUndo) {
    QueueStudio w;
    ASSERT_TRUE(w.s.x.running());
    const fs::path folder = test_support::freshFolder("queue-watermark");
    const fs::path logo = folder / "logo.png";
    peers::python("import sys\nfrom PIL import Image\nImage.new('RGBA', (64, 32), (255, 0, 0, 255)).save(sys.argv[1])",
                  {logo.string()});
    w.launch(folder, {});
    if (HasFatalFailure()) return;
    StudioSession& s = w.s;
    const char* words[] = {"watermarkEnabled", "watermarkPath",   "watermarkPosition", "watermarkSize",
                           "watermarkOpacity", "watermarkMargin", "watermarkPreview"};
    const auto watermark = [&] {
        const json lighting = s.result({"studio", "lighting", "get"})["lighting"];
        json picked = json::object();
        for (const char* word : words) picked[word] = lighting.value(word, json());
        return picked;
    };
    const json before = watermark();
    // Small stills before the watermark: 320 x 180 at 4 samples.
    w.typeRight(491 + 20, 224 + 12, "320");
    w.typeRight(575 + 20, 224 + 12, "180");
    w.typeRight(16 + 154 + 20, 192 + 12, "4");
    ASSERT_TRUE(w.renderTo(folder / "plain.png")) << s.logText();
    ASSERT_TRUE(w.renderTo(folder / "plain.exr")) << s.logText();

    std::size_t from = s.logText().size();
    w.outputOptions();
    ASSERT_TRUE(s.waitForLog("OUTPUT DIALOG OPEN", 20s, from));
    ASSERT_FALSE(w.waitWindow("^Render elements and output$").empty());
    w.keys(repeat("Tab", 44));  // the watermark button
    w.keys({"space"});
    ASSERT_FALSE(w.waitWindow("^Watermark / logo").empty());
    w.keys({"space", "Tab"});  // enabled, then the image path
    s.x.run("xdotool", {"type", "--delay", "5", logo.string()});
    w.keys({"Tab", "Tab", "Up", "Tab", "ctrl+a", "BackSpace", "2", "0", "Tab", "ctrl+a", "BackSpace", "5", "Tab", "ctrl+a",
            "BackSpace", "5", "0", "Tab", "space", "Return"});
    ASSERT_TRUE(s.waitForLog("WATERMARK SET enabled=1 image=1", 20s, from)) << s.logText().substr(from);
    ASSERT_FALSE(w.waitWindow("^Render elements and output$").empty());
    w.keys({"Escape"});
    ASSERT_TRUE(s.waitForLog("OUTPUT DIALOG CLOSED ok=0", 20s, from)) << s.logText().substr(from);

    const json set = watermark();
    EXPECT_EQ(set["watermarkEnabled"], 1) << set.dump();
    EXPECT_EQ(set["watermarkPosition"], 7) << set.dump();
    EXPECT_NEAR(set["watermarkSize"].get<double>(), 0.2, 1e-6) << set.dump();
    EXPECT_NEAR(set["watermarkMargin"].get<double>(), 0.05, 1e-6) << set.dump();
    EXPECT_NEAR(set["watermarkOpacity"].get<double>(), 0.5, 1e-6) << set.dump();
    EXPECT_EQ(set["watermarkPreview"], 1) << set.dump();
    EXPECT_NE(set["watermarkPath"], before["watermarkPath"]) << set.dump();

    // The PNG differs from the plain one only around the logo (64 x 32 at the bottom centre);
    // the EXR not at all.
    ASSERT_TRUE(w.renderTo(folder / "mark.png")) << s.logText();
    ASSERT_TRUE(w.renderTo(folder / "mark.exr")) << s.logText();
    const std::string box = peers::python(
        "import sys\nfrom PIL import Image, ImageChops\na = Image.open(sys.argv[1]).convert('RGB')\n"
        "b = Image.open(sys.argv[2]).convert('RGB')\nprint(ImageChops.difference(a, b).getbbox())",
        {(folder / "plain.png").string(), (folder / "mark.png").string()});
    int left = 0, top = 0, right = 0, bottom = 0;
    ASSERT_EQ(std::sscanf(box.c_str(), "(%d, %d, %d, %d)", &left, &top, &right, &bottom), 4) << box;
    EXPECT_GE(left, 320 / 2 - 40) << box;
    EXPECT_LE(right, 320 / 2 + 40) << box;
    EXPECT_GE(top, 180 / 2) << box;
    const test_support::ProcessResult diff = test_support::runProcess(
        peers::resolve("oiiotool"), {(folder / "plain.exr").string(), (folder / "mark.exr").string(), "--diff"});
    EXPECT_EQ(diff.exitCode, 0) << diff.out << diff.err;
    // After an EXR render Copy last render copies nothing and says so.
    from = s.logText().size();
    w.copyLastRender();
    EXPECT_TRUE(s.waitForLog("Nothing to copy yet: render a final image first", 20s, from)) << s.logText().substr(from);
    EXPECT_EQ(s.logText().find("LAST RENDER COPIED", from), std::string::npos);

    from = s.logText().size();
    w.key("ctrl+z");
    for (int i = 0; i < 100 && watermark() != before; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(watermark(), before) << s.logText().substr(from);
}

// A queued job once saved: "Saved" in 255, 184, 105 and its PNG as the thumbnail; element rows
// and the queue's edits refused while a still renders in the studio.
TEST(StudioQueueEditingProcess, SavedJobCardAndAStillInTheStudio) {
    QueueStudio w;
    ASSERT_TRUE(w.s.x.running());
    const fs::path folder = test_support::freshFolder("queue-saved-card");
    // A card high above the room looking up, for the still in the studio below: it traces at
    // 1920 x 1080, where a sample of the room takes seconds on two cores and the still's
    // first sample is traced before the clicks and the Escape are handled; every ray of the
    // card's view leaves the scene at once. Nothing reads that still's picture.
    w.launch(folder, {}, "", [](StudioProject& room) {
        CameraBookmark sky;
        sky.name = "Sky";
        sky.camera = room.camera;
        test_support::lookUpIntoTheSky(sky.camera);
        room.cameras.push_back(sky);
    });
    if (HasFatalFailure()) return;
    StudioSession& s = w.s;
    w.typeRight(491 + 20, 224 + 12, "320");
    w.typeRight(575 + 20, 224 + 12, "180");
    w.typeRight(16 + 154 + 20, 192 + 12, "4");
    w.typeRight(16 + 100, 352 + 12, (folder / "card.png").string());
    std::size_t from = s.logText().size();
    w.click(12 + 70, 116 + 14);  // + Current view
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE PANEL header=Render queue", 20s, from)) << s.logText().substr(from);
    from = s.logText().size();
    w.click((w.g.width - 76) / 2 - 104 + 48, 38 + 12);  // Start queue
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE SUMMARY saved=1", 120s, from)) << s.logText().substr(from);
    w.click(w.g.width / 2, w.g.height - 40);  // away from the result card
    const fs::path shot = fs::path(HALCYTE_TEST_BINARY_DIR) / "queue-saved-card.png";
    bool seen = false;
    std::string colours;
    for (int i = 0; i < 50 && !seen; ++i, std::this_thread::sleep_for(100ms)) {
        s.x.run("import", {"-window", "root", shot.string()});
        // The status column of the first card holds the orange of "Saved"; the thumbnail box is
        // a picture, not the empty box colour.
        colours = peers::python(
            "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
            "x, y = int(sys.argv[2]), int(sys.argv[3])\n"
            "status = im.crop((x + 331 - 24 - 88, y + 4, x + 331 - 24 - 6, y + 56)).getcolors(100000)\n"
            "thumb = im.crop((x + 28, y + 5, x + 92, y + 41)).getcolors(100000)\n"
            "print(any(c == (255, 184, 105) for n, c in status), len(thumb) > 8)",
            {shot.string(), std::to_string(w.g.left + 13), std::to_string(w.g.top + 153)});
        seen = colours.starts_with("True True");
    }
    EXPECT_TRUE(seen) << colours;

    // A still in the studio (the panel's own size, PNG, no elements): rows and Remove do nothing meanwhile.
    w.s.result({"studio", "camera", "select", "Sky"});
    w.typeRight(491 + 20, 224 + 12, "1920");
    w.typeRight(575 + 20, 224 + 12, "1080");
    w.typeRight(16 + 154 + 20, 192 + 12, "100000");
    w.typeRight(16 + 100, 352 + 12, (folder / "long.png").string());
    w.click(12 + 100, w.g.height - 70 + 14);  // Remove the saved job: the queue is empty again
    ASSERT_TRUE(s.waitForLog("RENDER QUEUE EDIT jobs=0", 20s, from)) << s.logText().substr(from);
    from = s.logText().size();
    w.click((w.g.width - 76) / 2 - 104 + 48, 38 + 12);  // Start
    ASSERT_TRUE(s.waitForLog("HQ FOREGROUND on", 60s, from)) << s.logText().substr(from);
    w.clickRight(16 + 60, 574 + 10);
    w.clickRight(16 + 200, 510 + 15);  // Apply
    w.key("Escape");
    ASSERT_TRUE(s.waitForLog("HQ FOREGROUND off", 60s, from)) << s.logText().substr(from);
    EXPECT_EQ(s.logText().find("RENDER ELEMENTS", from), std::string::npos) << s.logText().substr(from);
    EXPECT_EQ(s.logText().find("Select a queued job before applying", from), std::string::npos);
}

// Element rows, a still with its element files, Copy last render before and after it, and
// light select groups from the output dialog.
TEST(StudioQueueEditingProcess, ElementFilesLightSelectAndCopyLastRender) {
    QueueStudio w;
    ASSERT_TRUE(w.s.x.running());
    const fs::path folder = test_support::freshFolder("queue-elements-copy");
    w.launch(folder, {});
    if (HasFatalFailure()) return;
    StudioSession& s = w.s;

    std::size_t from = s.logText().size();
    w.copyLastRender();
    EXPECT_TRUE(s.waitForLog("Nothing to copy yet: render a final image first (an EXR / HDR render: open the saved file instead).",
                             20s, from))
        << s.logText().substr(from);

    // Diffuse filter (row 1) and Z-depth (row 8) of the element list.
    from = s.logText().size();
    w.clickRight(16 + 60, 574 + 10);
    ASSERT_TRUE(s.waitForLog("RENDER ELEMENTS mask=2", 20s, from)) << s.logText().substr(from);
    w.clickRight(16 + 60, 574 + 21 * 7 + 10);
    ASSERT_TRUE(s.waitForLog("RENDER ELEMENTS mask=258", 20s, from)) << s.logText().substr(from);
    s.x.run("import", {"-window", "root", (fs::path(HALCYTE_TEST_BINARY_DIR) / "queue-element-rows.png").string()});

    // A small still with those elements writes exactly the files the description lists.
    w.typeRight(491 + 20, 224 + 12, "320");
    w.typeRight(575 + 20, 224 + 12, "180");
    w.typeRight(16 + 154 + 20, 192 + 12, "4");
    ASSERT_TRUE(w.renderTo(folder / "render.png")) << s.logText();
    std::set<std::string> images;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".pstudio") images.insert(entry.path().filename().string());
    }
    EXPECT_EQ(images, (std::set<std::string>{"render.png", "render.diffuse.png", "render.zdepth.exr"}));
    const test_support::ProcessResult info =
        test_support::runProcess(peers::resolve("oiiotool"), {"--info", (folder / "render.zdepth.exr").string()});
    EXPECT_EQ(info.exitCode, 0) << info.err;

    // Copy last render: the saved PNG's pixels as image/png on the CLIPBOARD.
    from = s.logText().size();
    w.copyLastRender();
    ASSERT_TRUE(s.waitForLog("LAST RENDER COPIED ok=1", 20s, from)) << s.logText().substr(from);
    std::string targets;
    s.x.run("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"}, &targets);
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    const fs::path pasted = folder / "pasted.bin";
    s.x.run("sh", {"-c", "xclip -selection clipboard -t image/png -o > '" + pasted.string() + "'"});
    const std::string same = peers::python(
        "import sys\nfrom PIL import Image, ImageChops\na = Image.open(sys.argv[1]).convert('RGB')\n"
        "b = Image.open(sys.argv[2]).convert('RGB')\nprint(a.size == b.size and ImageChops.difference(a, b).getbbox() is None)",
        {pasted.string(), (folder / "render.png").string()});
    EXPECT_EQ(same.substr(0, same.find('\n')), "True");
    fs::remove(pasted);

    // Light select: the Auto groups preset from the output dialog, then a still writes its ls_ passes.
    from = s.logText().size();
    w.outputOptions();
    ASSERT_TRUE(s.waitForLog("OUTPUT DIALOG OPEN", 20s, from));
    ASSERT_FALSE(w.waitWindow("^Render elements and output$").empty());
    w.keys(repeat("Tab", 41));  // Light select...
    w.keys({"space"});
    ASSERT_FALSE(w.waitWindow("^Light select").empty());
    w.keys({"Tab", "Tab", "Tab", "Tab", "space", "Tab", "Tab", "Tab", "Tab", "space"});  // Auto groups, OK
    ASSERT_TRUE(s.waitForLog("LIGHT SELECT SET text=auto mode=0", 20s, from)) << s.logText().substr(from);
    ASSERT_FALSE(w.waitWindow("^Render elements and output$").empty());
    std::vector<std::string> toOk = repeat("Tab", 7);  // from Light select... on to OK
    toOk.push_back("space");
    w.keys(toOk);
    ASSERT_TRUE(s.waitForLog("RENDER OUTPUT OPTIONS mask=258 options=lightselect=auto", 20s, from)) << s.logText().substr(from);
    from = s.logText().size();
    ASSERT_TRUE(w.renderTo(folder / "groups.png")) << s.logText().substr(from);
    std::vector<std::string> passes;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("groups.ls_")) passes.push_back(name);
    }
    EXPECT_FALSE(passes.empty()) << s.logText().substr(from);
}

}  // namespace
