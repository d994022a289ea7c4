// The installed version text read from the install manifest.
#include "package/installed_version.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

// The text is searched for a pattern, not parsed as JSON, so the first fitting value wins even
// outside valid JSON. A value of 64 characters fits; 65 falls back to "development build".
TEST(InstalledVersion, PatternMatchOfTheManifestVersion) {
    const std::filesystem::path folder = test_support::freshFolder("installed-version");
    const std::filesystem::path manifest = folder / "install-manifest.json";
    const std::pair<std::string, std::string> cases[] = {
        {R"({"product":"Halcyte","version":"1.4.2-beta"})", "1.4.2-beta"},
        {"{\"version\" :\n\t \"2.0\", \"version\":\"3.0\"}", "2.0"},
        // A value that does not fit is skipped; a later one may still match.
        {R"({"version":"","other":{"version":"9.9"}})", "9.9"},
        {"{\"version\":\"" + std::string(64, '7') + "\"}", std::string(64, '7')},
        {"{\"version\":\"" + std::string(65, '7') + "\"}", "development build"},
        {R"({"version":1.5})", "development build"},
        {"not json at all \"version\":\"0.1\"", "0.1"},
        {"", "development build"},
    };
    for (const auto& [text, version] : cases) {
        // The temporary stream truncates the file and closes at the end of the statement, so the
        // next call reads this case's text alone.
        std::ofstream(manifest, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(installedVersionFrom(manifest), version) << text;
    }
    // A missing file gives the same answer as one without a match.
    EXPECT_EQ(installedVersionFrom(folder / "missing.json"), "development build");
}

}  // namespace
