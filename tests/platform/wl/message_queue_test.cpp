/*
 * Drives the per-thread message queue and the window layer above it from inside one process, with
 * injected input and, where time matters, an injected clock. A typical test empties the queue,
 * creates a window whose procedure records what reaches it, injects or posts messages, pumps them
 * and compares the record with an expected list. Queue, key state, clock and hooks outlive a
 * single test, so tests start by clearing what they depend on and end by releasing keys,
 * destroying windows and restoring the clock. Many window procedures are captureless lambdas,
 * which is why their records are static or global.
 */
#include "platform/wl/message_queue.h"

#include "platform/wl/input.h"
#include "platform/wl/message_window.h"
#include "platform/wl/window.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace wl;

// Removes and dispatches until a peek finds nothing, so messages posted by the procedures it runs
// are handled in the same call. It does not translate keys, so a test that expects WM_CHAR needs
// its own loop.
void drain() {
    Message m;
    while (peekMessage(m, true)) dispatchMessage(m);
}

TEST(MessageQueue, PostedMessagesComeFirstThenTheQuitOnce) {
    drain();
    // The quit is posted before both messages and still has to come out after them, which shows
    // that it is kept apart from the ordinary order of posting.
    postQuitMessage(7);
    ThreadId self = currentThreadId();
    ASSERT_TRUE(postThreadMessage(self, WM_USER + 1, 11, -1));
    ASSERT_TRUE(postThreadMessage(self, WM_USER + 2, 22, -2));
    // A zero timeout makes this a plain look at the queue: it must report the waiting messages
    // without blocking.
    EXPECT_TRUE(waitForInput(std::chrono::milliseconds(0)));

    Message m;
    ASSERT_TRUE(peekMessage(m, false));
    EXPECT_EQ(m.message, WM_USER + 1) << "a look leaves the message in place";
    // getMessage returns false for the quit, which ends the loop, but it still fills in m. The
    // checks on m below read that last message.
    std::vector<std::uint32_t> order;
    while (getMessage(m)) order.push_back(m.message);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{WM_USER + 1, WM_USER + 2}));
    EXPECT_EQ(m.message, WM_QUIT);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_FALSE(peekMessage(m, true)) << "the quit is handed out once";
    EXPECT_FALSE(waitForInput(std::chrono::milliseconds(0)));
}

TEST(MessageQueue, AWaitEndsWhenTheGivenDescriptorHasSomethingToReadOrItsPeerClosed) {
    drain();
    // The first pass leaves a byte to read, the second a closed peer. Both must end the wait,
    // though neither puts a message in the queue.
    for (const bool close : {false, true}) {
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        if (close) ::close(pair[1]);
        else ASSERT_EQ(::write(pair[1], "x", 1), 1);
        const auto start = std::chrono::steady_clock::now();
        // The result tells whether a message waits, not whether the descriptor woke the call, so
        // false is right here. The timeout is twice the 10 seconds allowed below, so a wait that
        // merely ran out would fail the time check.
        EXPECT_FALSE(waitForInput(std::chrono::milliseconds(20000), pair[0])) << "no message is waiting";
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "close=" << close;
        ::close(pair[0]);
        // In the closing pass this end is already closed, and a second close could hit a
        // descriptor number that has since been given to something else.
        if (!close) ::close(pair[1]);
    }
}

