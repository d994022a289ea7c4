// Fetching Forest render items through the test host: stride detection, the copied fields and
// flags, the placement transforms, the prepared set's life, and items that cannot be read.

#include "forest_api.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace forest_test {
namespace {

// Read as a pointer, eight of these bytes are neither null nor the address of a scene object, so a
// misplaced read does not pass for a listed source.
constexpr uint64_t kMarker = 0x4d4d4d4d4d4d4d4dull;  // fills every byte no item field covers

// Render items laid out at one stride in memory sized for the widest stride, so a wrong
// candidate stride reads item fields or marks, never past the end.
class Items {
public:
    // Thirty-two words are 256 bytes per item whatever the stride, plus 64 spare bytes: two items
    // take 72 words, or 576 bytes. The uint64_t storage also keeps the pointer fields aligned.
    Items(int32_t count, int32_t stride) : stride_(stride), words_(static_cast<std::size_t>(count) * 32 + 8, kMarker) {}

    unsigned char* data() { return reinterpret_cast<unsigned char*>(words_.data()); }
    unsigned char* item(int32_t j) { return data() + static_cast<std::size_t>(j) * stride_; }

    template <typename T>
    void put(int32_t j, std::size_t offset, T value) {
        // T decides how many bytes are written, four for an int or a float and eight for a
        // pointer, so callers name the type where a null pointer may be passed.
        std::memcpy(item(j) + offset, &value, sizeof value);
    }

    // Every field the bridge reads at this stride, from the item's index: a transform with no
    // zero element, the source and animatable, and the copied numbers.
    void fill(int32_t j, const void* source, const void* animatable, int32_t fieldsForStride) {
        for (int k = 0; k < 12; ++k) put(j, 4 * k, transform(j)[k]);
        put(j, 56, source);
        put(j, 64, animatable);
        put(j, 72, 7000 + j);
        for (int k = 0; k < 4; ++k) put(j, 76 + 4 * k, j + 0.25f * (k + 1));
        // At stride 96, byte 96 is already the first byte of item j + 1, so these fields may be
        // written only in the wider layouts.
        if (fieldsForStride >= 144) {
            put(j, 96, 9600 + j);
            for (int k = 0; k < 3; ++k) put(j, 100 + 4 * k, 100.5f + j + k);
            // Even items get a pointer here and odd ones null, which is what the tests expect to
            // see as flag 2.
            put<const void*>(j, 120, j % 2 == 0 ? this : nullptr);
            for (int k = 0; k < 3; ++k) put(j, 128 + 4 * k, -128.5f - j - k);
        }
        // At stride 144 this offset would be the start of the next item's transform.
        if (fieldsForStride == 256) put(j, 144, 14400 + j);
    }

    // Depends on the index alone, so a test can work out what it expects without reading the
    // buffer. Item 2 starts with 2.0 and has 102 as its first translation value.
    static std::vector<float> transform(int32_t j) {
        return {1.0f + 0.5f * j, 0.25f, -0.5f, 0.75f, 2.0f, 0.125f, -0.25f, 0.5f, 3.0f, 100.0f + j, -50.0f, 25.5f};
    }

private:
    int32_t stride_;
    std::vector<uint64_t> words_;
};

// item * node in double precision.
std::vector<double> reference(const std::vector<float>& item, const host_matrix3& node) {
    std::vector<double> out(12);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 3; ++k) sum += double(item[3 * r + k]) * node.rows[k][c];
            // Items are row vectors multiplied from the left, and only the last row is a point
            // that takes the node's translation. For item 0 under the default node transform, its
            // first value is 100 * 2 + 10 = 210.
            out[3 * r + c] = r == 3 ? sum + node.rows[3][c] : sum;
        }
    }
    return out;
}

