/*
 * Checks live transforms one by one for matrix and index, and a batch as a whole for repeated
 * instances; both refuse by throwing.
 */
#include "renderer/scene_build/instance_transform_checks.h"

#include <algorithm>

#include "app/process/log_stream.h"
#include "scene/instance_transform_rule.h"

void checkInstanceTransform(const InstanceTransform& entry, std::uint64_t instanceCount) {
    if (const char* fault = instanceTransformFault(entry.worldFromObject.data())) {
        // The sentence names no instance; the line does.
        log_stream::Line("TRANSFORM REFUSED").field("instance", entry.instance).text("reason", fault).write();
        throw InstanceTransformError(fault);
    }
    // An entry with both a bad matrix and a bad index is reported for its matrix, which is tested
    // first.
    if (entry.instance >= instanceCount) throw InstanceTransformError("Transform instance ID outside scene");
}

std::vector<std::uint32_t> distinctInstanceIds(const std::vector<InstanceTransform>& batch) {
    std::vector<std::uint32_t> ids;
    ids.reserve(batch.size());
    for (const InstanceTransform& t : batch) ids.push_back(t.instance);
    std::sort(ids.begin(), ids.end());
    // Sorting brings equal ids together: 7, 3, 7 becomes 3, 7, 7, and the neighbour test finds the
    // pair.
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end())
        throw InstanceTransformError("Duplicate instance in transform batch");
    return ids;
}
