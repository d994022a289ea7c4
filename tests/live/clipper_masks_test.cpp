#include "live/clipper_masks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

SectionPlane clipper(ClipperListMode mode, std::vector<ClipperInstanceSpan> spans, bool present = true) {
    SectionPlane c;
    c.present = present;
    c.listMode = static_cast<std::uint32_t>(mode);
    c.instances = std::move(spans);
    return c;
}

std::string bits(const std::vector<RaytracingInstanceDesc>& instances) {
    std::string text;
    for (const RaytracingInstanceDesc& d : instances) text += std::to_string(d.contributionAndFlags & 0xFFu) + " ";
    return text;
}

}  // namespace

// Each restricted clipper sets its own bit on the instances it affects; the other kinds and
// empty lists mark nothing, spans stop at the last instance, and earlier bits are cleared.
TEST(ClipperMasks, MarksTheInstancesEachClipperRestricts) {
    using M = ClipperListMode;
    struct Case {
        const char* name;
        std::vector<SectionPlane> clippers;
        std::uint64_t count;
        std::string bits;
    };
    const std::vector<Case> cases = {
        {"every", {clipper(M::Every, {{0, 2}})}, 0, "0 0 0 0 0 "},
        {"exclude without spans", {clipper(M::Exclude, {})}, 0, "0 0 0 0 0 "},
        {"include without spans", {clipper(M::Include, {})}, 0, "0 0 0 0 0 "},
        {"include", {clipper(M::Include, {{1, 2}})}, 2, "0 1 1 0 0 "},
        {"exclude", {clipper(M::Exclude, {{1, 2}})}, 3, "1 0 0 1 1 "},
        {"span past the end", {clipper(M::Include, {{3, 4000000000u}})}, 2, "0 0 0 1 1 "},
        {"span after the end", {clipper(M::Include, {{7, 1}})}, 0, "0 0 0 0 0 "},
        {"overlapping spans", {clipper(M::Include, {{0, 2}, {1, 2}})}, 3, "1 1 1 0 0 "},
        {"not present", {clipper(M::Include, {{0, 5}}, false)}, 0, "0 0 0 0 0 "},
        {"bit per clipper", {clipper(M::Every, {}), clipper(M::Include, {{0, 1}}), clipper(M::Exclude, {{0, 1}})}, 5,
         "2 4 4 4 4 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<RaytracingInstanceDesc> instances(5);
        for (RaytracingInstanceDesc& d : instances) d.contributionAndFlags = 0xABCD00FFu;  // stale bits above and below
        EXPECT_EQ(assignClipperMasks(c.clippers, instances), c.count);
        EXPECT_EQ(bits(instances), c.bits);
        for (const RaytracingInstanceDesc& d : instances) EXPECT_EQ(d.contributionAndFlags & 0xFFFFFF00u, 0xABCD0000u);
    }
}

// Only the first eight clippers have a bit; a ninth never marks.
TEST(ClipperMasks, OnlyTheFirstEightClippersMark) {
    std::vector<SectionPlane> clippers(9, clipper(ClipperListMode::Include, {{0, 1}}));
    std::vector<RaytracingInstanceDesc> instances(2);
    EXPECT_EQ(assignClipperMasks(clippers, instances), 8u);
    EXPECT_EQ(bits(instances), "255 0 ");
}