void expectWorld(const FetchOutput& out, int32_t j, const std::vector<float>& item, const host_matrix3& node) {
    std::vector<double> want = reference(item, node);
    for (int i = 0; i < 12; ++i) {
        float got = out.worldF32[12 * j + i];
        // The tolerance grows with the value, about 8.4e-5 at 210, and the added 1.0 keeps it
        // above zero when the expected value is 0.
        EXPECT_NEAR(got, want[i], 4e-7 * (std::fabs(want[i]) + 1.0)) << "item " << j << " value " << i;
        // The double must be exactly the widened float, so this helper suits only fetches made
        // without useG6.
        EXPECT_EQ(out.worldF64[12 * j + i], double(got));
        EXPECT_EQ(out.localF32[12 * j + i], item[i]);
    }
}

class ForestFetch : public ForestScene {
protected:
    // Only the address of the item memory is stored, so `items` must outlive the fetch that
    // follows. The checks are EXPECT because gtest's ASSERT macros need a function returning void;
    // a count left at -1 means the export wrote none.
    int32_t prepare(Items& items, int32_t count) {
        forest.items = items.data();
        forest.count = count;
        int32_t prepared = -1;
        EXPECT_EQ(api().prepare(kForestNode, &prepared), 0);
        return prepared;
    }
};

TEST_F(ForestFetch, EachStrideIsRecoveredAndEveryFieldCopied) {
    for (int32_t stride : {256, 144, 96}) {
        SCOPED_TRACE(stride);
        // Starts each stride with new counters; without it releaseCalls would already be 1 when
        // the second stride begins.
        SetUp();
        constexpr int32_t kCount = 6;
        Items items(kCount, stride);
        // Item 3 points at the animatable that has no handle, while items 0, 2 and 5 have none at
        // all. The two cases must give different results.
        const void* animatable[kCount] = {nullptr, &animatables[0], nullptr, &animatables[2], &animatables[1], nullptr};
        for (int32_t j = 0; j < kCount; ++j) items.fill(j, j == 2 ? nullptr : &sources[j % 3], animatable[j], stride);
        ASSERT_EQ(prepare(items, kCount), kCount);

        FetchOutput out(kCount);
        ASSERT_EQ(fetch(out), kCount);
        LastError error = lastError();
        EXPECT_EQ(error.stage, 3);
        // The stride is not passed in anywhere: the bridge has to find it from the item memory,
        // and the last-error record is where the test can see its choice.
        EXPECT_EQ(error.stride, stride);
        EXPECT_EQ(error.detail, 0);
        EXPECT_EQ(forest.releaseCalls, 1);
        EXPECT_EQ(max_test_host::transformTime(), 4800);

        // Zero means the item has no animatable, all bits set that it has one missing from the
        // list.
        const uint64_t wantAnim[kCount] = {0, 1000, 0, ~0ull, 1001, 0};
        for (int32_t j = 0; j < kCount; ++j) {
            SCOPED_TRACE(j);
            expectWorld(out, j, Items::transform(j), forestNode.nodeTransform);
            EXPECT_EQ(out.source[j], j == 2 ? 0u : uint32_t(j % 3 + 1));
            EXPECT_EQ(out.anim[j], wantAnim[j]);
            EXPECT_EQ(out.number[j], 7000 + j);
            for (int k = 0; k < 4; ++k) EXPECT_EQ(out.vec4[4 * j + k], j + 0.25f * (k + 1));
            // The 256-byte layout also carries the fields of the 144-byte one. At stride 96 they
            // do not exist and must come back as zero, not as marks.
            bool wide = stride >= 144;
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(out.vec6[6 * j + k], wide ? 100.5f + j + k : 0.0f);
                EXPECT_EQ(out.vec6[6 * j + 3 + k], wide ? -128.5f - j - k : 0.0f);
            }
            EXPECT_EQ(out.extra144[j], wide ? 9600 + j : 0);
            EXPECT_EQ(out.extra256[j], stride == 256 ? 14400 + j : 0);
            // Flag 1 is a null source, 2 a pointer at byte 120, 8 an unlisted animatable. At
            // stride 256, item 2 gives 1 | 2 = 3 and item 3 gives 8; at stride 96, item 2 gives
            // just 1.
            int32_t flags = (j == 2 ? 1 : 0) | (wide && j % 2 == 0 ? 2 : 0) | (j == 3 ? 8 : 0);
            EXPECT_EQ(out.flags[j], flags);
        }
    }
}

