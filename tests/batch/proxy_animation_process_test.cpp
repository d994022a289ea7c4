// The proxy animation wiring end to end: the real program, hard-linked into an install tree
// with the install's Python and a fake proxy_frames.py, renders a sequence whose second frame
// has a time; the helper answers with a bundle of a larger cube, and that frame matches the
// scene exported with the larger cube.
#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "support/scene_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Both projects share this camera, so their pictures differ only through the geometry.
constexpr const char* kProxyCamera = R"("camera":{"azimuth":0.3,"elevation":0.35,"distance":7,"focus":[1.5,0.5,0.5],"roll":0})";

// Greets with one verified proxy and answers every request with the bundle beside it.
const char* kHelper = R"PY(import json, os, sys
folder = sys.argv[-1]
log = open(os.path.join(folder, 'helper-log.txt'), 'a')
print(json.dumps({'proxies': [{'verified': True, 'geometry': 'cube'}]}), flush=True)
for line in sys.stdin:
    log.write(line)
    log.flush()
    request = json.loads(line)
    if 'quit' in request:
        break
    print(json.dumps({'id': request['id'], 'ms': 1, 'errors': [],
                      'proxies': [{'mesh': 0, 'bundle': os.path.join(folder, 'bigger')}]}), flush=True)
)PY";

// The cube scene with grey faces; `scale` sizes the cube mesh.
scene_writer::Scene cubes(float scale) {
    // Scaling acts on mesh-space positions, so the cube grows about the mesh origin while the
    // instance transforms stay as they were.
    scene_writer::Scene s = scene_writer::makeCubeScene();
    for (float& p : s.meshes[0].positions) p *= scale;
    for (std::uint32_t& c : s.meshes[0].colours) c = 0xFF808080u;
    return s;
}

// The explicit length of 4 keeps zero bytes, which a C-string append would stop at; the bytes go
// out in the machine's own order.
void put(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
void putFloat(std::string& out, float v) { out.append(reinterpret_cast<const char*>(&v), 4); }

// The larger cube as an add bundle: the same faces, texture coordinates, layers and normals
// as the scene's own cube mesh.
void writeBundle(const fs::path& folder, const scene_writer::Scene& big) {
    fs::create_directories(folder);
    const scene_writer::Mesh& m = big.meshes[0];
    // Three indices make a face, so 36 indices give 12 faces; likewise three floats make a
    // position. These counts precede the arrays and must agree with what the loops below write.
    const std::uint32_t faces = static_cast<std::uint32_t>(m.indices.size() / 3);
    std::string pgr = "PGR1";
    put(pgr, 1), put(pgr, 1), put(pgr, 0);
    put(pgr, static_cast<std::uint32_t>(m.positions.size() / 3)), put(pgr, faces);
    for (float p : m.positions) putFloat(pgr, p);
    for (std::uint32_t i : m.indices) put(pgr, i);
    for (std::uint32_t c : m.colours) put(pgr, c);
    put(pgr, 0);
    // A 3x4 row-major identity with no translation: the fourth value of each row is the offset.
    // The bundle's cube therefore keeps its own mesh coordinates.
    for (float v : {1.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f, 0.f}) putFloat(pgr, v);
    std::string faceBytes = "PADF", normals = "PADN";
    put(faceBytes, faces), put(faceBytes, 0), put(faceBytes, 0);
    put(normals, faces), put(normals, big.materialVersion >= 5 ? 1 : 0), put(normals, 0);
    // The records are copied whole from the scene while the header counts the faces of mesh 0, so
    // the two agree only as long as the records describe just that mesh.
    for (std::uint32_t w : big.faceRecords) put(faceBytes, w);
    for (std::uint32_t w : big.normals) put(normals, w);
    // Each temporary stream closes at the end of its statement, so the files are complete before a
    // render is started.
    std::ofstream(folder / "add.pgr", std::ios::binary) << pgr;
    std::ofstream(folder / "add-faces.bin", std::ios::binary) << faceBytes;
    std::ofstream(folder / "add-normals.bin", std::ios::binary) << normals;
}

// `frames` is pasted in as raw JSON array text. The `#` in the output pattern becomes the frame
// index, which is why the test looks for f_0.png and f_1.png.
fs::path writeProxyFolder(const fs::path& folder, const scene_writer::Scene& scene, const std::string& frames) {
    fs::create_directories(folder);
    scene_writer::writeScene(folder, scene);
    std::ofstream(folder / "p.pstudio") << R"({"format":"TulvoStudio","version":2,"scene":"scene.pgr","width":64,)"
                                        << R"("height":36,)" << kProxyCamera << "}";
    std::ofstream(folder / "seq.json") << R"({"format": "PentraxSequence", "version": 1, "samples": 4, )"
                                       << R"("output": "f_#.png", "frames": )" << frames << "}";
    return folder;
}

test_support::ProcessResult renderProxies(const fs::path& program, const fs::path& folder) {
    // The home folder is made once, on the first call, and shared by the later renders.
    // HALCYTE_PROXY_ANIM is cleared because an inherited value of 0 would switch the helper off.
    static const std::string home = test_support::freshFolder("proxy-e2e-home");
    test_support::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(60000);
    test_support::isolateUserFolders(options, home);
    options.unsetEnv = {"HALCYTE_GPU", "HALCYTE_SGPU_FAULTS", "HALCYTE_SAMPLE_PARITY", "HALCYTE_PROXY_ANIM"};
    return test_support::runProcess(program,
                                    {"--render", (folder / "p.pstudio").string(), (folder / "x.png").string(), "4",
                                     "--sequence", (folder / "seq.json").string()},
                                    options);
}

}  // namespace

