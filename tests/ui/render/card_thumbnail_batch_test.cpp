// The card thumbnail batch's exchange with its child: the request lines it writes, how the
// child's output is cut into answers, and which slot each answer belongs to.

#include "ui/render/card_thumbnail_batch.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace card_thumbnails;

// Checks three pieces of the exchange with the child by calling them directly, with no child
// process. A request goes out as one line of JSON, the child's output comes back in arbitrary
// chunks that are cut into whole answer lines, and CardSlots ties an answer to the slot whose
// request is out. Because requests go out one at a time, an answer needs no slot number of its
// own.
TEST(CardThumbnailBatch, RequestLinesAreOneLineOfJsonWhateverThePaths) {
    const std::string cases[] = {
        "/tmp/Halcyte/card-thumbnails/1-2",
        R"(/tmp/a\b "quoted")",
        "/tmp/line\nbreak\tand\rreturn\x01",
        "/tmp/caf\xC3\xA9",
    };
    for (const std::string& folder : cases) {
        const fs::path project = fs::path(folder) / "card-0.pstudio", output = fs::path(folder) / "card-0.png";
        const std::string line = cardRequestLine(project, output);
        ASSERT_EQ(line.find('\n'), line.size() - 1) << folder;
        EXPECT_EQ(line.find('\r'), std::string::npos) << folder;
        // The line is parsed back instead of compared as text, since JSON can escape a quote, a
        // backslash or a control character in more than one way.
        const nlohmann::json request = nlohmann::json::parse(line);
        EXPECT_EQ(request["project"], project.string());
        EXPECT_EQ(request["output"], output.string());
        EXPECT_EQ(request["samples"], 16);
    }
    // Pins the exact bytes, key order included: a default nlohmann::json object would sort
    // "output" before "project".
    EXPECT_EQ(cardRequestLine("/b/card-1.pstudio", "/b/card-1.png"),
              "{\"project\":\"/b/card-1.pstudio\",\"output\":\"/b/card-1.png\",\"samples\":16}\n");
}

TEST(CardThumbnailBatch, TheChildsOutputIsCutIntoAnswers) {
    std::string pending;
    std::vector<std::string> answers;
    const struct {
        const char* chunk;
        bool ready;
        std::vector<std::string> answers;  // all answers so far
    } steps[] = {
        {"SCENE LOAD files=3\nSAVED /b/unused.png\nSERVE RE", false, {}},
        {"ADY \r\nFRAME SAV", true, {}},
        {"ED /b/card-0.png samples=16 seconds=0.4\r\nFRAME FAILED Invalid frame samples\n", false,
         {"FRAME SAVED /b/card-0.png samples=16 seconds=0.4", "FRAME FAILED Invalid frame samples"}},
        {"FRAME SAVED\nFRAME FAILED\nFRAMES 3\nFRAME FAILED x", false,
         {"FRAME SAVED /b/card-0.png samples=16 seconds=0.4", "FRAME FAILED Invalid frame samples", "FRAME SAVED",
          "FRAME FAILED"}},
    };
    for (const auto& s : steps) {
        // The unfinished tail stays in pending between calls, so "SERVE RE" and "ADY \r\n" join
        // into one line. The result is true only for the call that completes that line; the next
        // chunk gives false again.
        EXPECT_EQ(cutAnswerLines(pending, s.chunk, answers), s.ready) << s.chunk;
        EXPECT_EQ(answers, s.answers) << s.chunk;
    }
    EXPECT_EQ(pending, "FRAME FAILED x");
}

TEST(CardThumbnailBatch, SlotsSkipCardsThatNoLongerWaitAndTakeOnlyAwaitedAnswers) {
    CardSlots slots;
    slots.names = {"Hall", "Gone", "Hall", "Stairs"};
    const std::set<std::string> waiting = {"Hall", "Stairs"};
    auto pending = [&](const std::string& n) { return waiting.count(n) > 0; };
    EXPECT_FALSE(slots.takeAnswer().has_value()) << "no request is out";
    ASSERT_EQ(slots.nextSlot(pending), std::optional<std::size_t>(0));
    // Finding a slot does not mark its request as sent. The sender moves next past the slot and
    // sets waiting, and takeAnswer then reports slot next - 1.
    slots.next = 1;
    slots.waiting = true;
    EXPECT_EQ(slots.takeAnswer(), std::optional<std::size_t>(0));
    EXPECT_FALSE(slots.takeAnswer().has_value()) << "a second answer to one request is dropped";
    // "Gone" has no card waiting any more: skipped and counted as done.
    ASSERT_EQ(slots.nextSlot(pending), std::optional<std::size_t>(2));
    EXPECT_EQ(slots.done, 2u);
    slots.next = 3;
    slots.waiting = true;
    EXPECT_EQ(slots.takeAnswer(), std::optional<std::size_t>(2));
    ASSERT_EQ(slots.nextSlot([](const std::string&) { return false; }), std::nullopt);
    EXPECT_EQ(slots.done, 4u);
    EXPECT_EQ(slots.next, 4u);
    EXPECT_EQ(slots.projectFile(3), fs::path("card-3.pstudio"));
}

}  // namespace