TEST_F(ForestFetch, ASingleItemIsReadAtStride96) {
    Items items(1, 256);
    // All the 256-byte fields are present, yet with no second item to compare strides by, the
    // bridge reads 96 and leaves them out. Flag 2 therefore stays clear although byte 120 holds a
    // pointer.
    items.fill(0, &sources[1], nullptr, 256);
    ASSERT_EQ(prepare(items, 1), 1);
    FetchOutput out(1);
    ASSERT_EQ(fetch(out), 1);
    EXPECT_EQ(lastError().stride, 96);
    EXPECT_EQ(out.source[0], 2u);
    EXPECT_EQ(out.extra144[0], 0);
    EXPECT_EQ(out.extra256[0], 0);
    EXPECT_EQ(out.flags[0], 0);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(out.vec6[k], 0.0f);
}

TEST_F(ForestFetch, TiedStridesFailUnlessAThirdScoresHigher) {
    // Two items: the source slots of item 1 at each candidate stride (bytes 312, 200, 152).
    struct Case {
        bool at256, at144, at96;
        int32_t result, stride;
    };
    // In the first case strides 256 and 144 both find a listed source for item 1, and the tie ends
    // in -14 with no stride. In the second those two are level at null, but 96 finds one and wins.
    for (Case c : {Case{true, true, false, -14, 0}, Case{false, false, true, 2, 96}}) {
        SCOPED_TRACE(c.result);
        SetUp();
        Items items(2, 256);
        // Clears the marks, so that a slot left unset below reads as null at all three strides.
        std::memset(items.data(), 0, 512);
        items.put<const void*>(0, 56, &sources[0]);
        items.put<const void*>(0, 312, c.at256 ? &sources[1] : nullptr);
        items.put<const void*>(0, 200, c.at144 ? &sources[1] : nullptr);
        items.put<const void*>(0, 152, c.at96 ? &sources[1] : nullptr);
        ASSERT_EQ(prepare(items, 2), 2);
        FetchOutput out(2);
        EXPECT_EQ(fetch(out), c.result);
        LastError error = lastError();
        EXPECT_EQ(error.stage, c.result < 0 ? 5 : 3);
        EXPECT_EQ(error.stride, c.stride);
        // The set is handed back whether the stride was found or not.
        EXPECT_EQ(forest.releaseCalls, 1);
    }
}

TEST_F(ForestFetch, UnlistedSourcesBeyondTheExaminedItemsAreFlagged) {
    constexpr int32_t kCount = 520;  // items 256 to 263 are not examined for the stride
    Items items(kCount, 144);
    for (int32_t j = 0; j < kCount; ++j) items.fill(j, &sources[0], nullptr, 144);
    // Being outside the examined range, the unlisted pointer cannot sway the choice of stride. It
    // must still be caught during conversion, with flag 4 and source 0, and leave its neighbour
    // 259 alone.
    items.put<const void*>(260, 56, &forestNode);  // a node of the scene, not listed
    ASSERT_EQ(prepare(items, kCount), kCount);
    FetchOutput out(kCount);
    ASSERT_EQ(fetch(out), kCount);
    EXPECT_EQ(lastError().stride, 144);
    EXPECT_EQ(out.flags[260] & 4, 4);
    EXPECT_EQ(out.source[260], 0u);
    EXPECT_EQ(out.flags[259] & 4, 0);
    EXPECT_EQ(out.source[259], 1u);
}

