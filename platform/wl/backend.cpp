/*
 * Holds the one installed backend and passes the public clipboard and screen calls on to it. The
 * headless backend is there from the first use, so callers need no set-up; installing another
 * destroys the one before, and references from backend() then dangle.
 */
#include "platform/wl/backend.h"

#include "platform/wl/wl_internal.h"

#include <memory>

namespace wl {
namespace detail {
namespace {

class HeadlessBackend : public Backend {
public:
    HeadlessBackend(Rect screen, Rect work) : screen_(screen), work_(work.empty() ? screen : work) {}
    Rect screenRect() override { return screen_; }
    Rect workArea(Point) override { return work_; }

private:
    Rect screen_, work_;
};

// A function-local static is built on first use, so static initialisers elsewhere can already call
// backend().
std::unique_ptr<Backend>& current() {
    static std::unique_ptr<Backend> b = std::make_unique<HeadlessBackend>(Rect{0, 0, 1920, 1080}, Rect{});
    return b;
}

}  // namespace

Backend& backend() { return *current(); }
WindowHandle Backend::foregroundWindow() { return getActiveWindow(); }
void installBackend(std::unique_ptr<Backend> b) { current() = std::move(b); }

}  // namespace detail

void useHeadlessBackend(Rect screen, Rect workArea) {
    // The DPI is global to the layer, so a value read by a former X11 backend is put back to 96.
    setSystemDpi(96);
    detail::installBackend(std::make_unique<detail::HeadlessBackend>(screen, workArea));
}

bool setClipboardText(const std::string& text) {
    detail::backend().setClipboardText(text);
    return true;
}
std::string getClipboardText() { return detail::backend().clipboardText(); }
bool setClipboardPng(std::vector<std::uint8_t> png) { return detail::backend().setClipboardPng(std::move(png)); }
const std::vector<std::uint8_t>& clipboardPng() { return detail::backend().clipboardPng(); }
Rect screenRect() { return detail::backend().screenRect(); }

}  // namespace wl
