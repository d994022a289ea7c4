#pragma once
// A vertical, scrollable stack of titled sections that open and close by their headers;
// attached controls are laid out one below the other at full width and hidden with their
// closed section. The panel passes its children's notifications to its own parent.

#include "platform/wl/window.h"

#include <string>
#include <vector>

struct RolloutControl {
    wl::WindowHandle window = 0;
    int height = 0;  // DIPs
    bool hidden = false;
};
struct RolloutSection {
    std::string title;
    bool open = true;
    int top = 0, header = 32;
    std::vector<RolloutControl> controls;
};

class RolloutPanel {
public:
    explicit RolloutPanel(wl::WindowHandle parent);
    ~RolloutPanel();
    RolloutPanel(const RolloutPanel&) = delete;
    RolloutPanel& operator=(const RolloutPanel&) = delete;

    std::size_t addSection(std::string title, bool open);
    void attachControl(std::size_t section, wl::WindowHandle control, int height);
    void setControlHidden(wl::WindowHandle control, bool hidden);
    void show(bool visible);
    void move(int x, int y, int width, int height);
    void layout();
    void scrollTo(int position);
    void toggleSection(std::size_t index);
    wl::Rect thumbRect() const;
    void dumpLayout(const char* panelName) const;

    wl::WindowHandle window = 0;
    wl::Font headerFont = 0;
    std::vector<RolloutSection> sections;
    int scroll = 0, content = 0, focusIndex = -1;
    bool thumbDragging = false;
    int dragStartY = 0, dragStartScroll = 0;
    int layoutCount = 0;  // layouts done (tests)

    static std::intptr_t windowProc(wl::WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

private:
    void paint();
    int clientHeight() const;
    int clientWidth() const;
};
