#pragma once
// Variables that every child process this program starts must receive (the GPU pin),
// kept apart from the running process's own environment: children get them through the
// environment block they are started with, never through setenv in a running process.

#include <map>
#include <string>
#include <vector>

namespace gpu {

// Adds or replaces a variable for every child started from now on.
void setChildEnvironmentVariable(const std::string& name, const std::string& value);
// The variables set so far.
std::map<std::string, std::string> childEnvironmentVariables();
// This process's environment with the child variables and `extra` applied ("NAME=value" entries);
// names in `remove` are left out.
std::vector<std::string> childEnvironmentBlock(const std::map<std::string, std::string>& extra = {},
                                               const std::vector<std::string>& remove = {});

}  // namespace gpu
