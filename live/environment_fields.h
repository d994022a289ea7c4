#pragma once
// The environment and look values a host may set by name in a live update.

#include <string_view>

// True for one of the 62 accepted names (compared exactly).
bool isEnvironmentField(std::string_view name);
