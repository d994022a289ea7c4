// The worked examples of docs/BATCH.md, run as they are written there: the sequence file
// and the served requests render the sample room with the real program, and the answer
// lines the page shows are the ones the program prints.
#include "batch_render_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "image/imaging_codecs.h"

namespace fs = std::filesystem;

namespace {

// The fenced blocks of the page, by the name after the language word ("```json walk.json").
std::map<std::string, std::string> namedBlocks(const fs::path& page) {
    std::ifstream in(page);
    std::map<std::string, std::string> blocks;
    std::string line, name, text;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("```", 0) == 0) {
            if (inside) {
                if (!name.empty()) blocks[name] = text;
                inside = false;
            } else {
                inside = true;
                text.clear();
                const std::size_t space = line.find(' ');
                name = space == std::string::npos ? std::string() : line.substr(space + 1);
            }
        } else if (inside) {
            text += line + "\n";
        }
    }
    return blocks;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// The command of a block run from the repository's folder: "build/" is the build tree, and
// "< file" hands that block to standard input.
test_support::ProcessResult runCommand(const std::string& command, const std::map<std::string, std::string>& blocks,
                                       const fs::path& folder) {
    const fs::path buildTree = fs::path(test_support::halcyteBinary()).parent_path().parent_path();
    std::vector<std::string> args = words(command);
    test_support::ProcessOptions options = batch_test::renderOptions(folder.string() + "/home");
    options.workingDirectory = folder.string();
    std::vector<std::string> kept;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "<" && i + 1 < args.size()) {
            options.input = blocks.at(args[++i]);
            continue;
        }
        std::string word = args[i];
        if (word.rfind("build/", 0) == 0) word = (buildTree / word.substr(6)).string();
        kept.push_back(word);
    }
    EXPECT_EQ(args.at(0), "build/bin/halcyte");
    return test_support::runProcess(test_support::halcyteBinary(), kept, options);
}

// A line of the page's block ("FRAME SAVED …", "SEQUENCE FRAME 2/3 …") up to its first field
// that may change from run to run (the samples traced, the time).
std::string stableStart(const std::string& line) {
    for (const char* field : {" samples=", " seconds=", " elapsed_seconds="}) {
        const std::size_t at = line.find(field);
        if (at != std::string::npos) return line.substr(0, at);
    }
    return line;
}

const fs::path kPage = fs::path(HALCYTE_SOURCE_DIR) / "docs" / "BATCH.md";

}  // namespace

TEST(BatchDocs, SequenceExampleRendersAsThePageSays) {
    const std::map<std::string, std::string> blocks = namedBlocks(kPage);
    ASSERT_TRUE(blocks.count("walk.json") && blocks.count("sequence") && blocks.count("sequence-lines")) << kPage;
    const fs::path folder = test_support::freshFolder("docs-sequence");
    std::ofstream(folder / "walk.json") << blocks.at("walk.json");
    const test_support::ProcessResult r = runCommand(blocks.at("sequence"), blocks, folder);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::size_t from = 0;
    for (const std::string& line : test_support::linesStarting(blocks.at("sequence-lines"), "SEQUENCE")) {
        std::string expected = stableStart(line);
        // The page names the frames relative to the folder the command ran in.
        const std::size_t walk = expected.find(" walk/");
        if (walk != std::string::npos) expected.insert(walk + 1, folder.string() + "/");
        const std::size_t at = r.out.find(expected, from);
        EXPECT_NE(at, std::string::npos) << expected << "\n" << r.out;
        if (at != std::string::npos) from = at;
    }
    for (const char* frame : {"walk/frame_0000.png", "walk/frame_0001.png", "walk/frame_0010.png"}) {
        const FloatImage image = readImageWic(folder / frame);
        EXPECT_EQ(image.width, 160u) << frame;
        EXPECT_EQ(image.height, 90u) << frame;
    }
}

TEST(BatchDocs, ServeExampleAnswersAsThePageSays) {
    const std::map<std::string, std::string> blocks = namedBlocks(kPage);
    ASSERT_TRUE(blocks.count("requests.txt") && blocks.count("serve") && blocks.count("serve-lines")) << kPage;
    const fs::path folder = test_support::freshFolder("docs-serve");
    const test_support::ProcessResult r = runCommand(blocks.at("serve"), blocks, folder);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    std::vector<std::string> answers = test_support::linesStarting(r.out, "SERVE READY");
    for (const std::string& line : test_support::linesStarting(r.out, "FRAME SAVED ")) answers.push_back(line);
    const std::vector<std::string> page = test_support::linesStarting(blocks.at("serve-lines"), "");
    ASSERT_EQ(answers.size(), page.size()) << r.out;
    for (std::size_t i = 0; i < page.size(); ++i) {
        // The page shows the answers of a run in /home/me/halcyte.
        std::string expected = stableStart(page[i]);
        const std::size_t home = expected.find("/home/me/halcyte/");
        if (home != std::string::npos) expected.replace(home, 17, folder.string() + "/");
        EXPECT_EQ(stableStart(answers[i]), expected);
    }
    for (const char* frame : {"first.png", "served-a.png", "served-b.png"}) {
        const FloatImage image = readImageWic(folder / frame);
        EXPECT_EQ(image.width, 160u) << frame;
        EXPECT_EQ(image.height, 90u) << frame;
    }
}
