#pragma once
// Calls into a plug-in's published interface by the position of the function in the
// interface object's function table, counted from 0: the object's first pointer-sized member
// points at the table, and each entry is called with the object as its first argument.

#include <cstdint>

namespace forest_bridge {

template <typename Result, typename... Args>
Result callEntry(void* object, int entry, Args... args) {
    using Function = Result (*)(void*, Args...);
    void* const* table = *static_cast<void* const* const*>(object);
    return reinterpret_cast<Function>(table[entry])(object, args...);
}

// The address of the object's function table, which lies in the plug-in's own module.
inline const void* functionTable(void* object) { return *static_cast<const void* const*>(object); }

}  // namespace forest_bridge
