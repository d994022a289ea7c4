#include "storage/document_files.h"

#include <gtest/gtest.h>

TEST(DocumentFiles, PackageExtensions) {
    struct Case { const char* path; bool document; };
    const Case cases[] = {
        {"scene.halcyte", true},  {"Scene.HALCYTE", true},       {"a/b.k4pkg", true},    {"x.K4Pkg", true},
        {".halcyte", false},      {"scene.halcyte.pstudio", false}, {"scene.pgr", false}, {"halcyte", false},
        {"dir.halcyte/scene.pgr", false},
    };
    for (const Case& c : cases) EXPECT_EQ(hasDocumentPackageExtension(c.path), c.document) << c.path;
}
