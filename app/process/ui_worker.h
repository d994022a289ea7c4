#pragma once
// Long work beside the UI thread: the UI thread keeps pumping window messages while
// a worker thread runs, so windows keep answering.

#include "platform/wl/dialog.h"
#include "platform/wl/input.h"
#include "platform/wl/message_queue.h"

#include <filesystem>
#include <functional>

// Runs `work` on a worker thread while the calling thread dispatches its messages
// (through the dialog's handling while `dialog` exists). A quit request taken
// meanwhile ends the pumping and is posted again after the work has finished, so
// the caller's own loop sees it; `work` itself is never interrupted. Rethrows on the
// calling thread whatever `work` threw.
void runWhilePumping(wl::WindowHandle dialog, const std::function<void()>& work);

// Dispatches every message waiting for this thread (through the dialog's handling while
// `dialog` exists) and answers true when a quit request was taken: it ends the round, its
// code goes into `quitCode`, and what follows it stays queued.
bool dispatchPendingMessages(wl::WindowHandle dialog, int& quitCode);

// Reads and parses a JSON file (up to 64 MiB) on a detached thread and throws the
// result away, so a later read by the UI thread finds the file in the page cache.
// Returns at once; every failure of the read is swallowed.
void readJsonFileInBackground(const std::filesystem::path& path);
