// Version texts: which texts are versions and how two versions order.

#include "services/update/version_text.h"

#include <gtest/gtest.h>

namespace {

using halcyte_update::compareVersions;
using halcyte_update::parseVersion;

// A leading v and surrounding white space are accepted, and up to four numbers. The last row has
// 19 digits, which would still fit 64 bits, so the limit on a number's length is tighter than the
// type's.
TEST(UpdateVersion, ParseAcceptsOnlyWellFormedTexts) {
    const struct {
        const char* text;
        bool valid;
    } rows[] = {
        {"1.4.2", true},       {"V2.0", true},         {"1.4.2.7", true},        {"1.5.0-beta.3", true},
        {"1.5.0-rc-2+build.77", true}, {" 1.2.3\r\n", true}, {"", false},  {"v", false},
        {"1..2", false},       {"1.2.3.4.5", false},   {"1.2.3-", false},        {"1.2.3-beta..1", false},
        {"1.2.x", false},      {"1.2.3-b_1", false},   {"1234567890123456789.0", false},
    };
    for (const auto& row : rows) EXPECT_EQ(parseVersion(row.text).valid, row.valid) << row.text;

    const auto parts = parseVersion("1.5.0-rc-2+build.77");
    // The build part after the plus sign is dropped, and "rc-2" stays one identifier because dots
    // separate identifiers, not hyphens. Missing numbers are filled up to three, as "V2.0" shows.
    EXPECT_EQ(parts.numbers, (std::vector<std::uint64_t>{1, 5, 0}));
    EXPECT_EQ(parts.prerelease, (std::vector<std::string>{"rc-2"}));
    EXPECT_EQ(parseVersion("V2.0").numbers, (std::vector<std::uint64_t>{2, 0, 0}));
}

// Digits inside an identifier count as a number, so beta2 comes before beta10 and rc01 equals rc1.
// An invalid text sorts below a valid one and equals another invalid one.
TEST(UpdateVersion, OrderFollowsNumbersThenPrereleaseIdentifiers) {
    const struct {
        const char* a;
        const char* b;
        int order;
    } rows[] = {
        {"1.2", "1.2.0.0", 0},           {"1.10.0", "1.9.9", 1},
        {"2.0.0-rc.1", "2.0.0", -1},      {"2.0.0-beta2", "2.0.0-beta10", -1},
        {"2.0.0-rc01", "2.0.0-rc1", 0},   {"2.0.0-1", "2.0.0-alpha", -1},
        {"V1.0", "1.0.0+build5", 0},      {"1.0.0-beta", "1.0.0-beta.1", -1},
        {"1.0.0-alpha", "1.0.0-beta", -1}, {"1.0.0-rc", "1.0.0-rc1", -1},
        {"1.0.0-2", "1.0.0-10", -1},       {"garbage", "0.0.1", -1},
        {"garbage", "", 0},
    };
    // Comparing both ways catches an order that depends on which text comes first.
    for (const auto& row : rows) {
        EXPECT_EQ(compareVersions(row.a, row.b), row.order) << row.a << " vs " << row.b;
        EXPECT_EQ(compareVersions(row.b, row.a), -row.order) << row.b << " vs " << row.a;
    }
}

}  // namespace
