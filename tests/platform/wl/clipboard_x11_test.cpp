// The CLIPBOARD of the X11 backend as other programs read it on a real X server: xclip pastes
// what we offer byte for byte, small payloads in one property change and large ones
// incrementally (INCR), to several readers at once; and a requestor driven step by step on a
// connection of the test's own shows a transfer ending when its requestor goes away, and
// finishing with what it started with when the clipboard changes hands part way.

#include "platform/wl/backend.h"
#include "platform/wl/message_queue.h"

#include "support/peer_tools.h"
#include "support/process_driver.h"
#include "xvfb_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A PNG of random pixels made by Pillow, stored without compression (random pixels would not
// compress anyway): a 4096 × 4096 one is about 48 MB, far past what one request may carry.
std::string randomPng(int side, int seed) {
    const fs::path path = fs::path(test_support::freshFolder("clipboard-png-" + std::to_string(side))) / "random.png";
    peers::python("import sys, numpy\nfrom PIL import Image\n"
                  "side, seed = int(sys.argv[2]), int(sys.argv[3])\n"
                  "pixels = numpy.random.default_rng(seed).bytes(side * side * 3)\n"
                  "Image.frombytes('RGB', (side, side), pixels).save(sys.argv[1], compress_level=0)\n",
                  {path.string(), std::to_string(side), std::to_string(seed)});
    return fileBytes(path);
}

// Lines of printable text, `size` bytes in all.
std::string longText(std::size_t size) {
    std::mt19937 random(7);
    std::string text(size, ' ');
    for (std::size_t i = 0; i < size; ++i) text[i] = i % 100 == 99 ? '\n' : static_cast<char>('!' + random() % 94);
    return text;
}

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// A 2048 × 2048 image (about 12 MB): several parts, made once.
const std::string& largePng() {
    static const std::string png = randomPng(2048, 3);
    return png;
}

// Takes what the backend has for this thread: X events (selection requests, property
// deletions) are read and answered on the way.
void pumpOnce() {
    wl::Message m;
    while (wl::peekMessage(m)) wl::dispatchMessage(m);
}

// A requestor of the CLIPBOARD on a connection of its own that reads as ICCCM says, one step
// at a time, so that a test can stop or disturb it anywhere.
class Requestor {
public:
    explicit Requestor(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
        if (!d_) return;
        window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(d_, window_, PropertyChangeMask);
        property_ = XInternAtom(d_, "HALCYTE_TEST_PASTE", False);
        incr_ = XInternAtom(d_, "INCR", False);
        XSync(d_, False);
    }
    ~Requestor() {
        if (d_) XCloseDisplay(d_);
    }
    bool connected() const { return d_ != nullptr; }
    Display* display() const { return d_; }

    void ask(const char* target) {
        XConvertSelection(d_, XInternAtom(d_, "CLIPBOARD", False), XInternAtom(d_, target, False), property_, window_, CurrentTime);
        XSync(d_, False);
    }
    // Waits for the answer and takes its property; true when the transfer is incremental (the
    // size it announced in `size`); `bytes` holds a payload answered at once.
    bool answer(std::size_t& size, std::string& bytes) {
        XEvent e;
        if (!next([&](const XEvent& x) { return x.type == SelectionNotify; }, e)) return false;
        if (e.xselection.property == None) {
            ADD_FAILURE() << "the request was refused";
            return false;
        }
        Atom type = None;
        bytes = take(type);
        if (type != incr_) return false;
        size = bytes.size() >= sizeof(long) ? static_cast<std::size_t>(*reinterpret_cast<const long*>(bytes.data())) : 0;
        return true;
    }
    // Waits for the owner's next part and takes it (the deletion asks for the one after);
    // empty at the end, or when no part came.
    std::string nextPart() {
        XEvent e;
        if (!next([&](const XEvent& x) {
                return x.type == PropertyNotify && x.xproperty.atom == property_ && x.xproperty.state == PropertyNewValue;
            }, e))
            return {};
        Atom type = None;
        return take(type);
    }
    void destroyWindow() {
        XDestroyWindow(d_, window_);
        XSync(d_, False);
    }

private:
    // Reads the whole property and deletes it.
    std::string take(Atom& type) {
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(d_, window_, property_, 0, 1L << 28, True, AnyPropertyType, &type, &format, &count, &after, &data) ==
                Success && data) {
            out.assign(reinterpret_cast<const char*>(data), count * static_cast<unsigned long>(format == 32 ? sizeof(long) : format / 8));
        }
        if (data) XFree(data);
        XSync(d_, False);
        return out;
    }
    // The next event that `wanted` accepts; the bound only stops a test whose owner never
    // answers from waiting for ever.
    bool next(const std::function<bool(const XEvent&)>& wanted, XEvent& out) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            while (XPending(d_)) {
                XNextEvent(d_, &out);
                if (wanted(out)) return true;
            }
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            ::poll(&p, 1, 100);
        }
        ADD_FAILURE() << "the clipboard's owner did not answer";
        return false;
    }

    Display* d_;
    Window window_ = 0;
    Atom property_ = None, incr_ = None;
};