TEST(MessageQueue, APostFromAnotherThreadWakesAWaitingThreadAndASendWaitsForTheAnswer) {
    std::promise<std::pair<ThreadId, WindowHandle>> started;
    std::promise<void> sent;
    std::thread owner([&] {
        // Created on the owner thread, so a send from the test's thread has to be answered there.
        // The procedure doubles wParam: 21 comes back as 42.
        WindowHandle w = createWindow([](WindowHandle, std::uint32_t msg, std::uintptr_t wp, std::intptr_t) -> std::intptr_t {
            return msg == WM_USER + 9 ? static_cast<std::intptr_t>(wp * 2) : 0;
        });
        // Handing over the id and the handle together, after the window exists, lets the other
        // thread send and post without a race on either.
        started.set_value({currentThreadId(), w});
        Message m;
        // Blocks in poll on the queue's eventfd; the send is answered inside this wait.
        EXPECT_TRUE(getMessage(m));
        EXPECT_EQ(m.message, WM_USER + 5);
        EXPECT_EQ(m.lParam, 55);
        destroyWindow(w);
    });
    auto [id, window] = started.get_future().get();
    // Returns after the owner has answered, so the post that follows is the first message the
    // owner's getMessage hands out. The send itself does not end that wait.
    EXPECT_EQ(sendMessage(window, WM_USER + 9, 21, 0), 42) << "answered by the owner's pump";
    EXPECT_TRUE(postThreadMessage(id, WM_USER + 5, 0, 55));
    // The join has to come before the last post, since that post is expected to fail because the
    // thread has ended.
    owner.join();
    EXPECT_FALSE(postThreadMessage(id, WM_USER, 0, 0)) << "the thread and its queue are gone";
}

TEST(MessageQueue, TimersAndMessageTimesFollowTheInjectedClock) {
    drain();
    std::uint64_t now = 1000;
    // The clock reads the local variable by reference, so it must be replaced before the test
    // returns, which the last line does.
    setClock([&] { return now; });
    std::vector<std::uintptr_t> fired;
    WindowHandle w = createWindow([&](WindowHandle, std::uint32_t msg, std::uintptr_t wp, std::intptr_t) -> std::intptr_t {
        if (msg == WM_TIMER) fired.push_back(wp);
        return 0;
    });
    // Set at 1000, timer 7 is first due at 1400 and timer 8 at 1100.
    setTimer(w, 7, 400);
    setTimer(w, 8, 100);
    Message m;
    EXPECT_FALSE(peekMessage(m, true)) << "nothing is due yet";
    now = 1100;
    drain();
    EXPECT_EQ(fired, (std::vector<std::uintptr_t>{8}));
    // Timer 8 fired at 1100 and has since missed 1200, 1300 and 1400, yet it adds one entry, not
    // three. Timer 7, due at 1400, adds its first.
    now = 1450;
    drain();
    EXPECT_EQ(fired, (std::vector<std::uintptr_t>{8, 8, 7})) << "each due timer fires once per take, 8 first";
    EXPECT_EQ(getMessageTime(), 1450u);
    killTimer(w, 8);
    now = 2000;
    drain();
    EXPECT_EQ(fired.back(), 7u);
    destroyWindow(w);
    setClock(nullptr);
}

