#pragma once
// The early renderer: the renderer of a scene starts building (without a window) while the
// studio shell is still being prepared, and takes its place in the viewport once both are
// ready. HALCYTE_EARLY_RENDERER starting with "0" turns it off.

#include <filesystem>
#include <functional>
#include <future>
#include <memory>

#include "platform/wl/wl_types.h"

class Asset;
class Renderer;
class StudioShell;
namespace texture_streaming {
class Streamer;
}

bool earlyRendererEnabled();

class EarlyRenderer {
public:
    EarlyRenderer() = default;
    EarlyRenderer(EarlyRenderer&&) = default;
    // A build the target still ran is waited for first.
    EarlyRenderer& operator=(EarlyRenderer&&) = default;
    ~EarlyRenderer();
    // Starts building the renderer of `scene` at `width` x `height`; `scene` must outlive the
    // build. The build adopts `textureDonor`'s textures (the previous scene's frozen streamer).
    void start(const Asset& scene, const std::filesystem::path& kernels, int width, int height,
               std::shared_ptr<texture_streaming::Streamer> textureDonor = nullptr);
    // The same for a scene still being read: the build waits for `scene` and builds nothing
    // when it answers none (the read failed).
    void startAfterRead(std::shared_future<const Asset*> scene, const std::filesystem::path& kernels, int width,
                        int height);
    bool started() const { return build_.valid(); }
    // Waits for the build while the studio stays responsive (closing it ends the process),
    // presents into `viewport` and follows the viewport's size when it changed meanwhile.
    // Rethrows what the build threw.
    std::unique_ptr<Renderer> take(StudioShell& shell, wl::WindowHandle root, wl::WindowHandle viewport, int width,
                                   int height);

private:
    // Both starts: `scene` answers the scene to build (waiting for it) or none.
    void launch(std::function<const Asset*()> scene, const std::filesystem::path& kernels, int width, int height,
                std::shared_ptr<texture_streaming::Streamer> textureDonor, const char* note);
    std::future<std::unique_ptr<Renderer>> build_;
    int width_ = 0, height_ = 0;
};
