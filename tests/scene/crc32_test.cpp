/*
 * Compares the CRC-32 routines with zlib, then checks the helpers that read large scene files in
 * parallel or in pieces. Random buffers from fixed seeds go through both implementations at
 * lengths and offsets around the block sizes, and the results must be equal. The remaining tests
 * look at the edges of the work split: the last job, the last face and the last byte of a file.
 */
#include "platform/os/crc32.h"
#include "scene/parallel_scene_read.h"
#include "scene/scene_read_context.h"
#include "scene_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>
#include <zlib.h>

namespace {

// Whole 8-byte values are written, so the buffer has 8 spare bytes until the final resize. With n
// = 13 the writes start at 0 and 8 and end at 16, past n but inside the 21 bytes allocated.
std::vector<unsigned char> randomBytes(std::size_t n, unsigned seed) {
    std::vector<unsigned char> v(n + 8);
    std::mt19937_64 rng(seed);
    for (std::size_t i = 0; i < n; i += 8) {
        const std::uint64_t r = rng();
        std::memcpy(&v[i], &r, 8);
    }
    v.resize(n);
    return v;
}

std::uint32_t zlibCrc(const unsigned char* p, std::size_t n) {
    uLong c = crc32(0L, Z_NULL, 0);
    while (n > 0) {
        // zlib takes the length as a uInt, which may be narrower than size_t, so long buffers go
        // in pieces of at most 2^30 bytes. With n = 0 the loop is skipped and the start value 0 is
        // returned.
        uInt piece = n > (1u << 30) ? (1u << 30) : static_cast<uInt>(n);
        c = crc32(c, p, piece);
        p += piece;
        n -= piece;
    }
    return static_cast<std::uint32_t>(c);
}

}  // namespace

TEST(Crc32, MatchesZlibForEveryLengthAndAlignment) {
    // The 64 extra bytes leave room for the largest length at the largest offset, 4096 + 7.
    const auto data = randomBytes(4096 + 64, 1);
    // Lengths around the 16-byte folding steps and the 64-byte minimum, at odd offsets.
    for (std::size_t offset : {0u, 1u, 3u, 7u})
        for (std::size_t n : {0u, 1u, 7u, 8u, 15u, 16u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 200u, 1000u, 4096u}) {
            SCOPED_TRACE(::testing::Message() << "offset=" << offset << " n=" << n);
            const std::uint32_t expected = zlibCrc(data.data() + offset, n);
            EXPECT_EQ(crc32_ieee::update(0, data.data() + offset, n), expected);
            // The slicing version is tested by itself as well, so it is covered even where update
            // takes another path.
            EXPECT_EQ(crc32_ieee::updateSlicing8(0, data.data() + offset, n), expected);
        }
    // Continuing a running value gives the value of the concatenation.
    EXPECT_EQ(crc32_ieee::update(crc32_ieee::update(0, data.data(), 1000), data.data() + 1000, 3000), zlibCrc(data.data(), 4000));
}

TEST(Crc32, WideFoldingMatchesZlibAroundItsBlocks) {
    // 256-byte blocks of four 512-bit registers where the processor has them; the same values either way.
    const auto data = randomBytes(70000, 5);
    for (std::size_t offset : {0u, 5u})
        for (std::size_t n : {255u, 256u, 257u, 271u, 272u, 511u, 512u, 513u, 767u, 768u, 784u, 65536u + 19u}) {
            SCOPED_TRACE(::testing::Message() << "offset=" << offset << " n=" << n);
            // A start value other than 0 shows that the running CRC is carried into the first
            // block and not just added for a fresh buffer.
            EXPECT_EQ(crc32_ieee::update(0x12345678u, data.data() + offset, n),
                      static_cast<std::uint32_t>(crc32(0x12345678u, data.data() + offset, static_cast<uInt>(n))));
        }
}

TEST(Crc32, CombineMatchesZlib) {
    const auto data = randomBytes(10000, 2);
    // The end splits leave one side empty: at 0 the first CRC is 0 and the result is b, at 10000
    // the second is 0 and the result is a.
    for (std::size_t split : {0u, 1u, 8u, 4999u, 10000u}) {
        const std::uint32_t a = zlibCrc(data.data(), split), b = zlibCrc(data.data() + split, data.size() - split);
        const auto length = static_cast<z_off_t>(data.size() - split);
        EXPECT_EQ(crc32_ieee::combine(a, b, data.size() - split), static_cast<std::uint32_t>(crc32_combine(a, b, length)));
        EXPECT_EQ(crc32_ieee::combine(a, b, data.size() - split), zlibCrc(data.data(), data.size()));
    }
}

