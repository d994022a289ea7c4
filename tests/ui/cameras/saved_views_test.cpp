/*
 * Checks how a saved views file is read from its bytes and how its views are added to a project's
 * cameras. The helpers build a valid file in memory with the program's own bookmark writer, and
 * the refusal cases then spoil one thing in it, so the message can be put down to that one change.
 * A reader reports a bad file by throwing, which is turned into a string for comparison. The
 * import test feeds the views it has read into the camera and group lists, which are changed in
 * place.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "storage/project_json.h"
#include "ui/cameras/saved_views.h"

namespace {

using cameras::readSavedViews;
using Json = nlohmann::json;

// The source is filled in so that the import test can see it emptied.
Json viewJson(const std::string& name) {
    CameraBookmark b;
    b.name = name;
    b.source = "host:cam";
    return *storage::writeCameraBookmark(b);
}

// All views get the same name, which makes an import number them.
Json viewsFile(int count, const std::string& name = "Hall") {
    Json views = Json::array();
    for (int i = 0; i < count; ++i) views.push_back(viewJson(name));
    return Json{{"format", "HalcyteViews"}, {"formatVersion", 1}, {"title", "Client"}, {"views", views}};
}

// Gives "(read)" for a file that was accepted, so good and bad files fit one table. Only
// runtime_error is caught; another exception type fails the test.
std::string refusal(std::string_view bytes) {
    try {
        readSavedViews(bytes);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(read)";
}

TEST(SavedViews, RefusesEachBrokenFileWithItsSentence) {
    const std::string ok = viewsFile(1).dump();
    Json noVersion = viewsFile(1);
    noVersion.erase("formatVersion");
    auto with = [](const char* key, Json value) {
        Json file = viewsFile(1);
        file[key] = std::move(value);
        return file.dump();
    };
    struct Case {
        std::string bytes;
        const char* message;
    };
    // A version of 1.0 counts as 1 and a leading byte order mark is skipped, but the format name
    // must match in case. An array around a valid file gets the same sentence as text that is not
    // JSON.
    const Case cases[] = {
        {ok, "(read)"},
        {"\xEF\xBB\xBF" + ok, "(read)"},
        {with("formatVersion", 1.0), "(read)"},
        {with("formatVersion", 0.5), "The saved views file has no format version"},
        {noVersion.dump(), "The saved views file has no format version"},
        {with("formatVersion", 2), "The saved views file was written by a newer Halcyte"},
        {with("format", "halcyteviews"), "This is not a Halcyte saved views file"},
        {with("format", 5), "This is not a Halcyte saved views file"},
        {with("title", 5), "This is not a Halcyte saved views file"},
        {"[" + ok + "]", "This is not a Halcyte saved views file (not JSON)"},
        {"", "This is not a Halcyte saved views file (not JSON)"},
        {with("views", "none"), "The saved views are damaged: the views are string, not a list"},
        {viewsFile(257).dump(), "Too many camera bookmarks"},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.bytes), c.message) << c.bytes.substr(0, 80);
}

// More than 64 views are cut to 64 without an error, while 257 are refused in the test above.
TEST(SavedViews, TakesAtMostEightMebibytesAndSixtyFourViews) {
    std::string text = viewsFile(70).dump();
    EXPECT_EQ(readSavedViews(text).views.size(), 64u);
    // Spaces after the JSON value are legal, so the file reaches the exact limit and stays valid;
    // one more byte is refused.
    text.append(cameras::kSavedViewsMaxBytes - text.size(), ' ');
    EXPECT_EQ(readSavedViews(text).title, "Client");
    EXPECT_EQ(refusal(text + " "), "The saved views file is larger than 8 MB");

    const auto path = std::filesystem::path(testing::TempDir()) / "missing.hviews";
    try {
        cameras::loadSavedViewsFile(path);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "Cannot read " + path.string());
    }
}

// Names are compared without regard to case: "hall" makes the first "Hall" into "Hall (2)", and
// the group "client views" is used again instead of a second one being added.
TEST(SavedViews, ImportNamesGroupsAndStopsAtTheCameraLimit) {
    std::vector<CameraBookmark> cams(1);
    cams[0].name = "hall";
    std::vector<CameraGroup> groups(1);
    groups[0].name = "client views";
    const auto views = readSavedViews(viewsFile(2).dump()).views;
    EXPECT_EQ(cameras::appendClientViews(cams, groups, views), 2u);
    EXPECT_EQ(cams[1].name, "Hall (2)");
    EXPECT_EQ(cams[2].name, "Hall (3)");
    EXPECT_EQ(cams[2].group, "Client views");
    EXPECT_TRUE(cams[2].source.empty());
    EXPECT_EQ(groups.size(), 1u);

    std::vector<CameraBookmark> full(250);
    for (std::size_t i = 0; i < full.size(); ++i) full[i].name = "C" + std::to_string(i);
    std::vector<CameraGroup> none;
    // 250 cameras leave room for 6 of the 64 views before the limit of 256.
    EXPECT_EQ(cameras::appendClientViews(full, none, readSavedViews(viewsFile(64).dump()).views), 6u);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].name, "Client views");
    EXPECT_EQ(cameras::appendClientViews(full, none, {}), 0u);
}

// The limit is 118 UTF-16 units. 117 letters and the clef make 119, and cutting at 118 would halve
// the clef, so it goes entirely; after 116 letters it just fits.
TEST(SavedViews, NamesAreCutWithoutSplittingACharacter) {
    const std::string clef = "\xF0\x9D\x84\x9E";  // one character, two UTF-16 units
    const std::string name = std::string(117, 'a') + clef;
    EXPECT_EQ(cameras::uniqueCameraName({}, name), std::string(117, 'a'));
    EXPECT_EQ(cameras::uniqueCameraName({}, std::string(116, 'a') + clef + "b"), std::string(116, 'a') + clef);
    EXPECT_EQ(cameras::uniqueCameraName({}, ""), "View");
}

}  // namespace
