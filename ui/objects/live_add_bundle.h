#pragma once
// Objects added live by the host: each add bundle folder's add.json names the host objects
// that own the instances the renderer appended for it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scene/scene_objects.h"

// The model with one bundle's objects merged in (the argument is not changed). `first` is the
// bundle's first scene instance; `instances` receives the bundle's instance count. Throws one
// sentence, or the JSON reader's error for a member of the wrong type.
SceneObjects mergeAddBundle(const SceneObjects& model, std::string_view text, std::uint32_t first,
                            std::uint32_t* instances = nullptr);

// The text of a bundle's add.json: a plain file (no link, no pipe) of at most 64 MiB; a
// missing file reads as empty, anything else that is not such a file throws "add.json is not
// valid JSON".
std::string readAddJson(const std::filesystem::path& folder);

// Adds the bundles' objects to the current model, the first bundle starting at scene instance
// `first`; `appended`, when given, is the instance count the renderer appended for all of
// them, which the bundles' counts must add up to. On any failure the model and the tab stay
// as they were and "OBJECTS ADD skipped (...)" is logged.
void applyLiveAddBundle(const std::vector<std::filesystem::path>& folders, std::uint32_t first,
                        std::optional<std::uint32_t> appended = std::nullopt);
