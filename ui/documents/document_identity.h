#pragma once
// The names a scene goes by, derived from its host document first: the project's display
// name, the default folder and file name of rendered images, the current scene document,
// the window title that follows a live session's host document, and the small text helpers
// that go with them.

#include "ui/documents/current_document.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace documents {

// What the derivations read of the studio.
struct NamingInputs {
    std::filesystem::path projectPath;  // the file the project was loaded from; empty: none
    std::filesystem::path scenePath;    // the open scene; empty: none
    CurrentDocument current;
    bool emptyState = false;            // the studio shows no scene
    std::vector<std::string> cameraNames;
    std::size_t activeCamera = 0;
};

// Each of <>:"/\|?* and every character below U+0020 becomes "_"; trailing blanks and
// full stops go.
std::string sanitizeFileName(const std::string& text);
// False for empty, "untitled" or "scene" (any case) and generated stamps
// ("20250101-120000-..."); true otherwise.
bool isMeaningfulName(const std::string& name);
// Removes white space from the end, then from the start.
void trimInPlace(std::string& text);

// The current document when it is a scene document of the open scene; else empty.
std::filesystem::path currentSceneDocumentPath(const NamingInputs& in);
std::filesystem::path defaultOutputFolder(const NamingInputs& in);
std::string defaultRenderFileName(const NamingInputs& in, bool withCamera);
std::string projectDisplayName(const NamingInputs& in);

// The same for the running studio (through the document hooks).
NamingInputs studioNamingInputs();
std::filesystem::path defaultOutputFolder();
std::string defaultRenderFileName(bool withCamera);
std::string projectDisplayName();

// False only for HALCYTE_HQ_OUTPUT_FOLLOWS_CAMERA of at most three characters beginning
// with "0"; read once.
bool hqOutputFollowsCamera();
// Re-titles the main window when the live session's host document changed since the last
// call (logs "HOST DOCUMENT <path>").
void updateHostDocumentTitle();
// The text the Output field is to get so that it follows the default path `value`: none
// while the field holds a path of the user's own (any non-empty text other than the last
// default, compared without case). `lastDefault` becomes `value` unless the user's path stays.
std::optional<std::string> outputFieldDefault(const std::string& current, std::optional<std::string>& lastDefault,
                                              const std::string& value);
// The Output field's first text is a default of its panel's, not a path the user typed.
void takeOutputFieldAsDefault(const std::optional<std::string>& text);
// Puts the default output path into the high-quality Output field unless the user typed their
// own (logs "HQ OUTPUT DEFAULT <path> why=<why>" when it changes the field).
void updateHighQualityOutputDefault(const char* why);
// A one-second window-less timer that runs updateHostDocumentTitle (started once).
void startHostDocumentTitleTimer();

}  // namespace documents
