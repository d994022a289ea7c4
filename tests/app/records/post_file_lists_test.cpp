// The image and LUT file lists: registration by normalised path with the lists' own
// equality, lookups by truncated index, the 4096-entry cap and the lock accessors.
#include "app/records/post_file_lists.h"

#include <gtest/gtest.h>

#include "support/forked_child.h"

namespace {

using namespace render_output;

}  // namespace

// Two spellings match when they differ only in the kind or number of separators: a doubled slash
// or a backslash equals a single slash. Letter case counts, even for paths with a drive letter,
// and a path that is merely the beginning of another does not match.
TEST(PostFileLists, EqualityFoldsSeparatorsButKeepsLetterCase) {
    EXPECT_TRUE(samePostFilePath("/work/plates/a.png", "/work//plates\\a.png"));
    EXPECT_TRUE(samePostFilePath("C:\\plates\\a.png", "C:/plates//a.png"));
    EXPECT_FALSE(samePostFilePath("/work/Plates/a.png", "/work/plates/a.png"));
    EXPECT_FALSE(samePostFilePath("/work/plates/a.png", "/work/plates/a.pn"));
}

TEST(PostFileLists, RegistrationLookupAndTheCap) {
    // A fresh process: the lists are process-wide.
    const test_support::ForkedResult r = test_support::runForked([] {
        int failures = 0;
        // The checks run in the child, so they print to stderr and count failures. The count is
        // the lambda's result, and the parent expects exit code zero and shows the captured text
        // otherwise.
        auto check = [&](bool ok, const char* what) {
            if (!ok) {
                std::fprintf(stderr, "%s\n", what);
                ++failures;
            }
        };
        // Real entries are numbered from 1, which leaves 0 to mean that there is no file.
        check(registerBackplateFile("") == 0.0f, "empty path");
        check(registerBackplateFile("/plates/one.png") == 1.0f, "first index");
        check(registerBackplateFile("/plates//one.png") == 1.0f, "doubled separator");
        check(registerBackplateFile("/Plates/one.png") == 2.0f, "letter case");
        const std::filesystem::path here = std::filesystem::current_path();
        // A relative path is resolved against the current directory, so both spellings share one
        // entry. That entry is the third, hence index 4 for the next path.
        check(registerBackplateFile("relative.png") == registerBackplateFile(here / "relative.png"), "relative path");
        check(registerBackplateFile("/plates/three.png") == 4.0f, "fourth entry");
        check(backplateFileForIndex(2.7f) == "/Plates/one.png", "truncated index");
        // 0.99 truncates to 0, and 5 lies beyond the four entries. An index without an entry
        // yields an empty path, not an exception.
        for (float i : {0.99f, 0.0f, -1.0f, 5.0f, 1e30f}) check(backplateFileForIndex(i).empty(), "no file");
        check(lutFileForIndex(1.0f).empty(), "the LUT list is its own");
        {
            // The scope ends the lock before the registrations below go on.
            PostFileList& list = backplateListLock();
            std::lock_guard<std::mutex> lock(list.mutex);
            check(list.entries.size() == 4, "entries under the lock");
        }
        // The work happens in the loop condition: with four entries present, n0 gets index 5 and
        // n4091 gets 4096, which ends the loop with a full list.
        for (int i = 0; registerBackplateFile("/plates/n" + std::to_string(i) + ".png") < 4096.0f; ++i) {}
        // A known path must still be found in a full list; only a new one is refused.
        check(registerBackplateFile("/plates/one.png") == 1.0f, "present path at the cap");
        try {
            registerBackplateFile("/plates/another.png");
            check(false, "cap");
        } catch (const std::runtime_error& e) {
            check(std::string(e.what()) == "Too many background plate files", "cap message");
        }
        return failures;
    });
    EXPECT_EQ(r.exitCode, 0) << r.err;
}