TEST(Crc32, ZerosAppendedInOneStepAreTheZerosRead) {
    const std::vector<unsigned char> zeros(70000, 0);
    // A start of 0 is no trivial case: CRC-32 inverts its register on entry and exit, so even zero
    // bytes change it. With n = 0 the start value must come back unchanged.
    for (const std::uint32_t start : {0u, 0x12345678u, 0xFFFFFFFFu})
        for (const std::size_t n : {0u, 1u, 3u, 64u, 4096u, 65537u, 70000u})
            EXPECT_EQ(crc32_ieee::appendZeros(start, n), static_cast<std::uint32_t>(crc32(start, zeros.data(), static_cast<uInt>(n))))
                << start << " " << n;
}

TEST(Crc32, ParallelSlicesGiveTheWholeBufferCrc) {
    // The two lengths lie on either side of 64 MiB, and the extra 13 bytes leave a tail that does
    // not divide evenly.
    const auto data = randomBytes((64u << 20) + 13, 3);
    const std::uint32_t whole = zlibCrc(data.data(), data.size());
    EXPECT_EQ(parallelCrc32(data.data(), data.size()), whole);
    EXPECT_EQ(parallelCrc32(data.data(), (64u << 20) - 1), zlibCrc(data.data(), (64u << 20) - 1));
    scene_test::ScopedSwitch off("HALCYTE_PARALLEL_CRC", "0");
    EXPECT_EQ(parallelCrc32(data.data(), data.size()), whole);
}

TEST(ParallelSceneRead, JobsSplitAtTheirSizeLimits) {
    // 2,796,203 vertices = 33,554,436 bytes of positions: two position jobs.
    auto jobs = buildGeometryJobs({{2796203, 1}}, 645277);
    std::vector<std::uint64_t> positionBytes, instanceBytes;
    for (const GeometryJob& j : jobs) {
        if (j.kind == 0) positionBytes.push_back(j.bytes);
        if (j.kind == 3) instanceBytes.push_back(j.bytes);
    }
    // A job holds whole vertices up to 32 MiB = 33554432 bytes: 2796202 x 12 = 33554424 fits, and
    // the last vertex becomes a job of 12 bytes.
    EXPECT_EQ(positionBytes, (std::vector<std::uint64_t>{33554424, 12}));
    EXPECT_EQ(instanceBytes, (std::vector<std::uint64_t>{33554404}));
    // One instance more than before: 645277 x 52 = 33554404 fits in 32 MiB, 52 bytes more do not.
    // The fifth job therefore holds a single instance.
    jobs = buildGeometryJobs({{3, 1}}, 645278);
    ASSERT_EQ(jobs.size(), 5u);
    EXPECT_EQ(jobs[4].bytes, 52u);
    EXPECT_EQ(jobs[4].firstInstance, 645277u);
    // 36 is three vertices of 12 bytes, the second 16 is one face of four words, and the product
    // is the instances of the job before.
    EXPECT_EQ(jobs[4].offset, 16u + 8 + 36 + 16 + 52ull * 645277);
}

TEST(ParallelSceneRead, FaceScanFindsAFailureInTheLastBlock) {
    for (std::uint64_t faces : {1048575ull, 3000000ull}) {
        std::vector<std::uint8_t> bad(faces, 0);
        EXPECT_FALSE(parallelFaceScan(faces, [&](std::uint64_t f) { return bad[f] != 0; }));
        // Only the last face is bad, so a scan that drops an incomplete final block would miss it.
        bad[faces - 1] = 1;
        EXPECT_TRUE(parallelFaceScan(faces, [&](std::uint64_t f) { return bad[f] != 0; }));
    }
}

TEST(ParallelSceneRead, LargeArraysReadInPiecesAndShortFilesFail) {
    const std::filesystem::path folder = test_support::freshFolder("array-read");
    const auto data = randomBytes((65u << 20) + 100, 4);
    const auto path = folder / "normals.bin";
    scene_writer::writeFile(path, std::string(data.begin(), data.end()));
    // The scope supplies the words "the shading normals" to the error text checked at the end, so
    // it must live as long as the reads.
    SceneReadScope scope(path, "the shading normals");
    std::ifstream in = openSceneFile(path);
    std::uint32_t first;
    readSceneWords(in, &first, 1);
    // One 4-byte word is read first, so 65 MiB + 96 bytes ends exactly at the end of the file. The
    // CRC covers the array without that word.
    std::vector<unsigned char> out((65u << 20) + 96);
    std::uint32_t crc = 0;
    readSceneArray(in, path, out.data(), out.size(), &crc);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 4));
    EXPECT_EQ(crc, zlibCrc(data.data() + 4, out.size()));
    EXPECT_TRUE(atSceneFileEnd(in));
    std::ifstream again = openSceneFile(path);
    readSceneWords(again, &first, 1);
    // One byte more than the file has left, which must throw and not return a partly filled array.
    out.push_back(0);
    try {
        readSceneArray(again, path, out.data(), out.size());
        ADD_FAILURE() << "read past the end";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Incomplete scene file: " + path.string() + " (the file ends while reading the shading normals)", 0), 0u);
    }
}
