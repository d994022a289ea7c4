#pragma once
// The "motion" object of a frame: a shutter interval, keys that place the camera and the
// moving instances at instants inside it, and host frame files with their host times.

#include <filesystem>

#include <nlohmann/json.hpp>

#include "batch/final_frame_record.h"

namespace batch {

// Throws the first invalid member's sentence ("Invalid motion blur <value>" and the whole
// sentences of the rules), or the JSON library's error for a missing or mistyped member.
MotionBlurSpec readMotionBlurSpec(const nlohmann::json& motion, const std::filesystem::path& baseFolder);

}  // namespace batch
