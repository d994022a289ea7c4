// The build inputs of a bottom-level structure over one triangle mesh, traced fast: the form
// live mesh rebuilds, proxy frame swaps and live additions all build.
#pragma once

#include "platform/sgpu/sgpu.h"

inline sgpu::BuildRaytracingAccelerationStructureInputs singleMeshBlasInputs(const sgpu::GeometryDesc* geometry) {
    sgpu::BuildRaytracingAccelerationStructureInputs inputs;
    inputs.type = sgpu::AccelerationStructureType::BottomLevel;
    inputs.flags = sgpu::AccelerationStructureBuildFlags::PreferFastTrace;
    inputs.numDescs = 1;
    inputs.descsLayout = sgpu::ElementsLayout::Array;
    inputs.geometryDescs = geometry;
    return inputs;
}
