// sky_tables: writes the sky correction tables T1, T2 and T3 as t1.bin, t2.bin and t3.bin
// into a folder (by default the one the renderer compiles them from) and prints a summary.
// With --fitted it also writes the fit before calibration as f1.bin, f2.bin and f3.bin.
//
//   sky_tables [--fitted] [folder]

#include <algorithm>
#include <cstdio>
#include <string>
#include <exception>
#include <filesystem>

#include "platform/os/file_replace.h"
#include "tools/sky_tables/correction_fit.h"

int main(int argc, char** argv) {
    try {
        bool fitted = false;
        std::filesystem::path folder = std::filesystem::path(HALCYTE_SOURCE_DIR) / "renderer" / "sky" / "tables";
        for (int i = 1; i < argc; ++i) {
            if (std::string(argv[i]) == "--fitted")
                fitted = true;
            else
                folder = argv[i];
        }
        const sky_tables::GeneratedTables generated = sky_tables::generateCorrectionTables();
        for (int t = 0; t < 3; ++t) {
            const auto& table = generated.tables[t];
            const auto [lo, hi] = std::minmax_element(table.begin(), table.end());
            const auto [flo, fhi] = std::minmax_element(generated.fitted[t].begin(), generated.fitted[t].end());
            const std::filesystem::path file = folder / ("t" + std::to_string(t + 1) + ".bin");
            os_files::replaceFileContents(file, sky_tables::tableBytes(table));
            if (fitted)
                os_files::replaceFileContents(folder / ("f" + std::to_string(t + 1) + ".bin"), sky_tables::tableBytes(generated.fitted[t]));
            std::printf("SKY TABLE table=T%d min=%.4f max=%.4f fitted_min=%.4f fitted_max=%.4f path=%s\n", t + 1, *lo,
                        *hi, *flo, *fhi, file.string().c_str());
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sky_tables: %s\n", e.what());
        return 1;
    }
}
