#pragma once
// A converter run that goes on after its preview opened: one detached thread per run reads
// the rest of its output and logs the end; one process-wide slot names the latest, so that
// opening another export can ask it to stop.

#include "ui/documents/preparation_run.h"

namespace documents {

// Takes over the run's process, pipe and unread output.
void continuePreparationInBackground(PreparationRun&& run);
// Writes cancel.request into the latest background run's folder and clears the slot.
void cancelBackgroundPreparation();
// Teardown: ends the process group of every background run still going.
void endBackgroundPreparations();

}  // namespace documents
