/*
 * Checks that corner normals are packed into 32-bit words exactly as a numpy implementation packs
 * them, and that bad input stops the work at a definite face. The first test writes each case to a
 * file, runs the Python peer on it and compares the words with those of packFaceNormals and of the
 * threaded encodeCornerNormals. The second needs no peer: it takes the answer for single faces as
 * the measure for a whole range. Status 0 means packed, 1 an index outside its table and 2 a value
 * that cannot be used. The last test covers colours chosen from names.
 */
#include "live/ingest/server.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <random>

namespace {

// Positions and normals hold three floats per entry; faces and normalIndices hold three indices
// per face, one for each corner. An empty normals list means that no table is passed and normals
// come from the faces themselves.
struct NormalCase {
    const char* name;
    std::vector<float> positions;
    std::vector<std::uint32_t> faces;
    std::vector<float> normals;
    std::vector<std::uint32_t> normalIndices;
};

// The numpy version's words, or empty when it refused the input.
std::vector<std::uint32_t> numpyWords(const NormalCase& c, const std::string& folder) {
    nlohmann::json in = {{"positions", c.positions}, {"faces", c.faces}};
    // NaN does not survive JSON: carry it as a string numpy reads back.
    nlohmann::json positions = nlohmann::json::array();
    for (float v : c.positions) positions.push_back(std::isnan(v) ? nlohmann::json("nan") : nlohmann::json(v));
    in["positions"] = positions;
    if (!c.normals.empty()) {
        in["normals"] = c.normals;
        in["normal_indices"] = c.normalIndices;
    }
    const std::string input = folder + "/in.json", output = folder + "/out.bin";
    // The temporary stream is closed at the end of this statement, so the input is complete on
    // disk before the peer starts.
    std::ofstream(input) << in.dump();
    const auto r = test_support::runProcess(peers::resolve("python3"),
                                            {std::string(HALCYTE_SOURCE_DIR) + "/tests/peers/ingest_producer.py", "normals",
                                             input, output});
    // A refusal is not a failing exit: the peer must end with 0 even then, and the refusal shows
    // only as an absence of words.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::ifstream f(output, std::ios::binary);
    std::vector<std::uint32_t> words;
    std::uint32_t w;
    while (f.read(reinterpret_cast<char*>(&w), 4)) words.push_back(w);
    return words;
}

}  // namespace

