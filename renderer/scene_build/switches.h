#pragma once
// Environment switches of the scene build, each read once per process.

// HALCYTE_UPLOAD_REUSE, HALCYTE_BLAS_COMPACTION, HALCYTE_BLAS_HANDOFF: on unless the
// variable holds a value of at most three characters whose first character is "0".
bool uploadReuseEnabled();
bool blasCompactionEnabled();
bool blasHandoffEnabled();
// HALCYTE_EMISSION_MAPS: on unless its value starts with "0".
bool emissionMapsEnabled();
// HALCYTE_OPAQUE_OCCLUDER_REST: on unless its value starts with "0".
bool occluderRestEnabled();
