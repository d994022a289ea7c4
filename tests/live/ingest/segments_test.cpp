#include "feed.h"
#include "live/ingest/block_pool.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using ingest_test::SegmentWriter;

namespace {

std::string readError(SegmentWriter& w, std::uint64_t offset, std::uint64_t size = 0) {
    scene_stream::SegmentFile segment;
    if (!scene_stream::openSegmentFile(segment, w.path.string())) return "open: " + segment.error;
    scene_stream::EntryView view;
    return scene_stream::readEntry(segment, offset, size, view, nullptr) ? "" : segment.error;
}

}  // namespace

TEST(IngestSegments, HeadersAndEntriesAreCheckedBeforeAnythingIsRead) {
    const std::filesystem::path folder = test_support::freshFolder("ingest-segments");
    SegmentWriter w(folder / "a.hmsh");
    const std::uint64_t good = w.append(ingest_test::boxArrays());
    EXPECT_EQ(readError(w, good), "");
    EXPECT_EQ(readError(w, good, w.lastSize), "");
    EXPECT_EQ(readError(w, good, w.lastSize + 64), "the entry runs behind the end of the segment");
    EXPECT_EQ(readError(w, good, 128), "the entry is not the size the record names");
    for (std::uint64_t bad : {0, 32, 96}) EXPECT_EQ(readError(w, bad), "bad entry offset");
    EXPECT_EQ(readError(w, w.end), "the entry runs behind the end of the segment");

    struct Case {
        const char* name;
        std::vector<SegmentWriter::Array> arrays;
        const char* error;
    };
    const std::vector<float> ten(10, 1.0f);
    const std::vector<std::uint8_t> hundred(100, 0);
    const std::vector<float> three(3, 0.0f);
    const std::vector<std::uint32_t> idx(3, 0);
    const Case cases[] = {
        {"no arrays", {}, "an entry without arrays"},
        {"kinds 2 then 1", {SegmentWriter::array(2, 2, idx), SegmentWriter::array(1, 1, three)}, "array kinds out of order"},
        {"kind 1 of integers", {SegmentWriter::array(1, 2, idx)}, "unexpected array type"},
        {"kind 6 alone", {SegmentWriter::array(1, 1, three), SegmentWriter::array(6, 1, three, 1),
                          SegmentWriter::array(18, 5, std::vector<std::uint8_t>(52, 0))}, "unexpected map channel arrays"},
        {"kind 18 of 100 bytes", {SegmentWriter::array(18, 5, hundred)}, "array is not made of whole records"},
        {"kind 1 of 10 floats", {SegmentWriter::array(1, 1, ten)}, "bad array in the entry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readError(w, w.append(c.arrays)), c.error);
    }

    // A file of 63 bytes, a version 2 header, a FIFO: nothing is opened, nothing blocks.
    std::filesystem::resize_file(folder / "a.hmsh", 63);
    scene_stream::SegmentFile segment;
    EXPECT_EQ(readError(w, 64), "open: the file has no HMSH version 1 header");
    SegmentWriter v2(folder / "v2.hmsh");
    {
        std::fstream f(v2.path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(8);
        f.put(2);
    }
    EXPECT_EQ(readError(v2, 64), "open: the file has no HMSH version 1 header");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(scene_stream::openSegmentFile(segment, (folder / "fifo").string()));
    EXPECT_EQ(segment.error, "the segment is not a regular file");
    EXPECT_FALSE(scene_stream::openSegmentFile(segment, (folder / "missing").string()));
    EXPECT_EQ(segment.error, "the segment cannot be opened (error 2)");
}

TEST(IngestSegments, EntriesTheProducerAppendsOrTruncatesLater) {
    const std::filesystem::path folder = test_support::freshFolder("ingest-growing");
    SegmentWriter w(folder / "g.hmsh");
    scene_stream::SegmentFile segment;
    ASSERT_TRUE(scene_stream::openSegmentFile(segment, w.path.string()));
    scene_stream::EntryView view;
    // Still being written: not there yet; once appended, found at the file's new size.
    EXPECT_FALSE(scene_stream::readEntry(segment, 64, 0, view, nullptr));
    EXPECT_EQ(segment.error, "the entry runs behind the end of the segment");
    const std::uint64_t offset = w.append(ingest_test::boxArrays());
    EXPECT_TRUE(scene_stream::readEntry(segment, offset, 0, view, nullptr));
    // The producer truncates the file under us: the read comes up short, no signal.
    std::filesystem::resize_file(w.path, 100);
    EXPECT_FALSE(scene_stream::readEntry(segment, offset, 0, view, nullptr));
    EXPECT_EQ(segment.error, "the entry runs behind the end of the segment");
    EXPECT_TRUE(view.empty());
    std::filesystem::resize_file(w.path, 40);
    segment.size = 0;
    EXPECT_FALSE(scene_stream::readEntry(segment, offset, 0, view, nullptr));
    EXPECT_EQ(segment.error, "the segment is truncated");
}

// Entries of several megabytes are read by a few threads in chunks: the bytes come back
// whole, arrays named as targets land there, and a file cut short in a later chunk gives the
// answer of a read from front to back.
TEST(IngestSegments, LargeEntriesAreReadWholeIntoTheirTargetsOrNotAtAll) {
    const std::filesystem::path folder = test_support::freshFolder("ingest-large");
    SegmentWriter w(folder / "l.hmsh");
    std::vector<float> big(3 * 500000);  // 6 MB of positions
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<float>(i) * 0.5f;
    const std::vector<std::uint32_t> faces = {0, 1, 2, 2, 1, 3};
    const std::uint64_t offset = w.append({SegmentWriter::array(1, 1, big), SegmentWriter::array(2, 2, faces)});
    scene_stream::SegmentFile segment;
    ASSERT_TRUE(scene_stream::openSegmentFile(segment, w.path.string()));

    scene_stream::EntryView view;
    ASSERT_TRUE(scene_stream::readEntry(segment, offset, 0, view, nullptr));
    ASSERT_EQ(view.find(1)->bytes, big.size() * 4);
    EXPECT_EQ(std::memcmp(view.find(1)->data, big.data(), big.size() * 4), 0);
    EXPECT_EQ(std::memcmp(view.find(2)->data, faces.data(), faces.size() * 4), 0);

    scene_stream::EntryLayout layout;
    ASSERT_TRUE(scene_stream::readEntryLayout(segment, offset, 0, layout, nullptr));
    std::vector<float> target(big.size(), -1.0f);
    std::vector<std::uint32_t> wrongSize(5);
    const std::vector<scene_stream::ArrayTarget> targets = {
        {1, reinterpret_cast<unsigned char*>(target.data()), big.size() * 4},
        {2, reinterpret_cast<unsigned char*>(wrongSize.data()), wrongSize.size() * 4}};
    ASSERT_TRUE(scene_stream::readEntryData(segment, layout, targets, view));
    EXPECT_EQ(target, big);
    EXPECT_EQ(view.find(1)->data, reinterpret_cast<unsigned char*>(target.data()));
    // A target of another size is not used: that array stays in the view's own memory.
    EXPECT_EQ(view.find(2)->data, view.data + view.find(2)->offset);
    EXPECT_EQ(std::memcmp(view.find(2)->data, faces.data(), faces.size() * 4), 0);

    // Cut inside the fourth megabyte after the table was read: the data read comes up short.
    std::filesystem::resize_file(w.path, offset + 3500000);
    EXPECT_FALSE(scene_stream::readEntryData(segment, layout, targets, view));
    EXPECT_EQ(segment.error, "the entry runs behind the end of the segment");
    EXPECT_TRUE(view.empty());
}

// An ended store leaves its sections to the next one: blocks below what it handed out are
// marked as holding old bytes, blocks past it are fresh zeros. The pool keeps a bounded amount.
TEST(IngestSegments, EndedStoresLeaveTheirSectionsToTheNext) {
    const std::uint64_t section = 3 << 20;  // a size no other test uses
    scene_blocks::BuiltMesh first;
    {
        scene_blocks::Store store(section);
        first = store.allocate(1000, 1000);
        EXPECT_FALSE(first.recycled);
        std::memset(first.block, 0xFF, scene_blocks::blockSize(1000, 1000));
    }
    scene_blocks::Store store(section);
    const auto again = store.allocate(10, 10);
    EXPECT_EQ(again.block, first.block);
    EXPECT_TRUE(again.recycled);
    store.allocate(1000, 1000 - 2);
    const auto past = store.allocate(10, 10);
    EXPECT_FALSE(past.recycled);
    EXPECT_EQ(std::count(past.block, past.block + scene_blocks::blockSize(10, 10), 0), scene_blocks::blockSize(10, 10));
    {
        std::vector<std::unique_ptr<scene_blocks::Store>> stores;
        for (int i = 0; i < 3; ++i) {
            stores.push_back(std::make_unique<scene_blocks::Store>());
            stores.back()->allocate(1, 1);
        }
    }
    EXPECT_LE(scene_blocks::pooledSectionBytes(), scene_blocks::kSectionPoolBytes);
}

TEST(IngestSegments, BlockStoreGrowsBySections) {
    scene_blocks::Store store(1 << 20);
    EXPECT_EQ(scene_blocks::blockSize(1, 1), 320u);
    const auto a = store.allocate(1, 1);
    const auto b = store.allocate(1, 1);
    EXPECT_EQ(b.block - a.block, 320);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.block) % 64, 0u);
    // A block larger than a section gets one of its own, and the next starts another.
    const auto big = store.allocate(100000, 0);
    EXPECT_EQ(store.sectionCount(), 2u);
    EXPECT_EQ(store.reservedBytes(), (1u << 20) + scene_blocks::blockSize(100000, 0));
    store.allocate(1, 1);
    EXPECT_EQ(store.sectionCount(), 3u);
    EXPECT_NE(big.block, nullptr);
    // The block handed out last goes back to the store's front and comes back cleared.
    const auto last = store.allocate(2, 2);
    std::memset(last.block, 0xFF, scene_blocks::blockSize(2, 2));
    const std::uint64_t used = store.usedBytes();
    store.giveBack(last);
    EXPECT_EQ(store.usedBytes(), used - scene_blocks::blockSize(2, 2));
    const auto again = store.allocate(2, 2);
    EXPECT_EQ(again.block, last.block);
    EXPECT_EQ(std::count(again.block, again.block + scene_blocks::blockSize(2, 2), 0), scene_blocks::blockSize(2, 2));
    EXPECT_THROW(
        {
            try {
                store.allocate(50000000, 100000000);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "a model larger than 4 GiB of blocks");
                throw;
            }
        },
        std::runtime_error);
}

