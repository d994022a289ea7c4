/*
 * Writes and reads settings files and checks them down to their bytes, then checks the whole-file
 * replacement used to prepare them. Each write is followed by a read through the same interface or
 * by decoding the raw bytes, so both the text and its encoding are covered.
 */
#include "platform/os/ini_file.h"
#include "platform/os/file_replace.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

TEST(IniFile, NewFileIsUtf16LeWithMarkAndReadsBack) {
    fs::path dir = test_support::freshFolder("ini-new");
    fs::path file = dir / "storage.ini";
    ASSERT_TRUE(ini_file::writeString(file, "storage", "cacheFolder", "D:\\Caché"));
    ASSERT_TRUE(ini_file::writeString(file, "storage", "cacheCapGB", "80"));
    std::string bytes = os_files::readFileBytes(file);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));
    // Lines end in CR LF and keys stand in the order they were written.
    EXPECT_EQ(ini_file::decodeToUtf8(bytes), "[storage]\r\ncacheFolder=D:\\Caché\r\ncacheCapGB=80\r\n");
    // Section and key names match whatever their case, while the value keeps its own.
    EXPECT_EQ(ini_file::readString(file, "STORAGE", "CacheFolder", "x"), "D:\\Caché");
    EXPECT_EQ(ini_file::readInt(file, "storage", "cacheCapGB", 50), 80);
    EXPECT_EQ(ini_file::readInt(file, "storage", "missing", 50), 50);
    // Blanks around a default are trimmed, just as around a stored value.
    EXPECT_EQ(ini_file::readString(file, "other", "k", " fallback "), "fallback");
}

TEST(IniFile, ReadsAnsiUtf8AndUtf16AndKeepsTheEncodingOnWrite) {
    fs::path dir = test_support::freshFolder("ini-enc");
    struct Case { std::string bytes; std::string expected; ini_file::Encoding enc; };
    // The same kind of file in three encodings. The first has no mark and a lone E9 byte, which is
    // no valid UTF-8 and is read as é; its value also loses the quotes and the outer blanks.
    const Case cases[] = {
        {"[viewer]\r\ngpu = \"NVIDIA \xE9\" \r\n", "NVIDIA é", ini_file::Encoding::Ansi},
        {"\xEF\xBB\xBF[viewer]\ngpu=auto\n", "auto", ini_file::Encoding::Utf8Bom},
        {ini_file::encodeFromUtf8("[viewer]\r\ngpu=Ünit\r\n", ini_file::Encoding::Utf16Be), "Ünit", ini_file::Encoding::Utf16Be},
    };
    int n = 0;
    for (const Case& c : cases) {
        fs::path file = dir / ("v" + std::to_string(n++) + ".ini");
        os_files::replaceFileContents(file, c.bytes);
        EXPECT_EQ(ini_file::readString(file, "viewer", "gpu", "none"), c.expected);
        ASSERT_TRUE(ini_file::writeString(file, "viewer", "width", "800"));
        // Adding a key must not convert the file: the encoding found in the bytes afterwards is
        // the one it started with.
        EXPECT_EQ(ini_file::detectEncoding(os_files::readFileBytes(file)), c.enc);
        EXPECT_EQ(ini_file::readString(file, "viewer", "width", ""), "800");
    }
}

TEST(IniFile, ReplacesRemovesAndCutsLikeTheProfileFunctions) {
    fs::path dir = test_support::freshFolder("ini-edit");
    fs::path file = dir / "a.ini";
    os_files::replaceFileContents(file, "; note\r\n[a]\r\nx=1\r\ny=2\r\n\r\n[b]\r\nz=3\r\n");
    ASSERT_TRUE(ini_file::writeString(file, "A", "X", "10"));
    ASSERT_TRUE(ini_file::writeString(file, "a", "w", "4"));
    ASSERT_TRUE(ini_file::writeString(file, "a", "y", std::nullopt));
    ASSERT_TRUE(ini_file::deleteSection(file, "b"));
    // x=1 is replaced in place and takes the new spelling X, w goes after the last key and before
    // the blank line, y disappears, and [b] goes with its keys. The note and the blank line stay.
    EXPECT_EQ(ini_file::decodeToUtf8(os_files::readFileBytes(file)), "; note\r\n[a]\r\nX=10\r\nw=4\r\n\r\n");
    EXPECT_EQ(ini_file::readKeys(file, "a"), (std::vector<std::string>{"X", "w"}));
    // The size counts a closing terminator, as in the Windows profile functions: 2 leaves room for
    // one character, so "10" is cut to "1".
    EXPECT_EQ(ini_file::readString(file, "a", "x", "", 2), "1");
    EXPECT_EQ(ini_file::readString(file, "missing", "x", "none"), "none");
}

TEST(FileReplace, FailsCleanlyWhenTheFolderIsMissingAndLeavesNoTemporaryFile) {
    fs::path dir = test_support::freshFolder("replace");
    fs::path file = dir / "out.txt";
    os_files::replaceFileContents(file, "one");
    os_files::replaceFileContents(file, "two");
    EXPECT_EQ(os_files::readFileBytes(file), "two");
    // Two replacements leave a single entry in the folder, the file itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    EXPECT_THROW(os_files::replaceFileContents(dir / "no" / "such.txt", "x"), std::runtime_error);
    // A regular file where a folder should be.
    EXPECT_THROW(os_files::replaceFileContents(file / "child.txt", "x"), std::runtime_error);
}
