/*
 * Checks the package's small file helpers: UTC time text, telling PNG and JPEG data by their first
 * bytes, and writing binary files.
 */
#include "package/file_routines.h"
#include "package_test_support.h"

using namespace package_test;

TEST(FileRoutines, TimeTextImageKindsAndWrittenFiles) {
    EXPECT_EQ(k4pkg::utcTextOf(1772442300), "2026-03-02T09:05:00Z");
    // The clock moves on, so just the length is fixed: 2026-03-02T09:05:00Z has 20 characters.
    EXPECT_EQ(k4pkg::utcNowText().size(), 20u);

    struct Case {
        std::string bytes;
        bool png;
        bool jpeg;
    };
    const std::string png = "\x89PNG\r\n\x1a\n";
    const Case cases[] = {
        {png, false, false},  // the signature alone is not an image
        {png + "x", true, false},
        {"\xFF\xD8\xFF", false, false},
        {"\xFF\xD8\xFF\xE0", false, true},
        {"", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        EXPECT_EQ(k4pkg::isPngData(c.bytes), c.png);
        EXPECT_EQ(k4pkg::isJpegData(c.bytes), c.jpeg);
    }

    const fs::path folder = test_support::freshFolder("file-routines");
    // The explicit length of 4 keeps the zero byte; the call also creates a/b.
    k4pkg::writeBinaryFile(folder / "a/b/c.bin", std::string("x\0y\n", 4));
    EXPECT_EQ(readFile(folder / "a/b/c.bin"), std::string("x\0y\n", 4));
    // A shorter second write leaves no tail of the first.
    k4pkg::writeBinaryFile(folder / "a/b/c.bin", "z");
    EXPECT_EQ(readFile(folder / "a/b/c.bin"), "z");
    writeFile(folder / "plain", "file");
    // A plain file cannot serve as a parent folder.
    EXPECT_THROW(k4pkg::writeBinaryFile(folder / "plain/under.bin", "z"), fs::filesystem_error);
}