TEST(IngestNormals, PackedWordsEqualTheFloat32NumpyVersionBitForBit) {
    const std::string folder = test_support::freshFolder("ingest-normals");
    // The fixed seed gives the same numbers on every run with a given library, so a mismatch can
    // be repeated.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(-50.0f, 50.0f);
    NormalCase big{"random faces", {}, {}, {}, {}};
    // 3000 floats make 1000 vertices, and the 3000 indices below make 1000 faces. Indices are
    // taken modulo 1000, so they stay in range, but a face may name one vertex twice.
    for (int i = 0; i < 3000; ++i) big.positions.push_back(spread(random));
    for (int i = 0; i < 3000; ++i) big.faces.push_back(static_cast<std::uint32_t>(random() % 1000));
    NormalCase table = big;
    table.name = "random vertex normals, some too short to use";
    for (int i = 0; i < 300; ++i) table.normals.push_back(i % 7 == 0 ? 1e-13f : spread(random));
    // The table has 300 / 3 = 100 normals, hence modulo 100; corners share them in no order.
    for (int i = 0; i < 3000; ++i) table.normalIndices.push_back(static_cast<std::uint32_t>(random() % 100));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const NormalCase cases[] = {
        big,
        table,
        {"a degenerate face", {1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 1, 2}, {}, {}},
        {"+x and -x", {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0}, {0, 1, 2, 3, 4, 5}, {}, {}},
        {"ties at the half", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}, {3, 0, 0, 0.5f, 0.5f, 0, -0.6f, 0.8f, 0},
         {0, 1, 2}},
        {"a NaN position", {0, 0, 0, nan, 0, 0, 0, 1, 0}, {0, 1, 2}, {}, {}},
    };
    for (const NormalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t faces = c.faces.size() / 3;
        // One word per corner, so three per face, in the order of the face's corners.
        std::vector<std::uint32_t> ours(3 * faces, 0);
        // Without a table both of its pointers are null and its count is 0. The range 0 to faces
        // covers everything in a single call.
        const int status = scene_ingest::packFaceNormals(
            c.positions.data(), c.positions.size() / 3, c.faces.data(), 0, faces,
            c.normals.empty() ? nullptr : c.normals.data(), c.normals.size() / 3,
            c.normals.empty() ? nullptr : c.normalIndices.data(), ours.data());
        const std::vector<std::uint32_t> theirs = numpyWords(c, folder);
        if (theirs.empty()) {
            // The only input here that the peer refuses is meant to be the NaN position, which
            // must give 2. A degenerate face is not a fault and still gets words.
            EXPECT_EQ(status, 2);
        } else {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(ours, theirs);
        }
        // The threaded split gives the same words.
        std::vector<std::uint32_t> split(3 * faces, 0);
        EXPECT_EQ(scene_ingest::encodeCornerNormals(faces, c.positions.data(), c.positions.size() / 3, c.faces.data(),
                                                    c.normals.empty() ? nullptr : c.normals.data(), c.normals.size() / 3,
                                                    c.normals.empty() ? nullptr : c.normalIndices.data(), split.data()),
                  status);
        // The status must agree in any case, but the words are compared only on success, as parts
        // running side by side need not stop at the same face.
        if (status == 0) {
            EXPECT_EQ(split, ours);
        }
    }
    // Known words: a degenerate face packs 512 everywhere; +x is 1023 | 512 << 10 | 512 << 20.
    std::vector<std::uint32_t> w(6);
    const float flat[] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    const std::uint32_t face[] = {0, 1, 2};
    ASSERT_EQ(scene_ingest::packFaceNormals(flat, 3, face, 0, 1, nullptr, 0, nullptr, w.data()), 0);
    // Ten bits per component, x lowest: 512 + 524288 + 536870912 = 537395712. A face without area
    // thus gets the word of a zero vector.
    EXPECT_EQ(w[0], 512u | 512u << 10 | 512u << 20);
    // Edges along +y and +z, whose cross product is +x; y and z stay at the middle value 512.
    const float x[] = {0, 0, 0, 0, 1, 0, 0, 0, 1};
    ASSERT_EQ(scene_ingest::packFaceNormals(x, 3, face, 0, 1, nullptr, 0, nullptr, w.data()), 0);
    EXPECT_EQ(w[0], 1023u | 512u << 10 | 512u << 20);
    // Index 3 with three vertices is the first one outside, which checks the edge of the range.
    // The table case below does the same with index 1 and a single normal.
    const std::uint32_t outside[] = {0, 1, 3};
    EXPECT_EQ(scene_ingest::packFaceNormals(x, 3, outside, 0, 1, nullptr, 0, nullptr, w.data()), 1);
    const float n[] = {1, 0, 0};
    const std::uint32_t k[] = {0, 0, 1};
    EXPECT_EQ(scene_ingest::packFaceNormals(x, 3, face, 0, 1, n, 1, k, w.data()), 1);
}

