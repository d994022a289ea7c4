#pragma once
// What a real studio on a test's X server (or on none) starts from: its user folders under the
// test's own home, a viewport that rests at once, and DISPLAY set to the server; and the fake
// desktop programs it calls (file dialogs, xdg-open), written as shell scripts into a folder
// the test puts first on PATH.

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/ini_file.h"
#include "support/process_driver.h"
#include "xvfb_server.h"

inline std::filesystem::path viewerIniOf(const std::string& home) {
    return std::filesystem::path(home) / "config" / "halcyte" / "viewer.ini";
}

// The viewer settings a test's studio starts from: its viewport rests after one sample and is
// never denoised at rest. Most tests read the studio's windows, log and files, not the view's
// picture, and a viewport tracing on towards thousands of samples (and denoising whenever it
// is still) would take the cores from what they watch; an edit still wakes the view for its
// one sample. A viewer.ini already there (the test's own, or one a studio kept) is left as is.
inline void restViewerByDefault(const std::string& home) {
    const std::filesystem::path ini = viewerIniOf(home);
    if (std::filesystem::exists(ini)) return;
    std::filesystem::create_directories(ini.parent_path());
    ini_file::writeString(ini, "viewer", "sampleLimit", "1");
    ini_file::writeString(ini, "viewer", "idleDenoise", "0");
}

// For a test that reads the view's picture, its sample counts, its denoise at rest or the
// studio's own defaults of those settings: a studio started on `home` keeps the product's
// defaults (its viewer.ini holds neither key), however often the test starts one there.
inline void keepEndlessViewport(const std::string& home) {
    restViewerByDefault(home);
    for (const char* key : {"sampleLimit", "idleDenoise"}) ini_file::writeString(viewerIniOf(home), "viewer", key, std::nullopt);
}

// An endless view that is never denoised at rest: for a test that waits on the drawing view's
// status lines but reads no denoised picture.
inline void keepEndlessViewportWithoutIdleDenoise(const std::string& home) {
    keepEndlessViewport(home);
    ini_file::writeString(viewerIniOf(home), "viewer", "idleDenoise", "0");
}

inline test_support::ProcessOptions studioOnDisplay(const XvfbServer& x, const std::string& home) {
    test_support::ProcessOptions options;
    test_support::isolateUserFolders(options, home);
    restViewerByDefault(home);
    options.setEnv["DISPLAY"] = x.display();
    // No background card thumbnail batches unless a test asks for them: they would take the
    // CPU from what the test watches.
    options.setEnv["HALCYTE_CARD_THUMBNAILS"] = "0";
    return options;
}

// A studio without a display (headless): the user folders and viewer settings of one on a
// display, DISPLAY unset.
inline test_support::ProcessOptions headlessStudio(const std::string& home) {
    test_support::ProcessOptions options;
    test_support::isolateUserFolders(options, home);
    restViewerByDefault(home);
    options.unsetEnv.push_back("DISPLAY");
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
