#pragma once
// The checks every live instance transform passes before anything moves.

#include <cstdint>
#include <vector>

#include "renderer/core/instance_transform.h"

inline constexpr std::size_t kTransformBatchLimit = 4096;
inline constexpr std::size_t kDynamicLimitOrdinary = 4096;
inline constexpr std::size_t kDynamicLimitLiveStatic = 65536;

// The matrix rule of scene/instance_transform_rule.h (a broken rule is logged as
// "TRANSFORM REFUSED instance=<i> reason=<sentence>" and thrown with its sentence), then the
// index below the instance count ("Transform instance ID outside scene").
// Throws InstanceTransformError.
void checkInstanceTransform(const InstanceTransform& entry, std::uint64_t instanceCount);

// The batch's instance ids in ascending order; a batch that names one instance twice is
// refused ("Duplicate instance in transform batch", InstanceTransformError).
std::vector<std::uint32_t> distinctInstanceIds(const std::vector<InstanceTransform>& batch);