// Whole groups of faces are packed together; a fault anywhere in a group must still stop at
// its own face, with the words of every face before it written and none after it.
TEST(IngestNormals, AFaultStopsAtItsFaceWhereverItLies) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> spread(-5.0f, 5.0f);
    // 64 faces with three vertices each, 192 in all. No vertex is shared, so spoiling one position
    // can hurt only one face: face f owns the floats from 9f to 9f + 8.
    const std::uint32_t faces = 64, vertices = 3 * faces;
    std::vector<float> positions, normals;
    std::vector<std::uint32_t> indices, normalIndices;
    for (std::uint32_t i = 0; i < 3 * vertices; ++i) positions.push_back(spread(random));
    for (std::uint32_t i = 0; i < 3 * faces; ++i) indices.push_back(i);  // each face its own vertices
    for (std::uint32_t i = 0; i < 3 * vertices; ++i) normals.push_back(spread(random));
    // 7 and 192 have no common factor, so i * 7 modulo 192 meets every normal once. Spoiling one
    // normal therefore hits a single corner: corner 1 of face 44 is i = 133 and takes normal 163.
    for (std::uint32_t i = 0; i < 3 * faces; ++i) normalIndices.push_back((i * 7) % vertices);

    struct Case {
        const char* name;
        bool table;
        std::function<void(std::vector<float>&, std::vector<std::uint32_t>&, std::vector<float>&,
                           std::vector<std::uint32_t>&)>
            spoil;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Corners of face 13 so large that its own normal overflows: fine while its corners take
    // vertex normals, a fault once one of them is too short to use.
    auto overflow = [](std::vector<float>& p, std::vector<std::uint32_t>&, std::vector<float>&,
                       std::vector<std::uint32_t>&) {
        // The edges are 1e30 long, so z of the cross product would be 1e60, far beyond the float
        // maximum of about 3.4e38.
        const float corners[9] = {0, 0, 0, 1e30f, 0, 0, 0, 1e30f, 0};  // a normal of (0, 0, inf)
        std::copy(corners, corners + 9, p.begin() + 9 * 13);
    };
    const Case cases[] = {
        {"clean", false, [](auto&, auto&, auto&, auto&) {}},
        {"a NaN corner in face 37", false, [&](auto& p, auto&, auto&, auto&) { p[9 * 37 + 4] = nan; }},
        {"a vertex index past the end in face 50", false, [&](auto&, auto& f, auto&, auto&) { f[3 * 50 + 2] = vertices; }},
        {"the last face", false, [&](auto& p, auto&, auto&, auto&) { p[9 * 63] = nan; }},
        {"an overflowing face", false, overflow},
        {"table: clean", true, [](auto&, auto&, auto&, auto&) {}},
        {"table: a normal index past the end in face 21", true,
         [&](auto&, auto&, auto&, auto& k) { k[3 * 21 + 2] = vertices; }},
        {"table: a NaN normal in face 44", true,
         [&](auto&, auto&, auto& n, auto& k) { n[3 * k[3 * 44 + 1]] = nan; }},
        {"table: an overflowing face whose corners all take vertex normals", true, overflow},
        {"table: an overflowing face with one corner too short", true,
         [&](auto& p, auto& f, auto& n, auto& k) {
             overflow(p, f, n, k);
             // All three components must shrink, or the normal would keep a usable length. The
             // corner then falls back on the face's own normal, which has overflowed.
             for (int c = 0; c < 3; ++c) n[3 * k[3 * 13 + 1] + c] = 1e-14f;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case spoils its own copies, so no damage carries over into the next.
        auto p = positions, n = normals;
        auto f = indices, k = normalIndices;
        c.spoil(p, f, n, k);
        const float* table = c.table ? n.data() : nullptr;
        const std::uint32_t* tableIndices = c.table ? k.data() : nullptr;
        // Face by face (ranges of one face), the answer the whole range must give.
        std::vector<std::uint32_t> expected(3 * faces, 0xDEADBEEF);
        int expectedStatus = 0;
        // Stops at the first face that fails, since the whole range must report that face's status
        // and go no further.
        for (std::uint32_t a = 0; a < faces && expectedStatus == 0; ++a) {
            // Face numbers are absolute and the output pointer is that of the whole buffer, so
            // face a writes to words 3a to 3a + 2.
            expectedStatus = scene_ingest::packFaceNormals(p.data(), vertices, f.data(), a, a + 1, table, vertices,
                                                           tableIndices, expected.data());
            // Puts the filler back from the failing face on, in case the call wrote part of it.
            // With a fault in face 37, words 0 to 110 stay and 111 onwards are filler.
            if (expectedStatus != 0) std::fill(expected.begin() + 3 * a, expected.end(), 0xDEADBEEF);
        }
        // The same filler as in the expected words, so that anything written at or after the fault
        // shows as a difference.
        std::vector<std::uint32_t> words(3 * faces, 0xDEADBEEF);
        EXPECT_EQ(scene_ingest::packFaceNormals(p.data(), vertices, f.data(), 0, faces, table, vertices, tableIndices,
                                                words.data()),
                  expectedStatus);
        EXPECT_EQ(words, expected);
    }
}

// Names such as rock_leaf and Tree_Grass_01 hold several words, so their expected colours depend
// on which rule is tried first; reordering the rules in keywordColour can break this.
TEST(IngestNormals, KeywordColoursTakeTheFirstMatch) {
    struct Case { const char* text; std::uint32_t colour; };
    for (const Case& c : {Case{"Old_Oak_Trunk", 0x192839}, Case{"rock_leaf", 0x53616B}, Case{"Tree_Grass_01", 0x204712},
                          Case{"AM210_x", 0x507834}, Case{"chair", 0x74818B}})
        EXPECT_EQ(scene_ingest::keywordColour(c.text), c.colour) << c.text;
}