TEST(ProxyAnimationWiring, AFrameWithATimeShowsTheHelpersBundle) {
    // The canonical path gets past any symbolic link, so the hard link points at the program file
    // itself. Hard links need both folders on one file system; otherwise the call throws and the
    // test fails.
    const fs::path base = test_support::freshFolder("proxy-e2e-install");
    // The program and its kernels (modules load from beside it only), hard-linked.
    const fs::path real = fs::canonical(test_support::halcyteBinary());
    const fs::path program = base / "bin" / "halcyte";
    fs::create_directories(base / "bin" / "kernels");
    fs::create_hard_link(real, program);
    for (const auto& e : fs::directory_iterator(real.parent_path() / "kernels"))
        fs::create_hard_link(e.path(), base / "bin" / "kernels" / e.path().filename());
    // Python and the script are looked up relative to the program, in runtime/ and app/ next to
    // bin/, so the fake script has to sit at exactly this place.
    fs::create_directories(base / "runtime" / "python");
    fs::create_directories(base / "app" / "kel4096");
    fs::create_symlink(peers::resolve("python3"), base / "runtime" / "python" / "python3");
    std::ofstream(base / "app" / "kel4096" / "proxy_frames.py") << kHelper;

    // Frame 0 has no time and shows the scene's own cube; frame 1 asks for time 1.5 and should
    // show the bundle. The bundle must be written before the render, because the helper answers
    // with its path.
    const fs::path folder = writeProxyFolder(base / "scene", cubes(1), R"([{}, {"time": 1.5}])");
    writeBundle(folder / "bigger", cubes(1.5f));
    const auto r = renderProxies(program, folder);
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    // Only the prefix is matched because the milliseconds that follow vary from run to run.
    EXPECT_EQ(test_support::linesStarting(r.out, "PROXY ANIMATION animated proxies=1 verified=1 ms=").size(), 1u)
        << r.out;
    // Here the whole line can be compared: worker_ms=1 is the fixed `ms` of the helper's answer.
    // Comparing lists also proves that the line is printed once.
    EXPECT_EQ(test_support::linesStarting(r.out, "PROXY ANIMATION time=1.5 proxies=1"),
              std::vector<std::string>{"PROXY ANIMATION time=1.5 proxies=1 worker_ms=1"})
        << r.out;
    // The helper logs each line before acting on it, so the quit line is recorded too. Key order
    // and spacing are part of the comparison, and the first request carries id 1.
    std::ifstream log(folder / "helper-log.txt");
    std::string request, quit;
    std::getline(log, request);
    std::getline(log, quit);
    EXPECT_EQ(request, R"({"time": 1.5, "id": 1})");
    EXPECT_EQ(quit, R"({"quit": true})");

    // The reference has the larger cube in the scene itself and a single frame without a time, so
    // the ordinary program renders it without the install tree.
    const fs::path big = writeProxyFolder(base / "big", cubes(1.5f), "[{}]");
    ASSERT_EQ(renderProxies(test_support::halcyteBinary(), big).exitCode, 0);
    const double change = peers::meanImageDifference(folder / "f_0.png", big / "f_0.png");
    // The first bound shows that the two cube sizes give clearly different pictures, which makes
    // the second one meaningful: with a change of 5, the timed frame must come within 0.5 of the
    // reference.
    EXPECT_GT(change, 2.0);
    EXPECT_LT(peers::meanImageDifference(folder / "f_1.png", big / "f_0.png"), change / 10) << change;
}