TEST_F(ForestFetch, TmModePicksThePlacementAndANaNIsFlagged) {
    // The NaN sits in the translation, so it reaches a single one of the twelve results, value 9;
    // that one must be enough to set flag 16.
    host_matrix3 withNaN = matrix({1, 0, 0, 0, 1, 0, 0, 0, 1, std::nanf(""), 0, 0});
    struct Case {
        int32_t mode;
        host_matrix3 max_test_host::Node::*transform;
        bool nan;
    };
    for (Case c : {Case{1, &max_test_host::Node::nodeTransform, false},
                   Case{2, &max_test_host::Node::warpedTransform, false},
                   Case{7, &max_test_host::Node::objectTransform, false},
                   Case{7, &max_test_host::Node::objectTransform, true}}) {
        SCOPED_TRACE(c.mode);
        SetUp();
        // Has to follow SetUp(), which writes all three transforms anew.
        if (c.nan) forestNode.*c.transform = withNaN;
        Items items(1, 96);
        items.fill(0, &sources[2], nullptr, 96);
        ASSERT_EQ(prepare(items, 1), 1);
        FetchOutput out(1);
        ASSERT_EQ(fetch(out, c.mode), 1);
        // A NaN compares unequal to everything, itself included, so the NaN case is judged by its
        // flag alone.
        if (!c.nan) expectWorld(out, 0, Items::transform(0), forestNode.*c.transform);
        EXPECT_EQ(out.flags[0], c.nan ? 16 : 0);
    }
}

TEST_F(ForestFetch, UseG6RoundsTheDoubleTransformOnly) {
    Items items(1, 96);
    items.fill(0, &sources[0], nullptr, 96);
    // These values need more than six significant digits, so that rounding changes them. The first
    // result is 1.2345678 as a float and 1.23457 after rounding.
    forestNode.nodeTransform = matrix({1.2345678f, 0.1f, 0, 0, 3.3333333f, 0, 0, 0, 7654321.5f, 0.123456789f, 1e-7f, -98765.4321f});
    ASSERT_EQ(prepare(items, 1), 1);
    FetchOutput out(1);
    ASSERT_EQ(fetch(out, 1, true), 1);
    for (int i = 0; i < 12; ++i) {
        char text[64];
        // %g keeps six significant digits; parsing the text back gives the exact double to expect.
        std::snprintf(text, sizeof text, "%g", double(out.worldF32[i]));
        EXPECT_EQ(out.worldF64[i], std::strtod(text, nullptr)) << text;
    }
    // Without this check the test could pass with useG6 ignored, if the values happened to survive
    // the rounding.
    EXPECT_NE(out.worldF64[0], double(out.worldF32[0]));
}

TEST_F(ForestFetch, ThePreparedSetLivesUntilOneFetch) {
    Items items(3, 96);
    for (int32_t j = 0; j < 3; ++j) items.fill(j, &sources[0], nullptr, 96);

    // A second prepare hands the first set back.
    ASSERT_EQ(prepare(items, 3), 3);
    ASSERT_EQ(prepare(items, 3), 3);
    EXPECT_EQ(forest.renderCalls, 2);
    EXPECT_EQ(forest.releaseCalls, 1);

    // One fetch ends it: a second fetch finds nothing prepared.
    FetchOutput out(3);
    ASSERT_EQ(fetch(out), 3);
    EXPECT_EQ(forest.releaseCalls, 2);
    EXPECT_EQ(fetch(out), -13);
    EXPECT_EQ(lastError().stage, 1);

    // The Forest node gone at fetch: the set is handed back once.
    ASSERT_EQ(prepare(items, 3), 3);
    // Removing the node after the prepare shows that fetch looks it up again. The set is used up
    // even though the fetch fails, hence -13 on the next one.
    max_test_host::removeNode(kForestNode);
    EXPECT_EQ(fetch(out), -10);
    EXPECT_EQ(forest.releaseCalls, 3);
    EXPECT_EQ(fetch(out), -13);
    EXPECT_EQ(forest.releaseCalls, 3);
}

