#pragma once
// The checks every live instance transform passes before anything moves.

#include <cstdint>
#include <vector>

#include "renderer/instance_transform.h"

inline constexpr std::size_t kTransformBatchLimit = 4096;
inline constexpr std::size_t kDynamicLimitOrdinary = 4096;
inline constexpr std::size_t kDynamicLimitLiveStatic = 65536;

// In double precision: every element finite and within 1e8 ("Transform exceeds finite
// scene coordinate budget"); the largest linear element at least 1e-8 ("Singular or
// undersized instance transform"); the determinant of the linear part divided by that
// element at least 1e-8 in magnitude ("Singular or ill-conditioned instance transform");
// the index below the instance count ("Transform instance ID outside scene").
// Throws InstanceTransformError.
void checkInstanceTransform(const InstanceTransform& entry, std::uint64_t instanceCount);

// The batch's instance ids in ascending order; a batch that names one instance twice is
// refused ("Duplicate instance in transform batch", InstanceTransformError).
std::vector<std::uint32_t> distinctInstanceIds(const std::vector<InstanceTransform>& batch);