// A busy thread reads input late: what it handles is timed by when the input happened, in
// its dispatch, between its taking and its dispatch, and again after a pump nested in it.
// A posted command, a message sent from another thread and the time after the queue was
// found empty take the clock's now. The clock is past 32 bits: message times keep only
// the low ones.
TEST(MessageQueue, TheInputBeingHandledIsTimedByWhenItHappened) {
    drain();
    resetInputState();
    static std::uint64_t now = 0;
    // With base at exactly 2^32, a time cut to 32 bits would read 4200 where base + 4200 is
    // expected, so lost high bits show up in the comparisons.
    now = (std::uint64_t{1} << 32) + 5000;
    const std::uint64_t base = now - 5000;
    setClock([] { return now; });
    static std::vector<std::pair<std::uintptr_t, std::uint64_t>> times;  // what, its handled time
    times.clear();
    WindowHandle w = createWindow([](WindowHandle self, std::uint32_t msg, std::uintptr_t wp, std::intptr_t) -> std::intptr_t {
        // Keys are recorded under their key code and the other two under their message number,
        // each with the handled time seen inside the procedure.
        if (msg == WM_KEYDOWN || msg == WM_USER + 1 || msg == WM_USER + 2) times.emplace_back(msg == WM_KEYDOWN ? wp : msg, handledInputTimeMs());
        // Pumps from within the handling of N: the posted command is handled in between at the
        // clock's time, and afterwards the N key's own time must be back. The entry 'n' records
        // that second reading.
        if (msg == WM_KEYDOWN && wp == 'N') {
            postMessage(self, WM_USER + 1, 0, 0);
            Message m;
            while (peekMessage(m, true)) dispatchMessage(m);
            times.emplace_back('n', handledInputTimeMs());
        }
        return 0;
    });
    showWindow(w, SW_SHOW);
    // Key input goes to the focused window, so without this the injected keys would not reach the
    // procedure.
    setFocus(w);
    drain();
    EXPECT_EQ(handledInputTimeMs(), now) << "no input yet";

    // Both keys are stamped in the past, 800 and 700 ms before the clock's now, as if the thread
    // had been busy since.
    injectKey('A', true, 0, base + 4200);
    injectKey('N', true, 0, base + 4300);
    Message m;
    ASSERT_TRUE(peekMessage(m, true));
    EXPECT_EQ(handledInputTimeMs(), base + 4200) << "taken, not yet dispatched";
    dispatchMessage(m);
    EXPECT_EQ(handledInputTimeMs(), base + 4200) << "dispatched, nothing taken since";
    std::thread sender([w] { sendMessage(w, WM_USER + 2, 0, 0); });
    // The send is answered while this thread waits, so it must keep waiting until the entry
    // appears. Joining the sender first would deadlock, as the sender is blocked until it gets its
    // answer. The list is written and read on this thread alone.
    while (std::none_of(times.begin(), times.end(), [](const auto& t) { return t.first == WM_USER + 2; }))
        waitForInput(std::chrono::milliseconds(10));
    sender.join();
    EXPECT_EQ(handledInputTimeMs(), base + 4200) << "answering another thread took nothing";
    drain();
    EXPECT_EQ(handledInputTimeMs(), now) << "the queue was found empty";

    using Times = std::vector<std::pair<std::uintptr_t, std::uint64_t>>;
    // Read in order: A in its dispatch, the other thread's send, N from the final drain, the
    // command posted during N, then N again after its nested pump.
    EXPECT_EQ(times, (Times{{'A', base + 4200}, {WM_USER + 2, now}, {'N', base + 4300}, {WM_USER + 1, now}, {'n', base + 4300}}));
    // Key state is shared with later tests, so the keys pressed here are released again.
    injectKey('A', false);
    injectKey('N', false);
    drain();
    destroyWindow(w);
    setClock(nullptr);
}

std::vector<std::pair<std::uint32_t, std::uintptr_t>> g_seen;
HookHandle g_hook = 0;
// A non-zero result swallows the key. Other keys and other codes go on to the next hook, whose
// answer is returned unchanged.
std::intptr_t swallowQ(int code, std::uintptr_t key, std::intptr_t flags) {
    if (code == HC_ACTION && key == 'Q') return 1;
    return callNextHook(g_hook, code, key, flags);
}

TEST(MessageQueue, KeyboardHooksSwallowKeysAndKeyStateFollowsTheTakenMessages) {
    drain();
    resetInputState();
    g_seen.clear();
    WindowHandle w = createWindow([](WindowHandle, std::uint32_t msg, std::uintptr_t wp, std::intptr_t) -> std::intptr_t {
        if (msg == WM_KEYDOWN || msg == WM_CHAR) g_seen.emplace_back(msg, wp);
        return 0;
    });
    showWindow(w, SW_SHOW);
    setFocus(w);
    // Installed for this thread before any key is injected, so that it sees the Q stroke.
    g_hook = setWindowsHook(WH_KEYBOARD, swallowQ, currentThreadId());
    ASSERT_NE(g_hook, 0u);
    injectKey(VK_SHIFT, true);
    injectKeyStroke('Q');
    injectKeyStroke('A');
    // The two states differ on purpose: the asynchronous one changes with the injection, the other
    // when the key's message is taken from the queue.
    EXPECT_EQ(getAsyncKeyState(VK_SHIFT) < 0, true);
    EXPECT_EQ(getKeyState(VK_SHIFT) < 0, false) << "the shift key message has not been taken yet";
    Message m;
    while (peekMessage(m, true)) {
        // Translating comes before dispatching and is what produces WM_CHAR. The character is a
        // capital A because Shift is still held.
        translateMessage(m);
        dispatchMessage(m);
        if (m.message == WM_KEYDOWN && m.wParam == 'A') {
            EXPECT_TRUE(getKeyState(VK_SHIFT) < 0);
        }
    }
    using Seen = std::vector<std::pair<std::uint32_t, std::uintptr_t>>;
    // Q is missing both as a key and as a character: a swallowed key produces no message that
    // could be translated.
    EXPECT_EQ(g_seen, (Seen{{WM_KEYDOWN, VK_SHIFT}, {WM_KEYDOWN, 'A'}, {WM_CHAR, 'A'}}));
    EXPECT_TRUE(unhookWindowsHook(g_hook));
    injectKey(VK_SHIFT, false);
    drain();
    destroyWindow(w);
}

