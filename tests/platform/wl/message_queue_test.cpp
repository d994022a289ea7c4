#include "platform/wl/message_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace {

using namespace wl;

void drain() {
    Message m;
    while (peekMessage(m, true)) {
    }
}

TEST(MessageQueue, PostedMessagesComeFirstThenTheQuitOnce) {
    drain();
    postQuitMessage(7);
    ThreadId self = currentThreadId();
    ASSERT_TRUE(postThreadMessage(self, WM_USER + 1, 11, -1));
    ASSERT_TRUE(postThreadMessage(self, WM_USER + 2, 22, -2));
    EXPECT_TRUE(waitForInput(std::chrono::milliseconds(0)));

    Message m;
    ASSERT_TRUE(peekMessage(m, false));
    EXPECT_EQ(m.message, WM_USER + 1) << "a look leaves the message in place";
    std::vector<std::uint32_t> order;
    while (getMessage(m)) order.push_back(m.message);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{WM_USER + 1, WM_USER + 2}));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_FALSE(peekMessage(m, true)) << "the quit is handed out once";
    EXPECT_FALSE(waitForInput(std::chrono::milliseconds(0)));
}

TEST(MessageQueue, APostFromAnotherThreadWakesAWaitingThread) {
    std::promise<ThreadId> started;
    std::thread waiter([&] {
        started.set_value(currentThreadId());
        Message m;
        // Blocks in poll on the queue's eventfd until the post arrives.
        EXPECT_TRUE(getMessage(m));
        EXPECT_EQ(m.message, WM_USER + 5);
        EXPECT_EQ(m.lParam, 55);
    });
    ThreadId id = started.get_future().get();
    EXPECT_TRUE(postThreadMessage(id, WM_USER + 5, 0, 55));
    waiter.join();
    EXPECT_FALSE(postThreadMessage(id, WM_USER, 0, 0)) << "the thread and its queue are gone";
}

TEST(MessageQueue, WindowsDispatchTranslateAndHandleDialogKeys) {
    drain();
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> seenByDialog, seenByOther;
    auto recorder = [](auto& log) {
        return [&log](WindowHandle, std::uint32_t msg, std::uintptr_t w, std::intptr_t) -> std::intptr_t {
            log.emplace_back(msg, w);
            return 0;
        };
    };
    WindowHandle dialog = createWindow(recorder(seenByDialog));
    WindowHandle button = createWindow(recorder(seenByDialog), dialog);
    WindowHandle other = createWindow(recorder(seenByOther));

    struct Case {
        WindowHandle target;
        std::uintptr_t key;
        bool dialogHandles;
    };
    const Case cases[] = {
        {dialog, VK_ESCAPE, true}, {button, VK_RETURN, true}, {button, 'Q', true}, {other, 'Q', false},
    };
    for (const auto& c : cases) {
        Message key{c.target, WM_KEYDOWN, c.key, 0};
        EXPECT_EQ(isDialogMessage(dialog, key), c.dialogHandles);
        if (!c.dialogHandles) {
            EXPECT_TRUE(translateMessage(key));
            dispatchMessage(key);
        }
        Message m;
        while (peekMessage(m, true)) dispatchMessage(m);  // the translated characters
    }
    using Seen = std::vector<std::pair<std::uint32_t, std::uintptr_t>>;
    EXPECT_EQ(seenByDialog, (Seen{{WM_COMMAND, IDCANCEL}, {WM_COMMAND, IDOK}, {WM_KEYDOWN, 'Q'}, {WM_CHAR, 'q'}}));
    EXPECT_EQ(seenByOther, (Seen{{WM_KEYDOWN, 'Q'}, {WM_CHAR, 'q'}}));

    destroyWindow(dialog);
    EXPECT_FALSE(isWindow(dialog));
    EXPECT_FALSE(isDialogMessage(dialog, Message{button, WM_KEYDOWN, VK_ESCAPE, 0}));
    EXPECT_FALSE(postMessage(dialog, WM_USER, 0, 0));
    EXPECT_EQ(dispatchMessage(Message{dialog, WM_USER, 0, 0}), 0);
    destroyWindow(button);
    destroyWindow(other);
}

}  // namespace
