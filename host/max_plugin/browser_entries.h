#pragma once
// Material/Map Browser entries for the product's own material and map classes.

#include <cstdint>
#include <string>

namespace k4pentrax {

// Attaches an entry to every loaded class of the table that has none; answers how many of the
// table's classes carry one of this plug-in's entries.
int32_t registerBrowserEntries();
// Takes this plug-in's entries off the classes again, keeping their other interfaces in order.
void unregisterBrowserEntries();
// The class's browser category, "" without an entry, "?" when no such class is loaded.
std::string browserCategory(const std::string& className);

}  // namespace k4pentrax
