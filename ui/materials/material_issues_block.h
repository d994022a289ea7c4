#pragma once
// The Materials tab's issues block: an owner-drawn note that says what was not translated and
// how to fix it, and "Show material issues" (4300), which lists every issue in a dialog with
// "Copy list". UI thread only.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/wl/controls.h"
#include "ui/materials/material_issues_report.h"

class RolloutPanel;

namespace materials {

inline constexpr int kShowMaterialIssues = 4300, kMaterialIssuesList = 4301, kCopyMaterialIssues = 4302,
                     kMaterialIssuesNote = 4303;
// The note's text is cut at this many UTF-16 units.
inline constexpr std::size_t kMaterialIssuesNoteLimit = 1199;

void buildMaterialIssuesBlock(RolloutPanel& panel, std::size_t section);
void destroyMaterialIssuesBlock();
void refreshMaterialIssuesBlock();
bool paintMaterialIssuesNote(const wl::DrawItemStruct& item);
// 0 for another id; else the dialog (or the status line when there is nothing) and 2.
int showMaterialIssuesDialog(int id);

std::string materialIssuesBlockText(const MaterialIssueList& list);
std::string joinIssueBanners(const MaterialIssueList& list);
std::string materialIssuesClipboardText(const MaterialIssueList& list);
std::string materialIssuesDialogNote(const MaterialIssueList& list);
// The dialog list's visible rows: the count clamped to 4..12.
int materialIssuesListRows(std::size_t count);

// The block's controls (0 while it does not exist), for tests.
wl::WindowHandle materialIssuesNoteWindow();
wl::WindowHandle materialIssuesButtonWindow();

}  // namespace materials
