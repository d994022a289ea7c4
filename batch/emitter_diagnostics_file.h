#pragma once
// The emitter diagnostics file a batch render with --emitter-diagnostics writes: the
// renderer's counters as "K4EmitterDiagnostics" JSON, committed without replacing a file.

#include <filesystem>

class Renderer;

// Reads the counters back and writes them to `path`. Throws "Emitter diagnostic write
// failed" when the text cannot be written, and the system error "Replace output file"
// when `path` already exists (which is left untouched).
void saveEmitterDiagnostics(Renderer& renderer, const std::filesystem::path& path);
