#pragma once
// The per-user folder for runtime objects (locks, sockets): $XDG_RUNTIME_DIR/halcyte,
// else a 0700 folder of our own under the user's temp folder ($HALCYTE_USER_TEMP, which
// the data locations set for the process and its children, else $TMPDIR or /tmp).

#include <filesystem>

namespace os_paths {

// Creates the runtime folder when missing and checks that it is a real folder owned
// by this user and closed to others (tightening its mode when it is ours). Reads the
// environment on every call. Throws std::runtime_error with one sentence when the
// folder cannot be made safe.
std::filesystem::path runtimeFolder();

}  // namespace os_paths
