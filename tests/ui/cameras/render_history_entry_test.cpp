// The render history entry readers and the bare file name check.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ui/cameras/render_history_entry.h"

namespace {

// Separators of both kinds and drive prefixes are refused, so a Windows path does not pass on
// another platform either. "." and ".." name folders and are refused, while "..." is an ordinary
// name.
TEST(RenderHistoryEntry, BareFileNames) {
    const struct {
        const char* name;
        bool bare;
    } cases[] = {
        {"a.png", true},      {"a b.thumb.png", true}, {"", false},        {"sub\\a.png", false}, {"sub/a.png", false},
        {"..\\a.png", false}, {"C:a.png", false},      {"C:\\a.png", false}, {"\\\\server\\share\\a.png", false},
        {"/a.png", false},    {".", false},            {"..", false},        {"a.png/", false},     {"...", true},
    };
    for (const auto& c : cases) EXPECT_EQ(cameras::isBareFileName(c.name), c.bare) << c.name;
}

// A missing member gives the default, but one that is present with the wrong type throws:
// "seconds" holds a text here, so it is not read as 0.
TEST(RenderHistoryEntry, MembersReadWithDefaultsAndFailOnAnotherType) {
    const nlohmann::json entry = nlohmann::json::parse(R"({"id":"x","seconds":"slow","samples":4})");
    EXPECT_EQ(cameras::historyTextOrEmpty(entry, "id"), "x");
    EXPECT_EQ(cameras::historyTextOrEmpty(entry, "image"), "");
    EXPECT_EQ(cameras::historyNumberOrZero(entry, "samples"), 4);
    EXPECT_EQ(cameras::historyNumberOrZero(entry, "width"), 0);
    EXPECT_ANY_THROW(cameras::historyNumberOrZero(entry, "seconds"));
    EXPECT_ANY_THROW(cameras::historyTextOrEmpty(entry, "samples"));
}

}  // namespace
