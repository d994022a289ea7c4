#pragma once
// What the render panel's job cards and render element rows show: their texts and colours,
// the render elements summary, and a width or height field read as a pixel size.

#include "app/records/output_options.h"
#include "app/records/render_job.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace render_queue {

struct CardColour {
    std::uint8_t r, g, b;
    friend bool operator==(const CardColour&, const CardColour&) = default;
};
inline constexpr CardColour kCardBackground{39, 39, 39}, kCardSelected{74, 54, 34}, kCardBox{28, 28, 28},
    kCardTicked{232, 125, 13}, kCardSecondary{171, 171, 171}, kCardDisabledName{82, 82, 82},
    kCardHighlight{255, 184, 105}, kCardFailed{225, 22, 28}, kCardWhite{255, 255, 255};

// A card's name colour, its status text ("Off" for a disabled job) and the status colour.
CardColour jobCardNameColour(const RenderQueueEntry& entry, bool selected);
std::string jobCardStatusText(const RenderQueueEntry& entry);
CardColour jobCardStatusColour(const RenderQueueEntry& entry);
// The job's summary parts under a card's name, spaces made no-break, joined with " · ".
std::string jobCardDetails(const RenderQueueEntry& entry);

// "Render elements: none  ▾", "Render elements: Specular  ▾", "Render elements: 2 selected  ▾".
std::string renderElementsSummary(std::uint32_t mask);
// An element row's right column: "data" or "light", then "  ·  " and "EXR layer" or the
// element file's extension when the output field names an image file.
std::string elementRowRightText(std::uint32_t element, std::string_view outputField, const OutputOptions& options);

// The number typed in a width or height field, or 0 (empty, a unit, negative, above 100000).
std::uint32_t readPixelSizeText(std::string_view text);

}  // namespace render_queue
