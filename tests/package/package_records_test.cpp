/*
 * Pins the words that stand for package error codes, the defaults of a fresh manifest and the
 * lookup of its files by name.
 */
#include "package/package_records.h"

#include <gtest/gtest.h>

TEST(PackageRecords, ErrorCodeWordsAndManifestLookup) {
    struct Case { int code; const char* word; };
    // Codes 0 to 8 have their own rows; -1 stands for a code outside that range and falls back to
    // "io", the word of code 8.
    const Case cases[] = {
        {0, "not-found"},    {1, "not-a-package"}, {2, "bad-manifest"}, {3, "unsupported-version"},
        {4, "missing-file"}, {5, "corrupt-file"},  {6, "disk-full"},    {7, "unsupported"},
        {8, "io"},           {-1, "io"},
    };
    for (const Case& c : cases) {
        k4pkg::PackageError error(c.code, "message");
        EXPECT_EQ(error.codeWord(), c.word) << c.code;
        EXPECT_STREQ(k4pkg::errorCodeName(c.code), c.word) << c.code;
        EXPECT_STREQ(error.what(), "message");
    }

    k4pkg::PackageManifest manifest;
    EXPECT_EQ(manifest.format, "PentraxScenePackage");
    EXPECT_EQ(manifest.project, "scene/project.pstudio");
    EXPECT_EQ(manifest.kind, "scene");
    // The two names differ only in case, and the sizes 10 and 20 tell which one was found.
    manifest.files = {{"scene/Scene.PGR", 10, "", 0, "asset"}, {"scene/scene.pgr", 20, "", 0, "asset"}};
    ASSERT_NE(manifest.findFile("scene/scene.pgr"), nullptr);
    EXPECT_EQ(manifest.findFile("scene/scene.pgr")->bytes, 20u);  // names compare exactly
    EXPECT_EQ(manifest.findFile("SCENE/scene.pgr"), nullptr);
    EXPECT_EQ(manifest.findFile("scene/other.pgr"), nullptr);
}
