// coat_fit: derives the coat fit table and writes it as C++ source, by default into
// renderer/scene_build/coat_fit_table.cpp, where the renderer compiles it from.
//
//   coat_fit [file]

#include <cstdio>
#include <exception>
#include <filesystem>

#include "platform/os/file_replace.h"
#include "tools/coat_fit/coat_fit_derive.h"

int main(int argc, char** argv) {
    try {
        std::filesystem::path file = std::filesystem::path(HALCYTE_SOURCE_DIR) / "renderer" / "scene_build" / "coat_fit_table.cpp";
        if (argc > 1) file = argv[1];
        os_files::replaceFileContents(file, coat_fit_tool::tableSource(coat_fit_tool::deriveTable()));
        std::printf("COAT FIT TABLE path=%s\n", file.string().c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "coat_fit: %s\n", e.what());
        return 1;
    }
}
