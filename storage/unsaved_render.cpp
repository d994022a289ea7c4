/*
 * Holds one path for the whole process in a function-local static, empty until set; setting an
 * empty path clears it.
 */
#include "storage/unsaved_render.h"

namespace storage {
namespace {

std::filesystem::path& waiting() {
    static std::filesystem::path file;
    return file;
}

}  // namespace

std::filesystem::path unsavedHostRenderPath() { return waiting(); }

void setUnsavedHostRenderPath(const std::filesystem::path& file) { waiting() = file; }

}  // namespace storage