class X11Clipboard : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x_.running()) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(wl::useX11Backend(x_.display()));
    }
    void TearDown() override { wl::useHeadlessBackend(); }

    // Lets the backend answer all that the server has for it, and the server take the answers
    // (and report the errors they caused).
    void serve() {
        wl::syncX11();
        pumpOnce();
        wl::syncX11();
        pumpOnce();
    }

    // What `readers` xclip processes started at once paste of `target`, served by this thread.
    std::vector<std::string> paste(const std::string& target, int readers) {
        std::vector<std::string> outs(static_cast<std::size_t>(readers));
        std::vector<int> codes(static_cast<std::size_t>(readers), -1);
        std::atomic<int> finished{0};
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < outs.size(); ++i)
            threads.emplace_back([&, i] {
                codes[i] = x_.run("xclip", {"-selection", "clipboard", "-t", target, "-o"}, &outs[i]);
                ++finished;
            });
        while (finished < readers) {
            pumpOnce();
            wl::waitForInput(std::chrono::milliseconds(100));
        }
        for (std::thread& t : threads) t.join();
        for (int code : codes) EXPECT_EQ(code, 0) << "xclip -t " << target;
        return outs;
    }

    // A large image offered, and a requestor of ours that has read its first part.
    struct Started {
        std::string png, first;
    };
    Started startLargeTransfer(Requestor& r) {
        Started s{largePng(), {}};
        EXPECT_TRUE(wl::setClipboardPng(bytesOf(s.png)));
        r.ask("image/png");
        serve();
        std::size_t size = 0;
        std::string whole;
        EXPECT_TRUE(r.answer(size, whole)) << "a " << s.png.size() << "-byte image was answered at once";
        EXPECT_EQ(size, s.png.size());
        serve();
        s.first = r.nextPart();
        EXPECT_FALSE(s.first.empty());
        EXPECT_LT(s.first.size(), s.png.size());
        return s;
    }

    XvfbServer x_;
};

TEST_F(X11Clipboard, XclipPastesSmallAndLargePayloadsByteForByte) {
    struct Case {
        const char* what;
        const char* target;  // "image/png", or a text target
        std::string bytes;
        int readers;  // xclip processes reading at once
    };
    const Case cases[] = {
        {"a short text", "UTF8_STRING", "Render 1920 \xC3\x97 1080 saved\n", 1},
        {"a 20 MB text, past the largest request", "UTF8_STRING", longText(20u << 20), 1},
        {"a small image", "image/png", randomPng(16, 1), 1},
        {"a 48 MB image to three readers at once", "image/png", randomPng(4096, 2), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.target) == "image/png") ASSERT_TRUE(wl::setClipboardPng(bytesOf(c.bytes)));
        else ASSERT_TRUE(wl::setClipboardText(c.bytes));
        for (const std::string& pasted : paste(c.target, c.readers)) {
            EXPECT_EQ(pasted.size(), c.bytes.size());
            EXPECT_TRUE(pasted == c.bytes) << "the pasted bytes differ";
        }
        EXPECT_EQ(wl::x11ClipboardTransfersUnderWay(), 0u);
    }
}

TEST_F(X11Clipboard, ATransferEndsWhenItsRequestorGoesAway) {
    struct Case {
        const char* what;
        int partsRead;  // -1: the window goes before the request is answered
    };
    for (const Case c : {Case{"before the answer", -1}, Case{"after the announcement", 0}, Case{"part way through", 2}}) {
        SCOPED_TRACE(c.what);
        Requestor r(x_.display());
        ASSERT_TRUE(r.connected());
        ASSERT_TRUE(wl::setClipboardPng(bytesOf(largePng())));
        r.ask("image/png");
        if (c.partsRead < 0) {
            // The owner meets a window that is gone (BadWindow) when it answers.
            r.destroyWindow();
            serve();
        } else {
            serve();
            std::size_t size = 0;
            std::string whole;
            ASSERT_TRUE(r.answer(size, whole));
            for (int part = 0; part < c.partsRead; ++part) {
                serve();
                ASSERT_FALSE(r.nextPart().empty());
            }
            serve();
            EXPECT_EQ(wl::x11ClipboardTransfersUnderWay(), 1u);
            r.destroyWindow();
            serve();
        }
        EXPECT_EQ(wl::x11ClipboardTransfersUnderWay(), 0u);
    }
    // The clipboard still serves the next reader.
    const std::string text = longText(9u << 20);
    wl::setClipboardText(text);
    EXPECT_TRUE(paste("UTF8_STRING", 1).front() == text);
}

TEST_F(X11Clipboard, ATransferFinishesWithWhatItStartedWithWhenTheClipboardChangesHands) {
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"we offer a new text", [] { wl::setClipboardText("a new text"); }},
        {"another program takes the clipboard",
         [this] {
             Requestor other(x_.display());
             ASSERT_TRUE(other.connected());
             Display* d = other.display();
             Window owner = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
             XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), owner, CurrentTime);
             XSync(d, False);
             serve();
             // What we offered is let go; the transfer keeps its own.
             EXPECT_TRUE(wl::clipboardPng().empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Requestor r(x_.display());
        ASSERT_TRUE(r.connected());
        const Started s = startLargeTransfer(r);
        c.change();
        std::string pasted = s.first;
        for (std::string part; serve(), !(part = r.nextPart()).empty();) pasted += part;
        EXPECT_EQ(pasted.size(), s.png.size());
        EXPECT_TRUE(pasted == s.png) << "the pasted bytes differ";
        EXPECT_EQ(wl::x11ClipboardTransfersUnderWay(), 0u);
    }
}

}  // namespace
