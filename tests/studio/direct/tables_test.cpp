// The completion tables: the owners check of a session folder and the refine asset's
// refusals of materials.bin, with FIFOs that must not hold up the UI thread.
#include "studio/direct/face_table.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "live/ingest/producer.h"

namespace {

// Writes small session files into a fresh folder, runs the owners check, the refine asset build
// and the face table allocation, and compares the exact refusal texts. The stream side is the same
// two-model scene throughout: its 2 + 3 faces give the 5 that materials.bin has to announce. A
// thrown std::exception becomes its text and a normal return becomes "accepted", so one string
// comparison covers both outcomes. Steps inside a test depend on their order, because each one
// replaces or removes the file the previous step left.
scene_ingest::WholeScene twoModels() {
    scene_ingest::WholeScene scene;
    scene.whole = true;
    scene.meshes.resize(2);
    scene.meshes[0].geometryId = "wall";
    scene.meshes[0].faceCount = 2;
    scene.meshes[1].geometryId = "chair";
    scene.meshes[1].faceCount = 3;
    scene.faces = 5;
    scene.instances = 4;
    return scene;
}

// Truncation matters because the tests rewrite one path with contents of different lengths. The
// stream closes on return, so the bytes are in the file before the check opens it.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string refusal(const std::function<void()>& work) {
    try {
        work();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "accepted";
}

TEST(DirectTables, TheOwnersFileMustNameTheStreamsModelsInOrderAndItsInstanceCount) {
    const std::filesystem::path folder = test_support::freshFolder("direct-owners");
    struct Row { const char* owners; const char* answer; };
    // The swapped row has the right counts and fails on a name alone. 4.0 equals 4 exactly and
    // passes, while 4.5 would match if it were truncated. 18446744073709551620 is 2^64 + 4, which
    // a wrapping conversion would turn into the matching 4.
    const Row rows[] = {
        {R"({"geometry_models":["wall","chair"],"instance_count":4})", "accepted"},
        {R"({"geometry_models":["wall","chair"],"instance_count":4.0})", "accepted"},
        {R"({"geometry_models":["chair","wall"],"instance_count":4})", "model 0 of the session is chair, of the stream wall"},
        {R"({"geometry_models":["wall"],"instance_count":4})", "the session has 1 models / 4 instances, the stream 2 / 4"},
        {R"({"geometry_models":["wall","chair"],"instance_count":5})",
         "the session has 2 models / 5 instances, the stream 2 / 4"},
        // Counts that are no exact unsigned integer are mismatches, not conversions.
        {R"({"geometry_models":["wall","chair"],"instance_count":-4})",
         "the session has 2 models / -4 instances, the stream 2 / 4"},
        {R"({"geometry_models":["wall","chair"],"instance_count":4.5})",
         "the session has 2 models / 4.5 instances, the stream 2 / 4"},
        {R"({"geometry_models":["wall","chair"],"instance_count":1e300})",
         "the session has 2 models / 1e+300 instances, the stream 2 / 4"},
        {R"({"geometry_models":["wall","chair"],"instance_count":18446744073709551620})",
         "the session has 2 models / 1.8446744073709552e+19 instances, the stream 2 / 4"},
    };
    for (const Row& r : rows) {
        writeFile(folder / "scene.owners.json", r.owners);
        EXPECT_EQ(refusal([&] { checkSessionOwners(folder, twoModels()); }), r.answer) << r.owners;
    }
    // The removal also frees the name: mkfifo fails when the path already exists.
    std::filesystem::remove(folder / "scene.owners.json");
    EXPECT_EQ(refusal([&] { checkSessionOwners(folder, twoModels()); }), "the session has no scene.owners.json");
    // A FIFO in its place is refused at once instead of waiting for a writer.
    ASSERT_EQ(::mkfifo((folder / "scene.owners.json").c_str(), 0600), 0);
    EXPECT_EQ(refusal([&] { checkSessionOwners(folder, twoModels()); }), "the session has no scene.owners.json");
}

TEST(DirectTables, MaterialsBinMustBeARegularFileWithTheStreamsFaceCount) {
    const std::filesystem::path folder = test_support::freshFolder("direct-materials");
    // A matching owners file, so none of the refusals below can come from an owners mismatch.
    writeFile(folder / "scene.owners.json", R"({"geometry_models":["wall","chair"],"instance_count":4})");
    ingest_test::Opened server = ingest_test::open();
    auto build = [&] { buildDirectRefineAsset(folder, twoModels(), *server.ingest); };
    EXPECT_EQ(refusal(build), "materials.bin cannot be opened");
    ASSERT_EQ(::mkfifo((folder / "materials.bin").c_str(), 0600), 0);
    EXPECT_EQ(refusal(build), "materials.bin cannot be opened");
    // The FIFO has to go first: writeFile would open it for writing and block without a reader.
    std::filesystem::remove(folder / "materials.bin");
    // The second word is the face count, here one more than the stream's 5. Eight bytes cut the
    // four-word head in half; all sixteen let the count be compared, and that mismatch is reported
    // although no table follows.
    const std::uint32_t head[4] = {0x324D4750u, 6, 1024, 2};
    writeFile(folder / "materials.bin", std::string(reinterpret_cast<const char*>(head), 8));
    EXPECT_EQ(refusal(build), "materials.bin is shorter than its face table");
    writeFile(folder / "materials.bin", std::string(reinterpret_cast<const char*>(head), 16));
    EXPECT_EQ(refusal(build), "materials.bin has 6 faces, the stream's scene 5");
    const std::uint32_t five[4] = {0x324D4750u, 5, 1024, 2};
    // A face takes 16 bytes, so 64 bytes are one face short of the 80 that five faces need.
    writeFile(folder / "materials.bin", std::string(reinterpret_cast<const char*>(five), 16) + std::string(16 * 4, '\0'));
    EXPECT_EQ(refusal(build), "materials.bin is shorter than its face table");
    // The whole table goes to the server, which holds no whole scene here.
    writeFile(folder / "materials.bin", std::string(reinterpret_cast<const char*>(five), 16) + std::string(16 * 5, '\0'));
    EXPECT_EQ(refusal(build), "the stream's scene is not whole");
}

TEST(DirectTables, TheFaceTableIsZeroedAndAnImpossibleOneIsEmpty) {
    const std::vector<std::uint32_t> table = allocateDirectFaceTable(1000);
    // Four 32-bit words for each face, the same 16 bytes as in the file.
    ASSERT_EQ(table.size(), 4000u);
    EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](std::uint32_t w) { return w == 0; }));
    // 2^62 faces of four words make 2^64 words, one more than a 64-bit count can hold. The result
    // is an empty vector, not an exception.
    EXPECT_TRUE(allocateDirectFaceTable(std::uint64_t(1) << 62).empty());
}

}  // namespace
