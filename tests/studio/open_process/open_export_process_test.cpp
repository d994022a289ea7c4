// Opening V-Ray exports in the real studio with the shipped converter installed: an export
// named on the command line, the Open scene dialog of a run held still, the prepared folder
// rendering like the test tree's own folder of the same room, the scene cache on the next
// open, the already-open scene, and a damaged export's box with its log.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "open_install.h"
#include "studio_session.h"
#include "support/live_process.h"

using namespace open_test;
using namespace std::chrono_literals;

namespace {

const fs::path kWriter = fs::path(HALCYTE_SOURCE_DIR) / "tests" / "support" / "vrscene_writer.py";

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void runWriter(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"-B", kWriter.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::ProcessOptions options;
    options.timeout = std::chrono::minutes(5);  // a large export on a crowded machine
    const test_support::ProcessResult r = test_support::runProcess(peers::pythonInterpreter(), argv, options);
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// The first entry of `folder` whose name matches `pattern` (empty when none).
fs::path entryMatching(const fs::path& folder, const std::regex& pattern) {
    std::error_code error;
    for (const auto& e : fs::directory_iterator(folder, error))
        if (std::regex_match(e.path().filename().string(), pattern)) return e.path();
    return {};
}

template <class Check>
bool waitFor(Check check, std::chrono::seconds limit = 60s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms))
        if (check()) return true;
    return check();
}

// The value of `key=` in a log line, up to the next space.
std::string field(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return {};
    const std::size_t from = at + key.size() + 2;
    return line.substr(from, line.find(' ', from) - from);
}