TEST_F(ForestFetch, NoItemsGiveZeroAtStride96AndWriteNothing) {
    forest.items = nullptr;
    forest.count = 0;
    int32_t count = -1;
    ASSERT_EQ(api().prepare(kForestNode, &count), 0);
    EXPECT_EQ(count, 0);
    // One slot for zero items, so a stray write would hit a mark instead of running past the end.
    FetchOutput out(1);
    EXPECT_EQ(fetch(out), 0);
    EXPECT_EQ(lastError().stride, 96);
    EXPECT_EQ(lastError().stage, 3);
    EXPECT_EQ(out.flags[0], -7);
    EXPECT_EQ(out.worldF32[0], -7.0f);
    // With a null item pointer there is nothing to hand back, unlike the sets of the other tests.
    EXPECT_EQ(forest.releaseCalls, 0);
}

TEST_F(ForestFetch, TheBaseObjectAnswersWhenTheModifiedObjectDoesNot) {
    max_test_host::Object modified;  // answers nothing
    forestNode.object = &modified;
    int32_t count = -1;
    EXPECT_EQ(api().prepare(kForestNode, &count), -12);
    // Linking the base object is the only change that matters here: the same node now gives 0
    // instead of -12. The failed call did not ask for render items, so renderCalls ends at 1.
    modified.base = &forestObject;
    forest.items = nullptr;
    EXPECT_EQ(api().prepare(kForestNode, &count), 0);
    EXPECT_EQ(forest.renderCalls, 1);
    EXPECT_EQ(api().prepare(999, &count), -10);
}

TEST_F(ForestFetch, FailuresInsideACallComeBackAsMinus9) {
    Items items(2, 96);
    for (int32_t j = 0; j < 2; ++j) items.fill(j, &sources[0], nullptr, 96);

    // An exception out of Forest Pack's own code stops at the export; the set is forgotten.
    forest.throwFromItems = true;
    int32_t count = -1;
    EXPECT_EQ(api().prepare(kForestNode, &count), -9);
    // The count is overwritten even when the call fails, so a caller cannot mistake an old value
    // for a new one.
    EXPECT_EQ(count, 0);
    FetchOutput out(2);
    EXPECT_EQ(fetch(out), -13);

    // A required array missing is refused as the write into it would fault, at the first item.
    forest.throwFromItems = false;
    ASSERT_EQ(prepare(items, 2), 2);
    const uint32_t listed[] = {1};
    // The null arrays are both world transforms, the local transform and the flags. The null
    // animatable list is allowed for by its count of 0.
    EXPECT_EQ(api().fetch(kForestNode, 1, listed, 1, nullptr, 0, nullptr, nullptr, 0, nullptr, out.source.data(),
                          out.anim.data(), out.number.data(), out.vec4.data(), out.vec6.data(), out.extra256.data(),
                          out.extra144.data(), nullptr),
              -9);
    LastError error = lastError();
    EXPECT_EQ(error.stage, 2);
    EXPECT_EQ(error.item, 0);
    EXPECT_EQ(uint32_t(error.detail), 0xC0000005u);
    EXPECT_EQ(forest.releaseCalls, 0);
    EXPECT_EQ(fetch(out), -13);
}

