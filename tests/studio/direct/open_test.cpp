// Opening a Direct stream and preparing its session folder.
#include "studio/direct/stream.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "live/ingest/producer.h"

namespace {

// Binary mode keeps the bytes as written, so the comparison is exact. A file that cannot be opened
// gives an empty string.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The holder is shared by the whole process, so each step here starts from the state the one
// before it left.
TEST(DirectOpen, ALiveStreamOrARunningDirectSessionRefusesASecondStream) {
    DirectHolder& holder = directHolder();
    std::string error;
    const std::string pipe = openDirectStream("first", 12345, error);
    ASSERT_FALSE(pipe.empty()) << error;
    EXPECT_EQ(openDirectStream("second", 0, error), "");
    EXPECT_EQ(error, "a stream is already open in this Halcyte window");
    // An ended stream is replaced, unless a Direct session still shows it.
    holder.server->retire();
    // The server is retired by now, so this flag alone is what still refuses the second stream.
    holder.sessionRunning = true;
    // Cleared so that the next check reads a newly written message and not the one left by the
    // refusal above.
    error.clear();
    EXPECT_EQ(openDirectStream("second", 0, error), "");
    EXPECT_EQ(error, "a stream is already open in this Halcyte window");
    holder.sessionRunning = false;
    error.clear();
    const std::string second = openDirectStream("second", 0, error);
    EXPECT_FALSE(second.empty()) << error;
    // The holder now has a new server: the one retired above would still report retired.
    EXPECT_FALSE(holder.server->progress().retired);
    // A stream id the server refuses leaves no server and says why.
    holder.server->retire();
    // The stream before it is retired first; otherwise the refusal would be for an open stream and
    // the id would not be what is tested.
    EXPECT_EQ(openDirectStream("no spaces allowed", 0, error), "");
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(holder.server);
}

TEST(DirectOpen, TheSessionFolderKeepsTheHostViewAndTheFollowText) {
    // A null hostView means that no host-view.json may exist; an empty follow means that no follow
    // text is kept.
    struct Row { const char* view; const char* hostView; const char* follow; };
    const Row rows[] = {
        {R"({"camera":{"azimuth":30},"follow":"cam-1"})", R"({"azimuth":30})", "cam-1"},
        {R"({"azimuth":12,"follow":7})", R"({"azimuth":12,"follow":7})", ""},
        {R"({"zoom":2})", nullptr, ""},
        {"not json", nullptr, ""},
        {"", nullptr, ""},
    };
    // The order of the rows matters. directFollowText() takes no argument and answers for the
    // latest preparation, so the second row, whose follow is the number 7, also shows that "cam-1"
    // from the first is gone. That row has no camera object, so its whole text is kept as the host
    // view.
    for (const Row& r : rows) {
        const std::filesystem::path scene = prepareLiveDirectFolder(r.view);
        EXPECT_EQ(scene.filename(), "stream.pgr");
        EXPECT_EQ(scene.parent_path().filename(), "live-direct");
        const std::filesystem::path hostView = scene.parent_path() / "host-view.json";
        // Fatal on a mismatch, because the file is read next.
        ASSERT_EQ(std::filesystem::exists(hostView), r.hostView != nullptr) << r.view;
        if (r.hostView) {
            EXPECT_EQ(fileText(hostView), r.hostView);
        }
        EXPECT_EQ(directFollowText(), r.follow) << r.view;
    }
}

}  // namespace
