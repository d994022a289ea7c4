#pragma once
// Turning an environment image into the renderer's prepared environment: the cache folder
// of a source, the converter prepare_environment.py run as a child process and polled by
// the shell window's timer, and the hand-over of a ready folder to the studio session.
// One conversion runs at a time; everything here runs on the UI thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/lighting/hdri_settings.h"

namespace environment_tab {

inline constexpr std::uintptr_t kEnvironmentPollTimer = 58097;
inline constexpr std::size_t kEnvironmentOutputBytes = 65536;

// "path|ticks[|clamp][|raw|srgb]": the text the cache folder's name is the hash of.
std::string environmentCacheKey(const std::string& source, std::int64_t lastWriteTicks, bool clamp, HdriColorSpace space);
// <cache root>/environments/env-<16 hex digits of the key's hash>.
std::filesystem::path environmentCacheFolder(const std::string& source, bool clamp, HdriColorSpace space);

struct EnvironmentConverter {
    std::filesystem::path interpreter;
    std::filesystem::path script;
    bool found = false;
};
EnvironmentConverter findEnvironmentConverter();
// The folder the converter is looked for in (tests point it at a fake installation); empty:
// the installation this program runs from.
void setEnvironmentInstallRoot(std::filesystem::path root);

// The converter's argv: interpreter, -B, script, source, --output, folder, then --clamp and
// --color-space raw|srgb as chosen.
std::vector<std::string> converterArguments(const EnvironmentConverter& converter, const std::string& source,
                                            const std::filesystem::path& folder, bool clamp, HdriColorSpace space);

// The last line of a converter's output, trailing line breaks removed.
std::string lastOutputLine(const std::string& output);

// Starts or reuses a conversion of `source` with the current HDRI choices.
void loadEnvironmentFile(const std::string& source);
// One poll of the running conversion (the 200 ms timer's work).
void pollEnvironmentPreparation();
// Tests: called in each poll between reading the pipe and asking whether the child ended,
// where a child may still write its last line and end.
void setAfterPollReadHook(std::function<void()> hook);
void finishEnvironmentPreparation(bool success, const std::string& error);
// Ends a running conversion at once (shell teardown) and forgets the HDRI rows' controls.
void cancelEnvironmentPreparation();
bool environmentPreparationRunning();
// The running child's process id (-1 when none).
int environmentPreparationProcess();

// The folder ready for the renderer, taken once by the studio session.
std::optional<std::filesystem::path> takePendingEnvironmentFolder();
// The session's word on the load of the taken folder.
void reportHdriLoaded(bool success, const std::string& error);
// The source of the environment last loaded here; empty when it is the scene's own.
const std::string& currentHdriPath();
void clearCurrentHdriPath();

}  // namespace environment_tab
