/*
 * Completes the batch options after parsing: it reads the output option text, compares the
 * requested bit depth with the output file's format, then applies the combination rules. The first
 * failure ends the checks with false. The first two kinds are printed to `err`, the last is handed
 * back through `error`.
 */
#include "app/command_line.h"

#include "app/records/output_formats.h"

#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <stdexcept>

bool finishOptionChecks(BatchOptions& options, const std::string& outputOptionsText, const std::string* outputPath,
                        std::ostream& err, std::string* error) {
    if (!outputOptionsText.empty()) {
        try {
            options.outputOptions = parseOutputOptions(outputOptionsText);
        } catch (const std::invalid_argument& e) {
            err << "Output options: " << e.what() << '\n';
            err.flush();
            return false;
        }
    }
    // A depth of 0 means none was requested, and an unknown extension is let through here.
    const std::uint32_t requested = static_cast<std::uint32_t>(options.outputOptions.bitDepth);
    if (outputPath && requested != 0) {
        std::filesystem::path output(*outputPath);
        ImageFormat format = imageFormatFromExtension(output);
        if (format != ImageFormat::Unknown) {
            std::uint32_t written = effectiveBitDepth(format, requested);
            // A request for 16 that the format would store as 8 is refused rather than silently
            // reduced.
            if (written != requested) {
                err << "Output options: " << requested << "-bit is not available for " << output.extension().string()
                    << " (it would be written " << written << "-bit)\n";
                err.flush();
                return false;
            }
        }
    }
    std::string violation = combinationRuleViolation(options);
    if (violation.empty()) return true;
    // With a null `error` the caller learns of the violation only from the result.
    if (error) *error = std::move(violation);
    return false;
}
