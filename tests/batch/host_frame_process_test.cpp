// Host frame files and live snapshots applied by the batch as a process on the two-cube
// scene: deform payloads packed by Python's struct (full inline, sparse in a side file,
// quantised), the "HOST FRAME" line, every refused file failing the render before anything
// is saved, per-frame host frames and live lights of a sequence, motion blur between host
// frames, and --live-snapshot.
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// Writes a host frame file from a Python expression `state` (a dict) with helpers in scope:
// payload(n, flags, runs, positions, origin, scale) gives K4DF bytes, b64() its base64 text,
// side(bytes) appends the bytes to side.bin and returns its {"file", "offset", "bytes"}.
const char* kWriter = R"(
import base64, json, os, struct, sys
folder = sys.argv[1]
def payload(n, flags, runs, pos, origin=(0, 0, 0), scale=(1, 1, 1)):
    b = b"K4DF" + struct.pack("<II I3f3f", n, flags, len(runs), *origin, *scale)
    for first, count in runs:
        b += struct.pack("<II", first, count)
    b += struct.pack("<%d%s" % (len(pos), "H" if flags & 1 else "f"), *pos)
    return b
def b64(b):
    return base64.b64encode(b).decode()
def side(b):
    path = os.path.join(folder, "side.bin")
    offset = os.path.getsize(path) if os.path.exists(path) else 0
    open(path, "ab").write(b)
    return {"file": path, "offset": offset, "bytes": len(b)}
cube = [0,0,0, 1,0,0, 1,1,0, 0,1,0, 0,0,1, 1,0,1, 1,1,1, 0,1,1]
state = eval(sys.argv[3])
open(os.path.join(folder, sys.argv[2]), "w").write(json.dumps(state))
)";

// A fresh folder with the two-cube scene and a 32 x 18 project that names it. It holds only paths
// and removes nothing when destroyed, so a copy refers to the same files on disk.
struct HostScene {
    fs::path folder, project;
    explicit HostScene(const std::string& name) : folder(test_support::freshFolder(name)) {
        scene_writer::writeScene(folder, scene_writer::makeCubeScene());
        project = folder / "small.pstudio";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a render process opens it.
        std::ofstream(project) << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":32,"height":18})";
    }
    // The state travels as the third argument and is evaluated inside the script, which is why the
    // test strings can call payload, b64 and side and use cube and folder. A second call with the
    // same name overwrites the file, whereas side.bin only grows; the offset in each side record
    // finds its bytes.
    fs::path hostFrame(const std::string& name, const std::string& state) const {
        peers::python(kWriter, {folder.string(), name, state});
        return folder / name;
    }
    // Writes the text as it stands, for sequences and snapshots that need no packed payloads.
    fs::path json(const std::string& name, const std::string& text) const {
        std::ofstream(folder / name) << text;
        return folder / name;
    }
};

// Runs the program with --render in front of the arguments and returns its exit code and output.
// All calls share one isolated home folder, created on first use, so the user's own settings can't
// change a result.
test_support::ProcessResult render(const std::vector<std::string>& args, bool strictMaterials = false) {
    static const std::string home = test_support::freshFolder("host-frame-home");
    test_support::ProcessOptions options;
    if (strictMaterials) options.setEnv["HALCYTE_FRAME_MATERIALS_STRICT"] = "1";
    options.timeout = std::chrono::milliseconds(60000);
    test_support::isolateUserFolders(options, home);
    // Values inherited from the shell that runs the tests would change what is rendered or
    // printed.
    options.unsetEnv = {"HALCYTE_GPU", "HALCYTE_SGPU_FAULTS", "HALCYTE_SAMPLE_PARITY", "HALCYTE_JOB_LIVE_ADDS",
                        "HALCYTE_RENDER_FALLBACK_DIR"};
    // This has to follow the assignment above, which replaces the whole list. Without it, a strict
    // setting inherited from the shell would turn the expected skips into failures.
    if (!strictMaterials) options.unsetEnv.push_back("HALCYTE_FRAME_MATERIALS_STRICT");
    std::vector<std::string> argv = {"--render"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::runProcess(test_support::halcyteBinary(), argv, options);
}

// The HOST FRAME line without its timing.
std::string hostFrameLine(const std::string& out) {
    // Any count but one returns text such as "lines=0", so the caller's comparison fails and shows
    // the count. The prefix also matches the HOST FRAME MATERIAL SKIPPED lines, so this helper
    // suits only renders that skip no material.
    const auto lines = test_support::linesStarting(out, "HOST FRAME ");
    if (lines.size() != 1) return "lines=" + std::to_string(lines.size());
    return lines[0].substr(0, lines[0].find(" ms="));
}

}  // namespace

