/*
 * Checks how a result code from the GPU layer turns into silence, a plain runtime error or a
 * DeviceLost, and which text, log line and record each of them leaves behind. The loss count and
 * the pending loss record outlive a single call, so the device-loss test empties the record before
 * and after itself and compares counts against a starting value. The out-of-memory text draws on
 * an allocation announced by a local object, and operation labels nest by scope within one thread.
 */
#include "gpu/gpu_result.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/process/log_stream.h"
#include "gpu/vram_accounting.h"
#include "support/log_capture.h"

namespace {

// Collects the log lines written while it lives.
using LogCapture = test_support::LogCapture;

}  // namespace

TEST(GpuResult, SuccessCodesPassAndOtherFailuresNameTheOperation) {
    EXPECT_NO_THROW(gpu::throwIfFailed(0, "Create buffer"));
    EXPECT_NO_THROW(gpu::throwIfFailed(1, "Create buffer"));
    LogCapture log;
    try {
        // The message prints the code as an unsigned decimal number: 0x80070057 becomes
        // 2147942487, where a signed print would be negative.
        gpu::throwIfFailed(static_cast<gpu::HRESULT>(0x80070057u), "Root signature");
        FAIL() << "no exception";
    } catch (const gpu::DeviceLost&) {
        FAIL() << "not a device loss";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Root signature HRESULT=2147942487");
    }
    // An ordinary failure is reported by the exception alone; only a device loss writes to the
    // log.
    EXPECT_TRUE(log.lines().empty());
}

TEST(GpuResult, DeviceLossIsLoggedOncePerLossAndCountedAcrossRecords) {
    // A record left by an earlier test would silence the log line expected below, so it is taken
    // first.
    gpu::takeDeviceLossRecord();
    // The count belongs to the whole process, so the expected values are relative to it.
    const int before = gpu::deviceLossCount();
    LogCapture log;
    try {
        gpu::throwIfFailed(static_cast<gpu::HRESULT>(0x887A0005u), "Signal fence");
        FAIL() << "no exception";
    } catch (const gpu::DeviceLost& e) {
        EXPECT_STREQ(e.what(), "Signal fence HRESULT=2289696773");
        EXPECT_EQ(e.reason(), 0x887A0005u);
    }
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "GPU DEVICE LOST where=Signal fence call=0x887A0005 DEVICE_REMOVED reason=0x887A0005 "
                            "DEVICE_REMOVED losses=" + std::to_string(before + 1));
    // A second report before the record is taken: nothing more.
    EXPECT_THROW(gpu::throwIfFailed(static_cast<gpu::HRESULT>(0x887A0006u), "Fence event"), gpu::DeviceLost);
    EXPECT_EQ(log.lines().size(), 1u);
    const gpu::DeviceLossRecord record = gpu::takeDeviceLossRecord();
    EXPECT_TRUE(record.lost);
    // The record holds the latest reason, 0x887A0006 of the second call, although the logged line
    // names the first.
    EXPECT_EQ(static_cast<std::uint32_t>(record.reason), 0x887A0006u);
    EXPECT_FALSE(gpu::takeDeviceLossRecord().lost);
    // With the record taken, the next failure is a new loss: three calls have failed, but the
    // count has risen by two.
    EXPECT_THROW(gpu::throwIfFailed(static_cast<gpu::HRESULT>(0x887A0007u), "Present"), gpu::DeviceLost);
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_NE(log.lines()[1].find("DEVICE_RESET losses=" + std::to_string(before + 2)), std::string::npos);
    gpu::takeDeviceLossRecord();
}

TEST(GpuResult, OutOfMemoryExplainsTheAllocationInProgress) {
    // Must still be alive when the failure is raised. 256 << 20 bytes is the 256 MB in the
    // message.
    vram_accounting::PendingAllocation pending(256ull << 20, "scene upload piece");
    try {
        gpu::throwIfFailed(static_cast<gpu::HRESULT>(0x8007000Eu), "Create buffer");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("This scene needs more memory than this computer has: the GPU could not allocate memory "
                             "for this scene (graphics memory and the system memory it may borrow are full). It "
                             "needed 256 MB more for scene upload piece; Halcyte uses ",
                             0),
                  0u)
            << text;
        EXPECT_NE(text.find(" of shared system memory. Close other programs that use the GPU"), std::string::npos);
        // The usage figures in the middle are not compared; only the start, one phrase and this
        // end are fixed.
        const std::string tail = "update it.\n\nCreate buffer HRESULT=2147942414";
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    }
}

TEST(GpuResult, NamesTextsAndOperationLabels) {
    struct Case { std::uint32_t hr; const char* name; const char* text; };
    // Code 1 passes throwIfFailed but has no name, hence UNKNOWN. The text is padded to eight hex
    // digits.
    const Case cases[] = {{0, "OK", "0x00000000"},
                          {1, "UNKNOWN", "0x00000001"},
                          {0x887A0005, "DEVICE_REMOVED", "0x887A0005"},
                          {0x887A0020, "DRIVER_INTERNAL_ERROR", "0x887A0020"},
                          {0x887A0001, "INVALID_CALL", "0x887A0001"},
                          {0x8007000E, "OUT_OF_MEMORY", "0x8007000E"}};
    for (const Case& c : cases) {
        EXPECT_STREQ(gpu::hresultName(static_cast<gpu::HRESULT>(c.hr)), c.name);
        EXPECT_EQ(gpu::hresultText(static_cast<gpu::HRESULT>(c.hr)), c.text);
    }
    EXPECT_EQ(gpu::currentOperation(), nullptr);
    {
        gpu::OperationScope outer("scene load");
        {
            gpu::OperationScope inner("stream scene");
            EXPECT_STREQ(gpu::currentOperation(), "stream scene");
            // Starts as a non-null value, so a thread that stored nothing would fail the check.
            // The join makes the read after it well ordered.
            const char* seen = "unset";
            std::thread([&] { seen = gpu::currentOperation(); }).join();
            EXPECT_EQ(seen, nullptr);
        }
        EXPECT_STREQ(gpu::currentOperation(), "scene load");
    }
    EXPECT_EQ(gpu::currentOperation(), nullptr);
}
