#pragma once
// The render elements a final render can save beside the beauty, element lists and
// their text form, and the output naming pattern.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct RenderElementInfo {
    const char* label;
    const char* key;
    bool utility;    // a data pass: no exposure scaling, samples capped by the batch renderer
    bool floatPass;  // written with the ".exr" extension
};

constexpr std::uint32_t kRenderElementCount = 29;  // ids 0 (beauty) .. 28

// Ascending element ids without repeats; the beauty (0) is never part of a list.
using RenderElementList = std::vector<std::uint32_t>;

const RenderElementInfo& renderElementInfo(std::uint32_t id);  // ids above 28 give the beauty row

// The key of an element ("zdepth"); ids above 28 give "beauty".
std::string renderElementName(std::uint32_t id);

// Comma-separated keys or labels, letter case ignored; throws std::invalid_argument
// "Unknown render element: " + item (non-ASCII shown as "?").
RenderElementList parseRenderElements(std::string_view textValue);

// Keys of the elements 1..28 in the list, in element order, joined by ",".
std::string formatRenderElementList(const RenderElementList& elements);

// Lighting, GI, reflection, refraction and self-illumination (ids 2..6).
bool isLightComponentElement(std::uint32_t id);

// True when no element needs a pass of its own (every id in 2..6); with
// HALCYTE_ELEMENT_PASSES=separate only an empty list does.
bool elementsShareBeautyPass(const RenderElementList& elements);

// Empty, or at most 200 characters holding "<element>" and only the tokens <name>,
// <element>, <frame> and file-name characters; throws std::invalid_argument otherwise.
void validateNamingPattern(std::string_view pattern);
