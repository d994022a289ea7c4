#pragma once
// What a real studio on a test's X server starts from: its user folders under the test's own
// home and DISPLAY set to the server; and the fake desktop programs it calls (file dialogs,
// xdg-open), written as shell scripts into a folder the test puts first on PATH.

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/ini_file.h"
#include "support/process_driver.h"
#include "xvfb_server.h"

inline test_support::ProcessOptions studioOnDisplay(const XvfbServer& x, const std::string& home) {
    test_support::ProcessOptions options;
    test_support::isolateUserFolders(options, home);
    options.setEnv["DISPLAY"] = x.display();
    // No background card thumbnail batches unless a test asks for them: they would take the
    // CPU from what the test watches.
    options.setEnv["HALCYTE_CARD_THUMBNAILS"] = "0";
    return options;
}

inline void writeFakeProgram(const std::filesystem::path& bin, const std::string& name, const std::string& script) {
    std::filesystem::create_directories(bin);
    std::ofstream(bin / name) << "#!/bin/sh\n" << script;
    std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
}

// The viewport of a studio started on `home` (its viewer settings there) rests once it has
// `samples` samples. A test that reads no converged viewport picture leaves the machine to
// what it watches, instead of a viewport sampling on towards thousands the whole test long;
// an edit wakes the resting viewport.
inline void restViewportAfter(const std::string& home, int samples) {
    const std::filesystem::path folder = std::filesystem::path(home) / "config" / "halcyte";
    std::filesystem::create_directories(folder);
    ini_file::writeString(folder / "viewer.ini", "viewer", "sampleLimit", std::to_string(samples));
}
