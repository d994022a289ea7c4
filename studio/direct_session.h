#pragma once
// The Direct stream's part of the studio session loop: one call per iteration and one
// after each presented frame. Both do nothing unless the running session is a Direct one.

class Renderer;
struct DirectState;

// The running Direct session's state (reset when a Direct session starts).
DirectState& directSessionState();

// The Direct step of one loop iteration, with the completion by the stream's materials. A drain or commit failure is reported to the
// producer and the session goes on; a stream that failed before its first picture logs
// "DIRECT FAILED step=session" and throws DirectSessionFailure for the session to end.
void runDirectSessionStep(Renderer& renderer, bool highQualityRender, bool offline);

// After a presented frame: the first picture's line and FIRST_FRAME.
void directSessionFramePresented(Renderer& renderer);
