#pragma once
// The render panel's card repaint and the output dialog's description timings (QUEUE LIST and
// OUTPUT DESCRIPTION lines).

void runQueueListBench();
