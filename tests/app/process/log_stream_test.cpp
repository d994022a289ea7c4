/*
 * Checks the exact text of log lines, on stdout and in the tee, and the two number formats.
 */
#include "app/process/log_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(LogStream, BuildsTagKeyValueLinesAndEscapesOutsideText) {
    std::vector<std::string> seen;
    log_stream::setTee([&](std::string_view l) { seen.emplace_back(l); });
    testing::internal::CaptureStdout();
    // The line break inside the path becomes a backslash and an n, so outside text cannot begin a
    // log line of its own.
    log_stream::Line("SCENE LOAD").field("files", 3).field("ratio", 0.5).field("ok", true)
        .text("path", "a b\nFAKE x=1\\").write();
    std::string out = testing::internal::GetCapturedStdout();
    // The tee refers to the local vector and must be removed before that goes away.
    log_stream::setTee(nullptr);
    EXPECT_EQ(out, "SCENE LOAD files=3 ratio=0.5 ok=1 path=a b\\nFAKE x=1\\\\\n");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0] + "\n", out);
}

TEST(LogStream, FormatsNumbersInTheCLocale) {
    struct Case { double v; const char* shortest; const char* general; };
    // 123456789 tells the formats apart: the shortest form keeps every digit, the general one
    // keeps six.
    const Case cases[] = {
        {0.1, "0.1", "0.1"}, {1e-7, "1e-07", "1e-07"}, {123456789.0, "123456789", "1.23457e+08"},
        {2.0, "2", "2"}, {-0.25, "-0.25", "-0.25"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(log_stream::formatDouble(c.v), c.shortest);
        EXPECT_EQ(log_stream::formatDefault(c.v), c.general);
    }
}
