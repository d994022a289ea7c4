#pragma once
// A frame object of a sequence file or a serve request, laid over the project: another
// camera, changed lighting values, a time, a field of view, light overrides, automatic
// exposure, instance transforms, live light edits, a focus distance, a host frame file,
// motion blur and where to write the result.

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/records/studio_project.h"
#include "batch/final_frame_record.h"

namespace batch {

// Throws on the first invalid member with its sentence, or the JSON library's error for a
// member of the wrong type.
FinalFrame readSequenceFrame(const nlohmann::json& frame, const StudioProject& project,
                             const std::filesystem::path& baseFolder);

}  // namespace batch
