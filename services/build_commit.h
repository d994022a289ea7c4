#pragma once
// The source commit the program was built from.

#include <string>

// Ten lower-case hexadecimal digits fixed when the build is configured, or "unknown"
// for a build made outside a git checkout.
std::string buildCommit();
