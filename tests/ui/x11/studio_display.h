#pragma once
// What a real studio on a test's X server starts from: its user folders under the test's own
// home and DISPLAY set to the server; and the fake desktop programs it calls (file dialogs,
// xdg-open), written as shell scripts into a folder the test puts first on PATH.

#include <filesystem>
#include <fstream>
#include <string>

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
