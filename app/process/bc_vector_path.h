#pragma once
// Whether the block-compression encoder uses its 256-bit vector evaluations. Decided
// once per process: off when HALCYTE_BC_SCALAR holds a value of at most 7 characters
// starting with '1', otherwise on exactly when the processor has AVX2. Both forms
// give identical blocks.

bool bcVectorPath();

// Overrides the decision (tests compare the two forms).
void setBcVectorPathForTests(bool on);
