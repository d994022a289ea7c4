#pragma once
// The source side of an XDND drop, played by a test: one file offered as text/uri-list.

#include <string>

// Drops `path` on the X window `target` at (x, y); true when the target took it.
bool dropFile(const std::string& display, unsigned long target, int x, int y, const std::string& path);
