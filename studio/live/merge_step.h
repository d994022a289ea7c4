#pragma once
// The live merge's part of each loop iteration: queued studio edits handed to the Live Link
// connection, the delivery reports and the host's results taken, and every item ended when
// the connection closes or the scene changes.

#include <string>
#include <vector>

class LiveLinkSession;

void stepLiveMerge(LiveLinkSession* link, const std::vector<std::string>& results);
