#pragma once
// The rows of the scene statistics dialog: one label and value per figure of the loaded scene
// and of the GPU memory it uses.

#include <cstdint>
#include <string>
#include <vector>

#include "app/process/scene_statistics.h"

struct StatisticsRow {
    std::string label;
    std::string value;
    friend bool operator==(const StatisticsRow&, const StatisticsRow&) = default;
};

// Below 1 GiB "%.1f MB", else "%.2f GB".
std::string formatStatisticsSize(std::uint64_t bytes);
// "1,234,567"; 999 as it is.
std::string formatGroupedCount(std::uint64_t n);

std::vector<StatisticsRow> buildStatisticsRows(const SceneStatistics& s);

// The rows as the clipboard takes them: label, a tab, value and CR LF per row.
std::string statisticsClipboardText(const std::vector<StatisticsRow>& rows);