// A Shift-click whose key release was read before the click was taken still reads Shift
// as down while the click is handled, and up after the release.
TEST(MessageQueue, AClickKeepsTheModifiersItWasMadeWith) {
    drain();
    resetInputState();
    static bool shiftAtClick = false;
    WindowHandle w = createWindow([](WindowHandle, std::uint32_t msg, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        if (msg == WM_LBUTTONDOWN) shiftAtClick = getKeyState(VK_SHIFT) < 0;
        return 0;
    });
    // The window covers 100 to 300 across and 100 to 200 down on the screen, so the point 150, 150
    // used for the clicks lies inside it.
    setWindowPos(w, 100, 100, 200, 100, SWP_NOZORDER);
    showWindow(w, SW_SHOW);
    setFocus(w);
    const Point inside{150, 150};
    // All four inputs are queued before the first is taken, so Shift is physically up again by the
    // time the click is handled.
    injectKey(VK_SHIFT, true);
    injectMouse(WM_LBUTTONDOWN, inside);
    injectMouse(WM_LBUTTONUP, inside);
    injectKey(VK_SHIFT, false);
    Message m;
    while (peekMessage(m, true)) dispatchMessage(m);
    EXPECT_TRUE(shiftAtClick);
    EXPECT_FALSE(getKeyState(VK_SHIFT) < 0);
    destroyWindow(w);
}


// The same for every modifier and for the button's release (an Alt+drop): a key released
// just after the button still reads as down while the button message is handled, and a
// key pressed just after it reads as up.
TEST(MessageQueue, AButtonMessageReadsTheModifiersOfItsOwnMoment) {
    drain();
    resetInputState();
    static std::uintptr_t watched = 0;
    static bool downAtUp = false;
    WindowHandle w = createWindow([](WindowHandle, std::uint32_t msg, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        if (msg == WM_LBUTTONUP) downAtUp = getKeyState(watched) < 0;
        return 0;
    });
    setWindowPos(w, 100, 100, 200, 100, SWP_NOZORDER);
    showWindow(w, SW_SHOW);
    setFocus(w);
    const Point inside{150, 150};
    for (std::uintptr_t key : {VK_SHIFT, VK_CONTROL, VK_MENU}) {
        for (bool heldAtRelease : {true, false}) {
            watched = key;
            // Starts at the opposite of the expected answer, so a button release that never
            // arrived fails the check instead of passing on an old value.
            downAtUp = !heldAtRelease;
            injectMouse(WM_LBUTTONDOWN, inside);
            // Held case: key down, button up, key up. Other case: button up, then key down. The
            // one injection after the button serves both, as its direction is the negated flag.
            if (heldAtRelease) injectKey(key, true);
            injectMouse(WM_LBUTTONUP, inside);
            injectKey(key, !heldAtRelease);
            drain();
            EXPECT_EQ(downAtUp, heldAtRelease) << "key " << key << (heldAtRelease ? " released" : " pressed") << " after the button";
            // In the second case the key is still down from the injection after the button, and
            // would spoil the next round.
            if (!heldAtRelease) injectKey(key, false);
            drain();
            EXPECT_FALSE(getKeyState(key) < 0);
        }
    }
    destroyWindow(w);
}

}  // namespace

