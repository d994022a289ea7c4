#pragma once
// The update popup's repaint during a download against a 60 Hz frame.

// Prints "UPDATE POPUP paint_ms=… frame_ms=16.7 ratio=…".
void printUpdatePopupBench();
