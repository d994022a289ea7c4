#pragma once
// Connects the render job code (ui/queue) to this studio: its windows, status line, live
// edit journal, desktop opener, viewport pause and the render commands 114 and 115.

void hookUpRenderJobs();
