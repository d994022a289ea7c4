#pragma once
// The material issues report of the open scene: the file's issues followed by the studio's
// own, watched once a second (timer 31265 of the main window), with the counts in the log
// stream, each new line in the log window and a summary in the status line. UI thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/wl/window.h"
#include "ui/materials/material_issues.h"

namespace materials {

struct MaterialIssueList {
    std::string host;
    std::vector<MaterialIssue> issues;
};

// What the report needs of the studio; an empty member is simply not called.
struct MaterialIssuesHost {
    std::function<void(const std::string&)> setStatus;
    std::function<wl::WindowHandle()> mainWindow;
    std::function<wl::Font()> uiFont;
    // The issues block's refresh, set while the block exists.
    std::function<void()> refreshBlock;
};
MaterialIssuesHost& materialIssuesHost();

inline constexpr std::uintptr_t kMaterialIssuesTimer = 31265;

// A line of the log window; kept here until the log window exists.
struct LogWindowLine {
    std::string text;
    bool warning = false;
};
void appendLogWindowLine(const std::string& text, bool warning);
std::vector<LogWindowLine>& logWindowLines();

struct TextureFailure {
    std::filesystem::path path;
    std::string message;
};

void loadMaterialIssues(const std::filesystem::path& sceneFolder, const std::vector<std::string>& warnings);
void setMaterialIssuesPending();
void addTextureServiceIssues(const std::vector<TextureFailure>& failures);
void refreshMaterialIssues(bool force);
void materialIssuesWatchTick(wl::WindowHandle, std::uint32_t, std::uintptr_t, std::uint32_t);
// Stops the watch and forgets the scene (the panel goes).
void closeMaterialIssues();

const MaterialIssueList& materialIssueList();
const std::string& materialIssuesPendingNote();

std::string materialIssuesSummary(const MaterialIssueList& list);
std::string convertedIssuesText(const MaterialIssueList& list);

}  // namespace materials
