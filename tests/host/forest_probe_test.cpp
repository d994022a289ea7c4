// The diagnostic probes through the test host: Forest Pack's item table and a RailClone node's
// segments, walked at the stride its answered version gives.

#include "forest_api.h"

#include <cmath>

namespace forest_test {
namespace {

class ForestProbes : public ForestScene {
protected:
    void SetUp() override {
        // The base SetUp() resets the host, so the static interfaces and node 200 must be
        // registered after it.
        ForestScene::SetUp();
        forestStatic = forest_standin::ForestStatic{};
        railStatic = forest_standin::RailCloneStatic{};
        railObject = forest_standin::RailCloneObject{};
        max_test_host::setStaticInterface(forest_bridge::kForestClass, forest_bridge::kForestStaticInterface,
                                          &forestStatic);
        max_test_host::setStaticInterface(forest_bridge::kRailCloneClass, forest_bridge::kRailCloneStaticInterface,
                                          &railStatic);
        railShape.interfaceId = forest_bridge::kRailCloneObjectInterface;
        railShape.interface = &railObject;
        railNode.object = &railShape;
        max_test_host::addNode(200, &railNode);
    }

    forest_standin::ForestStatic forestStatic;
    forest_standin::RailCloneStatic railStatic;
    forest_standin::RailCloneObject railObject;
    max_test_host::Object railShape;
    max_test_host::Node railNode;
};

// Copies the array into a vector, so that one EXPECT_EQ compares all values and prints both sides
// when they differ.
std::vector<int32_t> values(const int32_t* v, int n) { return std::vector<int32_t>(v, v + n); }

TEST_F(ForestProbes, RailCloneSegmentsAreCountedAtTheAnsweredVersionsStride) {
    // gate: what the member at byte 56 points at (no pointer: -1).
    struct Case {
        int32_t gate, answer;
        std::size_t stride;
        std::vector<int32_t> want;
    };
    // The first value is the version used, 0 when the gate is missing or not above 2, and that
    // version decides the stride. Then come the query value 17, the five segments and four with a
    // pointer at byte 56. The later counts need the wider layouts: at 300 only the two pointers at
    // byte 64 are added, and the last count appears at 500 but not at 450.
    const std::vector<Case> cases = {
        {-1, 500, 64, {0, 17, 5, 4, 0, 0, 0, 0}},
        {2, 500, 64, {0, 17, 5, 4, 0, 0, 0, 0}},
        {3, 300, 96, {300, 17, 5, 4, 2, 0, 0, 0}},
        {3, 450, 168, {450, 17, 5, 4, 2, 1, 2, 0}},
        {3, 500, 168, {500, 17, 5, 4, 2, 1, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        SetUp();
        // A local copy, because the interface stores its address; it has to stay alive until the
        // probe returns.
        int32_t gate = c.gate;
        railStatic.versionGate = c.gate < 0 ? nullptr : &gate;
        railStatic.answer = c.answer;
        ASSERT_EQ(reinterpret_cast<char*>(&railStatic.versionGate) - reinterpret_cast<char*>(&railStatic), 56);

        // Five segments; wherever a wrong stride would read, the bytes are zero.
        std::vector<unsigned char> segments(5 * c.stride + 256, 0);
        auto put = [&](int i, std::size_t offset, auto value) {
            std::memcpy(segments.data() + i * c.stride + offset, &value, sizeof value);
        };
        void* some = &gate;
        for (int i : {0, 1, 2, 3}) put(i, 56, some);
        // In a 64-byte segment, byte 64 belongs to the next one, so the extra fields are written
        // only where the stride has room for them.
        if (c.stride >= 96)
            for (int i : {1, 2}) put(i, 64, some);
        if (c.stride >= 168) {
            put(0, 96, some);
            // Of the three floats set here, NaN and 1.0 count as nonzero and -0.0 does not, which
            // gives the 2 in the seventh value. A test on the raw bits would count -0.0 too.
            put(2, 108, std::nanf(""));
            put(4, 112, 1.0f);
            put(1, 104, -0.0f);
            put(3, 128, some);
        }
        railObject.segmentList = segments.data();
        railObject.segmentCount = 5;
        railObject.queryValue = 17;
        max_test_host::setTime(960);

        int32_t out[8];
        ASSERT_EQ(api().rcProbe(200, out), 0);
        EXPECT_EQ(values(out, 8), c.want);
        EXPECT_EQ(railStatic.openCalls, 1);
        // The order of the calls is checked as well as their number, so reordering them in the
        // probe fails here.
        EXPECT_EQ(railObject.calls, (std::vector<int>{31, 27, 29, 30, 28, 32}));
        EXPECT_EQ(railObject.times, (std::vector<int32_t>{960, 960}));
        if (c.gate > 2) {
            ASSERT_EQ(railStatic.requestSent.size(), 24u);
            int32_t requested = 0;
            std::memcpy(&requested, railStatic.requestSent.data(), 4);
            // The request names 500 even when the answer is 300 or 450; the stride follows the
            // answer.
            EXPECT_EQ(requested, 500);
            std::vector<unsigned char> rest(railStatic.requestSent.begin() + 4, railStatic.requestSent.end());
            std::vector<unsigned char> want(20, 0);
            // Index 5 of the remainder is byte 9 of the request, after the four bytes of the
            // version. All the other bytes must be zero.
            want[5] = 1;
            EXPECT_EQ(rest, want);
        } else {
            EXPECT_TRUE(railStatic.requestSent.empty());
        }
    }
}

TEST_F(ForestProbes, RailCloneNodeWithoutTheInterfaceOrAbsent) {
    int32_t out[8];
    EXPECT_EQ(api().rcProbe(999, out), -10);
    railShape.interface = nullptr;
    EXPECT_EQ(api().rcProbe(200, out), -12);
    max_test_host::reset();
    // After a reset the result is -1, distinct from the -10 of an absent node and the -12 of a
    // node without the interface.
    EXPECT_EQ(api().rcProbe(200, out), -1);
}

TEST_F(ForestProbes, ForestTableCountsAndFirstSamples) {
    struct Inner {
        float a, b;
        int32_t n;
    };
    Inner inner0[2] = {{0.123456f, -2.5e-5f, 77}, {9, 9, 9}};
    Inner inner2[1] = {{1, 1, 1}};
    unsigned char elements[3][72] = {};
    auto put = [&](int e, std::size_t offset, auto value) { std::memcpy(elements[e] + offset, &value, sizeof value); };
    const int32_t at0[3] = {-41, 5, 6};
    const int32_t at4[3] = {1000, -3, 20};
    const Inner* inners[3] = {inner0, nullptr, inner2};
    const uint64_t innerCounts[3] = {2, 0, (1ull << 32) + 1};  // only the low 32 bits count
    for (int e = 0; e < 3; ++e) {
        put(e, 0, at0[e]);
        put(e, 4, at4[e]);
        put(e, 40, inners[e]);
        put(e, 56, innerCounts[e]);
    }
    // The unused member puts the count at byte 16, behind the element pointer.
    struct Table {
        void* elements;
        uint64_t unused;
        uint64_t count;
    } table{elements, 0, 3};
    forestStatic.table = &table;

    int32_t raw[7];
    ASSERT_EQ(api().rawProbe(raw), 0);
    // Three elements hold 2 + 0 + 1 = 3 inner entries, and the values at byte 4 add up to 1000 - 3
    // + 20 = 1017. The other four are samples from the first element and its first inner entry.
    // The scaled floats repeat the multiplication and the cut toward zero, so they meet the same
    // integer.
    EXPECT_EQ(values(raw, 7), (std::vector<int32_t>{3, 3, 1017, -41, int32_t(0.123456f * 1000000.0f),
                                                    int32_t(-2.5e-5f * 1000000.0f), 77}));
    EXPECT_EQ(forestStatic.tableDoneCalls, 1);

    forestStatic.table = nullptr;
    ASSERT_EQ(api().rawProbe(raw), 0);
    // `raw` still holds the earlier results, so seven zeros show that the probe writes all of them
    // without a table.
    EXPECT_EQ(values(raw, 7), std::vector<int32_t>(7, 0));
    // The done call is made for a null table too, which brings the total to two.
    EXPECT_EQ(forestStatic.tableDoneCalls, 2);
}

}  // namespace
}  // namespace forest_test
