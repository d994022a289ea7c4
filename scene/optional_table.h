#pragma once
// Reads one optional side table inside its own recovery: any exception drops the table,
// puts back what it changed and leaves a degraded-payload notice.

#include "scene/parallel_scene_read.h"

#include <exception>
#include <filesystem>
#include <new>
#include <string>

template <typename Read, typename Restore>
bool readOptionalTable(Asset& asset, const std::filesystem::path& file, const char* whatWasDone, const Read& read,
                       const Restore& restore) {
    try {
        read();
        return true;
    } catch (const std::bad_alloc&) {
        restore();
        noteDegradedPayload(asset, file, whatWasDone, "out of memory");
    } catch (const std::exception& e) {
        restore();
        noteDegradedPayload(asset, file, whatWasDone, e.what());
    }
    return false;
}
