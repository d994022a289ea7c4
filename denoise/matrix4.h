#pragma once
// 4 × 4 matrices stored as rows of four, acting on column vectors (p' = M · p).

// The inverse by cofactors. False, with the output left alone, for a singular matrix, one
// with a value that is not finite, or one whose inverse does not fit single precision.
bool invertMatrix4x4(const float m[16], float inverse[16], double* determinant = nullptr);

// out = a · b (out may not alias a or b).
void multiplyMatrix4x4(const float a[16], const float b[16], float out[16]);

// out = the transpose of m (out may not alias m): a matrix stored column by column read as rows.
void transposeMatrix4x4(const float m[16], float out[16]);
