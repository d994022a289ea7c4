/*
 * Checks that lines about skipped materials stop at eight for the whole process, however many
 * calls bring them, and that a line break in host text cannot start a log line of its own.
 */
#include "live/host_frame_material_log.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

namespace {

TEST(HostFrameMaterialLog, EightLinesInTheLifeOfTheProcessWithHostTextEscaped) {
    test_support::LogCapture log;
    logSkippedHostFrameMaterials({"layer 3: no such layer", "forged\nLIVE LINK port 1"});
    // Two lines are already used, so a to f fill the eight and g is dropped.
    logSkippedHostFrameMaterials({"a", "b", "c", "d", "e", "f", "g"});
    const std::vector<std::string> lines = log.all("HOST FRAME MATERIAL SKIPPED");
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "HOST FRAME MATERIAL SKIPPED layer 3: no such layer");
    EXPECT_EQ(lines[1], "HOST FRAME MATERIAL SKIPPED forged\\nLIVE LINK port 1");
    EXPECT_EQ(lines[7], "HOST FRAME MATERIAL SKIPPED f");
    logSkippedHostFrameMaterials({"later"});
    EXPECT_EQ(log.count("HOST FRAME MATERIAL SKIPPED"), 8u);
}

}  // namespace
