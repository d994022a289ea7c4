#pragma once
// Painting of the render progress card: the dark rounded card, the progress rows or the
// result's title and body, and the buttons.

#include "platform/wl/dc.h"
#include "ui/queue/render_progress_layout.h"
#include "ui/queue/render_progress_texts.h"

#include <string>
#include <vector>

namespace render_progress_ui {

// What one paint shows.
struct CardPicture {
    bool resultMode = false;
    ProgressTexts progress;
    std::string title, body;
    wl::Colour titleColour = 0;
    std::vector<RenderProgressButton> buttons;
    std::uint32_t hotId = 0;
    int width = 0, height = 0;
};

// Height of the result body wrapped into the card's text width (0 for no body).
int resultBodyHeight(const std::string& body, float scale);
void paintRenderProgressCard(wl::Dc& dc, const CardPicture& picture, float scale);

}  // namespace render_progress_ui
