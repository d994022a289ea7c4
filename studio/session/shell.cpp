/*
 * Implements the plain shell as a top-level window with one child, the viewport. Session calls
 * come through the StudioShell interface, while window messages reach the same object through the
 * pointer in the root window's user data. Both paths share the two handles, which count as absent
 * when they are 0 or their window is gone, so calls before the build or after closing find no
 * window to act on. Closing the root destroys it, clears the handles and posts the quit message.
 */
#include "studio/session/shell.h"

#include <stdexcept>

#include "platform/wl/dc.h"
#include "ui/themed_dialog/themed_message_box.h"
#include "studio/viewport/window.h"

namespace {

constexpr const char* kPlainShellClass = "K4StudioPlainShell";

// One top-level window whose client area is the viewport; closing it ends the studio.
class PlainStudioShell final : public StudioShell {
public:
    PlainStudioShell(int width, int height) : width_(width), height_(height) {}
    wl::WindowHandle build(const StudioProject& project, unsigned, wl::WndProc viewportProc) override {
        viewportDenoiser_ = project.viewportDenoiser;
        // Live windows are kept for the next project, so only the denoiser switch above changes
        // and the viewport procedure passed in is not used.
        if (root_ && wl::isWindow(root_) && viewport_ && wl::isWindow(viewport_)) return viewport_;
        registerClasses(viewportProc);
        root_ = wl::createWindowEx(0, kPlainShellClass, "Halcyte", wl::WS_CAPTION | wl::WS_SYSMENU | wl::WS_CLIPCHILDREN,
                                   40, 40, width_, height_, 0, 0,
                                   reinterpret_cast<std::intptr_t>(this));
        if (!root_) throw std::runtime_error("The studio window could not be created.");
        // rootProc finds the object through this slot. It tests the pointer for null because
        // messages can arrive during the creation above, before the slot is set.
        wl::setWindowLong(root_, wl::GWLP_USERDATA, reinterpret_cast<std::intptr_t>(this));
        wl::Rect client{};
        wl::getClientRect(root_, client);
        // Sized from the measured client area, since width_ and height_ went to the outer window.
        viewport_ = wl::createWindowEx(0, viewport_window::kClassName, "", wl::WS_CHILD | wl::WS_VISIBLE, 0, 0,
                                       client.right, client.bottom, root_, 1);
        if (!viewport_) throw std::runtime_error("The viewport window could not be created.");
        return viewport_;
    }
    wl::WindowHandle rootWindow() const override { return root_ && wl::isWindow(root_) ? root_ : 0; }
    wl::WindowHandle viewport() const override { return viewport_ && wl::isWindow(viewport_) ? viewport_ : 0; }
    // Before the build and after the window is gone, the size given to the constructor is reported
    // instead.
    void viewportSize(int& width, int& height) const override {
        wl::Rect client{};
        if (viewport() && wl::getClientRect(viewport_, client)) {
            width = client.right - client.left;
            height = client.bottom - client.top;
        } else {
            width = width_;
            height = height_;
        }
    }
    void setStatusMessage(const std::string& text) override {
        status_ = text;
        // The title bar serves as the status line: "Checking scene data..." shows as "Halcyte -
        // Checking scene data...", and an empty text restores the bare name. Without a window the
        // text is still kept for statusMessage.
        if (rootWindow()) wl::setWindowText(root_, text.empty() ? std::string("Halcyte") : "Halcyte - " + text);
    }
    const std::string& statusMessage() const override { return status_; }
    bool preTranslate(const wl::Message&) override { return false; }
    std::optional<StudioProject> takeRequestedProject() override {
        std::optional<StudioProject> requested = std::move(requested_);
        requested_.reset();
        return requested;
    }
    void showEmptyState(bool on) override {
        // Hiding the child uncovers the root, whose paint handler draws the text for no open
        // scene.
        if (viewport()) wl::showWindow(viewport_, on ? wl::SW_HIDE : wl::SW_SHOW);
    }
    void showError(const std::string& caption, const std::string& text) override {
        themedMessageBox(rootWindow(), text.c_str(), caption.c_str(), wl::MB_OK | wl::MB_ICONERROR);
    }
    void showWarning(const std::string& caption, const std::string& text) override {
        themedMessageBox(rootWindow(), text.c_str(), caption.c_str(), wl::MB_OK | wl::MB_ICONWARNING);
    }
    void destroy() override {
        if (rootWindow()) {
            wl::WindowHandle root = root_;
            // Cleared before the call because destroying the window runs WM_DESTROY in rootProc.
            // The object then no longer hands out the dying handles, and the handler skips its own
            // clearing but still posts the quit message.
            root_ = viewport_ = 0;
            wl::destroyWindow(root);
        }
        root_ = viewport_ = 0;
    }
    bool fixedViewport() const override { return true; }
    bool viewportDenoiserOn() const override { return viewportDenoiser_; }
    // Changes only the shell's copy; the next build takes the project's value again.
    void turnViewportDenoiserOff() override { viewportDenoiser_ = false; }

private:
    static std::intptr_t rootProc(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                  std::intptr_t lParam) {
        auto* self = reinterpret_cast<PlainStudioShell*>(wl::getWindowLong(window, wl::GWLP_USERDATA));
        switch (message) {
        case wl::WM_CLOSE:
            wl::destroyWindow(window);
            return 0;
        case wl::WM_DESTROY:
            // The comparison keeps a message for another window from clearing the handles this
            // object holds now.
            if (self && self->root_ == window) self->root_ = self->viewport_ = 0;
            wl::postQuitMessage(0);
            return 0;
        case wl::WM_SIZE:
            // The low 16 bits of lParam are the new client width and the next 16 the height:
            // 0x02D00500 gives 1280 by 720. The child is moved to match, so it keeps filling the
            // root.
            if (self && self->viewport())
                wl::moveWindow(self->viewport_, 0, 0, static_cast<int>(lParam & 0xFFFF),
                               static_cast<int>((lParam >> 16) & 0xFFFF), true);
            return 0;
        case wl::WM_PAINT: {
            wl::PaintStruct ps;
            if (wl::Dc* dc = wl::beginPaint(window, ps)) {
                wl::Rect client{};
                wl::getClientRect(window, client);
                dc->fillRect(client, 0x202020);
                dc->setBkMode(wl::TRANSPARENT);
                dc->setTextColor(0xC8C8C8);
                dc->drawText("No scene is open.", client, wl::DT_CENTER | wl::DT_VCENTER | wl::DT_SINGLELINE);
            }
            wl::endPaint(window, ps);
            return 0;
        }
        default:
            return wl::defWindowProc(window, message, wParam, lParam);
        }
    }

    static void registerClasses(wl::WndProc viewportProc) {
        // Registration outlasts the shell object, so a second shell in the process finds both
        // classes in place. The viewport class then keeps the procedure it was first registered
        // with.
        if (!wl::isClassRegistered(kPlainShellClass)) wl::registerClass({kPlainShellClass, &rootProc, 0, 0, false});
        if (!wl::isClassRegistered(viewport_window::kClassName))
            wl::registerClass({viewport_window::kClassName, viewportProc, 0, 0, false});
    }

    // The size asked for at creation; resizing the window does not update it.
    int width_, height_;
    wl::WindowHandle root_ = 0, viewport_ = 0;
    std::string status_;
    std::optional<StudioProject> requested_;
    bool viewportDenoiser_ = false;
};

}  // namespace

std::unique_ptr<StudioShell> makePlainStudioShell(int width, int height) {
    return std::make_unique<PlainStudioShell>(width, height);
}