namespace {

using namespace wl;

TEST(Windows, HandlesAreNeverReusedAndDoubleClicksAndLeavesFollowTheRules) {
    WindowHandle a = createWindow([](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return defWindowProc(h, m, wp, lp);
    });
    destroyWindow(a);
    // Created right after the first window is gone, the moment at which a freed handle would most
    // likely be given out again.
    WindowHandle b = createWindow([](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) {
        return defWindowProc(h, m, wp, lp);
    });
    EXPECT_NE(a, b);
    EXPECT_FALSE(isWindow(a));
    EXPECT_FALSE(setProp(a, "K4ThemedHot", 1)) << "a gone handle is checked, not trusted";
    // Registered names are compared without regard to case, so both spellings yield one message
    // number.
    EXPECT_EQ(registerWindowMessage("HalcyteFocusCuesRelease"), registerWindowMessage("halcytefocuscuesrelease"));
    destroyWindow(b);

    static std::vector<std::uint32_t> seen;
    WindowClass c;
    c.name = "WlClickTarget";
    // Double clicks are asked for by the class: this style is what lets the second press arrive as
    // WM_LBUTTONDBLCLK.
    c.style = CS_DBLCLKS;
    c.procedure = [](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
        if (m == WM_LBUTTONDOWN || m == WM_LBUTTONDBLCLK || m == WM_MOUSELEAVE) seen.push_back(m);
        return defWindowProc(h, m, wp, lp);
    };
    registerClass(c);
    std::uint64_t now = 5000;
    setClock([&] { return now; });
    resetInputState();
    WindowHandle w = createWindowEx(0, "WlClickTarget", "", WS_POPUP | WS_VISIBLE, 10, 10, 100, 100, 0, 0);
    struct Click {
        std::uint64_t at;
        Point where;
        std::uint32_t expected;
    };
    // Each row is judged against the presses before it, so the order matters. The second comes 400
    // ms after the first, the fourth 600 ms after the third, and the fifth is quick enough but 5
    // pixels away.
    const Click clicks[] = {
        {5000, {50, 50}, WM_LBUTTONDOWN},
        {5400, {51, 52}, WM_LBUTTONDBLCLK},  // within 500 ms and 4 pixels
        {5500, {50, 50}, WM_LBUTTONDOWN},    // a double click starts over
        {6100, {50, 50}, WM_LBUTTONDOWN},    // too late
        {6200, {55, 50}, WM_LBUTTONDOWN},    // too far
    };
    for (const Click& k : clicks) {
        now = k.at;
        seen.clear();
        injectMouse(WM_LBUTTONDOWN, k.where);
        injectMouse(WM_LBUTTONUP, k.where);
        drain();
        EXPECT_EQ(seen, std::vector<std::uint32_t>{k.expected}) << k.at;
    }
    seen.clear();
    // A request covers one leave. The pointer goes out twice, but it came back in without a new
    // request, so the second exit stays silent.
    trackMouseLeave(w);
    injectMouse(WM_MOUSEMOVE, {60, 60});
    injectMouse(WM_MOUSEMOVE, {500, 500});
    injectMouse(WM_MOUSEMOVE, {60, 60});
    injectMouse(WM_MOUSEMOVE, {600, 600});
    drain();
    EXPECT_EQ(seen, std::vector<std::uint32_t>{WM_MOUSELEAVE}) << "one leave per tracking request";
    destroyWindow(w);
    setClock(nullptr);
}

// The window under the pointer chooses its shape through WM_SETCURSOR, its parent first; an
// unanswered one shows the arrow; a window holding the capture is not asked.
TEST(Windows, ThePointerShapeIsChosenByTheWindowUnderItAndItsParent) {
    resetInputState();
    // Counts the WM_SETCURSOR messages that reach a child's own procedure, to show below that a
    // captured pointer asks nobody.
    static int asked = 0;
    WindowClass parentClass;
    parentClass.name = "WlPointerParent";
    parentClass.procedure = [](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
        // The parent answers for its child "hand" (id 2) only.
        if (m == WM_SETCURSOR && getDlgCtrlID(static_cast<WindowHandle>(wp)) == 2 && loWord(lp) == HTCLIENT) {
            setCursor(PointerShape::hand);
            return 1;
        }
        return defWindowProc(h, m, wp, lp);
    };
    registerClass(parentClass);
    WindowClass childClass;
    childClass.name = "WlPointerChild";
    childClass.procedure = [](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
        if (m == WM_SETCURSOR) ++asked;
        if (m == WM_SETCURSOR && getDlgCtrlID(h) == 3) {
            setCursor(PointerShape::cross);
            return 1;
        }
        // Passing the message on is what brings the parent into play: the default handling asks it
        // on the child's behalf.
        return defWindowProc(h, m, wp, lp);
    };
    registerClass(childClass);
    // Child 2 covers the first 100 pixels and child 3 the next 100. The last 100 are bare parent,
    // where nobody answers and the arrow shows.
    WindowHandle top = createWindowEx(0, "WlPointerParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 300, 100, 0, 0);
    createWindowEx(0, "WlPointerChild", "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, top, 2);
    WindowHandle cross = createWindowEx(0, "WlPointerChild", "", WS_CHILD | WS_VISIBLE, 100, 0, 100, 100, top, 3);
    const struct {
        Point where;
        PointerShape shape;
    } cases[] = {{{50, 50}, PointerShape::hand}, {{150, 50}, PointerShape::cross}, {{250, 50}, PointerShape::arrow}};
    for (const auto& c : cases) {
        injectMouse(WM_MOUSEMOVE, c.where);
        drain();
        EXPECT_EQ(currentCursor(), c.shape) << c.where.x;
    }
    // Puts the cross in place before the capture begins, so the later check can tell a kept shape
    // from one chosen anew.
    injectMouse(WM_MOUSEMOVE, {150, 50});
    drain();
    setCapture(cross);
    asked = 0;
    // This point lies over child 2, which would give the hand if the capture did not prevent the
    // question.
    injectMouse(WM_MOUSEMOVE, {50, 50});
    drain();
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(currentCursor(), PointerShape::cross) << "a captured drag keeps its pointer";
    releaseCapture();
    destroyWindow(top);
}

}  // namespace

// A subclass that passes a message on down its chain twice, with a call in between that
// nests deep enough to move the thread's frame stack, reaches the inner subclass both times.
namespace {
int g_innerCalls = 0;
WindowHandle g_deep = 0;
}  // namespace

TEST(Windows, ASubclassChainGoesOnAfterANestedCallMovedTheFrameStack) {
    auto plain = [](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) { return defWindowProc(h, m, wp, lp); };
    WindowHandle outer = createWindow(plain);
    g_deep = createWindow(plain);
    g_innerCalls = 0;
    // Sends itself the message again with wParam counting from 0 up to 64, which nests 65 calls
    // before the first one returns.
    setWindowSubclass(g_deep, [](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp, std::uintptr_t, std::uintptr_t) {
        if (m == WM_USER + 1 && wp < 64) return sendMessage(h, WM_USER + 1, wp + 1, 0);
        return defSubclassProc(h, m, wp, lp);
    }, 1, 0);
    // Installed first, so it is the inner of the two. It starts the deep nesting on its first call
    // alone, between the two passes of the outer one.
    setWindowSubclass(outer, [](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp, std::uintptr_t, std::uintptr_t) {
        if (m != WM_USER + 2) return defSubclassProc(h, m, wp, lp);
        if (++g_innerCalls == 1) sendMessage(g_deep, WM_USER + 1, 0, 0);
        return std::intptr_t{0};
    }, 1, 0);
    setWindowSubclass(outer, [](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp, std::uintptr_t, std::uintptr_t) {
        // The first of two passes down the chain; its result is dropped. The second pass relies on
        // the chain position still being right after the nested calls have returned.
        if (m == WM_USER + 2) defSubclassProc(h, m, wp, lp);
        return defSubclassProc(h, m, wp, lp);
    }, 2, 0);
    sendMessage(outer, WM_USER + 2, 0, 0);
    EXPECT_EQ(g_innerCalls, 2);
    destroyWindow(outer);
    destroyWindow(g_deep);
}

namespace {

// A window its owner activates again (a modal dialog of the owner ended) stays above the
// owner, so the pointer over it reaches it and not the owner below.
TEST(Windows, OwnedWindowsStayAboveTheirOwnerWhenItIsActivated) {
    resetInputState();
    WindowClass plain;
    plain.name = "WlOwnedTop";
    plain.procedure = [](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) { return defWindowProc(h, m, wp, lp); };
    registerClass(plain);
    WindowHandle main = createWindowEx(0, "WlOwnedTop", "main", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, 0, 0);
    // For a popup the parent argument names its owner. It covers 200 to 300 by 200 to 250, wholly
    // within the owner's area.
    WindowHandle popup = createWindowEx(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, "WlOwnedTop", "popup", WS_POPUP | WS_VISIBLE, 200, 200,
                                        100, 50, main, 0);
    WindowHandle other = createWindowEx(0, "WlOwnedTop", "other", WS_POPUP | WS_VISIBLE, 500, 0, 100, 100, 0, 0);
    ASSERT_EQ(getOwner(popup), main);
    // Activating another window first makes the next call a real change of activation, which
    // raises main and must take the popup up with it.
    setActiveWindow(other);
    setActiveWindow(main);
    // This point lies in both windows, so the answer depends on their stacking; the next one lies
    // in main alone.
    EXPECT_EQ(windowFromPoint({250, 220}), popup);
    EXPECT_EQ(windowFromPoint({50, 50}), main);
    for (WindowHandle w : {popup, other, main}) destroyWindow(w);
}

TEST(Windows, AMessageOnlyWindowTakesPostsAndTimersAndIsNeverShown) {
    drain();
    std::uint64_t now = 5000;
    setClock([&] { return now; });
    WindowClass pump;
    pump.name = "WlMessageOnly";
    static std::vector<std::uint32_t> seen;
    seen.clear();
    pump.procedure = [](WindowHandle h, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
        // Timers are recorded by their id and the posted message by its number, so the expected
        // list holds the message and then 1.
        if (m == WM_TIMER || m == WM_APP + 0x51) seen.push_back(m == WM_TIMER ? static_cast<std::uint32_t>(wp) : m);
        return defWindowProc(h, m, wp, lp);
    };
    registerClass(pump);
    const std::vector<WindowHandle> before = topLevelWindows();
    // The visible style is given on purpose: under HWND_MESSAGE it must have no effect.
    WindowHandle w = createWindowEx(0, "WlMessageOnly", "", WS_VISIBLE, 0, 0, 0, 0, HWND_MESSAGE, 0);
    ASSERT_NE(w, 0u);
    EXPECT_EQ(topLevelWindows(), before) << "it is no screen window";
    EXPECT_FALSE(showWindow(w, SW_SHOW));
    EXPECT_FALSE(isWindowVisible(w));
    setWindowText(w, "still nothing on the screen");

    ASSERT_TRUE(postMessage(w, WM_APP + 0x51, 0, 0));
    setTimer(w, 1, 100);
    // The clock still reads 5000, so this handles the post alone; the timer is due at 5100.
    drain();
    now = 5100;
    drain();
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{WM_APP + 0x51, 1}));
    EXPECT_TRUE(destroyWindow(w));
    EXPECT_FALSE(postMessage(w, WM_APP + 0x51, 0, 0));
    // The timer would have been due again at 5200, so an entry here would mean it had outlived its
    // window.
    now = 5300;
    drain();
    EXPECT_EQ(seen.size(), 2u) << "its timers went with it";
    setClock(nullptr);
}

}  // namespace
