#include "scene/session_writer_registry.h"

#include "scene/session_writer.h"  // circle: the registry is the writer's one Background; the writer files jobs there

session_writer::Background& sessionWriterRegistry() {
    static session_writer::Background registry;
    return registry;
}

std::string sessionFolderKey(const std::filesystem::path& folder) {
    std::string key = folder.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}