// A block given back anywhere but at the front serves the next allocations that fit in it
// (marked as holding old bytes) before the store hands out bytes no block has had.
TEST(IngestSegments, GivenBackBlocksServeLaterAllocationsBeforeFreshBytes) {
    scene_blocks::Store store(1 << 20);
    const std::uint64_t small = scene_blocks::blockSize(10, 10), large = scene_blocks::blockSize(100, 100);
    store.allocate(10, 10);
    const auto middle = store.allocate(100, 100);
    const auto front = store.allocate(10, 10);
    std::memset(middle.block, 0xFF, large);
    const std::uint64_t used = store.usedBytes();
    store.giveBack(middle);
    EXPECT_EQ(store.usedBytes(), used - large);
    const auto same = store.allocate(100, 100);
    EXPECT_EQ(same.block, middle.block);
    EXPECT_TRUE(same.recycled);
    EXPECT_EQ(store.usedBytes(), used);
    // Smaller blocks share a freed one; one too large for what is left takes fresh bytes.
    store.giveBack(same);
    const auto a = store.allocate(10, 10);
    const auto b = store.allocate(10, 10);
    EXPECT_EQ(a.block, middle.block);
    EXPECT_EQ(b.block, middle.block + small);
    EXPECT_TRUE(b.recycled);
    const auto fresh = store.allocate(100, 100);
    EXPECT_EQ(fresh.block, front.block + small);
    EXPECT_FALSE(fresh.recycled);
    EXPECT_EQ(store.usedBytes(), used + 2 * small);
    EXPECT_EQ(store.sectionCount(), 1u);
}

