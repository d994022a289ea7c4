#pragma once
// Work beside the UI thread that the session waits for: the session writer of a scene
// folder, and the responsive read of a project's scene.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/records/studio_project.h"
#include "platform/wl/wl_types.h"
#include "scene/session_writer.h"

class Asset;

// A session writer still writes `folder`.
bool isSessionWriterPending(const std::filesystem::path& folder);
// Waits while the writer of `folder` runs, polling every 20 ms, at most `timeoutMs` (a
// positive limit asks it to hurry); its result once done, none without a writer or when
// the time ran out (it is left running).
std::optional<session_writer::WriteResult> waitForSessionWriter(const std::filesystem::path& folder,
                                                                std::uint32_t timeoutMs);
// Reads the project's scene on a worker while this thread keeps answering its windows; a
// quit seen meanwhile is posted again after the read. Rethrows the read's error.
std::unique_ptr<Asset> readAssetResponsive(wl::WindowHandle root, const StudioProject& project);
