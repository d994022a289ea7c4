#pragma once
// The running session's journal of live edits (UI thread): what the host changed on the
// scene since it opened, which a GPU recovery captures and replays into the reopened scene.

#include "live/snapshot_records.h"

LiveSnapshot& sessionLiveJournal();
