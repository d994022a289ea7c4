// The plug-in's script bridge over the test host: scripts from other threads reach the main
// thread through its dispatch window, and their posted copies are freed once run.

#include "host/max_plugin/script_bridge.h"
#include "max_plugin_host.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class ScriptBridge : public ::testing::Test {
protected:
    void SetUp() override { max_test_host::resetPluginHost(); }
    void TearDown() override { k4pentrax::closeDispatch(); }

    static void runFromWorker(const std::string& text) {
        std::thread worker([&text] { k4pentrax::runScriptOnMainThread(text); });
        worker.join();
    }
};

TEST_F(ScriptBridge, WorkerScriptRunsOnTheMainThreadAfterAPumpAndItsCopyIsFreed) {
    k4pentrax::openDispatch();
    runFromWorker("K4Pentrax_UpdateScene()");
    EXPECT_TRUE(max_test_host::scripts().empty());

    EXPECT_EQ(max_test_host::pump(), 1);
    ASSERT_EQ(max_test_host::scripts().size(), 1u);
    const max_test_host::ScriptRun& run = max_test_host::scripts()[0];
    EXPECT_EQ(run.text, "K4Pentrax_UpdateScene()");
    EXPECT_EQ(run.flags, HOST_SCRIPT_QUIET | HOST_SCRIPT_LOG_QUIET_ERRORS);
    EXPECT_EQ(run.thread, max_test_host::threadId());
    EXPECT_EQ(max_test_host::postedTextsFreed(), 1);

    k4pentrax::runScriptOnMainThread("print 1");  // on the main thread: at once
    ASSERT_EQ(max_test_host::scripts().size(), 2u);
    EXPECT_EQ(max_test_host::pump(), 0);
}

TEST_F(ScriptBridge, WithoutADispatchWindowWorkerScriptsAreDroppedAndMainThreadOnesStillRun) {
    max_test_host::failWindowCreation(true);
    k4pentrax::openDispatch();
    EXPECT_EQ(max_test_host::windowCount(), 0);
    runFromWorker("print 2");
    EXPECT_EQ(max_test_host::pump(), 0);
    EXPECT_TRUE(max_test_host::scripts().empty());

    k4pentrax::runScriptOnMainThread("print 3");
    ASSERT_EQ(max_test_host::scripts().size(), 1u);
    EXPECT_EQ(max_test_host::scripts()[0].text, "print 3");
}

}  // namespace