// Every array read to its target: the view keeps no data area of its own, yet the bytes between
// and after the arrays are still read, so an entry cut inside its last padding is refused.
TEST(IngestSegments, AnEntryReadWhollyIntoTargetsStillSeesACutInItsPadding) {
    const std::filesystem::path folder = test_support::freshFolder("ingest-targets");
    SegmentWriter w(folder / "t.hmsh");
    const std::vector<float> p = {0, 0, 0, 1, 0, 0, 0, 1, 0};  // 36 bytes, padded to 64
    const std::vector<std::uint32_t> f = {0, 1, 2};             // 12 bytes, padded to 64
    const std::uint64_t offset = w.append({SegmentWriter::array(1, 1, p), SegmentWriter::array(2, 2, f)});
    scene_stream::SegmentFile segment;
    ASSERT_TRUE(scene_stream::openSegmentFile(segment, w.path.string()));
    scene_stream::EntryLayout layout;
    ASSERT_TRUE(scene_stream::readEntryLayout(segment, offset, 0, layout, nullptr));
    std::vector<float> positions(9);
    std::vector<std::uint32_t> faces(3);
    const std::vector<scene_stream::ArrayTarget> targets = {
        {1, reinterpret_cast<unsigned char*>(positions.data()), 36}, {2, reinterpret_cast<unsigned char*>(faces.data()), 12}};
    scene_stream::EntryView view;
    ASSERT_TRUE(scene_stream::readEntryData(segment, layout, targets, view));
    EXPECT_FALSE(view.empty());
    EXPECT_EQ(view.data, nullptr);
    EXPECT_EQ(positions, p);
    EXPECT_EQ(faces, f);
    EXPECT_EQ(view.find(2)->data, reinterpret_cast<unsigned char*>(faces.data()));
    std::filesystem::resize_file(w.path, w.end - 10);
    EXPECT_FALSE(scene_stream::readEntryData(segment, layout, targets, view));
    EXPECT_EQ(segment.error, "the entry runs behind the end of the segment");
    EXPECT_TRUE(view.empty());
}
