/*
 * Puts the renderer's emitter counters into a temporary file and commits it only after the whole
 * text was written.
 */
#include "batch/emitter_diagnostics_file.h"

#include <fstream>
#include <stdexcept>

#include "renderer/renderer.h"
#include "storage/pending_output.h"

void saveEmitterDiagnostics(Renderer& renderer, const std::filesystem::path& path) {
    const std::string text = renderer.emitterDiagnosticsText();
    PendingOutput output(path, false);
    {
        std::ofstream out(output.temporaryPath(), std::ios::binary | std::ios::trunc);
        out.exceptions(std::ios::goodbit);
        out << text;
        // Closing flushes the buffer, so the test below also catches a late write error.
        out.close();
        if (out.fail()) throw std::runtime_error("Emitter diagnostic write failed");
    }
    output.commit();
}
