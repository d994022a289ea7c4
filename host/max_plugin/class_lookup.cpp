/*
 * Finds host classes by name, strictly first and then loosely, and uses that search to ask whether
 * a material or map class and a renderer class accept each other.
 */
#include "class_lookup.h"

#include "host/max_host/host_calls.h"
#include "plugin_tables.h"

#include <cctype>

namespace k4pentrax {

std::string normalisedName(const std::string& name) {
    std::string out;
    // The unsigned type matters: std::isalnum and std::tolower are undefined for negative char
    // values. "Car-Paint 2" becomes "carpaint2".
    for (unsigned char c : name)
        if (std::isalnum(c)) out += static_cast<char>(std::tolower(c));
    return out;
}

void* findClassByName(const std::string& name, std::initializer_list<uint32_t> superClasses) {
    if (!host_class_by_name || !host_class_count || !host_class_at || !host_class_name ||
        !host_class_non_localized_name)
        return nullptr;
    // Exact names are tried in every super class before any loose match, so an exact name in a
    // later super class beats a similar one in an earlier class.
    for (uint32_t superClass : superClasses)
        if (void* cls = host_class_by_name(superClass, name.c_str())) return cls;
    const std::string wanted = normalisedName(name);
    for (uint32_t superClass : superClasses) {
        const int32_t count = host_class_count(superClass);
        for (int32_t i = 0; i < count; ++i) {
            void* cls = host_class_at(superClass, i);
            if (!cls) continue;
            if (normalisedName(host_class_name(cls)) == wanted ||
                normalisedName(host_class_non_localized_name(cls)) == wanted)
                return cls;
        }
    }
    return nullptr;
}

int32_t isCompatible(const std::string& materialClassName, const std::string& rendererClassName) {
    void* material = findClassByName(materialClassName, {kMaterialSuper, kTextureMapSuper});
    void* renderer = findClassByName(rendererClassName, {kRendererSuper});
    // A host without the interface call also gives -1.
    if (!material || !renderer || !host_class_interface) return -1;
    auto* materialSide =
        reinterpret_cast<host_compatibility*>(host_class_interface(material, kMaterialCompatibility));
    auto* rendererSide =
        reinterpret_cast<host_compatibility*>(host_class_interface(renderer, kRendererCompatibility));
    // Two classes without compatibility interfaces count as compatible. Otherwise one acceptance
    // from either side is enough.
    if (!materialSide && !rendererSide) return 1;
    if (materialSide) {
        if (materialSide->accepts(materialSide, renderer)) return 1;
        if (!rendererSide) return 0;
    }
    // rendererSide cannot be null here, since both earlier null cases have returned.
    return rendererSide->accepts(rendererSide, material) ? 1 : 0;
}

}  // namespace k4pentrax
