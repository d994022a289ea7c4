#pragma once
// The picture of a host render that was saved to no file yet: it waits in the cache's
// "unsaved-renders" folder until the user saves it, and clearing the cache keeps it.

#include <filesystem>

namespace storage {

// The waiting render's file; empty when none waits.
std::filesystem::path unsavedHostRenderPath();
void setUnsavedHostRenderPath(const std::filesystem::path& file);

}  // namespace storage
