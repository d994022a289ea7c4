// The redaction of a real batch render's output: run with its home and its scene in a
// folder named after the login name, nothing of either may remain once redacted.

#include "services/report/redaction.h"
#include "support/peer_tools.h"
#include "support/process_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string valueFor(const problem_report::RedactionValues& values, const std::string& placeholder) {
    for (const auto& [value, name] : values.pairs)
        if (name == placeholder) return value;
    return {};
}

}  // namespace

// This process's values come from the system, not from variables that do not exist here
// (USERNAME, COMPUTERNAME): the host name the kernel knows and the running program's folder.
TEST(RedactionProcess, ValuesAreTheHostNameAndProgramFolder) {
    std::string host;
    std::getline(std::ifstream("/proc/sys/kernel/hostname"), host);
    const problem_report::RedactionValues values = problem_report::makeRedactionValues();
    EXPECT_EQ(valueFor(values, "<computer>"), host);
    EXPECT_EQ(fs::path(values.installFolder), fs::path(test_support::halcyteBinary()).parent_path());
}

TEST(RedactionProcess, RenderOutputKeepsNoHomeLoginHostOrSceneFolder) {
    const problem_report::RedactionValues values = problem_report::makeRedactionValues();
    const std::string login = valueFor(values, "<user>");
    ASSERT_FALSE(login.empty());
    const fs::path sample = fs::path(test_support::halcyteBinary()).parent_path().parent_path() / "fixtures" / "interior";
    ASSERT_TRUE(fs::exists(sample / "interior.pstudio")) << sample;

    const fs::path home = fs::path(test_support::freshFolder("redact-render")) / login;
    const fs::path scenes = home / "Villa scenes";
    fs::create_directories(scenes);
    for (const fs::directory_entry& entry : fs::directory_iterator(sample))
        if (entry.is_regular_file()) fs::copy_file(entry.path(), scenes / entry.path().filename());

    test_support::ProcessOptions options;
    test_support::isolateUserFolders(options, home.string());
    options.workingDirectory = home.string();
    const test_support::ProcessResult r = test_support::runProcess(
        test_support::halcyteBinary(),
        {"--render", (scenes / "interior.pstudio").string(), (scenes / "out.png").string(), "4"}, options);
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string raw = r.out + r.err;
    ASSERT_NE(raw.find(home.string()), std::string::npos) << "the log names no home folder to redact";
    ASSERT_NE(raw.find(scenes.string()), std::string::npos) << "the log names no scene folder to redact";

    problem_report::ReportRedactor redactor{false, values, {}};
    const fs::path redacted = home.parent_path() / "redacted.txt";
    std::ofstream(redacted, std::ios::binary) << redactor.apply(r.out) << redactor.apply(r.err);
    const test_support::ProcessResult check = test_support::runProcess(
        peers::resolve("python3"),
        {std::string(HALCYTE_SOURCE_DIR) + "/tests/services/report/check_redacted.py", redacted.string(),
         home.string(), login, valueFor(values, "<computer>"), scenes.string()});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}