// Four items of 96 bytes ending where an inaccessible page begins, 64 bytes into the fourth:
// its source pointer (bytes 56 to 63) can be read, the rest of it cannot.
class UnreadableItems : public ForestFetch {
protected:
    void SetUp() override {
        // The base SetUp() assigns a new `forest`, so it has to run before the item pointer and
        // count are set below.
        ForestFetch::SetUp();
        page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(mapped, MAP_FAILED);
        mapping = static_cast<unsigned char*>(mapped);
        std::memset(mapping, 0, 2 * page);
        // 3 * 96 + 64 is 352, so item 3 starts 288 bytes in and its byte 64 is the first on the
        // second page. As 352 is a multiple of 8, the pointer fields stay aligned.
        first = mapping + page - (3 * 96 + 64);
        Items layout(4, 96);
        for (int32_t j = 0; j < 4; ++j) layout.fill(j, &sources[j % 3], nullptr, 96);
        std::memcpy(first, layout.data(), 3 * 96 + 64);
        // Protection comes last because the memset above writes to both pages.
        ASSERT_EQ(mprotect(mapping + page, page, PROT_NONE), 0);
        forest.items = first;
        forest.count = 4;
    }
    void TearDown() override {
        // The release runs while the item memory is still mapped; unmapping first would leave a
        // prepared set pointing at nothing.
        ForestFetch::TearDown();
        munmap(mapping, 2 * page);
    }

    std::size_t page = 0;
    unsigned char* mapping = nullptr;
    unsigned char* first = nullptr;
};

TEST_F(UnreadableItems, FetchStopsAtTheUnreadableItemAfterConvertingThoseBefore) {
    int32_t count = 0;
    ASSERT_EQ(api().prepare(kForestNode, &count), 0);
    FetchOutput out(4);
    EXPECT_EQ(fetch(out), -9);
    LastError error = lastError();
    EXPECT_EQ(error.stage, 2);
    EXPECT_EQ(error.item, 3);
    EXPECT_EQ(uint32_t(error.detail), 0xC0000005u);
    // At stride 256 the source slot of item 2 would be at byte 568, well past the 352 readable
    // bytes. The bridge still settles on 96 and reports the fault at item 3, not during the search
    // for the stride.
    EXPECT_EQ(error.stride, 96);
    for (int32_t j = 0; j < 3; ++j) {
        EXPECT_EQ(out.number[j], 7000 + j);
        EXPECT_EQ(out.source[j], uint32_t(j % 3 + 1));
        expectWorld(out, j, Items::transform(j), forestNode.nodeTransform);
    }
    // The mark is still there, so nothing was written to the number of the item that faulted.
    EXPECT_EQ(out.number[3], -7);
    // After a fault the set is forgotten, not handed back.
    EXPECT_EQ(forest.releaseCalls, 0);
    EXPECT_EQ(fetch(out), -13);
}

TEST_F(UnreadableItems, PeekCopiesReadableSpansAndRefusesTheRest) {
    std::vector<unsigned char> copy(4 * 96, 0xAB);
    // Starts as a non-null value so that the null expected below must have been written by peek.
    void* itemsOut = this;
    EXPECT_EQ(api().peek(copy.data(), 96, &itemsOut), 0);
    EXPECT_EQ(itemsOut, nullptr);

    int32_t count = 0;
    ASSERT_EQ(api().prepare(kForestNode, &count), 0);
    EXPECT_EQ(api().peek(copy.data(), 96, &itemsOut), 96);
    EXPECT_EQ(itemsOut, first);
    EXPECT_EQ(std::memcmp(copy.data(), first, 96), 0);
    for (int32_t len : {0, -5}) {
        std::fill(copy.begin(), copy.end(), 0xAB);
        EXPECT_EQ(api().peek(copy.data(), len, &itemsOut), 0);
        EXPECT_EQ(copy[0], 0xAB);
    }
    // The span of 384 bytes crosses the 352 that can be read, so it is refused. Unlike a fault
    // inside fetch, this does not cost the prepared set.
    EXPECT_EQ(api().peek(copy.data(), 4 * 96, &itemsOut), -9);
    EXPECT_EQ(uint32_t(lastError().detail), 0xC0000005u);
    // The set stays prepared.
    EXPECT_EQ(api().peek(copy.data(), 8, &itemsOut), 8);
}

}  // namespace
}  // namespace forest_test