fs::path render(const fs::path& project, const fs::path& png) {
    const test_support::ProcessResult r =
        test_support::runProcess(test_support::halcyteBinary(), {"--render", project.string(), png.string(), "16"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return png;
}

struct ExportStudio {
    studio_test::StudioSession session;
    Install install = makeInstall("export-install");
    fs::path work = install.root / "exports";
    fs::path cache = install.root / "cache";
    fs::path opened = fs::path(session.home) / "opened.txt";
    std::unique_ptr<test_support::LiveProcess> studio;

    ExportStudio() {
        addShippedConverter(install);
        fs::create_directories(work);
        session.env["HALCYTE_SCENE_CACHE"] = cache.string();
        // The view's picture is not read (the renders compared are batch renders): each scene
        // opened rests after one sample traced at a quarter of the view's size, undenoised.
        restViewportAfter(session.home, 1);
        ini_file::writeString(fs::path(session.home) / "config" / "halcyte" / "viewer.ini", "viewer", "idleDenoise", "0");
        session.env["HALCYTE_INTERACTIVE_RESOLUTION"] = "viewport-25";
        writeFakeProgram(fs::path(session.home) / "bin", "xdg-open", "printf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    }
    ~ExportStudio() {
        if (studio && ::kill(studio->pid(), 0) == 0) studio->finish(SIGKILL);
    }
    void start(const std::vector<std::string>& args) {
        test_support::ProcessOptions options;
        options.setEnv = session.env;
        studio = std::make_unique<test_support::LiveProcess>(install.program().string(), args, options);
        session.pid = studio->pid();
    }
    // A visible window whose name matches `name`, other than `besides`.
    std::string window(const std::string& name, const std::string& besides = "") {
        std::string found;
        waitFor([&] {
            std::string out;
            session.x.run("xdotool", {"search", "--onlyvisible", "--name", name}, &out);
            std::istringstream lines(out);
            while (std::getline(lines, found))
                if (!found.empty() && found != besides && found.find_first_not_of("0123456789") == std::string::npos)
                    return true;
            found.clear();
            return false;
        });
        return found;
    }
    bool openThroughDialog(const fs::path& file) { return open_test::openThroughDialog(session, file); }
    std::optional<std::string> line(const std::string& prefix, std::chrono::seconds limit = 120s) {
        return studio->waitForLine(prefix, limit);
    }
};

}  // namespace

TEST(OpenExportProcess, TheShippedConverterOpensReusesAndRefusesExports) {
    ExportStudio s;
    ASSERT_TRUE(s.session.x.running());
    const fs::path room = s.work / "room.json", house = s.work / "house.vrscene", big = s.work / "big.vrscene",
                   damaged = s.work / "damaged.vrscene";
    runWriter({"room", room.string()});
    runWriter({"write", room.string(), house.string()});
    // Plain lists make a run long enough to be held still while its dialog is looked at.
    runWriter({"grid", big.string(), "--triangles", "600000", "--lists", "plain"});
    if (HasFatalFailure()) return;
    const std::string whole = readText(house);
    std::ofstream(damaged, std::ios::binary) << whole.substr(0, whole.size() / 2);

    // The command line: the converter's argv, its folder, the first frame.
    s.start({house.string(), "--offline"});
    const auto start = s.line("OPEN VRSCENE START ");
    ASSERT_TRUE(start);
    const std::string expected = (s.install.root / "runtime" / "python" / "python3").string() + " -B " +
                                 (s.install.scripts() / "prepare_open.py").string() + " " + house.string() +
                                 " --cache-root " + s.cache.string() + " --viewer-pid " + std::to_string(s.studio->pid());
    EXPECT_EQ(*start, "OPEN VRSCENE START " + expected);
    const auto first = s.line("OPEN VRSCENE OK code=0 reused=0 ");
    ASSERT_TRUE(first);
    const fs::path project = field(*first, "project");
    const fs::path folder = project.parent_path();
    EXPECT_EQ(project.filename(), "house.pstudio");
    EXPECT_EQ(folder.parent_path(), s.cache);
    EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("house-[0-9a-f]{16}"))) << folder;
    for (const char* name : {"scene.pgr", "materials.bin", "lights.bin", "environment.bin", "scene.owners.json",
                             "material-audit.json", "material-issues.json", "prepared.json", "prepare-version.json"})
        EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;
    ASSERT_TRUE(s.line("READY DXR 1.1, 1920x1080, offline scene=" + (folder / "scene.pgr").string()));
    ASSERT_TRUE(s.line("FIRST FRAME scene=" + (folder / "scene.pgr").string()));

    // File > Open of a long run, held still once it is converting: the dialog shows its stage
    // and the bar's share; the run then goes on to its end.
    ASSERT_TRUE(s.openThroughDialog(big));
    ASSERT_TRUE(s.line("OPEN VRSCENE START "));
    const std::string dialog = s.window("^Open scene$");
    ASSERT_FALSE(dialog.empty());
    fs::path log;
    ASSERT_TRUE(waitFor([&] {
        log = entryMatching(s.cache, std::regex("big-[0-9a-f]{16}\\.log"));
        return !log.empty() && readText(log).find("\"stage\": \"geometry\"") != std::string::npos;
    }));
    const fs::path partial = entryMatching(s.cache, std::regex("\\.big-[0-9a-f]{16}\\.partial-[0-9]+"));
    ASSERT_FALSE(partial.empty());
    const pid_t helper = std::stoi(partial.filename().string().substr(partial.filename().string().rfind('-') + 1));
    ASSERT_EQ(::kill(-helper, SIGSTOP), 0);
    const bool caught = readText(log).find("\"stage\": \"materials\"") == std::string::npos;
    const fs::path shot = s.install.root / "open-scene-dialog.png";
    const bool barShown = waitFor([&] { return barFillPixels(s.session.x.display(), dialog, shot) > 0; }, 30s);
    ::kill(-helper, SIGCONT);
    EXPECT_TRUE(caught) << "the run was not caught converting";
    EXPECT_TRUE(barShown) << "the bar never showed the run's share";
    const auto held = s.line("OPEN VRSCENE OK code=0 reused=0 ");
    ASSERT_TRUE(held);
    EXPECT_EQ(fs::path(field(*held, "project")).filename(), "big.pstudio");
    ASSERT_TRUE(s.line("FIRST FRAME scene=" + (fs::path(field(*held, "project")).parent_path() / "scene.pgr").string()));

    // The first export again: from the scene cache; once more while it is shown: already open.
    ASSERT_TRUE(s.openThroughDialog(house));
    EXPECT_TRUE(s.line("OPEN VRSCENE OK code=0 reused=1 "));
    EXPECT_TRUE(s.line("STATUS MESSAGE text=Opened from the scene cache: house.vrscene"));
    ASSERT_TRUE(s.line("FIRST FRAME scene=" + (folder / "scene.pgr").string()));
    ASSERT_TRUE(s.openThroughDialog(house));
    EXPECT_TRUE(s.line("OPEN VRSCENE OK code=0 reused=1 "));
    EXPECT_TRUE(s.line("STATUS MESSAGE text=This scene is already open."));

    // A damaged export: the box says so (Ctrl+C copies its caption and text), and Open log
    // hands the desktop's opener the converter's own log.
    ASSERT_TRUE(s.openThroughDialog(damaged));
    EXPECT_TRUE(s.line("OPEN VRSCENE FAILED code=1 "));
    const std::string main = s.window("^Halcyte"), box = s.window("^Halcyte$", main);
    ASSERT_FALSE(box.empty());
    std::string copied;
    waitFor([&] {
        s.session.x.run("xdotool", {"key", "--window", box, "ctrl+c"});
        copied.clear();
        s.session.x.run("xclip", {"-o", "-selection", "clipboard"}, &copied);
        return !copied.empty();
    }, 30s);
    EXPECT_NE(copied.find("damaged.vrscene"), std::string::npos) << copied;
    EXPECT_NE(copied.find("This file is not a V-Ray scene (.vrscene), or it is damaged. Export it again from 3ds Max "
                          "or Blender (V-Ray > Export scene) and open the new file."),
              std::string::npos)
        << copied;
    s.session.x.run("xdotool", {"key", "--window", box, "Tab", "space"});
    ASSERT_TRUE(waitFor([&] { return !readText(s.opened).empty(); }, 30s));
    const fs::path shown = readText(s.opened).substr(0, readText(s.opened).find('\n'));
    EXPECT_TRUE(std::regex_match(shown.filename().string(), std::regex("damaged-[0-9a-f]{16}\\.log"))) << shown;
    EXPECT_EQ(shown.parent_path(), s.cache);
    EXPECT_NE(readText(shown).find("unclosed plugin"), std::string::npos);

    ::kill(s.studio->pid(), SIGTERM);
    EXPECT_TRUE(s.line("EXIT END normal", 30s));
    s.studio->finish();

    // The prepared folder renders like the test tree's own folder of the same room.
    const test_support::ProcessResult reference =
        test_support::runProcess(HALCYTE_ROOM_REFERENCE, {room.string(), (s.work / "reference").string()});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    const fs::path referenceProject = reference.out.substr(0, reference.out.find('\n'));
    const double levels =
        peers::meanImageDifference(render(project, s.work / "converted.png"), render(referenceProject, s.work / "reference.png"));
    EXPECT_LE(levels, 2.55) << "mean error over 1 %";
}

// An export whose prepared folder is in the scene cache: the studio reads that folder's scene
// and starts its renderer while the converter checks the folder, and its session takes both
// when the converter reuses the folder; a folder the converter prepares again (here one that
// holds another scene and has lost its version stamp) leaves the session to read the new one.
TEST(OpenExportProcess, AnExportInTheSceneCacheIsReadBesideTheConverterOnlyWhileItsFolderStays) {
    ExportStudio s;
    ASSERT_TRUE(s.session.x.running());
    const fs::path room = s.work / "room.json", house = s.work / "house.vrscene", other = s.work / "other.vrscene";
    runWriter({"room", room.string()});
    runWriter({"write", room.string(), house.string()});
    runWriter({"grid", other.string(), "--triangles", "2000"});
    if (HasFatalFailure()) return;
    // Both prepared once by the converter itself.
    for (const fs::path& e : {house, other}) {
        const test_support::ProcessResult r = test_support::runProcess(
            (s.install.root / "runtime" / "python" / "python3").string(),
            {"-B", (s.install.scripts() / "prepare_open.py").string(), e.string(), "--cache-root", s.cache.string()});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    }
    const fs::path folder = entryMatching(s.cache, std::regex("house-[0-9a-f]{16}"));
    const fs::path otherFolder = entryMatching(s.cache, std::regex("other-[0-9a-f]{16}"));
    ASSERT_FALSE(folder.empty());
    ASSERT_FALSE(otherFolder.empty());
    const fs::path scene = folder / "scene.pgr";
    // The scenes' own counts, as a read of each logs them.
    const auto meshesLine = [](const fs::path& project) {
        const test_support::ProcessResult r = test_support::runProcess(
            test_support::halcyteBinary(), {"--render", project.string(), (project.parent_path() / "check.png").string(), "1"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return test_support::firstLineStarting(r.out, "Meshes=");
    };
    const std::string houseMeshes = meshesLine(folder / "house.pstudio"), otherMeshes = meshesLine(otherFolder / "other.pstudio");
    ASSERT_FALSE(houseMeshes.empty());
    ASSERT_NE(houseMeshes, otherMeshes);

    struct Case {
        const char* name;
        bool swapped;  // the folder holds the other scene's files and no version stamp
        const char* outcome;
    };
    for (const Case& c : {Case{"reused", false, "CACHED OPEN taken"},
                          Case{"prepared again", true, "CACHED OPEN dropped reason=folder-changed"}}) {
        SCOPED_TRACE(c.name);
        if (c.swapped) {
            for (const auto& e : fs::directory_iterator(otherFolder)) {
                const std::string name = e.path().filename().string();
                if (e.is_regular_file() && name != "prepared.json" && !name.ends_with(".pstudio") && name != "check.png")
                    fs::copy_file(e.path(), folder / name, fs::copy_options::overwrite_existing);
            }
            fs::remove(folder / "prepare-version.json");
        }
        s.start({house.string(), "--offline"});
        ASSERT_TRUE(s.line("CACHED OPEN started folder=" + folder.string()));
        ASSERT_TRUE(s.line(std::string("OPEN VRSCENE OK code=0 reused=") + (c.swapped ? "0 " : "1 ")));
        EXPECT_TRUE(s.line(c.outcome));
        ASSERT_TRUE(s.line("FIRST FRAME scene=" + scene.string()));
        // The scene shown is the export's: the last read before the first frame was of its scene.
        std::string last;
        for (const std::string& l : s.studio->lines())
            if (l.starts_with("Meshes=")) last = l;
        EXPECT_EQ(last, houseMeshes);
        s.studio->finish(SIGKILL);
    }
}
