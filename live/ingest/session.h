#pragma once
// Starts the session writer on a whole ingest stream: the stream's meshes and instances
// become a plain session_writer::Scene for scene/ to write.

#include <filesystem>
#include <optional>
#include <string>

#include "live/ingest/scene_ingest.h"
#include "scene/session_writer.h"

// Builds the writer's scene from the stream and starts it: "not needed", "running" or
// "failed: " + the message. Never throws.
std::string startSessionWriter(const std::filesystem::path& folder, const scene_ingest::Ingest& ingest,
                               std::optional<session_writer::MaterialHead> head = std::nullopt);
