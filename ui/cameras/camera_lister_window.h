#pragma once
// The camera lister's window: a child of the studio's main window, drawn entirely by the
// program (header buttons, search band, cards, group headers, the scrollbar and the drag
// feedback), with the search box and the in-place rename box as child edits. Layout and
// painting are in logical pixels scaled by the window's UI scale; pointer positions are
// divided by it before hit tests. Card commands go to the parent as WM_APP + 25 (code in
// wParam, camera or group index in lParam). UI thread only.

#include "platform/wl/dc.h"
#include "platform/wl/wl_types.h"
#include "ui/cameras/camera_lister.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cameras {

class CameraListerWindow {
public:
    // Creates the window (hidden until placed and shown) over the model and installs the
    // model's view hooks; throws "Cannot register camera lister", "Cannot create camera
    // lister" or "Cannot create camera search".
    CameraListerWindow(wl::WindowHandle parent, wl::Font font, CameraLister& model);
    ~CameraListerWindow();
    CameraListerWindow(const CameraListerWindow&) = delete;
    CameraListerWindow& operator=(const CameraListerWindow&) = delete;

    // Moves the window to a logical rectangle of its parent and repaints.
    void place(float x, float y, float width, float height);
    void show(bool visible);
    // Clamps the scroll, places the search box and repaints.
    void layout();
    void scrollBy(int delta);
    void scrollRowIntoView(std::size_t row);

    float scale() const;
    // The client size in logical pixels.
    wl::Size logicalSize() const;
    int maxScroll() const;
    // A row's rectangle in logical window coordinates.
    wl::Rect rowRect(std::size_t row) const;

    // Paints the whole lister into a DC of the client's physical size.
    void paint(wl::Dc& dc);

    // Input (camera_lister_input.cpp).
    void press(std::uint32_t message, wl::Point logical);
    void pointerMoved(wl::Point logical, wl::Point client);
    void pressEnded(bool buttonReleased);
    void updateDropTarget(int y);
    void cancelDrag();
    void notify(int code, std::int64_t index);

    // Menus and the rename box (camera_lister_menus.cpp).
    void showCameraMenu(std::size_t camera, wl::Point screen);
    void showGroupMenu(std::int64_t group, wl::Point screen);
    void showFilterMenu(wl::Point screen);
    void beginCameraRename(std::size_t camera);
    void beginGroupRename(std::size_t group);
    bool endRename(bool commit, bool fromKeyboard);

    void loadIcons();
    void drawIcon(wl::Dc& dc, const std::string& name, float x, float y, float size, bool active);

    CameraLister& model;
    wl::WindowHandle window = 0;
    wl::WindowHandle parent = 0;
    wl::Font font = 0;
    wl::Font titleFont = 0, textFont = 0;
    // Decoded card thumbnails by camera index, at their size on screen, with the bytes they
    // came from (a null image: decoding failed, not tried again for the same bytes). An entry
    // serves while the camera's bytes and the size stay; a rebuild keeps the entries painted
    // since the one before, so typing in the search box scales nothing again.
    struct CachedThumbnail {
        std::vector<std::uint8_t> png;
        int width = 0, height = 0;
        bool painted = false;
        std::unique_ptr<wl::Bitmap> image;
    };
    std::map<std::size_t, CachedThumbnail> thumbnailCache;
    void pruneThumbnailCache();
    std::map<std::string, std::unique_ptr<wl::Bitmap>> icons;

private:
    // Makes the title and text fonts for the current UI scale when it changed.
    void ensureFonts();
    float fontScale = 0;
    void paintCard(wl::Dc& dc, std::size_t camera, const wl::Rect& r);
    void paintGroupHeader(wl::Dc& dc, std::size_t group, const wl::Rect& r);
    void paintDragFeedback(wl::Dc& dc, int W, int H);
    const wl::Bitmap* thumbnailOf(std::size_t camera);
};

// The pixels of a card thumbnail (a 150 × 84 PNG), or null when the bytes are no such PNG
// or cannot be decoded.
std::unique_ptr<wl::Bitmap> decodeCardThumbnail(const std::vector<std::uint8_t>& png);

// The text last written as "CAMERA DRAG LABEL" (one per process), so a label is logged once
// each time it changes.
std::string& lastLoggedDragLabel();

}  // namespace cameras
