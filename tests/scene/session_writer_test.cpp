#include "scene/partial_file.h"
#include "scene/scene_key.h"
#include "scene/session_writer.h"
#include "scene/session_writer_registry.h"
#include "scene_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace sw = scene_writer;

namespace {

std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string sha256sum(const std::filesystem::path& p) {
    auto r = test_support::runProcess("/usr/bin/sha256sum", {p.string()});
    EXPECT_EQ(r.exitCode, 0);
    return r.out.substr(0, 64);
}

// The cube scene as the writer receives it: one byte store, views per model.
struct Stream {
    std::shared_ptr<std::vector<unsigned char>> bytes = std::make_shared<std::vector<unsigned char>>();
    std::shared_ptr<session_writer::Scene> scene = std::make_shared<session_writer::Scene>();

    explicit Stream(const sw::Scene& s) {
        std::size_t faceOffset = 0;
        std::vector<std::array<std::size_t, 5>> offsets;
        for (const sw::Mesh& m : s.meshes) {
            const std::size_t faces = m.indices.size() / 3;
            std::array<std::size_t, 5> o{};
            auto add = [&](const void* data, std::size_t size) {
                const std::size_t at = bytes->size();
                bytes->insert(bytes->end(), static_cast<const unsigned char*>(data),
                              static_cast<const unsigned char*>(data) + size);
                return at;
            };
            o[0] = add(m.positions.data(), 4 * m.positions.size());
            o[1] = add(m.indices.data(), 4 * m.indices.size());
            o[2] = add(m.colours.data(), 4 * m.colours.size());
            o[3] = add(s.faceRecords.data() + 4 * faceOffset, 16 * faces);
            o[4] = add(s.normals.data() + 3 * faceOffset, 12 * faces);
            offsets.push_back(o);
            faceOffset += faces;
        }
        const unsigned char* b = bytes->data();
        for (std::size_t i = 0; i < s.meshes.size(); ++i) {
            const sw::Mesh& m = s.meshes[i];
            const auto faces = static_cast<std::uint32_t>(m.indices.size() / 3);
            const auto vertices = static_cast<std::uint32_t>(m.positions.size() / 3);
            scene->models.push_back({vertices, faces, {b + offsets[i][0], 12ull * vertices},
                                     {b + offsets[i][1], 12ull * faces}, {b + offsets[i][2], 4ull * faces},
                                     {b + offsets[i][3], 16ull * faces}, {b + offsets[i][4], 12ull * faces}});
        }
        for (const sw::Instance& inst : s.instances) scene->instances.push_back({inst.mesh, inst.transform});
        scene->movingInstance = s.movingInstance;
        scene->store = bytes;
    }
};


session_writer::WriteResult waitForWriter(const std::filesystem::path& folder) {
    auto entry = sessionWriterRegistry().find(folder);
    EXPECT_TRUE(entry);
    if (!entry) return {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!entry->done.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_TRUE(entry->done.load());
    return entry->result;
}

}  // namespace

TEST(SessionWriter, StreamedSceneReadsBackToTheSameAsset) {
    const sw::Scene cube = sw::makeCubeScene();
    Stream stream(cube);
    const std::filesystem::path folder = test_support::freshFolder("session-roundtrip");
    // The folder holds what the stream does not: sky, lights and records for BC-only storage.
    sw::writeFile(folder / "environment.bin", sw::environmentBytes(cube));
    sw::writeFile(folder / "lights.bin", sw::lightsBytes(cube));
    sw::RecordsFile records;
    records.faceChecksum = sw::faceChecksum(cube);
    records.layers.assign(3, sw::emptyRecordLayer());
    sw::writeFile(folder / "material-records.bin", sw::recordsBytes(records));

    stream.scene->head = session_writer::MaterialHead{0x324D4750u, 512, 2};
    EXPECT_EQ(startSessionWriter(folder, stream.scene), "running");
    const auto result = waitForWriter(folder);
    EXPECT_EQ(result.error, "");
    ASSERT_EQ(result.files.size(), 3u);
    EXPECT_EQ(result.files[0].name, "scene.pgr");
    EXPECT_EQ(result.files[0].sha256, sha256sum(folder / "scene.pgr"));
    EXPECT_EQ(readAll(folder / "scene.pgr"), sw::packedSceneBytes(cube));
    std::string materials = sw::materialsBytes(cube);
    materials.resize(16 + 16 * 12);  // the BC-only form
    EXPECT_EQ(readAll(folder / "materials.bin"), materials);
    EXPECT_EQ(readAll(folder / "normals.bin"), sw::normalsBytes(cube));
    EXPECT_FALSE(std::filesystem::exists(folder / "scene.pgr.partial"));

    // The key file binds the key to the file's size and time.
    std::istringstream key(readAll(folder / "scene.pgr.sha256"));
    std::string tag, hex;
    int version = 0;
    std::uint64_t size = 0;
    key >> tag >> version >> hex >> size;
    EXPECT_EQ(tag, "HalcyteSceneKey");
    EXPECT_EQ(version, 1);
    EXPECT_EQ(hex, result.files[0].sha256);
    EXPECT_EQ(size, std::filesystem::file_size(folder / "scene.pgr"));
    EXPECT_EQ(geometryCacheKey(folder / "scene.pgr"), hex);

    Asset a(folder / "scene.pgr");
    EXPECT_EQ(a.positions, std::vector<float>(cube.meshes[0].positions));
    EXPECT_EQ(a.indices, cube.meshes[0].indices);
    EXPECT_EQ(a.faceColours, cube.meshes[0].colours);
    EXPECT_EQ(a.faceRecords, cube.faceRecords);
    EXPECT_EQ(a.shadingNormals, cube.normals);
    EXPECT_EQ(a.movingInstance, 1u);
    ASSERT_EQ(a.instances.size(), 2u);
    EXPECT_EQ(a.instances[1].transform[0][3], 2.0f);

    // Everything is there now: nothing more to write.
    EXPECT_EQ(startSessionWriter(folder, stream.scene), "not needed");
}

TEST(SessionWriter, WritesOnlyWhatIsMissing) {
    const sw::Scene cube = sw::makeCubeScene();
    Stream stream(cube);
    const std::filesystem::path folder = test_support::freshFolder("session-missing");
    sw::writeFile(folder / "scene.pgr", "kept");
    sw::writeFile(folder / "materials.bin", "kept");
    testing::internal::CaptureStdout();
    EXPECT_EQ(startSessionWriter(folder, stream.scene), "running");
    const auto result = waitForWriter(folder);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(result.files.size(), 3u);
    EXPECT_FALSE(result.files[0].written);
    EXPECT_FALSE(result.files[1].written);
    EXPECT_TRUE(result.files[2].written);
    EXPECT_EQ(readAll(folder / "scene.pgr"), "kept");
    EXPECT_FALSE(std::filesystem::exists(folder / "scene.pgr.sha256"));
    EXPECT_NE(log.find("SESSION WRITER started models=1 instances=2\n"), std::string::npos);
    const auto done = log.find("SESSION WRITER done folder=" + folder.string() + " normals.bin=0MB ms=");
    EXPECT_NE(done, std::string::npos) << log;
}

TEST(SessionWriter, RefusesWhatTheLoaderWouldRefuse) {
    const sw::Scene cube = sw::makeCubeScene();
    struct Case {
        const char* name;
        void (*change)(Stream&);
        std::string error;
        bool sceneWritten;
    };
    const Case cases[] = {
        {"a model without face records", [](Stream& s) { s.scene->models[0].faceRecords = {}; },
         "a model has no face records", true},
        {"a model without faces", [](Stream& s) { s.scene->models[0].faceCount = 0; }, "model 0 has no faces", false},
        {"a model without vertices", [](Stream& s) { s.scene->models[0].vertexCount = 0; }, "model 0 has no vertices",
         false},
        {"an index past the vertices", [](Stream& s) { s.scene->models[0].vertexCount = 7; },
         "model 0 has a triangle index outside its vertices", false},
        {"a moving instance past the instances", [](Stream& s) { s.scene->movingInstance = 2; },
         "the moving instance is not one of the scene's instances", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream stream(cube);
        c.change(stream);
        const std::filesystem::path folder = test_support::freshFolder("session-refused");
        EXPECT_EQ(startSessionWriter(folder, stream.scene), "running");
        const auto result = waitForWriter(folder);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(std::filesystem::exists(folder / "scene.pgr"), c.sceneWritten);
        EXPECT_EQ(std::filesystem::exists(folder / "scene.pgr.sha256"), c.sceneWritten);
        EXPECT_FALSE(std::filesystem::exists(folder / "materials.bin"));
        EXPECT_FALSE(std::filesystem::exists(folder / "materials.bin.partial"));
        EXPECT_FALSE(std::filesystem::exists(folder / "normals.bin"));
    }
}

TEST(SessionWriter, VerdictFileAndFolderKeys) {
    const std::filesystem::path folder = test_support::freshFolder("session-verdict");
    writeSessionWriterState(folder.string(), "refused", "failed: a \"quoted\"\ttext");
    const std::string json = readAll(folder / "materials.window.json");
    EXPECT_EQ(json.rfind("{\"state\": \"refused\", \"reason\": \"failed: a \\\"quoted\\\" text\", \"unix_ms\": ", 0), 0u)
        << json;
    EXPECT_EQ(json.back(), '}');
    EXPECT_FALSE(std::filesystem::exists(folder / "materials.window.json.partial"));
    writeSessionWriterState(folder.string(), "applied", "running");
    EXPECT_EQ(readAll(folder / "materials.window.json").rfind("{\"state\": \"applied\", \"writer\": \"running\", ", 0), 0u);

    EXPECT_NE(sessionFolderKey("/data/Scene"), sessionFolderKey("/data/scene"));
    EXPECT_EQ(sessionFolderKey("/data/x/../scene/"), sessionFolderKey("/data/scene"));
    EXPECT_EQ(sessionFolderKey("/data/./scene//"), "/data/scene");
}

TEST(PartialFile, GathersSmallWritesAndWritesLargeOnesDirectly) {
    const std::filesystem::path folder = test_support::freshFolder("partial");
    const std::vector<unsigned char> big(4194304, 'x');
    struct Case {
        std::vector<std::size_t> appends;
        std::vector<std::size_t> writes;
    };
    const Case cases[] = {
        {{1048576}, {1048576}},
        {{1048575}, {1048575}},                            // buffered, written at commit
        {{16, 1048575, 3145713}, {1048591, 3145713}},  // a large block sends the buffer out first
        {{1048575, 1048575, 1048575, 1048575, 4}, {4194304}},     // exactly 4 MiB stays buffered
        {{1048575, 1048575, 1048575, 1048575, 4, 1}, {4194304, 1}},  // one byte more does not fit
    };
    for (const Case& c : cases) {
        session_writer::PartialFile file(folder / "out.bin", false);
        std::size_t total = 0;
        for (std::size_t n : c.appends) {
            file.append(big.data(), n);
            total += n;
        }
        EXPECT_EQ(file.commit(), "");
        EXPECT_EQ(file.writeSizes(), c.writes);
        EXPECT_EQ(std::filesystem::file_size(folder / "out.bin"), total);
    }
    {
        session_writer::PartialFile empty(folder / "empty.bin", true);
        EXPECT_EQ(empty.commit(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    }
    // A hashed file of more than one piece matches sha256sum.
    {
        session_writer::PartialFile file(folder / "hashed.bin", true);
        for (int i = 0; i < 3; ++i) file.append(big.data(), 1500000);
        const std::string key = file.commit();
        EXPECT_EQ(key, sha256sum(folder / "hashed.bin"));
    }
    // A rename that fails leaves the old target and no temporary file.
    std::filesystem::create_directories(folder / "target-dir" / "inside");
    {
        session_writer::PartialFile file(folder / "target-dir", false);
        file.append("abc", 3);
        try {
            file.commit();
            ADD_FAILURE() << "renamed over a folder";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind((folder / "target-dir").string() + " cannot be put in place (error ", 0),
                      0u);
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder / "target-dir" / "inside"));
    EXPECT_FALSE(std::filesystem::exists(folder / "target-dir.partial"));
    // An abandoned file leaves nothing behind.
    {
        session_writer::PartialFile file(folder / "abandoned.bin", false);
        file.append("abc", 3);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "abandoned.bin.partial"));
    EXPECT_FALSE(std::filesystem::exists(folder / "abandoned.bin"));
}

TEST(SceneKey, KeyFileIsTrustedOnlyWhenItMatches) {
    const std::filesystem::path folder = test_support::freshFolder("scene-key");
    const auto scene = folder / "scene.pgr";
    sw::writeFile(scene, "some geometry");
    const std::string real = sha256sum(scene);
    const std::string fake(64, 'a');
    writeSceneKey(scene, fake);
    const std::string keyFile = readAll(folder / "scene.pgr.sha256");
    EXPECT_EQ(keyFile.rfind("HalcyteSceneKey 1 " + fake + " 13 ", 0), 0u);
    EXPECT_EQ(keyFile.back(), '\n');
    EXPECT_EQ(geometryCacheKey(scene), fake);  // a valid key file is trusted
    EXPECT_EQ(geometryCacheKey(scene), fake);  // and the memo answers from now on

    // A changed file has a new identity: the stale key file is ignored and left alone.
    sw::writeFile(scene, "other geometry!");
    EXPECT_EQ(geometryCacheKey(scene), sha256sum(scene));
    EXPECT_EQ(readAll(folder / "scene.pgr.sha256"), keyFile);
    // Upper-case digits or another version are ignored.
    for (const std::string& bad : {std::string(64, 'A'), std::string(63, 'a')}) {
        sw::writeFile(scene, "geometry " + bad.substr(0, 3));
        writeSceneKey(scene, bad);
        EXPECT_EQ(geometryCacheKey(scene), sha256sum(scene));
    }
    EXPECT_THROW(geometryCacheKey(folder / "missing.pgr"), std::runtime_error);
    (void)real;
}

TEST(PartialFile, HurryEndsBackgroundModeAtTheNextWrite) {
    const std::filesystem::path folder = test_support::freshFolder("partial-hurry");
    std::atomic<std::uint8_t> hurry{0}, background{1};
    session_writer::setThreadWriterFlags({&hurry, &background});
    {
        session_writer::PartialFile file(folder / "slow.bin", false);
        file.append(std::string(1048576, 'a').data(), 1048576);
        EXPECT_EQ(background.load(), 1);  // nobody waits yet
        hurry.store(1);
        file.append(std::string(1048576, 'b').data(), 1048576);
        EXPECT_EQ(background.load(), 0);
        file.commit();
    }
    session_writer::setThreadWriterFlags({});
    EXPECT_EQ(std::filesystem::file_size(folder / "slow.bin"), 2097152u);
}

TEST(AssetTiming, MarksFollowTheSwitch) {
    const std::filesystem::path folder = scene_test::writeFixture("timing", sw::makeCubeScene());
    struct Case {
        const char* value;
        bool on;
    };
    for (const Case& c : {Case{"1", true}, Case{"0", false}, Case{"1234", false}, Case{"12", true}}) {
        scene_test::ScopedSwitch timing("HALCYTE_ASSET_TIMING", c.value);
        testing::internal::CaptureStdout();
        Asset a(folder / "scene.pgr");
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("ASSET TIMING geometry-header ms=") != std::string::npos, c.on) << c.value;
        EXPECT_EQ(out.find("ASSET TIMING rest ms=") != std::string::npos, c.on) << c.value;
    }
}
