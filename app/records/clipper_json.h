#pragma once
// Readers of the clipper object form shared by Live Link and project files.

#include <nlohmann/json.hpp>
#include <vector>

#include "app/records/section_plane.h"

// Reads one clipper object onto the SectionPlane defaults and sets `present`.
// Keys are read in a fixed order, so the first faulty key names the message.
// A fault raises std::runtime_error with its one-sentence message; a value of
// the wrong JSON type raises the JSON library's error.
SectionPlane parseClipper(const nlohmann::json& object);

// One object gives a list of one clipper; anything else is read as an array of
// at most 8 clipper objects, in order.
std::vector<SectionPlane> parseClippers(const nlohmann::json& value);
