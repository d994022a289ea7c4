#pragma once
// Opening a scene document through the file cache: the package is checked and unpacked (or
// its unpacked copy reused) on a worker thread while the UI waits, first briefly, then
// behind the progress dialog. A reused copy has its digests checked in the background; the
// user is warned in the status line when it turns out damaged.

#include "package/open_package.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/wl/wl_types.h"

namespace pui {

// The project file inside the unpacked copy; nothing when the open failed or was cancelled
// (the user has been told). `owner` may be 0 (the command line).
std::optional<std::filesystem::path> extractScene(const std::filesystem::path& document, wl::WindowHandle owner);

// The background check of a reused copy: one per open, each reporting its own file. The
// result is picked up on the UI thread by a window-less 1000 ms timer that ends when no
// check is left.
void startCachedCopyVerification(const std::filesystem::path& document, const k4pkg::OpenedPackage& package);
// One pass of that timer (tests call it): logs and shows every finished check; true while
// a check is still running or waiting.
bool pollCachedCopyVerifications();
// Checks still running or waiting to be reported.
int pendingCachedCopyVerifications();

}  // namespace pui

namespace documents {
// The user's text for a failed open or save: the message, after a sentence chosen by the
// package error's code.
std::string packageErrorText(const std::exception& error);
}  // namespace documents
