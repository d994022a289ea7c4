#pragma once
// How the log stream ends each line it writes.

namespace log_stream {

// On while the streams' buffers send every whole line on by themselves (the session log's
// tees): writeLine then leaves out its flush, which would also force the line into the session
// log file at once.
void setLinesFlushedByStreams(bool on);

}  // namespace log_stream
