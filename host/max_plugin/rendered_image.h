#pragma once
// The finished image of a final render copied into the frame buffer.

#include <string>

namespace k4pentrax {

// Decodes the file, scales it to the bitmap's size when they differ, and puts it into the
// bitmap through the output gamma's table. False with the error text on failure.
bool readRenderedImage(const std::string& path, void* bitmap, std::string& error);

}  // namespace k4pentrax
