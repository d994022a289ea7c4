// Save scene with 3D content on a scene that is still finishing says so in the words every
// waiting command uses.
#include <gtest/gtest.h>

#include <functional>

#include "platform/wl/backend.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"
#include "platform/wl/window.h"
#include "ui/documents/document_hooks.h"
#include "ui/documents/save_scene.h"
#include "ui/queue/render_workspace.h"
#include "ui/themed_dialog/themed_message_box.h"

namespace {

std::function<void()> g_inside;
void insideTimer(wl::WindowHandle, std::uint32_t, std::uintptr_t id, std::uint32_t) {
    const wl::WindowHandle box = currentMessageBoxWindow();
    if (!box || !wl::isWindowVisible(box)) return;
    wl::killTimer(0, id);
    auto action = std::move(g_inside);
    g_inside = nullptr;
    if (action) action();
}

}  // namespace

TEST(SaveScene, AnUnfinishedSceneIsRefusedWithTheSharedText) {
    const documents::DocumentHooks saved = documents::documentHooks();
    documents::DocumentHooks hooks;
    hooks.capture = [] { return StudioProject{}; };
    hooks.sceneOpen = [] { return true; };
    documents::setDocumentHooks(hooks);
    render_queue::setSceneComplete(false);
    wl::setClipboardText("");
    g_inside = [] {
        wl::injectKey(wl::VK_CONTROL, true);
        wl::injectKeyStroke('C');
        wl::injectKey(wl::VK_CONTROL, false);
        wl::injectKeyStroke(wl::VK_ESCAPE);
    };
    wl::setTimer(0, 79, 1, insideTimer);
    pui::saveScene();
    EXPECT_EQ(wl::getClipboardText(), "Save scene with 3D content\r\n\r\n" + render_queue::sceneStillFinishingText() +
                                          "\n\nSave scene with 3D content is available then.");
    EXPECT_EQ(render_queue::sceneStillFinishingText(),
              "Halcyte is still finishing this scene (normal / roughness maps, reflections, textures): the final "
              "render starts when it is complete.");
    documents::setDocumentHooks(saved);
}
