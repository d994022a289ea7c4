#pragma once
// Classes of the host's directory found by name, and the compatibility of a material or map
// class with a renderer class.

#include <cstdint>
#include <initializer_list>
#include <string>

namespace k4pentrax {

// Letters and digits only, lower-cased.
std::string normalisedName(const std::string& name);

// The first class with exactly this name among the super classes in order; else the first whose
// normalised name or normalised non-localized name equals the normalised name; else null.
void* findClassByName(const std::string& name, std::initializer_list<uint32_t> superClasses);

// 1 compatible, 0 not, -1 when either class is not found.
int32_t isCompatible(const std::string& materialClassName, const std::string& rendererClassName);

}  // namespace k4pentrax