TEST(HostFrames, AFileOfEveryPayloadKindAppliesAndLogsWhatItCarried) {
    HostScene s("host-frame-apply");
    // Instance 0: a full float payload inline; instance 1: a quantised sparse payload (two
    // touching runs, a collapsed z axis) in a side file; plus one visibility entry and a move.
    const fs::path file = s.hostFrame(
        "host.json",
        R"({"frameState": dict(frame=12.5, id=3, meshes=[
             dict(instance=0, vertexCount=8, data=b64(payload(8, 0, [], [c * 0.5 for c in cube]))),
             dict(instance=1, vertexCount=8, **side(payload(8, 3, [(0, 2), (2, 3)], [0, 0, 9, 65535, 7, 7, 1, 2, 3,
                  4, 5, 6, 7, 8, 9], origin=(0, 0, 1), scale=(1e-4, 1e-4, 0))))],
             visibility=[dict(instance=1, visible=False)],
             transforms=[dict(instance=0, worldFromObject=[1, 0, 0, 0.5, 0, 1, 0, 0, 0, 0, 1, 0])])})");
    // This state sits under "frameState", while the files below put theirs at the top level; both
    // forms are read. The flags of the second payload are 1 (16-bit positions) plus 2 (runs), and
    // its 15 numbers are three for each of the 2 + 3 vertices in the runs.
    const fs::path out = s.folder / "still.png";
    const auto r = render({s.project.string(), out.string(), "1", "--host-frames", file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    // A sparse payload counts only the vertices it carries, so 8 + 5 = 13. The bytes are those of
    // the JSON file alone, without side.bin.
    EXPECT_EQ(hostFrameLine(r.out), "HOST FRAME frame=12.5 meshes=2 vertices=13 materials=0 visibility=1 "
                                    "transforms=1 bytes=" + std::to_string(fs::file_size(file)));
    EXPECT_TRUE(fs::exists(out));

    // Hiding both cubes through a host frame changes the picture; the plain scene does not.
    const fs::path plain = s.folder / "plain.png", again = s.folder / "again.png", hidden = s.folder / "hidden.png";
    const fs::path hide = s.hostFrame("hide.json", "dict(frame=2, visibility=[dict(instance=0, visible=False), "
                                                   "dict(instance=1, visible=False)])");
    ASSERT_EQ(render({s.project.string(), plain.string(), "1"}).exitCode, 0);
    ASSERT_EQ(render({s.project.string(), again.string(), "1"}).exitCode, 0);
    ASSERT_EQ(render({s.project.string(), hidden.string(), "1", "--host-frames", hide.string()}).exitCode, 0);
    // getbbox gives None for two identical pictures, so the script prints whether each pair
    // differs: plain with again, then plain with hidden.
    const std::string differs = peers::python(
        "import sys\nfrom PIL import Image, ImageChops\n"
        "d = lambda a, b: ImageChops.difference(Image.open(a).convert('RGB'), Image.open(b).convert('RGB')).getbbox()\n"
        "print(d(sys.argv[1], sys.argv[2]) is not None, d(sys.argv[1], sys.argv[3]) is not None)\n",
        {plain.string(), again.string(), hidden.string()});
    EXPECT_EQ(differs.substr(0, differs.find('\n')), "False True");

    // A state with only "frame" at the top level changes nothing and still logs its size.
    const fs::path bare = s.hostFrame("bare.json", "dict(frame=1000000)");
    const auto b = render({s.project.string(), out.string(), "1", "--host-frames", bare.string()});
    ASSERT_EQ(b.exitCode, 0) << b.err;
    // The frame number is printed with six significant digits, so 1000000 appears as 1e+06. It is
    // also accepted as a frame, while the refused cases show 1000000.5 failing.
    EXPECT_EQ(hostFrameLine(b.out), "HOST FRAME frame=1e+06 meshes=0 vertices=0 materials=0 visibility=0 transforms=0 "
                                    "bytes=" + std::to_string(fs::file_size(bare)));
}

TEST(HostFrames, MaterialEditsTheRendererRefusesAreSkippedUnlessStrict) {
    HostScene s("host-frame-materials");
    // One good edit and one for a layer the scene does not have, in the same list: the refusal of
    // the second must not cost the first.
    const fs::path file = s.hostFrame("host.json", "dict(frame=3, materials=[dict(layer=1, roughness=0.8), "
                                                   "dict(layer=9999, color=[1, 0, 0])])");
    const fs::path out = s.folder / "materials.png";
    const auto r = render({s.project.string(), out.string(), "1", "--host-frames", file.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(test_support::linesStarting(r.out, "HOST FRAME MATERIAL SKIPPED "),
              std::vector<std::string>{
                  "HOST FRAME MATERIAL SKIPPED Live material edit names an unknown or duplicate layer 9999"});
    EXPECT_EQ(test_support::linesStarting(r.out, "LIVE MATERIALS layers=1 ").size(), 1u) << r.out;
    // The materials count covers the edits that were applied, not the two in the file. The longer
    // prefix keeps the skipped line out of the match.
    EXPECT_EQ(test_support::linesStarting(r.out, "HOST FRAME frame=3 meshes=0 vertices=0 materials=1 ").size(), 1u)
        << r.out;

    // Strict: the renderer's refusal fails the render.
    const auto strict = render({s.project.string(), out.string(), "1", "--host-frames", file.string()}, true);
    // The same file now ends the render, and the sentence moves from the skipped line on standard
    // output to standard error.
    EXPECT_EQ(strict.exitCode, 1);
    EXPECT_NE(strict.err.find("Live material edit names an unknown or duplicate layer 9999"), std::string::npos)
        << strict.err;
}

// Each case breaks one rule in a file that is otherwise well formed, so the sentence shows which
// check refused it.
TEST(HostFrames, ARefusedFileFailsTheRenderWithItsSentenceAndSavesNothing) {
    HostScene s("host-frame-refused");
    struct Case {
        std::string state;  // a Python expression; empty: the file is missing
        std::string error;
    };
    // A payload is a 40-byte header, 8 bytes per run and the positions, so a full float cube takes
    // 40 + 8 * 3 * 4 = 136 bytes, the size the two file cases claim. The nine-vertex payload
    // really has 27 numbers, so it is the comparison with the scene's mesh that refuses it. The
    // runs (0, 4) and (2, 4) add up to 8 vertices but share 2 and 3; runs that merely touch are
    // accepted in the test above.
    const std::vector<Case> cases = {
        {"", "Host frame file not found: "},
        {"dict(frame=1000000.5)", "Invalid frame state frame"},
        {"dict(id=1)", "'frame'"},  // the JSON reader's own message
        {"dict(frame=0, meshes=[dict(instance=0, vertexCount=9, data=b64(payload(9, 0, [], [0] * 27)))])",
         "Instance 0 deforms with 9 vertices, the scene mesh has 8 (topology changed: Update Scene)"},
        {"dict(frame=0, meshes=[dict(instance=7, vertexCount=8, data=b64(payload(8, 0, [], cube)))])",
         "Deform instance 7 is not in the scene"},
        {"dict(frame=0, meshes=[dict(instance=0, vertexCount=8, data=b64(payload(8, 2, [(0, 4), (2, 4)], "
         "[0] * 24)))])",
         "Deform payload runs invalid"},
        {"dict(frame=0, meshes=[dict(instance=0, vertexCount=8, data=b64(payload(8, 1, [], [0] * 24, "
         "scale=(1, -1, 1))))])",
         "Deform payload quantisation invalid"},
        {"dict(frame=0, meshes=[dict(instance=0, vertexCount=8, file='side.bin', bytes=136)])",
         "Deform file must be absolute"},
        {"dict(frame=0, meshes=[dict(instance=0, vertexCount=8, file=folder + '/none.bin', bytes=136)])",
         "Deform file not found: "},
        {"dict(frame=0, transforms=[dict(instance=0, worldFromObject=[0] * 12)])",
         "Singular or undersized instance transform"},
        {"dict(frame=0, visibility=[dict(instance=9, visible=False)])", "unknown or duplicate instance 9"},
    };
    for (const Case& c : cases) {
        // Without a state nothing is written and the path points at a file that does not exist.
        // The other cases overwrite the same host.json in turn.
        const fs::path file = c.state.empty() ? s.folder / "missing.json" : s.hostFrame("host.json", c.state);
        const fs::path out = s.folder / "refused.png";
        const auto r = render({s.project.string(), out.string(), "1", "--host-frames", file.string()});
        EXPECT_EQ(r.exitCode, 1) << c.error;
        // Searched for as a part of the output, because some sentences go on with a path that
        // depends on the test folder.
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.error << "\n" << r.err;
        // The line is printed for a host frame that was applied, so a refused one must leave no
        // trace of it.
        EXPECT_TRUE(test_support::linesStarting(r.out, "HOST FRAME ").empty()) << c.error;
        EXPECT_FALSE(fs::exists(out)) << c.error;
    }
}

TEST(HostFrames, SequenceFramesApplyTheirOwnHostFrameAndLiveLights) {
    HostScene s("host-frame-sequence");
    s.hostFrame("a.json", "dict(frame=1, visibility=[dict(instance=1, visible=False)])");
    s.hostFrame("b.json", "dict(frame=2, meshes=[dict(instance=1, vertexCount=8, data=b64(payload(8, 0, [], cube)))])");
    // Frame 0 hides a cube and switches the light off, frame 1 deforms, frame 2 only switches the
    // light on again, and frame 3 names a file that is not there. The relative names resolve to
    // the test folder, as the error below shows.
    const fs::path seq = s.json("seq.json", R"({"format": "PentraxSequence", "version": 1, "samples": 1,
        "output": "f_#.png", "frames": [{"hostFrame": "a.json", "liveLights": [{"id": 0, "enabled": false}]},
        {"hostFrame": "b.json"}, {"liveLights": [{"id": 0, "enabled": true}]}, {"hostFrame": "missing.json"}]})");
    const auto r = render({s.project.string(), (s.folder / "x.png").string(), "1", "--sequence", seq.string()});
    // The missing file is met only when its frame is due: the run ends with 1, but the three
    // frames before it are finished and stay on disk.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Host frame file not found: " + (s.folder / "missing.json").string()), std::string::npos)
        << r.err;
    const auto hostLines = test_support::linesStarting(r.out, "HOST FRAME ");
    // Two lines for three finished frames, since frame 2 has live lights but no host frame.
    ASSERT_EQ(hostLines.size(), 2u) << r.out;
    // rfind with position 0 tests for a prefix, which leaves out the byte count and the timing at
    // the end of the line.
    EXPECT_EQ(hostLines[0].rfind("HOST FRAME frame=1 meshes=0 vertices=0 materials=0 visibility=1 transforms=0", 0), 0u);
    EXPECT_EQ(hostLines[1].rfind("HOST FRAME frame=2 meshes=1 vertices=8 materials=0 visibility=0 transforms=0", 0), 0u);
    EXPECT_EQ(test_support::linesStarting(r.out, "SEQUENCE FRAME ").size(), 3u) << r.out;
    for (const char* name : {"f_0.png", "f_1.png", "f_2.png"}) EXPECT_TRUE(fs::exists(s.folder / name)) << name;
}

TEST(LiveSnapshots, AStillReplaysItsEditsAndSkipsWhatNoLongerFits) {
    HostScene s("live-snapshot");
    const fs::path out = s.folder / "still.png";
    // Light 5 is not in the scene, and its record says only that it is off, too little to create
    // it. That one entry is skipped while the rest of the snapshot is replayed.
    const fs::path good = s.json("good.json", R"({"transforms": [{"instance": 1, "worldFromObject":
        [1, 0, 0, 3, 0, 1, 0, 0, 0, 0, 1, 0]}], "lights": [{"id": 0, "enabled": false}, {"id": 5, "enabled": false}],
        "visibility": [{"instance": 0, "visible": false}], "materials": [{"layer": 1, "roughness": 0.8}]})");
    const auto r = render({s.project.string(), out.string(), "1", "--live-snapshot", good.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    EXPECT_EQ(test_support::linesStarting(r.out, "LIVE REPLAY SKIPPED "),
              std::vector<std::string>{
                  "LIVE REPLAY SKIPPED light id=5 (Light 5 is unknown; a new light needs a complete record)"});
    EXPECT_EQ(test_support::linesStarting(r.out, "LIVE MATERIALS layers=1 ").size(), 1u) << r.out;
    // lights=2 counts the recorded entries, including the skipped one, which shows up again as
    // skipped=1. The additions are given as replayed / recorded.
    EXPECT_EQ(test_support::linesStarting(r.out, "SEQUENCE LIVE "),
              std::vector<std::string>{"SEQUENCE LIVE additions=0/0 skipped=1 transforms=1 lights=2 materials=1 "
                                       "assign_batches=0 visibility=1 environment_map=0"});
    EXPECT_TRUE(fs::exists(out));
    // Removed so that the file check after the next render can't be satisfied by this picture.
    fs::remove(out);

    struct Case {
        std::string name, text, error;
    };
    // An unreadable snapshot fails the render as a whole, unlike a single entry that no longer
    // fits. The empty text means that the file is not written.
    const std::vector<Case> cases = {
        {"missing.json", "", "Cannot read the Live Link snapshot "},
    };
    // A recorded addition whose bundle is gone is skipped with a line; the rest renders.
    const fs::path gone =
        s.json("additions.json", R"({"additions": [{"bundles": ["/recorded/add-1"], "first": 2, "count": 1}]})");
    const auto added = render({s.project.string(), out.string(), "1", "--live-snapshot", gone.string()});
    EXPECT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(test_support::linesStarting(added.out, "LIVE REPLAY SKIPPED add ").size(), 1u) << added.out;
    EXPECT_EQ(test_support::linesStarting(added.out, "SEQUENCE LIVE additions=0/1 ").size(), 1u) << added.out;
    EXPECT_TRUE(fs::exists(out));
    // Removed again, because the loop below expects that a failed render leaves no picture at this
    // path.
    fs::remove(out);
    for (const Case& c : cases) {
        const fs::path file = c.text.empty() ? s.folder / c.name : s.json(c.name, c.text);
        const auto f = render({s.project.string(), out.string(), "1", "--live-snapshot", file.string()});
        EXPECT_EQ(f.exitCode, 1) << c.error;
        EXPECT_NE(f.err.find(c.error), std::string::npos) << c.error << "\n" << f.err;
        EXPECT_FALSE(fs::exists(out)) << c.error;
    }
}

// Motion blur between two host frame files: the frame's samples deform the cube mesh (both
// instances share it) along the keys' host times, and the scene stays at instant 0 (halfway),
// so the next frame shows the cubes where a scene exported with them there has them.
TEST(HostFrames, MotionBlurDeformsBetweenHostFramesAndEndsAtInstantZero) {
    // The three scenes share this camera; with different views their pictures could not be
    // compared.
    const char* camera = R"("camera":{"azimuth":0.3,"elevation":0.35,"distance":11,"focus":[3,0.5,0.5],"roll":0})";
    // The constructor has already written the unshifted cubes and a small project without a
    // camera; both files are overwritten here. Element 3 of a transform is the translation along
    // x.
    auto scene = [&](const std::string& name, float shift) {
        HostScene s(name);
        scene_writer::Scene cubes = scene_writer::makeCubeScene();
        cubes.instances[0].transform[3] += shift;
        cubes.instances[1].transform[3] += shift;
        scene_writer::writeScene(s.folder, cubes);
        std::ofstream(s.project) << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":64,)"
                                 << R"("height":36,)" << camera << "}";
        return s;
    };
    // The sequence's output pattern names the pictures f_0.png, f_1.png and so on, so the x.png on
    // the command line is not what the comparisons read.
    const auto renderFrames = [](const HostScene& s, const std::string& frames) {
        const fs::path seq = s.json("seq.json", R"({"format": "PentraxSequence", "version": 1, "samples": 4, )"
                                                R"("output": "f_#.png", "frames": )" + frames + "}");
        return render({s.project.string(), (s.folder / "x.png").string(), "4", "--sequence", seq.string()});
    };
    const HostScene blurred = scene("host-motion-blur", 0);
    // The second file adds 3 to each third number of the cube, its x coordinates, so the mesh
    // slides by 3 between host frames 0 and 1.
    blurred.hostFrame("h0.json", "dict(frame=0, meshes=[dict(instance=1, vertexCount=8, data=b64(payload(8, 0, [], cube)))])");
    blurred.hostFrame("h1.json", "dict(frame=1, meshes=[dict(instance=1, vertexCount=8, data=b64(payload(8, 0, [], "
                                 "[c + 3 * (i % 3 == 0) for i, c in enumerate(cube)])))])");
    // The keys map shutter time -0.5 to host time 0 and 0.5 to host time 1, so instant 0 is host
    // time 0.5 and a slide of 3 * 0.5 = 1.5. The empty second frame then shows the state that the
    // blurred one left behind.
    const auto r = renderFrames(blurred, R"([{"motion": {"open": -0.5, "close": 0.5,
        "keys": [{"t": -0.5, "hostTime": 0}, {"t": 0.5, "hostTime": 1}],
        "hostFrames": [{"frame": 0, "file": "h0.json"}, {"frame": 1, "file": "h1.json"}]}}, {}])");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto line = test_support::linesStarting(r.out, "MOTION BLUR frame=0 ");
    ASSERT_EQ(line.size(), 1u) << r.out;
    // The spaces at both ends keep instances=1 from matching a longer number such as 10, and
    // likewise for the host states.
    EXPECT_NE(line[0].find(" instances=1 deforming=1 host_states=2 "), std::string::npos) << line[0];
    // Sample parity traces 3 of the 4 samples: one pass each.
    EXPECT_EQ(test_support::linesStarting(r.out, "MOTION BLUR DONE passes=3 ").size(), 1u) << r.out;

    // 1.5 is the slide at instant 0. Both cubes are shifted, although the host frames name only
    // instance 1, because they share the deformed mesh.
    const HostScene there = scene("host-motion-there", 1.5f);
    const HostScene still = scene("host-motion-still", 0);
    ASSERT_EQ(renderFrames(there, "[{}]").exitCode, 0);
    ASSERT_EQ(renderFrames(still, "[{}]").exitCode, 0);
    // The full difference between unshifted and shifted cubes serves as the yardstick. It must
    // exceed 2 levels first, or a tenth of it would be too small to tell a match from noise.
    const double change = peers::meanImageDifference(still.folder / "f_0.png", there.folder / "f_0.png");
    EXPECT_GT(change, 2.0);
    // The frame after the blur must match the shifted scene. Had the mesh stayed at the last
    // sample's position or gone back to the start, the cubes would stand elsewhere and the
    // difference would grow.
    EXPECT_LT(peers::meanImageDifference(blurred.folder / "f_1.png", there.folder / "f_0.png"), change / 10) << change;
    // The blurred frame lies between the two.
    EXPECT_GT(peers::meanImageDifference(blurred.folder / "f_0.png", still.folder / "f_0.png"), change / 10);
}
