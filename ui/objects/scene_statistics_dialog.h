#pragma once
// The modal "Scene statistics" dialog: the provider's figures as rows, each logged, with Copy
// and Close.

#include <string>
#include <vector>

#include "platform/wl/wl_types.h"
#include "ui/objects/scene_statistics_rows.h"

// Shows the dialog over `owner`; without a provider, or when it fails, a status message instead.
void showSceneStatistics(wl::WindowHandle owner);

// The rows of the last opening.
const std::vector<StatisticsRow>& statisticsRows();
