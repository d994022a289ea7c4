#pragma once
// Writing all of a buffer to an open file descriptor.

#include <string_view>

namespace os_files {

// Writes every byte (again after an interrupted or short write); false when the descriptor
// takes no more.
bool writeAllBytes(int fd, std::string_view bytes);

}  // namespace os_files
