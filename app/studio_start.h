#pragma once
// The studio road after the mode dispatch: start-up steps, then the empty studio and
// the studio session until the user quits.

// `argv` is the rewritten argument list: program path, project or scene path (may be
// empty), then the studio options. Returns the exit code.
int startStudio(int argc, char** argv, bool liveCapture);
